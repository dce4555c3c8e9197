// The members of the launcher's colour theme that the in-game menu reads, and the ImGui
// window's layout for a display size.
#pragma once

#include <cstddef>

#include "host/menu/settings_menu.h"

namespace vantor {

struct SettingsMenuTheme {
    float window_bg[4], panel[4], hover[4], button[4], selection[4], border[4], active[4], accent[4], text[4],
        muted_text[4];
    float spacing, inset, padding, rounding, window_rounding, row_height;
};

// The launcher's theme for a platform short id (compared without regard to case).
SettingsMenuTheme settings_menu_theme(const char* platform);

struct SettingsMenuLayout {
    float width, height;       // the menu window
    float two_pane_threshold;  // two panes from this window width on
};

// Desktop: min(display - 48, 780 x 680); touch: the display less a margin of max(20, 2.5%).
SettingsMenuLayout settings_menu_layout(float display_width, float display_height, bool touch);

// The value a row shows: "OPEN" for actions, "(not set)" for empty texts, "Unavailable" when the
// value cannot be read or a choice has no label for it, gyro sensitivity as "%.2fx".
void settings_menu_value_label(const SettingsMenu* menu, const SettingsMenuItem* item, char* out, size_t size);

// Parts of the ImGui drawing, run inside the menu window.
void settings_menu_draw_sections(SettingsMenu* menu, const SettingsMenuTheme& theme, bool single_pane,
                                 float row_height);
void settings_menu_draw_rows(SettingsMenu* menu, const SettingsMenuTheme& theme, bool touch, float row_height,
                             float spacing, float inset);
void settings_menu_draw_notice(SettingsMenu* menu, const SettingsMenuTheme& theme, float padding, float inset,
                               float window_rounding);

}  // namespace vantor
