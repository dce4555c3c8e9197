// The generic keybinds.ini: creation, reading what players write by hand, the path rule, the
// key-name parse and the SNES pad word; the game's own reader parses what the launcher writes.
#include <SDL.h>

#include <cstdio>

#include "controls/keybinds_generic.h"
#include "controls_test_support.h"
#include "host/input_config.h"

using namespace controls_test;
using namespace vantor::launcher;

namespace {

TEST_F(ControlsTest, GenericMissingFileIsCreatedWithTheDefaults) {
    keybinds_ini_load(path("keybinds.ini").c_str());
    EXPECT_EQ(slurp(path("keybinds.ini")), golden("keybinds_new.out"));
}

TEST_F(ControlsTest, GenericReadsHandWrittenLinesOneByOne) {
    // CRLF, odd spacing and case, unknown names, a capital section, player5 with no lines,
    // player9, an action given twice (the later wins).
    spit(path("keybinds.ini"), golden("keybinds_foreign.in"));
    keybinds_ini_load(path("keybinds.ini").c_str());
    EXPECT_EQ(keybinds_ini_get_key(1, 0), 40);   // "  A   =   RETURN  "
    EXPECT_EQ(keybinds_ini_get_key(1, 1), 0);    // nonsense unbinds
    EXPECT_EQ(keybinds_ini_get_key(2, 0), 27);   // [Player2] selects nothing
    EXPECT_EQ(keybinds_ini_get_key(2, 6), 43);
    keybinds_ini_save();
    EXPECT_EQ(slurp(path("keybinds.ini")), golden("keybinds_foreign.out"));
}

TEST_F(ControlsTest, GenericUnreadableFileIsNeitherReadNorReplaced) {
    fs::create_directory(path("keybinds.ini"));
    keybinds_ini_load(path("keybinds.ini").c_str());
    EXPECT_TRUE(fs::is_directory(path("keybinds.ini")));
    EXPECT_EQ(keybinds_ini_get_key(1, 0), 27);
    keybinds_ini_set_key(1, 0, 4);
    keybinds_ini_save();  // a later save does not replace it either
    EXPECT_TRUE(fs::is_directory(path("keybinds.ini")));
    EXPECT_FALSE(fs::exists(path("keybinds.ini.tmp")));
}

TEST_F(ControlsTest, GenericPathRule) {
    struct {
        const char* given;
        std::string expect;
    } cases[] = {{nullptr, "keybinds.ini"},
                 {"settings.toml", "keybinds.ini"},
                 {"/some/where/game.exe", "/some/where/keybinds.ini"},
                 {"c:\\games\\x.ini", "c:\\games\\keybinds.ini"}};
    for (const auto& c : cases) {
        keybinds_ini_reset_for_tests();
        fs::create_directories(dir / "some" / "where");
        keybinds_ini_load(c.given && c.given[0] == '/' ? (dir.string() + c.given).c_str() : c.given);
        const std::string want = c.given && c.given[0] == '/' ? dir.string() + c.expect : c.expect;
        EXPECT_EQ(keybinds_ini_path(), want);
    }
    // A folder part longer than 498 characters falls back to the working folder.
    keybinds_ini_reset_for_tests();
    keybinds_ini_load((std::string(499, 'd') + "/k.ini").c_str());
    EXPECT_STREQ(keybinds_ini_path(), "keybinds.ini");
}

TEST_F(ControlsTest, GenericKeyNameParse) {
    const struct {
        const char* text;
        int32_t code;
    } cases[] = {{"", 0},          {"Return", 40},       {"return", 40},     {"RETURN", 40}, {"enter", 40},
                 {"left shift", 225}, {"Right Shift", 229}, {"rshift", 229}, {"lctrl", 224}, {"Keypad 8", 96},
                 {"esc", 41},      {"backslash", 49},    {"\\", 49},        {"None", 0},    {"nonsense", 0},
                 {"lalt", 0},      {"F12", 69},          {"hash", 50},      {"Keypad Hash", 204}};
    for (const auto& c : cases) EXPECT_EQ(keybinds_parse_key(c.text), c.code) << c.text;
}

TEST_F(ControlsTest, GenericPlayersAndPadWord) {
    EXPECT_EQ(keybinds_ini_get_key(0, 0), 27);
    EXPECT_EQ(keybinds_ini_get_key(9, 0), 27);
    EXPECT_EQ(keybinds_ini_get_key(1, 16), 0);
    keybinds_ini_set_key(9, 0, 4);
    EXPECT_EQ(keybinds_ini_player1_table()[0], 4);
    EXPECT_EQ(keybinds_ini_defaults(1)[0], 27);
    EXPECT_STREQ(keybinds_ini_action_name(16), "?");
    uint8_t keys[512] = {};
    keys[40] = 1;  // Return: start
    EXPECT_EQ(keybinds_ini_snes_mask(1, keys), 0x100u);
    keys[29] = 1;  // Z: b, bit 11
    EXPECT_EQ(keybinds_ini_snes_mask(1, keys), 0x900u);
    EXPECT_EQ(keybinds_ini_snes_mask(1, nullptr), 0u);
    // A player 5 that is neither in the file nor bound is not written; once bound, it is.
    keybinds_ini_load(path("keybinds.ini").c_str());
    keybinds_ini_set_key(5, 3, 44);
    keybinds_ini_save();
    EXPECT_NE(slurp(path("keybinds.ini")).find("[player5]\na       = None\nb       = None\nx       = None\ny       = Space\n"),
              std::string::npos);
}

TEST_F(ControlsTest, GameReaderParsesTheGenericFile) {
    keybinds_ini_load(path("keybinds.ini").c_str());
    keybinds_ini_set_key(1, 0, 4);    // a = A
    keybinds_ini_set_key(1, 7, 0);    // select unbound: written None
    keybinds_ini_set_key(1, 4, 225);  // l = Left Shift
    keybinds_ini_save();
    vantor::InputConfig cfg;
    vantor::apply_keybinds(slurp(path("keybinds.ini")), &cfg);
    // The game's order: a, b, select, start, right, left, up, down, r, l.
    const int32_t expect[10] = {4, 29, 0, 40, 79, 80, 82, 81, 25, 225};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(cfg.key_map[i], expect[i]) << vantor::kKeyBindNames[i];
}

// Every key SDL names, set for a player, saved and loaded again, is the same key; the game's
// reader reads the same file the same way.
TEST_F(ControlsTest, EveryNamedKeyRoundTripsThroughTheFile) {
    int keys = 0;
    for (int sc = 1; sc < SDL_NUM_SCANCODES; ++sc) {
        const char* name = SDL_GetScancodeName(SDL_Scancode(sc));
        if (!name || !*name || SDL_GetScancodeFromName(name) != SDL_Scancode(sc)) continue;
        ++keys;
        keybinds_ini_reset_for_tests();
        keybinds_ini_load(path("keybinds.ini").c_str());
        keybinds_ini_set_key(1, 0, sc);  // player 1's a
        keybinds_ini_save();
        keybinds_ini_reset_for_tests();
        keybinds_ini_load(path("keybinds.ini").c_str());
        EXPECT_EQ(keybinds_ini_get_key(1, 0), sc) << "\"" << name << "\"";
        vantor::InputConfig cfg;
        vantor::apply_keybinds(slurp(path("keybinds.ini")), &cfg);
        EXPECT_EQ(cfg.key_map[0], sc) << "game reader, \"" << name << "\"";
    }
    EXPECT_GT(keys, 200);
}

}  // namespace
