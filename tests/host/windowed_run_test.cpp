// The still-picture program run windowed on the test's own Xvfb: its window, read back through
// the X server, equals the headless frame dump enlarged by nearest; the start-up and end lines;
// closing the window ends the run with the save written; the loop's numbered frame dumps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/screen_color.h"
#include "test_files.h"
#include "test_process.h"
#include "xcapture.h"
#include "xvfb_display.h"

namespace {

namespace fs = std::filesystem;
using vantor::xcapture::Capture;

class WindowedRun : public ::testing::Test {
protected:
    void SetUp() override { std::ofstream(dir_ / "bios.bin", std::ios::binary) << std::string(0x4000, '\0'); }

    std::vector<std::string> base() const {
        return {"--bios", (dir_ / "bios.bin").string(), "--rom", VANTOR_STILL_ROM, "--bios-skip-intro"};
    }

    // Starts the program; its output goes to out.txt and err.txt in the test folder.
    vantor::test::Child start(const char* program, std::vector<std::string> args,
                              const std::vector<std::string>& env = {}) {
        args.insert(args.begin(), program);
        vantor::test::Child child(
            {std::move(args), vantor::test::environment_with(env), dir_, dir_ / "out.txt", dir_ / "err.txt"});
        EXPECT_TRUE(child.started()) << program;
        return child;
    }
    std::string text(const char* name) const { return vantor::test::slurp(dir_ / name); }
    // The headless frame dump of the same program and options.
    Capture headless(const char* program, std::vector<std::string> extra) {
        std::vector<std::string> args = base();
        args.insert(args.end(), extra.begin(), extra.end());
        for (const char* a : {"--no-window", "--frames", "90", "--dump-png", "headless.png"}) args.push_back(a);
        EXPECT_EQ(start(program, args).wait(60), 0) << text("err.txt");
        Capture c;
        EXPECT_TRUE(vantor::xcapture::read_png((dir_ / "headless.png").string(), &c));
        return c;
    }
    // Runs windowed and captures the window once the picture has settled: until `settled` holds
    // for a capture (or, without one, after a fixed wait), as long as the run goes on. A loaded
    // machine may take longer than usual to map the window and draw its first frames.
    Capture windowed(const char* program, std::vector<std::string> extra, const std::vector<std::string>& env = {},
                     const std::function<bool(const Capture&)>& settled = {}) {
        std::vector<std::string> args = base();
        args.insert(args.end(), extra.begin(), extra.end());
        for (const char* a : {"--window", "--frames", "150"}) args.push_back(a);
        vantor::test::Child run = start(program, args, env);
        std::this_thread::sleep_for(std::chrono::milliseconds(settled ? 300 : 1200));
        Capture c;
        std::string error;
        vantor::test::poll_while_running(run, 120, 100, [&] {
            Capture next;
            if (!vantor::xcapture::capture_window(nullptr, "", true, 10000, &next, &error)) return true;
            c = std::move(next);
            return !settled || settled(c);
        });
        EXPECT_GT(c.width, 0) << error;
        EXPECT_EQ(run.wait(60), 0) << text("err.txt");
        return c;
    }
    vantor::test::TempDir scratch_{"windowed_run_"};
    const fs::path dir_ = scratch_.path;
};

size_t differing(const Capture& cap, const Capture& pic, int scale) {
    if (cap.width != pic.width * scale || cap.height != pic.height * scale) return size_t(-1);
    size_t n = 0;
    for (int y = 0; y < cap.height; ++y)
        for (int x = 0; x < cap.width; ++x)
            n += cap.r(x, y) != pic.r(x / scale, y / scale) || cap.g(x, y) != pic.g(x / scale, y / scale) ||
                 cap.b(x, y) != pic.b(x / scale, y / scale);
    return n;
}

// Settled once the capture equals the picture enlarged by nearest.
std::function<bool(const Capture&)> matches(const Capture& pic, int scale) {
    return [&pic, scale](const Capture& c) { return differing(c, pic, scale) == 0; };
}

TEST_F(WindowedRun, CaptureEqualsTheHeadlessDumpAtScaleThree) {
    const Capture dump = headless(VANTOR_STILL_PROGRAM, {});
    const Capture shot = windowed(VANTOR_STILL_PROGRAM, {"--scale", "3"}, {}, matches(dump, 3));
    EXPECT_EQ(differing(shot, dump, 3), 0u);
    const std::string out = text("out.txt"), err = text("err.txt");
    EXPECT_NE(out.find("presentation_backend=HLE (fused native texture packing; RGB24 capability fallback)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("bounded_window start_frame=0 end_frame="), std::string::npos) << out;
    EXPECT_NE(out.find(" presented=150 view_width=240 "), std::string::npos) << out;
    EXPECT_NE(err.find("host_window: renderer="), std::string::npos) << err;
    EXPECT_NE(err.find("[vantor:runtime] present-in-place ON"), std::string::npos) << err;
    EXPECT_NE(err.find("host_window: session_health (exit) frames=150 "), std::string::npos) << err;
}

TEST_F(WindowedRun, ExtendedViewOf288Columns) {
    const Capture dump = headless(VANTOR_STILL_PROGRAM, {"--view-width", "288"});
    ASSERT_EQ(dump.width, 288);
    const Capture shot = windowed(VANTOR_STILL_PROGRAM, {"--scale", "3", "--view-width", "288"}, {}, matches(dump, 3));
    EXPECT_EQ(differing(shot, dump, 3), 0u);
}

TEST_F(WindowedRun, InternalResolutionTwoWithTheTestProfile) {
    const Capture dump = headless(VANTOR_STILL_TEST_PROFILE_PROGRAM, {"--internal-resolution", "2"});
    const Capture shot =
        windowed(VANTOR_STILL_TEST_PROFILE_PROGRAM, {"--scale", "3", "--internal-resolution", "2"}, {}, matches(dump, 3));
    EXPECT_EQ(differing(shot, dump, 3), 0u);
}

TEST_F(WindowedRun, ClassicScreenFromTheEnvironment) {
    Capture dump = headless(VANTOR_STILL_PROGRAM, {});
    vantor::ScreenColorTable table;
    vantor::build_screen_color_table(table, {vantor::screen_classic, -1, 0}, vantor::packing_none);
    vantor::screen_color_apply_rgb24(&table, dump.rgb.data(), dump.rgb.data(), dump.width, dump.height);
    const Capture shot =
        windowed(VANTOR_STILL_PROGRAM, {"--scale", "3", "--screen", "raw"}, {"VANTOR_SCREEN=classic"}, matches(dump, 3));
    EXPECT_EQ(differing(shot, dump, 3), 0u);
    EXPECT_EQ(shot.r(0, 0), 252);
}

TEST_F(WindowedRun, ScanlinesDarkenTheStatedRows) {
    const Capture shot = windowed(VANTOR_STILL_PROGRAM, {"--scale", "3", "--scanlines", "1"}, {},
                                  [](const Capture& c) { return c.width == 720 && c.height == 480 && c.r(0, 1) == 166; });
    ASSERT_EQ(shot.width, 720);
    ASSERT_EQ(shot.height, 480);
    // The white frame's top line: row 0 kept, rows 1 and 2 at 255 * (1 - 89 / 255) = 166.
    for (int x = 0; x < 720; x += 45) {
        EXPECT_EQ(shot.r(x, 0), 255) << x;
        EXPECT_EQ(shot.r(x, 1), 166) << x;
        EXPECT_EQ(shot.b(x, 2), 166) << x;
    }
    EXPECT_EQ(shot.r(0, 477), 255);
    EXPECT_EQ(shot.r(0, 478), 166);
}

TEST_F(WindowedRun, ClosingTheWindowEndsTheRunWithTheSaveWritten) {
    std::vector<std::string> args = base();
    for (const char* a : {"--window", "--save", "still.sav"}) args.push_back(a);
    vantor::test::Child run = start(VANTOR_STILL_PROGRAM, args);
    // The cartridge writes its save right after drawing: close once the picture shows (a loaded
    // machine may take seconds to get there).
    std::string error;
    vantor::test::poll_while_running(run, 120, 100, [&] {
        Capture c;
        // Forced blank shows white, letterbox bars black: the picture's lower part has a ramp of reds.
        std::set<int> reds;
        if (vantor::xcapture::capture_window(nullptr, "", true, 10000, &c, &error))
            for (int x = 0; x < c.width; ++x) reds.insert(c.r(x, c.height * 3 / 4));
        return reds.size() > 8;
    });
    ASSERT_TRUE(vantor::xcapture::close_window(nullptr, "", true, 10000, &error)) << error << "\n" << text("err.txt");
    EXPECT_EQ(run.wait(20), 0) << text("err.txt");
    std::ifstream save(dir_ / "still.sav", std::ios::binary);
    std::string head(5, '\0');
    save.read(head.data(), 5);
    EXPECT_EQ(head, "STILL");
    EXPECT_EQ(fs::file_size(dir_ / "still.sav"), 32768u);
    EXPECT_NE(text("err.txt").find("host_window: session_health (exit)"), std::string::npos);
}

// Xlib ends the program when its display goes away; the exit must not wait for ever on a worker
// thread's state destroyed under it.
TEST_F(WindowedRun, LosingItsDisplayEndsTheRun) {
    const std::string own = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    vantor::testing::XvfbDisplay other;
    std::string error;
    ASSERT_TRUE(other.start(&error)) << error;
    setenv("DISPLAY", own.c_str(), 1);
    std::vector<std::string> args = base();
    args.push_back("--window");
    vantor::test::Child run = start(VANTOR_STILL_PROGRAM, args, {"DISPLAY=" + other.name()});
    Capture c;
    ASSERT_TRUE(vantor::test::poll_while_running(run, 120, 100, [&] {
        return vantor::xcapture::capture_window(other.name().c_str(), "", true, 2000, &c, &error);
    })) << error << "\n" << text("err.txt");
    other.stop();
    const vantor::test::ExitStatus e = run.wait_status(60);
    EXPECT_FALSE(e.timed_out) << text("err.txt");
    EXPECT_NE(e.code, 0) << text("err.txt");
}

TEST_F(WindowedRun, LoopWritesTwoNumberedFrameDumpsAndEnds) {
    fs::create_directories(dir_ / "dumps");
    std::vector<std::string> args = base();
    args.push_back("--window");
    EXPECT_EQ(start(VANTOR_STILL_PROGRAM, args,
                    {"VANTOR_PRESENT_IN_PLACE=0", "VANTOR_FRAMEDUMP_DIR=" + (dir_ / "dumps").string(),
                     "VANTOR_FRAMEDUMP_COUNT=2"})
                  .wait(30),
              0)
        << text("err.txt");
    EXPECT_TRUE(fs::exists(dir_ / "dumps" / "f_000001.png"));
    EXPECT_TRUE(fs::exists(dir_ / "dumps" / "f_000002.png"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "dumps"), fs::directory_iterator()), 2);
    EXPECT_EQ(text("err.txt").find("present-in-place ON"), std::string::npos);
}

}  // namespace
