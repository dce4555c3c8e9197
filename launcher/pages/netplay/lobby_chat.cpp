/*
 * Carries out the chat, report and mod download actions on an `OnlineState` without drawing
 * anything. Each action calls an operation through a function pointer, takes zero as success and
 * leaves its outcome as text in a status field, or clears that field. A report goes through
 * `open_report`, which fills the dialog's fields, and then `send_report`, which needs the message
 * id stored there.
 */
#include "pages/netplay/lobby_chat.h"

#include <cstdio>
#include <cstring>

#include "pages/netplay/netplay_sanitize.h"

// Texts are cut to their fields on purpose.
#pragma GCC diagnostic ignored "-Wformat-truncation"

namespace vantor::launcher::online {

const ReportReason kReportReasons[7] = {
    {"harassment", "Harassment"}, {"hate_speech", "Hate speech"},       {"threats", "Threats"},
    {"sexual_content", "Sexual content"}, {"spam", "Spam"},             {"cheating_claim", "Cheating claim"},
    {"other", "Something else"},
};

// Only the space character is trimmed, so a tab counts as text. For "  hi " `b` moves on by 2 and
// `e` back by 1, which leaves "hi".
bool chat_text_for_send(const char* input, std::string* out) {
    out->clear();
    if (!input) return false;
    const char* b = input;
    while (*b == ' ') ++b;
    const char* e = b + std::strlen(b);
    while (e > b && e[-1] == ' ') --e;
    out->assign(b, size_t(e - b));
    return !out->empty();
}

bool send_chat_line(OnlineState* s, void* ctx, ChatSendFn send, char* input, size_t input_size, const char* failure) {
    if (!s || !input || !input_size) return false;
    // The terminator is written first because the trimming below measures the text with `strlen`.
    input[input_size - 1] = 0;
    std::string text;
    if (!chat_text_for_send(input, &text)) return false;
    if (!send || send(ctx, text.c_str()) != 0) {
        // The input stays as typed, so the player can try again without writing the line a second
        // time.
        copy_service_text(s->lobby_status, sizeof s->lobby_status, failure);
        return false;
    }
    input[0] = 0;
    return true;
}

void open_report(OnlineState* s, const char* message_id, const char* name) {
    if (!s) return;
    copy_service_text(s->report_message_id, sizeof s->report_message_id, message_id);
    copy_service_text(s->report_player_name, sizeof s->report_player_name, name && *name ? name : "Player");
    // Clears what an earlier report left, so a note or reason meant for one player is not carried
    // over to the next.
    s->report_note[0] = 0;
    s->report_error[0] = 0;
    s->report_reason = 0;
    s->report_open = 1;
}

bool report_send_enabled(const OnlineState& s, const CorvaneLauncherCNetplayOps* ops, bool netplay_enabled) {
    return netplay_enabled && ops && ops->report_messages && s.report_message_id[0];
}

bool send_report(OnlineState* s, const CorvaneLauncherCNetplayOps* ops, bool netplay_enabled) {
    if (!s || !report_send_enabled(*s, ops, netplay_enabled)) return false;
    // The reason indexes the seven-entry table, so a value such as 7 or -1 falls back to 0.
    if (s->report_reason < 0 || s->report_reason > 6) s->report_reason = 0;
    terminate_text(s->report_note, sizeof s->report_note);
    const char* ids[1] = {s->report_message_id};
    if (ops->report_messages(ops->ctx, ids, 1, kReportReasons[s->report_reason].code, s->report_note) != 0) {
        // `report_open` stays set and the note is kept, so the player can send the same report
        // again.
        copy_service_text(s->report_error, sizeof s->report_error, "Could not send the report. Are you still connected?");
        return false;
    }
    s->report_open = 0;
    copy_service_text(s->lobby_status, sizeof s->lobby_status, "Report sent to the moderation queue.");
    return true;
}

std::string redownload_confirm_text(const CorvaneLauncherCNetplayModPlanEntry& e) {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "Replace your installed %s %s with the host's copy? Downloading runs the host's code on your "
                  "machine — only accept mods from a host you trust.",
                  e.name[0] ? e.name : e.id, e.version);
    clean_text(buf, sizeof buf);
    return buf;
}

void lobby_download_mod(OnlineState* s, const CorvaneLauncherCNetplayOps* ops, int index,
                        const CorvaneLauncherCNetplayModPlanEntry& e) {
    if (!s) return;
    const char* name = e.name[0] ? e.name : e.id;
    // A missing operation counts as 1 and gets the general failure text; -2 has its own message.
    const int r = ops && ops->download_mod ? ops->download_mod(ops->ctx, index) : 1;
    if (r == 0) {
        s->mod_status[0] = 0;
        return;
    }
    if (r == -2) std::snprintf(s->mod_status, sizeof s->mod_status, "Already downloading — let it finish, then get %s.", name);
    else std::snprintf(s->mod_status, sizeof s->mod_status, "Could not start the download for %s.", name);
    clean_text(s->mod_status, sizeof s->mod_status);
}

void lobby_download_all(OnlineState* s, const CorvaneLauncherCNetplayOps* ops) {
    if (!s) return;
    if (ops && ops->download_all_mods && ops->download_all_mods(ops->ctx) == 0) {
        // Success clears the line, so the failure of an earlier try does not linger.
        s->mod_status[0] = 0;
        return;
    }
    copy_service_text(s->mod_status, sizeof s->mod_status,
                      "The download did not start. Leave and re-join to be offered these mods, or install them yourself.");
}

}  // namespace vantor::launcher::online
