/*
 * Fills the wait-state tables and models the cartridge prefetch buffer. Power-on loads fixed
 * entries for regions 0-7 and decodes WAITCNT 0 for regions 8-15; later register values overwrite
 * their own entries in place. The prefetch step reads those tables and carries its head from call
 * to call.
 */
#include "gba/core/gba_bus_timing.h"

#include <cstring>

namespace gba {

namespace {

// Fixed entries of regions 0-7; the cartridge and SRAM entries come from WAITCNT.
constexpr uint8_t kFixedN16[8] = {0, 0, 2, 0, 0, 0, 0, 0};
constexpr uint8_t kFixedN32[8] = {0, 0, 5, 0, 0, 1, 1, 0};

}  // namespace

void GbaBusTiming::reset() {
    std::memcpy(n16, kFixedN16, 8);
    std::memcpy(s16, kFixedN16, 8);
    std::memcpy(n32, kFixedN32, 8);
    std::memcpy(s32, kFixedN32, 8);
    apply_waitcnt(0);
    prefetch_enabled = 0;
    prefetch_head = 0;
}

GbaBusTiming GbaBusTiming::power_on() {
    GbaBusTiming t{};
    t.reset();
    return t;
}

void GbaBusTiming::apply_waitcnt(uint16_t w) {
    const uint8_t* T = kWaitcntDecode;
    auto N = [T](uint32_t v) -> uint8_t { return T[6 + (v & 3u)]; };
    const uint8_t sram = N(w);
    const uint8_t n0 = N(w >> 2), s0 = T[(w >> 4) & 1u];
    const uint8_t n1 = N(w >> 5), s1 = T[2 + ((w >> 7) & 1u)];
    const uint8_t n2 = N(w >> 8), s2 = T[4 + ((w >> 10) & 1u)];
    const uint8_t n[8] = {n0, n0, n1, n1, n2, n2, sram, sram};
    const uint8_t s[8] = {s0, s0, s1, s1, s2, s2, sram, sram};
    for (int i = 0; i < 8; ++i) {
        n16[8 + i] = n[i];
        s16[8 + i] = s[i];
        // A word costs two halfword accesses, the second sequential, plus a base cycle: WAITCNT 0
        // gives n=4, s=2, so 4+2+1=7 here and 5 below.
        n32[8 + i] = static_cast<uint8_t>(i < 6 ? n[i] + s[i] + 1 : 2 * sram + 1);
        s32[8 + i] = static_cast<uint8_t>(2 * s[i] + 1);
    }
    prefetch_enabled = (w >> 14) & 1u;
}

bool GbaBusTiming::apply_memcnt(uint32_t m) {
    const uint32_t n = (m >> 24) & 0xFu;
    if (n == 15) return false;
    // The bus's reset latch 0x0D000020 holds 13, giving wait 2 and 5 for words, equal to the fixed
    // entries.
    const uint8_t wait = static_cast<uint8_t>(15 - n);
    n16[2] = s16[2] = wait;
    n32[2] = s32[2] = static_cast<uint8_t>(2 * wait + 1);
    return true;
}

uint32_t GbaBusTiming::prefetch_cycles(uint32_t c, uint32_t pc, bool thumb) {
    const uint32_t r = pc >> 24;
    if (r < 8 || r > 13 || prefetch_enabled == 0) return c;
    const uint32_t g = pc + (thumb ? 4u : 8u);
    // Unsigned, so a head behind g wraps to a huge distance and the buffer counts as empty.
    const uint32_t d = prefetch_head - g;
    uint32_t k = 0, free_slots = 8;
    bool full = false;
    if (d <= 15) {
        k = d / 2;
        free_slots = 8 - k;
        full = (k == 7);
    }
    const uint32_t s = s16[r];
    uint32_t n = 1;
    uint32_t t = s + 1;
    if (!full) {
        while (static_cast<int32_t>(c) > static_cast<int32_t>(t) && n < free_slots) {
            ++n;
            t += s;
        }
    }
    prefetch_head = g + 2 * (k + n - 1);
    const uint32_t m = static_cast<int32_t>(c) > static_cast<int32_t>(t) ? c : t;
    // Can wrap below zero: s=2, n=4, c=10 with an empty buffer brings t to 11, so this returns -2
    // modulo 2^32.
    return m - t + s16[r] - n16[r];
}

}  // namespace gba
