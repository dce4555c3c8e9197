// The live picture unit against the reference compositor (tests/ppu/reference, namespace gba_ref)
// on randomized scenes: every video mode, text, affine and bitmap layers, both windows and the
// object window, every colour effect, regular and affine objects in both mappings, native width,
// the extended view at 240 (top and bottom margins only) and 288, and high-resolution frames at 1x
// and 2x. Each scene is drawn as whole frames through `GbaPpu::render_line`, so the affine
// reference latches, the margin rows and the high-resolution frame take part; every byte of the
// presented frame (and of the 2x frame) must match.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gba/ppu/gba_hd_frame.h"
#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/ppu_extended_hooks.h"
#include "gba/ppu/ppu_internal.h"
#include "gba/ppu/ppu_overrides.h"
#include "ppu_ref/gba_hd_frame.h"
#include "ppu_ref/gba_ppu.h"
#include "ppu_scene.h"

using namespace ppu_test;

namespace {

struct SceneSetup {
    uint32_t mode = 0;
    uint32_t margin_lr = 0, margin_tb = 0;
    uint32_t scale = 1;
    bool deferred = false;
    std::string describe(const Scene& s) const {
        std::ostringstream os;
        os << "mode " << mode << " dispcnt 0x" << std::hex << s.dispcnt() << " bldcnt 0x"
           << (s.io[0x50] | (s.io[0x51] << 8)) << std::dec << " margins " << margin_lr << "/" << margin_tb
           << " scale " << scale << (deferred ? " deferred" : "");
        return os.str();
    }
};

// Random contents with a bias towards what games draw: sparse tiles so that layers behind show
// through, objects mostly regular or semi-transparent, affine parameters near the identity.
void randomize(Scene& s, std::mt19937& rng, uint32_t mode) {
    auto r = [&](uint32_t n) { return uint32_t(rng() % n); };
    const uint32_t clear = 2 + r(3);
    for (auto& b : s.vram) b = uint8_t(r(clear) == 0 ? 0 : rng());
    if (r(2))
        for (size_t i = 0; i < s.vram.size(); i += 1 + r(3)) s.vram[i] &= 0x0F;
    if (r(3) == 0)  // whole transparent tile rows
        for (size_t i = 0; i < 0x10000; i += 32)
            if (r(2)) std::memset(&s.vram[i], 0, 32);
    for (auto& b : s.pal) b = uint8_t(rng());
    const uint32_t objects = r(4) == 0 ? 0 : 1 + r(128);
    for (uint32_t i = 0; i < 128; ++i) {
        if (i >= objects) {
            s.obj(int(i), 0x0200, 0, 0);
            continue;
        }
        uint16_t a0 = uint16_t(rng()), a1 = uint16_t(rng()), a2 = uint16_t(rng());
        if (r(3) == 0) a0 |= 0x0200;
        if (r(2)) a0 &= uint16_t(~0x0800);  // mostly normal and semi-transparent
        if (r(4) == 0) a0 = uint16_t((a0 & ~0x0C00) | 0x0800);  // object window
        s.obj(int(i), a0, a1, a2);
    }
    for (int g = 0; g < 32; ++g)
        s.obj_affine(g, int16_t(int(r(512)) - 256), int16_t(int(r(256)) - 128), int16_t(int(r(256)) - 128),
                     int16_t(int(r(512)) - 256));
    // Layers, objects, windows and the mapping at random; mode 3..5 with frame select at random.
    s.reg(0, uint16_t(mode | (r(2) << 4) | (r(2) << 6) | (r(16) << 8) | (r(2) << 12) | (r(8) << 13)));
    for (uint32_t off = 0x08; off < 0x20; off += 2) s.reg(off, uint16_t(rng()));
    for (uint32_t base : {0x20u, 0x30u}) {
        if (r(3) == 0) {  // identity with an offset
            s.reg(base, 256);
            s.reg(base + 2, 0);
            s.reg(base + 4, 0);
            s.reg(base + 6, 256);
        } else {
            s.reg(base, uint16_t(int(r(512)) - 256));
            s.reg(base + 2, uint16_t(int(r(256)) - 128));
            s.reg(base + 4, uint16_t(int(r(256)) - 128));
            s.reg(base + 6, uint16_t(int(r(512)) - 256));
        }
        s.reg32(base + 8, r(2) ? rng() : uint32_t(int(r(0x4000)) - 0x2000));
        s.reg32(base + 12, r(2) ? rng() : uint32_t(int(r(0x4000)) - 0x2000));
    }
    for (uint32_t off = 0x40; off < 0x4C; off += 2) s.reg(off, uint16_t(rng()));
    if (r(2)) {  // windows inside the screen
        s.reg(0x40, uint16_t((r(240) << 8) | r(241)));
        s.reg(0x42, uint16_t((r(240) << 8) | r(241)));
        s.reg(0x44, uint16_t((r(160) << 8) | r(161)));
        s.reg(0x46, uint16_t((r(160) << 8) | r(161)));
    }
    // Every effect: none, alpha, brighter, darker, with random targets and coefficients.
    s.reg(0x50, uint16_t((rng() & 0x3F3F) | (r(4) << 6)));
    s.reg(0x52, uint16_t(r(3) == 0 ? rng() & 0x1F1F : (r(17) | (r(17) << 8))));
    s.reg(0x54, uint16_t(r(3) == 0 ? rng() & 0x1F : r(17)));
    // Plain lines (no window, no effect) a quarter of the time each: the unit's shortest paths.
    if (r(4) == 0) s.reg(0, uint16_t(s.dispcnt() & 0x1FFF));
    if (r(4) == 0) s.reg(0x50, uint16_t((s.io[0x50] | (s.io[0x51] << 8)) & ~0xC0u));
}

// Backgrounds that cover whole lines: each background takes character base 2 at random, and that
// block's texels are all opaque, so lines have opaque layers in front of others under every
// effect, window and priority order.
void make_opaque_layers(Scene& s, std::mt19937& rng) {
    for (size_t i = 0x8000; i < 0x10000; ++i) s.vram[i] |= 0x11;
    for (uint32_t off = 0x08; off < 0x10; off += 2)
        if (rng() % 2) s.reg(off, uint16_t(((s.io[off] | (s.io[off + 1] << 8)) & ~0x0Cu) | 0x08u));
    if (rng() % 2) s.reg(0, uint16_t(s.dispcnt() & 0x1FFF));  // no window: every column shows every layer
}

// Map rows that name one entry throughout, as the blank rows of a sparse layer: each text
// background gets tile rows whose every entry (in every screen block) is the same tile with the
// same flips, and that tile is transparent on its upper four texel rows and opaque below, so that
// a vertically flipped row shows what the plain one hides.
void make_uniform_map_rows(Scene& s, std::mt19937& rng) {
    for (uint32_t n = 0; n < 4; ++n) {
        const uint16_t cnt = uint16_t(s.io[0x08 + 2 * n] | (s.io[0x09 + 2 * n] << 8));
        const uint32_t screen_base = ((cnt >> 8) & 31) * 0x800, char_base = ((cnt >> 2) & 3) * 0x4000;
        const bool c256 = cnt & 0x80;
        for (int k = 0; k < 10; ++k) {
            const uint32_t tile = rng() % 64, row = rng() % 32;
            const uint16_t entry = uint16_t(tile | (rng() % 4) << 10 | (rng() % 16) << 12);
            for (uint32_t block = 0; block < 4; ++block) {
                const uint32_t at = screen_base + block * 0x800 + row * 64;
                if (at + 64 > 0x10000) continue;
                for (uint32_t e = 0; e < 32; ++e) Scene::w16(s.vram, at + 2 * e, entry);
            }
            const uint32_t bytes = c256 ? 64 : 32, data = char_base + tile * bytes;
            for (uint32_t b = 0; b < bytes && data + b < 0x10000; ++b)
                s.vram[data + b] = b < bytes / 2 ? 0 : uint8_t(0x11 + b);
        }
    }
}

bool all_layers(uint32_t, uint32_t, const uint8_t*) { return true; }
bool layer2_only(uint32_t bg, uint32_t, const uint8_t*) { return bg == 2; }
bool even_lines(uint32_t, uint32_t line, const uint8_t*) { return (line & 1) == 0; }

template <typename Ppu, typename Pred>
void configure(Ppu& p, const SceneSetup& setup, Pred pred) {
    p.set_margins(setup.margin_lr, setup.margin_lr, setup.margin_tb, setup.margin_tb);
    p.hd_deferred_raster = setup.deferred;
    p.set_internal_resolution(setup.scale, pred);
}

// Two frames, so that the latches and the high-resolution surface caches carry over once.
template <typename Ppu>
void draw_frames(Ppu& p, const Scene& s) {
    for (int f = 0; f < 2; ++f) {
        for (uint32_t y = 0; y < 160; ++y)
            p.render_line(y, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
        p.end_frame();
    }
}

// First differing pixel of two RGB24 images `width` pixels wide, or -1.
long first_difference(const uint8_t* a, const uint8_t* b, size_t bytes) {
    for (size_t i = 0; i < bytes; i += 3)
        if (std::memcmp(a + i, b + i, 3) != 0) return long(i / 3);
    return -1;
}

// `kScenes` random scenes from `seed`; with `force_hd` every scene has a high-resolution frame
// (at `hd_scale`, else 2x); with `opaque` the scenes have opaque backgrounds in front of others;
// with `affine_modes` only modes 1 and 2, whose sampled lines take the records-only pass; with
// `uniform_rows` text layers have map rows of one entry.
void run_differential(uint32_t seed, int kScenes, bool force_hd, uint32_t hd_scale = 2, bool opaque = false,
                      bool affine_modes = false, bool uniform_rows = false) {
    std::mt19937 rng(seed);
    // Modes 0..2 drawn more often: they carry most of the layer and window combinations.
    const uint32_t modes[] = {0, 0, 0, 1, 1, 2, 2, 3, 4, 5};
    int failures = 0;
    for (int n = 0; n < kScenes && failures < 5; ++n) {
        SceneSetup setup;
        setup.mode = modes[rng() % 10];
        if (affine_modes) setup.mode = 1 + (setup.mode & 1);
        switch (rng() % 5) {
            case 0: case 1: break;                       // native 240
            case 2: setup.margin_lr = 24; break;         // 288
            case 3: setup.margin_tb = 8; break;          // 240 wide with rows above and below
            default: setup.margin_lr = 24; setup.margin_tb = 4; break;
        }
        setup.scale = (rng() % 3 == 0 || force_hd) ? hd_scale : 1;
        setup.deferred = setup.scale > 1 && rng() % 2;
        const uint32_t pick = rng() % 4;
        gba::HdLayerPredicate live_pred = pick == 0 ? layer2_only : pick == 1 ? even_lines : all_layers;
        gba_ref::HdLayerPredicate ref_pred = pick == 0 ? layer2_only : pick == 1 ? even_lines : all_layers;
        Scene s;
        randomize(s, rng, setup.mode);
        if (opaque) make_opaque_layers(s, rng);
        if (uniform_rows) make_uniform_map_rows(s, rng);

        gba::GbaPpu live;
        gba_ref::GbaPpu ref;
        configure(live, setup, live_pred);
        configure(ref, setup, ref_pred);
        draw_frames(live, s);
        draw_frames(ref, s);

        const size_t bytes = size_t(live.frame_width()) * live.frame_height() * 3;
        ASSERT_EQ(live.frame_width(), ref.frame_width());
        const long d = first_difference(live.present_buffer(), ref.present_buffer(), bytes);
        if (d >= 0) {
            ++failures;
            ADD_FAILURE() << "scene " << n << " (" << setup.describe(s) << ") frame differs at "
                          << d % long(live.frame_width()) << "," << d / long(live.frame_width());
            continue;
        }
        if (setup.scale > 1) {
            ASSERT_TRUE(live.hd_frame && ref.hd_frame);
            const uint32_t hd_w = live.hd_frame->width * setup.scale, hd_h = live.hd_frame->height * setup.scale;
            ASSERT_EQ(live.hd_frame->width, ref.hd_frame->width);
            ASSERT_EQ(live.hd_frame->height, ref.hd_frame->height);
            const uint8_t* want = ref.hd_frame->rgb_pixels();
            const uint8_t* got = live.hd_frame->rgb_pixels();
            ASSERT_EQ(want == nullptr, got == nullptr) << "scene " << n;
            if (!want) continue;
            const long h = first_difference(got, want, size_t(hd_w) * hd_h * 3);
            if (h >= 0) {
                ++failures;
                ADD_FAILURE() << "scene " << n << " (" << setup.describe(s) << ") " << setup.scale
                              << "x frame differs at "
                              << h % long(hd_w) << "," << h / long(hd_w);
            }
        }
    }
}

// Writes between lines, as a game's horizontal-blank code or DMA makes them: an object moved (in
// and out of view, across the left edge), flipped, retiled, reprioritised or made
// semi-transparent; palette colours; tile texels and map entries. A native unit, a 288-wide unit
// or both in turn draw the frame (both: the per-view object lines are asked for either view between
// changes). Every view drawn must stay equal to the reference's.
void run_line_changes(uint32_t seed, int kScenes) {
    std::mt19937 rng(seed);
    auto r = [&](uint32_t n) { return uint32_t(rng() % n); };
    int failures = 0;
    for (int n = 0; n < kScenes && failures < 5; ++n) {
        Scene s;
        randomize(s, rng, r(3));
        gba::GbaPpu live_native, live_wide;
        gba_ref::GbaPpu ref_native, ref_wide;
        live_wide.set_margins(24, 24, 0, 0);
        ref_wide.set_margins(24, 24, 0, 0);
        const uint32_t views = 1 + r(3);  // bit 0 native, bit 1 288-wide
        for (uint32_t y = 0; y < 160; ++y) {
            if (y > 0 && r(3) != 0) {
                for (uint32_t changes = 1 + r(4); changes > 0; --changes) {
                    const uint32_t i = r(128);
                    switch (r(6)) {
                        case 0: {  // an object at a new column, often near an edge or out of view
                            const uint16_t a1 = uint16_t(s.oam[i * 8 + 2] | (s.oam[i * 8 + 3] << 8));
                            static const int xs[] = {-70, -20, -9, -1, 0, 3, 200, 231, 239, 240, 300, 400};
                            const int x = r(2) ? xs[r(12)] : int(r(512));
                            Scene::w16(s.oam, i * 8 + 2, uint16_t((a1 & 0xFE00) | (uint32_t(x) & 0x1FF)));
                            break;
                        }
                        case 1:  // flips, size, tile and bank
                            Scene::w16(s.oam, i * 8 + 2 + 2 * r(2), uint16_t(rng()));
                            break;
                        case 2: {  // shown regular, semi-transparent or hidden, at a new line
                            const uint16_t modes[] = {0x0000, 0x0400, 0x0200, 0x0100};
                            Scene::w16(s.oam, i * 8, uint16_t((rng() & 0xF0FF & ~0x0300) | modes[r(4)]));
                            break;
                        }
                        case 3:
                            Scene::w16(s.pal, r(512) * 2, uint16_t(rng()));
                            break;
                        case 4:  // tile texels, background or object half
                            s.vram[r(2) ? r(0x10000) : 0x10000 + r(0x8000)] = uint8_t(rng());
                            break;
                        default:  // map entries of every screen block in use
                            Scene::w16(s.vram, (r(32) * 0x800 + r(0x800)) & ~1u, uint16_t(rng()));
                            break;
                    }
                }
            }
            if (views & 1) {
                live_native.render_line(y, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
                ref_native.render_line(y, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
            }
            if (views & 2) {
                live_wide.render_line(y, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
                ref_wide.render_line(y, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
            }
        }
        live_native.end_frame();
        live_wide.end_frame();
        ref_native.end_frame();
        ref_wide.end_frame();
        const long d = (views & 1) ? first_difference(live_native.present_buffer(), ref_native.present_buffer(),
                                                      240 * 160 * 3)
                                   : -1;
        const long w = (views & 2) ? first_difference(live_wide.present_buffer(), ref_wide.present_buffer(),
                                                      288 * 160 * 3)
                                   : -1;
        if (d >= 0 || w >= 0) {
            ++failures;
            ADD_FAILURE() << "scene " << n << " (dispcnt 0x" << std::hex << s.dispcnt() << std::dec << ") "
                          << (d >= 0 ? "native" : "288-wide") << " frame differs at "
                          << (d >= 0 ? d % 240 : w % 288) << "," << (d >= 0 ? d / 240 : w / 288);
        }
    }
}

// Scenes whose display registers change between lines, as raster effects do: background
// control (priority, character and screen base, colour mode, size), the shown layers, the blend
// control, its weights and brightness, and the scrolls. The unit keeps what a line's layers follow
// from while those registers stay the same; every changed line must draw as the reference does.
void run_register_changes(uint32_t seed, int kScenes) {
    std::mt19937 rng(seed);
    auto r = [&](uint32_t n) { return uint32_t(rng() % n); };
    int failures = 0;
    for (int n = 0; n < kScenes && failures < 5; ++n) {
        Scene s;
        const uint32_t mode = r(3);
        randomize(s, rng, mode);
        if (r(2)) make_opaque_layers(s, rng);
        gba::GbaPpu live;
        gba_ref::GbaPpu ref;
        for (uint32_t y = 0; y < 160; ++y) {
            if (y > 0 && r(2) != 0) {
                for (uint32_t changes = 1 + r(3); changes > 0; --changes) {
                    const uint32_t bg = r(4);
                    const uint16_t cnt = uint16_t(s.io[0x08 + 2 * bg] | (s.io[0x09 + 2 * bg] << 8));
                    const uint16_t bldcnt = uint16_t(s.io[0x50] | (s.io[0x51] << 8));
                    switch (r(6)) {
                        case 0:  // priority only
                            s.reg(0x08 + 2 * bg, uint16_t((cnt & ~3u) | r(4)));
                            break;
                        case 1:  // the whole control register
                            s.reg(0x08 + 2 * bg, uint16_t(rng()));
                            break;
                        case 2:  // first or second target of one layer, or the effect
                            s.reg(0x50, uint16_t(bldcnt ^ (1u << r(14))));
                            break;
                        case 3:  // weights and brightness
                            s.reg(0x52, uint16_t(r(17) | (r(17) << 8)));
                            s.reg(0x54, uint16_t(r(17)));
                            break;
                        case 4:  // a layer shown or hidden (the mode stays)
                            s.reg(0, uint16_t(s.dispcnt() ^ (0x100u << r(5))));
                            break;
                        default:  // a scroll
                            s.reg(0x10 + 2 * r(8), uint16_t(rng()));
                            break;
                    }
                }
            }
            live.render_line(y, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
            ref.render_line(y, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
        }
        live.end_frame();
        ref.end_frame();
        const long d = first_difference(live.present_buffer(), ref.present_buffer(), 240 * 160 * 3);
        if (d >= 0) {
            ++failures;
            ADD_FAILURE() << "scene " << n << " (mode " << mode << ") frame differs at " << d % 240 << "," << d / 240;
        }
    }
}

// `run` with the widest vector forms the host has (seed, `scenes`), the 256-bit forms (seed + 1)
// and the baseline forms (seed + 2), `others` scenes each.
void in_each_span_form(void (*run)(uint32_t, int), uint32_t seed, int scenes, int others) {
    ppu_clear_plugin_overrides();
    ppu_extended_view_hooks_reset_all();
    run(seed, scenes);
    gba::set_span_wide_vectors_enabled(false);
    run(seed + 1, others);
    gba::set_span_wide_vectors_enabled(true);
    gba::set_span_vectors_enabled(false);
    run(seed + 2, others);
    gba::set_span_vectors_enabled(true);
}

TEST(PictureDifferential, RegisterChangesBetweenLinesEqualReference) {
    in_each_span_form(run_register_changes, 880, 150, 60);
}

TEST(PictureDifferential, ChangesBetweenLinesEqualReference) { in_each_span_form(run_line_changes, 777, 120, 40); }

TEST(PictureDifferential, UniformMapRowsEqualReference) {
    ppu_clear_plugin_overrides();
    ppu_extended_view_hooks_reset_all();
    run_differential(20261227, 300, false, 2, false, false, true);
    gba::set_span_vectors_enabled(false);
    run_differential(20261228, 100, false, 2, false, false, true);
    gba::set_span_vectors_enabled(true);
}

TEST(PictureDifferential, LiveUnitEqualsReferenceOnRandomScenes) {
    ppu_clear_plugin_overrides();
    ppu_extended_view_hooks_reset_all();
    run_differential(20261219, 1200, false);
}

// The span compositor's baseline forms, which hosts without the vector instructions take.
TEST(PictureDifferential, BaselineSpanFormsEqualReference) {
    ppu_clear_plugin_overrides();
    ppu_extended_view_hooks_reset_all();
    gba::set_span_vectors_enabled(false);
    run_differential(4242, 200, false);
    gba::set_span_vectors_enabled(true);
}

// The 256-bit forms, which hosts without the 512-bit instructions take (on such hosts this repeats
// the default run).
TEST(PictureDifferential, NarrowVectorSpanFormsEqualReference) {
    ppu_clear_plugin_overrides();
    ppu_extended_view_hooks_reset_all();
    gba::set_span_wide_vectors_enabled(false);
    run_differential(5151, 300, false);
    run_differential(5152, 100, false, 2, true);
    gba::set_span_wide_vectors_enabled(true);
}

// Lines with opaque backgrounds in front of others (the span compositor leaves out layers that can
// no longer show), with the vector forms and the baseline forms.
TEST(PictureDifferential, OpaqueLayersEqualReference) {
    ppu_clear_plugin_overrides();
    ppu_extended_view_hooks_reset_all();
    run_differential(9091, 300, false, 2, true);
    gba::set_span_vectors_enabled(false);
    run_differential(9092, 100, false, 2, true);
    gba::set_span_vectors_enabled(true);
}

// The 2x frame's filtered affine sampling (the extended view's filter switch and hook, which the
// reference reads from the same hook block).
TEST(PictureDifferential, FilteredHighResolutionAffineEqualsReference) {
    ppu_clear_plugin_overrides();
    ppu_extended_view_hooks_reset_all();
    g_ppu_ext_affine_filter = 1;
    g_ppu_ext_affine_filter_hook = +[](uint32_t, uint32_t line) { return int((line & 3) != 0); };
    run_differential(77, 150, true);
    ppu_extended_view_hooks_reset_all();
}

// The high-resolution raster's 256-bit forms alone (hosts without the 512-bit ones): the frames
// of 2x and 4x scenes.
TEST(PictureDifferential, NarrowHighResolutionFormsEqualReference) {
    ppu_clear_plugin_overrides();
    ppu_extended_view_hooks_reset_all();
    gba::set_hd_raster_wide_vectors_enabled(false);
    run_differential(6161, 120, true);
    run_differential(6162, 40, true, 4);
    gba::set_hd_raster_wide_vectors_enabled(true);
}

// The high-resolution raster's scalar forms (hosts without the vector instructions), plain and
// filtered affine sampling.
TEST(PictureDifferential, ScalarHighResolutionFormsEqualReference) {
    ppu_clear_plugin_overrides();
    ppu_extended_view_hooks_reset_all();
    gba::set_hd_raster_vectors_enabled(false);
    run_differential(515, 120, true);
    g_ppu_ext_affine_filter = 1;
    g_ppu_ext_affine_filter_hook = +[](uint32_t, uint32_t line) { return int((line & 1) != 0); };
    run_differential(516, 60, true);
    ppu_extended_view_hooks_reset_all();
    gba::set_hd_raster_vectors_enabled(true);
}

// Affine lines the 2x frame samples take the records-only pass (objects read a tile row at a
// time from the line's object list, the open window row and the empty output pass skipped): modes
// 1 and 2 only, every margin setup, plain and deferred raster.
TEST(PictureDifferential, RecordsOnlyHighResolutionLinesEqualReference) {
    ppu_clear_plugin_overrides();
    ppu_extended_view_hooks_reset_all();
    run_differential(2512, 200, true, 2, false, true);
}

// 4x frames (vector blocks of two columns) and 3x frames (which the vector forms leave to the
// scalar ones).
TEST(PictureDifferential, HighResolutionFramesAtOtherScalesEqualReference) {
    ppu_clear_plugin_overrides();
    ppu_extended_view_hooks_reset_all();
    run_differential(4040, 40, true, 4);
    run_differential(3030, 30, true, 3);
}

}  // namespace
