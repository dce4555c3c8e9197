#include <gtest/gtest.h>

#include "driver/view_geometry.h"

namespace {

using G = vantor::ViewGeometry;

TEST(ViewGeometry, FixedViewDecision) {
    struct Case {
        int32_t requested;
        uint32_t limit;
        bool unlimited;
        G geometry;
        std::string message;
    };
    const Case cases[] = {
        {400, 288, false, {288, 24, 24, 160, 0, 0},
         "[vantor:runtime] requested view 400x160 exceeds this game's validated maximum; clamping to 288x160\n"},
        {241, 288, false, {241, 0, 1, 160, 0, 0}, ""},
        {240, 288, false, {240, 0, 0, 160, 0, 0}, ""},
        {320, 240, false, {240, 0, 0, 160, 0, 0},
         "[vantor:runtime] extended view requested at 320x160, but this game has not opted in; rendering faithful "
         "240x160\n"},
        {5000, 288, true, {1280, 520, 520, 160, 0, 0},
         "[vantor:runtime] requested view 5000x160 exceeds this game's validated maximum; clamping to 1280x160\n"},
    };
    for (const Case& c : cases) {
        auto d = vantor::decide_fixed_view(c.requested, c.limit, c.unlimited);
        EXPECT_EQ(d.geometry, c.geometry) << c.requested;
        EXPECT_EQ(d.message, c.message) << c.requested;
    }
}

TEST(ViewGeometry, RequestedWidthFromEnvironment) {
    std::string warning;
    EXPECT_EQ(vantor::requested_view_width(240, "300", "10", &warning), 300);
    EXPECT_EQ(vantor::requested_view_width(240, "200", "10", &warning), 260);
    EXPECT_EQ(warning, "[vantor:runtime] ignoring invalid VANTOR_VIEW_WIDTH='200' (expected >= 240)\n");
    EXPECT_EQ(vantor::requested_view_width(250, nullptr, "-1", nullptr), 250);
    EXPECT_EQ(vantor::requested_view_width(250, nullptr, nullptr, nullptr), 250);
}

TEST(ViewGeometry, Fits) {
    EXPECT_EQ(vantor::aspect_fit(1920, 1080, 288, 160), (G{284, 22, 22, 160, 0, 0}));
    EXPECT_EQ(vantor::aspect_fit(1080, 1920, 288, 160), (G{240, 0, 0, 160, 0, 0}));
    EXPECT_EQ(vantor::aspect_fit(1080, 1920, 288, 864), (G{240, 0, 0, 427, 133, 134}));
    EXPECT_EQ(vantor::aspect_fit(0, 1080, 288, 160), (G{240, 0, 0, 160, 0, 0}));
    EXPECT_EQ(vantor::menu_fixed_geometry(1, 288), (G{284, 22, 22, 160, 0, 0}));
    EXPECT_EQ(vantor::menu_fixed_geometry(0, 288), (G{240, 0, 0, 160, 0, 0}));
    // Density: a 3000x1000 drawable, C = 0.3 x 4 px/mm = 1.2; S = min(12.5, 6.25, 10.4) = 6.25, so
    // 480 columns are wanted and the maximum width of 288 holds.
    G d = vantor::density_fit(3000, 1000, 288, 160, 0.3, 1.0, 4.0);
    EXPECT_EQ(d.width, 288u);
    EXPECT_EQ(d.height, 160u);
    EXPECT_EQ(d.left + d.right, 48u);
    EXPECT_EQ(vantor::density_fit(-1, 10, 288, 160, 0.3, 1, 4), (G{}));
}

TEST(ViewGeometry, Publish) {
    vantor::publish_view_geometry(22, 23, 0, 0);
    EXPECT_EQ(vantor::g_view_margin_max, 23u);
    EXPECT_EQ(vantor::g_view_width, 285);
    EXPECT_EQ(vantor::g_view_extended, 1);
    vantor::publish_view_geometry(0, 0, 0, 0);
    EXPECT_EQ(vantor::g_view_extended, 0);
}

}  // namespace
