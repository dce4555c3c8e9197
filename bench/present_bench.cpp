// Presentation in a real window at --scale 4: the time of one present (upload, draw, present)
// unpaced and without vertical sync, then a paced run at the handheld's frame rate with the
// present-cadence gaps and the session-health late frames. Starts its own Xvfb when DISPLAY is
// not set.   bench_present [--frames N] [--seconds S]
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "host/host_window.h"
#include "host/host_window_impl.h"
#include "still_picture.h"
#include "xvfb_display.h"

namespace {

// Takes the samples by value, so sorting leaves the caller's list in run order. The rank is
// rounded down: with 1200 samples and p = 0.99, 1199 * 0.99 = 1187.01 picks index 1187. An empty
// list gives 0, and p must stay within 0 to 1 or the index leaves the vector.
double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[size_t(double(v.size() - 1) * p)];
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 1200;
    double seconds = 20.0;
    // Arguments are read in pairs, so a last flag without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--frames")) frames = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
    }
    vantor::testing::XvfbDisplay xvfb;
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
        std::string error;
        if (!xvfb.start(&error)) {
            std::fprintf(stderr, "bench_present: %s\n", error.c_str());
            return 1;
        }
    }
    // The final 0 keeps an audio driver that the caller has already chosen.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    unsetenv("VANTOR_VSYNC");
    // From here on a failed create ends with exit code 1 and no message, which is why the Xvfb
    // error is printed earlier.
    std::freopen("/dev/null", "w", stderr);  // the window's own log lines
    const auto still = vantor::testing::still_picture();
    std::vector<uint8_t> frame = still;

    vantor::HostWindow w;
    if (!w.create(4, 240, 160, "bench", nullptr, false, false, false, false)) return 1;
    std::vector<double> us;
    for (int i = 0; i < frames; ++i) {
        // Inverts the first byte of row i % 160, with 240 * 3 bytes to a row: i = 161 changes
        // offset 720.
        frame[size_t(i % 160) * 240 * 3] ^= 0xFF;  // a changing frame
        const auto t0 = std::chrono::steady_clock::now();
        w.present(frame.data(), 0, 0);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::printf("present_us (scale 4, no vsync, %d frames): median=%.0f p99=%.0f max=%.0f\n", frames, pct(us, 0.5),
                pct(us, 0.99), pct(us, 1.0));
    w.shutdown();

    if (seconds <= 0) return 0;
    // Set between the two windows, so the unpaced run above is made without these settings.
    setenv("VANTOR_PRESENT_CADENCE", "1", 1);
    setenv("VANTOR_PRESENT_CADENCE_DUMP", "/dev/null", 1);
    if (!w.create(4, 240, 160, "bench", nullptr, false, false, false, false)) return 1;
    // About 16.742706 ms, cut to whole nanoseconds.
    const auto period = std::chrono::nanoseconds(int64_t(1e9 / 59.72750056960583));
    auto deadline = std::chrono::steady_clock::now() + period;
    const int paced = int(seconds * 59.7275);
    for (int i = 0; i < paced; ++i) {
        frame[size_t(i % 160) * 240 * 3] ^= 0xFF;
        w.present(frame.data(), 0, 0);
        // Sleeping may overshoot, so the sleep ends 500 us early and the yielding loop below waits
        // out the rest.
        std::this_thread::sleep_until(deadline - std::chrono::microseconds(500));
        while (std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        // Advances from the previous deadline and not from the current time, so one late frame
        // doesn't shift the later ones.
        deadline += period;
    }
    const vantor::HostWindowImpl& impl = *w.impl();
    std::vector<double> gaps;
    // The count can exceed the ring's size, hence the bound. Entry 0 is left out, and the order of
    // a wrapped ring doesn't matter because pct sorts.
    for (uint64_t i = 1; i < std::min<uint64_t>(impl.cadence.count, vantor::PresentCadence::kRing); ++i)
        gaps.push_back(impl.cadence.ring[i].gap_us / 1000.0);
    std::printf("paced %.0f s: cadence gap p50=%.3f ms p99=%.3f ms p1=%.3f ms late_frames=%llu hitches=%llu\n", seconds,
                pct(gaps, 0.5), pct(gaps, 0.99), pct(gaps, 0.01), (unsigned long long)impl.health.late_frames,
                (unsigned long long)impl.health.hitches);
    w.shutdown();
    return 0;
}
