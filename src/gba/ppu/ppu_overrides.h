// Plugin overrides of the picture unit: a whole-screen image, a sprite projection and a small
// weighted overlay. Trusted plugins hand these records over; the unit never copies or frees them,
// the installer keeps each alive and unchanged while it is installed. Fields keep natural
// alignment in the order given, since separately built plugins share the layout.
#pragma once

#include <cstdint>

namespace gba {

// Record kind 9: moves, scales or hides objects and captures background pixels.
struct ObjProjection {
    uint32_t kind;  // 9
    int16_t source_x, source_y;
    int16_t target_x, target_y;
    uint16_t half_width, half_height;
    uint32_t flags;
    uint16_t tile_first, tile_count;
    uint16_t tile_first2, tile_count2;
    uint16_t scale;  // 0 = 256, else 128..256 (1/256 units)
    uint16_t reserved0;
    uint64_t keep_mask_lo, keep_mask_hi;
    uint8_t capture_layers;
    uint8_t capture_enabled;
    uint16_t reserved1;
    uint16_t capture_tile_x, capture_tile_y;
    uint16_t capture_tile_width, capture_tile_height;
    uint16_t capture_screen_x, capture_screen_y;
    uint16_t capture_screen_width, capture_screen_height;
};

namespace ObjProjectionFlag {
constexpr uint32_t strict = 0x2;
constexpr uint32_t select_tiles = 0x4;
constexpr uint32_t hide_large = 0x8;
constexpr uint32_t hide_unselected = 0x10;
constexpr uint32_t use_keep_mask = 0x20;
}  // namespace ObjProjectionFlag

// Record kind 1: a weighted overlay image of up to 64x64 pixels drawn as background 2.
struct LayerOverride {
    uint32_t kind;  // 1
    const uint16_t* colours;
    const uint8_t* weights;  // 1..16 draw, anything else skips the pixel
    int16_t x, y;
    uint16_t width, height;  // 1..64
    uint16_t stride;         // width..64
    uint16_t reserved0;
    uint32_t reserved1;
};

// Actions of `ppu_project_object` (low 32 bits of its result).
namespace ObjAction {
constexpr uint32_t draw = 0;
constexpr uint32_t moved = 1;
constexpr uint32_t hide = 2;
}  // namespace ObjAction

// True when a layer override obeys every limit (kind 1, both pointers, sizes, stride, reserved).
bool layer_override_usable(const LayerOverride* o);

}  // namespace gba

// Install (null uninstalls) and read the three records. No validation at install time.
void ppu_set_screen_image_override(const uint16_t* image);
void ppu_set_obj_projection(const gba::ObjProjection* projection);
void ppu_set_layer_override(const gba::LayerOverride* layer);
void ppu_clear_plugin_overrides();
// The installed records (read inline: the compositor asks on every line).
namespace ppu_override_records {
extern const uint16_t* g_screen_image;
extern const gba::ObjProjection* g_obj_projection;
extern const gba::LayerOverride* g_layer_override;
}  // namespace ppu_override_records
inline const uint16_t* ppu_screen_image_override() { return ppu_override_records::g_screen_image; }
inline const gba::ObjProjection* ppu_obj_projection() { return ppu_override_records::g_obj_projection; }
inline const gba::LayerOverride* ppu_layer_override() { return ppu_override_records::g_layer_override; }

bool ppu_obj_projection_valid(const gba::ObjProjection* projection);
// Low 32 bits: action (ObjAction); high 32 bits: scale in 1/256. May rewrite *x and *y.
uint64_t ppu_project_object(int32_t* x, int32_t* y, int32_t width, int32_t height, uint32_t tile,
                            bool allow_scale, uint32_t oam_index);
