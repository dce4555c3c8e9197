/*
 * Checks the colour correction of finished frames: a table of 32768 entries is built for a screen
 * profile, then used either to rewrite RGB24 pixels or to pack them into 32-bit words. Entry i
 * belongs to the 15-bit colour i, and the tests rely on that numbering to compare pixels with
 * entries. With no table, or with the raw profile, pixels keep their values. A table can also be
 * built with packing for one channel order, and asking for the other order must still give the
 * right words.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/screen_color.h"

namespace vantor {
namespace {

// One expected table entry. The index is a 15-bit colour with red in bits 0-4, green in 5-9 and
// blue in 10-14, so 31 is pure red and 0x7FFF is white.
struct Entry {
    int32_t profile;
    uint32_t index;
    uint8_t r, g, b;
};

TEST(ScreenColor, ProfileEntriesMatchTheScreenModels) {
    const Entry table[] = {
        {screen_classic, 0x7FFF, 252, 238, 242}, {screen_unlit, 0, 66, 66, 66},        {screen_frontlit, 0, 48, 48, 48},
        {screen_backlit, 0, 7, 7, 7},            {screen_unlit, 0x7FFF, 245, 245, 245}, {screen_frontlit, 0x7FFF, 245, 245, 245},
        {screen_backlit, 0x7FFF, 248, 248, 248}, {screen_unlit, 31, 236, 105, 120},     {screen_frontlit, 31, 235, 96, 113},
        {screen_backlit, 31, 243, 50, 10},       {screen_unlit, 16 | 16 << 5 | 16 << 10, 108, 108, 108},
        {screen_frontlit, 16 | 16 << 5 | 16 << 10, 125, 125, 125},
        {screen_backlit, 16 | 16 << 5 | 16 << 10, 129, 129, 129},
    };
    for (const Entry& e : table) {
        ScreenColorTable t;
        build_screen_color_table(t, {e.profile, -1.0, 0}, packing_none);
        ASSERT_TRUE(t.rgb_lut) << e.profile;
        // The table holds three bytes per entry, so colour 31 starts at byte 93.
        EXPECT_EQ(t.rgb_lut[e.index * 3], e.r) << "profile " << e.profile << " entry " << e.index;
        EXPECT_EQ(t.rgb_lut[e.index * 3 + 1], e.g) << "profile " << e.profile << " entry " << e.index;
        EXPECT_EQ(t.rgb_lut[e.index * 3 + 2], e.b) << "profile " << e.profile << " entry " << e.index;
    }
}

TEST(ScreenColor, ConversionMatricesKeepGreyGrey) {
    const double lcd[9] = {0.9075, 0.1907, -0.0982, 0.0999, 0.6512, 0.2489, 0.1537, 0.1425, 0.7038};
    const double back[9] = {0.9600, 0.1099, -0.0699, 0.0325, 0.8901, 0.0774, 0.0010, -0.0299, 1.0289};
    for (int32_t p : {screen_unlit, screen_frontlit, screen_backlit}) {
        double m[9];
        screen_color_matrix(p, 0, m);
        const double* want = p == screen_backlit ? back : lcd;
        // The wanted values are given to four decimals and may be off by up to 0.00005, which the
        // tolerance just covers.
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], want[i], 0.00006) << "profile " << p << " element " << i;
        // Each row yields one output channel, so for three equal inputs g the output is g times
        // the row sum; a sum of 1 keeps grey unchanged.
        for (int row = 0; row < 3; ++row) EXPECT_NEAR(m[row * 3] + m[row * 3 + 1] + m[row * 3 + 2], 1.0, 1e-9);
    }
}

TEST(ScreenColor, NamesAreExactAndRawBuildsNoTable) {
    int32_t id = -1;
    EXPECT_TRUE(screen_profile_from_name("backlit", &id));
    EXPECT_EQ(id, screen_backlit);
    // The 7 is a marker: a refused name must leave the output untouched. The strings below try a
    // capital letter, nothing at all, a trailing space, an extra letter and a shortened word.
    id = 7;
    for (const char* bad : {"Backlit", "", "classic ", "rawx", "unl"}) {
        EXPECT_FALSE(screen_profile_from_name(bad, &id)) << bad;
        EXPECT_EQ(id, 7);
    }
    ScreenColorTable t;
    build_screen_color_table(t, {screen_raw, -1, 0}, packing_argb);
    EXPECT_TRUE(t.identity);
    EXPECT_FALSE(t.rgb_lut);
    EXPECT_FALSE(t.packed_lut);
}

// Every colour of the handheld's 15 bits, widened the way the picture unit widens it.
std::vector<uint8_t> all_colours() {
    std::vector<uint8_t> px(32768 * 3);
    for (uint32_t i = 0; i < 32768; ++i) {
        const uint32_t c[3] = {i & 31, (i >> 5) & 31, (i >> 10) & 31};
        // Repeating the top bits at the bottom spans the full byte: 31 becomes 255, 16 becomes 132
        // and 0 stays 0.
        for (int ch = 0; ch < 3; ++ch) px[i * 3 + ch] = uint8_t(c[ch] << 3 | c[ch] >> 2);
    }
    return px;
}

TEST(ScreenColor, BothPackingsAgreeWithTheRgbTableWhateverTheTableHolds) {
    const std::vector<uint8_t> px = all_colours();
    ScreenColorTable argb_table, plain;
    build_screen_color_table(argb_table, {screen_classic, -1, 0}, packing_argb);
    build_screen_color_table(plain, {screen_classic, -1, 0}, packing_none);
    // A frame of 256 x 128 has exactly 32768 pixels, one for each colour, so pixel i must match
    // table entry i.
    std::vector<uint32_t> a(32768), b(32768), c(32768), d(32768);
    screen_color_pack_frame(&argb_table, px.data(), a.data(), 256, 128, false);  // fused table read
    screen_color_pack_frame(&plain, px.data(), b.data(), 256, 128, false);       // per-pixel packing
    screen_color_pack_frame(&argb_table, px.data(), c.data(), 256, 128, true);   // table packed for the other order
    screen_color_pack_frame(nullptr, px.data(), d.data(), 256, 128, true);      // no table at all
    for (uint32_t i = 0; i < 32768; ++i) {
        const uint8_t* e = &plain.rgb_lut[i * 3];
        ASSERT_EQ(a[i], 0xFF000000u | uint32_t(e[0]) << 16 | uint32_t(e[1]) << 8 | e[2]) << i;
        ASSERT_EQ(b[i], a[i]);
        // Red moves to the low byte and blue to bits 16-23, although argb_table was built for the
        // opposite order.
        ASSERT_EQ(c[i], 0xFF000000u | uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0]) << i;
        ASSERT_EQ(d[i], 0xFF000000u | uint32_t(px[i * 3 + 2]) << 16 | uint32_t(px[i * 3 + 1]) << 8 | px[i * 3]);
    }
}

// The uncorrected frame packs each pixel's own bytes, whatever the width: the vector body, its
// last whole load and the tail all agree, and the frame's last bytes are read only once.
TEST(ScreenColor, PlainPackingKeepsEveryPixelAtEveryWidth) {
    ScreenColorTable raw;
    build_screen_color_table(raw, {}, packing_argb);
    for (const int width : {1, 3, 4, 5, 6, 7, 9, 10, 13, 240}) {
        // Bytes that differ from pixel to pixel and use all eight bits (no table would keep them).
        std::vector<uint8_t> px(size_t(width) * 3);
        for (size_t k = 0; k < px.size(); ++k) px[k] = uint8_t(k * 37 + 11);
        // The extra word after the row keeps its marker value unless a write goes too far. px has
        // no spare bytes, so loading four bytes at the last pixel would leave the buffer.
        std::vector<uint32_t> argb(size_t(width) + 1, 0x12345678u), abgr(size_t(width) + 1, 0x12345678u);
        screen_color_pack_frame(&raw, px.data(), argb.data(), width, 1, false);
        screen_color_pack_frame(&raw, px.data(), abgr.data(), width, 1, true);
        for (int x = 0; x < width; ++x) {
            const uint32_t r = px[size_t(x) * 3], g = px[size_t(x) * 3 + 1], b = px[size_t(x) * 3 + 2];
            ASSERT_EQ(argb[size_t(x)], 0xFF000000u | r << 16 | g << 8 | b) << "width " << width << " x " << x;
            ASSERT_EQ(abgr[size_t(x)], 0xFF000000u | b << 16 | g << 8 | r) << "width " << width << " x " << x;
        }
        EXPECT_EQ(argb[size_t(width)], 0x12345678u) << "width " << width;  // nothing written past the row
        EXPECT_EQ(abgr[size_t(width)], 0x12345678u) << "width " << width;
    }
    // Width 240 with the first bytes worked out by hand: pixel 0 is (11, 48, 85), pixel 4 is
    // bytes 12..14 = (199, 236, 17).
    std::vector<uint8_t> px(240 * 3);
    for (size_t k = 0; k < px.size(); ++k) px[k] = uint8_t(k * 37 + 11);
    std::vector<uint32_t> out(240);
    screen_color_pack_frame(&raw, px.data(), out.data(), 240, 1, false);
    // 11, 48 and 85 are 0x0B, 0x30 and 0x55, below an alpha of 0xFF. Unlike the loop above, these
    // literals do not repeat the packing formula.
    EXPECT_EQ(out[0], 0xFF0B3055u);
    EXPECT_EQ(out[4], 0xFFC7EC11u);
}

TEST(ScreenColor, ApplyWithoutTableCopiesAndLeavesInPlaceBuffersAlone) {
    std::vector<uint8_t> px = all_colours(), out(px.size(), 0);
    screen_color_apply_rgb24(nullptr, px.data(), out.data(), 256, 128);
    EXPECT_EQ(out, px);
    ScreenColorTable raw;
    build_screen_color_table(raw, {}, packing_none);
    const std::vector<uint8_t> before = px;
    // Source and destination are the same buffer here, and with the raw profile there is nothing
    // to change in it.
    screen_color_apply_rgb24(&raw, px.data(), px.data(), 256, 128);
    EXPECT_EQ(px, before);
    ScreenColorTable classic;
    build_screen_color_table(classic, {screen_classic, -1, 0}, packing_none);
    screen_color_apply_rgb24(&classic, px.data(), out.data(), 256, 128);
    // Pixel 0x7FFF is white and the last of the frame; its corrected bytes equal the classic entry
    // in the first test's table.
    EXPECT_EQ(out[0x7FFF * 3], 252);
    EXPECT_EQ(out[0x7FFF * 3 + 1], 238);
    EXPECT_EQ(out[0x7FFF * 3 + 2], 242);
}

}  // namespace
}  // namespace vantor
