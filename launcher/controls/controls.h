// The controls back-end: the layer between the launcher's Controls pages and every console's
// binding files. It loads the running platform's bindings when the launcher starts, fills the
// per-player binding texts the pages show (the model's bind_text rows: [player][row][0] key,
// [1] second key, [2] gamepad, [3] gamepad alternate), stores each captured key or gamepad input
// into the right file at once, restores defaults, keeps the "config.ini" controller sections
// ("GamepadMap", "Controller.<guid>", "KeyMap") and gives players their gamepads.
//
// Players are numbered 1..8 unless an argument says index (0-based). Out-of-range arguments and
// calls for a platform an operation does not serve are ignored without a message.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gamepads.h"  // LauncherGamepadInfo, the connected gamepad list
#include "model/launcher_model.h"

namespace vantor::launcher {

// ---- Paths and the "config.ini" controller sections ----
// The config path ("config.ini" when none was given) and the binding path (may be empty).
const char* controls_config_path();
const char* controls_binding_path();
void controls_set_paths(const char* config_path, const char* binding_path);

// The "GamepadMap" slot each Controls page row shows (rows follow the platform's button list).
extern const int kSnesRowSlot[12];
void controls_snes_read_gamepad_map(int player_index, char names[12][48]);
void controls_snes_write_gamepad_map(int player_index, const char names[12][48]);
void controls_snes_reset_gamepad_map(int player_index);
void controls_snes_bind_button(LauncherModel* model, int player_index, int row, int type, int code, int sign);
int controls_read_controller_key(const char* guid, const char* key, char* out, int out_size);
void controls_snes_button_display_name(const char* name, char out[32]);
// The name stored for a captured gamepad input (type 1 button, 2 axis), empty when none.
const char* controls_snes_input_name(int type, int code, int sign);

// ---- Loading, texts and captures ----
void controls_load_bindings(LauncherModel* model, const char* config_path, const char* binding_path);
void controls_fill_rows(LauncherModel* model, int player);
void controls_fill_all_rows(LauncherModel* model);
void controls_fill_nes_camera_rows(LauncherModel* model);
void controls_bind_key(LauncherModel* model, int player, int action, int code);
void controls_set_key_slot(LauncherModel* model, int player, int action, int slot, int code);
void controls_n64_bind_input(LauncherModel* model, int player, int input, int slot, int kind, int code);
void controls_bind_gamepad(LauncherModel* model, int player, int action, int slot, int type, int code, int sign);
void controls_bind_gamepad_primary(LauncherModel* model, int player, int action, int type, int code, int sign);
void controls_pad_input_name(int type, int code, int sign, char out[32]);
void controls_reset_player_defaults(LauncherModel* model, int player);
void controls_psx_save_keys(LauncherModel* model, int player);
void controls_nes_set_zapper(int mouse, int crosshair);
void controls_nes_set_camera_key(LauncherModel* model, int index, int code);
void controls_nes_reset_camera_keys(LauncherModel* model);
// The text of a stored key code: "(unbound)", "Mouse1".."Mouse5" or SDL's scancode name.
void controls_key_text(int code, char out[32]);

// ---- Gamepad assignment and controller profiles ----
void controls_psx_assign_gamepads(LauncherModel* model, const LauncherGamepadInfo* pads, int count);
void controls_snes_assign_gamepads(LauncherModel* model, const LauncherGamepadInfo* pads, int count);
void controls_psx_commit_gamepads(LauncherModel* model, const LauncherGamepadInfo* pads, int count);
void controls_psx_refresh_pad_names(LauncherModel* model);
void controls_snes_profile_save(LauncherModel* model, int player);
void controls_snes_profile_rename(LauncherModel* model, int player, const char* name);
void controls_snes_profile_delete(LauncherModel* model, int player);
void controls_snes_profile_apply(LauncherModel* model, int player);
int controls_snes_profile_exists(LauncherModel* model, int player);
void controls_psx_profile_save(LauncherModel* model, int player);
void controls_psx_profile_rename(LauncherModel* model, int player, const char* name);
void controls_psx_profile_delete(LauncherModel* model, int player);
void controls_psx_profile_apply(LauncherModel* model, int player_index);
int controls_psx_profile_count();
int controls_psx_profile_get(int n, char* guid_out, int guid_size, char* name_out, int name_size);
int controls_psx_profile_has_custom_name(const char* guid);
void controls_n64_profile_save(LauncherModel* model, int player);
void controls_n64_profile_rename(LauncherModel* model, int player, const char* name);
void controls_n64_profile_delete(LauncherModel* model, int player);
// "Controller <guid>" (under 8 characters), "Controller …<last 8>", "Controller" for none.
void controls_default_pad_name(const char* guid, char out[64]);

// ---- Hotkeys ("KeyMap" of config.ini) ----
extern const char* const kHotkeyKeys[20];
void controls_load_hotkeys(LauncherModel* model);
void controls_set_hotkey(LauncherModel* model, int index, int key_code, int modifiers);
void controls_set_psx_shortcut_key(LauncherModel* model, int index, int scancode);
// The "KeyMap" value of a captured key: modifiers in the order Ctrl, Alt, Shift, then SDL's key
// name; "None" for key code 0 or a key SDL cannot name.
std::string controls_hotkey_value(int key_code, int modifiers);

// Process-wide state back to the start (tests): paths, every binding file's tables.
void controls_reset_for_tests();

}  // namespace vantor::launcher
