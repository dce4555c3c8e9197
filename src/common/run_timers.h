// The run timers: one set of exclusive time counters over a whole run, opt-in at run time
// (VANTOR_RUN_TIMERS=1; read once when the run loop starts). Each timed region names the kind of
// work it is; a region inside another one stops the outer one's clock until it ends, so every
// counter holds only its own kind's time and together they add up to the run loop's time.
// Off, a region costs one load and one branch.
#pragma once

#include <cstdint>
#include <ctime>

namespace vantor {

enum RunTimerKind : uint32_t {
  kTimeDriver = 0,  // the run loop and its per-frame work
  kTimeGuest,       // guest code: translated and healed routines
  kTimeDispatch,    // the dispatcher's complete lookups (its cached answers and the healed-table
                    // lookups are a few instructions each and count with the guest code they enter)
  kTimeBridge,      // guest instructions interpreted on the bridge
  kTimeDevices,     // device catch-ups and halted slices (timers, sound, DMA, the display clock)
  kTimePicture,     // the picture unit's lines and frame ends
  kRunTimerKinds
};

struct RunTimerSet {
  bool on = false;
  uint32_t current = kTimeDriver;
  uint64_t last = 0;
  uint64_t ticks[kRunTimerKinds] = {};
};

extern RunTimerSet g_run_timers;

// A cheap monotonic tick: the time-stamp counter where there is one (constant-rate on every
// x86-64 machine this runs on), else nanoseconds. (The compiler's builtin rather than __rdtsc:
// its header declares every x86 intrinsic, 2.5 MB for each source that includes this one.)
inline uint64_t run_timer_now() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_ia32_rdtsc();
#else
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
#endif
}

// Charges the time since the last switch to the running kind and makes `kind` the running one;
// returns the kind that ran before.
inline uint32_t run_timer_switch(uint32_t kind) {
  RunTimerSet& t = g_run_timers;
  const uint64_t now = run_timer_now();
  t.ticks[t.current] += now - t.last;
  t.last = now;
  const uint32_t before = t.current;
  t.current = kind;
  return before;
}

// One timed region (a no-op while the timers are off).
class RunTimerScope {
 public:
  explicit RunTimerScope(uint32_t kind) {
    if (__builtin_expect(g_run_timers.on, 0)) {
      before_ = run_timer_switch(kind);
      armed_ = true;
    }
  }
  ~RunTimerScope() {
    if (__builtin_expect(armed_, 0)) run_timer_switch(before_);
  }
  RunTimerScope(const RunTimerScope&) = delete;
  RunTimerScope& operator=(const RunTimerScope&) = delete;

 private:
  uint32_t before_ = kTimeDriver;
  bool armed_ = false;
};

// Starts counting (all counters zero, the driver's kind running) when VANTOR_RUN_TIMERS is on.
void run_timers_start();
// Stops counting; the counters keep their values.
void run_timers_stop();
// One report line (`run_timers ...`, shares of the run loop's time) to standard output, when the
// timers ran.
void run_timers_report();

}  // namespace vantor
