// Rasterization of high-resolution rows: sampled affine layers at sub-pixel positions composed with
// the per-column layer records of the line, the cached native line, and whole recorded frames.
#include <cstring>
#include <stdexcept>

#include "gba/ppu/gba_hd_frame.h"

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

void GbaHighResolutionFrame::rasterize_row() {
    const uint32_t s = scale, W = width;
    const int64_t L = line_left;
    const size_t sub_bytes = size_t(W) * s * 3;
    if (rgb_surface.size() < size_t(row + 1) * s * sub_bytes) {
        mark_row_written(row);
        return;
    }
    const uint8_t mode1 = ((bldcnt >> 6) & 3) == 1;
    const BlendParams bp = row_blend_params(bldcnt, bldalpha, evy);
    // Per layer and sub-row: the start, the step per native column, and the offset of each of the
    // `s` sub-columns (kept for the whole row: scales up to 128).
    struct Sub {
        bool on = false;
        int64_t sx = 0, sy = 0, pa = 0, pc = 0;
        int32_t key = 0;
        SurfaceView view;
        int64_t ox[128], oy[128];
    } sub[2];
    for (int i = 0; i < 2; ++i) {
        const HdAffineLine& r = line_layers[i];
        sub[i].on = r.valid && ((sampled_layers >> (2 + i)) & 1);
        sub[i].key = int32_t((r.bgcnt & 3) * 256 + 128 + 2 + i);
        sub[i].view = surface_view(*this, uint32_t(i));
    }
    uint64_t sampled = 0;
    for (uint32_t j = 0; j < s; ++j) {
        for (int i = 0; i < 2; ++i) {
            if (!sub[i].on) continue;
            const HdAffineLine& r = line_layers[i];
            const int64_t pa_j = r.pa + (int64_t(j) * r.dpa) / s;
            const int64_t pc_j = r.pc + (int64_t(j) * r.dpc) / s;
            sub[i].pa = pa_j;
            sub[i].pc = pc_j;
            sub[i].sx = r.x0 + (int64_t(j) * r.step_x) / s - pa_j * L;
            sub[i].sy = r.y0 + (int64_t(j) * r.step_y) / s - pc_j * L;
            for (uint32_t k = 0; k < s; ++k) {
                sub[i].ox[k] = (pa_j * int64_t(k)) / s;
                sub[i].oy[k] = (pc_j * int64_t(k)) / s;
            }
        }
        uint8_t* out = rgb_surface.data() + (size_t(row) * s + j) * sub_bytes;
        // Position of native column x on each layer, stepped one column at a time.
        int64_t base_x[2] = {sub[0].sx, sub[1].sx}, base_y[2] = {sub[0].sy, sub[1].sy};
        for (uint32_t x = 0; x < W; ++x, base_x[0] += sub[0].pa, base_y[0] += sub[0].pc, base_x[1] += sub[1].pa,
                      base_y[1] += sub[1].pc) {
            uint8_t* px = out + size_t(x) * s * 3;
            if (black_pixels[x]) {
                std::memset(px, 0, size_t(s) * 3);
                continue;
            }
            const LayerPixel& top = top_row[x];
            const LayerPixel& second = second_row[x];
            const uint8_t wm = window_masks[x];
            bool sample = false;
            if ((mode1 || top.layer == 4) && top.first_target)
                sample = true;
            else if (sub[0].on && (wm & 0x4) && sub[0].key < top.key)
                sample = true;
            else if (sub[1].on && (wm & 0x8) && sub[1].key < top.key)
                sample = true;
            if (!sample) {
                uint8_t rgb[3];
                write_rgb(rgb, apply_colour_effect(bp, top, second));
                for (uint32_t k = 0; k < s; ++k) std::memcpy(px + k * 3, rgb, 3);
                continue;
            }
            const bool take[2] = {sub[0].on && ((wm >> 2) & 1), sub[1].on && ((wm >> 3) & 1)};
            // The column's candidate of each layer; only the colour differs from sample to sample.
            LayerPixel cand[2] = {affine_candidate(0, sub[0].key, 0, wm, bldcnt),
                                  affine_candidate(0, sub[1].key, 1, wm, bldcnt)};
            for (uint32_t k = 0; k < s; ++k) {
                LayerPixel t = top, sc = second;
                for (int i = 0; i < 2; ++i) {
                    if (!take[i]) continue;
                    ++sampled;
                    if (!sub[i].view.pixels ||
                        !sample_surface(sub[i].view, base_x[i] + sub[i].ox[k], base_y[i] + sub[i].oy[k], palette_copy,
                                        palette_unpacked, affine_filter, cand[i].colour))
                        continue;
                    layer_pixel_insert(t, sc, cand[i]);
                }
                write_rgb(px + k * 3, apply_colour_effect(bp, t, sc));
            }
        }
    }
    samples += sampled;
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
