// The shared steps of the windowed and headless runs: the guest step, the key traces and the
// assist script, the savestate at start, and the run loop with what it feeds the guest.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/run_audio.h"
#include "driver/run_context.h"
#include "driver/scripted_input.h"
#include "persistence/files/save_file.h"
#include "persistence/files/state_naming.h"

namespace vantor {

// One slice of guest work: a halted CPU ticks the machine up to its next event (at most one
// frame), else one dispatch of translated code or one interpreted instruction.
void step_guest(Run& r);

// The key trace written (VANTOR_INPUT_RECORD) or replayed (VANTOR_INPUT_REPLAY).
struct InputTraces {
    std::string record_path;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> record{nullptr, std::fclose};
    std::vector<KeyScheduleEntry> schedule;
    uint64_t schedule_cursor = 0;
};

// Opens the key traces and checks the assist script (VANTOR_ASSIST_SCRIPT), with their report
// lines; standard output is flushed afterwards. Their errors end the launch.
int open_input_traces(Run& r, InputTraces& traces);

// Where this cartridge's savestates and suspend point live.
StatePaths state_paths(const RunConfig& c);

// The savestate container's runtime hooks; once, before the first savestate is loaded or saved.
void install_savestate_hooks();
// Loads a savestate into the machine; false with the reason when it cannot.
bool load_savestate(Run& r, const std::string& path, std::string* error);
// The whole machine as one savestate image, and such an image loaded with the host side
// resynchronised as after a savestate load (replay checkpoints).
bool serialize_machine(Run& r, std::vector<uint8_t>* out, std::string* error);
bool load_machine_image(Run& r, const uint8_t* data, size_t size, std::string* error);
// Writes the final diagnostic snapshot (--dump-state); false with the reason when it cannot.
bool save_final_snapshot(Run& r, const std::string& path, std::string* error);
// --load-state, or else the profile's pending suspend point.
int load_start_state(Run& r, const RunOptions& profile);

// What the run loop feeds the guest and what the exit report reads of it.
struct RunLoop {
    InputTraces& traces;
    std::optional<std::string> demo;  // VANTOR_DEMO_INPUT: the demo key pattern (headless only)
    std::string boss;                 // VANTOR_BOSS_STRATEGY
    uint64_t start_frame = 0;
    int64_t step_limit = -1;  // -1: no limit
    int64_t start_ns = 0, end_ns = 0;
    const char* bounded_label = "bounded_run";
    int presented = 0;  // frames presented by the loop or its present hook
    bool quit = false;  // ends the loop before its next pass
    bool keep_suspend_marker = false;  // the state service made a suspend point to keep
    // The replayed key schedule is applied by the frame work (a windowed run recording a replay),
    // not by the loop's passes.
    bool schedule_in_frame_work = false;
    uint64_t hd_presented = 0;  // high-resolution frames presented
    // A mode's own work in each pass, after the keys are fed (the windowed frame work, a
    // replay's frame step); none in a headless run.
    std::function<void(RunLoop& loop, uint64_t frame)> pass_work;
    // Where the loop's audio pump sends each new frame's sound (run_audio.h); by default it is
    // drained and dropped. A mode whose present hook does the frame work pumps there itself and
    // clears `pump_audio_in_loop`.
    AudioPumpTarget audio;
    bool pump_audio_in_loop = true;
    // A mode's own shutdown (the host window), after the end-of-run dumps and before the save
    // is written.
    std::function<void()> close_mode;
    SaveFlushState flush_state;
    AutosaveState autosave;
    SaveFlushContext flush;

    // Reads the demo switches and takes the start frame and the step limit.
    RunLoop(Run& r, InputTraces& input_traces);
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;
};

// The autosave of a windowed run: on only when the profile gives it a period and suspend/resume,
// with a host window, no TCP port, no keyed input replay, and neither --load-state nor
// --replay-diagnostic.
void configure_autosave(const Run& r, const RunOptions& profile, bool input_replay, RunLoop& loop);

// Present-in-place: VANTOR_PRESENT_IN_PLACE absent or not starting with '0', and the widescreen
// sidecar not armed (it needs the loop to see every frame).
bool present_in_place_allowed();

// Monotonic nanoseconds.
int64_t now_ns();

// Steps the guest until the frame limit, the step limit or (with a present hook) the hook ends
// the run; feeds keys, writes the per-frame traces and schedules save flushes.
void run_loop(Run& r, RunLoop& loop);

}  // namespace vantor
