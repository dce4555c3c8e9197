// The launcher entry's defaults: each service installs its own fields without undoing the
// others', tests' hooks fall back to them, and null restores the built-in ones.
#include <gtest/gtest.h>

#include "model/launcher_shell.h"
#include "platform/platform_window.h"

namespace vantor::launcher {
namespace {

int fake_open(LauncherPlatform*, const char*, int, int) { return 1; }
void fake_bindings(LauncherModel*, const char*, const char*) {}
int fake_self_test() { return 1; }

TEST(ShellHooks, ServicesInstallIndependently) {
    const LauncherShellHooks built_in = launcher_shell_hooks();
    LauncherShellHooks window{};
    window.open_window = fake_open;
    launcher_set_default_shell_hooks(&window);
    LauncherShellHooks controls{};
    controls.load_bindings = fake_bindings;
    launcher_set_default_shell_hooks(&controls);
    EXPECT_EQ(launcher_shell_hooks().open_window, fake_open);
    EXPECT_EQ(launcher_shell_hooks().load_bindings, fake_bindings);
    // A test's own hooks sit on top of the defaults and fall back to them.
    LauncherShellHooks test{};
    test.picker_self_test = fake_self_test;
    launcher_set_shell_hooks(&test);
    EXPECT_EQ(launcher_shell_hooks().picker_self_test, fake_self_test);
    EXPECT_EQ(launcher_shell_hooks().open_window, fake_open);
    launcher_set_shell_hooks(nullptr);
    EXPECT_EQ(launcher_shell_hooks().picker_self_test, built_in.picker_self_test);
    EXPECT_EQ(launcher_shell_hooks().load_bindings, fake_bindings);
    launcher_set_default_shell_hooks(nullptr);
    EXPECT_EQ(launcher_shell_hooks().open_window, built_in.open_window);
    EXPECT_EQ(launcher_shell_hooks().load_bindings, built_in.load_bindings);
    // The platform's installation fills the window side only.
    launcher_platform_install();
    EXPECT_EQ(launcher_shell_hooks().open_window, hux_platform_open);
    EXPECT_EQ(launcher_shell_hooks().close_window, hux_platform_close);
    EXPECT_EQ(launcher_shell_hooks().load_bindings, built_in.load_bindings);
    launcher_set_default_shell_hooks(nullptr);
}

}  // namespace
}  // namespace vantor::launcher
