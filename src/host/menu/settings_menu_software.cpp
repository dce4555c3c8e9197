// The menu drawn into a 32-bit pixel buffer with a built-in 5x7 font, for hosts without ImGui.
// Sizes scale with e = max(1, height / 224): at 240x160 everything is drawn at e = 1.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/menu/settings_menu.h"
#include "model/launcher_model.h"

namespace vantor {

namespace {

// Seven rows of five bits, row 0 (top) in bits 0-4; bit 4 of a row is its leftmost pixel.
constexpr uint64_t g(uint64_t r0, uint64_t r1, uint64_t r2, uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6) {
    // Each argument must fit in five bits, or it spills into the next row. Row 6 ends at bit 34,
    // which is why the glyph needs 64 bits.
    return r0 | r1 << 5 | r2 << 10 | r3 << 15 | r4 << 20 | r5 << 25 | r6 << 30;
}

// Drawn for the gaps in the table and, through soft_glyph, for characters outside it.
constexpr uint64_t kFallback = g(0b01110, 0b10001, 0b00010, 0b00100, 0b00100, 0b00000, 0b00100);

// Characters 32 (space) to 95 ('_').
constexpr uint64_t kGlyphs[64] = {
    0,                                                                     // space
    g(0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00000, 0b00100),     // !
    kFallback,                                                             // "
    g(0b01010, 0b01010, 0b11111, 0b01010, 0b11111, 0b01010, 0b01010),     // #
    kFallback,                                                             // $
    g(0b11000, 0b11001, 0b00010, 0b00100, 0b01000, 0b10011, 0b00011),     // %
    kFallback,                                                             // &
    g(0b00100, 0b00100, 0b01000, 0b00000, 0b00000, 0b00000, 0b00000),     // '
    g(0b00010, 0b00100, 0b01000, 0b01000, 0b01000, 0b00100, 0b00010),     // (
    g(0b01000, 0b00100, 0b00010, 0b00010, 0b00010, 0b00100, 0b01000),     // )
    kFallback,                                                             // *
    g(0b00000, 0b00100, 0b00100, 0b11111, 0b00100, 0b00100, 0b00000),     // +
    g(0b00000, 0b00000, 0b00000, 0b00000, 0b01100, 0b00100, 0b01000),     // ,
    g(0b00000, 0b00000, 0b00000, 0b11111, 0b00000, 0b00000, 0b00000),     // -
    g(0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b01100, 0b01100),     // .
    g(0b00000, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0b00000),     // /
    g(0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110),     // 0
    g(0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110),     // 1
    g(0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111),     // 2
    g(0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110),     // 3
    g(0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010),     // 4
    g(0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110),     // 5
    g(0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110),     // 6
    g(0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000),     // 7
    g(0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110),     // 8
    g(0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100),     // 9
    g(0b00000, 0b01100, 0b01100, 0b00000, 0b01100, 0b01100, 0b00000),     // :
    kFallback,                                                             // ;
    g(0b00010, 0b00100, 0b01000, 0b10000, 0b01000, 0b00100, 0b00010),     // <
    g(0b00000, 0b00000, 0b11111, 0b00000, 0b11111, 0b00000, 0b00000),     // =
    g(0b01000, 0b00100, 0b00010, 0b00001, 0b00010, 0b00100, 0b01000),     // >
    g(0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b00000, 0b00100),     // ?
    kFallback,                                                             // @
    g(0b01110, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001),     // A
    g(0b11110, 0b10001, 0b10001, 0b11110, 0b10001, 0b10001, 0b11110),     // B
    g(0b01110, 0b10001, 0b10000, 0b10000, 0b10000, 0b10001, 0b01110),     // C
    g(0b11100, 0b10010, 0b10001, 0b10001, 0b10001, 0b10010, 0b11100),     // D
    g(0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b11111),     // E
    g(0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b10000),     // F
    g(0b01110, 0b10001, 0b10000, 0b10111, 0b10001, 0b10001, 0b01111),     // G
    g(0b10001, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001),     // H
    g(0b01110, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110),     // I
    g(0b00111, 0b00010, 0b00010, 0b00010, 0b00010, 0b10010, 0b01100),     // J
    g(0b10001, 0b10010, 0b10100, 0b11000, 0b10100, 0b10010, 0b10001),     // K
    g(0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b11111),     // L
    g(0b10001, 0b11011, 0b10101, 0b10101, 0b10001, 0b10001, 0b10001),     // M
    g(0b10001, 0b10001, 0b11001, 0b10101, 0b10011, 0b10001, 0b10001),     // N
    g(0b01110, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110),     // O
    g(0b11110, 0b10001, 0b10001, 0b11110, 0b10000, 0b10000, 0b10000),     // P
    g(0b01110, 0b10001, 0b10001, 0b10001, 0b10101, 0b10010, 0b01101),     // Q
    g(0b11110, 0b10001, 0b10001, 0b11110, 0b10100, 0b10010, 0b10001),     // R
    g(0b01111, 0b10000, 0b10000, 0b01110, 0b00001, 0b00001, 0b11110),     // S
    g(0b11111, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100),     // T
    g(0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110),     // U
    g(0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01010, 0b00100),     // V
    g(0b10001, 0b10001, 0b10001, 0b10101, 0b10101, 0b10101, 0b01010),     // W
    g(0b10001, 0b10001, 0b01010, 0b00100, 0b01010, 0b10001, 0b10001),     // X
    g(0b10001, 0b10001, 0b10001, 0b01010, 0b00100, 0b00100, 0b00100),     // Y
    g(0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0b11111),     // Z
    g(0b01110, 0b01000, 0b01000, 0b01000, 0b01000, 0b01000, 0b01110),     // [
    kFallback,                                                             // backslash
    g(0b01110, 0b00010, 0b00010, 0b00010, 0b00010, 0b00010, 0b01110),     // ]
    kFallback,                                                             // ^
    g(0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b11111),     // _
};

// Colours are 0xRRGGBB with no alpha; the drawing calls take the opacity separately.
struct Palette {
    uint32_t panel, accent, muted, rule, text, selection;
};

// In the order of the launcher's theme ids (default, GE, NES, CDI, PS, GBA, GBC, GB, NDS, N64).
constexpr Palette kPalettes[10] = {
    {0x131A28, 0x9A5CFF, 0x8690A8, 0x2B3550, 0xEBEDF6, 0x242F46},  // any other
    {0x111725, 0x16A1E6, 0x7E8AA3, 0x25344B, 0xE9ECF5, 0x1F2C43},  // GE...
    {0x181B1E, 0xE43127, 0x898E95, 0x33373C, 0xEBEBED, 0x2C2F36},  // NES
    {0x0E181F, 0xEFC162, 0x93B0B4, 0x27444B, 0xEEF4F1, 0x1A3038},  // CDI
    {0x121725, 0x2D7CFF, 0x7D89A2, 0x283147, 0xE8EBF5, 0x202C45},  // PS...
    {0x17152A, 0x766CF0, 0x8582A4, 0x342F52, 0xEBEAF4, 0x292545},  // GBA
    {0x1A121D, 0x9A5CFF, 0x97899E, 0x3B2943, 0xEEEAF0, 0x2D1F34},  // GBC
    {0x141A0F, 0x9A5CFF, 0x8A9279, 0x2D381F, 0xE9ECDF, 0x232C18},  // other GB
    {0x13151A, 0x5392EC, 0x8E97A2, 0x343B44, 0xEBEFF4, 0x212A30},  // NDS
    {0x181A1D, 0x3473DF, 0x898E97, 0x34363B, 0xECEDF0, 0x2C2E34},  // N64
};

// An id outside the table falls back to entry 0, so the index stays in bounds whatever the
// launcher returns.
const Palette& palette_for(const char* platform) {
    const int id = launcher::launcher_theme_id_for_platform(platform);
    return kPalettes[id >= 0 && id < 10 ? id : 0];
}

// Width of a line of text: 6 pixels per drawn byte, without the gap after the last glyph.
int32_t text_width(const char* text, int32_t scale) {
    // Skips the same bytes as soft_draw_text; the two must agree or right-aligned text drifts. Two
    // characters at scale 2 measure 2 * 6 * 2 - 2 = 22 pixels, and an empty line measures 0 rather
    // than a negative gap.
    int32_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p < 128) ++n;
    return n ? n * 6 * scale - scale : 0;
}

// pitch counts bytes, not pixels, so the step to a row is taken on a byte pointer.
uint32_t* pixel_row(uint32_t* pixels, int32_t pitch, int32_t y) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + size_t(pitch) * size_t(y));
}

// A view of the caller's buffer that saves passing its size and pitch along; it owns nothing.
struct Canvas {
    uint32_t* px;
    int32_t w, h, pitch;
    void fill(int32_t x, int32_t y, int32_t rw, int32_t rh, uint32_t c, int32_t a) const {
        soft_fill_rect(px, w, h, pitch, x, y, rw, rh, c, a);
    }
    void text(int32_t x, int32_t y, int32_t s, uint32_t c, const char* t, int32_t limit) const {
        soft_draw_text(px, w, h, pitch, x, y, s, c, t, limit);
    }
};

// (a * colour + (255 - a) * old) / 255 per channel and 0xFF in the alpha byte. x / 255 is
// (x + 1 + (x >> 8)) >> 8 for every x up to 65280, so nothing divides.
struct Blend {
    // The part of the blend that is the same for every pixel: the weight of the old colour and the
    // new colour already multiplied by a. add_rb carries red in its upper 16 bits and blue in its
    // lower 16.
    uint32_t ia, add_rb, add_g;
#if defined(__SSE2__)
    __m128i v_ia, v_add;
#endif
    // a must be 0 to 255, since 255 - a would wrap for more. The products are then at most 255 *
    // 255 = 65025 and fit in 16 bits.
    Blend(uint32_t colour, uint32_t a)
        : ia(255 - a), add_rb(a * ((colour >> 16) & 0xFF) << 16 | a * (colour & 0xFF)), add_g(a * ((colour >> 8) & 0xFF)) {
#if defined(__SSE2__)
        v_ia = _mm_set1_epi16(int16_t(ia));
        // _mm_set_epi16 takes the highest lane first, so blue ends up in lane 0, where unpacking a
        // pixel puts it. The alpha lanes add 0 because four() overwrites alpha anyway.
        v_add = _mm_set_epi16(0, int16_t(add_rb >> 16), int16_t(add_g), int16_t(add_rb & 0xFFFF), 0,
                              int16_t(add_rb >> 16), int16_t(add_g), int16_t(add_rb & 0xFFFF));
#endif
    }
    // Red and blue share one multiplication. Their weighted sums stay within 65025, so blue never
    // carries into red. With a = 128, a new channel of 255 over 0 gives 32640, and (32640 + 1 +
    // 127) >> 8 = 128.
    uint32_t one(uint32_t old) const {
        const uint32_t rb = (old & 0x00FF00FFu) * ia + add_rb;
        const uint32_t g = ((old >> 8) & 0xFFu) * ia + add_g;
        // 0x00010001 adds the rounding 1 to both halves at once. The largest sum is 65025 + 1 +
        // 254 = 65280, still below 65536, so the halves stay apart here too.
        const uint32_t rb8 = ((rb + 0x00010001u + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
        return 0xFF000000u | rb8 | ((g + 1 + (g >> 8)) >> 8) << 8;
    }
#if defined(__SSE2__)
    // Two pixels in 16-bit lanes (B, G, R, A each).
    __m128i lanes(__m128i half) const {
        // The low 16 bits of the product are the whole product here. Sums above 32767 look
        // negative as signed lanes, so the shifts must be the logical ones.
        const __m128i x = _mm_add_epi16(_mm_mullo_epi16(half, v_ia), v_add);
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)), 8);
    }
    // Widens the bytes to 16 bits, blends both halves and packs them again. Each lane is at most
    // 255 after the shift, so the saturating pack changes nothing. The final OR forces alpha to
    // 0xFF, just as one() does.
    __m128i four(__m128i p) const {
        const __m128i z = _mm_setzero_si128();
        const __m128i out = _mm_packus_epi16(lanes(_mm_unpacklo_epi8(p, z)), lanes(_mm_unpackhi_epi8(p, z)));
        return _mm_or_si128(out, _mm_set1_epi32(int32_t(0xFF000000u)));
    }
#endif
    // Blends row[x0, x1); with `then`, blends the result again with it (one pass, same result).
    void span(uint32_t* row, int64_t x0, int64_t x1, const Blend* then = nullptr) const {
        int64_t x = x0;
#if defined(__SSE2__)
        // Takes four pixels at a time while four remain. The loads and stores are the unaligned
        // kind because x0 can be any column.
        for (; x + 4 <= x1; x += 4) {
            __m128i p = four(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)));
            if (then) p = then->four(p);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), p);
        }
#endif
        // Finishes the last zero to three pixels, or the whole span without SSE2. one() and four()
        // have to round alike, or the seam between them would show.
        for (; x < x1; ++x) row[x] = then ? then->one(one(row[x])) : one(row[x]);
    }
};

// The backdrop over the whole buffer and the panel's fill over its rectangle, in one pass over
// the pixels (the result of the two fills one after the other).
void backdrop_and_panel(const Canvas& cv, int32_t backdrop, int32_t px, int32_t py, int32_t pw, int32_t ph,
                        uint32_t panel, int32_t panel_alpha) {
    const int32_t a = std::clamp(backdrop, 0, 255), pa = std::clamp(panel_alpha, 0, 255);
    // A fully opaque layer is cheaper as a plain fill, which writes without reading the old
    // pixels, and an empty panel leaves nothing to combine.
    if (a == 255 || pa == 255 || pw <= 0 || ph <= 0) {
        if (a > 0) cv.fill(0, 0, cv.w, cv.h, 0x000000, a);
        cv.fill(px, py, pw, ph, panel, pa);
        return;
    }
    const Blend dark(0x000000, uint32_t(a)), fill(panel, uint32_t(pa));
    // The sum is taken in 64 bits so that px + pw cannot overflow. Clamping both ends keeps the
    // three spans below inside the row and in order.
    const int64_t x0 = std::clamp<int64_t>(px, 0, cv.w), x1 = std::clamp<int64_t>(int64_t(px) + pw, 0, cv.w);
    for (int32_t y = 0; y < cv.h; ++y) {
        uint32_t* row = pixel_row(cv.px, cv.pitch, y);
        const bool in_panel = y >= py && int64_t(y) < int64_t(py) + ph && x0 < x1;
        // Rows above and below the panel only get the backdrop; with a backdrop of 0 they are not
        // touched.
        if (!in_panel) {
            if (a > 0) dark.span(row, 0, cv.w);
            continue;
        }
        if (a > 0) {
            dark.span(row, 0, x0);
            // The backdrop has to be blended first and the panel second, since the panel lies on
            // top of the darkened game.
            dark.span(row, x0, x1, &fill);
            dark.span(row, x1, cv.w);
        } else {
            fill.span(row, x0, x1);
        }
    }
}

// Draws a centred box near the top with the title and the lines of the body. It handles eight
// lines in all, so a title leaves seven for the body and the rest is dropped.
void draw_notice(const SettingsMenu* m, const Canvas& cv, int32_t e, const Palette& pal) {
    if (!settings_menu_has_notice(m)) return;
    const char* lines[8];
    char body[320];
    // The split below writes zeros over the newlines, so it works on a copy and the stored notice
    // survives for the next frame. notice_body must be at least as large as body, because the copy
    // has a fixed size.
    std::memcpy(body, m->notice_body, sizeof body);
    body[sizeof body - 1] = 0;
    int n = 0;
    if (m->notice_title[0]) lines[n++] = m->notice_title;
    if (body[0]) {
        char* p = body;
        // Each pass records a line and cuts it at its newline. A newline at the very end therefore
        // adds an empty line, which still takes up height.
        while (n < 8) {
            lines[n++] = p;
            char* nl = std::strchr(p, '\n');
            if (!nl) break;
            *nl = 0;
            p = nl + 1;
        }
    }
    int32_t widest = 0;
    for (int i = 0; i < n; ++i) widest = std::max(widest, text_width(lines[i], e));
    // The box adds 4 * e of padding on each side of the widest line but leaves at least e free at
    // each screen edge. Two lines at e = 1 make it 9 * 2 + 6 = 24 high.
    const int32_t bw = std::min(widest + 8 * e, cv.w - 2 * e), bh = 9 * e * n + 6 * e;
    const int32_t bx = (cv.w - bw) / 2, by = 4 * e;
    cv.fill(bx, by, bw, bh, pal.panel, int32_t(230.0f * m->opacity));
    soft_stroke_rect(cv.px, cv.w, cv.h, cv.pitch, bx, by, bw, bh, std::max(1, e / 2), pal.accent);
    for (int i = 0; i < n; ++i) {
        // Lines sit 9 * e apart: 8, 17, 26 at e = 1.
        const int32_t y = i == 0 ? 8 * e : 17 * e + (i - 1) * 9 * e;
        // Without a title the first line belongs to the body and takes the normal text colour.
        const bool title = i == 0 && m->notice_title[0];
        cv.text(bx + 4 * e, y, e, title ? pal.accent : pal.text, lines[i], bx + bw - 4 * e);
    }
}

}  // namespace

// Lower case borrows the capitals, so the table needs no second alphabet. The range test keeps the
// index within 0 to 63.
uint64_t soft_glyph(unsigned char c) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c < 32 || c > 95) return kFallback;
    return kGlyphs[c - 32];
}

// Clips the rectangle to the buffer and blends it, so callers may pass positions partly or wholly
// outside. The other drawing functions lean on this clipping.
void soft_fill_rect(uint32_t* pixels, int32_t width, int32_t height, int32_t pitch, int32_t x, int32_t y, int32_t w,
                    int32_t h, uint32_t colour, int32_t alpha) {
    if (!pixels || w <= 0 || h <= 0) return;
    // The edges are computed in 64 bits because x + w may exceed 32.
    const int64_t x0 = std::max<int64_t>(0, x), y0 = std::max<int64_t>(0, y);
    const int64_t x1 = std::min<int64_t>(width, int64_t(x) + w), y1 = std::min<int64_t>(height, int64_t(y) + h);
    if (x0 >= x1 || y0 >= y1) return;
    const uint32_t a = uint32_t(std::clamp(alpha, 0, 255));
    // The opaque case needs nothing from the old pixels and overwrites them.
    if (a == 255) {
        const uint32_t solid = 0xFF000000u | (colour & 0xFFFFFFu);
        for (int64_t yy = y0; yy < y1; ++yy) {
            uint32_t* row = pixel_row(pixels, pitch, int32_t(yy));
            std::fill(row + x0, row + x1, solid);
        }
        return;
    }
    const Blend b(colour, a);
    // Alpha 0 still passes through here: the colours come out unchanged, but the alpha byte
    // becomes 0xFF.
    for (int64_t yy = y0; yy < y1; ++yy) b.span(pixel_row(pixels, pitch, int32_t(yy)), x0, x1);
}

void soft_stroke_rect(uint32_t* pixels, int32_t width, int32_t height, int32_t pitch, int32_t x, int32_t y, int32_t w,
                      int32_t h, int32_t thickness, uint32_t colour) {
    if (thickness <= 0 || w <= 0 || h <= 0) return;
    // The border grows inwards, and this limit keeps it within a rectangle thinner than the
    // border. The corners are painted twice, which does not show because the fills are opaque.
    const int32_t t = std::min({thickness, w, h});
    soft_fill_rect(pixels, width, height, pitch, x, y, w, t, colour, 255);
    soft_fill_rect(pixels, width, height, pitch, x, y + h - t, w, t, colour, 255);
    soft_fill_rect(pixels, width, height, pitch, x, y, t, h, colour, 255);
    soft_fill_rect(pixels, width, height, pitch, x + w - t, y, t, h, colour, 255);
}

// Draws one line of text with its top left corner at x, y. Nothing wraps: a newline is just
// another character outside the font, which is why draw_notice splits its text first.
void soft_draw_text(uint32_t* pixels, int32_t width, int32_t height, int32_t pitch, int32_t x, int32_t y, int32_t scale,
                    uint32_t colour, const char* text, int32_t right_limit) {
    if (!pixels || !text || scale <= 0) return;
    int64_t pen = x;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        // Every byte of a multi-byte UTF-8 character is 128 or more, so such a character
        // disappears without leaving a gap.
        if (*p >= 128) continue;
        // Stops before a glyph that would cross the limit, so no letter is cut in half. From x =
        // 10 with a limit of 20 at scale 1, the first glyph ends at 15 and fits; the second would
        // end at 21 and is left out.
        if (pen + 5 * scale > right_limit) break;
        const uint64_t glyph = soft_glyph(*p);
        // Column 0 reads bit 4 of its row, the leftmost pixel. Each set bit becomes a square of
        // scale by scale pixels.
        for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 5; ++c)
                if ((glyph >> (5 * r + (4 - c))) & 1u)
                    soft_fill_rect(pixels, width, height, pitch, int32_t(pen + c * scale), y + r * scale, scale, scale,
                                   colour, 255);
        pen += 6 * scale;
    }
}

// Draws one frame from back to front: backdrop and panel, heading, list, footer, then the notice.
// A closed menu draws only the notice. It also counts the toast down, so it should run once per
// displayed frame.
void settings_menu_draw_software(SettingsMenu* m, uint32_t* pixels, int32_t width, int32_t height, int32_t pitch) {
    // pitch may exceed the row size for padded buffers but never fall below it, or rows would
    // overlap.
    if (!m || !pixels || width <= 0 || height <= 0 || int64_t(pitch) < 4 * int64_t(width)) return;
    const int32_t e = std::max(1, height / 224);
    const Palette& pal = palette_for(m->desc.platform);
    const Canvas cv{pixels, width, height, pitch};
    if (!m->open) {
        draw_notice(m, cv, e, pal);
        return;
    }
    // Scales dim to an alpha: a dim of 1 comes to about 221. The min stops larger values at
    // opaque.
    const int32_t backdrop = std::min(255, int32_t(130.0f * m->dim / (150.0f / 255.0f)));
    // At 240x160 the panel is min(244, 228) = 228 wide and starts at x = 6; larger screens keep it
    // centred.
    const int32_t pw = std::min(244 * e, width - 12 * e), x0 = (width - pw) / 2, y0 = 6 * e;
    backdrop_and_panel(cv, backdrop, x0, y0, pw, height - 12 * e, pal.panel, int32_t(238.0f * m->opacity));
    soft_stroke_rect(pixels, width, height, pitch, x0, y0, pw, height - 12 * e, e, pal.accent);
    const int32_t tx = x0 + 8 * e, rx = x0 + pw - 8 * e;

    // Heading, with the subtitle or (inside a sub-page) the page title beside it.
    const char* title = m->desc.title && *m->desc.title ? m->desc.title : "Settings";
    // Declared out here because side may point into it and is used well after the block that fills
    // it.
    char page[256];
    const char* side = m->desc.subtitle ? m->desc.subtitle : "";
    if (m->focus_rows && m->page_path[0]) {
        settings_menu_page_title(m, page, sizeof page);
        side = page;
    }
    cv.text(tx, 14 * e, e, pal.accent, title, rx);
    const int32_t tw = text_width(title, e), sw = text_width(side, e);
    // Moves the side text to a line of its own when both would not fit, and everything in the list
    // moves down with it. At 240x160 there are 212 pixels: "Settings" takes 47 and the gap 4, so a
    // side text wider than 161 moves.
    const int32_t shift = pw - 16 * e < tw + sw + 4 * e && *side ? 10 * e : 0;
    // A side text wider than the panel starts at the left margin and loses its end instead of its
    // beginning.
    if (*side) cv.text(std::max(tx, rx - sw), 14 * e + shift, e, pal.muted, side, rx);
    cv.fill(tx, 30 * e + shift, pw - 16 * e, e, pal.rule, 255);

    // The list: sections, or the rows of the current page.
    const int32_t first_y = 38 * e + shift, pitch_y = 15 * e;
    // At 240x160 without a shift this is (160 - 34 - 38) / 15 = 5 rows. At least one row is kept
    // however low the buffer is.
    const int32_t visible = std::max(1, (height - 34 * e - first_y) / pitch_y);
    const uint64_t count = settings_menu_list_count(m), selected = settings_menu_list_index(m);
    // Scrolls just far enough to keep the selection as the last visible row: with 5 rows and row 7
    // selected the list starts at 3. The test comes first because the unsigned subtraction would
    // wrap for small indices.
    const uint64_t start = selected < uint64_t(visible) ? 0 : selected - uint64_t(visible) + 1;
    const SettingsMenuItem* selected_item = nullptr;
    bool selected_sub = false;
    for (uint64_t i = start; i < count && i < start + uint64_t(visible); ++i) {
        const int32_t y = first_y + int32_t(i - start) * pitch_y;
        const bool sel = i == selected;
        // Drawn before the row's text, which would otherwise be covered. The bar is as tall as the
        // row spacing.
        if (sel) cv.fill(x0 + 4 * e, y - 3 * e, pw - 8 * e, 15 * e, pal.selection, 255);
        SettingsMenuRowInfo info;
        // A row without info stays blank but keeps its place, so the rows after it do not move up.
        if (!settings_menu_row_info(m, i, &info)) continue;
        if (!info.item) {  // a section or a sub-page
            cv.text(tx, y, e, sel ? pal.text : pal.muted, info.label, rx - 12 * e);
            cv.text(rx - 5 * e, y, e, sel ? pal.accent : pal.muted, ">", rx);
            if (sel && m->focus_rows) selected_sub = true;
            continue;
        }
        if (sel) selected_item = info.item;
        // A disabled row can still be selected: it gets the bar but keeps the muted colours.
        const bool lit = sel && info.enabled;
        // The value is placed first, flush right, and the label has to end 8 * e before it. A long
        // label is therefore cut rather than running into the value.
        const int32_t vx = rx - text_width(info.value, e);
        cv.text(vx, y, e, lit ? pal.accent : pal.muted, info.value, rx);
        cv.text(tx, y, e, lit ? pal.text : pal.muted, info.label, vx - 8 * e);
    }

    // Footer: the hint and the toast.
    cv.fill(tx, height - 38 * e, pw - 16 * e, e, pal.rule, 255);
    // The general key hint stays for the section list and for rows without a help text; a selected
    // sub-page or a row's own help replaces it.
    const char* hint = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
    if (m->focus_rows && selected_sub)
        hint = "ENTER OPEN  ESC BACK";
    else if (m->focus_rows && selected_item && selected_item->help && *selected_item->help)
        hint = selected_item->help;
    cv.text(tx, height - 31 * e, e, pal.muted, hint, rx);
    // The frame is used up after drawing, so a count of 1 still shows the toast once. The count
    // stands still while the menu is closed, because that path returns earlier.
    if (m->toast_frames > 0) {
        cv.text(rx - text_width(m->toast, e), height - 18 * e, e, pal.accent, m->toast, rx);
        --m->toast_frames;
    }
    // Comes last so that the notice lies over the open panel.
    draw_notice(m, cv, e, pal);
}

}  // namespace vantor
