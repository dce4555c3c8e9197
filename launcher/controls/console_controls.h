// The controls back-end's branches for the sibling consoles (PlayStation, N64, NES, Genesis,
// Game Boy): how each one loads, fills the page texts, stores a capture and restores defaults.
#pragma once

#include <string>
#include <string_view>

#include "model/launcher_model.h"

namespace vantor::launcher {

// One sibling console's controls: each entry serves the back-end operation of the same name
// (null: the console has no such binding). Player numbers count from 1 and are 1..8 here.
struct ConsoleControls {
    const char* short_id;
    void (*load)(LauncherModel* m);
    void (*fill_rows)(LauncherModel* m, int player);
    void (*bind_key)(LauncherModel* m, int player, int action, int code);
    void (*set_key_slot)(LauncherModel* m, int player, int action, int slot, int code);
    void (*bind_gamepad)(LauncherModel* m, int player, int action, int type, int code, int sign);
    // True when every player's texts were refilled already.
    bool (*reset_player)(LauncherModel* m, int player);
};
// The entry of the model's platform, or null for the generic keybinds.ini platforms.
const ConsoleControls* console_controls_for(const LauncherModel* m);

void platform_files_n64_bind_input(LauncherModel* m, int player, int input, int slot, int kind, int code);
void platform_files_psx_save_keys(LauncherModel* m, int player);
void platform_files_nes_set_zapper(int mouse, int crosshair);
void platform_files_fill_nes_camera(LauncherModel* m);
void platform_files_nes_set_camera_key(LauncherModel* m, int index, int code);
void platform_files_nes_reset_camera(LauncherModel* m);

// One text of the page's binding table (player `p` counts from 0; column `k`: 0 and 1 the keys,
// 2 the gamepad), cut to the table's 32 bytes; the second form shows key `code`'s name.
void controls_set_bind_text(LauncherModel* m, int p, int row, int k, std::string_view text);
void controls_set_bind_key_text(LauncherModel* m, int p, int row, int k, int code);

// The files' paths: the binding path or the console's default name, and "input.ini" beside it.
std::string platform_binding_file(const char* fallback);
std::string platform_pad_store_path(const char* fallback);

}  // namespace vantor::launcher
