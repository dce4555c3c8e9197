// The first-run setup window: the toolchain step for hosts that build on the player's machine,
// then BIOS and game file, and the progress modal while a build job runs.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/run_config.h"
#include "model/settings_accessors.h"
#include "shell/pages.h"
#include "shell/picker_requests.h"

namespace vantor::launcher {

namespace {

// Draws the modal a first run shows until setup is finished, and the progress modal that takes its
// place while a job runs. draw_setup_wizard_modal polls the job, then draws the progress modal,
// the built-in file browser or the setup form. The platform's name is matched to a family, which
// selects wording only; whether there is a BIOS section is asked of the model. Buttons start a
// picker request, call a model function or set m->action, and a later frame shows the outcome.
enum Family { kGeneric, kPlayStation, kGba, kSnes };

// Searches without regard to ASCII case by trying each start position. A null or empty text never
// matches, while an empty part matches any text that isn't empty.
bool str_icontains(const char* text, const char* part) {
    if (!text || !*text || !part) return false;
    if (!*part) return true;
    const size_t n = std::strlen(text), k = std::strlen(part);
    // Written as a sum because n - k would wrap around in size_t when the part is longer than the
    // text. With n 3 and k 11 the loop does not run at all.
    for (size_t i = 0; i + k <= n; ++i) {
        size_t j = 0;
        // The casts are needed because tolower is undefined for negative values, which bytes above
        // 127 become where char is signed.
        while (j < k && std::tolower(static_cast<unsigned char>(text[i + j])) == std::tolower(static_cast<unsigned char>(part[j])))
            ++j;
        if (j == k) return true;
    }
    return false;
}

Family family_of(const LauncherModel* m) {
    const char* name = m->host.platform_name;
    // The first match wins. A name such as "Nintendo 64" contains none of the listed parts and
    // ends as kGeneric.
    if (str_icontains(name, "PLAYSTATION") || str_icontains(name, "PSX") || str_icontains(name, "PS1")) return kPlayStation;
    if (str_icontains(name, "GAME BOY ADVANCE") || str_icontains(name, "GBA")) return kGba;
    if (str_icontains(name, "SUPER NINTENDO") || str_icontains(name, "SNES")) return kSnes;
    return kGeneric;
}

const char* title_of(const LauncherModel* m) { return m->title[0] ? m->title : "this game"; }
const char* noun_of(const LauncherModel* m) { return m->file_noun[0] ? m->file_noun : "ROM"; }

// Ends with SameLine so that the caller's next button lands on the same row. The word in front
// depends on ok alone and the value's colour on chosen alone, so a default that works can show
// "OK" beside muted text.
void ok_line(bool ok, const char* value, bool chosen, float width, const LauncherTheme& theme) {
    ui_text_colored(theme_colour(theme, ok ? kColOk : kColWarning), ok ? "OK" : "Needed");
    ImGui::SameLine();
    char fitted[320];
    fit_text_tail_to_width(value, width, fitted, sizeof fitted);
    ui_text_colored(theme_colour(theme, chosen ? kColText : kColMutedText), fitted);
    ImGui::SameLine();
}

void draw_working_modal(LauncherModel* m, const LauncherTheme& theme) {
    ui_text_colored(theme_colour(theme, kColAccent), m->job_title[0] ? m->job_title : "Setup");
    char line[256];
    std::snprintf(line, sizeof line, "Please wait \xE2\x80\x94 %s is working. Do not close this window.", title_of(m));
    const ImVec4 muted = theme_colour(theme, kColMutedText);
    ui_text_wrapped(line, &muted);
    ImGui::Dummy(ImVec2(0, 14));
    const char* status = m->job_status[0] ? m->job_status : "Working\xE2\x80\xA6";
    const float width = ImGui::GetContentRegionAvail().x;
    // Room for two lines plus one pixel of slack. The cursor is later moved down by this height
    // whatever the text needs, so the progress bar does not jump when the status changes between
    // one line and two.
    const float h = 2 * ImGui::GetTextLineHeight() + 1;
    // Warnings are recognised by their wording, with case taken into account, so rewording a job's
    // status can change its colour.
    const bool warn = std::strncmp(status, "WARNING", 7) == 0 || std::strstr(status, "Do not close") ||
                      std::strstr(status, "DO NOT");
    const ImVec4 colour = theme_colour(theme, warn ? kColWarning : kColAccent);
    std::string shown = status;
    if (ImGui::CalcTextSize(status, nullptr, false, width).y > h) {
        // The longest prefix ending on a character boundary that still fits with an ellipsis.
        size_t lo = 0, hi = shown.size();
        while (lo < hi) {
            // Rounding up keeps the search moving: with lo 4 and hi 5, mid is 5, whereas rounding
            // down would give 4 and "lo = mid" would repeat for ever.
            const size_t mid = (lo + hi + 1) / 2;
            const size_t cut = utf8_fit_prefix(status, mid);
            const std::string t = std::string(status, cut) + "\xE2\x80\xA6";
            if (ImGui::CalcTextSize(t.c_str(), nullptr, false, width).y <= h) lo = mid;
            else hi = mid - 1;
        }
        // lo is a byte count that can fall inside a character, so the final text needs the same
        // cut that was measured in the loop.
        shown = std::string(status, utf8_fit_prefix(status, lo)) + "\xE2\x80\xA6";
    }
    const float top = ImGui::GetCursorPosY();
    ui_text_wrapped(shown.c_str(), &colour);
    ImGui::SetCursorPosY(top + h);
    ImGui::Dummy(ImVec2(0, 8));
    // A negative progress means that no fraction is known, and the spinner's value fills the bar
    // instead. The empty overlay text suppresses ImGui's percentage.
    ImGui::ProgressBar(m->job_progress >= 0 ? m->job_progress : m->job_spinner, ImVec2(-1, 14), "");
    if (m->launcher_notice[0]) {
        ImGui::Dummy(ImVec2(0, 8));
        const ImVec4 w = theme_colour(theme, kColWarning);
        ui_text_wrapped(m->launcher_notice, &w);
    }
}

void open_working_modal(LauncherModel* m, const LauncherTheme& theme) {
    // ImGui derives a popup's id from the current ID stack, so opening it and beginning it must
    // stay at the same level.
    if (!ImGui::IsPopupOpen("Setup progress")) ImGui::OpenPopup("Setup progress");
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The centre pivot with ImGuiCond_Always keeps the modal in the middle while its automatic
    // height changes.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(480, 0));
    if (ImGui::BeginPopupModal("Setup progress", nullptr,
                               ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize)) {
        draw_working_modal(m, theme);
        ImGui::EndPopup();
    }
}

// Gives the first unmet condition in a fixed order, or null if nothing blocks. "noun" is a marker
// rather than a message: the caller replaces it with a sentence that contains the game's own file
// noun.
const char* confirm_block_reason(const LauncherModel* m) {
    if (!m->rom_loaded || !m->rom_path[0]) return "noun";
    if (m->job_running) return "Wait for the current job to finish";
    if (launcher_platform_needs_bios(m)) {
        // Tested before bios_usable, so that a BIOS which only needs preparing gets the more
        // specific advice.
        if (m->bios_needs_prepare)
            return launcher_can_prepare_bios(m) ? "Prepare this BIOS first, or switch to OpenBIOS"
                                                : "Generate & rebuild with this BIOS first, or switch to OpenBIOS";
        if (!m->bios_usable) return "BIOS check required";
    }
    return nullptr;
}

void draw_main_step(LauncherModel* m, const LauncherTheme& theme) {
    const Family fam = family_of(m);
    const bool bios = launcher_platform_needs_bios(m) != 0;
    const ImVec4 muted = theme_colour(theme, kColMutedText);
    char text[512];
    ui_text_colored(theme_colour(theme, kColAccent), "Setup required");
    if (!bios) {
        std::snprintf(text, sizeof text,
                      "%s needs a playable %s before you can launch. Pick your file below (you must legally own this dump).",
                      title_of(m), noun_of(m));
    } else if (fam == kGba) {
        std::snprintf(text, sizeof text,
                      "%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both below (you "
                      "must legally own these dumps).",
                      title_of(m), noun_of(m));
    } else if (fam == kPlayStation) {
        std::snprintf(text, sizeof text, "%s needs a %s to launch. You must legally own the dumps.", title_of(m), noun_of(m));
    } else {
        std::snprintf(text, sizeof text,
                      "%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must legally "
                      "own these dumps).",
                      title_of(m), noun_of(m));
    }
    ui_text_wrapped(text, &muted);
    ImGui::Dummy(ImVec2(0, 10));
    // The number of the game-file section: 1 on its own and 2 after a BIOS section, which gives a
    // heading such as "2. ROM image".
    int step = 1;
    if (bios) {
        const char* picker = fam == kGba ? "Select GBA BIOS (gba_bios.bin)"
                             : fam == kPlayStation ? "Select PlayStation BIOS (SCPH1001.BIN)" : "Select BIOS file";
        const char* heading = fam == kGba ? "1. GBA BIOS (required)"
                              : fam == kPlayStation ? "1. PlayStation BIOS (optional)" : "1. BIOS";
        ui_text(heading);
        if (fam == kGba) {
            // The digest this build expects, not a fixed retail one.
            const std::string& digest = vantor::builtin_bios_sha1();
            // Only the first eight digits are shown, and an empty digest reads "any". The
            // temporary string lives until the end of this statement, so its c_str() stays valid
            // for the call.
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
        // With no path chosen, PlayStation shows "OpenBIOS" and can still be OK, because the mark
        // comes from bios_usable and not from the path.
        ok_line(m->bios_usable != 0, chosen ? m->settings.bios_path : (fam == kPlayStation ? "OpenBIOS" : "(none selected)"),
                chosen, 300, theme);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
        // The text after ## is not displayed but counts towards the button's id.
        if (ui_button("Browse BIOS##setup", ImVec2(120, 32))) request_bios_picker(m, picker, true);
        ImGui::PopStyleVar();
        if (m->bios_message[0]) {
            const ImVec4 c = theme_colour(theme, (m->bios_second_flag || m->bios_needs_prepare) ? kColWarning : kColMutedText);
            ui_text_wrapped(m->bios_message, &c);
        }
        ImGui::Dummy(ImVec2(0, 12));
        step = 2;
    }
    std::snprintf(text, sizeof text, "%d. %s image", step, noun_of(m));
    ui_text(text);
    ui_text_wrapped(fam == kGba ? "Select your verified Game Boy Advance ROM (.gba)."
                    : fam == kSnes ? "Select your Super Nintendo ROM (.sfc / .smc)." : "Select your game ROM file.",
                    &muted);
    // A loaded file whose size text is still "--" is not reported as OK.
    const bool rom_ok = m->rom_loaded && std::strcmp(m->rom_size_text, "--") != 0;
    ok_line(rom_ok, m->rom_path[0] ? m->rom_path : "(none selected)", m->rom_path[0] != 0, 360, theme);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
    std::snprintf(text, sizeof text, "Browse %s##setup", noun_of(m));
    if (ui_button(text, ImVec2(128, 32))) {
        char title[64];
        std::snprintf(title, sizeof title, "Select %s", noun_of(m));
        // The host's patterns win over the platform profile's. With neither, the picker gets a
        // null list, a count of 0 and a null filter.
        const char* const* list = nullptr;
        int count = 0;
        const char* filter = nullptr;
        if (m->host.file_patterns && m->host.file_pattern_count > 0) {
            list = m->host.file_patterns, count = m->host.file_pattern_count, filter = m->host.file_filter_description;
        } else if (m->platform_profile && m->platform_profile->file_pattern_count > 0) {
            list = m->platform_profile->file_patterns, count = m->platform_profile->file_pattern_count,
            filter = m->platform_profile->file_filter_label;
        }
        request_rom_picker(m, title, list, count, filter, true);
    }
    ImGui::PopStyleVar();
    // The form is drawn only while no job runs, so text found here is what remains in the model,
    // and it is shown in the OK colour.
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
    ImGui::Dummy(ImVec2(0, 14));
    // This alone enables the button, while confirm_block_reason only supplies the tooltip. Keep
    // the two in step: if setup is incomplete but no reason is found, the button is disabled
    // without an explanation.
    const bool complete = launcher_setup_complete(m) != 0;
    char tip[96] = {};
    if (!complete) {
        const char* why = confirm_block_reason(m);
        if (why && std::strcmp(why, "noun") == 0) std::snprintf(tip, sizeof tip, "Select a %s first", noun_of(m));
        else if (why) std::snprintf(tip, sizeof tip, "%s", why);
    }
    if (ui_button("Continue to launcher", ImVec2(220, 34), complete, tip[0] ? tip : nullptr)) {
        launcher_finish_setup(m);
        // Has to be called between the popup's begin and end, as it is here; the rest of this
        // frame is still drawn.
        ImGui::CloseCurrentPopup();
    }
}

}  // namespace

// A running job shows the modal even on hosts without build tools and with the wizard closed. A
// null model gives false.
bool launcher_wizard_shown(const LauncherModel* m) {
    return m && ((m->host.build_tools && m->setup_wizard_open) || m->job_running);
}

void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme& theme) {
    if (!launcher_wizard_shown(m)) return;
    // Polled before the tests below, so that they see whatever the poll changes in the same frame.
    launcher_job_poll(m);
    if (m->job_running) {
        open_working_modal(m, theme);
        return;
    }
    if (!m->setup_wizard_open) return;
    if (!ImGui::IsPopupOpen("First-run setup")) ImGui::OpenPopup("First-run setup");
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // The built-in browser replaces the form inside the same popup and gets 720 px of width
    // instead of 640.
    const bool browsing = g_builtin_browser.open && g_builtin_browser.in_wizard;
    ImGui::SetNextWindowSize(ImVec2(browsing ? 720.0f : 640.0f, 0));
    // Limits the automatic height to 92 % of the viewport, about 993 px of 1080, and keeps the
    // width at 520 px or more.
    ImGui::SetNextWindowSizeConstraints(ImVec2(520, 0), ImVec2(FLT_MAX, 0.92f * vp->Size.y));
    // EndPopup may be called only after BeginPopupModal has returned true, hence the plain return.
    if (!ImGui::BeginPopupModal("First-run setup", nullptr,
                                ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse))
        return;
    if (browsing) {
        draw_builtin_browser(theme, false);
        ImGui::EndPopup();
        return;
    }
    draw_main_step(m, theme);
    // Puts Quit beside the "Continue to launcher" button, which therefore has to remain the last
    // item that draw_main_step draws.
    ImGui::SameLine();
    // This only leaves a request in the model; nothing here closes the window.
    if (ui_button("Quit", ImVec2(100, 34))) m->action = 2;
    ImGui::EndPopup();
    ui_record("window", "First-run setup");
}

}  // namespace vantor::launcher
