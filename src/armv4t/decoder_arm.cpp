#include "armv4t/decoder.h"

namespace armv4t {

namespace {

constexpr std::uint32_t bits(std::uint32_t w, int lo, int count) {
  return (w >> lo) & ((1u << count) - 1u);
}
constexpr std::uint8_t bit(std::uint32_t w, int n) { return static_cast<std::uint8_t>((w >> n) & 1u); }

DecodedInsn base_record(std::uint32_t word, std::uint32_t pc) {
  DecodedInsn d;
  d.pc = pc;
  d.raw = word;
  d.cond = static_cast<std::uint8_t>(word >> 28);
  return d;
}

// Register offset of a single transfer: register with an immediate shift.
ShiftedRegister immediate_shift(std::uint32_t word) {
  ShiftedRegister s;
  s.rm = static_cast<std::uint8_t>(bits(word, 0, 4));
  s.type = static_cast<std::uint8_t>(bits(word, 5, 2));
  s.amount = static_cast<std::uint8_t>(bits(word, 7, 5));
  if (bits(word, 5, 7) == 0x3) {  // ROR #0
    s.type = kRrx;
    s.amount = 0;
  }
  return s;
}

void mark_pc_write(DecodedInsn& d) {
  d.is_branch = 1;
  d.is_indirect = 1;
  d.writes_pc = 1;
}

}  // namespace

DecodedInsn make_undefined(std::uint32_t word, std::uint32_t pc) {
  DecodedInsn d = base_record(word, pc);
  d.undefined = 1;
  d.op = kUnd;
  return d;
}

ShifterOperand decode_operand2(std::uint32_t word) {
  ShifterOperand o;
  if (bit(word, 25)) {
    const std::uint32_t r = bits(word, 8, 4) * 2;
    const std::uint32_t v = bits(word, 0, 8);
    o.imm = r == 0 ? v : ((v >> r) | (v << (32 - r)));
    o.imm_carry = r == 0 ? 2 : static_cast<std::int32_t>(o.imm >> 31);
    return o;
  }
  o.is_register = 1;
  o.shift.rm = static_cast<std::uint8_t>(bits(word, 0, 4));
  o.shift.type = static_cast<std::uint8_t>(bits(word, 5, 2));
  if (bit(word, 4)) {
    o.shift.by_register = 1;
    o.shift.amount = static_cast<std::uint8_t>(bits(word, 8, 4));
  } else {
    o.shift.amount = static_cast<std::uint8_t>(bits(word, 7, 5));
    if (bits(word, 5, 7) == 0x3) o.shift.type = kRrx;
  }
  return o;
}

DecodedInsn decode_bx(std::uint32_t word, std::uint32_t pc) {
  DecodedInsn d = base_record(word, pc);
  d.op = kBx;
  d.rm = static_cast<std::uint8_t>(bits(word, 0, 4));
  d.exchange = 1;
  d.is_branch = 1;
  d.is_indirect = 1;
  d.is_return = d.rm == 14;
  return d;
}

DecodedInsn decode_branch(std::uint32_t word, std::uint32_t pc) {
  DecodedInsn d = base_record(word, pc);
  const bool l = bit(word, 24);
  d.op = l ? kBl : kB;
  const std::int32_t offset = static_cast<std::int32_t>(word << 8) >> 8;
  d.target = pc + 8 + static_cast<std::uint32_t>(offset) * 4u;
  d.link = l;
  d.is_call = l;
  d.is_branch = 1;
  return d;
}

DecodedInsn decode_swi(std::uint32_t word, std::uint32_t pc) {
  DecodedInsn d = base_record(word, pc);
  d.op = kSwi;
  d.aux_imm = bits(word, 0, 24);
  return d;
}

DecodedInsn decode_block_transfer(std::uint32_t word, std::uint32_t pc) {
  DecodedInsn d = base_record(word, pc);
  d.load = bit(word, 20);
  d.op = d.load ? kLdm : kStm;
  d.list_base = static_cast<std::uint8_t>(bits(word, 16, 4));
  d.before = bit(word, 24);
  d.increment = bit(word, 23);
  d.user_bank = bit(word, 22);
  d.list_writeback = bit(word, 21);
  d.reg_list = static_cast<std::uint16_t>(word);
  if (d.load && static_cast<std::int16_t>(d.reg_list) <= 0) {
    mark_pc_write(d);
    d.is_return = 1;
  }
  return d;
}

DecodedInsn decode_single_transfer(std::uint32_t word, std::uint32_t pc) {
  DecodedInsn d = base_record(word, pc);
  const bool l = bit(word, 20);
  const bool b = bit(word, 22);
  d.op = l ? (b ? kLdrb : kLdr) : (b ? kStrb : kStr);
  d.rd = static_cast<std::uint8_t>(bits(word, 12, 4));
  d.mem_base = static_cast<std::uint8_t>(bits(word, 16, 4));
  d.pre_index = bit(word, 24);
  d.up = bit(word, 23);
  d.writeback = bit(word, 21) || !d.pre_index;
  d.byte = b;
  d.register_offset = bit(word, 25);
  if (d.register_offset) {
    d.offset_shift = immediate_shift(word);
  } else {
    d.offset_imm = bits(word, 0, 12);
  }
  // A load into r15, and write-back into r15 (a branch to the changed base).
  if ((l && d.rd == 15) || (d.mem_base == 15 && d.writeback)) mark_pc_write(d);
  return d;
}

DecodedInsn decode_halfword_transfer(std::uint32_t word, std::uint32_t pc) {
  const std::uint32_t sh = bits(word, 5, 2);
  const bool l = bit(word, 20);
  std::uint16_t op = kUnd;
  if (!l && sh == 1) op = kStrh;
  else if (l && sh == 1) op = kLdrh;
  else if (l && sh == 2) op = kLdrsb;
  else if (l && sh == 3) op = kLdrsh;
  if (op == kUnd) return make_undefined(word, pc);
  DecodedInsn d = base_record(word, pc);
  d.op = op;
  d.rd = static_cast<std::uint8_t>(bits(word, 12, 4));
  d.mem_base = static_cast<std::uint8_t>(bits(word, 16, 4));
  d.pre_index = bit(word, 24);
  d.up = bit(word, 23);
  d.writeback = bit(word, 21) || !d.pre_index;
  d.register_offset = !bit(word, 22);
  if (d.register_offset) {
    d.offset_shift.rm = static_cast<std::uint8_t>(bits(word, 0, 4));
  } else {
    d.offset_imm = (bits(word, 8, 4) << 4) | bits(word, 0, 4);
  }
  // Write-back into r15 branches to the changed base.
  if (d.mem_base == 15 && d.writeback) mark_pc_write(d);
  return d;
}

DecodedInsn decode_multiply(std::uint32_t word, std::uint32_t pc) {
  DecodedInsn d = base_record(word, pc);
  d.op = bit(word, 21) ? kMla : kMul;
  d.set_flags = bit(word, 20);
  d.rd = static_cast<std::uint8_t>(bits(word, 16, 4));
  d.rn = static_cast<std::uint8_t>(bits(word, 12, 4));
  d.rs = static_cast<std::uint8_t>(bits(word, 8, 4));
  d.rm = static_cast<std::uint8_t>(bits(word, 0, 4));
  return d;
}

DecodedInsn decode_multiply_long(std::uint32_t word, std::uint32_t pc) {
  DecodedInsn d = decode_multiply(word, pc);
  d.op = static_cast<std::uint16_t>(kUmull + bit(word, 21) + 2 * bit(word, 22));
  return d;
}

DecodedInsn decode_swap(std::uint32_t word, std::uint32_t pc) {
  DecodedInsn d = base_record(word, pc);
  d.op = bit(word, 22) ? kSwpb : kSwp;
  d.rn = static_cast<std::uint8_t>(bits(word, 16, 4));
  d.rd = static_cast<std::uint8_t>(bits(word, 12, 4));
  d.rm = static_cast<std::uint8_t>(bits(word, 0, 4));
  return d;
}

DecodedInsn decode_psr_transfer(std::uint32_t word, std::uint32_t pc) {
  DecodedInsn d = base_record(word, pc);
  d.use_spsr = bit(word, 22);
  if (bit(word, 21)) {
    d.op = kMsr;
    d.psr_fields = static_cast<std::uint8_t>(bits(word, 16, 4));
    if (bit(word, 25)) {
      d.operand = decode_operand2(word);
    } else {
      d.operand.is_register = 1;
      d.operand.shift.rm = static_cast<std::uint8_t>(bits(word, 0, 4));
    }
  } else {
    d.op = kMrs;
    d.rd = static_cast<std::uint8_t>(bits(word, 12, 4));
  }
  return d;
}

DecodedInsn decode_data_processing(std::uint32_t word, std::uint32_t pc) {
  DecodedInsn d = base_record(word, pc);
  d.op = static_cast<std::uint16_t>(bits(word, 21, 4) + 1);
  d.set_flags = bit(word, 20);
  d.rn = static_cast<std::uint8_t>(bits(word, 16, 4));
  d.rd = static_cast<std::uint8_t>(bits(word, 12, 4));
  d.operand = decode_operand2(word);
  const bool comparison = d.op >= kTst && d.op <= kCmn;
  if (d.rd == 15 && !comparison) mark_pc_write(d);
  return d;
}

DecodedInsn decode_arm(std::uint32_t word, std::uint32_t pc) {
  // The ARM7TDMI takes bits 5, 6 and 21 of a BX word as don't-care: those words branch too.
  if ((word & 0x0FDFFF90u) == 0x010FFF10u) return decode_bx(word, pc);
  const std::uint32_t b2527 = bits(word, 25, 3);
  if (b2527 == 0x5) return decode_branch(word, pc);
  if (bits(word, 24, 4) == 0xF) return decode_swi(word, pc);
  if (b2527 == 0x4) return decode_block_transfer(word, pc);
  const std::uint32_t b2627 = bits(word, 26, 2);
  if (b2627 == 1) {
    if (bit(word, 25) && bit(word, 4)) return make_undefined(word, pc);
    return decode_single_transfer(word, pc);
  }
  if (b2627 == 0) {
    const bool i = bit(word, 25);
    if (!i && bits(word, 4, 4) == 0x9) {
      const std::uint32_t b2327 = bits(word, 23, 5);
      if (b2327 == 0) return decode_multiply(word, pc);
      if (b2327 == 1) return decode_multiply_long(word, pc);
      if ((word & 0x0FB00000u) == 0x01000000u) return decode_swap(word, pc);
    }
    if (!i && bit(word, 4) && bit(word, 7)) return decode_halfword_transfer(word, pc);
    const std::uint32_t b2124 = bits(word, 21, 4);
    if (!bit(word, 20) && b2124 >= 0x8 && b2124 <= 0xB) return decode_psr_transfer(word, pc);
    return decode_data_processing(word, pc);
  }
  return make_undefined(word, pc);
}

}  // namespace armv4t
