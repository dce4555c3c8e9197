// The translated idle cartridge (busy waits on a RAM flag set by the vertical-blank handler, on
// the display line, and a never-idle counting loop) on the whole handheld model, booting
// through the translated test BIOS: once without idle-loop elision and once with it. Both runs
// pass every check and end in the same state at the same cycle; only the second skips loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "fake_machine.h"
#include "translated_handheld.h"
#include "gba/core/gba_bus.h"
#include "gba/image/gba_bios.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/ext/ext_internal.h"
#include "runtime/ext/runtime_ext.h"
#include "runtime/runtime.h"

#include "../roms/cartridge_results.h"

namespace {

using rttest::word_at;

struct Outcome {
  bool finished = false;
  uint32_t passed = 0, failed = 0, first_failed = 0;
  uint64_t clock = 0, frames = 0, elided_cycles = 0;
  RuntimeCpuState cpu{};
  std::vector<uint8_t> ewram, iwram;
};

Outcome run_idle(bool elide) {
  std::vector<uint8_t> rom, bios_image;
  std::string err;
  Outcome out;
  EXPECT_EQ(vantor::read_file(VT_IMAGE, &rom, &err), vantor::ReadStatus::ok) << err;
  EXPECT_EQ(vantor::read_file(VT_TEST_BIOS, &bios_image, &err), vantor::ReadStatus::ok) << err;
  gba::GbaBios bios;
  EXPECT_TRUE(bios.load(bios_image.data(), bios_image.size(), "", &err)) << err;
  rttest::reset_runtime();
  vantor::rtext::set_idle_elision_for_test(elide);
  runtime_idle_reset();
  g_idle_skip_ops = g_idle_elided_iterations = g_idle_elided_cycles = 0;
  auto bus = std::make_unique<gba::GbaBus>();
  auto ppu = std::make_unique<gba::GbaPpu>();
  rttest::wire_handheld(*bus, *ppu, bios, rom);
  set_bios_mode(0);
  rttest::attach_at_reset(*bus, *ppu);

  const uint8_t* record = bus->ewram + 0x3FFF0;
  rttest::run_until_record(*bus, *ppu);
  runtime_catch_up();
  out.finished = word_at(record) == 0x53455254u;
  out.passed = word_at(record + 4);
  out.failed = word_at(record + 8);
  out.first_failed = word_at(record + 12);
  out.clock = g_runtime_clock;
  out.frames = ppu->frame_count;
  out.elided_cycles = g_idle_elided_cycles;
  out.cpu = g_cpu;
  out.ewram.assign(bus->ewram, bus->ewram + 0x40000);
  out.iwram.assign(bus->iwram, bus->iwram + 0x8000);
  runtime_attach_ppu(nullptr);
  runtime_attach_bus(nullptr);
  return out;
}

TEST(TranslatedIdle, SameResultsWithAndWithoutElision) {
  const Outcome plain = run_idle(false);
  ASSERT_TRUE(plain.finished) << "no result after " << plain.frames << " frames (last pc 0x" << std::hex
                              << plain.cpu.R[15] << ")";
  EXPECT_EQ(plain.failed, 0u) << "first failed check " << plain.first_failed;
  EXPECT_EQ(plain.passed, test_carts::expected_passed(VT_CARTRIDGE));
  EXPECT_EQ(plain.elided_cycles, 0u);
  testing::internal::CaptureStderr();
  report_idle_elision();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  const Outcome fast = run_idle(true);
  ASSERT_TRUE(fast.finished) << "no result after " << fast.frames << " frames (last pc 0x" << std::hex
                             << fast.cpu.R[15] << ")";
  EXPECT_EQ(fast.failed, 0u) << "first failed check " << fast.first_failed;
  EXPECT_GT(fast.elided_cycles, 10000u);
  testing::internal::CaptureStderr();
  report_idle_elision();
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("[idle] elided ", 0), 0u);

  EXPECT_EQ(fast.passed, plain.passed);
  EXPECT_EQ(fast.clock, plain.clock);
  EXPECT_EQ(fast.frames, plain.frames);
  EXPECT_EQ(std::memcmp(&fast.cpu, &plain.cpu, sizeof fast.cpu), 0);
  EXPECT_TRUE(fast.ewram == plain.ewram) << "work RAM differs (the idle record at 0x0203F000 included)";
  EXPECT_TRUE(fast.iwram == plain.iwram);
}

}  // namespace
