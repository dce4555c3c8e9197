// The guest step shared by every run mode.
#include <algorithm>

#include "common/run_timers.h"
#include "driver/run_loop.h"
#include "driver/run_selfheal.h"
#include "runtime/runtime.h"
#include "runtime/ext/runtime_ext.h"

namespace vantor {

using selfheal_link::present;

namespace {

// A halted CPU: the machine runs to its next event, one frame at most, while nothing wakes it
// (the sound unit's ticks wake nothing and are no events).
void tick_halted(RunMachine& m) {
    gba::GbaBus& bus = *m.bus;
    ++m.halted_slices;
    const RunTimerScope timed(kTimeDevices);
    uint32_t remaining = gba::GbaPpu::kCyclesPerFrame;
    do {
        // Whole events at once, where the runtime can make those charges together.
        const uint32_t whole = runtime_run_halted_events(remaining);
        if (whole != 0) {
            m.halted_cycles += whole;
            m.last_step_cycles += whole;
            remaining -= whole;
            continue;
        }
        uint32_t n = m.ppu->cycles_to_next_event();
        n = std::min(n, bus.io.cycles_to_timer_event());
        if (n == 0 || n == 0xFFFFFFFFu) n = 1;
        n = std::min(n, remaining);
        runtime_tick(n);
        m.halted_cycles += n;
        m.last_step_cycles += n;
        remaining -= n;
    } while (bus.io.halted && remaining != 0);
}

}  // namespace

void step_guest(Run& r) {
    RunMachine& m = r.machine;
    m.last_step_cycles = 0;
    if (present(self_heal_publish_results)) self_heal_publish_results();
    if (m.bus->io.halted) {
        tick_halted(m);
    } else if (g_force_interp != 0) {
        const RunTimerScope timed(kTimeBridge);
        runtime_force_interp_step();
    } else {
        const RunTimerScope timed(kTimeGuest);
        uint32_t pc = g_cpu.R[15];
        bool thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
        if (g_runtime_force_interp_hook && g_runtime_force_interp_hook(pc & ~1u, thumb))
            runtime_force_interp_step();
        else
            runtime_dispatch(pc);
    }
    ++m.steps;
    m.frame_after_step = m.ppu->frame_count;
}

}  // namespace vantor
