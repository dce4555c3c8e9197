// The run loop of the windowed and headless runs. With a present hook installed the frame work
// happens inside the hook and the loop only steps the guest.
#include <time.h>

#include <algorithm>

#include "common/env.h"
#include "common/run_timers.h"
#include "driver/run_loop.h"
#include "persistence/widescreen/ws_diagnostics.h"
#include "runtime/runtime.h"

namespace vantor {

int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool present_in_place_allowed() { return env::on_by_default("VANTOR_PRESENT_IN_PLACE") && !ws_sidecar_enabled(); }

RunLoop::RunLoop(Run& r, InputTraces& input_traces)
    : traces(input_traces),
      demo(env::text("VANTOR_DEMO_INPUT")),
      boss(env::text("VANTOR_BOSS_STRATEGY").value_or("golem_attempt")),
      start_frame(r.machine.ppu->frame_count),
      step_limit(r.config.steps_set ? std::max<int64_t>(r.config.steps, 0) : -1) {
    gba::GbaBus& bus = *r.machine.bus;
    flush.dirty = &bus.backup.dirty;
    flush.change_count = &bus.backup.change_count;
    flush.state = &flush_state;
    flush.autosave = &autosave;
    flush.write_save = [&bus, &c = r.config]() { return write_cartridge_save(bus.backup, c.save_path, c.quiet); };
    // The autosave's suspend point: the whole machine, then the marker that names its save file.
    flush.autosave_suspend_state = [&r, this](uint64_t frame) {
        const StatePaths paths = state_paths(r.config);
        std::string message;
        const bool ok = save_final_snapshot(r, suspend_state_path(paths), &message);
        autosave_finish(autosave, ok, message, suspend_pending_path(paths), r.config.save_path, frame);
    };
}

void configure_autosave(const Run& r, const RunOptions& profile, bool input_replay, RunLoop& loop) {
    const RunConfig& c = r.config;
    const bool on = profile.autosave_seconds != 0 && profile.suspend_resume != 0 && c.window && c.tcp_port < 1 &&
                    !input_replay && c.load_state_path.empty() && c.replay_diagnostic_path.empty();
    loop.autosave.enabled = on;
    loop.autosave.period_frames = uint64_t(profile.autosave_seconds) * 60;
    loop.autosave.next_due_frame = loop.start_frame + loop.autosave.period_frames;
    loop.autosave.failure_reported = false;
}

namespace {

// The frame counter's last value each per-frame job has seen.
struct FrameMarks {
    uint64_t demo = UINT64_MAX, record = UINT64_MAX, trace = UINT64_MAX, audio = UINT64_MAX, sidecar = UINT64_MAX,
             flush = UINT64_MAX;
};

// Whether the save flush has anything to do in a pass of the frame it last saw: its decisions
// read the frame, the dirty flag and the change count, and within one frame only the last two can
// move it (a new change to note, or a save no longer dirty).
bool save_flush_due(const SaveFlushContext& f, const FrameMarks& seen, uint64_t frame) {
    if (frame != seen.flush) return true;
    const SaveFlushState& s = *f.state;
    return *f.dirty ? (!s.pending || *f.change_count != s.last_seen_counter) : s.pending;
}

// The replayed key schedule, else the demo pattern once per new frame.
void feed_keys(gba::GbaBus& bus, RunLoop& loop, FrameMarks& seen, uint64_t frame) {
    InputTraces& t = loop.traces;
    uint16_t keys = 0;
    if (!t.schedule.empty()) {
        if (loop.schedule_in_frame_work) return;
        if (schedule_keys_for_frame(t.schedule, t.schedule_cursor, frame, keys)) bus.io.set_keypad_mask(keys);
    } else if (loop.demo && frame != seen.demo) {
        seen.demo = frame;
        bus.io.set_keypad_mask(uint16_t(~demo_keys_held(*loop.demo, loop.boss, frame) & 0x3FF));
    }
}

// One line of the key trace and one record of the memory trace per new frame.
void write_frame_records(Run& r, RunLoop& loop, FrameMarks& seen, uint64_t frame) {
    std::FILE* record = loop.traces.record.get();
    if (record && frame != seen.record) {
        seen.record = frame;
        std::fprintf(record, "%llu,0x%04X\n", (unsigned long long)frame,
                     unsigned(r.machine.bus->io.reg16(0x130) & 0x3FF));
    }
    WramTrace& wram = r.services.wram_trace;
    if (wram.is_open() && frame != seen.trace) {
        seen.trace = frame;
        wram.frame();
    }
}

}  // namespace

void run_loop(Run& r, RunLoop& loop) {
    gba::GbaBus& bus = *r.machine.bus;
    gba::GbaPpu& ppu = *r.machine.ppu;
    const RunConfig& c = r.config;
    runtime_mark_host_stack_base();
    uint16_t keys = 0;
    InputTraces& t = loop.traces;
    if (!t.schedule.empty() && schedule_keys_for_frame(t.schedule, t.schedule_cursor, ppu.frame_count, keys))
        bus.io.set_keypad_mask(keys);
    loop.start_ns = now_ns();
    if (loop.step_limit == 0) return;
    run_timers_start();
    FrameMarks seen;
    int64_t passes = 0;
    while (!loop.quit) {
        step_guest(r);
        const uint64_t frame = ppu.frame_count;
        feed_keys(bus, loop, seen, frame);
        if (loop.pass_work) loop.pass_work(loop, frame);
        if (frame != seen.sidecar && ws_sidecar_enabled()) {
            seen.sidecar = frame;
            ws_frame_step(240 + ppu.margin_left + ppu.margin_right);
        }
        if (loop.pump_audio_in_loop && frame != seen.audio) {
            seen.audio = frame;
            pump_audio(bus, loop.audio, false);
        }
        write_frame_records(r, loop, seen, frame);
        if (save_flush_due(loop.flush, seen, frame)) {
            seen.flush = frame;
            schedule_save_flush(loop.flush, frame);
        }
        if (!c.window && c.frames >= 0 && frame - loop.start_frame >= uint64_t(int64_t(c.frames))) break;
        if (++passes == loop.step_limit) break;
    }
    run_timers_stop();
}

}  // namespace vantor
