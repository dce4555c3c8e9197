// The headless run: no window; the guest runs a bounded number of frames or steps, optionally
// replaying a key trace or following a demo key pattern, and ends with the exit report.
#include <cstdio>

#include "common/env.h"
#include "driver/run_exit.h"
#include "driver/run_modes.h"
#include "runtime/runtime.h"

namespace vantor {

namespace {

// Present-in-place without a window: the present hook unwinds the guest only at the final
// frame, so the run goes to its frame limit in one piece. The per-frame records of a key trace
// or memory trace are written by the loop, which sees every frame only without this hook, so a
// recording run keeps the loop's frame-by-frame pace.
void install_headless_present_hook(Run& r, const RunLoop& loop) {
    const bool present_in_place = present_in_place_allowed();
    const bool per_frame_records = loop.traces.record || r.services.wram_trace.is_open();
    if (r.config.frames < 0 || loop.demo || !loop.traces.schedule.empty() || !present_in_place ||
        per_frame_records)
        return;
    std::fprintf(stderr,
                 "[vantor:runtime] headless present-in-place ON (unwind at final frame only; "
                 "VANTOR_PRESENT_IN_PLACE=0 to disable)\n");
    const gba::GbaPpu& ppu = *r.machine.ppu;
    const uint64_t start_frame = loop.start_frame;
    const int64_t limit = r.config.frames;
    set_present_hook([&ppu, start_frame, limit]() { return ppu.frame_count - start_frame >= uint64_t(limit); });
}

}  // namespace

int run_mode_headless(Run& r, const RunOptions& profile) {
    InputTraces traces;
    if (int code = open_input_traces(r, traces); code != kGoOn) return code;
    install_savestate_hooks();
    if (int code = load_start_state(r, profile); code != kGoOn) return code;
    RunLoop loop(r, traces);
    install_headless_present_hook(r, loop);
    run_loop(r, loop);
    return finish_run(r, loop);
}

}  // namespace vantor
