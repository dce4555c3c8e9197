// The settings readers, the hotkey parser, the [Touch]/[Audio] writer and the gamepad binding
// store, on texts and files in a temp folder.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/binding_store.h"
#include "host/input_config.h"

namespace fs = std::filesystem;
using namespace vantor;

namespace {

// Reads in binary mode so that the comparisons see the exact bytes, line ends included. A file
// that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
// Replaces whatever the file held. The temporary stream closes at the end of the statement, so a
// store that reads next sees the complete text.
void spill(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(ParseHotkey, PrefixesAndNames) {
    // Mods hold SDL's left and right bits together: Shift 0x0003, Ctrl 0x00C0, Alt 0x0300, so
    // Shift+Ctrl gives 0x00C3 and a repeated Ctrl adds nothing. Prefixes are case-sensitive, and a
    // text that fails, such as "ctrl+F" or "Alt+", leaves both key and modifiers 0, not a half
    // binding.
    struct Case {
        const char* text;
        uint32_t key;
        uint16_t mods;
    } cases[] = {
        {"Alt+Return", SDLK_RETURN, 0x0300}, {"Shift+Ctrl+F", SDLK_f, 0x00C3}, {"ctrl+F", 0, 0},
        {"None", 0, 0},                      {"", 0, 0},                      {"Tab", SDLK_TAB, 0},
        {"shift+p", 0, 0},                   {"Shift+P", SDLK_p, 0x0003},     {"Ctrl+Ctrl+F10", SDLK_F10, 0x00C0},
        {"Alt+", 0, 0},
    };
    for (const Case& c : cases) {
        const HotkeyBinding h = parse_hotkey(c.text);
        EXPECT_EQ(h.keycode, c.key) << c.text;
        EXPECT_EQ(h.mods, c.mods) << c.text;
    }
    EXPECT_EQ(parse_hotkey(nullptr).keycode, 0u);
}

TEST(ParseHotkey, ModifierGroupsMatchBothSidesAndIgnoreLocks) {
    // One side of a group is enough: 0x0003 names both Shift keys, and holding either of them
    // satisfies it.
    EXPECT_TRUE(hotkey_mods_match(0x0003, KMOD_RSHIFT));
    EXPECT_TRUE(hotkey_mods_match(0x0003, KMOD_LSHIFT | KMOD_NUM | KMOD_CAPS | KMOD_LGUI));
    // A held group that the binding does not ask for blocks the match, so Shift+P does not fire on
    // Ctrl+Shift+P. The lock keys and the GUI key in the line above are left out of the
    // comparison.
    EXPECT_FALSE(hotkey_mods_match(0x0003, KMOD_LSHIFT | KMOD_LCTRL));
    EXPECT_FALSE(hotkey_mods_match(0x0300, 0));
    EXPECT_TRUE(hotkey_mods_match(0, KMOD_NUM));
}

TEST(IniInteger, LeadingNumberSaturates) {
    // Leading blanks and a sign are accepted and reading stops at the first character that is no
    // digit, so "  -7x" gives -7. Text without a number gives 0. Values beyond 32 bits stop at the
    // limit and do not wrap: 2147483648 becomes 2147483647.
    struct Case {
        const char* text;
        int32_t want;
    } cases[] = {{"12", 12},          {"  -7x", -7},         {"abc", 0},         {"", 0},
                 {"+5", 5},           {"99999999999999999999", INT32_MAX},     {"-99999999999999999999", INT32_MIN},
                 {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN}, {"2147483648", INT32_MAX}};
    for (const Case& c : cases) EXPECT_EQ(ini_integer(c.text), c.want) << c.text;
}

TEST(Keybinds, Player1SectionRules) {
    InputConfig c;
    // Covers a section name and a key in upper case, an empty value, a comment after a value, a
    // comment line, and tabs and blanks around the name and the value.
    apply_keybinds("[Player1]\nA = lshift\nb =\nstart = Return # the usual\n; comment\n  up\t=\tW  \n"
                   "[player2]\nselect = Q\n",
                   &c);
    // The slots used here are a, b, select and start at 0 to 3, up at 6, r at 8 and l at 9. The
    // values are SDL scancodes, 225 being Left Shift and 40 Return.
    EXPECT_EQ(c.key_map[0], 225);
    // An empty value unbinds the button; it does not mean "keep the default", which is what
    // leaving the line out does.
    EXPECT_EQ(c.key_map[1], 0);
    EXPECT_EQ(c.key_map[3], 40);
    EXPECT_EQ(c.key_map[2], 229);  // [player2] ignored: default Right Shift stands
    EXPECT_EQ(c.key_map[6], int32_t(SDL_SCANCODE_W));
    EXPECT_EQ(c.key_map[7], 81);  // untouched default
    InputConfig unknown;
    apply_keybinds("[player1]\nr = nosuchkey\nl = ESC\n", &unknown);
    // A name that matches no key ends as 0, the same as an empty value.
    EXPECT_EQ(unknown.key_map[8], 0);
    EXPECT_EQ(unknown.key_map[9], 41);
}

// The alias table as the players' files use it (codes are SDL's USB scancodes), entry by entry,
// in any case; without the Alt aliases (the launcher's generic reader) those two unbind.
TEST(KeyNames, EveryAliasEntryByEntry) {
    const struct {
        const char* alias;
        int32_t code;
        bool alt;
    } want[] = {{"tab", 43, false},       {"esc", 41, false},    {"escape", 41, false}, {"enter", 40, false},
                {"return", 40, false},    {"space", 44, false},  {"backspace", 42, false},
                {"backslash", 49, false}, {"lctrl", 224, false}, {"rctrl", 228, false}, {"lshift", 225, false},
                {"rshift", 229, false},   {"lalt", 226, true},   {"ralt", 230, true},   {"hash", 50, false},
                {"keypad hash", 204, false}};
    // Ties the table above to the real one, so an alias added there without a row here fails the
    // test.
    ASSERT_EQ(kKeyNameAliasCount, std::size(want));
    for (const auto& w : want) {
        std::string upper = w.alias;
        // The cast matters because toupper() is undefined for negative values other than EOF,
        // which a plain char can hold.
        for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(key_scancode_from_name(w.alias), w.code) << w.alias;
        EXPECT_EQ(key_scancode_from_name(upper), w.code) << upper;
        // With false as the second argument the two Alt names give 0 and the others keep their
        // codes.
        EXPECT_EQ(key_scancode_from_name(w.alias, false), w.alt ? 0 : w.code) << w.alias;
        InputConfig c;
        // Sends the name through the file reader as well, which shows that the blank inside
        // "keypad hash" survives the trimming.
        apply_keybinds(std::string("[player1]\nl = ") + w.alias + "\n", &c);
        EXPECT_EQ(c.key_map[9], w.code) << w.alias;
    }
    // The lookup itself does not trim, so callers have to strip blanks first. "shift" without a
    // side is no alias either.
    EXPECT_EQ(key_scancode_from_name("lalt "), 0);
    EXPECT_EQ(key_scancode_from_name("shift"), 0);
}

// Every key SDL names, written by its name into keybinds.ini, reads back as that key; the two
// whose SDL names hold '#' (a comment in the file) are written "Hash" and "Keypad Hash".
TEST(KeyNames, EveryNamedKeyRoundTripsThroughTheGameReader) {
    int keys = 0;
    for (int sc = 1; sc < SDL_NUM_SCANCODES; ++sc) {
        const char* name = SDL_GetScancodeName(SDL_Scancode(sc));
        // Skips codes without a name and those whose name leads back to a different code. SDL
        // returns one code per name, so such a key could not be read back by name.
        if (!name || !*name || SDL_GetScancodeFromName(name) != SDL_Scancode(sc)) continue;
        if (sc == 50) name = "Hash";
        if (sc == 204) name = "Keypad Hash";
        ++keys;
        InputConfig c;
        apply_keybinds(std::string("[player1]\na = ") + name + "\n", &c);
        EXPECT_EQ(c.key_map[0], sc) << "\"" << name << "\"";
    }
    // Guards against a loop that skips nearly everything and passes without testing.
    EXPECT_GT(keys, 200);
}

TEST(ConfigKeys, KeyMapAndLauncher) {
    InputConfig c;
    // The defaults are checked first so that the cleared fullscreen key below is known to come
    // from the text.
    EXPECT_EQ(c.hotkeys[hotkey_fullscreen].keycode, uint32_t(SDLK_RETURN));
    EXPECT_EQ(c.hotkeys[hotkey_display_perf].keycode, uint32_t(SDLK_f));
    // "shift+p" fails on its lower-case prefix, and the failed text clears the pause key where one
    // might expect the default to stay.
    apply_config_keys("[KeyMap]\nFullscreen = None\npause = shift+p\nTurbo = Tab\nWindowBigger = Ctrl+F10\n"
                      "[Launcher]\nassist_fast_forward_multiplier = 25\nassist_rewind_key = 21\n"
                      "assist_fast_pad = 104\nplayer_guid = 03000000abcd\nassist_tools = 0\n",
                      &c);
    EXPECT_EQ(c.hotkeys[hotkey_fullscreen].keycode, 0u);
    EXPECT_EQ(c.hotkeys[hotkey_pause].keycode, 0u);
    EXPECT_EQ(c.hotkeys[hotkey_turbo].keycode, uint32_t(SDLK_TAB));
    EXPECT_EQ(c.hotkeys[hotkey_turbo].mods, 0);
    EXPECT_EQ(c.hotkeys[hotkey_window_bigger].mods, 0x00C0);
    // The multiplier is held to 2..10: 25 becomes 10 and 1 becomes 2. In the last case "lots"
    // holds no number and also ends at 2, so a bad value gives the lower limit, not the default.
    EXPECT_EQ(c.fast_forward_multiplier, 10);
    EXPECT_EQ(c.assist_rewind_key, 21);
    EXPECT_EQ(c.assist_fast_pad, 104);
    EXPECT_EQ(c.player_guid, "03000000abcd");
    EXPECT_FALSE(c.assist_tools);
    InputConfig low;
    apply_config_keys("[Launcher]\nassist_fast_forward_multiplier = 1\n", &low);
    EXPECT_EQ(low.fast_forward_multiplier, 2);
    InputConfig junk;
    apply_config_keys("[Launcher]\nassist_fast_forward_multiplier = lots\n", &junk);
    EXPECT_EQ(junk.fast_forward_multiplier, 2);
}

TEST(ConfigKeys, JunkIsIgnoredAndDefaultsStand) {
    static const char kJunk[] = "\x01\x02\xff[Key\0Map]\n";
    // The explicit length keeps the NUL inside the text and drops the closing one. Built from the
    // pointer alone, the string would end at "[Key".
    std::string text(kJunk, sizeof kJunk - 1);
    text += std::string(600, 'x') + "\n";
    // Were the line cut into pieces, the first would read as a = QQQ..., an unknown name, and
    // would unbind the button. The default 27 checked below shows that this does not happen.
    text += "[player1]\na = " + std::string(700, 'Q') + "\n";  // over-long: skipped whole, not split
    static const char kNul[] = "b\0 = Q\n";
    text += std::string(kNul, sizeof kNul - 1);
    text += "[KeyMap]\nPause = Shift+" + std::string(600, 'P') + "\n";
    InputConfig c;
    apply_keybinds(text, &c);
    apply_config_keys(text, &c);
    EXPECT_EQ(c.key_map[0], 27);
    // Pause still has its default key, so the over-long hotkey line was skipped too and not parsed
    // as a failed binding, which would have cleared it.
    EXPECT_EQ(c.hotkeys[hotkey_pause].keycode, uint32_t(SDLK_p));
}

TEST(TouchAudioPrefs, KeepsOtherSectionsAndUnknownKeys) {
    TouchAudioValues v;
    v.pad_visibility_saved = true;
    v.pad_visible = true;
    const std::string out = compose_touch_audio_prefs(
        "[Launcher]\r\nscale = 3\r\n\r\n[Touch]\npad_visible = 0\nhaptics = 1\n\n[touch]\nold = 2\n", v);
    // The old [Touch] section is taken out and rebuilt at the end with its unknown key haptics
    // kept and pad_visible replaced. "[touch]" counts as a different section here and stays where
    // it was, unlike in the keybinds reader, which ignores case. Line ends come out as plain
    // newlines.
    EXPECT_EQ(out, "[Launcher]\nscale = 3\n\n[touch]\nold = 2\n\n[Touch]\nhaptics = 1\npad_visible = 1\n");
    TouchAudioValues all;
    all.pad_visibility_saved = true;
    all.toggle_saved = true;
    // 0.25 and 0.125 are exact in binary, so the expected text does not depend on rounding.
    all.toggle_x = 0.25f;
    all.toggle_y = 0.125f;
    all.enhanced_saved = true;
    all.enhanced = true;
    // The run of blank lines at the end shrinks to the single one that separates sections.
    // pad_visible is written as 0 because the choice is marked as saved while its value is still
    // false.
    EXPECT_EQ(compose_touch_audio_prefs("[A]\nk = 1\n\n\n\n", all),
              "[A]\nk = 1\n\n[Touch]\npad_visible = 0\ntoggle_x = 0.25\ntoggle_y = 0.125\n\n[Audio]\nenhanced = 1\n");
    // [Touch] is written even when there is nothing to put in it.
    EXPECT_EQ(compose_touch_audio_prefs("", TouchAudioValues{}), "[Touch]\n");
    // enhanced is one of the writer's own keys, so without a saved choice the old line is removed,
    // while the unknown volume_curve stays.
    EXPECT_EQ(compose_touch_audio_prefs("[Audio]\nvolume_curve = 2\nenhanced = 0\n", TouchAudioValues{}),
              "[Touch]\n\n[Audio]\nvolume_curve = 2\n");
}

// ---- the binding store ----

const char* const kTwoNames[] = {"up", "down"};
const char* const kTwoDefaults[] = {"dpup", "dpdown"};
// Two actions keep the expected file texts short enough to write out in full. The 20 is the dead
// zone reported for a controller the store does not know.
const PadBindSpec kTwo = {kTwoNames, kTwoDefaults, 2, 2, 20, 11, nullptr, nullptr, 0};

const char* const kHostNames[] = {"up",     "down",     "left",     "right",     "a",     "b",     "l",
                                  "r",      "start",    "select",   "up_alt",    "down_alt", "left_alt",
                                  "right_alt", "a_alt", "b_alt",    "l_alt",     "r_alt", "start_alt",
                                  "select_alt"};
// Runs parallel to kHostNames: entry i here is the default of action i there, so both lists must
// keep the same length and order. An empty text means no default and is written to the file as
// "none".
const char* const kHostDefaults[] = {"dpup", "dpdown", "dpleft", "dpright", "a", "b", "leftshoulder",
                                     "rightshoulder", "start", "back", "", "", "", "", "", "", "", "", "", ""};
const PadBindSpec kHost = {kHostNames, kHostDefaults, 20, 4, 20, 0, nullptr, nullptr, 0};

// Gives each test an empty folder and a store that has forgotten earlier files. The path is the
// same for all tests of one process, so without the reset a test could meet the mapping its
// predecessor loaded.
class BindStore : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("bind_store_" + std::to_string(getpid()));
        // Clears what an earlier run with the same process id may have left behind.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "input.ini").string();
        pad_binds_reset_all_for_tests();
    }
    void TearDown() override {
        pad_binds_reset_all_for_tests();
        fs::remove_all(dir_);
    }
    // Returns the binding of action i as text. An empty id asks for the shared [mapping] section,
    // any other id for that controller's own.
    std::string bind(const PadBindSpec& spec, const char* id, int i) {
        char buf[48];
        hux_pad_binds_bind_text(&spec, path_.c_str(), id, i, buf, sizeof buf);
        return buf;
    }
    fs::path dir_;
    std::string path_;
};

TEST_F(BindStore, NewFileHoldsTheDefaultMapping) {
    // Opening a path where no file exists writes one, which the comparison below reads back.
    ASSERT_NE(hux_pad_binds_open(&kHost, path_.c_str()), nullptr);
    std::string want = "[mapping]\n";
    for (int i = 0; i < 20; ++i) {
        char line[80];
        // Names are padded to 11 columns, so "up" is followed by nine blanks before " = ". The
        // longest names here have 10 characters, so the equal signs line up.
        std::snprintf(line, sizeof line, "%-11s = %s\n", kHostNames[i], *kHostDefaults[i] ? kHostDefaults[i] : "none");
        want += line;
    }
    want += "\n";
    EXPECT_EQ(slurp(path_), want);
    // Index 10 is up_alt, which has no default. Index 99 lies beyond the twenty actions and must
    // give the same answer without reading past the arrays.
    EXPECT_EQ(bind(kHost, "", 10), "(unbound)");
    EXPECT_EQ(bind(kHost, "", 99), "(unbound)");
}

TEST_F(BindStore, ReadRulesAndRepair) {
    spill(path_, "# mine\n[other]\nkeep = 1\n[MAPPING]\nUp = dpdown\ndown = dpdown\n");
    hux_pad_binds_open(&kTwo, path_.c_str());
    EXPECT_EQ(bind(kTwo, "", 0), "dpup");  // repaired: up may not take down's default
    // The repair is written back at once. The store's section is rewritten with its own spelling
    // and spacing, while the comment and the foreign [other] section stay as they were.
    EXPECT_EQ(slurp(path_), "# mine\n[other]\nkeep = 1\n[mapping]\nup          = dpup\ndown        = dpdown\n\n");
    spill(path_, "[mapping]\nup = X, Y\ndown = Disabled\n");
    // The file was changed behind the store's back, so the store has to be told to read it again.
    // Of "X, Y" the first name counts, in lower case, and "Disabled" unbinds.
    hux_pad_binds_reload(&kTwo, path_.c_str());
    EXPECT_EQ(bind(kTwo, "", 0), "x");
    EXPECT_EQ(bind(kTwo, "", 1), "(unbound)");
}

TEST_F(BindStore, ControllersBindRenameForget) {
    const std::string id(32, 'a');
    // Kind 2 is an axis and the last argument its direction, so this is stick up, written
    // "lefty-". Kind 1 is a button.
    hux_pad_binds_bind(&kTwo, path_.c_str(), id.c_str(), 0, 2, SDL_CONTROLLER_AXIS_LEFTY, -1);
    // There is no button 999. The action ends up unbound, saved as "none", and does not keep its
    // default.
    hux_pad_binds_bind(&kTwo, path_.c_str(), id.c_str(), 1, 1, 999, 0);
    hux_pad_binds_set_device_name(&kTwo, path_.c_str(), id.c_str(), "Gamepad", 0, 100);
    EXPECT_EQ(bind(kTwo, id.c_str(), 0), "lefty-");
    EXPECT_EQ(bind(kTwo, id.c_str(), 1), "(unbound)");
    EXPECT_EQ(hux_pad_binds_deadzone(&kTwo, path_.c_str(), id.c_str()), 100);
    EXPECT_EQ(hux_pad_binds_deadzone(&kTwo, path_.c_str(), "unknown"), 20);
    char got_id[40], name[80];
    ASSERT_TRUE(hux_pad_binds_device_at(&kTwo, path_.c_str(), 0, got_id, sizeof got_id, name, sizeof name));
    // A plain "Gamepad" would not tell two controllers apart, so the list shows a label built from
    // the id, while the file below keeps the original name. The literal is split because \xA6
    // followed by the letter a would be read as one longer hex number.
    EXPECT_EQ(std::string(name), "Controller \xE2\x80\xA6" "aaaaaaaa");
    EXPECT_EQ(slurp(path_), "[gamepads]\n" + id + " = Gamepad\n\n[mapping]\nup          = dpup\ndown        = dpdown\n\n"
                                "[mapping." + id + "]\ndeadzone    = 100\nname_custom = 0\nup          = lefty-\n"
                                "down        = none\n\n");
    hux_pad_binds_rename_device(&kTwo, path_.c_str(), "abcde", "Mine");
    // A name given through rename_device is marked as custom, so the name reported later for the
    // same controller does not replace it.
    hux_pad_binds_set_device(&kTwo, path_.c_str(), "abcde", "Other", 7);
    char n2[80];
    hux_pad_binds_device_name(&kTwo, path_.c_str(), "abcde", n2, sizeof n2);
    EXPECT_EQ(std::string(n2), "Mine");
    EXPECT_TRUE(hux_pad_binds_has_custom_name(&kTwo, path_.c_str(), "abcde"));
    hux_pad_binds_forget_device(&kTwo, path_.c_str(), id.c_str());
    // The id stood in both the [gamepads] line and its own section header, so finding it nowhere
    // shows that both were removed.
    EXPECT_EQ(slurp(path_).find(id), std::string::npos);
    EXPECT_EQ(hux_pad_binds_device_count(&kTwo, path_.c_str()), 1);
}

TEST_F(BindStore, SectionsBeyondSixteenAreKeptVerbatim) {
    std::string text = "[mapping]\nup = dpup\ndown = dpdown\n";
    for (int i = 0; i < 20; ++i) text += "[mapping.dev" + std::to_string(i) + "]\ndeadzone = " + std::to_string(i) + "\n";
    spill(path_, text);
    // There are 16 controller slots, taken in file order by dev0 to dev15. The other four sections
    // are carried along as text.
    EXPECT_EQ(hux_pad_binds_device_count(&kTwo, path_.c_str()), 16);
    hux_pad_binds_bind(&kTwo, path_.c_str(), "dev0", 0, 1, SDL_CONTROLLER_BUTTON_A, 0);  // forces a rewrite
    const std::string after = slurp(path_);
    // These sections keep their tight "deadzone = 16" spelling, where the store's own lines would
    // be padded, so they were copied and not written anew.
    for (int i = 16; i < 20; ++i)
        EXPECT_NE(after.find("[mapping.dev" + std::to_string(i) + "]\ndeadzone = " + std::to_string(i) + "\n"),
                  std::string::npos)
            << i;
    hux_pad_binds_bind(&kTwo, path_.c_str(), "dev20", 0, 1, SDL_CONTROLLER_BUTTON_A, 0);  // no slot: nothing
    EXPECT_EQ(slurp(path_), after);
}

TEST_F(BindStore, UnreadableFileIsNeverRewrittenAndFailedWritesKeepTheOld) {
    fs::create_directories(dir_ / "input.ini");  // a folder where the file should be
    hux_pad_binds_open(&kTwo, path_.c_str());
    hux_pad_binds_bind(&kTwo, path_.c_str(), "dev", 0, 1, SDL_CONTROLLER_BUTTON_A, 0);
    EXPECT_TRUE(fs::is_directory(dir_ / "input.ini"));
    // With nothing readable the store still works from the defaults, and the binding made for
    // "dev" does not touch the shared mapping.
    EXPECT_EQ(bind(kTwo, "", 0), "dpup");
    fs::remove(dir_ / "input.ini");
    spill(path_, "[mapping]\nup = a\n");
    fs::create_directories(dir_ / "input.ini.tmp");  // the write beside cannot be made
    // The path holds a readable file again, and the reload replaces the state left from the
    // folder. The failed write below then comes from the blocked .tmp name and not from the
    // earlier failure.
    hux_pad_binds_reload(&kTwo, path_.c_str());
    hux_pad_binds_bind(&kTwo, path_.c_str(), "dev", 0, 1, SDL_CONTROLLER_BUTTON_B, 0);
    EXPECT_EQ(slurp(path_), "[mapping]\nup = a\n");
}

TEST_F(BindStore, JunkLinesAndHugeNumbers) {
    std::string text = "[mapping.dev]\ndeadzone = 99999999999999999\n";
    // The length is passed because the text begins with a NUL and would otherwise be empty.
    text += std::string("\0\xff\n", 3);
    text += "up = " + std::string(400, 'a') + "\n";
    spill(path_, text);
    // The number is too large for 32 bits and ends at the upper limit of 100, not at a wrapped
    // value.
    EXPECT_EQ(hux_pad_binds_deadzone(&kTwo, path_.c_str(), "dev"), 100);
    EXPECT_EQ(bind(kTwo, "dev", 0), "dpup");
}

// Texts whose controllers did not read back from the store's own file: an id that its header
// or its [gamepads] line cannot carry is refused, a name cut at its capacity loses the blanks
// the cut left at its end.
TEST(BindRoundTrip, WhatTheStoreWritesReadsBack) {
    const std::string cases[] = {
        "[gamepads]\nabc = Pad\n, mapping.abc]down = dpdown\n",
        "[mapping.[mapping.abc]\nname = Pad\n",
        "[mapping.a=b]\nname = Pad\n",
        "[gamepads]\nab\tc = Pad\n;x = Pad\n",
        "[gamepads]\nabc = Pad" + std::string(60, '\f') + "x\n",
    };
    for (const std::string& text : cases) {
        PadBindStore first, second;
        first.spec = second.spec = &kTwo;
        // Loads, writes, loads the result and writes again. Both stores must agree slot by slot,
        // and the second text must equal the first, so saving repeatedly does not alter the file.
        pad_binds_load_text(&first, text);
        const std::string written = pad_binds_compose(first);
        pad_binds_load_text(&second, written);
        for (int n = 0; n < kPadMaxDevices; ++n) {
            EXPECT_EQ(first.devices[n].in_use, second.devices[n].in_use) << text;
            EXPECT_EQ(first.devices[n].id, second.devices[n].id) << text;
            EXPECT_EQ(first.devices[n].name, second.devices[n].name) << text;
        }
        EXPECT_EQ(pad_binds_compose(second), written) << text;
    }
    PadBindStore kept;
    kept.spec = &kTwo;
    pad_binds_load_text(&kept, "[gamepads]\nabc = Pad\n[mapping.a=b]\ndeadzone = 5\n");
    EXPECT_EQ(kept.devices[0].id, "abc");
    // The refused id takes no controller slot, although its section is preserved in the overflow
    // text.
    EXPECT_EQ(kept.devices[1].in_use, 0);
    EXPECT_EQ(kept.overflow, "[mapping.a=b]\ndeadzone = 5\n") << "an unusable section is kept as it was";
}

TEST(BindRoundTrip, RepairsThatMakeFurtherRepairsSettleOnTheFirstRead) {
    // down takes right's default, so down goes back to dpdown; then up holds down's default twice
    // and goes back to dpup. One read gives what a second read of the written file gives.
    PadBindStore first, second;
    first.spec = second.spec = &kHost;
    pad_binds_load_text(&first, "[mapping]\nup = dpdown\ndown = dpright\n");
    EXPECT_EQ(first.mapping[0], "dpup");
    EXPECT_EQ(first.mapping[1], "dpdown");
    const std::string written = pad_binds_compose(first);
    // The return value says whether loading had to repair something, so false here means that the
    // written file was already consistent.
    EXPECT_FALSE(pad_binds_load_text(&second, written)) << "nothing left to repair";
    EXPECT_EQ(pad_binds_compose(second), written);
}

TEST(BindPaths, PathBeside) {
    char out[64];
    // The folder part is copied as it stands, mixed separators included, and just the last
    // component is exchanged.
    hux_pad_binds_path_beside("a\\b/c\\d/config.ini", "input.ini", out, sizeof out);
    EXPECT_STREQ(out, "a\\b/c\\d/input.ini");
    hux_pad_binds_path_beside("x\\y/config.ini", "input.ini", out, sizeof out);
    EXPECT_STREQ(out, "x\\y/input.ini");
    hux_pad_binds_path_beside("config.ini", "input.ini", out, sizeof out);
    EXPECT_STREQ(out, "input.ini");
    // A null path is treated like one without a folder. The size of 4 leaves room for three
    // characters and the terminator, so the name is cut to "inp" and still ends properly.
    hux_pad_binds_path_beside(nullptr, "input.ini", out, 4);
    EXPECT_STREQ(out, "inp");
}

}  // namespace
