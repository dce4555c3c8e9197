// A settings store behind the menu's callbacks: values by item id, a log of what was called.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/menu/settings_menu.h"

namespace vantor::menu_test {

// Backs a settings menu with plain maps, so that a test can seed values, drive the menu and read
// back both the results and the order of the calls. descriptor() wires up callbacks without
// captures that find the store again through the user pointer, so the store must stay at its
// address while a menu uses the descriptor. The item helpers build rows for it, and press() sends
// the menu one key press.
struct Store {
    std::map<std::string, int32_t> values;
    std::map<std::string, std::string> texts;
    std::set<std::string> disabled;
    std::vector<std::string> log;  // "set id=v", "activate id", "changed", "open 1"
    // Checked in the set callback before the value or the log is touched, so a refused change
    // leaves no trace in either.
    bool refuse_set = false;

    // The descriptor holds the items pointer as given, not a copy. Fields not set here stay zero,
    // and tests fill in layout_flags or menu_flags before they create the menu.
    SettingsMenuDescriptor descriptor(const SettingsMenuItem* items, uint64_t count) {
        SettingsMenuDescriptor d{};
        d.title = "Test";
        d.items = items;
        d.item_count = count;
        d.user = this;
        d.get = [](void* u, const SettingsMenuItem* it, int32_t* v) {
            auto& s = *static_cast<Store*>(u);
            auto f = s.values.find(it->id);
            // An id without an entry makes the read fail with *v untouched; tests leave ids out of
            // the map to get such a row.
            if (f == s.values.end()) return false;
            *v = f->second;
            return true;
        };
        d.set = [](void* u, const SettingsMenuItem* it, int32_t v) {
            auto& s = *static_cast<Store*>(u);
            if (s.refuse_set) return false;
            s.values[it->id] = v;
            s.log.push_back("set " + std::string(it->id) + "=" + std::to_string(v));
            return true;
        };
        d.activate = [](void* u, const SettingsMenuItem* it) {
            static_cast<Store*>(u)->log.push_back("activate " + std::string(it->id));
            return true;
        };
        // Looked up at the time of the call, so a test can change the disabled set while the menu
        // exists.
        d.enabled = [](void* u, const SettingsMenuItem* it) {
            return static_cast<Store*>(u)->disabled.count(it->id) == 0;
        };
        d.changed = [](void* u) { static_cast<Store*>(u)->log.push_back("changed"); };
        d.open_changed = [](void* u, bool open) {
            static_cast<Store*>(u)->log.push_back(std::string("open ") + (open ? "1" : "0"));
        };
        d.get_text = [](void* u, const SettingsMenuItem* it, char* buf, uint64_t size) {
            auto& s = *static_cast<Store*>(u);
            auto f = s.texts.find(it->id);
            if (f == s.texts.end()) return false;
            snprintf(buf, size, "%s", f->second.c_str());
            return true;
        };
        // Not logged, unlike set: a test sees a text change in texts alone.
        d.set_text = [](void* u, const SettingsMenuItem* it, const char* text) {
            static_cast<Store*>(u)->texts[it->id] = text;
            return true;
        };
        d.platform = "gba";
        return d;
    }
};

// The id doubles as the label. Both strings are kept as pointers, so they must outlive the item.
inline SettingsMenuItem toggle_item(const char* id, const char* section) {
    return {id, section, id, nullptr, kSettingsToggle, 0, 1, 1, nullptr, 0, nullptr};
}
inline SettingsMenuItem range_item(const char* id, const char* section, int32_t lo, int32_t hi, int32_t step) {
    return {id, section, id, nullptr, kSettingsRange, lo, hi, step, nullptr, 0, nullptr};
}
inline SettingsMenuItem action_item(const char* id, const char* section) {
    return {id, section, id, nullptr, kSettingsAction, 0, 0, 0, nullptr, 0, nullptr};
}

// Presses an input (pressed, not repeated).
inline bool press(SettingsMenu* m, int32_t input) { return settings_menu_handle_input(m, input, true, false); }

}  // namespace vantor::menu_test
