// Runtime services seen from C++: the run driver, savestates, self-heal, diagnostics and tests.
// Translated code needs only runtime_abi.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "runtime/runtime_abi.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace vantor {
// Thrown to unwind translated routines back to the dispatch loop (multiplayer sessions only).
struct RuntimeDispatchYield {};
}  // namespace vantor

// The runtime's timing state as one record (savestates, replay checkpoints).
struct TimingSnapshot {
  uint64_t clock;
  uint64_t vblank_starts;
  uint64_t last_presented_vblank;
  uint64_t pending_cycles;
  int64_t next_event_countdown;
};

// State of a finished native region (a run of translated instructions executed on a private
// copy of the CPU and wait tables), adopted by settlement. Fields in the order settlement reads
// them; the wait tables have the layout of gba::GbaBusTiming.
struct RuntimeNativeRegion {
  uint32_t r[16];
  uint32_t cpsr;
  RuntimeWaitTables waits;
  uint32_t cycles;        // charged in the region
  uint32_t bus_activity;  // to add to g_runtime_bus_activity
  uint32_t budget;        // cycle budget the region was opened with
  uint32_t instructions;  // executed
  uint32_t last_pc;       // guest pc of the last instruction
  uint8_t context_valid;  // last_pc and the Thumb bit describe the bus's execution context
  gba::GbaBus* bus;       // the bus it ran on; cleared when settled
  uint64_t clock;         // g_runtime_clock when it was opened
};

// One event of the runtime trace ring.
struct RuntimeTraceEvent {
  uint32_t seq;
  uint64_t cycles;
  uint32_t kind;
  uint32_t pc;
  uint32_t cpsr;
  uint32_t addr;
  uint32_t value;
  uint32_t aux;
  uint32_t r0, r1, r2, r3, r4, r5, r12, sp, lr;
};

// 80 bytes: the record of the "GFP1" fingerprint file.
struct InsnFingerprint {
  uint64_t cycles;
  uint32_t pc;
  uint32_t cpsr;
  uint32_t r[16];
};
static_assert(sizeof(InsnFingerprint) == 80);

struct IrqLogEntry {
  uint64_t cycles;
  uint32_t src;
  uint32_t ret;
  uint32_t cpsr;
  uint32_t from_halt;
};
static_assert(sizeof(IrqLogEntry) == 24);

struct SwiLogEntry {
  uint64_t cycles;
  uint32_t imm;
  uint32_t ret;
  uint32_t r0, r1, r2, lr;
  uint32_t iwflags;
};
static_assert(sizeof(SwiLogEntry) == 40);

// The last read of the I/O region made through a read entry point.
struct RuntimeLastIoRead {
  uint32_t pc;
  uint32_t size;
  uint32_t addr;
};

using RuntimePcPredicate = int (*)(uint32_t pc, bool thumb);
using RuntimeWatchHook = void (*)(uint32_t pc, bool thumb);
using RuntimeReadWatch = int (*)(uint32_t pc, uint32_t addr, uint32_t size, uint32_t value,
                                 uint32_t* replacement);
using RuntimeMemoryView = const uint8_t* (*)(uint32_t addr, uint32_t len);

extern "C" {

// ---- Bus attachment (bus entry points) ----
extern gba::GbaBus* g_gba_bus;
extern gba::GbaPpu* g_runtime_ppu;
extern RuntimeMemoryView g_runtime_memory_view;
extern RuntimeLastIoRead g_runtime_last_io_read;

void runtime_attach_bus(gba::GbaBus* bus);
void runtime_attach_ppu(gba::GbaPpu* ppu);
gba::GbaBus* runtime_bus(void);
gba::GbaPpu* runtime_ppu(void);
const uint8_t* runtime_guest_memory_view(uint32_t addr, uint32_t len);
bool runtime_is_backup_address(uint32_t addr);
void runtime_trace_backup_read(uint32_t addr, uint32_t value, uint32_t size);
void runtime_sync_bus_context(void);

// ---- Cycle accounting ----
extern uint8_t g_runtime_in_catch_up;
extern uint64_t g_runtime_shadow_cycles;
extern uint64_t g_runtime_state_generation;
extern uint32_t g_runtime_irq_from_halt;
extern uint64_t g_host_pump_last;

void catch_up_devices(gba::GbaBus* bus, gba::GbaPpu* ppu, uint32_t cycles);
// Tag of the cycle-probe lines: "gen", or "bridge"/"finterp" around the interpreter's charges.
extern const char* g_runtime_cycle_probe_tag;
void runtime_catch_up(void);
// Runs the attached bus's sound unit alone up to the guest clock (its ticks are no device
// events, so it may stand up to a line behind between them). Every reader of its output or
// state outside the guest's own register accesses calls this first: the audio drain, the sound
// driver's shadow mixer, the debug server, the sound-info JSON.
void runtime_sound_catch_up(void);
// Before a state is saved: when the sound unit ran ahead of the other devices past the end of a
// tick, every device is brought up to it (pending cycles to 0), so the saved state stands at one
// clock. (Short of a tick end the unit saves its state at the device clock.)
void runtime_settle_sound_for_state(void);
// Cycles from the guest clock to the end of the sound unit's current tick; 0 without the handheld's
// machine or when that end is already behind the clock.
uint32_t runtime_sound_tick_from_now(void);
void runtime_catch_up_cycles(uint32_t cycles);
// The halted CPU's charges from one device event to the next, up to `max_cycles`, made at once:
// exactly what the same charges of runtime_tick would do, and stopped after the first charge
// whose settle does more than step the devices (DMA stall, interrupt, halt ended, frame start or
// end). Returns the cycles charged; 0 where the next charge is to be made one by one (devices
// behind the clock, a stall or request waiting, the shadow or complete charge, the host pump's
// counter about to cross, the next event beyond `max_cycles`, a machine without the loop).
uint32_t runtime_run_halted_events(uint32_t max_cycles);
void runtime_apply_dma_stall(void);
void runtime_flush_dma_stall(void);
void runtime_host_pump_tick(uint32_t units);
void runtime_timing_capture(TimingSnapshot* out);
void runtime_timing_restore(const TimingSnapshot* in);
void runtime_timing_restore_reset(const TimingSnapshot* in);
int runtime_timing_is_live(void);
// Adopts a finished native region: registers, CPSR, wait tables and bus activity, then charges
// its cycles as runtime_tick would. A record that does not match the live state aborts.
void runtime_native_region_settle(RuntimeNativeRegion* region);
// Recomputes the summaries that translated code's preemption check and cycle charge read in
// place of the breakpoint, force-interp, frame, trace and interrupt state. The runtime's own
// paths (I/O accesses, device catch-up, status-register moves, bank switches, hooks, attach,
// timing restore) keep them exact; anything else that changes that state while guest code runs
// (a debugger setting a breakpoint, a mode flag such as private memory) must call this, or the
// change is seen only at the next entry from the host.
void runtime_refresh_fast_paths(void);

// ---- Preemption check ----
extern uint8_t g_runtime_in_present_hook;
extern uint8_t g_runtime_unwind_requested;
extern uint8_t g_runtime_stop_requested;
extern uintptr_t g_runtime_host_stack_base;
extern uint8_t g_runtime_in_force_interp;

void runtime_request_unwind(void);
void runtime_mark_host_stack_base(void);
// Forgets the host stack mark (a new emulation thread starts without one).
void runtime_reset_thread_limits(void);
size_t runtime_host_stack_used(void);
uint32_t present_in_place_call_depth_limit(void);
uint64_t present_in_place_stack_budget(void);
uint64_t runtime_present_call_depth_unwinds(void);
uint64_t runtime_present_stack_unwinds(void);
void hang_watchdog_dump(void);

// ---- Dispatcher ----
extern const NativeProgramTables* g_runtime_program_override;
extern uint32_t g_runtime_watch_pcs[4];
extern uint32_t g_runtime_watch_count;
extern RuntimeWatchHook g_runtime_watch_hook;
extern RuntimePcPredicate g_runtime_ram_code_hook;
extern uint8_t g_runtime_redirect;
extern uint32_t g_runtime_redirect_pc;
extern uint8_t g_runtime_soft_yield;
// True while a multiplayer session is attached (never, in this build).
bool runtime_session_active(void);
// Both caches emptied (program override or code-copy set changed).
void runtime_dispatch_clear_caches(void);
// The start of a run: the built-in program in force and no function-entry hook left by a previous
// run (other hooks are set by their owners' attach calls).
void runtime_reset_run_hooks(void);

// ---- Call-return stack ----
uint64_t runtime_call_evictions(void);
uint32_t runtime_call_low_water(void);
void runtime_call_set_floor(uint32_t floor);

// ---- Exceptions ----
extern uint64_t g_runtime_irq_entries;
extern uint32_t g_runtime_irq_return_depth;
extern int (*g_bios_swi_hook)(uint32_t swi_number);
void runtime_abi_attach(gba::GbaBus* bus);
void runtime_abi_reset(void);
uint32_t runtime_swi_ledger_count(void);

// ---- Traces ----
void runtime_trace_init(void);
void runtime_trace_record(uint32_t kind, uint32_t pc, uint32_t addr, uint32_t value, uint32_t aux);
void runtime_trace_dump(uint32_t n);
uint32_t runtime_trace_copy(RuntimeTraceEvent* out, uint32_t n);
uint32_t runtime_trace_held(void);
const char* runtime_trace_kind_name(uint32_t kind);
void runtime_insn_fp_reset(void);
uint32_t runtime_insn_fp_count(void);
uint32_t runtime_insn_fp_save(const char* path);
uint32_t runtime_insn_fp_save_csv(const char* path, uint32_t limit);
uint32_t runtime_insn_fp_history(uint32_t pc, uint32_t max, uint64_t* out);
uint32_t runtime_irq_log_record(uint32_t src, uint32_t ret, uint32_t cpsr);
uint32_t runtime_irq_log_save(const char* path);
uint32_t runtime_irq_log_count(void);
uint32_t runtime_irq_log_copy(IrqLogEntry* out, uint32_t n);
uint32_t runtime_swi_log_record(uint32_t imm, uint32_t ret, uint32_t r0, uint32_t r1, uint32_t r2,
                                uint32_t lr, uint32_t iwflags);
uint32_t runtime_swi_log_save(const char* path);
uint32_t runtime_swi_log_count(void);

}  // extern "C"

// Hooks of the run driver (std::function, C++ linkage).
void set_present_hook(std::function<bool()> hook);
void set_vblank_hook(std::function<void()> hook);
void set_frame_start_hook(std::function<void()> hook);
void set_host_pump_hook(std::function<void()> hook);

// SWI ledger for savestates: entries oldest first, continuation in the low 32 bits and the SWI
// instruction's address in the high 32 bits. Loading more than 64 throws std::invalid_argument.
void runtime_swi_ledger_save(std::vector<uint64_t>& out);
void runtime_swi_ledger_load(const std::vector<uint64_t>& in);

namespace vantor {
// Outcome of one exit dump written by the run driver: records written, or the reason it failed.
struct DumpResult {
  uint32_t records = 0;
  bool ok = false;
  const char* reason = "";  // static text when !ok
};
// The same saves as runtime_*_save, with the reason of a failure.
DumpResult runtime_insn_fp_save_checked(const char* path);
DumpResult runtime_irq_log_save_checked(const char* path);
DumpResult runtime_swi_log_save_checked(const char* path);
// Prints the exit-dump line of one log (`what` is "fp_ring", "irq_log" or "swi_log"):
// "<what>_saved path=\"...\" records=N" on success, "<what>_save_failed path=\"...\"
// reason=\"...\"" otherwise (a dump that could not be written is never reported as saved).
void runtime_print_dump_result(const char* what, const char* path, const DumpResult& result);
}  // namespace vantor
