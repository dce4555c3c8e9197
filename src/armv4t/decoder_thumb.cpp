#include "armv4t/decoder.h"

namespace armv4t {

namespace {

constexpr std::uint32_t bits(std::uint32_t w, int lo, int count) {
  return (w >> lo) & ((1u << count) - 1u);
}
constexpr std::uint8_t bit(std::uint32_t w, int n) { return static_cast<std::uint8_t>((w >> n) & 1u); }
constexpr std::uint8_t reg3(std::uint32_t w, int lo) { return static_cast<std::uint8_t>(bits(w, lo, 3)); }

DecodedInsn base_record(std::uint16_t half, std::uint32_t pc) {
  DecodedInsn d;
  d.pc = pc;
  d.thumb = 1;
  d.raw = half;
  d.cond = 14;
  return d;
}

void operand_register(DecodedInsn& d, std::uint8_t rm) {
  d.operand.is_register = 1;
  d.operand.shift.rm = rm;
}

void operand_immediate(DecodedInsn& d, std::uint32_t imm) {
  d.operand.is_register = 0;
  d.operand.imm = imm;
  d.operand.imm_carry = 2;
}

// Single transfer defaults of every Thumb form: pre-indexed, up, no write-back.
DecodedInsn transfer_record(std::uint16_t half, std::uint32_t pc, std::uint16_t op) {
  DecodedInsn d = base_record(half, pc);
  d.op = op;
  d.pre_index = 1;
  d.up = 1;
  return d;
}

std::uint32_t sign_extend(std::uint32_t value, int width) {
  const std::uint32_t m = 1u << (width - 1);
  return (value ^ m) - m;
}

}  // namespace

DecodedInsn make_thumb_undefined(std::uint16_t half, std::uint32_t pc) {
  DecodedInsn d = base_record(half, pc);
  d.undefined = 1;
  return d;
}

DecodedInsn decode_thumb_shift(std::uint16_t h, std::uint32_t pc) {
  DecodedInsn d = base_record(h, pc);
  d.op = kMov;
  d.set_flags = 1;
  d.rd = reg3(h, 0);
  operand_register(d, reg3(h, 3));
  d.operand.shift.type = static_cast<std::uint8_t>(bits(h, 11, 2));
  d.operand.shift.amount = static_cast<std::uint8_t>(bits(h, 6, 5));
  return d;
}

DecodedInsn decode_thumb_add_sub(std::uint16_t h, std::uint32_t pc) {
  DecodedInsn d = base_record(h, pc);
  d.op = bit(h, 9) ? kSub : kAdd;
  d.set_flags = 1;
  d.rd = reg3(h, 0);
  d.rn = reg3(h, 3);
  if (bit(h, 10)) operand_immediate(d, bits(h, 6, 3));
  else operand_register(d, reg3(h, 6));
  return d;
}

DecodedInsn decode_thumb_imm(std::uint16_t h, std::uint32_t pc) {
  static constexpr std::uint16_t kOps[4] = {kMov, kCmp, kAdd, kSub};
  DecodedInsn d = base_record(h, pc);
  d.op = kOps[bits(h, 11, 2)];
  d.set_flags = 1;
  d.rd = d.rn = reg3(h, 8);
  operand_immediate(d, bits(h, 0, 8));
  return d;
}

DecodedInsn decode_thumb_alu(std::uint16_t h, std::uint32_t pc) {
  static constexpr std::uint16_t kOps[16] = {kAnd, kEor, kMov, kMov, kMov, kAdc, kSbc, kMov,
                                             kTst, kRsb, kCmp, kCmn, kOrr, kMul, kBic, kMvn};
  const std::uint32_t alu = bits(h, 6, 4);
  DecodedInsn d = base_record(h, pc);
  d.op = kOps[alu];
  d.set_flags = 1;
  d.rd = d.rn = reg3(h, 0);
  const std::uint8_t rs = reg3(h, 3);
  switch (alu) {
    case 2: case 3: case 4: case 7: {
      static constexpr std::uint8_t kTypes[8] = {0, 0, kLsl, kLsr, kAsr, 0, 0, kRor};
      operand_register(d, d.rd);
      d.operand.shift.type = kTypes[alu];
      d.operand.shift.by_register = 1;
      d.operand.shift.amount = rs;
      break;
    }
    case 9:  // neg: rsb rd, rs, #0
      d.rn = rs;
      operand_immediate(d, 0);
      break;
    case 13:  // mul rd, rd, rs
      d.rm = d.rd;
      d.rs = rs;
      break;
    default:
      operand_register(d, rs);
      break;
  }
  return d;
}

DecodedInsn decode_thumb_hireg(std::uint16_t h, std::uint32_t pc) {
  DecodedInsn d = base_record(h, pc);
  const std::uint8_t rs = static_cast<std::uint8_t>(bits(h, 3, 4));
  const std::uint8_t rd = static_cast<std::uint8_t>(bits(h, 0, 3) | (bit(h, 7) << 3));
  switch (bits(h, 8, 2)) {
    case 0: d.op = kAdd; break;
    case 1: d.op = kCmp; d.set_flags = 1; break;
    case 2: d.op = kMov; break;
    default:
      d.op = kBx;
      d.rm = rs;
      d.exchange = 1;
      d.is_branch = 1;
      d.is_indirect = 1;
      d.is_return = rs == 14;
      return d;
  }
  d.rd = d.rn = rd;
  operand_register(d, rs);
  if (rd == 15 && d.op != kCmp) {
    d.is_branch = 1;
    d.is_indirect = 1;
    d.writes_pc = 1;
  }
  return d;
}

DecodedInsn decode_thumb_pc_load(std::uint16_t h, std::uint32_t pc) {
  DecodedInsn d = transfer_record(h, pc, kLdr);
  d.rd = reg3(h, 8);
  d.mem_base = 15;
  d.offset_imm = bits(h, 0, 8) * 4;
  return d;
}

namespace {

// [rb, ro] transfers: rd in bits 0-2, rb in 3-5, ro in 6-8.
DecodedInsn register_offset_transfer(std::uint16_t h, std::uint32_t pc, std::uint16_t op) {
  DecodedInsn d = transfer_record(h, pc, op);
  d.rd = reg3(h, 0);
  d.mem_base = reg3(h, 3);
  d.register_offset = 1;
  d.offset_shift.rm = reg3(h, 6);
  return d;
}

}  // namespace

DecodedInsn decode_thumb_reg_transfer(std::uint16_t h, std::uint32_t pc) {
  const bool l = bit(h, 11), b = bit(h, 10);
  DecodedInsn d = register_offset_transfer(h, pc, l ? (b ? kLdrb : kLdr) : (b ? kStrb : kStr));
  d.byte = b;
  return d;
}

DecodedInsn decode_thumb_signed_transfer(std::uint16_t h, std::uint32_t pc) {
  static constexpr std::uint16_t kOps[4] = {kStrh, kLdrsb, kLdrh, kLdrsh};
  return register_offset_transfer(h, pc, kOps[bits(h, 10, 2)]);
}

DecodedInsn decode_thumb_imm_transfer(std::uint16_t h, std::uint32_t pc) {
  const bool b = bit(h, 12), l = bit(h, 11);
  DecodedInsn d = transfer_record(h, pc, l ? (b ? kLdrb : kLdr) : (b ? kStrb : kStr));
  d.rd = reg3(h, 0);
  d.mem_base = reg3(h, 3);
  d.offset_imm = bits(h, 6, 5) * (b ? 1u : 4u);
  return d;
}

DecodedInsn decode_thumb_half_transfer(std::uint16_t h, std::uint32_t pc) {
  DecodedInsn d = transfer_record(h, pc, bit(h, 11) ? kLdrh : kStrh);
  d.rd = reg3(h, 0);
  d.mem_base = reg3(h, 3);
  d.offset_imm = bits(h, 6, 5) * 2;
  return d;
}

DecodedInsn decode_thumb_sp_transfer(std::uint16_t h, std::uint32_t pc) {
  DecodedInsn d = transfer_record(h, pc, bit(h, 11) ? kLdr : kStr);
  d.rd = reg3(h, 8);
  d.mem_base = 13;
  d.offset_imm = bits(h, 0, 8) * 4;
  return d;
}

DecodedInsn decode_thumb_address(std::uint16_t h, std::uint32_t pc) {
  DecodedInsn d = base_record(h, pc);
  d.op = kAdd;
  d.rd = reg3(h, 8);
  d.rn = bit(h, 11) ? 13 : 15;
  operand_immediate(d, bits(h, 0, 8) * 4);
  return d;
}

DecodedInsn decode_thumb_sp_adjust(std::uint16_t h, std::uint32_t pc) {
  DecodedInsn d = base_record(h, pc);
  d.op = bit(h, 7) ? kSub : kAdd;
  d.rd = d.rn = 13;
  operand_immediate(d, bits(h, 0, 7) * 4);
  return d;
}

DecodedInsn decode_thumb_push_pop(std::uint16_t h, std::uint32_t pc) {
  DecodedInsn d = base_record(h, pc);
  const bool l = bit(h, 11), r = bit(h, 8);
  d.op = l ? kLdm : kStm;
  d.list_base = 13;
  d.before = !l;
  d.increment = l;
  d.list_writeback = 1;
  d.load = l;
  d.reg_list = static_cast<std::uint16_t>(bits(h, 0, 8));
  if (r) d.reg_list |= l ? 0x8000 : 0x4000;
  if (l && r) {
    d.is_branch = 1;
    d.is_return = 1;
    d.is_indirect = 1;
    d.writes_pc = 1;
  }
  return d;
}

DecodedInsn decode_thumb_block(std::uint16_t h, std::uint32_t pc) {
  DecodedInsn d = base_record(h, pc);
  d.load = bit(h, 11);
  d.op = d.load ? kLdm : kStm;
  d.list_base = reg3(h, 8);
  d.increment = 1;
  d.list_writeback = 1;
  d.reg_list = static_cast<std::uint16_t>(bits(h, 0, 8));
  return d;
}

DecodedInsn decode_thumb_swi(std::uint16_t h, std::uint32_t pc) {
  DecodedInsn d = base_record(h, pc);
  d.op = kSwi;
  d.aux_imm = bits(h, 0, 8);
  return d;
}

DecodedInsn decode_thumb_cond_branch(std::uint16_t h, std::uint32_t pc) {
  const std::uint8_t cond = static_cast<std::uint8_t>(bits(h, 8, 4));
  if (cond == 15) return decode_thumb_swi(h, pc);
  DecodedInsn d = base_record(h, pc);
  d.op = kB;
  d.cond = cond;
  d.target = pc + 4 + sign_extend(bits(h, 0, 8), 8) * 2u;
  d.is_branch = 1;
  return d;
}

DecodedInsn decode_thumb_branch(std::uint16_t h, std::uint32_t pc) {
  DecodedInsn d = base_record(h, pc);
  d.op = kB;
  d.target = pc + 4 + sign_extend(bits(h, 0, 11), 11) * 2u;
  d.is_branch = 1;
  return d;
}

DecodedInsn decode_thumb_long_branch(std::uint16_t h, std::uint32_t pc) {
  DecodedInsn d = base_record(h, pc);
  if (bit(h, 11)) {
    d.op = kBlLo;
    d.aux_imm = bits(h, 0, 11) * 2;
  } else {
    d.op = kBlHi;
    d.target = pc + 4 + (sign_extend(bits(h, 0, 11), 11) << 12);
  }
  d.link = 1;
  d.is_branch = 1;
  d.is_call = 1;
  return d;
}

DecodedInsn decode_thumb(std::uint16_t h, std::uint32_t pc) {
  switch (h >> 13) {
    case 0:
      return bits(h, 11, 2) == 3 ? decode_thumb_add_sub(h, pc) : decode_thumb_shift(h, pc);
    case 1:
      return decode_thumb_imm(h, pc);
    case 2:
      if (bits(h, 10, 3) == 0) return decode_thumb_alu(h, pc);
      if (bits(h, 10, 3) == 1) return decode_thumb_hireg(h, pc);
      if (bits(h, 11, 2) == 1) return decode_thumb_pc_load(h, pc);
      return bit(h, 9) ? decode_thumb_signed_transfer(h, pc) : decode_thumb_reg_transfer(h, pc);
    case 3:
      return decode_thumb_imm_transfer(h, pc);
    case 4:
      return bit(h, 12) ? decode_thumb_sp_transfer(h, pc) : decode_thumb_half_transfer(h, pc);
    case 5:
      if (!bit(h, 12)) return decode_thumb_address(h, pc);
      if ((h & 0x1600) == 0x1400) return decode_thumb_push_pop(h, pc);
      if ((h & 0x1F00) == 0x1000) return decode_thumb_sp_adjust(h, pc);
      return make_thumb_undefined(h, pc);
    case 6:
      if (bits(h, 12, 4) == 0xC) return decode_thumb_block(h, pc);
      if (bits(h, 8, 4) == 0xF) return decode_thumb_swi(h, pc);
      return decode_thumb_cond_branch(h, pc);
    default:
      if (bits(h, 11, 2) == 0) return decode_thumb_branch(h, pc);
      if (bits(h, 11, 2) == 1) return make_thumb_undefined(h, pc);
      return decode_thumb_long_branch(h, pc);
  }
}

}  // namespace armv4t
