// The BIOS selection, the host's verdict on it, and the questions the pages ask before they
// enable PLAY, the setup wizard's finish, the mod pages and netplay.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "model/launcher_model.h"

namespace vantor::launcher {
namespace {

// Joins a relative path to the working directory without resolving dots or links. The path comes
// back as given when getcwd fails or the joined form reaches 260 characters; null or empty gives
// "", which launcher_set_bios_path stores as no selection.
std::string absolute(const char* path) {
    if (!path || !*path) return "";
    if (path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return path;
    std::string r = std::string(cwd) + "/" + path;
    return r.size() < 260 ? r : std::string(path);
}

// Equal spelling matches even when no such file exists. Otherwise both must stat, and device plus
// inode decide, so a link to the selected file counts as the same one.
bool same_file(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat sa{}, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Prefers validate_bios, which also gets the ROM path, over check_bios. The latter is called
// untested, so callers first make sure that one of the two is set. Zero means the check itself
// failed; v is zeroed beforehand so fields the host leaves alone read as 0.
int run_check(LauncherModel* m, const char* bios, CorvaneLauncherCBiosCheck* v) {
    std::memset(v, 0, sizeof *v);
    if (m->host.validate_bios)
        return m->host.validate_bios(m->host.validate_bios_context, bios, m->rom_loaded ? m->rom_path : "", v);
    return m->host.check_bios(bios, v, 0, v);
}

// Verdicts 0 and 3 hold back a disc platform. Other values pass here, while the mod and netplay
// questions below insist on 1.
bool disc_verdict_blocks(const LauncherModel* m) {
    return launcher_is_disc_platform(m) && (m->disc_info.verdict == 0 || m->disc_info.verdict == 3);
}
bool size_unreadable(const LauncherModel* m) { return std::strcmp(m->rom_size_text, "--") == 0; }

// Ends an import whose settings.bios_path the caller has already written; the recheck reads that
// field, so accepting before writing it would judge the old selection.
void accept(LauncherModel* m) {
    m->pending_bios_path[0] = 0;
    m->previous_bios_saved = 0;
    m->previous_bios_path[0] = 0;
    launcher_check_bios(m);
    launcher_save_selection_cfgs(m);
}

}  // namespace

void launcher_check_bios(LauncherModel* m) {
    if (!m) return;
    // Everything is cleared first so that no early return below leaves part of an older verdict
    // standing.
    m->bios_usable = m->bios_second_flag = m->bios_needs_prepare = m->bios_builtin = m->bios_import_refused = 0;
    m->bios_message[0] = 0;
    if (!launcher_platform_needs_bios(m)) {
        m->bios_usable = 1;
        return;
    }
    const char* bios = m->settings.bios_path;
    // With no host check to ask, an empty path stands for OpenBIOS and a named file only has to
    // open for reading; its contents are not examined.
    if (!m->host.validate_bios && !m->host.check_bios) {
        if (!*bios) {
            m->bios_usable = 1;
            launcher_copy_text(m->bios_message, 256, "Using OpenBIOS.");
        } else if (FILE* f = std::fopen(bios, "rb")) {
            std::fclose(f);
            m->bios_usable = 1;
        } else {
            launcher_copy_text(m->bios_message, 256, "BIOS file not found.");
        }
        return;
    }
    CorvaneLauncherCBiosCheck v;
    if (!run_check(m, bios, &v)) {
        launcher_copy_text(m->bios_message, 256, "BIOS verification failed.");
        return;
    }
    // The host filled this buffer, so a NUL is forced into its last byte before it is read as a
    // string.
    v.message[sizeof v.message - 1] = 0;
    m->bios_builtin = v.builtin ? 1 : 0;
    m->bios_usable = (v.usable || v.builtin) ? 1 : 0;
    m->bios_second_flag = v.second_flag;
    // An empty selection has no file to prepare, so the host's needs_prepare counts only with a
    // path.
    m->bios_needs_prepare = (*bios && v.needs_prepare) ? 1 : 0;
    if (v.message[0]) launcher_copy_text(m->bios_message, 256, v.message);
    else if (!*bios && m->bios_usable && !m->host.supplied_bios_name)
        launcher_copy_text(m->bios_message, 256, "Using OpenBIOS.");
}

// Unlike launcher_import_bios this stores the path whatever the verdict: the check afterwards only
// records whether it is usable. Any import still pending is forgotten.
void launcher_set_bios_path(LauncherModel* m, const char* path) {
    if (!m) return;
    launcher_copy_text(m->settings.bios_path, 512, absolute(path).c_str());
    m->pending_bios_path[0] = 0;
    m->previous_bios_saved = 0;
    m->previous_bios_path[0] = 0;
    m->bios_import_refused = 0;
    launcher_check_bios(m);
    launcher_save_selection_cfgs(m);
}

// A null or empty path asks to go back to no file. Otherwise the verdict decides: usable as it
// stands is accepted and saved, neither usable nor preparable is refused, and a file that needs
// preparing is held pending.
void launcher_import_bios(LauncherModel* m, const char* path) {
    if (!m) return;
    std::string candidate;
    if (!path || !*path) {
        if (!m->settings.bios_path[0]) return;
    } else {
        // 511 characters plus the NUL fill the 512-byte path fields exactly.
        candidate = absolute(path).substr(0, 511);
        // The same file again, however it is spelled: nothing to do.
        if (m->settings.bios_path[0] && same_file(candidate, m->settings.bios_path)) return;
    }
    if (!m->host.validate_bios && !m->host.check_bios) {
        launcher_copy_text(m->settings.bios_path, 512, candidate.c_str());
        accept(m);
        return;
    }
    CorvaneLauncherCBiosCheck v;
    int r = run_check(m, candidate.c_str(), &v);
    v.message[sizeof v.message - 1] = 0;
    // A failed check does not refuse a named file: it drops out of this chain to the pending step
    // below. An empty choice is accepted even then.
    if (!r) {
        launcher_copy_text(v.message, sizeof v.message, "BIOS verification failed.");
        v.usable = 0;
        if (!candidate.empty()) v.needs_prepare = 1;
        if (candidate.empty()) {
            m->settings.bios_path[0] = 0;
            accept(m);
            return;
        }
    } else if (candidate.empty()) {
        m->settings.bios_path[0] = 0;
        accept(m);
        return;
    } else if (!v.usable && !v.needs_prepare) {
        launcher_copy_text(m->bios_message, 256, v.message[0] ? v.message : "That file is not a usable BIOS.");
        // Only the message and this flag change; bios_path and the usable flags still describe the
        // earlier selection.
        m->bios_import_refused = 1;
        return;
    } else if (v.usable && !v.needs_prepare) {
        launcher_copy_text(m->settings.bios_path, 512, candidate.c_str());
        accept(m);
        return;
    }
    // Needs preparing before it can be used: hold it pending.
    launcher_copy_text(m->pending_bios_path, 512, candidate.c_str());
    launcher_copy_text(m->bios_message, 256,
                       v.message[0] ? v.message
                                    : "This retail BIOS is not compiled into the current build. Generate & rebuild "
                                      "to add it (or Use OpenBIOS).");
    // The wizard shows the candidate as the selection at once, without saving it. Outside the
    // wizard the selection stays put and a prompt opens instead.
    if (m->setup_wizard_open) {
        // Saved once only: with A selected, picking B and then C still keeps A as the previous
        // path.
        if (!m->previous_bios_saved) {
            launcher_copy_text(m->previous_bios_path, 512, m->settings.bios_path);
            m->previous_bios_saved = 1;
        }
        launcher_copy_text(m->settings.bios_path, 512, candidate.c_str());
        // The recheck clears bios_message, so the pending text is kept here and put back if the
        // recheck has nothing to say.
        char saved[256];
        launcher_copy_text(saved, sizeof saved, m->bios_message);
        launcher_check_bios(m);
        if (!m->bios_message[0]) launcher_copy_text(m->bios_message, 256, saved);
        return;
    }
    m->switch_bios_prompt_open = 1;
}

void launcher_close_switch_bios_prompt(LauncherModel* m) {
    if (!m) return;
    m->switch_bios_prompt_open = 0;
    m->pending_bios_path[0] = 0;
    if (m->return_to_wizard) {
        m->return_to_wizard = 0;
        m->setup_wizard_open = 1;
    }
    // The pending file's message replaced the selection's own, so the verdict is worked out again.
    launcher_check_bios(m);
}

void launcher_show_bios_play_prompt(LauncherModel* m) {
    if (m) m->bios_play_prompt_open = 1;
}
void launcher_dismiss_bios_play_prompt(LauncherModel* m) {
    if (m) m->bios_play_prompt_open = 0;
}
void launcher_use_open_bios(LauncherModel* m) {
    if (!m) return;
    m->bios_play_prompt_open = 0;
    launcher_import_bios(m, nullptr);
}

// Not the same as blocking: a usable file from disk gives 1 here and 0 from
// launcher_bios_blocks_play.
int launcher_bios_not_builtin(const LauncherModel* m) {
    return m && launcher_platform_needs_bios(m) && !m->bios_builtin ? 1 : 0;
}
int launcher_bios_blocks_play(const LauncherModel* m) {
    return m && launcher_platform_needs_bios(m) && !m->bios_builtin && !m->bios_usable ? 1 : 0;
}
int launcher_bios_needs_prepare(const LauncherModel* m) {
    return m && m->host.build_tools && launcher_platform_needs_bios(m) && m->settings.bios_path[0] &&
                   m->bios_needs_prepare
               ? 1
               : 0;
}
int launcher_can_prepare_bios(const LauncherModel* m) {
    return m && m->host.build_tools && m->host.prepare_bios ? 1 : 0;
}
// Answers 0 while a job, the ROM or the disc is what holds things up. A BIOS that needs preparing
// gives 1 even if launcher_can_play agrees to start, since that one looks only at bios_usable.
int launcher_play_needs_bios_action(const LauncherModel* m) {
    if (!m || !launcher_platform_needs_bios(m) || m->job_running || !m->rom_loaded || size_unreadable(m) ||
        disc_verdict_blocks(m))
        return 0;
    if (!m->settings.bios_path[0]) return 0;
    if (m->bios_needs_prepare) return 1;
    if (!m->host.supplied_bios_name && !m->bios_usable) return 1;
    return 0;
}
int launcher_can_play(const LauncherModel* m) {
    if (!m || !m->rom_loaded || size_unreadable(m)) return 0;
    if (m->rom_patch_supported && m->settings.rom_patch_enabled && !m->settings.rom_patch_path[0]) return 0;
    if (disc_verdict_blocks(m)) return 0;
    // Only a platform without discs that has a reference identity demands a verified ROM; with no
    // identity to compare, any loaded ROM may pass.
    if (!launcher_is_disc_platform(m) && launcher_has_rom_identity(m) && m->rom_status != kRomVerified) return 0;
    if (launcher_platform_needs_bios(m) && !m->bios_usable) return 0;
    return m->job_running ? 0 : 1;
}
// Differs from launcher_can_play: ROM status and the patch setting are not asked about, but a
// multi-disc set must be whole and a required build must be ready.
int launcher_setup_complete(const LauncherModel* m) {
    if (!m || m->job_running || !m->rom_loaded || !m->rom_path[0]) return 0;
    if (launcher_platform_needs_bios(m) && !m->bios_usable) return 0;
    if (m->disc_slot_count > 1) {
        for (int i = 0; i < m->disc_slot_count; ++i) {
            if (!launcher_disc_present(m, i)) return 0;
        }
    }
    if (m->host.build_required && !m->build_output_ready) return 0;
    if (disc_verdict_blocks(m)) return 0;
    if (launcher_is_disc_platform(m) && m->host.netplay_enabled && !m->disc_info.tracks_ok) return 0;
    return 1;
}
void launcher_finish_setup(LauncherModel* m) {
    if (!launcher_setup_complete(m)) return;
    launcher_save_selection_cfgs(m);
    m->setup_wizard_open = 0;
    m->job_status[0] = 0;
    m->launcher_notice[0] = 0;
}
int launcher_mods_editable(const LauncherModel* m) {
    if (!m || m->closing || m->job_running) return 0;
    if (launcher_is_disc_platform(m) && !(m->rom_loaded && m->rom_path[0] && m->disc_info.verdict == 1)) return 0;
    return 1;
}
int launcher_netplay_available(const LauncherModel* m) {
    if (!m || !m->netplay_available) return 0;
    if (launcher_is_disc_platform(m) &&
        !(m->rom_loaded && m->disc_info.verdict == 1 && m->disc_info.tracks_ok && m->disc_info.netplay_id[0]))
        return 0;
    return 1;
}

}  // namespace vantor::launcher
