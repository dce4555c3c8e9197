/*
 * Swaps emoji sequences in UTF-8 text for private-use characters and puts the matching bitmaps
 * into the ImGui font atlas. Preparing a text looks up or renders each sequence and raises
 * g_emoji_rebuild_fonts when a new bitmap exists; the placing step then builds the atlas with
 * those bitmaps and clears the flag. Until the first placement sets a glyph size, texts keep their
 * original bytes. The cache, its index, the size and the byte counter are unlocked globals that
 * must change together, so the calls belong on one thread.
 */
#include "shell/emoji_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "shell/widgets.h"

namespace vantor::launcher {

std::vector<EmojiGlyph> g_emoji_glyphs;
// Maps a sequence to its position in g_emoji_glyphs. Positions stay valid because glyphs are only
// appended until a reset clears both containers.
std::unordered_map<std::string, size_t> g_emoji_glyph_index;
// Rounded font size used for rendering; 0 means no font build has happened yet.
int32_t g_emoji_glyph_size = 0;
size_t g_emoji_pixel_bytes = 0;
bool g_emoji_rebuild_fonts = false;
bool g_emoji_backend_logged = false;

namespace {

EmojiRasteriser g_default_rasteriser;
EmojiRasteriser g_raster = g_default_rasteriser;

// Writes 1 to 4 bytes without a terminator and returns the count; U+E001 becomes EE 80 81.
// Surrogates and values above U+10FFFF are not checked.
size_t encode_utf8(uint32_t cp, char* out) {
    if (cp < 0x80) { out[0] = char(cp); return 1; }
    if (cp < 0x800) { out[0] = char(0xC0 | (cp >> 6)); out[1] = char(0x80 | (cp & 0x3F)); return 2; }
    if (cp < 0x10000) {
        out[0] = char(0xE0 | (cp >> 12)); out[1] = char(0x80 | ((cp >> 6) & 0x3F)); out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (cp >> 18)); out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F)); out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}

// Copies whole UTF-8 characters of [src, src+n) while they fit; returns the bytes written.
size_t copy_whole(char* dst, size_t room, const char* src, size_t n) {
    size_t take = 0;
    while (take < n) {
        const auto b = static_cast<unsigned char>(src[take]);
        // The lead byte gives the length. A stray continuation or invalid byte counts as one, so
        // the loop moves forward on malformed text too.
        size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        if (take + len > n) len = n - take;
        // Stops before a character that would be split: with 5 bytes of room, "ab" plus a 4-byte
        // emoji copies just 2 bytes.
        if (take + len > room) break;
        take += len;
    }
    std::memcpy(dst, src, take);
    return take;
}

// Renders g.key at g_emoji_glyph_size and adds 4 bytes per pixel to g_emoji_pixel_bytes. Clearing
// old pixels does not lower that counter, so a caller that re-renders has to zero it first.
bool render_into(EmojiGlyph& g) {
    g.rendered = false;
    g.pixels.clear();
    g.width = g.height = 0;
    if (!g_raster.render) return false;
    ShellEmojiBitmap bmp;
    const bool ok = g_raster.render(g.key.data(), g.key.size(), g_emoji_glyph_size, &bmp);
    if (ok && bmp.pixels && bmp.width > 0 && bmp.height > 0 && bmp.width <= 1024 && bmp.height <= 1024) {
        g.width = bmp.width;
        g.height = bmp.height;
        g.pixels.assign(bmp.pixels, bmp.pixels + size_t(bmp.width) * size_t(bmp.height));
        g.rendered = true;
        g_emoji_pixel_bytes += g.pixels.size() * 4;
    }
    // Runs after a failed or rejected render as well, so a rasteriser's bitmap_free has to cope
    // with an empty bitmap. The pixels were copied above, so the glyph does not depend on the
    // freed memory.
    if (g_raster.bitmap_free) g_raster.bitmap_free(&bmp);
    return g.rendered;
}

}  // namespace

// The table is copied, so the caller's struct need not outlive the call, but the functions it
// points to must. Glyphs already cached keep their bitmaps until a size change or a reset.
void launcher_set_emoji_rasteriser(const EmojiRasteriser* r) { g_raster = r ? *r : g_default_rasteriser; }

void emoji_glyphs_reset() {
    g_emoji_glyphs.clear();
    g_emoji_glyph_index.clear();
    g_emoji_glyph_size = 0;
    g_emoji_pixel_bytes = 0;
    g_emoji_rebuild_fonts = false;
}

// Returns a pointer to the terminator written in out, not to the start of the text. Output that
// does not fit is cut between characters. out must not overlap text, because the pieces are copied
// with memcpy.
char* emoji_text_prepare(const char* text, char* out, size_t out_size) {
    static char empty[1];
    if (!out || out_size == 0) return empty;
    size_t w = 0;
    const size_t room = out_size - 1;
    const char* s = text ? text : "";
    const size_t len = std::strlen(s);
    size_t at = 0;
    while (at < len && w < room) {
        // The range checks keep begin - at from wrapping around and make sure that at = end moves
        // forward, whatever the rasteriser reports.
        size_t begin = len, end = len;
        const bool found = g_raster.find_next && g_raster.find_next(s, len, at, &begin, &end) && begin >= at &&
                           end > begin && end <= len;
        if (!found) {
            w += copy_whole(out + w, room - w, s + at, len - at);
            break;
        }
        const size_t before = copy_whole(out + w, room - w, s + at, begin - at);
        w += before;
        // If the text before the emoji was cut, stop here; otherwise the emoji would follow a gap
        // in the text.
        if (before < begin - at) break;
        const std::string key(s + begin, end - begin);
        bool use_glyph = false;
        uint32_t cp = 0;
        if (g_emoji_glyph_size != 0) {
            auto it = g_emoji_glyph_index.find(key);
            if (it != g_emoji_glyph_index.end()) {
                use_glyph = g_emoji_glyphs[it->second].rendered;
                cp = uint32_t(g_emoji_glyphs[it->second].code_point);
            } else if (g_emoji_glyphs.size() < kEmojiGlyphMax && g_emoji_pixel_bytes <= kEmojiPixelBudget) {
                EmojiGlyph g;
                g.key = key;
                g.code_point = int32_t(kEmojiCodeBase + g_emoji_glyphs.size());
                if (render_into(g)) g_emoji_rebuild_fonts = true;
                use_glyph = g.rendered;
                cp = uint32_t(g.code_point);
                // A failed render is cached too and takes up a slot, so it is not retried on every
                // call. The third distinct sequence gets index 2 and U+E002.
                g_emoji_glyph_index.emplace(key, g_emoji_glyphs.size());
                g_emoji_glyphs.push_back(std::move(g));
            }
        }
        if (use_glyph) {
            char enc[4];
            const size_t n = encode_utf8(cp, enc);
            if (w + n > room) break;
            std::memcpy(out + w, enc, n);
            w += n;
        } else {
            const size_t n = copy_whole(out + w, room - w, key.data(), key.size());
            w += n;
            if (n < key.size()) break;
        }
        at = end;
    }
    out[w] = 0;
    return out + w;
}

void emoji_glyphs_place(ImFontAtlas* atlas, ImFont* font, float font_size) {
    const int size = int(std::lround(font_size));
    if (size != g_emoji_glyph_size) {
        // Bitmaps fit one size only, so a new rounded size (17.6 gives 18) renders the whole cache
        // again from a zeroed counter. At an unchanged size, glyphs added since the last build are
        // already right.
        g_emoji_glyph_size = size;
        g_emoji_pixel_bytes = 0;
        for (EmojiGlyph& g : g_emoji_glyphs) {
            g.rendered = false;
            g.pixels.clear();
            // Glyphs past the budget keep their slot and code point but stay unrendered, so texts
            // prepared from now on show their original bytes.
            if (g_emoji_pixel_bytes > kEmojiPixelBudget) continue;
            render_into(g);
        }
    }
    bool any = false;
    for (EmojiGlyph& g : g_emoji_glyphs) {
        g.atlas_rect = -1;
        if (g.rendered && font && atlas) {
            // Rectangles have to be registered before Build, which packs them. The advance leaves
            // one pixel after the bitmap, and the offset centres it: at font size 18, a
            // 16-pixel-high bitmap moves down by 1.
            g.atlas_rect = atlas->AddCustomRectFontGlyph(font, ImWchar(g.code_point), g.width, g.height,
                                                         float(g.width + 1),
                                                         ImVec2(0, (font_size - float(g.height)) / 2));
            any = true;
        }
    }
    if (atlas) {
        atlas->Build();
        if (any) {
            unsigned char* pixels = nullptr;
            int aw = 0, ah = 0;
            atlas->GetTexDataAsRGBA32(&pixels, &aw, &ah);
            for (const EmojiGlyph& g : g_emoji_glyphs) {
                if (g.atlas_rect < 0 || !pixels) continue;
                const ImFontAtlasCustomRect* r = atlas->GetCustomRectByIndex(g.atlas_rect);
                // An unpacked rectangle has no position in the texture, so there is nowhere to
                // copy to.
                if (!r || !r->IsPacked()) continue;
                const int cols = std::min<int>(g.width, r->Width), rows = std::min<int>(g.height, r->Height);
                // Copies row by row because the strides differ: the atlas is aw pixels wide, the
                // bitmap g.width.
                for (int y = 0; y < rows; ++y)
                    std::memcpy(pixels + (size_t(r->Y + y) * size_t(aw) + r->X) * 4, &g.pixels[size_t(y) * g.width],
                                size_t(cols) * 4);
            }
        }
    }
    g_emoji_rebuild_fonts = false;
    // Logged once per process; emoji_glyphs_reset leaves this flag alone.
    if (!g_emoji_backend_logged) {
        g_emoji_backend_logged = true;
        std::fprintf(stderr, "[hux] color emoji backend: %s; flags: %s\n",
                     g_raster.backend_name ? g_raster.backend_name() : "none",
                     g_raster.flag_sheet_loaded && g_raster.flag_sheet_loaded() ? "bundled sheet" : "provider");
    }
}

void draw_country_flag(const LauncherTheme& theme, const char* code) {
    if (!code || !code[0] || !code[1]) return;
    const char a = char(code[0] >= 'a' && code[0] <= 'z' ? code[0] - 32 : code[0]);
    const char b = char(code[1] >= 'a' && code[1] <= 'z' ? code[1] - 32 : code[1]);
    if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') return;
    const bool backend = g_raster.backend_available && g_raster.backend_available();
    const char* name = g_raster.backend_name ? g_raster.backend_name() : "none";
    // Without a backend, or with the DirectWrite one, a flag is drawn only if the flag sheet has
    // it; otherwise the letters appear in muted text, such as "[DE]".
    if (!(backend && std::strcmp(name, "directwrite") != 0)) {
        if (!(g_raster.flag_sheet_has && g_raster.flag_sheet_has(a, b))) {
            char text[8];
            std::snprintf(text, sizeof text, "[%c%c]", a, b);
            ui_text_colored(theme_colour(theme, kColMutedText), text);
            ImGui::SameLine(0, 6);
            return;
        }
    }
    char pair[9];
    // A flag is a pair of regional indicator symbols: "DE" gives U+1F1E9 and U+1F1EA. Each takes 4
    // bytes, so pair holds 8 plus the terminator.
    size_t n = encode_utf8(0x1F1E6u + uint32_t(a - 'A'), pair);
    n += encode_utf8(0x1F1E6u + uint32_t(b - 'A'), pair + n);
    pair[n] = 0;
    char shown[32];
    emoji_text_prepare(pair, shown, sizeof shown);
    ui_text(shown);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%c%c", a, b);
    ImGui::SameLine(0, 6);
}

}  // namespace vantor::launcher
