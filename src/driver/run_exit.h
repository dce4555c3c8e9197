// The shutdown of the windowed and headless runs and their exit report, in order: hooks off,
// end-of-run dumps, the save written, the bounded report, the final snapshot, the final picture
// and counters, the exit dumps, the services stopped. Returns the exit code.
#pragma once

#include "driver/run_loop.h"

namespace vantor {

int finish_run(Run& r, RunLoop& loop);
// The exit dumps: self-heal coverage and miss proposal, then those selected by their variables.
void write_exit_dumps(const Run& r);

}  // namespace vantor
