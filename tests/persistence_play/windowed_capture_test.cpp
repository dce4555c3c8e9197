// Windowed capture end to end, on the test's own Xvfb with SDL's dummy audio: the demo program
// with the test profile (rewind on) saves, rewinds and loads from the assist script while it is
// recorded; the kept segments then replay headless; a run killed mid-capture replays to its
// last complete record.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/test_files.h"
#include "../support/test_process.h"

namespace fs = std::filesystem;

namespace {

using vantor::test::slurp;

class WindowedCapture : public ::testing::Test {
protected:
    vantor::test::TempDir scratch{"windowed_capture_"};
    fs::path dir = scratch.path;
    void SetUp() override {
        // These runs interpret the whole demo; at a lower priority they leave the CPU to the
        // window tests that compare pictures after a fixed wait.
        static const int niced = nice(10);
        (void)niced;
        fs::create_directories(dir / "rec");
    }

    pid_t start(std::vector<std::string> args, const std::vector<std::string>& env) {
        args.insert(args.begin(), VANTOR_TEST_PROGRAM);
        // The window tests' environment switches capture off (VANTOR_DIAGNOSTICS=0); these runs
        // choose it themselves.
        std::vector<std::string> envs = vantor::test::environment_without("VANTOR_DIAGNOSTICS=");
        envs.push_back("VANTOR_FORCE_INTERP=1");
        for (const auto& e : env) envs.push_back(e);
        return vantor::test::spawn_program(std::move(args), std::move(envs), dir, dir / "out.txt");
    }
    int run(std::vector<std::string> args, const std::vector<std::string>& env, std::string* out) {
        const int code = vantor::test::wait_exit_code(start(std::move(args), env));
        *out = slurp(dir / "out.txt");
        return code;
    }
    std::vector<std::string> images() const {
        return {"--bios", VANTOR_TEST_BIOS, "--rom", VANTOR_TEST_ROM};
    }
    // The segment files of the recording, in order.
    std::vector<fs::path> segments() const {
        std::vector<fs::path> out;
        for (auto& e : fs::directory_iterator(dir / "rec"))
            if (e.path().extension() == ".replay") out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
};

}  // namespace

TEST_F(WindowedCapture, SaveRewindAndLoadAreRecordedAndReplay) {
    std::string out;
    auto args = images();
    for (const char* a : {"--window", "--frames", "700", "--state-dir"}) args.push_back(a);
    args.push_back(dir.string());
    ASSERT_EQ(run(args,
                  {"VANTOR_DIAGNOSTICS=1", "VANTOR_DIAGNOSTICS_DIR=" + (dir / "rec").string(),
                   "VANTOR_ASSIST_SCRIPT=1:fast_on;200:save1;400:rewind;600:load1"},
                  &out),
              0)
        << out;
    EXPECT_NE(out.find("savestate_saved slot=1"), std::string::npos) << out;
    EXPECT_NE(out.find("rewind_loaded frame="), std::string::npos) << out;
    EXPECT_NE(out.find("savestate_loaded slot=1"), std::string::npos) << out;
    EXPECT_NE(out.find("gaps=0)"), std::string::npos) << out;
    const auto seg = segments();
    ASSERT_GE(seg.size(), 2u) << out;
    for (size_t i = 0; i < 2; ++i) {
        auto play = images();
        play.push_back("--no-window");
        play.push_back("--replay-diagnostic");
        play.push_back(seg[i].string());
        EXPECT_EQ(run(play, {}, &out), 0) << seg[i] << "\n" << out;
        EXPECT_NE(out.find("replay MATCHED"), std::string::npos) << out;
    }
}

TEST_F(WindowedCapture, AKilledCaptureReplaysToItsLastCompleteRecord) {
    auto args = images();
    args.push_back("--window");
    pid_t pid = start(args, {"VANTOR_DIAGNOSTICS=1", "VANTOR_DIAGNOSTICS_DIR=" + (dir / "rec").string()});
    ASSERT_GT(pid, 0) << "the program did not start";
    // Wait until the recording has some frames on disk, then kill the program outright.
    for (int i = 0; i < 300; ++i) {
        usleep(20000);
        const auto seg = segments();
        if (!seg.empty() && fs::file_size(seg[0]) > 20000) break;
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    const auto seg = segments();
    ASSERT_FALSE(seg.empty());
    std::string out;
    auto play = images();
    play.push_back("--no-window");
    play.push_back("--replay-diagnostic");
    play.push_back(seg[0].string());
    const int code = run(play, {}, &out);
    // Killed after a fingerprint: every recorded frame matches up to the last segment; killed
    // after an input: that frame never completed.
    if (code == 0) {
        EXPECT_NE(out.find("replay MATCHED: all "), std::string::npos) << out;
        EXPECT_NE(out.find("(last segment "), std::string::npos) << out;
    } else {
        EXPECT_EQ(code, 3) << out;
        EXPECT_NE(out.find("INCOMPLETE: the final recorded input has no fingerprint"), std::string::npos) << out;
    }
    EXPECT_EQ(out.find("replay FAILED") == std::string::npos, code == 0) << out;
}

TEST_F(WindowedCapture, ExitRecordCarriesTheGamesDiagnostics) {
    std::string out;
    auto args = images();
    for (const char* a : {"--window", "--frames", "30", "--state-dir"}) args.push_back(a);
    args.push_back(dir.string());
    ASSERT_EQ(run(args, {"VANTOR_SESSION_DIAGNOSTICS=1"}, &out), 0) << out;
    std::vector<fs::path> records;
    for (auto& e : fs::directory_iterator(dir / "diagnostics")) records.push_back(e.path());
    ASSERT_EQ(records.size(), 1u) << out;
    const std::string name = records[0].filename().string();
    EXPECT_EQ(name.rfind("session-", 0), 0u) << name;
    EXPECT_NE(name.find("-exit.json"), std::string::npos) << name;
    const std::string text = slurp(records[0]);
    EXPECT_EQ(text.rfind("{\"reason\":\"exit\",\"unix_time\":", 0), 0u) << text;
    EXPECT_NE(text.find(",\"touch\":{"), std::string::npos) << text;
    const std::string tail = "},\"game\":{\"profile\":\"test\",\"rewind_seconds\":10}}\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    EXPECT_NE(out.find("[vantor:runtime] session diagnostics (exit): "), std::string::npos) << out;
}

// The periodic autosave of a profile with suspend/resume and a one-second period: a windowed run
// writes the suspend state and its marker within a few seconds; killed then, the next start
// resumes from it (and removes the marker); a run that ends normally leaves no marker behind.
TEST_F(WindowedCapture, AutosaveSuspendPointResumesAfterAKill) {
    const fs::path state = dir / "suspend.state", marker = dir / "suspend.pending";
    auto args = images();
    args.insert(args.begin(), VANTOR_AUTOSAVE_PROGRAM);
    for (const char* a : {"--window", "--state-dir"}) args.push_back(a);
    args.push_back(dir.string());
    std::vector<std::string> env = vantor::test::environment_without("VANTOR_DIAGNOSTICS=");
    env.push_back("VANTOR_DIAGNOSTICS=0");
    const pid_t pid = vantor::test::spawn_program(args, env, dir, dir / "out.txt");
    ASSERT_GT(pid, 0) << "the program did not start";
    bool written = false;
    for (int i = 0; i < 1500 && !written; ++i) {  // at most 30 s
        usleep(20000);
        written = fs::exists(marker) && fs::exists(state) && fs::file_size(state) > 0;
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(written) << "no suspend point within 30 s\n" << slurp(dir / "out.txt");

    args.push_back("--frames");
    args.push_back("30");
    const int code = vantor::test::wait_exit_code(vantor::test::spawn_program(args, env, dir, dir / "out.txt"));
    const std::string out = slurp(dir / "out.txt");
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("suspend_resumed path=\"" + state.string() + "\" frame="), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(marker)) << "a run that ends normally keeps no suspend marker";
}

// A windowed run driven by a replayed key trace and recorded meanwhile: the trace's keys are
// applied where the recording takes its input, so the recording replays to MATCHED past the
// trace's key changes (frames 30 and 90) instead of failing at the first of them.
TEST_F(WindowedCapture, RecordingDuringAKeyTraceReplays) {
    const fs::path trace = dir / "keys.txt";
    std::ofstream(trace) << "# vantor-keyinput-v1\n# frame,keyinput_active_low\n0,0x03FF\n30,0x03EF\n60,0x03FF\n"
                            "90,0x03DF\n120,0x03FF\n";
    std::string out;
    auto args = images();
    for (const char* a : {"--window", "--frames", "160", "--state-dir"}) args.push_back(a);
    args.push_back(dir.string());
    ASSERT_EQ(run(args,
                  {"VANTOR_DIAGNOSTICS=1", "VANTOR_DIAGNOSTICS_DIR=" + (dir / "rec").string(),
                   "VANTOR_INPUT_REPLAY=" + trace.string()},
                  &out),
              0)
        << out;
    const auto seg = segments();
    ASSERT_FALSE(seg.empty()) << out;
    auto play = images();
    play.push_back("--no-window");
    play.push_back("--replay-diagnostic");
    play.push_back(seg[0].string());
    EXPECT_EQ(run(play, {}, &out), 0) << out;
    EXPECT_NE(out.find("replay MATCHED"), std::string::npos) << out;
}

// Fast-forward from the assist script at the profile's multiplier (4): one frame in four is
// presented, so a window that presents 60 frames ends near guest frame 240; the run ends on its
// presented frames, not on the guest's.
TEST_F(WindowedCapture, FastForwardPresentsOneFrameInTheMultiplier) {
    std::string out;
    auto args = images();
    for (const char* a : {"--window", "--frames", "60", "--state-dir"}) args.push_back(a);
    args.push_back(dir.string());
    ASSERT_EQ(run(args, {"VANTOR_DIAGNOSTICS=0", "VANTOR_ASSIST_SCRIPT=1:fast_on"}, &out), 0) << out;
    const size_t at = out.find("bounded_window ");
    ASSERT_NE(at, std::string::npos) << out;
    unsigned long long start = 0, end = 0, presented = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "bounded_window start_frame=%llu end_frame=%llu presented=%llu", &start,
                          &end, &presented),
              3)
        << out;
    EXPECT_EQ(presented, 60u);
    EXPECT_GE(end - start, 4u * 60 - 4) << out;
    EXPECT_LE(end - start, 4u * 60 + 4) << out;
}
