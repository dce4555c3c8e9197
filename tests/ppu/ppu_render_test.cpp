// Native compositor on small hand-built scenes with hand-derived pixels.
#include <gtest/gtest.h>

#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/ppu_overrides.h"
#include "ppu_scene.h"

using namespace ppu_test;

namespace {

const uint16_t kRed = rgb15(31, 0, 0), kGreen = rgb15(0, 31, 0), kBlue = rgb15(0, 0, 31);
const uint16_t kGrey = rgb15(10, 10, 10), kWhite = rgb15(31, 31, 31), kYellow = rgb15(31, 31, 0);
constexpr uint32_t kMap = 0xF800;  // screen block 31
constexpr uint32_t kObj = 0x10000;

// BG0 at priority `prio`, 4bpp, char base 0, map at block 31 filled with `entry`.
void bg0_full(Scene& s, uint16_t entry, uint16_t prio = 0) {
    s.reg(0x08, uint16_t((31 << 8) | prio));
    s.fill_map(kMap, 1024, entry);
}

struct Fixture : testing::Test {
    Scene s;
    void SetUp() override {
        ppu_clear_plugin_overrides();
        s.bg_colour(0, kGrey);
        s.bg_colour(1, kRed);
        s.bg_colour(2, kGreen);
        s.bg_colour(3, kBlue);
        s.tile4(0, 1, 1);
        s.tile4(0, 2, 2);
        s.tile4(0, 3, 3);
    }
    void TearDown() override { ppu_clear_plugin_overrides(); }
    Rgb px(int x, int y) { return render_native(s, y).at(x, y); }
};

using NativeRender = Fixture;

TEST_F(NativeRender, ForcedBlankAndLinesBeyondTheScreen) {
    s.reg(0, 0x0180);
    EXPECT_EQ(px(17, 3), expect(0x7FFF));
    NativeFrame f;
    gba::GbaPpu::render_line_native(f.px.data(), 160, 0, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
    EXPECT_EQ(f.px[0], 0x5A);
}

TEST_F(NativeRender, BackdropAndBrightnessEffects) {
    struct Case {
        uint16_t bldcnt, bldy, colour;
        uint16_t expected;
    } cases[] = {
        {0x0000, 16, kGrey, kGrey},
        {0x00A0, 16, kGrey, kWhite},                        // brighten fully
        {0x00E0, 16, kGrey, 0},                             // darken fully
        {0x00A0, 8, rgb15(10, 10, 10), rgb15(21, 21, 21)},  // 10 + ((21*8+8)>>4); green6 20 + ((43*8+8)>>4) = 42
        {0x00E0, 8, uint16_t(rgb15(0, 1, 0)), 0},           // green 1 without the extra bit darkens to 0
        {0x00E0, 8, uint16_t(rgb15(0, 1, 0) | 0x8000), rgb15(0, 1, 0)},
        {0x0080, 16, kGrey, kGrey},                         // backdrop not a first target
    };
    for (const auto& c : cases) {
        s.bg_colour(0, c.colour);
        s.reg(0x50, c.bldcnt);
        s.reg(0x54, c.bldy);
        EXPECT_EQ(px(0, 0), expect(c.expected)) << std::hex << c.bldcnt << " " << c.colour;
    }
}

TEST_F(NativeRender, TextBackgroundScrollRunsAndFlips) {
    s.reg(0, 0x0100);
    bg0_full(s, 0);
    s.map_entry(kMap, 1, 1);  // map column 1 = tile 1 (red)
    s.reg(0x10, 5);           // HOFS 5: first run is 3 pixels of column 0
    EXPECT_EQ(px(2, 0), expect(kGrey));
    EXPECT_EQ(px(3, 0), expect(kRed));
    EXPECT_EQ(px(10, 0), expect(kRed));
    EXPECT_EQ(px(11, 0), expect(kGrey));

    // One opaque texel at (0, 0) of tile 4, drawn with each flip.
    s.reg(0x10, 0);
    s.tile4_pixel(0, 4, 0, 0, 2);
    struct Case {
        uint16_t flip;
        int x, y;
    } cases[] = {{0, 0, 0}, {0x400, 7, 0}, {0x800, 0, 7}, {0xC00, 7, 7}};
    for (const auto& c : cases) {
        s.map_entry(kMap, 0, uint16_t(4 | c.flip));
        NativeFrame f = render_native(s);
        EXPECT_EQ(f.at(c.x, c.y), expect(kGreen)) << c.flip;
        EXPECT_EQ(f.at(7 - c.x, 7 - c.y), expect(kGrey)) << c.flip;
    }
    // Palette bank in bits 12..15.
    s.bg_colour(16 + 1, kYellow);
    s.map_entry(kMap, 0, uint16_t(0x1000 | 1));
    EXPECT_EQ(px(0, 0), expect(kYellow));
}

TEST_F(NativeRender, TextBackground256ColoursAndOutOfRangeTiles) {
    s.reg(0, 0x0100);
    s.reg(0x08, (31 << 8) | 0x80 | (3 << 2));  // 8bpp, char base 3 (0xC000)
    s.bg_colour(200, kYellow);
    s.tile8(0xC000, 5, 200);
    s.map_entry(kMap, 0, 5);
    s.map_entry(kMap, 1, 1023);  // 0xC000 + 1023 * 64 lies past 0x17FFF: transparent
    s.vram[0x17FFF] = 200;
    NativeFrame f = render_native(s, 0);
    EXPECT_EQ(f.at(0, 0), expect(kYellow));
    EXPECT_EQ(f.at(8, 0), expect(kGrey));
}

TEST_F(NativeRender, LargeMapPicksScreenBlocks) {
    // 512x512 map at screen block 24 scrolled to (300, 300): lower-right block for x < 212.
    s.reg(0, 0x0100);
    s.reg(0x08, (24 << 8) | 0xC000);
    const uint32_t base = 24 * 0x800;
    for (uint32_t i = 0; i < 1024; ++i) {
        s.map_entry(base + 0x1000, i, 2);  // lower-left block: green
        s.map_entry(base + 0x1800, i, 1);  // lower-right block: red
    }
    s.reg(0x10, 300);
    s.reg(0x12, 300);
    for (int y : {0, 100}) {
        NativeFrame f = render_native(s, y);
        EXPECT_EQ(f.at(0, y), expect(kRed));
        EXPECT_EQ(f.at(211, y), expect(kRed));
        EXPECT_EQ(f.at(212, y), expect(kGreen));
    }
}

TEST_F(NativeRender, BackgroundPriorities) {
    s.reg(0, 0x0300);
    s.reg(0x0A, (30 << 8));
    s.fill_map(30 * 0x800, 1024, 2);  // BG1 green
    struct Case {
        uint16_t p0, p1, expected;
    } cases[] = {{0, 0, kRed}, {1, 0, kGreen}, {0, 1, kRed}, {3, 2, kGreen}};
    for (const auto& c : cases) {
        bg0_full(s, 1, c.p0);
        s.reg(0x0A, uint16_t((30 << 8) | c.p1));
        EXPECT_EQ(px(50, 50), expect(c.expected)) << c.p0 << "/" << c.p1;
    }
}

TEST_F(NativeRender, AffineWrapAndNoWrap) {
    // Mode 2, BG2 128x128, char base 0, map at block 8; tile 1 at map (0,0), tile 2 at (15,0).
    s.reg(0, 0x0402);
    const uint32_t map = 8 * 0x800;
    s.tile8(0, 1, 1);
    s.tile8(0, 2, 2);
    s.vram[map + 0] = 1;
    s.vram[map + 15] = 2;
    s.reg32(0x28, 0x0FFFFFFF);  // reference X = -1/256: first pixel at texel -1
    struct Case {
        bool wrap;
        int x;
        uint16_t expected;
    } cases[] = {{false, 0, kGrey}, {false, 1, kRed}, {false, 129, kGrey},
                 {true, 0, kGreen},  {true, 1, kRed},  {true, 129, kRed}};
    for (const auto& c : cases) {
        s.reg(0x0C, uint16_t((8 << 8) | (c.wrap ? 0x2000 : 0)));
        EXPECT_EQ(px(c.x, 0), expect(c.expected)) << c.wrap << " x " << c.x;
    }
    // Identity mapping: line y shows map row y (row 8 holds tile 3 in column 0).
    s.reg32(0x28, 0);
    s.reg(0x0C, 8 << 8);
    s.tile8(0, 3, 3);
    s.vram[map + 16] = 3;
    EXPECT_EQ(px(0, 8), expect(kBlue));
    EXPECT_EQ(px(0, 7), expect(kRed));
}

TEST_F(NativeRender, BitmapModes) {
    // Mode 3: a black pixel is drawn, not transparent.
    s.reg(0, 0x0403);
    Scene::w16(s.vram, (5 * 240 + 5) * 2, kBlue);
    EXPECT_EQ(px(5, 5), expect(kBlue));
    EXPECT_EQ(px(6, 5), expect(0));
    // Mode 4 with the second page: index 3 at 0xA000.
    s.reg(0, 0x0414);
    s.vram[0xA000 + 2 * 240 + 7] = 3;
    s.vram[2 * 240 + 7] = 1;
    EXPECT_EQ(px(7, 2), expect(kBlue));
    EXPECT_EQ(px(8, 2), expect(kGrey));  // index 0 transparent
    s.reg(0, 0x0404);
    EXPECT_EQ(px(7, 2), expect(kRed));
    // Mode 5: 160x128 from the second page, transparent beyond.
    s.reg(0, 0x0415);
    Scene::w16(s.vram, 0xA000 + (3 * 160 + 159) * 2, kGreen);
    Scene::w16(s.vram, 0xA000 + (3 * 160 + 160) * 2, kGreen);
    EXPECT_EQ(px(159, 3), expect(kGreen));
    EXPECT_EQ(px(160, 3), expect(kGrey));
}

TEST_F(NativeRender, RegularObjectsPositionsFlipsAndMapping) {
    s.reg(0, 0x1000);  // objects only, 2D mapping
    s.obj_colour(1, kRed);
    s.obj_colour(2, kGreen);
    s.obj_colour(3, kBlue);
    // 8x8 object at (10, 20) with one texel (1, 0) of tile 0 opaque.
    s.tile4_pixel(kObj, 0, 1, 0, 1);
    struct Case {
        uint16_t flips;
        int x, y;
    } cases[] = {{0, 11, 20}, {0x1000, 16, 20}, {0x2000, 11, 27}, {0x3000, 16, 27}};
    for (const auto& c : cases) {
        s.obj(0, 20, uint16_t(10 | c.flips), 0);
        NativeFrame f = render_native(s);
        EXPECT_EQ(f.at(c.x, c.y), expect(kRed)) << c.flips;
        EXPECT_EQ(f.at(10, 20), expect(kGrey)) << c.flips;
    }
    // y = 200 starts at line -56; x = 0x1F8 shows the right half of a 16-wide object at 0..7.
    s.tile4(kObj, 10, 2);
    s.tile4(kObj, 11, 2);
    s.tile4(kObj, 42, 2);
    s.tile4(kObj, 43, 2);
    s.obj(0, 0x0200, 0, 0);
    s.obj(1, uint16_t(200 | 0x0000), uint16_t(0x4000 | 0x1F8), 10);  // 16x16 square
    NativeFrame f = render_native(s);
    EXPECT_EQ(f.at(0, 0), expect(kGrey));  // row 56 of a 16-high object: nothing
    s.obj(1, uint16_t(250), uint16_t(0x4000 | 0x1F8), 10);  // y = -6: rows 6..15 on lines 0..9
    f = render_native(s);
    EXPECT_EQ(f.at(0, 0), expect(kGreen));
    EXPECT_EQ(f.at(7, 9), expect(kGreen));
    EXPECT_EQ(f.at(8, 0), expect(kGrey));
    EXPECT_EQ(f.at(0, 10), expect(kGrey));

    // Second tile row of a 16x16 object: 2D takes tile + 32, 1D tile + 2.
    s.tile4(kObj, 12, 1);  // 1D second row (10 + 2)
    s.tile4(kObj, 13, 1);
    s.obj(1, 40, uint16_t(0x4000 | 100), 10);
    EXPECT_EQ(render_native(s).at(100, 48), expect(kGreen));
    s.reg(0, 0x1040);
    EXPECT_EQ(render_native(s).at(100, 48), expect(kRed));
}

TEST_F(NativeRender, ObjectShapesAndSizes) {
    s.reg(0, 0x1040);
    s.obj_colour(1, kRed);
    for (int t = 0; t < 64; ++t) s.tile4(kObj, uint32_t(t), 1);
    struct Case {
        uint16_t shape, size;
        int w, h;
    } cases[] = {{0, 0, 8, 8}, {0, 3, 64, 64}, {1, 0, 16, 8}, {1, 3, 64, 32}, {2, 1, 8, 32}, {2, 2, 16, 32}};
    for (const auto& c : cases) {
        s.obj(0, uint16_t((c.shape << 14) | 10), uint16_t((c.size << 14) | 20), 0);
        NativeFrame f = render_native(s);
        EXPECT_EQ(f.at(20 + c.w - 1, 10 + c.h - 1), expect(kRed)) << c.shape << "/" << c.size;
        EXPECT_EQ(f.at(20 + c.w, 10), expect(kGrey)) << c.shape << "/" << c.size;
        EXPECT_EQ(f.at(20, 10 + c.h), expect(kGrey)) << c.shape << "/" << c.size;
    }
}

TEST_F(NativeRender, AffineObjectDoubleSizeAndBitmapTiles) {
    s.reg(0, 0x1040);
    s.obj_colour(1, kRed);
    s.tile4(kObj, 0, 1);
    // Identity parameters, double size: the 8x8 image sits at 4..11 of the 16x16 box.
    s.obj(0, uint16_t(0x0300 | 30), uint16_t(50), 0);
    NativeFrame f = render_native(s);
    EXPECT_EQ(f.at(53, 33), expect(kGrey));
    EXPECT_EQ(f.at(54, 34), expect(kRed));
    EXPECT_EQ(f.at(61, 41), expect(kRed));
    EXPECT_EQ(f.at(62, 42), expect(kGrey));
    // Scaled by 2 (PA = PD = 128) in the double box: the image fills it.
    s.obj_affine(0, 128, 0, 0, 128);
    f = render_native(s);
    EXPECT_EQ(f.at(50, 30), expect(kRed));
    EXPECT_EQ(f.at(65, 45), expect(kRed));
    // Bitmap modes: tiles below 512 are not drawn.
    s.obj_affine(0, 256, 0, 0, 256);
    s.reg(0, 0x1043);
    EXPECT_EQ(render_native(s).at(54, 34), expect(kGrey));
    s.tile4(kObj, 512, 1);
    s.obj(0, uint16_t(0x0300 | 30), uint16_t(50), 512);
    EXPECT_EQ(render_native(s).at(54, 34), expect(kRed));
}

TEST_F(NativeRender, ObjectPriorityTies) {
    s.reg(0, 0x1100);
    bg0_full(s, 1, 1);  // red background at priority 1
    s.obj_colour(2, kGreen);
    s.obj_colour(3, kBlue);
    s.tile4(kObj, 2, 2);
    s.tile4(kObj, 3, 3);
    s.obj(7, 0, 0, uint16_t(2 | (1 << 10)));
    s.obj(3, 0, 4, uint16_t(3 | (1 << 10)));
    NativeFrame f = render_native(s);
    EXPECT_EQ(f.at(5, 0), expect(kBlue));   // index 3 in front of 7
    EXPECT_EQ(f.at(2, 0), expect(kGreen));  // object in front of an equal-priority background
    s.obj(7, 0, 0, uint16_t(2 | (2 << 10)));
    EXPECT_EQ(render_native(s).at(2, 0), expect(kRed));
}

TEST_F(NativeRender, WindowEdges) {
    s.reg(0, 0x2100);
    bg0_full(s, 1);
    s.reg(0x48, 0x0000);  // inside window 0: nothing
    s.reg(0x4A, 0x003F);  // outside: everything
    struct Case {
        uint16_t h, v;
        int x, y;
        bool inside;
    } cases[] = {
        {(200 << 8) | 20, 160, 199, 0, false}, {(200 << 8) | 20, 160, 200, 0, true},
        {(200 << 8) | 20, 160, 239, 0, true},  {(200 << 8) | 20, 160, 19, 0, false},
        {255, 160, 0, 0, true},                 {255, 160, 239, 0, true},
        {240, 0, 5, 0, false},                   // Y1 = Y2 = 0: no line
        {240, (10 << 8) | 5, 5, 9, false},       {240, (10 << 8) | 5, 5, 10, true},
        {240, (10 << 8) | 5, 5, 159, true},      {240, (10 << 8) | 200, 5, 159, true},
        {240, (10 << 8) | 20, 5, 20, false},
    };
    for (const auto& c : cases) {
        s.reg(0x40, c.h);
        s.reg(0x44, c.v);
        EXPECT_EQ(px(c.x, c.y), expect(c.inside ? kGrey : kRed)) << std::hex << c.h << " " << c.v << std::dec
                                                                 << " at " << c.x << "," << c.y;
    }
    // Overlap of windows 0 and 1 takes window 0's bits.
    s.reg(0, 0x6100);
    s.reg(0x40, 100);
    s.reg(0x42, (50 << 8) | 150);
    s.reg(0x44, 160);
    s.reg(0x46, 160);
    s.reg(0x48, 0x0100);  // window 0 hides BG0, window 1 shows it
    EXPECT_EQ(px(60, 0), expect(kGrey));
    EXPECT_EQ(px(120, 0), expect(kRed));
}

TEST_F(NativeRender, ObjectWindowWithObjectsHidden) {
    s.reg(0, 0x8100);  // BG0 + object window, objects not displayed
    bg0_full(s, 1);
    s.tile4(kObj, 0, 1);
    s.obj(0, uint16_t((2 << 10) | 0), 8, 0);  // object-window object at (8, 0)
    s.reg(0x4A, 0x003F);                      // outside all, object window shows nothing
    NativeFrame f = render_native(s, 0);
    EXPECT_EQ(f.at(7, 0), expect(kRed));
    EXPECT_EQ(f.at(8, 0), expect(kGrey));
    EXPECT_EQ(f.at(15, 0), expect(kGrey));
    EXPECT_EQ(f.at(16, 0), expect(kRed));
}

TEST_F(NativeRender, AlphaBlendingRules) {
    s.reg(0, 0x0300);
    bg0_full(s, 1);                       // BG0 red
    s.reg(0x0A, (30 << 8) | 1);
    s.fill_map(30 * 0x800, 1024, 3);      // BG1 blue behind
    s.reg(0x52, 0x0808);
    struct Case {
        uint16_t bldcnt, expected;
    } cases[] = {
        {0x0241, rgb15(16, 0, 16)},  // BG0 over BG1
        {0x2041, kRed},              // second target is the backdrop, but BG1 sits between
        {0x0240, kRed},              // BG0 not a first target
    };
    for (const auto& c : cases) {
        s.reg(0x50, c.bldcnt);
        EXPECT_EQ(px(0, 0), expect(c.expected)) << std::hex << c.bldcnt;
    }
    // White over white with EVA = EVB = 16 saturates.
    s.bg_colour(1, kWhite);
    s.bg_colour(3, kWhite);
    s.reg(0x52, 0x1010);
    s.reg(0x50, 0x0241);
    EXPECT_EQ(px(0, 0), expect(kWhite));
}

TEST_F(NativeRender, SemiTransparentObjects) {
    s.reg(0, 0x1100);
    bg0_full(s, 3);  // blue background
    s.obj_colour(1, kRed);
    s.tile4(kObj, 0, 1);
    s.reg(0x52, 0x0808);
    s.reg(0x50, 0x0100);  // BG0 second target; objects not first targets in BLDCNT
    s.obj(0, uint16_t(1 << 10), 0, 0);
    EXPECT_EQ(px(0, 0), expect(rgb15(16, 0, 16)));
    // Without a second target below, the brightness effect applies.
    s.reg(0x50, 0x0080);
    s.reg(0x54, 16);
    EXPECT_EQ(px(0, 0), expect(kWhite));
    // Two semi-transparent objects: the front one over the other is not blended.
    s.obj_colour(2, kGreen);
    s.tile4(kObj, 1, 2);
    s.obj(1, uint16_t(1 << 10), 0, 1);
    s.reg(0x50, 0x1100);
    EXPECT_EQ(px(0, 0), expect(kRed));
    s.reg(0x50, 0x1180);  // brighten: the front object is brightened
    EXPECT_EQ(px(0, 0), expect(kWhite));
    // A normal object never takes an effect.
    s.obj(0, 0, 0, 0);
    s.reg(0x50, 0x01D0);
    s.reg(0x54, 16);
    EXPECT_EQ(px(0, 0), expect(kRed));
}

TEST_F(NativeRender, ScreenImageOverride) {
    std::vector<uint16_t> image(240 * 160, kYellow);
    s.reg(0, 0x1100);
    bg0_full(s, 1);
    s.obj_colour(1, kBlue);
    s.tile4(kObj, 0, 1);
    s.obj(0, uint16_t(1 << 10), 0, uint16_t(3 << 10));  // semi-transparent, lowest priority
    s.reg(0x52, 0x0808);
    s.reg(0x50, 0x0400);  // the image (as BG2) is a second target
    ppu_set_screen_image_override(image.data());
    NativeFrame f = render_native(s, 0);
    EXPECT_EQ(f.at(20, 0), expect(kYellow));
    EXPECT_EQ(f.at(0, 0), expect(rgb15(16, 15, 16)));  // green on 6 bits: (62 * 8 + 8) >> 4 = 31
}

TEST_F(NativeRender, LayerOverrideBlendsByWeight) {
    s.reg(0, 0x0100);
    bg0_full(s, 3);  // blue
    uint16_t colours[4] = {kRed, kRed, kRed, kRed};
    uint8_t weights[4] = {16, 8, 0, 17};
    gba::LayerOverride o{1, colours, weights, 10, 5, 4, 1, 4, 0, 0};
    ppu_set_layer_override(&o);
    NativeFrame f = render_native(s, 5);
    EXPECT_EQ(f.at(10, 5), expect(kRed));
    EXPECT_EQ(f.at(11, 5), expect(rgb15(16, 0, 16)));
    EXPECT_EQ(f.at(12, 5), expect(kBlue));
    EXPECT_EQ(f.at(13, 5), expect(kBlue));
    EXPECT_EQ(render_native(s, 6).at(10, 6), expect(kBlue));
    o.stride = 3;  // below the width: ignored
    EXPECT_EQ(render_native(s, 5).at(10, 5), expect(kBlue));
}

TEST_F(NativeRender, SpriteProjectionMovesAndHides) {
    s.reg(0, 0x1000);
    s.obj_colour(1, kRed);
    s.tile4(kObj, 0, 1);
    s.obj(0, 70, 100, 0);
    gba::ObjProjection p{};
    p.kind = 9;
    p.source_x = 120;
    p.source_y = 80;
    p.target_x = 60;
    p.target_y = 40;
    p.half_width = 60;
    p.half_height = 40;
    p.flags = gba::ObjProjectionFlag::select_tiles;
    p.tile_first = 0;
    p.tile_count = 1;
    p.scale = 128;
    ppu_set_obj_projection(&p);
    NativeFrame f = render_native(s);
    // (100, 70) moves to (50, 35), drawn 4x4.
    EXPECT_EQ(f.at(50, 35), expect(kRed));
    EXPECT_EQ(f.at(53, 38), expect(kRed));
    EXPECT_EQ(f.at(54, 35), expect(kGrey));
    EXPECT_EQ(f.at(100, 70), expect(kGrey));
    p.tile_first = 5;  // object no longer selected; hide the unselected
    p.flags |= gba::ObjProjectionFlag::hide_unselected;
    f = render_native(s);
    EXPECT_EQ(f.at(100, 70), expect(kGrey));
    EXPECT_EQ(f.at(50, 35), expect(kGrey));
}

}  // namespace
