// Function finder: the builder's walk, register facts, jump tables and the driver's
// post-processing, on small images written here and on the assembled jump-table fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "armv4t/decoder.h"
#include "armv4t/translator/code_finder.h"
#include "armv4t/translator/emitter.h"
#include "common/atomic_file.h"

using namespace vantor::translator;

namespace {

// A little image builder: halfwords and words at offsets from the base.
struct Image {
    uint32_t base;
    std::vector<uint8_t> bytes;
    explicit Image(uint32_t b, size_t size = 0x400) : base(b), bytes(size, 0) {}
    Image& h(uint32_t a, uint16_t v) {
        bytes[a - base] = uint8_t(v);
        bytes[a - base + 1] = uint8_t(v >> 8);
        return *this;
    }
    Image& w(uint32_t a, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[a - base + i] = uint8_t(v >> (8 * i));
        return *this;
    }
};

const FoundFunction* find(const CodeFinder& f, uint32_t start, uint8_t mode) {
    for (const auto& fn : f.found_functions)
        if (fn.start == start && fn.mode == mode) return &fn;
    return nullptr;
}

TEST(FinderBuilder, RunEndsTargetsAndReturnSites) {
    struct Case {
        const char* what;
        uint8_t mode;
        std::vector<std::pair<uint32_t, uint32_t>> code;  // address, halfword or word
        uint32_t end;
        std::vector<uint32_t> targets;
        bool indirect;
    };
    const uint32_t B = 0x08000000;
    const std::vector<Case> cases = {
        {"Thumb BX LR alone", 1, {{B, 0x4770}}, B + 2, {}, true},
        {"BEQ beyond the return is not followed", 1, {{B, 0xD002}, {B + 2, 0x2001}, {B + 4, 0x4770}}, B + 6, {B + 8}, true},
        {"conditional return ends the run, the fall-through is a target", 0, {{B, 0x112FFF1E}, {B + 4, 0xE3A00001}}, B + 4,
         {B + 4}, true},
        {"ARM BL continues, its return is not added", 0, {{B, 0xEB000002}, {B + 4, 0xE12FFF1E}}, B + 8, {B + 0x10}, true},
        {"Thumb BL pair adds target and return", 1, {{B, 0xF000}, {B + 2, 0xF804}, {B + 4, 0x4770}}, B + 6, {B + 0xC, B + 4},
         true},
        {"SWI in a run adds the next address and continues", 1, {{B, 0xDF05}, {B + 2, 0x4770}}, B + 4, {B + 2}, true},
    };
    for (const auto& c : cases) {
        Image img(B);
        for (auto [a, v] : c.code) c.mode ? (void)img.h(a, uint16_t(v)) : (void)img.w(a, v);
        CodeFinder f(img.bytes.data(), img.bytes.size(), B);
        finder_build_function(f, B, c.mode, "", 0, false);
        ASSERT_EQ(f.found_functions.size(), 1u) << c.what;
        const auto& fn = f.found_functions[0];
        EXPECT_EQ(fn.end, c.end) << c.what;
        EXPECT_EQ(fn.targets, c.targets) << c.what;
        EXPECT_EQ(fn.has_indirect, c.indirect) << c.what;
        EXPECT_TRUE(fn.ranges.empty()) << c.what;
        finder_build_function(f, B, c.mode, "", 0, false);
        EXPECT_EQ(f.found_functions.size(), 1u) << c.what << ": built twice";
    }
}

TEST(FinderBuilder, LimitsNamesStubsAndDataRanges) {
    Image arm(0x08000000, 0x6000);
    for (uint32_t i = 0; i < 5000; ++i) arm.w(0x08000000 + 4 * i, 0xE1A00000);
    CodeFinder f(arm.bytes.data(), arm.bytes.size(), arm.base);
    finder_build_function(f, 0x08000000, 0, "", 0, false);
    EXPECT_EQ(f.found_functions.at(0).end, 0x08000000u + 16384);
    EXPECT_EQ(f.found_functions.at(0).name, "afunc_08000000");

    Image t(0x08000000);
    t.h(0x080002B6, 0x2003).h(0x080002B8, 0xE000).h(0x080002BC, 0x4770);
    CodeFinder g(t.bytes.data(), t.bytes.size(), t.base);
    finder_build_function(g, 0x080002B6, 1, "", 0, false);
    EXPECT_EQ(g.found_functions.at(0).name, "tfunc_080002B6");
    EXPECT_EQ(g.stub_starts.count(0x080002B6), 1u);

    Image ram(0x03001528, 0x10);
    CodeFinder r(ram.bytes.data(), ram.bytes.size(), ram.base);
    finder_build_function(r, 0x03001528, 0, "", 0, false);
    EXPECT_EQ(r.found_functions.at(0).name, "afunc_03001528");

    for (bool strict : {false, true}) {
        CodeFinder d(t.bytes.data(), t.bytes.size(), t.base);
        add_data_range(d, 0x08000100, 0x08000200, "table");
        finder_build_function(d, 0x08000120, 1, "", 0, strict);
        if (strict) {
            EXPECT_TRUE(d.found_functions.empty());
            EXPECT_EQ(d.built_index.size(), 0u);
        } else {
            ASSERT_EQ(d.found_functions.size(), 1u);
            EXPECT_EQ(d.found_functions[0].end, 0x08000120u);
        }
    }
}

TEST(FinderBuilder, RegisterFactsResolveIndirectTargets) {
    const uint32_t B = 0x08000000;
    // Thumb: ldr r0,[pc,#8] (literal = B+0x41) ; bx r0 ; ... the target B+0x40 is plausible code.
    Image t(B);
    t.h(B, 0x4802).h(B + 2, 0x4700).w(B + 0xC, B + 0x41);
    for (uint32_t a = B + 0x40; a < B + 0x50; a += 2) t.h(a, 0x2000);
    CodeFinder f(t.bytes.data(), t.bytes.size(), B);
    finder_build_function(f, B, 1, "", 0, false);
    EXPECT_EQ(f.found_functions[0].targets, std::vector<uint32_t>{B + 0x40});
    ASSERT_EQ(f.literal_pointer_entries.size(), 1u);
    EXPECT_EQ(f.literal_pointer_entries[0].pc, B + 0x40);
    EXPECT_EQ(f.literal_pointer_entries[0].mode, 1);

    // ARM: mov lr, pc ; bx r3 with r3 = mov r3,#0x...: both the callee and the return site.
    Image a(B);
    a.w(B, 0xE3A03302 /* mov r3,#0x08000000 */).w(B + 4, 0xE1A0E00F).w(B + 8, 0xE12FFF13).w(B + 12, 0xE12FFF1E);
    CodeFinder g(a.bytes.data(), a.bytes.size(), B);
    finder_build_function(g, B, 0, "", 0, false);
    std::vector<uint32_t> want = {B, B + 12};
    EXPECT_EQ(g.found_functions[0].targets, want);

    // CMP r0,#5 ; BCC L: L starts with r0 <= 4.
    Image c(B);
    c.h(B, 0x2805).h(B + 2, 0xD303).h(B + 4, 0x4770);
    CodeFinder h(c.bytes.data(), c.bytes.size(), B);
    finder_build_function(h, B, 1, "", 0, false);
    ASSERT_EQ(h.entry_hints.count(B + 0xC), 1u);
    EXPECT_EQ(h.entry_hints[B + 0xC].reg, 0);
    EXPECT_EQ(h.entry_hints[B + 0xC].bound, 4u);

    // Storing an odd ROM address into the interrupt vector word queues one Thumb entry.
    Image s(B);
    s.h(B, 0x4802).h(B + 2, 0x4903).h(B + 4, 0x6008).h(B + 6, 0x6008).h(B + 8, 0x4770);
    s.w(B + 0xC, B + 0x41).w(B + 0x10, 0x03007FFC);
    for (uint32_t x = B + 0x40; x < B + 0x50; x += 2) s.h(x, 0x2000);
    CodeFinder k(s.bytes.data(), s.bytes.size(), B);
    finder_build_function(k, B, 1, "", 0, false);
    ASSERT_EQ(k.discovered_entries.size(), 1u);
    EXPECT_EQ(k.discovered_entries[0].pc, B + 0x40);
    EXPECT_EQ(k.discovered_entries[0].strict, 0);
}

// Whether every word from `from` up to `to` lies in the function's own code or one of its ranges.
bool covers(const FoundFunction& fn, uint32_t from, uint32_t to) {
    for (uint32_t a = from; a < to; a += 4) {
        bool in = a >= fn.start && a < fn.end;
        for (const auto& r : fn.ranges) in = in || (a >= r.start && a < r.end);
        if (!in) return false;
    }
    return true;
}

TEST(FinderBuilder, MaskedPcRelativeJumpReadsEachCaseAsABlock) {
    // ARM: <index> ; add pc, pc, r2, lsl #3 ; <skipped word> ; then eight cases of 8 bytes each
    // (add r0, r0, #1 ; bx lr) from pc + 8. Each case the mask admits is a block of the function
    // with a label and a run head of its own, not a routine; a NOP in the skipped word joins the
    // cases to the code up to the jump.
    const uint32_t B = 0x08000000;
    struct Case {
        const char* what;
        uint32_t index;    // the instruction that sets r2
        uint32_t skipped;  // the word after the jump
        uint32_t cases;    // cases expected
        bool joined;       // the skipped word read as code
    };
    const Case cases[] = {
        {"and r2, r1, #7: all eight", 0xE2012007u, 0xE1A00000u, 8, true},
        {"and r2, r1, #3: the first four only", 0xE2012003u, 0xE1A00000u, 4, true},
        {"and r2, r1, #7, a word that is no NOP after the jump", 0xE2012007u, 0xE3A00001u /* mov r0, #1 */, 8, false},
        {"mov r2, r1: unbounded, none", 0xE1A02001u, 0xE1A00000u, 0, false},
        {"and r2, r1, #7, then a call: none", 0, 0xE1A00000u, 0, false},
    };
    for (const auto& c : cases) {
        Image a(B);
        uint32_t jump = B + 4;
        if (c.index) {
            a.w(B, c.index);
        } else {
            // The call ends what the mask says of r2.
            a.w(B, 0xE2012007u).w(B + 4, 0xEB000000u | ((0x100 - 0xC) >> 2) /* bl B+0x100 */);
            a.w(B + 0x100, 0xE12FFF1Eu);
            jump = B + 8;
        }
        a.w(jump, 0xE08FF182u /* add pc, pc, r2, lsl #3 */).w(jump + 4, c.skipped);
        for (uint32_t i = 0; i < 8; ++i) a.w(jump + 8 + 8 * i, 0xE2800001u).w(jump + 12 + 8 * i, 0xE12FFF1Eu);
        CodeFinder f(a.bytes.data(), a.bytes.size(), B);
        finder_build_function(f, B, 0, "", 0, false);
        const FoundFunction& fn = f.found_functions.at(0);
        std::vector<uint32_t> want_targets;
        if (!c.index) want_targets.push_back(B + 0x100);  // the callee
        std::vector<uint32_t> want_cases;
        for (uint32_t i = 0; i < c.cases; ++i) want_cases.push_back(jump + 8 + 8 * i);
        EXPECT_EQ(fn.targets, want_targets) << c.what;
        std::vector<uint32_t> labels = fn.labels, heads = fn.run_heads;
        std::sort(labels.begin(), labels.end());
        std::sort(heads.begin(), heads.end());
        EXPECT_EQ(labels, want_cases) << c.what;
        EXPECT_EQ(heads, want_cases) << c.what;
        EXPECT_EQ(fn.end, jump + 4) << c.what;
        EXPECT_EQ(covers(fn, jump + 4, jump + 8), c.joined) << c.what;
        if (c.cases) EXPECT_TRUE(covers(fn, jump + 8, jump + 8 + 8 * c.cases)) << c.what;
        else EXPECT_TRUE(fn.ranges.empty()) << c.what;
    }
}

TEST(FinderBuilder, CallsWithInlineArgumentsReturnPastThem) {
    const uint32_t B = 0x08000000;
    // caller: bl callee ; .word 1 ; .word 2 ; mov r0,r0 ; bx lr
    // callee: add lr, lr, #8 ; bx lr
    Image a(B);
    a.w(B, 0xEB00000E).w(B + 4, 0xE6000010).w(B + 8, 0xE6000010).w(B + 12, 0xE1A00000).w(B + 16, 0xE12FFF1E);
    a.w(B + 0x40, 0xE28EE008).w(B + 0x44, 0xE12FFF1E);
    CodeFinder f(a.bytes.data(), a.bytes.size(), B);
    finder_build_function(f, B, 0, "", 0, false);
    const auto& fn = f.found_functions[0];
    EXPECT_EQ(fn.end, B + 4);
    std::vector<uint32_t> want = {B + 0x40, B + 12};
    EXPECT_EQ(fn.targets, want);
}

TEST(FinderModel, AddressHelpers) {
    Image t(0x08000000, 0x10);
    CodeFinder f(t.bytes.data(), t.bytes.size(), t.base);
    uint32_t out = 0;
    EXPECT_TRUE(translate_address(f, 0x08000000, &out));
    EXPECT_TRUE(translate_address(f, 0x0800000F, &out));
    EXPECT_FALSE(translate_address(f, 0x08000010, &out));
    EXPECT_FALSE(translate_address(f, 0x07FFFFFF, &out));
    EXPECT_TRUE(plausible_code(f, 0x0800000C, 0, true));  // last instruction of the image
    EXPECT_FALSE(plausible_code(f, 0x08000002, 0, true));
    add_alias_range(f, 0x03000000, 0x08000004, 8, "copy");
    EXPECT_TRUE(translate_address(f, 0x03000004, &out));
    EXPECT_EQ(out, 0x08000008u);

    armv4t::DecodedInsn push = armv4t::decode_arm(0xE92D4010, 0);  // stmdb sp!, {r4, lr}
    int32_t off = 0;
    ASSERT_TRUE(block_slot_offset(push, 4, false, &off));
    EXPECT_EQ(off, -8);
    ASSERT_TRUE(block_slot_offset(push, 14, false, &off));
    EXPECT_EQ(off, -4);
    ASSERT_TRUE(block_slot_offset(push, 4, true, &off));
    EXPECT_EQ(off, 0);
    ASSERT_TRUE(block_slot_offset(push, 14, true, &off));
    EXPECT_EQ(off, 4);
    EXPECT_FALSE(block_slot_offset(push, 5, false, &off));
}

TEST(FinderDriver, RequiredWorkSortingTrimmingAndLabels) {
    const uint32_t B = 0x08000000;
    // f0: bl f1 ; bl f2 ; bx lr (Thumb pairs) ; f1 at +0x20: bx lr ; f2 at +0x30: bx lr
    Image t(B);
    t.h(B, 0xF000).h(B + 2, 0xF80E).h(B + 4, 0xF000).h(B + 6, 0xF814).h(B + 8, 0x4770);
    t.h(B + 0x20, 0x4770).h(B + 0x30, 0x4770);
    CodeFinder f(t.bytes.data(), t.bytes.size(), B);
    finder_add_seed(f, {B, 1, "", 0, 0, 0});
    finder_run(f, 1);
    ASSERT_GE(f.found_functions.size(), 3u);
    EXPECT_TRUE(std::is_sorted(f.found_functions.begin(), f.found_functions.end(),
                               [](const FoundFunction& a, const FoundFunction& b) { return a.start < b.start; }));
    EXPECT_NE(find(f, B + 0x20, 1), nullptr);
    EXPECT_NE(find(f, B + 0x30, 1), nullptr);
    const FoundFunction* f0 = find(f, B, 1);
    ASSERT_NE(f0, nullptr);
    // The return sites B+4 and B+8 became functions too: f0 is clipped at the first of them.
    EXPECT_EQ(f0->end, B + 4);
    EXPECT_EQ(f0->labels, std::vector<uint32_t>{B + 2});

    // A forced entry inside another function becomes its label.
    Image a(B);
    for (uint32_t x = 0; x < 3; ++x) a.w(B + 0x100 + 4 * x, 0xE1A00000);
    a.w(B + 0x10C, 0xE12FFF1E);
    CodeFinder g(a.bytes.data(), a.bytes.size(), B);
    finder_add_seed(g, {B + 0x100, 0, "", 0, 0, 0});
    finder_add_seed(g, {B + 0x108, 0, "", 0, 0, 1});
    finder_run(g, 256);
    ASSERT_EQ(g.found_functions.size(), 1u);
    std::vector<uint32_t> want = {B + 0x104, B + 0x108, B + 0x10C};
    EXPECT_EQ(g.found_functions[0].labels, want);
}

std::vector<uint8_t> fixture(const char* name) {
    std::vector<uint8_t> bytes;
    std::string err;
    EXPECT_EQ(vantor::read_file(std::string(VANTOR_FIXTURE_DIR) + "/" + name, &bytes, &err), vantor::ReadStatus::ok) << err;
    return bytes;
}

TEST(FinderJumpTables, AssembledFixture) {
    std::vector<uint8_t> img = fixture("jumptable.gba");
    ASSERT_FALSE(img.empty());
    CodeFinder f(img.data(), img.size(), 0x08000000);
    finder_add_seed(f, {0x08000000, 0, "start_vector", 0, 0, 0});
    finder_run(f, 1u << 20);
    int bounded = 0, unbounded = 0;
    for (const auto& fn : f.found_functions) {
        if (fn.name.rfind("autojt_", 0) != 0) continue;
        (fn.mode == 0 ? bounded : unbounded)++;
        EXPECT_EQ(fn.name.size(), std::string("autojt_080001C4_00").size()) << fn.name;
    }
    EXPECT_EQ(bounded, 4) << "ARM table bounded by CMP/BHI";
    EXPECT_EQ(unbounded, 4) << "Thumb table ended by a zero word";
    int auto_tables = 0, rel_tables = 0;
    for (const auto& r : f.data_ranges) {
        if (r.name == "auto jump_table") {
            ++auto_tables;
            EXPECT_EQ(r.end - r.start, 16u);
        }
        if (r.name == "auto Thumb relative jump_table") {
            ++rel_tables;
            EXPECT_EQ(r.end - r.start, 4u);
        }
    }
    EXPECT_EQ(auto_tables, 2);
    EXPECT_EQ(rel_tables, 1);
    // The offset table's cases are blocks of the dispatching function.
    bool rel_function = false;
    for (const auto& fn : f.found_functions)
        if (fn.mode == 1 && !fn.ranges.empty()) rel_function = true;
    EXPECT_TRUE(rel_function);
}

// Handlers reached only through data (a table copied into RAM by a loop, a pointer table, a
// byte-indexed record table called through a register stub) become functions only with a code
// range.
struct PointerFixture {
    std::vector<uint8_t> img = fixture("pointers.gba");
    uint32_t handler[9] = {};  // by the value each handler loads, 1-8
    uint32_t copy_loop = 0, copy_src = 0;

    PointerFixture() {
        for (uint32_t o = 0; o + 4 <= img.size(); o += 2) {
            uint16_t a = uint16_t(img[o] | img[o + 1] << 8), b = uint16_t(img[o + 2] | img[o + 3] << 8);
            if (a == 0xB500 && (b & 0xFF00) == 0x2000 && b - 0x2000 >= 1 && b - 0x2000 <= 8) handler[b - 0x2000] = 0x08000000 + o;
            if (a == 0x6803 && b == 0x600B) copy_loop = 0x08000000 + o;  // ldr r3, [r0]; str r3, [r1]
        }
        for (uint32_t o = 0; o + 8 <= img.size(); o += 4)
            if (word(o) == 3 && word(o + 4) == (handler[1] | 1)) copy_src = 0x08000000 + o;
    }
    uint32_t word(uint32_t o) const {
        return uint32_t(img[o]) | uint32_t(img[o + 1]) << 8 | uint32_t(img[o + 2]) << 16 | uint32_t(img[o + 3]) << 24;
    }
    void set_range(CodeFinder& f) const {
        f.code_range_start = 0x08000000;
        f.code_range_end = 0x08000000 + uint32_t(img.size());
    }
};

TEST(FinderDataPointers, HandlersFoundOnlyWithCodeRange) {
    PointerFixture fx;
    ASSERT_FALSE(fx.img.empty());
    for (int v = 1; v <= 8; ++v) ASSERT_NE(fx.handler[v], 0u) << v;
    for (bool ranged : {false, true}) {
        CodeFinder f(fx.img.data(), fx.img.size(), 0x08000000);
        if (ranged) fx.set_range(f);
        finder_add_seed(f, {0x08000000, 0, "start_vector", 0, 0, 0});
        finder_run(f, 1u << 20);
        for (int v = 1; v <= 8; ++v) {
            const FoundFunction* fn = find(f, fx.handler[v], 1);
            // The record table's handlers are reached by enumerating the byte index, range or not.
            const bool expected = ranged || v >= 7;
            EXPECT_EQ(fn != nullptr, expected) << "handler " << v << (expected ? " missed" : " found without a range");
            if (!fn) continue;
            char name[32];
            std::snprintf(name, sizeof name, "tfunc_%08X", fx.handler[v]);
            EXPECT_EQ(fn->name, name);
            EXPECT_EQ(fn->end, fx.handler[v] + 12) << v;
            EXPECT_FALSE(in_data_range(f, fx.handler[v]));
        }
        // The loop itself is translated either way (its start is a branch target).
        bool loop_covered = false;
        for (const auto& fn : f.found_functions)
            if (fn.mode == 1 && fn.start <= fx.copy_loop && fn.end > fx.copy_loop) loop_covered = true;
        EXPECT_TRUE(loop_covered);
    }
}

TEST(FinderDataPointers, CopyLoopRules) {
    PointerFixture fx;
    ASSERT_NE(fx.copy_loop, 0u);
    ASSERT_NE(fx.copy_src, 0u);
    const uint32_t end_branch = fx.copy_loop + 10;  // ldr, str, adds, adds, cmp, bcc
    struct Case {
        const char* what;
        uint32_t dest, src_end;
        bool ranged;
        size_t expected;
    } cases[] = {
        {"copy into internal RAM", 0x03000100, fx.copy_src + 16, true, 3},
        {"copy into work RAM", 0x02000000, fx.copy_src + 16, true, 3},
        {"destination beyond work RAM", 0x02040000, fx.copy_src + 16, true, 0},
        {"a single word copied", 0x03000100, fx.copy_src + 4, true, 0},
        {"two words, one handler", 0x03000100, fx.copy_src + 8, true, 0},
        {"no code range", 0x03000100, fx.copy_src + 16, false, 0},
    };
    for (const auto& c : cases) {
        CodeFinder f(fx.img.data(), fx.img.size(), 0x08000000);
        if (c.ranged) fx.set_range(f);
        KnownReg regs[16];
        regs[0] = {1, fx.copy_src};
        regs[1] = {1, c.dest};
        regs[2] = {1, c.src_end};
        finder_table_copy_loop(f, 0, fx.copy_loop, end_branch, regs);
        ASSERT_EQ(f.discovered_entries.size(), c.expected) << c.what;
        for (size_t i = 0; i < c.expected; ++i) {
            EXPECT_EQ(f.discovered_entries[i].pc, fx.handler[i + 1]) << c.what;
            EXPECT_EQ(f.discovered_entries[i].mode, 1);
            EXPECT_EQ(f.discovered_entries[i].strict, 1);
        }
    }
    // Not a loop the pass reads: the branch does not close at the start, or it is too long.
    CodeFinder f(fx.img.data(), fx.img.size(), 0x08000000);
    fx.set_range(f);
    KnownReg regs[16];
    regs[0] = {1, fx.copy_src};
    regs[1] = {1, 0x03000100};
    regs[2] = {1, fx.copy_src + 16};
    finder_table_copy_loop(f, 0, fx.copy_loop + 2, end_branch, regs);
    finder_table_copy_loop(f, 0, fx.copy_loop - 0x60, end_branch, regs);
    EXPECT_TRUE(f.discovered_entries.empty());
}

TEST(FinderDataPointers, PointerTableNeedsAMajority) {
    // Words alternating between ARM push targets and Thumb push targets: no majority, nothing.
    Image img(0x08000000, 0x400);
    for (uint32_t a = 0x08000100; a < 0x08000200; a += 4) img.w(a, 0xE3A00000);  // ARM mov r0, #0
    img.w(0x08000100, 0xE92D4010).w(0x08000120, 0xE92D4010);                     // push {r4, lr}
    for (uint32_t a = 0x08000200; a < 0x08000240; a += 2) img.h(a, 0x2000);      // Thumb movs r0, #0
    img.h(0x08000200, 0xB500).h(0x08000220, 0xB510);                             // push {lr} / {r4, lr}
    auto run = [&](std::initializer_list<uint32_t> words) {
        uint32_t a = 0x08000300;
        for (uint32_t w : words) img.w(a, w), a += 4;
        img.w(a, 0);
        CodeFinder f(img.bytes.data(), img.bytes.size(), 0x08000000);
        f.code_range_start = 0x08000000;
        f.code_range_end = 0x08000400;
        finder_note_data_reference(f, 0x08000300);
        std::vector<uint32_t> got;
        for (const auto& e : f.discovered_entries) got.push_back(e.pc | e.mode);
        return got;
    };
    EXPECT_EQ(run({0x08000100, 0x08000200, 0x08000120, 0x08000220}), std::vector<uint32_t>{});
    EXPECT_EQ(run({0x08000100, 0x08000120}), (std::vector<uint32_t>{0x08000100, 0x08000120}));
    // Thumb-bit words in the majority: each word in its own mode.
    EXPECT_EQ(run({0x08000201, 0x08000221, 0x08000100}), (std::vector<uint32_t>{0x08000201, 0x08000221, 0x08000100}));
    // A table shorter than two code words: nothing.
    EXPECT_EQ(run({0x08000201}), std::vector<uint32_t>{});
}

TEST(FinderDataPointers, RelativeOffsetTables) {
    // A function learns offset 4 from LDR r1, [r0, #4]; ADD r2, r0, r1; BL to BX r2.
    Image img(0x08000000, 0x400);
    const uint32_t fn = 0x08000100, stub = 0x08000180;
    img.h(fn, 0xB500).h(fn + 2, 0x6841).h(fn + 4, 0x1842);
    int32_t off = int32_t(stub - (fn + 6 + 4)) >> 1;
    img.h(fn + 6, uint16_t(0xF000 | ((off >> 11) & 0x7FF))).h(fn + 8, uint16_t(0xF800 | (off & 0x7FF)));
    img.h(fn + 10, 0xBD00).h(stub, 0x4710);
    // Routines: three pushing ones and a BX LR stub.
    for (uint32_t r : {0x08000200u, 0x08000220u, 0x08000240u}) {
        img.h(r, 0xB500);
        for (uint32_t a = r + 2; a < r + 12; a += 2) img.h(a, 0x2000);
        img.h(r + 12, 0xBD00);
    }
    img.h(0x08000260, 0x4770);
    const uint32_t base = 0x08000300;
    struct Case {
        const char* what;
        uint32_t words[2];
        std::vector<uint32_t> expected;
    } cases[] = {
        {"two pushing targets", {0x08000201 - base, 0x08000221 - base}, {0x08000200, 0x08000220}},
        {"one pushing target and a BX LR stub", {0x08000201 - base, 0x08000261 - base}, {}},
        {"base word not a routine", {0x08000261 - base, 0x08000221 - base}, {}},
    };
    for (const auto& c : cases) {
        img.w(base, c.words[0]).w(base + 4, c.words[1]);
        CodeFinder f(img.bytes.data(), img.bytes.size(), 0x08000000);
        f.code_range_start = 0x08000000;
        f.code_range_end = 0x08000400;
        finder_build_function(f, fn, 1, "", 0, false);
        EXPECT_EQ(f.relative_offset_candidates, (std::set<uint32_t>{4})) << c.what;
        f.relative_offset_candidates.insert(0);
        f.data_reference_addresses.insert(base);
        f.rescan_pending = 1;
        f.discovered_entries.clear();
        finder_relative_offset_tables(f);
        std::vector<uint32_t> got;
        for (const auto& e : f.discovered_entries) got.push_back(e.pc);
        EXPECT_EQ(got, c.expected) << c.what;
        EXPECT_EQ(f.rescan_pending, 0);
    }
    // Without a code range nothing is learnt.
    CodeFinder f(img.bytes.data(), img.bytes.size(), 0x08000000);
    finder_build_function(f, fn, 1, "", 0, false);
    EXPECT_TRUE(f.relative_offset_candidates.empty());
}

TEST(FinderDataPointers, StoredCallbacksAndLeafHandlers) {
    struct Case {
        const char* what;
        std::vector<uint16_t> code;
        bool leaf;
    } cases[] = {
        {"movs r0, #1; bx lr", {0x2001, 0x4770}, true},
        {"push {lr}; pop {pc}", {0xB500, 0xBD00}, false},
        {"backward branch", {0x2001, 0xE7FD}, false},
        {"forward branch over a store to r1's slot", {0xD000, 0x6001, 0x4770}, true},
        {"writes r4", {0x2401, 0x4770}, false},
        {"stores through sp", {0x9000, 0x4770}, false},
        {"bx r1", {0x4708}, false},
    };
    for (const auto& c : cases) {
        Image img(0x08000000, 0x400);
        uint32_t a = 0x08000200;
        for (uint16_t h : c.code) img.h(a, h), a += 2;
        CodeFinder f(img.bytes.data(), img.bytes.size(), 0x08000000);
        EXPECT_FALSE(thumb_leaf_handler(f, 0x08000200)) << c.what << " (no code range)";
        f.code_range_start = 0x08000000;
        f.code_range_end = 0x08000400;
        EXPECT_EQ(thumb_leaf_handler(f, 0x08000200), c.leaf) << c.what;
    }
    // A Thumb routine storing a leaf handler's address into a RAM variable.
    Image img(0x08000000, 0x400);
    img.h(0x08000100, 0x4801).h(0x08000102, 0x4902).h(0x08000104, 0x6001).h(0x08000106, 0x4770);
    img.w(0x08000108, 0x03000010).w(0x0800010C, 0x08000201);
    img.h(0x08000200, 0x2001).h(0x08000202, 0x4770);
    for (bool ranged : {false, true}) {
        CodeFinder f(img.bytes.data(), img.bytes.size(), 0x08000000);
        if (ranged) {
            f.code_range_start = 0x08000000;
            f.code_range_end = 0x08000400;
        }
        finder_build_function(f, 0x08000100, 1, "", 0, false);
        ASSERT_EQ(f.discovered_entries.size(), ranged ? 1u : 0u);
        if (ranged) {
            EXPECT_EQ(f.discovered_entries[0].pc, 0x08000200u);
            EXPECT_EQ(f.discovered_entries[0].mode, 1);
            // Noted once.
            finder_note_stored_code_pointer(f, 0x08000201);
            EXPECT_EQ(f.discovered_entries.size(), 1u);
        }
    }
}

TEST(FinderDataPointers, RamSettersAndHandlerTables) {
    // setter(at, literal): LDR r0, [pc, #4]; STR r1, [r0]; BX LR; literal at +8.
    auto setter = [](Image& img, uint32_t at, uint32_t literal, bool store = true) {
        img.h(at, 0x4801).h(at + 2, store ? 0x6001 : 0x2100).h(at + 4, 0x4770).w(at + 8, literal);
    };
    auto handler = [](Image& img, uint32_t at) {
        img.h(at, 0xB500);
        for (uint32_t a = at + 2; a < at + 12; a += 2) img.h(a, 0x2000);
        img.h(at + 12, 0xBD00);
    };
    struct Case {
        const char* what;
        uint32_t literal;
        bool store;
        bool setter;
    } cases[] = {
        {"internal RAM variable", 0x03000010, true, true},
        {"work RAM variable", 0x02000100, true, true},
        {"cartridge address", 0x08000000, true, false},
        {"no store", 0x03000010, false, false},
    };
    for (const auto& c : cases) {
        Image img(0x08000000, 0x400);
        setter(img, 0x08000100, c.literal, c.store);
        CodeFinder f(img.bytes.data(), img.bytes.size(), 0x08000000);
        f.code_range_start = 0x08000000;
        f.code_range_end = 0x08000400;
        uint32_t ram = 0;
        EXPECT_EQ(thumb_ram_setter(f, 0x08000100, &ram), c.setter) << c.what;
        EXPECT_EQ(ram, c.setter ? c.literal : 0u) << c.what;
    }
    // A table of {setter, handler} pairs that some word points at.
    Image img(0x08000000, 0x400);
    setter(img, 0x08000100, 0x03000010);
    setter(img, 0x08000110, 0x03000020);
    handler(img, 0x08000200);
    handler(img, 0x08000220);
    img.w(0x08000300, 0x08000101).w(0x08000304, 0x08000201).w(0x08000308, 0x08000111).w(0x0800030C, 0x08000221);
    img.w(0x080003F0, 0x08000300);
    for (bool ranged : {false, true}) {
        CodeFinder f(img.bytes.data(), img.bytes.size(), 0x08000000);
        if (ranged) {
            f.code_range_start = 0x08000000;
            f.code_range_end = 0x08000400;
        }
        std::vector<uint32_t> got;
        for (const auto& sd : finder_image_pointer_scan(f)) {
            got.push_back(sd.pc | sd.mode);
            EXPECT_EQ(sd.strict, 1);
        }
        if (ranged) EXPECT_EQ(got, (std::vector<uint32_t>{0x08000101, 0x08000201, 0x08000111, 0x08000221}));
        else EXPECT_TRUE(got.empty());
    }
}

}  // namespace

TEST(FinderDataPointers, WrittenRamVariables) {
    // Routines at 0x08000200; literals at 0x08000300 + 4k, loaded with LDR rd, [pc, #x].
    constexpr uint32_t at = 0x08000200, lits = 0x08000300;
    struct Lit {
        uint8_t rd;
        unsigned slot;
    };
    auto ldr = [](uint32_t pc, Lit l) {
        return uint16_t(0x4800 | (l.rd << 8) | ((lits + 4 * l.slot - ((pc + 4) & ~3u)) / 4));
    };
    constexpr uint16_t LDR0 = 0xF000, LDR3 = 0xF003;  // placeholders: LDR r0 / r3 from slot 0 / 1
    struct Case {
        const char* what;
        std::vector<uint16_t> code;
        std::vector<uint32_t> literals;
        std::vector<uint32_t> expect;
    } cases[] = {
        {"word store", {LDR0, 0x6001, 0x4770}, {0x03000010}, {0x03000010}},
        {"offset stores of each size", {LDR0, 0x6041, 0x7041, 0x8041, 0x4770}, {0x02000100}, {0x02000100}},
        {"register offset and adjusted base", {LDR0, 0x2204, 0x3010, 0x5081, 0x4770}, {0x03000000}, {0x03000000}},
        {"copied base after a push", {0xB500, LDR0, 0x4602, 0x6011, 0xBD00}, {0x03000020}, {0x03000020}},
        {"two variables, ascending", {LDR0, LDR3, 0x6019, 0x6001, 0x6059, 0x4770}, {0x03000040, 0x02000000},
         {0x02000000, 0x03000040}},
        {"cartridge literal", {LDR0, 0x6001, 0x4770}, {0x08000000}, {}},
        {"misaligned word store", {LDR0, 0x6001, 0x4770}, {0x03000012}, {}},
        {"base overwritten", {LDR0, 0x2001, 0x6001, 0x4770}, {0x03000010}, {}},
        {"base moved past RAM", {LDR0, 0x3008, 0x6001, 0x4770}, {0x03FFFFFC}, {}},
        {"store after a branch", {LDR0, 0xE7FF, 0x6001, 0x4770}, {0x03000010}, {}},
        {"store after a pop", {LDR0, 0xBC02, 0x6001, 0x4770}, {0x03000010}, {}},
        {"write-back store ends the walk", {LDR0, 0xC002, 0x6001, 0x4770}, {0x03000010}, {}},
    };
    for (const auto& c : cases) {
        Image img(0x08000000, 0x400);
        uint32_t a = at;
        for (uint16_t h : c.code) {
            img.h(a, h == LDR0 ? ldr(a, {0, 0}) : h == LDR3 ? ldr(a, {3, 1}) : h);
            a += 2;
        }
        for (size_t k = 0; k < c.literals.size(); ++k) img.w(lits + 4 * uint32_t(k), c.literals[k]);
        CodeFinder f(img.bytes.data(), img.bytes.size(), 0x08000000);
        EXPECT_TRUE(thumb_written_ram_variables(f, at).empty()) << c.what << " (no code range)";
        f.code_range_start = 0x08000000;
        f.code_range_end = 0x08000400;
        EXPECT_EQ(thumb_written_ram_variables(f, at), c.expect) << c.what;
        EXPECT_TRUE(thumb_written_ram_variables(f, at + 1).empty()) << c.what << " (odd address)";
    }
    // A data range over the store ends the walk before it.
    Image img(0x08000000, 0x400);
    img.h(at, ldr(at, {0, 0})).h(at + 2, 0x6001).h(at + 4, 0x4770).w(lits, 0x03000010);
    CodeFinder f(img.bytes.data(), img.bytes.size(), 0x08000000);
    f.code_range_start = 0x08000000;
    f.code_range_end = 0x08000400;
    add_data_range(f, at + 2, at + 4, "table");
    EXPECT_TRUE(thumb_written_ram_variables(f, at).empty());
}

TEST(FinderRegisterSummary, PreservedRegistersOverAllPaths) {
    // Thumb routines at 0x08000200 (a callee at 0x08000240 when one is called); ARM ones as words.
    struct Case {
        const char* what;
        uint8_t mode;
        std::vector<uint32_t> code;
        bool valid;
        uint16_t preserved;
        bool writes_caller_frame;
    } cases[] = {
        {"push/pop restores r4 and returns", 1, {0xB510, 0x2401, 0xBD10}, true, 0x7FFF, false},
        {"r4 clobbered under a push", 1, {0xB500, 0x2401, 0xBD00}, true, 0x7FEF, false},
        {"leaf clobbering r0", 1, {0x2001, 0x4770}, true, 0x7FFE, false},
        {"r1 clobbered on one path", 1, {0xD000, 0x2100, 0x4770}, true, 0x7FFD, false},
        {"stack word reloaded", 1, {0xB082, 0x9501, 0x2500, 0x9D01, 0xB002, 0x4770}, true, 0x7FFF, false},
        {"store into the caller's frame", 1, {0x9000, 0x4770}, true, 0x7FFF, true},
        {"return with the stack moved", 1, {0xB082, 0x4770}, false, 0, false},
        {"return through another register", 1, {0x4700}, false, 0, false},
        {"endless loop", 1, {0xE7FE}, false, 0, false},
        {"swi", 1, {0xDF00, 0x4770}, false, 0, false},
        {"arm leaf", 0, {0xE3A00000, 0xE12FFF1E}, true, 0x7FFE, false},
        {"arm conditional move", 0, {0x03A01000, 0xE12FFF1E}, true, 0x7FFD, false},
        {"arm push/pop", 0, {0xE92D4010, 0xE3A04000, 0xE8BD8010}, true, 0x7FFF, false},
    };
    for (const auto& c : cases) {
        Image img(0x08000000, 0x400);
        uint32_t a = 0x08000200;
        for (uint32_t v : c.code) {
            if (c.mode) img.h(a, uint16_t(v)), a += 2;
            else img.w(a, v), a += 4;
        }
        CodeFinder f(img.bytes.data(), img.bytes.size(), 0x08000000);
        RegisterSummary s = register_summary(f, 0x08000200, c.mode, 0);
        EXPECT_EQ(s.valid, c.valid) << c.what;
        EXPECT_EQ(s.preserved, c.preserved) << c.what;
        EXPECT_EQ(s.writes_caller_frame, c.writes_caller_frame) << c.what;
        EXPECT_EQ(f.register_summaries.count(entry_key(0x08000200, c.mode)), 1u) << c.what << " (memoised)";
        EXPECT_FALSE(register_summary(f, 0x08000202, 0, 0).valid) << c.what << " (misaligned)";
    }
    // A call: PUSH {lr}; BL callee; POP {pc}; the callee clears r2. r2 and lr are lost across it.
    Image img(0x08000000, 0x400);
    img.h(0x08000200, 0xB500).h(0x08000202, 0xF000).h(0x08000204, 0xF81D).h(0x08000206, 0xBD00);
    img.h(0x08000240, 0x2200).h(0x08000242, 0x4770);
    CodeFinder f(img.bytes.data(), img.bytes.size(), 0x08000000);
    RegisterSummary s = register_summary(f, 0x08000200, 1, 0);
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.preserved, 0x3FFB);
    EXPECT_EQ(f.register_summaries.at(entry_key(0x08000240, 1)).preserved, 0x7FFB);
    // Too deep, and a routine calling itself.
    EXPECT_FALSE(register_summary(f, 0x08000240 + 0x10, 1, 12).valid);
    img.h(0x08000300, 0xB500).h(0x08000302, 0xF7FF).h(0x08000304, 0xFFFD).h(0x08000306, 0xBD00);
    CodeFinder g(img.bytes.data(), img.bytes.size(), 0x08000000);
    EXPECT_FALSE(register_summary(g, 0x08000300, 1, 0).valid);
    EXPECT_TRUE(g.summaries_in_progress.empty());
}

TEST(FinderCallbacks, HandlersReachingACallThroughRegisterStub) {
    // 0x100: CMP r0,#1; BNE 0x10C; LDR r2,=A; BL stub; BX LR; 0x10C: LDR r2,=B; BL stub; BX LR.
    // stub 0x300: BX r2. A = 0x200, B = 0x220 (Thumb handlers); 0x13C: the word before B's slot.
    auto build = [](Image& img, uint32_t before_b) {
        const uint16_t code[] = {0x2801, 0xD103, 0x4A10, 0xF000, 0xF8FB, 0x4770, 0x4A0C, 0xF000, 0xF8F7, 0x4770};
        uint32_t a = 0x08000100;
        for (uint16_t h : code) img.h(a, h), a += 2;
        img.w(0x0800013C, before_b).w(0x08000140, 0x08000221).w(0x08000148, 0x08000201);
        img.h(0x08000300, 0x4710);
        for (uint32_t at : {0x08000200u, 0x08000220u, 0x08000240u}) {
            img.h(at, 0xB500);
            for (uint32_t i = at + 2; i < at + 12; i += 2) img.h(i, 0x2000);
            img.h(at + 12, 0xBD00);
        }
    };
    struct Case {
        const char* what;
        uint32_t r0;
        uint8_t mask;
        bool branch_mode;
        uint32_t before_b;
        bool ranged;
        std::vector<uint32_t> entries;
    } cases[] = {
        {"r0 = 1 takes the fall-through", 1, 1, false, 0, true, {0x08000200}},
        {"r0 = 2 takes the branch", 2, 1, false, 0, true, {0x08000220}},
        {"the word before the slot is noted", 2, 1, false, 0x08000241, true, {0x08000220, 0x08000240}},
        {"nothing known", 1, 0, false, 0, true, {}},
        {"branch mode walks both paths", 0, 0, true, 0, true, {0x08000200, 0x08000220}},
        {"no code range", 1, 1, false, 0, false, {}},
    };
    for (const auto& c : cases) {
        Image img(0x08000000, 0x400);
        build(img, c.before_b);
        CodeFinder f(img.bytes.data(), img.bytes.size(), 0x08000000);
        if (c.ranged) {
            f.code_range_start = 0x08000000;
            f.code_range_end = 0x08000400;
        }
        const uint32_t args[4] = {c.r0, 0, 0, 0};
        for (int twice = 0; twice < 2; ++twice)
            finder_callback_analysis(f, 0x08000100, c.mask, args, 0, c.branch_mode, 0);
        std::vector<uint32_t> got;
        for (const auto& e : f.discovered_entries) {
            EXPECT_EQ(e.mode, 1) << c.what;
            got.push_back(e.pc);
        }
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.entries) << c.what;
        for (uint32_t e : c.entries) EXPECT_EQ(f.known_entries.count(entry_key(e, 1)), 1u) << c.what;
    }
}

// A side-effect-free loop closing at 0x08000000 is an idle candidate unless every pass moves one
// register by a constant, or shifts one (LSL/LSR setting the flags a BNE back reads) that it
// leaves non-zero: such a loop never comes back to the state it left, so its branch back carries
// no idle check. Each body is three instructions and the branch back.
TEST(IdleBackEdges, LoopsThatMoveARegisterByAConstantEveryPassAreNotCandidates) {
    struct Case {
        const char* what;
        bool thumb;
        std::vector<uint32_t> insns;
        bool marked;
    };
    const std::vector<Case> cases = {
        // subs r3,r3,r1 ; adds r2,#1 ; cmp r1,r3 ; bls head (repeated-subtraction division)
        {"division counts its quotient", true, {0x1A5B, 0x3201, 0x4299, 0xD9FB}, false},
        // mov r8,r8 ; mov r8,r8 ; subs r0,#1 ; bne head
        {"count-down delay", true, {0x46C0, 0x46C0, 0x3801, 0xD1FB}, false},
        // ldr r1,[r0] ; adds r2,#1 ; cmp r1,#0 ; beq head
        {"poll with a pass counter", true, {0x6801, 0x3201, 0x2900, 0xD0FB}, false},
        // ldr r1,[r0] ; mov r8,r8 ; cmp r1,#0 ; beq head
        {"poll of a flag", true, {0x6801, 0x46C0, 0x2900, 0xD0FB}, true},
        // adds r2,#1 ; subs r2,#1 ; cmp r0,#0 ; bne head
        {"increment undone in the same pass", true, {0x3201, 0x3A01, 0x2800, 0xD1FB}, true},
        // adds r2,r2,#0 ; mov r8,r8 ; cmp r0,#0 ; bne head
        {"add of zero", true, {0x1C12, 0x46C0, 0x2800, 0xD1FB}, true},
        // adds r2,r2,r1 ; mov r8,r8 ; cmp r0,#0 ; bne head
        {"add of a register that may hold zero", true, {0x1852, 0x46C0, 0x2800, 0xD1FB}, true},
        // adds r2,#1 ; ldr r2,[r0] ; cmp r2,#0 ; beq head
        {"counter reloaded from memory", true, {0x3201, 0x6802, 0x2A00, 0xD0FB}, true},
        // add r2,r2,#1 ; mov r0,r0 ; cmp r2,#8 ; bne head
        {"ARM counter", false, {0xE2822001, 0xE1A00000, 0xE3520008, 0x1AFFFFFB}, false},
        // cmp r0,#0 ; addne r2,r2,#1 ; cmp r2,#8 ; bne head
        {"ARM counter moved only on some passes", false, {0xE3500000, 0x12822001, 0xE3520008, 0x1AFFFFFB}, true},
        // add r2,r2,#4 ; ldr r1,[r2],#-4 ; cmp r1,#0 ; beq head
        {"ARM counter written back by a load", false, {0xE2822004, 0xE4121004, 0xE3510000, 0x0AFFFFFB}, true},
        // cmp r0,#0 ; lsrsne r3,r3,#4 ; lsrne r1,r1,#4 ; bne head (a division's quotient bit)
        {"ARM bit shifted out under NE", false, {0xE3500000, 0x11B03223, 0x11A01221, 0x1AFFFFFB}, false},
        // cmp r0,#0 ; lslsne r3,r3,#4 ; mov r0,r0 ; bne head
        {"ARM bit shifted out to the left", false, {0xE3500000, 0x11B03203, 0xE1A00000, 0x1AFFFFFB}, false},
        // cmp r0,#0 ; lsrne r3,r3,#4 ; lsrne r1,r1,#4 ; bne head (the flags are r0's)
        {"ARM shift that sets no flags", false, {0xE3500000, 0x11A03223, 0x11A01221, 0x1AFFFFFB}, true},
        // lsrs r3,r3,#4 ; cmp r0,#0 ; mov r0,r0 ; bne head
        {"ARM flags set again after the shift", false, {0xE1B03223, 0xE3500000, 0xE1A00000, 0x1AFFFFFB}, true},
        // cmp r0,#0 ; asrsne r3,r3,#4 ; mov r0,r0 ; bne head (-1 shifts to itself)
        {"ARM arithmetic shift", false, {0xE3500000, 0x11B03243, 0xE1A00000, 0x1AFFFFFB}, true},
        // cmp r0,#0 ; lsrscs r3,r3,#4 ; mov r0,r0 ; bne head (the shift may not run)
        {"ARM shift under another condition", false, {0xE3500000, 0x21B03223, 0xE1A00000, 0x1AFFFFFB}, true},
        // lsrs r3,r3,#4 ; movne r3,r1 ; mov r0,r0 ; bne head
        {"ARM shifted register written again", false, {0xE1B03223, 0x11A03001, 0xE1A00000, 0x1AFFFFFB}, true},
        // mov r8,r8 ; mov r8,r8 ; lsrs r3,r3,#1 ; bne head
        {"Thumb bit shifted out", true, {0x46C0, 0x46C0, 0x085B, 0xD1FB}, false},
        // mov r8,r8 ; mov r8,r8 ; lsrs r3,r3,#1 ; beq head (zero shifts to itself)
        {"Thumb shift then BEQ", true, {0x46C0, 0x46C0, 0x085B, 0xD0FB}, true},
        // mov r8,r8 ; mov r8,r8 ; lsrs r3,r2,#1 ; bne head (r2 stands)
        {"Thumb shift of another register", true, {0x46C0, 0x46C0, 0x0853, 0xD1FB}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t size = c.thumb ? 2u : 4u;
        std::vector<uint8_t> img;
        for (uint32_t v : c.insns)
            for (uint32_t b = 0; b < size; ++b) img.push_back(uint8_t(v >> (8 * b)));
        FoundFunction fn;
        fn.start = fn.image_start = 0x08000000u;
        fn.end = 0x08000000u + uint32_t(img.size());
        fn.mode = c.thumb ? 1 : 0;
        KnownFunctions known;
        const std::string text =
            emit_function_c(fn, img.data(), img.size(), 0x08000000u, known, nullptr, nullptr, false, false);
        EXPECT_NE(text.find("goto L_08000000;"), std::string::npos) << text;
        EXPECT_EQ(text.find("runtime_idle_backedge(0x08000000u);") != std::string::npos, c.marked) << text;
    }
}

TEST(FinderDriver, ACaseIsReadOnlyUpToTheBranchThatLeavesIt) {
    // A byte-code loop whose last case lies just before a Thumb veneer (bx pc ; b.n, one word that
    // reads as no ARM instruction): push {r4, lr} ; L: subs r1, r1, #1 ; bmi done ; and r3, r1, #1 ;
    // add pc, pc, r3, lsl #3 ; nop ; case 0: add r2, r2, #1 ; b L ; case 1: orr r2, r2, r4, lsl #24 ;
    // <second> ; veneer ; ... done: pop {r4, pc}. Case 1 is a block of the loop when its second
    // instruction always leaves it; when the veneer word could run after it, it is none.
    const uint32_t B = 0x08000000;
    struct Case {
        const char* what;
        uint32_t second;
        bool kept;
    };
    const Case cases[] = {
        {"b L", 0xEAFFFFF6u, true},
        {"bx lr", 0xE12FFF1Eu, true},
        {"mov pc, lr", 0xE1A0F00Eu, true},
        {"beq L: falls into the veneer", 0x0AFFFFF6u, false},
        {"bl B+0x80: returns into the veneer", 0xEB000015u, false},
        {"mov r0, r0: runs into the veneer", 0xE1A00000u, false},
    };
    for (const auto& c : cases) {
        Image a(B);
        a.w(B, 0xE92D4010u).w(B + 4, 0xE2511001u).w(B + 8, 0x4A00000Cu /* bmi B+0x40 */);
        a.w(B + 0xC, 0xE2013001u).w(B + 0x10, 0xE08FF183u).w(B + 0x14, 0xE1A00000u);
        a.w(B + 0x18, 0xE2822001u).w(B + 0x1C, 0xEAFFFFF8u /* b B+4 */);
        a.w(B + 0x20, 0xE1822C04u).w(B + 0x24, c.second);
        a.h(B + 0x28, 0x4778u /* bx pc */).h(B + 0x2A, 0xE7FDu /* b.n B+0x28 */);
        a.w(B + 0x40, 0xE8BD8010u).w(B + 0x80, 0xE12FFF1Eu);
        CodeFinder f(a.bytes.data(), a.bytes.size(), B);
        f.all_instructions_are_labels = 0;
        finder_add_seed(f, {B, 0, "", 0, 0, 0});
        finder_run(f, 16);
        const FoundFunction* loop = find(f, B + 4, 0);
        ASSERT_NE(loop, nullptr) << c.what;
        std::vector<uint32_t> want = {B + 0x18};
        if (c.kept) want.push_back(B + 0x20);
        std::vector<uint32_t> labels = loop->labels;
        std::sort(labels.begin(), labels.end());
        EXPECT_EQ(labels, want) << c.what;
        EXPECT_EQ(covers(*loop, B + 0x20, B + 0x28), c.kept) << c.what;
        EXPECT_FALSE(covers(*loop, B + 0x28, B + 0x2C)) << c.what;
    }
}

TEST(FinderDriver, CasesThatBranchBackToTheLoopStayWithTheLoop) {
    // A byte-code loop: push {r4, lr} ; L: subs r1, r1, #1 ; bmi done ; and r3, r1, #1 ;
    // add pc, pc, r3, lsl #3 ; nop ; case 0: add r2, r2, #1 ; b L ; case 1: sub r2, r2, #1 ; b L ;
    // done: pop {r4, pc}. The cases' branches make L a routine of its own; the cases are its
    // blocks, and the routine before L, which read them too on its way to the jump, keeps none.
    const uint32_t B = 0x08000000;
    Image a(B);
    a.w(B, 0xE92D4010u).w(B + 4, 0xE2511001u).w(B + 8, 0x4A000006u /* bmi B+0x28 */);
    a.w(B + 0xC, 0xE2013001u).w(B + 0x10, 0xE08FF183u).w(B + 0x14, 0xE1A00000u);
    a.w(B + 0x18, 0xE2822001u).w(B + 0x1C, 0xEAFFFFF8u /* b B+4 */);
    a.w(B + 0x20, 0xE2422001u).w(B + 0x24, 0xEAFFFFF6u /* b B+4 */);
    a.w(B + 0x28, 0xE8BD8010u);
    CodeFinder f(a.bytes.data(), a.bytes.size(), B);
    f.all_instructions_are_labels = 0;
    finder_add_seed(f, {B, 0, "", 0, 0, 0});
    finder_run(f, 16);
    const FoundFunction* head = find(f, B, 0);
    const FoundFunction* loop = find(f, B + 4, 0);
    ASSERT_NE(head, nullptr);
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(find(f, B + 0x18, 0), nullptr);
    EXPECT_EQ(find(f, B + 0x20, 0), nullptr);
    EXPECT_EQ(head->end, B + 4);
    EXPECT_TRUE(head->ranges.empty());
    EXPECT_TRUE(head->labels.empty());
    EXPECT_TRUE(head->run_heads.empty());
    const std::vector<uint32_t> want = {B + 0x18, B + 0x20};
    EXPECT_EQ(loop->labels, want);
    std::vector<uint32_t> heads = loop->run_heads;
    std::sort(heads.begin(), heads.end());
    EXPECT_EQ(heads, want);
    EXPECT_TRUE(covers(*loop, B + 4, B + 0x28));
}
