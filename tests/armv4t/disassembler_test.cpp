/*
 * Checks the text that the disassembler makes from decoded records. The table test sends raw words
 * through the real decoders first, so a change in either the decoder or the formatter can break a
 * line. The second test covers the name lookups at their limits and builds records by hand for the
 * cases the table does not reach. The expected strings are exact, including spacing, hex width and
 * sign.
 */
#include <gtest/gtest.h>

#include "armv4t/decoder.h"
#include "armv4t/disassembler.h"

namespace armv4t {
namespace {

// A Thumb entry keeps its halfword in the low 16 bits of raw. The text is the whole line: address,
// A or T for the instruction set, then the instruction.
struct Line {
  bool thumb;
  std::uint32_t raw;
  std::uint32_t pc;
  const char* text;
};

TEST(Disassembler, LinesMatchTable) {
  // Several rows pin output that differs from usual assembler syntax. A scaled register offset
  // drops its shift, so lsl #2 is missing after +r2. The user-bank mark follows the base register
  // and not the list. Comparisons show their s, and the condition comes before it. Swaps and long
  // multiplies print only the raw word. The msr suffix lists the mask bits from the lowest up, so
  // mask 9 gives cf and mask 0 leaves a bare underscore.
  const Line lines[] = {
      {false, 0xE0910002, 0x08000100, "08000100 A adds r0,r1,r2"},
      {true, 0x0048, 0x08000000, "08000000 T movs r0,r1,lsl #1"},
      {true, 0x4088, 0x08000000, "08000000 T movs r0,r0,lsl r1"},
      {false, 0xE8BD8010, 0x08000000, "08000000 A ldm r13!,{r4,r15}"},
      {true, 0xB500, 0x08000000, "08000000 T stm r13!,{r14}"},
      {false, 0xE8D00000, 0x08000000, "08000000 A ldm r0^,{}"},
      {false, 0xE5910004, 0x08000000, "08000000 A ldr r0,[r1,#0x4]"},
      {false, 0xE4110004, 0x08000000, "08000000 A ldr r0,[r1],#-0x4"},
      {false, 0xE7910102, 0x08000000, "08000000 A ldr r0,[r1,+r2]"},
      {false, 0xEAFFFFFE, 0x08000000, "08000000 A b 0x08000000"},
      {true, 0xF800, 0x08000002, "08000002 T bl.lo 0x00000000"},
      {false, 0xE12FFF1E, 0x08000000, "08000000 A bx r14"},
      {true, 0xDF05, 0x08000000, "08000000 T swi #0x5"},
      {false, 0xE10F0000, 0x08000000, "08000000 A mrs r0,cpsr"},
      {false, 0xE321F0D3, 0x08000000, "08000000 A msr cpsr_c,#0xd3"},
      {false, 0xE1001092, 0x08000000, "08000000 A swp raw=0xe1001092"},
      {false, 0xE0810392, 0x08000000, "08000000 A umull raw=0xe0810392"},
      {false, 0xE6000010, 0x08000000, "08000000 A UND raw=0xe6000010"},
      {false, 0x10810002, 0x08000000, "08000000 A addne r0,r1,r2"},
      // Condition before the S letter; never-condition; comparisons and moves.
      {false, 0x00910002, 0x08000000, "08000000 A addeqs r0,r1,r2"},
      {false, 0xF0810002, 0x08000000, "08000000 A addnv r0,r1,r2"},
      {false, 0xE1510002, 0x08000000, "08000000 A cmps r1,r2"},
      {false, 0xE3E00000, 0x08000000, "08000000 A mvn r0,#0x0"},
      // Shifter operands: register shift, rrx, a stored LSR #32, an immediate ROR.
      {false, 0xE1A00130, 0x08000000, "08000000 A mov r0,r0,lsr r1"},
      {false, 0xE1A00063, 0x08000000, "08000000 A mov r0,r3,rrx"},
      {false, 0xE1A00022, 0x08000000, "08000000 A mov r0,r2,lsr #0"},
      {false, 0xE1A00FE1, 0x08000000, "08000000 A mov r0,r1,ror #31"},
      {false, 0xE2800102, 0x08000000, "08000000 A add r0,r0,#0x80000000"},
      // Address forms.
      {false, 0xE5310004, 0x08000000, "08000000 A ldr r0,[r1,#-0x4]!"},
      {false, 0xE4910004, 0x08000000, "08000000 A ldr r0,[r1],#0x4"},
      {false, 0xE5910000, 0x08000000, "08000000 A ldr r0,[r1]"},
      {false, 0xE6110002, 0x08000000, "08000000 A ldr r0,[r1],-r2"},
      {false, 0xE1B130B2, 0x08000000, "08000000 A ldrh r3,[r1,+r2]!"},
      {false, 0xE1F130B2, 0x08000000, "08000000 A ldrh r3,[r1,#0x2]!"},
      {true, 0x4FFF, 0x08000000, "08000000 T ldr r7,[r15,#0x3fc]"},
      {true, 0x5C08, 0x08000000, "08000000 T ldrb r0,[r1,+r0]"},
      // Branches, long-branch halves, multiplies, status moves.
      {false, 0xEB000000, 0x08000000, "08000000 A bl 0x08000008"},
      {true, 0xF7FF, 0x08000000, "08000000 T bl.hi 0x07fff004"},
      {true, 0xD0FE, 0x08000010, "08000010 T beq 0x08000010"},
      {false, 0xE0100291, 0x08000000, "08000000 A muls r0,r1,r2"},
      {false, 0xE0234291, 0x08000000, "08000000 A mla r3,r1,r2,r4"},
      {true, 0x4348, 0x08000000, "08000000 T muls r0,r0,r1"},
      {false, 0xE169F000, 0x08000000, "08000000 A msr spsr_cf,r0"},
      {false, 0xE12FF001, 0x08000000, "08000000 A msr cpsr_cxsf,r1"},
      {false, 0xE120F001, 0x08000000, "08000000 A msr cpsr_,r1"},
      {false, 0xE14F3000, 0x08000000, "08000000 A mrs r3,spsr"},
      {false, 0xEF0000AB, 0x08000000, "08000000 A swi #0xab"},
      {false, 0xE92D4010, 0x08000000, "08000000 A stm r13!,{r4,r14}"},
      {true, 0xE800, 0x08000000, "08000000 T UND raw=0x0000e800"},
  };
  for (const Line& line : lines) {
    // The instruction set cannot be told from the word itself, so the table's flag picks the
    // decoder.
    const DecodedInsn d = line.thumb ? decode_thumb(static_cast<std::uint16_t>(line.raw), line.pc)
                                     : decode_arm(line.raw, line.pc);
    EXPECT_EQ(disassemble(d), line.text) << std::hex << line.raw;
  }
}

TEST(Disassembler, NamesAndFallbacks) {
  EXPECT_STREQ(cond_name(0), "eq");
  EXPECT_STREQ(cond_name(13), "le");
  // The always condition has an empty name, which lets the formatter append it without a special
  // case. 16 is beyond the four-bit field and gets the fallback.
  EXPECT_STREQ(cond_name(14), "");
  EXPECT_STREQ(cond_name(15), "nv");
  EXPECT_STREQ(cond_name(16), "??");
  EXPECT_STREQ(op_name(0), "UND");
  EXPECT_STREQ(op_name(21), "bl.hi");
  EXPECT_STREQ(op_name(43), "msr");
  // 44 is the first number after msr and gets a single question mark, while conditions use two.
  EXPECT_STREQ(op_name(44), "?");

  // Records not produced by the decoders still render: UND without the flag,
  // kinds out of range, unknown shift types.
  DecodedInsn d;
  // op and the undefined flag keep their defaults, so the UND text must come from op 0 alone.
  d.pc = 0x100;
  d.raw = 0xABCD;
  d.cond = 14;
  EXPECT_EQ(disassemble(d), "00000100 A UND raw=0x0000abcd");
  // An unknown kind still prints the raw word, so the line stays useful for finding the
  // instruction.
  d.op = 60;
  EXPECT_EQ(disassemble(d), "00000100 A ? raw=0x0000abcd");
  // The ARM sweep asserts that its decoder does not produce this kind, so a hand-made record is
  // used to reach its formatting.
  d.op = kBlx;
  d.rm = 3;
  EXPECT_EQ(disassemble(d), "00000100 A blx r3");
  std::string text;
  ShifterOperand o;
  o.is_register = 1;
  o.shift.rm = 2;
  // An unknown shift type loses only its name: the register and the amount are still printed.
  o.shift.type = 7;
  o.shift.amount = 3;
  // The operand is appended to the string it is given, so the exact match below relies on text
  // starting empty.
  append_operand2(text, o);
  EXPECT_EQ(text, "r2,? #3");
}

}  // namespace
}  // namespace armv4t
