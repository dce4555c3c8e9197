// The input side of a windowed run's per-frame state service: one poll of the host window,
// the keys to the handheld (and mouse or gyro motion to a tilt sensor), the quit request, the
// fast-forward decision and the hotkeys. Savestate slots, rewind and the background snapshot
// are served around it by the state service.
#pragma once

#include <cstdint>

#include "host/host_input.h"

namespace gba {
class GbaBus;
}

namespace vantor {

class HostWindow;
struct FramePacer;

// What the service reads and writes across frames.
struct WindowInputState {
    // Bound at start.
    bool assist_behind_switch = false;  // the profile gates assist tools behind the player's switch
    int32_t configured_fullscreen = 0;  // the run's fullscreen mode (0..2)
    float gyro_sensitivity = 0.25f;
    float gyro_calibration = 1.0f;
    bool keys_from_replay = false;  // a key schedule drives the handheld: host keys are not applied
    // Runtime settings (the in-game menu writes them).
    int32_t save_slot_request = 0, load_slot_request = 0;
    bool quit_request = false;
    bool assist_enabled = true;
    bool fast_forward_toggle = false;
    int32_t fast_forward_multiplier = 4;
    // Outputs to the frame loop.
    bool quit = false;
    bool fast_forward = false;
    int32_t multiplier = 4;
    bool paused = false;
    // This call's frame and slot requests, for the state service's savestate steps.
    HostInputFrame frame;
    int32_t save_slot = 0, load_slot = 0;
    bool rewind = false;
};

// One call per frame (and repeatedly while paused).
void service_window_input(HostWindow& window, gba::GbaBus& bus, FramePacer* pacer, WindowInputState& s);

}  // namespace vantor
