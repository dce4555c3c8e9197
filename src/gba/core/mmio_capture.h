// Capture ring of guest writes to the I/O page, for diagnostics. Switched on
// by VANTOR_MMIO_CAP (or VANTOR_MMIO_DUMP); the ring is allocated on the first
// captured write and keeps the last 0x40000 records.
#pragma once

#include <cstdint>

namespace gba {

struct MmioCaptureRecord {
    uint64_t clock;    // master cycle clock at the write
    uint32_t address;  // 0x04000000 + offset
    uint32_t value;    // value written, zero-extended
    uint32_t width;    // 1, 2 or 4
    uint32_t pc;       // guest program counter
};

inline constexpr uint64_t kMmioCaptureRecords = 0x40000;

bool mmio_capture_enabled();
bool mmio_capture_active();
// Records one write when capture is enabled.
void mmio_capture_write(uint32_t offset, uint32_t value, uint32_t width);
uint64_t mmio_capture_total();
uint64_t mmio_capture_oldest();
uint64_t mmio_capture_copy(uint64_t start, uint64_t max, MmioCaptureRecord* out, uint64_t* start_used);

// Test hook: forgets the cached switch and empties the ring (not thread-safe).
void mmio_capture_reset_for_tests(int forced_enabled);

}  // namespace gba
