// The backend loop on a real window (Xvfb, Mesa): smoke frames, the settings page's pixels at
// the widget recorder's rectangles, and the wizard's exits.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_opengl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "shell/backend_loop.h"
#include "shell/pages.h"
#include "loop_shot.h"
#include "page_frames.h"
#include "shell_fixture.h"

using namespace vantor::launcher;

namespace {

using Window = shell_test::TestWindow;

using shell_test::pages::Host;

// A script that runs `on_frame` after each drawn frame (before the swap, so the back buffer
// holds the frame) and ends when it returns true.
std::function<bool(ShellWindow*, LauncherModel*)> g_script;
// The model is touched only after the script returns true, so a script reached with a null model
// has to return false each time. A true result sets action 2, the value shell_backend_run is then
// expected to return.
bool script_tick(ShellWindow* w, LauncherModel* m) {
    if (g_script && g_script(w, m)) {
        m->action = 2;
        return true;
    }
    return false;
}
// Passes a null model, so a script run this way must get at the model through its own captures and
// must not return true, or script_tick would write through null.
bool window_tick(ShellWindow* w) { return script_tick(w, nullptr); }

std::vector<uint8_t> read_back(const ShellWindow* w) {
    std::vector<uint8_t> px(size_t(w->drawable_width) * w->drawable_height * 4);
    glReadBuffer(GL_BACK);
    // OpenGL returns the rows bottom first. At four bytes a pixel every row length is a multiple
    // of four, so the default pack alignment adds no padding and the buffer size above is exact.
    glReadPixels(0, 0, w->drawable_width, w->drawable_height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
}
// Pixel at logical (x, y) from the top.
const uint8_t* at(const std::vector<uint8_t>& px, const ShellWindow* w, int x, int y) {
    // Flips y, because row 0 of the buffer is the bottom of the window: with a height of 900, y =
    // 0 reads row 899. There is no bounds check, so x and y must lie inside the drawable.
    return &px[(size_t(w->drawable_height - 1 - y) * w->drawable_width + x) * 4];
}

}  // namespace

TEST(BackendLoop, SmokeFramesReturnTwo) {
    Window win;
    ASSERT_NE(win.w.gl, nullptr) << SDL_GetError();
    Host host;
    LauncherModel* m = host.init();
    // The script below never asks to stop, so this limit has to end the loop. It is unset after
    // the run so that later tests in the same process are not cut short.
    setenv("KEZ_SMOKE_FRAMES", "3", 1);
    int frames = 0;
    ShellWindowServices s;
    s.script_tick = script_tick;
    g_script = [&](ShellWindow*, LauncherModel*) {
        ++frames;
        return false;
    };
    launcher_set_window_services(&s);
    ::testing::internal::CaptureStderr();
    const int result = shell_backend_run(&win.w, m, &host.theme);
    const std::string err = ::testing::internal::GetCapturedStderr();
    unsetenv("KEZ_SMOKE_FRAMES");
    launcher_set_window_services(nullptr);
    g_script = nullptr;
    EXPECT_EQ(result, 2);
    EXPECT_EQ(frames, 3);
    EXPECT_NE(err.find("[hux] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n"),
              std::string::npos);
    // The count may be zero, since an earlier test in this process can already have caused the
    // line before the capture began.
    size_t lines = 0;
    for (size_t p = err.find("[hux] color emoji backend"); p != std::string::npos;
         p = err.find("[hux] color emoji backend", p + 1))
        ++lines;
    EXPECT_LE(lines, 1u);  // once per process
}

TEST(BackendLoop, SettingsPagePixelsAtRecordedRects) {
    Window win;
    ASSERT_NE(win.w.gl, nullptr) << SDL_GetError();
    Host host;
    LauncherModel* m = host.init();
    m->screen = 1;
    std::vector<uint8_t> px;
    std::vector<UiRecordEntry> rec;
    int frames = 0;
    ShellWindowServices s;
    s.script_tick = script_tick;
    g_script = [&](ShellWindow* w, LauncherModel*) {
        // The first three frames only clear the recorder. The fourth copies pixels and rectangles
        // together, so both describe the same frame.
        if (++frames < 4) {
            ui_recorded().clear();
            return false;
        }
        px = read_back(w);
        rec = ui_recorded();
        return true;
    };
    launcher_set_window_services(&s);
    ui_recorded().clear();
    EXPECT_EQ(shell_backend_run(&win.w, m, &host.theme), 2);
    launcher_set_window_services(nullptr);
    g_script = nullptr;
    ASSERT_FALSE(px.empty());
    const float* heading = host.theme.colours[10];
    const UiRecordEntry* accent = nullptr;
    const UiRecordEntry* disp = nullptr;
    // The last matching entry wins. The pointers go into rec, which must not change from here on.
    for (const auto& e : rec) {
        if (e.kind == "accent") accent = &e;
        if (e.kind == "panel" && e.label == "disp") disp = &e;
    }
    ASSERT_TRUE(accent && disp);
    // The accent line's left end is the heading colour at 0.9 alpha over the backdrop.
    const uint8_t* a = at(px, &win.w, int(accent->x0) + 4, int(accent->y0));
    const uint8_t* bg = at(px, &win.w, int(accent->x0) + 4, int(accent->y0) - 30);
    // Ordinary alpha blending with alpha 0.9 * heading[3], taking the backdrop from 30 pixels
    // above the line. With heading red 0.5, alpha 1 and backdrop 20 this gives 255 * (0.45 +
    // 0.0078) = 116, and the check allows 24 either way.
    const int expect_r = int(255 * (heading[0] * 0.9f * heading[3] + (bg[0] / 255.0f) * (1 - 0.9f * heading[3])));
    EXPECT_NEAR(a[0], expect_r, 24);
    // The display panel's frame: its border colour differs from the panel fill inside it.
    const uint8_t* edge = at(px, &win.w, int((disp->x0 + disp->x1) / 2), int(disp->y0));
    const uint8_t* inside = at(px, &win.w, int((disp->x0 + disp->x1) / 2), int(disp->y0) + 6);
    EXPECT_GT(std::abs(int(edge[0]) - int(inside[0])) + std::abs(int(edge[1]) - int(inside[1])) +
                  std::abs(int(edge[2]) - int(inside[2])),
              8);
}

TEST(BackendLoop, WizardEndsOnCloseOrQuit) {
    // A closed window gives 0, while a quit requested through the model's action gives 2.
    struct Case { bool quit; int result; } cases[] = {{false, 0}, {true, 2}};
    for (const auto& c : cases) {
        Window win;
        ASSERT_NE(win.w.gl, nullptr);
        Host host;
        host.h.build_tools = 1;
        LauncherModel* m = host.init();
        m->setup_wizard_open = 1;
        int frames = 0;
        ShellWindowServices s;
        s.script_tick_window = window_tick;
        g_script = [&](ShellWindow* w, LauncherModel*) {
            // The exit is requested from the third frame on, and the frame count checked below
            // shows that the loop reacts within a few frames. False is returned in both cases
            // because the model argument is null here.
            if (++frames < 3) return false;
            if (c.quit) host.model->action = 2;
            else w->closing = true;
            return false;
        };
        launcher_set_window_services(&s);
        EXPECT_EQ(shell_backend_run(&win.w, m, &host.theme), c.result) << c.quit;
        EXPECT_LT(frames, 10);
        launcher_set_window_services(nullptr);
        g_script = nullptr;
    }
}
