/*
 * Fits a picture of logical size into a drawable and works out the sizes and rows that drawing it
 * needs. compute_present_layout picks a fit by view mode, lets integer scaling replace it, and
 * moves the result to the top in portrait last, since that step needs the final height. The other
 * functions work on their own arguments and share no state, so they can be called in any order.
 */
#include "host/view_layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace vantor {
namespace {

// The cross products compare aspect ratios without division, in 64 bits. The tighter side fills
// the drawable and the other is rounded to nearest: 240x160 in 1000x700 gives 1000x667 at y 16.
// integer_factor stays 0 unless both sides are the same whole multiple.
PresentLayout rounded_fit(int32_t dw, int32_t dh, int32_t lw, int32_t lh) {
    PresentLayout out;
    PresentRect& r = out.rect;
    if (int64_t(dw) * lh > int64_t(dh) * lw) {
        r.height = dh;
        r.width = int32_t(std::max<int64_t>(1, (int64_t(dh) * lw + lh / 2) / lh));
        r.x = (dw - r.width) / 2;
    } else {
        r.width = dw;
        r.height = int32_t(std::max<int64_t>(1, (int64_t(dw) * lh + lw / 2) / lw));
        r.y = (dh - r.height) / 2;
    }
    if (r.width % lw == 0 && r.height % lh == 0 && r.width / lw == r.height / lh) out.integer_factor = r.width / lw;
    return out;
}

}  // namespace

PresentLayout compute_present_layout(const PresentLayoutInput& in) {
    const int32_t dw = in.drawable_width, dh = in.drawable_height, lw = in.logical_width, lh = in.logical_height;
    PresentLayout out;
    if (dw <= 0 || dh <= 0 || lw <= 0 || lh <= 0) return out;
    const bool plain = !in.custom_view && !in.resize_driven;
    if (plain) {
        PresentRect& r = out.rect;
        const float la = float(lw) / float(lh), da = float(dw) / float(dh);
        // Nearly equal ratios fill the whole drawable, which avoids a one-pixel border from
        // rounding down.
        if (std::fabs(la - da) < 0.0001f) {
            r = {0, 0, dw, dh};
        } else if (la > da) {
            r.width = dw;
            r.height = int32_t(std::floor(float(dw) / float(lw) * float(lh)));
            r.y = (dh - r.height) / 2;
        } else {
            r.height = dh;
            r.width = int32_t(std::floor(float(dh) / float(lh) * float(lw)));
            r.x = (dw - r.width) / 2;
        }
    } else if (in.resize_driven) {
        out = rounded_fit(dw, dh, lw, lh);
    } else {
        // Grows in steps of the reduced ratio, so the shape stays exact: 240x160 reduces to 3x2,
        // and 1000x700 gives m = 333 and 999x666. The factor is whole only when m divides by g, as
        // 320 / 80 = 4 at 960x640.
        const int32_t g = std::gcd(lw, lh), rw = lw / g, rh = lh / g;
        const int32_t m = std::min(dw / rw, dh / rh);
        if (m > 0) {
            out.rect.width = m * rw;
            out.rect.height = m * rh;
            out.rect.x = (dw - out.rect.width) / 2;
            out.rect.y = (dh - out.rect.height) / 2;
            out.integer_factor = m % g == 0 ? m / g : 0;
        }
    }
    // Overrides the fit chosen above. A drawable smaller than the logical picture has no whole
    // factor and falls back to the rounded fit.
    if (in.integer_scale) {
        const int32_t m = std::min(dw / lw, dh / lh);
        if (m >= 1) {
            out.rect = {(dw - m * lw) / 2, (dh - m * lh) / 2, m * lw, m * lh};
            out.integer_factor = m;
        } else {
            out = rounded_fit(dw, dh, lw, lh);
        }
    }
    // The plain view without integer scaling stays centred. The min keeps the picture's bottom
    // edge inside the drawable when safe_top is large.
    if (!(plain && !in.integer_scale) && in.portrait_top_anchor && dh > dw && out.rect.height > 0 &&
        out.rect.height < dh)
        out.rect.y = std::min(in.safe_top, dh - out.rect.height);
    return out;
}

std::vector<PresentRect> scanline_rows(const PresentRect& rect, int32_t lh) {
    std::vector<PresentRect> rows;
    if (lh <= 0 || rect.height < 2 * lh) return rows;
    rows.reserve(size_t(lh));
    for (int64_t i = 0; i < lh; ++i) {
        const int64_t top = (2 * i + 1) * rect.height / (2 * int64_t(lh));
        const int64_t bottom = (i + 1) * rect.height / lh;
        rows.push_back({rect.x, int32_t(rect.y + top), rect.width, int32_t(bottom - top)});
    }
    return rows;
}

void fit_upload_size(int32_t max_w, int32_t max_h, int32_t* w, int32_t* h) {
    // Both sides are halved together to keep the shape: 1000x700 under a limit of 512 becomes
    // 500x350.
    while ((max_w > 0 && max_w < *w) || (max_h > 0 && max_h < *h)) {
        *w = std::max(1, *w / 2);
        *h = std::max(1, *h / 2);
        if (*w == 1 && *h == 1) break;
    }
}

void downsample_nearest(const uint8_t* src, int32_t sw, int32_t sh, uint8_t* dst, int32_t dw, int32_t dh) {
    for (int32_t y = 0; y < dh; ++y) {
        // Rounding down keeps the source index below sh; going from 4 rows to 2 picks rows 0 and
        // 2. Both pictures must be tightly packed, 3 bytes per pixel.
        const uint64_t sy = uint64_t(y) * uint64_t(sh) / uint64_t(dh);
        const uint8_t* row = src + sy * uint64_t(sw) * 3;
        uint8_t* out = dst + uint64_t(y) * uint64_t(dw) * 3;
        for (int32_t x = 0; x < dw; ++x) {
            const uint64_t sx = uint64_t(x) * uint64_t(sw) / uint64_t(dw);
            std::memcpy(out + uint64_t(x) * 3, row + sx * 3, 3);
        }
    }
}

}  // namespace vantor
