// Passes shared by the native compositor and the split-layer renderer. Internal to the unit.
#pragma once

#include <cstdint>

#include "gba/ppu/ppu_layer_pixel.h"

namespace gba {

// One line of one picture being composed at native width.
struct NativeLineContext {
    uint32_t line = 0;
    uint16_t dispcnt = 0;
    const uint8_t* regs = nullptr;
    const uint8_t* vram = nullptr;
    const uint8_t* oam = nullptr;
    const uint8_t* palette = nullptr;
    const uint8_t* window = nullptr;  // 240 window control bytes
    LayerPixel* top = nullptr;
    LayerPixel* second = nullptr;
    LayerPixel* capture = nullptr;   // plugin capture row, or null (no capture)
    const uint8_t* region = nullptr; // only pixels with a non-zero byte are drawn; null = all
    uint8_t* coverage = nullptr;     // BG0 coverage row (split renderer), or null
    uint8_t layer_mask = 0x1F;       // bits 0..3 backgrounds, bit 4 objects: layers this picture takes
    bool use_projection = true;      // ask the plugin sprite projection per object
    uint16_t bldcnt = 0;
};

constexpr uint32_t kVramSize = 0x18000;

}  // namespace gba

#include "gba/ppu/ppu_layer_pixel.h"

namespace gba {

// Window control row of a native line (240 bytes). `objwin` is the object window mask or null.
void native_window_row(uint8_t* out, uint32_t line, uint16_t dispcnt, const uint8_t* regs, const uint8_t* objwin,
                       bool use_objwin);
// Sets mask[x] = 1 where an object-window object has an opaque pixel on the line; the caller clears it.
void obj_window_mask_line(uint8_t* mask, uint32_t line, uint8_t dispcnt_low, const uint8_t* vram, const uint8_t* oam);

void render_text_bg_line(NativeLineContext& c, uint32_t n, uint32_t cnt_off, uint32_t scroll_off, bool draw);
void render_affine_bg_line(NativeLineContext& c, uint32_t n);
void render_bitmap_bg_line(NativeLineContext& c);
// Draws OAM entry i into the context; `force_double` draws an affine object in its doubled box and
// skips a regular one.
void render_object(NativeLineContext& c, uint32_t i, bool force_double);
void render_objects(NativeLineContext& c);

// Vertical extent of each drawable OAM entry (normal and semi-transparent objects at their own
// position): drawn only on lines top_line .. top_line + box_height - 1; box_height 0 = never.
struct ObjExtents {
    int16_t top_line[128];
    uint8_t box_height[128];
    // The same per native line: the entries whose box covers the line, highest index first.
    uint8_t line_count[160];
    uint8_t line_objects[160][128];
};
const ObjExtents& obj_extents(const uint8_t* oam);
// Span compositor: the whole line of video modes 0..2 without plugin overrides, sprite projection or
// extended-view hooks. Each background is decoded into a row of palette indexes a tile row at a
// time, then every layer, object and the backdrop competes per column as one packed integer (key in
// the high bits), keeping the two smallest, and the colour effect runs on the front pair. `win` holds
// `width` window control bytes; native column 0 sits at wide column `left`. Writes `width` RGB24
// pixels to `out`.
void compose_line_spans(uint8_t* out, uint32_t line, uint16_t dispcnt, const uint8_t* regs, const uint8_t* vram,
                        const uint8_t* oam, const uint8_t* palette, const uint8_t* win, int width, int left);
// Whether the native and extended compositors take the span compositor where it applies (default
// on). Off = the per-layer record path everywhere, the reference the span compositor is checked
// against.
bool span_compositor_enabled();
// RGB24 of `width` (at most 1280) 15-bit colours, through the widest vector form the host runs, or
// the baseline form when `portable` is set.
void span_rgb24_row(uint8_t* out, const uint16_t* colours, int width, bool portable = false);
void set_span_compositor_enabled(bool on);

// Backdrop into every top record (and empties the second rows).
void native_fill_backdrop(NativeLineContext& c);
// Texel of an object at (u, v) for tile t; 0 = transparent, else the palette index in 0..255
// (already including the bank for 16 colours).

struct ObjSize {
    uint32_t w, h;
};
inline ObjSize obj_size(uint32_t shape, uint32_t size) {
    static const uint8_t table[3][4][2] = {{{8, 8}, {16, 16}, {32, 32}, {64, 64}},
                                           {{16, 8}, {32, 8}, {32, 16}, {64, 32}},
                                           {{8, 16}, {8, 32}, {16, 32}, {32, 64}}};
    return {table[shape][size][0], table[shape][size][1]};
}

inline uint16_t pal16(const uint8_t* palette, uint32_t index) { return rd16(palette, index * 2); }

// Texel of an object at (u, v) for tile t; 0 = transparent, else the palette index in 256..511
// (including the bank for 16 colours).
inline uint32_t obj_texel(const uint8_t* vram, uint32_t t, uint32_t u, uint32_t v, uint32_t w, bool colour256, bool one_d,
                   uint32_t bank) {
    uint32_t addr;
    if (!colour256) {
        const uint32_t tile = one_d ? t + (v >> 3) * (w / 8) + (u >> 3) : t + (v >> 3) * 32 + (u >> 3);
        addr = 0x10000 + tile * 32 + (v & 7) * 4 + ((u & 7) >> 1);
        if (addr >= kVramSize) return 0;
        const uint32_t b = vram[addr];
        const uint32_t idx = (u & 1) ? (b >> 4) : (b & 0xF);
        return idx ? 256 + bank * 16 + idx : 0;
    }
    const uint32_t tile = one_d ? t + ((v >> 3) * (w / 8) + (u >> 3)) * 2 : t + (v >> 3) * 32 + (u >> 3) * 2;
    addr = 0x10000 + tile * 32 + (v & 7) * 8 + (u & 7);
    if (addr >= kVramSize) return 0;
    const uint32_t idx = vram[addr];
    return idx ? 256 + idx : 0;
}


}  // namespace gba
