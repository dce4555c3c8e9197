// The demo program run windowed on the test's own Xvfb: a real key held through XTEST moves the
// demo's square (its x position in external work RAM, read from the memory trace) and reaches
// the key input register (the key trace); keybinds.ini beside the program rebinds the keys.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"
#include "test_process.h"

namespace {

namespace fs = std::filesystem;
using vantor::test::slurp;
using vantor::test::xdotool;

// The last value the trace gives the byte at `address`, or -1.
int last_byte(const std::string& trace, unsigned address) {
    char want[40];
    std::snprintf(want, sizeof want, "\"adr\":\"0x%08x\"", address);
    int value = -1;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (line.find(want) == std::string::npos) continue;
        const size_t v = line.find("\"val\":\"");
        if (v != std::string::npos) value = int(std::strtol(line.c_str() + v + 7, nullptr, 16));
    }
    return value;
}

class WindowedInput : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings folder is the program's own: a link in the test folder puts it here.
        fs::create_symlink(VANTOR_DEMO_PROGRAM, dir_ / "demo");
    }

    // Runs the demo windowed, holds `key` through XTEST for a while, returns the square's x.
    int run_holding(const char* key) {
        vantor::test::Child demo(
            {{(dir_ / "demo").string(), "--bios", VANTOR_DEMO_BIOS, "--rom", VANTOR_DEMO_ROM, "--window", "--frames", "420",
              "--quiet"},
             vantor::test::environment_with({"VANTOR_WRAM_TRACE=" + (dir_ / "trace.jsonl").string(),
                                             "VANTOR_WRAM_TRACE_LO=0x0200000C", "VANTOR_WRAM_TRACE_HI=0x0200000C",
                                             "VANTOR_INPUT_RECORD=" + (dir_ / "keys.csv").string()}),
             dir_, dir_ / "out.txt", dir_ / "err.txt"});
        EXPECT_TRUE(demo.started());
        std::string id;
        EXPECT_EQ(xdotool({"search", "--sync", "--name", "."}, &id), 0);
        EXPECT_EQ(xdotool({"windowfocus", "--sync", id}), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(xdotool({"keydown", key}), 0);
        // Long enough for 10 moved frames on an instrumented build of a loaded host; the square
        // stops at the right edge, so a fast run cannot overshoot.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_EQ(xdotool({"keyup", key}), 0);
        EXPECT_EQ(demo.wait(60), 0) << slurp(dir_ / "err.txt");
        return last_byte(slurp(dir_ / "trace.jsonl"), 0x0200000C);
    }
    vantor::test::TempDir scratch_{"windowed_input_"};
    const fs::path dir_ = scratch_.path;
};

TEST_F(WindowedInput, HeldRightMovesTheSquare) {
    const int x = run_holding("Right");
    EXPECT_GT(x, 116 + 20) << "the square starts at x 116 and moves 2 per frame while Right is held";
    EXPECT_NE(slurp(dir_ / "keys.csv").find(",0x03EF"), std::string::npos) << "KEYINPUT with Right pressed";
    EXPECT_TRUE(fs::exists(dir_ / "input.ini")) << "the controller bindings file is created beside the program";
}

TEST_F(WindowedInput, KeybindsBesideTheProgramRebindTheKeys) {
    std::ofstream(dir_ / "keybinds.ini") << "[player1]\nright = D\n";
    const int x = run_holding("d");
    EXPECT_GT(x, 116 + 20);
}

}  // namespace
