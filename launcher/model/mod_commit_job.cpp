/*
 * Readies the mod selection for a launch, either at once on the calling thread or through a job
 * with its own thread. PLAY or the per-frame pass asks the provider whether a commit is needed. If
 * so, `begin` arms the job, `start_if_pending` creates the thread, `start` runs the commit and
 * sets `done` last, and `launcher_commit_finish` joins and turns the outcome into a launch action
 * or an error. The mutex covers only progress and status; the result and its error text cross
 * threads through `done`.
 */
#include "model/mod_commit_job.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

namespace vantor::launcher {
namespace {

void set_text(char* dst, size_t cap, const char* text) { launcher_copy_text(dst, int(cap), text ? text : ""); }

constexpr const char* kFailed = "The mod operation failed.";

// Staged preparation is offered when the flag and both of its operations are set:
// `mod_background_prepare` answers whether a commit is needed and `mod_state_token` whether the
// selection changed since the last answer.
bool offers_background_prepare(const CorvaneLauncherCModProvider* p) {
    return p->background_prepare && p->mod_background_prepare && p->mod_state_token;
}

}  // namespace

LauncherModCommitJob::~LauncherModCommitJob() {
    // Destroying a joinable std::thread ends the process, so the join cannot be skipped. A commit
    // without progress has no way to hear a cancel, so the destructor waits until it returns.
    if (thread.joinable()) {
        if (run_with_progress) cancel_requested.store(1);
        thread.join();
    }
}

int LauncherModCommitJob::begin(RunFn run_fn, LastErrorFn last_error_fn, void* ctx, const char* arg,
                                RunWithProgressFn with_progress) {
    // `running` stays set from arming until `launcher_commit_finish`, so a second commit is
    // refused even before the thread exists.
    if (running || !run_fn) return 0;
    try {
        // The thread reads the argument later, so the job keeps its own copy. Copying first means
        // a failed allocation leaves the job idle.
        argument = arg ? arg : "";
    } catch (const std::exception& e) {
        set_text(error, sizeof error, *e.what() ? e.what() : kFailed);
        return 0;
    }
    run = run_fn;
    last_error = last_error_fn;
    context = ctx;
    run_with_progress = with_progress;
    cancel_requested.store(0);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // -1 stands for an unknown fraction, until the provider reports one.
        progress = -1;
        status[0] = 0;
    }
    error[0] = 0;
    success = 0;
    done.store(0);
    running = 1;
    // Arming creates no thread; that waits for `start_if_pending`.
    start_pending = 1;
    return 1;
}

int LauncherModCommitJob::report_progress(void* job_ptr, float fraction, const char* text) {
    auto* job = static_cast<LauncherModCommitJob*>(job_ptr);
    if (!job || job->cancel_requested.load()) return 0;
    std::lock_guard<std::mutex> lock(job->mutex);
    job->progress = (fraction >= 0.0f && fraction <= 1.0f) ? fraction : -1.0f;  // NaN fails both tests
    set_text(job->status, sizeof job->status, text);
    // Tested again so that a cancel arriving during the update is answered now and not at the next
    // report.
    return job->cancel_requested.load() ? 0 : 1;
}

// Remembers which provider, path and state token were last handled, so
// `launcher_background_prepare` can skip a repeat. It also clears an earlier `prepare_failed`.
int LauncherModCommitJob::request(const CorvaneLauncherCModProvider* provider, const char* arg, uint64_t data) {
    try {
        request_argument = arg ? arg : "";
    } catch (const std::exception& e) {
        set_text(prepare_error, sizeof prepare_error, *e.what() ? e.what() : kFailed);
        return 0;
    }
    request_provider = provider;
    request_data = data;
    request_pending = 1;
    prepare_failed = 0;
    return 1;
}

// Asks the provider on the calling thread: 1 means nothing to commit, 0 means a commit is needed
// and arms the job, and another value such as -1 is a failure. `launch` only decides whether the
// finished commit starts the game.
int LauncherModCommitJob::prepare(const CorvaneLauncherCModProvider* p, const char* arg, int launch) {
    prepare_error[0] = 0;
    int r;
    try {
        r = p->mod_background_prepare(p->context, arg, arg, false);
    } catch (const std::exception& e) {
        set_text(prepare_error, sizeof prepare_error, *e.what() ? e.what() : kFailed);
        prepare_failed = 1;
        return 3;
    } catch (...) {
        set_text(prepare_error, sizeof prepare_error, "The mod preparation callback raised an exception.");
        prepare_failed = 1;
        return 3;
    }
    if (r == 1) return 1;
    if (r != 0) {
        const char* last = p->mod_last_error ? p->mod_last_error(p->context) : nullptr;
        set_text(prepare_error, sizeof prepare_error, (last && *last) ? last : kFailed);
        return 3;
    }
    launch_after_commit = launch ? 1 : 0;
    if (running || !p->mod_prepare_for_play) return 3;
    if (!begin(p->mod_prepare_for_play, p->mod_last_error, p->context, arg, p->mod_run_with_progress)) return 3;
    return 2;
}

// Body of the worker thread. An exception leaving a thread function would end the process, so each
// one is turned into error text here.
void LauncherModCommitJob::start(LauncherModCommitJob* job) {
    try {
        int result = job->run_with_progress
                         ? job->run_with_progress(job->context, job->argument.c_str(), report_progress, job)
                         : job->run(job->context, job->argument.c_str());
        // Zero is the only failure; a result of -1 would count as success.
        job->success = result != 0;
        if (!job->success) {
            const char* last = job->last_error ? job->last_error(job->context) : nullptr;
            set_text(job->error, sizeof job->error, (last && *last) ? last : kFailed);
        }
    } catch (const std::exception& e) {
        job->success = 0;
        set_text(job->error, sizeof job->error, *e.what() ? e.what() : kFailed);
    } catch (...) {
        job->success = 0;
        set_text(job->error, sizeof job->error, "The mod operation raised an exception.");
    }
    // The release store pairs with the acquire load in `launcher_commit_finish`, so `success` and
    // `error` are visible once `done` reads 1. It must stay the last write.
    job->done.store(1, std::memory_order_release);
}

bool LauncherModCommitJob::start_if_pending() {
    if (!start_pending) return true;
    // Cleared before the attempt, so a failed thread start is not tried again on the next call.
    start_pending = 0;
    try {
        thread = std::thread(start, this);
        return true;
    } catch (const std::exception& e) {
        set_text(error, sizeof error, *e.what() ? e.what() : kFailed);
        // Without a thread nobody else would set `done`; setting it lets `launcher_commit_finish`
        // clear `running` and show the error.
        done.store(1, std::memory_order_release);
        return false;
    }
}

void LauncherModCommitJob::snapshot(float* progress_out, std::string* status_out) {
    // Held across both reads, so the fraction and text come from the same report.
    std::lock_guard<std::mutex> lock(mutex);
    *progress_out = progress;
    *status_out = status;
}

namespace {
void show_failure(LauncherModel* m, LauncherModCommitJob* job) {
    // A preparation error wins over the commit's own error, so `prepare_error` must be empty for
    // the latter to show.
    set_text(m->mods_page_error, sizeof m->mods_page_error, job->prepare_error[0] ? job->prepare_error : job->error);
    m->screen = 4;
}
}  // namespace

void launcher_play_commit(LauncherModel* m, LauncherModCommitJob* job, bool from_running_game) {
    if (!m || !job || job->running) return;
    const char* path = launcher_launch_rom_path(m);
    job->prepare_failed = 0;
    job->prepare_error[0] = 0;
    const CorvaneLauncherCModProvider* p = m->mod_provider;
    // With no commit operation there is nothing to prepare, so the launch goes ahead.
    if (!p || !p->mod_prepare_for_play) {
        m->mods_page_error[0] = 0;
        m->action = 1;
        return;
    }
    if (from_running_game || !p->background_prepare) {
        // Runs on the calling thread, which waits until the commit returns.
        if (p->mod_prepare_for_play(p->context, path)) {
            m->mods_page_error[0] = 0;
            m->action = 1;
        } else {
            const char* last = p->mod_last_error ? p->mod_last_error(p->context) : nullptr;
            set_text(job->prepare_error, sizeof job->prepare_error, (last && *last) ? last : kFailed);
            show_failure(m, job);
        }
        return;
    }
    if (offers_background_prepare(p)) {
        uint64_t token = 0;
        try {
            token = p->mod_state_token(p->context);
        } catch (const std::exception& e) {
            set_text(job->prepare_error, sizeof job->prepare_error, *e.what() ? e.what() : kFailed);
            job->prepare_failed = 1;
            show_failure(m, job);
            return;
        } catch (...) {
            set_text(job->prepare_error, sizeof job->prepare_error, "The mod preparation callback raised an exception.");
            job->prepare_failed = 1;
            show_failure(m, job);
            return;
        }
        // Recorded before preparing, so the background pass finds this path and token already
        // handled.
        job->request(p, path, token);
        int r = job->prepare(p, path, 1);
        // A result of 2 needs nothing here: the job is armed, and `launcher_commit_finish` sets
        // the action later.
        if (r == 1) {
            m->mods_page_error[0] = 0;
            m->action = 1;
        } else if (r == 3) {
            show_failure(m, job);
        }
        return;
    }
    // The flag is set but a staged operation is absent, so the commit is armed without asking
    // whether it is needed. `begin` leaves this field alone, so it can be set first.
    job->launch_after_commit = 1;
    if (!job->begin(p->mod_prepare_for_play, p->mod_last_error, p->context, path, p->mod_run_with_progress))
        show_failure(m, job);
}

void launcher_background_prepare(LauncherModel* m, LauncherModCommitJob* job, bool from_running_game) {
    if (!m || !job || job->running || from_running_game) return;
    const CorvaneLauncherCModProvider* p = m->mod_provider;
    if (!p || !p->mod_prepare_for_play || !offers_background_prepare(p)) return;
    const char* path = launcher_launch_rom_path(m);
    if (!*path) return;
    // After a callback threw, the same provider and path are not tried again on each frame, even
    // if the selection changes. PLAY clears the flag.
    if (job->prepare_failed && job->request_pending && job->request_provider == p && job->request_argument == path)
        return;
    uint64_t token = 0;
    try {
        token = p->mod_state_token(p->context);
    } catch (...) {
        job->request(p, path, 0);
        job->prepare_failed = 1;
        set_text(job->prepare_error, sizeof job->prepare_error, "The mod preparation callback raised an exception.");
        show_failure(m, job);
        return;
    }
    // With the same provider and path, a token of 7 followed by 7 returns here, while 8 prepares
    // again.
    if (job->request_pending && job->request_provider == p && job->request_argument == path && job->request_data == token)
        return;
    job->request(p, path, token);
    // Passing 0 makes a successful background commit clear the error without starting the game.
    int r = job->prepare(p, path, 0);
    if (r == 1) m->mods_page_error[0] = 0;
    else if (r == 3) show_failure(m, job);
}

void launcher_commit_finish(LauncherModel* m, LauncherModCommitJob* job) {
    if (!job || !job->done.load(std::memory_order_acquire)) return;
    // Joined before `running` is cleared, because a new commit would assign to `thread`, and
    // assigning over a joinable thread ends the process. It is not joinable when its creation
    // failed.
    if (job->thread.joinable()) job->thread.join();
    job->running = 0;
    job->done.store(0);
    if (!m) return;
    // The job is already reset, but its outcome is dropped, so a finished commit cannot launch the
    // game.
    if (job->close_when_done) return;
    // Tested before `success`: a commit that completed after a cancel request is still shown as
    // canceled and does not launch.
    if (job->cancel_requested.load()) {
        set_text(job->prepare_error, sizeof job->prepare_error, "Preparation canceled.");
        show_failure(m, job);
        return;
    }
    if (job->success) {
        m->mods_page_error[0] = 0;
        if (job->launch_after_commit) m->action = 1;
    } else {
        show_failure(m, job);
    }
}

}  // namespace vantor::launcher
