// The back-end's routing for the sibling platforms: which file a capture lands in, which texts
// change, and what is ignored.
#include "controls/console_files.h"
#include "controls/keybinds_generic.h"
#include "controls/pad_specs.h"
#include "controls_test_support.h"

using namespace controls_test;
using namespace vantor::launcher;

namespace {

constexpr const char* kGuid = "0300000054060000a0b1000000000000";

TEST_F(ControlsTest, SnesRowsShowTheGamepadMap) {
    auto m = model_for("snes");
    spit(path("config.ini"), "[gamepadmap]\r\n# Controls = Y\r\nControls = DpadUp, , Lb # note\r\nControlsP2 = Start\r\n");
    controls_load_bindings(m.get(), path("config.ini").c_str(), nullptr);
    // Rows: up, down, left, right, a, b, x, y, l, r, start, select.
    const char* want[12] = {"D-Pad Up", "(unbound)", "L1", "D-Pad Right", "B", "A", "Y", "X", "L1", "R1", "Start", "Back"};
    for (int r = 0; r < 12; ++r) EXPECT_STREQ(m->bind_text[0][r][2], want[r]) << r;
    EXPECT_STREQ(m->bind_text[1][0][2], "Start");  // player 2's first slot
    EXPECT_STREQ(m->bind_text[0][4][0], "X");       // the generic file, 12-row layout
    EXPECT_STREQ(m->bind_text[0][6][0], "S");
    EXPECT_TRUE(fs::exists(path("keybinds.ini")));  // no binding path: the working folder
}

TEST_F(ControlsTest, SnesCapturesGoToGamepadMap) {
    auto m = model_for("snes");
    controls_load_bindings(m.get(), path("config.ini").c_str(), nullptr);
    controls_bind_gamepad_primary(m.get(), 1, 4, 1, 9, 0);   // row 4 (A, slot 6) = left shoulder
    controls_bind_gamepad_primary(m.get(), 2, 0, 2, 4, 1);   // player 2, row 0 = left trigger
    controls_bind_gamepad_primary(m.get(), 1, 1, 2, 4, -1);  // a trigger pushed negative: nothing
    controls_bind_gamepad_primary(m.get(), 1, 1, 1, 20, 0);  // an unnamed button: nothing
    controls_bind_gamepad_primary(m.get(), 1, 11, 0, 0, 0);  // row 11 (select, slot 4) cleared
    controls_bind_gamepad(m.get(), 1, 2, 1, 1, 0, 0);        // slot 1 is the handheld's only
    EXPECT_STREQ(m->bind_text[0][4][2], "L1");
    EXPECT_STREQ(m->bind_text[1][0][2], "L2");
    EXPECT_STREQ(m->bind_text[0][11][2], "(unbound)");
    EXPECT_EQ(slurp(path("config.ini")),
              "[GamepadMap]\n"
              "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, , Start, Lb, A, Y, X, Lb, Rb\n"
              "ControlsP2 = L2, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n");
    controls_reset_player_defaults(m.get(), 1);
    EXPECT_STREQ(m->bind_text[0][11][2], "Back");
    EXPECT_NE(slurp(path("config.ini")).find("Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A"),
              std::string::npos);
}

TEST_F(ControlsTest, GamepadMapReaderCases) {
    spit(path("config.ini"), "[GamepadMap]\nControls = A, B, C, D, E, F, G, H, I, J, K, L, M, N\nControlsP8 = Q\n");
    controls_set_paths(path("config.ini").c_str(), nullptr);
    char names[12][48];
    controls_snes_read_gamepad_map(0, names);
    EXPECT_STREQ(names[11], "L");  // the first 12 items
    controls_snes_read_gamepad_map(8, names);  // outside 1..7: "Controls"
    EXPECT_STREQ(names[0], "A");
    controls_snes_read_gamepad_map(7, names);
    EXPECT_STREQ(names[0], "Q");
    EXPECT_STREQ(names[1], "DpadDown");
    char out[32];
    controls_snes_button_display_name("dpadleft", out);
    EXPECT_STREQ(out, "D-Pad Left");
    controls_snes_button_display_name(std::string(40, 'z').c_str(), out);
    EXPECT_EQ(std::string(out), std::string(31, 'z'));
}

TEST_F(ControlsTest, PsxRoutesKeysAndPadsToTheirFiles) {
    auto m = model_for("psx");
    m->settings.player_source[0] = 2;
    std::strcpy(m->settings.player_guid[0], kGuid);
    m->settings.player_source[6] = 2;
    std::strcpy(m->settings.player_guid[6], kGuid);
    controls_load_bindings(m.get(), path("config.ini").c_str(), path("keybinds.ini").c_str());
    EXPECT_EQ(slurp(path("keybinds.ini")), golden("psx_defaults.out"));
    EXPECT_STREQ(m->bind_text[0][6][0], "X");       // cross
    EXPECT_STREQ(m->bind_text[6][6][0], "(unbound)");  // player 7: not in the file
    EXPECT_STREQ(m->bind_text[6][6][2], "a");       // but the store has its pad
    controls_bind_key(m.get(), 1, 7, 515);          // square = right mouse button
    controls_set_key_slot(m.get(), 1, 7, 1, 44);    // and Space second
    EXPECT_STREQ(m->bind_text[0][7][0], "Mouse3");
    EXPECT_STREQ(m->bind_text[0][7][1], "Space");
    EXPECT_NE(slurp(path("keybinds.ini")).find("square    = Mouse3, Space\n"), std::string::npos);
    controls_bind_key(m.get(), 7, 0, 4);  // player 7: nothing stored
    EXPECT_STREQ(m->bind_text[6][0][0], "(unbound)");
    controls_bind_gamepad_primary(m.get(), 1, 6, 1, 3, 0);  // cross = y
    EXPECT_STREQ(m->bind_text[0][6][2], "y");
    vantor::pad_binds_reset_all_for_tests();
    char t[48];
    psx_pad_binds_bind_text(path("input.ini").c_str(), kGuid, 6, t, sizeof t);
    EXPECT_STREQ(t, "y");
    // The new store file starts with its header's controller section.
    EXPECT_EQ(slurp(path("input.ini")).rfind("; Tarnwell input mapping.", 0), 0u);
    EXPECT_NE(slurp(path("input.ini")).find("[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n"), std::string::npos);
}

TEST_F(ControlsTest, N64OneKeyboardForEveryPlayer) {
    auto m = model_for("n64");
    m->settings.player_source[2] = 2;
    std::strcpy(m->settings.player_guid[2], kGuid);
    controls_load_bindings(m.get(), path("config.ini").c_str(), path("input.cfg").c_str());
    EXPECT_STREQ(m->bind_text[0][0][0], "X");
    controls_bind_key(m.get(), 3, 0, 4);
    for (int p = 0; p < 8; ++p) EXPECT_STREQ(m->bind_text[p][0][0], "A") << p;
    controls_bind_gamepad_primary(m.get(), 3, 2, 2, 5, 1);  // Z = right trigger, mirrored into input.cfg
    EXPECT_STREQ(m->bind_text[2][2][2], "righttrigger+");
    int32_t kind, code;
    n64_input_cfg_get(path("input.cfg").c_str(), 1, 2, 0, &kind, &code);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(code, 5);
    controls_n64_bind_input(m.get(), 3, 1, 1, 2, 7);  // not a key, player on Controller: the pad device
    n64_input_cfg_get(path("input.cfg").c_str(), 1, 1, 1, &kind, &code);
    EXPECT_EQ(kind, 2);
    controls_reset_player_defaults(m.get(), 1);  // player 1 on the keyboard: the keyboard device
    EXPECT_STREQ(m->bind_text[5][0][0], "X");
}

TEST_F(ControlsTest, NesZapperAndCameraGoToTheBindingFile) {
    auto m = model_for("nes");
    controls_load_bindings(m.get(), path("config.ini").c_str(), path("nes.ini").c_str());
    EXPECT_EQ(slurp(path("nes.ini")), golden("nes_new.out"));
    EXPECT_EQ(m->zapper_mouse, 1);
    EXPECT_STREQ(m->nes_camera_text[6], "Keypad +");
    controls_nes_set_zapper(0, 1);
    controls_nes_set_camera_key(m.get(), 11, 0);
    EXPECT_STREQ(m->nes_camera_text[11], "(unbound)");
    const std::string text = slurp(path("nes.ini"));
    EXPECT_NE(text.find("mouse = false\n# Show"), std::string::npos);
    EXPECT_NE(text.find("toggle = None\n"), std::string::npos);
    controls_nes_reset_camera_keys(m.get());
    EXPECT_STREQ(m->nes_camera_text[11], "Keypad 0");
    controls_bind_key(m.get(), 1, 4, 44);
    EXPECT_STREQ(m->bind_text[0][4][0], "Space");
    // With the bindings in the settings block the flags come from there and no file is read.
    auto s = model_for("nes");
    s->host.bindings_in_settings = 1;
    s->settings.zapper_mouse_setting = -1;
    controls_load_bindings(s.get(), path("config.ini").c_str(), path("other.ini").c_str());
    EXPECT_EQ(s->zapper_mouse, 0);
    EXPECT_EQ(s->zapper_crosshair, 1);
    EXPECT_FALSE(fs::exists(path("other.ini")));
}

TEST_F(ControlsTest, GenesisAndGameBoyRoutes) {
    auto g = model_for("genesis");
    controls_load_bindings(g.get(), path("config.ini").c_str(), path("settings.ini").c_str());
    EXPECT_STREQ(g->bind_text[0][4][2], "b");  // A = SDL's B
    controls_bind_gamepad_primary(g.get(), 2, 9, 2, 4, -1);
    EXPECT_STREQ(g->bind_text[1][9][2], "lefttrigger-");
    controls_bind_key(g.get(), 3, 0, 4);  // players 3 and 4 are not stored here
    EXPECT_EQ(slurp(path("settings.ini")).find("[input.p3]"), std::string::npos);
    EXPECT_NE(slurp(path("settings.ini")).find("pad.Y = axis:4:-\n"), std::string::npos);

    controls_reset_for_tests();
    auto b = model_for("gbc");
    controls_load_bindings(b.get(), path("config.ini").c_str(), path("runtime_prefs.ini").c_str());
    EXPECT_STREQ(b->bind_text[0][7][1], "Right Shift");
    controls_set_key_slot(b.get(), 1, 0, 1, 229);  // moves Right Shift from select to up
    EXPECT_STREQ(b->bind_text[0][0][1], "Right Shift");
    EXPECT_STREQ(b->bind_text[0][7][1], "(unbound)");
    controls_set_key_slot(b.get(), 2, 0, 1, 4);  // only player 1
    controls_reset_player_defaults(b.get(), 1);
    EXPECT_STREQ(b->bind_text[0][7][1], "Right Shift");
}

TEST_F(ControlsTest, PadInputNamesAndKeyTexts) {
    char t[32];
    controls_pad_input_name(1, 0, 0, t);
    EXPECT_STREQ(t, "a");
    controls_pad_input_name(1, 99, 0, t);
    EXPECT_STREQ(t, "(unbound)");
    controls_pad_input_name(2, 1, -1, t);
    EXPECT_STREQ(t, "lefty-");
    controls_pad_input_name(2, 77, 1, t);
    EXPECT_STREQ(t, "axis+");
    controls_pad_input_name(0, 0, 0, t);
    EXPECT_STREQ(t, "(unbound)");
    controls_key_text(513, t);
    EXPECT_STREQ(t, "Mouse1");
    controls_key_text(0, t);
    EXPECT_STREQ(t, "(unbound)");
    controls_key_text(300, t);  // no SDL name
    EXPECT_STREQ(t, "(unbound)");
}

}  // namespace
