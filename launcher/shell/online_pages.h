// The online, mods and saves pages the launcher frame calls: footer, lobby and netplay screens,
// the mods screen, the identity and saves tiles, the save row, the netplay modals, the Memory
// Card Manager and the mod option widget. Their bodies live in launcher/pages/ (netplay, mods,
// saves, cards), the footer's in footer_page.cpp beside this header.
#pragma once

#include "host/imgui/imgui_compat.h"
#include "model/launcher_model.h"

namespace vantor::launcher {

void draw_launcher_footer(LauncherModel* model, const LauncherTheme& theme);
// The large accent button of PLAY and the netplay bars; true when clicked while enabled.
bool draw_play_button(const char* id, const char* label, const ImVec2& size, bool enabled, bool arrow);
void draw_lobby_browser(LauncherModel* model, const LauncherTheme& theme);   // screen 3
void draw_mods_screen(LauncherModel* model, const LauncherTheme& theme);     // screen 4
void draw_lobby_room(LauncherModel* model, const LauncherTheme& theme);      // screen 7
void draw_netplay_home(LauncherModel* model, const LauncherTheme& theme);    // screen 8
void draw_sign_in_page(LauncherModel* model, const LauncherTheme& theme);    // screen 9
void draw_identity_tile(LauncherModel* model, const LauncherTheme& theme);
void draw_saves_tile(LauncherModel* model, const LauncherTheme& theme);
void draw_save_row(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_modals(LauncherModel* model, const LauncherTheme& theme);
bool card_manager_open();
void card_manager_draw(LauncherModel* model, const LauncherTheme& theme);
bool card_manager_has_unsaved();
void card_manager_request_quit(LauncherModel* model);
bool card_manager_quit_after_close();
void card_manager_run_pending_dialog();
void card_manager_reset_service();
void draw_mod_option(LauncherModel* model, const CorvaneLauncherCModFeature* feature,
                     const CorvaneLauncherCModOption* option);

}  // namespace vantor::launcher
