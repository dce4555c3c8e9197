// The check and the charge of translated code read summaries in place of the state they stand for
// (breakpoint, force-interp, frame and trace switches; DMA stall and interrupt registers). Every
// way that state changes while guest code runs, or between two runs, must reach them: otherwise
// an interrupt would be taken late or a breakpoint missed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fake_machine.h"

namespace {

rttest::FakeMachine* g_m = nullptr;
int g_vector_entries = 0;

// BIOS IRQ vector: acknowledges every flag and returns to the interrupted instruction.
void irq_vector() {
  g_cpu.R[15] = 0x18;
  ++g_vector_entries;
  g_m->set_io16(0x202, 0);
  runtime_exception_return(g_cpu.R[14] - 4);
}

// A cartridge routine of one instruction that charges `g_charge` cycles.
uint32_t g_charge = 1;
std::vector<uint32_t> g_ran;
void one_instruction() {
  g_cpu.R[15] = 0x08000100u;
  if (runtime_translated_should_yield()) return;
  g_ran.push_back(0x08000100u);
  g_cpu.R[15] = 0x08000102u;
  runtime_translated_tick(g_charge);
}

}  // namespace

extern "C" {
extern const DispatchEntry g_bios_dispatch_table[] = {{0x18, 0, 0, 0, irq_vector}};
extern const uint64_t g_bios_dispatch_table_count = 1;
extern const DispatchEntry g_dispatch_table[] = {{0x08000100u, 1, 0, 0, one_instruction}};
extern const uint64_t g_dispatch_table_count = 1;
}

namespace {

class TranslatedPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    rttest::reset_runtime();
    g_m = &m;
    vantor::runtime_attach_machine(&m);
    g_cpu.R[15] = 0x08000100u;
    g_cpu.cpsr = 0x1F | CPSR_T_BIT;
    g_runtime_last_presented_vblank = g_runtime_vblank_starts;
    g_runtime_next_event_countdown = 1 << 20;
    g_vector_entries = 0;
    g_charge = 1;
    g_ran.clear();
  }
  void TearDown() override { rttest::reset_runtime(); }
  // A settle with nothing pending leaves the charge's summary exact.
  void settle() { runtime_tick_settle(0); }
  rttest::FakeMachine m;
};

TEST_F(TranslatedPaths, InterruptIsTakenAtTheEndOfTheChargeThatFollowsTheChange) {
  struct Case {
    std::string name;
    std::function<void(rttest::FakeMachine&)> arrange, change;
  };
  auto requested = [](rttest::FakeMachine& f) {
    f.set_io16(0x200, 0x8);
    f.set_io16(0x202, 0x8);
  };
  const std::vector<Case> cases = {
      {"IME written", requested, [](rttest::FakeMachine&) { bus_write_u16(0x04000208u, 1); }},
      {"IE written",
       [](rttest::FakeMachine& f) {
         f.set_io16(0x202, 0x8);
         f.io_mem[0x208] = 1;
       },
       [](rttest::FakeMachine&) { bus_write_u16(0x04000200u, 0x8); }},
      {"I bit cleared by a status-register move",
       [&](rttest::FakeMachine& f) {
         requested(f);
         f.io_mem[0x208] = 1;
         g_cpu.cpsr |= CPSR_I_BIT;
       },
       [](rttest::FakeMachine&) { runtime_msr_cpsr(0x1F, 0x1); }},
      {"mode left through the saved status register",
       [&](rttest::FakeMachine& f) {
         requested(f);
         f.io_mem[0x208] = 1;
         g_cpu.cpsr = 0x93;  // Supervisor, masked
         g_cpu.spsr[3] = 0x1F;
       },
       [](rttest::FakeMachine&) { runtime_restore_cpsr_from_spsr(); }},
      {"timer flag raised while an I/O read catches the devices up",
       [](rttest::FakeMachine& f) {
         f.set_io16(0x200, 0x8);
         f.io_mem[0x208] = 1;
         f.timer_event_in = 10;
         runtime_translated_tick(20);  // pending, not yet seen by the devices
       },
       [](rttest::FakeMachine&) { (void)bus_read_u16(0x04000004u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::fill(m.io_mem.begin(), m.io_mem.end(), 0);
    m.timer_event_in = 0xFFFFFFFFu;
    c.arrange(m);
    settle();
    ASSERT_EQ(g_runtime_tick_attention, 0u);  // the inline charge stays inline until the change
    runtime_translated_tick(1);
    ASSERT_EQ(g_vector_entries, 0);
    c.change(m);
    runtime_translated_tick(1);
    EXPECT_EQ(g_vector_entries, 1);
    TearDown();
  }
}

TEST_F(TranslatedPaths, StallAndInterruptsChangedByTheHostReachTheFirstChargeOfARun) {
  m.set_io16(0x200, 0x8);
  m.io_mem[0x208] = 1;
  settle();
  m.set_io16(0x202, 0x8);  // the host raises the flag between two runs
  runtime_dispatch(0x08000100u);
  EXPECT_EQ(g_ran.size(), 1u);
  EXPECT_EQ(g_vector_entries, 1);

  m.stall = 30;  // likewise a stall
  const uint64_t before = g_runtime_clock;
  runtime_dispatch(0x08000100u);
  EXPECT_EQ(m.stall, 0u);
  EXPECT_EQ(g_runtime_clock, before + 31);
}

TEST_F(TranslatedPaths, HostSwitchesSetBetweenRunsStopTheFirstInstruction) {
  struct Case {
    std::string name;
    std::function<void()> set, clear;
  };
  const std::vector<Case> cases = {
      {"breakpoint", [] { g_runtime_break_pc = 0x08000100u; }, [] { g_runtime_break_pc = 0; }},
      {"frame counted by the host", [] { ++g_runtime_vblank_starts; }, [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime_dispatch(0x08000100u);
    ASSERT_EQ(g_ran.size(), 1u);
    ASSERT_EQ(g_runtime_break_any, 0u);
    c.set();
    g_ran.clear();
    runtime_dispatch(0x08000100u);
    EXPECT_TRUE(g_ran.empty());
    c.clear();
    runtime_dispatch(0x08000100u);
    EXPECT_EQ(g_ran.size(), 1u);
    g_ran.clear();
  }
}

TEST_F(TranslatedPaths, VblankDuringAChargeMakesTheNextCheckPresent) {
  runtime_dispatch(0x08000100u);
  ASSERT_EQ(g_runtime_break_any, 0u);
  int presents = 0;
  set_present_hook([&] {
    ++presents;
    return false;
  });
  ASSERT_EQ(g_runtime_break_any, 0u);
  g_runtime_next_event_countdown = 0;  // this charge settles with the devices
  runtime_translated_tick(1232 * 160);  // from the top of the frame to the start of vblank
  ASSERT_EQ(g_runtime_vblank_starts, 1u);
  g_cpu.R[15] = 0x08000102u;
  EXPECT_EQ(runtime_translated_should_yield(), 0);  // presented in place, the guest goes on
  EXPECT_EQ(presents, 1);
  EXPECT_EQ(runtime_translated_should_yield(), 0);
  EXPECT_EQ(presents, 1);
}

TEST_F(TranslatedPaths, InstructionTraceSwitchedOnBetweenRunsIsSeen) {
  runtime_dispatch(0x08000100u);
  EXPECT_EQ(runtime_translated_insn_trace(), 0u);
  g_runtime_insn_trace = 1;
  runtime_dispatch(0x08000100u);
  EXPECT_EQ(runtime_translated_insn_trace(), 1u);
  g_runtime_insn_trace = 0;
}

}  // namespace
