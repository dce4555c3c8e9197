// The chat panel of the room and the server, the player menu, the "Report Message" and
// "Ignored & Blocked" modals, and the automatch queue picker and match offer.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "pages/netplay/lobby_chat.h"
#include "pages/netplay/netplay_flow.h"
#include "pages/netplay/netplay_sanitize.h"
#include "platform/moderation.h"
#include "shell/emoji_text.h"
#include "pages/netplay/netplay_pages.h"
#include "shell/online_pages.h"
#include "shell/widgets.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif

namespace vantor::launcher::netplay_ui {
namespace {

// Draws the netplay chat log and the dialogs around it, anew on each frame, from data the service
// hands over by index. Dialogs are driven by request flags in the shared OnlineState: a menu or
// button sets or clears a flag, and the dialog's own draw function opens or closes the ImGui popup
// to match. Each chat panel keeps its own ChatBox with the draft, line heights and last line seen.
// Ignoring and blocking go through the moderation store by account id, and hidden senders are
// dropped while the log is drawn.
void centre_next() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The pivot of 0.5 puts the window's middle on the point: a 1280 by 720 viewport at the origin
    // gives (640, 360). The condition applies it just when the window appears, so a dragged window
    // stays where it was put.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2),
                            ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
}
// Keeps a popup in step with its request flag. A true result means the popup has begun and the
// caller must call EndPopup; on false nothing is left open. A width of 0 or less sizes the window
// to its content, while a positive one fixes the width and lets the height fit.
bool modal(const char* title, uint8_t* request, float width) {
    // The check stops OpenPopup from running again on each frame while the popup is already up. If
    // the popup closes with the flag still set, the next call opens it again.
    if (*request && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    centre_next();
    if (width > 0) ImGui::SetNextWindowSize(ImVec2(width, 0));
    if (!ImGui::BeginPopupModal(title, nullptr, width > 0 ? 0 : ImGuiWindowFlags_AlwaysAutoResize))
        return false;
    // The flag may have been cleared elsewhere. CloseCurrentPopup acts on the popup being drawn,
    // so it has to be called after the begin, and EndPopup must still follow.
    if (!*request) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return false;
    }
    return true;
}

}  // namespace

// The same panel serves different chats: send, count and fetch choose the source, id keeps the
// widgets of two panels apart, and box carries what must last between frames.
void draw_lobby_chat(LauncherModel* m, const LauncherTheme& t, void* ctx, ChatSend send, ChatCount count,
                     ChatFetch fetch, const char* id, const char* title, const char* empty_text,
                     const char* hint, const char* failure_text, ChatBox* box) {
    online::OnlineState& s = netplay_state(m);
    ImGui::PushID(id);
    text_col(t, kColHeading, title);
    ImGui::Spacing();
    // Leaves room below the log for the input row. With 400 available and a frame height of 24,
    // the log gets 366; with 90 it gets the minimum of 80 instead of 56.
    const float log_h = std::max(80.0f, ImGui::GetContentRegionAvail().y - (10 + ImGui::GetFrameHeight()));
    ImGui::BeginChild("##chat_log", ImVec2(0, log_h), true);
    ImGui::PushTextWrapPos(0);
    const int n = count ? online::clamp_count(count(ctx), online::kMaxChatLines) : 0;
    uint32_t last_seq = box->seen;
    bool any = false;
    if (n == 0) text_col(t, kColMutedText, empty_text);
    // Lines wrap, so their heights differ: each line's height is kept from when it was laid out,
    // and a line out of view is skipped by that height.
    const float width = ImGui::GetContentRegionAvail().x;
    // A new width changes where lines wrap, so all kept heights are void and each line is laid out
    // once more.
    if (width != box->width) {
        box->width = width;
        box->lines.clear();
    }
    // The list grows but does not shrink here. Entries left from a longer log do no harm, since a
    // height is used only when its seq matches the line.
    if (box->lines.size() < size_t(n)) box->lines.resize(size_t(n));
    // Scroll position and GetCursorPosY share the same content coordinates, which is why they can
    // be compared directly in the loop.
    const float view_top = ImGui::GetScrollY(), view_bottom = view_top + ImGui::GetWindowHeight();
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    for (int i = 0; i < n; ++i) {
        CorvaneLauncherCNetplayChatLine c;
        if (!online::fetch_chat_line(ctx, fetch, i, &c)) continue;
        // Set before the hidden test, so a line from an ignored player still counts as the newest
        // one seen.
        last_seq = c.seq;
        any = true;
        const bool hidden =
            !c.is_system && !c.is_self && c.account_id[0] && moderation_is_hidden(c.account_id);
        if (hidden) continue;
        ChatBox::Line& kept = box->lines[size_t(i)];
        const float y = ImGui::GetCursorPosY();
        // Skips a line that lies wholly outside the view and whose height is known. With a view
        // from 500 to 800, a line at 450 that is 40 high ends at 490 and is skipped; one 60 high
        // ends at 510 and is drawn.
        if (kept.seq == c.seq && kept.height > spacing && (y + kept.height < view_top || y > view_bottom)) {
            // ImGui adds the item spacing after the dummy, so it is subtracted first. A kept
            // height of 21 with spacing 4 gives a dummy of 17, and the cursor still moves by 21,
            // which keeps the lines below in place.
            ImGui::Dummy(ImVec2(1, kept.height - spacing));
            continue;
        }
        char body[640];
        if (c.is_system) {
            emoji_text_prepare(c.text, body, sizeof body);
            text_col(t, kColMutedText, body);
            kept.seq = c.seq;
            kept.height = ImGui::GetCursorPosY() - y;
            continue;
        }
        // The popup name in draw_player_menu is the same for each line; the pushed index makes it
        // distinct.
        ImGui::PushID(i);
        char sender[128];
        emoji_text_prepare(c.sender[0] ? c.sender : "?", sender, sizeof sender);
        text_col(t, c.is_self ? kColOk : kColAccent, sender);
        // Must come straight after the sender's text, because the context menu attaches to the
        // last item drawn.
        if (!c.is_self) draw_player_menu(m, t, c.account_id, c.sender, c.message_id);
        ImGui::SameLine(0, 6);
        emoji_text_prepare(c.text, body, sizeof body);
        text(body);
        ImGui::PopID();
        kept.seq = c.seq;
        kept.height = ImGui::GetCursorPosY() - y;
    }
    // Scrolls once per new last line, so a reader who scrolled back is left alone until something
    // arrives. If 41 was seen and the last line is now 42, it scrolls and stores 42. seen_any
    // covers a first line whose seq happens to equal the initial value of seen.
    if (any && (!box->seen_any || last_seq != box->seen)) {
        ImGui::SetScrollHereY(1.0f);
        box->seen = last_seq;
        box->seen_any = true;
    }
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    // The 80 is the gap of 8 plus the 72-wide Send button, so the row fills the panel exactly.
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 80);
    // Focus goes to the next widget, so this has to precede the input field. The flag was set when
    // Enter was pressed on an earlier frame, which lets the player keep typing.
    if (box->refocus) {
        ImGui::SetKeyboardFocusHere();
        box->refocus = false;
    }
    const bool enter = ImGui::InputTextWithHint(
        "##chat_edit", hint, box->input, sizeof box->input,
        ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit, chat_input_callback);
    ui_record("input", "##chat_edit");
    if (enter) box->refocus = true;
    ImGui::SameLine(0, 8);
    const bool clicked = ui_button(hux_translate("Send"), ImVec2(72, 0));
    if (enter || clicked) {
        std::string line;
        if (online::chat_text_for_send(box->input, &line)) {
            char plain[1024];
            emoji_text_restore(line.c_str(), plain, sizeof plain);
            // The draft is cleared only when send returns 0. On any other result, or with no send
            // function, the text stays for another try and failure_text goes to the lobby status.
            if (send && send(ctx, plain) == 0)
                box->input[0] = 0;
            else
                online::copy_service_text(s.lobby_status, sizeof s.lobby_status, failure_text);
        }
    }
    ImGui::PopID();
}

// Works on the item drawn just before the call and does nothing unless netplay_mode is 2. Ignore
// and block are keyed by account id, with the name stored as a label, so a player without an
// account gets an explanation instead.
void draw_player_menu(LauncherModel* m, const LauncherTheme& t, const char* account_id, const char* name,
                      const char* message_id) {
    online::OnlineState& s = netplay_state(m);
    if (s.netplay_mode != 2) return;
    if (!ImGui::BeginPopupContextItem("##player_menu")) return;
    char title[96];
    emoji_text_prepare(name && name[0] ? name : "Player", title, sizeof title);
    text_col(t, kColMutedText, title);
    ImGui::Separator();
    if (!account_id || !account_id[0]) {
        text_col(t, kColMutedText, "Signed-out players cannot be ignored:");
        text_col(t, kColMutedText, "there is no account to remember.");
    } else {
        const int state = moderation_state(account_id);
        const char* label = name && name[0] ? name : "Player";
        // State 0 is none, 1 ignored and 2 blocked. This entry toggles between 0 and 1 and is
        // disabled at 2, since a block already includes it.
        if (ImGui::MenuItem("Ignore Player", nullptr, state != 0, state != 2))
            moderation_set(account_id, label, state == 0 ? 1 : 0);
        ui_record("menu", "Ignore Player", state == 2);
        tooltip(state == 2 ? "Already blocked, which includes this"
                           : "Hide their chat. They can still be in your lobby.");
        // Goes to 2 from either other state. Unblocking goes to 0, so a player who was ignored
        // before the block is not ignored afterwards.
        if (ImGui::MenuItem("Block Player", nullptr, state == 2))
            moderation_set(account_id, label, state == 2 ? 0 : 2);
        ui_record("menu", "Block Player");
        tooltip("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you.");
    }
    const CorvaneLauncherCNetplayOps* ops = ops_of(m);
    // Stands outside the account test, so a line from a signed-out player can be reported as long
    // as it has a message id.
    if (message_id && message_id[0] && ops && ops->report_messages) {
        ImGui::Separator();
        if (ImGui::MenuItem("Report Message..."))
            online::open_report(&s, message_id, name && name[0] ? name : "Player");
        ui_record("menu", "Report Message...");
        tooltip(
            "Send this line to the server's moderation queue. The server records what IT relayed, not text "
            "from "
            "here.");
    }
    ImGui::Separator();
    // Just sets the flag. ImGui ties popup ids to the current id stack, so draw_moderation_list
    // opens the modal at its own level rather than inside this menu.
    if (ImGui::MenuItem("Moderation list...")) s.moderation_list_open = 1;
    ui_record("menu", "Moderation list...");
    ImGui::EndPopup();
}

void draw_report_dialog(LauncherModel* m, const LauncherTheme& t) {
    online::OnlineState& s = netplay_state(m);
    const CorvaneLauncherCNetplayOps* ops = ops_of(m);
    if (!modal("Report Message", &s.report_open, 520)) return;
    text_col(t, kColMutedText, "Reporting a message from");
    ImGui::SameLine(0, 5);
    char name[128];
    emoji_text_prepare(s.report_player_name, name, sizeof name);
    text(name);
    // The value indexes a table with seven entries used here, so anything outside 0 to 6, such as
    // 7, falls back to the first before the lookup.
    if (s.report_reason < 0 || s.report_reason > 6) s.report_reason = 0;
    text("Reason");
    ImGui::SetNextItemWidth(260);
    if (ImGui::BeginCombo("##report_reason", online::kReportReasons[s.report_reason].label)) {
        for (int i = 0; i < 7; ++i)
            if (ImGui::Selectable(online::kReportReasons[i].label, s.report_reason == i)) s.report_reason = i;
        ImGui::EndCombo();
    }
    ui_record("combo", "##report_reason");
    text("Anything to add (optional)");
    ImGui::SetNextItemWidth(460);
    ImGui::InputTextWithHint("##report_note", "What happened, in a sentence", s.report_note,
                             sizeof s.report_note);
    ui_record("input", "##report_note");
    wrapped(t, kColMutedText,
            "The server already has the message and records its own copy, along with a little of the "
            "conversation "
            "around it. Nothing is sent from here except the reason and your note.",
            460);
    if (s.report_error[0]) text_col(t, kColWarning, s.report_error);
    if (ui_button("Cancel", ImVec2(120, 0))) s.report_open = 0;
    ImGui::SameLine();
    const bool can = online::report_send_enabled(s, ops, ops != nullptr);
    // The dialog closes below only if report_open has been cleared by now. Otherwise it stays up,
    // and a text in report_error is shown on the next frame.
    if (ui_button("Send Report", ImVec2(150, 0), can)) online::send_report(&s, ops, ops != nullptr);
    if (!s.report_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void draw_moderation_list(LauncherModel* m, const LauncherTheme& t) {
    online::OnlineState& s = netplay_state(m);
    if (!modal("Ignored & Blocked", &s.moderation_list_open, 520)) return;
    const int n = moderation_count();
    if (n <= 0) {
        text("Nobody is ignored or blocked.");
        text_col(t, kColMutedText, "Right-click a player's name to add one.");
    } else {
        text_col(t, kColMutedText,
                 "Names are only labels -- the list follows the account, so renaming does not escape it.");
        if (ImGui::BeginTable("##mod_list", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH)) {
            ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn("State", ImGuiTableColumnFlags_WidthFixed, 90);
            ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90);
            ImGui::TableHeadersRow();
            for (int i = 0; i < n; ++i) {
                char id[40] = {}, label[64] = {};
                int state = 0;
                // An entry that cannot be read gets no row; the rest of the list is still shown.
                if (!moderation_get(i, id, sizeof id, label, sizeof label, &state)) continue;
                online::clean_text(id, sizeof id);
                online::clean_text(label, sizeof label);
                ImGui::PushID(i);
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                char shown[96];
                emoji_text_prepare(label[0] ? label : "(unknown)", shown, sizeof shown);
                text(shown);
                ImGui::TableSetColumnIndex(1);
                if (state == 2)
                    text_col(t, kColWarning, "Blocked");
                else
                    text_col(t, kColMutedText, "Ignored");
                ImGui::TableSetColumnIndex(2);
                const bool removed = ui_button("Remove", ImVec2(84, 0));
                // Popped before the removal branch so that leaving the loop keeps the id stack
                // balanced.
                ImGui::PopID();
                if (removed) {
                    moderation_set(id, label, 0);
                    // Removal changes the list, so n and the remaining indexes no longer hold. The
                    // rest of the rows return on the next frame, and EndTable still runs.
                    break;
                }
            }
            ImGui::EndTable();
        }
    }
    if (ui_button("Close", ImVec2(120, 0))) s.moderation_list_open = 0;
    if (!s.moderation_list_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// Handles two separate popups: the queue picker, driven by its request flag, and the match offer,
// driven by the service's state. Without an operations table neither is drawn.
void draw_automatch_offer(LauncherModel* m, const LauncherTheme& t) {
    online::OnlineState& s = netplay_state(m);
    const CorvaneLauncherCNetplayOps* ops = ops_of(m);
    if (!ops) return;
    if (modal("Automatch", &s.automatch_picker_open, 0)) {
        // The picker sizes itself to its content, so the long text needs an explicit wrap width of
        // 420.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420);
        text(
            "Pick a queue. The server owns these settings for the whole match -- both players agreed to them "
            "by "
            "queueing here, so neither side can change them once a pair is found.");
        ImGui::PopTextWrapPos();
        const int n = online::queue_count(ops);
        if (n == 0) text_col(t, kColWarning, "This server has no automatch queues.");
        for (int i = 0; i < n; ++i) {
            CorvaneLauncherCNetplayQueue q;
            if (!online::fetch_queue(ops, i, &q)) continue;
            ImGui::PushID(i);
            if (caption_button("##queue", q.name[0] ? q.name : q.id, ImVec2(280, 34))) {
                online::netplay_join_automatch(&s, ops, q.id);
                // The loop finishes drawing the other queues; the cleared flag closes the popup
                // after it.
                s.automatch_picker_open = 0;
            }
            if (q.description[0]) text_col(t, kColMutedText, q.description);
            if (q.release[0]) {
                char rel[80];
                std::snprintf(rel, sizeof rel, "Release %s", q.release);
                text_col(t, kColMutedText, rel);
            }
            ImGui::PopID();
        }
        if (ui_button("Cancel", ImVec2(120, 0))) s.automatch_picker_open = 0;
        if (!s.automatch_picker_open) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    const int state = ops->automatch_state ? ops->automatch_state(ops->ctx) : 0;
    const char* title = "Match found";
    if (state == 2 || state == 3) {
        // Opens the popup once per offer. For states 0, 2, 2, 3, 0 it opens at the first 2, stays
        // through 3, and the final 0 resets the mark for the next offer.
        if (!s.automatch_offer_shown) {
            s.automatch_offer_shown = 1;
            ImGui::OpenPopup(title);
        }
    } else {
        s.automatch_offer_shown = 0;
    }
    centre_next();
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // The offer can end while the window is up, so the window closes itself as soon as the state
    // leaves 2 and 3.
    if (state != 2 && state != 3) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    CorvaneLauncherCNetplayOffer o;
    const bool have = online::fetch_offer(ops, &o);
    if (have) {
        draw_country_flag(t, o.country);
        char name[128];
        emoji_text_prepare(o.opponent[0] ? o.opponent : "Opponent", name, sizeof name);
        text(name);
        if (o.handle[0]) {
            ImGui::SameLine();
            char at[80];
            std::snprintf(at, sizeof at, "@%s", o.handle);
            text_col(t, kColMutedText, at);
        }
        char line[120];
        std::snprintf(line, sizeof line, "Queue: %s", o.queue);
        text_col(t, kColMutedText, line);
        if (o.latency_ms >= 0)
            std::snprintf(line, sizeof line, "Estimated latency: ~%d ms", o.latency_ms);
        else
            std::snprintf(line, sizeof line, "Estimated latency: unknown");
        text_col(t, kColMutedText, line);
    } else {
        text("An opponent is ready.");
    }
    if (state == 3) {
        char line[120];
        std::snprintf(line, sizeof line, "Waiting for %s to accept...",
                      have && o.opponent[0] ? o.opponent : "the other player");
        text_col(t, kColHeading, line);
        text_col(t, kColMutedText, "If they decline you go back to the front of the queue, not the back.");
    } else {
        // Without offer details the countdown shows 0. The normal colour holds down to 6 seconds;
        // from 5 it turns to the warning colour.
        const int secs = have ? std::max(0, o.seconds_left) : 0;
        char line[48];
        std::snprintf(line, sizeof line, "Auto-declines in %ds", secs);
        text_col(t, secs > 5 ? kColText : kColWarning, line);
        // The button call comes first in the condition so that it is drawn even when the operation
        // is null; a press then has no effect.
        if (ui_button("Accept", ImVec2(140, 34)) && ops->answer_automatch_offer)
            ops->answer_automatch_offer(ops->ctx, 1);
        ImGui::SameLine();
        if (ui_button("Decline", ImVec2(140, 34)) && ops->answer_automatch_offer)
            ops->answer_automatch_offer(ops->ctx, 0);
        text_col(t, kColMutedText, "Declining or letting this lapse puts you on a short queue cooldown.");
    }
    ImGui::EndPopup();
}

}  // namespace vantor::launcher::netplay_ui
