// The NES layout of "keybinds.ini": four players' keys, the Zapper flags, twelve camera keys and
// two gamepad sections only the NES runtime reads. Written whole once when it is missing; after
// that every change goes through the INI key writer, one line at a time.
#include <cstring>
#include <string>

#include "controls/console_files.h"
#include "controls/file_text.h"
#include "controls/keybinds_generic.h"
#include "model/launcher_shell.h"

namespace vantor::launcher {
namespace {

using namespace controls;

// The position in this array is the action number that kP1, kP2, State::keys and the get and set
// calls share, so reordering the names would give every default key to another action.
const char* const kActions[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Order of the lines in a newly created file, as indexes into kActions: 4, 5, 7, 6 gives a, b,
// select, start, then the four directions follow. Reading does not depend on it.
const int kCreateOrder[8] = {4, 5, 7, 6, 0, 1, 2, 3};
const int32_t kP1[8] = {82, 81, 80, 79, 29, 27, 40, 49};
const int32_t kP2[8] = {26, 22, 4, 7, 14, 15, 49, 229};
const char* const kCamera[12] = {"look_up",  "look_down", "look_left",      "look_right",    "roll_left", "roll_right",
                                 "zoom_in",  "zoom_out",  "sprite_smaller", "sprite_larger", "reset",     "toggle"};
// Runs parallel to kCamera: entry 0 belongs to look_up, entry 11 to toggle.
const int32_t kCameraDefaults[12] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};

// The in-memory copy of the file's key and Zapper settings, shared by all functions here through
// st(). The setters change it and then write the matching line, so memory and file move together.
struct State {
    int32_t keys[4][8];
    int mouse = 1, crosshair = 1;
    int32_t camera[12];
    // Marks a camera name that the text contained, even when its value unbinds the key, so the
    // loader adds lines just for names the file lacks.
    bool seen[12];
    bool loaded = false;
    // Leaves loaded alone: the loader and the test reset each set it themselves after calling
    // this.
    void defaults() {
        std::memcpy(keys[0], kP1, sizeof kP1);
        std::memcpy(keys[1], kP2, sizeof kP2);
        // The doubled size runs from keys[2] on into keys[3], so players 3 and 4 both start
        // unbound.
        std::memset(keys[2], 0, sizeof keys[2] * 2);
        mouse = crosshair = 1;
        std::memcpy(camera, kCameraDefaults, sizeof camera);
        std::memset(seen, 0, sizeof seen);
    }
    State() { defaults(); }
};
State& st() {
    static State s;
    return s;
}
std::string file_of(const char* path) { return (path && *path) ? path : "keybinds.ini"; }
// The loaded flag is not tied to a path. Moving to a different file needs an explicit
// nes_keybinds_load, because the getters and setters go on using the tables already in memory.
void ensure(const char* path) {
    if (!st().loaded) nes_keybinds_load(path);
}
// Code 0 is written as "None", which the parser reads back as 0, so an unbound key survives the
// round trip.
void write_key(const char* path, const char* section, const char* name, int32_t code) {
    ini_write_key(file_of(path).c_str(), section, name, keybinds_key_name(code));
}

}  // namespace

int32_t nes_keybinds_parse_key(std::string_view text) { return keybinds_parse_key(text); }

// Lays the text over the current tables without resetting them: a name the text does not mention
// keeps its value. The loader therefore restores the defaults before it calls this.
void nes_keybinds_apply_text(std::string_view text) {
    State& s = st();
    enum { none, player, zapper, camera } sel = none;
    int p = 0;
    auto section = [&](std::string_view name) {
        sel = none;
        // Accepts exactly "player1" to "player4"; "player3" gives p = 2. Any other digit leaves
        // sel at none.
        if (name.size() == 7 && name.substr(0, 6) == "player" && name[6] >= '1' && name[6] <= '4') {
            sel = player;
            p = name[6] - '1';
        } else if (name == "zapper") {
            sel = zapper;
        } else if (name == "camera") {
            sel = camera;
        }
        // A false answer marks a section that is not handled here, such as the gamepad sections.
        return sel != none;
    };
    walk_binding_lines(text, 255, section, [&](const std::string& name, std::string_view value) {
        if (sel == player) {
            for (int a = 0; a < 8; ++a)
                if (name == kActions[a]) s.keys[p][a] = keybinds_parse_key(value);
        } else if (sel == zapper) {
            const std::string v = lower(cut(value, 15));
            // Any other word counts as off, so "on" turns the flag off just as "false" does.
            const int on = (v == "true" || v == "1" || v == "yes") ? 1 : 0;
            if (name == "mouse") s.mouse = on;
            if (name == "crosshair") s.crosshair = on;
        } else {
            // This last branch takes sel to be camera, which relies on lines being delivered for
            // accepted sections alone.
            for (int c = 0; c < 12; ++c) {
                if (name != kCamera[c]) continue;
                s.camera[c] = keybinds_parse_key(value);
                s.seen[c] = true;
            }
        }
    });
}

// Builds the whole text for a missing file from the current tables. The loader calls it right
// after restoring the defaults, so a new file holds the default keys.
std::string nes_keybinds_compose_new() {
    const State& s = st();
    std::string out =
        "# NES Controller Keybinds\n"
        "# Edit key names to customize. Use SDL key names.\n"
        "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
        "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
        "\n";
    // Players 3 and 4 get no section here; their lines are written when one of their keys is set
    // or reset.
    for (int p = 0; p < 2; ++p) {
        out += "[player" + std::to_string(p + 1) + "]\n";
        for (int i = 0; i < 8; ++i) {
            const int a = kCreateOrder[i];
            out += std::string(kActions[a]) + " = " + keybinds_key_name(s.keys[p][a]) + "\n";
        }
        out += "\n";
    }
    out += "[zapper]\n"
           "# Mouse as the Zapper light gun (default on for Zapper games):\n"
           "# left click = trigger, mouse position = aim.  Set false to disable.\n";
    out += std::string("mouse = ") + (s.mouse ? "true" : "false") + "\n";
    out += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
    out += std::string("crosshair = ") + (s.crosshair ? "true" : "false") + "\n\n";
    out += "[camera]\n# Optional Darid/3D camera keys. Gamepad look defaults to the right stick.\n";
    for (int c = 0; c < 12; ++c) out += std::string(kCamera[c]) + " = " + keybinds_key_name(s.camera[c]) + "\n";
    out += "\n"
           "# Gamepad bindings (SDL game-controller button names).\n"
           "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
           "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
           "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
           "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
           "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
           "\n";
    // Fixed text, not taken from State: nothing in these tables mirrors the gamepad sections, and
    // the apply step skips them when the file is read again.
    for (int n = 1; n <= 2; ++n) {
        out += "[gamepad" + std::to_string(n) + "]\n";
        out += "a = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
               "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
    }
    return out;
}

// Overlays the file on the current tables and returns 1, or returns 0 for a missing or unreadable
// file. It neither writes the file nor sets loaded, so the first getter may still run a full load
// afterwards.
int nes_keybinds_parse(const char* path) {
    std::string text;
    if (read_text(file_of(path), &text) != TextRead::ok) return 0;
    nes_keybinds_apply_text(text);
    return 1;
}

void nes_keybinds_load(const char* path) {
    State& s = st();
    // Also clears seen, so a second load judges missing camera names by the new text alone.
    s.defaults();
    std::string text;
    switch (read_text(file_of(path), &text)) {
        case TextRead::ok:
            nes_keybinds_apply_text(text);
            // A file made before the camera keys existed gains them, one line per missing key.
            for (int c = 0; c < 12; ++c)
                if (!s.seen[c]) write_key(path, "camera", kCamera[c], s.camera[c]);
            break;
        case TextRead::missing: write_text(file_of(path), nes_keybinds_compose_new()); break;
        case TextRead::error: break;  // unreadable: the defaults stay in memory, the file stays
    }
    // Set even after a read error, so the getters do not retry the file on each call.
    s.loaded = true;
}

int32_t nes_keybinds_get_key(const char* path, int player, int action) {
    // The range check comes first, so a bad index returns 0, the same as unbound, without touching
    // the file.
    if (player < 0 || player > 3 || action < 0 || action > 7) return 0;
    ensure(path);
    return st().keys[player][action];
}
void nes_keybinds_set_key(const char* path, int player, int action, int32_t scancode) {
    if (player < 0 || player > 3 || action < 0 || action > 7) return;
    // Must come before the store: a load triggered later would reset the tables and lose the new
    // key.
    ensure(path);
    st().keys[player][action] = scancode;
    write_key(path, ("player" + std::to_string(player + 1)).c_str(), kActions[action], scancode);
}
void nes_keybinds_reset_player(const char* path, int player) {
    if (player < 0 || player > 3) return;
    ensure(path);
    State& s = st();
    if (player == 0) std::memcpy(s.keys[0], kP1, sizeof kP1);
    else if (player == 1) std::memcpy(s.keys[1], kP2, sizeof kP2);
    else std::memset(s.keys[player], 0, sizeof s.keys[player]);
    const std::string section = "player" + std::to_string(player + 1);
    for (int a = 0; a < 8; ++a) write_key(path, section.c_str(), kActions[a], s.keys[player][a]);
}
void nes_zapper_get(const char* path, int* mouse, int* crosshair) {
    ensure(path);
    // Either pointer may be null when the caller wants one flag.
    if (mouse) *mouse = st().mouse;
    if (crosshair) *crosshair = st().crosshair;
}
void nes_zapper_set(const char* path, int mouse, int crosshair) {
    st().mouse = mouse ? 1 : 0;
    st().crosshair = crosshair ? 1 : 0;
    // Writes the words "true" and "false", both of which the parser understands.
    ini_write_key(file_of(path).c_str(), "zapper", "mouse", mouse ? "true" : "false");
    ini_write_key(file_of(path).c_str(), "zapper", "crosshair", crosshair ? "true" : "false");
}
int32_t nes_camera_get_key(const char* path, int action) {
    if (action < 0 || action > 11) return 0;
    ensure(path);
    return st().camera[action];
}
void nes_camera_set_key(const char* path, int action, int32_t scancode) {
    ensure(path);
    if (action < 0 || action > 11) return;
    st().camera[action] = scancode;
    write_key(path, "camera", kCamera[action], scancode);
}
void nes_camera_reset(const char* path) {
    ensure(path);
    std::memcpy(st().camera, kCameraDefaults, sizeof kCameraDefaults);
    // Writes all twelve lines, including those whose key did not change.
    for (int c = 0; c < 12; ++c) write_key(path, "camera", kCamera[c], kCameraDefaults[c]);
}

// Clearing loaded makes the next getter read its file again instead of serving the defaults.
void nes_keybinds_reset_tables_for_tests() {
    st().defaults();
    st().loaded = false;
}

}  // namespace vantor::launcher
