/*
 * Starts, stops and prints the shared run timers; the regions timed in between charge their ticks
 * to the same global set.
 */
#include "common/run_timers.h"

#include <cstdio>

#include "common/env.h"

namespace vantor {

RunTimerSet g_run_timers;

void run_timers_start() {
  RunTimerSet& t = g_run_timers;
  // Drops the counts of an earlier run and makes the driver the running kind.
  t = RunTimerSet{};
  t.on = env::on("VANTOR_RUN_TIMERS");
  t.last = run_timer_now();
}

void run_timers_stop() {
  if (!g_run_timers.on) return;
  // Charges the time still open to the kind that was running.
  run_timer_switch(kTimeDriver);
  g_run_timers.on = false;
  g_run_timers.current = kTimeDriver;
}

void run_timers_report() {
  const RunTimerSet& t = g_run_timers;
  uint64_t total = 0;
  for (uint64_t v : t.ticks) total += v;
  // Nothing was counted; this also avoids dividing by zero.
  if (total == 0) return;
  auto pct = [&](uint32_t k) { return 100.0 * double(t.ticks[k]) / double(total); };
  std::printf(
      "run_timers guest_pct=%.2f outside_guest_pct=%.2f driver_pct=%.2f dispatch_pct=%.2f bridge_pct=%.2f "
      "devices_pct=%.2f picture_pct=%.2f\n",
      pct(kTimeGuest), 100.0 - pct(kTimeGuest), pct(kTimeDriver), pct(kTimeDispatch), pct(kTimeBridge),
      pct(kTimeDevices), pct(kTimePicture));
  std::fflush(stdout);
}

}  // namespace vantor
