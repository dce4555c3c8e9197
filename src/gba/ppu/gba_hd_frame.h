// A frame at an integer internal resolution beside the native one. Every presentation pixel becomes
// a scale x scale block; rows with nothing special are the native row repeated, and affine layers
// the game profile marks are sampled again at every sub-pixel from cached indexed surfaces.
//
// Immediate raster rasterizes each row at once; deferred raster records rows into a DrawFrame that
// is rasterized on demand by `rgb_pixels`.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/ppu_layer_pixel.h"

namespace gba {

// Whether the high-resolution raster takes its vector forms on hosts that run them (default on);
// off = the scalar forms, for checking them against the reference.
void set_hd_raster_vectors_enabled(bool on);
// Whether the vector forms include the 512-bit ones on hosts that run them (default on); off =
// the 256-bit forms, for checking the two against each other.
void set_hd_raster_wide_vectors_enabled(bool on);

struct HdAffineLine {
    bool valid = false;
    uint16_t bgcnt = 0;
    uint32_t layer = 0;  // 0 = BG2, 1 = BG3
    int32_t line = -2;   // -2 = empty
    int64_t x0 = 0, y0 = 0;
    int64_t pa = 0, pc = 0;
    int64_t step_x = 0, step_y = 0;
    int64_t dpa = 0, dpc = 0;
};

struct HdIndexedSurface {
    uint32_t size = 0;
    std::vector<uint8_t> pixels;  // size * size palette indexes, 0 transparent
};

// The cached indexed pixels of one affine layer, redrawn only where tiles or map entries change.
struct HdSurfaceCacheSlot {
    int32_t key = -1;  // BGxCNT & 0xDF0C; -1 = empty
    uint32_t size = 0;
    std::vector<uint8_t> tile_data;  // copy of the 16 KB character block
    std::vector<uint8_t> map;
    std::vector<uint8_t> pixels;
    std::shared_ptr<const HdIndexedSurface> published;
};

class GbaHighResolutionFrame {
public:
    using IndexedSurface = HdIndexedSurface;
    struct DrawRow {
        uint32_t kind = 0;  // 0 not delivered, 1 sampled line, 2 plain RGB row
        uint32_t line_left = 0;
        uint16_t bldcnt = 0, bldalpha = 0;
        uint32_t evy = 0;
        uint8_t affine_filter = 0;
        HdAffineLine layers[2];
        std::shared_ptr<const IndexedSurface> surfaces[2];
        uint16_t palette[256] = {};
        std::vector<LayerPixel> top_row, second_row;
        std::vector<uint8_t> window_masks, black_pixels;
        std::vector<uint8_t> rgb;
    };
    struct DrawFrame {
        uint32_t width = 0, height = 0, scale = 0;
        std::vector<DrawRow> rows;
    };

    // Throws std::invalid_argument for a scale outside 2..128.
    explicit GbaHighResolutionFrame(uint32_t scale);
    ~GbaHighResolutionFrame();
    GbaHighResolutionFrame(const GbaHighResolutionFrame&) = delete;
    GbaHighResolutionFrame& operator=(const GbaHighResolutionFrame&) = delete;

    // Bytes a frame of this geometry would hold (surfaces, scratch and per-column rows); saturates
    // at UINT64_MAX instead of overflowing.
    static uint64_t estimate_bytes(uint32_t width, uint32_t height, uint32_t scale, bool deferred);

    uint32_t scale = 0;
    uint32_t width = 0, height = 0;
    uint32_t line_left = 0;
    uint32_t row = 0;
    uint16_t bldcnt = 0, bldalpha = 0;
    uint32_t evy = 0;
    uint32_t sampled_layers = 0;
    bool affine_filter = false;
    bool complete = false;
    // The line's records are as prepare_affine_line left them (open window masks, the backdrop and
    // empty seconds): nothing was set or inserted since.
    bool records_fresh = false;
    const uint8_t* vram = nullptr;
    const uint8_t* palette = nullptr;
    HdAffineLine previous_lines[2];
    HdAffineLine line_layers[2];
    HdSurfaceCacheSlot surface_slots[2];
    bool tiles_shared = false;  // the two slots' copies of character data are equal
    const IndexedSurface* surface_override[2] = {nullptr, nullptr};
    uint16_t palette_copy[256] = {};
    uint64_t palette_unpacked[256] = {};
    std::vector<LayerPixel> top_row, second_row;
    std::vector<uint8_t> window_masks;
    std::vector<uint8_t> black_pixels;
    std::vector<uint8_t> row_written;
    std::vector<uint8_t> rgb_surface, presented_rgb;
    // One sub-row of samples per affine layer (colour, and whether opaque), kept between rows.
    std::vector<uint16_t> sample_colours[2];
    std::vector<uint8_t> sample_opaque[2];
    std::vector<uint16_t> sub_row_colours;  // the composed colours of a sub-row
    // The front pair codes rasterize_row worked out for pairs of records, kept from row to row
    // while what they depend on (the blend control and the sampled layers' priorities, as
    // `pair_codes_context`) stays the same. Indexed by a hash of the pair; a clash works the
    // code out again.
    struct PairCode {
        uint64_t top = 0, second = 0;
        uint32_t effects = 0, code4 = 0;
        bool valid = false;
    };
    static uint32_t pair_code_slot(uint64_t top, uint64_t second, uint32_t effects) {
        return uint32_t((top * 0x9E3779B97F4A7C15ull ^ second * 0xC2B2AE3D27D4EB4Full ^ effects) >> 56);
    }
    std::vector<PairCode> pair_codes;
    uint64_t pair_codes_context = ~uint64_t(0);
    uint32_t rows_written = 0;
    uint64_t complete_frames = 0, affine_lines = 0, samples = 0, cached_lines = 0;
    bool deferred_raster = false;
    std::shared_ptr<DrawFrame> draw_in_progress, draw_published;
    std::vector<uint8_t> rgb_cache;
    uint64_t deferred_rows = 0, rasterized_frames = 0;

    void begin_frame(uint32_t width, uint32_t height);
    void start_frame();
    void set_deferred_raster(bool on);
    void reset();
    bool prepare_affine_line(uint32_t line, uint32_t left, uint32_t top, uint16_t dispcnt,
                             const uint8_t* regs, const uint8_t* vram, const uint8_t* palette,
                             HdLayerPredicate predicate, bool filter);
    void set_window_mask(uint32_t x, uint8_t bits);
    void insert_layer_pixel(uint32_t x, uint16_t colour, int32_t key, uint8_t layer, uint8_t first,
                            uint8_t second);
    void end_line();
    void submit_rgb_row(uint32_t row, const uint8_t* rgb);
    void mark_row_written(uint32_t row);
    void finish_frame();
    const uint8_t* rgb_pixels();
    std::shared_ptr<const IndexedSurface> get_indexed_surface(uint32_t slot);
    bool compose_cached_line(uint8_t* out, uint16_t dispcnt);

    // Rasterization of the recorded state.
    void rasterize_row();
    static std::vector<uint8_t> rasterize_draw_frame(const DrawFrame& frame);
    void compose_pixel(const LayerPixel& top, const LayerPixel& second, uint8_t* rgb) const;

private:
    void size_rgb_surfaces();
    void refresh_surfaces();
    void drop_published();
    bool sample_layer(uint32_t index, int64_t x, int64_t y, uint16_t& colour) const;
};

// Called for every column and layer pixel of a mirrored line: inline.
inline void GbaHighResolutionFrame::set_window_mask(uint32_t x, uint8_t bits) {
    records_fresh = false;
    if (x >= window_masks.size()) return;
    window_masks[x] = bits;
    top_row[x].first_target = ((bits & 0x20) && (bldcnt & 0x20)) ? 1 : 0;
}

inline void GbaHighResolutionFrame::insert_layer_pixel(uint32_t x, uint16_t colour, int32_t key, uint8_t layer,
                                                uint8_t first, uint8_t second) {
    if (layer < 32 && ((sampled_layers >> layer) & 1)) return;
    if (x >= top_row.size()) return;
    records_fresh = false;
    LayerPixel p;
    p.colour = colour;
    p.key = key;
    p.layer = layer;
    p.first_target = first;
    p.second_target = second;
    p.valid = 1;
    layer_pixel_insert(top_row[x], second_row[x], p);
}

}  // namespace gba
