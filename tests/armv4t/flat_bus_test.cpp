/*
 * Checks the memory bus on its own, then the bus and CPU together. A minimal bus pins down the
 * default timing; FlatMemoryBus is probed for mirrors, write protection, byte writes, the halt
 * register and image size limits. The runner tests load small hand-assembled programs as ROM or
 * BIOS images, run them, and read the outcome, registers and cycle counts. Images have to be
 * loaded before a run, since the first instruction is fetched from them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "armv4t/flat_bus.h"

namespace armv4t {
namespace {

// A bus derived directly from the interface, keeping every timing default.
class MinimalBus : public Bus {
 public:
  explicit MinimalBus(std::uint8_t caps = 0) : Bus(caps) {}
  std::uint8_t read8(std::uint32_t) override { return 0; }
  std::uint16_t read16(std::uint32_t) override { return 0; }
  std::uint32_t read32(std::uint32_t) override { return 0; }
  void write8(std::uint32_t, std::uint8_t) override {}
  void write16(std::uint32_t, std::uint16_t) override {}
  void write32(std::uint32_t, std::uint32_t) override {}
};

TEST(BusInterface, DefaultTimingWhetherAskedOrSkipped) {
  // Announcing custom timing without overriding anything must give the same costs as announcing
  // nothing, both through the methods and through the bus_ helpers.
  for (std::uint8_t caps : {std::uint8_t{0}, Bus::kCustomTiming}) {
    MinimalBus bus(caps);
    for (std::uint32_t address : {0x02000000u, 0x08000000u, 0x0E000000u}) {
      for (bool seq : {false, true}) {
        for (std::uint8_t size : {1, 2, 4}) {
          EXPECT_EQ(bus.access_cycles(address, size, seq), 1u);
          EXPECT_EQ(bus_access_cycles(bus, address, size, seq), 1u);
        }
        EXPECT_EQ(bus.wait_states(address, seq, seq), 0u);
        EXPECT_EQ(bus_wait_states(bus, address, !seq, seq), 0u);
      }
      EXPECT_EQ(bus.prefetch_cycles(7, address, true), 7u);
      EXPECT_EQ(bus_prefetch_cycles(bus, 7, address, false), 7u);
    }
  }
  EXPECT_FALSE(MinimalBus().custom_access_cycles());
  // Each capability has its own bit, so announcing wait states leaves prefetch unannounced.
  EXPECT_TRUE(MinimalBus(Bus::kCustomWaitStates).custom_wait_states());
  EXPECT_FALSE(MinimalBus(Bus::kCustomWaitStates).custom_prefetch_cycles());
}

TEST(FlatMemoryBus, MirrorsAndReadOnlyRegions) {
  FlatMemoryBus bus;
  std::vector<std::uint8_t> rom(0x100);
  // Every byte holds its own offset, so the little-endian word at offset 4 reads 0x07060504.
  for (std::size_t k = 0; k < rom.size(); ++k) rom[k] = static_cast<std::uint8_t>(k);
  ASSERT_TRUE(bus.load_rom(rom));
  struct Mirror {
    std::uint32_t write, read;
  } mirrors[] = {
      {0x02000010, 0x02040010}, {0x0203FFF0, 0x02FFFFF0}, {0x03007FFC, 0x03FFFFFC},
      {0x03000000, 0x03008000}, {0x05000010, 0x05000410}, {0x06000000, 0x06020000},
      {0x06010000, 0x06018000}, {0x06017FFC, 0x0601FFFC}, {0x07000000, 0x07000400},
      {0x0E000000, 0x0E010000}, {0x04000208, 0x04000208},
  };
  // VRAM is the uneven case: it repeats every 128 KB, but its upper 32 KB also shows in the gap,
  // so 0x06010000 reads back at 0x06018000.
  for (const Mirror& m : mirrors) {
    bus.write32(m.write, 0xC0DE0000u | (m.write & 0xFFFF));
    EXPECT_EQ(bus.read32(m.read), 0xC0DE0000u | (m.write & 0xFFFF)) << std::hex << m.read;
  }
  EXPECT_EQ(bus.read32(0x08000004), 0x07060504u);
  EXPECT_EQ(bus.read32(0x0A000004), 0x07060504u);
  EXPECT_EQ(bus.read16(0x0C000006), 0x0706u);
  // The image is not repeated at its own size: beyond its 0x100 bytes the window reads zero.
  EXPECT_EQ(bus.read8(0x0D000006), 0u) << "offset 16 MB + 6 is past this image";
  bus.write32(0x08000004, 0);
  EXPECT_EQ(bus.read32(0x08000004), 0x07060504u) << "ROM is read-only";
  EXPECT_EQ(bus.read32(0x08000100), 0u) << "past the image";
  bus.write32(0x00000000, 0x1234);
  EXPECT_EQ(bus.read32(0x00000000), 0u) << "BIOS is read-only";
  // 0x04000400 and 0x00004000 lie just past the I/O and BIOS ranges, where an off-by-one in the
  // bounds would show.
  for (std::uint32_t unmapped : {0x01000000u, 0x04000400u, 0x10000000u, 0x00004000u}) {
    bus.write32(unmapped, 0xFFFFFFFF);
    EXPECT_EQ(bus.read32(unmapped), 0u) << std::hex << unmapped;
  }

  // Byte writes: palette and VRAM duplicate the byte, OAM ignores it.
  bus.write8(0x05000021, 0xAB);
  EXPECT_EQ(bus.read16(0x05000020), 0xABABu);
  bus.write8(0x06000100, 0x5A);
  EXPECT_EQ(bus.read16(0x06000100), 0x5A5Au);
  bus.write16(0x07000010, 0x1111);
  bus.write8(0x07000010, 0x22);
  EXPECT_EQ(bus.read16(0x07000010), 0x1111u);
}

TEST(FlatMemoryBus, HaltAndImageLimits) {
  FlatMemoryBus bus;
  bus.write8(0x04000300, 1);
  EXPECT_FALSE(bus.halted());
  bus.write8(0x04000301, 0);
  EXPECT_TRUE(bus.halted());
  // Cleared so that the next check can only pass through the halfword write, whose high byte lands
  // on 0x04000301.
  bus.clear_halted();
  bus.write16(0x04000300, 0x0001);
  EXPECT_TRUE(bus.halted()) << "a halfword write covers HALTCNT";
  bus.clear_halted();
  // Same offset as the halt register but in palette memory, so the region must be checked too.
  bus.write8(0x05000301, 0);
  EXPECT_FALSE(bus.halted());

  EXPECT_FALSE(bus.load_bios(std::vector<std::uint8_t>(FlatMemoryBus::kBiosSize + 1)));
  EXPECT_TRUE(bus.load_bios(std::vector<std::uint8_t>(FlatMemoryBus::kBiosSize, 0x11)));
  // The last word of a full-size image proves that its tail was loaded.
  EXPECT_EQ(bus.read32(0x3FFC), 0x11111111u);
  EXPECT_FALSE(bus.load_rom(std::vector<std::uint8_t>(FlatMemoryBus::kRomMaxSize + 1)));
  EXPECT_FALSE(bus.load(0x01000000, "x", 1));
  std::string error;
  EXPECT_FALSE(bus.load_rom_file("/nonexistent/cart.gba", &error));
  EXPECT_NE(error.find("/nonexistent/cart.gba"), std::string::npos);
}

// Emits each word low byte first, as the bus reads it: 0xE59F0010 becomes 10 00 9F E5.
std::vector<std::uint8_t> words_to_bytes(std::initializer_list<std::uint32_t> words) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t w : words) {
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
  }
  return bytes;
}

TEST(Runner, SelfCheckingCartridgeReportsItsRecord) {
  FlatMemoryBus bus;
  // The loads find the two trailing literals because pc reads 8 ahead: 0x08000000 + 8 + 0x10 =
  // 0x08000018. The program never sets r3 and r4, so the zero failure fields depend on their
  // starting values.
  ASSERT_TRUE(bus.load_rom(words_to_bytes({
      0xE59F0010,  // ldr r0, =0x0203FFF0
      0xE59F1010,  // ldr r1, ='TRES'
      0xE3A02003,  // mov r2, #3 (passed)
      0xE880001E,  // stm r0, {r1-r4}: failed = first_failed = 0
      0xE3A05301,  // mov r5, #0x04000000
      0xE5C55301,  // strb r5, [r5, #0x301]: halt
      0x0203FFF0,
      0x53455254,
  })));
  Cpu cpu;
  const CartridgeOutcome out = run_until_halt(cpu, bus, 1000);
  EXPECT_EQ(out.run.reason, StopReason::Halted);
  // The halting strb counts; the two literals are never reached.
  EXPECT_EQ(out.run.instructions, 6u);
  EXPECT_TRUE(out.record.present);
  EXPECT_EQ(out.record.passed, 3u);
  EXPECT_EQ(out.record.failed, 0u);
  EXPECT_EQ(cpu.mode, kModeSupervisor);
  EXPECT_EQ(cpu.i, 1);
  EXPECT_EQ(cpu.f, 1);

  // Without the halt the budget stops it and the record is still read.
  FlatMemoryBus spin;
  // A branch to itself, which can only end by using up the budget.
  ASSERT_TRUE(spin.load_rom(words_to_bytes({0xEAFFFFFE})));
  const CartridgeOutcome spun = run_until_halt(cpu, spin, 500);
  EXPECT_EQ(spun.run.reason, StopReason::BudgetSpent);
  EXPECT_EQ(spun.run.instructions, 500u);
  EXPECT_FALSE(spun.record.present);
}

TEST(Runner, SoftwareInterruptsStopOrEnterTheVector) {
  FlatMemoryBus bus;
  // BIOS: the SWI vector returns at once.
  std::vector<std::uint8_t> bios(16, 0);
  const auto ret = words_to_bytes({0xE1B0F00E});  // movs pc, lr
  // Offset 8 is the ARM software interrupt vector.
  std::copy(ret.begin(), ret.end(), bios.begin() + 8);
  ASSERT_TRUE(bus.load_bios(bios));
  ASSERT_TRUE(bus.load_rom(words_to_bytes({
      0xE3A00007,  // mov r0, #7
      0xEF000001,  // swi 1: through the vector and back
      0xE2800001,  // add r0, r0, #1
      0xEF000042,  // swi 0x42: stop here
  })));
  Cpu cpu;
  reset_for_cartridge(cpu);
  // Set after the reset, which would overwrite it; System differs from the Supervisor mode of the
  // handler, so the later mode check proves that movs pc, lr restored it.
  cpu.mode = kModeSystem;
  const RunOutcome out = run(cpu, bus, 100, 0x42, true);
  EXPECT_EQ(out.reason, StopReason::SwiReached);
  // r15 stays on the stopping swi, the fourth word, instead of moving past it.
  EXPECT_EQ(cpu.R[15], 0x0800000Cu);
  EXPECT_EQ(cpu.R[0], 8u);
  EXPECT_EQ(cpu.mode, kModeSystem);
  EXPECT_EQ(out.instructions, 4u);
  // mov, swi 1, the BIOS return and add; the stopping swi adds neither an instruction nor cycles.
  EXPECT_EQ(out.cycles, 1u + 3u + 3u + 1u);

  // An instruction the interpreter cannot run stops with a fault.
  FlatMemoryBus bad;
  ASSERT_TRUE(bad.load_rom(words_to_bytes({0xE6000010})));
  // The CPU is reused, so r15 must go back to the start of the cartridge.
  reset_for_cartridge(cpu);
  EXPECT_EQ(run(cpu, bad, 100).reason, StopReason::Fault);
  EXPECT_EQ(cpu.R[15], 0x08000000u);
}

}  // namespace
}  // namespace armv4t
