// The menu played over the demo program on the test's own Xvfb: Escape opens it, the arrows and
// Return turn Graphics > Scanlines on, and after closing it the window shows darkened rows and
// config.ini beside the program keeps the choice.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"
#include "test_process.h"
#include "xcapture.h"

namespace {

namespace fs = std::filesystem;
using vantor::test::slurp;
using vantor::test::xdotool;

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
    const vantor::test::TempDir scratch("menu_demo_");
    const fs::path& dir = scratch.path;
    fs::create_symlink(VANTOR_DEMO_PROGRAM, dir / "demo");
    std::ofstream(dir / "config.ini") << "[Launcher]\nscanlines = 0\n";
    vantor::test::Child demo({{(dir / "demo").string(), "--bios", VANTOR_DEMO_BIOS, "--rom", VANTOR_DEMO_ROM, "--window",
                               "--scale", "4", "--frames", "900", "--quiet"},
                              vantor::test::environment_with({}),
                              dir,
                              dir / "out.txt",
                              dir / "err.txt"});
    ASSERT_TRUE(demo.started());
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

    EXPECT_EQ(demo.wait(60), 0) << slurp(dir / "err.txt");
    const std::string config = slurp(dir / "config.ini");
    EXPECT_NE(config.find("[Launcher]"), std::string::npos);
    EXPECT_NE(config.find("scanlines = 1"), std::string::npos) << config;
}

}  // namespace
