// Both pages of the mods screen drawn by the real loop on a real window (Xvfb, Mesa) over the
// game's real catalog with an installed `.gbamod`: the shot's pixels at the widget recorder's
// rectangles (the selected row highlighted, a ticked switch, the heading colour, the buttons).
// Each shot is kept as a PNG in the test's temporary folder.
#include <gtest/gtest.h>

#include <SDL.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "loop_shot.h"
#include "mods_catalog_fixture.h"
#include "shell/backend_loop.h"
#include "shell/pages.h"
#include "shell/widgets.h"

using namespace vantor::launcher;
using mods_pages_test::RealCatalog;

namespace {

constexpr int kW = 1100, kH = 880;

struct Shot : shell_test::LoopShot {
    ImVec4 check_mark{};
    // Pixels of the rectangle within `tolerance` of a colour (0..1 channels).
    int count_near(const UiRecordEntry& e, const float* colour, int tolerance = 40) const {
        int n = 0;
        for (int y = int(e.y0); y < int(e.y1); ++y)
            for (int x = int(e.x0); x < int(e.x1); ++x) {
                const uint8_t* p = at(float(x), float(y));
                bool near = true;
                for (int c = 0; c < 3; ++c) near = near && std::abs(int(p[c]) - int(colour[c] * 255)) <= tolerance;
                n += near;
            }
        return n;
    }
    void save(const std::string& name) const {  // top row first, as pictures are stored
        const std::string path = ::testing::TempDir() + name;
        stbi_flip_vertically_on_write(1);
        stbi_write_png(path.c_str(), width, height, 4, px.data(), width * 4);
        stbi_flip_vertically_on_write(0);
    }
};
int difference(const uint8_t* a, const uint8_t* b) {
    return std::abs(int(a[0]) - int(b[0])) + std::abs(int(a[1]) - int(b[1])) + std::abs(int(a[2]) - int(b[2]));
}

Shot shoot(RealCatalog& cat) {
    Shot shot;
    static_cast<shell_test::LoopShot&>(shot) = shell_test::shoot_loop(
        cat.m, cat.theme, kW, kH, 5, [&] { shot.check_mark = ImGui::GetStyleColorVec4(ImGuiCol_CheckMark); });
    return shot;
}

struct ModsWindow : ::testing::Test {
    RealCatalog cat;
    void SetUp() override {
        ASSERT_NE(cat.provider, nullptr) << cat.error;
        ASSERT_TRUE(cat.install_now()) << cat.provider->mod_last_error(cat.provider->context);
        ASSERT_EQ(cat.provider->mod_set_feature_enabled(cat.provider->context, "test.pack", "main", true), 1);
        cat.m->screen = 4;
    }
};

}  // namespace

TEST_F(ModsWindow, FeaturesPageShot) {
    // The catalog lists "main" before "hud": select it by its catalog index.
    for (int i = 0; i < cat.provider->mod_feature_count(cat.provider->context); ++i) {
        CorvaneLauncherCModFeature f{};
        if (cat.provider->mod_get_feature(cat.provider->context, i, &f) && std::string(f.feature_id) == "main")
            cat.m->selected_mod_feature = i;
    }
    const Shot s = shoot(cat);
    ASSERT_EQ(s.px.size(), size_t(kW) * kH * 4) << "no picture: " << SDL_GetError();
    s.save("mods_features.png");
    const UiRecordEntry* selected = s.find("selectable", "Faster text\ntest.pack package  1.0");
    const UiRecordEntry* other = s.find("selectable", "Big HUD\ntest.pack package  1.0");
    const UiRecordEntry* on = s.find("checkbox", "##enabled/main");
    const UiRecordEntry* off = s.find("checkbox", "##enabled/hud");
    const UiRecordEntry* heading = s.find("text", "Faster text");
    const UiRecordEntry* install = s.find("button", "Install .gbamod");
    ASSERT_TRUE(selected && other && on && off && heading && install);
    // The selected row is highlighted: its right end differs from the unselected row's.
    EXPECT_GT(difference(s.at(selected->x1 - 6, (selected->y0 + selected->y1) / 2),
                         s.at(other->x1 - 6, (other->y0 + other->y1) / 2)),
              24);
    // The enabled feature's switch carries the check mark; the other one none.
    const float mark[3] = {s.check_mark.x, s.check_mark.y, s.check_mark.z};
    EXPECT_GT(s.count_near(*on, mark), 8);
    EXPECT_EQ(s.count_near(*off, mark, 16), 0);
    // The pane's title is drawn in the heading colour.
    EXPECT_GT(s.count_near(*heading, cat.theme.colours[kColHeading]), 10);
    // The install button's label stands out from its face.
    const uint8_t* face = s.at(install->x0 + 2, install->y0 + 2);
    int label = 0;
    for (float x = install->x0; x < install->x1; ++x)
        label += difference(s.at(x, (install->y0 + install->y1) / 2), face) > 90;
    EXPECT_GT(label, 4);
}

TEST_F(ModsWindow, AFeatureThatNeedsAFileShot) {
    for (int i = 0; i < cat.provider->mod_feature_count(cat.provider->context); ++i) {
        CorvaneLauncherCModFeature f{};
        if (cat.provider->mod_get_feature(cat.provider->context, i, &f) && std::string(f.feature_id) == "art")
            cat.m->selected_mod_feature = i;
    }
    const Shot s = shoot(cat);
    ASSERT_EQ(s.px.size(), size_t(kW) * kH * 4) << "no picture: " << SDL_GetError();
    s.save("mods_files.png");
    const UiRecordEntry* files = s.find("text", "Files");
    const UiRecordEntry* label = s.find("text", "Sprite sheet");
    const UiRecordEntry* status = s.find("text", "Select the required file.");
    const UiRecordEntry* pick = s.find("button", "Select file");
    ASSERT_TRUE(files && label && status && pick);
    EXPECT_NE(s.find("text", "The original sprite sheet."), nullptr) << "the file's description";
    EXPECT_GT(s.count_near(*files, cat.theme.colours[kColAccent]), 10) << "the section heading in the accent colour";
    EXPECT_GT(s.count_near(*status, cat.theme.colours[kColWarning]), 10) << "a required file not chosen warns";
    EXPECT_LT(files->y1, pick->y0);
}

TEST_F(ModsWindow, InstalledPackagesPageShot) {
    mods_screen_state().mods_view = 1;
    const Shot s = shoot(cat);
    ASSERT_EQ(s.px.size(), size_t(kW) * kH * 4) << "no picture: " << SDL_GetError();
    s.save("mods_packages.png");
    const UiRecordEntry* row = s.find("selectable", "test.pack package\n1.0");
    const UiRecordEntry* remove = s.find("button", "Remove");
    const UiRecordEntry* name = s.find("text", "test.pack package");
    ASSERT_TRUE(row && remove && name);
    EXPECT_EQ(s.find("checkbox", "Enabled"), nullptr) << "the catalog has the feature operations";
    // The only package is selected: its row differs from the empty list below it.
    EXPECT_GT(difference(s.at(row->x1 - 6, (row->y0 + row->y1) / 2), s.at(row->x1 - 6, row->y1 + 40)), 24);
    EXPECT_GT(s.count_near(*name, cat.theme.colours[kColHeading]), 10);
    const uint8_t* face = s.at(remove->x0 + 2, remove->y0 + 2);
    int label = 0;
    for (float x = remove->x0; x < remove->x1; ++x)
        label += difference(s.at(x, (remove->y0 + remove->y1) / 2), face) > 90;
    EXPECT_GT(label, 4);
}
