// The launcher's CPU time per frame (events, draw, ImGui render, GL submission; not the 16 ms
// wait) with the Memory Card Manager open over two full cards (15 one-block saves each, animated
// icons) of the test host's card service, at the default window size (1100 x 880): p50 and p99.
// Target: p99 under 4 ms.
#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/launcher_cards/card_images.h"
#include "cards/test_card_service.h"
#include "shell/backend_loop.h"
#include "shell/card_pages.h"
#include "shell/launcher_paths.h"
#include "xvfb_display.h"

using namespace vantor::launcher;

namespace {

int g_frames_left = 0;
bool tick(ShellWindow*, LauncherModel* m) {
    if (--g_frames_left > 0) return false;
    m->action = 2;
    return true;
}

struct Window {
    ShellWindow w;
    Window() {
        SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        w.window = SDL_CreateWindow("bench", 0, 0, 1100, 880, SDL_WINDOW_OPENGL);
        w.gl = w.window ? SDL_GL_CreateContext(w.window) : nullptr;
    }
    ~Window() {
        if (w.gl) SDL_GL_DeleteContext(w.gl);
        if (w.window) SDL_DestroyWindow(w.window);
        SDL_Quit();
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(20, std::atoi(argv[1])) : 600;
    vantor::testing::XvfbDisplay display;
    std::string error;
    if (!display.start(&error)) {
        std::fprintf(stderr, "xvfb: %s\n", error.c_str());
        return 1;
    }
    launcher_set_base_path_for_tests(VANTOR_BIN_DIR);
    const auto folder = std::filesystem::temp_directory_path() / ("bench_cards_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    card_images::card_with_saves(folder / "one.mcd", 15, 1);
    card_images::card_with_saves(folder / "two.mcd", 15, 100);

    CorvaneLauncherCHost h{};
    h.title = "Quillmoor Corvane";
    h.platform_name = "GAME BOY ADVANCE";
    h.platform_id = "gba";
    LauncherOptions options{};
    options.volume = 100;
    options.window_scale = 3;
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), &options, &h, nullptr);
    std::snprintf(model->settings.memory_card_path[0], 512, "%s", (folder / "one.mcd").c_str());
    std::snprintf(model->settings.memory_card_path[1], 512, "%s", (folder / "two.mcd").c_str());
    LauncherTheme theme;
    launcher_build_theme(kThemeGba, &theme);
    {
    Window win;
    if (!win.w.gl) {
        std::fprintf(stderr, "no GL context: %s\n", SDL_GetError());
        return 1;
    }
    if (!card_manager_open_for(model.get(), cards::test_card_service())) {
        std::fprintf(stderr, "the manager did not open\n");
        return 1;
    }
    std::vector<double> samples(size_t(frames) + 8);
    ShellFrameTimes times{samples.data(), int(samples.size()), 0};
    g_shell_frame_times = &times;
    g_frames_left = frames;
    ShellWindowServices s;
    s.script_tick = tick;
    launcher_set_window_services(&s);
    shell_backend_run(&win.w, model.get(), &theme);
    launcher_set_window_services(nullptr);
    g_shell_frame_times = nullptr;
    std::vector<double> v(samples.begin() + std::min(times.count, 5), samples.begin() + times.count);
    std::sort(v.begin(), v.end());
    if (!v.empty()) {
        const double p50 = v[v.size() / 2], p99 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
        std::printf("%-36s frames %4zu  p50 %6.3f ms  p99 %6.3f ms  %s\n", "card manager, two full cards", v.size(), p50,
                    p99, p99 < 4.0 ? "" : "(over the 4 ms target)");
    }
    }
    std::filesystem::remove_all(folder);
    display.stop();
    return 0;
}
