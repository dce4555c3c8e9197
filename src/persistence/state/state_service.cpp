/*
 * Handles everything that can change or store the machine between frames: rewind points, savestate
 * slots, observer requests, suspend on background, key and tilt input, hotkeys and pause.
 * service_state_requests is the centre: it collects save, load and rewind wishes from host input,
 * the assist script and the menu in one CallRequests, where a later source overwrites an earlier
 * one, and serves them last. pause_loop keeps calling it while the machine stands still, so the
 * same controls work in a pause. Host callbacks are optional and are tested before use.
 */
#include "persistence/state/state_service.h"

#include <time.h>

#include <cerrno>
#include <cstdarg>
#include <utility>
#include <cmath>
#include <system_error>

#include "gba/core/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "persistence/files/suspend_marker.h"
#include "persistence/replay/replay_diagnostics.h"
#include "persistence/savestate/state_file.h"

namespace vantor {

// Called from a thread other than the one that services requests, or it would wait for itself. The
// first wait queues behind another poster's request, the second waits for this one. `done` lives
// in the request, so it stays readable even if another poster has already taken the slot. The
// request must outlive this call.
void ObserveRequestSlot::post_and_wait(ObserveRequest& request) {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return pending == nullptr; });
    pending = &request;
    cv.wait(lock, [&] { return request.done; });
}

void StateService::configure_rewind(uint32_t seconds, uint32_t interval_frames, uint64_t start_frame) {
    rewind_interval = interval_frames ? interval_frames : 1;
    // Rounds the number of intervals up and adds one, since n intervals need n + 1 points. For 10
    // seconds at an interval of 15: (600 + 14) / 15 = 40, plus 1 gives 41 points spanning 600
    // frames. A depth of 0 turns capturing off.
    rewind_depth = seconds ? (uint64_t(seconds) * 60 + rewind_interval - 1) / rewind_interval + 1 : 0;
    next_capture_frame = start_frame;
    history.clear();
}

namespace {

// The format attribute lets the compiler check the arguments against the format string.
void out_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void out_line(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fflush(stdout);
}

void resync(const StateServiceHost& h) {
    if (h.frame_pacer_resync) h.frame_pacer_resync();
}

}  // namespace

void StateService::service_state_requests() {
    if (!window) return;
    const uint64_t frame = ppu->frame_count;
    // With the switch in force, missing settings count as not allowed.
    const bool assist_allowed = !assist_behind_switch || (settings && settings->assist_enabled);
    // A copy, because the mod registry is asked for anew on each call while the other pointers
    // stay the same.
    SnapshotContext ctx = snapshot;
    ctx.mod_state = host.mod_state ? host.mod_state() : nullptr;

    capture_rewind_point(frame, assist_allowed, ctx);
    const HostInputFrame in = host.poll_input ? host.poll_input() : HostInputFrame{};
    CallRequests call{in.save_slot, in.load_slot, in.rewind != 0};
    serve_observer_request(ctx);
    run_assist_script(call);
    if (!idle_slice) {
        apply_keys_and_motion(in);
        write_key_trace(frame);
    }
    if (in.quit) quit = true;
    if (in.background || in.terminating) handle_background(in.terminating != 0, frame, ctx);
    apply_solar_override(in);

    // Fast-forward: the held key or the script's switch, or the menu's switch, at the menu's speed.
    const int32_t wanted = settings ? settings->fast_forward_speed : 4;
    // Clamped to 2 through 10: a setting of 1 gives 2 and 12 gives 10. Without settings it is 4.
    fast_forward_multiplier = wanted < 2 ? 2 : wanted > 10 ? 10 : wanted;
    const bool fast_wish = in.turbo ? true : script_fast;
    fast_forward = assist_allowed && (fast_wish || (settings && settings->fast_forward));

    apply_hotkeys(in);
    take_menu_requests(call);
    serve_slots_and_rewind(call, assist_allowed, ctx);
}

void StateService::capture_rewind_point(uint64_t frame, bool assist_allowed, const SnapshotContext& ctx) {
    // While paused, this runs repeatedly with an unchanged frame count; `next_capture_frame` then
    // lies ahead and prevents duplicate points.
    if (rewind_depth == 0 || !assist_allowed || frame < next_capture_frame) return;
    RewindEntry entry{frame, {}};
    std::string error;
    if (snapshot_serialize(&entry.image, ctx, &error)) {
        history.push_back(std::move(entry));
        while (history.size() > rewind_depth) history.pop_front();
    } else {
        std::fprintf(stderr, "[vantor:runtime] rewind capture failed: %s\n", error.c_str());
    }
    // Advanced after a failure as well, so a state that cannot be serialized is tried again one
    // interval later and not on every call.
    next_capture_frame = frame + rewind_interval;
}

void StateService::serve_observer_request(const SnapshotContext& ctx) {
    if (!observer) return;
    // The lock is held through the whole save or load, so the poster cannot see a half-filled
    // result.
    std::unique_lock<std::mutex> lock(observer->mutex);  // a failed lock throws std::system_error
    ObserveRequest* req = observer->pending;
    if (!req || req->done) return;
    bool ok;
    if (req->kind == ObserveRequest::save) {
        ok = snapshot_save_file(req->path.c_str(), ctx, &req->message);
    } else {
        ok = host.load_savestate && host.load_savestate(req->path, &req->message);
        if (ok) {
            if (host.request_unwind) host.request_unwind();
            last_handled_frame = ppu->frame_count - 1;
            state_loaded = true;
            resync(host);
        }
    }
    req->ok = ok;
    out_line("observer_savestate_%s path=\"%s\" ok=%d\n", req->kind == ObserveRequest::save ? "saved" : "loaded",
             req->path.c_str(), ok ? 1 : 0);
    // Result, `done` and the freed slot are all set under the lock before the wake-up. notify_all
    // is needed because posters waiting for their result and posters waiting for a free slot share
    // one condition variable.
    req->done = true;
    observer->pending = nullptr;
    observer->cv.notify_all();
}

void StateService::run_assist_script(CallRequests& call) {
    ++pump;
    // Events must be ordered by pump, as one that is not yet due holds back all behind it. Several
    // may fire in one call, but CallRequests holds a single slot per kind, so the last save or
    // load wins.
    while (script_index < script.size() && script[script_index].pump <= pump) {
        const StateScriptEvent& e = script[script_index++];
        switch (e.action) {
        case StateScriptAction::fast_on: script_fast = true; break;
        case StateScriptAction::fast_off: script_fast = false; break;
        case StateScriptAction::save: call.save_slot = e.slot; break;
        case StateScriptAction::load: call.load_slot = e.slot; break;
        case StateScriptAction::rewind: call.rewind = true; break;
        }
        out_line("assist_script_event pump=%llu action=%s\n", (unsigned long long)e.pump, e.name.c_str());
    }
}

void StateService::apply_keys_and_motion(const HostInputFrame& in) {
    const bool replay_playing = replay && replay->playing_back;
    const bool replay_recording = replay && replay->recording;
    // Live input must not reach the machine while a replay supplies it, or the run would diverge
    // from the recording.
    if (input_replay_active || replay_playing || (input_from_replay && replay_recording)) return;
    gba::GbaBus& b = *bus;
    b.io.set_keypad_mask(in.keys);
    if (!b.gyro.enabled()) return;
    // Mouse motion, when valid, replaces the gyro. A mouse_dx of 40 gives 1000, and a gyro_z of 2
    // gives -256.
    const float x = in.mouse_valid ? float(int32_t(in.mouse_dx * 25)) : -128.0f * in.gyro_z;
    // An infinite, NaN, zero or negative calibration falls back to 1.
    const float calibration = std::isfinite(gyro_calibration) && gyro_calibration > 0 ? gyro_calibration : 1.0f;
    double tilt = std::trunc(double(x) * double(gyro_sensitivity) * double(calibration));
    // The limits are applied before the cast, since converting NaN or an out-of-range double to
    // int32_t is undefined. With both factors at 1, a mouse_dx of 80 gives 2000 and ends at 1536.
    if (!(tilt >= -1536)) tilt = -1536;  // NaN clamps low
    if (tilt > 1536) tilt = 1536;
    b.gyro.set_tilt(int32_t(tilt));
}

void StateService::write_key_trace(uint64_t frame) {
    if (!key_trace) return;
    const gba::GbaBus& b = *bus;
    const uint16_t mask = uint16_t(b.io.host_key_mask & b.io.synth_key_mask & 0x3FF);
    // Writes a line only when the mask changes; `key_trace_written` makes sure the first mask is
    // logged whatever its value.
    if (key_trace_written && mask == key_trace_mask) return;
    std::fprintf(key_trace, "%llu,0x%04X\n", (unsigned long long)frame, unsigned(mask));
    std::fflush(key_trace);
    key_trace_written = true;
    key_trace_mask = mask;
}

void StateService::apply_solar_override(const HostInputFrame& in) {
    if ((replay && replay->playing_back) || !bus->solar.enabled() || !solar_override) return;
    int32_t& index = *solar_override;
    // An index of -1 means no override; 0 through 8 select an entry of the brightness table.
    if (in.solar_live) {
        index = -1;
        out_line("solar_override=off (%s)\n", has_solar_provider ? "game provider resumes" : "no provider, sensor dark");
    } else if ((in.solar_brighter != 0) != (in.solar_dimmer != 0)) {
        // From off, brighter enters at the bottom and dimmer at the top. Pressing brighter twice
        // gives index 0 and then 1, printed as 1/9 and 2/9; at either end the index stays put.
        if (index == -1)
            index = in.solar_brighter ? 0 : 8;
        else if (in.solar_brighter)
            index = index < 8 ? index + 1 : 8;
        else
            index = index > 0 ? index - 1 : 0;
        out_line("solar_level=%d/9 brightness=%u (override; SolarLive releases)\n", index + 1,
                 unsigned(kSolarOverrideBrightness[index]));
    }
}

void StateService::apply_hotkeys(const HostInputFrame& in) {
    if (in.fullscreen && host.set_display_mode) {
        const int current = host.display_mode ? host.display_mode() : 0;
        // Any nonzero mode goes back to 0. From 0 the configured mode is used, or 1 if that is
        // itself 0, so the key always has an effect.
        host.set_display_mode(current != 0 ? 0 : (fullscreen_mode == 0 ? 1 : fullscreen_mode));
    }
    if (in.window_bigger && host.adjust_window_scale) host.adjust_window_scale(+1);
    if (in.window_smaller && host.adjust_window_scale) host.adjust_window_scale(-1);
    const int volume = host.volume ? host.volume() : 100;
    if (in.volume_up && host.set_volume) host.set_volume(volume + 10);
    // The volume is read again so that an increase made just above is counted: from 50, both keys
    // together go to 60 and back to 50.
    if (in.volume_down && host.set_volume) host.set_volume((host.volume ? host.volume() : volume) - 10);
    if (in.display_perf && host.set_fps_readout) host.set_fps_readout(!(host.fps_readout && host.fps_readout()));
    if (in.pause) {
        paused = !paused;
        if (!paused) resync(host);
        if (host.paused_changed) host.paused_changed(paused);
    }
}

void StateService::take_menu_requests(CallRequests& call) {
    if (!settings) return;
    // std::exchange clears the request as it is read, so it is served once. This happens even when
    // assists are not allowed; the request is then dropped and does not wait for a later call.
    if (settings->save_request) call.save_slot = std::exchange(settings->save_request, 0);
    if (settings->load_request) call.load_slot = std::exchange(settings->load_request, 0);
    if (settings->quit_request) {
        quit = true;
        settings->quit_request = false;
    }
    if (std::exchange(settings->rewind_request, false)) call.rewind = true;
}

void StateService::serve_slots_and_rewind(const CallRequests& call, bool assist_allowed, const SnapshotContext& ctx) {
    if (!assist_allowed) return;
    // During playback only saving is served, as a load or rewind would move the machine away from
    // the recorded run.
    if (replay && replay->playing_back) {
        if (call.save_slot) save_to_slot(call.save_slot, ctx);
        return;
    }
    // The save comes first, so saving and loading in one call stores the current state before it
    // is replaced.
    if (call.save_slot) save_to_slot(call.save_slot, ctx);
    if (call.load_slot) load_from_slot(call.load_slot);
    if (call.rewind) rewind_step(ctx);
}

void StateService::handle_background(bool terminating, uint64_t frame, const SnapshotContext& ctx) {
    const int r = host.write_cartridge_save ? host.write_cartridge_save() : 0;
    const char* reason = terminating ? "terminating" : "background";
    if (host.report_shadow_mixer) host.report_shadow_mixer(reason);
    if (host.write_session_diagnostics) host.write_session_diagnostics(reason, frame);
    std::string message;
    bool written = false;
    const std::string state = suspend_state_path(paths);
    // Before the first frame there is no progress worth storing, and a save would overwrite the
    // suspend state of an earlier session.
    if (frame == 0) {
        message = "no frame run, previous state kept";
        if (terminating) keep_suspend_marker = true;
    } else if (snapshot_save_file(state.c_str(), ctx, &message)) {
        written = true;
        // The marker follows the state file, so it is written only once a complete state is in
        // place.
        write_marker_file(suspend_pending_path(paths), save_path, frame);
        if (terminating) keep_suspend_marker = true;
    } else if (terminating) {
        keep_suspend_marker = false;
    }
    std::fprintf(stderr, "[vantor:runtime] %s: save=%s suspend_state=%s%s%s\n",
                 terminating ? "terminating" : "entering background", r == 2 ? "FAILED" : "flushed",
                 written ? state.c_str() : "FAILED ", written ? "" : message.c_str(), "");
    std::fflush(stderr);
    if (terminating) return;
    // A missing callback counts as having come back to the foreground.
    const bool back = host.suspend_in_background ? host.suspend_in_background() : true;
    if (back) {
        // The session goes on in memory, so the pending suspend is no longer needed; in the other
        // branch the marker is kept if a state was written or no frame had run.
        clear_suspend_pending(paths);
        resync(host);
    } else {
        quit = true;
        keep_suspend_marker = frame == 0 || written;
    }
}

void StateService::save_to_slot(int32_t slot, const SnapshotContext& ctx) {
    const std::string path = state_slot_path(paths, slot);
    std::string error;
    if (snapshot_save_file(path.c_str(), ctx, &error))
        out_line("savestate_saved slot=%d path=\"%s\"\n", int(slot), path.c_str());
    else
        std::fprintf(stderr, "[vantor:runtime] savestate save (slot %d) failed: %s\n", int(slot), error.c_str());
}

void StateService::load_from_slot(int32_t slot) {
    const std::string path = state_slot_path(paths, slot);
    std::string error;
    if (!host.load_savestate || !host.load_savestate(path, &error)) {
        if (!host.load_savestate) error = "savestates are not part of this build";
        std::fprintf(stderr, "[vantor:runtime] savestate load (slot %d) failed: %s\n", int(slot), error.c_str());
        if (host.load_failed) host.load_failed(slot, error);
        return;
    }
    if (host.request_unwind) host.request_unwind();
    const uint64_t frame = ppu->frame_count;
    out_line("savestate_loaded slot=%d path=\"%s\" pc=0x%08x frame=%llu\n", int(slot), path.c_str(),
             host.guest_pc ? host.guest_pc() : 0u, (unsigned long long)frame);
    last_handled_frame = frame - 1;
    state_loaded = true;
    resync(host);
    // The old points belong to the run that was just left. Setting the next capture to the current
    // frame starts a new history without waiting an interval.
    history.clear();
    next_capture_frame = frame;
}

void StateService::rewind_step(const SnapshotContext& ctx) {
    const uint64_t frame = ppu->frame_count;
    // Aims 60 frames back. Below frame 60 the target is 0, which only a point taken at frame 0
    // satisfies.
    const uint64_t target = frame < 60 ? 0 : frame - 60;
    size_t found = history.size();
    // Scans from the newest point back and takes the first one at or before the target. With
    // points every 15 frames and the machine at 130, the target is 70 and the point at 60 is
    // chosen. `found` equal to the size means there was none.
    for (size_t i = history.size(); i-- > 0;) {
        if (history[i].frame <= target) {
            found = i;
            break;
        }
    }
    if (found == history.size()) {
        std::fprintf(stderr, "[vantor:runtime] rewind history is not ready yet\n");
        return;
    }
    const auto it = history.begin() + std::ptrdiff_t(found);
    std::string error;
    // A refused image leaves the machine as it was, so the early return has nothing to undo.
    if (!snapshot_deserialize(it->image.data(), it->image.size(), ctx, &error)) {
        std::fprintf(stderr, "[vantor:runtime] rewind failed: %s\n", error.c_str());
        return;
    }
    gba::GbaBus& b = *bus;
    b.io.set_keypad_mask(b.io.host_key_mask);
    const uint64_t restored = ppu->frame_count;
    if (frame_baseline) *frame_baseline = restored;
    if (host.reset_runtime_clock) host.reset_runtime_clock();
    if (host.insn_fp_reset) host.insn_fp_reset();
    if (host.bump_state_generation) host.bump_state_generation();
    // Empties the audio ring so that samples queued before the jump are not played after it.
    b.apu.ring_read = b.apu.ring_write;
    if (host.request_unwind) host.request_unwind();
    // Drops the points after the restored one, which are now in the future, but keeps the point
    // itself. From 60 the next rewind targets frame 0, so repeated rewinds step further back.
    history.erase(it + 1, history.end());
    last_handled_frame = restored - 1;
    state_loaded = true;
    // The point for the restored frame is still in the history, so the next is due one interval
    // later, at 75 in the example.
    next_capture_frame = restored + rewind_interval;
    resync(host);
    out_line("rewind_loaded frame=%llu\n", (unsigned long long)restored);
}

void StateService::pause_loop(const std::atomic<bool>* debug_pause, std::atomic<bool>* paused_now) {
    auto set_paused_now = [&](bool v) {
        if (paused_now) *paused_now = v;
    };
    if (quit) return set_paused_now(false);
    bool ran = false;
    while (window && (paused || (debug_pause && *debug_pause))) {
        ran = true;
        set_paused_now(true);
        // Hotkeys are read in here, which is how a pause started by the user can end.
        service_state_requests();
        if (host.present_last_frame) host.present_last_frame();
        timespec ts{0, 10000000};
        // Sleeps 10 ms between rounds to avoid spinning. An interrupted nanosleep stores the
        // remaining time in `ts`, so the retry sleeps only for the rest.
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
        if (quit) break;
    }
    set_paused_now(false);
    // Pacing and audio are reset only after an actual pause; a call that did not wait leaves
    // queued sound alone.
    if (ran) {
        resync(host);
        bus->apu.ring_read = bus->apu.ring_write;
        if (host.reset_audio) host.reset_audio();
    }
}

}  // namespace vantor
