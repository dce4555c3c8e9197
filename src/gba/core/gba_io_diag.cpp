// Digest and one-line dump of the I/O block's state, for comparing states.
#include <cstdio>

#include "gba/core/gba_io.h"

namespace gba {

uint64_t GbaIo::state_digest() const {
    // The hash runs byte by byte, xor then multiply, so field order matters: moving or adding a
    // field changes every digest. Key masks, the DMA counters, the stall count and the serial
    // transfer state are not mixed in, so states that differ only there compare equal.
    uint64_t h = 0x14650fb0739d0383ull;
    auto mix = [&h](uint8_t b) { h = (h ^ b) * 0x100000001b3ull; };
    auto mix_uint = [&mix](uint64_t v, unsigned bytes) {
        // Low byte first, so the digest does not depend on the host's byte order.
        for (unsigned i = 0; i < bytes; ++i) mix(static_cast<uint8_t>(v >> (8 * i)));
    };
    for (uint8_t b : regs) mix(b);
    mix(halted ? 1 : 0);
    for (uint16_t v : timer_reload) mix_uint(v, 2);
    for (uint16_t v : timer_counter) mix_uint(v, 2);
    for (uint16_t v : timer_control) mix_uint(v, 2);
    for (uint32_t v : timer_accumulator) mix_uint(v, 4);
    for (uint32_t v : dma_source) mix_uint(v, 4);
    for (uint32_t v : dma_destination) mix_uint(v, 4);
    return h;
}

int GbaIo::format_dump(char* buffer, size_t size) const {
    size_t used = 0;  // characters actually in the buffer
    int total = 0;
    bool stopped = false;
    // snprintf returns the length it wanted, not what it wrote. A piece that leaves no byte for
    // the terminator ends the dump, yet its full length still counts in the result. With size 64,
    // the first piece takes 57 characters and timer 0 wants 52: 109 is returned and the buffer
    // holds 63 characters.
    auto piece = [&](int n) {
        if (n < 0) {
            stopped = true;
            return;
        }
        total += n;
        if (used + static_cast<size_t>(n) >= size) {
            stopped = true;
            used = size ? size - 1 : 0;
        } else {
            used += static_cast<size_t>(n);
        }
    };
    auto at = [&]() { return buffer ? buffer + used : nullptr; };
    // Never wraps, and gives 0 for a zero size, where snprintf only measures.
    auto room = [&]() { return size > used ? size - used : 0; };
    piece(std::snprintf(at(), room(), "ie %04x if %04x ime %d dispstat %04x waitcnt %04x halted %d", ie(), if_flags(),
                        static_cast<int>(ime()), dispstat(), reg16(kWaitcnt), halted ? 1 : 0));
    for (int t = 0; t < 4 && !stopped; ++t) {
        piece(std::snprintf(at(), room(), " t%d_cnt %04x t%d_rld %04x t%d_ctl %04x t%d_acc %08x", t, timer_counter[t], t,
                            timer_reload[t], t, timer_control[t], t, timer_accumulator[t]));
    }
    for (int c = 0; c < 4 && !stopped; ++c) {
        piece(std::snprintf(at(), room(), " d%d_src %08x d%d_dst %08x", c, dma_source[c], c, dma_destination[c]));
    }
    if (!stopped) piece(std::snprintf(at(), room(), "\n"));
    return total;
}

}  // namespace gba
