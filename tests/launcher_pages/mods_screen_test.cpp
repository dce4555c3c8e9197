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

struct Package {
    CorvaneLauncherCModPackage record;
    std::vector<std::string> versions;
    std::string active;
};
struct Catalog {
    std::vector<Package> packages;
    std::vector<std::string> removed;
    std::vector<CorvaneLauncherCModFeature> features;
    std::vector<CorvaneLauncherCModOption> options;  // every option belongs to the first feature
    std::vector<CorvaneLauncherCModChoice> choices;  // of every choice option
    std::vector<std::string> writes;                 // "option=value" per accepted write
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
int package_count(void*) { return int(g_catalog.packages.size()); }
int get_package(void*, int32_t i, CorvaneLauncherCModPackage* out) {
    if (i < 0 || size_t(i) >= g_catalog.packages.size()) return 0;
    *out = g_catalog.packages[size_t(i)].record;
    std::snprintf(out->version, sizeof out->version, "%s", g_catalog.packages[size_t(i)].active.c_str());
    return 1;
}
Package* package_of(const char* id) {
    for (auto& p : g_catalog.packages)
        if (!std::strcmp(p.record.package_id, id)) return &p;
    return nullptr;
}
int version_count(void*, const char* id) { return package_of(id) ? int(package_of(id)->versions.size()) : 0; }
int get_version(void*, const char* id, int32_t i, CorvaneLauncherCModVersion* out) {
    Package* p = package_of(id);
    if (!p || i < 0 || size_t(i) >= p->versions.size()) return 0;
    std::snprintf(out->version, sizeof out->version, "%s", p->versions[size_t(i)].c_str());
    out->active = p->versions[size_t(i)] == p->active;
    return 1;
}
int select_version(void*, const char* id, const char* version) {
    if (g_catalog.refuse || !package_of(id)) return 0;
    package_of(id)->active = version;
    return 1;
}
int remove_package(void*, const char* id, const char* version) {
    if (g_catalog.refuse) return 0;
    g_catalog.removed.push_back(std::string(id) + " " + version);
    return 1;
}
int get_option(void*, const char*, const char* feature, int32_t i, CorvaneLauncherCModOption* out) {
    if (std::strcmp(feature, g_catalog.features[0].feature_id) || i < 0 || size_t(i) >= g_catalog.options.size())
        return 0;
    *out = g_catalog.options[size_t(i)];
    return 1;
}
int get_choice(void*, const char*, const char*, const char*, int32_t i, CorvaneLauncherCModChoice* out) {
    if (i < 0 || size_t(i) >= g_catalog.choices.size()) return 0;
    *out = g_catalog.choices[size_t(i)];
    return 1;
}
int set_option(void*, const char*, const char*, const char* option, const char* value) {
    if (g_catalog.refuse) return 0;
    for (auto& o : g_catalog.options)
        if (!std::strcmp(o.option_id, option)) std::snprintf(o.value, sizeof o.value, "%s", value);
    g_catalog.writes.push_back(std::string(option) + "=" + value);
    return 1;
}
CorvaneLauncherCModOption option(const char* id, const char* label, int32_t type, const char* value) {
    CorvaneLauncherCModOption o{};
    std::snprintf(o.option_id, sizeof o.option_id, "%s", id);
    std::snprintf(o.label, sizeof o.label, "%s", label);
    std::snprintf(o.value, sizeof o.value, "%s", value);
    o.type = type;
    return o;
}
CorvaneLauncherCModChoice choice(const char* value, const char* label) {
    CorvaneLauncherCModChoice c{};
    std::snprintf(c.value, sizeof c.value, "%s", value);
    std::snprintf(c.label, sizeof c.label, "%s", label);
    return c;
}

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
void press_at(ImVec2 at, int button, const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame(draw);
    io.MouseDown[button] = true;
    frame(draw);
    io.MouseDown[button] = false;
    frame(draw);
}
// Clicks the recorded item (`left_edge`: near its left end, for fields with step buttons).
void click(const std::string& kind, const std::string& label, const std::function<void()>& draw, int button = 0,
           bool left_edge = false) {
    frame(draw);
    auto r = frame(draw);
    const UiRecordEntry* e = find(r, kind, label);
    ASSERT_NE(e, nullptr) << label;
    press_at(ImVec2(left_edge ? e->x0 + 8 : (e->x0 + e->x1) / 2, (e->y0 + e->y1) / 2), button, draw);
    ImGui::GetIO().MousePos = ImVec2(-1, -1);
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
    mods.mod_get_feature_option = get_option;
    mods.mod_set_option_value = set_option;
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

namespace {
struct OptionsScreen {
    CorvaneLauncherCModProvider mods{};
    CorvaneLauncherCHost host{};
    LauncherOptions options{};
    LauncherTheme theme{};
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    std::function<void()> draw;
    OptionsScreen() {
        g_catalog = Catalog{};
        CorvaneLauncherCModFeature f = feature("speed", "Faster Text", true);
        CorvaneLauncherCModOption bits = option("clock", "Show clock", 0, "TRUE");
        CorvaneLauncherCModOption pace = option("pace", "Text pace", 1, "slow");
        pace.choice_count = 2;
        CorvaneLauncherCModOption lines = option("lines", "Lines per box", 2, "3");
        lines.minimum = 3;
        lines.maximum = 20;
        lines.step = 5;
        CorvaneLauncherCModOption keys = option("skip", "Skip key", 4, "key:4,key:5");
        std::snprintf(keys.default_value, sizeof keys.default_value, "key:44");
        CorvaneLauncherCModOption fixed = option("fixed", "Fixed rate", 0, "false");
        fixed.locked = 1;
        g_catalog.options = {bits, pace, lines, keys, fixed};
        g_catalog.choices = {choice("slow", "Slow"), choice("fast", "Fast")};
        f.option_count = uint32_t(g_catalog.options.size());
        g_catalog.features = {f};
        mods.mod_feature_count = count;
        mods.mod_get_feature = get;
        mods.mod_set_feature_enabled = set_enabled;
        mods.mod_get_feature_option = get_option;
        mods.mod_get_option_choice = get_choice;
        mods.mod_set_option_value = set_option;
        mods.mod_last_error = last_error;
        host.platform_id = "gba";
        host.mod_provider = &mods;
        launcher_build_theme(kThemeGba, &theme);
        launcher_model_init(model.get(), &options, &host, nullptr);
        model->host.mod_provider = &mods;
        draw = [this] { draw_mods_screen(model.get(), theme); };
    }
};
}  // namespace

TEST(LauncherModOptions, EachKindWritesThroughTheCatalog) {
    OptionsScreen s;
    auto r = frame(s.draw);
    const UiRecordEntry* clock = find(r, "checkbox", "Show clock");
    ASSERT_NE(clock, nullptr);
    EXPECT_NE(find(r, "combo", "Text pace"), nullptr);
    EXPECT_NE(find(r, "input", "Lines per box"), nullptr);
    EXPECT_NE(find(r, "button", "A##slot"), nullptr) << "a key binding shows the key's name";
    EXPECT_NE(find(r, "button", "B##slot"), nullptr);
    EXPECT_NE(find(r, "button", "Add...##slot"), nullptr) << "the unused third slot";

    // "TRUE" is not "true": the box is clear, and a click writes the lower-case "true".
    click("checkbox", "Show clock", s.draw);
    ASSERT_EQ(g_catalog.writes.size(), 1u);
    EXPECT_EQ(g_catalog.writes[0], "clock=true");

    click("combo", "Text pace", s.draw);
    click("selectable", "Fast", s.draw);
    ASSERT_EQ(g_catalog.writes.size(), 2u);
    EXPECT_EQ(g_catalog.writes[1], "pace=fast");

    // Right-clicking the second of two bindings leaves the first, without a trailing ",".
    click("button", "B##slot", s.draw, 1);
    ASSERT_EQ(g_catalog.writes.size(), 3u);
    EXPECT_EQ(g_catalog.writes[2], "skip=key:4");
    click("button", "Reset", s.draw);
    ASSERT_EQ(g_catalog.writes.size(), 4u);
    EXPECT_EQ(g_catalog.writes[3], "skip=key:44");

    // The locked option is drawn disabled and never writes.
    r = frame(s.draw);
    const UiRecordEntry* fixed = find(r, "checkbox", "Fixed rate");
    ASSERT_NE(fixed, nullptr);
    EXPECT_TRUE(fixed->disabled);
    click("checkbox", "Fixed rate", s.draw);
    EXPECT_EQ(g_catalog.writes.size(), 4u);
}

TEST(LauncherModOptions, AnEditedNumberIsSnappedOnLeavingTheField) {
    OptionsScreen s;
    click("input", "Lines per box", s.draw, 0, true);
    ImGui::GetIO().AddInputCharactersUTF8("19");
    frame(s.draw);
    frame(s.draw);
    EXPECT_TRUE(g_catalog.writes.empty()) << "nothing is written while the field is being edited";
    press_at(ImVec2(1050, 680), 0, s.draw);  // leave the field
    frame(s.draw);
    ASSERT_EQ(g_catalog.writes.size(), 1u);
    EXPECT_EQ(g_catalog.writes[0], "lines=18") << "3..20 step 5: 19 snaps down to 18";
}

TEST(LauncherModOptions, ARefusedChangeShowsInTheStatusLine) {
    OptionsScreen s;
    g_catalog.refuse = true;
    click("checkbox", "Show clock", s.draw);
    EXPECT_STREQ(g_catalog.options[0].value, "TRUE") << "the catalog kept its value";
    auto r = frame(s.draw);
    EXPECT_NE(find(r, "text", "the catalog is locked"), nullptr);
}

TEST(LauncherModPackages, SwitchPagesPickAVersionAndRemoveAfterConfirming) {
    OptionsScreen s;
    Package p{};
    std::snprintf(p.record.package_id, sizeof p.record.package_id, "pkg.speed");
    std::snprintf(p.record.name, sizeof p.record.name, "Speed Pack");
    p.record.removable = 1;
    p.versions = {"1.0", "1.1"};
    p.active = "1.1";
    g_catalog.packages = {p};
    s.mods.mod_package_count = package_count;
    s.mods.mod_get_package = get_package;
    s.mods.mod_package_version_count = version_count;
    s.mods.mod_get_package_version = get_version;
    s.mods.mod_select_package_version = select_version;
    s.mods.mod_remove_package = remove_package;

    click("radio", "Installed packages", s.draw);
    auto r = frame(s.draw);
    EXPECT_NE(find(r, "selectable", "Speed Pack\n1.1"), nullptr);
    EXPECT_EQ(find(r, "checkbox", "Show clock"), nullptr) << "the features page is gone";

    click("combo", "##mod_version", s.draw);
    click("selectable", "1.0", s.draw);
    EXPECT_EQ(g_catalog.packages[0].active, "1.0") << "the rollback reached the catalog";

    click("button", "Remove", s.draw);
    r = frame(s.draw);
    EXPECT_NE(find(r, "button", "Remove##confirm"), nullptr) << "Remove asks first";
    EXPECT_TRUE(g_catalog.removed.empty());
    click("button", "Cancel", s.draw);
    EXPECT_TRUE(g_catalog.removed.empty());
    click("button", "Remove", s.draw);
    click("button", "Remove##confirm", s.draw);
    ASSERT_EQ(g_catalog.removed.size(), 1u);
    EXPECT_EQ(g_catalog.removed[0], "pkg.speed 1.0");

    g_catalog.refuse = true;
    click("button", "Remove", s.draw);
    click("button", "Remove##confirm", s.draw);
    r = frame(s.draw);
    EXPECT_NE(find(r, "text", "the catalog is locked"), nullptr) << "a refused removal shows in the status line";

    click("radio", "Features", s.draw);
    r = frame(s.draw);
    EXPECT_NE(find(r, "checkbox", "Show clock"), nullptr);
}
