// Dear ImGui bodies of the lobby list, the room's member tables, a chat log and the guest's mod
// plan list, drawn from cleaned records. Peer texts are drawn as unformatted text and never used
// as ImGui ids (rows are identified by index or slot). Built for headless frames in tests; the
// program's pages come from the launcher shell.
#pragma once

#include "model/launcher_model.h"
#include "online/netplay_lobby.h"
#include "online/netplay_sanitize.h"
#include "online/online_state.h"

namespace vantor::launcher::online::pages {

// Theme colour slots in their fixed order.
enum ThemeColour : int {
    kBackground, kBackgroundLow, kPanel, kPanelAlt, kControl, kControlHover, kBorder, kAccent, kAccentLow,
    kAccentText, kHeading, kText, kMutedText, kOk, kWarning, kNav
};

// The lobby list (table "netplay_lobby_table"); a click selects, a double-click or "Join" joins.
void draw_lobby_list(LauncherModel* model, OnlineState* state, const CorvaneLauncherCNetplayOps* ops,
                     const LauncherTheme& theme, ProbeBindFn probe);
// The room's seat and spectator tables with drag and drop between rows.
void draw_room_tables(LauncherModel* model, OnlineState* state, const CorvaneLauncherCNetplayOps* ops,
                      const LauncherTheme& theme);
// A chat log (child "##chat_log") from a chat source.
void draw_chat_log(void* ctx, int (*count)(void*), ChatFetchFn fetch, const char* empty_text, const LauncherTheme& theme);
// The guest's mod plan list (child "##lobby_plan_list").
void draw_plan_list(OnlineState* state, const CorvaneLauncherCNetplayOps* ops, const LauncherTheme& theme);

}  // namespace vantor::launcher::online::pages
