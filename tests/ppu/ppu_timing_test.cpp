// Dot and line timing, event bits, next-event distances, geometry and reference-point latches.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "gba/ppu/gba_ppu.h"
#include "ppu_scene.h"

using gba::GbaPpu;
namespace ev = gba::PpuEvent;

namespace {

// One dot at a time, straight from the rules, for comparison with the fast path.
struct NaiveTiming {
    uint32_t line = 0, dot = 0, rem = 0;
    uint64_t frames = 0;
    uint32_t advance(uint32_t cycles, uint32_t cmp) {
        uint64_t total = uint64_t(cycles) + rem;
        uint32_t e = 0;
        while (total >= 4) {
            total -= 4;
            if (dot < 307) {
                if (++dot == 252) e |= ev::hblank;
            } else {
                dot = 0;
                uint32_t old = line++;
                if (line > 227) {
                    line = 0;
                    ++frames;
                    e |= ev::frame_wrap;
                } else if (old == 159) {
                    e |= ev::vblank;
                }
                if (uint16_t(line) == uint16_t(cmp)) e |= ev::vcount_match;
            }
        }
        rem = uint32_t(total);
        return e;
    }
};

void place(GbaPpu& p, uint32_t line, uint32_t dot, uint32_t rem = 0) {
    p.line = line;
    p.vcount = uint16_t(line);
    p.dot = dot;
    p.cycle_remainder = rem;
}

}  // namespace

TEST(PpuTiming, AdvanceTable) {
    struct Case {
        uint32_t line, dot, rem, cycles, cmp;
        uint32_t events, end_line, end_dot, end_rem;
        uint64_t frames;
    } cases[] = {
        {0, 0, 0, 3, 999, 0, 0, 0, 3, 0},
        {0, 0, 3, 1, 999, 0, 0, 1, 0, 0},
        {0, 0, 0, 1008, 999, ev::hblank, 0, 252, 0, 0},
        {0, 0, 0, 1007, 999, 0, 0, 251, 3, 0},
        {159, 252, 0, 224, 999, ev::vblank, 160, 0, 0, 0},
        {159, 252, 0, 224, 160, ev::vblank | ev::vcount_match, 160, 0, 0, 0},
        {227, 252, 0, 224, 999, ev::frame_wrap, 0, 0, 0, 1},
        {227, 252, 0, 224, 0, ev::frame_wrap | ev::vcount_match, 0, 0, 0, 1},
        {5, 300, 2, 34, 6, ev::vcount_match, 6, 1, 0, 0},
        {0, 0, 0, 280896, 100, ev::hblank | ev::vblank | ev::frame_wrap | ev::vcount_match, 0, 0, 0, 1},
        {0, 0, 0, 280896, 228, ev::hblank | ev::vblank | ev::frame_wrap, 0, 0, 0, 1},
    };
    for (const auto& c : cases) {
        GbaPpu p;
        place(p, c.line, c.dot, c.rem);
        SCOPED_TRACE(testing::Message() << "line " << c.line << " dot " << c.dot << " cycles " << c.cycles);
        EXPECT_EQ(p.advance(c.cycles, c.cmp), c.events);
        EXPECT_EQ(p.line, c.end_line);
        EXPECT_EQ(p.vcount, c.end_line);
        EXPECT_EQ(p.dot, c.end_dot);
        EXPECT_EQ(p.cycle_remainder, c.end_rem);
        EXPECT_EQ(p.frame_count, c.frames);
    }
}

TEST(PpuTiming, AdvanceMatchesDotByDotStepping) {
    // Mixed slice lengths including multi-frame jumps.
    const uint32_t slices[] = {1, 3, 7, 1008, 224, 1232, 5000, 280896, 280896 * 3 + 17, 99, 4, 600000, 2};
    GbaPpu p;
    NaiveTiming n;
    for (int round = 0; round < 3; ++round)
        for (uint32_t s : slices) {
            const uint32_t cmp = (s + round * 37) % 240;
            ASSERT_EQ(p.advance(s, cmp), n.advance(s, cmp)) << "slice " << s;
            ASSERT_EQ(p.line, n.line);
            ASSERT_EQ(p.dot, n.dot);
            ASSERT_EQ(p.cycle_remainder, n.rem);
            ASSERT_EQ(p.frame_count, n.frames);
        }
}

TEST(PpuTiming, AdvanceAcrossEachEventBoundaryMatchesDotByDotStepping) {
    // From every dot and remainder of a line, advances that end a cycle before, on and after each
    // of the next events (hblank, line start, the next line's hblank and start): the straight path
    // of one line start and the loop beyond it meet at these lengths.
    struct Start {
        uint32_t line, cmp;
    } starts[] = {{10, 11}, {159, 160}, {227, 0}, {226, 999}, {158, 160}};
    GbaPpu p;
    for (const auto& st : starts)
        for (uint32_t dot = 0; dot < 308; ++dot)
            for (uint32_t rem = 0; rem < 4; ++rem) {
                const uint32_t at = dot * 4 + rem;
                const uint32_t to_hblank = at < 1008 ? 1008 - at : 1008 + 1232 - at;
                const uint32_t to_line = 1232 - at;
                const uint32_t bounds[] = {to_hblank, to_line, to_line + 1008, to_line + 1232};
                for (uint32_t b : bounds)
                    for (int delta = -4; delta <= 4; ++delta) {
                        const int64_t c = int64_t(b) + delta;
                        if (c < 0) continue;
                        place(p, st.line, dot, rem);
                        p.frame_count = 0;
                        NaiveTiming n;
                        n.line = st.line;
                        n.dot = dot;
                        n.rem = rem;
                        SCOPED_TRACE(testing::Message() << "line " << st.line << " dot " << dot << " rem " << rem
                                                        << " cycles " << c);
                        ASSERT_EQ(p.advance(uint32_t(c), st.cmp), n.advance(uint32_t(c), st.cmp));
                        ASSERT_EQ(p.line, n.line);
                        ASSERT_EQ(p.vcount, n.line);
                        ASSERT_EQ(p.dot, n.dot);
                        ASSERT_EQ(p.cycle_remainder, n.rem);
                        ASSERT_EQ(p.frame_count, n.frames);
                    }
            }
}

TEST(PpuTiming, CyclesToNextEvent) {
    struct Case {
        uint32_t dot, rem, expected;
    } cases[] = {{0, 0, 1008}, {251, 3, 1}, {251, 0, 4}, {252, 0, 224}, {307, 0, 4}, {307, 3, 1}, {0, 2, 1006}};
    for (const auto& c : cases) {
        GbaPpu p;
        place(p, 10, c.dot, c.rem);
        EXPECT_EQ(p.cycles_to_next_event(), c.expected) << "dot " << c.dot << " rem " << c.rem;
    }
    // Slices of that length land exactly on each event in turn.
    GbaPpu p;
    uint32_t hblanks = 0, lines = 0;
    for (int i = 0; i < 2 * 228 * 2; ++i) {
        const uint32_t e = p.advance(p.cycles_to_next_event(), 999);
        if (e & ev::hblank) {
            ++hblanks;
            EXPECT_EQ(p.dot, 252u);
        } else {
            ++lines;
            EXPECT_EQ(p.dot, 0u);
        }
    }
    EXPECT_EQ(hblanks, 456u);
    EXPECT_EQ(lines, 456u);
    EXPECT_EQ(p.frame_count, 2u);
}

TEST(PpuGeometry, MarginsClampAndKeepReadyWhenUnchanged) {
    GbaPpu p;
    p.set_margins(600, 0, 400, 0);
    EXPECT_EQ(p.margin_left, 520u);
    EXPECT_EQ(p.margin_top, 352u);
    EXPECT_EQ(p.frame_width(), 760u);
    p.frame_ready = true;
    p.set_margins(600, 0, 400, 0);
    EXPECT_TRUE(p.frame_ready);
    p.set_margins(24, 24, 0, 0);
    EXPECT_FALSE(p.frame_ready);
}

TEST(PpuGeometry, ResetWhitensAndOutputDisableBlackens) {
    GbaPpu p;
    place(p, 100, 50, 2);
    p.frame_count = 9;
    p.reset();
    EXPECT_EQ(p.line, 0u);
    EXPECT_EQ(p.dot, 0u);
    EXPECT_EQ(p.frame_count, 0u);
    EXPECT_EQ(p.present_buffer()[0], 0xFF);
    EXPECT_EQ(p.framebuffer.back(), 0xFF);
    p.set_output_enabled(false);
    EXPECT_EQ(p.present_buffer()[0], 0);
}

TEST(PpuGeometry, InternalResolutionRange) {
    GbaPpu p;
    EXPECT_THROW(p.set_internal_resolution(0, nullptr), std::invalid_argument);
    EXPECT_THROW(p.set_internal_resolution(129, nullptr), std::invalid_argument);
    auto pred = +[](uint32_t, uint32_t, const uint8_t*) { return true; };
    EXPECT_TRUE(p.set_internal_resolution(1, pred));
    EXPECT_EQ(p.hd_layer_predicate, pred);
    EXPECT_EQ(p.hd_frame, nullptr);
    EXPECT_TRUE(p.set_internal_resolution(2, pred));
    ASSERT_NE(p.hd_frame, nullptr);
    EXPECT_EQ(p.internal_resolution(), 2u);
    EXPECT_TRUE(p.set_internal_resolution(1, pred));
    EXPECT_EQ(p.hd_frame, nullptr);
}

// Reference points reload on line 0 and on a guest write, and otherwise move by PB/PD per line.
TEST(PpuLatches, ReferencePointFollowsWritesAndSteps) {
    using ppu_test::Scene;
    GbaPpu p;
    Scene s;
    // Mode 1, BG2 enabled; PB = 2.0 per line (512), reference X = 1000.
    s.reg(0, 0x0401);
    s.reg(0x22, 512);
    s.reg32(0x28, 1000);
    int32_t starts[60];
    for (uint32_t y = 0; y < 60; ++y) {
        if (y == 50) {
            s.reg32(0x28, 7000);
            p.note_reference_point_write(2, false);
        }
        starts[y] = p.bg2_ref.x;  // value before the line is latched
        p.render_line(y, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
        if (y > 0 && y < 50) {
            EXPECT_EQ(starts[y], 1000 + 512 * int32_t(y)) << "line " << y;
        }
        EXPECT_EQ(p.bg2_ref.x, (y < 50 ? 1000 + 512 * int32_t(y) : 7000 + 512 * int32_t(y - 50)) + 512)
            << "after line " << y;
    }
    p.note_reference_point_write(7, true);  // ignored
    EXPECT_FALSE(p.bg3_ref.y_written);
    p.note_reference_point_write(3, true);
    EXPECT_TRUE(p.bg3_ref.y_written);
}

// Line 0 of every frame takes the registers again, also when nothing was written since the last
// frame; a write of Y mid-frame is taken at the next line, X steps on by PB meanwhile.
TEST(PpuLatches, EveryFrameStartsFromTheRegistersAtLineZero) {
    using ppu_test::Scene;
    GbaPpu p;
    Scene s;
    s.reg(0, 0x0402);  // mode 2: BG2 and BG3 affine
    s.reg(0x22, 512);  // BG2 PB = 2.0
    s.reg(0x26, 256);  // BG2 PD = 1.0
    s.reg32(0x28, 1000);
    s.reg32(0x2C, 0x0FFFFED4);  // -300 as a 28-bit value
    s.reg(0x32, 128);  // BG3 PB
    s.reg32(0x38, 40);
    auto line = [&](uint32_t y) { p.render_line(y, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data()); };
    for (uint32_t y = 0; y < 160; ++y) {
        if (y == 80) {
            s.reg32(0x2C, 5000);
            p.note_reference_point_write(2, true);
        }
        line(y);
        if (y == 80) {
            EXPECT_EQ(p.bg2_ref.y, 5000 + 256);
            EXPECT_EQ(p.bg2_ref.x, 1000 + 512 * 81);
        }
    }
    EXPECT_EQ(p.bg2_ref.x, 1000 + 512 * 160);
    EXPECT_EQ(p.bg3_ref.x, 40 + 128 * 160);
    // The next frame's line 0, no write since: the registers as they stand.
    line(0);
    EXPECT_EQ(p.bg2_ref.x, 1000 + 512);
    EXPECT_EQ(p.bg2_ref.y, 5000 + 256);
    EXPECT_EQ(p.bg3_ref.x, 40 + 128);
    line(1);
    EXPECT_EQ(p.bg2_ref.x, 1000 + 2 * 512);
    // A write before line 0 of a frame is what that line takes.
    s.reg32(0x28, 0x0FFFFC18);  // -1000
    p.note_reference_point_write(2, false);
    line(0);
    EXPECT_EQ(p.bg2_ref.x, -1000 + 512);
}

// Lines of mode 0 draw no affine layer, yet the reference points step on by PB and PD on them and
// take a write as on any line: a switch to mode 1 mid-frame draws BG2 from the same place as a
// frame in mode 1 throughout.
TEST(PpuLatches, TextModeLinesStepTheLatchesToo) {
    using ppu_test::Scene;
    Scene s;
    s.reg(0x0C, uint16_t(8u << 8));  // BG2: 16x16 tiles, map at 0x4000, characters at 0
    for (uint32_t e = 0; e < 256; ++e) s.vram[0x4000 + e] = uint8_t(e % 7);  // map: tiles 0..6
    for (uint32_t t = 1; t < 7; ++t)
        for (uint32_t b = 0; b < 64; ++b) s.vram[t * 64 + b] = uint8_t(t * 16 + (b & 7));
    for (uint32_t i = 0; i < 256; ++i) s.bg_colour(i, uint16_t(i * 129));
    s.reg(0x20, 256);
    s.reg(0x22, 96);   // PB: X moves 0.375 a line
    s.reg(0x26, 256);  // PD: Y one texel a line
    s.reg32(0x28, 300);
    s.reg32(0x2C, 40);
    s.reg(0x32, 77);  // BG3 PB (mode 0 steps it as well)
    s.reg32(0x38, 5);
    GbaPpu text_first, affine_throughout;
    const uint16_t text = 0x0100, affine = 0x0401;  // mode 0 with BG0 (blank); mode 1 with BG2
    for (uint32_t y = 0; y < 160; ++y) {
        if (y == 30) {  // a write while the line is in mode 0, taken at the next line
            s.reg32(0x28, 900);
            text_first.note_reference_point_write(2, false);
            affine_throughout.note_reference_point_write(2, false);
        }
        const uint16_t mode = y < 60 ? text : affine;
        text_first.render_line(y, mode, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
        affine_throughout.render_line(y, affine, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
        if (y == 59) {
            EXPECT_EQ(text_first.bg2_ref.x, 900 + 96 * 30);
            EXPECT_EQ(text_first.bg2_ref.y, 40 + 256 * 60);
            EXPECT_EQ(text_first.bg3_ref.x, 5 + 77 * 60);
        }
    }
    EXPECT_EQ(text_first.bg2_ref.x, affine_throughout.bg2_ref.x);
    EXPECT_EQ(text_first.bg3_ref.x, affine_throughout.bg3_ref.x);
    const size_t row = 240 * 3;
    ASSERT_EQ(std::memcmp(text_first.framebuffer.data() + 60 * row, affine_throughout.framebuffer.data() + 60 * row,
                          100 * row),
              0);
}

TEST(PpuLatches, OutputDisabledStillLatchesAndReadies) {
    ppu_test::Scene s;
    s.reg(0, 0x0401);
    s.reg32(0x28, 256);
    GbaPpu p;
    p.set_output_enabled(false);
    p.render_line(0, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
    EXPECT_TRUE(p.bg2_ref.x_valid);
    EXPECT_EQ(p.bg2_ref.x, 256);
    p.end_frame();
    EXPECT_TRUE(p.frame_ready);
    EXPECT_EQ(p.present_buffer()[0], 0);
}

TEST(PpuLatches, ObserverAndBorrowedLatches) {
    struct Counting : gba::GbaPpuObserver {
        int lines = 0, frames = 0;
        uint32_t last_line = 999;
        void on_line(const GbaPpu&, uint32_t l, uint16_t, const uint8_t*, const uint8_t*, const uint8_t*,
                     const uint8_t*) override {
            ++lines;
            last_line = l;
        }
        void on_frame() override { ++frames; }
    } obs;
    ppu_test::Scene s;
    s.reg(0, 0x0401);
    s.reg(0x22, 256);
    GbaPpu a, b;
    a.observer = &obs;
    for (uint32_t y = 0; y < 10; ++y) a.render_line(y, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
    a.end_frame();
    EXPECT_EQ(obs.lines, 10);
    EXPECT_EQ(obs.last_line, 9u);
    EXPECT_EQ(obs.frames, 1);
    // A second unit continues from the first one's reference points.
    b.render_line_with_latches(a, 10, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
    EXPECT_EQ(b.bg2_ref.x, a.bg2_ref.x + 256);
}

// The finished frame is handed to presentation by exchanging buffers: each presented frame is
// exactly that frame's picture, with and without margins, whatever the frame before it drew.
TEST(PpuGeometry, PresentedFrameIsTheFrameJustDrawn) {
    const uint16_t colours[] = {0x001F, 0x03E0, 0x7C00, 0x7FFF, 0x0000};
    for (uint32_t margin : {0u, 24u}) {
        GbaPpu p;
        p.set_margins(margin, margin, margin / 3, margin / 3);
        const size_t bytes = size_t(p.frame_width()) * p.frame_height() * 3;
        for (uint16_t c : colours) {
            ppu_test::Scene s;
            s.reg(0, 0x0000);
            s.bg_colour(0, c);
            for (uint32_t y = 0; y < 160; ++y)
                p.render_line(y, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
            p.end_frame();
            std::vector<uint8_t> expected(bytes);
            p.render_frame(expected.data(), s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
            ASSERT_TRUE(p.frame_ready);
            EXPECT_EQ(std::memcmp(p.present_buffer(), expected.data(), bytes), 0)
                << "margin " << margin << " colour " << c;
        }
    }
}
