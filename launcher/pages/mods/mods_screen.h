// The mods screen's pieces other pages reuse: the two pages, the Quick Mods tile, the author
// line and text links (only http(s) URLs open), the page state, and the confirmation asked
// before a lobby plan entry is fetched from the host again.
#pragma once

#include <cstdint>

#include "host/imgui/imgui_compat.h"
#include "model/launcher_model.h"
#include "pages/netplay/netplay_c_api.h"
#include "pages/netplay/online_state.h"

namespace vantor::launcher {

// The page's own state (kept for the life of the launcher window).
struct ModsScreenState {
    uint8_t mods_view = 0;  // 0 features, 1 installed packages
    int32_t selected_mod_package = 0;
    char mod_search[96] = {};
    // Shows the Quick Mods switch on the features page as the host's `quick_mods_tile` does.
    uint8_t quick_mods_tile = 0;
};
ModsScreenState& mods_screen_state();

void draw_mod_features(LauncherModel* model, const LauncherTheme& theme);
void draw_mod_packages(LauncherModel* model, const LauncherTheme& theme);
// The Quick Mods tile body: the features flagged for it, each a checkbox and its name.
void draw_quick_mods(LauncherModel* model);

// "by: " and the authors text; each link's name inside it is a text link.
void draw_mod_author_line(const char* authors, const CorvaneLauncherCModAuthorLink* links, int count,
                          const LauncherTheme& theme);
// A package-level option row (catalogs without feature operations): written with
// `mod_set_package_option`; choices from the package-level choice slot.
void draw_mod_package_option(LauncherModel* model, const char* package_id, const CorvaneLauncherCModOption* option);

// A text link: opens `url` when clicked if it is an http(s) URL; anything else is plain text.
void draw_mod_text_link(const char* label, const char* url, const LauncherTheme& theme);

// What opens web links and folders (0 opened; anything else failed with SDL's error text). The
// default is SDL's URL opener; tests put their own in (null restores the default).
using ModUrlOpener = int (*)(const char* url);
void mods_set_url_opener(ModUrlOpener opener);

// The lobby room's "Mod files needed" modal (every frame while the game file is in place): the
// files the lobby's mods need from the player's own copies, each with its picker. A newly missing
// file reopens it, even after "Later"; a shorter list never does.
void draw_missing_mod_files_modal(LauncherModel* model, const LauncherTheme& theme, const CorvaneLauncherCNetplayOps* ops,
                                  bool is_host);
bool missing_mod_files_requested();
void missing_mod_files_reset();  // a new launcher run forgets the list last seen

// "Get ... again" of the lobby's mod plan replaces the installed package with the host's code,
// so it asks first. Call `open_mod_redownload_confirm` when the arrow of an installed entry is
// clicked, and `draw_mod_redownload_confirm` every frame inside the Lobby Mods modal: it shows
// "Replace mod package?" naming the package and version; "Replace" runs the download through
// `online::lobby_download_mod` (the mod status says what happened) and returns true.
void open_mod_redownload_confirm(int index, const CorvaneLauncherCNetplayModPlanEntry& entry);
bool draw_mod_redownload_confirm(online::OnlineState* state, const CorvaneLauncherCNetplayOps* ops);
bool mod_redownload_confirm_pending();

}  // namespace vantor::launcher
