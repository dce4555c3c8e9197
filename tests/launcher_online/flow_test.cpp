// The netplay screens' per-frame steps and small modals against the test host's fake table and
// its loopback lobby server: browser start-up, the connection texts, hosting, the network
// settings modal, the name modal, seat-swap declining and automatch.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "pages/netplay/netplay_flow.h"
#include "pages/netplay/network_settings.h"
#include "test_host/fake_netplay.h"

#include "../support/test_files.h"
#include "online_test_support.h"

namespace fs = std::filesystem;
using vantor::test::TempDir;
using vantor::test::slurp;
using namespace vantor::launcher;
using namespace vantor::launcher::online;
using namespace vantor::launcher::online::test_host;

namespace {
// Builds a model for a two-player game with netplay on. The table is passed by plain pointer and
// not owned, so the fake has to outlive the model; the tests declare it first for that reason.
std::unique_ptr<LauncherModel> netplay_model(CorvaneLauncherCNetplayOps* ops) {
    CorvaneLauncherCHost h{};
    h.netplay_enabled = 1;
    h.netplay_ops = ops;
    h.player_count = 2;
    auto m = online_test::new_model(h);
    return m;
}
}  // namespace

// Three separate states, s, o and c, are run against one table and one server. The URL last given
// to the table carries over from one part to the next, so the parts cannot be reordered freely.
TEST(NetplayFlow, BrowserStartsOnlineAndReportsAnUnreachableServer) {
    TempDir t;
    FakeLobbyServer server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    auto fake = make_fake_netplay();
    auto m = netplay_model(&fake->ops);
    OnlineState s;
    // Mode 2 asks for sign-in, and browser_frame answers 9 for it. The LAN mode further down gets
    // 3 from the same call.
    s.netplay_mode = 2;
    EXPECT_EQ(browser_frame(m.get(), &s, &fake->ops, t.path), 9) << "online without sign-in: SIGN IN";
    // The server would now report a signed-in player, but the table has no connection to ask over,
    // so the next frame must give the same answer as before.
    server.set_value("sign_in_state", 2);
    EXPECT_EQ(browser_frame(m.get(), &s, &fake->ops, t.path), 9) << "not connected yet: the service cannot answer";

    // A network settings file naming a port nobody listens on.
    fs::create_directories(t.path / "saves" / "netplay");
    std::ofstream(t.path / "saves" / "netplay" / "network settings") << "lobby_url=tcp://127.0.0.1:1\n";
    s.netplay_mode = 1;  // LAN: no sign-in
    // One frame does three things here: it reads the settings file into the state, opens the name
    // modal and starts connecting. The checks below take them one by one.
    EXPECT_EQ(browser_frame(m.get(), &s, &fake->ops, t.path), 3);
    EXPECT_STREQ(s.lobby_server_url, "tcp://127.0.0.1:1");
    EXPECT_EQ(s.name_prompt_open, 1) << "no name: the name modal opens once";
    EXPECT_EQ(s.lobby_connect_started, 1);
    // The modal is closed by hand while the name is still empty, so the only thing that can keep
    // the next frame from opening it again is its memory of having asked.
    s.name_prompt_open = 0;
    browser_frame(m.get(), &s, &fake->ops, t.path);
    EXPECT_EQ(s.name_prompt_open, 0) << "the automatic prompt shows only once";

    // Online: the server from the settings file cannot be reached.
    OnlineState o;
    // Marks the settings file as read and gives a name, so neither the file nor the name modal
    // gets in the way of the connection text under test.
    o.settings_file_read = 1;
    std::strcpy(o.player_name, "Ann");
    fake->ops.set_lobby_server(fake->ops.ctx, "tcp://127.0.0.1:1");
    o.netplay_mode = 1;
    // Sets up the moment after an attempt has begun: started, with the connecting text showing,
    // but with no connection. The next frame has to replace that text with the failure.
    o.lobby_connect_started = 1;
    std::strcpy(o.lobby_status, "Connecting to lobby server…");
    browser_frame(m.get(), &o, &fake->ops, t.path);
    EXPECT_STREQ(o.lobby_status, "Could not reach lobby server.");

    // And reached: the status clears once connected.
    fake->ops.set_lobby_server(fake->ops.ctx, server.url().c_str());
    OnlineState c;
    c.settings_file_read = 1;
    std::strcpy(c.player_name, "Ann");
    c.netplay_mode = 1;
    // Opening the modal fills its URL field from the table, since this state has not been told any
    // URL itself.
    network_settings_open(&c, &fake->ops, true);
    EXPECT_STREQ(c.lobby_server_url, server.url().c_str());
    // Saving connects, closes the modal and writes the file. The file is rewritten as a whole: the
    // earlier one held a single line, and the new one has all three keys even where the values are
    // empty.
    ASSERT_TRUE(network_settings_save(&c, &fake->ops, true, t.path));
    EXPECT_TRUE(fake->ops.is_connected(fake->ops.ctx));
    EXPECT_EQ(c.network_settings_open, 0);
    EXPECT_EQ(slurp(t.path / "saves" / "netplay" / "network settings"),
              "lobby_url=" + server.url() + "\npreferred_ip=\npreferred_port=\n");
    browser_frame(m.get(), &c, &fake->ops, t.path);
    EXPECT_STREQ(c.lobby_status, "");
    // A code left by the service is picked up by the next ordinary frame and shown as a sentence,
    // without any button being pressed.
    server.set_text("last_error", "peer_not_ready");
    browser_frame(m.get(), &c, &fake->ops, t.path);
    EXPECT_STREQ(c.lobby_status, "Cannot start yet: a player has not selected their copy of the game.");
    // Being connected already makes no difference: with no URL in the field, saving is refused.
    c.lobby_server_url[0] = 0;
    EXPECT_FALSE(network_settings_save(&c, &fake->ops, true, t.path)) << "Save is disabled for an empty URL";
}

// No lobby server is started here. The first half uses the fake table unconnected, and the swap
// and automatch parts use a small table built from lambdas.
TEST(NetplayFlow, HostDialogNameModalSwapsAndAutomatch) {
    auto fake = make_fake_netplay();
    auto m = netplay_model(&fake->ops);
    OnlineState s;
    s.netplay_mode = 1;
    s.settings_file_read = 1;
    // With an empty player name the request to host is diverted to the name modal, and the host
    // dialog stays shut until a later call.
    open_host_lobby_dialog(m.get(), &s, &fake->ops);
    EXPECT_EQ(s.name_prompt_open, 1) << "no display name: the name modal first";
    EXPECT_EQ(s.host_dialog_open, 0);
    std::strcpy(s.name_edit, "Bea");
    // Saving takes the edited text as the player's name and derives the lobby name from it, so
    // "Bea" gives "Bea's Lobby".
    ASSERT_TRUE(name_prompt_save(&s, &fake->ops, true));
    EXPECT_STREQ(s.player_name, "Bea");
    EXPECT_STREQ(s.host_lobby_name, "Bea's Lobby");
    std::strcpy(s.name_edit, "Cy");
    ASSERT_TRUE(name_prompt_save(&s, &fake->ops, true));
    EXPECT_STREQ(s.host_lobby_name, "Cy's Lobby") << "a default lobby name follows the new name";
    // A password left over from an earlier lobby must not be carried into a new one, so opening
    // the dialog has to empty this field.
    std::strcpy(s.host_password, "old");
    open_host_lobby_dialog(m.get(), &s, &fake->ops);
    EXPECT_EQ(s.host_dialog_open, 1);
    // The state is in LAN mode, and the dialog starts with the LAN-only choice already made.
    EXPECT_EQ(s.host_lan_only, 1);
    EXPECT_STREQ(s.host_password, "");
    EXPECT_STREQ(s.host_advertised_ip, "Unavailable") << "no address from the service";

    SwapRequests w;
    CorvaneLauncherCNetplayOps ops{};
    // The lambdas below become plain function pointers, which cannot capture, so what they share
    // with the test has to be static. pending stays 1 throughout: the same request is waiting at
    // every poll.
    static int pending = 1, answered = -1;
    ops.pending_swap_request = [](void*, char* name, int size, int* slot) {
        if (!pending) return 0;
        std::snprintf(name, size_t(size), "%s", "Dee\x01");
        *slot = 2;
        return 1;
    };
    ops.answer_swap_request = [](void*, int accept) { answered = accept; };
    // The clock is passed in as seconds, so the test can step through the quiet period without
    // waiting.
    ASSERT_TRUE(poll_swap_request(&w, &ops, 100.0));
    // The control byte after "Dee" has become a space by the time the name reaches the modal.
    EXPECT_STREQ(w.name, "Dee ");
    EXPECT_EQ(w.slot, 2);
    // Declining at 100.0 answers the service with 0 and starts a quiet period that lasts until
    // 130.0.
    answer_swap(&w, &ops, false, 100.0);
    EXPECT_EQ(answered, 0);
    // At 100.5 there are 29.5 seconds left, shown as 30.
    EXPECT_EQ(swap_decline_text(w, 100.5), "Declining seat requests for another 30 s.");
    // Reset so that the 0 expected after the next poll can only come from that poll answering by
    // itself.
    answered = -1;
    EXPECT_FALSE(poll_swap_request(&w, &ops, 129.0)) << "declined without a modal for 30 seconds";
    EXPECT_EQ(answered, 0);
    // 130.5 is past the end of the quiet period, so the same request opens the modal again and the
    // notice is gone.
    EXPECT_TRUE(poll_swap_request(&w, &ops, 130.5));
    EXPECT_EQ(swap_decline_text(w, 130.5), "");

    static int join_result = 1;
    ops.join_automatch = [](void*, const char*) { return join_result; };
    // The join fails with 1 and the table has no automatch_status_text yet, so the launcher's own
    // sentence is used.
    netplay_join_automatch(&s, &ops, "");
    EXPECT_STREQ(s.lobby_status, "Could not join the automatch queue.");
    // Once the service can explain itself, its text takes the place of the general one for the
    // same failure.
    ops.automatch_status_text = [](void*) { return "Queue closed for maintenance"; };
    netplay_join_automatch(&s, &ops, "ranked");
    EXPECT_STREQ(s.lobby_status, "Queue closed for maintenance");
    // Zero is success, and it also has to clear the message left by the failed attempt.
    join_result = 0;
    netplay_join_automatch(&s, &ops, "ranked");
    EXPECT_STREQ(s.lobby_status, "");
}

TEST(NetplayFlow, RoomConnectionAndSettingsSync) {
    // Static because the captureless lambdas read them. The delay of 99 and prediction of 1 are
    // deliberately outside what the lobby settings accept.
    static int public_calls = 0, delay = 99, prediction = 1, rollback = 0;
    CorvaneLauncherCNetplayOps ops{};
    ops.public_address = [](void*, char* out, int size) {
        ++public_calls;
        // The service answers with an empty text, which must be shown as "Unavailable" and not as
        // a blank.
        std::snprintf(out, size_t(size), "%s", "");
        return 1;
    };
    ops.input_delay = [](void*) { return delay; };
    ops.input_prediction = [](void*) { return prediction; };
    ops.rollback_enabled = [](void*) { return rollback; };
    OnlineState s;
    std::strcpy(s.room_address, "192.168.1.4");
    RoomConnection r = room_connection_info(&s, &ops, true);
    EXPECT_EQ(r.host, "192.168.1.4");
    EXPECT_EQ(r.port, "7777") << "no ':' shows the default port";
    EXPECT_EQ(r.public_address, "Unavailable");
    // An IPv6 address has colons of its own, so the split has to come at the one after the
    // bracket: "[::1]:7001" gives "[::1]" and "7001".
    std::strcpy(s.room_address, "[::1]:7001");
    r = room_connection_info(&s, &ops, true);
    EXPECT_EQ(r.host, "[::1]");
    EXPECT_EQ(r.port, "7001");
    // Two calls were made for this state but the service was asked once, although its answer was
    // empty; an empty answer is not retried every frame.
    EXPECT_EQ(public_calls, 1) << "asked once per room";

    s.lobby_input_delay = 6;
    sync_lobby_settings(&s, &ops, true, false);
    EXPECT_EQ(s.lobby_input_delay, 6) << "the host's edits stay while the modal is open";
    // The last argument makes even the host take over the service's values, as is needed when the
    // edit starts. They are limited on the way in: 99 becomes 20 and 1 becomes 2.
    sync_lobby_settings(&s, &ops, true, true);
    EXPECT_EQ(s.lobby_input_delay, 20);
    EXPECT_EQ(s.lobby_input_prediction, 2);
    EXPECT_EQ(s.lobby_rollback, 0);
    delay = 3;
    // A guest has nothing of its own to protect, so the service's new delay of 3 is taken although
    // the last argument is false.
    sync_lobby_settings(&s, &ops, false, false);
    EXPECT_EQ(s.lobby_input_delay, 3) << "guests follow every frame";
}

TEST(NetplayFlow, HostLimitsAndAutomatchButton) {
    static int types = 0, type = 0, offered = 1, state = 0, seconds = 75, waiting = 0;
    CorvaneLauncherCNetplayOps ops{};
    CorvaneLauncherCHost h{};
    h.player_count = 2;
    auto m = online_test::new_model(h);
    OnlineState s;
    // Far above what the game allows; the platform's two players must win over a value left in the
    // state.
    s.lobby_max_players = 50;
    HostPlayerLimits l = host_player_limits(m.get(), &s, &ops, true);
    EXPECT_EQ(l.max_players, 2);
    EXPECT_TRUE(l.combo_disabled);
    EXPECT_EQ(l.note, "(this game is 2-player)");
    ops.lobby_types_supported = [](void*) { return types; };
    ops.lobby_type = [](void*) { return type; };
    // The game is still a two-player one, so the changed note shows that a lobby type is
    // considered before the platform's limit.
    types = 1;
    type = 1;
    l = host_player_limits(m.get(), &s, &ops, true);
    EXPECT_TRUE(l.combo_disabled);
    EXPECT_EQ(l.note, "(set by lobby type)");

    // No automatch entry is set in the table yet. That is a different case from a server that does
    // not offer the queue, which is checked at the end with its own text.
    EXPECT_EQ(automatch_button(&ops).tooltip, "This build has no automatch support yet");
    ops.automatch_offered = [](void*) { return offered; };
    ops.automatch_state = [](void*) { return state; };
    ops.automatch_seconds = [](void*) { return seconds; };
    ops.automatch_waiting = [](void*) { return waiting; };
    AutomatchButton b = automatch_button(&ops);
    // The space also ends the hex escape: an 'A' directly after it would be read as one more hex
    // digit.
    EXPECT_EQ(b.label, "\xE2\x9A\xA1 Automatch");
    EXPECT_TRUE(b.enabled);
    EXPECT_EQ(b.tooltip, "Queue for a match against anyone else waiting");
    state = 1;
    b = automatch_button(&ops);
    // 75 seconds are shown as minutes and two-digit seconds, 1:15.
    EXPECT_EQ(b.label, "\xE2\x9A\xA1 Queued 1:15");
    EXPECT_EQ(b.tooltip, "Nobody else is waiting yet - click to leave");
    // The number of others waiting changes the tooltip alone and is not shown itself: three
    // waiting reads simply as "Others".
    waiting = 3;
    EXPECT_EQ(automatch_button(&ops).tooltip, "Others are waiting in this queue - click to leave");
    // While a match offer is open the button is disabled, since the offer has to be answered
    // before the queue can be left.
    state = 2;
    b = automatch_button(&ops);
    EXPECT_FALSE(b.enabled);
    EXPECT_EQ(b.tooltip, "Answer the match offer to continue");
    offered = 0;
    state = 0;
    EXPECT_EQ(automatch_button(&ops).tooltip, "This lobby server does not offer automatch");
}
