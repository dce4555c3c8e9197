// Peer records as the service may really send them (no NUL, controls, format and id markers,
// slots and counts out of range) and the lobby logic over them: joining, Direct IP, the block
// list, the room's view, seat drops and the host's PLAY.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pages/netplay/netplay_lobby.h"
#include "pages/netplay/netplay_sanitize.h"

#include "online_test_support.h"

using namespace vantor::launcher;
using namespace vantor::launcher::online;

namespace {

// Checks for a terminator first, and only then walks the text, so the loop cannot leave the field.
// With lines set, '\n' is the one control character allowed; bytes from 0x80 up pass.
bool clean(const char* text, size_t size, bool lines = false) {
    if (strnlen(text, size) == size) return false;
    for (size_t i = 0; text[i]; ++i) {
        // Without the cast, bytes from 0x80 up could be negative where char is signed and would
        // count as controls.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && !(lines && c == '\n')) || c == 0x7F) return false;
    }
    return true;
}

// A service whose records are whatever bytes the test puts there.
struct Hostile {
    // Records are kept as raw bytes, not as structs, so a test can supply ones no honest service
    // would build. Each must be at least as long as its struct, because the getters copy that many
    // bytes.
    std::vector<std::vector<uint8_t>> lobbies, members;
    // When not 0, this is reported in place of the real number of records, so the count can be
    // negative or far too large while the records stay few.
    int count = 0;
    int is_host = 1;
    int room_max = 0;
    int spectators = 0, spectator_count = 0, spectator_base = 0;
    std::vector<std::string> log;
    // 0 means joined. The tests use -2 for a wrong password and -3 for a host that did not
    // respond.
    int join_result = 0;
    std::string joined_id, joined_password, block_list;
    int block_sends = 0;
    int connected = 1;
    int start_result = 0, match_ready = 0;
    // -1 marks a setter that has not been called, which lets a test tell "not sent" from a value
    // that was sent.
    int delay = -1, prediction = -1, rollback = -1, mods_ready = -1;
    int move_result = 0, take_result = 0, swap_result = 0;
};
// The table's functions get no useful context pointer, so they all work on this one object. A test
// starts with g = {} to drop what the last one left.
Hostile g;

int h_lobby_count(void*) { return g.count ? g.count : int(g.lobbies.size()); }
int h_get_lobby(void*, int i, CorvaneLauncherCNetplayLobby* out) {
    // The cast turns a negative index into a huge one, so a single comparison refuses both ends of
    // the range.
    if (size_t(i) >= g.lobbies.size()) return 0;
    std::memcpy(out, g.lobbies[size_t(i)].data(), sizeof *out);
    return 1;
}
int h_member_count(void*) { return g.count ? g.count : int(g.members.size()); }
int h_get_member(void*, int i, CorvaneLauncherCNetplayMember* out) {
    if (size_t(i) >= g.members.size()) return 0;
    std::memcpy(out, g.members[size_t(i)].data(), sizeof *out);
    return 1;
}
int h_is_host(void*) { return g.is_host; }
int h_room_max(void*) { return g.room_max; }
int h_has_spec(void*) { return g.spectators; }
int h_spec_count(void*) { return g.spectator_count; }
int h_spec_base(void*) { return g.spectator_base; }
// Notes the id and password before returning the scripted result, so a test can see what was sent
// even for a join that fails.
int h_join(void*, const CorvaneLauncherCNetplayLobby* l, const char* pw, const char*) {
    g.joined_id = l->id;
    g.joined_password = pw;
    g.log.push_back("join");
    return g.join_result;
}
int h_connected(void*) { return g.connected; }
// Keeps a copy of the last list and counts the sends, because the test has to tell an unchanged
// list that was held back from one sent again.
void h_block(void*, const char* ids) {
    g.block_list = ids;
    ++g.block_sends;
}
int h_start(void*, const LauncherOptions*) {
    g.log.push_back("start");
    return g.start_result;
}
int h_match_ready(void*) { return g.match_ready; }
void h_delay(void*, int d) { g.delay = d; }
void h_prediction(void*, int p) { g.prediction = p; }
void h_rollback(void*, int r) { g.rollback = r; }
void h_mods_ready(void*, int r) { g.mods_ready = r; }
// Logs the request whatever the result will be; a non-zero result stands for a refusal by the
// service.
int h_move(void*, int from, int to) {
    g.log.push_back("move " + std::to_string(from) + " " + std::to_string(to));
    return g.move_result;
}
int h_take(void*, int to) {
    g.log.push_back("take " + std::to_string(to));
    return g.take_result;
}
int h_swap(void*, int to) {
    g.log.push_back("swap " + std::to_string(to));
    return g.swap_result;
}

// Entries not named here stay null, so the lobby logic also runs against a table that offers just
// part of the service.
CorvaneLauncherCNetplayOps hostile_ops() {
    CorvaneLauncherCNetplayOps ops{};
    ops.lobby_count = h_lobby_count;
    ops.get_lobby = h_get_lobby;
    ops.member_count = h_member_count;
    ops.get_member = h_get_member;
    ops.is_host = h_is_host;
    ops.room_max_players = h_room_max;
    ops.room_has_spectators = h_has_spec;
    ops.spectator_slot_count = h_spec_count;
    ops.spectator_base_slot = h_spec_base;
    ops.join_lobby = h_join;
    ops.is_connected = h_connected;
    ops.set_block_list = h_block;
    ops.start_match = h_start;
    ops.match_ready = h_match_ready;
    ops.set_input_delay = h_delay;
    ops.set_input_prediction = h_prediction;
    ops.set_rollback_enabled = h_rollback;
    ops.set_mods_ready = h_mods_ready;
    ops.move_member = h_move;
    ops.take_seat = h_take;
    ops.request_seat_swap = h_swap;
    return ops;
}

// A record made of one repeated byte: unless that byte is 0, no text field in it has a terminator,
// and its numbers are made of the same pattern.
template <typename R>
std::vector<uint8_t> filled(uint8_t byte) {
    return std::vector<uint8_t>(sizeof(R), byte);
}
template <typename R>
std::vector<uint8_t> bytes_of(const R& r) {
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    return std::vector<uint8_t>(p, p + sizeof r);
}
// Gives a ready, non-spectating member. The name is copied without a length check, so it has to be
// a short literal.
CorvaneLauncherCNetplayMember member(int slot, const char* name, int latency, int is_self = 0, int is_host = 0) {
    CorvaneLauncherCNetplayMember m{};
    m.slot = slot;
    std::strcpy(m.name, name);
    m.latency_ms = latency;
    m.is_self = is_self;
    m.is_host = is_host;
    m.ready = 1;
    return m;
}
// The platform count of 2 is what the seat count falls back to when neither the room nor the lobby
// gives a usable number.
std::unique_ptr<LauncherModel> model() {
    CorvaneLauncherCHost h{};
    h.player_count = 2;
    auto m = online_test::new_model(h);
    return m;
}
// Reports a free local port by returning 0 and writing the address; the busy variant returns -1
// and leaves the buffer alone.
int probe_ok(char* out, size_t size) {
    std::snprintf(out, size, "0.0.0.0:7778");
    return 0;
}
int probe_busy(char*, size_t) { return -1; }

}  // namespace

TEST(HostileRecords, EveryFieldEndsInsideItselfWithoutControls) {
    // Each value aims at a different rule: a printable byte with no terminator, two control
    // characters, 0xFF, which makes every integer -1, and a line break, which is allowed in one
    // field only.
    for (uint8_t byte : {uint8_t('A'), uint8_t(0x01), uint8_t(0x7F), uint8_t(0xFF), uint8_t('\n')}) {
        CorvaneLauncherCNetplayLobby l;
        std::memset(&l, byte, sizeof l);
        sanitize(&l);
        EXPECT_TRUE(clean(l.id, sizeof l.id) && clean(l.name, sizeof l.name) && clean(l.country, sizeof l.country));
        // The 0xFF pass tests the lower limit with -1, and the 'A' pass tests the upper ones with
        // 0x41414141.
        EXPECT_GE(l.players, 0);
        EXPECT_LE(l.max_players, 8);
        EXPECT_LE(l.spectators, 4);
        CorvaneLauncherCNetplayMember m;
        std::memset(&m, byte, sizeof m);
        sanitize(&m);
        EXPECT_TRUE(clean(m.name, sizeof m.name) && clean(m.account_id, sizeof m.account_id) &&
                    clean(m.needed_files, sizeof m.needed_files) && clean(m.country, sizeof m.country));
        EXPECT_TRUE(m.ready == 0 || m.ready == 1);
        CorvaneLauncherCNetplayChatLine c;
        std::memset(&c, byte, sizeof c);
        sanitize(&c);
        EXPECT_TRUE(clean(c.text, sizeof c.text) && clean(c.sender, sizeof c.sender) && clean(c.message_id, sizeof c.message_id));
        CorvaneLauncherCNetplayModPlanEntry p;
        std::memset(&p, byte, sizeof p);
        sanitize(&p);
        // host_runs is the only field checked with line breaks allowed; in the others '\n' counts
        // as a control character.
        EXPECT_TRUE(clean(p.host_runs, sizeof p.host_runs, true) && clean(p.feature_ids, sizeof p.feature_ids) &&
                    clean(p.status, sizeof p.status) && clean(p.name, sizeof p.name));
        CorvaneLauncherCNetplayOffer o;
        std::memset(&o, byte, sizeof o);
        sanitize(&o);
        EXPECT_TRUE(clean(o.opponent, sizeof o.opponent) && clean(o.queue, sizeof o.queue));
        EXPECT_GE(o.seconds_left, 0);
        CorvaneLauncherCModFeature f;
        std::memset(&f, byte, sizeof f);
        sanitize(&f);
        // For this record the name is checked for its terminator and not for controls, and the
        // link count is held to 8 so that code looping over the links has a bound.
        EXPECT_LT(strnlen(f.feature_name, sizeof f.feature_name), sizeof f.feature_name);
        EXPECT_LE(f.author_link_count, 8);
    }
    CorvaneLauncherCNetplayChatLine c{};
    // The escape byte, '\r' and '\n' each become one space, which is why two spaces appear in two
    // places of the expected text.
    std::strcpy(c.text, "%n%s ## \x1b[31mred\r\nline");
    sanitize(&c);
    EXPECT_STREQ(c.text, "%n%s ##  [31mred  line") << "format and id markers stay plain text; controls go";
    // A dot inside the name is fine. What is refused is an empty name, a leading dot, two dots in
    // a row, and separators or a colon that could turn the name into a path.
    EXPECT_TRUE(is_plain_name("pack.one"));
    for (const char* bad : {"", "../x", "a/b", "a\\b", ".hidden", "c:x", "a..b"}) EXPECT_FALSE(is_plain_name(bad)) << bad;
}

TEST(HostileRecords, CountsAreClampedAndOutOfRangeSlotsDropped) {
    g = {};
    auto ops = hostile_ops();
    g.count = 1000000;
    EXPECT_EQ(lobby_count(&ops), kMaxLobbies);
    EXPECT_EQ(member_count(&ops), kMaxMembers);
    // A negative count has to become 0, or a loop or allocation sized from it would go wrong.
    g.count = -7;
    EXPECT_EQ(lobby_count(&ops), 0);
    // 0 switches the override off, so the counts below are again the real numbers of records.
    g.count = 0;
    CorvaneLauncherCNetplayMember far = member(99, "Far", 10);
    CorvaneLauncherCNetplayMember neg = member(-3, "Neg", 10);
    CorvaneLauncherCNetplayMember ok = member(1, "Guest", 40);
    CorvaneLauncherCNetplayMember me = member(0, "Me", 5, 1, 1);
    auto raw = filled<CorvaneLauncherCNetplayMember>('Z');  // slot 0x5A5A5A5A, no NUL anywhere
    g.members = {bytes_of(far), bytes_of(neg), bytes_of(ok), bytes_of(me), raw};
    // A million seats are cut to 8. Of the five records only Guest and Me have a slot from 0 to 7,
    // so two are seated.
    g.room_max = 1000000;
    auto m = model();
    OnlineState s;
    LobbyRoomView v;
    gather_lobby_room(m.get(), &s, &ops, &v);
    EXPECT_EQ(v.seat_count, 8);
    EXPECT_EQ(s.room_seat_count, 8);
    EXPECT_EQ(v.seated, 2);
    EXPECT_STREQ(v.seats[1].name, "Guest");
    EXPECT_EQ(v.spectator_count, 0);

    g.spectators = 1;
    g.spectator_count = 1000000;
    // With base 100 and the count cut to 4, the spectator slots are 100 to 103. Slot 101 lands at
    // index 1, and slot 500 is dropped.
    g.spectator_base = 100;
    CorvaneLauncherCNetplayMember watcher = member(101, "Watcher", 10);
    watcher.spectator = 1;
    CorvaneLauncherCNetplayMember lost = member(500, "Lost", 10);
    lost.spectator = 1;
    g.members.push_back(bytes_of(lost));
    g.members.push_back(bytes_of(watcher));
    // Neither the room's maximum nor the remembered seat count of 1 is usable now, so the seats
    // come from the platform's two players.
    g.room_max = 0;
    s.room_seat_count = 1;
    gather_lobby_room(m.get(), &s, &ops, &v);
    EXPECT_EQ(v.seat_count, 2);
    EXPECT_EQ(v.spectator_count, 4);
    EXPECT_EQ(v.spectator_present[1], 1);
    EXPECT_EQ(v.spectator_present[0], 0);
    g.spectator_base = 0;
    gather_lobby_room(m.get(), &s, &ops, &v);
    EXPECT_EQ(v.spectator_count, 0) << "a spectator base below 1 means no spectator table";
    g.spectator_base = INT32_MAX;  // its four slot numbers would pass the largest int
    gather_lobby_room(m.get(), &s, &ops, &v);
    EXPECT_EQ(v.spectator_count, 0) << "a spectator base without room for its slots means no spectator table";
}

// One obstacle is set at a time and cleared before the next, which ties each text to a single
// condition.
TEST(HostileRecords, RoomPlayReasonsInOrder) {
    LobbyRoomView v{};
    EXPECT_STREQ(room_play_block_reason(v), "Waiting for another player to join");
    v.seated = 2;
    v.local_not_ready = 1;
    EXPECT_STREQ(room_play_block_reason(v), "Select your copy of the game first");
    v.local_not_ready = 0;
    v.missing_mod_files_count = 1;
    EXPECT_STREQ(room_play_block_reason(v), "Select the files this lobby's mods need first");
    v.missing_mod_files_count = 0;
    v.not_ready_count = 1;
    EXPECT_STREQ(room_play_block_reason(v),
                 "Waiting for every player to be ready (their copy of the game, or this lobby's mods)");
    v.not_ready_count = 0;
    v.needs_files_count = 1;
    EXPECT_STREQ(room_play_block_reason(v), "Waiting for every player to select the files this lobby's mods need");
    v.needs_files_count = 0;
    // A null pointer, not an empty text, means that nothing stands in the way of PLAY.
    EXPECT_EQ(room_play_block_reason(v), nullptr);
}

TEST(Joining, LockedLobbyAsksForPasswordAndBusyPortRefuses) {
    g = {};
    auto ops = hostile_ops();
    auto m = model();
    CorvaneLauncherCNetplayLobby open{}, locked{};
    // The "lan:" prefix marks a lobby reached by address. What follows it becomes the room address
    // after joining, and the prefix sets room_is_lan.
    std::strcpy(open.id, "lan:10.0.0.5:7777");
    open.max_players = 1;
    std::strcpy(locked.id, "room-2");
    locked.locked = 1;
    locked.max_players = 4;
    g.lobbies = {bytes_of(open), bytes_of(locked)};
    OnlineState s;
    // A fresh state has no lobby selected, so the join stops with a hint. Index 5 below is a
    // different case: a selection that the shrunken list no longer covers.
    netplay_join_lobby(m.get(), &s, &ops, probe_ok);
    EXPECT_STREQ(s.lobby_status, "Select a lobby from the server list.");
    s.selected_lobby = 5;
    netplay_join_lobby(m.get(), &s, &ops, probe_ok);
    EXPECT_STREQ(s.lobby_status, "Selected lobby is no longer available.");
    s.selected_lobby = 1;
    netplay_join_lobby(m.get(), &s, &ops, probe_ok);
    // A locked lobby opens the password modal first; the empty log shows that the service was not
    // asked to join without a password.
    EXPECT_EQ(s.join_password_open, 1);
    EXPECT_TRUE(g.log.empty());
    std::strcpy(s.join_password, "pw");
    g.join_result = -2;
    netplay_join_with_password(m.get(), &s, &ops, probe_ok);
    EXPECT_STREQ(s.lobby_status, "Incorrect password.");
    EXPECT_EQ(g.joined_password, "pw");
    g.join_result = 0;
    netplay_join_with_password(m.get(), &s, &ops, probe_ok);
    EXPECT_EQ(s.join_password_open, 0);
    // The seat count comes from the lobby's own maximum of 4, and "room-2" has no LAN prefix, so
    // the room is not a LAN one.
    EXPECT_EQ(s.room_seat_count, 4);
    EXPECT_EQ(s.room_is_lan, 0);

    s.selected_lobby = 0;
    // The port probe fails before the join is attempted, and its failure gets a text of its own.
    netplay_join_lobby(m.get(), &s, &ops, probe_busy);
    EXPECT_STREQ(s.lobby_status, "No free UDP port near 7778. Try again.");
    netplay_join_lobby(m.get(), &s, &ops, probe_ok);
    EXPECT_EQ(s.room_is_lan, 1);
    EXPECT_STREQ(s.room_address, "10.0.0.5:7777");
    EXPECT_EQ(s.room_seat_count, 2) << "max_players 1 or less: the platform's count";
}

TEST(Joining, DirectHostIsValidatedAndMustFitTheId) {
    // The last two rows find the length limit. "lan:", a 30-character host and ":7777" make 39
    // characters and are accepted; one more character in the host is refused.
    struct Row {
        const char* host;
        const char* port;
        bool ok;
    } rows[] = {{"192.168.1.20", "7777", true},   {"my-pc.local", "1", true},     {"[::1]", "65535", true},
                {"", "7777", false},              {"10.0.0.1", "0", false},       {"10.0.0.1", "65536", false},
                {"10.0.0.1", "77a", false},       {"10.0.0.1", "", false},        {"evil host", "7777", false},
                {"a%n", "7777", false},           {"x/../y", "7777", false},
                {"abcdefghijabcdefghijabcdefghij", "7777", true},
                {"abcdefghijabcdefghijabcdefghij1", "7777", false}};
    for (const Row& r : rows) {
        OnlineState s;
        std::snprintf(s.join_direct_host, sizeof s.join_direct_host, "%s", r.host);
        std::snprintf(s.join_direct_port, sizeof s.join_direct_port, "%s", r.port);
        EXPECT_EQ(direct_join_enabled(s), r.ok) << r.host << ":" << r.port;
    }
    g = {};
    auto ops = hostile_ops();
    auto m = model();
    OnlineState s;
    std::memset(s.join_direct_host, 'h', sizeof s.join_direct_host);  // no NUL at all
    std::strcpy(s.join_direct_port, "7777");
    netplay_join_direct(m.get(), &s, &ops, probe_ok);
    // The address is refused for its length before any join is logged; it must not be shortened,
    // since that would name another host.
    EXPECT_STREQ(s.lobby_status, "That address is too long for a Direct IP join.");
    EXPECT_TRUE(g.log.empty());
    std::strcpy(s.join_direct_host, "10.1.2.3");
    g.join_result = -3;
    netplay_join_direct(m.get(), &s, &ops, probe_ok);
    // The typed host and port are joined into the same "lan:host:port" form that listed LAN
    // lobbies use, so both ways of joining share one path in the service.
    EXPECT_EQ(g.joined_id, "lan:10.1.2.3:7777");
    // rfind with position 0 can match at the start alone, so this checks how the text begins
    // without fixing the rest.
    EXPECT_EQ(std::string(s.lobby_status).rfind("No response from that IP:port.", 0), 0u);
    g.join_result = 0;
    s.join_direct_open = 1;
    netplay_join_direct(m.get(), &s, &ops, probe_ok);
    EXPECT_EQ(s.join_direct_open, 0);
    EXPECT_STREQ(s.room_address, "10.1.2.3:7777");
    EXPECT_EQ(s.room_is_lan, 1);
}

namespace {
std::string g_blocked;
// Returns the full length however little was copied, so a caller can ask with a null buffer first,
// allocate, and then fetch the whole list.
int blocked_list(char* out, size_t capacity) {
    if (out && capacity) {
        // One byte is kept for the terminator. The capacity test above keeps the subtraction from
        // wrapping round at 0.
        const size_t n = std::min(capacity - 1, g_blocked.size());
        std::memcpy(out, g_blocked.data(), n);
        out[n] = 0;
    }
    return int(g_blocked.size());
}
}  // namespace

TEST(Joining, BlockListIsSizedFromTheListAndSentOnChange) {
    g = {};
    auto ops = hostile_ops();
    OnlineState s;
    g_blocked.clear();
    // Each line is 8 + 6 + 20 + 1 = 35 characters, so 600 of them make 21000, well past the size
    // checked below.
    for (int i = 0; i < 600; ++i) g_blocked += "account-" + std::to_string(100000 + i) + std::string(20, 'x') + "\n";
    ASSERT_GT(g_blocked.size(), 10496u);
    netplay_sync_block_list(&s, &ops, blocked_list);
    EXPECT_EQ(g.block_list, g_blocked) << "no id is cut off";
    // The list has not changed, so this second call must not send it again.
    netplay_sync_block_list(&s, &ops, blocked_list);
    EXPECT_EQ(g.block_sends, 1);
    g_blocked += "one-more\n";
    netplay_sync_block_list(&s, &ops, blocked_list);
    EXPECT_EQ(g.block_sends, 2);
    // The list stays the same from here on, so the third send is owed to the lost connection
    // alone: a call made while disconnected makes the next connected one send the list anew.
    g.connected = 0;
    netplay_sync_block_list(&s, &ops, blocked_list);
    g.connected = 1;
    netplay_sync_block_list(&s, &ops, blocked_list);
    EXPECT_EQ(g.block_sends, 3) << "sent again after a reconnection";
}

TEST(Room, SlotPayloadAndDrops) {
    int32_t slot = -1;
    const int32_t three = 3;
    EXPECT_TRUE(member_slot_from_payload(&three, 4, &slot));
    EXPECT_EQ(slot, 3);
    // A drop payload must be exactly the four bytes of a slot number. Longer, shorter and missing
    // ones are all refused.
    const uint8_t big[8] = {1, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_FALSE(member_slot_from_payload(big, 8, &slot));
    EXPECT_FALSE(member_slot_from_payload(big, 3, &slot));
    EXPECT_FALSE(member_slot_from_payload(nullptr, 4, &slot));

    g = {};
    auto ops = hostile_ops();
    auto m = model();
    OnlineState s;
    CorvaneLauncherCNetplayMember me = member(0, "Me", 0, 1, 1), guest = member(1, "Guest", 30);
    g.members = {bytes_of(me), bytes_of(guest)};
    g.room_max = 4;
    LobbyRoomView v;
    gather_lobby_room(m.get(), &s, &ops, &v);
    drop_member(&s, &ops, v, 1, 1);
    EXPECT_TRUE(g.log.empty()) << "a row dropped on itself does nothing";
    // The service refuses the move, and the message counts seats from one: slot 3 is shown as P4.
    g.move_result = 1;
    drop_member(&s, &ops, v, 1, 3);
    EXPECT_EQ(g.log.back(), "move 1 3");
    EXPECT_STREQ(s.lobby_status, "Could not move Guest to P4.");
    // The view is gathered again after the role changes, so the drops below run on a view that
    // matches it.
    g.is_host = 0;
    gather_lobby_room(m.get(), &s, &ops, &v);
    drop_member(&s, &ops, v, 1, 2);
    EXPECT_EQ(g.log.size(), 1u) << "only the host moves other players";
    // A guest may move its own row. An empty seat is simply taken, while an occupied one, as in
    // the next drop, leads to a swap request to the player in it.
    drop_member(&s, &ops, v, 0, 2);
    EXPECT_EQ(g.log.back(), "take 2");
    g.swap_result = 1;
    drop_member(&s, &ops, v, 0, 1);
    EXPECT_EQ(g.log.back(), "swap 1");
    EXPECT_STREQ(s.lobby_status, "Could not ask Guest to swap seats.");
    drop_member(&s, &ops, v, 0, 99);
    EXPECT_EQ(g.log.back(), "swap 1") << "a slot in no table is no target";
}

TEST(Room, HostPlaySendsDelayAndPrediction) {
    g = {};
    auto ops = hostile_ops();
    auto m = model();
    OnlineState s;
    // The local player's 900 ms would dominate any calculation that included it. Of the others,
    // B's 199 ms is the highest and sets the delay.
    CorvaneLauncherCNetplayMember me = member(0, "Me", 900, 1, 1), a = member(1, "A", 50), b = member(2, "B", 199);
    g.members = {bytes_of(me), bytes_of(a), bytes_of(b)};
    s.lobby_rollback = 1;
    lobby_host_play(m.get(), &s, &ops);
    EXPECT_EQ(g.rollback, 1);
    EXPECT_EQ(g.delay, 9) << "the local player's own latency is not counted";
    EXPECT_EQ(g.prediction, 13);
    EXPECT_EQ(g.mods_ready, 1);
    EXPECT_STREQ(s.lobby_status, "Starting match…");
    s.lobby_rollback = 0;
    // Put back to -1 so the check below can tell that no prediction was sent in this round.
    g.prediction = -1;
    g.start_result = 1;
    lobby_host_play(m.get(), &s, &ops);
    // 199 / 33 is a little over 6, rounded up to 7, and 3 more make 10.
    EXPECT_EQ(g.delay, 10) << "delay-sync: ceil(199 / 33) + 3";
    EXPECT_EQ(g.prediction, -1) << "no prediction without rollback";
    EXPECT_STREQ(s.lobby_status, "Could not start lobby (need at least two players, or server rejected start).");
    s.manual_input_delay = 1;
    s.lobby_input_delay = 3;
    g.delay = -1;
    lobby_host_play(m.get(), &s, &ops);
    EXPECT_EQ(g.delay, -1) << "manual delay is not overwritten";
}

#include "pages/netplay/lobby_chat.h"

namespace {
std::string g_sent;
int g_send_result = 0;
int send_line(void*, const char* text) {
    g_sent = text;
    return g_send_result;
}
std::vector<std::string> g_report;
int g_report_result = 0;
// Reads the first id without looking at the count, so it has to be called with at least one.
int report(void*, const char* const* ids, int n, const char* reason, const char* note) {
    g_report = {std::to_string(n), ids[0], reason, note};
    return g_report_result;
}
int g_download_result = 0;
int download(void*, int) { return g_download_result; }
}  // namespace

TEST(Chat, SendTrimsAndKeepsOnlySpaces) {
    OnlineState s;
    char input[256] = "   ";
    g_sent.clear();
    EXPECT_FALSE(send_chat_line(&s, nullptr, send_line, input, sizeof input, "Chat is not available in this room."));
    EXPECT_STREQ(input, "   ") << "only spaces: not sent, left as typed";
    EXPECT_TRUE(g_sent.empty());
    // Only the outer spaces are removed. The "%n" and "##" must reach the service exactly as
    // typed.
    std::strcpy(input, "  hello %n ##x  ");
    EXPECT_TRUE(send_chat_line(&s, nullptr, send_line, input, sizeof input, "Chat is not available in this room."));
    EXPECT_EQ(g_sent, "hello %n ##x");
    EXPECT_STREQ(input, "");
    // When the service refuses the line, the text stays in the input so the player can send it
    // again, and the caller's own sentence is shown.
    g_send_result = 1;
    std::strcpy(input, "again");
    EXPECT_FALSE(send_chat_line(&s, nullptr, send_line, input, sizeof input, "Chat is not available in this room."));
    EXPECT_STREQ(s.lobby_status, "Chat is not available in this room.");
    EXPECT_STREQ(input, "again");
    // The result is a global, so it is put back for whatever test uses send_line next.
    g_send_result = 0;
}

TEST(Chat, ReportDialogAndDownloads) {
    OnlineState s;
    CorvaneLauncherCNetplayOps ops{};
    // An empty sender name is replaced by "Player", so the dialog has something to call the
    // person.
    open_report(&s, "msg-1", "");
    EXPECT_STREQ(s.report_player_name, "Player");
    // Sending needs both the service's report function and the last argument to be true; the two
    // checks here each leave one of them out.
    EXPECT_FALSE(report_send_enabled(s, &ops, true));
    ops.report_messages = report;
    EXPECT_FALSE(report_send_enabled(s, &ops, false));
    s.report_reason = 99;
    std::strcpy(s.report_note, "spam links");
    g_report_result = 1;
    EXPECT_FALSE(send_report(&s, &ops, true));
    EXPECT_STREQ(s.report_error, "Could not send the report. Are you still connected?");
    // After a failure the dialog stays open with the error in it, so the note is kept for another
    // try. The success further down closes it.
    EXPECT_EQ(s.report_open, 1);
    EXPECT_EQ(g_report, (std::vector<std::string>{"1", "msg-1", "harassment", "spam links"}))
        << "a reason out of range reads as the first";
    g_report_result = 0;
    s.report_reason = 6;
    EXPECT_TRUE(send_report(&s, &ops, true));
    EXPECT_EQ(g_report[2], "other");
    EXPECT_EQ(s.report_open, 0);
    EXPECT_STREQ(s.lobby_status, "Report sent to the moderation queue.");

    CorvaneLauncherCNetplayModPlanEntry e{};
    std::strcpy(e.id, "quill.hud");
    std::strcpy(e.name, "Better HUD");
    std::strcpy(e.version, "1.2.0");
    EXPECT_EQ(redownload_confirm_text(e).rfind("Replace your installed Better HUD 1.2.0 with the host's copy?", 0), 0u);
    ops.download_mod = download;
    // -2 means a download is already running and has its own advice. Any other failure, such as 5,
    // gets the general text, and 0 clears the status.
    g_download_result = -2;
    lobby_download_mod(&s, &ops, 0, e);
    EXPECT_STREQ(s.mod_status, "Already downloading — let it finish, then get Better HUD.");
    g_download_result = 5;
    lobby_download_mod(&s, &ops, 0, e);
    EXPECT_STREQ(s.mod_status, "Could not start the download for Better HUD.");
    g_download_result = 0;
    lobby_download_mod(&s, &ops, 0, e);
    EXPECT_STREQ(s.mod_status, "");
    // The table has no function for fetching everything at once, and the player is told so instead
    // of the button silently doing nothing.
    lobby_download_all(&s, &ops);
    EXPECT_STREQ(s.mod_status,
                 "The download did not start. Leave and re-join to be offered these mods, or install them yourself.");
}
