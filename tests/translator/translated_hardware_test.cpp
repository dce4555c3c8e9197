// A translated cartridge (and the translated test BIOS) on the whole handheld model: the real bus
// with its I/O block, timers and DMA, the picture unit's clock, interrupts through the BIOS
// vector. The guest boots through the BIOS reset vector and runs until it leaves its result
// record; every check must pass and no guest code may miss its translated routine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "gba/core/gba_bus.h"
#include "gba/image/gba_bios.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/ext/runtime_ext.h"
#include "runtime/runtime.h"
#include "selfheal/selfheal.h"
#if __has_include("selfheal/miss_reports.h")
#include "selfheal/miss_reports.h"
#define VANTOR_HAVE_MISS_RECORDS 1
#else
#define VANTOR_HAVE_MISS_RECORDS 0
#endif

#ifndef VANTOR_TEST_SAVE
#define VANTOR_TEST_SAVE 0  // 0 none, 1 SRAM, 2 Flash 64 KB, 3 Flash 128 KB, 4 EEPROM
#endif
#ifndef VANTOR_TEST_SOLAR
#define VANTOR_TEST_SOLAR 0
#endif

namespace {

int32_t half_light(const gba::GbaSolarSensor*) { return 128; }

uint32_t word_at(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

TEST(TranslatedOnTheHandheld, PassesWithoutMisses) {
  std::vector<uint8_t> rom;
  std::string err;
  ASSERT_EQ(vantor::read_file(VANTOR_TEST_ROM, &rom, &err), vantor::ReadStatus::ok) << err;
  gba::GbaBios bios;
  auto bus = std::make_unique<gba::GbaBus>();
  auto ppu = std::make_unique<gba::GbaPpu>();
#ifdef VANTOR_TEST_BIOS
  std::vector<uint8_t> bios_image;
  ASSERT_EQ(vantor::read_file(VANTOR_TEST_BIOS, &bios_image, &err), vantor::ReadStatus::ok) << err;
  ASSERT_TRUE(bios.load(bios_image.data(), bios_image.size(), "", &err)) << err;
  bus->bios = &bios;
#endif
  // The cartridge's own hardware, as the owner of each test cartridge configures it.
  switch (VANTOR_TEST_SAVE) {
    case 1: bus->backup.configure_sram(32768); break;
    case 2: bus->backup.configure_flash(65536); break;
    case 3: bus->backup.configure_flash(131072); break;
    case 4: bus->backup.configure_eeprom(512); break;
    default: break;
  }
  bus->rtc.fixed_epoch = true;
  bus->rtc.epoch_seconds = 0;
  bus->rtc.configure(rom.data(), rom.size());
  bus->gyro.configure(rom.data(), rom.size());
  bus->solar.configure(VANTOR_TEST_SOLAR != 0);
  bus->solar.provider = half_light;
  bus->gpio.attach(&bus->rtc);
  bus->gpio.attach(&bus->gyro);
  bus->gpio.attach(&bus->solar);
  bus->rom = rom.data();
  bus->rom_size = rom.size();
  bus->mapper.configure(rom.data(), rom.size());
  bus->io.dma_bus = bus.get();
  bus->io.ppu = ppu.get();
  set_bios_mode(0);  // every software interrupt enters the translated BIOS
  runtime_attach_bus(bus.get());
  runtime_attach_ppu(ppu.get());
  runtime_abi_attach(bus.get());
  std::memset(&g_cpu, 0, sizeof g_cpu);
#ifdef VANTOR_TEST_BIOS
  g_cpu.cpsr = 0xD3;  // Supervisor, interrupts masked, at the reset vector
#else
  g_cpu.cpsr = 0xDF;  // no BIOS: System mode at the cartridge's first instruction
  g_cpu.R[15] = 0x08000000u;
#endif
#if VANTOR_HAVE_MISS_RECORDS
  reset_miss_records();
#endif

  const uint8_t* record = bus->ewram + 0x3FFF0;
  const uint64_t frame_limit = 1200;
  while (word_at(record) != 0x53455254u && ppu->frame_count < frame_limit) {
    if (bus->io.halted) {
      uint32_t n = ppu->cycles_to_next_event();
      n = std::min(n, bus->io.cycles_to_timer_event());
      if (n == 0 || n == 0xFFFFFFFFu) n = 1;
      runtime_tick(std::min<uint32_t>(n, gba::GbaPpu::kCyclesPerFrame));
    } else {
      runtime_dispatch(g_cpu.R[15]);
    }
  }
  runtime_attach_ppu(nullptr);
  runtime_attach_bus(nullptr);
  ASSERT_EQ(word_at(record), 0x53455254u) << "no result record after " << ppu->frame_count << " frames, pc 0x" << std::hex
                                          << g_cpu.R[15];
  EXPECT_EQ(word_at(record + 8), 0u) << "failed checks; first failed id " << word_at(record + 12);
  EXPECT_GT(word_at(record + 4), 0u);
#if VANTOR_HAVE_MISS_RECORDS
  std::string misses;
  for (const MissListEntry& m : miss_list_snapshot()) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", m.pc);
    misses += (misses.empty() ? "" : " ") + std::string(b);
  }
  EXPECT_EQ(misses, "");
#endif
}

}  // namespace
