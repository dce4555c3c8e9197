// Idle-loop elision: the skip arithmetic, what breaks a match, V-count polling sites, the exit
// report, and a spin loop that ends in the same state and cycle with and without elision.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fake_machine.h"
#include "runtime/ext/ext_internal.h"
#include "runtime/ext/runtime_ext.h"
#if __has_include("gba/core/gba_bus.h") && __has_include("gba/ppu/gba_ppu.h")
#include <memory>

#include "gba/core/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#define VT_HAVE_GBA 1
#endif

namespace {

constexpr uint32_t kHead = 0x08000100u;

class IdleElision : public ::testing::Test {
 protected:
  void SetUp() override {
    rttest::reset_runtime();
    vantor::rtext::set_idle_elision_for_test(true);
    runtime_idle_reset();
    g_idle_skip_ops = g_idle_elided_iterations = g_idle_elided_cycles = 0;
    g_cpu.R[1] = 0x02000000u;
  }
  void TearDown() override {
    set_vblank_hook({});
    vantor::runtime_attach_machine(nullptr);
    runtime_set_private_memory(0);
    g_runtime_shadow_tick = 0;
  }
  // One back edge after `period` cycles, with the countdown to the next event at `countdown`.
  void visit(uint64_t period, int64_t countdown, uint32_t pc = kHead) {
    g_runtime_clock += period;
    g_runtime_next_event_countdown = countdown;
    runtime_idle_elide(pc);
  }
};

TEST_F(IdleElision, SkipsWholePeriodsBeforeTheNextEvent) {
  struct Case {
    uint64_t period;
    int64_t countdown;
    uint64_t skip;
    int64_t left;
  };
  const Case cases[] = {
      {10, 35, 30, 5}, {10, 11, 10, 1}, {10, 10, 0, 10}, {10, 5, 0, 5}, {7, 1024, 1022, 2}, {10, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.period) + " / " + std::to_string(c.countdown));
    SetUp();
    visit(c.period, 1000);  // records the state
    visit(c.period, 1000);  // measures the period
    const uint64_t clock = g_runtime_clock + c.period, pending = g_runtime_pending_cycles;
    visit(c.period, c.countdown);
    EXPECT_EQ(g_runtime_clock, clock + c.skip);
    EXPECT_EQ(g_runtime_pending_cycles, pending + c.skip);
    EXPECT_EQ(g_runtime_next_event_countdown, c.left);
    EXPECT_EQ(g_idle_elided_cycles, c.skip);
    EXPECT_EQ(g_idle_elided_iterations, c.skip / c.period);
    EXPECT_EQ(g_idle_skip_ops, c.skip ? 1u : 0u);
  }
}

TEST_F(IdleElision, ChangedStateMeasuresAgain) {
  struct Case {
    const char* what;
    void (*change)();
  };
  const Case cases[] = {
      {"register", [] { g_cpu.R[4] += 1; }},
      {"link register", [] { g_cpu.R[14] += 1; }},
      {"status", [] { g_cpu.cpsr ^= CPSR_Z_BIT; }},
      {"prefetch head", [] { g_runtime_waits.prefetch_head += 2; }},
      {"bus activity (a write)", [] { ++g_runtime_bus_activity; }},
      {"period", [] { g_runtime_clock += 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    visit(10, 1000);
    visit(10, 1000);
    c.change();
    visit(10, 1000);  // no match (or a new period): nothing skipped
    EXPECT_EQ(g_idle_skip_ops, 0u);
    visit(10, 1000);  // measures again
    visit(10, 1000);  // skips again
    EXPECT_EQ(g_idle_skip_ops, 1u);
  }
  // The same clock twice is no iteration at all.
  SetUp();
  visit(10, 1000);
  visit(0, 1000);
  visit(10, 1000);
  visit(10, 1000);
  EXPECT_EQ(g_idle_skip_ops, 1u);
}

TEST_F(IdleElision, VcountPollingAtTheLoopHead) {
  struct Case {
    const char* what;
    RuntimeLastIoRead read;
    bool elided;
  };
  const Case cases[] = {
      {"halfword VCOUNT at the head", {kHead, 2, 0x04000006u}, true},
      {"word DISPSTAT+VCOUNT at the head", {kHead, 4, 0x04000004u}, true},
      {"byte of VCOUNT's high half", {kHead, 1, 0x04000007u}, false},
      {"DISPSTAT only", {kHead, 2, 0x04000004u}, false},
      {"VCOUNT read by another instruction", {kHead + 2, 2, 0x04000006u}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    g_vcount_spin_elisions = 0;
    for (int i = 0; i < 3; ++i) {
      ++g_runtime_bus_activity;  // the polling read
      g_runtime_last_io_read = c.read;
      visit(12, 500);
    }
    EXPECT_EQ(g_idle_skip_ops, c.elided ? 1u : 0u);
    EXPECT_EQ(g_vcount_spin_elisions, c.elided ? 1u : 0u);
  }
  // With cycles pending, the poll catches the devices up first: one activity more, and only that.
  for (uint64_t extra : {1u, 2u}) {
    SetUp();
    for (int i = 0; i < 3; ++i) {
      g_runtime_pending_cycles = 4;
      g_runtime_bus_activity += 1 + extra;
      g_runtime_last_io_read = {kHead, 2, 0x04000006u};
      visit(12, 500);
    }
    EXPECT_EQ(g_idle_skip_ops, extra == 1 ? 1u : 0u) << extra;
  }
  // Two reads per iteration are more than the poll itself.
  SetUp();
  for (int i = 0; i < 3; ++i) {
    g_runtime_bus_activity += 2;
    g_runtime_last_io_read = {kHead, 2, 0x04000006u};
    visit(12, 500);
  }
  EXPECT_EQ(g_idle_skip_ops, 0u);
}

TEST_F(IdleElision, OffInPrivateMemoryAndShadowTickModes) {
  runtime_set_private_memory(1);
  for (int i = 0; i < 3; ++i) visit(10, 1000);
  runtime_set_private_memory(0);
  g_runtime_shadow_tick = 1;
  for (int i = 0; i < 3; ++i) visit(10, 1000);
  g_runtime_shadow_tick = 0;
  EXPECT_EQ(g_idle_skip_ops, 0u);
  EXPECT_EQ(runtime_idle_site_count(), 0u);
  vantor::rtext::set_idle_elision_for_test(false);
  for (int i = 0; i < 3; ++i) visit(10, 1000);
  EXPECT_EQ(g_idle_skip_ops, 0u);
}

TEST_F(IdleElision, ResetForgetsSitesAndTheReportCountsThem) {
  testing::internal::CaptureStderr();
  report_idle_elision();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  for (int i = 0; i < 3; ++i) visit(10, 35);
  for (int i = 0; i < 3; ++i) visit(10, 1000, kHead + 0x40);
  EXPECT_EQ(runtime_idle_site_count(), 2u);
  testing::internal::CaptureStderr();
  report_idle_elision();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[idle] elided 102 loop iterations (1020 cycles) over 2 skip ops across 2 site(s)\n");
  g_vcount_spin_elisions = 5;
  runtime_idle_reset();
  EXPECT_EQ(runtime_idle_site_count(), 0u);
  EXPECT_EQ(g_vcount_spin_elisions, 0u);
  visit(10, 1000);
  visit(10, 1000);
  EXPECT_EQ(g_idle_skip_ops, 2u);  // starts over: no skip before the third visit
}

// ---------------------------------------------------------------- a real spin loop

// Translated form of "head: ldr r0, [r1]; cmp r0, #0; beq head" with elision at the back edge.
// The vertical-blank hook stands in for an interrupt handler that sets the flag.
struct SpinResult {
  uint64_t clock, hook_clock, vblanks;
  uint32_t r0, cpsr;
};

SpinResult run_spin(bool elide) {
  rttest::reset_runtime();
  vantor::rtext::set_idle_elision_for_test(elide);
  runtime_idle_reset();
  static rttest::FakeMachine* machine;
  rttest::FakeMachine m;
  machine = &m;
  vantor::runtime_attach_machine(&m);
  static uint64_t hook_clock;
  hook_clock = 0;
  set_vblank_hook([] {
    machine->ewram_mem[0] = 1;
    hook_clock = g_runtime_clock;
  });
  g_cpu.R[1] = 0x02000000u;
  g_cpu.R[2] = 0x1234u;
  for (;;) {
    g_cpu.R[15] = kHead;
    g_cpu.R[0] = bus_read_u32(g_cpu.R[1]);
    runtime_tick(3);
    g_cpu.R[15] = kHead + 2;
    g_cpu.cpsr = (g_cpu.cpsr & ~CPSR_Z_BIT) | (g_cpu.R[0] == 0 ? CPSR_Z_BIT : 0);
    runtime_tick(1);
    g_cpu.R[15] = kHead + 4;
    if (g_cpu.R[0] != 0) {
      runtime_tick(1);
      break;
    }
    runtime_tick(3);
    runtime_idle_elide(kHead);
  }
  runtime_catch_up();
  SpinResult r{g_runtime_clock, hook_clock, g_runtime_vblank_starts, g_cpu.R[0], g_cpu.cpsr};
  set_vblank_hook({});
  vantor::runtime_attach_machine(nullptr);
  return r;
}

TEST_F(IdleElision, SpinLoopEndsInTheSameStateAndCycle) {
  const SpinResult plain = run_spin(false);
  EXPECT_EQ(g_idle_skip_ops, 0u);
  const SpinResult fast = run_spin(true);
  EXPECT_GT(g_idle_skip_ops, 100u);
  EXPECT_GT(g_idle_elided_cycles, 150000u);
  EXPECT_EQ(fast.clock, plain.clock);
  EXPECT_EQ(fast.hook_clock, plain.hook_clock);
  EXPECT_EQ(fast.vblanks, plain.vblanks);
  EXPECT_EQ(fast.r0, plain.r0);
  EXPECT_EQ(fast.cpsr, plain.cpsr);
  EXPECT_EQ(plain.vblanks, 1u);
}

#ifdef VT_HAVE_GBA
// "head: ldrh r0, [r1]; cmp r0, #100; bne head" with r1 = VCOUNT, on the handheld model.
struct PollResult {
  uint64_t clock;
  uint32_t r0, line, dot;
  uint16_t iflags;
};

PollResult run_vcount_poll(bool elide) {
  rttest::reset_runtime();
  vantor::rtext::set_idle_elision_for_test(elide);
  runtime_idle_reset();
  auto bus = std::make_unique<gba::GbaBus>();
  auto ppu = std::make_unique<gba::GbaPpu>();
  bus->io.ppu = ppu.get();
  runtime_attach_bus(bus.get());
  runtime_attach_ppu(ppu.get());
  runtime_abi_attach(bus.get());
  g_cpu.cpsr = RUNTIME_MODE_SYSTEM | CPSR_T_BIT | CPSR_I_BIT;
  g_cpu.R[1] = 0x04000006u;
  bus_write_u16(0x04000004u, 0x0018);  // vblank and hblank interrupt requests: IF changes too
  for (;;) {
    g_cpu.R[15] = kHead;
    g_cpu.R[0] = bus_read_u16(g_cpu.R[1]);
    runtime_tick(1 + g_runtime_waits.n16[4] + 1);
    g_cpu.R[15] = kHead + 2;
    g_cpu.cpsr = (g_cpu.cpsr & ~CPSR_Z_BIT) | (g_cpu.R[0] == 100 ? CPSR_Z_BIT : 0);
    runtime_tick(1);
    g_cpu.R[15] = kHead + 4;
    if (g_cpu.R[0] == 100) {
      runtime_tick(1);
      break;
    }
    runtime_tick(3);
    runtime_idle_elide(kHead);
  }
  PollResult r{g_runtime_clock, g_cpu.R[0], 0, 0, 0};
  runtime_catch_up();
  r.line = ppu->line;
  r.dot = ppu->dot;
  r.iflags = static_cast<uint16_t>(bus_read_u16(0x04000202u));
  runtime_attach_ppu(nullptr);
  runtime_attach_bus(nullptr);
  return r;
}

TEST_F(IdleElision, VcountPollOnTheHandheldModelIsExact) {
  const PollResult plain = run_vcount_poll(false);
  const uint64_t vcount_skips = g_vcount_spin_elisions;
  const PollResult fast = run_vcount_poll(true);
  EXPECT_GT(g_vcount_spin_elisions, vcount_skips + 10);
  EXPECT_EQ(fast.clock, plain.clock);
  EXPECT_EQ(fast.r0, 100u);
  EXPECT_EQ(fast.line, plain.line);
  EXPECT_EQ(fast.dot, plain.dot);
  EXPECT_EQ(fast.iflags, plain.iflags);
}
#endif

}  // namespace
