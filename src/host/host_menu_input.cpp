// The input poll's menu routing: Escape, Start+Back, a stick click and Guide open or close the
// attached settings menu; keys, the D-pad, A/B and the left stick navigate it while it is open.
#include <SDL.h>

#include "host/host_window_impl.h"
#include "host/imgui/imgui_compat.h"
#include "host/menu/settings_menu.h"
#include "host/menu_request.h"

namespace vantor {

namespace {

void toggle(SettingsMenu* m) {
    if (settings_menu_is_open(m))
        settings_menu_close(m);
    else
        settings_menu_open(m);
}

void hold(MenuNavState& nav, int32_t input) {
    nav.held_input = input;
    nav.press_ms = nav.repeat_ms = SDL_GetTicks();
}

bool route_controller_toggles(HostWindowImpl& w, const SDL_ControllerButtonEvent& b, bool down) {
    SettingsMenu* m = w.menu;
    HostInputState& in = w.input;
    SDL_GameController* c = SDL_GameControllerFromInstanceID(b.which);
    const bool open = settings_menu_is_open(m);
    switch (b.button) {
        case SDL_CONTROLLER_BUTTON_LEFTSTICK:
        case SDL_CONTROLLER_BUTTON_RIGHTSTICK:
            if (down) toggle(m);
            return true;
        case SDL_CONTROLLER_BUTTON_START:
            if (down && c) {
                if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_BACK)) {
                    in.start_back_latch = true;
                    toggle(m);
                    return true;
                }
                if (open && !in.start_back_latch) settings_menu_close(m);
                return open;
            }
            if (open) {
                if (down && !in.start_back_latch) settings_menu_close(m);
                return true;
            }
            return false;
        case SDL_CONTROLLER_BUTTON_BACK:
            if (down && c && SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_START)) {
                in.start_back_latch = true;
                toggle(m);
                return true;
            }
            return false;
        default: return false;
    }
}

bool route_axis(HostWindowImpl& w, const SDL_ControllerAxisEvent& a) {
    SettingsMenu* m = w.menu;
    if (!settings_menu_is_open(m)) return false;
    if (a.axis != SDL_CONTROLLER_AXIS_LEFTX && a.axis != SDL_CONTROLLER_AXIS_LEFTY) return true;
    MenuNavState& nav = w.menu_nav;
    const bool x = a.axis == SDL_CONTROLLER_AXIS_LEFTX;
    int32_t& latch = x ? nav.stick_x_latch : nav.stick_y_latch;
    const int32_t next = a.value > 16000 ? 1 : (a.value < -16000 ? -1 : 0);
    if (next == latch) return true;
    auto input_of = [x](int32_t dir) {
        return x ? (dir < 0 ? kMenuLeft : kMenuRight) : (dir < 0 ? kMenuUp : kMenuDown);
    };
    if (latch != 0) {
        const int32_t old = input_of(latch);
        settings_menu_handle_input(m, old, false, false);
        if (nav.held_input == old) nav.held_input = -1;
    }
    latch = next;
    if (next != 0) {
        settings_menu_handle_input(m, input_of(next), true, false);
        hold(nav, input_of(next));
    }
    return true;
}

bool route_key(HostWindowImpl& w, const SDL_KeyboardEvent& k) {
    SettingsMenu* m = w.menu;
    const bool open = settings_menu_is_open(m);
    const bool pressed = k.type == SDL_KEYDOWN;
    const bool repeat = pressed && k.repeat != 0;
    int32_t input = -1;
    switch (k.keysym.scancode) {
        case SDL_SCANCODE_AC_BACK: input = kMenuBack; break;
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_KP_ENTER:
        case SDL_SCANCODE_SPACE: input = kMenuAccept; break;
        case SDL_SCANCODE_ESCAPE: input = kMenuBack; break;
        case SDL_SCANCODE_UP: input = kMenuUp; break;
        case SDL_SCANCODE_DOWN: input = kMenuDown; break;
        case SDL_SCANCODE_LEFT: input = kMenuLeft; break;
        case SDL_SCANCODE_RIGHT: input = kMenuRight; break;
        default: break;
    }
    if (!open) return false;  // closed: everything goes on to general handling
    if (input >= 0) settings_menu_handle_input(m, input, pressed, repeat);
    return true;
}

bool route_controller_nav(HostWindowImpl& w, const SDL_ControllerButtonEvent& b, bool down) {
    SettingsMenu* m = w.menu;
    const bool open = settings_menu_is_open(m);
    MenuNavState& nav = w.menu_nav;
    switch (b.button) {
        case SDL_CONTROLLER_BUTTON_GUIDE:
            if (down) toggle(m);
            return true;
        case SDL_CONTROLLER_BUTTON_A:
        case SDL_CONTROLLER_BUTTON_B:
            if (!open) return false;
            settings_menu_handle_input(m, b.button == SDL_CONTROLLER_BUTTON_A ? kMenuAccept : kMenuBack, down, false);
            return true;
        case SDL_CONTROLLER_BUTTON_DPAD_UP:
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: {
            if (!open) return false;
            const int32_t input = b.button == SDL_CONTROLLER_BUTTON_DPAD_UP     ? kMenuUp
                                  : b.button == SDL_CONTROLLER_BUTTON_DPAD_DOWN ? kMenuDown
                                  : b.button == SDL_CONTROLLER_BUTTON_DPAD_LEFT ? kMenuLeft
                                                                                : kMenuRight;
            settings_menu_handle_input(m, input, down, false);
            if (down)
                hold(nav, input);
            else if (nav.held_input == input)
                nav.held_input = -1;
            return true;
        }
        default: return open;
    }
}

}  // namespace

bool route_menu_event(HostWindowImpl& w, const SDL_Event& e) {
    SettingsMenu* m = w.menu;
    if (!m) return false;
    const bool button = e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_CONTROLLERBUTTONUP;
    if (button && route_controller_toggles(w, e.cbutton, e.type == SDL_CONTROLLERBUTTONDOWN)) return true;
    if (e.type == SDL_KEYDOWN && e.key.keysym.scancode == SDL_SCANCODE_ESCAPE && !settings_menu_is_open(m)) {
        settings_menu_open(m);
        return true;
    }
    if (settings_menu_text_editing(m)) return true;  // typing reaches the edit field through ImGui
    if (e.type == SDL_CONTROLLERAXISMOTION) return route_axis(w, e.caxis);
    if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) return route_key(w, e.key);
    if (button) return route_controller_nav(w, e.cbutton, e.type == SDL_CONTROLLERBUTTONDOWN);
    return false;
}

void menu_repeat_step(HostWindowImpl& w) {
    MenuNavState& nav = w.menu_nav;
    SettingsMenu* m = w.menu;
    if (!m || !settings_menu_is_open(m) || settings_menu_text_editing(m)) {
        nav.held_input = -1;
        nav.stick_x_latch = nav.stick_y_latch = 0;
        return;
    }
    if (nav.held_input < 0) return;
    const uint32_t now = SDL_GetTicks();
    if (now - nav.press_ms > 379 && now - nav.repeat_ms > 89) {
        nav.repeat_ms = now;
        settings_menu_handle_input(m, nav.held_input, true, true);
    }
}

void open_menu_from_touch(HostWindowImpl& w) {
    if (!w.menu || settings_menu_is_open(w.menu)) return;
    touch_release_for_menu(w);
    settings_menu_open(w.menu);
    if (w.imgui_ready) {
        ImGui::SetCurrentContext(w.imgui_context);
        imgui_compat::clear_input_mouse(ImGui::GetIO());
    }
}

}  // namespace vantor
