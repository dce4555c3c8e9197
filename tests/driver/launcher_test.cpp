/*
 * Exercises the choice between opening the launcher and starting the game directly. The mode
 * switches are first taken out of the arguments, giving 0 for no switch, 1 for a forced launcher
 * and 2 for a skipped one. launcher_decide then weighs that mode against the remaining arguments,
 * the saved skip setting, enabled patches and the environment. Most cases sit in tables whose rows
 * differ by one input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/launcher_front.h"

namespace {

using Args = std::vector<std::string>;

// Switches match as whole elements, so "--launcher=1" stays in the list and sets no mode.
// Everything from "--" on is left untouched.
TEST(LauncherFront, ModeSwitchesAreRemovedBeforeTheSeparator) {
    struct Case {
        Args in;
        int mode;
        Args out;
    } cases[] = {
        {{"p"}, 0, {"p"}},
        {{"p", "--launcher", "a.toml"}, 1, {"p", "a.toml"}},
        {{"p", "--no-launcher"}, 2, {"p"}},
        {{"p", "--skip-launcher", "--launcher"}, 1, {"p"}},  // the last switch wins
        {{"p", "--launcher", "--skip-launcher"}, 2, {"p"}},
        {{"p", "--", "--no-launcher", "x"}, 0, {"p", "--", "--no-launcher", "x"}},
        {{"p", "--launcher=1", "--no-launcher", "--", "--launcher"}, 2, {"p", "--launcher=1", "--", "--launcher"}},
    };
    for (const Case& c : cases) {
        // Parsing edits the list in place, so it works on a copy and the table row stays intact.
        Args a = c.in;
        EXPECT_EQ(vantor::launcher_parse_mode_args(a), c.mode) << c.in.size();
        EXPECT_EQ(a, c.out);
    }
}

TEST(LauncherFront, CFormRejectsBrokenArraysAndTerminates) {
    EXPECT_EQ(vantor::launcher_parse_mode_args(nullptr, nullptr), 0);
    int zero = 0;
    char* none[] = {nullptr};
    EXPECT_EQ(vantor::launcher_parse_mode_args(&zero, none), 0);
    std::string p = "p", s = "--no-launcher";
    char* holey[] = {p.data(), s.data(), nullptr, nullptr};
    // The count promises three elements, but the array is checked before anything is moved, so
    // even the valid switch in element 1 is neither counted nor removed.
    int n = 3;  // element 2 is null: nothing changes
    EXPECT_EQ(vantor::launcher_parse_mode_args(&n, holey), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(holey[1], s.data());
    std::string r = "--rom";
    char* ok[] = {p.data(), s.data(), r.data(), nullptr};
    n = 3;
    EXPECT_EQ(vantor::launcher_parse_mode_args(&n, ok), 2);
    // Removing the switch moves "--rom" down to index 1 and writes a new null at index 2, so the
    // array still ends as argv must.
    EXPECT_EQ(n, 2);
    EXPECT_STREQ(ok[1], "--rom");
    EXPECT_EQ(ok[2], nullptr);
}

TEST(LauncherFront, ModeSkips) {
    EXPECT_EQ(vantor::launcher_mode_skips(0, 0), 0);
    EXPECT_EQ(vantor::launcher_mode_skips(2, 0), 1);
    EXPECT_EQ(vantor::launcher_mode_skips(0, 1), 1);
    EXPECT_EQ(vantor::launcher_mode_skips(1, 1), 0);  // forced launcher beats the saved skip
}

TEST(LauncherFront, DirectRunOrLauncher) {
    struct Case {
        int mode;
        Args args;
        int saved_skip;
        int patch;
        bool env;
        // The two results are independent: a forced launcher with --rom gives both, and a plain
        // skip gives neither.
        bool direct, show;
    } cases[] = {
        {0, {"p"}, 0, 0, false, false, true},
        {0, {"p", "a.toml"}, 0, 0, false, false, true},
        {0, {"p", "--frames", "3"}, 0, 0, false, true, false},
        {0, {"p", "--no-window"}, 0, 0, false, true, false},
        {0, {"p", "-h"}, 0, 0, false, true, false},
        {0, {"p", "--frames=10", "--rom=x"}, 0, 0, false, false, true},  // only whole elements count
        {0, {"p", "--", "--rom", "x"}, 0, 0, false, false, true},      // nothing after "--" counts
        {1, {"p", "--rom", "x"}, 0, 0, false, true, true},             // a forced launcher still opens
        {0, {"p"}, 0, 0, true, false, false},                          // VANTOR_NO_LAUNCHER
        {1, {"p"}, 0, 0, true, false, true},                           // ... but not over --launcher
        {2, {"p"}, 0, 0, false, false, false},
        {0, {"p"}, 1, 0, false, false, false},                         // saved skip
        {0, {"p"}, 1, 1, false, false, true},                          // an enabled patch opens it
        {0, {"p", "--rom", "x"}, 1, 1, false, true, false},            // direct run returns first
    };
    for (const Case& c : cases) {
        // The fourth argument turns patch support on for the whole table.
        vantor::LauncherDecision d = vantor::launcher_decide(c.mode, c.args, c.saved_skip, true, c.patch, c.env);
        EXPECT_EQ(d.direct_run, c.direct) << c.mode << " " << c.args.size();
        EXPECT_EQ(d.show, c.show) << c.mode << " " << c.args.size();
        // Reports the request to skip, not the outcome: with mode 1 and the variable set it is
        // true although the launcher shows.
        EXPECT_EQ(d.env_skip, c.mode == 2 || c.env);
    }
    // Without patch support an enabled patch changes nothing.
    EXPECT_FALSE(vantor::launcher_decide(0, {"p"}, 1, false, 1, false).show);
}

}  // namespace
