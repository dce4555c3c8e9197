// The platform's services as the launcher entry's defaults.
#include <mutex>

#include "model/launcher_shell.h"
#include "platform/automation.h"
#include "platform/pickers.h"
#include "platform/platform_window.h"

namespace vantor::launcher {

int hux_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);
// The launcher shell's loop and pages (launcher/shell).
int launcher_shell_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);

// The static flag with std::call_once makes a repeated call do nothing, and a thread arriving
// during the first call waits until the hooks are in place.
void launcher_platform_install() {
    static std::once_flag once;
    std::call_once(once, [] {
        LauncherShellHooks hooks{};
        hooks.picker_self_test = picker_selftest;
        hooks.open_window = hux_platform_open;
        hooks.set_icon = hux_platform_set_icon;
        hooks.close_window = hux_platform_close;
        // This function is declared by hand above, so changed parameter types in launcher/shell
        // show up here as a link error.
        hooks.backend_run = launcher_shell_backend_run;
        hooks.boot_mark = boot_timing_mark;
        launcher_set_default_shell_hooks(&hooks);
    });
}

}  // namespace vantor::launcher
