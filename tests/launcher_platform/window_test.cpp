// The platform window for real, under this process's own Xvfb (1920x1080, 96 DPI): title,
// GL 3.3 core, the environment overrides, the icon, and the frame loop's first frames shot by
// the script with the theme's background checked pixel by pixel.
#include <gtest/gtest.h>
// After GoogleTest: Xlib defines None and Bool as macros.
#include <SDL.h>
#include <SDL_syswm.h>
#undef None
#undef Bool

#include <GL/gl.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/run_capture.h"
#include "model/launcher_model.h"
#include "platform/automation.h"
#include "platform/frame_loop.h"
#include "platform/platform_window.h"

namespace vantor::launcher {
namespace {
namespace fs = std::filesystem;

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"KEZ_SCRIPT", "KEZ_TEST_HIDDEN", "KEZ_FORCE_SCALE", "KEZ_FORCE_USABLE_BOUNDS"})
            ::unsetenv(v);
        dir = fs::temp_directory_path() / ("lplat_win_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        hux_platform_close(&p);
        fs::remove_all(dir);
    }
    void window_size(int* w, int* h) { SDL_GetWindowSize(static_cast<SDL_Window*>(p.window), w, h); }
    LauncherPlatform p;
    fs::path dir;
};

TEST_F(Window, TitleAndCoreContext) {
    ASSERT_EQ(hux_platform_open(&p, "Brindle 2: Quillmoor \xE2\x80\x94 Launcher", 1100, 880), 1);
    for (int i = 0; i < 5; ++i) {
        SDL_PumpEvents();
        hux_platform_swap(&p);
    }
    std::string out;
    ASSERT_EQ(run_capture_status({"xwininfo", "-root", "-tree"}, out), 0);
    EXPECT_NE(out.find("\"Brindle 2: Quillmoor \xE2\x80\x94 Launcher\""), std::string::npos) << out;
    int major = 0, minor = 0, profile = 0, dbl = 0;
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &major);
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &minor);
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, &profile);
    SDL_GL_GetAttribute(SDL_GL_DOUBLEBUFFER, &dbl);
    EXPECT_GE(major * 10 + minor, 33);
    EXPECT_EQ(profile, SDL_GL_CONTEXT_PROFILE_CORE);
    EXPECT_EQ(dbl, 1);
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    EXPECT_GE(std::atof(version), 3.3) << version;
    // 96 DPI and pixel window units: nothing scales.
    EXPECT_FLOAT_EQ(p.ui_scale, 1.0f);
    EXPECT_EQ(p.logical_width, 1100);
    EXPECT_EQ(p.logical_height, 880);
    hux_platform_close(&p);
    EXPECT_EQ(p.window, nullptr);
    EXPECT_EQ(p.gl_context, nullptr);
}

TEST_F(Window, ForcedUsableBoundsFit) {
    ::setenv("KEZ_FORCE_USABLE_BOUNDS", "800x600", 1);
    ASSERT_EQ(hux_platform_open(&p, nullptr, 1100, 880), 1);
    int w = 0, h = 0;
    window_size(&w, &h);
    // The second fit cuts it to the area minus borders and margin and maximises it; however the
    // window manager answers, it never exceeds the forced area.
    EXPECT_LE(w, 800);
    EXPECT_LE(h, 600);
    EXPECT_GT(w, 0);
}

TEST_F(Window, ForcedScale) {
    // A usable area that holds the doubled window, so the second fit leaves it as created.
    ::setenv("KEZ_FORCE_USABLE_BOUNDS", "4000x3000", 1);
    struct Case {
        const char* value;
        int w, h;
        float scale, window_scale;
    } cases[] = {{"2", 2200, 1760, 2.0f, 2.0f}, {"5", 1100, 880, 1.0f, 1.0f}, {"1", 1100, 880, 1.0f, 1.0f}};
    for (const Case& c : cases) {
        ::setenv("KEZ_FORCE_SCALE", c.value, 1);
        ASSERT_EQ(hux_platform_open(&p, nullptr, 1100, 880), 1) << c.value;
        int w = 0, h = 0;
        window_size(&w, &h);
        EXPECT_EQ(w, c.w) << c.value;
        EXPECT_EQ(h, c.h) << c.value;
        EXPECT_FLOAT_EQ(p.ui_scale, c.scale) << c.value;
        EXPECT_FLOAT_EQ(p.window_scale, c.window_scale) << c.value;
        EXPECT_EQ(p.logical_width, 1100) << c.value;
        EXPECT_EQ(p.logical_height, 880) << c.value;
        hux_platform_close(&p);
    }
    // On the real 1920x1080 screen the doubled window is cut to the area and maximised; the
    // logical size follows the window at the forced scale.
    ::unsetenv("KEZ_FORCE_USABLE_BOUNDS");
    ::setenv("KEZ_FORCE_SCALE", "2", 1);
    ASSERT_EQ(hux_platform_open(&p, nullptr, 1100, 880), 1);
    int w = 0, h = 0;
    window_size(&w, &h);
    EXPECT_LE(w, 1920);
    EXPECT_LE(h, 1080);
    EXPECT_EQ(p.logical_width, w / 2);
}

TEST_F(Window, IconFromImageAndBadIcon) {
    ASSERT_EQ(hux_platform_open(&p, nullptr, 400, 300), 1);
    unsigned char px[16 * 16 * 4];
    for (int i = 0; i < 16 * 16; ++i) {
        px[i * 4] = 200;
        px[i * 4 + 1] = 10;
        px[i * 4 + 2] = 10;
        px[i * 4 + 3] = 255;
    }
    const std::string icon = (dir / "icon.png").string();
    ASSERT_TRUE(stbi_write_png(icon.c_str(), 16, 16, 4, px, 16 * 4));
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(static_cast<SDL_Window*>(p.window), &info));
    const std::string xid = std::to_string(static_cast<unsigned long>(info.info.x11.window));
    std::string before;
    run_capture_status({"xprop", "-id", xid, "-f", "_NET_WM_ICON", "32c", "=$0+", "_NET_WM_ICON"}, before);
    // A missing or empty path leaves the icon alone.
    hux_platform_set_icon(&p, (dir / "missing.png").string().c_str());
    hux_platform_set_icon(&p, "");
    hux_platform_set_icon(&p, nullptr);
    std::string still;
    run_capture_status({"xprop", "-id", xid, "-f", "_NET_WM_ICON", "32c", "=$0+", "_NET_WM_ICON"}, still);
    EXPECT_EQ(still, before);
    hux_platform_set_icon(&p, icon.c_str());
    SDL_PumpEvents();
    std::string out;
    ASSERT_EQ(run_capture_status({"xprop", "-id", xid, "-f", "_NET_WM_ICON", "32c", "=$0+", "_NET_WM_ICON"}, out), 0);
    // Width, height, then ARGB pixels: opaque (200, 10, 10) is 0xFFC80A0A.
    EXPECT_NE(out.find("=16, 16, 4291299850, 4291299850"), std::string::npos) << out;
}

std::unique_ptr<LauncherModel> gba_model() {
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    return m;
}

TEST_F(Window, FrameLoopShotShowsTheThemeBackground) {
    const std::string shot = (dir / "a.png").string();
    ::setenv("KEZ_SCRIPT", ("wait:3;shot:" + shot + ";quit").c_str(), 1);
    ASSERT_EQ(hux_platform_open(&p, "shot", 1100, 880), 1);
    auto m = gba_model();
    LauncherTheme theme;
    launcher_build_theme(kThemeGba, &theme);
    testing::internal::CaptureStderr();
    const int r = launcher_platform_frame_loop(&p, m.get(), &theme);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, 2) << "the script closes the launcher";
    EXPECT_NE(err.find("[dbg] script: 3 commands\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[dbg] shot -> " + shot + " (1100x880)\n"), std::string::npos) << err;
    int w = 0, h = 0, comp = 0;
    unsigned char* px = stbi_load(shot.c_str(), &w, &h, &comp, 0);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(comp, 3);
    ASSERT_EQ(w, 1100);
    ASSERT_EQ(h, 880);
    auto near = [&](int x, int y, unsigned rgb) {
        const unsigned char* q = px + (size_t(y) * size_t(w) + size_t(x)) * 3;
        const int want[3] = {int(rgb >> 16), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)};
        for (int k = 0; k < 3; ++k) {
            if (std::abs(q[k] - want[k]) > 2) return false;
        }
        return true;
    };
    for (int x : {0, 550, 1099}) {
        EXPECT_TRUE(near(x, 0, 0x0C0B17)) << "top row at " << x;
        EXPECT_TRUE(near(x, 879, 0x151325)) << "bottom row at " << x;
    }
    stbi_image_free(px);
}

TEST_F(Window, HiddenOnlyWithScriptAndTestHidden) {
    ::setenv("KEZ_TEST_HIDDEN", "", 1);
    ASSERT_EQ(hux_platform_open(&p, nullptr, 400, 300), 1);
    EXPECT_FALSE(SDL_GetWindowFlags(static_cast<SDL_Window*>(p.window)) & SDL_WINDOW_HIDDEN) << "no script: shown";
    hux_platform_close(&p);
    ::setenv("KEZ_SCRIPT", "quit", 1);
    ASSERT_EQ(hux_platform_open(&p, nullptr, 400, 300), 1);
    EXPECT_TRUE(SDL_GetWindowFlags(static_cast<SDL_Window*>(p.window)) & SDL_WINDOW_HIDDEN);
}

}  // namespace
}  // namespace vantor::launcher
