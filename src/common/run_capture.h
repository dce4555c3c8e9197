// Runs a helper program (a desktop dialog, a tool) without a shell and collects what it prints.
#pragma once

#include <string>
#include <vector>

namespace vantor {

// Spawns `args[0]` (looked up on PATH) with the argument vector as given: no shell, so no text
// in it is ever interpreted. Standard input is /dev/null, standard output is captured into
// `out`, standard error is inherited. Returns the exit status (0..255), 128 + the signal number
// when the program was killed, or -1 when it could not be started at all.
int run_capture_status(const std::vector<std::string>& args, std::string& out);

// The same, true only for a program that started and exited with status 0.
bool run_capture(const std::vector<std::string>& args, std::string& out);

}  // namespace vantor
