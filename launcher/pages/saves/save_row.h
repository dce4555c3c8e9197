// The save row and saves tile without a window: the password editor's steps, the battery save's
// Import and Clear with their status texts, the save name that fits its room, and the memory
// card grid's columns.
#pragma once

#include <cstddef>
#include <string>

#include "model/launcher_model.h"

namespace vantor::launcher::saves {

struct PasswordEditor {
    bool editing = false;
    char buffer[128] = {};
    char refusal[160] = {};  // shown under the field while the editor stays open
};
// "Edit": the buffer starts from the stored password.
void password_edit_begin(const LauncherModel* model, PasswordEditor* editor);
// "Save": an accepted password closes the editor; a refused one keeps it open with the refusal.
bool password_edit_save(LauncherModel* model, PasswordEditor* editor);
void password_edit_cancel(PasswordEditor* editor);

// Import and Clear are disabled while the game runs; the tooltip says why (null: enabled).
const char* save_row_disabled_reason(const LauncherModel* model);
// The picker's answer for "Import SRAM save": a null path changes nothing. The outcome lands in
// `status` (the row's status line).
void on_battery_save_picked(LauncherModel* model, const char* path, char* status, size_t status_size);
void save_row_clear(LauncherModel* model, char* status, size_t status_size);

// The save's name shortened to `room` pixels: the longest prefix followed by "…" that fits,
// else "…"; a room of 0 or less leaves it whole. `width` measures a text.
std::string fit_save_name(const std::string& name, float room, float (*width)(const std::string&));

// The memory-card grid: columns and tile width for `tiles` tiles in `available` pixels.
struct CardGrid {
    int columns = 1;
    float tile_width = 300.0f;
};
CardGrid memcard_grid(float available, float gap, int tiles);

}  // namespace vantor::launcher::saves
