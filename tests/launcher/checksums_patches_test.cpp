// Digests against the system's own tools, and the patch appliers over a table of generated
// patches.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "model/checksums.h"
#include "model/patch_formats.h"
#include "patch_maker.h"

namespace fs = std::filesystem;
using namespace vantor::launcher;
using patch_maker::Bytes;

namespace {

// Returns what the command printed to standard output, joined from chunks of up to 255 characters.
// If the pipe can't be opened the result is empty; substr(0, n) on that is still valid, so the
// comparison fails instead of throwing.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

// Two lowercase digits per byte with the leading zero kept, the form the system tools print. b has
// room for the two digits and the terminator.
std::string hex(const uint8_t* d, int n) {
    std::string s;
    char b[3];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

// The C++ standard fixes the output of mt19937, so a seed gives the same bytes on every run and a
// failing size can be reproduced.
Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& x : b) x = uint8_t(rng());
    return b;
}

}  // namespace

TEST(Checksums, MatchTheSystemToolsAtEveryPaddingEdge) {
    // The process id keeps test runs going on at the same time out of each other's files.
    fs::path dir = fs::temp_directory_path() / ("vantor_ck_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // SHA-1 and SHA-256 append one marker byte and an 8-byte length, then fill up to 64-byte
    // blocks. 55 + 9 = 64 just fits one block, while 56 needs a second; 119 + 9 = 128 fills two
    // exactly. 63, 64 and 65 lie around the block edge, and 1 << 20 runs through many blocks.
    for (size_t n : {size_t(0), size_t(1), size_t(55), size_t(56), size_t(63), size_t(64), size_t(65), size_t(119),
                     size_t(1) << 20}) {
        Bytes b = random_bytes(n, uint32_t(n + 7));
        fs::path f = dir / ("b" + std::to_string(n));
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the tools open the file.
        std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(n));
        uint8_t s1[20], s256[32], p1[20], p256[32];
        sha1_digest(b.data(), n, s1);
        sha256_digest(b.data(), n, s256);
        // The portable versions are compared with the results above, which are themselves checked
        // against the system tools, so both paths must agree for each size.
        sha1_digest_portable(b.data(), n, p1);
        sha256_digest_portable(b.data(), n, p256);
        // The tools print the digest followed by the file name; substr keeps the 40 or 64 hex
        // digits.
        EXPECT_EQ(hex(s1, 20), run("sha1sum " + f.string()).substr(0, 40)) << n;
        EXPECT_EQ(hex(s256, 32), run("sha256sum " + f.string()).substr(0, 64)) << n;
        EXPECT_EQ(hex(p1, 20), hex(s1, 20)) << n;
        EXPECT_EQ(hex(p256, 32), hex(s256, 32)) << n;
        char crc[16];
        // The newline belongs to the expected text because Python's print ends with one and the
        // output is compared whole.
        std::snprintf(crc, sizeof crc, "%08x\n", crc32_compute(b.data(), n));
        EXPECT_EQ(crc, run("python3 -c \"import zlib,sys;print('%08x'%zlib.crc32(open(sys.argv[1],'rb').read()))\" " +
                           f.string()))
            << n;
    }
    fs::remove_all(dir);
}

TEST(Checksums, KnownValuesAndHexForm) {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0xCBF43926 is the standard CRC-32 check value for the text "123456789". The repeated call
    // shows that nothing carries over from one computation to the next.
    EXPECT_EQ(crc32_compute(digits, 9), 0xCBF43926u);
    EXPECT_EQ(crc32_compute(digits, 9), 0xCBF43926u);
    EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
    // 0x0A checks that a leading zero is kept, and the 18 bytes not listed are zero. The text
    // takes 40 digits plus a terminator.
    uint8_t d[20] = {0x0A, 0xF0};
    char text[41];
    sha1_to_hex(d, text);
    EXPECT_EQ(std::string(text, 4), "0af0");
    EXPECT_EQ(std::strlen(text), 40u);
    uint8_t e[32];
    // A null pointer is accepted with length 0 and gives the SHA-256 of the empty message.
    sha256_digest(nullptr, 0, e);
    EXPECT_EQ(hex(e, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

namespace {

// One row of the table: patch is applied to source. expected is compared only when ok is true, so
// failing rows leave it empty.
struct PatchCase {
    const char* name;
    Bytes source;
    Bytes patch;
    bool ok;
    Bytes expected;
};

// Ascending bytes that wrap after 255. The 32 bytes used here all differ, so data copied from the
// wrong position shows up.
Bytes seq(size_t n, uint8_t start = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(start + i);
    return b;
}

std::vector<PatchCase> patch_cases() {
    using namespace patch_maker;
    std::vector<PatchCase> cases;
    const Bytes src = seq(32);
    cases.push_back({"ips_empty_patch_copies", src, ips({}), true, src});
    cases.push_back({"ips_header_only_is_short", src, Bytes{'P', 'A', 'T', 'C', 'H'}, false, {}});
    {
        Bytes want = src;
        want[4] = 0xAA, want[5] = 0xBB;
        cases.push_back({"ips_record", src, ips({{4, {0xAA, 0xBB}}}), true, want});
        // The second argument picks IPS32 and the third the trailer. A patch that stops right
        // after a whole record is accepted without its trailer.
        cases.push_back({"ips_no_trailer_after_record", src, ips({{4, {0xAA, 0xBB}}}, false, false), true, want});
        Bytes cut = ips({{4, {0xAA, 0xBB}}}, false, false);
        // Drops the 0xBB, so the record announces two data bytes but holds only one.
        cut.pop_back();
        cases.push_back({"ips_cut_mid_record", src, cut, false, {}});
    }
    {
        Bytes want = src;
        // The source has 32 bytes and the record starts at 40, so bytes 32 to 39 must be zero and
        // the result is 42 bytes long.
        want.resize(40, 0);
        want.insert(want.end(), {1, 2});
        cases.push_back({"ips_past_the_end_zero_fills", src, ips({{40, {1, 2}}}), true, want});
        Bytes run = src;
        // The run record has offset 2 and length 4, so it covers positions 2 to 5.
        for (int i = 2; i < 6; ++i) run[i] = 0x5A;
        cases.push_back({"ips_run_record", src, ips({{2, {}, 4, 0x5A}}), true, run});
        Bytes grow(10, 0);
        // A run of length 0 writes no byte, yet its offset still counts: the output grows from 32
        // to 64 bytes, filled with zeros.
        cases.push_back({"ips_run_of_zero_extends", src, ips({{64, {}, 0, 7}}), true, [&] {
                             Bytes g = src;
                             g.resize(64, 0);
                             return g;
                         }()});
        (void)grow;
        cases.push_back({"ips_empty_source_grows", {}, ips({{5000, {9}}}), true, [] {
                             Bytes g(5000, 0);
                             g.push_back(9);
                             return g;
                         }()});
    }
    {
        Bytes want = src;
        want[1] = 0x77;
        cases.push_back({"ips32_record", src, ips({{1, {0x77}}}, true), true, want});
        Bytes eof_in_ips32 = ips({{1, {0x77}}}, true, false);
        eof_in_ips32.insert(eof_in_ips32.end(), {'E', 'O', 'F', 'X'});  // read as a record offset, not a trailer
        cases.push_back({"ips32_eof_is_not_a_trailer", src, eof_in_ips32, false, {}});
        // One byte at offset 0x7F000000 would need an output of almost 2 GiB, so the record is
        // refused.
        cases.push_back({"ips32_over_the_cap", src, ips({{0x7F000000u, {1}}}, true), false, {}});
        cases.push_back({"ips_unknown_header", src, Bytes{'X', 'Y', 'Z', 'W', 'V', 0, 0, 0}, false, {}});
    }
    {
        Bytes target = src;
        target[0] = 0xEE;
        // BPS action 1 takes literal bytes from the patch and action 0 copies the source at the
        // current output position: one byte 0xEE, then source bytes 1 to 31, 32 in all. The
        // metadata "meta" must be stepped over.
        Bytes good = bps(src, target, {{1, 1, {0xEE}, 0}, {0, 31, {}, 0}}, "meta");
        cases.push_back({"bps_good", src, good, true, target});
        Bytes bad_patch_crc = good;
        // The 12-byte footer holds the CRCs of source, target and patch, 4 bytes each. This flips
        // a bit in the last one only, so the commands themselves are still intact.
        bad_patch_crc.back() ^= 1;
        cases.push_back({"bps_bad_patch_crc", src, bad_patch_crc, false, {}});
        // Same length as the expected source, so only the CRC can tell them apart.
        Bytes wrong_source = seq(32, 1);
        cases.push_back({"bps_wrong_source", wrong_source, good, false, {}});
        Bytes size_differs = good;
        size_differs[4] = 0x80 | 31;  // declares a 31-byte source; the source CRC still matches
        // The patch CRC is brought up to date after the edit; otherwise the row would fail on that
        // check and say nothing about the size.
        reseal(size_differs);
        cases.push_back({"bps_source_size_differs", src, size_differs, false, {}});
        Bytes bad_target_crc = good;
        // Eight bytes from the end is the first byte of the target CRC.
        bad_target_crc[bad_target_crc.size() - 8] ^= 1;
        reseal(bad_target_crc);
        cases.push_back({"bps_bad_target_crc", src, bad_target_crc, false, {}});
        Bytes repeat = {7, 7, 7, 7, 7, 7};
        // One literal 7 is followed by a copy of 5 bytes from output position 0, where only one
        // byte exists yet. The copy has to go byte by byte and read what it has just written.
        cases.push_back({"bps_target_copy_overlaps", {}, bps({}, repeat, {{1, 1, {7}, 0}, {3, 5, {}, 0}}), true, repeat});
        Bytes tail = {1, 2, 3};
        // Action 2 copies from the source at its own moving offset: 3 bytes from offset 1 are 1,
        // 2, 3.
        Bytes extra = bps(src, tail, {{2, 3, {}, 1}});
        // Leftover bytes before the footer: one more action number that is never read.
        Bytes leftover = extra;
        leftover.insert(leftover.end() - 12, 0x80);
        reseal(leftover);
        cases.push_back({"bps_source_copy", src, extra, true, tail});
        cases.push_back({"bps_leftover_before_footer", src, leftover, false, {}});
        cases.push_back({"bps_empty_target", src, bps(src, {}, {}), true, {}});
        cases.push_back({"bps_magic_only", src, Bytes{'B', 'P', 'S', '1'}, false, {}});
        // A declared target past the cap is refused before anything is allocated.
        Bytes huge = {'B', 'P', 'S', '1'};
        // Written by hand up to the footer. The source size, source CRC and patch CRC are right,
        // so they give no reason to refuse; the target size is one byte above 64 MiB.
        number(huge, src.size());
        number(huge, (64ull << 20) + 1);
        number(huge, 0);
        put_le32(huge, crc32_compute(src.data(), src.size()));
        put_le32(huge, 0);
        // The CRC argument is computed before the append, so it covers all earlier bytes but not
        // itself.
        put_le32(huge, crc32_compute(huge.data(), huge.size()));
        cases.push_back({"bps_target_over_the_cap", src, huge, false, {}});
        // A target copy that starts at offset -1 would read in front of the output buffer.
        Bytes before_start = bps(src, tail, {{3, 3, {}, -1}});
        cases.push_back({"bps_target_copy_before_start", src, before_start, false, {}});
    }
    return cases;
}

}  // namespace

TEST(PatchFormats, GeneratedPatchTable) {
    for (const PatchCase& c : patch_cases()) {
        SCOPED_TRACE(c.name);
        // A marker value that is only compared, never read through or freed. It shows whether a
        // failing call touched the pointer.
        uint8_t* out = reinterpret_cast<uint8_t*>(1);
        uint64_t out_len = 12345;
        int ok = patch_apply(c.source.data(), c.source.size(), c.patch.data(), c.patch.size(), &out, &out_len);
        ASSERT_EQ(ok, c.ok ? 1 : 0);
        if (!ok) {
            EXPECT_EQ(out, reinterpret_cast<uint8_t*>(1)) << "a failure leaves the outputs alone";
            continue;
        }
        // Must stop the test on a mismatch, because memcmp below reads expected.size() bytes from
        // out.
        ASSERT_EQ(out_len, c.expected.size());
        EXPECT_TRUE(c.expected.empty() || std::memcmp(out, c.expected.data(), c.expected.size()) == 0);
        // After a success the caller owns the buffer and releases it with free.
        std::free(out);
    }
}

TEST(PatchFormats, DetectsKindsByHeader) {
    auto kind = [](const std::string& s) {
        return patch_detect_format(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    };
    EXPECT_EQ(kind("PATCH"), kPatchIps);
    EXPECT_EQ(kind("IPS32"), kPatchIps32);
    EXPECT_EQ(kind("BPS1"), kPatchBps);
    // Three and four bytes are too short to name an IPS patch, while "UPS1xx" is long enough but
    // has an unsupported header. The null case claims 10 bytes, so the pointer has to be checked
    // before the length is believed.
    EXPECT_EQ(kind("PAT"), kPatchUnknown);
    EXPECT_EQ(kind("PATC"), kPatchUnknown);
    EXPECT_EQ(kind("UPS1xx"), kPatchUnknown);
    EXPECT_EQ(patch_detect_format(nullptr, 10), kPatchUnknown);
}
