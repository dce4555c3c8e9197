// Recovery path for guest code without a translated routine: the interpreter bridge, forced
// interpretation and the fatal-error report. Self-heal proper (healed routines) is not built in
// yet: `self_heal_dispatch` never finds one.
#pragma once

#include <cstdint>

extern "C" {

// Set from VANTOR_FORCE_INTERP by the run driver: every dispatch runs the interpreter.
extern uint8_t g_force_interp;

// Runs the healed routine for (pc, thumb) when one exists; false otherwise.
bool self_heal_dispatch(uint32_t pc, bool thumb);
// An unresolved dispatch target: recorded once per pc, then the guest code there runs in the
// interpreter bridge until control returns to the caller.
void runtime_dispatch_miss(uint32_t target);
// Interprets from pc until the stop pc (0: the top of the call-return stack, or R14 when it is
// empty), the budget (0: 200,000,000 instructions) or a preemption.
void runtime_bridge_interpret(uint32_t pc, bool thumb, uint32_t stop_pc, uint64_t budget);
// Interprets exactly one instruction at R15 and charges it (unless the preemption check fires).
void runtime_force_interp_step(void);
// Prints the message, writes the crash log next to the executable and ends the process.
[[noreturn]] void runtime_arm_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Number of distinct pcs that missed since start.
uint32_t runtime_dispatch_miss_count(void);

}  // extern "C"
