// Guest CPU record, mode banks, status-register moves, condition, shifter and flag helpers.
#include <cstddef>

#include "armv4t/cpu.h"
#include "runtime/runtime_internal.h"

extern "C" {
// R holds the registers of the current mode, and the bank fields hold those of the other modes.
// The bank entry of the current mode is therefore stale until a mode change stores R into it.
RuntimeCpuState g_cpu;
}

// The record is 45 words: cpsr follows sixteen register words (16 * 4 = 64), and the FIQ bank
// fills the last five, 40 to 44.
static_assert(sizeof(RuntimeCpuState) == 45 * 4);
static_assert(offsetof(RuntimeCpuState, cpsr) == 64);
static_assert(offsetof(RuntimeCpuState, r8_r12_fiq) == 40 * 4);

namespace vantor::rt {

// r14_bank has no User/System entry, so it is shifted by one against r13_bank: index 1 is
// r14_bank[0].
uint32_t& r14_slot(uint32_t index) { return index == 0 ? g_cpu.r14_usr : g_cpu.r14_bank[index - 1]; }

// Stores the live registers under the old mode before loading those of the new one. With this
// order a switch within one bank reloads what it just stored and loses nothing.
void bank_switch(uint32_t new_cpsr) {
  // Clearing the I bit may make a requested interrupt takeable.
  if (g_cpu.cpsr & ~new_cpsr & CPSR_I_BIT) note_tick_attention();
  const uint32_t old_mode = g_cpu.cpsr & CPSR_MODE_MASK;
  const uint32_t old_index = bank_index(old_mode);
  g_cpu.r13_bank[old_index] = g_cpu.R[13];
  r14_slot(old_index) = g_cpu.R[14];
  uint32_t* old_hi = old_mode == RUNTIME_MODE_FIQ ? g_cpu.r8_r12_fiq : g_cpu.r8_r12_usr;
  for (int i = 0; i < 5; ++i) old_hi[i] = g_cpu.R[8 + i];

  g_cpu.cpsr = new_cpsr;

  const uint32_t new_mode = new_cpsr & CPSR_MODE_MASK;
  const uint32_t new_index = bank_index(new_mode);
  g_cpu.R[13] = g_cpu.r13_bank[new_index];
  g_cpu.R[14] = r14_slot(new_index);
  const uint32_t* new_hi = new_mode == RUNTIME_MODE_FIQ ? g_cpu.r8_r12_fiq : g_cpu.r8_r12_usr;
  for (int i = 0; i < 5; ++i) g_cpu.R[8 + i] = new_hi[i];
}

// Unlike bank_switch, this leaves cpsr, the SPSR and R[14] alone, so they are the caller's to set.
// It must run while cpsr still holds the old mode, which picks the bank to store into.
void enter_exception_mode(uint32_t mode) {
  const uint32_t old_mode = g_cpu.cpsr & CPSR_MODE_MASK;
  const uint32_t new_index = bank_index(mode);
  if (bank_index(old_mode) == new_index) return;
  const uint32_t old_index = bank_index(old_mode);
  g_cpu.r13_bank[old_index] = g_cpu.R[13];
  r14_slot(old_index) = g_cpu.R[14];
  if (old_mode == RUNTIME_MODE_FIQ) {
    for (int i = 0; i < 5; ++i) g_cpu.r8_r12_fiq[i] = g_cpu.R[8 + i];
    for (int i = 0; i < 5; ++i) g_cpu.R[8 + i] = g_cpu.r8_r12_usr[i];
  } else {
    for (int i = 0; i < 5; ++i) g_cpu.r8_r12_usr[i] = g_cpu.R[8 + i];
  }
  g_cpu.R[13] = g_cpu.r13_bank[new_index];
}

// One bit per byte of the status register: fields 9 gives 0xFF0000FF.
static uint32_t field_mask(uint32_t fields) {
  uint32_t mask = 0;
  if (fields & 1u) mask |= 0x000000FFu;
  if (fields & 2u) mask |= 0x0000FF00u;
  if (fields & 4u) mask |= 0x00FF0000u;
  if (fields & 8u) mask |= 0xFF000000u;
  return mask;
}

}  // namespace vantor::rt

using namespace vantor::rt;

extern "C" {

uint32_t runtime_mrs_cpsr(void) { return g_cpu.cpsr; }

// User and System mode have no SPSR: there MRS SPSR reads the CPSR, as the processor does.
uint32_t runtime_mrs_spsr(void) {
  const uint32_t mode = g_cpu.cpsr & CPSR_MODE_MASK;
  return is_user_or_system(mode) ? g_cpu.cpsr : g_cpu.spsr[bank_index(mode)];
}

void runtime_msr_cpsr(uint32_t value, uint32_t fields) {
  const uint32_t old = g_cpu.cpsr;
  // User mode may change only the flag byte; writes to the control bits are dropped, so neither
  // mode nor interrupt mask can move.
  if ((old & CPSR_MODE_MASK) == RUNTIME_MODE_USER) {
    if (fields & 8u) g_cpu.cpsr = (old & 0x00FFFFFFu) | (value & 0xFF000000u);
    return;
  }
  const uint32_t mask = field_mask(fields);
  const uint32_t next = (value & mask) | (old & ~mask);
  if (bank_index(next & CPSR_MODE_MASK) == bank_index(old & CPSR_MODE_MASK)) {
    // bank_switch is bypassed here, so its I-bit test is repeated: System mode going from 0x9F to
    // 0x1F clears bit 7 without changing bank.
    if (old & ~next & CPSR_I_BIT) note_tick_attention();
    g_cpu.cpsr = next;
  } else {
    bank_switch(next);
  }
}

void runtime_msr_spsr(uint32_t value, uint32_t fields) {
  const uint32_t index = bank_index(g_cpu.cpsr & CPSR_MODE_MASK);
  // Index 0 is User and System, which have no SPSR, so the write is ignored.
  if (index == 0) return;
  const uint32_t mask = field_mask(fields);
  g_cpu.spsr[index] = (value & mask) | (g_cpu.spsr[index] & ~mask);
}

// Gives the User-mode value whatever the current mode. R already holds it, except for r13 and r14
// in a privileged mode with its own bank, and r8 to r12 in FIQ.
uint32_t runtime_read_user_reg(uint32_t reg) {
  const uint32_t n = reg & 15u;
  const uint32_t mode = g_cpu.cpsr & CPSR_MODE_MASK;
  if (n == 13 || n == 14) {
    if (is_user_or_system(mode)) return g_cpu.R[n];
    return n == 13 ? g_cpu.r13_bank[0] : g_cpu.r14_usr;
  }
  if (n >= 8 && n <= 12 && mode == RUNTIME_MODE_FIQ) return g_cpu.r8_r12_usr[n - 8];
  return g_cpu.R[n];
}

void runtime_write_user_reg(uint32_t reg, uint32_t value) {
  const uint32_t n = reg & 15u;
  const uint32_t mode = g_cpu.cpsr & CPSR_MODE_MASK;
  if (n == 13 || n == 14) {
    // In User or System the live register must be written: the next bank_switch would overwrite a
    // value put in the bank.
    if (is_user_or_system(mode)) {
      g_cpu.R[n] = value;
    } else if (n == 13) {
      g_cpu.r13_bank[0] = value;
    } else {
      g_cpu.r14_usr = value;
    }
    return;
  }
  if (n >= 8 && n <= 12 && mode == RUNTIME_MODE_FIQ) {
    g_cpu.r8_r12_usr[n - 8] = value;
    return;
  }
  g_cpu.R[n] = value;
}

void runtime_restore_cpsr_from_spsr(void) {
  const uint32_t mode = g_cpu.cpsr & CPSR_MODE_MASK;
  if (is_user_or_system(mode)) return;
  bank_switch(g_cpu.spsr[bank_index(mode)]);
}

uint32_t runtime_current_pc(void) { return g_cpu.R[15]; }

// ---- Conditions ----

uint32_t arm_cond_passes(uint32_t cond) {
  const uint32_t f = g_cpu.cpsr;
  return armv4t::condition_passed(static_cast<std::uint8_t>(cond & 15u), (f & CPSR_N_BIT) != 0,
                                  (f & CPSR_Z_BIT) != 0, (f & CPSR_C_BIT) != 0, (f & CPSR_V_BIT) != 0);
}

// ---- Shifter ----

static inline void set_c(bool carry) {
  g_cpu.cpsr = carry ? (g_cpu.cpsr | CPSR_C_BIT) : (g_cpu.cpsr & ~CPSR_C_BIT);
}

// n is the decoded amount, and 0 leaves both value and carry alone. Otherwise carry is the last
// bit shifted out: 0x10000001 by 4 takes bit 28, so C is 1 and the result 0x10.
uint32_t arm_shift_lsl(uint32_t value, uint32_t n, bool set_carry) {
  if (n == 0) return value;
  if (n < 32) {
    if (set_carry) set_c((value >> (32 - n)) & 1u);
    return value << n;
  }
  if (set_carry) set_c(n == 32 ? (value & 1u) : false);
  return 0;
}

uint32_t arm_shift_lsr(uint32_t value, uint32_t n, bool set_carry) {
  if (n == 0) return value;
  if (n < 32) {
    if (set_carry) set_c((value >> (n - 1)) & 1u);
    return value >> n;
  }
  // At exactly 32 the last bit out is bit 31; beyond that only zeros leave.
  if (set_carry) set_c(n == 32 ? (value >> 31) != 0 : false);
  return 0;
}

uint32_t arm_shift_asr(uint32_t value, uint32_t n, bool set_carry) {
  if (n == 0) return value;
  if (n < 32) {
    if (set_carry) set_c((value >> (n - 1)) & 1u);
    return static_cast<uint32_t>(static_cast<int32_t>(value) >> n);
  }
  // From 32 up, the result bits and the carry are all copies of the sign.
  const bool sign = (value >> 31) != 0;
  if (set_carry) set_c(sign);
  return sign ? 0xFFFFFFFFu : 0u;
}

uint32_t arm_shift_ror(uint32_t value, uint32_t n, bool set_carry) {
  if (n == 0) return value;
  const uint32_t r = n & 31u;
  // A nonzero multiple of 32 keeps the value but still sets carry from bit 31. The test also
  // avoids a shift by 32, which is undefined in C++.
  const uint32_t result = r == 0 ? value : (value >> r) | (value << (32 - r));
  if (set_carry) set_c((result >> 31) != 0);
  return result;
}

// ---- Flags ----

static inline uint32_t nz_of(uint32_t result) {
  return (result & CPSR_N_BIT) | (result == 0 ? CPSR_Z_BIT : 0u);
}

void arm_set_nz(uint32_t result) {
  g_cpu.cpsr = (g_cpu.cpsr & ~(CPSR_N_BIT | CPSR_Z_BIT)) | nz_of(result);
}

// V is kept, and carry comes from the caller.
void arm_set_nzc_logic(uint32_t result, bool carry) {
  g_cpu.cpsr = (g_cpu.cpsr & ~(CPSR_N_BIT | CPSR_Z_BIT | CPSR_C_BIT)) | nz_of(result) |
               (carry ? CPSR_C_BIT : 0u);
}

static inline void set_nzcv(uint32_t result, bool c, bool v) {
  g_cpu.cpsr = (g_cpu.cpsr & 0x0FFFFFFFu) | nz_of(result) | (c ? CPSR_C_BIT : 0u) |
               (v ? CPSR_V_BIT : 0u);
}

// result must be a + b modulo 2^32; it is below a exactly when the sum wrapped. 0x7FFFFFFF + 1
// gives N and V set, C clear.
void arm_set_nzcv_add(uint32_t a, uint32_t b, uint32_t result) {
  set_nzcv(result, result < a, ((~(a ^ b) & (a ^ result)) >> 31) != 0);
}

void arm_set_nzcv_adc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result) {
  // Comparing result with a would fail with a carry in: 5 + 0xFFFFFFFF + 1 gives 5 again, though
  // it carried.
  const uint64_t sum = uint64_t{a} + b + (carry_in & 1u);
  set_nzcv(result, (sum >> 32) != 0, ((~(a ^ b) & (a ^ result)) >> 31) != 0);
}

// C means no borrow: 5 - 5 sets it, 3 - 5 clears it. V needs operands of different sign and a
// result whose sign differs from a.
void arm_set_nzcv_sub(uint32_t a, uint32_t b, uint32_t result) {
  set_nzcv(result, a >= b, (((a ^ b) & (a ^ result)) >> 31) != 0);
}

void arm_set_nzcv_sbc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result) {
  // Subtracts as a + ~b + carry, with ~b taken at 32 bits before widening so that bit 32 is the
  // carry. 5 - 5 with carry 0 sums to 0xFFFFFFFF, so C is clear.
  const uint64_t sum = uint64_t{a} + uint64_t{~b} + (carry_in & 1u);
  set_nzcv(result, (sum >> 32) != 0, (((a ^ b) & (a ^ result)) >> 31) != 0);
}

}  // extern "C"
