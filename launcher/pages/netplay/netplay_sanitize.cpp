/*
 * Cleans records that callbacks fill in and reads their list counts for the netplay pages. A fetch
 * call passes through fetch_indexed, or goes straight to fetch_clean, which zeroes the record,
 * runs the callback and then picks the sanitize overload by record type. Netplay records have
 * control bytes blanked and their numbers and flags bounded, while mod catalog records mainly get
 * terminators, so their formatting survives. Count calls go through count_of, which turns a
 * missing operation into 0 and caps the rest.
 */
#include "pages/netplay/netplay_sanitize.h"

#include <cstring>
#include <initializer_list>

namespace vantor::launcher::online {

// The size is that of the whole array. Text that fills its field loses its last byte: "abcd" in 4
// bytes becomes "abc". Shorter text reads the same as before.
void terminate_text(char* text, size_t size) {
    if (text && size) text[size - 1] = 0;
}

void clean_text(char* text, size_t size, bool keep_line_feeds) {
    if (!text || !size) return;
    // The terminator has to go in before the loop, which then stops at this byte at the latest.
    text[size - 1] = 0;
    for (size_t i = 0; i < size && text[i]; ++i) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative, pass the test for less
        // than 0x20 and turn into spaces; as unsigned they stay untouched.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' && keep_line_feeds) continue;
        if (c < 0x20 || c == 0x7F) text[i] = ' ';
    }
}

int32_t clamp_i32(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
int32_t clamp_count(int32_t v, int32_t limit) { return clamp_i32(v, 0, limit); }

namespace {
// Flags arrive as any int; the pages read 0 or 1.
void to_flags(std::initializer_list<int32_t*> flags) {
    for (int32_t* f : flags) *f = *f ? 1 : 0;
}
// A negative latency means "not measured" and stays -1.
int32_t clamp_latency(int32_t ms) { return ms < 0 ? -1 : clamp_i32(ms, 0, kMaxLatencyMs); }
// The array is taken by reference so that the range loop knows its length. Each entry is
// terminated, even those beyond the count, because the count comes from the same record and says
// nothing reliable about the entries.
template <typename Links>
void terminate_links(int32_t* count, Links& links) {
    *count = clamp_i32(*count, 0, 8);
    for (auto& l : links) {
        terminate_text(l.name, sizeof l.name);
        terminate_text(l.url, sizeof l.url);
    }
}
}  // namespace

// These macros need a pointer named r and a field that is a true array. On a char pointer, sizeof
// would give the size of the pointer instead of the text.
#define CLEAN(field) clean_text(r->field, sizeof r->field)
#define CLEAN_LINES(field) clean_text(r->field, sizeof r->field, true)
#define TERM(field) terminate_text(r->field, sizeof r->field)

void sanitize(CorvaneLauncherCNetplayLobby* r) {
    CLEAN(id);
    CLEAN(name);
    CLEAN(country);
    // Each number is bounded on its own and not against its partner: 12 players become 8, but 6
    // players with a maximum of 4 stay as they are.
    r->max_players = clamp_i32(r->max_players, 0, 8);
    r->players = clamp_i32(r->players, 0, 8);
    r->latency_ms = clamp_latency(r->latency_ms);
    // Two kinds are told apart, so any value other than 1 reads as 0.
    r->kind = r->kind == 1 ? 1 : 0;
    r->max_spectators = clamp_i32(r->max_spectators, 0, 4);
    r->spectators = clamp_i32(r->spectators, 0, 4);
    to_flags({&r->locked, &r->spectators_allowed, &r->latency_estimated});
}

void sanitize(CorvaneLauncherCNetplayAddress* r) {
    CLEAN(address);
    CLEAN(label);
}

void sanitize(CorvaneLauncherCNetplayPlayer* r) {
    CLEAN(name);
    CLEAN(account_id);
    CLEAN(country);
    CLEAN(lobby_name);
    to_flags({&r->in_lobby, &r->hosting, &r->is_self});
}

void sanitize(CorvaneLauncherCNetplayMember* r) {
    // The slot stays as sent (spectator slot numbers are the service's); the room drops slots
    // outside its tables.
    CLEAN(name);
    CLEAN(account_id);
    CLEAN(country);
    CLEAN(needed_files);
    r->latency_ms = clamp_latency(r->latency_ms);
    to_flags({&r->ready, &r->is_host, &r->is_self, &r->has_bios_info, &r->has_scph_dump, &r->uses_openbios,
              &r->spectator, &r->memcard_capable, &r->has_memcard, &r->memcard_offered, &r->mods_known});
    r->missing_mods = clamp_count(r->missing_mods, 999);
    r->missing_files = clamp_count(r->missing_files, 999);
}

void sanitize(CorvaneLauncherCNetplayChatLine* r) {
    CLEAN(sender);
    CLEAN(message_id);
    CLEAN(account_id);
    CLEAN(text);
    to_flags({&r->is_self, &r->is_system});
}

void sanitize(CorvaneLauncherCNetplayModPlanEntry* r) {
    CLEAN(id);
    CLEAN(version);
    CLEAN(name);
    CLEAN(status);
    // This field alone keeps its line feeds. A carriage return is still blanked, so "\r\n" becomes
    // a space and a line feed.
    CLEAN_LINES(host_runs);
    CLEAN(feature_ids);
    to_flags({&r->installed, &r->built_in});
}

void sanitize(CorvaneLauncherCNetplayQueue* r) {
    CLEAN(id);
    CLEAN(name);
    CLEAN(description);
    CLEAN(release);
}

void sanitize(CorvaneLauncherCNetplayOffer* r) {
    CLEAN(opponent);
    CLEAN(handle);
    CLEAN(country);
    CLEAN(queue);
    r->latency_ms = clamp_latency(r->latency_ms);
    // A negative remainder reads as 0 and the upper bound is 3600, so 5000 becomes 3600.
    r->seconds_left = clamp_i32(r->seconds_left, 0, 3600);
}

void sanitize(CorvaneLauncherCNetplayConnectionType* r) { CLEAN(label); }

// Catalog records use TERM, so line feeds and other control bytes in a description reach the
// reader unchanged.
void sanitize(CorvaneLauncherCModPackage* r) {
    TERM(package_id);
    TERM(version);
    TERM(name);
    TERM(authors);
    terminate_links(&r->author_link_count, r->author_links);
    TERM(description);
    TERM(licence);
    TERM(source_label);
    TERM(source_url);
    TERM(status);
}

void sanitize(CorvaneLauncherCModFeature* r) {
    TERM(feature_id);
    TERM(package_id);
    TERM(package_version);
    TERM(package_name);
    TERM(feature_name);
    TERM(authors);
    terminate_links(&r->author_link_count, r->author_links);
    TERM(description);
    TERM(source_label);
    TERM(source_url);
    TERM(group);
    TERM(status);
}

void sanitize(CorvaneLauncherCModOption* r) {
    TERM(option_id);
    TERM(label);
    TERM(description);
    TERM(section);
    TERM(value);
    TERM(default_value);
    // Keeps the range from being inverted by raising the upper end: a minimum of 5 with a maximum
    // of 2 becomes 5 to 5.
    if (r->minimum > r->maximum) r->maximum = r->minimum;
    r->choice_count = clamp_count(r->choice_count, 1024);
}

void sanitize(CorvaneLauncherCModChoice* r) {
    TERM(value);
    TERM(label);
}

void sanitize(CorvaneLauncherCModResource* r) {
    TERM(resource_id);
    TERM(label);
    TERM(description);
    TERM(selected_path);
    TERM(status);
    TERM(file_patterns);
    TERM(filter_label);
    TERM(type);
}

void sanitize(CorvaneLauncherCModIssue* r) {
    TERM(resource_id);
    TERM(message);
    TERM(related_package_id);
    TERM(related_feature_id);
}

void sanitize(CorvaneLauncherCModVersion* r) { TERM(version); }

#undef CLEAN
#undef CLEAN_LINES
#undef TERM

void copy_service_text(char* out, size_t size, const char* text) {
    if (!out || !size) return;
    if (!text) text = "";
    // At most size - 1 bytes are examined and copied, which leaves room for the NUL. With a
    // 16-byte buffer, a 40-byte text is cut to 15 bytes.
    size_t n = strnlen(text, size - 1);
    std::memcpy(out, text, n);
    out[n] = 0;
    clean_text(out, size);
}

namespace {
// Zeroes the record, lets `get` fill it (false: refused or missing) and cleans what it got.
template <typename R, typename Get>
bool fetch_clean(R* out, Get get) {
    if (!out) return false;
    // Fields the callback leaves alone then read as zero or empty instead of keeping values from
    // an earlier fetch. The record type has to be plain data for this.
    std::memset(out, 0, sizeof *out);
    // After a refusal the record is not cleaned and may hold whatever the callback had written, so
    // callers must go by the result before reading it.
    if (!get(out)) return false;
    sanitize(out);
    return true;
}
template <typename R, typename Fn>
bool fetch_indexed(const CorvaneLauncherCNetplayOps* ops, Fn fn, int index, R* out) {
    // The tests run left to right, so ops is known to be non-null before ops->ctx is read, and a
    // negative index never reaches the callback.
    return fetch_clean(out, [&](R* r) { return ops && fn && index >= 0 && fn(ops->ctx, index, r); });
}
int count_of(const CorvaneLauncherCNetplayOps* ops, int (*fn)(void*), int32_t limit) {
    if (!ops || !fn) return 0;
    return clamp_count(fn(ops->ctx), limit);
}
}  // namespace

bool fetch_lobby(const CorvaneLauncherCNetplayOps* ops, int i, CorvaneLauncherCNetplayLobby* out) {
    // The member can be read only once ops is known to be non-null. A null ops passes a null
    // function on, which still zeroes the record and returns false; the other indexed fetches work
    // the same way.
    return fetch_indexed(ops, ops ? ops->get_lobby : nullptr, i, out);
}
bool fetch_member(const CorvaneLauncherCNetplayOps* ops, int i, CorvaneLauncherCNetplayMember* out) {
    return fetch_indexed(ops, ops ? ops->get_member : nullptr, i, out);
}
bool fetch_online_player(const CorvaneLauncherCNetplayOps* ops, int i, CorvaneLauncherCNetplayPlayer* out) {
    return fetch_indexed(ops, ops ? ops->get_online_player : nullptr, i, out);
}
bool fetch_plan_entry(const CorvaneLauncherCNetplayOps* ops, int i, CorvaneLauncherCNetplayModPlanEntry* out) {
    return fetch_indexed(ops, ops ? ops->get_mod_plan_entry : nullptr, i, out);
}
bool fetch_queue(const CorvaneLauncherCNetplayOps* ops, int i, CorvaneLauncherCNetplayQueue* out) {
    return fetch_indexed(ops, ops ? ops->get_automatch_queue : nullptr, i, out);
}
bool fetch_address(const CorvaneLauncherCNetplayOps* ops, int i, CorvaneLauncherCNetplayAddress* out) {
    return fetch_indexed(ops, ops ? ops->local_address : nullptr, i, out);
}
bool fetch_offer(const CorvaneLauncherCNetplayOps* ops, CorvaneLauncherCNetplayOffer* out) {
    // An offer has no index, so this skips fetch_indexed and makes the null checks itself.
    return fetch_clean(out, [&](CorvaneLauncherCNetplayOffer* r) {
        return ops && ops->get_automatch_offer && ops->get_automatch_offer(ops->ctx, r);
    });
}
bool fetch_chat_line(void* ctx, ChatFetchFn fetch, int index, CorvaneLauncherCNetplayChatLine* out) {
    // The callback and its context come in separately instead of from ops, so any source with this
    // signature can supply lines.
    return fetch_clean(out, [&](CorvaneLauncherCNetplayChatLine* r) { return fetch && index >= 0 && fetch(ctx, index, r); });
}

// The cap applies to the number only: a reported 5000 lobbies reads as 4096, and a loop up to this
// count leaves the rest out.
int lobby_count(const CorvaneLauncherCNetplayOps* ops) { return count_of(ops, ops ? ops->lobby_count : nullptr, kMaxLobbies); }
int member_count(const CorvaneLauncherCNetplayOps* ops) { return count_of(ops, ops ? ops->member_count : nullptr, kMaxMembers); }
int plan_count(const CorvaneLauncherCNetplayOps* ops) { return count_of(ops, ops ? ops->mod_plan_count : nullptr, kMaxPlanEntries); }
int online_player_count(const CorvaneLauncherCNetplayOps* ops) {
    return count_of(ops, ops ? ops->online_player_count : nullptr, kMaxOnlinePlayers);
}
int queue_count(const CorvaneLauncherCNetplayOps* ops) { return count_of(ops, ops ? ops->automatch_queue_count : nullptr, kMaxQueues); }

bool is_plain_name(const char* text, size_t limit) {
    if (!text || !*text || text[0] == '.') return false;
    // Looking one byte past the limit tells a full name from a long one: with a limit of 95, 95
    // bytes pass, while 96 or more give n = 96 and are refused.
    size_t n = strnlen(text, limit + 1);
    if (n > limit) return false;
    // strstr needs a terminated string, so this must follow the length check, which has proved
    // there is a NUL within limit + 1 bytes.
    if (std::strstr(text, "..")) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

}  // namespace vantor::launcher::online
