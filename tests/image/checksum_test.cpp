/*
 * Compares SHA-1 and CRC-32 with values computed by other tools, over a generated byte pattern and
 * over well-known short messages. The lengths sit around the 64-byte SHA-1 block, where padding is
 * easiest to get wrong.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gba/image/checksum.h"

namespace {

// Must stay as it is: the expected values below belong to these exact bytes.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 3);
    return v;
}

// Expected values computed with sha1sum and Python's zlib.crc32 over the same pattern.
struct Case {
    size_t length;
    const char* sha1;
    uint32_t crc;
};
// SHA-1 padding adds one byte and an 8-byte length: 55 + 9 = 64 just fills a block, while 56 needs
// a second one.
const Case kCases[] = {
    {0, "da39a3ee5e6b4b0d3255bfef95601890afd80709", 0x00000000},
    {55, "ddf57317ef34bfee3b6df83d359098930eb278bc", 0x30c94412},
    {56, "a0d492bb0fc889d0eca3bc137066ab6f4f74f369", 0xcb5e10b8},
    {63, "c55856749bef509bdfe6bfebfc7bf4e793e82132", 0xb7350c2a},
    {64, "bede92be29c3874e1b54ddc77988d606fc857a8e", 0xcbd9ecf0},
    {65, "b05a80522b053d6dc7e0a517d0e70212c7dad11f", 0x6d195777},
    {1 << 20, "9d4a07b141606cf1c54373230e895e684c654460", 0x4a24d8fa},
};

TEST(Checksum, PatternLengthsAcrossBlockBoundaries) {
    for (const Case& c : kCases) {
        auto d = pattern(c.length);
        EXPECT_EQ(gba::sha1_hex(gba::sha1_digest(d.data(), d.size())), c.sha1) << c.length;
        EXPECT_EQ(gba::crc32(d.data(), d.size()), c.crc) << c.length;
    }
}

TEST(Checksum, PublishedVectors) {
    const char* two_block = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(gba::sha1_hex(gba::sha1_digest("abc", 3)), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(gba::sha1_hex(gba::sha1_digest(two_block, std::strlen(two_block))),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(gba::crc32("123456789", 9), 0xCBF43926u);
    // No data is valid input, even with a null pointer.
    EXPECT_EQ(gba::crc32(nullptr, 0), 0u);
}

}  // namespace
