// Polling a test's own window for input frames, and a virtual game controller to drive it.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "host/host_window.h"

namespace vantor::testing {

// Drops what the window's own start-up queued (focus, exposure, controller notices).
inline void drop_queued_input(HostWindow& w) {
    for (int i = 0; i < 5; ++i) {
        w.poll_input();
        SDL_Delay(10);
    }
}

// Polls until `done` holds for a frame or two seconds pass; returns the last frame.
inline HostInputFrame poll_input_until(HostWindow& w, const std::function<bool(const HostInputFrame&)>& done) {
    HostInputFrame f;
    for (int i = 0; i < 200; ++i) {
        f = w.poll_input();
        if (done(f)) break;
        SDL_Delay(10);
    }
    return f;
}

// Pushes a touch event of finger `id` at drawable pixel (x, y) of a drawable `w` x `h`.
inline void push_finger(uint32_t type, int64_t id, float x, float y, int w, int h) {
    SDL_Event e{};
    e.type = type;
    e.tfinger.touchId = 7;
    e.tfinger.fingerId = id;
    e.tfinger.x = x / float(w);
    e.tfinger.y = y / float(h);
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

// A virtual game controller, attached and driven through SDL's virtual joystick interface.
struct VirtualPad {
    int device = -1;
    SDL_Joystick* joystick = nullptr;
    bool attach() {
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.name = "vantor virtual pad";
        device = SDL_JoystickAttachVirtualEx(&d);
        if (device < 0) return false;
        joystick = SDL_JoystickOpen(device);
        if (!joystick) return false;
        trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0);
        trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
        return true;
    }
    ~VirtualPad() { detach(); }
    void detach() {
        if (joystick) SDL_JoystickClose(joystick);
        joystick = nullptr;
        if (device >= 0) SDL_JoystickDetachVirtual(device);
        device = -1;
    }
    void button(SDL_GameControllerButton b, bool down) { SDL_JoystickSetVirtualButton(joystick, b, down ? 1 : 0); }
    void axis(SDL_GameControllerAxis a, int16_t v) { SDL_JoystickSetVirtualAxis(joystick, a, v); }
    // Triggers read 0..32767 through the controller mapping from the raw -32768..32767.
    void trigger(SDL_GameControllerAxis a, int v) {
        SDL_JoystickSetVirtualAxis(joystick, a, int16_t(std::max(-32768, std::min(32767, 2 * v - 32768))));
    }
    std::string guid() const {
        char buf[40] = {};
        SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joystick), buf, sizeof buf);
        return buf;
    }
};

}  // namespace vantor::testing
