// Software interrupts, hardware interrupts and exception returns through the BIOS vectors.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "common/env.h"
#include "common/run_timers.h"
#include "runtime/ext/runtime_ext.h"
#include "runtime/runtime_internal.h"
#include "selfheal/selfheal.h"

extern "C" {
uint32_t g_runtime_irq_depth = 0;
uint64_t g_runtime_irq_entries = 0;
uint32_t g_runtime_irq_return_depth = 0;
int (*g_bios_swi_hook)(uint32_t swi_number) = nullptr;
}

namespace {

constexpr uint32_t kLedgerCapacity = 64;
constexpr uint32_t kIrqStepLimit = 4000000;

// Continuation of each pending SWI: continuation in the low word, SWI address in the high word.
// Beside it the SWI number when known (-1 for entries loaded from a savestate).
struct SwiLedger {
  uint64_t entries[kLedgerCapacity];
  int16_t numbers[kLedgerCapacity];
  uint32_t count;
};
SwiLedger g_swi_ledger = {};

void ledger_push(uint32_t c, uint32_t s, int16_t number) {
  SwiLedger& l = g_swi_ledger;
  if (l.count == kLedgerCapacity) {
    for (uint32_t i = 1; i < kLedgerCapacity; ++i) {
      l.entries[i - 1] = l.entries[i];
      l.numbers[i - 1] = l.numbers[i];
    }
    --l.count;
  }
  l.entries[l.count] = (uint64_t{s} << 32) | c;
  l.numbers[l.count] = number;
  ++l.count;
}

// The SWI number of a ledger entry whose number was not recorded: read from the instruction.
int swi_number_from_code(uint32_t c, uint32_t s) {
  const bool thumb = c - s == 2;
  const uint8_t* p = runtime_guest_memory_view(s, thumb ? 2 : 4);
  if (!p) return -1;
  return thumb ? p[0] : p[2];
}

// Services that never come back to the instruction after the SWI (soft and hard reset); their
// Supervisor return is not forced back to the recorded continuation.
bool swi_returns_to_caller(int number) { return number != 0x00 && number != 0x26; }

// Pops the newest ledger entry and forces R15 back to its continuation when the return went
// elsewhere (beyond bit 0) from a service that always returns to its caller.
void ledger_check(uint32_t target) {
  SwiLedger& l = g_swi_ledger;
  if (l.count == 0) {
    g_cpu.R[15] = target;
    return;
  }
  --l.count;
  const uint64_t e = l.entries[l.count];
  const uint32_t c = static_cast<uint32_t>(e);
  const uint32_t s = static_cast<uint32_t>(e >> 32);
  int number = l.numbers[l.count];
  if (number < 0) number = swi_number_from_code(c, s);
  if ((target ^ c) > 1 && swi_returns_to_caller(number)) {
    std::fprintf(stderr,
                 "runtime_arm: SWI-return ledger override: SVC return wants pc=0x%08X but the SWI at "
                 "0x%08X recorded continuation 0x%08X \xE2\x80\x94 keeping the recorded continuation "
                 "(issue #30 R1)\n",
                 target, s, c);
    g_cpu.R[15] = c & ~1u;
    return;
  }
  g_cpu.R[15] = target;
}

uint32_t abort_on_irq_depth() {
  static const uint32_t depth = [] {
    const int64_t v = vantor::env::integer("VANTOR_ABORT_ON_IRQ_DEPTH", 0);
    return v > 0 ? static_cast<uint32_t>(v) : 0u;
  }();
  return depth;
}

inline uint32_t region_wait(const uint8_t* table, uint32_t addr) {
  return addr > 0x0FFFFFFFu ? 0u : table[addr >> 24];
}

void irq_step() {
  const uint32_t pc = g_cpu.R[15];
  const bool thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
  if (g_force_interp ||
      (g_runtime_force_interp_hook && g_runtime_force_interp_hook(pc & ~1u, thumb) != 0)) {
    runtime_force_interp_step();
  } else {
    runtime_dispatch(pc);
  }
}

// Interrupts that a handler's exception return lets in (below runtime_irq).
void take_interrupts_after_return();

void bx_common(uint32_t a) {
  if (g_runtime_insn_trace) runtime_insn_fp();
  g_cpu.R[15] = a & ~1u;
  const bool thumb = (a & 1u) != 0;
  if (thumb) g_cpu.cpsr |= CPSR_T_BIT;
  else g_cpu.cpsr &= ~CPSR_T_BIT;
  uint32_t cost = 3;
  if (a <= 0x0FFFFFFFu) {
    const uint32_t r = a >> 24;
    cost += thumb ? uint32_t{g_runtime_waits.n16[r]} + g_runtime_waits.s16[r]
                  : uint32_t{g_runtime_waits.n32[r]} + g_runtime_waits.s32[r];
  }
  runtime_tick(cost);
}

}  // namespace

namespace vantor::rt {
void swi_ledger_clear() { g_swi_ledger.count = 0; }
}  // namespace vantor::rt

extern "C" {

uint32_t runtime_swi_enter(uint32_t comment) {
  const uint32_t c = g_cpu.R[15];
  const uint32_t old = g_cpu.cpsr;
  if (g_runtime_trace) runtime_trace_record(RUNTIME_TRACE_SWI, c, comment, old, 0);
  runtime_swi_log_record(comment, c, g_cpu.R[0], g_cpu.R[1], g_cpu.R[2], g_cpu.R[14],
                         bus_read_u32(0x03007FF8u));
  uint32_t number, s, w;
  if (old & CPSR_T_BIT) {
    number = comment & 0xFFu;
    s = c - 2;
    w = region_wait(g_runtime_waits.s16, s);
  } else {
    number = (comment >> 16) & 0xFFu;
    s = c - 4;
    w = region_wait(g_runtime_waits.s32, s);
  }
  if (g_bios_swi_hook && g_bios_swi_hook(number) != 0) {
    // The emulated call may have written the interrupt registers, halted or changed modes.
    vantor::rt::note_tick_attention();
    vantor::rt::refresh_break_any();
    runtime_tick(w + 1);
    return 0;
  }
  vantor::rt::enter_exception_mode(RUNTIME_MODE_SUPERVISOR);
  g_cpu.cpsr = (old & 0xFFFFFF00u) | (old & 0x40u) | 0x93u;
  g_cpu.spsr[3] = old;
  g_cpu.R[14] = c;
  g_cpu.R[15] = 0x08;
  runtime_tick(w + 3);
  ledger_push(c, s, static_cast<int16_t>(number));
  return 1;
}

void runtime_swi(uint32_t comment) {
  if (runtime_swi_enter(comment) != 1) return;
  const DispatchEntry* e = runtime_dispatch_resolve(0x08);
  if (e && e->host) e->host();
}

void runtime_swi_pending(void) { runtime_swi(g_runtime_pending_target); }

}  // extern "C"

namespace {

// One interrupt: enters IRQ mode at the vector and runs the handler until its own exception
// return (or hands it to the session's scheduler).
void enter_and_run_irq(uint32_t ret) {
  ++g_runtime_irq_depth;
  ++g_runtime_irq_entries;
  const uint32_t d = g_runtime_irq_depth;
  const uint32_t trip = abort_on_irq_depth();
  if (trip != 0 && d >= trip) {
    std::fprintf(stderr, "runtime_irq: nesting depth %u reached (entries=%llu) ret=0x%08X cpsr=0x%08X\n",
                 d, static_cast<unsigned long long>(g_runtime_irq_entries), ret, g_cpu.cpsr);
    vantor::rt::fatal_with_trace(160);
  }
  uint32_t saved_r[4] = {g_cpu.R[0], g_cpu.R[1], g_cpu.R[2], g_cpu.R[3]};
  const uint32_t saved_r12 = g_cpu.R[12];
  const uint32_t src = (bus_read_u16(0x04000200u) & bus_read_u16(0x04000202u)) & 0xFFFFu;
  const uint32_t old = g_cpu.cpsr;
  if (g_runtime_trace) runtime_trace_record(RUNTIME_TRACE_IRQ, ret, src, old, d);
  runtime_irq_log_record(src, ret, old);

  vantor::rt::enter_exception_mode(RUNTIME_MODE_IRQ);
  g_cpu.cpsr = (old & 0xFFFFFF00u) | (old & 0x40u) | 0x92u;
  g_cpu.spsr[2] = old;
  g_cpu.R[14] = ret + 4;
  g_cpu.R[15] = 0x18;

  const uint32_t saved_marker = g_runtime_irq_return_depth;
  const uint32_t saved_floor = runtime_call_floor();
  g_runtime_irq_return_depth = 0;
  runtime_call_set_floor(runtime_call_depth());
  if (RuntimeExecutionContext* session = g_runtime_session) {
    // The session's scheduler runs the handler; its exception return restores what we set.
    session->irq_continuations.push_back({saved_r[0], saved_r[1], saved_r[2], saved_r[3], saved_r12,
                                          saved_floor, runtime_call_depth(), saved_marker});
    if (!g_runtime_soft_yield) throw vantor::RuntimeDispatchYield{};
    g_runtime_redirect = 1;
    g_runtime_redirect_pc = 0x18;
    return;
  }

  // The handler is guest code, whoever takes the interrupt: a device settle (the halted loop's
  // among them) or a charge inside guest code.
  const vantor::RunTimerScope timed(vantor::kTimeGuest);
  if (g_force_interp ||
      (g_runtime_force_interp_hook && g_runtime_force_interp_hook(0x18, false) != 0)) {
    runtime_force_interp_step();
  } else {
    runtime_dispatch(g_cpu.R[15]);
  }
  uint32_t steps = 1;
  while (g_runtime_irq_return_depth != d && steps < kIrqStepLimit) {
    irq_step();
    ++steps;
  }
  if (g_runtime_irq_return_depth != d) {
    // Carrying on would leave the interrupted code running in IRQ mode on the handler's banks.
    std::fprintf(stderr,
                 "runtime_irq: handler at depth %u did not iret after %u dispatches (R15=0x%08X, "
                 "cpsr=0x%08X) \xE2\x80\x94 abandoning\n",
                 d, kIrqStepLimit, g_cpu.R[15], g_cpu.cpsr);
    vantor::rt::fatal_with_trace(160);
  }
  --g_runtime_irq_depth;
  g_cpu.R[12] = saved_r12;
  g_runtime_irq_return_depth = saved_marker;
  for (int i = 0; i < 4; ++i) g_cpu.R[i] = saved_r[i];
  runtime_call_set_floor(saved_floor);
  vantor::rt::note_tick_attention();
}

// A translated exception return charges its cycles before it restores the interrupted CPSR,
// so that charge cannot take an interrupt which the restore lets in (an enabled request already
// waiting, the I bit clear again). The processor takes it at this same instruction boundary,
// before the interrupted code runs on: once a handler has returned, enter every such interrupt
// here, with R15 (where the handler returned to) as the return address. A session's scheduler
// takes interrupts at its own boundaries, and a requested stop goes back to the caller first.
void take_interrupts_after_return() {
  while (g_runtime_session == nullptr && g_runtime_stop_requested == 0 &&
         vantor::rt::charges_take_interrupts() && vantor::rt::irq_prepare_entry()) {
    enter_and_run_irq(g_cpu.R[15]);
  }
}

}  // namespace

extern "C" {

void runtime_irq(uint32_t ret) {
  enter_and_run_irq(ret);
  take_interrupts_after_return();
}

void runtime_exception_return(uint32_t target) {
  const uint32_t m = g_cpu.cpsr & CPSR_MODE_MASK;
  if (vantor::rt::is_user_or_system(m)) {
    g_cpu.R[15] = target;
    return;
  }
  vantor::rt::bank_switch(g_cpu.spsr[vantor::rt::bank_index(m)]);
  if (m == RUNTIME_MODE_SUPERVISOR) {
    ledger_check(target);
    // A software interrupt's return is not tied to a host frame that could look afterwards
    // (the handler may return from any routine), so an interrupt it lets in is entered here.
    take_interrupts_after_return();
    return;
  }
  g_cpu.R[15] = target;
  if (m != RUNTIME_MODE_IRQ) return;
  g_runtime_irq_return_depth = g_runtime_irq_depth;
  RuntimeExecutionContext* session = g_runtime_session;
  if (!session) return;
  if (session->irq_continuations.empty()) throw std::logic_error("IRQ return without continuation");
  const RuntimeIrqContinuation k = session->irq_continuations.back();
  session->irq_continuations.pop_back();
  g_cpu.R[0] = k.r0;
  g_cpu.R[1] = k.r1;
  g_cpu.R[2] = k.r2;
  g_cpu.R[3] = k.r3;
  g_cpu.R[12] = k.r12;
  vantor::rt::call_stack_cut(k.call_depth);
  runtime_call_set_floor(k.call_floor);
  g_runtime_irq_return_depth = k.return_marker;
  --g_runtime_irq_depth;
  if (!g_runtime_soft_yield) throw vantor::RuntimeDispatchYield{};
  g_runtime_redirect = 1;
  g_runtime_redirect_pc = target;
}

uint32_t runtime_exception_return_refill(uint32_t target) {
  const uint32_t m = g_cpu.cpsr & CPSR_MODE_MASK;
  const uint32_t psr = vantor::rt::is_user_or_system(m) ? g_cpu.cpsr
                                                        : g_cpu.spsr[vantor::rt::bank_index(m)];
  if (target > 0x0FFFFFFFu) return 0;
  const uint32_t i = target >> 24;
  return (psr & CPSR_T_BIT) ? uint32_t{g_runtime_waits.n16[i]} + g_runtime_waits.s16[i]
                            : uint32_t{g_runtime_waits.n32[i]} + g_runtime_waits.s32[i];
}

void runtime_exception_return_ledger(uint32_t mode_left) {
  if (mode_left == RUNTIME_MODE_IRQ) {
    g_runtime_irq_return_depth = g_runtime_irq_depth;
  } else if (mode_left == RUNTIME_MODE_SUPERVISOR) {
    ledger_check(g_cpu.R[15]);
  }
}

void runtime_bx_lr(void) {
  const uint32_t a = g_cpu.R[14];
  bx_common(a);
  if (runtime_call_should_return(g_cpu.R[15]) == 1) return;
  runtime_dispatch_exchange(a);
}

void runtime_bx_r12(void) {
  const uint32_t a = g_cpu.R[12];
  bx_common(a);
  runtime_dispatch_exchange(a);
}

void runtime_abi_attach(gba::GbaBus* bus) {
  (void)bus;
  vantor::rt::swi_ledger_clear();
  vantor::rt::call_stack_clear();
  g_runtime_session_word = 0;  // a run starts without a session's saved word
}

void runtime_abi_reset(void) {
  vantor::rt::swi_ledger_clear();
  vantor::rt::call_stack_clear();
}

uint32_t runtime_swi_ledger_count(void) { return g_swi_ledger.count; }

void runtime_unimplemented_op(const char* name, uint32_t pc) {
  runtime_arm_fatal(
      "runtime_arm: unimplemented op %s at pc=0x%08X (a CODEGEN gap, not a dispatch miss \xE2\x80\x94 NOT "
      "self-healed). Add the lowering in src/armv4t/arm_codegen.\n",
      name ? name : "(null)", pc);
}

}  // extern "C"

void runtime_swi_ledger_save(std::vector<uint64_t>& out) {
  out.assign(g_swi_ledger.entries, g_swi_ledger.entries + g_swi_ledger.count);
}

void runtime_swi_ledger_load(const std::vector<uint64_t>& in) {
  if (in.size() > kLedgerCapacity) throw std::invalid_argument("invalid SWI continuation depth");
  for (size_t i = 0; i < in.size(); ++i) {
    g_swi_ledger.entries[i] = in[i];
    g_swi_ledger.numbers[i] = -1;
  }
  g_swi_ledger.count = static_cast<uint32_t>(in.size());
}
