// The memory-card pages beside the saves tile: the card slot tiles and the manager's opening.
#pragma once

#include "pages/cards/card_c_api.h"
#include "model/launcher_model.h"

namespace vantor::launcher {

// One slot tile (0 or 1) inside the framed child the saves tile opens.
void draw_memcard_slot(LauncherModel* model, const LauncherTheme& theme, int slot);
void on_memcard_image_picked(LauncherModel* model, int slot, const char* path);
void on_new_memcard_picked(LauncherModel* model, int slot, const char* path);
// The saves tile's open step for `table`; false (status set) when the service gave no handle.
bool card_manager_open_for(LauncherModel* model, const CorvaneLauncherCCardService* table);

}  // namespace vantor::launcher
