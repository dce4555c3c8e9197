// The controls back-end's branches for the sibling consoles (PlayStation, N64, NES, Genesis,
// Game Boy): how each one loads, fills the page texts, stores a capture and restores defaults.
#pragma once

#include <string>

#include "model/launcher_model.h"

namespace vantor::launcher {

void platform_files_load_psx(LauncherModel* m);
void platform_files_load_n64(LauncherModel* m);
void platform_files_load_nes(LauncherModel* m);
void platform_files_load_genesis(LauncherModel* m);
void platform_files_load_gbc(LauncherModel* m);
void platform_files_fill_rows(LauncherModel* m, int player);
void platform_files_bind_key(LauncherModel* m, int player, int action, int code);
void platform_files_set_key_slot(LauncherModel* m, int player, int action, int slot, int code);
void platform_files_n64_bind_input(LauncherModel* m, int player, int input, int slot, int kind, int code);
void platform_files_bind_gamepad(LauncherModel* m, int player, int action, int type, int code, int sign);
// True when every player's texts were refilled already.
bool platform_files_reset_player(LauncherModel* m, int player);
void platform_files_psx_save_keys(LauncherModel* m, int player);
void platform_files_nes_set_zapper(int mouse, int crosshair);
void platform_files_fill_nes_camera(LauncherModel* m);
void platform_files_nes_set_camera_key(LauncherModel* m, int index, int code);
void platform_files_nes_reset_camera(LauncherModel* m);

// The files' paths: the binding path or the console's default name, and "input.ini" beside it.
std::string platform_binding_file(const char* fallback);
std::string platform_pad_store_path(const char* fallback);

}  // namespace vantor::launcher
