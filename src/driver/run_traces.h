// Diagnostics the run loop keeps: the memory-change trace (VANTOR_WRAM_TRACE) and the I/O write
// dump (VANTOR_MMIO_DUMP) written at the end of the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vantor {

struct WramTraceRegion {
    uint32_t base;
    const uint8_t* data;
    uint64_t size;
    std::vector<uint8_t> shadow;
};

class WramTrace {
public:
    ~WramTrace();
    // Opens the trace; false when the file cannot be created.
    bool open(const std::string& path, uint32_t lo, uint32_t hi);
    bool is_open() const { return file_ != nullptr; }
    // Registers a region when it overlaps the inclusive window [lo, hi].
    void add_region(uint32_t base, const uint8_t* data, uint64_t size);
    // One line per changed byte inside the window; the first call only takes the baseline.
    void frame();
    size_t region_count() const { return regions_.size(); }

private:
    std::FILE* file_ = nullptr;
    std::vector<WramTraceRegion> regions_;
    bool baseline_ = false;
    uint32_t lo_ = 0, hi_ = 0xFFFFFFFFu;
    uint64_t frame_ = 0;
};

// Writes the I/O write capture as CSV; returns false when the file cannot be written.
bool write_mmio_dump(const std::string& path);

}  // namespace vantor
