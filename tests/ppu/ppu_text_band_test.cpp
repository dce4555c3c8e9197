// Text background rows while the bus watches VRAM's blocks: rows kept across lines and frames
// against the per-layer record path, through scroll changes and writes into the map and the tiles
// that raise their blocks' counts, on every map size, both colour depths, every flip and bank.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/ppu_extended_hooks.h"
#include "gba/ppu/ppu_internal.h"
#include "gba/ppu/ppu_overrides.h"
#include "gba/ppu/video_memory_watch.h"
#include "ppu_scene.h"
#include "ppu_span_render.h"

using namespace ppu_test;

namespace {

// VRAM writes as the bus makes them: the byte, then its block's count.
struct WatchedVram {
    Scene& s;
    gba::VideoBlockWatch* watch;
    explicit WatchedVram(Scene& scene) : s(scene), watch(gba::watch_video_blocks(scene.vram.data())) {}
    ~WatchedVram() { gba::unwatch_video_blocks(watch); }
    void write(uint32_t at, uint8_t v) {
        s.vram[at] = v;
        ++watch->block[at >> gba::kVideoBlockShift];
    }
};

// Four text backgrounds over random tiles and maps: each with its own size, colour depth, map and
// character blocks and scroll; tiles sparse enough that the layers behind show through.
void random_text_scene(Scene& s, std::mt19937& rng) {
    auto r = [&](uint32_t n) { return uint32_t(rng() % n); };
    for (auto& b : s.vram) b = uint8_t(r(3) == 0 ? 0 : rng());
    for (size_t i = 0; i < 0x10000; i += 32)
        if (r(4) == 0) std::memset(&s.vram[i], 0, 32);  // clear tiles among the drawn ones
    for (auto& b : s.pal) b = uint8_t(rng());
    s.reg(0, uint16_t(0x0F00 | (r(2) << 12)));
    for (uint32_t n = 0; n < 4; ++n) {
        // Map blocks 16.., 20.., 24.., 28.. (room for a 512x512 map each), any character block.
        const uint16_t cnt = uint16_t(r(4) | (r(4) << 2) | (r(2) << 7) | ((16 + 4 * n) << 8) | (r(4) << 14));
        s.reg(0x08 + 2 * n, cnt);
        s.reg(0x10 + 4 * n, uint16_t(r(512)));
        s.reg(0x12 + 4 * n, uint16_t(r(512)));
    }
    s.reg(0x50, uint16_t(rng()));
    s.reg(0x52, uint16_t(rng() & 0x1F1F));
}

void expect_equal(const Scene& s, const Geometry& g, const char* what, int scene) {
    const std::vector<uint8_t> want = render(s, g, false), got = render(s, g, true);
    for (size_t i = 0; i < want.size(); i += 3) {
        if (std::memcmp(&want[i], &got[i], 3) == 0) continue;
        const size_t p = i / 3;
        ADD_FAILURE() << what << ": scene " << scene << " width " << g.width << " left " << g.left << " differs at "
                      << p % size_t(g.width) << "," << p / size_t(g.width);
        return;
    }
}

TEST(TextBackgroundRows, KeptRowsFollowScrollsAndWatchedWrites) {
    ppu_clear_plugin_overrides();
    ppu_extended_view_hooks_reset_all();
    // Native, wide and wider than a 512-pixel map (the row then wraps through the map twice).
    const Geometry geometries[] = {{240, 0}, {288, 24}, {320, 7}, {600, 180}};
    std::mt19937 rng(20261228);
    auto r = [&](uint32_t n) { return uint32_t(rng() % n); };
    for (int scene = 0; scene < 24; ++scene) {
        Scene s;
        random_text_scene(s, rng);
        WatchedVram vram(s);
        ASSERT_NE(vram.watch, nullptr);
        for (const Geometry& g : geometries) {
            expect_equal(s, g, "first frame", scene);
            expect_equal(s, g, "same frame again", scene);
            for (uint32_t n = 0; n < 4; ++n) {  // every background scrolled
                s.reg(0x10 + 4 * n, uint16_t(r(512)));
                s.reg(0x12 + 4 * n, uint16_t(r(512)));
            }
            expect_equal(s, g, "scrolled", scene);
            for (int k = 0; k < 64; ++k)  // map entries of every background: tile, flips, bank
                vram.write(0x8000 + r(4) * 0x2000 + r(0x2000), uint8_t(rng()));
            expect_equal(s, g, "maps written", scene);
            for (int k = 0; k < 64; ++k) vram.write(r(0x10000), uint8_t(rng()));  // tile texels
            expect_equal(s, g, "tiles written", scene);
            for (int k = 0; k < 16; ++k) {  // one tile cleared, one filled, in each character block
                const uint32_t at = r(4) * 0x4000 + r(0x4000 / 64) * 64;
                for (uint32_t b = 0; b < 64; ++b) vram.write(at + b, k & 1 ? 0 : uint8_t(0x11 * (1 + r(15))));
            }
            expect_equal(s, g, "tiles replaced", scene);
        }
    }
}

// A front background opaque but for one tile column (or clear but for one), over an opaque one:
// wherever the scroll puts that column on the line, from the map's left edge to past its wrap, the
// line shows it and the background behind shows (or not) there.
TEST(TextBackgroundRows, OneOddTileColumnAnywhereOnTheMap) {
    ppu_clear_plugin_overrides();
    ppu_extended_view_hooks_reset_all();
    for (const bool wide_map : {false, true}) {
        for (const bool hole : {true, false}) {
            for (const uint32_t column : {0u, 15u, 31u, 32u, 47u, 63u}) {
                if (!wide_map && column >= 32) continue;
                for (const uint32_t hofs : {0u, 8u, 100u, 131u, 250u, 300u, 400u, 505u}) {
                    Scene s;
                    s.reg(0, 0x0300);  // mode 0, BG0 and BG1
                    s.reg(0x08, uint16_t(24 << 8 | (wide_map ? 0x4000 : 0)));  // BG0: map blocks 24, 25
                    s.reg(0x0A, uint16_t(28 << 8 | 1));                        // BG1 behind
                    s.reg(0x10, uint16_t(hofs));
                    s.tile4(0, 1, 3);
                    s.tile4(0, 2, 5);
                    s.bg_colour(3, 0x001F);
                    s.bg_colour(5, 0x03E0);
                    const uint16_t odd = hole ? 0 : 1, rest = hole ? 1 : 0;
                    for (uint32_t block = 0; block < 2; ++block) s.fill_map((24 + block) * 0x800, 1024, rest);
                    for (uint32_t row = 0; row < 32; ++row)
                        s.map_entry((24 + column / 32) * 0x800, row * 32 + column % 32, odd);
                    s.fill_map(28 * 0x800, 1024, 2);
                    WatchedVram vram(s);
                    ASSERT_NE(vram.watch, nullptr);
                    for (const Geometry& g : {Geometry{240, 0}, Geometry{288, 24}}) {
                        const std::vector<uint8_t> want = render(s, g, false);
                        for (int frame = 0; frame < 2; ++frame)
                            ASSERT_EQ(render(s, g, true), want)
                                << "map " << (wide_map ? 512 : 256) << (hole ? " hole" : " spot") << " column "
                                << column << " hofs " << hofs << " width " << g.width << " frame " << frame;
                    }
                }
            }
        }
    }
}

// A state load or a debugger fills VRAM without counting blocks, and raises `rewritten`.
TEST(TextBackgroundRows, WholeMemoryRewriteIsSeen) {
    ppu_clear_plugin_overrides();
    ppu_extended_view_hooks_reset_all();
    Scene s;
    s.reg(0, 0x0100);                 // mode 0, BG0
    s.reg(0x08, uint16_t(24 << 8));   // 4-bit tiles at 0, map block 24
    s.tile4(0, 1, 3);
    s.tile4(0, 2, 5);
    s.bg_colour(3, 0x001F);
    s.bg_colour(5, 0x03E0);
    s.fill_map(24 * 0x800, 1024, 1);
    WatchedVram vram(s);
    ASSERT_NE(vram.watch, nullptr);
    const Geometry g{240, 0};
    const std::vector<uint8_t> red = render(s, g, true);
    EXPECT_EQ(red[0], 0xFF);
    s.fill_map(24 * 0x800, 1024, 2);  // every map entry, not counted
    ++vram.watch->rewritten;
    const std::vector<uint8_t> green = render(s, g, true);
    EXPECT_EQ(green, render(s, g, false));
    EXPECT_EQ(green[1], 0xFF) << "the row kept from before the rewrite is shown";
}

}  // namespace
