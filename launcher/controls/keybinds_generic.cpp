/*
 * Holds key tables for eight players and moves them between memory and a "keybinds.ini" file.
 * Loading chooses the path, lays the file's lines over the tables in memory and creates the file
 * if it is missing. Setting a key changes memory alone until a save or write composes the whole
 * file anew. The functions share one static state, so a load after unsaved edits overwrites the
 * keys that the file names. For play, a player's table and the keyboard state are combined into a
 * button mask.
 */
#include "controls/keybinds_generic.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "controls/file_text.h"
#include "host/input_config.h"

namespace vantor::launcher {
namespace {

using namespace controls;

const char* const kActionNames[kGenericActionCount] = {"a",     "b",  "x",    "y",    "l",     "r",  "start", "select",
                                                       "up",    "down", "left", "right", "l2", "r2", "l3",    "r3"};
// Starting keys of players 1 and 2, in the order of kActionNames. A 0 means unbound, so l3 and r3
// start without a key.
const int32_t kDefaults12[kGenericActionCount] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};
const int32_t kNoKeys[kGenericActionCount] = {};

const char* const kHeader[] = {
    "# Controller Keybinds",
    "# Edit values to customize. Restart the game to apply.",
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,",
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,",
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.",
    "#",
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than",
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.",
    "#",
    "# Both players default to the same keys. Only a player whose Input",
    "# source is Keyboard reads them, so this is not a conflict unless you",
    "# put BOTH players on the keyboard -- rebind one if you do.",
};

struct State {
    // Row p belongs to player p + 1.
    int32_t keys[8][kGenericActionCount];
    // Marks players 3 to 8 whose section was met in the file, so that a section with no bound key
    // is still written back.
    bool seen[8];
    // Empty until a load or save sets it; keybinds_ini_write does nothing while it is empty.
    std::string path;
    State() { reset(); }
    void reset() {
        for (int p = 0; p < 8; ++p) std::memcpy(keys[p], p < 2 ? kDefaults12 : kNoKeys, sizeof keys[p]);
        std::memset(seen, 0, sizeof seen);
        path.clear();
    }
};
State& state() {
    static State s;
    return s;
}

// Players 3..8 select their own table, 2 selects 2, anything else player 1.
int table_of(int player) { return (player >= 2 && player <= 8) ? player - 1 : 0; }

}  // namespace

int32_t keybinds_parse_key(std::string_view text) { return vantor::key_scancode_from_name(text, false); }

const char* keybinds_key_name(int32_t scancode) {
    if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES) return "None";
    // SDL's "#" and "Keypad #" would start a comment in the game's reader.
    if (scancode == SDL_SCANCODE_NONUSHASH) return "Hash";
    if (scancode == SDL_SCANCODE_KP_HASH) return "Keypad Hash";
    const char* n = SDL_GetScancodeName(SDL_Scancode(scancode));
    return (n && *n) ? n : "None";
}

// The section callback leaves the row in selected for the line callback, which uses it as an index
// without a check. Lines may therefore be handed over only after the section callback has returned
// true. Keys the text does not name keep their present values.
void keybinds_ini_apply_text(std::string_view text) {
    State& s = state();
    int selected = -1;
    auto section = [&](std::string_view name) {
        selected = -1;
        // "player3" selects row 2, while "player9" and "player10" select none.
        if (name.size() == 7 && name.substr(0, 6) == "player" && name[6] >= '1' && name[6] <= '8') {
            selected = name[6] - '1';
            if (selected >= 2) s.seen[selected] = true;
        }
        return selected >= 0;
    };
    walk_binding_lines(text, 255, section, [&](const std::string& name, std::string_view value) {
        for (int a = 0; a < kGenericActionCount; ++a)
            if (name == kActionNames[a]) s.keys[selected][a] = keybinds_parse_key(value);
    });
}

std::string keybinds_ini_compose() {
    State& s = state();
    std::string out;
    for (const char* h : kHeader) out += std::string(h) + "\n";
    out += "\n";
    for (int p = 0; p < 8; ++p) {
        bool bound = false;
        for (int a = 0; a < kGenericActionCount; ++a) bound = bound || s.keys[p][a] != 0;
        // Players 1 and 2 are written in any case, the others only if the file had their section
        // or a key is bound.
        if (p >= 2 && !s.seen[p] && !bound) continue;
        out += "[player" + std::to_string(p + 1) + "]\n";
        for (int a = 0; a < kGenericActionCount; ++a) {
            char line[128];
            std::snprintf(line, sizeof line, "%-7s = %s\n", kActionNames[a], keybinds_key_name(s.keys[p][a]));
            out += line;
        }
        out += "\n";
    }
    return out;
}

// Only the directory of path is used: "data/config.ini" leads to "data/keybinds.ini". With no
// separator, or a directory part over 498 bytes, the file is sought in the working directory.
void keybinds_ini_load(const char* path) {
    State& s = state();
    s.path = "keybinds.ini";
    if (path) {
        const std::string p(path);
        const size_t sep = p.find_last_of("/\\");
        if (sep != std::string::npos && sep + 1 <= 498) s.path = p.substr(0, sep + 1) + "keybinds.ini";
    }
    std::memset(s.seen, 0, sizeof s.seen);
    std::string text;
    switch (read_text(s.path, &text)) {
        // Writing the present tables at once gives the player a file to edit.
        case TextRead::missing: keybinds_ini_write(); return;
        case TextRead::error: return;  // never replaced from memory: it may hold what the player wrote
        case TextRead::ok: break;
    }
    keybinds_ini_apply_text(text);
    std::printf("[Keybinds] Loaded %s\n", s.path.c_str());
    std::fflush(stdout);
}

void keybinds_ini_write() {
    State& s = state();
    if (s.path.empty()) return;
    if (!write_text(s.path, keybinds_ini_compose())) return;
    std::printf("[Keybinds] Wrote %s\n", s.path.c_str());
    std::fflush(stdout);
}

// Unlike keybinds_ini_write, this works before any load by falling back to the working directory.
void keybinds_ini_save() {
    if (state().path.empty()) state().path = "keybinds.ini";
    keybinds_ini_write();
}

// Points at the live row, so later changes show through it.
const int32_t* keybinds_ini_player1_table() { return state().keys[0]; }
int keybinds_ini_action_count() { return kGenericActionCount; }
const char* keybinds_ini_action_name(int action) {
    return (action >= 0 && action < kGenericActionCount) ? kActionNames[action] : "?";
}
// A bad action reads as unbound, but a player number outside 1 to 8 falls back to player 1.
int32_t keybinds_ini_get_key(int player, int action) {
    if (action < 0 || action >= kGenericActionCount) return 0;
    return state().keys[table_of(player)][action];
}
void keybinds_ini_set_key(int player, int action, int32_t scancode) {
    if (action < 0 || action >= kGenericActionCount) return;
    state().keys[table_of(player)][action] = scancode;
}
// Does more than look up: it overwrites the player's row in memory with the defaults and returns
// that live row. The file stays as it is until the next write.
const int32_t* keybinds_ini_defaults(int player) {
    const int t = table_of(player);
    std::memcpy(state().keys[t], t < 2 ? kDefaults12 : kNoKeys, sizeof state().keys[t]);
    return state().keys[t];
}
// ks is indexed by scancode and needs SDL_NUM_SCANCODES entries. With only the start key held,
// action 6 is found at bit 8 and the mask is 0x100. The actions l2, r2, l3 and r3 have no bit.
uint32_t keybinds_ini_snes_mask(int player, const uint8_t* ks) {
    if (!ks) return 0;
    const int32_t* k = state().keys[table_of(player)];
    // bit: action index (r, l, x, a, right, left, down, up, start, select, y, b)
    static const int kBits[12] = {5, 4, 2, 0, 11, 10, 9, 8, 6, 7, 3, 1};
    uint32_t mask = 0;
    for (int bit = 0; bit < 12; ++bit) {
        const int32_t code = k[kBits[bit]];
        if (code > 0 && code < SDL_NUM_SCANCODES && ks[code]) mask |= 1u << bit;
    }
    return mask;
}
// The pointer holds only until the path is next changed, for example by another load.
const char* keybinds_ini_path() { return state().path.c_str(); }
void keybinds_ini_reset_for_tests() { state().reset(); }

}  // namespace vantor::launcher
