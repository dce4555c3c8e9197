// Run control shared by the debug server's thread and the core-runner thread of the TCP-driven
// run: the runner executes the guest one frame per pass while the tool lets it run, steps it to
// the next vertical blank, or parks it. Every field but the published snapshot is guarded by the
// mutex, and every change is signalled on the condition variable.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

struct CoreRunControl {
    enum State : int32_t { kPaused = 0, kRunning = 1, kStepping = 2, kQuit = 3 };
    std::mutex mutex;
    std::condition_variable cond;
    int32_t run_state = kPaused;
    bool parked = true;       // the runner waits with nothing to do
    bool step_done = false;
    bool step_result = true;  // the last step reached a new vertical blank
    bool hold = false;        // a server command has the machine: the runner parks at its next frame boundary

    // Snapshot for run_status, published by whoever last ran the guest (the runner after each
    // pass, the server after a held command); read without waiting for the core.
    std::atomic<uint32_t> pc{0}, cpsr{0};
    std::atomic<uint64_t> frame{0}, vblank_starts{0};
};

// Most dispatch slices one frame pass may take before the guest counts as wedged.
inline constexpr uint64_t kCoreFrameSliceLimit = 2000000;

// The runner thread's body. `run_frame` runs the guest until a new vertical blank (true) or the
// slice limit (false); `publish` stores the snapshot. Returns when the run state becomes quit.
void core_runner_thread(CoreRunControl& c, const std::function<bool()>& run_frame, const std::function<void()>& publish);

// Runs the core to the next vertical blank and waits for it; the core is paused afterwards.
bool core_step(CoreRunControl& c);
void core_continue(CoreRunControl& c);
// Pauses a running core and waits up to 2 s for it to park.
void core_pause(CoreRunControl& c);
// Pauses and waits up to 2 s for the core to park; false with the park message otherwise.
bool core_park_guard(CoreRunControl& c, std::string* error);
// Holds the core at its next frame boundary (a paused core is held at once), runs `command` on the
// calling thread, then lets the core go on in the state it had. Empty text when the command ran;
// the park message when the core did not park within 2 s (the command did not run).
std::string core_hold(CoreRunControl& c, const std::function<void()>& command, const std::function<void()>& publish);
// Ends the runner: run state quit, waiters woken. The caller joins the thread.
void core_quit(CoreRunControl& c);
// {"ok":true,"run":...,"parked":...,"pc":"0x%08X","cpsr":"0x%08X","frame":...,"vblank_starts":...}
std::string core_run_status(CoreRunControl& c);

// The message of a core that does not park in time (the dash is U+2014).
inline constexpr const char* kCoreNotParked = "core not parked (running/wedged) \xE2\x80\x94 pause first";
