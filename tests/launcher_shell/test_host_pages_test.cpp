// The launcher test host's netplay and memory-card switches end to end under this process's
// Xvfb: `--netplay` with its scripted lobby server on 127.0.0.1, driven by KEZ_SCRIPT from the
// dashboard's NETPLAY through the netplay home and SIGN IN to the lobby browser and a room; and
// `--cards DIR` from the PS1 saves tile to the Memory Card Manager over the cards in DIR.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "launcher_program.h"
#include "test_process.h"

namespace fs = std::filesystem;

namespace {

// The program copy with the launcher test host beside it (the assets come with the program).
struct HostCopy : vantor::testing::ProgramCopy {
    HostCopy() : vantor::testing::ProgramCopy("lshell_pages_", VANTOR_PROGRAM, "QuillmoorCorvane") {
        add_program(VANTOR_TEST_HOST, "test_host");
    }
    vantor::testing::ProgramRun run_host(const std::vector<std::string>& args, const std::string& script) const {
        return run("test_host", args, {"KEZ_SCRIPT=" + script}, 120);
    }
};

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    explicit Image(const fs::path& png) {
        int n = 0;
        if (unsigned char* px = stbi_load(png.c_str(), &width, &height, &n, 3)) {
            rgb.assign(px, px + size_t(width) * size_t(height) * 3);
            stbi_image_free(px);
        }
    }
    // Pixels of the box (x0, y0)-(x1, y1) that `pick` accepts.
    int count(int x0, int y0, int x1, int y1, const std::function<bool(const unsigned char*)>& pick) const {
        int n = 0;
        for (int y = y0; y < y1 && y < height; ++y)
            for (int x = x0; x < x1 && x < width; ++x) n += pick(&rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]) ? 1 : 0;
        return n;
    }
};

// Text ink on the dark themes: a bright pixel.
bool bright(const unsigned char* p) { return p[0] + p[1] + p[2] > 3 * 150; }
// The hues of the themes' accents and state colours.
bool violet(const unsigned char* p) { return p[2] > p[1] + 80 && p[0] > p[1]; }      // the GBA accent
bool blue(const unsigned char* p) { return p[2] > p[0] + 120 && p[2] > p[1] + 60; }  // the PS1 accent
bool green(const unsigned char* p) { return p[1] > p[0] + 80 && p[1] > p[2] + 30; }  // ok
bool reddish(const unsigned char* p) { return p[0] > p[1] + 60 && p[0] > p[2] + 40; }

}  // namespace

TEST(TestHostPages, NetplayFromDashboardToLobbyBrowserAndRoom) {
    HostCopy copy;
    // A network settings file of an earlier run names a port nobody listens on now; the host
    // puts this run's server in its place and keeps the other two lines.
    fs::create_directories(copy.work / "saves/netplay");
    vantor::test::spit(copy.work / "saves/netplay/network settings",
                       "lobby_url=tcp://127.0.0.1:1\npreferred_ip=10.0.0.7\npreferred_port=7790\n");
    const fs::path browser = copy.root / "browser.png", room = copy.root / "room.png";
    // NETPLAY, "Online Netplay", "Sign in with Discord", the first lobby's Join, then "Later" in
    // the room's "Game ROM needed" (the host has no ROM).
    const std::string script = "wait:5;click:" VANTOR_PAGES_NETPLAY ";wait:5;click:" VANTOR_PAGES_ONLINE
                               ";wait:5;click:" VANTOR_PAGES_SIGN_IN ";wait:10;shot:" + browser.native() +
                               ";click:" VANTOR_PAGES_JOIN ";wait:10;click:" VANTOR_PAGES_LATER ";wait:5;shot:" +
                               room.native() + ";quit";
    const auto r = copy.run_host({"--netplay"}, script);
    ASSERT_NE(r.err, "timeout");
    EXPECT_EQ(r.code, 1) << r.err;  // closed by the script, nothing launched
    ASSERT_TRUE(fs::exists(browser) && fs::exists(room)) << r.out << r.err;

    // The pages asked the lobby server over the socket for the browser's records and the join.
    for (const char* asked : {"call begin_sign_in", "call refresh_lobbies", "count lobby", "get lobby 3",
                              "count player", "get server_chat 2", "call join_lobby x6c6f6262792d31 ", "count member",
                              "get member 1", "count chat"})
        EXPECT_NE(r.out.find(std::string("  ") + asked), std::string::npos) << asked << "\n" << r.out;
    const size_t url_at = r.out.find("lobby server tcp://127.0.0.1:");
    ASSERT_NE(url_at, std::string::npos) << r.out;
    const std::string url = r.out.substr(url_at + 13, r.out.find('\n', url_at) - url_at - 13);
    EXPECT_EQ(vantor::test::slurp(copy.work / "saves/netplay/network settings"),
              "lobby_url=" + url + "\npreferred_ip=10.0.0.7\npreferred_port=7790\n");

    // The browser: four lobby rows with their names, nothing below them in the list.
    const Image b(browser);
    ASSERT_EQ(b.width, 1100);
    for (int row = 0; row < 4; ++row) {
        const int y0 = 184 + row * 38;
        EXPECT_GT(b.count(44, y0, 340, y0 + 32, bright), 150) << "lobby row " << row;
        EXPECT_GT(b.count(660, y0, 716, y0 + 32, bright), 40) << "Join of row " << row;
    }
    EXPECT_EQ(b.count(24, 345, 740, 520, bright), 0) << "no fifth row";
    // The players online column (five names) and the three server chat lines.
    EXPECT_GT(b.count(785, 160, 900, 285, bright), 200);
    EXPECT_GT(b.count(40, 595, 700, 675, bright), 400);
    // Host Lobby in the accent colour of this theme.
    EXPECT_GT(b.count(30, 802, 210, 838, violet), 2000);

    // The room: its two seats, the chat and the red Leave Lobby.
    const Image m(room);
    ASSERT_EQ(m.width, 1100);
    EXPECT_GT(m.count(110, 183, 200, 205, bright), 40) << "P1 Bea";
    EXPECT_GT(m.count(110, 229, 200, 251, bright), 40) << "P2 Ann";
    EXPECT_GT(m.count(715, 185, 1000, 240, bright), 300) << "the room chat";
    EXPECT_GT(m.count(30, 802, 168, 838, reddish), 2000) << "Leave Lobby";
}

TEST(TestHostPages, CardsFromSavesTileToManager) {
    HostCopy copy;
    // One card file that is not a card; the host tops the folder up with one new empty card.
    const fs::path dir = copy.work / "cards";
    fs::create_directories(dir);
    vantor::test::spit(dir / "broken.mcd", "not a memory card");
    const fs::path tile = copy.root / "tile.png", manager = copy.root / "manager.png";
    const std::string script = "wait:8;shot:" + tile.native() + ";click:" VANTOR_PAGES_OPEN_MANAGER ";wait:8;shot:" +
                               manager.native() + ";quit";
    const auto r = copy.run_host({"--cards", dir.native()}, script);
    ASSERT_NE(r.err, "timeout");
    EXPECT_EQ(r.code, 1) << r.err;
    ASSERT_TRUE(fs::exists(tile) && fs::exists(manager)) << r.out << r.err;
    EXPECT_EQ(vantor::test::slurp(dir / "broken.mcd"), "not a memory card");
    const std::string made = vantor::test::slurp(dir / "Memory Card 1.mcd");
    ASSERT_EQ(made.size(), 131072u);
    EXPECT_EQ(made.substr(0, 2), "MC");
    EXPECT_FALSE(fs::exists(dir / "Memory Card 2.mcd"));
    EXPECT_NE(r.out.find("memory card 1 " + (dir / "broken.mcd").native()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("memory card 2 " + (dir / "Memory Card 1.mcd").native()), std::string::npos) << r.out;

    // The saves tile: both slots enabled (the checkmarks and file names in the accent colour)
    // and the manager's button.
    const Image t(tile);
    ASSERT_EQ(t.width, 1100);
    EXPECT_GT(t.count(566, 567, 598, 599, blue), 60) << "slot 1 enabled";
    EXPECT_GT(t.count(874, 567, 906, 599, blue), 60) << "slot 2 enabled";
    EXPECT_GT(t.count(564, 610, 740, 630, blue), 100) << "broken.mcd";
    EXPECT_GT(t.count(872, 610, 1040, 630, blue), 150) << "Memory Card 1.mcd";
    EXPECT_GT(t.count(450, 498, 660, 520, bright), 200) << "Open Memory Card Manager";

    // The manager: the new card valid (in the ok colour) in the second pane, none in the first,
    // whose file is refused in the status line.
    const Image m(manager);
    ASSERT_EQ(m.width, 1100);
    EXPECT_GT(m.count(580, 297, 1040, 318, green), 150) << "card 2 valid";
    EXPECT_EQ(m.count(40, 150, 540, 800, green), 0) << "card 1 is not";
    EXPECT_GT(m.count(30, 816, 700, 840, bright), 300) << "the refusal";
}

// `--all-rows`: the rows other consoles' hosts ask for, in the shipped test host. The dashboard
// has the descriptor's Credits button; the settings page shows the full display layout with the
// aspect row's "EXPERIMENTAL" tag in the warning colour and the render-thread rows.
TEST(TestHostPages, AllRowsDashboardAndSettings) {
    HostCopy copy;
    const fs::path dash = copy.root / "dash.png", settings = copy.root / "settings.png", credits = copy.root / "credits.png";
    const std::string script = "wait:8;shot:" + dash.native() + ";click:" VANTOR_PAGES_SETTINGS ";wait:8;shot:" +
                               settings.native() + ";click:" VANTOR_PAGES_BACK ";wait:4;click:" VANTOR_PAGES_CREDITS
                               ";wait:8;shot:" + credits.native() + ";quit";
    const auto r = copy.run_host({"--all-rows"}, script);
    ASSERT_NE(r.err, "timeout");
    ASSERT_TRUE(fs::exists(dash) && fs::exists(settings) && fs::exists(credits)) << r.out << r.err;
    const Image d(dash), s(settings), c(credits);
    ASSERT_EQ(d.width, 1100);
    EXPECT_GT(d.count(VANTOR_PAGES_CREDITS_BOX, bright), 60) << "the Credits button";
    EXPECT_GT(s.count(VANTOR_PAGES_EXPERIMENTAL_BOX, [](const unsigned char* p) { return p[0] > 180 && p[1] > 110 && p[2] < 90; }),
              80)
        << "EXPERIMENTAL in the warning colour";
    EXPECT_GT(c.count(VANTOR_PAGES_CREDITS_TEXT_BOX, bright), 200) << "the host's credits text";
}
