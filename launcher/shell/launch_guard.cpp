/*
 * Holds back a launch that the mod provider or the BIOS check refuses, and turns exceptions from a
 * mod callback into an error text. validate_launch_content asks the mod provider first and the
 * BIOS check second; the first refusal leaves its message in the status text.
 * run_mod_prepare_guarded reports into the job instead.
 */
#include "shell/launch_guard.h"

#include <cstdio>
#include <exception>

#include "model/settings_accessors.h"

namespace vantor::launcher {

void set_mod_operation_error(LauncherModel* model) {
    if (!model) return;
    const CorvaneLauncherCModProvider* p = model->mod_provider;
    const char* text = nullptr;
    if (p && p->mod_last_error) text = p->mod_last_error(p->context);
    launcher_copy_text(model->status_text, sizeof model->status_text,
                       text && *text ? text : "The mod operation failed.");
}

// Returns 1 to go ahead and 0 to refuse. A null model, a missing callback or a host that needs no
// BIOS counts as no objection.
int validate_launch_content(LauncherModel* model) {
    if (!model) return 1;
    const CorvaneLauncherCModProvider* p = model->mod_provider;
    if (p && p->mod_prepare_for_play) {
        const char* rom = launcher_launch_rom_path(model);
        if (!p->mod_prepare_for_play(p->context, rom ? rom : "")) {
            set_mod_operation_error(model);
            return 0;
        }
    }
    if (model->host.needs_bios && model->host.validate_bios) {
        // The check has to run first, as bios_usable and bios_message are read right after it.
        launcher_check_bios(model);
        if (!model->bios_usable) {
            launcher_copy_text(model->status_text, sizeof model->status_text, model->bios_message);
            return 0;
        }
    }
    return 1;
}

// On failure the token is left untouched and false is returned. The job and the token may both be
// null; then only the return value tells the outcome.
bool run_mod_prepare_guarded(LauncherModCommitJob* job, void* context, ModTokenFn operation, uint64_t* token) {
    auto fail = [job](const char* text) {
        if (job) {
            std::snprintf(job->prepare_error, sizeof job->prepare_error, "%s", text);
            job->prepare_failed = 1;
        }
        return false;
    };
    if (!operation) return fail("The mod operation failed.");
    try {
        const uint64_t t = operation(context);
        if (token) *token = t;
        return true;
    } catch (const std::exception& e) {
        return fail(e.what() && *e.what() ? e.what() : "The mod operation failed.");
    } catch (...) {
        return fail("The mod preparation callback raised an exception.");
    }
}

// This game's host has no netplay service, so the signed-in name never applies; the local
// player's name is shown.
const char* launcher_player_display_name(const LauncherModel* model) {
    if (!model) return "";
    return model->settings.player_name;
}

}  // namespace vantor::launcher
