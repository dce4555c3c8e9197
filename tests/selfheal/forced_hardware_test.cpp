// Forced interpretation on the whole handheld model: every instruction of a self-checking
// cartridge (its interrupt handlers included) is a forced step against the real bus, its
// devices and the display clock; each cartridge must end with its record and no failed check.
// The software interrupts enter the BIOS through the bridge (no translated BIOS is linked).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "gba/core/gba_bus.h"
#include "../roms/cart_hardware.h"
#include "gba/image/gba_bios.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/ext/runtime_ext.h"
#include "runtime/runtime.h"
#include "selfheal/miss_reports.h"
#include "selfheal/selfheal.h"

#include "../roms/cartridge_results.h"

namespace {

struct HardwareImage {
  const char* name;
  bool bios;
  int save;  // 0 none, 1 SRAM, 2 Flash 64 KB, 3 Flash 128 KB, 4 EEPROM
  bool solar;
};
void PrintTo(const HardwareImage& i, std::ostream* os) { *os << i.name; }

uint32_t word_at(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

class ForcedOnTheHandheld : public ::testing::TestWithParam<HardwareImage> {};

TEST_P(ForcedOnTheHandheld, PassesEveryCheck) {
  const HardwareImage& c = GetParam();
  const std::string dir = VANTOR_TEST_ROMS_DIR;
  std::vector<uint8_t> rom, bios_image;
  ASSERT_EQ(vantor::read_file(dir + "/" + c.name + ".gba", &rom, nullptr), vantor::ReadStatus::ok)
      << c.name << " not built";
  gba::GbaBios bios;
  auto bus = std::make_unique<gba::GbaBus>();
  auto ppu = std::make_unique<gba::GbaPpu>();
  std::string err;
  if (c.bios) {
    ASSERT_EQ(vantor::read_file(dir + "/test_bios.bin", &bios_image, nullptr), vantor::ReadStatus::ok)
        << "no test BIOS";
    ASSERT_TRUE(bios.load(bios_image.data(), bios_image.size(), "", &err)) << err;
    bus->bios = &bios;
  }
  test_carts::configure_cartridge_hardware(*bus, rom, c.save, c.solar);
  bus->rom = rom.data();
  bus->rom_size = rom.size();
  bus->mapper.configure(rom.data(), rom.size());
  bus->io.dma_bus = bus.get();
  bus->io.ppu = ppu.get();
  set_bios_mode(0);
  runtime_attach_bus(bus.get());
  runtime_attach_ppu(ppu.get());
  runtime_abi_attach(bus.get());
  std::memset(&g_cpu, 0, sizeof g_cpu);
  if (c.bios) {
    g_cpu.cpsr = 0xD3;  // Supervisor, interrupts masked, at the reset vector
  } else {
    g_cpu.cpsr = 0xDF;  // System mode at the cartridge's first instruction
    g_cpu.R[15] = 0x08000000u;
  }
  reset_miss_records();
  g_force_interp = 1;
  const uint64_t before = g_interpreted_insns;
  uint64_t steps = 0;
  const uint8_t* record = bus->ewram + 0x3FFF0;
  while (word_at(record) != 0x53455254u && ppu->frame_count < 1200) {
    if (bus->io.halted) {
      uint32_t n = ppu->cycles_to_next_event();
      n = std::min(n, bus->io.cycles_to_timer_event());
      if (n == 0 || n == 0xFFFFFFFFu) n = 1;
      runtime_tick(std::min<uint32_t>(n, gba::GbaPpu::kCyclesPerFrame));
    } else {
      runtime_force_interp_step();
      ++steps;
    }
  }
  g_force_interp = 0;
  runtime_attach_ppu(nullptr);
  runtime_attach_bus(nullptr);
  ASSERT_EQ(word_at(record), 0x53455254u) << "no result record after " << ppu->frame_count << " frames, pc 0x"
                                          << std::hex << g_cpu.R[15];
  EXPECT_EQ(word_at(record + 8), 0u) << "failed checks; first failed id " << word_at(record + 12);
  EXPECT_EQ(word_at(record + 4), test_carts::expected_passed(c.name)) << "checks passed";
  // Everything outside the BIOS routines was a forced step; nothing of the cartridge was bridged.
  EXPECT_GE(g_interpreted_insns - before, steps);
  for (const MissListEntry& m : miss_list_snapshot()) EXPECT_LE(m.pc, 0x3FFFu) << "cartridge code bridged at 0x" << std::hex << m.pc;
}

INSTANTIATE_TEST_SUITE_P(
    Images, ForcedOnTheHandheld,
    ::testing::Values(HardwareImage{"irq", true, 0, false}, HardwareImage{"timers", true, 0, false},
                      HardwareImage{"dma", true, 0, false}, HardwareImage{"cycles", true, 0, false},
                      HardwareImage{"idle", true, 0, false}, HardwareImage{"sram", false, 1, false},
                      HardwareImage{"flash512", false, 2, false}, HardwareImage{"flash1m", false, 3, false},
                      HardwareImage{"eeprom4k", false, 4, false}, HardwareImage{"eeprom64k", false, 4, false},
                      HardwareImage{"rtc", false, 0, false}, HardwareImage{"gyro", false, 0, false},
                      HardwareImage{"solar", false, 0, true}, HardwareImage{"soft_reset", true, 0, false}),
    [](const ::testing::TestParamInfo<HardwareImage>& i) { return std::string(i.param.name); });

}  // namespace
