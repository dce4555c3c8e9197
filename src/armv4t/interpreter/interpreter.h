// Reference interpreter: executes one decoded instruction on a Cpu through a Bus.
#pragma once

#include <cstdint>

#include "armv4t/bus.h"
#include "armv4t/cpu.h"
#include "armv4t/decoder.h"

namespace armv4t {

enum class ExecResult : std::uint8_t {
  Next = 0,               // executed or condition failed; r15 advanced by the size
  Branch = 1,             // wrote r15
  ExceptionReturn = 2,    // wrote r15 and restored the CPSR from the SPSR
  SoftwareInterrupt = 3,  // swi reached; nothing changed
  Undefined = 4,          // record marked undefined; nothing changed
  NotImplemented = 5,     // blx, undefined kind without the flag, kind above 43
};

const char* exec_result_name(ExecResult result);

// Executes `insn` with cpu.R[15] = its address. When `cycles` is non-null it
// receives the instruction's cycle count. Never throws.
ExecResult execute(Cpu& cpu, Bus& bus, const DecodedInsn& insn, int* cycles);

struct ShifterResult {
  std::uint32_t value;
  std::uint32_t carry;  // 0 or 1
};
// Second operand of data processing (with the r15 readings of a register operand).
ShifterResult shifter_operand(const Cpu& cpu, const DecodedInsn& insn);

// base + m: m = 1..4 by the significant bytes of the operand (signed or unsigned rule).
std::uint32_t multiply_cycles(std::uint32_t operand, bool signed_rule, std::uint32_t base);

// A register as a plain operand: r15 reads the instruction address + 8 (ARM) or + 4 (Thumb).
std::uint32_t read_operand_register(const std::uint32_t* registers, unsigned reg,
                                    const DecodedInsn& insn);
// The value a block store writes for r15.
std::uint32_t stored_pc_value(const DecodedInsn& insn);

}  // namespace armv4t
