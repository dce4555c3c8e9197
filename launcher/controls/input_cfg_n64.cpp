// The N64's "input.cfg": one "<dev>.<input>.<slot>=<field>" line per binding slot of the keyboard
// (kb) and the pad mapping shared by every gamepad, in the format the N64 runner reads. An
// unbound slot is written "none", so an unbinding survives the next read (without the line the
// reader would give the slot its default back).
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "controls/console_files.h"
#include "controls/file_text.h"

namespace vantor::launcher {
namespace {

using namespace controls;

constexpr int kInputs = 18;
// The position is the input index used by the tables and the public functions. The names are part
// of the file format and are matched with exact case.
const char* const kInputNames[kInputs] = {"A",          "B",         "Z",         "START",     "DPAD_UP",
                                          "DPAD_DOWN",  "DPAD_LEFT", "DPAD_RIGHT", "L",        "R",
                                          "C_UP",       "C_DOWN",    "C_LEFT",    "C_RIGHT",   "STICK_UP",
                                          "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};
const char* const kDevices[2] = {"kb", "pad"};
// The position is the kind number stored in N64Binding, so reordering these words would change the
// meaning of stored bindings.
const char* const kKindWords[8] = {"none", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

using Table = N64Binding[2][kInputs][2];

// Resets one device and leaves the other alone. Both slots are first set to unbound, {0, -1},
// because only a few inputs have a default in slot 1.
void set_defaults(Table& t, int device) {
    for (int i = 0; i < kInputs; ++i) t[device][i][0] = t[device][i][1] = {0, -1};
    auto& d = t[device];
    if (device == 0) {
        // Scancodes in the order of kInputNames: the first one is written to the file as
        // "kb.A.0=key:27".
        const int32_t keys[kInputs] = {27, 29, 225, 40, 82, 81, 80, 79, 20, 8, 12, 14, 13, 15, 26, 22, 4, 7};
        for (int i = 0; i < kInputs; ++i) d[i][0] = {1, keys[i]};
        d[2][1] = {1, 44};
        d[3][1] = {1, 88};
    } else {
        // Pairs of kind and code in the order of kInputNames: {4, 3} at index 10 becomes
        // "pad.C_UP.0=axis-:3".
        const N64Binding pads[kInputs] = {{2, 0},  {2, 1},  {3, 4},  {2, 6},  {2, 11}, {2, 12},
                                          {2, 13}, {2, 14}, {2, 9},  {2, 10}, {4, 3},  {3, 3},
                                          {4, 2},  {3, 2},  {4, 1},  {3, 1},  {4, 0},  {3, 0}};
        for (int i = 0; i < kInputs; ++i) d[i][0] = pads[i];
        d[2][1] = {3, 5};
    }
}

struct State {
    Table t;
    bool loaded = false;
    // Filling the tables here gives them valid bindings even before a file is read.
    State() {
        set_defaults(t, 0);
        set_defaults(t, 1);
    }
};
State& st() {
    static State s;
    return s;
}
std::string file_of(const char* path) { return (path && *path) ? path : "input.cfg"; }
// Loads on first use only. The tables are shared by all paths, so a later call with another path
// works on what is in memory; switching files takes an explicit n64_input_cfg_load.
void ensure(const char* path) {
    if (!st().loaded) n64_input_cfg_load(path);
}
bool in_range(int device, int input, int slot) {
    return device >= 0 && device <= 1 && input >= 0 && input < kInputs && slot >= 0 && slot <= 1;
}

// Splits "axis-:3" at the colon into kind 4 and code 3. Nothing is trimmed, so " none" is refused,
// and on failure out is left untouched.
bool parse_value(std::string_view v, N64Binding* out) {
    if (v == "none") {
        *out = {0, -1};
        return true;
    }
    const size_t colon = v.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view word = v.substr(0, colon);
    const std::string_view num = v.substr(colon + 1);
    // A digit must come first, after at most one sign, so "key:" and "key:abc" are refused before
    // leading_int is asked for a number.
    if (num.empty() || !((num[0] >= '0' && num[0] <= '9') || ((num[0] == '-' || num[0] == '+') && num.size() > 1 &&
                                                             num[1] >= '0' && num[1] <= '9')))
        return false;
    // Starts at 1 because "none" takes no number; "none:3" is refused.
    for (int k = 1; k < 8; ++k) {
        if (word == kKindWords[k]) {
            *out = {k, leading_int(num)};
            return true;
        }
    }
    return false;
}

}  // namespace

// Starts again from the defaults, so the result depends on the text alone and an input without a
// valid line gets its default back.
void n64_input_cfg_apply_text(std::string_view text) {
    Table& t = st().t;
    set_defaults(t, 0);
    set_defaults(t, 1);
    for (const std::string& raw : split_lines(text)) {
        std::string_view line = cut(raw, 255);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view lhs = line.substr(0, eq);
        const size_t d1 = lhs.find('.'), d2 = lhs.rfind('.');
        // Two separate dots are needed, so "kb.A=key:4" is skipped.
        if (d1 == std::string_view::npos || d1 == d2) continue;
        // For "pad.C_UP.0" d1 is 3 and d2 is 8, which gives the device "pad" and the four
        // characters "C_UP".
        const std::string_view dev = lhs.substr(0, d1), input = lhs.substr(d1 + 1, d2 - d1 - 1);
        const int device = dev == "kb" ? 0 : dev == "pad" ? 1 : -1;
        int in = -1;
        for (int i = 0; i < kInputs; ++i)
            if (input == kInputNames[i]) in = i;
        std::string_view slot_text = lhs.substr(d2 + 1);
        while (!slot_text.empty() && is_blank_char(slot_text.back())) slot_text.remove_suffix(1);
        const std::string_view digits = skip_blanks(slot_text);
        if (device < 0 || in < 0 || digits.empty() || digits[0] < '0' || digits[0] > '9') continue;
        const int slot = leading_int(digits);
        N64Binding b;
        if ((slot != 0 && slot != 1) || !parse_value(line.substr(eq + 1), &b)) continue;
        t[device][in][slot] = b;
        // A line for slot 0 drops whatever slot 1 held, defaults included: "kb.Z.0=key:4" alone
        // leaves Z without its default second key. A line for slot 1 must therefore follow the one
        // for slot 0, as n64_input_cfg_compose writes them.
        if (slot == 0) t[device][in][1] = {0, -1};
    }
}

// A missing file and an unreadable one both end in the defaults, through the empty text.
void n64_input_cfg_read(const char* path) {
    std::string text;
    if (read_text(file_of(path), &text) == TextRead::ok) n64_input_cfg_apply_text(text);
    else n64_input_cfg_apply_text("");
}
void n64_input_cfg_load(const char* path) {
    n64_input_cfg_read(path);
    // Set even when the read failed, so ensure does not try the file again on each access.
    st().loaded = true;
}

std::string n64_input_cfg_compose() {
    std::string out =
        "# Gorsefield input bindings - managed by the launcher's\n"
        "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
        "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
        "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
    for (int d = 0; d < 2; ++d)
        for (int i = 0; i < kInputs; ++i)
            for (int s = 0; s < 2; ++s) {
                const N64Binding& b = st().t[d][i][s];
                char field[32];
                // A kind outside 1 to 7 is written as "none". The longest field, an eight-letter
                // word with a colon and an eleven-character number, takes 21 bytes with its
                // terminator and fits.
                if (b.kind >= 1 && b.kind <= 7) std::snprintf(field, sizeof field, "%s:%d", kKindWords[b.kind], b.code);
                else std::snprintf(field, sizeof field, "none");
                out += std::string(kDevices[d]) + "." + kInputNames[i] + "." + std::to_string(s) + "=" + field + "\n";
            }
    return out;
}

int n64_input_cfg_write(const char* path) { return write_text(file_of(path), n64_input_cfg_compose()) ? 1 : 0; }

void n64_input_cfg_get(const char* path, int device, int input, int slot, int32_t* kind, int32_t* code) {
    // The outputs are preset to unbound, which is what an index out of range reports. Either
    // pointer may be null.
    if (kind) *kind = 0;
    if (code) *code = -1;
    if (!in_range(device, input, slot)) return;
    ensure(path);
    const N64Binding& b = st().t[device][input][slot];
    if (kind) *kind = b.kind;
    if (code) *code = b.code;
}
void n64_input_cfg_set(const char* path, int device, int input, int slot, int32_t kind, int32_t code) {
    if (!in_range(device, input, slot)) return;
    // The load must come before the change: the write below replaces the whole file, and without
    // it the player's other bindings would be overwritten with defaults.
    ensure(path);
    st().t[device][input][slot] = {kind, code};
    n64_input_cfg_write(path);
}
void n64_input_cfg_reset_device(const char* path, int device) {
    if (device != 0 && device != 1) return;
    // Loaded first for the same reason: the other device's bindings are written back too.
    ensure(path);
    set_defaults(st().t, device);
    n64_input_cfg_write(path);
}

// Kinds 3 and 4 share axis numbers but differ in direction: code 1 is "L-Stick Down" for 3 and
// "L-Stick Up" for 4. A code outside a table gets a generic word instead.
void n64_binding_display_name(int32_t kind, int32_t code, char* out, int size) {
    if (!out || size <= 0) return;
    static const char* const kButtons[15] = {"A",  "B",  "X",  "Y",        "Back",       "Guide",      "Start",
                                             "L3", "R3", "LB", "RB",       "D-Pad Up",   "D-Pad Down", "D-Pad Left",
                                             "D-Pad Right"};
    static const char* const kPlus[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
    static const char* const kMinus[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
    char buf[64];
    switch (kind) {
        case 1: {
            const char* n = (code > 0 && code < SDL_NUM_SCANCODES) ? SDL_GetScancodeName(SDL_Scancode(code)) : "";
            if (n && *n) std::snprintf(buf, sizeof buf, "%s", n);
            else std::snprintf(buf, sizeof buf, "Key %d", code);
            break;
        }
        case 2: std::snprintf(buf, sizeof buf, "%s", (code >= 0 && code < 15) ? kButtons[code] : "Button"); break;
        case 3: std::snprintf(buf, sizeof buf, "%s", (code >= 0 && code < 6) ? kPlus[code] : "Axis+"); break;
        case 4: std::snprintf(buf, sizeof buf, "%s", (code >= 0 && code < 6) ? kMinus[code] : "Axis-"); break;
        case 5: std::snprintf(buf, sizeof buf, "Btn %d", code); break;
        case 6: std::snprintf(buf, sizeof buf, "Axis %d+", code); break;
        case 7: std::snprintf(buf, sizeof buf, "Axis %d-", code); break;
        default: std::snprintf(buf, sizeof buf, "\xE2\x80\x94"); break;
    }
    copy_field(out, size_t(size), buf);
}

// Touches memory only; with loaded cleared, the next access reads the file again.
void n64_input_cfg_reset_tables_for_tests() {
    set_defaults(st().t, 0);
    set_defaults(st().t, 1);
    st().loaded = false;
}

}  // namespace vantor::launcher
