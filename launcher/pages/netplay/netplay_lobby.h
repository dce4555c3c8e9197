// The netplay pages' logic without a window: joining and hosting, the room's gathered view, the
// host's match start with its automatic input delay and prediction, the service's error codes,
// and a settled match becoming a launch. Everything the service hands over is cleaned first
// (netplay_sanitize.h); every failure ends as a text in `lobby_status`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "model/launcher_model.h"
#include "pages/netplay/online_state.h"

namespace vantor::launcher::online {

// ---- Match start -------------------------------------------------------------------------------

// The committed input delay from the highest peer latency H (ms). With rollback: 4 below 50 ms,
// 5 below 80, 7 below 120, 8 below 160, 9 up to 199, 10 from 200. Delay-sync: 4 for 0, else
// ceil(H / 33) + 3, at most 20.
int auto_input_delay(int highest_ms, bool rollback);
// Rollback prediction for a delay: D + 4 (6 when D < 2), at most 16.
int auto_input_prediction(int delay);
// The largest latency of the members that are not the local player (0 when none).
int highest_peer_latency(const CorvaneLauncherCNetplayOps* ops);

// The host's PLAY in the room: rollback, automatic delay and prediction (unless manual), mods
// ready, then `start_match`; a match already settled launches at once.
void lobby_host_play(LauncherModel* model, OnlineState* state, const CorvaneLauncherCNetplayOps* ops);

// A settled match becomes the launch: refused (and acknowledged) without a verified game or when
// the lobby's mods cannot be applied; else copied into the settings, acknowledged, action 1.
// Returns 1 when the launcher should close with play.
int netplay_launch_match(LauncherModel* model, OnlineState* state, const CorvaneLauncherCNetplayOps* ops);

// The message for a service error code; `relay_forced` picks between the two relay texts and
// `automatch_text` fills the cooldown message.
std::string lobby_error_message(const char* code, int relay_forced, const char* automatch_text);
// Each frame on the browser and the room: takes the pending code (if any), applies its effect
// and clears it.
void lobby_error_text(OnlineState* state, const CorvaneLauncherCNetplayOps* ops);

// ---- Browser and joining -----------------------------------------------------------------------

void netplay_connect_lobby(OnlineState* state, const CorvaneLauncherCNetplayOps* ops);
void netplay_refresh_local_addresses(OnlineState* state, const CorvaneLauncherCNetplayOps* ops);
// The first visit of the browser in a process: the settings file, the server, the two start-up
// switches and the local addresses.
void netplay_browser_first_visit(OnlineState* state, const CorvaneLauncherCNetplayOps* ops,
                                 const std::filesystem::path& root = {});

// The moderation list's blocked ids (as the platform layer's `moderation_blocked_list`): the
// full length of the list, filling as much of the buffer as fits; called with (nullptr, 0) it
// only measures.
using BlockedListFn = int (*)(char* out, size_t capacity);
// Sends the block list while connected when it changed (or was not sent since the last
// disconnection); forgets it while not connected. The buffer is sized from the list itself.
void netplay_sync_block_list(OnlineState* state, const CorvaneLauncherCNetplayOps* ops, BlockedListFn blocked_list);

// The bind address probe of the platform layer (`netplay_probe_bind_address`, 64 bytes): 0 with
// the address, nonzero when no port is free.
using ProbeBindFn = int (*)(char* out, size_t size);

void netplay_join_lobby(LauncherModel* model, OnlineState* state, const CorvaneLauncherCNetplayOps* ops,
                        ProbeBindFn probe);
// "Join" in the password modal.
void netplay_join_with_password(LauncherModel* model, OnlineState* state, const CorvaneLauncherCNetplayOps* ops,
                                ProbeBindFn probe);

// A port text: digits only, 1..65535; 0 when not.
int parse_port(const char* text);
// The host of a Direct IP join: letters, digits, '.', '-', and for IPv6 ':' '[' ']'; with the
// port, "lan:<host>:<port>" must fit a lobby id (39 characters). Empty when usable, else why not.
std::string direct_join_problem(const char* host, const char* port);
// Join Direct's button is enabled only for a usable host and port.
bool direct_join_enabled(const OnlineState& state);
void netplay_join_direct(LauncherModel* model, OnlineState* state, const CorvaneLauncherCNetplayOps* ops,
                         ProbeBindFn probe);

// ---- Room --------------------------------------------------------------------------------------

struct LobbyRoomView {
    CorvaneLauncherCNetplayMember seats[8];
    uint8_t seat_present[8];
    CorvaneLauncherCNetplayMember spectators[4];
    uint8_t spectator_present[4];
    int32_t seat_count;       // 2..8
    int32_t spectator_count;  // 0..4
    int32_t spectator_base;
    int32_t seated;
    int32_t not_ready_count;
    char not_ready_names[160];
    int32_t needs_files_count;
    char needs_files_text[256];
    int32_t missing_mod_files_count;
    char missing_mod_files_names[160];
    uint8_t local_not_ready;
    uint8_t local_is_host;
    uint8_t psx_link;
};

void gather_lobby_room(LauncherModel* model, OnlineState* state, const CorvaneLauncherCNetplayOps* ops,
                       LobbyRoomView* view);

// The host PLAY's disabled reason (the first failing condition), or null when PLAY may start.
const char* room_play_block_reason(const LobbyRoomView& view);

// The drag payload "NETPLAY_MEMBER_SLOT": exactly the 4-byte slot number, else nothing.
bool member_slot_from_payload(const void* data, int size, int32_t* slot);

// Dropping the row of slot `from` on the row of slot `to` (same table kinds as the view's).
void drop_member(OnlineState* state, const CorvaneLauncherCNetplayOps* ops, const LobbyRoomView& view, int32_t from,
                 int32_t to);

// "Leave Lobby": back to the browser, which reconnects.
void leave_lobby(LauncherModel* model, OnlineState* state, const CorvaneLauncherCNetplayOps* ops);

// ---- Host Lobby ----------------------------------------------------------------------------------

// The UDP port services of the platform layer (`netplay_udp_port_free`, `udp_find_free_port`).
struct PortServices {
    int (*udp_port_free)(int port) = nullptr;              // 1 when free
    int (*find_free_port)(int port, int range) = nullptr;  // 0 or less when none
};
// "Create Lobby" is enabled only for a port 1..65535, a known advertised address and netplay.
bool host_create_enabled(const LauncherModel* model, const OnlineState& state);
// "Create Lobby": checks the name and port, sends the match settings and creates the lobby.
// Returns whether the dialog closes; `dialog_status` (160 bytes) takes its failure text.
bool host_create_lobby(LauncherModel* model, OnlineState* state, const CorvaneLauncherCNetplayOps* ops,
                       const PortServices& ports, char* dialog_status, size_t status_size,
                       const std::filesystem::path& root = {});

// ---- Links -------------------------------------------------------------------------------------

// A manifest or author link opens only as an http:// or https:// URL with a host and no control
// characters or spaces; anything else is shown as text.
bool is_openable_url(const char* url);

}  // namespace vantor::launcher::online
