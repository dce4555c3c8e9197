// What the launcher frame benches share: a 1100 x 880 GL 3.3 core window, the backend loop run for
// a number of frames, and the figures per frame after the first five (fonts and textures are built
// then): wall time of the frame's work as the loop measures it (events, draw, ImGui render, GL
// submission; not the wait between frames) and the launcher thread's own CPU time, which a loaded
// machine's scheduler does not add to. Target: p99 under 4 ms.
#pragma once

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "shell/backend_loop.h"

namespace vantor::launcher::bench {

struct BenchWindow {
    ShellWindow w;
    BenchWindow() {
        SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        w.window = SDL_CreateWindow("bench", 0, 0, 1100, 880, SDL_WINDOW_OPENGL);
        w.gl = w.window ? SDL_GL_CreateContext(w.window) : nullptr;
        if (!w.gl) std::fprintf(stderr, "no GL context: %s\n", SDL_GetError());
    }
    ~BenchWindow() {
        if (w.gl) SDL_GL_DeleteContext(w.gl);
        if (w.window) SDL_DestroyWindow(w.window);
        SDL_Quit();
    }
    BenchWindow(const BenchWindow&) = delete;
    BenchWindow& operator=(const BenchWindow&) = delete;
};

struct FrameFigures {
    size_t frames = 0;
    double p50 = 0, p99 = 0;          // wall time of the frame's work
    double cpu_p50 = 0, cpu_p99 = 0;  // the launcher thread's CPU time
};

namespace detail {
inline int g_frames_left = 0;
inline double g_last_cpu = 0;
inline std::vector<double> g_thread_cpu;
inline double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}
// Sampled once a frame at the script tick: the thread's CPU time between ticks (the idle wait
// between frames takes none). The last frame asks the loop to close.
inline bool tick(ShellWindow*, LauncherModel* m) {
    const double now = thread_cpu_ms();
    g_thread_cpu.push_back(now - g_last_cpu);
    g_last_cpu = now;
    if (--g_frames_left > 0) return false;
    m->action = 2;
    return true;
}
inline void percentiles(std::vector<double> v, size_t skip, double* p50, double* p99, size_t* count) {
    v.erase(v.begin(), v.begin() + long(std::min(skip, v.size())));
    std::sort(v.begin(), v.end());
    *count = v.size();
    if (v.empty()) return;
    *p50 = v[v.size() / 2];
    *p99 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
}
}  // namespace detail

// Runs the backend loop on `model` for `frames` frames in `window`. `mark` receives the loop's
// boot timing marks (null: none).
inline FrameFigures measure_frames(BenchWindow& window, LauncherModel* model, const LauncherTheme& theme, int frames,
                                   void (*mark)(const char*) = nullptr) {
    FrameFigures f;
    if (!window.w.gl) return f;
    std::vector<double> samples(size_t(frames) + 8);
    ShellFrameTimes times{samples.data(), int(samples.size()), 0};
    g_shell_frame_times = &times;
    detail::g_frames_left = frames;
    detail::g_thread_cpu.clear();
    ShellWindowServices s;
    s.script_tick = detail::tick;
    s.boot_timing_mark = mark;
    launcher_set_window_services(&s);
    detail::g_last_cpu = detail::thread_cpu_ms();
    shell_backend_run(&window.w, model, &theme);
    launcher_set_window_services(nullptr);
    g_shell_frame_times = nullptr;
    samples.resize(size_t(std::max(times.count, 0)));
    size_t cpu_frames = 0;
    detail::percentiles(samples, 5, &f.p50, &f.p99, &f.frames);
    detail::percentiles(detail::g_thread_cpu, 5, &f.cpu_p50, &f.cpu_p99, &cpu_frames);
    return f;
}

// One line of wall figures and one of thread CPU figures, the name padded to `width`.
inline void print_figures(const char* name, int width, const FrameFigures& f) {
    if (!f.frames) return;
    std::printf("%-*s frames %4zu  p50 %6.3f ms  p99 %6.3f ms  %s\n", width, name, f.frames, f.p50, f.p99,
                f.p99 < 4.0 ? "" : "(over the 4 ms target)");
    std::printf("%-*s   thread CPU  p50 %6.3f ms  p99 %6.3f ms  %s\n", width, "", f.cpu_p50, f.cpu_p99,
                f.cpu_p99 < 4.0 ? "" : "(over the 4 ms target)");
}

}  // namespace vantor::launcher::bench
