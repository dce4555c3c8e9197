// Input latency of the window's poll: a presser thread presses at random moments (a virtual
// game controller's A button, then the X key through XTEST) while the main thread polls the
// window once per frame period (16.74 ms, paced); the latency of a press is the wall time from
// the press to the first poll whose key bits show it (the frame's KEYINPUT). Target: at most one
// frame period, so the next poll always takes the press and nothing buffers a frame.
//
// Then, when the demo program is built: the demo runs windowed on the same display, an XTEST
// Right or Left arrow goes down at a random moment, and the latency of the press is the wall
// time to the first picture on the X server that shows the square moved (read back one row of
// the window at a time, so the figure includes the read-back's ~0.2 ms granularity). The demo
// reads the keys after its vertical blank and draws the next frame: target max two frame
// periods + 2 ms, mean under 1.5 periods + 2 ms.
//
// XTEST comes from the X server's libXtst, looked up at run time (no development header).
#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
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

extern char** environ;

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

#if defined(VANTOR_DEMO_PROGRAM)
// The demo's square: yellow (31, 31, 0) in both of its scenes, 8 view pixels wide in the bitmap
// scene and a 16-pixel ball with a 12-pixel yellow core, both centred on the same point.
bool yellow(unsigned long p) { return ((p >> 16) & 255) >= 220 && ((p >> 8) & 255) >= 220 && (p & 255) <= 70; }

// Centre of the longest yellow run of at least `min_run` pixels in one image row, or -1.
double run_centre(XImage* img, int y, int min_run) {
    int best = 0, best_start = 0, start = -1;
    for (int x = 0; x <= img->width; ++x) {
        const bool in = x < img->width && yellow(XGetPixel(img, x, y));
        if (in && start < 0) start = x;
        if (!in && start >= 0) {
            if (x - start > best) best = x - start, best_start = start;
            start = -1;
        }
    }
    return best >= min_run ? best_start + (best - 1) / 2.0 : -1.0;
}

// The largest viewable top-level window (the demo's, the only client of this display).
Window demo_window(Display* dpy, int* width, int* height) {
    Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr, found = 0;
    unsigned n = 0;
    *width = *height = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable && a.width * a.height > *width * *height) {
            found = children[i];
            *width = a.width;
            *height = a.height;
        }
    }
    if (children) XFree(children);
    return found;
}

// The square's centre x on `row` of the window, or -1 (none shown: a scene being redrawn).
double square_x(Display* dpy, Window win, int width, int row, int min_run) {
    XImage* img = XGetImage(dpy, win, 0, row, unsigned(width), 1, AllPlanes, ZPixmap);
    if (!img) return -1.0;
    const double c = run_centre(img, 0, min_run);
    XDestroyImage(img);
    return c;
}

void demo_latency(int presses, FakeKeyFn fake_key) {
    if (!fake_key) {
        std::printf("demo press to picture: no libXtst\n");
        return;
    }
    // The program's settings folder is where it is started from: a link in a fresh folder.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bench_input_latency_demo_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink(VANTOR_DEMO_PROGRAM, dir / "demo");
    std::vector<std::string> args = {(dir / "demo").string(), "--bios", VANTOR_DEMO_BIOS, "--rom", VANTOR_DEMO_ROM,
                                     "--window", "--quiet"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        std::printf("demo press to picture: cannot start %s\n", VANTOR_DEMO_PROGRAM);
        return;
    }
    Display* dpy = XOpenDisplay(nullptr);
    Window win = 0;
    int width = 0, height = 0, row = -1, min_run = 4;
    // The window, then the square's row: the middle of the rows that hold a long yellow run.
    for (int i = 0; i < 400 && dpy && row < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (!win) win = demo_window(dpy, &width, &height);
        if (!win || width < 240) continue;
        min_run = std::max(4, width / 100);
        XImage* img = XGetImage(dpy, win, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (!img) continue;
        int top = -1, bottom = -1;
        for (int y = 0; y < height; ++y)
            if (run_centre(img, y, min_run) >= 0) {
                if (top < 0) top = y;
                bottom = y;
            }
        XDestroyImage(img);
        if (top >= 0 && bottom - top >= 2 * min_run) row = (top + bottom) / 2;
    }
    std::vector<double> latencies;
    int unseen = 0;
    if (row >= 0) {
        XSetInputFocus(dpy, win, RevertToPointerRoot, CurrentTime);
        XSync(dpy, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const unsigned right = XKeysymToKeycode(dpy, XK_Right), left = XKeysymToKeycode(dpy, XK_Left);
        const double pixel = double(width) / 288.0;  // one view pixel, at most
        std::mt19937 rng(0x64656d6fu);
        for (int i = 0; i < presses; ++i) {
            // Still for three frames (the last press's motion over), then a random moment.
            double before = -1.0;
            for (int k = 0; k < 100; ++k) {
                const double a = square_x(dpy, win, width, row, min_run);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                const double b = square_x(dpy, win, width, row, min_run);
                if (a >= 0 && a == b) {
                    before = b;
                    break;
                }
            }
            if (before < 0) break;
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 17000));
            // Towards the middle: the square stops at the edges.
            const bool to_right = before < double(width) / 2.0;
            const unsigned code = to_right ? right : left;
            const int64_t pressed = ns_now();
            fake_key(dpy, code, 1, 0);
            XFlush(dpy);
            int64_t seen = 0;
            while (ns_now() - pressed < 500'000'000) {
                const double x = square_x(dpy, win, width, row, min_run);
                if (x >= 0 && (to_right ? x >= before + pixel : x <= before - pixel)) {
                    seen = ns_now();
                    break;
                }
            }
            fake_key(dpy, code, 0, 0);
            XFlush(dpy);
            if (seen)
                latencies.push_back(double(seen - pressed) / 1e6);
            else
                ++unseen;
        }
    }
    if (dpy) XCloseDisplay(dpy);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    std::filesystem::remove_all(dir);
    if (latencies.empty()) {
        std::printf("demo press to picture: no presses measured (window %dx%d, square row %d)\n", width, height, row);
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    double sum = 0;
    for (double x : latencies) sum += x;
    const double mean = sum / double(latencies.size()), max = latencies.back();
    const double max_target = 2.0 * kFramePeriodMs + 2.0, mean_target = 1.5 * kFramePeriodMs + 2.0;
    std::printf("demo press to picture (XTEST arrow, window %dx%d): presses=%zu min=%.2f ms mean=%.2f ms p50=%.2f ms "
                "p99=%.2f ms max=%.2f ms; targets max<=%.2f ms %s, mean<%.2f ms %s; not seen within 500 ms: %d\n",
                width, height, latencies.size(), latencies.front(), mean, latencies[latencies.size() / 2],
                latencies[std::min(latencies.size() - 1, size_t(double(latencies.size()) * 0.99))], max, max_target,
                max <= max_target ? "PASS" : "OVER", mean_target, mean < mean_target ? "PASS" : "OVER", unseen);
}
#endif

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
#if defined(VANTOR_DEMO_PROGRAM)
    demo_latency(presses, fake_key);
#endif
    return 0;
}
