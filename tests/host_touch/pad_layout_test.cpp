// The on-screen pad's geometry and hit test, with values worked out from the millimetre sizes.
#include <gtest/gtest.h>

#include "host/touch/pad_layout.h"

namespace vantor {
namespace {

// Computes pad layouts for a few screen shapes and compares them with positions worked out by
// hand, then probes one layout with points on and just past the edges of its controls. Most tests
// start from this 1920 x 1080 screen at 4 px per mm, where `vx` and `vw` place the picture and so
// fix the width of the strips beside it. Sizes are given in millimetres and scaled to pixels, so a
// D-pad radius of 11.5 mm is 46 px here. The portrait test fills in its own inputs, because there
// the free height under the picture matters.
TouchPadInputs landscape(int vx, int vw) {
    TouchPadInputs in;
    in.drawable_w = 1920;
    in.drawable_h = 1080;
    in.view_x = vx;
    in.view_w = vw;
    in.view_h = 1080;
    in.px_per_mm = 4.0f;
    return in;
}

TEST(PadLayout, LandscapeStripsBesideThePicture) {
    TouchPadLayout p = touch_pad_layout(landscape(240, 1440));
    // The picture covers x from 240 to 1680, which leaves 240 px on each side. The D-pad is
    // centred in the left strip at 120 and the A/B pair in the right one around 1800.
    EXPECT_FLOAT_EQ(p.dpad_x, 120);
    EXPECT_FLOAT_EQ(p.dpad_y, 1080 - 16 - 46 - 24);
    EXPECT_FLOAT_EQ(p.dpad_radius, 46);
    EXPECT_FLOAT_EQ(p.dpad_arm_width, 36);
    EXPECT_FLOAT_EQ(p.a_x, 1800 + 1.15f * 26);
    EXPECT_FLOAT_EQ(p.a_y, 994 - 0.9f * 26);
    EXPECT_FLOAT_EQ(p.b_x, 1800 - 1.15f * 26);
    EXPECT_FLOAT_EQ(p.l_rect.x, 16);
    EXPECT_FLOAT_EQ(p.l_rect.y, 16);
    EXPECT_FLOAT_EQ(p.l_rect.w, 72);
    EXPECT_FLOAT_EQ(p.r_rect.x, 1920 - 16 - 72);
    EXPECT_FLOAT_EQ(p.select_rect.x, 960 - 44 - 12);
    EXPECT_FLOAT_EQ(p.start_rect.x, 960 + 12);
    EXPECT_FLOAT_EQ(p.start_rect.y, 1080 - 16 - 18);
    // The toggle in the lower right corner: 32 x 23.04, 12 px from the edges.
    EXPECT_FLOAT_EQ(p.toggle_rect.x, 1920 - 12 - 32);
    EXPECT_FLOAT_EQ(p.toggle_rect.y, 1080 - 12 - 23.04f);
    p = touch_pad_layout(landscape(72, 1776));  // strips too narrow
    // Each strip is now 72 px wide, less than the 92 px across the D-pad, so it keeps the 16 px
    // margin from the screen edge and overlaps the picture instead of being centred.
    EXPECT_FLOAT_EQ(p.dpad_x, 16 + 46);
    EXPECT_FLOAT_EQ(p.a_x, 1920 - 16 - 55.9f + 1.15f * 26);
}

// The same `in` is changed step by step, so the 600 px width set for the second case also holds
// for the third. At 150 mm its width factor would be about 2.35, but the size never grows past 1,
// as the last check shows.
TEST(PadLayout, PortraitSizeFactor) {
    TouchPadInputs in;
    in.drawable_w = 200;  // 50 mm wide at 4 px/mm: width factor 50 / 63.95
    in.drawable_h = 1000;
    in.view_w = 200;
    in.px_per_mm = 4.0f;
    const float s_w = 200.0f / 4.0f / 63.95f;
    in.view_h = 1000 - 120;  // 30 mm under the picture: width factor only
    EXPECT_FLOAT_EQ(touch_pad_layout(in).dpad_radius, 11.5f * s_w * 4);
    in.view_h = 1000 - 160;  // 40 mm: min(0.8, width factor)
    in.drawable_w = 600;
    in.view_w = 600;
    TouchPadLayout p = touch_pad_layout(in);
    EXPECT_FLOAT_EQ(p.dpad_radius, 11.5f * 0.8f * 4);
    // 40 mm free is 50 * 0.8 mm: the pad sits right under the picture.
    EXPECT_FLOAT_EQ(p.l_rect.y, 840);
    EXPECT_FLOAT_EQ(p.a_x, 600 - 4 * 0.8f * 4 - 6.5f * 0.8f * 4);
    in.view_h = 1000 - 60;  // 15 mm: overlaps the picture, 50 s mm from the bottom
    p = touch_pad_layout(in);
    // A full-size pad takes 200 px and so starts at 800, while the picture ends at 940: they
    // overlap by 140 px.
    EXPECT_FLOAT_EQ(p.l_rect.y, 1000 - 50 * 1.0f * 4);
}

TEST(PadLayout, BelowOnePixelPerMillimetreCountsAsOne) {
    TouchPadInputs in = landscape(240, 1440);
    in.px_per_mm = 0.5f;
    // With 0.5 taken as it is, the radius would be 5.75 px.
    EXPECT_FLOAT_EQ(touch_pad_layout(in).dpad_radius, 11.5f);
    EXPECT_FLOAT_EQ(touch_pad_layout(in).toggle_rect.w, 8.0f);
}

// The right inset of 30 and the bottom inset of 10 leave a safe area ending at 1890 and 1070.
// Saved fractions of 1 put the toggle flush with those edges, without the 12 px gap of the default
// place, and 0.5 puts its centre in the middle of that area.
TEST(PadLayout, SavedTogglePositionStaysInsideTheSafeArea) {
    TouchPadInputs in = landscape(240, 1440);
    in.insets[2] = 30;
    in.insets[3] = 10;
    in.toggle_saved = true;
    in.toggle_x = 1.0f;
    in.toggle_y = 1.0f;
    TouchPadLayout p = touch_pad_layout(in);
    EXPECT_FLOAT_EQ(p.toggle_rect.x + p.toggle_rect.w, 1920 - 30);
    EXPECT_FLOAT_EQ(p.toggle_rect.y + p.toggle_rect.h, 1080 - 10);
    in.toggle_x = 0.5f;
    in.toggle_y = 0.5f;
    p = touch_pad_layout(in);
    EXPECT_FLOAT_EQ(p.toggle_rect.x + 16, 1890.0f / 2);
    EXPECT_FLOAT_EQ(p.toggle_rect.y + 11.52f, 1070.0f / 2);
}

TEST(PadLayout, HitTest) {
    const TouchPadLayout p = touch_pad_layout(landscape(240, 1440));
    // `z` is the dead zone's half width, 8.28 px here. It is tested per axis: the dead zone case
    // lies 0.9 z off on both, about 10.5 px from the centre, and still gives no key.
    const float cx = p.dpad_x, cy = p.dpad_y, R = p.dpad_radius, z = 0.18f * R;
    const PadRect& sel = p.select_rect;
    const struct {
        const char* what;
        float x, y;
        // The exact mask expected. An even diagonal gives the vertical direction alone, not two
        // keys.
        uint16_t keys;
    } cases[] = {
        {"up arm", cx, cy - 30, pad_up},
        {"down arm", cx + 5, cy + 30, pad_down},
        {"left arm", cx - 30, cy + 5, pad_left},
        {"right arm", cx + 30, cy, pad_right},
        {"diagonal beyond the dead zone: up or down", cx + 20, cy - 20, pad_up},
        {"lower diagonal", cx - 20, cy + 20, pad_down},
        {"dead zone", cx + 0.9f * z, cy - 0.9f * z, 0},
        {"edge of the 1.35 square", cx + 1.34f * R, cy, pad_right},
        {"beyond the square", cx + 1.36f * R, cy, 0},
        {"A centre", p.a_x, p.a_y, pad_a},
        {"30 % beyond A's radius", p.a_x + 1.29f * p.a_radius, p.a_y, pad_a},
        {"B centre", p.b_x, p.b_y, pad_b},
        {"1.9 mm left of SELECT", sel.x - 7.6f, sel.y + 1, pad_select},
        {"2.1 mm left of SELECT", sel.x - 8.4f, sel.y + 1, 0},
        {"START", p.start_rect.x + 2, p.start_rect.y + 2, pad_start},
        {"L", p.l_rect.x + 1, p.l_rect.y + 1, pad_l},
        {"R", p.r_rect.x + 1, p.r_rect.y + 1, pad_r},
        {"nothing in the middle", 960, 400, 0},
    };
    // The scale must match the one the layout was built with, since SELECT's 2 mm border is turned
    // into pixels with it: 7.6 px outside still hits, 8.4 px misses.
    for (const auto& c : cases) EXPECT_EQ(touch_pad_hit_test(p, c.x, c.y, 4.0f), c.keys) << c.what;
}

}  // namespace
}  // namespace vantor
