// The window's touch input: ten pointer slots for fingers (and the mouse as a finger), the
// on-screen pad's keys and its toggle button, what goes on to the touch hub, and the swallowing
// of the fingers that were down when the settings menu opened from touch. The input poll calls
// these from its own event loop; everything runs on the emulation thread.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "host/touch/pad_layout.h"

namespace vantor {

class HostWindow;
struct HostWindowImpl;

struct TouchPointerSlot {
    int64_t finger_id = 0;
    float x = 0, y = 0;     // drawable pixels
    uint16_t pad_keys = 0;  // key bits pressed on the pad, set = pressed
    bool active = false;
    bool on_pad = false;       // went down on the pad: drives pad_keys until it lifts
    bool toggle_drag = false;  // went down on the toggle button
    bool toggle_moved = false;  // moved over 2.5 mm: drags the button instead of tapping it
    float start_x = 0, start_y = 0;
    float toggle_dx = 0, toggle_dy = 0;  // toggle centre minus the finger at touch-down
    bool forwarded = false;               // the down went to the touch hub
};

struct HostTouchState {
    TouchPointerSlot pointers[10];
    int32_t touch_swallow_count = 0;   // fingers still down when the menu opened
    uint32_t touch_swallow_until = 0;  // SDL ticks; 0 none
};

// Touch controls, a game that claims touch, or the mouse as touch.
bool touch_in_use(const HostWindowImpl& w);
// The pad geometry of the window's current layout, insets, density and toggle position.
TouchPadInputs touch_pad_inputs(const HostWindowImpl& w);
TouchPadLayout touch_pad_layout(const HostWindowImpl& w);

// The swallow window after the menu opened from touch: true when the event ends here.
bool touch_swallow_event(HostWindowImpl& w, const SDL_Event& e);
// A finger event (down, motion, up) while touch is in use; with the menu open only lifts count.
void touch_route_finger(HostWindow& window, HostWindowImpl& w, const SDL_TouchFingerEvent& e, bool menu_open);
// Right and middle buttons as two- and three-finger taps in mouse-as-touch mode.
void touch_mouse_button(HostWindowImpl& w, const SDL_MouseButtonEvent& e);
// The back gesture of the application-control Back key (or Backspace as touch).
void touch_push_back_gesture();
// Long-press detection at the poll's end; true when gestures asked for the runtime menu.
bool touch_poll_back_requested();
// Keys held on the pad by active on-pad fingers (set = pressed).
uint16_t touch_pad_pressed_keys(const HostWindowImpl& w);
// The menu opened from touch: swallow the fingers still down, drop ImGui's mouse state, cancel
// every hub pointer and free the slots.
void touch_menu_opened(HostWindowImpl& w);
// Cancels every hub pointer and frees the slots (the application goes to the background).
void touch_cancel_pointers(HostWindowImpl& w);

}  // namespace vantor
