// Session diagnostics: a one-line JSON record of what the touch layer and the game saw, written
// into "diagnostics/" when a session ends, enters the background or is terminated, for
// developers who collect field reports. At most eight such files are kept. Failures print one
// line and never stop the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vantor {

// The game's diagnostics hook: appends one JSON value to `out` through `append`.
using GameDiagnosticsAppend = void (*)(std::string* out, const char* bytes, size_t length);
using GameDiagnosticsHook = void (*)(GameDiagnosticsAppend append, std::string* out);

struct SessionDiagnosticsSource {
    bool has_touch_hook = false;
    GameDiagnosticsHook game_hook = nullptr;
    // The touch hub's diagnostics object; "{}" when there is none.
    std::function<std::string()> touch_json;
    std::string directory = "diagnostics";
};

// True when VANTOR_SESSION_DIAGNOSTICS is set to a value not starting with "0".
bool session_diagnostics_enabled();
// Writes one record when enabled and the profile has a touch or diagnostics hook; the final path,
// or empty when nothing was written.
std::string write_session_diagnostics(const SessionDiagnosticsSource& source, const char* reason, uint64_t frame);

}  // namespace vantor
