// The window's sizing rules without a display: the first fit against a usable area, the scale
// table, the placement of the second fit and the two environment overrides.
#include <gtest/gtest.h>

#include "platform/platform_window.h"

namespace vantor::launcher {
namespace {

// Feeds plain numbers and strings to the sizing functions and compares the results, so no window
// is opened. Two tables cover the first fit and the scale computation, and each row carries a name
// that is printed when it fails. The other tests parse the override strings and place a window
// inside a usable area, with expected positions worked out from the borders and the margin.
TEST(WindowRules, FirstFitTable) {
    struct Case {
        const char* name;
        int w, h, area_w, area_h;
        bool fitted;
        int out_w, out_h;
    } cases[] = {
        {"1366x768 shrinks by 0.8", 1100, 880, 1366, 768, true, 880, 704},
        {"1024x700 keeps the 820 floor", 1100, 880, 1024, 700, true, 820, 636},
        {"forced 800x600 bounds", 1100, 880, 800, 600, true, 670, 536},
        {"fits already", 1100, 880, 1920, 1080, false, 1100, 880},
        {"area smaller than the margin", 1100, 880, 60, 600, false, 1100, 880},
    };
    for (const Case& c : cases) {
        int w = c.w, h = c.h;
        // The expected sizes follow from 64 units kept free: 768 - 64 = 704, and 704 / 880 = 0.8
        // turns 1100 into 880. At 1024x700 the ratio 636 / 880 would give a width of 795, so the
        // floor of 820 applies.
        EXPECT_EQ(launcher_first_fit(c.w, c.h, c.area_w, c.area_h, &w, &h), c.fitted) << c.name;
        EXPECT_EQ(w, c.out_w) << c.name;
        EXPECT_EQ(h, c.out_h) << c.name;
    }
}

TEST(WindowRules, ScaleTable) {
    struct Case {
        const char* name;
        LauncherScaleInput in;
        float ui, window;
        int lw, lh;
    } cases[] = {
        {"drawable twice the window (r = 2)", {1100, 880, 2200, 1760, 96, nullptr}, 2.0f, 1.0f, 1100, 880},
        {"144 DPI with pixel window units", {1920, 1200, 1920, 1200, 144, nullptr}, 1.5f, 1.5f, 1280, 800},
        {"96 DPI, nothing scales", {1100, 880, 1100, 880, 96, nullptr}, 1.0f, 1.0f, 1100, 880},
        {"no DPI reported", {1100, 880, 1100, 880, 0, nullptr}, 1.0f, 1.0f, 1100, 880},
        {"forced 2 on pixel units", {2200, 1760, 2200, 1760, 96, "2"}, 2.0f, 2.0f, 1100, 880},
        {"forced 5 is ignored", {1100, 880, 1100, 880, 96, "5"}, 1.0f, 1.0f, 1100, 880},
        {"forced 1 is ignored", {1100, 880, 1100, 880, 96, "1"}, 1.0f, 1.0f, 1100, 880},
        {"no window size, DPI only", {0, 0, 0, 0, 192, nullptr}, 2.0f, 1.0f, 0, 0},
    };
    for (const Case& c : cases) {
        // In the 144 DPI row, 144 / 96 = 1.5 and the logical size is 1920 / 1.5 = 1280 by 1200 /
        // 1.5 = 800. When the drawable is twice the window, the units are already logical, so only
        // the interface scales.
        const LauncherScale s = launcher_compute_scale(c.in);
        EXPECT_FLOAT_EQ(s.ui_scale, c.ui) << c.name;
        EXPECT_FLOAT_EQ(s.window_scale, c.window) << c.name;
        EXPECT_EQ(s.logical_width, c.lw) << c.name;
        EXPECT_EQ(s.logical_height, c.lh) << c.name;
    }
}

TEST(WindowRules, OverridesParse) {
    EXPECT_FLOAT_EQ(launcher_forced_scale("2"), 2.0f);
    EXPECT_FLOAT_EQ(launcher_forced_scale("1.5"), 1.5f);
    EXPECT_FLOAT_EQ(launcher_forced_scale("4"), 4.0f);
    // Zero means no override. The value 1 is refused while 4 is accepted.
    for (const char* bad : {"", "1", "4.01", "5", "abc", "-2"}) EXPECT_EQ(launcher_forced_scale(bad), 0.0f) << bad;
    EXPECT_EQ(launcher_forced_scale(nullptr), 0.0f);
    int w = 0, h = 0;
    EXPECT_TRUE(launcher_forced_usable_bounds("800x600", &w, &h));
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    for (const char* bad : {"", "800", "0x600", "800x-1", "x"}) EXPECT_FALSE(launcher_forced_usable_bounds(bad, &w, &h)) << bad;
}

TEST(WindowRules, PlacementCentresOrMaximises) {
    // Fits: centred inside the borders.
    LauncherPlacement p = launcher_place_window(1100, 880, 0, 0, 1920, 1080, 30, 2, 2, 2, 1.0f);
    EXPECT_FALSE(p.maximise);
    EXPECT_EQ(p.width, 1100);
    // Works out to 2 + 816 / 2 = 410, and y below to 30 + 168 / 2 = 114.
    EXPECT_EQ(p.x, 2 + (1920 - 2 - 1100 - 2) / 2);
    EXPECT_EQ(p.y, 30 + (1080 - 30 - 880 - 2) / 2);
    // 800x600 minus borders and a 32-pixel margin: does not fit, so it is cut and maximised.
    p = launcher_place_window(1100, 880, 0, 0, 800, 600, 0, 0, 0, 0, 1.0f);
    EXPECT_TRUE(p.maximise);
    EXPECT_EQ(p.width, 768);
    EXPECT_EQ(p.height, 568);
    EXPECT_EQ(p.x, 16);
    EXPECT_EQ(p.y, 16);
    // A window larger than the area never starts left of or above it.
    p = launcher_place_window(3000, 3000, 10, 20, 100, 100, 0, 0, 0, 0, 1.0f);
    // Centring the uncut 3000 in a width of 100 would put x at 10 - 1450 = -1440.
    EXPECT_GE(p.x, 10);
    EXPECT_GE(p.y, 20);
}

}  // namespace
}  // namespace vantor::launcher
