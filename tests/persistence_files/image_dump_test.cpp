/*
 * Decodes the images that the PNG and BMP encoders produce byte by byte and compares them with the
 * source pixels, without an image library. The PNG tests pass the encoder's output through a chunk
 * walker, which checks the framing and each CRC, and then take the zlib stream of the data chunk
 * apart by fixed offsets. Those offsets hold only while the encoder writes uncompressed blocks, so
 * a change to real compression would need new tests. The BMP test reads header fields and the
 * first stored row, and the last test covers a target that cannot be opened.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gba/image/checksum.h"
#include "persistence/files/image_dump.h"

namespace {

// Reads four bytes as a big-endian number, the order PNG uses. The casts come before the shifts
// because a byte of 0x80 or more, shifted left by 24 as a signed int, would not fit.
uint32_t be32(const std::vector<uint8_t>& v, size_t at) {
    return uint32_t(v[at]) << 24 | uint32_t(v[at + 1]) << 16 | uint32_t(v[at + 2]) << 8 | v[at + 3];
}

// Walks the chunks and checks each CRC against the table-driven CRC-32.
std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks(const std::vector<uint8_t>& png) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    size_t at = 8;
    // A chunk has 12 bytes besides its data: length, type and CRC, four each.
    while (at + 12 <= png.size()) {
        uint32_t len = be32(png, at);
        std::string type(png.begin() + at + 4, png.begin() + at + 8);
        std::vector<uint8_t> data(png.begin() + at + 8, png.begin() + at + 8 + len);
        // The CRC covers type and data but not the length field, hence the start at +4 and the
        // size len + 4.
        EXPECT_EQ(be32(png, at + 8 + len), gba::crc32(png.data() + at + 4, len + 4)) << type;
        out.emplace_back(type, data);
        at += 12 + len;
    }
    EXPECT_EQ(at, png.size());
    return out;
}

TEST(ImageDump, PngStoredBlocks) {
    std::vector<uint8_t> rgb(240 * 160 * 3);
    // Each row of 720 bytes starts 48 higher (modulo 256) than the one before, so swapped
    // neighbouring rows would be noticed.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 31);
    auto png = vantor::encode_png(rgb.data(), 240, 160);
    ASSERT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 8),
              (std::vector<uint8_t>{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}));
    auto c = chunks(png);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].first, "IHDR");
    EXPECT_EQ(c[0].second, (std::vector<uint8_t>{0, 0, 0, 240, 0, 0, 0, 160, 8, 2, 0, 0, 0}));
    EXPECT_EQ(c[1].first, "IDAT");
    const auto& z = c[1].second;
    // 160 rows of 1 + 720 bytes make 115360; add the 2-byte zlib header, two 5-byte block headers
    // and the 4-byte checksum.
    ASSERT_EQ(z.size(), 115376u);
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], 0x01);
    EXPECT_EQ(z[2], 0);  // first block not final
    EXPECT_EQ(z[3] | z[4] << 8, 65535);
    EXPECT_EQ(z[5 + 2 + 65535 - 0], 1);  // second block final
    // Decode the stored data and compare with the rows.
    std::vector<uint8_t> raw(z.begin() + 7, z.begin() + 7 + 65535);
    // The second block's data follows its own 5-byte header and ends before the checksum.
    raw.insert(raw.end(), z.begin() + 7 + 65535 + 5, z.end() - 4);
    ASSERT_EQ(raw.size(), 115360u);
    for (int y = 0; y < 160; ++y) {
        EXPECT_EQ(raw[y * 721], 0);
        ASSERT_TRUE(std::equal(rgb.begin() + y * 720, rgb.begin() + (y + 1) * 720, raw.begin() + y * 721 + 1));
    }
    uint32_t s1 = 1, s2 = 0;
    // Adler-32 over the unpacked bytes: s2 must add the s1 already updated by this byte.
    for (uint8_t b : raw) s1 = (s1 + b) % 65521, s2 = (s2 + s1) % 65521;
    EXPECT_EQ(be32(z, z.size() - 4), s2 << 16 | s1);
    EXPECT_EQ(c[2].first, "IEND");
}

TEST(ImageDump, PngEmptyImage) {
    auto png = vantor::encode_png(nullptr, 5, 0);
    auto c = chunks(png);
    ASSERT_EQ(c.size(), 3u);
    // With no rows the stream is still valid: zlib header, one final block of length 0 with its
    // complement 0xFFFF, and 1, the Adler-32 of no data.
    EXPECT_EQ(c[1].second, (std::vector<uint8_t>{0x78, 0x01, 1, 0, 0, 0xFF, 0xFF, 0, 0, 0, 1}));
}

TEST(ImageDump, BmpRowsAndPadding) {
    struct Case {
        uint32_t w;
        int32_t h;
        uint32_t row;
    };
    // Rows are padded to a multiple of 4: 3 bytes become 4, 12 stay 12 and 9 become 12.
    for (Case c : {Case{1, 2, 4}, Case{4, 1, 12}, Case{3, 3, 12}}) {
        std::vector<uint8_t> rgb(c.w * c.h * 3);
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i + 1);
        auto b = vantor::encode_bmp(rgb.data(), c.w, c.h);
        ASSERT_EQ(b.size(), 54 + c.row * c.h);
        EXPECT_EQ(uint32_t(b[2] | b[3] << 8 | b[4] << 16 | b[5] << 24), b.size());
        EXPECT_EQ(b[28], 24);
        // Bottom row first, BGR order.
        const uint8_t* bottom = rgb.data() + (c.h - 1) * c.w * 3;
        EXPECT_EQ(b[54], bottom[2]);
        EXPECT_EQ(b[55], bottom[1]);
        EXPECT_EQ(b[56], bottom[0]);
        for (uint32_t k = c.w * 3; k < c.row; ++k) EXPECT_EQ(b[54 + k], 0);
    }
}

TEST(ImageDump, WriteFailsOnMissingFolder) {
    uint8_t px[3] = {1, 2, 3};
    EXPECT_FALSE(vantor::write_png("/nonexistent-dir-xyz/f.png", px, 1, 1));
    EXPECT_FALSE(vantor::write_bmp("/nonexistent-dir-xyz/f.bmp", px, 1, 1));
}

}  // namespace
