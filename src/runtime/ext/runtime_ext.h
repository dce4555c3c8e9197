// Runtime extensions: native BIOS services, idle-loop elision, the sampling and phase profilers
// with the exit reports, and the multiplayer session (private-memory) mode.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/runtime.h"

namespace vantor {
class RuntimeMachine;
}

// Gate of private regions: (context, bus, budget, region record) -> may the region run.
using RuntimePrivateRegionPredicate = bool (*)(void* context, gba::GbaBus* bus, uint32_t budget,
                                               const void* region);

extern "C" {

// ---- BIOS high-level emulation ----
// BIOS modes: 0 "LLE (recompiled BIOS)", 1 "HLE (with LLE fallback)".
void set_bios_mode(uint32_t mode);
uint32_t get_bios_mode(void);
const char* bios_mode_name(uint32_t mode);
uint32_t bios_math_backend(void);
// 1 when the SWI was served natively (registers, memory and cycles updated), 0 when the caller
// must enter the BIOS (nothing changed).
uint32_t bios_hle_swi(uint32_t swi);
// Register set-up for starting at `entry` past the BIOS intro.
void bios_skip_intro_boot(uint32_t entry);

// ---- Idle-loop elision ----
extern uint64_t g_idle_skip_ops;
extern uint64_t g_idle_elided_iterations;
extern uint64_t g_idle_elided_cycles;
extern uint64_t g_vcount_spin_elisions;
// The back edge of a candidate loop whose head is `loop_head` (after the branch was charged).
void runtime_idle_elide(uint32_t loop_head);
// Forgets every loop site and zeroes the V-count spin count (timing restored with reset).
void runtime_idle_reset(void);
uint64_t runtime_idle_site_count(void);
void report_idle_elision(void);

// ---- Profiling and exit reports ----
extern uint8_t g_phase_prof_enabled;
extern uint64_t g_render_line_calls;
extern uint64_t g_render_line_ns;
// Starts the sampler at the first bus attach when VANTOR_SAMPLE is defined.
void runtime_sampler_attach(void);
// One timed scanline render (DISPCNT read and render) for the phase profile.
void runtime_phase_render_line(vantor::RuntimeMachine* machine, uint16_t line);
void write_sample_profile(const char* label);
void stop_sampler(void);
void report_phase_profile(void);

// ---- Multiplayer session mode ----
extern uint8_t g_runtime_private_memory;
// The further runtime word saved with an execution context (zeroed when a run starts).
extern uint32_t g_runtime_session_word;
uint32_t runtime_set_private_memory(uint8_t on);
void runtime_private_step_begin(void);
void runtime_private_window_begin(uint64_t deadline);
void runtime_private_shared_access(uint32_t pc);
void runtime_set_private_region_predicate(void* context, uint64_t deadline,
                                          RuntimePrivateRegionPredicate predicate);
uint32_t session_yield(void);
uint32_t session_take_continuation(void);
void runtime_session_set_return_mode(uint8_t mode);
// The preemption check while private-memory mode is on (replaces the usual one).
int runtime_private_break(void);

}  // extern "C"

// One interrupt continuation: r0-r3 and r12 at entry, the call-return floor, the call-return
// count at entry and the IRQ return marker.
struct RuntimeIrqContinuation {
  uint32_t r0, r1, r2, r3, r12;
  uint32_t call_floor;
  uint32_t call_depth;
  uint32_t return_marker;
};

using RuntimePreDispatchHook = int (*)(uint32_t pc, bool thumb);
using RuntimeRamFilter = int (*)(uint32_t pc, bool thumb);
using RuntimeRamNotify = void (*)(uint32_t pc, const void* record);

// The whole execution context of one session instance.
struct RuntimeExecutionContext {
  RuntimeCpuState cpu{};
  std::vector<uint32_t> call_stack;
  std::vector<RuntimeIrqContinuation> irq_continuations;
  std::vector<uint64_t> swi_continuations;  // as runtime_swi_ledger_save writes them
  uint32_t call_floor = 0;
  uint32_t irq_depth = 0;
  uint32_t irq_return_depth = 0;
  uint32_t resume_pc = 0;
  uint32_t irq_from_halt = 0;
  uint64_t irq_entries = 0;
  uint32_t session_word = 0;
  RuntimeReadWatch read_watch = nullptr;
  RuntimePcPredicate ram_code_hook = nullptr;
  int (*force_interp_hook)(uint32_t pc, bool thumb) = nullptr;
  void (*fn_entry_hook)(uint32_t entry_pc) = nullptr;
  int (*bios_swi_hook)(uint32_t swi_number) = nullptr;
  // Set by the session driver; capture and restore leave them alone.
  RuntimePreDispatchHook pre_dispatch = nullptr;
  RuntimeRamFilter ram_filter = nullptr;
  RuntimeRamNotify ram_notify = nullptr;
};

extern RuntimeExecutionContext* g_runtime_session;

void runtime_session_attach(RuntimeExecutionContext* context);
// Fills the CPU state, call-return entries, SWI continuations, counters and hook words.
void runtime_context_capture(RuntimeExecutionContext& context);
// Checks the record, then loads it; throws std::invalid_argument and changes nothing when the
// record is inconsistent.
void runtime_context_restore(const RuntimeExecutionContext& context);
// True when the instruction at R15 touches no memory that session instances share (opcodes
// are fetched from the machine's BIOS, work RAM and cartridge arrays).
// Steps the devices of an instance's machine by `cycles` (fewer than to the picture unit's next
// event) from its saved timing, and saves the timing back. False when the mode is off or the
// step is not possible (watches, ROM read hooks, shadow ticks).
bool runtime_private_advance_machine(gba::GbaBus* bus, gba::GbaPpu* ppu, TimingSnapshot* snapshot,
                                     uint32_t pc, uint32_t cycles);
bool insn_is_session_private(vantor::RuntimeMachine* machine, const RuntimeCpuState& cpu);
// Opens a private region of at most `budget` cycles when every gate condition holds (stamps the
// record with the bus, the clock and the budget); false otherwise.
bool runtime_private_region_begin(RuntimeNativeRegion* region, uint32_t budget);
// Adopts a finished private region; a record that does not match aborts.
void runtime_private_region_settle(RuntimeNativeRegion* region);
