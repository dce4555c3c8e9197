// Colour emoji text against a fake rasteriser that finds "<e...>" runs and renders them as
// 4 x 4 squares.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shell/emoji_text.h"
#include "shell_fixture.h"

using namespace vantor::launcher;

namespace {

// Runs the emoji text code on a fake rasteriser, so substitution, glyph numbering and atlas
// placement can be checked by exact counts and colours. Preparing a text finds the runs, renders
// new ones and puts a private-use character where each stood; the font build then places the
// bitmaps in an atlas. The fixture installs the fake and resets the glyph table and both globals,
// while a test sets the glyph size itself. The font tests at the end build atlases with the
// launcher's own font set-up.
int g_renders = 0;
bool g_fail = false;
// The range is half open: in "hi <e1>" begin is 3 and end is 7. A "<e" with no closing bracket
// counts as no run.
bool find_next(const char* text, size_t length, size_t from, size_t* begin, size_t* end) {
    const std::string s(text, length);
    const size_t b = s.find("<e", from);
    if (b == std::string::npos) return false;
    const size_t e = s.find('>', b);
    if (e == std::string::npos) return false;
    *begin = b;
    *end = e + 1;
    return true;
}
// The call is counted before the failure check, so failed attempts show in g_renders too. The side
// is a quarter of the asked size: 16 gives 4 x 4, 24 gives 6 x 6. The pixels come from new[], so
// they have to be released through bitmap_free.
bool render(const char*, size_t, int size, ShellEmojiBitmap* out) {
    ++g_renders;
    if (g_fail) return false;
    out->width = out->height = size / 4;
    out->pixels = new uint32_t[size_t(out->width) * out->height];
    for (int i = 0; i < out->width * out->height; ++i) out->pixels[i] = 0xFF00FFFFu;
    return true;
}
void bitmap_free(ShellEmojiBitmap* b) {
    delete[] b->pixels;
    b->pixels = nullptr;
}

struct EmojiText : ::testing::Test {
    void SetUp() override {
        EmojiRasteriser r;
        r.find_next = find_next;
        r.render = render;
        r.bitmap_free = bitmap_free;
        launcher_set_emoji_rasteriser(&r);
        emoji_glyphs_reset();
        g_renders = 0;
        g_fail = false;
    }
    // Takes the fake out again and empties the table, so tests outside this fixture do not inherit
    // either.
    void TearDown() override {
        launcher_set_emoji_rasteriser(nullptr);
        emoji_glyphs_reset();
    }
    // The size counts the terminator. The pointer returned by emoji_text_prepare must stand on
    // that terminator, which is checked on each call.
    std::string prep(const char* s, size_t size = 256) {
        std::vector<char> out(size);
        char* end = emoji_text_prepare(s, out.data(), size);
        EXPECT_EQ(*end, 0);
        return out.data();
    }
};

const char kFirst[] = "\xEE\x80\x80";   // U+E000
const char kSecond[] = "\xEE\x80\x81";  // U+E001

}  // namespace

TEST_F(EmojiText, PassThroughBeforeFontsAndReuse) {
    EXPECT_EQ(prep("hi <e1>"), "hi <e1>");  // no font build yet
    EXPECT_EQ(g_renders, 0);
    g_emoji_glyph_size = 16;
    EXPECT_EQ(prep("plain"), "plain");
    // Codes are given in order of first appearance, and the second <e1> reuses the first one's
    // glyph: three runs, but two glyphs and two renders.
    EXPECT_EQ(prep("<e1> and <e1> <e2>"), std::string(kFirst) + " and " + kFirst + " " + kSecond);
    EXPECT_EQ(g_emoji_glyphs.size(), 2u);
    EXPECT_EQ(g_renders, 2);
    EXPECT_TRUE(g_emoji_rebuild_fonts);
    // Two bitmaps of 4 x 4 pixels at 4 bytes each, 128 bytes in all.
    EXPECT_EQ(g_emoji_pixel_bytes, 2u * 16u * 4u);
}

TEST_F(EmojiText, CutsWholeCharactersOnly) {
    g_emoji_glyph_size = 16;
    EXPECT_EQ(prep("abcdef", 4), "abc");
    EXPECT_EQ(prep("ab\xC3\xBC", 4), "ab");  // the two-byte letter does not fit whole
    // "a" and the terminator leave one byte free, and U+E000 is three bytes in UTF-8, so the whole
    // glyph is dropped.
    EXPECT_EQ(prep("a<e1>", 3), "a");        // the glyph needs three bytes
    char one[1];
    EXPECT_EQ(*emoji_text_prepare("abc", one, 1), 0);
}

TEST_F(EmojiText, FailedRenderKeepsIndexLimitsRefuse) {
    g_emoji_glyph_size = 16;
    g_fail = true;
    // A failed render leaves the source text as it was, but its entry stays in the glyph table.
    // That entry is what stops a second attempt.
    EXPECT_EQ(prep("<ex>"), "<ex>");
    EXPECT_EQ(prep("<ex>"), "<ex>");
    EXPECT_EQ(g_renders, 1);  // not retried at the same size
    g_fail = false;
    // Adds 1023 runs to the failed entry, which fills the table at 1024. A new run after that
    // passes through as plain text.
    for (int i = 1; i < 1024; ++i) prep(("<e" + std::to_string(i) + ">").c_str());
    EXPECT_EQ(g_emoji_glyphs.size(), 1024u);
    EXPECT_EQ(prep("<e_new>"), "<e_new>");
    EXPECT_EQ(g_emoji_glyphs.size(), 1024u);
    // The last code is base + 1023, which shows that the failed run kept code 0 and the later ones
    // were numbered after it.
    EXPECT_EQ(g_emoji_glyphs.back().code_point, int(kEmojiCodeBase + 1023));
}

TEST_F(EmojiText, FontBuildPlacesGlyphsAndRerendersOnNewSize) {
    shell_test::ensure_imgui();
    g_emoji_glyph_size = 16;
    prep("<e1>");
    ImFontAtlas atlas;
    ImFont* font = atlas.AddFontDefault();
    emoji_glyphs_place(&atlas, font, 16);
    EXPECT_EQ(g_renders, 1);  // same size: kept
    EXPECT_GE(g_emoji_glyphs[0].atlas_rect, 0);
    EXPECT_FALSE(g_emoji_rebuild_fonts);
    const ImFontGlyph* glyph = font->FindGlyphNoFallback(ImWchar(kEmojiCodeBase));
    ASSERT_NE(glyph, nullptr);
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    atlas.GetTexDataAsRGBA32(&px, &w, &h);
    const auto* r = atlas.GetCustomRectByIndex(g_emoji_glyphs[0].atlas_rect);
    uint32_t first;
    // Byte offset of the rectangle's top left pixel: full rows above it plus its column, times 4
    // bytes. The copy avoids reading a uint32_t through a byte pointer.
    std::memcpy(&first, px + (size_t(r->Y) * size_t(w) + r->X) * 4, 4);
    EXPECT_EQ(first, 0xFF00FFFFu);
    ImFontAtlas again;
    // A new size renders the bitmap again, now 24 / 4 = 6 wide. The code point must stay the same,
    // because texts prepared earlier already contain it.
    emoji_glyphs_place(&again, again.AddFontDefault(), 24);
    EXPECT_EQ(g_renders, 2);
    EXPECT_EQ(g_emoji_glyphs[0].width, 6);
    EXPECT_EQ(g_emoji_glyphs[0].code_point, int(kEmojiCodeBase));
}

#include "shell/launcher_fonts.h"

TEST(LauncherFonts, EachFileCheckedBeforeTheAtlas) {
    shell_test::TempDir t;
    const auto bad = t.file("bad.ttf", std::string(4096, 'x'));
    EXPECT_FALSE(launcher_font_file_usable(bad.native()));
    EXPECT_FALSE(launcher_font_file_usable((t.path / "missing.ttf").native()));
    EXPECT_FALSE(launcher_font_file_usable(""));
    // The machine running the test needs this font installed at this path, or the checks that use
    // it fail.
    const char* lato = "/usr/share/fonts/truetype/lato/Lato-Regular.ttf";
    EXPECT_TRUE(launcher_font_file_usable(lato));
    // A broken merged font is skipped; a broken base font falls back to the built-in one.
    shell_test::ensure_imgui();
    LauncherTheme theme;
    launcher_build_theme(kThemeGba, &theme);
    // emoji_glyphs_init is given no atlas, so the global pointer is turned to a local one. It has
    // to be put back before that local goes out of scope.
    ImFontAtlas* saved = ImGui::GetIO().Fonts;
    ImFontAtlas atlas;
    ImGui::GetIO().Fonts = &atlas;
    EXPECT_TRUE(emoji_glyphs_init(theme, 1.0f, bad.native(), bad.native(), bad.native(), ""));
    EXPECT_EQ(atlas.Fonts.Size, 1);
    EXPECT_TRUE(emoji_glyphs_init(theme, 1.0f, lato, bad.native(), "", ""));
    EXPECT_TRUE(atlas.IsBuilt());
    ImGui::GetIO().Fonts = saved;
}

// The built-in font (no base font file) has the em dash and the ellipsis the launcher's texts
// use: at 18 px a bar of 14 x 1 at mid-height, and three 2 px dots with 2 px between them.
TEST(LauncherFonts, BuiltInFontDrawsDashAndEllipsis) {
    shell_test::ensure_imgui();
    LauncherTheme theme;
    launcher_build_theme(kThemeGba, &theme);
    ImFontAtlas* saved = ImGui::GetIO().Fonts;
    ImFontAtlas atlas;
    ImGui::GetIO().Fonts = &atlas;
    ASSERT_TRUE(emoji_glyphs_init(theme, 1.0f, "", "", "", ""));
    ImFont* font = atlas.Fonts[0];
    unsigned char* px = nullptr;
    int aw = 0, ah = 0;
    atlas.GetTexDataAsRGBA32(&px, &aw, &ah);
    // The alpha of one atlas row across a glyph, as '#' and '.'.
    auto row = [&](const ImFontGlyph* g, int y) {
        std::string s;
        // Texture coordinates times the atlas size give back pixel columns. Rounding matters,
        // since a float product just under a whole number would otherwise cut to one column too
        // few.
        const int x0 = int(std::lround(g->U0 * float(aw))), x1 = int(std::lround(g->U1 * float(aw)));
        const int top = int(std::lround(g->V0 * float(ah)));
        for (int x = x0; x < x1; ++x) s += px[(size_t(top + y) * size_t(aw) + size_t(x)) * 4 + 3] > 128 ? '#' : '.';
        return s;
    };
    const ImFontGlyph* dash = font->FindGlyphNoFallback(0x2014);
    const ImFontGlyph* dots = font->FindGlyphNoFallback(0x2026);
    ASSERT_NE(dash, nullptr);
    ASSERT_NE(dots, nullptr);
    EXPECT_EQ(row(dash, 0), std::string(14, '#'));
    // Half of the 18 px size.
    EXPECT_FLOAT_EQ(dash->Y0, 9.0f) << "at half the line";
    EXPECT_EQ(row(dots, 0), "##..##..##");
    EXPECT_EQ(row(dots, 1), "##..##..##");
    EXPECT_GT(dash->AdvanceX, 14.0f);
    ImGui::GetIO().Fonts = saved;
}
