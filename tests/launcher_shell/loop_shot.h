// The real launcher loop on a real window for the window tests (under the test's own display):
// a GL 3.3 core window, and one frame of the loop read back from its back buffer together with
// what the widget recorder saw in that frame.
#pragma once

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/backend_loop.h"
#include "shell/widgets.h"

namespace shell_test {

struct TestWindow {
    vantor::launcher::ShellWindow w;
    explicit TestWindow(int width = 1280, int height = 800) {
        SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        w.window = SDL_CreateWindow("launcher test", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                    SDL_WINDOW_OPENGL);
        if (w.window) w.gl = SDL_GL_CreateContext(w.window);
        if (w.gl) SDL_GL_MakeCurrent(w.window, w.gl);
    }
    ~TestWindow() {
        if (w.gl) SDL_GL_DeleteContext(w.gl);
        if (w.window) SDL_DestroyWindow(w.window);
        SDL_Quit();
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
};

// The script hook the loop calls once a frame: `script` answers whether the loop should close.
inline std::function<bool(vantor::launcher::ShellWindow*, vantor::launcher::LauncherModel*)>& loop_script() {
    static std::function<bool(vantor::launcher::ShellWindow*, vantor::launcher::LauncherModel*)> script;
    return script;
}
inline bool loop_script_tick(vantor::launcher::ShellWindow* w, vantor::launcher::LauncherModel* m) {
    if (loop_script() && loop_script()(w, m)) {
        m->action = 2;
        return true;
    }
    return false;
}

// What a test adds to the loop's services (shoot_loop sets the script hook itself) and a hook it
// runs after every frame before the shot (the frame number from 1; events it pushes reach the next
// frame).
inline vantor::launcher::ShellWindowServices& loop_services() {
    static vantor::launcher::ShellWindowServices services;
    return services;
}
inline std::function<void(int, vantor::launcher::LauncherModel*)>& loop_frame_hook() {
    static std::function<void(int, vantor::launcher::LauncherModel*)> hook;
    return hook;
}

// Rows as GL reads them (bottom row first); `at` takes window coordinates with the origin at the
// top left, as the recorder gives them.
struct LoopShot {
    std::vector<uint8_t> px;
    int width = 0, height = 0;
    std::vector<vantor::launcher::UiRecordEntry> rec;
    int loop_result = -1;
    const uint8_t* at(float x, float y) const {
        const int ix = std::clamp(int(x), 0, width - 1), iy = std::clamp(int(y), 0, height - 1);
        return &px[(size_t(height - 1 - iy) * size_t(width) + size_t(ix)) * 4];
    }
    const vantor::launcher::UiRecordEntry* find(const std::string& kind, const std::string& label) const {
        for (const auto& e : rec)
            if (e.kind == kind && e.label == label) return &e;
        return nullptr;
    }
};

// Runs the loop on `model` in `window` and takes its `frame`-th frame; `at_shot` runs then (for
// state only that frame has). An empty `px` means the window has no GL context.
inline LoopShot shoot_loop(TestWindow& window, vantor::launcher::LauncherModel* model,
                           const vantor::launcher::LauncherTheme& theme, int frame,
                           const std::function<void()>& at_shot = {}) {
    using namespace vantor::launcher;
    LoopShot shot;
    if (!window.w.gl) return shot;
    int frames = 0;
    loop_script() = [&](ShellWindow* w, LauncherModel* m) {
        ++frames;
        if (loop_frame_hook()) loop_frame_hook()(frames, m);
        if (frames < frame) {
            ui_recorded().clear();
            return false;
        }
        shot.width = w->drawable_width;
        shot.height = w->drawable_height;
        shot.px.resize(size_t(shot.width) * size_t(shot.height) * 4);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, shot.width, shot.height, GL_RGBA, GL_UNSIGNED_BYTE, shot.px.data());
        shot.rec = ui_recorded();
        if (at_shot) at_shot();
        return true;
    };
    ShellWindowServices s = loop_services();
    s.script_tick = loop_script_tick;
    launcher_set_window_services(&s);
    ui_recorded().clear();
    shot.loop_result = shell_backend_run(&window.w, model, &theme);
    launcher_set_window_services(nullptr);
    loop_script() = nullptr;
    return shot;
}

// The same in a window of its own, `width` x `height`, closed before it returns.
inline LoopShot shoot_loop(vantor::launcher::LauncherModel* model, const vantor::launcher::LauncherTheme& theme,
                           int width, int height, int frame, const std::function<void()>& at_shot = {}) {
    TestWindow window(width, height);
    return shoot_loop(window, model, theme, frame, at_shot);
}

}  // namespace shell_test
