// The window's game controller: which one is opened, its gyro, and its bindings from input.ini.
#include "host/game_controller.h"

#include <cstdio>
#include <cstring>

#include "host/host_window_impl.h"

namespace vantor {

namespace {
// Slots i and i + 10 drive the same key bit through kPadSlotBits in the header, so "up" (slot 0)
// and "up_alt" (slot 10) both reach bit 6. This order, kDefaults and that table must change
// together.
const char* const kNames[kPadSlots] = {"up",     "down",     "left",     "right",     "a",     "b",     "l",
                                       "r",      "start",    "select",   "up_alt",    "down_alt", "left_alt",
                                       "right_alt", "a_alt", "b_alt",    "l_alt",     "r_alt", "start_alt",
                                       "select_alt"};
const char* const kDefaults[kPadSlots] = {"dpup", "dpdown", "dpleft", "dpright", "a", "b", "leftshoulder",
                                          "rightshoulder", "start", "back", "", "", "", "", "", "", "", "", "", ""};

std::string guid_text(SDL_GameController* c) {
    // A null controller, or one without a joystick behind it, gives an empty GUID rather than an
    // error.
    SDL_Joystick* j = c ? SDL_GameControllerGetJoystick(c) : nullptr;
    if (!j) return {};
    char buf[40] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(j), buf, sizeof buf);
    return buf;
}
}  // namespace

const PadBindSpec kHostPadBindSpec = {kNames, kDefaults, kPadSlots, 4, 20, 0, nullptr, nullptr, 0};

HostInputState::HostInputState() {
    // The arrays have no initialisers in the class, and 0 is a real SDL button and axis, so
    // unbound slots need the INVALID marks.
    for (int i = 0; i < kPadSlots; ++i) {
        pad_button[i] = SDL_CONTROLLER_BUTTON_INVALID;
        pad_axis[i] = SDL_CONTROLLER_AXIS_INVALID;
        pad_sign[i] = 0;
    }
}

bool controller_input_active(SDL_GameController* c, int32_t code) {
    if (!c || !SDL_GameControllerGetAttached(c)) return false;
    if (code >= 1 && code <= 21) return SDL_GameControllerGetButton(c, SDL_GameControllerButton(code - 1)) != 0;
    if (code >= 100 && code <= 111) {
        // Code 103 gives (103 - 100) / 2 = axis 1, and being odd it asks for the positive half.
        // SDL triggers rest at 0 and do not go negative, so their even codes stay inactive.
        const int v = SDL_GameControllerGetAxis(c, SDL_GameControllerAxis((code - 100) / 2));
        return (code & 1) ? v >= 16000 : v <= -16000;
    }
    return false;
}

void host_load_controller_bindings(HostWindowImpl& w) {
    HostInputState& in = w.input;
    std::string dir = in.settings_dir;
    if (dir.empty()) {
        // SDL hands over a string the caller must free, ending in a separator. That is trimmed
        // because the path below adds its own slash.
        if (char* base = SDL_GetBasePath()) {
            dir = base;
            SDL_free(base);
            if (!dir.empty() && dir.back() == '/') dir.pop_back();
        }
    }
    const std::string path = dir + "/input.ini";
    const std::string guid = guid_text(in.controller);
    hux_pad_binds_reload(&kHostPadBindSpec, path.c_str());
    const int64_t d = hux_pad_binds_deadzone(&kHostPadBindSpec, path.c_str(), guid.c_str());
    // The deadzone is a percentage of full axis travel: 20 gives 20 * 32767 / 100 = 6553. Zero or
    // less becomes 1, so a resting axis at 0 stays below the threshold.
    in.pad_axis_threshold = d * 32767 <= 199 ? 1 : int32_t(d * 32767 / 100);
    for (int i = 0; i < kPadSlots; ++i) {
        char text[48];
        hux_pad_binds_bind_text(&kHostPadBindSpec, path.c_str(), guid.c_str(), i, text, sizeof text);
        // The button lookup sees the text with its sign still on, so an axis binding yields
        // INVALID here.
        in.pad_button[i] = SDL_GameControllerGetButtonFromString(text);
        in.pad_axis[i] = SDL_CONTROLLER_AXIS_INVALID;
        in.pad_sign[i] = 0;
        const size_t n = std::strlen(text);
        // A trailing sign picks the axis half: "lefty-" stores sign -1 and, once the sign is cut
        // off, looks up "lefty".
        if (n > 0 && (text[n - 1] == '+' || text[n - 1] == '-')) {
            in.pad_sign[i] = text[n - 1] == '+' ? 1 : -1;
            text[n - 1] = '\0';
            in.pad_axis[i] = SDL_GameControllerGetAxisFromString(text);
        }
    }
}

bool host_open_controller(HostWindowImpl& w, int index) {
    HostInputState& in = w.input;
    if (in.controller || index < 0 || !SDL_IsGameController(index)) return false;
    SDL_GameController* c = SDL_GameControllerOpen(index);
    if (!c) return false;
    // The GUID is read from the opened device, so a mismatch has to close it again before
    // returning.
    if (!in.config.player_guid.empty() && guid_text(c) != in.config.player_guid) {
        SDL_GameControllerClose(c);
        return false;
    }
    // Must be set before the bindings load, since host_load_controller_bindings takes the GUID
    // from in.controller.
    in.controller = c;
    SDL_Joystick* j = SDL_GameControllerGetJoystick(c);
    in.controller_instance_id = j ? SDL_JoystickInstanceID(j) : -1;
    host_load_controller_bindings(w);
    // The flag records a gyro that really switched on, which is what host_close_controller later
    // switches off.
    if (SDL_GameControllerHasSensor(c, SDL_SENSOR_GYRO) && SDL_GameControllerSetSensorEnabled(c, SDL_SENSOR_GYRO, SDL_TRUE) == 0)
        in.controller_gyro_enabled = true;
    const char* name = SDL_GameControllerName(c);
    std::fprintf(stderr, "host_window: controller=%s id=%d gyro=%s\n", name ? name : "unknown", in.controller_instance_id,
                 in.controller_gyro_enabled ? "enabled" : "unavailable");
    return true;
}

void host_close_controller(HostWindowImpl& w) {
    HostInputState& in = w.input;
    if (in.controller) {
        if (in.controller_gyro_enabled) SDL_GameControllerSetSensorEnabled(in.controller, SDL_SENSOR_GYRO, SDL_FALSE);
        SDL_GameControllerClose(in.controller);
    }
    in.controller = nullptr;
    in.controller_instance_id = -1;
    in.controller_gyro_enabled = false;
}

void host_open_first_controller(HostWindowImpl& w) {
    const int n = SDL_NumJoysticks();
    // The loop ends once a controller is open, so calling this with one already open changes
    // nothing.
    for (int i = 0; i < n && !w.input.controller; ++i) host_open_controller(w, i);
}

}  // namespace vantor
