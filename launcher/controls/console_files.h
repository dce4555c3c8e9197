// The binding files of the sibling consoles the launcher library serves: the PlayStation's
// "keybinds.ini" (five players, primary and secondary key per input, mouse buttons too), the
// N64's "input.cfg" (keyboard and shared pad device, two slots per input), the NES
// "keybinds.ini" (four players, Zapper, camera keys; changed key by key), the Genesis
// "settings.ini" sections "input.p1".."input.p4" (merged into the game's own settings) and the
// Game Boy "runtime_prefs.ini" key map (sixteen flat keys among the runtime's preferences).
//
// Every file is read whole and replaced atomically; only a missing file is created from
// defaults, one that exists but cannot be read is left as it is. Player indices count from 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantor::launcher {

// ---- PlayStation keybinds.ini ----
int32_t psx_keybinds_parse_key(std::string_view text);
void psx_keybinds_load(const char* path);
int psx_keybinds_write(const char* path);
void psx_keybinds_save(const char* path);
int32_t psx_keybinds_get_key(const char* path, int player, int input);
void psx_keybinds_set_key(const char* path, int player, int input, int32_t code);
int32_t psx_keybinds_get_slot(const char* path, int player, int input, int slot);
void psx_keybinds_set_slot(const char* path, int player, int input, int slot, int32_t code);
void psx_keybinds_reset_player(const char* path, int player);
std::string psx_keybinds_compose();
// The loader's reading of a file text; returns the number of PlayStation-only inputs set.
int psx_keybinds_apply_text(std::string_view text);

// ---- N64 input.cfg ----
struct N64Binding {
    int32_t kind;
    int32_t code;
};
void n64_input_cfg_read(const char* path);
void n64_input_cfg_load(const char* path);
int n64_input_cfg_write(const char* path);
void n64_input_cfg_get(const char* path, int device, int input, int slot, int32_t* kind, int32_t* code);
void n64_input_cfg_set(const char* path, int device, int input, int slot, int32_t kind, int32_t code);
void n64_input_cfg_reset_device(const char* path, int device);
void n64_binding_display_name(int32_t kind, int32_t code, char* out, int size);
std::string n64_input_cfg_compose();
void n64_input_cfg_apply_text(std::string_view text);

// ---- NES keybinds.ini ----
void nes_keybinds_load(const char* path);
int nes_keybinds_parse(const char* path);
int32_t nes_keybinds_get_key(const char* path, int player, int action);
void nes_keybinds_set_key(const char* path, int player, int action, int32_t scancode);
void nes_keybinds_reset_player(const char* path, int player);
void nes_zapper_get(const char* path, int* mouse, int* crosshair);
void nes_zapper_set(const char* path, int mouse, int crosshair);
int32_t nes_camera_get_key(const char* path, int action);
void nes_camera_set_key(const char* path, int action, int32_t scancode);
void nes_camera_reset(const char* path);
int32_t nes_keybinds_parse_key(std::string_view text);
std::string nes_keybinds_compose_new();
void nes_keybinds_apply_text(std::string_view text);

// ---- Genesis settings.ini ----
void genesis_bindings_load(const char* path);
int genesis_bindings_read(const char* path);
void genesis_bindings_write(const char* path, int player);
int32_t genesis_bindings_get_key(const char* path, int player, int button);
int32_t genesis_bindings_get_pad(const char* path, int player, int button, int32_t* kind, int32_t* index,
                                 int32_t* direction);
void genesis_bindings_set_key(const char* path, int player, int button, int32_t scancode);
void genesis_bindings_set_pad(const char* path, int player, int button, int32_t kind, int32_t index, int32_t sign);
void genesis_bindings_reset_player(const char* path, int player);
void genesis_bindings_apply_text(std::string_view text);
// The file text after merging one player's 24 lines into `text`.
std::string genesis_bindings_merge(const std::string& text, int player);

// ---- Game Boy runtime_prefs.ini ----
void gbc_keymap_load(const char* path);
int gbc_keymap_read(const char* path);
void gbc_keymap_write(const char* path);
int32_t gbc_keymap_get(const char* path, int action, int slot);
int32_t gbc_keymap_get_primary(const char* path, int action);
void gbc_keymap_set(const char* path, int action, int slot, int32_t scancode);
void gbc_keymap_set_primary(const char* path, int action, int32_t scancode);
void gbc_keymap_reset(const char* path);
void gbc_keymap_apply_text(std::string_view text);
void gbc_keymap_resolve_doubles();
std::string gbc_keymap_merge(const std::string& text);

// Every sibling table back to its start state (tests).
void console_files_reset_for_tests();

}  // namespace vantor::launcher
