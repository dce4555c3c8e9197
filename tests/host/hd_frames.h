// Synthetic high-resolution frames for the GPU renderer's tests and benchmark: random layer
// records, blends, window masks, force-black pixels, direct-colour rows and two affine layers.
#pragma once

#include <memory>
#include <random>
#include <vector>

#include "gba/ppu/gba_hd_frame.h"

namespace vantor::testing {

using Frame = gba::GbaHighResolutionFrame::DrawFrame;
using Row = gba::GbaHighResolutionFrame::DrawRow;
using Surface = gba::GbaHighResolutionFrame::IndexedSurface;

// The side is 128 << code, so code 0 gives 128x128 and code 1 gives 256x256. About one texel in
// holes is index 0 and the others are 1 to 255; holes is a divisor and must not be zero.
inline std::shared_ptr<const Surface> make_surface(std::mt19937& rng, uint32_t code, int holes) {
    auto s = std::make_shared<Surface>();
    s->size = 128u << code;
    s->pixels.resize(size_t(s->size) * s->size);
    for (auto& p : s->pixels) p = uint8_t(rng() % holes == 0 ? 0 : 1 + rng() % 255);
    return s;
}

// Layer 5 gets a fixed key far above the others, whose largest is 3 * 256 + 128 + 4 + 2 = 902, so
// it sorts behind them. The random 0 to 2 lets different layers tie, as layer 0 plus 1 does with
// layer 1 plus 0.
inline gba::LayerPixel random_pixel(std::mt19937& rng) {
    gba::LayerPixel p;
    p.colour = uint16_t(rng() & 0xFFFF);
    p.layer = uint8_t(rng() % 6);
    p.key = p.layer == 5 ? 0x70000000 : int32_t((rng() % 4) * 256 + 128 + p.layer + (rng() % 3));
    p.first_target = uint8_t(rng() & 1);
    p.second_target = uint8_t(rng() & 1);
    p.valid = uint8_t(rng() % 4 != 0);
    return p;
}

struct FrameOptions {
    uint32_t width = 240, height = 160, scale = 2;
    bool wrap = false, filter = false, affine = true, direct_rows = true;
    uint32_t effect = 1;  // BLDCNT bits 6-7
};

inline Frame make_frame(std::mt19937& rng, const FrameOptions& o, std::shared_ptr<const Surface> shared[2]) {
    Frame f;
    f.width = o.width;
    f.height = o.height;
    f.scale = o.scale;
    f.rows.resize(o.height);
    for (uint32_t y = 0; y < o.height; ++y) {
        Row& d = f.rows[y];
        // Rows 5, 22, 39 and so on carry nothing but rgb. The staging test counts on row 5 being
        // one of these and on row 1 being a layered row.
        if (o.direct_rows && y % 17 == 5) {
            d.kind = 2;
            d.rgb.resize(size_t(o.width) * 3);
            for (auto& b : d.rgb) b = uint8_t(rng());
            continue;
        }
        d.kind = 1;
        d.line_left = o.width > 240 ? (o.width - 240) / 2 : 0;
        // The mask clears bits 6-7 of the random value so that o.effect alone sets them: effect 2
        // gives 0x0080.
        d.bldcnt = uint16_t((rng() & 0x3F3F) | (o.effect << 6));
        // Each weight is 0 to 19, so some go past the full weight of 16.
        d.bldalpha = uint16_t((rng() % 20) | (rng() % 20) << 8);
        d.evy = rng() % 17;
        d.affine_filter = o.filter;
        for (auto& c : d.palette) c = uint16_t(rng() & 0x7FFF);
        d.top_row.resize(o.width);
        d.second_row.resize(o.width);
        d.window_masks.resize(o.width);
        d.black_pixels.resize(o.width);
        for (uint32_t x = 0; x < o.width; ++x) {
            gba::LayerPixel a = random_pixel(rng), b = random_pixel(rng);
            // The lower key goes in front; on a tie the pixel drawn first stays on top.
            if (b.key < a.key) std::swap(a, b);
            d.top_row[x] = a;
            d.second_row[x] = b;
            d.window_masks[x] = uint8_t(rng() & 0x3F);
            d.black_pixels[x] = uint8_t(rng() % 50 == 0);
        }
        if (!o.affine) continue;
        for (int i = 0; i < 2; ++i) {
            if (i == 1 && y % 3 == 0) continue;  // layer 1 on some lines only: runs of lines differ
            gba::HdAffineLine& l = d.layers[i];
            l.valid = true;
            l.layer = uint32_t(i);
            // Bits 14-15 hold the size code, 0 for layer 0 and 1 for layer 1, so shared[0] and
            // shared[1] must be made with codes 0 and 1.
            l.bgcnt = uint16_t((rng() & 3) | (o.wrap ? 0x2000 : 0) | (i == 1 ? 1u << 14 : 0));
            l.line = int32_t(y);
            l.x0 = int64_t(rng() % 40000) - 8000;
            l.y0 = int64_t(y) * 256 + int64_t(rng() % 2000) - 1000;
            l.pa = int64_t(rng() % 600) - 100;
            l.pc = int64_t(rng() % 200) - 100;
            l.step_x = int64_t(rng() % 400) - 200;
            l.step_y = 256 + int64_t(rng() % 100) - 50;
            l.dpa = int64_t(rng() % 40) - 20;
            l.dpc = int64_t(rng() % 40) - 20;
            d.surfaces[i] = shared[i];
        }
    }
    return f;
}

}  // namespace vantor::testing
