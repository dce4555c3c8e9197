// The host's netplay service as the launcher sees it: the records the service fills and the
// operations table. Entry 0 is the context handed to every operation; every other member is an
// operation at a fixed position, any of which may be null (the launcher tests each before
// calling it). Positions used by the launcher's lower half (start-up, hand-off, player count)
// are fixed and asserted below; the rest follow in topic order.
//
// Texts passed in are NUL-terminated UTF-8 owned by the launcher for the call. Texts returned
// belong to the service until its next call of the same operation. Records are zeroed by the
// launcher before the call; the launcher never trusts their contents (see netplay_sanitize.h).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Lays out the binary contract between the launcher and the host's netplay service: plain records
// with fixed-width fields, and one table of C function pointers. A call goes out through a table
// entry with ctx as its first argument; list data is read with a count operation and a get
// operation that fills one record per index. Both sides must agree on byte offsets, so sizes and
// chosen positions are checked at compile time. The records hold four-byte integers and byte
// arrays whose lengths are multiples of four, which leaves no padding. Changing a length, a type
// or the member order changes the contract for both sides.
struct CorvaneLauncherCMatch {
    int32_t valid;
    int32_t local_slot;
    // The two byte blocks keep their places in the record so that session stays at its offset;
    // neither can be dropped or resized alone.
    uint8_t host_bytes_a[132];
    uint32_t session;
    uint8_t host_bytes_b[104];
};
static_assert(sizeof(CorvaneLauncherCMatch) == 248);
// Two integers and 132 bytes come first: 4 + 4 + 132 = 140. The size check alone would miss bytes
// moved from one block to the other, since the total would still be 248.
static_assert(offsetof(CorvaneLauncherCMatch, session) == 140);

struct CorvaneLauncherCNetplayLobby {
    // The array includes the terminator, so 39 bytes are usable. With the "lan:" prefix, the
    // second colon and a five-digit port, 29 bytes remain for the host.
    char id[40];  // "lan:<host>:<port>" for LAN / Direct IP lobbies
    char name[160];
    int32_t players;
    int32_t max_players;  // 1 or less: not said
    int32_t locked;
    // Zero is a real measurement here, so a test for "known" has to be >= 0, not > 0. A record
    // that was zeroed and not filled would read as 0 ms.
    int32_t latency_ms;  // negative: not measured
    int32_t kind;        // 1: ZER-Izer
    char country[4];
    int32_t spectators_allowed;
    int32_t max_spectators;
    int32_t spectators;
    int32_t latency_estimated;
};
// 40 + 160 bytes of text, five integers (20), the country (4) and four more integers (16) give
// 240.
static_assert(sizeof(CorvaneLauncherCNetplayLobby) == 240);

struct CorvaneLauncherCNetplayAddress {
    char address[64];
    char label[64];
};
static_assert(sizeof(CorvaneLauncherCNetplayAddress) == 128);

// Strings take 64 + 40 + 4 + 64 = 172 bytes and the three flags 12, which gives the 184 asserted
// below. The flags are int32_t rather than bool because the size of bool is left to the
// implementation.
struct CorvaneLauncherCNetplayPlayer {
    char name[64];
    char account_id[40];
    char country[4];
    char lobby_name[64];
    int32_t in_lobby;
    int32_t hosting;
    int32_t is_self;
};
static_assert(sizeof(CorvaneLauncherCNetplayPlayer) == 184);

// One occupant or empty place of the room, read by index through get_member. The index passed to
// that call and the slot field are separate numbers: move_member and kick_member take slots.
struct CorvaneLauncherCNetplayMember {
    int32_t slot;  // seat 0..7, or the service's spectator slot number
    char name[64];  // empty: an empty slot
    char account_id[40];
    int32_t ready;
    int32_t is_host;
    int32_t latency_ms;
    int32_t is_self;
    int32_t has_bios_info;
    int32_t has_scph_dump;
    int32_t uses_openbios;
    int32_t spectator;
    int32_t memcard_capable;
    int32_t has_memcard;
    int32_t memcard_offered;
    char country[4];
    int32_t mods_known;
    int32_t missing_mods;
    int32_t missing_files;
    // This is one fixed buffer for the whole list, terminator included, so at most 247 bytes of
    // keys and separators fit. A reader must split on ";" first and then on "/" within a key.
    char needed_files[248];  // ";"-separated "<package>/<feature>" keys
    uint8_t service_bytes[8];
};
// Up to account_id there are 108 bytes, eleven integers bring it to 152, the country to 156, three
// integers to 168, the key list to 416 and the service's own bytes to 424.
static_assert(sizeof(CorvaneLauncherCNetplayMember) == 424);

struct CorvaneLauncherCNetplayChatLine {
    char sender[64];
    char message_id[40];
    // May be empty: the chat panel then treats the sender as having no account, so the line cannot
    // be hidden and the player menu offers no ignore or block entry.
    char account_id[40];
    char text[256];
    int32_t is_self;
    int32_t is_system;
    // The chat panel compares this for equality alone, to tell whether the newest line is new and
    // whether a kept line height still belongs to the same line. A wrap from the largest value
    // back to 0 therefore still counts as a change.
    uint32_t seq;
};
static_assert(sizeof(CorvaneLauncherCNetplayChatLine) == 412);

struct CorvaneLauncherCNetplayModPlanEntry {
    char id[96];
    char version[32];
    char name[64];
    int32_t installed;
    char status[96];
    int32_t built_in;
    // These four bytes sit between built_in, which ends at 296, and host_runs at 300. Taking them
    // out would shift both text blocks that follow.
    uint8_t service_bytes[4];
    char host_runs[384];    // lines separated by line feeds
    char feature_ids[192];  // ","-separated feature ids of the package the plan enables
};
static_assert(sizeof(CorvaneLauncherCNetplayModPlanEntry) == 876);
// 96 + 32 + 64 bytes of text, installed (4), status (96), built_in (4) and the service bytes (4)
// add up to 300. The two lists after it, 384 and 192 bytes, complete the 876.
static_assert(offsetof(CorvaneLauncherCNetplayModPlanEntry, host_runs) == 300);

// The picker shows name, or id when name is empty, and passes id to the join. The id is therefore
// the key and must be filled even when a name is present.
struct CorvaneLauncherCNetplayQueue {
    char id[48];
    char name[64];
    char description[128];
    char release[48];
};
static_assert(sizeof(CorvaneLauncherCNetplayQueue) == 288);

struct CorvaneLauncherCNetplayOffer {
    char opponent[64];
    // Held without the leading "@", which the offer window adds when it shows the handle. An empty
    // handle is left out of the window.
    char handle[64];
    char country[4];
    char queue[64];
    int32_t latency_ms;
    // Shown as a countdown with negative values raised to 0. Reaching 0 makes the offer window
    // send no answer by itself.
    int32_t seconds_left;
};
static_assert(sizeof(CorvaneLauncherCNetplayOffer) == 204);

struct CorvaneLauncherCNetplayConnectionType {
    int32_t id;
    char label[64];
};
static_assert(sizeof(CorvaneLauncherCNetplayConnectionType) == 68);

// A declaration is enough because the table passes options by pointer, so this header does not
// depend on the layout of that type.
struct LauncherOptions;

// One operation per member, at the position given in its comment (entry 0 = ctx).
struct CorvaneLauncherCNetplayOps {
    // Must stay the first member. The check that lobby_server is entry 1 fails if anything is put
    // in front of it or if ctx is removed.
    void* ctx;                                                                   // 0
    const char* (*lobby_server)(void* ctx);                                      // 1
    void (*set_lobby_server)(void* ctx, const char* url);                        // 2
    // This entry and the next two have the same signature, and their positions are not asserted
    // one by one. Swapping them would compile and pass the checks, yet each call would reach the
    // wrong operation, so their order has to be kept by hand.
    int (*connect)(void* ctx);                                                   // 3
    int (*is_connected)(void* ctx);                                              // 4
    int (*is_connecting)(void* ctx);                                             // 5
    void (*poll)(void* ctx);                                                     // 6
    const char* (*saved_player_name)(void* ctx);                                 // 7
    void (*set_player_name)(void* ctx, const char* name);                        // 8
    int (*name_rejected)(void* ctx, const char* name);                           // 9
    int (*sign_in_available)(void* ctx);                                         // 10
    int (*begin_sign_in)(void* ctx);                                             // 11
    int (*sign_in_state)(void* ctx);                                             // 12
    const char* (*signed_in_name)(void* ctx);                                    // 13
    const char* (*signed_in_handle)(void* ctx);                                  // 14
    const char* (*sign_in_error)(void* ctx);                                     // 15
    int (*lobby_ready)(void* ctx);                                               // 16
    void (*sign_out)(void* ctx);                                                 // 17
    int (*set_account_name)(void* ctx, const char* name);                        // 18
    void (*set_browse_mode)(void* ctx, int mode);                                // 19
    void (*refresh_lobbies)(void* ctx);                                          // 20
    int (*lobby_count)(void* ctx);                                               // 21
    int (*get_lobby)(void* ctx, int index, CorvaneLauncherCNetplayLobby* out);   // 22
    // Spread over two lines but still one pointer, so the next member is entry 24. Count members,
    // not lines, when working out a position.
    int (*create_lobby)(void* ctx, const char* name, const char* address, const char* password,
                        const LauncherOptions* options, int lan, int max_players);  // 23
    // Takes the whole lobby record instead of a list index, so the choice does not depend on the
    // list keeping its order between drawing and joining.
    int (*join_lobby)(void* ctx, const CorvaneLauncherCNetplayLobby* lobby, const char* password,
                      const char* bind_address);                                 // 24
    void (*leave_lobby)(void* ctx, int reason);                                  // 25
    void (*commit_match)(void* ctx);                                             // 26
    int (*settle_match)(void* ctx, CorvaneLauncherCMatch* out);                  // 27
    int (*start_match)(void* ctx, const LauncherOptions* options);               // 28
    int (*match_ready)(void* ctx);                                               // 29
    const char* (*last_error)(void* ctx);                                        // 30
    void (*clear_error)(void* ctx);                                              // 31
    int (*lobby_size)(void* ctx);                                                // 32
    int (*in_lobby)(void* ctx);                                                  // 33
    int (*is_host)(void* ctx);                                                   // 34
    int (*member_count)(void* ctx);                                              // 35
    int (*get_member)(void* ctx, int index, CorvaneLauncherCNetplayMember* out);  // 36
    int (*room_max_players)(void* ctx);                                          // 37
    int (*room_has_spectators)(void* ctx);                                       // 38
    int (*lobby_availability)(void* ctx);                                        // 39
    int (*spectator_slot_count)(void* ctx);                                      // 40
    int (*spectator_base_slot)(void* ctx);                                       // 41
    int (*lobby_types_supported)(void* ctx);                                     // 42
    int (*lobby_type)(void* ctx);                                                // 43
    void (*set_lobby_type)(void* ctx, int type);                                 // 44
    void (*set_local_ready)(void* ctx, int ready);                               // 45
    // The unused argument is part of the function type. Dropping it on one side would mean calling
    // through a pointer of a different type, which is undefined behaviour.
    void (*set_memcard_offer)(void* ctx, int state, int unused);                 // 46
    int (*guest_memcards_allowed)(void* ctx);                                    // 47
    void (*set_guest_memcards_allowed)(void* ctx, int allowed);                  // 48
    int (*move_member)(void* ctx, int from_slot, int to_slot);                   // 49
    int (*take_seat)(void* ctx, int slot);                                       // 50
    int (*request_seat_swap)(void* ctx, int slot);                               // 51
    // Gives its results through the caller's storage: name with its capacity in name_size, and
    // slot through a pointer.
    int (*pending_swap_request)(void* ctx, char* name, int name_size, int* slot);  // 52
    void (*answer_swap_request)(void* ctx, int accept);                          // 53
    int (*swap_request_state)(void* ctx);                                        // 54
    void (*clear_swap_result)(void* ctx);                                        // 55
    int (*host_may_spectate)(void* ctx);                                         // 56
    int (*kick_member)(void* ctx, int slot);                                     // 57
    int (*send_lobby_chat)(void* ctx, const char* text);                         // 58
    // Count and get form a pair, here and for the other lists: valid indexes run from 0 to count -
    // 1. The chat panel skips a line whose fetch fails, because the list may differ between the
    // two calls.
    int (*lobby_chat_count)(void* ctx);                                          // 59
    int (*get_lobby_chat_line)(void* ctx, int index, CorvaneLauncherCNetplayChatLine* out);  // 60
    int (*online_player_count)(void* ctx);                                       // 61
    int (*get_online_player)(void* ctx, int index, CorvaneLauncherCNetplayPlayer* out);  // 62
    int (*send_server_chat)(void* ctx, const char* text);                        // 63
    int (*server_chat_count)(void* ctx);                                         // 64
    int (*get_server_chat_line)(void* ctx, int index, CorvaneLauncherCNetplayChatLine* out);  // 65
    void (*set_block_list)(void* ctx, const char* ids);                          // 66
    // message_ids points to count separate strings, so one report can name several messages. The
    // player menu hides its report entry when this pointer is null.
    int (*report_messages)(void* ctx, const char* const* message_ids, int count, const char* reason,
                           const char* note);                                    // 67
    int (*local_address)(void* ctx, int index, CorvaneLauncherCNetplayAddress* out);  // 68
    int (*lan_address)(void* ctx, char* out, int size);                          // 69
    int (*public_address)(void* ctx, char* out, int size);                       // 70
    int (*relay_text)(void* ctx, char* out, int size);                           // 71
    int (*rollback_for_players)(void* ctx, int players);                         // 72
    int (*spectators_allowed)(void* ctx);                                        // 73
    void (*set_spectators_allowed)(void* ctx, int allowed);                      // 74
    int (*rollback_enabled)(void* ctx);                                          // 75
    void (*set_rollback_enabled)(void* ctx, int enabled);                        // 76
    int (*input_delay)(void* ctx);                                               // 77
    void (*set_input_delay)(void* ctx, int frames);                              // 78
    int (*input_prediction)(void* ctx);                                          // 79
    void (*set_input_prediction)(void* ctx, int frames);                         // 80
    int (*multitap_analog)(void* ctx);                                           // 81
    void (*set_multitap_analog)(void* ctx, int enabled);                         // 82
    int (*connection_type_count)(void* ctx);                                     // 83
    // Reads by index, while set_connection_type takes an id. The id field of the filled record
    // links the two; a list index is not a substitute for it.
    int (*get_connection_type)(void* ctx, int index, CorvaneLauncherCNetplayConnectionType* out);  // 84
    int (*connection_type)(void* ctx);                                           // 85
    void (*set_connection_type)(void* ctx, int id);                              // 86
    void (*lobby_mods_changed)(void* ctx);                                       // 87
    int (*mod_plan_count)(void* ctx);                                            // 88
    int (*get_mod_plan_entry)(void* ctx, int index, CorvaneLauncherCNetplayModPlanEntry* out);  // 89
    int (*missing_mod_count)(void* ctx);                                         // 90
    int (*mod_download_state)(void* ctx, int index);                             // 91
    int (*download_mod)(void* ctx, int index);                                   // 92
    int (*download_all_mods)(void* ctx);                                         // 93
    int (*can_download_mods)(void* ctx);                                         // 94
    int (*download_progress)(void* ctx);                                         // 95
    void (*cancel_downloads)(void* ctx);                                         // 96
    int (*transfer_error)(void* ctx, char* out, int size);                       // 97
    void (*set_mods_ready)(void* ctx, int ready);                                // 98
    int (*relay_forced)(void* ctx, int unused);                                  // 99
    const char* (*automatch_status_text)(void* ctx);                             // 100
    int (*automatch_offered)(void* ctx);                                         // 101
    int (*automatch_queue_count)(void* ctx);                                     // 102
    int (*get_automatch_queue)(void* ctx, int index, CorvaneLauncherCNetplayQueue* out);  // 103
    int (*join_automatch)(void* ctx, const char* queue_id);                      // 104
    void (*leave_automatch)(void* ctx);                                          // 105
    // The offer window opens for states 2 and 3: in 2 the player can accept or decline, in 3 it
    // waits for the other side. With a null pointer the state is taken as 0 and no offer is shown.
    int (*automatch_state)(void* ctx);                                           // 106
    int (*automatch_seconds)(void* ctx);                                         // 107
    int (*automatch_waiting)(void* ctx);                                         // 108
    int (*get_automatch_offer)(void* ctx, CorvaneLauncherCNetplayOffer* out);    // 109
    // The argument is 1 to accept and 0 to decline. The offer window sends it from state 2.
    void (*answer_automatch_offer)(void* ctx, int accept);                       // 110
    // The two start-up switches the lobby browser turns on (argument 1) on its first visit:
    // answering LAN lobby announcements, and measuring peer latency.
    void (*set_lan_discovery)(void* ctx, int on);                                // 111
    void (*set_latency_probes)(void* ctx, int on);                               // 112
    // Three unused entries that keep player_count at 116. Using one for a new operation is
    // possible if its size and place stay the same; removing one would trip the checks below.
    void* reserved[3];                                                           // 113..115
    int (*player_count)(void* ctx, int32_t lan, int32_t platform_players);       // 116
    int (*player_count_notice)(void* ctx, int32_t players);                      // 117
    // error is a buffer of capacity bytes owned by the caller, separate from the return value.
    // This is the last entry, 118, so the table has 119 pointers.
    int (*apply_launch_record)(void* ctx, const char* record, char* error, int32_t capacity);  // 118
};

// Compares a member's byte offset with its entry number times the pointer size, and uses the
// member's name as the failure text. With 8-byte pointers, last_error at entry 30 must lie at byte
// 240. The check covers position, not signature.
#define CORVANE_NETPLAY_AT(member, entry) \
    static_assert(offsetof(CorvaneLauncherCNetplayOps, member) == (entry) * sizeof(void*), #member)
CORVANE_NETPLAY_AT(lobby_server, 1);
CORVANE_NETPLAY_AT(saved_player_name, 7);
CORVANE_NETPLAY_AT(lobby_ready, 16);
CORVANE_NETPLAY_AT(commit_match, 26);
CORVANE_NETPLAY_AT(settle_match, 27);
CORVANE_NETPLAY_AT(last_error, 30);
CORVANE_NETPLAY_AT(lobby_size, 32);
CORVANE_NETPLAY_AT(lobby_availability, 39);
CORVANE_NETPLAY_AT(set_latency_probes, 112);
CORVANE_NETPLAY_AT(player_count, 116);
CORVANE_NETPLAY_AT(player_count_notice, 117);
CORVANE_NETPLAY_AT(apply_launch_record, 118);
#undef CORVANE_NETPLAY_AT
// Catches a member added or removed anywhere, including after the last asserted position. It comes
// to 952 bytes with 8-byte pointers and 476 with 4-byte ones.
static_assert(sizeof(CorvaneLauncherCNetplayOps) == 119 * sizeof(void*));

}  // extern "C"
