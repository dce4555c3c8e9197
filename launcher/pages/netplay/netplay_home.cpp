// The entry to online play: the netplay home (screen 8) with its two cards, the SIGN IN screen
// (screen 9), the "Player Name" modal and the dashboard's identity panel.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "model/settings_accessors.h"
#include "pages/netplay/netplay_flow.h"
#include "pages/netplay/netplay_lobby.h"
#include "pages/netplay/netplay_sanitize.h"
#include "shell/emoji_text.h"
#include "pages/netplay/netplay_pages.h"
#include "shell/online_pages.h"
#include "shell/widgets.h"

namespace vantor::launcher {
namespace {

using namespace netplay_ui;

double g_check_started = 0;  // first frame of a saved sign-in check (0 = none)
double g_wait_started = 0;   // SIGN IN waiting for the browser (0 = not waiting)
bool g_name_popup_was_open = false;

// Reads a missing table or a missing callback as 0, the same as no sign-in under way. The pages
// below act on three other values: 1 while a sign-in or saved check is pending, 2 once signed in,
// and 3 when it failed and an error text may be available.
int sign_in_state(const CorvaneLauncherCNetplayOps* ops) {
    return ops && ops->sign_in_state ? ops->sign_in_state(ops->ctx) : 0;
}
// A true result proves that ops, sign_in_state and begin_sign_in are all set, so callers that have
// tested it may call begin_sign_in without another null check.
bool sign_in_offered(const CorvaneLauncherCNetplayOps* ops) {
    return ops && ops->sign_in_state && ops->begin_sign_in && ops->sign_in_available &&
           ops->sign_in_available(ops->ctx) != 0;
}
// Copies the callback's text into a local buffer, so the returned string doesn't depend on the
// service's pointer afterwards. The cap can't exceed the 256-byte buffer. Callers write
// ops->something as the argument, so ops must be non-null before the call even though it is tested
// again here; a missing callback just gives an empty string.
std::string service_text(const CorvaneLauncherCNetplayOps* ops, const char* (*op)(void*), size_t cap = 128) {
    if (!ops || !op) return {};
    char buf[256];
    online::copy_service_text(buf, std::min(cap, sizeof buf), op(ops->ctx));
    return buf;
}

// A choice card: a framed, clickable box with a title and a wrapped description.
bool choice_card(const LauncherTheme& t, const char* id, const char* title, const char* description,
                 float width, bool accented, bool enabled) {
    // The invisible button claims the layout space and takes the click. The frame and text are
    // then painted over the same rectangle through the draw list, which doesn't move the cursor,
    // so the corner has to be saved before the button advances it.
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const ImVec2 size(width, 170);
    ImGui::BeginDisabled(!enabled);
    const bool pressed = ImGui::InvisibleButton(id, size);
    ImGui::EndDisabled();
    const bool hovered = enabled && ImGui::IsItemHovered();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 p1(p0.x + size.x, p0.y + size.y);
    ImVec4 fill = theme_colour(t, hovered ? kColControlHover : kColPanel);
    // A disabled card keeps its colours but has its opacity halved, for the fill here and for the
    // title and description below.
    if (!enabled) fill.w *= 0.5f;
    dl->AddRectFilled(p0, p1, ImGui::ColorConvertFloat4ToU32(fill), theme_metric(t, kWindowRounding));
    dl->AddRect(p0, p1, ImGui::ColorConvertFloat4ToU32(theme_colour(t, accented ? kColAccent : kColBorder)),
                theme_metric(t, kWindowRounding), 0, accented ? 2.0f : 1.0f);
    ImVec4 head = theme_colour(t, kColHeading), body = theme_colour(t, kColMutedText);
    if (!enabled) head.w *= 0.5f, body.w *= 0.5f;
    const float pad = 18;
    dl->AddText(ImVec2(p0.x + pad, p0.y + pad), ImGui::ColorConvertFloat4ToU32(head), title);
    // The description starts one text line plus 14 pixels below the title and wraps inside the
    // padding: a card 420 wide leaves 420 - 2 * 18 = 384 for the text. The height is fixed at 170
    // and nothing is clipped here, so a much longer description would run past the frame.
    dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(),
                ImVec2(p0.x + pad, p0.y + pad + ImGui::GetFontSize() + 14),
                ImGui::ColorConvertFloat4ToU32(body), description, nullptr, width - 2 * pad);
    ui_record("card", title, !enabled);
    ui_record("text", description);
    return pressed && enabled;
}

}  // namespace

namespace netplay_ui {

// This host's descriptor names no display sizes, so the selector shows nothing.
void draw_display_size_selector(LauncherModel*, const LauncherTheme&) {}

// Has to be called each frame while the prompt may be up, because name_prompt_open is only a
// request: this function turns it into an ImGui popup. Other code raises the flag too, such as
// lobby_error_text after the service rejects a name, and the message it leaves in
// name_prompt_error is shown under the input.
void draw_player_identity(LauncherModel* m, const LauncherTheme& t) {
    online::OnlineState& s = netplay_state(m);
    const CorvaneLauncherCNetplayOps* ops = ops_of(m);
    const char* title = "Player Name";
    // OpenPopup runs just on the frame where the flag is set and the popup isn't open yet. The
    // pivot of 0.5 centres the window on the viewport's middle whatever size auto-resize gives it.
    if (s.name_prompt_open && !ImGui::IsPopupOpen(title)) {
        ImGui::OpenPopup(title);
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2),
                                ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    }
    // When BeginPopupModal returns false, EndPopup must not be called, hence the early return.
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        g_name_popup_was_open = false;
        return;
    }
    g_name_popup_was_open = true;
    const int state = sign_in_state(ops);
    const bool offered = sign_in_offered(ops);
    // This implies a non-null ops, which the signed-in branch relies on when it reads callbacks
    // straight from the table.
    const bool signed_in = offered && state == 2;
    const char* label = "Player name";
    if (signed_in) {
        text_col(t, kColMutedText, "Signed in as");
        ImGui::SameLine();
        char name[128];
        // The account name is converted for drawing first. If nothing is left of it, the line
        // falls back to a plain "Signed in" rather than showing a blank.
        emoji_text_prepare(service_text(ops, ops->signed_in_name, 64).c_str(), name, sizeof name);
        text_col(t, kColOk, name[0] ? name : "Signed in");
        const std::string handle = service_text(ops, ops->signed_in_handle, 64);
        if (!handle.empty()) {
            ImGui::SameLine();
            const std::string at = "@" + handle;
            text_col(t, kColMutedText, at.c_str());
        }
        if (ui_button("Sign out", ImVec2(120, 0))) {
            if (ops->sign_out) ops->sign_out(ops->ctx);
            s.name_prompt_error[0] = 0;
        }
        ImGui::Separator();
        label = "Display name (other players see this)";
    } else if (offered && state == 1) {
        text_col(t, kColHeading, "Waiting for Discord\xE2\x80\xA6");
        wrapped(t, kColMutedText,
                "Finish signing in on the page that opened in your browser, then come back here.", 360);
        ImGui::Separator();
    } else if (offered) {
        wrapped(t, kColMutedText,
                "Sign in with Discord so your name is yours across sessions. Online play requires sign-in; "
                "LAN does not.",
                360);
        if (ui_button("Sign in with Discord", ImVec2(200, 0))) {
            // A non-zero result means the sign-in didn't start. The reason goes into
            // name_prompt_error, with a fixed sentence when the service offers none, so it stays
            // visible on later frames until the name is edited or another action clears it.
            if (ops->begin_sign_in(ops->ctx) != 0) {
                const std::string err = service_text(ops, ops->sign_in_error, 128);
                online::copy_service_text(s.name_prompt_error, sizeof s.name_prompt_error,
                                          err.empty() ? "Could not start the sign-in." : err.c_str());
            } else {
                s.name_prompt_error[0] = 0;
            }
        }
        // A failed attempt keeps the sign-in button above, so the player can try again, and adds
        // the service's reason below it.
        if (state == 3) {
            const std::string err = service_text(ops, ops->sign_in_error, 128);
            if (!err.empty()) wrapped(t, kColWarning, err.c_str(), 360);
        }
        ImGui::Separator();
    }
    text_col(t, kColMutedText, label);
    ImGui::SetNextItemWidth(320);
    const bool enter = ImGui::InputText("##player_name", s.name_edit, sizeof s.name_edit,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
    ui_record("input", "##player_name");
    // Typing clears the old message at once. The else means the warning is drawn only on frames
    // without an edit, so it can't linger beside text it no longer describes.
    if (ImGui::IsItemEdited())
        s.name_prompt_error[0] = 0;
    else if (s.name_prompt_error[0])
        wrapped(t, kColWarning, s.name_prompt_error, 320);
    if (ui_button("Cancel", ImVec2(120, 0))) {
        // With a display name already known, Cancel just puts that name back in the edit field and
        // closes. With none, the player can't go on without a name, so the prompt state is reset
        // and the launcher goes to screen 0.
        const std::string name = online::player_display_name(s, ops, ops != nullptr);
        if (!name.empty()) {
            online::copy_service_text(s.name_edit, sizeof s.name_edit, name.c_str());
            s.name_prompt_open = 0;
            s.name_prompt_error[0] = 0;
        } else {
            s.name_edit[0] = 0;
            s.name_prompt_error[0] = 0;
            s.name_prompt_open = 0;
            s.name_prompt_shown = 0;
            launcher_set_screen(m, 0);
        }
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    // Enter is bound by the same condition as the Save button, so pressing it on an empty field
    // does nothing.
    const bool can_save = s.name_edit[0] != 0;
    if ((ui_button("Save", ImVec2(120, 0), can_save) || (enter && can_save))) {
        const std::string old_name = online::player_display_name(s, ops, ops != nullptr);
        // The settings copy is updated only after name_prompt_save accepts the name. On refusal
        // the popup stays open and the settings keep their old name.
        if (online::name_prompt_save(&s, ops, ops != nullptr)) {
            if (m)
                online::copy_service_text(m->settings.player_name, sizeof m->settings.player_name,
                                          s.player_name);
            ImGui::CloseCurrentPopup();
        }
        (void)old_name;
    }
    // Keeps the popup in step with the flag when something else has lowered it. It must run
    // between BeginPopupModal and EndPopup, since CloseCurrentPopup acts on the popup being built.
    if (!s.name_prompt_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

}  // namespace netplay_ui

// Redrawn each frame from the current sign-in state; apart from the check timer, it changes state
// only when a card is clicked. Both cards lead to screen 3 and tell it which kind of play was
// chosen through netplay_mode: 1 for LAN, 2 for online.
void draw_netplay_home(LauncherModel* m, const LauncherTheme& t) {
    if (!m) return;
    online::OnlineState& s = netplay_state(m);
    const CorvaneLauncherCNetplayOps* ops = netplay_ui::ops_of(m);
    netplay_ui::draw_display_size_selector(m, t);
    text_col(t, kColHeading, "NETPLAY");
    ImGui::Spacing();
    const float avail = ImGui::GetContentRegionAvail().x;
    wrapped(t, kColMutedText, "How do you want to play? You can change this any time by coming back here.",
            std::min(avail, 760.0f));
    ImGui::Dummy(ImVec2(0, 18));
    // Narrow windows share the width: 800 gives two cards of 385, and with the 24 gap they take
    // 794. Above 900 the cards stop growing at 420.
    const float card_w = avail > 900 ? 420 : (avail - 30) / 2;
    // Each card moves the cursor to a new line, so the starting point is kept to place the second
    // card beside the first and the status line under both.
    const float top = ImGui::GetCursorPosY();
    const float left = ImGui::GetCursorPosX();

    // The online card's state.
    const bool table = ops && ops->connect;
    const bool offered = sign_in_offered(ops);
    const int state = sign_in_state(ops);
    const double t_now = netplay_ui::now();
    // The timer covers one unbroken run of state 1. Any other state resets it, so a later check
    // gets its full five seconds again.
    if (offered && state == 1) {
        if (g_check_started == 0) g_check_started = t_now;
    } else {
        g_check_started = 0;
    }
    // After five seconds the card is enabled again although the state is still 1, so a slow check
    // can't lock the player out of the SIGN IN screen.
    const bool checking_long = g_check_started != 0 && t_now - g_check_started >= 5.0;
    const char* find =
        "Find players on the lobby server. Sign in with Discord so your name is yours across sessions.";
    const char* unavailable = "Online play requires Discord sign-in. Sign-in is currently unavailable.";
    const char* description = find;
    bool online_enabled = true;
    // The order matters: testing table first proves ops is non-null for the next test. Only a
    // missing connect callback or a check younger than five seconds disables the card. The
    // "unavailable" cases change just the description, and a click still opens SIGN IN.
    if (!table) {
        description = "Online play is not available in this build.";
        online_enabled = false;
    } else if (!ops->sign_in_state) {
        description = unavailable;
    } else if (offered && state == 1 && !checking_long) {
        description = "Checking your saved sign-in\xE2\x80\xA6";
        online_enabled = false;
    } else if (!offered) {
        description = unavailable;
    }

    if (choice_card(
            t, "lan", "LAN / Direct IP",
            "Play with someone on your network, or connect straight to an address they give you. No account, "
            "no lobby server.",
            card_w, false, true)) {
        // Zero marks that no connection has been requested for this visit; netplay_connect_lobby
        // sets it to 1. The old status is cleared so that an online message doesn't show up in LAN
        // mode.
        s.lobby_connect_started = 0;
        s.netplay_mode = 1;
        s.lobby_status[0] = 0;
        launcher_set_screen(m, 3);
    }
    ImGui::SetCursorPos(ImVec2(left + card_w + 24, top));
    if (choice_card(t, "online", "Online Netplay", description, card_w, true, online_enabled)) {
        // A signed-in player skips SIGN IN and gets the same mode, cleared connect flag and status
        // text that draw_sign_in_page sets when its own wait succeeds. Keep the two in step.
        if (ops && state == 2) {
            s.netplay_mode = 2;
            s.lobby_connect_started = 0;
            online::copy_service_text(s.lobby_status, sizeof s.lobby_status,
                                      "Connecting to lobby server\xE2\x80\xA6");
            launcher_set_screen(m, 3);
        } else {
            launcher_set_screen(m, 9);
        }
    }
    // 190 is the card height of 170 plus a gap of 20.
    ImGui::SetCursorPos(ImVec2(left, top + 190));
    if (ops && state == 2) {
        text_col(t, kColMutedText, "Signed in as");
        ImGui::SameLine(0, 6);
        char name[128];
        emoji_text_prepare(service_text(ops, ops->signed_in_name, 64).c_str(), name, sizeof name);
        text_col(t, kColOk, name);
    } else if (offered && state == 1) {
        text_col(t, kColMutedText,
                 checking_long ? "Still checking your saved sign-in. Online play requires sign-in."
                               : "Checking your saved sign-in\xE2\x80\xA6");
    } else if (offered && state == 3) {
        const std::string err = service_text(ops, ops->sign_in_error, 128);
        char line[200];
        // The dash is printed only when a reason follows it. The reason is capped at 128 bytes by
        // service_text, so the whole line fits in 200.
        std::snprintf(line, sizeof line, "Not signed in%s%s", err.empty() ? "" : " \xE2\x80\x94 ",
                      err.c_str());
        wrapped(t, kColWarning, line, 760);
    }
}

void draw_sign_in_page(LauncherModel* m, const LauncherTheme& t) {
    if (!m) return;
    online::OnlineState& s = netplay_state(m);
    const CorvaneLauncherCNetplayOps* ops = netplay_ui::ops_of(m);
    int state = 0;
    if (ops) {
        // Polled before the state is read, so a sign-in completed by this poll can move the page
        // on in the same frame.
        if (ops->poll) ops->poll(ops->ctx);
        state = sign_in_state(ops);
        // Once signed in, the page hands over to screen 3 and returns before drawing, which is how
        // the waiting screen moves on without a click.
        if (state == 2) {
            s.netplay_mode = 2;
            s.lobby_connect_started = 0;
            online::copy_service_text(s.lobby_status, sizeof s.lobby_status,
                                      "Connecting to lobby server\xE2\x80\xA6");
            launcher_set_screen(m, 3);
            return;
        }
    }
    text_col(t, kColHeading, "SIGN IN");
    ImGui::Spacing();
    wrapped(t, kColText,
            "Signing in with Discord gives you a name that is yours across sessions and devices, on this "
            "server and any "
            "other that uses it.",
            640);
    ImGui::Spacing();
    wrapped(t, kColMutedText,
            "Online play on this server needs an account. LAN and Direct IP do not \xE2\x80\x94 go back and "
            "pick those to "
            "play without signing in.",
            640);
    ImGui::Dummy(ImVec2(0, 16));
    const double t_now = netplay_ui::now();
    if (state == 1) {
        if (g_wait_started == 0) g_wait_started = t_now;
        text_col(t, kColHeading, "Waiting for Discord\xE2\x80\xA6");
        wrapped(
            t, kColMutedText,
            "Finish signing in on the page that opened in your browser. This screen will move on by itself.",
            640);
        // The retry offer appears after ten seconds of waiting. Using it restarts the timer, which
        // hides the offer for another ten seconds.
        if (t_now - g_wait_started > 10.0) {
            wrapped(t, kColMutedText,
                    "Still waiting. If the browser never opened, or you closed the page, start again:", 640);
            if (ui_button("Retry Discord Sign In", ImVec2(240, 36))) {
                if (ops && ops->begin_sign_in) ops->begin_sign_in(ops->ctx);
                g_wait_started = t_now;
            }
        }
    } else {
        // Clears the wait, so the next attempt counts its ten seconds from its own first frame.
        g_wait_started = 0;
        // ui_button comes first in the condition so that the button is drawn even without a
        // service; the null checks only guard the click.
        if (ui_button("Sign in with Discord", ImVec2(240, 40)) && ops && ops->begin_sign_in)
            ops->begin_sign_in(ops->ctx);
        if (state == 3) {
            const std::string err = service_text(ops, ops->sign_in_error, 128);
            if (!err.empty()) wrapped(t, kColWarning, err.c_str(), 640);
        }
    }
    ImGui::Dummy(ImVec2(0, 20));
    if (ui_button("Back", ImVec2(120, 34))) launcher_set_screen(m, 8);
}

void draw_identity_tile(LauncherModel* m, const LauncherTheme& t) {
    if (!m) return;
    begin_auto_child("identity_tile", 0, true);
    draw_section_header(hux_translate("ONLINE"));
    text(hux_translate("Player name"));
    ImGui::SetNextItemWidth(-1);
    // Edits the settings' name buffer directly, with no Save step. That is why clean_text runs on
    // the buffer each frame, right after the input.
    ImGui::InputTextWithHint("##identity_name", hux_translate("console default"), m->settings.player_name,
                             sizeof m->settings.player_name);
    ui_record("input", "##identity_name");
    online::clean_text(m->settings.player_name, sizeof m->settings.player_name);
    tooltip("The name other players see online (the console nickname). Leave empty for the default.");
    end_auto_child();
    (void)t;
}

}  // namespace vantor::launcher
