/*
 * Builds a lookup table from 15-bit colour to corrected RGB and runs whole frames through it.
 * build_screen_color_table clears the caller's table, fills it through build_lcd or build_classic,
 * and can also pack it into 32-bit texels. The two frame functions reduce each pixel to a table
 * index, so the costly power and matrix maths is paid once per table entry rather than once per
 * pixel. Without a table they copy or pack the source colours unchanged. The table object is the
 * only state passed between building and drawing, and nothing here locks it.
 */
#include "host/screen_color.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VANTOR_SCREEN_COLOR_SSSE3 1
#else
#define VANTOR_SCREEN_COLOR_SSSE3 0
#endif

namespace vantor {
namespace {

// Five bits for each of three channels, 32 * 32 * 32. In an index red sits in bits 0-4, green in
// 5-9 and blue in 10-14, and both builders and both frame functions rely on that layout.
constexpr uint32_t kEntries = 32768;

struct Xy {
    double x, y;
};

// Chromaticities describe the panel's primaries and white. Luminance scales each channel's linear
// level before the matrix, and black lifts the result after it.
struct LcdProfile {
    Xy r, g, b, white;
    double luminance, black;
    double gamma_base, gamma_slope, default_c;  // gamma = base + slope * c
};

// Rows follow profile ids 1 to 3, so lookups use id - 1. The last row has a zero slope, which
// makes its gamma 2.2 whatever the parameter is.
constexpr LcdProfile kLcd[3] = {
    {{0.4925, 0.31}, {0.315, 0.4825}, {0.1625, 0.1925}, {0.3127, 0.329}, 0.91, 0.055, 2.2, 1.6, 0.7},
    {{0.4925, 0.31}, {0.315, 0.4825}, {0.1625, 0.1925}, {0.3127, 0.329}, 0.91, 0.03, 2.2, 1.6, 0.15},
    {{0.6191, 0.3454}, {0.3269, 0.6003}, {0.1436, 0.0893}, {0.3127, 0.329}, 0.935, 0.002, 2.2, 0.0, 0.0},
};

using M3 = double[9];

// Cofactors divided by the determinant. The inputs are copied to locals first, so m and out may be
// the same array; the determinant must not be zero, which for primaries means they may not lie on
// one line.
void invert(const M3 m, M3 out) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    out[0] = (e * i - f * h) / det;
    out[1] = (c * h - b * i) / det;
    out[2] = (b * f - c * e) / det;
    out[3] = (f * g - d * i) / det;
    out[4] = (a * i - c * g) / det;
    out[5] = (c * d - a * f) / det;
    out[6] = (d * h - e * g) / det;
    out[7] = (b * g - a * h) / det;
    out[8] = (a * e - b * d) / det;
}

// Here out must differ from a and b, because it is written while they are still being read.
void multiply(const M3 a, const M3 b, M3 out) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
}

// RGB -> XYZ of a primary set with its white point.
void rgb_to_xyz(Xy r, Xy g, Xy b, Xy w, M3 out) {
    const Xy p[3] = {r, g, b};
    M3 m;
    for (int c = 0; c < 3; ++c) {
        // Each column is the XYZ of one primary with Y set to 1: x/y, 1 and z/y, where z is 1 - x
        // - y.
        m[0 + c] = p[c].x / p[c].y;
        m[3 + c] = 1.0;
        m[6 + c] = (1.0 - p[c].x - p[c].y) / p[c].y;
    }
    M3 inv;
    invert(m, inv);
    const double wx = w.x / w.y, wy = 1.0, wz = (1.0 - w.x - w.y) / w.y;
    double s[3];
    // Solves for the brightness of each primary that makes RGB (1, 1, 1) land exactly on the white
    // point; the loop below scales the columns by it.
    for (int i = 0; i < 3; ++i) s[i] = inv[i * 3] * wx + inv[i * 3 + 1] * wy + inv[i * 3 + 2] * wz;
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c) out[row * 3 + c] = m[row * 3 + c] * s[c];
}

// Rounds to nearest by adding a half before truncation: 0.5 gives 127.5 + 0.5 = 128. Values above
// 1 saturate at 255.
uint8_t to_byte(double v) {
    if (v < 0) return 0;
    return uint8_t(std::trunc(std::fmin(1.0, v) * 255.0 + 0.5));
}

double srgb_encode(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }

double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

void build_lcd(uint8_t* lut, const ScreenColorConfig& cfg) {
    const LcdProfile& p = kLcd[cfg.profile - 1];
    // A negative parameter selects the profile's default and values above 1 are capped. For
    // profile 2 the default 0.15 gives a gamma of 2.2 + 1.6 * 0.15 = 2.44.
    double c = cfg.parameter >= 0 ? std::fmin(cfg.parameter, 1.0) : p.default_c;
    const double gamma = p.gamma_base + p.gamma_slope * c;
    M3 conv;
    screen_color_matrix(cfg.profile, cfg.target, conv);
    double level[32];
    // A channel has only 32 possible inputs, so its power is computed once here. Full level 31
    // yields the luminance itself, for example 0.91, not 1.
    for (int v = 0; v < 32; ++v) level[v] = std::fmin(1.0, std::pow(v / 31.0, gamma) * p.luminance);
    for (uint32_t i = 0; i < kEntries; ++i) {
        const double in[3] = {level[i & 31], level[(i >> 5) & 31], level[(i >> 10) & 31]};
        for (int ch = 0; ch < 3; ++ch) {
            double v = conv[ch * 3] * in[0] + conv[ch * 3 + 1] * in[1] + conv[ch * 3 + 2] * in[2];
            // Colours outside the target's gamut leave the matrix below 0 or above 1. Clamping
            // must come before the black lift, so that the lifted value stays between black and 1.
            v = clamp01(v);
            v = p.black + (1.0 - p.black) * v;
            lut[i * 3 + ch] = to_byte(srgb_encode(v));
        }
    }
}

void build_classic(uint8_t* lut) {
    for (uint32_t i = 0; i < kEntries; ++i) {
        // Channels are linearised with a gamma of 4, mixed, then encoded with 1/2.2. The mixing
        // rows sum to 305, 270 and 280 over 255, so mixed values can exceed 1; the 255/280 factor
        // brings them back, and full white becomes 252, 238, 242.
        const double r = std::pow((i & 31) / 31.0, 4), g = std::pow(((i >> 5) & 31) / 31.0, 4),
                     b = std::pow(((i >> 10) & 31) / 31.0, 4);
        const double mix[3] = {(255 * r + 50 * g + 0 * b) / 255, (10 * r + 230 * g + 30 * b) / 255,
                               (50 * r + 10 * g + 220 * b) / 255};
        for (int ch = 0; ch < 3; ++ch) lut[i * 3 + ch] = to_byte(std::pow(mix[ch], 1 / 2.2) * (255.0 / 280.0));
    }
}

// The names give the order from the highest byte of the integer down, with alpha fixed at opaque.
// For r 0x12, g 0x34, b 0x56 this gives 0xFF123456 and pack_abgr gives 0xFF563412.
inline uint32_t pack_argb(uint8_t r, uint8_t g, uint8_t b) { return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b; }
inline uint32_t pack_abgr(uint8_t r, uint8_t g, uint8_t b) { return 0xFF000000u | uint32_t(b) << 16 | uint32_t(g) << 8 | r; }

#if VANTOR_SCREEN_COLOR_SSSE3
bool host_has_ssse3() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3") != 0);
    return has;
}

// Texels of the plain (uncorrected) frame, four pixels per byte shuffle: each 16-byte load holds
// four 3-byte pixels and four bytes of the next ones, so the last load must still end inside the
// frame. Returns the pixels done; the caller packs the rest.
__attribute__((target("ssse3"))) uint64_t pack_plain_ssse3(const uint8_t* src, uint32_t* dst, uint64_t n, bool abgr) {
    // Texel bytes in memory, lowest first: ARGB is B, G, R, 0xFF; ABGR is R, G, B, 0xFF.
    const __m128i argb = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i abgr_order = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i order = abgr ? abgr_order : argb;
    // A shuffle index of -1 writes a zero byte, which the OR with this mask then turns into 0xFF
    // alpha.
    const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    uint64_t i = 0;
    for (; i + 6 <= n; i += 4, src += 12) {  // 16 bytes read from 18 available
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_or_si128(_mm_shuffle_epi8(v, order), alpha));
    }
    return i;
}
#endif

}  // namespace

// Goes from panel RGB to XYZ and on to target RGB, for linear values. Both sides share one white
// point, so equal channels stay equal. The profile indexes kLcd unchecked and must be 1 to 3.
void screen_color_matrix(int32_t profile, int32_t target, double out[9]) {
    const LcdProfile& p = kLcd[profile - 1];
    const Xy white{0.3127, 0.329};
    M3 src, dst, dst_inv;
    rgb_to_xyz(p.r, p.g, p.b, p.white, src);
    if (target == 1)
        rgb_to_xyz({0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}, white, dst);
    else
        rgb_to_xyz({0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, white, dst);
    invert(dst, dst_inv);
    multiply(dst_inv, src, out);
}

bool screen_profile_from_name(const char* name, size_t length, int32_t* id) {
    static constexpr const char* kNames[] = {"raw", "unlit", "frontlit", "backlit", "classic"};
    if (!name) return false;
    for (int32_t i = 0; i < 5; ++i) {
        // Comparing lengths first keeps memcmp inside the given name, which need not be
        // zero-terminated. The position in kNames is the profile id, so its order must match
        // ScreenProfile; id is left untouched when nothing matches.
        if (std::strlen(kNames[i]) == length && std::memcmp(kNames[i], name, length) == 0) {
            if (id) *id = i;
            return true;
        }
    }
    return false;
}

// Reuses the texel buffer if there is one. The stored order matters because
// screen_color_pack_frame uses these texels only when it equals the order it wants.
void ScreenColorTable::pack(int32_t order) {
    if (!rgb_lut) return;
    if (!packed_lut) packed_lut.reset(new uint32_t[kEntries]);
    for (uint32_t i = 0; i < kEntries; ++i) {
        const uint8_t* e = &rgb_lut[i * 3];
        packed_lut[i] = order == packing_abgr ? pack_abgr(e[0], e[1], e[2]) : pack_argb(e[0], e[1], e[2]);
    }
    packing = order;
}

void ScreenColorTable::ensure_packed(int32_t order) {
    if (rgb_lut && order != packing_none) pack(order);
}

void build_screen_color_table(ScreenColorTable& out, const ScreenColorConfig& config, int32_t packing) {
    out.rgb_lut.reset();
    out.packed_lut.reset();
    out.packing = packing_none;
    out.identity = false;
    // Ids out of range are treated like raw: both tables stay null, and the frame functions take
    // their uncorrected path.
    if (config.profile <= screen_raw || config.profile > screen_classic) {
        out.identity = true;
        return;
    }
    out.rgb_lut.reset(new uint8_t[kEntries * 3]);
    if (config.profile == screen_classic)
        build_classic(out.rgb_lut.get());
    else
        build_lcd(out.rgb_lut.get(), config);
    if (packing == packing_argb || packing == packing_abgr) out.pack(packing);
}

void screen_color_apply_rgb24(const ScreenColorTable* table, const uint8_t* src, uint8_t* dst, int width, int height) {
    if (!src || !dst || width <= 0 || height <= 0) return;
    const uint64_t n = uint64_t(width) * uint64_t(height);
    if (!table || !table->rgb_lut) {
        // Source and destination may overlap here, hence memmove; an identical pointer needs no
        // work.
        if (src != dst) std::memmove(dst, src, size_t(n * 3));
        return;
    }
    const uint8_t* lut = table->rgb_lut.get();
    for (uint64_t i = 0; i < n; ++i) {
        // The index is computed from all three source bytes before any is overwritten, so
        // converting a frame in place works.
        const uint8_t* e = lut + size_t(screen_color_index(src[i * 3], src[i * 3 + 1], src[i * 3 + 2])) * 3;
        dst[i * 3] = e[0];
        dst[i * 3 + 1] = e[1];
        dst[i * 3 + 2] = e[2];
    }
}

// Tries the fastest source first: ready texels in the wanted order, then the RGB table packed per
// pixel, then the plain colours.
void screen_color_pack_frame(const ScreenColorTable* table, const uint8_t* src, uint32_t* dst, int width, int height,
                             bool abgr) {
    if (!src || !dst || width <= 0 || height <= 0) return;
    const uint64_t n = uint64_t(width) * uint64_t(height);
    const int32_t want = abgr ? packing_abgr : packing_argb;
    if (table && table->packed_lut && table->packing == want) {
        const uint32_t* lut = table->packed_lut.get();
        uint64_t i = 0;
        // Four pixels from three little-endian words: the index takes the top five bits of each byte.
        for (; i + 4 <= n; i += 4, src += 12) {
            // The words hold R0 G0 B0 R1, G1 B1 R2 G2 and B2 R3 G3 B3, lowest byte first, so
            // pixels 1 and 2 straddle two words. For a first pixel of 255, 0, 8 the shifts give 31
            // | 0 | 1024 = 1055, the same as screen_color_index.
            uint32_t a, b, c;
            std::memcpy(&a, src, 4);
            std::memcpy(&b, src + 4, 4);
            std::memcpy(&c, src + 8, 4);
            dst[i] = lut[(a >> 3 & 0x1F) | (a >> 6 & 0x3E0) | (a >> 9 & 0x7C00)];
            dst[i + 1] = lut[(a >> 27) | (b << 2 & 0x3E0) | (b >> 1 & 0x7C00)];
            dst[i + 2] = lut[(b >> 19 & 0x1F) | (b >> 22 & 0x3E0) | (c << 7 & 0x7C00)];
            dst[i + 3] = lut[(c >> 11 & 0x1F) | (c >> 14 & 0x3E0) | (c >> 17 & 0x7C00)];
        }
        for (; i < n; ++i, src += 3) dst[i] = lut[screen_color_index(src[0], src[1], src[2])];
        return;
    }
    if (table && table->rgb_lut) {
        const uint8_t* lut = table->rgb_lut.get();
        for (uint64_t i = 0; i < n; ++i, src += 3) {
            const uint8_t* e = lut + size_t(screen_color_index(src[0], src[1], src[2])) * 3;
            dst[i] = abgr ? pack_abgr(e[0], e[1], e[2]) : pack_argb(e[0], e[1], e[2]);
        }
        return;
    }
    uint64_t i = 0;
#if VANTOR_SCREEN_COLOR_SSSE3
    if (host_has_ssse3()) i = pack_plain_ssse3(src, dst, n, abgr);
    // Skips the source bytes already packed, so that src and i agree when the scalar loop finishes
    // the frame.
    src += i * 3;
#endif
    if (abgr)
        for (; i < n; ++i, src += 3) dst[i] = pack_abgr(src[0], src[1], src[2]);
    else
        for (; i < n; ++i, src += 3) dst[i] = pack_argb(src[0], src[1], src[2]);
}

const char* presentation_path_label() { return "HLE (fused native texture packing; RGB24 capability fallback)"; }

}  // namespace vantor
