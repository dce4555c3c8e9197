// High-resolution frame: geometry, per-line affine records, the indexed surface cache and the
// immediate / deferred delivery of rows.
#include "gba/ppu/gba_hd_frame.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include "gba/ppu/hd_raster_vector.h"

namespace gba {

namespace {

LayerPixel second_empty() { return LayerPixel{}; }

// width * height * scale^2 * 3, or nothing when it leaves the signed 64-bit range.
bool surface_bytes(uint32_t width, uint32_t height, uint32_t scale, uint64_t& out) {
    // The product is formed in 128 bits because it can exceed 64. For 240 x 160 at scale 2 it is
    // 38400 * 4 * 3 = 460800 bytes.
    unsigned __int128 v = (unsigned __int128)width * height * scale * scale * 3;
    if (v > (unsigned __int128)std::numeric_limits<int64_t>::max()) return false;
    out = uint64_t(v);
    return true;
}

// Every record of `row` set to `p`, by copies of doubling length (a line's worth of 12-byte
// records is filled on every sampled line).
void fill_records(std::vector<LayerPixel>& row, const LayerPixel& p) {
    const size_t n = row.size();
    if (n == 0) return;
    LayerPixel* const d = row.data();
    d[0] = p;
    for (size_t done = 1; done < n;) {
        // A step never exceeds what is already filled, so source and destination do not overlap,
        // as memcpy requires. For 240 records the steps are 1, 2, 4, 8, 16, 32, 64 and then the
        // remaining 112.
        const size_t step = done < n - done ? done : n - done;
        std::memcpy(static_cast<void*>(d + done), d, step * sizeof(LayerPixel));
        done += step;
    }
}

}  // namespace

GbaHighResolutionFrame::GbaHighResolutionFrame(uint32_t s) {
    if (s < 2 || s > 128) throw std::invalid_argument("high-resolution frame scale must be from 2 through 128");
    scale = s;
}

GbaHighResolutionFrame::~GbaHighResolutionFrame() = default;

// Saturates to the largest 64-bit value when a size does not fit, so an impossible request reads
// as huge and not as a small wrapped number.
uint64_t GbaHighResolutionFrame::estimate_bytes(uint32_t w, uint32_t h, uint32_t s, bool deferred) {
    uint64_t surface = 0;
    if (!surface_bytes(w, h, s, surface)) return std::numeric_limits<uint64_t>::max();
    // Immediate raster keeps two surfaces; deferred raster builds one working surface plus the
    // rasterized copy when the pixels are asked for, and records two frames of per-column rows;
    // a frame-sized allowance of 3 bytes a pixel covers the sampled sub-rows of the raster.
    const uint64_t row_bytes = uint64_t(w) * (2 * sizeof(LayerPixel) + 2);
    unsigned __int128 total = (unsigned __int128)surface * 2 + uint64_t(w) * h * 3 + row_bytes + h +
                              2 * (1024 * 1024 + 16384 + 16384);
    // With 12-byte records a column takes 2 * 12 + 2 = 26 bytes, so a 240 x 160 frame adds 6240 *
    // 160 * 2 = 1996800 bytes.
    if (deferred) total += (unsigned __int128)row_bytes * h * 2;
    if (total > std::numeric_limits<uint64_t>::max()) return std::numeric_limits<uint64_t>::max();
    return uint64_t(total);
}

void GbaHighResolutionFrame::size_rgb_surfaces() {
    uint64_t bytes = 0;
    if (!surface_bytes(width, height, scale, bytes))
        throw std::length_error("high-resolution RGB surface exceeds host allocation limits");
    rgb_surface.assign(size_t(bytes), 0);
    presented_rgb.assign(size_t(bytes), 0);
}

// Withdraws the finished frame and invalidates both surface slots. Real keys are masked with
// 0xDF0C and so are never negative; -1 therefore matches none and forces a rebuild on the slot's
// next use.
void GbaHighResolutionFrame::drop_published() {
    complete = false;
    draw_published.reset();
    rgb_cache.clear();
    for (auto& slot : surface_slots) {
        slot.key = -1;
        slot.published.reset();
    }
}

// Does work only when the size changes. A repeated call with the current size returns at once and
// does not clear the row marks; that is left to start_frame or reset.
void GbaHighResolutionFrame::begin_frame(uint32_t w, uint32_t h) {
    if (w == width && h == height) return;
    // Checked before anything is stored, so a refused size leaves the current frame as it was.
    if (w < 240 || w > 1280 || h < 160 || h > 864)
        throw std::invalid_argument("invalid high-resolution presentation dimensions");
    width = w;
    height = h;
    top_row.resize(w);
    second_row.resize(w, second_empty());
    window_masks.resize(w, 0);
    black_pixels.resize(w, 0);
    row_written.resize(h, 0);
    if (!deferred_raster) size_rgb_surfaces();
    drop_published();
    start_frame();
}

// Opens a new frame. Forgetting the previous lines keeps its first line from being differenced
// against the last line of the frame before. rows_written counts the flags set in row_written, so
// the two are cleared together. Deferred mode gets a new DrawFrame, which leaves an already
// published one untouched.
void GbaHighResolutionFrame::start_frame() {
    previous_lines[0] = HdAffineLine{};
    previous_lines[1] = HdAffineLine{};
    std::fill(row_written.begin(), row_written.end(), uint8_t(0));
    rows_written = 0;
    if (!deferred_raster) {
        draw_in_progress.reset();
    } else {
        auto f = std::make_shared<DrawFrame>();
        f->width = width;
        f->height = height;
        f->scale = scale;
        f->rows.resize(height);
        draw_in_progress = std::move(f);
    }
}

// Changing mode discards the published picture, so rgb_pixels returns null until another full
// frame has been finished.
void GbaHighResolutionFrame::set_deferred_raster(bool on) {
    if (on == deferred_raster) return;
    deferred_raster = on;
    if (on) {
        // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
        std::vector<uint8_t>().swap(rgb_surface);
        std::vector<uint8_t>().swap(presented_rgb);
    } else if (width != 0) {
        // With the width still 0 there is nothing to size, and the allocation is left to
        // begin_frame.
        size_rgb_surfaces();
    }
    drop_published();
    start_frame();
}

void GbaHighResolutionFrame::reset() {
    drop_published();
    start_frame();
}

// Samples the affine layers of guest line ln and prepares the per-column records. A false result
// means no layer qualified, and row, line_left and the records keep their earlier contents. After
// a true result end_line closes the line. The vr and pal pointers are kept, not copied, so they
// must stay valid until end_line has read through them.
bool GbaHighResolutionFrame::prepare_affine_line(uint32_t ln, uint32_t left, uint32_t top, uint16_t dispcnt,
                                                 const uint8_t* regs, const uint8_t* vr, const uint8_t* pal,
                                                 HdLayerPredicate predicate, bool filter) {
    sampled_layers = 0;
    line_layers[0] = HdAffineLine{};
    line_layers[1] = HdAffineLine{};
    // Without a predicate, below the last visible line or under forced blank (bit 7), the chain of
    // lines is broken, so the next sampled line starts from the registers.
    if (!predicate || ln > 159 || (dispcnt & 0x80)) {
        previous_lines[0] = HdAffineLine{};
        previous_lines[1] = HdAffineLine{};
        return false;
    }
    const uint32_t mode = dispcnt & 7;
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t bg = 2 + i;
        const bool enabled = (dispcnt >> (8 + bg)) & 1;
        // Mode 2 makes both BG2 and BG3 affine, mode 1 only BG2. The predicate is asked last, so
        // only for layers that pass these tests.
        const bool eligible = enabled && (mode == 2 || (mode == 1 && bg == 2)) &&
                              predicate(bg, ln, regs + 0x20 + 16 * i);
        if (!eligible) {
            previous_lines[i] = HdAffineLine{};
            continue;
        }
        const uint32_t par = 0x20 + 16 * i;
        HdAffineLine r;
        r.valid = true;
        r.bgcnt = rd16(regs, 0x0C + 2 * i);
        r.layer = i;
        r.line = int32_t(ln);
        const int64_t pa = int16_t(rd16(regs, par)), pb = int16_t(rd16(regs, par + 2));
        const int64_t pc = int16_t(rd16(regs, par + 4)), pd = int16_t(rd16(regs, par + 6));
        r.x0 = int64_t(ref28(regs, par + 8)) + pb * ln;
        r.y0 = int64_t(ref28(regs, par + 12)) + pd * ln;
        r.pa = pa;
        r.pc = pc;
        r.step_x = pb;
        r.step_y = pd;
        const HdAffineLine& p = previous_lines[i];
        // Only the directly preceding line with the same control value can be differenced. The
        // measured step then also reflects a reference point or matrix rewritten between lines,
        // which pb and pd alone would miss.
        if (p.valid && p.line == int32_t(ln) - 1 && p.bgcnt == r.bgcnt) {
            // Folds a difference back into signed 28 bits. Going from 0x07FFFF00 to -0x08000000
            // gives -0x0FFFFF00, which becomes the true small step 0x100.
            auto wrap28 = [](int64_t v) { return int64_t(int32_t(uint32_t(v) << 4) >> 4); };
            r.step_x = wrap28(r.x0 - p.x0);
            r.step_y = wrap28(r.y0 - p.y0);
            r.dpa = r.pa - p.pa;
            r.dpc = r.pc - p.pc;
        }
        line_layers[i] = r;
        previous_lines[i] = r;
        sampled_layers |= 1u << bg;
    }
    if (!sampled_layers) return false;
    line_left = left;
    row = ln + top;
    ++affine_lines;
    affine_filter = filter;
    vram = vr;
    palette = pal;
    bldcnt = rd16(regs, 0x50);
    bldalpha = rd16(regs, 0x52);
    const uint16_t bldy = rd16(regs, 0x54);
    // Bit 4 alone selects the full weight, so 0x1F gives 16 and not 31; without it the value is 0
    // to 15.
    evy = (bldy & 0x10) ? 16 : (bldy & 0x1F);
    // Each column starts out as the backdrop, palette entry 0, so a column that nothing covers
    // still has a valid top pixel.
    LayerPixel b;
    b.colour = rd16(pal, 0);
    b.key = kKeyBackdrop;
    b.layer = 5;
    b.first_target = (bldcnt >> 5) & 1;
    b.second_target = (bldcnt >> 13) & 1;
    b.valid = 1;
    fill_records(top_row, b);
    fill_records(second_row, second_empty());
    std::fill(window_masks.begin(), window_masks.end(), uint8_t(0x3F));
    std::fill(black_pixels.begin(), black_pixels.end(), uint8_t(0));
    records_fresh = true;
    return true;
}

// Brings the cached surfaces of this line's layers up to date with VRAM and takes a copy of the
// palette. It has to run before get_indexed_surface, because a changed slot drops its snapshot
// here and the next request makes a new one.
void GbaHighResolutionFrame::refresh_surfaces() {
    // Both layers mostly read one character block: once one slot's copy of it is found equal to
    // VRAM, the other slot's copy needs no comparison while the two copies are known equal.
    int64_t checked_block = -1;  // block whose tiles slot 0 now holds as VRAM has them
    bool tiles_assigned = false;
    bool both_from_block = false;
    for (uint32_t i = 0; i < 2; ++i) {
        const HdAffineLine& r = line_layers[i];
        if (!r.valid) continue;
        HdSurfaceCacheSlot& slot = surface_slots[i];
        // The top two bits select 128, 256, 512 or 1024 pixels a side. At 1024 the map has 128 *
        // 128 = 16384 one-byte entries.
        const uint32_t size = 128u << (r.bgcnt >> 14);
        const uint32_t n = size / 8;
        const uint8_t* block = vram + ((r.bgcnt >> 2) & 3) * 16384;
        const uint32_t map_off = ((r.bgcnt >> 8) & 31) * 2048;
        const uint32_t map_bytes = n * n;
        const uint32_t avail = map_off < 0x18000 ? 0x18000 - map_off : 0;
        // Keeps the size, map base and tile base bits. Priority, mosaic and wrap are left out, so
        // changing them does not rebuild the surface.
        const int32_t key = int32_t(r.bgcnt & 0xDF0C);
        const uint32_t block_off = ((r.bgcnt >> 2) & 3) * 16384;
        const uint32_t tavail = block_off < 0x18000 ? 0x18000 - block_off : 0;
        const bool whole_block = tavail >= 16384;
        // (Not when slot 0 took a new copy this line: slot 1's is then the old one.)
        const bool tiles_known =
            i == 1 && tiles_shared && !tiles_assigned && whole_block && checked_block == int64_t(block_off);
        // Notes that slot i's tiles now equal this VRAM block. When both slots report the same
        // block in one line, their copies are known to be equal.
        auto done = [&] {
            if (!whole_block) return;
            if (i == 0) checked_block = int64_t(block_off);
            else if (checked_block == int64_t(block_off)) both_from_block = true;
        };
        // Unchanged since the last line (the usual case): compared in place, nothing copied.
        if (slot.key == key && slot.size == size && slot.tile_data.size() == 16384 && slot.map.size() == map_bytes &&
            map_bytes <= avail && whole_block && std::memcmp(slot.map.data(), vram + map_off, map_bytes) == 0 &&
            (tiles_known || std::memcmp(slot.tile_data.data(), block, 16384) == 0)) {
            done();
            continue;
        }
        // The map of a large layer can reach past VRAM; missing bytes read as 0.
        std::vector<uint8_t> map(map_bytes, 0);
        std::memcpy(map.data(), vram + map_off, map_bytes < avail ? map_bytes : avail);
        uint8_t tiles[16384];
        std::memset(tiles, 0, sizeof tiles);
        std::memcpy(tiles, block, tavail < 16384 ? tavail : 16384);
        const bool same_key = slot.key == key && slot.size == size;
        if (same_key && slot.tile_data.size() == 16384 && std::memcmp(slot.tile_data.data(), tiles, 16384) == 0 &&
            slot.map == map) {
            done();
            continue;
        }
        // Drops only the slot's own reference; rows already recorded keep the old surface alive
        // through theirs.
        slot.published.reset();
        bool dirty[256];
        for (uint32_t t = 0; t < 256; ++t)
            dirty[t] = !same_key || slot.tile_data.size() != 16384 ||
                       std::memcmp(slot.tile_data.data() + t * 64, tiles + t * 64, 64) != 0;
        const bool had_map = same_key && slot.map.size() == map_bytes;
        slot.pixels.resize(size_t(size) * size);
        for (uint32_t e = 0; e < map_bytes; ++e) {
            const uint32_t t = map[e];
            // A cell is redrawn when its tile number or that tile's pixels changed. After a key or
            // size change every tile is dirty, so no pixels of the former layout survive.
            if (had_map && slot.map[e] == t && !dirty[t]) continue;
            // With a 256-pixel layer n is 32, so entry 70 lands at x = 6 * 8 = 48 and y = 2 * 8 =
            // 16.
            const uint32_t px = (e % n) * 8, py = (e / n) * 8;
            for (uint32_t rr = 0; rr < 8; ++rr)
                std::memcpy(slot.pixels.data() + size_t(py + rr) * size + px, tiles + t * 64 + rr * 8, 8);
        }
        // The old tiles and map serve the comparisons above, so they are replaced only after the
        // redraw.
        slot.tile_data.assign(tiles, tiles + 16384);
        tiles_assigned = true;
        slot.map = std::move(map);
        slot.key = key;
        slot.size = size;
        done();
    }
    // The flag outlives the line: it is set when both slots matched one block, and cleared when a
    // slot took new tiles without that being confirmed.
    if (both_from_block)
        tiles_shared = true;
    else if (tiles_assigned)
        tiles_shared = false;
    std::memcpy(palette_copy, palette, sizeof palette_copy);
    // The channels spread apart only serve the filtered samples of this line.
    if (affine_filter)
        for (uint32_t k = 0; k < 256; ++k) {
            const uint16_t c = palette_copy[k];
            // The channels start at bits 0, 21 and 42, leaving 16 spare bits above each 5-bit
            // value. Weighted sums can then run on all three at once without carrying over, as
            // long as the weights total at most 65536.
            palette_unpacked[k] = uint64_t(c & 31) | (uint64_t((c >> 5) & 31) << 21) | (uint64_t((c >> 10) & 31) << 42);
        }
}

// Copies the slot's pixels on the first request after a change and hands the same snapshot to
// later rows, so an unchanged surface is copied once and not once per row.
std::shared_ptr<const GbaHighResolutionFrame::IndexedSurface> GbaHighResolutionFrame::get_indexed_surface(
    uint32_t index) {
    HdSurfaceCacheSlot& slot = surface_slots[index & 1];
    if (!slot.published) {
        auto s = std::make_shared<IndexedSurface>();
        s->size = slot.size;
        s->pixels = slot.pixels;
        slot.published = std::move(s);
    }
    return slot.published;
}

// Closes a line that prepare_affine_line accepted. Immediate mode rasterizes it now; deferred mode
// copies the line's whole state into its DrawRow, because the next line overwrites these members.
void GbaHighResolutionFrame::end_line() {
    records_fresh = false;
    refresh_surfaces();
    if (!deferred_raster) {
        rasterize_row();
        return;
    }
    if (!draw_in_progress) throw std::logic_error("begin_frame required before deferred raster");
    if (row >= draw_in_progress->rows.size()) throw std::out_of_range("high-resolution row out of range");
    DrawRow& d = draw_in_progress->rows[row];
    // Kind 1 is a row still to be rasterized from its layers; kind 2, set by submit_rgb_row,
    // already holds RGB pixels.
    d.kind = 1;
    d.line_left = line_left;
    d.bldcnt = bldcnt;
    d.bldalpha = bldalpha;
    d.evy = evy;
    d.affine_filter = affine_filter ? 1 : 0;
    d.layers[0] = line_layers[0];
    d.layers[1] = line_layers[1];
    std::memcpy(d.palette, palette_copy, sizeof d.palette);
    d.top_row = top_row;
    d.second_row = second_row;
    d.window_masks = window_masks;
    d.black_pixels = black_pixels;
    // The row may have been submitted as RGB earlier in this frame.
    d.rgb.clear();
    for (uint32_t i = 0; i < 2; ++i)
        d.surfaces[i] = line_layers[i].valid ? get_indexed_surface(i) : nullptr;
    ++deferred_rows;
    mark_row_written(row);
}

// Takes one finished row of width 3-byte pixels. Deferred mode stores it unscaled; immediate mode
// repeats each pixel scale times across and down. A row number past the frame throws in deferred
// mode and is ignored in immediate mode.
void GbaHighResolutionFrame::submit_rgb_row(uint32_t r, const uint8_t* rgb) {
    if (deferred_raster) {
        if (!draw_in_progress) throw std::logic_error("begin_frame required before deferred raster");
        if (r >= draw_in_progress->rows.size()) throw std::out_of_range("high-resolution row out of range");
        DrawRow& d = draw_in_progress->rows[r];
        // Starting from a blank row releases any surfaces and column records an earlier end_line
        // left there.
        d = DrawRow{};
        d.kind = 2;
        d.rgb.assign(rgb, rgb + size_t(width) * 3);
        ++deferred_rows;
    } else if (r < height) {
        const size_t sub = size_t(width) * scale * 3;
        uint8_t* base = rgb_surface.data() + size_t(r) * scale * sub;
        uint8_t* o = base;
        uint32_t x = 0;
        if (scale == 2 && hd::raster_vectors()) {
            // Both sub-rows at once; the pixels past the last group of 8 as below.
            if (hd::raster_wide_vectors()) x = hd::widen_rgb24_2x_avx512(base, base + sub, rgb, width);
            // Continues where the wider routine stopped: each pixel takes 3 input and 6 output
            // bytes, so x = 232 resumes at input byte 696 and output byte 1392.
            x += hd::widen_rgb24_2x_avx2(base + size_t(x) * 6, base + sub + size_t(x) * 6, rgb + size_t(x) * 3,
                                         width - x);
            for (uint32_t t = x; t < width; ++t)
                for (uint32_t j = 0; j < 2; ++j)
                    for (uint32_t k = 0; k < 2; ++k) std::memcpy(base + j * sub + (size_t(t) * 2 + k) * 3, rgb + size_t(t) * 3, 3);
            mark_row_written(r);
            return;
        }
        if (scale == 2) {
            // Two copies of a pixel per 8-byte store (its last two bytes are overwritten by the
            // next store); the last pixel is copied bytewise, so nothing is read past the row.
            for (; x + 1 < width; ++x, o += 6) {
                uint32_t v;
                std::memcpy(&v, rgb + size_t(x) * 3, 4);
                // The 4-byte load includes one byte of the next pixel, which the mask removes. On
                // a little-endian host the pixel bytes 11 22 33 are stored as 11 22 33 11 22 33 00
                // 00.
                const uint64_t pair = uint64_t(v & 0xFFFFFF) | (uint64_t(v & 0xFFFFFF) << 24);
                std::memcpy(o, &pair, 8);
            }
        }
        // Handles the last pixel at scale 2, and the whole row at larger scales.
        for (; x < width; ++x)
            for (uint32_t k = 0; k < scale; ++k, o += 3) std::memcpy(o, rgb + size_t(x) * 3, 3);
        for (uint32_t j = 1; j < scale; ++j) std::memcpy(base + j * sub, base, sub);
    }
    mark_row_written(r);
}

// Counts a row once however often it is delivered, so rows_written equals height only when every
// row has been covered.
void GbaHighResolutionFrame::mark_row_written(uint32_t r) {
    if (r >= height || r >= row_written.size()) return;
    if (!row_written[r]) {
        row_written[r] = 1;
        ++rows_written;
    }
}

// Publishes the frame if no row is missing. Otherwise it clears complete, and rgb_pixels returns
// null even though an older picture is still held.
void GbaHighResolutionFrame::finish_frame() {
    if (rows_written != height) {
        complete = false;
        return;
    }
    if (deferred_raster) {
        if (!draw_in_progress) return;
        // The move leaves draw_in_progress empty, so start_frame must supply a new one before
        // another row is delivered; until then end_line and submit_rgb_row throw.
        draw_published = std::move(draw_in_progress);
        rgb_cache.clear();
    } else {
        // Every row of the working surface was written this frame: it becomes the presented one,
        // and the old presented surface is rewritten by the next frame before it is shown.
        presented_rgb.swap(rgb_surface);
    }
    ++complete_frames;
    complete = true;
}

// Returns the finished picture, or null when there is none. In deferred mode the first request
// rasterizes it and later ones reuse the cache. The pointer refers to an internal buffer that a
// later finish_frame swaps or clears, so it should not be kept across frames.
const uint8_t* GbaHighResolutionFrame::rgb_pixels() {
    if (!complete) return nullptr;
    if (!deferred_raster) return presented_rgb.data();
    if (!draw_published) return nullptr;
    if (!rgb_cache.empty()) return rgb_cache.data();
    rgb_cache = rasterize_draw_frame(*draw_published);
    ++rasterized_frames;
    return rgb_cache.data();
}

}  // namespace gba
