// Split-layer region renderer: refusals, region masks, hidden layers and objects, coverage map.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "gba/ppu/ppu_overrides.h"
#include "gba/ppu/ppu_split.h"
#include "ppu_scene.h"

using namespace ppu_test;

namespace {

const uint16_t kRed = rgb15(31, 0, 0), kGreen = rgb15(0, 31, 0), kBlue = rgb15(0, 0, 31);
const uint16_t kGrey = rgb15(10, 10, 10);

struct Split : testing::Test {
    Scene s;
    std::vector<gba::SplitRegion> regions;
    gba::SplitLayerSource src{};
    std::vector<uint8_t> full = std::vector<uint8_t>(115200, 0x11);
    std::vector<uint8_t> second = std::vector<uint8_t>(115200, 0x22);
    std::vector<uint8_t> cover = std::vector<uint8_t>(38400, 0x33);
    gba::SplitLayerTarget dst{};

    void SetUp() override {
        ppu_clear_plugin_overrides();
        s.bg_colour(0, kGrey);
        s.bg_colour(1, kRed);
        s.bg_colour(2, kGreen);
        s.obj_colour(1, kBlue);
        s.tile4(0, 1, 1);
        s.tile4(0, 2, 2);
        s.reg(0, 0x1300);
        s.reg(0x08, 31 << 8);
        s.fill_map(0xF800, 1024, 1);                     // BG0 red
        s.reg(0x0A, (30 << 8) | 1);
        s.fill_map(30 * 0x800, 1024, 2);                 // BG1 green behind
        s.tile4(0x10000, 0, 1);
        regions = {{0, 0, 240, 160}};
    }
    void TearDown() override { ppu_clear_plugin_overrides(); }
    int run() {
        src.registers = s.io.data();
        src.registers_size = 0x60;
        src.vram = s.vram.data();
        src.vram_size = s.vram.size();
        src.oam = s.oam.data();
        src.oam_size = s.oam.size();
        src.palette = s.pal.data();
        src.palette_size = s.pal.size();
        src.regions = regions.data();
        src.region_count = regions.size();
        dst = {full.data(), full.size(), second.data(), second.size(), cover.data(), cover.size()};
        return gba::render_split_layer_regions(&src, &dst);
    }
    Rgb at(const std::vector<uint8_t>& pic, int x, int y) const {
        const uint8_t* p = &pic[size_t(y * 240 + x) * 3];
        return {p[0], p[1], p[2]};
    }
    bool untouched() const {
        for (auto b : full) if (b != 0x11) return false;
        for (auto b : second) if (b != 0x22) return false;
        for (auto b : cover) if (b != 0x33) return false;
        return true;
    }
};

}  // namespace

TEST_F(Split, RefusesInputsOutsideTheVerifiedCase) {
    uint16_t image[4] = {};
    struct Case {
        const char* what;
        std::function<void(Split&)> edit;
    } cases[] = {
        {"33 regions", [](Split& t) { t.regions.assign(33, {0, 0, 1, 1}); }},
        {"241 wide", [](Split& t) { t.regions = {{0, 0, 241, 1}}; }},
        {"negative width", [](Split& t) { t.regions = {{0, 0, -1, 1}}; }},
        {"161 high", [](Split& t) { t.regions = {{0, 0, 1, 161}}; }},
        {"negative height", [](Split& t) { t.regions = {{0, 0, 1, -1}}; }},
        {"mode 1", [](Split& t) { t.s.reg(0, 0x1301); }},
        {"forced blank", [](Split& t) { t.s.reg(0, 0x1380); }},
        {"BG0 256 colours", [](Split& t) { t.s.reg(0x08, (31 << 8) | 0x80); }},
        {"BG0 wide map", [](Split& t) { t.s.reg(0x08, (31 << 8) | 0x4000); }},
        {"hidden 32", [](Split& t) { t.src.hidden_layers = 32; }},
        {"screen image", [&](Split&) { ppu_set_screen_image_override(image); }},
        {"marked object window", [](Split& t) {
             t.src.keep_object_window = 1;
             t.src.object_flags[4] = 1;
             t.s.obj(4, 2 << 10, 0, 0);
         }},
    };
    for (const auto& c : cases) {
        SetUp();
        src = {};
        std::fill(full.begin(), full.end(), 0x11);
        std::fill(second.begin(), second.end(), 0x22);
        std::fill(cover.begin(), cover.end(), 0x33);
        c.edit(*this);
        EXPECT_EQ(run(), 0) << c.what;
        EXPECT_TRUE(untouched()) << c.what;
        ppu_clear_plugin_overrides();
    }
}

TEST_F(Split, RegionsClipAndCoordinatesNearTheLimitsDrawNothing) {
    regions = {{-10, 5, 20, 2}, {5, 5, 10, 1}};
    ASSERT_EQ(run(), 1);
    EXPECT_EQ(at(full, 0, 5), expect(kRed));
    EXPECT_EQ(at(full, 9, 5), expect(kRed));
    EXPECT_EQ(at(full, 14, 5), expect(kRed));  // union with the second rectangle
    EXPECT_EQ(full[(5 * 240 + 15) * 3], 0x11);
    EXPECT_EQ(at(full, 9, 6), expect(kRed));
    EXPECT_EQ(full[(7 * 240 + 0) * 3], 0x11);

    std::fill(full.begin(), full.end(), 0x11);
    std::fill(second.begin(), second.end(), 0x22);
    std::fill(cover.begin(), cover.end(), 0x33);
    regions = {{INT32_MAX - 5, 0, 240, 160}, {0, INT32_MAX - 5, 240, 160}, {INT32_MIN, INT32_MIN, 240, 160}};
    ASSERT_EQ(run(), 1);
    EXPECT_TRUE(untouched());
}

TEST_F(Split, HiddenLayersObjectsAndCoverage) {
    s.obj(0, 0, 20, 0);         // regular 8x8 at (20, 0)
    s.obj(1, 0, 40, 0);
    src.object_flags[1] = 1;    // marked: left out of the second picture
    src.hidden_layers = 0x01;   // BG0 left out of the second picture
    ASSERT_EQ(run(), 1);
    EXPECT_EQ(at(full, 0, 0), expect(kRed));
    EXPECT_EQ(at(second, 0, 0), expect(kGreen));
    EXPECT_EQ(at(full, 20, 0), expect(kBlue));
    EXPECT_EQ(at(second, 20, 0), expect(kBlue));
    EXPECT_EQ(at(full, 40, 0), expect(kBlue));
    EXPECT_EQ(at(second, 40, 0), expect(kGreen));
    EXPECT_EQ(cover[0], 1);

    // Objects hidden: backgrounds only in the second picture.
    src.hidden_layers = 0x10;
    ASSERT_EQ(run(), 1);
    EXPECT_EQ(at(second, 20, 0), expect(kRed));
    EXPECT_EQ(at(full, 20, 0), expect(kBlue));

    // BG0 disabled but opaque: absent from both pictures, still covered.
    src.hidden_layers = 0;
    s.reg(0, 0x0200);
    ASSERT_EQ(run(), 1);
    EXPECT_EQ(at(full, 0, 0), expect(kGreen));
    EXPECT_EQ(at(second, 0, 0), expect(kGreen));
    EXPECT_EQ(cover[0], 1);

    // Texels from 0x10000 and above are drawn but not counted as coverage.
    s.reg(0, 0x0100);
    s.reg(0x08, (31 << 8) | (3 << 2));  // char base 0xC000
    s.fill_map(0xF800, 1024, 512);      // 0xC000 + 512 * 32 = 0x10000
    s.tile4(0x10000, 0, 2);
    ASSERT_EQ(run(), 1);
    EXPECT_EQ(at(full, 0, 0), expect(kGreen));
    EXPECT_EQ(cover[0], 0);
}

TEST_F(Split, MarkedAffineObjectIsWholeInTheSecondPicture) {
    // 8x8 affine object rotated 45 degrees without double size: clipped to its box in the full
    // picture, drawn in a doubled box in the second one.
    s.reg(0, 0x1040);
    for (int t = 0; t < 1; ++t) s.tile4(0x10000, uint32_t(t), 1);
    s.obj_affine(0, 181, -181, 181, 181);
    s.obj(0, uint16_t(0x0100 | 50), 50, 0);
    src.object_flags[0] = 1;
    ASSERT_EQ(run(), 1);
    // The doubled box keeps its top-left, so the image centre moves from (54, 54) to (58, 58).
    // The rotated square's top tip, 5 pixels above the centre, lies outside the 8x8 box.
    EXPECT_EQ(at(full, 54, 54), expect(kBlue));
    EXPECT_EQ(at(second, 58, 58), expect(kBlue));
    EXPECT_EQ(at(full, 54, 49), expect(kGrey));
    EXPECT_EQ(at(second, 58, 53), expect(kBlue));
    EXPECT_EQ(at(second, 58, 52), expect(kGrey));
}
