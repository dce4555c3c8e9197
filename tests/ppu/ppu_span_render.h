// A whole frame of a scene drawn line by line, by the span compositor or by the layer records,
// at the native width or in a wider view: what the span tests compare.
#pragma once

#include <cstdint>
#include <vector>

#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/ppu_internal.h"
#include "ppu_scene.h"

namespace ppu_test {

struct Geometry {
    int width, left;
};

inline std::vector<uint8_t> render(const Scene& s, const Geometry& g, bool spans) {
    gba::set_span_compositor_enabled(spans);
    std::vector<uint8_t> px(size_t(g.width) * 160 * 3, 0x5A);
    for (int y = 0; y < 160; ++y) {
        if (g.width == 240 && g.left == 0)
            gba::GbaPpu::render_line_native(px.data(), uint32_t(y), s.dispcnt(), s.io.data(), s.vram.data(),
                                            s.oam.data(), s.pal.data());
        else
            gba::GbaPpu::render_line_extended(px.data(), y, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(),
                                              s.pal.data(), g.width, g.left, 0, nullptr, nullptr);
    }
    gba::set_span_compositor_enabled(true);
    return px;
}

}  // namespace ppu_test
