// The span compositor against the per-layer record path on random scenes: native lines and wide
// lines with margins, every video mode it takes (0..2), windows, the object window, effects and
// objects of every kind.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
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

void randomize(Scene& s, std::mt19937& rng) {
    auto r = [&](uint32_t n) { return uint32_t(rng() % n); };
    // Sparse tiles half of the time, so that layers behind show through.
    const uint32_t clear = 2 + r(3);
    for (auto& b : s.vram) b = uint8_t(r(clear) == 0 ? 0 : rng());
    if (r(2)) for (size_t i = 0; i < s.vram.size(); i += 1 + r(3)) s.vram[i] &= 0x0F;
    for (auto& b : s.pal) b = uint8_t(rng());
    for (int i = 0; i < 128; ++i) {
        uint16_t a0 = uint16_t(rng()), a1 = uint16_t(rng()), a2 = uint16_t(rng());
        if (r(3) == 0) a0 |= 0x0200;
        if (r(2)) a0 &= uint16_t(~0x0800);  // mostly normal and semi-transparent
        s.obj(i, a0, a1, a2);
    }
    for (int g = 0; g < 32; ++g)
        s.obj_affine(g, int16_t(int(r(512)) - 256), int16_t(int(r(256)) - 128), int16_t(int(r(256)) - 128),
                     int16_t(int(r(512)) - 256));
    const uint16_t modes[] = {0, 0, 0, 1, 2};
    s.reg(0, uint16_t(modes[r(5)] | (r(2) << 6) | (r(16) << 8) | (r(2) << 12) | (r(8) << 13)));
    for (uint32_t off = 0x08; off < 0x20; off += 2) s.reg(off, uint16_t(rng()));
    for (uint32_t base : {0x20u, 0x30u}) {
        s.reg(base, uint16_t(int(r(512)) - 256));
        s.reg(base + 2, uint16_t(int(r(256)) - 128));
        s.reg(base + 4, uint16_t(int(r(256)) - 128));
        s.reg(base + 6, uint16_t(int(r(512)) - 256));
        s.reg32(base + 8, rng());
        s.reg32(base + 12, rng());
    }
    for (uint32_t off = 0x40; off < 0x4C; off += 2) s.reg(off, uint16_t(rng()));
    s.reg(0x50, uint16_t(rng()));
    s.reg(0x52, uint16_t(rng() & 0x1F1F));
    s.reg(0x54, uint16_t(rng() & 0x1F));
}

TEST(SpanCompositor, EqualsLayerRecordsOnRandomScenes) {
    ppu_clear_plugin_overrides();
    ppu_extended_view_hooks_reset_all();
    const Geometry geometries[] = {{240, 0}, {288, 24}, {320, 7}, {256, 0}};
    std::mt19937 rng(20261219);
    for (int scene = 0; scene < 48; ++scene) {
        Scene s;
        randomize(s, rng);
        for (const Geometry& g : geometries) {
            const std::vector<uint8_t> want = render(s, g, false), got = render(s, g, true);
            for (size_t i = 0; i < want.size(); i += 3) {
                if (std::memcmp(&want[i], &got[i], 3) == 0) continue;
                const size_t p = i / 3;
                ADD_FAILURE() << "scene " << scene << " dispcnt " << std::hex << s.dispcnt() << std::dec << " width "
                              << g.width << " differs at " << p % size_t(g.width) << "," << p / size_t(g.width);
                break;
            }
        }
    }
}

// Lines without backgrounds and objects (a cartridge that never sets up the display): windows,
// every blend mode and the object window bit with no objects still give the per-layer result.
TEST(SpanCompositor, BackdropOnlyLinesEqualLayerRecords) {
    ppu_clear_plugin_overrides();
    ppu_extended_view_hooks_reset_all();
    std::mt19937 rng(20261220);
    for (int scene = 0; scene < 32; ++scene) {
        Scene s;
        randomize(s, rng);
        // Mode, object mapping and the two windows kept; the object window on a few scenes.
        s.reg(0, uint16_t((s.dispcnt() & 0x6047u) | (scene % 5 == 4 ? 0x8000u : 0u)));
        if (scene % 3 != 2) s.reg(0x50, uint16_t((s.io[0x50] | (s.io[0x51] << 8)) & ~0xC0u));  // no effect
        const Geometry g{240, 0};
        EXPECT_EQ(render(s, g, false), render(s, g, true)) << "scene " << scene << " dispcnt " << std::hex
                                                          << s.dispcnt();
    }
}

// A front text layer opaque on every column but one: the layer behind it must be drawn and show
// through that one column, wherever it falls (the row's first and last columns, the edges of the
// 64- and 128-column groups the vector forms decode at once) and whatever the fine scroll.
TEST(SpanCompositor, OneClearColumnShowsTheLayerBehind) {
    ppu_clear_plugin_overrides();
    ppu_extended_view_hooks_reset_all();
    const Geometry geometries[] = {{240, 0}, {288, 24}, {256, 0}, {320, 7}};
    for (const Geometry& g : geometries) {
        for (uint32_t fine = 0; fine < 8; ++fine) {
            for (int hole : {0, 1, 7, 8, 63, 64, 120, 127, 128, g.width - 2, g.width - 1}) {
                Scene s;
                s.reg(0, 0x0300);                   // mode 0, BG0 and BG1
                s.reg(0x08, uint16_t(24 << 8));     // BG0: priority 0, map block 24, tiles at 0
                s.reg(0x0A, uint16_t(26 << 8 | 1));  // BG1: priority 1, map block 26
                const uint32_t hofs = 16 + fine;
                s.reg(0x10, uint16_t(hofs));
                s.tile4(0, 1, 3);
                s.tile4(0, 2, 3);
                s.tile4(0, 3, 5);
                s.bg_colour(3, 0x001F);
                s.bg_colour(5, 0x03E0);
                s.fill_map(24 * 0x800, 1024, 1);
                s.fill_map(26 * 0x800, 1024, 3);
                // The clear texel: map column of wide column `hole`, in tile 2 on every row.
                const uint32_t mx = (hofs - uint32_t(g.left) + uint32_t(hole)) & 255;
                for (uint32_t y = 0; y < 8; ++y) s.tile4_pixel(0, 2, mx & 7, y, 0);
                for (uint32_t row = 0; row < 32; ++row) s.map_entry(24 * 0x800, row * 32 + mx / 8, 2);
                for (bool wide : {true, false}) {
                    gba::set_span_wide_vectors_enabled(wide);
                    const std::vector<uint8_t> want = render(s, g, false), got = render(s, g, true);
                    gba::set_span_wide_vectors_enabled(true);
                    ASSERT_EQ(want, got) << "width " << g.width << " fine " << fine << " hole " << hole << " wide "
                                         << wide;
                    const size_t at = (size_t(80) * size_t(g.width) + size_t(hole)) * 3;
                    EXPECT_EQ(got[at + 1], 0xFF) << "the layer behind does not show, width " << g.width << " hole "
                                                 << hole;
                }
            }
        }
    }
}

// Bitmap lines with no window, effect or object, unrotated and unscaled: the bitmap row goes
// straight to the colour row. Reference points that put the row's start left of, on and right of
// the bitmap's, lines above and below it, both frames of modes 4 and 5, native and wide rows, every
// vector form.
TEST(SpanCompositor, UnscaledBitmapLinesEqualLayerRecords) {
    ppu_clear_plugin_overrides();
    ppu_extended_view_hooks_reset_all();
    struct Case {
        uint16_t dispcnt;
        int32_t x, y;  // reference point, 1/256 pixel
    };
    const Case cases[] = {
        {0x0403, 0, 0},           {0x0403, 0, 20 << 8},     {0x0403, -(5 << 8), 0},  {0x0403, 7 << 8, -(3 << 8)},
        {0x0403, (239 << 8) | 0x80, 0}, {0x0403, 240 << 8, 0}, {0x0403, -(300 << 8), 0}, {0x0403, 0x80, -(200 << 8)},
        {0x0405, 0, 0},           {0x0415, -(40 << 8), 40 << 8}, {0x0405, 100 << 8, 0}, {0x0404, 3 << 8, 5 << 8},
        {0x0414, -(9 << 8), 0},   {0x0003, 0, 0},
    };
    const Geometry geometries[] = {{240, 0}, {288, 24}, {320, 7}, {256, 0}};
    std::mt19937 rng(20261221);
    for (const Case& c : cases) {
        Scene s;
        for (auto& b : s.vram) b = uint8_t(rng());
        for (auto& b : s.pal) b = uint8_t(rng());
        s.reg(0, c.dispcnt);
        s.reg32(0x28, uint32_t(c.x) & 0x0FFFFFFF);
        s.reg32(0x2C, uint32_t(c.y) & 0x0FFFFFFF);
        for (const Geometry& g : geometries) {
            for (int form = 0; form < 3; ++form) {
                gba::set_span_wide_vectors_enabled(form == 0);
                gba::set_span_vectors_enabled(form != 2);
                const std::vector<uint8_t> want = render(s, g, false), got = render(s, g, true);
                gba::set_span_wide_vectors_enabled(true);
                gba::set_span_vectors_enabled(true);
                ASSERT_EQ(want, got) << "dispcnt " << std::hex << c.dispcnt << std::dec << " reference " << c.x << ","
                                     << c.y << " width " << g.width << " form " << form;
            }
        }
    }
}

// A window over the middle of the screen, each side showing one of two plain layers: the lines
// before, on and after its top and bottom edges, and the columns on its left and right edges, show
// the layer of their side (the window row changes there and lines in between share one).
TEST(SpanCompositor, LinesOnBothSidesOfWindowEdgesShowTheirSidesLayer) {
    ppu_clear_plugin_overrides();
    ppu_extended_view_hooks_reset_all();
    Scene s;
    s.reg(0, 0x2300);                    // mode 0, BG0 and BG1, window 0
    s.reg(0x08, uint16_t(24 << 8));      // BG0: priority 0, map block 24
    s.reg(0x0A, uint16_t(26 << 8 | 1));  // BG1: priority 1, map block 26
    s.tile4(0, 1, 3);
    s.tile4(0, 2, 5);
    s.bg_colour(3, 0x001F);  // red
    s.bg_colour(5, 0x03E0);  // green
    s.fill_map(24 * 0x800, 1024, 1);
    s.fill_map(26 * 0x800, 1024, 2);
    s.reg(0x40, uint16_t(40 << 8 | 200));  // columns 40..199
    s.reg(0x44, uint16_t(50 << 8 | 110));  // lines 50..109
    s.reg(0x48, 0x0001);                   // inside: BG0
    s.reg(0x4A, 0x0002);                   // outside: BG1
    const std::vector<uint8_t> got = render(s, {240, 0}, true);
    struct Case {
        int x, y;
        bool inside;
    };
    const Case cases[] = {{100, 0, false},  {100, 49, false}, {100, 50, true},  {100, 51, true},
                          {100, 109, true}, {100, 110, false}, {100, 159, false}, {39, 80, false},
                          {40, 80, true},   {199, 80, true},  {200, 80, false}, {40, 49, false}};
    for (const Case& c : cases) {
        const uint8_t* px = &got[size_t(c.y * 240 + c.x) * 3];
        EXPECT_EQ(px[0], c.inside ? 255 : 0) << "x " << c.x << " y " << c.y;
        EXPECT_EQ(px[1], c.inside ? 0 : 255) << "x " << c.x << " y " << c.y;
        EXPECT_EQ(px[2], 0) << "x " << c.x << " y " << c.y;
    }
    EXPECT_EQ(render(s, {240, 0}, false), got);
}

// Mode 3 frames drawn again after one pixel of the bitmap changed (the first, a middle and the
// last of a row, on the first, a middle and the last line) and after it changed back: each frame
// shows the bitmap as it is now, in every vector form.
TEST(SpanCompositor, RedrawnBitmapFramesShowEveryChangedPixel) {
    ppu_clear_plugin_overrides();
    ppu_extended_view_hooks_reset_all();
    Scene s;
    std::mt19937 rng(20261228);
    for (auto& b : s.vram) b = uint8_t(rng());
    s.reg(0, 0x0403);
    struct Case {
        int line, x;
    };
    const Case cases[] = {{0, 0}, {0, 239}, {80, 120}, {159, 0}, {159, 239}};
    for (int form = 0; form < 3; ++form) {
        gba::set_span_wide_vectors_enabled(form == 0);
        gba::set_span_vectors_enabled(form != 2);
        render(s, {240, 0}, true);
        for (const Case& c : cases) {
            const uint32_t off = uint32_t(c.line * 240 + c.x) * 2;
            const uint16_t before = uint16_t(s.vram[off] | (s.vram[off + 1] << 8));
            // Red and blue at full, no green: bytes 255, 0, 255.
            Scene::w16(s.vram, off, before == 0x7C1F ? 0x7C1E : 0x7C1F);
            const std::vector<uint8_t> changed = render(s, {240, 0}, true);
            const uint8_t* px = &changed[size_t(c.line * 240 + c.x) * 3];
            if (before != 0x7C1F) {
                EXPECT_EQ(px[0], 255) << "line " << c.line << " x " << c.x << " form " << form;
                EXPECT_EQ(px[1], 0) << "line " << c.line << " x " << c.x << " form " << form;
                EXPECT_EQ(px[2], 255) << "line " << c.line << " x " << c.x << " form " << form;
            }
            EXPECT_EQ(render(s, {240, 0}, false), changed) << "line " << c.line << " x " << c.x << " form " << form;
            Scene::w16(s.vram, off, before);
            EXPECT_EQ(render(s, {240, 0}, false), render(s, {240, 0}, true))
                << "changed back: line " << c.line << " x " << c.x << " form " << form;
        }
    }
    gba::set_span_wide_vectors_enabled(true);
    gba::set_span_vectors_enabled(true);
}

TEST(SpanCompositor, Rgb24RowsInEveryForm) {
    std::mt19937 rng(5);
    for (int width : {1, 2, 3, 7, 240, 288, 1280}) {
        std::vector<uint16_t> colours(static_cast<size_t>(width));
        for (auto& c : colours) c = uint16_t(rng());
        for (bool portable : {false, true}) {
            std::vector<uint8_t> out(size_t(width) * 3 + 8, 0xA5);
            gba::span_rgb24_row(out.data(), colours.data(), width, portable);
            for (int x = 0; x < width; ++x) {
                const Rgb want = expect(colours[size_t(x)]);
                const Rgb got{out[size_t(x) * 3], out[size_t(x) * 3 + 1], out[size_t(x) * 3 + 2]};
                ASSERT_EQ(got, want) << "width " << width << " portable " << portable << " x " << x;
            }
            for (size_t i = size_t(width) * 3; i < out.size(); ++i)
                ASSERT_EQ(out[i], 0xA5) << "written past the row, width " << width << " portable " << portable;
        }
    }
}

}  // namespace
