// Benchmark scenes of the picture unit, shared by the benchmark and the instruction-count driver.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace ppu_bench {

struct Scene {
    std::vector<uint8_t> io = std::vector<uint8_t>(0x400, 0);
    std::vector<uint8_t> vram = std::vector<uint8_t>(0x18000, 0);
    std::vector<uint8_t> oam = std::vector<uint8_t>(0x400, 0);
    std::vector<uint8_t> pal = std::vector<uint8_t>(0x400, 0);
    void w16(std::vector<uint8_t>& m, uint32_t off, uint16_t v) {
        m[off] = uint8_t(v);
        m[off + 1] = uint8_t(v >> 8);
    }
    uint16_t dispcnt() const { return uint16_t(io[0] | (io[1] << 8)); }
};

// Mode 0, four 4bpp backgrounds with scroll and 128 16x16 objects spread over the screen, a
// window and alpha blending: every stage of the compositor has work.
inline Scene busy_mode0() {
    Scene s;
    std::mt19937 rng(1);
    for (size_t i = 0; i < 0x8000; ++i) s.vram[i] = uint8_t(rng());  // tiles of char base 0 and 1
    for (int bg = 0; bg < 4; ++bg) {
        const uint32_t block = 24 + uint32_t(bg) * 2;
        s.w16(s.io, 0x08 + 2 * bg, uint16_t((block << 8) | bg));
        for (uint32_t e = 0; e < 1024; ++e) s.w16(s.vram, block * 0x800 + e * 2, uint16_t((rng() & 0x3FF) | (rng() & 0xFC00)));
        s.w16(s.io, 0x10 + 4 * bg, uint16_t(rng() & 0x1FF));
        s.w16(s.io, 0x12 + 4 * bg, uint16_t(rng() & 0x1FF));
    }
    for (size_t i = 0x10000; i < 0x18000; ++i) s.vram[i] = uint8_t(rng());
    for (auto& b : s.pal) b = uint8_t(rng());
    for (int i = 0; i < 128; ++i) {
        const uint16_t y = uint16_t(rng() % 160), x = uint16_t(rng() % 240);
        s.w16(s.oam, uint32_t(i) * 8, uint16_t(y | ((i % 8 == 0) ? 0x0400 : 0)));
        s.w16(s.oam, uint32_t(i) * 8 + 2, uint16_t(x | 0x4000));
        s.w16(s.oam, uint32_t(i) * 8 + 4, uint16_t((rng() % 512) | ((rng() & 3) << 10) | ((rng() & 15) << 12)));
    }
    s.w16(s.io, 0, 0x3F40);  // mode 0, 1D objects, BG0-3, objects, window 0
    s.w16(s.io, 0x40, (40 << 8) | 200);
    s.w16(s.io, 0x44, (20 << 8) | 140);
    s.w16(s.io, 0x48, 0x3F);
    s.w16(s.io, 0x4A, 0x1F);
    s.w16(s.io, 0x50, 0x3E41);
    s.w16(s.io, 0x52, 0x0A06);
    return s;
}

// A game-like mode-0 scene: a small tile set with solid and partly transparent tiles, maps that
// repeat it, two sparse foreground layers, and 128 8x8/16x16 objects of which some are off-screen.
inline Scene typical_mode0() {
    Scene s;
    std::mt19937 rng(2);
    for (uint32_t t = 0; t < 64; ++t)
        for (uint32_t b = 0; b < 32; ++b)
            s.vram[t * 32 + b] = uint8_t(t < 32 ? ((t + b) % 15 + 1) * 0x11 : ((b & 4) ? 0 : 0x12 + t % 8));
    for (int bg = 0; bg < 4; ++bg) {
        const uint32_t block = 24 + uint32_t(bg) * 2;
        s.w16(s.io, 0x08 + 2 * bg, uint16_t((block << 8) | bg));
        for (uint32_t e = 0; e < 1024; ++e) {
            uint16_t entry = uint16_t(bg >= 2 ? (e * 7 + bg) % 32 : ((e % 5) == 0 ? 32 + e % 32 : 100));
            s.w16(s.vram, block * 0x800 + e * 2, uint16_t(entry | ((bg & 1) << 12)));
        }
        s.w16(s.io, 0x10 + 4 * bg, uint16_t(bg * 37));
        s.w16(s.io, 0x12 + 4 * bg, uint16_t(bg * 11));
    }
    for (uint32_t i = 0x10000; i < 0x12000; ++i) s.vram[i] = uint8_t((i & 3) ? 0x21 : 0);
    for (auto& b : s.pal) b = uint8_t(rng());
    for (int i = 0; i < 128; ++i) {
        const uint16_t y = uint16_t(rng() % 200), x = uint16_t(rng() % 300);
        s.w16(s.oam, uint32_t(i) * 8, uint16_t((y & 0xFF) | ((i % 8 == 0) ? 0x0400 : 0)));
        s.w16(s.oam, uint32_t(i) * 8 + 2, uint16_t((x & 0x1FF) | ((i & 1) ? 0x4000 : 0)));
        s.w16(s.oam, uint32_t(i) * 8 + 4, uint16_t((i % 16) * 4 | (2u << 10)));
    }
    s.w16(s.io, 0, 0x1F40);
    s.w16(s.io, 0x50, 0x3E41);
    s.w16(s.io, 0x52, 0x0A06);
    return s;
}

// The busy scene switched to mode 2: both affine layers, rotated and scaled (bg 2) and wrapping
// at identity (bg 3), for the high-resolution affine sampling.
inline Scene affine_mode2() {
    Scene s = busy_mode0();
    s.w16(s.io, 0, 0x1C42);
    s.w16(s.io, 0x0C, (24 << 8) | 0x4000);
    s.w16(s.io, 0x0E, (28 << 8) | 0x2000);
    s.w16(s.io, 0x20, 200);
    s.w16(s.io, 0x22, 60);
    s.w16(s.io, 0x24, uint16_t(-60));
    s.w16(s.io, 0x26, 200);
    s.w16(s.io, 0x30, 256);
    s.w16(s.io, 0x36, 256);
    return s;
}

// Mode 3: an unrotated, unscaled direct-colour bitmap, no objects, windows or effects.
inline Scene bitmap_mode3() {
    Scene s;
    std::mt19937 rng(3);
    for (size_t i = 0; i < 240 * 160 * 2; ++i) s.vram[i] = uint8_t(rng());
    s.w16(s.io, 0, 0x0403);
    s.w16(s.io, 0x20, 256);
    s.w16(s.io, 0x26, 256);
    return s;
}

// Mode 0 with two backgrounds and three objects: an 8bpp front layer clear but for a band of
// lines, an opaque 4bpp layer behind it, two regular objects and a double-size affine one.
inline Scene two_layer_mode0() {
    Scene s;
    for (uint32_t b = 32; b < 96; ++b) s.vram[b] = uint8_t(0x11 + 0x11 * ((b >> 2) % 3));  // 4bpp tiles 1, 2
    for (uint32_t b = 0; b < 64; ++b) s.vram[0x4000 + 64 + b] = uint8_t(32 + b % 16);       // 8bpp tile 1
    for (uint32_t e = 0; e < 1024; ++e) {
        s.w16(s.vram, 31 * 0x800 + e * 2, uint16_t((((e ^ (e >> 5)) & 1) ? 1 : 2) | (((e >> 3) & 1) << 12)));
        s.w16(s.vram, 30 * 0x800 + e * 2, uint16_t((e >= 8 * 32 && e < 12 * 32) ? 1 : 0));
    }
    s.w16(s.io, 0x08, uint16_t(1 | (31 << 8)));
    s.w16(s.io, 0x0A, uint16_t((1 << 2) | (1 << 7) | (30 << 8)));
    for (uint32_t i = 0x10000; i < 0x10000 + 6 * 32; ++i) s.vram[i] = uint8_t((i & 3) ? 0x21 : 0);
    for (uint32_t i = 0; i < 0x400; i += 2) s.w16(s.pal, i, uint16_t(i * 37));
    for (uint32_t i = 0; i < 128; ++i) s.w16(s.oam, i * 8, 0x0200);
    s.w16(s.oam, 0, 60);
    s.w16(s.oam, 2, uint16_t(100 | (1 << 14)));
    s.w16(s.oam, 8, uint16_t(30 | (1 << 13)));
    s.w16(s.oam, 10, 50);
    s.w16(s.oam, 12, 4);
    s.w16(s.oam, 16, uint16_t(40 | (1 << 8) | (1 << 9)));
    s.w16(s.oam, 18, uint16_t(180 | (1 << 14)));
    s.w16(s.oam, 20, uint16_t(1 << 12));
    s.w16(s.oam, 6, 200);
    s.w16(s.oam, 14, 70);
    s.w16(s.oam, 22, uint16_t(-70));
    s.w16(s.oam, 30, 200);
    s.w16(s.io, 0, uint16_t((1 << 6) | (1 << 8) | (1 << 9) | (1 << 12)));
    return s;
}

}  // namespace ppu_bench
