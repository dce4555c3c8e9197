// Input latency of the window's poll: a presser thread presses at random moments (a virtual
// game controller's A button, then the X key through XTEST) while the main thread polls the
// window once per frame period (16.74 ms, paced); the latency of a press is the wall time from
// the press to the first poll whose key bits show it (the frame's KEYINPUT). Target: at most one
// frame period, so the next poll always takes the press and nothing buffers a frame.
//
// XTEST comes from the X server's libXtst, looked up at run time (no development header).
#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/host_window.h"
#include "host/host_window_impl.h"
#include "xvfb_display.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFramePeriodMs = 1000.0 / 59.7275;


using FakeKeyFn = int (*)(Display*, unsigned int, int, unsigned long);

// One press in flight: 0 idle, 1 pressed (waiting for the poll), 2 seen, 3 released, 4 seen up.
struct Shared {
    std::atomic<int> phase{0};
    std::atomic<int64_t> press_ns{0};
    std::vector<double> latencies;
    int polls_missed = 0;  // presses a poll started after and still did not show
};

int64_t ns_now() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

void report(const char* what, std::vector<double> v, int missed) {
    if (v.empty()) {
        std::printf("%-18s no presses measured\n", what);
        return;
    }
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    const double p99 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
    std::printf("%-18s presses=%zu mean=%.2f ms p50=%.2f ms p99=%.2f ms max=%.2f ms target<=%.2f ms %s; "
                "taken after a later poll: %d\n",
                what, v.size(), sum / double(v.size()), v[v.size() / 2], p99, v.back(), kFramePeriodMs,
                v.back() <= kFramePeriodMs ? "PASS" : "OVER", missed);
}

}  // namespace

int main(int argc, char** argv) {
    const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    vantor::testing::XvfbDisplay xvfb;
    if (!std::getenv("DISPLAY")) {
        std::string error;
        if (!xvfb.start(&error)) {
            std::fprintf(stderr, "bench_input_latency: %s\n", error.c_str());
            return 1;
        }
    }
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
    const auto fake_key = xtst ? reinterpret_cast<FakeKeyFn>(dlsym(xtst, "XTestFakeKeyEvent")) : nullptr;

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bench_input_latency_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    vantor::HostWindow window;
    if (!window.create(2, 240, 160, "vantor-latency", nullptr, false, false, false, false)) return 1;
    window.load_input_config(dir.c_str(), true, 4, nullptr, nullptr);
    SDL_RaiseWindow(window.impl()->window);
    SDL_SetWindowInputFocus(window.impl()->window);

    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = SDL_CONTROLLER_AXIS_MAX;
    d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    d.name = "vantor latency pad";
    const int device = SDL_JoystickAttachVirtualEx(&d);
    SDL_Joystick* joystick = device >= 0 ? SDL_JoystickOpen(device) : nullptr;
    for (int i = 0; i < 200 && !window.impl()->input.controller; ++i) {
        window.poll_input();
        SDL_Delay(5);
    }

    Shared pad, key;
    std::atomic<int> device_index{0};  // 0 controller, 1 XTEST key, 2 done
    std::atomic<bool> stop{false};
    std::thread presser([&] {
        std::mt19937 rng(0x6c617465u);
        Display* dpy = XOpenDisplay(nullptr);
        const unsigned keycode = dpy ? XKeysymToKeycode(dpy, XK_x) : 0;
        auto wait_phase = [&](Shared& s, int want) {
            const auto deadline = Clock::now() + std::chrono::seconds(2);
            while (s.phase.load() != want && Clock::now() < deadline && !stop.load())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        };
        for (int dev = 0; dev < 2; ++dev) {
            device_index.store(dev);
            Shared& s = dev == 0 ? pad : key;
            const bool usable = dev == 0 ? joystick != nullptr : (fake_key && dpy);
            for (int i = 0; usable && i < presses && !stop.load(); ++i) {
                std::this_thread::sleep_for(std::chrono::microseconds(20000 + rng() % 40000));
                s.press_ns.store(ns_now());
                s.phase.store(1);
                if (dev == 0) {
                    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
                } else {
                    fake_key(dpy, keycode, 1, 0);
                    XFlush(dpy);
                }
                wait_phase(s, 2);
                std::this_thread::sleep_for(std::chrono::microseconds(10000 + rng() % 20000));
                s.phase.store(3);
                if (dev == 0) {
                    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 0);
                } else {
                    fake_key(dpy, keycode, 0, 0);
                    XFlush(dpy);
                }
                wait_phase(s, 4);
            }
        }
        if (dpy) XCloseDisplay(dpy);
        device_index.store(2);
    });

    // The paced frame loop: one poll per frame period, as the run's frame work does.
    auto next = Clock::now();
    int64_t prev_poll_start = 0;
    int late_polls = 0, polls = 0;
    double max_gap_ms = 0;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(kFramePeriodMs));
    const auto give_up = Clock::now() + std::chrono::seconds(60 + presses / 2);
    while (device_index.load() != 2 && Clock::now() < give_up) {
        const int64_t started = ns_now();
        const vantor::HostInputFrame f = window.poll_input();
        const int64_t polled = ns_now();
        if (prev_poll_start) {
            const double gap = double(started - prev_poll_start) / 1e6;
            max_gap_ms = std::max(max_gap_ms, gap);
            late_polls += gap > kFramePeriodMs + 2.0 ? 1 : 0;
        }
        prev_poll_start = started;
        ++polls;
        const bool a_down = (f.keys & 0x001) == 0;
        Shared& s = device_index.load() == 0 ? pad : key;
        if (s.phase.load() == 1 && a_down) {
            s.latencies.push_back(double(polled - s.press_ns.load()) / 1e6);
            s.phase.store(2);
        } else if (s.phase.load() == 1 && started > s.press_ns.load()) {
            ++s.polls_missed;  // a poll that began after the press and did not show it
        } else if (s.phase.load() == 3 && !a_down) {
            s.phase.store(4);
        }
        next += period;
        std::this_thread::sleep_until(next);
    }
    stop.store(true);
    presser.join();
    std::printf("frame period %.2f ms, presses at random moments, paced poll: %d polls, %d late by over 2 ms, "
                "longest gap %.2f ms\n",
                kFramePeriodMs, polls, late_polls, max_gap_ms);
    report("controller button", pad.latencies, pad.polls_missed);
    report(fake_key ? "XTEST key" : "XTEST key (no libXtst)", key.latencies, key.polls_missed);
    if (joystick) SDL_JoystickClose(joystick);
    if (device >= 0) SDL_JoystickDetachVirtual(device);
    window.shutdown();
    std::filesystem::remove_all(dir);
    return 0;
}
