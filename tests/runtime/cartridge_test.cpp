// Self-checking cartridges run under forced interpretation on the real handheld model and the
// test BIOS: the runtime does all timing, device stepping, interrupt entry through the BIOS
// vector, software interrupts and exception returns.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fake_machine.h"
#include "gba/core/gba_bus.h"
#include "gba/image/gba_bios.h"
#include "gba/ppu/gba_ppu.h"
#include "selfheal/selfheal.h"
#include "../roms/cartridge_results.h"

namespace {

// Boots each cartridge image with the test BIOS on a real bus and PPU, interprets it from the
// reset vector, and judges it by the result record it leaves near the end of external work RAM. A
// missing file reads as an empty vector, which the test reports as not built. The run ends when
// the record's marker appears or the guest clock reaches its limit. The interpretation switch and
// hook are global, so the fixture clears them after each image.
std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int interpret_everything(uint32_t, bool) { return 1; }

struct Cart {
  const char* name;
  // True demands that the interrupt entry count rises during the run; false leaves the count
  // unchecked.
  bool takes_interrupts;
};

class InterpretedCartridge : public ::testing::TestWithParam<Cart> {
 protected:
  void SetUp() override { rttest::reset_runtime(); }
  void TearDown() override {
    g_force_interp = 0;
    g_runtime_force_interp_hook = nullptr;
    rttest::reset_runtime();
  }
};

TEST_P(InterpretedCartridge, ReportsNoFailedCheck) {
  const std::string dir = VANTOR_TEST_ROMS_DIR;
  std::vector<uint8_t> rom = read_all(dir + "/" + GetParam().name + ".gba");
  const std::vector<uint8_t> bios_image = read_all(dir + "/test_bios.bin");
  ASSERT_FALSE(rom.empty()) << GetParam().name << " not built";
  ASSERT_FALSE(bios_image.empty()) << "test BIOS not built";
  gba::GbaBios bios;
  ASSERT_TRUE(bios.load(bios_image.data(), bios_image.size(), ""));
  auto bus = std::make_unique<gba::GbaBus>();
  auto ppu = std::make_unique<gba::GbaPpu>();
  bus->bios = &bios;
  // The bus gets a bare pointer into the vector, so the image must not be resized and must outlive
  // the bus, as its earlier declaration ensures.
  bus->rom = rom.data();
  bus->rom_size = rom.size();
  bus->mapper.configure(rom.data(), rom.size());
  bus->io.dma_bus = bus.get();
  bus->io.ppu = ppu.get();
  runtime_attach_bus(bus.get());
  runtime_attach_ppu(ppu.get());
  // Declared after the bus and PPU, so it is destroyed first and detaches them before they are
  // freed, even when a failed assertion leaves the test early.
  struct Detach {
    ~Detach() {
      runtime_attach_ppu(nullptr);
      runtime_attach_bus(nullptr);
    }
  } detach;
  runtime_abi_attach(bus.get());
  runtime_trace_init();
  g_cpu.cpsr = 0xD3;  // power-on: Supervisor, interrupts masked, at the BIOS reset vector
  g_cpu.R[15] = 0;
  g_force_interp = 1;
  g_runtime_force_interp_hook = interpret_everything;

  const uint64_t irqs_before = g_runtime_irq_entries;
  bool done = false;
  const uint64_t limit = 60ull * 280896;  // sixty frames of guest time
  while (!done && g_runtime_clock < limit) {
    // The marker and the clock are looked at once per 4096 steps, so a run can go somewhat past
    // either.
    for (int i = 0; i < 4096; ++i) {
      if (bus->io.halted) {
        // A halted CPU executes nothing, so time jumps straight to the next event. A countdown of
        // zero or less still advances one cycle, which keeps the clock moving towards the limit.
        const int64_t skip = g_runtime_next_event_countdown;
        runtime_tick(skip > 0 ? static_cast<uint32_t>(skip) : 1u);
      } else {
        runtime_force_interp_step();
      }
    }
    done = bus->read32(0x0203FFF0) == 0x53455254u;
  }
  ASSERT_TRUE(done) << "no result record; pc=0x" << std::hex << g_cpu.R[15] << " cpsr=0x" << g_cpu.cpsr;
  // Comparing the number of passed checks catches a cartridge that finished early without a
  // failure, which the failed count alone would miss.
  EXPECT_EQ(bus->read32(0x0203FFF4), test_carts::expected_passed(GetParam().name)) << "checks passed";
  if (GetParam().takes_interrupts) {
    EXPECT_GT(g_runtime_irq_entries, irqs_before);
  }
  EXPECT_EQ(bus->read32(0x0203FFF8), 0u)
      << "first failed check " << bus->read32(0x0203FFFC) << " got 0x" << std::hex
      << bus->read32(0x0203FFE0) << " expected 0x" << bus->read32(0x0203FFE4);
}

// Each name serves three times: as the image's file name, as the key for its expected number of
// passes and as the test's suffix, where GoogleTest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Images, InterpretedCartridge,
                         ::testing::Values(Cart{"irq", true}, Cart{"timers", true}, Cart{"dma", true},
                                           Cart{"bios_calls", false}, Cart{"bus_irq", true},
                                           Cart{"bus_timers", true}, Cart{"bus_dma", true},
                                           Cart{"cpu_arm", false}, Cart{"cpu_thumb", false},
                                           Cart{"cycles", false}, Cart{"soft_reset", false}),
                         [](const ::testing::TestParamInfo<Cart>& info) { return std::string(info.param.name); });

}  // namespace
