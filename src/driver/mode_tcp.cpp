// The TCP-driven run: the debug server owns the main thread and runs the guest on request.
// Not part of this build: the launch is refused.
#include <cstdio>

#include "driver/run_modes.h"

namespace vantor {

int run_mode_tcp(Run& r, const RunOptions&) {
    std::fprintf(stderr, "[vantor:runtime] --tcp: the debug server is not part of this build\n");
    return finish_launch_failure(r);
}

}  // namespace vantor
