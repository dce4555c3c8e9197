// Colour emoji in launcher texts: each distinct emoji sequence is rendered once by the platform's
// rasteriser, cached, given a private-use character (U+E000 + its cache index; the 16-bit ImGui
// build cannot hold the supplementary plane) and added to the font atlas at the next font build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/imgui/imgui_compat.h"
#include "model/launcher_model.h"

namespace vantor::launcher {

struct EmojiGlyph {
    std::string key;
    int32_t code_point = 0;
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    bool rendered = false;
    int32_t atlas_rect = -1;
};

struct ShellEmojiBitmap {
    int32_t width = 0, height = 0;
    uint32_t* pixels = nullptr;  // RGBA8, rows top to bottom
};

// The platform's emoji services; null members mean none.
struct EmojiRasteriser {
    bool (*find_next)(const char* text, size_t length, size_t from, size_t* begin, size_t* end) = nullptr;
    bool (*render)(const char* sequence, size_t length, int pixel_size, ShellEmojiBitmap* out) = nullptr;
    void (*bitmap_free)(ShellEmojiBitmap* bitmap) = nullptr;
    const char* (*backend_name)() = nullptr;
    bool (*backend_available)() = nullptr;
    bool (*flag_sheet_loaded)() = nullptr;
    bool (*flag_sheet_has)(char a, char b) = nullptr;
};
void launcher_set_emoji_rasteriser(const EmojiRasteriser* rasteriser);

constexpr uint32_t kEmojiCodeBase = 0xE000u;
constexpr size_t kEmojiGlyphMax = 1024;
constexpr size_t kEmojiPixelBudget = 0x7FFFFF;

extern std::vector<EmojiGlyph> g_emoji_glyphs;
extern std::unordered_map<std::string, size_t> g_emoji_glyph_index;
extern int32_t g_emoji_glyph_size;
extern size_t g_emoji_pixel_bytes;
extern bool g_emoji_rebuild_fonts;
extern bool g_emoji_backend_logged;

char* emoji_text_prepare(const char* text, char* out, size_t out_size);
// The emoji half of the font build: re-render at a new size, add custom glyphs to `font`,
// build the atlas and copy the bitmaps in (the caller then recreates the font texture).
void emoji_glyphs_place(ImFontAtlas* atlas, ImFont* font, float font_size);
void draw_country_flag(const LauncherTheme& theme, const char* code);
// Forgets every glyph (tests).
void emoji_glyphs_reset();

}  // namespace vantor::launcher
