// Where the picture goes in the drawable: the fit rules of the plain, resize-driven and extended
// views, integer scaling and the portrait anchor; the scanline rows; the nearest reduction used
// when the renderer cannot hold the internal size. Pure functions, tested without a window.
#pragma once

#include <cstdint>
#include <vector>

namespace vantor {

struct PresentLayoutInput {
    int32_t drawable_width = 0, drawable_height = 0;
    int32_t logical_width = 240, logical_height = 160;
    bool custom_view = false, resize_driven = false, integer_scale = false;
    bool portrait_top_anchor = false;
    int32_t safe_top = 0;
};

struct PresentRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PresentRect&) const = default;
};

struct PresentLayout {
    PresentRect rect;
    int32_t integer_factor = 0;
    bool operator==(const PresentLayout&) const = default;
};

PresentLayout compute_present_layout(const PresentLayoutInput& in);

// The darkened band of every logical line (the lower half of its span) for a picture drawn into
// `rect` with `logical_height` lines; empty unless the picture is at least twice its height.
std::vector<PresentRect> scanline_rows(const PresentRect& rect, int32_t logical_height);
inline uint8_t scanline_alpha(int32_t strength) { return uint8_t(strength * 255 / 100); }

// Upload size for an internal size under the renderer's texture limit (0 = unknown).
void fit_upload_size(int32_t max_w, int32_t max_h, int32_t* w, int32_t* h);
// Nearest reduction of an RGB24 picture; products in 64 bits.
void downsample_nearest(const uint8_t* src, int32_t sw, int32_t sh, uint8_t* dst, int32_t dw, int32_t dh);

}  // namespace vantor
