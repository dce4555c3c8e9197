// Mode banks, status-register moves, user-bank transfers, conditions, shifter and flag helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_machine.h"

namespace {

class CpuState : public ::testing::Test {
 protected:
  void SetUp() override { rttest::reset_runtime(); }
  // Distinct values in every register and slot.
  static void fill() {
    for (int i = 0; i < 16; ++i) g_cpu.R[i] = 0x100u + i;
    for (int i = 0; i < 6; ++i) g_cpu.r13_bank[i] = 0xD00u + i;
    g_cpu.r14_usr = 0xE00;
    for (int i = 0; i < 5; ++i) g_cpu.r14_bank[i] = 0xE01u + i;
    for (int i = 0; i < 6; ++i) g_cpu.spsr[i] = 0x5000u + i;
    for (int i = 0; i < 5; ++i) g_cpu.r8_r12_usr[i] = 0x800u + i;
    for (int i = 0; i < 5; ++i) g_cpu.r8_r12_fiq[i] = 0xF00u + i;
  }
};

TEST_F(CpuState, MsrModeChangeExchangesBanks) {
  fill();
  g_cpu.cpsr = 0x13;  // Supervisor
  runtime_msr_cpsr(0x12, 0x1);
  EXPECT_EQ(g_cpu.cpsr, 0x12u);
  EXPECT_EQ(g_cpu.r13_bank[3], 0x10Du);  // old r13 saved into the Supervisor slot
  EXPECT_EQ(g_cpu.r14_bank[2], 0x10Eu);  // r14 slot of index 3
  EXPECT_EQ(g_cpu.R[13], 0xD02u);        // IRQ slots loaded
  EXPECT_EQ(g_cpu.R[14], 0xE02u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(g_cpu.R[8 + i], 0x108u + i);  // saved to and reloaded from the user copy
    EXPECT_EQ(g_cpu.r8_r12_usr[i], 0x108u + i);
  }

  fill();
  g_cpu.cpsr = 0x11;  // FIQ -> Supervisor moves r8-r12 into the FIQ copy
  runtime_msr_cpsr(0x13, 0x1);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(g_cpu.r8_r12_fiq[i], 0x108u + i);
    EXPECT_EQ(g_cpu.R[8 + i], 0x800u + i);
  }
  EXPECT_EQ(g_cpu.r13_bank[1], 0x10Du);
  EXPECT_EQ(g_cpu.R[13], 0xD03u);
}

TEST_F(CpuState, MsrRestrictionsAndSharedBanks) {
  fill();
  g_cpu.cpsr = 0x1F;  // System -> User exchanges nothing
  runtime_msr_cpsr(0x10, 0x1);
  EXPECT_EQ(g_cpu.cpsr, 0x10u);
  EXPECT_EQ(g_cpu.R[13], 0x10Du);
  EXPECT_EQ(g_cpu.r13_bank[0], 0xD00u);

  g_cpu.cpsr = 0x10;  // User: only the flags byte moves
  runtime_msr_cpsr(0xF00000D3u, 0xF);
  EXPECT_EQ(g_cpu.cpsr, 0xF0000010u);

  g_cpu.cpsr = 0x1F;  // System is not restricted; T and mode follow the value under the mask
  runtime_msr_cpsr(0x000000B3u, 0x1);
  EXPECT_EQ(g_cpu.cpsr, 0xB3u);
}

TEST_F(CpuState, SpsrMovesAndUserRegisters) {
  fill();
  g_cpu.cpsr = 0x1F;
  EXPECT_EQ(runtime_mrs_spsr(), 0x1Fu);  // System mode has no SPSR: the CPSR is read
  g_cpu.cpsr = 0x90000010u;
  EXPECT_EQ(runtime_mrs_spsr(), 0x90000010u);  // so has User mode
  g_cpu.cpsr = 0x1F;
  runtime_msr_spsr(0xFFFFFFFFu, 0xF);
  EXPECT_EQ(g_cpu.spsr[0], 0x5000u);
  g_cpu.cpsr = 0x14;  // unlisted mode: nothing written
  runtime_msr_spsr(0xFFFFFFFFu, 0xF);
  EXPECT_EQ(g_cpu.spsr[0], 0x5000u);
  g_cpu.cpsr = 0x12;
  runtime_msr_spsr(0xAB0000CDu, 0x9);
  EXPECT_EQ(g_cpu.spsr[2], 0xAB0050CDu);

  g_cpu.cpsr = 0x12;
  EXPECT_EQ(runtime_read_user_reg(13), 0xD00u);
  EXPECT_EQ(runtime_read_user_reg(14), 0xE00u);
  g_cpu.cpsr = 0x1F;
  EXPECT_EQ(runtime_read_user_reg(13), 0x10Du);
  g_cpu.cpsr = 0x11;
  runtime_write_user_reg(10, 0x77);
  EXPECT_EQ(g_cpu.r8_r12_usr[2], 0x77u);
  EXPECT_EQ(g_cpu.R[10], 0x10Au);
  EXPECT_EQ(runtime_read_user_reg(26), 0x77u);  // register number taken modulo 16
}

TEST_F(CpuState, RestoreCpsrFromSpsr) {
  fill();
  g_cpu.cpsr = 0x10;
  RuntimeCpuState before;
  std::memcpy(&before, &g_cpu, sizeof before);
  runtime_restore_cpsr_from_spsr();
  EXPECT_EQ(std::memcmp(&before, &g_cpu, sizeof before), 0);

  g_cpu.cpsr = 0x12;
  g_cpu.spsr[2] = 0x6000003Fu;  // back to System, Thumb, flags
  runtime_restore_cpsr_from_spsr();
  EXPECT_EQ(g_cpu.cpsr, 0x6000003Fu);
  EXPECT_EQ(g_cpu.r13_bank[2], 0x10Du);
  EXPECT_EQ(g_cpu.R[13], 0xD00u);
  EXPECT_EQ(g_cpu.R[14], 0xE00u);
}

TEST_F(CpuState, ConditionCodes) {
  struct Case {
    uint32_t nzcv;         // flags in bits 3-0 = N Z C V
    const char* passing;   // conditions EQ NE CS CC MI PL VS VC HI LS GE LT GT LE AL NV
  };
  const Case cases[] = {
      {0x0, "0101010101101010"},
      {0x4, "1001010101100110"},  // Z
      {0x2, "0110010110101010"},  // C
      {0x8, "0101100101010110"},  // N
      {0x9, "0101101001101010"},  // N V
      {0x6, "1010010101100110"},  // Z C
  };
  for (const Case& c : cases) {
    g_cpu.cpsr = (c.nzcv << 28) | 0x1F;
    for (uint32_t cond = 0; cond < 16; ++cond) {
      EXPECT_EQ(arm_cond_passes(cond), c.passing[cond] == '1' ? 1u : 0u)
          << "flags " << c.nzcv << " cond " << cond;
    }
  }
  g_cpu.cpsr = 0;
  EXPECT_EQ(arm_cond_passes(0x1E), 1u);  // only bits 0-3 count
  EXPECT_EQ(arm_cond_passes(15), 0u);
}

TEST_F(CpuState, ShifterHelpers) {
  using Fn = uint32_t (*)(uint32_t, uint32_t, bool);
  struct Case {
    Fn fn;
    uint32_t value, amount, result;
    int carry;  // -1 = unchanged
  };
  const Case cases[] = {
      {arm_shift_lsl, 1, 32, 0, 1},
      {arm_shift_lsl, 1, 33, 0, 0},
      {arm_shift_lsl, 0x80000001u, 1, 2, 1},
      {arm_shift_lsr, 0x80000000u, 32, 0, 1},
      {arm_shift_lsr, 0x3, 1, 1, 1},
      {arm_shift_lsr, 0xFFFFFFFFu, 40, 0, 0},
      {arm_shift_asr, 0x80000000u, 40, 0xFFFFFFFFu, 1},
      {arm_shift_asr, 0x7FFFFFFFu, 40, 0, 0},
      {arm_shift_asr, 0x80000010u, 4, 0xF8000001u, 0},
      {arm_shift_ror, 0x80000001u, 64, 0x80000001u, 1},
      {arm_shift_ror, 0x80000001u, 32, 0x80000001u, 1},
      {arm_shift_ror, 0x1u, 1, 0x80000000u, 1},
      {arm_shift_lsl, 0x12345678u, 0, 0x12345678u, -1},
      {arm_shift_ror, 0x12345678u, 0, 0x12345678u, -1},
  };
  for (const Case& c : cases) {
    for (uint32_t start : {0u, CPSR_C_BIT}) {
      g_cpu.cpsr = start | 0x1F;
      EXPECT_EQ(c.fn(c.value, c.amount, true), c.result);
      const int expect = c.carry < 0 ? (start ? 1 : 0) : c.carry;
      EXPECT_EQ((g_cpu.cpsr & CPSR_C_BIT) ? 1 : 0, expect) << c.value << " by " << c.amount;
      g_cpu.cpsr = start | 0x1F;
      c.fn(c.value, c.amount, false);
      EXPECT_EQ(g_cpu.cpsr, start | 0x1Fu);
    }
  }
}

TEST_F(CpuState, FlagHelpers) {
  const uint32_t N = CPSR_N_BIT, Z = CPSR_Z_BIT, C = CPSR_C_BIT, V = CPSR_V_BIT;
  auto flags = [] { return g_cpu.cpsr & 0xF0000000u; };
  g_cpu.cpsr = 0x1F;
  arm_set_nzcv_add(0x7FFFFFFFu, 1, 0x80000000u);
  EXPECT_EQ(flags(), N | V);
  arm_set_nzcv_add(0xFFFFFFFFu, 1, 0);
  EXPECT_EQ(flags(), Z | C);
  arm_set_nzcv_sub(5, 5, 0);
  EXPECT_EQ(flags(), Z | C);
  arm_set_nzcv_sub(0, 1, 0xFFFFFFFFu);
  EXPECT_EQ(flags(), N);
  arm_set_nzcv_sub(0x80000000u, 1, 0x7FFFFFFFu);
  EXPECT_EQ(flags(), C | V);
  arm_set_nzcv_sbc(0, 0, 0, 0xFFFFFFFFu);
  EXPECT_EQ(flags(), N);
  arm_set_nzcv_sbc(5, 3, 1, 2);
  EXPECT_EQ(flags(), C);
  arm_set_nzcv_adc(0xFFFFFFFFu, 0, 1, 0);
  EXPECT_EQ(flags(), Z | C);
  arm_set_nzcv_adc(0x7FFFFFFFu, 0, 1, 0x80000000u);
  EXPECT_EQ(flags(), N | V);
  // N/Z helpers keep V (and C where they do not set it) and the low bits.
  g_cpu.cpsr = V | C | 0xBF;
  arm_set_nz(0);
  EXPECT_EQ(g_cpu.cpsr, Z | V | C | 0xBFu);
  arm_set_nzc_logic(0x80000000u, false);
  EXPECT_EQ(g_cpu.cpsr, N | V | 0xBFu);
}

}  // namespace
