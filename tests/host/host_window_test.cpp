/*
 * Drives HostWindow through a real SDL window and judges it by three things: the pixels captured
 * after presenting, the state read through its getters and impl(), and the text it logs to stderr.
 * The picture tests open a window, present a generated still and compare the capture with an
 * enlargement worked out on the CPU. Environment variables are set ahead of the call that should
 * read them and unset afterwards, because the tests share one process environment. Stderr capture
 * is wrapped around the calls whose log matters, so it must begin before them and be collected
 * before the text is searched.
 */
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/host_window.h"
#include "host/host_window_impl.h"
#include "host/screen_color.h"
#include "still_picture.h"
#include "window_test_support.h"

namespace vantor {
namespace {

using testing::enlarge;
using testing::mismatches;
using testing::present_and_capture;
using testing::still_picture;

namespace fs = std::filesystem;

// Fills in the create() arguments so that a test names just what it varies. The defaults give a
// 720x480 window, 240x160 times 3, with the nearest scaler and no screen profile named.
bool open_window(HostWindow& w, int scale = 3, int vw = 240, int vh = 160, bool linear = false, bool sharp = false,
                 bool resize_driven = false, bool resizable = false) {
    return w.create(scale, vw, vh, "vantor-test", nullptr, linear, sharp, resize_driven, resizable);
}

// Run both on a fresh handle and after shutdown(), so each value here is also a promise that
// shutdown() puts it back. 96 dots per inch over 25.4 mm gives about 3.78 pixels per millimetre.
void expect_closed_defaults(const HostWindow& w) {
    EXPECT_FALSE(w.is_open());
    EXPECT_EQ(w.window_scale(), 1);
    EXPECT_EQ(w.volume(), 100);
    EXPECT_EQ(w.scanline_strength(), 35);
    EXPECT_EQ(w.display_mode(), 0);
    EXPECT_EQ(w.fast_forward_multiplier(), 4);
    EXPECT_TRUE(w.assist_tools_enabled());
    EXPECT_FALSE(w.linear_filter());
    EXPECT_FALSE(w.integer_scale());
    EXPECT_FALSE(w.scanlines());
    EXPECT_FLOAT_EQ(w.pixels_per_mm(), 96.0f / 25.4f);
}

TEST(HostWindow, ClosedHandleIsInertBeforeCreateAndAfterShutdown) {
    HostWindow w;
    expect_closed_defaults(w);
    // No window or renderer stands behind the handle yet, so these two calls are checked just by
    // getting through them.
    w.present(nullptr, 0, 0);
    w.set_volume(5);
    EXPECT_FALSE(w.resize_logical(300, 160));
    EXPECT_TRUE(host_window_available());
    EXPECT_TRUE(host_display_available());  // the test's own Xvfb
    ASSERT_TRUE(open_window(w));
    EXPECT_EQ(host_window_current(), &w);
    // The volume is held to 0..100: 150 becomes 100 and -4 becomes 0. Ending on 0 matters, because
    // the default of 100 expected after shutdown() then proves a reset and not a leftover.
    w.set_volume(150);
    EXPECT_EQ(w.volume(), 100);
    w.set_volume(-4);
    EXPECT_EQ(w.volume(), 0);
    w.shutdown();
    // The process-wide pointer has to be cleared on shutdown, or callers would go on using a
    // closed window.
    EXPECT_EQ(host_window_current(), nullptr);
    expect_closed_defaults(w);
}

TEST(HostWindow, SecondCreateOpensNothingAndZeroSizesMeanTheNativeView) {
    HostWindow w;
    ::testing::internal::CaptureStderr();
    // Zeros and null are accepted here: scale 0 acts as 1, the view becomes 240x160 and the
    // missing title becomes "vantor", as the checks below show.
    ASSERT_TRUE(w.create(0, 0, 0, nullptr, nullptr, false, false, false, false));
    HostWindowImpl* first = w.impl();
    // A second create() reports success although its size, title and filter differ. The unchanged
    // impl pointer and the 240x160 size show that the first window was kept and the new arguments
    // had no effect.
    EXPECT_TRUE(w.create(4, 300, 200, "other", nullptr, true, false, false, false));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(w.impl(), first);
    int ww = 0, wh = 0;
    SDL_GetWindowSize(first->window, &ww, &wh);
    EXPECT_EQ(ww, 240);
    EXPECT_EQ(wh, 160);
    EXPECT_EQ(first->base_title, "vantor");
    EXPECT_FALSE(first->custom_view);
    // The start-up report, once.
    EXPECT_EQ(err.find("host_window: renderer="), err.rfind("host_window: renderer=")) << err;
    // The second call asked for the linear filter, yet the report still names the nearest scaler.
    EXPECT_NE(err.find(" vsync=no scaler=nearest\n"), std::string::npos) << err;
    // This holds just on a display 0 of 1920x1080, so the tests need a virtual screen of that
    // size.
    EXPECT_NE(err.find("host_window: open display=0 mode=1920x1080@"), std::string::npos) << err;
    EXPECT_NE(err.find("host_window: upload_format=SDL_PIXELFORMAT_"), std::string::npos) << err;
    EXPECT_TRUE(w.resize_logical(240, 160));  // the current size: nothing created
    // Unlike create(), resize_logical() does not read a zero as the native size but refuses it.
    EXPECT_FALSE(w.resize_logical(0, 160));
}

TEST(HostWindow, PresentAtScaleThreeEqualsTheNearestEnlargement) {
    HostWindow w;
    ASSERT_TRUE(open_window(w));
    const auto still = still_picture();
    const auto c = present_and_capture(w, still.data());
    // The sizes are asserted, not merely expected, because the comparison that follows walks a
    // full 720x480 area of the capture.
    ASSERT_EQ(c.width, 720);
    ASSERT_EQ(c.height, 480);
    std::string first;
    // The arguments after the expected picture are its width and height and its position in the
    // capture. The string receives a description of the first difference, which is printed on
    // failure.
    EXPECT_EQ(mismatches(c, enlarge(still, 240, 160, 3), 720, 480, 0, 0, &first), 0u) << first;
    EXPECT_EQ(w.impl()->layout.rect_width, 720);
    // One call of the capture helper on a fresh window leaves three counted frames, so the later
    // count of 3 shows that the null present added none.
    EXPECT_EQ(w.impl()->health.frames, 3u);
    w.present(nullptr, 0, 0);  // no pixels, nothing pending: not even counted
    EXPECT_EQ(w.impl()->health.frames, 3u);
}

TEST(HostWindow, ExtendedViewOf288ColumnsAtScaleThree) {
    HostWindow w;
    // 288 columns differ from the native 240, which is what turns custom_view on. The window
    // becomes 288 x 3 = 864 pixels wide.
    ASSERT_TRUE(open_window(w, 3, 288, 160));
    EXPECT_TRUE(w.impl()->custom_view);
    const auto still = still_picture(288);
    const auto c = present_and_capture(w, still.data());
    ASSERT_EQ(c.width, 864);
    std::string first;
    EXPECT_EQ(mismatches(c, enlarge(still, 288, 160, 3), 864, 480, 0, 0, &first), 0u) << first;
    EXPECT_EQ(w.impl()->layout.integer_factor, 3);
}

TEST(HostWindow, InternalResolutionTwoPresentsTheLargerFrame) {
    HostWindow w;
    ASSERT_TRUE(open_window(w));
    const auto still = still_picture();
    // Each logical pixel becomes a 2x2 block, so the frame is 480x320 and is shown at 1.5 times
    // its size. Output columns 0 to 2 sample source columns 0 or 1, which hold the same colour, so
    // the result must still equal the plain threefold enlargement.
    const auto hd = enlarge(still, 240, 160, 2);
    ::testing::internal::CaptureStderr();
    const auto c = present_and_capture(w, hd.data(), 480, 320);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The logical size stays 240x160 while the upload follows the frame passed to present(); the
    // two must not be mixed up when layout or texture code changes.
    EXPECT_NE(err.find("host_window: render surface logical=240x160 internal=480x320 upload=480x320\n"), std::string::npos)
        << err;
    std::string first;
    EXPECT_EQ(mismatches(c, enlarge(still, 240, 160, 3), 720, 480, 0, 0, &first), 0u) << first;
}

TEST(HostWindow, ClassicScreenProfileFromTheEnvironmentWins) {
    // The variable must be set before create(), which is also given "backlit": the classic colours
    // in the capture show that the environment beats the argument.
    setenv("VANTOR_SCREEN", "classic", 1);
    HostWindow w;
    ASSERT_TRUE(w.create(3, 240, 160, "vantor-test", "backlit", false, false, false, false));
    // Unset before the first present, so the profile has to have been taken during create() and
    // kept.
    unsetenv("VANTOR_SCREEN");
    const auto still = still_picture();
    ScreenColorTable table;
    build_screen_color_table(table, {screen_classic, -1, 0}, packing_none);
    std::vector<uint8_t> corrected(still.size());
    // The expected picture is corrected at 240x160 and enlarged afterwards. With nearest scaling
    // the order makes no difference to the colours, and the table is applied to fewer pixels.
    screen_color_apply_rgb24(&table, still.data(), corrected.data(), 240, 160);
    const auto c = present_and_capture(w, still.data());
    std::string first;
    EXPECT_EQ(mismatches(c, enlarge(corrected, 240, 160, 3), 720, 480, 0, 0, &first), 0u) << first;
    // The comparison above is built from the project's own table and would follow a change in it.
    // These fixed numbers for a white pixel would not.
    EXPECT_EQ(c.r(0, 0), 252);  // classic white
    EXPECT_EQ(c.g(0, 0), 238);
    EXPECT_EQ(c.b(0, 0), 242);
}

TEST(HostWindow, ScanlinesDarkenTheLowerRowsOfEveryLine) {
    HostWindow w;
    ASSERT_TRUE(open_window(w));
    // Strength 35 takes 35 percent off the darkened rows: 255 x 0.65 = 165.75, rounded to 166.
    w.set_scanlines(true, 35);
    const auto still = still_picture();
    const auto c = present_and_capture(w, still.data());
    // Line 0 is white: row 0 stays 255, rows 1 and 2 of its three are darkened to 166.
    for (int x = 0; x < 720; x += 37) {
        // A step of 37 is no multiple of 3, so the samples fall on each of the three output
        // columns of a source pixel in turn: 0, 37 and 74 leave remainders 0, 1 and 2.
        EXPECT_EQ(c.r(x, 0), 255) << x;
        EXPECT_EQ(c.r(x, 1), 166) << x;
        EXPECT_EQ(c.g(x, 2), 166) << x;
        EXPECT_EQ(c.b(x, 2), 166) << x;
    }
    // The white left edge on every line: row 3i kept, 3i+1 and 3i+2 darkened.
    for (int line = 0; line < 160; ++line) {
        EXPECT_EQ(c.r(0, 3 * line), 255) << line;
        EXPECT_EQ(c.r(0, 3 * line + 1), 166) << line;
        EXPECT_EQ(c.r(0, 3 * line + 2), 166) << line;
    }
}

TEST(HostWindow, IntegerScaleInAResizedWindowIsCentredOnTheBackdrop) {
    HostWindow w;
    ASSERT_TRUE(open_window(w, 3, 240, 160, false, false, false, true));
    // Whole multiples only: 1000 / 240 is 4.17 and 700 / 160 is 4.375, so the factor is 4 and the
    // picture 960x640. The rest is split evenly, (1000 - 960) / 2 = 20 at the sides and (700 -
    // 640) / 2 = 30 above and below.
    w.set_integer_scale(true);
    SDL_SetWindowSize(w.impl()->window, 1000, 700);
    SDL_SetWindowPosition(w.impl()->window, 0, 0);
    const auto still = still_picture();
    const auto c = present_and_capture(w, still.data());
    ASSERT_EQ(c.width, 1000);
    ASSERT_EQ(c.height, 700);
    const HostWindowImpl& impl = *w.impl();
    EXPECT_EQ(impl.layout.rect_x, 20);
    EXPECT_EQ(impl.layout.rect_y, 30);
    EXPECT_EQ(impl.layout.rect_width, 960);
    EXPECT_EQ(impl.layout.integer_factor, 4);
    // Apart from the corner, these points touch the picture's edges from outside: column 19 and
    // column 980 = 20 + 960, row 29 and row 670 = 30 + 640. An off-by-one in the layout would put
    // picture colours there.
    for (auto [x, y] : {std::pair{5, 5}, {19, 350}, {980, 350}, {500, 29}, {500, 670}}) {
        EXPECT_EQ(c.r(x, y), 7) << x << "," << y;
        EXPECT_EQ(c.g(x, y), 11) << x << "," << y;
        EXPECT_EQ(c.b(x, y), 20) << x << "," << y;
    }
    std::string first;
    EXPECT_EQ(mismatches(c, enlarge(still, 240, 160, 4), 960, 640, 20, 30, &first), 0u) << first;
}

TEST(HostWindow, SharpScalerPrescalesIntoAWholeMultipleTarget) {
    HostWindow w;
    ASSERT_TRUE(open_window(w, 1, 240, 160, false, true, true));
    SDL_SetWindowSize(w.impl()->window, 1920, 1080);
    // A 1920x1080 window fits the 1920x1080 display exactly, and just at the origin.
    SDL_SetWindowPosition(w.impl()->window, 0, 0);
    const auto still = still_picture();
    const auto c = present_and_capture(w, still.data());
    const HostWindowImpl& impl = *w.impl();
    // The height limits the scale: 1080 / 160 = 6.75, below 1920 / 240 = 8. The picture is 240 x
    // 6.75 = 1620 wide and starts at (1920 - 1620) / 2 = 150. As 6.75 is not whole, integer_factor
    // is 0.
    EXPECT_EQ(impl.layout.rect_x, 150);
    EXPECT_EQ(impl.layout.rect_width, 1620);
    EXPECT_EQ(impl.layout.integer_factor, 0);
    // The intermediate target uses the whole part of 6.75: 240 x 6 = 1440 by 160 x 6 = 960. The
    // last step up to 1620x1080 is then a small one.
    EXPECT_EQ(impl.sharp_target_width, 1440);
    EXPECT_EQ(impl.sharp_target_height, 960);
    // Inside the checkerboard a prescaled picture is still sharp at the centre of each 6.75-pixel cell.
    EXPECT_EQ(c.r(150 + 3, 0 + 3), 255);
    // Turning the linear filter on ends the sharp scaler for the rest of the run.
    w.set_linear_filter(true);
    EXPECT_FALSE(impl.sharp_scaler);
    EXPECT_EQ(impl.sharp_target, nullptr);
    w.set_linear_filter(false);
    // A frame is presented so that a target rebuilt on presenting would show up. impl is a
    // reference to live state, so the check below sees the state after this frame.
    w.present(still.data(), 0, 0);
    EXPECT_EQ(impl.sharp_target, nullptr);
}

// Draws one rectangle in view coordinates and one in window pixels, the latter chosen by the final
// true. At scale 3 the first covers window pixels 30 to 89 both ways, while the second stays at
// 600,300; mapped like the first it would start at 1800,900, outside the window. The colours carry
// red in the lowest byte and alpha in the highest, so 0xFF0000FF is opaque red.
void red_square_hook(HostOverlay* o) {
    o->fill_rect(10, 10, 20, 20, 0, 0xFF0000FFu);
    o->fill_rect(600, 300, 10, 10, 0, 0xFF00FF00u, true);
}

TEST(HostWindow, OverlayHookDrawsWhereTheViewMapsIt) {
    HostWindow w;
    ASSERT_TRUE(open_window(w));
    w.set_overlay_hook(red_square_hook);
    const auto still = still_picture();
    const auto c = present_and_capture(w, still.data());
    // The first two points are the outermost corners of the mapped square, so a square one pixel
    // too small fails here; the points just outside, further down, catch one too large.
    for (auto [x, y] : {std::pair{30, 30}, {89, 89}, {60, 45}}) {
        EXPECT_EQ(c.r(x, y), 255) << x << "," << y;
        EXPECT_EQ(c.g(x, y), 0) << x << "," << y;
        EXPECT_EQ(c.b(x, y), 0) << x << "," << y;
    }
    EXPECT_EQ(c.g(605, 305), 255);
    EXPECT_EQ(c.r(605, 305), 0);
    // Just outside the square the picture is untouched.
    const auto big = enlarge(still, 240, 160, 3);
    for (auto [x, y] : {std::pair{29, 29}, {90, 90}, {90, 30}}) {
        const uint8_t* p = &big[(size_t(y) * 720 + x) * 3];
        EXPECT_EQ(c.r(x, y), p[0]) << x << "," << y;
        EXPECT_EQ(c.g(x, y), p[1]) << x << "," << y;
    }
}

TEST(HostWindow, DisplaySettersClampAndPersist) {
    const fs::path dir = fs::temp_directory_path() / ("host_window_settings_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string config = (dir / "config.ini").string();
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // anything reads it. The toggle positions lie outside 0..1 on purpose, and the text is the 76
    // bytes counted below.
    std::ofstream(config) << "[Launcher]\nrom = x.gba\n[Touch]\npad_visible = 0\ntoggle_x = 1.7\ntoggle_y = -2\n";
    HostWindow w;
    ASSERT_TRUE(open_window(w));
    // Before the configuration path is known nothing is written.
    w.set_integer_scale(false);
    w.set_scanlines(false, 35);
    EXPECT_EQ(fs::file_size(config), 76u);
    w.set_config_path(config.c_str());
    w.set_scanlines(true, 150);
    EXPECT_EQ(w.scanline_strength(), 100);
    w.set_scanlines(true, -3);
    EXPECT_EQ(w.scanline_strength(), 0);
    w.set_integer_scale(true);
    std::stringstream text;
    text << std::ifstream(config).rdbuf();
    // New keys join the end of the existing [Launcher] section and the last strength replaces the
    // earlier 100. integer_scale was set last yet stands first, so the order in the file does not
    // follow the order of the calls. [Touch] is left as written, out-of-range values included.
    EXPECT_EQ(text.str(), "[Launcher]\nrom = x.gba\ninteger_scale = 1\nscanlines = 1\nscanline_strength = 0\n[Touch]\n"
                          "pad_visible = 0\ntoggle_x = 1.7\ntoggle_y = -2\n");

    // The scale stays within 1..8, starting from 3: 3 + 1 = 4, 4 + 10 is cut to 8, 8 + 1 stays 8,
    // 8 - 5 = 3, 3 - 5 is raised to 1. Each step builds on the one before, so the order of the
    // entries matters.
    struct S {
        int delta, want;
    } steps[] = {{+1, 4}, {+10, 8}, {+1, 8}, {-5, 3}, {-5, 1}, {0, 1}};
    for (const S& s : steps) {
        w.adjust_window_scale(s.delta);
        EXPECT_EQ(w.window_scale(), s.want);
    }
    int ww = 0, wh = 0;
    SDL_GetWindowSize(w.impl()->window, &ww, &wh);
    EXPECT_EQ(ww, 240);
    w.set_display_mode(-1);  // already windowed: no call, no line
    EXPECT_EQ(w.display_mode(), 0);
    ::testing::internal::CaptureStderr();
    w.set_display_mode(7);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Whether exclusive fullscreen takes hold depends on the display, so these checks run just
    // when it did. The block returns to windowed mode for the checks after it.
    if (w.display_mode() == 2) {
        EXPECT_NE(err.find("host_window: fullscreen-exclusive display=0"), std::string::npos) << err;
        w.adjust_window_scale(+1);  // ignored in fullscreen
        EXPECT_EQ(w.window_scale(), 1);
        w.set_display_mode(0);
    }

    // Touch preferences: the saved hidden pad wins over a policy that asks for it.
    w.load_touch_audio_prefs(dir.string().c_str());
    EXPECT_FLOAT_EQ(w.impl()->pad_toggle_x, 1.0f);
    EXPECT_FLOAT_EQ(w.impl()->pad_toggle_y, 0.0f);
    bool enhanced = true;
    // The file has no [Audio] section, so there is no saved choice to report.
    EXPECT_FALSE(w.saved_enhanced_audio(&enhanced));
    ::testing::internal::CaptureStderr();
    w.set_touch_policy(false, 0, 1, true);
    const std::string policy = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(policy.find("host_window: touch policy=none claims=0x0 pad=hidden(saved) emulation=on px_per_mm="),
              std::string::npos)
        << policy;
    EXPECT_TRUE(w.impl()->touch_controls);  // mouse-as-touch makes the pad available
    EXPECT_FALSE(w.touch_pad_visible());

    // Frame-rate readout: a second switch-on restarts nothing; off restores the title at once.
    w.set_fps_readout(true);
    // Plants a marker: a restart of the measurement would lose the 7.
    w.impl()->fps_window_frames = 7;
    w.set_fps_readout(true);
    EXPECT_EQ(w.impl()->fps_window_frames, 7u);
    // The title is set by hand to look like a running readout, so the test need not wait for a
    // real measurement.
    SDL_SetWindowTitle(w.impl()->window, "vantor-test \xE2\x80\x94 59.9 fps");
    w.set_fps_readout(false);
    EXPECT_STREQ(SDL_GetWindowTitle(w.impl()->window), "vantor-test");

    // A rumble of no length probes nothing.
    w.rumble(0, 1.0f);
    EXPECT_FALSE(w.impl()->haptic_probed);
    ::testing::internal::CaptureStderr();
    // The log must hold the message once for two calls, so the failed probe is remembered. The
    // comparison covers the entire captured text and expects a machine without a haptic device.
    w.rumble(100, 2.0f);
    w.rumble(100, 2.0f);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "host_window: haptics unavailable\n");
    fs::remove_all(dir);
}

TEST(HostWindow, EnvironmentSwitchesAreParsedStrictly) {
    // One row is one environment, where null means unset. A negative inset becomes 0, fewer than
    // four numbers give no insets and a fifth is dropped. A density of 30 or "abc" falls back to
    // 96, while 40 and 254 are used, 254 / 25.4 being 10. Synchronisation needs VANTOR_VSYNC on
    // and VANTOR_NO_VSYNC not on, so the third row asks for it in vain.
    struct C {
        const char* vsync;
        const char* no_vsync;
        const char* insets;
        const char* dpi;
        int want_insets[4];
        float want_px_per_mm;
        bool want_vsync_request;
    } cases[] = {
        {nullptr, "1", "10,-4,0,8", "30", {10, 0, 0, 8}, 96.0f / 25.4f, false},
        {"0", nullptr, "1,2,3", "40", {0, 0, 0, 0}, 40.0f / 25.4f, false},
        {"1", "1", "junk", "abc", {0, 0, 0, 0}, 96.0f / 25.4f, false},
        {"1", "0", "5,6,7,8,9", "254", {5, 6, 7, 8}, 10.0f, true},
    };
    for (const C& c : cases) {
        // Null removes the variable, so a value from the previous row cannot carry over.
        auto put = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };
        put("VANTOR_VSYNC", c.vsync);
        put("VANTOR_NO_VSYNC", c.no_vsync);
        put("VANTOR_SAFE_INSETS", c.insets);
        put("VANTOR_TOUCH_DPI", c.dpi);
        HostWindow w;
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(open_window(w));
        const std::string err = ::testing::internal::GetCapturedStderr();
        for (int i = 0; i < 4; ++i) EXPECT_EQ(w.impl()->layout.insets[i], c.want_insets[i]) << c.insets;
        EXPECT_NEAR(w.pixels_per_mm(), c.want_px_per_mm, 1e-4) << c.dpi;
        // Without the request the renderer is never synchronised.
        if (!c.want_vsync_request) {
            // For the row that does ask, nothing is asserted, since the outcome then rests with
            // the renderer.
            EXPECT_NE(err.find(" vsync=no"), std::string::npos) << err;
        }
        w.shutdown();
    }
    for (const char* n : {"VANTOR_VSYNC", "VANTOR_NO_VSYNC", "VANTOR_SAFE_INSETS", "VANTOR_TOUCH_DPI"}) unsetenv(n);
}

TEST(HostWindow, ForcedDrawableWithAZeroWidthIsIgnored) {
    setenv("VANTOR_FORCE_DRAWABLE", "0x600", 1);
    HostWindow w;
    ASSERT_TRUE(open_window(w));
    int dw = 0, dh = 0;
    // The forced size is dropped as a whole: the height is the real 480, not the 600 from the
    // variable.
    ASSERT_TRUE(w.drawable_size(&dw, &dh));
    EXPECT_EQ(dw, 720);
    EXPECT_EQ(dh, 480);
    setenv("VANTOR_FORCE_DRAWABLE", "100x100", 1);  // read once per process
    ASSERT_TRUE(w.drawable_size(&dw, &dh));
    EXPECT_EQ(dw, 720);
    EXPECT_FALSE(w.drawable_size(nullptr, &dh));
    unsetenv("VANTOR_FORCE_DRAWABLE");
}

TEST(HostWindow, ResizeLogicalReplacesTheTextureAndEntersTheExtendedView) {
    HostWindow w;
    ASSERT_TRUE(open_window(w));
    // Kept for comparison with the later pointer and not used as a texture again, since the resize
    // replaces it.
    SDL_Texture* before = w.impl()->frame_texture;
    ASSERT_TRUE(w.resize_logical(288, 160));
    EXPECT_NE(w.impl()->frame_texture, before);
    EXPECT_TRUE(w.impl()->custom_view);
    // The window was opened without the resizable flag; entering the extended view adds it.
    EXPECT_TRUE(SDL_GetWindowFlags(w.impl()->window) & SDL_WINDOW_RESIZABLE);
    EXPECT_EQ(w.impl()->source_width, 0);
    const auto still = still_picture(288);
    // 864 is 288 x 3. The test sets the window size itself so that the picture lands on a whole
    // factor and can be compared pixel by pixel.
    SDL_SetWindowSize(w.impl()->window, 864, 480);
    const auto c = present_and_capture(w, still.data());
    std::string first;
    EXPECT_EQ(mismatches(c, enlarge(still, 288, 160, 3), 864, 480, 0, 0, &first), 0u) << first;
}

// Queues an event from another thread after 150 ms, giving the caller time to enter its blocking
// wait. The type is captured by value because this function returns before the thread uses it.
// SDL_PushEvent may be called from any thread.
void push_later(uint32_t type) {
    std::thread([type] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        SDL_Event e{};
        e.type = type;
        SDL_PushEvent(&e);
    }).detach();
}

TEST(HostWindow, BackgroundSuspensionEndsOnForegroundOrQuit) {
    HostWindow w;
    ASSERT_TRUE(open_window(w));
    const auto still = still_picture();
    w.present(still.data(), 0, 0);
    // Opening the window leaves events in the queue. They are collected and dropped so that the
    // event pushed below is what ends the wait.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    ::testing::internal::CaptureStderr();
    // Must come before suspend_in_background(), which blocks this thread until an event arrives.
    push_later(SDL_APP_DIDENTERFOREGROUND);
    EXPECT_TRUE(w.suspend_in_background());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("host_window: background \xE2\x80\x94 emulation suspended\n"
                       "host_window: session_health (background) frames=1 "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("host_window: foreground \xE2\x80\x94 emulation resumed\n"), std::string::npos) << err;
    // With the last present time cleared, the pause is not measured as one very long frame.
    EXPECT_EQ(w.impl()->health.last_present, 0u);
    ::testing::internal::CaptureStderr();
    push_later(SDL_QUIT);
    // False tells the caller to stop instead of carrying on with emulation.
    EXPECT_FALSE(w.suspend_in_background());
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("host_window: terminated while suspended\n"), std::string::npos) << err;
}

TEST(HostWindow, PresentCadenceFileIsWrittenAtShutdown) {
    const fs::path csv = fs::temp_directory_path() / ("cadence_window_" + std::to_string(getpid()) + ".csv");
    setenv("VANTOR_PRESENT_CADENCE", "1", 1);
    setenv("VANTOR_PRESENT_CADENCE_DUMP", csv.c_str(), 1);
    HostWindow w;
    ASSERT_TRUE(open_window(w));
    // Both variables are gone before the first frame, so the choice to record and the path must
    // have been taken by then.
    unsetenv("VANTOR_PRESENT_CADENCE");
    unsetenv("VANTOR_PRESENT_CADENCE_DUMP");
    const auto still = still_picture();
    for (int i = 0; i < 4; ++i) w.present(still.data(), 0, 0);
    ::testing::internal::CaptureStderr();
    // The dump is made by shutdown(), so the file may be read only after this call.
    w.shutdown();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[present-cadence] dumped 4 presents -> " + csv.string()), std::string::npos) << err;
    EXPECT_NE(err.find("host_window: session_health (exit) frames=4 "), std::string::npos) << err;
    std::ifstream in(csv);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) ++lines;
    // One line more than the four presents.
    EXPECT_EQ(lines, 5);
    fs::remove(csv);
}

TEST(HostWindow, MenuRequestIsTakenOnce) {
    // The request comes from another thread, and join() makes sure it has been made before it is
    // taken. Taking it clears it, so one request opens one menu. No window is open here.
    std::thread([] { host_window_request_menu(); }).join();
    EXPECT_TRUE(host_window_take_menu_request());
    EXPECT_FALSE(host_window_take_menu_request());
}

}  // namespace
}  // namespace vantor
