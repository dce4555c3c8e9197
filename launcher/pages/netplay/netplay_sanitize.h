// Everything a peer or the netplay service sends is cleaned before any page reads it: every char
// field is cut at its last byte (a record without a NUL still ends inside its field), C0 control
// characters and DEL become spaces (line feeds survive only where a field is a list of lines),
// and counts and values are clamped to what the pages can show. Catalog records from the mod
// provider get the same NUL rule.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mods/mod_provider.h"
#include "pages/netplay/netplay_c_api.h"

namespace vantor::launcher::online {

// Terminates `text` inside its `size` bytes and replaces control bytes with spaces; with
// `keep_line_feeds` a '\n' stays (multi-line fields).
void clean_text(char* text, size_t size, bool keep_line_feeds = false);
// Only the NUL rule (catalog texts that may carry their own formatting are left as they are).
void terminate_text(char* text, size_t size);

int32_t clamp_i32(int32_t value, int32_t lo, int32_t hi);
// A count reported by the service: negative reads as 0, at most `limit`.
int32_t clamp_count(int32_t value, int32_t limit);

// Limits the pages apply to service counts (a list longer than these is cut).
constexpr int32_t kMaxLobbies = 4096;
constexpr int32_t kMaxMembers = 64;
constexpr int32_t kMaxChatLines = 2048;
constexpr int32_t kMaxOnlinePlayers = 4096;
constexpr int32_t kMaxPlanEntries = 512;
constexpr int32_t kMaxQueues = 64;
constexpr int32_t kMaxLatencyMs = 60000;

void sanitize(CorvaneLauncherCNetplayLobby* r);
void sanitize(CorvaneLauncherCNetplayAddress* r);
void sanitize(CorvaneLauncherCNetplayPlayer* r);
void sanitize(CorvaneLauncherCNetplayMember* r);
void sanitize(CorvaneLauncherCNetplayChatLine* r);
void sanitize(CorvaneLauncherCNetplayModPlanEntry* r);
void sanitize(CorvaneLauncherCNetplayQueue* r);
void sanitize(CorvaneLauncherCNetplayOffer* r);
void sanitize(CorvaneLauncherCNetplayConnectionType* r);

void sanitize(CorvaneLauncherCModPackage* r);
void sanitize(CorvaneLauncherCModFeature* r);
void sanitize(CorvaneLauncherCModOption* r);
void sanitize(CorvaneLauncherCModChoice* r);
void sanitize(CorvaneLauncherCModResource* r);
void sanitize(CorvaneLauncherCModIssue* r);
void sanitize(CorvaneLauncherCModVersion* r);

// A returned service text copied into a launcher buffer, cleaned; null reads as empty.
void copy_service_text(char* out, size_t size, const char* text);

// The zero-then-fetch-then-clean calls every page uses. Each returns false when the operation
// is missing or refuses; on true the record is clean.
bool fetch_lobby(const CorvaneLauncherCNetplayOps* ops, int index, CorvaneLauncherCNetplayLobby* out);
bool fetch_member(const CorvaneLauncherCNetplayOps* ops, int index, CorvaneLauncherCNetplayMember* out);
bool fetch_online_player(const CorvaneLauncherCNetplayOps* ops, int index, CorvaneLauncherCNetplayPlayer* out);
bool fetch_plan_entry(const CorvaneLauncherCNetplayOps* ops, int index, CorvaneLauncherCNetplayModPlanEntry* out);
bool fetch_queue(const CorvaneLauncherCNetplayOps* ops, int index, CorvaneLauncherCNetplayQueue* out);
bool fetch_offer(const CorvaneLauncherCNetplayOps* ops, CorvaneLauncherCNetplayOffer* out);
bool fetch_address(const CorvaneLauncherCNetplayOps* ops, int index, CorvaneLauncherCNetplayAddress* out);
using ChatFetchFn = int (*)(void* ctx, int index, CorvaneLauncherCNetplayChatLine* out);
bool fetch_chat_line(void* ctx, ChatFetchFn fetch, int index, CorvaneLauncherCNetplayChatLine* out);

// Counts, clamped.
int lobby_count(const CorvaneLauncherCNetplayOps* ops);
int member_count(const CorvaneLauncherCNetplayOps* ops);
int plan_count(const CorvaneLauncherCNetplayOps* ops);
int online_player_count(const CorvaneLauncherCNetplayOps* ops);
int queue_count(const CorvaneLauncherCNetplayOps* ops);

// A peer-given id may meet the mod catalog only as a name: non-empty, at most `limit` bytes, and
// none of '/', '\\', NUL-cut, "..", ':' or a leading '.'.
bool is_plain_name(const char* text, size_t limit = 95);

}  // namespace vantor::launcher::online
