// Recovery path for guest code without a translated routine, as the runtime and the run driver
// see it: the dispatch-miss entry, the interpreter bridge, forced single steps, the fatal report,
// the miss reports and the self-heal start, stop and publishing calls. Plain C linkage so the
// dispatcher and the driver's weak references resolve by name.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/runtime_abi.h"

extern "C" {

// Forced interpretation for the whole run (set by the run driver): every guest step runs through
// runtime_force_interp_step.
extern uint8_t g_force_interp;

// Runs the healed routine for (pc, thumb) when one is installed; false otherwise.
bool self_heal_dispatch(uint32_t pc, bool thumb);
// Calls of healed routines found through the dispatcher's direct cache (not the map) this process.
uint64_t self_heal_cache_hits(void);
// The healed routine for (pc, thumb) as the dispatcher's direct cache may keep it: installed, and
// needing no check before a call (compiled from the cartridge or the BIOS, not from RAM). Gives
// its record (never interior) and its call counter; nothing is called or counted. Both stay valid
// until the installed set changes, which first empties the dispatcher's cache of them
// (runtime_dispatch_forget_healed).
bool self_heal_route(uint32_t pc, bool thumb, const DispatchEntry** entry, uint64_t** calls);
// Calls the dispatcher made through such a cached record (each also counted in its routine's
// counter); written by the emulation thread only.
extern std::atomic<uint64_t> g_self_heal_routed_calls;
// Drops every healed routine the dispatcher's direct cache holds (the installed set changed).
void runtime_dispatch_forget_healed(void);
// An unresolved dispatch target (bit 0 may be set; the instruction set comes from CPSR T): the
// miss is recorded, offered to self-heal, and otherwise the guest code runs in the interpreter
// bridge until control returns to translated code.
int32_t runtime_dispatch_miss(uint32_t target);
// Interprets from pc on the attached bus until control comes back (stop pc, native code, hook).
// stop_pc 0: top of the call-return stack, or R14 when it is empty. max_insns 0: the built-in cap
// of 200,000,000 (an overrun is fatal); a given cap turns an overrun into a return of 0.
int32_t runtime_bridge_interpret(uint32_t pc, bool thumb, uint32_t stop_pc, uint64_t max_insns);
// One interpreted instruction at R15 with the data accesses of translated code.
void runtime_force_interp_step(void);
// Message on stderr, crash log with the run's misses, last trace events, abort.
[[noreturn]] void runtime_arm_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
// VANTOR_STRICT_STATIC forbids interpreting: what is "bridge" or "forced".
[[noreturn]] void runtime_arm_strict_static_abort(uint32_t pc, const char* what);

// Native hook check (see selfheal/mod_hooks.h); non-zero when a hook handled the call.
uint32_t gba_mod_function_entry(uint32_t pc, uint32_t thumb, RuntimeCpuState* cpu);
// Non-zero while any native hook is enabled: translated code calls the check only then.
extern uint32_t g_gba_mod_hooks_on;

// ---- Miss records and reports (selfheal/miss_reports.h has the C++ side) ----
void reset_miss_records(void);
void set_program_identity(const char* program, const char* code, const char* sha1);
void set_miss_report_paths(const char* proposal, const char* coverage);
void self_heal_exit_summary(const char* proposal_path);
bool self_heal_exit_coverage(const char* coverage_path);
bool has_dispatch_misses(void);
uint32_t dispatch_miss_count(void);
uint64_t interpreted_insn_count(void);
// The same count as dispatch_miss_count.
uint32_t runtime_dispatch_miss_count(void);

// ---- Self-heal manager (selfheal/self_heal.h has the C++ side) ----
// Starts self-heal with the cache root name and the cartridge digest; the BIOS copy comes from
// the attached handheld bus.
void self_heal_init(const char* root_name, const char* identity);
void self_heal_shutdown(void);
void self_heal_publish_results(void);
void self_heal_set_install_mode(uint32_t mode);
uint64_t self_heal_compile_time_ns(void);

}  // extern "C"
