// The run driver's side of replay capture and playback: the settings of this run and the
// callbacks through which the replay controller reaches the machine, and the capture decision.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "driver/run_context.h"
#include "persistence/replay/replay_diagnostics.h"

namespace vantor {

ReplaySettings make_replay_settings(const Run& r, const RunOptions& profile);
// `after_load` runs after each checkpoint load (the state service empties its rewind history).
ReplayCallbacks make_replay_callbacks(Run& r, std::function<void()> after_load = {});
// A native-set record: hexadecimal keys separated by spaces; false with "invalid native-set
// record" for anything else.
bool parse_native_set(const std::string& record, std::vector<uint64_t>& keys, std::string& error);

// Self-heal holds newly healed routines back until an input record publishes them.
void self_heal_install_mode_for_capture();

// Arms capture for a windowed run with present-in-place when the services phase decided it is
// wanted (`RunMods::replay_capture`: profile, "config.ini", the mods' record-gameplay choice,
// VANTOR_DIAGNOSTICS, cheats); false (capture off) otherwise.
bool start_replay_capture(Run& r, const RunOptions& profile, ReplayDiagnostics& replay);

}  // namespace vantor
