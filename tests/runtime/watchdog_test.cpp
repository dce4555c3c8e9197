// The hang watchdog's timing: halting counts as progress, a guest that spins without halting is
// reported once after the configured seconds of wall time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fake_machine.h"

namespace {

// The switches are read once, at the first check: set them before any test runs.
const bool g_env_set = [] {
  setenv("VANTOR_HANG_WATCHDOG", "1", 1);
  setenv("VANTOR_HANG_SECONDS", "1", 1);
  return true;
}();

using Clock = std::chrono::steady_clock;

// Runs preemption checks for at least `for_ms` of wall time (whole batches of 2^20 checks).
void spin_checks(int for_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(for_ms);
  while (Clock::now() < end) {
    for (int i = 0; i < (1 << 20); ++i) (void)runtime_break();
  }
}

TEST(HangWatchdog, HaltingIsProgressAndASpinIsReportedOnceAfterItsSeconds) {
  ASSERT_TRUE(g_env_set);
  rttest::reset_runtime();
  rttest::FakeMachine m;
  vantor::runtime_attach_machine(&m);
  g_cpu.R[15] = 0x08000100u;
  g_cpu.cpsr = 0x1F;
  const auto dir = std::filesystem::temp_directory_path() / ("vantor_rt_wd_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);

  testing::internal::CaptureStderr();
  m.halted_flag = 1;
  spin_checks(1100);  // halted the whole time: never a hang
  const std::string halted_err = testing::internal::GetCapturedStderr();

  testing::internal::CaptureStderr();
  m.halted_flag = 0;
  const auto spin_start = Clock::now();
  spin_checks(400);  // spinning, but not yet for a second since the last halt
  const std::string early_err = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  spin_checks(1000);
  const std::string late_err = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  spin_checks(300);  // still spinning: the report is written once
  const std::string again_err = testing::internal::GetCapturedStderr();
  const auto spun = Clock::now() - spin_start;

  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
  vantor::runtime_attach_machine(nullptr);
  rttest::reset_runtime();

  EXPECT_EQ(halted_err.find("[hang-watchdog]"), std::string::npos);
  EXPECT_EQ(early_err.find("[hang-watchdog]"), std::string::npos);
  EXPECT_NE(late_err.find("[hang-watchdog] guest has not HALTed"), std::string::npos);
  EXPECT_EQ(again_err.find("[hang-watchdog]"), std::string::npos);
  EXPECT_GE(spun, std::chrono::seconds(1));
}

}  // namespace
