// The run driver's command hook answers "mod_cheats" itself; these are the pieces it needs, kept
// beside the server so the hook and the dispatch agree on which line names which command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The line asks for "mod_cheats": its "cmd" member says so, or it has no "cmd" naming one of the
// server's own commands and holds the quoted token somewhere.
bool tcp_line_wants_mod_cheats(std::string_view line);
// {"ok":true,"active":...,"frames_applied":N,"cheats":[...]} with the names (only when active)
// written as JSON strings.
std::string tcp_mod_cheats_reply(bool active, uint64_t frames_applied, const std::vector<std::string>& names);
