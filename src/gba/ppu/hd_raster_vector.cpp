// AVX2 and AVX-512 forms of the high-resolution row raster; see hd_raster_vector.h.
#include "gba/ppu/hd_raster_vector.h"

// The 512-bit intrinsics leave lanes "undefined" through self-initialised locals, which the
// compiler reports where they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <cstddef>
#include <cstring>

#include "gba/ppu/gba_hd_frame.h"
#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/ppu_layer_pixel.h"

namespace gba {

namespace {
// Both switches start on. This one gates both vector widths, because raster_wide_vectors also asks
// raster_vectors; the one below gates the 512-bit forms alone.
bool g_hd_vectors = true;
bool g_hd_wide_vectors = true;
// Read once at start-up, as the span compositor does.
const bool g_host_avx512 = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") != 0 &&
                                                      __builtin_cpu_supports("avx512bw") != 0 &&
                                                      __builtin_cpu_supports("avx512vl") != 0 &&
                                                      __builtin_cpu_supports("avx512vbmi") != 0 &&
                                                      __builtin_cpu_supports("bmi2") != 0);
}  // namespace

void set_hd_raster_vectors_enabled(bool on) { g_hd_vectors = on; }
void set_hd_raster_wide_vectors_enabled(bool on) { g_hd_wide_vectors = on; }

namespace hd {

// The CPU query runs once and is kept in the static, while the switch is read on every call, so
// turning vectors off takes effect at the next question. The AVX2 functions here do not test the
// host themselves: on a CPU without AVX2 they would hit an illegal instruction, so this must be
// asked first.
bool raster_vectors() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && g_hd_vectors;
}

// Needs three things at once: the five CPU features gathered in g_host_avx512, the wide switch,
// and raster_vectors. Turning the general switch off therefore also turns the 512-bit forms off,
// whatever the wide switch says.
bool raster_wide_vectors() { return g_host_avx512 && g_hd_wide_vectors && raster_vectors(); }

// Tells whether the plain samplers may keep positions in 32-bit lanes. They narrow the 64-bit
// starts and steps without checking, so this must hold before they are called. It also limits s to
// 1, 2, 4 or 8, which their shifts and masks rely on, and refuses rows shorter than one AVX2
// block.
bool plain_samples_fit(const SubRowSteps& st, uint32_t count) {
    if (st.s == 0 || 8 % st.s != 0 || count < 8) return false;
    // |position| <= |start| + |step| * (columns + 1): every sub-column offset is within one step.
    const uint64_t columns = count / st.s + 1;
    // Positions carry 8 fraction bits, so 2^30 is 2^22 texels. The step is bounded first, which
    // keeps b * columns far inside 64 bits. The samplers also advance once past their last block,
    // by at most 16 columns or 2^24, and that still fits a signed 32-bit lane. For 960 sub-pixels
    // at s = 4 there are 241 columns, so a step of 256 adds 61696 to the start.
    auto fits = [&](int64_t start, int64_t step) {
        const uint64_t a = uint64_t(start < 0 ? -start : start), b = uint64_t(step < 0 ? -step : step);
        return a < (uint64_t(1) << 30) && b < (uint64_t(1) << 20) && a + b * columns < (uint64_t(1) << 30);
    };
    // The x and y positions run independently, so each axis must pass by itself.
    return fits(st.sx, st.pa) && fits(st.sy, st.pc);
}

namespace {

// Samples whole blocks of eight sub-pixels and returns how many were written, a multiple of 8; the
// caller has to finish the rest. The positions of a block live in X and Y and advance by a
// constant, so nothing is multiplied per block. The size must be a power of two, and the palette
// must cover each texel value that occurs.
template <bool Wrap>
__attribute__((target("avx2"))) uint32_t sample_plain_lanes(uint16_t* colour, uint8_t* opaque, uint32_t count,
                                                            const SubRowSteps& st, const uint8_t* pixels,
                                                            uint32_t size, const uint16_t* palette) {
    // Offsets of the eight lanes from the block's first column; a block is 8 / s columns.
    alignas(32) int32_t dx[8], dy[8];
    // (s divides 8: a shift and a mask, where a division per lane would cost more than a block.)
    const uint32_t s_shift = uint32_t(__builtin_ctz(st.s));
    // Splits a lane number into its column x and its sub-column k. With s = 4, lane 6 is column 1,
    // sub-column 2, so its x offset is pa + ox[2].
    for (uint32_t l = 0; l < 8; ++l) {
        const uint32_t x = l >> s_shift, k = l & (st.s - 1);
        dx[l] = int32_t(st.pa * int64_t(x) + st.ox[k]);
        dy[l] = int32_t(st.pc * int64_t(x) + st.oy[k]);
    }
    // One block spans 8 / s columns: with s = 4 and pa = 256 the step is 512, or two texels. The
    // sub-column offsets are already in the lanes and stay the same from block to block.
    const __m256i step_x = _mm256_set1_epi32(int32_t(st.pa * int64_t(8 / st.s)));
    const __m256i step_y = _mm256_set1_epi32(int32_t(st.pc * int64_t(8 / st.s)));
    __m256i X = _mm256_add_epi32(_mm256_set1_epi32(int32_t(st.sx)), _mm256_load_si256((const __m256i*)dx));
    __m256i Y = _mm256_add_epi32(_mm256_set1_epi32(int32_t(st.sy)), _mm256_load_si256((const __m256i*)dy));
    // The side is a power of two, so a row number times the side is a shift, and the column can be
    // joined with an OR because it stays below the side. For size 256, row 3 and column 5 give 3
    // << 8 | 5 = 773.
    const int shift = __builtin_ctz(size);
    const __m256i low = _mm256_set1_epi32(int32_t(size - 1));
    // For size 256 these are all bits above the low eight. A negative coordinate has its high bits
    // set, so one test catches positions before the surface as well as beyond it.
    const __m256i outside_bits = _mm256_set1_epi32(~int32_t(size - 1));
    const __m256i zero = _mm256_setzero_si256();
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i transparent_colour = _mm_set1_epi16(int16_t(palette[0]));
    uint32_t n = 0;
    for (; n + 8 <= count; n += 8) {
        // The arithmetic shift rounds down: position -1 becomes texel -1, not 0. The sub-pixels
        // just left of or above the surface thus count as outside, or wrap to the last texel.
        __m256i tx = _mm256_srai_epi32(X, 8), ty = _mm256_srai_epi32(Y, 8);
        // The texel and colour fetches are scalar loads from the vector-made addresses: cheaper
        // than gathers on the hosts measured. Outside an unwrapped surface the lane reads texel
        // 0 and is cleared.
        alignas(32) uint32_t where[8], keep[8];
        alignas(8) uint8_t texel[8];
        if (Wrap) {
            // Masking a negative two's complement number wraps it the right way: with size 256,
            // texel -1 becomes 255.
            tx = _mm256_and_si256(tx, low);
            ty = _mm256_and_si256(ty, low);
            _mm256_store_si256(reinterpret_cast<__m256i*>(where), _mm256_or_si256(_mm256_slli_epi32(ty, shift), tx));
            for (uint32_t l = 0; l < 8; ++l) {
                const uint8_t c = pixels[where[l]];
                texel[l] = c;
                colour[n + l] = palette[c];
            }
        } else {
            // Inside a power-of-two side exactly when no bit above the low ones is set. Blocks
            // wholly inside or wholly outside (most of a row) need no test per lane.
            const __m256i inside = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_or_si256(tx, ty), outside_bits), zero);
            // One bit a lane, taken from the sign of its all-ones or all-zeros compare result: 0
            // means the whole block is outside and 0xFF that it is wholly inside.
            const int lanes_inside = _mm256_movemask_ps(_mm256_castsi256_ps(inside));
            if (lanes_inside == 0) {
                // Same result as reading texel 0 in each lane: palette entry 0 as the colour, and
                // opacity 0.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(colour + n), transparent_colour);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(opaque + n), _mm_setzero_si128());
                // The continue below skips the advance at the end of the loop, so the positions
                // have to move on here. Without it the rest of the row would stay at this block.
                X = _mm256_add_epi32(X, step_x);
                Y = _mm256_add_epi32(Y, step_y);
                continue;
            }
            // Lanes outside the surface hold a meaningless address here. The mixed case below must
            // mask them before any load.
            const __m256i at = _mm256_or_si256(_mm256_slli_epi32(ty, shift), tx);
            if (lanes_inside == 0xFF) {
                _mm256_store_si256(reinterpret_cast<__m256i*>(where), at);
                for (uint32_t l = 0; l < 8; ++l) {
                    const uint8_t c = pixels[where[l]];
                    texel[l] = c;
                    colour[n + l] = palette[c];
                }
            } else {
                // The compare result is all ones or all zeros, so the AND leaves inside addresses
                // alone and turns the others into 0, which is a valid texel to read.
                _mm256_store_si256(reinterpret_cast<__m256i*>(where), _mm256_and_si256(at, inside));
                _mm256_store_si256(reinterpret_cast<__m256i*>(keep), inside);
                for (uint32_t l = 0; l < 8; ++l) {
                    // The same mask then clears whatever texel 0 held, so an outside lane gets
                    // index 0, palette[0] and opacity 0.
                    const uint8_t c = uint8_t(pixels[where[l]] & keep[l]);
                    texel[l] = c;
                    colour[n + l] = palette[c];
                }
            }
        }
        const __m128i t = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(texel));
        // The unsigned minimum with 1 maps 0 to 0 and 1..255 to 1. The composers depend on
        // opacities being exactly 0 or 1, since they use them as bits of an index.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(opaque + n), _mm_min_epu8(t, ones));
        X = _mm256_add_epi32(X, step_x);
        Y = _mm256_add_epi32(Y, step_y);
    }
    return n;
}

}  // namespace

uint32_t sample_plain_avx2(uint16_t* colour, uint8_t* opaque, uint32_t count, const SubRowSteps& st,
                           const uint8_t* pixels, uint32_t size, bool wrap, const uint16_t* palette) {
    // Choosing the template here keeps the wrap test out of the loop. The return value is the
    // count rounded down to a multiple of 8.
    return wrap ? sample_plain_lanes<true>(colour, opaque, count, st, pixels, size, palette)
                : sample_plain_lanes<false>(colour, opaque, count, st, pixels, size, palette);
}

// A step of 256 is exactly one texel a column, and pc = 0 keeps the row on a single texel row.
// Each texel then covers s neighbouring sub-pixels and can be fetched once. texel_runs does not
// read ox and oy: it takes sub-pixel k to lie k * 256 / s into its column.
bool texel_runs_fit(const SubRowSteps& st) {
    return st.pa == 256 && st.pc == 0 && st.s != 0 && 8 % st.s == 0;
}

namespace {

// Each of the n entries of `in` written twice in a row to `out` (16 and 8 bits).
__attribute__((target("avx2"))) void repeat_twice(uint16_t* __restrict out, const uint16_t* __restrict in,
                                                  uint32_t n) {
    uint32_t t = 0;
    // Interleaving a vector with itself doubles each entry in order: a b c d becomes a a b b in
    // the low result and c c d d in the high one. Each full round reads 8 entries and writes 16,
    // and the scalar loop below ends the job, so exactly 2n entries are written.
    for (; t + 8 <= n; t += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + t));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * t), _mm_unpacklo_epi16(v, v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * t + 8), _mm_unpackhi_epi16(v, v));
    }
    for (; t < n; ++t) out[2 * t] = out[2 * t + 1] = in[t];
}

// The byte form works 16 entries at a time. In both forms the buffers must not overlap
// (__restrict), which is why repeat_entries alternates between two of them.
__attribute__((target("avx2"))) void repeat_twice(uint8_t* __restrict out, const uint8_t* __restrict in,
                                                  uint32_t n) {
    uint32_t t = 0;
    for (; t + 16 <= n; t += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + t));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * t), _mm_unpacklo_epi8(v, v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * t + 16), _mm_unpackhi_epi8(v, v));
    }
    for (; t < n; ++t) out[2 * t] = out[2 * t + 1] = in[t];
}

// Each of the n bytes of `in` as 0 or 1: whether it is not zero.
__attribute__((target("avx2"))) void opaque_of(uint8_t* __restrict out, const uint8_t* __restrict in, uint32_t n) {
    const __m128i ones = _mm_set1_epi8(1);
    uint32_t t = 0;
    for (; t + 16 <= n; t += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + t),
                         _mm_min_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + t)), ones));
    // The scalar tail must give the same 0 or 1 as the minimum above, so it stores the comparison
    // and not the texel.
    for (; t < n; ++t) out[t] = in[t] != 0;
}

// Each of n entries written S times in a row to `out` (S = 1, 2, 4, 8), through `spare` (as large
// as `out`) for the doublings between.
template <uint32_t S, typename T>
void repeat_entries(T* out, T* spare, const T* in, uint32_t n) {
    if constexpr (S == 1) {
        std::memcpy(out, in, size_t(n) * sizeof(T));
    } else if constexpr (S == 2) {
        repeat_twice(out, in, n);
    } else {
        // The doubling before the last goes to the other buffer.
        repeat_entries<S / 2>(spare, out, in, n);
        // The roles of the buffers swap at each level so that the last doubling lands in `out`.
        // For S = 8: `in` is doubled into `out` (2n entries), that into `spare` (4n), and that
        // back into `out` (8n). What `out` held before is lost at the first step.
        repeat_twice(out, spare, n * (S / 2));
    }
}

// Fills the whole sub-row, unlike the plain samplers. It gathers the texels of one surface row,
// looks up colour and opacity once a texel, and then stretches both S times. With 240 columns at S
// = 4 that is about 240 palette reads in place of 960.
template <uint32_t S>
__attribute__((target("avx2"))) void texel_runs(uint16_t* colour, uint8_t* opaque, uint32_t count,
                                                const SubRowSteps& st, const uint8_t* pixels, uint32_t size,
                                                bool wrap, const uint16_t* palette) {
    // The shifts floor, so a start just left of the surface gives texel -1.
    const int64_t ty = st.sy >> 8, tx0 = st.sx >> 8;
    // The number of sub-pixels of the first texel that lie before the row's start. At S = 4 a
    // sub-pixel is 64 units wide, so a fraction of 130 gives q = 2 and the first texel shows just
    // two more times.
    const uint32_t q = uint32_t(st.sx & 255) / (256 / S);
    // (q + count) / S rounded up. With count = 960 and S = 4, q = 0 needs 240 texels and q = 2
    // needs 241. A count of 0 with q = 0 would wrap around here, which is why sample_texel_runs
    // returns early for it.
    const uint32_t texels = (q + count - 1) / S + 1;
    // A negative row becomes a huge unsigned number, so one comparison covers rows above and below
    // the surface. The colours are still written, as palette entry 0, to match what the plain
    // samplers leave there.
    if (!wrap && uint64_t(ty) >= uint64_t(size)) {
        for (uint32_t n = 0; n < count; ++n) colour[n] = palette[0];
        std::memset(opaque, 0, count);
        return;
    }
    // The mask also brings a negative row into range when wrapping. Without wrap the test above
    // has already shown ty to be inside.
    const uint8_t* const row = pixels + size_t(wrap ? (ty & int64_t(size - 1)) : ty) * size;
    // The row's texels (copied in stretches between wraps, or clipped with zeros outside), their
    // colours and opacities; then each repeated S times from sub-pixel -q.
    alignas(32) uint8_t texel[GbaPpu::kMaxWidth + 8];
    // A sub-row of kMaxWidth columns needs at most one texel more than it has columns, because q
    // is less than S. The 8 extra entries cover that; a wider row would overrun these arrays.
    alignas(32) uint16_t texel_colour[GbaPpu::kMaxWidth + 8];
    alignas(32) uint8_t texel_opaque[GbaPpu::kMaxWidth + 8];
    if (wrap) {
        uint32_t at = uint32_t(tx0 & int64_t(size - 1));
        // Copies up to the surface's right edge and then goes on from column 0, as often as
        // needed. With size 128, start 100 and 241 texels the stretches are 28, 128 and 85.
        for (uint32_t t = 0; t < texels;) {
            const uint32_t n = size - at < texels - t ? size - at : texels - t;
            std::memcpy(texel + t, row + at, n);
            t += n;
            at = 0;
        }
    } else {
        // Texels [first, last) of the row are inside.
        const int64_t first = tx0 < 0 ? (-tx0 < int64_t(texels) ? -tx0 : int64_t(texels)) : 0;
        const int64_t end = int64_t(size) - tx0;
        // Clamped so that last is never below first. With tx0 = -10, size 128 and 241 texels,
        // first is 10 and last is 138, so the whole surface row lands at texel[10]. With tx0 = 300
        // and size 256, end is -44 and last becomes 0, so nothing is copied.
        const int64_t last = end < first ? first : end > int64_t(texels) ? int64_t(texels) : end;
        // The zeros are what makes the parts beyond the surface transparent, so the clearing has
        // to come before the clipped copy.
        std::memset(texel, 0, texels);
        if (last > first) std::memcpy(texel + first, row + (tx0 + first), size_t(last - first));
    }
    for (uint32_t t = 0; t < texels; ++t) texel_colour[t] = palette[texel[t]];
    opaque_of(texel_opaque, texel, texels);
    if (q == 0) {
        // Whole runs from the first sub-pixel: straight into the sub-row (texels * S == count).
        alignas(32) uint16_t spare_colour[(GbaPpu::kMaxWidth + 8) * S];
        alignas(32) uint8_t spare_opaque[(GbaPpu::kMaxWidth + 8) * S];
        // This writes texels * S entries straight into the caller's buffers, so count must be a
        // multiple of S here; otherwise the last run would go past the end of the sub-row.
        repeat_entries<S>(colour, spare_colour, texel_colour, texels);
        repeat_entries<S>(opaque, spare_opaque, texel_opaque, texels);
        return;
    }
    alignas(32) uint16_t run_colour[(GbaPpu::kMaxWidth + 8) * S], spare_colour[(GbaPpu::kMaxWidth + 8) * S];
    alignas(32) uint8_t run_opaque[(GbaPpu::kMaxWidth + 8) * S], spare_opaque[(GbaPpu::kMaxWidth + 8) * S];
    repeat_entries<S>(run_colour, spare_colour, texel_colour, texels);
    repeat_entries<S>(run_opaque, spare_opaque, texel_opaque, texels);
    // The runs start q sub-pixels before the row, so the first q entries are skipped. The run
    // buffer holds texels * S entries, which is at least q + count, so the copy stays inside what
    // was filled.
    std::memcpy(colour, run_colour + q, size_t(count) * 2);
    std::memcpy(opaque, run_opaque + q, count);
}

}  // namespace

// Requires texel_runs_fit to have held, and AVX2 on the host for the helpers that do the doubling.
// All count sub-pixels are written, so there is no remainder for the caller.
void sample_texel_runs(uint16_t* colour, uint8_t* opaque, uint32_t count, const SubRowSteps& st,
                       const uint8_t* pixels, uint32_t size, bool wrap, const uint16_t* palette) {
    if (count == 0) return;
    switch (st.s) {
        case 1: texel_runs<1>(colour, opaque, count, st, pixels, size, wrap, palette); break;
        case 2: texel_runs<2>(colour, opaque, count, st, pixels, size, wrap, palette); break;
        case 4: texel_runs<4>(colour, opaque, count, st, pixels, size, wrap, palette); break;
        // texel_runs_fit leaves 8 as the one other value of s. Any other number arriving here
        // would be treated as 8.
        default: texel_runs<8>(colour, opaque, count, st, pixels, size, wrap, palette); break;
    }
}

// Composes one sub-pixel; compose_avx2 and compose_avx512 follow the same steps, so a change to
// the code format has to be made in all three. It returns a 16-bit colour, where those two write
// RGB24.
uint16_t compose_one(const ComposeColumns& c, uint32_t n, uint32_t s, const uint16_t* col0, const uint16_t* col1,
                     const uint8_t* opq0, const uint8_t* opq1) {
    const uint32_t x = n / s;
    const uint32_t take = c.take[x];
    // Bit 0 of m is set if the column takes sample 0 and that sample is opaque here, bit 1
    // likewise for sample 1. The codes word holds one byte for each of the four cases: take = 3
    // with only the second sample opaque gives m = 2, the byte at bits 16..23.
    const uint32_t m = (take & 1 & opq0[n]) | ((take >> 1) & 1 & opq1[n]) << 1;
    const uint32_t cd = (c.codes[x] >> (8 * m)) & 0xFF;
    const uint16_t sources[4] = {c.fix0[x], c.fix1[x], col0[n], col1[n]};
    // Bits 0..1 of the code pick the front colour, bits 2..3 the colour under it, and the bits
    // from 4 up the effect. Code 0x16, for example, is effect 1 with front source 2 and under
    // source 1: col0 blended with fix1.
    const uint16_t t = sources[cd & 3];
    switch (cd >> 4) {
        case 1: return blend_colours(t, sources[(cd >> 2) & 3], c.eva, c.evb);
        case 2: return brighten_colour(t, c.evy);
        case 3: return darken_colour(t, c.evy);
        default: return t;
    }
}

// Channels of eight colours (one per 32-bit lane) with the 6-bit green the effects use.
struct Channels {
    // Red and blue run from 0 to 31 and green from 0 to 63, so the effect functions need a
    // separate upper limit for green.
    __m256i r, g, b;
};

__attribute__((target("avx2"))) inline Channels split_lanes(__m256i c) {
    const __m256i five = _mm256_set1_epi32(31);
    Channels ch;
    ch.r = _mm256_and_si256(c, five);
    // The sixth green bit sits in bit 15 of the colour and becomes the lowest bit of g; the five
    // ordinary bits move up by one. Colour 0x83E0 gives 62 | 1 = 63.
    ch.g = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(c, 4), _mm256_set1_epi32(62)),
                           _mm256_and_si256(_mm256_srli_epi32(c, 15), _mm256_set1_epi32(1)));
    ch.b = _mm256_and_si256(_mm256_srli_epi32(c, 10), five);
    return ch;
}

__attribute__((target("avx2"))) inline __m256i join_lanes(const Channels& ch) {
    // The extra green bit is dropped again, and bit 15 of the result is clear. The finer green
    // thus affects just the rounding inside the effects.
    return _mm256_or_si256(_mm256_or_si256(ch.r, _mm256_slli_epi32(_mm256_srli_epi32(ch.g, 1), 5)),
                           _mm256_slli_epi32(ch.b, 10));
}

// (x * eva + y * evb + 8) / 16, limited to top. With x = 31, y = 10 and both factors 8 this is 336
// >> 4 = 21. With both factors 16, two full channels give 62, and the minimum brings that back to
// 31.
__attribute__((target("avx2"))) inline __m256i mix_lanes(__m256i x, __m256i y, __m256i eva, __m256i evb,
                                                         __m256i eight, __m256i top) {
    const __m256i v = _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(x, eva), _mm256_mullo_epi32(y, evb)), eight), 4);
    return _mm256_min_epu32(v, top);
}

// Moves x towards top by evy sixteenths of the distance, rounded to nearest. For x = 10, top 31
// and evy 8 the lift is (168 + 8) >> 4 = 11, giving 21. At evy = 16 the result is exactly top; a
// larger factor would overshoot, as nothing clamps here.
__attribute__((target("avx2"))) inline __m256i up_lanes(__m256i x, __m256i top, __m256i evy, __m256i eight) {
    return _mm256_add_epi32(
        x, _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(top, x), evy), eight), 4));
}

// Takes evy sixteenths off x, with 7 as the rounding term and not the 8 of the other two: x = 31
// and evy = 8 give 31 - (255 >> 4) = 16. At evy = 16 the result is exactly 0; a larger factor
// could wrap below zero.
__attribute__((target("avx2"))) inline __m256i down_lanes(__m256i x, __m256i evy, __m256i seven) {
    return _mm256_sub_epi32(x, _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(x, evy), seven), 4));
}

// blend_colours, brighten_colour and darken_colour of ppu_layer_pixel.h on eight lanes, the one
// `op` names (1, 2, 3) taken per lane.
__attribute__((target("avx2"))) inline __m256i colour_effects(__m256i t, __m256i s, __m256i op, const ComposeColumns& c) {
    // All three effects are worked out for all lanes and the right one is picked at the end, which
    // avoids a branch per lane.
    const Channels a = split_lanes(t), u = split_lanes(s);
    const __m256i eva = _mm256_set1_epi32(int(c.eva)), evb = _mm256_set1_epi32(int(c.evb));
    const __m256i evy = _mm256_set1_epi32(int(c.evy));
    const __m256i seven = _mm256_set1_epi32(7), eight = _mm256_set1_epi32(8);
    const __m256i max5 = _mm256_set1_epi32(31), max6 = _mm256_set1_epi32(63);
    const Channels blended = {mix_lanes(a.r, u.r, eva, evb, eight, max5), mix_lanes(a.g, u.g, eva, evb, eight, max6),
                              mix_lanes(a.b, u.b, eva, evb, eight, max5)};
    const Channels brighter = {up_lanes(a.r, max5, evy, eight), up_lanes(a.g, max6, evy, eight),
                               up_lanes(a.b, max5, evy, eight)};
    const Channels darker = {down_lanes(a.r, evy, seven), down_lanes(a.g, evy, seven), down_lanes(a.b, evy, seven)};
    const __m256i is_blend = _mm256_cmpeq_epi32(op, _mm256_set1_epi32(1));
    const __m256i is_brighten = _mm256_cmpeq_epi32(op, _mm256_set1_epi32(2));
    // Darkening is what remains when op is neither 1 nor 2. That includes op 0, so a lane without
    // an effect comes back darkened and the caller must keep its own colour there.
    return _mm256_blendv_epi8(_mm256_blendv_epi8(join_lanes(darker), join_lanes(brighter), is_brighten),
                              join_lanes(blended), is_blend);
}

// Composes blocks of eight sub-pixels into 24 bytes of RGB24 each and returns the number done, a
// multiple of 8. The rest of the row is left to the caller. Each lane follows the steps of
// compose_one, with blends in place of its array lookups.
__attribute__((target("avx2"))) uint32_t compose_avx2(uint8_t* out, uint32_t count, uint32_t s,
                                                      const ComposeColumns& c, const uint16_t* col0,
                                                      const uint16_t* col1, const uint8_t* opq0,
                                                      const uint8_t* opq1) {
    // Lane l of a block takes column l / s of the block's 8 / s columns.
    alignas(32) int32_t lane_column[8];
    const uint32_t s_shift = uint32_t(__builtin_ctz(s));  // (s divides 8)
    // With s = 4 the lanes read columns 0 0 0 0 1 1 1 1. Used as a permutation, this spreads the
    // per-column values over their sub-pixels.
    for (uint32_t l = 0; l < 8; ++l) lane_column[l] = int32_t(l >> s_shift);
    const __m256i spread = _mm256_load_si256(reinterpret_cast<const __m256i*>(lane_column));
    const __m256i one = _mm256_set1_epi32(1), three = _mm256_set1_epi32(3), byte_mask = _mm256_set1_epi32(0xFF);
    const __m256i zero = _mm256_setzero_si256();
    const uint32_t columns_per_block = 8 / s;
    const __m256i five = _mm256_set1_epi32(31);
    const __m256i green_byte = _mm256_set1_epi32(0x1F00), blue_byte = _mm256_set1_epi32(0x1F0000);
    const __m256i low_three = _mm256_set1_epi32(0x070707);
    const __m256i packed = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6,
                                            8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    uint32_t n = 0;
    for (uint32_t x = 0; n + 8 <= count; n += 8, x += columns_per_block) {
        // Four columns are loaded for each block, which covers the 4, 2 or 1 columns it has for s
        // = 2, 4 or 8. At s = 8 the last block therefore reads three entries past its own column,
        // so the column arrays need spare entries at the end.
        const __m256i codes =
            _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)(c.codes + x))), spread);
        const __m256i fix0 = _mm256_permutevar8x32_epi32(
            _mm256_cvtepu16_epi32(_mm_loadl_epi64((const __m128i*)(c.fix0 + x))), spread);
        const __m256i fix1 = _mm256_permutevar8x32_epi32(
            _mm256_cvtepu16_epi32(_mm_loadl_epi64((const __m128i*)(c.fix1 + x))), spread);
        uint32_t take4;
        // Copies the take bytes of the same four columns; memcpy because c.take + x need not be
        // aligned for a 32-bit read.
        std::memcpy(&take4, c.take + x, 4);
        const __m256i take = _mm256_permutevar8x32_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi32_si128(int(take4))), spread);
        const __m256i o0 = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)(opq0 + n)));
        const __m256i o1 = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)(opq1 + n)));
        const __m256i c0 = _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)(col0 + n)));
        const __m256i c1 = _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)(col1 + n)));
        // (Opacities are 0 or 1.)
        const __m256i m = _mm256_or_si256(_mm256_and_si256(take, o0),
                                          _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(take, 1), o1), 1));
        // Shifts each lane's word right by 8 * m, so that byte m comes to the bottom: m = 2 shifts
        // by 16.
        const __m256i code = _mm256_and_si256(_mm256_srlv_epi32(codes, _mm256_slli_epi32(m, 3)), byte_mask);
        const __m256i src = _mm256_and_si256(code, three);
        // Bit 0 of the source number picks the second of a pair, and a number above 1 picks the
        // sampled pair over the fixed one. Source 3 is thus odd and sampled, which is c1.
        const __m256i odd = _mm256_cmpeq_epi32(_mm256_and_si256(src, one), one);
        const __m256i sampled = _mm256_cmpgt_epi32(src, one);
        const __m256i fixed = _mm256_blendv_epi8(fix0, fix1, odd);
        const __m256i samples = _mm256_blendv_epi8(c0, c1, odd);
        const __m256i front = _mm256_blendv_epi8(fixed, samples, sampled);
        // The effect (code bits 4..5: 1 blend with source bits 2..3, 2 brighten, 3 darken) on
        // every lane of a block that has one.
        const __m256i op = _mm256_srli_epi32(code, 4);
        __m256i result = front;
        // Blocks without any effect skip the channel arithmetic altogether.
        if (!_mm256_testz_si256(op, op)) {
            const __m256i src2 = _mm256_and_si256(_mm256_srli_epi32(code, 2), three);
            const __m256i odd2 = _mm256_cmpeq_epi32(_mm256_and_si256(src2, one), one);
            const __m256i sampled2 = _mm256_cmpgt_epi32(src2, one);
            const __m256i under = _mm256_blendv_epi8(_mm256_blendv_epi8(fix0, fix1, odd2),
                                                     _mm256_blendv_epi8(c0, c1, odd2), sampled2);
            // Lanes with op 0 keep the front colour. This mask is needed because colour_effects
            // returns a darkened colour for them.
            result = _mm256_blendv_epi8(front, colour_effects(front, under, op, c), _mm256_cmpgt_epi32(op, zero));
        }
        // RGB24, each channel widened to 8 bits (v << 3 | v >> 2), 4 pixels of 3 bytes per half:
        // the channels spread to bytes 0, 1 and 2 first, then widened together (a channel's
        // v >> 2 takes two bits of the byte above, which the mask clears).
        const __m256i spread_channels = _mm256_or_si256(
            _mm256_or_si256(_mm256_and_si256(result, five), _mm256_and_si256(_mm256_slli_epi32(result, 3), green_byte)),
            _mm256_and_si256(_mm256_slli_epi32(result, 6), blue_byte));
        // The shuffle drops each pixel's empty fourth byte and packs four pixels into the low 12
        // bytes of each half. The widening copies the top bits into the bottom ones, so 31 becomes
        // 248 | 7 = 255 and 0 stays 0.
        const __m256i words = _mm256_shuffle_epi8(
            _mm256_or_si256(_mm256_slli_epi32(spread_channels, 3),
                            _mm256_and_si256(_mm256_srli_epi32(spread_channels, 2), low_three)),
            packed);
        uint8_t* const o = out + size_t(n) * 3;
        // The order matters: this store writes 16 bytes of which 12 count, and the store at o + 12
        // then replaces the spare four.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(words));  // 4 spare bytes, overwritten
        const __m128i high = _mm256_extracti128_si256(words, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 12), high);
        const uint32_t last = uint32_t(_mm_extract_epi32(high, 2));
        // The upper half goes out as 8 + 4 bytes, so a block writes exactly 24 bytes and the last
        // one does not run past the end of the row.
        std::memcpy(o + 20, &last, 4);
    }
    return n;
}

// ---------------------------------------------------------------------------------------------
// 512-bit forms

#define HD_WIDE __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2,bmi2")))

namespace {

// RGB24 byte j of 32 pixels: from the red-green words (bytes 2p, 2p + 1) and the blue words
// (byte 64 + 2p) of pixel p = j / 3.
struct WideOrder {
    alignas(64) uint8_t rgb24[128];
};
// Byte 4, for example, is pixel 1, channel 1 and reads index 3, the high byte of the second
// red-green word; byte 5 is its blue and reads index 66. Entries 96..127 stay 0 and fall in the
// half of the second permute that compose_avx512 does not store.
constexpr WideOrder make_wide_order() {
    WideOrder t{};
    for (int j = 0; j < 96; ++j) {
        const int pixel = j / 3, channel = j % 3;
        t.rgb24[j] = uint8_t(channel == 2 ? 64 + 2 * pixel : 2 * pixel + channel);
    }
    return t;
}
constexpr WideOrder kWideOrder = make_wide_order();

// The 256 palette colours in eight registers, looked up by word permutes: each pair of registers
// holds 64 colours, picked from by bits 6 and 7 of the index.
struct WidePalette {
    __m512i t[8];
};

HD_WIDE inline WidePalette load_wide_palette(const uint16_t* palette) {
    WidePalette p;
    // Reads 8 times 32 entries, so the palette must hold all 256 colours even if the row uses few
    // of them.
    for (int k = 0; k < 8; ++k) p.t[k] = _mm512_loadu_si512(palette + 32 * k);
    return p;
}

HD_WIDE inline __m512i wide_palette_lookup(const WidePalette& p, __m512i index) {
    // The word permute looks at the low six bits of an index alone, so all four lookups run for
    // each lane and bits 6 and 7 choose among them. Index 200 is 128 + 64 + 8: the pair is d,
    // entry 8, which is colour 192 + 8. Indexes must be below 256.
    const __m512i a = _mm512_permutex2var_epi16(p.t[0], index, p.t[1]);
    const __m512i b = _mm512_permutex2var_epi16(p.t[2], index, p.t[3]);
    const __m512i c = _mm512_permutex2var_epi16(p.t[4], index, p.t[5]);
    const __m512i d = _mm512_permutex2var_epi16(p.t[6], index, p.t[7]);
    const __mmask32 bit6 = _mm512_test_epi16_mask(index, _mm512_set1_epi16(64));
    const __mmask32 bit7 = _mm512_test_epi16_mask(index, _mm512_set1_epi16(128));
    return _mm512_mask_blend_epi16(bit7, _mm512_mask_blend_epi16(bit6, a, b), _mm512_mask_blend_epi16(bit6, c, d));
}

// The texels of 16 positions (palette indexes as 32-bit lanes; 0 outside an unwrapped surface).
// Each is read as the byte of the aligned word that holds it: the surface's side is a power of
// two of at least 128, so no word reaches past it.
template <bool Wrap>
HD_WIDE inline __m512i wide_texels(__m512i X, __m512i Y, const uint8_t* pixels, int shift, __m512i low,
                                   __m512i outside_bits) {
    __m512i tx = _mm512_srai_epi32(X, 8), ty = _mm512_srai_epi32(Y, 8);
    __mmask16 inside = 0xFFFF;
    if (Wrap) {
        tx = _mm512_and_si512(tx, low);
        ty = _mm512_and_si512(ty, low);
    } else {
        // testn sets a lane's bit when no outside bit is present, so the mask is set for lanes
        // inside. The early return spares the gather for blocks that miss the surface.
        inside = _mm512_testn_epi32_mask(_mm512_or_si512(tx, ty), outside_bits);
        if (inside == 0) return _mm512_setzero_si512();
    }
    const __m512i at = _mm512_or_si512(_mm512_sllv_epi32(ty, _mm512_set1_epi32(shift)), tx);
    const __m512i word = _mm512_andnot_si512(_mm512_set1_epi32(3), at);
    // Lanes not in the mask do not touch memory and keep the zero given as the first argument.
    // Their addresses can therefore be meaningless, and their texel comes out as 0.
    const __m512i got = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), inside, word, pixels, 1);
    // x86 is little-endian, so byte k of a word sits at bit 8 * k. Address 773 loads the word at
    // 772 and shifts it right by 8.
    const __m512i bit = _mm512_slli_epi32(_mm512_and_si512(at, _mm512_set1_epi32(3)), 3);
    return _mm512_and_si512(_mm512_srlv_epi32(got, bit), _mm512_set1_epi32(0xFF));
}

// Samples 32 sub-pixels a round as two half-blocks of 16 positions, because positions need 32-bit
// lanes while colours need 16. The same preconditions hold as for the AVX2 form. It returns a
// multiple of 32, which is 0 for a row shorter than that.
template <bool Wrap>
HD_WIDE uint32_t sample_plain_wide(uint16_t* colour, uint8_t* opaque, uint32_t count, const SubRowSteps& st,
                                   const uint8_t* pixels, uint32_t size, const uint16_t* palette) {
    // Offsets of the sixteen lanes from a half-block's first column; a half-block is 16 / s columns.
    alignas(64) int32_t dx[16], dy[16];
    const uint32_t s_shift = uint32_t(__builtin_ctz(st.s));  // (s divides 8)
    for (uint32_t l = 0; l < 16; ++l) {
        // At s = 8, lane 13 is column 1, sub-column 5.
        const uint32_t x = l >> s_shift, k = l & (st.s - 1);
        dx[l] = int32_t(st.pa * int64_t(x) + st.ox[k]);
        dy[l] = int32_t(st.pc * int64_t(x) + st.oy[k]);
    }
    const __m512i step_x = _mm512_set1_epi32(int32_t(st.pa * int64_t(16 / st.s)));
    const __m512i step_y = _mm512_set1_epi32(int32_t(st.pc * int64_t(16 / st.s)));
    __m512i X = _mm512_add_epi32(_mm512_set1_epi32(int32_t(st.sx)), _mm512_load_si512(dx));
    __m512i Y = _mm512_add_epi32(_mm512_set1_epi32(int32_t(st.sy)), _mm512_load_si512(dy));
    const int shift = __builtin_ctz(size);
    const __m512i low = _mm512_set1_epi32(int32_t(size - 1));
    const __m512i outside_bits = _mm512_set1_epi32(~int32_t(size - 1));
    const WidePalette pal = load_wide_palette(palette);
    const __m512i ones = _mm512_set1_epi16(1);
    uint32_t n = 0;
    for (; n + 32 <= count; n += 32) {
        const __m512i t0 = wide_texels<Wrap>(X, Y, pixels, shift, low, outside_bits);
        // The step covers 16 / s columns, one half-block, so it is applied after each of the two
        // texel fetches.
        X = _mm512_add_epi32(X, step_x);
        Y = _mm512_add_epi32(Y, step_y);
        const __m512i t1 = wide_texels<Wrap>(X, Y, pixels, shift, low, outside_bits);
        X = _mm512_add_epi32(X, step_x);
        Y = _mm512_add_epi32(Y, step_y);
        // The narrowing keeps the lane order, so t0 fills lanes 0..15 and t1 lanes 16..31 without
        // a further permute. Texels are at most 255, so nothing is cut off.
        const __m512i index = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(t0)),
                                                 _mm512_cvtepi32_epi16(t1), 1);
        _mm512_storeu_si512(colour + n, wide_palette_lookup(pal, index));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(opaque + n), _mm512_cvtepi16_epi8(_mm512_min_epu16(index, ones)));
    }
    return n;
}

// Channels of 32 colours (16-bit lanes) with the 6-bit green the effects use.
struct WideChannels {
    __m512i r, g, b;
};

HD_WIDE inline WideChannels split_wide(__m512i c) {
    const __m512i five = _mm512_set1_epi16(31);
    WideChannels ch;
    ch.r = _mm512_and_si512(c, five);
    // On 16-bit lanes the shift by 15 leaves just the top bit, so it needs no mask.
    ch.g = _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi16(c, 4), _mm512_set1_epi16(62)), _mm512_srli_epi16(c, 15));
    ch.b = _mm512_and_si512(_mm512_srli_epi16(c, 10), five);
    return ch;
}

HD_WIDE inline __m512i join_wide(const WideChannels& ch) {
    return _mm512_or_si512(_mm512_or_si512(ch.r, _mm512_slli_epi16(_mm512_srli_epi16(ch.g, 1), 5)),
                           _mm512_slli_epi16(ch.b, 10));
}

HD_WIDE inline __m512i mix_wide(__m512i x, __m512i y, __m512i eva, __m512i evb, __m512i top) {
    // Sixteen bits are enough: two full 6-bit greens at factor 16 sum to 2016, and 2024 with the
    // rounding term.
    const __m512i sum = _mm512_add_epi16(_mm512_mullo_epi16(x, eva), _mm512_mullo_epi16(y, evb));
    return _mm512_min_epu16(_mm512_srli_epi16(_mm512_add_epi16(sum, _mm512_set1_epi16(8)), 4), top);
}

HD_WIDE inline __m512i up_wide(__m512i x, __m512i top, __m512i evy) {
    const __m512i lift = _mm512_mullo_epi16(_mm512_sub_epi16(top, x), evy);
    return _mm512_add_epi16(x, _mm512_srli_epi16(_mm512_add_epi16(lift, _mm512_set1_epi16(8)), 4));
}

HD_WIDE inline __m512i down_wide(__m512i x, __m512i evy) {
    const __m512i drop = _mm512_mullo_epi16(x, evy);
    return _mm512_sub_epi16(x, _mm512_srli_epi16(_mm512_add_epi16(drop, _mm512_set1_epi16(7)), 4));
}

// colour_effects on 32 lanes of 16 bits (every intermediate value stays below 4096).
HD_WIDE inline __m512i colour_effects_wide(__m512i t, __m512i s, __m512i op, const ComposeColumns& c) {
    const WideChannels a = split_wide(t), u = split_wide(s);
    const __m512i eva = _mm512_set1_epi16(int16_t(c.eva)), evb = _mm512_set1_epi16(int16_t(c.evb));
    const __m512i evy = _mm512_set1_epi16(int16_t(c.evy));
    const __m512i max5 = _mm512_set1_epi16(31), max6 = _mm512_set1_epi16(63);
    const WideChannels blended = {mix_wide(a.r, u.r, eva, evb, max5), mix_wide(a.g, u.g, eva, evb, max6),
                                  mix_wide(a.b, u.b, eva, evb, max5)};
    const WideChannels brighter = {up_wide(a.r, max5, evy), up_wide(a.g, max6, evy), up_wide(a.b, max5, evy)};
    const WideChannels darker = {down_wide(a.r, evy), down_wide(a.g, evy), down_wide(a.b, evy)};
    const __mmask32 is_blend = _mm512_cmpeq_epi16_mask(op, _mm512_set1_epi16(1));
    const __mmask32 is_brighten = _mm512_cmpeq_epi16_mask(op, _mm512_set1_epi16(2));
    // As in colour_effects, a lane whose op is neither 1 nor 2 comes back darkened, so the caller
    // has to mask the result.
    return _mm512_mask_blend_epi16(is_blend,
                                   _mm512_mask_blend_epi16(is_brighten, join_wide(darker), join_wide(brighter)),
                                   join_wide(blended));
}

HD_WIDE inline __m512i widen5_wide(__m512i v) { return _mm512_or_si512(_mm512_slli_epi16(v, 3), _mm512_srli_epi16(v, 2)); }

}  // namespace

uint32_t sample_plain_avx512(uint16_t* colour, uint8_t* opaque, uint32_t count, const SubRowSteps& st,
                             const uint8_t* pixels, uint32_t size, bool wrap, const uint16_t* palette) {
    // Returns the count rounded down to a multiple of 32, so up to 31 sub-pixels can be left for
    // another form to finish.
    return wrap ? sample_plain_wide<true>(colour, opaque, count, st, pixels, size, palette)
                : sample_plain_wide<false>(colour, opaque, count, st, pixels, size, palette);
}

// The 32-lane counterpart of compose_avx2, returning a multiple of 32. Here s may also be 1: a
// block then has 32 columns and 128 code bytes, which is why the codes take two registers.
HD_WIDE uint32_t compose_avx512(uint8_t* out, uint32_t count, uint32_t s, const ComposeColumns& c,
                                const uint16_t* col0, const uint16_t* col1, const uint8_t* opq0,
                                const uint8_t* opq1) {
    // A block is 32 sub-pixels, 32 / s columns. Lane l takes column l / s: as a word index, and as
    // the index of its first code byte (4 a column).
    const uint32_t columns_per_block = 32 / s;
    alignas(64) int16_t lane_column[32], lane_code[32];
    const uint32_t s_shift = uint32_t(__builtin_ctz(s));  // (s divides 8)
    for (uint32_t l = 0; l < 32; ++l) {
        lane_column[l] = int16_t(l >> s_shift);
        // With s = 4, lane 9 belongs to column 2, whose four code bytes start at byte 8 of the
        // block's codes.
        lane_code[l] = int16_t(4 * (l >> s_shift));
    }
    const __m512i spread = _mm512_load_si512(lane_column), code_at = _mm512_load_si512(lane_code);
    // The block's columns only: the arrays end a few entries past the last column.
    const __mmask32 column_mask = columns_per_block >= 32 ? ~__mmask32(0) : __mmask32((1u << columns_per_block) - 1);
    const uint32_t code_bytes = 4 * columns_per_block;
    // The same care for 64-bit shifts: s = 1 and s = 2 give 128 and 64 code bytes and need the
    // full mask, s = 4 and s = 8 give 32 and 16.
    const __mmask64 codes_low = code_bytes >= 64 ? ~__mmask64(0) : (__mmask64(1) << code_bytes) - 1;
    const __mmask64 codes_high = code_bytes > 64 ? ~__mmask64(0) : 0;  // (at most 128 bytes)
    const __m512i order0 = _mm512_load_si512(kWideOrder.rgb24), order1 = _mm512_load_si512(kWideOrder.rgb24 + 64);
    const __m512i one = _mm512_set1_epi16(1), two = _mm512_set1_epi16(2), four = _mm512_set1_epi16(4);
    const __m512i eight = _mm512_set1_epi16(8), effect_bits = _mm512_set1_epi16(0x30);
    const __m512i byte_mask = _mm512_set1_epi16(0xFF), m31 = _mm512_set1_epi16(31);
    uint32_t n = 0;
    for (uint32_t x = 0; n + 32 <= count; n += 32, x += columns_per_block) {
        // Entries outside the mask are neither read nor able to fault, so the last block may lie
        // at the very end of the column arrays.
        const __m512i fix0 = _mm512_permutexvar_epi16(spread, _mm512_maskz_loadu_epi16(column_mask, c.fix0 + x));
        const __m512i fix1 = _mm512_permutexvar_epi16(spread, _mm512_maskz_loadu_epi16(column_mask, c.fix1 + x));
        const __m512i take =
            _mm512_permutexvar_epi16(spread, _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(column_mask, c.take + x)));
        const __m512i o0 = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(opq0 + n)));
        const __m512i o1 = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(opq1 + n)));
        const __m512i c0 = _mm512_loadu_si512(col0 + n);
        const __m512i c1 = _mm512_loadu_si512(col1 + n);
        // (Opacities are 0 or 1.) The code byte m of the lane's column.
        const __m512i m = _mm512_or_si512(_mm512_and_si512(take, o0),
                                          _mm512_slli_epi16(_mm512_and_si512(_mm512_srli_epi16(take, 1), o1), 1));
        const uint8_t* const code_row = reinterpret_cast<const uint8_t*>(c.codes + x);
        // Adding m to the lane's first code byte addresses byte m of its column: column 2 with m =
        // 3 is byte 11. The permute works on bytes, so the high byte of each 16-bit lane also
        // fetches something, and the mask removes it. When codes_high is 0 the second load reads
        // no memory, even if it points past the array.
        const __m512i code = _mm512_and_si512(
            _mm512_permutex2var_epi8(_mm512_maskz_loadu_epi8(codes_low, code_row), _mm512_add_epi16(code_at, m),
                                     _mm512_maskz_loadu_epi8(codes_high, code_row + 64)),
            byte_mask);
        // Source bits are tested directly in the code: bit 0 for the second of a pair, bit 1 for
        // sampled. Bits 2 and 3 do the same below for the under colour.
        const __mmask32 odd = _mm512_test_epi16_mask(code, one);
        const __mmask32 sampled = _mm512_test_epi16_mask(code, two);
        const __m512i front = _mm512_mask_blend_epi16(sampled, _mm512_mask_blend_epi16(odd, fix0, fix1),
                                                      _mm512_mask_blend_epi16(odd, c0, c1));
        __m512i result = front;
        const __mmask32 effect = _mm512_test_epi16_mask(code, effect_bits);
        if (effect) {
            const __mmask32 odd2 = _mm512_test_epi16_mask(code, four);
            const __mmask32 sampled2 = _mm512_test_epi16_mask(code, eight);
            const __m512i under = _mm512_mask_blend_epi16(sampled2, _mm512_mask_blend_epi16(odd2, fix0, fix1),
                                                          _mm512_mask_blend_epi16(odd2, c0, c1));
            // Only lanes with an effect take the computed colour; the rest keep front.
            result = _mm512_mask_blend_epi16(effect, front,
                                             colour_effects_wide(front, under, _mm512_srli_epi16(code, 4), c));
        }
        // RGB24: the channels widened on 16-bit lanes, then laid out by two byte permutes.
        const __m512i r = widen5_wide(_mm512_and_si512(result, m31));
        const __m512i g = widen5_wide(_mm512_and_si512(_mm512_srli_epi16(result, 5), m31));
        const __m512i b = widen5_wide(_mm512_and_si512(_mm512_srli_epi16(result, 10), m31));
        // Red in the low byte and green in the high byte of each word is the layout kWideOrder
        // indexes, with blue in the second register.
        const __m512i rg = _mm512_or_si512(r, _mm512_slli_epi16(g, 8));
        uint8_t* const o = out + size_t(n) * 3;
        // 64 bytes here and 32 below make exactly the 96 bytes of 32 pixels, so nothing is written
        // beyond the block.
        _mm512_storeu_si512(o, _mm512_permutex2var_epi8(rg, order0, b));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 64),
                            _mm512_castsi512_si256(_mm512_permutex2var_epi8(rg, order1, b)));
    }
    return n;
}

namespace {

// Lane l of the 16 records at `r` (three registers of 12-byte records: colour and padding, key,
// flags) picked by dword index 3l + field.
HD_WIDE inline __m512i record_field(__m512i a, __m512i b, __m512i c, __m512i at, __mmask16 in_third) {
    // The two-register permute covers dwords 0..31 of the records; lanes whose index is 32 or more
    // are replaced from the third register, where the low four bits of the index count. The key of
    // record 11 is dword 34, which is dword 2 of c.
    return _mm512_mask_permutexvar_epi32(_mm512_permutex2var_epi32(a, at, b), in_third, at, c);
}

}  // namespace

// Works in blocks of 16 columns and returns the number done, leaving W % 16 for the caller.
// Neighbouring columns with equal keys, flags and window byte share their code, so the table is
// consulted once a run and the answer spread over its lanes. Colours are not compared: fix0 and
// fix1 are filled for each column separately.
HD_WIDE uint32_t column_codes_avx512(uint16_t* fix0, uint16_t* fix1, uint32_t* codes, uint8_t* take,
                                     const void* tops, const void* seconds, const uint8_t* masks,
                                     const uint8_t* blacks, uint32_t W, const ColumnCodesTable& table,
                                     uint64_t& samples) {
    using PairCode = GbaHighResolutionFrame::PairCode;
    const PairCode* const known = static_cast<const PairCode*>(table.known);
    const LayerPixel* const top_records = static_cast<const LayerPixel*>(tops);
    const LayerPixel* const second_records = static_cast<const LayerPixel*>(seconds);
    static_assert(sizeof(LayerPixel) == 12 && offsetof(LayerPixel, key) == 4 && offsetof(LayerPixel, layer) == 8,
                  "LayerPixel is colour, padding, key, four flag bytes");
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i three = _mm512_set1_epi32(3), thirty_two = _mm512_set1_epi32(32);
    const __m512i colour_at = _mm512_mullo_epi32(lanes, three);
    const __m512i key_at = _mm512_add_epi32(colour_at, _mm512_set1_epi32(1));
    const __m512i flags_at = _mm512_add_epi32(colour_at, _mm512_set1_epi32(2));
    // Marks the lanes whose dword lies in the third register of a block, for record_field. The
    // three fields cross that border at different records, hence a mask for each.
    const __mmask16 colour_third = _mm512_cmpge_epi32_mask(colour_at, thirty_two);
    const __mmask16 key_third = _mm512_cmpge_epi32_mask(key_at, thirty_two);
    const __mmask16 flags_third = _mm512_cmpge_epi32_mask(flags_at, thirty_two);
    const __m512i none = _mm512_set1_epi32(-1), fifteen = _mm512_set1_epi32(15);
    const uint32_t* const top_words = static_cast<const uint32_t*>(tops);
    const uint32_t* const second_words = static_cast<const uint32_t*>(seconds);
    // The column before the block: its records and window byte, whether it was black, and the
    // run it belongs to (in every lane).
    __m512i prev_key_t = _mm512_setzero_si512(), prev_flags_t = prev_key_t, prev_key_s = prev_key_t;
    __m512i prev_flags_s = prev_key_t, prev_wm = prev_key_t;
    __m512i carry_code = prev_key_t, carry_take = prev_key_t, carry_samples = prev_key_t;
    // Makes column 0 look as if it followed a black one, so it starts a run whatever its
    // comparison with the zeroed registers above says.
    uint32_t prev_black = 1;  // (the first column starts a run)
    alignas(64) uint32_t run_code[16], run_take[16], run_samples[16];
    uint64_t shown = 0;
    uint32_t x = 0;
    for (; x + 16 <= W; x += 16) {
        const uint32_t* const t = top_words + size_t(x) * 3;
        const uint32_t* const u = second_words + size_t(x) * 3;
        const __m512i ta = _mm512_loadu_si512(t), tb = _mm512_loadu_si512(t + 16), tc = _mm512_loadu_si512(t + 32);
        const __m512i sa = _mm512_loadu_si512(u), sb = _mm512_loadu_si512(u + 16), sc = _mm512_loadu_si512(u + 32);
        const __m512i colour_t = record_field(ta, tb, tc, colour_at, colour_third);
        const __m512i key_t = record_field(ta, tb, tc, key_at, key_third);
        const __m512i flags_t = record_field(ta, tb, tc, flags_at, flags_third);
        const __m512i colour_s = record_field(sa, sb, sc, colour_at, colour_third);
        const __m512i key_s = record_field(sa, sb, sc, key_at, key_third);
        const __m512i flags_s = record_field(sa, sb, sc, flags_at, flags_third);
        const __m512i wm = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(masks + x)));
        const __m128i black_bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blacks + x));
        // One bit for each column whose black byte is not zero.
        const __mmask16 black = _mm_test_epi8_mask(black_bytes, black_bytes);
        // A run starts where the records or window byte differ from the column before, or the
        // column before is black.
        __mmask16 differs = _mm512_cmpneq_epi32_mask(key_t, _mm512_alignr_epi32(key_t, prev_key_t, 15));
        differs |= _mm512_cmpneq_epi32_mask(flags_t, _mm512_alignr_epi32(flags_t, prev_flags_t, 15));
        differs |= _mm512_cmpneq_epi32_mask(key_s, _mm512_alignr_epi32(key_s, prev_key_s, 15));
        differs |= _mm512_cmpneq_epi32_mask(flags_s, _mm512_alignr_epi32(flags_s, prev_flags_s, 15));
        differs |= _mm512_cmpneq_epi32_mask(wm, _mm512_alignr_epi32(wm, prev_wm, 15));
        // Black columns start no run, and no table lookup is made for them. The column after one
        // must start anew, since the black column it equals may never have been looked up. If
        // column 2 is black, bit 2 is cleared and bit 3 set. Bit 16 of the shift is lost in the
        // cast; prev_black carries it to the next block.
        const __mmask16 starts = __mmask16((differs | (uint32_t(black) << 1) | prev_black) & ~uint32_t(black));
        // Visits the set bits from low to high; m & (m - 1) clears the one just handled.
        for (uint32_t m = starts; m; m &= m - 1) {
            const uint32_t l = uint32_t(__builtin_ctz(m));
            // The table's codes for the pair as rasterize_row looks them up (its call on a miss).
            const LayerPixel& top = top_records[x + l];
            uint64_t sig_top, sig_second;
            // The signature is the eight bytes after colour and padding: the key and the four flag
            // bytes. Copying them avoids reading the record through a pointer of another type.
            std::memcpy(&sig_top, reinterpret_cast<const unsigned char*>(&top) + 4, 8);
            std::memcpy(&sig_second, reinterpret_cast<const unsigned char*>(&second_records[x + l]) + 4, 8);
            const uint32_t wm = masks[x + l];
            const uint32_t effects = wm & 0x20;
            const PairCode& e = known[GbaHighResolutionFrame::pair_code_slot(sig_top, sig_second, effects)];
            // Different pairs can share a slot, so the whole identity is compared as well as the
            // valid flag. On a mismatch the callback gets the column number and supplies the code.
            const bool hit = e.valid && e.top == sig_top && e.second == sig_second && e.effects == effects;
            run_code[l] = __builtin_expect(hit, 1) ? e.code4 : uint32_t(table.missed(table.context, x + l));
            const uint32_t taken = table.take_of[wm & 63];
            run_take[l] = taken;
            // This is the value for one column. It is spread over the run like the code, so the
            // sum below counts each column that is not black.
            run_samples[l] = shown_samples(taken, table.mode1, top.layer, top.first_target, top.key, table.key0, table.key1);
        }
        // Each lane takes the run of the last start at or before it, or (none) the run carried
        // from the block before.
        __m512i from = _mm512_mask_mov_epi32(none, starts, lanes);
        // A running maximum over the lanes, in steps of 1, 2, 4 and 8, with -1 shifted in from
        // below. After the fourth step each lane holds the highest start at or before it: with
        // starts at 0 and 5, lanes 0..4 hold 0 and lanes 5..15 hold 5.
        from = _mm512_max_epi32(from, _mm512_alignr_epi32(from, none, 15));
        from = _mm512_max_epi32(from, _mm512_alignr_epi32(from, none, 14));
        from = _mm512_max_epi32(from, _mm512_alignr_epi32(from, none, 12));
        from = _mm512_max_epi32(from, _mm512_alignr_epi32(from, none, 8));
        const __mmask16 carried = _mm512_cmplt_epi32_mask(from, _mm512_setzero_si512());
        // A carried lane holds -1, which becomes 15. That is a valid index, and what it fetches is
        // replaced by the carried value.
        const __m512i at = _mm512_and_si512(from, fifteen);
        const __mmask16 shows = __mmask16(~uint32_t(black));
        // Black columns get code 0, take 0 and no samples, and further down their fixed colours
        // are zeroed by the same mask.
        const __m512i code_v = _mm512_maskz_mov_epi32(
            shows, _mm512_mask_mov_epi32(_mm512_permutexvar_epi32(at, _mm512_load_si512(run_code)), carried, carry_code));
        const __m512i take_v = _mm512_maskz_mov_epi32(
            shows, _mm512_mask_mov_epi32(_mm512_permutexvar_epi32(at, _mm512_load_si512(run_take)), carried, carry_take));
        const __m512i samples_v = _mm512_maskz_mov_epi32(
            shows,
            _mm512_mask_mov_epi32(_mm512_permutexvar_epi32(at, _mm512_load_si512(run_samples)), carried, carry_samples));
        _mm512_storeu_si512(codes + x, code_v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(take + x), _mm512_cvtepi32_epi8(take_v));
        // The narrowing keeps the low 16 bits of the first dword, which is the colour, and drops
        // the padding beside it.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(fix0 + x), _mm512_cvtepi32_epi16(_mm512_maskz_mov_epi32(shows, colour_t)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(fix1 + x), _mm512_cvtepi32_epi16(_mm512_maskz_mov_epi32(shows, colour_s)));
        shown += uint32_t(_mm512_reduce_add_epi32(samples_v));
        // Lane 15 is handed on as the open run. If that column is black the value is 0, but
        // prev_black then makes the next visible column start its own run, so the zero is not used
        // for it.
        carry_code = _mm512_permutexvar_epi32(fifteen, code_v);
        carry_take = _mm512_permutexvar_epi32(fifteen, take_v);
        carry_samples = _mm512_permutexvar_epi32(fifteen, samples_v);
        prev_key_t = key_t;
        prev_flags_t = flags_t;
        prev_key_s = key_s;
        prev_flags_s = flags_s;
        prev_wm = wm;
        prev_black = (black >> 15) & 1;
    }
    // Added to the caller's total, not assigned, so the columns this function leaves over can be
    // counted into the same variable.
    samples += shown;
    return x;
}

namespace {

// Output byte o of 32 pixels written twice is byte 3 * (o / 6) + (o % 6) % 3 of the input.
struct WideWiden {
    alignas(64) uint8_t order[3][64];
};
// The first six output bytes are pixel 0 twice, the next six pixel 1 twice. Byte 10 reads 3 * 1 +
// 4 % 3 = 4, the green of pixel 1. The largest index is 95, the last byte of 32 pixels.
constexpr WideWiden make_wide_widen() {
    WideWiden t{};
    for (int b = 0; b < 3; ++b)
        for (int j = 0; j < 64; ++j) {
            const int o = 64 * b + j;
            t.order[b][j] = uint8_t(3 * (o / 6) + (o % 6) % 3);
        }
    return t;
}
constexpr WideWiden kWideWiden = make_wide_widen();

}  // namespace

// Doubles a row in both directions: each pixel is written twice in a row, and the same bytes go to
// out and out2. A round turns 96 input bytes into 192 a row. It returns the pixels done, a
// multiple of 32.
HD_WIDE uint32_t widen_rgb24_2x_avx512(uint8_t* out, uint8_t* out2, const uint8_t* rgb, uint32_t width) {
    const __m512i o0 = _mm512_load_si512(kWideWiden.order[0]), o1 = _mm512_load_si512(kWideWiden.order[1]);
    const __m512i o2 = _mm512_load_si512(kWideWiden.order[2]);
    uint32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const uint8_t* in = rgb + size_t(x) * 3;
        const __m512i lo = _mm512_loadu_si512(in);
        // Loading just 32 bytes here keeps the reads within the 96 bytes of the block. The upper
        // half of the register is undefined, but no index reaches beyond 95.
        const __m512i hi = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 64)));
        const __m512i a = _mm512_permutex2var_epi8(lo, o0, hi);
        const __m512i b = _mm512_permutex2var_epi8(lo, o1, hi);
        const __m512i c = _mm512_permutex2var_epi8(lo, o2, hi);
        uint8_t* const p = out + size_t(x) * 6;
        uint8_t* const q = out2 + size_t(x) * 6;
        _mm512_storeu_si512(p, a);
        _mm512_storeu_si512(p + 64, b);
        _mm512_storeu_si512(p + 128, c);
        _mm512_storeu_si512(q, a);
        _mm512_storeu_si512(q + 64, b);
        _mm512_storeu_si512(q + 128, c);
    }
    return x;
}

namespace {

// The 48 dword lanes of 16 records (3 a record) whose record's bit is set in `m`.
HD_WIDE inline uint64_t record_dwords(uint32_t m) { return _pdep_u64(m, 0x249249249249ull) * 7; }

// Dword j of 16 records as (colour, key, flags) triples: lane j / 3 of the colours (sources
// 0..15) or the key and flags (sources 16 and 17).
struct RecordLayout {
    alignas(64) int32_t at[3][16];
};
constexpr RecordLayout make_record_layout() {
    RecordLayout t{};
    // The pattern runs 0, 16, 17, 1, 16, 17, 2 and so on: each record takes its own colour,
    // followed by the shared key and flags.
    for (int j = 0; j < 48; ++j) t.at[j / 16][j % 16] = j % 3 == 0 ? j / 3 : 16 + (j % 3) - 1;
    return t;
}
constexpr RecordLayout kRecordLayout = make_record_layout();

}  // namespace

// Merges one row of object pixels into the two front records kept for each column, where a smaller
// key lies further in front. Columns col0 to col1 - 1 index idx, and base_x + col is the column in
// the row. That position is not checked here, so the caller must clip the range first. Returns
// whether any record changed.
HD_WIDE bool insert_object_row_avx512(void* tops, void* seconds, const uint8_t* win, bool windows_on,
                                      const uint16_t* idx, int base_x, int col0, int col1,
                                      const uint16_t* object_palette, int32_t key, uint32_t flags) {
    if (col1 <= col0) return false;
    const WidePalette pal = load_wide_palette(object_palette);
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i key_at = _mm512_add_epi32(_mm512_mullo_epi32(lanes, _mm512_set1_epi32(3)), _mm512_set1_epi32(1));
    const __mmask16 key_third = _mm512_cmpge_epi32_mask(key_at, _mm512_set1_epi32(32));
    const __m512i key_v = _mm512_set1_epi32(key);
    // Lanes 0 and 1 are sources 16 and 17 of kRecordLayout when this is the second register of the
    // permute.
    const __m512i key_flags = _mm512_setr_epi32(key, int32_t(flags), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m512i layout0 = _mm512_load_si512(kRecordLayout.at[0]);
    const __m512i layout1 = _mm512_load_si512(kRecordLayout.at[1]);
    const __m512i layout2 = _mm512_load_si512(kRecordLayout.at[2]);
    const __m128i object_bit = _mm_set1_epi8(0x10);
    bool changed = false;
    for (int col = col0; col < col1; col += 16) {
        const int n = col1 - col < 16 ? col1 - col : 16;
        // The last block may be partial. All loads and stores below go through masks derived from
        // this one, so nothing beyond col1 is touched. For n = 16 the shift is still within 32
        // bits.
        const __mmask16 in_row = __mmask16((1u << n) - 1);
        const int X = base_x + col;
        const __m256i index = _mm256_maskz_loadu_epi16(in_row, idx + col);
        // Index 0 marks a column without an object pixel. With windows on, the column's window
        // byte must also have bit 0x10 set.
        __mmask16 shown = _mm256_test_epi16_mask(index, index);
        if (windows_on) shown &= _mm_test_epi8_mask(_mm_maskz_loadu_epi8(in_row, win + X), object_bit);
        if (!shown) continue;
        uint32_t* const t = static_cast<uint32_t*>(tops) + size_t(X) * 3;
        uint32_t* const u = static_cast<uint32_t*>(seconds) + size_t(X) * 3;
        const uint64_t rows = record_dwords(in_row);
        const __m512i ta = _mm512_maskz_loadu_epi32(__mmask16(rows), t);
        const __m512i tb = _mm512_maskz_loadu_epi32(__mmask16(rows >> 16), t + 16);
        const __m512i tc = _mm512_maskz_loadu_epi32(__mmask16(rows >> 32), t + 32);
        const __m512i sa = _mm512_maskz_loadu_epi32(__mmask16(rows), u);
        const __m512i sb = _mm512_maskz_loadu_epi32(__mmask16(rows >> 16), u + 16);
        const __m512i sc = _mm512_maskz_loadu_epi32(__mmask16(rows >> 32), u + 32);
        const __m512i key_t = record_field(ta, tb, tc, key_at, key_third);
        const __m512i key_s = record_field(sa, sb, sc, key_at, key_third);
        // The comparison is strict, so on equal keys the record already there stays in front. With
        // top 5 and second 9, a new key 3 goes in front, while 5 or 7 becomes the second. Records
        // masked off in the loads read as 0, but shown excludes them.
        const __mmask16 front = shown & _mm512_cmplt_epi32_mask(key_v, key_t);
        const __mmask16 behind = shown & ~front & _mm512_cmplt_epi32_mask(key_v, key_s);
        if (!(front | behind)) continue;
        changed = true;
        // The new records in place: the colours (object palette entries index - 256) with the key
        // and flags.
        const __m512i colour_words = wide_palette_lookup(
            pal, _mm512_zextsi256_si512(_mm256_and_si256(index, _mm256_set1_epi16(0xFF))));
        // Widening with zeros also clears the padding half of the record's first dword.
        const __m512i colour = _mm512_cvtepu16_epi32(_mm512_castsi512_si256(colour_words));
        const __m512i na = _mm512_permutex2var_epi32(colour, layout0, key_flags);
        const __m512i nb = _mm512_permutex2var_epi32(colour, layout1, key_flags);
        const __m512i nc = _mm512_permutex2var_epi32(colour, layout2, key_flags);
        const uint64_t to_front = record_dwords(front), to_behind = record_dwords(behind);
        // In front: the old top goes behind it. Behind the top: the new record is the second.
        _mm512_mask_storeu_epi32(u, __mmask16(to_front), ta);
        _mm512_mask_storeu_epi32(u + 16, __mmask16(to_front >> 16), tb);
        _mm512_mask_storeu_epi32(u + 32, __mmask16(to_front >> 32), tc);
        _mm512_mask_storeu_epi32(u, __mmask16(to_behind), na);
        _mm512_mask_storeu_epi32(u + 16, __mmask16(to_behind >> 16), nb);
        _mm512_mask_storeu_epi32(u + 32, __mmask16(to_behind >> 32), nc);
        _mm512_mask_storeu_epi32(t, __mmask16(to_front), na);
        _mm512_mask_storeu_epi32(t + 16, __mmask16(to_front >> 16), nb);
        _mm512_mask_storeu_epi32(t + 32, __mmask16(to_front >> 32), nc);
    }
    return changed;
}

#undef HD_WIDE

// Sixteen bytes at `lo` and sixteen at `hi` as the low and high halves.
__attribute__((target("avx2"))) inline __m256i load_pair(const uint8_t* lo, const uint8_t* hi) {
    // _mm256_set_m128i takes the high half first, hence the swapped order of the arguments.
    return _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo)));
}

// The AVX2 form of the same doubling, returning a multiple of 8 and writing the same bytes to both
// rows. The byte shuffle cannot cross 128-bit halves, so each 16-byte output gets its own load,
// placed so that all the bytes it needs are within reach.
__attribute__((target("avx2"))) uint32_t widen_rgb24_2x_avx2(uint8_t* out, uint8_t* out2, const uint8_t* rgb,
                                                             uint32_t width) {
    // Output byte j of a group of 8 pixels is byte 3 * (j / 6) + (j % 6) % 3 of the input; the
    // three 16-byte outputs read inputs at offsets 0, 4 and 8.
    alignas(16) int8_t shuffle[3][16];
    for (int b = 0; b < 3; ++b)
        for (int j = 0; j < 16; ++j) {
            const int o = 16 * b + j;
            // Taking off the load offset 4 * b keeps each index within 0..15: output 1 needs input
            // bytes 7..16 and reads them as 3..12, output 2 needs 17..23 and reads them as 9..15.
            shuffle[b][j] = int8_t(3 * (o / 6) + (o % 6) % 3 - 4 * b);
        }
    const __m128i s0 = _mm_load_si128((const __m128i*)shuffle[0]);
    const __m128i s1 = _mm_load_si128((const __m128i*)shuffle[1]);
    const __m128i s2 = _mm_load_si128((const __m128i*)shuffle[2]);
    uint32_t x = 0;
    // Sixteen pixels on 256-bit lanes: each half takes one 16-byte output of the groups of 8.
    const __m256i s01 = _mm256_set_m128i(s1, s0), s20 = _mm256_set_m128i(s0, s2), s12 = _mm256_set_m128i(s2, s1);
    for (; x + 16 <= width; x += 16) {
        const uint8_t* in = rgb + size_t(x) * 3;
        const __m256i a = _mm256_shuffle_epi8(load_pair(in, in + 4), s01);
        // Sixteen pixels are two groups, at in and in + 24, with loads at 0, 4 and 8 of each. The
        // middle register joins the last output of the first group and the first of the second.
        // The furthest load, at in + 32, ends exactly at byte 48, the end of the block.
        const __m256i b = _mm256_shuffle_epi8(load_pair(in + 8, in + 24), s20);
        const __m256i c = _mm256_shuffle_epi8(load_pair(in + 28, in + 32), s12);
        __m256i* o = reinterpret_cast<__m256i*>(out + size_t(x) * 6);
        __m256i* o2 = reinterpret_cast<__m256i*>(out2 + size_t(x) * 6);
        _mm256_storeu_si256(o, a);
        _mm256_storeu_si256(o + 1, b);
        _mm256_storeu_si256(o + 2, c);
        _mm256_storeu_si256(o2, a);
        _mm256_storeu_si256(o2 + 1, b);
        _mm256_storeu_si256(o2 + 2, c);
    }
    // Runs at most once, for a remaining group of eight. Its last load covers bytes 8..23, so it
    // does not read past the group.
    for (; x + 8 <= width; x += 8) {
        const uint8_t* in = rgb + size_t(x) * 3;
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)in), s0);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(in + 4)), s1);
        const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(in + 8)), s2);
        __m128i* o = reinterpret_cast<__m128i*>(out + size_t(x) * 6);
        __m128i* o2 = reinterpret_cast<__m128i*>(out2 + size_t(x) * 6);
        _mm_storeu_si128(o, a);
        _mm_storeu_si128(o + 1, b);
        _mm_storeu_si128(o + 2, c);
        _mm_storeu_si128(o2, a);
        _mm_storeu_si128(o2 + 1, b);
        _mm_storeu_si128(o2 + 2, c);
    }
    return x;
}

}  // namespace hd
}  // namespace gba
