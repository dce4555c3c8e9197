// Passes shared by the native compositor and the split-layer renderer. Internal to the unit.
#pragma once

#include <cstdint>
#include <cstring>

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
    // The same per native line: how many entries' boxes cover the line, and (in the extents
    // obj_extents_listed returns) those entries, highest index first.
    uint8_t line_count[160];
    uint8_t line_objects[160][128];
    bool listed = false;
    uint32_t epoch = 0;  // counts the rebuilds: unchanged while the OAM is
};
const ObjExtents& obj_extents(const uint8_t* oam);
const ObjExtents& obj_extents_listed(const uint8_t* oam);
// Span compositor: the whole line of video modes 0..2 without plugin overrides, sprite projection or
// extended-view hooks. Each background is decoded into a row of palette indexes a tile row at a
// time, then every layer, object and the backdrop competes per column as one packed integer (key in
// the high bits), keeping the two smallest, and the colour effect runs on the front pair. `win` holds
// `width` window control bytes; native column 0 sits at wide column `left`. Writes `width` RGB24
// pixels to `out`. `win_serial`, when not 0, stands for the window row's bytes: its maker gives the
// same serial only while they are the same.
void compose_line_spans(uint8_t* out, uint32_t line, uint16_t dispcnt, const uint8_t* regs, const uint8_t* vram,
                        const uint8_t* oam, const uint8_t* palette, const uint8_t* win, int width, int left,
                        uint64_t win_serial = 0);
// Whether the native and extended compositors take the span compositor where it applies (default
// on). Off = the per-layer record path everywhere, the reference the span compositor is checked
// against.
bool span_compositor_enabled();
// RGB24 of `width` (at most 1280) 15-bit colours, through the widest vector form the host runs, or
// the baseline form when `portable` is set.
void span_rgb24_row(uint8_t* out, const uint16_t* colours, int width, bool portable = false);
void set_span_compositor_enabled(bool on);
// Whether the span compositor takes its hand-vectorised forms on hosts that run them (default on);
// off = the baseline forms, for checking them against the reference.
void set_span_vectors_enabled(bool on);
// Whether, with the hand-vectorised forms on, the 512-bit ones are taken on hosts that run them
// (default on); off = the 256-bit forms, for checking them against the reference.
void set_span_wide_vectors_enabled(bool on);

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


// VRAM address of the row of the tile that text map `entry` shows on fine line `fine` (0..7), with
// its vertical flip.
inline uint32_t text_tile_row_addr(uint16_t entry, uint32_t fine, uint32_t char_base, bool c256) {
    const uint32_t tile = entry & 0x3FF;
    const uint32_t trow = (entry & 0x800) ? 7 - fine : fine;
    return c256 ? char_base + tile * 64 + trow * 8 : char_base + tile * 32 + trow * 4;
}

// The eight palette indexes of a tile row, one byte each, left to right as stored (16-colour rows
// spread to one byte per texel). A tile row lies wholly below or wholly above 0x18000 (rows are 4
// or 8 aligned bytes); one above reads as transparent.
inline uint64_t text_tile_row_texels(const uint8_t* vram, uint32_t row_addr, bool c256) {
    uint64_t texels = 0;
    if (row_addr <= 0x17FFF) {
        if (c256) {
            std::memcpy(&texels, vram + row_addr, 8);
        } else {
            uint32_t packed;
            std::memcpy(&packed, vram + row_addr, 4);
            texels = spread_nibbles(packed);
        }
    }
    return texels;
}

// The span walk of a text background line shared by the native and extended compositors: columns
// [x, end) in runs of one map entry each. Column x shows map column (origin + x) & (map_w - 1);
// `entry_at(mx)` gives the map entry there. For every opaque texel `put(column, palette index)` is
// called, the index already including the 16-colour bank; transparent tile rows cost one test.
template <typename EntryAt, typename Put>
inline void walk_text_tile_runs(const uint8_t* vram, int x, int end, uint32_t origin, uint32_t map_w, uint32_t fine,
                                uint32_t char_base, bool c256, EntryAt&& entry_at, Put&& put) {
    while (x < end) {
        const uint32_t mx = (origin + uint32_t(x)) & (map_w - 1);
        int run = 8 - int(mx & 7);
        if (x + run > end) run = end - x;
        const uint16_t entry = entry_at(mx);
        uint64_t texels = text_tile_row_texels(vram, text_tile_row_addr(entry, fine, char_base, c256), c256);
        if (texels == 0) {
            x += run;
            continue;
        }
        if (entry & 0x400) texels = __builtin_bswap64(texels);
        texels >>= 8 * (mx & 7);  // screen order, the first texel of the run in the low byte
        const uint32_t bank = c256 ? 0 : (entry >> 12) * 16;
        for (int k = 0; k < run; ++k, texels >>= 8) {
            const uint32_t idx = uint32_t(texels) & 0xFF;
            if (idx) put(x + k, idx + bank);
        }
        x += run;
    }
}

// Backdrop record of a line (colour 0 of the palette, the backdrop's blend target bits); its
// first-target bit is set per column from the window control byte: ((win >> 5) & 1) & first.
struct BackdropRecord {
    LayerPixel pixel;
    uint8_t first;
};
inline BackdropRecord backdrop_record(const uint8_t* palette, uint16_t bldcnt) {
    BackdropRecord b;
    b.pixel.colour = pal16(palette, 0);
    b.pixel.key = kKeyBackdrop;
    b.pixel.layer = 5;
    b.pixel.second_target = (bldcnt >> 13) & 1;
    b.pixel.valid = 1;
    b.first = (bldcnt >> 5) & 1;
    return b;
}

// Affine background texel coordinates: wrapped into the s x s map when `wrap`, else false when
// they fall outside it.
inline bool affine_in_map(int32_t& px, int32_t& py, int32_t s, bool wrap) {
    if (wrap) {
        px &= s - 1;
        py &= s - 1;
        return true;
    }
    return !(px < 0 || px >= s || py < 0 || py >= s);
}

// Record prototype of background n (control register `cnt`): its priority key, layer and
// second-target bit; the colour and first-target bit are set per pixel.
inline LayerPixel background_record(uint16_t cnt, uint32_t n, uint16_t bldcnt) {
    LayerPixel p;
    p.key = int32_t((cnt & 3) * 256 + 128 + n);
    p.layer = uint8_t(n);
    p.second_target = (bldcnt >> (8 + n)) & 1;
    p.valid = 1;
    return p;
}

// The picture sources every line compositor context starts from.
template <typename Context, typename Line>
inline void set_line_sources(Context& c, Line line, uint16_t dispcnt, const uint8_t* regs, const uint8_t* vram,
                             const uint8_t* oam, const uint8_t* palette) {
    c.line = line;
    c.dispcnt = dispcnt;
    c.regs = regs;
    c.vram = vram;
    c.oam = oam;
    c.palette = palette;
}


}  // namespace gba
