/*
 * Checks how the register file moves between processor modes: bank selection, exception entry and
 * return, CPSR packing and condition codes. Most of the mode tests start from marked_cpu, which
 * gives each slot its own value, so a register found in the wrong place shows where it came from.
 * The live registers R belong to the current mode, and a switch has to store them in the old
 * mode's bank before loading the new one. The status and condition tests need no banks and start
 * from a plain Cpu.
 */
#include <gtest/gtest.h>
#include <cstring>

#include "armv4t/cpu.h"

namespace armv4t {
namespace {

// A register file whose every banked slot holds a value naming it.
Cpu marked_cpu(std::uint8_t mode) {
  // The live registers hold 0xA0 to 0xAF, so after a switch 0xAD in a bank is the old live r13,
  // while 0x1302 in R[13] came from bank 2.
  Cpu cpu;
  cpu.mode = mode;
  for (int k = 0; k < 16; ++k) cpu.R[k] = 0xA0 + k;
  for (int b = 0; b < 6; ++b) {
    cpu.r13_bank[b] = 0x1300 + b;
    // r14 goes through an accessor because the User/System copy sits in r14_usr, apart from
    // r14_bank. Bank 2 is therefore r14_bank[1], as the exception return test reads it.
    cpu.r14_slot(b) = 0x1400 + b;
    cpu.spsr[b] = 0x10 + b;
  }
  for (int k = 0; k < 5; ++k) {
    cpu.r8_r12_usr[k] = 0x800 + k;
    cpu.r8_r12_fiq[k] = 0xF800 + k;
  }
  return cpu;
}

TEST(CpuModes, BankIndexAndSpsr) {
  // User and System share bank 0 and have no SPSR. The last three rows are not valid modes: they
  // also fall back to bank 0, yet count as having an SPSR.
  struct Case {
    std::uint32_t mode;
    int bank;
    bool spsr;
  } cases[] = {
      {0x10, 0, false}, {0x11, 1, true}, {0x12, 2, true}, {0x13, 3, true}, {0x17, 4, true},
      {0x1B, 5, true},  {0x1F, 0, false}, {0x00, 0, true}, {0x14, 0, true}, {0x1C, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bank_index(c.mode), c.bank) << c.mode;
    EXPECT_EQ(mode_has_spsr(c.mode), c.spsr) << c.mode;
  }
}

TEST(CpuModes, MsrBankSwitchFromSystemAndBack) {
  const std::uint8_t modes[] = {kModeUser, kModeFiq, kModeIrq, kModeSupervisor, kModeAbort,
                                kModeUndefined, kModeSystem};
  for (std::uint8_t mode : modes) {
    SCOPED_TRACE(int(mode));
    Cpu cpu = marked_cpu(kModeSystem);
    // The new mode is written first, because msr_bank_switch takes the old mode as its argument
    // and finds the new one in cpu.mode.
    cpu.mode = mode;
    msr_bank_switch(cpu, kModeSystem);
    const int bank = bank_index(mode);
    if (bank == 0) {
      EXPECT_EQ(cpu.R[13], 0xADu) << "same bank: nothing moves";
      EXPECT_EQ(cpu.R[14], 0xAEu);
    } else {
      EXPECT_EQ(cpu.R[13], 0x1300u + bank);
      EXPECT_EQ(cpu.R[14], 0x1400u + bank);
      EXPECT_EQ(cpu.r13_bank[0], 0xADu);
      EXPECT_EQ(cpu.r14_usr, 0xAEu);
    }
    for (int k = 0; k < 5; ++k) {
      // Only FIQ has its own r8-r12, so entering any other mode from System must leave 0xA8 to
      // 0xAC live.
      EXPECT_EQ(cpu.R[8 + k], mode == kModeFiq ? 0xF800u + k : 0xA8u + k);
    }
    // Back to System restores every visible register.
    const std::uint8_t from = cpu.mode;
    cpu.mode = kModeSystem;
    msr_bank_switch(cpu, from);
    for (int k = 8; k < 15; ++k) EXPECT_EQ(cpu.R[k], 0xA0u + k);
    EXPECT_EQ(cpu.r8_r12_fiq[0], 0xF800u) << "the FIQ copy keeps the FIQ values";
  }
}

TEST(CpuModes, ExceptionReturn) {
  Cpu cpu = marked_cpu(kModeIrq);
  cpu.n = cpu.v = 1;
  // 0x6000001F has Z and C set and mode 0x1F, with T clear. N and V were set beforehand, so the
  // return must clear them as well as set the other two.
  cpu.spsr[2] = 0x6000001F;
  exception_return(cpu, 0x08000100);
  EXPECT_EQ(cpu.mode, kModeSystem);
  EXPECT_EQ(cpu.n, 0);
  EXPECT_EQ(cpu.z, 1);
  EXPECT_EQ(cpu.c, 1);
  EXPECT_EQ(cpu.v, 0);
  EXPECT_EQ(cpu.R[13], 0x1300u);
  EXPECT_EQ(cpu.R[14], 0x1400u);
  // The live IRQ values must be saved to the IRQ bank, not lost, when System's r13 and r14 come
  // in.
  EXPECT_EQ(cpu.r13_bank[2], 0xADu);
  EXPECT_EQ(cpu.r14_bank[1], 0xAEu);
  EXPECT_EQ(cpu.R[15], 0x08000100u);
  EXPECT_EQ(cpu.R[8], 0xA8u) << "r8-r12 unchanged between non-FIQ modes";

  // System has no SPSR, so the return only sets r15. All other registers and the mode must stay as
  // they were.
  Cpu sys = marked_cpu(kModeSystem);
  Cpu before = sys;
  exception_return(sys, 0x08000102);
  EXPECT_EQ(sys.R[15], 0x08000102u);
  before.R[15] = 0x08000102;
  EXPECT_EQ(std::memcmp(sys.R, before.R, sizeof sys.R), 0);
  EXPECT_EQ(sys.mode, kModeSystem);

  Cpu fiq = marked_cpu(kModeFiq);
  fiq.spsr[1] = 0x00000030;  // User, Thumb
  restore_cpsr_from_spsr(fiq);
  EXPECT_EQ(fiq.mode, kModeUser);
  EXPECT_EQ(fiq.t, 1);
  EXPECT_EQ(fiq.thumb, 1);
  // Leaving FIQ swaps r8-r12 as well: the live values go to the FIQ copy and the User copy becomes
  // live.
  EXPECT_EQ(fiq.r8_r12_fiq[0], 0xA8u);
  EXPECT_EQ(fiq.r8_r12_fiq[4], 0xACu);
  EXPECT_EQ(fiq.R[8], 0x800u);
  EXPECT_EQ(fiq.R[12], 0x804u);
}

TEST(CpuModes, ExceptionEntry) {
  Cpu cpu = marked_cpu(kModeSystem);
  cpu.n = 1;
  cpu.t = cpu.thumb = 1;
  enter_irq(cpu, 0x08000200);
  // The saved status is the one from before entry: N (0x80000000), T (0x20) and mode 0x1F give
  // 0x8000003F.
  EXPECT_EQ(cpu.spsr[2], 0x8000003Fu);
  EXPECT_EQ(cpu.mode, kModeIrq);
  EXPECT_EQ(cpu.i, 1);
  EXPECT_EQ(cpu.t, 0);
  EXPECT_EQ(cpu.thumb, 0);
  EXPECT_EQ(cpu.n, 1);
  // The link value is the given address plus 4, even from Thumb state, which suits the usual
  // handler return of subs pc, lr, #4.
  EXPECT_EQ(cpu.R[14], 0x08000204u);
  EXPECT_EQ(cpu.R[15], 0x18u);
  EXPECT_EQ(cpu.R[13], 0x1302u);
  EXPECT_EQ(cpu.r13_bank[0], 0xADu);
  EXPECT_EQ(cpu.r14_usr, 0xAEu);
  EXPECT_EQ(cpu.R[8], 0xA8u);

  Cpu swi = marked_cpu(kModeUser);
  enter_swi(swi, 0x08000004);
  EXPECT_EQ(swi.spsr[3], 0x10u);
  EXPECT_EQ(swi.mode, kModeSupervisor);
  // Unlike enter_irq, enter_swi stores the given address unchanged, so the caller passes the
  // address to return to.
  EXPECT_EQ(swi.R[14], 0x08000004u);
  EXPECT_EQ(swi.R[15], 0x08u);
  EXPECT_EQ(swi.R[13], 0x1303u);
}

// Each status bit has its own field, both ways: a packing that swaps or drops a field shows here.
TEST(CpuModes, EachStatusBitIsItsOwnField) {
  struct Case {
    std::uint32_t bit;
    std::uint8_t Cpu::*field;
  } cases[] = {{31, &Cpu::n}, {30, &Cpu::z}, {29, &Cpu::c}, {28, &Cpu::v},
               {7, &Cpu::i},  {6, &Cpu::f},  {5, &Cpu::t}};
  for (const Case& k : cases) {
    Cpu cpu;
    unpack_cpsr(cpu, (1u << k.bit) | kModeUser);
    for (const Case& other : cases) EXPECT_EQ(cpu.*other.field, other.bit == k.bit ? 1 : 0) << k.bit << " " << other.bit;
    EXPECT_EQ(cpu.mode, kModeUser);
    EXPECT_EQ(cpu.thumb, k.bit == 5 ? 1 : 0);

    Cpu only;
    // Each field is cleared by hand so that the packed word can hold just the one bit under test
    // and the mode.
    only.n = only.z = only.c = only.v = only.i = only.f = only.t = 0;
    only.mode = kModeIrq;
    only.*k.field = 1;
    EXPECT_EQ(pack_cpsr(only), (1u << k.bit) | kModeIrq) << k.bit;
    // Only bit 0 of a field counts.
    only.*k.field = 2;
    EXPECT_EQ(pack_cpsr(only), std::uint32_t{kModeIrq}) << k.bit;
  }
  Cpu cpu;
  unpack_cpsr(cpu, 0x000000FFu);
  EXPECT_EQ(cpu.mode, 0x1F) << "mode is bits 0-4";
  // Bits above the low five must not reach the packed mode: 0xF3 gives 0x13. The comparison is
  // masked because I, F and T are still set from the unpacking above.
  cpu.mode = 0xF3;
  EXPECT_EQ(pack_cpsr(cpu) & 0x1Fu, 0x13u);
}

TEST(CpuModes, PackedStatusAndConditions) {
  Cpu cpu;
  unpack_cpsr(cpu, 0xFFFFFFFF);
  EXPECT_EQ(pack_cpsr(cpu), 0xF00000FFu) << "bits 8-27 read as 0";
  EXPECT_EQ(cpu.thumb, 1);

  struct Case {
    std::uint8_t cond;
    int n, z, c, v;
    bool pass;
  } cases[] = {
      {0, 0, 1, 0, 0, true},  {0, 0, 0, 0, 0, false}, {1, 0, 0, 0, 0, true},
      {2, 0, 0, 1, 0, true},  {3, 0, 0, 1, 0, false}, {4, 1, 0, 0, 0, true},
      {5, 1, 0, 0, 0, false}, {6, 0, 0, 0, 1, true},  {7, 0, 0, 0, 1, false},
      {8, 0, 0, 1, 0, true},  {8, 0, 1, 1, 0, false}, {9, 0, 1, 1, 0, true},
      {9, 0, 0, 0, 0, true},  {9, 0, 0, 1, 0, false}, {10, 1, 0, 0, 1, true},
      {10, 1, 0, 0, 0, false}, {11, 1, 0, 0, 0, true}, {12, 0, 0, 0, 0, true},
      {12, 1, 0, 0, 1, true}, {12, 0, 1, 0, 0, false}, {13, 0, 1, 0, 0, true},
      {13, 1, 0, 0, 0, true}, {13, 0, 0, 0, 0, false}, {14, 0, 0, 0, 0, true},
  };
  // The signed rows compare N with V: condition 10 passes with both set and fails with N alone.
  // Condition 12 also needs Z clear, so equal N and V with Z set fails.
  for (const Case& c : cases) {
    EXPECT_EQ(condition_passed(c.cond, c.n, c.z, c.c, c.v), c.pass)
        << int(c.cond) << " nzcv " << c.n << c.z << c.c << c.v;
  }
  // Condition 15 must fail for all 16 flag combinations.
  for (int flags = 0; flags < 16; ++flags) {
    EXPECT_FALSE(condition_passed(15, flags & 8, flags & 4, flags & 2, flags & 1));
  }
}

}  // namespace
}  // namespace armv4t
