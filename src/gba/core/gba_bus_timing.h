// What one memory access costs on the handheld, per memory region, and the
// cartridge prefetch buffer.
//
// The tables are plain bytes indexed by address bits 24-27 (0 BIOS, 2 EWRAM,
// 3 IWRAM, 4 I/O, 5 palette, 6 VRAM, 7 OAM, 8-9 cartridge wait state 0, 10-11
// wait state 1, 12-13 wait state 2, 14-15 SRAM) so that translated code charges
// a fetch or an access with one load from the live global copy. The struct is
// standard layout with no virtual members: its field order is shared with C.
#pragma once

#include <cstdint>

namespace gba {

struct GbaBusTiming {
    uint8_t n16[16];            // wait states, non-sequential 8/16-bit access
    uint8_t s16[16];            // wait states, sequential 8/16-bit access
    uint8_t n32[16];            // wait states, non-sequential 32-bit access
    uint8_t s32[16];            // wait states, sequential 32-bit access
    uint32_t prefetch_enabled;  // 1 while WAITCNT bit 14 is set
    uint32_t prefetch_head;     // address up to which the prefetch buffer has fetched ahead

    // Loads the power-on tables (the fixed entries plus WAITCNT 0).
    void reset();
    // Decodes a WAITCNT value into regions 8-15 and the prefetch flag.
    void apply_waitcnt(uint16_t value);
    // Applies the internal memory control latch (EWRAM wait = 15 - bits 24-27);
    // false, with nothing changed, when bits 24-27 are 15.
    bool apply_memcnt(uint32_t value);

    // Cost of one data access in cycles, the base cycle included.
    uint32_t access_cycles(uint32_t address, uint8_t size, bool sequential) const {
        if (address > 0x0FFFFFFFu) return 1;
        const uint32_t r = address >> 24;
        if (r >= 14) return 1u + n16[r];
        if (size == 4) return 1u + (sequential ? s32[r] : n32[r]);
        return 1u + (sequential ? s16[r] : n16[r]);
    }
    // Wait states of an instruction fetch or refill, without the base cycle.
    uint32_t wait_states(uint32_t address, bool halfword, bool sequential) const {
        if (address > 0x0FFFFFFFu) return 0;
        const uint32_t r = address >> 24;
        if (halfword) return sequential ? s16[r] : n16[r];
        return sequential ? s32[r] : n32[r];
    }
    // `cycles` after the prefetch buffer of eight halfwords has been taken into
    // account while code runs from the cartridge at `pc`; moves the head. The
    // result may be smaller than `cycles`: callers use (result - cycles) as a
    // signed correction.
    uint32_t prefetch_cycles(uint32_t cycles, uint32_t pc, bool thumb);

    static GbaBusTiming power_on();
};

// Decoding table of WAITCNT: sequential waits of wait states 0-2 (bit clear,
// bit set), then the non-sequential wait for a two-bit field value 0-3.
inline constexpr uint8_t kWaitcntDecode[10] = {2, 1, 4, 1, 8, 1, 4, 3, 2, 8};

}  // namespace gba
