/*
 * Checks that a BIOS image is accepted only at exactly 16384 bytes and, when a digest is given,
 * only if its SHA-1 matches. Made-up images go in through memory or a file, and the loaded flag
 * then decides whether reads return image bytes or 0. A failed load or verify must clear that flag
 * even after an earlier success, so several tests reuse one object on purpose.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "gba/image/checksum.h"
#include "gba/image/gba_bios.h"

namespace {

// 13 is odd, so any 256 bytes in a row are all different and a read at a wrong offset shows. Seed
// 1 gives 1, 14, 27.
std::vector<uint8_t> image(uint8_t seed) {
    std::vector<uint8_t> v(0x4000);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 13 + seed);
    return v;
}

std::string digest(const std::vector<uint8_t>& v) { return gba::sha1_hex(gba::sha1_digest(v.data(), v.size())); }

TEST(GbaBios, LoadOutcomes) {
    auto good = image(1);
    const std::string want = digest(good);
    struct Case {
        const char* name;
        const uint8_t* bytes;
        uint64_t size;
        std::string expected;
        bool ok;
        std::string error;
    };
    const Case cases[] = {
        {"any", good.data(), 0x4000, "", true, ""},
        {"match", good.data(), 0x4000, want, true, ""},
        {"upper-case is no match", good.data(), 0x4000, "A" + want.substr(1), false,
         "BIOS SHA-1 mismatch: got " + want + " expected A" + want.substr(1)},
        {"short", good.data(), 0x3FFF, "", false, "BIOS size mismatch: expected 16384 bytes, got 16383"},
        {"null", nullptr, 0x4000, "", false, "null BIOS image"},
    };
    for (const Case& c : cases) {
        gba::GbaBios bios;
        // A failing load must replace this text; on success it is not looked at.
        std::string error = "stale";
        bool ok = bios.load(c.bytes, c.size, c.expected, &error);
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(bios.loaded, c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(error, c.error) << c.name;
        }
    }
}

TEST(GbaBios, MismatchAfterGoodLoadClearsLoaded) {
    auto good = image(1);
    gba::GbaBios bios;
    ASSERT_TRUE(bios.load(good.data(), good.size(), ""));
    EXPECT_FALSE(bios.verify(std::string(40, '0')));
    EXPECT_FALSE(bios.loaded);
    // Verify keeps the digest of the rejected bytes, though reads now give 0.
    EXPECT_EQ(bios.sha1_hex, digest(good));  // the digest of the bytes is still reported
    EXPECT_EQ(bios.read32(0), 0u);
}

TEST(GbaBios, ReadsStayInsideImage) {
    auto good = image(5);
    gba::GbaBios bios;
    EXPECT_EQ(bios.read8(0), 0);  // unloaded reads 0
    ASSERT_TRUE(bios.load(good.data(), good.size(), ""));
    EXPECT_EQ(bios.read8(0x3FFF), good[0x3FFF]);
    EXPECT_EQ(bios.read8(0x4000), 0);
    // The last halfword that fits; one byte further would need offset 0x4000, so the whole read
    // gives 0 rather than half a value.
    EXPECT_EQ(bios.read16(0x3FFE), good[0x3FFE] | (good[0x3FFF] << 8));
    EXPECT_EQ(bios.read16(0x3FFF), 0);
    // Unaligned reads are plain little-endian with no rotation: bytes 0x12, 0x1F, 0x2C, 0x39 give
    // 0x392C1F12.
    EXPECT_EQ(bios.read32(1), uint32_t(good[1] | good[2] << 8 | good[3] << 16 | uint32_t(good[4]) << 24));
    EXPECT_EQ(bios.read32(0x3FFD), 0u);
    // In 32 bits this address plus 4 wraps to 3, which a careless bounds check would accept.
    EXPECT_EQ(bios.read32(0xFFFFFFFF), 0u);
}

TEST(GbaBios, LoadFileErrors) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("bios_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto good = image(9);
    {
        // The temporary streams close at the end of their statements, so the files are complete
        // before they are loaded. Despite its name, big.bin has only 100 bytes.
        std::ofstream(dir / "good.bin", std::ios::binary).write(reinterpret_cast<char*>(good.data()), good.size());
        std::ofstream(dir / "big.bin", std::ios::binary).write(reinterpret_cast<char*>(good.data()), 100);
    }
    gba::GbaBios bios;
    std::string error;
    EXPECT_TRUE(bios.load_file((dir / "good.bin").string(), digest(good), &error)) << error;
    EXPECT_FALSE(bios.load_file((dir / "big.bin").string(), "", &error));
    EXPECT_EQ(error, "BIOS size mismatch: expected 16384 bytes, got 100");
    EXPECT_FALSE(bios.loaded);
    EXPECT_FALSE(bios.load_file((dir / "none.bin").string(), "", &error));
    EXPECT_EQ(error, "open failed: " + (dir / "none.bin").string());
    EXPECT_FALSE(bios.load_file(dir.string(), "", &error));  // a folder opens on Linux but is no image
    EXPECT_FALSE(bios.loaded);
    fs::remove_all(dir);
}

}  // namespace
