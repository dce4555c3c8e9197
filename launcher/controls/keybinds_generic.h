// "keybinds.ini" in the generic layout: up to eight players, sixteen actions each, SDL scancodes
// written as SDL key names. The running game's window reads [player1] of the same file, so the
// section names, key names and value syntax are a contract with that reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantor::launcher {

inline constexpr int kGenericActionCount = 16;
using GenericKeyTable = int32_t[kGenericActionCount];

// The shared key-name parse: SDL's scancode names (any case), then the alias list (enter,
// return, tab, space, lshift, rshift, lctrl, rctrl, backslash, escape, esc, backspace);
// anything else, "None" included, is 0 (unbound).
int32_t keybinds_parse_key(std::string_view text);
// SDL's name of the scancode, "None" for 0 or a scancode SDL cannot name.
const char* keybinds_key_name(int32_t scancode);

// Loads the file beside `path` (the folder of `path` + "keybinds.ini"; the working folder when
// `path` is null or has no folder). A missing file is written from the tables; one that exists
// but cannot be read is neither read nor rewritten.
void keybinds_ini_load(const char* path);
void keybinds_ini_write();
void keybinds_ini_save();
const int32_t* keybinds_ini_player1_table();
int keybinds_ini_action_count();
const char* keybinds_ini_action_name(int action);
int32_t keybinds_ini_get_key(int player, int action);
void keybinds_ini_set_key(int player, int action, int32_t scancode);
const int32_t* keybinds_ini_defaults(int player);
uint32_t keybinds_ini_snes_mask(int player, const uint8_t* keyboard_state);
// The path in use (empty before the first load or save).
const char* keybinds_ini_path();
// The file text the writer produces from the tables now.
std::string keybinds_ini_compose();
// Applies a file text to the tables as the loader reads a file (marks players 3..8 seen).
void keybinds_ini_apply_text(std::string_view text);
// Back to the start state: default tables, no path, nothing seen (tests).
void keybinds_ini_reset_for_tests();

}  // namespace vantor::launcher
