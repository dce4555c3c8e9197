// What the pages call in the launcher's platform layer and controls back-end, gathered in one
// table so the shell can be driven without a window: the build installs the real services,
// tests a recording set. Null members mean "not offered" and are skipped.
#pragma once

#include <cstdint>

#include "model/launcher_model.h"

namespace vantor::launcher {

// One entry of the launcher's gamepad list (at most 8, refreshed every frame).
struct ShellGamepad {
    int32_t instance = 0;
    char name[64] = "Gamepad";
    char guid[40] = {};
    int32_t has_gyro = 0;
    float gyro = 0;
};
constexpr int kShellGamepadMax = 8;
extern ShellGamepad g_launcher_gamepad_list[kShellGamepadMax];
extern int g_launcher_gamepad_count;

struct ShellServices {
    // Controls back-end (players counted from 1).
    void (*bind_key)(LauncherModel*, int player, int action, int key) = nullptr;
    void (*set_key_slot)(LauncherModel*, int player, int button, int slot, int key) = nullptr;
    void (*n64_bind_input)(LauncherModel*, int player, int action, int slot, int kind, int code) = nullptr;
    void (*bind_gamepad)(LauncherModel*, int player, int action, int slot, int kind, int code, int sign) = nullptr;
    void (*bind_gamepad_primary)(LauncherModel*, int player, int action, int kind, int code, int sign) = nullptr;
    void (*set_hotkey)(LauncherModel*, int hotkey, int key, int modifiers) = nullptr;
    void (*set_psx_shortcut_key)(LauncherModel*, int shortcut, int scancode) = nullptr;
    void (*nes_set_camera_key)(LauncherModel*, int key, int scancode) = nullptr;
    void (*reset_player_defaults)(LauncherModel*, int player) = nullptr;
    void (*fill_all_rows)(LauncherModel*) = nullptr;
    // Stored gamepad profiles of a player's pad GUID, by platform.
    void (*snes_profile_save)(LauncherModel*, int player) = nullptr;
    void (*snes_profile_rename)(LauncherModel*, int player, const char* name) = nullptr;
    void (*snes_profile_delete)(LauncherModel*, int player) = nullptr;
    void (*n64_profile_save)(LauncherModel*, int player) = nullptr;
    void (*n64_profile_rename)(LauncherModel*, int player, const char* name) = nullptr;
    void (*n64_profile_delete)(LauncherModel*, int player) = nullptr;
    void (*psx_profile_rename)(LauncherModel*, int player, const char* name) = nullptr;
    void (*psx_profile_delete)(LauncherModel*, int player) = nullptr;
    void (*psx_refresh_pad_names)(LauncherModel*) = nullptr;
    // Gamepads.
    bool (*gamepad_idle)(int instance) = nullptr;
    uint32_t (*gamepad_buttons)(int instance) = nullptr;
    // Camera keys of a 3D mod, the psx stored profiles and key file, snes profile apply.
    void (*fill_nes_camera_rows)(LauncherModel*) = nullptr;
    void (*nes_reset_camera_keys)(LauncherModel*) = nullptr;
    void (*psx_profile_save)(LauncherModel*, int player) = nullptr;
    void (*psx_save_player_keys)(LauncherModel*, int player) = nullptr;
    void (*psx_profile_apply)(LauncherModel*, int player_index) = nullptr;
    int (*psx_profile_count)() = nullptr;
    int (*psx_profile_get)(int n, char* guid, int guid_size, char* name, int name_size) = nullptr;
    int (*psx_profile_has_custom_name)(const char* guid) = nullptr;
    void (*snes_profile_apply)(LauncherModel*, int player) = nullptr;
};
// null restores the build's defaults.
void launcher_set_shell_services(const ShellServices* services);
const ShellServices& shell_services();

// Index in the list of the pad with that instance id or GUID, or -1.
int shell_gamepad_find(int instance, const char* guid);

}  // namespace vantor::launcher
