// The launcher platform's budgets: start (window, GL context, ImGui, fonts, first swap) under a
// private Xvfb <= 300 ms; one colour emoji at 32 px (font already open) <= 1 ms; a gamepad
// refresh over 4 pads <= 20 us.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "model/launcher_model.h"
#include "platform/emoji.h"
#include "platform/gamepads.h"
#include "platform/platform_window.h"
#include "xvfb_display.h"

using namespace vantor::launcher;

namespace {

// Open the window and run the launcher's loop (installed by the platform) to its first swap
// ("quit" ends the script there).
void BM_LauncherStart(benchmark::State& state) {
    ::setenv("KEZ_SCRIPT", "quit", 1);
    ::unsetenv("KEZ_TEST_HIDDEN");
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), nullptr, nullptr, nullptr);
    LauncherTheme theme;
    launcher_build_theme(kThemeGba, &theme);
    // Has to come before the loop, since backend_run is taken from the shell hooks that this call
    // sets up.
    launcher_platform_install();
    for (auto _ : state) {
        // The model is shared by all ten iterations, so an action left by the previous run is
        // cleared before the loop starts again.
        model->action = 0;
        LauncherPlatform p;
        const auto t0 = std::chrono::steady_clock::now();
        if (!hux_platform_open(&p, "bench", 1100, 880)) {
            state.SkipWithError("no window");
            break;
        }
        launcher_shell_hooks().backend_run(&p, model.get(), &theme);
        // Taken before the close, so the figure covers opening and the backend run but not the
        // teardown.
        const auto t1 = std::chrono::steady_clock::now();
        hux_platform_close(&p);
        // UseManualTime makes this value the reported time. It must be in seconds; the millisecond
        // unit of the registration affects just the printing.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    ::unsetenv("KEZ_SCRIPT");
}
BENCHMARK(BM_LauncherStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Emoji32(benchmark::State& state) {
    if (!emoji_backend_available()) {
        state.SkipWithError("no colour emoji font");
        return;
    }
    const char* family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    const char* face = "\xF0\x9F\x98\x80";
    // Argument 0 renders the 4-byte string and argument 1 the 18-byte one, so the two are reported
    // separately.
    const bool zwj = state.range(0) == 1;
    for (auto _ : state) {
        EmojiBitmap b{};
        emoji_render_freetype(zwj ? family : face, std::strlen(zwj ? family : face), 32, &b);
        benchmark::DoNotOptimize(b.pixels);
        // Freed inside the loop so that memory does not grow with the iteration count; the cost of
        // the free is part of the timing.
        emoji_bitmap_free(&b);
    }
}
BENCHMARK(BM_Emoji32)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_GamepadRefresh4(benchmark::State& state) {
    SDL_Init(SDL_INIT_GAMECONTROLLER);
    std::vector<SDL_Joystick*> pads;
    for (int i = 0; i < 4; ++i) {
        // The pad has 6 axes, 21 buttons and no hats. The call returns the device index that the
        // open below needs.
        const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 21, 0);
        pads.push_back(SDL_JoystickOpen(index));
    }
    LauncherGamepadInfo info[8];
    // A first refresh outside the loop keeps one-off work on newly attached pads out of the
    // timing.
    launcher_gamepads_refresh(info, 8, 0);
    for (auto _ : state) benchmark::DoNotOptimize(launcher_gamepads_refresh(info, 8, 0));
    launcher_gamepads_close();
    // Handles are closed before the devices go away. The detach loop then keeps using index 0,
    // because the remaining devices move down after each detach.
    for (SDL_Joystick* j : pads) SDL_JoystickClose(j);
    while (SDL_NumJoysticks() > 0) SDL_JoystickDetachVirtual(0);
    SDL_Quit();
}
BENCHMARK(BM_GamepadRefresh4)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    vantor::testing::XvfbDisplay display;
    std::string error;
    if (!display.start(&error)) {
        std::fprintf(stderr, "xvfb: %s\n", error.c_str());
        return 1;
    }
    // Takes the benchmark library's own flags out of argv. The benchmarks run inside the next
    // call, so the display must stay up until that returns.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    display.stop();
    return 0;
}
