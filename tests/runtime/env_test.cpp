// Settings read once from the environment: limits, switches and tripwires.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_machine.h"

namespace {

// Sets the environment from a namespace-scope initializer, so the variables are in place before
// gtest runs a test. The tests then check what the runtime made of them through limits, return
// values, a saved CSV and death messages. They share this one set of values, so changing one here
// can affect several tests.
const bool g_env_ready = [] {
  setenv("VANTOR_PRESENT_IN_PLACE_CALL_DEPTH", "0x10", 1);
  setenv("VANTOR_PRESENT_IN_PLACE_STACK_KB", "32", 1);  // below the range: default
  setenv("VANTOR_YIELD_ON_VBLANK", "00", 1);             // only exactly "0" turns it off
  setenv("VANTOR_ABORT_AFTER_BRANCHES", "2", 1);
  setenv("VANTOR_ABORT_ON_MEM_WRITE_ADDR", "0x03007FFC", 1);
  setenv("VANTOR_SWI_LOG", "", 1);
  setenv("VANTOR_BREAK_FP", "", 1);
  setenv("VANTOR_RUNTIME_TRACE", "0", 1);
  return true;
}();

class Env : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_env_ready);
    rttest::reset_runtime();
  }
};

TEST_F(Env, Limits) {
  // The hex prefix is honoured: "0x10" gives 16, not 10 or 0.
  EXPECT_EQ(present_in_place_call_depth_limit(), 16u);
  EXPECT_EQ(present_in_place_stack_budget(), 1024u * 1024u);
}

TEST_F(Env, TraceSwitchFromTripwires) {
  runtime_trace_init();
  // VANTOR_RUNTIME_TRACE is "0" here, so that variable alone cannot account for the 1.
  EXPECT_EQ(g_runtime_trace, 1u);  // tripwire variables switch tracing on
  g_runtime_trace = 0;
}

TEST_F(Env, FrameCheckStaysOnAndBreakpointNeedsNoDump) {
  rttest::FakeMachine m;
  vantor::runtime_attach_machine(&m);
  g_cpu.cpsr = 0x1F;
  g_cpu.R[15] = 0x08000100u;
  ++g_runtime_vblank_starts;
  EXPECT_EQ(runtime_break() & 0xFF, 1);
  g_runtime_break_pc = 0x08000100u;
  testing::internal::CaptureStderr();
  // No new vblank start is counted before this second call; R[15] now equals the breakpoint
  // address instead.
  EXPECT_EQ(runtime_break() & 0xFF, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  rttest::reset_runtime();
}

TEST_F(Env, SwiLogCsv) {
  g_runtime_clock = 5;
  ASSERT_EQ(runtime_swi_log_record(6, 0x08000102u, 1, 2, 3, 0x08000201u, 0xF00D), 1u);
  // The process id keeps test processes running in parallel from sharing one file.
  const auto path = std::filesystem::temp_directory_path() / ("vantor_rt_swi_" + std::to_string(::getpid()) + ".csv");
  EXPECT_EQ(runtime_swi_log_save(path.c_str()), 1u);
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  std::filesystem::remove(path);
  EXPECT_EQ(s.str(),
            "seq,cycles,imm,ret,r0,r1,r2,lr,iwflags\n"
            "0,5,6,0x08000102,0x00000001,0x00000002,0x00000003,0x08000201,0x0000f00d\n");
}

TEST_F(Env, BranchTripwireLetsTwoPass) {
  // The statement runs in a child process, so its trace flag and branch count never reach later
  // tests.
  EXPECT_DEATH(
      {
        g_runtime_trace = 1;
        runtime_trace_event(RUNTIME_TRACE_BRANCH, 0x100, 0x200, 0, 0);
        runtime_trace_event(RUNTIME_TRACE_BRANCH, 0x104, 0x200, 0, 0);
        fprintf(stderr, "two passed\n");
        runtime_trace_event(RUNTIME_TRACE_BRANCH, 0x108, 0x204, 0, 0);
      },
      "two passed\nruntime_trace: branch abort at pc=0x00000108 target=0x00000204");
}

TEST_F(Env, MemWriteTripwireAnyValue) {
  // The first write covers 0x03007FF8 to 0x03007FFB, ending just below the watched address, so
  // only the second one aborts.
  EXPECT_DEATH(
      {
        g_runtime_trace = 1;
        runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000100u, 0x03007FF8u, 1, 4);
        runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000104u, 0x03007FFCu, 0x1234, 4);
      },
      "mem-write-addr abort pc=0x08000104 addr=0x03007FFC value=0x00001234 width=4 \\(vblanks=0\\)");
}

}  // namespace
