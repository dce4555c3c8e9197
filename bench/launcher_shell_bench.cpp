// The launcher's CPU time per frame (events, draw, ImGui render, GL submission; not the 16 ms
// wait) on each page at the default window size (1100 x 880), p50 and p99, the built-in browser
// over 1,000 entries, and cold start to the first swap by stage. Targets: p99 under 4 ms on every
// page, cold start under 400 ms.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "shell/backend_loop.h"
#include "shell/picker_requests.h"
#include "xvfb_display.h"

using namespace vantor::launcher;

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point g_start;
std::vector<std::pair<std::string, double>> g_marks;
int g_frames_left = 0;

void mark(const char* name) {
    g_marks.emplace_back(name, std::chrono::duration<double, std::milli>(Clock::now() - g_start).count());
}
// The launcher thread's own CPU time per frame (what a loaded machine's scheduler does not add):
// sampled once a frame at the script tick, the difference between ticks. The idle wait between
// frames takes no CPU.
std::vector<double> g_thread_cpu;
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}
double g_last_cpu = 0;

bool tick(ShellWindow*, LauncherModel* m) {
    const double now = thread_cpu_ms();
    g_thread_cpu.push_back(now - g_last_cpu);
    g_last_cpu = now;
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

struct Run {
    double p50, p99;
};

Run run_page(const char* name, int screen, const std::function<void(LauncherModel*)>& prepare, int frames = 240) {
    // VANTOR_BENCH_PAGE=text runs only the pages whose name contains the text (for profiling one
    // page, e.g. under callgrind); VANTOR_BENCH_FRAMES sets the frame count.
    if (const char* only = std::getenv("VANTOR_BENCH_PAGE"); only && *only && !std::strstr(name, only)) return {0, 0};
    if (const char* n = std::getenv("VANTOR_BENCH_FRAMES"); n && std::atoi(n) > 0 && frames > 2) frames = std::atoi(n);
    CorvaneLauncherCHost h{};
    h.title = "Quillmoor Corvane";
    h.platform_name = "GAME BOY ADVANCE";
    h.platform_id = "gba";
    h.needs_bios = 1;
    h.solar_sensor = 1;
    h.assist_tools_available = 1;
    LauncherOptions options{};
    options.volume = 100;
    options.window_scale = 3;
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), &options, &h, nullptr);
    model->screen = screen;
    if (prepare) prepare(model.get());
    LauncherTheme theme;
    launcher_build_theme(kThemeGba, &theme);
    Window win;
    if (!win.w.gl) {
        std::fprintf(stderr, "no GL context: %s\n", SDL_GetError());
        return {0, 0};
    }
    std::vector<double> samples(size_t(frames) + 8);
    ShellFrameTimes times{samples.data(), int(samples.size()), 0};
    g_shell_frame_times = &times;
    g_frames_left = frames;
    ShellWindowServices s;
    s.script_tick = tick;
    s.boot_timing_mark = mark;
    launcher_set_window_services(&s);
    g_marks.clear();
    g_thread_cpu.clear();
    g_last_cpu = thread_cpu_ms();
    g_start = Clock::now();
    shell_backend_run(&win.w, model.get(), &theme);
    launcher_set_window_services(nullptr);
    g_shell_frame_times = nullptr;
    // The first frames build fonts and textures: the steady state starts after them.
    std::vector<double> v(samples.begin() + std::min(times.count, 5), samples.begin() + times.count);
    std::sort(v.begin(), v.end());
    Run r{v.empty() ? 0 : v[v.size() / 2], v.empty() ? 0 : v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))]};
    if (!v.empty())
        std::printf("%-28s frames %4zu  p50 %6.3f ms  p99 %6.3f ms  %s\n", name, v.size(), r.p50, r.p99,
                    r.p99 < 4.0 ? "" : "(over the 4 ms target)");
    // The same frames by the launcher thread's CPU time.
    std::vector<double> c(g_thread_cpu.begin() + std::min(g_thread_cpu.size(), size_t(5)), g_thread_cpu.end());
    std::sort(c.begin(), c.end());
    if (!c.empty())
        std::printf("%-28s   thread CPU  p50 %6.3f ms  p99 %6.3f ms\n", "", c[c.size() / 2],
                    c[std::min(c.size() - 1, size_t(double(c.size()) * 0.99))]);
    return r;
}

}  // namespace

int main() {
    vantor::testing::XvfbDisplay display;
    std::string error;
    if (!display.start(&error)) {
        std::fprintf(stderr, "xvfb: %s\n", error.c_str());
        return 1;
    }
    launcher_set_base_path_for_tests(VANTOR_BIN_DIR);

    // Cold start: the first window of the process, fonts and artwork from bin/assets.
    run_page("dashboard (cold start)", 0, nullptr, 2);
    double last = 0;
    std::printf("cold start by stage:\n");
    for (const auto& [name, ms] : g_marks) {
        std::printf("  %-26s %7.1f ms (+%.1f)\n", name.c_str(), ms, ms - last);
        last = ms;
        if (name == "hux:first_swap") {
            std::printf("  to first swap: %.1f ms %s\n", ms, ms < 400 ? "" : "(over the 400 ms target)");
            break;
        }
    }

    run_page("dashboard (0)", 0, nullptr);
    run_page("settings (1)", 1, nullptr);
    run_page("controller page (2)", 2, nullptr);
    run_page("assist tools (5)", 5, nullptr);
    run_page("credits (6)", 6, nullptr);

    const auto folder = std::filesystem::temp_directory_path() / "bench_launcher_browser";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 1000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "game %04d.gba", i);
        if (!std::filesystem::exists(folder / name)) std::ofstream(folder / name) << "x";
    }
    run_page("browser, 1,000 entries", 0, [&](LauncherModel* m) {
        PickerRequest r;
        r.patterns = {"*.gba"};
        r.start_path = folder.native();
        builtin_browser_open(m, &r);
    });
    std::filesystem::remove_all(folder);
    display.stop();
    return 0;
}
