// Every self-checking cartridge on every configuration it runs on, through the one cartridge
// runner: one table of cartridge x configuration (with or without the test BIOS); the expected
// passed count of each comes from tests/roms/cartridge_results.h. The translated configuration
// runs in the translated test programs (tests/translator), one program per cartridge.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "../roms/cart_hardware.h"
#include "../support/cart_runner.h"

namespace {

using cart_runner::Config;

struct Row {
  const char* cart;
  Config config;
  bool bios;
  int save = test_carts::kNoSave;
  bool solar = false;
  bool takes_interrupts = false;  // the run must enter the interrupt handler
};

std::string row_name(const Row& r) {
  return std::string(r.cart) + "_" + cart_runner::config_name(r.config) + (r.bios ? "_bios" : "");
}
void PrintTo(const Row& r, std::ostream* os) { *os << row_name(r); }

constexpr Config kFlat = Config::FlatInterpreter, kHandheld = Config::HandheldInterpreter;

const Row kRows[] = {
    // The plain bus: no devices, the BIOS only for its services.
    {"cpu_arm", kFlat, false},
    {"cpu_thumb", kFlat, false},
    {"codecopy", kFlat, false},
    {"jumptable", kFlat, false},
    {"bios_calls", kFlat, true},
    {"swi_math", kFlat, true},
    {"soft_reset", kFlat, true},
    // The handheld through the test BIOS's reset vector.
    {"cpu_arm", kHandheld, true},
    {"cpu_thumb", kHandheld, true},
    {"codecopy", kHandheld, true},
    {"jumptable", kHandheld, true},
    {"bios_calls", kHandheld, true},
    {"swi_math", kHandheld, true},
    {"soft_reset", kHandheld, true},
    {"irq", kHandheld, true, test_carts::kNoSave, false, true},
    {"timers", kHandheld, true, test_carts::kNoSave, false, true},
    {"dma", kHandheld, true, test_carts::kNoSave, false, true},
    {"cycles", kHandheld, true},
    {"idle", kHandheld, true, test_carts::kNoSave, false, true},
    {"bus_irq", kHandheld, true, test_carts::kNoSave, false, true},
    {"bus_timers", kHandheld, true, test_carts::kNoSave, false, true},
    {"bus_dma", kHandheld, true, test_carts::kNoSave, false, true},
    {"bus_serial", kHandheld, true},
    // The handheld without a BIOS: the cartridge hardware cartridges as their owners start them.
    {"cpu_arm", kHandheld, false},
    {"cpu_thumb", kHandheld, false},
    {"sram", kHandheld, false, test_carts::kSram},
    {"flash512", kHandheld, false, test_carts::kFlash64},
    {"flash1m", kHandheld, false, test_carts::kFlash128},
    {"eeprom4k", kHandheld, false, test_carts::kEeprom},
    {"eeprom64k", kHandheld, false, test_carts::kEeprom},
    {"rtc", kHandheld, false},
    {"gyro", kHandheld, false},
    {"solar", kHandheld, false, test_carts::kNoSave, true},
    {"mapper", kHandheld, false},
};

class CartridgeMatrix : public ::testing::TestWithParam<Row> {};

TEST_P(CartridgeMatrix, PassesEveryCheck) {
  const Row& row = GetParam();
  cart_runner::Cartridge cart;
  cart.name = row.cart;
  cart.rom = std::string(VANTOR_ROMS_DIR) + "/" + row.cart + ".gba";
  if (row.bios) cart.bios = std::string(VANTOR_ROMS_DIR) + "/test_bios.bin";
  cart.save = row.save;
  cart.solar = row.solar;
  cart_runner::Run run;
  cart_runner::run_isolated(cart, row.config, run);
  cart_runner::expect_passes(cart, row.config, *run);
  if (row.takes_interrupts) {
    EXPECT_GT(run->irq_entries, 0u) << "no interrupt was taken";
  }
  if (row.config == kHandheld) {
    // Every instruction outside the BIOS routines (which the bridge runs: no translated BIOS is
    // linked here) was a forced step; nothing of the cartridge went through the bridge.
    EXPECT_GE(run->interpreted, run->steps);
    EXPECT_EQ(run->bridged_cartridge, 0u) << "cartridge code bridged";
  }
}

INSTANTIATE_TEST_SUITE_P(Cartridges, CartridgeMatrix, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return row_name(info.param); });

// Every cartridge of the results table has a row here or a translated program of its own.
TEST(CartridgeMatrix, EveryTableEntryIsRun) {
  for (const test_carts::CartridgeResult& r : test_carts::kCartridgeResults) {
    const std::string name = r.name;
    if (name.rfind("fx_", 0) == 0 || name.rfind("selfheal_", 0) == 0) continue;  // run by their own programs
    bool found = false;
    for (const Row& row : kRows) found = found || name == row.cart;
    EXPECT_TRUE(found) << name << " has no row";
  }
}

}  // namespace
