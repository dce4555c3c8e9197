// One launcher frame while no setup wizard owns the window: backdrop, header with brand, title
// and navigation, accent line, the current screen's body, the footer and the modal prompts.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "model/device_accessors.h"
#include "model/mod_commit_job.h"
#include "model/settings_accessors.h"
#include "pages/mods/mods_page.h"
#include "pages/netplay/netplay_pages.h"
#include "shell/online_pages.h"
#include "shell/pages.h"
#include "shell/picker_requests.h"
#include "shell/shell_textures.h"

namespace vantor::launcher {

// Null or not running means no job is under way; draw_launcher_frame holds back the prompts while
// one runs.
extern LauncherModCommitJob* g_mod_commit_job;

namespace {

// Never null, so callers can test the first character directly.
const char* credits_text(const LauncherModel* m) { return m->host.credits_text ? m->host.credits_text : ""; }

// The lobby room's caption: the enabled features a match would run with.
std::string lobby_mods_caption(const LauncherModel* m) {
    const CorvaneLauncherCModProvider* c = m->mod_provider;
    if (!c) return "LOBBY";
    // A provider that cannot list its features is shown like one with none enabled.
    if (!c->mod_feature_count || !c->mod_get_feature) return "Mods: vanilla match";
    int on = 0;
    std::string first;
    const int n = c->mod_feature_count(c->context);
    for (int i = 0; i < n; ++i) {
        // Cleared for each feature, so nothing from the one before is left in a field the callback
        // does not fill.
        CorvaneLauncherCModFeature f{};
        if (!c->mod_get_feature(c->context, i, &f) || !f.enabled || !online::mod_entry_available(c, f)) continue;
        // Only the first name is kept; the rest are just counted. With three features on, the
        // first being "Widescreen", the caption is "Mods: Widescreen +2 more".
        if (on++ == 0) first = f.feature_name;
    }
    char caption[192];
    if (on == 0) return "Mods: vanilla match";
    if (on == 1) std::snprintf(caption, sizeof caption, "Mods: %s", first.c_str());
    else std::snprintf(caption, sizeof caption, "Mods: %s +%d more", first.c_str(), on - 1);
    return caption;
}

// Draws the title block on the left, notes the cursor below it in after, and only then places the
// buttons or caption at fixed positions on the right. The caller must put the cursor back to
// after, or the page would continue from the last button.
void draw_header(LauncherModel* m, const LauncherTheme& theme, ImVec2* after) {
    const float top = ImGui::GetCursorPosY();
    const float fs = ImGui::GetFontSize();
    const ImGuiStyle& style = ImGui::GetStyle();
    if (g_brand_texture.id && g_brand_texture.width > 0) {
        const LauncherPlatformProfile* p = m->platform_profile;
        float bw = 44, bh = 33;
        if (p && p->brand_art && *p->brand_art && g_brand_texture.height > 0) {
            bh = 32;
            // Brand art from the profile is 32 high and as wide as its proportions ask, up to 130:
            // a 256x64 image becomes 128x32, while a 512x64 one would need 256 and is held to 130.
            bw = std::min(130.0f, float(g_brand_texture.width) * 32 / float(g_brand_texture.height));
        }
        // The height of the text block is worked out before the text is drawn, because the image
        // beside it comes first and is centred on it. The factor 1.55 has to match the font scale
        // set for the title below.
        float title_h = fs * 1.55f + style.ItemSpacing.y + fs;
        if (launcher_shell_version_text()[0]) title_h += fs + style.ItemSpacing.y;
        // Height of the image once it is fitted into the box without distortion: 200x100 in 44x33
        // scales by 0.22 and is 22 high. A texture without a height uses the box height, which
        // avoids dividing by zero.
        const float drawn = g_brand_texture.height < 1
                                ? bh
                                : std::min(bw / float(g_brand_texture.width), bh / float(g_brand_texture.height)) *
                                      float(g_brand_texture.height);
        ImGui::SetCursorPosY(top + (title_h - drawn) / 2);
        draw_image_fit(g_brand_texture.id, g_brand_texture.width, g_brand_texture.height, bw, bh);
        ImGui::SameLine(0, 12);
        // The image was moved down to centre it, so the text is brought back to the top of the
        // header.
        ImGui::SetCursorPosY(top);
    }
    ImGui::BeginGroup();
    ImGui::SetWindowFontScale(1.55f);
    ui_text_colored(theme_colour(theme, kColHeading), m->title[0] ? m->title : "Unknown Game");
    ImGui::SetWindowFontScale(1.0f);
    // The wordmark image takes the place of the platform name; the name is written only when there
    // is no such texture.
    if (g_wordmark_texture.id && g_wordmark_texture.width > 0) {
        ImGui::Dummy(ImVec2(0, 2));
        draw_image_fit(g_wordmark_texture.id, g_wordmark_texture.width, g_wordmark_texture.height, 240, 20);
    } else if (m->host.platform_name && *m->host.platform_name) {
        ui_text_colored(theme_colour(theme, kColMutedText), m->host.platform_name);
    }
    if (launcher_shell_version_text()[0]) {
        char v[160];
        std::snprintf(v, sizeof v, "Version %s", launcher_shell_version_text());
        const ImVec4 muted = theme_colour(theme, kColMutedText);
        ui_text_wrapped(v, &muted);
    }
    ImGui::EndGroup();
    ui_record("header", "title");
    *after = ImGui::GetCursorPos();

    const float right = ImGui::GetWindowContentRegionMax().x;
    const float row_y = top + 6;
    if (m->screen == 0) {
        // The numbers are the screen values that draw_launcher_frame switches on. Mods is shown
        // whenever there is a provider but can be pressed only while mods are editable.
        struct Nav { const char* label; int screen; bool shown; bool enabled; } nav[] = {
            {"Settings", 1, true, true},
            {"Mods", 4, m->mod_provider != nullptr, launcher_mods_editable(m) != 0},
            {"Assist Tools", 5, m->host.assist_tools_available != 0, true},
            {"Credits", 6, credits_text(m)[0] != 0, true},
        };
        int count = 0;
        for (const Nav& n : nav) count += n.shown ? 1 : 0;
        // Right-aligns the shown buttons, each 110 wide with 6 between. Three of them take 3 * 110
        // + 2 * 6 = 342, so the first starts 342 left of the edge and each next one 116 further
        // on.
        float x = right - float(count) * 110 - float(count - 1) * 6;
        for (const Nav& n : nav) {
            if (!n.shown) continue;
            ImGui::SetCursorPos(ImVec2(x, row_y));
            // Only the Mods button passes a tooltip, as it is the only one in the list that can be
            // shown disabled.
            if (ui_button(hux_translate(n.label), ImVec2(110, 34), n.enabled,
                          n.screen == 4 ? "Please select a valid game disc first." : nullptr))
                launcher_set_screen(m, n.screen);
            x += 116;
        }
    } else if (m->screen != 7) {
        if ((m->screen == 3 || m->screen == 8) && launcher_netplay_available(m)) {
            // Leaves room for the name button, 170 wide, and a gap of 6 to the left of Back.
            ImGui::SetCursorPos(ImVec2(right - 110 - 170 - 6, row_y));
            draw_netplay_name_button(m, theme);
        }
        ImGui::SetCursorPos(ImVec2(right - 110, row_y));
        if (ui_button(hux_translate("< Back"), ImVec2(110, 34)))
            launcher_set_screen(m, (m->screen == 3 || m->screen == 9) ? 8 : 0);
    } else {
        const std::string caption = lobby_mods_caption(m);
        const char* shown = m->mod_provider ? caption.c_str() : hux_translate("LOBBY");
        // Ends the text at the right edge and centres it in the 34 px height the buttons have on
        // other screens.
        ImGui::SetCursorPos(ImVec2(right - ImGui::CalcTextSize(shown).x, row_y + (34 - fs) / 2));
        ui_text_colored(theme_colour(theme, kColHeading), shown);
    }
}

void draw_accent_line(const LauncherTheme& theme) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImVec4 h = theme_colour(theme, kColHeading);
    const float a = h.w;
    const float glow[3] = {0.05f, 0.033f, 0.017f};
    // Paints the widest and faintest layer first: 6 px out, then 4, then 2. The layers overlap, so
    // the glow grows stronger towards the line. It spans only the left half of the width, where
    // the line itself is brightest.
    for (int i = 2; i >= 0; --i) {
        const float g = float(2 * (i + 1));
        ImVec4 c = h;
        c.w = a * glow[i];
        dl->AddRectFilled(ImVec2(p.x - g, p.y - g), ImVec2(p.x + w / 2 + g, p.y + 2 + g), ImGui::GetColorU32(c), g);
    }
    ImVec4 c0 = h, c1 = h;
    c0.w = a * 0.9f;
    c1.w = a * 0.15f;
    const ImU32 u0 = ImGui::GetColorU32(c0), u1 = ImGui::GetColorU32(c1);
    // The corner colours run clockwise from the top left, so this order fades the line from 90%
    // opacity on the left to 15% on the right.
    dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2), u0, u1, u1, u0);
    // Shapes added to the draw list do not move the cursor; this reserves the line's 2 px in the
    // layout.
    ImGui::Dummy(ImVec2(w, 2));
    ui_record("accent", "");
}

void draw_assist_page(LauncherModel* m, const LauncherTheme& theme) {
    begin_auto_child("assist_tools_page", 0, true);
    draw_section_header(hux_translate("ASSIST TOOLS / CHEATS"));
    // The setting is an integer while the checkbox needs a bool, so a copy is edited and written
    // back only when it was clicked.
    bool on = m->settings.assist_tools != 0;
    if (ui_checkbox(hux_translate("Enable Assist Tools / Cheats"), &on)) m->settings.assist_tools = on ? 1 : 0;
    ImGui::Dummy(ImVec2(0, 6));
    const ImVec4 muted = theme_colour(theme, kColMutedText);
    ui_text_wrapped(m->host.assist_help_text && *m->host.assist_help_text
                        ? m->host.assist_help_text
                        : "This optional host mode enables game-specific convenience features. The game window should "
                          "disclose when it is active.",
                    &muted);
    // The slider is left out when the divisor is 2 or more or when there is no range to choose
    // from: limits of 2 and 8 show it, 4 and 4 do not.
    if (m->fast_forward_divisor < 2 && m->fast_forward_min < m->fast_forward_max) {
        ImGui::Dummy(ImVec2(0, 8));
        ui_text_colored(theme_colour(theme, kColHeading), hux_translate("FAST-FORWARD SPEED"));
        ui_text_colored(muted, "Target emulation speed while Fast-forward is held or latched.");
        ImGui::SetNextItemWidth(360);
        // The slider writes straight into the settings, with no separate apply step.
        ImGui::SliderInt("##assist_fast_forward_speed", &m->settings.fast_forward_multiplier, m->fast_forward_min,
                         m->fast_forward_max, "%dx");
        ui_record("slider", "##assist_fast_forward_speed");
    }
    if (m->shortcut_count > 0) {
        ImGui::Dummy(ImVec2(0, 8));
        draw_assist_shortcuts(m, theme);
    }
    end_auto_child();
}

void draw_credits_page(LauncherModel* m, const LauncherTheme& theme) {
    begin_auto_child("credits_page", 0, true);
    draw_section_header(hux_translate("CREDITS"));
    const ImVec4 text = theme_colour(theme, kColText);
    const char* credits = credits_text(m);
    // The dashboard hides its Credits button when the text is empty, so the fallback appears only
    // if this screen is opened in some other way.
    ui_text_wrapped(credits[0] ? credits : "Credits have not been supplied for this title.", &text);
    end_auto_child();
}

// Centres the next window through a pivot at its middle, so its size need not be known. The
// position is applied only when the window appears, which lets the user drag it afterwards.
void centred_next_window() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
}

// A prompt whose popup is open while its flag is set and closes itself once the flag clears.
bool begin_flag_prompt(const char* name, bool flag) {
    // Opened only when it is not open yet, because this runs every frame while the flag is set.
    if (flag && !ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
    centred_next_window();
    if (!ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return false;
    // CloseCurrentPopup acts on the popup being drawn, so closing has to happen between Begin and
    // End. Here the popup is already ended when false is returned; after true the caller must call
    // EndPopup.
    if (!flag) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return false;
    }
    return true;
}

// The first button of the BIOS prompts: prepares the BIOS with the host's job, or generates and
// rebuilds; a disabled one explains itself.
void generate_button(LauncherModel* m, const char* label, void (*action)(LauncherModel*)) {
    const bool located = m->host.build_tools && (m->host.build_tool_name || m->host.rebuild);
    // Enabled either when the host can prepare the BIOS itself or when a disc is loaded and the
    // build tools are there.
    const bool can = launcher_can_prepare_bios(m) || (m->rom_loaded && m->rom_path[0] && located);
    // Missing build tools are named before a missing disc, since choosing a disc would not help
    // without them.
    const char* tip = located ? (m->rom_loaded && m->rom_path[0] ? "Generate is unavailable." : "Select a disc image first")
                              : "Generate is unavailable (project/SDK not found).\nLaunch from Dorrin, or run the game from "
                                "its source tree (src/current).";
    if (ui_button(label, ImVec2(200, 32), can, tip)) action(m);
}

void fmv_prompt(LauncherModel* m, const LauncherTheme& theme, const char* name, bool flag, const char* text,
                const char* warn_text, const char* note, const char* go, float go_width, void (*start)(LauncherModel*),
                void (*cancel)(LauncherModel*)) {
    if (!begin_flag_prompt(name, flag)) return;
    // The window sizes itself to its content, so the text needs a wrap width of its own or one
    // long line would stretch the prompt.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
    ui_text(text);
    ImGui::Dummy(ImVec2(0, 8));
    ui_text_colored(theme_colour(theme, kColWarning), warn_text);
    ImGui::Dummy(ImVec2(0, 6));
    ui_text_colored(theme_colour(theme, kColMutedText), note);
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 12));
    // Neither button closes the popup here. It disappears when its action has cleared the flag and
    // begin_flag_prompt sees that on a later frame.
    if (ui_button(go, ImVec2(go_width, 32))) start(m);
    ImGui::SameLine();
    if (ui_button("Cancel", ImVec2(100, 32))) cancel(m);
    ImGui::EndPopup();
}

// The two BIOS prompts: the host's prepare text (else the build's own), the BIOS in question
// ("OpenBIOS" when none is named), the BIOS check's status line, and the three buttons.
void bios_prompt(LauncherModel* m, const LauncherTheme& theme, const char* name, bool flag, float wrap,
                 const char* fallback_text, const char* selection_label, const char* path, void (*prepare)(LauncherModel*),
                 void (*use_open_bios)(LauncherModel*), void (*cancel)(LauncherModel*)) {
    if (!begin_flag_prompt(name, flag)) return;
    // Decides both the prompt text and the button label below, so the explanation and the action
    // on offer agree.
    const bool can_prepare = launcher_can_prepare_bios(m) != 0;
    const ImVec4 muted = theme_colour(theme, kColMutedText);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    ui_text(can_prepare ? launcher_bios_prepare_text(m) : fallback_text);
    ImGui::Dummy(ImVec2(0, 8));
    if (path[0]) {
        ui_text_colored(muted, selection_label);
        ui_text_wrapped(path);
    } else {
        char none[64];
        std::snprintf(none, sizeof none, "%s OpenBIOS", selection_label);
        ui_text_colored(muted, none);
    }
    if (m->bios_message[0]) {
        ImGui::Dummy(ImVec2(0, 6));
        const ImVec4 warn = theme_colour(theme, kColWarning);
        ui_text_wrapped(m->bios_message, &warn);
    }
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 12));
    generate_button(m, can_prepare ? launcher_bios_prepare_button(m) : "Generate & rebuild\xE2\x80\xA6", prepare);
    ImGui::SameLine();
    if (ui_button("Use OpenBIOS", ImVec2(130, 32))) use_open_bios(m);
    ImGui::SameLine();
    if (ui_button("Cancel", ImVec2(100, 32))) cancel(m);
    ImGui::EndPopup();
}

// Runs every frame within the launcher window. Popup ids depend on the window that is current, so
// the IsPopupOpen, OpenPopup and BeginPopupModal calls for one name must all be made from the same
// place.
void draw_modals(LauncherModel* m, const LauncherTheme& theme) {
    draw_setup_wizard_modal(m, theme);
    bios_prompt(m, theme, "Switch BIOS?", m->switch_bios_prompt_open != 0, 420,
                "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its BIOS C "
                "and rebuild the game binary with your current disc and toolchain. OpenBIOS switches never need this "
                "\xE2\x80\x94 use Use OpenBIOS instead.",
                "Selected:", m->pending_bios_path, launcher_prepare_bios_and_rebuild,
                [](LauncherModel* mm) {
                    launcher_close_switch_bios_prompt(mm);
                    launcher_import_bios(mm, "");
                },
                launcher_close_switch_bios_prompt);
    bios_prompt(m, theme, "BIOS not ready to Play", m->bios_play_prompt_open != 0, 440,
                "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc and "
                "toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the current selection.",
                "Current selection:", m->settings.bios_path, launcher_prepare_bios_for_play, launcher_use_open_bios,
                launcher_dismiss_bios_play_prompt);
    fmv_prompt(m, theme, "Optimize FMV Playback?", m->fmv_optimize_prompt_open != 0,
               "This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window open "
               "\xE2\x80\x94 do not close or interact with it), then rebuild the game with those profiles. Existing "
               "generated C is reused; the setup wizard is not run.",
               "Expect several minutes. Keep this launcher open until training finishes, then the optimized binary "
               "relaunches.",
               "Each peer may run this independently for rollback netplay. Digests must still match.", "Start training", 160,
               launcher_start_fmv_optimize, launcher_cancel_fmv_optimize);
    fmv_prompt(m, theme, "Apply FMV Timing Opt?", m->fmv_timing_prompt_open != 0,
               "This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then rebuilds. It "
               "does not disable load-delay and does not run PGO training.",
               "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when done.",
               "Both peers need the same load_charge_batch setting for matching rollback digests.", "Generate & rebuild",
               180, launcher_start_regenerate, launcher_cancel_regenerate);
    // While the browser belongs to the setup wizard it is not opened as a separate modal here.
    if (g_builtin_browser.open && !g_builtin_browser.in_wizard) {
        if (!ImGui::IsPopupOpen("##builtin_picker_modal")) ImGui::OpenPopup("##builtin_picker_modal");
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        // Centred again on each frame, unlike the other prompts, because the height follows the
        // content and the window cannot be moved by hand.
        ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                                ImVec2(0.5f, 0.5f));
        // A height of 0 leaves the height to be fitted to the content; only the width is fixed.
        ImGui::SetNextWindowSize(ImVec2(720, 0));
        if (ImGui::BeginPopupModal("##builtin_picker_modal", nullptr,
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoTitleBar)) {
            draw_builtin_browser(theme, true);
            ImGui::EndPopup();
        }
    }
    // This prompt does not go through begin_flag_prompt, so clearing the flag does not close it
    // and the buttons do so themselves. The called function still has to clear the flag, or the
    // popup would open again on the next frame.
    if (m->skip_launcher_prompt && !ImGui::IsPopupOpen("Skip the launcher on boot?")) ImGui::OpenPopup("Skip the launcher on boot?");
    centred_next_window();
    if (ImGui::BeginPopupModal("Skip the launcher on boot?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ui_text("The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" to bring it back.");
        ImGui::Spacing();
        if (ui_button("Cancel", ImVec2(120, 0))) {
            launcher_cancel_skip_launcher(m);
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ui_button("Skip on Boot", ImVec2(140, 0))) {
            launcher_confirm_skip_launcher(m);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    draw_netplay_modals(m, theme);
    // Works like the skip prompt above: the flag opens it and each button closes it, so both
    // actions have to leave the flag cleared.
    if (m->restore_defaults_prompt && !ImGui::IsPopupOpen("Restore default settings?"))
        ImGui::OpenPopup("Restore default settings?");
    centred_next_window();
    if (ImGui::BeginPopupModal("Restore default settings?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ui_text("This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, and save states "
                "are not changed.");
        ImGui::Spacing();
        if (ui_button("Cancel", ImVec2(120, 0))) {
            launcher_cancel_restore_defaults(m);
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ui_button("Restore Defaults", ImVec2(150, 0))) {
            launcher_restore_defaults(m);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
}

}  // namespace

// The order of the steps is the layout: each part starts where the cursor was left by the one
// before, and the footer gets what the body leaves free.
void draw_launcher_frame(LauncherModel* m, const LauncherTheme& theme, int window_width) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    // Drawn before the window, whose own background is made fully transparent so that the backdrop
    // shows through.
    draw_launcher_backdrop(vp->Pos, vp->Size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus);
    // The colour is needed only while Begin paints the background. Popping it at once keeps
    // windows opened later from being transparent too.
    ImGui::PopStyleColor();
    // Runs before anything in this function reads the screen number, so header, body and footer
    // all see the same value if it changes here.
    netplay_frame_follow_up(m);
    ImVec2 after;
    draw_header(m, theme, &after);
    ImGui::SetCursorPos(after);
    ImGui::Dummy(ImVec2(0, 8));
    draw_accent_line(theme);
    ImGui::Dummy(ImVec2(0, 12));
    // Keeps 92 px below the body for the footer, but never makes the body lower than 80: with 300
    // px left it gets 208, with 150 left it gets 80 instead of 58.
    const float body_h = std::max(80.0f, ImGui::GetContentRegionAvail().y - 92);
    begin_transparent_child("body", ImVec2(ImGui::GetContentRegionAvail().x, body_h), 0, 0);
    // A new screen needs a case here, and draw_header decides where its Back button leads. An
    // unknown number leaves the body empty.
    switch (m->screen) {
    case 0: draw_dashboard(m, theme, window_width); break;
    case 1: draw_settings_page(m, theme); break;
    case 2: {
        const char* const* ids = m->platform_profile ? m->platform_profile->controller_panels : nullptr;
        // The platform profile chooses which controller panel is used; if none is found the body
        // stays empty.
        if (const LauncherPanel* p = find_launcher_panel(ids, "controller_config", m)) p->draw(m, theme);
        break;
    }
    case 3: draw_lobby_browser(m, theme); break;
    case 4: draw_mods_screen(m, theme); break;
    case 5: draw_assist_page(m, theme); break;
    case 6: draw_credits_page(m, theme); break;
    case 7: draw_lobby_room(m, theme); break;
    case 8: draw_netplay_home(m, theme); break;
    case 9: draw_sign_in_page(m, theme); break;
    default: break;
    }
    end_transparent_child();
    ui_record("child", "body");
    // Kept because drawing the footer moves the cursor, and the netplay bar on screens 3 and 7 has
    // to start at the same height to share its row.
    const float footer_y = ImGui::GetCursorPosY();
    draw_launcher_footer(m, theme);
    if (m->screen == 3 || m->screen == 7) {
        ImGui::SetCursorPosY(footer_y);
        draw_netplay_footer_bar(m, theme, footer_y + 1.5f + 23.75f);
    }
    // Every prompt waits while a mod commit job is running, including the setup wizard and netplay
    // ones. Their flags stay in the model, so they come up once the job is done.
    if (!g_mod_commit_job || !g_mod_commit_job->running) draw_modals(m, theme);
    ImGui::End();
}

}  // namespace vantor::launcher
