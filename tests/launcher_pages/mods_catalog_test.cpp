// The mods screen over the game's real catalog in headless frames of the whole launcher frame:
// a `.gbamod` installed through the built-in browser, a switch and an option kept in the
// catalog's "state.toml", the catalog's refusals shown word for word, and "Disable all".
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mods_catalog_fixture.h"
#include "shell/online_pages.h"
#include "shell/pages.h"
#include "shell/picker_requests.h"
#include "shell/widgets.h"
#include "shell_fixture.h"

using namespace vantor::launcher;
using mods_pages_test::RealCatalog;

namespace {

// The headless frame and the layout both use this width, and the blind press further down is
// measured back from these two edges, so a change here moves that press too.
constexpr float kW = 1100, kH = 880;

// Draws one complete frame and hands back a copy of the widgets recorded in it. The copy is taken
// while the headless frame is still alive, and later frames do not alter it.
std::vector<UiRecordEntry> frame(const std::function<void()>& draw) {
    shell_test::HeadlessFrame f(kW, kH);
    draw();
    return ui_recorded();
}
// The label must match exactly, including any "##" part. The result points into the vector passed
// in, so that vector has to outlive it; null means no such widget was recorded.
const UiRecordEntry* find(const std::vector<UiRecordEntry>& r, const std::string& kind, const std::string& label) {
    for (const auto& e : r)
        if (e.kind == kind && e.label == label) return &e;
    return nullptr;
}
const UiRecordEntry* find_prefix(const std::vector<UiRecordEntry>& r, const std::string& kind, const std::string& start) {
    // rfind with position 0 can only match at the very start, which makes this a prefix test.
    for (const auto& e : r)
        if (e.kind == kind && e.label.rfind(start, 0) == 0) return &e;
    return nullptr;
}
// ImGui sees input one frame at a time, so a click takes a frame to hover, one to press and one to
// release. The last frame moves the pointer outside the window, so nothing stays hovered for the
// next step.
void press_at(ImVec2 at, const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame(draw);
    io.MouseDown[0] = true;
    frame(draw);
    io.MouseDown[0] = false;
    frame(draw);
    io.MousePos = ImVec2(-1, -1);
    frame(draw);
}
bool click_entry(const UiRecordEntry* e, const std::function<void()>& draw, bool left_edge = false) {
    if (!e) return false;
    // The middle of the widget is the normal target. With left_edge the press lands 8 pixels
    // inside instead: for a widget from x 100 to 300 that is 108 rather than 200.
    press_at(ImVec2(left_edge ? e->x0 + 8 : (e->x0 + e->x1) / 2, (e->y0 + e->y1) / 2), draw);
    return true;
}
// The first frame lets the effects of an earlier step reach the layout; the position is then read
// from the second. The temporary vector lives until the whole return expression ends, so the entry
// is still valid inside click_entry.
bool click(const std::string& kind, const std::string& label, const std::function<void()>& draw) {
    frame(draw);
    return click_entry(find(frame(draw), kind, label), draw);
}

struct CatalogPage : ::testing::Test {
    RealCatalog cat;
    std::function<void()> draw;
    DesktopPickers none;  // no desktop picker: the built-in browser answers
    void SetUp() override {
        // Fatal here means the test body is skipped and the catalog's own error is printed, while
        // TearDown still runs.
        ASSERT_NE(cat.provider, nullptr) << cat.error;
        launcher_set_desktop_pickers(&none);
        cat.m->screen = 4;
        draw = [this] { draw_launcher_frame(cat.m, cat.theme, int(kW)); };
    }
    void TearDown() override {
        // Both the browser and the picker pointer are global. They are reset here so that an open
        // browser does not leak into the next test and no pointer to the member "none" outlives
        // the fixture.
        builtin_browser_abandon();
        launcher_set_desktop_pickers(nullptr);
    }
    // Install through the built-in browser: the button, the archive's row, "Use selected file".
    void install_through_browser(const fs::path& archive) {
        // A failed ASSERT in this helper leaves only the helper; the calling test carries on with
        // its next line.
        ASSERT_TRUE(click("button", "Install .gbamod", draw));
        ASSERT_TRUE(g_builtin_browser.open) << "no desktop picker: the built-in browser opens";
        EXPECT_STREQ(g_builtin_browser.title, "Install Mod Package");
        EXPECT_EQ(g_builtin_browser.patterns, (std::vector<std::string>{"*.gbamod"}));
        EXPECT_EQ(g_builtin_browser.filter_description, "GBA mod package");
        // Sets the folder directly instead of clicking through to it; the frames that follow draw
        // its rows.
        std::snprintf(g_builtin_browser.directory, sizeof g_builtin_browser.directory, "%s",
                      archive.parent_path().c_str());
        frame(draw);
        // The row's label carries an ImGui id after "##", so only the file name and that marker
        // are matched.
        ASSERT_TRUE(click_entry(find_prefix(frame(draw), "selectable", archive.filename().string() + "##"), draw));
        ASSERT_TRUE(click("button", "Use selected file", draw));
        EXPECT_FALSE(g_builtin_browser.open);
    }
};

}  // namespace

TEST_F(CatalogPage, InstallSwitchAndOptionPersistInTheStateFile) {
    auto r = frame(draw);
    EXPECT_NE(find(r, "text", "No mod features installed."), nullptr);
    install_through_browser(cat.archive());
    EXPECT_STREQ(cat.m->status_text, "Package installed. Changes apply when you press PLAY.");
    EXPECT_EQ(read_text(cat.mods / "packages" / "test.pack" / "1.0" / "readme.txt"), "Read me.");

    r = frame(draw);
    EXPECT_NE(find(r, "text", "Package installed. Changes apply when you press PLAY."), nullptr);
    // The feature "main" names no group and is listed under "General"; the other two share
    // "Display".
    EXPECT_NE(find(r, "header", "General"), nullptr);
    EXPECT_NE(find(r, "header", "Display"), nullptr);
    ASSERT_NE(find(r, "selectable", "Faster text\ntest.pack package  1.0"), nullptr);
    click("selectable", "Faster text\ntest.pack package  1.0", draw);
    r = frame(draw);
    EXPECT_NE(find(r, "text", "Faster text"), nullptr) << "the pane shows the selected feature";
    EXPECT_NE(find(r, "text", "From test.pack package 1.0"), nullptr);
    EXPECT_NE(find(r, "text", "Dialogue boxes fill at once."), nullptr);

    ASSERT_TRUE(click("checkbox", "##enabled/main", draw));
    EXPECT_NE(cat.state().find("id = \"main\"\nenabled = true\n"), std::string::npos) << cat.state();

    ASSERT_TRUE(click("checkbox", "Show clock", draw));
    // Option values are stored as quoted text, even for a switch, unlike the bare "enabled" flag.
    EXPECT_NE(cat.state().find("clock = \"true\""), std::string::npos) << cat.state();

    // The stepped number: 19 is written as 18 once the field is left.
    frame(draw);
    // Steps count from the minimum, so 3, 8, 13 and 18 are allowed. 19 goes to 18, since the next
    // step, 23, is above the maximum of 20.
    ASSERT_TRUE(click_entry(find(frame(draw), "input", "Lines per box"), draw, true));
    ImGui::GetIO().AddInputCharactersUTF8("19");
    // The queued characters reach the field only as frames run.
    frame(draw);
    frame(draw);
    press_at(ImVec2(kW - 40, kH - 130), draw);  // the empty foot of the feature pane
    frame(draw);
    EXPECT_NE(cat.state().find("lines = \"18\""), std::string::npos) << cat.state();

    // A fresh catalog reads the same choices back.
    std::string error;
    // Reopening on the same folder makes the catalog load from disk, so the flag checked below
    // comes from the saved file.
    ASSERT_TRUE(mod_catalog_open(cat.mods, kTestGame, kTestRomSha1, &error)) << error;
    CorvaneLauncherCModFeature f{};
    const CorvaneLauncherCModProvider* p = gba_mod_catalog();
    for (int i = 0; i < p->mod_feature_count(p->context); ++i) {
        CorvaneLauncherCModFeature x{};
        if (p->mod_get_feature(p->context, i, &x) && !std::strcmp(x.feature_id, "main")) f = x;
    }
    EXPECT_EQ(f.enabled, 1u);
}

TEST_F(CatalogPage, AChoiceThatCannotBeSavedIsUndoneAndSaysWhy) {
    install_through_browser(cat.archive());
    // One successful save first, so there is known content to compare with after the failed one.
    ASSERT_TRUE(click("checkbox", "##enabled/hud", draw));
    const std::string saved = cat.state();
    ASSERT_NE(saved.find("id = \"hud\"\nenabled = true\n"), std::string::npos) << saved;
    // The state's temporary name is taken by a folder: the write fails.
    const fs::path blocker = cat.mods / ("state.toml." + std::to_string(getpid()) + ".tmp");
    // The child folder keeps the blocker from being empty, so a plain remove cannot clear it. The
    // process id matches because the catalog runs inside the test's own process.
    fs::create_directories(blocker / "x");
    ASSERT_TRUE(click("checkbox", "##enabled/main", draw));
    EXPECT_STREQ(cat.m->status_text, "cannot write mod state");
    EXPECT_EQ(cat.state(), saved);
    CorvaneLauncherCModFeature f{};
    for (int i = 0; i < cat.provider->mod_feature_count(nullptr); ++i) {
        CorvaneLauncherCModFeature x{};
        if (cat.provider->mod_get_feature(nullptr, i, &x) && !std::strcmp(x.feature_id, "main")) f = x;
    }
    EXPECT_EQ(f.enabled, 0u) << "the switch the file does not hold is not kept either";
    fs::remove_all(blocker);
}

TEST_F(CatalogPage, RefusalsVerbatimAndDisableAll) {
    install_through_browser(cat.archive());
    // Same manifest under another file name: the refusal goes by package id and version, not by
    // the archive's name.
    install_through_browser(cat.archive("again.gbamod"));
    EXPECT_STREQ(cat.m->status_text, "test.pack 1.0 is already installed");
    auto r = frame(draw);
    EXPECT_NE(find(r, "text", "test.pack 1.0 is already installed"), nullptr);

    ASSERT_TRUE(click("checkbox", "##enabled/main", draw));
    ASSERT_TRUE(click("checkbox", "##enabled/hud", draw));
    ASSERT_TRUE(click("radio", "Installed packages", draw));
    r = frame(draw);
    EXPECT_NE(find(r, "selectable", "test.pack package\n1.0"), nullptr);
    ASSERT_TRUE(click("button", "Remove", draw));
    // Both buttons read "Remove" on screen; the hidden id tells the confirming one from the first.
    ASSERT_TRUE(click("button", "Remove##confirm", draw));
    EXPECT_STREQ(cat.m->status_text, "Disable this package's features before removing it.");
    EXPECT_TRUE(fs::exists(cat.mods / "packages" / "test.pack" / "1.0"));

    ASSERT_TRUE(click("radio", "Features", draw));
    ASSERT_TRUE(click("button", "Disable all", draw));
    EXPECT_STREQ(cat.m->status_text, "All mod features disabled. Changes apply on PLAY.");
    // Disabled features stay in the file with an explicit false rather than being dropped.
    EXPECT_NE(cat.state().find("id = \"main\"\nenabled = false\n"), std::string::npos) << cat.state();
    EXPECT_NE(cat.state().find("id = \"hud\"\nenabled = false\n"), std::string::npos) << cat.state();

    ASSERT_TRUE(click("radio", "Installed packages", draw));
    // The same two clicks as before now succeed, because no feature of the package is enabled any
    // more.
    ASSERT_TRUE(click("button", "Remove", draw));
    ASSERT_TRUE(click("button", "Remove##confirm", draw));
    EXPECT_FALSE(fs::exists(cat.mods / "packages" / "test.pack" / "1.0")) << cat.m->status_text;
    r = frame(draw);
    EXPECT_NE(find(r, "text", "No matching packages."), nullptr);
    EXPECT_NE(find(r, "text", "Install or select a package to configure it."), nullptr);
}
