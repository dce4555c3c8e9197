// While a binding capture is open (a player's key or pad binding, a hotkey, a 3D-camera key)
// every SDL event comes here first; the first suitable input becomes a stored binding and the
// event is consumed so that ImGui does not act on it as well.
#pragma once

#include <SDL.h>

#include <cstddef>

#include "model/launcher_model.h"

namespace vantor::launcher {

bool launcher_poll_input(LauncherModel* model, const SDL_Event& event);
const char* pad_button_name(int button);
void clear_release_wait(LauncherModel* model, int instance);
// The display text of a gamepad binding code (see format rules in the controller pages).
void format_binding_label(int code, char* out, size_t out_size);

}  // namespace vantor::launcher
