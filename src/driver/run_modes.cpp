// The choice of run mode: the first row whose test holds runs, so the rows are in priority order
// and the last one, headless, always holds.
//
// To add a mode: write mode_<name>.cpp with `int run_mode_<name>(Run&, const RunOptions&)`,
// declare it in run_modes.h, add the file to src/driver/CMakeLists.txt and add its row below
// at its priority. A mode that is not part of this build keeps a file of its own that prints the
// refusal; building the mode replaces that file's body and leaves its row as it is. A windowed
// run that also serves a debug connection (--tcp-observe) is a row of its own above "windowed";
// the shared set-up, loop and exit report are in run_loop.h and run_exit.h.
#include "driver/run_modes.h"

namespace vantor {

namespace {

struct RunMode {
    const char* name;
    bool (*selected)(const RunConfig& c);
    int (*run)(Run& r, const RunOptions& profile);
};

constexpr RunMode kRunModes[] = {
    {"tcp", [](const RunConfig& c) { return c.tcp_port >= 1; }, run_mode_tcp},
    {"observe", [](const RunConfig& c) { return c.window && c.tcp_observe_port >= 1; }, run_mode_observe},
    {"windowed", [](const RunConfig& c) { return c.window; }, run_mode_windowed},
    {"replay", [](const RunConfig& c) { return !c.replay_diagnostic_path.empty(); }, run_mode_replay},
    {"headless", [](const RunConfig&) { return true; }, run_mode_headless},
};

}  // namespace

int run_selected_mode(Run& r, const RunOptions& profile) {
    for (const RunMode& mode : kRunModes) {
        if (mode.selected(r.config)) return mode.run(r, profile);
    }
    return run_mode_headless(r, profile);
}

}  // namespace vantor
