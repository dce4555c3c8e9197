// The small drawing operations every launcher page shares (section header, transparent child,
// row label, text and picture fitting, backdrop), the theme's colour and metric names, and the
// widget wrappers the pages draw through. Test builds (VANTOR_LAUNCHER_UI_RECORD) record every
// wrapped widget: kind, label, screen rectangle, disabled flag and tooltip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/imgui/imgui_compat.h"
#include "model/launcher_model.h"

namespace vantor::launcher {

enum LauncherColour : int {
    kColBackground, kColBackgroundLow, kColPanel, kColPanelAlt, kColControl, kColControlHover, kColBorder,
    kColAccent, kColAccentLow, kColAccentText, kColHeading, kColText, kColMutedText, kColOk, kColWarning, kColNav
};
enum LauncherMetric : int {
    kSmallGap, kItemGap, kLabelGap, kWideGap, kFrameRounding, kWindowRounding, kMetric6, kFontSize
};

ImVec4 theme_colour(const LauncherTheme& theme, LauncherColour colour);
float theme_metric(const LauncherTheme& theme, LauncherMetric metric);

// Set by the backend loop for the run; widgets that take no theme read it.
extern const LauncherTheme* g_active_theme;
// The theme in use (`g_active_theme`, or a built-in default outside a run).
const LauncherTheme& active_theme();

const char* hux_translate(const char* text);

void draw_section_header(const char* title);
// Child windows of the pages let keyboard (and gamepad) navigation walk straight through them,
// so the arrows and Tab reach every button of a page, not only the panels as a whole.
inline constexpr int kKeyboardReachable = ImGuiWindowFlags_NavFlattened;
bool begin_transparent_child(const char* id, const ImVec2& size, int child_flags, int window_flags);
void end_transparent_child();
void draw_row_label(const char* label, const LauncherTheme& theme);
std::string fit_text_to_width(std::string text, float max_width);
void fit_text_tail_to_width(const char* text, float max_width, char* out, size_t out_size);
void draw_image_fit(uint32_t texture, int width, int height, float box_width, float box_height);
void draw_launcher_backdrop(const ImVec2& position, const ImVec2& size);

// Automatic-height child flag of the compatibility layer (1.86 has none: the child measures its
// content and keeps the height for the next frame).
constexpr int kChildAutoHeight = 1 << 16;
bool begin_auto_child(const char* id, float width, bool border, int window_flags = 0);
void end_auto_child();

// Wrapped widgets.
bool ui_button(const char* label, const ImVec2& size = ImVec2(0, 0), bool enabled = true,
               const char* disabled_tooltip = nullptr);
void ui_text(const char* text);
void ui_text_colored(const ImVec4& colour, const char* text);
void ui_text_wrapped(const char* text, const ImVec4* colour = nullptr);
bool ui_selectable(const char* label, bool selected, bool enabled = true);
bool ui_checkbox(const char* label, bool* value, bool enabled = true);
// Tooltip of the last item, shown also while it is disabled.
void ui_item_tooltip(const char* text);

// Recording (test builds; a no-op elsewhere).
struct UiRecordEntry {
    std::string kind;
    std::string label;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool disabled = false;
    std::string tooltip;
};
void ui_record(const char* kind, const char* label, bool disabled = false);
void ui_record_tooltip(const char* text);
#ifdef VANTOR_LAUNCHER_UI_RECORD
std::vector<UiRecordEntry>& ui_recorded();
#endif

}  // namespace vantor::launcher
