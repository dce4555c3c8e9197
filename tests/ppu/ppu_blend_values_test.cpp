// Colour effects worked out by hand, pixel by pixel: alpha blending with unequal factors and
// factors of 16 and above, brightness steps 0, 8 and 16 (and the clamp above 16), through the
// native compositor and the extended renderer at native width.
//
// The rule, per channel, with green widened to six bits (the five bits shifted up, bit 15 of
// the colour below them) and narrowed again after:
//   blend:    min(max, (first * EVA + second * EVB + 8) >> 4)     EVA, EVB = min(16, field)
//   brighten: c + (((max - c) * EVY + 8) >> 4)                    EVY = min(16, field)
//   darken:   c - ((c * EVY + 7) >> 4)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gba/ppu/gba_ppu.h"
#include "ppu_scene.h"

using namespace ppu_test;

namespace {

// Sixteen colours with every channel at its ends and in between (bit 15 clear).
const uint16_t kPalette[16] = {
    rgb15(0, 0, 0),    rgb15(31, 0, 0),   rgb15(0, 31, 0),  rgb15(0, 0, 31),  rgb15(31, 31, 31), rgb15(1, 2, 3),
    rgb15(17, 9, 25),  rgb15(30, 29, 1),  rgb15(5, 16, 30), rgb15(31, 31, 0), rgb15(12, 0, 19),  rgb15(8, 24, 4),
    rgb15(16, 16, 16), rgb15(2, 30, 15),  rgb15(29, 3, 11), rgb15(0, 31, 31)};

uint16_t pack(uint32_t r, uint32_t g6, uint32_t b) { return uint16_t(r | ((g6 >> 1) << 5) | (b << 10)); }
void split(uint16_t c, uint32_t& r, uint32_t& g6, uint32_t& b) {
  r = c & 31;
  g6 = (((c >> 5) & 31) << 1) | (c >> 15);
  b = (c >> 10) & 31;
}

uint16_t ref_blend(uint16_t t, uint16_t s, uint32_t eva, uint32_t evb) {
  eva = std::min(eva, 16u);
  evb = std::min(evb, 16u);
  uint32_t r1, g1, b1, r2, g2, b2;
  split(t, r1, g1, b1);
  split(s, r2, g2, b2);
  return pack(std::min(31u, (r1 * eva + r2 * evb + 8) >> 4), std::min(63u, (g1 * eva + g2 * evb + 8) >> 4),
              std::min(31u, (b1 * eva + b2 * evb + 8) >> 4));
}

uint16_t ref_brightness(uint16_t c, uint32_t evy, bool brighten) {
  evy = std::min(evy, 16u);
  uint32_t r, g, b;
  split(c, r, g, b);
  if (brighten) return pack(r + (((31 - r) * evy + 8) >> 4), g + (((63 - g) * evy + 8) >> 4), b + (((31 - b) * evy + 8) >> 4));
  return pack(r - ((r * evy + 7) >> 4), g - ((g * evy + 7) >> 4), b - ((b * evy + 7) >> 4));
}

// Palette index of BG0 (first target, indices 1-8) and BG1 (second target, 8-15) at a pixel:
// the two patterns together give every pair of the two sets.
uint32_t front_index(int x, int y) { return 1 + ((x + 2 * y) & 7); }
uint32_t back_index(int x, int y) { return 8 + ((3 * x + 5 * y) & 7); }

struct BlendScene : testing::Test {
  Scene s;
  void SetUp() override {
    for (uint32_t i = 0; i < 16; ++i) s.bg_colour(i, kPalette[i]);
    // Tile 1: the front pattern, tile 2: the back pattern (both 8 x 8 periodic).
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 8; ++x) {
        s.tile4_pixel(0, 1, x, y, uint8_t(front_index(int(x), int(y))));
        s.tile4_pixel(0, 2, x, y, uint8_t(back_index(int(x), int(y))));
      }
    s.reg(0x00, 0x0300);                 // mode 0, BG0 and BG1
    s.reg(0x08, uint16_t(31 << 8));      // BG0: map block 31, priority 0
    s.reg(0x0A, uint16_t((30 << 8) | 1));  // BG1: map block 30, priority 1
    s.fill_map(31 * 0x800, 1024, 1);
    s.fill_map(30 * 0x800, 1024, 2);
  }

  // Every pixel of the frame against `want(x, y)`, through both renderers; the first few
  // differences are reported.
  template <typename Want>
  void expect_frame(Want want, const char* what) {
    const NativeFrame native = render_native(s);
    std::vector<uint8_t> ext(240 * 160 * 3, 0x5A);
    for (int y = 0; y < 160; ++y)
      gba::GbaPpu::render_line_extended(ext.data(), y, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(),
                                        s.pal.data(), 240, 0, 0, nullptr, nullptr);
    int bad = 0;
    for (int y = 0; y < 160 && bad < 5; ++y)
      for (int x = 0; x < 240 && bad < 5; ++x) {
        const Rgb w = expect(want(x, y));
        const uint8_t* e = &ext[size_t(y * 240 + x) * 3];
        const Rgb got_ext{e[0], e[1], e[2]};
        if (!(native.at(x, y) == w)) {
          ++bad;
          ADD_FAILURE() << what << ": native pixel " << x << "," << y << " is " << native.at(x, y) << ", want " << w;
        }
        if (!(got_ext == w)) {
          ++bad;
          ADD_FAILURE() << what << ": extended pixel " << x << "," << y << " is " << got_ext << ", want " << w;
        }
      }
  }
};

// A handful of pairs worked out on paper, so the reference rule itself is pinned.
TEST(BlendArithmetic, HandWorkedValues) {
  const uint16_t red = kPalette[1], blue = kPalette[3], white = kPalette[4];
  EXPECT_EQ(ref_blend(red, blue, 4, 12), rgb15(8, 0, 23));    // (124+8)>>4, (372+8)>>4
  EXPECT_EQ(ref_blend(red, blue, 12, 4), rgb15(23, 0, 8));
  EXPECT_EQ(ref_blend(red, blue, 0, 16), blue);               // second factor 16: the second colour
  EXPECT_EQ(ref_blend(red, blue, 3, 16), rgb15(6, 0, 31));    // (93+8)>>4
  EXPECT_EQ(ref_blend(red, blue, 20, 31), rgb15(31, 0, 31));  // both clamp to 16
  EXPECT_EQ(ref_blend(white, white, 16, 16), white);          // saturates
  EXPECT_EQ(ref_blend(rgb15(17, 9, 25), rgb15(5, 16, 30), 7, 9), rgb15(10, 13, 28));
  // green6 18 * 7 + 32 * 9 = 414, +8 >> 4 = 26 -> 13; red 119 + 45 + 8 >> 4 = 10; blue 175 + 270 + 8 >> 4 = 28
  EXPECT_EQ(ref_brightness(rgb15(10, 10, 10), 8, true), rgb15(21, 21, 21));
  EXPECT_EQ(ref_brightness(rgb15(10, 10, 10), 8, false), rgb15(5, 5, 5));  // 10 - ((80+7)>>4); green6 20 - 10
  EXPECT_EQ(ref_brightness(rgb15(10, 10, 10), 0, true), rgb15(10, 10, 10));
  EXPECT_EQ(ref_brightness(rgb15(10, 10, 10), 16, false), 0);
  EXPECT_EQ(ref_brightness(rgb15(1, 2, 3), 16, true), rgb15(31, 31, 31));
}

TEST_F(BlendScene, AlphaBlendingWithUnequalAndLargeFactors) {
  s.reg(0x50, 0x0241);  // BG0 first target, BG1 second target, alpha blending
  // EVA, EVB fields as written (five bits each; 17-31 act as 16).
  const std::pair<uint16_t, uint16_t> factors[] = {{16, 0}, {0, 16}, {4, 12}, {12, 4}, {1, 15}, {3, 16},
                                                   {16, 5}, {16, 16}, {7, 9}, {17, 31}, {31, 0}, {0, 20},
                                                   {10, 10}, {0, 0}, {15, 16}, {16, 1}};
  for (const auto& f : factors) {
    const uint16_t eva = f.first, evb = f.second;
    s.reg(0x52, uint16_t(eva | (evb << 8)));
    const std::string what = "EVA " + std::to_string(eva) + " EVB " + std::to_string(evb);
    expect_frame(
        [&](int x, int y) { return ref_blend(kPalette[front_index(x, y)], kPalette[back_index(x, y)], eva, evb); },
        what.c_str());
  }
}

TEST_F(BlendScene, BrightnessSteps) {
  for (const bool brighten : {true, false}) {
    s.reg(0x50, brighten ? 0x0081 : 0x00C1);  // BG0 first target
    for (const uint16_t evy : {0, 1, 8, 15, 16, 17, 31}) {
      s.reg(0x54, evy);
      const std::string what = std::string(brighten ? "brighten " : "darken ") + std::to_string(evy);
      expect_frame([&](int x, int y) { return ref_brightness(kPalette[front_index(x, y)], evy, brighten); },
                   what.c_str());
    }
  }
}

// Blending chosen but BG1 not a second target: the first target takes the brightness rule of
// no effect, i.e. stays; and the second target alone (BG0 not first) is shown unchanged.
TEST_F(BlendScene, BlendWithoutAPartnerLeavesTheColour) {
  s.reg(0x52, 0x0808);
  s.reg(0x50, 0x0041);
  expect_frame([&](int x, int y) { return kPalette[front_index(x, y)]; }, "no second target");
  s.reg(0x50, 0x0240);
  expect_frame([&](int x, int y) { return kPalette[front_index(x, y)]; }, "no first target");
}

}  // namespace
