// A plain bitmap line's row is not written again into a frame buffer whose row already holds it
// (the buffers take turns, so that is the row drawn two frames before). Every other writer of the
// two buffers must make the next frames draw their rows again: each case below writes them in its
// own way between frames of one unchanged bitmap, and every frame presented after it must be that
// bitmap.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gba/ppu/gba_ppu.h"
#include "ppu_scene.h"

using gba::GbaPpu;
using ppu_test::Scene;

namespace {

constexpr uint16_t kMode3 = 0x0403;         // mode 3, layer 2 on
constexpr uint16_t kBlank = kMode3 | 0x80;  // the same, forced blank: every pixel white

// A mode 3 bitmap whose every pixel differs from its neighbours in a way a shifted or stale row shows.
void fill_bitmap(Scene& s, uint32_t seed) {
    for (uint32_t y = 0; y < 160; ++y)
        for (uint32_t x = 0; x < 240; ++x)
            Scene::w16(s.vram, (y * 240 + x) * 2, uint16_t((x * 7 + y * 131 + seed * 29) & 0x7FFF));
}

void draw_frame(GbaPpu& p, const Scene& s, uint16_t dispcnt) {
    for (uint32_t y = 0; y < 160; ++y) p.render_line(y, dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
    p.end_frame();
}

// The presented frame against the bitmap, pixel by pixel from the 15-bit colours in VRAM.
::testing::AssertionResult presents_bitmap(const GbaPpu& p, const Scene& s) {
    const uint8_t* f = p.present_buffer();
    for (uint32_t y = 0; y < 160; ++y)
        for (uint32_t x = 0; x < 240; ++x) {
            const uint32_t o = (y * 240 + x) * 2;
            const ppu_test::Rgb want = ppu_test::expect(uint16_t(s.vram[o] | (s.vram[o + 1] << 8)));
            const ppu_test::Rgb got{f[(y * 240 + x) * 3], f[(y * 240 + x) * 3 + 1], f[(y * 240 + x) * 3 + 2]};
            if (!(got == want))
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << got << ", not " << want;
        }
    return ::testing::AssertionSuccess();
}

struct NullObserver : gba::GbaPpuObserver {
    void on_line(const GbaPpu&, uint32_t, uint16_t, const uint8_t*, const uint8_t*, const uint8_t*,
                 const uint8_t*) override {}
    void on_frame() override {}
};

struct Writer {
    const char* name;
    std::function<void(std::optional<GbaPpu>& unit, Scene& s)> write;
};

}  // namespace

TEST(PpuFrameRows, EveryOtherWriterOfTheFrameBuffersMakesTheRowsDrawnAgain) {
    const Writer writers[] = {
        {"reset", [](auto& p, Scene&) { p->reset(); }},
        {"output off for a frame",
         [](auto& p, Scene& s) {
             p->set_output_enabled(false);
             draw_frame(*p, s, kMode3);
             p->set_output_enabled(true);
         }},
        {"state load",
         [](auto& p, Scene&) {
             GbaPpu other;
             std::fill(other.present_copy.begin(), other.present_copy.end(), uint8_t(0x5A));
             std::vector<uint8_t> state;
             other.save_state(state);
             ASSERT_TRUE(p->load_state(state.data(), state.size()));
         }},
        {"a frame with margins",
         [](auto& p, Scene& s) {
             p->set_margins(8, 8, 4, 4);
             draw_frame(*p, s, kMode3);
             p->set_margins(0, 0, 0, 0);
         }},
        {"a blank frame with an observer",
         [](auto& p, Scene& s) {
             NullObserver watcher;
             p->observer = &watcher;
             draw_frame(*p, s, kBlank);
             p->observer = nullptr;
         }},
        {"a blank frame at high resolution",
         [](auto& p, Scene& s) {
             ASSERT_TRUE(p->set_internal_resolution(2, nullptr));
             draw_frame(*p, s, kBlank);
             ASSERT_TRUE(p->set_internal_resolution(1, nullptr));
         }},
        {"a blank frame", [](auto& p, Scene& s) { draw_frame(*p, s, kBlank); }},
        {"a frame in a tile mode", [](auto& p, Scene& s) { draw_frame(*p, s, 0x0000); }},
        {"two blank frames",
         [](auto& p, Scene& s) {
             draw_frame(*p, s, kBlank);
             draw_frame(*p, s, kBlank);
         }},
        {"a blank line",
         [](auto& p, Scene& s) {
             for (uint32_t y = 0; y < 160; ++y)
                 p->render_line(y, y == 77 ? kBlank : kMode3, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
             p->end_frame();
         }},
        {"a whole frame drawn into the drawn buffer",
         [](auto& p, Scene& s) {
             p->render_frame(p->framebuffer.data(), kBlank, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
         }},
        {"a whole frame drawn into the presented buffer",
         [](auto& p, Scene& s) {
             p->render_frame(p->present_copy.data(), kBlank, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
         }},
        {"a whole frame drawn and ended",
         [](auto& p, Scene& s) { p->render_and_end_frame(kBlank, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data()); }},
        {"a caller's own write, announced",
         [](auto& p, Scene&) {
             std::fill(p->present_copy.begin(), p->present_copy.end(), uint8_t(0x33));
             std::fill(p->framebuffer.begin(), p->framebuffer.end(), uint8_t(0x44));
             p->forget_frame_rows();
         }},
        {"the bitmap rewritten", [](auto&, Scene& s) { fill_bitmap(s, 2); }},
        {"another unit drawing another bitmap",
         [](auto&, Scene& s) {
             GbaPpu other;
             Scene t = s;
             fill_bitmap(t, 3);
             draw_frame(other, t, kMode3);
             draw_frame(other, t, kMode3);
         }},
        {"a new unit in the old one's place",
         [](auto& p, Scene&) {
             const GbaPpu* const was = &*p;
             p.reset();
             p.emplace();
             ASSERT_EQ(&*p, was);
         }},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        std::optional<GbaPpu> p;
        p.emplace();
        Scene s;
        s.reg(0, kMode3);
        fill_bitmap(s, 1);
        // Both buffers come to hold every row.
        for (int f = 0; f < 3; ++f) {
            draw_frame(*p, s, kMode3);
            EXPECT_TRUE(presents_bitmap(*p, s)) << "before, frame " << f;
        }
        w.write(p, s);
        for (int f = 0; f < 3; ++f) {
            draw_frame(*p, s, kMode3);
            EXPECT_TRUE(presents_bitmap(*p, s)) << "after, frame " << f;
        }
    }
}
