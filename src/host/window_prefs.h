// The window's own lines of "config.ini": the [Touch] and [Audio] preferences it reads at
// start-up, and the [Launcher] display keys it rewrites when the player changes them.
#pragma once

#include <cstdint>
#include <string>

namespace vantor {

struct TouchAudioPrefs {
    bool pad_visible_saved = false;
    int pad_visible = 0;  // atoi of the saved value
    bool toggle_saved = false;
    float toggle_x = 0.0f, toggle_y = 0.0f;
    bool toggle_x_saved = false, toggle_y_saved = false;
    bool enhanced_saved = false;
    bool enhanced = false;
};

// Reads [Touch] and [Audio] of the file; a missing or unreadable file changes nothing. Lines
// longer than 511 characters are skipped whole (never split into a second line).
void read_touch_audio_prefs(const std::string& config_path, TouchAudioPrefs* prefs);

// Rewrites integer_scale, scanlines and scanline_strength in [Launcher], keeping every other
// line, through a file written beside the target, flushed and renamed over it. An empty path
// does nothing; a file that exists but cannot be read is left alone (one "host_window: " line).
// Returns whether the file now holds the values.
bool write_launcher_display_keys(const std::string& config_path, bool integer_scale, bool scanlines,
                                 int scanline_strength);

}  // namespace vantor
