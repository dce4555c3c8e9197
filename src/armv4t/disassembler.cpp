#include "armv4t/disassembler.h"

#include <cstdarg>
#include <cstdio>

namespace armv4t {

namespace {

void appendf(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& text, const char* format, ...) {
  char buffer[96];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n > 0) text.append(buffer, static_cast<std::size_t>(n) < sizeof buffer ? n : sizeof buffer - 1);
}

const char* shift_name(std::uint8_t type) {
  static constexpr const char* kNames[5] = {"lsl", "lsr", "asr", "ror", "rrx"};
  return type < 5 ? kNames[type] : "?";
}

void append_address(std::string& text, const DecodedInsn& d) {
  appendf(text, "r%u,[r%u", unsigned(d.rd), unsigned(d.mem_base));
  if (!d.pre_index) text += ']';
  if (d.register_offset) {
    appendf(text, ",%sr%u", d.up ? "+" : "-", unsigned(d.offset_shift.rm));
  } else if (d.offset_imm != 0) {
    appendf(text, ",#%s0x%x", d.up ? "" : "-", unsigned(d.offset_imm));
  }
  if (d.pre_index) {
    text += ']';
    if (d.writeback) text += '!';
  }
}

void append_list(std::string& text, std::uint16_t list) {
  text += '{';
  bool first = true;
  for (unsigned r = 0; r < 16; ++r) {
    if (!(list & (1u << r))) continue;
    if (!first) text += ',';
    appendf(text, "r%u", r);
    first = false;
  }
  text += '}';
}

}  // namespace

const char* cond_name(std::uint8_t cond) {
  static constexpr const char* kNames[16] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                             "hi", "ls", "ge", "lt", "gt", "le", "",   "nv"};
  return cond < 16 ? kNames[cond] : "??";
}

const char* op_name(std::uint16_t op) {
  static constexpr const char* kNames[kOpCount] = {
      "UND", "and",  "eor",   "sub",   "rsb",   "add",   "adc",   "sbc",   "rsc",   "tst",   "teq",
      "cmp", "cmn",  "orr",   "mov",   "bic",   "mvn",   "b",     "bl",    "bx",    "blx",   "bl.hi",
      "bl.lo", "ldr", "str",  "ldrb",  "strb",  "ldrh",  "strh",  "ldrsb", "ldrsh", "ldm",   "stm",
      "swp", "swpb", "mul",   "mla",   "umull", "umlal", "smull", "smlal", "swi",   "mrs",   "msr"};
  return op < kOpCount ? kNames[op] : "?";
}

void append_operand2(std::string& text, const ShifterOperand& o) {
  if (!o.is_register) {
    appendf(text, "#0x%x", unsigned(o.imm));
    return;
  }
  appendf(text, "r%u", unsigned(o.shift.rm));
  const ShiftedRegister& s = o.shift;
  if (s.type == 0 && s.by_register == 0 && s.amount == 0) return;
  text += ',';
  text += shift_name(s.type);
  if (s.type == kRrx) return;
  if (s.by_register) appendf(text, " r%u", unsigned(s.amount));
  else appendf(text, " #%u", unsigned(s.amount));
}

std::string disassemble(const DecodedInsn& d) {
  std::string text;
  text.reserve(48);
  appendf(text, "%08x %s %s%s%s ", unsigned(d.pc), d.thumb ? "T" : "A", op_name(d.op),
          cond_name(d.cond), d.set_flags ? "s" : "");
  if (d.undefined) {
    appendf(text, "raw=0x%08x", unsigned(d.raw));
    return text;
  }
  switch (d.op) {
    case kAnd: case kEor: case kSub: case kRsb: case kAdd: case kAdc: case kSbc: case kRsc:
    case kOrr: case kBic:
      appendf(text, "r%u,r%u,", unsigned(d.rd), unsigned(d.rn));
      append_operand2(text, d.operand);
      break;
    case kTst: case kTeq: case kCmp: case kCmn:
      appendf(text, "r%u,", unsigned(d.rn));
      append_operand2(text, d.operand);
      break;
    case kMov: case kMvn:
      appendf(text, "r%u,", unsigned(d.rd));
      append_operand2(text, d.operand);
      break;
    case kB: case kBl: case kBlHi: case kBlLo:
      appendf(text, "0x%08x", unsigned(d.target));
      break;
    case kBx: case kBlx:
      appendf(text, "r%u", unsigned(d.rm));
      break;
    case kLdr: case kStr: case kLdrb: case kStrb: case kLdrh: case kStrh: case kLdrsb: case kLdrsh:
      append_address(text, d);
      break;
    case kLdm: case kStm:
      appendf(text, "r%u%s%s,", unsigned(d.list_base), d.list_writeback ? "!" : "",
              d.user_bank ? "^" : "");
      append_list(text, d.reg_list);
      break;
    case kMul:
      appendf(text, "r%u,r%u,r%u", unsigned(d.rd), unsigned(d.rm), unsigned(d.rs));
      break;
    case kMla:
      appendf(text, "r%u,r%u,r%u,r%u", unsigned(d.rd), unsigned(d.rm), unsigned(d.rs),
              unsigned(d.rn));
      break;
    case kSwi:
      appendf(text, "#0x%x", unsigned(d.aux_imm));
      break;
    case kMrs:
      appendf(text, "r%u,%s", unsigned(d.rd), d.use_spsr ? "spsr" : "cpsr");
      break;
    case kMsr: {
      char fields[5];
      int k = 0;
      if (d.psr_fields & 1) fields[k++] = 'c';
      if (d.psr_fields & 2) fields[k++] = 'x';
      if (d.psr_fields & 4) fields[k++] = 's';
      if (d.psr_fields & 8) fields[k++] = 'f';
      fields[k] = '\0';
      appendf(text, "%s_%s,", d.use_spsr ? "spsr" : "cpsr", fields);
      if (d.operand.is_register) appendf(text, "r%u", unsigned(d.operand.shift.rm));
      else appendf(text, "#0x%x", unsigned(d.operand.imm));
      break;
    }
    default:
      appendf(text, "raw=0x%08x", unsigned(d.raw));
      break;
  }
  return text;
}

}  // namespace armv4t
