// The real program's front page by keyboard alone, under this process's Xvfb with xdotool: from
// the start, Tab walks every control of the page in reading order with the navigation frame on
// the focused one only (Settings, Mods, Browse For ROM, the save's Import, the controller combo,
// Configure, "Skip launcher on boot", PLAY; the save's Clear is skipped while disabled), Tab
// past PLAY comes round again, Shift+Tab goes back, and Space on PLAY starts the game.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher_program.h"
#include "test_process.h"
#include "xcapture.h"

namespace fs = std::filesystem;

namespace {

struct Box {
    const char* name;
    int x0, y0, x1, y1;  // the control at the default 1100 x 880 window
};
// In Tab order.
const Box kStops[] = {
    {"Settings", 850, 30, 960, 64},          {"Mods", 966, 30, 1076, 64},
    {"Browse For ROM", 48, 588, 400, 622},   {"Import", 224, 668, 308, 698},
    {"controller combo", 464, 290, 1052, 322}, {"Configure", 464, 343, 754, 375},
    {"Skip launcher on boot", 24, 810, 58, 843}, {"PLAY", 866, 798, 1076, 842},
};

// Pixels of the navigation frame's cyan in the bands just above and below the control (the
// frame is drawn 3 to 5 px outside it; side by side controls would share vertical bands).
int frame_pixels(const vantor::xcapture::Capture& c, const Box& b) {
    int n = 0;
    for (int y : {b.y0 - 6, b.y0 - 5, b.y0 - 4, b.y0 - 3, b.y0 - 2, b.y1 + 1, b.y1 + 2, b.y1 + 3, b.y1 + 4, b.y1 + 5})
        for (int x = b.x0; x < b.x1; ++x) {
            if (x < 0 || y < 0 || x >= c.width || y >= c.height) continue;
            n += c.g(x, y) > 160 && c.b(x, y) > 160 && c.r(x, y) < 130 ? 1 : 0;
        }
    return n;
}

}  // namespace

TEST(KeyboardProgram, TabReachesEveryControlAndSpacePlays) {
    using vantor::test::xdotool;
    vantor::testing::ProgramCopy copy("lshell_keys_", VANTOR_PROGRAM, "QuillmoorCorvane");
    std::ofstream(copy.root / "rom.cfg") << VANTOR_DEMO_ROM << "\n";
    std::ofstream(copy.root / "bios.cfg") << VANTOR_TEST_BIOS << "\n";
    vantor::test::Child game({{(copy.root / "QuillmoorCorvane").native(), "--launcher", "--frames", "60"},
                              vantor::testing::launcher_child_environment(copy.home.native()), copy.work,
                              copy.root / "out.txt", copy.root / "err.txt"});
    ASSERT_TRUE(game.started());
    std::string id;
    ASSERT_EQ(xdotool({"search", "--sync", "--name", "Launcher"}, &id), 0);
    ASSERT_EQ(xdotool({"windowfocus", "--sync", id}), 0);
    // Keys only once the page is drawn (PLAY in the accent's violet): a Tab before the first
    // frame has no controls to walk.
    bool drawn = false;
    {
        vantor::xcapture::Capture c;
        std::string error;
        const Box& play = kStops[7];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!drawn && std::chrono::steady_clock::now() < deadline) {
            if (vantor::xcapture::capture_window(nullptr, "", true, 5000, &c, &error) && c.width == 1100) {
                int violet = 0;
                for (int y = play.y0 + 4; y < play.y1 - 4; ++y)
                    for (int x = play.x0 + 4; x < play.x1 - 4; ++x)
                        violet += c.b(x, y) > c.g(x, y) + 40 && c.r(x, y) > c.g(x, y) ? 1 : 0;
                drawn = violet > 3000;
            }
            if (!drawn) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_TRUE(drawn) << "the launcher's page did not appear in 30 s";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // Presses `key`, then waits (at most 10 s) for the frame to sit on `want` alone.
    auto press_until_on = [&](const char* key, const Box& want) {
        EXPECT_EQ(xdotool({"key", key}), 0);
        vantor::xcapture::Capture c;
        std::string error;
        int on = 0, elsewhere = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!vantor::xcapture::capture_window(nullptr, "", true, 5000, &c, &error)) break;
            on = frame_pixels(c, want);
            elsewhere = 0;
            for (const Box& b : kStops)
                if (&b != &want) elsewhere += frame_pixels(c, b) > 20 ? 1 : 0;
            if (on > 2 * (want.x1 - want.x0) && elsewhere == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << key << ": no frame on " << want.name << " alone (" << on << " frame pixels there, "
                      << elsewhere << " other controls framed) " << error;
        return false;
    };
    for (const Box& b : kStops) ASSERT_TRUE(press_until_on("Tab", b));
    ASSERT_TRUE(press_until_on("Tab", kStops[0])) << "round again";
    ASSERT_TRUE(press_until_on("shift+Tab", kStops[7])) << "and back";
    // Space held as a person holds it: ImGui takes a press and its release that land in the same
    // frame (a busy frame on a loaded machine) as no press at all.
    ASSERT_EQ(xdotool({"keydown", "space"}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_EQ(xdotool({"keyup", "space"}), 0);
    const vantor::test::ExitStatus end = game.wait_status(60);
    ASSERT_FALSE(end.timed_out) << "the game did not end";
    EXPECT_EQ(end.code, 0) << vantor::test::slurp(copy.root / "err.txt");
    EXPECT_NE(vantor::test::slurp(copy.root / "out.txt").find("rom_loaded sha1="), std::string::npos)
        << vantor::test::slurp(copy.root / "out.txt");
}
