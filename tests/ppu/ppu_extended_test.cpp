// Extended-view compositor: agreement with the native one, margins, pillarbox and adapter hooks;
// whole-frame rendering against line-timed rendering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "gba/ppu/gba_hd_frame.h"
#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/ppu_extended_hooks.h"
#include "gba/ppu/ppu_overrides.h"
#include "ppu_scene.h"

using namespace ppu_test;
using gba::GbaPpu;

namespace {

const uint16_t kRed = rgb15(31, 0, 0), kGreen = rgb15(0, 31, 0), kBlue = rgb15(0, 0, 31);
const uint16_t kGrey = rgb15(10, 10, 10);
// BG0CNT is set to 31 << 8 in the tests below, which selects screen block 31, and 31 * 0x800 =
// 0xF800. The two values must change together, or the map entries land where the background does
// not read them.
constexpr uint32_t kMap = 0xF800;
// Object tiles start here in the tile modes, so object tile 0 is separate from background tile 0.
constexpr uint32_t kObj = 0x10000;

// One or more rows of 24-bit pixels, of any width. The 0x5A filler keeps a pixel that the renderer
// skipped from passing for black.
struct Wide {
    int width;
    std::vector<uint8_t> px;
    explicit Wide(int w, int rows = 1) : width(w), px(size_t(w) * rows * 3, 0x5A) {}
    Rgb at(int x, int row = 0) const {
        const uint8_t* p = &px[(size_t(row) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

// Renders one line into a one-row buffer. The renderer writes line L to row L + top, so passing
// -line as the top offset puts any line in row 0: line -3 goes to row -3 + 3 = 0. Native column x
// is found at wide pixel left + x.
Wide render_wide(const Scene& s, int line, int width, int left, uint8_t* identical = nullptr) {
    Wide w(width);
    GbaPpu::render_line_extended(w.px.data(), line, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(),
                                 s.pal.data(), width, left, -line, nullptr, identical);
    return w;
}

// Fills memories and registers with random values, but keeps the fields that decide whether
// anything is visible within useful ranges. Further draws from the same generator follow on from
// this one, so adding or removing a draw here changes every later scene of a test.
void randomize(Scene& s, std::mt19937& rng) {
    auto r = [&](uint32_t n) { return uint32_t(rng() % n); };
    // At least a quarter of the bytes are zero, which gives transparent pixels and lets lower
    // layers and the backdrop show through.
    for (auto& b : s.vram) b = uint8_t(r(4) == 0 ? 0 : rng());
    for (auto& b : s.pal) b = uint8_t(rng());
    for (int i = 0; i < 128; ++i) {
        uint16_t a0 = uint16_t(rng()), a1 = uint16_t(rng()), a2 = uint16_t(rng());
        // Bit 9 hides an object only while bit 8 is clear. With bit 8 set the object is affine and
        // the same bit doubles its drawing box.
        if (r(3) == 0) a0 |= 0x0200;  // many hidden
        s.obj(i, a0, a1, a2);
    }
    // The values are 8.8 fixed point: the diagonal runs from -1.0 to just under 1.0 and the other
    // two from -0.5 to just under 0.5, so affine objects are mostly magnified and may be mirrored.
    for (int g = 0; g < 32; ++g) {
        s.obj_affine(g, int16_t(int(r(512)) - 256), int16_t(int(r(256)) - 128), int16_t(int(r(256)) - 128),
                     int16_t(int(r(512)) - 256));
    }
    // Mode 0 is listed twice and so comes up in two of seven draws on average. The forced blank
    // bit, 0x80, is not among the bits combined below, since a blank scene would compare nothing
    // but white.
    const uint16_t modes[] = {0, 0, 1, 2, 3, 4, 5};
    uint16_t dispcnt = uint16_t(modes[r(7)] | (r(2) << 4) | (r(2) << 6) | (r(16) << 8) | (r(2) << 12) |
                                (r(8) << 13));
    s.reg(0, dispcnt);
    for (uint32_t off = 0x08; off < 0x10; off += 2) s.reg(off, uint16_t(rng()));
    for (uint32_t off = 0x10; off < 0x20; off += 2) s.reg(off, uint16_t(rng()));
    // BG2 and BG3 have the same register layout 0x10 apart: four 16-bit matrix values, then two
    // 32-bit reference points, which here take any value at all.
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
    // Blend weights are five bits wide, so the masks still let through 17 to 31, which the
    // hardware treats as 16.
    s.reg(0x52, uint16_t(rng() & 0x1F1F));
    s.reg(0x54, uint16_t(rng() & 0x1F));
}

// The hooks and view settings are process-wide globals. They are reset before each test and again
// after it, so that a hook left by one test cannot alter the next, here or in another suite of the
// same program.
struct Fixture : testing::Test {
    Scene s;
    void SetUp() override {
        ppu_clear_plugin_overrides();
        ppu_extended_view_hooks_reset_all();
        s.bg_colour(0, kGrey);
        s.bg_colour(1, kRed);
        s.bg_colour(2, kGreen);
        s.bg_colour(3, kBlue);
        s.obj_colour(1, kRed);
        s.obj_colour(2, kGreen);
        // Tiles 1 to 3 are solid in the palette colour of the same number, so a map entry of 1, 2
        // or 3 reads as red, green or blue. Entry 0 stays transparent and shows the grey backdrop.
        s.tile4(0, 1, 1);
        s.tile4(0, 2, 2);
        s.tile4(0, 3, 3);
    }
    void TearDown() override {
        ppu_clear_plugin_overrides();
        ppu_extended_view_hooks_reset_all();
    }
};

using ExtendedRender = Fixture;

}  // namespace

// Draws each random scene twice, through the native path and through the extended one at width 240
// with no margins, and demands the same bytes. A change to one compositor that is not matched in
// the other shows up here.
TEST_F(ExtendedRender, Width240WithoutHooksEqualsNative) {
    std::mt19937 rng(12345);
    int busy_scenes = 0;
    for (int scene = 0; scene < 60; ++scene) {
        Scene r;
        randomize(r, rng);
        NativeFrame n = render_native(r);
        std::set<uint32_t> colours;
        // Packs each pixel into one 24-bit number so the set counts distinct colours. Without this
        // count the comparison could succeed on 60 nearly empty pictures.
        for (size_t i = 0; i < n.px.size(); i += 3) colours.insert(n.px[i] | (n.px[i + 1] << 8) | (n.px[i + 2] << 16));
        if (colours.size() > 50) ++busy_scenes;
        std::vector<uint8_t> ext(240 * 160 * 3, 0x5A);
        for (int y = 0; y < 160; ++y) {
            // Starts at neither 0 nor 1, so a call that leaves the flag unwritten fails too.
            uint8_t identical = 7;
            GbaPpu::render_line_extended(ext.data(), y, r.dispcnt(), r.io.data(), r.vram.data(), r.oam.data(),
                                         r.pal.data(), 240, 0, 0, nullptr, &identical);
            EXPECT_EQ(identical, 1);
        }
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 240; ++x)
                if (std::memcmp(&ext[size_t(y * 240 + x) * 3], &n.px[size_t(y * 240 + x) * 3], 3) != 0) {
                    // One failure is enough for a scene: setting y to 160 ends the outer loop once
                    // the break has left the inner one.
                    ADD_FAILURE() << "scene " << scene << " dispcnt " << std::hex << r.dispcnt() << std::dec
                                  << " differs at " << x << "," << y;
                    y = 160;
                    break;
                }
    }
    EXPECT_GT(busy_scenes, 30) << "the random scenes should draw real content";
}

// The registers stay the same through the frame, so drawing line by line and drawing all at once
// must present the same picture, both without margins and with four different ones.
TEST_F(ExtendedRender, RenderFrameEqualsLineTimedRendering) {
    std::mt19937 rng(777);
    for (int scene = 0; scene < 6; ++scene) {
        Scene r;
        randomize(r, rng);
        const uint16_t d = uint16_t(r.dispcnt() & ~0x80);
        // The display control value is passed as an argument and is also present in the register
        // block, so both copies get the same value.
        r.reg(0, d);
        for (auto margins : {std::array<uint32_t, 4>{0, 0, 0, 0}, std::array<uint32_t, 4>{16, 8, 4, 2}}) {
            GbaPpu timed;
            timed.set_margins(margins[0], margins[1], margins[2], margins[3]);
            for (uint32_t y = 0; y < 160; ++y)
                timed.render_line(y, d, r.io.data(), r.vram.data(), r.oam.data(), r.pal.data());
            timed.end_frame();
            GbaPpu whole;
            whole.set_margins(margins[0], margins[1], margins[2], margins[3]);
            whole.render_and_end_frame(d, r.io.data(), r.vram.data(), r.oam.data(), r.pal.data());
            const size_t bytes = size_t(timed.frame_width()) * timed.frame_height() * 3;
            EXPECT_EQ(std::memcmp(timed.present_buffer(), whole.present_buffer(), bytes), 0)
                << "scene " << scene << " margins " << margins[0];
            EXPECT_TRUE(whole.frame_ready);
        }
    }
}

TEST_F(ExtendedRender, MarginsContinueBackgroundsAndObjects) {
    s.reg(0, 0x1100);
    s.reg(0x08, 31 << 8);
    s.map_entry(kMap, 29, 1);  // map column 29 (pixels 232..239) red
    // Wide pixel 0 is native column -24, and the 256-pixel map wraps it to 256 - 24 = 232.
    Wide w = render_wide(s, 0, 288, 24);
    EXPECT_EQ(w.at(0), expect(kRed));  // wide pixel 0 = map column 232
    EXPECT_EQ(w.at(7), expect(kRed));
    EXPECT_EQ(w.at(8), expect(kGrey));
    EXPECT_EQ(w.at(24 + 232), expect(kRed));

    // Object at x -16 shows in the left margin at 8..23; one at 250 at 274..287.
    s.fill_map(kMap, 1024, 0);
    s.tile4(kObj, 0, 1);
    s.tile4(kObj, 1, 1);
    // The x field has nine bits and wraps: 0x1F0 is 496, and 496 - 512 = -16. With 24 columns of
    // margin the object spans wide pixels 8 to 23.
    s.obj(0, 0, uint16_t(0x1F0 | 0x4000), 0);  // 16x16 at x -16
    // Starts at wide pixel 24 + 250 = 274. Its 16 columns would reach 289, so the right edge of
    // the view cuts it at 287.
    s.obj(1, 0, uint16_t(250 | 0x4000), 0);
    w = render_wide(s, 0, 288, 24);
    EXPECT_EQ(w.at(7), expect(kGrey));
    EXPECT_EQ(w.at(8), expect(kRed));
    EXPECT_EQ(w.at(23), expect(kRed));
    EXPECT_EQ(w.at(24), expect(kGrey));
    EXPECT_EQ(w.at(273), expect(kGrey));
    EXPECT_EQ(w.at(274), expect(kRed));
    EXPECT_EQ(w.at(287), expect(kRed));
    // Confined to the native columns.
    g_ppu_ext_obj_native_only = 1;
    // Neither object has a column within 0 to 239, so both vanish completely.
    w = render_wide(s, 0, 288, 24);
    EXPECT_EQ(w.at(8), expect(kGrey));
    EXPECT_EQ(w.at(274), expect(kGrey));
}

TEST_F(ExtendedRender, NativeLeftAndBitmapEdges) {
    s.reg(0, 0x0403);
    for (int x = 0; x < 240; ++x) Scene::w16(s.vram, uint32_t(x * 2), kBlue);
    // A bitmap is exactly 240 pixels wide and has nothing to continue or wrap, so the margins show
    // the backdrop on both sides of wide pixels 40 to 279.
    Wide w = render_wide(s, 0, 320, 40);
    EXPECT_EQ(w.at(39), expect(kGrey));
    EXPECT_EQ(w.at(40), expect(kBlue));
    EXPECT_EQ(w.at(279), expect(kBlue));
    EXPECT_EQ(w.at(280), expect(kGrey));
    g_ppu_ext_native_left = 500;  // clipped to width - 240
    // The setting replaces the left argument of 10. Its 500 is limited to 480 - 240 = 240, which
    // keeps all native columns inside the view.
    w = render_wide(s, 0, 480, 10);
    EXPECT_EQ(w.at(239), expect(kGrey));
    EXPECT_EQ(w.at(240), expect(kBlue));
}

TEST_F(ExtendedRender, MarginLinesPillarboxAndForcedBlank) {
    s.reg(0, 0x0100);
    s.reg(0x08, 31 << 8);
    s.fill_map(kMap, 1024, 1);
    // A margin line is black unless authored with the margin hook and no pillarbox.
    Wide w = render_wide(s, -3, 288, 24);
    EXPECT_EQ(w.at(100), expect(0));
    g_ppu_ext_authored = 1;
    // Answer 2 leaves the map's own entry in use, so the red map carries on above the picture.
    // Answer 1 takes the entry the hook wrote, and answer 0 makes the place transparent.
    g_ppu_ext_margin_tile_hook = +[](uint32_t, uint32_t, uint32_t, uint16_t*) { return 2; };
    w = render_wide(s, -3, 288, 24);
    EXPECT_EQ(w.at(100), expect(kRed));
    // Pillarbox wins over authored content on margin lines.
    g_ppu_ext_pillarbox = 1;
    w = render_wide(s, -3, 288, 24);
    EXPECT_EQ(w.at(100), expect(0));
    // Pillarbox on a native line blackens both margins, only while a background is enabled.
    w = render_wide(s, 5, 288, 24);
    EXPECT_EQ(w.at(23), expect(0));
    EXPECT_EQ(w.at(24), expect(kRed));
    EXPECT_EQ(w.at(264), expect(0));
    // With no background enabled the pillarbox has no effect and the margin shows the backdrop.
    s.reg(0, 0x0000);
    w = render_wide(s, 5, 288, 24);
    EXPECT_EQ(w.at(23), expect(kGrey));
    g_ppu_ext_pillarbox = 0;
    // The right side has a switch of its own, which leaves the left margin drawn.
    g_ppu_ext_pillarbox_right = 1;
    s.reg(0, 0x0100);
    w = render_wide(s, 5, 288, 24);
    EXPECT_EQ(w.at(23), expect(kRed));
    EXPECT_EQ(w.at(264), expect(0));
    // Forced blank whitens the whole wide line. The right pillarbox is still on here, so wide
    // pixel 287 also shows that blanking wins over it.
    s.reg(0, 0x0180);
    w = render_wide(s, 5, 288, 24);
    EXPECT_EQ(w.at(0), expect(0x7FFF));
    EXPECT_EQ(w.at(287), expect(0x7FFF));
}

// The authored setting stays off. Margins then have no window coordinates of their own, and they
// can be drawn only if one window state holds across the whole native line.
TEST_F(ExtendedRender, UnauthoredMarginsFollowUniformWindows) {
    s.reg(0, 0x2100);
    s.reg(0x08, 31 << 8);
    s.fill_map(kMap, 1024, 1);
    s.reg(0x44, 160);
    s.reg(0x48, 0x0021);  // window 0 shows BG0 and effects
    // Nothing is shown outside the window, so native columns there fall back to the grey backdrop,
    // while margins that cannot be decided are black.
    s.reg(0x4A, 0x0000);
    g_ppu_ext_margin_tile_hook = +[](uint32_t, uint32_t, uint32_t, uint16_t*) { return 2; };
    s.reg(0x40, 240);  // covers the whole native picture: margins take its bits
    Wide w = render_wide(s, 0, 288, 24);
    EXPECT_EQ(w.at(0), expect(kRed));
    s.reg(0x40, 100);  // only part: margins black
    w = render_wide(s, 0, 288, 24);
    EXPECT_EQ(w.at(0), expect(0));
    EXPECT_EQ(w.at(24), expect(kRed));
    EXPECT_EQ(w.at(24 + 100), expect(kGrey));
}

TEST_F(ExtendedRender, BackgroundHooks) {
    s.reg(0, 0x0100);
    s.reg(0x08, 31 << 8);
    s.map_entry(kMap, 0, 2);   // native column 0..7 green
    s.map_entry(kMap, 31, 1);  // map column 31 red (continues into the left margin)
    // No hook: the left margin continues the map.
    EXPECT_EQ(render_wide(s, 0, 288, 24).at(20), expect(kRed));
    // Clamp hook answering 0 keeps the continued background; answering 1 with column 0 repeats it.
    g_ppu_ext_bg_clamp_hook = +[](uint32_t, uint32_t, uint32_t, int*) { return 0; };
    EXPECT_EQ(render_wide(s, 0, 288, 24).at(20), expect(kRed));
    // The clamp hook receives the wide column, so x < 24 is exactly the left margin, and it
    // answers with a native column. The remap hook further down counts from the native left edge
    // instead.
    g_ppu_ext_bg_clamp_hook = +[](uint32_t, uint32_t x, uint32_t, int* nx) {
        if (x < 24) {
            *nx = 0;
            return 1;
        }
        return 0;
    };
    // Preset to 1 so that the renderer has to clear it.
    uint8_t identical = 1;
    Wide w = render_wide(s, 0, 288, 24, &identical);
    EXPECT_EQ(w.at(0), expect(kGreen));
    EXPECT_EQ(w.at(23), expect(kGreen));
    EXPECT_EQ(identical, 0);
    // Remap hook dropping a pixel.
    g_ppu_ext_bg_clamp_hook = nullptr;
    // A negative answer drops the pixel, and 0 leaves it where it was. Only native column 3 goes,
    // so its neighbour in the same tile stays green.
    g_ppu_ext_bg_remap_hook = +[](uint32_t, uint32_t c, uint32_t, int*, int*) { return c == 3 ? -1 : 0; };
    w = render_wide(s, 0, 288, 24);
    EXPECT_EQ(w.at(24 + 3), expect(kGrey));
    EXPECT_EQ(w.at(24 + 4), expect(kGreen));
    // Margin map-entry hook with a supplied entry, and transparency for other answers.
    g_ppu_ext_bg_remap_hook = nullptr;
    g_ppu_ext_authored = 1;
    // Columns left of the picture arrive as wrapped unsigned numbers: -4 is 0xFFFFFFFC. Both
    // margins pass c > 239, and the signed test then keeps only the left one.
    g_ppu_ext_margin_tile_hook = +[](uint32_t, uint32_t c, uint32_t, uint16_t* e) {
        if (c > 239 && int32_t(c) < 0) {
            *e = 3;
            return 1;
        }
        return 0;
    };
    w = render_wide(s, 0, 288, 24);
    EXPECT_EQ(w.at(20), expect(kBlue));
    EXPECT_EQ(w.at(270), expect(kGrey));
}

TEST_F(ExtendedRender, ObjectHooksRepeatSpanAndPixelOverride) {
    s.reg(0, 0x1000);
    s.tile4(kObj, 0, 1);
    s.tile4(kObj, 1, 1);
    s.obj(0, 0, uint16_t(230 | 0x4000), 0);  // 16x16 at x 230
    // The answer is a repeat distance in pixels: the object at 230 appears again 240 columns to
    // either side.
    g_ppu_ext_obj_repeat_hook = +[](uint32_t, uint16_t, uint16_t, uint16_t) { return 240; };
    Wide w = render_wide(s, 0, 720, 240);
    // The native copy starts at wide pixel 240 + 230 = 470, and the others at 230 and 710.
    for (int x : {470, 479, 230, 239, 710, 719}) EXPECT_EQ(w.at(x), expect(kRed)) << x;
    // The object is 16 wide, but each copy stops after ten columns, at the end of its 240-pixel
    // period. The columns at 480 to 485 would belong to native 240 to 245 and stay empty.
    for (int x : {480, 485, 229, 469}) EXPECT_EQ(w.at(x), expect(kGrey)) << x;
    g_ppu_ext_obj_repeat_hook = nullptr;

    // On a margin line objects need the y hook.
    g_ppu_ext_authored = 1;
    // A margin hook must be present for the line to be drawn at all. Its answer 0 adds no
    // background.
    g_ppu_ext_margin_tile_hook = +[](uint32_t, uint32_t, uint32_t, uint16_t*) { return 0; };
    s.obj(0, 0, uint16_t(100 | 0x4000), 0);
    EXPECT_EQ(render_wide(s, -4, 288, 24).at(124), expect(kGrey));
    // Moves the object to lines -8 to 7, which include line -4. The nonzero answer makes the
    // renderer take the new y.
    g_ppu_ext_obj_y_hook = +[](uint32_t, uint16_t, uint16_t, uint16_t, int* y) {
        *y = -8;
        return 1;
    };
    EXPECT_EQ(render_wide(s, -4, 288, 24).at(124), expect(kRed));
    g_ppu_ext_obj_y_hook = nullptr;

    // Span pixels: ignored on native columns of native lines and when marked empty.
    static ExtObjSpanPixel span[4] = {{kGreen, 0, 0, 0, 0}, {kGreen, 4, 0, 0, 0}, {0x8000, 0, 0, 0, 0},
                                      {kBlue, 0, 0, 0, 0}};
    // The four pixels go to native columns -2 to 1, which are wide pixels 22 to 25. The array is
    // static because the renderer reads it through the returned pointer after the hook has ended,
    // and because a lambda without captures can still name it.
    g_ppu_ext_obj_span_hook = +[](uint32_t, int* start, int* count) -> const ExtObjSpanPixel* {
        *start = -2;
        *count = 4;
        return span;
    };
    w = render_wide(s, 0, 288, 24);
    EXPECT_EQ(w.at(22), expect(kGreen));
    EXPECT_EQ(w.at(23), expect(kGrey));
    EXPECT_EQ(w.at(25), expect(kGrey));  // column 1 is native: ignored
    g_ppu_ext_obj_span_hook = nullptr;

    // The pixel override goes in front of a priority-0 object.
    g_ppu_ext_pixel_override_hook = +[](uint32_t x, uint32_t, uint16_t* c) {
        *c = 0x801F;
        // The column is counted from the native left edge, so 100 is wide pixel 124. The colour is
        // written for every pixel but used only where the answer is nonzero.
        return x == 100 ? 1 : 0;
    };
    w = render_wide(s, 0, 288, 24);
    EXPECT_EQ(w.at(124), expect(kRed));
    EXPECT_EQ(w.at(125), expect(kRed));
    // While the object was red, pixel 124 looked the same with or without the override. With the
    // object green, only the override can make it red.
    s.obj_colour(1, kGreen);
    w = render_wide(s, 0, 288, 24);
    EXPECT_EQ(w.at(124), expect(kRed));
    EXPECT_EQ(w.at(125), expect(kGreen));
}

TEST_F(ExtendedRender, BilinearAffineFilter) {
    // Mode 2, BG2 128x128 wrapping; texel column 0 red, column 1 blue. Reference X = 0.5 texel.
    s.reg(0, 0x0402);
    // The map is at 8 * 0x800, where the loop below writes it. Bit 13 makes the layer wrap.
    s.reg(0x0C, (8 << 8) | 0x2000);
    // Channels of 30 halve to exactly 15, so the blended result needs no rounding.
    s.bg_colour(4, rgb15(30, 0, 0));
    s.bg_colour(5, rgb15(0, 0, 30));
    // An affine background uses 64-byte tiles with one byte per pixel, so tile 1 starts at byte
    // 64. The first pixel of each of its rows is red and the other seven are blue.
    for (int p = 0; p < 64; ++p) s.vram[64 + p] = uint8_t((p & 7) == 0 ? 4 : 5);
    for (int m = 0; m < 256; ++m) s.vram[8 * 0x800 + m] = 1;
    // Reference points have eight fraction bits, so 128 is half a texel: unfiltered sampling picks
    // texel 0, and filtering weighs texels 0 and 1 equally.
    s.reg32(0x28, 128);
    EXPECT_EQ(render_wide(s, 0, 240, 0).at(0), expect(rgb15(30, 0, 0)));  // nearest texel
    g_ppu_ext_affine_filter = 1;
    g_ppu_ext_affine_filter_hook = +[](uint32_t, uint32_t) { return 1; };
    EXPECT_EQ(render_wide(s, 0, 240, 0).at(0), expect(rgb15(15, 0, 15)));
    // A transparent neighbour keeps the nearest colour.
    s.vram[64 + 1] = 0;
    EXPECT_EQ(render_wide(s, 0, 240, 0).at(0), expect(rgb15(30, 0, 0)));
}

// Random registers and memories through every path (wide lines, margin rows, high resolution):
// nothing reads outside the arrays (checked by the sanitizer builds) and every frame completes.
TEST_F(ExtendedRender, RandomScenesThroughEveryPath) {
    std::mt19937 rng(4242);
    for (int scene = 0; scene < 8; ++scene) {
        Scene r;
        randomize(r, rng);
        GbaPpu p;
        p.set_margins(rng() % 200, rng() % 200, rng() % 40, rng() % 40);
        // The three low bits of the scene number switch deferred raster, authored margins and the
        // margin hook, so the eight scenes go through all eight combinations.
        p.hd_deferred_raster = scene & 1;
        ASSERT_TRUE(p.set_internal_resolution(2, +[](uint32_t, uint32_t, const uint8_t*) { return true; }));
        g_ppu_ext_authored = scene & 2 ? 1 : 0;
        // The plus sign turns the lambda into a function pointer. Without it the two branches of
        // the conditional would have no common type, since the other one is nullptr.
        g_ppu_ext_margin_tile_hook =
            scene & 4 ? +[](uint32_t, uint32_t, uint32_t, uint16_t* e) {
                *e = 3;
                return 1;
            }
                      : nullptr;
        for (uint32_t y = 0; y < 160; ++y)
            p.render_line(y, r.dispcnt(), r.io.data(), r.vram.data(), r.oam.data(), r.pal.data());
        p.end_frame();
        EXPECT_TRUE(p.frame_ready);
        if (!(r.dispcnt() & 0x80)) {
            EXPECT_NE(p.hd_frame->rgb_pixels(), nullptr) << "scene " << scene;
        }
        ppu_extended_view_hooks_reset_all();
    }
}

// Hooks answering with extreme positions and records: the pixels they name are fetched safely.
TEST_F(ExtendedRender, HooksWithExtremeAnswersStayInBounds) {
    std::mt19937 rng(99);
    Scene r;
    randomize(r, rng);
    // Clears the mode and forced blank bits and turns on all four backgrounds and the objects. The
    // random window bits are kept.
    r.reg(0, uint16_t((r.dispcnt() & ~0x87) | 0x1F00));  // mode 0, all layers
    static ExtObjSpanPixel span[1280];
    // The second field runs from 0 to 4, and 4 marks an empty pixel, so the span has holes in it.
    for (auto& p : span) p = {uint16_t(rng()), uint8_t(rng() % 5), uint8_t(rng()), uint8_t(rng() & 1), 0};
    g_ppu_ext_authored = 1;
    g_ppu_ext_margin_tile_hook = +[](uint32_t, uint32_t c, uint32_t, uint16_t* e) {
        *e = uint16_t(c * 7919u);
        return int(c % 3);
    };
    // The product wraps around 32 bits, so the positions are spread over the whole int range. The
    // answers cycle through -1, 0 and 1.
    g_ppu_ext_bg_clamp_hook = +[](uint32_t, uint32_t x, uint32_t, int* nx) {
        *nx = int(x * 2654435761u);
        return int(x % 3) - 1;
    };
    g_ppu_ext_bg_remap_mask = 0x5;
    g_ppu_ext_bg_remap_hook = +[](uint32_t, uint32_t c, uint32_t l, int* x, int* y) {
        *x = int(c * 40503u);
        *y = int(l * 2246822519u);
        return int(c % 3) - 1;
    };
    // Flipping the top bit turns native column 0 into the lowest int and column -1 into the
    // highest.
    g_ppu_ext_window_remap_hook = +[](uint32_t nx, uint32_t, int* x) {
        *x = int(nx ^ 0x80000000u);
        return 1;
    };
    g_ppu_ext_objwin_remap_hook = g_ppu_ext_window_remap_hook;
    // Across 128 objects y runs from -6000 to 6319, and only odd objects use it. The x hook below
    // reaches from -40000 to 37851 and applies where bit 1 of the index is set, so some objects
    // take both, some one and some neither.
    g_ppu_ext_obj_y_hook = +[](uint32_t i, uint16_t, uint16_t, uint16_t, int* y) {
        *y = int(i * 97) - 6000;
        return int(i & 1);
    };
    g_ppu_ext_obj_x_hook = +[](uint32_t i, uint16_t, uint16_t, uint16_t, int* x) {
        *x = int(i * 613) - 40000;
        return int(i & 2);
    };
    g_ppu_ext_obj_repeat_hook = +[](uint32_t i, uint16_t, uint16_t, uint16_t) { return i % 4 ? 240 : 0; };
    // The start ranges from -1280 to 1280, so a span may lie partly or wholly outside the view,
    // whose native columns run from -520 to 759.
    g_ppu_ext_obj_span_hook = +[](uint32_t l, int* start, int* count) -> const ExtObjSpanPixel* {
        *start = int(l % 2561) - 1280;
        *count = 1280;
        return span;
    };
    g_ppu_ext_pixel_override_hook = +[](uint32_t x, uint32_t, uint16_t* c) {
        *c = 0xFFFF;
        return int(x % 97 == 0);
    };
    // The frame with guard bytes on both sides: nothing may be written outside it.
    constexpr size_t kGuard = 4096, kRow = size_t(1280) * 3, kRows = 864;
    std::vector<uint8_t> buffer(kGuard + kRow * kRows + kGuard, 0xA5);
    uint8_t* frame = buffer.data() + kGuard;
    std::memset(frame, 0, kRow * kRows);
    std::vector<bool> drawn(kRows, false);
    // Steps of 7 draw 124 of the 864 rows and leave untouched rows between them, which show a
    // write to the wrong row.
    for (int line = -352; line < 160 + 352; line += 7) {
        GbaPpu::render_line_extended(frame, line, r.dispcnt(), r.io.data(), r.vram.data(), r.oam.data(), r.pal.data(),
                                     1280, 520, 352, nullptr, nullptr);
        drawn[size_t(line + 352)] = true;
    }
    for (size_t i = 0; i < kGuard; ++i) {
        ASSERT_EQ(buffer[i], 0xA5) << "written " << (kGuard - i) << " bytes before the frame";
        ASSERT_EQ(buffer[kGuard + kRow * kRows + i], 0xA5) << "written " << i << " bytes after the frame";
    }
    int override_pixels = 0, coloured_rows = 0;
    for (size_t row = 0; row < kRows; ++row) {
        const uint8_t* p = frame + row * kRow;
        if (!drawn[row]) {
            // Only the rows asked for are written.
            ASSERT_EQ(std::count(p, p + kRow, uint8_t(0)), std::ptrdiff_t(kRow)) << "row " << row << " not drawn";
            continue;
        }
        coloured_rows += std::count(p, p + kRow, uint8_t(0)) != std::ptrdiff_t(kRow);
        // The pixel override answers white at every 97th column counted from the native left
        // edge: those pixels are white whatever the other hooks answered.
        for (int x = 0; x < 1280; ++x) {
            // Must use the same unsigned arithmetic as the hook. Left of the native edge the
            // column wraps, and 2^32 leaves 35 when divided by 97, so the hits there are -35, -132
            // and so on down to -520, not multiples of 97.
            if (uint32_t(x - 520) % 97 != 0) continue;
            ++override_pixels;
            // The three bytes combine to 0xFF only if each of them is 0xFF.
            EXPECT_EQ(p[3 * x] & p[3 * x + 1] & p[3 * x + 2], 0xFF) << "override pixel " << x << " of row " << row;
        }
    }
    // Each drawn row has 14 such columns, 6 left of the native edge and 8 from it onwards, which
    // makes 14 * 124 = 1736 checks.
    EXPECT_GT(override_pixels, 1000);
    EXPECT_EQ(coloured_rows, int(std::count(drawn.begin(), drawn.end(), true)));
}
