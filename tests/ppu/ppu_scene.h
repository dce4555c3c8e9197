// Small scene fixture for the picture unit tests: register file, VRAM, OAM and palette as plain
// arrays, with helpers that write tiles, map entries and objects.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gba/ppu/gba_ppu.h"

namespace ppu_test {

// Builds picture unit memory by hand and turns it into pixels a test can compare. A test fills a
// Scene through its helpers, which write into four byte arrays, and render_native passes those
// arrays to the line renderer and returns the RGB bytes. Colours go in as 15-bit values from
// rgb15, and expect gives the 8-bit triple such a value should become on screen. The helpers do no
// bounds checks, so offsets and indexes must stay inside the arrays.
inline uint16_t rgb15(unsigned r, unsigned g, unsigned b) { return uint16_t(r | (g << 5) | (b << 10)); }

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
inline Rgb expect(uint16_t c) {
    // Repeating the top bits at the bottom makes the range reach both ends: 31 gives 248 | 7 =
    // 255, and 10 gives 80 | 2 = 82.
    auto e = [](unsigned v) { return uint8_t((v << 3) | (v >> 2)); };
    return {e(c & 31), e((c >> 5) & 31), e((c >> 10) & 31)};
}
inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

struct Scene {
    std::vector<uint8_t> io = std::vector<uint8_t>(0x400, 0);
    std::vector<uint8_t> vram = std::vector<uint8_t>(0x18000, 0);
    std::vector<uint8_t> oam = std::vector<uint8_t>(0x400, 0);
    std::vector<uint8_t> pal = std::vector<uint8_t>(0x400, 0);

    Scene() {
        // Every object hidden (regular, bit 9), affine groups at identity.
        for (int i = 0; i < 128; ++i) w16(oam, i * 8, 0x0200);
        // Scales are 8.8 fixed point, so 256 is 1.0. The off-diagonal terms stay zero from the
        // array's initial fill.
        for (int g = 0; g < 32; ++g) {
            w16(oam, g * 32 + 6, 256);
            w16(oam, g * 32 + 30, 256);
        }
        reg(0x20, 256);
        reg(0x26, 256);
        reg(0x30, 256);
        reg(0x36, 256);
    }
    static void w16(std::vector<uint8_t>& m, uint32_t off, uint16_t v) {
        // Low byte first, whatever the host's byte order.
        m[off] = uint8_t(v);
        m[off + 1] = uint8_t(v >> 8);
    }
    void reg(uint32_t off, uint16_t v) { w16(io, off, v); }
    void reg32(uint32_t off, uint32_t v) {
        w16(io, off, uint16_t(v));
        w16(io, off + 2, uint16_t(v >> 16));
    }
    uint16_t dispcnt() const { return uint16_t(io[0] | (io[1] << 8)); }
    void bg_colour(uint32_t index, uint16_t c) { w16(pal, index * 2, c); }
    // Object colours follow the 256 two-byte background entries, hence the 512.
    void obj_colour(uint32_t index, uint16_t c) { w16(pal, 512 + index * 2, c); }
    // 4bpp tile filled with one index (0..15).
    void tile4(uint32_t base, uint32_t tile, uint8_t index) {
        std::memset(&vram[base + tile * 32], index | (index << 4), 32);
    }
    void tile4_pixel(uint32_t base, uint32_t tile, uint32_t x, uint32_t y, uint8_t index) {
        uint8_t& b = vram[base + tile * 32 + y * 4 + x / 2];
        // Two pixels share a byte, the even x in the low nibble. The other nibble is kept, so
        // index must be at most 15.
        b = (x & 1) ? uint8_t((b & 0x0F) | (index << 4)) : uint8_t((b & 0xF0) | index);
    }
    void tile8(uint32_t base, uint32_t tile, uint8_t index) { std::memset(&vram[base + tile * 64], index, 64); }
    void map_entry(uint32_t screen_base, uint32_t index, uint16_t entry) { w16(vram, screen_base + index * 2, entry); }
    void fill_map(uint32_t screen_base, uint32_t entries, uint16_t entry) {
        for (uint32_t i = 0; i < entries; ++i) map_entry(screen_base, i, entry);
    }
    // Writes three of the entry's four halfwords; the fourth belongs to an affine group and is
    // left alone.
    void obj(int i, uint16_t a0, uint16_t a1, uint16_t a2) {
        w16(oam, i * 8, a0);
        w16(oam, i * 8 + 2, a1);
        w16(oam, i * 8 + 4, a2);
    }
    void obj_affine(int group, int16_t pa, int16_t pb, int16_t pc, int16_t pd) {
        // A group's four parameters are spread over the last halfwords of four consecutive
        // entries, 8 bytes apart. Negative values keep their two's complement bits: -181 is stored
        // as 0xFF4B.
        w16(oam, group * 32 + 6, uint16_t(pa));
        w16(oam, group * 32 + 14, uint16_t(pb));
        w16(oam, group * 32 + 22, uint16_t(pc));
        w16(oam, group * 32 + 30, uint16_t(pd));
    }
};

struct NativeFrame {
    std::vector<uint8_t> px = std::vector<uint8_t>(240 * 160 * 3, 0x5A);
    Rgb at(int x, int y) const {
        const uint8_t* p = &px[size_t(y * 240 + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

// A negative line draws all 160 lines; otherwise that line alone is drawn and the other rows keep
// the 0x5A fill.
inline NativeFrame render_native(const Scene& s, int line = -1) {
    NativeFrame f;
    for (int y = 0; y < 160; ++y)
        if (line < 0 || y == line)
            gba::GbaPpu::render_line_native(f.px.data(), uint32_t(y), s.dispcnt(), s.io.data(), s.vram.data(),
                                            s.oam.data(), s.pal.data());
    return f;
}

}  // namespace ppu_test
