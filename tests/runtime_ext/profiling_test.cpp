// Sampling profile text (order, the 30-row limit, symbols), the phase profile, and the sampler
// thread started by a bus attach.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_machine.h"
#include "runtime/ext/ext_internal.h"
#include "runtime/ext/runtime_ext.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class Profiling : public ::testing::Test {
 protected:
  void SetUp() override {
    rttest::reset_runtime();
    vantor::rtext::clear_samples_for_test();
  }
  void TearDown() override {
    runtime_set_code_symbols(nullptr, 0);
    vantor::rtext::clear_samples_for_test();
  }
};

TEST_F(Profiling, SampleProfileListsTheMostFrequentWithSymbols) {
  const std::string long_name(120, 'n');
  static std::string name_store;
  name_store = long_name;
  static const GuestSymbol symbols[] = {{0x08000000u, "gf_start"}, {0x08000100u, nullptr}};
  static GuestSymbol with_long[3];
  with_long[0] = symbols[0];
  with_long[1] = {0x08000100u, name_store.c_str()};
  runtime_set_code_symbols(with_long, 2);

  testing::internal::CaptureStderr();
  write_sample_profile("exit");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // nothing sampled, nothing printed

  g_cpu.R[15] = 0x08000010u;
  g_cpu.cpsr = 0x1Fu;
  g_runtime_clock = 777;
  vantor::rtext::add_sample_for_test(0x08000010u, 3);
  vantor::rtext::add_sample_for_test(0x08000104u, 1);
  vantor::rtext::add_sample_for_test(0x03000000u, 4);  // below every symbol
  for (uint32_t i = 0; i < 40; ++i) vantor::rtext::add_sample_for_test(0x09000000u + 4 * i, 0);
  testing::internal::CaptureStderr();
  write_sample_profile("live");
  const auto lines = lines_of(testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 31u);
  EXPECT_EQ(lines[0], "[sample] live samples=8 current_pc=0x08000010 cpsr=0x0000001F cycles=777");
  EXPECT_EQ(lines[1], "  0x03000000  50.00%  (4)");
  EXPECT_EQ(lines[2], "  0x08000010 <gf_start+0x10>  37.50%  (3)");
  const std::string expect_long = "  0x08000104" + (" <" + long_name + "+0x4>").substr(0, 95) + "  12.50%  (1)";
  EXPECT_EQ(lines[3], expect_long);
  EXPECT_EQ(lines[4].substr(0, 13), "  0x09000000 ");
}

TEST_F(Profiling, PhaseProfileTimesRenders) {
  const uint64_t calls = g_render_line_calls;
  rttest::FakeMachine m;
  runtime_phase_render_line(&m, 12);
  runtime_phase_render_line(&m, 13);
  EXPECT_EQ(g_render_line_calls, calls + 2);
  EXPECT_EQ(m.rendered_lines, (std::vector<uint16_t>{12, 13}));
  g_render_line_calls = 0;
  g_render_line_ns = 0;
  testing::internal::CaptureStderr();
  report_phase_profile();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[phase] render_scanline: 0 ns over 0 calls (avg 0.0 ns/call)\n");
  g_render_line_calls = 4;
  g_render_line_ns = 1000;
  testing::internal::CaptureStderr();
  report_phase_profile();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[phase] render_scanline: 1000 ns over 4 calls (avg 250.0 ns/call)\n");
}

TEST_F(Profiling, SamplerStartsOnceFromAnEmptySwitchAndStops) {
  ::setenv("VANTOR_SAMPLE", "", 1);
  ::setenv("VANTOR_SAMPLE_LIVE_SECONDS", "0", 1);
  g_cpu.R[15] = 0x08000200u;
  runtime_sampler_attach();
  runtime_sampler_attach();  // a second attach finds it running
  // Until the thread has sampled (a loaded machine may not run it for a while), bounded at 5 s.
  for (int i = 0; i < 1000 && vantor::rtext::sampler_rounds() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  testing::internal::CaptureStderr();
  stop_sampler();
  const auto lines = lines_of(testing::internal::GetCapturedStderr());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("[sample] exit samples=", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("  0x08000200  100.00%", 0), 0u) << lines[1];
}

}  // namespace
