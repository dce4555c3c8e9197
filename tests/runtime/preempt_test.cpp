// The preemption check's decisions and their order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fake_machine.h"

namespace {

// Each test starts from a freshly attached fake machine in ARM state at 0x08000100, sets up one
// condition and reads the low byte of runtime_break(): 1 means the guest code must yield, 0 that
// it goes on. The conditions live in globals, so within a test one stays in force for later checks
// until it is cleared.
class Preempt : public ::testing::Test {
 protected:
  void SetUp() override {
    rttest::reset_runtime();
    vantor::runtime_attach_machine(&m);
    g_cpu.R[15] = 0x08000100u;
    g_cpu.cpsr = 0x1F;
  }
  void TearDown() override {
    // Tests that mark the base do so from their own stack frame, which is gone by the time the
    // next test runs.
    g_runtime_host_stack_base = 0;
    rttest::reset_runtime();
  }
  static void new_vblank() { ++g_runtime_vblank_starts; }
  rttest::FakeMachine m;
};

TEST_F(Preempt, WithoutHookEachNewVblankYieldsOnce) {
  EXPECT_EQ(runtime_break() & 0xFF, 0);
  new_vblank();
  new_vblank();
  EXPECT_EQ(runtime_break() & 0xFF, 1);  // once, however many vblanks passed
  EXPECT_EQ(runtime_break() & 0xFF, 0);
}

// The refused checks leave the vblank pending: the final 1 comes from the same single
// new_vblank(), once the depth is 0 and the mode is 0x10.
TEST_F(Preempt, NoFrameCheckInsideHandlersOrOtherModes) {
  new_vblank();
  g_runtime_irq_depth = 1;
  EXPECT_EQ(runtime_break() & 0xFF, 0);
  g_runtime_irq_depth = 0;
  g_cpu.cpsr = 0x13;
  EXPECT_EQ(runtime_break() & 0xFF, 0);
  g_cpu.cpsr = 0x10;
  EXPECT_EQ(runtime_break() & 0xFF, 1);
}

TEST_F(Preempt, HookDecisions) {
  // The hook captures these by reference, so assigning stop or unwind later changes what the
  // installed hook does at the next vblank.
  int calls = 0;
  bool stop = false, unwind = false;
  set_present_hook([&] {
    ++calls;
    if (unwind) runtime_request_unwind();
    return stop;
  });
  runtime_request_unwind();  // outside the hook: no effect
  new_vblank();
  EXPECT_EQ(runtime_break() & 0xFF, 0);  // present in place, guest continues
  EXPECT_EQ(calls, 1);
  unwind = true;
  new_vblank();
  EXPECT_EQ(runtime_break() & 0xFF, 1);
  EXPECT_EQ(runtime_break() & 0xFF, 0);  // only that check
  unwind = false;
  stop = true;
  new_vblank();
  EXPECT_EQ(runtime_break() & 0xFF, 1);
  EXPECT_EQ(runtime_break() & 0xFF, 1);  // stopped for good
  // Three vblanks came after the hook was set, one call each; the repeated checks, including the
  // one after the stop, did not call it again.
  EXPECT_EQ(calls, 3);
}

TEST_F(Preempt, CallDepthLimitUnwinds) {
  set_present_hook([] { return false; });
  // Exactly 512 entries already trip the limit, so the deepest call stack that may still present
  // in place is 511.
  for (int i = 0; i < 512; ++i) runtime_call_push_return(0x08000000u + 4 * i);
  const uint64_t before = runtime_present_call_depth_unwinds();
  testing::internal::CaptureStderr();
  new_vblank();
  EXPECT_EQ(runtime_break() & 0xFF, 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(runtime_present_call_depth_unwinds(), before + 1);
  // The message carries the running count, so count=1 can only be expected when no earlier unwind
  // was counted in this process.
  if (before == 0) {
    EXPECT_NE(err.find("runtime: present-in-place call-depth unwind depth=512 limit=512 count=1 pc=0x08000100"),
              std::string::npos);
  }
}

TEST_F(Preempt, InPlaceAtModestDepthSkipsTheRestOfTheCheck) {
  set_present_hook([] { return false; });
  for (int i = 0; i < 10; ++i) runtime_call_push_return(0x08000000u + 4 * i);
  runtime_mark_host_stack_base();
  g_runtime_break_pc = 0x08000100u;  // not reached: the in-place present returns first
  new_vblank();
  EXPECT_EQ(runtime_break() & 0xFF, 0);
  EXPECT_EQ(runtime_break() & 0xFF, 1);  // the next check sees the breakpoint
}

TEST_F(Preempt, BreakpointHaltForceInterpAndBiosLatch) {
  m.halted_flag = 1;
  EXPECT_EQ(runtime_break() & 0xFF, 1);
  g_runtime_break_pc = 0x08000100u;
  EXPECT_EQ(runtime_break() & 0xFF, 1);  // breakpoint, halted or not
  m.halted_flag = 0;
  EXPECT_EQ(runtime_break() & 0xFF, 1);
  g_runtime_break_pc = 0;
  EXPECT_EQ(runtime_break() & 0xFF, 0);

  // Diverts only at the address SetUp put in R[15].
  g_runtime_force_interp_hook = [](uint32_t pc, bool) { return pc == 0x08000100u ? 1 : 0; };
  EXPECT_EQ(runtime_break() & 0xFF, 1);
  g_runtime_in_force_interp = 1;  // the interpreter's own check skips the divert
  EXPECT_EQ(runtime_break() & 0xFF, 0);
  g_runtime_in_force_interp = 0;
  g_runtime_force_interp_hook = nullptr;

  g_cpu.R[15] = 0x00000120u;
  g_cpu.cpsr = 0x3F;
  EXPECT_EQ(runtime_break() & 0xFF, 0);
  EXPECT_EQ(m.latch, 0xE0000121u);  // the fake's open-bus value for (pc, Thumb)
}

// In the BIOS every check refreshes the latch; it answers 0 unless another test of the check
// fires there (the CPU halted, a breakpoint at that address, a force-interp divert).
TEST_F(Preempt, BiosChecksRefreshTheLatchAndStillTakeTheOtherTests) {
  struct Row {
    const char* name;
    uint32_t pc;
    bool thumb;
    bool halted;
    uint32_t breakpoint;
    bool divert;
    int result;
  };
  const Row rows[] = {
      {"arm", 0x00000128u, false, false, 0, false, 0},
      {"thumb", 0x00000132u, true, false, 0, false, 0},
      {"halted", 0x00000128u, false, true, 0, false, 1},
      {"breakpoint here", 0x00000128u, false, false, 0x00000128u, false, 1},
      {"breakpoint elsewhere", 0x00000128u, false, false, 0x0000012Cu, false, 0},
      {"divert", 0x00000128u, false, false, 0, true, 1},
  };
  EXPECT_EQ(runtime_break() & 0xFF, 0);  // the first check reads the settings
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    g_cpu.R[15] = r.pc;
    g_cpu.cpsr = r.thumb ? 0x3Fu : 0x1Fu;
    m.halted_flag = r.halted ? 1 : 0;
    g_runtime_break_pc = r.breakpoint;
    // The explicit pointer type is needed because a lambda and nullptr have no common type in the
    // conditional below.
    int (*const divert)(uint32_t, bool) = [](uint32_t, bool) { return 1; };
    g_runtime_force_interp_hook = r.divert ? divert : nullptr;
    // Several rows share pc 0x128; without clearing, a latch left by the row before would pass for
    // a refresh.
    m.latch = 0;
    EXPECT_EQ(runtime_break() & 0xFF, r.result);
    EXPECT_EQ(m.latch, 0xE0000000u | r.pc | (r.thumb ? 1u : 0u));  // the fake's open-bus value
  }
  m.halted_flag = 0;
  g_runtime_break_pc = 0;
  g_runtime_force_interp_hook = nullptr;
}

TEST_F(Preempt, HostStackUse) {
  EXPECT_EQ(runtime_host_stack_used(), 0u);
  runtime_mark_host_stack_base();
  EXPECT_LT(runtime_host_stack_used(), 4096u);
  EXPECT_EQ(present_in_place_call_depth_limit(), 512u);
  EXPECT_EQ(present_in_place_stack_budget(), 1024u * 1024u);
}

}  // namespace

namespace {

TEST_F(Preempt, HangReportPeeksMemoryWithoutTouchingTheBus) {
  // The process id keeps test processes running in parallel out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("vantor_rt_hang_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto old = std::filesystem::current_path();
  // The dump's log file lands in the working directory, so the test moves there first and goes
  // back before removing it.
  std::filesystem::current_path(dir);
  // r0 aligns down to 0x03000100, where bytes 78 56 read little-endian as 0x00005678. r0+0x5c is
  // 0x0300015E, which aligns to 0x0300015C and finds the 0x11.
  g_cpu.R[0] = 0x03000102u;  // unaligned: peeks are aligned down
  m.iwram_mem[0x100] = 0x78;
  m.iwram_mem[0x101] = 0x56;
  m.iwram_mem[0x15C] = 0x11;
  m.counting.reads = 0;
  testing::internal::CaptureStderr();
  hang_watchdog_dump();
  const std::string err = testing::internal::GetCapturedStderr();
  std::filesystem::current_path(old);
  EXPECT_EQ(m.counting.reads, 0u);
  EXPECT_NE(err.find("[hang-watchdog] guest has not HALTed"), std::string::npos);
  EXPECT_NE(err.find("obj@r0=0x03000102  *(r0+0x5c)=0x00000011  obj[0x00..0x60]: 00005678 00000000"),
            std::string::npos)
      << err;
  std::ifstream log(dir / "hang_dump.log");
  std::string first;
  std::getline(log, first);
  // Searching backwards from position 0 makes this a prefix test.
  EXPECT_EQ(first.rfind("reason=guest has not HALTed", 0), 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
