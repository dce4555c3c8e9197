// The launcher's CPU time per frame (events, draw, ImGui render, GL submission; not the 16 ms
// wait) on the netplay pages at the default window size (1100 x 880), p50 and p99: the lobby
// browser over 500 lobbies with 200 players online and the server chat, and a full room (8 seats,
// 4 spectators) with 500 chat lines. The netplay service is an in-memory table, so the figures
// are the launcher's own. Target: p99 under 4 ms.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher_frame_bench.h"
#include "shell/backend_loop.h"
#include "shell/launcher_paths.h"
#include "pages/netplay/netplay_pages.h"
#include "xvfb_display.h"

using namespace vantor::launcher;

namespace {

// Draws the launcher's netplay pages over fixed in-memory tables and prints the frame figures for
// each. main starts the display, calls fill to build the tables and then run_page for the lobby
// browser and for the full room. run_page gives the host the callbacks from make_ops, which read
// the global tables and g_in_lobby when called, so both must be set before frames are measured.
// The tables stay the same during a run, as the send, move and kick callbacks just return 0.
std::vector<CorvaneLauncherCNetplayLobby> g_lobbies;
std::vector<CorvaneLauncherCNetplayPlayer> g_players;
std::vector<CorvaneLauncherCNetplayMember> g_members;
std::vector<CorvaneLauncherCNetplayChatLine> g_chat;
int g_in_lobby = 0;

// The lambdas capture nothing, which lets them convert to plain function pointers; the data they
// serve therefore has to live in globals.
CorvaneLauncherCNetplayOps make_ops() {
    CorvaneLauncherCNetplayOps o{};
    o.connect = [](void*) { return 1; };
    o.is_connected = [](void*) { return 1; };
    o.sign_in_state = [](void*) { return 2; };
    o.signed_in_name = [](void*) { return "Bench Player"; };
    o.lobby_count = [](void*) { return int(g_lobbies.size()); };
    // An index out of range returns 0 and leaves out untouched. The getters below keep to the same
    // rule.
    o.get_lobby = [](void*, int i, CorvaneLauncherCNetplayLobby* out) {
        if (i < 0 || size_t(i) >= g_lobbies.size()) return 0;
        *out = g_lobbies[size_t(i)];
        return 1;
    };
    o.online_player_count = [](void*) { return int(g_players.size()); };
    o.get_online_player = [](void*, int i, CorvaneLauncherCNetplayPlayer* out) {
        if (i < 0 || size_t(i) >= g_players.size()) return 0;
        *out = g_players[size_t(i)];
        return 1;
    };
    // One pair of callbacks serves both the server chat and the room chat, so both show the same
    // 500 lines.
    auto chat_count = [](void*) { return int(g_chat.size()); };
    auto chat_get = [](void*, int i, CorvaneLauncherCNetplayChatLine* out) {
        if (i < 0 || size_t(i) >= g_chat.size()) return 0;
        *out = g_chat[size_t(i)];
        return 1;
    };
    auto send = [](void*, const char*) { return 0; };
    o.send_server_chat = send;
    o.server_chat_count = chat_count;
    o.get_server_chat_line = chat_get;
    o.send_lobby_chat = send;
    o.lobby_chat_count = chat_count;
    o.get_lobby_chat_line = chat_get;
    o.in_lobby = [](void*) { return g_in_lobby; };
    o.is_host = [](void*) { return 1; };
    o.member_count = [](void*) { return int(g_members.size()); };
    o.get_member = [](void*, int i, CorvaneLauncherCNetplayMember* out) {
        if (i < 0 || size_t(i) >= g_members.size()) return 0;
        *out = g_members[size_t(i)];
        return 1;
    };
    o.room_max_players = [](void*) { return 8; };
    o.room_has_spectators = [](void*) { return 1; };
    o.spectator_slot_count = [](void*) { return 4; };
    // Spectator slots follow directly after the eight seats, so the four spectators sit in slots 8
    // to 11. The slots that fill gives the members must agree with this.
    o.spectator_base_slot = [](void*) { return 8; };
    o.move_member = [](void*, int, int) { return 0; };
    o.kick_member = [](void*, int) { return 0; };
    return o;
}

// Appends without clearing, so it must run just once per process; a second call would double each
// table.
void fill() {
    for (int i = 0; i < 500; ++i) {
        CorvaneLauncherCNetplayLobby l{};
        std::snprintf(l.id, sizeof l.id, "lobby-%d", i);
        std::snprintf(l.name, sizeof l.name, "Lobby number %d of the evening", i);
        // Odd lobbies hold 2 of 2 players and are full; even ones hold 1 of 2.
        l.players = 1 + i % 2;
        l.max_players = 2;
        l.locked = i % 7 == 0;
        l.latency_ms = 20 + i % 180;
        // Copies the two letters without a terminator; the rest of the field is still zero from
        // the initialisation of l.
        std::memcpy(l.country, i % 3 ? "DE" : "JP", 2);
        g_lobbies.push_back(l);
    }
    for (int i = 0; i < 200; ++i) {
        CorvaneLauncherCNetplayPlayer p{};
        std::snprintf(p.name, sizeof p.name, "Player %d", i);
        std::snprintf(p.account_id, sizeof p.account_id, "acct-%d", i);
        std::snprintf(p.lobby_name, sizeof p.lobby_name, "Lobby number %d", i);
        p.in_lobby = i % 2;
        p.hosting = i % 4 == 0;
        p.is_self = i == 0;
        g_players.push_back(p);
    }
    for (int i = 0; i < 12; ++i) {
        CorvaneLauncherCNetplayMember m{};
        m.slot = i < 8 ? i : 8 + (i - 8);
        m.spectator = i >= 8;
        std::snprintf(m.name, sizeof m.name, "Seat %d", i);
        std::snprintf(m.account_id, sizeof m.account_id, "acct-%d", i);
        m.is_self = i == 0;
        m.is_host = i == 0;
        m.ready = 1;
        m.latency_ms = 30 + i * 7;
        g_members.push_back(m);
    }
    for (int i = 0; i < 500; ++i) {
        CorvaneLauncherCNetplayChatLine c{};
        std::snprintf(c.sender, sizeof c.sender, "Seat %d", i % 12);
        std::snprintf(c.account_id, sizeof c.account_id, "acct-%d", i % 12);
        std::snprintf(c.message_id, sizeof c.message_id, "m%d", i);
        std::snprintf(c.text, sizeof c.text, "chat line %d: good luck everyone, see you at the finish line",
                      i);
        c.is_self = i % 12 == 0;
        c.seq = uint32_t(i + 1);
        g_chat.push_back(c);
    }
}

void run_page(const char* name, int screen, int in_lobby, int frames = 240) {
    // Static, so the table outlives each model and later runs reuse it. What differs between runs
    // reaches the callbacks through g_in_lobby.
    static CorvaneLauncherCNetplayOps ops = make_ops();
    g_in_lobby = in_lobby;
    CorvaneLauncherCHost h{};
    h.title = "Quillmoor Corvane";
    h.platform_name = "GAME BOY ADVANCE";
    h.platform_id = "gba";
    h.netplay_enabled = 1;
    h.netplay_ops = &ops;
    LauncherOptions options{};
    options.volume = 100;
    options.window_scale = 3;
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), &options, &h, nullptr);
    model->bios_usable = 1;
    model->rom_loaded = 1;
    std::strcpy(model->rom_path, "/tmp/game.gba");
    // These are 40 hex digits, the length of a SHA-1, so the field needs 41 bytes with the
    // terminator.
    std::strcpy(model->rom_sha1_hex, "0123456789abcdef0123456789abcdef01234567");
    model->screen = screen;
    // Clears page state left by an earlier run before this run's own values are filled in below.
    netplay_reset_pages();
    online::OnlineState& s = netplay_state(model.get());
    s.netplay_mode = 2;
    s.settings_file_read = 1;
    std::snprintf(s.player_name, sizeof s.player_name, "Bench Player");
    LauncherTheme theme;
    launcher_build_theme(kThemeGba, &theme);
    {
        // The inner scope closes the window and quits SDL before the page state is reset again,
        // while the model is still alive.
        bench::BenchWindow win;
        bench::print_figures(name, 48, bench::measure_frames(win, model.get(), theme, frames));
    }
    netplay_reset_pages();
}

}  // namespace

int main() {
    vantor::testing::XvfbDisplay display;
    std::string error;
    if (!display.start(&error)) {
        std::fprintf(stderr, "xvfb: %s\n", error.c_str());
        return 1;
    }
    launcher_set_base_path_for_tests(VANTOR_BIN_DIR);
    fill();
    // The last argument becomes the answer of the in_lobby callback: 0 for the browser, 1 for the
    // room page.
    run_page("browser, 500 lobbies, 200 players, chat", 3, 0);
    run_page("full room, 500 chat lines", 7, 1);
    display.stop();
    return 0;
}
