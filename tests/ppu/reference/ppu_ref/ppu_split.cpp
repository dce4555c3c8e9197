// Split-layer region renderer: the native passes run once per picture over the masked pixels.
#include "ppu_ref/ppu_split.h"

#include <cstring>

#include "ppu_ref/ppu_internal.h"
#include "ppu_ref/ppu_overrides.h"

namespace gba_ref {

// Draws the masked pixels of a mode-0 line twice from the same registers and memories: once as the
// complete picture with background 0's coverage, once with hidden layers and flagged objects held
// back. render_split_layer_regions checks every input first, then turns the rectangles into a mask
// per line and calls the line renderer. Each pass gathers a top and second candidate per pixel,
// starting from the backdrop, and both are resolved with the same blend settings at the end.
// Pixels outside the mask keep what the buffers held.
void render_line_split_layers(uint8_t* full_picture, uint32_t line, uint16_t dispcnt, const uint8_t* regs,
                              const uint8_t* vram, const uint8_t* oam, const uint8_t* palette,
                              const SplitLayerSource& src, const SplitLayerTarget& dst, const uint8_t* mask) {
    uint8_t objwin[240];
    const bool use_objwin = dispcnt & 0x8000;
    // objwin stays uninitialised when DISPCNT bit 15 is clear, so use_objwin must go along with it
    // to native_window_row.
    if (use_objwin) {
        std::memset(objwin, 0, sizeof objwin);
        obj_window_mask_line(objwin, line, uint8_t(dispcnt), vram, oam);
    }
    uint8_t w_full[240], w_plain[240], row1[240], row2[240];
    native_window_row(w_full, line, dispcnt, regs, objwin, use_objwin);
    const bool win01 = dispcnt & 0x6000;
    if (win01) native_window_row(w_plain, line, uint16_t(dispcnt & 0x7FFF), regs, nullptr, false);
    for (uint32_t x = 0; x < 240; ++x) {
        row1[x] = mask[x] ? w_full[x] : 0;
        // Without keep_object_window the second picture obeys windows 0 and 1 only, or gets 0x3F
        // (all five layers plus effects) when both are off. w_plain is filled only if win01 is
        // set.
        row2[x] = mask[x] ? (src.keep_object_window ? w_full[x] : win01 ? w_plain[x] : uint8_t(0x3F)) : 0;
    }

    LayerPixel top1[240], second1[240], top2[240], second2[240];
    NativeLineContext c[2];
    for (int k = 0; k < 2; ++k) {
        c[k].line = line;
        c[k].dispcnt = dispcnt;
        c[k].regs = regs;
        c[k].vram = vram;
        c[k].oam = oam;
        c[k].palette = palette;
        c[k].region = mask;
        c[k].use_projection = false;
        c[k].bldcnt = rd16(regs, 0x50);
    }
    c[0].window = row1;
    c[0].top = top1;
    c[0].second = second1;
    c[0].layer_mask = 0x1F;
    c[0].coverage = dst.coverage_map + size_t(line) * 240;
    c[1].window = row2;
    c[1].top = top2;
    c[1].second = second2;
    // Hidden bits are inverted into drawn bits: hidden_layers 0x11 leaves 0x0E, backgrounds 1 to 3
    // without objects.
    c[1].layer_mask = uint8_t(~src.hidden_layers & 0x1F);
    for (uint32_t x = 0; x < 240; ++x)
        if (mask[x]) c[0].coverage[x] = 0;
    native_fill_backdrop(c[0]);
    native_fill_backdrop(c[1]);

    if ((dispcnt & 7) == 0) {
        // Each row holds a background and the offsets of its control and scroll registers:
        // background 2 has 0x08 + 2 * 2 = 0x0C and 0x10 + 4 * 2 = 0x18.
        static const uint32_t order[4][3] = {{3, 0x0E, 0x1C}, {2, 0x0C, 0x18}, {1, 0x0A, 0x14}, {0, 0x08, 0x10}};
        for (const auto& o : order) {
            const bool enabled = (dispcnt >> (8 + o[0])) & 1;
            // Background 0 always walks in the first picture so that its coverage is known.
            if (enabled || o[0] == 0) render_text_bg_line(c[0], o[0], o[1], o[2], enabled);
            if (enabled) render_text_bg_line(c[1], o[0], o[1], o[2], true);
        }
    }
    if (dispcnt & 0x1000) {
        for (int i = 127; i >= 0; --i) {
            const uint16_t a0 = rd16(oam, uint32_t(i) * 8);
            if (!src.object_flags[i] || (a0 & 0x200)) {
                render_object(c[0], uint32_t(i), false);
                render_object(c[1], uint32_t(i), false);
            } else {
                render_object(c[0], uint32_t(i), false);
                // A flagged object with attribute 0 bits 8 and 9 clear is left out of the second
                // picture; with only bit 8 set (affine, normal size) it is still drawn, with the
                // last argument true.
                if (a0 & 0x100) render_object(c[1], uint32_t(i), true);
            }
        }
    }
    const BlendParams bp = blend_params(c[0].bldcnt, rd16(regs, 0x52), rd16(regs, 0x54));
    for (uint32_t x = 0; x < 240; ++x) {
        if (!mask[x]) continue;
        write_rgb(dst.second_picture + (size_t(line) * 240 + x) * 3, apply_colour_effect(bp, top2[x], second2[x]));
        write_rgb(full_picture + size_t(line) * 720 + x * 3, apply_colour_effect(bp, top1[x], second1[x]));
    }
}

int render_split_layer_regions(const SplitLayerSource* s, const SplitLayerTarget* t) {
    if (!s || !t) return 0;
    if (s->registers_size <= 95 || s->vram_size != 0x18000 || s->oam_size != 0x400 || s->palette_size != 0x400)
        return 0;
    if (!s->registers || !s->vram || !s->oam || !s->palette) return 0;
    if (s->region_count > 32 || (s->region_count && !s->regions)) return 0;
    if (!t->full_picture || !t->second_picture || !t->coverage_map) return 0;
    if (t->full_picture_size < 115200 || t->second_picture_size < 115200 || t->coverage_map_size < 38400) return 0;
    if (s->hidden_layers > 31) return 0;
    const uint16_t dispcnt = rd16(s->registers, 0);
    // Refuses any mode but 0, and forced blank (bit 7).
    if (dispcnt & 0x87) return 0;
    // Background 0 must use 16-colour tiles and a 256x256 map.
    if (rd16(s->registers, 0x08) & 0xC080) return 0;
    if (ppu_screen_image_override() || ppu_obj_projection() || ppu_layer_override()) return 0;
    if (s->keep_object_window) {
        for (uint32_t i = 0; i < 128; ++i) {
            const uint16_t a0 = rd16(s->oam, i * 8);
            if (s->object_flags[i] && ((a0 >> 10) & 3) == 2 && !(a0 & 0x200)) return 0;
        }
    }
    // Rectangle arithmetic in 64 bits: plugin coordinates near the 32-bit limits must not wrap.
    for (uint64_t r = 0; r < s->region_count; ++r) {
        // The cast also rejects negative heights: -1 becomes 4294967295, above 160. x and y may
        // lie off screen, since they are clipped below.
        const SplitRegion& g = s->regions[r];
        if (g.width < 0 || g.width > 240 || uint32_t(g.height) > 160) return 0;
    }
    uint8_t mask[240];
    for (int64_t line = 0; line < 160; ++line) {
        std::memset(mask, 0, sizeof mask);
        bool any = false;
        for (uint64_t r = 0; r < s->region_count; ++r) {
            const SplitRegion& g = s->regions[r];
            if (!(int64_t(g.y) <= line && line < int64_t(g.y) + int64_t(g.height))) continue;
            const int64_t x0 = g.x > 0 ? int64_t(g.x) : 0;
            const int64_t x1e = int64_t(g.x) + int64_t(g.width);
            // The span is half-open and clipped: x = -5 with width 20 marks columns 0 to 14.
            const int64_t x1 = x1e < 240 ? x1e : 240;
            for (int64_t x = x0; x < x1; ++x) {
                mask[x] = 1;
                any = true;
            }
        }
        if (any)
            render_line_split_layers(t->full_picture, uint32_t(line), dispcnt, s->registers, s->vram, s->oam,
                                     s->palette, *s, *t, mask);
    }
    // Also returned when no rectangle touches the screen, with nothing written.
    return 1;
}

}  // namespace gba_ref
