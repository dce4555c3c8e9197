// The per-pixel candidate record of the line compositors, the insertion rule and the colour effects
// shared by the native, extended and high-resolution paths.
#pragma once

#include <cstdint>
#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the picture unit reads memories as little-endian");

namespace gba_ref {

struct LayerPixel {
    uint16_t colour = 0;
    int32_t key = 0x7FFFFFFF;
    uint8_t layer = 5;  // 0..3 background, 4 object, 5 backdrop
    uint8_t first_target = 0;
    uint8_t second_target = 0;
    uint8_t valid = 0;
};

constexpr int32_t kKeyEmpty = 0x7FFFFFFF;
constexpr int32_t kKeyBackdrop = 0x70000000;
constexpr int32_t kKeyPlugin = 0x10000;

inline LayerPixel empty_layer_pixel() { return LayerPixel{}; }

// A strictly smaller key goes on top (the old top becomes the second); else a strictly smaller key
// than the second's replaces the second; else the candidate is dropped.
inline void layer_pixel_insert(LayerPixel& top, LayerPixel& second, const LayerPixel& c) {
    if (c.key < top.key) {
        second = top;
        top = c;
    } else if (c.key < second.key) {
        second = c;
    }
}

// The same insertion with the candidate given as its colour, key and the four flag bytes packed
// little-endian (layer, first_target, second_target, valid): two stores instead of six.
static_assert(sizeof(LayerPixel) == 12, "LayerPixel is colour, padding, key, four flag bytes");
inline void layer_pixel_insert_packed(LayerPixel& top, LayerPixel& second, uint16_t colour, int32_t key,
                                      uint32_t flags) {
    LayerPixel* dst;
    if (key < top.key) {
        second = top;
        dst = &top;
    } else if (key < second.key) {
        dst = &second;
    } else {
        return;
    }
    const uint64_t lo = uint64_t(colour) | (uint64_t(uint32_t(key)) << 32);
    std::memcpy(reinterpret_cast<unsigned char*>(dst), &lo, 8);
    std::memcpy(reinterpret_cast<unsigned char*>(dst) + 8, &flags, 4);
}
inline uint32_t pack_flags(uint32_t layer, uint32_t first, uint32_t second, uint32_t valid) {
    return layer | (first << 8) | (second << 16) | (valid << 24);
}

// Eight 4-bit texels (the first in the low nibble) spread to one byte each, the first in the low byte.
inline uint64_t spread_nibbles(uint32_t packed) {
    uint64_t v = packed;
    v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
    v = (v | (v << 8)) & 0x00FF00FF00FF00FFull;
    v = (v | (v << 4)) & 0x0F0F0F0F0F0F0F0Full;
    return v;
}

inline uint8_t expand5(uint32_t c) { return static_cast<uint8_t>((c << 3) | (c >> 2)); }

struct BlendParams {
    uint32_t mode;  // BLDCNT bits 6..7
    uint32_t eva, evb, evy;
};

inline BlendParams blend_params(uint16_t bldcnt, uint16_t bldalpha, uint16_t bldy) {
    BlendParams p;
    p.mode = (bldcnt >> 6) & 3;
    p.eva = bldalpha & 0x1F;
    if (p.eva > 16) p.eva = 16;
    p.evb = (bldalpha >> 8) & 0x1F;
    if (p.evb > 16) p.evb = 16;
    p.evy = bldy & 0x1F;
    if (p.evy > 16) p.evy = 16;
    return p;
}

// Channels of a colour with the 6-bit green the effects use.
inline void split_colour(uint16_t c, uint32_t& r, uint32_t& g6, uint32_t& b) {
    r = c & 0x1F;
    g6 = (((c >> 5) & 0x1F) << 1) | (c >> 15);
    b = (c >> 10) & 0x1F;
}

inline uint16_t blend_colours(uint16_t t, uint16_t s, uint32_t eva, uint32_t evb) {
    uint32_t r1, g1, b1, r2, g2, b2;
    split_colour(t, r1, g1, b1);
    split_colour(s, r2, g2, b2);
    uint32_t r = (r1 * eva + r2 * evb + 8) >> 4;
    uint32_t g = (g1 * eva + g2 * evb + 8) >> 4;
    uint32_t b = (b1 * eva + b2 * evb + 8) >> 4;
    if (r > 31) r = 31;
    if (g > 63) g = 63;
    if (b > 31) b = 31;
    return static_cast<uint16_t>(r | ((g >> 1) << 5) | (b << 10));
}

// A pixel of the plugin layer overlay: its colour weighted by wgt (1..16) over the pixel under
// it, a first target where the window allows effects and BG2 is one, a second target like BG2.
inline LayerPixel blend_plugin_pixel(uint16_t colour, const LayerPixel& under, uint32_t wgt, uint8_t window,
                                     uint16_t bldcnt) {
    LayerPixel p;
    p.colour = blend_colours(colour, under.colour, wgt, 16 - wgt);
    p.key = kKeyPlugin;
    p.layer = 2;
    p.first_target = (window & 0x20) ? (bldcnt >> 2) & 1 : 0;
    p.second_target = (bldcnt >> 10) & 1;
    p.valid = 1;
    return p;
}

inline uint16_t brighten_colour(uint16_t t, uint32_t evy) {
    uint32_t r, g, b;
    split_colour(t, r, g, b);
    r += ((31 - r) * evy + 8) >> 4;
    g += ((63 - g) * evy + 8) >> 4;
    b += ((31 - b) * evy + 8) >> 4;
    return static_cast<uint16_t>(r | ((g >> 1) << 5) | (b << 10));
}

inline uint16_t darken_colour(uint16_t t, uint32_t evy) {
    uint32_t r, g, b;
    split_colour(t, r, g, b);
    r -= (r * evy + 7) >> 4;
    g -= (g * evy + 7) >> 4;
    b -= (b * evy + 7) >> 4;
    return static_cast<uint16_t>(r | ((g >> 1) << 5) | (b << 10));
}

// The colour effect applied to the front pair of one pixel (15-bit result; bit 15 of an unchanged
// colour is kept and ignored by the output).
inline uint16_t apply_colour_effect(const BlendParams& p, const LayerPixel& t, const LayerPixel& s) {
    auto brightness = [&](uint16_t c) -> uint16_t {
        if (p.mode == 2) return brighten_colour(c, p.evy);
        if (p.mode == 3) return darken_colour(c, p.evy);
        return c;
    };
    if (t.layer == 4 || p.mode == 1) {
        if (!t.first_target) return t.colour;
        if (s.valid && s.second_target && !(t.layer == 4 && s.layer == 4))
            return blend_colours(t.colour, s.colour, p.eva, p.evb);
        return brightness(t.colour);
    }
    if ((p.mode == 2 || p.mode == 3) && t.first_target) return brightness(t.colour);
    return t.colour;
}

inline void write_rgb(uint8_t* out, uint16_t c) {
    static constexpr uint8_t kExpand[32] = {0,   8,   16,  24,  33,  41,  49,  57,  66,  74,  82,
                                            90,  99,  107, 115, 123, 132, 140, 148, 156, 165, 173,
                                            181, 189, 198, 206, 214, 222, 231, 239, 247, 255};
    out[0] = kExpand[c & 0x1F];
    out[1] = kExpand[(c >> 5) & 0x1F];
    out[2] = kExpand[(c >> 10) & 0x1F];
}

// Little-endian reads of the handheld's memories (the host is little-endian too).
inline uint16_t rd16(const uint8_t* p, uint32_t off) {
    uint16_t v;
    std::memcpy(&v, p + off, 2);
    return v;
}
inline uint32_t rd32(const uint8_t* p, uint32_t off) {
    uint32_t v;
    std::memcpy(&v, p + off, 4);
    return v;
}
// A 28-bit reference point register, sign-extended from bit 27.
inline int32_t ref28(const uint8_t* regs, uint32_t off) {
    uint32_t v = rd32(regs, off) & 0x0FFFFFFF;
    return static_cast<int32_t>(v << 4) >> 4;
}

}  // namespace gba_ref
