// A frame drawn line by line while the program changes the window registers, the display control,
// the object attributes, the palette and the tiles between lines: every line shows the state it was
// drawn with, never a layout kept from the line before. Expected colours follow from the hardware
// rules (window 0 contents, object flips and banks, 15-bit to 24-bit widening).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/ppu_internal.h"
#include "ppu_scene.h"

using namespace ppu_test;

namespace {

constexpr uint16_t kRed = 0x001F, kGreen = 0x03E0, kBlue = 0x7C00, kWhite = 0x7FFF;

// Object 0: 8x8, 16 colours, tile 0 (texel column 0 of every row is index 1, the rest clear), at
// x 16 on lines 0..7. Window 0 covers the whole picture and shows objects; outside it nothing.
Scene layout_scene() {
    Scene s;
    for (uint32_t row = 0; row < 8; ++row) s.tile4_pixel(0x10000, 0, 0, row, 1);
    s.bg_colour(0, kRed);
    s.obj_colour(1, kGreen);
    s.obj_colour(17, kBlue);
    s.obj(0, 0, 16, 0);
    s.reg(0, uint16_t((1 << 6) | (1 << 12) | (1 << 13)));
    s.reg(0x40, 240);
    s.reg(0x44, 160);
    s.reg(0x48, 0x10);
    s.reg(0x4A, 0x00);
    return s;
}

struct Step {
    const char* change;
    std::function<void(Scene&)> apply;  // before the line is drawn
    std::vector<std::pair<int, uint16_t>> expect;  // column, colour
};

// Line k of a frame drawn after step k's change, checked at the step's columns.
void draw_steps(Scene s, const std::vector<Step>& steps, const char* form) {
    gba::GbaPpu p;
    for (size_t line = 0; line < steps.size(); ++line) {
        steps[line].apply(s);
        p.render_line(uint32_t(line), s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
        for (const auto& [x, colour] : steps[line].expect) {
            const uint8_t* px = p.framebuffer.data() + (line * 240 + size_t(x)) * 3;
            EXPECT_EQ((Rgb{px[0], px[1], px[2]}), expect(colour))
                << form << ", line " << line << " (" << steps[line].change << "), x " << x;
        }
    }
}

// `run` with the vector forms, the baseline forms and the layer records.
void in_every_form(void (*run)(const char*)) {
    run("vector forms");
    gba::set_span_vectors_enabled(false);
    run("baseline forms");
    gba::set_span_vectors_enabled(true);
    gba::set_span_compositor_enabled(false);
    run("layer records");
    gba::set_span_compositor_enabled(true);
}

void run_steps(const char* form) {
    Scene s = layout_scene();
    const std::vector<Step> steps = {
        {"none", [](Scene&) {}, {{15, kRed}, {16, kGreen}, {17, kRed}}},
        {"window 0 starts at 20", [](Scene& t) { t.reg(0x40, (20 << 8) | 240); }, {{16, kRed}}},
        {"window 0 whole again, objects only outside", [](Scene& t) {
             t.reg(0x40, 240);
             t.reg(0x48, 0x00);
             t.reg(0x4A, 0x10);
         }, {{16, kRed}}},
        {"objects inside again, object moved to x 100", [](Scene& t) {
             t.reg(0x48, 0x10);
             t.reg(0x4A, 0x00);
             t.obj(0, 0, 100, 0);
         }, {{16, kRed}, {100, kGreen}}},
        {"palette bank 1", [](Scene& t) { t.obj(0, 0, 100, 1 << 12); }, {{100, kBlue}}},
        {"horizontal flip", [](Scene& t) { t.obj(0, 0, uint16_t(100 | (1 << 12)), 1 << 12); },
         {{100, kRed}, {107, kBlue}}},
        {"palette entry rewritten", [](Scene& t) { t.obj_colour(17, kWhite); }, {{107, kWhite}}},
        {"window 0 off, tile row rewritten", [](Scene& t) {
             t.reg(0, uint16_t((1 << 6) | (1 << 12)));
             t.reg(0x48, 0x00);  // no longer read
             t.tile4(0x10000, 0, 1);
         }, {{100, kWhite}, {103, kWhite}, {107, kWhite}, {108, kRed}}},
    };
    draw_steps(s, steps, form);
}

TEST(PictureLineLayout, ChangesBetweenLinesShowOnTheNextLine) { in_every_form(run_steps); }

// BG0 (tile 1, index 1 everywhere) alpha-blended 8/8 over the backdrop on every column, while the
// palette entries the blend reads change between lines. Each channel is (a * 8 + b * 8 + 8) >> 4,
// green on 6 bits.
void run_blend_steps(const char* form) {
    Scene s;
    s.tile4(0, 1, 1);
    s.fill_map(31 * 0x800, 1024, 1);
    s.reg(0x08, uint16_t(31 << 8));
    s.reg(0, uint16_t(1 << 8));
    s.reg(0x50, 0x2041);  // BG0 first target, alpha blending, backdrop second target
    s.reg(0x52, 0x0808);
    s.bg_colour(1, kRed);
    s.bg_colour(0, kBlue);
    const std::vector<Step> steps = {
        {"red over blue", [](Scene&) {}, {{0, 0x4010}, {239, 0x4010}}},
        {"BG0 colour green", [](Scene& t) { t.bg_colour(1, kGreen); }, {{0, 0x41E0}, {120, 0x41E0}}},
        {"backdrop white", [](Scene& t) { t.bg_colour(0, kWhite); }, {{0, 0x43F0}, {239, 0x43F0}}},
        {"blending off", [](Scene& t) { t.reg(0x50, 0); }, {{0, kGreen}, {239, kGreen}}},
    };
    draw_steps(s, steps, form);
}

TEST(PictureLineLayout, PaletteChangesBetweenLinesShowInBlendedColours) { in_every_form(run_blend_steps); }

}  // namespace
