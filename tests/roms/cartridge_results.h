// The self-checking cartridges and what each must report: the number of checks its result
// record counts as passed when every check runs (a cartridge that skips a block of checks
// reports fewer and fails), and what it needs beside its ROM. Every cartridge test takes its
// expected count from here, whichever configuration it runs the cartridge on.
//
// Adding checks to a cartridge: change its count here, once.
#pragma once

#include <cstdint>
#include <string_view>

namespace test_carts {

struct CartridgeResult {
  const char* name;
  uint32_t passed;  // checks the result record counts as passed
  bool needs_bios;  // runs through the test BIOS (its services or its interrupt entry)
};

inline constexpr CartridgeResult kCartridgeResults[] = {
    // instruction tests
    {"cpu_arm", 399, false},
    {"cpu_thumb", 191, false},
    // BIOS services
    {"bios_calls", 154, true},
    {"swi_math", 12, true},
    {"soft_reset", 3, true},
    // code run from RAM, computed jumps
    {"codecopy", 16, false},
    {"jumptable", 48, false},
    // hardware behaviour
    {"irq", 35, true},
    {"timers", 16, true},
    {"dma", 23, true},
    {"cycles", 163, true},
    {"idle", 12, true},
    // the bus's own cartridges (tests/gba_core/carts)
    {"bus_irq", 20, true},
    {"bus_timers", 22, true},
    {"bus_dma", 24, true},
    {"bus_serial", 11, true},
    // cartridge hardware
    {"sram", 11, false},
    {"flash512", 15, false},
    {"flash1m", 19, false},
    {"eeprom4k", 14, false},
    {"eeprom64k", 15, false},
    {"rtc", 18, false},
    {"gyro", 5, false},
    {"solar", 6, false},
    {"mapper", 18, false},
    // the recovery path: a routine only a pointer in RAM reaches
    {"selfheal_callback", 2, false},
    // translator fixtures (tests/translator/fixtures), each translated and run against the
    // interpreter
    {"fx_jumptable", 3, false},
    {"fx_codecopy", 6, false},
    {"fx_callback", 2, false},
    {"fx_chain", 1, false},
    {"fx_ranged", 4, false},
    {"fx_ranged_unconfigured", 4, false},
};

// The entry of `name`, or null for a cartridge missing from the table (its test then fails).
inline const CartridgeResult* cartridge_result(std::string_view name) {
  for (const CartridgeResult& r : kCartridgeResults)
    if (name == r.name) return &r;
  return nullptr;
}

// The expected passed count of `name`; 0 (which no cartridge reports) when it is not listed.
inline uint32_t expected_passed(std::string_view name) {
  const CartridgeResult* r = cartridge_result(name);
  return r ? r->passed : 0;
}

}  // namespace test_carts
