// A replay diagnostic played back (--replay-diagnostic): the recording's checkpoint is loaded,
// each recorded frame's input applied in the present hook and every fingerprint verified. Exit
// code 0 when the recording matched, 3 at the first failure or divergence, 4 when the run
// stopped (at its frame limit) before either. The player's save file is left alone: the
// replayed machine's save memory comes from the recording.
#include <cstdio>

#include "common/env.h"
#include "driver/run_modes.h"
#include "driver/run_loop.h"
#include "driver/run_replay.h"
#include "driver/run_selfheal.h"
#include "runtime/runtime.h"
#include "selfheal/selfheal.h"

namespace vantor {

int run_mode_replay(Run& r, const RunOptions& profile) {
    if (!env::on_by_default("VANTOR_PRESENT_IN_PLACE")) {
        std::fprintf(stderr, "[vantor:diagnostics] --replay-diagnostic needs present-in-place and no --tcp\n");
        r.stop_services();
        return 2;
    }
    InputTraces traces;
    if (int code = open_input_traces(r, traces); code != kGoOn) return code;
    install_savestate_hooks();
    ReplayDiagnostics replay;
    if (!replay_start_playback(replay, r.config.replay_diagnostic_path, make_replay_settings(r, profile),
                               make_replay_callbacks(r))) {
        if (!replay.failed)
            replay.replay_report_failure("cannot open " + r.config.replay_diagnostic_path +
                                         " and its .state checkpoint file");
        r.stop_services();
        return 3;
    }
    self_heal_set_install_mode(2);  // no background compilation while verifying
    RunLoop loop(r, traces);
    gba::GbaPpu& ppu = *r.machine.ppu;
    const int64_t limit = r.config.frames;
    const uint64_t start = loop.start_frame;
    // Every new frame gets the replay steps once, from the present hook ('h') or, for a frame the
    // hook did not see (a halted guest finishes frames outside translated code), from the run
    // loop ('l'), as in the windowed run that recorded it.
    uint64_t last_frame = ppu.frame_count - 1;
    auto frame_work = [&](char site) {
        const uint64_t f = ppu.frame_count;
        if (f != last_frame) {
            last_frame = f;
            replay.replay_step();
            if (!replay.playback_finished && !replay.failed) replay.replay_record_input(site);
            ++loop.presented;
        }
        const bool end = replay.playback_finished || replay.failed ||
                         (limit >= 0 && ppu.frame_count - start >= uint64_t(limit));
        if (end) loop.quit = true;
        return end;
    };
    set_present_hook([&]() { return frame_work('h'); });
    loop.pass_work = [&](RunLoop&, uint64_t) { frame_work('l'); };
    // The loop's own frame limit would end the run one pass early: the hook ends it instead.
    const int64_t frames = r.config.frames;
    r.config.frames = -1;
    run_loop(r, loop);
    r.config.frames = frames;
    set_present_hook(nullptr);
    replay.replay_finish_capture();
    int code = 0;
    if (replay.failed) {
        code = 3;
    } else if (!replay.playback_finished) {
        std::fprintf(stderr, "[vantor:diagnostics] replay stopped early after %llu matched frames\n",
                     (unsigned long long)replay.frames_matched);
        code = 4;
    }
    std::fflush(stderr);
    r.stop_services();
    return code;
}

}  // namespace vantor
