/*
 * Checks the arithmetic that places a picture in a window: the target rectangle, the scanline rows
 * laid over it, the halving of uploads that exceed a size limit, and nearest reduction. The
 * functions work on plain numbers and buffers, so the tests need no window or renderer.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/view_layout.h"

namespace vantor {
namespace {

// The wanted layout is x, y, width and height, then the whole-number scale, or 0 where none is
// reported.
struct LayoutCase {
    const char* name;
    PresentLayoutInput in;
    PresentLayout want;
};

PresentLayoutInput make(int dw, int dh, int lw, int lh, bool custom, bool resize, bool integer, bool anchor = false,
                     int safe_top = 0) {
    PresentLayoutInput in;
    in.drawable_width = dw;
    in.drawable_height = dh;
    in.logical_width = lw;
    in.logical_height = lh;
    in.custom_view = custom;
    in.resize_driven = resize;
    in.integer_scale = integer;
    in.portrait_top_anchor = anchor;
    in.safe_top = safe_top;
    return in;
}

TEST(PresentLayout, FitRulesTable) {
    // For 240x160 in 1920x1080 the height limits the scale to 1080 / 160 = 6.75, giving 1620x1080
    // at x = 150; the integer rule rounds down to 6. At 720x480 the scale is exactly 3, yet the
    // plain rule reports 0 and the resize rule 3. An integer request in 200x100 falls back to
    // 0.625 with factor 0. The anchor puts y at safe_top, limited so that the picture still ends
    // inside: 400 - 160 = 240.
    const LayoutCase cases[] = {
        {"plain 1080p", make(1920, 1080, 240, 160, false, false, false), {{150, 0, 1620, 1080}, 0}},
        {"plain integer", make(1920, 1080, 240, 160, false, false, true), {{240, 60, 1440, 960}, 6}},
        {"plain exact ratio", make(720, 480, 240, 160, false, false, false), {{0, 0, 720, 480}, 0}},
        {"plain wider picture", make(480, 480, 240, 160, false, false, false), {{0, 80, 480, 320}, 0}},
        {"resize square", make(1000, 1000, 240, 160, false, true, false), {{0, 166, 1000, 667}, 0}},
        {"resize 1080p", make(1920, 1080, 240, 160, false, true, false), {{150, 0, 1620, 1080}, 0}},
        {"resize exact x3", make(720, 480, 240, 160, false, true, false), {{0, 0, 720, 480}, 3}},
        {"extended 424x240", make(1920, 1080, 424, 240, true, false, false), {{6, 0, 1908, 1080}, 0}},
        {"extended 288x160 x3", make(864, 480, 288, 160, true, false, false), {{0, 0, 864, 480}, 3}},
        {"extended too small", make(40, 20, 424, 240, true, false, false), {{0, 0, 0, 0}, 0}},
        {"integer smaller than picture", make(200, 100, 240, 160, false, true, true), {{25, 0, 150, 100}, 0}},
        {"integer in resized window", make(1000, 700, 240, 160, false, false, true), {{20, 30, 960, 640}, 4}},
        {"zero drawable", make(0, 600, 240, 160, false, false, false), {{0, 0, 0, 0}, 0}},
        {"portrait anchor", make(1080, 1920, 240, 160, false, true, false, true, 40), {{0, 40, 1080, 720}, 0}},
        {"portrait anchor clamps", make(300, 400, 240, 160, false, false, true, true, 500), {{30, 240, 240, 160}, 1}},
        {"plain ignores anchor", make(1080, 1920, 240, 160, false, false, false, true, 40), {{0, 600, 1080, 720}, 0}},
    };
    for (const LayoutCase& c : cases) {
        const PresentLayout got = compute_present_layout(c.in);
        EXPECT_EQ(got.rect, c.want.rect) << c.name << ": " << got.rect.x << "," << got.rect.y << " " << got.rect.width
                                         << "x" << got.rect.height;
        EXPECT_EQ(got.integer_factor, c.want.integer_factor) << c.name;
    }
}

TEST(PresentLayout, ScanlinesDarkenTheLowerHalfOfEveryLine) {
    const std::vector<PresentRect> rows = scanline_rows({240, 60, 1440, 960}, 160);
    ASSERT_EQ(rows.size(), 160u);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].y, int32_t(60 + 6 * i + 3));
        EXPECT_EQ(rows[i].height, 3);
        EXPECT_EQ(rows[i].x, 240);
        EXPECT_EQ(rows[i].width, 1440);
    }
    // 35 percent of 255 is 89.25, cut to 89.
    EXPECT_EQ(scanline_alpha(35), 89);
    EXPECT_TRUE(scanline_rows({0, 0, 240, 160}, 160).empty());  // a 1x picture has no room for them
    // 319 rows are one short of the two per line needed for a bright and a dark row.
    EXPECT_TRUE(scanline_rows({0, 0, 480, 319}, 160).empty());
    EXPECT_EQ(scanline_rows({0, 0, 720, 480}, 160)[0].height, 2);  // 3 rows per line: rows 1..2 darkened
}

TEST(PresentLayout, UploadHalvesUnderTheRendererLimit) {
    // Both sides are halved together until the limits are met, and a limit of 0 means none: 163840
    // takes four halvings to 10240, which brings 160 down to 10. With limits of 1 the sizes stop
    // at 1 and do not reach 0.
    struct C {
        int max_w, max_h, w, h, want_w, want_h;
    } cases[] = {{256, 256, 480, 320, 240, 160}, {0, 0, 480, 320, 480, 320}, {16384, 16384, 163840, 160, 10240, 10},
                 {1, 1, 480, 320, 1, 1},       {4096, 0, 4096, 9000, 4096, 9000}};
    for (const C& c : cases) {
        int w = c.w, h = c.h;
        fit_upload_size(c.max_w, c.max_h, &w, &h);
        EXPECT_EQ(w, c.want_w);
        EXPECT_EQ(h, c.want_h);
    }
}

TEST(PresentLayout, NearestReductionTakesEverySecondPixel) {
    std::vector<uint8_t> src(480 * 320 * 3), dst(240 * 160 * 3);
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 480; ++x) {
            uint8_t* p = &src[(size_t(y) * 480 + x) * 3];
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            // Coordinates go past 255, so this byte keeps their upper bits: x = 300 is stored as
            // 44 with a 1 here, which tells it apart from x = 44.
            p[2] = uint8_t(x >> 8 | (y >> 8) << 4);
        }
    downsample_nearest(src.data(), 480, 320, dst.data(), 240, 160);
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 240; ++x) {
            const uint8_t* p = &dst[(size_t(y) * 240 + x) * 3];
            // Target (x, y) must hold source pixel (2x, 2y), the upper left of its 2x2 block,
            // without averaging.
            ASSERT_EQ(p[0], uint8_t(2 * x));
            ASSERT_EQ(p[1], uint8_t(2 * y));
            ASSERT_EQ(p[2], uint8_t((2 * x) >> 8 | ((2 * y) >> 8) << 4));
        }
}

}  // namespace
}  // namespace vantor
