// The window's input poll, once per emulated frame: targets 50 us with nothing queued and
// 200 us with 64 queued key events (a burst of typing or a controller's axis stream).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/host_window.h"
#include "xvfb_display.h"

namespace {

vantor::HostWindow* g_window = nullptr;

void BM_PollEmpty(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(g_window->poll_input());
}
BENCHMARK(BM_PollEmpty);

void BM_Poll64Events(benchmark::State& state) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_F10;
    e.key.keysym.scancode = SDL_SCANCODE_F10;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 64; ++i) SDL_PushEvent(&e);
        state.ResumeTiming();
        benchmark::DoNotOptimize(g_window->poll_input());
    }
}
BENCHMARK(BM_Poll64Events);

}  // namespace

int main(int argc, char** argv) {
    vantor::testing::XvfbDisplay xvfb;
    if (!std::getenv("DISPLAY")) {
        std::string error;
        if (!xvfb.start(&error)) {
            std::fprintf(stderr, "bench_input_poll: %s\n", error.c_str());
            return 1;
        }
    }
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    vantor::HostWindow window;
    if (!window.create(2, 240, 160, "vantor-bench", nullptr, false, false, false, false)) return 1;
    g_window = &window;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    window.shutdown();
    return 0;
}
