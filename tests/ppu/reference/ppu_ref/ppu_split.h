// Split-layer region renderer: re-renders chosen rectangles of a mode-0 frame into a full picture,
// a second picture with chosen layers and objects left out, and a coverage map of background 0.
// Reads only what the source hands it; refuses every input outside the narrow case it verifies.
#pragma once

#include <cstdint>

namespace gba_ref {

struct SplitRegion {
    int32_t x, y, width, height;
};

struct SplitLayerSource {
    const uint8_t* registers;  // I/O registers 0x00..0x5F, DISPCNT first
    uint64_t registers_size;   // more than 95
    const uint8_t* vram;
    uint64_t vram_size;  // 0x18000
    const uint8_t* oam;
    uint64_t oam_size;  // 0x400
    const uint8_t* palette;
    uint64_t palette_size;  // 0x400
    const SplitRegion* regions;
    uint64_t region_count;  // at most 32
    uint8_t hidden_layers;  // bits 0..3 BG0..BG3, bit 4 objects; at most 31
    uint8_t keep_object_window;
    uint8_t object_flags[128];  // non-zero marks the object
};

struct SplitLayerTarget {
    uint8_t* full_picture;  // 240x160 RGB24
    uint64_t full_picture_size;
    uint8_t* second_picture;  // 240x160 RGB24
    uint64_t second_picture_size;
    uint8_t* coverage_map;  // 240x160 bytes
    uint64_t coverage_map_size;
};

// 1 after rendering, 0 when refused (a refused call writes nothing).
int render_split_layer_regions(const SplitLayerSource* source, const SplitLayerTarget* target);

// One line's masked pixels into the three results.
void render_line_split_layers(uint8_t* full_picture, uint32_t line, uint16_t dispcnt, const uint8_t* registers,
                              const uint8_t* vram, const uint8_t* oam, const uint8_t* palette,
                              const SplitLayerSource& source, const SplitLayerTarget& target,
                              const uint8_t* region_mask);

}  // namespace gba_ref
