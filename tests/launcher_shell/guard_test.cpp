// Launch validation, the guarded token call and the mod error line.
#include <gtest/gtest.h>

#include <stdexcept>

#include "shell/launch_guard.h"
#include "shell_fixture.h"

using namespace vantor::launcher;

namespace {
// Checks the two guards that stand between the play button and the game, with callbacks whose
// results are set through globals or fixed per function. Launch validation runs on one model that
// gains a mod provider and then a BIOS check, so a later step relies on the earlier settings. The
// token call is tried with callbacks that return or throw.
int g_prepare_result = 1;
const char* g_last_error = "";
int prepare(void*, const char*) { return g_prepare_result; }
const char* last_error(void*) { return g_last_error; }
uint64_t token_ok(void*) { return 42; }
uint64_t token_throws(void*) { throw std::runtime_error("catalog gone"); }
uint64_t token_throws_empty(void*) { throw std::runtime_error(""); }
uint64_t token_throws_int(void*) { throw 7; }
int validate_fails(void*, const char*, const char*, CorvaneLauncherCBiosCheck* out) {
    out->usable = 0;
    std::snprintf(out->message, sizeof out->message, "BIOS digest does not match.");
    return 1;
}
}  // namespace

TEST(LaunchGuard, ValidateLaunchContent) {
    EXPECT_EQ(validate_launch_content(nullptr), 1);
    auto m = shell_test::make_model();
    std::snprintf(m->status_text, sizeof m->status_text, "untouched");
    // With no mod provider there is nothing to refuse, and a passing check must leave the status
    // line alone.
    EXPECT_EQ(validate_launch_content(m.get()), 1);
    EXPECT_STREQ(m->status_text, "untouched");

    CorvaneLauncherCModProvider p{};
    p.mod_prepare_for_play = prepare;
    p.mod_last_error = last_error;
    m->mod_provider = &p;
    g_prepare_result = 0;
    // An empty error text gives the general message; the provider's own text, set below, is shown
    // unchanged.
    g_last_error = "";
    EXPECT_EQ(validate_launch_content(m.get()), 0);
    EXPECT_STREQ(m->status_text, "The mod operation failed.");
    g_last_error = "Mod X needs a file.";
    EXPECT_EQ(validate_launch_content(m.get()), 0);
    EXPECT_STREQ(m->status_text, "Mod X needs a file.");
    g_prepare_result = 1;
    m->host.needs_bios = 1;
    m->host.validate_bios = validate_fails;
    std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/nope.bin");
    EXPECT_EQ(validate_launch_content(m.get()), 0);
    // The wording is left open: it is enough that the BIOS failure replaced the earlier mod
    // message.
    EXPECT_STRNE(m->status_text, "Mod X needs a file.");
}

TEST(LaunchGuard, GuardedTokenCall) {
    LauncherModCommitJob job;
    uint64_t token = 0;
    EXPECT_TRUE(run_mod_prepare_guarded(&job, nullptr, token_ok, &token));
    EXPECT_EQ(token, 42u);
    EXPECT_FALSE(job.prepare_failed);
    // The int has no what() to read, so it gets a fixed text of its own, and an empty what() falls
    // back to the general one.
    struct Case { ModTokenFn fn; const char* text; } cases[] = {
        {token_throws, "catalog gone"},
        {token_throws_empty, "The mod operation failed."},
        {token_throws_int, "The mod preparation callback raised an exception."},
    };
    for (const auto& c : cases) {
        // A fresh job per case, so a flag or text left by the case before cannot satisfy the
        // checks.
        LauncherModCommitJob j;
        EXPECT_FALSE(run_mod_prepare_guarded(&j, nullptr, c.fn, &token));
        EXPECT_STREQ(j.prepare_error, c.text);
        EXPECT_TRUE(j.prepare_failed);
    }
}
