// Pages drawn in headless ImGui frames, read back through the widget recorder: registry and
// layouts, the settings panels, the frame's navigation and the setup wizard.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "model/device_accessors.h"
#include "shell/pages.h"
#include "shell/picker_requests.h"
#include "shell/shell_services.h"
#include "shell_fixture.h"
#include "page_frames.h"

using namespace vantor::launcher;

using namespace shell_test::pages;

// A lookup yields a row only if the id is in the caller's list, has a row in the panel table and
// is visible for this model. Each null case below breaks exactly one of these conditions, and a
// null list or null panel is tolerated as well.
TEST(PanelRegistry, FindRules) {
    Host host;
    LauncherModel* m = host.init();
    // The list carries no length, so the closing nullptr is what ends the search.
    const char* list[] = {"game", "solar", "unknown", "save", nullptr};
    EXPECT_EQ(find_launcher_panel(nullptr, "game", m), nullptr);
    EXPECT_EQ(find_launcher_panel(list, "controller", m), nullptr);  // not listed
    EXPECT_EQ(find_launcher_panel(list, "unknown", m), nullptr);     // listed, no row
    EXPECT_EQ(find_launcher_panel(list, "save", m), nullptr);        // gba: no battery save offered
    ASSERT_NE(find_launcher_panel(list, "solar", m), nullptr);
    // The descriptor changed after the model was set up, so init runs again before the lookup.
    // With the sensor off, the same list that just yielded "solar" must yield nothing for it.
    host.h.solar_sensor = 0;
    m = host.init();
    EXPECT_EQ(find_launcher_panel(list, "solar", m), nullptr);
    EXPECT_STREQ(find_launcher_panel(list, "game", m)->id, "game");
    EXPECT_EQ(launcher_panel_by_id("nope"), nullptr);
    EXPECT_FALSE(launcher_panel_visible(nullptr, m));
    int rows = 0;
    // The table ends at a row whose id is null. Adding or removing a panel changes the count
    // expected here.
    for (const LauncherPanel* p = launcher_panel_table(); p->id; ++p) ++rows;
    EXPECT_EQ(rows, 12);
}

// Checks both sides of the breakpoint: 820 gives the two column children, and 819, one unit less,
// gives a single stack without them. The width is passed to the page as well as to the frame, so
// the two must be changed together.
TEST(Dashboard, TwoColumnsFrom820) {
    Host host;
    LauncherModel* m = host.init();
    auto wide = frame(820, 700, [&] { draw_dashboard(m, host.theme, 820); });
    EXPECT_TRUE(has(wide, "child", "dash_l"));
    EXPECT_TRUE(has(wide, "child", "dash_r"));
    EXPECT_TRUE(g_game_tile_fill_column);
    auto narrow = frame(819, 700, [&] { draw_dashboard(m, host.theme, 819); });
    EXPECT_FALSE(has(narrow, "child", "dash_l"));
    EXPECT_TRUE(has(narrow, "panel", "game"));
    EXPECT_TRUE(has(narrow, "panel", "controller"));
    const UiRecordEntry* game = find(narrow, "panel", "game");
    const UiRecordEntry* ctrl = find(narrow, "panel", "controller");
    EXPECT_GT(ctrl->y0, game->y0);  // one below the other
}

// Compares recorded rectangles rather than fixed coordinates, so the test survives changes of font
// or spacing as long as the panels keep their order and alignment.
TEST(SettingsPage, GbaColumnsAndPanels) {
    Host host;
    LauncherModel* m = host.init();
    launcher_check_bios(m);
    ASSERT_TRUE(launcher_bios_not_builtin(m));
    frame(1280, 900, [&] { draw_settings_page(m, host.theme); });  // children measure their height
    // Only this second frame is examined, because positions that depend on a child's height are
    // not settled in the first one.
    auto r = frame(1280, 900, [&] { draw_settings_page(m, host.theme); });
    EXPECT_TRUE(g_settings_two_column);
    for (const char* c : {"set_l", "set_r", "set_r_system", "set_r_solar"}) EXPECT_TRUE(has(r, "child", c)) << c;
    EXPECT_TRUE(has(r, "panel", "hotkeys"));
    const auto* left = find(r, "child", "set_l");
    const auto* right = find(r, "child", "set_r");
    const auto* system = find(r, "child", "set_r_system");
    const auto* hk = find(r, "panel", "hotkeys");
    EXPECT_LT(left->x1, right->x0);
    EXPECT_NEAR(system->x0, right->x0, 0.5);
    // The system child shares its left edge with set_r but starts below its bottom edge, so the
    // right column is a stack of separate children and not one tall child.
    EXPECT_GT(system->y0, right->y1);
    // The hotkeys panel has to clear whichever column is taller, hence the maximum of the left
    // column's bottom and the bottom of the solar child.
    EXPECT_GT(hk->y0, std::max(left->y1, find(r, "child", "set_r_solar")->y1));
    EXPECT_LT(hk->x0, right->x0);  // across the full width

    auto one = frame(500, 900, [&] { draw_settings_page(m, host.theme); });
    EXPECT_FALSE(g_settings_two_column);
    // In one column the order from top to bottom is set_l, set_r, set_r_system, all starting at
    // the same left edge.
    EXPECT_GT(find(one, "child", "set_r")->y0, find(one, "child", "set_l")->y1);
    EXPECT_NEAR(find(one, "child", "set_r")->x0, find(one, "child", "set_l")->x0, 0.5);
    EXPECT_GT(find(one, "child", "set_r_system")->y0, find(one, "child", "set_r")->y1);
}

// Drawing the panel is what repairs an out-of-range scale: the clamped value is written back into
// the settings, not just displayed. The range is 1 to 6, so 0 becomes 1, 9 becomes 6, and 3 stays.
TEST(VideoPanel, CompactRowsAndScaleClamp) {
    Host host;
    LauncherModel* m = host.init();
    struct Case { int stored; int after; } cases[] = {{0, 1}, {9, 6}, {3, 3}};
    for (const auto& c : cases) {
        m->settings.window_scale = c.stored;
        auto r = frame(1280, 900, [&] { draw_video_panel(m, host.theme); });
        EXPECT_EQ(m->settings.window_scale, c.after) << c.stored;
        EXPECT_TRUE(has(r, "label", "Window scale"));
        EXPECT_TRUE(has(r, "label", "Fullscreen"));
        EXPECT_TRUE(has(r, "label", "Linear filtering"));
        EXPECT_FALSE(has(r, "label", "Rewind"));
    }
    // A control ends at the panel's right edge.
    auto r = frame(1280, 900, [&] { draw_video_panel(m, host.theme); });
    const auto* panel = find(r, "panel", "disp");
    // The combo is recorded under its current value. It reads "3x" because the last case of the
    // loop left window_scale at 3, so reordering the cases would break this lookup.
    const auto* combo = find(r, "combo", "3x");
    ASSERT_TRUE(panel && combo);
    // The right edge is expected one window padding inside the panel, with 2 px of tolerance.
    EXPECT_NEAR(combo->x1, panel->x1 - ImGui::GetStyle().WindowPadding.x, 2.0);
}

// The volume moves in steps of 5 and stops at 100: from 100, "-" gives 95, the first "+" gives 100
// again and the second "+" changes nothing.
TEST(AudioPanel, VolumeStepsAndTooltip) {
    Host host;
    host.options.volume = 100;
    LauncherModel* m = host.init();
    auto draw = [&] { draw_audio_panel(m, host.theme); };
    auto r = frame(700, 600, draw);
    ASSERT_TRUE(has(r, "text", "100%"));
    EXPECT_EQ(find(r, "button", "+")->tooltip, "Adjust the game's output volume.");
    EXPECT_EQ(find(r, "label", "Volume")->tooltip, "Adjust output volume without changing game speed.");
    // The assertion inside click returns from click alone. If the button is missing, this test
    // carries on and the volume check below fails too.
    click(700, 600, "-", draw);
    EXPECT_EQ(m->settings.volume, 95);
    click(700, 600, "+", draw);
    click(700, 600, "+", draw);
    EXPECT_EQ(m->settings.volume, 100);
    // The slider works on any int, so a local variable is enough here. Its recorded label combines
    // the value with a remark that depends on it: 15 ms and 200 ms get different ones.
    int v = 15;
    auto s = frame(700, 600, [&] { draw_audio_buffer_slider("##b", &v); });
    EXPECT_TRUE(has(s, "slider", "15 ms - Experimental"));
    v = 200;
    s = frame(700, 600, [&] { draw_audio_buffer_slider("##b", &v); });
    EXPECT_TRUE(has(s, "slider", "200 ms - More reserve"));
}

namespace {
std::string g_title;
std::vector<std::string> g_patterns;
std::string g_filter;
// Takes the place of the desktop's open-file dialog. It keeps the title, patterns and filter in
// the globals above for the test to compare, turns null texts into empty strings, and returns 0
// without touching the output buffer.
int record_open(const char* title, const char* const* p, int n, const char* filter, char*, size_t) {
    g_title = title ? title : "";
    g_patterns.assign(p, p + n);
    g_filter = filter ? filter : "";
    return 0;
}
// Reports the fake pickers as available, so that Browse goes to record_open.
bool yes() { return true; }
}  // namespace

// Follows the BIOS row through its two states: with no path there is no Clear button, and with a
// path Clear appears with its warning. In between, Browse is pressed to see what it asks of the
// file dialog.
TEST(SystemPanel, GbaBiosRow) {
    Host host;
    LauncherModel* m = host.init();
    auto draw = [&] { draw_system_panel(m, host.theme); };
    auto r = frame(700, 600, draw);
    EXPECT_TRUE(has(r, "text", "GBA BIOS required"));
    EXPECT_FALSE(has(r, "button", "Clear"));
    DesktopPickers fake;
    fake.available = yes;
    fake.open_file = record_open;
    // The fake is a local variable installed through a global setter, so it is taken out again
    // right after the click, before it goes out of scope.
    launcher_set_desktop_pickers(&fake);
    click(700, 600, "Browse", draw);
    launcher_set_desktop_pickers(nullptr);
    EXPECT_EQ(g_title, "Select Game Boy Advance BIOS (gba_bios.bin)");
    EXPECT_EQ(g_patterns, (std::vector<std::string>{"*.bin", "*.rom"}));
    EXPECT_EQ(g_filter, "BIOS image (.bin .rom)");
    // The path is written by hand since record_open delivers none. The row only needs a non-empty
    // path here; the test creates no such file.
    std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/bios/gba_bios.bin");
    r = frame(700, 600, draw);
    ASSERT_TRUE(has(r, "button", "Clear"));
    EXPECT_EQ(find(r, "button", "Clear")->tooltip,
              "Remove this selection. A GBA BIOS is required before the game can launch.");
}

// A full-sun value of 0 counts as not set. Drawing the panel must leave it at 0, otherwise merely
// opening the page would change the user's settings.
TEST(SolarPanel, FullSunShownNotWritten) {
    Host host;
    LauncherModel* m = host.init();
    m->settings.solar_full_sun = 0;
    m->settings.solar_source = 0;
    auto r = frame(700, 600, [&] { draw_solar_panel(m, host.theme); });
    EXPECT_EQ(m->settings.solar_full_sun, 0);
    // The check mark is part of the button's label and marks the selected source: 0 is Live, 1 is
    // Fixed. A lookup of plain "Live" would not find this button.
    EXPECT_TRUE(has(r, "button", "Live \xE2\x9C\x93"));
    EXPECT_TRUE(has(r, "text", "(not set \xE2\x80\x94 sensor stays dark)"));
    EXPECT_TRUE(has(r, "text", "us"));
    m->settings.solar_source = 1;
    r = frame(700, 600, [&] { draw_solar_panel(m, host.theme); });
    EXPECT_TRUE(has(r, "button", "Fixed \xE2\x9C\x93"));
    EXPECT_FALSE(has(r, "label", "Postal code"));
}

// Checks the column count at three widths, and that two hotkeys with the same key name each other
// in their tooltips.
TEST(HotkeysPanel, ColumnsAndConflicts) {
    Host host;
    LauncherModel* m = host.init();
    // Clears the texts init may have filled in, so that the only clash is the one set up below.
    for (int i = 0; i < 20; ++i) m->hotkey_text[i][0] = 0;
    std::strcpy(m->hotkey_text[0], "F5");
    std::strcpy(m->hotkey_text[2], "F5");
    // Two equal "(unbound)" texts must not count as a conflict, which is why a pair of them is set
    // up next to the F5 pair.
    std::strcpy(m->hotkey_text[4], "(unbound)");
    std::strcpy(m->hotkey_text[5], "(unbound)");
    struct Case { float width; int columns; } cases[] = {{600, 2}, {200, 1}, {1200, 3}};
    for (const auto& c : cases) {
        // The frame is wider than the child inside it. For the 600 case the frame is 600 + 48 + 48
        // = 696 wide and the child 600 + 48 + 2 = 650, so the child's width, not the frame's,
        // decides the columns.
        auto r = frame(c.width + 2 * 24 + 2 * 24, 900, [&] {
            ImGui::BeginChild("w", ImVec2(c.width + 2 * 24 + 2, 0));
            draw_hotkeys_panel(m, host.theme);
            ImGui::EndChild();
        });
        std::vector<float> first_row;
        float y = -1;
        for (const auto& e : r)
            if (e.kind == "button") {
                // The first button found fixes the row. Every button within 1 px of that height
                // belongs to it, so the size of first_row is the number of columns. The -1 means
                // that no button has been seen yet.
                if (y < 0) y = e.y0;
                if (std::abs(e.y0 - y) < 1) first_row.push_back(e.x0);
            }
        EXPECT_EQ(int(first_row.size()), c.columns) << c.width;
        // gba offers 8 hotkeys, and the three solar keys with a solar sensor.
        int buttons = 0;
        for (const auto& e : r) buttons += e.kind == "button";
        // 8 + 3 = 11, because Host switches the solar sensor on by default.
        EXPECT_EQ(buttons, 11);
        int conflicts = 0;
        for (const auto& e : r)
            if (e.kind == "button" && e.label == "F5") {
                ++conflicts;
                // Both F5 buttons pass through this check and each names the other one, so either
                // text is accepted. The count below makes sure that both were seen.
                EXPECT_TRUE(e.tooltip == "Also assigned to Pause" || e.tooltip == "Also assigned to Fullscreen") << e.tooltip;
            }
        EXPECT_EQ(conflicts, 2);
        for (const auto& e : r) {
            if (e.label == "(unbound)") {
                EXPECT_EQ(e.tooltip, "");
            }
        }
    }
}

TEST(LauncherFrame, NavigationAndBack) {
    Host host;
    LauncherModel* m = host.init();
    auto draw = [&] { draw_launcher_frame(m, host.theme, 1280); };
    // The launcher frame opens its own top-level window, so frame() must not wrap it in another.
    // The flag is a global shared with the other tests and is set back at the end.
    g_bare = true;
    auto r = frame(1280, 800, draw);
    ASSERT_TRUE(has(r, "button", "Settings"));
    EXPECT_FALSE(has(r, "button", "Mods"));
    EXPECT_FALSE(has(r, "button", "Credits"));
    EXPECT_TRUE(has(r, "accent", ""));
    EXPECT_TRUE(has(r, "child", "body"));
    const auto* s = find(r, "button", "Settings");
    EXPECT_NEAR(s->x1 - s->x0, 110, 0.5);
    click(1280, 800, "Settings", draw);
    // The page shows in m->screen: 0 is the starting page and 1 is Settings. "< Back" returns from
    // 1 to 0.
    EXPECT_EQ(m->screen, 1);
    click(1280, 800, "< Back", draw);
    EXPECT_EQ(m->screen, 0);

    // An empty provider is enough to make the Mods button appear. It was absent in the first
    // frame, when no provider was set.
    CorvaneLauncherCModProvider p{};
    m->mod_provider = &p;
    // Setting closing makes the model count as not editable, which greys out Mods but still leaves
    // it a tooltip.
    m->closing = 1;  // not editable
    r = frame(1280, 800, draw);
    ASSERT_TRUE(has(r, "button", "Mods"));
    EXPECT_TRUE(find(r, "button", "Mods")->disabled);
    EXPECT_EQ(find(r, "button", "Mods")->tooltip, "Please select a valid game disc first.");
    // The provider is a local variable, so the model's pointer to it is cleared before the test
    // ends.
    m->mod_provider = nullptr;
    m->closing = 0;
    g_bare = false;
}

// The wizard appears only if the host has build tools as well as the open flag. The second half
// takes build_tools away, leaves the flag set, and expects nothing to be drawn at all.
TEST(SetupWizard, GbaNeedsBiosAndRom) {
    Host host;
    host.h.build_tools = 1;
    host.h.setup_wizard_flag = 1;
    LauncherModel* m = host.init();
    m->setup_wizard_open = 1;
    ASSERT_TRUE(launcher_wizard_shown(m));
    auto draw = [&] { draw_setup_wizard_modal(m, host.theme); };
    frame(1280, 800, draw);
    auto r = frame(1280, 800, draw);
    EXPECT_TRUE(has(r, "text", "Setup required"));
    EXPECT_TRUE(has(r, "text", "1. GBA BIOS (required)"));
    EXPECT_TRUE(has(r, "text", "2. ROM image"));
    EXPECT_TRUE(has(r, "text", "Select your verified Game Boy Advance ROM (.gba)."));
    const auto* go = find(r, "button", "Continue to launcher");
    ASSERT_NE(go, nullptr);
    EXPECT_TRUE(go->disabled);
    EXPECT_EQ(go->tooltip, "Select a ROM first");
    click(1280, 800, "Quit", draw);
    // Quit asks the launcher to close through action 2, the same value the loop's script hook
    // sets. It does not mark the setup as done, so the wizard stays open.
    EXPECT_EQ(m->action, 2);
    EXPECT_TRUE(m->setup_wizard_open);

    host.h.build_tools = 0;
    m = host.init();
    m->setup_wizard_open = 1;
    EXPECT_FALSE(launcher_wizard_shown(m));
    r = frame(1280, 800, [&] { draw_setup_wizard_modal(m, host.theme); });
    EXPECT_TRUE(r.empty());
}

TEST(Widgets, FitFunctions) {
    // Measuring text needs a current font, which exists only inside an ImGui frame, so the whole
    // test runs within one.
    shell_test::HeadlessFrame f;
    EXPECT_EQ(fit_text_to_width("", 10), "");
    // Even when no letter fits, the result is the bare "...", although that is wider than the
    // limit of 1.
    EXPECT_EQ(fit_text_to_width("W", 1), "...");
    const float two = ImGui::CalcTextSize("M\xC3\xBC...").x;
    // The limit is exactly the width of the expected result, so a text that just fits must be
    // kept. The cut falls after the two-byte letter and never inside it.
    EXPECT_EQ(fit_text_to_width("M\xC3\xBC" "nchen", two), "M\xC3\xBC...");
    char out[64];
    // This variant keeps the end of a path and puts the ellipsis in front. The literal is split
    // because "f" is a hex digit and would otherwise be read as part of the escape before it.
    fit_text_tail_to_width("/very/long/path/to/file.gba", ImGui::CalcTextSize("\xE2\x80\xA6" "file.gba").x, out, sizeof out);
    EXPECT_STREQ(out, "\xE2\x80\xA6" "file.gba");
    // Three two-byte letters are cut to two. The extra 0.5 keeps rounding in the measured width
    // from costing another letter.
    fit_text_tail_to_width("/a/\xC3\xBC\xC3\xBC\xC3\xBC", ImGui::CalcTextSize("\xE2\x80\xA6\xC3\xBC\xC3\xBC").x + 0.5f, out, sizeof out);
    EXPECT_STREQ(out, "\xE2\x80\xA6\xC3\xBC\xC3\xBC");
    ImGui::Begin("w");
    ui_recorded().clear();
    draw_image_fit(0, 100, 50, 40, 40);
    EXPECT_NEAR(ui_recorded().back().x1 - ui_recorded().back().x0, 40, 0.1);
    // A 100 x 50 image in a 40 x 40 box is scaled by the smaller of 40/100 and 40/50, that is 0.4,
    // which gives 40 x 20.
    draw_image_fit(7, 100, 50, 40, 40);
    EXPECT_NEAR(ui_recorded().back().y1 - ui_recorded().back().y0, 20, 0.1);
    ImGui::End();
}

// The number and width of the binding cells depend on the platform, the input source and
// bindings_in_settings. A row has either one cell of 160 or two of 118.
TEST(ControllerPage, BindingCellsBySourceAndProfile) {
    struct Case { const char* platform; int source; int owned; int buttons_per_cell; float width; const char* header; } cases[] = {
        {"GAME BOY ADVANCE", 1, 0, 1, 160, "INPUT BINDINGS - PLAYER 1"},
        {"GAME BOY ADVANCE", 2, 0, 2, 118, "INPUT BINDINGS - PLAYER 1"},
        {"GAME BOY ADVANCE", 2, 1, 1, 160, "INPUT BINDINGS - PLAYER 1"},
        {"GAME BOY", 1, 0, 2, 118, "KEYBOARD BINDINGS - PLAYER 1"},
    };
    for (const auto& c : cases) {
        Host host(c.platform, "");
        host.h.bindings_in_settings = c.owned;
        host.options.player_source[0] = c.source;
        LauncherModel* m = host.init();
        m->settings.player_source[0] = c.source;
        auto r = frame(1280, 900, [&] { draw_controller_page(m, host.theme); });
        ASSERT_TRUE(has(r, "text", c.header)) << c.platform << " " << c.source;
        // The cells of button 0 (Up): the buttons right of its name on the same row.
        const UiRecordEntry* name = find(r, "text", "Up");
        ASSERT_NE(name, nullptr);
        int cells = 0;
        // Picks out the cells by position: within 12 px of the height of the "Up" text, and
        // starting at most 300 px to the right of its end. This keeps buttons elsewhere on the
        // page out of the count.
        for (const auto& e : r)
            if (e.kind == "button" && std::abs(e.y0 - name->y0) < 12 && e.x0 > name->x1 && e.x0 < name->x1 + 300) {
                ++cells;
                EXPECT_NEAR(e.x1 - e.x0, c.width, 0.5) << c.platform;
                if (c.buttons_per_cell == 2 && c.source == 2) {
                    EXPECT_NE(e.tooltip.find("binding. Both inputs"), std::string::npos);
                }
            }
        EXPECT_EQ(cells, c.buttons_per_cell) << c.platform << " " << c.source << " " << c.owned;
    }
}

// Auto mapping advances while the page is drawn: when a frame finds that the capture for the
// current step has ended, it starts the capture for the next button.
TEST(ControllerPage, AutoMapStepsThroughKeys) {
    Host host;
    LauncherModel* m = host.init();
    m->settings.player_source[0] = 1;
    auto draw = [&] { draw_controller_page(m, host.theme); };
    click(1280, 900, "Auto Map All", draw);
    ASSERT_EQ(g_auto_map_player, 0);
    auto r = frame(1280, 900, draw);
    EXPECT_TRUE(m->capture_active);
    EXPECT_EQ(m->capture_index, 0);
    EXPECT_TRUE(has(r, "button", "Cancel Auto Map"));
    const int steps = launcher_controller_button_count(m, 0);
    char status[96];
    // The step shown counts from 1 while capture_index counts from 0, so index 0 reads "1/"
    // followed by the number of buttons.
    std::snprintf(status, sizeof status, "Auto Map 1/%d - press Up", steps);
    EXPECT_TRUE(has(r, "text", status));
    launcher_cancel_capture(m);  // as a stored key does
    r = frame(1280, 900, draw);
    EXPECT_EQ(m->capture_index, 1);
    click(1280, 900, "Cancel Auto Map", draw);
    // A step of -1 means that no auto mapping is running.
    EXPECT_EQ(g_auto_map_step, -1);
}

// The profile buttons' rename dialogs: each platform's dialog opens on the player's pad name,
// stays open across frames, hands OK's name to its own platform's rename, refuses an empty name
// and closes on Cancel. Without a usable gamepad the buttons are greyed out, without tooltips.
std::string g_renamed;
TEST(ControllerPage, RenameDialogsByPlatform) {
    struct Case { const char* platform; const char* button; const char* title; const char* prompt; const char* tag; } cases[] = {
        {"SUPER NINTENDO", "Rename", "Rename Controller", "Display name for this controller:", "snes"},
        {"NINTENDO 64", "Rename Gamepad", "Rename Gamepad", "Display name for this gamepad:", "n64"},
        {"PLAYSTATION", "Rename Gamepad", "Rename Gamepad", "Display name for this gamepad:", "psx"},
    };
    // Each platform's service writes its own tag into g_renamed, so a dialog calling the wrong
    // platform's rename shows up in the text. The struct is local and is uninstalled after the
    // loop.
    ShellServices s;
    s.snes_profile_rename = [](LauncherModel*, int player, const char* name) { g_renamed = "snes " + std::to_string(player) + " " + name; };
    s.n64_profile_rename = [](LauncherModel*, int player, const char* name) { g_renamed = "n64 " + std::to_string(player) + " " + name; };
    s.psx_profile_rename = [](LauncherModel*, int player, const char* name) { g_renamed = "psx " + std::to_string(player) + " " + name; };
    launcher_set_shell_services(&s);
    for (const auto& c : cases) {
        Host host(c.platform, "");
        LauncherModel* m = host.init();
        ASSERT_NE(m->platform_profile, nullptr) << c.platform;
        ASSERT_STREQ(m->platform_profile->short_id, c.tag);
        auto draw = [&] { draw_controller_page(m, host.theme); };
        m->settings.player_source[0] = 1;
        auto r = frame(1280, 900, draw);
        const UiRecordEntry* b = find(r, "button", c.button);
        ASSERT_NE(b, nullptr) << c.platform;
        EXPECT_TRUE(b->disabled) << c.platform;
        for (const auto& e : r) {
            // Takes in the buttons on the same row as the rename button, within 4 px, so its
            // neighbours are checked without listing their labels per platform.
            if (e.kind == "button" && std::abs(e.y0 - b->y0) < 4) {
                EXPECT_TRUE(e.disabled) << c.platform << " " << e.label;
                EXPECT_TRUE(e.tooltip.empty()) << c.platform << " " << e.label;
            }
        }

        // Source 2 together with a GUID and a pad name makes the gamepad usable. This is the state
        // in which the row's buttons come alive.
        m->settings.player_source[0] = 2;
        std::snprintf(m->settings.player_guid[0], sizeof m->settings.player_guid[0], "%s", "030000005e0400008e02");
        std::snprintf(m->player_pad_name[0], sizeof m->player_pad_name[0], "%s", "Arcade Stick");
        g_renamed.clear();
        r = frame(1280, 900, draw);
        // (psx has no Save Profile beside the source combo; its binding table carries one.)
        if (const UiRecordEntry* save = std::strcmp(c.tag, "psx") ? find(r, "button", "Save Profile") : nullptr) {
            EXPECT_FALSE(save->disabled);
            EXPECT_EQ(save->tooltip, "Store this controller's mapping, name and deadzone so it comes back next time it is selected");
        }
        click(1280, 900, c.button, draw);
        r = frame(1280, 900, draw);
        ASSERT_TRUE(has(r, "modal", c.title)) << c.platform;
        EXPECT_TRUE(has(r, "text", c.prompt)) << c.platform;
        EXPECT_FALSE(find(r, "button", "OK")->disabled);
        click(1280, 900, "OK", draw);
        // The service receives the player counted from 1, so index 0 arrives as 1 and the N64 case
        // reads "n64 1 Arcade Stick".
        EXPECT_EQ(g_renamed, std::string(c.tag) + " 1 Arcade Stick");
        EXPECT_FALSE(has(frame(1280, 900, draw), "modal", c.title)) << c.platform;

        // An empty name: OK is greyed out and stores nothing; Cancel closes.
        m->player_pad_name[0][0] = 0;
        // Emptied again so that the name stored by the first OK can't be mistaken for one stored
        // by the greyed-out OK.
        g_renamed.clear();
        click(1280, 900, c.button, draw);
        r = frame(1280, 900, draw);
        ASSERT_TRUE(has(r, "modal", c.title)) << c.platform;
        EXPECT_TRUE(find(r, "button", "OK")->disabled);
        click(1280, 900, "OK", draw);
        EXPECT_TRUE(g_renamed.empty()) << g_renamed;
        EXPECT_TRUE(has(frame(1280, 900, draw), "modal", c.title)) << c.platform;
        click(1280, 900, "Cancel", draw);
        EXPECT_FALSE(has(frame(1280, 900, draw), "modal", c.title)) << c.platform;
    }
    launcher_set_shell_services(nullptr);
}

// Of the six files three survive: folders starting with an underscore, files starting with a dot
// and other final extensions are skipped. The extension matches in any case, so CRT.GLSLP counts.
TEST(ShaderPresets, ScanNamesAndMatching) {
    shell_test::TempDir t;
    const auto shaders = t.dir("assets/shaders");
    t.dir("assets/shaders/crt");
    t.dir("assets/shaders/_hidden");
    for (const char* f : {"crt/crt-geom.glslp", "_hidden/x.glsl", ".dot.glsl", "CRT.GLSLP", "shader.glsl.txt", "scan_lines.glsl"})
        t.file(std::string("assets/shaders/") + f);
    launcher_set_base_path_for_tests((t.path.native() + "/").c_str());
    scan_shader_presets();  // the folder is fixed at the first scan
    launcher_set_base_path_for_tests(nullptr);
    std::vector<std::string> names;
    for (const auto& p : g_shader_presets) names.push_back(p.name);
    // Names come from the path below the shaders folder: separators become spaces and words get a
    // capital, so crt/crt-geom.glslp turns into "Crt Crt Geom". The list is in sorted order, which
    // the index 1 below relies on.
    EXPECT_EQ(names, (std::vector<std::string>{"CRT", "Crt Crt Geom", "Scan Lines"}));
    // The two spellings differ by a "./" yet name the same file, so the comparison can't be a
    // plain text one. An empty path or a file that does not exist matches nothing.
    EXPECT_TRUE(shader_preset_matches(g_shader_presets[1].path, (shaders / "crt/./crt-geom.glslp").c_str()));
    EXPECT_FALSE(shader_preset_matches(g_shader_presets[1].path, ""));
    EXPECT_FALSE(shader_preset_matches(g_shader_presets[1].path, (shaders / "gone.glsl").c_str()));
}

// Draws the game panel of a disc platform twice: without a disc, when each checklist value is a
// dash, and with a failed one.
TEST(GamePanel, DiscLayoutChecklist) {
    Host host("PLAYSTATION", "psx");
    LauncherModel* m = host.init();
    auto r = frame(1280, 900, [&] { draw_game_panel(m, host.theme); });
    EXPECT_TRUE(has(r, "text", "No disc selected"));
    int dashes = 0;
    for (const auto& e : r) dashes += e.kind == "text" && e.label == "\xE2\x80\x94";
    EXPECT_EQ(dashes, 4);
    EXPECT_FALSE(has(r, "text", "No ROM loaded"));
    // The disc state is filled in by hand, so no image has to exist: the panel draws from the
    // model's fields, where verdict 3 gives the failure text and sbi_state 1 gives "Missing".
    m->rom_loaded = 1;
    std::strcpy(m->rom_path, "/x.cue");
    m->disc_info.verdict = 3;
    m->disc_info.sbi_state = 1;
    r = frame(1280, 900, [&] { draw_game_panel(m, host.theme); });
    EXPECT_TRUE(has(r, "text", "Disc verification failed"));
    EXPECT_TRUE(has(r, "text", "Missing"));
}

TEST(PakTile, ColumnsAndTitles) {
    Host host("NINTENDO 64", "n64");
    host.h.controller_pak_max = 4;
    host.h.transfer_pak_support = 1;
    host.h.player_count = 4;
    LauncherModel* m = host.init();
    const int n = launcher_controller_pak_count(m);
    ASSERT_GE(n, 4);
    // The call is a toggle, so it is made only for players without a pak; otherwise it would
    // switch off one that is already there.
    for (int p = 0; p < 4; ++p)
        if (!launcher_controller_pak_kind(m, p)) launcher_toggle_controller_pak(m, p);
    auto r = frame(1000 + 48, 900, [&] { draw_tpak_tile(m, host.theme); });
    std::vector<const UiRecordEntry*> paks;
    for (const auto& e : r)
        if (e.kind == "pak") paks.push_back(&e);
    ASSERT_EQ(paks.size(), 4u);
    // Index 2 is level with index 0 and index 3 lies below them, so at this width a row holds
    // three tiles.
    EXPECT_NEAR(paks[0]->y0, paks[2]->y0, 0.5);  // three on the first row
    EXPECT_GT(paks[3]->y0, paks[0]->y1);       // the fourth starts a new one
    EXPECT_TRUE(has(r, "header", "PLAYER 3 - TRANSFER PAK"));
}
