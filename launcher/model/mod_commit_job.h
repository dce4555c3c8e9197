// The mod commit before play, on a thread of its own when the provider offers staged
// preparation: one object with a mutex, the commit to run, the progress and status the provider
// reports, and the outcome. The frame loop owns it, starts its thread and joins it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "model/launcher_model.h"

namespace vantor::launcher {

struct LauncherModCommitJob {
    using RunFn = int (*)(void* ctx, const char* argument);
    using RunWithProgressFn = int (*)(void* ctx, const char* argument, CorvaneModProgressFn progress, void* job);
    using LastErrorFn = const char* (*)(void* ctx);

    std::thread thread;
    std::atomic<uint8_t> done{0};
    std::atomic<uint8_t> cancel_requested{0};
    std::mutex mutex;
    float progress = -1;
    char status[1024] = {};
    uint8_t running = 0;
    uint8_t start_pending = 0;
    uint8_t success = 0;
    RunFn run = nullptr;
    RunWithProgressFn run_with_progress = nullptr;
    LastErrorFn last_error = nullptr;
    void* context = nullptr;
    std::string argument;
    char error[1024] = {};
    const CorvaneLauncherCModProvider* request_provider = nullptr;
    std::string request_argument;
    uint64_t request_data = 0;
    uint8_t request_pending = 0;
    uint8_t launch_after_commit = 0;
    uint8_t prepare_failed = 0;
    char prepare_error[1024] = {};
    uint8_t close_when_done = 0;

    LauncherModCommitJob() = default;
    LauncherModCommitJob(const LauncherModCommitJob&) = delete;
    LauncherModCommitJob& operator=(const LauncherModCommitJob&) = delete;
    // Asks a running commit with progress to stop and joins its thread.
    ~LauncherModCommitJob();

    int begin(RunFn run, LastErrorFn last_error, void* context, const char* argument, RunWithProgressFn with_progress);
    static int report_progress(void* job, float fraction, const char* text);
    int request(const CorvaneLauncherCModProvider* provider, const char* argument, uint64_t data);
    // 1 nothing to do, 2 armed, 3 failed.
    int prepare(const CorvaneLauncherCModProvider* provider, const char* argument, int launch);
    static void start(LauncherModCommitJob* job);
    // The frame loop's part: starts an armed job's thread (false when it cannot).
    bool start_if_pending();
    // Reads progress and status as the modal shows them.
    void snapshot(float* progress_out, std::string* status_out);
};

// PLAY in the footer: commits the mod selection for the launch image, at once or by arming the
// job. `from_running_game` is the host's game_running flag.
void launcher_play_commit(LauncherModel* model, LauncherModCommitJob* job, bool from_running_game);
// The frame loop's background preparation, once per frame without a popup.
void launcher_background_prepare(LauncherModel* model, LauncherModCommitJob* job, bool from_running_game);
// The frame loop's completion step when `done` is seen: joins, clears running and applies the
// outcome to the model (pending action, mods page error, screen).
void launcher_commit_finish(LauncherModel* model, LauncherModCommitJob* job);

}  // namespace vantor::launcher
