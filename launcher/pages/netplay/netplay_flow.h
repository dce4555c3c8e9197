// The per-frame steps of the netplay screens and the small modals' actions: the browser's
// connection bookkeeping, the Host Lobby and Network Settings modals, the Player Name modal's
// save, seat-swap requests and automatch.
#pragma once

#include <filesystem>
#include <string>

#include "model/launcher_model.h"
#include "pages/netplay/online_state.h"

namespace vantor::launcher::online {

// The name shown for the local player: the signed-in name while signed in, else the player name.
std::string player_display_name(const OnlineState& state, const CorvaneLauncherCNetplayOps* ops, bool netplay_enabled);

// The browser's bookkeeping each frame (before drawing): sign-in check, first visit, name
// prompt, connection start, poll and errors, and the connection status texts. Returns the
// screen to show (9 for SIGN IN, else 3).
int browser_frame(LauncherModel* model, OnlineState* state, const CorvaneLauncherCNetplayOps* ops,
                  const std::filesystem::path& root = {});

// "Host Lobby" in the browser's footer.
void open_host_lobby_dialog(LauncherModel* model, OnlineState* state, const CorvaneLauncherCNetplayOps* ops);

// "Network Settings": opening shows the service's server; Save applies, stores and reconnects.
void network_settings_open(OnlineState* state, const CorvaneLauncherCNetplayOps* ops, bool netplay_enabled);
void network_settings_cancel(OnlineState* state, const CorvaneLauncherCNetplayOps* ops, bool netplay_enabled);
bool network_settings_save(OnlineState* state, const CorvaneLauncherCNetplayOps* ops, bool netplay_enabled,
                           const std::filesystem::path& root = {});

// The Player Name modal's Save: true when the modal closes.
bool name_prompt_save(OnlineState* state, const CorvaneLauncherCNetplayOps* ops, bool netplay_enabled);

// Seat-swap requests: while declining (for 30 s after "Keep my seat") requests are answered
// no at once. Returns true when the "Swap seats?" modal should open; `name` and `slot` describe
// the request.
struct SwapRequests {
    double decline_until = 0;
    char name[64] = {};
    int slot = -1;
};
bool poll_swap_request(SwapRequests* swaps, const CorvaneLauncherCNetplayOps* ops, double now);
void answer_swap(SwapRequests* swaps, const CorvaneLauncherCNetplayOps* ops, bool accept, double now);
// "Declining seat requests for another %d s." while declining, else empty.
std::string swap_decline_text(const SwapRequests& swaps, double now);

// Automatch: join a queue (empty text: the server's default).
void netplay_join_automatch(OnlineState* state, const CorvaneLauncherCNetplayOps* ops, const char* queue_id);


// The Lobby Settings modal's ROOM block: a LAN / Direct IP room's host and port (split at the
// last ':', port "7777" without one) and its public address, asked of the service once per room
// ("Unavailable" when it cannot tell).
struct RoomConnection {
    std::string host, port, public_address;
};
RoomConnection room_connection_info(OnlineState* state, const CorvaneLauncherCNetplayOps* ops, bool netplay_enabled);

// The match settings shown in the modal follow the service: guests every frame, the host on the
// first frame after opening (its own edits are not overwritten while the modal stays open).
void sync_lobby_settings(OnlineState* state, const CorvaneLauncherCNetplayOps* ops, bool is_host, bool first_frame);


// The Host Lobby dialog's player limits: the combo's range, whether it is disabled, and the note
// after it.
struct HostPlayerLimits {
    int lan_max = 2, online_max = 2;
    int max_players = 2;  // the clamped choice, stored back
    int combo_last = 2;   // items 2..combo_last
    bool combo_disabled = false;
    std::string note, note_second;
};
HostPlayerLimits host_player_limits(LauncherModel* model, OnlineState* state, const CorvaneLauncherCNetplayOps* ops,
                                    bool netplay_enabled);

// The automatch button's label ("⚡ Automatch" or "⚡ Queued m:ss"), whether it is enabled, and
// its tooltip.
struct AutomatchButton {
    std::string label, tooltip;
    bool enabled = false;
    int waiting = 0;
};
AutomatchButton automatch_button(const CorvaneLauncherCNetplayOps* ops);

}  // namespace vantor::launcher::online
