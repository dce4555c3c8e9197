// Native line compositor: window control, the layer stack of backgrounds, plugin layers and
// objects, colour effects and RGB24 output for one 240-pixel line.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

// The 512-bit intrinsics leave lanes "undefined" through self-initialised locals, which the
// compiler reports where they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/ppu_internal.h"
#include "gba/ppu/ppu_overrides.h"
#include "gba/ppu/video_memory_watch.h"

namespace gba {

namespace {

inline void place(NativeLineContext& c, uint32_t x, const LayerPixel& p) {
    layer_pixel_insert(c.top[x], c.second[x], p);
}

inline bool win_vertical(uint16_t winv, uint32_t line) {
    const uint32_t y1 = winv >> 8, y2 = winv & 0xFF;
    if (line < y1) return false;
    if (y2 <= 160 && y2 >= y1) return line < y2;
    return true;
}

inline void win_horizontal(uint16_t winh, uint32_t& x1, uint32_t& x2) {
    x1 = winh >> 8;
    x2 = winh & 0xFF;
    if (x2 > 240 || x2 < x1) x2 = 240;
}

}  // namespace

void native_window_row(uint8_t* out, uint32_t line, uint16_t dispcnt, const uint8_t* regs, const uint8_t* objwin,
                       bool use_objwin) {
    if ((dispcnt & 0xE000) == 0) {
        std::memset(out, 0x3F, 240);
        return;
    }
    const uint16_t winin = rd16(regs, 0x48), winout = rd16(regs, 0x4A);
    const uint8_t outside = winout & 0x3F;
    const uint8_t objv = (winout >> 8) & 0x3F;
    if (use_objwin && objwin) {
        for (uint32_t x = 0; x < 240; ++x) out[x] = objwin[x] ? objv : outside;
    } else {
        std::memset(out, outside, 240);
    }
    // Window 1 first, then window 0 over it: window 0 wins where they overlap.
    for (int w = 1; w >= 0; --w) {
        if (!(dispcnt & (0x2000u << w))) continue;
        if (!win_vertical(rd16(regs, 0x44 + 2 * w), line)) continue;
        uint32_t x1, x2;
        win_horizontal(rd16(regs, 0x40 + 2 * w), x1, x2);
        const uint8_t bits = (winin >> (8 * w)) & 0x3F;
        for (uint32_t x = x1; x < x2; ++x) out[x] = bits;
    }
}

namespace {

// Shared walk over one object's pixels on a line. `emit(sx, palette_index)` gets each opaque pixel
// with sx inside 0..239.
// `lo` .. `hi` - 1 is the range of screen columns drawn (0 .. 239 on a native line).
template <typename Emit>
void walk_object(uint32_t i, uint32_t line, uint16_t dispcnt, const uint8_t* vram, const uint8_t* oam,
                 bool mode2_only, bool projection, bool force_double, Emit&& emit, int32_t lo = 0,
                 int32_t hi = 240) {
    const uint16_t a0 = rd16(oam, i * 8), a1 = rd16(oam, i * 8 + 2), a2 = rd16(oam, i * 8 + 4);
    const bool affine = a0 & 0x100;
    if (!affine && (a0 & 0x200)) return;
    const uint32_t mode = (a0 >> 10) & 3;
    if (mode2_only ? mode != 2 : (mode == 2 || mode == 3)) return;
    const uint32_t shape = a0 >> 14;
    if (shape == 3) return;
    const uint32_t tile = a2 & 0x3FF;
    if ((dispcnt & 7) > 2 && tile < 512) return;
    if (force_double && !affine) return;
    const ObjSize sz = obj_size(shape, (a1 >> 14) & 3);
    const int32_t w = int32_t(sz.w), h = int32_t(sz.h);
    int32_t y = a0 & 0xFF;
    if (y >= 160) y -= 256;
    if (!projection) {
        // Without a projection the box stays put: reject objects off this line early.
        const int32_t box_h = (affine && ((a0 & 0x200) || force_double)) ? 2 * h : h;
        if (int32_t(line) < y || int32_t(line) >= y + box_h) return;
    }
    int32_t x = a1 & 0x1FF;
    if (x >= 256) x -= 512;
    const bool c256 = a0 & 0x2000;
    const bool one_d = dispcnt & 0x40;
    const uint32_t bank = a2 >> 12;
    const int32_t l = int32_t(line);
    if (affine) {
        const bool dbl = (a0 & 0x200) || force_double;
        const int32_t bw = dbl ? 2 * w : w, bh = dbl ? 2 * h : h;
        if (projection) {
            const uint64_t r = ppu_project_object(&x, &y, bw, bh, tile, false, i);
            if (uint32_t(r) == ObjAction::hide) return;
        }
        const int32_t row = l - y;
        if (row < 0 || row >= bh) return;
        const uint32_t g = (a1 >> 9) & 31;
        const int32_t pa = int16_t(rd16(oam, g * 32 + 6)), pb = int16_t(rd16(oam, g * 32 + 14));
        const int32_t pc = int16_t(rd16(oam, g * 32 + 22)), pd = int16_t(rd16(oam, g * 32 + 30));
        const int32_t iy = row - bh / 2, ix = -bw / 2;
        int32_t tx = pa * ix + pb * iy, ty = pc * ix + pd * iy;
        for (int32_t sx = x; sx < x + bw; ++sx, tx += pa, ty += pc) {
            if (sx < lo || sx >= hi) continue;
            const int32_t u = (tx >> 8) + w / 2, v = (ty >> 8) + h / 2;
            if (u < 0 || u >= w || v < 0 || v >= h) continue;
            const uint32_t idx = obj_texel(vram, tile, uint32_t(u), uint32_t(v), uint32_t(w), c256, one_d, bank);
            if (idx) emit(sx, idx);
        }
        return;
    }
    uint32_t S = 256;
    if (projection) {
        const uint64_t r = ppu_project_object(&x, &y, w, h, tile, true, i);
        if (uint32_t(r) == ObjAction::hide) return;
        S = uint32_t(r >> 32);
    }
    int32_t sw = int32_t((uint32_t(w) * S + 128) >> 8), sh = int32_t((uint32_t(h) * S + 128) >> 8);
    if (sw < 1) sw = 1;
    if (sh < 1) sh = 1;
    const int32_t row = l - y;
    if (row < 0 || row >= sh) return;
    int32_t v = ((2 * row + 1) * h) / (2 * sh);
    if (a1 & 0x2000) v = h - 1 - v;
    const bool hflip = a1 & 0x1000;
    int32_t c0 = x < lo ? lo - x : 0;
    int32_t c1 = x + sw > hi ? hi - x : sw;
    // The texel row of source row v: tile columns follow each other 32 (16 colours) or 64 bytes
    // apart from the row's first tile in both mappings.
    const uint32_t row_tile = one_d ? tile + uint32_t(v >> 3) * uint32_t(w / 8) * (c256 ? 2 : 1)
                                    : tile + uint32_t(v >> 3) * 32;
    const uint32_t row_base = 0x10000 + row_tile * 32 + uint32_t(v & 7) * (c256 ? 8 : 4);
    for (int32_t c = c0; c < c1; ++c) {
        int32_t u = S == 256 ? c : ((2 * c + 1) * w) / (2 * sw);
        if (hflip) u = w - 1 - u;
        uint32_t idx;
        if (c256) {
            const uint32_t addr = row_base + uint32_t(u >> 3) * 64 + uint32_t(u & 7);
            idx = addr < kVramSize ? vram[addr] : 0;
            if (idx) idx += 256;
        } else {
            const uint32_t addr = row_base + uint32_t(u >> 3) * 32 + (uint32_t(u & 7) >> 1);
            const uint32_t byte = addr < kVramSize ? vram[addr] : 0;
            idx = (u & 1) ? (byte >> 4) : (byte & 0xF);
            if (idx) idx += 256 + bank * 16;
        }
        if (idx) emit(x + c, idx);
    }
}

}  // namespace

namespace {

// Whether the span compositor may take its hand-vectorised forms (off: the baseline forms only,
// which the picture tests then check against the reference).
bool g_span_vectors = true;

// Whether the host has the 256-bit forms. Read once at start-up (a function-local static would
// test its guard on every call).
const bool g_host_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);

// The 512-bit forms (32 words a lane set, whole-palette table lookups): the host has the byte and
// word instructions and they are not switched off. They need the 256-bit forms as well.
bool g_span_wide_vectors = true;
const bool g_host_avx512 = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") != 0 &&
                                                      __builtin_cpu_supports("avx512bw") != 0 &&
                                                      __builtin_cpu_supports("avx512vl") != 0 &&
                                                      __builtin_cpu_supports("avx512vbmi") != 0);

// Which hand-vectorised forms run, from the host and the two switches: asked several times a
// row, so kept as two plain flags that the switches' setters bring up to date.
bool g_span_on_avx2 = g_host_avx2 && g_span_vectors;
bool g_span_on_avx512 = g_host_avx2 && g_host_avx512 && g_span_vectors && g_span_wide_vectors;

inline bool span_vectors_avx2() { return g_span_on_avx2; }
inline bool span_vectors_avx512() { return g_span_on_avx512; }

// Whether 1,024 bytes (the OAM, the palette) equal the copy a cache was made from. The vector
// forms compare all of them without a branch (the library's compare stops to test every few
// blocks).
__attribute__((target("avx512f"))) bool equal_1k_avx512(const uint8_t* a, const uint8_t* b) {
    __m512i diff = _mm512_setzero_si512();
    for (int k = 0; k < 1024; k += 64)
        diff = _mm512_or_si512(diff, _mm512_xor_si512(_mm512_loadu_si512(a + k), _mm512_loadu_si512(b + k)));
    return _mm512_test_epi64_mask(diff, diff) == 0;
}

__attribute__((target("avx2"))) bool equal_1k_avx2(const uint8_t* a, const uint8_t* b) {
    __m256i d0 = _mm256_setzero_si256(), d1 = _mm256_setzero_si256();
    const __m256i* const va = reinterpret_cast<const __m256i*>(a);
    const __m256i* const vb = reinterpret_cast<const __m256i*>(b);
    for (int k = 0; k < 32; k += 2) {
        d0 = _mm256_or_si256(d0, _mm256_xor_si256(_mm256_loadu_si256(va + k), _mm256_loadu_si256(vb + k)));
        d1 = _mm256_or_si256(d1, _mm256_xor_si256(_mm256_loadu_si256(va + k + 1), _mm256_loadu_si256(vb + k + 1)));
    }
    d0 = _mm256_or_si256(d0, d1);
    return _mm256_testz_si256(d0, d0) != 0;
}

bool equal_1k(const uint8_t* a, const uint8_t* b) {
    if (span_vectors_avx512()) return equal_1k_avx512(a, b);
    if (span_vectors_avx2()) return equal_1k_avx2(a, b);
    return std::memcmp(a, b, 1024) == 0;
}

// Whether a cache made from a 1 KB memory still holds without comparing it: the memory is watched,
// its count stands since the cache was last checked, and no frame has begun since.
struct UnchangedSince {
    const uint8_t* bytes = nullptr;
    const uint64_t* count = nullptr;
    uint64_t seen = 0;
    uint64_t frame = 0;
    bool holds(const uint8_t* p) const {
        return p == bytes && count && *count == seen && frame == video_frame_serial();
    }
    // The cache now matches `p`'s bytes. The watch is looked up again each time (this follows a
    // whole compare): a memory at the same address may belong to a new owner with another count.
    void checked(const uint8_t* p) {
        bytes = p;
        count = video_memory_count(p);
        seen = count ? *count : 0;
        frame = video_frame_serial();
    }
    // The cache was found to match `p`'s bytes by comparing them. A memory found unwatched this
    // frame is not asked for its watch again (a lookup under the watch table's lock) until the
    // next frame: comparing it at every use is always sound.
    void compared(const uint8_t* p) {
        if (bytes != p || count || frame != video_frame_serial()) checked(p);
    }
};

ObjExtents& kept_obj_extents(const uint8_t* oam) {
    // Kept while OAM is unchanged: one compare per line (none while its writes are counted)
    // instead of decoding 128 entries.
    static thread_local ObjExtents e;
    static thread_local uint8_t oam_copy[1024];
    static thread_local bool valid = false;
    static thread_local UnchangedSince since;
    if (since.holds(oam)) return e;
    if (valid && equal_1k(oam_copy, oam)) {
        // A memory found unwatched this frame is compared again at its next use without asking
        // for its watch (a lookup under the watch table's lock) each line: comparing is always
        // sound, and the next frame asks again.
        if (since.bytes != oam || since.count || since.frame != video_frame_serial()) since.checked(oam);
        return e;
    }
    std::memcpy(oam_copy, oam, sizeof oam_copy);
    valid = true;
    since.checked(oam);
    ++e.epoch;
    for (uint32_t i = 0; i < 128; ++i) {
        const uint16_t a0 = rd16(oam, i * 8), a1 = rd16(oam, i * 8 + 2);
        const bool affine = a0 & 0x100;
        const uint32_t mode = (a0 >> 10) & 3, shape = a0 >> 14;
        if ((!affine && (a0 & 0x200)) || mode >= 2 || shape == 3) {
            e.top_line[i] = 0;
            e.box_height[i] = 0;
            continue;
        }
        const uint32_t h = obj_size(shape, (a1 >> 14) & 3).h;
        int32_t y = a0 & 0xFF;
        if (y >= 160) y -= 256;
        e.top_line[i] = int16_t(y);
        e.box_height[i] = uint8_t((affine && (a0 & 0x200)) ? 2 * h : h);
    }
    // Each line's count from where the boxes start and end; the lists themselves only on request.
    int16_t starts[161] = {};
    for (uint32_t i = 0; i < 128; ++i) {
        const int32_t y0 = e.top_line[i], y1 = y0 + e.box_height[i];
        const int32_t from = y0 < 0 ? 0 : y0, to = y1 < 160 ? y1 : 160;
        if (from >= to) continue;
        ++starts[from];
        --starts[to];
    }
    int32_t covering = 0;
    for (uint32_t l = 0; l < 160; ++l) {
        covering += starts[l];
        e.line_count[l] = uint8_t(covering);
    }
    e.listed = false;
    return e;
}

}  // namespace

const ObjExtents& obj_extents(const uint8_t* oam) { return kept_obj_extents(oam); }

const ObjExtents& obj_extents_listed(const uint8_t* oam) {
    ObjExtents& e = kept_obj_extents(oam);
    if (e.listed) return e;
    uint8_t count[160] = {};
    for (int i = 127; i >= 0; --i) {
        const int32_t y0 = e.top_line[i], y1 = y0 + e.box_height[i];
        const int32_t from = y0 < 0 ? 0 : y0, to = y1 < 160 ? y1 : 160;
        for (int32_t l = from; l < to; ++l) e.line_objects[l][count[l]++] = uint8_t(i);
    }
    e.listed = true;
    return e;
}

namespace {

// The entries that can mark the object window (shown, semi-transparent mode 2, a valid shape) with
// their boxes, highest index first, kept with the extents while the OAM is unchanged: a line walks
// only the ones whose box covers it.
struct WindowObjects {
    bool valid = false;
    uint32_t epoch = 0;
    uint32_t count = 0;
    uint8_t index[128];
    int16_t top[128];
    uint8_t height[128];
};

const WindowObjects& window_objects(const uint8_t* oam) {
    static thread_local WindowObjects w;
    const uint32_t epoch = obj_extents(oam).epoch;
    if (w.valid && w.epoch == epoch) return w;
    w.valid = true;
    w.epoch = epoch;
    w.count = 0;
    for (int i = 127; i >= 0; --i) {
        const uint16_t a0 = rd16(oam, uint32_t(i) * 8), a1 = rd16(oam, uint32_t(i) * 8 + 2);
        const bool affine = a0 & 0x100;
        const uint32_t shape = a0 >> 14;
        if ((!affine && (a0 & 0x200)) || ((a0 >> 10) & 3) != 2 || shape == 3) continue;
        const uint32_t h = obj_size(shape, (a1 >> 14) & 3).h;
        int32_t y = a0 & 0xFF;
        if (y >= 160) y -= 256;
        w.index[w.count] = uint8_t(i);
        w.top[w.count] = int16_t(y);
        w.height[w.count] = uint8_t((affine && (a0 & 0x200)) ? 2 * h : h);
        ++w.count;
    }
    return w;
}

// A regular window entry's row `row` of its box into the mask, a tile (eight columns) at a time:
// the same texels as walk_object, each opaque one setting its column's byte to 1.
void window_mask_regular(uint8_t* mask, uint32_t i, int32_t row, uint8_t dispcnt_low, const uint8_t* vram,
                         const uint8_t* oam) {
    const uint16_t a0 = rd16(oam, i * 8), a1 = rd16(oam, i * 8 + 2), a2 = rd16(oam, i * 8 + 4);
    const uint32_t tile = a2 & 0x3FF;
    if ((dispcnt_low & 7) > 2 && tile < 512) return;  // the bitmap holds those tiles
    const ObjSize sz = obj_size(a0 >> 14, (a1 >> 14) & 3);
    const int32_t w = int32_t(sz.w), h = int32_t(sz.h), blocks = w / 8;
    int32_t x = a1 & 0x1FF;
    if (x >= 256) x -= 512;
    const int32_t v = (a1 & 0x2000) ? h - 1 - row : row;
    const bool c256 = a0 & 0x2000, hflip = a1 & 0x1000;
    const uint32_t row_tile = (dispcnt_low & 0x40) ? tile + uint32_t(v >> 3) * uint32_t(blocks) * (c256 ? 2 : 1)
                                                   : tile + uint32_t(v >> 3) * 32;
    const uint32_t row_base = 0x10000 + row_tile * 32 + uint32_t(v & 7) * (c256 ? 8 : 4);
    for (int32_t cb = 0; cb < blocks; ++cb) {
        const int32_t X = x + 8 * cb;
        if (X + 8 <= 0 || X >= 240) continue;
        const uint32_t tc = uint32_t(hflip ? blocks - 1 - cb : cb);
        // Texel j of the tile row in byte j (16 colours: nibble j spread into byte j).
        uint64_t texels = 0;
        if (c256) {
            const uint32_t addr = row_base + tc * 64;
            if (addr < kVramSize) std::memcpy(&texels, vram + addr, 8);
        } else {
            const uint32_t addr = row_base + tc * 32;
            if (addr < kVramSize) {
                texels = rd32(vram, addr);
                texels = (texels | (texels << 16)) & 0x0000FFFF0000FFFFull;
                texels = (texels | (texels << 8)) & 0x00FF00FF00FF00FFull;
                texels = (texels | (texels << 4)) & 0x0F0F0F0F0F0F0F0Full;
            }
        }
        if (texels == 0) continue;
        if (hflip) texels = __builtin_bswap64(texels);
        // 1 in each byte whose texel is opaque.
        const uint64_t opaque = ((((texels & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | texels) &
                                 0x8080808080808080ull) >> 7;
        if (X >= 0 && X + 8 <= 240) {
            uint64_t m;
            std::memcpy(&m, mask + X, 8);
            m = (m & ~(opaque * 0xFF)) | opaque;
            std::memcpy(mask + X, &m, 8);
        } else {
            for (int32_t j = 0; j < 8; ++j)
                if (X + j >= 0 && X + j < 240 && ((opaque >> (8 * j)) & 1)) mask[X + j] = 1;
        }
    }
}

}  // namespace

void obj_window_mask_line(uint8_t* mask, uint32_t line, uint8_t dispcnt_low, const uint8_t* vram, const uint8_t* oam) {
    const WindowObjects& w = window_objects(oam);
    for (uint32_t k = 0; k < w.count; ++k) {
        const int32_t row = int32_t(line) - w.top[k];
        if (row < 0 || row >= w.height[k]) continue;
        if (!(rd16(oam, uint32_t(w.index[k]) * 8) & 0x100)) {
            window_mask_regular(mask, w.index[k], row, dispcnt_low, vram, oam);
            continue;
        }
        walk_object(w.index[k], line, dispcnt_low, vram, oam, true, false, false,
                    [&](int32_t sx, uint32_t) { mask[sx] = 1; });
    }
}

void render_object(NativeLineContext& c, uint32_t i, bool force_double) {
    if (!(c.layer_mask & 0x10)) return;
    const uint16_t a0 = rd16(c.oam, i * 8), a2 = rd16(c.oam, i * 8 + 4);
    LayerPixel p;
    p.key = int32_t(((a2 >> 10) & 3) * 256 + i);
    p.layer = 4;
    p.first_target = ((a0 >> 10) & 3) == 1;
    p.second_target = (c.bldcnt >> 12) & 1;
    p.valid = 1;
    walk_object(i, c.line, c.dispcnt, c.vram, c.oam, false, c.use_projection, force_double,
                [&](int32_t sx, uint32_t idx) {
                    if (!(c.window[sx] & 0x10)) return;
                    if (c.region && !c.region[sx]) return;
                    p.colour = pal16(c.palette, idx);
                    place(c, uint32_t(sx), p);
                });
}

void render_objects(NativeLineContext& c) {
    // The projection answers "unchanged" for every object while no valid record is installed, so
    // it is consulted only when one is.
    NativeLineContext lc = c;
    lc.use_projection = c.use_projection && ppu_obj_projection_valid(ppu_obj_projection());
    if (lc.use_projection) {
        for (int i = 127; i >= 0; --i) render_object(lc, uint32_t(i), false);
        return;
    }
    const ObjExtents& ext = obj_extents(c.oam);
    for (int i = 127; i >= 0; --i) {
        if (uint32_t(int32_t(c.line) - ext.top_line[i]) >= ext.box_height[i]) continue;
        render_object(lc, uint32_t(i), false);
    }
}

void native_fill_backdrop(NativeLineContext& c) {
    auto [b, bd_first] = backdrop_record(c.palette, c.bldcnt);
    const LayerPixel empty{};
    for (uint32_t x = 0; x < 240; ++x) {
        b.first_target = (c.window[x] >> 5) & bd_first;
        c.top[x] = b;
        c.second[x] = empty;
        if (c.capture) c.capture[x] = empty;
    }
}

namespace {

// Where a text background's line comes from: its control register, map width, horizontal
// scroll, map row, row within the tiles, character base and the map row of the line's screen blocks.
struct TextRow {
    uint16_t cnt;
    uint32_t width, hofs, y, fine, char_base, row_base;
    bool c256;
};

inline TextRow text_row(const uint8_t* regs, uint32_t cnt_off, uint32_t scroll_off, uint32_t line) {
    const uint16_t cnt = rd16(regs, cnt_off);
    const uint32_t width = (cnt & 0x4000) ? 512 : 256;
    const uint32_t height = (cnt & 0x8000) ? 512 : 256;
    const uint32_t vofs = rd16(regs, scroll_off + 2) & 0x1FF;
    const uint32_t y = (vofs + line) & (height - 1);
    const uint32_t screen_base = ((cnt >> 8) & 31) * 0x800;
    const uint32_t extra = y < 256 ? 0 : (width == 256 ? 32 : 64);
    return {cnt, width, uint32_t(rd16(regs, scroll_off) & 0x1FF), y, y & 7, ((cnt >> 2) & 3) * 0x4000u,
            screen_base + (extra + ((y >> 3) & 31)) * 64, (cnt & 0x80) != 0};
}

// Text background walk. `Extra` is true when a region mask, a coverage row or a capture row is in
// play; the plain native line takes the lean loop.
template <bool Extra, bool Open>
void text_bg_walk(NativeLineContext& c, uint32_t n, uint32_t cnt_off, uint32_t scroll_off, bool draw) {
    const auto [cnt, width, hofs, y, fine, char_base, row_base, c256] = text_row(c.regs, cnt_off, scroll_off, c.line);
    const bool in_layer = draw && ((c.layer_mask >> n) & 1);
    if (!Extra && !in_layer) return;
    LayerPixel p = background_record(cnt, n, c.bldcnt);
    const uint8_t first = (c.bldcnt >> n) & 1;
    // Locals, so that the byte stores into the rows cannot be taken to change them.
    const uint8_t* const pal = c.palette;
    const uint8_t* const win = c.window;
    LayerPixel* const top = c.top;
    LayerPixel* const second = c.second;

    const ObjProjection* proj = (Extra && c.capture) ? ppu_obj_projection() : nullptr;
    bool capture = proj && in_layer && proj->capture_enabled && ((proj->capture_layers >> n) & 1) &&
                   ppu_obj_projection_valid(proj);
    if (capture) {
        const uint32_t ty = y >> 3;
        capture = ty >= proj->capture_tile_y && ty < uint32_t(proj->capture_tile_y) + proj->capture_tile_height &&
                  c.line >= proj->capture_screen_y &&
                  c.line < uint32_t(proj->capture_screen_y) + proj->capture_screen_height;
    }

    uint32_t x = 0;
    while (x < 240) {
        const uint32_t mx = (hofs + x) & (width - 1);
        uint32_t run = 8 - (mx & 7);
        if (x + run > 240) run = 240 - x;
        const uint16_t entry = rd16(c.vram, row_base + ((mx >> 8) * 1024 + ((mx >> 3) & 31)) * 2);
        const uint32_t flip = (entry & 0x400) ? 7 : 0;
        const uint32_t bank = (entry >> 12) * 16;
        const uint32_t row_addr = text_tile_row_addr(entry, fine, char_base, c256);
        const bool row_ok = row_addr <= 0x17FFF;
        bool cap_tile = false;
        if (Extra)
            cap_tile = capture && (mx >> 3) >= proj->capture_tile_x &&
                       (mx >> 3) < uint32_t(proj->capture_tile_x) + proj->capture_tile_width;
        if (!Extra && !row_ok) {
            x += run;
            continue;
        }
        uint64_t texels = text_tile_row_texels(c.vram, row_addr, c256);
        if (!Extra && texels == 0) {  // a transparent tile row places nothing
            x += run;
            continue;
        }
        // Texels in screen order, the first one of the run in the low byte.
        if (flip) texels = __builtin_bswap64(texels);
        texels >>= 8 * (mx & 7);
        for (uint32_t k = 0; k < run; ++k, texels >>= 8) {
            const uint32_t sx = x + k;
            uint32_t idx = uint32_t(texels) & 0xFF;
            if (Extra) {
                if (c.region && !c.region[sx]) continue;
                if (c.coverage && idx && row_addr < 0x10000) c.coverage[sx] = 1;
                if (!in_layer) continue;
            }
            if (!idx) continue;
            if (!c256) idx += bank;
            if (Open) {  // no window on the line: every pixel takes the layer and effects
                p.first_target = first;
            } else {
                const uint8_t wb = win[sx];
                if (!((wb >> n) & 1)) continue;
                p.first_target = (wb >> 5) & first;
            }
            p.colour = pal16(pal, idx);
            if (Extra) {
                if (cap_tile && sx >= proj->capture_screen_x &&
                    sx < uint32_t(proj->capture_screen_x) + proj->capture_screen_width)
                    c.capture[sx] = p;
                layer_pixel_insert(top[sx], second[sx], p);
            } else {
                layer_pixel_insert_packed(top[sx], second[sx], p.colour, p.key,
                                          pack_flags(p.layer, p.first_target, p.second_target, 1));
            }
        }
        x += run;
    }
}

}  // namespace

void render_text_bg_line(NativeLineContext& c, uint32_t n, uint32_t cnt_off, uint32_t scroll_off, bool draw) {
    if (c.region || c.coverage || c.capture)
        text_bg_walk<true, false>(c, n, cnt_off, scroll_off, draw);
    else if ((c.dispcnt & 0xE000) == 0)
        text_bg_walk<false, true>(c, n, cnt_off, scroll_off, draw);
    else
        text_bg_walk<false, false>(c, n, cnt_off, scroll_off, draw);
}

void render_affine_bg_line(NativeLineContext& c, uint32_t n) {
    if (!((c.layer_mask >> n) & 1)) return;
    const uint32_t cnt_off = n == 2 ? 0x0C : 0x0E;
    const uint32_t par = n == 2 ? 0x20 : 0x30;
    const uint16_t cnt = rd16(c.regs, cnt_off);
    const int32_t s = 128 << (cnt >> 14);
    const int32_t tiles = s / 8;
    const bool wrap = cnt & 0x2000;
    const uint32_t char_base = ((cnt >> 2) & 3) * 0x4000;
    const uint32_t screen_base = ((cnt >> 8) & 31) * 0x800;
    const int32_t pa = int16_t(rd16(c.regs, par)), pb = int16_t(rd16(c.regs, par + 2));
    const int32_t pc = int16_t(rd16(c.regs, par + 4)), pd = int16_t(rd16(c.regs, par + 6));
    uint32_t X = uint32_t(ref28(c.regs, par + 8)) + uint32_t(pb) * c.line;
    uint32_t Y = uint32_t(ref28(c.regs, par + 12)) + uint32_t(pd) * c.line;
    LayerPixel p = background_record(cnt, n, c.bldcnt);
    const uint8_t first = (c.bldcnt >> n) & 1;
    for (uint32_t x = 0; x < 240; ++x, X += uint32_t(pa), Y += uint32_t(pc)) {
        const uint8_t win = c.window[x];
        if (!((win >> n) & 1)) continue;
        if (c.region && !c.region[x]) continue;
        int32_t px = int32_t(X) >> 8, py = int32_t(Y) >> 8;
        if (!affine_in_map(px, py, s, wrap)) continue;
        const uint32_t maddr = screen_base + uint32_t(py >> 3) * uint32_t(tiles) + uint32_t(px >> 3);
        if (maddr >= kVramSize) continue;
        const uint32_t taddr = char_base + uint32_t(c.vram[maddr]) * 64 + uint32_t(py & 7) * 8 + uint32_t(px & 7);
        if (taddr >= kVramSize) continue;
        const uint32_t idx = c.vram[taddr];
        if (!idx) continue;
        p.colour = pal16(c.palette, idx);
        p.first_target = (win >> 5) & first;
        place(c, x, p);
    }
}

void render_bitmap_bg_line(NativeLineContext& c) {
    if (!((c.layer_mask >> 2) & 1)) return;
    const uint32_t mode = c.dispcnt & 7;
    const int32_t bw = mode == 5 ? 160 : 240, bh = mode == 5 ? 128 : 160;
    const uint32_t base = (mode != 3 && (c.dispcnt & 0x10)) ? 0xA000 : 0;
    const uint16_t cnt = rd16(c.regs, 0x0C);
    const int32_t pa = int16_t(rd16(c.regs, 0x20)), pb = int16_t(rd16(c.regs, 0x22));
    const int32_t pc = int16_t(rd16(c.regs, 0x24)), pd = int16_t(rd16(c.regs, 0x26));
    uint32_t X = uint32_t(ref28(c.regs, 0x28)) + uint32_t(pb) * c.line;
    uint32_t Y = uint32_t(ref28(c.regs, 0x2C)) + uint32_t(pd) * c.line;
    LayerPixel p = background_record(cnt, 2, c.bldcnt);
    const uint8_t first = (c.bldcnt >> 2) & 1;
    for (uint32_t x = 0; x < 240; ++x, X += uint32_t(pa), Y += uint32_t(pc)) {
        const uint8_t win = c.window[x];
        if (!((win >> 2) & 1)) continue;
        if (c.region && !c.region[x]) continue;
        const int32_t px = int32_t(X) >> 8, py = int32_t(Y) >> 8;
        if (px < 0 || px >= bw || py < 0 || py >= bh) continue;
        if (mode == 4) {
            const uint32_t off = base + uint32_t(py * bw + px);
            if (off + 1 > kVramSize) continue;
            const uint32_t idx = c.vram[off];
            if (!idx) continue;
            p.colour = pal16(c.palette, idx);
        } else {
            const uint32_t off = base + uint32_t(py * bw + px) * 2;
            if (off + 2 > kVramSize) continue;
            p.colour = rd16(c.vram, off);
        }
        p.first_target = (win >> 5) & first;
        place(c, x, p);
    }
}


namespace {

// Mode 0 without a capture row: the text layers are walked front to back (ascending key). The
// insertion rule keeps the two smallest keys whatever the order, so with keys ascending each
// opaque pixel simply takes the next free slot of its column (top, then second) and a column with
// both slots taken needs nothing from the layers behind. The backdrop then fills the slot left.
template <bool Open>
__attribute__((noinline)) void text_layer_front(NativeLineContext& c, uint32_t n, uint32_t cnt_off, uint32_t scroll_off, uint8_t* filled) {
    const auto [cnt, width, hofs, y, fine, char_base, row_base, c256] = text_row(c.regs, cnt_off, scroll_off, c.line);
    const int32_t key = int32_t((cnt & 3) * 256 + 128 + n);
    const uint32_t flags = pack_flags(n, 0, (c.bldcnt >> (8 + n)) & 1, 1);
    const uint8_t first = (c.bldcnt >> n) & 1;
    const uint8_t* const pal = c.palette;
    const uint8_t* const win = c.window;
    LayerPixel* const rows[2] = {c.top, c.second};
    const uint32_t map_row = row_base;  // a plain local: lambdas do not capture structured bindings everywhere
    const auto entry_at = [&](uint32_t mx) {
        return rd16(c.vram, map_row + ((mx >> 8) * 1024 + ((mx >> 3) & 31)) * 2);
    };
    walk_text_tile_runs(c.vram, 0, 240, hofs, width, fine, char_base, c256, entry_at, [&](int sx, uint32_t idx) {
        const uint32_t slot = filled[sx];
        if (slot >= 2) return;
        uint32_t f = flags;
        if (Open) {
            f |= uint32_t(first) << 8;
        } else {
            const uint8_t wb = win[sx];
            if (!((wb >> n) & 1)) return;
            f |= uint32_t((wb >> 5) & first) << 8;
        }
        const uint64_t lo = uint64_t(pal16(pal, idx)) | (uint64_t(uint32_t(key)) << 32);
        unsigned char* dst = reinterpret_cast<unsigned char*>(&rows[slot][sx]);
        std::memcpy(dst, &lo, 8);
        std::memcpy(dst + 8, &f, 4);
        filled[sx] = uint8_t(slot + 1);
    });
}

void render_text_layers_front(NativeLineContext& c) {
    static const uint32_t offs[4][2] = {{0x08, 0x10}, {0x0A, 0x14}, {0x0C, 0x18}, {0x0E, 0x1C}};
    uint32_t order[4];
    int32_t keys[4];
    uint32_t count = 0;
    for (uint32_t n = 0; n < 4; ++n) {
        if (!((c.dispcnt >> (8 + n)) & 1)) continue;
        const int32_t k = int32_t((rd16(c.regs, offs[n][0]) & 3) * 256 + 128 + n);
        uint32_t j = count++;
        for (; j > 0 && keys[j - 1] > k; --j) {
            keys[j] = keys[j - 1];
            order[j] = order[j - 1];
        }
        keys[j] = k;
        order[j] = n;
    }
    uint8_t filled[240];
    std::memset(filled, 0, sizeof filled);
    const bool open = (c.dispcnt & 0xE000) == 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t n = order[i];
        if (open)
            text_layer_front<true>(c, n, offs[n][0], offs[n][1], filled);
        else
            text_layer_front<false>(c, n, offs[n][0], offs[n][1], filled);
    }
    // The backdrop takes the first free slot; a column with only the backdrop has no second.
    auto [b, bd_first] = backdrop_record(c.palette, c.bldcnt);
    const LayerPixel empty{};
    for (uint32_t x = 0; x < 240; ++x) {
        if (filled[x] >= 2) continue;
        b.first_target = (c.window[x] >> 5) & bd_first;
        if (filled[x] == 1) {
            c.second[x] = b;
        } else {
            c.top[x] = b;
            c.second[x] = empty;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Span compositor

namespace {

bool g_span_compositor = true;

constexpr int kSpanMax = int(GbaPpu::kMaxWidth);
static_assert(kSpanMax % 32 == 0, "rows hold whole groups of 32 columns");
// Packed candidate, 16 bits: the record key in bits 5..14 (priority * 256 + object index, or
// + 128 + background; the backdrop and "none" take the two largest keys), the second-target flag
// in bit 4, the first-target flag in bit 3 and the source in bits 0..2 (background number, 4 an
// object, 6 the backdrop). Keys are unique on a column, so a plain signed compare orders candidates
// by key and the two smallest are the front pair.
enum : uint32_t { kSrcObj = 4, kSrcBackdrop = 6 };
constexpr int16_t kSpanEmpty = int16_t(0x3FF << 5);
constexpr int16_t kSpanBackdrop = int16_t((0x3FE << 5) | kSrcBackdrop);
constexpr uint32_t kSpanFirst = 1u << 3;
constexpr uint32_t kSpanSecond = 1u << 4;

struct SpanRows {
    alignas(64) int16_t top[kSpanMax];
    alignas(64) int16_t second[kSpanMax];
    alignas(64) uint16_t colour_top[kSpanMax];
    alignas(64) uint16_t colour_second[kSpanMax];
    alignas(64) uint32_t rgb[kSpanMax];
    // Palette indexes by source: backgrounds 0..3, two unused rows, the backdrop (all zero).
    // Background rows have 8 bytes of slack before them for whole-tile stores and 64 after them
    // for whole eight-tile stores.
    alignas(64) uint8_t index[7][8 + kSpanMax + 64];
    // Colours of the bitmap layer in modes 3 and 5 (its index row then only marks opaque columns).
    alignas(64) uint16_t direct[kSpanMax];
    // The front pair as candidate words: code in the high half, palette index (0..511) in the low.
    alignas(64) int32_t pair_top[kSpanMax];
    alignas(64) int32_t pair_second[kSpanMax];
    // Whether each background's row came out transparent on the line drawn before: blank rows come
    // in runs, and only after one is the next line tested for being blank before it is drawn.
    bool empty_before[4];
};

// Eight lanes of one 32-bit value kept in memory, and a view of such constants the compiler
// cannot see into: loading them costs one instruction (or none, as an operand) where building the
// value from an immediate at every call costs three.
struct alignas(32) Lanes32 {
    uint32_t v[8];
};
constexpr Lanes32 lanes32(uint32_t x) { return {{x, x, x, x, x, x, x, x}}; }
template <class T>
inline const T* unseen(const T* p) {
    __asm__("" : "+r"(p));
    return p;
}
__attribute__((target("avx2"), always_inline)) inline __m256i load_lanes(const Lanes32& l) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(l.v));
}
// `b` in the 32-bit lanes whose sign bit `mask` sets, else `a`. (The byte form, given whole-lane
// masks, is rebuilt by the compiler with a compare of every byte's sign first.)
__attribute__((target("avx2"), always_inline)) inline __m256i blend_lanes32(__m256i a, __m256i b, __m256i mask) {
    return _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _mm256_castsi256_ps(mask)));
}

// RGB24 output of a row of colours, each channel widened to 8 bits (v << 3 | v >> 2).
// With AVX2: sixteen colours at a time, channels widened on 16-bit lanes, one 32-bit word per
// pixel, each group of four words packed to 12 bytes.
// A channel moved to the top five bits of its lane, widened: (v << 11) * 264 >> 16 is v * 8.25,
// whose whole part is v << 3 | v >> 2 for every 5-bit v.
__attribute__((target("avx2"), always_inline)) inline __m256i widen5_top(__m256i top) {
    return _mm256_mulhi_epu16(top, _mm256_set1_epi16(264));
}

// Sixteen pixels' 8-bit channels (one per 16-bit lane) as 48 bytes of RGB24 at `o` (nothing
// written past them).
__attribute__((target("avx2"), always_inline)) inline void rgb24_store16_wide(uint8_t* o, __m256i r, __m256i g,
                                                                             __m256i b) {
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                          9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i rg = _mm256_or_si256(r, _mm256_slli_epi16(g, 8));
    // Pixels 0..3 | 8..11 and 4..7 | 12..15, 12 bytes at the bottom of each lane.
    const __m256i lo = _mm256_shuffle_epi8(_mm256_unpacklo_epi16(rg, b), pack);
    const __m256i hi = _mm256_shuffle_epi8(_mm256_unpackhi_epi16(rg, b), pack);
    // Each 16-byte store's last 4 bytes are rewritten by the next; the last one stores 12.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 12), _mm256_castsi256_si128(hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 24), _mm256_extracti128_si256(lo, 1));
    const __m128i last = _mm256_extracti128_si256(hi, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 36), last);
    const uint32_t tail = uint32_t(_mm_extract_epi32(last, 2));
    std::memcpy(o + 44, &tail, 4);
}

// Sixteen colours as 48 bytes of RGB24 at `o` (nothing written past them).
__attribute__((target("avx2"), always_inline)) inline void rgb24_store16_avx2(uint8_t* o, __m256i c) {
    const __m256i top5 = _mm256_set1_epi16(int16_t(0xF800));
    rgb24_store16_wide(o, widen5_top(_mm256_slli_epi16(c, 11)), widen5_top(_mm256_and_si256(_mm256_slli_epi16(c, 6), top5)),
                       widen5_top(_mm256_and_si256(_mm256_slli_epi16(c, 1), top5)));
}

inline void rgb24_store_one(uint8_t* o, uint16_t c) {
    const uint16_t r = c & 31, g = (c >> 5) & 31, b = (c >> 10) & 31;
    o[0] = uint8_t(uint16_t(r << 3) | uint16_t(r >> 2));
    o[1] = uint8_t(uint16_t(g << 3) | uint16_t(g >> 2));
    o[2] = uint8_t(uint16_t(b << 3) | uint16_t(b >> 2));
}

__attribute__((target("avx2"))) void span_rgb24_avx2(uint8_t* __restrict out, const uint16_t* __restrict colours,
                                                     int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16)
        rgb24_store16_avx2(out + size_t(x) * 3, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colours + x)));
    for (; x < width; ++x) rgb24_store_one(out + 3 * x, colours[x]);
}

// Without it: one word per pixel on vector lanes, then two pixels per 8-byte store, each store
// overlapping the next.
void span_rgb24_words(uint8_t* out, uint32_t* __restrict rgb, const uint16_t* __restrict colours, int width) {
    for (int x = 0; x < width; ++x) {
        const uint16_t c = colours[x];
        const uint16_t r = c & 31, g = (c >> 5) & 31, b = (c >> 10) & 31;
        const uint16_t rg = uint16_t((r << 3) | (r >> 2) | (((g << 3) | (g >> 2)) << 8));
        const uint16_t bb = uint16_t((b << 3) | (b >> 2));
        rgb[x] = uint32_t(rg) | (uint32_t(bb) << 16);
    }
    int x = 0;
    for (; x + 3 <= width; x += 2) {  // bytes 6 and 7 of each store belong to the next pair
        const uint64_t pair = uint64_t(rgb[x]) | (uint64_t(rgb[x + 1]) << 24);
        std::memcpy(out + size_t(x) * 3, &pair, 8);
    }
    for (; x < width; ++x) std::memcpy(out + size_t(x) * 3, &rgb[x], 3);
}

// Constant permute tables of the 512-bit forms.
struct WideTables {
    alignas(64) int16_t even_words[32];  // 0, 2, .., 62: the low halves of 32 words in two registers
    alignas(64) uint8_t rgb24_order[128];  // RGB24 byte j from the red-green pairs and the blue bytes
    // 16-colour text rows: byte 8j + m of a group of eight tiles is texel m of tile j (plain), or
    // texel 7 - m (flipped), picked from the low nibbles (bytes 0..63) and high nibbles (64..127)
    // of the rows; groups of tiles 0..7 and 8..15.
    alignas(64) uint8_t text_plain[2][64];
    alignas(64) uint8_t text_flipped[2][64];
    // Byte 8j + m of a group takes byte 0 of dword j (tiles 0..7) or of dword 8 + j.
    alignas(64) uint8_t tile_spread[2][64];
};
constexpr WideTables make_wide_tables() {
    WideTables t{};
    for (int k = 0; k < 32; ++k) t.even_words[k] = int16_t(2 * k);
    for (int j = 0; j < 96; ++j) {
        const int pixel = j / 3, channel = j % 3;
        t.rgb24_order[j] = uint8_t(channel == 2 ? 64 + 2 * pixel : 2 * pixel + channel);
    }
    for (int half = 0; half < 2; ++half) {
        for (int j = 0; j < 8; ++j)
            for (int m = 0; m < 8; ++m) {
                const int tile = 8 * half + j;
                t.text_plain[half][8 * j + m] = uint8_t((m & 1) * 64 + 4 * tile + (m >> 1));
                t.text_flipped[half][8 * j + m] = uint8_t(((7 - m) & 1) * 64 + 4 * tile + ((7 - m) >> 1));
            }
        for (int b = 0; b < 64; ++b) t.tile_spread[half][b] = uint8_t(4 * (8 * half + b / 8));
    }
    return t;
}
constexpr WideTables kWide = make_wide_tables();

__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i widen5_wide(__m512i v) {
    return _mm512_or_si512(_mm512_slli_epi16(v, 3), _mm512_srli_epi16(v, 2));
}

// n (1..32) colours of `c` as RGB24 at `o`: channels widened on 16-bit lanes, then two byte
// permutes across the red and green pairs and the blue bytes lay out the bytes; a short group goes
// under masks.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2"), always_inline)) inline void rgb24_store_wide(
    uint8_t* o, __m512i c, int n, __m512i order0, __m512i order1) {
    const __m512i m31 = _mm512_set1_epi16(31);
    const __m512i r = widen5_wide(_mm512_and_si512(c, m31));
    const __m512i g = widen5_wide(_mm512_and_si512(_mm512_srli_epi16(c, 5), m31));
    const __m512i b = widen5_wide(_mm512_and_si512(_mm512_srli_epi16(c, 10), m31));
    const __m512i rg = _mm512_or_si512(r, _mm512_slli_epi16(g, 8));
    const __m512i lo = _mm512_permutex2var_epi8(rg, order0, b);
    const __m512i hi = _mm512_permutex2var_epi8(rg, order1, b);
    const int bytes = 3 * n;
    if (bytes >= 96) {
        _mm512_storeu_si512(o, lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 64), _mm512_castsi512_si256(hi));
    } else {
        _mm512_mask_storeu_epi8(o, bytes >= 64 ? ~__mmask64(0) : (__mmask64(1) << bytes) - 1, lo);
        if (bytes > 64) _mm512_mask_storeu_epi8(o + 64, (__mmask64(1) << (bytes - 64)) - 1, hi);
    }
}

// 32 colours at a time as RGB24; the last group goes under masks.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2"))) void span_rgb24_avx512(
    uint8_t* __restrict out, const uint16_t* __restrict colours, int width) {
    const __m512i order0 = _mm512_load_si512(kWide.rgb24_order), order1 = _mm512_load_si512(kWide.rgb24_order + 64);
    for (int x = 0; x < width; x += 32) {
        const int n = width - x < 32 ? width - x : 32;
        const __m512i c = _mm512_maskz_loadu_epi16(n == 32 ? ~__mmask32(0) : __mmask32((1u << n) - 1), colours + x);
        rgb24_store_wide(out + size_t(x) * 3, c, n, order0, order1);
    }
}

void span_rgb24(uint8_t* out, uint32_t* rgb, const uint16_t* colours, int width, bool portable = false) {
    if (!portable && span_vectors_avx512())
        span_rgb24_avx512(out, colours, width);
    else if (!portable && span_vectors_avx2())
        span_rgb24_avx2(out, colours, width);
    else
        span_rgb24_words(out, rgb, colours, width);
}

inline int16_t span_bg_base(uint32_t n, uint16_t cnt, uint16_t bldcnt) {
    return int16_t((((cnt & 3u) * 256 + 128 + n) << 5) | (((bldcnt >> (8 + n)) & 1) << 4) | n);
}

// Two 4-bit texels of a tile byte as two index bytes with the palette bank in the high nibble of
// each opaque one, by bank and byte.
struct NibbleTable {
    uint16_t v[16][256];
};
constexpr NibbleTable make_nibble_table() {
    NibbleTable t{};
    for (uint32_t bank = 0; bank < 16; ++bank)
        for (uint32_t b = 0; b < 256; ++b) {
            const uint32_t lo = b & 15, hi = b >> 4;
            t.v[bank][b] = uint16_t((lo ? (bank << 4) | lo : 0) | ((hi ? (bank << 4) | hi : 0) << 8));
        }
    return t;
}
constexpr NibbleTable kNibbles = make_nibble_table();

// Where a text background's row for one line starts: the map width, the character base, the map
// row's entries, the byte offset of the texel row inside a tile (unflipped and flipped
// vertically), and the first map column read (a tile's left edge) with the screen x it lands on;
// also the first column itself, the texel row and the map row (0..63, top to bottom).
// What of it follows from the control register alone (kept with the line's background plan).
struct TextMap {
    uint32_t map_w = 256, y_mask = 255, char_base = 0, screen_base = 0, lower_rows = 32;
    TextMap() = default;
    explicit TextMap(uint16_t cnt)
        : map_w((cnt & 0x4000) ? 512 : 256),
          y_mask((cnt & 0x8000) ? 511 : 255),
          char_base(((cnt >> 2) & 3) * 0x4000u),
          screen_base(((cnt >> 8) & 31) * 0x800u),
          lower_rows((cnt & 0x4000) ? 64 : 32) {}
};
struct TextRowStart {
    uint32_t map_w, char_base, row_base, row_off, flipped_off, mx;
    int x;
    uint32_t first, fine, map_row;
    TextRowStart(const TextMap& m, bool c256, uint32_t hofs, uint32_t vofs, uint32_t line, int left) {
        map_w = m.map_w;
        const uint32_t y = (vofs + line) & m.y_mask;
        fine = y & 7;
        map_row = y >> 3;
        char_base = m.char_base;
        const uint32_t extra = y < 256 ? 0 : m.lower_rows;
        row_base = m.screen_base + (extra + ((y >> 3) & 31)) * 64;
        row_off = c256 ? fine * 8 : fine * 4;
        flipped_off = c256 ? (7 - fine) * 8 : (7 - fine) * 4;
        first = (hofs - uint32_t(left)) & (map_w - 1);
        x = -int(first & 7);
        mx = first & ~7u;
    }
    TextRowStart(uint16_t cnt, bool c256, uint32_t hofs, uint32_t vofs, uint32_t line, int left)
        : TextRowStart(TextMap(cnt), c256, hofs, vofs, line, left) {}
};

// Whether the 32 map entries of a tile row in each of `blocks` screen blocks (2 KB apart) all
// equal `entry`.
__attribute__((target("avx2"))) bool map_row_uniform_avx2(const uint8_t* row, uint16_t entry, uint32_t blocks) {
    const __m256i p = _mm256_set1_epi16(int16_t(entry));
    __m256i same = _mm256_cmpeq_epi16(p, p);
    for (uint32_t block = 0; block < blocks; ++block) {
        const uint8_t* const r = row + block * 2048;
        same = _mm256_and_si256(same, _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r)), p));
        same = _mm256_and_si256(same,
                                _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + 32)), p));
    }
    return uint32_t(_mm256_movemask_epi8(same)) == 0xFFFFFFFFu;
}

bool map_row_uniform(const uint8_t* row, uint16_t entry, uint32_t blocks) {
    if (span_vectors_avx2()) return map_row_uniform_avx2(row, entry, blocks);
    const uint64_t pattern = uint64_t(entry) * 0x0001000100010001ull;
    for (uint32_t block = 0; block < blocks; ++block)
        for (uint32_t k = 0; k < 64; k += 8) {
            uint64_t v;
            std::memcpy(&v, row + block * 2048 + k, 8);
            if (v != pattern) return false;
        }
    return true;
}

// Whether a text background's line is transparent on every column without drawing it: every map
// entry of its tile row (both screen blocks of a wide map) is the same and names a tile whose texel
// row there is transparent, as on the blank rows of a sparse layer. Most rows that are not differ
// in their first four entries, the first test.
bool text_row_blank(const TextRowStart& g, bool c256, const uint8_t* vram) {
    const uint32_t row_base = g.row_base;
    uint64_t v;
    std::memcpy(&v, vram + row_base, 8);
    const uint64_t pattern = (v & 0xFFFF) * 0x0001000100010001ull;
    if (v != pattern) return false;
    if (!map_row_uniform(vram + row_base, uint16_t(pattern), g.map_w / 256)) return false;
    const uint32_t entry = uint32_t(pattern & 0xFFFF);
    const uint32_t row_addr =
        g.char_base + (entry & 0x3FF) * (c256 ? 64 : 32) + ((entry & 0x800) ? g.flipped_off : g.row_off);
    if (c256) {
        if (row_addr > 0x17FFF) return true;  // read as transparent
        std::memcpy(&v, vram + row_addr, 8);
        return v == 0;
    }
    return rd32(vram, row_addr) == 0;
}

// Text background: palette indexes of wide columns 0 .. width - 1 (0 = transparent), eight at a
// time, walking the map entries of each 32-tile screen block in order.
template <bool C256>
void span_text_row_t(uint8_t* row, uint16_t cnt, uint32_t hofs, uint32_t vofs, uint32_t line, const uint8_t* vram,
                     int width, int left) {
    const TextRowStart g(cnt, C256, hofs, vofs, line, left);
    const uint32_t map_w = g.map_w, char_base = g.char_base, row_base = g.row_base;
    const uint32_t row_off = g.row_off, flipped_off = g.flipped_off;
    uint32_t mx = g.mx;
    int x = g.x;
    while (x < width) {
        // The entries left in this screen block, at most those the row still needs.
        int count = int((256 - (mx & 255)) >> 3);
        const int needed = (width - x + 7) >> 3;
        if (count > needed) count = needed;
        const uint8_t* entries = vram + row_base + (mx >> 8) * 2048 + ((mx >> 3) & 31) * 2;
        for (int k = 0; k < count; ++k, x += 8, entries += 2) {
            const uint16_t entry = rd16(entries, 0);
            const uint32_t row_addr =
                char_base + (entry & 0x3FF) * (C256 ? 64 : 32) + ((entry & 0x800) ? flipped_off : row_off);
            uint64_t texels = 0;
            if (C256) {
                if (row_addr <= 0x17FFF) std::memcpy(&texels, vram + row_addr, 8);
            } else {
                // 4-bit rows end below 0x14000 whatever the tile: no bound to check.
                const uint16_t* const nib = kNibbles.v[entry >> 12];
                const uint8_t* const src = vram + row_addr;
                texels = uint64_t(nib[src[0]]) | (uint64_t(nib[src[1]]) << 16) | (uint64_t(nib[src[2]]) << 32) |
                         (uint64_t(nib[src[3]]) << 48);
            }
            if (entry & 0x400) texels = __builtin_bswap64(texels);
            std::memcpy(row + x, &texels, 8);
        }
        mx = (mx + uint32_t(count) * 8) & (map_w - 1);
    }
}

// The same row eight map entries at a time on 256-bit lanes: the entries read side by side (or
// gathered where they cross a screen block; tile columns wrap through the map per lane), the tile
// rows they name loaded, 4-bit rows spread to bytes with the bank added to opaque texels, and
// flipped tiles reversed per 8-byte lane. Writes whole groups of eight tiles: `row` needs 56 bytes
// of slack past `width`.
// Returns whether every group stored was clear (the row is then transparent on every column) and
// whether none of them stored a transparent texel, slack included (the row is then opaque on every
// column; a row that is but has one in the slack is told as not).
struct RowCover {
    bool empty, opaque;
};
struct TextLanes {
    Lanes32 m3ff, nib, m31, mffff, bank, end;
};
constexpr TextLanes kTextLanes{lanes32(0x3FF), lanes32(0x0F0F0F0F), lanes32(31), lanes32(0xFFFF),
                               lanes32(0x10101010), lanes32(0x18000)};
template <bool C256>
__attribute__((target("avx2"))) RowCover span_text_row_avx2_t(uint8_t* row, const TextRowStart& g,
                                                              const uint8_t* vram, int width) {
    const uint32_t map_w = g.map_w, char_base = g.char_base, row_base = g.row_base;
    const uint32_t row_off = g.row_off, flipped_off = g.flipped_off;
    uint32_t mx = g.mx;
    int x = g.x;
    const int tiles = (width - x + 7) >> 3;
    const int* const base = reinterpret_cast<const int*>(vram);
    const __m256i charb = _mm256_set1_epi32(int(char_base));
    const __m256i off_plain = _mm256_set1_epi32(int(row_off)), off_flip = _mm256_set1_epi32(int(flipped_off));
    const TextLanes& kl = *unseen(&kTextLanes);
    const __m256i m3ff = load_lanes(kl.m3ff);
    const __m256i nib = load_lanes(kl.nib), zero = _mm256_setzero_si256();
    const __m256i ident = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7,
                                           8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i rev = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                         15, 14, 13, 12, 11, 10, 9, 8);
    const __m256i rev_dword = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6,
                                               5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    bool clear = true, holes = false;
    __m256i least = _mm256_cmpeq_epi8(zero, zero);  // the least texel of the groups with a texel
    for (int t = 0; t < tiles; t += 8, x += 64, mx += 64) {
        __m256i ent;
        const uint32_t m = mx & (map_w - 1);
        if ((m & 255) <= 256 - 64) {  // eight entries side by side in one screen block
            ent = _mm256_cvtepu16_epi32(_mm_loadu_si128(
                reinterpret_cast<const __m128i*>(vram + row_base + (m >> 8) * 2048 + ((m >> 3) & 31) * 2)));
        } else {  // the row crosses a screen block or wraps: the entries gathered, each lane's column wrapped
            const __m256i lane_mx = _mm256_setr_epi32(0, 8, 16, 24, 32, 40, 48, 56);
            const __m256i mxv =
                _mm256_and_si256(_mm256_add_epi32(_mm256_set1_epi32(int(mx)), lane_mx), _mm256_set1_epi32(int(map_w - 1)));
            const __m256i eaddr = _mm256_add_epi32(
                _mm256_set1_epi32(int(row_base)), _mm256_add_epi32(
                          _mm256_slli_epi32(_mm256_srli_epi32(mxv, 8), 11),
                          _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(mxv, 3), load_lanes(kl.m31)), 1)));
            ent = _mm256_and_si256(_mm256_i32gather_epi32(base, eaddr, 1), load_lanes(kl.mffff));
        }
        // The flip bits (11 vertical, 10 horizontal) in their lanes' sign bits, which the lane
        // blends read.
        const __m256i off = blend_lanes32(off_plain, off_flip, _mm256_slli_epi32(ent, 20));
        const __m256i hflip = _mm256_slli_epi32(ent, 21);
        __m256i r0, r1;
        if constexpr (C256) {
            const __m256i taddr =
                _mm256_add_epi32(charb, _mm256_add_epi32(_mm256_slli_epi32(_mm256_and_si256(ent, m3ff), 6), off));
            // Rows at or above 0x18000 read as transparent (and are not read).
            const __m256i ok = _mm256_cmpgt_epi32(load_lanes(kl.end), taddr);
            const __m128i a_lo = _mm256_castsi256_si128(taddr), a_hi = _mm256_extracti128_si256(taddr, 1);
            const __m128i k_lo = _mm256_castsi256_si128(ok), k_hi = _mm256_extracti128_si256(ok, 1);
            const long long* const qbase = reinterpret_cast<const long long*>(vram);
            r0 = _mm256_mask_i32gather_epi64(zero, qbase, a_lo, _mm256_cvtepi32_epi64(k_lo), 1);
            r1 = _mm256_mask_i32gather_epi64(zero, qbase, a_hi, _mm256_cvtepi32_epi64(k_hi), 1);
            if (_mm256_testz_si256(_mm256_or_si256(r0, r1), _mm256_or_si256(r0, r1))) {  // eight clear tile rows
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), zero);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x + 32), zero);
                holes = true;
                continue;
            }
            // Every byte of a flipped tile's lane set.
            const __m256i hmask = _mm256_srai_epi32(hflip, 31);
            const __m256i h0 = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(hmask));
            const __m256i h1 = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(hmask, 1));
            r0 = _mm256_shuffle_epi8(r0, _mm256_blendv_epi8(ident, rev, h0));
            r1 = _mm256_shuffle_epi8(r1, _mm256_blendv_epi8(ident, rev, h1));
        } else {
            // 4-bit rows end below 0x14000 whatever the tile: no bound to check.
            const __m256i taddr =
                _mm256_add_epi32(charb, _mm256_add_epi32(_mm256_slli_epi32(_mm256_and_si256(ent, m3ff), 5), off));
            const __m256i tex = _mm256_i32gather_epi32(base, taddr, 1);
            if (_mm256_testz_si256(tex, tex)) {  // eight clear tile rows
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), zero);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x + 32), zero);
                holes = true;
                continue;
            }
            // Byte j of a tile's dword holds texels 2j (`lo`) and 2j + 1 (`hi`).
            __m256i lo = _mm256_and_si256(tex, nib), hi = _mm256_and_si256(_mm256_srli_epi32(tex, 4), nib);
            // The bank in the high nibble of every byte of its tile's dword, added to opaque texels
            // (a texel is 0..15: the sign of its byte passes the bank where it is not 0). The least
            // texel of the group's rows is kept for the cover: the flips and the interleave below
            // only move bytes.
            const __m256i bank = _mm256_mullo_epi32(_mm256_srli_epi32(ent, 12), load_lanes(kl.bank));
            least = _mm256_min_epu8(least, _mm256_min_epu8(lo, hi));
            lo = _mm256_or_si256(lo, _mm256_sign_epi8(bank, lo));
            hi = _mm256_or_si256(hi, _mm256_sign_epi8(bank, hi));
            // Flipped, texel m is texel 7 - m: byte j of `lo` takes byte 3 - j of `hi`, and the
            // other way round.
            const __m256i lo_f = _mm256_shuffle_epi8(hi, rev_dword), hi_f = _mm256_shuffle_epi8(lo, rev_dword);
            lo = blend_lanes32(lo, lo_f, hflip);
            hi = blend_lanes32(hi, hi_f, hflip);
            // Lane 0 holds tiles 0..3, lane 1 tiles 4..7: unpacking gives tiles 0,1|4,5 and 2,3|6,7.
            const __m256i a = _mm256_unpacklo_epi8(lo, hi), b = _mm256_unpackhi_epi8(lo, hi);
            r0 = _mm256_permute2x128_si256(a, b, 0x20);
            r1 = _mm256_permute2x128_si256(a, b, 0x31);
        }
        // The last group may run past the row into its slack (up to 56 bytes past the width).
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), r0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x + 32), r1);
        if constexpr (C256) least = _mm256_min_epu8(least, _mm256_min_epu8(r0, r1));
        clear = false;
    }
    const __m256i transparent = _mm256_cmpeq_epi8(least, zero);
    return {clear, !holes && _mm256_testz_si256(transparent, transparent) != 0};
}

RowCover span_text_row_avx2(uint8_t* row, const TextRowStart& g, bool c256, const uint8_t* vram, int width) {
    if (c256) return span_text_row_avx2_t<true>(row, g, vram, width);
    return span_text_row_avx2_t<false>(row, g, vram, width);
}

// Sixteen map entries of a text row from map column `m` (in pixels, inside the map's width), as
// 32-bit lanes. They may cross into the next screen block (or wrap to the start of this one) after
// `a` of them: the first `a` from here, the rest from that block's column 0, moved up by `a` lanes.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2"))) inline __m512i text_map_entries16(
    const uint8_t* vram, uint32_t row_base, uint32_t m, uint32_t map_w) {
    const uint8_t* here_row = vram + row_base + (m >> 8) * 2048 + ((m >> 3) & 31) * 2;
    if ((m & 255) <= 256 - 128)  // sixteen entries side by side in one screen block
        return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(here_row)));
    const __m256i lane16 = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const uint32_t a = (256 - (m & 255)) >> 3;
    const __mmask16 here = __mmask16((1u << a) - 1);
    const uint32_t next = (m + a * 8) & (map_w - 1);
    const __m256i ea = _mm256_maskz_loadu_epi16(here, here_row);
    const __m256i eb = _mm256_maskz_loadu_epi16(__mmask16(0xFFFFu >> a), vram + row_base + (next >> 8) * 2048);
    const __m256i moved = _mm256_permutexvar_epi16(_mm256_sub_epi16(lane16, _mm256_set1_epi16(int16_t(a))), eb);
    return _mm512_cvtepu16_epi32(_mm256_mask_blend_epi16(here, moved, ea));
}

// A 16-colour row sixteen map entries at a time on 512-bit lanes: the tile rows gathered, each
// texel byte picked from the rows' low and high nibbles by one two-register byte permute per eight
// tiles (a flipped tile takes its bytes in reverse order from the same permute), the bank added to
// opaque texels. Like the 256-bit form it writes whole groups of eight tiles.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2"))) void span_text_row16_avx512(
    uint8_t* row, uint16_t cnt, uint32_t hofs, uint32_t vofs, uint32_t line, const uint8_t* vram, int width,
    int left) {
    const TextRowStart g(cnt, false, hofs, vofs, line, left);
    const uint32_t map_w = g.map_w, row_base = g.row_base;
    uint32_t mx = g.mx;
    int x = g.x;
    const int tiles = (width - x + 7) >> 3;
    const __m512i plain0 = _mm512_load_si512(kWide.text_plain[0]), plain1 = _mm512_load_si512(kWide.text_plain[1]);
    const __m512i flip0 = _mm512_load_si512(kWide.text_flipped[0]), flip1 = _mm512_load_si512(kWide.text_flipped[1]);
    const __m512i spread0 = _mm512_load_si512(kWide.tile_spread[0]), spread1 = _mm512_load_si512(kWide.tile_spread[1]);
    const __m512i charb = _mm512_set1_epi32(int(g.char_base));
    const __m512i off_plain = _mm512_set1_epi32(int(g.row_off)), off_flip = _mm512_set1_epi32(int(g.flipped_off));
    const __m512i m3ff = _mm512_set1_epi32(0x3FF), m800 = _mm512_set1_epi32(0x800), m400 = _mm512_set1_epi32(0x400);
    const __m512i nib = _mm512_set1_epi8(0x0F);
    for (int t = 0; t < tiles; t += 16, x += 128, mx += 128) {
        const __m512i ent = text_map_entries16(vram, row_base, mx & (map_w - 1), map_w);
        const __m512i off = _mm512_mask_blend_epi32(_mm512_test_epi32_mask(ent, m800), off_plain, off_flip);
        // 4-bit rows end below 0x14000 whatever the tile: no bound to check.
        const __m512i taddr = _mm512_add_epi32(charb, _mm512_add_epi32(_mm512_slli_epi32(_mm512_and_si512(ent, m3ff), 5), off));
        const __m512i tex = _mm512_i32gather_epi32(taddr, vram, 1);
        const __m512i lo = _mm512_and_si512(tex, nib), hi = _mm512_and_si512(_mm512_srli_epi32(tex, 4), nib);
        // Per-tile flags spread over the tile's eight bytes: the bank (high nibble of byte 0) and
        // the horizontal flip (bit 2 of byte 1 of the entry).
        const __m512i bank = _mm512_slli_epi32(_mm512_srli_epi32(ent, 12), 4);
        const __m512i flips = _mm512_srli_epi32(_mm512_and_si512(ent, m400), 10);
        const __m512i b0 = _mm512_permutexvar_epi8(spread0, bank), b1 = _mm512_permutexvar_epi8(spread1, bank);
        const __mmask64 f0 = _mm512_test_epi8_mask(_mm512_permutexvar_epi8(spread0, flips), _mm512_set1_epi8(1));
        const __mmask64 f1 = _mm512_test_epi8_mask(_mm512_permutexvar_epi8(spread1, flips), _mm512_set1_epi8(1));
        __m512i r0 = _mm512_permutex2var_epi8(lo, _mm512_mask_blend_epi8(f0, plain0, flip0), hi);
        __m512i r1 = _mm512_permutex2var_epi8(lo, _mm512_mask_blend_epi8(f1, plain1, flip1), hi);
        r0 = _mm512_or_si512(r0, _mm512_maskz_mov_epi8(_mm512_test_epi8_mask(r0, r0), b0));
        r1 = _mm512_or_si512(r1, _mm512_maskz_mov_epi8(_mm512_test_epi8_mask(r1, r1), b1));
        _mm512_storeu_si512(row + x, r0);
        if (tiles - t > 8) _mm512_storeu_si512(row + x + 64, r1);
    }
}

// A 256-colour row sixteen map entries at a time on 512-bit lanes: the sixteen tile rows gathered
// as quadwords (rows at or above 0x18000 read as transparent and are not read), flipped tiles
// reversed per quadword. Writes whole groups of eight tiles like the 16-colour form.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2"))) void span_text_row256_avx512(
    uint8_t* row, uint16_t cnt, uint32_t hofs, uint32_t vofs, uint32_t line, const uint8_t* vram, int width,
    int left) {
    const TextRowStart g(cnt, true, hofs, vofs, line, left);
    const uint32_t map_w = g.map_w, row_base = g.row_base;
    uint32_t mx = g.mx;
    int x = g.x;
    const int tiles = (width - x + 7) >> 3;
    const __m512i charb = _mm512_set1_epi32(int(g.char_base));
    const __m512i off_plain = _mm512_set1_epi32(int(g.row_off)), off_flip = _mm512_set1_epi32(int(g.flipped_off));
    const __m512i m3ff = _mm512_set1_epi32(0x3FF), m800 = _mm512_set1_epi32(0x800), m400 = _mm512_set1_epi32(0x400);
    const __m512i end = _mm512_set1_epi32(0x18000);
    const __m512i rev = _mm512_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                                        15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6,
                                        7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
    for (int t = 0; t < tiles; t += 16, x += 128, mx += 128) {
        const __m512i ent = text_map_entries16(vram, row_base, mx & (map_w - 1), map_w);
        const __m512i off = _mm512_mask_blend_epi32(_mm512_test_epi32_mask(ent, m800), off_plain, off_flip);
        const __m512i taddr = _mm512_add_epi32(charb, _mm512_add_epi32(_mm512_slli_epi32(_mm512_and_si512(ent, m3ff), 6), off));
        const __mmask16 ok = _mm512_cmplt_epi32_mask(taddr, end);
        const __mmask16 flip = _mm512_test_epi32_mask(ent, m400);
        __m512i r0 = _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), __mmask8(ok), _mm512_castsi512_si256(taddr),
                                                 vram, 1);
        r0 = _mm512_mask_blend_epi64(__mmask8(flip), r0, _mm512_shuffle_epi8(r0, rev));
        _mm512_storeu_si512(row + x, r0);
        if (tiles - t > 8) {
            __m512i r1 = _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), __mmask8(ok >> 8),
                                                     _mm512_extracti64x4_epi64(taddr, 1), vram, 1);
            r1 = _mm512_mask_blend_epi64(__mmask8(flip >> 8), r1, _mm512_shuffle_epi8(r1, rev));
            _mm512_storeu_si512(row + x + 64, r1);
        }
    }
}

// Returns true when the row's cover came with it into `cover` (the 256-bit form tells it: a row
// with a texel stored is drawn even when that texel lies in the slack, where it adds only "none"
// candidates); false when it is not known.
bool span_text_row(uint8_t* row, uint16_t cnt, uint32_t hofs, uint32_t vofs, uint32_t line, const uint8_t* vram,
                   int width, int left, const TextRowStart& g, RowCover& cover) {
    if (span_vectors_avx512()) {
        (cnt & 0x80) ? span_text_row256_avx512(row, cnt, hofs, vofs, line, vram, width, left)
                     : span_text_row16_avx512(row, cnt, hofs, vofs, line, vram, width, left);
    } else if (span_vectors_avx2()) {
        cover = span_text_row_avx2(row, g, (cnt & 0x80) != 0, vram, width);
        return true;
    } else if (cnt & 0x80) {
        span_text_row_t<true>(row, cnt, hofs, vofs, line, vram, width, left);
    } else {
        span_text_row_t<false>(row, cnt, hofs, vofs, line, vram, width, left);
    }
    return false;
}

// Affine background (8-bit tiles): palette indexes of wide columns 0 .. width - 1.
void span_affine_row(uint8_t* row, uint32_t n, const uint8_t* regs, const uint8_t* vram, uint32_t line, int width,
                     int left) {
    const uint32_t cnt_off = n == 2 ? 0x0C : 0x0E;
    const uint32_t par = n == 2 ? 0x20 : 0x30;
    const uint16_t cnt = rd16(regs, cnt_off);
    const int32_t s = 128 << (cnt >> 14);
    const uint32_t tiles = uint32_t(s / 8);
    const bool wrap = cnt & 0x2000;
    const uint32_t char_base = ((cnt >> 2) & 3) * 0x4000;
    const uint32_t screen_base = ((cnt >> 8) & 31) * 0x800;
    const int32_t pa = int16_t(rd16(regs, par)), pb = int16_t(rd16(regs, par + 2));
    const int32_t pc = int16_t(rd16(regs, par + 4)), pd = int16_t(rd16(regs, par + 6));
    uint32_t X = uint32_t(ref28(regs, par + 8)) + uint32_t(pb) * line - uint32_t(pa) * uint32_t(left);
    uint32_t Y = uint32_t(ref28(regs, par + 12)) + uint32_t(pd) * line - uint32_t(pc) * uint32_t(left);
    for (int x = 0; x < width; ++x, X += uint32_t(pa), Y += uint32_t(pc)) {
        int32_t px = int32_t(X) >> 8, py = int32_t(Y) >> 8;
        uint8_t idx = 0;
        if (wrap) {
            px &= s - 1;
            py &= s - 1;
        }
        if (px >= 0 && px < s && py >= 0 && py < s) {
            const uint32_t maddr = screen_base + uint32_t(py >> 3) * tiles + uint32_t(px >> 3);
            if (maddr < kVramSize) {
                const uint32_t taddr = char_base + uint32_t(vram[maddr]) * 64 + uint32_t(py & 7) * 8 + uint32_t(px & 7);
                if (taddr < kVramSize) idx = vram[taddr];
            }
        }
        row[x] = idx;
    }
}

// The columns [lo, hi) of a row of `width` wide columns that an unrotated, unscaled bitmap covers,
// and the bitmap pixel of column lo. `unscaled` is false when the parameters rotate or scale; `lo`
// equals `hi` when the line misses the bitmap.
struct BitmapRowSpan {
    bool unscaled;
    int32_t lo, hi;
    const uint8_t* src;
};

inline BitmapRowSpan bitmap_row_span(uint16_t dispcnt, const uint8_t* regs, const uint8_t* vram, uint32_t line,
                                     int width, int left) {
    const uint32_t mode = dispcnt & 7;
    const uint32_t bw = mode == 5 ? 160 : 240, bh = mode == 5 ? 128 : 160;
    const uint32_t base = (mode != 3 && (dispcnt & 0x10)) ? 0xA000 : 0;
    const int32_t pa = int16_t(rd16(regs, 0x20)), pb = int16_t(rd16(regs, 0x22));
    const int32_t pc = int16_t(rd16(regs, 0x24)), pd = int16_t(rd16(regs, 0x26));
    const uint32_t X = uint32_t(ref28(regs, 0x28)) + uint32_t(pb) * line - uint32_t(pa) * uint32_t(left);
    const uint32_t Y = uint32_t(ref28(regs, 0x2C)) + uint32_t(pd) * line - uint32_t(pc) * uint32_t(left);
    if (pa != 256 || pc != 0) return {false, 0, 0, nullptr};
    const int32_t x0 = int32_t(X) >> 8, py = int32_t(Y) >> 8;
    if (py < 0 || uint32_t(py) >= bh) return {true, 0, 0, nullptr};
    const int32_t lo = x0 < 0 ? -x0 : 0;
    int32_t hi = int32_t(bw) - x0;
    if (hi > width) hi = width;
    if (lo >= hi) return {true, 0, 0, nullptr};
    // The frame base plus a whole row always lies inside VRAM (0x14000 at most).
    return {true, lo, hi, vram + base + (uint32_t(py) * bw + uint32_t(x0 + lo)) * (mode == 4 ? 1 : 2)};
}

// Bitmap background (modes 3..5, layer 2): wide columns 0 .. width - 1 sampled through the affine
// parameters like an affine layer, into the index row (mode 4: palette index, 0 transparent;
// modes 3 and 5: 1 where the sample falls inside the bitmap, the colour itself into `direct`).
void span_bitmap_row(uint8_t* row, uint16_t* direct, uint16_t dispcnt, const uint8_t* regs, const uint8_t* vram,
                     uint32_t line, int width, int left) {
    const uint32_t mode = dispcnt & 7;
    // The common case, an unrotated unscaled bitmap: one bitmap row, copied.
    if (const BitmapRowSpan span = bitmap_row_span(dispcnt, regs, vram, line, width, left); span.unscaled) {
        const int32_t lo = span.lo, hi = span.hi;
        std::memset(row, 0, size_t(lo));
        std::memset(row + hi, 0, size_t(width - hi));
        if (lo == hi) return;
        if (mode == 4) {
            std::memcpy(row + lo, span.src, size_t(hi - lo));
        } else {
            std::memset(row + lo, 1, size_t(hi - lo));
            std::memcpy(direct + lo, span.src, size_t(hi - lo) * 2);
        }
        return;
    }
    const uint32_t bw = mode == 5 ? 160 : 240, bh = mode == 5 ? 128 : 160;
    const uint32_t base = (mode != 3 && (dispcnt & 0x10)) ? 0xA000 : 0;
    const int32_t pa = int16_t(rd16(regs, 0x20)), pb = int16_t(rd16(regs, 0x22));
    const int32_t pc = int16_t(rd16(regs, 0x24)), pd = int16_t(rd16(regs, 0x26));
    uint32_t X = uint32_t(ref28(regs, 0x28)) + uint32_t(pb) * line - uint32_t(pa) * uint32_t(left);
    uint32_t Y = uint32_t(ref28(regs, 0x2C)) + uint32_t(pd) * line - uint32_t(pc) * uint32_t(left);
    for (int x = 0; x < width; ++x, X += uint32_t(pa), Y += uint32_t(pc)) {
        const uint32_t px = uint32_t(int32_t(X) >> 8), py = uint32_t(int32_t(Y) >> 8);
        uint8_t idx = 0;
        if (px < bw && py < bh) {
            if (mode == 4) {
                idx = vram[base + py * bw + px];
            } else {
                idx = 1;
                direct[x] = rd16(vram, base + (py * bw + px) * 2);
            }
        }
        row[x] = idx;
    }
}

// Whether every column of a layer row is opaque (the portable form).
bool span_row_opaque(const uint8_t* row, int width) {
    int x = 0;
    for (; x + 8 <= width; x += 8) {  // a word with a zero byte
        uint64_t v;
        std::memcpy(&v, row + x, 8);
        if ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) return false;
    }
    for (; x < width; ++x)
        if (row[x] == 0) return false;
    return true;
}

// Whether every column of a layer row is transparent (the portable form): such a row adds only
// "none" candidates, and the merge leaves it out.
bool span_row_empty(const uint8_t* row, int width) {
    uint64_t any = 0;
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        uint64_t v;
        std::memcpy(&v, row + x, 8);
        any |= v;
    }
    for (; x < width; ++x) any |= row[x];
    return any == 0;
}

__attribute__((target("avx2"))) RowCover span_row_cover_avx2(const uint8_t* row, int width) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i any = zero, zeros = zero;
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
        any = _mm256_or_si256(any, v);
        zeros = _mm256_or_si256(zeros, _mm256_cmpeq_epi8(v, zero));
    }
    if (x < width && width >= 32) {  // the last columns in one load ending at the row's end
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + width - 32));
        any = _mm256_or_si256(any, v);
        zeros = _mm256_or_si256(zeros, _mm256_cmpeq_epi8(v, zero));
        x = width;
    }
    RowCover c{_mm256_testz_si256(any, any) != 0, _mm256_testz_si256(zeros, zeros) != 0};
    for (; x < width; ++x) {
        c.empty = c.empty && row[x] == 0;
        c.opaque = c.opaque && row[x] != 0;
    }
    return c;
}

RowCover span_row_cover(const uint8_t* row, int width) {
    if (span_vectors_avx2()) return span_row_cover_avx2(row, width);
    const bool empty = span_row_empty(row, width);
    return {empty, !empty && span_row_opaque(row, width)};
}

// The backdrop and the four background rows into the front pair of every column. A candidate is
// one 32-bit word: its packed code in the high half and its palette index (0..511) in the low
// half, so that plain signed min/max keep the two smallest codes together with their colours
// (vectorizes to 32-bit min/max). Window bit 5 (effects) lands on the first-target bit 3.
struct SpanLayers {
    const uint8_t* index[4];
    int16_t base[4], bit[4], first[4];
    bool opaque[4];  // the layer's row is opaque on every column merged
    int16_t backdrop, backdrop_first;
};
static_assert(sizeof(SpanLayers) == 4 * sizeof(const uint8_t*) + 3 * 4 * sizeof(int16_t) + 4 + 2 * sizeof(int16_t),
              "no padding: a line's layers compare as bytes");
static_assert(kSpanFirst == (0x20u >> 2), "window effect bit shifts onto the first-target bit");
constexpr int32_t kPairEmpty = int32_t(uint32_t(uint16_t(kSpanEmpty)) << 16);
static_assert(kSpanEmpty > 0 && kSpanBackdrop > 0, "codes stay positive as the high half of a word");

// The first N entries of `l` are the drawn layers: absent ones would only add "none" candidates,
// which change neither the front pair nor any colour the effects read.
template <int N, bool Open>
__attribute__((always_inline)) inline void span_merge_layers_n(int32_t* __restrict top, int32_t* __restrict second,
                                                               const uint8_t* __restrict win, int width,
                                                               const SpanLayers& l) {
    const uint8_t* __restrict i0 = l.index[0];
    const uint8_t* __restrict i1 = l.index[1];
    const uint8_t* __restrict i2 = l.index[2];
    const uint8_t* __restrict i3 = l.index[3];
    const int32_t b0 = int32_t(l.base[0]) << 16, b1 = int32_t(l.base[1]) << 16, b2 = int32_t(l.base[2]) << 16,
                  b3 = int32_t(l.base[3]) << 16;
    const int32_t m0 = l.bit[0], m1 = l.bit[1], m2 = l.bit[2], m3 = l.bit[3];
    const int32_t f0 = int32_t(l.first[0]) << 16, f1 = int32_t(l.first[1]) << 16, f2 = int32_t(l.first[2]) << 16,
                  f3 = int32_t(l.first[3]) << 16;
    const int32_t bd = int32_t(l.backdrop) << 16, bdf = int32_t(l.backdrop_first) << 16;
    for (int x = 0; x < width; ++x) {
        // Open: every column's window byte is 0x3F (all layers, effects on).
        const int32_t w = Open ? 0x3F : int32_t(win[x]);
        const int32_t e = (w >> 2) << 16;
        int32_t t = bd | (e & bdf);  // the backdrop is palette colour 0
        int32_t s = kPairEmpty;
        auto add = [&](int32_t i, int32_t base, int32_t bit, int32_t first) {
            const int32_t c = (i != 0 && (w & bit)) ? (base | (e & first) | i) : kPairEmpty;
            const int32_t hi = t > c ? t : c;
            t = t < c ? t : c;
            s = s < hi ? s : hi;
        };
        if (N > 0) add(i0[x], b0, m0, f0);
        if (N > 1) add(i1[x], b1, m1, f1);
        if (N > 2) add(i2[x], b2, m2, f2);
        if (N > 3) add(i3[x], b3, m3, f3);
        top[x] = t;
        second[x] = s;
    }
}

template <bool Open>
__attribute__((always_inline)) inline void span_merge_layers_open(int32_t* __restrict top, int32_t* __restrict second,
                                                                  const uint8_t* __restrict win, int width,
                                                                  const SpanLayers& l, int drawn) {
    switch (drawn) {
        case 0: span_merge_layers_n<0, Open>(top, second, win, width, l); break;
        case 1: span_merge_layers_n<1, Open>(top, second, win, width, l); break;
        case 2: span_merge_layers_n<2, Open>(top, second, win, width, l); break;
        case 3: span_merge_layers_n<3, Open>(top, second, win, width, l); break;
        default: span_merge_layers_n<4, Open>(top, second, win, width, l); break;
    }
}

// The same eight columns at a time on 256-bit lanes. The drawn layers come front to back (their
// keys rise with their place in `l`, and all lie below the backdrop's): taken back to front, a
// layer that shows on a column is in front of every candidate so far, and pushes the front one
// into the second place. LastOpaque (with every column open): the last layer shows on every
// column, so the pair starts as that layer and the backdrop.
template <int N, bool Open, bool LastOpaque = false>
__attribute__((target("avx2"))) void span_merge_layers_avx2_n(int32_t* __restrict top, int32_t* __restrict second,
                                                              const uint8_t* __restrict win, int width,
                                                              const SpanLayers& l) {
    static_assert(!LastOpaque || (Open && N > 0), "an opaque last layer is merged over open columns");
    const __m256i empty = _mm256_set1_epi32(kPairEmpty), zero = _mm256_setzero_si256();
    const __m256i bd = _mm256_set1_epi32(int32_t(l.backdrop) << 16);
    const __m256i bdf = _mm256_set1_epi32(int32_t(l.backdrop_first) << 16);
    __m256i base[4], bit[4], first[4];
    for (int k = 0; k < N; ++k) {
        base[k] = _mm256_set1_epi32(int32_t(l.base[k]) << 16);
        bit[k] = _mm256_set1_epi32(l.bit[k]);
        first[k] = _mm256_set1_epi32(int32_t(l.first[k]) << 16);
        if (Open) base[k] = _mm256_or_si256(base[k], first[k]);  // window byte 0x3F: effects on
    }
    int x = 0;
#pragma GCC unroll 2
    for (; x + 8 <= width; x += 8) {
        __m256i w = zero, e = zero;
        if (!Open) {
            w = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(win + x)));
            e = _mm256_slli_epi32(_mm256_srli_epi32(w, 2), 16);
        }
        __m256i t = Open ? _mm256_or_si256(bd, bdf) : _mm256_or_si256(bd, _mm256_and_si256(e, bdf));
        __m256i s = empty;
        if constexpr (LastOpaque) {
            s = t;
            t = _mm256_or_si256(base[N - 1], _mm256_cvtepu8_epi32(_mm_loadl_epi64(
                                                 reinterpret_cast<const __m128i*>(l.index[N - 1] + x))));
        }
        for (int k = (LastOpaque ? N - 1 : N) - 1; k >= 0; --k) {
            const __m256i i =
                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(l.index[k] + x)));
            __m256i hide = _mm256_cmpeq_epi32(i, zero);
            __m256i code = base[k];
            if (!Open) {
                hide = _mm256_or_si256(hide, _mm256_cmpeq_epi32(_mm256_and_si256(w, bit[k]), zero));
                code = _mm256_or_si256(code, _mm256_and_si256(e, first[k]));
            }
            s = blend_lanes32(t, s, hide);
            t = blend_lanes32(_mm256_or_si256(code, i), t, hide);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(top + x), t);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(second + x), s);
    }
    if (x < width) {
        SpanLayers rest = l;  // rows past the first N are not read
        for (int k = 0; k < N; ++k) rest.index[k] = l.index[k] + x;
        span_merge_layers_n<N, Open>(top + x, second + x, win + x, width - x, rest);
    }
}

// The same sixteen columns at a time on 512-bit lanes, the last group under a mask.
template <int N, bool Open>
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2"))) void span_merge_layers_avx512_n(int32_t* __restrict top,
                                                                                int32_t* __restrict second,
                                                                                const uint8_t* __restrict win,
                                                                                int width, const SpanLayers& l) {
    const __m512i empty = _mm512_set1_epi32(kPairEmpty);
    const __m512i bd = _mm512_set1_epi32(int32_t(l.backdrop) << 16);
    const __m512i bdf = _mm512_set1_epi32(int32_t(l.backdrop_first) << 16);
    __m512i base[4], bit[4], first[4];
    for (int k = 0; k < N; ++k) {
        base[k] = _mm512_set1_epi32(int32_t(l.base[k]) << 16);
        bit[k] = _mm512_set1_epi32(l.bit[k]);
        first[k] = _mm512_set1_epi32(int32_t(l.first[k]) << 16);
        if (Open) base[k] = _mm512_or_si512(base[k], first[k]);  // window byte 0x3F: effects on
    }
    for (int x = 0; x < width; x += 16) {
        const int n = width - x < 16 ? width - x : 16;
        const __mmask16 keep = __mmask16((1u << n) - 1);
        __m512i w = _mm512_setzero_si512(), e = _mm512_setzero_si512();
        if (!Open) {
            w = _mm512_cvtepu8_epi32(n == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(win + x))
                                             : _mm_maskz_loadu_epi8(keep, win + x));
            e = _mm512_slli_epi32(_mm512_srli_epi32(w, 2), 16);
        }
        __m512i t = Open ? _mm512_or_si512(bd, bdf) : _mm512_or_si512(bd, _mm512_and_si512(e, bdf));
        __m512i s = empty;
        for (int k = 0; k < N; ++k) {
            const __m128i bytes = n == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(l.index[k] + x))
                                          : _mm_maskz_loadu_epi8(keep, l.index[k] + x);
            const __m512i i = _mm512_cvtepu8_epi32(bytes);
            __mmask16 show = _mm512_test_epi32_mask(i, i);
            __m512i code = base[k];
            if (!Open) {
                show &= _mm512_test_epi32_mask(w, bit[k]);
                code = _mm512_or_si512(code, _mm512_and_si512(e, first[k]));
            }
            const __m512i c = _mm512_mask_or_epi32(empty, show, code, i);
            const __m512i hi = _mm512_max_epi32(t, c);
            t = _mm512_min_epi32(t, c);
            s = _mm512_min_epi32(s, hi);
        }
        // Whole groups take plain stores: the end-of-line pass reads them back at once, and a
        // masked store does not hand its data on to a load.
        if (n == 16) {
            _mm512_storeu_si512(top + x, t);
            _mm512_storeu_si512(second + x, s);
        } else {
            _mm512_mask_storeu_epi32(top + x, keep, t);
            _mm512_mask_storeu_epi32(second + x, keep, s);
        }
    }
}

template <bool Open>
void span_merge_layers_avx512(int32_t* top, int32_t* second, const uint8_t* win, int width, const SpanLayers& l,
                              int drawn) {
    switch (drawn) {
        case 0: span_merge_layers_avx512_n<0, Open>(top, second, win, width, l); break;
        case 1: span_merge_layers_avx512_n<1, Open>(top, second, win, width, l); break;
        case 2: span_merge_layers_avx512_n<2, Open>(top, second, win, width, l); break;
        case 3: span_merge_layers_avx512_n<3, Open>(top, second, win, width, l); break;
        default: span_merge_layers_avx512_n<4, Open>(top, second, win, width, l); break;
    }
}

template <bool Open>
void span_merge_layers_avx2(int32_t* top, int32_t* second, const uint8_t* win, int width, const SpanLayers& l,
                            int drawn) {
    if (Open && drawn > 0 && l.opaque[drawn - 1]) {
        switch (drawn) {
            case 1: span_merge_layers_avx2_n<1, true, true>(top, second, win, width, l); return;
            case 2: span_merge_layers_avx2_n<2, true, true>(top, second, win, width, l); return;
            case 3: span_merge_layers_avx2_n<3, true, true>(top, second, win, width, l); return;
            default: span_merge_layers_avx2_n<4, true, true>(top, second, win, width, l); return;
        }
    }
    switch (drawn) {
        case 0: span_merge_layers_avx2_n<0, Open>(top, second, win, width, l); break;
        case 1: span_merge_layers_avx2_n<1, Open>(top, second, win, width, l); break;
        case 2: span_merge_layers_avx2_n<2, Open>(top, second, win, width, l); break;
        case 3: span_merge_layers_avx2_n<3, Open>(top, second, win, width, l); break;
        default: span_merge_layers_avx2_n<4, Open>(top, second, win, width, l); break;
    }
}

__attribute__((target_clones("avx2", "default"))) void span_merge_layers_clones(int32_t* __restrict top,
                                                                        int32_t* __restrict second,
                                                                        const uint8_t* __restrict win, int width,
                                                                        const SpanLayers& l, int drawn, bool open) {
    if (open)
        span_merge_layers_open<true>(top, second, win, width, l, drawn);
    else
        span_merge_layers_open<false>(top, second, win, width, l, drawn);
}

__attribute__((always_inline)) inline void span_merge_layers(int32_t* top, int32_t* second, const uint8_t* win,
                                                            int width, const SpanLayers& l, int drawn, bool open) {
    if (!span_vectors_avx2())
        span_merge_layers_clones(top, second, win, width, l, drawn, open);
    else if (span_vectors_avx512())
        open ? span_merge_layers_avx512<true>(top, second, win, width, l, drawn)
             : span_merge_layers_avx512<false>(top, second, win, width, l, drawn);
    else if (open)
        span_merge_layers_avx2<true>(top, second, win, width, l, drawn);
    else
        span_merge_layers_avx2<false>(top, second, win, width, l, drawn);
}

// Colours of the palette indexes in the low 9 bits of eight words.
__attribute__((target("avx2"), always_inline)) inline __m256i span_palette_colours(const uint8_t* palette, __m256i p) {
    // Eight plain loads: on the hosts measured they beat a gather.
    alignas(32) uint32_t idx[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(idx), _mm256_and_si256(p, _mm256_set1_epi32(0x1FF)));
    const auto c = [&](int k) { return int(pal16(palette, idx[k])); };
    return _mm256_setr_epi32(c(0), c(1), c(2), c(3), c(4), c(5), c(6), c(7));
}

// Candidate words into their codes and their colours from the palette. With `first_blocks`, its
// entry b is set to whether any of columns 16b .. 16b + 15 has a first target.
__attribute__((target("avx2"))) void span_split_pairs_avx2(uint16_t* __restrict colours, int16_t* __restrict codes,
                                                           const int32_t* __restrict pairs, const uint8_t* palette,
                                                           int width, uint8_t* __restrict first_blocks) {
    const __m256i first = _mm256_set1_epi32(int32_t(kSpanFirst << 16));
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs + x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs + x + 8));
        const __m256i ca = span_palette_colours(palette, a), cb = span_palette_colours(palette, b);
        const __m256i c = _mm256_permute4x64_epi64(_mm256_packus_epi32(ca, cb), 0xD8);
        const __m256i k = _mm256_permute4x64_epi64(_mm256_packs_epi32(_mm256_srai_epi32(a, 16), _mm256_srai_epi32(b, 16)), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(colours + x), c);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes + x), k);
        if (first_blocks) first_blocks[x >> 4] = !_mm256_testz_si256(_mm256_or_si256(a, b), first);
    }
    int32_t firsts = 0;
    for (int t = x; t < width; ++t) {
        colours[t] = pal16(palette, uint32_t(pairs[t]) & 0x1FF);
        codes[t] = int16_t(pairs[t] >> 16);
        firsts |= pairs[t];
    }
    if (first_blocks && x < width) first_blocks[x >> 4] = (firsts & int32_t(kSpanFirst << 16)) != 0;
}

// The whole palette as sixteen 512-bit registers of 32 colours each.
struct WidePalette {
    __m512i q[16];
};

__attribute__((target("avx512f,avx512bw"), always_inline)) inline void wide_palette_load(WidePalette& p,
                                                                                           const uint8_t* palette) {
    for (int k = 0; k < 16; ++k) p.q[k] = _mm512_loadu_si512(palette + 64 * k);
}

// Colours of 32 palette indexes (0..511, one per 16-bit lane): eight two-register lookups of 64
// colours each, then the index's bits 6, 7 and 8 choose among them.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i wide_palette_colours(const WidePalette& p,
                                                                                               __m512i idx) {
    __m512i t[8];
    for (int k = 0; k < 8; ++k) t[k] = _mm512_permutex2var_epi16(p.q[2 * k], idx, p.q[2 * k + 1]);
    const __mmask32 b6 = _mm512_test_epi16_mask(idx, _mm512_set1_epi16(0x40));
    const __mmask32 b7 = _mm512_test_epi16_mask(idx, _mm512_set1_epi16(0x80));
    const __mmask32 b8 = _mm512_test_epi16_mask(idx, _mm512_set1_epi16(0x100));
    const __m512i u0 = _mm512_mask_blend_epi16(b6, t[0], t[1]), u1 = _mm512_mask_blend_epi16(b6, t[2], t[3]);
    const __m512i u2 = _mm512_mask_blend_epi16(b6, t[4], t[5]), u3 = _mm512_mask_blend_epi16(b6, t[6], t[7]);
    const __m512i v0 = _mm512_mask_blend_epi16(b7, u0, u1), v1 = _mm512_mask_blend_epi16(b7, u2, u3);
    return _mm512_mask_blend_epi16(b8, v0, v1);
}

// The same lookup for indexes whose bits 6, 7 and 8 are known to be clear where `used` has them
// clear: the 64-colour blocks no index names are not looked up.
#define VANTOR_WIDE_TARGET __attribute__((target("avx512f,avx512bw"), always_inline)) inline
VANTOR_WIDE_TARGET __m512i wide_palette_block(const WidePalette& p, __m512i idx, int k) {
    return _mm512_permutex2var_epi16(p.q[2 * k], idx, p.q[2 * k + 1]);
}
VANTOR_WIDE_TARGET __m512i wide_palette_by6(const WidePalette& p, __m512i idx, int k, uint32_t used) {
    if (!(used & 0x40)) return wide_palette_block(p, idx, k);
    return _mm512_mask_blend_epi16(_mm512_test_epi16_mask(idx, _mm512_set1_epi16(0x40)),
                                   wide_palette_block(p, idx, k), wide_palette_block(p, idx, k + 1));
}
VANTOR_WIDE_TARGET __m512i wide_palette_by7(const WidePalette& p, __m512i idx, int k, uint32_t used) {
    if (!(used & 0x80)) return wide_palette_by6(p, idx, k, used);
    return _mm512_mask_blend_epi16(_mm512_test_epi16_mask(idx, _mm512_set1_epi16(0x80)),
                                   wide_palette_by6(p, idx, k, used), wide_palette_by6(p, idx, k + 2, used));
}
VANTOR_WIDE_TARGET __m512i wide_palette_colours_in(const WidePalette& p, __m512i idx, uint32_t used) {
    if (!(used & 0x100)) return wide_palette_by7(p, idx, 0, used);
    return _mm512_mask_blend_epi16(_mm512_test_epi16_mask(idx, _mm512_set1_epi16(0x100)),
                                   wide_palette_by7(p, idx, 0, used), wide_palette_by7(p, idx, 4, used));
}
#undef VANTOR_WIDE_TARGET

// Bits 6..8 that any palette index (the low 9 bits) of `width` candidate words has.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline uint32_t wide_index_blocks(const int32_t* pairs,
                                                                                            int width) {
    __m512i any = _mm512_setzero_si512();
    int x = 0;
    for (; x + 16 <= width; x += 16) any = _mm512_or_si512(any, _mm512_loadu_si512(pairs + x));
    if (x < width) any = _mm512_or_si512(any, _mm512_maskz_loadu_epi32(__mmask16((1u << (width - x)) - 1), pairs + x));
    return (_mm512_test_epi32_mask(any, _mm512_set1_epi32(0x40)) ? 0x40u : 0u) |
           (_mm512_test_epi32_mask(any, _mm512_set1_epi32(0x80)) ? 0x80u : 0u) |
           (_mm512_test_epi32_mask(any, _mm512_set1_epi32(0x100)) ? 0x100u : 0u);
}

// span_split_pairs 32 columns at a time; the rest through the 256-bit form.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2"))) void span_split_pairs_avx512(
    uint16_t* __restrict colours, int16_t* __restrict codes, const int32_t* __restrict pairs, const uint8_t* palette,
    int width, uint8_t* __restrict first_blocks) {
    WidePalette pal;
    wide_palette_load(pal, palette);
    const __m512i first = _mm512_set1_epi32(int32_t(kSpanFirst << 16));
    const __m512i low9 = _mm512_set1_epi16(0x1FF);
    const __m512i even = _mm512_load_si512(kWide.even_words);
    const __m512i odd = _mm512_add_epi16(even, _mm512_set1_epi16(1));
    for (int x = 0; x < width; x += 32) {
        // The last group may be short: its missing columns read as zero and are not stored.
        const int n = width - x < 32 ? width - x : 32;
        const __mmask32 keep = n == 32 ? ~__mmask32(0) : __mmask32((1u << n) - 1);
        const __m512i a = _mm512_maskz_loadu_epi32(__mmask16(keep), pairs + x);
        const __m512i b = _mm512_maskz_loadu_epi32(__mmask16(keep >> 16), pairs + x + 16);
        // Low halves (indexes) and high halves (codes) of the 32 words, in column order.
        const __m512i idx = _mm512_and_si512(_mm512_permutex2var_epi16(a, even, b), low9);
        const __m512i k = _mm512_permutex2var_epi16(a, odd, b);
        _mm512_mask_storeu_epi16(colours + x, keep, wide_palette_colours(pal, idx));
        _mm512_mask_storeu_epi16(codes + x, keep, k);
        if (first_blocks) {
            first_blocks[x >> 4] = _mm512_test_epi32_mask(a, first) != 0;
            if (n > 16) first_blocks[(x >> 4) + 1] = _mm512_test_epi32_mask(b, first) != 0;
        }
    }
}

void span_split_pairs(uint16_t* colours, int16_t* codes, const int32_t* pairs, const uint8_t* palette, int width,
                      uint8_t* first_blocks = nullptr) {
    if (span_vectors_avx512()) {
        span_split_pairs_avx512(colours, codes, pairs, palette, width, first_blocks);
        return;
    }
    if (span_vectors_avx2()) {
        span_split_pairs_avx2(colours, codes, pairs, palette, width, first_blocks);
        return;
    }
    for (int b = 0; b < width; b += 16) {
        const int e = b + 16 < width ? b + 16 : width;
        int32_t firsts = 0;
        for (int x = b; x < e; ++x) {
            colours[x] = pal16(palette, uint32_t(pairs[x]) & 0x1FF);
            codes[x] = int16_t(pairs[x] >> 16);
            firsts |= pairs[x];
        }
        if (first_blocks) first_blocks[b >> 4] = (firsts & int32_t(kSpanFirst << 16)) != 0;
    }
}

// The colour effect of every column (the rule of apply_colour_effect), in place on the front colours.
// Written without branches on 16-bit lanes so that it vectorizes.
template <uint32_t Mode>
__attribute__((always_inline)) inline void span_effects_mode(uint16_t* __restrict ct, const int16_t* __restrict top, const int16_t* __restrict second,
                       const uint16_t* __restrict cs, int width, int16_t eva, int16_t evb, int16_t evy) {
    // Flags as 0/1 integers: a source row 4 or 5 is an object; "none" has no second-target bit.
    const int16_t m1 = Mode == 1, m23 = Mode == 2 || Mode == 3;
    for (int x = 0; x < width; ++x) {
        const int16_t a = top[x], b = second[x];
        const int16_t t = int16_t(ct[x]), s = int16_t(cs[x]);
        const int16_t first = (a >> 3) & 1;
        const int16_t t_obj = (a >> 2) & ~(a >> 1) & 1, s_obj = (b >> 2) & ~(b >> 1) & 1;
        const int16_t s_ok = (b >> 4) & 1 & ~(t_obj & s_obj);
        const int16_t blend = first & (t_obj | m1) & s_ok;
        const int16_t bright = first & ~blend & m23;
        const int16_t r1 = t & 31, g1 = int16_t((((t >> 5) & 31) << 1) | ((t >> 15) & 1)), b1 = (t >> 10) & 31;
        int16_t out = t;
        if (Mode == 2 || Mode == 3) {
            int16_t r, g, bb;
            if (Mode == 2) {
                r = int16_t(r1 + (((31 - r1) * evy + 8) >> 4));
                g = int16_t(g1 + (((63 - g1) * evy + 8) >> 4));
                bb = int16_t(b1 + (((31 - b1) * evy + 8) >> 4));
            } else {
                r = int16_t(r1 - ((r1 * evy + 7) >> 4));
                g = int16_t(g1 - ((g1 * evy + 7) >> 4));
                bb = int16_t(b1 - ((b1 * evy + 7) >> 4));
            }
            const int16_t lit = int16_t(r | ((g >> 1) << 5) | (bb << 10));
            const int16_t mask = int16_t(-bright);
            out = int16_t((lit & mask) | (out & ~mask));
        }
        const int16_t r2 = s & 31, g2 = int16_t((((s >> 5) & 31) << 1) | ((s >> 15) & 1)), b2 = (s >> 10) & 31;
        int16_t r = int16_t((r1 * eva + r2 * evb + 8) >> 4);
        int16_t g = int16_t((g1 * eva + g2 * evb + 8) >> 4);
        int16_t bb = int16_t((b1 * eva + b2 * evb + 8) >> 4);
        r = r < 31 ? r : int16_t(31);
        g = g < 63 ? g : int16_t(63);
        bb = bb < 31 ? bb : int16_t(31);
        const int16_t mixed = int16_t(r | ((g >> 1) << 5) | (bb << 10));
        const int16_t mask = int16_t(-blend);
        ct[x] = uint16_t((mixed & mask) | (out & ~mask));
    }
}

__attribute__((always_inline)) inline void span_effects_modes(uint16_t* ct, const int16_t* top, const int16_t* second,
                                                             const uint16_t* cs, int width, const BlendParams& p) {
    const int16_t eva = int16_t(p.eva), evb = int16_t(p.evb), evy = int16_t(p.evy);
    switch (p.mode) {
        case 0: span_effects_mode<0>(ct, top, second, cs, width, eva, evb, evy); break;
        case 1: span_effects_mode<1>(ct, top, second, cs, width, eva, evb, evy); break;
        case 2: span_effects_mode<2>(ct, top, second, cs, width, eva, evb, evy); break;
        default: span_effects_mode<3>(ct, top, second, cs, width, eva, evb, evy); break;
    }
}

__attribute__((target_clones("avx2", "default"))) void span_effects_clones(uint16_t* ct, const int16_t* top,
                                                                           const int16_t* second, const uint16_t* cs,
                                                                           int width, const BlendParams& p) {
    span_effects_modes(ct, top, second, cs, width, p);
}

// The same rule compiled for 512-bit lanes.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2"))) void span_effects_avx512(
    uint16_t* ct, const int16_t* top, const int16_t* second, const uint16_t* cs, int width, const BlendParams& p) {
    span_effects_modes(ct, top, second, cs, width, p);
}

void span_effects(uint16_t* ct, const int16_t* top, const int16_t* second, const uint16_t* cs, int width,
                  const BlendParams& p) {
    if (span_vectors_avx512())
        span_effects_avx512(ct, top, second, cs, width, p);
    else
        span_effects_clones(ct, top, second, cs, width, p);
}

// One object's texel row (0 = transparent) into the front pairs of its columns, as candidates of
// code `base` (high half) and palette index 256 + texel (vectorizes).
template <bool CheckWindow>
__attribute__((always_inline)) inline void span_merge_object_t(int32_t* __restrict top, int32_t* __restrict second,
                                                               const uint8_t* __restrict win,
                                                               const uint8_t* __restrict tex, int n, int32_t base) {
    for (int k = 0; k < n; ++k) {
        const int32_t i = tex[k];
        const int32_t w = CheckWindow ? int32_t(win[k] & 0x10) : 0x10;
        const int32_t c = (i != 0 && w != 0) ? (base | (256 + i)) : kPairEmpty;
        const int32_t t = top[k];
        const int32_t hi = t > c ? t : c;
        top[k] = t < c ? t : c;
        second[k] = second[k] < hi ? second[k] : hi;
    }
}

// The same eight columns at a time.
__attribute__((target("avx2"))) void span_merge_object_avx2(int32_t* __restrict top, int32_t* __restrict second,
                                                            const uint8_t* __restrict win,
                                                            const uint8_t* __restrict tex, int n, int32_t base,
                                                            bool check_window) {
    const __m256i empty = _mm256_set1_epi32(kPairEmpty), code = _mm256_set1_epi32(base | 256);
    const __m256i zero = _mm256_setzero_si256(), obj = _mm256_set1_epi32(0x10);
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256i i = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(tex + k)));
        __m256i hide = _mm256_cmpeq_epi32(i, zero);
        if (check_window) {
            const __m256i w = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(win + k)));
            hide = _mm256_or_si256(hide, _mm256_cmpeq_epi32(_mm256_and_si256(w, obj), zero));
        }
        const __m256i c = _mm256_blendv_epi8(_mm256_or_si256(code, i), empty, hide);
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + k));
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second + k));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(top + k), _mm256_min_epi32(t, c));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(second + k), _mm256_min_epi32(s, _mm256_max_epi32(t, c)));
    }
    if (k < n) {
        if (check_window)
            span_merge_object_t<true>(top + k, second + k, win + k, tex + k, n - k, base);
        else
            span_merge_object_t<false>(top + k, second + k, win + k, tex + k, n - k, base);
    }
}

__attribute__((target_clones("avx2", "default"))) void span_merge_object_clones(int32_t* __restrict top,
                                                                        int32_t* __restrict second,
                                                                        const uint8_t* __restrict win,
                                                                        const uint8_t* __restrict tex, int n,
                                                                        int32_t base, bool check_window) {
    if (check_window)
        span_merge_object_t<true>(top, second, win, tex, n, base);
    else
        span_merge_object_t<false>(top, second, win, tex, n, base);
}

void span_merge_object(int32_t* top, int32_t* second, const uint8_t* win, const uint8_t* tex, int n, int32_t base,
                       bool check_window) {
    if (span_vectors_avx2())
        span_merge_object_avx2(top, second, win, tex, n, base, check_window);
    else
        span_merge_object_clones(top, second, win, tex, n, base, check_window);
}

// A regular object's texel row, object columns c0 .. c1 - 1, into the front pairs of `top`,
// `second` and `win` at columns X0 onwards: its tiles decoded a tile row at a time (16-colour rows
// spread with a bit deposit, the bank added to opaque texels) into one register (object column c
// in byte c), then a sixteen-column group at a time on 512-bit lanes under a mask.
// Objects one or two tiles wide never go through memory: a row stored in pieces and read back whole
// waits for the stores.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2,bmi2"), always_inline)) inline uint64_t
object_tile_texels(const uint8_t* vram, uint32_t row_base, bool c256, bool hflip, uint32_t bank, uint32_t tc) {
    uint64_t texels = 0;
    if (c256) {
        const uint32_t addr = row_base + tc * 64;
        if (addr < kVramSize) std::memcpy(&texels, vram + addr, 8);
    } else {
        const uint32_t addr = row_base + tc * 32;
        if (addr < kVramSize) {
            texels = _pdep_u64(rd32(vram, addr), 0x0F0F0F0F0F0F0F0Full);
            const uint64_t opaque = ((texels + 0x7F7F7F7F7F7F7F7Full) & 0x8080808080808080ull) >> 7;
            texels |= opaque * (bank << 4);
        }
    }
    return hflip ? __builtin_bswap64(texels) : texels;
}

// Columns g .. g + 15 (g a multiple of 16) of an object's row under `keep`: column g + j shows
// texel byte `first` + j of `tex`. The rows are walked in the sixteen-column groups the layer merge
// stored (aligned loads and stores, so that each load takes its data straight from the store
// before it); columns outside `keep` are stored back unchanged.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2"), always_inline)) inline void span_object_group(
    int32_t* __restrict top, int32_t* __restrict second, const uint8_t* __restrict win, __m512i tex, int32_t g,
    int32_t first, __mmask16 keep, __m512i code, bool check_window) {
    const __m512i empty = _mm512_set1_epi32(kPairEmpty);
    const __m512i iota = _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45,
                                         44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26,
                                         25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6,
                                         5, 4, 3, 2, 1, 0);
    const __m512i at = _mm512_permutexvar_epi8(_mm512_add_epi8(iota, _mm512_set1_epi8(char(first))), tex);
    const __m512i i = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(at));
    __mmask16 show = _mm512_test_epi32_mask(i, i) & keep;
    if (check_window)
        show &= _mm512_test_epi32_mask(_mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(keep, win + g)),
                                       _mm512_set1_epi32(0x10));
    const __m512i c = _mm512_mask_or_epi32(empty, show, code, i);
    const __m512i t = _mm512_load_si512(top + g);
    const __m512i s = _mm512_load_si512(second + g);
    _mm512_store_si512(top + g, _mm512_min_epi32(t, c));
    _mm512_store_si512(second + g, _mm512_min_epi32(s, _mm512_max_epi32(t, c)));
}

__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2,bmi2"))) inline void span_object_row_avx512(
    int32_t* __restrict top, int32_t* __restrict second, const uint8_t* __restrict win, const uint8_t* vram,
    uint32_t row_base, bool c256, bool hflip, uint32_t bank, int32_t blocks, int32_t c0, int32_t c1, int32_t base,
    bool check_window, int32_t X0) {
    __m512i tex;
    if (blocks <= 2) {
        // Both tiles whatever the width: an object one tile wide shows none of bytes 8..15.
        const uint64_t t0 = object_tile_texels(vram, row_base, c256, hflip, bank, hflip ? uint32_t(blocks - 1) : 0);
        const uint64_t t1 = object_tile_texels(vram, row_base, c256, hflip, bank, hflip ? 0 : 1);
        tex = _mm512_zextsi128_si512(_mm_set_epi64x(int64_t(t1), int64_t(t0)));
    } else {
        alignas(64) uint64_t rows[8] = {};
        for (int32_t cb = c0 >> 3; cb <= (c1 - 1) >> 3; ++cb)
            rows[cb] = object_tile_texels(vram, row_base, c256, hflip, bank, uint32_t(hflip ? blocks - 1 - cb : cb));
        tex = _mm512_load_si512(rows);
    }
    const __m512i code = _mm512_set1_epi32(base | 256);
    // Column X0 + j shows object column c0 + j.
    const int32_t n = c1 - c0, end = X0 + n;
    const int32_t g0 = X0 & ~15;
    if (n <= 16 && g0 + 32 <= kSpanMax) {
        // At most sixteen columns: always the two groups they can touch (the second one often
        // under an empty mask), so that the walk takes no branch that depends on the position.
        const int32_t to0 = end - g0 < 16 ? end - g0 : 16;
        const int32_t to1 = end - g0 > 16 ? end - g0 - 16 : 0;
        const __mmask16 keep0 = __mmask16(((1u << to0) - 1) & ~((1u << (X0 - g0)) - 1));
        const __mmask16 keep1 = __mmask16((1u << to1) - 1);
        span_object_group(top, second, win, tex, g0, c0 + g0 - X0, keep0, code, check_window);
        span_object_group(top, second, win, tex, g0 + 16, c0 + g0 + 16 - X0, keep1, code, check_window);
        return;
    }
    // Wider: sixteen object columns at a time under masks.
    const __m512i empty = _mm512_set1_epi32(kPairEmpty);
    const __m512i iota = _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45,
                                         44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26,
                                         25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6,
                                         5, 4, 3, 2, 1, 0);
    for (int32_t k = 0; k < n; k += 16) {
        const __mmask16 keep = n - k >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (n - k)) - 1);
        const __m512i at = _mm512_permutexvar_epi8(_mm512_add_epi8(iota, _mm512_set1_epi8(char(c0 + k))), tex);
        const __m512i i = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(at));
        __mmask16 show = _mm512_test_epi32_mask(i, i);
        if (check_window)
            show &= _mm512_test_epi32_mask(_mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(keep, win + X0 + k)),
                                           _mm512_set1_epi32(0x10));
        const __m512i c = _mm512_mask_or_epi32(empty, show, code, i);
        const __m512i t = _mm512_maskz_loadu_epi32(keep, top + X0 + k);
        const __m512i s = _mm512_maskz_loadu_epi32(keep, second + X0 + k);
        _mm512_mask_storeu_epi32(top + X0 + k, keep, _mm512_min_epi32(t, c));
        _mm512_mask_storeu_epi32(second + X0 + k, keep, _mm512_min_epi32(s, _mm512_max_epi32(t, c)));
    }
}

// Channel arithmetic of the colour effects on 16-bit lanes: brightness up towards `top_value`,
// brightness down, and the alpha mix capped at `limit`.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i wide_lighten(__m512i v, __m512i top_value,
                                                                                        __m512i evy) {
    const __m512i step = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_sub_epi16(top_value, v), evy), _mm512_set1_epi16(8));
    return _mm512_add_epi16(v, _mm512_srli_epi16(step, 4));
}
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i wide_darken(__m512i v, __m512i evy) {
    return _mm512_sub_epi16(v, _mm512_srli_epi16(_mm512_add_epi16(_mm512_mullo_epi16(v, evy), _mm512_set1_epi16(7)), 4));
}
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i wide_mix(__m512i v1, __m512i v2, __m512i limit,
                                                                                    __m512i eva, __m512i evb) {
    const __m512i sum = _mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(v1, eva), _mm512_mullo_epi16(v2, evb)),
                                         _mm512_set1_epi16(8));
    return _mm512_min_epi16(_mm512_srli_epi16(sum, 4), limit);
}

// The end of a line in one pass, 32 columns at a time: the front pair's codes and colours, the
// colour effect on groups holding a first target (the second colour looked up only where an effect
// may read it), RGB24 out. The same rule as span_effects, on 16-bit lanes under masks.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2"))) void span_finish_avx512(
    uint8_t* __restrict out, const int32_t* __restrict pairs_top, const int32_t* __restrict pairs_second,
    const uint8_t* palette, int width, const BlendParams& bp, bool effects, bool seconds) {
    WidePalette pal;
    wide_palette_load(pal, palette);
    const __m512i even = _mm512_load_si512(kWide.even_words);
    const __m512i odd = _mm512_add_epi16(even, _mm512_set1_epi16(1));
    const __m512i order0 = _mm512_load_si512(kWide.rgb24_order), order1 = _mm512_load_si512(kWide.rgb24_order + 64);
    const __m512i low9 = _mm512_set1_epi16(0x1FF), m31 = _mm512_set1_epi16(31), m63 = _mm512_set1_epi16(63);
    const __m512i first_bit = _mm512_set1_epi32(int32_t(kSpanFirst << 16));
    const __m512i eva = _mm512_set1_epi16(int16_t(bp.eva)), evb = _mm512_set1_epi16(int16_t(bp.evb));
    const __m512i evy = _mm512_set1_epi16(int16_t(bp.evy));
    // Most lines name a few palette blocks only (the backgrounds' banks, the objects' half).
    const uint32_t used_top = wide_index_blocks(pairs_top, width);
    const uint32_t used_second = seconds ? wide_index_blocks(pairs_second, width) : 0;
    for (int x = 0; x < width; x += 32) {
        const int n = width - x < 32 ? width - x : 32;
        // The rows hold kSpanMax words (a multiple of 32): a whole group is always inside them,
        // and the words past `width` only reach lanes that are not stored.
        const __m512i a0 = _mm512_loadu_si512(pairs_top + x);
        const __m512i a1 = _mm512_loadu_si512(pairs_top + x + 16);
        __m512i c = wide_palette_colours_in(pal, _mm512_and_si512(_mm512_permutex2var_epi16(a0, even, a1), low9),
                                            used_top);
        if (effects && (_mm512_test_epi32_mask(a0, first_bit) | _mm512_test_epi32_mask(a1, first_bit))) {
            const __m512i b0 = _mm512_loadu_si512(pairs_second + x);
            const __m512i b1 = _mm512_loadu_si512(pairs_second + x + 16);
            const __m512i ta = _mm512_permutex2var_epi16(a0, odd, a1), tb = _mm512_permutex2var_epi16(b0, odd, b1);
            const __m512i cs =
                seconds ? wide_palette_colours_in(pal, _mm512_and_si512(_mm512_permutex2var_epi16(b0, even, b1), low9),
                                                  used_second)
                        : _mm512_setzero_si512();
            const __mmask32 first = _mm512_test_epi16_mask(ta, _mm512_set1_epi16(8));
            const __mmask32 t_obj = _mm512_test_epi16_mask(ta, _mm512_set1_epi16(4)) & ~_mm512_test_epi16_mask(ta, _mm512_set1_epi16(2));
            const __mmask32 s_obj = _mm512_test_epi16_mask(tb, _mm512_set1_epi16(4)) & ~_mm512_test_epi16_mask(tb, _mm512_set1_epi16(2));
            const __mmask32 s_ok = _mm512_test_epi16_mask(tb, _mm512_set1_epi16(16)) & ~(t_obj & s_obj);
            const __mmask32 blend = first & (bp.mode == 1 ? ~__mmask32(0) : t_obj) & s_ok;
            const __mmask32 bright = (bp.mode == 2 || bp.mode == 3) ? __mmask32(first & ~blend) : __mmask32(0);
            const __m512i r1 = _mm512_and_si512(c, m31);
            const __m512i g1 = _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(_mm512_srli_epi16(c, 5), m31), 1),
                                               _mm512_srli_epi16(c, 15));
            const __m512i bl1 = _mm512_and_si512(_mm512_srli_epi16(c, 10), m31);
            __m512i res = c;
            if (bright) {
                __m512i r, g, b;
                if (bp.mode == 2) {
                    r = wide_lighten(r1, m31, evy);
                    g = wide_lighten(g1, m63, evy);
                    b = wide_lighten(bl1, m31, evy);
                } else {
                    r = wide_darken(r1, evy);
                    g = wide_darken(g1, evy);
                    b = wide_darken(bl1, evy);
                }
                const __m512i lit = _mm512_or_si512(_mm512_or_si512(r, _mm512_slli_epi16(_mm512_srli_epi16(g, 1), 5)),
                                                    _mm512_slli_epi16(b, 10));
                res = _mm512_mask_mov_epi16(res, bright, lit);
            }
            if (blend) {
                const __m512i r2 = _mm512_and_si512(cs, m31);
                const __m512i g2 = _mm512_or_si512(
                    _mm512_slli_epi16(_mm512_and_si512(_mm512_srli_epi16(cs, 5), m31), 1), _mm512_srli_epi16(cs, 15));
                const __m512i b2 = _mm512_and_si512(_mm512_srli_epi16(cs, 10), m31);
                const __m512i r = wide_mix(r1, r2, m31, eva, evb), g = wide_mix(g1, g2, m63, eva, evb);
                const __m512i b = wide_mix(bl1, b2, m31, eva, evb);
                const __m512i mixed = _mm512_or_si512(_mm512_or_si512(r, _mm512_slli_epi16(_mm512_srli_epi16(g, 1), 5)),
                                                      _mm512_slli_epi16(b, 10));
                res = _mm512_mask_mov_epi16(res, blend, mixed);
            }
            c = res;
        }
        rgb24_store_wide(out + size_t(x) * 3, c, n, order0, order1);
    }
}

// The codes (high halves) of sixteen candidate words, in column order.
__attribute__((target("avx2"), always_inline)) inline __m256i pair_codes16(__m256i a0, __m256i a1) {
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(_mm256_srai_epi32(a0, 16), _mm256_srai_epi32(a1, 16)), 0xD8);
}


// The constant lanes of the effect arithmetic, loaded once per line from constants the compiler
// cannot see into: under the register pressure of an effect group it then reloads a spilled one in
// one instruction instead of building it again from an immediate.
struct EffectLanes {
    __m256i m31, m63, round8, round7, top5, src_bits, obj_src, widen;
};
constexpr uint32_t lanes16_pair(uint16_t v) { return uint32_t(v) | (uint32_t(v) << 16); }
struct EffectConstants {
    Lanes32 m31, m63, round8, round7, top5, src_bits, obj_src, widen, low9, first_bit, nibble, high_zero;
};
constexpr EffectConstants kEffectConstants{
    lanes32(lanes16_pair(31)), lanes32(lanes16_pair(63)),     lanes32(lanes16_pair(8)),   lanes32(lanes16_pair(7)),
    lanes32(lanes16_pair(0xF800)), lanes32(lanes16_pair(6)), lanes32(lanes16_pair(4)),   lanes32(lanes16_pair(264)),
    lanes32(0x1FF),                lanes32(kSpanFirst << 16),  lanes32(lanes16_pair(15)),
    lanes32(lanes16_pair(0x8000))};
__attribute__((target("avx2"), always_inline)) inline EffectLanes effect_lanes(const EffectConstants& c) {
    return {load_lanes(c.m31),  load_lanes(c.m63),      load_lanes(c.round8),  load_lanes(c.round7),
            load_lanes(c.top5), load_lanes(c.src_bits), load_lanes(c.obj_src), load_lanes(c.widen)};
}

// Channel arithmetic of the colour effects on 16-bit lanes, as wide_lighten, wide_darken, wide_mix.
__attribute__((target("avx2"), always_inline)) inline __m256i lighten16(__m256i v, __m256i top_value, __m256i evy,
                                                                       const EffectLanes& k) {
    const __m256i step = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(top_value, v), evy), k.round8);
    return _mm256_add_epi16(v, _mm256_srli_epi16(step, 4));
}
__attribute__((target("avx2"), always_inline)) inline __m256i darken16(__m256i v, __m256i evy, const EffectLanes& k) {
    return _mm256_sub_epi16(v, _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(v, evy), k.round7), 4));
}
__attribute__((target("avx2"), always_inline)) inline __m256i mix16(__m256i v1, __m256i v2, __m256i limit, __m256i eva,
                                                                   __m256i evb, const EffectLanes& k) {
    const __m256i sum =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(v1, eva), _mm256_mullo_epi16(v2, evb)), k.round8);
    return _mm256_min_epi16(_mm256_srli_epi16(sum, 4), limit);
}
// A colour's channels: red and blue 5-bit, green 6-bit with bit 15 as its low bit.
struct Channels16 {
    __m256i r, g, b;
};
__attribute__((target("avx2"), always_inline)) inline Channels16 channels16(__m256i c, const EffectLanes& k) {
    return {_mm256_and_si256(c, k.m31),
            _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(c, 5), k.m31), 1),
                            _mm256_srli_epi16(c, 15)),
            _mm256_and_si256(_mm256_srli_epi16(c, 10), k.m31)};
}
__attribute__((target("avx2"), always_inline)) inline __m256i colour16(__m256i r, __m256i g6, __m256i b) {
    return _mm256_or_si256(_mm256_or_si256(r, _mm256_slli_epi16(_mm256_srli_epi16(g6, 1), 5)), _mm256_slli_epi16(b, 10));
}

// The palette as words, one per index: `rgb` with red, green and blue widened to 8 bits in bytes
// 0..2 (the RGB24 bytes of an unchanged colour), `colour` with the colour itself (bit 15 included,
// for the effects), so that a gather reads either without shifting, and `fields` with its
// channels spread for alpha blending (see blend_words8_avx2). Kept while the palette's bytes are
// the same: one compare per line instead of widening every column's colour.
struct PaletteWords {
    bool valid = false;
    alignas(32) uint8_t copy[1024];
    alignas(32) uint32_t rgb[512];
    alignas(32) uint32_t colour[512];
    alignas(32) uint32_t fields[512];
    // Each bank of 16 colours as its widened red, green and blue bytes, 16 each, for lookups in
    // registers (see rgb24_one_bank16_avx2).
    alignas(64) uint8_t bank_channels[32][64];
};

const PaletteWords& palette_words(const uint8_t* palette) {
    static thread_local PaletteWords t;
    static thread_local UnchangedSince since;
    if (since.holds(palette)) return t;
    if (t.valid && equal_1k(t.copy, palette)) {
        since.compared(palette);
        return t;
    }
    std::memcpy(t.copy, palette, sizeof t.copy);
    t.valid = true;
    since.checked(palette);
    for (uint32_t i = 0; i < 512; ++i) {
        const uint16_t c = pal16(palette, i);
        const uint32_t r = c & 31, g = (c >> 5) & 31, b = (c >> 10) & 31;
        t.rgb[i] = ((r << 3) | (r >> 2)) | (((g << 3) | (g >> 2)) << 8) | (((b << 3) | (b >> 2)) << 16);
        t.colour[i] = c;
        t.fields[i] = r | (((g << 1) | (uint32_t(c) >> 15)) << 10) | (b << 21);
        for (int k = 0; k < 3; ++k) t.bank_channels[i >> 4][16 * k + (i & 15)] = uint8_t(t.rgb[i] >> (8 * k));
    }
    return t;
}

// Sixteen columns whose front palette indexes all lie in one bank of 16 colours as RGB24 at `o`
// (nothing written past them), their channels looked up in registers from the bank's widened
// bytes: no load per column. Returns false, writing nothing, when the indexes span banks.
__attribute__((target("avx2"), always_inline)) inline bool rgb24_one_bank16_avx2(uint8_t* o, __m256i a0, __m256i a1,
                                                                                const PaletteWords& w,
                                                                                const EffectConstants& kc) {
    const __m256i low9 = load_lanes(kc.low9);
    // The indexes (the low halves) as 16-bit lanes in column order.
    const __m256i idx = _mm256_permute4x64_epi64(
        _mm256_packus_epi32(_mm256_and_si256(a0, low9), _mm256_and_si256(a1, low9)), 0xD8);
    const __m256i bank = _mm256_srli_epi16(idx, 4);
    const __m256i same = _mm256_cmpeq_epi16(bank, _mm256_broadcastw_epi16(_mm256_castsi256_si128(bank)));
    if (uint32_t(_mm256_movemask_epi8(same)) != ~0u) return false;
    // The low byte of each lane picks one of the 16 bytes, the high byte (bit 7 set) gives zero.
    const __m256i pick = _mm256_or_si256(_mm256_and_si256(idx, load_lanes(kc.nibble)), load_lanes(kc.high_zero));
    const uint8_t* const ch = w.bank_channels[uint32_t(_mm_cvtsi128_si32(_mm256_castsi256_si128(bank))) & 31];
    __m256i c[3];
    for (int k = 0; k < 3; ++k)
        c[k] = _mm256_shuffle_epi8(
            _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(ch + 16 * k))), pick);
    rgb24_store16_wide(o, c[0], c[1], c[2]);
    return true;
}

// The colours of sixteen candidate words, in column order, from the palette's colour words.
__attribute__((target("avx2"), always_inline)) inline __m256i table_colours16(const int* colour, __m256i a0,
                                                                             __m256i a1) {
    const __m256i low9 = _mm256_set1_epi32(0x1FF);
    const __m256i c0 = _mm256_i32gather_epi32(colour, _mm256_and_si256(a0, low9), 4);
    const __m256i c1 = _mm256_i32gather_epi32(colour, _mm256_and_si256(a1, low9), 4);
    return _mm256_permute4x64_epi64(_mm256_packus_epi32(c0, c1), 0xD8);
}

// Sixteen output words (columns 0..3 | 4..7 in `w0`, 8..11 | 12..15 in `w1`) as 48 bytes of RGB24
// at `o` (nothing written past them).
__attribute__((target("avx2"), always_inline)) inline void rgb24_store_words16_avx2(uint8_t* o, __m256i w0,
                                                                                   __m256i w1) {
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                          9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i lo = _mm256_shuffle_epi8(w0, pack), hi = _mm256_shuffle_epi8(w1, pack);
    // Each 16-byte store's last 4 bytes are rewritten by the next; the last one stores 12.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 12), _mm256_extracti128_si256(lo, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 24), _mm256_castsi256_si128(hi));
    const __m128i last = _mm256_extracti128_si256(hi, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 36), last);
    const uint32_t tail = uint32_t(_mm_extract_epi32(last, 2));
    std::memcpy(o + 44, &tail, 4);
}

// The same for a group that another whole group follows: each half's 24 bytes moved together and
// stored in one 32-byte store, the second running 8 bytes into the next group's, which rewrites
// them.
__attribute__((target("avx2"), always_inline)) inline void rgb24_store_words16_followed_avx2(uint8_t* o, __m256i w0,
                                                                                            __m256i w1) {
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                          9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o),
                        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(w0, pack), join));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 24),
                        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(w1, pack), join));
}

// The constant lanes of blend_words8_avx2, read as operands through a view the compiler cannot
// see into (see EffectConstants).
struct BlendConstants {
    Lanes32 low9, round, keep, limit, over_rb, over_g, src_bits, obj_src, r5, g5, b5, low3, first;
};
constexpr BlendConstants kBlendConstants{lanes32(0x1FF),
                                         lanes32(8 | (8 << 10) | (8 << 21)),
                                         lanes32(0x3F | (0x7F << 10) | (0x3F << 21)),
                                         lanes32(0x1F | (0x3F << 10) | (0x1F << 21)),
                                         lanes32((1 << 5) | (1 << 26)),
                                         lanes32(1 << 16),
                                         lanes32(6 << 16),
                                         lanes32(kSrcObj << 16),
                                         lanes32(0x1F),
                                         lanes32(0x1F00),
                                         lanes32(0x1F0000),
                                         lanes32(0x070707),
                                         lanes32(kSpanFirst << 16)};

// Eight columns of a group under alpha blending (Mode 1) or with semi-transparent objects only
// (Mode 0) as RGB24 words, from their front candidate words `a` and the second ones at
// `pairs_second`. A colour's `fields` word holds red in bits 0..9, the 6-bit green in 10..20 and
// blue in 21..30: both weighted channels and the rounding add up in their fields without a carry
// (at most 31 * 32 + 8 and 63 * 32 + 8), so one multiply per coefficient blends all three. With
// the coefficients' sum at most 16 no channel passes its limit; above that a field over it is set
// to the limit (`Saturate`). Eight columns without a first target take their words from the
// widened palette (`rgb`).
template <uint32_t Mode, bool Saturate>
__attribute__((target("avx2"), always_inline)) inline __m256i blend_words8_avx2(const int* fields, const int* rgb,
                                                                                __m256i a,
                                                                                const int32_t* pairs_second,
                                                                                __m256i eva, __m256i evb,
                                                                                const BlendConstants& c) {
    if (_mm256_testz_si256(a, load_lanes(c.first)))
        return _mm256_i32gather_epi32(rgb, _mm256_and_si256(a, load_lanes(c.low9)), 4);
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs_second));
    const __m256i top = _mm256_i32gather_epi32(fields, _mm256_and_si256(a, load_lanes(c.low9)), 4);
    // The codes' first-target bit (3) of the front and second-target bit (4) of the one behind are
    // bits 19 and 20 of their words, moved to the sign bit (`blend` holds its lanes' answers in
    // their sign bits); an object's source is 4, and no other source has bit 2 without bit 1.
    const __m256i first = _mm256_slli_epi32(a, 12);
    const __m256i s_second = _mm256_slli_epi32(b, 11);
    const __m256i t_obj =
        _mm256_cmpeq_epi32(_mm256_and_si256(a, load_lanes(c.src_bits)), load_lanes(c.obj_src));
    const __m256i s_obj =
        _mm256_cmpeq_epi32(_mm256_and_si256(b, load_lanes(c.src_bits)), load_lanes(c.obj_src));
    __m256i blend = _mm256_andnot_si256(_mm256_and_si256(t_obj, s_obj), _mm256_and_si256(first, s_second));
    if constexpr (Mode != 1) blend = _mm256_and_si256(blend, t_obj);
    __m256i res = top;
    if (!_mm256_testz_ps(_mm256_castsi256_ps(blend), _mm256_castsi256_ps(blend))) {
        const __m256i second = _mm256_i32gather_epi32(fields, _mm256_and_si256(b, load_lanes(c.low9)), 4);
        __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(top, eva), _mm256_mullo_epi32(second, evb));
        sum = _mm256_and_si256(_mm256_srli_epi32(_mm256_add_epi32(sum, load_lanes(c.round)), 4),
                               load_lanes(c.keep));
        if constexpr (Saturate) {
            // Red and blue reach at most 62, green 126: the bit above each limit marks a field over
            // it, and the bits below it fill.
            const __m256i over_rb = _mm256_and_si256(sum, load_lanes(c.over_rb));
            const __m256i over_g = _mm256_and_si256(sum, load_lanes(c.over_g));
            sum =
                _mm256_or_si256(sum, _mm256_or_si256(_mm256_sub_epi32(over_rb, _mm256_srli_epi32(over_rb, 5)),
                                                     _mm256_sub_epi32(over_g, _mm256_srli_epi32(over_g, 6))));
            sum = _mm256_and_si256(sum, load_lanes(c.limit));
        }
        res = blend_lanes32(res, sum, blend);
    }
    // Red, green without its low bit and blue into bytes 0..2, each widened (v << 3 | v >> 2).
    const __m256i v =
        _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(res, load_lanes(c.r5)),
                                        _mm256_and_si256(_mm256_srli_epi32(res, 3), load_lanes(c.g5))),
                        _mm256_and_si256(_mm256_srli_epi32(res, 5), load_lanes(c.b5)));
    return _mm256_or_si256(_mm256_slli_epi32(v, 3),
                           _mm256_and_si256(_mm256_srli_epi32(v, 2), load_lanes(c.low3)));
}

// Sixteen RGB24 words of a group at `o`, `rest` the columns left in the line from it.
__attribute__((target("avx2"), always_inline)) inline void rgb24_store_group_avx2(uint8_t* o, __m256i w0,
                                                                                  __m256i w1, int rest) {
    if (rest >= 32) {
        rgb24_store_words16_followed_avx2(o, w0, w1);
    } else if (rest >= 16) {
        rgb24_store_words16_avx2(o, w0, w1);
    } else {
        alignas(32) uint32_t words[16];
        _mm256_store_si256(reinterpret_cast<__m256i*>(words), w0);
        _mm256_store_si256(reinterpret_cast<__m256i*>(words + 8), w1);
        for (int k = 0; k < rest; ++k) std::memcpy(o + 3 * k, &words[k], 3);
    }
}

// Sixteen columns under alpha blending (or semi-transparent objects) as RGB24 at `o`: a group
// without a first target straight from the widened palette. `Followed`: another whole group
// follows (its store rewrites the bytes this one runs into); otherwise `rest` columns are left.
template <uint32_t Mode, bool Saturate, bool Followed>
__attribute__((target("avx2"), always_inline)) inline void blend_group16_avx2(
    uint8_t* o, const int32_t* pairs_top, const int32_t* pairs_second, const int* rgb, const int* fields,
    __m256i eva32, __m256i evb32, __m256i low9, __m256i first, const BlendConstants& bc, int rest) {
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs_top));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs_top + 8));
    __m256i w0, w1;
    if (_mm256_testz_si256(_mm256_or_si256(a0, a1), first)) {
        w0 = _mm256_i32gather_epi32(rgb, _mm256_and_si256(a0, low9), 4);
        w1 = _mm256_i32gather_epi32(rgb, _mm256_and_si256(a1, low9), 4);
    } else {
        w0 = blend_words8_avx2<Mode, Saturate>(fields, rgb, a0, pairs_second, eva32, evb32, bc);
        w1 = blend_words8_avx2<Mode, Saturate>(fields, rgb, a1, pairs_second + 8, eva32, evb32, bc);
    }
    if constexpr (Followed)
        rgb24_store_words16_followed_avx2(o, w0, w1);
    else
        rgb24_store_group_avx2(o, w0, w1, rest);
}

// The end of a line in one pass on 256-bit lanes, sixteen columns at a time: the same steps and
// rule as span_finish_avx512 (and span_effects), the colours read with gathers. A group that no
// effect can change takes its output words straight from the widened palette.
template <uint32_t Mode, bool Saturate = false>
__attribute__((target("avx2"))) void span_finish_avx2_t(uint8_t* __restrict out, const int32_t* __restrict pairs_top,
                                                        const int32_t* __restrict pairs_second, const uint8_t* palette,
                                                        int width, const BlendParams& bp, bool effects, bool seconds) {
    const PaletteWords& words = palette_words(palette);
    const int* const rgb = reinterpret_cast<const int*>(words.rgb);
    constexpr bool brightness = Mode == 2 || Mode == 3;
    if constexpr (!brightness) {
        // Blending: each eight columns as they need.
        if (effects && seconds) {
            const BlendConstants& bc = *unseen(&kBlendConstants);
            const __m256i eva32 = _mm256_set1_epi32(int(bp.eva)), evb32 = _mm256_set1_epi32(int(bp.evb));
            const int* const fields = reinterpret_cast<const int*>(words.fields);
            const __m256i low9 = load_lanes(bc.low9), first = load_lanes(bc.first);
            // The groups another whole group follows, then the last one or two.
            int x = 0;
            for (; x + 32 <= width; x += 16)
                blend_group16_avx2<Mode, Saturate, true>(out + size_t(x) * 3, pairs_top + x, pairs_second + x, rgb,
                                                         fields, eva32, evb32, low9, first, bc, width - x);
            for (; x < width; x += 16)
                blend_group16_avx2<Mode, Saturate, false>(out + size_t(x) * 3, pairs_top + x, pairs_second + x, rgb,
                                                          fields, eva32, evb32, low9, first, bc, width - x);
            return;
        }
    }
    const EffectConstants& kc = *unseen(&kEffectConstants);
    const __m256i low9 = load_lanes(kc.low9);
    if (!effects) {
        // Every group straight from the widened palette: those another whole group follows, then
        // the last one or two.
        int x = 0;
        for (; x + 32 <= width; x += 16) {
            const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs_top + x));
            const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs_top + x + 8));
            if (rgb24_one_bank16_avx2(out + size_t(x) * 3, a0, a1, words, kc)) continue;
            rgb24_store_words16_followed_avx2(out + size_t(x) * 3,
                                              _mm256_i32gather_epi32(rgb, _mm256_and_si256(a0, low9), 4),
                                              _mm256_i32gather_epi32(rgb, _mm256_and_si256(a1, low9), 4));
        }
        for (; x < width; x += 16) {
            const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs_top + x));
            const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs_top + x + 8));
            rgb24_store_group_avx2(out + size_t(x) * 3, _mm256_i32gather_epi32(rgb, _mm256_and_si256(a0, low9), 4),
                                   _mm256_i32gather_epi32(rgb, _mm256_and_si256(a1, low9), 4), width - x);
        }
        return;
    }
    const int* const colour = reinterpret_cast<const int*>(words.colour);
    const EffectLanes k = effect_lanes(kc);
    const __m256i m31 = k.m31, m63 = k.m63;
    const __m256i first_bit = load_lanes(kc.first_bit);
    const __m256i eva = _mm256_set1_epi16(int16_t(bp.eva)), evb = _mm256_set1_epi16(int16_t(bp.evb));
    const __m256i evy = _mm256_set1_epi16(int16_t(bp.evy));
    for (int x = 0; x < width; x += 16) {
        // The rows hold kSpanMax words (a multiple of 32): a whole group is always inside them,
        // and the words past `width` only reach columns that are not stored.
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs_top + x));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs_top + x + 8));
        uint8_t* const o = out + size_t(x) * 3;
        if (!effects || _mm256_testz_si256(_mm256_or_si256(a0, a1), first_bit)) {
            const __m256i w0 = _mm256_i32gather_epi32(rgb, _mm256_and_si256(a0, low9), 4);
            const __m256i w1 = _mm256_i32gather_epi32(rgb, _mm256_and_si256(a1, low9), 4);
            rgb24_store_group_avx2(o, w0, w1, width - x);
            continue;
        }
        __m256i c = table_colours16(colour, a0, a1);
        {
            const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs_second + x));
            const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs_second + x + 8));
            const __m256i ta = pair_codes16(a0, a1), tb = pair_codes16(b0, b1);
            const __m256i zero = _mm256_setzero_si256();
            // The first-target bit (3) of the front and the second-target bit (4) of the one
            // behind, spread over their lanes.
            const __m256i first = _mm256_srai_epi16(_mm256_slli_epi16(ta, 12), 15);
            const __m256i s_second = _mm256_srai_epi16(_mm256_slli_epi16(tb, 11), 15);
            // An object's source is 4, and no other source has bit 2 without bit 1.
            const __m256i src_bits = k.src_bits, obj_src = k.obj_src;
            const __m256i t_obj = _mm256_cmpeq_epi16(_mm256_and_si256(ta, src_bits), obj_src);
            const __m256i s_obj = _mm256_cmpeq_epi16(_mm256_and_si256(tb, src_bits), obj_src);
            const __m256i s_ok = _mm256_andnot_si256(_mm256_and_si256(t_obj, s_obj), s_second);
            const __m256i blend =
                _mm256_and_si256(_mm256_and_si256(first, s_ok), Mode == 1 ? _mm256_cmpeq_epi16(zero, zero) : t_obj);
            const __m256i bright = brightness ? _mm256_andnot_si256(blend, first) : zero;
            // The result's channels (red and blue 5-bit, green 6-bit), each lane's effect chosen
            // per channel, then widened straight from them.
            Channels16 res = channels16(c, k);
            const Channels16 t = res;
            if (brightness && !_mm256_testz_si256(bright, bright)) {
                Channels16 lit;
                if constexpr (Mode == 2)
                    lit = {lighten16(t.r, m31, evy, k), lighten16(t.g, m63, evy, k), lighten16(t.b, m31, evy, k)};
                else
                    lit = {darken16(t.r, evy, k), darken16(t.g, evy, k), darken16(t.b, evy, k)};
                res = {_mm256_blendv_epi8(res.r, lit.r, bright), _mm256_blendv_epi8(res.g, lit.g, bright),
                       _mm256_blendv_epi8(res.b, lit.b, bright)};
            }
            if (seconds && !_mm256_testz_si256(blend, blend)) {
                const Channels16 s2 = channels16(table_colours16(colour, b0, b1), k);
                res = {_mm256_blendv_epi8(res.r, mix16(t.r, s2.r, m31, eva, evb, k), blend),
                       _mm256_blendv_epi8(res.g, mix16(t.g, s2.g, m63, eva, evb, k), blend),
                       _mm256_blendv_epi8(res.b, mix16(t.b, s2.b, m31, eva, evb, k), blend)};
            }
            if (width - x >= 16) {
                // Green drops its low bit: (g6 << 10) keeps g6 >> 1 in the top five bits.
                rgb24_store16_wide(o, _mm256_mulhi_epu16(_mm256_slli_epi16(res.r, 11), k.widen),
                                   _mm256_mulhi_epu16(_mm256_and_si256(_mm256_slli_epi16(res.g, 10), k.top5), k.widen),
                                   _mm256_mulhi_epu16(_mm256_slli_epi16(res.b, 11), k.widen));
                continue;
            }
            c = colour16(res.r, res.g, res.b);
        }
        if (width - x >= 16) {
            rgb24_store16_avx2(o, c);
        } else {
            alignas(32) uint16_t rest[16];
            _mm256_store_si256(reinterpret_cast<__m256i*>(rest), c);
            for (int k = 0; k < width - x; ++k) rgb24_store_one(o + 3 * k, rest[k]);
        }
    }
}

// The effect mode compiled into the pass.
void span_finish_avx2(uint8_t* out, const int32_t* pairs_top, const int32_t* pairs_second, const uint8_t* palette,
                      int width, const BlendParams& bp, bool effects, bool seconds) {
    const bool saturate = bp.eva + bp.evb > 16;
    switch (bp.mode) {
        case 0:
            if (saturate)
                span_finish_avx2_t<0, true>(out, pairs_top, pairs_second, palette, width, bp, effects,
                                            seconds);
            else
                span_finish_avx2_t<0>(out, pairs_top, pairs_second, palette, width, bp, effects, seconds);
            break;
        case 1:
            if (saturate)
                span_finish_avx2_t<1, true>(out, pairs_top, pairs_second, palette, width, bp, effects,
                                            seconds);
            else
                span_finish_avx2_t<1>(out, pairs_top, pairs_second, palette, width, bp, effects, seconds);
            break;
        case 2: span_finish_avx2_t<2>(out, pairs_top, pairs_second, palette, width, bp, effects, seconds); break;
        default: span_finish_avx2_t<3>(out, pairs_top, pairs_second, palette, width, bp, effects, seconds); break;
    }
}

// An OAM entry as the span compositor draws it: its index, position, size, tile, bank, candidate
// code (without the second-target bit, which follows BLDCNT), the object columns a view shows
// (c0 .. c1 - 1) and its flags.
struct SpanObject {
    int32_t x, w, h, c0, c1, code;
    uint32_t index, tile, bank;
    bool affine, c256, hflip, vflip, semi;
    // A regular object one tile wide (`narrow`): the first of the two sixteen-column groups it
    // can touch, the texel byte of that group's column 0 and its columns in each group, and the
    // tiles whose rows fill texel bytes 0..7 and 8..15.
    bool narrow;
    int32_t group, first;
    uint16_t keep0, keep1;
    uint32_t tile0, tile1;
    // The object's top line; an affine object's box (width and height, doubled for double size), its matrix,
    // and the shift that takes a texel row's multiple of eight to the byte offset of its tile
    // row under the lists' mapping (tile rows are a power of two of tiles apart).
    int32_t box_y, box_w, box_h, pa, pb, pc, pd;
    uint32_t tile_row_shift;
    // For the 256-bit walk of an affine object: the texture position (before the shift) at the
    // box's top left column, the box columns the view shows (`view_lo` .. `view_hi` - 1), and
    // whether every texel word of the texture lies below the end of VRAM.
    int32_t tx_top, ty_top, view_lo, view_hi;
    bool in_vram;
    // tx_top and ty_top with the texture's centre added (half the size times 256), the offset in
    // VRAM of the object's first tile and the palette index less the texel.
    int32_t tx_mid, ty_mid, tile_base, pal_base;
    // For the same walk, the reciprocals of pa and pc (when neither is zero), and where its lines'
    // texture runs start in the lists' `affine_runs` (the run of box row r at run_base + 2 r, for
    // the rows on native lines).
    double inv_pa, inv_pc;
    int32_t run_base;
};

// A regular object's tiles the view shows, for the 256-bit walk, packed so that the objects of a
// line share few cache lines: the candidate word less the texel (no second-target bit); the first
// shown tile's texel row 0 under the lists' mapping and the bytes between tile rows (8 texel rows
// apart) and between texel rows; the top line; the wide column of the first shown tile's column 0;
// the step to the next tile in a tile row and how many; which of them the view cuts (bit k for
// tile k); the shown object columns c0 .. c1 - 1 and the bank, for the cut tiles; the wide columns
// they fall on, X_lo .. X_hi - 1. A row of the box
// goes into the texel row as (line - top line) ^ v_flip: h - 1 when flipped vertically (sizes are
// powers of two), else 0. `whole`: the view cuts none of the shown tiles and every row of them
// lies inside VRAM, so no tile needs either test.
struct alignas(32) RegularWalk {
    int32_t cand;
    uint32_t row_first;
    uint16_t row_block_bytes;
    int16_t box_y, X_first, tile_step, X_lo, X_hi;
    uint8_t texel_row_bytes, v_flip, tiles, cut_bits, c0, c1, bank;
    bool c256, hflip, whole;
};
static_assert(sizeof(RegularWalk) == 32, "one record a half cache line");

// A regular entry on one line, for the 256-bit walk: the byte offset in VRAM of its first shown
// tile's texel row on that line, its candidate word (RegularWalk::cand) with the kind bits below
// in bits 9..14 (the low half holds a palette index, at most 511), the step to the next tile, the
// wide columns its shown columns fall on and its index. Steps of entries whose record is not
// `whole` are walked through that record, from the same row offset.
struct RowStep {
    uint32_t src;
    int32_t cand;
    int16_t tile_step, X_lo, X_hi;
    uint8_t index, unused;
};
static_assert(sizeof(RowStep) == 16, "a line's steps lie side by side");
// The kind bits: the shown tiles less one (bits 9..11), 256 colours, flipped across, whole.
constexpr int32_t kStepTilesShift = 9, kStepC256 = 1 << 12, kStepHflip = 1 << 13, kStepWhole = 1 << 14;
constexpr int32_t kStepBits = 0x7E00;

// Sets of OAM entries as 128 bits, entry i at bit i & 63 of word i >> 6.
struct EntrySet {
    uint64_t w[2];
};

// Each entry of `set` (lowest index first in each word, the high word first): objects merge into
// the front pair in any order, as their keys differ.
template <typename Visit>
__attribute__((always_inline)) inline void for_each_entry(const EntrySet& set, Visit&& visit) {
    for (int k = 1; k >= 0; --k)
        for (uint64_t m = set.w[k]; m; m &= m - 1) visit(uint32_t(k * 64 + __builtin_ctzll(m)));
}

// The entries of every native line for one view geometry, with their attributes decoded, kept with
// the extents while the OAM is unchanged. A regular object wholly outside the view's columns is
// left out of the lines: it can draw nothing, and a semi-transparent one changes no colour unless
// it is drawn.
struct SpanObjectLists {
    uint32_t epoch = 0;
    int width = -1, left = 0;
    bool one_d = false, wide = false;
    // Regular entries have their `regular` record, and their `obj` one only for the 512-bit forms
    // (`wide`), which read that one instead.
    SpanObject obj[128];
    RegularWalk regular[128];
    // Each line's regular and affine objects (the two kinds are walked in separate loops), set for
    // the lines `line_holds` names any on.
    struct LineSets {
        EntrySet regular, affine;
    };
    LineSets line[160];
    // What each line holds, outside the bitmap modes: kLineRegular, kLineAffine, kLineSemi.
    static constexpr uint32_t kLineRegular = 1, kLineAffine = 2, kLineSemi = 4;
    uint8_t line_holds[160];
    // The semi-transparent entries, and those whose tiles a bitmap mode takes (tile numbers
    // below 512).
    EntrySet semi, low_tiles;
    // For the last bound of the columns that take objects (wide columns `clip_lo` .. `clip_hi` - 1):
    // the regular entries whose shown columns lie inside it, and those that cross its edges.
    int clip_lo = -1, clip_hi = -1;
    EntrySet clip_inside, clip_across;
    // Without `wide`, once the lists have served a frame's lines (`served`) unchanged, and so are
    // likely to serve more: each line's regular entries as steps, line l's at step_first[l] ..
    // step_first[l + 1] - 1 (lowest index first). Lists made again each frame are not worth them.
    EntrySet regular_shown;
    // For the 256-bit walk, made on its first use: each affine entry's texture run on each of its
    // box rows on a native line, within the box columns the view shows, as pairs lo, hi.
    EntrySet affine_shown;
    bool runs_made = false;
    std::vector<int16_t> affine_runs;
    uint32_t served = 0;
    bool steps_made = false;
    std::vector<RowStep> steps;
    uint16_t step_first[161];
};

// The regular entries of `l` inside wide columns lo .. hi - 1 and across their edges, kept for the
// last bound asked for (lines in a row mostly share one window layout).
void clip_regular_entries(SpanObjectLists& l, int lo, int hi) {
    if (l.clip_lo == lo && l.clip_hi == hi) return;
    l.clip_lo = lo;
    l.clip_hi = hi;
    l.clip_inside = EntrySet{};
    l.clip_across = EntrySet{};
    for (uint32_t i = 0; i < 128; ++i) {
        const RegularWalk& r = l.regular[i];
        // Entries on no line hold stale records: they are in no line's set, so any answer will do.
        if (r.X_lo >= hi || r.X_hi <= lo) continue;
        EntrySet& to = r.X_lo >= lo && r.X_hi <= hi ? l.clip_inside : l.clip_across;
        to.w[i >> 6] |= uint64_t(1) << (i & 63);
    }
}

// The steps of the regular entries of `regular` (their records made) on the lines their boxes cover.
__attribute__((noinline)) void make_row_steps(SpanObjectLists& l, const ObjExtents& ext, const EntrySet& regular) {
    const auto lines = [&](uint32_t i, int32_t& from, int32_t& to) {
        const int32_t y0 = ext.top_line[i], y1 = y0 + ext.box_height[i];
        from = y0 < 0 ? 0 : y0;
        to = y1 < 160 ? y1 : 160;
    };
    int32_t starts[161] = {};
    for_each_entry(regular, [&](uint32_t i) {
        int32_t from, to;
        lines(i, from, to);
        ++starts[from];
        --starts[to];
    });
    uint16_t next[160];
    int32_t covering = 0, total = 0;
    for (int line = 0; line < 160; ++line) {
        l.step_first[line] = next[line] = uint16_t(total);
        covering += starts[line];
        total += covering;
    }
    l.step_first[160] = uint16_t(total);
    if (l.steps.size() < size_t(total)) l.steps.resize(size_t(total));
    for_each_entry(regular, [&](uint32_t i) {
        const RegularWalk& r = l.regular[i];
        RowStep step;
        step.cand = r.cand | ((int32_t(r.tiles) - 1) << kStepTilesShift) | (r.c256 ? kStepC256 : 0) |
                    (r.hflip ? kStepHflip : 0) | (r.whole ? kStepWhole : 0);
        step.tile_step = r.tile_step;
        step.X_lo = r.X_lo;
        step.X_hi = r.X_hi;
        step.index = uint8_t(i);
        step.unused = 0;
        int32_t from, to;
        lines(i, from, to);
        for (int32_t line = from; line < to; ++line) {
            const int32_t v = (line - r.box_y) ^ r.v_flip;
            step.src = r.row_first + uint32_t(v >> 3) * r.row_block_bytes + uint32_t(v & 7) * r.texel_row_bytes;
            l.steps[next[line]++] = step;
        }
    });
}

// The lists made again (out of line: its frame is large, and a line's walk mostly finds them kept).
__attribute__((noinline)) void make_span_object_lists(SpanObjectLists& l, const ObjExtents& ext, const uint8_t* oam,
                                                      int width, int left, bool one_d, bool wide) {
    l.width = width;
    l.left = left;
    l.epoch = ext.epoch;
    l.one_d = one_d;
    l.wide = wide;
    l.clip_lo = l.clip_hi = -1;
    l.semi = EntrySet{};
    l.low_tiles = EntrySet{};
    // The entries on some line, and the lines their boxes cover: only those lines' sets are made.
    EntrySet shown{}, affines{};
    int first = 160, last = 0;
    for (uint32_t i = 0; i < 128; ++i) {
        // An entry on no native line is in no line's list: its record is never read.
        const int32_t top = ext.top_line[i], bottom = top + ext.box_height[i];
        if (bottom <= 0 || top >= 160 || ext.box_height[i] == 0) continue;
        const uint16_t a0 = rd16(oam, i * 8), a1 = rd16(oam, i * 8 + 2), a2 = rd16(oam, i * 8 + 4);
        SpanObject& o = l.obj[i];
        // The attributes in locals first: the records' stores would otherwise make every later
        // field read again.
        const ObjSize sz = obj_size(a0 >> 14 == 3 ? 0 : a0 >> 14, (a1 >> 14) & 3);
        const int32_t w = int32_t(sz.w), h = int32_t(sz.h);
        const int32_t x = (a1 & 0x1FF) >= 256 ? int32_t(a1 & 0x1FF) - 512 : int32_t(a1 & 0x1FF);
        const int32_t c0 = x < -left ? -left - x : 0;
        const int32_t c1 = x + w > width - left ? width - left - x : w;
        const uint32_t tile = a2 & 0x3FF, bank = a2 >> 12;
        const bool affine = a0 & 0x100, c256 = a0 & 0x2000, hflip = a1 & 0x1000, vflip = a1 & 0x2000;
        const bool semi = ((a0 >> 10) & 3) == 1;
        const int32_t code = int32_t((((((a2 >> 10) & 3u) * 256 + i) << 5) | kSrcObj | (semi ? kSpanFirst : 0)) << 16);
        const int32_t x0 = x + left + c0, n = c1 - c0;
        if (!affine && n <= 0) continue;  // wholly outside the view's columns
        const uint64_t bit = uint64_t(1) << (i & 63);
        shown.w[i >> 6] |= bit;
        if (affine) affines.w[i >> 6] |= bit;
        if (semi) l.semi.w[i >> 6] |= bit;
        if (tile < 512) l.low_tiles.w[i >> 6] |= bit;
        first = top < first ? (top < 0 ? 0 : top) : first;
        last = bottom > last ? (bottom > 160 ? 160 : bottom) : last;
        if (!affine) {
            const int32_t cb0 = c0 >> 3, cb1 = (c1 - 1) >> 3;
            const int32_t tile_bytes = c256 ? 64 : 32, tiles = cb1 - cb0 + 1;
            const uint32_t row_tiles_1d = uint32_t(w / 8) * (c256 ? 2 : 1);
            const int32_t tile_first = (hflip ? w / 8 - 1 - cb0 : cb0) * tile_bytes;
            RegularWalk& r = l.regular[i];
            r.cand = code | 256 | int32_t(c256 ? 0 : bank << 4);
            r.row_first = 0x10000 + tile * 32 + uint32_t(tile_first);
            r.row_block_bytes = uint16_t((one_d ? row_tiles_1d : 32u) * 32);
            r.box_y = int16_t(top);
            r.X_first = int16_t(x + left + cb0 * 8);
            r.tile_step = int16_t(hflip ? -tile_bytes : tile_bytes);
            r.X_lo = int16_t(x0);
            r.X_hi = int16_t(x + left + c1);
            r.texel_row_bytes = uint8_t(c256 ? 8 : 4);
            r.v_flip = uint8_t(vflip ? h - 1 : 0);
            r.tiles = uint8_t(tiles);
            // The view cuts the first shown tile where c0 is not on a tile's edge, the last where c1 is not.
            r.cut_bits = uint8_t(uint32_t((c0 & 7) != 0) | (uint32_t((c1 & 7) != 0) << (tiles - 1)));
            r.c0 = uint8_t(c0);
            r.c1 = uint8_t(c1);
            r.bank = uint8_t(bank);
            r.c256 = c256;
            r.hflip = hflip;
            // The rows lie further on as v grows, and the tiles of a row one way from the first.
            const uint32_t last_row = r.row_first + uint32_t((h - 1) >> 3) * r.row_block_bytes +
                                      uint32_t((h - 1) & 7) * r.texel_row_bytes;
            const uint32_t last_tile = hflip ? last_row : last_row + uint32_t((tiles - 1) * tile_bytes);
            r.whole = r.cut_bits == 0 && last_tile + r.texel_row_bytes <= kVramSize;
            if (!wide) continue;
        }
        o.index = i;
        o.w = w;
        o.h = h;
        o.x = x;
        o.c0 = c0;
        o.c1 = c1;
        o.tile = tile;
        o.bank = bank;
        o.affine = affine;
        o.c256 = c256;
        o.hflip = hflip;
        o.vflip = vflip;
        o.semi = semi;
        o.code = code;
        o.group = x0 & ~15;
        o.narrow = wide && !affine && w <= 8 && n > 0 && o.group + 32 <= kSpanMax;
        o.box_y = a0 & 0xFF;
        if (o.box_y >= 160) o.box_y -= 256;
        if (o.affine) {
            const bool dbl = a0 & 0x200;
            o.box_w = dbl ? 2 * o.w : o.w;
            o.box_h = dbl ? 2 * o.h : o.h;
            const uint32_t g = (a1 >> 9) & 31;
            o.pa = int16_t(rd16(oam, g * 32 + 6));
            o.pb = int16_t(rd16(oam, g * 32 + 14));
            o.pc = int16_t(rd16(oam, g * 32 + 22));
            o.pd = int16_t(rd16(oam, g * 32 + 30));
            const uint32_t row_tiles = one_d ? uint32_t(o.w / 8) * (o.c256 ? 2 : 1) : 32u;
            // (v >> 3) * row_tiles * 32 as (v & ~7) << shift
            o.tile_row_shift = uint32_t(__builtin_ctz(row_tiles)) + 2;
            o.tx_top = -(o.box_w / 2) * o.pa - (o.box_h / 2) * o.pb;
            o.ty_top = -(o.box_w / 2) * o.pc - (o.box_h / 2) * o.pd;
            o.tx_mid = o.tx_top + (o.w / 2) * 256;
            o.ty_mid = o.ty_top + (o.h / 2) * 256;
            o.tile_base = int32_t(0x10000 + o.tile * 32);
            o.pal_base = int32_t(256 + (o.c256 ? 0 : o.bank * 16));
            o.view_lo = o.x > -left ? 0 : -left - o.x;
            o.view_hi = o.x + o.box_w < width - left ? o.box_w : width - left - o.x;
            // The largest word address a position inside the object reaches.
            const uint32_t last_row = uint32_t((o.h - 1) & ~7) << o.tile_row_shift;
            const uint32_t last_col = uint32_t((o.w - 1) & ~7) + 7;
            o.in_vram = 0x10000u + o.tile * 32 + last_row + (o.c256 ? last_col * 8 + 4 : last_col * 4) < kVramSize;
            if (o.pa != 0 && o.pc != 0) {
                o.inv_pa = 1.0 / o.pa;
                o.inv_pc = 1.0 / o.pc;
            }
        }
        if (o.narrow) {
            const int32_t end = x0 + n, to0 = end - o.group < 16 ? end - o.group : 16;
            const int32_t to1 = end - o.group > 16 ? end - o.group - 16 : 0;
            o.first = o.c0 + o.group - x0;
            o.keep0 = uint16_t(((1u << to0) - 1) & ~((1u << (x0 - o.group)) - 1));
            o.keep1 = uint16_t((1u << to1) - 1);
            // An object one tile wide shows none of bytes 8..15: any tile row fills them.
            o.tile0 = o.hflip ? uint32_t(o.w / 8 - 1) : 0;
            o.tile1 = o.hflip ? 0 : 1;
        }
    }
    l.regular_shown = EntrySet{{shown.w[0] & ~affines.w[0], shown.w[1] & ~affines.w[1]}};
    l.affine_shown = affines;
    l.runs_made = false;
    l.served = 0;
    l.steps_made = false;
    // Each line's sets from the boxes (the lines an entry covers are those the extents count it on):
    // an entry's bit flips at its first line and at the line after its last one.
    std::memset(l.line_holds, 0, sizeof l.line_holds);
    if (first >= last) return;
    SpanObjectLists::LineSets flips[161];
    std::memset(static_cast<void*>(flips + first), 0, sizeof flips[0] * size_t(last + 1 - first));
    for_each_entry(shown, [&](uint32_t i) {
        const int32_t y0 = ext.top_line[i], y1 = y0 + ext.box_height[i];
        const int32_t from = y0 < 0 ? 0 : y0, to = y1 < 160 ? y1 : 160;
        const uint64_t bit = uint64_t(1) << (i & 63);
        const bool affine = (affines.w[i >> 6] >> (i & 63)) & 1;
        (affine ? flips[from].affine : flips[from].regular).w[i >> 6] ^= bit;
        (affine ? flips[to].affine : flips[to].regular).w[i >> 6] ^= bit;
    });
    SpanObjectLists::LineSets sets{};
    for (int line = first; line < last; ++line) {
        for (int k = 0; k < 2; ++k) {
            sets.regular.w[k] ^= flips[line].regular.w[k];
            sets.affine.w[k] ^= flips[line].affine.w[k];
        }
        l.line[line] = sets;
        const EntrySet& r = sets.regular;
        const EntrySet& a = sets.affine;
        l.line_holds[line] = uint8_t(((r.w[0] | r.w[1]) ? SpanObjectLists::kLineRegular : 0) |
                                     ((a.w[0] | a.w[1]) ? SpanObjectLists::kLineAffine : 0) |
                                     ((((r.w[0] | a.w[0]) & l.semi.w[0]) | ((r.w[1] | a.w[1]) & l.semi.w[1]))
                                          ? SpanObjectLists::kLineSemi
                                          : 0));
    }
}

// `wide`: for the 512-bit forms, which alone read the narrow objects' groups and the regular
// entries' `obj` records.
SpanObjectLists& span_object_lists(const ObjExtents& ext, const uint8_t* oam, int width, int left, bool one_d,
                                   bool wide) {
    static thread_local SpanObjectLists l;
    if (l.width != width || l.left != left || l.epoch != ext.epoch || l.one_d != one_d || l.wide != wide)
        make_span_object_lists(l, ext, oam, width, left, one_d, wide);
    else if (!wide && !l.steps_made && ++l.served >= 160) {
        make_row_steps(l, ext, l.regular_shown);
        l.steps_made = true;
    }
    return l;
}

// A narrow object's row `v` (after the vertical flip) into its two groups, with no branch that
// depends on its position.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2,bmi2"))) inline void span_object_narrow_avx512(
    int32_t* __restrict top, int32_t* __restrict second, const uint8_t* __restrict win, const uint8_t* vram,
    const SpanObject& o, int32_t v, bool one_d, int32_t base, bool check_window) {
    const uint32_t row_tile = one_d ? o.tile + uint32_t(v >> 3) * uint32_t(o.w / 8) * (o.c256 ? 2 : 1)
                                    : o.tile + uint32_t(v >> 3) * 32;
    const uint32_t row_base = 0x10000 + row_tile * 32 + uint32_t(v & 7) * (o.c256 ? 8 : 4);
    const uint64_t t0 = object_tile_texels(vram, row_base, o.c256, o.hflip, o.bank, o.tile0);
    const uint64_t t1 = object_tile_texels(vram, row_base, o.c256, o.hflip, o.bank, o.tile1);
    const __m512i tex = _mm512_zextsi128_si512(_mm_set_epi64x(int64_t(t1), int64_t(t0)));
    const __m512i code = _mm512_set1_epi32(base | 256);
    span_object_group(top, second, win, tex, o.group, o.first, o.keep0, code, check_window);
    span_object_group(top, second, win, tex, o.group + 16, o.first + 16, o.keep1, code, check_window);
}

// An affine object's line into the front pair sixteen columns at a time: the texture positions of
// the lanes stepped from the line's start, the texels inside the object read with one gather of
// their aligned words (a texel past the end of VRAM is transparent), the same rule as walk_object.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2,bmi2"))) inline void span_object_affine_avx512(
    int32_t* __restrict top, int32_t* __restrict second, const uint8_t* __restrict win, const uint8_t* vram,
    const uint8_t* oam, const SpanObject& o, uint32_t line, bool one_d, int32_t base, bool check_window, int width,
    int left) {
    const uint16_t a0 = rd16(oam, o.index * 8), a1 = rd16(oam, o.index * 8 + 2);
    const bool dbl = a0 & 0x200;
    const int32_t w = o.w, h = o.h, bw = dbl ? 2 * w : w, bh = dbl ? 2 * h : h;
    int32_t y = a0 & 0xFF;
    if (y >= 160) y -= 256;
    const int32_t row = int32_t(line) - y;
    if (row < 0 || row >= bh) return;
    const uint32_t g = (a1 >> 9) & 31;
    const int32_t pa = int16_t(rd16(oam, g * 32 + 6)), pb = int16_t(rd16(oam, g * 32 + 14));
    const int32_t pc = int16_t(rd16(oam, g * 32 + 22)), pd = int16_t(rd16(oam, g * 32 + 30));
    const int32_t iy = row - bh / 2, ix = -bw / 2;
    const int32_t tx0 = pa * ix + pb * iy, ty0 = pc * ix + pd * iy;
    const int32_t x = o.x;
    const int32_t begin = x > -left ? x : -left, end = x + bw < width - left ? x + bw : width - left;
    const __m512i lane = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i vpa = _mm512_set1_epi32(pa), vpc = _mm512_set1_epi32(pc);
    const __m512i half_w = _mm512_set1_epi32(w / 2), half_h = _mm512_set1_epi32(h / 2);
    const __m512i vw = _mm512_set1_epi32(w), vh = _mm512_set1_epi32(h);
    const __m512i seven = _mm512_set1_epi32(7), tile = _mm512_set1_epi32(int32_t(o.tile));
    const __m512i empty = _mm512_set1_epi32(kPairEmpty), code = _mm512_set1_epi32(base);
    const __m512i pal_base = _mm512_set1_epi32(int32_t(256 + (o.c256 ? 0 : o.bank * 16)));
    // Tiles of a texel row apart: 1-D rows follow each other, 2-D rows are 32 tiles apart.
    const int32_t row_tiles = one_d ? (w / 8) * (o.c256 ? 2 : 1) : 32;
    const __m512i vrow_tiles = _mm512_set1_epi32(row_tiles);
    for (int32_t sx = begin; sx < end; sx += 16) {
        const int32_t n = end - sx < 16 ? end - sx : 16;
        const __mmask16 keep = __mmask16((1u << n) - 1);
        const __m512i d = _mm512_add_epi32(_mm512_set1_epi32(sx - x), lane);
        const __m512i tx = _mm512_add_epi32(_mm512_set1_epi32(tx0), _mm512_mullo_epi32(vpa, d));
        const __m512i ty = _mm512_add_epi32(_mm512_set1_epi32(ty0), _mm512_mullo_epi32(vpc, d));
        const __m512i u = _mm512_add_epi32(_mm512_srai_epi32(tx, 8), half_w);
        const __m512i v = _mm512_add_epi32(_mm512_srai_epi32(ty, 8), half_h);
        __mmask16 inside = keep & _mm512_cmplt_epu32_mask(u, vw) & _mm512_cmplt_epu32_mask(v, vh);
        if (!inside) continue;
        const __m512i col = _mm512_srli_epi32(u, 3);
        const __m512i row_start = _mm512_add_epi32(tile, _mm512_mullo_epi32(_mm512_srli_epi32(v, 3), vrow_tiles));
        __m512i addr;
        if (o.c256) {
            const __m512i t = _mm512_add_epi32(row_start, _mm512_slli_epi32(col, 1));
            addr = _mm512_add_epi32(_mm512_add_epi32(_mm512_slli_epi32(t, 5), _mm512_slli_epi32(_mm512_and_si512(v, seven), 3)),
                                    _mm512_and_si512(u, seven));
        } else {
            const __m512i t = _mm512_add_epi32(row_start, col);
            addr = _mm512_add_epi32(_mm512_add_epi32(_mm512_slli_epi32(t, 5), _mm512_slli_epi32(_mm512_and_si512(v, seven), 2)),
                                    _mm512_srli_epi32(_mm512_and_si512(u, seven), 1));
        }
        addr = _mm512_add_epi32(addr, _mm512_set1_epi32(0x10000));
        inside &= _mm512_cmplt_epu32_mask(addr, _mm512_set1_epi32(int32_t(kVramSize)));
        const __m512i word = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), inside,
                                                         _mm512_andnot_si512(_mm512_set1_epi32(3), addr), vram, 1);
        __m512i texel = _mm512_srlv_epi32(word, _mm512_slli_epi32(_mm512_and_si512(addr, _mm512_set1_epi32(3)), 3));
        if (o.c256) {
            texel = _mm512_and_si512(texel, _mm512_set1_epi32(0xFF));
        } else {
            texel = _mm512_srlv_epi32(texel, _mm512_slli_epi32(_mm512_and_si512(u, _mm512_set1_epi32(1)), 2));
            texel = _mm512_and_si512(texel, _mm512_set1_epi32(15));
        }
        __mmask16 show = inside & _mm512_test_epi32_mask(texel, texel);
        const int32_t X = sx + left;
        if (check_window)
            show &= _mm512_test_epi32_mask(_mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(keep, win + X)),
                                           _mm512_set1_epi32(0x10));
        const __m512i c = _mm512_mask_or_epi32(empty, show, code, _mm512_add_epi32(texel, pal_base));
        const __m512i t = _mm512_maskz_loadu_epi32(keep, top + X);
        const __m512i s = _mm512_maskz_loadu_epi32(keep, second + X);
        _mm512_mask_storeu_epi32(top + X, keep, _mm512_min_epi32(t, c));
        _mm512_mask_storeu_epi32(second + X, keep, _mm512_min_epi32(s, _mm512_max_epi32(t, c)));
    }
}

// floor(n / d), d not zero.
inline int32_t floor_div(int32_t n, int32_t d) {
    const int32_t q = n / d;
    return (n % d != 0 && ((n < 0) != (d < 0))) ? q - 1 : q;
}

// The columns d (counted from an affine object's box edge) of `lo` .. `hi` - 1 whose texture
// coordinate ((p0 + step * d) >> 8) + half lies inside the object (0 .. 2 * half - 1). The
// coordinate moves one way along the line, so they are one run of columns, found exactly.
struct TextureRun {
    int32_t lo, hi;  // empty when lo >= hi
};
inline TextureRun texture_run(int32_t p0, int32_t step, int32_t half, int32_t lo, int32_t hi) {
    // Inside when a <= step * d <= b.
    const int32_t a = -half * 256 - p0, b = half * 256 - 1 - p0;
    if (step == 0) return a <= 0 && b >= 0 ? TextureRun{lo, hi} : TextureRun{lo, lo};
    const int32_t from = step > 0 ? -floor_div(-a, step) : -floor_div(-b, step);
    const int32_t to = step > 0 ? floor_div(b, step) : floor_div(a, step);
    return {from > lo ? from : lo, to + 1 < hi ? to + 1 : hi};
}

// Both texture runs (texture_run along the texture's two axes, within the box columns the view
// shows) of box rows first .. last - 1 of an affine entry whose steps are not zero, four rows at a
// time, into `runs` as pairs lo, hi at 2 row ({0, 0} where the run is empty; the pairs of up to
// three rows past the last are written too, with values of no use). No division: the
// bounds as quotients in doubles (products with the steps' reciprocals), moved a margin of 2^-20
// outwards and rounded up and down. The quotients stay below 2^24 in size (positions below 2^23,
// steps at least 1), so the two roundings move them less than 2^-28; a quotient that is not an
// integer lies at least 1 / |step| >= 2^-15 from one. The margin thus keeps an integer quotient on
// its own side and moves no other across an integer: the rounded bounds are exact.
__attribute__((target("avx2"))) void affine_runs_rows_avx2(const SpanObject& o, int32_t first, int32_t last,
                                                           int16_t* runs) {
    const int32_t hx = o.w / 2, hy = o.h / 2;
    const __m256d inv_x = _mm256_set1_pd(o.inv_pa), inv_y = _mm256_set1_pd(o.inv_pc);
    const __m256d margin = _mm256_set1_pd(1.0 / (1 << 20));
    const __m128i view_lo = _mm_set1_epi32(o.view_lo), view_hi = _mm_set1_epi32(o.view_hi);
    for (int32_t row = first; row < last; row += 4) {
        const __m128i rows = _mm_add_epi32(_mm_set1_epi32(row), _mm_setr_epi32(0, 1, 2, 3));
        const __m128i tx0 = _mm_add_epi32(_mm_set1_epi32(o.tx_top), _mm_mullo_epi32(_mm_set1_epi32(o.pb), rows));
        const __m128i ty0 = _mm_add_epi32(_mm_set1_epi32(o.ty_top), _mm_mullo_epi32(_mm_set1_epi32(o.pd), rows));
        // Inside along an axis when a <= step * d <= b.
        const __m256d qax = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_sub_epi32(_mm_set1_epi32(-hx * 256), tx0)), inv_x);
        const __m256d qbx = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_sub_epi32(_mm_set1_epi32(hx * 256 - 1), tx0)), inv_x);
        const __m256d qay = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_sub_epi32(_mm_set1_epi32(-hy * 256), ty0)), inv_y);
        const __m256d qby = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_sub_epi32(_mm_set1_epi32(hy * 256 - 1), ty0)), inv_y);
        // A negative step swaps which bound is the lower one.
        const __m128i fx = _mm256_cvtpd_epi32(_mm256_round_pd(_mm256_sub_pd(_mm256_min_pd(qax, qbx), margin),
                                                              _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC));
        const __m128i fy = _mm256_cvtpd_epi32(_mm256_round_pd(_mm256_sub_pd(_mm256_min_pd(qay, qby), margin),
                                                              _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC));
        const __m128i tx = _mm256_cvtpd_epi32(_mm256_round_pd(_mm256_add_pd(_mm256_max_pd(qax, qbx), margin),
                                                              _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
        const __m128i ty = _mm256_cvtpd_epi32(_mm256_round_pd(_mm256_add_pd(_mm256_max_pd(qay, qby), margin),
                                                              _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
        const __m128i f = _mm_max_epi32(_mm_max_epi32(fx, fy), view_lo);
        const __m128i t = _mm_min_epi32(_mm_add_epi32(_mm_min_epi32(tx, ty), _mm_set1_epi32(1)), view_hi);
        // Non-empty runs lie within the box, 0 .. 128: each row's pair as one word.
        const __m128i pair = _mm_and_si128(_mm_or_si128(f, _mm_slli_epi32(t, 16)), _mm_cmpgt_epi32(t, f));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(runs + 2 * row), pair);  // the runs have room past the rows
    }
}

// The texture runs of every affine entry of `l` on its box rows that fall on native lines, within
// the box columns the view shows (a line's window bounds narrow them further).
__attribute__((target("avx2"), noinline)) void make_affine_runs_avx2(SpanObjectLists& l) {
    size_t total = 0;
    for_each_entry(l.affine_shown, [&](uint32_t i) { total += 2 * size_t(l.obj[i].box_h); });
    // Room for the three rows past an entry's last that its last four-row store writes.
    if (l.affine_runs.size() < total + 6) l.affine_runs.resize(total + 6);
    int16_t* const runs = l.affine_runs.data();
    int32_t next = 0;
    for (int k = 1; k >= 0; --k)
        for (uint64_t m = l.affine_shown.w[k]; m; m &= m - 1) {
            SpanObject& o = l.obj[k * 64 + __builtin_ctzll(m)];
            o.run_base = next;
            const int32_t first = o.box_y < 0 ? -o.box_y : 0;
            const int32_t last = 160 - o.box_y < o.box_h ? 160 - o.box_y : o.box_h;
            if (o.pa != 0 && o.pc != 0) {
                affine_runs_rows_avx2(o, first, last, runs + next);
            } else {
                for (int32_t row = first; row < last; ++row) {
                    TextureRun run = texture_run(o.tx_top + o.pb * row, o.pa, o.w / 2, o.view_lo, o.view_hi);
                    run = texture_run(o.ty_top + o.pd * row, o.pc, o.h / 2, run.lo, run.hi);
                    if (run.lo >= run.hi) run = {0, 0};  // an empty run's bounds may lie far off
                    runs[next + 2 * row] = int16_t(run.lo);
                    runs[next + 2 * row + 1] = int16_t(run.hi);
                }
            }
            next += 2 * o.box_h;
        }
    l.runs_made = true;
}

// The constant lanes of the affine walk, loaded (or taken as operands) rather than built from
// immediates at every row.
struct AffineLanes {
    Lanes32 lane, seven, not_seven, empty, obj, vram_end, texel4, texel8, four, three;
};
constexpr AffineLanes kAffineLanes{{{0, 1, 2, 3, 4, 5, 6, 7}},
                                   lanes32(7),
                                   lanes32(~7u),
                                   lanes32(uint32_t(kPairEmpty)),
                                   lanes32(0x10),
                                   lanes32(kVramSize),
                                   lanes32(15),
                                   lanes32(0xFF),
                                   lanes32(4),
                                   lanes32(3)};

// The same line eight columns at a time on 256-bit lanes over the run of columns whose texels lie
// inside the object (every lane of a group but the last one's tail is inside), the texels read
// with one gather of their aligned words. `C256` is the object's colour depth.
template <bool C256>
__attribute__((target("avx2"))) void span_object_affine_avx2(int32_t* __restrict top, int32_t* __restrict second,
                                                             const uint8_t* __restrict win, const uint8_t* vram,
                                                             const SpanObject& o, const int16_t* runs,
                                                             uint32_t line, int32_t base, bool check_window,
                                                             int width, int left, int lo, int hi) {
    const int32_t row = int32_t(line) - o.box_y;
    if (row < 0 || row >= o.box_h) return;
    const int32_t x = o.x;
    // The row's run, of which only wide columns lo .. hi - 1 take the object.
    const int16_t* const kept = runs + o.run_base + 2 * row;
    TextureRun run{kept[0], kept[1]};
    if (lo - x - left > run.lo) run.lo = lo - x - left;
    if (hi - x - left < run.hi) run.hi = hi - x - left;
    if (run.lo >= run.hi) return;
    const AffineLanes& k = *unseen(&kAffineLanes);
    const __m256i lane = load_lanes(k.lane);
    const __m256i zero = _mm256_setzero_si256(), all = _mm256_set1_epi32(-1);
    // The candidate word less the texel: the palette index's bank bits lie above any texel.
    const __m256i code_pal = _mm256_set1_epi32(base | o.pal_base);
    const __m256i tile_base = _mm256_set1_epi32(o.tile_base);
    const __m128i row_shift = _mm_cvtsi32_si128(int(o.tile_row_shift));
    // The texture position of each lane's column before the shift, stepped eight columns a group,
    // with the texture's centre added (a multiple of 256: (p + half * 256) >> 8 is (p >> 8) + half).
    const __m256i d0 = _mm256_add_epi32(_mm256_set1_epi32(run.lo), lane);
    __m256i tx = _mm256_add_epi32(_mm256_set1_epi32(o.tx_mid + o.pb * row), _mm256_mullo_epi32(_mm256_set1_epi32(o.pa), d0));
    __m256i ty = _mm256_add_epi32(_mm256_set1_epi32(o.ty_mid + o.pd * row), _mm256_mullo_epi32(_mm256_set1_epi32(o.pc), d0));
    const __m256i step_x = _mm256_set1_epi32(8 * o.pa), step_y = _mm256_set1_epi32(8 * o.pc);
    // The texel words of the whole texture lie below the end of VRAM (the usual case): no lane
    // needs the bound test.
    const bool in_vram = o.in_vram;
    // Columns of the last group, which may be short.
    const int32_t last_n = (run.hi - run.lo) & 7 ? (run.hi - run.lo) & 7 : 8;
    const __m256i last_keep = _mm256_cmpgt_epi32(_mm256_set1_epi32(last_n), lane);
    for (int32_t d = run.lo; d < run.hi; d += 8, tx = _mm256_add_epi32(tx, step_x), ty = _mm256_add_epi32(ty, step_y)) {
        const bool last = d + 8 >= run.hi;
        const int32_t n = last ? last_n : 8;
        const __m256i u = _mm256_srai_epi32(tx, 8), v = _mm256_srai_epi32(ty, 8);
        __m256i inside = last ? last_keep : all;
        // The tile row's word holding the texel, and the texel's bit offset in it: 16-colour
        // rows are one word (texel j at bits 4j), 256-colour rows two (texel j at byte j & 3 of
        // the word at j & 4).
        const __m256i seven = load_lanes(k.seven), not_seven = load_lanes(k.not_seven);
        const __m256i tile_row = _mm256_add_epi32(tile_base, _mm256_sll_epi32(_mm256_and_si256(v, not_seven), row_shift));
        const __m256i in_tile = _mm256_add_epi32(_mm256_and_si256(u, not_seven), _mm256_and_si256(v, seven));
        __m256i addr, bit;
        if (C256) {
            addr = _mm256_add_epi32(_mm256_add_epi32(tile_row, _mm256_slli_epi32(in_tile, 3)),
                                    _mm256_and_si256(u, load_lanes(k.four)));
            bit = _mm256_slli_epi32(_mm256_and_si256(u, load_lanes(k.three)), 3);
        } else {
            addr = _mm256_add_epi32(tile_row, _mm256_slli_epi32(in_tile, 2));
            bit = _mm256_slli_epi32(_mm256_and_si256(u, seven), 2);
        }
        if (!in_vram) inside = _mm256_and_si256(inside, _mm256_cmpgt_epi32(load_lanes(k.vram_end), addr));
        const __m256i word =
            _mm256_mask_i32gather_epi32(zero, reinterpret_cast<const int*>(vram), addr, inside, 1);
        const __m256i texel = _mm256_and_si256(_mm256_srlv_epi32(word, bit), load_lanes(C256 ? k.texel8 : k.texel4));
        __m256i show = _mm256_andnot_si256(_mm256_cmpeq_epi32(texel, zero), inside);
        const int32_t X = x + d + left;
        if (check_window) {
            uint64_t wb = 0;
            // The row holds `width` bytes; lanes past the run are not shown whatever they read.
            if (X + 8 <= width)
                std::memcpy(&wb, win + X, 8);
            else
                for (int32_t j = 0; j < n; ++j) wb |= uint64_t(win[X + j]) << (8 * j);
            const __m256i wv = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(wb)));
            show = _mm256_andnot_si256(_mm256_cmpeq_epi32(_mm256_and_si256(wv, load_lanes(k.obj)), zero), show);
        }
        const __m256i c = _mm256_blendv_epi8(load_lanes(k.empty), _mm256_or_si256(code_pal, texel), show);
        // Masked stores are slow on some hosts: groups whose eight columns lie on the line take plain
        // ones, as a lane not shown leaves its column's pair as it was.
        if (n == 8 || X + 8 <= width) {
            const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + X));
            const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second + X));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(top + X), _mm256_min_epi32(t, c));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(second + X), _mm256_min_epi32(s, _mm256_max_epi32(t, c)));
            continue;
        }
        const __m256i t = _mm256_maskload_epi32(top + X, last_keep);
        const __m256i s = _mm256_maskload_epi32(second + X, last_keep);
        _mm256_maskstore_epi32(top + X, last_keep, _mm256_min_epi32(t, c));
        _mm256_maskstore_epi32(second + X, last_keep, _mm256_min_epi32(s, _mm256_max_epi32(t, c)));
    }
}

// Column j of a 16-colour tile is nibble j of its row word, or nibble 7 - j flipped.
alignas(32) constexpr int32_t kNibbleShifts[2][8] = {{0, 4, 8, 12, 16, 20, 24, 28}, {28, 24, 20, 16, 12, 8, 4, 0}};

// A candidate word into column X's front pair.
inline void pair_insert(int32_t* top, int32_t* second, int32_t X, int32_t c) {
    const int32_t t = top[X];
    if (c < t) {
        second[X] = t;
        top[X] = c;
    } else if (c < second[X]) {
        second[X] = c;
    }
}

// A tile row's texels at `src` as eight lanes (column j in lane j, 0 transparent); false when the
// row is clear and `SkipClear` (a clear row merges as no change: skipping it saves the merge but
// costs a branch that follows the texels).
template <bool C256, bool SkipClear = true>
__attribute__((target("avx2"), always_inline)) inline bool object_row_lanes_avx2(const uint8_t* src, bool hflip,
                                                                                __m256i shifts, __m256i& idx) {
    if (C256) {
        uint64_t row;
        std::memcpy(&row, src, 8);
        if (SkipClear && row == 0) return false;
        if (hflip) row = __builtin_bswap64(row);
        idx = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(row)));
    } else {
        uint32_t row;
        std::memcpy(&row, src, 4);
        if (SkipClear && row == 0) return false;
        idx = _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(int32_t(row)), shifts), _mm256_set1_epi32(15));
    }
    return true;
}

// Eight texel lanes of one object (`cand` its candidate word less the texel) into the front pairs
// of columns X .. X + 7, `w` the window row's bytes of those columns as lanes when `check_window`.
__attribute__((target("avx2"), always_inline)) inline void merge_object_lanes_window_avx2(
    int32_t* __restrict top, int32_t* __restrict second, int32_t X, __m256i idx, __m256i cand, __m256i w,
    bool check_window) {
    const __m256i empty = _mm256_set1_epi32(kPairEmpty), zero = _mm256_setzero_si256();
    __m256i hide = _mm256_cmpeq_epi32(idx, zero);
    if (check_window)
        hide = _mm256_or_si256(hide, _mm256_cmpeq_epi32(_mm256_and_si256(w, _mm256_set1_epi32(0x10)), zero));
    const __m256i c = _mm256_blendv_epi8(_mm256_or_si256(cand, idx), empty, hide);
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + X));
    const __m256i sec = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second + X));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(top + X), _mm256_min_epi32(t, c));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(second + X), _mm256_min_epi32(sec, _mm256_max_epi32(t, c)));
}

// Eight texel lanes of one object (`cand` its candidate word less the texel) into the front pairs
// of columns X .. X + 7.
__attribute__((target("avx2"), always_inline)) inline void merge_object_lanes_avx2(
    int32_t* __restrict top, int32_t* __restrict second, const uint8_t* __restrict win, int32_t X, __m256i idx,
    __m256i cand, bool check_window) {
    const __m256i w = check_window
                          ? _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(win + X)))
                          : _mm256_setzero_si256();
    merge_object_lanes_window_avx2(top, second, X, idx, cand, w, check_window);
}

// `tiles` whole tiles of an object's texel row from `src` (`step` bytes apart) into the front pairs
// from wide column X on, with no bound or cut test, and clear rows merged too (a branch on the
// texels would be missed often).
template <bool C256>
__attribute__((target("avx2"), always_inline)) inline void span_whole_tiles_avx2(
    int32_t* __restrict top, int32_t* __restrict second, const uint8_t* __restrict win, const uint8_t* src,
    int32_t step, int32_t tiles, int32_t X, bool hflip, __m256i cand, bool check_window) {
    const __m256i shifts = _mm256_load_si256(reinterpret_cast<const __m256i*>(kNibbleShifts[hflip ? 1 : 0]));
    __m256i idx;
    for (int32_t k = tiles; k > 0; --k, src += step, X += 8)
        if (object_row_lanes_avx2<C256, false>(src, hflip, shifts, idx))
            merge_object_lanes_avx2(top, second, win, X, idx, cand, check_window);
}

template <bool C256>
__attribute__((target("avx2"), always_inline)) inline void span_object_tiles_avx2(
    int32_t* __restrict top, int32_t* __restrict second, const uint8_t* __restrict win, const uint8_t* vram,
    const RegularWalk& o, uint32_t addr, int32_t obj_second, bool check_window) {
    const __m256i cand = _mm256_set1_epi32(o.cand | obj_second);
    const __m256i shifts = _mm256_load_si256(reinterpret_cast<const __m256i*>(kNibbleShifts[o.hflip ? 1 : 0]));
    const uint32_t step = uint32_t(o.tile_step), cut = o.cut_bits;
    int32_t X = o.X_first;
    __m256i idx;
    if (o.whole) {
        span_whole_tiles_avx2<C256>(top, second, win, vram + addr, int32_t(step), o.tiles, X, o.hflip, cand,
                                    check_window);
        return;
    }
    for (int32_t k = 0; k < o.tiles; ++k, addr += step, X += 8) {
        if (addr >= kVramSize) continue;  // transparent
        if (!object_row_lanes_avx2<C256>(vram + addr, o.hflip, shifts, idx)) continue;
        if ((cut >> k) & 1) {
            // A tile the view cuts: its shown lanes from..to - 1 moved down to lane 0, so that the
            // eight columns merged start on the first shown one (inside the row), the lanes past
            // the shown ones clear.
            const int32_t c0 = o.c0, c1 = o.c1;
            const int32_t col = (c0 >> 3) * 8 + 8 * k;  // object column of lane 0
            const int32_t from = c0 > col ? c0 - col : 0, to = c1 < col + 8 ? c1 - col : 8;
            const int32_t G = X + from, n = to - from;
            if (G + 8 > kSpanMax) {
                // Too near the end of the rows for eight columns: the shown ones one by one.
                alignas(32) uint32_t lanes[8];
                _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), idx);
                // The candidate word holds the bank already: a lane adds its texel.
                const int32_t c = o.cand | obj_second;
                for (int32_t j = from; j < to; ++j)
                    if (lanes[j] && (!check_window || (win[X + j] & 0x10)))
                        pair_insert(top, second, X + j, c | int32_t(lanes[j]));
                continue;
            }
            const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
            const __m256i moved = _mm256_and_si256(
                _mm256_permutevar8x32_epi32(idx, _mm256_add_epi32(lane, _mm256_set1_epi32(from))),
                _mm256_cmpgt_epi32(_mm256_set1_epi32(n), lane));
            uint64_t wb = 0;
            if (check_window) {
                // The window row ends at the row's width, which the shown columns do not pass.
                if (n == 8)
                    std::memcpy(&wb, win + G, 8);
                else
                    for (int32_t j = 0; j < n; ++j) wb |= uint64_t(win[G + j]) << (8 * j);
            }
            merge_object_lanes_window_avx2(top, second, G, moved, cand,
                                           _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(wb))), check_window);
            continue;
        }
        merge_object_lanes_avx2(top, second, win, X, idx, cand, check_window);
    }
}

// A regular object's texel row from VRAM offset `addr` into the front pair on 256-bit lanes, for an
// object that is not `whole` (out of line: the walks over a line's objects keep their registers
// for the whole ones).
__attribute__((target("avx2"), noinline)) void span_object_cut_avx2(int32_t* __restrict top,
                                                                   int32_t* __restrict second,
                                                                   const uint8_t* __restrict win,
                                                                   const uint8_t* vram, const RegularWalk& o,
                                                                   uint32_t addr, int32_t obj_second,
                                                                   bool check_window) {
    if (o.c256)
        span_object_tiles_avx2<true>(top, second, win, vram, o, addr, obj_second, check_window);
    else
        span_object_tiles_avx2<false>(top, second, win, vram, o, addr, obj_second, check_window);
}

// The regular objects of `set` on `line` into the front pair on 256-bit lanes (`obj_second` is the
// second-target bit of the candidate words).
template <bool CheckWindow>
__attribute__((target("avx2"), noinline)) void span_regular_objects_avx2(int32_t* __restrict top,
                                                                         int32_t* __restrict second,
                                                                         const uint8_t* __restrict win,
                                                                         const uint8_t* vram,
                                                                         const SpanObjectLists& lists,
                                                                         EntrySet set, uint32_t line,
                                                                         int32_t obj_second) {
    // The same order as for_each_entry, whose visitor would not take this function's target.
    for (int k = 1; k >= 0; --k)
        for (uint64_t m = set.w[k]; m; m &= m - 1) {
            const RegularWalk& o = lists.regular[k * 64 + __builtin_ctzll(m)];
            const int32_t v = (int32_t(line) - o.box_y) ^ o.v_flip;
            const uint32_t addr =
                o.row_first + uint32_t(v >> 3) * o.row_block_bytes + uint32_t(v & 7) * o.texel_row_bytes;
            if (!o.whole) {
                span_object_cut_avx2(top, second, win, vram, o, addr, obj_second, CheckWindow);
                continue;
            }
            const __m256i cand = _mm256_set1_epi32(o.cand | obj_second);
            if (o.c256)
                span_whole_tiles_avx2<true>(top, second, win, vram + addr, o.tile_step, o.tiles, o.X_first, o.hflip,
                                            cand, CheckWindow);
            else
                span_whole_tiles_avx2<false>(top, second, win, vram + addr, o.tile_step, o.tiles, o.X_first, o.hflip,
                                             cand, CheckWindow);
        }
}

// The steps of `line` into the front pair on 256-bit lanes: with `Clip`, those inside wide columns
// lo .. hi - 1 without the window row, those across their edges under it, those outside not at all.
template <bool CheckWindow, bool Clip>
__attribute__((target("avx2"), noinline)) void span_regular_steps_avx2(int32_t* __restrict top,
                                                                       int32_t* __restrict second,
                                                                       const uint8_t* __restrict win,
                                                                       const uint8_t* vram,
                                                                       const SpanObjectLists& lists, uint32_t line,
                                                                       int32_t obj_second, int lo, int hi) {
    const RowStep* s = lists.steps.data() + lists.step_first[line];
    const RowStep* const end = lists.steps.data() + lists.step_first[line + 1];
    for (; s != end; ++s) {
        bool check = CheckWindow;
        if (Clip) {
            if (s->X_lo >= hi || s->X_hi <= lo) continue;
            check = s->X_lo < lo || s->X_hi > hi;
        }
        const int32_t bits = s->cand;
        if (!(bits & kStepWhole)) {
            const RegularWalk& o = lists.regular[s->index];
            if (o.c256)
                span_object_tiles_avx2<true>(top, second, win, vram, o, s->src, obj_second, check);
            else
                span_object_tiles_avx2<false>(top, second, win, vram, o, s->src, obj_second, check);
            continue;
        }
        // A whole entry's first shown tile starts on its first shown column.
        const __m256i cand = _mm256_set1_epi32((bits & ~kStepBits) | obj_second);
        const int32_t tiles = ((bits >> kStepTilesShift) & 7) + 1;
        const bool hflip = bits & kStepHflip;
        if (bits & kStepC256)
            span_whole_tiles_avx2<true>(top, second, win, vram + s->src, s->tile_step, tiles, s->X_lo, hflip, cand,
                                        check);
        else
            span_whole_tiles_avx2<false>(top, second, win, vram + s->src, s->tile_step, tiles, s->X_lo, hflip, cand,
                                         check);
    }
}

// Every object on a native line into the front pair (objects on the line with the OAM unchanged
// come from the cached extents). `CheckWindow` is false when wide columns lo .. hi - 1 take
// objects and no other does (the 256-bit forms alone draw with such a bound narrower than the row).
// Returns whether a semi-transparent object is on the line. `Wide` (the 512-bit forms) is compiled
// into span_objects_wide, so that the object rows inline into the walk over the line's objects.
template <bool CheckWindow, bool Wide, bool Avx2 = false>
inline bool span_objects_t(SpanRows& rows, uint32_t line, uint16_t dispcnt,
                                                          uint16_t bldcnt, const uint8_t* vram, const uint8_t* oam,
                                                          const uint8_t* win, int width, int left, int lo, int hi) {
    int32_t* const top = rows.pair_top;
    int32_t* const second = rows.pair_second;
    const ObjExtents& ext = obj_extents(oam);
    const uint32_t obj_second = ((bldcnt >> 12) & 1) ? kSpanSecond : 0;
    const bool bitmap = (dispcnt & 7) > 2;
    const bool one_d = dispcnt & 0x40;
    SpanObjectLists& lists = span_object_lists(ext, oam, width, left, one_d, Wide);
    uint32_t holds = lists.line_holds[line];
    if (holds == 0) return false;
    EntrySet regular = lists.line[line].regular, affine = lists.line[line].affine;
    if (bitmap) {  // the bitmap holds the tiles below 512
        bool semi_left = false;
        for (int k = 0; k < 2; ++k) {
            regular.w[k] &= ~lists.low_tiles.w[k];
            affine.w[k] &= ~lists.low_tiles.w[k];
            semi_left |= ((regular.w[k] | affine.w[k]) & lists.semi.w[k]) != 0;
        }
        holds = ((regular.w[0] | regular.w[1]) ? SpanObjectLists::kLineRegular : 0u) |
                ((affine.w[0] | affine.w[1]) ? SpanObjectLists::kLineAffine : 0u) |
                (semi_left ? SpanObjectLists::kLineSemi : 0u);
        if (holds == 0) return false;
    }
    const bool semi = holds & SpanObjectLists::kLineSemi;
    const bool any_regular = holds & SpanObjectLists::kLineRegular;
    if constexpr (Avx2 && !Wide) {
        const int32_t second_bit = int32_t(obj_second << 16);
        if (any_regular && !bitmap && lists.steps_made) {
            if (!CheckWindow && (lo > 0 || hi < width))
                span_regular_steps_avx2<false, true>(top, second, win, vram, lists, line, second_bit, lo, hi);
            else
                span_regular_steps_avx2<CheckWindow, false>(top, second, win, vram, lists, line, second_bit, lo, hi);
        } else if (any_regular && !CheckWindow && (lo > 0 || hi < width)) {
            // Objects inside the columns that take them draw without the window row, those across
            // their edges under it, and those wholly outside not at all.
            clip_regular_entries(lists, lo, hi);
            EntrySet inside, across;
            for (int k = 0; k < 2; ++k) {
                inside.w[k] = regular.w[k] & lists.clip_inside.w[k];
                across.w[k] = regular.w[k] & lists.clip_across.w[k];
            }
            if (inside.w[0] | inside.w[1])
                span_regular_objects_avx2<false>(top, second, win, vram, lists, inside, line, second_bit);
            if (across.w[0] | across.w[1])
                span_regular_objects_avx2<true>(top, second, win, vram, lists, across, line, second_bit);
        } else if (any_regular) {
            span_regular_objects_avx2<CheckWindow>(top, second, win, vram, lists, regular, line, second_bit);
        }
        if (!(holds & SpanObjectLists::kLineAffine)) return semi;
        if (!lists.runs_made) make_affine_runs_avx2(lists);
        const int16_t* const runs = lists.affine_runs.data();
        // The same order as for_each_entry, whose visitor would not take this function's target.
        for (int k = 1; k >= 0; --k)
            for (uint64_t m = affine.w[k]; m; m &= m - 1) {
                const SpanObject& o = lists.obj[k * 64 + __builtin_ctzll(m)];
                if (o.c256)
                    span_object_affine_avx2<true>(top, second, win, vram, o, runs, line, o.code | second_bit,
                                                  CheckWindow, width, left, lo, hi);
                else
                    span_object_affine_avx2<false>(top, second, win, vram, o, runs, line, o.code | second_bit,
                                                   CheckWindow, width, left, lo, hi);
            }
        return semi;
    }
    const auto draw_affine = [&](uint32_t index) {
        const SpanObject& o = lists.obj[index];
        const int32_t base = o.code | int32_t(obj_second << 16);
        if constexpr (Wide) {
            span_object_affine_avx512(top, second, win, vram, oam, o, line, one_d, base, CheckWindow, width, left);
        } else {
            walk_object(
                index, line, dispcnt, vram, oam, false, false, false,
                [&](int32_t sx, uint32_t idx) {
                    const int32_t X = sx + left;
                    if (!CheckWindow || (win[X] & 0x10)) pair_insert(top, second, X, base | int32_t(idx));
                },
                -left, width - left);
        }
    };
    const auto draw_regular = [&](uint32_t index) {
        // A regular object: its texel row a tile (eight texels) at a time. The extents above
        // already rejected hidden, window and prohibited entries and lines outside the box, the
        // lists those outside the view's columns.
        if constexpr (Wide) {
            const SpanObject& o = lists.obj[index];
            const int32_t base = o.code | int32_t(obj_second << 16);
            const int32_t w = o.w, h = o.h, x = o.x, c0 = o.c0, c1 = o.c1;
            int32_t v = int32_t(line) - ext.top_line[index];
            if (o.vflip) v = h - 1 - v;
            if (o.narrow) {
                span_object_narrow_avx512(top, second, win, vram, o, v, one_d, base, CheckWindow);
                return;
            }
            const uint32_t row_tile = one_d ? o.tile + uint32_t(v >> 3) * uint32_t(w / 8) * (o.c256 ? 2 : 1)
                                            : o.tile + uint32_t(v >> 3) * 32;
            const uint32_t row_base = 0x10000 + row_tile * 32 + uint32_t(v & 7) * (o.c256 ? 8 : 4);
            span_object_row_avx512(top, second, win, vram, row_base, o.c256, o.hflip, o.bank, w / 8, c0, c1, base,
                                   CheckWindow, x + left + c0);
            return;
        }
        // The shown tiles into a texel row (tile k at texrow[8 k], the first shown column at byte
        // c0 & 7), then the row into the front pairs in one vectorized pass.
        const RegularWalk& r = lists.regular[index];
        const int32_t base = (r.cand & ~0xFFFF) | int32_t(obj_second << 16);
        const int32_t v = (int32_t(line) - r.box_y) ^ r.v_flip;
        uint32_t addr = r.row_first + uint32_t(v >> 3) * r.row_block_bytes + uint32_t(v & 7) * r.texel_row_bytes;
        alignas(16) uint8_t texrow[72];
        for (int32_t k = 0; k < r.tiles; ++k, addr += uint32_t(r.tile_step)) {
            uint64_t texels = 0;
            if (addr < kVramSize) {
                if (r.c256) {
                    std::memcpy(&texels, vram + addr, 8);
                } else {
                    const uint16_t* const nib = kNibbles.v[r.bank];
                    const uint8_t* const src = vram + addr;
                    texels = uint64_t(nib[src[0]]) | (uint64_t(nib[src[1]]) << 16) | (uint64_t(nib[src[2]]) << 32) |
                             (uint64_t(nib[src[3]]) << 48);
                }
            }
            if (r.hflip) texels = __builtin_bswap64(texels);
            std::memcpy(texrow + k * 8, &texels, 8);
        }
        const int32_t X0 = r.X_lo;
        span_merge_object(top + X0, second + X0, win + X0, texrow + (r.c0 & 7), r.c1 - r.c0, base, CheckWindow);
    };
    for_each_entry(regular, draw_regular);
    for_each_entry(affine, draw_affine);
    return semi;
}

template <bool CheckWindow>
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2,bmi2"), flatten)) bool span_objects_wide(
    SpanRows& rows, uint32_t line, uint16_t dispcnt, uint16_t bldcnt, const uint8_t* vram, const uint8_t* oam,
    const uint8_t* win, int width, int left) {
    return span_objects_t<CheckWindow, true, true>(rows, line, dispcnt, bldcnt, vram, oam, win, width, left, 0,
                                                   width);
}

// The 256-bit forms compiled into the walk over the line's objects.
template <bool CheckWindow>
__attribute__((target("avx2"), flatten)) bool span_objects_avx2(SpanRows& rows, uint32_t line, uint16_t dispcnt,
                                                                uint16_t bldcnt, const uint8_t* vram,
                                                                const uint8_t* oam, const uint8_t* win, int width,
                                                                int left, int lo, int hi) {
    return span_objects_t<CheckWindow, false, true>(rows, line, dispcnt, bldcnt, vram, oam, win, width, left, lo, hi);
}

// Without `CheckWindow`, wide columns lo .. hi - 1 take objects and no other does; the forms that
// draw only whole rows without the window read the window row where that is narrower.
template <bool CheckWindow>
bool span_objects(SpanRows& rows, uint32_t line, uint16_t dispcnt, uint16_t bldcnt, const uint8_t* vram,
                  const uint8_t* oam, const uint8_t* win, int width, int left, int lo, int hi) {
    const bool whole = CheckWindow || (lo <= 0 && hi >= width);
    if (span_vectors_avx512())
        return whole ? span_objects_wide<CheckWindow>(rows, line, dispcnt, bldcnt, vram, oam, win, width, left)
                     : span_objects_wide<true>(rows, line, dispcnt, bldcnt, vram, oam, win, width, left);
    if (span_vectors_avx2())
        return span_objects_avx2<CheckWindow>(rows, line, dispcnt, bldcnt, vram, oam, win, width, left, lo, hi);
    return whole ? span_objects_t<CheckWindow, false, false>(rows, line, dispcnt, bldcnt, vram, oam, win, width,
                                                             left, 0, width)
                 : span_objects_t<true, false, false>(rows, line, dispcnt, bldcnt, vram, oam, win, width, left, 0,
                                                      width);
}

}  // namespace

void span_rgb24_row(uint8_t* out, const uint16_t* colours, int width, bool portable) {
    static thread_local uint32_t words[kSpanMax];
    if (width > kSpanMax) width = kSpanMax;
    if (width > 0) span_rgb24(out, words, colours, width, portable);
}

bool span_compositor_enabled() { return g_span_compositor; }
void set_span_vectors_enabled(bool on) {
    g_span_vectors = on;
    g_span_on_avx2 = g_host_avx2 && g_span_vectors;
    g_span_on_avx512 = g_span_on_avx2 && g_host_avx512 && g_span_wide_vectors;
}
void set_span_wide_vectors_enabled(bool on) {
    g_span_wide_vectors = on;
    g_span_on_avx512 = g_span_on_avx2 && g_host_avx512 && g_span_wide_vectors;
}
void set_span_compositor_enabled(bool on) { g_span_compositor = on; }

constinit thread_local uint64_t* g_frame_row_held = nullptr;

namespace {

// The block counts of the VRAM at `vram` (see video_memory_watch.h), or null when nobody watches
// it. Looked up under the watch table's lock only when the memory or its `rewritten` count moves,
// and for an unwatched memory once a frame.
const VideoBlockWatch* vram_block_watch(const uint8_t* vram) {
    static thread_local const uint8_t* bytes = nullptr;
    static thread_local const VideoBlockWatch* watch = nullptr;
    static thread_local uint64_t rewritten = 0, frame = 0;
    if (bytes == vram && (watch ? watch->rewritten == rewritten : frame == video_frame_serial()))
        return watch;
    bytes = vram;
    watch = video_block_watch(vram);
    rewritten = watch ? watch->rewritten : 0;
    frame = video_frame_serial();
    return watch;
}

__attribute__((target("avx2"))) bool equal_480_avx2(const uint8_t* a, const uint8_t* b) {
    const __m256i* const va = reinterpret_cast<const __m256i*>(a);
    const __m256i* const vb = reinterpret_cast<const __m256i*>(b);
    __m256i d0 = _mm256_xor_si256(_mm256_loadu_si256(va), _mm256_loadu_si256(vb));
    __m256i d1 = _mm256_setzero_si256();
    for (int k = 1; k < 15; k += 2) {
        d0 = _mm256_or_si256(d0, _mm256_xor_si256(_mm256_loadu_si256(va + k), _mm256_loadu_si256(vb + k)));
        d1 = _mm256_or_si256(
            d1, _mm256_xor_si256(_mm256_loadu_si256(va + k + 1), _mm256_loadu_si256(vb + k + 1)));
    }
    d0 = _mm256_or_si256(d0, d1);
    return _mm256_testz_si256(d0, d0) != 0;
}

// 720 bytes (22 whole 32-byte moves and one of 16).
__attribute__((target("avx2"))) void copy_720_avx2(uint8_t* out, const uint8_t* in) {
#pragma GCC unroll 22
    for (int k = 0; k < 22; ++k)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out) + k,
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in) + k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 704),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 704)));
}

// Numbers the kept rows of every thread: a number names one kept row's bytes for good.
std::atomic<uint64_t> g_kept_row_numbers{0};

// A whole unscaled bitmap row of a native line as RGB24, `src` its 480 bytes inside `vram`. The
// RGB24 row follows from those bytes alone, and most bitmap frames redraw few lines: the row made
// from them is kept per line with a copy of them, and copied out while they are the same. While
// VRAM's blocks under the row are watched and their counts stand since the row was last made or
// compared, the bytes are known to be the same without comparing them. A row of the unit's own
// frame buffer known to hold the kept row already (`g_frame_row_held`) is not copied again.
void bitmap_row_rgb24(SpanRows& rows, uint8_t* out, uint32_t line, const uint8_t* src, const uint8_t* vram,
                      int width) {
    const uint16_t* const colours = reinterpret_cast<const uint16_t*>(src);
    if (line >= 160 || width != 240) {
        span_rgb24(out, rows.rgb, colours, width);
        return;
    }
    // What a line's kept row was last known to match: the row's bytes at `src` (null before the
    // first), and while `watch` is not null the sum of its `rewritten` count and the counts of the
    // first and last block under the row. Every count only grows, so the sum stands exactly while
    // each of them does.
    struct Since {
        const uint8_t* src;
        const VideoBlockWatch* watch;
        uint64_t stamp;
    };
    struct Kept {
        uint8_t colours[160][480];
        alignas(32) uint8_t rgb[160][720];
        Since since[160];
        uint64_t number[160];  // of each line's row, 0 before the first
    };
    static thread_local std::unique_ptr<Kept> kept;  // made on a thread's first line that needs it
    if (!kept) kept = std::make_unique<Kept>();
    Kept& k = *kept;
    const VideoBlockWatch* const watch = vram_block_watch(vram);
    const uint32_t at = uint32_t(src - vram);
    const uint64_t stamp = watch ? watch->rewritten + watch->block[at >> kVideoBlockShift] +
                                       watch->block[(at + 479) >> kVideoBlockShift]
                                 : 0;
    Since& since = k.since[line];
    const bool avx2 = span_vectors_avx2();
    uint64_t* const held = g_frame_row_held;
    g_frame_row_held = nullptr;
    if (since.src == src) {
        const bool known = watch && since.watch == watch && since.stamp == stamp;
        if (known ||
            (avx2 ? equal_480_avx2(k.colours[line], src) : std::memcmp(k.colours[line], src, 480) == 0)) {
            since = {src, watch, stamp};
            if (held && *held == k.number[line]) return;
            if (avx2)
                copy_720_avx2(out, k.rgb[line]);
            else
                std::memcpy(out, k.rgb[line], 720);
            if (held) *held = k.number[line];
            return;
        }
    }
    span_rgb24(out, rows.rgb, colours, width);
    std::memcpy(k.colours[line], src, 480);
    std::memcpy(k.rgb[line], out, 720);
    since = {src, watch, stamp};
    k.number[line] = g_kept_row_numbers.fetch_add(1, std::memory_order_relaxed) + 1;
    if (held) *held = k.number[line];
}

// A bitmap line without windows, effects or objects: the bitmap's colours straight into the row,
// the backdrop where it shows none. Returns false (nothing written) when the line needs more.
[[gnu::noinline]] bool compose_plain_bitmap_line(SpanRows& rows, uint8_t* out, uint32_t line,
                                                 uint16_t dispcnt, uint16_t bldcnt, const uint8_t* regs,
                                                 const uint8_t* vram, const uint8_t* oam,
                                                 const uint8_t* palette, int width, int left) {
    const uint32_t mode = dispcnt & 7;
    if (mode < 3 || (dispcnt & 0xE000) != 0 || ((bldcnt >> 6) & 3) != 0 ||
        ((dispcnt & 0x1000) && obj_extents(oam).line_count[line] != 0))
        return false;
    uint16_t* const ct = rows.colour_top;
    const uint16_t backdrop = pal16(palette, 0);
    BitmapRowSpan span{};
    if ((dispcnt & 0x400) && mode != 4) span = bitmap_row_span(dispcnt, regs, vram, line, width, left);
    if (span.unscaled) {
        // Modes 3 and 5 unrotated and unscaled: the bitmap row is the colour row where it covers
        // the line, the backdrop elsewhere. Covering the whole row, it goes straight out.
        if (span.lo == 0 && span.hi == width) {
            bitmap_row_rgb24(rows, out, line, span.src, vram, width);
            return true;
        }
        for (int x = 0; x < span.lo; ++x) ct[x] = backdrop;
        if (span.hi > span.lo) std::memcpy(ct + span.lo, span.src, size_t(span.hi - span.lo) * 2);
        for (int x = span.hi; x < width; ++x) ct[x] = backdrop;
    } else if (dispcnt & 0x400) {
        uint8_t* const index = rows.index[2] + 8;
        span_bitmap_row(index, rows.direct, dispcnt, regs, vram, line, width, left);
        if (mode == 4) {
            for (int x = 0; x < width; ++x) ct[x] = index[x] ? pal16(palette, index[x]) : backdrop;
        } else {
            const uint16_t* const dc = rows.direct;
            for (int x = 0; x < width; ++x) ct[x] = index[x] ? dc[x] : backdrop;
        }
    } else {
        for (int x = 0; x < width; ++x) ct[x] = backdrop;
    }
    span_rgb24(out, rows.rgb, ct, width);
    return true;
}

// The bits every window byte of the row has (`all`) and the bits any has (`any`): a row of 0x3F
// (no window on the line) merges without reading it, and a layer no column shows is not drawn.
// With every window off, both callers hand in a row of 0x3F.
struct WindowBits {
    uint8_t all = 0x3F, any = 0x3F;
};

WindowBits window_bits(const uint8_t* win, int width, uint16_t dispcnt) {
    WindowBits bits;
    if (!(dispcnt & 0xE000)) return bits;
    uint64_t all_words = ~0ull, any_words = 0;
    int wx = 0;
    for (; wx + 8 <= width; wx += 8) {
        uint64_t v;
        std::memcpy(&v, win + wx, 8);
        all_words &= v;
        any_words |= v;
    }
    uint8_t all = 0xFF, any = 0;
    for (int b = 0; b < 8; ++b) {
        all &= uint8_t(all_words >> (8 * b));
        any |= uint8_t(any_words >> (8 * b));
    }
    for (; wx < width; ++wx) {
        all &= win[wx];
        any |= win[wx];
    }
    bits.all = uint8_t(all & 0x3F);
    bits.any = uint8_t(any & 0x3F);
    return bits;
}

// What the background rows of a line follow from besides the line itself and the scrolls: the
// shown backgrounds of the mode front to back (priority, then number), each one's kind and
// candidate code, the backdrop's code and the blending mode. It depends on the mode, the shown
// backgrounds, the four control registers and BLDCNT only: the last one is kept with those and
// reused while they are the same.
struct BackgroundPlan {
    enum Kind : uint8_t { kText, kAffine, kBitmap };
    struct Layer {
        uint8_t n;
        Kind kind;
        bool first_target;
        uint16_t cnt;
        int16_t base, bit, first;
        TextMap map;
    };
    uint64_t cnts = 0;           // the four control registers
    uint32_t state = ~0u;        // mode and shown backgrounds, BLDCNT
    int count = 0;
    bool alpha = false;
    int16_t backdrop = 0, backdrop_first = 0;
    Layer layer[4];
};

const BackgroundPlan& background_plan(uint16_t dispcnt, uint16_t bldcnt, const uint8_t* regs) {
    static thread_local BackgroundPlan plan;
    uint64_t cnts;
    std::memcpy(&cnts, regs + 0x08, 8);
    const uint32_t state = uint32_t(dispcnt & 0x0F07u) | (uint32_t(bldcnt) << 16);
    if (cnts == plan.cnts && state == plan.state) return plan;
    plan.cnts = cnts;
    plan.state = state;
    const uint32_t mode = dispcnt & 7;
    uint32_t keys[4];
    int count = 0;
    for (uint32_t n = 0; n < 4; ++n) {
        if (!((dispcnt >> (8 + n)) & 1)) continue;
        if ((mode == 1 && n == 3) || (mode == 2 && n < 2) || (mode >= 3 && n != 2)) continue;
        const uint16_t cnt = rd16(regs, 0x08 + 2 * n);
        const uint32_t order_key = (cnt & 3u) * 4 + n;
        BackgroundPlan::Layer l;
        l.n = uint8_t(n);
        l.kind = mode >= 3 ? BackgroundPlan::kBitmap
                           : ((mode == 2 || (mode == 1 && n == 2)) ? BackgroundPlan::kAffine : BackgroundPlan::kText);
        l.first_target = (bldcnt >> n) & 1;
        l.cnt = cnt;
        l.map = TextMap(cnt);
        l.base = span_bg_base(n, cnt, bldcnt);
        l.bit = int16_t(1u << n);
        l.first = int16_t(l.first_target ? kSpanFirst : 0);
        int j = count++;
        for (; j > 0 && keys[j - 1] > order_key; --j) {
            plan.layer[j] = plan.layer[j - 1];
            keys[j] = keys[j - 1];
        }
        plan.layer[j] = l;
        keys[j] = order_key;
    }
    plan.count = count;
    plan.alpha = ((bldcnt >> 6) & 3) == 1;
    plan.backdrop = int16_t(kSpanBackdrop | (((bldcnt >> 13) & 1) ? kSpanSecond : 0));
    plan.backdrop_first = int16_t(((bldcnt >> 5) & 1) ? kSpanFirst : 0);
    return plan;
}

// A text background's tile rows kept across lines and frames while VRAM is watched: the eight
// texel rows of one map row (the band of eight lines it covers) over the map's whole width, made
// at once from whole tiles (a 4-bit tile's eight rows are one 32-byte load). Each row repeats the
// map's width over its whole length, so a line's row is read in place from its scroll on, without
// wrapping. A band holds exactly while the watch's `rewritten` count and the counts of the
// blocks it was made from stand: the map row's (in each screen block of a wide map) and those
// under the tiles it names. Every count only grows, so their sum stands exactly while each does.
constexpr uint32_t kBandStride = 1024;
struct BandTexels {
    alignas(32) uint8_t row[8][kBandStride];
};
// What a band was made from: the map row's address, the character base, the map's width and the
// colour depth in one word.
inline uint32_t band_key(const TextRowStart& g, bool c256) {
    return g.row_base | (g.char_base << 3) | (g.map_w << 12) | (uint32_t(c256) << 31);
}
// Bit k of a band row's words: tile column k's eight texels there are all transparent (`clear`),
// or none is (`solid`).
struct BandCover {
    uint64_t clear, solid;
};
struct alignas(64) TextBand {
    const VideoBlockWatch* watch = nullptr;
    uint64_t rewritten = 0, counts = 0;
    uint32_t key = 0, row_base = 0, map_w = 0;
    uint32_t lo_block = 0, hi_block = 0;  // the blocks under the tiles named, lo > hi when none
    BandTexels* texels = nullptr;
    BandCover cover[8];
};
// 64 bands a background (the map rows of a 512-line map), their texels made on a band's first use.
struct TextBands {
    TextBand band[4][64];
    std::unique_ptr<BandTexels> texels[4][64];
};

// The counts of blocks `lo`..`hi` (at least eight), four at a time. Used only with the 256-bit
// forms on: no watch is asked for otherwise.
__attribute__((target("avx2"), noinline)) uint64_t block_counts_avx2(const VideoBlockWatch& w, uint32_t lo,
                                                                     uint32_t hi) {
    __m256i acc = _mm256_setzero_si256();
    uint32_t b = lo;
    for (; b + 3 <= hi; b += 4)
        acc = _mm256_add_epi64(acc, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.block + b)));
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    uint64_t sum = uint64_t(_mm_cvtsi128_si64(half)) + uint64_t(_mm_extract_epi64(half, 1));
    for (; b <= hi; ++b) sum += w.block[b];
    return sum;
}

// A map that names tiles all over its character base spans up to 64 blocks.
inline uint64_t band_counts(const VideoBlockWatch& w, uint32_t row_base, uint32_t map_w, uint32_t lo, uint32_t hi) {
    uint64_t sum = w.block[row_base >> kVideoBlockShift];
    if (map_w == 512) sum += w.block[(row_base + 2048) >> kVideoBlockShift];
    if (hi >= lo && hi - lo >= 7) return sum + block_counts_avx2(w, lo, hi);
    for (uint32_t b = lo; b <= hi; ++b) sum += w.block[b];
    return sum;
}

// One tile's eight rows of a band as two vectors, rows 0, 1 | 4, 5 and rows 2, 3 | 6, 7, eight
// texels each: flipped vertically the two swap with their rows reversed, flipped horizontally each
// row is reversed. Widens `lo`..`hi` to the tiles read.
struct BandTiles {
    uint32_t lo = 1023, hi = 0;
    bool any = false;
};
__attribute__((target("avx2"), always_inline)) inline void band_tile(bool c256, uint32_t char_base,
                                                                     const uint8_t* vram, uint16_t entry,
                                                                     BandTiles& read, __m256i& p, __m256i& q) {
    const uint32_t tile = entry & 0x3FFu;
    if (c256) {
        const uint32_t addr = char_base + tile * 64;
        if (addr >= 0x18000) {  // read as transparent (and not read): no flip changes it
            p = q = _mm256_setzero_si256();
            return;
        }
        const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(vram + addr));
        const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(vram + addr + 32));
        p = _mm256_permute2x128_si256(t0, t1, 0x20);
        q = _mm256_permute2x128_si256(t0, t1, 0x31);
    } else {
        // 4-bit rows end below 0x14000 whatever the tile. Byte j of a row holds texels 2j and
        // 2j + 1; the bank goes into the high nibble of the opaque ones.
        const __m256i nib = _mm256_set1_epi8(0x0F);
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(vram + char_base + tile * 32));
        const __m256i lo = _mm256_and_si256(t, nib), hi = _mm256_and_si256(_mm256_srli_epi16(t, 4), nib);
        const __m256i bank = _mm256_set1_epi8(char((entry >> 12) << 4));
        p = _mm256_unpacklo_epi8(lo, hi);
        q = _mm256_unpackhi_epi8(lo, hi);
        p = _mm256_or_si256(p, _mm256_sign_epi8(bank, p));
        q = _mm256_or_si256(q, _mm256_sign_epi8(bank, q));
    }
    read.any = true;
    read.lo = std::min(read.lo, tile);
    read.hi = std::max(read.hi, tile);
    const __m256i rev = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                         15, 14, 13, 12, 11, 10, 9, 8);
    const __m256i v = _mm256_set1_epi32(-int((entry >> 11) & 1)), h = _mm256_set1_epi32(-int((entry >> 10) & 1));
    const __m256i pv = _mm256_permute4x64_epi64(q, 0x1B), qv = _mm256_permute4x64_epi64(p, 0x1B);
    p = _mm256_blendv_epi8(p, pv, v);
    q = _mm256_blendv_epi8(q, qv, v);
    p = _mm256_blendv_epi8(p, _mm256_shuffle_epi8(p, rev), h);
    q = _mm256_blendv_epi8(q, _mm256_shuffle_epi8(q, rev), h);
}

// Rows r and r + 4 of two side-by-side tiles from column x.
__attribute__((target("avx2"), always_inline)) inline void band_store(BandTexels& t, uint32_t x, int r, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t.row[r] + x), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t.row[r + 4] + x), _mm256_extracti128_si256(v, 1));
}

// The band's eight rows from the map row of `g`, two tiles at a time.
__attribute__((target("avx2"))) void make_text_band(TextBand& b, const TextRowStart& g, bool c256,
                                                    const uint8_t* vram) {
    const uint32_t tiles = g.map_w / 8, tile_bytes = c256 ? 64 : 32, char_base = g.char_base;
    BandTexels& tex = *b.texels;
    BandTiles read;
    for (uint32_t t = 0; t < tiles; t += 2) {
        const uint8_t* const entries = vram + g.row_base + (t >> 5) * 2048 + (t & 31) * 2;
        __m256i pa, qa, pb, qb;
        band_tile(c256, char_base, vram, rd16(entries, 0), read, pa, qa);
        band_tile(c256, char_base, vram, rd16(entries, 2), read, pb, qb);
        const uint32_t x = t * 8;
        band_store(tex, x, 0, _mm256_unpacklo_epi64(pa, pb));
        band_store(tex, x, 1, _mm256_unpackhi_epi64(pa, pb));
        band_store(tex, x, 2, _mm256_unpacklo_epi64(qa, qb));
        band_store(tex, x, 3, _mm256_unpackhi_epi64(qa, qb));
    }
    b.lo_block = read.any ? (char_base + read.lo * tile_bytes) >> kVideoBlockShift : 1;
    b.hi_block = read.any ? (char_base + read.hi * tile_bytes + tile_bytes - 1) >> kVideoBlockShift : 0;
    for (int r = 0; r < 8; ++r) {
        uint8_t* const row = tex.row[r];
        uint64_t clear = 0, solid = 0;
        for (uint32_t t = 0; t < tiles; ++t) {
            uint64_t v;
            std::memcpy(&v, row + t * 8, 8);
            clear |= uint64_t(v == 0) << t;
            solid |= uint64_t(((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) == 0) << t;
        }
        b.cover[r] = {clear, solid};
        for (uint32_t x = g.map_w; x < kBandStride; x += 32)
            _mm256_store_si256(reinterpret_cast<__m256i*>(row + x),
                               _mm256_load_si256(reinterpret_cast<const __m256i*>(row + x - g.map_w)));
    }
}

// Whether the tile columns `first` .. `first + count - 1` (wrapping through the map's `tiles`
// columns, 32 or 64; `count` at most `tiles`) all have their bit in `bits`.
inline bool band_tiles_all(uint64_t bits, uint32_t tiles, uint32_t first, uint32_t count) {
    const uint64_t want = count >= 64 ? ~0ull : (1ull << count) - 1;
    if (tiles == 32) return (((bits | (bits << 32)) >> first) & want) == want;
    return (((bits >> first) | (first ? bits << (64 - first) : 0)) & want) == want;
}

// A text background's row of the line in its kept band (made first if it does not hold), with
// its cover: `row` is then set to the line's first column there, with 64 bytes of slack past
// `width`. Returns false (the row is then drawn directly) without a watch of VRAM (`watch` null,
// and always when the 256-bit forms are off), or when the row would run past the band.
bool band_text_row(const uint8_t*& row, uint32_t n, const TextRowStart& g, bool c256, const VideoBlockWatch* watch,
                   const uint8_t* vram, int width, RowCover& cover) {
    if (!watch || g.first + uint32_t(width) + 64 > kBandStride) return false;
    static thread_local std::unique_ptr<TextBands> kept;
    if (!kept) kept = std::make_unique<TextBands>();
    TextBand& b = kept->band[n][g.map_row];
    const uint32_t key = band_key(g, c256);
    if (b.key != key || b.watch != watch || b.rewritten != watch->rewritten ||
        b.counts != band_counts(*watch, b.row_base, b.map_w, b.lo_block, b.hi_block)) {
        std::unique_ptr<BandTexels>& texels = kept->texels[n][g.map_row];
        if (!texels) texels = std::make_unique<BandTexels>();
        b.texels = texels.get();
        b.key = key;
        b.watch = watch;
        b.rewritten = watch->rewritten;
        b.row_base = g.row_base;
        b.map_w = g.map_w;
        make_text_band(b, g, c256, vram);
        b.counts = band_counts(*watch, b.row_base, b.map_w, b.lo_block, b.hi_block);
    }
    row = b.texels->row[g.fine] + g.first;
    // Told by whole tiles, as the directly drawn row: a row clear or opaque but for columns of its
    // edge tiles off the line is told as not.
    const BandCover c = b.cover[g.fine];
    const uint32_t tiles = g.map_w / 8, first = g.first >> 3;
    const uint32_t count = std::min(((g.first + uint32_t(width) - 1) >> 3) - first + 1, tiles);
    cover.empty = width <= 0 || band_tiles_all(c.clear, tiles, first, count);
    cover.opaque = !cover.empty && band_tiles_all(c.solid, tiles, first, count);
    return true;
}

// Up to four background rows of the line, the drawn ones first in `layers` (the rest read the
// all-zero backdrop row, transparent); returns how many were drawn. Behind a background that is
// opaque on every column and shown on every column, a layer can only ever be the second of that
// background: it is skipped when that background never takes an effect reading the second (it is
// no first target, or the effect is not alpha blending), and behind two such backgrounds in any
// case. Objects in front change nothing: they push the layer further back.
int draw_background_rows(SpanRows& rows, SpanLayers& layers, uint32_t line, uint16_t dispcnt, uint16_t bldcnt,
                         const uint8_t* regs, const uint8_t* vram, WindowBits shown, int width, int left) {
    const BackgroundPlan& plan = background_plan(dispcnt, bldcnt, regs);
    const uint8_t* const none = rows.index[kSrcBackdrop] + 8;
    for (uint32_t n = 0; n < 4; ++n) {
        layers.index[n] = none;
        layers.base[n] = kSpanEmpty;
        layers.bit[n] = 0;
        layers.first[n] = 0;
        layers.opaque[n] = false;
    }
    layers.backdrop = plan.backdrop;
    layers.backdrop_first = plan.backdrop_first;
    const int candidates = plan.count;
    // Text rows are kept in bands while VRAM is watched.
    const VideoBlockWatch* const watch = span_vectors_avx2() ? vram_block_watch(vram) : nullptr;
    int drawn = 0;
    int opaque_firsts = 0;
    for (int k = 0; k < candidates; ++k) {
        const BackgroundPlan::Layer& pl = plan.layer[k];
        const uint32_t n = pl.n;
        if (!((shown.any >> n) & 1)) continue;  // no column of the line shows it
        uint8_t* const index = rows.index[n] + 8;
        const uint8_t* row = index;  // or the row kept in a text background's band
        RowCover cover;
        bool known = false;
        if (pl.kind == BackgroundPlan::kText) {
            const uint32_t hofs = rd16(regs, 0x10 + 4 * n) & 0x1FF, vofs = rd16(regs, 0x12 + 4 * n) & 0x1FF;
            const TextRowStart g(pl.map, (pl.cnt & 0x80) != 0, hofs, vofs, line, left);
            if (rows.empty_before[n] && text_row_blank(g, (pl.cnt & 0x80) != 0, vram)) continue;
            known = band_text_row(row, n, g, (pl.cnt & 0x80) != 0, watch, vram, width, cover) ||
                    span_text_row(index, pl.cnt, hofs, vofs, line, vram, width, left, g, cover);
        } else if (pl.kind == BackgroundPlan::kAffine) {
            span_affine_row(index, n, regs, vram, line, width, left);
        } else {
            span_bitmap_row(index, rows.direct, dispcnt, regs, vram, line, width, left);
        }
        if (!known) cover = span_row_cover(index, width);
        rows.empty_before[n] = cover.empty;
        if (cover.empty) continue;
        layers.index[drawn] = row;
        layers.base[drawn] = pl.base;
        layers.bit[drawn] = pl.bit;
        layers.first[drawn] = pl.first;
        layers.opaque[drawn] = cover.opaque;
        ++drawn;
        if (k + 1 < candidates && ((shown.all >> n) & 1) && cover.opaque) {
            if (!plan.alpha || !pl.first_target || ++opaque_firsts == 2) break;
        }
    }
    return drawn;
}

// The runs of equal window bytes in the row: their first columns into `begin` (and `width` after
// the last). Returns how many, or -1 when there are more than `max`.
__attribute__((target("avx2"))) int window_runs_avx2(const uint8_t* win, int width, int* begin, int max) {
    // The row one byte on, after a byte that differs from its first: byte x + 1 of `row` is
    // column x, byte x its predecessor.
    alignas(32) uint8_t row[kSpanMax + 64];
    row[0] = uint8_t(~win[0]);
    std::memcpy(row + 1, win, size_t(width));
    int runs = 0;
    for (int x = 0; x < width; x += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 1 + x));
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
        uint32_t changes = ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, p)));
        if (width - x < 32) changes &= (1u << (width - x)) - 1;
        while (changes) {
            if (runs == max) return -1;
            begin[runs++] = x + __builtin_ctz(changes);
            changes &= changes - 1;
        }
    }
    begin[runs] = width;
    return runs;
}

// The layer merge over a row whose window bytes form a few runs: each run merged as a row without
// windows, over only the layers its byte shows and with the first-target flags dropped where it
// turns effects off (the same candidates the per-column merge makes there). Rows with many runs
// (an object window) merge column by column.
// What the compositor reads of a window row: its bits and its runs. Lines in a row mostly share
// one window layout, so the last row's are kept and reused while the next row's bytes are the same
// (compared in full: any register, line or object window change that alters a byte rebuilds them).
constexpr int kMaxWindowRuns = 8;
struct WindowLayout {
    uint64_t made = 0;    // raised whenever the layout is made again
    uint64_t serial = 0;  // of the row the layout was made from, 0 when not known
    const uint8_t* from = nullptr;
    WindowBits shown;
    int runs = -1;  // of equal bytes, -1 when there are more than kMaxWindowRuns or they are not used
    int begin[kMaxWindowRuns + 1];
    int width = -1;
    uint16_t dispcnt = 0;
    bool vectors = false;
    alignas(32) uint8_t row[kSpanMax];
};

// `serial`, when not 0, tells the row's bytes: a row kept by its maker under the same serial holds
// the same bytes, and is not compared again.
const WindowLayout& window_layout(const uint8_t* win, int width, uint16_t dispcnt, uint64_t serial) {
    static thread_local WindowLayout l;
    const uint16_t windows = dispcnt & 0xE000;
    const bool vectors = span_vectors_avx2();
    if (l.width == width && l.dispcnt == windows && l.vectors == vectors &&
        (!windows || (serial != 0 && serial == l.serial && win == l.from) ||
         std::memcmp(l.row, win, size_t(width)) == 0)) {
        l.serial = serial;
        l.from = win;
        return l;
    }
    ++l.made;
    l.serial = serial;
    l.from = win;
    l.width = width;
    l.dispcnt = windows;
    l.vectors = vectors;
    if (windows) std::memcpy(l.row, win, size_t(width));
    l.shown = window_bits(win, width, dispcnt);
    l.runs = l.shown.all == 0x3F ? 0 : (vectors ? window_runs_avx2(win, width, l.begin, kMaxWindowRuns) : -1);
    return l;
}

void merge_layers_in_window_runs(int32_t* top, int32_t* second, const uint8_t* win, int width,
                                 const SpanLayers& l, int drawn, const WindowLayout& layout) {
    const uint8_t all = layout.shown.all;
    const int runs = layout.runs;
    const int* const begin = layout.begin;
    if (runs <= 0) {
        span_merge_layers(top, second, win, width, l, drawn, all == 0x3F);
        return;
    }
    // The runs' layers follow from the layout and the line's layers only, and lines in a row
    // mostly share both: the last ones are kept and reused while both are the same (every field
    // of the four layers is set on every line, so the layers compare as bytes).
    struct KeptRuns {
        uint64_t made = 0;
        const WindowLayout* layout = nullptr;
        int drawn = -1;
        SpanLayers from;
        SpanLayers run[kMaxWindowRuns];
        int shown[kMaxWindowRuns];
    };
    static thread_local KeptRuns kept;
    if (kept.layout != &layout || kept.made != layout.made || kept.drawn != drawn ||
        std::memcmp(&kept.from, &l, sizeof l) != 0) {
        kept.layout = &layout;
        kept.made = layout.made;
        kept.drawn = drawn;
        std::memcpy(&kept.from, &l, sizeof l);
        for (int r = 0; r < runs; ++r) {
            const int b = begin[r];
            const uint8_t w = win[b];
            const int16_t effects = (w & 0x20) ? int16_t(-1) : int16_t(0);
            SpanLayers& run = kept.run[r];
            run = l;
            int shown = 0;
            for (int k = 0; k < drawn; ++k) {
                run.index[shown] = l.index[k] + b;
                run.base[shown] = l.base[k];
                run.bit[shown] = l.bit[k];
                run.first[shown] = int16_t(l.first[k] & effects);
                run.opaque[shown] = l.opaque[k];
                shown += (w & l.bit[k]) ? 1 : 0;
            }
            run.backdrop_first = int16_t(l.backdrop_first & effects);
            kept.shown[r] = shown;
        }
    }
    for (int r = 0; r < runs; ++r) {
        const int b = begin[r];
        span_merge_layers(top + b, second + b, win + b, begin[r + 1] - b, kept.run[r], kept.shown[r], true);
    }
}

// Runs of whole 16-column blocks with a first target (the last one cut at `width`) into `begin`
// and `end`; returns how many.
int first_target_runs(const uint8_t* first_blocks, int width, int* begin, int* end) {
    int runs = 0;
    for (int b = 0; b < width; b += 16) {
        if (!first_blocks[b >> 4]) continue;
        const int e = b + 16 < width ? b + 16 : width;
        if (runs && end[runs - 1] == b) {
            end[runs - 1] = e;
        } else {
            begin[runs] = b;
            end[runs] = e;
            ++runs;
        }
    }
    return runs;
}

// The front pairs into colours, the effect over the runs that can change, then RGB24 (the
// 256-bit and portable forms). Every effect starts from a first target in front: only runs of
// 16-column blocks with one can change, the rest keep their colours (and need no second colour).
// Only alpha blending reads the second colour: with blending off it needs a semi-transparent
// object, and without effects and such objects nothing changes.
void finish_line(SpanRows& rows, uint8_t* out, uint16_t dispcnt, const BlendParams& bp, bool semi,
                 const uint8_t* palette, int width) {
    uint16_t* const ct = rows.colour_top;
    uint16_t* const cs = rows.colour_second;
    int16_t* const top = rows.top;
    int16_t* const second = rows.second;
    const int32_t* const ps = rows.pair_second;
    bool effects = bp.mode != 0 || semi;
    uint8_t first_blocks[kSpanMax / 16 + 1];
    span_split_pairs(ct, top, rows.pair_top, palette, width, effects ? first_blocks : nullptr);
    int run_begin[kSpanMax / 16 + 1], run_end[kSpanMax / 16 + 1];
    const int runs = effects ? first_target_runs(first_blocks, width, run_begin, run_end) : 0;
    effects = runs != 0;
    semi = semi && effects;
    const bool seconds = effects && (bp.mode == 1 || semi);
    for (int r = 0; r < runs; ++r) {
        const int b = run_begin[r], n = run_end[r] - b;
        if (seconds)
            span_split_pairs(cs + b, second + b, ps + b, palette, n);
        else
            for (int x = b; x < b + n; ++x) second[x] = int16_t(ps[x] >> 16);
    }
    const uint32_t mode = dispcnt & 7;
    if ((mode == 3 || mode == 5) && ((dispcnt >> 10) & 1)) {
        // Modes 3 and 5: the bitmap's own colours where it is the front (or second) layer (the
        // second only matters inside the runs, where its code is set).
        const uint16_t* const dc = rows.direct;
        for (int x = 0; x < width; ++x) ct[x] = (uint16_t(top[x]) & 7) == 2 ? dc[x] : ct[x];
        if (seconds)
            for (int x = 0; x < width; ++x) cs[x] = (uint16_t(second[x]) & 7) == 2 ? dc[x] : cs[x];
    }
    for (int r = 0; r < runs; ++r)  // brightness alone: cs unused
        span_effects(ct + run_begin[r], top + run_begin[r], second + run_begin[r], cs + run_begin[r],
                     run_end[r] - run_begin[r], bp);
    span_rgb24(out, rows.rgb, ct, width);
}

}  // namespace

namespace {

SpanRows& span_rows() {
    static thread_local SpanRows rows;  // zero-initialized: the backdrop row stays zero
    return rows;
}

// The effect's parameters, kept with BLDCNT, BLDALPHA and BLDY (read as one word) that they
// follow from.
const BlendParams& kept_blend_params(uint16_t bldcnt, const uint8_t* regs) {
    struct Kept {
        uint64_t from = ~0ull;
        BlendParams bp;
    };
    static thread_local Kept k;
    const uint64_t from = uint64_t(bldcnt) | (uint64_t(rd32(regs, 0x52)) << 16);
    if (from != k.from) {
        k.from = from;
        k.bp = blend_params(bldcnt, rd16(regs, 0x52), rd16(regs, 0x54));
    }
    return k.bp;
}

// Whether the columns of a window row that take objects form one run, lo .. hi - 1, as the row's
// runs of equal bytes tell (false when they are not known). Kept while the layout is not made again.
bool object_columns(const WindowLayout& l, int& lo, int& hi) {
    static thread_local uint64_t made = 0;
    static thread_local int run_lo = 0, run_hi = 0;
    static thread_local bool one = false;
    if (made != l.made) {
        made = l.made;
        int first = -1, last = -1;
        bool apart = false;
        for (int r = 0; r < l.runs; ++r) {
            if (!(l.row[l.begin[r]] & 0x10)) continue;
            apart |= first >= 0 && last != r - 1;
            if (first < 0) first = r;
            last = r;
        }
        one = first >= 0 && !apart;
        run_lo = one ? l.begin[first] : 0;
        run_hi = one ? l.begin[last + 1] : 0;
    }
    lo = run_lo;
    hi = run_hi;
    return one;
}

}  // namespace

void compose_line_spans(uint8_t* out, uint32_t line, uint16_t dispcnt, const uint8_t* regs, const uint8_t* vram,
                        const uint8_t* oam, const uint8_t* palette, const uint8_t* win, int width, int left,
                        uint64_t win_serial) {
    SpanRows& rows = span_rows();
    const uint16_t bldcnt = rd16(regs, 0x50);
    if ((dispcnt & 7) >= 3 &&
        compose_plain_bitmap_line(rows, out, line, dispcnt, bldcnt, regs, vram, oam, palette, width, left))
        return;

    const WindowLayout& layout = window_layout(win, width, dispcnt, win_serial);
    const WindowBits shown = layout.shown;
    SpanLayers layers;
    const int drawn = draw_background_rows(rows, layers, line, dispcnt, bldcnt, regs, vram, shown, width, left);
    merge_layers_in_window_runs(rows.pair_top, rows.pair_second, win, width, layers, drawn, layout);

    bool semi = false;
    if ((dispcnt & 0x1000) && (shown.any & 0x10)) {
        int lo = 0, hi = width;
        if ((shown.all & 0x10) || object_columns(layout, lo, hi))  // every column takes objects, or one run
            semi = span_objects<false>(rows, line, dispcnt, bldcnt, vram, oam, win, width, left, lo, hi);
        else
            semi = span_objects<true>(rows, line, dispcnt, bldcnt, vram, oam, win, width, left, 0, width);
    }

    const BlendParams& bp = kept_blend_params(bldcnt, regs);
    const uint32_t mode = dispcnt & 7;
    const bool direct_bitmap = (mode == 3 || mode == 5) && ((dispcnt >> 10) & 1);
    if (!direct_bitmap && span_vectors_avx512()) {
        span_finish_avx512(out, rows.pair_top, rows.pair_second, palette, width, bp, bp.mode != 0 || semi,
                           bp.mode == 1 || semi);
        return;
    }
    if (!direct_bitmap && span_vectors_avx2()) {
        span_finish_avx2(out, rows.pair_top, rows.pair_second, palette, width, bp, bp.mode != 0 || semi,
                         bp.mode == 1 || semi);
        return;
    }
    finish_line(rows, out, dispcnt, bp, semi, palette, width);
}

namespace {

// Whether a usable object projection is installed (none is the usual case, told without a call).
inline bool objects_projected() {
    const ObjProjection* const p = ppu_obj_projection();
    return p && ppu_obj_projection_valid(p);
}

// The window row of a line without an object window, kept with what it follows from (which
// windows are on, their edges and layer bits, whether the line is inside each of them) and reused
// while that is the same: lines in a row mostly share one. `serial` tells the row's bytes (it
// changes whenever they are made again).
const uint8_t* plain_window_row(uint32_t line, uint16_t dispcnt, const uint8_t* regs, uint64_t& serial) {
    struct Kept {
        uint32_t edges = 0, bits = 0, state = ~0u;
        uint64_t serial = 0;
        uint8_t row[240];
    };
    static thread_local Kept k;
    const uint32_t windows = dispcnt & 0x6000u;
    uint32_t state = windows, edges = 0, bits = 0;
    if (windows) {
        if ((windows & 0x2000u) && win_vertical(rd16(regs, 0x44), line)) state |= 1;
        if ((windows & 0x4000u) && win_vertical(rd16(regs, 0x46), line)) state |= 2;
        edges = rd32(regs, 0x40);
        bits = rd32(regs, 0x48);
    }
    if (state != k.state || edges != k.edges || bits != k.bits) {
        native_window_row(k.row, line, uint16_t(dispcnt & 0x7FFF), regs, nullptr, false);
        k.state = state;
        k.edges = edges;
        k.bits = bits;
        ++k.serial;
    }
    serial = k.serial;
    return k.row;
}

}  // namespace

void GbaPpu::render_line_native(uint8_t* frame, uint32_t line, uint16_t dispcnt, const uint8_t* regs,
                                const uint8_t* vram, const uint8_t* oam, const uint8_t* palette) {
    if (line >= 160) return;
    uint8_t* out = frame + size_t(line) * 720;
    if (dispcnt & 0x80) {
        std::memset(out, 0xFF, 720);
        return;
    }
    // No background, no objects and no colour effect: every column shows the backdrop colour
    // (windows only choose layers and effects, so they change nothing here).
    if (g_span_compositor && (dispcnt & 0x9F00) == 0 && (dispcnt & 7) <= 5 &&
        ((rd16(regs, 0x50) >> 6) & 3) == 0 && !ppu_screen_image_override() && !ppu_layer_override()) {
        const uint16_t c = pal16(palette, 0);
        const uint8_t r = uint8_t(((c & 31) << 3) | ((c & 31) >> 2));
        const uint8_t g = uint8_t((((c >> 5) & 31) << 3) | (((c >> 5) & 31) >> 2));
        const uint8_t b = uint8_t((((c >> 10) & 31) << 3) | (((c >> 10) & 31) >> 2));
        for (int x = 0; x < 240; ++x) {
            out[3 * x] = r;
            out[3 * x + 1] = g;
            out[3 * x + 2] = b;
        }
        return;
    }
    // A bitmap line without windows (nor effects or objects, which it checks): no window row.
    const uint32_t mode = dispcnt & 7;
    if (g_span_compositor && mode >= 3 && mode <= 5 && !(dispcnt & 0xE000) && !ppu_screen_image_override() &&
        !ppu_layer_override() && !((dispcnt & 0x1000) && objects_projected()) &&
        compose_plain_bitmap_line(span_rows(), out, line, dispcnt, rd16(regs, 0x50), regs, vram, oam, palette, 240, 0))
        return;
    uint8_t window_bytes[240];
    const uint8_t* window = window_bytes;
    uint64_t window_serial = 0;  // not known for a row made here
    const bool use_objwin = dispcnt & 0x8000;
    if (use_objwin) {
        uint8_t objwin[240];
        std::memset(objwin, 0, sizeof objwin);
        obj_window_mask_line(objwin, line, uint8_t(dispcnt), vram, oam);
        native_window_row(window_bytes, line, dispcnt, regs, objwin, true);
    } else {
        window = plain_window_row(line, dispcnt, regs, window_serial);
    }

    const uint16_t* screen_image = ppu_screen_image_override();
    if (g_span_compositor && (dispcnt & 7) <= 5 && !screen_image && !ppu_layer_override() &&
        !((dispcnt & 0x1000) && objects_projected())) {
        compose_line_spans(out, line, dispcnt, regs, vram, oam, palette, window, 240, 0, window_serial);
        return;
    }

    // Row storage reused across calls (filled before use), so nothing is constructed per line.
    static thread_local LayerPixel top[240], second[240], capture[240];
    NativeLineContext c;
    set_line_sources(c, line, dispcnt, regs, vram, oam, palette);
    c.window = window;
    c.top = top;
    c.second = second;
    c.capture = screen_image ? capture : nullptr;
    c.bldcnt = rd16(regs, 0x50);
    const bool front_to_back = (dispcnt & 7) == 0 && !c.capture;
    if (!front_to_back) native_fill_backdrop(c);

    switch (dispcnt & 7) {
        case 0:
            if (front_to_back) {
                render_text_layers_front(c);
                break;
            }
            if (dispcnt & 0x800) render_text_bg_line(c, 3, 0x0E, 0x1C, true);
            if (dispcnt & 0x400) render_text_bg_line(c, 2, 0x0C, 0x18, true);
            if (dispcnt & 0x200) render_text_bg_line(c, 1, 0x0A, 0x14, true);
            if (dispcnt & 0x100) render_text_bg_line(c, 0, 0x08, 0x10, true);
            break;
        case 1:
            if (dispcnt & 0x400) render_affine_bg_line(c, 2);
            if (dispcnt & 0x200) render_text_bg_line(c, 1, 0x0A, 0x14, true);
            if (dispcnt & 0x100) render_text_bg_line(c, 0, 0x08, 0x10, true);
            break;
        case 2:
            if (dispcnt & 0x800) render_affine_bg_line(c, 3);
            if (dispcnt & 0x400) render_affine_bg_line(c, 2);
            break;
        case 3:
        case 4:
        case 5:
            if (dispcnt & 0x400) render_bitmap_bg_line(c);
            break;
        default:
            break;
    }

    if (screen_image) {
        const LayerPixel empty{};
        LayerPixel p;
        p.key = kKeyPlugin;
        p.layer = 2;
        p.second_target = (c.bldcnt >> 10) & 1;
        p.valid = 1;
        const uint8_t first = (c.bldcnt >> 2) & 1;
        for (uint32_t x = 0; x < 240; ++x) {
            if (capture[x].valid) {
                top[x] = capture[x];
            } else {
                p.colour = screen_image[line * 240 + x];
                p.first_target = (window[x] >> 5) & first;
                top[x] = p;
            }
            second[x] = empty;
        }
    } else if (const LayerOverride* o = ppu_layer_override(); o && o->kind == 1) {
        if (layer_override_usable(o)) {
            const int32_t r = int32_t(line) - o->y;
            if (r >= 0 && r < o->height) {
                for (int32_t col = 0; col < o->width; ++col) {
                    const int32_t sx = o->x + col;
                    if (sx < 0 || sx >= 240) continue;
                    if (!(window[sx] & 0x4)) continue;
                    const uint32_t wgt = o->weights[r * o->stride + col];
                    if (wgt == 0 || wgt > 16) continue;
                    const LayerPixel p =
                        blend_plugin_pixel(o->colours[r * o->stride + col], top[sx], wgt, window[sx], c.bldcnt);
                    second[sx] = top[sx];
                    top[sx] = p;
                }
            }
        }
    }

    if (dispcnt & 0x1000) render_objects(c);

    const BlendParams bp = blend_params(c.bldcnt, rd16(regs, 0x52), rd16(regs, 0x54));
    for (uint32_t x = 0; x < 240; ++x) {
        // A pixel that is no first target keeps its colour under every effect.
        const uint16_t colour = top[x].first_target ? apply_colour_effect(bp, top[x], second[x]) : top[x].colour;
        write_rgb(out + x * 3, colour);
    }
}

}  // namespace gba
