// Emitted text of single instructions and small functions: a table of (instruction, context) ->
// the key lines each lowering must write (and lines it must not write).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "armv4t/decoder.h"
#include "armv4t/translator/emitter.h"
#include "armv4t/translator/overlay_names.h"
#include "armv4t/translator/overlay_source.h"
#include "spawn_logged.h"

using namespace vantor::translator;

namespace {

armv4t::DecodedInsn decode(uint32_t word, bool thumb, uint32_t pc) {
    return thumb ? armv4t::decode_thumb(uint16_t(word), pc) : armv4t::decode_arm(word, pc);
}

struct Case {
    const char* what;
    bool thumb;
    uint32_t pc;
    uint32_t word;
    std::vector<const char*> has;
    std::vector<const char*> lacks;
    bool bx_may_return = false;
    bool label_target = false;  // the branch target is a label of the range
    bool idle = false;          // the instruction is an idle back edge
};

const std::vector<Case>& cases() {
    static const std::vector<Case> c = {
        {"ARM MULS in ROM", false, 0x08000100, 0xE0100291,
         {"    uint32_t _mw_08000100 = runtime_mul_cycles(g_cpu.R[2], 1u, 0u);\n", "    _cyc_08000100 += _mw_08000100;\n",
          "    _cyc_08000100 += runtime_prefetch_adjust(_mw_08000100, 0u, 0x08000100u, 0u);\n",
          "    uint32_t _r_08000100 = g_cpu.R[1] * g_cpu.R[2];\n", "    g_cpu.R[0] = _r_08000100;\n",
          "    arm_set_nz(_r_08000100);\n", "    uint32_t _cyc_08000100 = 1u + (uint32_t)g_runtime_waits.n32[8];\n"},
         {}},
        {"Thumb MUL takes the operand from the destination", true, 0x08000100, 0x436B,
         {"runtime_mul_cycles(g_cpu.R[3], 1u, 0u)", "g_cpu.R[3] * g_cpu.R[5]", "arm_set_nz(_r_08000100)"}, {}},
        {"multiply in IWRAM has no prefetch term", true, 0x03000100, 0x436B, {"runtime_mul_cycles"},
         {"runtime_prefetch_adjust", "g_runtime_waits"}},
        {"UMULL without S sets no flags", false, 0x08000000, 0xE0810392,
         {"(uint64_t)g_cpu.R[2] * (uint64_t)g_cpu.R[3]", "g_cpu.R[0] = (uint32_t)(_p_08000000 & 0xFFFFFFFFu);",
          "g_cpu.R[1] = (uint32_t)(_p_08000000 >> 32);", "runtime_mul_cycles(g_cpu.R[3], 0u, 1u)"},
         {"CPSR_N_BIT"}},
        {"undefined instruction", false, 0x08001234, 0xE6000010,
         {"    /* undefined instruction at 0x8001234 */\n    runtime_unimplemented_op(\"undefined\", 0x08001234u);\n    return;\n"},
         {"g_cpu.R[15]", "runtime_tick"}},
        {"never condition", false, 0x03000000, 0xF3A00001,
         {"    /* cond NV: never executes */\n", "    runtime_tick(1u);\n"}, {"runtime_should_yield"}},
        {"GE condition in lower-case hex", false, 0x03000000, 0xA3A00001,
         {"    if (arm_cond_passes(0xau)) {\n", "        _cyc_03000000 = 1u;\n"}, {}},
        {"EQ condition", false, 0x03000000, 0x03A00001, {"    if (arm_cond_passes(0x0u)) {\n"}, {}},
        {"conditional SWI charges the skip cost", false, 0x03000000, 0x1F000005,
         {"    uint32_t _cyc_03000000 = 1u;\n", "        g_cpu.R[15] = 0x03000004u;\n        VANTOR_TAIL_SWI(0x00000005u);\n    }\n"},
         {}},
        {"MOV PC, R0 costs 1 + 2 and dispatches", false, 0x08000000, 0xE1A0F000,
         {"uint32_t _cyc_08000000 = 3u + (uint32_t)g_runtime_waits.s32[8];", "VANTOR_TAIL_DISPATCH_COMPUTED(_pc_08000000);",
          "_pc_08000000 = _r_08000000 & ~3u;"},
         {"runtime_call_should_return"}},
        {"MOV PC, LR consults the call-return stack", false, 0x08000000, 0xE1A0F00E,
         {"if (runtime_call_should_return(_pc_08000000)) return;"}, {}},
        {"Thumb MOV PC, LR keeps Thumb", true, 0x08000000, 0x46F7,
         {"if (runtime_call_should_return(_pc_08000000)) return;", "_r_08000000 & ~1u;",
          "runtime_refill_cycles(_pc_08000000, 1u)"},
         {}},
        {"ADD PC, PC, R0 only dispatches", false, 0x08000000, 0xE08FF000,
         {"uint32_t _rn_08000000 = 0x08000008u;", "VANTOR_TAIL_DISPATCH_COMPUTED(_pc_08000000);"}, {"runtime_call_should_return"}},
        {"MOVS PC, LR returns from an exception", false, 0x00000100, 0xE1B0F00E,
         {"((g_cpu.cpsr & 0x1Fu) != 0x10u && (g_cpu.cpsr & 0x1Fu) != 0x1Fu)",
          "_cyc_00000100 += runtime_exception_return_refill(_r_00000100);", "runtime_exception_return(_r_00000100);",
          "arm_set_nzc_logic(_r_00000100, _co_00000100);"},
         {}},
        {"CMP with rd 15 restores the CPSR", false, 0x00000100, 0xE15FF000, {"runtime_restore_cpsr_from_spsr();"},
         {"g_cpu.R[15] = _r"}},
        {"register shift costs one more and has four LSL cases", false, 0x08000000, 0xE0810312,
         {"uint32_t _cyc_08000000 = 2u + (uint32_t)g_runtime_waits.s32[8];",
          "uint32_t _cnt_08000000 = (g_cpu.R[3]) & 0xFFu;", "if (_cnt_08000000 == 0)      { _op2_08000000 = _rm_08000000; _co_08000000 = cpsr_c(); }",
          "else if (_cnt_08000000 == 32){ _op2_08000000 = 0u; _co_08000000 = _rm_08000000 & 1u; }",
          "else                                { _op2_08000000 = 0u; _co_08000000 = 0u; }"},
         {}},
        {"register-shifted R15 reads address + 12", false, 0x08000000, 0xE081031F, {"uint32_t _rm_08000000 = 0x0800000Cu;"}, {}},
        {"immediate LSR #0 is a shift by 32", false, 0x03000000, 0xE1B00021,
         {"_op2_03000000 = 0u;", "_co_03000000 = (_rm_03000000 >> 31) & 1u;"}, {}},
        {"ROR #0 is RRX", false, 0x03000000, 0xE1A00060, {"(cpsr_c() << 31)", "_co_03000000 = _rm_03000000 & 1u;"}, {}},
        {"rotated immediate carries a constant", false, 0x03000000, 0xE3B00102,
         {"arm_set_nzc_logic(_r_03000000, 1u);"}, {"cpsr_c()"}},
        {"Thumb ADD Rd, PC, #imm reads the aligned PC", true, 0x08000102, 0xA001,
         {"uint32_t _rn_08000102 = 0x08000106u & ~3u;"}, {}},
        {"Thumb hi-register ADD reading PC is not aligned", true, 0x08000102, 0x4478, {"uint32_t _rm_08000102 = 0x08000106u;"},
         {"& ~3u;"}},
        {"Thumb literal load aligns the PC", true, 0x03000102, 0x4801,
         {"uint32_t _base_03000102 = 0x03000106u & ~3u;", "_off_03000102 = 0x00000004u;", "bus_read_u32(_ea_03000102 & ~3u)",
          "uint32_t _cyc_03000102 = 2u;"},
         {"VANTOR_ROM_LITERAL_U32"}},
        // In the cartridge the literal's address, cost and rotation are constants, and a data access
        // there has no prefetch adjustment.
        {"Thumb cartridge literal load reads a constant address", true, 0x08000102, 0x4801,
         {"uint32_t _mc_08000102 = runtime_mem_cycles(0x08000108u, 4u, 0u);", "_cyc_08000102 += _mc_08000102;",
          "uint32_t _v_08000102 = VANTOR_ROM_LITERAL_U32(0x08000108u, 0x08000102u, 1u);", "g_cpu.R[0] = _v_08000102;",
          "uint32_t _cyc_08000102 = 2u + (uint32_t)g_runtime_waits.n16[8];"},
         {"runtime_prefetch_adjust", "bus_read_u32", "_base_"}},
        {"ARM cartridge literal load at an unaligned address rotates", false, 0x08000100, 0xE59F0001,
         {"VANTOR_ROM_LITERAL_U32(0x08000108u, 0x08000100u, 0u);",
          "_v_08000100 = (_v_08000100 >> 8) | (_v_08000100 << 24);"},
         {"runtime_prefetch_adjust", "bus_read_u32"}},
        {"STR PC stores address + 12", false, 0x03000000, 0xE580F000,
         {"bus_write_u32(_ea_03000000 & ~3u, 0x0300000Cu);",
          "runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x03000000u, _ea_03000000 & ~3u, 0x0300000Cu, 4u);"},
         {}},
        {"post-indexed load into its base keeps the loaded value", false, 0x03000000, 0xE4900004,
         {"if (0u != 0u) g_cpu.R[0] = _post_03000000;", "g_cpu.R[0] = _v_03000000;"}, {}},
        {"post-indexed store writes back without a test", false, 0x03000000, 0xE4800004,
         {"bus_write_u32(_ea_03000000 & ~3u, g_cpu.R[0]);", "g_cpu.R[0] = _post_03000000;"}, {"if (0u != 0u)"}},
        {"LDRH rotates an odd address", false, 0x03000000, 0xE1D100B0,
         {"if (_ea_03000000 & 1u) _v_03000000 = ((_h >> 8) | (_h << 24)); else _v_03000000 = _h;"}, {}},
        {"LDRSH of an odd address reads the byte", false, 0x03000000, 0xE1D100F0,
         {"if (_ea_03000000 & 1u) _v_03000000 = (uint32_t)(int32_t)(int8_t)bus_read_u8(_ea_03000000);",
          "else _v_03000000 = (uint32_t)(int32_t)(int16_t)bus_read_u16(_ea_03000000);"},
         {}},
        {"STRH aligns its address", false, 0x03000000, 0xE1C100B0, {"bus_write_u16(_ea_03000000 & ~1u, (uint16_t)(g_cpu.R[0] & 0xFFFFu));"},
         {}},
        {"LDR into PC dispatches without the call-return stack", false, 0x08000000, 0xE591F000,
         {"g_cpu.R[15] = _v_08000000 & ~1u;", "VANTOR_TAIL_DISPATCH_COMPUTED(_v_08000000 & ~1u);",
          "uint32_t _cyc_08000000 = 4u + (uint32_t)g_runtime_waits.n32[8];"},
         {"runtime_call_should_return"}},
        {"POP {r4, PC} costs 2 + 2 and may return", false, 0x08000000, 0xE8BD8010,
         {"uint32_t _cyc_08000000 = 4u + (uint32_t)g_runtime_waits.n32[8];", "if (runtime_call_should_return(g_cpu.R[15])) return;",
          "g_cpu.R[13] = _fb_08000000;", "_ba_08000000 += runtime_mem_cycles(_a_08000000 & ~3u, 4u, 0u);",
          "_ba_08000000 += runtime_mem_cycles(_a_08000000 & ~3u, 4u, 1u);"},
         {}},
        {"LDMIA R1, {PC} does not consult the call-return stack", false, 0x08000000, 0xE8918000,
         {"VANTOR_TAIL_DISPATCH_COMPUTED(g_cpu.R[15]);"}, {"runtime_call_should_return"}},
        {"LDMIA R0!, {R0, R1}: the loaded base wins", false, 0x03000000, 0xE8B00003, {"g_cpu.R[0] = bus_read_u32("},
         {"g_cpu.R[0] = _fb_03000000;"}},
        {"STMIA R1!, {R0, R1} stores the updated base", false, 0x03000000, 0xE8A10003,
         {"bus_write_u32(_a_03000000 & ~3u, _fb_03000000);", "g_cpu.R[1] = _fb_03000000;"}, {}},
        {"STMIA R0!, {R0, R1} stores the old base", false, 0x03000000, 0xE8A00003,
         {"bus_write_u32(_a_03000000 & ~3u, g_cpu.R[0]);"}, {"bus_write_u32(_a_03000000 & ~3u, _fb_03000000);"}},
        {"LDMDB R4, {R0-R3} starts 16 below", false, 0x03000000, 0xE914000F, {"uint32_t _a_03000000 = _b_03000000 - 16u;"}, {}},
        {"STMDA R4!, {R0-R3} starts 12 below", false, 0x03000000, 0xE824000F,
         {"uint32_t _a_03000000 = _b_03000000 - 12u;", "uint32_t _fb_03000000 = _b_03000000 - 16u;"}, {}},
        {"empty-list LDM moves the base by 0x40", false, 0x03000000, 0xE8B00000,
         {"uint32_t _fb_03000000 = _b_03000000 + 0x40u;", "VANTOR_TAIL_DISPATCH(g_cpu.R[15]);"}, {}},
        {"empty-list descending post-indexed STM starts 0x3C below", false, 0x03000000, 0xE8000000,
         {"uint32_t _a_03000000 = _b_03000000 - 0x3Cu;"}, {}},
        {"LDM with S and PC returns from an exception", false, 0x00000100, 0xE8FD8000, {"runtime_exception_return(_pc_00000100 & ~1u);"},
         {}},
        {"LDM with S and no PC loads the User bank", false, 0x00000100, 0xE8DD0003, {"runtime_write_user_reg(0u, bus_read_u32("}, {}},
        {"STM with S stores the User bank", false, 0x00000100, 0xE8CD0003, {"runtime_read_user_reg(1u)"}, {}},
        {"SWP rotates and swaps", false, 0x03000000, 0xE1010092,
         {"uint32_t _sa_03000000 = runtime_mem_cycles(_a_03000000 & ~3u, 4u, 0u);", "_cyc_03000000 += 2u * _sa_03000000;",
          "bus_write_u32(_a_03000000 & ~3u, g_cpu.R[2]);", "g_cpu.R[0] = _o_03000000;"},
         {}},
        {"MRS of the SPSR", false, 0x03000000, 0xE14F0000, {"g_cpu.R[0] = runtime_mrs_spsr();"}, {}},
        {"MSR with field mask 9", false, 0x03000000, 0xE129F000, {"_msrv_03000000 = g_cpu.R[0];", "runtime_msr_cpsr(_msrv_03000000, 9u);"},
         {}},
        {"BX R0 switches by bit 0 (at the routine's start: a veneer)", false, 0x08000000, 0xE12FFF10,
         {"if (_bxt_08000000 & 1u) g_cpu.cpsr |= CPSR_T_BIT; else g_cpu.cpsr &= ~CPSR_T_BIT;",
          "_cyc_08000000 += runtime_refill_cycles(_bxt_08000000 & ~1u, _bxt_08000000 & 1u);",
          "VANTOR_TAIL_DISPATCH_VENEER(_bxt_08000000);"},
         {"runtime_call_should_return", "VANTOR_TAIL_DISPATCH_WITH_EXCHANGE"}},
        {"BX R0 inside a routine is no veneer", false, 0x08000010, 0xE12FFF10, {"VANTOR_TAIL_DISPATCH_WITH_EXCHANGE(_bxt_08000010);"},
         {"VANTOR_TAIL_DISPATCH_VENEER"}},
        {"BX LR always tests for a host return", true, 0x08000000, 0x4770, {"if (runtime_call_should_return(g_cpu.R[15])) return;"}, {}},
        {"BX R3 tests when it may return", true, 0x08000000, 0x4718, {"runtime_call_should_return"}, {}, true},
        {"Thumb BL second half dispatches", true, 0x08000002, 0xF800,
         {"uint32_t _blt_08000002 = (g_cpu.R[14] + 0x00000000u) & ~1u;", "g_cpu.R[14] = 0x08000005u;",
          "runtime_call_push_return(0x08000004u);", "runtime_dispatch(_blt_08000002);",
          "if (g_cpu.R[15] != 0x08000004u) { runtime_call_cancel_return(0x08000004u); return; }"},
         {}},
        {"Thumb BL first half sets LR", true, 0x08000000, 0xF000, {"g_cpu.R[14] = 0x08000004u;"}, {}},
        {"ARM BL to the next instruction pushes nothing", false, 0x08000000, 0xEBFFFFFF,
         {"g_cpu.R[14] = 0x08000004u;", "g_cpu.R[15] = 0x08000004u;"}, {"runtime_call_push_return", "runtime_dispatch"}},
        {"ARM BL calls through the dispatcher", false, 0x08000000, 0xEB000010,
         {"runtime_call_push_return(0x08000004u);", "_cyc_08000000 = 0u;", "runtime_dispatch(0x08000048u);"}, {}},
        {"ARM branch into VRAM refills 2", false, 0x06000000, 0xEA000010, {"_cyc_06000000 += 2u;"}, {}},
        {"Thumb branch into VRAM refills nothing", true, 0x06000000, 0xE010, {}, {"_cyc_06000000 += "}},
        {"branch in ROM adds both waits", false, 0x08000000, 0xEA000010,
         {"_cyc_08000000 += (uint32_t)g_runtime_waits.n32[8] + (uint32_t)g_runtime_waits.s32[8];",
          "VANTOR_TAIL_DISPATCH(0x08000048u);"},
         {}},
        {"backward branch becomes a goto with the idle check", true, 0x0800001C, 0xE7F8,
         {"runtime_trace_event(RUNTIME_TRACE_BRANCH, 0x0800001Cu, 0x08000010u, 0u, 0u);",
          "    runtime_idle_backedge(0x08000010u);\n    g_cpu.R[15] = 0x08000010u;\n    goto L_08000010;"},
         {}, false, false, true},
        {"branch to the range start is a return", true, 0x08000000, 0xE7FE, {"    return;\n"}, {"goto", "VANTOR_TAIL"}},
        {"forward branch to a label is a goto", true, 0x08000000, 0xE006, {"goto L_08000010;"}, {}, false, true},
        {"forward branch elsewhere dispatches", true, 0x08000000, 0xE006, {"VANTOR_TAIL_DISPATCH(0x08000010u);"}, {"goto"}},
    };
    return c;
}

TEST(EmitterText, KeyLinesPerLowering) {
    for (const Case& c : cases()) {
        armv4t::DecodedInsn d = decode(c.word, c.thumb, c.pc);
        EmitContext ctx;
        ctx.start = c.pc >= 0x10 ? (c.pc & ~0xFFu) : 0;
        if (c.what == std::string("branch to the range start is a return")) ctx.start = c.pc;
        ctx.end = ctx.start + 0x100;
        ctx.thumb = c.thumb;
        ctx.bx_may_return = c.bx_may_return;
        AddressSet labels, idle;
        if (c.label_target) labels.insert(0x08000010);
        if (c.idle) idle.insert(c.pc);
        ctx.labels = &labels;
        ctx.idle_backedges = &idle;
        bool unlowered = true;
        std::string text = emit_instruction(d, ctx, &unlowered);
        EXPECT_FALSE(unlowered) << c.what;
        for (const char* h : c.has) EXPECT_NE(text.find(h), std::string::npos) << c.what << "\nmissing: " << h << "\nin:\n" << text;
        for (const char* l : c.lacks) EXPECT_EQ(text.find(l), std::string::npos) << c.what << "\nunexpected: " << l << "\nin:\n" << text;
    }
}

TEST(EmitterText, NoLoweringAndRefusals) {
    armv4t::DecodedInsn blx = decode(0xE1A00000, false, 0x08000000);
    blx.op = armv4t::kBlx;
    EmitContext ctx;
    ctx.start = 0x08000000;
    ctx.end = 0x08000100;
    bool unlowered = false;
    std::string t = emit_instruction(blx, ctx, &unlowered);
    EXPECT_TRUE(unlowered);
    EXPECT_NE(t.find("runtime_unimplemented_op(\"blx\", 0x08000000u);\n    return;\n"), std::string::npos) << t;

    // Inside a native region: compares with rd 15 are accepted, PC writes and block transfers are not.
    EmitContext region = ctx;
    region.native_region = 1;
    std::string cmp = emit_instruction(decode(0xE15F0001, false, 0x08000000), region, nullptr);
    EXPECT_EQ(cmp.find("runtime_should_yield"), std::string::npos);
    for (uint32_t word : {0xE08FF000u, 0xE8BD8010u, 0xE0000291u, 0xEA000000u}) {
        try {
            emit_instruction(decode(word, false, 0x08000000), region, nullptr);
            ADD_FAILURE() << std::hex << word << " accepted in a region";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Unsupported bounded native-region instruction");
        }
    }
    std::string ld = emit_instruction(decode(0xE5910000, false, 0x08000000), region, nullptr);
    EXPECT_NE(ld.find("_region.bus_read_u32(_ea_08000000 & ~3u)"), std::string::npos) << ld;
    EXPECT_NE(ld.find("_region.runtime_mem_cycles("), std::string::npos);
    EXPECT_NE(ld.find("_cyc_08000000"), std::string::npos);
    EXPECT_NE(ld.find("goto NR_REF_8000000;"), std::string::npos);

    EmitContext live = ctx;
    live.live_arm_immediate = 1;
    try {
        emit_instruction(decode(0xE3A00040, false, 0x08000000), live, nullptr);
        ADD_FAILURE() << "live immediate without a RAM base accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "live ARM immediate requires a guarded AL non-S MOV/ADD without PC operands");
    }
    EmitContext ram = ctx;
    ram.pc_base = "_ram_base";
    ram.start = 0x03000000;
    try {
        emit_instruction(decode(0xE3A00040, false, 0x04000000), ram, nullptr);
        ADD_FAILURE() << "RAM lowering outside RAM accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "runtime PC base requires canonical RAM/cartridge IR");
    }
}

TEST(EmitterText, AddressAndCostHelpers) {
    EmitContext ctx;
    EXPECT_EQ(address_text(0x0800012A, ctx), "0x0800012Au");
    EXPECT_EQ(register_text(15, 0x08000100, false, ctx), "0x08000108u");
    EXPECT_EQ(register_text(15, 0x08000100, true, ctx), "0x08000104u");
    EXPECT_EQ(wait_text(0x0800012A, true, true), "(uint32_t)g_runtime_waits.s16[8]");
    EXPECT_EQ(wait_text(0x06000000, false, false), "1u");
    EXPECT_EQ(wait_text(0x06000000, true, false), "0u");
    EXPECT_EQ(wait_text(0x10000000, false, false), "0u");
    EXPECT_EQ(wait_text(0x0E000000, true, false), "(uint32_t)g_runtime_waits.n16[14]");
    EXPECT_EQ(fetch_cost_text(3, 0x03000000, false, true, ctx), "3u");
    EXPECT_EQ(fetch_cost_text(3, 0x06000000, false, true, ctx), "4u");
    EXPECT_EQ(fetch_cost_text(3, 0x08000000, false, false, ctx), "3u + (uint32_t)g_runtime_waits.n32[8]");
    ctx.pc_base = "(_ram_base + 16u)";
    ctx.start = 0x03000010;
    EXPECT_EQ(address_text(0x03000018, ctx), "((_ram_base + 16u) + 0x00000008u)");
    EXPECT_EQ(fetch_cost_text(1, 0x03000018, true, true, ctx), "1u + (uint32_t)g_runtime_waits.s16[((_ram_base + 16u) >> 24) & 15u]");
    armv4t::DecodedInsn iw = decode(0xE5910000, false, 0x02000000);
    EXPECT_EQ(prefetch_adjust_text(iw, "_m", "_e", "    ", EmitContext{}), "");
}

FoundFunction thumb_function(uint32_t start, uint32_t end, std::vector<uint32_t> labels) {
    FoundFunction f;
    f.start = f.image_start = start;
    f.mode = 1;
    f.end = end;
    f.labels = std::move(labels);
    return f;
}

TEST(EmitterFunction, FrameResumeSwitchHooksAndRanges) {
    // movs r0,#1 ; movs r1,#2 ; b . (back to 0x08000002) ; bx lr ... at 0x08000000
    std::vector<uint8_t> img = {0x01, 0x20, 0x02, 0x21, 0xFD, 0xE7, 0x70, 0x47, 0x00, 0x20, 0x70, 0x47};
    KnownFunctions known;
    std::string plain = emit_function_c(thumb_function(0x08000000, 0x08000002, {}), img.data(), img.size(), 0x08000000, known,
                                        nullptr, nullptr, false, false);
    EXPECT_EQ(plain.find("g_runtime_resume_pc"), std::string::npos);
    EXPECT_EQ(plain.find("    {\n"), std::string::npos);
    EXPECT_NE(plain.find("    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08000000u);\n"), std::string::npos);
    EXPECT_NE(plain.find("    /* fall-through to 0x08000002 */\n    g_cpu.R[15] = 0x08000002u;\n    VANTOR_TAIL_DISPATCH(0x08000002u);\n"),
              std::string::npos);

    KeySet hooks{(uint64_t(0x08000000) << 1) | 1};
    std::string full = emit_function_c(thumb_function(0x08000000, 0x08000008, {0x08000002, 0x08000004, 0x08000006}), img.data(),
                                       img.size(), 0x08000000, known, nullptr, &hooks, false, false);
    EXPECT_NE(full.find("        case 0x08000002u: g_cpu.R[15] = 0x08000002u; goto L_08000002;\n"), std::string::npos);
    // The loop head starts a run that the branch back to it closes; its one-by-one path follows.
    EXPECT_NE(full.find("L_08000002:\n    g_cpu.R[15] = 0x08000002u;\n    if (VANTOR_RUN_FAST("), std::string::npos) << full;
    EXPECT_NE(full.find("    /* 08000002  "), std::string::npos);
    EXPECT_NE(full.find("    if (g_gba_mod_hooks_on && gba_mod_function_entry(0x08000000u, 1u, &g_cpu)) return;\n"), std::string::npos);
    EXPECT_LT(full.find("default: break;"), full.find("gba_mod_function_entry"));
    EXPECT_NE(full.find("    goto L_08000002;\n"), std::string::npos) << "backward branch inside the range";
    EXPECT_NE(full.find("    {\n    g_cpu.R[15] = 0x08000000u;"), std::string::npos);

    // Two ranges that touch merge; separate ones close with their own fall-through.
    FoundFunction two = thumb_function(0x08000000, 0x08000004, {0x08000002});
    two.ranges = {{0x08000008, 0x0800000C}};
    std::string t2 = emit_function_c(two, img.data(), img.size(), 0x08000000, known, nullptr, nullptr, false, false);
    EXPECT_NE(t2.find("/* fall-through to 0x08000004 */"), std::string::npos);
    EXPECT_NE(t2.find("/* fall-through to 0x0800000C */"), std::string::npos);
    two.ranges = {{0x08000004, 0x08000008}};
    std::string t3 = emit_function_c(two, img.data(), img.size(), 0x08000000, known, nullptr, nullptr, false, false);
    EXPECT_EQ(t3.find("/* fall-through to 0x08000004 */"), std::string::npos);
    EXPECT_NE(t3.find("/* fall-through to 0x08000008 */"), std::string::npos);
}

TEST(EmitterFunction, FallThroughIntoAKnownRoutineEntersItDirectly) {
    // movs r0,#1 (Thumb, 0x08000000), falling through to 0x08000002.
    std::vector<uint8_t> img = {0x01, 0x20, 0x02, 0x21};
    struct Case {
        const char* what;
        uint64_t known_key;  // 0: none
        const char* exit;
    };
    const Case cases[] = {
        {"a routine of this program at the next address", (uint64_t(0x08000002) << 1) | 1,
         "    g_cpu.R[15] = 0x08000002u;\n    VANTOR_TAIL_CALL(gf_next);\n"},
        {"the next address known only as an ARM routine", uint64_t(0x08000002) << 1,
         "    g_cpu.R[15] = 0x08000002u;\n    VANTOR_TAIL_DISPATCH(0x08000002u);\n"},
        {"no routine there", 0, "    g_cpu.R[15] = 0x08000002u;\n    VANTOR_TAIL_DISPATCH(0x08000002u);\n"},
    };
    for (const Case& c : cases) {
        KnownFunctions known;
        if (c.known_key) known[c.known_key] = "gf_next";
        std::string t = emit_function_c(thumb_function(0x08000000, 0x08000002, {}), img.data(), img.size(), 0x08000000,
                                        known, nullptr, nullptr, false, false);
        EXPECT_NE(t.find(std::string("    /* fall-through to 0x08000002 */\n") + c.exit), std::string::npos)
            << c.what << "\n" << t;
    }
    // A work-RAM copy leaves through the dispatcher, which checks the bytes at the next address.
    KnownFunctions known{{(uint64_t(0x03000002) << 1) | 1, "gf_next"}};
    FoundFunction ram = thumb_function(0x03000000, 0x03000002, {});
    std::string r = emit_function_c(ram, img.data(), img.size(), 0x03000000, known, nullptr, nullptr, true, false);
    EXPECT_EQ(r.find("VANTOR_TAIL_CALL"), std::string::npos) << r;
    EXPECT_NE(r.find("    VANTOR_TAIL_DISPATCH(_ram_base + 2u);\n"), std::string::npos) << r;
}

// A copy chunk's direct exits into another chunk of its copy enter that chunk through
// runtime_copy_link (its host, its place among the copies, where the layout puts it, the offset);
// exits anywhere else keep the dispatcher. Three ARM chunks at 0x08000000 (8 bytes), 0x08000008
// (8 bytes, the one written) and 0x08000010 (8 bytes); the written one holds the case's instruction
// at its offset 4 after a branch-and-link to the first chunk's start. A call's return site inside
// the chunk enters the chunk itself again there when the callee wrote the copy's pages (one check
// of its bytes, then its fast paths again); one at the chunk's end leaves that to the crossing.
TEST(EmitterFunction, CopyChunkExitsIntoTheirCopyEnterTheChunkThere) {
    struct Case {
        const char* what;
        uint32_t word;  // at nominal 0x03000004
        std::vector<const char*> has;
        std::vector<const char*> lacks;
    };
    const char* call_first = "    runtime_copy_link(gf_copy_0007, &g_runtime_copy_links[7], _ram_base - 8u, 0u);\n"
                             "    if (g_cpu.R[15] != ((_ram_base + 0u) + 0x00000004u)) { runtime_call_cancel_return(((_ram_base "
                             "+ 0u) + 0x00000004u)); return; }\n"
                             "    if (VANTOR_COPY_UNLIKELY(!runtime_code_unchanged(_code_writes, _code_epoch))) {\n"
                             "        runtime_copy_link(gf_copy_0008, &g_runtime_copy_links[8], _ram_base, 4u);\n"
                             "        return;\n    }\n";
    const char* fall_through = "    g_cpu.R[15] = _ram_base + 8u;\n    runtime_copy_link(gf_copy_0009, &g_runtime_copy_links[9], _ram_base + 8u, 0u);\n"
                               "    return;\n";
    const Case cases[] = {
        {"conditional branch into the third chunk", 0x0A000000u,
         {call_first, "        runtime_copy_link(gf_copy_0009, &g_runtime_copy_links[9], _ram_base + 8u, 4u);\n        return;\n", fall_through}, {}},
        {"call into the first chunk's interior", 0xEBFFFFFCu,
         {call_first,
          "    runtime_copy_link(gf_copy_0007, &g_runtime_copy_links[7], _ram_base - 8u, 4u);\n"
          "    if (g_cpu.R[15] != ((_ram_base + 0u) + 0x00000008u)) { runtime_call_cancel_return(((_ram_base + "
          "0u) + 0x00000008u)); return; }\n    g_cpu.R[15] = ((_ram_base + 0u) + 0x00000008u);\n",
          fall_through},
         {"&g_runtime_copy_links[8], _ram_base, 8u)"}},
        {"branch past the copy", 0xEA00003Bu,
         {call_first, "VANTOR_TAIL_DISPATCH(((_ram_base + 0u) + 0x000000F8u));\n", fall_through},
         {"runtime_copy_link(gf_copy_0009, &g_runtime_copy_links[9], _ram_base + 8u, 4u)"}},
        {"branch back inside the chunk", 0xEAFFFFFDu, {call_first, "goto L_03000000;\n", fall_through}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> img(24, 0);
        const uint32_t words[2] = {0xEBFFFFFCu, c.word};  // bl 0x08000000 ; the case
        for (int i = 0; i < 8; ++i) img[8 + i] = uint8_t(words[i / 4] >> (8 * (i % 4)));
        FoundFunction fn;
        fn.start = 0x03000000;
        fn.image_start = 0x08000008;
        fn.end = 0x03000008;
        fn.mode = 0;
        fn.labels = {0x03000004};
        CopyLayout layout;
        layout.chunks = {{0x08000000, 8, 7, "gf_copy_0007"}, {0x08000008, 8, 8, "gf_copy_0008"},
                         {0x08000010, 8, 9, "gf_copy_0009"}};
        layout.self = 1;
        KnownFunctions known;
        const std::string t =
            emit_function_c(fn, img.data(), img.size(), 0x08000000, known, nullptr, nullptr, true, false, &layout);
        for (const char* h : c.has) EXPECT_NE(t.find(h), std::string::npos) << h << "\n" << t;
        for (const char* l : c.lacks) EXPECT_EQ(t.find(l), std::string::npos) << l << "\n" << t;
        // Without the layout every exit dispatches.
        const std::string plain = emit_function_c(fn, img.data(), img.size(), 0x08000000, known, nullptr, nullptr, true, false);
        EXPECT_EQ(plain.find("runtime_copy_link"), std::string::npos) << plain;
        EXPECT_NE(plain.find("    VANTOR_TAIL_DISPATCH(_ram_base + 8u);\n"), std::string::npos) << plain;
        EXPECT_NE(plain.find("    if (VANTOR_COPY_UNLIKELY(!runtime_code_unchanged(_code_writes, _code_epoch))) {\n"
                             "        VANTOR_TAIL_DISPATCH(((_ram_base + 0u) + 0x00000004u));\n    }\n"),
                  std::string::npos)
            << plain;
        // Past the places the runtime keeps records for, the exit dispatches too.
        layout.chunks[2].index = 256;
        const std::string far =
            emit_function_c(fn, img.data(), img.size(), 0x08000000, known, nullptr, nullptr, true, false, &layout);
        EXPECT_EQ(far.find("gf_copy_0009"), std::string::npos) << far;
        EXPECT_NE(far.find("    VANTOR_TAIL_DISPATCH(_ram_base + 8u);\n"), std::string::npos) << far;
    }
}

TEST(EmitterFunction, ThumbCallHalvesAndBxPcEnterTheRoutineTheyNameDirectly) {
    // Thumb at 0x08000000: bl 0x08000008 (two halves) ; bx pc (to ARM 0x08000008) ; nop ;
    // 0x08000008: bx lr.
    std::vector<uint8_t> img = {0x00, 0xF0, 0x02, 0xF8, 0x78, 0x47, 0xC0, 0x46, 0x70, 0x47};
    const std::string direct_call =
        "    if (_blt_08000002 == 0x08000008u) gf_callee();\n    else runtime_dispatch(_blt_08000002);\n"
        "    if (g_cpu.R[15] != 0x08000004u) { runtime_call_cancel_return(0x08000004u); return; }\n";
    const std::string dispatched_call =
        "    _cyc_08000002 = 0u;\n    runtime_dispatch(_blt_08000002);\n"
        "    if (g_cpu.R[15] != 0x08000004u) { runtime_call_cancel_return(0x08000004u); return; }\n";
    const std::string direct_bx = "    runtime_tick(_cyc_08000004);\n    VANTOR_TAIL_CALL(af_callee);\n";
    const std::string dispatched_bx =
        "    runtime_tick(_cyc_08000004);\n    VANTOR_TAIL_DISPATCH_WITH_EXCHANGE(_bxt_08000004);\n";
    struct Case {
        const char* what;
        bool thumb_routine;  // gf_callee: a Thumb routine at 0x08000008
        bool arm_routine;    // af_callee: an ARM routine at 0x08000008
        bool ram_copy;
        bool call_direct, bx_direct;
    };
    const Case cases[] = {
        {"both routines known", true, true, false, true, true},
        {"only the Thumb routine", true, false, false, true, false},
        {"only the ARM routine", false, true, false, false, true},
        {"neither", false, false, false, false, false},
        {"a work-RAM copy leaves through the dispatcher", true, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t base = c.ram_copy ? 0x03000000u : 0x08000000u;
        KnownFunctions known;
        if (c.thumb_routine) known[(uint64_t(base + 8) << 1) | 1] = "gf_callee";
        if (c.arm_routine) known[uint64_t(base + 8) << 1] = "af_callee";
        std::string t = emit_function_c(thumb_function(base, base + 8, {}), img.data(), img.size(), base, known, nullptr,
                                        nullptr, c.ram_copy, false);
        if (c.ram_copy) {
            EXPECT_EQ(t.find("gf_callee"), std::string::npos) << t;
            EXPECT_EQ(t.find("af_callee"), std::string::npos) << t;
            continue;
        }
        EXPECT_EQ(t.find(direct_call) != std::string::npos, c.call_direct) << t;
        EXPECT_EQ(t.find(dispatched_call) != std::string::npos, !c.call_direct) << t;
        EXPECT_EQ(t.find(direct_bx) != std::string::npos, c.bx_direct) << t;
        EXPECT_EQ(t.find(dispatched_bx) != std::string::npos, !c.bx_direct) << t;
    }
}

TEST(EmitterFunction, ACallWhoseCalleeReturnsPastInlineArgumentsGoesToItsReturnSite) {
    // ARM at 0x08000000: bl 0x08000010 ; .word 1, 2 ; mov r0,#1 (the return site, 0x0800000C) ;
    // the callee: add lr,lr,#N ; bx lr.
    auto image = [](uint32_t add_lr) {
        const uint32_t words[] = {0xEB000002u, 1u, 2u, 0xE3A00001u, 0xE28EE000u | add_lr, 0xE12FFF1Eu};
        std::vector<uint8_t> img;
        for (uint32_t w : words)
            for (int i = 0; i < 4; ++i) img.push_back(uint8_t(w >> (8 * i)));
        return img;
    };
    struct Case {
        const char* what;
        uint32_t add_lr;
        bool site_label;
        bool site_routine;  // a routine of the program starts at the site
        const char* way_on;  // after the check of the return; null: the plain call
    };
    const Case cases[] = {
        {"returns past two words to a resume label", 8, true, false, "    goto L_0800000C;\n"},
        {"a resume label, with a routine there too", 8, true, true, "    goto L_0800000C;\n"},
        {"returns to the start of a routine", 8, false, true, "    VANTOR_TAIL_CALL(af_site);\n"},
        {"the return site is neither", 8, false, false, nullptr},
        {"returns past one word, into the data, where the function has no label", 4, true, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> img = image(c.add_lr);
        FoundFunction fn;
        fn.start = fn.image_start = 0x08000000;
        fn.mode = 0;
        fn.end = 0x08000004;
        fn.ranges = {{0x0800000C, 0x08000010}};
        if (c.site_label) fn.labels = {0x0800000C};
        KnownFunctions known{{uint64_t(0x08000010) << 1, "af_callee"}};
        if (c.site_routine) known[uint64_t(0x0800000C) << 1] = "af_site";
        std::string t = emit_function_c(fn, img.data(), img.size(), 0x08000000, known, nullptr, nullptr, false, false);
        const std::string direct =
            "    runtime_call_push_return(0x0800000Cu);\n"
            "    runtime_tick(_cyc_08000000);\n    _cyc_08000000 = 0u;\n    af_callee();\n"
            "    if (g_cpu.R[15] != 0x0800000Cu) { runtime_call_cancel_return(0x0800000Cu); return; }\n" +
            std::string(c.way_on ? c.way_on : "");
        const std::string plain =
            "    runtime_call_push_return(0x08000004u);\n"
            "    runtime_tick(_cyc_08000000);\n    _cyc_08000000 = 0u;\n    af_callee();\n"
            "    if (g_cpu.R[15] != 0x08000004u) { runtime_call_cancel_return(0x08000004u); return; }\n";
        EXPECT_EQ(t.find(direct) != std::string::npos, c.way_on != nullptr) << t;
        EXPECT_EQ(t.find(plain) != std::string::npos, c.way_on == nullptr) << t;
        EXPECT_NE(t.find("    g_cpu.R[14] = 0x08000004u;\n"), std::string::npos) << "LR is the plain return address";
    }
}

TEST(EmitterFunction, AnInstructionAfterAChargeThatKeepsItsAddressStoresNoPc) {
    // ldr r2,[r0] ; ldr r3,[r0] ; b 0x08000002 (Thumb, 0x08000000): an idle loop over the second load.
    std::vector<uint8_t> img = {0x02, 0x68, 0x03, 0x68, 0xFD, 0xE7};
    KnownFunctions known;
    for (const bool resumable : {false, true}) {
        SCOPED_TRACE(resumable);
        std::vector<uint32_t> labels;
        if (resumable) labels = {0x08000002};
        std::string t = emit_function_c(thumb_function(0x08000000, 0x08000006, labels), img.data(), img.size(),
                                        0x08000000, known, nullptr, nullptr, false, false);
        // The function's first instruction stores its address; each close leaves the next one in R15.
        EXPECT_NE(t.find("    g_cpu.R[15] = 0x08000000u;\n    if (runtime_should_yield()) return;\n"), std::string::npos) << t;
        EXPECT_NE(t.find("    g_cpu.R[15] = 0x08000002u;\n    VANTOR_TICK_KEEP_PC(_cyc_08000000, 0x08000002u);\n"),
                  std::string::npos) << t;
        EXPECT_NE(t.find("    g_cpu.R[15] = 0x08000004u;\n    VANTOR_TICK_KEEP_PC(_cyc_08000002, 0x08000004u);\n"),
                  std::string::npos) << t;
        // The loop head is entered by falling in and by the branch, both with its address in R15.
        EXPECT_EQ(t.find("    g_cpu.R[15] = 0x08000002u;\n    if (runtime_should_yield()) return;\n"), std::string::npos) << t;
        EXPECT_EQ(t.find("    g_cpu.R[15] = 0x08000004u;\n    if (runtime_should_yield()) return;\n"), std::string::npos) << t;
        EXPECT_NE(t.find("    VANTOR_TICK_KEEP_PC(_cyc_08000004, 0x08000002u);\n    runtime_idle_backedge(0x08000002u);\n"
                         "    g_cpu.R[15] = 0x08000002u;\n    goto L_08000002;\n"),
                  std::string::npos) << t;
        EXPECT_EQ(t.find("    runtime_tick("), std::string::npos) << t;
        // A resume point is entered with its address stored.
        EXPECT_EQ(t.find("        case 0x08000002u: g_cpu.R[15] = 0x08000002u; goto L_08000002;\n") != std::string::npos,
                  resumable) << t;
    }
    // After a straight-line run (charged at once, which may call out) the next instruction stores
    // its address again. movs r0,#1 ; movs r1,#2 ; swi 0
    std::vector<uint8_t> run = {0x01, 0x20, 0x02, 0x21, 0x00, 0xDF};
    std::string r = emit_function_c(thumb_function(0x08000000, 0x08000006, {}), run.data(), run.size(), 0x08000000,
                                    known, nullptr, nullptr, false, false);
    EXPECT_NE(r.find("VANTOR_RUN_CHARGE("), std::string::npos) << r;
    EXPECT_NE(r.find("    }\n    /* 08000004  "), std::string::npos) << r;
    EXPECT_NE(r.find("    g_cpu.R[15] = 0x08000004u;\n    if (runtime_should_yield()) return;\n",
                     r.find("    /* 08000004  ")), std::string::npos) << r;
}

TEST(EmitterFunction, StraightLineRunsChargedOnceWithTheOneByOnePathBeside) {
    // movs r0,#1 ; movs r1,#2 ; adds r0,r0,r1 ; swi 0 ; movs r3,#4 ; bx lr (Thumb, 0x08000000)
    std::vector<uint8_t> img = {0x01, 0x20, 0x02, 0x21, 0x40, 0x18, 0x00, 0xDF, 0x04, 0x23, 0x70, 0x47};
    KnownFunctions known;
    const std::string cost = "(1u + (uint32_t)g_runtime_waits.s16[8])";
    // A resume point inside the run (0x08000002) resumes on the one-by-one path.
    std::string t = emit_function_c(thumb_function(0x08000000, 0x0800000C, {0x08000002}), img.data(), img.size(),
                                    0x08000000, known, nullptr, nullptr, false, false);
    EXPECT_NE(t.find("    g_cpu.R[15] = 0x08000000u;\n    if (VANTOR_RUN_FAST(" + cost + " + " + cost + " + " + cost +
                     ")) {\n    if (runtime_should_yield()) return;\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("    g_cpu.R[15] = 0x08000006u;\n    VANTOR_RUN_CHARGE(_run_08000000, 3u);\n    } else {\n"),
              std::string::npos);
    EXPECT_LT(t.find("} else {"), t.find("L_08000002:\n"));
    EXPECT_LT(t.find("L_08000002:\n"), t.find("/* 08000006 "));
    // Each instruction of the run is written once more for the one-by-one path, with its checks.
    EXPECT_EQ(t.find("/* 08000002 "), t.rfind("/* 08000002 "));
    // (R15 holds its address already: the instruction before closed with a charge that keeps it.)
    const size_t one = t.find("\n", t.find("/* 08000004 ")) + 1;
    EXPECT_EQ(t.compare(one, 46, "    {\n    if (runtime_should_yield()) return;\n"), 0) << t;
    EXPECT_NE(t.find("    g_cpu.R[15] = 0x08000004u;\n    VANTOR_TICK_KEEP_PC(_cyc_08000002, 0x08000004u);\n"),
              std::string::npos);
    // The software interrupt ends the run; the next one is the register instruction closed by the
    // return (its bound holds the exchange's refill at the target in r14, which the run leaves as
    // it found it), and there is no other.
    const size_t second = t.find("VANTOR_RUN_FAST", t.find("VANTOR_RUN_FAST") + 1);
    const std::string head = "    g_cpu.R[15] = 0x08000008u;\n    if (";
    ASSERT_NE(second, std::string::npos) << t;
    EXPECT_EQ(t.compare(second - head.size(), head.size(), head), 0) << t;
    EXPECT_NE(t.find("VANTOR_RUN_FAST(" + cost + " + (3u + (uint32_t)g_runtime_waits.s16[8] + "
                     "runtime_refill_cycles(g_cpu.R[14] & ~1u, g_cpu.R[14] & 1u)))) {\n", second - 1),
              std::string::npos) << t;
    EXPECT_EQ(t.find("VANTOR_RUN_FAST", second + 1), std::string::npos);
    // A block transfer without R15 or the user bank joins a run, its words moved at once there:
    // movs r0,#1 ; ldmia r0!,{r2} ; movs r3,#4.
    std::vector<uint8_t> blk = {0x01, 0x20, 0x04, 0xC8, 0x04, 0x23};
    std::string bt = emit_function_c(thumb_function(0x08000000, 0x08000006, {}), blk.data(), blk.size(), 0x08000000,
                                     known, nullptr, nullptr, false, false);
    EXPECT_NE(bt.find("VANTOR_RUN_CHARGE(_run_08000000, 3u);"), std::string::npos) << bt;
    EXPECT_LT(bt.find("VANTOR_BLOCK_READ_SLOT(_lo_08000002 & ~3u, 4u);"), bt.find("} else {"));
    EXPECT_LT(bt.find("if (!_hp_08000002 || (_slack -= (int64_t)_ba_08000002) <= 0) {"), bt.find("} else {"));

    // A loop head ends the run before it: bl-hi ; movs r0,#1 ; movs r1,#2 ; b 0x08000004.
    std::vector<uint8_t> loop = {0x00, 0xF0, 0x01, 0x20, 0x02, 0x21, 0xFD, 0xE7};
    std::string l = emit_function_c(thumb_function(0x08000000, 0x08000008, {}), loop.data(), loop.size(), 0x08000000,
                                    known, nullptr, nullptr, false, false);
    EXPECT_NE(l.find("VANTOR_RUN_CHARGE(_run_08000000, 2u);"), std::string::npos) << l;
    // The loop head starts its own run, closed by the branch back to it: the bound holds the taken
    // branch with its refill; taken, the run is charged with it, idles as the one-by-one branch
    // does and goes round (a trace event falls between the run's charges and the branch's).
    EXPECT_NE(l.find("VANTOR_RUN_FAST((1u + (uint32_t)g_runtime_waits.s16[8]) + (3u + (uint32_t)g_runtime_waits.s16[8] + "
                     "(uint32_t)g_runtime_waits.n16[8] + (uint32_t)g_runtime_waits.s16[8])))"),
              std::string::npos);
    EXPECT_NE(l.find("        if (runtime_trace_enabled()) {\n"
                     "            VANTOR_RUN_CHARGE(_run_08000004, 1u);\n            runtime_trace_event(RUNTIME_TRACE_BRANCH, "
                     "0x08000006u, 0x08000004u, 0u, 0u);\n            VANTOR_RUN_CHARGE(_cyc_08000006, 1u);\n"),
              std::string::npos);
    EXPECT_NE(l.find("            _run_08000004 += _cyc_08000006;\n            VANTOR_RUN_CHARGE(_run_08000004, 2u);\n        }\n"
                     "        runtime_idle_backedge(0x08000004u);\n        g_cpu.R[15] = 0x08000004u;\n        goto L_08000004;\n"),
              std::string::npos);

    // mul r0,r1,r2 ; add r0,r0,#1 (ARM): a run in work RAM, whose bound allows the multiply's
    // operand-dependent cycles; in the cartridge the run's test also keeps the multiply's prefetch
    // correction from being positive, with the correction in the run as one by one; and the BIOS
    // runs every instruction with its complete check.
    std::vector<uint8_t> mul = {0x91, 0x02, 0x00, 0xE0, 0x01, 0x00, 0x80, 0xE2, 0x1E, 0xFF, 0x2F, 0xE1};
    FoundFunction f;
    f.start = f.image_start = 0x03000000;
    f.mode = 0;
    f.end = 0x0300000C;
    std::string m = emit_function_c(f, mul.data(), mul.size(), 0x03000000, known, nullptr, nullptr, false, false);
    EXPECT_NE(m.find("    if (VANTOR_RUN_FAST((1u) + 6u + (1u) + (3u + runtime_refill_cycles(g_cpu.R[14] & ~1u, "
                     "g_cpu.R[14] & 1u)))) {\n"),
              std::string::npos)
        << m;
    f.start = f.image_start = 0x08000000;
    f.end = 0x0800000C;
    m = emit_function_c(f, mul.data(), mul.size(), 0x08000000, known, nullptr, nullptr, false, false);
    const size_t rom_run = m.find("    g_cpu.R[15] = 0x08000000u;\n    if (VANTOR_RUN_FAST(");
    ASSERT_NE(rom_run, std::string::npos) << m;
    EXPECT_NE(m.find(")) && VANTOR_RUN_MEMORY(8u)) {\n    if (runtime_should_yield()) return;\n", rom_run), std::string::npos) << m;
    EXPECT_LT(m.find("runtime_prefetch_adjust(_mw_08000000, 0u, 0x08000000u, 0u);"), m.find("} else {")) << m;
    f.start = f.image_start = 0x00000100;
    f.end = 0x0000010C;
    m = emit_function_c(f, mul.data(), mul.size(), 0x00000100, known, nullptr, nullptr, false, false);
    EXPECT_EQ(m.find("VANTOR_RUN_FAST"), std::string::npos) << m;
}

// add pc,pc,r3,lsl #k closes a cartridge run only where the last write of r3 before it is an AND
// with an immediate that keeps the target inside the instruction's own 16 MiB region (its refill
// then costs that region's N + S, known for the bound).
TEST(EmitterFunction, AComputedBranchClosesARunOnlyWhereItsMaskedTargetStaysInItsRegion) {
    struct Case {
        const char* what;
        uint32_t pc;
        std::vector<uint32_t> before;  // the run's instructions, at pc - 4 * n ...
        uint32_t branch;
        bool closes;
    };
    const uint32_t add_lsl3 = 0xE08FF183u, add_lsl2 = 0xE08FF103u;
    const Case cases[] = {
        {"and r3,r4,#7 then lsl #3: pc+8 .. pc+64", 0x08000100u, {0xE2043007u}, add_lsl3, true},
        {"and r3,r4,#0xff then lsl #2, a register write of another register between", 0x0A000100u,
         {0xE20430FFu, 0xE2811001u}, add_lsl2, true},
        {"the mask reaches past the region's end (0x08FFFFF8 + 8 + 0xff*8)", 0x08FFFFF8u, {0xE20430FFu}, add_lsl3, false},
        {"the last target is the region's last word (0x08FFFBF8 + 8 + 0xff*4)", 0x08FFFBF8u, {0xE20430FFu}, add_lsl2, true},
        {"the last target is one word past it", 0x08FFFBFCu, {0xE20430FFu}, add_lsl2, false},
        {"no write of r3 in the run", 0x08000100u, {0xE2811001u}, add_lsl3, false},
        {"r3 moved from a register", 0x08000100u, {0xE1A03004u}, add_lsl3, false},
        {"a load into r3 after the mask", 0x08000100u, {0xE2043007u, 0xE5913000u}, add_lsl3, false},
        {"a conditional mask", 0x08000100u, {0x02043007u}, add_lsl3, false},
        {"adds (flags written)", 0x08000100u, {0xE2043007u}, 0xE09FF183u, false},
        {"a shift by register", 0x08000100u, {0xE2043007u}, 0xE08FF513u, false},
        {"in work RAM", 0x03000100u, {0xE2043007u}, add_lsl3, false},
    };
    for (const Case& c : cases) {
        std::vector<armv4t::DecodedInsn> before;
        uint32_t at = c.pc - 4u * uint32_t(c.before.size());
        for (uint32_t w : c.before) {
            before.push_back(decode(w, false, at));
            at += 4u;
        }
        EXPECT_EQ(run_computed_branch(decode(c.branch, false, c.pc), EmitContext{}, before), c.closes) << c.what;
    }
}

// bx rm closes a run only where nothing in the run before it may write rm: its target, and so its
// refill, is then what rm holds when the run's bound is tested.
TEST(EmitterFunction, AnExchangeClosesARunOnlyWhereTheRunLeavesItsRegisterAsItFoundIt) {
    struct Case {
        const char* what;
        uint32_t pc;
        bool thumb;
        std::vector<uint32_t> before;  // the run's instructions, at pc - size * n ...
        uint32_t exchange;
        bool closes;
    };
    const uint32_t bx_lr = 0xE12FFF1Eu, t_bx_lr = 0x4770u, t_bx_r1 = 0x4708u;
    const Case cases[] = {
        {"adds r0,r0,r1 ; bx lr", 0x08000100u, true, {0x1840u}, t_bx_lr, true},
        {"pop {r4} ; bx lr: the list leaves r14 alone", 0x08000100u, true, {0xBC10u}, t_bx_lr, true},
        {"pop {r1} ; bx r1: the target comes from memory", 0x08000100u, true, {0xBC02u}, t_bx_r1, false},
        {"ldr r1,[r0] ; bx r1", 0x08000100u, true, {0x6801u}, t_bx_r1, false},
        {"mov lr,r0 (ARM) ; bx lr", 0x08000100u, false, {0xE1A0E000u}, bx_lr, false},
        {"add r0,r0,#1 (ARM) ; bx lr, in work RAM at a fixed address", 0x03000100u, false, {0xE2800001u}, bx_lr, true},
        {"bxeq lr: conditional", 0x08000100u, false, {0xE2800001u}, 0x012FFF1Eu, false},
        {"bx pc: a fixed ARM routine", 0x08000100u, true, {0x1840u}, 0x4778u, false},
        {"in the BIOS", 0x00000100u, false, {0xE2800001u}, bx_lr, false},
    };
    for (const Case& c : cases) {
        const uint32_t size = c.thumb ? 2u : 4u;
        std::vector<armv4t::DecodedInsn> before;
        uint32_t at = c.pc - size * uint32_t(c.before.size());
        for (uint32_t w : c.before) {
            before.push_back(decode(w, c.thumb, at));
            at += size;
        }
        EXPECT_EQ(run_closing_exchange(decode(c.exchange, c.thumb, c.pc), EmitContext{}, before), c.closes) << c.what;
    }
    // A work-RAM copy's run never closes with one (its addresses are not constants there).
    EmitContext copy;
    copy.pc_base = "_ram_base";
    EXPECT_FALSE(run_closing_exchange(decode(t_bx_lr, true, 0x03000102u), copy, {decode(0x1840u, true, 0x03000100u)}));

    // adds r0,r0,r1 ; bx lr (Thumb): one run, charged with the return's cycles before the return
    // leaves the routine, the one-by-one path beside it.
    std::vector<uint8_t> img = {0x40, 0x18, 0x70, 0x47};
    KnownFunctions known;
    std::string t = emit_function_c(thumb_function(0x08000000, 0x08000004, {}), img.data(), img.size(), 0x08000000,
                                    known, nullptr, nullptr, false, false);
    EXPECT_NE(t.find("    _cyc_08000002 += runtime_refill_cycles(_bxt_08000002 & ~1u, _bxt_08000002 & 1u);\n"
                     "    _run_08000000 += _cyc_08000002;\n    VANTOR_RUN_CHARGE(_run_08000000, 2u);\n"
                     "    if (runtime_call_should_return(g_cpu.R[15])) return;\n"
                     "    VANTOR_TAIL_DISPATCH_WITH_EXCHANGE(_bxt_08000002);\n    }\n    } else {\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("    runtime_tick(_cyc_08000002);\n    if (runtime_call_should_return(g_cpu.R[15])) return;\n",
                     t.find("} else {")),
              std::string::npos)
        << t;
}

TEST(EmitterFunction, LoadsAndStoresOfARunLeaveItForTheOneByOnePathAtTheirInstruction) {
    // movs r0,#1 ; ldr r2,[r1] ; adds r0,r0,r2 ; str r0,[r1,#4] ; bx lr (Thumb, 0x08000000)
    std::vector<uint8_t> img = {0x01, 0x20, 0x0A, 0x68, 0x80, 0x18, 0x48, 0x60, 0x70, 0x47};
    KnownFunctions known;
    std::string t = emit_function_c(thumb_function(0x08000000, 0x0800000A, {}), img.data(), img.size(), 0x08000000,
                                    known, nullptr, nullptr, false, false);
    const std::string s = "(1u + (uint32_t)g_runtime_waits.s16[8])", ld = "(2u + (uint32_t)g_runtime_waits.n16[8])",
                      st = "(1u + (uint32_t)g_runtime_waits.n16[8])";
    const std::string bound = s + " + " + ld + " + " + s + " + " + st +
                              " + (3u + (uint32_t)g_runtime_waits.s16[8] + runtime_refill_cycles(g_cpu.R[14] & ~1u, "
                              "g_cpu.R[14] & 1u))";
    // The bound leaves the accesses out; they take their costs from the slack below the countdown.
    // The run's test names the cartridge region, whose wait states decide whether a prefetch
    // correction may be positive.
    EXPECT_NE(t.find("    if (VANTOR_RUN_FAST(" + bound + ") && VANTOR_RUN_MEMORY(8u)) {\n    int64_t _slack = "
                     "VANTOR_RUN_SLACK(" + bound + ");\n    if (runtime_should_yield()) return;\n"),
              std::string::npos) << t;
    // Each access takes the inline path or, before touching anything, makes the run's charges so far
    // and goes to its own instruction on the one-by-one path.
    EXPECT_NE(t.find("    const uint8_t* _p_08000002 = VANTOR_RUN_READ_SLOT(_ea_08000002 & ~3u, 4u);\n"
                     "    uint32_t _mc_08000002 = VANTOR_RUN_MEM_CYCLES(_ea_08000002, 4u);\n"
                     "    if (!_p_08000002 || (_slack -= (int64_t)_mc_08000002) <= 0) {\n"
                     "        VANTOR_RUN_CHARGE(_run_08000000, 1u);\n        g_cpu.R[15] = 0x08000002u;\n"
                     "        goto RS_08000002;\n    }\n"
                     "    _cyc_08000002 += _mc_08000002;\n"
                     "    _cyc_08000002 += runtime_prefetch_adjust(_mc_08000002 + 1u, _ea_08000002, 0x08000002u, 1u);\n"),
              std::string::npos) << t;
    // The test of a run with accesses found the event trace off: the fast path's branch back answers
    // its trace test, the one-by-one path asks. L: ldr r2,[r1] ; adds r0,r0,r2 ; cmp r0,#8 ; bne L
    std::vector<uint8_t> loop = {0x0A, 0x68, 0x80, 0x18, 0x08, 0x28, 0xFB, 0xD1, 0x70, 0x47};
    std::string l = emit_function_c(thumb_function(0x08000000, 0x0800000A, {}), loop.data(), loop.size(), 0x08000000,
                                    known, nullptr, nullptr, false, false);
    const size_t fast = l.find("VANTOR_RUN_MEMORY(8u)) {"), slow = l.find("    } else {\n", fast);
    ASSERT_NE(slow, std::string::npos) << l;
    EXPECT_NE(l.substr(fast, slow - fast).find("        if (0u) {\n            VANTOR_RUN_CHARGE(_run_08000000, 3u);\n"
                                               "            runtime_trace_event(RUNTIME_TRACE_BRANCH, "),
              std::string::npos) << l;
    EXPECT_EQ(l.substr(fast, slow - fast).find("runtime_trace_enabled()"), std::string::npos) << l;
    EXPECT_NE(l.find("if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_BRANCH, 0x08000006u", slow),
              std::string::npos) << l;
    // The load's execution context is stored once, on the way out: before the store's bail and
    // before the return that closes the run (no load after it replaces it).
    EXPECT_NE(t.find("        VANTOR_RUN_READ_CONTEXT(0x08000002u, 1u);\n        VANTOR_RUN_CHARGE(_run_08000000, 3u);\n"),
              std::string::npos) << t;
    EXPECT_NE(t.find("    VANTOR_RUN_READ_CONTEXT(0x08000002u, 1u);\n    {\n    uint32_t _cyc_08000008 = "),
              std::string::npos) << t;
    EXPECT_NE(t.find("    uint8_t* _p_08000006 = VANTOR_RUN_WRITE_SLOT(_ea_08000006 & ~3u, 4u);\n"), std::string::npos) << t;
    EXPECT_NE(t.find("        VANTOR_RUN_CHARGE(_run_08000000, 3u);\n        g_cpu.R[15] = 0x08000006u;\n"
                     "        goto RS_08000006;\n"),
              std::string::npos) << t;
    EXPECT_NE(t.find("    VANTOR_RUN_NOTE_WRITE(_ea_08000006 & ~3u, 4u);\n"), std::string::npos) << t;
    EXPECT_NE(t.find("    VANTOR_RUN_CHARGE(_run_08000000, 5u);\n    if (runtime_call_should_return(g_cpu.R[15])) return;\n"
                     "    VANTOR_TAIL_DISPATCH_WITH_EXCHANGE(_bxt_08000008);\n    }\n    } else {\n"),
              std::string::npos) << t;
    // The targets are on the one-by-one path, before their instruction's own braces.
    const size_t other = t.find("} else {");
    EXPECT_LT(other, t.find("RS_08000002:\n    /* 08000002 "));
    EXPECT_LT(t.find("RS_08000002:\n"), t.find("RS_08000006:\n    /* 08000006 "));
    EXPECT_EQ(t.find("RS_08000000:"), std::string::npos);
    EXPECT_EQ(t.find("RS_08000004:"), std::string::npos);
    EXPECT_NE(t.find("    /* 08000004  08000004 T adds r0,r0,r2 */\n    {\n", other), std::string::npos) << t;

    // In a RAM copy a store that changes the copy's pages sends the rest of the run one by one,
    // where each instruction is checked. mov r0,r2 ; str r0,[r1] ; orr r0,r0,r3 ; bx lr (ARM)
    std::vector<uint8_t> arm = {0x02, 0x00, 0xA0, 0xE1, 0x00, 0x00, 0x81, 0xE5, 0x03, 0x00, 0x80, 0xE1, 0x1E, 0xFF, 0x2F, 0xE1};
    FoundFunction f;
    f.start = 0x03000000;
    f.image_start = 0x08000000;
    f.mode = 0;
    f.end = 0x03000010;
    std::string r = emit_function_c(f, arm.data(), arm.size(), 0x08000000, known, nullptr, nullptr, true, false);
    EXPECT_NE(r.find("VANTOR_RUN_MEMORY(0u) && runtime_code_unchanged(_code_writes, _code_epoch))) {"), std::string::npos) << r;
    // Reached straight from another memory run's fast path, the run tests the event countdown alone.
    EXPECT_NE(r.find("    if ((_run_on && VANTOR_RUN_ON("), std::string::npos) << r;
    // The store's own count tells whether it wrote the copy's pages (nothing else in the run can).
    EXPECT_NE(r.find("    uint32_t _cw_03000000 = 0u;\n"), std::string::npos) << r;
    EXPECT_NE(r.find("    _cw_03000000 |= VANTOR_RUN_NOTE_CODE_WRITE(_ea_03000004 & ~3u, 4u);\n"), std::string::npos) << r;
    EXPECT_NE(r.find("    if (_cw_03000000) {\n        VANTOR_RUN_CHARGE(_run_03000000, 2u);\n"
                     "        g_cpu.R[15] = ((_ram_base + 0u) + 0x00000008u);\n        goto RS_03000008;\n    }\n"),
              std::string::npos) << r;
    EXPECT_NE(r.find("RS_03000008:\n"), std::string::npos) << r;
}

TEST(EmitterFunction, BlockTransfersInOneWorkRamArrayMoveTheirWordsAtOnce) {
    // stmdb r13!,{r0-r3,r12,r14} ; ldmia r13!,{r0,r1} (ARM, cartridge)
    for (const uint32_t word : {0xE92D500Fu, 0xE8BD0003u}) {
        const bool load = word == 0xE8BD0003u;
        armv4t::DecodedInsn d = decode(word, false, 0x08000000);
        EmitContext ctx;
        ctx.start = 0x08000000;
        ctx.end = 0x08000100;
        std::string t = emit_instruction(d, ctx, nullptr);
        const unsigned n = load ? 2u : 6u;
        EXPECT_NE(t.find(std::string("    ") + (load ? "const uint8_t* _hp_08000000 = VANTOR_BLOCK_READ_SLOT(" :
                                                           "uint8_t* _hp_08000000 = VANTOR_BLOCK_WRITE_SLOT(") +
                         "_lo_08000000 & ~3u, " + std::to_string(4 * n) + "u);\n    if (_hp_08000000) {\n"
                         "        _ba_08000000 = runtime_mem_cycles(_lo_08000000 & ~3u, 4u, 0u) + " + std::to_string(n - 1) +
                         "u * runtime_mem_cycles(_lo_08000000 & ~3u, 4u, 1u);\n        _cyc_08000000 += _ba_08000000;\n"),
                  std::string::npos) << t;
        // The prefetch adjustment once, as word by word; then the words; then word by word otherwise.
        EXPECT_NE(t.find(std::string("        _cyc_08000000 += runtime_prefetch_adjust(_ba_08000000") + (load ? " + 1u" : "") +
                         ", _lo_08000000, 0x08000000u, 0u);\n"),
                  std::string::npos) << t;
        if (load) {
            EXPECT_NE(t.find("        g_cpu.R[1] = VANTOR_HOST_WORD(_hp_08000000 + 4);\n"), std::string::npos) << t;
        } else {
            EXPECT_NE(t.find("        VANTOR_HOST_SET_WORD(_hp_08000000 + 20, g_cpu.R[14]);\n"
                             "        VANTOR_RUN_NOTE_WRITE((_lo_08000000 & ~3u) + 20u, 4u);\n"),
                      std::string::npos) << t;
        }
        EXPECT_NE(t.find("    } else {\n        _ba_08000000 += runtime_mem_cycles(_a_08000000 & ~3u, 4u, 0u);\n"),
                  std::string::npos) << t;
    }
    // R15 in the list or the user bank: word by word only.
    for (const uint32_t word : {0xE8BD8003u, 0xE8DD0003u}) {
        armv4t::DecodedInsn d = decode(word, false, 0x08000000);
        EmitContext ctx;
        ctx.start = 0x08000000;
        ctx.end = 0x08000100;
        EXPECT_EQ(emit_instruction(d, ctx, nullptr).find("VANTOR_BLOCK_READ_SLOT"), std::string::npos);
    }
}

TEST(EmitterFunction, RamCodeCopyGuards) {
    // mov r0,#0x40 ; movs r0,#0x40 ; mov r0,r1 (ARM) at a RAM copy
    std::vector<uint8_t> img = {0x40, 0x00, 0xA0, 0xE3, 0x40, 0x00, 0xB0, 0xE3, 0x01, 0x00, 0xA0, 0xE1};
    FoundFunction f;
    f.start = 0x03000000;
    f.image_start = 0x08000000;
    f.mode = 0;
    f.end = 0x0300000C;
    f.labels = {0x03000004, 0x03000008};
    KnownFunctions known;
    std::string t = emit_function_c(f, img.data(), img.size(), 0x08000000, known, nullptr, nullptr, true, false);
    // The base is checked once, before anything of the copy runs.
    EXPECT_NE(t.find("    const uint32_t _ram_base = g_runtime_native_ram_base;\n    VANTOR_COPY_BASE_CHECK(_ram_base);\n"),
              std::string::npos);
    EXPECT_NE(t.find("runtime_native_ram_instruction_matches_masked(_ram_base + 0u, 0xE3A00040u, 4u, 0xFFFFF000u)"), std::string::npos);
    EXPECT_NE(t.find("runtime_native_ram_instruction_matches(_ram_base + 4u, 0xE3B00040u, 4u)"), std::string::npos);
    EXPECT_NE(t.find("runtime_native_ram_instruction_matches(_ram_base + 8u, 0xE1A00001u, 4u)"), std::string::npos);
    EXPECT_NE(t.find("runtime_native_arm_immediate(((_ram_base + 0u) + 0x00000000u))"), std::string::npos) << t;
    EXPECT_NE(t.find("    g_cpu.R[15] = _ram_base + 12u;\n    VANTOR_TAIL_DISPATCH(_ram_base + 12u);\n"), std::string::npos);
    EXPECT_NE(t.find("g_runtime_fn_entry_hook(_ram_base);"), std::string::npos);
    // Unwritten since the dispatcher checked the copy at entry, the copy still holds it.
    EXPECT_NE(t.find("    if (VANTOR_COPY_UNLIKELY(!runtime_code_unchanged(_code_writes, _code_epoch)) &&\n        "
                     "!runtime_native_ram_instruction_matches(_ram_base + 4u, 0xE3B00040u, 4u)) {"),
              std::string::npos);
    // +0 to +8 form a run, which needs the copy unwritten too and then no per-instruction compare;
    // the live immediate at +0 is read from the copy's bytes there as on its one-by-one path.
    EXPECT_NE(t.find("VANTOR_RUN_FAST((1u + (uint32_t)g_runtime_waits.s32[((_ram_base + 0u) >> 24) & 15u]) + "
                     "(1u + (uint32_t)g_runtime_waits.s32[((_ram_base + 0u) >> 24) & 15u]) + "
                     "(1u + (uint32_t)g_runtime_waits.s32[((_ram_base + 0u) >> 24) & 15u])) && "
                     "runtime_code_unchanged(_code_writes, _code_epoch))) {"),
              std::string::npos)
        << t;
    const std::string live = "runtime_native_arm_immediate(((_ram_base + 0u) + 0x00000000u))";
    EXPECT_LT(t.find(live), t.find("} else {"));
    EXPECT_GT(t.rfind(live), t.find("} else {"));
}

TEST(EmitterFunction, CopyRunsStartAtLabelsThatOtherChunksBranchTo) {
    // movs r0,#1 ; movs r1,#2 ; movs r2,#3 ; movs r3,#4 (ARM) in a chunk of a copy, every
    // instruction a resume label: one run, or where another chunk branches to +8 a run from +8 of
    // its own, and entered at the start one fast path through all four (the one-by-one way of the
    // first two alone, then the run from +8).
    const std::vector<uint8_t> img = {0x01, 0x00, 0xB0, 0xE3, 0x02, 0x10, 0xB0, 0xE3,
                                      0x03, 0x20, 0xB0, 0xE3, 0x04, 0x30, 0xB0, 0xE3};
    FoundFunction f;
    f.start = 0x03000000;
    f.image_start = 0x08000000;
    f.mode = 0;
    f.end = 0x03000010;
    f.labels = {0x03000004, 0x03000008, 0x0300000C};
    KnownFunctions known;
    std::string one = emit_function_c(f, img.data(), img.size(), 0x08000000, known, nullptr, nullptr, true, false);
    EXPECT_NE(one.find("VANTOR_RUN_CHARGE(_run_03000000, 4u);"), std::string::npos) << one;
    f.run_heads = {0x03000008};
    std::string two = emit_function_c(f, img.data(), img.size(), 0x08000000, known, nullptr, nullptr, true, false);
    const size_t joined = two.find("VANTOR_RUN_CHARGE(_run_03000000, 4u);\n    goto RE_03000010;\n    } else {\n");
    const size_t second =
        two.find("L_03000008:\n    g_cpu.R[15] = ((_ram_base + 0u) + 0x00000008u);\n    if ((_run_on && VANTOR_RUN_ON(");
    const size_t close = two.find("VANTOR_RUN_CHARGE(_run_03000008, 2u);");
    const size_t after = two.find("RE_03000010:;\n");
    ASSERT_NE(joined, std::string::npos) << two;
    ASSERT_NE(second, std::string::npos) << two;
    ASSERT_NE(close, std::string::npos) << two;
    ASSERT_NE(after, std::string::npos) << two;
    EXPECT_LT(joined, second);
    EXPECT_LT(close, after);
    // The one-by-one way of +8 is written once, in the run from +8.
    const size_t one_by_one = two.find("/* 03000008 ");
    EXPECT_GT(one_by_one, second);
    EXPECT_EQ(two.find("/* 03000008 ", one_by_one + 1), std::string::npos);
}

TEST(EmitterFunction, RamCopyBranchesStayRelative) {
    // A copy read from the cartridge at 0x08000100 and run at RAM: subs r0,#1 ; bne back ; bx lr
    std::vector<uint8_t> img(0x110, 0);
    const uint8_t code[] = {0x01, 0x00, 0x50, 0xE2, 0xFD, 0xFF, 0xFF, 0x1A, 0x1E, 0xFF, 0x2F, 0xE1};
    std::copy(std::begin(code), std::end(code), img.begin() + 0x100);
    FoundFunction f;
    f.start = 0x03000000;
    f.image_start = 0x08000100;
    f.mode = 0;
    f.end = 0x0300000C;
    f.labels = {0x03000004, 0x03000008};
    KnownFunctions known;
    std::string t = emit_function_c(f, img.data(), img.size(), 0x08000000, known, nullptr, nullptr, true, false);
    EXPECT_NE(t.find("    goto L_03000000;\n"), std::string::npos) << t;
    EXPECT_EQ(t.find("0x05"), std::string::npos) << "a target computed at the image address leaked in:\n" << t;
}

TEST(EmitterFunction, LrDeadAnalysis) {
    // 0x08000000: push {lr} (Thumb 0xB500) ; 0x08000002: bl-hi ; 0x08000004: b . ; 0x08000006: mov lr, r0 (0x4686)
    std::vector<uint8_t> img = {0x00, 0xB5, 0x00, 0xF0, 0xFE, 0xE7, 0x86, 0x46, 0x70, 0x47};
    EXPECT_FALSE(lr_dead_at(img.data(), img.size(), 0x08000000, 0x08000000, true));  // reads LR
    EXPECT_TRUE(lr_dead_at(img.data(), img.size(), 0x08000000, 0x08000002, true));   // a BL half
    EXPECT_TRUE(lr_dead_at(img.data(), img.size(), 0x08000000, 0x08000004, true));   // loops forever
    EXPECT_TRUE(lr_dead_at(img.data(), img.size(), 0x08000000, 0x08000006, true));   // overwrites LR
    EXPECT_FALSE(lr_dead_at(img.data(), img.size(), 0x08000000, 0x08000008, true));  // bx lr
    EXPECT_FALSE(lr_dead_at(img.data(), img.size(), 0x03000000, 0x03000000, true));  // RAM: never
}

// The finder splits a routine at its own loop head and at the return site of its call; a healed
// routine joins those pieces back, so the loop's back edge and the return are jumps inside it.
TEST(OverlaySource, OneRoutineCoversItsLoopAndItsCallReturn) {
    std::vector<uint8_t> img(0x2000, 0);
    const uint16_t code[] = {
        0xB570,          // 0x1000 push {r4, r5, r6, lr}
        0x2400,          // 0x1002 movs r4, #0
        0x1C64,          // 0x1004 adds r4, r4, #1 (loop head)
        0xF000, 0xF805,  // 0x1006 bl 0x1014
        0x2C04,          // 0x100A cmp r4, #4 (return site)
        0xD1FA,          // 0x100C bne 0x1004
        0xBD70,          // 0x100E pop {r4, r5, r6, pc}
        0x0000, 0x0000,  // 0x1010
        0x4770,          // 0x1014 bx lr
    };
    for (size_t i = 0; i < sizeof code / sizeof code[0]; ++i) {
        img[0x1000 + 2 * i] = uint8_t(code[i]);
        img[0x1001 + 2 * i] = uint8_t(code[i] >> 8);
    }
    uint32_t end = 0;
    const std::string t = build_overlay_source(0x08001000, 1, img.data(), img.size(), 0x08000000, &end);
    EXPECT_EQ(end, 0x08001010u);
    EXPECT_EQ(overlay_function_end(0x08001000, 1, img.data(), img.size(), 0x08000000), 0x08001010u);
    EXPECT_NE(t.find("goto L_08001004;"), std::string::npos) << t;
    EXPECT_EQ(t.find("VANTOR_TAIL_DISPATCH(0x08001004u)"), std::string::npos) << t;
    EXPECT_EQ(t.find("VANTOR_TAIL_DISPATCH(0x0800100Au)"), std::string::npos) << t;
    EXPECT_NE(t.find("case 0x0800100Au:"), std::string::npos) << "the return site is a resume point\n" << t;
}

TEST(OverlaySource, TextOfAThumbFunction) {
    // 0x08001234: movs r0,#1 ; bx lr
    std::vector<uint8_t> img(0x2000, 0);
    img[0x1234] = 0x01;
    img[0x1235] = 0x20;
    img[0x1236] = 0x70;
    img[0x1237] = 0x47;
    uint32_t end = 0;
    std::string t = build_overlay_source(0x08001234, 1, img.data(), img.size(), 0x08000000, &end);
    EXPECT_EQ(end, 0x08001238u);
    EXPECT_EQ(t.rfind("// AUTO-GENERATED Stage-2 self-heal overlay. Do not edit.\n// function 0x08001234 mode=thumb end=0x08001238\n"
                      "#include \"overlay_runtime_arm.h\"\n\n#ifdef _WIN32\n",
                      0),
              0u);
    EXPECT_NE(t.find("OVL_EXPORT uint32_t overlay_abi(void) { return 11u; }\n"), std::string::npos);
    EXPECT_NE(t.find("OVL_EXPORT void func_08001234(void) {\n"), std::string::npos);
    EXPECT_NE(t.find("gba_mod_function_entry(0x08001234u, 1u, &g_cpu)"), std::string::npos);
    EXPECT_EQ(t.substr(t.size() - 2), "}\n");
    uint32_t untouched = 5;
    EXPECT_EQ(build_overlay_source(0x09000000, 1, img.data(), img.size(), 0x08000000, &untouched), "");
    EXPECT_EQ(untouched, 5u);
    EXPECT_EQ(build_overlay_source(0x08001234, 2, img.data(), img.size(), 0x08000000, nullptr), "");
    EXPECT_NE(build_overlay_source(0x08001234, 0, img.data(), img.size(), 0x08000000, nullptr).find("mode=arm"), std::string::npos);
}

// A healed routine is also compiled as C (the tcc back end): its register-only loop, which goes
// round on its fast path, and its conditions on the run's own flags must be C as well.
// movs r0,#5 ; L: subs r0,#1 ; bne L ; bx lr
TEST(OverlaySource, ALoopingRoutineCompilesAsC) {
    ASSERT_EQ(translator_test::spawn_logged({"sh", "-c", "command -v tcc"}, "/dev/null"), 0)
        << "tcc not installed (tools/setup.sh installs it)";
    std::vector<uint8_t> img(0x2000, 0);
    const uint8_t code[] = {0x05, 0x20, 0x01, 0x38, 0xFD, 0xD1, 0x70, 0x47};
    std::copy(std::begin(code), std::end(code), img.begin() + 0x1000);
    const std::string t = build_overlay_source(0x08001000, 1, img.data(), img.size(), 0x08000000, nullptr);
    ASSERT_NE(t.find("goto RF_08001002;"), std::string::npos) << t;
    ASSERT_NE(t.find("vantor_aot_run_cond(&_fl, 0x1u)"), std::string::npos) << t;
    const std::string dir = ::testing::TempDir() + "/overlay_c_" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/overlay_runtime_arm.h") << overlay_runtime_header_text();
    std::ofstream(dir + "/loop.c") << t;
    const std::string log = dir + "/tcc.log";
    EXPECT_EQ(translator_test::spawn_logged({"tcc", "-shared", "-I", dir, "-o", dir + "/loop.so", dir + "/loop.c"}, log), 0)
        << translator_test::slurp(log);
    std::filesystem::remove_all(dir);
}

}  // namespace
