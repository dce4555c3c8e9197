/*
 * Builds ImGui's font atlas and fills its style from the launcher theme. emoji_glyphs_init starts
 * from an empty atlas, adds the base font or ImGui's built-in one, merges the Japanese and symbol
 * fonts into it, places the emoji and applies the style. Each font file is opened and tested
 * before it is handed to ImGui. With the built-in font, two punctuation marks are reserved as
 * atlas rectangles and painted once the atlas has pixels.
 */
#include "shell/launcher_fonts.h"

#include <stb/stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "shell/emoji_text.h"
#include "shell/widgets.h"

namespace vantor::launcher {

bool launcher_font_file_usable(const std::string& path, int* face_offset) {
    if (path.empty()) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An sfnt font header takes 12 bytes, and the offset lookup below reads from it without
    // knowing the buffer's length.
    if (bytes.size() < 12) return false;
    const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), 0);
    if (offset < 0 || size_t(offset) >= bytes.size()) return false;
    stbtt_fontinfo info;
    if (!stbtt_InitFont(&info, bytes.data(), offset)) return false;
    if (face_offset) *face_offset = offset;
    return true;
}

// Starts from a fresh ImGuiStyle and replaces the current one whole, so repeated calls do not
// build on each other and settings made elsewhere are lost.
void launcher_apply_style(const LauncherTheme& t) {
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    const float wide = theme_metric(t, kWideGap), label = theme_metric(t, kLabelGap), item = theme_metric(t, kItemGap);
    style.WindowPadding = ImVec2(wide, wide);
    style.FramePadding = ImVec2(label, item);
    style.ItemSpacing = ImVec2(label, item);
    style.WindowRounding = style.ChildRounding = theme_metric(t, kWindowRounding);
    style.FrameRounding = style.GrabRounding = theme_metric(t, kFrameRounding);
    style.ChildBorderSize = style.FrameBorderSize = 1;
    auto set = [&](ImGuiCol c, LauncherColour k) { style.Colors[c] = theme_colour(t, k); };
    set(ImGuiCol_Text, kColText);
    set(ImGuiCol_TextDisabled, kColMutedText);
    set(ImGuiCol_WindowBg, kColBackground);
    for (ImGuiCol c : {ImGuiCol_ChildBg, ImGuiCol_PopupBg, ImGuiCol_ScrollbarBg}) set(c, kColPanel);
    for (ImGuiCol c : {ImGuiCol_FrameBg, ImGuiCol_Button}) set(c, kColControl);
    for (ImGuiCol c : {ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive, ImGuiCol_ButtonHovered, ImGuiCol_Header,
                       ImGuiCol_HeaderHovered, ImGuiCol_ScrollbarGrabHovered})
        set(c, kColControlHover);
    for (ImGuiCol c : {ImGuiCol_Border, ImGuiCol_Separator, ImGuiCol_ScrollbarGrab}) set(c, kColBorder);
    for (ImGuiCol c : {ImGuiCol_CheckMark, ImGuiCol_ButtonActive, ImGuiCol_HeaderActive}) set(c, kColAccent);
    set(ImGuiCol_NavHighlight, kColNav);
    ImGui::GetStyle() = style;
}

namespace {

// ImGui's built-in font (used when the base font file is missing) stops at U+00FF, yet the
// launcher's texts use the em dash and the ellipsis: both are drawn into the atlas as plain
// shapes, a bar at mid-height and three square dots on the baseline.
struct DrawnGlyph {
    ImWchar code;
    int width, height;
    float advance, offset_y;
};
// Sizes follow the pixel size, with minimums so that a tiny font still shows something. At 28 px
// the dash is 22 wide and 2 high with an advance of 24, 14 px down; the ellipsis has dots of 3, is
// 15 wide and advances 17.
void drawn_punctuation(float px, DrawnGlyph out[2]) {
    const int bar = std::max(1, int(std::lround(px / 14)));
    const int dot = std::max(1, int(std::lround(px / 9)));
    out[0] = {0x2014, std::max(3, int(std::lround(px * 0.8f))), bar, std::lround(px * 0.8f) + 2.0f, px * 0.5f};
    out[1] = {0x2026, dot * 5, dot, dot * 5 + 2.0f, px * 0.78f - float(dot)};
}
void add_drawn_punctuation(ImFontAtlas* atlas, ImFont* font, float px, int rects[2]) {
    DrawnGlyph g[2];
    drawn_punctuation(px, g);
    for (int i = 0; i < 2; ++i)
        rects[i] = atlas->AddCustomRectFontGlyph(font, g[i].code, g[i].width, g[i].height, g[i].advance,
                                                 ImVec2(1, g[i].offset_y));
}
void fill_drawn_punctuation(ImFontAtlas* atlas, const int rects[2]) {
    if (rects[0] < 0 && rects[1] < 0) return;
    unsigned char* pixels = nullptr;
    int aw = 0, ah = 0;
    // Asking for the pixels builds the atlas if that has not happened yet, which also gives the
    // rectangles their positions.
    atlas->GetTexDataAsRGBA32(&pixels, &aw, &ah);
    if (!pixels) return;
    for (int i = 0; i < 2; ++i) {
        const ImFontAtlasCustomRect* r = rects[i] < 0 ? nullptr : atlas->GetCustomRectByIndex(rects[i]);
        if (!r || !r->IsPacked()) continue;
        // The ellipsis rectangle is exactly one dot high, so its height gives the dot size back.
        // With 3, columns 0-2, 6-8 and 12-14 are inked.
        const int dot = r->Height;
        for (int y = 0; y < r->Height; ++y)
            for (int x = 0; x < r->Width; ++x) {
                // The ellipsis leaves a dot's width between its dots.
                const bool ink = i == 0 || (x / dot) % 2 == 0;
                unsigned char* p = pixels + (size_t(r->Y + y) * size_t(aw) + size_t(r->X + x)) * 4;
                p[0] = p[1] = p[2] = 0xFF;
                p[3] = ink ? 0xFF : 0;
            }
    }
}

}  // namespace

bool emoji_glyphs_init(const LauncherTheme& theme, float scale, const std::string& base, const std::string& japanese,
                       const std::string& symbols, const std::string& emoji) {
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* atlas = io.Fonts;
    atlas->Clear();
    const float density = scale > 0 ? scale : 1.0f;
    const float size = theme_metric(theme, kFontSize);
    // Static because ImGui keeps only the pointer to the ranges and reads them when the atlas is
    // built.
    static const ImWchar kBase[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
    static const ImWchar kSymbols[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0,
                                       0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
    ImFontConfig cfg;
    cfg.OversampleH = cfg.OversampleV = 2;
    cfg.RasterizerMultiply = 1.0f;
    // Glyphs are rasterised at the scaled size and shrunk again through font->Scale below, which
    // keeps layout sizes unchanged but text sharp. A size of 18 at density 1.5 is rasterised at 27
    // px and laid out at 18.
    cfg.SizePixels = size * density;
    ImFont* font = nullptr;
    if (launcher_font_file_usable(base)) font = atlas->AddFontFromFileTTF(base.c_str(), size * density, &cfg, kBase);
    int drawn_punctuation[2] = {-1, -1};
    if (!font) {
        ImFontConfig def;
        def.SizePixels = size * density;
        font = atlas->AddFontDefault(&def);
        add_drawn_punctuation(atlas, font, size * density, drawn_punctuation);
    }
    // Adds a file's glyphs to the font added before it, so a base font must already be in the
    // atlas. A file that cannot be used is passed over and its characters stay missing.
    auto merge = [&](const std::string& path, const ImWchar* ranges, bool snap, int oversample = 2) {
        int offset = 0;
        if (!launcher_font_file_usable(path, &offset)) return;
        ImFontConfig m;
        m.MergeMode = true;
        m.OversampleH = m.OversampleV = oversample;
        m.PixelSnapH = snap;
        m.FontNo = 0;
        atlas->AddFontFromFileTTF(path.c_str(), size * density, &m, ranges);
    };
    merge(japanese, atlas->GetGlyphRangesJapanese(), false);
    merge(symbols, kSymbols, true);
    (void)emoji;  // outline emoji lie above U+FFFF, out of reach of the 16-bit build
    if (density != 1.0f) font->Scale = 1.0f / density;
    emoji_glyphs_place(atlas, font, size);
    // Comes after all fonts and glyphs are registered, since fetching the pixels can trigger the
    // build. It does nothing when the base font file was loaded, as both rectangle ids are still
    // -1.
    fill_drawn_punctuation(atlas, drawn_punctuation);
    launcher_apply_style(theme);
    return atlas->IsBuilt();
}

}  // namespace vantor::launcher
