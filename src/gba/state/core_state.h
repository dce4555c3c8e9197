// Two-phase loading of the core's savestate sections. The savestate reader decodes every
// section into scratch state first and applies them only when all are valid, so a refused
// state leaves the machine exactly as it was. (`GbaBus::load_state`, `GbaIo::load_state` and
// `GbaBackupMemory::load_state` are the one-section forms of the same thing.)
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gba/core/gba_bus.h"

struct SnapshotCursor;

namespace gba {

// A decoded BUS0 payload.
struct Bus0Decoded {
    uint8_t ewram[GbaBus::kEwramSize];
    uint8_t iwram[GbaBus::kIwramSize];
    uint8_t palette[GbaBus::kPaletteSize];
    uint8_t vram[GbaBus::kVramSize];
    uint8_t oam[GbaBus::kOamSize];
    uint32_t last_bios_word = 0;
    bool bios_readable = false;
    uint64_t unmapped_count = 0;
    GbaRtc rtc;
    GbaRomMapper mapper;
    uint32_t memcnt = GbaBus::kMemcntReset;
    bool have_ewram_wait = false;
    uint32_t ewram_wait = 0;
    uint32_t prefetch_head = 0;
};

// A decoded IO_0 payload.
struct Io0Decoded {
    uint8_t regs[GbaIo::kSize];
    bool halted = false;
    uint64_t unhandled_count = 0;
    uint64_t dma_transfers[4] = {};
    uint64_t dma_units[4] = {};
    uint16_t timer_reload[4] = {};
    uint16_t timer_counter[4] = {};
    uint16_t timer_control[4] = {};
    uint32_t timer_accumulator[4] = {};
    uint32_t dma_source[4] = {};
    uint32_t dma_destination[4] = {};
};

using Bus0Pending = std::unique_ptr<Bus0Decoded>;
using Io0Pending = std::unique_ptr<Io0Decoded>;

// Decodes a BUS0 payload under the cursor rules without touching `bus` (the clock and mapper
// parts start from the bus's present devices). Valid when `cursor.ok` is still set afterwards.
Bus0Pending decode_bus0(const GbaBus& bus, SnapshotCursor& cursor);
// Takes a decoded BUS0 over; re-derives the active wait tables from the I/O block's WAITCNT.
void apply_bus0(GbaBus& bus, Bus0Decoded& decoded);

Io0Pending decode_io0(const GbaIo& io, SnapshotCursor& cursor);
void apply_io0(GbaIo& io, const Io0Decoded& decoded);

}  // namespace gba
