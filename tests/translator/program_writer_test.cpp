// Translated-program writer: configuration parsing, the invariant checker on generated and on
// corrupted tables, static outputs, and one emitted text compiling both as an overlay and
// statically.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "armv4t/translator/overlay_names.h"
#include "armv4t/translator/overlay_source.h"
#include "armv4t/translator/program_writer.h"
#include "common/atomic_file.h"
#include "spawn_logged.h"


using namespace vantor::translator;

namespace {

std::vector<uint8_t> fixture(const char* name) {
    std::vector<uint8_t> bytes;
    std::string err;
    EXPECT_EQ(vantor::read_file(std::string(VANTOR_FIXTURE_DIR) + "/" + name, &bytes, &err), vantor::ReadStatus::ok) << err;
    return bytes;
}

TEST(TranslatorConfig, SchemaAndErrors) {
    TranslatorConfig c;
    std::string err;
    ASSERT_TRUE(parse_translator_config(R"(
[[extra_func]]
addr = 0x08001234
mode = "arm"
note = "from a miss"
[[jump_table]]
addr = 0x08002000
count = 5
format = "thumb_rel8"
base = 0x08001F00
[[data_range]]
start = 0x08003000
end = 0x08003100
[[exclude]]
addr = 0x08004000
[[alias]]
start = 0x03000000
target = 0x08005000
length = 0x100
[[code_copy]]
source = 0x08006000
length = 64
mode = "thumb"
[code_range]
start = 0x08000000
end = 0x08100000
)",
                                        &c, &err))
        << err;
    ASSERT_EQ(c.extra_funcs.size(), 1u);
    EXPECT_EQ(c.extra_funcs[0].addr, 0x08001234u);
    EXPECT_EQ(c.extra_funcs[0].mode, 0);
    EXPECT_EQ(c.jump_tables.at(0).format, "thumb_rel8");
    EXPECT_EQ(c.jump_tables.at(0).base, 0x08001F00u);
    EXPECT_EQ(c.data_ranges.at(0).end, 0x08003100u);
    EXPECT_EQ(c.excludes.at(0), 0x08004000u);
    EXPECT_EQ(c.aliases.at(0).length, 0x100u);
    EXPECT_EQ(c.code_copies.at(0).mode, 1);
    EXPECT_EQ(c.code_range_start, 0x08000000u);
    EXPECT_EQ(c.code_range_end, 0x08100000u);

    struct Bad {
        const char* text;
        const char* message;
    };
    const std::vector<Bad> bad = {
        {"[[extra_func]]\naddr = 1\nmodes = \"arm\"\n", "unknown key \"modes\""},
        {"[[extra_funcs]]\naddr = 1\n", "unknown table \"extra_funcs\""},
        {"[[extra_func]]\nmode = \"arm\"\n", "missing key \"addr\""},
        {"[[extra_func]]\naddr = 1\nmode = \"mips\"\n", "mode must be"},
        {"[[extra_func]]\naddr = -1\n", "must be an integer"},
        {"[[jump_table]]\naddr = 1\ncount = 2\nformat = \"thumb_rel8\"\n", "needs \"base\""},
        {"[[jump_table]]\naddr = 1\ncount = 0\n", "count must be"},
        {"[[data_range]]\nstart = 2\nend = 1\n", "end must be above start"},
        {"[[code_copy]]\nsource = 0x08000000\nlength = 3\nmode = \"thumb\"\n", "multiples of the instruction size"},
        {"extra_func = 3\n", "must be an array of tables"},
        {"[[extra_func]\n", "config: "},
        {"[code_range]\nstart = 2\nend = 1\n", "end must be above start"},
        {"[code_range]\nstart = 1\nend = 2\nsize = 3\n", "unknown key \"size\""},
        {"[code_range]\nend = 2\n", "missing key \"start\""},
        {"[[code_range]]\nstart = 1\nend = 2\n", "single table"},
    };
    for (const auto& b : bad) {
        TranslatorConfig out;
        std::string e;
        EXPECT_FALSE(parse_translator_config(b.text, &out, &e)) << b.text;
        EXPECT_NE(e.find(b.message), std::string::npos) << b.text << " -> " << e;
    }
}

TEST(TranslatedProgram, CodeRangeLetsDataPointersBecomeRoutines) {
    std::vector<uint8_t> img = fixture("pointers.gba");
    ASSERT_FALSE(img.empty());
    size_t routines[2] = {};
    for (int ranged = 0; ranged < 2; ++ranged) {
        TranslatorConfig cfg;
        std::string err;
        ASSERT_TRUE(parse_translator_config(ranged ? "[code_range]\nstart = 0x08000000\nend = 0x08000200\n" : "", &cfg, &err));
        ProgramOptions opt;
        GeneratedProgram prog;
        TableModel t;
        ASSERT_TRUE(translate_program_tables(img.data(), img.size(), cfg, opt, &prog, &t, &err)) << err;
        ASSERT_TRUE(check_tables(t, &err)) << err;
        routines[ranged] = prog.routines;
    }
    // Six handlers reached only through data once the range is known.
    EXPECT_EQ(routines[1], routines[0] + 6);
}

TEST(TranslatedProgram, TablesHoldTheirInvariantsAndCorruptionsAreCaught) {
    std::vector<uint8_t> img = fixture("codecopy.gba");
    TranslatorConfig cfg;
    std::string err;
    ASSERT_TRUE(parse_translator_config("[[code_copy]]\nsource = 0x08001000\nlength = 12\nmode = \"arm\"\n"
                                        "[[code_copy]]\nsource = 0x08001100\nlength = 4\nmode = \"thumb\"\n",
                                        &cfg, &err));
    ProgramOptions opt;
    GeneratedProgram prog;
    TableModel t;
    ASSERT_TRUE(translate_program_tables(img.data(), img.size(), cfg, opt, &prog, &t, &err)) << err;
    ASSERT_TRUE(check_tables(t, &err)) << err;
    EXPECT_EQ(prog.code_copies, 2u);
    ASSERT_EQ(t.copies.size(), 2u);
    ASSERT_EQ(t.copies[0].mask.size(), 12u) << "the MOV immediate is masked";
    EXPECT_EQ(t.copies[0].mask[0], 0x00);
    EXPECT_EQ(t.copies[0].mask[1], 0xF0);
    EXPECT_TRUE(t.copies[1].mask.empty());
    EXPECT_EQ(t.index.size(), 3u + 2u);
    EXPECT_EQ(t.symbols.front().name, "gf_start_vector");

    struct Corruption {
        const char* what;
        std::function<void(TableModel&)> apply;
        const char* message;
    };
    const std::vector<Corruption> corruptions = {
        {"order", [](TableModel& m) { std::swap(m.dispatch[0], m.dispatch[1]); }, "out of order"},
        {"interior point marked as a routine entry",
         [](TableModel& m) {
             for (auto& d : m.dispatch)
                 if (d.interior) {
                     d.interior = 0;
                     break;
                 }
         },
         "routine entry"},
        {"interior outside its routine",
         [](TableModel& m) {
             for (auto& d : m.dispatch)
                 if (d.interior) {
                     d.routine_end = d.pc;
                     break;
                 }
         },
         "outside its routine"},
        {"name of the wrong form", [](TableModel& m) { m.symbols[1].name = "gf_func_x"; }, "is not a routine name"},
        {"name of another address", [](TableModel& m) { m.symbols[1].name = "gf_tfunc_08000000"; }, "is not a routine name"},
        {"missing name", [](TableModel& m) { m.symbols.pop_back(); }, "does not name every routine"},
        {"index key", [](TableModel& m) { m.index[0].key ^= 2; }, "key does not match"},
        {"index missing an instruction", [](TableModel& m) { m.index.pop_back(); }, "one index entry per instruction"},
        {"mask word", [](TableModel& m) { m.copies[0].mask[4] = 0x00; }, "mask word"},
        {"copy length", [](TableModel& m) { m.copies[1].expected.resize(3); }, "bad length"},
        {"copy longer than a chunk", [](TableModel& m) { m.copies[1].expected.resize(kCopyChunkMax + 2); }, "bad length"},
    };
    for (const auto& c : corruptions) {
        TableModel m = t;
        c.apply(m);
        std::string e;
        EXPECT_FALSE(check_tables(m, &e)) << c.what;
        EXPECT_NE(e.find(c.message), std::string::npos) << c.what << " -> " << e;
    }
}

TEST(TranslatedProgram, OutputsAreStaticAndDeterministic) {
    std::vector<uint8_t> img = fixture("jumptable.gba");
    TranslatorConfig cfg;
    for (unsigned shards : {1u, 8u, 32u}) {
        ProgramOptions opt;
        opt.shards = shards;
        GeneratedProgram a, b;
        std::string err;
        ASSERT_TRUE(translate_program(img.data(), img.size(), cfg, opt, &a, &err)) << err;
        ASSERT_TRUE(translate_program(img.data(), img.size(), cfg, opt, &b, &err)) << err;
        std::vector<std::string> names = program_output_names(false, shards);
        ASSERT_EQ(a.files.size(), names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(a.files[i].name, names[i]);
            EXPECT_EQ(a.files[i].content, b.files[i].content) << names[i];
        }
        size_t routines = 0;
        for (size_t i = 0; i < shards; ++i)
            for (size_t p = a.files[i].content.find("extern \"C\" void "); p != std::string::npos;
                 p = a.files[i].content.find("extern \"C\" void ", p + 1))
                ++routines;
        EXPECT_EQ(routines, a.routines);
    }
    ProgramOptions bios;
    bios.bios = true;
    GeneratedProgram g;
    std::string err;
    std::vector<uint8_t> big(0x4001, 0);
    EXPECT_FALSE(translate_program(big.data(), big.size(), cfg, bios, &g, &err)) << "a BIOS is at most 16 KB";
}

// Balanced shards hold the same routines in the same order as counted ones, split where the
// source length says: a shard holds the routines whose middle falls in its share of the text, so
// none is longer than that share plus the longest routine, and the tables are unchanged.
TEST(TranslatedProgram, BalancedShardsSplitTheSameRoutinesByLength) {
    std::vector<uint8_t> img = fixture("jumptable.gba");
    TranslatorConfig cfg;
    const unsigned shards = 4;
    ProgramOptions counted;
    counted.shards = shards;
    ProgramOptions balanced = counted;
    balanced.balance_shards = true;
    GeneratedProgram c, b;
    std::string err;
    ASSERT_TRUE(translate_program(img.data(), img.size(), cfg, counted, &c, &err)) << err;
    ASSERT_TRUE(translate_program(img.data(), img.size(), cfg, balanced, &b, &err)) << err;
    ASSERT_EQ(b.files.size(), c.files.size());
    for (size_t i = shards; i < c.files.size(); ++i) EXPECT_EQ(b.files[i].content, c.files[i].content) << c.files[i].name;

    const std::string head = "// Generated by vantorgen. Do not edit.\n#include \"game_decls.h\"\n\n";
    auto routines_of = [&](const GeneratedProgram& g) {
        std::vector<std::string> out;
        for (unsigned i = 0; i < shards; ++i) {
            const std::string& text = g.files[i].content;
            EXPECT_EQ(text.compare(0, head.size(), head), 0) << g.files[i].name;
            size_t p = text.find("extern \"C\" void ");
            while (p != std::string::npos) {
                size_t next = text.find("extern \"C\" void ", p + 1);
                out.push_back(text.substr(p, next == std::string::npos ? std::string::npos : next - p));
                p = next;
            }
        }
        return out;
    };
    const std::vector<std::string> in_order = routines_of(c);
    ASSERT_GT(in_order.size(), size_t(shards));
    EXPECT_EQ(routines_of(b), in_order);
    size_t total = 0, longest = 0;
    for (const auto& r : in_order) total += r.size(), longest = std::max(longest, r.size());
    for (unsigned i = 0; i < shards; ++i)
        EXPECT_LE(b.files[i].content.size() - head.size(), total / shards + longest) << b.files[i].name;
}

// A small image built in place: ARM words and Thumb halfwords at guest addresses.
struct Image {
    uint32_t base;
    std::vector<uint8_t> bytes;
    Image(uint32_t b, size_t size) : base(b), bytes(size, 0) {}
    Image& arm(uint32_t a, uint32_t w) {
        for (int i = 0; i < 4; ++i) bytes.at(a - base + i) = uint8_t(w >> (8 * i));
        return *this;
    }
    Image& thumb(uint32_t a, uint16_t h) {
        bytes.at(a - base) = uint8_t(h), bytes.at(a - base + 1) = uint8_t(h >> 8);
        return *this;
    }
};
constexpr uint32_t kArmBxLr = 0xE12FFF1Eu, kArmNop = 0xE1A00000u /* mov r0, r0 */;
constexpr uint16_t kThumbBxLr = 0x4770u;

struct Translated {
    bool ok = false;
    std::string err;
    TableModel t;
    // Routine entries as "<pc>:<a|t>", and the names of the name table as "<pc>=<name>".
    std::set<std::string> entries, names;
};

Translated translate(const Image& img, const std::string& config, bool bios = false) {
    Translated r;
    TranslatorConfig cfg;
    if (!parse_translator_config(config, &cfg, &r.err)) return r;
    ProgramOptions opt;
    opt.bios = bios;
    GeneratedProgram prog;
    r.ok = translate_program_tables(img.bytes.data(), img.bytes.size(), cfg, opt, &prog, &r.t, &r.err) &&
           check_tables(r.t, &r.err);
    char b[80];
    for (const auto& d : r.t.dispatch)
        if (!d.interior) std::snprintf(b, sizeof b, "%08X:%c", d.pc, d.thumb ? 't' : 'a'), r.entries.insert(b);
    for (const auto& sym : r.t.symbols) std::snprintf(b, sizeof b, "%08X=%s", sym.pc, sym.name.c_str()), r.names.insert(b);
    return r;
}

bool covers(const TableModel& t, uint32_t pc) {
    for (const auto& d : t.dispatch)
        if (d.pc == pc) return true;
    return false;
}

TEST(TranslatedProgramSeeds, EachSeedKindAddsItsRoutinesOnlyWhenConfigured) {
    // A cartridge whose start vector returns at once; everything else is reached only by a seed.
    Image cart(0x08000000, 0x600);
    cart.arm(0x08000000, kArmBxLr)
        .thumb(0x08000100, kThumbBxLr)
        .arm(0x08000200, kArmBxLr)
        .thumb(0x08000280, kThumbBxLr)
        .thumb(0x08000400, 0x2001 /* movs r0, #1 */)
        .thumb(0x08000402, kThumbBxLr);
    // An address table of 11 cases: Thumb, ARM, eight empty slots, Thumb again.
    cart.arm(0x08000300, 0x08000101).arm(0x08000304, 0x08000200).arm(0x08000328, 0x08000281);
    struct Case {
        const char* what;
        std::string config;
        std::set<std::string> entries;  // besides the start vector
        std::set<std::string> names;    // besides gf_start_vector
    } cases[] = {
        {"nothing configured", "", {}, {}},
        {"extra functions",
         "[[extra_func]]\naddr = 0x08000100\nmode = \"thumb\"\n[[extra_func]]\naddr = 0x08000200\nmode = \"arm\"\n",
         {"08000100:t", "08000200:a"},
         {"08000100=gf_tfunc_08000100", "08000200=gf_afunc_08000200"}},
        {"a configured address table",
         "[[jump_table]]\naddr = 0x08000300\ncount = 11\n",
         {"08000100:t", "08000200:a", "08000280:t"},
         {"08000100=gf_autojt_08000300_00", "08000200=gf_autojt_08000300_01", "08000280=gf_autojt_08000300_10"}},
        {"an alias range: RAM addresses whose code the image holds",
         "[[alias]]\nstart = 0x03000000\ntarget = 0x08000400\nlength = 0x100\n"
         "[[extra_func]]\naddr = 0x03000000\nmode = \"thumb\"\n",
         {"03000000:t"},
         {"03000000=gf_tfunc_03000000"}},
    };
    for (const auto& c : cases) {
        Translated r = translate(cart, c.config);
        ASSERT_TRUE(r.ok) << c.what << ": " << r.err;
        std::set<std::string> entries = c.entries, names = c.names;
        entries.insert("08000000:a");
        names.insert("08000000=gf_start_vector");
        EXPECT_EQ(r.entries, entries) << c.what;
        EXPECT_EQ(r.names, names) << c.what;
    }
    // The alias routine runs the image's instructions at its own addresses.
    Translated aliased = translate(cart, cases[3].config);
    EXPECT_TRUE(covers(aliased.t, 0x03000002u));
    EXPECT_FALSE(covers(aliased.t, 0x08000400u)) << "the image copy itself is not seeded";
    // The table itself is data: no routine covers it.
    Translated tabled = translate(cart, cases[2].config);
    for (uint32_t a = 0x08000300; a < 0x0800032C; a += 2) EXPECT_FALSE(covers(tabled.t, a)) << std::hex << a;
}

TEST(TranslatedProgramSeeds, BiosSeedsAreTheExceptionVectors) {
    // Every vector slot returns at once: only reset, software interrupt, IRQ and FIQ are seeded.
    Image bios(0, 0x100);
    for (uint32_t v = 0; v < 0x20; v += 4) bios.arm(v, kArmBxLr);
    Translated r = translate(bios, "", true);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.entries, (std::set<std::string>{"00000000:a", "00000008:a", "00000018:a", "0000001C:a"}));
    EXPECT_TRUE(r.t.bios);
    EXPECT_TRUE(r.names.empty()) << "the BIOS family has no guest name table";
    // Configured extra functions add to the vectors.
    Translated more = translate(bios, "[[extra_func]]\naddr = 0x00000004\nmode = \"arm\"\n", true);
    ASSERT_TRUE(more.ok) << more.err;
    EXPECT_EQ(more.entries.count("00000004:a"), 1u);
}

TEST(TranslatedProgramSeeds, ClosureSeedsFallThroughEndsUntilNothingNewAppears) {
    // A straight run longer than one routine may hold (4,096 instructions) and more than twice
    // that: each end falls through into code that nothing else seeds, so the closure makes it an
    // entry, round after round, until the run's return.
    Image cart(0x08000000, 0xC0 + 4 * 10001);
    cart.arm(0x08000000, 0xEA00002Eu /* b 0x080000C0 */);
    for (uint32_t i = 0; i < 10000; ++i) cart.arm(0x080000C0 + 4 * i, kArmNop);
    cart.arm(0x080000C0 + 4 * 10000, kArmBxLr);
    Translated r = translate(cart, "");
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.entries, (std::set<std::string>{"08000000:a", "080000C0:a", "080040C0:a", "080080C0:a"}));
    for (uint32_t pc : {0x080000C0u, 0x080040BCu, 0x080040C0u, 0x080080C0u, 0x080000C0u + 4 * 10000})
        EXPECT_TRUE(covers(r.t, pc)) << std::hex << pc;
    // An end that returns is not followed: code after it stays unseeded.
    Image ret(0x08000000, 0x200);
    ret.arm(0x08000000, 0xEA00002Eu).arm(0x080000C0, kArmBxLr).arm(0x080000C4, kArmNop).arm(0x080000C8, kArmBxLr);
    Translated rr = translate(ret, "");
    ASSERT_TRUE(rr.ok) << rr.err;
    EXPECT_EQ(rr.entries, (std::set<std::string>{"08000000:a", "080000C0:a"}));
}

TEST(TranslatedProgramSeeds, ALoopRunsInsideTheRoutineOfItsHead) {
    // 0x104: a loop head; 0x108: beq 0x110 (a place inside the loop); 0x114: bne 0x104. The place
    // at 0x110 is a label of the head's routine, which runs the whole loop; only a direct branch
    // or call from other code keeps a routine there.
    auto cart = [](bool called_from_outside) {
        Image c(0x08000000, 0x200);
        c.arm(0x08000000, 0xEA00003Eu /* b 0x08000100 */)
            .arm(0x08000100, kArmNop)
            .arm(0x08000104, 0xE3500000u /* cmp r0, #0 */)
            .arm(0x08000108, 0x0A000000u /* beq 0x08000110 */)
            .arm(0x0800010C, kArmNop)
            .arm(0x08000110, 0xE2511001u /* subs r1, r1, #1 */)
            .arm(0x08000114, 0x1AFFFFFAu /* bne 0x08000104 */)
            .arm(0x08000118, kArmBxLr);
        if (called_from_outside) {
            c.arm(0x08000000, 0xEA00005Eu /* b 0x08000180 */)
                .arm(0x08000180, 0xEBFFFFE2u /* bl 0x08000110 */)
                .arm(0x08000184, 0xEAFFFFDDu /* b 0x08000100 */);
        }
        return translate(c, "");
    };
    Translated r = cart(false);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_TRUE(r.entries.count("08000104:a"));
    EXPECT_FALSE(r.entries.count("08000110:a")) << "a label of the loop's routine";
    auto owner = [](const Translated& t, uint32_t pc) {
        for (const auto& d : t.t.dispatch)
            if (d.pc == pc) return d.routine_start;
        return 0u;
    };
    for (uint32_t pc : {0x08000108u, 0x08000110u, 0x08000114u, 0x08000118u})
        EXPECT_EQ(owner(r, pc), 0x08000104u) << std::hex << pc;
    EXPECT_EQ(owner(r, 0x08000100u), 0x08000100u) << "no loop there: its routine ends at the head";
    Translated o = cart(true);
    ASSERT_TRUE(o.ok) << o.err;
    EXPECT_TRUE(o.entries.count("08000110:a")) << "called from outside the loop";
    EXPECT_EQ(owner(o, 0x08000110u), 0x08000110u);
    // The place stays the head of a straight-line run, as it was at its own routine's start:
    // the beq reaches a run's check, not the instruction-by-instruction path.
    Image c(0x08000000, 0x200);
    c.arm(0x08000000, 0xEA00003Eu).arm(0x08000100, kArmNop).arm(0x08000104, 0xE3500000u)
        .arm(0x08000108, 0x0A000000u).arm(0x0800010C, kArmNop).arm(0x08000110, 0xE2511001u)
        .arm(0x08000114, 0x1AFFFFFAu).arm(0x08000118, kArmBxLr);
    TranslatorConfig cfg;
    std::string err;
    ProgramOptions opt;
    GeneratedProgram prog;
    TableModel t;
    ASSERT_TRUE(translate_program_tables(c.bytes.data(), c.bytes.size(), cfg, opt, &prog, &t, &err)) << err;
    std::string text;
    for (const auto& file : prog.files) text += file.content;
    const size_t label = text.find("\nL_08000110:\n");
    ASSERT_NE(label, std::string::npos);
    const size_t next_line = text.find('\n', text.find('\n', label + 1) + 1);
    EXPECT_NE(text.substr(next_line, 40).find("VANTOR_RUN_FAST"), std::string::npos)
        << text.substr(label, 200);
}

// ARM branch words: B (AL), BNE and BL from pc to target.
uint32_t arm_branch(uint32_t cond_op, uint32_t pc, uint32_t target) {
    return cond_op | (((target - (pc + 8)) >> 2) & 0x00FFFFFFu);
}

TEST(TranslatedProgram, CodeCopyChunksKeepLoopsWhole) {
    // A copy at 0x08001000 (ARM: 256 instructions to a chunk at most; Thumb: 512), cut as the
    // lengths below say: whole when it fits, calls inside its loops and all (a call's return site
    // checks the chunk again after whatever the callee wrote), else as late as possible at a place
    // no loop spans, after a return when there is one, never inside a Thumb call.
    constexpr uint32_t kCopy = 0x08001000u;
    constexpr uint16_t kThumbNop = 0x46C0u; /* mov r8, r8 */
    struct Case {
        const char* what;
        bool thumb;
        uint32_t count;                                // instructions in the copy
        std::function<void(Image&)> place;             // what differs from straight no-ops
        std::vector<size_t> lengths;                   // chunk lengths in bytes, in order
    };
    auto at = [](uint32_t i) { return kCopy + 4 * i; };
    const std::vector<Case> cases = {
        {"a copy that fits is one chunk, loop and all", false, 200,
         [&](Image& m) { m.arm(at(150), arm_branch(0x1A000000u, at(150), at(20))); }, {800}},
        {"cut after the return before a loop that spans the limit", false, 300,
         [&](Image& m) {
             m.arm(at(100), kArmBxLr);
             m.arm(at(270), arm_branch(0x1A000000u, at(270), at(180)));
         },
         {404, 796}},
        {"without a return: cut at the head of the loop", false, 300,
         [&](Image& m) { m.arm(at(270), arm_branch(0x1A000000u, at(270), at(180))); }, {720, 480}},
        {"an unconditional branch back spans like a conditional one", false, 300,
         [&](Image& m) { m.arm(at(270), arm_branch(0xEA000000u, at(270), at(180))); }, {720, 480}},
        {"a call inside a loop stays in the loop's chunk", false, 100,
         [&](Image& m) {
             m.arm(at(30), arm_branch(0xEB000000u, at(30), 0x08000100u));
             m.arm(at(50), arm_branch(0x1A000000u, at(50), at(10)));
         },
         {400}},
        {"a call inside a loop that spans the limit is no place to cut", false, 300,
         [&](Image& m) {
             m.arm(at(100), kArmBxLr);
             m.arm(at(200), arm_branch(0xEB000000u, at(200), 0x08000100u));
             m.arm(at(270), arm_branch(0x1A000000u, at(270), at(180)));
         },
         {404, 796}},
        {"a call outside any loop does not", false, 100,
         [&](Image& m) { m.arm(at(30), arm_branch(0xEB000000u, at(30), 0x08000100u)); }, {400}},
        {"no place outside a loop: cut at the limit", false, 300,
         [&](Image& m) { m.arm(at(299), arm_branch(0x1A000000u, at(299), at(0))); }, {1024, 176}},
        {"never between the halves of a Thumb call", true, 600,
         [&](Image& m) {
             m.thumb(kCopy + 2 * 511, 0xF000u);
             m.thumb(kCopy + 2 * 512, 0xF800u);
         },
         {1022, 178}},
    };
    for (const auto& c : cases) {
        Image img(0x08000000, 0x2000);
        img.arm(0x08000000, 0xEA00003Eu /* b 0x08000100 */).arm(0x08000100, kArmBxLr);
        for (uint32_t i = 0; i < c.count; ++i) {
            if (c.thumb) img.thumb(kCopy + 2 * i, kThumbNop);
            else img.arm(at(i), kArmNop);
        }
        c.place(img);
        char config[160];
        std::snprintf(config, sizeof config, "[[code_copy]]\nsource = 0x%08X\nlength = %u\nmode = \"%s\"\n", kCopy,
                      c.count * (c.thumb ? 2 : 4), c.thumb ? "thumb" : "arm");
        Translated r = translate(img, config);
        ASSERT_TRUE(r.ok) << c.what << ": " << r.err;
        std::vector<size_t> lengths;
        for (const auto& copy : r.t.copies) lengths.push_back(copy.expected.size());
        EXPECT_EQ(lengths, c.lengths) << c.what;
    }
}

// Runs a compiler through an argument vector; true when it exits with status 0.
bool compile(const std::vector<std::string>& args, std::string* log_path) {
    return translator_test::spawn_logged(args, *log_path, false) == 0;
}

using translator_test::slurp;

TEST(TranslatedProgram, OneTextCompilesAsOverlayAndStatically) {
    std::vector<uint8_t> img = fixture("jumptable.gba");
    // The ARM table dispatcher: loads, a computed jump and a conditional branch.
    uint32_t end = 0;
    std::string overlay = build_overlay_source(0x080001A8, 0, img.data(), img.size(), 0x08000000, &end);
    ASSERT_FALSE(overlay.empty());
    auto dir = std::filesystem::temp_directory_path() / ("vantor_translator_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "overlay_runtime_arm.h") << overlay_runtime_header_text();
    std::ofstream(dir / "overlay.c") << overlay;
    // The same body statically: the static header over the runtime's own C header.
    size_t body = overlay.find("OVL_EXPORT void func_080001A8(void) {\n");
    ASSERT_NE(body, std::string::npos);
    std::string stat = "#include \"vantor_static_runtime.h\"\nextern \"C\" void gf_test(void) {\n" +
                       overlay.substr(body + std::string("OVL_EXPORT void func_080001A8(void) {\n").size());
    std::ofstream(dir / "vantor_static_runtime.h") << static_runtime_header_text("runtime/runtime_abi.h");
    std::ofstream(dir / "static.cpp") << stat;
    std::string log = (dir / "log.txt").string();
    std::string inc = "-I" + dir.string(), src = std::string("-I") + VANTOR_SOURCE_DIR + "/src";
    EXPECT_TRUE(compile({"cc", "-std=c11", "-fsyntax-only", "-Werror=implicit-function-declaration", inc, (dir / "overlay.c").string()}, &log))
        << slurp(log);
    EXPECT_TRUE(compile({"c++", "-std=c++20", "-x", "c++", "-fsyntax-only", inc, (dir / "overlay.c").string()}, &log))
        << slurp(log);
    EXPECT_TRUE(compile({"c++", "-std=c++20", "-fsyntax-only", inc, src, (dir / "static.cpp").string()}, &log)) << slurp(log);
    // The compact compiler that self-heal may use instead.
    if (compile({"tcc", "-v"}, &log)) {
        EXPECT_TRUE(compile({"tcc", "-c", inc, (dir / "overlay.c").string(), "-o", (dir / "overlay.o").string()}, &log))
            << slurp(log);
    }
    std::filesystem::remove_all(dir);
}

#ifdef VANTOR_VANTORGEN
// Runs vantorgen; returns its exit status and what it printed on both streams.
int run_vantorgen(const std::vector<std::string>& args, std::string* out, const std::vector<std::string>& env_extra = {}) {
    std::string log = (std::filesystem::temp_directory_path() / ("vantorgen_" + std::to_string(getpid()) + ".log")).string();
    std::vector<std::string> argv = {VANTOR_VANTORGEN};
    argv.insert(argv.end(), args.begin(), args.end());
    const int rc = translator_test::spawn_logged(argv, log, true, env_extra);
    *out = slurp(log);
    std::filesystem::remove(log);
    return rc;
}

TEST(Vantorgen, FrontMessagesAndRewrites) {
    auto dir = std::filesystem::temp_directory_path() / ("vantorgen_out_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "empty.toml") << "";
    std::ofstream(dir / "bad.toml") << "[[extra_func]]\naddr = 1\nwhat = 2\n";
    const std::string rom = std::string(VANTOR_FIXTURE_DIR) + "/jumptable.gba";
    std::string out;
    EXPECT_EQ(run_vantorgen({"--rom", rom, "--out", (dir / "o").string()}, &out), 1);
    EXPECT_EQ(out.rfind("vantorgen: ", 0), 0u) << out;
    EXPECT_EQ(run_vantorgen({"--rom", rom, "--config", (dir / "bad.toml").string(), "--out", (dir / "o").string()}, &out), 1);
    EXPECT_NE(out.find("unknown key \"what\""), std::string::npos) << out;
    EXPECT_EQ(run_vantorgen({"--rom", (dir / "none.gba").string(), "--config", (dir / "empty.toml").string(), "--out",
                             (dir / "o").string()},
                            &out),
              1);
    EXPECT_NE(out.find("cannot read image"), std::string::npos) << out;
    const std::vector<std::string> good = {"--rom", rom, "--config", (dir / "empty.toml").string(), "--out", (dir / "o").string(),
                                           "--shards", "3"};
    ASSERT_EQ(run_vantorgen(good, &out), 0) << out;
    EXPECT_NE(out.find("routines="), std::string::npos);
    EXPECT_NE(out.find("files_written=6"), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::exists(dir / "o" / "game_routines_02.cpp"));
    ASSERT_EQ(run_vantorgen(good, &out), 0) << out;
    EXPECT_NE(out.find("files_written=0"), std::string::npos) << "unchanged outputs are not rewritten: " << out;
    // --balance: the same routines in the same order over the same files, the tables unchanged.
    std::vector<std::string> balanced = good;
    balanced[5] = (dir / "b").string();
    balanced.push_back("--balance");
    ASSERT_EQ(run_vantorgen(balanced, &out), 0) << out;
    auto routines = [&](const char* sub) {
        std::string all;
        for (int i = 0; i < 3; ++i) {
            std::string text = slurp((dir / sub / ("game_routines_0" + std::to_string(i) + ".cpp")).string());
            const size_t first = text.find("extern \"C\" void ");
            if (first != std::string::npos) all += text.substr(first);
        }
        return all;
    };
    EXPECT_EQ(routines("b"), routines("o"));
    EXPECT_EQ(slurp((dir / "b" / "game_tables.cpp").string()), slurp((dir / "o" / "game_tables.cpp").string()));
    std::filesystem::remove_all(dir);
}

TEST(Vantorgen, ConfiguredJumpTablesStayWithAutomaticTablesOff) {
    // VANTOR_NO_JT turns off the finder's own table recognition (read once per process, so the
    // front runs in a child): the jumptable fixture's recognised cases go, configured cases stay.
    auto dir = std::filesystem::temp_directory_path() / ("vantorgen_jt_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Image cart(0x08000000, 0x400);
    cart.arm(0x08000000, kArmBxLr).thumb(0x08000100, kThumbBxLr).arm(0x08000200, kArmBxLr);
    cart.arm(0x08000300, 0x08000101).arm(0x08000304, 0x08000200);
    std::ofstream(dir / "cart.gba", std::ios::binary).write(reinterpret_cast<const char*>(cart.bytes.data()), cart.bytes.size());
    std::ofstream(dir / "jt.toml") << "[[jump_table]]\naddr = 0x08000300\ncount = 2\n";
    std::ofstream(dir / "empty.toml") << "";
    auto tables = [&](const std::string& rom, const char* config, bool no_jt) {
        std::string out;
        const std::string o = (dir / (no_jt ? "off" : "on")).string();
        std::filesystem::remove_all(o);
        EXPECT_EQ(run_vantorgen({"--rom", rom, "--config", (dir / config).string(), "--out", o}, &out,
                                no_jt ? std::vector<std::string>{"VANTOR_NO_JT=1"} : std::vector<std::string>{}),
                  0)
            << out;
        return slurp(o + "/game_tables.cpp");
    };
    for (bool no_jt : {false, true}) {
        const std::string configured = tables((dir / "cart.gba").string(), "jt.toml", no_jt);
        EXPECT_NE(configured.find("\"gf_autojt_08000300_00\""), std::string::npos) << "no_jt " << no_jt;
        EXPECT_NE(configured.find("\"gf_autojt_08000300_01\""), std::string::npos) << "no_jt " << no_jt;
        const std::string recognised = tables(std::string(VANTOR_FIXTURE_DIR) + "/jumptable.gba", "empty.toml", no_jt);
        EXPECT_EQ(recognised.find("gf_autojt_") != std::string::npos, !no_jt) << "recognised cases, no_jt " << no_jt;
    }
    std::filesystem::remove_all(dir);
}
#endif

TEST(OverlayNames, SlotTableOfVersion11) {
    unsigned n = 0;
    const OverlaySlot* s = overlay_slots(&n);
    ASSERT_EQ(n, 90u);
    EXPECT_STREQ(s[0].slot, "abi");
    EXPECT_STREQ(s[1].name, "g_cpu");
    EXPECT_STREQ(s[27].slot, "runtime_tick");
    EXPECT_STREQ(s[44].name, "g_runtime_fn_entry_hook");
    EXPECT_STREQ(s[50].slot, "runtime_prefetch_adjust");
    EXPECT_STREQ(s[52].name, "g_runtime_native_ram_base");
    // Version 8: what the inline charge and check of a healed routine read and call.
    EXPECT_STREQ(s[53].name, "g_runtime_tick_mode");
    EXPECT_STREQ(s[58].name, "g_runtime_break_any");
    EXPECT_STREQ(s[59].slot, "runtime_tick_settle");
    EXPECT_STREQ(s[62].slot, "runtime_break_slow");
    // Version 9: what the inline memory paths of a healed routine read.
    EXPECT_STREQ(s[63].name, "g_runtime_ewram");
    EXPECT_STREQ(s[71].name, "g_runtime_read_watch");
    EXPECT_STREQ(s[72].name, "g_runtime_rom");
    EXPECT_STREQ(s[78].name, "g_runtime_code_writes");
    EXPECT_STREQ(s[79].name, "g_runtime_shadow_tick");
    EXPECT_STREQ(s[80].name, "g_call_return_stack");
    // Version 10: whether any native hook is enabled, read before the entry check is called.
    EXPECT_STREQ(s[81].name, "g_gba_mod_hooks_on");
    // Version 11: what a dispatch through a site's own link reads, and its miss path.
    EXPECT_STREQ(s[82].name, "g_runtime_link_stamp");
    EXPECT_STREQ(s[83].name, "g_runtime_linked_heal_calls");
    EXPECT_STREQ(s[87].name, "g_runtime_force_interp_hook");
    EXPECT_STREQ(s[88].slot, "runtime_dispatch_link");
    EXPECT_STREQ(s[89].slot, "runtime_dispatch_exchange_link");
}

}  // namespace
