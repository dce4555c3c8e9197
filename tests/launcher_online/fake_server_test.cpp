// The test host's netplay table against its scripted lobby server on 127.0.0.1: the browser's
// first visit reads the server from the network settings file, records arrive as the server's
// exact bytes, and a settled match is started and taken once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "pages/netplay/netplay_lobby.h"
#include "pages/netplay/netplay_sanitize.h"
#include "pages/netplay/network_settings.h"
#include "test_host/fake_netplay.h"

#include "../support/test_files.h"
#include "online_test_support.h"

namespace fs = std::filesystem;
using vantor::test::TempDir;
using namespace vantor::launcher;
using namespace vantor::launcher::online;
using namespace vantor::launcher::online::test_host;

namespace {
// Copies the record's memory as it stands, padding included, since the server must send the same
// layout the launcher's C structs have. R has to be trivially copyable for the bytes to mean
// anything.
template <typename R>
std::vector<uint8_t> bytes_of(const R& r) {
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    return std::vector<uint8_t>(p, p + sizeof r);
}
// Matches a whole log entry, arguments included, so a caller has to write "set_lan_discovery 1"
// and not just the call's name.
bool logged(const FakeNetplay& f, const std::string& entry) {
    return std::find(f.log.begin(), f.log.end(), entry) != f.log.end();
}
}  // namespace

// The order matters here: the settings file exists before the first visit, the first visit hands
// the URL to the table, and only then is a connection made. The lobby records are swapped in last,
// over the same connection.
TEST(FakeServer, BrowserFirstVisitConnectsThroughTheSettingsFile) {
    TempDir t;
    FakeLobbyServer server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    fs::create_directories(t.path / "saves" / "netplay");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the first visit reads it.
    std::ofstream(t.path / "saves" / "netplay" / "network settings")
        << "lobby_url=" << server.url() << "\npreferred_ip=127.0.0.1\npreferred_port=7777\n";
    // Value-initialised, so the text fields end in zeros and no indeterminate bytes go out when
    // the struct is copied byte for byte.
    CorvaneLauncherCNetplayAddress a{};
    std::strcpy(a.address, "127.0.0.1");
    std::strcpy(a.label, "lo");
    server.set_records("address", {bytes_of(a)});
    auto fake = make_fake_netplay();
    OnlineState s;
    netplay_browser_first_visit(&s, &fake->ops, t.path);
    // The URL has to land in two places: in the state the screens show, and in the table that will
    // open the socket. The log entry below proves the second.
    EXPECT_STREQ(s.lobby_server_url, server.url().c_str());
    EXPECT_STREQ(s.host_port, "7777");
    EXPECT_TRUE(logged(*fake, "set_lobby_server " + server.url()));
    netplay_connect_lobby(&s, &fake->ops);
    ASSERT_TRUE(fake->ops.is_connected(fake->ops.ctx)) << "a real socket to the fake server";
    EXPECT_EQ(s.lobby_connect_started, 1);
    EXPECT_STREQ(s.lobby_status, "");
    // The server counted no such call while the fake's own log holds both switches, so they were
    // made before there was a connection to carry them.
    EXPECT_EQ(server.count("call set_lan_discovery 1"), 0) << "switches were called before connecting";
    EXPECT_TRUE(logged(*fake, "set_lan_discovery 1"));
    EXPECT_TRUE(logged(*fake, "set_latency_probes 1"));
    // The single scripted address record fills the list, and its address becomes the advertised
    // one because none had been chosen in the state.
    netplay_refresh_local_addresses(&s, &fake->ops);
    EXPECT_EQ(s.local_address_count, 1);
    EXPECT_STREQ(s.host_advertised_ip, "127.0.0.1");

    // Hostile lobby bytes: no NUL, a control-laden name, counts far out of range.
    std::vector<uint8_t> raw(sizeof(CorvaneLauncherCNetplayLobby), 'Q');
    CorvaneLauncherCNetplayLobby weird{};
    std::strcpy(weird.name, "##id %n\x07\x1b");
    // One value above its range and two below theirs. After the fetch they must read 8, 0 and -1,
    // as checked at the end of the test.
    weird.players = 1000000;
    weird.max_players = -5;
    weird.latency_ms = -1000000;
    // Index 0 becomes the record of nothing but 'Q' bytes and index 1 the one with bad numbers;
    // the fetches below rely on this order.
    server.set_records("lobby", {raw, bytes_of(weird)});
    ASSERT_EQ(lobby_count(&fake->ops), 2);
    CorvaneLauncherCNetplayLobby l;
    ASSERT_TRUE(fetch_lobby(&fake->ops, 0, &l));
    // Every byte was 'Q', so a length of size minus one shows that the last byte was turned into
    // the terminator and nothing else was cut. strnlen keeps the check itself inside the array.
    EXPECT_EQ(strnlen(l.name, sizeof l.name), sizeof l.name - 1);
    ASSERT_TRUE(fetch_lobby(&fake->ops, 1, &l));
    // Each of the two control characters becomes one space, hence the two trailing spaces, while
    // '#' and '%' stay as they are.
    EXPECT_STREQ(l.name, "##id %n  ");
    EXPECT_EQ(l.players, 8);
    EXPECT_EQ(l.max_players, 0);
    EXPECT_EQ(l.latency_ms, -1);
    // Index 2 is one past the two records. The fetch has to report failure, because l still holds
    // the previous lobby and must not be taken for a new one.
    EXPECT_FALSE(fetch_lobby(&fake->ops, 2, &l));
}

// Presses the host's PLAY twice on one connection, first without a game and then with one. The
// server's call counts add up over the whole test, so later expectations include the earlier
// press.
TEST(FakeServer, HostPlayStartsAndTheMatchIsTakenOnce) {
    FakeLobbyServer server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    auto fake = make_fake_netplay();
    // The URL has to be set before connect, which takes no address of its own. Unlike the other
    // calls tested here, connect reports success with 1.
    fake->ops.set_lobby_server(fake->ops.ctx, server.url().c_str());
    ASSERT_EQ(fake->ops.connect(fake->ops.ctx), 1);
    CorvaneLauncherCNetplayMember me{}, guest{};
    me.slot = 0;
    std::strcpy(me.name, "Host");
    me.is_self = me.is_host = me.ready = 1;
    guest.slot = 1;
    std::strcpy(guest.name, "Guest");
    guest.ready = 1;
    // The guest's 100 ms is the latency from which the delay and prediction expected below are
    // worked out.
    guest.latency_ms = 100;
    server.set_records("member", {bytes_of(me), bytes_of(guest)});
    CorvaneLauncherCMatch match{};
    match.valid = 1;
    match.local_slot = 0;
    match.session = 4242;
    server.set_records("match", {bytes_of(match)});
    // The ready flag is a separate value from the match record, so both must be set for the
    // launcher to find a match.
    server.set_value("match_ready", 1);
    server.set_value("is_host", 1);

    auto m = online_test::new_model();
    OnlineState s;
    s.lobby_rollback = 1;
    // Without a verified game the match is refused and acknowledged, and the launcher stays.
    lobby_host_play(m.get(), &s, &fake->ops);
    // With rollback on, the guest's 100 ms gives a delay of 7 and a prediction of 11; both have
    // reached the server by the time the press returns.
    EXPECT_EQ(server.value("input_delay"), 7);
    EXPECT_EQ(server.value("input_prediction"), 11);
    // The refused match is still committed once, while action stays 0, so the server is not left
    // holding a match that this launcher will not play.
    EXPECT_EQ(server.count("call commit_match"), 1);
    EXPECT_EQ(m->action, 0);
    EXPECT_STREQ(s.lobby_status, "Cannot start: select your ROM first.");

    // These three fields make the model count as having a game. With them the same press that was
    // refused above goes through.
    m->rom_loaded = 1;
    std::strcpy(m->rom_path, "/tmp/game.gba");
    std::strcpy(m->rom_size_text, "1 KB");
    // The first match has been acknowledged already, so the record and its ready flag are set
    // again for the second press to find.
    server.set_records("match", {bytes_of(match)});
    server.set_value("match_ready", 1);
    lobby_host_play(m.get(), &s, &fake->ops);
    EXPECT_EQ(server.count("call start_match"), 2);
    EXPECT_EQ(server.count("call commit_match"), 2);
    EXPECT_EQ(m->action, 1);
    // The whole point of taking a match: its data must reach the settings the game is started
    // with, and the session number shows that it did.
    EXPECT_EQ(m->settings.match.session, 4242u);
    EXPECT_EQ(netplay_launch_match(m.get(), &s, &fake->ops), 0) << "a taken match is not taken again";
    EXPECT_EQ(server.count("call commit_match"), 2);

    // The service reports a short code, which is turned into a sentence for the player. The error
    // is then cleared on the server, once, so that it is not reported again.
    server.set_text("last_error", "need_players");
    lobby_error_text(&s, &fake->ops);
    EXPECT_STREQ(s.lobby_status, "Need two players before starting.");
    EXPECT_EQ(server.count("call clear_error"), 1);
}

// Tries to host on an occupied port twice with the same state, once for LAN only and once not,
// because the two cases treat the conflict differently.
TEST(FakeServer, HostingMovesOffABusyPortAndStoresIt) {
    TempDir t;
    FakeLobbyServer server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    auto fake = make_fake_netplay();
    fake->ops.set_lobby_server(fake->ops.ctx, server.url().c_str());
    // Hold a UDP port busy for real.
    const int busy_port = udp_find_free_port(47000, 500);
    // Without a real port number the bind below would test nothing, so the test stops here.
    ASSERT_GT(busy_port, 0);
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(busy_port));
    // Binding is enough to occupy a UDP port; no listen call is involved. The socket stays open
    // until the end of the test, so both hosting attempts meet the same conflict.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Checks the precondition with the same probe that hosting is given. If the probe missed the
    // loopback socket, the refusal below would fail for an unrelated reason.
    EXPECT_FALSE(udp_port_free(busy_port));

    CorvaneLauncherCHost h{};
    h.netplay_enabled = 1;
    h.netplay_ops = &fake->ops;
    h.player_count = 2;
    auto m = online_test::new_model(h);
    OnlineState s;
    std::strcpy(s.host_advertised_ip, "127.0.0.1");
    std::snprintf(s.host_port, sizeof s.host_port, "%d", busy_port);
    // The real probes are passed in, not scripted ones, so the search for another port runs
    // against the machine's actual sockets.
    PortServices ports{udp_port_free, udp_find_free_port};
    char status[160] = {};
    // A LAN-only lobby is not moved to another port: hosting fails, and the message names the port
    // so the player can choose.
    s.host_lan_only = 1;
    EXPECT_FALSE(host_create_lobby(m.get(), &s, &fake->ops, ports, status, sizeof status, t.path));
    EXPECT_EQ(std::string(status), "Port " + std::to_string(busy_port) +
                                       " is already in use. Choose a different port for this LAN lobby.");
    s.host_lan_only = 0;
    ASSERT_TRUE(host_create_lobby(m.get(), &s, &fake->ops, ports, status, sizeof status, t.path)) << status;
    // The new port is written back as text into the same field the player edits, which is where
    // the test reads it from.
    const int moved = std::atoi(s.host_port);
    EXPECT_GT(moved, busy_port);
    std::ifstream in(t.path / "saves" / "netplay" / "network settings");
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of a string.
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The moved port is stored, not the one first asked for. lobby_url is empty because the
    // server's URL was given straight to the table and never to this state.
    EXPECT_EQ(file, "lobby_url=\npreferred_ip=127.0.0.1\npreferred_port=" + std::to_string(moved) + "\n");
    EXPECT_EQ(std::string(s.room_address), "127.0.0.1:" + std::to_string(moved));
    // One call after two attempts shows that the LAN-only refusal came before anything was sent to
    // the server.
    EXPECT_EQ(server.count("call create_lobby"), 1);
    ::close(fd);
}
