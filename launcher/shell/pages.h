// The launcher's pages and panels: the registry that places them, the dashboard and settings
// layouts, the settings panels (display, audio, system, solar, hotkeys), the game and controller
// tiles, the controller page, the setup wizard and the frame around them.
#pragma once

#include "model/launcher_model.h"
#include <string>
#include <vector>

#include "model/settings_accessors.h"
#include "shell/widgets.h"

namespace vantor::launcher {

using LauncherPanelVisibleFn = bool (*)(const LauncherModel*);
using LauncherPanelDrawFn = void (*)(LauncherModel*, const LauncherTheme&);
struct LauncherPanel {
    const char* id;
    int page;    // 0 dashboard, 1 settings, 2 controller configuration
    int column;  // 0 left, 1 right, 2 wide
    LauncherPanelVisibleFn visible;
    LauncherPanelDrawFn draw;
};
extern const LauncherPanel g_launcher_panels[];
const LauncherPanel* find_launcher_panel(const char* const* ids, const char* id, const LauncherModel* model);
const LauncherPanel* launcher_panel_table();
const LauncherPanel* launcher_panel_by_id(const char* id);
bool launcher_panel_visible(const LauncherPanel* row, const LauncherModel* model);

extern float g_dashboard_height;
extern bool g_game_tile_fill_column;
extern bool g_dashboard_fill_height;
extern bool g_settings_two_column;

void draw_dashboard(LauncherModel* model, const LauncherTheme& theme, int window_width);
void draw_settings_page(LauncherModel* model, const LauncherTheme& theme);
void draw_launcher_frame(LauncherModel* model, const LauncherTheme& theme, int window_width);

// Settings rows.
void draw_setting_label(const char* label, const LauncherTheme& theme, float control_width);
const char* setting_help_text(const char* label);
float combo_row_width(const char* label, const LauncherTheme& theme, float widest, bool with_arrow);
float choice_button_width(LauncherModel* model, const char* label, const LauncherTheme& theme, LauncherCycleFn cycle,
                          LauncherLabelFn name);

bool video_panel_grows(const LauncherModel* model);
bool audio_panel_grows(const LauncherModel* model);
void draw_video_panel(LauncherModel* model, const LauncherTheme& theme);
void draw_display_controls(LauncherModel* model, const LauncherTheme& theme);
void draw_audio_panel(LauncherModel* model, const LauncherTheme& theme);
void draw_audio_controls(LauncherModel* model, const LauncherTheme& theme);
bool draw_audio_buffer_slider(const char* id, int* value);
void draw_system_panel(LauncherModel* model, const LauncherTheme& theme);
void draw_bios_row(LauncherModel* model, const LauncherTheme& theme);
void draw_solar_panel(LauncherModel* model, const LauncherTheme& theme);
void draw_hotkeys_panel(LauncherModel* model, const LauncherTheme& theme);
void draw_assist_shortcuts(LauncherModel* model, const LauncherTheme& theme);
int player1_gamepad_connected(const LauncherModel* model);
// On psx, the line telling that single-button shortcuts need Select held (shown when one is bound so).
void draw_psx_shortcut_hint(const LauncherModel* model, const LauncherTheme& theme);
// A shortcut's pad binding as its button shows it: "select + " before a single input on psx.
void shortcut_pad_text(const LauncherModel* model, int shortcut, char* out, size_t out_size);
void draw_input_panel(LauncherModel* model, const LauncherTheme& theme);
void draw_tpak_tile(LauncherModel* model, const LauncherTheme& theme);
void draw_pak_tile(LauncherModel* model, const LauncherTheme& theme, int player, float width);
void draw_pak_kind_combo(LauncherModel* model, int player, float width);

// Dashboard tiles and the controller page.
void draw_game_tile(LauncherModel* model, const LauncherTheme& theme);
void draw_game_panel(LauncherModel* model, const LauncherTheme& theme);
// The ROM patch row the mods screen starts with when the host patches the game image.
void draw_rom_patch(LauncherModel* model, const LauncherTheme& theme);
void on_rom_patch_picked(LauncherModel* model, const char* path);
void draw_controller_tile(LauncherModel* model, const LauncherTheme& theme);
void draw_controller_config_panel(LauncherModel* model, const LauncherTheme& theme);
void draw_controller_page(LauncherModel* model, const LauncherTheme& theme);
void draw_input_source_selector(LauncherModel* model, int player);
// The disc verdict, the disc choice of a set and the checklist (game panel and setup wizard).
void draw_disc_selection(LauncherModel* model, const LauncherTheme& theme, float width);
// Auto Map of the binding table: the next step (0-based) and its player, -1 when idle.
extern int g_auto_map_step;
extern int g_auto_map_player;

// Shader presets (display page).
struct ShaderPreset {
    std::string name;
    std::string path;
};
extern std::vector<ShaderPreset> g_shader_presets;
void scan_shader_presets();
bool shader_preset_matches(const std::string& preset, const char* stored);
void draw_shader_row(LauncherModel* model, const LauncherTheme& theme, float width);
// Opens a folder in the desktop's file manager (xdg-open, no shell).
void launcher_open_folder(const char* path);

// Setup wizard.
bool launcher_wizard_shown(const LauncherModel* model);
void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme& theme);

}  // namespace vantor::launcher

namespace vantor::launcher {
// The version line of the header (set by the launcher entry from the front's text).
void launcher_shell_set_version_text(const char* text);
const char* launcher_shell_version_text();
const char* hux_ui_backend_name();
}  // namespace vantor::launcher
