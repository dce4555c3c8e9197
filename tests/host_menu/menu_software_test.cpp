// The software renderer: its sizes at scale 1 and 2, the backdrop, the glyphs, the toast count
// and buffers too small to hold the menu.
#include <gtest/gtest.h>

#include <vector>

#include "menu_fixture.h"

namespace vantor {
namespace {

using namespace menu_test;

constexpr uint32_t kGrey = 0xFF808080u;
constexpr uint32_t kPanel = 0x17152Au;  // the GBA palette's panel and accent
constexpr uint32_t kAccent = 0x766CF0u;

struct Fixture {
    Store store;
    SettingsMenuItem items[3] = {toggle_item("a", "Display"), range_item("b", "Display", 0, 100, 5),
                                 toggle_item("c", "Audio")};
    SettingsMenu* menu = nullptr;
    Fixture() {
        store.values = {{"a", 1}, {"b", 50}, {"c", 0}};
        const SettingsMenuDescriptor d = store.descriptor(items, 3);
        menu = settings_menu_new(&d);
        settings_menu_open(menu);
    }
    ~Fixture() { settings_menu_free(menu); }
};

std::vector<uint32_t> draw(SettingsMenu* m, int w, int h) {
    std::vector<uint32_t> px(size_t(w) * h, kGrey);
    settings_menu_draw_software(m, px.data(), w, h, w * 4);
    return px;
}

// First and last column on row y whose pixel is the accent outline.
std::pair<int, int> outline_span(const std::vector<uint32_t>& px, int w, int y) {
    int first = -1, last = -1;
    for (int x = 0; x < w; ++x)
        if ((px[size_t(y) * w + x] & 0xFFFFFF) == kAccent) {
            if (first < 0) first = x;
            last = x;
        }
    return {first, last};
}

TEST(SettingsMenuSoftware, PanelSizesAtScaleOneAndTwo) {
    struct Case {
        int w, h, x0, pw, e;
    } cases[] = {{240, 160, 6, 228, 1}, {960, 640, 236, 488, 2}};
    for (const Case& c : cases) {
        Fixture f;
        const auto px = draw(f.menu, c.w, c.h);
        const auto [first, last] = outline_span(px, c.w, 6 * c.e);  // the panel's top edge
        EXPECT_EQ(first, c.x0) << c.w;
        EXPECT_EQ(last, c.x0 + c.pw - 1) << c.w;
        // Backdrop: grey under black at alpha 130 outside the panel; inside it the panel's colour
        // at alpha 238 over that.
        const uint32_t v = (125 * 0x80) / 255;
        EXPECT_EQ(px[0], 0xFF000000u | v << 16 | v << 8 | v) << c.w;
        auto over = [v](uint32_t ch) { return (238 * ch + 17 * v) / 255; };
        const uint32_t inside = 0xFF000000u | over(kPanel >> 16) << 16 | over((kPanel >> 8) & 0xFF) << 8 | over(kPanel & 0xFF);
        EXPECT_EQ(px[size_t(100 * c.e) * c.w + c.x0 + 2 * c.e], inside) << c.w;
    }
}

TEST(SettingsMenuSoftware, FiveRowsVisibleAt240x160) {
    Fixture f;
    std::vector<SettingsMenuItem> many;
    for (int i = 0; i < 9; ++i) many.push_back(toggle_item("a", "S"));
    const SettingsMenuDescriptor d = f.store.descriptor(many.data(), many.size());
    SettingsMenu* m = settings_menu_new(&d);
    settings_menu_open_section(m, "S");
    m->row = 6;  // past the five visible rows: the list scrolls so that it is the last one
    const auto px = draw(m, 240, 160);
    // The selection bar (0x292545) of the last visible row: line y = 38 + 4 * 15, bar from y - 3.
    EXPECT_EQ(px[size_t(38 + 4 * 15 - 3) * 240 + 20] & 0xFFFFFF, 0x292545u);
    EXPECT_NE(px[size_t(38 + 5 * 15 - 3) * 240 + 20] & 0xFFFFFF, 0x292545u) << "no sixth row";
    settings_menu_free(m);
}

TEST(SettingsMenuSoftware, DimZeroLeavesThePictureAndToastsCountDraws) {
    Fixture f;
    settings_menu_set_style(f.menu, 0.0f, 1.0f);
    auto px = draw(f.menu, 240, 160);
    EXPECT_EQ(px[0], kGrey);
    EXPECT_EQ(px[size_t(10) * 240 + 3], kGrey);
    settings_menu_set_style(f.menu, 150.0f / 255.0f, 1.0f);
    f.menu->toast_frames = 90;
    std::snprintf(f.menu->toast, sizeof f.menu->toast, "Saved");
    for (int i = 0; i < 89; ++i) draw(f.menu, 240, 160);
    EXPECT_EQ(f.menu->toast_frames, 1u);
    draw(f.menu, 240, 160);
    EXPECT_EQ(f.menu->toast_frames, 0u);
}

TEST(SettingsMenuSoftware, Glyphs) {
    auto rows = [](uint64_t g) {
        std::vector<int> r;
        for (int i = 0; i < 7; ++i) r.push_back(int((g >> (5 * i)) & 31));
        return r;
    };
    EXPECT_EQ(rows(soft_glyph('A')), (std::vector<int>{0b01110, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001}));
    EXPECT_EQ(rows(soft_glyph('0')), (std::vector<int>{0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110}));
    EXPECT_EQ(rows(soft_glyph('?')), (std::vector<int>{0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b00000, 0b00100}));
    const uint64_t fallback = soft_glyph(0x7F);
    EXPECT_EQ(rows(fallback), (std::vector<int>{0b01110, 0b10001, 0b00010, 0b00100, 0b00100, 0b00000, 0b00100}));
    EXPECT_EQ(soft_glyph('a'), soft_glyph('A'));
    EXPECT_EQ(soft_glyph('@'), fallback);
    EXPECT_EQ(soft_glyph('~'), fallback);
    EXPECT_EQ(soft_glyph('"'), fallback);

    // Drawn: the top row of "A" at scale 2 lights columns 2..7; a UTF-8 lead byte is skipped.
    std::vector<uint32_t> px(40 * 20, 0);
    soft_draw_text(px.data(), 40, 20, 160, 0, 0, 2, 0xFFFFFF, "\xC3" "A", 40);
    for (int x = 0; x < 12; ++x) EXPECT_EQ(px[size_t(x)] != 0, x >= 2 && x < 8) << x;
    // Text stops before a glyph would pass the right limit.
    std::vector<uint32_t> narrow(40 * 8, 0);
    soft_draw_text(narrow.data(), 40, 8, 160, 0, 0, 1, 0xFFFFFF, "HHHH", 11);
    EXPECT_EQ(narrow[6], 0xFF000000u | 0xFFFFFF) << "the second H starts at 6";
    EXPECT_EQ(narrow[12], 0u) << "the third would end past 11";
}

TEST(SettingsMenuSoftware, FillAndStrokeClipAndBlend) {
    std::vector<uint32_t> px(4 * 4, 0xFF000000u);
    soft_fill_rect(px.data(), 4, 4, 16, -2, -2, 4, 4, 0xFF0000, 255);
    EXPECT_EQ(px[0], 0xFFFF0000u);
    EXPECT_EQ(px[1], 0xFFFF0000u);
    EXPECT_EQ(px[2], 0xFF000000u);
    soft_fill_rect(px.data(), 4, 4, 16, 2, 2, 10, 10, 0x0000FF, 51);
    EXPECT_EQ(px[15], 0xFF000000u | (51 * 255 / 255));
    soft_stroke_rect(px.data(), 4, 4, 16, 0, 0, 4, 4, 1, 0x00FF00);
    EXPECT_EQ(px[3], 0xFF00FF00u);
    EXPECT_EQ(px[12], 0xFF00FF00u);
}

TEST(SettingsMenuSoftware, TinyAndInvalidBuffers) {
    Fixture f;
    settings_menu_set_notice(f.menu, "Title", "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine");
    f.menu->toast_frames = 5;
    std::snprintf(f.menu->toast, sizeof f.menu->toast, "Saved");
    for (auto [w, h] : {std::pair{1, 1}, {2, 1}, {1, 50}, {13, 13}, {30, 20}, {240, 3}}) {
        std::vector<uint32_t> px(size_t(w) * h, kGrey);
        settings_menu_draw_software(f.menu, px.data(), w, h, w * 4);  // ASan watches the bounds
    }
    std::vector<uint32_t> px(16, kGrey);
    settings_menu_draw_software(f.menu, px.data(), 4, 4, 15);  // pitch below 4 x width
    settings_menu_draw_software(f.menu, px.data(), 0, 4, 16);
    settings_menu_draw_software(f.menu, nullptr, 4, 4, 16);
    settings_menu_draw_software(nullptr, px.data(), 4, 4, 16);
    for (uint32_t p : px) EXPECT_EQ(p, kGrey);
    // A closed menu draws only its notice.
    settings_menu_close(f.menu);
    const auto shown = draw(f.menu, 240, 160);
    EXPECT_EQ(shown[size_t(150) * 240 + 5], kGrey);
    EXPECT_NE(shown[size_t(4) * 240 + 120], kGrey) << "the notice box at the top";
}

}  // namespace
}  // namespace vantor
