// Gamepad assignment and controller profiles from synthetic gamepad lists: SUPER NINTENDO in
// config.ini's Controller sections, PlayStation in its input.ini store.
#include "controls/pad_specs.h"
#include "controls_test_support.h"

using namespace controls_test;
using namespace vantor::launcher;

namespace {

LauncherGamepadInfo pad(int id, const char* name, const char* guid) {
    LauncherGamepadInfo g{};
    g.instance_id = id;
    std::strcpy(g.name, name);
    std::strcpy(g.guid, guid);
    return g;
}
constexpr const char* kG1 = "03000000aaaa0000bbbb000011110000";
constexpr const char* kG2 = "03000000cccc0000dddd000022220000";

class Profiles : public ControlsTest {
protected:
    std::unique_ptr<LauncherModel> on(const char* id, int players) {
        auto m = model_for(id);
        m->player_count = players;
        for (int p = 0; p < players; ++p) m->settings.player_source[p] = 2;
        controls_load_bindings(m.get(), path("config.ini").c_str(), path("keybinds.ini").c_str());
        return m;
    }
};

TEST_F(Profiles, DefaultNames) {
    char n[64];
    controls_default_pad_name("", n);
    EXPECT_STREQ(n, "Controller");
    controls_default_pad_name("abcdefg", n);
    EXPECT_STREQ(n, "Controller abcdefg");
    controls_default_pad_name("0123456789", n);
    EXPECT_STREQ(n, "Controller \xE2\x80\xA6" "23456789");
}

TEST_F(Profiles, SnesOnePadTwoPlayers) {
    auto m = on("snes", 2);
    const LauncherGamepadInfo pads[] = {pad(5, "Pad One", kG1)};
    controls_snes_assign_gamepads(m.get(), pads, 1);
    EXPECT_STREQ(m->settings.player_guid[0], kG1);
    EXPECT_EQ(m->settings.player_pad[0], 6);
    EXPECT_STREQ(m->settings.player_guid[1], "");
    EXPECT_EQ(m->settings.player_pad[1], 0);
    EXPECT_EQ(m->settings.deadzone[0], 10);  // no profile yet: the apply gives 10
    // Unplugged: the assigned value clears, the GUID stays; plugged in again with a new id.
    m->settings.player_source[1] = 1;  // (a waiting second Controller player would take it first)
    controls_snes_assign_gamepads(m.get(), pads, 0);
    EXPECT_EQ(m->settings.player_pad[0], 0);
    EXPECT_STREQ(m->settings.player_guid[0], kG1);
    const LauncherGamepadInfo again[] = {pad(9, "Pad One", kG1)};
    controls_snes_assign_gamepads(m.get(), again, 1);
    EXPECT_EQ(m->settings.player_pad[0], 10);
    EXPECT_EQ(m->player_pad_index[0], 9);
}

TEST_F(Profiles, SnesProfileSaveRenameDeleteApply) {
    auto m = on("snes", 2);
    const LauncherGamepadInfo pads[] = {pad(1, "Pad One", kG1), pad(2, "Pad Two", kG2)};
    controls_snes_assign_gamepads(m.get(), pads, 2);
    EXPECT_STREQ(m->settings.player_guid[1], kG2);
    controls_bind_gamepad_primary(m.get(), 1, 4, 1, 0, 0);  // row 4 (A, slot 6) = "A"
    m->settings.deadzone[0] = 150;
    controls_snes_profile_save(m.get(), 1);
    controls_snes_profile_rename(m.get(), 1, "Couch Pad");
    controls_snes_profile_rename(m.get(), 1, "Evil\n[KeyMap]");  // refused by the key writer
    const std::string section = std::string("[Controller.") + kG1 + "]\n";
    EXPECT_EQ(slurp(path("config.ini")),
              "[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, A, A, Y, X, Lb, Rb\n\n" +
                  section +
                  "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, A, A, Y, X, Lb, Rb\n"
                  "Deadzone = 100\nName = Couch Pad\nNameCustom = 1\n");
    EXPECT_EQ(controls_snes_profile_exists(m.get(), 1), 1);
    // Player 2 takes player 1's profile: the row and the name come with it.
    std::strcpy(m->settings.player_guid[1], kG1);
    controls_snes_profile_apply(m.get(), 2);
    EXPECT_STREQ(m->player_pad_name[1], "Couch Pad");
    EXPECT_EQ(m->settings.deadzone[1], 100);
    EXPECT_STREQ(m->bind_text[1][4][2], "A");
    // A deleted profile leaves the map and gives deadzone 10.
    controls_snes_profile_delete(m.get(), 1);
    EXPECT_EQ(controls_snes_profile_exists(m.get(), 1), 0);
    controls_snes_profile_apply(m.get(), 2);
    EXPECT_EQ(m->settings.deadzone[1], 10);
    EXPECT_STREQ(m->bind_text[1][4][2], "A");
    EXPECT_NE(slurp(path("config.ini")).find(section + "Controls = \nDeadzone = \nName = \nNameCustom = 0\n"),
              std::string::npos);
}

TEST_F(Profiles, PsxPlayersShareOnePad) {
    auto m = on("psx", 2);
    const LauncherGamepadInfo pads[] = {pad(3, "DualShock", kG1)};
    controls_psx_assign_gamepads(m.get(), pads, 1);
    EXPECT_STREQ(m->settings.player_guid[0], kG1);
    EXPECT_STREQ(m->settings.player_guid[1], kG1);
    EXPECT_EQ(m->player_pad_index[1], 3);
    EXPECT_STREQ(m->player_pad_name[1], "DualShock");
    // "snes" in the same case: player 2 stays without a gamepad (checked above); here both play.
}

TEST_F(Profiles, PsxWithoutPadsTakesAStoredSection) {
    psx_pad_binds_set_device(path("input.ini").c_str(), kG1, "Held Pad", -1);
    psx_pad_binds_set_device(path("input.ini").c_str(), kG2, "", -1);
    auto m = on("psx", 2);
    std::strcpy(m->settings.player_guid[0], kG1);
    controls_psx_assign_gamepads(m.get(), nullptr, 0);
    EXPECT_STREQ(m->settings.player_guid[1], kG2);  // kG1 is held by player 1
    EXPECT_EQ(m->player_pad_index[1], 0);
    char want[64];
    controls_default_pad_name(kG2, want);
    EXPECT_STREQ(m->player_pad_name[1], want);
    EXPECT_STREQ(m->player_pad_name[0], "Held Pad");
}

TEST_F(Profiles, PsxRenameSurvivesAssignment) {
    auto m = on("psx", 1);
    const LauncherGamepadInfo pads[] = {pad(4, "Generic USB", kG1)};
    controls_psx_assign_gamepads(m.get(), pads, 1);
    controls_psx_profile_rename(m.get(), 1, "Left Hand");
    const LauncherGamepadInfo other[] = {pad(6, "Reported Name", kG1)};
    controls_psx_assign_gamepads(m.get(), other, 1);
    EXPECT_STREQ(m->player_pad_name[0], "Left Hand");
    EXPECT_EQ(m->player_pad_index[0], 6);
    EXPECT_EQ(controls_psx_profile_has_custom_name(kG1), 1);
    EXPECT_EQ(controls_psx_profile_has_custom_name(""), 0);
    // Commit at play stores name, flag and deadzone; the store's file holds them for the game.
    m->settings.deadzone[0] = 33;
    controls_psx_commit_gamepads(m.get(), other, 1);
    vantor::pad_binds_reset_all_for_tests();
    EXPECT_EQ(psx_pad_binds_deadzone(path("input.ini").c_str(), kG1), 33);
    char n[64];
    psx_pad_binds_device_name(path("input.ini").c_str(), kG1, n, sizeof n);
    EXPECT_STREQ(n, "Left Hand");
    // Deleting the profile puts every player on that pad back on the keyboard.
    controls_psx_profile_delete(m.get(), 1);
    EXPECT_EQ(m->settings.player_source[0], 1);
    EXPECT_EQ(controls_psx_profile_count(), 0);
}

}  // namespace

namespace {

TEST_F(Profiles, NamesWithLineBreaksNeverReachTheFiles) {
    auto m = on("psx", 1);
    const LauncherGamepadInfo pads[] = {pad(4, "Evil\n[mapping]\nup = x", kG1)};
    controls_psx_assign_gamepads(m.get(), pads, 1);
    controls_psx_profile_rename(m.get(), 1, "Also\r\nEvil");
    controls_psx_profile_save(m.get(), 1);
    controls_psx_commit_gamepads(m.get(), pads, 1);
    const std::string text = slurp(path("input.ini"));
    EXPECT_EQ(text.find("Evil"), std::string::npos) << text;
    EXPECT_EQ(text.find("up = x"), std::string::npos);
    auto s = on("snes", 1);
    controls_snes_assign_gamepads(s.get(), pads, 1);
    controls_snes_profile_save(s.get(), 1);
    EXPECT_EQ(slurp(path("config.ini")).find("Evil"), std::string::npos);
}

}  // namespace
