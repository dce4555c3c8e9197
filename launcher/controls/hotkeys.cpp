// Hotkeys: the "KeyMap" section of config.ini that the running game's window reads when it opens,
// and the four single-key host shortcuts of the PlayStation platform that share it.
#include <SDL.h>

#include <cstring>
#include <string>

#include "controls/controls.h"
#include "controls/file_text.h"
#include "model/launcher_shell.h"

namespace vantor::launcher {

// A name's position is the hotkey index shared by kHotkeyDefaults, hotkey_text and
// controls_set_hotkey, so an entry may only move together with its default: index 2 is "Pause"
// with "Shift+P".
const char* const kHotkeyKeys[20] = {"Fullscreen",    "Reset",         "Pause",        "PauseDimmed",   "Turbo",
                                     "WindowBigger",  "WindowSmaller", "VolumeUp",     "VolumeDown",    "DisplayPerf",
                                     "ToggleRenderer", "SolarBrighter", "SolarDimmer", "SolarLive",     "Rewind",
                                     "SaveStateMenu", "OpenLauncher",  "TurboToggle",  "QuickSave",     "QuickLoad"};

namespace {

using namespace controls;

// The eleven keys the game window reads keep its defaults (vantor::kHotkeyDefaults): a text shown
// here for a key the game leaves unbound would promise a shortcut that does nothing.
const char* const kHotkeyDefaults[20] = {"Alt+Return", "Ctrl+R", "Shift+P", "P",  "Tab",    "",       "",
                                         "",           "",       "F",       "R",  "",       "",       "",
                                         "F8",         "F7",     "Ctrl+L",  "F9", "F5",     "Shift+F5"};
// These names also stand in kHotkeyKeys, so one KeyMap line feeds both the hotkey text and the
// scancode shortcut.
const char* const kPsxShortcutKeys[4] = {"Rewind", "SaveStateMenu", "Turbo", "TurboToggle"};
const int32_t kPsxShortcutDefaults[4] = {65, 64, 43, 66};

bool is_psx(const LauncherModel* m) {
    return m->platform_profile && m->platform_profile->short_id && std::strcmp(m->platform_profile->short_id, "psx") == 0;
}
// The model's count is clamped to the size of the two tables above: -1 gives 0, and 7 gives 4.
int psx_shortcut_count(const LauncherModel* m) {
    int n = m->shortcut_count;
    return n < 0 ? 0 : (n > 4 ? 4 : n);
}

}  // namespace

// Builds the text with modifiers in fixed order, so R with Shift and Ctrl held becomes
// "Ctrl+Shift+R". A key code of 0 is "None" whatever the modifiers.
std::string controls_hotkey_value(int key_code, int modifiers) {
    if (key_code == 0) return "None";
    std::string text;
    if (modifiers & KMOD_CTRL) text += "Ctrl+";
    if (modifiers & KMOD_ALT) text += "Alt+";
    if (modifiers & KMOD_SHIFT) text += "Shift+";
    const char* name = SDL_GetKeyName(SDL_Keycode(key_code));
    if (!name || !*name) return "None";
    text += name;
    if (text.size() > 95) text.resize(95);
    // The tighter limit decides: a text of 100 bytes ends up with 63.
    if (text.size() > 63) text.resize(63);
    return text;
}

void controls_set_hotkey(LauncherModel* m, int index, int key_code, int modifiers) {
    if (!m || index < 0 || index > 19) return;
    const std::string value = controls_hotkey_value(key_code, modifiers);
    ini_write_key(controls_config_path(), "KeyMap", kHotkeyKeys[index], value.c_str());
    // The file stores "None" while the model shows "(unbound)"; the loader accepts both.
    copy_field(m->hotkey_text[index], 32, value == "None" ? "(unbound)" : value);
}

void controls_set_psx_shortcut_key(LauncherModel* m, int index, int scancode) {
    if (!m || !is_psx(m) || index < 0 || index >= psx_shortcut_count(m)) return;
    const char* name = scancode > 0 && scancode < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(scancode)) : "";
    const char* value = (name && *name) ? name : "None";
    ini_write_key(controls_config_path(), "KeyMap", kPsxShortcutKeys[index], value);
    m->settings.shortcut_keys[index] = scancode > 0 ? scancode : 0;
}

// Defaults go in first and the file's lines overwrite them, so a missing key keeps its default and
// the last of two duplicate lines wins.
void controls_load_hotkeys(LauncherModel* m) {
    for (int i = 0; i < 20; ++i) copy_field(m->hotkey_text[i], 32, kHotkeyDefaults[i]);
    const bool psx = is_psx(m);
    const int n = psx ? psx_shortcut_count(m) : 0;
    for (int i = 0; i < n; ++i) m->settings.shortcut_keys[i] = m->default_shortcut_keys[i] = kPsxShortcutDefaults[i];
    std::string text;
    if (read_text(controls_config_path(), &text) != TextRead::ok) return;
    auto section = [](std::string_view name) { return ieq(name, "KeyMap"); };
    walk_config_lines(text, false, section, [&](std::string_view key, std::string_view raw_value) {
        std::string_view value = skip_blanks(raw_value);
        // Cutting the comment before the trailing blanks turns "F5 # save" into "F5". Without a
        // '#', find gives npos and the whole value stays.
        value = value.substr(0, value.find('#'));
        while (!value.empty() && is_blank_char(value.back())) value.remove_suffix(1);
        for (int i = 0; i < 20; ++i) {
            if (!ieq(key, kHotkeyKeys[i])) continue;
            // An empty value counts as unbound, so a cleared line overrides the default rather
            // than restoring it.
            const bool unbound = value.empty() || ieq(value, "None") || ieq(value, "(unbound)");
            copy_field(m->hotkey_text[i], 32, unbound ? std::string_view("(unbound)") : cut(value, 31));
        }
        // Off the psx platform n is 0 and this loop does nothing.
        for (int i = 0; i < n; ++i) {
            if (!ieq(key, kPsxShortcutKeys[i])) continue;
            // These shortcuts hold a single key, so a combination such as "Ctrl+F8" or a list such
            // as "F8,F9" leaves the shortcut at 0.
            if (value.find_first_of("+,") != std::string_view::npos) {
                m->settings.shortcut_keys[i] = 0;
            } else {
                // SDL needs a terminated string, hence the copy. It returns 0 for a name it does
                // not know, which also covers "None".
                m->settings.shortcut_keys[i] = SDL_GetScancodeFromName(std::string(value).c_str());
            }
        }
        return true;
    });
}

}  // namespace vantor::launcher
