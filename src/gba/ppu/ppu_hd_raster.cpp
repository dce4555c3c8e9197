// Rasterization of high-resolution rows: sampled affine layers at sub-pixel positions composed with
// the per-column layer records of the line, the cached native line, and whole recorded frames.
#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "gba/ppu/gba_hd_frame.h"
#include "gba/ppu/hd_raster_vector.h"
#include "gba/ppu/ppu_internal.h"

namespace gba {

namespace {

// Sample of affine layer i (background 2 + i) at one column with window control byte `wm`.
LayerPixel affine_candidate(uint16_t colour, int32_t key, uint32_t i, uint8_t wm, uint32_t bldcnt) {
    LayerPixel cand;
    cand.colour = colour;
    cand.key = key;
    cand.layer = uint8_t(2 + i);
    cand.first_target = (wm & 0x20) ? (bldcnt >> (2 + i)) & 1 : 0;
    cand.second_target = (bldcnt >> (10 + i)) & 1;
    cand.valid = 1;
    return cand;
}

// The effect parameters a frame's rows are composed with (brightness capped at 16).
inline BlendParams row_blend_params(uint16_t bldcnt, uint16_t bldalpha, uint32_t evy) {
    BlendParams p = blend_params(bldcnt, bldalpha, 0);
    p.evy = evy > 16 ? 16 : evy;
    return p;
}

// One affine surface as a row samples it: its indexed pixels, side and wrap rule.
struct SurfaceView {
    const uint8_t* pixels = nullptr;  // null = nothing to sample (no surface of the layer's size)
    int64_t size = 0;
    bool wrap = false;
};

// Colour of the surface at 24.8 position (X, Y); false where it is transparent or outside. With
// `filter`, a texel whose right, lower and diagonal neighbours are all opaque is mixed with them
// bilinearly.
inline bool sample_surface(const SurfaceView& v, int64_t X, int64_t Y, const uint16_t* palette_copy,
                           const uint64_t* palette_unpacked, bool filter, uint16_t& colour) {
    const int64_t size = v.size;
    const uint8_t* const pixels = v.pixels;
    int64_t tx = X >> 8, ty = Y >> 8;
    if (v.wrap) {
        tx &= size - 1;
        ty &= size - 1;
    } else if (tx < 0 || tx >= size || ty < 0 || ty >= size) {
        return false;
    }
    const uint8_t c = pixels[ty * size + tx];
    if (!c) return false;
    colour = palette_copy[c];
    if (!filter) return true;
    int64_t tx1 = tx + 1, ty1 = ty + 1;
    if (v.wrap) {
        tx1 &= size - 1;
        ty1 &= size - 1;
    } else if (tx1 == size || ty1 == size) {
        return true;
    }
    const uint8_t v10 = pixels[ty * size + tx1], v01 = pixels[ty1 * size + tx], v11 = pixels[ty1 * size + tx1];
    if (!v10 || !v01 || !v11) return true;
    const uint64_t fx = uint64_t(X & 255), fy = uint64_t(Y & 255);
    const uint64_t w00 = (256 - fx) * (256 - fy), w10 = fx * (256 - fy), w01 = (256 - fx) * fy, w11 = fx * fy;
    const uint64_t sum = palette_unpacked[c] * w00 + palette_unpacked[v10] * w10 + palette_unpacked[v01] * w01 +
                         palette_unpacked[v11] * w11 + (uint64_t(1) << 15) + (uint64_t(1) << 36) +
                         (uint64_t(1) << 57);
    const uint32_t red = uint32_t(sum >> 16) & 31, green = uint32_t(sum >> 37) & 31, blue = uint32_t(sum >> 58) & 31;
    colour = uint16_t(red | (green << 5) | (blue << 10));
    return true;
}

}  // namespace

void GbaHighResolutionFrame::compose_pixel(const LayerPixel& top, const LayerPixel& second, uint8_t* rgb) const {
    write_rgb(rgb, apply_colour_effect(row_blend_params(bldcnt, bldalpha, evy), top, second));
}

// The surface layer i samples on this line (the override first), or none when its size is not the
// layer's.
static SurfaceView surface_view(const GbaHighResolutionFrame& f, uint32_t i) {
    const HdAffineLine& r = f.line_layers[i];
    const HdIndexedSurface* so = f.surface_override[i];
    SurfaceView v;
    const uint8_t* pixels = so ? so->pixels.data() : f.surface_slots[i].pixels.data();
    const uint32_t surface_size = so ? so->size : f.surface_slots[i].size;
    v.size = int64_t(128) << (r.bgcnt >> 14);
    v.wrap = r.bgcnt & 0x2000;
    if (int64_t(surface_size) == v.size) v.pixels = pixels;
    return v;
}

bool GbaHighResolutionFrame::sample_layer(uint32_t i, int64_t X, int64_t Y, uint16_t& colour) const {
    const SurfaceView v = surface_view(*this, i);
    return v.pixels && sample_surface(v, X, Y, palette_copy, palette_unpacked, affine_filter, colour);
}

namespace {

// Palette index of a non-filtered surface at 24.8 position (X, Y), 0 where transparent or outside,
// with its colour (palette colour 0 for none). Without branches on the texel: rotated layers
// make opaque and transparent samples alternate unpredictably.
template <bool Wrap>
inline uint32_t sample_plain(const uint8_t* pixels, int64_t size, int64_t X, int64_t Y, const uint16_t* palette_copy,
                             uint16_t& colour) {
    int64_t tx = X >> 8, ty = Y >> 8;
    uint32_t c;
    if (Wrap) {
        tx &= size - 1;
        ty &= size - 1;
        c = pixels[ty * size + tx];
    } else {
        const bool inside = (uint64_t(tx) < uint64_t(size)) & (uint64_t(ty) < uint64_t(size));
        const int64_t at = inside ? ty * size + tx : 0;
        c = pixels[at];
        c = inside ? c : 0;
    }
    colour = palette_copy[c];
    return c;
}

// One layer's samples of a sub-row: W columns stepped by (pa, pc), s sub-columns each at the
// offsets (ox, oy). Every value is a parameter or a local, so that the byte stores cannot be taken
// to change them. Form 0: plain, outside = transparent; 1: plain, wrapped; 2: filtered.
template <int Form>
void sample_sub_row(uint16_t* __restrict colour, uint8_t* __restrict opaque, uint32_t W, uint32_t s, int64_t bx,
                    int64_t by, int64_t pa, int64_t pc, const int64_t* __restrict ox, const int64_t* __restrict oy,
                    SurfaceView v, const uint16_t* __restrict palette_copy, const uint64_t* __restrict unpacked) {
    const uint8_t* const pixels = v.pixels;
    const int64_t size = v.size;
    auto one = [&](int64_t X, int64_t Y, uint16_t& c) -> uint8_t {
        if (Form == 2) return uint8_t(sample_surface(v, X, Y, palette_copy, unpacked, true, c));
        return uint8_t(sample_plain<Form == 1>(pixels, size, X, Y, palette_copy, c) != 0);
    };
    if (s == 2) {
        const int64_t ox1 = ox[1], oy1 = oy[1];
        for (uint32_t x = 0; x < W; ++x, bx += pa, by += pc, colour += 2, opaque += 2) {
            opaque[0] = one(bx, by, colour[0]);
            opaque[1] = one(bx + ox1, by + oy1, colour[1]);
        }
        return;
    }
    for (uint32_t x = 0, n = 0; x < W; ++x, bx += pa, by += pc)
        for (uint32_t k = 0; k < s; ++k, ++n) opaque[n] = one(bx + ox[k], by + oy[k], colour[n]);
}

// Plain samples of sub-pixels [from, count) of a sub-row (the tail the vector sampler leaves).
template <bool Wrap>
void sample_plain_tail(uint16_t* colour, uint8_t* opaque, uint32_t from, uint32_t count, const hd::SubRowSteps& st,
                       const uint8_t* pixels, int64_t size, const uint16_t* palette_copy) {
    for (uint32_t n = from; n < count; ++n) {
        const int64_t x = n / st.s, k = n % st.s;
        opaque[n] = uint8_t(sample_plain<Wrap>(pixels, size, st.sx + st.pa * x + st.ox[k], st.sy + st.pc * x + st.oy[k],
                                               palette_copy, colour[n]) != 0);
    }
}

enum : uint8_t { kKeep = 0, kBlend = 1, kBrighten = 2, kDarken = 3 };

// A sub-row of 15-bit colours (W * s) from the per-column sources and codes (see
// work_out_row_columns) and the layers' samples: the scalar form of hd::compose_avx2.
void compose_sub_row(uint16_t* __restrict out, uint32_t W, uint32_t s, const hd::ComposeColumns& cols,
                     const uint16_t* __restrict col0, const uint16_t* __restrict col1,
                     const uint8_t* __restrict opq0, const uint8_t* __restrict opq1) {
    const uint16_t* __restrict const fix0 = cols.fix0;
    const uint16_t* __restrict const fix1 = cols.fix1;
    for (uint32_t x = 0; x < W; ++x) {
        uint16_t* const px = out + size_t(x) * s;
        const uint32_t code4 = cols.codes[x];
        const uint32_t take = cols.take[x];
        if (take == 0 && code4 == 0) {  // nothing sampled, or nothing taken and no effect
            const uint16_t c = fix0[x];
            for (uint32_t k = 0; k < s; ++k) px[k] = c;
            continue;
        }
        if ((code4 & 0x30303030u) == 0) {
            // No effect whatever the samples: the front colour of each sub-column as it is. The
            // four candidate colours of the column as one word (sources 0..3), chosen from by
            // shifts rather than through memory.
            const uint64_t fixed = uint64_t(fix0[x]) | (uint64_t(fix1[x]) << 16);
            const uint32_t take0 = take & 1, take1 = (take >> 1) & 1;
            for (uint32_t k = 0, n = x * s; k < s; ++k, ++n) {
                const uint32_t m = (take0 & opq0[n]) | ((take1 & opq1[n]) << 1);
                const uint64_t colours = fixed | (uint64_t(take0 ? col0[n] : 0) << 32) |
                                         (uint64_t(take1 ? col1[n] : 0) << 48);
                px[k] = uint16_t(colours >> (16 * ((code4 >> (8 * m)) & 3)));
            }
            continue;
        }
        for (uint32_t k = 0, n = x * s; k < s; ++k, ++n) px[k] = hd::compose_one(cols, n, s, col0, col1, opq0, opq1);
    }
}

// What decides the front pair codes of a row besides the records (see work_out_row_columns): the
// sampled layers' keys and blend target bits, and the blend mode.
struct PairRules {
    int32_t key[2] = {0, 0};
    uint32_t first[2] = {0, 0};
    uint8_t second[2] = {0, 0};
    uint32_t mode = 0;
};

// The four front pair codes of a pair of records under window byte wm, by set of opaque samples.
uint32_t work_out_pair_code(const PairRules& r, const LayerPixel& top, const LayerPixel& second, uint8_t wm) {
    LayerPixel cands[4] = {top, second, LayerPixel{}, LayerPixel{}};
    for (int i = 0; i < 2; ++i) {
        LayerPixel& c = cands[2 + i];
        c.colour = uint16_t(2 + i);
        c.key = r.key[i];
        c.layer = uint8_t(2 + i);
        c.first_target = uint8_t((wm & 0x20) ? r.first[i] : 0);
        c.second_target = r.second[i];
        c.valid = 1;
    }
    cands[0].colour = 0;
    cands[1].colour = 1;
    uint32_t code4 = 0;
    for (uint32_t m = 0; m < 4; ++m) {
        LayerPixel t = cands[0], sc = cands[1];
        if (m & 1) layer_pixel_insert(t, sc, cands[2]);
        if (m & 2) layer_pixel_insert(t, sc, cands[3]);
        uint8_t op = kKeep;
        const uint8_t bright = uint8_t(r.mode == 2 ? kBrighten : r.mode == 3 ? kDarken : kKeep);
        if (t.layer == 4 || r.mode == 1) {
            if (t.first_target)
                op = (sc.valid && sc.second_target && !(t.layer == 4 && sc.layer == 4)) ? uint8_t(kBlend) : bright;
        } else if ((r.mode == 2 || r.mode == 3) && t.first_target) {
            op = bright;
        }
        code4 |= uint32_t((t.colour & 3) | ((sc.colour & 3) << 2) | (op << 4)) << (8 * m);
    }
    return code4;
}

// A column's codes where the 512-bit column pass found none in the table: worked out and kept,
// as work_out_row_columns' own lookup does. Everything it reads is copied here, so that handing
// it out leaves the row's values in registers.
struct MissedCodes {
    GbaHighResolutionFrame::PairCode* known = nullptr;
    PairRules rules;
    const LayerPixel* tops = nullptr;
    const LayerPixel* seconds = nullptr;
    const uint8_t* masks = nullptr;
};

uint64_t missed_codes(void* context, uint32_t x) {
    const MissedCodes& c = *static_cast<const MissedCodes*>(context);
    const LayerPixel& top = c.tops[x];
    const LayerPixel& second = c.seconds[x];
    uint64_t sig_top, sig_second;
    std::memcpy(&sig_top, reinterpret_cast<const unsigned char*>(&top) + offsetof(LayerPixel, key), 8);
    std::memcpy(&sig_second, reinterpret_cast<const unsigned char*>(&second) + offsetof(LayerPixel, key), 8);
    const uint8_t wm = c.masks[x];
    const uint32_t effects = wm & 0x20;
    GbaHighResolutionFrame::PairCode& e = c.known[GbaHighResolutionFrame::pair_code_slot(sig_top, sig_second, effects)];
    if (!(e.valid && e.top == sig_top && e.second == sig_second && e.effects == effects)) {
        e.top = sig_top;
        e.second = sig_second;
        e.effects = effects;
        e.code4 = work_out_pair_code(c.rules, top, second, wm);
        e.valid = true;
    }
    return e.code4;
}

// Per layer and sub-row: the start, the step per native column, and the offset of each of the
// `s` sub-columns (kept for the whole row: scales up to 128).
struct SubRowLayer {
    bool on = false;
    int64_t sx = 0, sy = 0, pa = 0, pc = 0;
    int32_t key = 0;
    SurfaceView view;
    int64_t ox[128], oy[128];
};

// Which affine layers the row samples, with their keys and surfaces.
void start_row_layers(const GbaHighResolutionFrame& f, SubRowLayer (&sub)[2]) {
    for (int i = 0; i < 2; ++i) {
        const HdAffineLine& r = f.line_layers[i];
        sub[i].on = r.valid && ((f.sampled_layers >> (2 + i)) & 1);
        sub[i].key = int32_t((r.bgcnt & 3) * 256 + 128 + 2 + i);
        sub[i].view = surface_view(f, uint32_t(i));
    }
}

PairRules row_pair_rules(uint16_t bldcnt, uint32_t mode, const SubRowLayer (&sub)[2]) {
    PairRules rules;
    rules.key[0] = sub[0].key;
    rules.key[1] = sub[1].key;
    rules.first[0] = (bldcnt >> 2) & 1;
    rules.first[1] = (bldcnt >> 3) & 1;
    rules.second[0] = (bldcnt >> 10) & 1;
    rules.second[1] = (bldcnt >> 11) & 1;
    rules.mode = mode;
    return rules;
}

// What every sub-row shares per column, as sources 0 and 1 of its front pair codes:
// - black: source 0 = colour 0, no layer taken, code 0 (source 0, no effect);
// - nothing sampled changes the column: source 0 = its finished colour, code 0;
// - sampled: sources 0 and 1 = its top and second records, the layers taken there (bit 0
//   BG2, bit 1 BG3, by the window) and one code per set of opaque samples (bit 0 BG2, bit 1
//   BG3): the front source in bits 0..1 and the second in bits 2..3 (0 top, 1 second, 2 BG2
//   sample, 3 BG3 sample), the effect in bits 4..5. Which records end up in front, and the
//   effect applied to them, do not depend on the sampled colours.
// Fills the four arrays for the row's W columns; returns the samples one sub-row shows (summed
// over the columns).
uint64_t work_out_row_columns(GbaHighResolutionFrame& f, const PairRules& rules, const SubRowLayer (&sub)[2],
                              bool mode1, uint16_t* __restrict const fix0, uint16_t* __restrict const fix1,
                              uint32_t* __restrict const code_words, uint8_t* __restrict const take_columns) {
    const uint32_t W = f.width;
    const LayerPixel* __restrict const tops = f.top_row.data();
    const LayerPixel* __restrict const seconds = f.second_row.data();
    const uint8_t* __restrict const masks = f.window_masks.data();
    const uint8_t* __restrict const blacks = f.black_pixels.data();
    const bool on0 = sub[0].on, on1 = sub[1].on;
    const int32_t key0 = sub[0].key, key1 = sub[1].key;
    // Neighbouring columns mostly hold the same records but for their colours: their codes are
    // the same, so they are worked out again only when a key, a flag or the effect bit changes.
    // A record's key and four flag bytes, the eight bytes after its colour, as one word.
    auto signature = [](const LayerPixel& p) {
        uint64_t sig;
        std::memcpy(&sig, reinterpret_cast<const unsigned char*>(&p) + offsetof(LayerPixel, key), 8);
        return sig;
    };
    static_assert(offsetof(LayerPixel, layer) == offsetof(LayerPixel, key) + 4 &&
                      offsetof(LayerPixel, valid) == offsetof(LayerPixel, layer) + 3,
                  "the key and four flag bytes in a row");
    // The codes of a pair of records and the effect bit; the same pairs recur along a row, so
    // each is worked out once per row (a small table by hash; a clash works the code out again).
    auto work_out_code = [&](const LayerPixel& top, const LayerPixel& second, uint8_t wm) {
        return work_out_pair_code(rules, top, second, wm);
    };
    constexpr size_t kPairCodes = 256;
    const uint64_t context = uint64_t(f.bldcnt) | (uint64_t(key0 & 0xFFFF) << 16) | (uint64_t(key1 & 0xFFFF) << 32);
    if (f.pair_codes.size() != kPairCodes || f.pair_codes_context != context) {
        f.pair_codes.assign(kPairCodes, GbaHighResolutionFrame::PairCode{});
        f.pair_codes_context = context;
    }
    GbaHighResolutionFrame::PairCode* const known = f.pair_codes.data();
    // Every column that is not black takes its top and second records as sources 0 and 1 and
    // the layers its window lets through. A column whose front pair no sample can change (every
    // sampled layer behind its top, and its top not a first target that blends with what is
    // behind) gets the same codes for every set of opaque samples: its own pair and effect.
    uint64_t takes_per_sub_row = 0;
    // The layers taken by window control byte: the same for the whole row.
    uint8_t take_of[64];
    for (uint32_t wm = 0; wm < 64; ++wm)
        take_of[wm] = uint8_t(uint32_t(on0 & ((wm >> 2) & 1)) | (uint32_t(on1 & ((wm >> 3) & 1)) << 1));
    // What a column's records and window byte give: its codes, the layers it takes and its
    // samples per sub-row. Worked out once per run of columns alike (out of the column loop, to
    // keep that loop's values in registers).
    struct RunCodes {
        uint32_t code = 0, take = 0, samples = 0;
    };
    auto run_codes = [&](const LayerPixel& top, const LayerPixel& second, uint8_t wm, uint64_t sig_top,
                         uint64_t sig_second) __attribute__((noinline)) -> uint64_t {
        // (Packed in one word, as hd::pack_column_codes does: a struct returned from this call
        // would be put together on the stack and read back at once.)
        const uint32_t take = take_of[wm & 63];
        const uint32_t samples = hd::shown_samples(take, mode1, top.layer, top.first_target, top.key, key0, key1);
        const uint32_t effects = wm & 0x20;
        GbaHighResolutionFrame::PairCode& e =
            known[GbaHighResolutionFrame::pair_code_slot(sig_top, sig_second, effects)];
        if (!(e.valid && e.top == sig_top && e.second == sig_second && e.effects == effects)) {
            e.top = sig_top;
            e.second = sig_second;
            e.effects = effects;
            e.code4 = work_out_code(top, second, wm);
            e.valid = true;
        }
        return hd::pack_column_codes(e.code4, take, samples);
    };
    // The last column that was not black: its signatures and window byte, and what they gave. A
    // column equal to it in all three takes the same.
    uint64_t run_top = 0, run_second = 0;
    uint32_t run_wm = 0x100;
    RunCodes run;
    // The 512-bit form does blocks of 16 columns; the columns after them start a run afresh.
    uint32_t columns_done = 0;
    if (hd::raster_wide_vectors()) {
        MissedCodes missed;
        missed.known = known;
        missed.rules = rules;
        missed.tops = tops;
        missed.seconds = seconds;
        missed.masks = masks;
        hd::ColumnCodesTable table;
        table.known = known;
        std::memcpy(table.take_of, take_of, sizeof table.take_of);
        table.mode1 = mode1;
        table.key0 = key0;
        table.key1 = key1;
        table.missed = missed_codes;
        table.context = &missed;
        columns_done = hd::column_codes_avx512(fix0, fix1, code_words, take_columns, tops, seconds, masks, blacks, W,
                                               table, takes_per_sub_row);
    }
    for (uint32_t x = columns_done; x < W; ++x) {
        if (blacks[x]) {
            fix0[x] = 0;
            fix1[x] = 0;
            code_words[x] = 0;
            take_columns[x] = 0;
            continue;
        }
        const LayerPixel& top = tops[x];
        const LayerPixel& second = seconds[x];
        const uint8_t wm = masks[x];
        fix0[x] = top.colour;
        fix1[x] = second.colour;
        const uint64_t sig_top = signature(top), sig_second = signature(second);
        if (sig_top != run_top || sig_second != run_second || wm != run_wm) {
            run_top = sig_top;
            run_second = sig_second;
            run_wm = wm;
            const uint64_t r = run_codes(top, second, wm, sig_top, sig_second);
            run.code = uint32_t(r);
            run.take = uint32_t(r >> 32) & 0xFF;
            run.samples = uint32_t(r >> 40) & 0xFF;
        }
        take_columns[x] = uint8_t(run.take);
        code_words[x] = run.code;
        takes_per_sub_row += run.samples;
    }
    return takes_per_sub_row;
}

// The start and steps of sub-row j of layer `r` (native column left edge L).
void step_sub_row(const HdAffineLine& r, uint32_t j, uint32_t s, int64_t L, SubRowLayer& u) {
    const int64_t pa_j = r.pa + (int64_t(j) * r.dpa) / s;
    const int64_t pc_j = r.pc + (int64_t(j) * r.dpc) / s;
    u.pa = pa_j;
    u.pc = pc_j;
    u.sx = r.x0 + (int64_t(j) * r.step_x) / s - pa_j * L;
    u.sy = r.y0 + (int64_t(j) * r.step_y) / s - pc_j * L;
    for (uint32_t k = 0; k < s; ++k) {
        u.ox[k] = (pa_j * int64_t(k)) / s;
        u.oy[k] = (pc_j * int64_t(k)) / s;
    }
}

// Whether a layer's sub-row before took the texel-run sampler, and from which start and texel
// row. A sub-row with the same start on the same texel row reads the same texels.
struct TexelRunsBefore {
    bool known = false;
    int64_t sx = 0, ty = 0;
};

// Layer i's whole sub-row (colour and opacity of every sub-column) into its sample arrays.
void sample_layer_sub_row(GbaHighResolutionFrame& f, int i, const SubRowLayer& u, bool vectors, bool wide,
                          TexelRunsBefore& before) {
    const uint32_t W = f.width, s = f.scale, count = W * s;
    const bool runs_known = before.known;
    before.known = false;
    uint16_t* const colour = f.sample_colours[i].data();
    uint8_t* const opaque = f.sample_opaque[i].data();
    const SurfaceView& v = u.view;
    const uint16_t* const palette_copy = f.palette_copy;
    if (!v.pixels) {
        std::memset(opaque, 0, size_t(W) * s);
        return;
    }
    hd::SubRowSteps st;
    st.sx = u.sx;
    st.sy = u.sy;
    st.pa = u.pa;
    st.pc = u.pc;
    st.ox = u.ox;
    st.oy = u.oy;
    st.s = s;
    if (!f.affine_filter && vectors && hd::texel_runs_fit(st)) {
        // (The samples of the sub-row before are still in the layer's arrays.)
        const int64_t ty = st.sy >> 8;
        if (!(runs_known && before.sx == st.sx && before.ty == ty))
            hd::sample_texel_runs(colour, opaque, count, st, v.pixels, uint32_t(v.size), v.wrap, palette_copy);
        before.known = true;
        before.sx = st.sx;
        before.ty = ty;
    } else if (!f.affine_filter && vectors && hd::plain_samples_fit(st, count)) {
        const uint32_t done =
            wide ? hd::sample_plain_avx512(colour, opaque, count, st, v.pixels, uint32_t(v.size), v.wrap, palette_copy)
                 : hd::sample_plain_avx2(colour, opaque, count, st, v.pixels, uint32_t(v.size), v.wrap, palette_copy);
        if (v.wrap)
            sample_plain_tail<true>(colour, opaque, done, count, st, v.pixels, v.size, palette_copy);
        else
            sample_plain_tail<false>(colour, opaque, done, count, st, v.pixels, v.size, palette_copy);
    } else if (f.affine_filter) {
        sample_sub_row<2>(colour, opaque, W, s, u.sx, u.sy, u.pa, u.pc, u.ox, u.oy, v, palette_copy,
                          f.palette_unpacked);
    } else if (v.wrap) {
        sample_sub_row<1>(colour, opaque, W, s, u.sx, u.sy, u.pa, u.pc, u.ox, u.oy, v, palette_copy,
                          f.palette_unpacked);
    } else {
        sample_sub_row<0>(colour, opaque, W, s, u.sx, u.sy, u.pa, u.pc, u.ox, u.oy, v, palette_copy,
                          f.palette_unpacked);
    }
}

// One sub-row composed from the columns and the layers' samples, as RGB24 at `out`.
void compose_sub_row_rgb(GbaHighResolutionFrame& f, uint8_t* out, const hd::ComposeColumns& columns, bool vectors,
                         bool wide) {
    const uint32_t W = f.width, s = f.scale, count = W * s;
    uint16_t* const colours = f.sub_row_colours.data();
    uint32_t start = 0;  // sub-pixels already in the surface
    if (vectors) {
        const uint16_t* const c0 = f.sample_colours[0].data();
        const uint16_t* const c1 = f.sample_colours[1].data();
        const uint8_t* const o0 = f.sample_opaque[0].data();
        const uint8_t* const o1 = f.sample_opaque[1].data();
        if (wide) {
            // Blocks of 32 sub-pixels, then the 256-bit form from the first column after them.
            start = hd::compose_avx512(out, count, s, columns, c0, c1, o0, o1);
            hd::ComposeColumns rest = columns;
            const uint32_t x0 = start / s;
            rest.fix0 += x0;
            rest.fix1 += x0;
            rest.codes += x0;
            rest.take += x0;
            if (count - start >= 8)
                start += hd::compose_avx2(out + size_t(start) * 3, count - start, s, rest, c0 + start, c1 + start,
                                          o0 + start, o1 + start);
        } else {
            start = hd::compose_avx2(out, count, s, columns, c0, c1, o0, o1);
        }
        for (uint32_t n = start; n < count; ++n) colours[n] = hd::compose_one(columns, n, s, c0, c1, o0, o1);
    } else {
        compose_sub_row(colours, W, s, columns, f.sample_colours[0].data(), f.sample_colours[1].data(),
                        f.sample_opaque[0].data(), f.sample_opaque[1].data());
    }
    // RGB24 through the span compositor's vector pass, a native row's worth at a time.
    for (size_t done = start; done < count; done += GbaPpu::kMaxWidth) {
        const size_t n = count - done < GbaPpu::kMaxWidth ? count - done : GbaPpu::kMaxWidth;
        span_rgb24_row(out + done * 3, colours + done, int(n));
    }
}

}  // namespace

void GbaHighResolutionFrame::rasterize_row() {
    const uint32_t s = scale, W = width;
    const size_t sub_bytes = size_t(W) * s * 3;
    if (rgb_surface.size() < size_t(row + 1) * s * sub_bytes) {
        mark_row_written(row);
        return;
    }
    const uint8_t mode1 = ((bldcnt >> 6) & 3) == 1;
    const BlendParams bp = row_blend_params(bldcnt, bldalpha, evy);
    SubRowLayer sub[2];
    start_row_layers(*this, sub);
    // The arrays are padded for the vector composer, which reads 4 entries past a block.
    static thread_local uint16_t fix0_row[GbaPpu::kMaxWidth + 8], fix1_row[GbaPpu::kMaxWidth + 8];
    static thread_local uint32_t code_row[GbaPpu::kMaxWidth + 8];
    static thread_local uint8_t take_row[GbaPpu::kMaxWidth + 8];
    hd::ComposeColumns columns;
    columns.fix0 = fix0_row;
    columns.fix1 = fix1_row;
    columns.codes = code_row;
    columns.take = take_row;
    columns.eva = bp.eva;
    columns.evb = bp.evb;
    columns.evy = bp.evy;
    const uint64_t takes_per_sub_row = work_out_row_columns(*this, row_pair_rules(bldcnt, bp.mode, sub), sub, mode1,
                                                            fix0_row, fix1_row, code_row, take_row);
    for (int i = 0; i < 2; ++i) {
        if (sample_colours[i].size() < size_t(W) * s) {
            sample_colours[i].resize(size_t(W) * s);
            sample_opaque[i].resize(size_t(W) * s);
        }
    }
    if (sub_row_colours.size() < size_t(W) * s) sub_row_colours.resize(size_t(W) * s);
    // The vector forms work on blocks of 8 sub-pixels of whole columns: s must divide 8.
    const bool vectors = hd::raster_vectors() && 8 % s == 0;
    const bool wide = vectors && hd::raster_wide_vectors();
    TexelRunsBefore runs[2];
    for (uint32_t j = 0; j < s; ++j) {
        for (int i = 0; i < 2; ++i)
            if (sub[i].on) step_sub_row(line_layers[i], j, s, int64_t(line_left), sub[i]);
        // Each sampled layer's whole sub-row first, then the composition reads them: two short
        // loops instead of one with everything live.
        for (int i = 0; i < 2; ++i)
            if (sub[i].on) sample_layer_sub_row(*this, i, sub[i], vectors, wide, runs[i]);
        compose_sub_row_rgb(*this, rgb_surface.data() + (size_t(row) * s + j) * sub_bytes, columns, vectors, wide);
    }
    samples += takes_per_sub_row * s * s;
    mark_row_written(row);
}

bool GbaHighResolutionFrame::compose_cached_line(uint8_t* out, uint16_t dispcnt) {
    const uint32_t mode = dispcnt & 7;
    uint32_t enabled = 0;
    if (mode == 1 && (dispcnt & 0x400)) enabled = 0x4;
    if (mode == 2) enabled = ((dispcnt & 0x400) ? 0x4 : 0) | ((dispcnt & 0x800) ? 0x8 : 0);
    if (!out || !deferred_raster || width != 240 || height != 160 || line_left != 0) return false;
    if (!enabled || (enabled & sampled_layers) != enabled) return false;
    if (!draw_in_progress || row >= draw_in_progress->rows.size() || draw_in_progress->rows[row].kind != 1)
        return false;
    const bool saved_filter = affine_filter;
    affine_filter = false;
    for (uint32_t x = 0; x < 240; ++x) {
        if (black_pixels[x]) {
            std::memset(out + x * 3, 0, 3);
            continue;
        }
        LayerPixel t = top_row[x], sc = second_row[x];
        const uint8_t wm = window_masks[x];
        for (uint32_t i = 0; i < 2; ++i) {
            const HdAffineLine& r = line_layers[i];
            if (!r.valid || !((wm >> (2 + i)) & 1)) continue;
            uint16_t colour;
            if (!sample_layer(i, r.x0 + int64_t(x) * r.pa, r.y0 + int64_t(x) * r.pc, colour)) continue;
            const int32_t key = int32_t((r.bgcnt & 3) * 256 + 128 + 2 + i);
            layer_pixel_insert(t, sc, affine_candidate(colour, key, i, wm, bldcnt));
        }
        compose_pixel(t, sc, out + x * 3);
    }
    affine_filter = saved_filter;
    ++cached_lines;
    return true;
}

std::vector<uint8_t> GbaHighResolutionFrame::rasterize_draw_frame(const DrawFrame& f) {
    if (f.width < 240 || f.width > 1280 || f.height < 160 || f.height > 864 || f.scale < 2 || f.scale > 128 ||
        f.rows.size() != f.height)
        throw std::invalid_argument("invalid HD draw frame");
    GbaHighResolutionFrame w(f.scale);
    w.width = f.width;
    w.height = f.height;
    uint64_t bytes = 0;
    {
        unsigned __int128 v = (unsigned __int128)f.width * f.height * f.scale * f.scale * 3;
        if (v > (unsigned __int128)INT64_MAX)
            throw std::length_error("high-resolution RGB surface exceeds host allocation limits");
        bytes = uint64_t(v);
    }
    w.rgb_surface.assign(size_t(bytes), 0);
    w.row_written.assign(f.height, 0);
    for (uint32_t r = 0; r < f.height; ++r) {
        const DrawRow& d = f.rows[r];
        if (d.kind == 2) {
            if (d.rgb.size() != size_t(f.width) * 3) throw std::invalid_argument("invalid HD upscale row");
            w.submit_rgb_row(r, d.rgb.data());
            continue;
        }
        if (d.kind != 1 || d.top_row.size() != f.width || d.second_row.size() != f.width ||
            d.window_masks.size() != f.width || d.black_pixels.size() != f.width)
            throw std::invalid_argument("incomplete HD draw row");
        w.sampled_layers = 0;
        for (uint32_t i = 0; i < 2; ++i) {
            const HdAffineLine& l = d.layers[i];
            w.surface_override[i] = nullptr;
            if (!l.valid) continue;
            const auto& s = d.surfaces[i];
            const uint32_t size = 128u << (l.bgcnt >> 14);
            if (l.layer != i || !s || s->size != size || s->pixels.size() != size_t(size) * size)
                throw std::invalid_argument("invalid HD indexed surface");
            w.surface_override[i] = s.get();
            w.sampled_layers |= 1u << (2 + i);
        }
        w.line_left = d.line_left;
        w.row = r;
        w.bldcnt = d.bldcnt;
        w.bldalpha = d.bldalpha;
        w.evy = d.evy;
        w.affine_filter = d.affine_filter != 0;
        w.line_layers[0] = d.layers[0];
        w.line_layers[1] = d.layers[1];
        for (uint32_t k = 0; k < 256; ++k) {
            const uint16_t c = d.palette[k];
            w.palette_copy[k] = c;
            w.palette_unpacked[k] =
                uint64_t(c & 31) | (uint64_t((c >> 5) & 31) << 21) | (uint64_t((c >> 10) & 31) << 42);
        }
        w.top_row = d.top_row;
        w.second_row = d.second_row;
        w.window_masks = d.window_masks;
        w.black_pixels = d.black_pixels;
        w.rasterize_row();
    }
    return std::move(w.rgb_surface);
}

}  // namespace gba
