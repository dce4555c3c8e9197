// Arbitrary bytes as the netplay service's records: split into lobbies, members, chat lines,
// plan entries and an offer, fed through a table that hands them out, cleaned, and gathered
// into the room view. Every text must end inside its field without control characters.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "pages/netplay/netplay_lobby.h"
#include "pages/netplay/netplay_sanitize.h"

#include "online_test_support.h"

using namespace vantor::launcher;
using namespace vantor::launcher::online;

namespace {
const uint8_t* g_data;
size_t g_size;
// The first 32 bytes of the input as eight integers. They drive the counts and flags of the ops
// table, and the same bytes are also read as record data.
int32_t g_values[8];

template <typename R>
int take(int index, R* out) {
    // Records start at multiples of 97. With 120 bytes of input, record 1 gets the last 23 bytes
    // and the remainder of *out stays as the caller left it.
    const size_t off = size_t(index) * 97u;
    if (off >= g_size) return 0;
    const size_t n = g_size - off < sizeof *out ? g_size - off : sizeof *out;
    std::memcpy(out, g_data + off, n);
    return 1;
}
int count(void*) { return g_values[0]; }
int value1(void*) { return g_values[1]; }
int value2(void*) { return g_values[2]; }
int value3(void*) { return g_values[3]; }
int value4(void*) { return g_values[4]; }
int get_lobby(void*, int i, CorvaneLauncherCNetplayLobby* o) { return take(i, o); }
int get_member(void*, int i, CorvaneLauncherCNetplayMember* o) { return take(i, o); }
int get_chat(void*, int i, CorvaneLauncherCNetplayChatLine* o) { return take(i, o); }
int get_plan(void*, int i, CorvaneLauncherCNetplayModPlanEntry* o) { return take(i, o); }
// The offer shares offset 0 with the first record of each other kind, so it exists whenever the
// input is not empty.
int get_offer(void*, CorvaneLauncherCNetplayOffer* o) { return take(0, o); }

void check(const char* text, size_t size, bool lines = false) {
    // The terminator is looked for within the field first; the loop below relies on it to stop in
    // bounds.
    if (strnlen(text, size) >= size) std::abort();
    for (size_t i = 0; text[i]; ++i) {
        // As a signed char, bytes from 0x80 up would be negative and count as control characters,
        // so UTF-8 text would fail the check.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && !(lines && c == '\n')) || c == 0x7F) std::abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<LauncherModel> model = [] {
        auto m = online_test::new_model();
        return m;
    }();
    g_data = data;
    g_size = size;
    for (int i = 0; i < 8; ++i) {
        int32_t v = 0;
        // A value is read only if all four of its bytes are there: 10 bytes of input fill values 0
        // and 1, and the others become 0.
        if (size >= size_t(i + 1) * 4) std::memcpy(&v, data + i * 4, 4);
        g_values[i] = v;
    }
    CorvaneLauncherCNetplayOps ops{};
    ops.lobby_count = count;
    ops.get_lobby = get_lobby;
    ops.member_count = count;
    ops.get_member = get_member;
    ops.mod_plan_count = count;
    ops.get_mod_plan_entry = get_plan;
    ops.get_automatch_offer = get_offer;
    ops.is_host = value1;
    ops.room_max_players = value2;
    ops.room_has_spectators = value3;
    ops.spectator_slot_count = value4;
    ops.spectator_base_slot = value3;
    const int n = lobby_count(&ops);
    // At most 64 indexes are tried, which bounds the work when the count is huge; a count of zero
    // or less skips the loop.
    for (int i = 0; i < n && i < 64; ++i) {
        CorvaneLauncherCNetplayLobby l;
        if (fetch_lobby(&ops, i, &l)) {
            check(l.id, sizeof l.id);
            check(l.name, sizeof l.name);
            if (l.players < 0 || l.players > 8 || l.max_players > 8 || l.spectators > 4) std::abort();
        }
        CorvaneLauncherCNetplayChatLine c;
        if (fetch_chat_line(nullptr, get_chat, i, &c)) check(c.text, sizeof c.text);
        CorvaneLauncherCNetplayModPlanEntry p;
        // host_runs may hold several lines, so newlines are allowed here and nowhere else.
        if (fetch_plan_entry(&ops, i, &p)) check(p.host_runs, sizeof p.host_runs, true);
    }
    CorvaneLauncherCNetplayOffer o;
    if (fetch_offer(&ops, &o)) check(o.opponent, sizeof o.opponent);
    OnlineState s;
    LobbyRoomView v;
    gather_lobby_room(model.get(), &s, &ops, &v);
    // Whatever the callbacks report, the gathered room must have 2 to 8 seats and 0 to 4
    // spectators.
    if (v.seat_count < 2 || v.seat_count > 8 || v.spectator_count < 0 || v.spectator_count > 4) std::abort();
    check(v.not_ready_names, sizeof v.not_ready_names);
    check(v.needs_files_text, sizeof v.needs_files_text);
    // All eight seats are checked, including those past seat_count, so unused names must be
    // terminated too.
    for (int i = 0; i < 8; ++i) check(v.seats[i].name, sizeof v.seats[i].name);
    // A null reason means that play is allowed, which must not happen with fewer than two players
    // seated.
    if (room_play_block_reason(v) == nullptr && v.seated < 2) std::abort();
    int32_t slot;
    member_slot_from_payload(data, int(size), &slot);
    return 0;
}
