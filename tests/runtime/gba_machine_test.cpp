// The runtime on the real handheld model: live wait tables, device stepping with the picture
// unit, interrupts raised by it and taken through a BIOS vector, the halt request.
#include <gtest/gtest.h>

#include <memory>

#include "gba/core/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "fake_machine.h"

namespace {

int g_vblank_irqs = 0;

// BIOS IRQ vector: acknowledge what is pending and return.
void bios_irq_vector() {
  g_cpu.R[15] = 0x18;
  if (runtime_should_yield()) return;
  g_cpu.R[15] = 0x1C;
  runtime_tick(3);
  const uint32_t pending = bus_read_u16(0x04000200u) & bus_read_u16(0x04000202u);
  if (pending & 1u) ++g_vblank_irqs;
  bus_write_u16(0x04000202u, pending);
  const uint32_t target = g_cpu.R[14] - 4;
  runtime_tick(3 + runtime_exception_return_refill(target));
  runtime_exception_return(target);
}

}  // namespace

extern "C" {
extern const DispatchEntry g_bios_dispatch_table[] = {{0x18, 0, 0, 0, bios_irq_vector}};
extern const uint64_t g_bios_dispatch_table_count = 1;
}

namespace {

class GbaMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    rttest::reset_runtime();
    bus = std::make_unique<gba::GbaBus>();
    ppu = std::make_unique<gba::GbaPpu>();
    bus->io.ppu = ppu.get();
    runtime_attach_bus(bus.get());
    runtime_attach_ppu(ppu.get());
    runtime_abi_attach(bus.get());
    g_cpu.cpsr = 0x1F;
    g_cpu.R[15] = 0x08000100u;
    g_vblank_irqs = 0;
  }
  void TearDown() override {
    runtime_attach_ppu(nullptr);
    runtime_attach_bus(nullptr);
    rttest::reset_runtime();
  }
  // Charges n instructions of c cycles each, as translated code would.
  static void run(uint32_t n, uint32_t c) {
    for (uint32_t i = 0; i < n; ++i) runtime_tick(c);
  }
  std::unique_ptr<gba::GbaBus> bus;
  std::unique_ptr<gba::GbaPpu> ppu;
};

TEST_F(GbaMachine, WaitControlWritesChangeTheLiveTables) {
  EXPECT_EQ(runtime_mem_cycles(0x08000000u, 2, 0), 5u);
  bus_write_u16(0x04000204u, 0x4014);  // WS0: first access 3, second access 1; prefetch on
  EXPECT_EQ(g_runtime_waits.prefetch_enabled, 1u);
  EXPECT_EQ(g_runtime_waits.n16[8], 3);
  EXPECT_EQ(g_runtime_waits.s16[8], 1);
  EXPECT_EQ(runtime_mem_cycles(0x08000000u, 2, 0), 4u);
}

TEST_F(GbaMachine, DevicesFollowTheClock) {
  run(1232 / 4, 4);  // one line
  EXPECT_EQ(bus_read_u16(0x04000006u), 1u);  // VCOUNT, caught up before the read
  run(159 * 1232 / 4, 4);
  EXPECT_EQ(g_runtime_vblank_starts, 1u);
  EXPECT_EQ(bus_read_u16(0x04000006u), 160u);
}

TEST_F(GbaMachine, VblankInterruptReachesTheBiosVector) {
  bus_write_u16(0x04000004u, 0x0008);  // DISPSTAT vblank IRQ enable
  bus_write_u16(0x04000200u, 0x0001);  // IE
  bus_write_u16(0x04000208u, 0x0001);  // IME
  run(2 * 280896 / 4, 4);
  EXPECT_EQ(g_vblank_irqs, 2);
  EXPECT_EQ(g_runtime_irq_depth, 0u);
  EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
  EXPECT_EQ(g_cpu.R[15], 0x08000100u);
  EXPECT_EQ(bus_read_u16(0x04000202u) & 1u, 0u);
}

TEST_F(GbaMachine, HaltRequestStopsTranslatedCodeUntilAnInterrupt) {
  bus_write_u16(0x04000004u, 0x0008);
  bus_write_u16(0x04000200u, 0x0001);
  bus_write_u16(0x04000208u, 0x0001);
  bus_write_u8(0x04000301u, 0);
  EXPECT_EQ(runtime_break() & 0xFF, 1);
  // The run loop skips time while halted; the vblank interrupt wakes the CPU.
  while (bus->io.halted) runtime_tick(64);
  EXPECT_EQ(g_vblank_irqs, 1);
  IrqLogEntry log[1];
  ASSERT_EQ(runtime_irq_log_copy(log, 1), 1u);
  EXPECT_EQ(log[0].from_halt, 1u);
}

}  // namespace

namespace {

TEST_F(GbaMachine, AccessCostsAgreeWithTheBus) {
  bus_write_u16(0x04000204u, 0x45B7);  // every wait field non-default
  for (uint32_t addr : {0x00000000u, 0x02000000u, 0x03000000u, 0x05000000u, 0x06000000u, 0x08000000u,
                        0x0A000000u, 0x0C000000u, 0x0E000000u, 0x0F000000u, 0x10000000u}) {
    for (uint8_t size : {1, 2, 4}) {
      for (bool seq : {false, true}) {
        EXPECT_EQ(runtime_mem_cycles(addr, size, seq), bus->access_cycles(addr, size, seq))
            << std::hex << addr << " size " << int(size) << " seq " << seq;
      }
    }
  }
}

}  // namespace
