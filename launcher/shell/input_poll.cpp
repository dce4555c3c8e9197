/*
 * Turns SDL events into stored bindings while a capture is open. launcher_poll_input deals with
 * keyboard and mouse input itself and hands the remaining events of a pad capture to
 * shortcut_pad_capture or action_pad_capture. The result goes to a callback in g_services or to a
 * launcher_store_captured function, after which the capture closes or moves on to the next action.
 * The model carries the capture's state from one event to the next, while the callbacks and the
 * pad list are globals.
 */
#include "shell/input_poll.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "shell/shell_services.h"

namespace vantor::launcher {

ShellGamepad g_launcher_gamepad_list[kShellGamepadMax];
int g_launcher_gamepad_count = 0;

namespace {

// Must stay above g_services, which is copied from it at start-up in order of definition.
ShellServices g_default_services;
ShellServices g_services = g_default_services;

bool profile_is(const LauncherModel* m, const char* id) {
    return m->platform_profile && m->platform_profile->short_id && std::strcmp(m->platform_profile->short_id, id) == 0;
}

// Zero-based, with an out-of-range player falling back to 0. The service callbacks count players
// from 1, so callers add 1.
int current_player_index(const LauncherModel* m) {
    return (m->controller_player >= 0 && m->controller_player < 8) ? m->controller_player : 0;
}

// Called once the binding has been handed over. Outside a map-all run launcher_cancel_capture also
// ends a capture that succeeded.
void finish(LauncherModel* m) {
    if (m->map_all_active) launcher_map_all_next(m);
    else launcher_cancel_capture(m);
}

void close_camera(LauncherModel* m) { m->camera_capture_active = 0; }

// The pad that may answer an action capture: its instance id, 0 for "any pad", -1 for "none".
int answering_pad(const LauncherModel* m) {
    const int p = current_player_index(m);
    int known = m->player_pad_index[p];
    const bool restricted = profile_is(m, "psx") || profile_is(m, "n64") || profile_is(m, "gba");
    const char* guid = m->settings.player_guid[p];
    if (m->settings.player_source[p] == 2) {
        // Restricted profiles check even a known id against the pad list. With id 7 stored, no
        // listed pad 7 and no GUID match, known becomes 0 and the result is -1, so no pad can
        // answer. Other profiles keep a known id unchecked and look up the GUID only when the id
        // is 0; if that fails too, any pad may answer.
        if (restricted) {
            if (guid[0] || known) {
                const int i = shell_gamepad_find(known, guid);
                known = i >= 0 ? g_launcher_gamepad_list[i].instance : 0;
            } else {
                known = 0;
            }
        } else if (known == 0 && guid[0]) {
            const int i = shell_gamepad_find(0, guid);
            known = i >= 0 ? g_launcher_gamepad_list[i].instance : 0;
        }
    }
    if (known) return known;
    return restricted ? -1 : 0;
}

bool pad_may_answer(const LauncherModel* m, int instance) {
    const int known = answering_pad(m);
    return known == 0 || (known > 0 && known == instance);
}

// Code 0 clears the binding. Shortcuts and hosts that keep bindings in the settings go through
// launcher_store_captured_key; everything else goes to one of three callbacks, chosen by the
// number of key slots and the profile.
void store_key(LauncherModel* m, int code) {
    const int player = current_player_index(m) + 1;
    const bool host_store = m->host.bindings_in_settings && !profile_is(m, "psx");
    const bool multi_slot = m->platform_profile && m->platform_profile->key_slots >= 2;
    const int action = m->capture_index, slot = m->capture_alternate;
    if (!host_store && !m->capture_shortcut) {
        if (multi_slot) {
            if (profile_is(m, "n64")) {
                // This callback takes a kind and a value: scancode 4 is passed as 1 and 4, a
                // cleared key as 0 and -1.
                if (g_services.n64_bind_input) g_services.n64_bind_input(m, player, action, slot, code ? 1 : 0, code ? code : -1);
            } else if (g_services.set_key_slot) {
                g_services.set_key_slot(m, player, action, slot, code);
            }
        } else if (g_services.bind_key) {
            g_services.bind_key(m, player, action, code);
        }
    } else {
        launcher_store_captured_key(m, code);
        if (m->capture_shortcut && g_services.set_psx_shortcut_key) g_services.set_psx_shortcut_key(m, action, code);
    }
    finish(m);
}

// Any pad can answer a shortcut capture: neither pad_may_answer nor the release wait is consulted
// here.
bool shortcut_pad_capture(LauncherModel* m, const SDL_Event& e) {
    if (e.type == SDL_CONTROLLERBUTTONDOWN) {
        const int button = e.cbutton.button;
        // The button just pressed is added to the held ones, so it counts even when the callback
        // is not installed and the mask starts at 0.
        uint32_t mask = g_services.gamepad_buttons ? g_services.gamepad_buttons(e.cbutton.which) : 0;
        if (button >= 0 && button < 32) mask |= 1u << button;
        // Two or more held buttons are stored as one chord, the bit mask plus 1000. Buttons 0 and
        // 4 give mask 17 and code 1017, which format_binding_label shows as "a + select".
        if (__builtin_popcount(mask) >= 2) {
            launcher_store_captured_pad_button(m, int(mask) + 1000);
            launcher_cancel_capture(m);
        } else if (std::strcmp(pad_button_name(button), "select") != 0) {
            launcher_store_captured_pad_button(m, launcher_pad_binding_code(m, m->capture_index, button));
            launcher_cancel_capture(m);
        }
    } else if (e.type == SDL_CONTROLLERAXISMOTION) {
        const int v = e.caxis.value;
        // Small stick movements are ignored. The code is 100 plus twice the axis, plus 1 for the
        // positive direction: axis 1 gives 102 when negative and 103 when positive.
        if (v >= 20000 || v <= -20000) {
            launcher_store_captured_pad_button(m, e.caxis.axis * 2 + 100 + (v > 0 ? 1 : 0));
            launcher_cancel_capture(m);
        }
    }
    return true;
}

bool action_pad_capture(LauncherModel* m, const SDL_Event& e) {
    const int player = current_player_index(m) + 1;
    const bool host_store = m->host.bindings_in_settings && !profile_is(m, "psx");
    const bool psx = profile_is(m, "psx");
    const int action = m->capture_index, slot = m->capture_alternate;
    if (e.type == SDL_CONTROLLERBUTTONDOWN) {
        // A button still held from before must not become the binding, so presses are swallowed
        // until the release wait is over.
        if (m->capture_wait_release) {
            clear_release_wait(m, e.cbutton.which);
            return true;
        }
        if (!pad_may_answer(m, e.cbutton.which)) return true;
        const int button = e.cbutton.button;
        if (psx) {
            const bool dpad = button >= 11 && button <= 14;
            // For this profile actions 0 to 3 accept only their own D-pad button, and the other
            // actions refuse the D-pad. Action 2 takes only button 13; action 5 takes button 0 but
            // not 12.
            if (action >= 0 && action <= 3 ? button != 11 + action : dpad) return true;
        }
        if (!host_store) {
            if (g_services.bind_gamepad) g_services.bind_gamepad(m, player, action, slot, 1, button, 0);
        } else {
            // Stored one higher than SDL's number, because button 0 is a real button and code 0
            // means unbound.
            launcher_store_captured_pad_button(m, button + 1);
        }
        finish(m);
        return true;
    }
    if (e.type == SDL_CONTROLLERBUTTONUP) {
        clear_release_wait(m, e.cbutton.which);
        return true;
    }
    if (e.type == SDL_CONTROLLERAXISMOTION) {
        if (!pad_may_answer(m, e.caxis.which)) return true;
        if (m->capture_wait_release) {
            clear_release_wait(m, e.caxis.which);
            return true;
        }
        const int v = e.caxis.value, axis = e.caxis.axis;
        if (v < 20000 && v > -20000) return true;
        // Axes 0 to 3 bind only to actions 16 to 23 in this profile. The triggers, axes 4 and 5,
        // pass for any action.
        if (psx && axis <= 3 && (action < 16 || action > 23)) return true;
        if (!host_store) {
            if (g_services.bind_gamepad) g_services.bind_gamepad(m, player, action, slot, 2, axis, v < 0 ? -1 : 1);
        } else {
            launcher_store_captured_pad_button(m, axis * 2 + 100 + (v > 0 ? 1 : 0));
        }
        finish(m);
        return true;
    }
    return true;
}

}  // namespace

// The table is copied, so the caller's struct need not outlive the call. Null brings back the
// defaults.
void launcher_set_shell_services(const ShellServices* services) {
    g_services = services ? *services : g_default_services;
}
const ShellServices& shell_services() { return g_services; }

// Returns an index into the pad list or -1. The instance id is tried over the whole list before
// the GUID, so of two pads with the same GUID the known one wins; by GUID alone the first listed
// is taken. An id of 0 matches nothing.
int shell_gamepad_find(int instance, const char* guid) {
    for (int i = 0; i < g_launcher_gamepad_count && i < kShellGamepadMax; ++i) {
        if (instance && g_launcher_gamepad_list[i].instance == instance) return i;
    }
    if (guid && *guid)
        for (int i = 0; i < g_launcher_gamepad_count && i < kShellGamepadMax; ++i)
            if (std::strcmp(g_launcher_gamepad_list[i].guid, guid) == 0) return i;
    return -1;
}

const char* pad_button_name(int button) {
    const char* n = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(button));
    if (!n || !*n) return "button";
    // shortcut_pad_capture compares against "select", so renaming it here also changes how chords
    // are captured.
    if (std::strcmp(n, "back") == 0) return "select";
    if (std::strcmp(n, "leftstick") == 0) return "l3";
    if (std::strcmp(n, "rightstick") == 0) return "r3";
    if (std::strcmp(n, "leftshoulder") == 0) return "l1";
    if (std::strcmp(n, "rightshoulder") == 0) return "r1";
    return n;
}

void clear_release_wait(LauncherModel* m, int instance) {
    if (!m || !m->capture_wait_release || !pad_may_answer(m, instance)) return;
    // Without an idle callback the first event from a permitted pad ends the wait; with one, the
    // pad must also report itself idle.
    if (!g_services.gamepad_idle || g_services.gamepad_idle(instance)) m->capture_wait_release = 0;
}

void format_binding_label(int code, char* out, size_t out_size) {
    if (!out || out_size == 0) return;
    std::string text;
    // The ranges mirror the stored codes: 0 or less is unbound, 1 to 99 a button plus one, 100 to
    // 999 an axis with direction, and from 1000 a chord mask.
    if (code <= 0) {
        text = "(unbound)";
    } else if (code < 100) {
        text = pad_button_name(code - 1);
    } else if (code < 1000) {
        // Undoes the axis coding: 103 shifted right is 51, less 50 is axis 1, and the odd code
        // adds "+".
        const char* a = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>((code >> 1) - 50));
        text = (a && *a) ? a : "axis";
        text += (code & 1) ? '+' : '-';
    } else {
        const uint32_t bits = uint32_t(code - 1000);
        for (int b = 0; b < 32; ++b) {
            if (!(bits & (1u << b))) continue;
            const std::string part = (text.empty() ? "" : " + ") + std::string(pad_button_name(b));
            // Stops before a name that would bring the text to 96 characters, so a long chord ends
            // on a whole button name.
            if (text.size() + part.size() >= 96) break;
            text += part;
        }
        if (text.empty()) text = "(unbound)";
    }
    std::snprintf(out, out_size, "%s", text.c_str());
}

bool launcher_poll_input(LauncherModel* m, const SDL_Event& e) {
    if (!m) return false;
    // Only here and for a null model is the event left to others; once a capture is open every
    // path below returns true.
    if (!m->capture_active && !m->hotkey_capture_open && !m->camera_capture_active) return false;
    if (e.type == SDL_KEYDOWN) {
        const int sc = e.key.keysym.scancode;
        if (sc == SDL_SCANCODE_ESCAPE) {
            launcher_cancel_capture(m);
            launcher_close_hotkey_capture(m);
            launcher_close_button_capture(m);
            close_camera(m);
            return true;
        }
        // Backspace clears the binding instead of being bound. The order of the tests decides
        // which open capture it applies to: camera first, then a hotkey without an action capture,
        // then a key or pad action.
        if (sc == SDL_SCANCODE_BACKSPACE && !e.key.repeat) {
            if (m->camera_capture_active) {
                if (g_services.nes_set_camera_key) g_services.nes_set_camera_key(m, m->camera_capture_index, 0);
                close_camera(m);
            } else if (m->hotkey_capture_open && !m->capture_active) {
                if (g_services.set_hotkey) g_services.set_hotkey(m, m->hotkey_capture_index, 0, 0);
                launcher_close_hotkey_capture(m);
            } else if (m->capture_active && !m->capture_from_pad) {
                store_key(m, 0);
            } else if (m->capture_active) {
                const bool host_store = m->host.bindings_in_settings && !profile_is(m, "psx");
                if (!host_store && !m->capture_shortcut) {
                    if (g_services.bind_gamepad)
                        g_services.bind_gamepad(m, current_player_index(m) + 1, m->capture_index, m->capture_alternate,
                                                0, 0, 0);
                } else {
                    launcher_store_captured_pad_button(m, 0);
                }
                finish(m);
            }
            return true;
        }
        if (m->camera_capture_active) {
            if (g_services.nes_set_camera_key) g_services.nes_set_camera_key(m, m->camera_capture_index, sc);
            close_camera(m);
            return true;
        }
        if (m->hotkey_capture_open && !m->capture_active) {
            // Scancodes 0xE0 to 0xE7 are the modifier keys. They are swallowed so that Ctrl
            // followed by F5 is stored as F5 with its modifier, not as Ctrl alone.
            if (sc >= 0xE0 && sc <= 0xE7) return true;
            if (g_services.set_hotkey)
                g_services.set_hotkey(m, m->hotkey_capture_index, e.key.keysym.sym, e.key.keysym.mod & 0xFFFF);
            launcher_close_hotkey_capture(m);
            return true;
        }
        if (m->capture_from_pad) return true;
        // In a map-all run the next action is already waiting, and a key still held down would
        // otherwise fill it too.
        if (m->map_all_active && e.key.repeat) return true;
        store_key(m, sc);
        return true;
    }
    if (m->camera_capture_active || !m->capture_active) return true;
    if (!m->capture_from_pad) {
        const bool multi_slot = m->platform_profile && m->platform_profile->key_slots >= 2;
        // Mouse buttons are stored as 512 plus the button number, above SDL's scancodes, so the
        // middle button becomes 514.
        if (multi_slot && m->capture_accepts_mouse && e.type == SDL_MOUSEBUTTONDOWN && e.button.button >= 1 &&
            e.button.button <= 5) {
            if (g_services.set_key_slot)
                g_services.set_key_slot(m, current_player_index(m) + 1, m->capture_index, m->capture_alternate,
                                        512 + e.button.button);
            finish(m);
        }
        return true;
    }
    if (m->capture_shortcut) return shortcut_pad_capture(m, e);
    return action_pad_capture(m, e);
}

}  // namespace vantor::launcher
