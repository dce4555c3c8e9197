// The window's input state: keyboard bindings and hotkeys (from keybinds.ini / config.ini),
// the one open SDL game controller with its binding tables (from input.ini), and what the
// input poll keeps between frames.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

#include "host/binding_store.h"
#include "host/input_config.h"

namespace vantor {

struct HostWindowImpl;

inline constexpr int kPadSlots = 20;
// Binding slot i drives key bit kPadSlotBits[i % 10].
inline constexpr int kPadSlotBits[10] = {6, 7, 5, 4, 0, 1, 9, 8, 3, 2};
// The window's binding layout in input.ini.
extern const PadBindSpec kHostPadBindSpec;

struct HostInputState {
    InputConfig config;
    std::string settings_dir;

    SDL_GameController* controller = nullptr;
    int32_t controller_instance_id = -1;
    bool controller_gyro_enabled = false;
    int32_t pad_button[kPadSlots];
    int32_t pad_axis[kPadSlots];
    int32_t pad_sign[kPadSlots];
    int32_t pad_axis_threshold = 6553;

    SDL_Sensor* device_gyro = nullptr;
    bool device_gyro_logged = false;
    bool start_back_latch = false;
    bool rewind_held = false;
    uint32_t rewind_next_ms = 0;

    HostInputState();
};

// Controller input codes: 1..21 button code-1; 100..111 axis (code-100)/2, odd = positive
// direction (at least 16000), even = negative (at most -16000). Anything else is inactive.
bool controller_input_active(SDL_GameController* controller, int32_t code);

// Opens the game controller at `index` when none is open and it matches the preferred GUID;
// loads its bindings and switches its gyro on when it has one.
bool host_open_controller(HostWindowImpl& w, int index);
// Reads input.ini (beside the settings) into the binding tables of the open controller.
void host_load_controller_bindings(HostWindowImpl& w);
// Closes the open controller (gyro off first).
void host_close_controller(HostWindowImpl& w);
// Opens the first device that is a game controller and passes the GUID check.
void host_open_first_controller(HostWindowImpl& w);

}  // namespace vantor
