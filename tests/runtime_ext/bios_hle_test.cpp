// Native BIOS services: worked results and costs, the fall-back rules, the boot set-up, and the
// same calls run through the test BIOS on the reference interpreter with results compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "armv4t/flat_bus.h"
#include "fake_machine.h"
#include "runtime/ext/runtime_ext.h"
#include "runtime/runtime_machine.h"

#include "../roms/cartridge_results.h"

namespace {

// Guest memory behind the runtime's bus entry points: a plain memory bus.
class FlatMachine : public vantor::RuntimeMachine {
 public:
  // The base class pointers are aimed at this object's own members, so the machine must stay alive
  // and in place for as long as the runtime is attached to it. A copy would still point into the
  // original.
  FlatMachine() {
    bus = &flat;
    io_regs = io.data();
    halted = &halted_flag;
    dma_stall = &stall;
    has_ppu = true;
  }
  armv4t::FlatMemoryBus flat;
  // Separate storage from flat. The tests read register addresses such as 0x04000088 back through
  // flat, not through this array.
  std::vector<uint8_t> io = std::vector<uint8_t>(0x400, 0);
  uint8_t halted_flag = 0;
  uint32_t stall = 0;
};

struct Regs {
  uint32_t r[4];
};

// Each test gets a newly built machine, attached to the runtime, with BIOS mode 0. Tests that want
// the SWI hook switch the mode themselves.
class BiosHle : public ::testing::Test {
 protected:
  void SetUp() override {
    rttest::reset_runtime();
    vantor::runtime_attach_machine(&machine);
    set_bios_mode(0);
  }
  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so detaching here keeps the
    // runtime from holding a pointer to a dead machine.
    vantor::runtime_attach_machine(nullptr);
    set_bios_mode(0);
  }
  // Runs one SWI natively; returns whether it was served and leaves the cost in `cost`.
  bool call(uint32_t swi, Regs in, uint64_t* cost = nullptr) {
    // Loads r0 to r3 and nothing else; higher registers and the status word keep what the test or
    // an earlier call left there.
    for (int i = 0; i < 4; ++i) g_cpu.R[i] = in.r[i];
    const uint64_t before = g_runtime_clock;
    const bool served = bios_hle_swi(swi) != 0;
    if (cost) *cost = g_runtime_clock - before;
    return served;
  }
  void put(uint32_t addr, const std::vector<uint8_t>& bytes) {
    // ASSERT_TRUE returns from this helper alone. A failed load marks the test as failed, but the
    // calling test body carries on.
    ASSERT_TRUE(machine.flat.load(addr, bytes.data(), bytes.size()));
  }
  FlatMachine machine;
};

TEST_F(BiosHle, ArithmeticResultsAndCosts) {
  struct Case {
    const char* what;
    uint32_t swi;
    Regs in;
    uint32_t r0, r1, r3;
    uint64_t cost;
  };
  // Divisions return the quotient in r0, the remainder in r1 and the quotient's magnitude in r3.
  // Dividing by 0 gives 1 or -1 by the numerator's sign, with the numerator as remainder. The
  // division costs fit 13 * n + 11, where n is the denominator's leading zeros minus the
  // numerator's, counted on the raw words and at least 1. For 100 / 7 that is 29 - 25 = 4, so 63;
  // for -7 / 2 it is 30 - 0 = 30, so 401.
  const Case cases[] = {
      {"5 / 0", 6, {{5, 0, 0, 0}}, 1, 5, 1, 50},
      {"-5 / 0", 6, {{0xFFFFFFFBu, 0, 0, 0}}, 0xFFFFFFFFu, 0xFFFFFFFBu, 1, 427},
      {"0 / 0", 6, {{0, 0, 0, 0}}, 1, 0, 1, 24},
      {"min / -1", 6, {{0x80000000u, 0xFFFFFFFFu, 0, 0}}, 0x80000000u, 0, 0x80000000u, 24},
      {"-7 / 2", 6, {{0xFFFFFFF9u, 2, 0, 0}}, 0xFFFFFFFDu, 0xFFFFFFFFu, 3, 13 * 30 + 11},
      {"100 / 7", 6, {{100, 7, 0, 0}}, 14, 2, 14, 13 * 4 + 11},
      {"arm order 7 / 100", 7, {{7, 100, 0, 0}}, 14, 2, 14, 13 * 4 + 11},
      {"sqrt 0", 8, {{0, 0, 0, 0}}, 0, 0, 0, 53},
      {"sqrt 1", 8, {{1, 0, 0, 0}}, 1, 0, 0, 34},
      {"sqrt 2", 8, {{2, 0, 0, 0}}, 1, 0, 0, 67},
      {"sqrt 16", 8, {{16, 0, 0, 0}}, 4, 0, 0, 67},
      {"sqrt 100", 8, {{100, 0, 0, 0}}, 10, 0, 0, 200},
      {"sqrt max", 8, {{0xFFFFFFFFu, 0, 0, 0}}, 0xFFFF, 0, 0, 552},
      {"arctan2 (1, 0)", 10, {{1, 0, 0, 0}}, 0, 0, 0x170, 11},
      {"arctan2 (-1, 0)", 10, {{0xFFFFFFFFu, 0, 0, 0}}, 0x8000, 0, 0x170, 11},
      {"arctan2 (0, -1)", 10, {{0, 0xFFFFFFFFu, 0, 0}}, 0xC000, 0xFFFFFFFFu, 0x170, 11},
      {"arctan2 (0, 3)", 10, {{0, 3, 0, 0}}, 0x4000, 3, 0x170, 11},
      {"checksum", 13, {{0, 0, 0, 0}}, 0xBAAE187Fu, 1, 0x4000, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t cost = 0;
    ASSERT_TRUE(call(c.swi, c.in, &cost));
    EXPECT_EQ(g_cpu.R[0], c.r0);
    // The zeros in the r1 and r3 columns of the square root rows are fillers, so those registers
    // are left unchecked for SWI 8.
    if (c.swi != 8) {
      EXPECT_EQ(g_cpu.R[1], c.r1);
      EXPECT_EQ(g_cpu.R[3], c.r3);
    }
    EXPECT_EQ(cost, c.cost);
  }
}

TEST_F(BiosHle, ArcTanPolynomialAndQuadrants) {
  // t = 0: every product is 0 (eight one-cycle multiplies), the polynomial ends at 0xA2F9.
  uint64_t cost = 0;
  ASSERT_TRUE(call(9, {{0, 0, 0, 0}}, &cost));
  EXPECT_EQ(g_cpu.R[0], 0u);
  EXPECT_EQ(g_cpu.R[3], 0xA2F9u);
  EXPECT_EQ(cost, 37u + 8u);
  // x > 0 with a small negative y whose quotient is 0: a full turn.
  ASSERT_TRUE(call(10, {{0x40000000u, 0xFFFFFFFFu, 0, 0}}, &cost));
  // The result is not reduced to 16 bits: an angle just below a full turn may round up to 0x10000
  // instead of wrapping to 0.
  EXPECT_EQ(g_cpu.R[0], 0x10000u);
  // 45 degrees in each quadrant.
  const struct {
    int32_t x, y;
    uint32_t angle;
  } diag[] = {{100, 100, 0x2000}, {-100, 100, 0x6000}, {-100, -100, 0xA000}, {100, -100, 0xE000}};
  // With 0x10000 units to the turn, 0x2000 is 45 degrees. The tolerance of 2 units, about 0.01
  // degrees, allows for rounding in the polynomial.
  for (const auto& d : diag) {
    ASSERT_TRUE(call(10, {{static_cast<uint32_t>(d.x), static_cast<uint32_t>(d.y), 0, 0}}));
    EXPECT_NEAR(static_cast<double>(g_cpu.R[0]), d.angle, 2.0) << d.x << "," << d.y;
  }
}

TEST_F(BiosHle, ServedNumbersAndFallBack) {
  // A refused call must leave r0 and the clock as they were, because the BIOS routine then runs
  // with the same arguments and adds its own time.
  for (uint32_t swi : {0u, 1u, 2u, 3u, 4u, 5u, 26u, 27u, 28u, 29u, 30u, 32u, 255u}) {
    g_cpu.R[0] = 0x1234;
    const uint64_t before = g_runtime_clock;
    EXPECT_EQ(bios_hle_swi(swi), 0u) << swi;
    EXPECT_EQ(g_cpu.R[0], 0x1234u);
    EXPECT_EQ(g_runtime_clock, before);
  }
  // Fast copy with an unaligned address is left to the BIOS, untouched.
  put(0x02000000, {1, 2, 3, 4});
  EXPECT_FALSE(call(12, {{0x02000002u, 0x02001000u, 8, 0}}));
  // The destination still reads 0 although the source holds nonzero bytes, so the refusal came
  // before any copying.
  EXPECT_EQ(machine.flat.read32(0x02001000), 0u);
}

TEST_F(BiosHle, ModeSelectsTheSwiHook) {
  EXPECT_STREQ(bios_mode_name(0), "LLE (recompiled BIOS)");
  EXPECT_STREQ(bios_mode_name(1), "HLE (with LLE fallback)");
  EXPECT_STREQ(bios_mode_name(2), "unknown");
  EXPECT_EQ(bios_math_backend(), 0u);
  set_bios_mode(1);
  EXPECT_EQ(get_bios_mode(), 1u);
  ASSERT_NE(g_bios_swi_hook, nullptr);
  g_cpu.R[0] = 9;
  // The hook returns 1 when the call was served, here the square root of 9, and 0 when the BIOS
  // has to run it, as for SWI 2 below.
  EXPECT_EQ(g_bios_swi_hook(8), 1);
  EXPECT_EQ(g_cpu.R[0], 3u);
  EXPECT_EQ(g_bios_swi_hook(2), 0);
  set_bios_mode(0);
  EXPECT_EQ(g_bios_swi_hook, nullptr);
  // A mode number without a name installs no hook, just like mode 0.
  set_bios_mode(7);
  EXPECT_EQ(g_bios_swi_hook, nullptr);
}

TEST_F(BiosHle, CopiesAndFills) {
  std::vector<uint8_t> src(64);
  // Byte i holds i + 1, so an expected word shows its source offset: the word at offset 4 is
  // 0x08070605.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i + 1);
  put(0x02000000, src);
  uint64_t cost = 0;
  // Fast copy of 9 words moves two whole blocks.
  ASSERT_TRUE(call(12, {{0x02000000u, 0x02001000u, 9, 0}}, &cost));
  // The three fast copy costs in this test fit 10 + 16 per block of eight words: 42 for two
  // blocks, 26 for one and 10 for none.
  EXPECT_EQ(cost, 42u);
  // Nine words would end at offset 0x24. The word at 0x3C is the last of the second block, so it
  // proves that the count is rounded up to 16.
  EXPECT_EQ(machine.flat.read32(0x0200103C), machine.flat.read32(0x0200003C));
  EXPECT_EQ(g_cpu.R[0], 0x02000040u);
  EXPECT_EQ(g_cpu.R[1], 0x02001040u);
  // r3 is left with the second word of the last block: that block starts at offset 0x20, so the
  // word is at 0x24.
  EXPECT_EQ(g_cpu.R[3], machine.flat.read32(0x02000024));
  // Fast fill: the source stays, r3 is the filled word.
  ASSERT_TRUE(call(12, {{0x02000004u, 0x02002000u, (1u << 24) | 3, 0}}, &cost));
  // Bit 24 of the count word selects filling. The 3 words are rounded up to one block of 8, which
  // is why offset 0x1C below is filled too.
  EXPECT_EQ(g_cpu.R[0], 0x02000004u);
  EXPECT_EQ(machine.flat.read32(0x0200201C), 0x08070605u);
  EXPECT_EQ(cost, 26u);
  // Count 0 changes nothing.
  ASSERT_TRUE(call(12, {{0x02000000u, 0x02003000u, 0, 0x77}}, &cost));
  EXPECT_EQ(g_cpu.R[3], 0x77u);
  EXPECT_EQ(cost, 10u);
  // Halfword copy from unaligned addresses works on the aligned units.
  ASSERT_TRUE(call(11, {{0x02000001u, 0x02004003u, 3, 0}}, &cost));
  // r0 comes back as it was passed in, low bit included, although the reads start at 0x02000000.
  EXPECT_EQ(g_cpu.R[0], 0x02000001u);
  EXPECT_EQ(machine.flat.read16(0x02004002), 0x0201u);
  // The units go to 0x4002, 0x4004 and 0x4006, so this is the third one, made of source bytes 5
  // and 6. The next halfword must still be 0.
  EXPECT_EQ(machine.flat.read16(0x02004006), 0x0605u);
  EXPECT_EQ(machine.flat.read16(0x02004008), 0u);
  EXPECT_EQ(cost, 16u);
  // Word fill.
  ASSERT_TRUE(call(11, {{0x02000008u, 0x02005000u, (1u << 26) | (1u << 24) | 4, 0}}, &cost));
  // Bit 26 selects words and bit 24 filling. The source word at offset 8 holds bytes 9 to 12, and
  // the fourth copy of it ends the output; the word after that stays 0.
  EXPECT_EQ(machine.flat.read32(0x0200500C), 0x0C0B0A09u);
  EXPECT_EQ(machine.flat.read32(0x02005010), 0u);
}

TEST_F(BiosHle, DecompressionEdgeCases) {
  uint64_t cost = 0;
  // Run-length, byte writes: 5 bytes of output, 3 zero bytes of padding.
  put(0x02000000, {0x30, 5, 0, 0, 0x82, 0xAA, 0xFF, 0xFF});
  // Filling the destination with 0xEE first makes the padding visible: bytes 5 to 7 must turn to 0
  // while byte 8 stays 0xEE.
  std::vector<uint8_t> junk(16, 0xEE);
  put(0x02001000, junk);
  // Control byte 0x82 has its top bit set, so it is a run of (0x82 & 0x7F) + 3 = 5 copies of 0xAA.
  // Six source bytes are consumed, and r1 ends after the 5 output bytes and 3 padding bytes.
  ASSERT_TRUE(call(20, {{0x02000000u, 0x02001000u, 0, 0}}, &cost));
  EXPECT_EQ(g_cpu.R[1], 0x02001008u);
  EXPECT_EQ(g_cpu.R[0], 0x02000006u);
  EXPECT_EQ(machine.flat.read32(0x02001000), 0xAAAAAAAAu);
  EXPECT_EQ(machine.flat.read32(0x02001004), 0x000000AAu);
  EXPECT_EQ(machine.flat.read8(0x02001008), 0xEEu);
  EXPECT_EQ(cost, 45u);
  // LZ77 costs: 20 + one flag byte + two literals + one reference of 3 bytes (b0 >> 4 = 0).
  put(0x02002000, {0x10, 5, 0, 0, 0x20, 'a', 'b', 0x00, 0x01});
  // Flag byte 0x20 marks the third item as a reference. After the literals a and b, the pair 0x00
  // 0x01 means length 0 + 3 and distance 1 + 1, which gives "ababa". r3 goes in as 5 so that the 0
  // expected below must come from the call.
  ASSERT_TRUE(call(17, {{0x02002000u, 0x02003000u, 0, 5}}, &cost));
  EXPECT_EQ(cost, 20u + 14 + 32 * 2 + 62);
  EXPECT_EQ(g_cpu.R[1], 0x02003005u);
  EXPECT_EQ(g_cpu.R[3], 0u);
  EXPECT_EQ(machine.flat.read32(0x02003000), 0x62616261u);
  EXPECT_EQ(machine.flat.read8(0x02003004), 'a');
  // Huffman whose inner node points past the tree ends instead of reading on.
  put(0x02004000, {0x28, 0x10, 0, 0, 0x01, 0x3F, 0, 0, 0, 0, 0, 0});
  // Tree size byte 0x01 means a tree of (1 + 1) * 2 = 4 bytes, but node 0x3F places its children
  // 0x3F * 2 + 2 = 128 bytes on. The call still counts as served, and r1 has not moved.
  EXPECT_TRUE(call(19, {{0x02004000u, 0x02005000u, 0, 0}}, &cost));
  EXPECT_EQ(g_cpu.R[1], 0x02005000u);
  // Bit unpacking with an invalid width does nothing.
  put(0x02006000, {1, 0, 3, 8, 0, 0, 0, 0});
  // Source width 3 is the invalid one. The source still holds the nonzero run-length data, so a
  // destination of 0 shows that nothing was unpacked.
  ASSERT_TRUE(call(16, {{0x02000000u, 0x02007000u, 0x02006000u, 0}}, &cost));
  EXPECT_EQ(g_cpu.R[0], 0x02000000u);
  EXPECT_EQ(machine.flat.read32(0x02007000), 0u);
  EXPECT_EQ(cost, 45u);
}

TEST_F(BiosHle, AffineConversionsAndMidiKey) {
  // Background set-up at angle 0 and scale 2: pa = pd = 0x200, start = origin - centre * scale.
  std::vector<uint8_t> rec(20, 0);
  // The setters patch fields of the 20-byte record by offset: origin x and y at 0 and 4, centre at
  // 8 and 10, scale at 12 and 14, angle at 16. Origins and scales have 8 fraction bits, so 0x200
  // is 2.0.
  auto set32 = [&](size_t at, uint32_t v) { std::memcpy(&rec[at], &v, 4); };
  auto set16 = [&](size_t at, uint16_t v) { std::memcpy(&rec[at], &v, 2); };
  set32(0, 100 << 8);
  set32(4, 50 << 8);
  set16(8, 10);
  set16(10, 20);
  set16(12, 0x200);
  set16(14, 0x200);
  put(0x02000000, rec);
  uint64_t cost = 0;
  ASSERT_TRUE(call(14, {{0x02000000u, 0x02001000u, 1, 0}}, &cost));
  EXPECT_EQ(cost, 70u);
  EXPECT_EQ(machine.flat.read16(0x02001000), 0x200u);
  EXPECT_EQ(machine.flat.read16(0x02001002), 0u);
  EXPECT_EQ(machine.flat.read16(0x02001006), 0x200u);
  // Centre 10 at scale 2 takes 20 from origin 100; on the y axis, centre 20 takes 40 from 50.
  EXPECT_EQ(machine.flat.read32(0x02001008), static_cast<uint32_t>((100 - 20) << 8));
  EXPECT_EQ(machine.flat.read32(0x0200100C), static_cast<uint32_t>((50 - 40) << 8));
  // A start position outside 32 bits becomes 0x80000000.
  set32(0, 0x7FFFFF00u);
  // The start becomes 0x7FFFFF00 + 30000 * 0x7FFF = 3130493392, which is above the largest signed
  // 32-bit value, 2147483647.
  set16(8, static_cast<uint16_t>(-30000));
  set16(12, 0x7FFF);
  put(0x02000000, rec);
  ASSERT_TRUE(call(14, {{0x02000000u, 0x02001000u, 1, 0}}));
  EXPECT_EQ(machine.flat.read32(0x02001008), 0x80000000u);
  // Non-positive counts cost 10 and write nothing.
  ASSERT_TRUE(call(15, {{0x02000000u, 0x02002000u, 0xFFFFFFFFu, 2}}, &cost));
  EXPECT_EQ(cost, 10u);
  // MIDI key: 180 - key = 12 halves the frequency; huge keys give a defined 0xFFFFFFFF / 0.
  put(0x02003000, {0, 0, 0, 0, 0x00, 0x10, 0, 0});
  // The word at offset 4 of the record is the frequency, 0x1000. Twelve semitones are one octave,
  // so key 168 gives 0x1000 / 2 = 0x800.
  ASSERT_TRUE(call(31, {{0x02003000u, 168, 0, 0}}));
  EXPECT_EQ(g_cpu.R[0], 0x800u);
  ASSERT_TRUE(call(31, {{0x02003000u, 0xFFFFFFFFu, 0, 0}}));
  EXPECT_EQ(g_cpu.R[0], 0xFFFFFFFFu);
  // Clears the frequency word while the key stays huge: zero must win over the overflowing power
  // and give 0.
  put(0x02003004, {0, 0, 0, 0});
  ASSERT_TRUE(call(31, {{0x02003000u, 0xFFFFFFFFu, 0, 0}}));
  EXPECT_EQ(g_cpu.R[0], 0u);
  // Sound bias.
  ASSERT_TRUE(call(25, {{1, 0, 0, 0}}));
  EXPECT_EQ(machine.flat.read16(0x04000088), 0x200u);
}

TEST_F(BiosHle, SkipIntroBoot) {
  // Filling the whole CPU state with 0xA5 separates registers that the boot set-up writes from
  // those it leaves alone.
  std::memset(&g_cpu, 0xA5, sizeof g_cpu);
  // A nonzero word near the top of internal work RAM; the boot set-up must clear it.
  machine.flat.write32(0x03007FFC, 0xDEADBEEF);
  bios_skip_intro_boot(0x08000000u);
  for (int i = 0; i <= 12; ++i) EXPECT_EQ(g_cpu.R[i], 0u) << i;
  EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
  EXPECT_EQ(g_cpu.R[14], 0u);
  EXPECT_EQ(g_cpu.R[15], 0x08000000u);
  EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
  // Banks 2 and 3 are the IRQ and Supervisor stack pointers. They differ from the System stack in
  // r13, so the three stacks start at separate addresses.
  EXPECT_EQ(g_cpu.r13_bank[2], 0x03007FA0u);
  EXPECT_EQ(g_cpu.r13_bank[3], 0x03007FE0u);
  EXPECT_EQ(g_cpu.r14_bank[1], 0u);
  EXPECT_EQ(g_cpu.r14_bank[2], 0u);
  EXPECT_EQ(g_cpu.r13_bank[1], 0xA5A5A5A5u);  // FIQ bank kept
  EXPECT_EQ(g_cpu.spsr[3], 0xA5A5A5A5u);
  EXPECT_EQ(machine.flat.read32(0x03007FFC), 0u);
  // 0x100 is 1.0 with 8 fraction bits, so the affine backgrounds start unscaled. The two registers
  // checked are the first and last scale factors of the pair of backgrounds.
  EXPECT_EQ(machine.flat.read16(0x04000020), 0x100u);
  EXPECT_EQ(machine.flat.read16(0x04000036), 0x100u);
}

TEST_F(BiosHle, SwiEntryServesNativelyInHighLevelMode) {
  set_bios_mode(1);
  g_cpu.cpsr = RUNTIME_MODE_SYSTEM;
  g_cpu.R[15] = 0x08000104u;  // the continuation of "swi 0x060000" at 0x08000100
  g_cpu.R[0] = 100;
  g_cpu.R[1] = 7;
  const uint64_t before = g_runtime_clock;
  // An ARM SWI carries its number in bits 16 to 23 of the comment field, so 0x060000 is service 6,
  // the division 100 / 7.
  runtime_swi(0x060000u);
  EXPECT_EQ(g_cpu.R[0], 14u);
  EXPECT_EQ(g_cpu.R[1], 2u);
  EXPECT_EQ(g_cpu.cpsr, static_cast<uint32_t>(RUNTIME_MODE_SYSTEM));  // no exception entered
  EXPECT_EQ(g_cpu.R[15], 0x08000104u);
  // The service's own cost, then the entry's 1 + the SWI's sequential wait.
  EXPECT_EQ(g_runtime_clock - before, 63u + 1u + g_runtime_waits.s32[8]);
}

// ---------------------------------------------------------------- against the test BIOS

#ifdef VT_TEST_BIOS

// A small LZ77 encoder (greedy, distances from 1).
std::vector<uint8_t> lz77_encode(const std::vector<uint8_t>& in) {
  // The size field gets its low two bytes from the input and a 0 as third byte, so the input must
  // be shorter than 65536 bytes.
  std::vector<uint8_t> out = {0x10, static_cast<uint8_t>(in.size()), static_cast<uint8_t>(in.size() >> 8), 0};
  size_t pos = 0;
  while (pos < in.size()) {
    // The flag byte's place is kept as an index because the later push_back calls may reallocate
    // the vector. Its bits are filled in from the top as items are added.
    const size_t flag_at = out.size();
    out.push_back(0);
    for (int bit = 7; bit >= 0 && pos < in.size(); --bit) {
      size_t best_len = 0, best_dist = 0;
      // A match may run past pos and so overlap its own output; that is how distance 1 encodes a
      // run of one byte. Lengths stop at 18, the most that four bits plus 3 can express.
      for (size_t dist = 1; dist <= std::min<size_t>(pos, 4096); ++dist) {
        size_t len = 0;
        while (len < 18 && pos + len < in.size() && in[pos + len] == in[pos + len - dist]) ++len;
        // The strict comparison keeps the nearest of equally long matches.
        if (len > best_len) best_len = len, best_dist = dist;
      }
      if (best_len >= 3) {
        out[flag_at] |= static_cast<uint8_t>(1u << bit);
        // The first byte holds length - 3 above the top four bits of distance - 1, and the second
        // byte holds the rest. In "abcabcabd" the match at position 3 has length 5 and distance 3,
        // so it becomes 0x20 0x02.
        out.push_back(static_cast<uint8_t>(((best_len - 3) << 4) | ((best_dist - 1) >> 8)));
        out.push_back(static_cast<uint8_t>(best_dist - 1));
        pos += best_len;
      } else {
        out.push_back(in[pos++]);
      }
    }
  }
  return out;
}

struct Scenario {
  const char* what;
  uint32_t swi;
  Regs in;
  // Run once on the native bus and once on the interpreter's bus, so both sides start from the
  // same memory. It is empty for services that work on registers alone.
  std::function<void(armv4t::FlatMemoryBus&)> setup;
  // Single precision may land one unit away from the BIOS's sine table: 0 exact, 1 halfwords
  // within 1, 2 background records (four halfwords, two words) within 1.
  int near = 0;
};

constexpr uint32_t kSrc = 0x02000000u, kDst = 0x02010000u, kInfo = 0x02020000u;
// The compared window is larger than the outputs, so a write past the end of a result shows up as
// a difference too.
constexpr uint32_t kDstBytes = 0x400;

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    // A fixed generator makes the data the same on each run. The byte comes from bits 16 to 23
    // because the low bits of such a generator repeat quickly.
    seed = seed * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(seed >> 16);
  }
  return v;
}

std::function<void(armv4t::FlatMemoryBus&)> at(uint32_t addr, std::vector<uint8_t> bytes) {
  // The bytes are captured by value because the scenario runs long after the caller's vector is
  // gone.
  return [addr, bytes](armv4t::FlatMemoryBus& b) { b.load(addr, bytes.data(), bytes.size()); };
}

std::vector<Scenario> scenarios() {
  std::vector<Scenario> s;
  const int32_t nums[] = {0, 1, 7, -7, 100, -100, 0x7FFFFFFF, static_cast<int32_t>(0x80000000u), 12345678};
  const int32_t dens[] = {0, 1, -1, 2, -3, 7, 1000, -65536};
  // Nine numerators by eight denominators, each pair in both argument orders, make 144 scenarios.
  // They include division by 0 and the smallest integer divided by -1.
  for (int32_t n : nums)
    for (int32_t d : dens) {
      s.push_back({"div", 6, {{static_cast<uint32_t>(n), static_cast<uint32_t>(d), 0, 0}}, {}});
      s.push_back({"div arm", 7, {{static_cast<uint32_t>(d), static_cast<uint32_t>(n), 0, 0}}, {}});
    }
  for (uint32_t a : {0u, 1u, 2u, 3u, 15u, 16u, 17u, 99u, 100u, 65535u, 65536u, 0x12345678u, 0xFFFFFFFFu})
    s.push_back({"sqrt", 8, {{a, 0, 0, 0}}, {}});
  for (uint32_t t : {0u, 0x1000u, 0x4000u, 0xFFFFC000u, 0x2345u, 0xFFFF0000u})
    s.push_back({"arctan", 9, {{t, 0, 0, 0}}, {}});
  const int32_t xy[] = {0, 1, -1, 100, -100, 3000, -3000, 0x10000, -0x20000};
  for (int32_t x : xy)
    for (int32_t y : xy)
      s.push_back({"arctan2", 10, {{static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0, 0}}, {}});

  const auto data = pattern(256, 7);
  s.push_back({"copy16", 11, {{kSrc, kDst, 37, 0}}, at(kSrc, data)});
  s.push_back({"copy32", 11, {{kSrc, kDst, (1u << 26) | 21, 0}}, at(kSrc, data)});
  s.push_back({"fill16", 11, {{kSrc + 6, kDst, (1u << 24) | 9, 0}}, at(kSrc, data)});
  s.push_back({"fill32 unaligned", 11, {{kSrc + 5, kDst + 3, (1u << 26) | (1u << 24) | 9, 0}}, at(kSrc, data)});
  s.push_back({"copy16 unaligned", 11, {{kSrc + 3, kDst + 1, 10, 0}}, at(kSrc, data)});
  s.push_back({"fast copy 9", 12, {{kSrc, kDst, 9, 0}}, at(kSrc, data)});
  s.push_back({"fast copy 16", 12, {{kSrc, kDst, 16, 0}}, at(kSrc, data)});
  s.push_back({"fast fill 5", 12, {{kSrc + 8, kDst, (1u << 24) | 5, 0}}, at(kSrc, data)});

  // Affine set-up at the angles where the BIOS's table and single precision agree exactly.
  std::vector<uint8_t> bg;
  // 0x40FF differs from 0x4000 in the low byte alone, so it checks that both sides treat that byte
  // alike.
  for (uint32_t angle : {0x0000u, 0x4000u, 0x8000u, 0xC000u, 0x40FFu}) {
    const int32_t ox = 0x1234, oy = -0x5600;
    const int16_t cx = 120, cy = -80, sx = 0x180, sy = -0x0C0;
    const uint16_t a = static_cast<uint16_t>(angle);
    uint8_t r[20] = {};
    std::memcpy(r, &ox, 4);
    std::memcpy(r + 4, &oy, 4);
    std::memcpy(r + 8, &cx, 2);
    std::memcpy(r + 10, &cy, 2);
    std::memcpy(r + 12, &sx, 2);
    std::memcpy(r + 14, &sy, 2);
    std::memcpy(r + 16, &a, 2);
    bg.insert(bg.end(), r, r + 20);
  }
  s.push_back({"bg affine", 14, {{kSrc, kDst, 5, 0}}, at(kSrc, bg), 2});
  std::vector<uint8_t> obj;
  for (uint32_t angle : {0x0000u, 0x4000u, 0x8000u, 0xC000u}) {
    const int16_t sx = 0x100, sy = 0x280;
    const uint16_t a = static_cast<uint16_t>(angle);
    uint8_t r[8] = {};
    std::memcpy(r, &sx, 2);
    std::memcpy(r + 2, &sy, 2);
    std::memcpy(r + 4, &a, 2);
    obj.insert(obj.end(), r, r + 8);
  }
  // With stride 8 from offset 6, the first record's four values land at offsets 6, 14, 22 and 30,
  // as the parameters lie between sprite attributes. Stride 2 below packs them together.
  s.push_back({"obj affine stride 8", 15, {{kSrc, kDst + 6, 4, 8}}, at(kSrc, obj), 1});
  s.push_back({"obj affine stride 2", 15, {{kSrc, kDst, 4, 2}}, at(kSrc, obj), 1});

  struct Unpack {
    uint8_t sw, dw;
    uint32_t offset;
  };
  // Bit 31 of the offset asks for the offset to be added to zero units as well; the lower bits are
  // the amount. The last two entries have a destination narrower than the source and the invalid
  // width 3.
  for (Unpack u : {Unpack{1, 4, 0}, Unpack{1, 8, 0x80000001u}, Unpack{2, 8, 3}, Unpack{4, 8, 0x80000000u},
                   Unpack{8, 32, 0x100}, Unpack{4, 16, 0x7FFF}, Unpack{2, 1, 0}, Unpack{3, 8, 0}}) {
    std::vector<uint8_t> info = {13, 0, u.sw, u.dw};
    for (int k = 0; k < 4; ++k) info.push_back(static_cast<uint8_t>(u.offset >> (8 * k)));
    s.push_back({"bit unpack", 16, {{kSrc, kDst, kInfo, 0}}, [info, data](armv4t::FlatMemoryBus& b) {
                   b.load(kSrc, data.data(), data.size());
                   b.load(kInfo, info.data(), info.size());
                 }});
  }

  std::vector<uint8_t> plain;
  for (int k = 0; k < 40; ++k) plain.push_back(static_cast<uint8_t>("abcabcabdx"[k % 10]));
  const auto more = pattern(37, 3);
  plain.insert(plain.end(), more.begin(), more.end());
  // A run of 25 is longer than the 18 bytes one reference can hold, so it needs several, including
  // ones that overlap their own output.
  plain.insert(plain.end(), 25, 0x44);
  const auto lz = lz77_encode(plain);
  s.push_back({"lz77 bytes", 17, {{kSrc, kDst, 0, 9}}, at(kSrc, lz)});
  s.push_back({"lz77 halfwords", 18, {{kSrc, kDst, 0, 9}}, at(kSrc, lz)});
  s.push_back({"lz77 halfwords odd dst", 18, {{kSrc, kDst + 1, 0, 9}}, at(kSrc, lz)});

  // Huffman, 8-bit data with two symbols, then 4-bit data with a two-level tree.
  {
    std::vector<uint8_t> h = {0x28, 16, 0, 0, 0x01, 0xC0, 'A', 'B'};
    // Bits are taken from the top of each little-endian word, so 0x99 comes first. Root 0xC0 has
    // two leaves, 0 for A and 1 for B, and 10011001 decodes to BAABBAAB.
    for (uint8_t b : {0x5A, 0x0F, 0xC3, 0x99}) h.push_back(b);
    s.push_back({"huffman 8-bit", 19, {{kSrc + 2, kDst, 0, 0}}, at(kSrc, h)});
    // The root's left child is the leaf 3 and its right child is a node with leaves 5 and 0xA, so
    // the codes are 0, 10 and 11. The two zero bytes fill the tree to 8 bytes, so the bit stream
    // starts on a word boundary.
    std::vector<uint8_t> h4 = {0x24, 12, 0, 0, 0x03, 0x80, 0x03, 0xC0, 0x05, 0x0A, 0, 0};
    const auto bits = pattern(16, 11);
    h4.insert(h4.end(), bits.begin(), bits.end());
    s.push_back({"huffman 4-bit", 19, {{kSrc, kDst, 0, 0}}, at(kSrc, h4)});
    std::vector<uint8_t> bad = {0x23, 12, 0, 0, 0x01, 0xC0, 1, 2};
    s.push_back({"huffman 3-bit refused", 19, {{kSrc, kDst, 0, 0}}, at(kSrc, bad)});
  }

  // The first four items give 5 + 3 + 3 + 4 = 15 bytes. The last asks for a run of 0x7F + 3 = 130,
  // but 8 bytes remain of the 23, so the run must be cut short.
  const std::vector<uint8_t> rl = {0x30, 23, 0, 0, 0x82, 0x11, 0x02, 1, 2, 3, 0x80, 0x77, 0x03, 9, 8, 7, 6, 0xFF, 0x55};
  s.push_back({"run-length bytes", 20, {{kSrc, kDst, 0, 0}}, at(kSrc, rl)});
  s.push_back({"run-length halfwords", 21, {{kSrc, kDst, 0, 0}}, at(kSrc, rl)});
  std::vector<uint8_t> rl5 = {0x30, 5, 0, 0, 0x82, 0xAB};
  s.push_back({"run-length halfwords 5", 21, {{kSrc, kDst, 0, 0}}, at(kSrc, rl5)});

  for (uint32_t size : {0u, 1u, 8u, 13u, 64u}) {
    std::vector<uint8_t> d = {0x80, static_cast<uint8_t>(size), 0, 0};
    // Two bytes more than the declared size, so that a halfword read at the end of an odd size
    // such as 13 still finds pattern data.
    const auto body = pattern(size + 2, size);
    d.insert(d.end(), body.begin(), body.end());
    s.push_back({"diff8 bytes", 22, {{kSrc + 1, kDst, 0, 0}}, at(kSrc, d)});
    s.push_back({"diff8 halfwords", 23, {{kSrc, kDst, 0, 0}}, at(kSrc, d)});
    s.push_back({"diff16", 24, {{kSrc, kDst, 0, 0}}, at(kSrc, d)});
  }
  s.push_back({"sound bias on", 25, {{1, 0, 0, 0}}, {}});
  return s;
}

TEST_F(BiosHle, SameResultsAsTheTestBios) {
  armv4t::FlatMemoryBus bios_bus;
  std::string error;
  // Loading the BIOS once up front reports a missing or bad file with its error text before any
  // scenario runs.
  ASSERT_TRUE(bios_bus.load_bios_file(VT_TEST_BIOS, &error)) << error;
  constexpr uint32_t kStub = 0x03001000u;
  for (const Scenario& sc : scenarios()) {
    SCOPED_TRACE(std::string(sc.what) + " swi " + std::to_string(sc.swi) + " r0=" + std::to_string(sc.in.r[0]) +
                 " r1=" + std::to_string(sc.in.r[1]));
    // Native.
    FlatMachine native;
    vantor::runtime_attach_machine(&native);
    if (sc.setup) sc.setup(native.flat);
    ASSERT_TRUE(call(sc.swi, sc.in));
    // The test BIOS on the interpreter: "swi n" then a stop marker, from System mode.
    armv4t::FlatMemoryBus guest;
    ASSERT_TRUE(guest.load_bios_file(VT_TEST_BIOS, &error));
    if (sc.setup) sc.setup(guest);
    // 0xEF in the top byte is an unconditional ARM SWI, with the service number in bits 16 to 23.
    // The next instruction is the marker at which the run stops once the service has returned.
    guest.write32(kStub, 0xEF000000u | (sc.swi << 16));
    guest.write32(kStub + 4, 0xEF00ABCDu);
    armv4t::Cpu cpu;
    cpu.mode = armv4t::kModeSystem;
    cpu.R[13] = 0x03007F00u;
    // The SWI handler runs in Supervisor mode on that mode's own banked stack, so this pointer
    // must be set as well as the System one.
    cpu.r13_bank[3] = 0x03007FE0u;
    for (int i = 0; i < 4; ++i) cpu.R[i] = sc.in.r[i];
    cpu.R[15] = kStub;
    const armv4t::RunOutcome out = armv4t::run(cpu, guest, 5'000'000, 0xABCD);
    ASSERT_EQ(out.reason, armv4t::StopReason::SwiReached);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g_cpu.R[i], cpu.R[i]) << "r" << i;
    for (uint32_t a = kDst; a < kDst + kDstBytes;) {
      // A background record is 16 bytes: four halfwords, then two words at offsets 8 and 12. Those
      // words need a 32-bit comparison, since a difference of one unit can carry across both
      // halves.
      const bool word = sc.near == 2 && (a - kDst) % 16 >= 8;
      if (sc.near == 0) {
        ASSERT_EQ(native.flat.read32(a), guest.read32(a)) << "at 0x" << std::hex << a;
      } else if (word) {
        // Subtracting in 64 bits keeps the difference of two 32-bit values from overflowing; d * d
        // <= 1 then means at most one unit either way.
        const int64_t d = int64_t(int32_t(native.flat.read32(a))) - int32_t(guest.read32(a));
        ASSERT_LE(d * d, 1) << "at 0x" << std::hex << a;
      } else {
        const int32_t d = int16_t(native.flat.read16(a)) - int16_t(guest.read16(a));
        ASSERT_LE(d * d, 1) << "at 0x" << std::hex << a;
      }
      a += sc.near == 0 || word ? 4 : 2;
    }
    EXPECT_EQ(native.flat.read16(0x04000088), guest.read16(0x04000088));
  }
  // The runtime still points at the last scenario's machine, which was destroyed with its loop
  // iteration, so the fixture's own machine is attached again.
  vantor::runtime_attach_machine(&machine);
}

#endif  // VT_TEST_BIOS

#if defined(VT_TEST_BIOS) && defined(VT_BIOS_CALLS_IMAGE) && defined(VT_SWI_MATH_IMAGE)

// Runs a self-checking cartridge on the interpreter over the fixture's bus; with `native`,
// every SWI is offered to the native services first (those not served run in the test BIOS).
struct CartridgeRun {
  armv4t::TestRecord record;
  uint32_t served = 0;
  // Tells a cartridge that finished by halting from one that ran into the step limit.
  bool halted = false;
};

// With native set, bus must belong to the machine attached to the runtime, because the native
// services work on that machine's memory. The caller owns the bus and can read the results from it
// afterwards.
CartridgeRun run_cartridge(armv4t::FlatMemoryBus& bus, const char* image, bool native) {
  std::string error;
  // EXPECT is used because the ASSERT macros return without a value and cannot be used in a
  // function that returns one.
  EXPECT_TRUE(bus.load_bios_file(VT_TEST_BIOS, &error)) << error;
  EXPECT_TRUE(bus.load_rom_file(image, &error)) << error;
  armv4t::Cpu cpu;
  armv4t::reset_for_cartridge(cpu);
  CartridgeRun out;
  for (uint64_t steps = 0; steps < 20'000'000 && !bus.halted(); ++steps) {
    const uint32_t pc = cpu.R[15];
    const armv4t::DecodedInsn insn =
        cpu.thumb ? armv4t::decode_thumb(bus.read16(pc), pc) : armv4t::decode_arm(bus.read32(pc), pc);
    // A SWI whose condition fails is left to the interpreter, which steps over it without making a
    // call.
    if (native && insn.op == armv4t::kSwi && armv4t::condition_passed(insn.cond, cpu)) {
      const uint32_t number = cpu.thumb ? insn.aux_imm & 0xFFu : (insn.aux_imm >> 16) & 0xFFu;
      for (int i = 0; i < 16; ++i) g_cpu.R[i] = cpu.R[i];
      g_cpu.cpsr = armv4t::pack_cpsr(cpu);
      if (bios_hle_swi(number) != 0) {
        for (int i = 0; i < 4; ++i) cpu.R[i] = g_cpu.R[i];
        // A served call enters no exception, so the program counter is moved past the SWI by hand,
        // 2 bytes in Thumb state and 4 in ARM. A refused call leaves cpu untouched, and the
        // interpreter executes the same SWI below.
        cpu.R[15] = pc + (cpu.thumb ? 2 : 4);
        ++out.served;
        continue;
      }
    }
    armv4t::run(cpu, bus, 1);
  }
  out.halted = bus.halted();
  out.record = armv4t::read_test_record(bus);
  return out;
}

TEST_F(BiosHle, BiosCallsCartridgePassesWithNativeServices) {
  const CartridgeRun run = run_cartridge(machine.flat, VT_BIOS_CALLS_IMAGE, true);
  ASSERT_TRUE(run.halted);
  ASSERT_TRUE(run.record.present);
  EXPECT_EQ(run.record.failed, 0u) << "first failed check " << run.record.first_failed_id;
  EXPECT_EQ(run.record.passed, test_carts::expected_passed("bios_calls"));
  // The cartridge could pass on the test BIOS alone; this makes sure that native services took
  // part.
  EXPECT_GT(run.served, 20u);
}

// The arithmetic cartridge records every call's r0, r1 and r3: native results equal the test
// BIOS's call by call (costs differ by design and are not compared).
TEST_F(BiosHle, SwiMathResultsEqualTheTestBiosCallByCall) {
  const CartridgeRun native = run_cartridge(machine.flat, VT_SWI_MATH_IMAGE, true);
  armv4t::FlatMemoryBus guest;
  const CartridgeRun bios = run_cartridge(guest, VT_SWI_MATH_IMAGE, false);
  ASSERT_TRUE(native.halted && bios.halted);
  EXPECT_EQ(native.record.failed, 0u) << "first failed check " << native.record.first_failed_id;
  EXPECT_EQ(bios.record.failed, 0u) << "first failed check " << bios.record.first_failed_id;
  constexpr uint32_t kRecord = 0x0203E000u;
  ASSERT_EQ(machine.flat.read32(kRecord), 0x4D495753u);  // 'SWIM'
  const uint32_t calls = guest.read32(kRecord + 4);
  ASSERT_EQ(machine.flat.read32(kRecord + 4), calls);
  EXPECT_GT(calls, 20u);
  // Each recorded call must have been served natively; a fall-back to the BIOS would make the
  // comparison below meaningless.
  EXPECT_EQ(native.served, calls);
  for (uint32_t i = 0; i < calls; ++i) {
    // An 8-byte header, signature and call count, is followed by 16-byte entries that start with
    // the SWI number. Entry 2 is at 0x0203E000 + 8 + 32 = 0x0203E028.
    const uint32_t at = kRecord + 8 + 16 * i;
    SCOPED_TRACE("call " + std::to_string(i) + " swi " + std::to_string(guest.read32(at)));
    for (uint32_t k = 0; k < 16; k += 4) EXPECT_EQ(machine.flat.read32(at + k), guest.read32(at + k)) << k;
  }
}

#endif

}  // namespace
