// The windowed run: the host window shows the game, with sound and input. Not part of this
// build: the launch is refused.
#include <cstdio>

#include "driver/run_modes.h"

namespace vantor {

int run_mode_windowed(Run& r, const RunOptions&) {
    std::fprintf(stderr, "[vantor:runtime] --window requested but SDL2 is not available in this build\n");
    return finish_launch_failure(r);
}

}  // namespace vantor
