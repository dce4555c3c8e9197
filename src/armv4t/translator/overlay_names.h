// The runtime names that emitted guest code uses, in the slot order of the overlay callback
// table (interface version 11). Both the overlay runtime header (names reached through the table)
// and the static runtime header of ahead-of-time translated programs (names reached directly)
// are generated from this one list, so one emitted text compiles both ways.
//
//   VALUE(slot, ctype)                         a plain value stored in the table
//   DATA(slot, runtime_name, ctype)            address of a runtime variable
//   FUNC(slot, ret, params, args)              a runtime function of the same name as its slot
#pragma once

#include <string>

// Describes one table of runtime variables and functions twice: as a macro list that the
// preprocessor can expand into declarations, and as OverlaySlot records that a program can walk to
// write header text. Position in the list is position in the table, so code built against one
// order would read the wrong pointer under another. The version number stands for that layout:
// inserting, moving or retyping an entry changes what an already built overlay finds in a slot.
// The text functions at the end turn the same entries into access through the table or into direct
// access.
#define VANTOR_OVERLAY_ABI_VERSION 11

// The caller passes three macros, and each entry invokes one of them. Nothing separates the
// entries, so the passed macros must supply their own comma or semicolon. Parameter and argument
// lists are parenthesised because their inner commas would otherwise split them into several macro
// arguments. For runtime_dispatch, pasting ret, slot and params gives "void runtime_dispatch
// (uint32_t pc)", and slot with args gives the call "runtime_dispatch (pc)". Types such as
// RuntimeCpuState need not be known here, only where an expansion uses them as types. Each line
// but the last needs its trailing backslash, or the list ends early.
#define VANTOR_OVERLAY_SLOTS(VALUE, DATA, FUNC)                                                       \
    VALUE(abi, uint32_t)                                                                              \
    DATA(cpu, g_cpu, RuntimeCpuState)                                                                 \
    DATA(insn_trace, g_runtime_insn_trace, uint32_t)                                                  \
    DATA(clock, g_runtime_clock, uint64_t)                                                            \
    DATA(break_pc, g_runtime_break_pc, uint32_t)                                                      \
    FUNC(bus_read_u32, uint32_t, (uint32_t address), (address))                                       \
    FUNC(bus_read_u16, uint32_t, (uint32_t address), (address))                                       \
    FUNC(bus_read_u8, uint32_t, (uint32_t address), (address))                                         \
    FUNC(bus_write_u32, void, (uint32_t address, uint32_t value), (address, value))                   \
    FUNC(bus_write_u16, void, (uint32_t address, uint32_t value), (address, value))                   \
    FUNC(bus_write_u8, void, (uint32_t address, uint32_t value), (address, value))                     \
    FUNC(arm_cond_passes, uint32_t, (uint32_t cond), (cond))                                          \
    FUNC(arm_shift_lsl, uint32_t, (uint32_t value, uint32_t amount, bool set_carry), (value, amount, set_carry))                 \
    FUNC(arm_shift_lsr, uint32_t, (uint32_t value, uint32_t amount, bool set_carry), (value, amount, set_carry))                 \
    FUNC(arm_shift_asr, uint32_t, (uint32_t value, uint32_t amount, bool set_carry), (value, amount, set_carry))                 \
    FUNC(arm_shift_ror, uint32_t, (uint32_t value, uint32_t amount, bool set_carry), (value, amount, set_carry))                 \
    FUNC(arm_set_nz, void, (uint32_t result), (result))                                               \
    FUNC(arm_set_nzc_logic, void, (uint32_t result, bool carry), (result, carry))                 \
    FUNC(arm_set_nzcv_add, void, (uint32_t a, uint32_t b, uint32_t result), (a, b, result))           \
    FUNC(arm_set_nzcv_adc, void, (uint32_t a, uint32_t b, uint32_t carry, uint32_t result),           \
         (a, b, carry, result))                                                                       \
    FUNC(arm_set_nzcv_sub, void, (uint32_t a, uint32_t b, uint32_t result), (a, b, result))           \
    FUNC(arm_set_nzcv_sbc, void, (uint32_t a, uint32_t b, uint32_t carry, uint32_t result),           \
         (a, b, carry, result))                                                                       \
    FUNC(runtime_dispatch, void, (uint32_t pc), (pc))                                                 \
    FUNC(runtime_dispatch_exchange, void, (uint32_t value), (value))                                  \
    FUNC(runtime_call_push_return, void, (uint32_t return_pc), (return_pc))                           \
    FUNC(runtime_call_should_return, uint32_t, (uint32_t pc), (pc))                                   \
    FUNC(runtime_call_cancel_return, void, (uint32_t return_pc), (return_pc))                         \
    FUNC(runtime_tick, void, (uint32_t cycles), (cycles))                                             \
    FUNC(runtime_should_yield, int, (void), ())                                                  \
    FUNC(runtime_mem_cycles, uint32_t, (uint32_t address, uint32_t size, int sequential),        \
         (address, size, sequential))                                                                 \
    FUNC(runtime_mul_cycles, uint32_t, (uint32_t operand, int is_signed, uint32_t extra),        \
         (operand, is_signed, extra))                                                                 \
    FUNC(runtime_swi, void, (uint32_t number), (number))                                              \
    FUNC(runtime_irq, void, (uint32_t return_address), (return_address))                                                               \
    FUNC(runtime_mrs_cpsr, uint32_t, (void), ())                                                      \
    FUNC(runtime_mrs_spsr, uint32_t, (void), ())                                                      \
    FUNC(runtime_msr_cpsr, void, (uint32_t value, uint32_t fields), (value, fields))                  \
    FUNC(runtime_msr_spsr, void, (uint32_t value, uint32_t fields), (value, fields))                  \
    FUNC(runtime_read_user_reg, uint32_t, (uint32_t reg), (reg))                                      \
    FUNC(runtime_write_user_reg, void, (uint32_t reg, uint32_t value), (reg, value))                  \
    FUNC(runtime_exception_return, void, (uint32_t target), (target))                                 \
    FUNC(runtime_restore_cpsr_from_spsr, void, (void), ())                                            \
    FUNC(runtime_insn_fp, void, (void), ())                                                           \
    FUNC(runtime_trace_event, void, (uint32_t type, uint32_t pc, uint32_t a, uint32_t b, uint32_t size), \
         (type, pc, a, b, size))                                                                      \
    FUNC(runtime_unimplemented_op, void, (const char* what, uint32_t pc), (what, pc))                 \
    DATA(entry_hook, g_runtime_fn_entry_hook, RuntimeEntryHook)                                       \
    FUNC(runtime_idle_backedge, void, (uint32_t loop_head), (loop_head))                              \
    FUNC(gba_mod_function_entry, uint32_t, (uint32_t pc, uint32_t thumb, RuntimeCpuState* cpu),       \
         (pc, thumb, cpu))                                                                            \
    DATA(trace, g_runtime_trace, uint32_t)                                                            \
    DATA(waits, g_runtime_waits, RuntimeWaitTables)                                                   \
    FUNC(runtime_exception_return_refill, uint32_t, (uint32_t target), (target))                      \
    FUNC(runtime_prefetch_adjust, int, (int cycles, uint32_t pc, int thumb),           \
         (cycles, pc, thumb))                                                                         \
    DATA(resume_pc, g_runtime_resume_pc, uint32_t)                                                    \
    DATA(native_ram_base, g_runtime_native_ram_base, uint32_t)                                        \
    DATA(tick_mode, g_runtime_tick_mode, uint32_t)                                                    \
    DATA(event_countdown, g_runtime_next_event_countdown, int64_t)                                    \
    DATA(pending_cycles, g_runtime_pending_cycles, uint64_t)                                          \
    DATA(tick_attention, g_runtime_tick_attention, uint32_t)                                          \
    DATA(pump_ticks, g_host_pump_ticks, uint32_t)                                                     \
    DATA(break_any, g_runtime_break_any, uint32_t)                                                    \
    FUNC(runtime_tick_settle, void, (uint32_t cycles), (cycles))                                      \
    FUNC(runtime_host_pump_crossed, void, (void), ())                                                 \
    FUNC(runtime_tick_slow, void, (uint32_t cycles), (cycles))                                        \
    FUNC(runtime_break_slow, int, (void), ())                                                         \
    DATA(ewram, g_runtime_ewram, uint8_t*)                                                            \
    DATA(iwram, g_runtime_iwram, uint8_t*)                                                            \
    DATA(ctx_pc, g_runtime_ctx_pc, uint32_t*)                                                         \
    DATA(ctx_bios_readable, g_runtime_ctx_bios_readable, uint8_t*)                                    \
    DATA(ctx_thumb, g_runtime_ctx_thumb, uint8_t*)                                                    \
    DATA(access_watch_slot, g_runtime_access_watch_slot, const void* const*)                          \
    DATA(costs_direct, g_runtime_costs_direct, uint32_t)                                              \
    DATA(bus_activity, g_runtime_bus_activity, uint64_t)                                              \
    DATA(read_watch, g_runtime_read_watch, RuntimeReadWatchFn)                                        \
    DATA(rom, g_runtime_rom, const uint8_t*)                                                          \
    DATA(rom_size, g_runtime_rom_size, uint64_t)                                                      \
    DATA(rom_remapped, g_runtime_rom_remapped, const uint8_t*)                                        \
    DATA(rom_hook16, g_runtime_rom_hook16, const void* const*)                                        \
    DATA(rom_hook32, g_runtime_rom_hook32, const void* const*)                                        \
    DATA(code_pages, g_runtime_code_pages, uint8_t*)                                                  \
    DATA(code_writes, g_runtime_code_writes, uint64_t*)                                               \
    DATA(shadow_tick, g_runtime_shadow_tick, uint32_t)                                                \
    DATA(call_stack, g_call_return_stack, RuntimeCallReturnStack)                                    \
    DATA(mod_hooks_on, g_gba_mod_hooks_on, uint32_t)                                                  \
    DATA(link_stamp, g_runtime_link_stamp, uint64_t)                                                  \
    DATA(linked_heal_calls, g_runtime_linked_heal_calls, uint64_t)                                    \
    DATA(redirect, g_runtime_redirect, uint8_t)                                                       \
    DATA(watch_count, g_runtime_watch_count, uint32_t)                                                \
    DATA(session, g_runtime_session, struct RuntimeExecutionContext*)                                 \
    DATA(force_interp_hook, g_runtime_force_interp_hook, RuntimeForceInterpHook)                      \
    FUNC(runtime_dispatch_link, void, (RuntimeDispatchLink* link, uint32_t pc), (link, pc))           \
    FUNC(runtime_dispatch_exchange_link, void, (RuntimeDispatchLink* link, uint32_t value), (link, value))

namespace vantor::translator {

// One list entry as text, for code that prints headers instead of compiling the entries. The
// record holds bare pointers and frees nothing, so the strings must outlive each copy of it. The
// fields have no default values: a local record declared without an initialiser holds
// indeterminate pointers, while fields left out of a braced initialiser become null. Member order
// matters to positional initialisers, so a new field belongs at the end. overlay_slots returns a
// plain pointer to the first record, which carries no length, so a reader takes the end from the
// count it stores through its argument.
struct OverlaySlot {
    // Says which list macro the entry came from, and so which of the other fields carry
    // information. VALUE supplies only a slot and a type, DATA adds a runtime name, and FUNC
    // supplies a return type, parameters and arguments. It also decides the access: a Value is
    // read from the slot itself, a Data slot holds an address that has to be dereferenced, and a
    // Func slot is called.
    enum Kind { Value, Data, Func } kind;
    // The member name within the table. For variables it cannot be derived from the runtime name
    // by cutting a prefix: event_countdown stands for g_runtime_next_event_countdown and
    // call_stack for g_call_return_stack, so both spellings are stored.
    const char* slot;
    // The spelling that emitted code uses, which has to stay the same whether it resolves through
    // the table or directly. For the cpu slot this is g_cpu; for a function it equals the slot
    // name, since FUNC takes just one name.
    const char* name;    // runtime name (variables) or function name
    // For a variable this is the type of the variable, not of the slot, which holds one more level
    // of pointer. The ewram entry has type uint8_t*, so its slot is a uint8_t** and reaching a
    // byte takes two dereferences before the indexing; in return, a later change of the runtime's
    // pointer is seen without refilling the table.
    const char* ctype;   // value/variable type, or return type of a function
    // The parentheses are part of the text, so it can be appended straight after a function name.
    // A function without parameters has "(void)", which in C declares that it takes none, whereas
    // "()" traditionally left the parameters unspecified.
    const char* params;  // "(uint32_t pc)" for functions
    // Repeats the parameter names in the same order without their types, so that a wrapper
    // declared with params can forward its call: "(uint32_t address, uint32_t value)" pairs with
    // "(address, value)". Where params is "(void)" this is "()", because void cannot be passed as
    // an argument. A name changed in one text has to change in the other.
    const char* args;    // "(pc)" for functions
};

// The slots in table order.
const OverlaySlot* overlay_slots(unsigned* count);

// Text of "overlay_runtime_arm.h": every name reached through the table `g_ovl` points to.
std::string overlay_runtime_header_text();
// Text of the static runtime header of translated programs: every name reached directly.
// `runtime_header` names the runtime's C interface header to include; empty means that the
// header declares the runtime interface itself from the slot list.
std::string static_runtime_header_text(const std::string& runtime_header);

}  // namespace vantor::translator
