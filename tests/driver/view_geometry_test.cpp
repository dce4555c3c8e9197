/*
 * Checks how a requested or measured size becomes a picture geometry, and how that geometry
 * reaches the window, the margins and the frame buffer. The picture is the native 240x160 plus
 * margins on its sides, so width and margins must agree in each expected value. The first tests
 * call the calculations directly; the later ones drive update_resize_driven_view through a fake
 * window and a context of callbacks that keep their state in a fixture. The published view values
 * and the hook counters are globals that outlive a single test.
 */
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
    // A geometry lists width, left, right, height, top and bottom. The columns beyond 240 are
    // split in two and an odd one goes right: 241 gives 0 and 1, 288 gives 24 and 24. A limit of
    // 240 means that the game has not opted in, which changes the message. With the unlimited flag
    // the cap is 1280 instead of 288, so each side gets (1280 - 240) / 2 = 520.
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
    // The refused 200 falls back to the base width, and the extra columns still count: 240 + 10 =
    // 250 on each such call would need a zero base change, so the expected 260 shows the ten added
    // to both sides.
    EXPECT_EQ(vantor::requested_view_width(240, "200", "10", &warning), 260);
    EXPECT_EQ(warning, "[vantor:runtime] ignoring invalid VANTOR_VIEW_WIDTH='200' (expected >= 240)\n");
    // A negative extra is ignored, the same as none at all, and the warning pointer may be null.
    EXPECT_EQ(vantor::requested_view_width(250, nullptr, "-1", nullptr), 250);
    EXPECT_EQ(vantor::requested_view_width(250, nullptr, nullptr, nullptr), 250);
}

TEST(ViewGeometry, Fits) {
    // Height stays at 160 and the width follows the screen shape: 160 * 1920 / 1080 = 284.4,
    // rounded to 284, which leaves 22 columns on each side.
    EXPECT_EQ(vantor::aspect_fit(1920, 1080, 288, 160), (G{284, 22, 22, 160, 0, 0}));
    EXPECT_EQ(vantor::aspect_fit(1080, 1920, 288, 160), (G{240, 0, 0, 160, 0, 0}));
    // With up to 864 lines allowed, a tall screen keeps 240 columns and grows in height: 240 *
    // 1920 / 1080 = 426.7, rounded to 427. The 267 extra lines split into 133 above and 134 below.
    // With a limit of 160 lines, the same screen gets the native view.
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
    // The larger of the two side margins is published, and the width is 240 + 22 + 23 = 285.
    EXPECT_EQ(vantor::g_view_margin_max, 23u);
    EXPECT_EQ(vantor::g_view_width, 285);
    EXPECT_EQ(vantor::g_view_extended, 1);
    vantor::publish_view_geometry(0, 0, 0, 0);
    EXPECT_EQ(vantor::g_view_extended, 0);
}

}  // namespace

namespace {

// A window whose size and resize result the test sets by hand. The default 1920x1080 drawable is
// what leads to the 284-column view in the tests below, and resizes counts attempts, failed ones
// included.
struct FakeWindow : vantor::ViewWindow {
    bool open = true;
    int32_t dw = 1920, dh = 1080;
    bool resize_ok = true;
    int resizes = 0;
    bool resize_driven = false;
    bool is_open() const override { return open; }
    bool drawable_size(int32_t& w, int32_t& h) const override {
        w = dw;
        h = dh;
        return true;
    }
    double pixels_per_mm() const override { return 4.0; }
    bool resize_logical(uint32_t, uint32_t) override {
        ++resizes;
        return resize_ok;
    }
    void set_view_margins(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void set_resize_driven_view(bool on) override { resize_driven = on; }
    void set_portrait_top_anchor(bool) override {}
};

int g_installs = 0;
int g_view_hook_calls = 0;

// The context points at members of this object and its callbacks capture this, so a fixture must
// stay where it was built and not be copied or moved.
struct ViewFixture {
    vantor::RunOptions profile;
    FakeWindow window;
    G margins{};  // as the picture unit holds them
    int32_t view_width = 240;
    std::vector<uint8_t> frame;
    vantor::ViewContext ctx;
    ViewFixture() {
        profile.fixed_view_width = 288;
        profile.max_view_width = 288;
        profile.max_view_height = 160;
        // The two hooks capture nothing, so they count in globals; a test that checks the counts
        // has to reset them first.
        profile.install_view_hooks = [](uint32_t, uint32_t, bool*) { ++g_installs; };
        profile.frame_view_hook = [](const vantor::FrameViewContext*) { ++g_view_hook_calls; };
        ctx.profile = &profile;
        ctx.window = &window;
        // Width and height are worked out from the margins on each call, so the zeros that
        // set_margins stores in those two fields do not matter. Margins of 22 and 22 give a width
        // of 284.
        ctx.margins = [this] {
            G g = margins;
            g.width = 240 + g.left + g.right;
            g.height = 160 + g.top + g.bottom;
            return g;
        };
        ctx.set_margins = [this](uint32_t l, uint32_t r, uint32_t t, uint32_t b) { margins = {0, l, r, 0, t, b}; };
        ctx.frame_context = [] { return vantor::FrameViewContext{}; };
        ctx.config_view_width = &view_width;
        ctx.frame_buffer = &frame;
        ctx.quiet = true;
    }
};

TEST(ViewGeometry, ResizeDrivenAndMenuModes) {
    g_installs = g_view_hook_calls = 0;
    ViewFixture f;
    f.ctx.resize_driven = true;
    EXPECT_TRUE(vantor::update_resize_driven_view(f.ctx));
    EXPECT_EQ(f.view_width, 284);
    // The frame buffer follows the view at three bytes per pixel: 284 * 160 * 3 = 136320 bytes.
    EXPECT_EQ(f.frame.size(), 284u * 160 * 3);
    EXPECT_EQ(g_installs, 1);
    EXPECT_EQ(g_view_hook_calls, 1);
    EXPECT_FALSE(vantor::update_resize_driven_view(f.ctx));  // same geometry: nothing applied
    EXPECT_EQ(f.window.resizes, 1);

    // The menu switches to native with the window closed: the change waits for the window.
    f.ctx.view_mode = 0;
    f.ctx.view_mode_changed = true;
    f.window.open = false;
    EXPECT_FALSE(vantor::update_resize_driven_view(f.ctx));
    // The flag has to survive the refused call, because it is what makes the next call, with the
    // window open, apply the switch.
    EXPECT_TRUE(f.ctx.view_mode_changed);
    f.window.open = true;
    EXPECT_TRUE(vantor::update_resize_driven_view(f.ctx));
    EXPECT_EQ(f.view_width, 240);
    EXPECT_FALSE(f.window.resize_driven);
    EXPECT_EQ(vantor::g_view_extended, 0);

    // Fixed widescreen from the menu; hooks stay installed once.
    f.ctx.view_mode = 1;
    f.ctx.view_mode_changed = true;
    EXPECT_TRUE(vantor::update_resize_driven_view(f.ctx));
    // The menu's widescreen is the 16:9 width, 160 * 16 / 9 = 284, and not the 288 that the
    // profile names as its fixed width and maximum.
    EXPECT_EQ(f.view_width, 284);
    EXPECT_EQ(g_installs, 1);

    // A failed logical resize leaves everything as it was.
    f.window.resize_ok = false;
    f.ctx.view_mode = 0;
    f.ctx.view_mode_changed = true;
    // The view width must still match the picture the window shows, so a refused resize may not
    // leave the new width behind.
    EXPECT_FALSE(vantor::update_resize_driven_view(f.ctx));
    EXPECT_EQ(f.view_width, 284);
}

TEST(ViewGeometry, GateKeepsNativeView) {
    ViewFixture f;
    // Setting gate[0] holds the view at 240 although the 1920x1080 window would give 284. The
    // margins of 22 set below describe a wider picture, so going back to native is a change and
    // the call returns true.
    f.profile.resize_view_gate = [](uint8_t gate[2]) { gate[0] = 1; };
    f.ctx.resize_driven = true;
    f.margins = {0, 22, 22, 0, 0, 0};
    EXPECT_TRUE(vantor::update_resize_driven_view(f.ctx));
    EXPECT_EQ(f.view_width, 240);
}

}  // namespace
