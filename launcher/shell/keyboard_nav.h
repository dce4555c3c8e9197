// Tab on the launcher's pages. Dear ImGui 1.86 tabs only between text fields; here Tab and
// Shift+Tab walk every button, checkbox and combo the widgets drew in the last frame, in the
// order they were drawn (the reading order of a page), and put ImGui's navigation frame on it,
// so Space then presses it. Arrow keys keep ImGui's own spatial navigation.
#pragma once

#include <SDL.h>

namespace vantor::launcher {

// Handles a Tab key event outside a text field (`typing` false): true when it was taken.
bool keyboard_nav_tab(const SDL_Event& event, bool typing);
// Called by the widgets right after each item they draw (`kind` as the widget recorder names
// it): a control joins this frame's Tab order, and takes the focus when a Tab asked for it.
void keyboard_nav_item(const char* kind, bool disabled);

}  // namespace vantor::launcher
