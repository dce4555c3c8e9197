// Colour emoji rasterised with FreeType from the colour emoji font fontconfig finds, shaped by
// HarfBuzz so joiner, flag, keycap and skin-tone sequences become one glyph; and flags drawn
// from a sheet image.
#if VANTOR_LAUNCHER_FREETYPE
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>
#endif

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/emoji.h"
#include "platform/textures.h"

namespace vantor::launcher {
namespace {

#if VANTOR_LAUNCHER_FREETYPE
struct Rasteriser {
    bool tried = false;
    bool ready = false;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    hb_font_t* font = nullptr;
};
Rasteriser g_raster;

#endif

struct Probe {
    bool probed = false;
    bool available = false;
};
Probe g_probe;

struct FlagSheet {
    uint8_t* pixels = nullptr;
    int width = 0, height = 0, cell_w = 0, cell_h = 0;
    uint8_t present[26][26] = {};
};
FlagSheet g_sheet;

#if VANTOR_LAUNCHER_FREETYPE
// The colour emoji font's file, as fontconfig resolves "emoji" with colour glyphs.
std::string find_colour_font() {
    std::string path;
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return path;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("emoji:color=true"));
    if (pattern) {
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
            FcBool colour = FcFalse;
            FcChar8* file = nullptr;
            if (FcPatternGetBool(match, FC_COLOR, 0, &colour) == FcResultMatch && colour &&
                FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
                path = reinterpret_cast<const char*>(file);
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    FcConfigDestroy(config);
    return path;
}

bool set_up() {
    if (g_raster.tried) return g_raster.ready;
    g_raster.tried = true;
    const std::string file = find_colour_font();
    if (file.empty() || FT_Init_FreeType(&g_raster.library) != 0) return false;
    if (FT_New_Face(g_raster.library, file.c_str(), 0, &g_raster.face) != 0) return false;
    FT_Face face = g_raster.face;
    if (!FT_HAS_COLOR(face)) return false;
    // Bitmap colour fonts come in fixed strikes: take the largest and scale down from it.
    if (FT_HAS_FIXED_SIZES(face) && face->num_fixed_sizes > 0) {
        int best = 0;
        for (int i = 1; i < face->num_fixed_sizes; ++i) {
            if (face->available_sizes[i].y_ppem > face->available_sizes[best].y_ppem) best = i;
        }
        if (FT_Select_Size(face, best) != 0) return false;
    } else if (FT_Set_Pixel_Sizes(face, 0, 128) != 0) {
        return false;
    }
    g_raster.font = hb_ft_font_create_referenced(face);
    g_raster.ready = g_raster.font != nullptr;
    return g_raster.ready;
}
#endif

// Box filter of a premultiplied BGRA image into dw x dh (each target pixel averages the source
// area it covers, fractional edges weighted).
void area_scale(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh) {
    const double fx = double(sw) / dw, fy = double(sh) / dh;
    for (int y = 0; y < dh; ++y) {
        const double y0 = y * fy, y1 = (y + 1) * fy;
        for (int x = 0; x < dw; ++x) {
            const double x0 = x * fx, x1 = (x + 1) * fx;
            double acc[4] = {0, 0, 0, 0}, area = 0;
            for (int sy = int(y0); sy < sh && sy < y1; ++sy) {
                const double wy = std::fmin(y1, sy + 1.0) - std::fmax(y0, double(sy));
                if (wy <= 0) continue;
                for (int sx = int(x0); sx < sw && sx < x1; ++sx) {
                    const double wx = std::fmin(x1, sx + 1.0) - std::fmax(x0, double(sx));
                    if (wx <= 0) continue;
                    const uint8_t* p = src + (size_t(sy) * size_t(sw) + size_t(sx)) * 4;
                    const double w = wx * wy;
                    for (int k = 0; k < 4; ++k) acc[k] += p[k] * w;
                    area += w;
                }
            }
            uint8_t* q = dst + (size_t(y) * size_t(dw) + size_t(x)) * 4;
            for (int k = 0; k < 4; ++k) q[k] = area > 0 ? uint8_t(std::lround(std::fmin(255.0, acc[k] / area))) : 0;
        }
    }
}

}  // namespace

void emoji_unpremultiply_bgra(uint8_t* px, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t* p = px + i * 4;
        const unsigned a = p[3];
        unsigned b = p[0], g = p[1], r = p[2];
        if (a >= 1 && a <= 254) {
            b = b * 255 / a;
            g = g * 255 / a;
            r = r * 255 / a;
            if (b > 255) b = 255;
            if (g > 255) g = 255;
            if (r > 255) r = 255;
        }
        p[0] = uint8_t(r);
        p[1] = uint8_t(g);
        p[2] = uint8_t(b);
    }
}

void emoji_bitmap_free(EmojiBitmap* b) {
    if (!b) return;
    std::free(b->pixels);
    *b = EmojiBitmap{0, 0, nullptr};
}

int emoji_render_freetype(const char* text, size_t length, int pixel_size, EmojiBitmap* out) {
    if (!text || !out || length == 0 || pixel_size < 1) return 0;
    *out = EmojiBitmap{0, 0, nullptr};
#if !VANTOR_LAUNCHER_FREETYPE
    return 0;
}
#else
    if (!set_up()) return 0;
    FT_Face face = g_raster.face;
    hb_buffer_t* buf = hb_buffer_create();
    hb_buffer_add_utf8(buf, text, int(length), 0, int(length));
    hb_buffer_guess_segment_properties(buf);
    hb_shape(g_raster.font, buf, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
    // The strike's line box: ascender to descender, in pixels.
    const int ascender = int(face->size->metrics.ascender >> 6);
    const int line_h = int((face->size->metrics.ascender - face->size->metrics.descender) >> 6);
    int canvas_w = 0;
    for (unsigned i = 0; i < count; ++i) canvas_w += pos[i].x_advance >> 6;
    if (count == 0 || canvas_w < 1 || line_h < 1 || canvas_w > 8192 || line_h > 4096) {
        hb_buffer_destroy(buf);
        return 0;
    }
    std::vector<uint8_t> canvas(size_t(canvas_w) * size_t(line_h) * 4, 0);
    int pen = 0;
    bool drew = false;
    for (unsigned i = 0; i < count; ++i) {
        if (info[i].codepoint != 0 && FT_Load_Glyph(face, info[i].codepoint, FT_LOAD_COLOR) == 0) {
            const FT_Bitmap& bm = face->glyph->bitmap;
            if (bm.pixel_mode == FT_PIXEL_MODE_BGRA && bm.buffer) {
                const int ox = pen + (pos[i].x_offset >> 6) + face->glyph->bitmap_left;
                const int oy = ascender - face->glyph->bitmap_top - (pos[i].y_offset >> 6);
                for (unsigned y = 0; y < bm.rows; ++y) {
                    const int cy = oy + int(y);
                    if (cy < 0 || cy >= line_h) continue;
                    const uint8_t* row = bm.buffer + ptrdiff_t(y) * bm.pitch;
                    for (unsigned x = 0; x < bm.width; ++x) {
                        const int cx = ox + int(x);
                        if (cx < 0 || cx >= canvas_w) continue;
                        uint8_t* q = &canvas[(size_t(cy) * size_t(canvas_w) + size_t(cx)) * 4];
                        const uint8_t* s = row + x * 4;
                        // Premultiplied "over".
                        const unsigned inv = 255u - s[3];
                        for (int k = 0; k < 4; ++k) q[k] = uint8_t(s[k] + (q[k] * inv + 127) / 255);
                    }
                }
                drew = true;
            }
        }
        pen += pos[i].x_advance >> 6;
    }
    hb_buffer_destroy(buf);
    if (!drew) return 0;
    const int dh = pixel_size;
    int dw = int(std::lround(double(canvas_w) * dh / line_h));
    if (dw < 1) dw = 1;
    if (dw > 1024 || dh > 1024) return 0;
    auto* px = static_cast<uint8_t*>(std::malloc(size_t(dw) * size_t(dh) * 4));
    if (!px) return 0;
    area_scale(canvas.data(), canvas_w, line_h, px, dw, dh);
    emoji_unpremultiply_bgra(px, size_t(dw) * size_t(dh));
    *out = EmojiBitmap{dw, dh, px};
    return 1;
}
#endif

int emoji_backend_available() {
    if (!g_probe.probed) {
        g_probe.probed = true;
        EmojiBitmap b{};
        g_probe.available = emoji_render_freetype("\xF0\x9F\x98\x80", 4, 16, &b) == 1;
        emoji_bitmap_free(&b);
    }
    return g_probe.available ? 1 : 0;
}

const char* emoji_backend_name() { return emoji_backend_available() ? "freetype" : "none"; }

int emoji_render(const char* text, size_t length, int pixel_size, EmojiBitmap* out) {
    if (!text || length == 0 || pixel_size < 1 || !out) return 0;
    *out = EmojiBitmap{0, 0, nullptr};
    char a = 0, b = 0;
    if (flag_parse_regional_pair(text, length, &a, &b) && flag_sheet_has(a, b))
        return flag_sheet_render(a, b, pixel_size, out);
    if (!emoji_backend_available()) return 0;
    return emoji_render_freetype(text, length, pixel_size, out);
}

int emoji_render_none(const char*, size_t, int, EmojiBitmap*) { return 0; }
const char* emoji_backend_none_name() { return "none"; }

int flag_sheet_load(const char* path) {
    if (!path || !*path) return 0;
    int w = 0, h = 0;
    uint8_t* px = launcher_image_load_rgba(path, &w, &h);
    if (!px) return 0;
    if (w < 26 || h < 26 || w % 26 != 0 || h % 26 != 0) {
        launcher_image_free(px);
        return 0;
    }
    if (g_sheet.pixels) launcher_image_free(g_sheet.pixels);
    g_sheet.pixels = px;
    g_sheet.width = w;
    g_sheet.height = h;
    g_sheet.cell_w = w / 26;
    g_sheet.cell_h = h / 26;
    for (int r = 0; r < 26; ++r) {
        for (int c = 0; c < 26; ++c) {
            uint8_t present = 0;
            for (int y = 0; y < g_sheet.cell_h && !present; ++y) {
                const uint8_t* row = px + (size_t(r * g_sheet.cell_h + y) * size_t(w) + size_t(c * g_sheet.cell_w)) * 4;
                for (int x = 0; x < g_sheet.cell_w; ++x) {
                    if (row[x * 4 + 3]) {
                        present = 1;
                        break;
                    }
                }
            }
            g_sheet.present[r][c] = present;
        }
    }
    return 1;
}

int flag_sheet_loaded() { return g_sheet.pixels ? 1 : 0; }

namespace {
int letter(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a';
    return -1;
}
}  // namespace

int flag_sheet_has(char first, char second) {
    const int r = letter(first), c = letter(second);
    if (r < 0 || c < 0 || !g_sheet.pixels) return 0;
    return g_sheet.present[r][c];
}

int flag_parse_regional_pair(const char* bytes, size_t length, char* first, char* second) {
    if (!bytes || length != 8) return 0;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes);
    uint32_t a = 0, c = 0;
    if (utf8_decode_char(b, 8, &a) != 4 || utf8_decode_char(b + 4, 4, &c) != 4) return 0;
    if (a < 0x1F1E6 || a > 0x1F1FF || c < 0x1F1E6 || c > 0x1F1FF) return 0;
    if (first) *first = char('A' + (a - 0x1F1E6));
    if (second) *second = char('A' + (c - 0x1F1E6));
    return 1;
}

int flag_sheet_render(char first, char second, int s, EmojiBitmap* out) {
    const int r = letter(first), c = letter(second);
    if (r < 0 || c < 0 || !out) return 0;
    *out = EmojiBitmap{0, 0, nullptr};
    if (!g_sheet.pixels || !g_sheet.present[r][c] || s < 1) return 0;
    const int cw = g_sheet.cell_w, ch = g_sheet.cell_h;
    const int ow = int(float(cw) * float(s) / float(ch) + 0.5f);
    if (ow <= 0) return 0;
    auto* px = static_cast<uint8_t*>(std::malloc(size_t(ow) * size_t(s) * 4));
    if (!px) return 0;
    const float sy_step = float(ch) / float(s), sx_step = float(cw) / float(ow);
    for (int y = 0; y < s; ++y) {
        const int y0 = int(float(y) * sy_step);
        int y1 = int(float(y + 1) * sy_step);
        if (y1 < y0 + 1) y1 = y0 + 1;
        if (y1 > ch) y1 = ch;
        for (int x = 0; x < ow; ++x) {
            const int x0 = int(float(x) * sx_step);
            int x1 = int(float(x + 1) * sx_step);
            if (x1 < x0 + 1) x1 = x0 + 1;
            if (x1 > cw) x1 = cw;
            double sw = 0, sr = 0, sg = 0, sb = 0;
            int n = 0;
            for (int yy = y0; yy < y1; ++yy) {
                for (int xx = x0; xx < x1; ++xx) {
                    const uint8_t* p =
                        g_sheet.pixels + (size_t(r * ch + yy) * size_t(g_sheet.width) + size_t(c * cw + xx)) * 4;
                    const double w = p[3] / 255.0;
                    sw += w;
                    sr += p[0] * w;
                    sg += p[1] * w;
                    sb += p[2] * w;
                    ++n;
                }
            }
            uint8_t* q = px + (size_t(y) * size_t(ow) + size_t(x)) * 4;
            if (n == 0 || sw <= 0) {
                q[0] = q[1] = q[2] = q[3] = 0;
            } else {
                q[0] = uint8_t(sr / sw + 0.5);
                q[1] = uint8_t(sg / sw + 0.5);
                q[2] = uint8_t(sb / sw + 0.5);
                q[3] = uint8_t(sw / n * 255 + 0.5);
            }
        }
    }
    *out = EmojiBitmap{ow, s, px};
    return 1;
}

}  // namespace vantor::launcher
