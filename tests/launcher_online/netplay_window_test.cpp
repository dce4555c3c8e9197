// The lobby browser and the lobby room on a real window (Xvfb, Mesa) over the test host's fake
// table and its 127.0.0.1 lobby server: a screenshot of each, with pixel checks at the widget
// recorder's rectangles.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_host/fake_netplay.h"
#include "shell/backend_loop.h"
#include "pages/netplay/netplay_pages.h"
#include "shell/widgets.h"
#include "loop_shot.h"
#include "shell_fixture.h"

using namespace vantor::launcher;
namespace th = vantor::launcher::online::test_host;

namespace {

// Copies a record's raw object bytes into a vector that owns them, so lobby and member structs can
// both go to the server's `set_records` and the local record may then go out of scope. R has to be
// a plain struct: a pointer or string member would be copied as an address, not as its contents.
template <typename R>
std::vector<uint8_t> bytes_of(const R& r) {
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    return std::vector<uint8_t>(p, p + sizeof r);
}

using Shot = shell_test::LoopShot;

// Runs the loop on screen `screen` and takes the fourth frame's back buffer.
Shot shoot(LauncherModel* m, const LauncherTheme& theme, int screen) {
    // Both shots share one model, so the screen and the action are set again here rather than
    // carried over from the previous run.
    m->screen = screen;
    m->action = 0;
    return shell_test::shoot_loop(m, theme, 1280, 800, 4);
}

// Sums the absolute red, green and blue differences, from 0 for a match to 765 for black against
// white; alpha is ignored. `c` holds 0..1 floats, scaled and truncated: 0.5 becomes 127, so a
// pixel value of 130 adds 3.
int distance(const uint8_t* p, const float* c) {
    return std::abs(int(p[0]) - int(c[0] * 255)) + std::abs(int(p[1]) - int(c[1] * 255)) +
           std::abs(int(p[2]) - int(c[2] * 255));
}

}  // namespace

TEST(NetplayWindow, BrowserAndRoomScreenshots) {
    shell_test::TempDir dir;
    th::FakeLobbyServer server;
    std::string err;
    ASSERT_TRUE(server.start(&err)) << err;
    auto fake = th::make_fake_netplay();
    fake->server_url = server.url();
    fake->ops.connect(fake->ops.ctx);
    CorvaneLauncherCHost h{};
    h.title = "Quillmoor Corvane";
    h.platform_name = "GAME BOY ADVANCE";
    h.platform_id = "gba";
    h.netplay_enabled = 1;
    // Only the address is stored, so `fake` has to outlive the model's use of the table; it is
    // declared first and therefore destroyed last.
    h.netplay_ops = &fake->ops;
    LauncherOptions options{};
    options.window_scale = 3;
    LauncherTheme theme{};
    launcher_build_theme(kThemeGba, &theme);
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), &options, &h, nullptr);
    LauncherModel* m = model.get();
    // The ROM is described by setting the fields directly; the test creates no file at that path.
    m->bios_usable = 1;
    m->rom_loaded = 1;
    std::strcpy(m->rom_path, "/tmp/game.gba");
    std::strcpy(m->rom_size_text, "1 KB");
    std::strcpy(m->rom_sha1_hex, "0123456789abcdef0123456789abcdef01234567");
    // The page state is reached without a model argument, so a fresh model alone does not clear
    // it.
    netplay_reset_pages();
    NetplayPageServices svc;
    svc.probe_bind_address = th::probe_bind_address;
    svc.udp_port_free = th::udp_port_free;
    svc.find_free_port = th::udp_find_free_port;
    svc.settings_root = dir.path;
    netplay_set_page_services(&svc);
    // A reference into the model's own state, so these edits need no writing back.
    online::OnlineState& s = netplay_state(m);
    std::snprintf(s.player_name, sizeof s.player_name, "Ann");
    s.netplay_mode = 2;
    server.set_value("sign_in_state", 2);
    std::vector<std::vector<uint8_t>> lobbies;
    // Distinct names let the recorder lookup pick out row 0. One of two seats is taken in each
    // lobby, and latencies run from 20 to 25.
    for (int i = 0; i < 6; ++i) {
        CorvaneLauncherCNetplayLobby l{};
        std::snprintf(l.id, sizeof l.id, "lobby-%d", i);
        std::snprintf(l.name, sizeof l.name, "Evening race %d", i);
        l.players = 1;
        l.max_players = 2;
        l.latency_ms = 20 + i;
        lobbies.push_back(bytes_of(l));
    }
    server.set_records("lobby", lobbies);

    // The browser: its Host Lobby button is the accent gradient, the first row's Join a button.
    Shot browser = shoot(m, theme, 3);
    ASSERT_FALSE(browser.px.empty()) << SDL_GetError();
    EXPECT_EQ(m->screen, 3);
    const UiRecordEntry* host_btn = browser.find("play_button", "##np_host Host Lobby");
    const UiRecordEntry* join = browser.find("button", "Join");
    const UiRecordEntry* row = browser.find("text", "Evening race 0");
    ASSERT_TRUE(host_btn && join && row);
    const float* accent = theme.colours[kColAccent];
    const float* accent_low = theme.colours[kColAccentLow];
    // Samples lie 3 pixels inside the top and bottom edges, where the gradient has already moved a
    // little from its end colours; the tolerance of 60 is spread over three channels.
    const uint8_t* top = browser.at(host_btn->x0 + 20, host_btn->y0 + 3);
    const uint8_t* bottom = browser.at(host_btn->x0 + 20, host_btn->y1 - 3);
    EXPECT_LT(distance(top, accent), 60) << "the gradient starts at the accent colour";
    EXPECT_LT(distance(bottom, accent_low), 60) << "and ends at its low shade";
    // Compares a point 4 pixels inside the button's left edge with one 12 pixels outside it at the
    // same height, so no exact theme colour is needed.
    const uint8_t* join_fill = browser.at(join->x0 + 4, (join->y0 + join->y1) / 2);
    const uint8_t* beside = browser.at(join->x0 - 12, (join->y0 + join->y1) / 2);
    EXPECT_GT(std::abs(int(join_fill[0]) - int(beside[0])) + std::abs(int(join_fill[1]) - int(beside[1])) +
                  std::abs(int(join_fill[2]) - int(beside[2])),
              8)
        << "the Join button stands out of its row";
    bool ink = false;  // the lobby name is drawn: some pixel in its box is near the text colour
    const float* text_colour = theme.colours[kColText];
    for (float x = row->x0; x < row->x1 && !ink; x += 1)
        for (float y = row->y0; y < row->y1 && !ink; y += 1)
            ink = distance(browser.at(x, y), text_colour) < 90;
    EXPECT_TRUE(ink);

    // The room: the red Leave Lobby and the host's PLAY.
    CorvaneLauncherCNetplayMember a{}, b{};
    a.slot = 0;
    std::snprintf(a.name, sizeof a.name, "Ann");
    a.is_self = a.is_host = a.ready = 1;
    b.slot = 1;
    std::snprintf(b.name, sizeof b.name, "Bea");
    b.ready = 1;
    b.latency_ms = 40;
    // The server's state changes between the shots, and the second run still asks for screen 3;
    // the move to 7 has to happen within its four frames.
    server.set_records("member", {bytes_of(a), bytes_of(b)});
    server.set_value("in_lobby", 1);
    server.set_value("is_host", 1);
    Shot room = shoot(m, theme, 3);
    ASSERT_FALSE(room.px.empty());
    EXPECT_EQ(m->screen, 7) << "the frame moved to the room";
    const UiRecordEntry* leave = room.find("button", "Leave Lobby");
    const UiRecordEntry* play = room.find("play_button", "##lobby_play PLAY");
    const UiRecordEntry* bea = room.find("text", "Bea");
    ASSERT_TRUE(leave && play && bea);
    // Both members are marked ready and the local one is host; if PLAY is disabled anyway, its
    // tooltip is printed with the failure.
    EXPECT_FALSE(play->disabled) << play->tooltip;
    const uint8_t* red = room.at(leave->x0 + 6, (leave->y0 + leave->y1) / 2);
    // The channels are compared with each other, not with a fixed shade: (200, 60, 70) passes,
    // since 200 exceeds both 140 and 130.
    EXPECT_GT(int(red[0]), int(red[1]) + 80) << "Leave Lobby is red";
    EXPECT_GT(int(red[0]), int(red[2]) + 60);
    EXPECT_LT(distance(room.at(play->x0 + 20, play->y0 + 3), accent), 60);

    // Clears the shared page state and drops the pointer to the local `svc` before it goes out of
    // scope.
    netplay_reset_pages();
    netplay_set_page_services(nullptr);
}
