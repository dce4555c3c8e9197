// The state service: everything the player (or a tool) asks of the machine between two frames
// of a windowed run. Called once per frame by the frame work (and repeatedly while paused), it
// polls the window's input, hands the keys and motion to the handheld, writes the keyed input
// trace, serves the debug server's savestate requests, runs the assist script, acts on hotkeys,
// slots, rewind, the solar override and fast-forward, and reacts to the background and terminate
// notices with a save, a suspend point and a session record.
//
// The window and the run driver's own steps come in as callables (`StateServiceHost`), so the
// service runs on fed input frames as well as behind a real window. Emulation thread only, but
// for the observer request slot.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_input.h"
#include "persistence/files/state_naming.h"
#include "persistence/savestate/snapshot.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace vantor {

class ReplayDiagnostics;

enum class StateScriptAction { fast_on, fast_off, rewind, save, load };

struct StateScriptEvent {
    uint64_t pump = 0;
    StateScriptAction action = StateScriptAction::fast_on;
    int32_t slot = 0;
    std::string name;
};

// The debug server's savestate request (windowed observe mode).
struct ObserveRequest {
    enum Kind { save, load } kind = save;
    std::string path;
    bool done = false;
    bool ok = false;
    std::string message;
};

struct ObserveRequestSlot {
    std::mutex mutex;
    std::condition_variable cv;
    ObserveRequest* pending = nullptr;
    // From the debug server's thread: posts the request and waits until the service served it.
    void post_and_wait(ObserveRequest& request);
};

// The in-game menu's requests and settings the service reads and clears: the part of the
// menu's own settings record (the run driver's settings context) that the service consumes.
struct RuntimeSettingsRequests {
    int32_t save_request = 0;  // slot, 0 none
    int32_t load_request = 0;
    bool rewind_request = false;
    bool quit_request = false;
    bool assist_enabled = true;
    bool fast_forward = false;
    int32_t fast_forward_speed = 4;  // 2..10
};

struct RewindEntry {
    uint64_t frame = 0;
    std::vector<uint8_t> image;
};

// What the service asks of the window and the run driver. Empty window calls do nothing.
struct StateServiceHost {
    std::function<HostInputFrame()> poll_input;
    std::function<int()> display_mode;
    std::function<void(int)> set_display_mode;
    std::function<void(int)> adjust_window_scale;
    std::function<int()> volume;
    std::function<void(int)> set_volume;
    std::function<bool()> fps_readout;
    std::function<void(bool)> set_fps_readout;
    // Blocks until the window is back in the foreground (true) or the program should quit (false).
    std::function<bool()> suspend_in_background;
    std::function<void()> reset_audio;
    // Re-presents the last frame while paused.
    std::function<void()> present_last_frame;
    // The run driver's savestate load (host side resynchronised on success).
    std::function<bool(const std::string& path, std::string* error)> load_savestate;
    // Cartridge save write: 0 nothing to write, 1 written, 2 failed.
    std::function<int()> write_cartridge_save;
    std::function<void(const char* reason)> report_shadow_mixer;
    std::function<void(const char* reason, uint64_t frame)> write_session_diagnostics;
    std::function<void()> frame_pacer_resync;  // empty when no pacer runs
    std::function<void()> request_unwind;
    std::function<void()> insn_fp_reset;
    std::function<void()> reset_runtime_clock;
    std::function<void()> bump_state_generation;
    std::function<uint32_t()> guest_pc;
    std::function<SnapshotModState*()> mod_state;
    // Shown to the player: the pause hotkey held or released the run; a slot load failed.
    std::function<void(bool paused)> paused_changed;
    std::function<void(int32_t slot, const std::string& error)> load_failed;
};

struct StateService {
    // Bound for the run.
    gba::GbaBus* bus = nullptr;
    gba::GbaPpu* ppu = nullptr;
    SnapshotContext snapshot;  // bus, picture unit, ROM identity of the run
    StatePaths paths;
    std::string save_path;
    StateServiceHost host;
    const ReplayDiagnostics* replay = nullptr;

    // Run configuration and profile.
    bool window = true;
    int fullscreen_mode = 0;
    float gyro_sensitivity = 1.0f;
    float gyro_calibration = 1.0f;
    bool assist_behind_switch = false;
    bool has_solar_provider = false;
    bool input_replay_active = false;  // VANTOR_INPUT_REPLAY
    RuntimeSettingsRequests* settings = nullptr;
    ObserveRequestSlot* observer = nullptr;

    // Outputs to the frame loop.
    bool quit = false;
    bool fast_forward = false;
    int32_t fast_forward_multiplier = 4;
    bool paused = false;
    uint64_t last_handled_frame = 0;
    uint64_t* frame_baseline = nullptr;
    bool keep_suspend_marker = false;
    // Set by the caller for a call whose frame input came from the replay step.
    bool input_from_replay = false;
    // Set by every load and rewind the service performed; the caller clears it.
    bool state_loaded = false;
    // Set by the caller for the run loop's idle calls (no new frame for a while): the window is
    // served, but keys and motion reach the handheld and the key trace only at frames, so
    // recordings and key traces see input change at frame boundaries alone.
    bool idle_slice = false;

    // Rewind history.
    std::deque<RewindEntry> history;
    uint64_t rewind_depth = 0;
    uint64_t rewind_interval = 1;
    uint64_t next_capture_frame = 0;

    // Assist script.
    std::vector<StateScriptEvent> script;
    size_t script_index = 0;
    uint64_t pump = 0;
    bool script_fast = false;

    // Keyed input trace.
    std::FILE* key_trace = nullptr;
    bool key_trace_written = false;
    uint16_t key_trace_mask = 0;

    // Solar override (-1 none, else 0..8 into the brightness table).
    int32_t* solar_override = nullptr;

    // Derives depth and interval from the profile's rewind length and interval.
    void configure_rewind(uint32_t seconds, uint32_t interval_frames, uint64_t start_frame);

    void service_state_requests();
    // Keeps the window alive while paused; `debug_pause` and `paused_now` are the debug server's.
    void pause_loop(const std::atomic<bool>* debug_pause = nullptr, std::atomic<bool>* paused_now = nullptr);

private:
    // This call's save slot, load slot and rewind request, from the keys, the script and the menu.
    struct CallRequests {
        int32_t save_slot = 0;
        int32_t load_slot = 0;
        bool rewind = false;
    };
    void capture_rewind_point(uint64_t frame, bool assist_allowed, const SnapshotContext& ctx);
    void serve_observer_request(const SnapshotContext& ctx);
    void run_assist_script(CallRequests& call);
    void apply_keys_and_motion(const HostInputFrame& in);
    void write_key_trace(uint64_t frame);
    void apply_solar_override(const HostInputFrame& in);
    void apply_hotkeys(const HostInputFrame& in);
    void take_menu_requests(CallRequests& call);
    void serve_slots_and_rewind(const CallRequests& call, bool assist_allowed, const SnapshotContext& ctx);
    void handle_background(bool terminating, uint64_t frame, const SnapshotContext& ctx);
    void save_to_slot(int32_t slot, const SnapshotContext& ctx);
    void load_from_slot(int32_t slot);
    void rewind_step(const SnapshotContext& ctx);
};

// The override brightness table.
inline constexpr uint8_t kSolarOverrideBrightness[9] = {0, 8, 16, 24, 31, 63, 95, 127, 159};

}  // namespace vantor
