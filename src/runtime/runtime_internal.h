// Shared internals of the runtime library (not part of its interface).
#pragma once

#include <cstdint>

#include "runtime/runtime.h"
#include "runtime/runtime_machine.h"

namespace vantor::rt {

// Bank index of a mode value: FIQ 1, IRQ 2, Supervisor 3, Abort 4, Undefined 5, else 0.
inline uint32_t bank_index(uint32_t mode) {
  static constexpr uint8_t kTable[11] = {1, 2, 3, 0, 0, 0, 4, 0, 0, 0, 5};
  const uint32_t d = mode - 0x11u;
  return d <= 10 ? kTable[d] : 0;
}
inline bool is_user_or_system(uint32_t mode) {
  return mode == RUNTIME_MODE_USER || mode == RUNTIME_MODE_SYSTEM;
}
inline bool cpu_thumb() { return (g_cpu.cpsr & CPSR_T_BIT) != 0; }

uint32_t& r14_slot(uint32_t index);
// Saves the live r13/r14/r8-r12 into the old mode's slots, stores the CPSR, loads the new ones.
void bank_switch(uint32_t new_cpsr);
// Exception entry register save: unless the bank index is already the target's, save r13, r14
// and r8-r12 (FIQ: then load r8-r12 of the other modes) and load the target's r13.
void enter_exception_mode(uint32_t mode);

// The attached machine (null when detached) and whether charging may step devices.
extern RuntimeMachine* g_machine;
inline bool machine_ready() { return g_machine != nullptr && g_machine->has_ppu; }

// Recomputes the inline fast-path flags after any change of the state they summarise.
void refresh_tick_fast();
void refresh_break_slow();

// Fatal broken invariant: the message was printed; dumps `trace_events` trace events, aborts.
[[noreturn]] void fatal_with_trace(uint32_t trace_events);

void call_stack_clear();
// Drops every entry at or above `count` (a restored interrupt continuation).
void call_stack_cut(uint32_t count);
void swi_ledger_clear();

}  // namespace vantor::rt
