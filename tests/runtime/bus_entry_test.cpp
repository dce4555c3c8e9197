// Bus entry points: direct RAM paths, I/O catch-up, activity counting, read watch and traces.
#include <gtest/gtest.h>

#include "fake_machine.h"

namespace {

// Drives the runtime's guest-memory read and write functions and checks both the values and the
// side effects: activity count, pending cycles, observed CPU context and trace. Tests start with
// no machine and attach the fixture's fake one when they need it; its counters show whether an
// access took the direct RAM path or went through the bus. The runtime's state is global, so it is
// reset before and after each test, the second time while the fake machine still exists.
class BusEntry : public ::testing::Test {
 protected:
  void SetUp() override { rttest::reset_runtime(); }
  void TearDown() override { rttest::reset_runtime(); }
  rttest::FakeMachine m;
};

TEST_F(BusEntry, NothingAttached) {
  EXPECT_EQ(runtime_guest_memory_view(0x02000000u, 4), nullptr);
  EXPECT_EQ(bus_read_u32(0x02000000u), 0u);
  bus_write_u32(0x02000000u, 1);
  EXPECT_EQ(g_runtime_bus_activity, 1u);
}

TEST_F(BusEntry, RamFastPathStaysInsideTheArray) {
  vantor::runtime_attach_machine(&m);
  struct Case {
    uint32_t addr;
    unsigned size;
    bool direct;
  };
  // An access is direct only if its last byte is still inside the array: 4 bytes at 0x0203FFFC end
  // exactly at 0x0203FFFF, while 4 bytes at 0x0203FFFD run one byte past it and must go through
  // the bus.
  const Case cases[] = {
      {0x0203FFFCu, 4, true},  {0x0203FFFDu, 4, false}, {0x0203FFFFu, 2, false},
      {0x0203FFFFu, 1, true},  {0x03007FFFu, 2, false}, {0x03007FFCu, 4, true},
      {0x02FFFFF0u, 4, true},  // mirrored window
  };
  for (const Case& c : cases) {
    m.counting.reads = 0;
    if (c.size == 4) bus_read_u32(c.addr);
    else if (c.size == 2) bus_read_u16(c.addr);
    else bus_read_u8(c.addr);
    EXPECT_EQ(m.counting.reads, c.direct ? 0u : 1u) << std::hex << c.addr;
  }
  // External work RAM repeats every 0x40000 bytes, so 0x02FFFFF0 lands at offset 0x3FFF0. Storage
  // is little-endian: 0x44 comes first and the upper half 0x1122 sits two bytes on.
  bus_write_u32(0x02FFFFF0u, 0x11223344u);
  EXPECT_EQ(m.ewram_mem[0x3FFF0], 0x44);
  EXPECT_EQ(bus_read_u16(0x0203FFF2u), 0x1122u);
  // An access watch turns the write fast path off; reads ignore it.
  static const int watcher = 0;
  m.watch_object = &watcher;
  m.counting.writes = 0;
  bus_write_u8(0x03000000u, 7);
  EXPECT_EQ(m.counting.writes, 1u);
  m.counting.reads = 0;
  bus_read_u8(0x03000000u);
  EXPECT_EQ(m.counting.reads, 0u);
}

TEST_F(BusEntry, ContextRefreshedBeforeReads) {
  vantor::runtime_attach_machine(&m);
  g_cpu.R[15] = 0x00000100u;
  // 0x3F is System mode with the Thumb bit (0x20) set; 0x1F below is the same mode in ARM state.
  g_cpu.cpsr = 0x3F;
  bus_read_u32(0x05000000u);
  EXPECT_EQ(m.ob_pc, 0x100u);
  EXPECT_EQ(m.ob_bios, 1);
  EXPECT_EQ(m.ob_thumb, 1);
  g_cpu.R[15] = 0x08000200u;  // the direct work-RAM path refreshes it too
  g_cpu.cpsr = 0x1F;
  bus_read_u16(0x03000010u);
  EXPECT_EQ(m.ob_pc, 0x08000200u);
  EXPECT_EQ(m.ob_bios, 0);
  EXPECT_EQ(m.ob_thumb, 0);
}

TEST_F(BusEntry, ActivityCountingAndIoCatchUp) {
  vantor::runtime_attach_machine(&m);
  struct Case {
    uint32_t addr;
    uint64_t activity;
  };
  // The region alone does not decide: 0x080000C4 counts as activity but 0x080000BC, also in ROM,
  // does not.
  const Case cases[] = {
      {0x080000C4u, 1}, {0x080000BCu, 0}, {0x0D000000u, 1}, {0x06000000u, 1}, {0x00000010u, 0},
      {0x02000000u, 0},
  };
  for (const Case& c : cases) {
    const uint64_t before = g_runtime_bus_activity;
    bus_read_u16(c.addr);
    EXPECT_EQ(g_runtime_bus_activity - before, c.activity) << std::hex << c.addr;
  }
  g_cpu.R[15] = 0x08001234u;
  uint64_t before = g_runtime_bus_activity;
  bus_read_u16(0x04000006u);
  EXPECT_EQ(g_runtime_bus_activity - before, 1u);  // no pending cycles: no catch-up
  EXPECT_EQ(g_runtime_last_io_read.pc, 0x08001234u);
  EXPECT_EQ(g_runtime_last_io_read.size, 2u);
  EXPECT_EQ(g_runtime_last_io_read.addr, 0x04000006u);
  // With 12 cycles owed, the I/O read first hands them to the PPU and clears the debt, which adds
  // a second unit of activity to the read's own.
  g_runtime_pending_cycles = 12;
  before = g_runtime_bus_activity;
  bus_read_u32(0x04000004u);
  EXPECT_EQ(g_runtime_bus_activity - before, 2u);
  EXPECT_EQ(g_runtime_pending_cycles, 0u);
  EXPECT_EQ(m.ppu_cycles, 12u);
  // Shadow-tick: I/O writes neither catch up nor settle stall.
  g_runtime_pending_cycles = 5;
  m.stall = 3;
  g_runtime_shadow_tick = 1;
  bus_write_u16(0x04000000u, 0);
  g_runtime_shadow_tick = 0;
  EXPECT_EQ(g_runtime_pending_cycles, 5u);
  EXPECT_EQ(m.stall, 3u);
}

int g_watch_calls = 0;
// A nonzero return makes the reader deliver what was put in the slot, whatever the width of the
// read.
int replace_with_42(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t* slot) {
  ++g_watch_calls;
  *slot = 42;
  return 1;
}

TEST_F(BusEntry, ReadWatchReplacesEveryRead) {
  g_runtime_read_watch = replace_with_42;
  EXPECT_EQ(bus_read_u8(0x02000000u), 42u);  // no bus attached
  vantor::runtime_attach_machine(&m);
  EXPECT_EQ(bus_read_u32(0x02000000u), 42u);  // RAM direct path
  EXPECT_EQ(bus_read_u16(0x08000000u), 42u);
  EXPECT_EQ(g_watch_calls, 3);
}

TEST_F(BusEntry, HighReadsAreTraced) {
  vantor::runtime_attach_machine(&m);
  g_runtime_trace = 1;
  bus_read_u8(0x04000000u);
  EXPECT_EQ(runtime_trace_held(), 0u);
  bus_read_u8(0x0E000010u);
  RuntimeTraceEvent e[1];
  // Asserted, not expected, because the event is uninitialised if nothing was copied.
  ASSERT_EQ(runtime_trace_copy(e, 1), 1u);
  EXPECT_EQ(e[0].kind, RUNTIME_TRACE_MEM_READ);
  EXPECT_EQ(e[0].addr, 0x0E000010u);
  EXPECT_EQ(e[0].aux, 1u);
}

}  // namespace
