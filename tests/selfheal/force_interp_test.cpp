// Forced interpretation: single steps with the data accesses of translated code.
#include <gtest/gtest.h>

#include "armv4t/flat_bus.h"
#include "common/atomic_file.h"
#include "selfheal/bridge.h"
#include "selfheal/miss_reports.h"
#include "selfheal/mod_hooks.h"
#include "selfheal/selfheal.h"
#include "test_machine.h"

#include <cstring>

#include "../support/cart_runner.h"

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
  cart_runner::Cartridge cart;
  cart.name = GetParam().name;
  cart.rom = std::string(VANTOR_TEST_ROMS_DIR) + "/" + GetParam().name + ".gba";
  if (GetParam().needs_bios) cart.bios = std::string(VANTOR_TEST_ROMS_DIR) + "/test_bios.bin";
  cart_runner::Run ref;
  cart_runner::run(cart, cart_runner::Config::FlatInterpreter, ref.out);
  cart_runner::expect_passes(cart, cart_runner::Config::FlatInterpreter, *ref);

  std::vector<uint8_t> image, bios;
  ASSERT_EQ(vantor::read_file(cart.rom, &image, nullptr), vantor::ReadStatus::ok) << "no image " << cart.rom;
  if (!cart.bios.empty()) {
    ASSERT_EQ(vantor::read_file(cart.bios, &bios, nullptr), vantor::ReadStatus::ok) << "no test BIOS";
  }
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
  EXPECT_EQ(rec.passed, ref->passed);

  // The same machine as the reference: registers of every mode, every SPSR, all memory and I/O.
  cart_runner::Run got;
  cart_runner::Outcome& o = *got.out;
  std::memcpy(o.r, g_cpu.R, sizeof o.r);
  o.cpsr = g_cpu.cpsr;
  std::memcpy(o.r13_bank, g_cpu.r13_bank, sizeof o.r13_bank);
  o.r14_usr = g_cpu.r14_usr;
  std::memcpy(o.r14_bank, g_cpu.r14_bank, sizeof o.r14_bank);
  std::memcpy(o.spsr, g_cpu.spsr, sizeof o.spsr);
  std::memcpy(o.r8_r12_usr, g_cpu.r8_r12_usr, sizeof o.r8_r12_usr);
  std::memcpy(o.r8_r12_fiq, g_cpu.r8_r12_fiq, sizeof o.r8_r12_fiq);
  std::memcpy(o.ewram, m.bus.ewram.data(), sizeof o.ewram);
  std::memcpy(o.iwram, m.bus.iwram.data(), sizeof o.iwram);
  std::memcpy(o.vram, m.bus.vram.data(), sizeof o.vram);
  std::memcpy(o.palette, m.bus.palette.data(), sizeof o.palette);
  std::memcpy(o.oam, m.bus.oam.data(), sizeof o.oam);
  std::memcpy(o.io, m.bus.io.data(), sizeof o.io);
  EXPECT_EQ(cart_runner::differences(o, *ref, "forced", "reference"), "");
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

// A store through the memory entry points (the runtime's RAM fast path included) that rewrites an
// instruction in work RAM is what the next forced step at that address executes.
TEST(ForcedStep, StoreOverAnInstructionInWorkRamChangesTheNextStep) {
  shtest::Attached m;
  m.bus.put32(0x03000400, {0xE3A00005});  // mov r0, #5
  m.bus.put32(0x08000600, {0xE5832000});  // str r2, [r3]
  g_cpu.R[15] = 0x03000400;
  runtime_force_interp_step();
  EXPECT_EQ(g_cpu.R[0], 5u);

  g_cpu.R[2] = 0xE3A00007;  // mov r0, #7
  g_cpu.R[3] = 0x03000400;
  g_cpu.R[15] = 0x08000600;
  runtime_force_interp_step();
  EXPECT_EQ(m.bus.read32(0x03000400), 0xE3A00007u);

  g_cpu.R[15] = 0x03000400;
  runtime_force_interp_step();
  EXPECT_EQ(g_cpu.R[0], 7u);
  EXPECT_EQ(g_cpu.R[15], 0x03000404u);
}

// One address, one bit pattern, two instruction sets: 0x00002103 is andeq r2, r0, r3, lsl #2 in
// ARM state and (its low halfword) movs r1, #3 in Thumb state.
TEST(ForcedStep, SameAddressAndBitsInTheOtherStateIsAnotherInstruction) {
  shtest::Attached m;
  m.bus.put32(0x03000500, {0x00002103u});
  g_cpu.R[1] = 0;
  g_cpu.R[15] = 0x03000500;
  g_cpu.cpsr |= CPSR_T_BIT;
  runtime_force_interp_step();
  EXPECT_EQ(g_cpu.R[1], 3u);
  EXPECT_EQ(g_cpu.R[15], 0x03000502u);

  g_cpu.R[1] = 0;
  g_cpu.R[15] = 0x03000500;
  g_cpu.cpsr &= ~(CPSR_T_BIT | CPSR_Z_BIT);
  runtime_force_interp_step();
  EXPECT_EQ(g_cpu.R[1], 0u) << "eq fails with Z clear";
  EXPECT_EQ(g_cpu.R[15], 0x03000504u);
}

}  // namespace
