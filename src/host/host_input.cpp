// The window's input: the per-frame poll, reading the key and controller settings, and the
// touch and audio preferences written back into config.ini.
#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <span>
#include <vector>

#include "common/atomic_file.h"
#include "host/game_controller.h"
#include "host/host_input.h"
#include "host/host_window.h"
#include "host/host_window_impl.h"
#include "host/input_config.h"
#include "host/menu/settings_menu.h"
#include "host/menu_request.h"
#include "host/touch/touch_input.h"
#include "host/imgui/imgui_compat.h"

namespace vantor {

namespace {

// Reads a settings file: missing gives empty text silently, unreadable one line and empty text.
std::string read_settings(const std::string& path) {
    std::vector<uint8_t> data;
    std::string error;
    const ReadStatus st = read_file(path, &data, &error, 16u << 20);
    if (st == ReadStatus::error)
        std::fprintf(stderr, "host_window: %s cannot be read (%s); defaults in use\n", path.c_str(), error.c_str());
    if (st != ReadStatus::ok) return {};
    return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

bool scancode_down(const uint8_t* state, int numkeys, int32_t sc) {
    return sc >= 1 && sc <= 511 && sc < numkeys && state[sc];
}

void general_key(HostWindowImpl& w, const SDL_KeyboardEvent& k, HostInputFrame& f) {
    if (k.repeat) return;
    const SDL_Keycode key = k.keysym.sym;
    if (key == SDLK_AC_BACK || (key == SDLK_BACKSPACE && w.mouse_as_touch)) {
        touch_push_back_gesture();
        return;
    }
    if (key == SDLK_ESCAPE) {
        f.quit = 1;
        return;
    }
    if (key >= SDLK_F1 && key <= SDLK_F9) {
        const int n = int(key - SDLK_F1) + 1;
        if (k.keysym.mod & KMOD_SHIFT)
            f.save_slot = n;
        else
            f.load_slot = n;
        return;
    }
    uint8_t* flags[kHotkeyCount] = {&f.fullscreen,     &f.pause,          nullptr,         &f.window_bigger,
                                    &f.window_smaller, &f.volume_up,      &f.volume_down,  &f.display_perf,
                                    &f.solar_brighter, &f.solar_dimmer,   &f.solar_live};
    for (int i = 0; i < kHotkeyCount; ++i) {
        const HotkeyBinding& h = w.input.config.hotkeys[i];
        if (h.keycode == 0 || h.keycode != uint32_t(key) || !hotkey_mods_match(h.mods, uint16_t(k.keysym.mod))) continue;
        if (flags[i]) *flags[i] = 1;
    }
}

void controller_removed(HostWindowImpl& w) {
    host_close_controller(w);
    host_open_first_controller(w);
}

}  // namespace

HostInputFrame HostWindow::poll_input() {
    HostInputFrame f;
    if (!is_open()) {
        f.quit = 1;
        return f;
    }
    HostWindowImpl& w = *impl_;
    HostInputState& in = w.input;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_RENDER_TARGETS_RESET || e.type == SDL_RENDER_DEVICE_RESET) {
#if defined(VANTOR_HAS_HD_GPU)
            // The high-resolution renderer's GL objects are gone with a lost device (its context
            // too) and are rebuilt on demand.
            if (w.hd_gpu) {
                hd_gpu_set_lost(*w.hd_gpu, e.type == SDL_RENDER_DEVICE_RESET);
                hd_gpu_destroy(*w.hd_gpu);
                w.hd_gpu.reset();
            }
#endif
            w.pending_texture = nullptr;
        }
        // Fingers that were down when the menu opened from touch, and the mouse until 250 ms
        // after the last of them lifted.
        if (touch_swallow_event(w, e)) continue;
        if (w.imgui_ready) {
            ImGui::SetCurrentContext(w.imgui_context);
            ImGui_ImplSDL2_ProcessEvent(&e);
        }
        // The attached settings menu takes its events first; with no menu attached everything
        // goes on to general handling.
        if (route_menu_event(w, e)) continue;
        switch (e.type) {
            case SDL_QUIT: f.quit = 1; break;
            case SDL_APP_WILLENTERBACKGROUND:
            case SDL_APP_DIDENTERBACKGROUND:
                if (!w.background_reported) {
                    w.background_reported = true;
                    f.background = 1;
                }
                break;
            case SDL_APP_TERMINATING:
                f.terminating = 1;
                f.quit = 1;
                break;
            case SDL_CONTROLLERDEVICEADDED:
                if (!in.controller) host_open_controller(w, e.cdevice.which);
                break;
            case SDL_CONTROLLERDEVICEREMOVED:
                if (in.controller && e.cdevice.which == in.controller_instance_id) controller_removed(w);
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) f.quit = 1;
                break;
            case SDL_KEYDOWN: general_key(w, e.key, f); break;
            // Touch: fingers (and the mouse as a finger) on the pad, its toggle and the hub.
            // With the menu open, fingers go to it rather than to the pad.
            case SDL_FINGERDOWN:
            case SDL_FINGERMOTION:
            case SDL_FINGERUP:
                if (touch_in_use(w)) touch_route_finger(*this, w, e.tfinger, settings_menu_is_open(w.menu));
                break;
            case SDL_MOUSEBUTTONDOWN:
                if (w.mouse_as_touch) touch_mouse_button(w, e.button);
                break;
            default: break;
        }
    }
    // Long presses, then the gestures that ask for the menu; then a menu request.
    if (touch_in_use(w) && touch_poll_back_requested()) open_menu_from_touch(w);
    if (host_window_take_menu_request()) open_menu_from_touch(w);
    menu_repeat_step(w);

    // Keys: keyboard state, the controller's binding slots.
    int numkeys = 0;
    const uint8_t* ks = SDL_GetKeyboardState(&numkeys);
    uint16_t keys = 1023;
    for (int i = 0; i < 10; ++i)
        if (in.config.key_map[i] != 0 && in.config.key_map[i] < numkeys && ks[in.config.key_map[i]])
            keys &= uint16_t(~(1u << i));
    SDL_GameController* c = in.controller && SDL_GameControllerGetAttached(in.controller) ? in.controller : nullptr;
    if (c) {
        for (int i = 0; i < kPadSlots; ++i) {
            bool pressed = in.pad_button[i] >= 0 && SDL_GameControllerGetButton(c, SDL_GameControllerButton(in.pad_button[i]));
            if (!pressed && in.pad_axis[i] >= 0) {
                const int v = SDL_GameControllerGetAxis(c, SDL_GameControllerAxis(in.pad_axis[i]));
                pressed = in.pad_sign[i] > 0 ? v >= in.pad_axis_threshold : v <= -in.pad_axis_threshold;
            }
            if (pressed) keys &= uint16_t(~(1u << kPadSlotBits[i % 10]));
        }
    }
    if (w.touch_controls) keys &= uint16_t(~touch_pad_pressed_keys(w));
    f.keys = settings_menu_is_open(w.menu) ? uint16_t(1023) : keys;  // the game sees nothing under the menu
    if (in.start_back_latch) {
        if (c && (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_START) ||
                  SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_BACK)))
            f.keys |= 0x000C;
        else
            in.start_back_latch = false;
    }

    // Mouse motion for the tilt sensor, when no touch mode is active.
    int dx = 0;
    const uint32_t buttons = SDL_GetRelativeMouseState(&dx, nullptr);
    if (!w.touch_controls && !w.game_claims_touch && !w.mouse_as_touch && (buttons & SDL_BUTTON_LMASK)) {
        f.mouse_valid = 1;
        f.mouse_dx = dx;
    }

    // Gyro: the device's sensor, overridden by the controller's.
    if (in.device_gyro) {
        float v[3] = {};
        if (SDL_SensorGetData(in.device_gyro, v, 3) == 0) {
            f.gyro_z = std::fabs(v[2]) >= 0.025f ? v[2] : 0.0f;
            if (f.gyro_z != 0.0f && !in.device_gyro_logged) {
                in.device_gyro_logged = true;
                std::fprintf(stderr, "host_window: device gyro input active z=%.3f rad/s\n", double(f.gyro_z));
            }
        }
    }
    if (c && in.controller_gyro_enabled) {
        float v[3] = {};
        if (SDL_GameControllerGetSensorData(c, SDL_SENSOR_GYRO, v, 3) == 0) f.gyro_z = std::fabs(v[2]) >= 0.035f ? v[2] : 0.0f;
    }

    // Turbo (held) and rewind (a step on the press, then every 500 ms).
    const HotkeyBinding& turbo = in.config.hotkeys[hotkey_turbo];
    if (turbo.keycode != 0) {
        const SDL_Scancode sc = SDL_GetScancodeFromKey(SDL_Keycode(turbo.keycode));
        if (scancode_down(ks, numkeys, sc) && hotkey_mods_match(turbo.mods, uint16_t(SDL_GetModState()))) f.turbo = 1;
    }
    if (scancode_down(ks, numkeys, in.config.assist_fast_key) || controller_input_active(c, in.config.assist_fast_pad))
        f.turbo = 1;
    const bool rewind = scancode_down(ks, numkeys, in.config.assist_rewind_key) ||
                        controller_input_active(c, in.config.assist_rewind_pad);
    if (rewind) {
        const uint32_t now = SDL_GetTicks();
        if (in.rewind_held && int32_t(in.rewind_next_ms - now) > 0) {
            f.rewind = 0;
        } else {
            f.rewind = 1;
            in.rewind_next_ms = now + 500;
        }
    } else {
        in.rewind_next_ms = 0;
    }
    in.rewind_held = rewind;
    return f;
}

void HostWindow::load_input_config(const char* directory, bool assist_tools, int fast_forward_multiplier,
                                   const char* config_name, const char* keybinds_name) {
    if (!is_open() || !directory) return;
    HostWindowImpl& w = *impl_;
    HostInputState& in = w.input;
    w.assist_tools = assist_tools;
    w.fast_forward_multiplier = fast_forward_multiplier < 2 ? 2 : (fast_forward_multiplier > 10 ? 10 : fast_forward_multiplier);
    const std::filesystem::path dir(directory);
    const std::string config = (dir / (config_name && *config_name ? config_name : "config.ini")).string();
    const std::string keybinds = (dir / (keybinds_name && *keybinds_name ? keybinds_name : "keybinds.ini")).string();
    w.config_path = config;
    in.settings_dir = directory;
    host_load_controller_bindings(w);
    in.config.assist_tools = w.assist_tools;
    in.config.fast_forward_multiplier = w.fast_forward_multiplier;
    apply_keybinds(read_settings(keybinds), &in.config);
    apply_config_keys(read_settings(config), &in.config);
    w.assist_tools = in.config.assist_tools;
    w.fast_forward_multiplier = in.config.fast_forward_multiplier;
    if (!in.config.player_guid.empty() && in.controller) {
        SDL_Joystick* j = SDL_GameControllerGetJoystick(in.controller);
        char buf[40] = {};
        if (j) SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(j), buf, sizeof buf);
        if (in.config.player_guid != buf) host_close_controller(w);
    }
    if (!in.controller) host_open_first_controller(w);
}

void HostWindow::save_touch_audio_prefs() {
    if (!is_open() || impl_->config_dir.empty()) return;
    HostWindowImpl& w = *impl_;
    const std::string path = w.config_dir + "/config.ini";
    std::vector<uint8_t> data;
    std::string error;
    const ReadStatus st = read_file(path, &data, &error, 16u << 20);
    if (st == ReadStatus::error) {
        std::fprintf(stderr, "host_window: %s cannot be read (%s); touch and audio preferences not saved\n",
                     path.c_str(), error.c_str());
        return;
    }
    TouchAudioValues v;
    v.pad_visibility_saved = w.pad_visibility_saved;
    v.pad_visible = w.pad_visible;
    v.toggle_saved = w.pad_toggle_saved;
    v.toggle_x = w.pad_toggle_x;
    v.toggle_y = w.pad_toggle_y;
    v.enhanced_saved = w.enhanced_audio_saved;
    v.enhanced = w.enhanced_audio_value;
    const std::string text =
        compose_touch_audio_prefs(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), v);
    if (!write_file_atomic(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), &error))
        std::fprintf(stderr, "host_window: cannot write %s: %s\n", path.c_str(), error.c_str());
}

void HostWindow::set_touch_pad_visible(bool visible) {
    if (!is_open()) return;
    HostWindowImpl& w = *impl_;
    if (visible && !w.touch_controls) visible = false;
    if (w.pad_visible == visible && w.pad_visibility_saved) return;
    w.pad_visible = visible;
    w.pad_visibility_saved = true;
    save_touch_audio_prefs();
    std::fprintf(stderr, "host_window: touch pad %s\n", visible ? "shown" : "hidden");
}

void HostWindow::set_enhanced_audio_pref(bool on) {
    if (!is_open()) return;
    impl_->enhanced_audio_value = on;
    impl_->enhanced_audio_saved = true;
    save_touch_audio_prefs();
}

std::string HostWindow::hotkey_text(int hotkey) const {
    if (!is_open() || hotkey < 0 || hotkey >= kHotkeyCount) return {};
    const HotkeyBinding& h = impl_->input.config.hotkeys[hotkey];
    if (h.keycode == 0) return {};
    std::string text;
    if (h.mods & kModCtrl) text += "Ctrl+";
    if (h.mods & kModAlt) text += "Alt+";
    if (h.mods & kModShift) text += "Shift+";
    return text + SDL_GetKeyName(SDL_Keycode(h.keycode));
}

}  // namespace vantor
