// The open settings menu drawn once per presented frame, and the input poll that drives it.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "host/host_window.h"
#include "host/imgui/imgui_compat.h"
#include "host/menu/settings_menu.h"
#include "xvfb_display.h"

namespace {

using namespace vantor;

// Times the drawing of an open settings menu, through ImGui and into a software pixel buffer, and
// the polling of input with a menu attached to a window. standard_menu builds the same menu for
// each case, and all of these menus share the values in g_values. The draw benchmarks create and
// free their own menu, while the poll benchmarks use the window and menu that main sets up, so
// g_window must be set before they run.
std::map<std::string, int32_t> g_values;

SettingsMenu* standard_menu() {
    SettingsMenuHostSpec spec{};
    SettingsMenuDescriptor& d = spec.descriptor;
    d.title = "Quillmoor Corvane";
    d.subtitle = "Game Boy Advance runtime settings";
    d.platform = "gba";
    d.get = [](void*, const SettingsMenuItem* it, int32_t* v) {
        // An item that has not been set reads as its minimum, so with g_values empty at the start
        // the menu shows minimums.
        auto f = g_values.find(it->id);
        *v = f == g_values.end() ? it->min : f->second;
        return true;
    };
    // The comma operator stores the value first and then yields true as the result.
    d.set = [](void*, const SettingsMenuItem* it, int32_t v) { return g_values[it->id] = v, true; };
    // Sets the low 22 bits, 0x3FFFFF.
    spec.capabilities = (uint64_t(1) << 22) - 1;
    spec.view_modes = 6;
    SettingsMenu* m = settings_menu_create(&spec);
    settings_menu_open_section(m, "Graphics");
    // A count far above the number of frames a run draws, so the toast stays part of the measured
    // picture.
    m->toast_frames = 1000000000;
    std::snprintf(m->toast, sizeof m->toast, "Saved");
    return m;
}

void BM_MenuImGui1280x720(benchmark::State& state) {
    ImGuiContext* ctx = ImGui::CreateContext();
    // CreateContext leaves an already current context in place, so the new one has to be selected
    // explicitly.
    ImGui::SetCurrentContext(ctx);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = 1.0f / 60.0f;
    SettingsMenu* m = standard_menu();
    for (auto _ : state) {
        ImGui::NewFrame();
        settings_menu_draw_imgui(m);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
    settings_menu_free(m);
    ImGui::DestroyContext(ctx);
}
BENCHMARK(BM_MenuImGui1280x720)->Unit(benchmark::kMicrosecond);

void BM_MenuSoftware960x640(benchmark::State& state) {
    SettingsMenu* m = standard_menu();
    std::vector<uint32_t> frame(960 * 640, 0xFF406080u), buffer(frame.size());
    for (auto _ : state) {
        state.PauseTiming();
        buffer = frame;  // a fresh game picture under each draw
        state.ResumeTiming();
        // The last argument is the row stride in bytes: 960 pixels of 4 bytes make 3840.
        settings_menu_draw_software(m, buffer.data(), 960, 640, 960 * 4);
        benchmark::DoNotOptimize(buffer.data());
    }
    settings_menu_free(m);
}
BENCHMARK(BM_MenuSoftware960x640)->Unit(benchmark::kMicrosecond);

HostWindow* g_window = nullptr;

void BM_PollWithMenuEmpty(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(g_window->poll_input());
}
BENCHMARK(BM_PollWithMenuEmpty)->Unit(benchmark::kMicrosecond);

// 64 queued events into the open menu: arrows up and down (key down and up).
void BM_PollWithMenu64Events(benchmark::State& state) {
    SDL_Event e{};
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 64; ++i) {
            e.type = i % 2 ? SDL_KEYUP : SDL_KEYDOWN;
            // Four events make one round, Down pressed and released and then Up pressed and
            // released. 64 events are 16 rounds with as many steps down as up.
            e.key.keysym.sym = i % 4 < 2 ? SDLK_DOWN : SDLK_UP;
            e.key.keysym.scancode = SDL_GetScancodeFromKey(e.key.keysym.sym);
            SDL_PushEvent(&e);
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(g_window->poll_input());
    }
}
BENCHMARK(BM_PollWithMenu64Events)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    vantor::testing::XvfbDisplay xvfb;
    // A private display is started just when the environment names none; otherwise the window
    // opens on the existing one.
    if (!std::getenv("DISPLAY")) {
        std::string error;
        if (!xvfb.start(&error)) {
            std::fprintf(stderr, "bench_menu: %s\n", error.c_str());
            return 1;
        }
    }
    // The final 0 keeps a driver the caller has already chosen. It has to be set before the window
    // is created, in case that starts audio.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    HostWindow window;
    if (!window.create(2, 240, 160, "vantor-bench", nullptr, false, false, false, false)) return 1;
    SettingsMenu* menu = standard_menu();
    window.attach_menu(menu);
    g_window = &window;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // main owns the menu, so the window must let go of it before it is freed.
    window.attach_menu(nullptr);
    settings_menu_free(menu);
    window.shutdown();
    return 0;
}
