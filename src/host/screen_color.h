// Screen colour correction: the handheld's 15-bit colours through a model of its liquid-crystal
// screen, as one 32768-entry table built once per window, optionally pre-packed into 32-bit texels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace vantor {

enum ScreenProfile : int32_t { screen_raw = 0, screen_unlit = 1, screen_frontlit = 2, screen_backlit = 3, screen_classic = 4 };

struct ScreenColorConfig {
    int32_t profile = screen_raw;
    double parameter = -1.0;  // gamma control of unlit/frontlit; negative = the profile's default
    int32_t target = 0;       // 1 = Display P3, anything else = sRGB
};

// Packing of 32-bit texels: 0 none, 1 ARGB, 2 ABGR.
enum ScreenPacking : int32_t { packing_none = 0, packing_argb = 1, packing_abgr = 2 };

struct ScreenColorTable {
    std::unique_ptr<uint8_t[]> rgb_lut;     // 32768 x (R, G, B); null for raw
    bool identity = true;
    std::unique_ptr<uint32_t[]> packed_lut;  // 32768 texels in `packing` order, or null
    int32_t packing = packing_none;

    void pack(int32_t packing);
    void ensure_packed(int32_t packing);
};

// Case-sensitive; true only for "raw", "unlit", "frontlit", "backlit", "classic".
bool screen_profile_from_name(const char* name, size_t length, int32_t* id);
inline bool screen_profile_from_name(std::string_view name, int32_t* id) {
    return screen_profile_from_name(name.data(), name.size(), id);
}

void build_screen_color_table(ScreenColorTable& out, const ScreenColorConfig& config, int32_t packing);

// The conversion matrix of an LCD profile (1..3) for the config's target, row-major.
void screen_color_matrix(int32_t profile, int32_t target, double out[9]);

inline uint32_t screen_color_index(uint8_t r, uint8_t g, uint8_t b) {
    return uint32_t(r >> 3) | uint32_t(g >> 3) << 5 | uint32_t(b >> 3) << 10;
}

// Widths and heights are counted in 64 bits: high-resolution frames are wide.
void screen_color_apply_rgb24(const ScreenColorTable* table, const uint8_t* src, uint8_t* dst, int width, int height);
void screen_color_pack_frame(const ScreenColorTable* table, const uint8_t* src, uint32_t* dst, int width, int height,
                             bool abgr);

const char* presentation_path_label();

}  // namespace vantor
