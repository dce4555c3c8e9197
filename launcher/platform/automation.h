// Developer aids: a command script from KEZ_SCRIPT played into the running launcher one
// command per frame (resize, click, type, keys, pad events, screens, captures, imports, PNG
// screenshots, quit), and boot-timing lines at fixed points of start-up and shut-down.
#pragma once

#include "model/launcher_model.h"
#include "model/launcher_shell.h"

namespace vantor::launcher {

inline constexpr int kScriptMaxCommands = 64;
inline constexpr int kScriptMaxText = 2047;

// Loads KEZ_SCRIPT (unset or empty: the script stays inactive).
void debug_script_load();
// Loads a script text as KEZ_SCRIPT would be (null or empty: inactive); for tests and tools.
void debug_script_load_text(const char* text);
int debug_script_active();
// Runs the next command when due: 1 when the script has ended, else 0. Without a model only
// window-level commands run; the others wait for a step with a model.
int debug_script_step(LauncherPlatform* platform, LauncherModel* model);
// As the step with the model; an ended script sets the model's action to 2 (close).
int debug_script_tick(LauncherPlatform* platform, LauncherModel* model);
int debug_script_tick_window(LauncherPlatform* platform);
// Posts a key press and release of an SDL key code to the window; the result of the release.
int debug_inject_key(LauncherPlatform* platform, int keycode);
// Writes the current read buffer (width x height) as an RGB PNG: 1 on success.
int debug_screenshot_png(const char* path, int width, int height);

// The loaded commands, for tests: count and the i-th text (null outside).
int debug_script_command_count();
const char* debug_script_command(int index);
// The last "text:" argument.
const char* debug_script_last_text();

// Prints "[boot-timing] ..." when PSX_LAUNCHER_BOOT_TIMING or KEZ_BOOT_TIMING asks for it
// (decided once per process).
void boot_timing_mark(const char* label);
// The decision itself: the first non-empty of the two values, on unless it begins with '0'.
bool boot_timing_wanted(const char* psx_value, const char* kez_value);

// The length of the longest prefix of `text` (at most `limit` bytes) that ends on a UTF-8
// code-point boundary.
size_t utf8_cut_length(const char* text, size_t limit);

}  // namespace vantor::launcher
