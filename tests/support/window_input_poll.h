// Polling a test's own window for input frames.
#pragma once

#include <SDL.h>

#include <functional>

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

}  // namespace vantor::testing
