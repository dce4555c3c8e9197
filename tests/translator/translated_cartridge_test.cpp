// End-to-end check of one translated self-checking cartridge: the cartridge runs from its start
// vector through the translated routines on the runtime, reports failed=0 without dispatch
// misses, and ends with the same RAM and registers as the reference interpreter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "armv4t/cpu.h"
#include "armv4t/flat_bus.h"
#include "runtime/runtime.h"
#include "runtime/runtime_machine.h"
#include "selfheal/selfheal.h"

#ifndef VANTOR_TEST_ROM
#error "VANTOR_TEST_ROM names the cartridge image"
#endif

namespace {

// Flat memory with the halt request made visible to the runtime.
class HaltingBus : public armv4t::FlatMemoryBus {
 public:
  uint8_t halted_byte = 0;
  bool halt_seen = false;
  void write8(uint32_t a, uint8_t v) override { FlatMemoryBus::write8(a, v); note(); }
  void write16(uint32_t a, uint16_t v) override { FlatMemoryBus::write16(a, v); note(); }
  void write32(uint32_t a, uint32_t v) override { FlatMemoryBus::write32(a, v); note(); }

 private:
  void note() {
    if (halted() && !halt_seen) {
      halt_seen = true;
      halted_byte = 1;
    }
  }
};

struct Snapshot {
  uint32_t r[16];
  uint32_t cpsr;
  std::vector<uint8_t> ewram, iwram;
  armv4t::TestRecord record;
};

std::vector<uint8_t> read_region(armv4t::Bus& bus, uint32_t base, uint32_t size) {
  std::vector<uint8_t> v(size);
  for (uint32_t i = 0; i < size; i += 4) {
    uint32_t w = bus.read32(base + i);
    std::memcpy(&v[i], &w, 4);
  }
  return v;
}

Snapshot run_interpreter(const std::string& rom) {
  armv4t::FlatMemoryBus bus;
  std::string err;
  EXPECT_TRUE(bus.load_rom_file(rom, &err)) << err;
  armv4t::Cpu cpu;
  auto out = armv4t::run_until_halt(cpu, bus, 200000000);
  EXPECT_EQ(out.run.reason, armv4t::StopReason::Halted);
  Snapshot s;
  std::memcpy(s.r, cpu.R, sizeof s.r);
  s.cpsr = armv4t::pack_cpsr(cpu);
  s.ewram = read_region(bus, 0x02000000, 0x40000);
  s.iwram = read_region(bus, 0x03000000, 0x8000);
  s.record = out.record;
  return s;
}

Snapshot run_translated(const std::string& rom, uint64_t* dispatches) {
  HaltingBus bus;
  std::string err;
  EXPECT_TRUE(bus.load_rom_file(rom, &err)) << err;
  vantor::RuntimeMachine machine;
  machine.bus = &bus;
  machine.halted = &bus.halted_byte;
  vantor::runtime_attach_machine(&machine);

  armv4t::Cpu cpu;
  armv4t::reset_for_cartridge(cpu);
  std::memcpy(g_cpu.R, cpu.R, sizeof g_cpu.R);
  g_cpu.cpsr = armv4t::pack_cpsr(cpu);
  std::memcpy(g_cpu.r13_bank, cpu.r13_bank, sizeof g_cpu.r13_bank);
  g_cpu.r14_usr = cpu.r14_usr;
  std::memcpy(g_cpu.r14_bank, cpu.r14_bank, sizeof g_cpu.r14_bank);
  std::memcpy(g_cpu.spsr, cpu.spsr, sizeof g_cpu.spsr);

  uint64_t n = 0;
  while (!bus.halt_seen && n < 50000000) {
    runtime_dispatch(g_cpu.R[15]);
    ++n;
  }
  *dispatches = n;
  vantor::runtime_attach_machine(nullptr);
  Snapshot s;
  std::memcpy(s.r, g_cpu.R, sizeof s.r);
  s.cpsr = g_cpu.cpsr;
  s.ewram = read_region(bus, 0x02000000, 0x40000);
  s.iwram = read_region(bus, 0x03000000, 0x8000);
  s.record = armv4t::read_test_record(bus);
  return s;
}

TEST(TranslatedCartridge, PassesAndMatchesTheInterpreter) {
  // The name table is registered before main runs, whatever the initialiser order.
  uint32_t off = 99;
  const char* name = runtime_code_symbol(0x08000001u, &off);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "gf_start_vector");
  EXPECT_EQ(off, 1u);

  Snapshot ref = run_interpreter(VANTOR_TEST_ROM);
  ASSERT_TRUE(ref.record.present);
  ASSERT_EQ(ref.record.failed, 0u);

  uint64_t dispatches = 0;
  Snapshot got = run_translated(VANTOR_TEST_ROM, &dispatches);
  ASSERT_TRUE(got.record.present) << "no result record after " << dispatches << " dispatches";
  EXPECT_EQ(got.record.failed, 0u) << "first failed id " << got.record.first_failed_id;
  EXPECT_EQ(got.record.passed, ref.record.passed);
  EXPECT_EQ(runtime_dispatch_miss_count(), 0u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(got.r[i], ref.r[i]) << "r" << i;
  EXPECT_EQ(got.cpsr, ref.cpsr);
  for (size_t i = 0; i < ref.ewram.size(); ++i)
    if (got.ewram[i] != ref.ewram[i]) {
      ADD_FAILURE() << "EWRAM differs first at 0x" << std::hex << (0x02000000 + i);
      break;
    }
  for (size_t i = 0; i < ref.iwram.size(); ++i)
    if (got.iwram[i] != ref.iwram[i]) {
      ADD_FAILURE() << "IWRAM differs first at 0x" << std::hex << (0x03000000 + i);
      break;
    }
}

}  // namespace
