// The input poll's side of the in-game settings menu: routing events to an attached menu, the
// held-direction repeat, and opening it on behalf of touch (a back gesture) or a menu request.
#pragma once

#include <SDL.h>

#include <cstdint>

namespace vantor {

struct HostWindowImpl;

// Navigation state between polls.
struct MenuNavState {
    int32_t held_input = -1;  // a SettingsMenuInput held on the D-pad or the stick, -1 none
    uint32_t press_ms = 0, repeat_ms = 0;
    int32_t stick_x_latch = 0, stick_y_latch = 0;
};

// Routes one event to the attached menu (nothing when none is attached). True: the event ends
// here; false: it goes on to general handling. With the menu closed, Return, Space and the
// arrows go on, so hotkeys on them (the default Fullscreen "Alt+Return") work in play.
bool route_menu_event(HostWindowImpl& w, const SDL_Event& e);

// After the events: the held direction repeats after 380 ms every 90 ms; leaving the menu
// forgets it and the stick latches.
void menu_repeat_step(HostWindowImpl& w);

// Opens the attached menu for a back gesture or a host_window_request_menu request; nothing
// when no menu is attached or it is already open. Fingers that are down are swallowed until
// they lift, ImGui forgets the mouse, and every touch pointer is cancelled.
void open_menu_from_touch(HostWindowImpl& w);

// The touch side of opening the menu: counts the fingers down, starts the swallow window,
// cancels the hub's pointers and frees the pointer slots. The touch input defines it; without
// touch input there is nothing to release.
void touch_release_for_menu(HostWindowImpl& w);

}  // namespace vantor
