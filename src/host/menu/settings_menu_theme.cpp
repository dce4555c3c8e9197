// The in-game menu's theme: the launcher's theme record for the descriptor's platform.
#include "host/menu/settings_menu_theme.h"

#include <algorithm>
#include <cstring>

#include "model/launcher_model.h"

namespace vantor {

namespace {
// Slots of the launcher's theme colours and metrics.
enum : int {
    // These number rows of LauncherTheme::colours; slots 1, 9 and 10 are skipped because the menu
    // reads none of them.
    kSlotWindowBg = 0, kSlotPanel = 2, kSlotHover = 3, kSlotButton = 4, kSlotSelection = 5, kSlotBorder = 6,
    kSlotAccent = 7, kSlotActive = 8, kSlotText = 11, kSlotMuted = 12,
};
enum : int { kMetricSpacing = 1, kMetricInset = 2, kMetricPadding = 3, kMetricRounding = 4, kMetricWindowRounding = 5,
             kMetricRowHeight = 6 };
}  // namespace

SettingsMenuTheme settings_menu_theme(const char* platform) {
    launcher::LauncherTheme t{};
    launcher::launcher_build_theme(launcher::launcher_theme_id_for_platform(platform), &t);
    SettingsMenuTheme out{};
    // Copies four floats, so each destination must be a float[4], as all the colour members of
    // SettingsMenuTheme are.
    auto copy = [&](float* dst, int slot) { std::memcpy(dst, t.colours[slot], sizeof(float) * 4); };
    copy(out.window_bg, kSlotWindowBg);
    copy(out.panel, kSlotPanel);
    copy(out.hover, kSlotHover);
    copy(out.button, kSlotButton);
    copy(out.selection, kSlotSelection);
    copy(out.border, kSlotBorder);
    copy(out.active, kSlotActive);
    copy(out.accent, kSlotAccent);
    copy(out.text, kSlotText);
    copy(out.muted_text, kSlotMuted);
    out.spacing = t.metrics[kMetricSpacing];
    out.inset = t.metrics[kMetricInset];
    out.padding = t.metrics[kMetricPadding];
    out.rounding = t.metrics[kMetricRounding];
    out.window_rounding = t.metrics[kMetricWindowRounding];
    out.row_height = t.metrics[kMetricRowHeight];
    return out;
}

SettingsMenuLayout settings_menu_layout(float dw, float dh, bool touch) {
    if (touch) {
        // The 2.5% share overtakes the 20-unit floor once the shorter side passes 800: 2000 x 1000
        // gives a margin of 25 and a 1950 x 950 window, while 1000 x 600 keeps 20 and gives 960 x
        // 560.
        const float margin = std::max(20.0f, 0.025f * std::min(dw, dh));
        return {std::clamp(dw - 2 * margin, 0.0f, dw), std::clamp(dh - 2 * margin, 0.0f, dh), 900.0f};
    }
    // Each side is capped on its own: a 1280 x 720 display gives 780 x 672. A display under 48
    // units yields 0 instead of a negative size.
    return {std::max(0.0f, std::min(dw - 48.0f, 780.0f)), std::max(0.0f, std::min(dh - 48.0f, 680.0f)), 640.0f};
}

}  // namespace vantor
