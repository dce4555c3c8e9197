// The mods screen in headless ImGui frames against a small in-memory catalog: the features list,
// the Enabled switch of the selected feature, "Disable all" and a refusal in the status line.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/online_pages.h"
#include "shell/widgets.h"
#include "shell_fixture.h"

using namespace vantor::launcher;

namespace {

struct Catalog {
    std::vector<CorvaneLauncherCModFeature> features;
    bool refuse = false;
};
Catalog g_catalog;

CorvaneLauncherCModFeature feature(const char* id, const char* name, bool enabled) {
    CorvaneLauncherCModFeature f{};
    std::snprintf(f.feature_id, sizeof f.feature_id, "%s", id);
    std::snprintf(f.package_id, sizeof f.package_id, "pkg.%s", id);
    std::snprintf(f.package_name, sizeof f.package_name, "Package %s", id);
    std::snprintf(f.feature_name, sizeof f.feature_name, "%s", name);
    std::snprintf(f.package_version, sizeof f.package_version, "1.0");
    f.enabled = enabled;
    return f;
}
int count(void*) { return int(g_catalog.features.size()); }
int get(void*, int32_t i, CorvaneLauncherCModFeature* out) {
    if (i < 0 || i >= count(nullptr)) return 0;
    *out = g_catalog.features[size_t(i)];
    return 1;
}
int set_enabled(void*, const char* package, const char* id, bool on) {
    if (g_catalog.refuse) return 0;
    for (auto& f : g_catalog.features)
        if (!std::strcmp(f.package_id, package) && !std::strcmp(f.feature_id, id)) f.enabled = on;
    return 1;
}
const char* last_error(void*) { return "the catalog is locked"; }

std::vector<UiRecordEntry> frame(const std::function<void()>& draw) {
    shell_test::HeadlessFrame f(1100, 700);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1100, 700));
    ImGui::Begin("##test", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize);
    draw();
    ImGui::End();
    return ui_recorded();
}
const UiRecordEntry* find(const std::vector<UiRecordEntry>& r, const std::string& kind, const std::string& label) {
    for (const auto& e : r)
        if (e.kind == kind && e.label == label) return &e;
    return nullptr;
}
void click(const std::string& kind, const std::string& label, const std::function<void()>& draw) {
    frame(draw);
    auto r = frame(draw);
    const UiRecordEntry* e = find(r, kind, label);
    ASSERT_NE(e, nullptr) << label;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((e->x0 + e->x1) / 2, (e->y0 + e->y1) / 2);
    frame(draw);
    io.MouseDown[0] = true;
    frame(draw);
    io.MouseDown[0] = false;
    frame(draw);
    io.MousePos = ImVec2(-1, -1);
    frame(draw);
}

}  // namespace

TEST(LauncherModsScreen, SwitchAFeatureAndDisableAll) {
    g_catalog = Catalog{};
    g_catalog.features = {feature("speed", "Faster Text", false), feature("hud", "Big HUD", true)};
    CorvaneLauncherCModProvider mods{};
    mods.mod_feature_count = count;
    mods.mod_get_feature = get;
    mods.mod_set_feature_enabled = set_enabled;
    mods.mod_last_error = last_error;
    mods.package_extension = ".gbamod";
    CorvaneLauncherCHost h{};
    h.title = "Quillmoor Corvane";
    h.platform_name = "GAME BOY ADVANCE";
    h.platform_id = "gba";
    h.mod_provider = &mods;
    LauncherOptions options{};
    LauncherTheme theme{};
    launcher_build_theme(kThemeGba, &theme);
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), &options, &h, nullptr);
    LauncherModel* m = model.get();
    m->host.mod_provider = &mods;
    auto draw = [&] { draw_mods_screen(m, theme); };

    auto r = frame(draw);
    EXPECT_NE(find(r, "button", "Install .gbamod"), nullptr);
    EXPECT_NE(find(r, "selectable", "Faster Text"), nullptr);
    EXPECT_NE(find(r, "selectable", "Big HUD  (on)"), nullptr);

    click("selectable", "Faster Text", draw);
    click("checkbox", "Enabled", draw);
    EXPECT_EQ(g_catalog.features[0].enabled, 1u) << "the selected feature is switched on";

    click("button", "Disable all", draw);
    EXPECT_EQ(g_catalog.features[0].enabled, 0u);
    EXPECT_EQ(g_catalog.features[1].enabled, 0u);

    g_catalog.refuse = true;
    click("checkbox", "Enabled", draw);
    EXPECT_EQ(g_catalog.features[0].enabled, 0u);
    r = frame(draw);
    EXPECT_NE(find(r, "text", "the catalog is locked"), nullptr) << "a refusal shows in the status line";
}

TEST(LauncherModsScreen, WithoutACatalogSaysSo) {
    CorvaneLauncherCHost h{};
    h.platform_id = "gba";
    LauncherOptions options{};
    LauncherTheme theme{};
    launcher_build_theme(kThemeGba, &theme);
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), &options, &h, nullptr);
    auto r = frame([&] { draw_mods_screen(model.get(), theme); });
    EXPECT_NE(find(r, "text", "This build has no mod catalog."), nullptr);
}
