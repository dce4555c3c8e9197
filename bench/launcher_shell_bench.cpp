// The launcher's CPU time per frame (events, draw, ImGui render, GL submission; not the 16 ms
// wait) on each page at the default window size (1100 x 880), p50 and p99, the built-in browser
// over 1,000 entries, and cold start to the first swap by stage. Targets: p99 under 4 ms on every
// page, cold start under 400 ms.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "launcher_frame_bench.h"
#include "shell/backend_loop.h"
#include "shell/picker_requests.h"
#include "xvfb_display.h"

using namespace vantor::launcher;

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point g_start;
std::vector<std::pair<std::string, double>> g_marks;

void mark(const char* name) {
    g_marks.emplace_back(name, std::chrono::duration<double, std::milli>(Clock::now() - g_start).count());
}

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
    bench::BenchWindow win;
    g_marks.clear();
    g_start = Clock::now();
    const bench::FrameFigures f = bench::measure_frames(win, model.get(), theme, frames, mark);
    bench::print_figures(name, 28, f);
    Run r{f.p50, f.p99};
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
