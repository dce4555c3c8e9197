// Background jobs and the mod commit job with blocking stub callbacks: the worker runs while the
// UI thread polls, progress crosses threads under the lock, and the outcome lands in the model.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "model/launcher_model.h"
#include "model/launcher_shell.h"
#include "model/mod_commit_job.h"
#include "test_files.h"

using namespace vantor::launcher;

namespace {

// A gate the stub callbacks wait on, so the test decides when the work ends.
struct Gate {
    // Guards open, which the worker reads in wait and the test changes in release and reset.
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void release() {
        std::lock_guard<std::mutex> l(m);
        open = true;
        cv.notify_all();
    }
    // Returns at once if the gate is already open, so a release that comes before the worker
    // arrives is not lost. The condition also covers spurious wakeups.
    void wait() {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [this] { return open; });
    }
    // Call this before starting a job that should block, since the gate stays open after a release
    // and would let the next job straight through.
    void reset() {
        std::lock_guard<std::mutex> l(m);
        open = false;
    }
};
// The stubs are plain C callbacks, so the test steers them through globals. Those changed while a
// worker may be reading them need a lock or an atomic.
Gate g_gate;
std::atomic<int> g_build_calls{0};
int g_prepare_result = 1;

// Reports once and then blocks, so a test can watch the progress arrive while the work is certain
// to be unfinished. The output is the input plus ".prepared".
int stub_prepare(const char* input, char* out, int32_t cap, char* msg, int32_t msg_cap,
                 CorvaneLauncherCJobProgress progress, void* job) {
    progress(job, 0.5f, "halfway");
    g_gate.wait();
    if (!g_prepare_result) {
        std::snprintf(msg, size_t(msg_cap), "disc unreadable");
        return 0;
    }
    std::snprintf(out, size_t(cap), "%s.prepared", input);
    return 1;
}
// Reports a fraction above 1 with an empty text, then -1 with a text, so the build also passes
// values outside 0 to 1 through the progress path.
int stub_build(const char*, char* out, int32_t cap, char*, int32_t, CorvaneLauncherCJobProgress progress, void* job) {
    ++g_build_calls;
    progress(job, 1.5f, "");
    progress(job, -1.0f, "linking");
    std::snprintf(out, size_t(cap), "/builds/game");
    return 1;
}

// Polling on this thread is what brings the worker's result into the model and clears job_running.
// The limit of 5000 rounds turns a stuck job into a failed expectation instead of a hang.
void poll_until_idle(LauncherModel* m) {
    for (int i = 0; i < 5000 && m->job_running; ++i) {
        launcher_job_poll(m);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

// The host offers no job callbacks, so every start call must return without setting job_running.
TEST(BackgroundJobs, TheGbaDescriptorStartsNothing) {
    CorvaneLauncherCHost h{};
    h.platform_name = "GAME BOY ADVANCE";
    h.needs_bios = 1;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &h, nullptr);
    launcher_start_disc_prepare(m.get(), "x.bin");
    launcher_start_build(m.get());
    launcher_start_bios_prepare(m.get());
    launcher_start_fmv_optimize(m.get());
    launcher_start_regenerate(m.get());
    launcher_start_content_import(m.get(), "p", "f", "r", "/x");
    EXPECT_EQ(m->job_running, 0);
    // With no build tools there is nothing to install: the toolchain counts as ready at once and
    // the wizard moves to page 1, still without a job.
    launcher_start_toolchain(m.get());
    EXPECT_EQ(m->toolchain_ready, 1);
    EXPECT_EQ(m->setup_wizard_page, 1);
    launcher_job_poll(m.get());
    EXPECT_EQ(m->job_running, 0);
    EXPECT_EQ(launcher_job_block_reason(m.get()), nullptr);
    EXPECT_STREQ(launcher_bios_prepare_button(nullptr), "Prepare BIOS");
}

TEST(BackgroundJobs, DiscPrepareReportsProgressThenChainsTheBuild) {
    // Closed before the job starts, otherwise a gate left open by another test would let the
    // prepare step finish before "halfway" is checked.
    g_gate.reset();
    g_build_calls = 0;
    g_prepare_result = 1;
    CorvaneLauncherCHost h{};
    h.platform_name = "PLAYSTATION";
    h.build_tools = 1;
    // The host table stores these as void pointers, so the compiler cannot check their signatures.
    // A stub must match the type the launcher casts back to.
    h.prepare_disc_progress = reinterpret_cast<void*>(stub_prepare);
    h.rebuild = reinterpret_cast<void*>(stub_build);
    h.build_after_disc_prepare = 1;
    h.restart_after_build = 1;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &h, nullptr);
    launcher_start_disc_prepare(m.get(), "/discs/game.cue");
    ASSERT_EQ(m->job_running, 1);
    EXPECT_STREQ(m->job_status, "Preparing disc image\xE2\x80\xA6");
    launcher_start_build(m.get());  // refused: one job at a time
    // The text set on the worker reaches m->job_status only through a poll. Seeing it here also
    // shows that the refused build above did not disturb the running job.
    for (int i = 0; i < 2000 && std::strcmp(m->job_status, "halfway") != 0; ++i) {
        launcher_job_poll(m.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_STREQ(m->job_status, "halfway");
    EXPECT_FLOAT_EQ(m->job_progress, 0.5f);
    g_gate.release();
    // The disc prepare ends, the build starts in the same poll and ends in a later one.
    for (int i = 0; i < 5000 && !m->build_output_ready; ++i) {
        launcher_job_poll(m.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Exactly one call: the chained build ran, and the one requested during the prepare step was
    // dropped rather than queued.
    EXPECT_EQ(g_build_calls.load(), 1);
    EXPECT_STREQ(m->rom_path, "/discs/game.cue.prepared");
    EXPECT_STREQ(m->build_output_path, "/builds/game");
    EXPECT_STREQ(m->job_status, "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6");
    EXPECT_EQ(m->action, 3);
    // Ends the worker thread before the model it reported to is destroyed.
    launcher_job_join();
}

TEST(BackgroundJobs, AFailedBiosPrepareRestoresThePreviousBios) {
    g_gate.release();
    CorvaneLauncherCHost h{};
    h.platform_name = "PLAYSTATION";
    h.build_tools = 1;
    h.needs_bios = 1;
    // The plus sign turns the lambda into a function pointer, which reinterpret_cast needs; a
    // lambda object cannot be cast to void*.
    h.prepare_bios = reinterpret_cast<void*>(+[](const char*, char* msg, int32_t cap, CorvaneLauncherCJobProgress, void*) {
        std::snprintf(msg, size_t(cap), "compiler missing");
        return 0;
    });
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &h, nullptr);
    // The restored choice is remembered in the program's folder: a scratch one here.
    const vantor::test::TempDir folder("ljobs_bios_");
    // Kept as a string of its own, so the original folder can be set again after the override.
    const std::string real_folder = launcher_program_folder();
    launcher_set_program_folder_for_tests(folder.path.c_str());
    // The state after a user has picked a new BIOS: the new path in the settings, the old one set
    // aside and flagged as saved. The failed job must bring the old one back in the model and in
    // bios.cfg, and reopen the wizard at page 1.
    launcher_copy_text(m->settings.bios_path, 512, "/bios/new.bin");
    launcher_copy_text(m->previous_bios_path, 512, "/bios/old.bin");
    m->previous_bios_saved = 1;
    m->return_to_wizard = 1;
    launcher_start_bios_prepare(m.get());
    ASSERT_EQ(m->job_running, 1);
    poll_until_idle(m.get());
    launcher_set_program_folder_for_tests(real_folder.c_str());
    EXPECT_EQ(vantor::test::slurp(folder.path / "bios.cfg"), "/bios/old.bin\n");
    EXPECT_STREQ(m->settings.bios_path, "/bios/old.bin");
    EXPECT_STREQ(m->launcher_notice, "compiler missing");
    EXPECT_EQ(m->setup_wizard_open, 1);
    EXPECT_EQ(m->setup_wizard_page, 1);
}

// Starting an import only arms it. The provider is first called after launcher_continue_job, so
// the model can show a running job before the work begins.
TEST(BackgroundJobs, ContentImportIsArmedThenStartedOnce) {
    static std::atomic<int> calls{0};
    CorvaneLauncherCModProvider mods{};
    mods.mod_import_content = [](void*, const char*, const char*, const char*, const char*, const char*,
                                 CorvaneModProgressFn, void*, char*, int32_t) {
        ++calls;
        return 1;
    };
    CorvaneLauncherCHost h{};
    h.platform_name = "GAME BOY ADVANCE";
    h.mod_provider = &mods;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &h, nullptr);
    launcher_start_content_import(m.get(), "p", "f", "r", "/x");
    EXPECT_STREQ(m->mods_page_error, "Select your game image before importing content.");
    launcher_copy_text(m->rom_path, 512, "/games/g.gba");
    // The limit for this name lies between the two calls: 96 characters are refused and 95 are
    // accepted.
    launcher_start_content_import(m.get(), "p", std::string(96, 'f').c_str(), "r", "/x");
    EXPECT_STREQ(m->mods_page_error, "The selected resource path is too long or invalid.");
    launcher_start_content_import(m.get(), "p", std::string(95, 'f').c_str(), "r", "/x");
    ASSERT_EQ(m->job_running, 1);
    EXPECT_EQ(calls.load(), 0) << "armed only";
    launcher_continue_job(m.get());
    // The second call must find nothing left to start, which the count of one call below confirms.
    launcher_continue_job(m.get());
    poll_until_idle(m.get());
    EXPECT_EQ(calls.load(), 1);
    EXPECT_STREQ(m->mods_page_error, "Content imported. Changes apply on PLAY.");
}

// ---- The mod commit job -------------------------------------------------------------------
namespace {
// Atomic because the commit stub may read it on the worker thread.
std::atomic<int> g_commit_result{1};
// One report before the gate and one after it, so a test can cancel in between. The first has a
// fraction above 1, the second a text of 2000 characters, longer than the job keeps.
int stub_commit_with_progress(void*, const char*, CorvaneModProgressFn progress, void* job) {
    progress(job, 1.2f, "over");
    g_gate.wait();
    progress(job, 0.0f, std::string(2000, 's').c_str());
    return g_commit_result.load();
}
int stub_commit(void*, const char*) { return g_commit_result.load(); }
const char* stub_last_error(void*) { return "feature needs a file"; }
// 0 and above are returned as the provider's answer, while a negative value makes the check throw
// instead.
int g_check_answer = 0;
int stub_check(void*, const char*, const char*, bool) {
    if (g_check_answer < 0) throw std::runtime_error("state file broken");
    return g_check_answer;
}
uint64_t stub_token(void*) { return 5; }
}  // namespace

TEST(ModCommitJob, ProgressCancelAndOutcome) {
    g_gate.reset();
    g_commit_result = 1;
    auto job = std::make_unique<LauncherModCommitJob>();
    // begin only arms the job and start_if_pending starts the thread. Until the job is finished, a
    // second begin returns 0.
    ASSERT_EQ(job->begin(stub_commit, stub_last_error, nullptr, "/g.gba", stub_commit_with_progress), 1);
    EXPECT_EQ(job->begin(stub_commit, stub_last_error, nullptr, "/g.gba", nullptr), 0) << "one at a time";
    ASSERT_TRUE(job->start_if_pending());
    float progress = 0;
    std::string status;
    for (int i = 0; i < 2000; ++i) {
        job->snapshot(&progress, &status);
        if (status == "over") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(status, "over");
    EXPECT_FLOAT_EQ(progress, -1.0f) << "out of range reads as indeterminate";
    // Set while the worker still waits at the gate, so its second report surely comes after the
    // cancel. Releasing first would let that report win the race.
    job->cancel_requested = 1;
    g_gate.release();
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    while (!job->done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    job->snapshot(&progress, &status);
    EXPECT_EQ(status, "over") << "a report after Cancel changes nothing";
    // The worker only sets done. This call, on the test's thread, clears running, writes the
    // outcome to the model and switches to screen 4.
    launcher_commit_finish(m.get(), job.get());
    EXPECT_EQ(job->running, 0);
    EXPECT_STREQ(m->mods_page_error, "Preparation canceled.");
    EXPECT_EQ(m->screen, 4);

    // A failing plain commit: the provider's text reaches the mods page.
    g_commit_result = 0;
    job->prepare_error[0] = 0;  // as PLAY does before a new commit
    ASSERT_EQ(job->begin(stub_commit, stub_last_error, nullptr, "/g.gba", nullptr), 1);
    // Asks for the game to start after the commit. The commit fails, so action must not become 1;
    // the last part of this test shows it does after a success.
    job->launch_after_commit = 1;
    job->start_if_pending();
    while (!job->done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    launcher_commit_finish(m.get(), job.get());
    EXPECT_STREQ(m->mods_page_error, "feature needs a file");
    EXPECT_NE(m->action, 1);

    // Long status texts keep their first 1023 characters.
    g_gate.release();
    g_commit_result = 1;
    // Still set from the canceled run, and reports after a cancel change nothing, so the long text
    // would never show up in the snapshot.
    job->cancel_requested = 0;
    ASSERT_EQ(job->begin(stub_commit, stub_last_error, nullptr, "/g.gba", stub_commit_with_progress), 1);
    job->launch_after_commit = 1;
    job->start_if_pending();
    while (!job->done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    job->snapshot(&progress, &status);
    EXPECT_EQ(status.size(), 1023u);
    EXPECT_FLOAT_EQ(progress, 0.0f);
    launcher_commit_finish(m.get(), job.get());
    EXPECT_EQ(m->action, 1);
}

TEST(ModCommitJob, PrepareAndPlayPaths) {
    CorvaneLauncherCModProvider p{};
    p.mod_prepare_for_play = stub_commit;
    p.mod_last_error = stub_last_error;
    p.mod_background_prepare = stub_check;
    p.mod_state_token = stub_token;
    p.background_prepare = 1;
    LauncherModCommitJob job;
    // prepare turns the provider's answer into its own code: 1 gives 1 and no job, 0 gives 2 and
    // an armed background job, and an unexpected 7 or an exception gives 3 with a text in
    // prepare_error. For 7 that text is the provider's last error, for an exception its message.
    g_check_answer = 1;
    EXPECT_EQ(job.prepare(&p, "/g.gba", 1), 1);
    EXPECT_EQ(job.running, 0);
    g_check_answer = 7;
    EXPECT_EQ(job.prepare(&p, "/g.gba", 1), 3);
    EXPECT_STREQ(job.prepare_error, "feature needs a file");
    g_check_answer = -1;
    EXPECT_EQ(job.prepare(&p, "/g.gba", 1), 3);
    EXPECT_STREQ(job.prepare_error, "state file broken");
    EXPECT_EQ(job.prepare_failed, 1);
    g_check_answer = 0;
    EXPECT_EQ(job.prepare(&p, "/g.gba", 1), 2);
    EXPECT_EQ(job.running, 1);
    EXPECT_EQ(job.start_pending, 1);
    // The job is a local object, so the thread is started and waited for here to keep it from
    // outliving the object.
    job.start_if_pending();
    while (!job.done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // This game's provider: a plain synchronous commit on PLAY.
    CorvaneLauncherCModProvider plain{};
    // No background check is set, so launcher_play_commit calls this directly and the result is in
    // the model as soon as it returns, with no polling.
    plain.mod_prepare_for_play = stub_commit;
    plain.mod_last_error = stub_last_error;
    CorvaneLauncherCHost h{};
    h.platform_name = "GAME BOY ADVANCE";
    h.mod_provider = &plain;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &h, nullptr);
    LauncherModCommitJob idle;
    g_commit_result = 0;
    launcher_play_commit(m.get(), &idle, false);
    EXPECT_STREQ(m->mods_page_error, "feature needs a file");
    EXPECT_EQ(m->screen, 4);
    // The same call after a failure: success sets action to 1 and also clears the error text left
    // on the mods page.
    g_commit_result = 1;
    launcher_play_commit(m.get(), &idle, false);
    EXPECT_EQ(m->action, 1);
    EXPECT_EQ(m->mods_page_error[0], 0);
}
