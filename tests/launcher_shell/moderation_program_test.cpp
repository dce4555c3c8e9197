// The ignore/block list through the running launcher test host (`--netplay`, its lobby server
// on 127.0.0.1) under this process's Xvfb: the "moderation.ini" beside the program is read at
// start-up and applied to a listed account (hidden from PLAYERS ONLINE, sent as the block list);
// blocking another player from the name's menu (a right-click and a click through xdotool)
// rewrites the file at once, and the next start reads both entries back.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launcher_program.h"
#include "test_process.h"

namespace fs = std::filesystem;

namespace {

struct HostCopy : vantor::testing::ProgramCopy {
    HostCopy() : vantor::testing::ProgramCopy("lshell_moderation_", VANTOR_PROGRAM, "QuillmoorCorvane") {
        add_program(VANTOR_TEST_HOST, "test_host");
    }
};

// The dashboard's NETPLAY, the "Online Netplay" card and "Sign in with Discord": the lobby
// browser with its PLAYERS ONLINE column (Ann, Bea, Cal, Dov, Eli; one row of 26 px each).
constexpr const char* kToBrowser = "wait:5;click:768,820;wait:5;click:678,300;wait:5;click:144,269;wait:10;";
constexpr int kRowTop = 156, kRowHeight = 26;

// Bright (text) pixels of a name cell of PLAYERS ONLINE, row 0 = Ann.
int name_ink(const fs::path& png, int row) {
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(png.c_str(), &w, &h, &n, 3);
    if (!px) return -1;
    int count = 0;
    for (int y = kRowTop + row * kRowHeight; y < kRowTop + (row + 1) * kRowHeight && y < h; ++y)
        for (int x = 785; x < 900 && x < w; ++x) {
            const unsigned char* p = px + (size_t(y) * size_t(w) + size_t(x)) * 3;
            count += p[0] + p[1] + p[2] > 3 * 150 ? 1 : 0;
        }
    stbi_image_free(px);
    return count;
}

std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out = "x";
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace

TEST(ModerationProgram, ListReadAppliedAndRewrittenByTheRunningLauncher) {
    using vantor::test::xdotool;
    HostCopy copy;
    const fs::path list = copy.root / "moderation.ini";
    vantor::test::spit(list, "[blocked]\nacct-cal = Cal\n");

    // First run: Cal is blocked from the file. The browser is shot, then the run waits for the
    // pointer.
    const fs::path first = copy.root / "first.png";
    std::vector<std::string> env = vantor::testing::launcher_child_environment(copy.home.native());
    env.push_back(std::string("KEZ_SCRIPT=") + kToBrowser + "shot:" + first.native() + ";wait:1000000");
    vantor::test::Child host(
        {{(copy.root / "test_host").native(), "--netplay"}, env, copy.work, copy.root / "out1.txt", copy.root / "err1.txt"});
    ASSERT_TRUE(host.started());
    const bool shown = vantor::test::poll_while_running(host, 60, 50, [&] { return fs::exists(first); });
    ASSERT_TRUE(shown) << (host.running() ? "no shot in 60 s" : "the host ended: ") << vantor::test::slurp(copy.root / "err1.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the PNG is written whole
    EXPECT_GT(name_ink(first, 1), 40) << "Bea is listed";
    EXPECT_EQ(name_ink(first, 2), 0) << "blocked Cal is not";
    EXPECT_GT(name_ink(first, 3), 40) << "Dov is listed";

    // Dov's name menu (right-click), then "Block Player" (its second item, 93 px below the click).
    std::string id;
    ASSERT_EQ(xdotool({"search", "--sync", "--name", "Launcher Test Host"}, &id), 0);
    const int dov_y = kRowTop + 3 * kRowHeight + 13;
    ASSERT_EQ(xdotool({"mousemove", "--window", id, "800", std::to_string(dov_y), "click", "3"}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(xdotool({"mousemove", "--window", id, "865", std::to_string(dov_y + 93), "click", "1"}), 0);
    const bool written = vantor::test::poll_while_running(
        host, 30, 50, [&] { return vantor::test::slurp(list).find("acct-dov") != std::string::npos; });
    EXPECT_TRUE(written) << "the file after the click:\n" << vantor::test::slurp(list);
    host.stop();
    const std::string text = vantor::test::slurp(list);
    EXPECT_EQ(text.rfind("# Players you have chosen not to hear from, or not to meet.\n", 0), 0u) << text;
    const std::string tail = "\n[blocked]\nacct-cal = Cal\nacct-dov = Dov\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;

    // Second run: both read back; both rows hidden and both ids sent to the lobby server.
    const fs::path second = copy.root / "second.png";
    const vantor::testing::ProgramRun r =
        copy.run("test_host", {"--netplay"}, {std::string("KEZ_SCRIPT=") + kToBrowser + "shot:" + second.native() + ";quit"}, 120);
    ASSERT_NE(r.err, "timeout");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.out.find("  call set_block_list " + hex("acct-cal;acct-dov") + "\n"), std::string::npos) << r.out;
    EXPECT_GT(name_ink(second, 1), 40) << "Bea is listed";
    EXPECT_EQ(name_ink(second, 2), 0) << "Cal is not";
    EXPECT_EQ(name_ink(second, 3), 0) << "nor Dov";
    EXPECT_EQ(vantor::test::slurp(list), text) << "reading does not rewrite";
}
