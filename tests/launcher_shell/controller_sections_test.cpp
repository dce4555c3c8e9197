// The controller page's motion meter, 3D-camera keys, PlayStation binding tables and the input
// source list with stored PlayStation pad profiles, in headless frames per platform.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model/device_accessors.h"
#include "page_frames.h"
#include "shell/shell_services.h"

using namespace vantor::launcher;
using namespace shell_test::pages;

namespace {

// The pad list is a global shared by the tests, so this replaces it rather than adding to it. An
// empty list means nothing is plugged in, and tests that fill the list empty it again before they
// end.
void set_pads(std::initializer_list<ShellGamepad> pads) {
    g_launcher_gamepad_count = 0;
    for (const ShellGamepad& g : pads) g_launcher_gamepad_list[g_launcher_gamepad_count++] = g;
}
// Name and GUID are cut to the size of their arrays and always terminated. The sample is in rad/s
// and is stored even when the gyro flag is off, which lets a test check that the page ignores it.
ShellGamepad pad(int instance, const char* name, const char* guid, bool gyro = false, float sample = 0) {
    ShellGamepad g;
    g.instance = instance;
    std::snprintf(g.name, sizeof g.name, "%s", name);
    std::snprintf(g.guid, sizeof g.guid, "%s", guid);
    g.has_gyro = gyro ? 1 : 0;
    g.gyro = sample;
    return g;
}
// Assigns the pad to a zero-based player; 2 is the source kind for a gamepad, as 1 is for the
// keyboard. This does not plug the pad in: set_pads does that separately, so a test can have an
// assigned pad that is missing.
void use_pad(LauncherModel* m, int p, const ShellGamepad& g) {
    launcher_set_player_device(m, p, 2, g.instance, g.name, g.guid);
}

// Keeps the order in which the entries were recorded, so a result can be compared with an expected
// list. The entries are copies and stay valid when the frame they came from is replaced.
std::vector<UiRecordEntry> with_kind(const std::vector<UiRecordEntry>& r, const std::string& kind) {
    std::vector<UiRecordEntry> out;
    for (const auto& e : r)
        if (e.kind == kind) out.push_back(e);
    return out;
}

}  // namespace

// Each row is one gyro reading run through a new host and model. The expected output is -sample *
// sensitivity * 128, clamped to 1536 either way: 0.5 * 2 gives -128, while 10 * 2 would give -2560
// and stops at -1536. The last two rows carry a sample of 3 that must read as zero, first because
// the pad has no gyro and then because it is not plugged in.
TEST(ControllerPage, GyroMeterReadsPlayerOnesPad) {
    struct Case {
        float sample, sensitivity;
        bool gyro, plugged;
        const char* line;
        const char* readout;
        const char* needle;
        float fraction;
    } cases[] = {
        {0.5f, 2.0f, true, true, "Motion Pad", "Output -128 / 1536   Sensor +0.50 rad/s", "ok", -128.0f / 1536},
        {10.0f, 2.0f, true, true, "Motion Pad", "Output -1536 / 1536   Sensor +10.00 rad/s", "ok", -1.0f},
        {-1.0f, 1.0f, true, true, "Motion Pad", "Output +128 / 1536   Sensor -1.00 rad/s", "ok", 128.0f / 1536},
        {3.0f, 1.0f, false, true, "Selected controller has no gyro sensor", "Output +0 / 1536   Sensor +0.00 rad/s",
         "warning", 0},
        {3.0f, 1.0f, true, false, "No gyro controller detected", "Output +0 / 1536   Sensor +0.00 rad/s", "warning", 0},
    };
    for (const auto& c : cases) {
        Host host;
        host.h.gyro_available = 1;
        LauncherModel* m = host.init();
        const ShellGamepad g = pad(7, "Motion Pad", "0300aa", c.gyro, c.sample);
        use_pad(m, 0, g);
        if (c.plugged) set_pads({g});
        else set_pads({});
        // Set after init so that the row's value is the one the page draws with.
        m->settings.gyro_sensitivity = c.sensitivity;
        auto draw = [&] { draw_controller_page(m, host.theme); };
        // The first frame is thrown away: ImGui lays some things out from the sizes of the
        // previous frame, so the checks use the second one.
        frame(1280, 900, draw);
        auto r = frame(1280, 900, draw);
        EXPECT_TRUE(has(r, "header", "MOTION")) << c.readout;
        EXPECT_TRUE(has(r, "slider", "##gyrosens"));
        EXPECT_TRUE(has(r, "text", c.line)) << c.line;
        EXPECT_TRUE(has(r, "text", c.readout)) << c.readout;
        const UiRecordEntry* meter = find(r, "meter", "##gyro_meter");
        // The needle is recorded under its state as label, "ok" for a live reading and "warning"
        // when there is none, so finding it checks the state too.
        const UiRecordEntry* needle = find(r, "needle", c.needle);
        // Stops here if either is missing, since the lines below read through both pointers.
        ASSERT_TRUE(meter && needle) << c.readout;
        // The needle sits at the centre plus half the meter width times the fraction.
        const float w = meter->x1 - meter->x0;
        EXPECT_NEAR(w, 360.0f, 0.5f);
        EXPECT_NEAR(meter->y1 - meter->y0, 26.0f, 0.5f);
        // For -128 / 1536 the offset is 360 * (-1/12) * 0.5 = -15 pixels, left of the centre. A
        // fraction of -1 gives -180, the left end.
        EXPECT_NEAR(needle->x0 - (meter->x0 + meter->x1) / 2, w * c.fraction * 0.5f, 0.01f) << c.readout;
    }
    set_pads({});
}

// Measures the needle against its own resting place instead of the meter's edges, then switches
// the page to the second player. The sample is changed directly in the global pad list between
// frames, so the page has to read it afresh on each draw.
TEST(ControllerPage, GyroMeterNeedlePositionAndPlayerTwo) {
    Host host;
    host.h.gyro_available = 1;
    LauncherModel* m = host.init();
    ShellGamepad centred = pad(3, "Tilt", "0300bb", true, 0);
    use_pad(m, 0, centred);
    set_pads({centred});
    m->settings.gyro_sensitivity = 1.0f;
    auto draw = [&] { draw_controller_page(m, host.theme); };
    frame(1280, 900, draw);
    // The position is copied out in the same expression, so it can be compared with later frames.
    const float centre = find(frame(1280, 900, draw), "needle", "ok")->x0;
    // Full scale to the left: 12 rad/s clamps at -1536, the needle at the meter's left end.
    g_launcher_gamepad_list[0].gyro = 12.0f;
    const float left = find(frame(1280, 900, draw), "needle", "ok")->x0;
    // Half of the 360 pixel meter. With sensitivity 1, 12 * 128 is exactly 1536, the smallest
    // sample that reaches the end.
    EXPECT_NEAR(centre - left, 180.0f, 0.5f);
    g_launcher_gamepad_list[0].gyro = -12.0f;
    const float right = find(frame(1280, 900, draw), "needle", "ok")->x0;
    EXPECT_NEAR(right - centre, 180.0f, 0.5f);

    // Player 2's page has no motion section.
    m->controller_player = 1;
    // The gyro flag, the pad and player one's assignment are unchanged, so the player index alone
    // makes the section go away.
    auto r = frame(1280, 900, draw);
    EXPECT_FALSE(has(r, "header", "MOTION"));
    EXPECT_FALSE(has(r, "slider", "##gyrosens"));
    set_pads({});
}

namespace {

// A mod catalogue behind the provider's C-style callbacks. The static functions get the catalogue
// back from the context pointer, so it has to outlive the provider that points to it, and changing
// its list changes what the provider reports.
struct FakeCatalog {
    std::vector<CorvaneLauncherCModFeature> features;
    static int count(void* ctx) { return int(static_cast<FakeCatalog*>(ctx)->features.size()); }
    // Returns 1 and fills the output for a valid index; for a negative or too large one it returns
    // 0 and leaves the output untouched.
    static int get(void* ctx, int32_t i, CorvaneLauncherCModFeature* out) {
        auto* c = static_cast<FakeCatalog*>(ctx);
        if (i < 0 || size_t(i) >= c->features.size()) return 0;
        *out = c->features[size_t(i)];
        return 1;
    }
};
// The braces zero the fields that are not set here, so a feature differs from an empty one only in
// its id and two flags.
CorvaneLauncherCModFeature feature(const char* id, bool enabled, bool camera) {
    CorvaneLauncherCModFeature f{};
    std::snprintf(f.feature_id, sizeof f.feature_id, "%s", id);
    f.enabled = enabled;
    f.camera_feature = camera;
    return f;
}
// The service lambdas capture nothing, so they count their calls in these globals.
int g_camera_fills = 0, g_camera_resets = 0;

}  // namespace

// The section needs one feature that is both enabled and a camera feature, and the page of player
// one. The second row has an enabled feature and a camera feature, but not in the same entry, so
// it must not count.
TEST(ControllerPage, CameraSectionForAnEnabledCameraMod) {
    FakeCatalog catalog;
    CorvaneLauncherCModProvider provider{};
    provider.context = &catalog;
    provider.mod_feature_count = FakeCatalog::count;
    provider.mod_get_feature = FakeCatalog::get;
    ShellServices s;
    // Stands in for the key name lookup. The twelve texts become the labels of the binding
    // buttons, which is how the test finds and clicks them.
    s.fill_nes_camera_rows = [](LauncherModel* m) {
        ++g_camera_fills;
        for (int j = 0; j < 12; ++j) std::snprintf(m->nes_camera_text[j], sizeof m->nes_camera_text[j], "Keypad %d", j);
    };
    s.nes_reset_camera_keys = [](LauncherModel*) { ++g_camera_resets; };
    launcher_set_shell_services(&s);
    struct Case { std::vector<CorvaneLauncherCModFeature> features; int player; bool shown; } cases[] = {
        {{}, 0, false},
        {{feature("hud", true, false), feature("cam", false, true)}, 0, false},  // camera mod not enabled
        {{feature("hud", true, false), feature("cam", true, true)}, 0, true},
        {{feature("cam", true, true)}, 1, false},  // player 2
    };
    for (const auto& c : cases) {
        // The provider points at this catalogue, so replacing the list is enough to set up the
        // next row.
        catalog.features = c.features;
        Host host("NINTENDO ENTERTAINMENT SYSTEM", "nes");
        host.h.mod_provider = &provider;
        LauncherModel* m = host.init();
        // Set on the model as well as on the host, so the page sees the catalogue whatever init
        // takes over.
        m->mod_provider = &provider;
        m->controller_player = c.player;
        auto draw = [&] { draw_controller_page(m, host.theme); };
        frame(1280, 1200, draw);
        auto r = frame(1280, 1200, draw);
        EXPECT_EQ(has(r, "header", "3D CAMERA"), c.shown) << c.features.size() << " " << c.player;
        if (!c.shown) continue;
        for (const char* action : {"Look up", "Roll right", "Sprites larger", "Toggle Darid 3D"})
            EXPECT_TRUE(has(r, "text", action)) << action;
        EXPECT_TRUE(has(r, "text", "Right stick left"));
        // The last of the twelve bindings, index 11, which shows that the list is drawn to its
        // end.
        EXPECT_TRUE(has(r, "button", "Keypad 11"));
        g_camera_resets = 0;
        // The label carries the binding's index, so the capture must open for index 2.
        click(1280, 1200, "Keypad 2", draw);
        EXPECT_TRUE(m->camera_capture_active);
        EXPECT_EQ(m->camera_capture_index, 2);
        r = frame(1280, 1200, draw);
        EXPECT_TRUE(has(r, "button", "[ press a key... ]"));
        // The prompt takes the place of the key name on the button being captured.
        EXPECT_FALSE(has(r, "button", "Keypad 2"));
        EXPECT_TRUE(has(r, "text", "Listening... (Esc cancels, Backspace unbinds)"));
        // Clicked while the capture is still open, so the reset button has to work in that state
        // too.
        click(1280, 1200, "Reset Camera Bindings", draw);
        EXPECT_EQ(g_camera_resets, 1);
        // How often the page refills the texts is left open; it has to do so at least once.
        EXPECT_GT(g_camera_fills, 0);
    }
    // The services are a local passed by address, so they are unregistered before the test
    // returns.
    launcher_set_shell_services(nullptr);
}

namespace {
// A log of service calls as text, holding the arguments, so one comparison checks both which
// service ran and what it was given. Tests clear it just before the action they check.
std::vector<std::string> g_calls;
}

// With a gamepad as player one's source the page shows a table of pad bindings. The test checks
// its layout, the capture with its wait for release, and saving.
TEST(ControllerPage, PlayStationGamepadTable) {
    ShellServices s;
    s.psx_profile_save = [](LauncherModel*, int player) { g_calls.push_back("save " + std::to_string(player)); };
    s.gamepad_idle = [](int) { return false; };  // the pad still holds a button
    launcher_set_shell_services(&s);
    Host host("PLAYSTATION", "psx");
    LauncherModel* m = host.init();
    const ShellGamepad g = pad(4, "Dual Pad", "0300cc");
    set_pads({g});
    use_pad(m, 0, g);
    // The indices are player, button and slot. Slot 2 holds the pad binding; slots 0 and 1 are the
    // primary and alternate keys. Labels made from the button index let the checks below find a
    // button by number.
    for (int b = 0; b < 24; ++b) std::snprintf(m->bind_text[0][b][2], 32, "Btn%d", b);
    // An empty text counts as unbound and is drawn as "(unbound)".
    m->bind_text[0][9][2][0] = 0;  // L2 unbound
    auto draw = [&] { draw_controller_page(m, host.theme); };
    frame(1280, 900, draw);
    auto r = frame(1280, 900, draw);
    EXPECT_TRUE(has(r, "text", "GAMEPAD BINDINGS - PLAYER 1"));
    EXPECT_FALSE(has(r, "text", "INPUT BINDINGS - PLAYER 1"));
    EXPECT_TRUE(has(r, "button", "(unbound)"));
    // Rows hold Up / Cross / L1 side by side, then Down / Circle / L2 ...
    const UiRecordEntry* up = find(r, "button", "Btn0");
    const UiRecordEntry* cross = find(r, "button", "Btn6");
    const UiRecordEntry* l1 = find(r, "button", "Btn8");
    const UiRecordEntry* down = find(r, "button", "Btn1");
    const UiRecordEntry* r3 = find(r, "button", "Btn13");
    ASSERT_TRUE(up && cross && l1 && down && r3);
    // Equal tops mean the same row, and rising left edges give the column order.
    EXPECT_FLOAT_EQ(up->y0, cross->y0);
    EXPECT_FLOAT_EQ(up->y0, l1->y0);
    EXPECT_LT(up->x0, cross->x0);
    EXPECT_LT(cross->x0, l1->x0);
    EXPECT_GT(down->y0, up->y0);
    EXPECT_FLOAT_EQ(down->x0, up->x0);
    EXPECT_FLOAT_EQ(r3->x0, l1->x0);  // R3 closes the third column
    EXPECT_NEAR(up->x1 - up->x0, 140.0f, 0.5f);

    // A click opens the capture; the pad is not idle, so it waits for the release first.
    click(1280, 900, "Btn6", draw);
    EXPECT_TRUE(m->capture_active);
    EXPECT_TRUE(m->capture_from_pad);
    EXPECT_EQ(m->capture_index, 6);
    // The button that made the click possible could otherwise be taken as the new binding, so a
    // pad that is not idle must be let go first.
    EXPECT_TRUE(m->capture_wait_release);
    r = frame(1280, 900, draw);
    EXPECT_TRUE(has(r, "button", "[ release button... ]"));
    EXPECT_TRUE(has(r, "text", "Release Button (Esc cancels, Backspace unbinds)"));
    // The fake gamepad_idle never reports an idle pad, so the wait is ended by hand to reach the
    // second prompt.
    m->capture_wait_release = 0;
    r = frame(1280, 900, draw);
    EXPECT_TRUE(has(r, "text", "Map an input to Cross (Esc cancels, Backspace unbinds)"));
    // Closes the capture so that the Save Profile click below meets the normal page.
    launcher_cancel_capture(m);

    g_calls.clear();
    click(1280, 900, "Save Profile", draw);
    ASSERT_EQ(g_calls.size(), 1u);
    // The service takes a one-based player, so model index 0 arrives as 1.
    EXPECT_EQ(g_calls[0], "save 1");
    EXPECT_TRUE(has(frame(1280, 900, draw), "text", "Input Profile Saved!"));
    launcher_set_shell_services(nullptr);
    set_pads({});
}

// With the keyboard as source each button has a primary and an alternate cell. The test covers the
// marking of keys bound twice, the tooltips, clearing by right-click, key capture and saving.
TEST(ControllerPage, PlayStationKeyTableDuplicatesAndClear) {
    ShellServices s;
    // Players are one-based here, hence the -1 for the model's array. The fake empties the text
    // itself, as the page draws its cells from there.
    s.set_key_slot = [](LauncherModel* m, int player, int button, int slot, int key) {
        g_calls.push_back("slot " + std::to_string(player) + " " + std::to_string(button) + " " + std::to_string(slot) +
                          " " + std::to_string(key));
        m->bind_text[player - 1][button][slot][0] = 0;
    };
    s.psx_save_player_keys = [](LauncherModel*, int player) { g_calls.push_back("keys " + std::to_string(player)); };
    launcher_set_shell_services(&s);
    Host host("PLAYSTATION", "psx");
    LauncherModel* m = host.init();
    // Source kind 1 is the keyboard, which needs no name or GUID. This is what makes the page
    // choose the key table.
    launcher_set_player_device(m, 0, 1, 0, nullptr, nullptr);
    for (int b = 0; b < 24; ++b) {
        std::snprintf(m->bind_text[0][b][0], 32, "K%d", b);
        // An alternate is stored with this text but drawn as "-".
        std::snprintf(m->bind_text[0][b][1], 32, "%s", "(unbound)");
    }
    std::snprintf(m->bind_text[0][5][1], 32, "%s", "K6");  // Circle's alternate is Cross's primary
    auto draw = [&] { draw_controller_page(m, host.theme); };
    frame(1280, 900, draw);
    auto r = frame(1280, 900, draw);
    EXPECT_TRUE(has(r, "text", "KEYBOARD BINDINGS - PLAYER 1"));
    EXPECT_TRUE(has(r, "text", "  (click to rebind, right-click to clear; yellow = bound more than once)"));
    // A separate record is made for each cell whose key is bound more than once, so one clash
    // between two cells gives two.
    const auto dups = with_kind(r, "duplicate");
    ASSERT_EQ(dups.size(), 2u);  // both cells holding K6
    EXPECT_EQ(dups[0].label, "K6");
    // The alternate of an unbound slot reads "-"; 24 of them but one.
    int dashes = 0;
    // Each comparison adds 0 or 1. Of the 24 alternates only Circle's holds a key, which leaves
    // 23.
    for (const auto& e : with_kind(r, "button")) dashes += e.label == "-";
    EXPECT_EQ(dashes, 23);
    // Tooltips name the other button.
    const UiRecordEntry* cross = nullptr;
    // Two buttons read K6, and the first one recorded is wanted. Cross is drawn in an earlier row
    // than Circle, so that is Cross's primary cell. The pointer refers into r, which must not be
    // replaced while it is in use.
    for (const auto& e : r)
        if (e.kind == "button" && e.label == "K6" && !cross) cross = &e;
    ASSERT_NE(cross, nullptr);
    EXPECT_EQ(cross->tooltip,
              "Primary bind: K6\nAlso bound to: Circle\nClick to rebind (key or mouse button), right-click to clear");
    const UiRecordEntry* up = find(r, "button", "K0");
    ASSERT_NE(up, nullptr);
    // Without a clash the line naming other buttons is left out altogether.
    EXPECT_EQ(up->tooltip, "Primary bind: K0\nClick to rebind (key or mouse button), right-click to clear");
    EXPECT_NEAR(up->x1 - up->x0, 112.0f, 0.5f);

    // A right-click clears that slot only; on "-" it does nothing.
    g_calls.clear();
    ImGuiIO& io = ImGui::GetIO();
    // ImGui sees a click as a change of button state between frames, so hovering, pressing and
    // releasing each get a frame of their own.
    io.MousePos = ImVec2((up->x0 + up->x1) / 2, (up->y0 + up->y1) / 2);
    frame(1280, 900, draw);
    io.MouseDown[1] = true;
    frame(1280, 900, draw);
    io.MouseDown[1] = false;
    frame(1280, 900, draw);
    // Moves the pointer off the page so that no cell is hovered in the frames that follow.
    io.MousePos = ImVec2(-1, -1);
    ASSERT_EQ(g_calls.size(), 1u);
    // Player 1, button 0 (Up), slot 0 and key 0, where key 0 stands for no key. The single entry
    // shows that the alternate was left alone.
    EXPECT_EQ(g_calls[0], "slot 1 0 0 0");

    // A click on an alternate opens its key capture and names it in the hint.
    click(1280, 900, "K6", draw);
    EXPECT_TRUE(m->capture_active);
    // Tells a key capture from the pad capture that the gamepad table opens.
    EXPECT_FALSE(m->capture_from_pad);
    r = frame(1280, 900, draw);
    EXPECT_TRUE(has(r, "button", "[ press... ]"));
    EXPECT_TRUE(has(r, "text", "Map a key to Cross (Esc cancels, Backspace unbinds)"));
    launcher_cancel_capture(m);
    g_calls.clear();
    click(1280, 900, "Save Profile", draw);
    ASSERT_EQ(g_calls.size(), 1u);
    // The same button saves through psx_save_player_keys when the source is the keyboard, again
    // with a one-based player.
    EXPECT_EQ(g_calls[0], "keys 1");
    launcher_set_shell_services(nullptr);
}

namespace {
// One saved pad profile as the fake services report it; the flag says whether the name was given
// by the user.
struct StoredProfile { const char* guid; const char* name; bool custom; };
std::vector<StoredProfile> g_stored;
std::vector<int> g_applied;
}  // namespace

// Draws the source list by itself, without the controller page. On "psx" it joins stored profiles
// with plugged pads by GUID; on the default host it lists just the plugged pads.
TEST(InputSourceSelector, StoredPlayStationProfilesAndDuplicates) {
    ShellServices s;
    s.psx_profile_count = [] { return int(g_stored.size()); };
    // Follows the same rule as the mod catalogue: an index out of range returns 0 and writes
    // nothing. Texts are cut to the buffer sizes the caller passes.
    s.psx_profile_get = [](int n, char* guid, int gs, char* name, int ns) {
        if (n < 0 || size_t(n) >= g_stored.size()) return 0;
        std::snprintf(guid, size_t(gs), "%s", g_stored[size_t(n)].guid);
        std::snprintf(name, size_t(ns), "%s", g_stored[size_t(n)].name);
        return 1;
    };
    // Looks the profile up by GUID and answers 0 for one that is not stored.
    s.psx_profile_has_custom_name = [](const char* guid) {
        for (const auto& p : g_stored)
            if (std::strcmp(p.guid, guid) == 0) return p.custom ? 1 : 0;
        return 0;
    };
    s.psx_profile_apply = [](LauncherModel*, int p) { g_applied.push_back(p); };
    launcher_set_shell_services(&s);

    // psx: a stored profile whose pad is unplugged, and two identical plugged pads (one GUID).
    g_stored = {{"0300dd", "Living Room Pad", true}, {"0300ee", "Controller 0300ee", false}};
    // Both pads share the GUID of the second stored profile, so that profile is not listed as
    // disconnected.
    set_pads({pad(1, "Twin Pad", "0300ee"), pad(2, "Twin Pad", "0300ee")});
    Host host("PLAYSTATION", "psx");
    LauncherModel* m = host.init();
    auto draw = [&] { draw_input_source_selector(m, 0); };
    frame(800, 600, draw);
    auto r = frame(800, 600, draw);
    std::vector<std::string> labels;
    for (const auto& e : with_kind(r, "selectable")) labels.push_back(e.label);
    // The twins are folded into one entry because they share a GUID, and the unplugged profile is
    // marked as such and comes before them.
    const std::vector<std::string> want = {"None", "Keyboard", "Living Room Pad (disconnected)", "Twin Pad"};
    EXPECT_EQ(labels, want);
    g_applied.clear();
    ImGuiIO& io = ImGui::GetIO();
    const UiRecordEntry* stored = find(r, "selectable", "Living Room Pad (disconnected)");
    ASSERT_NE(stored, nullptr);
    io.MousePos = ImVec2((stored->x0 + stored->x1) / 2, (stored->y0 + stored->y1) / 2);
    frame(800, 600, draw);
    io.MouseDown[0] = true;
    frame(800, 600, draw);
    io.MouseDown[0] = false;
    frame(800, 600, draw);
    io.MousePos = ImVec2(-1, -1);
    // Choosing an unplugged profile still makes the source a gamepad and keeps its GUID.
    EXPECT_EQ(m->settings.player_source[0], 2);
    EXPECT_STREQ(m->settings.player_guid[0], "0300dd");
    EXPECT_EQ(m->settings.player_pad[0], 1);  // instance 0: slot 1
    ASSERT_EQ(g_applied.size(), 1u);
    // This service gets the zero-based player, unlike psx_profile_save, which counts from one.
    EXPECT_EQ(g_applied[0], 0);
    r = frame(800, 600, draw);
    const UiRecordEntry* chosen = find(r, "selectable", "Living Room Pad (disconnected)");
    // The chosen entry must stay in the list although its pad is still unplugged.
    ASSERT_NE(chosen, nullptr);

    // Player 2 sees the stored pad as taken by player 1.
    r = frame(800, 600, [&] { draw_input_source_selector(m, 1); });
    const UiRecordEntry* taken = find(r, "selectable", "Living Room Pad (disconnected)");
    ASSERT_NE(taken, nullptr);
    // A source held by one player is shown to the other but cannot be chosen.
    EXPECT_TRUE(taken->disabled);

    // Elsewhere identical pads are listed twice and nothing stored shows.
    Host gba;
    LauncherModel* g = gba.init();
    r = frame(800, 600, [&] { draw_input_source_selector(g, 0); });
    labels.clear();
    for (const auto& e : with_kind(r, "selectable")) labels.push_back(e.label);
    // The stored profiles and services are still in place here, so it is the platform that hides
    // them. With nothing folded, the second twin gets a number to tell it apart.
    const std::vector<std::string> generic = {"None", "Keyboard", "Twin Pad", "Twin Pad (2)"};
    EXPECT_EQ(labels, generic);
    set_pads({});
    r = frame(800, 600, [&] { draw_input_source_selector(g, 0); });
    const UiRecordEntry* none = find(r, "selectable", "(no gamepad connected)");
    ASSERT_NE(none, nullptr);
    // The placeholder only informs, so it is drawn disabled.
    EXPECT_TRUE(none->disabled);
    g_stored.clear();
    launcher_set_shell_services(nullptr);
}

// The multiplier is stored as a whole number and divided by the host's divisor. With a divisor of
// 10, the range 10 to 50 means 1.0x to 5.0x.
TEST(ControllerPage, FastForwardSpeedInTenths) {
    static const char* const kNames[2] = {"Rewind", "Fast-forward"};
    Host host;
    host.h.shortcut_names = kNames;
    // Has to match the length of the name array, which is passed as a bare pointer.
    host.h.shortcut_count = 2;
    host.h.fast_forward_divisor = 10;
    host.h.fast_forward_min = 10;
    host.h.fast_forward_max = 50;
    LauncherModel* m = host.init();
    auto draw = [&] { draw_controller_page(m, host.theme); };
    frame(1280, 1400, draw);
    auto r = frame(1280, 1400, draw);
    EXPECT_TRUE(has(r, "text", "FAST FORWARD"));
    const UiRecordEntry* slider = find(r, "slider", "##ff_slider");
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->tooltip,
              "Set fast-forward speed in 0.1 steps. Music and sound also speed up. Normal play remains at the original speed.");
    click(1280, 1400, "3x", draw);
    // 3 times the divisor of 10; the 5x button below gives 50, which is also the upper limit.
    EXPECT_EQ(m->settings.fast_forward_multiplier, 30);
    click(1280, 1400, "5x", draw);
    EXPECT_EQ(m->settings.fast_forward_multiplier, 50);
    // Without a scale above 1 the block is not drawn.
    host.h.fast_forward_divisor = 1;
    // The changed divisor is taken in through a new init. The draw lambda captures m by reference,
    // so it draws the new model without being made again.
    m = host.init();
    EXPECT_FALSE(has(frame(1280, 1400, draw), "text", "FAST FORWARD"));
}

// Runs the same page over six consoles to show which sections depend on the console and which do
// not.
TEST(ControllerPage, NewSectionsOnEveryProfile) {
    // The motion meter follows the host's gyro flag and the camera keys an enabled camera mod,
    // whatever the console; the PlayStation tables replace the generic one only on "psx".
    FakeCatalog catalog;
    catalog.features = {feature("cam", true, true)};
    CorvaneLauncherCModProvider provider{};
    provider.context = &catalog;
    provider.mod_feature_count = FakeCatalog::count;
    provider.mod_get_feature = FakeCatalog::get;
    struct Case { const char* platform; const char* id; const char* table_header; } cases[] = {
        {"GAME BOY ADVANCE", "gba", "INPUT BINDINGS - PLAYER 1"},
        {"PLAYSTATION", "psx", "KEYBOARD BINDINGS - PLAYER 1"},
        {"SUPER NINTENDO", "snes", "INPUT BINDINGS - PLAYER 1"},
        {"NINTENDO 64", "n64", "INPUT BINDINGS - PLAYER 1"},
        {"NINTENDO ENTERTAINMENT SYSTEM", "nes", "KEYBOARD BINDINGS - PLAYER 1"},
        {"GAME BOY", "gb", "KEYBOARD BINDINGS - PLAYER 1"},
    };
    for (const auto& c : cases) {
        Host host(c.platform, c.id);
        host.h.gyro_available = 1;
        host.h.mod_provider = &provider;
        LauncherModel* m = host.init();
        m->mod_provider = &provider;
        ASSERT_NE(m->platform_profile, nullptr) << c.platform;
        auto draw = [&] { draw_controller_page(m, host.theme); };
        frame(1280, 1600, draw);
        auto r = frame(1280, 1600, draw);
        EXPECT_TRUE(has(r, "header", "MOTION")) << c.platform;
        // Relies on an empty pad list, which is why the earlier tests clear theirs.
        EXPECT_TRUE(has(r, "text", "No gyro controller detected")) << c.platform;
        EXPECT_TRUE(has(r, "header", "3D CAMERA")) << c.platform;
        const bool psx = std::strcmp(c.id, "psx") == 0;
        // Compared with a bool instead of expected true, so the hint must be present on "psx" and
        // absent on the other five.
        EXPECT_EQ(has(r, "text", "  (click to rebind, right-click to clear; yellow = bound more than once)"), psx)
            << c.platform;
        bool header = false;
        // Looks at each text that names player one's bindings and passes if one of them is exactly
        // the expected heading.
        for (const auto& e : r)
            if (e.kind == "text" && e.label.find("BINDINGS - PLAYER 1") != std::string::npos)
                header = header || e.label == c.table_header;
        EXPECT_TRUE(header) << c.platform;
    }
}
