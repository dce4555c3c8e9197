// What both debug-server modes (--tcp, --tcp-observe) take from the run: the folder their file
// commands may use and the state "mod_cheats" reports.
#pragma once

#include <string>

#include "debug/command_hook.h"
#include "driver/run_context.h"

namespace vantor {

// --state-dir (made when missing), else the cartridge's folder.
std::string debug_state_folder(const RunConfig& c);
// Whether mod cheats run, the frames they were applied in and their names; read on the server
// thread (the choice is made once at start-up, the count is atomic).
ModCheatsState debug_mod_cheats(const Run& r);

}  // namespace vantor
