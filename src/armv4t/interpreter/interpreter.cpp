/*
 * Carries out one already decoded ARM or Thumb instruction on a register file and a bus and, when
 * asked, works out its cycle count. execute tests the condition, then dispatches on the operation
 * kind to one helper per instruction family. The helpers share no state beyond the Cpu; each
 * reports its data cycles, prefetch adjustment and any r15 write in an Exec record. execute turns
 * that record into the cycle total and the returned ExecResult, and steps r15 past the instruction
 * only when nothing wrote it. Shifter operands that name r15 are built from insn.pc plus the
 * pipeline offset.
 */
#include "armv4t/interpreter/interpreter.h"

namespace armv4t {

namespace {

// Zero is split off because the left shift would then be by 32, which C++ leaves undefined for a
// 32-bit value. Amounts count modulo 32, so rotating by 32 returns v unchanged.
inline std::uint32_t ror32(std::uint32_t v, unsigned amount) {
  amount &= 31;
  return amount == 0 ? v : (v >> amount) | (v << (32 - amount));
}

inline unsigned popcount16(std::uint16_t v) { return static_cast<unsigned>(__builtin_popcount(v)); }

// Shift by an amount taken from a register (low 8 bits), with the register rules.
ShifterResult shift_by_register(std::uint32_t value, std::uint8_t type, std::uint32_t amount,
                                std::uint32_t carry_in) {
  // An amount register of 0x100 acts as 0 and leaves both value and carry alone, while 0x20 is a
  // real shift by 32 with its own carry.
  amount &= 0xFF;
  if (amount == 0) return {value, carry_in};
  switch (type) {
    case kLsl:
      // The carry is the last bit shifted out: LSL by 4 takes bit 28. At exactly 32 there is still
      // such a bit, beyond that the carry is 0. The ranges are handled apart because a C++ shift
      // by 32 or more is undefined.
      if (amount < 32) return {value << amount, (value >> (32 - amount)) & 1};
      if (amount == 32) return {0, value & 1};
      return {0, 0};
    case kLsr:
      if (amount < 32) return {value >> amount, (value >> (amount - 1)) & 1};
      if (amount == 32) return {0, value >> 31};
      return {0, 0};
    case kAsr:
      if (amount < 32) {
        return {static_cast<std::uint32_t>(static_cast<std::int32_t>(value) >> amount),
                (value >> (amount - 1)) & 1};
      }
      // From 32 upwards the result and the carry are copies of the sign bit: 0x80000000 shifted by
      // 40 gives 0xFFFFFFFF with carry 1.
      return {static_cast<std::uint32_t>(static_cast<std::int32_t>(value) >> 31), value >> 31};
    case kRor: {
      // An amount such as 32 or 64 leaves the value as it is but still sets the carry to bit 31,
      // unlike an amount byte of 0, which returned early with the old carry.
      const std::uint32_t r = ror32(value, amount);
      return {r, r >> 31};
    }
    case kRrx:
      return {(carry_in << 31) | (value >> 1), value & 1};
    default:
      return {value, carry_in};
  }
}

// Shift by an immediate amount: LSR/ASR by 0 mean by 32, ROR by 0 keeps the value.
ShifterResult shift_by_immediate(std::uint32_t value, std::uint8_t type, std::uint32_t amount,
                                 std::uint32_t carry_in) {
  // Relies on an amount of 0 to 31. There is no branch for 32 and up here, and a C++ shift that
  // wide would be undefined.
  switch (type) {
    case kLsl:
      if (amount == 0) return {value, carry_in};
      return {value << amount, (value >> (32 - amount)) & 1};
    case kLsr:
      if (amount == 0) return {0, value >> 31};
      return {value >> amount, (value >> (amount - 1)) & 1};
    case kAsr:
      if (amount == 0) {
        return {static_cast<std::uint32_t>(static_cast<std::int32_t>(value) >> 31), value >> 31};
      }
      return {static_cast<std::uint32_t>(static_cast<std::int32_t>(value) >> amount),
              (value >> (amount - 1)) & 1};
    case kRor:
      if (amount == 0) return {value, carry_in};
      return shift_by_register(value, kRor, amount, carry_in);
    // The old carry enters at bit 31 and bit 0 leaves into the carry: value 3 with carry 1 gives
    // 0x80000001 and carry 1.
    case kRrx:
      return {(carry_in << 31) | (value >> 1), value & 1};
    default:
      return {value, carry_in};
  }
}

inline std::uint32_t size_of(const DecodedInsn& insn) { return insn.thumb ? 2u : 4u; }

// r15 cleared of its low bits for a data-processing result or single load.
inline std::uint32_t align_pc(std::uint32_t value, const DecodedInsn& insn) {
  // Bit 0 is dropped for Thumb and bits 0 and 1 for ARM. The T bit is not touched, so the current
  // instruction set goes on whatever the low bits were.
  return value & (insn.thumb ? ~1u : ~3u);
}

inline void set_nz(Cpu& cpu, std::uint32_t result) {
  cpu.n = static_cast<std::uint8_t>(result >> 31);
  cpu.z = result == 0;
}

// Register as User mode sees it (LDM/STM with the ^ suffix).
std::uint32_t& user_register(Cpu& cpu, unsigned r) {
  // r8 to r12 have a separate User copy only while the CPU is in FIQ mode; r13 and r14 are banked
  // in each mode that has an SPSR. The returned reference lets a load write and a store read the
  // User copy through the same path.
  if (r >= 8 && r <= 12) return cpu.mode == kModeFiq ? cpu.r8_r12_usr[r - 8] : cpu.R[r];
  if (r == 13 || r == 14) {
    if (!mode_has_spsr(cpu.mode)) return cpu.R[r];
    return r == 13 ? cpu.r13_bank[0] : cpu.r14_usr;
  }
  return cpu.R[r];
}

// What a helper hands back to execute, for the cycle sum and the choice of ExecResult. Where
// restored is set, wrote_pc is set too; execute tests restored first, or an exception return would
// be reported as a plain branch.
struct Exec {
  std::uint32_t data = 0;      // B: data cycles
  std::int64_t prefetch = 0;   // P: prefetch adjustment
  bool wrote_pc = false;       // W
  bool restored = false;       // E
};

// Difference between the bus's prefetch price and the plain count, so it can be negative. A bus
// without its own prefetch model contributes 0.
inline std::int64_t prefetch_delta(Bus& bus, std::uint32_t cycles, const DecodedInsn& insn) {
  if (!bus.custom_prefetch_cycles()) return 0;
  return static_cast<std::int64_t>(bus.prefetch_cycles(cycles, insn.pc, insn.thumb != 0)) -
         static_cast<std::int64_t>(cycles);
}

// The second operand, inline into data processing (every interpreted ALU instruction asks).
[[gnu::always_inline]] inline ShifterResult operand2(const Cpu& cpu, const DecodedInsn& insn) {
  const ShifterOperand& o = insn.operand;
  // An imm_carry of 2 means the immediate leaves the carry flag as it was; 0 and 1 are the new
  // carry itself.
  if (!o.is_register) return {o.imm, o.imm_carry == 2 ? cpu.c : static_cast<std::uint32_t>(o.imm_carry & 1)};
  const ShiftedRegister& s = o.shift;
  if (s.by_register) {
    // In ARM state r15 reads 12 ahead when the shift amount comes from a register, and 8 ahead
    // with an immediate amount: at 0x08000000 that is 0x0800000C against 0x08000008.
    const std::uint32_t value =
        s.rm == 15 ? insn.pc + (insn.thumb ? 4u : 12u) : cpu.R[s.rm & 15];
    const std::uint32_t amount =
        (s.amount & 15) == 15 ? insn.pc + (insn.thumb ? 8u : 12u) : cpu.R[s.amount & 15];
    return shift_by_register(value, s.type, amount, cpu.c);
  }
  const std::uint32_t value = (s.rm & 15) == 15 ? insn.pc + (insn.thumb ? 4u : 8u) : cpu.R[s.rm & 15];
  return shift_by_immediate(value, s.type, s.amount, cpu.c);
}

// Both operands and the incoming carry are read before anything is written, so rd may be the same
// register as rn or rm. Comparisons leave early without touching rd.
void exec_data_processing(Cpu& cpu, const DecodedInsn& insn, Exec& x) {
  const ShifterResult op2 = operand2(cpu, insn);
  const bool reg_shift = insn.operand.is_register && insn.operand.shift.by_register;
  std::uint32_t a;
  if (insn.rn == 15) {
    if (insn.thumb) {
      a = insn.pc + 4;
      const bool arithmetic = (insn.op >= kSub && insn.op <= kRsc) || insn.op == kCmp || insn.op == kCmn;
      // Thumb arithmetic with an immediate sees r15 word-aligned: at 0x08000102 the value
      // 0x08000106 becomes 0x08000104. Register forms keep bit 1.
      if (arithmetic && !insn.operand.is_register) a &= ~3u;
    } else {
      a = insn.pc + (reg_shift ? 12 : 8);
    }
  } else {
    a = cpu.R[insn.rn];
  }
  const std::uint32_t b = op2.value;
  const std::uint32_t c_in = cpu.c;
  std::uint32_t result = 0;
  bool logical = false;
  std::uint64_t wide = 0;
  bool overflow = false;
  // One adder serves all arithmetic kinds. Subtraction adds the complement plus 1, so the carry
  // means "no borrow": 5 - 3 is 5 + 0xFFFFFFFC + 1, which carries out of bit 31, while 3 - 5 does
  // not. Overflow is set when p and q have the same sign and the result has the other.
  auto add = [&](std::uint32_t p, std::uint32_t q, std::uint32_t carry) {
    wide = std::uint64_t(p) + q + carry;
    result = static_cast<std::uint32_t>(wide);
    overflow = ((~(p ^ q)) & (p ^ result)) >> 31;
  };
  switch (insn.op) {
    case kAnd: case kTst: result = a & b; logical = true; break;
    case kEor: case kTeq: result = a ^ b; logical = true; break;
    case kOrr: result = a | b; logical = true; break;
    case kBic: result = a & ~b; logical = true; break;
    case kMov: result = b; logical = true; break;
    case kMvn: result = ~b; logical = true; break;
    case kSub: case kCmp: add(a, ~b, 1); break;
    case kRsb: add(b, ~a, 1); break;
    case kAdd: case kCmn: add(a, b, 0); break;
    case kAdc: add(a, b, c_in); break;
    case kSbc: add(a, ~b, c_in); break;
    case kRsc: add(b, ~a, c_in); break;
    default: break;
  }
  auto write_flags = [&] {
    set_nz(cpu, result);
    // A logical operation takes C from the shifter and leaves V alone; an arithmetic one sets both
    // from the adder.
    if (logical) {
      cpu.c = static_cast<std::uint8_t>(op2.carry);
    } else {
      cpu.c = static_cast<std::uint8_t>(wide >> 32);
      cpu.v = overflow;
    }
  };
  const bool comparison = insn.op >= kTst && insn.op <= kCmn;
  if (comparison) {
    // An ARM comparison with an rd field of 15 (the old "p" form) in a mode
    // with an SPSR writes the flags and then copies the SPSR into the CPSR:
    // the mode and register banks change, r15 is not written and the next
    // instruction runs in the restored mode. Thumb has no such form: there rd
    // names the first operand (cmp r15, rX).
    write_flags();
    if (!insn.thumb && insn.rd == 15) restore_cpsr_from_spsr(cpu);
    return;
  }
  if (insn.rd != 15) {
    if (insn.set_flags) write_flags();
    cpu.R[insn.rd] = result;
    return;
  }
  x.wrote_pc = true;
  // With an SPSR at hand, a flag-setting write to r15 is an exception return and the flags come
  // from the SPSR, so write_flags must not run. User and System mode have no SPSR and go on to an
  // ordinary branch that sets flags.
  if (insn.set_flags && mode_has_spsr(cpu.mode)) {
    exception_return(cpu, result);
    x.restored = true;
    return;
  }
  if (insn.set_flags) write_flags();
  cpu.R[15] = align_pc(result, insn);
}

void exec_single_transfer(Cpu& cpu, Bus& bus, const DecodedInsn& insn, Exec& x) {
  // A Thumb literal load uses the word-aligned r15: an instruction at 0x08000002 gets the base
  // 0x08000004.
  const std::uint32_t base = insn.mem_base == 15
                                 ? (insn.thumb ? ((insn.pc + 4) & ~3u) : insn.pc + 8)
                                 : cpu.R[insn.mem_base];
  std::uint32_t offset = insn.offset_imm;
  if (insn.register_offset) {
    const ShiftedRegister& s = insn.offset_shift;
    offset = shift_by_immediate(cpu.R[s.rm], s.type, s.amount, cpu.c).value;
  }
  // changed is the base after the offset. A pre-indexed transfer accesses that address, a
  // post-indexed one the old base; write-back stores changed in both cases.
  const std::uint32_t changed = insn.up ? base + offset : base - offset;
  const std::uint32_t address = insn.pre_index ? changed : base;
  const bool is_load = insn.op == kLdr || insn.op == kLdrb || insn.op == kLdrh ||
                       insn.op == kLdrsb || insn.op == kLdrsh;
  std::uint8_t width = 4;
  if (insn.op == kLdrb || insn.op == kStrb || insn.op == kLdrsb) width = 1;
  else if (insn.op == kLdrh || insn.op == kStrh || insn.op == kLdrsh) width = 2;
  x.data = bus_access_cycles(bus, address, width, false);
  // Only accesses below the cartridge area at 0x08000000 get a prefetch adjustment. A load passes
  // one cycle more than its data cycles.
  if (address < 0x08000000u) x.prefetch = prefetch_delta(bus, x.data + (is_load ? 1 : 0), insn);

  // Write-back into r15 (ARM only: Thumb has no such form) branches to the changed base.
  const bool write_back = insn.writeback;
  auto write_base = [&] {
    if (insn.mem_base != 15) {
      cpu.R[insn.mem_base] = changed;
      return;
    }
    cpu.R[15] = align_pc(changed, insn);
    x.wrote_pc = true;
  };
  if (is_load) {
    std::uint32_t value = 0;
    switch (insn.op) {
      // A misaligned word load reads the aligned word and rotates the addressed byte down to bits
      // 0 to 7: with 0x44332211 in memory, an address ending in 2 yields 0x22114433.
      case kLdr: value = ror32(bus.read32(address & ~3u), 8 * (address & 3)); break;
      case kLdrb: value = bus.read8(address); break;
      case kLdrh:
        // From an odd address the aligned halfword is rotated by 8 across all 32 bits, so 0x2211
        // becomes 0x11000022.
        value = (address & 1) ? ror32(bus.read16(address - 1), 8) : bus.read16(address);
        break;
      case kLdrsb:
        value = static_cast<std::uint32_t>(static_cast<std::int8_t>(bus.read8(address)));
        break;
      default:  // ldrsh
        // From an odd address only the addressed byte is read, and it is sign-extended from bit 7
        // instead of bit 15.
        value = (address & 1)
                    ? static_cast<std::uint32_t>(static_cast<std::int8_t>(bus.read8(address)))
                    : static_cast<std::uint32_t>(static_cast<std::int16_t>(bus.read16(address)));
        break;
    }
    if (insn.rd == 15) {
      cpu.R[15] = align_pc(value, insn);
      x.wrote_pc = true;
    } else {
      cpu.R[insn.rd] = value;
    }
    // The loaded value wins over the write-back into the same register.
    if (write_back && insn.mem_base != insn.rd) write_base();
    return;
  }
  // A stored r15 is the instruction address + 12, not the + 8 that the same register gives as a
  // base.
  const std::uint32_t value = insn.rd == 15 ? insn.pc + 12 : cpu.R[insn.rd];
  switch (insn.op) {
    case kStrb: bus.write8(address, static_cast<std::uint8_t>(value)); break;
    case kStrh: bus.write16(address & ~1u, static_cast<std::uint16_t>(value)); break;
    default: bus.write32(address & ~3u, value); break;
  }
  if (write_back) write_base();
}

void load_pc_from_block(Cpu& cpu, const DecodedInsn& insn, std::uint32_t value, Exec& x) {
  // Bit 0 of the loaded word is dropped, not used to choose the instruction set. With the ^ suffix
  // in a mode that has an SPSR, the load is an exception return instead of a branch.
  value &= ~1u;
  if (insn.user_bank && mode_has_spsr(cpu.mode)) {
    exception_return(cpu, value);
    x.restored = true;
  } else {
    cpu.R[15] = value;
  }
  x.wrote_pc = true;
}

void exec_block_transfer(Cpu& cpu, Bus& bus, const DecodedInsn& insn, Exec& x) {
  const unsigned rb = insn.list_base;
  const std::uint32_t base = cpu.R[rb];
  const bool is_load = insn.op == kLdm;
  // An empty list transfers r15 alone but moves the base by 64, as if sixteen registers were
  // listed. Descending from 0x100, the "before" form accesses 0xC0 and the "after" form 0xC4.
  if (insn.reg_list == 0) {
    const std::uint32_t final_base = insn.increment ? base + 64 : base - 64;
    const std::uint32_t address =
        insn.increment ? (insn.before ? base + 4 : base) : (insn.before ? final_base : final_base + 4);
    x.data = bus_access_cycles(bus, address & ~3u, 4, false);
    if (address < 0x08000000u) x.prefetch = prefetch_delta(bus, x.data + (is_load ? 1 : 0), insn);
    if (is_load) {
      const std::uint32_t value = bus.read32(address & ~3u);
      if (insn.list_writeback) cpu.R[rb] = final_base;
      load_pc_from_block(cpu, insn, value, x);
    } else {
      bus.write32(address & ~3u, stored_pc_value(insn));
      if (insn.list_writeback) cpu.R[rb] = final_base;
    }
    return;
  }
  const unsigned count = popcount16(insn.reg_list);
  // Registers go in rising order to rising addresses, so a descending transfer starts at its
  // lowest slot: three registers below 0x100 start at 0xF4 ("before") or 0xF8 ("after").
  const std::uint32_t final_base = insn.increment ? base + 4 * count : base - 4 * count;
  std::uint32_t address = insn.increment ? (insn.before ? base + 4 : base)
                                         : (insn.before ? final_base : final_base + 4);
  const std::uint32_t first_address = address;
  const bool r15_listed = (insn.reg_list & 0x8000) != 0;
  // The ^ suffix selects the User registers, except on a load that lists r15, where it asks for
  // the CPSR to be restored instead.
  const bool user = insn.user_bank && (!is_load || !r15_listed);
  const bool custom_access = bus.custom_access_cycles();
  std::uint32_t data = 0;
  bool sequential = false;
  std::uint32_t pc_value = 0;
  for (unsigned r = 0; r < 16; ++r) {
    if (!(insn.reg_list & (1u << r))) continue;
    const std::uint32_t at = address & ~3u;
    data += custom_access ? bus.access_cycles(at, 4, sequential) : 1u;
    sequential = true;
    if (is_load) {
      const std::uint32_t value = bus.read32(at);
      if (r == 15) pc_value = value;
      else if (user) user_register(cpu, r) = value;
      else cpu.R[r] = value;
    } else {
      std::uint32_t value;
      if (r == 15) {
        value = stored_pc_value(insn);
      } else if (r == rb && insn.list_writeback && (insn.reg_list & ((1u << r) - 1)) != 0) {
        // A listed base is stored with its old value only when it is the lowest register in the
        // list. In stm r1!, {r0, r1} a lower register comes first, so r1 is stored already
        // updated.
        value = final_base;
      } else if (user) {
        value = user_register(cpu, r);
      } else {
        value = cpu.R[r];
      }
      bus.write32(at, value);
    }
    address += 4;
  }
  x.data = data;
  if (first_address < 0x08000000u) x.prefetch = prefetch_delta(bus, data + (is_load ? 1 : 0), insn);
  // A loaded base keeps the loaded value. Write-back must come before r15 is loaded, because that
  // load may restore the CPSR and with it change which bank R[rb] belongs to.
  if (insn.list_writeback && !(is_load && (insn.reg_list & (1u << rb)))) cpu.R[rb] = final_base;
  if (is_load && r15_listed) load_pc_from_block(cpu, insn, pc_value, x);
}

// The old memory value is read before the store, and rd is written last, so rd and rm may be the
// same register. A misaligned word swap stores to the aligned word and rotates only the loaded
// value.
void exec_swap(Cpu& cpu, Bus& bus, const DecodedInsn& insn, Exec& x) {
  const std::uint32_t address = cpu.R[insn.rn];
  const bool is_byte = insn.op == kSwpb;
  const std::uint32_t a =
      is_byte ? bus_access_cycles(bus, address, 1, false) : bus_access_cycles(bus, address & ~3u, 4, false);
  x.data = 2 * a;
  if (address < 0x08000000u) x.prefetch = prefetch_delta(bus, a + 1, insn) + prefetch_delta(bus, a, insn);
  if (is_byte) {
    const std::uint32_t loaded = bus.read8(address);
    bus.write8(address, static_cast<std::uint8_t>(cpu.R[insn.rm]));
    cpu.R[insn.rd] = loaded;
  } else {
    const std::uint32_t loaded = bus.read32(address & ~3u);
    bus.write32(address & ~3u, cpu.R[insn.rm]);
    cpu.R[insn.rd] = ror32(loaded, 8 * (address & 3));
  }
}

void exec_multiply(Cpu& cpu, Bus& bus, const DecodedInsn& insn, Exec& x) {
  // Both factors are copied first, because rd may be one of them and the cycle count below still
  // needs the original values.
  const std::uint32_t m = cpu.R[insn.rm];
  const std::uint32_t s = cpu.R[insn.rs];
  switch (insn.op) {
    case kMul:
    case kMla: {
      std::uint32_t result = m * s;
      if (insn.op == kMla) result += cpu.R[insn.rn];
      cpu.R[insn.rd] = result;
      if (insn.set_flags) set_nz(cpu, result);
      // The multiplier whose leading bytes decide the time is rs, except in the Thumb mul, where
      // it is rm.
      x.data = insn.op == kMla ? multiply_cycles(s, true, 1) : multiply_cycles(insn.thumb ? m : s, true, 0);
      break;
    }
    default: {
      const bool is_signed = insn.op == kSmull || insn.op == kSmlal;
      const bool accumulate = insn.op == kUmlal || insn.op == kSmlal;
      std::uint64_t product = is_signed
          ? static_cast<std::uint64_t>(std::int64_t(static_cast<std::int32_t>(m)) *
                                       std::int64_t(static_cast<std::int32_t>(s)))
          : std::uint64_t(m) * s;
      // In long multiplies rn is the low word and rd the high word, both of the accumulator read
      // here and of the result written after it.
      if (accumulate) product += (std::uint64_t(cpu.R[insn.rd]) << 32) | cpu.R[insn.rn];
      cpu.R[insn.rn] = static_cast<std::uint32_t>(product);
      cpu.R[insn.rd] = static_cast<std::uint32_t>(product >> 32);
      if (insn.set_flags) {
        cpu.n = static_cast<std::uint8_t>(product >> 63);
        cpu.z = product == 0;
      }
      x.data = multiply_cycles(s, is_signed, accumulate ? 2 : 1);
      break;
    }
  }
  x.prefetch = prefetch_delta(bus, x.data, insn);
}

void exec_msr(Cpu& cpu, const DecodedInsn& insn) {
  const std::uint32_t value = insn.operand.is_register ? cpu.R[insn.operand.shift.rm] : insn.operand.imm;
  // Each of the four field bits opens one byte of the status register: a field value of 8 gives
  // the mask 0xFF000000, so only the top byte with the flags changes.
  std::uint32_t mask = 0;
  if (insn.psr_fields & 1) mask |= 0x000000FFu;
  if (insn.psr_fields & 2) mask |= 0x0000FF00u;
  if (insn.psr_fields & 4) mask |= 0x00FF0000u;
  if (insn.psr_fields & 8) mask |= 0xFF000000u;
  if (insn.use_spsr) {
    // User and System mode have no SPSR (nor has an invalid mode a slot of its own): nothing changes.
    if (bank_index(cpu.mode) == 0) return;
    std::uint32_t& spsr = cpu.spsr[bank_index(cpu.mode)];
    spsr = (spsr & ~mask) | (value & mask);
    return;
  }
  // In User mode the mask shrinks to the top byte, so such an MSR cannot change the mode bits.
  if (cpu.mode == kModeUser) mask &= 0xFF000000u;
  // The old mode has to be kept here, since unpack_cpsr overwrites it and msr_bank_switch needs to
  // know which mode was left.
  const std::uint32_t old_mode = cpu.mode;
  unpack_cpsr(cpu, (pack_cpsr(cpu) & ~mask) | (value & mask));
  if (cpu.mode != old_mode) msr_bank_switch(cpu, old_mode);
}

}  // namespace

const char* exec_result_name(ExecResult result) {
  switch (result) {
    case ExecResult::Next: return "Next";
    case ExecResult::Branch: return "Branch";
    case ExecResult::ExceptionReturn: return "ExceptionReturn";
    case ExecResult::SoftwareInterrupt: return "SoftwareInterrupt";
    case ExecResult::Undefined: return "Undefined";
    case ExecResult::NotImplemented: return "NotImplemented";
  }
  return "?";
}

// m is the number of low bytes that matter: 0x1234 gives 2. The signed rule also ignores leading
// ones, so 0xFFFFFFF0 gives 1 there but 4 under the unsigned rule.
std::uint32_t multiply_cycles(std::uint32_t operand, bool signed_rule, std::uint32_t base) {
  std::uint32_t m;
  if (signed_rule) {
    const std::uint32_t top24 = operand >> 8, top16 = operand >> 16, top8 = operand >> 24;
    if (top24 == 0 || top24 == 0xFFFFFFu) m = 1;
    else if (top16 == 0 || top16 == 0xFFFFu) m = 2;
    else if (top8 == 0 || top8 == 0xFFu) m = 3;
    else m = 4;
  } else {
    m = operand < 0x100u ? 1 : operand < 0x10000u ? 2 : operand < 0x1000000u ? 3 : 4;
  }
  return base + m;
}

std::uint32_t read_operand_register(const std::uint32_t* registers, unsigned reg,
                                    const DecodedInsn& insn) {
  reg &= 15;
  if (reg == 15) return insn.pc + (insn.thumb ? 4u : 8u);
  return registers[reg];
}

std::uint32_t stored_pc_value(const DecodedInsn& insn) {
  // In Thumb state bit 1 is cleared before the last 4 is added: an instruction at 0x08000102
  // stores 0x08000108.
  return insn.thumb ? ((insn.pc + 4) & ~2u) + 4 : insn.pc + 12;
}

ShifterResult shifter_operand(const Cpu& cpu, const DecodedInsn& insn) { return operand2(cpu, insn); }

ExecResult execute(Cpu& cpu, Bus& bus, const DecodedInsn& insn, int* cycles) {
  const bool count = cycles != nullptr;
  const bool custom_waits = count && bus.custom_wait_states();
  // This test comes before the undefined check, so an undefined record whose condition fails is
  // simply skipped at the cost of its fetch.
  if (!condition_passed(insn.cond, cpu)) {
    if (count) *cycles = 1 + static_cast<int>(custom_waits ? bus.wait_states(insn.pc, insn.thumb, true) : 0);
    cpu.R[15] = insn.pc + size_of(insn);
    return ExecResult::Next;
  }
  if (insn.undefined) {
    if (count) *cycles = 1;
    return ExecResult::Undefined;
  }
  Exec x;
  switch (insn.op) {
    case kAnd: case kEor: case kSub: case kRsb: case kAdd: case kAdc: case kSbc: case kRsc:
    case kTst: case kTeq: case kCmp: case kCmn: case kOrr: case kMov: case kBic: case kMvn:
      exec_data_processing(cpu, insn, x);
      break;
    case kB:
      cpu.R[15] = insn.target;
      x.wrote_pc = true;
      break;
    case kBl:
      cpu.R[14] = insn.pc + size_of(insn);
      cpu.R[15] = insn.target;
      x.wrote_pc = true;
      break;
    case kBx: {
      const std::uint32_t v = read_operand_register(cpu.R, insn.rm, insn);
      cpu.R[15] = v & ~1u;
      // cpu.t and cpu.thumb are set together so that the two copies of the state bit agree.
      cpu.t = cpu.thumb = static_cast<std::uint8_t>(v & 1);
      x.wrote_pc = true;
      break;
    }
    // A Thumb bl is two instructions that hand over through r14. This half leaves the upper part
    // of the target there; the second half must read it before replacing r14 with the return
    // address, whose bit 0 is set so that a later bx lr stays in Thumb.
    case kBlHi:
      cpu.R[14] = insn.target;
      break;
    case kBlLo: {
      const std::uint32_t target = (cpu.R[14] + insn.aux_imm) & ~1u;
      cpu.R[14] = (insn.pc + 2) | 1u;
      cpu.R[15] = target;
      x.wrote_pc = true;
      break;
    }
    case kLdr: case kStr: case kLdrb: case kStrb: case kLdrh: case kStrh: case kLdrsb: case kLdrsh:
      exec_single_transfer(cpu, bus, insn, x);
      break;
    case kLdm: case kStm:
      exec_block_transfer(cpu, bus, insn, x);
      break;
    case kSwp: case kSwpb:
      exec_swap(cpu, bus, insn, x);
      break;
    case kMul: case kMla: case kUmull: case kUmlal: case kSmull: case kSmlal:
      exec_multiply(cpu, bus, insn, x);
      break;
    case kSwi:
      if (count) *cycles = 3 + static_cast<int>(custom_waits ? bus.wait_states(insn.pc, insn.thumb, true) : 0);
      return ExecResult::SoftwareInterrupt;
    case kMrs:
      // In User and System mode, which have no SPSR, MRS SPSR reads the CPSR.
      cpu.R[insn.rd & 15] =
          insn.use_spsr && mode_has_spsr(cpu.mode) ? cpu.spsr[bank_index(cpu.mode)] : pack_cpsr(cpu);
      break;
    case kMsr:
      exec_msr(cpu, insn);
      break;
    default:  // blx, UND without the flag, out-of-range kinds
      if (count) *cycles = 1;
      return ExecResult::NotImplemented;
  }
  if (count) {
    // The sum is the kind's class value plus data cycles and prefetch adjustment, then 1 for a
    // shift amount taken from a register, and 2 when a kind outside kB to kBlLo writes r15.
    std::int64_t total = op_class(insn.op) + static_cast<std::int64_t>(x.data) + x.prefetch;
    if (insn.op <= kMvn && insn.operand.is_register && insn.operand.shift.by_register) total += 1;
    if (x.wrote_pc && !(insn.op >= kB && insn.op <= kBlLo)) total += 2;
    if (custom_waits) {
      total += bus.wait_states(insn.pc, insn.thumb, !op_is_memory_or_multiply(insn.op));
      // A write to r15 adds the wait states of two fetches at the new address. cpu.t is used here
      // instead of insn.thumb because bx or an exception return may have changed the instruction
      // set.
      if (x.wrote_pc) {
        total += bus.wait_states(cpu.R[15], cpu.t, false);
        total += bus.wait_states(cpu.R[15], cpu.t, true);
      }
    }
    *cycles = static_cast<int>(total);
  }
  if (x.restored) return ExecResult::ExceptionReturn;
  if (x.wrote_pc) return ExecResult::Branch;
  cpu.R[15] = insn.pc + size_of(insn);
  return ExecResult::Next;
}

}  // namespace armv4t
