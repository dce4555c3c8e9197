// Function finder: the callback analysis wired into the builder (Thumb call sites with known and
// byte-valued arguments), the driver (short constant stubs once the worklist runs dry) and the
// image pointer scan (deferred entries linked to known handlers), on assembled fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "armv4t/translator/code_finder.h"
#include "common/atomic_file.h"

using namespace vantor::translator;

namespace {

std::vector<uint8_t> load_fixture(const char* name) {
    std::vector<uint8_t> bytes;
    std::string err;
    EXPECT_EQ(vantor::read_file(std::string(VANTOR_FIXTURE_DIR) + "/" + name, &bytes, &err), vantor::ReadStatus::ok)
        << err;
    return bytes;
}

bool found(const CodeFinder& f, uint32_t start, uint8_t mode = 1) {
    for (const auto& fn : f.found_functions)
        if (fn.start == start && fn.mode == mode) return true;
    return false;
}

std::vector<uint32_t> discovered(const CodeFinder& f) {
    std::vector<uint32_t> out;
    for (const auto& e : f.discovered_entries) {
        EXPECT_EQ(e.mode, 1) << std::hex << e.pc;
        EXPECT_EQ(e.strict, 1) << std::hex << e.pc;
        out.push_back(e.pc);
    }
    return out;
}

// ranged.gba (see fixtures/ranged.s).
constexpr uint32_t kTmain = 0x08000200, kRunCallback = 0x08000224, kCallR2 = 0x08000230, kDispatchByte = 0x08000232,
                   kCallR1 = 0x08000248, kStubA = 0x08000262, kStubB = 0x08000266, kLeafA = 0x08000300;
constexpr uint32_t kRec[3] = {0x08000400, 0x08000420, 0x08000440};
constexpr uint32_t kHc[2] = {0x08000480, 0x080004A0};

struct Ranged {
    std::vector<uint8_t> img = load_fixture("ranged.gba");
    void range(CodeFinder& f) const {
        f.code_range_start = 0x08000000;
        f.code_range_end = 0x08000000 + uint32_t(img.size());
    }
};

TEST(FinderCallbacks, FixtureCallbacksAreFoundOnlyWithACodeRange) {
    Ranged fx;
    ASSERT_EQ(fx.img.size(), 0x618u);
    struct Handler {
        const char* how;
        uint32_t pc;
    } handlers[] = {{"constant argument", kLeafA},   {"byte argument 0", kRec[0]}, {"byte argument 1", kRec[1]},
                    {"byte argument 2", kRec[2]},    {"stub_a", kHc[0]},           {"stub_b", kHc[1]}};
    for (bool ranged : {false, true}) {
        CodeFinder f(fx.img.data(), fx.img.size(), 0x08000000);
        if (ranged) fx.range(f);
        finder_add_seed(f, {0x08000000, 0, "start_vector", 0, 0, 0});
        finder_run(f, 256);
        EXPECT_TRUE(found(f, kTmain)) << "the caller itself";
        for (const auto& h : handlers) EXPECT_EQ(found(f, h.pc), ranged) << h.how << (ranged ? " missed" : " found without a range");
        EXPECT_TRUE(f.stub_starts.empty()) << "drained";
        EXPECT_TRUE(f.deferred_entries.empty());
        if (!ranged) {
            EXPECT_TRUE(f.call_site_contexts.empty());
            EXPECT_TRUE(f.byte_domain_contexts.empty());
            EXPECT_TRUE(f.branch_contexts.empty());
        }
    }
}

TEST(FinderCallbacks, CallSitesPassConstantsThenEveryByteValue) {
    Ranged fx;
    for (bool ranged : {false, true}) {
        CodeFinder f(fx.img.data(), fx.img.size(), 0x08000000);
        if (ranged) fx.range(f);
        finder_build_function(f, kTmain, 1, "", 0, false);
        if (!ranged) {
            EXPECT_TRUE(f.discovered_entries.empty());
            EXPECT_TRUE(f.call_site_contexts.empty());
            EXPECT_TRUE(f.byte_domain_contexts.empty());
            continue;
        }
        // ADR r0, leaf_a; ADDS r0, #1; MOVS r1, #5; BL run_callback: one context with r0 and r1.
        // LDR r1, =var; LDRB r0, [r1]; BL dispatch_byte: r1 known (kind 0), then r0 = 0..255.
        EXPECT_EQ(f.call_site_contexts.count(CallSiteContext{kRunCallback, 0x3, {kLeafA | 1, 5, 0, 0}}), 1u);
        EXPECT_EQ(f.call_site_contexts.count(CallSiteContext{kDispatchByte, 0x2, {0, 0x02000500, 0, 0}}), 1u);
        EXPECT_EQ(f.call_site_contexts.count(CallSiteContext{kStubA, 0, {}}), 0u) << "nothing known: not analysed";
        size_t byte_contexts = 0;
        for (const auto& c : f.byte_domain_contexts) {
            EXPECT_EQ(c.target, kDispatchByte);
            EXPECT_EQ(c.known_mask, 0x3);
            EXPECT_EQ(c.values[0], byte_contexts) << "values in order, unsigned";
            EXPECT_EQ(c.values[1], 0x02000500u);
            ++byte_contexts;
        }
        EXPECT_EQ(byte_contexts, 256u);
        EXPECT_EQ(discovered(f), (std::vector<uint32_t>{kLeafA, kRec[0], kRec[1], kRec[2]}));
    }

    // A signed byte (LDRSB r0, [r1, r2]) enumerates -128..127; a byte register that also holds a
    // constant, or a register that is no byte, adds nothing.
    struct Case {
        const char* what;
        std::vector<uint16_t> code;  // at 0x08000100; the callee at 0x08000200 is BX LR
        std::vector<uint32_t> r0_values;
    } cases[] = {
        {"ldrsb", {0x4903 /* ldr r1, [pc, #12] */, 0x2200, 0x5688 /* ldrsb r0, [r1, r2] */, 0xF000, 0xF87B}, {}},
        {"ldrb then movs r0, #4", {0x4903, 0x7808 /* ldrb r0, [r1] */, 0x2004, 0xF000, 0xF87B}, {4}},
        {"ldr is no byte", {0x4903, 0x6808 /* ldr r0, [r1] */, 0x46C0, 0xF000, 0xF87B}, {}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> img(0x400, 0);
        uint32_t a = 0x100;
        for (uint16_t h : c.code) img[a] = uint8_t(h), img[a + 1] = uint8_t(h >> 8), a += 2;
        const uint32_t lit = 0x03000000;
        for (int i = 0; i < 4; ++i) img[0x110 + i] = uint8_t(lit >> (8 * i));
        img[0x200] = 0x70, img[0x201] = 0x47;
        CodeFinder f(img.data(), img.size(), 0x08000000);
        f.code_range_start = 0x08000000;
        f.code_range_end = 0x08000400;
        finder_build_function(f, 0x08000100, 1, "", 0, false);
        std::vector<uint32_t> r0;
        for (const auto& ctx : f.byte_domain_contexts) r0.push_back(ctx.values[0]);
        if (std::string(c.what) == "ldrsb") {
            ASSERT_EQ(r0.size(), 256u) << c.what;
            std::set<uint32_t> values(r0.begin(), r0.end());
            EXPECT_TRUE(values.count(0xFFFFFF80u) && values.count(0x7Fu) && values.count(0xFFFFFFFFu)) << c.what;
            EXPECT_FALSE(values.count(0x80u) || values.count(0xFFu)) << c.what;
        } else {
            EXPECT_TRUE(r0.empty()) << c.what;
            for (const auto& ctx : f.call_site_contexts) EXPECT_EQ(ctx.known_mask & 1u, c.r0_values.empty() ? 0u : 1u) << c.what;
        }
    }
}

TEST(FinderCallbacks, ShortConstantStubsAreWalkedWhenTheWorklistRunsDry) {
    Ranged fx;
    {
        CodeFinder f(fx.img.data(), fx.img.size(), 0x08000000);
        fx.range(f);
        finder_build_function(f, kStubA, 1, "", 0, false);
        EXPECT_EQ(f.stub_starts, (std::set<uint32_t>{kStubA}));
        EXPECT_TRUE(f.discovered_entries.empty()) << "the builder alone does not know r0 at stub_common";
    }
    struct Case {
        bool ranged;
        size_t limit;
        bool hc0;
    } cases[] = {{true, 256, true}, {false, 256, false}, {true, 1, false}};
    for (const auto& c : cases) {
        CodeFinder f(fx.img.data(), fx.img.size(), 0x08000000);
        if (c.ranged) fx.range(f);
        finder_add_seed(f, {kStubA, 1, "", 0, 0, 0});
        finder_run(f, c.limit);
        // stub_a, stub_common, call_r1 and the return site are required work: always built.
        EXPECT_TRUE(found(f, kStubA) && found(f, kCallR1));
        EXPECT_EQ(found(f, kHc[0]), c.hc0) << "ranged " << c.ranged << " limit " << c.limit;
        EXPECT_FALSE(found(f, kHc[1])) << "stub_b is never reached";
        // At the limit the driver stops before it takes the stubs.
        EXPECT_EQ(f.stub_starts.empty(), c.limit > 1);
        EXPECT_EQ(f.branch_contexts.count(kStubA), c.ranged && c.limit > 1 ? 1u : 0u);
    }
}

TEST(FinderDriver, EntriesAddedOnceTheWorklistRanDryRespectTheLimit) {
    // A seed and two deferred entries (each BX LR): both are queued when the worklist runs dry,
    // and each is built only while fewer than `limit` functions exist.
    std::vector<uint8_t> img(0x100, 0);
    for (uint32_t o : {0x00u, 0x40u, 0x80u}) img[o] = 0x70, img[o + 1] = 0x47;
    for (size_t limit : {1u, 2u, 3u}) {
        CodeFinder f(img.data(), img.size(), 0x08000000);
        finder_add_seed(f, {0x08000000, 1, "", 0, 0, 0});
        f.deferred_entries.push_back({0x08000040, 1, "", 0, 1, 0});
        f.deferred_entries.push_back({0x08000080, 1, "", 0, 1, 0});
        finder_run(f, limit);
        EXPECT_TRUE(found(f, 0x08000000));
        EXPECT_EQ(found(f, 0x08000040), limit >= 2) << "limit " << limit;
        EXPECT_EQ(found(f, 0x08000080), limit >= 3) << "limit " << limit;
        EXPECT_EQ(f.found_functions.size(), limit);
    }
}

// deferred.gba (see fixtures/deferred.s).
constexpr uint32_t kHandler[4] = {0x08000100, 0x08000110, 0x08000120, 0x08000130};
constexpr uint32_t kHelper = 0x08000160, kOther = 0x08000170, kLeafy = 0x08000180, kLinked = 0x08000200,
                   kUnlinked = 0x08000220, kClobbers = 0x08000240;

TEST(FinderDataPointers, DeferredEntriesLinkedToKnownHandlers) {
    std::vector<uint8_t> img = load_fixture("deferred.gba");
    ASSERT_FALSE(img.empty());
    for (bool ranged : {false, true}) {
        CodeFinder f(img.data(), img.size(), 0x08000000);
        if (ranged) {
            f.code_range_start = 0x08000000;
            f.code_range_end = 0x08000000 + uint32_t(img.size());
        }
        std::vector<uint32_t> seeds;
        for (const auto& s : finder_image_pointer_scan(f)) seeds.push_back(s.pc);
        std::vector<uint32_t> deferred;
        for (const auto& e : f.deferred_entries) {
            EXPECT_EQ(e.mode, 1);
            EXPECT_EQ(e.strict, 1);
            deferred.push_back(e.pc);
        }
        if (!ranged) {
            EXPECT_TRUE(seeds.empty());
            EXPECT_TRUE(deferred.empty());
            EXPECT_TRUE(finder_handler_reach(f, kHandler[0]).empty());
            continue;
        }
        EXPECT_EQ(seeds, std::vector<uint32_t>(std::begin(kHandler), std::end(kHandler))) << "the window";
        // leafy: a handler calls it; linked: calls helper as the handlers do, keeps r4-r11 and SP.
        // unlinked calls nothing a handler calls; clobbers loses r4.
        EXPECT_EQ(deferred, (std::vector<uint32_t>{kLeafy, kLinked}));
        EXPECT_EQ(finder_handler_reach(f, kHandler[0]), std::vector<uint32_t>{kHelper});
        EXPECT_EQ(finder_handler_reach(f, kHandler[3]), std::vector<uint32_t>{kLeafy});
        EXPECT_EQ(finder_handler_reach(f, kUnlinked), std::vector<uint32_t>{kOther});
        EXPECT_TRUE(finder_handler_reach(f, kHandler[0] + 1).empty()) << "odd address";
    }
    // Through the driver: the deferred entry becomes a function of its own.
    for (bool ranged : {false, true}) {
        CodeFinder f(img.data(), img.size(), 0x08000000);
        if (ranged) {
            f.code_range_start = 0x08000000;
            f.code_range_end = 0x08000000 + uint32_t(img.size());
        }
        finder_add_seed(f, {0x08000000, 0, "start_vector", 0, 0, 0});
        finder_run(f, 256);
        EXPECT_EQ(found(f, kLinked), ranged);
        EXPECT_EQ(found(f, kHandler[2]), ranged);
        EXPECT_FALSE(found(f, kUnlinked));
        EXPECT_FALSE(found(f, kClobbers));
        EXPECT_TRUE(f.deferred_entries.empty()) << "drained";
    }
}

TEST(FinderCallbacks, HandlerReachFollowsKnownValuesToStubs) {
    Ranged fx;
    CodeFinder f(fx.img.data(), fx.img.size(), 0x08000000);
    fx.range(f);
    // stub_a sets r0 itself: the walk reaches the table entry it dispatches to.
    EXPECT_EQ(finder_handler_reach(f, kStubA), (std::vector<uint32_t>{kCallR1, kHc[0]}));
    EXPECT_EQ(finder_handler_reach(f, kStubB), (std::vector<uint32_t>{kCallR1, kHc[1]}));
    // run_callback's r0 is its caller's: only the stub is reached.
    EXPECT_EQ(finder_handler_reach(f, kRunCallback), std::vector<uint32_t>{kCallR2});
    EXPECT_TRUE(f.discovered_entries.empty() && f.known_entries.empty()) << "the reach walk queues nothing";
    EXPECT_TRUE(f.branch_contexts.empty() && f.call_site_contexts.empty());
}

TEST(FinderCallbacks, AndForkExploresEverySubsetValueWhileStatesArePending) {
    // At 0x08000100 (Thumb), r0 unknown and r1 = 0xF known from the call site:
    //   beq ret (x4, flags unknown: four states pending), ands r0, r1, lsls r0, #2,
    //   ldr r3, =table, ldr r2, [r3, r0], bl stub; stub: bx r2.
    // Each of the 16 values of r0 & 0xF picks its own handler from the table, so each handler is
    // found only when its value was explored: 0 on the walk itself, 1-15 as forked states, which
    // must all be pushed although four states were already pending.
    const uint16_t code[] = {0xD008, 0xD007, 0xD006, 0xD005, 0x4008, 0x0080, 0x4B02, 0x581A,
                             0xF000, 0xF804, 0x4770, 0x0000, 0x0200, 0x0800, 0x4710};
    for (bool with_pending : {false, true}) {
        std::vector<uint8_t> img(0x400, 0);
        uint32_t a = 0x100;
        for (uint16_t h : code) img[a] = uint8_t(h), img[a + 1] = uint8_t(h >> 8), a += 2;
        if (!with_pending)
            for (uint32_t o = 0x100; o < 0x108; o += 2) img[o] = 0xC0, img[o + 1] = 0x46;  // nop (mov r8, r8)
        std::vector<uint32_t> handlers;
        for (uint32_t v = 0; v < 16; ++v) {
            const uint32_t h = 0x08000300 + 0x10 * v;  // zeros: plausible code, not a leaf handler
            handlers.push_back(h);
            for (int i = 0; i < 4; ++i) img[0x200 + 4 * v + i] = uint8_t((h | 1u) >> (8 * i));
        }
        CodeFinder f(img.data(), img.size(), 0x08000000);
        f.code_range_start = 0x08000000;
        f.code_range_end = 0x08000400;
        const uint32_t args[4] = {0, 0xF, 0, 0};
        finder_callback_analysis(f, 0x08000100, 0x2, args, 0, false, 0);
        std::vector<uint32_t> got = discovered(f);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, handlers) << (with_pending ? "with" : "without") << " pending branch states";
    }
}

}  // namespace
