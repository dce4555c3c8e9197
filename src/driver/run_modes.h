// The run modes. Each mode is a function `int run_mode_<name>(Run&, const RunOptions&)` in its
// own file mode_<name>.cpp and one row of the selection table in run_modes.cpp. A mode runs
// after the services phase (run_context.h) and returns the process exit code; it owns its
// set-up, its loop and its shutdown, built from the shared steps of run_loop.h and run_exit.h.
#pragma once

#include <functional>

#include "driver/run_context.h"

namespace vantor {

int run_mode_tcp(Run& r, const RunOptions& profile);       // mode_tcp.cpp: the debug server drives the guest
int run_mode_observe(Run& r, const RunOptions& profile);   // mode_observe.cpp: a window with a debug connection
int run_mode_windowed(Run& r, const RunOptions& profile);  // mode_windowed.cpp: the host window
int run_mode_replay(Run& r, const RunOptions& profile);    // mode_replay.cpp: a replay diagnostic played back
int run_mode_headless(Run& r, const RunOptions& profile);  // mode_headless.cpp: bounded frames or steps

// What a windowed run does for a debug connection beside it (observe mode), on the emulation
// thread: `serve` between frames (true after it loaded a state), and while `pause_requested`
// holds, a pause loop that keeps the window alive, reports `set_paused` and serves every 10 ms.
struct WindowedObserver {
    std::function<bool()> serve;
    std::function<bool()> pause_requested;
    std::function<void(bool held)> set_paused;
};
// The windowed run with an observer (null: none); run_mode_windowed is this with none.
int run_windowed_with(Run& r, const RunOptions& profile, WindowedObserver* observer);

}  // namespace vantor
