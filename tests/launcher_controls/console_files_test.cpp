// The sibling consoles' binding files against golden files: PlayStation keybinds.ini, N64
// input.cfg, NES keybinds.ini, Genesis settings.ini and Game Boy runtime_prefs.ini.
#include "controls/console_files.h"
#include "controls/pad_specs.h"
#include "controls_test_support.h"

using namespace controls_test;
using namespace vantor::launcher;

namespace {

// ---- PlayStation ----
TEST_F(ControlsTest, PsxMissingFileIsCreatedInItsLayout) {
    // Loading is enough to create the file: a missing one is written with the defaults at once,
    // without a call to save.
    psx_keybinds_load(path("keybinds.ini").c_str());
    EXPECT_EQ(slurp(path("keybinds.ini")), golden("psx_defaults.out"));
}

TEST_F(ControlsTest, PsxHandEditedFileIsReadAndRewrittenExactly) {
    spit(path("keybinds.ini"), golden("psx_hand.in"));
    psx_keybinds_load(path("keybinds.ini").c_str());
    EXPECT_EQ(slurp(path("keybinds.ini")), golden("psx_hand.in"));  // a file with PlayStation inputs is not rewritten
    // The arguments after the path are player, input and slot. Input 7 holds two mouse buttons,
    // 513 for the left and 515 for the right, as in the name table further down.
    EXPECT_EQ(psx_keybinds_get_slot(path("keybinds.ini").c_str(), 0, 7, 0), 513);
    EXPECT_EQ(psx_keybinds_get_slot(path("keybinds.ini").c_str(), 0, 7, 1), 515);
    // A player whose keys are all None is given the defaults in memory, here SDL's code 82 for Up.
    // Players count from 0, so index 5 is out of range and reads as 0.
    EXPECT_EQ(psx_keybinds_get_key(path("keybinds.ini").c_str(), 2, 0), 82);  // all None: defaults
    EXPECT_EQ(psx_keybinds_get_key(path("keybinds.ini").c_str(), 5, 0), 0);   // only five players
    // Only an explicit save puts the file into the standard layout, which is why the result
    // differs from the hand-edited text that the load left alone.
    psx_keybinds_save(path("keybinds.ini").c_str());
    EXPECT_EQ(slurp(path("keybinds.ini")), golden("psx_hand.out"));
}

// A file without PlayStation inputs is not taken as the user's bindings, so the load overwrites it
// with the defaults.
TEST_F(ControlsTest, PsxGenericLayoutIsReplacedByDefaults) {
    spit(path("keybinds.ini"), golden("psx_generic_layout.in"));
    psx_keybinds_load(path("keybinds.ini").c_str());
    EXPECT_EQ(slurp(path("keybinds.ini")), golden("psx_defaults.out"));
}

TEST_F(ControlsTest, PsxSlotsKeepOneCodeOutOfBothSlots) {
    const std::string f = path("keybinds.ini");
    psx_keybinds_load(f.c_str());
    // Code 22 was circle's primary. Giving it to the secondary empties the primary to 0, so one
    // input never holds the same code twice.
    psx_keybinds_set_slot(f.c_str(), 0, 5, 1, 22);  // circle's secondary = S, its primary
    EXPECT_EQ(psx_keybinds_get_slot(f.c_str(), 0, 5, 0), 0);
    EXPECT_EQ(psx_keybinds_get_slot(f.c_str(), 0, 5, 1), 22);
    psx_keybinds_set_slot(f.c_str(), 0, 4, 0, 22);  // another input may share the code
    EXPECT_EQ(psx_keybinds_get_slot(f.c_str(), 0, 5, 1), 22);
    psx_keybinds_set_slot(f.c_str(), 5, 0, 0, 4);   // player index 5: rejected
    // Each accepted change is already on disk. The empty primary is written as None so that S
    // keeps its place as the second key.
    EXPECT_NE(slurp(f).find("circle    = None, S\n"), std::string::npos);
    EXPECT_NE(slurp(f).find("triangle  = S\n"), std::string::npos);
    psx_keybinds_reset_player(f.c_str(), 0);
    EXPECT_EQ(slurp(f), golden("psx_defaults.out"));
    // SDL names the comma key ",", the separator of the second key: it is written "Comma".
    psx_keybinds_set_slot(f.c_str(), 0, 0, 1, 54);
    EXPECT_NE(slurp(f).find("up        = Up, Comma\n"), std::string::npos);
    psx_keybinds_load(f.c_str());
    EXPECT_EQ(psx_keybinds_get_slot(f.c_str(), 0, 0, 1), 54);
    // Mouse names map to 512 plus SDL's button number, so "Mouse5" is 517. The range ends there:
    // "mouse6" and a bare "mouse" give 0, the same as "none".
    const struct {
        const char* text;
        int32_t code;
    } names[] = {{"lmb", 513}, {"mmb", 514}, {"rmb", 515}, {"Mouse5", 517}, {"mouse6", 0}, {"mouse", 0},
                 {"ralt", 230}, {"none", 0}, {"Space", 44}, {"comma", 54}};
    for (const auto& n : names) EXPECT_EQ(psx_keybinds_parse_key(n.text), n.code) << n.text;
}

// ---- N64 ----
TEST_F(ControlsTest, N64MissingFileGivesDefaultsAndIsNotCreated) {
    // Unlike the PlayStation loader, this one only fills memory with defaults; the file appears
    // when the write is asked for.
    n64_input_cfg_load(path("input.cfg").c_str());
    EXPECT_FALSE(fs::exists(path("input.cfg")));
    n64_input_cfg_write(path("input.cfg").c_str());
    EXPECT_EQ(slurp(path("input.cfg")), golden("n64_defaults.out"));
}

TEST_F(ControlsTest, N64StrictReaderSkipsBadLinesOneByOne) {
    spit(path("input.cfg"), golden("n64_hand.in"));
    const std::string f = path("input.cfg");
    n64_input_cfg_load(f.c_str());
    // Each row is device, input and slot, then the expected kind and code. Kind 0 with code -1 is
    // an unbound slot. A line that fails to parse affects only its own binding, so the rows around
    // it still come through.
    const struct {
        int device, input, slot, kind, code;
    } want[] = {{0, 0, 0, 1, 29}, {0, 0, 1, 1, 27},  // slot 1 after slot 0 survives
                {0, 1, 0, 1, 5},  {0, 1, 1, 0, -1},  // slot 1 before slot 0 is lost
                {0, 2, 0, 1, 225},                   // "kb.Z.0 = key:29": blanks around the value fail
                {0, 8, 0, 1, 20}, {0, 9, 0, 1, 8}, {0, 3, 0, 1, 40},
                {1, 2, 0, 7, 7},  {1, 2, 1, 0, -1},  {1, 8, 0, 2, 9}, {0, 10, 0, 1, 12}};
    for (const auto& w : want) {
        // The start value -5 is no expected result, so a getter that writes nothing fails the
        // check; -1 would not do, since it is the code of an unbound slot.
        int32_t kind = -5, code = -5;
        n64_input_cfg_get(f.c_str(), w.device, w.input, w.slot, &kind, &code);
        EXPECT_EQ(kind, w.kind) << w.device << "." << w.input << "." << w.slot;
        EXPECT_EQ(code, w.code) << w.device << "." << w.input << "." << w.slot;
    }
}

TEST_F(ControlsTest, N64UnboundSlotsAreWrittenNoneAndSurviveARead) {
    const std::string f = path("input.cfg");
    n64_input_cfg_set(f.c_str(), 0, 0, 0, 0, -1);
    n64_input_cfg_set(f.c_str(), 1, 2, 1, 0, -1);
    EXPECT_EQ(slurp(f), golden("n64_unbound.out"));
    // The file is read again to show that a written None counts as a choice. If it were skipped as
    // empty, the slot would get its default key back.
    n64_input_cfg_read(f.c_str());
    int32_t kind = -5, code = -5;
    n64_input_cfg_get(f.c_str(), 0, 0, 0, &kind, &code);
    EXPECT_EQ(kind, 0);
    n64_input_cfg_get(f.c_str(), 1, 2, 1, &kind, &code);
    EXPECT_EQ(kind, 0);
    n64_input_cfg_reset_device(f.c_str(), 0);
    n64_input_cfg_reset_device(f.c_str(), 1);
    EXPECT_EQ(slurp(f), golden("n64_defaults.out"));
}

TEST_F(ControlsTest, N64DisplayNames) {
    // Kinds 3 and 4 are the two directions of an axis, so axis 1 gives Down for one and Up for the
    // other. Codes without a name fall back to a general text such as "Button" or "Key 0", and an
    // unbound or unknown kind gives an em dash in UTF-8.
    const struct {
        int kind, code;
        const char* text;
    } cases[] = {{3, 1, "L-Stick Down"}, {4, 1, "L-Stick Up"}, {2, 20, "Button"}, {2, 9, "LB"},
                 {0, -1, "\xE2\x80\x94"}, {9, 0, "\xE2\x80\x94"}, {1, 29, "Z"}, {1, 0, "Key 0"},
                 {5, 3, "Btn 3"}, {6, 2, "Axis 2+"}, {7, 2, "Axis 2-"}, {3, 9, "Axis+"}};
    for (const auto& c : cases) {
        char t[32];
        n64_binding_display_name(c.kind, c.code, t, sizeof t);
        EXPECT_STREQ(t, c.text) << c.kind << ":" << c.code;
    }
    // Four bytes hold three characters and the terminator, so the name is cut to "L-S" and never
    // runs past the buffer.
    char small[4];
    n64_binding_display_name(3, 1, small, sizeof small);
    EXPECT_STREQ(small, "L-S");
}

// ---- NES ----
TEST_F(ControlsTest, NesMissingFileIsCreatedWhole) {
    nes_keybinds_load(path("keybinds.ini").c_str());
    EXPECT_EQ(slurp(path("keybinds.ini")), golden("nes_new.out"));
    EXPECT_EQ(nes_keybinds_get_key(path("keybinds.ini").c_str(), 0, 7), 49);  // "\" reads back
}

TEST_F(ControlsTest, NesOldFileGainsCameraKeysLineByLine) {
    const std::string f = path("keybinds.ini");
    spit(f, golden("nes_old.in"));
    nes_keybinds_load(f.c_str());
    int mouse = -1, crosshair = -1;
    nes_zapper_get(f.c_str(), &mouse, &crosshair);
    EXPECT_EQ(mouse, 1);      // "Yes"
    EXPECT_EQ(crosshair, 0);  // "on" is not a yes
    EXPECT_EQ(nes_keybinds_get_key(f.c_str(), 0, 4), 44);
    EXPECT_EQ(nes_camera_get_key(f.c_str(), 0), 26);
    // The file is compared only after this write, so the one golden file covers both the camera
    // keys added on load and the new section for player 3.
    nes_keybinds_set_key(f.c_str(), 2, 0, 12);  // player 3's up: a new section through the key writer
    EXPECT_EQ(slurp(f), golden("nes_old.out"));
}

// ---- Genesis ----
TEST_F(ControlsTest, GenesisMergeAddsASectionAndKeepsTheGamesSettings) {
    const std::string f = path("settings.ini");
    spit(f, golden("genesis_new_section.in"));
    // The file also holds the game's own settings, so a change is merged into the existing text.
    // Players count from 0, which makes this player 2.
    genesis_bindings_set_key(f.c_str(), 1, 6, 6);
    EXPECT_EQ(slurp(f), golden("genesis_new_section.out"));
}

TEST_F(ControlsTest, GenesisMergeInsertsBeforeTheSectionsBlankTail) {
    const std::string f = path("settings.ini");
    spit(f, golden("genesis_body.in"));
    genesis_bindings_set_key(f.c_str(), 0, 0, 0);
    // Kind 2 is an axis, followed by its index and direction; the value pairs with the "axis:4"
    // forms read in the next test.
    genesis_bindings_set_pad(f.c_str(), 0, 9, 2, 4, -1);
    EXPECT_EQ(slurp(f), golden("genesis_body.out"));
}

TEST_F(ControlsTest, GenesisReaderCases) {
    // Loading a file that does not exist resets the bindings to defaults, which gives the text
    // applied next a known base.
    genesis_bindings_load(path("none.ini").c_str());
    // The unclosed "[input.p2" is no section, so "key.B = 3" still belongs to player 1. An axis
    // without a sign reads as direction 1. The getters below pass a null path to read what is in
    // memory.
    genesis_bindings_apply_text(
        "[input.p1]\npad.Y = axis:4\npad.X = axis:4:-\npad.Z = none\nkey.mode = 1\nkey.Up = Up\n[input.p2\nkey.B = 3\n"
        "[input.p5]\nkey.A = 9\n");
    int32_t kind, index, dir;
    genesis_bindings_get_pad(nullptr, 0, 9, &kind, &index, &dir);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(index, 4);
    EXPECT_EQ(dir, 1);
    EXPECT_EQ(genesis_bindings_get_pad(nullptr, 0, 8, nullptr, nullptr, nullptr), -1);
    genesis_bindings_get_pad(nullptr, 0, 10, &kind, &index, &dir);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(genesis_bindings_get_key(nullptr, 0, 11), 42);  // key.mode: names are case-sensitive
    EXPECT_EQ(genesis_bindings_get_key(nullptr, 0, 0), 0);    // a name, not a number: unbound
    EXPECT_EQ(genesis_bindings_get_key(nullptr, 0, 5), 3);    // "[input.p2" without ']' changes nothing
    EXPECT_EQ(genesis_bindings_get_key(nullptr, 0, 4), 29);   // [input.p5] selects nothing
}

// ---- Game Boy ----
TEST_F(ControlsTest, GbcWriteKeepsOtherPreferencesAndAppendsMissingKeys) {
    const std::string f = path("runtime_prefs.ini");
    spit(f, golden("gbc_prefs.in"));
    // This file holds other preferences as well, so setting one key must leave their lines alone
    // and add the keys that are not there yet.
    gbc_keymap_set(f.c_str(), 6, 1, 44);
    EXPECT_EQ(slurp(f), golden("gbc_prefs.out"));
}

TEST_F(ControlsTest, GbcDoubleBindingsAreSettled) {
    // One key serves one binding. A binding from the file beats a default, and between two from
    // the file slot 0 beats slot 1; the loser reads 0. With key 5 on both up.1 and down.0, down
    // keeps 5 and up's second slot becomes 0.
    const struct {
        const char* text;
        int action, slot, want;
    } cases[] = {
        {"keyboard.b.0=key:29\n", 4, 0, 0},                            // b's own Z beats a's default Z
        {"keyboard.b.0=key:29\n", 5, 0, 29},
        {"keyboard.up.1=key:5\nkeyboard.down.0=key:5\n", 1, 0, 5},     // primary beats secondary
        {"keyboard.up.1=key:5\nkeyboard.down.0=key:5\n", 0, 1, 0},
        {"keyboard.b.0=key:40\nkeyboard.b.1=key:40\n", 5, 0, 40},
        {"keyboard.b.0=key:40\nkeyboard.b.1=key:40\n", 5, 1, 0},
        {"keyboard.b.0=key:40\nkeyboard.b.1=key:40\n", 6, 0, 0},
        {"keyboard.a.0=key:82\n", 0, 0, 0},                            // up's Up is a default
        {"keyboard.A.0=key:4\nkeyboard.start.1=bogus\n", 2, 1, 4},     // case matters; bogus changes nothing
        {"keyboard.a.0 = key:4\n", 4, 0, 4},
    };
    for (const auto& c : cases) {
        const std::string f = path("p.ini");
        spit(f, c.text);
        // The cases share one path, so the state held for it is dropped first; each load then
        // starts from the defaults and not from the case before.
        console_files_reset_for_tests();
        gbc_keymap_load(f.c_str());
        EXPECT_EQ(gbc_keymap_get(f.c_str(), c.action, c.slot), c.want) << c.text;
    }
    gbc_keymap_set(path("p.ini").c_str(), 7, 1, 26);  // W: up's secondary loses it
    EXPECT_EQ(gbc_keymap_get(nullptr, 0, 1), 0);
    EXPECT_EQ(gbc_keymap_get(nullptr, 7, 1), 26);
}

TEST_F(ControlsTest, SiblingFilesThatCannotBeReadAreNotReplaced) {
    // A directory under each name makes the path exist but fail to open as a file, whatever rights
    // the test runs with. Loads and sets must not take this for a missing file and put defaults in
    // its place.
    for (const char* name : {"keybinds.ini", "settings.ini", "runtime_prefs.ini", "input.cfg"}) fs::create_directory(path(name));
    n64_input_cfg_set(path("input.cfg").c_str(), 0, 0, 0, 1, 4);
    psx_keybinds_load(path("keybinds.ini").c_str());
    psx_keybinds_set_slot(path("keybinds.ini").c_str(), 0, 0, 0, 4);
    nes_keybinds_load(path("keybinds.ini").c_str());
    nes_keybinds_set_key(path("keybinds.ini").c_str(), 0, 0, 4);
    genesis_bindings_set_key(path("settings.ini").c_str(), 0, 0, 4);
    gbc_keymap_set(path("runtime_prefs.ini").c_str(), 0, 0, 4);
    for (const char* name : {"keybinds.ini", "settings.ini", "runtime_prefs.ini", "input.cfg"})
        EXPECT_TRUE(fs::is_directory(path(name))) << name;
}

}  // namespace

namespace {

// ---- The two consoles' pad-bind specs ----
TEST_F(ControlsTest, PsxStoreFromBeforeTheStickBindsIsRewrittenWhole) {
    // This store has mappings but no stick binds, which is how the loader recognises the older
    // form and writes the full set.
    spit(path("input.ini"), "[mapping]\nup = dpup\ncross = a\n");
    psx_pad_binds_reload(path("input.ini").c_str());
    const std::string text = slurp(path("input.ini"));
    for (const char* bind : {"ls_up", "ls_right", "rs_down", "rs_right", "triangle"})
        EXPECT_NE(text.find(bind), std::string::npos) << bind;
    // Once it holds them it is left alone on the next load.
    spit(path("input.ini"), text + "; mine\n");
    // The stores in memory are reset so that the reload really reads the file. The added comment
    // line must survive, which shows that a complete file is not rewritten.
    vantor::pad_binds_reset_all_for_tests();
    psx_pad_binds_reload(path("input.ini").c_str());
    EXPECT_EQ(slurp(path("input.ini")), text + "; mine\n");
}

TEST_F(ControlsTest, NewControllersGetTheirConsolesDeadzone) {
    // The -1 gives no deadzone of its own, so the new controller gets its console's default: 10
    // for PlayStation and 15 for N64.
    psx_pad_binds_set_device(path("p.ini").c_str(), "abc", "Pad", -1);
    EXPECT_EQ(psx_pad_binds_deadzone(path("p.ini").c_str(), "abc"), 10);
    n64_pad_binds_set_device(path("input.ini").c_str(), "abc", "Pad", -1);
    EXPECT_EQ(n64_pad_binds_deadzone(path("input.ini").c_str(), "abc"), 15);
    char n[64];
    // The store sits beside input.cfg: the file name is replaced and the folder kept, and a bare
    // name stays bare.
    n64_pad_binds_path("/games/n64/input.cfg", n, sizeof n);
    EXPECT_STREQ(n, "/games/n64/input.ini");
    n64_pad_binds_path("input.cfg", n, sizeof n);
    EXPECT_STREQ(n, "input.ini");
    // Backslashes count as separators too. Eight bytes leave room for seven characters, just the
    // folder part, so the result is cut before "input.ini".
    n64_pad_binds_path("c:\\n64\\input.cfg", n, 8);
    EXPECT_STREQ(n, "c:\\n64\\");
    // The N64 header (its last line with an em dash) comes before the store's own sections.
    const std::string text = slurp(path("input.ini"));
    EXPECT_EQ(text.rfind("; wrenholt input mapping.", 0), 0u);
    EXPECT_LT(text.find("NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n"), text.find("[mapping]"));
}

// Rewriting the file keeps its header as it was written, blank lines included, and a rewrite
// with nothing changed gives the same bytes.
TEST_F(ControlsTest, RewritesKeepTheHeadersBlankLines) {
    const std::string n64 = path("input.ini"), psx = path("p.ini");
    n64_pad_binds_set_device(n64.c_str(), "abc", "Pad", -1);
    n64_pad_binds_set_device(n64.c_str(), "def", "Other", -1);
    // The second identical call settles the text that serves as the reference; the one after it
    // must then give the same bytes, with no blank line gained or lost.
    n64_pad_binds_set_device(n64.c_str(), "def", "Other", -1);
    const std::string twice = slurp(n64);
    EXPECT_NE(twice.find("own input.cfg.\n\n[gamepads]\n"), std::string::npos) << twice;
    n64_pad_binds_set_device(n64.c_str(), "def", "Other", -1);
    EXPECT_EQ(slurp(n64), twice);
    psx_pad_binds_set_device(psx.c_str(), "abc", "Pad", -1);
    psx_pad_binds_set_device(psx.c_str(), "def", "Other", -1);
    const std::string p = slurp(psx);
    EXPECT_NE(p.find("(guid = display name).\n\n[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n["),
              std::string::npos)
        << p;
}

}  // namespace
