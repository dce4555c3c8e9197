// The keyboard side of the player's settings: "keybinds.ini" [player1] (the ten handheld keys),
// "config.ini" [KeyMap] (hotkeys) and [Launcher] (assist controls, preferred controller), and
// the [Touch]/[Audio] preferences the window writes back into "config.ini".
//
// The readers share one set of line rules: lines of up to 511 characters (a longer line is
// skipped whole), '#' and ';' comment lines, case-insensitive section names and keys, the value
// cut at the first '#'. Integers are a leading decimal number that saturates at the i32 range.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vantor {

// A hotkey: SDL keycode (0 = unbound) and the modifier groups it needs, from Ctrl 0x00C0,
// Alt 0x0300 and Shift 0x0003.
struct HotkeyBinding {
    uint32_t keycode = 0;
    uint16_t mods = 0;
};

inline constexpr int kHotkeyCount = 11;
enum HotkeyIndex : int {
    hotkey_fullscreen, hotkey_pause, hotkey_turbo, hotkey_window_bigger, hotkey_window_smaller, hotkey_volume_up,
    hotkey_volume_down, hotkey_display_perf, hotkey_solar_brighter, hotkey_solar_dimmer, hotkey_solar_live
};
extern const char* const kHotkeyNames[kHotkeyCount];
// The window-creation defaults: Fullscreen "Alt+Return", Pause "Shift+P", Turbo "Tab",
// DisplayPerf "F", the others unbound.
extern const char* const kHotkeyDefaults[kHotkeyCount];
// keybinds.ini keys, index = key bit (a, b, select, start, right, left, up, down, r, l).
extern const char* const kKeyBindNames[10];
// Default scancodes: X, Z, Right Shift, Return, the arrows, V, C.
extern const int32_t kDefaultKeyMap[10];

inline constexpr uint16_t kModCtrl = 0x00C0, kModAlt = 0x0300, kModShift = 0x0003;

// "Ctrl+", "Alt+", "Shift+" prefixes (case-sensitive, any order and number) and a key name;
// unknown or empty gives {0, 0}.
HotkeyBinding parse_hotkey(const char* text);
// Ctrl, Alt and Shift (either side) present in `event_mods` exactly when present in `mask`;
// GUI, Num Lock and Caps Lock do not count.
bool hotkey_mods_match(uint16_t mask, uint16_t event_mods);
// The short key names that binding files accept beside SDL's own, one table for the game's
// keybinds.ini and the launcher's binding files. `alt` marks "lalt" and "ralt", which the game and
// the PSX file take and the launcher's generic and NES files do not.
struct KeyNameAlias {
    const char* alias;
    int32_t code;
    bool alt;
};
extern const KeyNameAlias kKeyNameAliases[];
extern const size_t kKeyNameAliasCount;

// SDL's key name (any case), else the alias table, matched on the lower-cased text, with or
// without the Alt aliases; 0 = unbound.
int32_t key_scancode_from_name(std::string_view value, bool alt_aliases = true);

// A leading decimal number (optional blanks and sign); non-numeric text gives 0; saturates.
int32_t ini_integer(std::string_view text);

// Calls `entry` for each key = value line inside the section named `section` (compared
// case-insensitively), with the key and value trimmed by the line rules above.
void ini_for_each_in_section(std::string_view text, std::string_view section,
                             const std::function<void(std::string_view key, std::string_view value)>& entry);

struct InputConfig {
    int32_t key_map[10];
    HotkeyBinding hotkeys[kHotkeyCount];
    bool assist_tools = true;
    int32_t fast_forward_multiplier = 4;
    int32_t assist_rewind_key = 30, assist_fast_key = 31;
    int32_t assist_rewind_pad = 109, assist_fast_pad = 111;
    std::string player_guid;
    InputConfig();
};

// [player1] of keybinds.ini: a known key sets its entry (empty or unknown value unbinds).
void apply_keybinds(std::string_view text, InputConfig* config);
// [KeyMap] then [Launcher] of config.ini.
void apply_config_keys(std::string_view text, InputConfig* config);

// config.ini with its [Touch] and [Audio] sections replaced by the given preferences, every
// other line kept.
struct TouchAudioValues {
    bool pad_visibility_saved = false, pad_visible = false;
    bool toggle_saved = false;
    float toggle_x = 0, toggle_y = 0;
    bool enhanced_saved = false, enhanced = false;
};
std::string compose_touch_audio_prefs(std::string_view existing, const TouchAudioValues& values);

}  // namespace vantor
