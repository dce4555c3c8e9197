// The still picture the window tests present: single-pixel edges and every channel level, the
// same design as the still-picture cartridge (tests/roms/still), built directly in RGB24.
#pragma once

#include <cstdint>
#include <vector>

namespace vantor::testing {

inline uint8_t widen5(uint32_t c) { return uint8_t(c << 3 | c >> 2); }

// 15-bit colour of pixel (x, y) of a width x 160 picture.
inline uint16_t still_colour(int x, int y, int width) {
    if (x == 0 || y == 0 || x == width - 1 || y == 159) return 0x7FFF;  // one-pixel white frame
    if ((x == 1 || x == width - 2) && y > 0 && y < 159) return 0x001F;   // red inner columns
    if (y < 32) {  // every level of each channel: 32 columns of 4 pixels, rows 1-10 red, 11-20 green, 21-31 blue
        const uint32_t level = uint32_t((x - 2) / 4) & 31;
        if (y <= 10) return uint16_t(level);
        if (y <= 20) return uint16_t(level << 5);
        return uint16_t(level << 10);
    }
    if (y < 64) return uint16_t(((x + y) & 1) ? 0x7FFF : 0);  // single-pixel checkerboard
    const uint32_t r = uint32_t(x) & 31, g = uint32_t(y) & 31, b = uint32_t(x + y) >> 3 & 31;
    return uint16_t(r | g << 5 | b << 10);
}

inline std::vector<uint8_t> still_picture(int width = 240) {
    std::vector<uint8_t> px(size_t(width) * 160 * 3);
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < width; ++x) {
            const uint16_t c = still_colour(x, y, width);
            uint8_t* p = &px[(size_t(y) * width + x) * 3];
            p[0] = widen5(c & 31);
            p[1] = widen5((c >> 5) & 31);
            p[2] = widen5((c >> 10) & 31);
        }
    return px;
}

// Nearest enlargement by an integer factor.
inline std::vector<uint8_t> enlarge(const std::vector<uint8_t>& px, int w, int h, int s) {
    std::vector<uint8_t> out(size_t(w) * s * h * s * 3);
    for (int y = 0; y < h * s; ++y)
        for (int x = 0; x < w * s; ++x)
            for (int c = 0; c < 3; ++c) out[(size_t(y) * w * s + x) * 3 + c] = px[(size_t(y / s) * w + x / s) * 3 + c];
    return out;
}

}  // namespace vantor::testing
