// The player's input of one frame, as the host window's input poll returns it and the state
// service consumes it. Every field starts at zero except `keys` (1023: nothing pressed).
#pragma once

#include <cstdint>

namespace vantor {

struct HostInputFrame {
    uint8_t quit = 0;        // the run should end (also set with `terminating`)
    uint16_t keys = 1023;    // the ten key bits, active low: A, B, Select, Start, Right, Left, Up, Down, R, L
    int32_t save_slot = 0;   // 0 none, 1..9
    int32_t load_slot = 0;   // 0 none, 1..9
    uint8_t solar_brighter = 0;
    uint8_t solar_dimmer = 0;
    uint8_t solar_live = 0;
    uint8_t turbo = 0;       // fast-forward held now
    uint8_t rewind = 0;      // one rewind step requested
    uint8_t fullscreen = 0;
    uint8_t pause = 0;
    uint8_t window_bigger = 0;
    uint8_t window_smaller = 0;
    uint8_t volume_up = 0;
    uint8_t volume_down = 0;
    uint8_t display_perf = 0;
    int32_t mouse_dx = 0;    // window pixels since the previous poll, only when `mouse_valid`
    uint8_t mouse_valid = 0;
    float gyro_z = 0;        // radians per second
    uint8_t background = 0;
    uint8_t terminating = 0;
};

}  // namespace vantor
