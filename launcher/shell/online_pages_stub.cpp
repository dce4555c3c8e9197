// Stand-ins for the online, mods and saves pages until they are part of the build.
#include "shell/online_pages.h"

namespace vantor::launcher {

void draw_lobby_browser(LauncherModel*, const LauncherTheme&) {}
void draw_lobby_room(LauncherModel*, const LauncherTheme&) {}
void draw_netplay_home(LauncherModel*, const LauncherTheme&) {}
void draw_sign_in_page(LauncherModel*, const LauncherTheme&) {}
void draw_identity_tile(LauncherModel*, const LauncherTheme&) {}
void draw_netplay_modals(LauncherModel*, const LauncherTheme&) {}

}  // namespace vantor::launcher
