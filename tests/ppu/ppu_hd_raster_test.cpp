// The high-resolution raster's vector forms against its scalar forms on random recorded frames:
// widths that leave partial blocks of 8 sub-pixels, every scale the vector forms take (2, 4, 8)
// and one they leave to the scalar forms (3), wrapped and clipped surfaces, positions too far out
// for 32-bit steps, every colour effect, black and plain columns, and plain RGB rows beside the
// sampled ones. The picture differential checks the scalar forms against the reference.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "gba/ppu/gba_hd_frame.h"
#include "gba/ppu/gba_ppu.h"
#include "ppu_ref/gba_hd_frame.h"
#include "ppu_ref/gba_ppu.h"
#include "ppu_scene.h"

using gba::GbaHighResolutionFrame;
using gba::LayerPixel;

namespace {

struct RasterCase {
    uint32_t width, scale;
    bool far_positions;  // reference points beyond what 32-bit steps hold
    bool filter;
};

LayerPixel random_record(std::mt19937& rng) {
    // The keys of the records a line holds: backgrounds by priority, objects, the backdrop.
    static const int32_t keys[] = {0 * 256 + 128, 1 * 256 + 129, 2 * 256 + 128, 3 * 256 + 131, 1 * 256 + 64,
                                   2 * 256 + 64, gba::kKeyBackdrop};
    LayerPixel p;
    const uint32_t pick = rng() % 7;
    p.key = keys[pick];
    p.layer = uint8_t(pick == 6 ? 5 : (pick == 4 || pick == 5) ? 4 : pick % 2);
    p.colour = uint16_t(rng());
    p.first_target = uint8_t(rng() % 2);
    p.second_target = uint8_t(rng() % 2);
    p.valid = uint8_t(rng() % 8 != 0);
    return p;
}

GbaHighResolutionFrame::DrawFrame random_frame(const RasterCase& c, uint32_t seed) {
    std::mt19937 rng(seed);
    GbaHighResolutionFrame::DrawFrame f;
    f.width = c.width;
    f.height = 160;
    f.scale = c.scale;
    f.rows.resize(160);
    std::shared_ptr<GbaHighResolutionFrame::IndexedSurface> surfaces[4];
    for (uint32_t k = 0; k < 4; ++k) {
        auto s = std::make_shared<GbaHighResolutionFrame::IndexedSurface>();
        s->size = 128u << k;
        s->pixels.resize(size_t(s->size) * s->size);
        for (auto& v : s->pixels) v = uint8_t(rng() % 3 == 0 ? 0 : rng());
        surfaces[k] = s;
    }
    for (uint32_t y = 0; y < 160; ++y) {
        GbaHighResolutionFrame::DrawRow& d = f.rows[y];
        if (y % 7 == 3) {  // a row with nothing sampled: the native row widened
            d.kind = 2;
            d.rgb.resize(size_t(c.width) * 3);
            for (auto& b : d.rgb) b = uint8_t(rng());
            continue;
        }
        d.kind = 1;
        d.line_left = rng() % 2 ? 0 : rng() % 32;
        d.bldcnt = uint16_t(rng());
        d.bldalpha = uint16_t(rng() & 0x1F1F);
        d.evy = rng() % 17;
        d.affine_filter = c.filter ? uint8_t(rng() % 2) : 0;
        for (uint32_t i = 0; i < 2; ++i) {
            if (rng() % 5 == 0) continue;
            gba::HdAffineLine& l = d.layers[i];
            const uint32_t size_code = rng() % 4;
            l.valid = true;
            l.layer = i;
            l.bgcnt = uint16_t((size_code << 14) | ((rng() % 2) << 13) | (rng() % 4));
            l.line = int32_t(y);
            const int64_t range = c.far_positions ? (int64_t(1) << 27) : 0x8000;
            l.x0 = int64_t(rng() % uint32_t(2 * range)) - range;
            l.y0 = int64_t(rng() % uint32_t(2 * range)) - range;
            l.pa = int64_t(rng() % 1024) - 512;
            l.pc = int64_t(rng() % 512) - 256;
            l.step_x = int64_t(rng() % 512) - 256;
            l.step_y = int64_t(rng() % 1024) - 512;
            l.dpa = rng() % 3 == 0 ? int64_t(rng() % 64) - 32 : 0;
            l.dpc = rng() % 3 == 0 ? int64_t(rng() % 64) - 32 : 0;
            d.surfaces[i] = surfaces[size_code];
        }
        for (auto& p : d.palette) p = uint16_t(rng());
        d.top_row.resize(c.width);
        d.second_row.resize(c.width);
        d.window_masks.resize(c.width);
        d.black_pixels.resize(c.width);
        for (uint32_t x = 0; x < c.width; ++x) {
            // Runs of equal records, as lines have them, with changes between.
            if (x == 0 || rng() % 6 == 0) {
                d.top_row[x] = random_record(rng);
                d.second_row[x] = random_record(rng);
                d.window_masks[x] = uint8_t(rng() & 0x3F);
            } else {
                d.top_row[x] = d.top_row[x - 1];
                d.second_row[x] = d.second_row[x - 1];
                d.window_masks[x] = d.window_masks[x - 1];
                d.top_row[x].colour = uint16_t(rng());
            }
            if (d.top_row[x].key > d.second_row[x].key) std::swap(d.top_row[x], d.second_row[x]);
            d.black_pixels[x] = uint8_t(rng() % 19 == 0);
        }
    }
    return f;
}

// Two rastered surfaces of one case: the same size and bytes, else the first pixel that differs.
void expect_same_surface(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const RasterCase& c) {
    ASSERT_EQ(a.size(), b.size());
    const size_t row_bytes = size_t(c.width) * c.scale * 3;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) {
            ADD_FAILURE() << "first difference at pixel " << (i % row_bytes) / 3 << ", sub-row " << i / row_bytes;
            break;
        }
}

// The frame rastered by the scalar and the vector forms: equal bytes, and not trivially uniform
// (sampled colours made it into the surface).
template <typename Frame>
void expect_forms_equal(const Frame& frame, const RasterCase& c) {
    gba::set_hd_raster_vectors_enabled(false);
    const std::vector<uint8_t> scalar = GbaHighResolutionFrame::rasterize_draw_frame(frame);
    gba::set_hd_raster_vectors_enabled(true);
    const std::vector<uint8_t> vector = GbaHighResolutionFrame::rasterize_draw_frame(frame);
    expect_same_surface(scalar, vector, c);
    size_t changes = 0;
    for (size_t i = 3; i < scalar.size(); i += 3) changes += std::memcmp(&scalar[i], &scalar[i - 3], 3) != 0;
    EXPECT_GT(changes, scalar.size() / 30);
}

TEST(HdRasterForms, VectorFormsEqualScalarForms) {
    const RasterCase cases[] = {
        {240, 2, false, false}, {243, 2, false, false}, {250, 2, true, false}, {288, 2, false, true},
        {241, 4, false, false}, {245, 8, true, false},  {242, 3, false, false}, {247, 2, false, true},
    };
    uint32_t seed = 1;
    for (const RasterCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " scale " << c.scale
                                        << (c.far_positions ? " far" : "") << (c.filter ? " filter" : ""));
        const auto frame = random_frame(c, seed++);
        expect_forms_equal(frame, c);
    }
}

// Layers drawn one texel per native column along the row (pa 256, pc 0): the vector forms fetch
// each texel once and repeat it over the sub-pixels it covers. Starts at every fraction of a
// texel (runs cut short at the left), rows above, below and across the edges of unwrapped
// surfaces, wrapped rows crossing the surface's edge, far positions, and every scale.
TEST(HdRasterForms, TexelRunsEqualScalarForms) {
    const RasterCase cases[] = {
        {240, 2, false, false}, {243, 2, true, false}, {288, 2, false, false},
        {241, 4, false, false}, {245, 8, true, false}, {240, 8, false, false},
    };
    uint32_t seed = 40;
    for (const RasterCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " scale " << c.scale << (c.far_positions ? " far" : ""));
        auto frame = random_frame(c, seed);
        std::mt19937 rng(seed++);
        uint32_t runs = 0;
        for (auto& d : frame.rows) {
            if (d.kind != 1) continue;
            for (auto& l : d.layers) {
                if (!l.valid || rng() % 4 == 0) continue;  // some rotated layers stay beside them
                l.pa = 256;
                l.pc = 0;
                l.dpa = 0;
                l.dpc = rng() % 8 == 0 ? 64 : 0;  // later sub-rows slanted: the other samplers
                const int64_t size = int64_t(128) << (l.bgcnt >> 14);
                // Near the surface's edges as often as inside it, at any fraction of a texel.
                const int64_t edge[] = {-300 * 256, -100 * 256, 0, (size - 100) * 256, (size - 1) * 256, size * 256};
                if (!c.far_positions) {
                    l.x0 = edge[rng() % 6] + int64_t(rng() % 256);
                    l.y0 = edge[rng() % 6] + int64_t(rng() % (200 * 256));
                }
                l.step_x = rng() % 2 ? 0 : int64_t(rng() % 256);
                ++runs;
            }
        }
        ASSERT_GT(runs, 100u);
        expect_forms_equal(frame, c);
    }
}

// The 512-bit forms (blocks of 32 sub-pixels, then the 256-bit forms and the scalar ones for what
// is left) against the 256-bit forms alone and the scalar forms: rotated and texel-run layers,
// widths whose sub-rows end in a partial block of 32 and of 8, every scale the vector forms take,
// every colour effect. On a host without the 512-bit forms both vector runs take the 256-bit ones.
TEST(HdRasterForms, WideFormsEqualNarrowForms) {
    const RasterCase cases[] = {
        {240, 2, false, false}, {250, 2, true, false}, {288, 2, false, false}, {247, 2, false, false},
        {241, 4, false, false}, {245, 8, false, false}, {244, 2, false, true},
    };
    uint32_t seed = 90;
    for (const RasterCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " scale " << c.scale
                                        << (c.far_positions ? " far" : "") << (c.filter ? " filter" : ""));
        auto frame = random_frame(c, seed);
        // A third of the layers along the texel row (the run sampler), the rest rotated.
        std::mt19937 rng(seed++);
        for (auto& d : frame.rows)
            for (auto& l : d.layers)
                if (l.valid && rng() % 3 == 0) {
                    l.pa = 256;
                    l.pc = 0;
                    l.dpa = 0;
                    l.dpc = 0;
                }
        gba::set_hd_raster_wide_vectors_enabled(false);
        const std::vector<uint8_t> narrow = GbaHighResolutionFrame::rasterize_draw_frame(frame);
        gba::set_hd_raster_wide_vectors_enabled(true);
        const std::vector<uint8_t> wide = GbaHighResolutionFrame::rasterize_draw_frame(frame);
        expect_same_surface(narrow, wide, c);
        expect_forms_equal(frame, c);  // the scalar forms against the (wide) vector forms
    }
}

bool all_layers(uint32_t, uint32_t, const uint8_t*) { return true; }

// Both affine layers read one character block, whose tiles (and one layer's map) change between
// lines: the surface cache compares a block shared by both slots once per line, and each slot
// must still see every change. Against the reference, immediate and deferred raster.
TEST(HdRasterForms, SharedCharacterBlockFollowsChangesBetweenLines) {
    struct Change {
        uint32_t line;
        bool shared_block;  // BG3 reads BG2's character block, else block 1
    };
    for (const bool deferred : {false, true})
        for (const bool shared : {true, false}) {
            SCOPED_TRACE(testing::Message() << (deferred ? "deferred" : "immediate") << (shared ? " shared" : ""));
            std::mt19937 rng(7);
            ppu_test::Scene s;
            for (uint32_t i = 0; i < 0x8000; ++i) s.vram[i] = uint8_t(rng() % 4 == 0 ? 0 : rng());
            for (uint32_t e = 0; e < 1024; ++e) s.vram[24 * 2048 + e] = uint8_t(rng());
            for (uint32_t e = 0; e < 256; ++e) s.vram[28 * 2048 + e] = uint8_t(rng());
            for (auto& b : s.pal) b = uint8_t(rng());
            s.reg(0, 0x0C02);                                        // mode 2, BG2 and BG3
            s.reg(0x0C, uint16_t((24 << 8) | 0x4000 | 1));            // 256x256, block 0
            s.reg(0x0E, uint16_t((28 << 8) | 0x2000 | (shared ? 0 : 4)));  // 128x128 wrapped
            s.reg(0x20, 200);
            s.reg(0x22, 60);
            s.reg(0x24, uint16_t(-60));
            s.reg(0x26, 200);
            gba::GbaPpu live;
            gba_ref::GbaPpu ref;
            live.hd_deferred_raster = deferred;
            ref.hd_deferred_raster = deferred;
            live.set_internal_resolution(2, all_layers);
            ref.set_internal_resolution(2, all_layers);
            for (int f = 0; f < 2; ++f) {
                for (uint32_t y = 0; y < 160; ++y) {
                    if (y % 16 == 5) {  // tiles of the shared block
                        for (int k = 0; k < 64; ++k) s.vram[rng() % 0x4000] = uint8_t(rng());
                    }
                    if (y % 32 == 21) s.vram[28 * 2048 + rng() % 256] = uint8_t(rng());  // BG3's map
                    if (y == 90) s.vram[(shared ? 0 : 0x4000) + 64 * s.vram[28 * 2048] + 9] ^= 0x5A;
                    live.render_line(y, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
                    ref.render_line(y, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
                }
                live.end_frame();
                ref.end_frame();
            }
            const uint8_t* want = ref.hd_frame->rgb_pixels();
            const uint8_t* got = live.hd_frame->rgb_pixels();
            ASSERT_TRUE(want && got);
            const size_t bytes = size_t(480) * 320 * 3;
            EXPECT_EQ(std::memcmp(want, got, bytes), 0);
            // The sampled sub-pixel count the debug server reports (immediate raster counts it).
            EXPECT_EQ(live.hd_frame->samples, ref.hd_frame->samples);
            if (!deferred) {
                EXPECT_GT(live.hd_frame->samples, 0u);
            }
        }
}

// The codes of record pairs are kept from row to row while the blend control and the sampled
// layers' priorities stay the same: lines whose blend mode, targets or layer priorities change
// while the same objects cover the same columns must still compose as the reference does.
TEST(HdRasterForms, PairCodesFollowBlendAndPriorityChangesBetweenLines) {
    struct LineState {
        uint16_t bldcnt, bg2_priority, bg3_priority;
    };
    // Neighbours differ in one of the three, or in several: blend with BG2 or BG3 first,
    // brighten, darken, objects only.
    const LineState states[] = {
        {0x3E41, 1, 2}, {0x3E41, 1, 0}, {0x3E41, 2, 0}, {0x3E48, 2, 0},
        {0x0094, 0, 3}, {0x00D4, 0, 3}, {0x1C01, 3, 1}, {0x3F7F, 3, 2},
    };
    for (const bool deferred : {false, true}) {
        SCOPED_TRACE(deferred ? "deferred" : "immediate");
        std::mt19937 rng(11);
        ppu_test::Scene s;
        for (uint32_t i = 0; i < 0x8000; ++i) s.vram[i] = uint8_t(rng() % 3 == 0 ? 0 : rng());
        for (uint32_t e = 0; e < 1024; ++e) s.vram[24 * 2048 + e] = uint8_t(rng());
        for (uint32_t e = 0; e < 256; ++e) s.vram[28 * 2048 + e] = uint8_t(rng());
        for (auto& b : s.pal) b = uint8_t(rng());
        for (uint32_t i = 0x10000; i < 0x18000; ++i) s.vram[i] = uint8_t(rng() % 4 == 0 ? 0 : rng());
        // Objects of every priority, plain and semi-transparent, across the line.
        for (int i = 0; i < 24; ++i)
            s.obj(i, uint16_t((rng() % 140) | ((i % 3 == 0) ? 0x0400 : 0) | 0x4000),
                  uint16_t((rng() % 240) | 0x4000), uint16_t((rng() % 256) | ((i % 4) << 10) | ((i % 16) << 12)));
        s.reg(0, 0x1C42);  // mode 2, BG2, BG3 and objects, 1D mapping
        s.reg(0x20, 200);
        s.reg(0x22, 60);
        s.reg(0x24, uint16_t(-60));
        s.reg(0x26, 200);
        s.reg(0x52, 0x0A06);
        s.reg(0x54, 9);
        gba::GbaPpu live;
        gba_ref::GbaPpu ref;
        live.hd_deferred_raster = deferred;
        ref.hd_deferred_raster = deferred;
        live.set_internal_resolution(2, all_layers);
        ref.set_internal_resolution(2, all_layers);
        for (int f = 0; f < 2; ++f) {
            for (uint32_t y = 0; y < 160; ++y) {
                // A state for a few lines at a time, so that rows repeat it and then change.
                const LineState& st = states[(y / 3 + uint32_t(f)) % 8];
                s.reg(0x50, st.bldcnt);
                s.reg(0x0C, uint16_t((24 << 8) | 0x4000 | st.bg2_priority));
                s.reg(0x0E, uint16_t((28 << 8) | 0x2000 | st.bg3_priority));
                live.render_line(y, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
                ref.render_line(y, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
            }
            live.end_frame();
            ref.end_frame();
        }
        const uint8_t* want = ref.hd_frame->rgb_pixels();
        const uint8_t* got = live.hd_frame->rgb_pixels();
        ASSERT_TRUE(want && got);
        const size_t row_bytes = size_t(480) * 3;
        for (size_t i = 0; i < row_bytes * 320; ++i)
            if (want[i] != got[i]) {
                ADD_FAILURE() << "first difference at pixel " << (i % row_bytes) / 3 << ", sub-row " << i / row_bytes;
                break;
            }
    }
}

}  // namespace
