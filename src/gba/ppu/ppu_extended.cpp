// Extended-view compositor: one wide line (the native picture plus side margins, or a margin line
// above or below it). Backgrounds continue by their own scroll and wrap into the margins, objects
// keep their positions relative to the native picture, and the hook block lets the game adapter
// author margin content or leave it black. Every layer pixel is mirrored into the high-resolution
// frame when one is given.
#include <emmintrin.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "gba/ppu/gba_hd_frame.h"
#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/hd_raster_vector.h"
#include "gba/ppu/ppu_extended_hooks.h"
#include "gba/ppu/ppu_internal.h"
#include "gba/ppu/ppu_overrides.h"

namespace gba {

namespace {

// Composes a single output row per call. The entry point at the end clamps the geometry, gathers
// the line's inputs in one shared context and works out a window mask per column; backdrop,
// backgrounds, overlay, objects and colour output then run in that order. Renderers offer pixels
// to a two-deep stack per column sorted by key, so the masks must be complete before they start
// and colour effects must wait until they finish. Plain lines leave early through a span
// compositor. Columns count from the wide line's left edge; subtracting `left` gives the native
// column, negative in the left margin.
constexpr int kMaxWide = int(GbaPpu::kMaxWidth);

// Holds borrowed pointers only. `win` and `objwin` point at arrays on the stack of
// render_line_extended, and `top` and `second` at per-thread rows that the next line overwrites,
// so a context must not outlive its line.
struct ExtContext {
    int line = 0;
    uint16_t dispcnt = 0;
    const uint8_t* regs = nullptr;
    const uint8_t* vram = nullptr;
    const uint8_t* oam = nullptr;
    const uint8_t* palette = nullptr;
    int width = 240;
    int left = 0;
    bool native_line = false;
    bool windows_on = false;
    bool remap_active = false;
    uint16_t bldcnt = 0;
    uint8_t first_mask = 0;   // BLDCNT bits 0..5
    uint8_t* win = nullptr;
    const uint8_t* objwin = nullptr;  // 240 bytes on native lines with the object window, else null
    LayerPixel* top = nullptr;
    LayerPixel* second = nullptr;
    GbaHighResolutionFrame* hd = nullptr;
    // Caller's flag, possibly null. It starts at 1 only for a native line at width 240 without
    // offsets, and the drawing steps can only clear it, so one hook that alters something leaves
    // it 0 for the whole line.
    uint8_t* identical = nullptr;
    // No RGB row is wanted: only the high-resolution frame's records are kept, so the line's own
    // layer rows, the layers the frame samples itself and the colour effects are skipped.
    bool mirror_only = false;
};

inline void clear_identical(ExtContext& c) {
    if (c.identical) *c.identical = 0;
}

// Offers one pixel to both destinations. With `mirror_only` the line's own rows were not filled by
// the backdrop and still hold an older line, so they must be left alone.
inline void put(ExtContext& c, int x, const LayerPixel& p) {
    if (!c.mirror_only) layer_pixel_insert(c.top[x], c.second[x], p);
    if (c.hd) c.hd->insert_layer_pixel(uint32_t(x), p.colour, p.key, p.layer, p.first_target, p.second_target);
}

// layer_pixel_insert of the record (colour, key, the four flag bytes packed as pack_flags does),
// moving whole records as words.
inline void insert_record_words(LayerPixel& top, LayerPixel& second, uint16_t colour, int32_t key, uint32_t flags) {
    // The copies below write raw bytes, so this layout is a hard requirement. On the little-endian
    // target `lo` puts the colour in bytes 0 and 1, zeros in the padding and the key in bytes 4 to
    // 7; the flags fill bytes 8 to 11.
    static_assert(sizeof(LayerPixel) == 12 && offsetof(LayerPixel, key) == 4 && offsetof(LayerPixel, layer) == 8,
                  "LayerPixel is colour, padding, key, four flag bytes");
    unsigned char* dst;
    // The lower key is in front, and the strict comparisons leave the earlier record in place on a
    // tie. With keys 256 on top and 512 below, key 300 replaces the 512 record, while key 100
    // pushes 256 down and 512 is lost.
    if (key < top.key) {
        std::memcpy(static_cast<void*>(&second), &top, sizeof(LayerPixel));
        dst = reinterpret_cast<unsigned char*>(&top);
    } else if (key < second.key) {
        dst = reinterpret_cast<unsigned char*>(&second);
    } else {
        return;
    }
    const uint64_t lo = uint64_t(colour) | (uint64_t(uint32_t(key)) << 32);
    std::memcpy(dst, &lo, 8);
    std::memcpy(dst + 8, &flags, 4);
}

inline bool win_vertical(uint16_t winv, int line) {
    const int y1 = winv >> 8;
    int y2 = winv & 0xFF;
    if (y2 > 160 || y2 < y1) y2 = 160;
    return line >= y1 && line < y2;
}

// Same rule as the vertical test with 240 as the limit. Margin columns, below 0 or from 240 up,
// can therefore never be inside a rectangle unless a hook first maps them to a native column.
inline bool win_horizontal(uint16_t winh, int x) {
    const int x1 = winh >> 8;
    int x2 = winh & 0xFF;
    if (x2 > 240 || x1 > x2) x2 = 240;
    return x >= x1 && x < x2;
}

}  // namespace

// Window control bits of native column `nx` on `line` for the wide line being drawn.
static uint8_t ext_window_mask_at(const ExtContext& c, int nx, int line) {
    // 63 opens everything: bits 0 to 3 are the backgrounds, bit 4 the objects and bit 5 the colour
    // effects.
    if (!c.windows_on) return 63;
    const uint16_t winin = rd16(c.regs, 0x48), winout = rd16(c.regs, 0x4A);
    int wx = nx;
    // The substitute column counts only if the hook returns exactly 1, and it serves the two
    // rectangles only. The object window below has its own hook and starts again from `nx`.
    if (c.remap_active && g_ppu_ext_window_remap_hook) {
        int r = nx;
        if (g_ppu_ext_window_remap_hook(uint32_t(nx), uint32_t(line), &r) == 1) wx = r;
    }
    // Window 0 is tested first, so it wins where the two overlap. Its mask is the low byte of
    // WININ and window 1's is the high byte.
    for (int w = 0; w < 2; ++w) {
        if (!(c.dispcnt & (0x2000u << w))) continue;
        if (win_vertical(rd16(c.regs, 0x44 + 2 * w), line) && win_horizontal(rd16(c.regs, 0x40 + 2 * w), wx))
            return (winin >> (8 * w)) & 0x3F;
    }
    // Reached when a background remap hook names a source on another line. The object window row
    // was built for the current line and says nothing about that one, so with the object window
    // enabled the mask is fully closed; otherwise the outside mask applies.
    if (line != c.line) return (c.dispcnt & 0x8000) ? 0 : (winout & 0x3F);
    if (c.objwin) {
        int ox = nx;
        if (c.remap_active && g_ppu_ext_objwin_remap_hook) {
            int r = nx;
            if (g_ppu_ext_objwin_remap_hook(uint32_t(nx), uint32_t(line), &r) == 1) ox = r;
        }
        // The row has 240 entries, so the range check must come first; a margin column falls
        // through to the outside mask.
        if (ox >= 0 && ox < 240 && c.objwin[ox]) return (winout >> 8) & 0x3F;
    }
    return winout & 0x3F;
}

// ---------------------------------------------------------------------------------------------
// Backgrounds

namespace {

// A text background's registers decoded once per line, so the per-pixel code needs no register
// reads. `proto` carries what is the same for each pixel of the layer; colour and `first_target`
// are filled in per pixel.
struct TextBg {
    uint32_t n;
    uint16_t cnt;
    uint32_t map_w, map_h, hofs, vofs, char_base, screen_base;
    bool c256;
    LayerPixel proto;
    uint8_t first;
};

// Expects coordinates already wrapped to the map size. The map consists of blocks of 32 by 32
// entries; the lower half starts at block 2 in a 512-wide map and at block 1 in a 256-wide one.
// For a 512 by 512 map, (300, 260) gives block 3, entry row 0, column 5, so byte offset 2 * (3072
// + 5) = 6154.
inline uint32_t text_entry_addr(const TextBg& b, uint32_t mx, uint32_t my) {
    uint32_t block = (mx >= 256) ? 1 : 0;
    if (my >= 256) block += (b.map_w == 512) ? 2 : 1;
    return b.screen_base + 2 * (block * 1024 + ((my >> 3) & 31) * 32 + ((mx & 255) >> 3));
}

// Palette index of the texel at (mx, my) for a map entry; 0 = transparent.
inline uint32_t text_texel(const TextBg& b, const uint8_t* vram, uint16_t entry, uint32_t mx, uint32_t my) {
    const uint32_t tile = entry & 0x3FF;
    uint32_t row = my & 7, col = mx & 7;
    // Flips are applied to the position inside the tile, before the address is formed, so the rest
    // of the lookup needs no special case.
    if (entry & 0x800) row = 7 - row;
    if (entry & 0x400) col = 7 - col;
    if (b.c256) {
        const uint32_t addr = b.char_base + tile * 64 + row * 8 + col;
        // Tile numbers can run past video memory: base 0xC000 plus tile 1023 * 64 is 0x1BFC0. Such
        // texels count as transparent instead of reading beyond the buffer.
        return addr > 0x17FFF ? 0 : vram[addr];
    }
    const uint32_t addr = b.char_base + tile * 32 + row * 4 + (col >> 1);
    if (addr > 0x17FFF) return 0;
    const uint32_t v = vram[addr];
    // Two texels share a byte with the left one in the low nibble, so column 5 is the high nibble
    // of byte 2.
    const uint32_t idx = (col & 1) ? (v >> 4) : (v & 0xF);
    // Zero is tested before the bank is added, since colour 0 is transparent in each bank. Bank 3
    // with texel 5 gives 3 * 16 + 5 = 53.
    return idx ? (entry >> 12) * 16 + idx : 0;
}

}  // namespace

// Splits the line into a span drawn by tile runs and a remainder drawn pixel by pixel. The span
// may hold only columns whose source no hook can change: the whole native line without hooks, or
// just the native picture when a margin tile hook exists. It stays empty on margin lines and when
// a remap or clamp hook claims this background.
static void render_text_bg_line_extended(ExtContext& c, uint32_t n, uint32_t cnt_off, uint32_t scroll_off) {
    TextBg b;
    b.n = n;
    b.cnt = rd16(c.regs, cnt_off);
    b.map_w = (b.cnt & 0x4000) ? 512 : 256;
    b.map_h = (b.cnt & 0x8000) ? 512 : 256;
    b.hofs = rd16(c.regs, scroll_off) & 0x1FF;
    b.vofs = rd16(c.regs, scroll_off + 2) & 0x1FF;
    b.char_base = ((b.cnt >> 2) & 3) * 0x4000;
    b.screen_base = ((b.cnt >> 8) & 31) * 0x800;
    b.c256 = b.cnt & 0x80;
    b.proto = background_record(b.cnt, n, c.bldcnt);
    b.first = (c.first_mask >> n) & 1;

    // A hook affects this background only if it is installed and bit `n` of its mask is set; the
    // clamp hook follows the same rule.
    const bool remap = g_ppu_ext_bg_remap_hook && ((g_ppu_ext_bg_remap_mask >> n) & 1);
    const bool clamp = g_ppu_ext_bg_clamp_hook && ((g_ppu_ext_bg_clamp_mask >> n) & 1);
    const int native_end = c.left + 240;
    int span_begin = 0, span_end = 0;
    if (c.native_line && !remap && !clamp) {
        if (g_ppu_ext_margin_tile_hook) {
            span_begin = c.left;
            span_end = native_end < c.width ? native_end : c.width;
        } else {
            span_begin = 0;
            span_end = c.width;
        }
    }
    // With authored margins, background pixels there are drawn even where the window mask closes
    // the layer. An active window remap turns this off, because the remapped mask then decides for
    // the margins as well.
    const bool authored_margins = !c.remap_active && g_ppu_ext_authored;

    // Tile runs over the span: one map entry and one decoded tile row per run.
    if (span_end > span_begin) {
        const uint8_t* const win = c.win;
        const uint8_t* const pal = c.palette;
        LayerPixel* const top = c.top;
        LayerPixel* const second = c.second;
        GbaHighResolutionFrame* const hd = c.hd;
        const uint32_t my = (b.vofs + uint32_t(c.line)) & (b.map_h - 1);
        const auto entry_at = [&](uint32_t mx) { return rd16(c.vram, text_entry_addr(b, mx, my)); };
        // Subtracting `left` turns wide columns into native ones. The unsigned result may wrap,
        // which is harmless because map widths are powers of two: scroll 10 with `left` 40 starts
        // at -30, which is map column 226 of 256.
        walk_text_tile_runs(c.vram, span_begin, span_end, b.hofs - uint32_t(c.left), b.map_w, my & 7, b.char_base,
                            b.c256, entry_at, [&](int wx, uint32_t idx) {
            const uint8_t wbits = win[wx];
            if (!((wbits >> n) & 1) && !(authored_margins && (wx < c.left || wx >= native_end))) return;
            const uint16_t colour = pal16(pal, idx);
            const uint8_t first = ((wbits >> 5) & 1) & b.first;
            // With a high-resolution frame the pixel must go through `put` to reach both
            // destinations. Without one, the packed insert writes straight into the line's rows.
            if (hd) {
                LayerPixel p = b.proto;
                p.colour = colour;
                p.first_target = first;
                put(c, wx, p);
            } else {
                layer_pixel_insert_packed(top[wx], second[wx], colour, b.proto.key,
                                          pack_flags(n, first, b.proto.second_target, 1));
            }
        });
    }

    // Per-pixel path for everything the span did not cover.
    const int width = c.width;
    for (int x = 0; x < width; ++x) {
        // Jumps to the last span column so that the loop's increment lands just after it. The test
        // for a non-empty span is essential: for an empty one at 0, `x` would be set to -1 and the
        // loop would never end.
        if (x == span_begin && span_end > span_begin) {
            x = span_end - 1;  // the span is done; continue after it
            continue;
        }
        const int nn = x - c.left;
        const uint8_t wbits = c.win[x];
        const bool authored_flag =
            authored_margins && (c.line < 0 || c.line > 159 || nn < 0 || nn > 239);
        int sx = nn, sy = c.line;
        uint8_t first_bits = wbits;
        bool remapped = false;
        if (remap) {
            int rx = nn, ry = c.line;
            // A negative answer drops the pixel, zero leaves it to the normal path below, and a
            // positive one takes `rx`, `ry` as the source position in native coordinates.
            const int r = g_ppu_ext_bg_remap_hook(n, uint32_t(nn), uint32_t(c.line), &rx, &ry);
            if (r < 0) {
                clear_identical(c);
                continue;
            }
            if (r > 0) {
                if (rx != nn || ry != c.line) clear_identical(c);
                remapped = true;
                sx = rx;
                sy = ry;
                // With window remapping active the mask of the drawn column already accounts for
                // the move. Otherwise the mask is taken at the source position, and it also
                // supplies the colour effect bit, so a moved pixel keeps the window treatment of
                // the place it came from.
                if (c.remap_active) {
                    if (!((wbits >> n) & 1)) continue;
                } else if (sx >= 0 && sx <= 239 && c.windows_on) {
                    const uint8_t sb = ext_window_mask_at(c, sx, sy);
                    if (!((sb >> n) & 1)) continue;
                    first_bits = sb;
                }
            }
        }
        if (!remapped) {
            if (!((wbits >> n) & 1) && !authored_flag) continue;
            if (clamp) {
                int nx = nn;
                // This hook receives the wide column `x`, whereas the remap hook receives the
                // native one. It changes just the horizontal source; the line stays as it is.
                const int r = g_ppu_ext_bg_clamp_hook(n, uint32_t(x), uint32_t(c.line), &nx);
                if (r < 0) {
                    clear_identical(c);
                    continue;
                }
                if (r > 0) {
                    if (nx != nn) clear_identical(c);
                    // A margin column that borrows a native column must also pass that column's
                    // window mask. If native column -8 is clamped to 0, the layer has to be open
                    // at column 0 too. The effect bit still comes from the drawn column.
                    if ((nn < 0 || nn > 239) && nx >= 0 && nx <= 239 && !c.remap_active && c.windows_on) {
                        const uint8_t sb = ext_window_mask_at(c, nx, c.line);
                        if (!((sb >> n) & 1)) continue;
                    }
                    sx = nx;
                }
            }
        }
        // Map sizes are powers of two, so the mask also wraps negative positions correctly: scroll
        // 0 and column -8 give 248 in a 256-wide map. This is what continues the background into
        // the margins.
        const uint32_t mx = (b.hofs + uint32_t(sx)) & (b.map_w - 1);
        const uint32_t my = (b.vofs + uint32_t(sy)) & (b.map_h - 1);
        uint16_t entry = rd16(c.vram, text_entry_addr(b, mx, my));
        // Asked by source position, so a margin pixel remapped into the native picture does not
        // reach the hook. Answer 1 replaces the map entry, 2 keeps the map's own, and anything
        // else drops the pixel. The position inside the tile still comes from `mx` and `my`, so
        // supplied tiles follow the fine scroll.
        if ((sx < 0 || sx > 239 || sy < 0 || sy > 159) && g_ppu_ext_margin_tile_hook) {
            uint16_t e = 0;
            const int r = g_ppu_ext_margin_tile_hook(n, uint32_t(sx), uint32_t(sy), &e);
            if (r == 1)
                entry = e;
            else if (r != 2)
                continue;
        }
        const uint32_t idx = text_texel(b, c.vram, entry, mx, my);
        if (!idx) continue;
        LayerPixel p = b.proto;
        p.colour = pal16(c.palette, idx);
        p.first_target = ((first_bits >> 5) & 1) & b.first;
        put(c, x, p);
    }
}

// Walks the map in steps of 1/256 texel, adding `pa` and `pc` per column.
static void render_affine_bg_line_extended(ExtContext& c, uint32_t n, uint32_t cnt_off, uint32_t par) {
    const uint16_t cnt = rd16(c.regs, cnt_off);
    const int32_t s = 128 << (cnt >> 14);
    const bool wrap = cnt & 0x2000;
    const uint32_t char_base = ((cnt >> 2) & 3) * 0x4000;
    const uint32_t screen_base = ((cnt >> 8) & 31) * 0x800;
    const int32_t pa = int16_t(rd16(c.regs, par)), pb = int16_t(rd16(c.regs, par + 2));
    const int32_t pc = int16_t(rd16(c.regs, par + 4)), pd = int16_t(rd16(c.regs, par + 6));
    // Native column 0 must land on the reference point, so the start is moved back by `left`
    // columns: with `pa` 256 and `left` 40 it begins 40 texels earlier. Unsigned arithmetic lets
    // large register values wrap without signed overflow.
    uint32_t X = uint32_t(ref28(c.regs, par + 8)) + uint32_t(pb) * uint32_t(c.line) - uint32_t(pa) * uint32_t(c.left);
    uint32_t Y = uint32_t(ref28(c.regs, par + 12)) + uint32_t(pd) * uint32_t(c.line) - uint32_t(pc) * uint32_t(c.left);
    const bool filter = g_ppu_ext_affine_filter && g_ppu_ext_affine_filter_hook &&
                        g_ppu_ext_affine_filter_hook(n, uint32_t(c.line)) != 0;
    LayerPixel proto = background_record(cnt, n, c.bldcnt);
    const uint8_t first = (c.first_mask >> n) & 1;
    // Expects coordinates inside the map. The map has one byte per tile and `s / 8` tiles per row,
    // with no flips or banks. Both the map address and the tile address are checked, and anything
    // past video memory is transparent.
    auto texel = [&](int32_t px, int32_t py) -> uint32_t {
        const uint32_t maddr = screen_base + uint32_t(py >> 3) * uint32_t(s / 8) + uint32_t(px >> 3);
        if (maddr >= kVramSize) return 0;
        const uint32_t taddr = char_base + uint32_t(c.vram[maddr]) * 64 + uint32_t(py & 7) * 8 + uint32_t(px & 7);
        return taddr >= kVramSize ? 0 : c.vram[taddr];
    };
    for (int x = 0; x < c.width; ++x, X += uint32_t(pa), Y += uint32_t(pc)) {
        const uint8_t wbits = c.win[x];
        if (!((wbits >> n) & 1)) continue;
        int32_t px = int32_t(X) >> 8, py = int32_t(Y) >> 8;
        if (!affine_in_map(px, py, s, wrap)) continue;
        const uint32_t idx = texel(px, py);
        if (!idx) continue;
        uint16_t colour = pal16(c.palette, idx);
        if (filter) {
            int32_t px1 = px + 1, py1 = py + 1;  // never negative: (px, py) lies in the map
            if (affine_in_map(px1, py1, s, wrap)) {
                const uint32_t i10 = texel(px1, py), i01 = texel(px, py1), i11 = texel(px1, py1);
                // Blending needs four opaque texels. If one neighbour is transparent or off the
                // map, the nearest texel's colour is kept, so the outline of the picture does not
                // change.
                if (i10 && i01 && i11) {
                    // The low 8 bits are the position between texels, and the four weights sum to
                    // 65536. Halfway between channel values 10 and 21 (`fx` 128, `fy` 0) the sum
                    // is 31 * 32768 plus the rounding 0x8000, which shifts down to 16.
                    const uint32_t fx = X & 255, fy = Y & 255;
                    const uint32_t w00 = (256 - fx) * (256 - fy), w10 = fx * (256 - fy), w01 = (256 - fx) * fy,
                                   w11 = fx * fy;
                    const uint16_t c00 = colour, c10 = pal16(c.palette, i10), c01 = pal16(c.palette, i01),
                                   c11 = pal16(c.palette, i11);
                    uint16_t out = 0;
                    for (int sh = 0; sh < 15; sh += 5) {
                        const uint32_t v = (((c00 >> sh) & 31) * w00 + ((c10 >> sh) & 31) * w10 +
                                            ((c01 >> sh) & 31) * w01 + ((c11 >> sh) & 31) * w11 + 0x8000) >>
                                           16;
                        out = uint16_t(out | ((v & 31) << sh));
                    }
                    colour = out;
                }
            }
        }
        LayerPixel p = proto;
        p.colour = colour;
        p.first_target = ((wbits >> 5) & 1) & first;
        put(c, x, p);
    }
}

// Modes 3 and 5 store two-byte colours and mode 4 one-byte palette indices; mode 5 is the smaller
// 160 by 128 picture. The position is stepped as for an affine background, but the picture never
// repeats, so the margins show only what the transform brings into them.
static void render_bitmap_bg_line_extended(ExtContext& c) {
    const uint32_t mode = c.dispcnt & 7;
    const uint32_t bw = mode == 5 ? 160 : 240, bh = mode == 5 ? 128 : 160;
    const uint32_t bytes = mode == 4 ? 1 : 2;
    // Bit 4 of `dispcnt` selects the second page at 0xA000. Mode 3 ignores it because its single
    // picture fills more than one page.
    const uint32_t base = (mode != 3 && (c.dispcnt & 0x10)) ? 0xA000 : 0;
    const uint16_t cnt = rd16(c.regs, 0x0C);
    const int32_t pa = int16_t(rd16(c.regs, 0x20)), pb = int16_t(rd16(c.regs, 0x22));
    const int32_t pc = int16_t(rd16(c.regs, 0x24)), pd = int16_t(rd16(c.regs, 0x26));
    uint32_t X = uint32_t(ref28(c.regs, 0x28)) + uint32_t(pb) * uint32_t(c.line) - uint32_t(pa) * uint32_t(c.left);
    uint32_t Y = uint32_t(ref28(c.regs, 0x2C)) + uint32_t(pd) * uint32_t(c.line) - uint32_t(pc) * uint32_t(c.left);
    LayerPixel proto = background_record(cnt, 2, c.bldcnt);
    const uint8_t first = (c.first_mask >> 2) & 1;
    for (int x = 0; x < c.width; ++x, X += uint32_t(pa), Y += uint32_t(pc)) {
        const uint8_t wbits = c.win[x];
        if (!((wbits >> 2) & 1)) continue;
        // A negative position becomes a huge unsigned number, so the one comparison per axis below
        // rejects both sides of the picture.
        const uint32_t px = uint32_t(int32_t(X) >> 8), py = uint32_t(int32_t(Y) >> 8);
        if (px >= bw || py >= bh) continue;
        const uint32_t off = (py * bw + px) * bytes + base;
        if (off + bytes > kVramSize) continue;
        LayerPixel p = proto;
        if (bytes == 1) {
            const uint32_t idx = c.vram[off];
            // Index 0 is transparent in mode 4 only. In the two-byte modes any stored colour is
            // opaque, black included.
            if (!idx) continue;
            p.colour = pal16(c.palette, idx);
        } else {
            p.colour = rd16(c.vram, off);
        }
        p.first_target = ((wbits >> 5) & 1) & first;
        put(c, x, p);
    }
}

// ---------------------------------------------------------------------------------------------
// Objects

static int resolve_obj_x_extended(ExtContext& c, uint32_t i, uint16_t a0, uint16_t a1, uint16_t a2) {
    const int raw = a1 & 0x1FF;
    // The 9-bit field counts as signed: 500 means -12.
    const int signed_x = raw >= 256 ? raw - 512 : raw;
    int x = signed_x;
    bool done = false;
    // Both hooks start from the raw value, not the signed one, so a hook that accepts 300
    // unchanged puts the object at column 300, in the right margin, instead of at -212. The
    // fallback is asked only if this hook declined.
    if (g_ppu_ext_obj_x_hook) {
        int v = raw;
        if (g_ppu_ext_obj_x_hook(i, a0, a1, a2, &v) != 0) {
            x = v;
            done = true;
        }
    }
    if (!done && g_ppu_ext_obj_x_fallback_hook) {
        int v = raw;
        if (g_ppu_ext_obj_x_fallback_hook(uint32_t(raw), &v) != 0) x = v;
    }
    // Compared with the signed position, since that is where the native picture shows the object.
    if (x != signed_x) clear_identical(c);
    return x;
}

// One row of a regular object at its own size and place (no hook moves, scales or repeats it):
// the row's texels are read a tile row at a time, then each column inside the line and the object
// window bit is put. Gives the records the per-pixel walk gives.
static void put_plain_object_row(ExtContext& c, const LayerPixel& proto, uint32_t tile, uint32_t v, int w,
                                 bool c256, bool one_d, uint32_t bank, bool hflip, int x) {
    const int base_x = x + c.left;
    // Clips the object to the line up front so the loops need no range check: at `base_x` -3 the
    // first column drawn is 3. `col1` does the same at the right edge.
    const int col0 = base_x < 0 ? -base_x : 0;
    const int col1 = c.width - base_x < w ? c.width - base_x : w;
    if (col0 >= col1) return;
    uint16_t idx[64];  // palette index per texel column u, 0 = transparent
    // Eight texels of a tile row at a time: each palette index n becomes `base` + n, 0 stays 0.
    const __m128i zero = _mm_setzero_si128();
    // Object colours are the second half of the palette, from entry 256. Bank 2 with texel 5
    // becomes 256 + 32 + 5 = 293.
    const __m128i base = _mm_set1_epi16(int16_t(c256 ? 256 : 256 + bank * 16));
    for (int tu = 0; tu < w / 8; ++tu) {
        const uint32_t u = uint32_t(tu) * 8;
        uint64_t texels = 0;
        if (!c256) {
            // In one-dimensional mapping the object's tile rows follow each other directly;
            // otherwise each row is 32 tiles further on. For tile 4, width 16, `v` 9 and `u` 8
            // that gives 4 + 2 + 1 = 7 against 4 + 32 + 1 = 37.
            const uint32_t t = one_d ? tile + (v >> 3) * uint32_t(w / 8) + (u >> 3) : tile + (v >> 3) * 32 + (u >> 3);
            const uint32_t addr = 0x10000 + t * 32 + (v & 7) * 4;  // 4-aligned: wholly inside or outside
            if (addr < kVramSize) texels = spread_nibbles(rd32(c.vram, addr));
        } else {
            // Tile numbers count 32-byte units, so a 256-colour tile takes two of them and the
            // column offset is doubled. A row outside video memory leaves `texels` at 0, which is
            // transparent.
            const uint32_t t = one_d ? tile + ((v >> 3) * uint32_t(w / 8) + (u >> 3)) * 2
                                     : tile + (v >> 3) * 32 + (u >> 3) * 2;
            const uint32_t addr = 0x10000 + t * 32 + (v & 7) * 8;  // 8-aligned: wholly inside or outside
            if (addr < kVramSize) std::memcpy(&texels, c.vram + addr, 8);
        }
        // Bytes are widened to 16 bits to make room for the base. The comparison with zero uses
        // the values before the addition, so transparent texels come out as 0 and not as `base`.
        const __m128i n = _mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(texels)), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(idx + tu * 8),
                         _mm_andnot_si128(_mm_cmpeq_epi16(n, zero), _mm_add_epi16(n, base)));
    }
    // Each column of [col0, end) the object window bit lets through with an opaque texel, handed
    // to `store` with its colour: the one loop of both paths below, which differ only in where
    // the record goes. With windows off every column is open.
    auto columns_in = [&](int end, auto open, auto&& store) {
        for (int col = col0; col < end; ++col) {
            const int X = base_x + col;
            if (!decltype(open)::value && !(c.win[X] & 0x10)) continue;
            const uint32_t n = idx[hflip ? w - 1 - col : col];
            if (!n) continue;
            store(X, pal16(c.palette, n));
        }
    };
    auto columns = [&](int end, auto&& store) {
        if (c.windows_on)
            columns_in(end, std::false_type{}, store);
        else
            columns_in(end, std::true_type{}, store);
    };
    if (c.mirror_only && c.hd) {
        // Records only: straight into the frame's rows, as insert_layer_pixel puts them.
        GbaHighResolutionFrame& hd = *c.hd;
        // Bit 4 stands for the object layer. If the frame samples that layer itself, it takes no
        // object records, so there is nothing to write.
        if ((hd.sampled_layers >> 4) & 1) return;
        // Writing through raw pointers bypasses the frame's own insert, so the end column is
        // limited here to the shorter of its two rows.
        const int rows = int(hd.top_row.size() < hd.second_row.size() ? hd.top_row.size() : hd.second_row.size());
        LayerPixel* const top = hd.top_row.data();
        LayerPixel* const second = hd.second_row.data();
        const int32_t key = proto.key;
        const uint32_t flags = pack_flags(proto.layer, proto.first_target, proto.second_target, proto.valid);
        const int end = col1 < rows - base_x ? col1 : rows - base_x;
        if (hd::raster_wide_vectors()) {
            // 16 columns at a time; a flipped row's texels reversed first.
            uint16_t flipped[64];
            const uint16_t* row = idx;
            if (hflip) {
                for (int u = 0; u < w; ++u) flipped[u] = idx[w - 1 - u];
                row = flipped;
            }
            const uint16_t* const object_palette = reinterpret_cast<const uint16_t*>(c.palette + 0x200);
            if (hd::insert_object_row_avx512(top, second, c.win, c.windows_on, row, base_x, col0, end, object_palette,
                                             key, flags))
                hd.records_fresh = false;
            return;
        }
        columns(end, [&](int X, uint16_t colour) {
            // The flag must drop as soon as a record is written, because ext_window_row relies on
            // it to skip writing the window masks. The vector path clears it when its call reports
            // true.
            hd.records_fresh = false;
            insert_record_words(top[X], second[X], colour, key, flags);
        });
        return;
    }
    columns(col1, [&](int X, uint16_t colour) {
        LayerPixel p = proto;
        p.colour = colour;
        put(c, X, p);
    });
}

// Goes through the object entries and offers each covered pixel by key, so visibility follows from
// the key and not from the drawing order. Entries are filtered by cheap tests first; then three
// routes follow: affine, plain row, and hooked or scaled.
static void render_objects_extended(ExtContext& c) {
    const bool proj_valid = ppu_obj_projection_valid(ppu_obj_projection());
    const uint32_t video_mode = c.dispcnt & 7;
    const bool one_d = c.dispcnt & 0x40;
    const uint8_t second = (c.bldcnt >> 12) & 1;
    const int native_end = c.left + 240;
    // Without hooks that move objects vertically, the cached extents reject off-line entries; on a
    // native line their list of the line's entries (highest index first) is walked instead.
    const ObjExtents* ext = (!proj_valid && !g_ppu_ext_obj_y_hook) ? &obj_extents_listed(c.oam) : nullptr;
    const uint8_t* listed = nullptr;
    int count = 128;
    if (ext && c.native_line) {
        listed = ext->line_objects[c.line];
        count = ext->line_count[c.line];
    }
    // Regular objects drawn where OAM puts them: no hook moves, repeats or limits them.
    const bool plain = listed && !g_ppu_ext_obj_x_hook && !g_ppu_ext_obj_x_fallback_hook && !g_ppu_ext_obj_repeat_hook &&
                       !g_ppu_ext_obj_native_only;
    for (int k = 0; k < count; ++k) {
        const uint32_t i = listed ? uint32_t(listed[k]) : uint32_t(127 - k);
        // One unsigned comparison rejects lines above and below the box, because a line above its
        // top wraps to a huge value.
        if (!listed && ext && uint32_t(c.line - ext->top_line[i]) >= ext->box_height[i]) continue;
        const uint16_t a0 = rd16(c.oam, i * 8), a1 = rd16(c.oam, i * 8 + 2), a2 = rd16(c.oam, i * 8 + 4);
        const bool affine = a0 & 0x100;
        // Bit 9 disables a regular object but doubles the box of an affine one, so it may be
        // tested this way only after the affine bit.
        if (!affine && (a0 & 0x200)) continue;
        const uint32_t mode = (a0 >> 10) & 3;
        // Mode 2 objects shape the object window, which was worked out before drawing, and have no
        // pixels of their own; mode 3 is not a drawable mode.
        if (mode == 2 || mode == 3) continue;
        const uint32_t shape = a0 >> 14;
        if (shape == 3) continue;
        const ObjSize sz = obj_size(shape, (a1 >> 14) & 3);
        const int w = int(sz.w), h = int(sz.h);
        int y = a0 & 0xFF;
        // Rows from 160 up mean a position above the picture: 250 becomes -6, so the object's
        // lower part enters from the top.
        if (y >= 160) y -= 256;
        bool hook_placed = false;
        if (g_ppu_ext_obj_y_hook) {
            int v = y;
            if (g_ppu_ext_obj_y_hook(i, a0, a1, a2, &v) != 0) {
                if (v != y) clear_identical(c);
                y = v;
                hook_placed = true;
            }
        }
        // Above and below the native picture, an object appears only if the y hook placed it; the
        // position in OAM alone does not count there.
        if (!hook_placed && !c.native_line) continue;
        const uint32_t tile = a2 & 0x3FF;
        // In the bitmap modes the first 512 object tiles share their memory with the picture, so
        // objects using them are not drawn.
        if (video_mode > 2 && tile < 512) continue;
        // A projection can move or scale the object, so with one active the line test has to wait
        // until the projected position is known.
        if (!proj_valid) {
            // Without a projection the box stays where the y says: skip objects off this line.
            const int box_h = (affine && (a0 & 0x200)) ? 2 * h : h;
            if (c.line < y || c.line >= y + box_h) continue;
        }
        const bool repeat = g_ppu_ext_obj_repeat_hook && g_ppu_ext_obj_repeat_hook(i, a0, a1, a2) == 240;
        const bool c256 = a0 & 0x2000;
        const uint32_t bank = a2 >> 12;
        LayerPixel proto;
        // Priority first, then entry number: priority 2 and entry 5 give 517. Of two objects with
        // equal priority, the lower entry is in front.
        proto.key = int32_t(((a2 >> 10) & 3) * 256 + i);
        proto.layer = 4;
        proto.first_target = mode == 1;
        proto.second_target = second;
        proto.valid = 1;

        auto put_pixel = [&](uint32_t u, uint32_t v, int X) {
            if (g_ppu_ext_obj_native_only && (X < c.left || X >= native_end)) return;
            // Objects the y hook placed may ignore a closed window mask in authored margins, but
            // not inside the native picture and not while windows are remapped.
            const bool free_margin = !c.remap_active && hook_placed && g_ppu_ext_authored &&
                                     (!c.native_line || X < c.left || X >= native_end);
            if (!(c.win[X] & 0x10) && !free_margin) return;
            const uint32_t idx = obj_texel(c.vram, tile, u, v, uint32_t(w), c256, one_d, bank);
            if (!idx) return;
            LayerPixel p = proto;
            p.colour = pal16(c.palette, idx);
            put(c, X, p);
        };
        auto place_column = [&](int x, int col, uint32_t u, uint32_t v) {
            const int sx = x + col;
            const int X = sx + c.left;
            // A repeated object takes its pixels from native columns only and copies them every
            // 240 columns in both directions. With `left` 120 and width 480, native column 10 is
            // drawn at 130 and again at 370.
            if (!repeat) {
                if (X >= 0 && X < c.width) put_pixel(u, v, X);
                return;
            }
            if (sx < 0 || sx > 239) return;
            if (X < c.width) put_pixel(u, v, X);
            for (int p = X - 240; p >= 0; p -= 240)
                if (p < c.width) put_pixel(u, v, p);
            for (int p = X + 240; p < c.width; p += 240) put_pixel(u, v, p);
        };

        int x = 0;
        if (affine) {
            const bool dbl = a0 & 0x200;
            const int bw = dbl ? 2 * w : w, bh = dbl ? 2 * h : h;
            int row;
            if (proj_valid) {
                x = resolve_obj_x_extended(c, i, a0, a1, a2);
                int32_t px = x, py = y;
                const uint64_t r = ppu_project_object(&px, &py, bw, bh, tile, false, i);
                if (uint32_t(r) == ObjAction::hide) continue;
                x = px;
                y = py;
                row = c.line - y;
                if (row < 0 || row >= bh) continue;
            } else {
                // Without a projection the row is checked before the x hooks are asked, so an
                // object that misses the line can neither trigger them nor clear the identical
                // flag.
                row = c.line - y;
                if (row < 0 || row >= bh) continue;
                x = resolve_obj_x_extended(c, i, a0, a1, a2);
            }
            // Each matrix is spread over the last halfword of four consecutive entries, 8 bytes
            // apart. Group 2 is read at bytes 70, 78, 86 and 94.
            const uint32_t g = (a1 >> 9) & 31;
            const int32_t pa = int16_t(rd16(c.oam, g * 32 + 6)), pb = int16_t(rd16(c.oam, g * 32 + 14));
            const int32_t pc = int16_t(rd16(c.oam, g * 32 + 22)), pd = int16_t(rd16(c.oam, g * 32 + 30));
            // The transform works from the centre of the box, and half the real size is added
            // afterwards to get texels. For a doubled 16-wide object with an unscaled matrix, `ix`
            // starts at -16, so the first 8 columns give negative `u` and are skipped.
            const int32_t iy = row - bh / 2, ix = -bw / 2;
            int32_t tx = pa * ix + pb * iy, ty = pc * ix + pd * iy;
            for (int col = 0; col < bw; ++col, tx += pa, ty += pc) {
                const int32_t u = (tx >> 8) + w / 2, v = (ty >> 8) + h / 2;
                if (u < 0 || u >= w || v < 0 || v >= h) continue;
                place_column(x, col, uint32_t(u), uint32_t(v));
            }
            continue;
        }
        // Safe to read the position straight from the attributes: `plain` implies that no
        // projection and no placing hook is present.
        if (plain) {
            const int row = c.line - y;
            if (row < 0 || row >= h) continue;
            const int sx = a1 & 0x1FF;
            put_plain_object_row(c, proto, tile, uint32_t((a1 & 0x2000) ? h - 1 - row : row), w, c256, one_d, bank,
                                 (a1 & 0x1000) != 0, sx >= 256 ? sx - 512 : sx);
            continue;
        }
        uint32_t S = 256;
        if (proj_valid) {
            x = resolve_obj_x_extended(c, i, a0, a1, a2);
            int32_t px = x, py = y;
            // The result packs two values: the action in the low 32 bits and the scale in the high
            // 32, where 256 means full size.
            const uint64_t r = ppu_project_object(&px, &py, w, h, tile, true, i);
            if (uint32_t(r) == ObjAction::hide) continue;
            x = px;
            y = py;
            S = uint32_t(r >> 32);
        }
        // Rounds to the nearest pixel: width 16 at scale 300 gives (4800 + 128) >> 8 = 19. The
        // floor of 1 keeps a tiny object visible and the divisions below away from zero.
        int sw = int((uint32_t(w) * S + 128) >> 8), sh = int((uint32_t(h) * S + 128) >> 8);
        if (sw < 1) sw = 1;
        if (sh < 1) sh = 1;
        const int row = c.line - y;
        if (row < 0 || row >= sh) continue;
        if (!proj_valid) x = resolve_obj_x_extended(c, i, a0, a1, a2);
        // Samples at the centre of each drawn row. With height 8 drawn as 12, row 3 reads 7 * 8 /
        // 24 = texel row 2; at equal sizes the formula returns the row itself. Flipping comes
        // after scaling, so it mirrors real texel rows.
        int v = ((2 * row + 1) * h) / (2 * sh);
        if (a1 & 0x2000) v = h - 1 - v;
        for (int col = 0; col < sw; ++col) {
            int u = S == 256 ? col : ((2 * col + 1) * w) / (2 * sw);
            if (a1 & 0x1000) u = w - 1 - u;
            place_column(x, col, uint32_t(u), uint32_t(v));
        }
    }
}

static void render_span_pixels_extended(ExtContext& c) {
    int start = 0, count = 0;
    const ExtObjSpanPixel* px = g_ppu_ext_obj_span_hook(uint32_t(c.line), &start, &count);
    // A count or start outside these limits discards the whole row, which also keeps the column
    // sums below small.
    if (!px || count < 1 || count > 1280 || start < -1280 || start > 1280) return;
    const uint8_t second = (c.bldcnt >> 12) & 1;
    for (int k = 0; k < count; ++k) {
        const int col = start + k;
        // On a native line the supplied pixels fill just the margins; inside the picture the OAM
        // objects stand alone. On margin lines the full row is used.
        if (c.native_line && col >= 0 && col <= 239) continue;
        const int X = col + c.left;
        if (X < 0 || X >= c.width) continue;
        const ExtObjSpanPixel& r = px[k];
        // Bit 15 of the colour marks a pixel to leave out.
        if ((r.colour & 0x8000) || r.priority > 3) continue;
        if (!(c.win[X] & 0x10) && !(!c.remap_active && g_ppu_ext_authored)) continue;
        LayerPixel p;
        p.colour = r.colour;
        // Same scale as the keys of OAM objects, with `order` cut to 0 to 127 so it cannot spill
        // into the priority: priority 1 and order 3 give 259. On an equal key the OAM object stays
        // in front because it was inserted earlier.
        p.key = int32_t(r.priority) * 256 + (r.order & 0x7F);
        p.layer = 4;
        p.first_target = r.semi_transparent;
        p.second_target = second;
        p.valid = 1;
        put(c, X, p);
    }
}

// ---------------------------------------------------------------------------------------------
// The line

namespace {

// Plain wide lines (no hooks, overrides or high-resolution mirror) take the span compositor.
bool ext_takes_span_compositor(const ExtContext& c, bool native, bool hd, int left, int width, uint16_t dispcnt) {
    // This path returns before the hook-aware renderers run, so any hook or override that can
    // change the line has to be ruled out here, and a newly added one needs its own condition. The
    // projection matters only while objects are enabled.
    return native && !hd && left >= 0 && left + 240 <= width && (dispcnt & 7) <= 5 && span_compositor_enabled() &&
           !c.remap_active && !g_ppu_ext_authored && !g_ppu_ext_pillarbox && !g_ppu_ext_pillarbox_left &&
           !g_ppu_ext_pillarbox_right && !g_ppu_ext_pixel_override_hook && !g_ppu_ext_margin_tile_hook &&
           !g_ppu_ext_bg_clamp_hook && !g_ppu_ext_bg_remap_hook && !g_ppu_ext_obj_y_hook && !g_ppu_ext_obj_x_hook &&
           !g_ppu_ext_obj_x_fallback_hook && !g_ppu_ext_obj_repeat_hook && !g_ppu_ext_obj_native_only &&
           !g_ppu_ext_obj_span_hook && !(g_ppu_ext_affine_filter && g_ppu_ext_affine_filter_hook) &&
           !ppu_screen_image_override() && !ppu_layer_override() &&
           !((dispcnt & 0x1000) && ppu_obj_projection_valid(ppu_obj_projection()));
}

// Margin window value under the margin-tile rule without authored margins: the native columns
// decide; a uniform row extends into the margins, else the margins go black (`black_margins`).
uint8_t ext_margin_window_fill(const ExtContext& c, const uint8_t* win, int width, int left, int line,
                               bool& black_margins) {
    const int n0 = left;
    uint8_t first = 0;
    bool uniform = true;
    // When the native columns lie inside the row, their masks are read back from `win`, so the
    // caller must have filled them already. Otherwise they are computed afresh.
    if (n0 >= 0 && n0 + 239 < width) {
        first = win[n0];
        for (int k = 1; k < 240 && uniform; ++k) uniform = win[n0 + k] == first;
    } else {
        first = ext_window_mask_at(c, 0, line);
        for (int k = 1; k < 240 && uniform; ++k) uniform = ext_window_mask_at(c, k, line) == first;
    }
    black_margins = !uniform;
    // A mask of 0 closes every layer in the margins when the native masks differ, since no single
    // value could stand for the row.
    return uniform ? first : 0;
}

// Window control row of the wide line (mirrored into the high-resolution frame); returns whether
// the margins are drawn black.
bool ext_window_row(const ExtContext& c, uint8_t* win, int width, int left, int line) {
    bool black_margins = false;
    const bool margin_rule = !c.remap_active && g_ppu_ext_margin_tile_hook;
    if (!c.windows_on) {
        std::memset(win, 63, size_t(width));  // every rule gives 63 with windows off
    } else {
        for (int x = 0; x < width; ++x) {
            const int n = x - left;
            // Under the margin rule the margin columns are left unset here and must be filled by
            // the block below; authored margins get their own mask right away.
            if (!margin_rule || (n >= 0 && n <= 239) || g_ppu_ext_authored) win[x] = ext_window_mask_at(c, n, line);
        }
    }
    if (margin_rule && !g_ppu_ext_authored && c.windows_on) {
        const uint8_t fill = ext_margin_window_fill(c, win, width, left, line, black_margins);
        for (int x = 0; x < width; ++x) {
            const int n = x - left;
            if (n < 0 || n > 239) win[x] = fill;
        }
    }
    // Fresh records already hold the open mask (63) every column gets with windows off.
    if (c.hd && !(c.hd->records_fresh && !c.windows_on))
        for (int x = 0; x < width; ++x) c.hd->set_window_mask(uint32_t(x), win[x]);
    return black_margins;
}

void ext_fill_backdrop(ExtContext& c, int width) {
    auto [b, bd_first] = backdrop_record(c.palette, c.bldcnt);
    const LayerPixel empty{};
    for (int x = 0; x < width; ++x) {
        // The backdrop takes part in colour effects only where the window allows them. `second` is
        // reset as well, because the rows are reused and would otherwise let an older line's
        // pixels into the blend.
        b.first_target = ((c.win[x] >> 5) & 1) & bd_first;
        c.top[x] = b;
        c.second[x] = empty;
    }
}

void ext_render_backgrounds(ExtContext& c, uint16_t dispcnt, bool native) {
    // An affine layer the high-resolution frame samples is not mirrored into it (it drops such
    // pixels), so with no RGB row wanted it is not drawn at all.
    const uint32_t skip = c.mirror_only ? c.hd->sampled_layers : 0;
    if (skip) {
        // Works on the local copy, so `c.dispcnt` still shows the layer as enabled when
        // ext_compose_output decides about black margins. Layer bits 2 and 3 correspond to
        // `dispcnt` bits 10 and 11.
        if ((dispcnt & 7) == 1 && (skip & 0x4)) dispcnt = uint16_t(dispcnt & ~0x400);
        if ((dispcnt & 7) == 2) dispcnt = uint16_t(dispcnt & ~((skip & 0xCu) << 8));
    }
    switch (dispcnt & 7) {
        case 0:
            if (dispcnt & 0x800) render_text_bg_line_extended(c, 3, 0x0E, 0x1C);
            if (dispcnt & 0x400) render_text_bg_line_extended(c, 2, 0x0C, 0x18);
            if (dispcnt & 0x200) render_text_bg_line_extended(c, 1, 0x0A, 0x14);
            if (dispcnt & 0x100) render_text_bg_line_extended(c, 0, 0x08, 0x10);
            break;
        case 1:
            // Affine and bitmap layers are limited to native lines; text layers also run above and
            // below the picture.
            if ((dispcnt & 0x400) && native) render_affine_bg_line_extended(c, 2, 0x0C, 0x20);
            if (dispcnt & 0x200) render_text_bg_line_extended(c, 1, 0x0A, 0x14);
            if (dispcnt & 0x100) render_text_bg_line_extended(c, 0, 0x08, 0x10);
            break;
        case 2:
            if ((dispcnt & 0x800) && native) render_affine_bg_line_extended(c, 3, 0x0E, 0x30);
            if ((dispcnt & 0x400) && native) render_affine_bg_line_extended(c, 2, 0x0C, 0x20);
            break;
        case 3:
        case 4:
        case 5:
            if ((dispcnt & 0x400) && native) render_bitmap_bg_line_extended(c);
            break;
        default:
            break;
    }
}

// Plugin overlay: the screen image is not drawn here and, while installed, suppresses the overlay.
void ext_plugin_overlay(ExtContext& c, int line, int left, int width) {
    if (c.mirror_only || ppu_screen_image_override()) return;
    const LayerOverride* o = ppu_layer_override();
    if (!o || o->kind != 1 || !layer_override_usable(o)) return;
    const int r = line - o->y;
    if (r < 0 || r >= o->height) return;
    for (int col = 0; col < o->width; ++col) {
        const int X = o->x + left + col;
        if (X < 0 || X >= width) continue;
        // The overlay obeys the window bit of background 2.
        if (!(c.win[X] & 0x4)) continue;
        const uint32_t wgt = o->weights[r * o->stride + col];
        // Weights run from 1 to 16; 0 means nothing to draw here, and larger values are ignored.
        if (wgt == 0 || wgt > 16) continue;
        // Blends with whatever is on top at this moment and pushes it down without comparing keys.
        // The step therefore has to follow the backgrounds and precede the objects, which are then
        // sorted against the result.
        const LayerPixel p = blend_plugin_pixel(o->colours[r * o->stride + col], c.top[X], wgt, c.win[X], c.bldcnt);
        c.second[X] = c.top[X];
        c.top[X] = p;
    }
}

// Composition and output: the pixel override hook, black margins, then the colour effect.
void ext_compose_output(ExtContext& c, uint8_t* out, bool black_margins) {
    const int width = c.width, left = c.left, line = c.line;
    GbaHighResolutionFrame* const hd = c.hd;
    const BlendParams bp = blend_params(c.bldcnt, rd16(c.regs, 0x52), rd16(c.regs, 0x54));
    const bool any_bg = (c.dispcnt & 0x0F00) != 0;
    const int native_end = left + 240;
    // Records only, no override hook and nothing drawn black: every column would be skipped.
    if (!out && !g_ppu_ext_pixel_override_hook && !black_margins && !(any_bg && (left > 0 || native_end < width)))
        return;
    for (int x = 0; x < width; ++x) {
        if (g_ppu_ext_pixel_override_hook) {
            uint16_t colour = 0;
            // Called for each column, margins included, with the native column number.
            if (g_ppu_ext_pixel_override_hook(uint32_t(x - left), uint32_t(line), &colour) != 0) {
                clear_identical(c);
                LayerPixel p;
                p.colour = colour & 0x7FFF;
                // Object and span keys start at 0, so -1 puts the supplied colour in front of
                // them, and the former top pixel moves to `second`.
                p.key = -1;
                p.layer = 0;
                p.valid = 1;
                put(c, x, p);
            }
        }
        const bool margin = x < left || x >= native_end;
        bool black = false;
        // The window rule blackens both margins outright. The pillarbox switches can act on one
        // side alone and apply only while a background is enabled.
        if (black_margins) {
            black = margin;
        } else if (any_bg && margin) {
            black = g_ppu_ext_pillarbox || (x < left ? g_ppu_ext_pillarbox_left : g_ppu_ext_pillarbox_right);
        }
        if (black) {
            if (out) std::memset(out + size_t(x) * 3, 0, 3);
            // Black columns are flagged for the frame instead of being written as records, and
            // `continue` keeps the colour effect from touching them.
            if (hd && uint32_t(x) < hd->black_pixels.size()) hd->black_pixels[size_t(x)] = 1;
            continue;
        }
        if (!out) continue;
        uint8_t* o = out + size_t(x) * 3;
        const LayerPixel& t = c.top[x];
        write_rgb(o, t.first_target ? apply_colour_effect(bp, t, c.second[x]) : t.colour);
    }
}

}  // namespace

// Order matters throughout: geometry first, then the exits for blank rows, then the context, the
// window row, the layers and finally the output.
void GbaPpu::render_line_extended(uint8_t* dest, int line, uint16_t dispcnt, const uint8_t* regs,
                                  const uint8_t* vram, const uint8_t* oam, const uint8_t* palette, int width,
                                  int left, int top, GbaHighResolutionFrame* hd, uint8_t* native_identical) {
    // The row buffers hold kMaxWide entries and the native picture needs 240, so the width is
    // forced into that range before anything uses it, including the row offset into `dest`.
    if (width > kMaxWide) width = kMaxWide;
    if (width < 240) width = 240;
    if (g_ppu_ext_native_left >= 0) {
        // A non-negative global setting replaces the caller's `left` and is limited so the native
        // picture fits: with width 320 a request for 100 becomes 80.
        const uint32_t a = uint32_t(g_ppu_ext_native_left), b = uint32_t(width - 240);
        left = int(a < b ? a : b);
    }
    if (top + line < 0) return;  // the caller guarantees rows inside the frame
    // A null `dest` with a high-resolution frame: only its records are wanted.
    if (!dest && !hd) return;
    uint8_t* out = dest ? dest + size_t(top + line) * size_t(width) * 3 : nullptr;
    const bool native = line >= 0 && line <= 159;
    if (native_identical) *native_identical = (native && width == 240 && left == 0 && top == 0) ? 1 : 0;
    // Lines above or below the picture get content only when margins are authored, a tile hook
    // supplies them and pillarboxing is off. Otherwise the row is black.
    if (!native && !(g_ppu_ext_authored && g_ppu_ext_margin_tile_hook && !g_ppu_ext_pillarbox)) {
        if (out) std::memset(out, 0, size_t(width) * 3);
        return;
    }
    // Forced blank shows white across the whole width, margins included.
    if (dispcnt & 0x80) {
        if (out) std::memset(out, 0xFF, size_t(width) * 3);
        return;
    }

    ExtContext c;
    set_line_sources(c, line, dispcnt, regs, vram, oam, palette);
    c.width = width;
    c.left = left;
    c.native_line = native;
    // True when any of bits 13 to 15 is set, that is window 0, window 1 or the object window.
    c.windows_on = dispcnt >= 0x2000;
    c.remap_active = g_ppu_ext_window_remap_hook && width != 240;
    c.bldcnt = rd16(regs, 0x50);
    c.first_mask = c.bldcnt & 0x3F;
    c.hd = hd;
    c.identical = native_identical;
    // `hd` is certain to be present here, because the case with neither output returned earlier;
    // ext_render_backgrounds depends on that.
    c.mirror_only = out == nullptr;

    uint8_t win[kMaxWide];
    uint8_t objwin[240];
    if (native && (dispcnt & 0x8000)) {
        std::memset(objwin, 0, sizeof objwin);
        obj_window_mask_line(objwin, uint32_t(line), uint8_t(dispcnt), vram, oam);
        c.objwin = objwin;
    }
    c.win = win;

    if (ext_takes_span_compositor(c, native, hd != nullptr, left, width, dispcnt)) {
        // The window row: the native columns as on a native line, the margins outside every window.
        std::memset(win, c.windows_on ? (rd16(regs, 0x4A) & 0x3F) : 0x3F, size_t(width));
        // Overwrites the middle 240 masks, so it must come after the fill that gave the margins
        // their outside value.
        native_window_row(win + left, uint32_t(line), dispcnt, regs, c.objwin, c.objwin != nullptr);
        compose_line_spans(out, uint32_t(line), dispcnt, regs, vram, oam, palette, win, width, left);
        return;
    }

    const bool black_margins = ext_window_row(c, win, width, left, line);
    // Row storage reused across calls; every entry in use is filled by the backdrop.
    static thread_local LayerPixel top_row[kMaxWide], second_row[kMaxWide];
    // With `mirror_only` these rows are attached but not refreshed, so no step may read them in
    // that case.
    c.top = top_row;
    c.second = second_row;
    if (!c.mirror_only) ext_fill_backdrop(c, width);
    ext_render_backgrounds(c, dispcnt, native);
    ext_plugin_overlay(c, line, left, width);
    // On margin lines objects are drawn only if a y hook exists, since nothing else can place one
    // there.
    if ((dispcnt & 0x1000) && (native || g_ppu_ext_obj_y_hook)) render_objects_extended(c);
    if ((dispcnt & 0x1000) && g_ppu_ext_obj_span_hook && !g_ppu_ext_pillarbox) render_span_pixels_extended(c);
    ext_compose_output(c, out, black_margins);
    // Closes the row in the frame once its masks, records and black flags are all in.
    if (hd) hd->end_line();
}

}  // namespace gba
