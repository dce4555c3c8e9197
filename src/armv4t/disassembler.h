// One-line text rendering of a decoded instruction.
#pragma once

#include <cstdint>
#include <string>

#include "armv4t/decoder.h"

namespace armv4t {

// "%08x %s %s%s%s " header (address, A/T, mnemonic, condition, s) then the operands.
std::string disassemble(const DecodedInsn& insn);
// Condition suffix: "eq".."le", "" for always, "nv" for 15, "??" otherwise.
const char* cond_name(std::uint8_t cond);
// Mnemonic of an operation kind, "?" outside 0-43.
const char* op_name(std::uint16_t op);
// Appends the text of a shifter operand.
void append_operand2(std::string& text, const ShifterOperand& operand);

}  // namespace armv4t
