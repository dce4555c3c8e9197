/*
 * Describes three gamepad layouts as constant data and hands them to the shared pad-bind store,
 * which does the reading and writing. Each layout pairs a list of bind names with a parallel list
 * of default gamepad sources, and a PadBindSpec gathers both with their length and the text for a
 * file header. Two of the layouts also get a family of thin functions, stamped out by one macro,
 * that pass the caller's arguments on with the matching spec in front. No state is kept here; path
 * and controller GUID travel with each call.
 */
#include "controls/pad_specs.h"

namespace vantor::launcher {
namespace {

// The position in the list is the bind number. The second ten repeat the first ten with "_alt", so
// the alternate of bind n is n + 10: a is 4 and a_alt is 14.
const char* const kGbaNames[] = {"up",     "down",     "left",      "right",     "a",       "b",     "l",
                                 "r",      "start",    "select",    "up_alt",    "down_alt", "left_alt",
                                 "right_alt", "a_alt", "b_alt",     "l_alt",     "r_alt",   "start_alt",
                                 "select_alt"};
// The ten alternates have an empty default, one entry for each name, which keeps both arrays at
// twenty.
const char* const kGbaDefaults[] = {"dpup", "dpdown", "dpleft", "dpright", "a", "b", "leftshoulder",
                                    "rightshoulder", "start", "back", "", "", "", "", "", "", "", "", "", ""};

// Bind numbers count along this list: triangle is 4, cross is 6, and the eight stick directions
// take 16 to 23. The defaults below must keep the same order.
const char* const kPsxNames[] = {"up",    "down",   "left",   "right", "triangle", "circle",  "cross",   "square",
                                 "l1",    "l2",     "r1",     "r2",    "l3",       "r3",      "start",   "select",
                                 "ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};
// A sign after an axis name picks one direction of it. SDL's vertical axes grow downwards, so
// ls_up is "lefty-" and ls_down is "lefty+".
const char* const kPsxDefaults[] = {"dpup",       "dpdown",        "dpleft",       "dpright", "y",       "b",
                                    "a",          "x",             "leftshoulder", "lefttrigger", "rightshoulder",
                                    "righttrigger", "leftstick",   "rightstick",   "start",   "back",    "lefty-",
                                    "lefty+",     "leftx-",        "leftx+",       "righty-", "righty+", "rightx-",
                                    "rightx+"};
// Both entries are prefixes of the stick names at positions 16 to 23. The null pointer ends the
// list and has to stay last, since the spec carries no length for it.
const char* const kPsxMarkers[] = {"ls_", "rs_", nullptr};
// More than comments: the text ends with a complete [controller] section, so its values become
// settings of a file that starts with this header.
const char kPsxHeader[] =
    "; Tarnwell input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

// The c_ names stand at 10 to 13 and the stick_ names at 14 to 17; the numbering must match the
// defaults below.
const char* const kN64Names[] = {"a",       "b",         "z",          "start",       "dpad_up", "dpad_down",
                                 "dpad_left", "dpad_right", "l",        "r",           "c_up",    "c_down",
                                 "c_left",  "c_right",   "stick_up",   "stick_down",  "stick_left", "stick_right"};
// The C buttons default to the right stick and the control stick to the left one, so c_up (10)
// gives "righty-" and stick_up (14) gives "lefty-".
const char* const kN64Defaults[] = {"a",       "b",       "lefttrigger+", "start",   "dpup",    "dpdown",
                                    "dpleft",  "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
                                    "rightx-", "rightx+", "lefty-",       "lefty+",  "leftx-",  "leftx+"};
// The three escaped bytes are a UTF-8 dash. The space after \x94 matters: a hex digit directly
// behind it would be read as part of the escape.
const char kN64Header[] =
    "; wrenholt input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n"
    "\n";

}  // namespace

// The third value of each spec is the length of its two arrays (20, 24, 18) and has to change with
// them, as the pointers carry no size. The extern declarations in the header give these constants
// external linkage; without them a const at namespace scope would be private to this source.
const PadBindSpec kGbaPadBindSpec = {kGbaNames, kGbaDefaults, 20, 4, 20, 0, nullptr, nullptr, 0};
const PadBindSpec kPsxPadBindSpec = {kPsxNames, kPsxDefaults, 24, 4, 10, 9, kPsxHeader, kPsxMarkers, 0};
const PadBindSpec kN64PadBindSpec = {kN64Names, kN64Defaults, 18, 4, 15, 0, kN64Header, nullptr, 4};

// Differs from the other forwards: it needs no spec, just the fixed file name "input.ini" placed
// beside the given path.
void n64_pad_binds_path(const char* input_cfg_path, char* out, int32_t size) {
    hux_pad_binds_path_beside(input_cfg_path, "input.ini", out, size);
}

// Pastes the prefix into each name, so psx yields psx_pad_binds_bind, which calls
// hux_pad_binds_bind with &kPsxPadBindSpec. Signatures must match VANTOR_PAD_FORWARDS in the
// header; a differing one would define a new overload and leave the declared function without a
// body. A // comment inside the macro would swallow the rest of the body, because the backslashes
// join the lines first.
#define VANTOR_PAD_FORWARD_BODIES(prefix, spec)                                                                  \
    void prefix##_pad_binds_reload(const char* path) { hux_pad_binds_reload(&spec, path); }                       \
    void prefix##_pad_binds_bind_text(const char* path, const char* guid, int32_t bind, char* out, int32_t size) { \
        hux_pad_binds_bind_text(&spec, path, guid, bind, out, size);                                              \
    }                                                                                                             \
    void prefix##_pad_binds_bind(const char* path, const char* guid, int32_t bind, int32_t type, int32_t code,    \
                                 int32_t sign) {                                                                  \
        hux_pad_binds_bind(&spec, path, guid, bind, type, code, sign);                                            \
    }                                                                                                             \
    void prefix##_pad_binds_reset_device(const char* path, const char* guid) {                                    \
        hux_pad_binds_reset_device(&spec, path, guid);                                                            \
    }                                                                                                             \
    void prefix##_pad_binds_set_device(const char* path, const char* guid, const char* name, int32_t deadzone) {  \
        hux_pad_binds_set_device(&spec, path, guid, name, deadzone);                                              \
    }                                                                                                             \
    void prefix##_pad_binds_set_device_name(const char* path, const char* guid, const char* name, int32_t custom, \
                                            int32_t deadzone) {                                                   \
        hux_pad_binds_set_device_name(&spec, path, guid, name, custom, deadzone);                                 \
    }                                                                                                             \
    void prefix##_pad_binds_rename_device(const char* path, const char* guid, const char* name) {                 \
        hux_pad_binds_rename_device(&spec, path, guid, name);                                                     \
    }                                                                                                             \
    void prefix##_pad_binds_forget_device(const char* path, const char* guid) {                                   \
        hux_pad_binds_forget_device(&spec, path, guid);                                                           \
    }                                                                                                             \
    int32_t prefix##_pad_binds_device_count(const char* path) { return hux_pad_binds_device_count(&spec, path); } \
    bool prefix##_pad_binds_device_at(const char* path, int32_t n, char* guid, int32_t guid_size, char* name,     \
                                      int32_t name_size) {                                                        \
        return hux_pad_binds_device_at(&spec, path, n, guid, guid_size, name, name_size);                         \
    }                                                                                                             \
    void prefix##_pad_binds_device_name(const char* path, const char* guid, char* out, int32_t size) {            \
        hux_pad_binds_device_name(&spec, path, guid, out, size);                                                  \
    }                                                                                                             \
    bool prefix##_pad_binds_has_custom_name(const char* path, const char* guid) {                                 \
        return hux_pad_binds_has_custom_name(&spec, path, guid);                                                  \
    }                                                                                                             \
    int32_t prefix##_pad_binds_deadzone(const char* path, const char* guid) {                                     \
        return hux_pad_binds_deadzone(&spec, path, guid);                                                         \
    }

// No semicolon is needed, since the expansion ends with the closing brace of a function. The
// handheld layout has no such family and is used through its spec.
VANTOR_PAD_FORWARD_BODIES(psx, kPsxPadBindSpec)
VANTOR_PAD_FORWARD_BODIES(n64, kN64PadBindSpec)

}  // namespace vantor::launcher
