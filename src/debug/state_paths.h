// Where the debug server's file commands (savestate_save, savestate_load, fp_save) may point: the
// run's state folder and the folders below it that exist. A relative path resolves in the state
// folder; an absolute one must lie inside it. A ".." component, a path through or to a symbolic
// link that leads out of the folder, or a parent folder that does not exist is refused, and then
// nothing is created anywhere.
#pragma once

#include <string>

// On success `resolved` is the absolute path to hand to the file writer or reader.
bool tcp_confine_state_path(const std::string& state_dir, const std::string& requested, std::string* resolved,
                            std::string* error);
