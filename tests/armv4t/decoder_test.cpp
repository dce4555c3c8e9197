/*
 * Checks that the ARM and Thumb decoders turn raw instruction words into the right DecodedInsn
 * records. Table and field tests pin the operation, operands and control-flow bits of chosen
 * encodings, while sweeps check that other words also decode to a consistent record. The flow
 * helper folds the control-flow fields into one number, and same_record compares whole records to
 * show that undefined encodings leave the other fields at their defaults. The last test pins the
 * grouping of operation numbers, which depends on the order of the op constants.
 */
#include <gtest/gtest.h>

#include "armv4t/decoder.h"

namespace armv4t {
namespace {

// Control-flow summary bits, packed for compact tables.
enum : unsigned { BR = 1, CALL = 2, RET = 4, IND = 8, WPC = 16, LNK = 32, XCH = 64 };

// Folds seven separate fields into one mask, so a table row checks the bits that must be clear
// along with those that must be set. Multiplying by 1u keeps both arms of each choice unsigned.
unsigned flow(const DecodedInsn& d) {
  return (d.is_branch ? 1u * BR : 0u) | (d.is_call ? 1u * CALL : 0u) | (d.is_return ? 1u * RET : 0u) |
         (d.is_indirect ? 1u * IND : 0u) | (d.writes_pc ? 1u * WPC : 0u) | (d.link ? 1u * LNK : 0u) |
         (d.exchange ? 1u * XCH : 0u);
}

bool same_shift(const ShiftedRegister& a, const ShiftedRegister& b) {
  return a.rm == b.rm && a.type == b.type && a.by_register == b.by_register && a.amount == b.amount;
}

// Field-by-field equality (padding bytes are not compared).
bool same_record(const DecodedInsn& a, const DecodedInsn& b) {
  // A field added to DecodedInsn has to be added here too, or the undefined-encoding checks will
  // not notice when a decoder sets it.
  return a.pc == b.pc && a.thumb == b.thumb && a.raw == b.raw && a.cond == b.cond && a.op == b.op &&
         a.set_flags == b.set_flags && a.rd == b.rd && a.rn == b.rn && a.rs == b.rs && a.rm == b.rm &&
         a.operand.is_register == b.operand.is_register && a.operand.imm == b.operand.imm &&
         a.operand.imm_carry == b.operand.imm_carry && same_shift(a.operand.shift, b.operand.shift) &&
         a.mem_base == b.mem_base && a.pre_index == b.pre_index && a.up == b.up &&
         a.writeback == b.writeback && a.byte == b.byte && a.register_offset == b.register_offset &&
         a.offset_imm == b.offset_imm && same_shift(a.offset_shift, b.offset_shift) &&
         a.list_base == b.list_base && a.before == b.before && a.increment == b.increment &&
         a.user_bank == b.user_bank && a.list_writeback == b.list_writeback && a.load == b.load &&
         a.reg_list == b.reg_list && a.target == b.target && a.link == b.link &&
         a.exchange == b.exchange && a.aux_imm == b.aux_imm && a.psr_fields == b.psr_fields &&
         a.use_spsr == b.use_spsr && a.is_branch == b.is_branch && a.is_call == b.is_call &&
         a.is_return == b.is_return && a.is_indirect == b.is_indirect &&
         a.writes_pc == b.writes_pc && a.undefined == b.undefined;
}

// One encoding with its expected operation and flow mask. A flow of 0 is a real expectation: the
// instruction must carry no control-flow bit at all.
struct KindCase {
  std::uint32_t raw;
  std::uint16_t op;
  unsigned flow;
};

TEST(ArmDecoder, OperationKindsAndControlFlow) {
  // Some rows are easy to misjudge. swi carries no flow bits, and neither does ldrh into r15. mov
  // r15, r14 is an indirect branch but not a return, while bx r14 and ldm with r15 are returns. An
  // ldm with an empty list (0xE8900000) is treated like one that loads r15, but the matching stm
  // is not.
  const KindCase cases[] = {
      {0xE0010002, kAnd, 0},        {0xE0210002, kEor, 0},       {0xE0410002, kSub, 0},
      {0xE0610002, kRsb, 0},        {0xE0810002, kAdd, 0},       {0xE0A10002, kAdc, 0},
      {0xE0C10002, kSbc, 0},        {0xE0E10002, kRsc, 0},       {0xE1110002, kTst, 0},
      {0xE1310002, kTeq, 0},        {0xE1510002, kCmp, 0},       {0xE1710002, kCmn, 0},
      {0xE1810002, kOrr, 0},        {0xE1A00002, kMov, 0},       {0xE1C10002, kBic, 0},
      {0xE1E00002, kMvn, 0},        {0xEAFFFFFE, kB, BR},        {0xEB000000, kBl, BR | CALL | LNK},
      {0xE12FFF1E, kBx, BR | RET | IND | XCH},                   {0xE12FFF10, kBx, BR | IND | XCH},
      // The processor ignores bits 5, 6 and 21 of bx.
      {0xE12FFF30, kBx, BR | IND | XCH},  {0xE12FFF50, kBx, BR | IND | XCH},  {0xE12FFF70, kBx, BR | IND | XCH},
      {0xE10FFF1E, kBx, BR | RET | IND | XCH},                   {0xE10FFF71, kBx, BR | IND | XCH},
      // Write-back into r15 branches: ldr r0, [pc, #4]!; str r0, [pc], #4; ldrh r0, [pc, #2]!.
      {0xE5BF0004, kLdr, BR | IND | WPC}, {0xE48F0004, kStr, BR | IND | WPC}, {0xE1FF00B2, kLdrh, BR | IND | WPC},
      {0xE5910004, kLdr, 0},        {0xE5810004, kStr, 0},       {0xE5D10004, kLdrb, 0},
      {0xE5C10004, kStrb, 0},       {0xE1D100B4, kLdrh, 0},      {0xE1C100B4, kStrh, 0},
      {0xE1D100D4, kLdrsb, 0},      {0xE1D100F4, kLdrsh, 0},     {0xE8BD0010, kLdm, 0},
      {0xE92D4010, kStm, 0},        {0xE1001092, kSwp, 0},       {0xE1401092, kSwpb, 0},
      {0xE0000291, kMul, 0},        {0xE0203291, kMla, 0},       {0xE0810392, kUmull, 0},
      {0xE0A10392, kUmlal, 0},      {0xE0C10392, kSmull, 0},     {0xE0E10392, kSmlal, 0},
      {0xEF0000AB, kSwi, 0},        {0xE10F0000, kMrs, 0},       {0xE169F000, kMsr, 0},
      {0xE321F0D3, kMsr, 0},
      // Writes of r15.
      {0xE1A0F00E, kMov, BR | IND | WPC},                        {0xE150F000, kCmp, 0},
      {0xE591F000, kLdr, BR | IND | WPC},                        {0xE5D1F000, kLdrb, BR | IND | WPC},
      {0xE1D1F0B0, kLdrh, 0},       {0xE8BD8000, kLdm, BR | RET | IND | WPC},
      {0xE8900000, kLdm, BR | RET | IND | WPC},                  {0xE8800000, kStm, 0},
      {0xE92D8000, kStm, 0},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.raw);
    const DecodedInsn d = decode_arm(c.raw, 0x08000000);
    EXPECT_EQ(d.op, c.op);
    EXPECT_EQ(d.undefined, 0);
    EXPECT_EQ(flow(d), c.flow);
    // The condition is the top four bits of the word, here 14 in each row.
    EXPECT_EQ(d.cond, c.raw >> 28);
    EXPECT_EQ(d.thumb, 0);
    EXPECT_EQ(d.raw, c.raw);
  }
}

TEST(ArmDecoder, UndefinedEncodingsCarryOnlyPcRawCond) {
  const std::uint32_t cases[] = {
      0xEE000010,  // coprocessor
      0xE6000010,  // register offset with bit 4 set
      0xE00000D0,  // halfword store with SH 10
      0xE00000F0,  // halfword store with SH 11
      0xE1800090,  // multiply shape matching no form: halfword shape with SH 00
      0x0C000000,  // coprocessor data transfer, cond 0
  };
  for (std::uint32_t w : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << w);
    const DecodedInsn d = decode_arm(w, 0x1234);
    // Starts from a default record and sets just the four fields an undefined word may carry, so
    // any operand field filled in before the word was rejected makes the comparison fail.
    DecodedInsn expect;
    expect.pc = 0x1234;
    expect.raw = w;
    // The condition is kept even for undefined words: 0x0C000000 must give 0, not the always
    // condition.
    expect.cond = static_cast<std::uint8_t>(w >> 28);
    expect.undefined = 1;
    EXPECT_TRUE(same_record(d, expect)) << "fields beyond pc/raw/cond/undefined set";
    EXPECT_EQ(d.op, kUnd);
  }
}

TEST(ArmDecoder, FieldsOfEachForm) {
  // Branch targets wrap and sign-extend.
  EXPECT_EQ(decode_arm(0xEAFFFFFE, 0x08000000).target, 0x08000000u);
  // Branch offsets count words from pc + 8. Offset 0 gives 0x08000008, and -2 in the line above
  // gives -8 + 8, the branch itself.
  EXPECT_EQ(decode_arm(0xEB000000, 0x08000000).target, 0x08000008u);
  // Offset -3 gives -12 + 8 = -4, which wraps below address 0 to 0xFFFFFFFC.
  EXPECT_EQ(decode_arm(0xEAFFFFFD, 0x00000000).target, 0xFFFFFFFCu);
  EXPECT_EQ(decode_arm(0xEF0000AB, 0).aux_imm, 0xABu);
  EXPECT_EQ(decode_arm(0xEFFFFFFF, 0).aux_imm, 0xFFFFFFu);

  // Immediate operands and their carry.
  DecodedInsn d = decode_arm(0xE3A00102, 0);  // mov r0, #0x80000000
  EXPECT_EQ(d.operand.is_register, 0);
  // The rotate field is doubled: value 2 with field 1 is 2 rotated right by 2, which is
  // 0x80000000. The carry is bit 31 of the result.
  EXPECT_EQ(d.operand.imm, 0x80000000u);
  EXPECT_EQ(d.operand.imm_carry, 1);
  d = decode_arm(0xE3A00001, 0);
  // With no rotation the shifter leaves the C flag alone. 2 marks that case, next to 0 and 1 for a
  // known carry.
  EXPECT_EQ(d.operand.imm_carry, 2);
  d = decode_arm(0xE3A004FF, 0);  // 0xFF ror 8
  EXPECT_EQ(d.operand.imm, 0xFF000000u);
  EXPECT_EQ(d.operand.imm_carry, 1);
  d = decode_arm(0xE3A00E01, 0);  // 1 ror 28 = 0x10
  EXPECT_EQ(d.operand.imm, 0x10u);
  // The value is rotated, but bit 31 of 0x10 is clear, so the carry is a known 0 and not the
  // unchanged marker.
  EXPECT_EQ(d.operand.imm_carry, 0);

  // Register operands: ROR #0 is RRX, LSR #0 stays LSR with amount 0, register shifts.
  d = decode_arm(0xE1A00060, 0);
  EXPECT_EQ(d.operand.shift.type, kRrx);
  // RRX has its own type, so a reader of the record need not recognise it from ROR with amount 0.
  EXPECT_EQ(d.operand.shift.amount, 0);
  d = decode_arm(0xE1A00020, 0);
  EXPECT_EQ(d.operand.shift.type, kLsr);
  // In this encoding amount 0 means a shift by 32. The decoder keeps the raw 0, so whoever
  // evaluates the operand must apply that rule.
  EXPECT_EQ(d.operand.shift.amount, 0);
  d = decode_arm(0xE0810312, 0);  // add r0, r1, r2, lsl r3
  EXPECT_EQ(d.operand.is_register, 1);
  EXPECT_EQ(d.operand.shift.rm, 2);
  EXPECT_EQ(d.operand.shift.by_register, 1);
  // When by_register is set, amount holds the number of the shift register, here r3, and not a
  // shift count.
  EXPECT_EQ(d.operand.shift.amount, 3);
  EXPECT_EQ(d.rd, 0);
  EXPECT_EQ(d.rn, 1);
  d = decode_arm(0xE1A00FE1, 0);  // mov r0, r1, ror #31
  EXPECT_EQ(d.operand.shift.type, kRor);
  EXPECT_EQ(d.operand.shift.amount, 31);

  // Status transfers.
  d = decode_arm(0xE10F0000, 0);
  EXPECT_EQ(d.op, kMrs);
  EXPECT_EQ(d.use_spsr, 0);
  d = decode_arm(0xE14F3000, 0);  // mrs r3, spsr
  EXPECT_EQ(d.rd, 3);
  EXPECT_EQ(d.use_spsr, 1);
  d = decode_arm(0xE169F000, 0);
  // The mask comes from bits 16-19: 9 is 8 for the flags byte plus 1 for the control byte. Bit 22
  // of the word selects the SPSR.
  EXPECT_EQ(d.psr_fields, 9);
  EXPECT_EQ(d.use_spsr, 1);
  EXPECT_EQ(d.operand.is_register, 1);
  EXPECT_EQ(d.operand.shift.rm, 0);
  d = decode_arm(0xE321F0D3, 0);
  EXPECT_EQ(d.psr_fields, 1);
  EXPECT_EQ(d.operand.is_register, 0);
  EXPECT_EQ(d.operand.imm, 0xD3u);

  // Single transfers.
  d = decode_arm(0xE4110004, 0);  // ldr r0, [r1], #-4
  EXPECT_EQ(d.pre_index, 0);
  EXPECT_EQ(d.up, 0);
  // The write-back bit of this word is clear. Post-indexed transfers update the base anyway, so
  // the decoder has to report writeback itself.
  EXPECT_EQ(d.writeback, 1);
  EXPECT_EQ(d.offset_imm, 4u);
  d = decode_arm(0xE7910102, 0);  // ldr r0, [r1, r2, lsl #2]
  EXPECT_EQ(d.register_offset, 1);
  EXPECT_EQ(d.offset_shift.rm, 2);
  EXPECT_EQ(d.offset_shift.amount, 2);
  EXPECT_EQ(d.offset_shift.type, kLsl);
  EXPECT_EQ(d.writeback, 0);
  d = decode_arm(0xE7910062, 0);  // ldr r0, [r1, r2, rrx]
  // The offset shift follows the operand rule: ROR with amount 0 becomes RRX.
  EXPECT_EQ(d.offset_shift.type, kRrx);
  d = decode_arm(0xE5E10004, 0);  // strb r0, [r1, #4]!
  EXPECT_EQ(d.op, kStrb);
  EXPECT_EQ(d.byte, 1);
  EXPECT_EQ(d.writeback, 1);
  EXPECT_EQ(d.mem_base, 1);

  // Halfword transfers: immediate split in two nibbles, register offset without shift.
  d = decode_arm(0xE1D13AB5, 0);  // ldrh r3, [r1, #0xa5]
  EXPECT_EQ(d.op, kLdrh);
  EXPECT_EQ(d.register_offset, 0);
  // The high nibble 0xA is in bits 8-11 and the low nibble 5 in bits 0-3, with the halfword marker
  // 0xB between them.
  EXPECT_EQ(d.offset_imm, 0xA5u);
  d = decode_arm(0xE19130B2, 0);  // ldrh r3, [r1, r2]
  EXPECT_EQ(d.register_offset, 1);
  EXPECT_EQ(d.offset_shift.rm, 2);
  EXPECT_EQ(d.byte, 0);
  // This is ldrh r0, [r0, r0]!, where the write-back bit is set together with a register offset.
  d = decode_arm(0xE1B000B0, 0);
  EXPECT_EQ(d.op, kLdrh);

  // Multiplies and swaps.
  d = decode_arm(0xE0234291, 0);  // mla r3, r1, r2, r4
  EXPECT_EQ(d.op, kMla);
  // Multiplies keep the destination in bits 16-19 and the added register in bits 12-15, the
  // reverse of data processing. Reading them the usual way would swap r3 and r4.
  EXPECT_EQ(d.rd, 3);
  EXPECT_EQ(d.rn, 4);
  EXPECT_EQ(d.rs, 2);
  EXPECT_EQ(d.rm, 1);
  d = decode_arm(0xE0943291, 0);  // umulls r3, r4, r1, r2
  EXPECT_EQ(d.op, kUmull);
  EXPECT_EQ(d.set_flags, 1);
  // The long multiplies use the same two places, so rd is the high half of the result and rn the
  // low half.
  EXPECT_EQ(d.rd, 4);  // RdHi
  EXPECT_EQ(d.rn, 3);  // RdLo
  d = decode_arm(0xE1432091, 0);  // swpb r2, r1, [r3]
  EXPECT_EQ(d.op, kSwpb);
  // For swaps rn is the address register, rd receives the old memory value and rm supplies the new
  // one.
  EXPECT_EQ(d.rn, 3);
  EXPECT_EQ(d.rd, 2);
  EXPECT_EQ(d.rm, 1);

  // Block transfers.
  d = decode_arm(0xE9FD8001, 0);  // ldmib r13!, {r0, r15}^
  EXPECT_EQ(d.list_base, 13);
  EXPECT_EQ(d.before, 1);
  EXPECT_EQ(d.increment, 1);
  // user_bank just reports the S bit. When a load list contains r15, that bit means restoring CPSR
  // from SPSR instead, so a reader must look at reg_list as well.
  EXPECT_EQ(d.user_bank, 1);
  EXPECT_EQ(d.list_writeback, 1);
  EXPECT_EQ(d.load, 1);
  EXPECT_EQ(d.reg_list, 0x8001);
}

TEST(ArmDecoder, TotalOverSampledWords) {
  // Every word decodes; undefined records carry op 0; defined ones a valid kind.
  std::uint32_t x = 0x12345678;
  for (int k = 0; k < 200000; ++k) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const DecodedInsn d = decode_arm(x, 0x08000000);
    ASSERT_EQ(d.raw, x);
    ASSERT_EQ(d.cond, x >> 28);
    ASSERT_EQ(d.pc, 0x08000000u);
    ASSERT_LT(d.op, kOpCount);
    // These kinds must not come from ARM words: the two long-branch halves exist only in Thumb,
    // and ARMv4T has no blx.
    ASSERT_NE(d.op, kBlx);
    ASSERT_NE(d.op, kBlHi);
    ASSERT_NE(d.op, kBlLo);
    if (d.undefined) ASSERT_EQ(d.op, kUnd);
    else ASSERT_NE(d.op, kUnd);
  }
}

TEST(ArmDecoder, TotalOverEveryDecisionBit) {
  // Bits 4-7 and 20-27 choose the form; sweep them all under several fillers.
  const std::uint32_t fillers[] = {0x00000000, 0x000FFF0F, 0x0005A30A, 0x000F0F00};
  for (std::uint32_t filler : fillers) {
    for (std::uint32_t sel = 0; sel < 4096; ++sel) {
      // The upper eight bits of sel go to bits 20-27 and the lower four to bits 4-7. With sel
      // 0x121 and the second filler the word is 0xE12FFF1F, bx r15.
      const std::uint32_t w = 0xE0000000 | ((sel >> 4) << 20) | ((sel & 15) << 4) | filler;
      const DecodedInsn d = decode_arm(w, 0);
      ASSERT_EQ(d.raw, w);
      ASSERT_LT(d.op, kOpCount);
      ASSERT_EQ(d.undefined != 0, d.op == kUnd) << std::hex << w;
      if (d.undefined) {
        // pc needs no setting because these words are decoded at address 0.
        DecodedInsn expect;
        expect.raw = w;
        expect.cond = 14;
        expect.undefined = 1;
        ASSERT_TRUE(same_record(d, expect)) << std::hex << w;
      }
      // Only bx, branches, data processing into r15, loads into r15, ldm and transfers that
      // write back into r15 write r15.
      if (d.is_branch) {
        // Relies on the op constants keeping the single transfers together from kLdr to kLdrsh and
        // data processing from kAnd to kMvn. The check runs one way: a branch must be one of these
        // forms, but not each such form must be a branch.
        const bool base_write = d.op >= kLdr && d.op <= kLdrsh && d.mem_base == 15 && d.writeback;
        ASSERT_TRUE(d.op == kB || d.op == kBl || d.op == kBx || d.op == kLdm || d.op == kLdr ||
                    d.op == kLdrb || (d.op >= kAnd && d.op <= kMvn) || base_write)
            << std::hex << w;
      }
    }
  }
}

TEST(ThumbDecoder, FormsAndFields) {
  DecodedInsn d = decode_thumb(0x4770, 0x08000000);
  EXPECT_EQ(d.op, kBx);
  EXPECT_EQ(d.rm, 14);
  // The return bit depends on the register: bx counts as a return because rm is 14.
  EXPECT_EQ(flow(d), BR | RET | IND | XCH);
  d = decode_thumb(0x46F7, 0);
  EXPECT_EQ(d.op, kMov);
  EXPECT_EQ(d.rd, 15);
  EXPECT_EQ(d.operand.shift.rm, 14);
  // Moving r14 into r15 is not marked as a return, the same as in ARM state.
  EXPECT_EQ(flow(d), BR | IND | WPC);
  EXPECT_EQ(d.set_flags, 0);
  d = decode_thumb(0x4487, 0);  // add r15, r0
  EXPECT_EQ(flow(d), BR | IND | WPC);
  d = decode_thumb(0x45F7, 0);  // cmp r15, r14
  EXPECT_EQ(d.op, kCmp);
  EXPECT_EQ(d.set_flags, 1);
  // r15 stands in the destination field, but a comparison writes no register, so no flow bit may
  // be set.
  EXPECT_EQ(flow(d), 0);

  d = decode_thumb(0xBD00, 0);
  EXPECT_EQ(d.op, kLdm);
  EXPECT_EQ(d.list_base, 13);
  // The extra register bit means r15 in pop. In push, below, the same bit means r14, hence 0x4000.
  EXPECT_EQ(d.reg_list, 0x8000);
  EXPECT_EQ(d.before, 0);
  EXPECT_EQ(d.increment, 1);
  EXPECT_EQ(d.list_writeback, 1);
  EXPECT_EQ(flow(d), BR | RET | IND | WPC);
  d = decode_thumb(0xB500, 0);
  EXPECT_EQ(d.op, kStm);
  EXPECT_EQ(d.reg_list, 0x4000);
  EXPECT_EQ(d.before, 1);
  EXPECT_EQ(d.increment, 0);
  d = decode_thumb(0xC900, 0);  // ldmia r1!, {}
  EXPECT_EQ(d.op, kLdm);
  EXPECT_EQ(d.reg_list, 0);
  // An empty Thumb list is not treated as a load of r15, unlike the ARM ldm with an empty list.
  EXPECT_EQ(flow(d), 0);

  d = decode_thumb(0xF000, 0x08000000);
  EXPECT_EQ(d.op, kBlHi);
  EXPECT_EQ(d.target, 0x08000004u);
  EXPECT_EQ(flow(d), BR | CALL | LNK);
  d = decode_thumb(0xF7FF, 0x08000000);
  // The first half yields pc + 4 plus its signed offset times 4096. Offset -1 gives 0x08000004 -
  // 0x1000 = 0x07FFF004, a partial value that the second half completes.
  EXPECT_EQ(d.target, 0x07FFF004u);
  d = decode_thumb(0xF800, 0x08000002);
  EXPECT_EQ(d.op, kBlLo);
  EXPECT_EQ(d.aux_imm, 0u);
  // The second half alone cannot know its destination, so target stays 0 and its offset is kept in
  // aux_imm, doubled to bytes: 0x7FF becomes 0xFFE.
  EXPECT_EQ(d.target, 0u);
  EXPECT_EQ(flow(d), BR | CALL | LNK);
  EXPECT_EQ(decode_thumb(0xFFFF, 0).aux_imm, 0xFFEu);

  d = decode_thumb(0xDE00, 0x08000000);
  EXPECT_EQ(d.op, kB);
  // Condition 14 in the conditional branch form decodes as a plain branch, not as undefined.
  EXPECT_EQ(d.cond, 14);
  EXPECT_EQ(d.target, 0x08000004u);
  d = decode_thumb(0xDF05, 0);
  EXPECT_EQ(d.op, kSwi);
  EXPECT_EQ(d.aux_imm, 5u);
  d = decode_thumb(0xD0FE, 0x08000010);
  EXPECT_EQ(d.cond, 0);
  // Thumb branches count halfwords from pc + 4: offset -2 gives -4 + 4, the branch itself.
  EXPECT_EQ(d.target, 0x08000010u);
  d = decode_thumb(0xE7FE, 0x08000010);  // b .
  EXPECT_EQ(d.target, 0x08000010u);
  EXPECT_EQ(d.cond, 14);

  d = decode_thumb(0x4240, 0);  // neg r0, r0
  // Thumb neg has no kind of its own. It becomes a reverse subtract from the immediate 0, whose
  // carry marker is 2 because nothing was rotated.
  EXPECT_EQ(d.op, kRsb);
  EXPECT_EQ(d.rn, 0);
  EXPECT_EQ(d.operand.is_register, 0);
  EXPECT_EQ(d.operand.imm, 0u);
  EXPECT_EQ(d.operand.imm_carry, 2);
  d = decode_thumb(0x4348, 0);  // mul r0, r1
  EXPECT_EQ(d.op, kMul);
  EXPECT_EQ(d.rd, 0);
  // The two-operand multiply uses its destination as a factor too, so rd and rm are both r0.
  EXPECT_EQ(d.rm, 0);
  EXPECT_EQ(d.rs, 1);
  EXPECT_EQ(d.set_flags, 1);
  d = decode_thumb(0x4088, 0);  // lsl r0, r1
  // Thumb shifts are stored as mov with a shifted operand, so code that handles the ARM form
  // covers them. The shifted register is also the destination.
  EXPECT_EQ(d.op, kMov);
  EXPECT_EQ(d.operand.shift.rm, 0);
  EXPECT_EQ(d.operand.shift.type, kLsl);
  EXPECT_EQ(d.operand.shift.by_register, 1);
  EXPECT_EQ(d.operand.shift.amount, 1);
  EXPECT_EQ(decode_thumb(0x41C8, 0).operand.shift.type, kRor);  // ror r0, r1

  d = decode_thumb(0x0800, 0);  // lsr r0, r0, #0 (= #32)
  EXPECT_EQ(d.operand.shift.type, kLsr);
  EXPECT_EQ(d.operand.shift.amount, 0);
  d = decode_thumb(0x0000, 0);
  EXPECT_EQ(d.op, kMov);
  // The all-zero halfword is lsl r0, r0, #0, so it still sets flags and is not a plain
  // no-operation.
  EXPECT_EQ(d.set_flags, 1);
  EXPECT_EQ(d.operand.shift.type, kLsl);
  EXPECT_EQ(d.operand.shift.amount, 0);

  d = decode_thumb(0x1C48, 0);  // adds r0, r1, #1
  EXPECT_EQ(d.op, kAdd);
  EXPECT_EQ(d.operand.is_register, 0);
  EXPECT_EQ(d.operand.imm, 1u);
  d = decode_thumb(0x1A88, 0);  // subs r0, r1, r2
  EXPECT_EQ(d.op, kSub);
  EXPECT_EQ(d.operand.shift.rm, 2);
  d = decode_thumb(0x2FFF, 0);  // cmp r7, #255
  EXPECT_EQ(d.op, kCmp);
  EXPECT_EQ(d.rn, 7);
  EXPECT_EQ(d.operand.imm, 255u);

  d = decode_thumb(0x7808, 0);  // ldrb r0, [r1, #0]
  EXPECT_EQ(d.op, kLdrb);
  // byte is 0 in this immediate form but 1 in the register form below, so for Thumb the transfer
  // size has to be taken from op.
  EXPECT_EQ(d.byte, 0);
  EXPECT_EQ(d.pre_index, 1);
  EXPECT_EQ(d.up, 1);
  EXPECT_EQ(d.writeback, 0);
  d = decode_thumb(0x5C08, 0);  // ldrb r0, [r1, r0]
  EXPECT_EQ(d.op, kLdrb);
  EXPECT_EQ(d.byte, 1);
  EXPECT_EQ(d.register_offset, 1);
  // Five-bit offsets are scaled by the transfer size: 31 * 4 = 124 for words and 31 * 2 = 62 for
  // halfwords.
  EXPECT_EQ(decode_thumb(0x6FC8, 0).offset_imm, 124u);  // ldr r0, [r1, #124]
  EXPECT_EQ(decode_thumb(0x8FC8, 0).offset_imm, 62u);   // ldrh r0, [r1, #62]
  EXPECT_EQ(decode_thumb(0x5E08, 0).op, kLdrsh);
  EXPECT_EQ(decode_thumb(0x5608, 0).op, kLdrsb);
  EXPECT_EQ(decode_thumb(0x5A08, 0).op, kLdrh);
  EXPECT_EQ(decode_thumb(0x5208, 0).op, kStrh);
  d = decode_thumb(0x4FFF, 0);  // ldr r7, [pc, #1020]
  EXPECT_EQ(d.op, kLdr);
  EXPECT_EQ(d.mem_base, 15);
  // The eight-bit offset is scaled by 4, so 255 gives 1020. The record keeps r15 as the base and
  // does not resolve the address.
  EXPECT_EQ(d.offset_imm, 1020u);
  d = decode_thumb(0x9FFF, 0);  // ldr r7, [sp, #1020]
  EXPECT_EQ(d.mem_base, 13);
  EXPECT_EQ(d.offset_imm, 1020u);

  d = decode_thumb(0xA001, 0);
  EXPECT_EQ(d.op, kAdd);
  EXPECT_EQ(d.rn, 15);
  EXPECT_EQ(d.operand.imm, 4u);
  EXPECT_EQ(d.set_flags, 0);
  // A negative stack adjustment becomes a subtract with a positive immediate: count 1 times 4.
  d = decode_thumb(0xB081, 0);
  EXPECT_EQ(d.op, kSub);
  EXPECT_EQ(d.rd, 13);
  EXPECT_EQ(d.rn, 13);
  EXPECT_EQ(d.operand.imm, 4u);
}

TEST(ThumbDecoder, TotalOverEveryHalfword) {
  // The counter is wider than 16 bits because a 16-bit one would wrap at 0xFFFF and never end the
  // loop.
  for (std::uint32_t h = 0; h <= 0xFFFF; ++h) {
    const DecodedInsn d = decode_thumb(static_cast<std::uint16_t>(h), 0x08000100);
    ASSERT_EQ(d.thumb, 1);
    ASSERT_EQ(d.raw, h);
    ASSERT_EQ(d.pc, 0x08000100u);
    ASSERT_LT(d.op, kOpCount);
    // Within 0xB000-0xBFFF only push, pop and the stack adjustment are defined. 0xB500 masked with
    // 0x1600 gives 0x1400 and is excluded as a push; 0xBE00 gives 0x1600 and stays undefined.
    const bool in_b_block = (h & 0xF000) == 0xB000 && (h & 0x1600) != 0x1400 &&
                            (h & 0x1F00) != 0x1000;
    const bool expect_undefined = in_b_block || (h & 0xF800) == 0xE800;
    ASSERT_EQ(d.undefined != 0, expect_undefined) << std::hex << h;
    if (d.undefined) {
      DecodedInsn expect;
      expect.pc = 0x08000100;
      expect.thumb = 1;
      expect.raw = h;
      expect.cond = 14;
      expect.undefined = 1;
      ASSERT_TRUE(same_record(d, expect)) << std::hex << h;
    }
    // Conditional branches take their condition from bits 8-11. 0xDFxx is swi, so like all
    // remaining halfwords it reports 14.
    if ((h & 0xF000) == 0xD000 && (h & 0x0F00) != 0x0F00) ASSERT_EQ(d.cond, (h >> 8) & 15);
    else ASSERT_EQ(d.cond, 14);
  }
  EXPECT_TRUE(decode_thumb(0xE800, 0).undefined);
  EXPECT_TRUE(decode_thumb(0xB100, 0).undefined);
  EXPECT_TRUE(decode_thumb(0xBE00, 0).undefined);
}

TEST(OpClassification, ClassAndMemoryTables) {
  // Runs past the numbers that have an operation name, so the classifiers must also give the
  // default answer for values out of range.
  for (int op = 0; op < 50; ++op) {
    SCOPED_TRACE(op);
    int cls = 1;
    // kBlHi is left in class 1 although it carries branch flow bits, and so are the stores, which
    // do not join the loads in class 2.
    if (op == kB || op == kBl || op == kBx || op == kBlx || op == kBlLo || op == kSwi) cls = 3;
    if (op == kLdr || op == kLdrb || op == kLdrh || op == kLdrsb || op == kLdrsh || op == kLdm ||
        op == kSwp || op == kSwpb)
      cls = 2;
    EXPECT_EQ(op_class(static_cast<std::uint16_t>(op)), cls);
    // The bounds are written as plain numbers, so reordering the op constants fails here even if
    // the classifiers were changed to match.
    const bool mem = (op >= 23 && op <= 32) || (op >= 35 && op <= 40);
    EXPECT_EQ(op_is_memory_or_multiply(static_cast<std::uint16_t>(op)), mem);
  }
}

}  // namespace
}  // namespace armv4t
