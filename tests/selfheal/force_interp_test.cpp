// Forced interpretation: single steps with the data accesses of translated code.
#include <gtest/gtest.h>

#include "armv4t/flat_bus.h"
#include "common/atomic_file.h"
#include "selfheal/bridge.h"
#include "selfheal/miss_reports.h"
#include "selfheal/mod_hooks.h"
#include "selfheal/selfheal.h"
#include "test_machine.h"

#include "../roms/cartridge_results.h"

namespace {

struct ForcedImage {
  const char* name;
  bool needs_bios;
};
void PrintTo(const ForcedImage& i, std::ostream* os) { *os << i.name; }

class ForcedCartridge : public ::testing::TestWithParam<ForcedImage> {};

// Every self-checking cartridge that needs no devices ends with the reference interpreter's
// registers and work RAM when each of its instructions (the BIOS's too) is a forced step. The
// translated runs of the same cartridges are checked against the same reference.
TEST_P(ForcedCartridge, EndsWithTheReferenceState) {
  const std::string rom = std::string(VANTOR_TEST_ROMS_DIR) + "/" + GetParam().name + ".gba";
  const std::string bios_path = std::string(VANTOR_TEST_ROMS_DIR) + "/test_bios.bin";
  std::vector<uint8_t> image, bios;
  ASSERT_EQ(vantor::read_file(rom, &image, nullptr), vantor::ReadStatus::ok) << "no image " << rom;
  if (GetParam().needs_bios) {
    ASSERT_EQ(vantor::read_file(bios_path, &bios, nullptr), vantor::ReadStatus::ok) << "no test BIOS";
  }

  armv4t::FlatMemoryBus ref_bus;
  std::string err;
  ASSERT_TRUE(ref_bus.load_rom_file(rom, &err)) << err;
  if (!bios.empty()) {
    ASSERT_TRUE(ref_bus.load_bios_file(bios_path, &err)) << err;
  }
  armv4t::Cpu ref;
  const auto out = armv4t::run_until_halt(ref, ref_bus, 200000000);
  ASSERT_TRUE(out.record.present);
  ASSERT_EQ(out.record.failed, 0u);

  shtest::Attached m;
  m.bus.rom = image;
  m.bus.bios = bios;
  m.machine.rom = m.bus.rom.data();
  m.machine.rom_size = m.bus.rom.size();
  armv4t::Cpu start;
  armv4t::reset_for_cartridge(start);
  armv4t_cpu_to_runtime(start, g_cpu);
  reset_miss_records();
  uint64_t steps = 0;
  while (!m.bus.halt_seen && steps < 50000000) {
    runtime_force_interp_step();
    ++steps;
  }
  ASSERT_TRUE(m.bus.halt_seen);
  // The BIOS routines behind a software interrupt run in the bridge (there is no translated BIOS
  // here); their instructions count as interpreted too.
  if (GetParam().needs_bios) EXPECT_GT(g_interpreted_insns, steps);
  else EXPECT_EQ(g_interpreted_insns, steps);
  const armv4t::TestRecord rec = armv4t::read_test_record(m.bus);
  EXPECT_EQ(rec.failed, 0u) << "first failed check " << rec.first_failed_id;
  EXPECT_EQ(rec.passed, out.record.passed);
  EXPECT_EQ(rec.passed, test_carts::expected_passed(GetParam().name)) << "checks passed";
  for (int i = 0; i < 16; ++i) EXPECT_EQ(g_cpu.R[i], ref.R[i]) << "r" << i;
  EXPECT_EQ(g_cpu.cpsr, armv4t::pack_cpsr(ref));
  for (uint32_t i = 0; i < 0x40000; i += 4)
    if (m.bus.read32(0x02000000 + i) != ref_bus.read32(0x02000000 + i)) {
      ADD_FAILURE() << "EWRAM differs first at 0x" << std::hex << 0x02000000 + i;
      break;
    }
  for (uint32_t i = 0; i < 0x8000; i += 4)
    if (m.bus.read32(0x03000000 + i) != ref_bus.read32(0x03000000 + i)) {
      ADD_FAILURE() << "IWRAM differs first at 0x" << std::hex << 0x03000000 + i;
      break;
    }
}

INSTANTIATE_TEST_SUITE_P(Images, ForcedCartridge,
                         ::testing::Values(ForcedImage{"cpu_arm", false}, ForcedImage{"cpu_thumb", false},
                                           ForcedImage{"jumptable", false}, ForcedImage{"codecopy", false},
                                           ForcedImage{"bios_calls", true}, ForcedImage{"swi_math", true}),
                         [](const ::testing::TestParamInfo<ForcedImage>& i) { return std::string(i.param.name); });

int count_swi(uint32_t) { return 1; }

TEST(ForcedStep, SoftwareInterruptResumesAfterTheInstruction) {
  struct Case {
    bool thumb;
    uint32_t pc;
    uint32_t resume;
  };
  for (const Case& c : {Case{true, 0x08000100, 0x08000102}, Case{false, 0x08000200, 0x08000204}}) {
    shtest::Attached m;
    m.bus.put16(0x08000100, {0xDF05});
    m.bus.put32(0x08000200, {0xEF000005});
    g_bios_swi_hook = count_swi;
    g_cpu.R[15] = c.pc;
    if (c.thumb) g_cpu.cpsr |= CPSR_T_BIT;
    runtime_force_interp_step();
    g_bios_swi_hook = nullptr;
    EXPECT_EQ(g_cpu.R[15], c.resume);
  }
}

bool skip_function(uint32_t, bool, RuntimeCpuState* cpu) {
  cpu->R[0] = 77;
  cpu->R[15] = 0x08000300;
  return true;
}

TEST(ForcedStep, EnabledHookRunsInsteadOfTheInstruction) {
  shtest::Attached m;
  m.bus.put32(0x08000400, {0xE3A00005});  // mov r0, #5
  ASSERT_TRUE(gba_mod_hook_register("forced_skip", 0x08000400, 0, skip_function));
  gba_mod_hook_set_enabled("forced_skip", true);
  g_cpu.R[15] = 0x08000400;
  const uint64_t before = g_interpreted_insns;
  runtime_force_interp_step();
  gba_mod_hook_set_enabled("forced_skip", false);
  EXPECT_EQ(g_cpu.R[0], 77u);
  EXPECT_EQ(g_cpu.R[15], 0x08000300u);
  EXPECT_EQ(g_interpreted_insns, before);
}

TEST(ForcedStep, BreakRequestExecutesNothingAndStoresUseTheEntryPoints) {
  shtest::Attached m;
  m.bus.put32(0x08000500, {0xE5810000});  // str r0, [r1]
  g_cpu.R[0] = 0x12345678;
  g_cpu.R[1] = 0x02000010;
  g_cpu.R[15] = 0x08000500;
  g_runtime_break_pc = 0x08000500;
  runtime_force_interp_step();
  g_runtime_break_pc = 0;
  EXPECT_EQ(g_cpu.R[15], 0x08000500u);
  EXPECT_EQ(m.bus.read32(0x02000010), 0u);

  // The runtime's RAM fast path serves the store: the bus object never sees it.
  const uint32_t bus_writes = m.bus.writes;
  runtime_force_interp_step();
  EXPECT_EQ(g_cpu.R[15], 0x08000504u);
  EXPECT_EQ(m.bus.read32(0x02000010), 0x12345678u);
  EXPECT_EQ(m.bus.writes, bus_writes);
}

}  // namespace
