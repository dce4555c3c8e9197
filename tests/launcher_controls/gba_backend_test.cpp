// The handheld's bindings through the back-end: keybinds.ini beside the program (the
// descriptor's binding path, not the working folder), the ten page rows, primary and alternate
// gamepad binds in input.ini, and the game window's readers of both files.
#include "controls/keybinds_generic.h"
#include "controls/pad_specs.h"
#include "controls_test_support.h"
#include "host/binding_store.h"
#include "host/game_controller.h"
#include "host/input_config.h"
#include "model/launcher_shell.h"

using namespace controls_test;
using namespace vantor::launcher;

namespace {

constexpr const char* kGuid = "030000005e0400008e02000010010000";

class GbaControls : public ControlsTest {
protected:
    void SetUp() override {
        ControlsTest::SetUp();
        fs::create_directory(dir / "game");
        fs::create_directory(dir / "elsewhere");
        fs::current_path(dir / "elsewhere");  // the player started the program from another folder
        m = model_for("gba");
        m->settings.player_source[0] = 2;
        std::strcpy(m->settings.player_guid[0], kGuid);
        std::strcpy(m->player_pad_name[0], "Xbox Pad");
    }
    std::string game(const char* name) const { return (dir / "game" / name).string(); }
    std::unique_ptr<LauncherModel> m;
};

TEST_F(GbaControls, LoadsTheKeyboardFileBesideTheProgram) {
    controls_load_bindings(m.get(), game("config.ini").c_str(), game("keybinds.ini").c_str());
    EXPECT_EQ(slurp(game("keybinds.ini")), golden("keybinds_new.out"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "keybinds.ini"));
    // Rows: up, down, left, right, a, b, l, r, start, select.
    const char* keys[10] = {"Up", "Down", "Left", "Right", "X", "Z", "C", "V", "Return", "Right Shift"};
    const char* pads[10] = {"dpup", "dpdown", "dpleft", "dpright", "a", "b", "leftshoulder", "rightshoulder",
                            "start", "back"};
    for (int r = 0; r < 10; ++r) {
        EXPECT_STREQ(m->bind_text[0][r][0], keys[r]) << r;
        EXPECT_STREQ(m->bind_text[0][r][2], pads[r]) << r;
        EXPECT_STREQ(m->bind_text[0][r][3], "(unbound)") << r;
    }
    EXPECT_STREQ(m->hotkey_text[0], "Alt+Return");
}

TEST_F(GbaControls, KeyCaptureWritesTheFileTheGameReads) {
    controls_load_bindings(m.get(), game("config.ini").c_str(), game("keybinds.ini").c_str());
    controls_bind_key(m.get(), 1, 4, 4);    // row 4 (a) = A
    controls_bind_key(m.get(), 1, 9, 0);    // row 9 (select) unbound
    controls_bind_key(m.get(), 1, 10, 5);   // no row 10 on the handheld: ignored
    controls_bind_key(m.get(), 1, 6, 515);  // a mouse button shows as such
    EXPECT_STREQ(m->bind_text[0][4][0], "A");
    EXPECT_STREQ(m->bind_text[0][9][0], "(unbound)");
    EXPECT_STREQ(m->bind_text[0][6][0], "Mouse3");
    vantor::InputConfig cfg;
    vantor::apply_keybinds(slurp(game("keybinds.ini")), &cfg);
    EXPECT_EQ(cfg.key_map[0], 4);  // a
    EXPECT_EQ(cfg.key_map[2], 0);  // select: "None" survives as unbound
    EXPECT_EQ(keybinds_ini_get_key(1, 2), 22);  // x untouched by the 10-row layout
}

TEST_F(GbaControls, AlternateBindGoesToItsOwnSlot) {
    controls_load_bindings(m.get(), game("config.ini").c_str(), game("keybinds.ini").c_str());
    controls_bind_gamepad(m.get(), 1, 4, 1, 1, 2, 0);  // row 4, slot 1: button x
    EXPECT_STREQ(m->bind_text[0][4][3], "x");
    EXPECT_STREQ(m->bind_text[0][4][2], "a");
    controls_bind_gamepad(m.get(), 1, 0, 0, 2, 1, -1);  // row 0 primary: left stick up
    EXPECT_STREQ(m->bind_text[0][0][2], "lefty-");
    // The game window's store, reading the file afresh, sees bind 14 ("a_alt") and the name.
    const std::string text = slurp(game("input.ini"));
    EXPECT_NE(text.find("a_alt"), std::string::npos);
    EXPECT_NE(text.find("Xbox Pad"), std::string::npos);
    vantor::pad_binds_reset_all_for_tests();
    char t[48];
    vantor::hux_pad_binds_bind_text(&vantor::kHostPadBindSpec, game("input.ini").c_str(), kGuid, 14, t, sizeof t);
    EXPECT_STREQ(t, "x");
    vantor::hux_pad_binds_bind_text(&vantor::kHostPadBindSpec, game("input.ini").c_str(), kGuid, 0, t, sizeof t);
    EXPECT_STREQ(t, "lefty-");
}

TEST_F(GbaControls, GamepadBindsNeedPlayerOneWithAGuid) {
    controls_load_bindings(m.get(), game("config.ini").c_str(), game("keybinds.ini").c_str());
    const std::string before = slurp(game("input.ini"));  // the store creates its file on first use
    controls_bind_gamepad(m.get(), 2, 4, 0, 1, 2, 0);   // player 2
    controls_bind_gamepad(m.get(), 1, 10, 0, 1, 2, 0);  // row 10
    controls_bind_gamepad(m.get(), 1, 4, 2, 1, 2, 0);   // slot 2
    EXPECT_EQ(slurp(game("input.ini")), before);
    m->settings.player_guid[0][0] = 0;
    controls_bind_gamepad(m.get(), 1, 4, 0, 1, 2, 0);
    EXPECT_EQ(slurp(game("input.ini")), before);
    EXPECT_EQ(before.find(kGuid), std::string::npos);
}

TEST_F(GbaControls, ResetRestoresOnlyWhatThePlayerUses) {
    controls_load_bindings(m.get(), game("config.ini").c_str(), game("keybinds.ini").c_str());
    controls_bind_key(m.get(), 1, 4, 4);
    controls_bind_gamepad(m.get(), 1, 4, 1, 1, 2, 0);
    controls_reset_player_defaults(m.get(), 1);  // on Controller: the gamepad binds only
    EXPECT_STREQ(m->bind_text[0][4][3], "(unbound)");
    EXPECT_STREQ(m->bind_text[0][4][0], "A");
    m->settings.player_source[0] = 1;
    controls_bind_gamepad(m.get(), 1, 4, 1, 1, 2, 0);
    controls_reset_player_defaults(m.get(), 1);  // on the keyboard: the keys only
    EXPECT_STREQ(m->bind_text[0][4][0], "X");
    EXPECT_STREQ(m->bind_text[0][4][3], "x");
}

TEST_F(GbaControls, WithoutABindingPathTheStoreIsInTheWorkingFolder) {
    controls_load_bindings(m.get(), nullptr, nullptr);
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "keybinds.ini"));
    controls_bind_gamepad(m.get(), 1, 5, 1, 1, 3, 0);
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "input.ini"));
}

}  // namespace

namespace {

std::string g_seen_row;
int open_ok(vantor::launcher::LauncherPlatform*, const char*, int, int) { return 1; }
int read_rows(vantor::launcher::LauncherPlatform*, vantor::launcher::LauncherModel* m, const vantor::launcher::LauncherTheme*) {
    g_seen_row = m->bind_text[0][4][0];
    return 2;
}

TEST_F(GbaControls, TheLauncherEntryLoadsBindingsThroughItsDefaultHook) {
    vantor::launcher::LauncherShellHooks hooks{};
    hooks.open_window = open_ok;
    hooks.backend_run = read_rows;
    vantor::launcher::launcher_set_shell_hooks(&hooks);
    spit(game("keybinds.ini"), "[player1]\na = Q\n");
    auto host = std::make_unique<CorvaneLauncherCHost>();
    std::memset(static_cast<void*>(host.get()), 0, sizeof *host);
    const std::string cfg = game("config.ini"), keys = game("keybinds.ini");
    host->platform_name = "GAME BOY ADVANCE";
    host->platform_id = "gba";
    host->config_path = cfg.c_str();
    host->keybinds_path = keys.c_str();
    EXPECT_EQ(hux_run_window("T", nullptr, host.get(), nullptr, nullptr, nullptr, 0), 1);
    vantor::launcher::launcher_set_shell_hooks(nullptr);
    EXPECT_EQ(g_seen_row, "Q");
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "keybinds.ini"));
}

}  // namespace
