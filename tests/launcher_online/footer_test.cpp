// The launch bar's PLAY: the last launch check decides without the mod-commit job, the catalog's
// preparation with it, and a disabled PLAY names its reason.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "shell/footer_play.h"

#include "online_test_support.h"

using namespace vantor::launcher;
using namespace vantor::launcher::online;

namespace {
// The services take plain function pointers, so results and counts live in globals. They keep
// their values between tests, and a test has to set what it relies on.
int g_validate_result = 1, g_validate_calls = 0;
int validate(LauncherModel*) {
    ++g_validate_calls;
    return g_validate_result;
}
// 1 lets the launch go ahead and 0 refuses it, in which case the launcher fetches the reason
// through last_error.
int g_prepare_result = 1;
int prepare(void*, const char*) { return g_prepare_result; }
const char* last_error(void*) { return "Mod X needs a newer game."; }

// Returns a model on which PLAY is enabled. A test that wants it disabled changes one thing on
// top, such as job_running.
std::unique_ptr<LauncherModel> playable(const CorvaneLauncherCHost& h) {
    auto m = online_test::new_model(h);
    m->rom_loaded = 1;
    std::strcpy(m->rom_path, "/tmp/game.gba");
    std::strcpy(m->rom_size_text, "1 KB");
    std::strcpy(m->rom_sha1_hex, "0123456789abcdef0123456789abcdef01234567");
    return m;
}
}  // namespace

// Passes no job, so the launch check is the one that decides. The same model is clicked twice,
// which also shows that a refusal leaves PLAY usable.
TEST(FooterPlay, WithoutTheJobOnlyAValidatedLaunchStarts) {
    CorvaneLauncherCHost h{};
    auto m = playable(h);
    ASSERT_TRUE(footer_play_enabled(m.get()));
    PlayServices svc;
    svc.validate_launch_content = validate;
    char mod_status[256] = {};
    g_validate_result = 0;
    g_validate_calls = 0;
    footer_play_click(m.get(), svc, nullptr, mod_status, sizeof mod_status);
    EXPECT_EQ(g_validate_calls, 1);
    EXPECT_EQ(m->action, 0) << "a refused launch check keeps the launcher open";
    g_validate_result = 1;
    footer_play_click(m.get(), svc, nullptr, mod_status, sizeof mod_status);
    EXPECT_EQ(m->action, 1);
}

TEST(FooterPlay, CatalogPreparationDecidesWithTheJob) {
    CorvaneLauncherCModProvider mods{};
    mods.mod_prepare_for_play = prepare;
    mods.mod_last_error = last_error;
    CorvaneLauncherCHost h{};
    h.mod_provider = &mods;
    auto m = playable(h);
    m->host.mod_provider = &mods;
    LauncherModCommitJob job;
    // No launch check is set here: with a job present the decision comes from
    // mod_prepare_for_play.
    PlayServices svc;
    // Starts with old text so that both outcomes are visible: the refusal must overwrite it and
    // the success must empty it.
    char mod_status[256] = "old";
    g_prepare_result = 0;
    footer_play_click(m.get(), svc, &job, mod_status, sizeof mod_status);
    EXPECT_EQ(m->action, 0);
    // A refusal also moves the launcher to screen 4, and the reason is stored twice, in the
    // caller's status buffer and in the job.
    EXPECT_EQ(m->screen, 4);
    EXPECT_STREQ(mod_status, "Mod X needs a newer game.");
    EXPECT_STREQ(job.prepare_error, "Mod X needs a newer game.");
    g_prepare_result = 1;
    footer_play_click(m.get(), svc, &job, mod_status, sizeof mod_status);
    EXPECT_EQ(m->action, 1);
    EXPECT_STREQ(mod_status, "");
}

TEST(FooterPlay, DisabledReasons) {
    CorvaneLauncherCHost h{};
    auto m = online_test::new_model(h);
    EXPECT_FALSE(footer_play_enabled(m.get()));
    EXPECT_EQ(footer_play_disabled_reason(m.get()), "Select a valid ROM first");
    h.file_noun = "cartridge image";
    // Initialises the same model again with a host that names its game file differently; the
    // reason has to use that noun.
    launcher_model_init(m.get(), nullptr, &h, nullptr);
    EXPECT_EQ(footer_play_disabled_reason(m.get()), "Select a valid cartridge image first");
    auto p = playable(CorvaneLauncherCHost{});
    // The game itself is fine, so the running job is the sole cause of the disabled state.
    p->job_running = 1;
    EXPECT_FALSE(footer_play_enabled(p.get()));
    EXPECT_EQ(footer_play_disabled_reason(p.get()), "Wait for the current setup job to finish");
    char mod_status[256] = {};
    // The services are empty and there is no job, so the click has to stop at the disabled check
    // before it looks at either.
    footer_play_click(p.get(), PlayServices{}, nullptr, mod_status, sizeof mod_status);
    EXPECT_EQ(p->action, 0) << "a disabled PLAY does nothing when clicked";
}
