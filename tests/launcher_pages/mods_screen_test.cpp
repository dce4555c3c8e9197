// The mods screen in headless ImGui frames against a small in-memory catalog: the features list,
// the Enabled switch of the selected feature, "Disable all" and a refusal in the status line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pages/mods/mods_page.h"
#include "pages/mods/mods_screen.h"
#include "shell/online_pages.h"
#include "shell/pages.h"
#include "shell/picker_requests.h"
#include "shell/widgets.h"
#include "shell_fixture.h"

using namespace vantor::launcher;

namespace {

// One package of the in-memory catalog. The version shown for it comes from `active`, not from
// `record`: get_package overwrites the copied record's version with it. A test therefore fills the
// id, name and flags in `record`, and lists the installed versions in `versions` with one of them
// repeated in `active`.
struct Package {
    CorvaneLauncherCModPackage record;
    std::vector<std::string> versions;
    std::string active;
};
// The whole state behind the provider callbacks below. A test replaces it with a fresh Catalog,
// edits it directly to set a scene, and reads it back to see what the screen really wrote.
// `removed` and `writes` are logs in call order, so their sizes also show that nothing extra was
// sent.
struct Catalog {
    std::vector<Package> packages;
    std::vector<std::string> removed;
    std::vector<CorvaneLauncherCModFeature> features;
    std::vector<CorvaneLauncherCModOption> options;  // every option belongs to the first feature
    std::vector<CorvaneLauncherCModChoice> choices;  // of every choice option
    std::vector<std::string> writes;                 // "option=value" per accepted write
    // While true, the four writing callbacks return 0 before they change or log anything, and the
    // reading ones keep working. The screen then still draws the old values beside the error text.
    bool refuse = false;
};
// Global because the callbacks are plain functions and ignore their void* argument. It outlives a
// test, so a test has to reset it first or it inherits the features, logs and `refuse` of the one
// before.
Catalog g_catalog;

// Derives the package fields from the feature id: "speed" gives package "pkg.speed" named "Package
// speed", version 1.0. The row labels in the tests are spelled from these, for example "Faster
// Text\nPackage speed  1.0". Fields not set here stay zero, and snprintf cuts text that is too
// long for its field.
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
// The convention of the indexed readers here: 1 with `*out` filled, or 0 with `*out` untouched
// when the index is negative or past the end. The sign is tested before the cast to size_t, which
// would turn -1 into a huge index.
int get(void*, int32_t i, CorvaneLauncherCModFeature* out) {
    if (i < 0 || i >= count(nullptr)) return 0;
    *out = g_catalog.features[size_t(i)];
    return 1;
}
// A feature is matched on package id and feature id together, since a feature id alone need not be
// unique across packages. The change is made in g_catalog, so the next frame reads the new state
// through get.
int set_enabled(void*, const char* package, const char* id, bool on) {
    if (g_catalog.refuse) return 0;
    for (auto& f : g_catalog.features)
        if (!std::strcmp(f.package_id, package) && !std::strcmp(f.feature_id, id)) f.enabled = on;
    return 1;
}
// A fixed text that none of the screen's other messages share. Finding it in a recorded frame
// shows that the screen asked the provider for the reason.
const char* last_error(void*) { return "the catalog is locked"; }
int package_count(void*) { return int(g_catalog.packages.size()); }
// The version is written after the record is copied, because the copy would otherwise overwrite
// it. After select_version the next frame thus shows the new version without the record being
// edited.
int get_package(void*, int32_t i, CorvaneLauncherCModPackage* out) {
    if (i < 0 || size_t(i) >= g_catalog.packages.size()) return 0;
    *out = g_catalog.packages[size_t(i)].record;
    std::snprintf(out->version, sizeof out->version, "%s", g_catalog.packages[size_t(i)].active.c_str());
    return 1;
}
// Returns a pointer into g_catalog.packages, or nullptr for an unknown id. The pointer is good
// until that vector is assigned or resized, so callers use it at once and do not keep it.
Package* package_of(const char* id) {
    for (auto& p : g_catalog.packages)
        if (!std::strcmp(p.record.package_id, id)) return &p;
    return nullptr;
}
int version_count(void*, const char* id) { return package_of(id) ? int(package_of(id)->versions.size()) : 0; }
// The active flag is computed by comparing with the package's `active` text, so it follows
// select_version with nothing else to update. With versions 1.0 and 1.1 and active "1.1", index 0
// reports 0 and index 1 reports 1.
int get_version(void*, const char* id, int32_t i, CorvaneLauncherCModVersion* out) {
    Package* p = package_of(id);
    if (!p || i < 0 || size_t(i) >= p->versions.size()) return 0;
    std::snprintf(out->version, sizeof out->version, "%s", p->versions[size_t(i)].c_str());
    out->active = p->versions[size_t(i)] == p->active;
    return 1;
}
// The version text is stored as it was passed, so a test can compare `active` with the exact
// string the screen sent.
int select_version(void*, const char* id, const char* version) {
    if (g_catalog.refuse || !package_of(id)) return 0;
    package_of(id)->active = version;
    return 1;
}
// Logs "id version" and leaves the package in the catalog. The packages test relies on this: after
// a successful removal it presses Remove on the same package again to try the refusal.
int remove_package(void*, const char* id, const char* version) {
    if (g_catalog.refuse) return 0;
    g_catalog.removed.push_back(std::string(id) + " " + version);
    return 1;
}
// strcmp is non-zero for a different id, so a feature other than the first reports no options. The
// catalog must hold at least one feature when this is called, since features[0] is read before the
// index is checked.
int get_option(void*, const char*, const char* feature, int32_t i, CorvaneLauncherCModOption* out) {
    if (std::strcmp(feature, g_catalog.features[0].feature_id) || i < 0 || size_t(i) >= g_catalog.options.size())
        return 0;
    *out = g_catalog.options[size_t(i)];
    return 1;
}
// Ignores which option is asked about. The caller's loop is bounded by the option's choice_count,
// which the fixture sets to the size of `choices`.
int get_choice(void*, const char*, const char*, const char*, int32_t i, CorvaneLauncherCModChoice* out) {
    if (i < 0 || size_t(i) >= g_catalog.choices.size()) return 0;
    *out = g_catalog.choices[size_t(i)];
    return 1;
}
// Stores the value and then logs it, so the next frame draws the new value and a test sees the
// exact text, such as "pace=fast". A refused write does neither.
int set_option(void*, const char*, const char*, const char* option, const char* value) {
    if (g_catalog.refuse) return 0;
    for (auto& o : g_catalog.options)
        if (!std::strcmp(o.option_id, option)) std::snprintf(o.value, sizeof o.value, "%s", value);
    g_catalog.writes.push_back(std::string(option) + "=" + value);
    return 1;
}
// The type number decides the widget the screen draws. As the option tests show, 0 is a checkbox,
// 1 a combo box, 2 a number field and 4 a list of key bindings. Range, choice count, default and
// lock stay zero until the caller sets them.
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

// Height of both the headless display and the test window. It is shared by the tests, so one that
// raises it sets it back to 700 at its end.
float g_frame_height = 700;
const char* g_window = "##test";  // a test that scrolls uses its own window (ImGui keeps scroll state)
// Runs one complete ImGui frame with `draw` inside a fixed window at the origin, so recorded
// coordinates can be used directly as mouse positions. The result belongs to the caller and is
// built before HeadlessFrame is destroyed. ImGui reacts to input from one frame to the next, so a
// single call shows a state but does not complete a click.
std::vector<UiRecordEntry> frame(const std::function<void()>& draw) {
    shell_test::HeadlessFrame f(1100, g_frame_height);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1100, g_frame_height));
    ImGui::Begin(g_window, nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize);
    draw();
    ImGui::End();
    return ui_recorded();
}
// The first entry whose kind and label match exactly, or nullptr. The "##" part of an ImGui label
// counts here although it is not displayed, so "Remove" does not find "Remove##confirm". The
// pointer leads into `r`, which must stay alive and unchanged while it is used.
const UiRecordEntry* find(const std::vector<UiRecordEntry>& r, const std::string& kind, const std::string& label) {
    for (const auto& e : r)
        if (e.kind == kind && e.label == label) return &e;
    return nullptr;
}
// One step per frame: hover, press, release. ImGui notices a press or a release by comparing the
// button with the previous frame, and an ordinary button fires on the release over the item.
// Setting and clearing MouseDown within one frame would be missed. The mouse is left at `at`.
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
    // The first frame lets the effect of an earlier action show, such as a combo list that has
    // just opened. The positions are taken from the second one.
    frame(draw);
    auto r = frame(draw);
    const UiRecordEntry* e = find(r, kind, label);
    // ASSERT_NE needs a void function and leaves just this helper when it fails. The calling test
    // then continues, and the label in the message tells which click went wrong.
    ASSERT_NE(e, nullptr) << label;
    // The default target is the centre: an item from x 100 to 300 is pressed at 200, or at 108
    // with `left_edge`. The centre of a number field could be close to its step buttons, which sit
    // at the right end.
    press_at(ImVec2(left_edge ? e->x0 + 8 : (e->x0 + e->x1) / 2, (e->y0 + e->y1) / 2), button, draw);
    // Parks the mouse outside the window and runs a frame, so that no item stays hovered when the
    // test next inspects the screen.
    ImGui::GetIO().MousePos = ImVec2(-1, -1);
    frame(draw);
}

}  // namespace

TEST(LauncherModsScreen, SwitchAFeatureAndDisableAll) {
    // Feature 0 starts off and feature 1 on. "Disable all" is therefore tested on one feature
    // switched on by the user and one that was on from the start.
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

    // The screen's page, search text and similar state live behind this function and survive from
    // test to test. Without the reset a test could start on the packages page or with a search
    // filter still set.
    mods_screen_state() = ModsScreenState{};
    auto r = frame(draw);
    EXPECT_NE(find(r, "button", "Install .gbamod"), nullptr);
    EXPECT_NE(find(r, "selectable", "Faster Text\nPackage speed  1.0"), nullptr);
    EXPECT_NE(find(r, "selectable", "Big HUD\nPackage hud  1.0"), nullptr);

    click("selectable", "Faster Text\nPackage speed  1.0", draw);
    EXPECT_EQ(m->selected_mod_feature, 0);
    // ImGui displays nothing for a label that starts with "##" and uses it as the widget's id.
    // Putting the feature id in it keeps the switches of different rows apart.
    click("checkbox", "##enabled/speed", draw);
    EXPECT_EQ(g_catalog.features[0].enabled, 1u) << "the row's switch turns the feature on";

    click("button", "Disable all", draw);
    EXPECT_EQ(g_catalog.features[0].enabled, 0u);
    EXPECT_EQ(g_catalog.features[1].enabled, 0u);
    // The row switch and "Disable all" both write to the catalog at once, and the message tells
    // the user that the game picks the change up on PLAY.
    EXPECT_STREQ(m->status_text, "All mod features disabled. Changes apply on PLAY.");

    // From here the catalog rejects writes. The feature is off, so the click asks to turn it on,
    // and a value still 0 shows that the screen did not get round the refusal.
    g_catalog.refuse = true;
    click("checkbox", "##enabled/speed", draw);
    EXPECT_EQ(g_catalog.features[0].enabled, 0u);
    // click discards the frames it draws, so the status line has to be read from a new one.
    r = frame(draw);
    EXPECT_NE(find(r, "text", "the catalog is locked"), nullptr) << "a refusal shows in the status line";
}

// The host is zeroed apart from its platform id, so the provider pointer is null. The screen has
// to notice that before it reads a slot from it, and draw its message instead of the lists.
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
// A ready mods screen over one enabled feature with five options. The model keeps the address of
// `mods`, and `draw` captures `this`, so the object must stay where it was constructed. `mods` and
// `host` are declared before `model` and are therefore destroyed after it.
struct OptionsScreen {
    CorvaneLauncherCModProvider mods{};
    CorvaneLauncherCHost host{};
    LauncherOptions options{};
    LauncherTheme theme{};
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    std::function<void()> draw;
    OptionsScreen() {
        // Constructing the fixture wipes the catalog. A test sets `refuse` or adds packages after
        // it has created its OptionsScreen, or the settings would be lost.
        g_catalog = Catalog{};
        CorvaneLauncherCModFeature f = feature("speed", "Faster Text", true);
        CorvaneLauncherCModOption bits = option("clock", "Show clock", 0, "TRUE");
        CorvaneLauncherCModOption pace = option("pace", "Text pace", 1, "slow");
        pace.choice_count = 2;
        CorvaneLauncherCModOption lines = option("lines", "Lines per box", 2, "3");
        // The valid values are counted in steps from the minimum: 3, 8, 13 and 18. The maximum 20
        // is not one of them, so it limits the range without being reachable.
        lines.minimum = 3;
        lines.maximum = 20;
        lines.step = 5;
        // Bindings are held as one comma-separated string. The default is a third key that is not
        // in the current value, so a Reset cannot be mistaken for an edit of the list.
        CorvaneLauncherCModOption keys = option("skip", "Skip key", 4, "key:4,key:5");
        std::snprintf(keys.default_value, sizeof keys.default_value, "key:44");
        CorvaneLauncherCModOption fixed = option("fixed", "Fixed rate", 0, "false");
        fixed.locked = 1;
        g_catalog.options = {bits, pace, lines, keys, fixed};
        g_catalog.choices = {choice("slow", "Slow"), choice("fast", "Fast")};
        // The count has to be set before `f` is copied into the catalog on the next line. A later
        // change to `f` would not reach the copy that the screen reads.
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

// Goes through the widgets in turn and checks the exact text each one sends. The size of `writes`
// is asserted before an element is read, which also catches a widget that writes twice or a click
// that writes nothing. The steps build on one another, so their order matters.
TEST(LauncherModOptions, EachKindWritesThroughTheCatalog) {
    mods_screen_state() = ModsScreenState{};
    OptionsScreen s;
    auto r = frame(s.draw);
    const UiRecordEntry* clock = find(r, "checkbox", "Show clock");
    ASSERT_NE(clock, nullptr);
    EXPECT_NE(find(r, "combo", "Text pace"), nullptr);
    EXPECT_NE(find(r, "input", "Lines per box"), nullptr);
    // key:4 and key:5 are drawn as A and B. The "##slot" ending is not displayed, and it keeps
    // these buttons apart from other widgets with the same visible text.
    EXPECT_NE(find(r, "button", "A##slot"), nullptr) << "a key binding shows the key's name";
    EXPECT_NE(find(r, "button", "B##slot"), nullptr);
    EXPECT_NE(find(r, "button", "Add...##slot"), nullptr) << "the unused third slot";

    // "TRUE" is not "true": the box is clear, and a click writes the lower-case "true".
    click("checkbox", "Show clock", s.draw);
    ASSERT_EQ(g_catalog.writes.size(), 1u);
    EXPECT_EQ(g_catalog.writes[0], "clock=true");

    // A choice takes two clicks: the first opens the list, whose entries are then recorded as
    // selectables, and the second picks one. The write carries the choice's value "fast", not its
    // label "Fast".
    click("combo", "Text pace", s.draw);
    click("selectable", "Fast", s.draw);
    ASSERT_EQ(g_catalog.writes.size(), 2u);
    EXPECT_EQ(g_catalog.writes[1], "pace=fast");

    // Right-clicking the second of two bindings leaves the first, without a trailing ",".
    click("button", "B##slot", s.draw, 1);
    ASSERT_EQ(g_catalog.writes.size(), 3u);
    EXPECT_EQ(g_catalog.writes[2], "skip=key:4");
    // Reset replaces the whole binding list with the default. The remaining key:4 disappears and
    // is not joined by key:44.
    click("button", "Reset", s.draw);
    ASSERT_EQ(g_catalog.writes.size(), 4u);
    EXPECT_EQ(g_catalog.writes[3], "skip=key:44");

    // The locked option is drawn disabled and never writes.
    r = frame(s.draw);
    const UiRecordEntry* fixed = find(r, "checkbox", "Fixed rate");
    ASSERT_NE(fixed, nullptr);
    EXPECT_TRUE(fixed->disabled);
    // A disabled item is still recorded with its position, so the helper can aim at it. The count
    // staying at 4 shows that the press had no effect.
    click("checkbox", "Fixed rate", s.draw);
    EXPECT_EQ(g_catalog.writes.size(), 4u);
}

// A number field is written when it loses focus, not while the user types. Otherwise the "1" of
// "19" would be taken as a value and corrected before the second digit arrived.
TEST(LauncherModOptions, AnEditedNumberIsSnappedOnLeavingTheField) {
    mods_screen_state() = ModsScreenState{};
    OptionsScreen s;
    // Pressed near the left end to land in the text and not on a step button, which would change
    // the number by itself.
    click("input", "Lines per box", s.draw, 0, true);
    ImGui::GetIO().AddInputCharactersUTF8("19");
    // Typed characters are queued and reach the field in the next frame. A second frame gives an
    // early write the chance to show up before the log is checked.
    frame(s.draw);
    frame(s.draw);
    EXPECT_TRUE(g_catalog.writes.empty()) << "nothing is written while the field is being edited";
    // This point is near the lower right corner of the 1100 by 700 window, away from the field.
    // Pressing there takes the focus off it, which ends the edit.
    press_at(ImVec2(1050, 680), 0, s.draw);  // leave the field
    frame(s.draw);
    ASSERT_EQ(g_catalog.writes.size(), 1u);
    // 19 is 16 above the minimum, which is three whole steps of 5 and a remainder. Three steps
    // from 3 give 18.
    EXPECT_EQ(g_catalog.writes[0], "lines=18") << "3..20 step 5: 19 snaps down to 18";
}

TEST(LauncherModOptions, ARefusedChangeShowsInTheStatusLine) {
    mods_screen_state() = ModsScreenState{};
    OptionsScreen s;
    g_catalog.refuse = true;
    click("checkbox", "Show clock", s.draw);
    // The stored text is still the upper-case "TRUE" that the fixture put there, so a write of the
    // normalised "true" would be noticed too.
    EXPECT_STREQ(g_catalog.options[0].value, "TRUE") << "the catalog kept its value";
    auto r = frame(s.draw);
    EXPECT_NE(find(r, "text", "the catalog is locked"), nullptr);
}

TEST(LauncherModPackages, SwitchPagesPickAVersionAndRemoveAfterConfirming) {
    mods_screen_state() = ModsScreenState{};
    OptionsScreen s;
    Package p{};
    std::snprintf(p.record.package_id, sizeof p.record.package_id, "pkg.speed");
    std::snprintf(p.record.name, sizeof p.record.name, "Speed Pack");
    p.record.removable = 1;
    p.versions = {"1.0", "1.1"};
    p.active = "1.1";
    g_catalog.packages = {p};
    // The package callbacks are added after the model was initialised. This works because the
    // model points at `s.mods` and does not hold its own copy of the slots.
    s.mods.mod_package_count = package_count;
    s.mods.mod_get_package = get_package;
    s.mods.mod_package_version_count = version_count;
    s.mods.mod_get_package_version = get_version;
    s.mods.mod_select_package_version = select_version;
    s.mods.mod_remove_package = remove_package;

    click("radio", "Installed packages", s.draw);
    auto r = frame(s.draw);
    EXPECT_NE(find(r, "selectable", "Speed Pack\n1.1"), nullptr);
    // The two pages replace each other, so an option of the feature must not be drawn while the
    // packages are shown.
    EXPECT_EQ(find(r, "checkbox", "Show clock"), nullptr) << "the features page is gone";

    click("combo", "##mod_version", s.draw);
    click("selectable", "1.0", s.draw);
    // The version list is filled from versions and the pick goes to select_version. 1.1 was
    // active, so choosing 1.0 is a step back to an older installed version.
    EXPECT_EQ(g_catalog.packages[0].active, "1.0") << "the rollback reached the catalog";

    click("button", "Remove", s.draw);
    r = frame(s.draw);
    EXPECT_NE(find(r, "button", "Remove##confirm"), nullptr) << "Remove asks first";
    EXPECT_TRUE(g_catalog.removed.empty());
    // Cancel has to close the question without a removal, and the next click on Remove has to ask
    // again. A confirmation that stayed answered would remove the package on that second press.
    click("button", "Cancel", s.draw);
    EXPECT_TRUE(g_catalog.removed.empty());
    click("button", "Remove", s.draw);
    click("button", "Remove##confirm", s.draw);
    ASSERT_EQ(g_catalog.removed.size(), 1u);
    // The removal names the version that is active now. After the switch above that is 1.0, so a
    // screen holding on to the earlier 1.1 would fail here.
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

// ---- A fake provider with the optional slots: failed packages, package-level options, files,
// validation issues, Quick Mods, versions, refusals and a state token that throws. ----------------
namespace {

// State of a second provider with more of its slots filled. Its `calls` log records writes of
// different kinds in one sequence, so a test can check their order as well as their content. The
// resources and issues are given out for whichever feature is asked about.
struct Fake {
    std::vector<CorvaneLauncherCModFeature> features;
    std::vector<CorvaneLauncherCModResource> resources;  // of every feature
    std::vector<CorvaneLauncherCModIssue> issues;        // of every feature
    // A package that failed to load is described as an issue: `message` holds the reason and
    // `resource_id` the path of the package.
    std::vector<CorvaneLauncherCModIssue> failed;
    CorvaneLauncherCModPackage package{};
    std::vector<CorvaneLauncherCModOption> package_options;
    std::vector<std::string> calls;
    // Compared when a feature is switched off, not when it is switched on. Restoring features
    // after a refusal therefore works even while this is set.
    std::string refuse_disable_of;  // feature id whose disabling is refused
    int token_calls = 0;
};
Fake g_fake;

int fk_count(void*) { return int(g_fake.features.size()); }
int fk_get(void*, int32_t i, CorvaneLauncherCModFeature* out) {
    if (i < 0 || size_t(i) >= g_fake.features.size()) return 0;
    *out = g_fake.features[size_t(i)];
    return 1;
}
// No feature of this provider has options of its own. The options used with it belong to the
// package and come from fk_package_option.
int fk_option(void*, const char*, const char*, int32_t, CorvaneLauncherCModOption*) { return 0; }
int fk_set_option(void*, const char*, const char*, const char*, const char*) { return 1; }
// The call is logged before the refusal is decided, so a rejected "off c" appears in `calls`. The
// undo test needs this to show where the sequence stopped.
int fk_enable(void*, const char* package, const char* id, bool on) {
    g_fake.calls.push_back(std::string(on ? "on " : "off ") + id);
    if (!on && g_fake.refuse_disable_of == id) return 0;
    for (auto& f : g_fake.features)
        if (!std::strcmp(f.package_id, package) && !std::strcmp(f.feature_id, id)) f.enabled = on;
    return 1;
}
const char* fk_error(void*) { return "Feature \"c\" is held by another package."; }
int fk_resource_count(void*, const char*, const char*) { return int(g_fake.resources.size()); }
int fk_resource(void*, const char*, const char*, int32_t i, CorvaneLauncherCModResource* out) {
    if (i < 0 || size_t(i) >= g_fake.resources.size()) return 0;
    *out = g_fake.resources[size_t(i)];
    return 1;
}
// Logs the path but leaves the resource as it was. A status text that announces the new selection
// must therefore come from the accepted call, not from a changed resource.
int fk_set_resource(void*, const char*, const char*, const char* id, const char* path) {
    g_fake.calls.push_back(std::string("resource ") + id + "=" + path);
    return 1;
}
int fk_issue_count(void*, const char*, const char*) { return int(g_fake.issues.size()); }
int fk_issue(void*, const char*, const char*, int32_t i, CorvaneLauncherCModIssue* out) {
    if (i < 0 || size_t(i) >= g_fake.issues.size()) return 0;
    *out = g_fake.issues[size_t(i)];
    return 1;
}
int fk_failed_count(void*) { return int(g_fake.failed.size()); }
int fk_failed(void*, int32_t i, CorvaneLauncherCModIssue* out) {
    if (i < 0 || size_t(i) >= g_fake.failed.size()) return 0;
    *out = g_fake.failed[size_t(i)];
    return 1;
}
int fk_quick(void*, const char*, CorvaneLauncherCModFeature* f, bool quick) {
    g_fake.calls.push_back(std::string("quick ") + f->feature_id + (quick ? "=1" : "=0"));
    return 1;
}
// The count is raised before the throw, so a call is visible to the test even if the caller
// catches the exception.
uint64_t fk_token(void*) {
    ++g_fake.token_calls;
    throw std::runtime_error("the page must not need the token");
}
int fk_package_count(void*) { return 1; }
int fk_package(void*, int32_t i, CorvaneLauncherCModPackage* out) {
    if (i != 0) return 0;
    *out = g_fake.package;
    return 1;
}
// The flag is stored as well as logged, so the next frame draws the package as enabled.
int fk_package_enable(void*, const char* id, bool on) {
    g_fake.calls.push_back(std::string("package ") + id + (on ? "=1" : "=0"));
    g_fake.package.enabled = on;
    return 1;
}
int fk_package_option(void*, const char*, int32_t i, CorvaneLauncherCModOption* out) {
    if (i < 0 || size_t(i) >= g_fake.package_options.size()) return 0;
    *out = g_fake.package_options[size_t(i)];
    return 1;
}
// Offers two fixed choices, 0 "quiet" and 1 "loud". An option that uses them has to set
// choice_count to 2.
int fk_package_choice(void*, const char*, const char*, int32_t i, CorvaneLauncherCModChoice* out) {
    if (i < 0 || i > 1) return 0;
    *out = choice(i ? "loud" : "quiet", i ? "Loud" : "Quiet");
    return 1;
}
int fk_set_package_option(void*, const char* id, const char* option, const char* value) {
    g_fake.calls.push_back(std::string("package option ") + id + "/" + option + "=" + value);
    return 1;
}
int g_opened = 0;
std::string g_opened_url;
// Takes the place of the system's URL opener so that a test starts no browser. It returns 0, for
// which the screen reports success, as in "Pack opened."
int fake_opener(const char* url) {
    ++g_opened;
    g_opened_url = url;
    return 0;
}

void put(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text); }
// Fills a fixed char array and takes the size from the field itself. It must be given an array:
// for a pointer, sizeof would yield the size of the pointer and cut the text after a few
// characters.
#define PUT(field, text) put(field, sizeof field, text)

// A mods screen over the Fake provider. The constructor resets g_fake, the screen state and the
// opener's record, so a test fills g_fake after creating it. As in OptionsScreen, the model and
// `draw` hold addresses inside the object, which must not be moved.
struct FakeScreen {
    CorvaneLauncherCModProvider mods{};
    CorvaneLauncherCHost host{};
    LauncherOptions options{};
    LauncherTheme theme{};
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    LauncherModel* m = nullptr;
    std::function<void()> draw;
    explicit FakeScreen(bool feature_ops = true) {
        g_fake = Fake{};
        mods_screen_state() = ModsScreenState{};
        mods_set_url_opener(fake_opener);
        g_opened = 0;
        g_opened_url.clear();
        // With `feature_ops` false these slots stay null while the package slots below are still
        // set. The screen has to decide from the slots which pages it can offer.
        if (feature_ops) {
            mods.mod_feature_count = fk_count;
            mods.mod_get_feature = fk_get;
            mods.mod_get_feature_option = fk_option;
            mods.mod_set_feature_enabled = fk_enable;
            mods.mod_set_option_value = fk_set_option;
            mods.mod_feature_resource_count = fk_resource_count;
            mods.mod_get_feature_resource = fk_resource;
            mods.mod_set_feature_resource = fk_set_resource;
            mods.mod_feature_issue_count = fk_issue_count;
            mods.mod_get_feature_issue = fk_issue;
            mods.mod_set_feature_quick = fk_quick;
        }
        mods.mod_last_error = fk_error;
        mods.mod_package_count = fk_package_count;
        mods.mod_get_package = fk_package;
        mods.mod_set_package_enabled = fk_package_enable;
        mods.mod_get_package_option = fk_package_option;
        mods.mod_get_package_option_choice = fk_package_choice;
        mods.mod_set_package_option = fk_set_package_option;
        mods.mod_failed_package_count = fk_failed_count;
        mods.mod_get_failed_package = fk_failed;
        mods.mod_state_token = fk_token;
        mods.background_prepare = 1;
        mods.package_extension = ".gbamod";
        host.platform_id = "gba";
        host.mod_provider = &mods;
        launcher_build_theme(kThemeGba, &theme);
        launcher_model_init(model.get(), &options, &host, nullptr);
        m = model.get();
        m->host.mod_provider = &mods;
        draw = [this] { draw_mods_screen(m, theme); };
    }
    // The opener is a global setting, so it is put back for the tests that follow, including when
    // an assertion ends this one early.
    ~FakeScreen() { mods_set_url_opener(nullptr); }
};

// An empty group is allowed, and the features list shows it under the heading "General".
CorvaneLauncherCModFeature grouped(const char* id, const char* name, const char* group, bool enabled = false) {
    CorvaneLauncherCModFeature f = feature(id, name, enabled);
    PUT(f.group, group);
    return f;
}
// Labels are returned in the order they were drawn, so comparing the result with a list also
// checks the sorting on screen.
std::vector<std::string> labels_of(const std::vector<UiRecordEntry>& r, const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& e : r)
        if (e.kind == kind) out.push_back(e.label);
    return out;
}

}  // namespace

TEST(LauncherModsScreen, FailedPackagesAndACatalogWithoutFeatureOperations) {
    FakeScreen s(false);
    CorvaneLauncherCModIssue bad{};
    PUT(bad.message, "manifest.toml: missing id");
    PUT(bad.resource_id, "/home/p/mods/packages/broken/1.0");
    // The same failure twice: the heading must count 2 and both messages must be drawn. Identical
    // entries are not merged.
    g_fake.failed = {bad, bad};
    PUT(g_fake.package.package_id, "alpha");
    PUT(g_fake.package.name, "Alpha");
    PUT(g_fake.package.version, "1.0");
    g_fake.package.option_count = 2;
    CorvaneLauncherCModOption volume = option("volume", "Volume", 1, "quiet");
    volume.choice_count = 2;
    PUT(volume.section, "Sound");
    PUT(volume.description, "How loud the fanfare plays");
    CorvaneLauncherCModOption bright = option("bright", "Bright colours", 0, "false");
    g_fake.package_options = {volume, bright};

    auto r = frame(s.draw);
    EXPECT_NE(find(r, "header", "2 mod packages could not be loaded"), nullptr);
    EXPECT_NE(find(r, "text", "These are not installed. Fix the manifest and restart, or run: tavisk validate <path>"),
              nullptr);
    int messages = 0;
    // The comparison adds 0 or 1, which counts the matching texts. find would stop at the first
    // one.
    for (const auto& e : r) messages += e.kind == "text" && e.label == "manifest.toml: missing id";
    EXPECT_EQ(messages, 2);
    EXPECT_NE(find(r, "text", "/home/p/mods/packages/broken/1.0"), nullptr) << "the failed package's path";
    EXPECT_EQ(find(r, "radio", "Features"), nullptr) << "without feature operations only the packages page shows";
    // The package record starts with `enabled` at zero, which adds the "[disabled]" mark to its
    // row.
    EXPECT_NE(find(r, "selectable", "Alpha\n1.0  [disabled]"), nullptr);
    EXPECT_NE(find(r, "combo", "Volume"), nullptr);
    EXPECT_NE(find(r, "text", "Sound"), nullptr) << "the option's section heading";

    click("checkbox", "Enabled", s.draw);
    ASSERT_FALSE(g_fake.calls.empty());
    EXPECT_EQ(g_fake.calls.back(), "package alpha=1");
    click("checkbox", "Bright colours", s.draw);
    EXPECT_EQ(g_fake.calls.back(), "package option alpha/bright=true");
    click("combo", "Volume", s.draw);
    click("selectable", "Loud", s.draw);
    EXPECT_EQ(g_fake.calls.back(), "package option alpha/volume=loud");

    // While searching, a package option shows only when its label, description or section match.
    std::snprintf(mods_screen_state().mod_search, sizeof mods_screen_state().mod_search, "FANFARE");
    // "FANFARE" occurs, in lower case, in the description of Volume. The other option has no
    // description or section, and its label does not contain the word, so it disappears.
    r = frame(s.draw);
    EXPECT_NE(find(r, "combo", "Volume"), nullptr);
    EXPECT_EQ(find(r, "checkbox", "Bright colours"), nullptr);
    // The list and the pane are filtered separately: no row is left in the list, while the
    // selected package's options are still drawn.
    EXPECT_NE(find(r, "text", "No matching packages."), nullptr) << "the package itself does not match";

    // With one failure the heading switches to the singular.
    g_fake.failed.resize(1);
    r = frame(s.draw);
    EXPECT_NE(find(r, "header", "1 mod package could not be loaded"), nullptr);
    EXPECT_EQ(g_fake.token_calls, 0) << "the page never asks for the state token";
}

TEST(LauncherModsScreen, GroupsTagsOrderAndSearch) {
    FakeScreen s;
    // Stability 1 puts EXP on the row and EXPERIMENTAL in the pane, and 2 puts DEV on the row. Of
    // the two, only `exp` is selected later to check the long form.
    CorvaneLauncherCModFeature exp = grouped("exp", "Wide view", "Camera");
    exp.stability = 1;
    CorvaneLauncherCModFeature dev = grouped("dev", "Frame probe", "");
    dev.stability = 2;
    dev.needs_attention = 1;
    PUT(dev.status, "Needs attention");
    // The provider order differs from the sorted order on purpose: aim is 0, zoom 1, low 2, exp 3
    // and dev 4. "Aim" and "aim" are separate features whose names differ in case alone.
    g_fake.features = {grouped("aim", "Aim", "Camera"), grouped("zoom", "Zoom", ""), grouped("low", "aim", "Camera"),
                       exp, dev};
    auto r = frame(s.draw);
    EXPECT_EQ(labels_of(r, "header"), (std::vector<std::string>{"General", "Camera"})) << "the empty group first";
    const std::vector<std::string> rows = labels_of(r, "selectable");
    // Bytewise, capital letters come before small ones: A is 65, W is 87 and a is 97. This puts
    // "Wide view" between "Aim" and "aim".
    const std::vector<std::string> expected = {"Frame probe\nPackage dev  1.0", "Zoom\nPackage zoom  1.0",
                                               "Aim\nPackage aim  1.0", "Wide view\nPackage exp  1.0",
                                               "aim\nPackage low  1.0"};
    EXPECT_EQ(rows, expected) << "group, then name bytewise (upper case first)";
    // Headers and rows follow one another without overlapping.
    std::vector<const UiRecordEntry*> stack;
    // The list is on the left, so the limit on x0 leaves out headers and rows of the detail pane,
    // which stand beside it and may overlap it in height.
    for (const auto& e : r)
        if ((e.kind == "selectable" || e.kind == "header") && e.x0 < 400) stack.push_back(&e);
    for (size_t i = 1; i < stack.size(); ++i)
        EXPECT_GE(stack[i]->y0, stack[i - 1]->y1) << stack[i]->label << " overlaps " << stack[i - 1]->label;
    EXPECT_NE(find(r, "text", "EXP"), nullptr);
    EXPECT_NE(find(r, "text", "DEV"), nullptr);
    EXPECT_NE(find(r, "text", "!"), nullptr) << "the feature that needs attention";

    click("selectable", "Wide view\nPackage exp  1.0", s.draw);
    // The selection is the feature's index at the provider, not its place on screen. "Wide view"
    // is drawn as the fourth row here and also has index 3, so the two agree in this case.
    EXPECT_EQ(s.m->selected_mod_feature, 3);
    r = frame(s.draw);
    EXPECT_NE(find(r, "text", "EXPERIMENTAL"), nullptr);
    EXPECT_NE(find(r, "text", "From Package exp 1.0"), nullptr);

    std::snprintf(mods_screen_state().mod_search, sizeof mods_screen_state().mod_search, "developer");
    r = frame(s.draw);
    EXPECT_EQ(labels_of(r, "selectable"), (std::vector<std::string>{"Frame probe\nPackage dev  1.0"}))
        << "the stability word is part of the search line";
    std::snprintf(mods_screen_state().mod_search, sizeof mods_screen_state().mod_search, "nothing like this");
    r = frame(s.draw);
    EXPECT_NE(find(r, "text", "No matching features."), nullptr);
    EXPECT_EQ(s.m->selected_mod_feature, 3) << "a search that matches nothing keeps the selection";
    EXPECT_NE(find(r, "text", "Wide view"), nullptr) << "and its pane";

    g_fake.features.clear();
    // The list is now empty while the selected index is still 3. The screen must check the index
    // against the current count before it reads the feature.
    mods_screen_state().mod_search[0] = 0;
    r = frame(s.draw);
    EXPECT_NE(find(r, "text", "No mod features installed."), nullptr);
    EXPECT_NE(find(r, "text", "Install or select a feature to configure it."), nullptr);
}

TEST(LauncherModsScreen, DetailPaneLinksFilesAndValidation) {
    FakeScreen s;
    CorvaneLauncherCModFeature f = grouped("cam", "Free camera", "Camera", true);
    // The links are listed in another order than the names appear in the line. The line is drawn
    // in text order, and the text between the links is kept.
    PUT(f.authors, "Ann and Bob");
    f.author_link_count = 2;
    PUT(f.author_links[0].name, "Bob");
    PUT(f.author_links[0].url, "https://bob.example/");
    PUT(f.author_links[1].name, "Ann");
    // This address and the source URL below do not use a web scheme. Their text is still drawn,
    // but not as a link, so a mod's manifest cannot have other things opened by a click.
    PUT(f.author_links[1].url, "file:///etc/passwd");
    PUT(f.source_url, "javascript:alert(1)");
    f.camera_feature = 1;
    PUT(f.status, "Enabled");
    g_fake.features = {f};
    shell_test::TempDir t;
    // `t` has to live until the end of the test, because "Open folder" checks that the selected
    // folder exists. `file` is a path that is not a folder and is used later for the failing case.
    const std::string folder = t.dir("pack").string(), file = t.file("save.sav").string();
    CorvaneLauncherCModResource save{};
    PUT(save.resource_id, "save");
    PUT(save.label, "Save");
    PUT(save.status, "Select the required file.");
    PUT(save.type, "file");
    // The doubled comma leaves an empty pattern in the middle, which must be dropped before the
    // list reaches the file picker.
    PUT(save.file_patterns, "*.sav,,*.bin");
    save.required = 1;
    CorvaneLauncherCModResource pack{};
    PUT(pack.resource_id, "pack");
    PUT(pack.label, "Pack");
    PUT(pack.type, "folder");
    PUT(pack.selected_path, folder.c_str());
    PUT(pack.status, "Selected; checked when enabled.");
    g_fake.resources = {save, pack};
    CorvaneLauncherCModIssue issue{};
    issue.severity = 2;
    PUT(issue.message, "Conflicts with another camera.");
    PUT(issue.resource_id, "pack");
    PUT(issue.related_package_id, "other.pkg");
    PUT(issue.related_feature_id, "orbit");
    g_fake.issues = {issue};
    // Clicks go to recorded coordinates, so an item below the window's lower edge could not be
    // pressed. At 700 the later sections would need scrolling.
    g_frame_height = 1400;  // the whole pane on screen

    auto r = frame(s.draw);
    EXPECT_NE(find(r, "text", "by: "), nullptr);
    EXPECT_NE(find(r, "link", "Bob"), nullptr) << "an https author link opens";
    EXPECT_EQ(find(r, "link", "Ann"), nullptr) << "a file: link is only text";
    EXPECT_NE(find(r, "text", "Ann"), nullptr);
    EXPECT_EQ(find(r, "link", "Project page"), nullptr) << "a javascript: source is only text";
    EXPECT_NE(find(r, "text", "Project page"), nullptr);
    EXPECT_NE(find(r, "text", "3D camera controls"), nullptr);
    EXPECT_NE(find(r, "text", "Files"), nullptr);
    EXPECT_NE(find(r, "text", "Save"), nullptr) << "a required file's label stands alone";
    EXPECT_NE(find(r, "text", "Pack (optional)"), nullptr);
    EXPECT_NE(find(r, "button", "Select file"), nullptr);
    EXPECT_NE(find(r, "button", "Change folder"), nullptr);
    // The selected path ends in the directory "pack", and the pane shows that last element in
    // place of the full path.
    EXPECT_NE(find(r, "text", "pack"), nullptr) << "the selection's last element";
    EXPECT_NE(find(r, "text", "Validation"), nullptr);
    EXPECT_NE(find(r, "text", "Conflicts with another camera."), nullptr);
    EXPECT_NE(find(r, "text", "Resource: pack"), nullptr);
    EXPECT_NE(find(r, "text", "Also involved: other.pkg / orbit"), nullptr);
    EXPECT_EQ(find(r, "checkbox", "Show in Quick Mods"), nullptr) << "the host shows no Quick Mods tile";

    click("link", "Bob", s.draw);
    EXPECT_EQ(g_opened, 1);
    EXPECT_EQ(g_opened_url, "https://bob.example/");
    // Only the counter is cleared. The check after the next click reads the counter, since the
    // stored URL still holds Bob's address.
    g_opened = 0;
    click("text", "Ann", s.draw);
    EXPECT_EQ(g_opened, 0) << "text that is not a link opens nothing";

    click("button", "Open folder", s.draw);
    // rfind with position 0 tests for a prefix. The rest of the URL depends on where the temporary
    // directory was made.
    EXPECT_EQ(g_opened_url.rfind("file:///", 0), 0u) << g_opened_url;
    EXPECT_STREQ(s.m->status_text, "Pack opened.");
    PUT(g_fake.resources[1].selected_path, file.c_str());
    // The resource was edited in place and is read again when drawing, so this click uses the new
    // path. The opener is not reached, and the status gives the reason.
    click("button", "Open folder", s.draw);
    EXPECT_STREQ(s.m->status_text, "Could not open folder: The selected folder does not exist.");
    click("button", "Clear selection", s.draw);
    // Clearing is sent as a selection with an empty path, which leaves nothing after the "=" in
    // the log.
    EXPECT_EQ(g_fake.calls.back(), "resource pack=");
    EXPECT_STREQ(s.m->status_text, "Pack selection cleared. Changes apply on PLAY.");

    // "Select file" goes through the picker; the catalog verifies the choice.
    static std::vector<std::string> patterns;
    DesktopPickers pickers;
    pickers.available = [] { return true; };
    // Returns 1 after writing the chosen path to `out`. The patterns are copied because the array
    // belongs to the caller. `patterns` is static so that the lambda can reach it without a
    // capture.
    pickers.open_file = [](const char*, const char* const* p, int n, const char*, char* out, size_t size) {
        patterns.assign(p, p + n);
        std::snprintf(out, size, "/games/quest.sav");
        return 1;
    };
    launcher_set_desktop_pickers(&pickers);
    click("button", "Select file", s.draw);
    // Removed right after the click, since `pickers` is a local object that ends with this test.
    launcher_set_desktop_pickers(nullptr);
    EXPECT_EQ(g_fake.calls.back(), "resource save=/games/quest.sav");
    EXPECT_EQ(patterns, (std::vector<std::string>{"*.sav", "*.bin"}));
    EXPECT_STREQ(s.m->status_text, "Save verified. Changes apply on PLAY.");

    click("button", "Review Camera Bindings", s.draw);
    EXPECT_EQ(s.m->screen, 2) << "the controller page for player 1";
    // Players are counted from 0 here, so 0 is player 1.
    EXPECT_EQ(s.m->controller_player, 0);
    g_frame_height = 700;
}

// "Disable all" is meant to succeed as a whole or leave things as they were. With c refusing, a
// and b have already been switched off and must be switched on again.
TEST(LauncherModsScreen, DisableAllRefusedOnTheThirdRestoresTheFirstTwo) {
    FakeScreen s;
    g_fake.features = {grouped("a", "A", "", true), grouped("b", "B", "", true), grouped("c", "C", "", true),
                       grouped("d", "D", "", true), grouped("off", "Off", "", false)};
    g_fake.refuse_disable_of = "c";
    click("button", "Disable all", s.draw);
    // The last entry shows that d was not tried after the refusal. "Off" has no entry because it
    // was already off, and the undo must not turn it on.
    EXPECT_EQ(g_fake.calls, (std::vector<std::string>{"off a", "off b", "off c", "on b", "on a"}))
        << "the two already switched off come back, last first; the fourth is never touched";
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(g_fake.features[i].enabled, 1u) << i;
    EXPECT_STREQ(s.m->status_text, "Feature \"c\" is held by another package.") << "the refusal, verbatim";
}

TEST(LauncherQuickMods, FlaggedFeaturesSortedAndSwitchedByName) {
    FakeScreen s;
    CorvaneLauncherCModFeature zoom = grouped("zoom", "Zoom", "");
    zoom.quick_mods = 1;
    CorvaneLauncherCModFeature aim = grouped("aim", "Aim", "Camera", true);
    aim.quick_mods = 1;
    // "Hidden" lacks the quick_mods flag and must not be listed. Aim comes first at the provider
    // but second on screen, because its group sorts after the empty one.
    g_fake.features = {aim, grouped("hidden", "Hidden", ""), zoom};
    auto quick = [&] { draw_quick_mods(s.m); };
    auto r = frame(quick);
    EXPECT_NE(find(r, "header", "Quick Mods"), nullptr);
    std::vector<std::string> names;
    for (const auto& e : r)
        if (e.kind == "text") names.push_back(e.label);
    EXPECT_EQ(names, (std::vector<std::string>{"Zoom", "Aim"})) << "flagged only, empty group first";

    // The name is plain text in the record, yet it acts as a larger target for its switch. Zoom
    // starts off and is turned on, and Aim starts on and is turned off.
    click("text", "Zoom", quick);
    EXPECT_EQ(g_fake.calls.back(), "on zoom") << "a click on the name flips the switch";
    click("checkbox", "##quick/aim", quick);
    EXPECT_EQ(g_fake.calls.back(), "off aim");

    s.m->closing = 1;  // mods cannot be edited now
    // Taken before the clicks so that the comparison covers both the disabled switch and the name,
    // which could still react by itself.
    const size_t calls = g_fake.calls.size();
    r = frame(quick);
    EXPECT_TRUE(find(r, "checkbox", "##quick/aim")->disabled);
    click("checkbox", "##quick/aim", quick);
    click("text", "Zoom", quick);
    EXPECT_EQ(g_fake.calls.size(), calls);
    s.m->closing = 0;

    // The features pane offers the flag when the host shows the tile.
    mods_screen_state().quick_mods_tile = 1;
    // Index 1 is "Hidden", the one feature without the flag, so the click asks for it to be set.
    s.m->selected_mod_feature = 1;
    click("checkbox", "Show in Quick Mods", s.draw);
    EXPECT_EQ(g_fake.calls.back(), "quick hidden=1");
}

namespace {
int g_download_calls = 0, g_download_index = -1;
// Returns 0 for a download that has started. The index starts at -1, so it cannot be confused with
// a real plan position.
int fake_download(void*, int index) {
    ++g_download_calls;
    g_download_index = index;
    return 0;
}
}  // namespace

TEST(LobbyModsConfirm, GetAgainAsksFirstNamingPackageAndVersion) {
    g_download_calls = 0;
    g_download_index = -1;
    CorvaneLauncherCNetplayOps ops{};
    ops.download_mod = fake_download;
    online::OnlineState state;
    // Filled with a text so that the later check for an empty status proves it was cleared.
    std::snprintf(state.mod_status, sizeof state.mod_status, "old");
    CorvaneLauncherCNetplayModPlanEntry e{};
    std::snprintf(e.id, sizeof e.id, "hud.pkg");
    std::snprintf(e.name, sizeof e.name, "Better HUD");
    std::snprintf(e.version, sizeof e.version, "1.2.0");
    e.installed = 1;
    // The question is drawn inside a modal named "Lobby Mods", so the test has to provide that
    // parent. It is opened when it is not yet open, and EndPopup is called just when
    // BeginPopupModal returned true, as ImGui requires.
    auto draw = [&] {
        if (!ImGui::IsPopupOpen("Lobby Mods")) ImGui::OpenPopup("Lobby Mods");
        if (ImGui::BeginPopupModal("Lobby Mods", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            draw_mod_redownload_confirm(&state, &ops);
            ImGui::EndPopup();
        }
    };
    // Opens the parent modal in a frame of its own, before the question is asked.
    frame(draw);
    open_mod_redownload_confirm(3, e);
    EXPECT_TRUE(mod_redownload_confirm_pending());
    auto r = frame(draw);
    bool named = false;
    // Compares the beginning of the label, so that further text after the question does not
    // matter. The installed name and version have to be filled in.
    for (const auto& x : r) named = named || x.label.rfind("Replace your installed Better HUD 1.2.0 with the host's copy?", 0) == 0;
    EXPECT_TRUE(named);
    EXPECT_EQ(g_download_calls, 0) << "nothing is fetched before the answer";
    click("button", "Cancel", draw);
    EXPECT_FALSE(mod_redownload_confirm_pending());
    EXPECT_EQ(g_download_calls, 0);

    open_mod_redownload_confirm(3, e);
    click("button", "Replace", draw);
    EXPECT_EQ(g_download_calls, 1);
    // The index given when the question was opened is the one passed to the download, so the
    // answer applies to the same plan entry.
    EXPECT_EQ(g_download_index, 3);
    EXPECT_STREQ(state.mod_status, "") << "a started download clears the mod status";
    EXPECT_FALSE(mod_redownload_confirm_pending());
}

namespace {
std::vector<CorvaneLauncherCNetplayModPlanEntry> g_plan;
int plan_count(void*) { return int(g_plan.size()); }
int plan_entry(void*, int i, CorvaneLauncherCNetplayModPlanEntry* out) {
    if (i < 0 || size_t(i) >= g_plan.size()) return 0;
    *out = g_plan[size_t(i)];
    return 1;
}
// A required file with no path selected, which is what the modal counts as missing.
CorvaneLauncherCModResource needed(const char* id, const char* label) {
    CorvaneLauncherCModResource r{};
    PUT(r.resource_id, id);
    PUT(r.label, label);
    PUT(r.type, "file");
    r.required = 1;
    return r;
}
}  // namespace

TEST(LobbyModFiles, TheModalOpensForNewlyMissingFilesOnly) {
    FakeScreen s;
    // The list of files already shown is kept between tests. Without the reset the modal might
    // stay closed because it takes this list for an old one.
    missing_mod_files_reset();
    CorvaneLauncherCNetplayOps ops{};
    ops.mod_plan_count = plan_count;
    ops.get_mod_plan_entry = plan_entry;
    CorvaneLauncherCNetplayModPlanEntry e{};
    PUT(e.id, "cam.pkg");
    PUT(e.name, "Camera Pack");
    // Names two features, orbit and free, with an empty element between them that has to be
    // skipped.
    PUT(e.feature_ids, "orbit,,free");
    e.installed = 1;
    g_plan = {e};
    g_fake.resources = {needed("disc", "Disc image")};  // both features need the same file
    auto draw = [&] { draw_missing_mod_files_modal(s.m, s.theme, &ops, false); };
    // A popup requested while one frame is drawn may not be complete in it, so the modal is
    // examined in the second frame.
    frame(draw);
    auto r = frame(draw);
    EXPECT_TRUE(missing_mod_files_requested());
    EXPECT_NE(find(r, "text", "The host enabled mods that use files from your own copy of other games. Select them so "
                              "the match can start."),
              nullptr);
    int rows = 0;
    for (const auto& x : r) rows += x.kind == "text" && x.label == "Disc image";
    // fk_resource gives the same file for both features, so it is found twice and must be shown
    // once.
    EXPECT_EQ(rows, 1) << "two features needing a file of one label give one row";
    EXPECT_NE(find(r, "text", "(Camera Pack)"), nullptr);
    EXPECT_NE(find(r, "text", "Not selected"), nullptr);
    EXPECT_NE(find(r, "button", "Select file"), nullptr);

    click("button", "Later", draw);
    EXPECT_FALSE(missing_mod_files_requested());
    r = frame(draw);
    EXPECT_EQ(find(r, "button", "Later"), nullptr) << "the same list does not reopen it";

    // The user's "Later" applies to the list seen at that time. One more missing file makes it a
    // different list, and the modal asks again.
    g_fake.resources.push_back(needed("bios", "Other BIOS"));
    r = frame(draw);
    r = frame(draw);
    EXPECT_NE(find(r, "text", "Other BIOS"), nullptr) << "a newly missing file reopens it after Later";
    // Removes "Disc image" and leaves "Other BIOS". Nothing new is missing, so the modal neither
    // closes nor starts over.
    g_fake.resources.erase(g_fake.resources.begin());
    r = frame(draw);
    r = frame(draw);
    EXPECT_TRUE(missing_mod_files_requested()) << "a shorter list keeps it as it is";
    g_fake.resources.clear();
    frame(draw);
    r = frame(draw);
    EXPECT_FALSE(missing_mod_files_requested()) << "nothing missing: the request is withdrawn";
    EXPECT_EQ(find(r, "button", "Later"), nullptr);

    // A plan entry naming a path instead of a feature never reaches the catalog.
    PUT(g_plan[0].feature_ids, "../../etc");
    // The required file is missing again, so a valid feature id would bring the modal back. That
    // it stays closed shows the entry was skipped.
    g_fake.resources = {needed("disc", "Disc image")};
    frame(draw);
    r = frame(draw);
    EXPECT_FALSE(missing_mod_files_requested());
}

// A table of author lines with their links. The function repeatedly takes the earliest link name
// in the remaining text, so a link can be used more than once and the order of the links decides
// nothing but ties.
TEST(ModAuthorLine, LinksSplitTheTextAtTheirEarliestOccurrence) {
    struct Link {
        const char* name;
        const char* url;
    };
    struct Case {
        const char* authors;
        std::vector<Link> links;
        std::string expected;  // pieces joined by "|", links as [name]
    } cases[] = {
        {"Ann and Bob", {}, "Ann and Bob"},
        {"Ann and Bob", {{"Bob", "https://b"}, {"Ann", "https://a"}}, "[Ann]| and |[Bob]"},
        {"Ann and Bob", {{"Cat", "https://c"}}, "Ann and Bob"},
        {"Ann and Bob", {{"Ann", ""}, {"", "https://x"}}, "Ann and Bob"},  // a link needs both parts
        {"Annabel", {{"Ann", "https://1"}, {"Annabel", "https://2"}}, "[Ann]|abel"},  // a tie: the first listed
        {"Bob, Bob", {{"Bob", "https://b"}}, "[Bob]|, |[Bob]"},
        {"", {{"Bob", "https://b"}}, ""},
    };
    for (const Case& c : cases) {
        // A fresh zeroed array per case, so names from the previous case cannot remain. It holds 8
        // links, which is the limit for the lists in the table.
        CorvaneLauncherCModAuthorLink links[8] = {};
        for (size_t i = 0; i < c.links.size(); ++i) {
            PUT(links[i].name, c.links[i].name);
            PUT(links[i].url, c.links[i].url);
        }
        std::string got;
        // Joins the pieces into one string for comparison. For "Ann and Bob" with both links the
        // pieces are Ann, " and " and Bob, which gives "[Ann]| and |[Bob]". A piece without a URL
        // is plain text.
        for (const auto& p : online::split_author_line(c.authors, links, int(c.links.size())))
            got += (got.empty() ? "" : "|") + (p.url.empty() ? p.text : "[" + p.text + "]");
        EXPECT_EQ(got, c.expected) << c.authors;
    }
    CorvaneLauncherCModAuthorLink many[8] = {};
    PUT(many[0].name, "Ann");
    PUT(many[0].url, "https://a");
    // The array has 8 elements, so a count of 99 must be limited before the loop. The seven empty
    // entries match nothing, and the one piece is Ann.
    EXPECT_EQ(online::split_author_line("Ann", many, 99).size(), 1u) << "a count past 8 reads 8";
    EXPECT_EQ(online::split_author_line("Ann", many, -3).front().url, "") << "a negative count reads 0";
}

TEST(ModSearch, PackageOptionsMatchOnLabelDescriptionAndSection) {
    CorvaneLauncherCModPackage p{};
    PUT(p.package_id, "alpha");
    PUT(p.name, "Alpha");
    CorvaneLauncherCModOption o = option("v", "Volume", 2, "1");
    // The last byte is left at the zero that option() gave it, so the description is still a
    // terminated string of the greatest length. It must not push the section out of the text that
    // is searched.
    std::memset(o.description, 'd', sizeof o.description - 1);  // a description that fills its field
    PUT(o.section, "Sound");
    EXPECT_TRUE(online::mod_package_option_matches_search("sound", p, o)) << "the section after a long description";
    EXPECT_TRUE(online::mod_package_option_matches_search("VOLUME", p, o));
    EXPECT_TRUE(online::mod_package_option_matches_search("alp", p, o)) << "the package id";
    // With the package name placed after the id, the text would contain "alpha alpha". The label
    // Volume stands there, so the words are not adjacent.
    EXPECT_FALSE(online::mod_package_option_matches_search("alpha alpha", p, o)) << "the option's label stands for the name";
    EXPECT_TRUE(online::mod_package_option_matches_search("", p, o));
}

TEST(LauncherModsScreen, ALongListDrawsTheVisibleRowsInOrderWhileScrolling) {
    FakeScreen s;
    // ImGui keeps the scroll position under the window's name. Counting the runs gives a new name
    // if the test is repeated in one process, so the list starts at the top again.
    static int runs = 0;
    const std::string window = "##scrolled" + std::to_string(runs++);
    // g_window points into the local string `window`, so it has to be set back before this test
    // returns.
    g_window = window.c_str();
    // The numbers are padded to three digits, so sorting by name gives the same order as the
    // index. The first hundred are in the empty group and the rest in "Later", which makes a row's
    // number equal to its feature index.
    for (int i = 0; i < 200; ++i) {
        char id[16], name[32];
        std::snprintf(id, sizeof id, "f%03d", i);
        std::snprintf(name, sizeof name, "Feature %03d", i);
        g_fake.features.push_back(grouped(id, name, i < 100 ? "" : "Later"));
    }
    // The rows in the window (ImGui also keeps the row that last had the keyboard focus alive,
    // wherever it is).
    auto rows_of = [](const std::vector<UiRecordEntry>& r) {
        std::vector<const UiRecordEntry*> rows;
        for (const auto& e : r)
            if (e.kind == "selectable" && e.y1 > 0 && e.y0 < g_frame_height) rows.push_back(&e);
        return rows;
    };
    frame(s.draw);
    auto r = frame(s.draw);
    auto rows = rows_of(r);
    ASSERT_FALSE(rows.empty());
    EXPECT_LT(rows.size(), 30u) << "only the rows in view are drawn";
    EXPECT_EQ(rows.front()->label, "Feature 000\nPackage f000  1.0");
    const float pitch = rows[1]->y0 - rows[0]->y0;
    // Even spacing can be expected here because the first view lies within the first group, with
    // no header between its rows.
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_FLOAT_EQ(rows[i]->y0 - rows[i - 1]->y0, pitch);

    // Scroll far down the list: the rows in view are later ones, still in order and evenly spaced.
    const UiRecordEntry* first = rows.front();
    ImGuiIO& io = ImGui::GetIO();
    // ImGui sends the wheel to the window under the mouse, so the pointer has to rest on the list.
    // The frame after it lets the hover take effect.
    io.MousePos = ImVec2(first->x0 + 20, first->y0 + 10);
    frame(s.draw);
    for (int k = 0; k < 20; ++k) {
        // Set again for each frame, because ImGui clears the wheel value when a frame ends.
        io.MouseWheel = -10;
        frame(s.draw);
    }
    io.MouseWheel = 0;
    r = frame(s.draw);
    io.MousePos = ImVec2(-1, -1);
    rows = rows_of(r);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_NE(rows.front()->label, "Feature 000\nPackage f000  1.0");
    int previous = -1;
    for (const auto* e : rows) {
        // Skips the 8 characters of "Feature " and reads the number. atoi stops at the line break,
        // so "Feature 123\nPackage f123  1.0" gives 123.
        const int n = std::atoi(e->label.c_str() + 8);
        EXPECT_GT(n, previous) << e->label;
        previous = n;
    }
    EXPECT_NE(find(r, "header", "Later"), nullptr) << "the second group's header scrolled into view";
    // A click on a scrolled row (one in the middle of the view) selects that feature.
    const UiRecordEntry* middle = rows[rows.size() / 2];
    const std::string label = middle->label;
    const int n = std::atoi(label.c_str() + 8);
    press_at(ImVec2((middle->x0 + middle->x1) / 2, (middle->y0 + middle->y1) / 2), 0, s.draw);
    ImGui::GetIO().MousePos = ImVec2(-1, -1);
    // Positions and features have to agree after the rows above the view were skipped. An error in
    // that offset would select a neighbouring row.
    EXPECT_EQ(s.m->selected_mod_feature, n) << label;
    g_window = "##test";
}

// The ROM PATCH row above the catalog, for hosts that patch the game image: the switch asks for a
// file first, a chosen patch shows its path (the whole path as the tooltip) and Clear forgets it.
TEST(LauncherModsScreen, RomPatchRowForHostsThatPatchTheGame) {
    CorvaneLauncherCHost h{};
    h.platform_id = "gba";
    h.rom_patch_supported = 1;
    h.rom_patch_help_text = "The patch is applied to a copy of the game when you press PLAY.";
    LauncherOptions options{};
    LauncherTheme theme{};
    launcher_build_theme(kThemeGba, &theme);
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), &options, &h, nullptr);
    LauncherModel* m = model.get();
    auto draw = [&] { draw_mods_screen(m, theme); };

    auto r = frame(draw);
    ASSERT_NE(find(r, "checkbox", "Enable ROM patch"), nullptr);
    EXPECT_NE(find(r, "text", "No patch selected"), nullptr);
    EXPECT_NE(find(r, "text", h.rom_patch_help_text), nullptr);
    ASSERT_NE(find(r, "button", "Clear"), nullptr);
    EXPECT_TRUE(find(r, "button", "Clear")->disabled) << "nothing to clear yet";
    EXPECT_NE(find(r, "text", "This build has no mod catalog."), nullptr) << "the catalog part still follows";

    click("checkbox", "Enable ROM patch", draw);
    // There is no patch path yet, so the switch goes back to off and a message is shown in place
    // of an enabled setting without a file.
    EXPECT_EQ(m->settings.rom_patch_enabled, 0);
    r = frame(draw);
    EXPECT_NE(find(r, "text", "Select a patch file first."), nullptr);

    on_rom_patch_picked(m, "/home/player/patches/quillmoor-fix.ips");  // what Browse... hands back
    // Choosing a file also turns the patch on, so the user who tried the switch first need not
    // press it again.
    EXPECT_EQ(m->settings.rom_patch_enabled, 1);
    r = frame(draw);
    const UiRecordEntry* path = find(r, "text", "/home/player/patches/quillmoor-fix.ips");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->tooltip, "/home/player/patches/quillmoor-fix.ips");
    EXPECT_FALSE(find(r, "button", "Clear")->disabled);
    EXPECT_EQ(find(r, "text", "Select a patch file first."), nullptr) << "a new patch clears the message";

    // Turning the patch off keeps its path, which is why Clear is a separate step and can still be
    // pressed.
    click("checkbox", "Enable ROM patch", draw);
    EXPECT_EQ(m->settings.rom_patch_enabled, 0);
    click("button", "Clear", draw);
    EXPECT_STREQ(m->settings.rom_patch_path, "");
    EXPECT_NE(find(frame(draw), "text", "No patch selected"), nullptr);

    // The host is changed and the model initialised again, so the same screen is drawn for a host
    // without patch support.
    h.rom_patch_supported = 0;
    launcher_model_init(model.get(), &options, &h, nullptr);
    EXPECT_EQ(find(frame(draw), "checkbox", "Enable ROM patch"), nullptr) << "no row without the host's support";
}
