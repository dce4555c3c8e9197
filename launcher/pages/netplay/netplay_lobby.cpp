/*
 * Carries out the online lobby's actions: connecting, joining, hosting, moving members, leaving
 * and launching a match. Most functions share an OnlineState, which holds the dialog fields, room
 * facts and status texts, and a table of service callbacks in which single entries may be null. A
 * successful join or host fills the room fields; gather_lobby_room then combines them with the
 * service's member list into a LobbyRoomView, which room_play_block_reason and drop_member read.
 * lobby_host_play sends the match options and starts, and netplay_launch_match moves the settled
 * match into the model's settings. Failures mostly end as a sentence in the state rather than as
 * an error to the caller.
 */
#include "pages/netplay/netplay_lobby.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "model/device_accessors.h"
#include "pages/mods/mod_files.h"
#include "pages/netplay/netplay_sanitize.h"
#include "pages/netplay/network_settings.h"

// Texts are cut to their fields on purpose.
#pragma GCC diagnostic ignored "-Wformat-truncation"

namespace vantor::launcher::online {
namespace {

// Taking the array by reference lets the compiler supply the size, so a call can't pass a wrong
// length. It works for array fields only, not for plain pointers.
template <size_t N>
void set_text(char (&out)[N], const char* text) {
    copy_service_text(out, N, text);
}
// Cleaning runs after formatting because the arguments can carry text from outside, such as a
// member's name in drop_member.
template <size_t N, typename... Args>
void format_text(char (&out)[N], const char* fmt, Args... args) {
    std::snprintf(out, N, fmt, args...);
    clean_text(out, N);
}
bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }
const char* file_noun(const LauncherModel* m) {
    return m && m->host.file_noun && *m->host.file_noun ? m->host.file_noun : "ROM";
}
// A null table or a missing is_connected counts as not connected, so a true result also proves
// that ops is set.
bool connected(const CorvaneLauncherCNetplayOps* ops) { return ops && ops->is_connected && ops->is_connected(ops->ctx); }

}  // namespace

// ---- Match start -------------------------------------------------------------------------------

int auto_input_delay(int h, bool rollback) {
    // A negative latency is treated as 0, which gives 4 frames in both modes.
    if (h < 0) h = 0;
    // With rollback the delay grows in steps, and each bound belongs to the next step: 79 gives 5,
    // 80 gives 7, and 200 or more gives 10.
    if (rollback) {
        if (h < 50) return 4;
        if (h < 80) return 5;
        if (h < 120) return 7;
        if (h < 160) return 8;
        if (h < 200) return 9;
        return 10;
    }
    // The formula below would give 3 for a latency of 0, so this case keeps the minimum at 4.
    if (h == 0) return 4;
    // Adding 32 before dividing by 33 rounds up: 33 gives 1 + 3 = 4, 34 gives 2 + 3 = 5 and 100
    // gives 4 + 3 = 7. The result reaches the cap of 20 at 529.
    long d = (long(h) + 32) / 33 + 3;
    return d > 20 ? 20 : int(d);
}

int auto_input_prediction(int delay) {
    // Delays of 0, 1 and 2 all give 6, then the value rises with the delay, 7 giving 11, until it
    // stops at 16 from a delay of 12 on.
    int p = delay < 2 ? 6 : delay + 4;
    return p > 16 ? 16 : p;
}

int highest_peer_latency(const CorvaneLauncherCNetplayOps* ops) {
    // Takes the worst latency among the other named members, because the delay has to suit the
    // slowest of them. With nobody else in the room it stays 0, which auto_input_delay turns into
    // its smallest value.
    int h = 0;
    const int n = member_count(ops);
    for (int i = 0; i < n; ++i) {
        CorvaneLauncherCNetplayMember m;
        if (!fetch_member(ops, i, &m) || m.is_self || !m.name[0]) continue;
        if (m.latency_ms > h) h = m.latency_ms;
    }
    return h;
}

void lobby_host_play(LauncherModel* model, OnlineState* s, const CorvaneLauncherCNetplayOps* ops) {
    // The options are sent to the service before start_match, so the match starts with the values
    // worked out here. Rollback goes first, and the delay must be known before the prediction,
    // which is derived from it.
    if (!s || !ops) return;
    if (ops->set_rollback_enabled) ops->set_rollback_enabled(ops->ctx, s->lobby_rollback ? 1 : 0);
    const int h = highest_peer_latency(ops);
    // A manual delay is kept as it stands and isn't sent from here, but it still feeds the
    // automatic prediction below.
    int d = s->lobby_input_delay;
    if (!s->manual_input_delay && ops->set_input_delay) {
        d = auto_input_delay(h, s->lobby_rollback != 0);
        s->lobby_input_delay = d;
        ops->set_input_delay(ops->ctx, d);
    }
    if (s->lobby_rollback && !s->manual_input_prediction && ops->set_input_prediction) {
        // For example, rollback with a worst latency of 100 gives a delay of 7 and from it a
        // prediction of 11.
        const int p = auto_input_prediction(d);
        s->lobby_input_prediction = p;
        ops->set_input_prediction(ops->ctx, p);
    }
    if (ops->set_mods_ready)
        ops->set_mods_ready(ops->ctx, (!ops->missing_mod_count || ops->missing_mod_count(ops->ctx) == 0) ? 1 : 0);
    // start_match returns 0 on success. A missing callback takes the same path as a refusal, and
    // the reason is left in lobby_status.
    if (!ops->start_match || ops->start_match(ops->ctx, model ? &model->settings : nullptr) != 0) {
        set_text(s->lobby_status, "Could not start lobby (need at least two players, or server rejected start).");
        return;
    }
    s->lobby_status[0] = 0;
    // If the service already has the match ready it is launched in this same call. Otherwise only
    // the status changes, and netplay_launch_match has to be called later.
    if (ops->match_ready && ops->match_ready(ops->ctx)) netplay_launch_match(model, s, ops);
    else set_text(s->lobby_status, "Starting match…");
}

int netplay_launch_match(LauncherModel* model, OnlineState* s, const CorvaneLauncherCNetplayOps* ops) {
    // Returns 1 only when a match has been stored and the launch requested. A 0 covers both
    // "nothing settled yet" and a refusal; only a refusal writes a status text.
    if (!s || !ops || !ops->settle_match) return 0;
    CorvaneLauncherCMatch match;
    // Zeroed first so that valid reads as 0 if the callback leaves the record untouched.
    std::memset(&match, 0, sizeof match);
    if (!ops->settle_match(ops->ctx, &match) || !match.valid) return 0;
    // Tells the service that this match has been dealt with. Two paths use it, the refusal for a
    // missing game file and the successful launch; the mod failure deliberately doesn't.
    auto acknowledge = [ops] {
        if (ops->commit_match) ops->commit_match(ops->ctx);
    };
    if (!model || !launcher_can_play(model)) {
        std::fprintf(stderr, "netplay: launch refused: no verified %s selected\n", file_noun(model));
        format_text(s->lobby_status, "Cannot start: select your %s first.", file_noun(model));
        acknowledge();
        return 0;
    }
    const CorvaneLauncherCModProvider* mods = model->host.mod_provider;
    // The provider and this callback are optional, and without them the step is skipped. A zero
    // result is a failure, and the provider's own error text is preferred over the fixed sentence.
    if (mods && mods->mod_catalog_clear_active && !mods->mod_catalog_clear_active(mods->context, model->rom_path)) {
        const char* why = mods->mod_last_error ? mods->mod_last_error(mods->context) : nullptr;
        set_text(s->mod_status, why && *why ? why : "The mod operation failed.");
        format_text(s->lobby_status, "Cannot start: %s",
                    s->mod_status[0] ? s->mod_status : "this lobby's mods could not be applied on this machine.");
        // The match stays pending: the player may fix the mods and the service offers it again.
        return 0;
    }
    // The match is stored before the commit and before action is set, so whatever reacts to the
    // action finds a complete match in the settings.
    std::memcpy(&model->settings.match, &match, sizeof match);
    acknowledge();
    model->action = 1;
    return 1;
}

std::string lobby_error_message(const char* code, int relay_forced, const char* automatch_text) {
    // Tries the launcher's own text first, then the table, then the special cooldown case, and
    // last a general line that shows the code itself. An empty code gives an empty string.
    if (!code || !*code) return {};
    struct Row {
        const char* code;
        const char* text;
    };
    // Codes are compared exactly, including case. To give a new code its own sentence, add a row;
    // without one the player sees "Lobby error: " followed by the raw code.
    static const Row rows[] = {
        {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
        {"need_players", "Need two players before starting."},
        {"missing_endpoints", "Peer connection info missing — have guests rejoin, then retry Play."},
        {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
        {"not_host", "Only the host can start the match."},
        {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy corvane-net-server main."},
        {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
        {"connect_timeout_lan",
         "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
        {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
        {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
        {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
        {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
        {"version_mismatch", "Game version does not match the lobby."},
        {"game_mismatch", "This lobby is for a different game."},
        {"peer_needs_mods",
         "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
        {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
        {"local_not_ready", "Cannot start yet: select your copy of the game first."},
        {"peer_needs_files",
         "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
        {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
        {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
    };
    // Asked before the table, so the launcher's text wins when both know the code, and it can
    // depend on whether the relay is forced.
    if (const char* t = launcher_netplay_start_error_text(code, relay_forced)) return t;
    for (const Row& r : rows)
        if (!std::strcmp(code, r.code)) return r.text;
    char buf[320];
    if (!std::strcmp(code, "cooldown")) {
        if (automatch_text && *automatch_text) std::snprintf(buf, sizeof buf, "Matchmaking: %s", automatch_text);
        else std::snprintf(buf, sizeof buf, "Cooldown For Declining");
    } else {
        std::snprintf(buf, sizeof buf, "Lobby error: %s", code);
    }
    // Needed only on this path, because the buffer may contain the service's code or its
    // matchmaking text. The table's sentences are fixed and are returned as they are.
    clean_text(buf, sizeof buf);
    return buf;
}

void lobby_error_text(OnlineState* s, const CorvaneLauncherCNetplayOps* ops) {
    // Takes one pending error from the service, shows it where the player can act on it and then
    // clears it. An empty code means there is nothing to report, and the state is left alone.
    if (!s || !ops || !ops->last_error) return;
    char code[128];
    // Copied into a local buffer so that the service calls further down can't change the text
    // while it is still being compared.
    copy_service_text(code, sizeof code, ops->last_error(ops->ctx));
    if (!code[0]) return;
    if (!std::strcmp(code, "name_rejected")) {
        set_text(s->name_prompt_error, "That name can't be used. Please pick another one.");
        // The rejected name is dropped and the prompt is raised again; draw_player_identity then
        // shows the message under its input.
        s->player_name[0] = 0;
        s->name_prompt_open = s->name_prompt_shown = 1;
    } else if (!std::strcmp(code, "lobby_name_rejected")) {
        set_text(s->host_dialog_error, "That lobby name can't be used. Please rename the lobby.");
        s->host_dialog_open = 1;
    } else {
        const int relay = ops->relay_forced ? ops->relay_forced(ops->ctx, 0) : 0;
        char automatch[160];
        copy_service_text(automatch, sizeof automatch, ops->automatch_status_text ? ops->automatch_status_text(ops->ctx) : nullptr);
        set_text(s->lobby_status, lobby_error_message(code, relay, automatch).c_str());
    }
    // Without this the next call could read the same code again and reopen a dialog the player has
    // just closed.
    if (ops->clear_error) ops->clear_error(ops->ctx);
}

// ---- Browser and joining -----------------------------------------------------------------------

void netplay_connect_lobby(OnlineState* s, const CorvaneLauncherCNetplayOps* ops) {
    if (!s || !ops) return;
    // The name is handed over before connecting, so the service already has it when the connection
    // is made.
    if (s->player_name[0] && ops->set_player_name) ops->set_player_name(ops->ctx, s->player_name);
    const bool is_conn = connected(ops);
    const bool connecting = ops->is_connecting && ops->is_connecting(ops->ctx);
    // Connecting is skipped while a connection exists or is being made, so calling this again only
    // asks for a fresh lobby list.
    if (!is_conn && !connecting && ops->connect) ops->connect(ops->ctx);
    if (ops->refresh_lobbies) ops->refresh_lobbies(ops->ctx);
    s->lobby_connect_started = 1;
    // The connection is queried again instead of reusing is_conn, because the connect call above
    // may have changed the answer.
    if (!connected(ops)) set_text(s->lobby_status, "Connecting to lobby server…");
}

void netplay_refresh_local_addresses(OnlineState* s, const CorvaneLauncherCNetplayOps* ops) {
    if (!s) return;
    // Rebuilds the list from nothing, so addresses that have gone away disappear. The host's
    // earlier choice survives in host_lan_ip and is looked up again at the end.
    s->local_address_count = 0;
    for (int i = 0; i < 8; ++i) {
        CorvaneLauncherCNetplayAddress a;
        // The first index that can't be fetched ends the list, while an entry with an empty
        // address is merely skipped. Eight indexes at most are asked for.
        if (!fetch_address(ops, i, &a)) break;
        if (!a.address[0]) continue;
        bool dup = false;
        for (int k = 0; k < s->local_address_count; ++k) dup = dup || !std::strcmp(s->local_addresses[k].address, a.address);
        if (!dup) s->local_addresses[s->local_address_count++] = a;
    }
    // The single-address callback is a fallback, used only when the list gave nothing usable.
    if (s->local_address_count == 0 && ops && ops->lan_address) {
        char lan[64] = {};
        if (ops->lan_address(ops->ctx, lan, int(sizeof lan))) {
            clean_text(lan, sizeof lan);
            if (lan[0]) {
                CorvaneLauncherCNetplayAddress& a = s->local_addresses[s->local_address_count++];
                std::memset(&a, 0, sizeof a);
                set_text(a.address, lan);
                set_text(a.label, "Local network");
            }
        }
    }
    if (s->local_address_count == 0) {
        // host_create_enabled compares against this exact word to keep hosting disabled, so the
        // two spellings must stay the same.
        set_text(s->host_advertised_ip, "Unavailable");
        return;
    }
    // The remembered LAN address is preferred over the one now advertised. If neither is still in
    // the list, pick stays 0 and the first address is used.
    const char* want = s->host_lan_ip[0] ? s->host_lan_ip : s->host_advertised_ip;
    int pick = 0;
    for (int k = 0; k < s->local_address_count; ++k)
        if (!std::strcmp(s->local_addresses[k].address, want)) pick = k;
    char chosen[64];
    set_text(chosen, s->local_addresses[pick].address);
    // Both fields receive the choice, so the next refresh looks for this same address again.
    set_text(s->host_advertised_ip, chosen);
    set_text(s->host_lan_ip, chosen);
}

void netplay_browser_first_visit(OnlineState* s, const CorvaneLauncherCNetplayOps* ops, const std::filesystem::path& root) {
    // Runs once per state: the flag is raised before the work, and later calls return here. A
    // second run would overwrite the player's changes with the stored settings.
    if (!s || s->settings_file_read) return;
    s->settings_file_read = 1;
    // The stored settings are applied before the server address is tested, so the service receives
    // the player's saved server.
    apply_network_settings(s, read_network_settings(root));
    if (ops && s->lobby_server_url[0] && ops->set_lobby_server) ops->set_lobby_server(ops->ctx, s->lobby_server_url);
    if (ops && ops->set_lan_discovery) ops->set_lan_discovery(ops->ctx, 1);
    if (ops && ops->set_latency_probes) ops->set_latency_probes(ops->ctx, 1);
    netplay_refresh_local_addresses(s, ops);
}

void netplay_sync_block_list(OnlineState* s, const CorvaneLauncherCNetplayOps* ops, BlockedListFn blocked_list) {
    if (!s) return;
    // Forgetting what was sent makes the first call after a reconnect send the list again, even if
    // it hasn't changed. Past this test ops is known to be non-null.
    if (!connected(ops)) {
        s->block_list_sent = 0;
        s->last_block_list.clear();
        return;
    }
    std::string list;
    if (blocked_list) {
        // The first call, with no buffer, only measures and the second one fills. The size is
        // limited to 16 MiB, and a zero or negative measure leaves a one-byte buffer that reads as
        // an empty list.
        const int measured = blocked_list(nullptr, 0);
        size_t need = measured > 0 ? size_t(measured) : 0;
        if (need > (size_t(1) << 24)) need = size_t(1) << 24;
        std::vector<char> buf(need + 1, 0);
        blocked_list(buf.data(), buf.size());
        // The extra last byte is set to zero after filling, so the text ends inside the buffer
        // even if the callback used all of it.
        buf.back() = 0;
        list = buf.data();
    }
    // The flag is needed beside the comparison: last_block_list also starts out empty, so an empty
    // list would otherwise look as if it had already been sent.
    if (s->block_list_sent && list == s->last_block_list) return;
    if (ops->set_block_list) ops->set_block_list(ops->ctx, list.c_str());
    s->last_block_list = list;
    s->block_list_sent = 1;
}

namespace {
void take_joined_room(LauncherModel* model, OnlineState* s, const CorvaneLauncherCNetplayLobby& e) {
    // Runs after a successful join. An id such as "lan:host:port" marks a LAN room, and the text
    // after the four-character prefix is the address to show. Other ids leave the address empty.
    const bool lan = starts_with(e.id, "lan:");
    s->room_is_lan = lan ? 1 : 0;
    if (lan) set_text(s->room_address, e.id + 4);
    else s->room_address[0] = 0;
    // An entry that gives no more than one player says nothing useful about the seats, so the
    // launcher's own count for this kind of room is used.
    s->room_seat_count = e.max_players > 1 ? e.max_players : launcher_netplay_player_count(model, lan ? 1 : 0);
}
// The probe returns 0 on success and writes the local address to bind to. On failure the status is
// already set, so callers can simply return.
bool probe_bind(OnlineState* s, ProbeBindFn probe, char (&bind)[64]) {
    bind[0] = 0;
    if (!probe || probe(bind, sizeof bind) != 0) {
        set_text(s->lobby_status, "No free UDP port near 7778. Try again.");
        return false;
    }
    clean_text(bind, sizeof bind);
    return true;
}
}  // namespace

void netplay_join_lobby(LauncherModel* model, OnlineState* s, const CorvaneLauncherCNetplayOps* ops, ProbeBindFn probe) {
    if (!s) return;
    if (s->selected_lobby < 0) {
        set_text(s->lobby_status, "Select a lobby from the server list.");
        return;
    }
    CorvaneLauncherCNetplayLobby e;
    if (!fetch_lobby(ops, s->selected_lobby, &e)) {
        set_text(s->lobby_status, "Selected lobby is no longer available.");
        return;
    }
    // A locked lobby isn't joined here. The password dialog opens with an empty field, and
    // netplay_join_with_password carries on with the same selected_lobby.
    if (e.locked) {
        s->join_password[0] = 0;
        s->join_password_open = 1;
        return;
    }
    char bind[64];
    if (!probe_bind(s, probe, bind)) return;
    if (!ops->join_lobby) {
        set_text(s->lobby_status, "Could not join lobby.");
        return;
    }
    // The password is empty because locked lobbies have left above. A result of 0 means joined and
    // -3 means no lobby answered at that address; other values get the general message.
    const int r = ops->join_lobby(ops->ctx, &e, "", bind);
    if (r == -3) {
        set_text(s->lobby_status,
                 "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
        return;
    }
    if (r != 0) {
        set_text(s->lobby_status, "Could not join lobby.");
        return;
    }
    take_joined_room(model, s, e);
}

void netplay_join_with_password(LauncherModel* model, OnlineState* s, const CorvaneLauncherCNetplayOps* ops,
                                ProbeBindFn probe) {
    if (!s || !ops || !ops->join_lobby) return;
    // The entry is fetched again instead of being kept from the first attempt, since the list may
    // have changed while the dialog was open.
    CorvaneLauncherCNetplayLobby e;
    if (!fetch_lobby(ops, s->selected_lobby, &e)) return;
    char bind[64];
    if (!probe_bind(s, probe, bind)) return;
    terminate_text(s->join_password, sizeof s->join_password);
    const int r = ops->join_lobby(ops->ctx, &e, s->join_password, bind);
    // On a failure the dialog flag stays set, so the player can correct the password and try
    // again. Only a successful join closes it.
    if (r == -2) return set_text(s->lobby_status, "Incorrect password.");
    if (r == -3) return set_text(s->lobby_status, "No LAN/Direct IP lobby at that address.");
    if (r != 0) return set_text(s->lobby_status, "Could not join lobby.");
    take_joined_room(model, s, e);
    s->join_password_open = 0;
    s->lobby_status[0] = 0;
}

int parse_port(const char* text) {
    // Zero serves as the failure value, which works because port 0 isn't accepted either. Signs,
    // spaces and other non-digits fail, while leading zeros pass, so "0080" gives 80.
    if (!text || !*text) return 0;
    long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return 0;
        v = v * 10 + (*p - '0');
        // Checked after each digit, so a long run of digits stops early instead of overflowing v.
        if (v > 65535) return 0;
    }
    return v >= 1 ? int(v) : 0;
}

std::string direct_join_problem(const char* host, const char* port) {
    // Returns the first problem as a sentence for the player, or an empty string when the join may
    // be tried. Both the button state and the join itself use it, so they agree on what is valid.
    if (!host || !*host) return "Enter the host's IP address.";
    if (!parse_port(port)) return "Enter a port from 1 to 65535.";
    const size_t n = strnlen(host, 64);
    for (size_t i = 0; i < n; ++i) {
        const char c = host[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == ':' || c == '[' || c == ']';
        if (!ok) return "That is not an IP address or host name.";
    }
    // Counts what the join will write as the lobby id: "lan:" is 4, then the host, a colon and the
    // port. A 15-character host with a 4-digit port needs 4 + 15 + 1 + 4 = 24. Room for the
    // terminating zero is kept, so the id isn't cut.
    if (4 + n + 1 + std::strlen(port) > sizeof(CorvaneLauncherCNetplayLobby::id) - 1)
        return "That address is too long for a Direct IP join.";
    return {};
}

bool direct_join_enabled(const OnlineState& s) {
    char host[64], port[16];
    // The state is const and its edit fields may lack a terminator, so the check works on copies
    // that are ended by force.
    std::memcpy(host, s.join_direct_host, sizeof host);
    std::memcpy(port, s.join_direct_port, sizeof port);
    host[63] = port[15] = 0;
    return direct_join_problem(host, port).empty();
}

void netplay_join_direct(LauncherModel* model, OnlineState* s, const CorvaneLauncherCNetplayOps* ops, ProbeBindFn probe) {
    if (!s) return;
    terminate_text(s->join_direct_host, sizeof s->join_direct_host);
    terminate_text(s->join_direct_port, sizeof s->join_direct_port);
    const std::string problem = direct_join_problem(s->join_direct_host, s->join_direct_port);
    if (!problem.empty()) return set_text(s->lobby_status, problem.c_str());
    CorvaneLauncherCNetplayLobby e;
    // No list entry exists for a typed address, so an empty one is made with only its id filled
    // in, using the "lan:" form that take_joined_room also recognises.
    std::memset(&e, 0, sizeof e);
    std::snprintf(e.id, sizeof e.id, "lan:%s:%s", s->join_direct_host, s->join_direct_port);
    char bind[64];
    if (!probe_bind(s, probe, bind)) return;
    if (!ops || !ops->join_lobby) return set_text(s->lobby_status, "Could not join (lobby full, already started, or game/version mismatch).");
    terminate_text(s->join_password, sizeof s->join_password);
    const int r = ops->join_lobby(ops->ctx, &e, s->join_password, bind);
    if (r == -2) return set_text(s->lobby_status, "Incorrect password.");
    if (r == -3)
        return set_text(s->lobby_status, "No response from that IP:port. Check the host is in the LAN waiting room, UDP "
                                         "is forwarded, and the firewall allows the game port.");
    if (r != 0) return set_text(s->lobby_status, "Could not join (lobby full, already started, or game/version mismatch).");
    // The room fields are set here directly: the entry made above has no player limit, so the seat
    // count comes from the launcher's LAN value.
    s->room_is_lan = 1;
    format_text(s->room_address, "%s:%s", s->join_direct_host, s->join_direct_port);
    s->room_seat_count = launcher_netplay_player_count(model, 1);
    s->lobby_status[0] = 0;
    s->join_direct_open = 0;
}

// ---- Room --------------------------------------------------------------------------------------

void gather_lobby_room(LauncherModel* model, OnlineState* s, const CorvaneLauncherCNetplayOps* ops, LobbyRoomView* v) {
    if (!v) return;
    // The view is rebuilt from zero on each call, so members who left don't remain in it. Without
    // a state it stays all zero.
    std::memset(v, 0, sizeof *v);
    if (!s) return;
    v->local_is_host = ops && ops->is_host && ops->is_host(ops->ctx) ? 1 : 0;
    const int members = member_count(ops);
    const int reported = ops && ops->room_max_players ? ops->room_max_players(ops->ctx) : 0;
    int seats;
    // A service count above 1 wins and is remembered in the state. Otherwise the remembered count
    // is used, then the launcher's own. The result lies between 2 and 8: a reported 12 becomes 8,
    // a remembered 1 becomes 2.
    if (reported > 1) {
        seats = reported > 8 ? 8 : reported;
        s->room_seat_count = seats;
    } else {
        seats = s->room_seat_count;
        if (seats < 1) seats = launcher_netplay_player_count(model, s->room_is_lan ? 1 : 0);
        seats = seats <= 1 ? 2 : (seats > 8 ? 8 : seats);
    }
    v->seat_count = seats;
    if (ops && ops->room_has_spectators && ops->room_has_spectators(ops->ctx)) {
        // The count is limited to four rows, the same range of slot numbers that the base is
        // checked against below.
        int count = ops->spectator_slot_count ? clamp_i32(ops->spectator_slot_count(ops->ctx), 0, 4) : 0;
        const int base = ops->spectator_base_slot ? ops->spectator_base_slot(ops->ctx) : 0;
        // The table's slot numbers are base .. base + 3: a base without room for them is no table.
        if (base < 1 || base > INT32_MAX - 4) count = 0;
        v->spectator_count = count;
        v->spectator_base = base < 0 ? 0 : base;
    }
    for (int i = 0; i < members; ++i) {
        CorvaneLauncherCNetplayMember m;
        if (!fetch_member(ops, i, &m)) continue;
        // Spectator slots are numbered from the base, so with base 8 and two rows, slot 9 lands in
        // row 1. The difference is taken in 64 bits so that an extreme slot number can't overflow
        // it.
        if (m.spectator) {
            // A spectator outside the spectator table is not shown.
            if (v->spectator_count > 0 && m.slot >= v->spectator_base &&
                int64_t(m.slot) - v->spectator_base < v->spectator_count) {
                const int k = m.slot - v->spectator_base;
                v->spectators[k] = m;
                v->spectator_present[k] = m.name[0] ? 1 : 0;
            }
        } else if (m.slot >= 0 && m.slot < 8) {
            // Slots 0 to 7 are stored even beyond the room's seat count, but the counting loop
            // below stops at seats. A member without a name is stored and still counts as absent.
            v->seats[m.slot] = m;
            v->seat_present[m.slot] = m.name[0] ? 1 : 0;
        }
    }
    auto append = [](char* out, size_t size, const char* item) {
        // Adds to what is already in the buffer, putting ", " before all but the first item. The
        // remaining size is passed on, so a full list is cut rather than overrun.
        const size_t used = strnlen(out, size);
        std::snprintf(out + used, size - used, "%s%s", used ? ", " : "", item);
    };
    for (int i = 0; i < seats; ++i) {
        if (!v->seat_present[i]) continue;
        ++v->seated;
        const CorvaneLauncherCNetplayMember& m = v->seats[i];
        // The host counts as seated but is left out of the readiness checks; this machine's own
        // readiness is covered by local_not_ready below.
        if (m.is_host) continue;
        // Covers players who have the mods but lack files those mods need. The local player is
        // left out, because collect_lobby_missing_mod_files reports this machine's files
        // separately.
        if (m.mods_known && !m.is_self && m.missing_mods == 0 && m.missing_files > 0) {
            ++v->needs_files_count;
            const std::string files = mod_resource_list_text(model, m.needed_files);
            const size_t used = strnlen(v->needs_files_text, sizeof v->needs_files_text);
            std::snprintf(v->needs_files_text + used, sizeof v->needs_files_text - used, "%s%s (%s)", used ? ", " : "",
                          m.name, files.c_str());
        }
        // Missing mods count as not ready even if the player says otherwise, but only once the mod
        // information is known.
        if (!m.ready || (m.mods_known && m.missing_mods > 0)) {
            ++v->not_ready_count;
            append(v->not_ready_names, sizeof v->not_ready_names, m.name);
        }
    }
    const std::vector<MissingModFile> missing = collect_lobby_missing_mod_files(model, ops);
    v->missing_mod_files_count = int32_t(missing.size());
    for (const MissingModFile& f : missing) append(v->missing_mod_files_names, sizeof v->missing_mod_files_names, f.resource.label);
    // Without a model there is no selected game, which also counts as not ready.
    v->local_not_ready = model && launcher_can_play(model) ? 0 : 1;
    // The lobby's own type decides when that callback exists; support for lobby types is only the
    // fallback. The flag also needs at least four seats.
    const bool typed = ops && ops->lobby_type ? ops->lobby_type(ops->ctx) == 1
                                              : (ops && ops->lobby_types_supported && ops->lobby_types_supported(ops->ctx));
    v->psx_link = seats > 3 && typed ? 1 : 0;
}

const char* room_play_block_reason(const LobbyRoomView& v) {
    // Returns the first obstacle in a fixed order, so only one is shown at a time, and null when
    // play may start. A host sitting alone is told to wait for a player before hearing about files
    // or mods.
    if (v.seated < 2) return "Waiting for another player to join";
    if (v.local_not_ready) return "Select your copy of the game first";
    if (v.missing_mod_files_count > 0) return "Select the files this lobby's mods need first";
    if (v.not_ready_count > 0) return "Waiting for every player to be ready (their copy of the game, or this lobby's mods)";
    if (v.needs_files_count > 0) return "Waiting for every player to select the files this lobby's mods need";
    return nullptr;
}

bool member_slot_from_payload(const void* data, int size, int32_t* slot) {
    // The size must match exactly, and the value is copied with memcpy because the payload carries
    // no promise of alignment.
    if (!data || size != int(sizeof(int32_t)) || !slot) return false;
    std::memcpy(slot, data, sizeof(int32_t));
    return true;
}

namespace {
// The row for a service slot number: its member (null when the slot is in no table), whether it
// is a spectator row, and its label.
const CorvaneLauncherCNetplayMember* row_of(const LobbyRoomView& v, int32_t slot, bool* spectator, bool* present,
                                            char (&label)[16]) {
    // The spectator table is tried before the seats, so a number that falls in both ranges means a
    // spectator row. With base 8, slot 8 is labelled "S1"; slot 0 is "P1". For an unknown slot the
    // label isn't written, so check the returned pointer before using it.
    if (v.spectator_count > 0 && slot >= v.spectator_base && int64_t(slot) - v.spectator_base < v.spectator_count) {
        const int k = slot - v.spectator_base;
        *spectator = true;
        *present = v.spectator_present[k] != 0;
        std::snprintf(label, sizeof label, "S%d", k + 1);
        return &v.spectators[k];
    }
    if (slot >= 0 && slot < v.seat_count) {
        *spectator = false;
        *present = v.seat_present[slot] != 0;
        std::snprintf(label, sizeof label, "P%d", slot + 1);
        return &v.seats[slot];
    }
    return nullptr;
}
}  // namespace

void drop_member(OnlineState* s, const CorvaneLauncherCNetplayOps* ops, const LobbyRoomView& v, int32_t from, int32_t to) {
    // Decides what dragging one row onto another means: the host moves others directly, while a
    // player moving themselves takes an empty seat or asks for a swap. Dropping a row on itself,
    // or dragging an empty one, does nothing.
    if (!s || !ops || from == to) return;
    bool from_spectator = false, from_present = false, to_spectator = false, to_present = false;
    char from_label[16], to_label[16];
    const CorvaneLauncherCNetplayMember* src = row_of(v, from, &from_spectator, &from_present, from_label);
    const CorvaneLauncherCNetplayMember* dst = row_of(v, to, &to_spectator, &to_present, to_label);
    if (!src || !dst || !from_present) return;
    const bool host_may_spectate = ops->host_may_spectate && ops->host_may_spectate(ops->ctx);
    auto move = [&] {
        if (!ops->move_member || ops->move_member(ops->ctx, from, to) != 0)
            format_text(s->lobby_status, "Could not move %s to %s.", src->name, to_label);
    };
    if (!src->is_self) {
        // Moving somebody else is for the host only; the same drag by a guest is ignored without a
        // message.
        if (v.local_is_host) move();
        return;
    }
    // When the host moves into or out of the spectator rows, move_member is used instead of the
    // seat request below, and only if the room lets its host spectate.
    if (v.local_is_host && (from_spectator || to_spectator)) {
        if (to_spectator && !host_may_spectate) {
            set_text(s->lobby_status, "This room cannot run the match with the host in the spectator table.");
            return;
        }
        if (host_may_spectate && ops->move_member) move();
        return;
    }
    // Swapping with the host from a spectator row would put the host among the spectators, so it
    // is refused under the same rule.
    if (!v.local_is_host && from_spectator && to_present && dst->is_host && !host_may_spectate) {
        set_text(s->lobby_status, "This room cannot run the match with the host in the spectator table.");
        return;
    }
    // A free target is taken straight away. An occupied one needs a swap request, and where the
    // service has none the player is only told that the seat is taken.
    if (!to_present) {
        if (!ops->take_seat || ops->take_seat(ops->ctx, to) != 0)
            format_text(s->lobby_status, "Could not move to %s (seat refused by the host).", to_label);
        return;
    }
    if (!ops->request_seat_swap) {
        format_text(s->lobby_status, "%s is taken.", to_label);
        return;
    }
    if (ops->request_seat_swap(ops->ctx, to) != 0) format_text(s->lobby_status, "Could not ask %s to swap seats.", dst->name);
}

void leave_lobby(LauncherModel* model, OnlineState* s, const CorvaneLauncherCNetplayOps* ops) {
    if (!s) return;
    // The local room state is reset whether or not the service has a leave callback. Clearing the
    // seat count keeps gather_lobby_room from using this room's size for the next one.
    s->room_is_lan = 0;
    s->lobby_settings_open = s->lobby_mods_open = 0;
    s->room_seat_count = 0;
    if (ops && ops->leave_lobby) ops->leave_lobby(ops->ctx, 0);
    if (model) model->screen = 3;
    s->lobby_connect_started = 0;
}

// ---- Host Lobby ----------------------------------------------------------------------------------

bool host_create_enabled(const LauncherModel* model, const OnlineState& s) {
    // The port is checked on a terminated copy, since the state is const here and the field may
    // still be in use by an input box.
    char port[16];
    std::memcpy(port, s.host_port, sizeof port);
    port[15] = 0;
    if (!parse_port(port)) return false;
    // Both words are placeholders shown in the address field, not addresses;
    // netplay_refresh_local_addresses writes the first one.
    if (!s.host_advertised_ip[0] || !std::strcmp(s.host_advertised_ip, "Unavailable") ||
        !std::strcmp(s.host_advertised_ip, "Detecting..."))
        return false;
    return model && launcher_netplay_available(model);
}

bool host_create_lobby(LauncherModel* model, OnlineState* s, const CorvaneLauncherCNetplayOps* ops,
                       const PortServices& ports, char* status, size_t status_size, const std::filesystem::path& root) {
    // Returns true only once the lobby exists. A rejected name is reported in host_dialog_error,
    // while port and creation failures go to the caller's status buffer.
    if (!s || !ops || !status || !status_size) return false;
    terminate_text(s->host_lobby_name, sizeof s->host_lobby_name);
    terminate_text(s->host_password, sizeof s->host_password);
    terminate_text(s->host_port, sizeof s->host_port);
    // Checked before connecting or probing ports, so a refused name has no side effects beyond its
    // message.
    if (s->host_lobby_name[0] && ops->name_rejected && ops->name_rejected(ops->ctx, s->host_lobby_name)) {
        set_text(s->host_dialog_error, "That lobby name can't be used. Please rename the lobby.");
        return false;
    }
    if (!ops->create_lobby) return false;
    // A lobby listed online needs the server connection; a LAN-only one doesn't touch it.
    if (!s->host_lan_only) netplay_connect_lobby(s, ops);
    // Each format given to this helper must contain exactly one %s, which receives the port text.
    auto fail = [&](const char* fmt) {
        std::snprintf(status, status_size, fmt, s->host_port);
        clean_text(status, status_size);
        return false;
    };
    int port = parse_port(s->host_port);
    if (!port) return fail("No free UDP port near %s. Try again.");
    if (!s->host_lan_only) {
        // An online lobby may move to a nearby free port, which is written back to the field so
        // the player sees the real one. A LAN-only lobby keeps the typed port and fails if it is
        // taken.
        const int free_port = ports.find_free_port ? ports.find_free_port(port, 32) : port;
        if (free_port <= 0 || free_port > 65535) return fail("No free UDP port near %s. Try again.");
        if (free_port != port) {
            port = free_port;
            std::snprintf(s->host_port, sizeof s->host_port, "%d", port);
        }
    } else if (ports.udp_port_free && !ports.udp_port_free(port)) {
        return fail("Port %s is already in use. Choose a different port for this LAN lobby.");
    }
    char address[96];
    std::snprintf(address, sizeof address, "%s:%d", s->host_advertised_ip, port);
    const char* name = s->host_lobby_name[0] ? s->host_lobby_name : "Netplay Lobby";
    // The wish is limited to 2 to 8 and then to what the launcher allows for this kind of lobby: 8
    // asked with 4 allowed gives 4. The result is stored, so the dialog shows it too.
    int max = clamp_i32(s->lobby_max_players, 2, 8);
    const int lan_max = launcher_netplay_player_count(model, s->host_lan_only ? 1 : 0);
    if (lan_max < max) max = lan_max;
    s->lobby_max_players = max;
    // The match options are sent before create_lobby, so the lobby is created with them already in
    // place.
    if (ops->set_rollback_enabled) ops->set_rollback_enabled(ops->ctx, s->lobby_rollback ? 1 : 0);
    if (ops->set_input_prediction) ops->set_input_prediction(ops->ctx, s->lobby_input_prediction);
    if (ops->set_input_delay) ops->set_input_delay(ops->ctx, s->lobby_input_delay);
    const int r = ops->create_lobby(ops->ctx, name, address, s->host_password, model ? &model->settings : nullptr,
                                    s->host_lan_only ? 1 : 0, max);
    // -4 means the port was taken after all, which can happen despite the check above because
    // another program may claim it in between.
    if (r == -4)
        return fail(s->host_lan_only ? "Port %s is already in use. Choose a different port for this LAN lobby."
                                     : "No free UDP port near %s. Try again.");
    if (r != 0) {
        std::snprintf(status, status_size, "Could not create lobby.");
        return false;
    }
    set_text(s->room_address, address);
    // Stored before saving, so the network settings written next are based on the address that
    // worked.
    set_text(s->host_lan_ip, s->host_advertised_ip);
    save_network_settings(s, root);
    s->room_seat_count = max;
    status[0] = 0;
    // A lobby meant for online play is still treated as a LAN room if the service isn't connected
    // at this moment.
    s->room_is_lan = s->host_lan_only ? 1 : ((!ops->is_connected || !ops->is_connected(ops->ctx)) ? 1 : 0);
    s->host_dialog_open = 0;
    return true;
}

// ---- Links -------------------------------------------------------------------------------------

bool is_openable_url(const char* url) {
    if (!url) return false;
    size_t skip;
    if (!std::strncmp(url, "https://", 8)) skip = 8;
    else if (!std::strncmp(url, "http://", 7)) skip = 7;
    else return false;
    const char* host = url + skip;
    if (!*host || *host == '/' || *host == '?' || *host == '#') return false;
    for (const char* p = url; *p; ++p) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and
        // fail the control-character test, although UTF-8 text is meant to pass.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c == 0x7F || c == '"' || c == '\\') return false;
    }
    return true;
}

}  // namespace vantor::launcher::online
