// The netplay pages in whole launcher frames (headless ImGui, read back through the widget
// recorder) over the test host's fake table and its scripted 127.0.0.1 lobby server: home ->
// sign-in -> browser -> room, joining, Direct IP, hosting on a busy port, seats, swaps, kicks,
// drags, chat, reports, moderation, the host's PLAY and hostile records.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pages/netplay/netplay_sanitize.h"
#include "test_host/fake_netplay.h"
#include "platform/moderation.h"
#include "shell/emoji_text.h"
#include "pages/netplay/netplay_pages.h"
#include "shell/online_pages.h"
#include "shell/pages.h"
#include "shell/widgets.h"
#include "shell_fixture.h"

using namespace vantor::launcher;
namespace th = vantor::launcher::online::test_host;

namespace {

// The time the pages see through the services' clock. It stands still unless a test moves it, so
// timeouts can be tested without waiting. The fixture does not set it back: a test that adds
// seconds leaves them to the tests after it.
double g_clock = 1000;
double test_clock() {
    return g_clock;
}

// Text arguments appear in this form in the server's list of calls, so spaces and control bytes
// cannot break a call line apart. "abc" becomes "x616263", and an empty text is still visible as
// "x". The loop variable is unsigned, because a negative char would index before the digit table.
std::string hex(const std::string& t) {
    static const char d[] = "0123456789abcdef";
    std::string out = "x";
    for (unsigned char c : t) out += d[c >> 4], out += d[c & 15];
    return out;
}

// Copies the object's memory as it stands, which is the form the server's records are given in. It
// suits plain structs that hold their text in fixed arrays.
template <typename R>
std::vector<uint8_t> bytes_of(const R& r) {
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    return std::vector<uint8_t>(p, p + sizeof r);
}
// Starts from a zeroed record, so fields not named here are 0 and the text is terminated even when
// snprintf has to cut it.
CorvaneLauncherCNetplayLobby lobby(const char* id, const char* name, int players, int max, int locked = 0) {
    CorvaneLauncherCNetplayLobby l{};
    std::snprintf(l.id, sizeof l.id, "%s", id);
    std::snprintf(l.name, sizeof l.name, "%s", name);
    l.players = players;
    l.max_players = max;
    l.locked = locked;
    l.latency_ms = 30;
    return l;
}
// The account id is built from the name, in the same way as in chat(), so a member and the chat
// lines of the same name belong to one account. The moderation test relies on this: "Bea" is
// "acct-Bea" in both.
CorvaneLauncherCNetplayMember member(int slot, const char* name, bool self, bool host, int latency,
                                     int ready = 1) {
    CorvaneLauncherCNetplayMember m{};
    m.slot = slot;
    std::snprintf(m.name, sizeof m.name, "%s", name);
    std::snprintf(m.account_id, sizeof m.account_id, "acct-%s", name);
    m.is_self = self;
    m.is_host = host;
    m.latency_ms = latency;
    m.ready = ready;
    return m;
}
CorvaneLauncherCNetplayChatLine chat(const char* sender, const char* text, uint32_t seq, bool self = false) {
    CorvaneLauncherCNetplayChatLine c{};
    std::snprintf(c.sender, sizeof c.sender, "%s", sender);
    std::snprintf(c.text, sizeof c.text, "%s", text);
    std::snprintf(c.message_id, sizeof c.message_id, "msg-%u", seq);
    std::snprintf(c.account_id, sizeof c.account_id, "acct-%s", sender);
    c.is_self = self;
    c.seq = seq;
    return c;
}

// One launcher with its own settings folder, server and operation table. Members are destroyed in
// reverse order, so the model goes before the host, the table and the server it was set up with.
// The raw pointer m is a short name for the model that the unique_ptr owns.
struct Netplay {
    shell_test::TempDir dir;
    th::FakeLobbyServer server;
    std::unique_ptr<th::FakeNetplay> fake = th::make_fake_netplay();
    CorvaneLauncherCHost host{};
    LauncherOptions options{};
    LauncherTheme theme{};
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    LauncherModel* m = nullptr;

    // The order matters: the server must be running before its address is handed to the table, and
    // the host must hold the table before the model is initialised with that host. The pages are
    // reset before they are given new services, so a previous test's page state is not carried in.
    Netplay() {
        std::string err;
        EXPECT_TRUE(server.start(&err)) << err;
        fake->server_url = server.url();
        host.title = "Quillmoor Corvane";
        host.platform_name = "GAME BOY ADVANCE";
        host.platform_id = "gba";
        host.netplay_enabled = 1;
        host.netplay_ops = &fake->ops;
        launcher_build_theme(kThemeGba, &theme);
        launcher_model_init(model.get(), &options, &host, nullptr);
        m = model.get();
        // A loaded game is described by hand, with no file read, so that the pages find a usable
        // BIOS and a ROM with a hash.
        m->bios_usable = 1;
        m->rom_loaded = 1;
        std::strcpy(m->rom_path, "/tmp/game.gba");
        std::strcpy(m->rom_size_text, "1 KB");
        std::strcpy(m->rom_sha1_hex, "0123456789abcdef0123456789abcdef01234567");
        netplay_reset_pages();
        NetplayPageServices svc;
        svc.probe_bind_address = th::probe_bind_address;
        svc.udp_port_free = th::udp_port_free;
        svc.find_free_port = th::udp_find_free_port;
        svc.blocked_list = moderation_blocked_list;
        svc.now = test_clock;
        svc.settings_root = dir.path;
        netplay_set_page_services(&svc);
        // With a name present the browser does not open its name prompt;
        // NamePromptAndCreateLobbyLimits empties the field to get it.
        std::snprintf(netplay_state(m).player_name, 64, "Ann");
        server.set_value("sign_in_available", 1);
        fake->ops.connect(fake->ops.ctx);
    }
    // Runs before the members are destroyed, so the pages drop their state and services while the
    // folder, the table and the server still exist.
    ~Netplay() {
        netplay_reset_pages();
        netplay_set_page_services(nullptr);
        // The ImGui context outlives the test: no popup, drag or active widget carries over.
        GImGui->OpenPopupStack.resize(0);
        ImGui::ClearDragDrop();
        ImGui::ClearActiveID();
        ImGuiIO& io = ImGui::GetIO();
        for (bool& b : io.MouseDown) b = false;
        io.MousePos = ImVec2(-100, -100);
    }
    online::OnlineState& s() { return netplay_state(m); }

    // Returns the record by value, so entries of one frame can still be read after later frames
    // have been drawn.
    std::vector<UiRecordEntry> frame() {
        shell_test::HeadlessFrame f(1280, 800);
        draw_launcher_frame(m, theme, 1280);
        return ui_recorded();
    }
    // Keeps the record of the last frame alone. Tests mostly ask for two, so that a state changed
    // during the first one is seen in what the second one draws. With n at 0 the result is empty.
    std::vector<UiRecordEntry> frames(int n) {
        std::vector<UiRecordEntry> r;
        for (int i = 0; i < n; ++i) r = frame();
        return r;
    }
    // Gives the first match, unlike click(), which takes the last. The pointer leads into r: it is
    // valid until that vector is destroyed or assigned again, so r must be a named variable and
    // not a temporary.
    static const UiRecordEntry* find(const std::vector<UiRecordEntry>& r, const std::string& kind,
                                     const std::string& label) {
        for (const auto& e : r)
            if (e.kind == kind && e.label == label) return &e;
        return nullptr;
    }
    // Compares whole labels, leading spaces included, and looks at entries of any kind, so a
    // button's label counts as text too.
    static bool has_text(const std::vector<UiRecordEntry>& r, const std::string& text) {
        for (const auto& e : r)
            if (e.label == text) return true;
        return false;
    }
    // One call is one frame with the mouse in the given state. A press or a release is noticed by
    // ImGui as a change from the frame before, so each step of a click or a drag needs its own
    // call.
    void mouse(float x, float y, bool down, int button = 0) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(x, y);
        io.MouseDown[button] = down;
        frame();
    }
    // Presses a recorded widget (move, press, release), found by kind and label (or tooltip).
    bool click(const std::string& kind, const std::string& label, int button = 0, bool by_tooltip = false) {
        auto r = frames(2);
        const UiRecordEntry* e = nullptr;
        // Overwriting e on each match makes the last entry win. A modal is drawn after the page
        // beneath it, so where both have a "Join" or "Join Direct" button, the modal's is pressed.
        for (const auto& x : r)
            if (x.kind == kind && (by_tooltip ? x.tooltip == label : x.label == label))
                e = &x;  // the last one
        if (!e) {
            // The failure is recorded without ending the test, and callers that ignore the result
            // go on with the widget not pressed.
            ADD_FAILURE() << "no " << kind << " " << label;
            return false;
        }
        const float x = (e->x0 + e->x1) / 2, y = (e->y0 + e->y1) / 2;
        // The pointer rests on the widget for a frame before the button goes down, so that ImGui
        // has it hovered. The last move takes the pointer off the window, so no hover or tooltip
        // is left in the frames that follow.
        mouse(x, y, false, button);
        mouse(x, y, true, button);
        mouse(x, y, false, button);
        mouse(-100, -100, false, button);
        return true;
    }
    // A click gives the field the focus and the characters are queued after it, for the next frame
    // to take in. Text already in the field is not cleared, so a second call adds to it. The
    // ASSERT leaves this helper alone; the calling test continues.
    void type(const std::string& kind, const std::string& label, const char* text) {
        auto r = frames(2);
        const UiRecordEntry* e = find(r, kind, label);
        ASSERT_NE(e, nullptr) << label;
        mouse((e->x0 + e->x1) / 2, (e->y0 + e->y1) / 2, false);
        mouse((e->x0 + e->x1) / 2, (e->y0 + e->y1) / 2, true);
        mouse((e->x0 + e->x1) / 2, (e->y0 + e->y1) / 2, false);
        ImGui::GetIO().AddInputCharactersUTF8(text);
        frame();
        frame();
    }
    // Puts the file under the fixture's own folder, the settings root given to the pages. Binary
    // mode keeps the line ends as written, which the tests that count newlines depend on.
    void settings_file(const std::string& text) {
        std::filesystem::create_directories(dir.path / "saves" / "netplay");
        std::ofstream(dir.path / "saves" / "netplay" / "network settings", std::ios::binary) << text;
    }
    // A file that was never written reads as an empty string.
    std::string read_settings() {
        std::ifstream in(dir.path / "saves" / "netplay" / "network settings", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Gets to the room the way the launcher does: it starts on the browser with the server already
    // reporting a lobby, and one frame must move it from screen 3 to 7. Member and chat records
    // should be set before the call, so that the first room frame finds them. The role decides
    // whether the host's controls are shown.
    void enter_room(bool host_role) {
        server.set_value("in_lobby", 1);
        server.set_value("is_host", host_role ? 1 : 0);
        server.set_value("room_max_players", 4);
        s().netplay_mode = 2;
        s().lobby_connect_started = 1;
        m->screen = 3;
        frame();
        EXPECT_EQ(m->screen, 7);
    }
};

}  // namespace

// Follows the screen numbers along the whole path: 8 is the home page, 9 the sign-in, 3 the
// browser and 7 the room. The server's values are changed between frames, and each change must
// show as a move to the next screen.
TEST(NetplayPages, HomeSignInBrowserRoom) {
    Netplay n;
    n.settings_file("lobby_url=" + n.server.url() + "\n");
    n.m->screen = 8;
    auto r = n.frame();
    ASSERT_NE(n.find(r, "card", "LAN / Direct IP"), nullptr);
    const UiRecordEntry* online = n.find(r, "card", "Online Netplay");
    ASSERT_NE(online, nullptr);
    EXPECT_FALSE(online->disabled);
    EXPECT_NE(n.find(r, "button", "Ann"), nullptr) << "the header's name button shows the display name";
    n.click("card", "Online Netplay");
    EXPECT_EQ(n.m->screen, 9) << "not signed in: the SIGN IN screen";
    n.click("button", "Sign in with Discord");
    EXPECT_EQ(n.server.count("call begin_sign_in"), 1);
    // The click started a sign-in but did not finish it. The test reports state 2 itself, and the
    // next frame has to notice it.
    n.server.set_value("sign_in_state", 2);
    n.server.set_text("signed_in_name", "Ann Online");
    n.frame();
    EXPECT_EQ(n.m->screen, 3) << "signed in: the browser";
    // Both rows have a Join button and click() takes the last one, which the call below shows to
    // be "abc". That lobby is not locked, so it is joined at once without a password prompt.
    n.server.set_records(
        "lobby", {bytes_of(lobby("def", "Locked", 1, 2, 1)), bytes_of(lobby("abc", "Friday Race", 1, 2))});
    r = n.frames(3);
    EXPECT_NE(std::count(n.fake->log.begin(), n.fake->log.end(), "set_lan_discovery 1"), 0);
    EXPECT_NE(std::count(n.fake->log.begin(), n.fake->log.end(), "set_latency_probes 1"), 0);
    EXPECT_EQ(std::count(n.fake->log.begin(), n.fake->log.end(), "set_lobby_server " + n.server.url()), 1)
        << "the settings file's server, once";
    EXPECT_TRUE(n.has_text(r, "Friday Race"));
    EXPECT_TRUE(n.has_text(r, "Locked  [locked]"));
    EXPECT_NE(n.find(r, "button", "Ann Online"), nullptr) << "the signed-in name";
    n.click("button", "Join");
    EXPECT_EQ(n.server.count("call join_lobby " + hex("abc")), 1);
    // The scripted join does not put the launcher in a lobby. The test sets the value by hand, and
    // that value, not the click, is what moves the screen.
    n.server.set_value("in_lobby", 1);
    n.server.set_records(
        "member", {bytes_of(member(0, "Bea", false, true, 40)), bytes_of(member(1, "Ann", true, false, 0))});
    n.frame();
    EXPECT_EQ(n.m->screen, 7) << "the frame follows the lobby";
    r = n.frames(2);
    EXPECT_TRUE(n.has_text(r, "  2 / 2 seated"));
    EXPECT_TRUE(n.has_text(r, "Bea"));
    n.server.set_value("in_lobby", 0);
    n.frame();
    EXPECT_EQ(n.m->screen, 3) << "lobby gone: back to the browser";
    EXPECT_EQ(n.s().lobby_connect_started, 1) << "the browser reconnected at once";
}

// Covers two refusals: a home page without the online service, and a lobby that cannot be joined
// before a password is given.
TEST(NetplayPages, HomeWithoutTableAndTheLockedLobbyPrompt) {
    Netplay n;
    n.m->netplay_available = 0;
    n.m->screen = 8;
    auto r = n.frame();
    const UiRecordEntry* online = n.find(r, "card", "Online Netplay");
    ASSERT_NE(online, nullptr);
    EXPECT_TRUE(online->disabled);
    EXPECT_TRUE(n.has_text(r, "Online play is not available in this build."));
    // A join of a locked lobby asks for its password.
    n.m->netplay_available = 1;
    n.s().netplay_mode = 1;
    n.m->screen = 3;
    n.server.set_records("lobby", {bytes_of(lobby("lan:10.0.0.2:7777", "Den", 1, 2, 1))});
    n.click("button", "Join");
    EXPECT_EQ(n.s().join_password_open, 1);
    r = n.frames(2);
    EXPECT_NE(n.find(r, "button", "Cancel"), nullptr);
    // The scripted result of the join: -2 is shown as a wrong password, while
    // JoinDirectChecksHostAndPort uses -3 for a host that does not answer and 0 for success.
    n.server.set_value("join_lobby", -2);
    n.type("input", "##join_password", "pw");
    n.click("button", "Join");
    EXPECT_STREQ(n.s().lobby_status, "Incorrect password.");
    // The password travels as a second argument after the lobby id, and there is one call in
    // total: the first click on Join opened the prompt and asked the server for nothing.
    EXPECT_EQ(n.server.count("call join_lobby " + hex("lan:10.0.0.2:7777") + " " + hex("pw")), 1);
}

TEST(NetplayPages, JoinDirectChecksHostAndPort) {
    Netplay n;
    n.s().netplay_mode = 1;
    n.m->screen = 3;
    n.click("button", "Join Direct");
    EXPECT_EQ(n.s().join_direct_open, 1);
    struct Case {
        const char* host;
        const char* port;
        bool enabled;
    };
    // The port must lie in 1..65535 and the host must not be empty or hold a slash, while the
    // colons of an IPv6 address are accepted. The last host has 48 characters and fits its 64-byte
    // field, so it is refused for its length and not because it was cut.
    const Case cases[] = {{"10.0.0.2", "0", false},
                          {"10.0.0.2", "65536", false},
                          {"10.0.0.2", "7777", true},
                          {"", "7777", false},
                          {"a/b", "7777", false},
                          {"fe80::1", "7777", true},
                          {"host-name-that-is-far-too-long-for-an-id.example", "7777", false}};
    for (const Case& c : cases) {
        std::snprintf(n.s().join_direct_host, 64, "%s", c.host);
        std::snprintf(n.s().join_direct_port, 16, "%s", c.port);
        auto r = n.frames(2);
        const UiRecordEntry* b = n.find(r, "button", "Join Direct");
        ASSERT_NE(b, nullptr);
        // The footer's button and the modal's share the label: the modal's is the later one.
        for (const auto& e : r)
            if (e.kind == "button" && e.label == "Join Direct") b = &e;
        EXPECT_EQ(!b->disabled, c.enabled) << c.host << ":" << c.port;
    }
    std::snprintf(n.s().join_direct_host, 64, "10.0.0.2");
    std::snprintf(n.s().join_direct_port, 16, "7777");
    // The refused join must leave the modal open with its fields, as the same button is used again
    // below for the join that works.
    n.server.set_value("join_lobby", -3);
    auto r = n.frames(2);
    const UiRecordEntry* b = nullptr;
    for (const auto& e : r)
        if (e.kind == "button" && e.label == "Join Direct") b = &e;
    ASSERT_NE(b, nullptr);
    const float x = (b->x0 + b->x1) / 2, y = (b->y0 + b->y1) / 2;
    n.mouse(x, y, false);
    n.mouse(x, y, true);
    n.mouse(x, y, false);
    EXPECT_STREQ(
        n.s().lobby_status,
        "No response from that IP:port. Check the host is in the LAN waiting room, UDP is forwarded, and the "
        "firewall allows the game port.");
    // The id is put together from the two fields: "lan:", the host, a colon and the port.
    EXPECT_EQ(n.server.count("call join_lobby " + hex("lan:10.0.0.2:7777")), 1);
    n.server.set_value("join_lobby", 0);
    n.click("button", "Join Direct");  // the status line moved it down
    EXPECT_EQ(n.s().room_is_lan, 1);
    EXPECT_STREQ(n.s().room_address, "10.0.0.2:7777");
    EXPECT_EQ(n.s().join_direct_open, 0);
}

// The same busy port is tried in both modes: a LAN lobby is refused with a message, and an online
// lobby moves to another port. The socket therefore has to stay open until the end of the test.
TEST(NetplayPages, HostingOnBusyPortsAndTheSettingsFile) {
    Netplay n;
    // Hold a UDP port busy on the loopback address.
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the address is still 0, so the system picks a free one, and getsockname reads
    // back which. This avoids a fixed number that another program might hold.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const int busy = ntohs(a.sin_port);
    CorvaneLauncherCNetplayAddress addr{};
    std::snprintf(addr.address, sizeof addr.address, "127.0.0.1");
    std::snprintf(addr.label, sizeof addr.label, "lo");
    // This record supplies the address to advertise. Without one the dialog shows "Unavailable",
    // as NamePromptAndCreateLobbyLimits checks.
    n.server.set_records("address", {bytes_of(addr)});
    n.s().netplay_mode = 1;
    n.m->screen = 3;
    n.click("play_button", "##np_host Host Lobby");
    EXPECT_EQ(n.s().host_dialog_open, 1);
    EXPECT_STREQ(n.s().host_lobby_name, "Ann's Lobby");
    EXPECT_STREQ(n.s().host_advertised_ip, "127.0.0.1");
    std::snprintf(n.s().host_port, 16, "%d", busy);
    n.click("button", "Create Lobby");
    auto r = n.frames(2);
    const std::string busy_text =
        "Port " + std::to_string(busy) + " is already in use. Choose a different port for this LAN lobby.";
    EXPECT_TRUE(n.has_text(r, busy_text));
    // The port is checked before the service is asked, so a refused port leaves no half-made lobby
    // behind.
    EXPECT_EQ(n.server.count("call create_lobby"), 0);
    // Online hosting moves to the next free port and stores the port it used.
    n.s().host_dialog_open = 0;
    n.frame();
    n.server.set_value("sign_in_state", 2);
    n.s().netplay_mode = 2;
    n.click("play_button", "##np_host Host Lobby");
    std::snprintf(n.s().host_port, 16, "%d", busy);
    n.click("button", "Create Lobby");
    EXPECT_EQ(n.server.count("call create_lobby"), 1);
    EXPECT_EQ(n.s().host_dialog_open, 0);
    const int used = std::atoi(n.s().host_port);
    // The search goes upwards from the wanted port for at most 32 steps: with 40000 busy, the
    // result lies in 40001..40032. The field then shows the port really used, and the file must
    // store that one.
    EXPECT_GT(used, busy);
    EXPECT_LE(used, busy + 32);
    const std::string file = n.read_settings();
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 3) << file;
    EXPECT_NE(file.find("preferred_port=" + std::to_string(used) + "\n"), std::string::npos) << file;
    EXPECT_NE(file.find("preferred_ip=127.0.0.1\n"), std::string::npos) << file;
    ::close(fd);
}

// The file is written by Save even though nothing was changed, so the server address shown on
// opening must be the one in use; otherwise saving would replace it.
TEST(NetplayPages, NetworkSettingsModalWritesThreeLines) {
    Netplay n;
    n.s().netplay_mode = 1;
    n.m->screen = 3;
    n.frame();
    n.click("button", "Network Settings");
    EXPECT_EQ(n.s().network_settings_open, 1);
    EXPECT_EQ(std::string(n.s().lobby_server_url), n.server.url()) << "opening shows the service's server";
    n.click("button", "Save");
    EXPECT_EQ(n.s().network_settings_open, 0);
    const std::string file = n.read_settings();
    // rfind with a start of 0 can match at the very beginning and nowhere else, so this checks
    // that the address is the first line.
    EXPECT_EQ(file.rfind("lobby_url=" + n.server.url() + "\n", 0), 0u) << file;
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 3) << file;
}

// Goes through the host's seat controls in one room. The scripted server logs the calls but its
// member records stay as set here, so Cy is still in P3 after being kicked and the later steps
// work on the same seats.
TEST(NetplayPages, SeatsKickDragAndSwaps) {
    Netplay n;
    n.server.set_records(
        "member", {bytes_of(member(0, "Ann", true, true, 0)), bytes_of(member(1, "Bea", false, false, 40)),
                   bytes_of(member(2, "Cy", false, false, 90))});
    n.enter_room(true);
    auto r = n.frames(2);
    EXPECT_TRUE(n.has_text(r, "  3 / 4 seated"));
    EXPECT_TRUE(n.has_text(r, "Open slot"));
    EXPECT_TRUE(n.has_text(r, "Drag a row to move a player to another seat."));
    // Kick: the host's own row cannot be kicked; Bea's can.
    int kicks = 0;
    // Three members give two buttons that can kick, since Ann's row carries the other tooltip.
    for (const auto& e : r) kicks += e.tooltip == "Kick player" ? 1 : 0;
    EXPECT_EQ(kicks, 2);
    EXPECT_NE(std::find_if(r.begin(), r.end(),
                           [](const UiRecordEntry& e) { return e.tooltip == "Cannot kick the host"; }),
              r.end());
    n.click("button", "Kick player", 0, true);
    EXPECT_EQ(n.server.count("call kick_member 2"), 1) << "the last kick button: Cy in P3";
    // Drag Bea (P2) onto P4.
    r = n.frames(2);
    // Seat labels count from 1 and slots from 0, so dragging P2 onto P4 must be logged as a move
    // from slot 1 to slot 3.
    const UiRecordEntry* from = n.find(r, "drag_handle", "P2");
    const UiRecordEntry* to = n.find(r, "drag_handle", "P4");
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    EXPECT_FALSE(from->disabled);
    const float fx = (from->x0 + from->x1) / 2, fy = (from->y0 + from->y1) / 2;
    // The target is 200 pixels to the right of the handle, so the drop is made on the row itself
    // and not on its handle.
    const float tx = (to->x0 + to->x1) / 2 + 200, ty = (to->y0 + to->y1) / 2;
    n.mouse(fx, fy, false);
    n.mouse(fx, fy, true);
    // ImGui starts a drag after the held mouse has moved past a threshold, and a drop target has
    // to be hovered while the drag is running. Six frames with the button down provide both; a
    // single jump to the target could miss them.
    for (int k = 1; k <= 6; ++k) n.mouse(fx + (tx - fx) * float(k) / 6, fy + (ty - fy) * float(k) / 6, true);
    n.mouse(tx, ty, false);
    n.mouse(-100, -100, false);
    EXPECT_EQ(n.server.count("call move_member 1 3"), 1);
    // Dropping a row on itself does nothing.
    n.mouse(fx, fy, true);
    // The pointer moves 100 pixels sideways, enough to start a drag, but stays in Bea's own row.
    for (int k = 1; k <= 4; ++k) n.mouse(fx + 100, fy, true);
    n.mouse(fx + 100, fy, false);
    n.mouse(-100, -100, false);
    EXPECT_EQ(n.server.count("call move_member 1 1"), 0);
    // A swap request: "Keep my seat" declines and suppresses requests for 30 seconds.
    n.server.set_value("pending_swap", 1);
    n.server.set_text("pending_swap_name", "Bea");
    n.server.set_value("pending_swap_slot", 1);
    r = n.frames(2);
    EXPECT_TRUE(n.has_text(r, "Bea wants to swap seats with you."));
    EXPECT_TRUE(n.has_text(r, "They are in P2; you would move there."));
    n.click("button", "Keep my seat");
    EXPECT_EQ(n.server.count("call answer_swap_request 0"), 1);
    n.server.set_value("pending_swap", 1);
    r = n.frames(2);
    EXPECT_FALSE(n.has_text(r, "Bea wants to swap seats with you."));
    EXPECT_EQ(n.server.count("call answer_swap_request 0"), 2) << "declined without a modal";
    // The clock has not moved since the answer, so the full 30 seconds are left, which the line
    // shows as 31.
    EXPECT_TRUE(n.has_text(r, "Declining seat requests for another 31 s."));
    // Goes past the 30 seconds, so the next request must open the modal again.
    g_clock += 31;
    n.server.set_value("pending_swap", 1);
    r = n.frames(2);
    EXPECT_TRUE(n.has_text(r, "Bea wants to swap seats with you."));
    n.click("button", "Swap");
    EXPECT_EQ(n.server.count("call answer_swap_request 1"), 1);
}

// A guest may move nobody else and cannot simply take a seat that is in use. Dropping the own row
// on P3 must therefore send a request for slot 2 and leave the decision to Cy.
TEST(NetplayPages, GuestDropsOnTakenSeatAsksToSwap) {
    Netplay n;
    n.server.set_records(
        "member", {bytes_of(member(0, "Bea", false, true, 40)), bytes_of(member(1, "Ann", true, false, 0)),
                   bytes_of(member(2, "Cy", false, false, 90))});
    n.enter_room(false);
    auto r = n.frames(2);
    const UiRecordEntry* own = n.find(r, "drag_handle", "P2");
    const UiRecordEntry* other = n.find(r, "drag_handle", "P3");
    ASSERT_NE(own, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(own->disabled);
    EXPECT_TRUE(other->disabled) << "a guest cannot drag another player";
    const float fx = (own->x0 + own->x1) / 2, fy = (own->y0 + own->y1) / 2;
    const float ty = (other->y0 + other->y1) / 2;
    n.mouse(fx, fy, true);
    // Moves straight down from P2 to P3, 200 pixels to the right of the handles, with the button
    // held in each frame.
    for (int k = 1; k <= 6; ++k) n.mouse(fx + 200, fy + (ty - fy) * float(k) / 6, true);
    n.mouse(fx + 200, ty, false);
    n.mouse(-100, -100, false);
    EXPECT_EQ(n.server.count("call request_seat_swap 2"), 1);
    // The escaped bytes are the UTF-8 form of the ellipsis character, U+2026.
    EXPECT_TRUE(n.has_text(n.frames(1), "Waiting for the host to start\xE2\x80\xA6"));
}

// Uses one line from Bea for sending a report and then for blocking her, so both actions must find
// the message id and the account through the line that was clicked.
TEST(NetplayPages, ChatReportAndModerationFile) {
    Netplay n;
    n.server.set_records(
        "member", {bytes_of(member(0, "Ann", true, true, 0)), bytes_of(member(1, "Bea", false, false, 40))});
    // "%n" is a printf conversion and "##" starts the part of a label that ImGui hides. Text
    // passed on as a format or a label would not come out whole, so finding it unchanged shows
    // that neither happened.
    n.server.set_records("chat",
                         {bytes_of(chat("Bea", "hello %n ##x", 1)), bytes_of(chat("Ann", "hi", 2, true))});
    n.enter_room(true);
    auto r = n.frames(2);
    EXPECT_TRUE(n.has_text(r, "hello %n ##x")) << "peer text drawn as it is";
    // Only spaces are not sent and stay.
    n.type("input", "##chat_edit", "   ");
    n.click("button", "Send");
    EXPECT_EQ(n.server.count("call send_lobby_chat"), 0);
    // The three spaces typed before are still in the field, so this leaves spaces on both sides of
    // "gg". The call must contain the two letters alone, which means that both ends are trimmed.
    n.type("input", "##chat_edit", "gg  ");
    n.click("button", "Send");
    EXPECT_EQ(n.server.count("call send_lobby_chat " + hex("gg")), 1);
    // Report Bea's line from her name's menu.
    n.click("text", "Bea", 1);
    r = n.frames(2);
    ASSERT_NE(n.find(r, "menu", "Report Message..."), nullptr);
    n.click("menu", "Report Message...");
    EXPECT_EQ(n.s().report_open, 1);
    EXPECT_STREQ(n.s().report_message_id, "msg-1");
    n.click("button", "Send Report");
    // The empty text still takes its place in the call, as a bare "x", so the arguments after it
    // keep their positions.
    EXPECT_EQ(
        n.server.count("call report_messages 1 " + hex("harassment") + " " + hex("") + " " + hex("msg-1")),
        1);
    EXPECT_STREQ(n.s().lobby_status, "Report sent to the moderation queue.");
    // Block her: the list holds the account and her lines vanish. (The list's file, loaded and
    // written by the running launcher, is the test host journey's.)
    n.click("text", "Bea", 1);
    n.click("menu", "Block Player");
    EXPECT_EQ(moderation_state("acct-Bea"), 2);
    r = n.frames(2);
    EXPECT_FALSE(n.has_text(r, "hello %n ##x"));
    EXPECT_TRUE(n.has_text(r, "hi")) << "your own lines stay";
    // The block list belongs to the process and not to the fixture. Without this line "acct-Bea"
    // would stay blocked for later tests, which build their Bea with the same account.
    moderation_set("acct-Bea", "Bea", 0);
}

// The host's PLAY works in two stages: the click sends the delay, the prediction and the start,
// and the launcher acts once the server has a match ready. With Bea at 120 ms, the automatic
// values are a delay of 8 and a prediction of 12.
TEST(NetplayPages, HostPlaySendsDelayAndPredictionAndCommitsOnce) {
    Netplay n;
    n.server.set_records(
        "member", {bytes_of(member(0, "Ann", true, true, 0)), bytes_of(member(1, "Bea", false, false, 120))});
    n.enter_room(true);
    auto r = n.frames(2);
    const UiRecordEntry* play = n.find(r, "play_button", "##lobby_play PLAY");
    ASSERT_NE(play, nullptr);
    EXPECT_FALSE(play->disabled);
    n.click("play_button", "##lobby_play PLAY");
    EXPECT_EQ(n.server.count("call set_input_delay 8"), 1);
    EXPECT_EQ(n.server.count("call set_input_prediction 12"), 1);
    EXPECT_EQ(n.server.count("call start_match"), 1);
    CorvaneLauncherCMatch match{};
    match.valid = 1;
    match.local_slot = 0;
    match.session = 77;
    // The record is in place before the server says that a match is ready, so a frame that sees
    // the flag can read the match at once.
    n.server.set_records("match", {bytes_of(match)});
    n.server.set_value("match_ready", 1);
    // The ready flag stays set through all three frames, yet the match must be committed a single
    // time.
    n.frames(3);
    EXPECT_EQ(n.server.count("call commit_match"), 1);
    EXPECT_EQ(n.m->action, 1);
    // A waiting room with one player: PLAY says why it is disabled.
    Netplay alone;
    alone.server.set_records("member", {bytes_of(member(0, "Ann", true, true, 0))});
    alone.enter_room(true);
    r = alone.frames(2);
    play = alone.find(r, "play_button", "##lobby_play PLAY");
    ASSERT_NE(play, nullptr);
    EXPECT_TRUE(play->disabled);
    EXPECT_EQ(play->tooltip, "Waiting for another player to join");
}

// The entry is marked as installed, so fetching it would replace a copy the player already has.
// That is why the button leads to a question first and the download starts from Replace.
TEST(NetplayPages, GetAgainAsksFirstNamingPackageAndVersion) {
    Netplay n;
    // An empty provider is enough here, as the page needs one to be present and the downloads go
    // through the netplay table.
    CorvaneLauncherCModProvider provider{};
    n.m->mod_provider = &provider;
    CorvaneLauncherCNetplayModPlanEntry e{};
    std::snprintf(e.id, sizeof e.id, "speedrun");
    std::snprintf(e.name, sizeof e.name, "Speedrun Timer");
    std::snprintf(e.version, sizeof e.version, "1.2.0");
    e.installed = 1;
    n.server.set_records("plan", {bytes_of(e)});
    n.server.set_value("can_download_mods", 1);
    n.server.set_records(
        "member", {bytes_of(member(0, "Bea", false, true, 40)), bytes_of(member(1, "Ann", true, false, 0))});
    n.enter_room(false);
    n.click("button", "View Mods");
    auto r = n.frames(2);
    const UiRecordEntry* get = nullptr;
    // ImGui shows what stands before "##" and uses the rest for the id, so the player sees a plain
    // "v" while the recorder keeps the full label.
    for (const auto& x : r)
        if (x.kind == "button" && x.label == "v##get") get = &x;
    ASSERT_NE(get, nullptr);
    EXPECT_NE(get->tooltip.find("Get Speedrun Timer 1.2.0 from the host again"), std::string::npos);
    n.click("button", "v##get");
    EXPECT_EQ(n.server.count("call download_mod"), 0) << "nothing replaced before the confirmation";
    r = n.frames(2);
    bool named = false;
    // Both the name and the version must stand in one and the same text entry; finding them in two
    // separate lines would not count.
    for (const auto& x : r)
        named = named || (x.label.find("Speedrun Timer") != std::string::npos &&
                          x.label.find("1.2.0") != std::string::npos && x.kind == "text");
    EXPECT_TRUE(named);
    n.click("button", "Replace");
    EXPECT_EQ(n.server.count("call download_mod 0"), 1);
}

// ---- Hostile records --------------------------------------------------------------------------------

namespace {
// Raw record bytes for the callbacks below. These are plain functions with no state of their own,
// so the lists are globals, and the test fills them before it draws.
std::vector<std::vector<uint8_t>> g_lobbies, g_members, g_chat, g_players;
template <typename R>
int take(const std::vector<std::vector<uint8_t>>& list, int i, R* out) {
    if (list.empty() || i < 0) return 0;
    const auto& b = list[size_t(i) % list.size()];
    std::memcpy(out, b.data(), std::min(sizeof *out, b.size()));
    return 1;
}
// A count far above what a room or a list can show. The pages have to limit their own loops and
// tables and cannot rely on the service to report a sensible number.
int million(void*) {
    return 1000000;
}
int one(void*) {
    return 1;
}
int lobby_get(void*, int i, CorvaneLauncherCNetplayLobby* o) {
    return take(g_lobbies, i, o);
}
int member_get(void*, int i, CorvaneLauncherCNetplayMember* o) {
    return take(g_members, i, o);
}
int chat_get(void*, int i, CorvaneLauncherCNetplayChatLine* o) {
    return take(g_chat, i, o);
}
int player_get(void*, int i, CorvaneLauncherCNetplayPlayer* o) {
    return take(g_players, i, o);
}
int send_ok(void*, const char*) {
    return 0;
}
}  // namespace

// Replaces the scripted table by one that answers with malformed records, and draws the browser
// and the room from it. The test checks that the frames stay on their screens, that no control
// bytes reach the labels and that the readable part of the text is still shown.
TEST(NetplayPages, HostileRecordsDrawSafely) {
    Netplay n;
    // Every field full of formatting, id markers and control bytes, with no NUL anywhere.
    std::vector<uint8_t> hostile(1024);
    const std::string evil = "%n%s##x\x01\x1b[31m\x7f";
    // The pattern repeats every 14 bytes across the whole record, so number fields are filled with
    // it as well as text fields.
    for (size_t i = 0; i < hostile.size(); ++i) hostile[i] = uint8_t(evil[i % evil.size()]);
    CorvaneLauncherCNetplayMember bad{};
    std::memset(&bad, 'B', sizeof bad);
    // A seat far outside any room, next to name fields that are full of the letter B up to their
    // last byte.
    bad.slot = 99;
    CorvaneLauncherCNetplayMember evil_member = member(1, "%n##kick", false, false, 1000000000);
    g_lobbies = {hostile};
    g_members = {
        std::vector<uint8_t>(hostile.begin(), hostile.begin() + sizeof(CorvaneLauncherCNetplayMember)),
        bytes_of(bad), bytes_of(evil_member), bytes_of(member(0, "Ann", true, true, 0))};
    g_chat = {hostile};
    g_players = {hostile};
    // Operations not set below stay null, so the pages must also manage with a table that has
    // gaps.
    CorvaneLauncherCNetplayOps ops{};
    ops.ctx = nullptr;
    ops.lobby_count = million;
    ops.get_lobby = lobby_get;
    ops.member_count = million;
    ops.get_member = member_get;
    ops.in_lobby = one;
    ops.is_host = one;
    ops.is_connected = one;
    ops.sign_in_state = [](void*) { return 2; };
    ops.online_player_count = million;
    ops.get_online_player = player_get;
    ops.send_server_chat = send_ok;
    ops.server_chat_count = million;
    ops.get_server_chat_line = chat_get;
    ops.send_lobby_chat = send_ok;
    ops.lobby_chat_count = million;
    ops.get_lobby_chat_line = chat_get;
    ops.kick_member = [](void*, int) { return 0; };
    ops.room_max_players = [](void*) { return 1000000; };
    ops.room_has_spectators = one;
    ops.spectator_slot_count = million;
    ops.spectator_base_slot = [](void*) { return 8; };
    n.m->host.netplay_ops = &ops;
    n.s().netplay_mode = 2;
    for (int screen : {3, 7}) {
        n.m->screen = screen;
        // On the browser the operation is taken away, because a reported lobby would move the
        // frame to the room; on the room it has to be back, or the frame would return to the
        // browser. The host points at this same table, so the change counts from the next frame.
        if (screen == 3)
            ops.in_lobby = nullptr, n.s().room_is_lan = 0;
        else
            ops.in_lobby = one;
        auto r = n.frames(2);
        EXPECT_EQ(n.m->screen, screen);
        for (const auto& e : r) {
            // Tests for values above 0 so that bytes of UTF-8 text, negative where char is signed,
            // are not taken for control bytes. Line breaks are allowed.
            for (char c : e.label)
                EXPECT_FALSE(c > 0 && c < 0x20 && c != '\n') << "control byte in " << e.kind;
        }
        bool evil_shown = false;
        for (const auto& e : r) evil_shown = evil_shown || e.label.find("%n%s##x") != std::string::npos;
        EXPECT_TRUE(evil_shown) << "screen " << screen << ": hostile text drawn as it is";
    }
    // The local table is destroyed before the fixture is, so the host is pointed back at the table
    // that the fixture owns.
    n.m->host.netplay_ops = &n.fake->ops;
}

// ---- Emoji in the chat field -----------------------------------------------------------------------

namespace {
// Stands in for a real emoji search by treating "<e...>" as one emoji. The end is one past the
// closing bracket: in "go <e1> now" it reports 3 and 7. When no complete token follows, the two
// outputs are left alone.
bool find_emoji(const char* text, size_t length, size_t from, size_t* begin, size_t* end) {
    const std::string s(text, length);
    const size_t b = s.find("<e", from);
    const size_t e = b == std::string::npos ? b : s.find('>', b);
    if (e == std::string::npos) return false;
    *begin = b;
    *end = e + 1;
    return true;
}
// The bitmap is a quarter of the asked size but at least one pixel wide, so 16 gives 4 by 4. The
// pixels are zeroed and must be released through free_emoji, which matches the array new used
// here.
bool render_emoji(const char*, size_t, int size, ShellEmojiBitmap* out) {
    out->width = out->height = std::max(1, size / 4);
    out->pixels = new uint32_t[size_t(out->width) * size_t(out->height)]();
    return true;
}
void free_emoji(ShellEmojiBitmap* b) {
    delete[] b->pixels;
    b->pixels = nullptr;
}
struct EmojiFixture {
    EmojiFixture() {
        EmojiRasteriser r;
        r.find_next = find_emoji;
        r.render = render_emoji;
        r.bitmap_free = free_emoji;
        launcher_set_emoji_rasteriser(&r);
        emoji_glyphs_reset();
        g_emoji_glyph_size = 16;
    }
    ~EmojiFixture() {
        launcher_set_emoji_rasteriser(nullptr);
        emoji_glyphs_reset();
    }
};
// Checks on each call that the returned length agrees with the terminated text in the buffer.
std::string restore(const std::string& in, size_t size = 1024) {
    std::vector<char> out(size);
    const size_t n = emoji_text_restore(in.c_str(), out.data(), size);
    EXPECT_EQ(n, std::strlen(out.data()));
    return out.data();
}
}  // namespace

TEST(NetplayPages, EmojiTextRestoreTurnsGlyphsBackIntoText) {
    EmojiFixture fx;
    char prepared[64];
    // Glyphs are handed out in order of appearance, so "<e1>" becomes U+E000 and "<e22>" U+E001.
    // The cases below rely on these two, and on no others, being known.
    emoji_text_prepare("go <e1> now <e22>!", prepared, sizeof prepared);
    const std::string g0 = "\xEE\x80\x80", g1 = "\xEE\x80\x81";  // U+E000, U+E001
    ASSERT_EQ(std::string(prepared), "go " + g0 + " now " + g1 + "!");
    struct Case {
        std::string in;
        size_t size;
        std::string out;
    };
    // The size includes the terminator. "ab" and "<e1>" take 2 + 4 bytes and one more for the NUL,
    // so 7 is enough, while with 6 the emoji is left out whole and not cut. Unknown glyphs and
    // broken UTF-8 are copied byte for byte.
    const Case cases[] = {
        {prepared, 1024, "go <e1> now <e22>!"},
        {"\xEE\x80\x85 unknown", 1024, "\xEE\x80\x85 unknown"},  // no such glyph: copied
        {"cut \xE2\x82", 1024, "cut \xE2\x82"},                  // a lead byte short of its tail
        {"\xF0\x9F\x98", 1024, "\xF0\x9F\x98"},
        {"abcdef", 4, "abc"},  // stops before the buffer's end
        {"ab" + g0, 6, "ab"},  // "<e1>" does not fit after "ab"
        {"ab" + g0, 7, "ab<e1>"},
        {"", 1024, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(restore(c.in, c.size), c.out) << c.in;
}

// Calls the edit callback directly with hand-made data, without a text field on the screen.
// Editing needs an ImGui context, so one is made sure of first.
TEST(NetplayPages, ChatEditCallbackShowsTypedEmojiAsGlyphs) {
    EmojiFixture fx;
    shell_test::ensure_imgui();
    char buf[256] = "hi <e1> there";
    ImGuiInputTextCallbackData d{};
    d.EventFlag = ImGuiInputTextFlags_CallbackEdit;
    d.Flags = ImGuiInputTextFlags_CallbackEdit;
    d.Buf = buf;
    d.BufSize = int(sizeof buf);
    d.BufTextLen = int(std::strlen(buf));
    d.CursorPos = 7;  // just after "<e1>"
    // Four typed bytes become a glyph of three, so the cursor has to move from 7 to 6. Left at 7,
    // it would stand behind the following space.
    chat_input_callback(&d);
    EXPECT_STREQ(buf, "hi \xEE\x80\x80 there");
    EXPECT_EQ(d.CursorPos, 6) << "the cursor stays after the glyph";
    EXPECT_EQ(d.SelectionStart, 6);
    // Nothing to change: the buffer stays as it is.
    d.CursorPos = 2;
    chat_input_callback(&d);
    EXPECT_STREQ(buf, "hi \xEE\x80\x80 there");
    EXPECT_EQ(d.CursorPos, 2);
    char plain[64];
    emoji_text_restore(buf, plain, sizeof plain);
    EXPECT_STREQ(plain, "hi <e1> there") << "what is sent is the typed text";
}

TEST(NetplayPages, RoomInfoAndServiceErrors) {
    Netplay n;
    n.server.set_records(
        "member", {bytes_of(member(0, "Bea", false, true, 40)), bytes_of(member(1, "Ann", true, false, 0))});
    n.server.set_value("sign_in_state", 2);
    n.enter_room(false);
    // The state is filled in by hand after entering, so that a guest in an online room sees the
    // address of a LAN one, here without a port.
    std::snprintf(n.s().room_address, 96, "10.0.0.2");
    n.s().room_is_lan = 1;
    n.click("button", "Room Info");
    auto r = n.frames(2);
    EXPECT_NE(n.find(r, "readonly", "10.0.0.2"), nullptr);
    EXPECT_NE(n.find(r, "readonly", "7777"), nullptr) << "no ':' in the address: the default port";
    EXPECT_NE(n.find(r, "readonly", "Unavailable"), nullptr) << "the service cannot tell the public address";
    EXPECT_TRUE(n.has_text(r, " (set by the host)"));
    n.frames(3);
    EXPECT_EQ(std::count(n.fake->log.begin(), n.fake->log.end(), "public_address"), 0)
        << "the fake has no such operation: nothing asked";
    n.click("button", "Close");
    EXPECT_EQ(n.s().lobby_settings_open, 0);
    // A service error code shows once in the status line and is cleared.
    n.server.set_text("last_error", "need_players");
    r = n.frames(2);
    EXPECT_STREQ(n.s().lobby_status, "Need two players before starting.");
    EXPECT_EQ(n.server.count("call clear_error"), 1);
    n.server.set_text("last_error", "no_such_code");
    n.frames(2);
    EXPECT_STREQ(n.s().lobby_status, "Lobby error: no_such_code");
    // Leave Lobby goes back to the browser, which connects again.
    n.click("button", "Leave Lobby");
    // As with joining, leaving is only asked for here; the screen changes when the server stops
    // reporting a lobby.
    EXPECT_EQ(n.server.count("call leave_lobby 0"), 1);
    n.server.set_value("in_lobby", 0);
    n.frames(2);
    EXPECT_EQ(n.m->screen, 3);
}

// The manual delay starts at 4, so the first accepted step sends 5. Twenty more steps would reach
// 25, and the limit holds the value at 20.
TEST(NetplayPages, HostSetsManualInputDelayInSettings) {
    Netplay n;
    n.server.set_records(
        "member", {bytes_of(member(0, "Ann", true, true, 0)), bytes_of(member(1, "Bea", false, false, 40))});
    n.enter_room(true);
    n.click("button", "Settings");
    auto r = n.frames(2);
    ASSERT_NE(n.find(r, "checkbox", "##manual_input_delay"), nullptr);
    n.click("step", "##lobby_input_delay +");
    EXPECT_EQ(n.server.count("call set_input_delay"), 0) << "the field is off until Manual Input Delay is on";
    n.click("checkbox", "##manual_input_delay");
    EXPECT_EQ(n.s().manual_input_delay, 1);
    n.click("step", "##lobby_input_delay +");
    EXPECT_EQ(n.server.count("call set_input_delay 5"), 1);
    for (int i = 0; i < 20; ++i) n.click("step", "##lobby_input_delay +");
    EXPECT_EQ(n.s().lobby_input_delay, 20) << "clamped to 20";
    // The modal is closed first, because the click on PLAY has to reach the page beneath it.
    n.click("button", "Close");
    // With Manual Input Delay on, PLAY keeps the manual delay and sends no automatic one.
    n.click("play_button", "##lobby_play PLAY");
    // The steps above sent values from 5 upwards, so a 4 in the log could come from PLAY alone.
    EXPECT_EQ(n.server.count("call set_input_delay 4"), 0);
    EXPECT_EQ(n.server.count("call start_match"), 1);
}

TEST(NetplayPages, NamePromptAndCreateLobbyLimits) {
    Netplay n;
    // No name at all: the browser asks once; Cancel leaves the netplay pages for the dashboard.
    n.s().player_name[0] = 0;
    n.s().netplay_mode = 1;
    n.m->screen = 3;
    auto r = n.frames(2);
    EXPECT_EQ(n.s().name_prompt_open, 1);
    ASSERT_NE(n.find(r, "input", "##player_name"), nullptr);
    n.click("button", "Cancel");
    EXPECT_EQ(n.m->screen, 0);
    // Cancelling clears the mark that the prompt was shown, so coming back to the browser asks
    // again, as the next step does.
    EXPECT_EQ(n.s().name_prompt_shown, 0);
    // Saving a name renames the default lobby.
    n.m->screen = 3;
    n.frames(2);
    ASSERT_EQ(n.s().name_prompt_open, 1);
    n.type("input", "##player_name", "Cy");
    n.click("button", "Save");
    EXPECT_STREQ(n.s().player_name, "Cy");
    // The lobby name was still the default one made from the player's name, so it follows the new
    // name.
    EXPECT_STREQ(n.s().host_lobby_name, "Cy's Lobby");
    EXPECT_EQ(n.server.count("call set_player_name " + hex("Cy")), 1);
    // Create Lobby: the port 1..65535 and a known address.
    n.click("play_button", "##np_host Host Lobby");
    ASSERT_EQ(n.s().host_dialog_open, 1);
    EXPECT_STREQ(n.s().host_advertised_ip, "Unavailable") << "no local address";
    struct Case {
        const char* ip;
        const char* port;
        bool enabled;
    };
    // "Unavailable" and "Detecting..." are texts the address field shows in place of an address,
    // so a lobby must not be created with them even though the port is valid. An empty port is
    // refused in the same way as 0 and 65536.
    const Case cases[] = {{"Unavailable", "7777", false}, {"192.168.1.4", "7777", true},
                          {"192.168.1.4", "0", false},    {"192.168.1.4", "65536", false},
                          {"192.168.1.4", "", false},     {"Detecting...", "7777", false}};
    for (const Case& c : cases) {
        std::snprintf(n.s().host_advertised_ip, 64, "%s", c.ip);
        std::snprintf(n.s().host_port, 16, "%s", c.port);
        r = n.frames(2);
        const UiRecordEntry* create = n.find(r, "button", "Create Lobby");
        ASSERT_NE(create, nullptr);
        EXPECT_EQ(!create->disabled, c.enabled) << c.ip << " " << c.port;
    }
}
