// The chat panel's send step, the report dialog and the lobby mods' downloads, without a window.
#pragma once

#include <cstddef>
#include <string>

#include "pages/netplay/online_state.h"

namespace vantor::launcher::online {

struct ReportReason {
    const char* code;
    const char* label;
};
extern const ReportReason kReportReasons[7];

// The text a chat line sends: leading spaces skipped, trailing spaces removed; false when
// nothing is left.
bool chat_text_for_send(const char* input, std::string* out);
using ChatSendFn = int (*)(void* ctx, const char* text);  // nonzero: failed
// Enter or Send: a sent line clears the input; a failed one puts `failure_text` into
// `lobby_status`; only spaces are not sent and stay in the input. Returns whether it was sent.
bool send_chat_line(OnlineState* state, void* ctx, ChatSendFn send, char* input, size_t input_size,
                    const char* failure_text);

// "Report Message...": the dialog opens for one line of one player.
void open_report(OnlineState* state, const char* message_id, const char* player_name);
// "Send Report" is enabled only with netplay, the operation and a message id.
bool report_send_enabled(const OnlineState& state, const CorvaneLauncherCNetplayOps* ops, bool netplay_enabled);
// Sends the report; the dialog closes on success (returns true).
bool send_report(OnlineState* state, const CorvaneLauncherCNetplayOps* ops, bool netplay_enabled);

// The confirmation asked before a plan entry is fetched from the host again (it replaces the
// installed package with the host's code), naming the package and its version.
std::string redownload_confirm_text(const CorvaneLauncherCNetplayModPlanEntry& entry);
// One plan entry's download (after any confirmation): the mod status says what happened.
void lobby_download_mod(OnlineState* state, const CorvaneLauncherCNetplayOps* ops, int index,
                        const CorvaneLauncherCNetplayModPlanEntry& entry);
// "Download" / "Download All".
void lobby_download_all(OnlineState* state, const CorvaneLauncherCNetplayOps* ops);

}  // namespace vantor::launcher::online
