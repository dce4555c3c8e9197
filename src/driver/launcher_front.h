// The launcher front as the program entry sees it: 0 plays the game now with `args`.
#pragma once

#include <string>
#include <vector>

#include "driver/run_options.h"

namespace vantor {

// Mode switches: removes "--no-launcher"/"--skip-launcher" (mode 2) and "--launcher" (mode 1)
// before a "--"; the last switch wins; 0 when none was given. The C form rewrites a
// null-terminated array in place and updates *count; a null or non-positive count, a null
// array or a null element changes nothing and gives 0.
int launcher_parse_mode_args(int* count, char** argv);
int launcher_parse_mode_args(std::vector<std::string>& args);
// True when the launcher is skipped by mode 2, or by the saved skip flag unless mode 1 forces it.
int launcher_mode_skips(int mode, int saved_skip);

// The launcher-or-direct-play decision for one argument list (mode switches already removed).
struct LauncherDecision {
    int mode = 0;             // 0 default, 1 launcher forced, 2 launcher skipped
    bool direct_run = false;  // an argument before "--" asks for a direct run
    bool env_skip = false;    // mode 2 or VANTOR_NO_LAUNCHER
    bool show = false;        // the launcher window would be shown
};
// `saved_skip` and `rom_patch_enabled` come from the player's launcher profile (0 without one);
// `no_launcher_env` is the VANTOR_NO_LAUNCHER switch.
LauncherDecision launcher_decide(int mode, const std::vector<std::string>& args, int saved_skip,
                                 bool rom_patch_supported, int rom_patch_enabled, bool no_launcher_env);

// The launcher front (launcher/front): 0 plays the game with the rewritten `args`, 1 ends the
// program (exit code 0), 2 ends it with exit code 1 (the command line or game TOML file was
// rejected before the launcher could open).
int run_launcher_front(std::vector<std::string>& args, const RunOptions& profile);
// Whether a host window can be opened in this build.
bool host_window_available();
// Whether a window could open now (a display is reachable); decides a start without a mode.
bool host_display_available();

}  // namespace vantor
