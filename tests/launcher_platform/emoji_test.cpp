// The emoji finder's cluster table, the flag sheet from a sheet made here, and the FreeType
// rasteriser with the colour emoji font of the system.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "platform/emoji.h"

namespace vantor::launcher {
namespace {
namespace fs = std::filesystem;

// Checks emoji handling from bytes to pixels: finding clusters in UTF-8, cutting flags out of a
// sheet and drawing glyphs with FreeType. Texts are built from code points here, so the expected
// offsets and lengths are byte counts, one to four per code point. FlagSheet paints a small PNG,
// loads it and reads cells back. A loaded sheet stays in effect behind emoji_render, so the font
// test calls emoji_render_freetype directly. A successful render hands over a bitmap that the test
// releases with emoji_bitmap_free.
std::string u8(std::initializer_list<uint32_t> cps) {
    std::string s;
    for (uint32_t c : cps) {
        if (c < 0x80) {
            s += char(c);
        } else if (c < 0x800) {
            s += char(0xC0 | (c >> 6));
            s += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // For 0x20AC the top four bits give E2, the middle six 82 and the low six AC.
            s += char(0xE0 | (c >> 12));
            s += char(0x80 | ((c >> 6) & 0x3F));
            s += char(0x80 | (c & 0x3F));
        } else {
            s += char(0xF0 | (c >> 18));
            s += char(0x80 | ((c >> 12) & 0x3F));
            s += char(0x80 | ((c >> 6) & 0x3F));
            s += char(0x80 | (c & 0x3F));
        }
    }
    return s;
}

// Gives the byte length of the cluster at the start of s, or 0 if none starts there.
size_t cluster(const std::string& s) {
    return emoji_cluster_length(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(EmojiFinder, ClusterTable) {
    struct Case {
        const char* name;
        std::string text;
        size_t length;
    } cases[] = {
        {"keycap with FE0F", u8({'1', 0xFE0F, 0x20E3}), 7},
        {"keycap without FE0F", u8({'1', 0x20E3}), 4},
        {"hash alone", "#", 0},
        {"copyright alone", u8({0xA9}), 0},
        {"copyright FE0F", u8({0xA9, 0xFE0F}), 5},
        {"copyright FE0F tone", u8({0xA9, 0xFE0F, 0x1F3FB}), 9},
        {"two regional indicators", u8({0x1F1EB, 0x1F1F7}), 8},
        {"one regional indicator", u8({0x1F1EB, 'R'}), 4},
        {"thumbs up tone", u8({0x1F44D, 0x1F3FD}), 8},
        {"thumbs up FE0F tone", u8({0x1F44D, 0xFE0F, 0x1F3FD}), 11},
        {"two tones", u8({0x1F3FB, 0x1F3FC}), 4},
        {"tag flag", u8({0x1F3F4, 0xE0067, 0xE0062, 0xE0073, 0xE0063, 0xE0074, 0xE007F}), 28},
        {"tag run without cancel", u8({0x1F3F4, 0xE0067, 0xE0062}), 4},
        {"text class FE0F", u8({0x26A3, 0xFE0F}), 6},
        {"text class alone", u8({0x26A3}), 0},
        {"plain letter", "a", 0},
        {"cut sequence", "\xF0\x9F\x98", 0},
        {"empty", "", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(cluster(c.text), c.length) << c.name;
}

TEST(EmojiFinder, FindsSequences) {
    const std::string family = u8({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467});
    size_t off = 99, len = 99;
    ASSERT_EQ(emoji_find_next(family.data(), family.size(), 0, &off, &len), 1);
    EXPECT_EQ(off, 0u);
    // Three people of 4 bytes and two joiners of 3 make 18.
    EXPECT_EQ(len, 18u);
    const std::string man_letter = u8({0x1F468, 0x200D, 'x'});
    ASSERT_EQ(emoji_find_next(man_letter.data(), man_letter.size(), 0, &off, &len), 1);
    // A joiner counts only if an emoji follows it; before a letter it stays outside the cluster.
    EXPECT_EQ(len, 4u);
    const std::string text = u8({'a', 'b', ' ', 0x1F600, ' ', 'c', 0x1F1EB, 0x1F1F7});
    ASSERT_EQ(emoji_find_next(text.data(), text.size(), 0, &off, &len), 1);
    EXPECT_EQ(off, 3u);
    EXPECT_EQ(len, 4u);
    // The search resumes where the face ended, 3 + 4 = 7. It passes the space and the c and finds
    // the flag pair at 9.
    ASSERT_EQ(emoji_find_next(text.data(), text.size(), 7, &off, &len), 1);
    EXPECT_EQ(off, 9u);
    EXPECT_EQ(len, 8u);
    off = 77;
    EXPECT_EQ(emoji_find_next("plain", 5, 0, &off, &len), 0);
    EXPECT_EQ(off, 77u) << "outputs untouched";
    uint32_t cp = 0;
    // 0x28 cannot continue the character that 0xC3 begins, so one byte is consumed as U+FFFD and
    // decoding can go on at the next byte.
    EXPECT_EQ(utf8_decode_char(reinterpret_cast<const uint8_t*>("\xC3\x28"), 2, &cp), 1u);
    EXPECT_EQ(cp, 0xFFFDu);
    EXPECT_EQ(utf8_decode_char(reinterpret_cast<const uint8_t*>("\xE2\x82\xAC"), 3, &cp), 3u);
    EXPECT_EQ(cp, 0x20ACu);
}

class FlagSheet : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir = fs::temp_directory_path() / ("lplat_flag_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // A sheet with the cells FR (blue left half, red right half) and DE (opaque black).
    std::string make_sheet(int w, int h, const char* name) {
        // Zero fill leaves all cells transparent, which is why a pair that is not painted, such as
        // US, counts as absent.
        std::vector<uint8_t> px(size_t(w) * size_t(h) * 4, 0);
        // The sheet is a grid of 26 by 26, with the row from the first letter and the column from
        // the second. 520 by 390 gives cells of 20 by 15, while a width of 500 leaves 6 pixels
        // over.
        const int cw = w / 26, ch = h / 26;
        auto cell = [&](int r, int c, auto colour) {
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x) {
                    uint8_t* p = &px[(size_t(r * ch + y) * size_t(w) + size_t(c * cw + x)) * 4];
                    colour(x, p);
                }
        };
        if (cw > 0 && ch > 0) {
            cell('F' - 'A', 'R' - 'A', [&](int x, uint8_t* p) {
                p[0] = x < cw / 2 ? 0 : 255;
                p[1] = 0;
                p[2] = x < cw / 2 ? 255 : 0;
                p[3] = 255;
            });
            // Setting alpha alone is enough for black, as the colour bytes are already 0.
            cell('D' - 'A', 'E' - 'A', [](int, uint8_t* p) { p[3] = 255; });
        }
        const std::string path = (dir / name).string();
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(stbi_write_png(path.c_str(), w, h, 4, px.data(), w * 4));
        return path;
    }
    fs::path dir;
};

TEST_F(FlagSheet, LoadHasRenderAndRefusals) {
    ASSERT_EQ(flag_sheet_load(make_sheet(520, 390, "flags.png").c_str()), 1);
    EXPECT_EQ(flag_sheet_loaded(), 1);
    EXPECT_EQ(flag_sheet_has('F', 'R'), 1);
    EXPECT_EQ(flag_sheet_has('f', 'r'), 1);
    EXPECT_EQ(flag_sheet_has('1', 'R'), 0);
    EXPECT_EQ(flag_sheet_has('U', 'S'), 0);
    EmojiBitmap b{};
    ASSERT_EQ(flag_sheet_render('F', 'R', 30, &b), 1);
    // The 20 by 15 cell is doubled to the asked height of 30, and the width follows to 40.
    EXPECT_EQ(b.width, 40);
    EXPECT_EQ(b.height, 30);
    // Both samples lie on the middle row and well away from the colour seam at x 20, where scaling
    // may blend the halves. Blue is byte 2 and red byte 0, so the output is RGBA.
    const uint8_t* left = b.pixels + (size_t(15) * 40 + 2) * 4;
    const uint8_t* right = b.pixels + (size_t(15) * 40 + 37) * 4;
    EXPECT_EQ(left[2], 255);
    EXPECT_EQ(left[3], 255);
    EXPECT_EQ(right[0], 255);
    // Freed before b is used for the next render, which would otherwise overwrite the pointer to
    // these pixels.
    emoji_bitmap_free(&b);
    EXPECT_EQ(b.pixels, nullptr);
    EXPECT_EQ(flag_sheet_render('U', 'S', 30, &b), 0);
    // emoji_render takes a pair the sheet has from the sheet.
    const std::string fr = u8({0x1F1EB, 0x1F1F7});
    char a = 0, c = 0;
    ASSERT_EQ(flag_parse_regional_pair(fr.data(), fr.size(), &a, &c), 1);
    EXPECT_EQ(a, 'F');
    EXPECT_EQ(c, 'R');
    ASSERT_EQ(emoji_render(fr.data(), fr.size(), 30, &b), 1);
    EXPECT_EQ(b.width, 40);
    emoji_bitmap_free(&b);
    // A 500x390 sheet is refused and the earlier one stays.
    EXPECT_EQ(flag_sheet_load(make_sheet(500, 390, "bad.png").c_str()), 0);
    EXPECT_EQ(flag_sheet_load((dir / "missing.png").string().c_str()), 0);
    EXPECT_EQ(flag_sheet_has('F', 'R'), 1);
    EXPECT_EQ(flag_sheet_load(""), 0);
}

TEST(EmojiRender, ColourGlyphsFromTheSystemFont) {
    ASSERT_EQ(emoji_backend_available(), 1) << "fonts-noto-color-emoji comes with tools/setup.sh";
    EXPECT_STREQ(emoji_backend_name(), "freetype");
    // The font draws the family and the keycap in greys: those are checked for one opaque glyph.
    struct Case {
        const char* name;
        std::string text;
        bool coloured;
    } cases[] = {
        {"grinning face", u8({0x1F600}), true},
        {"family", u8({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}), false},
        {"keycap", u8({'1', 0xFE0F, 0x20E3}), false},
        {"thumbs up tone", u8({0x1F44D, 0x1F3FD}), true},
        {"flag", u8({0x1F1EF, 0x1F1F5}), true},
        {"rainbow flag", u8({0x1F3F3, 0xFE0F, 0x200D, 0x1F308}), true},
    };
    for (const Case& c : cases) {
        EmojiBitmap b{};
        ASSERT_EQ(emoji_render_freetype(c.text.data(), c.text.size(), 32, &b), 1) << c.name;
        EXPECT_EQ(b.height, 32) << c.name;
        // One glyph: about as wide as high, not one per code point.
        EXPECT_GE(b.width, 24) << c.name;
        EXPECT_LE(b.width, 48) << c.name;
        int saturated = 0, opaque = 0;
        for (int i = 0; i < b.width * b.height; ++i) {
            const uint8_t* p = b.pixels + size_t(i) * 4;
            // The spread between the largest and smallest channel measures colour: it is 0 for a
            // grey and large for a saturated pixel. Requiring alpha 255 leaves the soft edges out
            // of both counts.
            const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
            if (p[3] == 255) ++opaque;
            if (p[3] == 255 && hi - lo > 80) ++saturated;
        }
        EXPECT_GT(opaque, 100) << c.name;
        if (c.coloured) EXPECT_GT(saturated, 50) << c.name << ": in colour";
        emoji_bitmap_free(&b);
    }
    EmojiBitmap b{};
    // Null text, zero length and zero size are each refused with 0.
    EXPECT_EQ(emoji_render_freetype(nullptr, 4, 32, &b), 0);
    EXPECT_EQ(emoji_render_freetype("x", 0, 32, &b), 0);
    EXPECT_EQ(emoji_render_freetype("x", 1, 0, &b), 0);
    EXPECT_EQ(emoji_render_none("x", 1, 16, &b), 0);
    EXPECT_STREQ(emoji_backend_none_name(), "none");
}

TEST(EmojiRender, Unpremultiply) {
    uint8_t px[] = {64, 32, 16, 128, 10, 20, 30, 255, 1, 2, 3, 0, 200, 200, 200, 100};
    emoji_unpremultiply_bgra(px, 4);
    // Red and blue swap places, and each colour is divided by alpha and cut: 64 * 255 / 128 =
    // 127.5 becomes 127. Full alpha changes nothing but the order, zero alpha is swapped without
    // dividing, and 200 * 255 / 100 = 510 is capped at 255.
    const uint8_t want[] = {31, 63, 127, 128, 30, 20, 10, 255, 3, 2, 1, 0, 255, 255, 255, 100};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(px[i], want[i]) << i;
}

}  // namespace
}  // namespace vantor::launcher
