// Interrupts and software interrupts through hand-written BIOS vector routines, exception returns,
// the SWI ledger and the BIOS branch-exchange helpers.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "common/run_timers.h"
#include "fake_machine.h"

namespace {

rttest::FakeMachine* g_m = nullptr;

struct HandlerView {
  uint32_t cpsr, spsr_irq, r13, r14, r13_usr, r14_usr, depth;
};
std::vector<HandlerView> g_seen;
bool g_reenable_once = false;
bool g_never_return = false;
uint32_t g_timer_kind_in_handler = vantor::kRunTimerKinds;

// BIOS IRQ vector and handler in one: acknowledge, optionally let a nested interrupt in, return.
void bios_irq_vector() {
  g_cpu.R[15] = 0x18;
  if (runtime_should_yield()) return;
  g_cpu.R[15] = 0x128;
  runtime_tick(3);
  if (g_never_return) {
    g_cpu.R[15] = 0x18;  // a handler spinning on itself: every dispatch re-enters the vector
    return;
  }
  g_seen.push_back({g_cpu.cpsr, g_cpu.spsr[2], g_cpu.R[13], g_cpu.R[14], g_cpu.r13_bank[0],
                    g_cpu.r14_usr, g_runtime_irq_depth});
  g_timer_kind_in_handler = vantor::g_run_timers.current;
  g_m->set_io16(0x202, 0);  // acknowledge
  const uint32_t saved_lr = g_cpu.R[14];  // a re-entrant handler keeps lr and spsr itself
  const uint32_t saved_spsr = runtime_mrs_spsr();
  g_cpu.R[0] = 0xDEAD;  // clobbered; runtime_irq restores r0-r3 and r12
  g_cpu.R[12] = 0xBEEF;
  if (g_reenable_once) {
    g_reenable_once = false;
    runtime_msr_cpsr(g_cpu.cpsr & ~CPSR_I_BIT, 0x1);
    g_m->set_io16(0x202, 0x8);
    g_cpu.R[15] = 0x130;
    runtime_tick(1);  // the nested interrupt is taken at the end of this charge
    runtime_msr_cpsr(g_cpu.cpsr | CPSR_I_BIT, 0x1);
    runtime_msr_spsr(saved_spsr, 0xF);
  }
  const uint32_t target = saved_lr - 4;
  runtime_tick(3 + runtime_exception_return_refill(target));
  runtime_exception_return(target);
}

// BIOS SWI vector: serves the call by writing r0 and returns to the caller.
uint32_t g_swi_return_offset = 0;
void bios_swi_vector() {
  g_cpu.R[15] = 0x08;
  if (runtime_should_yield()) return;
  g_cpu.R[0] = 0x5111;
  const uint32_t target = g_cpu.R[14] + g_swi_return_offset;
  runtime_tick(3 + runtime_exception_return_refill(target));
  runtime_exception_return(target);
}

}  // namespace

extern "C" {
extern const DispatchEntry g_bios_dispatch_table[] = {
    {0x08, 0, 0, 0, bios_swi_vector},
    {0x18, 0, 0, 0, bios_irq_vector},
    // The handler body is an interior point of the same routine, so an interrupted handler is
    // resumed here rather than treated as missing code.
    {0x128, 0, 1, 0, bios_irq_vector},
};
extern const uint64_t g_bios_dispatch_table_count = 3;
}

namespace {

class Exceptions : public ::testing::Test {
 protected:
  void SetUp() override {
    rttest::reset_runtime();
    g_m = &m;
    vantor::runtime_attach_machine(&m);
    g_runtime_next_event_countdown = 1 << 20;
    g_seen.clear();
    g_reenable_once = false;
    g_never_return = false;
    g_swi_return_offset = 0;
  }
  void TearDown() override { rttest::reset_runtime(); }
  void request_timer_irq() {
    m.set_io16(0x200, 0x8);
    m.set_io16(0x202, 0x8);
    m.io_mem[0x208] = 1;
  }
  rttest::FakeMachine m;
};

// The run timers charge the handler to guest code when a device settle takes the interrupt (as
// the halted loop's settle does, inside its devices region), and the region goes on afterwards.
TEST_F(Exceptions, TheHandlerCountsAsGuestCodeInsideADevicesRegion) {
  vantor::RunTimerSet& t = vantor::g_run_timers;
  t = vantor::RunTimerSet{};
  t.on = true;
  t.last = vantor::run_timer_now();
  g_cpu.cpsr = 0x6000001Fu;
  g_cpu.R[15] = 0x08000400u;
  request_timer_irq();
  g_timer_kind_in_handler = vantor::kRunTimerKinds;
  {
    const vantor::RunTimerScope devices(vantor::kTimeDevices);
    runtime_tick(1);
    EXPECT_EQ(t.current, uint32_t{vantor::kTimeDevices});
  }
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_timer_kind_in_handler, uint32_t{vantor::kTimeGuest});
  EXPECT_EQ(t.current, uint32_t{vantor::kTimeDriver});
  t = vantor::RunTimerSet{};
}

TEST_F(Exceptions, IrqEntersTheVectorAndReturns) {
  g_cpu.cpsr = 0x6000001Fu;
  for (int i = 0; i < 4; ++i) g_cpu.R[i] = 0x10u + i;
  g_cpu.R[12] = 0x1C;
  g_cpu.R[13] = 0x03007F00u;
  g_cpu.R[14] = 0x08000777u;
  g_cpu.r13_bank[2] = 0x03007FA0u;
  g_cpu.R[15] = 0x08000400u;
  request_timer_irq();
  const uint64_t entries = g_runtime_irq_entries;
  runtime_tick(1);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].cpsr, 0x60000092u);
  EXPECT_EQ(g_seen[0].spsr_irq, 0x6000001Fu);
  EXPECT_EQ(g_seen[0].r13, 0x03007FA0u);
  EXPECT_EQ(g_seen[0].r14, 0x08000404u);
  EXPECT_EQ(g_seen[0].r13_usr, 0x03007F00u);
  EXPECT_EQ(g_seen[0].r14_usr, 0x08000777u);
  EXPECT_EQ(g_seen[0].depth, 1u);
  EXPECT_EQ(g_cpu.cpsr, 0x6000001Fu);
  EXPECT_EQ(g_cpu.R[15], 0x08000400u);
  EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
  EXPECT_EQ(g_cpu.R[14], 0x08000777u);
  EXPECT_EQ(g_cpu.R[0], 0x10u);
  EXPECT_EQ(g_cpu.R[12], 0x1Cu);
  EXPECT_EQ(g_runtime_irq_depth, 0u);
  EXPECT_EQ(g_runtime_irq_entries, entries + 1);
  EXPECT_EQ(runtime_call_floor(), 0u);
  IrqLogEntry log[1];
  ASSERT_EQ(runtime_irq_log_copy(log, 1), 1u);
  EXPECT_EQ(log[0].src, 0x8u);
  EXPECT_EQ(log[0].ret, 0x08000400u);
  EXPECT_EQ(log[0].from_halt, 0u);
}

TEST_F(Exceptions, WakingFromHaltCostsSevenCycles) {
  g_cpu.cpsr = 0x1F;
  g_cpu.R[15] = 0x08000400u;
  request_timer_irq();
  m.halted_flag = 1;
  const uint64_t before = g_runtime_clock;
  runtime_tick(1);
  EXPECT_EQ(m.halted_flag, 0);
  ASSERT_EQ(g_seen.size(), 1u);
  // 1 charged + 7 wake + the vector (3) + handler return (3 + ARM refill of the cartridge 12)
  EXPECT_EQ(g_runtime_clock - before, 1u + 7u + 3u + 15u);
  IrqLogEntry log[1];
  ASSERT_EQ(runtime_irq_log_copy(log, 1), 1u);
  EXPECT_EQ(log[0].from_halt, 1u);
}

TEST_F(Exceptions, NestedInterruptsEachWaitForTheirOwnReturn) {
  g_cpu.cpsr = 0x1F;
  g_cpu.R[15] = 0x08000400u;
  request_timer_irq();
  g_reenable_once = true;
  runtime_tick(1);
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].depth, 1u);
  EXPECT_EQ(g_seen[1].depth, 2u);
  EXPECT_EQ(g_seen[1].spsr_irq & 0x1Fu, 0x12u);  // interrupted the handler itself
  EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
  EXPECT_EQ(g_cpu.R[15], 0x08000400u);
  EXPECT_EQ(g_runtime_irq_depth, 0u);
}

TEST_F(Exceptions, AbandonedHandlerIsFatal) {
  g_cpu.cpsr = 0x1F;
  g_cpu.R[15] = 0x08000400u;
  request_timer_irq();
  g_never_return = true;
  EXPECT_DEATH(runtime_tick(1), "did not iret after 4000000 dispatches");
}

int serve_six(uint32_t number) { return number == 6 ? 1 : 0; }

TEST_F(Exceptions, SwiServedByTheHook) {
  g_bios_swi_hook = serve_six;
  struct Case {
    uint32_t cpsr, comment, continuation;
    uint64_t cost;
  };
  const Case cases[] = {
      {0x3F, 0x06, 0x08000102u, 2 + 1},        // Thumb: s16 of the SWI's region + 1
      {0x1F, 0x060000, 0x08000104u, 5 + 1},    // ARM: s32 + 1
  };
  for (const Case& c : cases) {
    g_cpu.cpsr = c.cpsr;
    g_cpu.R[15] = c.continuation;
    const uint64_t before = g_runtime_clock;
    runtime_swi(c.comment);
    EXPECT_EQ(g_cpu.cpsr, c.cpsr);
    EXPECT_EQ(g_cpu.R[15], c.continuation);
    EXPECT_EQ(g_runtime_clock - before, c.cost);
    EXPECT_EQ(runtime_swi_ledger_count(), 0u);
  }
}

TEST_F(Exceptions, SwiThroughTheVectorReturnsToTheContinuation) {
  g_cpu.cpsr = 0x3F;  // Thumb System
  g_cpu.R[13] = 0x03007F00u;
  g_cpu.R[14] = 0x08000999u;
  g_cpu.r13_bank[3] = 0x03007FE0u;
  g_cpu.R[15] = 0x08000102u;
  runtime_swi(0x0B);
  EXPECT_EQ(g_cpu.R[0], 0x5111u);
  EXPECT_EQ(g_cpu.cpsr, 0x3Fu);
  EXPECT_EQ(g_cpu.R[15], 0x08000102u);
  EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
  EXPECT_EQ(g_cpu.R[14], 0x08000999u);
  EXPECT_EQ(g_cpu.spsr[3], 0x3Fu);
  EXPECT_EQ(runtime_swi_ledger_count(), 0u);
}

TEST_F(Exceptions, SwiFromSupervisorSavesNothing) {
  g_cpu.cpsr = 0x13;
  g_cpu.R[13] = 0x03007FE0u;
  g_cpu.r13_bank[3] = 0x1111u;  // stale slot must not be loaded
  g_cpu.R[15] = 0x08000104u;
  EXPECT_EQ(runtime_swi_enter(0x0B0000), 1u);
  EXPECT_EQ(g_cpu.R[13], 0x03007FE0u);
  EXPECT_EQ(g_cpu.R[14], 0x08000104u);
  EXPECT_EQ(g_cpu.R[15], 0x08u);
  EXPECT_EQ(g_cpu.cpsr, 0x93u);
}

TEST_F(Exceptions, SupervisorReturnLedger) {
  struct Case {
    uint32_t comment;      // Thumb SWI comment (its number)
    int32_t return_offset; // where the handler returns, relative to the continuation
    uint32_t expect_pc_offset;
  };
  const Case cases[] = {
      {0x0B, 1, 1},  // Thumb bit only: accepted
      {0x0B, 4, 0},  // elsewhere: forced back to the continuation
      {0x00, 4, 4},  // soft reset never returns to its caller: allowed elsewhere
  };
  for (const Case& c : cases) {
    g_cpu.cpsr = 0x3F;
    g_cpu.R[15] = 0x08000102u;
    g_swi_return_offset = static_cast<uint32_t>(c.return_offset);
    runtime_swi(c.comment);
    EXPECT_EQ(g_cpu.R[15], 0x08000102u + c.expect_pc_offset) << "swi " << c.comment;
  }
}

TEST_F(Exceptions, LedgerKeepsTheNewest64) {
  g_cpu.cpsr = 0x1F;
  for (uint32_t i = 0; i < 65; ++i) {
    g_cpu.R[15] = 0x08000004u + 4 * i;
    runtime_swi_enter(0x0B0000);
  }
  std::vector<uint64_t> saved;
  runtime_swi_ledger_save(saved);
  ASSERT_EQ(saved.size(), 64u);
  EXPECT_EQ(static_cast<uint32_t>(saved[0]), 0x08000008u);        // the first went
  EXPECT_EQ(static_cast<uint32_t>(saved[0] >> 32), 0x08000004u);  // SWI address
  EXPECT_THROW(runtime_swi_ledger_load(std::vector<uint64_t>(65, 0)), std::invalid_argument);
  EXPECT_EQ(runtime_swi_ledger_count(), 64u);
  runtime_swi_ledger_load({});
  EXPECT_EQ(runtime_swi_ledger_count(), 0u);
}

TEST_F(Exceptions, BranchExchangeHelpers) {
  g_cpu.cpsr = 0x1F;
  g_cpu.R[14] = 0x08000101u;
  runtime_call_push_return(0x08000100u);
  const uint64_t before = g_runtime_clock;
  runtime_bx_lr();  // host return: the target is on the call-return stack
  EXPECT_NE(g_cpu.cpsr & CPSR_T_BIT, 0u);
  EXPECT_EQ(g_cpu.R[15], 0x08000100u);
  EXPECT_EQ(g_runtime_clock - before, 3u + 4u + 2u);
  EXPECT_EQ(runtime_call_depth(), 0u);
  // A target above the cartridge charges only the base cycles.
  g_cpu.R[14] = 0x10000000u;
  runtime_call_push_return(0x10000000u);
  const uint64_t mid = g_runtime_clock;
  runtime_bx_lr();
  EXPECT_EQ(g_runtime_clock - mid, 3u);
}

TEST_F(Exceptions, UnimplementedOpEndsTheRun) {
  EXPECT_DEATH(runtime_unimplemented_op("reg-shift RRX", 0x08001234u),
               "unimplemented op reg-shift RRX at pc=0x08001234");
  EXPECT_DEATH(runtime_unimplemented_op(nullptr, 0), "unimplemented op \\(null\\)");
}

}  // namespace

#include "runtime/ext/runtime_ext.h"

namespace {

class SessionExceptions : public Exceptions {
 protected:
  void SetUp() override {
    Exceptions::SetUp();
    runtime_session_attach(&context);
  }
  void TearDown() override {
    runtime_session_attach(nullptr);
    g_runtime_soft_yield = 0;
    g_runtime_redirect = 0;
    Exceptions::TearDown();
  }
  RuntimeExecutionContext context;
};

TEST_F(SessionExceptions, InterruptYieldsWithAContinuationAndItsReturnRestoresIt) {
  g_cpu.cpsr = 0x1F;
  for (int i = 0; i < 4; ++i) g_cpu.R[i] = 0x20u + i;
  g_cpu.R[12] = 0x2C;
  g_cpu.R[15] = 0x08000400u;
  runtime_call_push_return(0x08000500u);
  request_timer_irq();
  EXPECT_THROW(runtime_tick(1), vantor::RuntimeDispatchYield);
  ASSERT_EQ(context.irq_continuations.size(), 1u);
  EXPECT_EQ(context.irq_continuations[0].r0, 0x20u);
  EXPECT_EQ(context.irq_continuations[0].call_depth, 1u);
  EXPECT_EQ(g_cpu.R[15], 0x18u);
  EXPECT_EQ(g_cpu.cpsr, 0x92u);
  EXPECT_EQ(g_runtime_irq_depth, 1u);
  EXPECT_EQ(runtime_call_floor(), 1u);
  EXPECT_TRUE(g_seen.empty());  // the session, not the runtime, runs the handler
  // The handler's return.
  g_cpu.R[0] = 0xDEAD;
  EXPECT_THROW(runtime_exception_return(0x08000400u), vantor::RuntimeDispatchYield);
  EXPECT_TRUE(context.irq_continuations.empty());
  EXPECT_EQ(g_cpu.R[0], 0x20u);
  EXPECT_EQ(g_cpu.R[12], 0x2Cu);
  EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
  EXPECT_EQ(g_cpu.R[15], 0x08000400u);
  EXPECT_EQ(g_runtime_irq_depth, 0u);
  EXPECT_EQ(runtime_call_floor(), 0u);
  // A return with nothing to return to is a broken precondition.
  g_cpu.cpsr = 0x92;
  g_cpu.spsr[2] = 0x1F;
  EXPECT_THROW(runtime_exception_return(0x08000400u), std::logic_error);
}

TEST_F(SessionExceptions, SoftYieldRedirectsInsteadOfThrowing) {
  g_cpu.cpsr = 0x1F;
  g_cpu.R[15] = 0x08000400u;
  g_runtime_soft_yield = 1;
  request_timer_irq();
  runtime_tick(1);
  EXPECT_EQ(g_runtime_redirect, 1);
  EXPECT_EQ(g_runtime_redirect_pc, 0x18u);
  runtime_dispatch(0x08000400u);  // a redirect calls nothing
  EXPECT_EQ(g_cpu.R[15], 0x18u);
  g_runtime_redirect = 0;
  runtime_exception_return(0x08000400u);
  EXPECT_EQ(g_runtime_redirect, 1);
  EXPECT_EQ(g_runtime_redirect_pc, 0x08000400u);
}

int claim_everything(uint32_t, bool) { return 1; }

TEST_F(SessionExceptions, DispatchNeedsNativeCoverage) {
  g_cpu.cpsr = 0x1F;
  try {
    runtime_dispatch(0x08000900u);
    ADD_FAILURE() << "no throw";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "multiplayer native dispatch entry is missing: 08000900 (ARM)");
  }
  g_runtime_force_interp_hook = claim_everything;
  EXPECT_THROW(runtime_dispatch(0x08000900u), std::logic_error);
  g_runtime_force_interp_hook = nullptr;
  context.pre_dispatch = claim_everything;  // the session takes the address itself
  runtime_dispatch(0x08000900u);
  context.pre_dispatch = nullptr;
}

}  // namespace
