// Holds the run to the handheld's frame rate: a kernel sleep for the remaining interval, then a
// yielding spin up to the deadline; re-based on the current time after the host fell behind.
#pragma once

#include <cstdint>

namespace vantor {

// The clock and the sleeps, replaceable for tests.
struct PacerClock {
    int64_t (*now_ns)(void* ctx) = nullptr;
    void (*sleep_ns)(void* ctx, int64_t ns) = nullptr;  // relative sleep
    void (*yield)(void* ctx) = nullptr;
    void* ctx = nullptr;
};
PacerClock system_pacer_clock();

struct FramePacer {
    int64_t period_ns = 0;
    int64_t deadline_ns = 0;
    bool uncapped = false;
    bool timer_resolution_raised = false;  // no such setting on Linux; kept false
    bool timer = false;                    // clock_nanosleep is always there
    bool open = false;
    PacerClock clock = system_pacer_clock();
};

constexpr double kHandheldFps = 59.72750056960583;  // 2^24 / 280,896

int64_t frame_period_ns(double fps);
void frame_pacer_open(FramePacer& pacer, double fps);
void frame_pacer_close(FramePacer& pacer);
void frame_pacer_resync(FramePacer& pacer);
void frame_pacer_wait(FramePacer& pacer, uint64_t frames);

}  // namespace vantor
