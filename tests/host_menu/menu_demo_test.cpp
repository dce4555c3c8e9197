// The menu played over the demo program on the test's own Xvfb: Escape opens it, the arrows and
// Return turn Graphics > Scanlines on, and after closing it the window shows darkened rows and
// config.ini beside the program keeps the choice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "xcapture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

pid_t spawn(const std::vector<std::string>& args, const fs::path& out_dir, bool search_path) {
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (out_dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (out_dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, out_dir.c_str());
    pid_t pid = -1;
    const int rc = search_path ? posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ)
                               : posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

int wait_exit(pid_t pid, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int xdotool(const std::vector<std::string>& args, std::string* first_line = nullptr) {
    std::vector<std::string> all = {"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    const fs::path out = fs::temp_directory_path() / ("menu_xdotool_" + std::to_string(getpid()));
    fs::create_directories(out);
    const int code = wait_exit(spawn(all, out, true), 30);
    if (first_line) {
        std::ifstream in(out / "out.txt");
        std::getline(in, *first_line);
    }
    fs::remove_all(out);
    return code;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Source rows (four window rows each at scale 4) whose last window row is darker than its first,
// counted over the lit pixels of one column.
int darkened_rows(const vantor::xcapture::Capture& c, int x) {
    int n = 0;
    for (int k = 0; k + 1 < c.height / 4; ++k) {
        const int top = c.r(x, 4 * k) + c.g(x, 4 * k) + c.b(x, 4 * k);
        const int low = c.r(x, 4 * k + 3) + c.g(x, 4 * k + 3) + c.b(x, 4 * k + 3);
        if (top > 60 && low < top * 3 / 4) ++n;
    }
    return n;
}

TEST(MenuOverDemo, ScanlinesTurnedOnInTheMenuShowAndPersist) {
    const fs::path dir = fs::temp_directory_path() / ("menu_demo_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::create_symlink(VANTOR_DEMO_PROGRAM, dir / "demo");
    std::ofstream(dir / "config.ini") << "[Launcher]\nscanlines = 0\n";
    const pid_t pid = spawn({(dir / "demo").string(), "--bios", VANTOR_DEMO_BIOS, "--rom", VANTOR_DEMO_ROM, "--window",
                             "--scale", "4", "--frames", "900", "--quiet"},
                            dir, false);
    ASSERT_GT(pid, 0);
    std::string id;
    ASSERT_EQ(xdotool({"search", "--sync", "--name", "."}, &id), 0);
    ASSERT_EQ(xdotool({"windowfocus", "--sync", id}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    vantor::xcapture::Capture before, after;
    std::string error;
    ASSERT_TRUE(vantor::xcapture::capture_window(nullptr, "", true, 10000, &before, &error)) << error;
    ASSERT_EQ(before.width, 960);

    // Escape opens the menu on its section list: Display, Graphics, ...; Graphics holds
    // Integer scaling, Linear filter, Scanlines.
    for (const char* k : {"Escape", "Down", "Return", "Down", "Down"}) {
        ASSERT_EQ(xdotool({"key", k}), 0) << k;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    vantor::xcapture::Capture selected, open;
    ASSERT_TRUE(vantor::xcapture::capture_window(nullptr, "", true, 10000, &selected, &error)) << error;
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    // "Saved" appears in the accent colour in the footer (the 640 - 48 high window's last rows)
    // for 1.5 s; a slow machine may take a few frames to show it.
    auto accent_in_footer = [](const vantor::xcapture::Capture& c) {
        int n = 0;
        for (int y = 616 - 70; y < 616; ++y)
            for (int x = 90; x < 870; ++x)
                if (std::abs(c.r(x, y) - 118) < 12 && std::abs(c.g(x, y) - 109) < 12 && std::abs(c.b(x, y) - 241) < 12)
                    ++n;
        return n;
    };
    const int accent_before = accent_in_footer(selected);
    for (int tries = 0; tries < 20; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        ASSERT_TRUE(vantor::xcapture::capture_window(nullptr, "", true, 10000, &open, &error)) << error;
        if (accent_in_footer(open) > accent_before + 20) break;
    }
    EXPECT_GT(accent_in_footer(open), accent_before + 20) << "the \"Saved\" toast";
    // The game is dimmed around the menu window (960 - 780) / 2 = 90 columns each side.
    const int x = 40;
    int lit_before = 0, lit_open = 0;
    for (int y = 0; y < 640; ++y) {
        lit_before += before.r(x, y) + before.g(x, y) + before.b(x, y);
        lit_open += open.r(x, y) + open.g(x, y) + open.b(x, y);
    }
    EXPECT_LT(lit_open, lit_before * 2 / 3) << "dimmed by black at alpha 150";
    for (int tries = 0; tries < 50 && slurp(dir / "config.ini").find("scanlines = 1") == std::string::npos; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(slurp(dir / "config.ini").find("scanlines = 1"), std::string::npos) << slurp(dir / "err.txt");

    for (const char* k : {"Escape", "Escape"}) {
        ASSERT_EQ(xdotool({"key", k}), 0) << k;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    auto shaded_rows = [](const vantor::xcapture::Capture& c) {
        int n = 0;
        for (int cx : {100, 300, 480, 700, 860}) n += darkened_rows(c, cx);
        return n;
    };
    int shaded = 0;
    for (int tries = 0; tries < 40 && shaded <= 40; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(vantor::xcapture::capture_window(nullptr, "", true, 10000, &after, &error)) << error;
        shaded = shaded_rows(after);
    }
    const int base = shaded_rows(before);
    EXPECT_EQ(base, 0) << "no scanlines at the start";
    EXPECT_GT(shaded, 40) << "darkened rows after the menu turned scanlines on";

    EXPECT_EQ(wait_exit(pid, 60), 0) << slurp(dir / "err.txt");
    const std::string config = slurp(dir / "config.ini");
    EXPECT_NE(config.find("[Launcher]"), std::string::npos);
    EXPECT_NE(config.find("scanlines = 1"), std::string::npos) << config;
    fs::remove_all(dir);
}

}  // namespace
