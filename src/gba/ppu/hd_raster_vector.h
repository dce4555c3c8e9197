// Vector forms of the high-resolution row raster (AVX2, taken at run time where the host has it):
// plain affine samples of a sub-row, the composition of a sub-row from the per-column codes, and
// the 2x widening of an RGB24 row. Each produces exactly what the scalar forms in
// ppu_hd_raster.cpp and gba_hd_frame.cpp produce; the picture differential runs both.
#pragma once

#include <cstdint>

namespace gba::hd {

// Whether the vector forms are taken: the host runs AVX2 and they are switched on.
bool raster_vectors();

// Whether the 512-bit forms are taken as well: the vector forms are, the host runs AVX-512 (F,
// BW, VL, VBMI) and they are switched on.
bool raster_wide_vectors();

// One layer's sub-row as the samplers see it: sub-pixel n = x * s + k sits at
// (sx + pa * x + ox[k], sy + pc * x + oy[k]) in 24.8 fixed point.
struct SubRowSteps {
    int64_t sx = 0, sy = 0, pa = 0, pc = 0;
    const int64_t* ox = nullptr;
    const int64_t* oy = nullptr;
    uint32_t s = 0;
};

// Whether the vector sampler can take this sub-row of `count` sub-pixels (s divides 8, and
// every position fits in 32 bits).
bool plain_samples_fit(const SubRowSteps& st, uint32_t count);

// Plain samples (no filter) of the first count & ~7 sub-pixels of a sub-row: palette index 0 or
// a position outside an unwrapped surface is transparent (its colour then palette colour 0).
// Returns the number of sub-pixels written.
uint32_t sample_plain_avx2(uint16_t* colour, uint8_t* opaque, uint32_t count, const SubRowSteps& st,
                           const uint8_t* pixels, uint32_t size, bool wrap, const uint16_t* palette);

// Whether a sub-row steps one texel per native column along the texel row (pa 256, pc 0) at a
// scale the texel-run sampler takes (s divides 8): every texel then covers s sub-pixels.
bool texel_runs_fit(const SubRowSteps& st);

// Plain samples of all `count` sub-pixels of a sub-row that texel_runs_fit: sub-pixel n is texel
// (sx >> 8) + (q + n) / s of texel row sy >> 8, q = (sx & 255) * s / 256, so each texel is
// fetched and looked up once and repeated. What sample_plain_avx2 and the scalar samplers give.
void sample_texel_runs(uint16_t* colour, uint8_t* opaque, uint32_t count, const SubRowSteps& st,
                       const uint8_t* pixels, uint32_t size, bool wrap, const uint16_t* palette);

// Per-column inputs of a composed sub-row: the colours of sources 0 and 1 (the top and second
// records, or the finished colour of a column nothing is sampled on, or black), the four front
// pair codes by set of opaque samples, and the sampled layers (bit 0 BG2, bit 1 BG3). Arrays
// are read up to 4 entries past the last column.
struct ComposeColumns {
    const uint16_t* fix0 = nullptr;
    const uint16_t* fix1 = nullptr;
    const uint32_t* codes = nullptr;
    const uint8_t* take = nullptr;
    uint32_t eva = 0, evb = 0, evy = 0;
};

// One composed sub-pixel n of a sub-row with s sub-columns per column (the scalar form).
uint16_t compose_one(const ComposeColumns& c, uint32_t n, uint32_t s, const uint16_t* col0, const uint16_t* col1,
                     const uint8_t* opq0, const uint8_t* opq1);

// The first count & ~7 composed sub-pixels of a sub-row (s divides 8) as RGB24 into `out`, each
// channel widened to 8 bits as the span compositor does; returns how many.
uint32_t compose_avx2(uint8_t* out, uint32_t count, uint32_t s, const ComposeColumns& c, const uint16_t* col0,
                      const uint16_t* col1, const uint8_t* opq0, const uint8_t* opq1);

// The first count & ~31 sub-pixels of a sample_plain_avx2 sub-row on 512-bit lanes (16 positions
// a step, the colours looked up in the palette held in registers); returns how many.
uint32_t sample_plain_avx512(uint16_t* colour, uint8_t* opaque, uint32_t count, const SubRowSteps& st,
                             const uint8_t* pixels, uint32_t size, bool wrap, const uint16_t* palette);

// The first count & ~31 sub-pixels of a compose_avx2 sub-row on 512-bit lanes of 16-bit words;
// returns how many.
uint32_t compose_avx512(uint8_t* out, uint32_t count, uint32_t s, const ComposeColumns& c, const uint16_t* col0,
                        const uint16_t* col1, const uint8_t* opq0, const uint8_t* opq1);

// What a column's pair of records and window byte give a sub-row, packed in one word (a value in
// registers, where a small struct would go through the stack): its four front pair codes in bits
// 0..31, the sampled layers it takes in bits 32..39 and how many of its samples show in 40..47.
// A pure function of the column's records and window byte.
using ColumnCodesFn = uint64_t (*)(void* context, uint32_t x);
inline uint64_t pack_column_codes(uint32_t code, uint32_t take, uint32_t samples) {
    return uint64_t(code) | (uint64_t(take) << 32) | (uint64_t(samples) << 40);
}

// How many of a column's samples of a sub-row show: those of every layer the window takes where
// the top record is a first target that blends with what is behind it (any top in blend mode 1,
// an object's otherwise), else those of the taken layers in front of the top.
inline uint32_t shown_samples(uint32_t take, uint32_t mode1, uint8_t top_layer, uint8_t top_first, int32_t top_key,
                              int32_t key0, int32_t key1) {
    const uint32_t sampled = uint32_t((mode1 | (top_layer == 4)) & (top_first != 0)) |
                             ((take & 1) & uint32_t(key0 < top_key)) | ((take >> 1) & uint32_t(key1 < top_key));
    return sampled * ((take & 1) + (take >> 1));
}

// What the column pass reads to give a column its codes: the row's table of pair codes (see
// GbaHighResolutionFrame::pair_codes), the layers taken by window byte, the blend mode and the
// sampled layers' keys; `missed` works a column's codes out where the table has none.
struct ColumnCodesTable {
    const void* known = nullptr;  // GbaHighResolutionFrame::PairCode[256]
    uint8_t take_of[64] = {};
    uint32_t mode1 = 0;
    int32_t key0 = 0, key1 = 0;
    ColumnCodesFn missed = nullptr;
    void* context = nullptr;
};

// The row's per-column inputs of the composer for the first W & ~15 columns, 16 at a time on
// 512-bit lanes: sources 0 and 1 (the top and second records' colours, 0 on black columns),
// codes and taken layers (0 on black columns), worked out once for each run of columns alike in
// records and window byte (and after every black column). Adds the samples that show to
// `samples`; returns how many columns were done.
uint32_t column_codes_avx512(uint16_t* fix0, uint16_t* fix1, uint32_t* codes, uint8_t* take, const void* tops,
                             const void* seconds, const uint8_t* masks, const uint8_t* blacks, uint32_t W,
                             const ColumnCodesTable& table, uint64_t& samples);

// One row of a regular object put into a line's records (12-byte records `tops` and `seconds`)
// 16 columns at a time on 512-bit lanes, as insert_layer_pixel puts each of them: columns
// [col0, col1) of the row at line column base_x + col, where the palette index `idx[col]` (256..511,
// or 0 for transparent) is opaque and, with windows on, the window byte lets objects through.
// The colours are looked up in the 256 object colours at `object_palette`. Returns whether any
// record changed.
bool insert_object_row_avx512(void* tops, void* seconds, const uint8_t* win, bool windows_on, const uint16_t* idx,
                              int base_x, int col0, int col1, const uint16_t* object_palette, int32_t key,
                              uint32_t flags);

// Each RGB24 pixel of the first width & ~7 pixels written twice in a row into `out` and `out2`;
// returns how many pixels.
uint32_t widen_rgb24_2x_avx2(uint8_t* out, uint8_t* out2, const uint8_t* rgb, uint32_t width);

// The same for the first width & ~31 pixels on 512-bit lanes (three byte permutes per 32 pixels).
uint32_t widen_rgb24_2x_avx512(uint8_t* out, uint8_t* out2, const uint8_t* rgb, uint32_t width);

}  // namespace gba::hd
