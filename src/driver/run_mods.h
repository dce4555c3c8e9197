// The mod steps of a run: the catalog opened early in the configuration phase, the selection
// checked and applied (and the cartridge image prepared) once the image is verified, the view
// request of the applied plugins, the CodeBreaker cheats of every frame, and the replay-capture
// choice that mods and cheats decide.
#pragma once

#include <atomic>
#include <cstdint>

#include "driver/run_options.h"

struct CheatBusOps;

namespace vantor {

struct Run;

struct RunMods {
    bool opened = false;          // the catalog opened; the launch checks ran only then
    bool view_by_mods = false;    // the requested view mode is not offered: the mods decide it
    bool cheats_active = false;   // decided once, after the features were applied
    bool replay_capture = false;  // capture wanted and not refused (a windowed run starts it)
    std::atomic<uint64_t> frames_applied{0};
};

// Step of the configuration phase: opens "mods" beside the program for the profile's game.
void open_mods(Run& r, const RunOptions& profile);
// Step of the images phase, after the cartridge was verified: kGoOn, or exit code 1.
int launch_mods(Run& r, const RunOptions& profile);
// The requested view width once the mods had their say (for a view they decide).
int32_t mod_view_request(const Run& r, int32_t requested);
// Services phase: the cheats line, and the per-frame cheat pass (call from the frame-start hook).
void report_mod_cheats(const Run& r);
void apply_mod_cheats(Run& r);
// Whether replay capture is wanted, and the line that says why it is not started.
bool replay_capture_wanted(const Run& r, const RunOptions& profile);

}  // namespace vantor
