// The launcher front as the program entry sees it: 0 plays the game now with `args`.
#pragma once

#include <string>
#include <vector>

#include "driver/run_options.h"

namespace vantor {

// Removes "--no-launcher"/"--skip-launcher" (mode 2) and "--launcher" (mode 1) before a "--";
// the last switch wins; 0 when none was given.
int launcher_parse_mode_args(std::vector<std::string>& args);
int run_launcher_front(std::vector<std::string>& args, const RunOptions& profile);
// Whether a host window can be opened in this build.
bool host_window_available();

}  // namespace vantor
