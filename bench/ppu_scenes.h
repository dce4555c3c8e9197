// Benchmark scenes of the picture unit, shared by the benchmark and the instruction-count driver.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "gba/ppu/video_memory_watch.h"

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

// What the bus announces of a scene's memory in a run: its OAM and palette RAM watched, and its
// VRAM counted per block. The scenes are written only before the watches begin, as a screen that
// stands still in a run is.
struct RunWatches {
    explicit RunWatches(const Scene& s)
        : oam(s.oam.data()), pal(s.pal.data()), vram(gba::watch_video_blocks(s.vram.data())) {}
    ~RunWatches() { gba::unwatch_video_blocks(vram); }
    RunWatches(const RunWatches&) = delete;
    RunWatches& operator=(const RunWatches&) = delete;
    const gba::VideoMemoryWatch oam, pal;
    gba::VideoBlockWatch* const vram;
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

// The bench cartridge's play screen (tests/roms/shooter) as its frame 300 leaves the picture unit:
// four scrolling 4bpp text layers (a status line, blended clouds, stars, an opaque backdrop),
// window 0 around the play field with only BG0 and BG3 outside it, BG1 alpha-blended 10/6, and
// 112 objects: eight 32x32 affine rocks (three double size), 33 ships and 71 bullets. Built by
// the cartridge's own steps; the matrices as its BIOS call computes them.
inline Scene shooter_play(uint32_t frame = 300) {
    Scene s;
    auto rgb = [](uint32_t r, uint32_t g, uint32_t b) {
        return uint16_t((r & 31) | ((g & 31) << 5) | ((b & 31) << 10));
    };
    auto sine = [](uint32_t a) {
        a &= 255;
        const int32_t x = int32_t(a & 127), v = (x * (128 - x)) >> 4;
        return a < 128 ? v : -v;
    };
    // A 4-bit tile row from eight colour indices, at halfword offset `tile` of VRAM.
    auto put_row4 = [&](uint32_t tile, uint32_t row, const uint8_t px[8]) {
        s.w16(s.vram, 2 * (tile + 2 * row), uint16_t(px[0] | px[1] << 4 | px[2] << 8 | px[3] << 12));
        s.w16(s.vram, 2 * (tile + 2 * row + 1), uint16_t(px[4] | px[5] << 4 | px[6] << 8 | px[7] << 12));
    };
    // palettes
    s.w16(s.pal, 0, rgb(0, 0, 4));
    s.w16(s.pal, 2, rgb(31, 31, 24));
    s.w16(s.pal, 4, rgb(10, 6, 2));
    for (uint32_t i = 1; i < 4; ++i) s.w16(s.pal, 2 * (16 + i), rgb(18 + 4 * i, 20 + 3 * i, 24 + 2 * i));
    for (uint32_t i = 1; i < 4; ++i) s.w16(s.pal, 2 * (32 + i), rgb(12 + 6 * i, 12 + 6 * i, 31));
    for (uint32_t i = 4; i < 10; ++i) s.w16(s.pal, 2 * (48 + i), rgb(2 + i, 1 + i / 2, 8 + 2 * i));
    for (uint32_t bank = 0; bank < 4; ++bank)
        for (uint32_t i = 1; i < 16; ++i)
            s.w16(s.pal, 0x200 + 2 * (16 * bank + i), rgb(8 * bank + i, 31 - 2 * i, 4 * bank + 2 * i));
    // tiles: glyphs in charblock 0, clouds in 1, stars and backdrop in 2
    static const uint16_t glyphs[16] = {0x7B6F, 0x2C97, 0x73E7, 0x79E7, 0x49ED, 0x79CF, 0x7BCF, 0x4927,
                                        0x7BEF, 0x79EF, 0x5BEF, 0x3AEB, 0x724F, 0x3B6B, 0x73CF, 0x13CF};
    for (uint32_t g = 0; g < 16; ++g)
        for (uint32_t row = 0; row < 8; ++row) {
            uint8_t px[8] = {};
            if (row >= 1 && row <= 5)
                for (uint32_t col = 0; col < 3; ++col)
                    if ((glyphs[g] >> ((row - 1) * 3 + col)) & 1) {
                        px[1 + 2 * col] = 1;
                        px[2 + 2 * col] = 2;
                    }
            put_row4(16 * (1 + g), row, px);
        }
    for (uint32_t t = 0; t < 4; ++t)
        for (uint32_t row = 0; row < 8; ++row) {
            uint8_t px[8];
            for (uint32_t x = 0; x < 8; ++x) {
                const int32_t dx = int32_t(2 * x) - 7 + int32_t(t & 1) * 4, dy = int32_t(2 * row) - 7 + int32_t(t >> 1) * 4;
                const int32_t d = dx * dx + dy * dy;
                px[x] = uint8_t(d < 30 ? 3 : (d < 60 ? 2 : (d < 80 ? 1 : 0)));
            }
            put_row4(0x2000 + 16 * (1 + t), row, px);
        }
    for (uint32_t t = 0; t < 3; ++t)
        for (uint32_t row = 0; row < 8; ++row) {
            uint8_t px[8] = {};
            if (row == 2 + t) px[(t * 3 + 1) & 7] = uint8_t(1 + t);
            if (t == 2 && row == 5) px[2] = 3;
            put_row4(0x4000 + 16 * (1 + t), row, px);
        }
    for (uint32_t t = 0; t < 4; ++t)
        for (uint32_t row = 0; row < 8; ++row) {
            uint8_t px[8];
            for (uint32_t x = 0; x < 8; ++x) px[x] = uint8_t(4 + ((x + row + 2 * t) >> 1) % 6);
            put_row4(0x4000 + 16 * (4 + t), row, px);
        }
    // maps in screenblocks 28-31
    uint32_t seed = 0x1234567u;
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x) {
            seed = seed * 1103515245u + 12345u;
            const uint32_t r = seed >> 16, i = 32 * y + x;
            s.w16(s.vram, 28 * 0x800 + 2 * i, uint16_t((y < 2 || y == 18) && ((x + y) % 7) ? 1 + (x * 5 + y) % 16 : 0));
            s.w16(s.vram, 29 * 0x800 + 2 * i, uint16_t(((y % 8) < 3 && (r & 3) != 0) ? (1 + (r >> 2) % 4) | (1 << 12) : 0));
            s.w16(s.vram, 30 * 0x800 + 2 * i, uint16_t((r % 3 == 0) ? (1 + (r >> 3) % 3) | (2 << 12) : 0));
            s.w16(s.vram, 31 * 0x800 + 2 * i, uint16_t((4 + ((x >> 2) + y) % 4) | (3 << 12) | ((r & 1) << 10)));
        }
    // object tiles: 0 a bullet, 4-7 a ship, 16-31 a rock
    const uint32_t obj = 0x10000 / 2;
    for (uint32_t row = 0; row < 8; ++row) {
        uint8_t px[8];
        for (uint32_t x = 0; x < 8; ++x) {
            const int32_t dx = 2 * int32_t(x) - 7, dy = 2 * int32_t(row) - 7;
            px[x] = uint8_t(dx * dx + dy * dy < 20 ? 3 : 0);
        }
        put_row4(obj, row, px);
    }
    for (uint32_t t = 0; t < 4; ++t)
        for (uint32_t row = 0; row < 8; ++row) {
            uint8_t px[8];
            const int32_t y = int32_t(8 * (t >> 1) + row);
            for (uint32_t x = 0; x < 8; ++x) {
                const int32_t xx = int32_t(8 * (t & 1) + x), mid = xx < 8 ? 7 - xx : xx - 8;
                px[x] = uint8_t(mid <= y / 2 ? (y > 12 ? 5 : 1 + uint32_t(mid + y) % 4) : 0);
            }
            put_row4(obj + 16 * (4 + t), row, px);
        }
    for (uint32_t t = 0; t < 16; ++t)
        for (uint32_t row = 0; row < 8; ++row) {
            uint8_t px[8];
            const int32_t y = int32_t(8 * (t >> 2) + row);
            for (uint32_t x = 0; x < 8; ++x) {
                const int32_t xx = int32_t(8 * (t & 3) + x), dx = 2 * xx - 31, dy = 2 * y - 31;
                const int32_t d = dx * dx + dy * dy + ((xx * 7 + y * 3) & 63);
                px[x] = uint8_t(d < 700 ? 6 + uint32_t(xx ^ y) % 6 : (d < 900 ? 12 : 0));
            }
            put_row4(obj + 16 * (16 + t), row, px);
        }
    // the play screen's objects
    uint32_t n = 0;
    auto set_object = [&](int32_t x, int32_t y, uint32_t a0, uint32_t a1, uint32_t a2) {
        s.w16(s.oam, 8 * n, uint16_t((uint32_t(y) & 0xFF) | a0));
        s.w16(s.oam, 8 * n + 2, uint16_t((uint32_t(x) & 0x1FF) | a1));
        s.w16(s.oam, 8 * n + 4, uint16_t(a2));
        ++n;
    };
    for (uint32_t i = 0; i < 8; ++i) {
        const int32_t y = int32_t((frame + i * 37) % 200) - 32, x = 16 + 26 * int32_t(i) + (sine(frame + i * 29) >> 5);
        set_object(x, y, 0x100 | (i % 3 == 0 ? 0x200 : 0), 0x8000 | ((i & 3) << 9), 16 | (2 << 10) | ((i & 3) << 12));
    }
    for (uint32_t row = 0; row < 4; ++row)
        for (uint32_t col = 0; col < 8; ++col)
            set_object(24 + 24 * int32_t(col) + (sine(frame * 2 + row * 32) >> 5),
                       24 + 18 * int32_t(row) + (sine(frame + col * 32) >> 6), 0, 0x4000 | (row & 1 ? 0x1000 : 0),
                       4 | (1 << 10) | (row << 12));
    set_object(112 + (sine(frame) >> 3), 132, 0, 0x4000, 4);
    while (n < 112) {
        const uint32_t k = n;
        const int32_t y = k & 1 ? 128 - int32_t((frame * 4 + k * 11) % 140) : int32_t((frame * 2 + k * 13) % 160);
        set_object(int32_t((k * 53) % 232), y, 0, 0, ((k & 1) << 10) | ((k & 3) << 12));
    }
    for (uint32_t i = n; i < 128; ++i) s.w16(s.oam, 8 * i, 0x200);
    // matrices 0-3: rotation and scale as the BIOS's ObjAffineSet computes them
    for (uint32_t m = 0; m < 4; ++m) {
        const int32_t sx = 0x100 + (sine(frame + 64 * m) >> 2), sy = 0x100 - (sine(frame * 2 + 32 * m) >> 3);
        const double a = double(((frame * (m + 1) * 97) << 2) & 0xFF00) * (3.14159265358979323846 / 32768.0);
        const double c = std::cos(a), sn = std::sin(a);
        s.w16(s.oam, 32 * m + 6, uint16_t(int32_t(sx * c)));
        s.w16(s.oam, 32 * m + 14, uint16_t(int32_t(-sx * sn)));
        s.w16(s.oam, 32 * m + 22, uint16_t(int32_t(sy * sn)));
        s.w16(s.oam, 32 * m + 30, uint16_t(int32_t(sy * c)));
    }
    // registers: backgrounds, scrolls, window, blending, display
    for (uint32_t bg = 0; bg < 4; ++bg) s.w16(s.io, 0x08 + 2 * bg, uint16_t(bg | ((bg < 2 ? bg : 2) << 2) | ((28 + bg) << 8)));
    s.w16(s.io, 0x10, 0);
    s.w16(s.io, 0x14, uint16_t(frame * 3 >> 1));
    s.w16(s.io, 0x16, uint16_t(sine(frame) >> 5));
    s.w16(s.io, 0x18, uint16_t(frame >> 2));
    s.w16(s.io, 0x1A, uint16_t(-int32_t(frame) * 2));
    s.w16(s.io, 0x1C, uint16_t(frame >> 1));
    s.w16(s.io, 0x1E, uint16_t(-int32_t(frame) / 4));
    s.w16(s.io, 0x40, (8 << 8) | 232);
    s.w16(s.io, 0x44, (16 << 8) | 152);
    s.w16(s.io, 0x48, 0x003F);
    s.w16(s.io, 0x4A, 0x0009);
    s.w16(s.io, 0x50, uint16_t((1 << 1) | (1 << 6) | (0x3C << 8)));
    s.w16(s.io, 0x52, uint16_t(10 | (6 << 8)));
    s.w16(s.io, 0, uint16_t((1 << 6) | (0xF << 8) | (1 << 12) | (1 << 13)));
    return s;
}

// Eight consecutive frames of the play screen.
inline std::vector<Scene> shooter_play_frames() {
    std::vector<Scene> frames;
    for (uint32_t f = 300; f < 308; ++f) frames.push_back(shooter_play(f));
    return frames;
}

}  // namespace ppu_bench
