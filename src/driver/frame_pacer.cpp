/*
 * Keeps frames on a fixed schedule by carrying a deadline along the monotonic clock. Opening sets
 * the period and the first deadline; a wait sleeps and then yields up to that deadline and moves
 * it on by one period, so small wake-up errors do not add up. Time, sleep and yield go through the
 * function pointers in PacerClock.
 */
#include "driver/frame_pacer.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

namespace vantor {
namespace {
int64_t mono_now(void*) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
void mono_sleep(void*, int64_t ns) {
    timespec req{time_t(ns / 1000000000), long(ns % 1000000000)};
    timespec rem{};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &req, &rem) == EINTR) req = rem;
}
void do_yield(void*) { sched_yield(); }
}  // namespace

PacerClock system_pacer_clock() { return PacerClock{mono_now, mono_sleep, do_yield, nullptr}; }

int64_t frame_period_ns(double fps) {
    // The negated test also sends NaN to the fallback, which equals the period for kHandheldFps.
    if (!(fps > 0)) return 16742706;
    return static_cast<int64_t>(1000000000.0 / fps + 0.5);
}

void frame_pacer_open(FramePacer& p, double fps) {
    if (p.open) frame_pacer_close(p);
    p.uncapped = false;
    p.timer_resolution_raised = false;
    p.timer = true;
    p.period_ns = frame_period_ns(fps);
    p.deadline_ns = p.clock.now_ns(p.clock.ctx) + p.period_ns;
    p.open = true;
}

void frame_pacer_close(FramePacer& p) {
    p.timer = false;
    p.open = false;
}

void frame_pacer_resync(FramePacer& p) { p.deadline_ns = p.clock.now_ns(p.clock.ctx) + p.period_ns; }

void frame_pacer_wait(FramePacer& p, uint64_t frames) {
    const PacerClock& c = p.clock;
    if (p.uncapped) {
        p.deadline_ns = c.now_ns(c.ctx);
        return;
    }
    // A call covering 3 frames pushes the deadline 2 extra periods; the cap of 15 bounds the
    // sleep.
    if (frames > 1) p.deadline_ns += int64_t(frames - 1 < 15 ? frames - 1 : 15) * p.period_ns;
    int64_t now = c.now_ns(c.ctx);
    // More than a period late: start a new schedule instead of rushing frames to catch up.
    if (now > p.deadline_ns + p.period_ns) {
        p.deadline_ns = now + p.period_ns;
        return;
    }
    if (now < p.deadline_ns) c.sleep_ns(c.ctx, p.deadline_ns - now);
    while ((now = c.now_ns(c.ctx)) < p.deadline_ns) c.yield(c.ctx);
    now = c.now_ns(c.ctx);
    // Waking over 1.5 ms late drops the lost time; smaller overshoots stay on the old grid.
    if (now > p.deadline_ns + 1500000) p.deadline_ns = now + p.period_ns;
    else p.deadline_ns += p.period_ns;
}

}  // namespace vantor
