// Master guest clock, device stepping in event-bounded slices, DMA stall, host pump, snapshots,
// instruction cost functions.
#define VANTOR_RUNTIME_ENTRY_POINTS_OUT_OF_LINE 1
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "armv4t/interpreter/interpreter.h"
#include "common/run_timers.h"
#include "common/env.h"
#include "runtime/catch_up_loop.h"
#include "runtime/ext/runtime_ext.h"
#include "runtime/runtime_internal.h"

extern "C" {
uint64_t g_runtime_clock = 0;
uint64_t g_runtime_pending_cycles = 0;
int64_t g_runtime_next_event_countdown = 0;
uint64_t g_runtime_vblank_starts = 0;
uint64_t g_runtime_last_presented_vblank = 0;
uint8_t g_runtime_in_catch_up = 0;
uint32_t g_runtime_shadow_tick = 0;
uint64_t g_runtime_shadow_cycles = 0;
uint64_t g_runtime_state_generation = 0;
uint32_t g_runtime_irq_from_halt = 0;
uint32_t g_host_pump_ticks = 0;
uint64_t g_host_pump_last = 0;
uint32_t g_runtime_tick_fast = 0;
uint32_t g_runtime_pump_armed = 0;
uint32_t g_runtime_tick_attention = 1;
uint32_t g_runtime_tick_mode = 0;
const char* g_runtime_cycle_probe_tag = "gen";

// Power-on tables; the current bus takes this storage over as its live tables.
RuntimeWaitTables g_runtime_waits = {
    {0, 0, 2, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 4},
    {0, 0, 2, 0, 0, 0, 0, 0, 2, 2, 4, 4, 8, 8, 4, 4},
    {0, 0, 5, 0, 0, 1, 1, 0, 7, 7, 9, 9, 13, 13, 9, 9},
    {0, 0, 5, 0, 0, 1, 1, 0, 5, 5, 9, 9, 17, 17, 9, 9},
    0,
    0,
};
}

static_assert(sizeof(RuntimeWaitTables) == 72);

namespace {

std::function<void()> g_vblank_hook;
std::function<void()> g_frame_start_hook;
std::function<void()> g_host_pump_hook;
bool g_host_pump_started = false;
// A vblank or frame-start hook ran during the current device catch-up (its end refreshes the
// translated check's summary, which the hook may have changed).
bool g_catch_up_hook_ran = false;

struct CycleProbe {
  int64_t lo = 0;
  int64_t hi = 0;
  bool active() const { return hi != 0; }
};

const CycleProbe& cycle_probe() {
  static const CycleProbe probe = [] {
    CycleProbe p;
    p.lo = vantor::env::integer("VANTOR_CYC_LO", 0);
    p.hi = vantor::env::integer("VANTOR_CYC_HI", 0);
    return p;
  }();
  return probe;
}

void probe_point(const char* name, uint32_t add) {
  const CycleProbe& p = cycle_probe();
  if (!p.active()) return;
  const int64_t clk = static_cast<int64_t>(g_runtime_clock);
  if (clk < p.lo || clk > p.hi) return;
  std::fprintf(stderr, "[cycprobe] %-12s [%s] +%u  clk=%llu->%llu  pc=%08x cpsr=%08x\n", name,
               g_runtime_cycle_probe_tag ? g_runtime_cycle_probe_tag : "gen",
               add, static_cast<unsigned long long>(g_runtime_clock),
               static_cast<unsigned long long>(g_runtime_clock + add), g_cpu.R[15], g_cpu.cpsr);
}

uint64_t steady_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// What the last catch-up left to the next device event, for the countdown refresh that follows
// it: valid at that clock while no bus access came between (an I/O write may reschedule a device).
struct KnownDeadline {
  const vantor::RuntimeMachine* machine = nullptr;
  uint64_t clock = 0;
  uint64_t activity = 0;
  uint32_t cycles = 0;  // 0: unknown
};
KnownDeadline g_known_deadline;

void refresh_countdown() {
  vantor::RuntimeMachine* m = vantor::rt::g_machine;
  if (!m) return;
  uint32_t next;
  if (g_known_deadline.cycles != 0 && g_known_deadline.machine == m &&
      g_known_deadline.clock == g_runtime_clock &&
      g_known_deadline.activity == g_runtime_bus_activity) {
    next = g_known_deadline.cycles;
  } else {
    next = m->devices_cycles_to_next();
  }
  g_known_deadline.cycles = 0;  // one use: whatever runs next may reschedule a device
  g_runtime_next_event_countdown = next == 0 ? 1 : next;
}

// Marks the devices as being caught up for as long as it lives, then restores the mark it found.
struct InCatchUp {
  const uint8_t saved = g_runtime_in_catch_up;
  InCatchUp() { g_runtime_in_catch_up = 1; }
  ~InCatchUp() { g_runtime_in_catch_up = saved; }
  InCatchUp(const InCatchUp&) = delete;
  InCatchUp& operator=(const InCatchUp&) = delete;
};

// Steps the devices of `m` (the attached machine) by `n` cycles; returns what the machine knows
// of the cycles to the next device event at the end (0: unknown). Inline into the settle at the
// event countdown, which runs it at every device event.
VANTOR_ALWAYS_INLINE uint32_t step_machine_devices(vantor::RuntimeMachine* m, uint32_t n) {
  const vantor::RunTimerScope timed(vantor::kTimeDevices);
  const InCatchUp in_catch_up;
  g_known_deadline.cycles = 0;
  ++g_runtime_bus_activity;
  const uint32_t left = m->catch_up(n);
  // Devices may have raised interrupt flags or started a DMA; hooks may have changed anything
  // (without a hook the summary only rose, at a new frame, which the next check settles).
  vantor::rt::note_tick_attention();
  vantor::rt::note_halt();
  if (g_catch_up_hook_ran) {
    g_catch_up_hook_ran = false;
    vantor::rt::refresh_break_any();
  }
  return left;
}

// step_machine_devices on the attached machine, if any.
uint32_t step_devices(uint32_t n) {
  vantor::RuntimeMachine* m = vantor::rt::g_machine;
  return m ? step_machine_devices(m, n) : 0;
}

void catch_up(uint32_t cycles) { catch_up_devices(g_gba_bus, g_runtime_ppu, cycles); }

// Adds stall cycles to the clock and settles them with the devices.
void settle_stall(uint32_t s) {
  probe_point("dma_steal", s);
  g_runtime_clock += s;
  if (g_runtime_in_catch_up) {
    g_runtime_pending_cycles += s;
    g_runtime_next_event_countdown -= s;
    return;
  }
  if (g_runtime_pending_cycles != 0) {
    catch_up(static_cast<uint32_t>(g_runtime_pending_cycles));
    g_runtime_pending_cycles = 0;
  }
  catch_up(s);
}

void settle_after_devices(vantor::RuntimeMachine* m);
void settle_after_devices_inline(vantor::RuntimeMachine* m);

}  // namespace

namespace vantor::rt {

bool irq_prepare_entry() {
  RuntimeMachine* m = g_machine;
  // With the register file attached, the inline test reads the registers irq_pending reads (as the
  // settle's own first test does).
  if (m->io_regs != nullptr ? !runtime_irq_ready_inline() : !m->irq_pending() || (g_cpu.cpsr & CPSR_I_BIT) != 0)
    return false;
  if (m->halted && *m->halted) {
    g_runtime_irq_from_halt = 1;
    *m->halted = 0;
    if (g_runtime_pending_cycles != 0) {
      catch_up(static_cast<uint32_t>(g_runtime_pending_cycles));
      g_runtime_pending_cycles = 0;
    }
    probe_point("irq_wake", 7);
    g_runtime_clock += 7;
    catch_up(7);
    refresh_countdown();
  } else {
    g_runtime_irq_from_halt = 0;
  }
  return true;
}

bool charges_take_interrupts() {
  return machine_ready() && !g_runtime_private_memory && !g_runtime_shadow_tick;
}

void refresh_tick_fast() {
  g_runtime_tick_fast = machine_ready() && !cycle_probe().active() && !g_runtime_private_memory ? 1u : 0u;
  g_runtime_pump_armed = g_host_pump_hook ? 1u : 0u;
  refresh_tick_mode();
  note_tick_attention();
}

void run_vblank_hook() {
  if (!g_runtime_private_memory && g_vblank_hook) {
    g_vblank_hook();
    g_catch_up_hook_ran = true;  // after it: a catch-up inside the hook must not take the mark
    code_checks_stale();  // a host hook may write guest memory directly
  }
}

void run_frame_start_hook() {
  if (!g_runtime_private_memory && g_frame_start_hook) {
    g_frame_start_hook();
    g_catch_up_hook_ran = true;
    code_checks_stale();
  }
}

}  // namespace vantor::rt

namespace vantor {

uint32_t RuntimeMachine::catch_up(uint32_t cycles) {
  // Machines in general promise nothing about their queries between events: always ask again.
  return rt::catch_up_slices(*this, cycles, false);
}

}  // namespace vantor

namespace {

// The settle's part after the devices stand at the clock: the DMA stall, the interrupt, the halt.
// Inline into the settle at the event countdown (once per device event), out of line elsewhere.
VANTOR_ALWAYS_INLINE void settle_after_devices_inline(vantor::RuntimeMachine* m) {
  if (m->dma_stall && *m->dma_stall != 0) {
    const uint32_t s = *m->dma_stall;
    *m->dma_stall = 0;
    settle_stall(s);
    if (!g_runtime_in_catch_up) refresh_countdown();
  }
  // irq_prepare_entry's own first test, inline: with no interrupt to take (the usual case) neither
  // its call nor the summary's interrupt half below is needed.
  const bool none = m->io_regs != nullptr && !runtime_irq_ready_inline();
  if (!none && vantor::rt::irq_prepare_entry()) {
    runtime_irq(g_cpu.R[15]);
  } else if (m->halted && *m->halted && m->irq_requested()) {
    // A requested interrupt ends a halt even when IME or the CPSR keeps it from being taken;
    // the CPU then simply goes on (otherwise it would stay halted for good).
    *m->halted = 0;
  }
  // Exactly the condition that sends a complete charge here besides the event countdown.
  if (none) {
    g_runtime_tick_attention = *g_runtime_dma_stall != 0 ? 1u : 0u;
    return;
  }
  vantor::rt::refresh_tick_attention();
}

void settle_after_devices(vantor::RuntimeMachine* m) { settle_after_devices_inline(m); }

}  // namespace

extern "C" {

void catch_up_devices(gba::GbaBus* bus, gba::GbaPpu* ppu, uint32_t n) {
  (void)bus;
  (void)ppu;
  const uint32_t left = step_devices(n);
  if (left != 0) g_known_deadline = {vantor::rt::g_machine, g_runtime_clock, g_runtime_bus_activity, left};
}

void runtime_tick_slow(uint32_t cycles) {
  if (g_runtime_private_memory) {
    g_runtime_clock += cycles;  // no devices, no interrupts
    return;
  }
  if (g_runtime_shadow_tick) {
    g_runtime_shadow_cycles += cycles;
    return;
  }
  runtime_advance(cycles);
}

void runtime_advance(uint32_t cycles) {
  if (!vantor::rt::machine_ready() || cycles == 0) return;
  if (g_host_pump_hook) runtime_host_pump_tick(1);
  probe_point("tick", cycles);
  g_runtime_clock += cycles;
  g_runtime_pending_cycles += cycles;
  g_runtime_next_event_countdown -= cycles;
  runtime_tick_settle(cycles);
}

void runtime_tick_settle(uint32_t cycles) {
  (void)cycles;
  vantor::RuntimeMachine* m = vantor::rt::g_machine;
  // Sent here by the attention flag alone, with nothing waiting: no event due, no stall, no
  // takeable interrupt (the inline test reads the same registers as irq_pending), no halt. The
  // complete settle would then only clear the flag.
  if (g_runtime_next_event_countdown > 0 && *g_runtime_dma_stall == 0 && m->io_regs != nullptr &&
      !runtime_irq_ready_inline() && !(m->halted && *m->halted)) {
    g_runtime_tick_attention = 0;
    return;
  }
  if (g_runtime_next_event_countdown <= 0) {
    // The countdown straight from what the catch-up knows at its end, else from the devices.
    const uint32_t left = step_machine_devices(m, static_cast<uint32_t>(g_runtime_pending_cycles));
    g_runtime_pending_cycles = 0;
    if (left != 0) {
      g_runtime_next_event_countdown = left;
    } else {
      refresh_countdown();
    }
    settle_after_devices_inline(m);
    return;
  }
  settle_after_devices(m);
}

uint32_t runtime_run_halted_events(uint32_t max_cycles) {
  vantor::RuntimeMachine* m = vantor::rt::g_machine;
  // The halted loop's charges as runtime_tick makes them (the inline charge), each to the next
  // device event from a clock where the devices stand (nothing pending, the countdown their
  // answer), with no stall and no interrupt requested that the settle after it would act on.
  if (!m || !g_runtime_tick_fast || g_runtime_shadow_tick || g_runtime_in_catch_up || !m->halted ||
      *m->halted == 0 || !m->dma_stall || *m->dma_stall != 0 || g_runtime_pending_cycles != 0 ||
      m->irq_requested()) {
    return 0;
  }
  // A charge that moves the host pump's counter across a multiple of 16384 is left to the loop.
  uint32_t max_steps = 0xFFFFFFFFu;
  if (g_runtime_pump_armed) {
    max_steps = 0x3FFFu - (g_host_pump_ticks & 0x3FFFu);
    if (max_steps == 0) return 0;
  }
  const uint32_t next = m->devices_cycles_to_next();
  if (next == 0 || g_runtime_next_event_countdown != static_cast<int64_t>(next) || next > max_cycles) return 0;
  uint32_t steps = 0;
  uint32_t run;
  {
    const InCatchUp in_catch_up;
    g_known_deadline.cycles = 0;
    run = m->run_halted(max_cycles, max_steps, &steps);
  }
  if (steps == 0) return 0;
  // What the steps' charges and catch-ups leave, each counted as its own.
  if (g_runtime_pump_armed) g_host_pump_ticks += steps;
  g_runtime_clock += run;
  g_runtime_bus_activity += steps;
  vantor::rt::note_tick_attention();
  vantor::rt::note_halt();
  if (g_catch_up_hook_ran) {
    g_catch_up_hook_ran = false;
    vantor::rt::refresh_break_any();
  }
  const uint32_t left = m->devices_cycles_to_next();
  g_runtime_next_event_countdown = left == 0 ? 1 : left;
  settle_after_devices(m);
  return run;
}


void runtime_catch_up(void) {
  if (g_runtime_shadow_tick || g_runtime_private_memory || !vantor::rt::machine_ready()) return;
  if (g_runtime_pending_cycles != 0) {
    catch_up(static_cast<uint32_t>(g_runtime_pending_cycles));
    g_runtime_pending_cycles = 0;
  }
  refresh_countdown();
}

void runtime_catch_up_cycles(uint32_t cycles) {
  if (vantor::rt::machine_ready()) catch_up(cycles);
}

void runtime_apply_dma_stall(void) {
  vantor::RuntimeMachine* m = vantor::rt::g_machine;
  if (!vantor::rt::machine_ready()) return;
  probe_point("resync", 0);
  if (m->dma_stall && *m->dma_stall != 0) {
    const uint32_t s = *m->dma_stall;
    *m->dma_stall = 0;
    settle_stall(s);
  }
  refresh_countdown();
}

void runtime_flush_dma_stall(void) {
  if (g_runtime_shadow_tick || g_runtime_private_memory) return;
  runtime_apply_dma_stall();
}

void runtime_host_pump_crossed(void) {
  // The inline charge already counted the unit; this is the clock test of the crossing.
  if (!g_host_pump_hook) return;
  const uint64_t now = steady_ns();
  if (!g_host_pump_started) {
    g_host_pump_started = true;
    g_host_pump_last = now;
  }
  if (now - g_host_pump_last <= 7999999ull) return;
  g_host_pump_hook();
  g_host_pump_last = now;
  vantor::rt::code_checks_stale();  // the host may have written guest memory directly
  // The host's events (input, debugger requests) may have changed what the fast paths summarise.
  vantor::rt::note_tick_attention();
  vantor::rt::refresh_break_any();
}

void runtime_host_pump_tick(uint32_t units) {
  const uint32_t old = g_host_pump_ticks;
  g_host_pump_ticks = old + units;
  if (!g_host_pump_hook || (old & 0x3FFFu) + uint64_t{units} <= 0x3FFFu) return;
  runtime_host_pump_crossed();
}

void runtime_timing_capture(TimingSnapshot* out) {
  if (!out) return;
  // The countdown is kept as one that stops at the sound unit's ticks too, so a captured state
  // reads the same whether or not they are device events (after a load the settle at a tick
  // changes nothing).
  int64_t countdown = g_runtime_next_event_countdown;
  const uint32_t sound = runtime_sound_tick_from_now();
  if (sound != 0 && sound < countdown) countdown = sound;
  *out = {g_runtime_clock, g_runtime_vblank_starts, g_runtime_last_presented_vblank,
          g_runtime_pending_cycles, countdown};
}

void runtime_timing_restore(const TimingSnapshot* in) {
  if (!in) return;
  g_known_deadline.cycles = 0;  // restored devices: ask them
  vantor::rt::code_checks_stale();
  g_runtime_clock = in->clock;
  g_runtime_vblank_starts = in->vblank_starts;
  g_runtime_last_presented_vblank = in->last_presented_vblank;
  g_runtime_pending_cycles = in->pending_cycles;
  g_runtime_next_event_countdown = in->next_event_countdown;
  vantor::rt::note_tick_attention();
  vantor::rt::refresh_break_any();
}

void runtime_timing_restore_reset(const TimingSnapshot* in) {
  runtime_timing_restore(in);
  runtime_idle_reset();  // loop sites and the V-count spin count start over
  ++g_runtime_bus_activity;
  ++g_runtime_state_generation;
  g_runtime_last_io_read = {0, 0, 0};
}

void runtime_native_region_settle(RuntimeNativeRegion* region) {
  if (!region || !g_gba_bus || region->bus != g_gba_bus || region->clock != g_runtime_clock ||
      region->cycles > region->budget ||
      static_cast<int64_t>(region->cycles) >= g_runtime_next_event_countdown) {
    std::fprintf(stderr, "runtime: invalid native-region settlement\n");
    std::abort();
  }
  std::memcpy(g_cpu.R, region->r, sizeof(g_cpu.R));
  g_cpu.cpsr = region->cpsr;
  vantor::rt::note_tick_attention();
  g_runtime_waits = region->waits;
  g_runtime_bus_activity += region->bus_activity;
  vantor::RuntimeMachine* m = vantor::rt::g_machine;
  if (region->context_valid && m) {
    if (m->open_bus_pc) *m->open_bus_pc = region->last_pc;
    if (m->bios_readable) *m->bios_readable = 0;
    if (m->open_bus_thumb) *m->open_bus_thumb = (region->cpsr & CPSR_T_BIT) ? 1 : 0;
  }
  region->bus = nullptr;  // a record settles once
  if (g_runtime_private_memory) {
    g_runtime_clock += region->cycles;
  } else if (g_runtime_shadow_tick) {
    g_runtime_shadow_cycles += region->cycles;
  } else {
    runtime_advance(region->cycles);
  }
  // One pump unit per guest instruction, as if each had been charged on its own.
  if (g_host_pump_hook && region->instructions > 1) runtime_host_pump_tick(region->instructions - 1);
}

int runtime_timing_is_live(void) { return (g_runtime_shadow_tick || g_runtime_private_memory) ? 0 : 1; }

void runtime_refresh_fast_paths(void) {
  vantor::rt::refresh_tick_fast();
  vantor::rt::refresh_break_slow();
}

// ---- Instruction costs ----

uint32_t runtime_mem_cycles(uint32_t addr, uint32_t size, int sequential) {
  return runtime_mem_cycles_slow(addr, size, sequential);
}

uint32_t runtime_mem_cycles_slow(uint32_t addr, uint32_t size, int sequential) {
  vantor::RuntimeMachine* m = vantor::rt::g_machine;
  if (!m || !m->bus) return 1;
  if (m->costs_from_runtime_waits) {
    // The bus's own rule, on the tables it shares with the runtime.
    if (addr > 0x0FFFFFFFu) return 1;
    const uint32_t r = addr >> 24;
    if (r >= 14) return 1u + g_runtime_waits.n16[r];
    if ((size & 0xFF) == 4) return 1u + (sequential ? g_runtime_waits.s32[r] : g_runtime_waits.n32[r]);
    return 1u + (sequential ? g_runtime_waits.s16[r] : g_runtime_waits.n16[r]);
  }
  return armv4t::bus_access_cycles(*m->bus, addr, static_cast<uint8_t>(size), sequential != 0);
}

int runtime_prefetch_adjust(int c, uint32_t pc, int thumb) { return runtime_prefetch_adjust_inline(c, pc, thumb); }

uint32_t runtime_mul_cycles(uint32_t x, int signed_rule, uint32_t base) {
  return armv4t::multiply_cycles(x, signed_rule != 0, base);
}

void runtime_copy_base_fault(uint32_t base) {
  std::fprintf(stderr, "runtime: a code copy was entered at base 0x%08X, outside work RAM and the cartridge\n", base);
  vantor::rt::fatal_with_trace(32);
}

}  // extern "C"

void set_vblank_hook(std::function<void()> hook) { g_vblank_hook = std::move(hook); }
void set_frame_start_hook(std::function<void()> hook) { g_frame_start_hook = std::move(hook); }
void set_host_pump_hook(std::function<void()> hook) {
  g_host_pump_hook = std::move(hook);
  vantor::rt::refresh_tick_fast();
}
