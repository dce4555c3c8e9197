// The controls paths and the controller sections of "config.ini": "GamepadMap" (the per-player
// button map of the SUPER NINTENDO platform) and "Controller.<guid>" (a saved gamepad profile).
#include <cstdio>
#include <cstring>
#include <string>

#include "controls/controls.h"
#include "controls/file_text.h"
#include "model/launcher_shell.h"

namespace vantor::launcher {
namespace {

using namespace controls;

std::string g_config_path;
std::string g_binding_path;

// In the order in which the names are stored in the file, which differs from the row order of the
// page; kSnesRowSlot translates between them.
const char* const kMapDefaults[12] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start",
                                      "B",      "A",        "Y",        "X",         "Lb",   "Rb"};

// The index counts from 0: 0 gives "Controls", 1 gives "ControlsP2" and 7 gives "ControlsP8". An
// index out of range falls back to the first player's key.
std::string map_key(int player_index) {
    if (player_index < 1 || player_index > 7) return "Controls";
    return "ControlsP" + std::to_string(player_index + 1);
}

}  // namespace

// Indexed by page row, giving the stored slot: row 4 is slot 6 ("B" by default), row 10 is slot 5
// ("Start") and row 11 is slot 4 ("Back").
const int kSnesRowSlot[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

// The pointer refers to the stored string, so it must not be kept across a call to
// controls_set_paths.
const char* controls_config_path() { return g_config_path.empty() ? "config.ini" : g_config_path.c_str(); }
// Empty when no path was set; platform_binding_file then uses the console's own file name.
const char* controls_binding_path() { return g_binding_path.c_str(); }
void controls_set_paths(const char* config_path, const char* binding_path) {
    g_config_path = config_path ? config_path : "";
    g_binding_path = binding_path ? binding_path : "";
}

// Fills in the defaults first, so an unreadable file, a missing key or a short list leaves the
// remaining slots at their defaults. An item that is present but blank clears its slot: "A, , B"
// sets slot 0 to "A", empties slot 1, sets slot 2 to "B" and leaves slots 3 to 11 alone.
void controls_snes_read_gamepad_map(int player_index, char names[12][48]) {
    for (int i = 0; i < 12; ++i) copy_field(names[i], 48, kMapDefaults[i]);
    std::string text;
    if (read_text(controls_config_path(), &text) != TextRead::ok) return;
    const std::string wanted = map_key(player_index);
    auto section = [](std::string_view name) { return ieq(name, "GamepadMap"); };
    walk_config_lines(text, false, section, [&](std::string_view key, std::string_view value) {
        if (!ieq(key, wanted)) return true;
        // Drops a trailing comment; without a '#' the whole value is kept.
        value = value.substr(0, value.find('#'));
        for (int slot = 0; slot < 12; ++slot) {
            size_t comma = value.find(',');
            std::string_view item = skip_blanks(value.substr(0, comma));
            size_t ie = item.size();
            while (ie > 0 && (item[ie - 1] == ' ' || item[ie - 1] == '\t' || item[ie - 1] == '\r')) --ie;
            // 47 characters leave room for the terminator in the 48-byte field.
            copy_field(names[slot], 48, cut(item.substr(0, ie), 47));
            if (comma == std::string_view::npos) break;
            value.remove_prefix(comma + 1);
        }
        return false;
    });
}

// A cleared slot is written as a blank item between commas, which keeps the later names in their
// places and reads back as cleared.
void controls_snes_write_gamepad_map(int player_index, const char names[12][48]) {
    std::string joined;
    for (int i = 0; i < 12; ++i) {
        if (i) joined += ", ";
        joined += cut(names[i], 47);
    }
    if (joined.size() > 767) joined.resize(767);
    ini_write_key(controls_config_path(), "GamepadMap", map_key(player_index).c_str(), joined.c_str());
}

// Writes the default names out in full instead of removing the key.
void controls_snes_reset_gamepad_map(int player_index) {
    char names[12][48];
    for (int i = 0; i < 12; ++i) copy_field(names[i], 48, kMapDefaults[i]);
    controls_snes_write_gamepad_map(player_index, names);
}

// Type 1 is a button, looked up by code; type 2 is an axis, of which just 4 and 5 in the positive
// direction have names. Anything else gives an empty string, never null, so callers test the first
// character.
const char* controls_snes_input_name(int type, int code, int sign) {
    static const char* const kButtons[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",    "L3",
                                             "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};
    if (type == 1) return (code >= 0 && code < 15) ? kButtons[code] : "";
    if (type == 2 && sign >= 0) return code == 4 ? "L2" : code == 5 ? "R2" : "";
    return "";
}

// Matches without regard to case, and both spellings of a shoulder button show alike: "Lb" and
// "L1" become "L1". A name not in the table is shown as it is.
void controls_snes_button_display_name(const char* name, char out[32]) {
    static const struct {
        const char* stored;
        const char* shown;
    } kNames[] = {{"DpadUp", "D-Pad Up"}, {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"},
                  {"DpadRight", "D-Pad Right"}, {"L1", "L1"}, {"Lb", "L1"}, {"R1", "R1"}, {"Rb", "R1"},
                  {"L2", "L2"}, {"R2", "R2"}, {"L3", "L3"}, {"R3", "R3"}, {"Back", "Back"}, {"Guide", "Guide"},
                  {"Start", "Start"}};
    const std::string_view n(name ? name : "");
    for (const auto& e : kNames) {
        if (ieq(n, e.stored)) return copy_field(out, 32, e.shown);
    }
    copy_field(out, 32, n);
}

// Changes one slot by reading the whole map, replacing the name and writing the map back, so the
// player's other buttons survive. The page text is indexed by row but the stored name by slot: row
// 10 edits slot 5. Type 0 clears the binding.
void controls_snes_bind_button(LauncherModel* m, int player_index, int row, int type, int code, int sign) {
    if (!m || player_index < 0 || player_index > 7 || row < 0 || row >= 12) return;
    const int slot = kSnesRowSlot[row];
    char names[12][48];
    char* text = m->bind_text[player_index][row][2];
    if (type == 0) {
        controls_snes_read_gamepad_map(player_index, names);
        names[slot][0] = 0;
        controls_snes_write_gamepad_map(player_index, names);
        copy_field(text, 32, "(unbound)");
        return;
    }
    const char* name = controls_snes_input_name(type, code, sign);
    // An input without a name is dropped before the file or the page text changes.
    if (!*name) return;
    controls_snes_read_gamepad_map(player_index, names);
    copy_field(names[slot], 48, name);
    controls_snes_write_gamepad_map(player_index, names);
    controls_snes_button_display_name(name, text);
}

// Returns 1 when the key has a value that isn't blank, otherwise 0. The output is emptied first,
// so a failure doesn't leave old text in it, and it may be null when the caller just wants to know
// whether the key is set.
int controls_read_controller_key(const char* guid, const char* key, char* out, int out_size) {
    if (out && out_size > 0) out[0] = 0;
    if (!guid || !*guid || !key) return 0;
    std::string text;
    if (read_text(controls_config_path(), &text) != TextRead::ok) return 0;
    // The GUID is cut to 39 characters before the section name is built, so a longer one is looked
    // up by its first 39.
    const std::string section = "Controller." + std::string(cut(guid, 39));
    int found = 0;
    auto in_section = [&](std::string_view name) { return ieq(name, section); };
    walk_config_lines(text, true, in_section, [&](std::string_view k, std::string_view raw_value) {
        if (!ieq(k, key)) return true;
        const std::string_view value = skip_blanks(raw_value);
        if (out && out_size > 0) copy_field(out, size_t(out_size), value);
        found = value.empty() ? 0 : 1;
        return false;
    });
    return found;
}

}  // namespace vantor::launcher
