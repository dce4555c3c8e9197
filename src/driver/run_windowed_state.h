// What a windowed run adds around its frame work for savestates and replays: the state service
// (slots, rewind, suspend, the assist script, the debug server's requests) and replay capture.
// The windowed mode calls, for every new machine frame, `begin_frame` before its own frame work
// and `end_frame` after it, and `finish` when the run ends.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "driver/frame_pacer.h"
#include "driver/run_loop.h"
#include "persistence/replay/replay_diagnostics.h"
#include "persistence/state/state_service.h"

namespace vantor {

struct WindowedStateHost {
    std::function<HostInputFrame()> poll_input;
    std::function<void()> reset_audio;
    std::function<void()> present_last_frame;
    std::function<int()> display_mode;
    std::function<void(int)> set_display_mode;
    std::function<void(int)> adjust_window_scale;
    std::function<int()> volume;
    std::function<void(int)> set_volume;
    std::function<bool()> fps_readout;
    std::function<void(bool)> set_fps_readout;
    std::function<bool()> suspend_in_background;
    std::function<void(bool paused)> paused_changed;
    std::function<void(int32_t slot, const std::string& error)> load_failed;
};

class WindowedState {
public:
    // `settings` is the menu's settings record, read and cleared by the state service.
    WindowedState(Run& r, const RunOptions& profile, RunLoop& loop, FramePacer& pacer, RuntimeSettingsRequests* settings,
                  WindowedStateHost host);
    // The replay's fingerprint step of the frame that just completed; true (and nothing done)
    // when this frame already had its input step, so the caller skips its frame work.
    bool begin_frame();
    // The state service, the pause loop and the replay's input step of the frame about to run
    // ('h' present hook, 'l' run loop). True when a load replaced the machine (the caller treats
    // the next frame as new).
    bool end_frame(char site);
    // The state service outside the frame work: once before the run loop starts, after a long
    // stretch of loop passes without a frame (`idle`: the window is served, keys wait for the
    // next frame), and while the debug connection holds the run. True when a load replaced the
    // machine.
    bool serve(bool idle);
    void finish();

    bool fast_forward() const { return service_.fast_forward; }
    int32_t fast_forward_multiplier() const { return service_.fast_forward_multiplier; }
    bool quit() const { return service_.quit; }
    ReplayDiagnostics& replay() { return replay_; }
    StateService& service() { return service_; }

private:
    RunLoop& loop_;
    ReplayDiagnostics replay_;
    StateService service_;
    bool finished_ = false;
};

}  // namespace vantor
