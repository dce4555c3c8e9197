// The launcher's bottom bar: PLAY / RESUME with the checks and mod preparation before a launch,
// QUIT GAME and NETPLAY, the dashboard's skip-launcher box and the settings page's Restore
// Defaults. The click and the disabled-PLAY reasons come from the footer's logic unit.
#include <algorithm>
#include <cstdio>
#include <string>

#include "model/device_accessors.h"
#include "model/mod_commit_job.h"
#include "model/settings_accessors.h"
#include "shell/footer_play.h"
#include "shell/launch_guard.h"
#include "shell/online_pages.h"
#include "shell/widgets.h"

namespace vantor::launcher {

// Passed on as it is to footer_play_click, which accepts null.
extern LauncherModCommitJob* g_mod_commit_job;

namespace {

ImU32 col32(const ImVec4& c, float alpha) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.x, c.y, c.z, alpha)); }

// The asynchronous commit: the job object arms itself (or launches at once); the loop starts and
// finishes it.
int prepare_async(LauncherModel* m, LauncherModCommitJob* job) {
    launcher_play_commit(m, job, m->host.game_running != 0);
    // The outcome is read back from the model and the job. Action 1 means launch now, and an armed
    // or running job means wait. If neither holds, the commit failed, and footer_play_click then
    // opens screen 4.
    if (m->action == 1) return 1;
    if (job->start_pending || job->running) return 2;
    return 3;
}

// Guards the footer shortcut, so a Backspace that edits text, or a cancel press meant for an open
// popup at any level, does not also move the focus.
bool nothing_typed_or_open() {
    const ImGuiIO& io = ImGui::GetIO();
    return !io.WantTextInput && !ImGui::IsAnyItemActive() &&
           !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

void draw_launch_bar(LauncherModel* m, const LauncherTheme& theme, float row_y) {
    const float right = ImGui::GetWindowContentRegionMax().x;
    const bool from_game = m->host.game_running != 0;
    // Pad B (the navigation cancel input of this ImGui) or Backspace jumps to the footer's buttons.
    const ImGuiIO& io = ImGui::GetIO();
    // A duration of 0 holds just in the frame where the press begins, so a held button does not
    // grab the focus again every frame.
    const bool pad_cancel = io.NavInputs[ImGuiNavInput_Cancel] > 0 && io.NavInputsDownDuration[ImGuiNavInput_Cancel] == 0;
    // SetKeyboardFocusHere targets the next widget submitted, so this has to come before the
    // buttons. The focus lands on QUIT GAME or NETPLAY when one is drawn, otherwise on PLAY.
    if (nothing_typed_or_open() && (pad_cancel || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace))))
        ImGui::SetKeyboardFocusHere();
    const float play_w = 210, h = 46;
    // The bar is laid out from the right edge: with right at 1000, PLAY starts at 790 and the
    // 170-wide button beside it at 608, leaving a gap of 12.
    const float play_x = right - play_w;
    if (from_game) {
        ImGui::SetCursorPos(ImVec2(play_x - 12 - 170, row_y));
        if (ui_button(hux_translate("QUIT GAME"), ImVec2(170, h))) m->action = 2;
    } else if (launcher_netplay_available(m) && m->screen >= 0 && m->screen <= 2) {
        ImGui::SetCursorPos(ImVec2(play_x - 12 - 170, row_y));
        if (ui_button(hux_translate("NETPLAY"), ImVec2(170, h))) m->screen = 8;
    }
    // Tested after the buttons, so a click on NETPLAY hides PLAY in the same frame, while QUIT
    // GAME still shows on screen 8.
    if (m->screen == 8) return;
    const bool enabled = online::footer_play_enabled(m);
    ImGui::SetCursorPos(ImVec2(play_x, row_y));
    const char* label = hux_translate(from_game ? "RESUME" : "PLAY");
    if (draw_play_button("##play", label, ImVec2(play_w, h), enabled, true)) {
        online::PlayServices svc;
        svc.validate_launch_content = validate_launch_content;
        svc.prepare_async = prepare_async;
        // The mod status is the text the Mods page shows, where a refused PLAY leads.
        online::footer_play_click(m, svc, g_mod_commit_job, m->status_text, sizeof m->status_text);
    }
    // Acts on the last submitted item, so no other widget may come between this and the PLAY
    // button.
    if (enabled) ImGui::SetItemDefaultFocus();
    if (!enabled) {
        const std::string why = online::footer_play_disabled_reason(m);
        ui_item_tooltip(why.c_str());
    }
    (void)theme;
}

}  // namespace

// An InvisibleButton supplies clicks, hover and navigation, and the visible button is painted by
// hand over its rectangle. The draw order is the stacking order: glow, gradient, border, focus
// outline, arrow, text.
bool draw_play_button(const char* id, const char* label, const ImVec2& size, bool enabled, bool arrow) {
    const LauncherTheme& theme = active_theme();
    // Read before InvisibleButton moves the cursor on; all the painting below is relative to this
    // corner.
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const ImVec2 p1(p0.x + size.x, p0.y + size.y);
    if (!enabled) ImGui::BeginDisabled();
    const bool pressed = ImGui::InvisibleButton(id, size);
    if (!enabled) ImGui::EndDisabled();
    // Without AllowWhenDisabled, ImGui reports a disabled item as not hovered, and the stronger
    // glow and border would never show on it.
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec4 accent = theme_colour(theme, kColAccent), accent_low = theme_colour(theme, kColAccentLow);
    const float dim = enabled ? 1.0f : 0.45f;
    const float glow_max = hovered ? 0.16f : 0.10f;
    // Paints from the widest, faintest rectangle inwards, so the overlaps add up towards the
    // button's edge. Enabled and not hovered, n = 6 reaches 12 pixels out at alpha 0.017, and n =
    // 1 reaches 2 pixels at 0.10.
    for (int n = 6; n >= 1; --n) {
        const float a = glow_max * static_cast<float>(7 - n) / 6.0f * dim;
        const float g = 2.0f * static_cast<float>(n);
        dl->AddRectFilled(ImVec2(p0.x - g, p0.y - g), ImVec2(p1.x + g, p1.y + g), col32(accent, a),
                          theme_metric(theme, kFrameRounding) + g);
    }
    dl->PushClipRect(p0, p1, true);
    dl->AddRectFilledMultiColor(p0, p1, col32(accent, dim), col32(accent, dim), col32(accent_low, dim),
                                col32(accent_low, dim));
    dl->PopClipRect();
    dl->AddRect(p0, p1, col32(theme_colour(theme, kColBorder), hovered ? 0.9f : 0.5f),
                theme_metric(theme, kFrameRounding));
    // NavVisible limits the outline to times when ImGui is showing its keyboard or gamepad
    // highlight, so a mouse click leaves none behind.
    if (ImGui::IsItemFocused() && ImGui::GetIO().NavVisible)
        dl->AddRect(ImVec2(p0.x - 2, p0.y - 2), ImVec2(p1.x + 2, p1.y + 2), col32(theme_colour(theme, kColNav), 1.0f),
                    theme_metric(theme, kFrameRounding) + 2, 0, 2.0f);
    std::string shown(label);
    // AddText would print ImGui's "##" id suffix literally, so it is cut off here: "PLAY##2" shows
    // as "PLAY".
    if (const size_t hash = shown.find("##"); hash != std::string::npos) shown.resize(hash);
    const ImVec2 ts = ImGui::CalcTextSize(shown.c_str());
    // The arrow is 11 wide with a gap of 10, and arrow plus text are centred as one block. For a
    // 210-wide button and 50-wide text, the arrow starts 69.5 from the left and the text 90.5.
    const float tri = arrow ? 11.0f + 10.0f : 0.0f;
    const float x = p0.x + (size.x - ts.x - tri) * 0.5f;
    const float y = p0.y + (size.y - ts.y) * 0.5f;
    const ImU32 text_col = col32(theme_colour(theme, kColAccentText), enabled ? 1.0f : 0.6f);
    if (arrow) {
        const float cy = p0.y + size.y * 0.5f;
        dl->AddTriangleFilled(ImVec2(x, cy - 5.5f), ImVec2(x, cy + 5.5f), ImVec2(x + 11.0f, cy), text_col);
    }
    dl->AddText(ImVec2(x + tri, y), text_col, shown.c_str());
    ui_record("play_button", (std::string(id) + " " + shown).c_str(), !enabled);
    return pressed && enabled;
}

void draw_launcher_footer(LauncherModel* m, const LauncherTheme& theme) {
    if (!m) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec4 from = theme_colour(theme, kColBorder), to = theme_colour(theme, kColHeading);
    dl->AddRectFilledMultiColor(origin, ImVec2(origin.x + width, origin.y + 1.5f), col32(from, 0.2f),
                                col32(to, 0.7f), col32(to, 0.7f), col32(from, 0.2f));
    // A window-local position for SetCursorPos, unlike origin, which is in screen coordinates.
    // Draw-list calls do not move the cursor, so the 1.5-pixel line is added by hand.
    const float row_y = ImGui::GetCursorPosY() + 1.5f + 23.75f;
    if (m->screen == 0) {
        ImGui::SetCursorPosY(row_y + 12);
        // The checkbox edits a local copy; a change reaches the model through the toggle call.
        bool skip = m->settings.skip_launcher != 0;
        if (ui_checkbox(hux_translate("Skip launcher on boot"), &skip)) launcher_toggle_skip_launcher(m);
    } else if (m->screen == 1 && launcher_has_default_settings(m)) {
        // Centres the 34-high button against the 46-high launch bar: (46 - 34) / 2 = 6.
        ImGui::SetCursorPosY(row_y + 6);
        if (ui_button(hux_translate("Restore Defaults"), ImVec2(150, 34))) launcher_ask_restore_defaults(m);
    }
    // Screens 3 (lobby browser) and 7 (lobby room) draw their own bars with the netplay pages.
    if (m->screen == 3 || m->screen == 7) return;
    draw_launch_bar(m, theme, row_y);
}

}  // namespace vantor::launcher
