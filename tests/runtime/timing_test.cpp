// Charging, device stepping in event-bounded slices, DMA stall, interrupts at the end of a charge,
// the host pump and timing snapshots.
#include <gtest/gtest.h>

#include <ctime>

#include <string>
#include <vector>

#include "fake_machine.h"

namespace {

class Timing : public ::testing::Test {
 protected:
  void SetUp() override {
    rttest::reset_runtime();
    vantor::runtime_attach_machine(&m);
  }
  void TearDown() override { rttest::reset_runtime(); }
  rttest::FakeMachine m;
};

TEST_F(Timing, ZeroChargeChangesNothing) {
  m.set_io16(0x200, 1);
  m.set_io16(0x202, 1);
  m.io_mem[0x208] = 1;
  runtime_tick(0);
  EXPECT_EQ(g_runtime_clock, 0u);
  EXPECT_EQ(g_runtime_irq_depth, 0u);
  EXPECT_EQ(g_runtime_irq_entries, 0u);
}

TEST_F(Timing, DevicesStepOnlyWhenTheEarliestEventIsDue) {
  g_runtime_next_event_countdown = 5;
  runtime_tick(3);
  EXPECT_EQ(g_runtime_pending_cycles, 3u);
  EXPECT_EQ(m.sound_cycles, 0u);
  runtime_tick(5);
  EXPECT_EQ(g_runtime_pending_cycles, 0u);
  EXPECT_EQ(m.sound_cycles, 8u);
  EXPECT_EQ(m.ppu_cycles, 8u);
  EXPECT_EQ(m.timer_cycles, 8u);
  EXPECT_EQ(m.serial_cycles, 8u);
  EXPECT_EQ(g_runtime_clock, 8u);
  // Countdown now bounded by the nearest event: the horizontal blank at cycle 1008 of the line.
  EXPECT_EQ(g_runtime_next_event_countdown, 1000);
}

TEST_F(Timing, SlicesNeverCrossAnEvent) {
  m.timer_event_in = 100;
  runtime_catch_up_cycles(300);
  EXPECT_EQ(m.timer_cycles, 300u);
  EXPECT_EQ(m.io16(0x202) & 0x8, 0x8);  // raised at its exact slice
  ASSERT_EQ(m.log.size(), 1u);
}

TEST_F(Timing, HblankOnVisibleAndBlankLines) {
  m.set_io16(0x004, 0x0010);  // hblank IRQ enable
  runtime_catch_up_cycles(1008);  // line 0 hblank
  EXPECT_EQ(m.renders, 1u);
  ASSERT_EQ(m.log.size(), 1u);
  EXPECT_EQ(m.log[0], "dma_hblank");
  EXPECT_EQ(m.io16(0x202), 0x2);
  m.log.clear();
  m.set_io16(0x202, 0);
  m.line = 160;
  m.line_cycle = 0;
  runtime_catch_up_cycles(1008);
  EXPECT_EQ(m.renders, 1u);       // line 160 is not rendered
  EXPECT_TRUE(m.log.empty());     // and starts no hblank DMA
  EXPECT_EQ(m.io16(0x202), 0x2);  // but still raises the hblank interrupt
}

TEST_F(Timing, VblankOrder) {
  std::vector<std::string>& log = m.log;
  set_vblank_hook([&] { log.push_back("vblank_hook"); });
  set_frame_start_hook([&] { log.push_back("frame_start_hook"); });
  m.set_io16(0x004, 0x0038 | (160 << 8));  // vblank, hblank, vcount IRQs; match line 160
  m.line = 159;
  m.line_cycle = 1100;
  runtime_catch_up_cycles(132);
  EXPECT_EQ(g_runtime_vblank_starts, 1u);
  const std::vector<std::string> expect = {"end_frame", "dma_vblank", "vblank_hook"};
  EXPECT_EQ(log, expect);
  EXPECT_EQ(m.io16(0x202), 0x1 | 0x4);
  // Frame wrap: only the frame-start hook, no vblank.
  log.clear();
  m.line = 227;
  m.line_cycle = 1100;
  runtime_catch_up_cycles(132);
  EXPECT_EQ(log, std::vector<std::string>{"frame_start_hook"});
  EXPECT_EQ(g_runtime_vblank_starts, 1u);
}

TEST_F(Timing, DmaStallIsChargedAndSettled) {
  m.stall = 40;
  g_runtime_next_event_countdown = 1000;
  runtime_tick(2);
  EXPECT_EQ(m.stall, 0u);
  EXPECT_EQ(g_runtime_clock, 42u);
  EXPECT_EQ(g_runtime_pending_cycles, 0u);
  EXPECT_EQ(m.sound_cycles, 42u);
  // An I/O write settles the stall its DMA started.
  m.stall = 0;
  bus_write_u16(0x040000DEu, 0);
  EXPECT_EQ(g_runtime_clock, 42u);
  m.stall = 10;
  runtime_apply_dma_stall();
  EXPECT_EQ(g_runtime_clock, 52u);
  EXPECT_EQ(m.sound_cycles, 52u);
}

TEST_F(Timing, MaskedInterruptIsNotTaken) {
  m.set_io16(0x200, 0x8);
  m.set_io16(0x202, 0x8);
  m.io_mem[0x208] = 1;
  g_cpu.cpsr = 0x1F | CPSR_I_BIT;
  g_runtime_next_event_countdown = 1000;
  runtime_tick(1);
  EXPECT_EQ(g_runtime_irq_entries, 0u);
  EXPECT_EQ(g_runtime_irq_depth, 0u);
}

TEST_F(Timing, HostPumpAtMostEvery8ms) {
  int calls = 0;
  set_host_pump_hook([&] { ++calls; });
  g_runtime_next_event_countdown = 1 << 30;
  auto now_ns = [] {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
  };
  for (int i = 0; i < 3 * 16384; ++i) runtime_tick(1);  // the first crossing records the time
  // A crossing within 8 ms of the last pump does not pump: the last pump is put just before it
  // (so a slow or loaded host cannot stretch the ticks past 8 ms).
  for (int k = 0; k < 3; ++k) {
    g_host_pump_ticks |= 0x3FFFu;
    g_host_pump_last = now_ns();
    runtime_tick(1);
  }
  EXPECT_EQ(calls, 0);
  g_host_pump_ticks |= 0x3FFFu;
  g_host_pump_last = now_ns() - 9000000;  // 9 ms ago
  runtime_tick(1);
  EXPECT_EQ(calls, 1);
}

TEST_F(Timing, SnapshotsAndReset) {
  const TimingSnapshot s = {100, 3, 2, 7, -4};
  runtime_timing_restore(&s);
  TimingSnapshot out{};
  runtime_timing_capture(&out);
  EXPECT_EQ(out.clock, 100u);
  EXPECT_EQ(out.next_event_countdown, -4);
  g_runtime_last_io_read = {1, 2, 3};
  const uint64_t gen = g_runtime_state_generation, act = g_runtime_bus_activity;
  runtime_timing_restore_reset(&s);
  EXPECT_EQ(g_runtime_state_generation, gen + 1);
  EXPECT_EQ(g_runtime_bus_activity, act + 1);
  EXPECT_EQ(g_runtime_last_io_read.addr, 0u);
}

TEST_F(Timing, ShadowTickChargesTheSideCounter) {
  g_runtime_shadow_tick = 1;
  runtime_tick(9);
  g_runtime_shadow_tick = 0;
  EXPECT_EQ(g_runtime_shadow_cycles, 9u);
  EXPECT_EQ(g_runtime_clock, 0u);
}

TEST_F(Timing, NothingIsChargedWithoutAMachine) {
  vantor::runtime_attach_machine(nullptr);
  runtime_tick(5);
  EXPECT_EQ(g_runtime_clock, 0u);
}

}  // namespace

namespace {

TEST_F(Timing, CatchUpFlagRestoredWhenAHookThrows) {
  set_vblank_hook([] { throw vantor::RuntimeDispatchYield{}; });
  m.line = 159;
  m.line_cycle = 1200;
  EXPECT_THROW(runtime_catch_up_cycles(40), vantor::RuntimeDispatchYield);
  EXPECT_EQ(g_runtime_in_catch_up, 0);
}

}  // namespace

namespace {

TEST_F(Timing, MaskedRequestEndsAHaltWithoutAnInterrupt) {
  m.set_io16(0x200, 0x8);
  m.halted_flag = 1;
  m.timer_event_in = 10;  // raises IF bit 3 with IME off
  g_cpu.cpsr = 0x1F;
  for (int i = 0; i < 4 && m.halted_flag; ++i) runtime_tick(8);
  EXPECT_EQ(m.halted_flag, 0);
  EXPECT_EQ(g_runtime_irq_entries, 0u);
}

}  // namespace

namespace {

// What a frame hook changes in the translated check's summary (here a breakpoint) is in the summary
// once the catch-up that ran the hook ends, also when the hook itself caught the devices up before
// making the change. The frame wrap is used because a new frame raises the summary by itself.
TEST_F(Timing, FrameHookChangesReachTheTranslatedSummary) {
  for (const bool nested : {false, true}) {
    SCOPED_TRACE(nested ? "hook catches up first" : "plain hook");
    set_frame_start_hook([nested] {
      if (nested) runtime_catch_up_cycles(4);
      g_runtime_break_pc = 0x08000100u;
    });
    g_runtime_break_pc = 0;
    g_runtime_break_any = 0;
    m.line = 227;
    m.line_cycle = 1200;
    runtime_catch_up_cycles(40);
    EXPECT_EQ(g_runtime_break_any, 1u);
    // A catch-up without a hook leaves the summary to the checks.
    set_frame_start_hook({});
    g_runtime_break_pc = 0;
    g_runtime_break_any = 0;
    runtime_catch_up_cycles(40);
    EXPECT_EQ(g_runtime_break_any, 0u);
  }
}

}  // namespace
