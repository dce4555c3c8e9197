// One connected gamepad as the launcher's gamepad list holds it (enumeration order, at most 8):
// filled by the platform layer every frame, read by the controls back-end's assignment.
#pragma once

#include <cstdint>

namespace vantor::launcher {

struct LauncherGamepadInfo {
    int32_t instance_id;  // SDL joystick instance id
    char name[64];        // "Gamepad" when SDL gives none
    char guid[40];
    int32_t has_gyro;
    float gyro_rate;
};

}  // namespace vantor::launcher
