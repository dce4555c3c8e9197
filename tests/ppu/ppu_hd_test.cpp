// High-resolution frame: memory budget, nearest-neighbour rows against the native frame, sampled
// affine layers, deferred raster and recorded-frame validation.
#include <gtest/gtest.h>

#include <stdexcept>

#include "gba/ppu/gba_hd_frame.h"
#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/ppu_extended_hooks.h"
#include "gba/ppu/ppu_overrides.h"
#include "ppu_scene.h"

using namespace ppu_test;
using gba::GbaHighResolutionFrame;
using gba::GbaPpu;

namespace {

bool always(uint32_t, uint32_t, const uint8_t*) { return true; }

void run_frame(GbaPpu& p, const Scene& s) {
    for (uint32_t y = 0; y < 160; ++y)
        p.render_line(y, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
    p.end_frame();
}

// Every pixel of the presentation frame repeated scale x scale.
std::vector<uint8_t> upscale(const uint8_t* rgb, uint32_t w, uint32_t h, uint32_t s) {
    std::vector<uint8_t> out(size_t(w) * h * s * s * 3);
    for (uint32_t y = 0; y < h * s; ++y)
        for (uint32_t x = 0; x < w * s; ++x)
            std::memcpy(&out[(size_t(y) * w * s + x) * 3], &rgb[(size_t(y / s) * w + x / s) * 3], 3);
    return out;
}

// Mode 2 scene: BG2 128x128 with identity parameters and a varied map; a text-free scene where the
// sampled layer must reproduce the native pixels exactly at integer positions.
Scene affine_scene() {
    Scene s;
    s.reg(0, 0x1402);
    s.reg(0x0C, 8 << 8);
    for (int i = 1; i < 16; ++i) {
        s.bg_colour(uint32_t(i), rgb15(uint32_t(i * 2), uint32_t(31 - i), uint32_t(i)));
        for (int p = 0; p < 64; ++p) s.vram[size_t(i) * 64 + p] = uint8_t((p + i) % 16);
    }
    for (int m = 0; m < 256; ++m) s.vram[8 * 0x800 + m] = uint8_t(m % 16);
    s.bg_colour(0, rgb15(3, 3, 3));
    s.obj_colour(1, rgb15(31, 0, 0));
    s.tile4(0x10000, 0, 1);
    s.obj(0, 20, 30, 0);
    return s;
}

}  // namespace

TEST(HdFrame, BudgetRefusesLargeScalesAndKeepsThePreviousOne) {
    GbaPpu p;
    std::string err;
    EXPECT_FALSE(p.set_internal_resolution(128, always, &err));
    EXPECT_NE(err.find("budget"), std::string::npos) << err;
    EXPECT_EQ(p.internal_resolution(), 1u);
    ASSERT_TRUE(p.set_internal_resolution(3, always, &err));
    p.set_hd_memory_budget(4u << 20);
    err.clear();
    EXPECT_FALSE(p.set_internal_resolution(4, always, &err));
    EXPECT_NE(err.find("keeping 3x"), std::string::npos) << err;
    EXPECT_EQ(p.internal_resolution(), 3u);
    // Wider margins that the budget cannot hold drop back to native.
    p.set_hd_memory_budget(GbaHighResolutionFrame::estimate_bytes(240, 160, 3, false));
    p.set_margins(100, 100, 0, 0);
    EXPECT_EQ(p.internal_resolution(), 1u);
    EXPECT_EQ(GbaHighResolutionFrame::estimate_bytes(0xFFFFFFFFu, 0xFFFFFFFFu, 128, false), UINT64_MAX);
}

TEST(HdFrame, ConstructionAndGeometryErrors) {
    EXPECT_THROW(GbaHighResolutionFrame(1), std::invalid_argument);
    EXPECT_THROW(GbaHighResolutionFrame(129), std::invalid_argument);
    GbaHighResolutionFrame f(2);
    f.begin_frame(240, 160);
    f.begin_frame(240, 160);  // same size: nothing happens
    EXPECT_THROW(f.begin_frame(239, 160), std::invalid_argument);
    EXPECT_THROW(f.begin_frame(240, 865), std::invalid_argument);
}

TEST(HdFrame, PlainRowsAreTheNativeFrameEnlarged) {
    Scene s = affine_scene();
    for (auto margins : {std::array<uint32_t, 2>{0, 0}, std::array<uint32_t, 2>{16, 4}}) {
        GbaPpu p;
        p.set_margins(margins[0], margins[0], margins[1], margins[1]);
        ASSERT_TRUE(p.set_internal_resolution(2, nullptr));  // no predicate: every row enlarged
        run_frame(p, s);
        const uint8_t* hd = p.hd_frame->rgb_pixels();
        ASSERT_NE(hd, nullptr);
        const auto expected = upscale(p.present_buffer(), p.frame_width(), p.frame_height(), 2);
        EXPECT_EQ(std::memcmp(hd, expected.data(), expected.size()), 0) << margins[0];
    }
}

TEST(HdFrame, SampledAffineLayerMatchesNativeAtIntegerPositions) {
    Scene s = affine_scene();
    for (bool deferred : {false, true}) {
        GbaPpu p;
        p.hd_deferred_raster = deferred;
        ASSERT_TRUE(p.set_internal_resolution(2, always));
        run_frame(p, s);
        EXPECT_EQ(p.hd_frame->affine_lines, 160u);
        const uint8_t* hd = p.hd_frame->rgb_pixels();
        ASSERT_NE(hd, nullptr);
        const auto expected = upscale(p.present_buffer(), 240, 160, 2);
        EXPECT_EQ(std::memcmp(hd, expected.data(), expected.size()), 0) << "deferred " << deferred;
        if (deferred) {
            EXPECT_EQ(p.hd_frame->rasterized_frames, 1u);
            EXPECT_EQ(p.hd_frame->rgb_pixels(), hd);
            EXPECT_EQ(p.hd_frame->rasterized_frames, 1u);
            EXPECT_EQ(p.hd_frame->cached_lines, 160u);
        } else {
            EXPECT_GT(p.hd_frame->samples, 0u);
        }
    }
}

TEST(HdFrame, SampledLinesWithMarginsMatchTheWideFrame) {
    // Through the extended compositor: margins, a pillarboxed left margin and a sampled layer.
    Scene s = affine_scene();
    s.reg(0x0C, (8 << 8) | 0x2000);  // wrap, so the margins show the plane too
    for (bool deferred : {false, true}) {
        GbaPpu p;
        p.hd_deferred_raster = deferred;
        p.set_margins(16, 8, 2, 2);
        ASSERT_TRUE(p.set_internal_resolution(3, always));
        g_ppu_ext_pillarbox_left = 1;
        run_frame(p, s);
        g_ppu_ext_pillarbox_left = 0;
        const uint8_t* hd = p.hd_frame->rgb_pixels();
        ASSERT_NE(hd, nullptr) << deferred;
        const auto expected = upscale(p.present_buffer(), p.frame_width(), p.frame_height(), 3);
        EXPECT_EQ(std::memcmp(hd, expected.data(), expected.size()), 0) << "deferred " << deferred;
        EXPECT_EQ(p.present_buffer()[(3 * p.frame_width() + 5) * 3], 0);  // black margin pixel
        EXPECT_EQ(p.hd_frame->affine_lines, 160u);
    }
}

TEST(HdFrame, SampledLayerShowsSubPixelDetail) {
    // PA = 1.5 texels per pixel over columns alternating white/black: native pixels take texels
    // 0, 1, 3 (texel 2 is skipped); at scale 2 the sub-pixels take 0, 0, 1, 2, 3, 3.
    Scene s;
    s.reg(0, 0x0402);
    s.reg(0x0C, 8 << 8);
    s.reg(0x20, 384);
    s.bg_colour(1, rgb15(31, 31, 31));
    s.bg_colour(2, rgb15(0, 0, 0));
    for (int p = 0; p < 64; ++p) s.vram[64 + p] = uint8_t((p & 1) ? 2 : 1);
    for (int m = 0; m < 256; ++m) s.vram[8 * 0x800 + m] = 1;
    GbaPpu p;
    ASSERT_TRUE(p.set_internal_resolution(2, always));
    run_frame(p, s);
    const uint8_t* hd = p.hd_frame->rgb_pixels();
    ASSERT_NE(hd, nullptr);
    const uint8_t native[3] = {255, 0, 0};
    for (int x = 0; x < 3; ++x) EXPECT_EQ(p.present_buffer()[x * 3], native[x]) << x;
    const uint8_t sub[6] = {255, 255, 0, 255, 0, 0};
    for (int x = 0; x < 6; ++x) EXPECT_EQ(hd[x * 3], sub[x]) << x;
}

TEST(HdFrame, IncompleteFramesAreNotShown) {
    GbaHighResolutionFrame f(2);
    f.begin_frame(240, 160);
    std::vector<uint8_t> row(720, 7);
    for (uint32_t r = 0; r < 159; ++r) f.submit_rgb_row(r, row.data());
    f.finish_frame();
    EXPECT_FALSE(f.complete);
    EXPECT_EQ(f.rgb_pixels(), nullptr);
    EXPECT_EQ(f.complete_frames, 0u);
}

// The finished surface becomes the presented one and the working surface the old presented one:
// each shown frame must still be its own frame alone, whatever was drawn two frames before, and a
// frame left incomplete in between must neither show nor leak into the next complete one.
TEST(HdFrame, EachPresentedFrameIsItsOwnAfterSwaps) {
    Scene a = affine_scene();
    Scene b = affine_scene();
    b.bg_colour(0, rgb15(31, 31, 0));
    b.reg32(0x28, 3 << 8);  // BG2 moved by three pixels
    auto alone = [](const Scene& s) {
        GbaPpu p;
        EXPECT_TRUE(p.set_internal_resolution(2, always));
        run_frame(p, s);
        const uint8_t* px = p.hd_frame->rgb_pixels();
        return std::vector<uint8_t>(px, px + 480 * 320 * 3);
    };
    const auto want_a = alone(a), want_b = alone(b);
    ASSERT_NE(want_a, want_b);
    GbaPpu p;
    ASSERT_TRUE(p.set_internal_resolution(2, always));
    const Scene* order[] = {&a, &b, &a, &b, &b, &a};
    for (size_t f = 0; f < 6; ++f) {
        run_frame(p, *order[f]);
        const uint8_t* px = p.hd_frame->rgb_pixels();
        ASSERT_NE(px, nullptr) << f;
        const auto& want = order[f] == &a ? want_a : want_b;
        EXPECT_EQ(std::memcmp(px, want.data(), want.size()), 0) << "frame " << f;
    }
    // An incomplete frame of b (its last line missing) shows nothing; the next complete a is a.
    for (uint32_t y = 0; y < 159; ++y)
        p.render_line(y, b.dispcnt(), b.io.data(), b.vram.data(), b.oam.data(), b.pal.data());
    p.end_frame();
    EXPECT_EQ(p.hd_frame->rgb_pixels(), nullptr);
    run_frame(p, a);
    const uint8_t* px = p.hd_frame->rgb_pixels();
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(std::memcmp(px, want_a.data(), want_a.size()), 0);
}

TEST(HdFrame, RecordedFrames) {
    GbaHighResolutionFrame::DrawFrame d;
    d.width = 240;
    d.height = 160;
    d.scale = 2;
    d.rows.resize(160);
    for (auto& r : d.rows) {
        r.kind = 2;
        r.rgb.assign(720, 0);
        r.rgb[0] = 255;
    }
    auto px = GbaHighResolutionFrame::rasterize_draw_frame(d);
    ASSERT_EQ(px.size(), size_t(480) * 320 * 3);
    for (size_t off : {size_t(0), size_t(3), size_t(480 * 3), size_t(480 * 3 + 3)}) {
        EXPECT_EQ(px[off], 255);
        EXPECT_EQ(px[off + 1], 0);
    }
    EXPECT_EQ(px[6], 0);

    auto expect_error = [](const GbaHighResolutionFrame::DrawFrame& f, const char* text) {
        try {
            GbaHighResolutionFrame::rasterize_draw_frame(f);
            ADD_FAILURE() << "no error for " << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), text);
        }
    };
    auto bad = d;
    bad.rows[5].kind = 0;
    expect_error(bad, "incomplete HD draw row");
    bad = d;
    bad.rows[5].rgb.resize(719);
    expect_error(bad, "invalid HD upscale row");
    bad = d;
    bad.scale = 1;
    expect_error(bad, "invalid HD draw frame");
    bad = d;
    bad.rows.pop_back();
    expect_error(bad, "invalid HD draw frame");
    bad = d;
    bad.rows[3].kind = 1;
    bad.rows[3].top_row.resize(240);
    bad.rows[3].second_row.resize(240);
    bad.rows[3].window_masks.resize(240);
    bad.rows[3].black_pixels.resize(240);
    bad.rows[3].layers[0].valid = true;
    expect_error(bad, "invalid HD indexed surface");
}

TEST(HdFrame, CachedLineNeedsAnAffineModeAndDeferredRaster) {
    GbaHighResolutionFrame f(2);
    f.begin_frame(240, 160);
    uint8_t out[720];
    EXPECT_FALSE(f.compose_cached_line(out, 0x0100));  // mode 0
    EXPECT_FALSE(f.compose_cached_line(out, 0x0402));  // immediate raster
    f.set_deferred_raster(true);
    EXPECT_FALSE(f.compose_cached_line(out, 0x0402));  // BG2 not sampled on this line
}

TEST(HdFrame, UnchangedLayerKeepsItsPublishedSurface) {
    Scene s = affine_scene();
    GbaPpu p;
    p.hd_deferred_raster = true;
    ASSERT_TRUE(p.set_internal_resolution(2, always));
    run_frame(p, s);
    auto first = p.hd_frame->get_indexed_surface(0);
    run_frame(p, s);
    EXPECT_EQ(p.hd_frame->get_indexed_surface(0), first);
    s.vram[64 + 5] = 9;  // one texel of tile 1
    run_frame(p, s);
    auto changed = p.hd_frame->get_indexed_surface(0);
    EXPECT_NE(changed, first);
    // Map entry 1 uses tile 1: its texel (5, 0) sits at surface (13, 0).
    EXPECT_EQ(changed->pixels[13], 9);
    EXPECT_EQ(first->pixels[13], uint8_t((5 + 1) % 16));
}
