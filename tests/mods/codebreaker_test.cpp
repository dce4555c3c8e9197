/*
 * Runs CodeBreaker text through the compiler and executor as one pipeline. run() splits a case at
 * semicolons, compiles the lines and executes the resulting ops on a RecordingBus, then returns a
 * single string: the compile error, or the bus writes in the order they happened. The memory given
 * with a case decides what conditionals and read-modify-write codes see. The last test calls the
 * compiler alone, with null and pre-filled outputs.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "mods/codebreaker.h"

namespace {

// A bus that records every call and serves reads from a sparse halfword map.
struct RecordingBus {
    // An address absent from the map reads as 0, so a case lists only the halfwords that matter to
    // it.
    std::map<uint32_t, uint16_t> mem;
    std::vector<std::string> log;
    static uint16_t read16(void* c, uint32_t a) {
        auto* b = static_cast<RecordingBus*>(c);
        return b->mem.count(a) ? b->mem[a] : 0;
    }
    static void write8(void* c, uint32_t a, uint8_t v) {
        std::ostringstream s;
        // A uint8_t would print as a character, hence the cast. std::hex stays in force for the
        // value too, with no padding: 0x0063 logs as 63.
        s << "w8 " << std::hex << a << "=" << unsigned(v);
        static_cast<RecordingBus*>(c)->log.push_back(s.str());
    }
    static void write16(void* c, uint32_t a, uint16_t v) {
        std::ostringstream s;
        s << "w16 " << std::hex << a << "=" << v;
        static_cast<RecordingBus*>(c)->log.push_back(s.str());
        // Storing the halfword lets later reads in the same run see it; write8 only logs.
        static_cast<RecordingBus*>(c)->mem[a] = v;
    }
    // The ops carry a raw pointer to this bus, so it must stay alive and in place while they are
    // used.
    CheatBusOps ops() { return {this, read16, write8, write16}; }
};

// A final semicolon adds no empty part: "A;" is one line, while "A; " is two, the second a blank
// that the compiler rejects.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    if (s.empty()) return out;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, ';')) out.push_back(part);
    return out;
}

std::string run(const std::string& lines, std::map<uint32_t, uint16_t> mem = {}) {
    std::vector<CheatOp> ops;
    std::string error;
    if (!codebreaker_compile(split(lines), &ops, &error)) return error;
    RecordingBus bus{std::move(mem), {}};
    codebreaker_execute(ops, bus.ops());
    std::string out;
    for (auto& l : bus.log) out += (out.empty() ? "" : ", ") + l;
    return out.empty() ? "(nothing)" : out;
}

TEST(CodeBreaker, CompileAndRunTable) {
    const std::string kMis = "CodeBreaker line 1: address is outside EWRAM/IWRAM or misaligned";
    const std::string kHex = ": expected \"XXXXXXXX YYYY\" hex words";
    // In the slide row 42000000 0010;00010003 0004 the second line means value step 1, count 3,
    // address step 4, giving 10, 11 and 12 at offsets 0, 4 and 8. Nine halfwords from 0203FFF0
    // would put the last at 02040000, just past EWRAM, so that row is refused. A fill takes its
    // bytes in order, so 11 22 becomes the little-endian halfword 2211.
    struct Case {
        std::string lines;
        // Buttons are active low: with 0x3FE at 0x04000130 bit 0 is clear and the guarded write
        // runs; with 0x3FF it does not. A failed conditional skips one code, even when that code
        // is another conditional, so the third line of such a row still writes.
        std::map<uint32_t, uint16_t> mem;
        std::string result;
    } cases[] = {
        {"82000000 0063", {}, "w16 2000000=63"},
        {"82000001 0063", {}, kMis},
        {"32000001 1263", {}, "w8 2000001=63"},
        {"33007FFF 0001", {}, "w8 3007fff=1"},
        {"33008000 0001", {}, "CodeBreaker line 1: address is outside EWRAM/IWRAM"},
        {"8203FFFE 0001", {}, "w16 203fffe=1"},
        {"8203FFFF 0001", {}, kMis},
        {"82040000 0001", {}, kMis},
        {"820000000063", {}, "w16 2000000=63"},
        {" \t82000000\t0063  ", {}, "w16 2000000=63"},
        {"82000000 63", {}, "CodeBreaker line 1" + kHex},
        {"82000000 00063", {}, "CodeBreaker line 1" + kHex},
        {"82000000 0063 x", {}, "CodeBreaker line 1" + kHex},
        {"82000000 0001;", {}, "w16 2000000=1"},
        {"82000000 0001; ", {}, "CodeBreaker line 2" + kHex},
        {"D0000020 0001", {}, "CodeBreaker line 1: conditional is not followed by a code"},
        {"D0000020 0001;82000000 0001", {{0x04000130, 0x3FE}}, "w16 2000000=1"},
        {"D0000020 0001;82000000 0001", {{0x04000130, 0x3FF}}, "(nothing)"},
        {"72000000 0001;82000010 0005;82000020 0006", {{0x02000000, 1}}, "w16 2000010=5, w16 2000020=6"},
        {"72000000 0001;82000010 0005;82000020 0006", {}, "w16 2000020=6"},
        {"72000000 0001;7200000A 0002;82000020 0006", {}, "w16 2000020=6"},
        {"22000000 00F0;62000002 0F0F;E2000004 0003", {{0x02000000, 0x000F}, {0x02000002, 0xFFFF}, {0x02000004, 0xFFFF}},
         "w16 2000000=ff, w16 2000002=f0f, w16 2000004=2"},
        {"A2000000 0001;82000002 0001;B2000000 0001;82000004 0001;C2000000 0005;82000006 0001;F2000000 0004;82000008 0001",
         {{0x02000000, 4}}, "w16 2000002=1, w16 2000004=1, w16 2000006=1, w16 2000008=1"},
        {"42000000 0010;00010003 0004", {}, "w16 2000000=10, w16 2000004=11, w16 2000008=12"},
        {"42000000 0010;00000003 0003", {}, "CodeBreaker line 2: slide address step must be even"},
        {"4203FFF0 0000;00000009 0002", {}, "CodeBreaker line 1: slide leaves its EWRAM/IWRAM region"},
        // The bound in 32 bits would wrap: 0xFFFF writes of step 0xFFFE from 0x02000000.
        {"42000000 0000;0000FFFF FFFE", {}, "CodeBreaker line 1: slide leaves its EWRAM/IWRAM region"},
        {"42000000 0010;00000000 0002", {}, "(nothing)"},
        {"42000000 0010", {}, "CodeBreaker line 1: slide code is missing its continuation line"},
        {"52000000 0004;11223344 5566;77889900 AABB", {}, "w16 2000000=2211, w16 2000002=4433, w16 2000004=6655, w16 2000006=8877"},
        {"52000000 0004;11223344 5566", {}, "CodeBreaker line 1: fill list is missing data lines"},
        {"52000000 0000", {}, "CodeBreaker line 1: fill list has no halfwords"},
        {"5203FFFE 0002;11223344 5566", {}, "CodeBreaker line 1: fill list leaves its EWRAM/IWRAM region or is misaligned"},
        {"00000000 0001;10000000 0001", {}, "CodeBreaker line 2: no code has an effect"},
        {"82000000 0001;9A2B3C4D 1234", {}, "CodeBreaker line 2: encrypted CodeBreaker codes are not supported; use the decrypted codes"},
        {"D0000030 0001;82000000 0001", {}, "CodeBreaker line 1: only the D0000020 button conditional is supported"},
        {"", {}, "CodeBreaker line 1: no codes"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.lines, c.mem), c.result) << c.lines;
}

TEST(CodeBreaker, FailureLeavesTheOutputAndValidateOnlyMode) {
    // Three placeholder ops make a cleared or refilled output show up as a changed size.
    std::vector<CheatOp> ops(3);
    EXPECT_FALSE(codebreaker_compile({"82000001 0001"}, &ops, nullptr));
    EXPECT_EQ(ops.size(), 3u);
    EXPECT_TRUE(codebreaker_compile({"82000000 0001"}, nullptr, nullptr));
}

}  // namespace
