// Instruction cost functions: access cost, cartridge prefetch correction, multiply timing.
#include <gtest/gtest.h>

#include "fake_machine.h"

namespace {

class Costs : public ::testing::Test {
 protected:
  void SetUp() override { rttest::reset_runtime(); }
};

TEST_F(Costs, MemCyclesFromTheAttachedBus) {
  for (uint32_t addr : {0x02000000u, 0x08000000u, 0x0E000000u}) EXPECT_EQ(runtime_mem_cycles(addr, 4, 0), 1u);
  rttest::FakeMachine m;
  vantor::runtime_attach_machine(&m);
  EXPECT_EQ(runtime_mem_cycles(0x02000000u, 4, 0), 6u);  // 1 + n32[2]
  EXPECT_EQ(runtime_mem_cycles(0x08000010u, 2, 1), 3u);  // 1 + s16[8]
  EXPECT_EQ(runtime_mem_cycles(0x08000010u, 4, 0), 8u);  // 1 + n32[8]
  EXPECT_EQ(runtime_mem_cycles(0x03000000u, 1, 0), 1u);
}

// Worked by hand from the rule: the access of c cycles lets the buffer fill k slots, the least k
// with c <= k*S + 1, 1 when the buffer is full, at most 8 and at most the free slots 8 - m (m
// slots already buffered past the next fetch); it then costs min(c, k*S + 1) less the difference
// N - S the next fetch saves, and the head moves to next + 2*(m + k - 1).
TEST_F(Costs, PrefetchCorrection) {
  struct Case {
    bool enabled;
    uint32_t pc;
    int thumb;
    uint8_t n, s;    // the region's nonsequential and sequential 16-bit waits
    int head_delta;  // prefetch_head - next before the call (large = empty buffer)
    int c;
    int result;
    uint32_t head_after_delta;  // prefetch_head - next after the call
  };
  const Case cases[] = {
      {true, 0x08000100u, 1, 4, 2, 1000, 3, -5, 0},      // k = 1, t = 3
      {true, 0x08000100u, 1, 4, 2, 1000, 20, -19, 14},   // k = 8, t = 17
      {true, 0x08000100u, 1, 4, 2, 14, 20, -5, 14},      // buffer full: k = 1
      {true, 0x08000100u, 1, 4, 2, 4, 20, -15, 14},      // m = 2, free 6: k = 6, t = 13
      {true, 0x08000100u, 0, 4, 2, 1000, 6, -8, 4},      // ARM (next = pc + 8): k = 3, t = 7
      {false, 0x08000100u, 1, 4, 2, 1000, 20, 0, 1000},  // disabled
      {true, 0x03000100u, 1, 4, 2, 1000, 20, 0, 1000},   // not running from ROM
      // Each k in turn on S = 2, at both ends of its range of c (t = 2k + 1).
      {true, 0x08000100u, 1, 4, 2, 1000, 1, -3, 0},    // short: k = 1
      {true, 0x08000100u, 1, 4, 2, 1000, 4, -6, 2},    // k = 2, t = 5
      {true, 0x08000100u, 1, 4, 2, 1000, 5, -7, 2},    // k = 2
      {true, 0x08000100u, 1, 4, 2, 1000, 6, -8, 4},    // k = 3, t = 7
      {true, 0x08000100u, 1, 4, 2, 1000, 7, -9, 4},    // k = 3
      {true, 0x08000100u, 1, 4, 2, 1000, 8, -10, 6},   // k = 4, t = 9
      {true, 0x08000100u, 1, 4, 2, 1000, 11, -13, 8},  // k = 5, t = 11
      {true, 0x08000100u, 1, 4, 2, 1000, 12, -14, 10}, // k = 6, t = 13
      {true, 0x08000100u, 1, 4, 2, 1000, 15, -17, 12}, // k = 7, t = 15
      {true, 0x08000100u, 1, 4, 2, 1000, 16, -18, 14}, // k = 8, t = 17
      {true, 0x08000100u, 1, 4, 2, 1000, 17, -19, 14}, // k = 8
      {true, 0x08000100u, 1, 4, 2, 1000, 18, -19, 14}, // k = 8 caps: t = 17 < c
      // Free slots cap k; the window of buffered slots ends 15 bytes past the next fetch.
      {true, 0x08000100u, 1, 4, 2, 4, 11, -13, 12},    // m = 2: k = 5 fits
      {true, 0x08000100u, 1, 4, 2, 4, 13, -15, 14},    // m = 2: k = 6 = free
      {true, 0x08000100u, 1, 4, 2, 4, 14, -15, 14},    // m = 2: k = 7 capped to 6, t = 13
      {true, 0x08000100u, 1, 4, 2, 6, 2, -4, 6},       // m = 3, short: the head stays
      {true, 0x08000100u, 1, 4, 2, 12, 20, -7, 14},    // m = 6, free 2: k = 2, t = 5
      {true, 0x08000100u, 1, 4, 2, 15, 20, -5, 14},    // d = 15: m = 7, full
      {true, 0x08000100u, 1, 4, 2, 16, 20, -19, 14},   // d = 16: nothing buffered, k = 8
      {true, 0x08000100u, 1, 4, 2, -2, 4, -6, 2},      // head behind the fetch: empty, k = 2
      // Other wait states: S = 1 (N - S = 2), 4 (0) and 8 (N - S = -4), up to region 13.
      {true, 0x09000100u, 1, 3, 1, 1000, 2, -4, 0},    // k = 1
      {true, 0x09000100u, 1, 3, 1, 1000, 6, -8, 8},    // k = 5
      {true, 0x09000100u, 1, 3, 1, 1000, 30, -11, 14}, // k = 8, t = 9
      {true, 0x0A000100u, 1, 4, 4, 1000, 9, -9, 2},    // k = 2, t = 9
      {true, 0x0A000100u, 1, 4, 4, 1000, 10, -10, 4},  // k = 3, t = 13
      {true, 0x0A000100u, 1, 4, 4, 1000, 40, -33, 14}, // k = 8, t = 33
      {true, 0x0C000100u, 1, 4, 8, 1000, 9, -5, 0},    // k = 1, t = 9
      {true, 0x0D000100u, 0, 4, 8, 1000, 10, -6, 2},   // k = 2, t = 17
      {true, 0x0E000100u, 1, 4, 8, 1000, 10, 0, 1000}, // SRAM: no buffer
      {true, 0x07000100u, 1, 4, 8, 1000, 10, 0, 1000}, // below the cartridge
  };
  for (const Case& c : cases) {
    const uint32_t r = c.pc >> 24;
    g_runtime_waits.prefetch_enabled = c.enabled ? 1 : 0;
    g_runtime_waits.n16[r] = c.n;
    g_runtime_waits.s16[r] = c.s;
    const uint32_t next = c.pc + (c.thumb ? 4 : 8);
    g_runtime_waits.prefetch_head = next + static_cast<uint32_t>(c.head_delta);
    EXPECT_EQ(runtime_prefetch_adjust(c.c, c.pc, c.thumb), c.result) << std::hex << c.pc << std::dec << " c=" << c.c << " d=" << c.head_delta;
    EXPECT_EQ(g_runtime_waits.prefetch_head - next, c.head_after_delta) << std::hex << c.pc << std::dec << " c=" << c.c << " d=" << c.head_delta;
  }
}

TEST_F(Costs, PrefetchHeadStandsStillInShadowTick) {
  g_runtime_waits.prefetch_enabled = 1;
  g_runtime_waits.prefetch_head = 0;
  g_runtime_shadow_tick = 1;
  const int a = runtime_prefetch_adjust(20, 0x08000100u, 1);
  const int b = runtime_prefetch_adjust(20, 0x08000100u, 1);
  g_runtime_shadow_tick = 0;
  EXPECT_EQ(a, -19);
  EXPECT_EQ(a, b);
  EXPECT_EQ(g_runtime_waits.prefetch_head, 0u);
}

TEST_F(Costs, MultiplyCycles) {
  struct Case {
    uint32_t x;
    uint32_t signed_m, unsigned_m;
  };
  const Case cases[] = {
      {0x0u, 1, 1},        {0xFFu, 1, 1},        {0x100u, 2, 2},       {0xFFFFFF80u, 1, 4},
      {0xFFFF8000u, 2, 4}, {0xFF800000u, 3, 4},  {0x00FFFFFFu, 3, 3},  {0x01000000u, 4, 4},
      {0x80000000u, 4, 4}, {0x0000FFFFu, 2, 2}, {0xFFFFFF00u, 1, 4}, {0xFFFFFEFFu, 2, 4},
      {0xFFFF0000u, 2, 4}, {0xFFFEFFFFu, 3, 4}, {0xFF000000u, 3, 4}, {0xFEFFFFFFu, 4, 4},
      {0x7FFFFFFFu, 4, 4}, {0x00010000u, 3, 3},
  };
  // The form translated routines inline gives the same counts.
  for (const Case& c : cases) {
    EXPECT_EQ(runtime_mul_cycles(c.x, 1, 0), c.signed_m) << std::hex << c.x;
    EXPECT_EQ(runtime_mul_cycles(c.x, 0, 2), c.unsigned_m + 2) << std::hex << c.x;
    EXPECT_EQ(runtime_mul_cycles_inline(c.x, 1, 0), c.signed_m) << std::hex << c.x;
    EXPECT_EQ(runtime_mul_cycles_inline(c.x, 0, 2), c.unsigned_m + 2) << std::hex << c.x;
    EXPECT_EQ(runtime_mul_cycles_inline(c.x, 1, 1), c.signed_m + 1) << std::hex << c.x;
  }
}

TEST_F(Costs, RefillAndExceptionReturnRefill) {
  EXPECT_EQ(runtime_refill_cycles(0x08000000u, 1), 6u);   // n16 + s16
  EXPECT_EQ(runtime_refill_cycles(0x08000000u, 0), 12u);  // n32 + s32
  EXPECT_EQ(runtime_refill_cycles(0x10000000u, 0), 0u);
  g_cpu.cpsr = 0x12;
  g_cpu.spsr[2] = 0x3F;  // returning to Thumb
  EXPECT_EQ(runtime_exception_return_refill(0x08000000u), 6u);
  g_cpu.spsr[2] = 0x1F;
  EXPECT_EQ(runtime_exception_return_refill(0x02000000u), 10u);
  EXPECT_EQ(runtime_exception_return_refill(0x10000000u), 0u);
  g_cpu.cpsr = 0x3F;  // User/System: the CPSR's own T bit
  EXPECT_EQ(runtime_exception_return_refill(0x08000000u), 6u);
}

}  // namespace
