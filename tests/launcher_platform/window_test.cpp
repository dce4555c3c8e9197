// The platform window for real, under this process's own Xvfb (1920x1080, 96 DPI): title,
// GL 3.3 core, the environment overrides, the icon, and the launcher's loop run through the
// platform's installed hooks, its frame shot by the script and checked pixel by pixel.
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
#include <fstream>
#include <sstream>
#include <memory>
#include <string>

#include "common/run_capture.h"
#include "model/launcher_model.h"
#include "platform/automation.h"
#include "platform/platform_window.h"
#include "platform/textures.h"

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
    // Created at the first fit (670 x 536), then the second fit places the requested 1100 x 880
    // against 800 x 600 less the borders (none without a window manager) and the 32-unit
    // margin: cut to 768 x 568 and maximised (which changes nothing without a window manager).
    EXPECT_EQ(w, 768);
    EXPECT_EQ(h, 568);
    EXPECT_EQ(p.logical_width, 768);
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

// The launcher's own loop as the entry runs it: the platform's installed hooks hand the open
// window to the shell's loop, whose script takes a shot of the drawn launcher.
int run_installed_loop(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* theme) {
    launcher_platform_install();
    return launcher_shell_hooks().backend_run(p, m, theme);
}

TEST_F(Window, InstalledLoopShotShowsTheLauncher) {
    const std::string shot = (dir / "a.png").string();
    ::setenv("KEZ_SCRIPT", ("wait:3;shot:" + shot + ";quit").c_str(), 1);
    ASSERT_EQ(hux_platform_open(&p, "shot", 1100, 880), 1);
    auto m = gba_model();
    LauncherTheme theme;
    launcher_build_theme(kThemeGba, &theme);
    testing::internal::CaptureStderr();
    const int r = run_installed_loop(&p, m.get(), &theme);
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
    // The dashboard of a launcher without a game: PLAY at the bottom right in the accent's
    // violet, its left column's "Browse For ROM" in light text, the space between them plain
    // background (no violet, no text).
    auto count = [&](int x0, int y0, int x1, int y1, auto pick) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += pick(px + (size_t(y) * size_t(w) + size_t(x)) * 3) ? 1 : 0;
        return n;
    };
    auto violet = [](const unsigned char* q) { return q[2] > q[1] + 40 && q[0] > q[1]; };
    auto bright = [](const unsigned char* q) { return q[0] + q[1] + q[2] > 3 * 150; };
    EXPECT_GT(count(870, 802, 1070, 840, violet), 4000) << "PLAY";
    EXPECT_GT(count(150, 572, 300, 594, bright), 150) << "Browse For ROM";
    EXPECT_EQ(count(460, 480, 1060, 740, violet) + count(460, 480, 1060, 740, bright), 0) << "empty panel space";
    stbi_image_free(px);
}

TEST_F(Window, InstalledLoopResults) {
    LauncherTheme theme;
    launcher_build_theme(kThemeGba, &theme);
    ::setenv("KEZ_SCRIPT", "quit", 1);
    ASSERT_EQ(hux_platform_open(&p, nullptr, 400, 300), 1);
    // PLAY and PLAY with a result text come back as the model's action.
    for (int action : {1, 3}) {
        auto play = gba_model();
        play->action = action;
        EXPECT_EQ(run_installed_loop(&p, play.get(), &theme), action);
    }
    p.close_requested = 0;
    // The script's end closes the launcher: quit.
    auto closed = gba_model();
    EXPECT_EQ(run_installed_loop(&p, closed.get(), &theme), 2);
    // Closed over a running game: back to the game.
    auto over_game = gba_model();
    over_game->host.game_running = 1;
    p.close_requested = 1;
    EXPECT_EQ(run_installed_loop(&p, over_game.get(), &theme), 1);
}

TEST_F(Window, ShotFailuresAreReported) {
    ASSERT_EQ(hux_platform_open(&p, nullptr, 200, 200), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(debug_screenshot_png((dir / "no" / "such" / "a.png").string().c_str(), 200, 200), 0);
    EXPECT_EQ(debug_screenshot_png((dir / "b.png").string().c_str(), 0, 200), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[dbg] shot FAILED -> " + (dir / "no" / "such" / "a.png").string() + "\n");
    EXPECT_FALSE(fs::exists(dir / "b.png"));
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

TEST_F(Window, TexturesUploadInTheContext) {
    ASSERT_EQ(hux_platform_open(&p, nullptr, 400, 300), 1);
    unsigned char px[8 * 4 * 4];
    for (int i = 0; i < 32; ++i) {
        px[i * 4] = 255, px[i * 4 + 1] = 0, px[i * 4 + 2] = 255, px[i * 4 + 3] = 255;
    }
    px[4 * 5] = 1;  // one pixel off the key colour
    const std::string file = (dir / "t.png").string();
    ASSERT_TRUE(stbi_write_png(file.c_str(), 8, 4, 4, px, 8 * 4));
    LauncherTexture t = launcher_texture_from_file_keyed(file.c_str(), -5);
    ASSERT_NE(t.id, 0u);
    EXPECT_EQ(t.width, 8);
    EXPECT_EQ(t.height, 4);
    // Read the texture back: the key made the background transparent, the odd pixel stays.
    unsigned char back[8 * 4 * 4] = {};
    glBindTexture(GL_TEXTURE_2D, t.id);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(back[3], 0);
    EXPECT_EQ(back[4 * 5 + 3], 255);
    launcher_texture_free(&t);
    EXPECT_EQ(t.id, 0u);
    EXPECT_EQ(t.width, 8) << "the size stays";
    launcher_texture_free(&t);
    launcher_texture_free(nullptr);
    LauncherTexture plain = launcher_texture_from_file(file.c_str());
    ASSERT_NE(plain.id, 0u);
    launcher_texture_free(&plain);
    const LauncherTexture none = launcher_texture_from_file((dir / "missing.png").string().c_str());
    EXPECT_EQ(none.id, 0u);
    EXPECT_EQ(none.width, 0);
}

#ifdef VANTOR_LAUNCHER_PROGRAM
// The game program itself: --launcher opens the window, the script shoots and resizes, and the
// launcher leaves its files and boot marks behind.
TEST_F(Window, ProgramLauncherScriptLeavesShotSizeAndMarks) {
    const fs::path work = dir / "game";
    fs::create_directories(work);
    fs::copy_file(VANTOR_LAUNCHER_PROGRAM, work / "g");
    fs::permissions(work / "g", fs::perms::owner_all);
    const std::string shot = (work / "a.png").string();
    const std::string script = "wait:3;shot:" + shot + ";size:1280x720;wait:3;quit";
    // Under the sanitizers the program's own leak check would also judge the GL driver it
    // unloads at exit; this test is about the launcher's files and marks.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_child = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
    const std::string cmd = "cd '" + work.string() + "' && env ASAN_OPTIONS='" + asan_child +
                            "' KEZ_BOOT_TIMING=1 KEZ_SCRIPT='" + script + "' ./g --launcher 2>&1";
    std::string out;
    ASSERT_EQ(run_capture_status({"sh", "-c", cmd}, out), 0) << out;
    EXPECT_NE(out.find("[dbg] shot -> " + shot + " (1100x880)"), std::string::npos) << out;
    int w = 0, h = 0, comp = 0;
    unsigned char* px = stbi_load(shot.c_str(), &w, &h, &comp, 3);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 1100);
    EXPECT_EQ(h, 880);
    // The launcher's backdrop: the theme's background under the accent's glow band (10 % of its
    // alpha at the top edge).
    EXPECT_LE(std::abs(px[0] - 0x0C) + std::abs(px[1] - 0x0B) + std::abs(px[2] - 0x17), 60);
    stbi_image_free(px);
    std::string size_file;
    {
        std::ifstream f(work / "launcher-window.ini");
        std::stringstream ss;
        ss << f.rdbuf();
        size_file = ss.str();
    }
    EXPECT_NE(size_file.find("logical_width=1280\nlogical_height=720\n"), std::string::npos) << size_file;
    EXPECT_TRUE(fs::exists(work / "config.ini"));
    const char* marks[] = {"hux:run_window:enter", "hux:platform_open:begin", "hux:platform_open:window+gl_ready",
                           "hux:model+binds_ready", "hux:backend_run:begin", "hux:imgui_gl_ready",
                           "hux:textures_loaded", "hux:fonts_built", "hux:first_swap", "hux:action_requested",
                           "hux:input_closed", "hux:backend_closed", "hux:platform_closed"};
    size_t at = 0;
    for (const char* m : marks) {
        const size_t found = out.find(std::string("ms  ") + m + "\n", at);
        ASSERT_NE(found, std::string::npos) << m << " in order\n" << out;
        at = found;
    }
}
#endif

}  // namespace
}  // namespace vantor::launcher
