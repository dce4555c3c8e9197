// Decoded instruction record and the ARM/Thumb decoders.
//
// The decoders are total and pure: every ARM word and every Thumb halfword
// decodes to a record; unsupported encodings give a record marked undefined.
// They read no memory and keep no state (safe on any thread).
#pragma once

#include <cstdint>

namespace armv4t {

// Operation kinds (DecodedInsn::op).
enum OpKind : std::uint16_t {
  kUnd = 0,
  kAnd = 1,
  kEor = 2,
  kSub = 3,
  kRsb = 4,
  kAdd = 5,
  kAdc = 6,
  kSbc = 7,
  kRsc = 8,
  kTst = 9,
  kTeq = 10,
  kCmp = 11,
  kCmn = 12,
  kOrr = 13,
  kMov = 14,
  kBic = 15,
  kMvn = 16,
  kB = 17,
  kBl = 18,
  kBx = 19,
  kBlx = 20,
  kBlHi = 21,
  kBlLo = 22,
  kLdr = 23,
  kStr = 24,
  kLdrb = 25,
  kStrb = 26,
  kLdrh = 27,
  kStrh = 28,
  kLdrsb = 29,
  kLdrsh = 30,
  kLdm = 31,
  kStm = 32,
  kSwp = 33,
  kSwpb = 34,
  kMul = 35,
  kMla = 36,
  kUmull = 37,
  kUmlal = 38,
  kSmull = 39,
  kSmlal = 40,
  kSwi = 41,
  kMrs = 42,
  kMsr = 43,
};
constexpr std::uint16_t kOpCount = 44;

// Shift type codes. An immediate amount of 0 keeps the ARM meaning: LSR/ASR
// by 0 mean by 32; ROR by 0 is stored as RRX with amount 0.
enum ShiftType : std::uint8_t { kLsl = 0, kLsr = 1, kAsr = 2, kRor = 3, kRrx = 4 };

struct ShiftedRegister {
  std::uint8_t rm = 0;
  std::uint8_t type = 0;
  std::uint8_t by_register = 0;  // amount is a register number
  std::uint8_t amount = 0;       // immediate 0-31, or Rs when by_register
};

struct ShifterOperand {
  std::uint8_t is_register = 0;
  std::uint32_t imm = 0;       // already rotated
  std::int32_t imm_carry = 0;  // 0/1, or 2: C flag unchanged (rotation 0)
  ShiftedRegister shift;
};

struct DecodedInsn {
  std::uint32_t pc = 0;
  std::uint8_t thumb = 0;
  std::uint32_t raw = 0;
  std::uint8_t cond = 0;
  std::uint16_t op = 0;
  std::uint8_t set_flags = 0;
  std::uint8_t rd = 0;
  std::uint8_t rn = 0;
  std::uint8_t rs = 0;
  std::uint8_t rm = 0;
  ShifterOperand operand;
  std::uint8_t mem_base = 0;
  std::uint8_t pre_index = 0;
  std::uint8_t up = 0;
  std::uint8_t writeback = 0;
  std::uint8_t byte = 0;
  std::uint8_t register_offset = 0;
  std::uint32_t offset_imm = 0;
  ShiftedRegister offset_shift;
  std::uint8_t list_base = 0;
  std::uint8_t before = 0;
  std::uint8_t increment = 0;
  std::uint8_t user_bank = 0;
  std::uint8_t list_writeback = 0;
  std::uint8_t load = 0;
  std::uint16_t reg_list = 0;
  std::uint32_t target = 0;
  std::uint8_t link = 0;
  std::uint8_t exchange = 0;
  std::uint32_t aux_imm = 0;
  std::uint8_t psr_fields = 0;
  std::uint8_t use_spsr = 0;
  std::uint8_t is_branch = 0;
  std::uint8_t is_call = 0;
  std::uint8_t is_return = 0;
  std::uint8_t is_indirect = 0;
  std::uint8_t writes_pc = 0;
  std::uint8_t undefined = 0;
};

// 3 for b, bl, bx, blx, bl.lo, swi; 2 for the loads, ldm, swp, swpb; 1 otherwise.
inline int op_class(std::uint16_t op) {
  switch (op) {
    case kB: case kBl: case kBx: case kBlx: case kBlLo: case kSwi:
      return 3;
    case kLdr: case kLdrb: case kLdrh: case kLdrsb: case kLdrsh: case kLdm: case kSwp: case kSwpb:
      return 2;
    default:
      return 1;
  }
}
// True for single/block transfers (23-32) and multiplies (35-40).
inline bool op_is_memory_or_multiply(std::uint16_t op) {
  return (op >= kLdr && op <= kStm) || (op >= kMul && op <= kSmlal);
}

// ARM.
DecodedInsn decode_arm(std::uint32_t word, std::uint32_t pc);
DecodedInsn decode_bx(std::uint32_t word, std::uint32_t pc);
DecodedInsn decode_branch(std::uint32_t word, std::uint32_t pc);
DecodedInsn decode_swi(std::uint32_t word, std::uint32_t pc);
DecodedInsn decode_block_transfer(std::uint32_t word, std::uint32_t pc);
DecodedInsn decode_single_transfer(std::uint32_t word, std::uint32_t pc);
DecodedInsn decode_halfword_transfer(std::uint32_t word, std::uint32_t pc);
DecodedInsn decode_multiply(std::uint32_t word, std::uint32_t pc);
DecodedInsn decode_multiply_long(std::uint32_t word, std::uint32_t pc);
DecodedInsn decode_swap(std::uint32_t word, std::uint32_t pc);
DecodedInsn decode_psr_transfer(std::uint32_t word, std::uint32_t pc);
DecodedInsn decode_data_processing(std::uint32_t word, std::uint32_t pc);
DecodedInsn make_undefined(std::uint32_t word, std::uint32_t pc);
// Shifter operand from bits 0-11 and bit 25 of an ARM word.
ShifterOperand decode_operand2(std::uint32_t word);

// Thumb (format numbers of the ARM7TDMI documentation in brackets).
DecodedInsn decode_thumb(std::uint16_t half, std::uint32_t pc);
DecodedInsn decode_thumb_shift(std::uint16_t half, std::uint32_t pc);              // 1
DecodedInsn decode_thumb_add_sub(std::uint16_t half, std::uint32_t pc);            // 2
DecodedInsn decode_thumb_imm(std::uint16_t half, std::uint32_t pc);                // 3
DecodedInsn decode_thumb_alu(std::uint16_t half, std::uint32_t pc);                // 4
DecodedInsn decode_thumb_hireg(std::uint16_t half, std::uint32_t pc);              // 5
DecodedInsn decode_thumb_pc_load(std::uint16_t half, std::uint32_t pc);            // 6
DecodedInsn decode_thumb_reg_transfer(std::uint16_t half, std::uint32_t pc);       // 7
DecodedInsn decode_thumb_signed_transfer(std::uint16_t half, std::uint32_t pc);    // 8
DecodedInsn decode_thumb_imm_transfer(std::uint16_t half, std::uint32_t pc);       // 9
DecodedInsn decode_thumb_half_transfer(std::uint16_t half, std::uint32_t pc);      // 10
DecodedInsn decode_thumb_sp_transfer(std::uint16_t half, std::uint32_t pc);        // 11
DecodedInsn decode_thumb_address(std::uint16_t half, std::uint32_t pc);            // 12
DecodedInsn decode_thumb_sp_adjust(std::uint16_t half, std::uint32_t pc);          // 13
DecodedInsn decode_thumb_push_pop(std::uint16_t half, std::uint32_t pc);           // 14
DecodedInsn decode_thumb_block(std::uint16_t half, std::uint32_t pc);              // 15
DecodedInsn decode_thumb_cond_branch(std::uint16_t half, std::uint32_t pc);        // 16 (17 for cond 15)
DecodedInsn decode_thumb_swi(std::uint16_t half, std::uint32_t pc);                // 17
DecodedInsn decode_thumb_branch(std::uint16_t half, std::uint32_t pc);             // 18
DecodedInsn decode_thumb_long_branch(std::uint16_t half, std::uint32_t pc);        // 19
DecodedInsn make_thumb_undefined(std::uint16_t half, std::uint32_t pc);

}  // namespace armv4t
