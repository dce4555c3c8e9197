/*
 * Wires a windowed run to its savestate service and replay capture. The constructor fills the
 * service with raw pointers into the run's machine, with settings and with host callbacks, and may
 * then start a capture. Per frame, begin_frame takes the replay step and end_frame runs state
 * requests, the pause loop, scheduled keys and input recording in that order; serve runs the
 * requests alone. The service and the replay refer to each other by address, so this object must
 * not move, and the run, loop and pacer must outlive it.
 */
#include "driver/run_windowed_state.h"

#include <cstdio>

#include "common/env.h"
#include "gba/core/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "driver/run_hooks.h"
#include "driver/run_replay.h"
#include "runtime/runtime.h"
#include "runtime/runtime_abi.h"

namespace vantor {

namespace {

// The codes are the ones parse_assist_script assigns; 4 and any number outside 0 to 4 become
// rewind.
StateScriptAction action_of(int32_t code) {
    switch (code) {
    case 0: return StateScriptAction::fast_on;
    case 1: return StateScriptAction::fast_off;
    case 2: return StateScriptAction::save;
    case 3: return StateScriptAction::load;
    default: return StateScriptAction::rewind;
    }
}

// The array order must match the switch in action_of, and the range check gives out-of-range codes
// the same rewind fallback, so an event's name and action agree.
const char* action_name(int32_t code) {
    static const char* const names[] = {"fast_on", "fast_off", "save", "load", "rewind"};
    return code >= 0 && code <= 4 ? names[code] : "rewind";
}

}  // namespace

WindowedState::WindowedState(Run& r, const RunOptions& profile, RunLoop& loop, FramePacer& pacer,
                             RuntimeSettingsRequests* settings, WindowedStateHost h)
    : loop_(loop) {
    StateService& s = service_;
    s.bus = r.machine.bus.get();
    s.ppu = r.machine.ppu.get();
    s.snapshot.bus = s.bus;
    s.snapshot.ppu = s.ppu;
    // Borrows the string's buffer, so image_sha1 must stay unchanged for as long as the service
    // takes snapshots.
    s.snapshot.rom_sha1 = r.images.image_sha1.c_str();
    s.snapshot.steps = &r.machine.steps;
    s.snapshot.cycles = &r.machine.halted_cycles;
    s.snapshot.sync_frames = &r.machine.frame_after_step;
    s.paths = state_paths(r.config);
    s.save_path = r.config.save_path;
    s.replay = &replay_;
    s.window = true;
    s.fullscreen_mode = r.config.fullscreen;
    s.gyro_sensitivity = r.config.gyro_sensitivity;
    s.gyro_calibration = profile.gyro_calibration;
    s.assist_behind_switch = profile.assist_tools_menu != 0;
    s.has_solar_provider = profile.solar_provider != nullptr;
    s.input_replay_active = !loop.traces.schedule.empty();
    s.settings = settings;
    s.solar_override = &g_solar_override_index;
    s.frame_baseline = &r.machine.frame_after_step;
    s.key_trace = loop.traces.record.get();
    s.configure_rewind(profile.rewind_seconds, profile.rewind_interval_frames, r.machine.ppu->frame_count);
    // Events reach the service only when the whole script parses; one bad entry drops the valid
    // ones before it too.
    if (auto script = env::text("VANTOR_ASSIST_SCRIPT")) {
        std::vector<AssistEvent> events;
        std::string error;
        if (parse_assist_script(*script, events, &error)) {
            for (const AssistEvent& e : events)
                s.script.push_back(StateScriptEvent{e.frame, action_of(e.action), e.slot, action_name(e.action)});
        }
    }
    StateServiceHost& host = s.host;
    host.poll_input = std::move(h.poll_input);
    host.reset_audio = std::move(h.reset_audio);
    host.present_last_frame = std::move(h.present_last_frame);
    host.display_mode = std::move(h.display_mode);
    host.set_display_mode = std::move(h.set_display_mode);
    host.adjust_window_scale = std::move(h.adjust_window_scale);
    host.volume = std::move(h.volume);
    host.set_volume = std::move(h.set_volume);
    host.fps_readout = std::move(h.fps_readout);
    host.set_fps_readout = std::move(h.set_fps_readout);
    host.suspend_in_background = std::move(h.suspend_in_background);
    host.paused_changed = std::move(h.paused_changed);
    host.load_failed = std::move(h.load_failed);
    host.load_savestate = [&r](const std::string& path, std::string* error) { return load_savestate(r, path, error); };
    host.write_cartridge_save = [&r] {
        return write_cartridge_save(r.machine.bus->backup, r.config.save_path, r.config.quiet);
    };
    // The pacer is captured by reference and its open flag is tested at call time, so a pacer
    // opened after this constructor is still resynchronised.
    host.frame_pacer_resync = [&pacer] {
        if (pacer.open) frame_pacer_resync(pacer);
    };
    host.request_unwind = [] { runtime_request_unwind(); };
    host.insn_fp_reset = [] { runtime_insn_fp_reset(); };
    host.reset_runtime_clock = [] { g_runtime_clock = 0; };
    host.bump_state_generation = [] { ++g_runtime_state_generation; };
    host.guest_pc = [] { return g_cpu.R[15]; };
    host.write_session_diagnostics = r.write_session_diagnostics;

    // Capture (windowed, present-in-place, not under --tcp); a checkpoint load empties the rewind
    // history like a slot load. A replayed key trace is applied by the frame work itself while
    // recording, at the frame boundary where the recording takes its input.
    if (r.config.tcp_port < 1 && present_in_place_allowed() && r.mods.replay_capture) {
        StateService* service = &service_;
        // The callback empties the rewind history and restarts its capture at the restored frame
        // count, so no snapshot from before the load remains to rewind into.
        if (replay_.replay_start_capture(make_replay_settings(r, profile), make_replay_callbacks(r, [service] {
                service->history.clear();
                service->next_capture_frame = service->ppu->frame_count;
            }))) {
            self_heal_install_mode_for_capture();
            // Hands the key schedule to end_frame, but only once capture has started; otherwise
            // the flag is not set here and end_frame leaves the keypad alone.
            loop.schedule_in_frame_work = !loop.traces.schedule.empty();
        } else {
            std::fprintf(stderr, "[vantor:diagnostics] replay capture needs present-in-place; not recording\n");
        }
    }
}

bool WindowedState::begin_frame() {
    // Tested before replay_step so that a frame which already had its input step is not stepped
    // again.
    if (replay_.replay_frame_seen()) return true;
    replay_.replay_step();
    return false;
}

bool WindowedState::end_frame(char site) {
    // Cleared first, so the return value reports a load made during this call and not an earlier
    // one.
    service_.state_loaded = false;
    service_.service_state_requests();
    service_.pause_loop();
    // Read after the pause loop, because a quit may arrive while paused. The flag is only raised
    // here, never lowered.
    if (service_.quit) loop_.quit = true;
    if (loop_.schedule_in_frame_work) {
        InputTraces& t = loop_.traces;
        uint16_t keys = 0;
        // Uses the frame count as it stands after the requests, so a load in this call selects the
        // keys of the restored frame. When no entry applies, the keypad mask stays as it was.
        if (schedule_keys_for_frame(t.schedule, t.schedule_cursor, service_.ppu->frame_count, keys))
            service_.bus->io.set_keypad_mask(keys);
    }
    // Comes last so that the recording sees the scheduled keys already in place.
    replay_.replay_record_input(site);
    return service_.state_loaded;
}

bool WindowedState::serve(bool idle) {
    service_.state_loaded = false;
    // Set only around the request call, so the next end_frame is not taken for an idle slice.
    service_.idle_slice = idle;
    service_.service_state_requests();
    service_.idle_slice = false;
    if (service_.quit) loop_.quit = true;
    return service_.state_loaded;
}

void WindowedState::finish() {
    // A second call does nothing, so the capture is closed once and the suspend marker is handed
    // to the loop once.
    if (finished_) return;
    finished_ = true;
    replay_.replay_finish_capture();
    loop_.keep_suspend_marker = service_.keep_suspend_marker;
}

}  // namespace vantor
