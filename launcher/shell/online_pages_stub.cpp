// Stand-ins for the online, mods and saves pages until they are part of the build.
#include "shell/online_pages.h"

namespace vantor::launcher {

// The netplay pages and modals live in netplay_*.cpp.
bool card_manager_open() { return false; }
void card_manager_draw(LauncherModel*, const LauncherTheme&) {}
bool card_manager_has_unsaved() { return false; }
void card_manager_request_quit(LauncherModel*) {}
bool card_manager_quit_after_close() { return false; }
void card_manager_run_pending_dialog() {}
void card_manager_reset_service() {}

}  // namespace vantor::launcher
