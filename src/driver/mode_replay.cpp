// A replay diagnostic played back (--replay-diagnostic). Playback needs present-in-place, which
// this build does not have: the run ends with exit code 2.
#include <cstdio>

#include "driver/run_modes.h"

namespace vantor {

int run_mode_replay(Run& r, const RunOptions&) {
    std::fprintf(stderr, "[vantor:diagnostics] --replay-diagnostic needs present-in-place and no --tcp\n");
    r.stop_services();
    return 2;
}

}  // namespace vantor
