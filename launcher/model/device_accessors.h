// What the player attaches or plugs in: memory cards, players and multitap, the stylus,
// controller paks and the Transfer Pak, input devices, the Zapper, the audio device, the
// battery save, the solar sensor and a few launcher switches.
#pragma once

#include <cstdint>

#include "model/launcher_model.h"

namespace vantor::launcher {

int launcher_memory_card_flags(LauncherModel* m, int slot);
void launcher_set_memory_card_path(LauncherModel* m, int slot, const char* path);
void launcher_create_memory_card(LauncherModel* m, int slot, const char* path);
int launcher_clamp_memory_card_count(const LauncherModel* m, int count);
void launcher_toggle_memory_card_slot(LauncherModel* m, int slot);

int launcher_player_count(const LauncherModel* m);
int launcher_netplay_player_count(const LauncherModel* m, int flag);
int launcher_has_multitap(const LauncherModel* m);
int launcher_multitap_enabled(const LauncherModel* m);
void launcher_toggle_multitap(LauncherModel* m);
int launcher_has_multitap_analog(const LauncherModel* m);
int launcher_multitap_analog_enabled(const LauncherModel* m);
void launcher_toggle_multitap_analog(LauncherModel* m);
int launcher_has_virtual_stylus(const LauncherModel* m);
int launcher_virtual_stylus_enabled(const LauncherModel* m);
void launcher_toggle_virtual_stylus(LauncherModel* m);

int launcher_controller_pak_count(const LauncherModel* m);
int launcher_controller_pak_kind(const LauncherModel* m, int player);
void launcher_toggle_controller_pak(LauncherModel* m, int player);
void launcher_set_transfer_pak_rom(LauncherModel* m, int player, const char* path);
void launcher_set_transfer_pak_save(LauncherModel* m, int player, const char* path);
void launcher_remove_transfer_pak_rom(LauncherModel* m, int player);
int launcher_probe_transfer_pak(LauncherModel* m, int player);

void launcher_set_player_device(LauncherModel* m, int player, int source, int pad, const char* name, const char* guid);
void launcher_use_keyboard_for_player1(LauncherModel* m, int mouse);
const char* launcher_player_device_name(const LauncherModel* m, int player);
int launcher_cycle_player_source(LauncherModel* m, int player);
void launcher_set_controller_type(LauncherModel* m, int player, int type);
int launcher_controller_button_count(const LauncherModel* m, int player);
void launcher_set_deadzone(LauncherModel* m, int player, int percent);
void launcher_adjust_deadzone(LauncherModel* m, int player, int step);
int launcher_cycle_deadzone(LauncherModel* m);
const char* launcher_deadzone_text(const LauncherModel* m);
void launcher_set_mouse_sensitivity(LauncherModel* m, float value);
void launcher_toggle_mouse_invert_x(LauncherModel* m);
void launcher_toggle_mouse_invert_y(LauncherModel* m);
void launcher_set_mouse_button_binding(LauncherModel* m, int mouse_button, int pad_button);
void launcher_set_gyro_sensitivity(LauncherModel* m, float value);

void launcher_toggle_zapper_mouse(LauncherModel* m);
void launcher_toggle_zapper_option(LauncherModel* m);
// The NES binding file's Zapper options (the controls backend).
void controls_nes_set_zapper(int mouse, int crosshair);

void launcher_set_audio_device(LauncherModel* m, const char* name);
const char* launcher_audio_device_name(const LauncherModel* m);
int64_t launcher_file_size(const char* path);
const char* launcher_save_path(const LauncherModel* m);
// The battery save's Import and Clear are refused while the game runs (its next flush would undo
// them); the refusal text, or null while they may run.
const char* launcher_save_change_refusal(const LauncherModel* m);
// 1 when the chosen file replaced the save (the old save kept as "<save>.bak"), else 0 with the
// reason in `why` when given.
int launcher_import_save(LauncherModel* m, const char* chosen, char* why = nullptr, size_t why_size = 0);
// Keeps the save as "<save>.bak" (written beside, flushed, renamed) and removes it only once the
// copy is safe: 1 when cleared, else 0 with the reason in `why` (the save untouched).
int launcher_clear_save(LauncherModel* m, char* why = nullptr, size_t why_size = 0);

void launcher_set_solar_postal_code(LauncherModel* m, const char* text);
void launcher_set_solar_country(LauncherModel* m, const char* text);
void launcher_set_solar_fixed(LauncherModel* m, int fixed);
void launcher_set_solar_level(LauncherModel* m, int level);
void launcher_set_solar_full_sun(LauncherModel* m, int value);

void launcher_toggle_integer_scale(LauncherModel* m);
void launcher_toggle_hd_textures(LauncherModel* m);
void launcher_set_hd_texture_folder(LauncherModel* m, const char* path);
void launcher_toggle_skip_launcher(LauncherModel* m);
void launcher_confirm_skip_launcher(LauncherModel* m);
void launcher_cancel_skip_launcher(LauncherModel* m);
const char* launcher_netplay_start_error_text(const char* code, int flag);
void launcher_set_quit_sdl_on_close(int flag);

}  // namespace vantor::launcher
