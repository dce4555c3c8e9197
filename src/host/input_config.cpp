// Readers of keybinds.ini and config.ini, the hotkey parser and the [Touch]/[Audio] writer.
#include "host/input_config.h"

#include <SDL.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <vector>

namespace vantor {

// The position is the HotkeyIndex value, and kHotkeyDefaults and InputConfig::hotkeys use the same
// index, so a new hotkey needs its place in all of them.
const char* const kHotkeyNames[kHotkeyCount] = {"Fullscreen",  "Pause",       "Turbo",         "WindowBigger",
                                                "WindowSmaller", "VolumeUp",  "VolumeDown",    "DisplayPerf",
                                                "SolarBrighter", "SolarDimmer", "SolarLive"};
const char* const kHotkeyDefaults[kHotkeyCount] = {"Alt+Return", "Shift+P", "Tab", "", "", "", "", "F", "", "", ""};
const char* const kKeyBindNames[10] = {"a", "b", "select", "start", "right", "left", "up", "down", "r", "l"};
// Entry i is the default for kKeyBindNames[i]: "start" is index 3 and gets 40, the Return key.
const int32_t kDefaultKeyMap[10] = {27, 29, 229, 40, 79, 80, 82, 81, 25, 6};

namespace {

constexpr size_t kLineCapacity = 511;  // a 512-byte line buffer

// The casts to unsigned char matter because std::tolower is undefined for negative values, which a
// plain char above 127 may have.
bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// Removes spaces and tabs but no '\r', which callers strip themselves. The result is a view into
// the caller's text.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Splits at line feeds; a line longer than the buffer is reported as too long.
template <typename F>
void for_each_line(std::string_view text, F&& f) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        // The length includes a trailing '\r', so a line ending in CR LF has room for 510 other
        // characters.
        f(line, line.size() > kLineCapacity);
        // Steps over the line feed. "a\n" yields one line and no empty second one, and a last line
        // without a line feed is still delivered.
        pos = end + 1;
    }
}

}  // namespace

// Peels modifier prefixes off the front until none matches and gives the rest to SDL. "Shift+P"
// sets mods to 0x0003 and leaves "P", which SDL maps to keycode 112.
HotkeyBinding parse_hotkey(const char* text) {
    if (!text || !*text) return {};
    std::string_view s(text);
    uint16_t mods = 0;
    for (;;) {
        if (s.substr(0, 5) == "Ctrl+") {
            mods |= kModCtrl;
            s.remove_prefix(5);
        } else if (s.substr(0, 4) == "Alt+") {
            mods |= kModAlt;
            s.remove_prefix(4);
        } else if (s.substr(0, 6) == "Shift+") {
            mods |= kModShift;
            s.remove_prefix(6);
        } else {
            break;
        }
    }
    const std::string name(s);
    const SDL_Keycode key = name.empty() ? SDLK_UNKNOWN : SDL_GetKeyFromName(name.c_str());
    // The modifiers are dropped along with an unknown key, so "Ctrl+" alone gives no half-filled
    // binding.
    if (key == SDLK_UNKNOWN) return {};
    return {uint32_t(key), mods};
}

// Each group mask holds the left and right bits, so any overlap counts as pressed. A mask of
// 0x0300 matches an event with left Alt (0x0100), but not one with left Shift (0x0001) added.
bool hotkey_mods_match(uint16_t mask, uint16_t event_mods) {
    for (uint16_t group : {kModCtrl, kModAlt, kModShift})
        if (((mask & group) != 0) != ((event_mods & group) != 0)) return false;
    return true;
}

// Aliases must be written in lower case, since the lookup lowers the input and then compares
// exactly. The numbers are SDL scancodes.
const KeyNameAlias kKeyNameAliases[] = {
    {"tab", 43, false},     {"esc", 41, false},       {"escape", 41, false}, {"enter", 40, false},
    {"return", 40, false},  {"space", 44, false},     {"backspace", 42, false}, {"backslash", 49, false},
    {"lctrl", 224, false},  {"rctrl", 228, false},    {"lshift", 225, false}, {"rshift", 229, false},
    {"lalt", 226, true},    {"ralt", 230, true},
    // SDL names these two keys "#" and "Keypad #", which the game's reader takes for a comment:
    // the writers name them so.
    {"hash", 50, false},    {"keypad hash", 204, false}};
// The header declares the array without a bound, so other files cannot take its size and need this
// count.
const size_t kKeyNameAliasCount = sizeof kKeyNameAliases / sizeof kKeyNameAliases[0];

// SDL's own names win over the aliases. "LShift" is not an SDL name, so it is lowered to "lshift"
// and found in the table as 225.
int32_t key_scancode_from_name(std::string_view value, bool alt_aliases) {
    if (value.empty()) return 0;
    const std::string name(value);
    const SDL_Scancode sc = SDL_GetScancodeFromName(name.c_str());
    if (sc != SDL_SCANCODE_UNKNOWN) return int32_t(sc);
    const std::string l = lower(value);
    for (const KeyNameAlias& a : kKeyNameAliases)
        if (l == a.alias && (alt_aliases || !a.alt)) return a.code;
    return 0;
}

// Reads up to the first non-digit, so "12abc" gives 12 and a lone sign gives 0.
int32_t ini_integer(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (blank(text[i]) || text[i] == '\n' || text[i] == '\r' || text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        // Holding v at 2147483648 keeps the next multiplication far from int64 overflow and still
        // leaves a value beyond INT32_MAX, so "99999999999" becomes 2147483647 and "-99999999999"
        // becomes INT32_MIN.
        if (v > int64_t(INT32_MAX) + 1) v = int64_t(INT32_MAX) + 1;
    }
    if (negative) return v > int64_t(INT32_MAX) ? INT32_MIN : int32_t(-v);
    return v > INT32_MAX ? INT32_MAX : int32_t(v);
}

// The views given to `entry` point into `text`, so a callback that keeps one must copy it. A
// section that occurs twice is read both times, and lines before the first header are ignored.
void ini_for_each_in_section(std::string_view text, std::string_view section,
                             const std::function<void(std::string_view, std::string_view)>& entry) {
    bool inside = false;
    for_each_line(text, [&](std::string_view line, bool too_long) {
        if (too_long) return;
        while (!line.empty() && blank(line.front())) line.remove_prefix(1);
        while (!line.empty() && (blank(line.back()) || line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        if (line.empty() || line[0] == '#' || line[0] == ';') return;
        if (line[0] == '[') {
            std::string_view name = line.substr(1);
            const size_t close = name.find(']');
            // Without a closing bracket the rest of the line is the name; text after the bracket
            // is ignored.
            if (close != std::string_view::npos) name = name.substr(0, close);
            inside = iequal(name, section);
            return;
        }
        if (!inside) return;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) return;
        std::string_view key = line.substr(0, eq);
        while (!key.empty() && blank(key.back())) key.remove_suffix(1);
        std::string_view value = line.substr(eq + 1);
        while (!value.empty() && blank(value.front())) value.remove_prefix(1);
        // The cut comes before the trailing trim, so "Tab  # note" ends as "Tab". A value starting
        // with '#' arrives empty, which is why the '#' key needs the alias "hash".
        if (const size_t hash = value.find('#'); hash != std::string_view::npos) value = value.substr(0, hash);
        while (!value.empty() && blank(value.back())) value.remove_suffix(1);
        entry(key, value);
    });
}

// The two arrays have no initialisers in the struct, so they are filled here. The apply functions
// then overwrite just the entries that a file names.
InputConfig::InputConfig() {
    for (int i = 0; i < 10; ++i) key_map[i] = kDefaultKeyMap[i];
    for (int i = 0; i < kHotkeyCount; ++i) hotkeys[i] = parse_hotkey(kHotkeyDefaults[i]);
}

// Lines are applied in file order, so the last one for a key wins, and keys that the file leaves
// out keep their value.
void apply_keybinds(std::string_view text, InputConfig* config) {
    ini_for_each_in_section(text, "player1", [&](std::string_view key, std::string_view value) {
        for (int i = 0; i < 10; ++i)
            if (iequal(key, kKeyBindNames[i])) config->key_map[i] = key_scancode_from_name(value);
    });
}

void apply_config_keys(std::string_view text, InputConfig* config) {
    ini_for_each_in_section(text, "KeyMap", [&](std::string_view key, std::string_view value) {
        for (int i = 0; i < kHotkeyCount; ++i)
            if (iequal(key, kHotkeyNames[i])) config->hotkeys[i] = parse_hotkey(std::string(value).c_str());
    });
    ini_for_each_in_section(text, "Launcher", [&](std::string_view key, std::string_view value) {
        if (iequal(key, "assist_tools")) {
            config->assist_tools = ini_integer(value) != 0;
        } else if (iequal(key, "assist_fast_forward_multiplier")) {
            const int32_t m = ini_integer(value);
            // Clamps to 2..10: 50 becomes 10, while 0 or text without a number becomes 2.
            config->fast_forward_multiplier = m < 2 ? 2 : (m > 10 ? 10 : m);
        } else if (iequal(key, "assist_rewind_key")) {
            config->assist_rewind_key = ini_integer(value);
        } else if (iequal(key, "assist_fast_key")) {
            config->assist_fast_key = ini_integer(value);
        } else if (iequal(key, "assist_rewind_pad")) {
            config->assist_rewind_pad = ini_integer(value);
        } else if (iequal(key, "assist_fast_pad")) {
            config->assist_fast_pad = ini_integer(value);
        } else if (iequal(key, "player_guid")) {
            config->player_guid = std::string(value);
        }
    });
}

// Sorts the old lines into three piles: those outside the two sections, and the foreign lines of
// [Touch] and of [Audio]. The output is the first pile, then both sections rebuilt at the end,
// wherever they stood before.
std::string compose_touch_audio_prefs(std::string_view existing, const TouchAudioValues& values) {
    std::vector<std::string> kept, touch_extra, audio_extra;
    int section = 0;  // 0 other, 1 [Touch], 2 [Audio]
    // The too-long flag is ignored here, so lines that the readers skip still survive a rewrite.
    for_each_line(existing, [&](std::string_view line, bool) {
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string_view body = line;
        while (!body.empty() && blank(body.front())) body.remove_prefix(1);
        if (!body.empty() && body[0] == '[') {
            if (body.substr(0, 7) == "[Touch]") {
                section = 1;
                // The header line itself is dropped because a fresh one is written below.
                return;
            }
            if (body.substr(0, 7) == "[Audio]") {
                section = 2;
                return;
            }
            // Another header ends the section, and the line falls through to be kept.
            section = 0;
        }
        if (section == 0) {
            kept.emplace_back(line);
            return;
        }
        if (trim_blanks(body).empty()) return;
        // Keys the window does not write stay in their section.
        const size_t eq = body.find('=');
        const std::string key = lower(trim_blanks(eq == std::string_view::npos ? body : body.substr(0, eq)));
        // Lines for the window's own keys are dropped here and written anew below. Comment lines
        // do not equal those names, so they stay.
        if (section == 1 && key != "pad_visible" && key != "toggle_x" && key != "toggle_y") touch_extra.emplace_back(line);
        if (section == 2 && key != "enhanced") audio_extra.emplace_back(line);
    });
    while (!kept.empty() && trim_blanks(kept.back()).empty()) kept.pop_back();
    std::string out;
    for (const std::string& l : kept) out += l + "\n";
    // Trailing blank lines were removed above and one is put back, so repeated saves do not widen
    // the gap.
    if (!kept.empty()) out += "\n";
    out += "[Touch]\n";
    for (const std::string& l : touch_extra) out += l + "\n";
    char buf[64];
    // A preference whose saved flag is false gets no line, and its old line is already gone.
    if (values.pad_visibility_saved) out += std::string("pad_visible = ") + (values.pad_visible ? "1" : "0") + "\n";
    if (values.toggle_saved) {
        // %g prints at most 12 characters for a finite value, so both lines need at most 48
        // characters and fit the buffer.
        std::snprintf(buf, sizeof buf, "toggle_x = %g\ntoggle_y = %g\n", double(values.toggle_x), double(values.toggle_y));
        out += buf;
    }
    // [Touch] is written even when empty, but [Audio] appears only when it has a line to hold.
    if (values.enhanced_saved || !audio_extra.empty()) {
        out += "\n[Audio]\n";
        for (const std::string& l : audio_extra) out += l + "\n";
        if (values.enhanced_saved) out += std::string("enhanced = ") + (values.enhanced ? "1" : "0") + "\n";
    }
    return out;
}

}  // namespace vantor
