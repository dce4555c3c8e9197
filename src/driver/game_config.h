// The per-game TOML file ("game.toml") and its regional overlays in "config/" beside it. Only a
// small line-based subset is read: [section] headers, key = value lines, "..." quoting without
// escapes, # comments outside quotes, and "TBD" as an empty value.
#pragma once

#include <string>

#include "driver/run_config.h"
#include "driver/run_options.h"

namespace vantor {

bool parse_game_config(const std::string& path, RunConfig& config, std::string* region_out, std::string* error);
std::string resolve_config_relative_path(const std::string& folder, const std::string& value);
bool load_game_config(RunConfig& config, std::string* error);
// Which save file a run with these arguments would use (for the launcher front).
bool peek_run_config(int argc, char** argv, const RunOptions& profile, std::string* save_path_out,
                     std::string* error);

}  // namespace vantor
