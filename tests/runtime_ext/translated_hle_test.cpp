// A translated cartridge that calls the BIOS services, on the whole handheld model booting
// through the translated test BIOS: once with every SWI entering the translated BIOS and once
// with the native services offered each SWI first. Both runs pass every check; where the
// cartridge records its calls' results, the two records are equal call by call.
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
#include "runtime/ext/runtime_ext.h"
#include "runtime/runtime.h"

#include "../roms/cartridge_results.h"

namespace {

using rttest::word_at;

uint32_t g_served = 0;
int counting_hook(uint32_t swi) {
  const uint32_t served = bios_hle_swi(swi);
  g_served += served;
  return static_cast<int>(served);
}

struct Outcome {
  bool finished = false;
  uint32_t passed = 0, failed = 0, first_failed = 0, served = 0;
  uint32_t pc = 0;
  std::vector<uint8_t> ewram;
};

Outcome run(uint32_t mode) {
  std::vector<uint8_t> rom, bios_image;
  std::string err;
  Outcome out;
  EXPECT_EQ(vantor::read_file(VT_IMAGE, &rom, &err), vantor::ReadStatus::ok) << err;
  EXPECT_EQ(vantor::read_file(VT_TEST_BIOS, &bios_image, &err), vantor::ReadStatus::ok) << err;
  gba::GbaBios bios;
  EXPECT_TRUE(bios.load(bios_image.data(), bios_image.size(), "", &err)) << err;
  rttest::reset_runtime();
  auto bus = std::make_unique<gba::GbaBus>();
  auto ppu = std::make_unique<gba::GbaPpu>();
  rttest::wire_handheld(*bus, *ppu, bios, rom);
  set_bios_mode(mode);
  g_served = 0;
  if (mode == 1) g_bios_swi_hook = counting_hook;
  rttest::attach_at_reset(*bus, *ppu);

  const uint8_t* record = bus->ewram + 0x3FFF0;
  rttest::run_until_record(*bus, *ppu);
  out.finished = word_at(record) == 0x53455254u;
  out.passed = word_at(record + 4);
  out.failed = word_at(record + 8);
  out.first_failed = word_at(record + 12);
  out.served = g_served;
  out.pc = g_cpu.R[15];
  out.ewram.assign(bus->ewram, bus->ewram + 0x40000);
  runtime_attach_ppu(nullptr);
  runtime_attach_bus(nullptr);
  set_bios_mode(0);
  return out;
}

TEST(TranslatedBiosServices, NativeServicesGiveTheBiosResults) {
  const Outcome bios = run(0);
  ASSERT_TRUE(bios.finished) << "no result record, pc 0x" << std::hex << bios.pc;
  EXPECT_EQ(bios.failed, 0u) << "first failed check " << bios.first_failed;
  const Outcome native = run(1);
  ASSERT_TRUE(native.finished) << "no result record, pc 0x" << std::hex << native.pc;
  EXPECT_EQ(native.failed, 0u) << "first failed check " << native.first_failed;
  EXPECT_EQ(native.passed, bios.passed);
  EXPECT_EQ(bios.passed, test_carts::expected_passed(VT_CARTRIDGE));
  EXPECT_GT(native.served, 20u);
#ifdef VT_RECORD_ADDR
  const uint32_t off = VT_RECORD_ADDR - 0x02000000u;
  const uint32_t calls = word_at(&bios.ewram[off + 4]);
  ASSERT_EQ(word_at(&native.ewram[off + 4]), calls);
  EXPECT_GT(calls, 20u);
  for (uint32_t i = 0; i < calls; ++i) {
    const uint32_t at = off + 8 + 16 * i;
    SCOPED_TRACE("call " + std::to_string(i) + " swi " + std::to_string(word_at(&bios.ewram[at])));
    for (uint32_t k = 0; k < 16; k += 4) EXPECT_EQ(word_at(&native.ewram[at + k]), word_at(&bios.ewram[at + k])) << k;
  }
#endif
}

}  // namespace
