/*
 * Moves the netplay screens' state forward by calling the service's callbacks and writing the
 * outcome into OnlineState, where the pages read it. The callbacks are optional: each is tested
 * before it is called, and a missing one falls back to a default or skips its step. browser_frame
 * runs every frame and uses flags in the state to connect and prompt once, while the dialog
 * functions run on a user's action. Saving cleans the typed text in place first, and a refusal
 * leaves the modal open. Messages for the browser go to lobby_status, and swap timing uses the
 * clock value passed in by the caller.
 */
#include "pages/netplay/netplay_flow.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "model/device_accessors.h"
#include "pages/netplay/netplay_lobby.h"
#include "pages/netplay/netplay_sanitize.h"
#include "pages/netplay/network_settings.h"

// Texts are cut to their fields on purpose.
#pragma GCC diagnostic ignored "-Wformat-truncation"

namespace vantor::launcher::online {
namespace {
bool starts_with(const char* t, const char* p) { return std::strncmp(t, p, std::strlen(p)) == 0; }
}  // namespace

// Sign-in state 2 selects the service's name, but an empty one falls through to the stored player
// name. The result can therefore still be empty, which callers take as "no name set".
std::string player_display_name(const OnlineState& s, const CorvaneLauncherCNetplayOps* ops, bool enabled) {
    if (enabled && ops && ops->sign_in_state && ops->signed_in_name && ops->sign_in_state(ops->ctx) == 2) {
        char name[64];
        copy_service_text(name, sizeof name, ops->signed_in_name(ops->ctx));
        if (name[0]) return name;
    }
    // The bounded length keeps the read inside the field even if it has no terminator.
    return std::string(s.player_name, strnlen(s.player_name, sizeof s.player_name));
}

int browser_frame(LauncherModel* model, OnlineState* s, const CorvaneLauncherCNetplayOps* ops,
                  const std::filesystem::path& root) {
    if (!s || !ops) return 3;
    // Mode 2 needs a signed-in player. Leaving here skips the connection and the poll below, and a
    // service without sign_in_state ends here as well.
    if (s->netplay_mode == 2 && (!ops->sign_in_state || ops->sign_in_state(ops->ctx) != 2)) return 9;
    netplay_browser_first_visit(s, ops, root);
    // name_prompt_shown stays set after the modal closes, so a player who dismisses it without a
    // name isn't asked again on the next frame.
    if (player_display_name(*s, ops, true).empty() && !s->name_prompt_open && !s->name_prompt_shown) {
        s->name_prompt_shown = 1;
        s->name_edit[0] = 0;
        s->name_prompt_error[0] = 0;
        s->name_prompt_open = 1;
    }
    // Runs once until the flag is cleared, as netplay_frame_follow_up does on leaving a room. Mode
    // 1 refreshes its list and sets the flag here; the other modes go through
    // netplay_connect_lobby. The selection is dropped because its index belonged to the earlier
    // list.
    if (!s->lobby_connect_started) {
        if (s->netplay_mode == 1) {
            if (ops->set_browse_mode) ops->set_browse_mode(ops->ctx, 1);
            if (ops->refresh_lobbies) ops->refresh_lobbies(ops->ctx);
            s->lobby_connect_started = 1;
            s->lobby_status[0] = 0;
        } else {
            netplay_connect_lobby(s, ops);
        }
        s->selected_lobby = -1;
    }
    // Polling comes first so that the error, match and connection checks below see this frame's
    // state.
    if (ops->poll) ops->poll(ops->ctx);
    lobby_error_text(s, ops);
    if (ops->match_ready && ops->match_ready(ops->ctx)) netplay_launch_match(model, s, ops);
    const bool connected = ops->is_connected && ops->is_connected(ops->ctx);
    const bool connecting = ops->is_connecting && ops->is_connecting(ops->ctx);
    // Only a text beginning with "Connecting" is cleared or turned into the failure message; other
    // messages stay readable.
    if (connected && starts_with(s->lobby_status, "Connecting")) s->lobby_status[0] = 0;
    if (!connected && !connecting && s->lobby_connect_started && starts_with(s->lobby_status, "Connecting"))
        copy_service_text(s->lobby_status, sizeof s->lobby_status, "Could not reach lobby server.");
    return 3;
}

void open_host_lobby_dialog(LauncherModel* model, OnlineState* s, const CorvaneLauncherCNetplayOps* ops) {
    if (!s) return;
    // A message about the disc, when there is one, is preferred over the general hint.
    if (!model || !launcher_netplay_available(model)) {
        copy_service_text(s->lobby_status, sizeof s->lobby_status,
                          s->disc_message[0] ? s->disc_message : "Mount the supported .cue dump before hosting.");
        return;
    }
    const std::string name = player_display_name(*s, ops, true);
    // A room needs a host name, so the name prompt opens in place of the dialog and this call ends
    // there.
    if (name.empty()) {
        s->name_edit[0] = 0;
        s->name_prompt_error[0] = 0;
        s->name_prompt_open = 1;
        return;
    }
    // Mode 1 hosts on the LAN only and needs no lobby server; otherwise the connection is started
    // before the dialog shows.
    s->host_lan_only = s->netplay_mode == 1 ? 1 : 0;
    if (!s->host_lan_only) netplay_connect_lobby(s, ops);
    netplay_refresh_local_addresses(s, ops);
    // Fills an empty name only, so one typed earlier is kept. "Ann" gives "Ann's Lobby", the same
    // pattern name_prompt_save looks for when the player is renamed.
    if (!s->host_lobby_name[0]) {
        std::snprintf(s->host_lobby_name, sizeof s->host_lobby_name, "%s's Lobby", name.c_str());
        clean_text(s->host_lobby_name, sizeof s->host_lobby_name);
    }
    s->host_password[0] = 0;
    s->host_dialog_open = 1;
}

void network_settings_open(OnlineState* s, const CorvaneLauncherCNetplayOps* ops, bool enabled) {
    if (!s) return;
    // The modal edits lobby_server_url directly, so it is loaded from the service at each opening.
    copy_service_text(s->lobby_server_url, sizeof s->lobby_server_url,
                      enabled && ops && ops->lobby_server ? ops->lobby_server(ops->ctx) : nullptr);
    s->network_settings_open = 1;
}

void network_settings_cancel(OnlineState* s, const CorvaneLauncherCNetplayOps* ops, bool enabled) {
    if (!s) return;
    // Typed text is already in the state, so cancelling has to load the service's address over it.
    copy_service_text(s->lobby_server_url, sizeof s->lobby_server_url,
                      enabled && ops && ops->lobby_server ? ops->lobby_server(ops->ctx) : nullptr);
    s->network_settings_open = 0;
}

bool network_settings_save(OnlineState* s, const CorvaneLauncherCNetplayOps* ops, bool enabled,
                           const std::filesystem::path& root) {
    if (!s) return false;
    // Cleaning comes before the empty test, so text with nothing usable left is refused too and
    // the modal stays open.
    clean_text(s->lobby_server_url, sizeof s->lobby_server_url);
    if (!s->lobby_server_url[0]) return false;
    // The service gets the new address before the reconnect at the end.
    if (enabled && ops && ops->set_lobby_server) ops->set_lobby_server(ops->ctx, s->lobby_server_url);
    save_network_settings(s, root);
    netplay_connect_lobby(s, ops);
    s->network_settings_open = 0;
    return true;
}

bool name_prompt_save(OnlineState* s, const CorvaneLauncherCNetplayOps* ops, bool enabled) {
    if (!s) return false;
    clean_text(s->name_edit, sizeof s->name_edit);
    if (!s->name_edit[0]) return false;
    const char* rejected = "That name can't be used. Please pick another one.";
    // Checked before anything is stored, so a refused name changes only the error text.
    if (ops && ops->name_rejected && ops->name_rejected(ops->ctx, s->name_edit)) {
        copy_service_text(s->name_prompt_error, sizeof s->name_prompt_error, rejected);
        return false;
    }
    // Asks for sign_in_available on top of state 2. If either fails, the name is kept as the local
    // player name.
    const bool signed_in = enabled && ops && ops->sign_in_state && ops->sign_in_available &&
                           ops->sign_in_available(ops->ctx) && ops->sign_in_state(ops->ctx) == 2;
    if (signed_in) {
        // A non-zero result means the account refused the name. Asking first keeps set_player_name
        // from receiving a name the account doesn't have.
        if (ops->set_account_name && ops->set_account_name(ops->ctx, s->name_edit) != 0) {
            copy_service_text(s->name_prompt_error, sizeof s->name_prompt_error, rejected);
            return false;
        }
        if (ops->set_player_name) ops->set_player_name(ops->ctx, s->name_edit);
    } else {
        // Read before player_name is overwritten below, since the old default can't be rebuilt
        // afterwards. A lobby still called "Ann's Lobby" becomes "Bea's Lobby" when Ann turns into
        // Bea, while a name the host chose is kept.
        const std::string old_name = player_display_name(*s, ops, enabled);
        char old_default[96];
        std::snprintf(old_default, sizeof old_default, "%s's Lobby", old_name.c_str());
        if (!s->host_lobby_name[0] || !std::strcmp(s->host_lobby_name, old_default)) {
            std::snprintf(s->host_lobby_name, sizeof s->host_lobby_name, "%s's Lobby", s->name_edit);
            clean_text(s->host_lobby_name, sizeof s->host_lobby_name);
        }
        copy_service_text(s->player_name, sizeof s->player_name, s->name_edit);
        if (ops && ops->set_player_name) ops->set_player_name(ops->ctx, s->player_name);
    }
    s->name_prompt_open = 0;
    s->name_prompt_error[0] = 0;
    return true;
}

bool poll_swap_request(SwapRequests* w, const CorvaneLauncherCNetplayOps* ops, double now) {
    if (!w || !ops || !ops->pending_swap_request) return false;
    char name[64] = {};
    int slot = -1;
    if (!ops->pending_swap_request(ops->ctx, name, int(sizeof name), &slot)) return false;
    // Within the declining period the request is answered with no and reported as none, so no
    // modal opens.
    if (now < w->decline_until) {
        if (ops->answer_swap_request) ops->answer_swap_request(ops->ctx, 0);
        return false;
    }
    clean_text(name, sizeof name);
    std::snprintf(w->name, sizeof w->name, "%s", name[0] ? name : "Another player");
    // Any slot below -1 becomes -1, leaving one negative value to handle.
    w->slot = slot < -1 ? -1 : slot;
    return true;
}

void answer_swap(SwapRequests* w, const CorvaneLauncherCNetplayOps* ops, bool accept, double now) {
    if (!w) return;
    if (ops && ops->answer_swap_request) ops->answer_swap_request(ops->ctx, accept ? 1 : 0);
    // The time must come from the same clock as the one given to poll_swap_request. Accepting
    // leaves the period unchanged.
    if (!accept) w->decline_until = now + 30.0;
}

std::string swap_decline_text(const SwapRequests& w, double now) {
    if (now >= w.decline_until) return {};
    char buf[64];
    // Cutting to whole seconds and adding one keeps the text from showing 0: 29.4 s left reads 30
    // and 0.4 s reads 1.
    std::snprintf(buf, sizeof buf, "Declining seat requests for another %d s.", int(w.decline_until - now) + 1);
    return buf;
}

void netplay_join_automatch(OnlineState* s, const CorvaneLauncherCNetplayOps* ops, const char* queue_id) {
    if (!s) return;
    // A missing callback counts as a failure, so the player still gets a message.
    const int r = ops && ops->join_automatch ? ops->join_automatch(ops->ctx, queue_id ? queue_id : "") : 1;
    if (r == 0) {
        s->lobby_status[0] = 0;
        return;
    }
    char text[160];
    // The service's own reason is used if it gives one, else the fixed text.
    copy_service_text(text, sizeof text, ops && ops->automatch_status_text ? ops->automatch_status_text(ops->ctx) : nullptr);
    copy_service_text(s->lobby_status, sizeof s->lobby_status, text[0] ? text : "Could not join the automatch queue.");
}


RoomConnection room_connection_info(OnlineState* s, const CorvaneLauncherCNetplayOps* ops, bool enabled) {
    RoomConnection r;
    if (!s) return r;
    const std::string address(s->room_address, strnlen(s->room_address, sizeof s->room_address));
    // "host:7000" splits into "host" and "7000"; plain "host" gets port "7777". The host part is
    // cut to 63 characters.
    const size_t colon = address.rfind(':');
    r.host = address.substr(0, colon == std::string::npos ? address.size() : colon).substr(0, 63);
    r.port = colon == std::string::npos ? "7777" : address.substr(colon + 1);
    if (!s->room_public_asked && enabled) {
        // Set before asking, so a failed answer is remembered as "Unavailable" and not asked again
        // each frame. netplay_frame_follow_up clears the flag when a room is entered or left.
        s->room_public_asked = 1;
        char out[64] = {};
        if (ops && ops->public_address && ops->public_address(ops->ctx, out, int(sizeof out))) clean_text(out, sizeof out);
        else out[0] = 0;
        copy_service_text(s->room_public_address, sizeof s->room_public_address, out[0] ? out : "Unavailable");
    }
    r.public_address = s->room_public_address;
    return r;
}

void sync_lobby_settings(OnlineState* s, const CorvaneLauncherCNetplayOps* ops, bool is_host, bool first_frame) {
    if (!s || !ops || (is_host && !first_frame)) return;
    // Values outside the modal's range are pulled in: a delay of 0 becomes 2 and one of 30 becomes
    // 20. A missing callback leaves its field as it was.
    if (ops->input_delay) s->lobby_input_delay = clamp_i32(ops->input_delay(ops->ctx), 2, 20);
    if (ops->input_prediction) s->lobby_input_prediction = clamp_i32(ops->input_prediction(ops->ctx), 2, 16);
    if (ops->rollback_enabled) s->lobby_rollback = ops->rollback_enabled(ops->ctx) ? 1 : 0;
}


HostPlayerLimits host_player_limits(LauncherModel* model, OnlineState* s, const CorvaneLauncherCNetplayOps* ops,
                                    bool enabled) {
    HostPlayerLimits h;
    if (!s) return h;
    const bool typed = enabled && ops && ops->lobby_types_supported && ops->lobby_types_supported(ops->ctx);
    // With lobby types the type fixes the size, 4 for type 1 and 2 otherwise, replacing any
    // earlier choice at each call.
    if (typed && ops->lobby_type) s->lobby_max_players = ops->lobby_type(ops->ctx) == 1 ? 4 : 2;
    // lan_max is the limit for the kind of room now chosen, so it equals online_max when the room
    // isn't LAN-only.
    h.lan_max = launcher_netplay_player_count(model, s->host_lan_only ? 1 : 0);
    h.online_max = launcher_netplay_player_count(model, 0);
    // First held to 2..8, then to the room's limit: a choice of 6 with a limit of 4 becomes 4. The
    // result is stored back, so the next call starts from it.
    int max = clamp_i32(s->lobby_max_players, 2, 8);
    if (h.lan_max < max) max = h.lan_max;
    s->lobby_max_players = h.max_players = max;
    h.combo_last = h.lan_max < 8 ? h.lan_max : 8;
    // Below 3 the combo would offer a single item, and with lobby types the choice isn't the
    // host's.
    h.combo_disabled = h.lan_max < 3 || typed;
    // Shown when going online would allow more: a LAN limit of 2 against 4 online names both
    // numbers.
    if (s->host_lan_only && !typed && (h.lan_max < 8 ? h.lan_max : 8) < h.online_max) {
        h.note = "(LAN / Direct IP rooms are " + std::to_string(h.lan_max < 8 ? h.lan_max : 8) + "-player)";
        h.note_second = "Host online for up to " + std::to_string(h.online_max) + " players.";
    } else if (h.combo_disabled) {
        // typed is true only with a non-null ops, so ops needs no test here.
        h.note = typed ? (ops->lobby_type && ops->lobby_type(ops->ctx) == 1 ? "(set by lobby type)" : "(one console seats 2)")
                       : "(this game is 2-player)";
    }
    return h;
}

AutomatchButton automatch_button(const CorvaneLauncherCNetplayOps* ops) {
    AutomatchButton b;
    const bool supported = ops && ops->automatch_offered;
    const bool offered = supported && ops->automatch_offered(ops->ctx);
    const int state = ops && ops->automatch_state ? ops->automatch_state(ops->ctx) : 0;
    b.waiting = ops && ops->automatch_waiting ? clamp_i32(ops->automatch_waiting(ops->ctx), 0, 1000000) : 0;
    char label[80];
    if (state == 1) {
        // State 1 can only come from a non-null ops. 75 s prints as 1:15, and the cap of 359999 s
        // prints as 5999:59, which keeps the label within its buffer.
        const int secs = ops->automatch_seconds ? clamp_i32(ops->automatch_seconds(ops->ctx), 0, 359999) : 0;
        std::snprintf(label, sizeof label, "\xE2\x9A\xA1 %s %d:%02d", "Queued", secs / 60, secs % 60);
    } else {
        std::snprintf(label, sizeof label, "\xE2\x9A\xA1 %s", "Automatch");
    }
    b.label = label;
    // States 2 and 3 wait for the offer to be answered. State 1 stays enabled because a click then
    // leaves the queue.
    b.enabled = offered && state != 2 && state != 3;
    // The most basic obstacle is tested first, so the tooltip names the reason that has to go
    // before the later ones matter.
    if (!supported) b.tooltip = "This build has no automatch support yet";
    else if (!offered) b.tooltip = "This lobby server does not offer automatch";
    else if (state == 2 || state == 3) b.tooltip = "Answer the match offer to continue";
    else if (state == 1)
        b.tooltip = b.waiting < 1 ? "Nobody else is waiting yet - click to leave" : "Others are waiting in this queue - click to leave";
    else b.tooltip = "Queue for a match against anyone else waiting";
    return b;
}

}  // namespace vantor::launcher::online
