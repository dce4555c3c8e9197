#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "armv4t/decoder.h"
#include "armv4t/flat_bus.h"
#include "armv4t/interpreter/interpreter.h"

namespace armv4t {
namespace {

constexpr std::uint32_t kRom = 0x08000000;
constexpr std::uint32_t kRam = 0x02000000;

class Interp : public testing::Test {
 protected:
  void SetUp() override {
    cpu.mode = kModeSystem;
    cpu.R[15] = kRom;
  }
  ExecResult arm(std::uint32_t word, std::uint32_t pc = kRom, int* cycles = nullptr) {
    cpu.R[15] = pc;
    return execute(cpu, bus, decode_arm(word, pc), cycles);
  }
  ExecResult thumb(std::uint16_t half, std::uint32_t pc = kRom, int* cycles = nullptr) {
    cpu.R[15] = pc;
    return execute(cpu, bus, decode_thumb(half, pc), cycles);
  }
  int arm_cycles(std::uint32_t word) {
    int cycles = -1;
    arm(word, kRom, &cycles);
    return cycles;
  }
  void set_flags(int n, int z, int c, int v) {
    cpu.n = static_cast<std::uint8_t>(n);
    cpu.z = static_cast<std::uint8_t>(z);
    cpu.c = static_cast<std::uint8_t>(c);
    cpu.v = static_cast<std::uint8_t>(v);
  }
  unsigned nzcv() const { return (cpu.n << 3) | (cpu.z << 2) | (cpu.c << 1) | cpu.v; }

  Cpu cpu;
  FlatMemoryBus bus;
};

TEST_F(Interp, CyclesWithDefaultTiming) {
  struct Case {
    const char* what;
    std::uint32_t word;
    int cycles;
  } cases[] = {
      {"add r0,r1,r2", 0xE0810002, 1},
      {"add r0,r1,r2,lsl r3", 0xE0810312, 2},
      {"b", 0xEAFFFFFE, 3},
      {"bl", 0xEB000000, 3},
      {"bx r0", 0xE12FFF10, 3},
      {"ldr r0,[r1]", 0xE5910000, 3},
      {"ldr pc,[r1]", 0xE591F000, 5},
      {"ldrh r0,[r1]", 0xE1D100B0, 3},
      {"str r0,[r1]", 0xE5810000, 2},
      {"mov pc,lr", 0xE1A0F00E, 3},
      {"mov pc,r0,lsl r3", 0xE1A0F310, 4},
      {"ldm r1,{r2-r5}", 0xE891003C, 6},
      {"stm r1,{r2-r5}", 0xE881003C, 5},
      {"ldm r1,{r2,pc}", 0xE8918004, 6},
      {"ldm r1,{}", 0xE8910000, 5},
      {"swp r0,r2,[r1]", 0xE1010092, 4},
      {"mul r0,r2,r3 (r3=0x100)", 0xE0000392, 3},
      {"mla r0,r2,r3,r4 (r3=0x100)", 0xE0204392, 4},
      {"umull r0,r4,r2,r3", 0xE0840392, 4},
      {"smlal r0,r4,r2,r3 (r3=0x100)", 0xE0E40392, 5},
      {"umlal r0,r4,r2,r3 (r3=0x100)", 0xE0A40392, 5},
      {"failed condition", 0x00810002, 1},
      {"swi", 0xEF000000, 3},
      {"mrs", 0xE10F0000, 1},
      {"msr cpsr_f", 0xE328F000, 1},
  };
  for (const Case& c : cases) {
    cpu.R[1] = kRam;
    cpu.R[3] = 0x100;
    cpu.R[0] = kRom;
    cpu.z = 0;
    cpu.mode = kModeSystem;
    EXPECT_EQ(arm_cycles(c.word), c.cycles) << c.what;
  }
  int cycles = 0;
  cpu.R[1] = 0;
  thumb(0xF000, kRom, &cycles);
  EXPECT_EQ(cycles, 1) << "bl.hi";
  thumb(0xF800, kRom + 2, &cycles);
  EXPECT_EQ(cycles, 3) << "bl.lo";
  cpu.R[0] = 0x100;  // Thumb mul counts the destination operand
  cpu.R[1] = 1;
  thumb(0x4348, kRom, &cycles);
  EXPECT_EQ(cycles, 3) << "mul r0,r1 with r0=0x100";
}

TEST_F(Interp, MultiplyCycleRules) {
  struct Case {
    std::uint32_t operand;
    bool is_signed;
    std::uint32_t m;
  } cases[] = {
      {0, true, 1},          {0xFF, true, 1},        {0xFFFFFF80, true, 1}, {0x100, true, 2},
      {0xFFFF8000, true, 2}, {0x10000, true, 3},     {0xFF800000, true, 3}, {0x01000000, true, 4},
      {0x80000000, true, 4}, {0xFFFFFFFF, false, 4}, {0xFF, false, 1},      {0x100, false, 2},
      {0xFFFF, false, 2},    {0x10000, false, 3},    {0xFFFFFF, false, 3},  {0x1000000, false, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(multiply_cycles(c.operand, c.is_signed, 2), c.m + 2) << std::hex << c.operand;
  }
}

TEST_F(Interp, ShifterCarryOuts) {
  struct Case {
    std::uint32_t word, value, amount, carry_in, result, carry_out;
  } cases[] = {
      // movs r0, r1, <shift> r2
      {0xE1B00211, 0x80000001, 0, 1, 0x80000001, 1},  // lsl by 0 keeps value and C
      {0xE1B00211, 0x80000001, 1, 0, 0x00000002, 1},
      {0xE1B00211, 0x00000001, 32, 0, 0, 1},
      {0xE1B00211, 0xFFFFFFFF, 33, 1, 0, 0},
      {0xE1B00211, 0x00000005, 0x100, 0, 5, 0},  // only the low byte counts
      {0xE1B00231, 0x80000000, 0, 0, 0x80000000, 0},
      {0xE1B00231, 0x00000018, 4, 0, 1, 1},
      {0xE1B00231, 0x80000000, 32, 0, 0, 1},
      {0xE1B00231, 0x80000000, 33, 1, 0, 0},
      {0xE1B00251, 0x80000000, 0, 1, 0x80000000, 1},
      {0xE1B00251, 0x80000000, 32, 0, 0xFFFFFFFF, 1},
      {0xE1B00251, 0x7FFFFFFF, 40, 1, 0, 0},
      {0xE1B00251, 0xF0000000, 4, 1, 0xFF000000, 0},
      {0xE1B00271, 0x80000001, 0, 0, 0x80000001, 0},
      {0xE1B00271, 0x80000001, 32, 0, 0x80000001, 1},
      {0xE1B00271, 0x7FFFFFFF, 64, 1, 0x7FFFFFFF, 0},
      {0xE1B00271, 0x0000001F, 36, 0, 0xF0000001, 1},
      // Immediate forms: lsl #0, lsl #1, lsr #32, asr #32, ror #4, rrx.
      {0xE1B00001, 0x80000000, 0, 1, 0x80000000, 1},
      {0xE1B00081, 0x80000000, 0, 0, 0, 1},
      {0xE1B00021, 0x80000000, 0, 0, 0, 1},
      {0xE1B00041, 0x80000000, 0, 0, 0xFFFFFFFF, 1},
      {0xE1B00041, 0x40000000, 0, 1, 0, 0},
      {0xE1B00261, 0x000000F8, 0, 0, 0x8000000F, 1},
      {0xE1B00061, 0x00000003, 0, 1, 0x80000001, 1},
      {0xE1B00061, 0x00000002, 0, 0, 0x00000001, 0},
      // Immediate operand: rotation sets C from bit 31; rotation 0 keeps C.
      {0xE3B00102, 0, 0, 0, 0x80000000, 1},
      {0xE3B00001, 0, 0, 1, 1, 1},
      {0xE3B00E01, 0, 0, 1, 0x10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word << " value " << c.value << " amount "
                                    << c.amount);
    cpu.R[1] = c.value;
    cpu.R[2] = c.amount;
    cpu.c = static_cast<std::uint8_t>(c.carry_in);
    cpu.v = 1;
    EXPECT_EQ(arm(c.word), ExecResult::Next);
    EXPECT_EQ(cpu.R[0], c.result);
    EXPECT_EQ(cpu.c, c.carry_out);
    EXPECT_EQ(cpu.v, 1) << "logical kinds keep V";
    EXPECT_EQ(cpu.z, c.result == 0);
    EXPECT_EQ(cpu.n, c.result >> 31);
  }
}

TEST_F(Interp, ArithmeticFlags) {
  enum : unsigned { N = 8, Z = 4, C = 2, V = 1 };
  struct Case {
    const char* what;
    std::uint32_t word, a, b, carry_in, result, flags;
  } cases[] = {
      {"adds", 0xE0910002, 0xFFFFFFFF, 1, 0, 0, Z | C},
      {"adds", 0xE0910002, 0x7FFFFFFF, 1, 0, 0x80000000, N | V},
      {"adds", 0xE0910002, 0x80000000, 0x80000000, 0, 0, Z | C | V},
      {"subs", 0xE0510002, 0, 1, 0, 0xFFFFFFFF, N},
      {"subs", 0xE0510002, 5, 5, 0, 0, Z | C},
      {"subs", 0xE0510002, 0x80000000, 1, 0, 0x7FFFFFFF, C | V},
      {"rsbs", 0xE0710002, 1, 0, 0, 0xFFFFFFFF, N},
      {"adcs", 0xE0B10002, 0xFFFFFFFF, 0, 1, 0, Z | C},
      {"adcs", 0xE0B10002, 0x7FFFFFFF, 0, 1, 0x80000000, N | V},
      {"sbcs", 0xE0D10002, 5, 5, 0, 0xFFFFFFFF, N},
      {"sbcs", 0xE0D10002, 5, 5, 1, 0, Z | C},
      {"rscs", 0xE0F10002, 5, 5, 0, 0xFFFFFFFF, N},
      {"cmp", 0xE1510002, 3, 5, 0, 0, N},
      {"cmn", 0xE1710002, 0xFFFFFFFF, 1, 0, 0, Z | C},
      {"tst", 0xE1110002, 0xF0, 0x0F, 1, 0, Z | C},
      {"teq", 0xE1310002, 0x80000000, 0, 0, 0, N},
      {"ands", 0xE0110002, 0xF0F0F0F0, 0x80000000, 0, 0x80000000, N},
      {"bics", 0xE1D10002, 0xFF, 0xF, 0, 0xF0, 0},
      {"mvns", 0xE1F00002, 0, 0, 0, 0xFFFFFFFF, N},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << std::hex << " " << c.a << "," << c.b);
    cpu.R[0] = 0xDEADBEEF;
    cpu.R[1] = c.a;
    cpu.R[2] = c.b;
    set_flags(0, 0, static_cast<int>(c.carry_in), 0);
    arm(c.word);
    const bool discards = c.word == 0xE1510002 || c.word == 0xE1710002 || c.word == 0xE1110002 ||
                          c.word == 0xE1310002;
    EXPECT_EQ(cpu.R[0], discards ? 0xDEADBEEF : c.result);
    EXPECT_EQ(nzcv(), c.flags);
  }
  // Without S nothing changes in the flags.
  set_flags(0, 0, 0, 0);
  cpu.R[1] = 0xFFFFFFFF;
  cpu.R[2] = 1;
  arm(0xE0810002);
  EXPECT_EQ(nzcv(), 0u);
  EXPECT_EQ(cpu.R[0], 0u);
}

TEST_F(Interp, ProgramCounterAsOperand) {
  cpu.R[1] = 0;
  arm(0xE08F000F);  // add r0, pc, pc
  EXPECT_EQ(cpu.R[0], 2 * (kRom + 8));
  arm(0xE08F011F);  // add r0, pc, pc, lsl r1: both read +12
  EXPECT_EQ(cpu.R[0], 2 * (kRom + 12));
  thumb(0xA001, kRom + 2);  // add r0, pc, #4: word-aligned pc + 4
  EXPECT_EQ(cpu.R[0], kRom + 8);
  cpu.R[0] = 1;
  thumb(0x4478, kRom + 2);  // add r0, pc (hi register form): not aligned
  EXPECT_EQ(cpu.R[0], 1 + kRom + 6);
  bus.write32(kRam + 8, 0x12345678);
  thumb(0x4801, kRam + 2);  // ldr r0, [pc, #4]: (pc + 4) & ~3 = kRam + 4, + 4
  EXPECT_EQ(cpu.R[0], 0x12345678u);
  cpu.R[0] = kRam;
  arm(0xE580F000);  // str pc, [r0]
  EXPECT_EQ(bus.read32(kRam), kRom + 12);
}

TEST_F(Interp, MisalignedLoadsAndStores) {
  bus.write32(kRam, 0x11223344);
  cpu.R[1] = kRam + 1;
  arm(0xE5910000);  // ldr r0, [r1]
  EXPECT_EQ(cpu.R[0], 0x44112233u);
  bus.write16(kRam, 0xAABB);
  arm(0xE1D100B0);  // ldrh r0, [r1]
  EXPECT_EQ(cpu.R[0], 0xBB0000AAu);
  bus.write16(kRam, 0x80FF);
  arm(0xE1D100F0);  // ldrsh r0, [r1]: odd address gives the signed byte
  EXPECT_EQ(cpu.R[0], 0xFFFFFF80u);
  cpu.R[1] = kRam;
  arm(0xE1D100F0);
  EXPECT_EQ(cpu.R[0], 0xFFFF80FFu);
  arm(0xE1D100D0);  // ldrsb
  EXPECT_EQ(cpu.R[0], 0xFFFFFFFFu);
  cpu.R[0] = 0xCAFEBABE;
  cpu.R[1] = kRam + 0x13;
  arm(0xE5810000);  // str r0, [r1]: aligned down
  EXPECT_EQ(bus.read32(kRam + 0x10), 0xCAFEBABEu);
  arm(0xE1C100B0);  // strh r0, [r1]
  EXPECT_EQ(bus.read16(kRam + 0x12), 0xBABEu);
  arm(0xE5C10000);  // strb r0, [r1]
  EXPECT_EQ(bus.read8(kRam + 0x13), 0xBEu);
}

TEST_F(Interp, SingleTransferWriteBack) {
  bus.write32(kRam + 4, 0x55);
  cpu.R[1] = kRam;
  arm(0xE5B10004);  // ldr r0, [r1, #4]!
  EXPECT_EQ(cpu.R[0], 0x55u);
  EXPECT_EQ(cpu.R[1], kRam + 4);
  arm(0xE4110004);  // ldr r0, [r1], #-4
  EXPECT_EQ(cpu.R[0], 0x55u);
  EXPECT_EQ(cpu.R[1], kRam);
  cpu.R[1] = kRam + 4;
  arm(0xE4111004);  // ldr r1, [r1], #-4: the loaded value stays
  EXPECT_EQ(cpu.R[1], 0x55u);
  cpu.R[1] = kRam;
  arm(0xE5A11004);  // str r1, [r1, #4]!: stores the old base, then writes back
  EXPECT_EQ(bus.read32(kRam + 4), kRam);
  EXPECT_EQ(cpu.R[1], kRam + 4);
  cpu.R[1] = kRam;
  cpu.R[2] = 1;
  cpu.c = 1;
  arm(0xE7B10062);  // ldr r0, [r1, r2, rrx]!: offset = 0x80000000
  EXPECT_EQ(cpu.R[1], kRam + 0x80000000u);
  bus.write32(kRam, 0x11223344);
  cpu.R[1] = kRam + 4;
  cpu.R[2] = 0x80000000;
  arm(0xE7910042);  // ldr r0, [r1, r2, asr #32]: offset -1, no write-back
  EXPECT_EQ(cpu.R[1], kRam + 4);
  EXPECT_EQ(cpu.R[0], 0x22334411u) << "word at kRam+3 rotated";
}

TEST_F(Interp, WriteBackIntoPcBranchesToTheChangedBase) {
  // r15 reads as the instruction's address + 8; the write-back, word-aligned, is the next r15.
  bus.write32(kRam + 0x0C, 0xCAFE0001u);
  bus.write32(kRam + 0x08, 0xBEEF0002u);
  int cycles = 0;
  EXPECT_EQ(arm(0xE5BF0004, kRam, &cycles), ExecResult::Branch);  // ldr r0, [pc, #4]!
  EXPECT_EQ(cpu.R[0], 0xCAFE0001u);
  EXPECT_EQ(cpu.R[15], kRam + 0x0C);
  EXPECT_EQ(cycles, 5) << "a load, then the refill of a branch";
  EXPECT_EQ(arm(0xE49F0004, kRam), ExecResult::Branch);  // ldr r0, [pc], #4
  EXPECT_EQ(cpu.R[0], 0xBEEF0002u);
  EXPECT_EQ(cpu.R[15], kRam + 0x0C);
  EXPECT_EQ(arm(0xE5BFF004, kRam), ExecResult::Branch);  // ldr pc, [pc, #4]!: the loaded value wins
  EXPECT_EQ(cpu.R[15], 0xCAFE0000u);
  cpu.R[3] = 0x12345678u;
  EXPECT_EQ(arm(0xE52F3008, kRam), ExecResult::Branch);  // str r3, [pc, #-8]!
  EXPECT_EQ(bus.read32(kRam), 0x12345678u);
  EXPECT_EQ(cpu.R[15], kRam);
  EXPECT_EQ(arm(0xE1FF10B3, kRam), ExecResult::Branch);  // ldrh r1, [pc, #3]!: r15 aligned
  EXPECT_EQ(cpu.R[15], kRam + 8);
}

TEST_F(Interp, BlockTransferEdgeCases) {
  for (int k = 0; k < 32; ++k) bus.write32(kRam + 4 * k, 0x100 + k);
  // Empty list: loads r15 and moves the base by 64.
  cpu.R[0] = kRam;
  EXPECT_EQ(arm(0xE8B00000), ExecResult::Branch);  // ldm r0!, {}
  EXPECT_EQ(cpu.R[15], 0x100u);
  EXPECT_EQ(cpu.R[0], kRam + 64);
  EXPECT_EQ(arm(0xE8A00000), ExecResult::Next);  // stm r0!, {}
  EXPECT_EQ(bus.read32(kRam + 64), kRom + 12);
  EXPECT_EQ(cpu.R[0], kRam + 128);
  cpu.R[0] = kRam + 64;
  arm(0xE9300000);  // ldmdb r0!, {}: address = base - 64
  EXPECT_EQ(cpu.R[15], 0x100u);
  EXPECT_EQ(cpu.R[0], kRam);

  // Base in the list of a store with write-back.
  cpu.R[0] = 7;
  cpu.R[1] = kRam;
  arm(0xE8A10003);  // stm r1!, {r0, r1}: r1 not first, stores the final base
  EXPECT_EQ(bus.read32(kRam + 4), kRam + 8);
  EXPECT_EQ(cpu.R[1], kRam + 8);
  cpu.R[1] = kRam;
  cpu.R[2] = 9;
  arm(0xE8A10006);  // stm r1!, {r1, r2}: r1 first, stores the initial base
  EXPECT_EQ(bus.read32(kRam), kRam);
  cpu.R[1] = kRam;
  bus.write32(kRam, 0xAAAA);
  bus.write32(kRam + 4, 0xBBBB);
  arm(0xE8B10006);  // ldm r1!, {r1, r2}: the loaded value stays
  EXPECT_EQ(cpu.R[1], 0xAAAAu);
  EXPECT_EQ(cpu.R[2], 0xBBBBu);

  // Addressing modes: registers ascend with addresses in every mode.
  struct Mode {
    std::uint32_t word;
    std::uint32_t first, final_base;
  } modes[] = {
      {0xE8B1000C, kRam + 0x40, kRam + 0x48},  // ia
      {0xE9B1000C, kRam + 0x44, kRam + 0x48},  // ib
      {0xE831000C, kRam + 0x3C, kRam + 0x38},  // da
      {0xE931000C, kRam + 0x38, kRam + 0x38},  // db
  };
  for (const Mode& m : modes) {
    cpu.R[1] = kRam + 0x40;
    arm(m.word);
    EXPECT_EQ(cpu.R[2], bus.read32(m.first)) << std::hex << m.word;
    EXPECT_EQ(cpu.R[3], bus.read32(m.first + 4)) << std::hex << m.word;
    EXPECT_EQ(cpu.R[1], m.final_base) << std::hex << m.word;
  }

  // ldm into r15 clears only bit 0.
  bus.write32(kRam, 0x08000103);
  cpu.R[1] = kRam;
  EXPECT_EQ(arm(0xE8918000), ExecResult::Branch);
  EXPECT_EQ(cpu.R[15], 0x08000102u);
}

TEST_F(Interp, BlockTransferUserBankAndExceptionReturn) {
  cpu.mode = kModeIrq;
  cpu.R[13] = 0x111;  // IRQ r13
  cpu.R[14] = 0x222;
  cpu.r13_bank[0] = 0x333;  // User r13/r14
  cpu.r14_usr = 0x444;
  cpu.R[0] = kRam;
  arm(0xE8C06000);  // stm r0, {r13, r14}^
  EXPECT_EQ(bus.read32(kRam), 0x333u);
  EXPECT_EQ(bus.read32(kRam + 4), 0x444u);
  bus.write32(kRam, 0x555);
  arm(0xE8D02000);  // ldm r0, {r13}^
  EXPECT_EQ(cpu.r13_bank[0], 0x555u);
  EXPECT_EQ(cpu.R[13], 0x111u);

  // ldm with r15 and ^ in IRQ mode: CPSR restored from SPSR_irq.
  cpu.spsr[2] = 0x6000003F;  // System, Thumb, Z C
  bus.write32(kRam, 0x08000201);
  EXPECT_EQ(arm(0xE8D08000), ExecResult::ExceptionReturn);
  EXPECT_EQ(cpu.mode, kModeSystem);
  EXPECT_EQ(cpu.thumb, 1);
  EXPECT_EQ(cpu.R[15], 0x08000200u);
  EXPECT_EQ(cpu.R[13], 0x555u);
  EXPECT_EQ(cpu.r13_bank[2], 0x111u);

  // In FIQ mode the ^ transfer uses the User copies of r8-r12.
  cpu.mode = kModeFiq;
  cpu.R[8] = 0xF8;
  cpu.r8_r12_usr[0] = 0x88;
  cpu.R[0] = kRam;
  arm(0xE8C00100);  // stm r0, {r8}^
  EXPECT_EQ(bus.read32(kRam), 0x88u);
}

TEST_F(Interp, SwapReadsBeforeWriting) {
  bus.write32(kRam, 0x11223344);
  cpu.R[1] = kRam + 2;
  cpu.R[0] = 0xAABBCCDD;
  arm(0xE1010090);  // swp r0, r0, [r1]
  EXPECT_EQ(cpu.R[0], 0x33441122u);
  EXPECT_EQ(bus.read32(kRam), 0xAABBCCDDu);
  cpu.R[2] = 0x1FF;
  arm(0xE1410092);  // swpb r0, r2, [r1]
  EXPECT_EQ(cpu.R[0], 0xBBu);
  EXPECT_EQ(bus.read8(kRam + 2), 0xFFu);
}

TEST_F(Interp, MultiplyResultsAndFlags) {
  cpu.R[1] = 0xFFFFFFFF;
  cpu.R[2] = 2;
  set_flags(0, 0, 1, 1);
  arm(0xE0100291);  // muls r0, r1, r2
  EXPECT_EQ(cpu.R[0], 0xFFFFFFFEu);
  EXPECT_EQ(nzcv(), 0b1011u) << "N set, C and V kept";
  cpu.R[4] = 5;
  arm(0xE0204291);  // mla r0, r1, r2, r4
  EXPECT_EQ(cpu.R[0], 3u);
  arm(0xE0943291);  // umulls r3, r4, r1, r2
  EXPECT_EQ(cpu.R[3], 0xFFFFFFFEu);
  EXPECT_EQ(cpu.R[4], 1u);
  EXPECT_EQ(cpu.z, 0);
  cpu.R[1] = 0x10000;
  cpu.R[2] = 0x10000;
  arm(0xE0943291);  // low word zero, high word not: Z clear
  EXPECT_EQ(cpu.R[3], 0u);
  EXPECT_EQ(cpu.z, 0);
  cpu.R[1] = 0;
  arm(0xE0943291);
  EXPECT_EQ(cpu.z, 1);
  cpu.R[1] = 0xFFFFFFFF;  // -1
  cpu.R[2] = 2;
  arm(0xE0D43291);  // smulls r3, r4, r1, r2
  EXPECT_EQ(cpu.R[3], 0xFFFFFFFEu);
  EXPECT_EQ(cpu.R[4], 0xFFFFFFFFu);
  EXPECT_EQ(cpu.n, 1);
  cpu.R[3] = 2;
  cpu.R[4] = 0;
  arm(0xE0E43291);  // smlal: 0:2 + (-2) = 0
  EXPECT_EQ(cpu.R[3], 0u);
  EXPECT_EQ(cpu.R[4], 0u);
  cpu.R[3] = 0xFFFFFFFF;
  cpu.R[4] = 0;
  cpu.R[1] = 1;
  cpu.R[2] = 1;
  arm(0xE0A43291);  // umlal: carry into the high word
  EXPECT_EQ(cpu.R[3], 0u);
  EXPECT_EQ(cpu.R[4], 1u);
}

TEST_F(Interp, BranchesAndExchange) {
  cpu.R[0] = 0x08000101;
  EXPECT_EQ(arm(0xE12FFF10), ExecResult::Branch);
  EXPECT_EQ(cpu.R[15], 0x08000100u);
  EXPECT_EQ(cpu.t, 1);
  EXPECT_EQ(cpu.thumb, 1);
  cpu.R[0] = 0x08000200;
  EXPECT_EQ(thumb(0x4700), ExecResult::Branch);  // bx r0
  EXPECT_EQ(cpu.thumb, 0);
  EXPECT_EQ(arm(0xEB000000), ExecResult::Branch);
  EXPECT_EQ(cpu.R[14], kRom + 4);
  EXPECT_EQ(cpu.R[15], kRom + 8);

  cpu.t = cpu.thumb = 1;
  EXPECT_EQ(thumb(0xF000, kRom), ExecResult::Next);  // bl.hi offset 0
  EXPECT_EQ(cpu.R[14], kRom + 4);
  EXPECT_EQ(cpu.R[15], kRom + 2);
  EXPECT_EQ(thumb(0xF808, kRom + 2), ExecResult::Branch);  // bl.lo offset 8
  EXPECT_EQ(cpu.R[15], 0x08000014u);
  EXPECT_EQ(cpu.R[14], 0x08000005u);
  EXPECT_EQ(cpu.thumb, 1);

  // Writes of r15 from data processing align to the state.
  cpu.R[0] = 0x08000007;
  thumb(0x4687);  // mov pc, r0
  EXPECT_EQ(cpu.R[15], 0x08000006u);
  cpu.t = cpu.thumb = 0;
  arm(0xE1A0F000);  // mov pc, r0
  EXPECT_EQ(cpu.R[15], 0x08000004u);

  // Condition 15 never executes; r15 advances.
  EXPECT_EQ(arm(0xFAFFFFFE), ExecResult::Next);
  EXPECT_EQ(cpu.R[15], kRom + 4);
}

TEST_F(Interp, DataProcessingIntoPcWithS) {
  cpu.mode = kModeIrq;
  cpu.R[13] = 0x1300;
  cpu.R[14] = 0x08000104;
  cpu.spsr[2] = 0x9000001F;  // System, N V
  cpu.r13_bank[0] = 0x0300;
  cpu.r14_usr = 0x0400;
  EXPECT_EQ(arm(0xE25EF004), ExecResult::ExceptionReturn);  // subs pc, lr, #4
  EXPECT_EQ(cpu.R[15], 0x08000100u);
  EXPECT_EQ(cpu.mode, kModeSystem);
  EXPECT_EQ(nzcv(), 0b1001u);
  EXPECT_EQ(cpu.R[13], 0x0300u);
  EXPECT_EQ(cpu.R[14], 0x0400u);
  EXPECT_EQ(cpu.r14_bank[1], 0x08000104u);

  // In System mode movs pc, lr writes the flags and branches aligned.
  cpu.R[14] = 0x08000203;
  EXPECT_EQ(arm(0xE1B0F00E), ExecResult::Branch);
  EXPECT_EQ(cpu.R[15], 0x08000200u);
  EXPECT_EQ(cpu.mode, kModeSystem);
  EXPECT_EQ(cpu.n, 0);
  EXPECT_EQ(cpu.z, 0);

  // A comparison with an rd field of 15 in a mode with an SPSR writes the
  // flags, then copies the SPSR into the CPSR: mode and banks change, r15 is
  // not written and execution goes on with the next instruction.
  cpu.mode = kModeSupervisor;
  set_flags(0, 0, 0, 0);
  cpu.R[0] = 0;
  cpu.R[13] = 0x5D0;
  cpu.R[14] = 0x5E0;
  cpu.spsr[3] = 0x2000001F;  // System, C
  cpu.r13_bank[0] = 0x1D0;
  cpu.r14_usr = 0x1E0;
  EXPECT_EQ(arm(0xE150F000), ExecResult::Next);  // cmp r0, r0 with rd field 15
  EXPECT_EQ(cpu.R[15], kRom + 4);
  EXPECT_EQ(nzcv(), 0b0010u);
  EXPECT_EQ(cpu.mode, kModeSystem);
  EXPECT_EQ(cpu.R[13], 0x1D0u);
  EXPECT_EQ(cpu.R[14], 0x1E0u);
  EXPECT_EQ(cpu.r13_bank[3], 0x5D0u);
  EXPECT_EQ(cpu.r14_bank[2], 0x5E0u);
  // In User or System mode only the flags are written.
  arm(0xE150F000);
  EXPECT_EQ(nzcv(), 0b0110u);
  EXPECT_EQ(cpu.mode, kModeSystem);
  // Thumb cmp r15, r14 (rd = rn = 15) compares in every mode.
  cpu.mode = kModeSupervisor;
  set_flags(0, 0, 0, 0);
  cpu.R[14] = kRom + 4;
  thumb(0x45F7);
  EXPECT_EQ(nzcv(), 0b0110u);
}

TEST_F(Interp, StatusRegisterMoves) {
  cpu.mode = kModeSupervisor;
  cpu.R[13] = 0x5D;
  cpu.R[14] = 0x5E;
  cpu.r13_bank[0] = 0x1D;
  cpu.r14_usr = 0x1E;
  arm(0xE321F01F);  // msr cpsr_c, #0x1f
  EXPECT_EQ(cpu.mode, kModeSystem);
  EXPECT_EQ(cpu.R[13], 0x1Du);
  EXPECT_EQ(cpu.R[14], 0x1Eu);
  EXPECT_EQ(cpu.r13_bank[3], 0x5Du);
  EXPECT_EQ(cpu.r14_bank[2], 0x5Eu);
  EXPECT_EQ(cpu.i, 0);

  arm(0xE321F010);  // System to User: same bank, nothing moves
  EXPECT_EQ(cpu.mode, kModeUser);
  EXPECT_EQ(cpu.R[13], 0x1Du);
  cpu.R[0] = 0xF00000D3;
  arm(0xE129F000);  // msr cpsr_fc, r0 from User: only the flags change
  EXPECT_EQ(cpu.mode, kModeUser);
  EXPECT_EQ(nzcv(), 0xFu);
  EXPECT_EQ(cpu.i, 0);

  cpu.mode = kModeIrq;
  cpu.R[0] = 0xA0000033;
  arm(0xE169F000);  // msr spsr_fc, r0
  EXPECT_EQ(cpu.spsr[2], 0xA0000033u);
  arm(0xE14F1000);  // mrs r1, spsr
  EXPECT_EQ(cpu.R[1], 0xA0000033u);
  set_flags(1, 0, 1, 0);
  arm(0xE10F1000);  // mrs r1, cpsr
  EXPECT_EQ(cpu.R[1], 0xA0000012u);
  cpu.mode = kModeSystem;
  cpu.spsr[0] = 0x77;
  arm(0xE14F1000);  // mrs r1, spsr in System, which has no SPSR, reads the CPSR
  EXPECT_EQ(cpu.R[1], 0xA000001Fu);
  cpu.R[0] = 0x5000001Fu;
  arm(0xE16FF000);  // msr spsr_fsxc, r0 in System changes nothing
  EXPECT_EQ(cpu.spsr[0], 0x77u);
  EXPECT_EQ(nzcv(), 0xAu);
  cpu.mode = kModeUser;
  arm(0xE14F1000);  // and in User mode
  EXPECT_EQ(cpu.R[1], 0xA0000010u);
  cpu.mode = kModeSystem;

  // Setting T through msr switches the fetch state.
  arm(0xE321F03F);
  EXPECT_EQ(cpu.t, 1);
  EXPECT_EQ(cpu.thumb, 1);
}

TEST_F(Interp, ThumbSpecifics) {
  cpu.t = cpu.thumb = 1;
  cpu.R[0] = 0x80000000;
  thumb(0x0800);  // lsr r0, r0, #0 means #32
  EXPECT_EQ(cpu.R[0], 0u);
  EXPECT_EQ(cpu.c, 1);
  EXPECT_EQ(cpu.z, 1);
  cpu.R[0] = 5;
  thumb(0x4240);  // neg r0, r0
  EXPECT_EQ(cpu.R[0], 0xFFFFFFFBu);
  cpu.R[0] = 0x80000001;
  cpu.R[1] = 33;
  thumb(0x41C8);  // ror r0, r1
  EXPECT_EQ(cpu.R[0], 0xC0000000u);
  EXPECT_EQ(cpu.c, 1);

  cpu.R[13] = kRam + 0x100;
  cpu.R[4] = 0x44;
  cpu.R[14] = 0x08000301;
  thumb(0xB510);  // push {r4, lr}
  EXPECT_EQ(cpu.R[13], kRam + 0xF8);
  EXPECT_EQ(bus.read32(kRam + 0xF8), 0x44u);
  EXPECT_EQ(bus.read32(kRam + 0xFC), 0x08000301u);
  cpu.R[4] = 0;
  EXPECT_EQ(thumb(0xBD10), ExecResult::Branch);  // pop {r4, pc}
  EXPECT_EQ(cpu.R[4], 0x44u);
  EXPECT_EQ(cpu.R[15], 0x08000300u);
  EXPECT_EQ(cpu.R[13], kRam + 0x100);
  EXPECT_EQ(cpu.thumb, 1);

  cpu.R[1] = kRam;
  thumb(0xC100, 0x08000006);  // stmia r1!, {}: stores the Thumb block pc value
  EXPECT_EQ(bus.read32(kRam), 0x0800000Cu);
  EXPECT_EQ(cpu.R[1], kRam + 64);
}

TEST_F(Interp, UnexecutableRecords) {
  int cycles = -1;
  EXPECT_EQ(arm(0xE6000010, kRom, &cycles), ExecResult::Undefined);
  EXPECT_EQ(cycles, 1);
  EXPECT_EQ(cpu.R[15], kRom);
  EXPECT_EQ(thumb(0xE800, kRom, &cycles), ExecResult::Undefined);
  DecodedInsn blx;
  blx.pc = kRom;
  blx.cond = 14;
  blx.op = kBlx;
  EXPECT_EQ(execute(cpu, bus, blx, &cycles), ExecResult::NotImplemented);
  EXPECT_EQ(cycles, 1);
  blx.op = 44;
  EXPECT_EQ(execute(cpu, bus, blx, nullptr), ExecResult::NotImplemented);
  blx.op = kUnd;
  EXPECT_EQ(execute(cpu, bus, blx, nullptr), ExecResult::NotImplemented);
  EXPECT_EQ(arm(0xEF000012), ExecResult::SoftwareInterrupt);
  EXPECT_EQ(cpu.R[15], kRom);
}

bool same_cpu(const Cpu& a, const Cpu& b) {
  auto same = [](const auto& x, const auto& y) { return std::equal(std::begin(x), std::end(x), std::begin(y)); };
  return same(a.R, b.R) && a.n == b.n && a.z == b.z && a.c == b.c && a.v == b.v && a.i == b.i &&
         a.f == b.f && a.t == b.t && a.mode == b.mode && same(a.r13_bank, b.r13_bank) &&
         a.r14_usr == b.r14_usr && same(a.r14_bank, b.r14_bank) && same(a.spsr, b.spsr) &&
         same(a.r8_r12_usr, b.r8_r12_usr) && same(a.r8_r12_fiq, b.r8_r12_fiq) && a.thumb == b.thumb;
}

TEST(InterpCounting, SameStateWithAndWithoutCycleCount) {
  const std::uint32_t words[] = {
      0xE0910002, 0xE0B10312, 0xE5B10004, 0xE8B1000C, 0xE8A10003, 0xE1010092, 0xE0943291,
      0xE25EF004, 0xE1B0F00E, 0xE321F01F, 0xE12FFF10, 0xEB000000, 0xE8D08000, 0xEF000001,
      0xE6000010, 0x00810002,
  };
  for (std::uint32_t word : words) {
    for (std::uint8_t mode : {kModeSystem, kModeIrq, kModeFiq}) {
      Cpu start;
      start.mode = mode;
      for (int k = 0; k < 15; ++k) start.R[k] = kRam + 0x100 + 4 * k;
      start.R[15] = kRom;
      start.spsr[2] = 0x2000001F;
      start.spsr[1] = 0x40000010;
      FlatMemoryBus counted_bus, plain_bus;
      for (std::uint32_t a = 0; a < 0x200; a += 4) {
        counted_bus.write32(kRam + a, 0x08000000 + a);
        plain_bus.write32(kRam + a, 0x08000000 + a);
      }
      Cpu counted = start, plain = start;
      int cycles = 0;
      const DecodedInsn insn = decode_arm(word, kRom);
      EXPECT_EQ(execute(counted, counted_bus, insn, &cycles), execute(plain, plain_bus, insn, nullptr));
      EXPECT_TRUE(same_cpu(counted, plain)) << std::hex << word << " mode " << int(mode);
      for (std::uint32_t a = 0; a < 0x200; a += 4) {
        ASSERT_EQ(counted_bus.read32(kRam + a), plain_bus.read32(kRam + a)) << std::hex << word;
      }
    }
  }
}

// A bus with distinct timing per question, counting the calls.
class TimedBus : public FlatMemoryBus {
 public:
  explicit TimedBus(std::uint8_t caps) { set_caps(caps); }
  std::uint32_t access_cycles(std::uint32_t, std::uint8_t, bool sequential) override {
    ++access_calls;
    return sequential ? 2 : 5;
  }
  std::uint32_t wait_states(std::uint32_t, bool, bool sequential) override {
    ++wait_calls;
    return sequential ? 1 : 3;
  }
  std::uint32_t prefetch_cycles(std::uint32_t cycles, std::uint32_t, bool) override {
    ++prefetch_calls;
    return cycles > 1 ? cycles - 1 : cycles;
  }
  void set_caps(std::uint8_t caps) { set_timing_capabilities(caps); }
  int access_calls = 0, wait_calls = 0, prefetch_calls = 0;
};

TEST(InterpTiming, BusTimingIsAskedOnlyWhenAnnounced) {
  struct Case {
    const char* what;
    std::uint32_t word;
    int cycles;
  } cases[] = {
      // class + data + fetch wait (N for memory/multiply, S otherwise) + refill + prefetch
      {"add", 0xE0810002, 1 + 1},
      {"ldr r0,[r1]", 0xE5910000, 2 + 5 + 3 - 1},
      {"ldm r1,{r2,r3}", 0xE891000C, 2 + (5 + 2) + 3 - 1},
      {"b", 0xEAFFFFFE, 3 + 1 + 3 + 1},
      {"mov pc,lr", 0xE1A0F00E, 1 + 2 + 1 + 3 + 1},
      {"mul (r3=0x100)", 0xE0000392, 1 + 2 + 3 - 1},
      {"swp", 0xE1010092, 2 + 10 + 1 + (5 - 6) + (4 - 5)},
  };
  for (const Case& c : cases) {
    TimedBus bus(Bus::kCustomTiming);
    Cpu cpu;
    cpu.R[1] = kRam;
    cpu.R[3] = 0x100;
    cpu.R[14] = kRom;
    cpu.R[15] = kRom;
    int cycles = 0;
    execute(cpu, bus, decode_arm(c.word, kRom), &cycles);
    EXPECT_EQ(cycles, c.cycles) << c.what;
  }
  // Overrides without the flags are never asked; the defaults apply.
  TimedBus quiet(0);
  Cpu cpu;
  cpu.R[1] = kRam;
  cpu.R[15] = kRom;
  int cycles = 0;
  execute(cpu, quiet, decode_arm(0xE5910000, kRom), &cycles);
  EXPECT_EQ(cycles, 3);
  EXPECT_EQ(quiet.access_calls + quiet.wait_calls + quiet.prefetch_calls, 0);
  // Without a cycle count no fetch wait is asked, but data costs and prefetch are.
  TimedBus timed(Bus::kCustomTiming);
  cpu.R[15] = kRom;
  execute(cpu, timed, decode_arm(0xE5910000, kRom), nullptr);
  EXPECT_EQ(timed.wait_calls, 0);
  EXPECT_EQ(timed.access_calls, 1);
  EXPECT_EQ(timed.prefetch_calls, 1);
  // Prefetch is not asked for data accesses in the cartridge space.
  TimedBus rom(Bus::kCustomTiming);
  cpu.R[1] = kRom;
  cpu.R[15] = kRom;
  execute(cpu, rom, decode_arm(0xE5910000, kRom), &cycles);
  EXPECT_EQ(rom.prefetch_calls, 0);
  EXPECT_EQ(cycles, 2 + 5 + 3);
}

}  // namespace
}  // namespace armv4t
