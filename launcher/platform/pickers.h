// The desktop's own file and folder dialogs, through zenity (spawned without a shell, standard
// input /dev/null). Tri-state results: 1 a path was chosen, 0 cancelled or refused by the
// filter (buffer empty), -1 unusable: bad arguments, no display, a scripted run, or zenity
// missing (exit 127 or no start); the caller then falls back to its built-in browser.
#pragma once

#include <cstddef>

namespace vantor::launcher {

int pick_open_file(const char* title, const char* const* patterns, int pattern_count, const char* description,
                   char* buffer, size_t capacity);
int pick_save_file(const char* title, const char* const* patterns, int pattern_count, const char* description,
                   char* buffer, size_t capacity);
int pick_folder(const char* title, const char* default_folder, char* buffer, size_t capacity);
int pick_folder_nodefault(const char* title, char* buffer, size_t capacity);
// 1 / 0 forms (bad arguments give 0).
int pick_open_file_ok(const char* title, const char* const* patterns, int pattern_count, const char* description,
                      char* buffer, size_t capacity);
int pick_save_file_ok(const char* title, const char* const* patterns, int pattern_count, const char* description,
                      char* buffer, size_t capacity);
int pick_folder_ok(const char* title, char* buffer, size_t capacity);
int pick_game_file(char* buffer, size_t capacity);
// 1 when zenity is on PATH and a display is set.
int native_picker_available();
// CORVANE_UI_PICKER_SELFTEST (anything but unset, empty, "0" or "false"): runs one open dialog
// and prints its result on standard output; 1 when it ran.
int picker_selftest();

// The extension check of the open pickers: 1 when some pattern ("*", "*.*" or "*.ext",
// case-insensitive) accepts the file name of `path`, or when no pattern is given.
int picker_extension_allowed(const char* path, const char* const* patterns, int pattern_count);

}  // namespace vantor::launcher
