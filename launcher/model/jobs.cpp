// Background jobs: host work that takes minutes (disc preparation, builds, toolchain installs,
// BIOS preparation, content imports) runs on a worker thread, one at a time, while the pages keep
// drawing. The UI thread starts a job, polls it once per frame, mirrors its progress into the
// model and, when it ends, writes the result texts and chains the next step.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "model/launcher_model.h"

namespace vantor::launcher {
namespace {

// Shared shape of the build, both FMV jobs and disc preparation with progress. A nonzero return
// means success; `out` receives the resulting path and `msg` the error text. `job` is an opaque
// handle the host passes back through `progress`.
typedef int (*ProgressJobFn)(const char* input, char* out, int32_t out_cap, char* msg, int32_t msg_cap,
                             CorvaneLauncherCJobProgress progress, void* job);
// Disc preparation without progress reports, used when the host offers no progress variant. The
// page then keeps the status text that begin() set.
typedef int (*PlainPrepareFn)(const char* input, char* out, int32_t out_cap, char* msg, int32_t msg_cap);
typedef int (*ToolchainFn)(int32_t mode, const char* archive, char* msg, int32_t msg_cap,
                           CorvaneLauncherCJobProgress progress, void* job);
typedef int (*BiosPrepareFn)(const char* bios, char* msg, int32_t msg_cap, CorvaneLauncherCJobProgress progress,
                             void* job);
// Called directly on the UI thread, unlike the other callbacks here, so it receives the model
// itself. `update` is 1 when a newer toolchain is on offer and 0 for a plain presence check.
typedef int (*ProbeFn)(LauncherModel* model, int32_t update);

// Everything one job needs and reports, shared by the UI thread and the worker. The input fields
// are written before the thread starts and only read afterwards. Keep it plain data: fill() clears
// it with memset, which a member with a constructor would not survive.
struct LauncherJob {
    // The model whose poll may consume this job. launcher_job_poll() sets it to null on
    // completion, so a finished result is handled once.
    LauncherModel* owner;
    char input[512];
    char output[512];
    char message[256];
    char progress_text[256];
    // Toolchain archive path; empty when downloading, in which case run_worker() passes null to
    // the callback.
    char extra_path[512];
    char import_package[96];
    char import_feature[96];
    char import_resource[96];
    char import_path[1024];
    // Starts at -1, meaning no fraction is known yet; the poll copies only values of 0 or more
    // into the model.
    float progress;
    int32_t kind;
    // Used by toolchain jobs only: 0 installs from the chosen zip, 1 downloads a first install, 2
    // downloads an update.
    int32_t mode;
    int32_t result;
    // Set for content imports, whose thread is started later by launcher_continue_job() instead of
    // by the call that fills the record.
    int32_t start_pending;
    // Set under the lock as the worker's last write, so a poll that sees it can also rely on the
    // result, output and message.
    int32_t done;
    // Raised by each progress report and cleared by the poll, so frames without news leave the
    // model's status alone.
    int32_t changed;
    // The work, copied from the host when the job is filled: the worker never reads the model.
    void* work;
    void* fallback_work;
    const CorvaneLauncherCModProvider* provider;
};

// Guards the progress and completion fields while a worker runs. It is not recursive: code holding
// it must not call fill(), launcher_job_progress() or anything that starts a job.
std::mutex g_launcher_job_lock;
// The single job record. The worker holds a pointer to it, so it may be refilled only after the
// worker has been joined.
LauncherJob g_job;
std::thread g_worker;

void copy(char* dst, size_t cap, const char* src) { launcher_copy_text(dst, int(cap), src ? src : ""); }
// An empty host string counts as missing, just like null, so the host can leave any text blank to
// get the built-in one.
const char* or_default(const char* host, const char* fallback) { return (host && *host) ? host : fallback; }

// Worker thread body. It calls the host function without holding the lock, because that call may
// take minutes and reports back through launcher_job_progress(), which takes the lock itself. A
// missing callback is reported as a failed job with a message, so the poll still gets a normal
// ending.
void run_worker(LauncherJob* job) {
    job->output[0] = 0;
    job->message[0] = 0;
    int result = 0;
    switch (job->kind) {
        case kJobBuild:
        case kJobFmvOptimize:
        case kJobFmvTiming:
            if (job->work) {
                // The comparison folds any nonzero return into 1. The sizes 512 and 256 must match
                // the output and message arrays in LauncherJob.
                result = reinterpret_cast<ProgressJobFn>(job->work)(job->input, job->output, 512, job->message, 256,
                                                                    launcher_job_progress, job) != 0;
            } else {
                copy(job->message, 256, job->kind == kJobBuild ? "No rebuild callback."
                                        : job->kind == kJobFmvOptimize ? "No PGO optimize callback."
                                                                       : "No FMV timing optimize callback.");
            }
            break;
        case kJobToolchain:
            if (job->work) {
                result = reinterpret_cast<ToolchainFn>(job->work)(job->mode, job->extra_path[0] ? job->extra_path : nullptr,
                                                                  job->message, 256, launcher_job_progress, job) != 0;
                if (result) copy(job->output, 512, "ok");
            } else {
                copy(job->message, 256, "No toolchain ensure callback.");
            }
            break;
        case kJobBiosPrepare:
            if (job->work) {
                result = reinterpret_cast<BiosPrepareFn>(job->work)(job->input, job->message, 256,
                                                                    launcher_job_progress, job) != 0;
            } else {
                copy(job->message, 256, "No BIOS prepare callback.");
            }
            break;
        case kJobContentImport:
            // Imports go through the mod provider, not a host callback. Here `input` holds the
            // game image path, while the chosen resource travels in import_path.
            if (job->provider && job->provider->mod_import_content) {
                result = job->provider->mod_import_content(job->provider->context, job->import_package,
                                                           job->import_feature, job->import_resource, job->import_path,
                                                           job->input, reinterpret_cast<CorvaneModProgressFn>(
                                                                           +[](void* j, float f, const char* t) {
                                                                               // Forwards to the common progress function. The
                                                                               // lambda captures nothing, so the unary plus can
                                                                               // turn it into a plain function pointer; the job
                                                                               // therefore has to arrive through the `void*`
                                                                               // argument.
                                                                               launcher_job_progress(j, f, t);
                                                                               return 1;
                                                                           }),
                                                           job, job->message, 256);
            }
            break;
        default:  // disc prepare, and any unknown kind
            if (job->work) {
                result = reinterpret_cast<ProgressJobFn>(job->work)(job->input, job->output, 512, job->message, 256,
                                                                    launcher_job_progress, job) != 0;
            } else if (job->fallback_work) {
                result = reinterpret_cast<PlainPrepareFn>(job->fallback_work)(job->input, job->output, 512,
                                                                              job->message, 256) != 0;
            } else {
                copy(job->message, 256, "No prepare callback.");
            }
            break;
    }
    // Terminate both buffers by force, since the host filled them and the poll reads them as C
    // strings.
    job->output[511] = 0;
    job->message[255] = 0;
    // Publish the result and the done flag together; the poll tests `done` under this same lock
    // before it reads anything else.
    std::lock_guard<std::mutex> lock(g_launcher_job_lock);
    job->result = result;
    job->done = 1;
}

// Picks the host callback for a job kind. Content import yields null because it uses the provider,
// and disc preparation falls under the default.
void* work_for(const LauncherModel* m, int kind) {
    const CorvaneLauncherCHost& h = m->host;
    switch (kind) {
        case kJobBuild: return h.rebuild;
        case kJobToolchain: return h.ensure_toolchain;
        case kJobFmvOptimize: return h.optimize_fmv;
        case kJobFmvTiming: return h.apply_fmv_timing;
        case kJobBiosPrepare: return h.prepare_bios;
        case kJobContentImport: return nullptr;
        default: return h.prepare_disc_progress;
    }
}

// Fills the record for a job of `kind` (the UI thread; no worker exists).
void fill(LauncherModel* m, int kind, const char* input) {
    // Join before locking: a worker that is still finishing needs the lock to publish its result,
    // so the opposite order would deadlock.
    launcher_job_join();
    std::lock_guard<std::mutex> lock(g_launcher_job_lock);
    std::memset(&g_job, 0, sizeof g_job);
    g_job.owner = m;
    g_job.kind = kind;
    g_job.progress = -1;
    copy(g_job.input, sizeof g_job.input, input);
    g_job.work = work_for(m, kind);
    // The fallback is filled for disc preparation only, and run_worker() tries it after `work`, so
    // the variant with progress wins when the host has both.
    g_job.fallback_work = kind == kJobDiscPrepare ? reinterpret_cast<void*>(m->host.prepare_disc) : nullptr;
    g_job.provider = m->mod_provider;
}

// Needs g_worker to be not joinable, which fill() ensures by joining first; assigning over a
// joinable std::thread terminates the program. The std::thread constructor throws when the system
// can't create a thread, and that becomes a false return.
bool start_thread() {
    try {
        g_worker = std::thread(run_worker, &g_job);
        return true;
    } catch (...) {
        return false;
    }
}

// Common start for jobs that run at once. Callers must already have checked that no job is
// running, because fill() would otherwise block the UI in the join. Title and status are copied,
// so temporary strings are fine.
bool begin(LauncherModel* m, int kind, const char* input, const char* title, const char* status) {
    fill(m, kind, input);
    m->job_running = 1;
    m->job_spinner = 0;
    m->job_progress = -1;
    m->launcher_notice[0] = 0;
    copy(m->job_title, 128, title);
    copy(m->job_status, 256, status);
    if (!start_thread()) {
        // Undo the running flag, or every later start would be refused and the poll would wait for
        // a job that has no thread.
        m->job_running = 0;
        copy(m->launcher_notice, 256, "Failed to start prepare thread.");
        m->job_status[0] = 0;
        return false;
    }
    return true;
}

// Rolls back a BIOS switch whose preparation or build did not succeed. The separate saved flag,
// rather than a non-empty path, marks a switch in progress, so an empty previous path is restored
// correctly too.
void restore_previous_bios(LauncherModel* m) {
    if (!m->previous_bios_saved) return;
    copy(m->settings.bios_path, 512, m->previous_bios_path);
    m->pending_bios_path[0] = 0;
    m->previous_bios_saved = 0;
    m->previous_bios_path[0] = 0;
    // Check again after the path is back, so the BIOS state in the model describes the restored
    // file, and then save that selection.
    launcher_check_bios(m);
    launcher_save_selection_cfgs(m);
}
// Commits a BIOS switch: forgetting the previous path means a later failure can no longer roll
// back to it. It does nothing when no switch is in progress.
void keep_new_bios(LauncherModel* m) {
    if (!m->previous_bios_saved) return;
    m->pending_bios_path[0] = 0;
    m->previous_bios_saved = 0;
    m->previous_bios_path[0] = 0;
    launcher_save_selection_cfgs(m);
}
// After a job ends, reopens the setup wizard on page 1 if the user came from there or the host
// cannot go on without a build. The return flag is cleared either way, so it applies to one job
// only.
void wizard_return(LauncherModel* m) {
    if (m->return_to_wizard || m->host.build_required) {
        m->setup_wizard_open = 1;
        m->setup_wizard_page = 1;
    }
    m->return_to_wizard = 0;
}

// An update the user chose to skip no longer counts as offered, even though it is still marked
// available.
bool update_offered(const LauncherModel* m) { return m->toolchain_update_available && !m->toolchain_keep_current; }

// Chooses the next step once a BIOS is selected. Direct BIOS preparation comes first when the host
// has it; otherwise the toolchain must be ready, and then the disc is prepared, which may chain
// into a build. When no step can start, the BIOS switch is rolled back or the wizard is opened to
// supply what is lacking.
void bios_then_build(LauncherModel* m) {
    const CorvaneLauncherCHost& h = m->host;
    if (!h.build_tools) {
        restore_previous_bios(m);
        m->return_to_wizard = 0;
        return;
    }
    // Close the wizard and both BIOS prompts before starting; the branches below reopen the wizard
    // where it is needed.
    m->setup_wizard_open = 0;
    m->switch_bios_prompt_open = 0;
    m->bios_play_prompt_open = 0;
    if (h.prepare_bios && m->settings.bios_path[0]) {
        launcher_start_bios_prepare(m);
        return;
    }
    if (h.toolchain_step) {
        // Probe again in case the toolchain has appeared since the last check. A negative answer
        // does not clear a ready flag that is already set.
        if (h.probe_toolchain && reinterpret_cast<ProbeFn>(h.probe_toolchain)(m, 0)) m->toolchain_ready = 1;
        if (!m->toolchain_ready) {
            // With the wizard in use, go to its toolchain page and keep the new BIOS choice
            // pending. Without it there is nowhere to continue, so the old BIOS returns.
            if (m->return_to_wizard || h.build_required) {
                m->setup_wizard_open = 1;
                m->setup_wizard_page = 0;
                m->return_to_wizard = 0;
            } else {
                restore_previous_bios(m);
            }
            return;
        }
    }
    if (m->rom_loaded && m->rom_path[0] && (h.prepare_disc_progress || h.prepare_disc)) {
        launcher_save_selection_cfgs(m);
        launcher_start_disc_prepare(m, m->rom_path);
        return;
    }
    // No usable disc, or no way to prepare one: take back the BIOS switch and show the wizard page
    // where the choice can be made.
    restore_previous_bios(m);
    m->setup_wizard_open = 1;
    m->setup_wizard_page = 1;
    m->return_to_wizard = 0;
}

}  // namespace

// Blocks until the current worker ends; there is no cancellation, so this can last as long as the
// host call does. With no thread it returns at once. It must run before the program exits, because
// destroying a joinable std::thread terminates the process.
void launcher_job_join() {
    if (g_worker.joinable()) g_worker.join();
}

// Called on the worker thread by host code. It touches only the job record; launcher_job_poll()
// later carries the values into the model on the UI thread.
void launcher_job_progress(void* job, float fraction, const char* text) {
    if (!job) return;
    auto* j = static_cast<LauncherJob*>(job);
    std::lock_guard<std::mutex> lock(g_launcher_job_lock);
    j->progress = fraction;
    // Empty or null text keeps the previous line, so a host can report a new fraction alone.
    if (text && *text) copy(j->progress_text, sizeof j->progress_text, text);
    j->changed = 1;
}

// Starts disc preparation for `path`. Calls with no path, with a job running or with no prepare
// callback are ignored without a notice.
void launcher_start_disc_prepare(LauncherModel* m, const char* path) {
    if (!m || m->job_running || !path || !*path) return;
    if (!m->host.prepare_disc_progress && !m->host.prepare_disc) return;
    // Identify only a newly chosen image. When bios_then_build() passes m->rom_path itself, the
    // paths compare equal and the step is skipped.
    if (!m->rom_path[0] || std::strcmp(m->rom_path, path) != 0) launcher_identify_rom(m, path);
    launcher_save_selection_cfgs(m);
    begin(m, kJobDiscPrepare, path, "", or_default(m->host.disc_prepare_status, "Preparing disc image\xE2\x80\xA6"));
}

void launcher_start_build(LauncherModel* m) {
    if (!m || m->job_running || !m->host.rebuild) return;
    if (!m->rom_path[0]) {
        copy(m->launcher_notice, 256, "Select a ROM before rebuilding.");
        return;
    }
    begin(m, kJobBuild, m->rom_path, "", or_default(m->host.build_status, "Building game\xE2\x80\xA6"));
}

void launcher_start_fmv_optimize(LauncherModel* m) {
    if (!m || m->job_running || !m->host.optimize_fmv) return;
    // Close the prompt before the disc check, so that the notice below is not left behind an open
    // question.
    m->fmv_optimize_prompt_open = 0;
    if (!m->rom_path[0]) {
        copy(m->launcher_notice, 256, "Select a disc image before optimizing FMV.");
        return;
    }
    begin(m, kJobFmvOptimize, m->rom_path, "Optimize FMV Playback",
          or_default(m->host.optimize_fmv_status, "Optimizing FMV (instrument \xE2\x86\x92 train \xE2\x86\x92 rebuild)\xE2\x80\xA6"));
}

void launcher_start_regenerate(LauncherModel* m) {
    if (!m || m->job_running || !m->host.apply_fmv_timing) return;
    m->fmv_timing_prompt_open = 0;
    if (!m->rom_path[0]) {
        copy(m->launcher_notice, 256, "Select a disc image before applying FMV timing.");
        return;
    }
    begin(m, kJobFmvTiming, m->rom_path, "Apply FMV Timing Opt",
          or_default(m->host.apply_fmv_timing_status, "Regenerating sources and rebuilding\xE2\x80\xA6"));
}

void launcher_start_bios_prepare(LauncherModel* m) {
    if (!m || m->job_running || !m->host.prepare_bios || !m->settings.bios_path[0]) return;
    begin(m, kJobBiosPrepare, m->settings.bios_path, or_default(m->host.prepare_bios_title, "Prepare this BIOS"),
          or_default(m->host.prepare_bios_status, "Compiling your BIOS for this build\xE2\x80\xA6"));
}

// Tells whether the toolchain step can proceed, not just whether tools are installed. Without such
// a step it is 1. During a job it is 0. Otherwise installed tools with no update on offer suffice;
// if not, there must be a source, either automatic download or a chosen archive.
int launcher_toolchain_ready(const LauncherModel* m) {
    if (!m || !m->host.toolchain_step) return 1;
    if (m->job_running) return 0;
    if (!update_offered(m) && m->toolchain_ready) return 1;
    return (m->toolchain_auto_download || m->toolchain_archive_path[0]) ? 1 : 0;
}

// Valid only when working tools exist and an update is available. Setting toolchain_keep_current
// makes update_offered() false, so launcher_toolchain_ready() then accepts the installed tools.
void launcher_skip_toolchain_update(LauncherModel* m) {
    if (!m || !m->host.toolchain_step || !m->toolchain_ready || !m->toolchain_update_available) return;
    m->toolchain_keep_current = 1;
    copy(m->job_status, 256, "Keeping current toolchain \xE2\x80\x94 continue with BIOS and disc.");
    m->setup_wizard_page = 1;
    m->launcher_notice[0] = 0;
}

// Installs or updates the toolchain, or moves on to page 1 when nothing needs doing. The checks
// run from cheapest to costliest: no such step, already ready, probe finds tools, and only then a
// real job.
void launcher_start_toolchain(LauncherModel* m) {
    if (!m || m->job_running) return;
    auto use_existing = [m] {
        m->toolchain_ready = 1;
        copy(m->job_status, 256, "Using existing portable toolchain.");
        m->setup_wizard_page = 1;
        m->launcher_notice[0] = 0;
    };
    if (!m->host.toolchain_step) {
        m->toolchain_ready = 1;
        m->setup_wizard_page = 1;
        return;
    }
    const bool update = update_offered(m);
    if (!update && m->toolchain_ready) return use_existing();
    // The probe runs in both cases, but its answer ends the step only for a first install. With an
    // update on offer, finding existing tools must not stop the update.
    if (m->host.probe_toolchain && reinterpret_cast<ProbeFn>(m->host.probe_toolchain)(m, update ? 1 : 0) && !update)
        return use_existing();
    if (!m->host.ensure_toolchain) {
        copy(m->launcher_notice, 256, "Toolchain install is not available in this build.");
        return;
    }
    if (!m->toolchain_auto_download && !m->toolchain_archive_path[0]) {
        copy(m->launcher_notice, 256, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
        return;
    }
    const char* title = update ? "Updating build tools\xE2\x80\xA6" : "Installing build tools\xE2\x80\xA6";
    const char* status = m->toolchain_auto_download
                             ? (update ? "Downloading toolchain update\xE2\x80\xA6" : "Downloading portable cmake/clang\xE2\x80\xA6")
                             : "Installing toolchain from zip\xE2\x80\xA6";
    // This repeats the steps of begin() because mode and extra_path have to be written after
    // fill() clears the record and before the thread reads it.
    fill(m, kJobToolchain, "");
    {
        std::lock_guard<std::mutex> lock(g_launcher_job_lock);
        // For example, automatic download with an update on offer gives 2, automatic download
        // without one gives 1, and a zip gives 0 whether or not there is an update.
        g_job.mode = m->toolchain_auto_download ? (update ? 2 : 1) : 0;
        if (!m->toolchain_auto_download) copy(g_job.extra_path, sizeof g_job.extra_path, m->toolchain_archive_path);
    }
    m->job_running = 1;
    m->job_spinner = 0;
    m->job_progress = -1;
    m->launcher_notice[0] = 0;
    copy(m->job_title, 128, title);
    copy(m->job_status, 256, status);
    if (!start_thread()) {
        m->job_running = 0;
        copy(m->launcher_notice, 256, "Failed to start prepare thread.");
        m->job_status[0] = 0;
    }
}

// Checks and records a content import but does not start its thread. The job counts as running
// from here on, which blocks other jobs, while launcher_continue_job() does the actual start.
void launcher_start_content_import(LauncherModel* m, const char* package_id, const char* feature_id,
                                   const char* resource_id, const char* resource_path) {
    if (!m || m->job_running || !m->mod_provider || !m->mod_provider->mod_import_content) return;
    const char* image = launcher_launch_rom_path(m);
    if (!*image) {
        copy(m->mods_page_error, 256, "Select your game image before importing content.");
        return;
    }
    // The limits are one less than the record's arrays, leaving room for the terminator: 95 for 96
    // bytes, 511 for 512, 1023 for 1024. Overlong input is refused because a shortened path or id
    // would name something else.
    auto fits = [](const char* s, size_t max) { return s && std::strlen(s) <= max; };
    if (!fits(package_id, 95) || !fits(feature_id, 95) || !fits(resource_id, 95) || !resource_path ||
        !*resource_path || !fits(resource_path, 1023) || !fits(image, 511)) {
        copy(m->mods_page_error, 256, "The selected resource path is too long or invalid.");
        return;
    }
    fill(m, kJobContentImport, image);
    {
        std::lock_guard<std::mutex> lock(g_launcher_job_lock);
        copy(g_job.import_package, 96, package_id);
        copy(g_job.import_feature, 96, feature_id);
        copy(g_job.import_resource, 96, resource_id);
        copy(g_job.import_path, 1024, resource_path);
        g_job.start_pending = 1;
    }
    m->job_running = 1;
    m->job_progress = -1;
    copy(m->job_title, 128, "Importing game content");
    copy(m->job_status, 256, "Checking your files and preparing content...");
    m->launcher_notice[0] = 0;
}

// Starts the worker for a job left pending. Calling it every frame is harmless: with no pending
// job for this model it returns at once.
void launcher_continue_job(LauncherModel* m) {
    if (!m || !m->job_running) return;
    {
        std::lock_guard<std::mutex> lock(g_launcher_job_lock);
        if (g_job.owner != m || !g_job.start_pending) return;
        // Clear the flag before starting, so that a second call cannot launch another thread on
        // the same record.
        g_job.start_pending = 0;
    }
    if (!start_thread()) {
        m->job_running = 0;
        copy(m->launcher_notice, 256, "Failed to start prepare thread.");
        m->job_status[0] = 0;
        // Content imports report on the mods page, so the failure is written there as well as in
        // the general notice.
        copy(m->mods_page_error, 256, "Failed to start prepare thread.");
    }
}

// Per-frame step on the UI thread: mirrors progress, and once the worker is done, applies the
// result and perhaps starts the next job. All model changes that follow from a result happen here,
// so the pages need no locking.
void launcher_job_poll(LauncherModel* m) {
    if (!m || !m->job_running) return;
    // The spinner runs from 0 to 1 in steps of 0.02, about 50 polls per turn, whatever the job
    // reports.
    m->job_spinner += 0.02f;
    if (m->job_spinner > 1.0f) m->job_spinner = 0;
    int kind, result;
    char output[512], message[256];
    {
        std::lock_guard<std::mutex> lock(g_launcher_job_lock);
        if (g_job.owner != m) return;
        if (g_job.changed) {
            // A negative fraction leaves the last shown progress in place.
            if (g_job.progress >= 0) m->job_progress = g_job.progress;
            if (g_job.progress_text[0]) copy(m->job_status, 256, g_job.progress_text);
            g_job.changed = 0;
        }
        // Nothing more to do until the worker finishes; a pending import whose thread has not
        // started yet also ends here.
        if (!g_job.done) return;
        kind = g_job.kind;
        result = g_job.result;
        // Copy the results out so the lock can be released before they are handled. The disc
        // branch may call begin(), which locks again and clears g_job, so holding the lock would
        // deadlock and reading the record later would find it empty.
        copy(output, sizeof output, g_job.output);
        copy(message, sizeof message, g_job.message);
        g_job.owner = nullptr;
    }
    launcher_job_join();
    // Clear the running flag before the results are handled, since the chained build sets it again
    // for itself.
    m->job_running = 0;
    m->job_progress = -1;
    const CorvaneLauncherCHost& h = m->host;
    // Prefers the worker's own message and uses the given text only when that message is empty.
    auto fail = [&](const char* fallback) { copy(m->launcher_notice, 256, message[0] ? message : fallback); };
    switch (kind) {
        case kJobBuild:
        case kJobFmvOptimize:
        case kJobFmvTiming:
            // Success needs both a nonzero result and an output path; a callback that returns
            // success with an empty path is treated as a failure.
            if (result && output[0]) {
                copy(m->build_output_path, 512, output);
                keep_new_bios(m);
                m->return_to_wizard = 0;
                launcher_save_selection_cfgs(m);
                m->build_output_ready = 1;
                const char* done = kind == kJobBuild ? or_default(h.build_done_text, "Build complete.")
                                   : kind == kJobFmvOptimize ? or_default(h.optimize_fmv_done_text, "FMV optimize complete.")
                                                             : or_default(h.apply_fmv_timing_done_text, "FMV timing applied.");
                copy(m->job_status, 256, done);
                m->launcher_notice[0] = 0;
                // The restart text replaces the host's own done text, because the page is about to
                // close.
                if (h.restart_after_build) {
                    copy(m->job_status, 256, kind == kJobBuild ? "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6"
                                             : kind == kJobFmvOptimize ? "FMV optimize complete \xE2\x80\x94 restarting\xE2\x80\xA6"
                                                                       : "FMV timing applied \xE2\x80\x94 restarting\xE2\x80\xA6");
                    m->action = 3;
                }
            } else {
                restore_previous_bios(m);
                m->job_status[0] = 0;
                fail(kind == kJobBuild ? "Rebuild failed." : kind == kJobFmvOptimize ? "FMV optimize failed." : "FMV timing apply failed.");
                wizard_return(m);
            }
            break;
        case kJobToolchain:
            m->job_title[0] = 0;
            if (result) {
                copy(m->job_status, 256, "Build tools ready \xE2\x80\x94 continue with BIOS and disc.");
                m->toolchain_ready = 1;
                // A fresh install settles any offered update and forgets an earlier choice to keep
                // the old tools, so the next update is offered again.
                m->toolchain_update_available = 0;
                m->toolchain_keep_current = 0;
                m->setup_wizard_page = 1;
                m->launcher_notice[0] = 0;
            } else {
                m->job_status[0] = 0;
                fail("Toolchain install failed.");
            }
            break;
        case kJobBiosPrepare:
            m->job_title[0] = 0;
            if (result) {
                // Commit the new BIOS first, so the wizard_return() below continues with it; a
                // failure goes back to the old one instead.
                keep_new_bios(m);
                launcher_check_bios(m);
                m->launcher_notice[0] = 0;
                copy(m->job_status, 256, or_default(h.prepare_bios_done_text, "BIOS ready."));
            } else {
                m->job_status[0] = 0;
                restore_previous_bios(m);
                fail("BIOS prepare failed.");
            }
            wizard_return(m);
            break;
        case kJobContentImport:
            m->job_title[0] = 0;
            m->job_status[0] = 0;
            copy(m->mods_page_error, 256,
                 result ? "Content imported. Changes apply on PLAY."
                        : (message[0] ? message : "Content import failed; previous selection retained."));
            break;
        default:
            if (result && output[0]) {
                launcher_identify_rom(m, output);
                m->launcher_notice[0] = 0;
                // The BIOS switch stays uncommitted while the chained build runs; that build's own
                // ending keeps or restores it. Without a chained build, the prepared disc is the
                // final result and the BIOS is committed right here.
                if (h.build_after_disc_prepare && h.rebuild) {
                    begin(m, kJobBuild, m->rom_path, "", or_default(h.build_status, "Building game\xE2\x80\xA6"));
                } else {
                    keep_new_bios(m);
                    m->return_to_wizard = 0;
                    m->build_output_ready = 1;
                    copy(m->job_status, 256, or_default(h.disc_ready_text, "Disc ready."));
                }
            } else {
                restore_previous_bios(m);
                m->job_status[0] = 0;
                fail("Disc prepare failed.");
                wizard_return(m);
            }
            break;
    }
}

// Switches to the pending BIOS and starts whatever it needs. The old path is saved first, so that
// any failing step can go back through restore_previous_bios().
void launcher_prepare_bios_and_rebuild(LauncherModel* m) {
    if (!m || m->job_running) return;
    m->switch_bios_prompt_open = 0;
    copy(m->previous_bios_path, 512, m->settings.bios_path);
    m->previous_bios_saved = 1;
    copy(m->settings.bios_path, 512, m->pending_bios_path);
    launcher_check_bios(m);
    if (!m->job_running) bios_then_build(m);
}

void launcher_wizard_prepare_bios(LauncherModel* m) {
    if (!launcher_can_start_bios_prepare(m)) return;
    // Remember that the wizard was open, because bios_then_build() closes it; wizard_return() uses
    // this flag to bring it back.
    if (m->setup_wizard_open) m->return_to_wizard = 1;
    if (m->job_running) return;
    bios_then_build(m);
}

void launcher_prepare_bios_for_play(LauncherModel* m) {
    if (!m || m->job_running) return;
    m->bios_play_prompt_open = 0;
    bios_then_build(m);
}

// Text explaining why BIOS preparation cannot start, or null. Null also covers the cases where no
// preparation is needed, so callers must test the need separately, as
// launcher_can_start_bios_prepare() does.
const char* launcher_job_block_reason(const LauncherModel* m) {
    if (!m || !m->host.build_tools || !launcher_platform_needs_bios(m) || !m->settings.bios_path[0] ||
        !m->bios_needs_prepare)
        return nullptr;
    if (m->job_running) return "Wait for the current job to finish";
    // Direct preparation needs just the BIOS file, so the disc checks below apply only to hosts
    // that go through disc preparation.
    if (m->host.prepare_bios) return nullptr;
    if (!m->host.prepare_disc_progress && !m->host.prepare_disc) return "Generate is unavailable (project/SDK not found)";
    if (!m->rom_loaded || !m->rom_path[0] || std::strcmp(m->rom_size_text, "--") == 0) return "Select a disc image first";
    // For a set of several discs, one absent disc is enough to block; a single-disc game skips
    // this loop.
    if (m->disc_slot_count > 1) {
        for (int i = 0; i < m->disc_slot_count; ++i) {
            if (!launcher_disc_present(m, i)) return "Locate every disc of the set first";
        }
    }
    if (launcher_is_disc_platform(m) && (m->disc_info.verdict == 0 || m->disc_info.verdict == 3))
        return "Disc image not accepted";
    return nullptr;
}

// Repeats the conditions of launcher_job_block_reason() because a null reason alone does not tell
// "ready" from "not needed".
int launcher_can_start_bios_prepare(const LauncherModel* m) {
    return m && m->host.build_tools && launcher_platform_needs_bios(m) && m->settings.bios_path[0] &&
                   m->bios_needs_prepare && !launcher_job_block_reason(m)
               ? 1
               : 0;
}
// Not available while the host requires a build.
int launcher_can_generate(const LauncherModel* m) {
    return m && m->host.build_tools && !m->host.build_required && (m->host.prepare_disc_progress || m->host.prepare_disc)
               ? 1
               : 0;
}
const char* launcher_bios_prepare_title(const LauncherModel* m) {
    return or_default(m ? m->host.prepare_bios_title : nullptr, "Prepare this BIOS");
}
const char* launcher_bios_prepare_text(const LauncherModel* m) {
    return or_default(m ? m->host.prepare_bios_text : nullptr,
                      "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on "
                      "this machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS to play now.");
}
const char* launcher_bios_prepare_button(const LauncherModel* m) {
    return or_default(m ? m->host.prepare_bios_button : nullptr, "Prepare BIOS");
}
void launcher_ask_fmv_optimize(LauncherModel* m) {
    if (m && !m->job_running && m->host.optimize_fmv) m->fmv_optimize_prompt_open = 1;
}
void launcher_cancel_fmv_optimize(LauncherModel* m) {
    if (m) m->fmv_optimize_prompt_open = 0;
}
void launcher_ask_regenerate(LauncherModel* m) {
    if (m && !m->job_running && m->host.apply_fmv_timing) m->fmv_timing_prompt_open = 1;
}
void launcher_cancel_regenerate(LauncherModel* m) {
    if (m) m->fmv_timing_prompt_open = 0;
}

}  // namespace vantor::launcher
