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

// Exactly what g_runtime_memory_view(address, length) returns, without the calls when the range
// lies inside one work-RAM array.
inline const uint8_t* code_view(uint32_t address, uint32_t length) {
  const uint32_t region = address >> 24;
  if (region == 0x03 && g_runtime_code_iwram && length != 0 && (address & 0x7FFFu) + length <= 0x8000u)
    return g_runtime_code_iwram + (address & 0x7FFFu);
  if (region == 0x02 && g_runtime_code_ewram && length != 0 && (address & 0x3FFFFu) + length <= 0x40000u)
    return g_runtime_code_ewram + (address & 0x3FFFFu);
  return g_runtime_memory_view ? g_runtime_memory_view(address, length) : nullptr;
}

// Work RAM may have changed outside the machine's write count (host code ran, a state was
// loaded, another machine attached): the dispatcher checks every code copy's bytes again.
void code_checks_stale();
// Byte compares the dispatcher has made of code copies, each one a check that no standing check
// answered: a dispatch to a copy checked at the current write count and epoch adds none.
uint64_t code_copy_checks();

// Whether a charge reaches the device and interrupt steps (an attached machine with a picture
// unit, neither private-memory nor shadow-tick mode).
bool charges_take_interrupts();
// The interrupt step of a charge (machine attached): when an enabled interrupt is requested and
// the CPSR lets it in, wakes a halted CPU (7 cycles, pending cycles settled first) and records
// whether it was halted; true when the interrupt must now be entered at R15.
bool irq_prepare_entry();

// Recomputes the inline fast-path flags after any change of the state they summarise.
void refresh_tick_fast();
void refresh_break_slow();

// The translated check's summary (g_runtime_break_any) from the state it stands for.
inline void refresh_break_any() {
  g_runtime_break_any =
      g_runtime_break_slow | (g_runtime_break_pc != 0 ? 1u : 0u) | (g_runtime_insn_trace != 0 ? 1u : 0u) |
      (g_runtime_force_interp_hook != nullptr ? 1u : 0u) | (*g_runtime_halted_flag != 0 ? 1u : 0u) |
      (g_runtime_frame_check_on & (g_runtime_vblank_starts != g_runtime_last_presented_vblank ? 1u : 0u));
}
// The CPU may have halted (an I/O write, a transfer or hook while the devices caught up): the
// summary covers the halted flag, so it rises with it.
inline void note_halt() {
  if (*g_runtime_halted_flag != 0) g_runtime_break_any = 1;
}
// The translated charge's mode from the flags it summarises.
inline void refresh_tick_mode() {
  g_runtime_tick_mode = (g_runtime_tick_fast != 0 && g_runtime_shadow_tick == 0 ? 1u : 0u) |
                        (g_runtime_pump_armed != 0 ? 2u : 0u);
}
// Something the translated charge summarises (stall, IE/IF/IME, CPSR I) may have changed.
inline void note_tick_attention() { g_runtime_tick_attention = 1; }
// The summary from the state itself: what the complete charge would test.
inline void refresh_tick_attention() {
  g_runtime_tick_attention = ((*g_runtime_dma_stall != 0) | runtime_irq_ready_inline()) ? 1u : 0u;
}

// Fatal broken invariant: the message was printed; dumps `trace_events` trace events, aborts.
[[noreturn]] void fatal_with_trace(uint32_t trace_events);

void call_stack_clear();
// Drops every entry at or above `count` (a restored interrupt continuation).
void call_stack_cut(uint32_t count);
void swi_ledger_clear();

}  // namespace vantor::rt
