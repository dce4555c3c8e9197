// Build-time generator of the per-instruction differential test: a sample of ARM words and Thumb
// halfwords (and a few multi-instruction blocks), each emitted as one translated routine, plus a
// table that the test walks. Usage: emit_cases_gen <out-dir> <shards>.
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "armv4t/decoder.h"
#include "armv4t/translator/emitter.h"
#include "armv4t/translator/overlay_names.h"

using namespace vantor::translator;

namespace {

struct Block {
    bool thumb;
    uint32_t pc;
    std::vector<uint32_t> words;
    // A work-RAM copy: translated from `words` at the copies' nominal base, entered at pc with
    // `live` in RAM there (the same instructions, immediates that are read live changed).
    bool copy = false;
    std::vector<uint32_t> live;
    // A place of the copy that other chunks enter (a run starts there), as a byte offset; 0: none.
    uint32_t head = 0;
    // An interior resume point the routine is entered at (through the resume switch, every
    // instruction after the first a label of the routine), as a byte offset; 0: its start.
    uint32_t entry = 0;
    // Byte offsets that are labels of the routine (as the finder makes each case of a computed
    // jump into a run of cases after it one).
    std::vector<uint32_t> labels = {};
};

bool acceptable(const armv4t::DecodedInsn& d) {
    if (d.undefined || d.op == armv4t::kSwi || d.op == armv4t::kBlHi || d.op == armv4t::kBlLo)
        return false;
    if (d.rn == 15 && (d.op == armv4t::kSwp || d.op == armv4t::kSwpb)) return false;
    if ((d.op == armv4t::kLdm || d.op == armv4t::kStm) && d.list_base == 15) return false;
    // Unpredictable forms: a register offset in r15, and loads into r15 other than a word.
    if (d.op >= armv4t::kLdr && d.op <= armv4t::kLdrsh && d.register_offset && d.offset_shift.rm == 15) return false;
    if (d.op >= armv4t::kLdr && d.op <= armv4t::kLdrsh && d.op != armv4t::kLdr && d.rd == 15) return false;
    if (d.op >= armv4t::kMul && d.op <= armv4t::kSmlal && (d.rd == 15 || d.rn == 15 || d.rm == 15 || d.rs == 15)) return false;
    if (d.op >= armv4t::kUmull && d.op <= armv4t::kSmlal && d.rd == d.rn) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string out = argv[1];
    const unsigned shards = unsigned(std::stoul(argv[2]));
    std::mt19937 rng(20261219);
    std::vector<Block> blocks;
    // Random ARM words, most with the condition "always", in the cartridge and in IWRAM.
    while (blocks.size() < 1800) {
        uint32_t w = rng();
        if (rng() % 4) w = (w & 0x0FFFFFFFu) | 0xE0000000u;
        if (((w >> 25) & 7) == 5) continue;  // branches below, with their own targets
        uint32_t pc = (blocks.size() & 1) ? 0x03000100u : 0x08000100u;
        armv4t::DecodedInsn d = armv4t::decode_arm(w, pc);
        if (!acceptable(d)) continue;
        blocks.push_back({false, pc, {w}});
    }
    // Random Thumb halfwords.
    while (blocks.size() < 3600) {
        uint16_t h = uint16_t(rng());
        uint32_t pc = (blocks.size() & 1) ? 0x03000100u : 0x08000100u;
        armv4t::DecodedInsn d = armv4t::decode_thumb(h, pc);
        if (!acceptable(d)) continue;
        blocks.push_back({true, pc, {h}});
    }
    // Branches, calls and returns, and a Thumb call pair as a block.
    for (uint32_t w : {0xEA000010u, 0x0A000010u, 0x1AFFFFF0u, 0xEB000004u, 0xE12FFF1Eu, 0xE12FFF10u, 0xE1A0F00Eu})
        blocks.push_back({false, 0x08000100u, {w}});
    for (uint32_t h : {0xE010u, 0xD005u, 0xD1F0u, 0x4770u, 0x4700u, 0x46F7u, 0xBD10u})
        blocks.push_back({true, 0x08000100u, {h}});
    blocks.push_back({true, 0x08000100u, {0xF000u, 0xF810u}});
    // Comparisons with an rd field of 15 (cmp, cmn, tst, teq), each followed by reads of the banked
    // registers r8, r13 and r14 of whatever mode the SPSR copy left.
    for (uint32_t w : {0xE350F001u, 0xE170F001u, 0xE110F002u, 0xE131F002u})
        blocks.push_back({false, 0x08000100u, {w, 0xE1A00008u, 0xE1A0100Du, 0xE1A0200Eu}});
    blocks.push_back({true, 0x08000100u, {0x2005u, 0x1C40u, 0x4348u, 0x0040u}});
    // A Thumb cmp r15, r1 (rd field 15) in every mode only sets flags; the reads of r8, sp and lr
    // after it show that no mode changed.
    blocks.push_back({true, 0x08000100u, {0x458Fu, 0x4640u, 0x4669u, 0x4672u}});
    // Status moves of the SPSR, which User and System mode lack (there MRS SPSR reads the CPSR and
    // MSR SPSR changes nothing): mrs r0, spsr; msr spsr_fc, r1; msr spsr_fsxc, r1 then mrs r0, spsr;
    // msr spsr_f, #0xF0000000 then mrs r2, spsr and mrs r3, cpsr.
    blocks.push_back({false, 0x08000100u, {0xE14F0000u}});
    blocks.push_back({false, 0x08000100u, {0xE169F001u}});
    blocks.push_back({false, 0x08000100u, {0xE16FF001u, 0xE14F0000u}});
    blocks.push_back({false, 0x03000100u, {0xE368F20Fu, 0xE14F2000u, 0xE10F3000u}});
    // Transfers with r15 as the base and write-back, which branch to the changed base: ldr r0,
    // [pc, #4]!; ldr r0, [pc], #4; ldr pc, [pc, #4]! (the loaded value wins); str r0, [pc, #-8]!;
    // ldrh r1, [pc, #2]!; ldr r1, [pc, -r2]!; strb r3, [pc], #-1.
    for (uint32_t pc : {0x08000100u, 0x03000100u})
        for (uint32_t w : {0xE5BF0004u, 0xE49F0004u, 0xE5BFF004u, 0xE52F0008u, 0xE1FF10B2u, 0xE73F1002u, 0xE44F3001u})
            blocks.push_back({false, pc, {w}});
    // BX with the bits the processor ignores (5, 6 and 21) set or clear: bx r0 with 0x20, 0x40 and
    // 0x60 in the low byte, bx lr with bit 21 clear, and conditional ones.
    for (uint32_t w : {0xE12FFF30u, 0xE12FFF50u, 0xE12FFF70u, 0xE10FFF1Eu, 0xE10FFF71u, 0x012FFF52u, 0x110FFF33u})
        blocks.push_back({false, 0x08000100u, {w}});
    // Block transfers with an empty list (r15 moves, the base changes by 64): ldmia r0!, {};
    // stmdb r1!, {}; ldmib r2, {}; stmda r3, {}.
    for (uint32_t w : {0xE8B00000u, 0xE9210000u, 0xE9920000u, 0xE8030000u}) blocks.push_back({false, 0x03000100u, {w}});
    // Exception returns by ldm^ with write-back (ldmia r0!, {r1, pc}^ and ldmdb sp!, {r2, pc}^):
    // the base is written back in the bank of the mode that executes them.
    for (uint32_t w : {0xE8F08002u, 0xE97D8004u}) blocks.push_back({false, 0x08000100u, {w}});

    // Straight-line runs of register instructions with loads and stores between them (on the
    // stack, through sampled pointers that reach work RAM or other regions, at unaligned addresses),
    // block transfers among them, a PC-relative load, and register instructions two in a row around
    // an access (in the cartridge they run as runs of their own where the accesses cannot stay
    // inline), in the cartridge and in IWRAM.
    const std::vector<std::vector<uint32_t>> arm_runs = {
        {0xE2810004u, 0xE52D0004u, 0xE49D2004u, 0xE0823000u},  // add, str [sp,#-4]!, ldr [sp],#4, add
        {0xE5D10000u, 0xE2800001u, 0xE1CD00B2u, 0xE1DD40F2u},  // ldrb, add, strh, ldrsh
        {0xE92D500Fu, 0xE1A0C001u, 0xE8BD500Fu, 0xE080000Cu},  // stmfd, mov, ldmfd, add
        {0xE7910102u, 0xE0200003u, 0xE5810001u, 0xE1D150B3u},  // ldr [r1,r2,lsl #2], eor, str [r1,#1], ldrh [r1,#3]
        {0xE59F0000u, 0xE2801001u, 0xE5821000u, 0xE1A02081u},  // ldr [pc], add, str, mov lsl
        {0xE2811008u, 0xE5112004u, 0xE1A03002u, 0xE4C13001u},  // add, ldr [r1,#-4], mov, strb [r1],#1
        {0xE10F3000u, 0xE0900001u, 0xE128F003u, 0xE2802001u},  // mrs r3,cpsr, adds, msr cpsr_f,r3, add
        {0xE10F3000u, 0xE3C3320Fu, 0xE128F003u, 0xE0A00001u},  // mrs, bic r3,#0xF0000000, msr cpsr_f, adc
        {0xE8B10006u, 0xE0800001u, 0xE8A20005u, 0xE2833001u},  // ldmia r1!,{r1,r2}, add, stmia r2!,{r0,r2}, add
        {0xE2811004u, 0xE0200002u, 0xE59D2000u, 0xE0923000u},  // add, eor, ldr [sp], adds
    };
    const std::vector<std::vector<uint32_t>> thumb_runs = {
        {0x6808u, 0x3001u, 0x6050u, 0x0083u},  // ldr, add, str, lsl
        {0x8848u, 0x7050u, 0x1843u, 0x5754u},  // ldrh, strb, add, ldrsb
        {0x4801u, 0x1C41u, 0x9100u, 0x9B00u},  // ldr [pc], add, str [sp], ldr [sp]
        {0xB430u, 0x1C40u, 0xBC30u, 0x5E54u},  // push, add, pop, ldrsh
        {0xC906u, 0x1840u, 0xC205u, 0x3301u},  // ldmia r1!,{r1,r2}, adds, stmia r2!,{r0,r2}, adds
        {0x3001u, 0x0081u, 0x9100u, 0x180Au},  // adds, lsls, str [sp], adds
    };
    for (uint32_t pc : {0x08000100u, 0x03000100u}) {
        for (const auto& w : arm_runs) blocks.push_back({false, pc, w});
        for (const auto& h : thumb_runs) blocks.push_back({true, pc, h});
    }
    // Runs closed by a direct branch: counted loops back to a label of the routine (one of them of
    // register instructions alone, whose passes go on at the fast path's start), a conditional
    // and an unconditional branch out of it, and a branch closing register instructions after an
    // access; runs going on past a conditional branch out (to an access and register instructions
    // after it); and runs closed by a computed branch into a table of branches after it (its
    // index masked just before).
    const std::vector<std::vector<uint32_t>> arm_branch_runs = {
        {0xE3A00003u, 0xE2500001u, 0xE50D0004u, 0x1AFFFFFCu},  // mov r0,#3; L: subs; str [sp,#-4]; bne L
        {0xE0800001u, 0xE1500002u, 0xB3A03001u, 0xBA000010u},  // add, cmp, movlt, blt out
        {0xE2810004u, 0xE0222000u, 0xEA000010u},              // add, eor, b out
        {0xE50D0004u, 0xE2411001u, 0xE1510000u, 0x1A000010u},  // str [sp,#-4], sub, cmp, bne out
        {0xE2511001u, 0x4A000010u, 0xE4D04001u, 0xE2043007u},  // subs r1,#1, bmi out, ldrb [r0],#1, and
        {0xE1500002u, 0x0A000010u, 0xE2800001u, 0xE50D0004u},  // cmp, beq out, add, str [sp,#-4]
        {0xE4D04001u, 0xE2043007u, 0xE08FF183u},              // ldrb [r0],#1, and r3,#7, add pc,pc,r3,lsl #3
        {0xE2511001u, 0xE20430FFu, 0xE08FF103u},              // subs, and r3,#0xff, add pc,pc,r3,lsl #2
        {0xE3A00005u, 0xE2500001u, 0xE0A11000u, 0x1AFFFFFCu},  // mov r0,#5; L: subs; adc r1,r1,r0; bne L
    };
    const std::vector<std::vector<uint32_t>> thumb_branch_runs = {
        {0x2002u, 0x3801u, 0x9000u, 0xD1FCu},  // movs r0,#2; L: subs; str [sp]; bne L
        {0x3001u, 0x4288u, 0xD10Au},           // adds, cmp, bne out
        {0x1889u, 0x0088u, 0xE00Au},           // adds, lsls, b out
        {0x9800u, 0x3001u, 0x4288u, 0xD10Au},  // ldr [sp], adds, cmp, bne out
        {0x3901u, 0xD40Au, 0x7804u, 0x1C43u},  // subs r1,#1, bmi out, ldrb [r0], adds
        {0x4288u, 0xD00Au, 0x3001u, 0x9000u},  // cmp, beq out, adds, str [sp]
        {0x2005u, 0x4141u, 0x3801u, 0xD1FCu},  // movs r0,#5; L: adcs r1,r0; subs r0,#1; bne L
    };
    for (uint32_t pc : {0x08000100u, 0x03000100u}) {
        for (const auto& w : arm_branch_runs) blocks.push_back({false, pc, w});
        for (const auto& h : thumb_branch_runs) blocks.push_back({true, pc, h});
        // A conditional register-shifted operation inside a run: executed, its shift costs a cycle.
        blocks.push_back({false, pc, {0xE1500002u, 0xB0813514u, 0xE2800001u, 0xE0811002u}});
        // cmp r0,r2; addlt r3,r1,r4,lsl r5; add r0,#1; add r1,r1,r2
        // A computed jump into cases of the routine: index 0 goes to the case at +12 (a label),
        // past the skipped word; index 1 to the routine's end, which is no label of it.
        blocks.push_back({false, pc, {0xE2003001u, 0xE08FF103u, 0xE2811001u, 0xE2822001u}, false, {}, 0, 0, {12}});
        // and r3,r0,#1; add pc,pc,r3,lsl #2; add r1,#1 (skipped); L: add r2,#1
    }
    // Work-RAM copies: live immediates inside runs (RAM holds other immediates than the translated
    // ones), runs closed by a branch back to a label of the copy or out of it.
    blocks.push_back({false, 0x03000100u, {0xE3A00003u, 0xE2811002u, 0xE2500001u, 0x1AFFFFFCu}, true,
                      {0xE3A00002u, 0xE2811007u, 0xE2500001u, 0x1AFFFFFCu}});  // mov #3 (#2); L: add #2 (#7); subs; bne L
    blocks.push_back({false, 0x03000100u, {0xE2822010u, 0xE50D2004u, 0xE1520003u, 0xCA000010u}, true,
                      {0xE2822030u, 0xE50D2004u, 0xE1520003u, 0xCA000010u}});  // add #0x10 (#0x30); str; cmp; bgt out
    blocks.push_back({false, 0x03000100u, {0xE3A00001u, 0xE1A01100u, 0xEA000010u}, true,
                      {0xE3A000FFu, 0xE1A01100u, 0xEA000010u}});  // mov #1 (#0xff); mov lsl; b out
    // Live immediates whose rotation RAM changed too: 0x3F ror 24, and 0xFF ror 2 across bit 31.
    blocks.push_back({false, 0x03000100u, {0xE2822010u, 0xE50D2004u, 0xE1520003u, 0xCA000010u}, true,
                      {0xE2822C3Fu, 0xE50D2004u, 0xE1520003u, 0xCA000010u}});  // add #0x10 (#0x3f00); str; cmp; bgt out
    blocks.push_back({false, 0x03000100u, {0xE3A00001u, 0xE1A01100u, 0xEA000010u}, true,
                      {0xE3A001FFu, 0xE1A01100u, 0xEA000010u}});  // mov #1 (#0xc000003f); mov lsl; b out
    blocks.push_back({true, 0x03000100u, {0x2002u, 0x3801u, 0x9000u, 0xD1FCu}, true,
                      {0x2002u, 0x3801u, 0x9000u, 0xD1FCu}});  // movs; L: subs; str [sp]; bne L
    // A copy whose store rewrites an instruction of its own run: the run stops after the store, and
    // the rewritten instruction leaves for the dispatcher. sub r1,pc,#8; str r2,[r1,#12]; add; orr
    blocks.push_back({false, 0x03000100u, {0xE24F1008u, 0xE581200Cu, 0xE2800001u, 0xE1800003u}, true,
                      {0xE24F1008u, 0xE581200Cu, 0xE2800001u, 0xE1800003u}});
    // A copy's memory runs whose fast paths go on into the loop's run, pass after pass:
    // and r0,#7; L: subs r0,#1; ldrb r2,[sp]; bpl L
    blocks.push_back({false, 0x03000100u, {0xE2000007u, 0xE2500001u, 0xE5DD2000u, 0x5AFFFFFCu}, true,
                      {0xE2000007u, 0xE2500001u, 0xE5DD2000u, 0x5AFFFFFCu}});
    // Copies' memory runs with register instructions between their accesses: on the one-by-one
    // path (a failed test, an access that left the inline path) those instructions run as runs of
    // their own, reading live immediates there too; the accesses reach every region.
    blocks.push_back({false, 0x03000100u, {0xE5D02000u, 0xE2811007u, 0xE0233002u, 0xE5C13000u}, true,
                      {0xE5D02000u, 0xE2811009u, 0xE0233002u, 0xE5C13000u}});  // ldrb [r0]; add #7 (#9); eor; strb [r1]
    blocks.push_back({false, 0x03000100u, {0xE1D020F0u, 0xE0822001u, 0xE1A01082u, 0xE5801004u}, true,
                      {0xE1D020F0u, 0xE0822001u, 0xE1A01082u, 0xE5801004u}});  // ldrsh [r0]; add; lsl; str [r0,#4]
    // Copies' block stores inside runs, their words counted at once: onto the copy's own next
    // instructions (marked pages: the run stops, the rewritten one leaves for the dispatcher), and
    // onto the stack (unmarked: the run goes on).
    blocks.push_back({false, 0x03000100u, {0xE28F1000u, 0xE881000Cu, 0xE2800001u, 0xE1800003u}, true,
                      {0xE28F1000u, 0xE881000Cu, 0xE2800001u, 0xE1800003u}});  // add r1,pc,#0; stm r1,{r2,r3}; add; orr
    blocks.push_back({false, 0x03000100u, {0xE92D4010u, 0xE2800001u, 0xE0200004u, 0xE59D2000u}, true,
                      {0xE92D4010u, 0xE2800001u, 0xE0200004u, 0xE59D2000u}});  // push {r4,lr}; add; eor; ldr [sp]
    // Copies entered at their start where a run begins further on (another chunk enters there): the
    // instructions before it and that run take one fast path.
    blocks.push_back({false, 0x03000100u, {0xE2811002u, 0xE2500001u, 0xE0822001u, 0xE50D2004u}, true,
                      {0xE2811007u, 0xE2500001u, 0xE0822001u, 0xE50D2004u}, 4});  // add #2 (#7) | subs; add; str
    blocks.push_back({true, 0x03000100u, {0x3001u, 0x0081u, 0x9100u, 0x180Au}, true,
                      {0x3001u, 0x0081u, 0x9100u, 0x180Au}, 4});  // adds, lsls | str [sp], adds
    blocks.push_back({false, 0x03000100u, {0xE52D0004u, 0xE2800001u, 0xE1500002u, 0xBA000010u}, true,
                      {0xE52D0004u, 0xE2800001u, 0xE1500002u, 0xBA000010u}, 4});  // str [sp,#-4]! | add; cmp; blt out

    // Routines entered at an interior resume point, as the dispatcher enters a label inside a
    // translated routine: a load in the middle of a run (the entry lands inside it), register
    // instructions after it, and a conditional branch out.
    const std::vector<std::vector<uint32_t>> arm_entries = {
        {0xE2511001u, 0xE4D04001u, 0xE2043007u, 0xE0822183u},  // subs r1,#1; ldrb r4,[r0],#1; and r3,r4,#7; add r2,r3,lsl #3
        {0xE2811004u, 0xE0200002u, 0xE0822001u, 0xE1A02362u},  // add; eor; add; mov ror #6
        {0xE0800001u, 0xE1500002u, 0xB3A03001u, 0xBA000010u},  // add; cmp; movlt; blt out
    };
    const std::vector<std::vector<uint32_t>> thumb_entries = {
        {0x3901u, 0x7804u, 0x1C43u, 0x18D2u},  // subs r1,#1; ldrb r4,[r0]; adds r3,r0,#1; adds r2,r2,r3
        {0x1889u, 0x0088u, 0x4048u, 0x1A42u},  // adds; lsls; eors; subs
    };
    for (uint32_t pc : {0x08000100u, 0x03000100u}) {
        for (uint32_t at : {4u, 8u}) {
            for (const auto& w : arm_entries) blocks.push_back({false, pc, w, false, {}, 0, at});
            for (const auto& h : thumb_entries) blocks.push_back({true, pc, h, false, {}, 0, at / 2});
        }
    }

    std::vector<std::string> text(shards);
    for (auto& t : text)
        t = "// Generated test routines.\n#include \"vantor_static_runtime.h\"\n#include \"emit_cases_exits.h\"\n\n";
    std::string table = "#include <cstdint>\n#include <cstddef>\n#include \"emit_cases.h\"\n";
    std::string decls, rows;
    KnownFunctions none;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Block& b = blocks[i];
        std::vector<uint8_t> bytes;
        for (uint32_t w : b.words)
            for (int k = 0; k < (b.thumb ? 2 : 4); ++k) bytes.push_back(uint8_t(w >> (8 * k)));
        FoundFunction fn;
        fn.start = fn.image_start = b.pc;
        fn.mode = b.thumb;
        fn.end = b.pc + uint32_t(bytes.size());
        if (b.copy) {
            // As the program writer translates a chunk of a copy: at the nominal base, every
            // instruction a resume label.
            const uint32_t isz = b.thumb ? 2u : 4u;
            fn.start = 0x03000000u;
            fn.end = fn.start + uint32_t(bytes.size());
            for (uint32_t o = isz; o < bytes.size(); o += isz) fn.labels.push_back(fn.start + o);
            if (b.head) fn.run_heads.push_back(fn.start + b.head);
        } else if (b.entry) {
            for (uint32_t o = b.thumb ? 2u : 4u; o < bytes.size(); o += b.thumb ? 2u : 4u) fn.labels.push_back(b.pc + o);
        }
        for (uint32_t o : b.labels) fn.labels.push_back(b.pc + o);
        std::string body = emit_function_c(fn, bytes.data(), bytes.size(), b.pc, none, nullptr, nullptr, b.copy, false);
        const std::vector<uint32_t>& in_ram = b.copy ? b.live : b.words;
        char name[48];
        std::snprintf(name, sizeof name, "emitted_case_%04u", unsigned(i));
        text[i % shards] += std::string("extern \"C\" void ") + name + "(void) {\n" + body + "}\n\n";
        decls += std::string("extern \"C\" void ") + name + "(void);\n";
        char row[176];
        std::snprintf(row, sizeof row, "    {%u, 0x%08Xu, %zu, {0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu}, %s, %u, %u},\n", unsigned(b.thumb),
                      b.pc, in_ram.size(), in_ram[0], in_ram.size() > 1 ? in_ram[1] : 0, in_ram.size() > 2 ? in_ram[2] : 0,
                      in_ram.size() > 3 ? in_ram[3] : 0, name, unsigned(b.copy), unsigned(b.entry));
        rows += row;
    }
    table += decls + "const EmittedCase g_emitted_cases[] = {\n" + rows + "};\nconst size_t g_emitted_case_count = " +
             std::to_string(blocks.size()) + ";\n";
    for (unsigned s = 0; s < shards; ++s) std::ofstream(out + "/emit_cases_" + std::to_string(s) + ".cpp") << text[s];
    std::ofstream(out + "/emit_cases_table.cpp") << table;
    std::ofstream(out + "/vantor_static_runtime.h") << static_runtime_header_text("runtime/runtime_abi.h");
    return 0;
}
