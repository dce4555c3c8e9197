// Every connected game controller kept open while the launcher runs, in a fixed table of 8
// slots refreshed from SDL's device list once per frame.
#pragma once

#include <cstdint>

namespace vantor::launcher {

inline constexpr int kLauncherGamepadSlots = 8;

struct LauncherGamepadInfo {
    int32_t instance_id;
    char name[64];
    char guid[40];
    int32_t has_gyro;
    float gyro_rate;
};

// Lists up to min(capacity, 8) controllers, opening new ones and closing gone ones: the count.
int launcher_gamepads_refresh(LauncherGamepadInfo* info, int capacity, int gyro_wanted);
// The index of the pad with that instance id (and GUID when given; a GUID alone finds a pad
// that came back with a new id), or -1.
int launcher_gamepad_find(const LauncherGamepadInfo* info, int count, int instance_id, const char* guid);
// 1 when the pad holds no button and no axis beyond +-7999, or when no slot has that id.
int launcher_gamepad_idle(int instance_id);
// Bit i: SDL controller button i (0..20) is down; 0 when no slot has that id.
uint32_t launcher_gamepad_buttons(int instance_id);
void launcher_gamepads_close();
// Open slots (for tests and the pad page).
int launcher_gamepads_open_count();

}  // namespace vantor::launcher
