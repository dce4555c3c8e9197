// Objects on the span compositor: affine objects under matrices whose texture edges fall exactly on
// columns, do not move along a line, or step backwards, and regular objects cut by the view's
// edges, against pixels worked out by hand and against the per-layer record path.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/ppu_extended_hooks.h"
#include "gba/ppu/ppu_internal.h"
#include "gba/ppu/ppu_overrides.h"
#include "ppu_scene.h"
#include "ppu_span_render.h"

using namespace ppu_test;
using gba::GbaPpu;

namespace {

constexpr uint32_t kObjTiles = 0x10000;
constexpr uint16_t kBackdrop = 0x0421;

// Object palette entry i (1..15) a colour of its own.
uint16_t obj_rgb(uint32_t i) { return rgb15(2 * i, 31 - i, i); }

// An 8x8 affine object at (10, 20) on tile 0 whose texel column c holds index c + 1, under group 0.
Scene one_affine_object(int16_t pa, int16_t pb, int16_t pc, int16_t pd, bool double_size) {
    Scene s;
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) s.tile4_pixel(kObjTiles, 0, x, y, uint8_t(x + 1));
    for (uint32_t i = 1; i < 16; ++i) s.obj_colour(i, obj_rgb(i));
    s.bg_colour(0, kBackdrop);
    s.obj(0, uint16_t(20 | 0x100 | (double_size ? 0x200 : 0)), 10, 0);
    s.obj_affine(0, pa, pb, pc, pd);
    s.reg(0, 0x1000 | 0x40);
    return s;
}

// Random object texels (a third transparent) and palettes over a plain text layer 0 of tile 1.
Scene textured_scene(uint32_t seed) {
    std::mt19937 rng(seed);
    Scene s;
    for (size_t i = kObjTiles; i < s.vram.size(); ++i) s.vram[i] = uint8_t(rng() % 3 == 0 ? 0 : rng());
    for (auto& b : s.pal) b = uint8_t(rng());
    s.tile4(0, 1, 3);
    s.fill_map(0x800, 1024, 1);
    s.reg(0x08, 0x0100 | 1);
    return s;
}

struct AffinePixel {
    int x, y;
    uint32_t index;  // 0: the backdrop shows
};
struct AffineCase {
    const char* name;
    int16_t pa, pb, pc, pd;
    bool double_size;
    std::vector<AffinePixel> pixels;
};

// Pixels from the texture mapping: column x of the box (left edge 10, centre 10 + box/2) samples
// u = ((pa * (x - centre) + pb * (y - middle)) >> 8) + 4, inside when 0 <= u < 8 (likewise v).
TEST(SpanObjects, AffinePixelsFollowTheMatrixToTheTextureEdges) {
    ppu_clear_plugin_overrides();
    ppu_extended_view_hooks_reset_all();
    const AffineCase cases[] = {
        // Identity: box and texture coincide; u = x - 10.
        {"identity", 256, 0, 0, 256, false, {{9, 20, 0}, {10, 20, 1}, {17, 27, 8}, {18, 20, 0}, {10, 28, 0}}},
        // Half size across: u = 2 * (x - 14) + 4, so columns 12..15 show texels 0, 2, 4, 6.
        {"half width", 512, 0, 0, 256, false, {{11, 22, 0}, {12, 22, 1}, {13, 22, 3}, {15, 22, 7}, {16, 22, 0}}},
        // Mirrored: u = 4 - (x - 14) = 18 - x: column 10 reads u = 8 (outside), 11 reads 7.
        {"mirrored", -256, 0, 0, 256, false, {{10, 23, 0}, {11, 23, 8}, {17, 23, 2}, {18, 23, 0}}},
        // No step along the line: every column of the doubled box reads u = 4, rows from line 24.
        {"constant u", 0, 0, 0, 256, true, {{10, 23, 0}, {10, 24, 5}, {25, 31, 5}, {26, 24, 0}, {9, 24, 0}, {10, 32, 0}}},
        // Transposed in the doubled box (centre 18, middle 28): u = y - 24, v = x - 14.
        {"transposed", 0, 256, 256, 0, true, {{13, 26, 0}, {14, 26, 3}, {21, 24, 1}, {22, 26, 0}, {16, 31, 8}, {16, 32, 0}}},
    };
    for (const AffineCase& c : cases) {
        const Scene s = one_affine_object(c.pa, c.pb, c.pc, c.pd, c.double_size);
        const NativeFrame f = render_native(s);
        for (const AffinePixel& p : c.pixels)
            EXPECT_EQ(f.at(p.x, p.y), expect(p.index ? obj_rgb(p.index) : kBackdrop))
                << c.name << " at " << p.x << "," << p.y;
    }
}

void expect_same_as_records(const Scene& s, const char* what) {
    const Geometry geometries[] = {{240, 0}, {288, 24}, {320, 7}};
    for (const Geometry& g : geometries) {
        const std::vector<uint8_t> want = render(s, g, false), got = render(s, g, true);
        for (size_t i = 0; i < want.size(); i += 3) {
            if (std::memcmp(&want[i], &got[i], 3) == 0) continue;
            const size_t p = i / 3;
            ADD_FAILURE() << what << " width " << g.width << " differs at " << p % size_t(g.width) << ","
                          << p / size_t(g.width);
            break;
        }
    }
}

// Every shape and size, doubled or not, in both colour depths and mappings, placed across the
// view's edges, under matrices that put texture edges on exact columns, stand still along a line,
// step backwards or step by the extremes of the registers.
TEST(SpanObjects, AffineObjectsEqualLayerRecordsUnderEdgeMatrices) {
    ppu_clear_plugin_overrides();
    ppu_extended_view_hooks_reset_all();
    struct Matrix {
        int16_t pa, pb, pc, pd;
    };
    const Matrix matrices[] = {{256, 0, 0, 256},   {0, 256, 256, 0},     {0, 0, 0, 0},        {-256, 0, 0, -256},
                               {512, 0, 0, 512},   {128, 0, 0, 128},     {181, -181, 181, 181}, {1, 0, 0, 1},
                               {32767, 0, 0, 32767}, {-32768, 17, -5, -32768}, {0, -256, 256, 0}, {-1, 300, -300, 7}};
    Scene s = textured_scene(20261228u);
    for (const Matrix& m : matrices) {
        for (int mapping = 0; mapping < 2; ++mapping) {
            for (int i = 0; i < 128; ++i) {
                const uint16_t shape = uint16_t(i % 3), size = uint16_t((i / 3) % 4);
                const int x = int(i * 37 % 300) - 40, y = int(i * 53 % 200) - 30;
                const uint16_t a0 = uint16_t((y & 0xFF) | 0x100 | ((i & 1) << 9) | ((i & 4) ? 0x2000 : 0) |
                                             ((i % 7 == 0) ? 0x400 : 0) | (shape << 14));
                const uint16_t a1 = uint16_t((x & 0x1FF) | ((i & 3) << 9) | (size << 14));
                const uint16_t a2 = uint16_t((i * 24 % 1024) | ((i & 3) << 10) | ((i & 15) << 12));
                s.obj(i, a0, a1, a2);
            }
            for (int g = 0; g < 4; ++g)
                s.obj_affine(g, int16_t(m.pa + g), m.pb, m.pc, int16_t(m.pd - g));
            s.reg(0, uint16_t(0x1000 | 0x100 | (mapping << 6)));
            s.reg(0x50, 0x0150);
            s.reg(0x52, 0x0808);
            const std::string what = "matrix " + std::to_string(m.pa) + "," + std::to_string(m.pb) + "," +
                                     std::to_string(m.pc) + "," + std::to_string(m.pd) + " mapping " +
                                     std::to_string(mapping);
            expect_same_as_records(s, what.c_str());
        }
    }
}

// Regular objects of every shape and size, flipped either way, in both colour depths and mappings,
// at every column offset across the left and right edges of the view (so that the view cuts their
// first or last tile anywhere in it), with a window that hides objects in part of the line.
TEST(SpanObjects, RegularObjectsEqualLayerRecordsAcrossTheViewEdges) {
    ppu_clear_plugin_overrides();
    ppu_extended_view_hooks_reset_all();
    std::mt19937 rng(20261229);
    Scene s;
    for (size_t i = kObjTiles; i < s.vram.size(); ++i) s.vram[i] = uint8_t(rng() % 4 == 0 ? 0 : rng());
    for (auto& b : s.pal) b = uint8_t(rng());
    for (int edge = 0; edge < 2; ++edge) {
        for (int mapping = 0; mapping < 2; ++mapping) {
            for (int i = 0; i < 128; ++i) {
                const uint16_t shape = uint16_t(i % 3), size = uint16_t((i / 3) % 4);
                // The views' left edges lie at columns 0, -24 and -7, their right ones at 240, 264
                // and 313.
                const int x = edge == 0 ? -64 + (i * 5) % 72 : 200 + (i * 7) % 80;
                const int y = (i * 11) % 150;
                const uint16_t a0 = uint16_t((y & 0xFF) | ((i & 8) ? 0x2000 : 0) | ((i % 5 == 0) ? 0x400 : 0) |
                                             (shape << 14));
                const uint16_t a1 = uint16_t((x & 0x1FF) | ((i & 1) << 12) | ((i & 2) << 12) | (size << 14));
                const uint16_t a2 = uint16_t((i * 40 % 1024) | ((i & 3) << 10) | ((i & 15) << 12));
                s.obj(i, a0, a1, a2);
            }
            s.reg(0, uint16_t(0x1000 | 0x2000 | (mapping << 6)));
            s.reg(0x40, uint16_t((30 << 8) | 200));
            s.reg(0x44, uint16_t((20 << 8) | 120));
            s.reg(0x48, 0x0010);
            s.reg(0x4A, 0x0030);
            s.reg(0x50, 0x0150);
            s.reg(0x52, 0x0808);
            const std::string what = std::string(edge ? "right" : "left") + " edge mapping " + std::to_string(mapping);
            expect_same_as_records(s, what.c_str());
        }
    }
}

}  // namespace

// Regular and affine objects across the edges of the columns a window layout lets objects into:
// one window (its columns one run, also at the row's start), two windows side by side whose
// different bytes both take objects (one run of two byte values), two windows apart and the
// outside of one window (two runs), each against the layer records.
TEST(SpanObjects, ObjectsEqualLayerRecordsAcrossTheWindowsObjectColumns) {
    ppu_clear_plugin_overrides();
    ppu_extended_view_hooks_reset_all();
    struct Layout {
        const char* name;
        uint16_t win0h, win1h, winin, winout;  // win1h 0: window 1 off
    };
    const Layout layouts[] = {
        {"one window", (37 << 8) | 181, 0, 0x0010, 0x000F},
        {"one window from column 0", (0 << 8) | 117, 0, 0x0011, 0x0001},
        {"two windows side by side", (37 << 8) | 101, (101 << 8) | 181, 0x3F10, 0x0001},
        {"two windows apart", (20 << 8) | 83, (150 << 8) | 203, 0x1010, 0x0001},
        {"outside one window", (37 << 8) | 181, 0, 0x0001, 0x0010},
    };
    Scene s = textured_scene(20261230u);
    for (int g = 0; g < 4; ++g) s.obj_affine(g, int16_t(181 + 40 * g), int16_t(-181 + g), int16_t(181 - g), 181);
    // The objects' left edges a few columns apart from -64 to 250, moved on by one column at a time,
    // so that objects start and end on both sides of every window edge above; all in front of the
    // background (priority 0 or 1).
    for (int shift = 0; shift < 8; ++shift) {
        for (int i = 0; i < 128; ++i) {
            const bool affine = i % 4 == 3;
            const uint16_t shape = uint16_t(i % 3), size = uint16_t((i / 3) % 4);
            const int x = -64 + (i * 41) % 315 + shift, y = (i * 29) % 170 - 10;
            const uint16_t a0 = uint16_t((y & 0xFF) | (affine ? 0x100 | ((i & 4) << 7) : 0) | ((i & 8) ? 0x2000 : 0) |
                                         ((i % 5 == 0) ? 0x400 : 0) | (shape << 14));
            const uint16_t a1 = uint16_t((x & 0x1FF) | (affine ? (i & 3) << 9 : ((i & 1) << 12) | ((i & 2) << 12)) |
                                         (size << 14));
            const uint16_t a2 = uint16_t((i * 40 % 1024) | ((i & 1) << 10) | ((i & 15) << 12));
            s.obj(i, a0, a1, a2);
        }
        for (const Layout& l : layouts) {
            s.reg(0, uint16_t(0x1000 | 0x100 | 0x40 | 0x2000 | (l.win1h ? 0x4000 : 0)));
            s.reg(0x40, l.win0h);
            s.reg(0x42, l.win1h);
            s.reg(0x44, uint16_t((0 << 8) | 160));
            s.reg(0x46, uint16_t((0 << 8) | 160));
            s.reg(0x48, l.winin);
            s.reg(0x4A, l.winout);
            s.reg(0x50, 0x0150);
            s.reg(0x52, 0x0808);
            const std::string what = std::string(l.name) + " shift " + std::to_string(shift);
            expect_same_as_records(s, what.c_str());
        }
    }
}
