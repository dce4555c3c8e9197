/*
 * Decides what a PLAY click leads to and words the tooltip of a disabled PLAY. A click passes the
 * checks in a fixed order, BIOS, then ROM patch, then mod preparation, and the first one that
 * fails ends it. The result is left in the model: action 1 to launch, screen 4 for a patch or mod
 * problem, or no change while a background job runs. The same enabled test serves the button and
 * the click.
 */
#include "shell/footer_play.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace vantor::launcher::online {
namespace {

// Null or empty buffers are ignored, null text clears the line, and long text is truncated.
void set_status(char* out, size_t size, const char* text) {
    if (out && size) std::snprintf(out, size, "%s", text ? text : "");
}
const char* noun(const LauncherModel* m) {
    return m->host.file_noun && *m->host.file_noun ? m->host.file_noun : "ROM";
}
bool catalog_wants_async(const CorvaneLauncherCModProvider* p) { return p && p->mod_background_prepare; }

}  // namespace

void footer_play_click(LauncherModel* m, const PlayServices& svc, LauncherModCommitJob* job, char* mod_status,
                       size_t mod_status_size) {
    if (!m || !footer_play_enabled(m)) return;
    // PLAY is also enabled when only the BIOS prompt can help, so this has to come first;
    // otherwise such a click would carry on towards a launch.
    if (launcher_play_needs_bios_action(m)) {
        launcher_show_bios_play_prompt(m);
        return;
    }
    // The preparation is the first operand, so it runs on each click that gets here. Its failure
    // stops the launch only when patching is both supported and switched on.
    if (!launcher_prepare_patched_rom(m) && m->rom_patch_supported && m->settings.rom_patch_enabled) {
        m->screen = 4;  // the patch row says why
        return;
    }
    const CorvaneLauncherCModProvider* mods = m->host.mod_provider;
    // A null validator counts as a pass, and mods are not prepared on this path.
    if (!job) {
        // Without the job object the last check still decides: the game starts only on 1.
        if (svc.validate_launch_content && svc.validate_launch_content(m) != 1) return;
        m->action = 1;
        return;
    }
    if (!mods) {
        m->action = 1;
        return;
    }
    // With a game already running, RESUME skips the background path and uses the synchronous
    // preparation below.
    if (catalog_wants_async(mods) && !m->host.game_running && svc.prepare_async) {
        const int r = svc.prepare_async(m, job);
        // A result of 2 changes nothing here: the job goes on and the launch waits for it. Any
        // other value except 1 opens screen 4.
        if (r == 1) m->action = 1;
        else if (r != 2) m->screen = 4;
        return;
    }
    if (!mods->mod_prepare_for_play) {
        m->action = 1;
        return;
    }
    if (mods->mod_prepare_for_play(mods->context, launcher_launch_rom_path(m))) {
        set_status(mod_status, mod_status_size, "");
        m->action = 1;
        return;
    }
    // The reason is copied into both the job and the status line, with a general sentence when the
    // provider gives null or an empty string.
    const char* why = mods->mod_last_error ? mods->mod_last_error(mods->context) : nullptr;
    if (!why || !*why) why = "The mod operation failed.";
    std::snprintf(job->prepare_error, sizeof job->prepare_error, "%s", why);
    job->prepare_failed = 1;
    set_status(mod_status, mod_status_size, why);
    m->screen = 4;
}

bool footer_play_enabled(const LauncherModel* m) {
    return m && (launcher_can_play(m) || launcher_play_needs_bios_action(m));
}

// The order matters, since later tests assume the earlier ones passed: BIOS first, then a loaded
// ROM, then the disc verdict, then a running setup job.
std::string footer_play_disabled_reason(const LauncherModel* m) {
    if (!m) return "Select a valid ROM first";
    char buf[1200];
    const char* required = m->host.supplied_bios_name;
    if (required && *required && launcher_bios_blocks_play(m)) {
        std::snprintf(buf, sizeof buf, "Select the %s first", required);
        return buf;
    }
    if (launcher_platform_needs_bios(m) && !m->bios_usable) {
        // Only the PlayStation profile has a bundled OpenBIOS to fall back on.
        const bool openbios = m->platform_profile && std::strcmp(m->platform_profile->short_id, "psx") == 0;
        return openbios ? "Select a valid BIOS first (or Use OpenBIOS)." : "Select a valid BIOS first.";
    }
    // A SHA-1 text of "--" counts as no ROM, even if a path is set.
    if (!m->rom_loaded || !m->rom_path[0] || !std::strcmp(m->rom_sha1_hex, "--")) {
        std::snprintf(buf, sizeof buf, "Select a valid %s first", noun(m));
        return buf;
    }
    if (launcher_is_disc_platform(m) && m->disc_info.verdict != 1) {
        std::snprintf(buf, sizeof buf, "Select a verified %s first", noun(m));
        return buf;
    }
    if (m->job_running) return "Wait for the current setup job to finish";
    char status[64];
    launcher_rom_status_text(m, status, sizeof status);
    // With a notice, the tooltip has two lines, the ROM status and then the notice. Without one,
    // the status text is dropped in favour of the general sentence below.
    if (m->notice[0]) {
        std::snprintf(buf, sizeof buf, "%s\n%s", status, m->notice);
        return buf;
    }
    std::snprintf(buf, sizeof buf, "Select a valid %s first", noun(m));
    return buf;
}

}  // namespace vantor::launcher::online
