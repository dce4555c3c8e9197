// The first-run setup window: the toolchain step for hosts that build on the player's machine,
// then BIOS and game file, and the progress modal while a build job runs.
#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <string>

#include "driver/run_config.h"
#include "model/settings_accessors.h"
#include "shell/pages.h"
#include "shell/picker_requests.h"

namespace vantor::launcher {

namespace {

// Derived from the host's platform name by family_of. It selects wording, headings and some file
// patterns in the wizard, while the need for a BIOS or a disc is asked of the model separately.
enum Family { kGeneric, kPlayStation, kGba, kSnes };

// Tries the part at each offset of the text, ignoring case. A null or empty text is never a match,
// even for an empty part. A part longer than the text fails at once, because i + k already exceeds
// n.
bool str_icontains(const char* text, const char* part) {
    if (!text || !*text || !part) return false;
    if (!*part) return true;
    const size_t n = std::strlen(text), k = std::strlen(part);
    for (size_t i = 0; i + k <= n; ++i) {
        size_t j = 0;
        while (j < k && std::tolower(static_cast<unsigned char>(text[i + j])) == std::tolower(static_cast<unsigned char>(part[j])))
            ++j;
        if (j == k) return true;
    }
    return false;
}

// The loop stops when either string ends, so the final comparison is true only if both ended
// together. ".BIN" equals ".bin", while ".bi" against ".bin" ends by comparing the terminator with
// 'n' and fails.
bool str_ieq(const char* a, const char* b) {
    if (!a || !b) return false;
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

// Matches on fragments, so a longer name such as "Sony PlayStation" still finds its family. A null
// name matches nothing and falls through to kGeneric.
Family family_of(const LauncherModel* m) {
    const char* name = m->host.platform_name;
    if (str_icontains(name, "PLAYSTATION") || str_icontains(name, "PSX") || str_icontains(name, "PS1")) return kPlayStation;
    if (str_icontains(name, "GAME BOY ADVANCE") || str_icontains(name, "GBA")) return kGba;
    if (str_icontains(name, "SUPER NINTENDO") || str_icontains(name, "SNES")) return kSnes;
    return kGeneric;
}

// Supplies readable words for the sentences below when the model has no title or noun. The result
// may point into the model, so it is good only while that field is left unchanged.
const char* title_of(const LauncherModel* m) { return m->title[0] ? m->title : "this game"; }
const char* noun_of(const LauncherModel* m) { return m->file_noun[0] ? m->file_noun : "ROM"; }

// The two flags are independent: ok picks the "OK" or "Needed" mark, and chosen picks the colour
// of the value. A picked file that was not accepted shows "Needed" beside normal text, while a
// usable default shows "OK" beside muted text. The closing SameLine leaves the cursor on the row,
// so the caller's button lands there.
void ok_line(bool ok, const char* value, bool chosen, float width, const LauncherTheme& theme) {
    ui_text_colored(theme_colour(theme, ok ? kColOk : kColWarning), ok ? "OK" : "Needed");
    ImGui::SameLine();
    char fitted[320];
    fit_text_tail_to_width(value, width, fitted, sizeof fitted);
    ui_text_colored(theme_colour(theme, chosen ? kColText : kColMutedText), fitted);
    ImGui::SameLine();
}

void draw_working_modal(LauncherModel* m, const LauncherTheme& theme) {
    const char* label = m->host.build_tool_name;
    // The running job's own title comes first, then the host's build tool name if it is set and
    // not empty, then plain "Setup".
    ui_text_colored(theme_colour(theme, kColAccent), m->job_title[0] ? m->job_title : label && *label ? label : "Setup");
    char line[256];
    std::snprintf(line, sizeof line, "Please wait \xE2\x80\x94 %s is working. Do not close this window.", title_of(m));
    const ImVec4 muted = theme_colour(theme, kColMutedText);
    ui_text_wrapped(line, &muted);
    ImGui::Dummy(ImVec2(0, 14));
    const char* status = m->job_status[0] ? m->job_status : "Working\xE2\x80\xA6";
    const float width = ImGui::GetContentRegionAvail().x;
    // Room for two lines of status, with one pixel of slack for the height comparisons. Longer
    // text is cut to this height.
    const float h = 2 * ImGui::GetTextLineHeight() + 1;
    // The warning colour is decided from the wording alone and is case sensitive: "WARNING" must
    // open the status, while the other two phrases may stand anywhere in it. Rewording a job's
    // message can therefore change its colour.
    const bool warn = std::strncmp(status, "WARNING", 7) == 0 || std::strstr(status, "Do not close") ||
                      std::strstr(status, "DO NOT");
    const ImVec4 colour = theme_colour(theme, warn ? kColWarning : kColAccent);
    std::string shown = status;
    if (ImGui::CalcTextSize(status, nullptr, false, width).y > h) {
        // The longest prefix ending on a character boundary that still fits with an ellipsis.
        size_t lo = 0, hi = shown.size();
        // Binary search over byte counts, where lo is the largest count known to fit and hi the
        // largest still possible. The midpoint rounds up so that lo = mid makes progress: with lo
        // 4 and hi 5 it tries 5, while rounding down would try 4 for ever.
        while (lo < hi) {
            const size_t mid = (lo + hi + 1) / 2;
            const size_t cut = utf8_fit_prefix(status, mid);
            const std::string t = std::string(status, cut) + "\xE2\x80\xA6";
            if (ImGui::CalcTextSize(t.c_str(), nullptr, false, width).y <= h) lo = mid;
            else hi = mid - 1;
        }
        // The search settles on a byte count that may fall inside a multi-byte character, so the
        // cut is taken back to a boundary once more here.
        shown = std::string(status, utf8_fit_prefix(status, lo)) + "\xE2\x80\xA6";
    }
    const float top = ImGui::GetCursorPosY();
    ui_text_wrapped(shown.c_str(), &colour);
    // The cursor goes to a fixed offset whatever the text used, so the progress bar does not jump
    // when the status changes between one line and two.
    ImGui::SetCursorPosY(top + h);
    ImGui::Dummy(ImVec2(0, 8));
    // A negative job_progress means there is no fraction to show, and job_spinner drives the bar
    // instead. Zero counts as real progress and shows an empty bar.
    ImGui::ProgressBar(m->job_progress >= 0 ? m->job_progress : m->job_spinner, ImVec2(-1, 14), "");
    if (m->launcher_notice[0]) {
        ImGui::Dummy(ImVec2(0, 8));
        const ImVec4 w = theme_colour(theme, kColWarning);
        ui_text_wrapped(m->launcher_notice, &w);
    }
}

// Called in each frame that shows a running job. The popup is opened only if it is not open yet,
// but it must be submitted every time to stay on screen.
void open_working_modal(LauncherModel* m, const LauncherTheme& theme) {
    if (!ImGui::IsPopupOpen("Setup progress")) ImGui::OpenPopup("Setup progress");
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The SetNextWindow calls apply to the next window begun, so they have to come before
    // BeginPopupModal. The pivot of one half puts the window's middle, not its corner, on the
    // centre of the viewport.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(480, 0));
    // The null second argument leaves out the close button, so the window offers no way to dismiss
    // a running job. EndPopup belongs only to a Begin that returned true.
    if (ImGui::BeginPopupModal("Setup progress", nullptr,
                               ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize)) {
        draw_working_modal(m, theme);
        ImGui::EndPopup();
    }
}

// Returns the first obstacle to confirming, or null when none of these checks finds one. The text
// "noun" is a marker rather than a message: draw_main_buttons recognises it and writes "Select a
// ROM first" with the model's own noun. A new reason must not reuse that word.
const char* confirm_block_reason(const LauncherModel* m) {
    if (!m->rom_loaded || !m->rom_path[0]) return "noun";
    if (m->job_running) return "Wait for the current job to finish";
    if (launcher_platform_needs_bios(m)) {
        // Tested ahead of the general usability check so that the player reads the remedy for this
        // BIOS instead of the vaguer "BIOS check required".
        if (m->bios_needs_prepare)
            return launcher_can_prepare_bios(m) ? "Prepare this BIOS first, or switch to OpenBIOS"
                                                : "Generate & rebuild with this BIOS first, or switch to OpenBIOS";
        if (!m->bios_usable) return "BIOS check required";
    }
    // The track layout blocks confirmation only where netplay is enabled on a disc platform. Other
    // hosts pass this point without accepted tracks.
    if (m->host.netplay_enabled && launcher_is_disc_platform(m) && !m->disc_info.tracks_ok)
        return "Disc mount / track layout not accepted";
    return nullptr;
}

const char* const kToolchainRepo = "https://github.com/Farrowline/halvard-toolchains";
const char* const kToolchainReleases = "https://github.com/Farrowline/halvard-toolchains/releases";
const char* const kDumpToolPage = "https://github.com/superg/redumper";
// Shared by the tooltip of the multi-disc step and the PlayStation text of the single-file step.
// The latter formats it with a further sentence into a 512-byte buffer, so text added here can be
// cut off there.
const char* const kDiscNote =
    "Disc games of the tarnwell family need a full dump: a .cue sheet with its .bin tracks, a .chd compressed dump, or "
    "an official re-release image (.car). A single-track .bin or .iso cannot be turned into a multitrack disc. "
    "Redump-style dumps are the usual source; redumper makes them from your own discs. Always point Generate at the "
    ".cue when one exists.";

// A text link: accent coloured, the address as its tooltip, opened in the desktop browser on a
// click (http and https addresses only).
void wizard_link(const char* label, const char* url, const LauncherTheme& theme) {
    ui_text_colored(theme_colour(theme, kColAccent), label);
    ui_record("link", label);
    // The hover and click tests ask about the last submitted item, which has to be the label. An
    // item drawn in between would take over the link's behaviour.
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SetTooltip("%s", url);
    }
    // The prefix check is case sensitive. An address with any other scheme still shows its
    // tooltip, but a click on it does nothing.
    if (ImGui::IsItemClicked() && (std::strncmp(url, "https://", 8) == 0 || std::strncmp(url, "http://", 7) == 0))
        launcher_open_folder(url);
}

// The toolchain page and the main page both end with these two texts. They are independent, so a
// status in the OK colour and a notice in the warning colour can appear together.
void result_and_notice(const LauncherModel* m, const LauncherTheme& theme) {
    if (m->job_status[0]) {
        ImGui::Dummy(ImVec2(0, 8));
        const ImVec4 c = theme_colour(theme, kColOk);
        ui_text_wrapped(m->job_status, &c);
    }
    if (m->launcher_notice[0]) {
        ImGui::Dummy(ImVec2(0, 6));
        const ImVec4 c = theme_colour(theme, kColWarning);
        ui_text_wrapped(m->launcher_notice, &c);
    }
}

// Only stores the chosen zip, and no job starts until the page's Next button is pressed. A null
// path keeps the earlier choice and its notice. The copy is cut to the array's size and always
// terminated.
void on_wizard_content_picked(LauncherModel* m, const char* path) {
    if (!path) return;
    std::snprintf(m->toolchain_archive_path, sizeof m->toolchain_archive_path, "%s", path);
    m->launcher_notice[0] = 0;
}

// Returns true when a job started (the caller closes the wizard for the progress modal).
bool draw_toolchain_step(LauncherModel* m, const LauncherTheme& theme) {
    // The page becomes an update offer only if a newer pack exists, the installed one works and
    // the player has not chosen to keep it. If any of these fails, it reads as a first
    // installation.
    const bool update = m->toolchain_update_available && m->toolchain_ready && !m->toolchain_keep_current;
    const ImVec4 muted = theme_colour(theme, kColMutedText);
    // One buffer serves all the formatted lines on this page, so each text must be drawn before
    // the next snprintf overwrites it.
    char text[512];
    ui_text_colored(theme_colour(theme, kColAccent), update ? "Toolchain update" : "Build tools");
    if (update)
        std::snprintf(text, sizeof text,
                      "%s found a newer portable cmake/clang pack. Update now (recommended), keep your current install for "
                      "this session, or install from an offline zip.",
                      title_of(m));
    else
        std::snprintf(text, sizeof text,
                      "%s builds game sources on your machine. Install the portable cmake/clang pack (cmake-clang-v1), or "
                      "provide a matching zip for offline setup.",
                      title_of(m));
    ui_text_wrapped(text, &muted);
    ImGui::Dummy(ImVec2(0, 12));
    ui_text("1. Portable toolchain");
    ui_text_wrapped("Automatic download pulls the latest cmake-clang-v1 release and caches it for reuse across titles (no "
                    "per-game version pin). Uncheck to browse a local zip instead (for offline machines, grab a release "
                    "asset from the repo below).",
                    &muted);
    // Shown as soon as either version is known. The unknown side gets a dash, so a first
    // installation can read "Installed: —   Latest: v3".
    if (update || m->toolchain_installed_version[0] || m->toolchain_available_version[0]) {
        ImGui::Dummy(ImVec2(0, 4));
        std::snprintf(text, sizeof text, "Installed: %s   Latest: %s",
                      m->toolchain_installed_version[0] ? m->toolchain_installed_version : "\xE2\x80\x94",
                      m->toolchain_available_version[0] ? m->toolchain_available_version : "\xE2\x80\x94");
        ui_text_colored(theme_colour(theme, update ? kColWarning : kColOk), text);
    }
    ImGui::Dummy(ImVec2(0, 4));
    ui_text_colored(muted, "Source / manual download:");
    ImGui::SameLine();
    wizard_link("Farrowline/halvard-toolchains", kToolchainRepo, theme);
    ImGui::Dummy(ImVec2(0, 6));
    // The checkbox edits a bool, while the model keeps the setting as a number, so the value is
    // copied out and written back only on a change.
    bool automatic = m->toolchain_auto_download != 0;
    if (ui_checkbox(update ? "Download toolchain update##tc" : "Download latest portable toolchain##tc", &automatic)) {
        m->toolchain_auto_download = automatic ? 1 : 0;
        // Turning the download on drops the notice, which may concern a zip that no longer
        // matters. Turning it off leaves the notice in place.
        if (automatic) m->launcher_notice[0] = 0;
    }
    // Reads the model rather than a value taken before the checkbox, so the zip section appears or
    // vanishes in the frame of the click.
    if (!m->toolchain_auto_download) {
        ImGui::Dummy(ImVec2(0, 8));
        ui_text("Toolchain zip");
        ui_text_wrapped("Select a cmake-clang-v1-*.zip from Farrowline/halvard-toolchains releases.", &muted);
        wizard_link("Open halvard-toolchains releases", kToolchainReleases, theme);
        ImGui::Dummy(ImVec2(0, 4));
        const bool chosen = m->toolchain_archive_path[0] != 0;
        ok_line(chosen, chosen ? m->toolchain_archive_path : "(none selected)", chosen, 320, theme);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
        if (ui_button("Browse zip\xE2\x80\xA6##tc", ImVec2(128, 32))) {
            PickerRequest r;
            r.kind = 0;
            r.title = "Select cmake-clang-v1 toolchain zip";
            r.patterns = {"*.zip"};
            r.filter_description = "Toolchain zip archives";
            // A second browse starts from the earlier choice. Without one, the request's start
            // path keeps its default.
            if (chosen) r.start_path = m->toolchain_archive_path;
            r.in_wizard = true;
            // The callback holds the model pointer by value and not the local request, so it stays
            // usable after this function returns, provided the model lives on.
            r.on_result = [m](const char* path) { on_wizard_content_picked(m, path); };
            dispatch_picker_request(m, &r);
        }
        ImGui::PopStyleVar();
    }
    result_and_notice(m, theme);
    ImGui::Dummy(ImVec2(0, 14));
    // One test both enables the button and decides whether a reason is passed, so the explanation
    // goes only with the disabled state.
    const bool ready = launcher_toolchain_ready(m) != 0;
    if (ui_button(update ? "Update##tc_next" : "Next##tc_next", ImVec2(140, 34), ready,
                  ready ? nullptr : "Enable automatic download or select a toolchain zip")) {
        launcher_start_toolchain(m);
        // Starting is a request that may not lead to a job, so the flag is read back. If it is
        // still clear, the page stays open and result_and_notice can show what the model reports.
        if (m->job_running) return true;
    }
    // Skipping makes sense only with a working toolchain to fall back on, which the update
    // condition includes.
    if (update) {
        ImGui::SameLine();
        if (ui_button("Skip for now##tc_skip", ImVec2(140, 34))) launcher_skip_toolchain_update(m);
        ui_item_tooltip("Keep the installed toolchain for this session.");
    }
    return false;
}

// Used in place of the single-file step when the game has more than one disc. The caller supplies
// the step number, which is 2 after a BIOS step and 1 otherwise.
void draw_disc_step(LauncherModel* m, const LauncherTheme& theme, int step) {
    const int count = launcher_disc_count(m);
    const int present = launcher_disc_present_count(m);
    const ImVec4 muted = theme_colour(theme, kColMutedText);
    char text[600];
    std::snprintf(text, sizeof text, "%d. Disc images (%d)", step, count);
    ui_text(text);
    std::snprintf(text, sizeof text, "%d of %d located", present, count);
    ui_text_colored(theme_colour(theme, present == count ? kColOk : kColWarning), text);
    ImGui::SameLine();
    ui_text_colored(muted, "- all discs are required.");
    ImGui::SameLine();
    ui_text_colored(muted, "(?)");
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(32 * ImGui::GetFontSize());
        ImGui::TextUnformatted(kDiscNote);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    ui_record_tooltip(kDiscNote);
    const ImGuiStyle& style = ImGui::GetStyle();
    // The child window has no scrollbar, so it must be tall enough for every row. With a padding
    // of 8, rows of 24 and 3 discs, that is 2 * 8 + 3 * 24 = 88 pixels.
    const float height = 2 * style.WindowPadding.y + float(count) * ImGui::GetFrameHeightWithSpacing();
    // Static, so the array outlives this call and a picker that stays open can go on using it.
    static const char* const kDiscPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
    if (ImGui::BeginChild("##setup_discs", ImVec2(-1, height), true, ImGuiWindowFlags_NoScrollbar)) {
        for (int j = 0; j < count; ++j) {
            // The rows share the button label "Browse". The row index on the ID stack keeps their
            // widget IDs apart; without it the buttons would collide.
            ImGui::PushID(j);
            const char* label = launcher_disc_label(m, j);
            ImGui::AlignTextToFramePadding();
            ui_text_colored(theme_colour(theme, kColText), label);
            ImGui::SameLine(72);
            // 88 is the width of the Browse button at the right edge, and 12 is the space kept
            // before it. The button's position and size below use the same 88, so change all of
            // them together.
            const float room = ImGui::GetContentRegionAvail().x - 88 - 12;
            char fitted[600];
            const char* path = launcher_disc_path(m, j);
            const char* expected = launcher_disc_file_name(m, j);
            // A located disc shows its path. Otherwise the expected file name appears in muted
            // text as a hint, even if a path is stored but its file was not found. With neither,
            // the row says that nothing is selected.
            if (launcher_disc_present(m, j) && path && *path) {
                fit_text_tail_to_width(path, room, fitted, sizeof fitted);
                ui_text_colored(theme_colour(theme, kColText), fitted);
                ui_item_tooltip(path);
            } else if (expected && *expected) {
                fit_text_tail_to_width(expected, room, fitted, sizeof fitted);
                ui_text_colored(muted, fitted);
                std::snprintf(text, sizeof text, "Look for a file named:\n%s", expected);
                ui_item_tooltip(text);
            } else {
                ui_text_colored(muted, "(not selected)");
            }
            ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 88);
            if (ui_button("Browse", ImVec2(88, 0))) {
                char title[96];
                std::snprintf(title, sizeof title, "Select %s (.cue/.bin/.car/.chd)", label);
                // The 6 is the number of entries in kDiscPatterns and has to follow that list. The
                // index j ties the answer to this row's disc.
                request_disc_slot_picker(m, j, title, kDiscPatterns, 6, "Disc image (.cue .bin .img .iso .car .chd)", true);
            }
            ImGui::PopID();
        }
    }
    // ImGui wants EndChild after every BeginChild, even one that returned false, so it stands
    // outside the if. Popups differ: there the End call belongs only to a true result.
    ImGui::EndChild();
    // The search needs one located disc as its starting point and at least one still missing. For
    // a set of 4, the button works with 1 to 3 located. At 0 it explains itself, and at 4 it is
    // disabled without a reason.
    const bool some = present >= 1 && present < count;
    if (ui_button("Find other discs", ImVec2(150, 28), some,
                  present == 0 ? "Pick one disc first, then this looks for the rest." : nullptr)) {
        // The outcome goes into job_status, which result_and_notice draws further down the page,
        // so the player sees it without a window of its own.
        const int found = launcher_find_disc_set(m);
        if (found > 0) std::snprintf(m->job_status, sizeof m->job_status, "Located %d more disc image(s).", found);
        else
            std::snprintf(m->job_status, sizeof m->job_status, "%s",
                          "No sibling disc images found next to the one you picked -- browse for them.");
    }
}

// The step for a game held in one file or opened through one disc image. The family sets the
// wording, while the picker's patterns come from the host or the platform profile.
void draw_game_file_step(LauncherModel* m, const LauncherTheme& theme, Family fam, int step) {
    const ImVec4 muted = theme_colour(theme, kColMutedText);
    char text[512];
    std::snprintf(text, sizeof text, "%d. %s image", step, noun_of(m));
    ui_text(text);
    if (fam == kPlayStation) {
        std::snprintf(text, sizeof text,
                      "%s The game checks the number of tracks on the disc, so a dump with every track is required.",
                      kDiscNote);
        ui_text_wrapped(text, &muted);
        wizard_link("Open redumper", kDumpToolPage, theme);
    } else {
        ui_text_wrapped(fam == kGba ? "Select your verified Game Boy Advance ROM (.gba)."
                        : fam == kSnes ? "Select your Super Nintendo ROM (.sfc / .smc)." : "Select your game ROM file.",
                        &muted);
    }
    const int verdict = m->disc_info.verdict;
    // The file counts as good once it is loaded and has a real size text, "--" being the
    // placeholder. On disc platforms a verdict of 0 or 3 also withholds the OK mark. Elsewhere the
    // verdict is ignored.
    const bool rom_ok = m->rom_loaded && std::strcmp(m->rom_size_text, "--") != 0 &&
                        !(launcher_is_disc_platform(m) && (verdict == 0 || verdict == 3));
    ok_line(rom_ok, m->rom_path[0] ? m->rom_path : "(none selected)", m->rom_path[0] != 0, 360, theme);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
    std::snprintf(text, sizeof text, "Browse %s##setup", noun_of(m));
    if (ui_button(text, ImVec2(128, 32))) {
        char title[96];
        if (fam == kPlayStation) std::snprintf(title, sizeof title, "Select %s (.cue/.bin/.car/.chd)", noun_of(m));
        else std::snprintf(title, sizeof title, "Select %s", noun_of(m));
        const char* const* list = nullptr;
        int count = 0;
        const char* filter = nullptr;
        // The host's own patterns win over those of the platform profile. List, count and filter
        // label are always taken from the same source, so the label describes the patterns in use.
        // With neither source the picker gets a null list and a count of 0.
        if (m->host.file_patterns && m->host.file_pattern_count > 0) {
            list = m->host.file_patterns, count = m->host.file_pattern_count, filter = m->host.file_filter_description;
        } else if (m->platform_profile && m->platform_profile->file_pattern_count > 0) {
            list = m->platform_profile->file_patterns, count = m->platform_profile->file_pattern_count,
            filter = m->platform_profile->file_filter_label;
        }
        request_rom_picker(m, title, list, count, filter, true);
    }
    ImGui::PopStyleVar();
}

// The generate or conversion step; true when it started a job.
bool draw_generate_step(LauncherModel* m, const LauncherTheme& theme, Family fam, int step) {
    const CorvaneLauncherCHost& h = m->host;
    const ImVec4 muted = theme_colour(theme, kColMutedText);
    const bool ps = fam == kPlayStation;
    char text[512];
    ImGui::Dummy(ImVec2(0, 12));
    std::snprintf(text, sizeof text, "%d. %s", step, ps ? "Generate from disc" : "Convert raw dump (optional)");
    ui_text_colored(theme_colour(theme, kColAccent), text);
    ui_text_wrapped(ps ? "Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) with the local "
                         "SDK, then verifies digests against the game identity. Always point Generate at the .cue when "
                         "one exists."
                       : "If your disc image is a raw dump that this game cannot boot directly, convert it here. Output "
                         "is written next to the game.",
                    &muted);
    // The host's tool name wins when it is set. "Generate & rebuild" needs both a rebuild hook and
    // the flag to build after preparing the disc. Only then does the family decide between
    // preparing a disc and converting a dump.
    const char* label = h.build_tool_name && *h.build_tool_name ? h.build_tool_name
                        : (h.build_after_disc_prepare && h.rebuild) ? "Generate & rebuild\xE2\x80\xA6"
                        : ps ? "Prepare disc\xE2\x80\xA6" : "Convert raw dump\xE2\x80\xA6";
    // A host with a prepare hook works on the game file already selected above. A host that got
    // here with only a rebuild hook asks for a file in its own picker and starts the job from the
    // answer.
    if (h.prepare_disc_progress || h.prepare_disc) {
        const bool ready = m->rom_loaded && m->rom_path[0] && std::strcmp(m->rom_size_text, "--") != 0;
        char tip[96];
        std::snprintf(tip, sizeof tip, "Select a verified %s first", noun_of(m));
        // The tip is passed only while the button is disabled, so an enabled button carries no
        // outdated instruction.
        if (ui_button(label, ImVec2(240, 32), ready, ready ? nullptr : tip)) launcher_start_disc_prepare(m, m->rom_path);
    } else if (ui_button(label, ImVec2(240, 32))) {
        PickerRequest r;
        r.kind = 0;
        r.title = ps ? "Select disc (.cue/.bin/.car)" : "Select raw disc dump to convert";
        r.patterns = ps ? std::vector<std::string>{"*.cue", "*.bin", "*.car"}
                        : std::vector<std::string>{"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};
        r.filter_description = ps ? "PlayStation disc (.cue/.bin/.car)" : "Disc dump";
        r.in_wizard = true;
        r.on_result = [m](const char* path) {
            // The answer may come after this step has returned. The job is then noticed at the
            // start of a later frame, when draw_setup_wizard_modal tests job_running.
            if (path) launcher_start_disc_prepare(m, path);
        };
        dispatch_picker_request(m, &r);
    }
    // Reports the state of the model rather than the click, so a start that was refused returns
    // false and leaves the wizard open.
    return m->job_running != 0;
}

// The main step's heading and explanation: a BIOS that needs preparing, a build that is ready,
// or a first setup. True when the step offers to prepare the BIOS.
bool draw_main_intro(LauncherModel* m, const LauncherTheme& theme) {
    const Family fam = family_of(m);
    const bool bios = launcher_platform_needs_bios(m) != 0;
    const bool generated = launcher_can_generate(m) != 0;
    const bool prepare = launcher_bios_needs_prepare(m) != 0;
    const bool has_generate = m->host.prepare_disc_progress || m->host.prepare_disc || m->host.rebuild;
    const ImVec4 muted = theme_colour(theme, kColMutedText);
    char text[512];
    bool offer_bios_prepare = false;
    // A BIOS that needs preparing comes before the other two headings, because it needs action
    // even in a build that is already generated.
    if (prepare) {
        // A BIOS that can be prepared on its own brings its title and text from the model.
        // Otherwise the only ways on are a rebuild with a disc image or a return to OpenBIOS.
        if (launcher_can_prepare_bios(m)) {
            ui_text_colored(theme_colour(theme, kColAccent), launcher_bios_prepare_title(m));
            ui_text_wrapped(launcher_bios_prepare_text(m), &muted);
        } else {
            ui_text_colored(theme_colour(theme, kColAccent), "Rebuild required for this BIOS");
            std::snprintf(text, sizeof text,
                          "%s was built against a different BIOS. Keep your selection below and choose Generate & "
                          "rebuild to compile this one in (you need a disc image for that), or switch back to OpenBIOS "
                          "to play now.",
                          title_of(m));
            ui_text_wrapped(text, &muted);
        }
        // This is the exact opposite of the condition under which draw_main_step shows the
        // generate step. The rebuild is therefore offered either there or among the bottom
        // buttons, never in both places.
        offer_bios_prepare = generated || !has_generate;
    } else if (generated) {
        if (bios) std::snprintf(text, sizeof text, "Confirm BIOS and %s", noun_of(m));
        else std::snprintf(text, sizeof text, "Confirm %s", noun_of(m));
        ui_text_colored(theme_colour(theme, kColAccent), text);
        if (bios && fam == kPlayStation)
            std::snprintf(text, sizeof text,
                          "This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a "
                          "Redump-style .cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS picks "
                          "were cleared from settings.",
                          title_of(m));
        else if (bios)
            std::snprintf(text, sizeof text,
                          "This build is already ready. Confirm a BIOS image and a playable %s below \xE2\x80\x94 "
                          "previous picks were cleared from settings.",
                          noun_of(m));
        else
            std::snprintf(text, sizeof text,
                          "This build is already ready. Confirm a playable %s below \xE2\x80\x94 the previous pick was "
                          "cleared from settings.",
                          noun_of(m));
        ui_text_wrapped(text, &muted);
    } else {
        ui_text_colored(theme_colour(theme, kColAccent), "Setup required");
        // Catches the families without a BIOS, apart from SNES, which has its own sentence further
        // down. The GBA, PlayStation and general branches below can therefore take it that a BIOS
        // is needed.
        if (!bios && fam != kSnes) {
            std::snprintf(text, sizeof text,
                          "%s needs a playable %s before you can launch. Pick your file below (you must legally own "
                          "this dump).",
                          title_of(m), noun_of(m));
        } else if (fam == kGba) {
            std::snprintf(text, sizeof text,
                          "%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both "
                          "below (you must legally own these dumps).",
                          title_of(m), noun_of(m));
        } else if (fam == kPlayStation) {
            std::snprintf(text, sizeof text, "%s needs a %s to launch. You must legally own the dumps.", title_of(m),
                          noun_of(m));
        } else if (fam == kSnes) {
            std::snprintf(text, sizeof text,
                          "%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must "
                          "legally own this dump).",
                          title_of(m), noun_of(m));
        } else {
            std::snprintf(text, sizeof text,
                          "%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must "
                          "legally own these dumps).",
                          title_of(m), noun_of(m));
        }
        ui_text_wrapped(text, &muted);
    }
    return offer_bios_prepare;
}

// Step 1 of the main step on consoles with a BIOS: what is chosen, Browse and (PlayStation) OpenBIOS.
void draw_bios_step(LauncherModel* m, const LauncherTheme& theme, Family fam) {
    // Called only when the platform needs a BIOS. The headings carry a fixed "1.", so this step
    // has to stay first, and the caller numbers the next one 2.
    const ImVec4 muted = theme_colour(theme, kColMutedText);
    char text[512];
    const char* picker = fam == kGba ? "Select GBA BIOS (gba_bios.bin)"
                         : fam == kPlayStation ? "Select PlayStation BIOS (SCPH1001.BIN)" : "Select BIOS file";
    const char* heading = fam == kGba ? "1. GBA BIOS (required)"
                          : fam == kPlayStation ? "1. PlayStation BIOS (optional)" : "1. BIOS";
    ui_text(heading);
    if (fam == kGba) {
        // The digest this build expects, not a fixed retail one.
        const std::string& digest = vantor::builtin_bios_sha1();
        // Only the first 8 characters of the digest are shown, followed by an ellipsis, and "any"
        // stands in when the build names none. The temporary string lives until the end of the
        // whole call, so its c_str() is still valid while snprintf reads it.
        std::snprintf(text, sizeof text,
                      "Browse for your gba_bios.bin dump (16 KB, SHA-1 %s). Setup packages do not ship a "
                      "redistributable GBA BIOS.",
                      digest.empty() ? "any" : (digest.substr(0, 8) + "\xE2\x80\xA6").c_str());
    } else {
        std::snprintf(text, sizeof text, "%s",
                      fam == kPlayStation
                          ? "Optional \xE2\x80\x94 OpenBIOS is used unless you browse for a retail dump (exactly 512 KB)."
                          : "Browse for a BIOS image required by this console.");
    }
    ui_text_wrapped(text, &muted);
    const bool chosen = m->settings.bios_path[0] != 0;
    // The mark follows bios_usable and not the presence of a path. A PlayStation host without a
    // chosen file can thus read "OK OpenBIOS" in muted text, while a chosen but unusable file
    // reads "Needed".
    ok_line(m->bios_usable != 0, chosen ? m->settings.bios_path : (fam == kPlayStation ? "OpenBIOS" : "(none selected)"),
            chosen, 300, theme);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
    if (ui_button("Browse BIOS##setup", ImVec2(120, 32))) request_bios_picker(m, picker, true);
    if (fam == kPlayStation) {
        ImGui::SameLine();
        // Enabled only while a file is chosen, since there is otherwise nothing to switch away
        // from. The disabled button gives that as its reason, and the tooltip below covers the
        // enabled case.
        if (ui_button("Use OpenBIOS##setup", ImVec2(128, 32), chosen, "OpenBIOS is already selected."))
            launcher_import_bios(m, "");
        if (chosen) ui_item_tooltip("Switch to bundled OpenBIOS (no rebuild).");
    }
    ImGui::PopStyleVar();
    if (m->bios_message[0]) {
        // Either flag is enough to turn the message into a warning; otherwise it stays muted.
        const ImVec4 c = theme_colour(theme, (m->bios_second_flag || m->bios_needs_prepare) ? kColWarning : kColMutedText);
        ui_text_wrapped(m->bios_message, &c);
    }
    ImGui::Dummy(ImVec2(0, 12));
}

// The main step's buttons: Back to the toolchain page, the BIOS preparation offer, or the
// confirmation (none while a required build has still to produce the game). True when a job started.
bool draw_main_buttons(LauncherModel* m, bool offer_bios_prepare, bool generated, bool bios) {
    // The toolchain page exists only for hosts with that step, so the others get no Back button.
    if (m->host.toolchain_step) {
        if (ui_button("Back", ImVec2(100, 34))) {
            m->setup_wizard_page = 0;
            // Clearing the choice to keep the current pack lets the update offer return on the
            // page being opened. The notice and status are cleared because both pages draw the
            // same two fields, and texts from this page would follow the player back.
            m->toolchain_keep_current = 0;
            m->launcher_notice[0] = 0;
            m->job_status[0] = 0;
        }
        ImGui::SameLine();
    }
    // This offer replaces the confirm button, so a BIOS awaiting preparation cannot be confirmed
    // past here. The player prepares it or goes back to OpenBIOS.
    if (offer_bios_prepare) {
        // A null reason means that a job may start, so the one pointer serves as both the enabled
        // state and the explanation.
        const char* why = launcher_job_block_reason(m);
        const char* label = launcher_can_prepare_bios(m) ? launcher_bios_prepare_button(m) : "Generate & rebuild";
        if (ui_button(label, ImVec2(220, 34), why == nullptr, why)) launcher_wizard_prepare_bios(m);
        ImGui::SameLine();
        if (ui_button("Use OpenBIOS", ImVec2(130, 34))) launcher_import_bios(m, "");
        ui_item_tooltip("Play now with the bundled OpenBIOS (no rebuild).");
        // True only if the preparation really began. Choosing OpenBIOS starts no build, so the
        // wizard normally stays open to be redrawn with the new choice.
        return m->job_running != 0;
    }
    const bool complete = launcher_setup_complete(m) != 0;
    if (m->host.build_required) {
        // Nothing to confirm: the wizard closes once the build has produced the game.
        if (complete && m->action != 3) {
            // Setup is recorded as finished before the window closes. CloseCurrentPopup acts on
            // the popup being drawn, so it has to be called before the caller's EndPopup.
            launcher_finish_setup(m);
            ImGui::CloseCurrentPopup();
        }
        return false;
    }
    // Starts out empty, so a set first character later means that there is a reason to show. It
    // stays empty when setup is complete or when no known reason applies.
    char tip[96] = {};
    if (!complete) {
        const char* why = confirm_block_reason(m);
        // Turns the marker from confirm_block_reason into a sentence with the model's noun, such
        // as "Select a ROM first". Any other reason is shown word for word.
        if (why && std::strcmp(why, "noun") == 0) std::snprintf(tip, sizeof tip, "Select a %s first", noun_of(m));
        else if (why) std::snprintf(tip, sizeof tip, "%s", why);
    }
    // A generated build asks for confirmation of exactly what it uses, the BIOS being named only
    // on platforms that need one. Otherwise the button is a plain way on to the launcher.
    char confirm[96];
    if (generated && bios) std::snprintf(confirm, sizeof confirm, "Confirm BIOS and %s", noun_of(m));
    else if (generated) std::snprintf(confirm, sizeof confirm, "Confirm %s", noun_of(m));
    else std::snprintf(confirm, sizeof confirm, "%s", "Continue to launcher");
    if (ui_button(confirm, ImVec2(220, 34), complete, tip[0] ? tip : nullptr)) {
        launcher_finish_setup(m);
        ImGui::CloseCurrentPopup();
    }
    return false;
}

// The main step; true when a job started during it.
bool draw_main_step(LauncherModel* m, const LauncherTheme& theme) {
    const Family fam = family_of(m);
    const bool bios = launcher_platform_needs_bios(m) != 0;
    const bool generated = launcher_can_generate(m) != 0;
    const bool has_generate = m->host.prepare_disc_progress || m->host.prepare_disc || m->host.rebuild;
    // The intro decides whether the bottom of the page offers a BIOS preparation. Its answer is
    // carried down to draw_main_buttons so that the text above and the button below agree.
    const bool offer_bios_prepare = draw_main_intro(m, theme);
    ImGui::Dummy(ImVec2(0, 10));
    // Counts the visible steps. With a BIOS the page runs 1 BIOS, 2 game file, 3 generate; without
    // one it runs 1 game file, 2 generate.
    int step = 1;
    if (bios) {
        draw_bios_step(m, theme, fam);
        step = 2;
    }
    // A set of several discs gets one row per disc. A count of 0 or 1 uses the ordinary
    // single-file step.
    if (launcher_disc_count(m) > 1) draw_disc_step(m, theme, step);
    else draw_game_file_step(m, theme, fam, step);
    if (launcher_is_disc_platform(m)) draw_disc_selection(m, theme, ImGui::GetContentRegionAvail().x);
    if (fam == kPlayStation && m->rom_loaded) {
        // The last dot is taken, so dots in folder names or earlier in the file name do no harm as
        // long as the file has an extension. The comparison ignores case, so "GAME.BIN" is warned
        // about too. This is only advice and blocks nothing.
        const char* dot = std::strrchr(m->rom_path, '.');
        if (dot && (str_ieq(dot, ".bin") || str_ieq(dot, ".img"))) {
            char text[512];
            std::snprintf(text, sizeof text,
                          "You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack "
                          "discs are handled correctly.",
                          dot);
            const ImVec4 w = theme_colour(theme, kColWarning);
            ui_text_wrapped(text, &w);
        }
    }
    // The step is drawn only while the game is not generated and the host has some way to generate
    // it. When it starts a job, the rest of the page is skipped, because the caller replaces the
    // window at once.
    if (!generated && has_generate && draw_generate_step(m, theme, fam, step + 1)) return true;
    // Drawn after the steps so that a status they set, such as the result of Find other discs,
    // appears in the same frame.
    result_and_notice(m, theme);
    ImGui::Dummy(ImVec2(0, 14));
    return draw_main_buttons(m, offer_bios_prepare, generated, bios);
}
}  // namespace

// A running job keeps this true even if the wizard is closed or the host has no build tools, so
// its progress window is still drawn. A null model gives false, and draw_setup_wizard_modal relies
// on that as its only null check.
bool launcher_wizard_shown(const LauncherModel* m) {
    return m && ((m->host.build_tools && m->setup_wizard_open) || m->job_running);
}

void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme& theme) {
    if (!launcher_wizard_shown(m)) return;
    // Polled before job_running is read, so a job that the poll finds finished gives way to the
    // wizard in this frame rather than the next.
    launcher_job_poll(m);
    if (m->job_running) {
        open_working_modal(m, theme);
        return;
    }
    // The first test may have passed only because a job was running. If the poll has just ended
    // it, the wizard itself can be closed, and nothing more should be drawn.
    if (!m->setup_wizard_open) return;
    if (!ImGui::IsPopupOpen("First-run setup")) ImGui::OpenPopup("First-run setup");
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // The built-in file browser is drawn inside this same window when it was opened from the
    // wizard, and the window widens from 640 to 720 to hold it.
    const bool browsing = g_builtin_browser.open && g_builtin_browser.in_wizard;
    ImGui::SetNextWindowSize(ImVec2(browsing ? 720.0f : 640.0f, 0));
    // The height follows the content but stops at 92 percent of the viewport: on one 1000 pixels
    // high, the window grows to at most 920.
    ImGui::SetNextWindowSizeConstraints(ImVec2(520, 0), ImVec2(FLT_MAX, 0.92f * vp->Size.y));
    // When Begin returns false there is no popup to end, so the function returns without EndPopup.
    // Every exit below this point has to call it.
    if (!ImGui::BeginPopupModal("First-run setup", nullptr,
                                ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse))
        return;
    // The browser takes the place of the page instead of lying over it, so the steps and their
    // buttons cannot be used until it closes.
    if (browsing) {
        draw_builtin_browser(theme, false);
        ImGui::EndPopup();
        return;
    }
    // Page 0 means the toolchain only on hosts that have that step. Other hosts go straight to the
    // main step whatever the page number says.
    const bool started = m->host.toolchain_step && m->setup_wizard_page == 0 ? draw_toolchain_step(m, theme)
                                                                              : draw_main_step(m, theme);
    if (started) {
        // The progress modal takes the window's place in this same frame.
        ImGui::CloseCurrentPopup();
        // The wizard's popup must be ended before the progress popup is opened. Opened inside it,
        // the new popup would be its child and would close along with it.
        ImGui::EndPopup();
        ui_record("window", "First-run setup");
        open_working_modal(m, theme);
        return;
    }
    ImGui::SameLine();
    // Stands on the same line as the last button of either step. It only records the action in the
    // model, so the rest of this frame is still drawn as usual.
    if (ui_button("Quit", ImVec2(100, 34))) m->action = 2;
    ImGui::EndPopup();
    ui_record("window", "First-run setup");
}

}  // namespace vantor::launcher
