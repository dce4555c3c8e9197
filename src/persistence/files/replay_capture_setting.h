// The replay-capture choice of the player's settings file ("config.ini"): key replay_capture of
// section [Diagnostics]. Never fails: a missing or unreadable file, or no such key, is absent.
#pragma once

#include <optional>
#include <string>

// Present with false for a value that is exactly "0" after trimming, true for any other value
// (an empty one included); a later line overrides an earlier one.
std::optional<bool> read_replay_capture_setting(const std::string& path);
