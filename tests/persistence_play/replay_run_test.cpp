// A recording of the real machine (the demo cartridge on the test BIOS, interpreted), made
// in-process with the run driver's own replay callbacks, then verified by the program's
// headless playback: segments 1 and 2 match, an altered fingerprint diverges with the machine
// saved where --load-state takes it, a cut recording is incomplete and a frame limit stops early.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "demo_identity.h"
#include "driver/run_config.h"
#include "driver/run_context.h"
#include "test_bios_identity.h"
#include "driver/run_loop.h"
#include "driver/run_replay.h"
#include "runtime/runtime.h"

#include "../support/test_files.h"
#include "../support/test_process.h"

namespace fs = std::filesystem;
using namespace vantor;

namespace {

using vantor::test::slurp;

// The game profile of the program entry, as far as it shapes the machine.
RunOptions demo_profile() {
    // The recording is made in this process but played by the separate program, so a value here
    // that shapes the machine differently would show up as a divergence. The BIOS hash goes
    // through a setter and not into the returned options; both callers therefore build the profile
    // before the first run phase.
    RunOptions p;
    p.title = "Brindle 2: Quillmoor";
    p.expected_rom_sha1 = vantor::images::demo::sha1;
    p.expected_rom_crc32 = vantor::images::demo::crc32;
    set_builtin_bios_sha1(vantor::images::test_bios::sha1);
    p.game_id = "quillmoor-us";
    p.view_mode_from_profile = 1;
    p.fixed_view_width = 288;
    p.max_view_width = 288;
    p.max_view_height = 160;
    p.extended_view_opt_in = 1;
    p.view_density_factor = 0.3f;
    p.assist_enabled_default = 1;
    p.replay_capture_default = 1;
    p.fast_forward_default = 4;
    p.state_slot_count = 9;
    p.rewind_interval_frames = 15;
    p.touch_pad_default = -1;
    p.gyro_calibration = 1.0f;
    p.region = "USA";
    p.config_file_name = "game.toml";
    p.version = "0.0.8";
    p.default_save_path = "saves/quillmoor_usa.sav";
    return p;
}

// Gives each test a scratch folder with its own copy of the program. record() makes a recording
// inside the test process and leaves its path in stem; play() then runs the program on it as a
// child and hands back exit code and output. segment() builds on stem, so it is of use only after
// record() has finished.
class ReplayRun : public ::testing::Test {
protected:
    // Must stay the first member: dir and program are initialised from it, in the order of
    // declaration.
    vantor::test::TempDir scratch{"replay_run_"};
    fs::path dir = scratch.path;
    fs::path program = dir / "bin" / "QuillmoorCorvane";
    std::string stem;

    void SetUp() override {
        fs::create_directories(dir / "bin");
        fs::create_directories(dir / "rec");
        fs::copy_file(VANTOR_TEST_PROGRAM, program);
    }

    // Records `frames` frames of the demo into dir/rec; each frame's keys from its number.
    void record(uint64_t frames) {
        // play() sets the same variable for the child, so recording and playback both run
        // interpreted.
        setenv("VANTOR_FORCE_INTERP", "1", 1);
        const std::string prog = program.string();
        // The frame limit lies 10 beyond the recording, so the loop is ended by the work function
        // below and not by the limit.
        std::vector<std::string> args = {prog,          "--bios",  VANTOR_TEST_BIOS,
                                         "--rom",       VANTOR_TEST_ROM, "--no-window",
                                         "--quiet",     "--frames",      std::to_string(frames + 10)};
        // The pointers lead into the strings of args, which must not be changed or go away while
        // argv is in use.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        const fs::path cwd = fs::current_path();
        // Relative paths now resolve inside the scratch folder, as they do for the child that
        // play() starts.
        fs::current_path(dir);
        {
            vantor::Run r;
            RunOptions profile = demo_profile();
            // The phases build on one another through r and must run in this order. A failed
            // ASSERT leaves only this method, not the test; the caller notices by the missing
            // segment file.
            ASSERT_EQ(run_phase_config(r, int(argv.size()), argv.data(), profile), kGoOn) << r.error;
            ASSERT_EQ(run_phase_images(r, profile), kGoOn) << r.error;
            ASSERT_EQ(run_phase_machine(r, profile), kGoOn) << r.error;
            ASSERT_EQ(run_phase_services(r, profile), kGoOn) << r.error;
            install_savestate_hooks();
            ReplayDiagnostics d;
            ReplaySettings s = make_replay_settings(r, profile);
            s.directory = (dir / "rec").string();
            ASSERT_TRUE(d.replay_start_capture(s, make_replay_callbacks(r)));
            InputTraces traces;
            RunLoop loop(r, traces);
            gba::GbaPpu& ppu = *r.machine.ppu;
            gba::GbaBus& bus = *r.machine.bus;
            // As the windowed run does: each new frame once, from the present hook or the loop.
            uint64_t last = ppu.frame_count - 1;
            // Called from two sites with a letter for each. Starting last one below the current
            // count makes the first call see a new frame; at count 0 the subtraction wraps, which
            // still differs.
            auto work = [&](char site) {
                if (ppu.frame_count != last) {
                    last = ppu.frame_count;
                    if (!d.replay_frame_seen()) {
                        d.replay_step();
                        // The mask is active low, so one cleared bit is one key held. The key
                        // changes every 40 frames: at frame 100, 100 / 40 = 2 clears bit 2 and
                        // gives 0x3FB; after 320 frames the cycle repeats. It is set before the
                        // input is recorded, so that the recording holds the keys this frame runs
                        // with.
                        bus.io.set_keypad_mask(uint16_t(0x3FF & ~(1u << (ppu.frame_count / 40 % 8))));
                        d.replay_record_input(site);
                    }
                }
                // Outside the new-frame test, so that a repeated call for the last frame also
                // reports the end.
                const bool end = ppu.frame_count >= frames;
                if (end) loop.quit = true;
                return end;
            };
            set_present_hook([&]() { return work('h'); });
            loop.pass_work = [&](RunLoop&, uint64_t) { work('l'); };
            run_loop(r, loop);
            // The hook refers to locals of this block and has to be gone before they are.
            set_present_hook(nullptr);
            // In the work function a step comes before each new input, so the last input is still
            // without one. This call supplies it before the capture is closed.
            d.replay_step();
            d.replay_finish_capture();
            // Copied out because d ends with this block.
            stem = d.stem_path;
            r.stop_services();
        }
        fs::current_path(cwd);
        unsetenv("VANTOR_FORCE_INTERP");
    }

    int play(std::vector<std::string> extra, std::string* out) {
        std::vector<std::string> args = {program.string(), "--bios", VANTOR_TEST_BIOS, "--rom", VANTOR_TEST_ROM,
                                         "--no-window"};
        args.insert(args.end(), extra.begin(), extra.end());
        const fs::path o = dir / "out.txt";
        const pid_t pid = vantor::test::spawn_program(args, {"PATH=/usr/bin:/bin", "VANTOR_FORCE_INTERP=1"}, dir, o);
        // When the program cannot be started the result is -1 and the output string keeps its old
        // contents.
        if (pid < 0) return -1;
        const int code = vantor::test::wait_exit_code(pid);
        *out = slurp(o);
        return code;
    }
    std::string segment(uint32_t n) const { return replay_segment_path(stem, n); }
};

// The autosave's suspend point: a state file and the marker naming the save file, written by
// the flush rule once the period has passed.
TEST_F(ReplayRun, AutosaveWritesASuspendPointThatTheMarkerNames) {
    setenv("VANTOR_FORCE_INTERP", "1", 1);
    const std::string prog = program.string();
    // With 130 frames and a period of 60, autosaves fall due at 60 and 120; the next, 180, is out
    // of reach.
    std::vector<std::string> args = {prog, "--bios", VANTOR_TEST_BIOS, "--rom", VANTOR_TEST_ROM, "--no-window",
                                     "--quiet", "--frames", "130", "--state-dir", dir.string(), "--save",
                                     (dir / "game.sav").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    vantor::Run r;
    RunOptions profile = demo_profile();
    ASSERT_EQ(run_phase_config(r, int(argv.size()), argv.data(), profile), kGoOn) << r.error;
    ASSERT_EQ(run_phase_images(r, profile), kGoOn) << r.error;
    ASSERT_EQ(run_phase_machine(r, profile), kGoOn) << r.error;
    ASSERT_EQ(run_phase_services(r, profile), kGoOn) << r.error;
    install_savestate_hooks();
    InputTraces traces;
    RunLoop loop(r, traces);
    // Set on the loop itself after its construction, so the short period holds whatever the
    // profile chose.
    loop.autosave.enabled = true;
    loop.autosave.period_frames = 60;
    loop.autosave.next_due_frame = 60;
    run_loop(r, loop);
    r.stop_services();
    fs::current_path(cwd);
    unsetenv("VANTOR_FORCE_INTERP");
    ASSERT_TRUE(fs::exists(dir / "suspend.state"));
    const std::string marker = slurp(dir / "suspend.pending");
    // The first line of the marker is the frame of the autosave, here the second one, which has
    // replaced the first.
    EXPECT_EQ(marker.substr(0, marker.find('\n')), "120");
    EXPECT_EQ(loop.autosave.next_due_frame, 180u);
}

}  // namespace

TEST_F(ReplayRun, SegmentsMatchAndAnAlteredHashDiverges) {
    // 700 frames fill segment 1 with 600 and leave 100 for segment 2. Playing segment 1 goes on
    // into segment 2 and so reports all 700, while segment 2 started by itself reports 100.
    record(700);
    ASSERT_TRUE(fs::exists(segment(2))) << stem;
    std::string out;
    EXPECT_EQ(play({"--replay-diagnostic", segment(1)}, &out), 0) << out;
    EXPECT_NE(out.find("replay synchronized to checkpoint (segment 1"), std::string::npos) << out;
    EXPECT_NE(out.find("replay MATCHED: all 700 recorded frames reproduced bit-identically; the session ended normally"),
              std::string::npos)
        << out;
    EXPECT_EQ(play({"--replay-diagnostic", segment(2)}, &out), 0) << out;
    EXPECT_NE(out.find("replay MATCHED: all 100 recorded frames"), std::string::npos) << out;

    // A frame limit ends the run before the recording does.
    EXPECT_EQ(play({"--replay-diagnostic", segment(1), "--frames", "50"}, &out), 4) << out;
    EXPECT_NE(out.find("replay stopped early after "), std::string::npos) << out;

    // One altered hash of segment 2: the divergence, its state file, exit 3.
    std::string text = slurp(segment(2));
    // Finds the second fingerprint line: the inner search stops at the first, the outer one starts
    // just after it. From there the code skips the field after "H " and takes the first character
    // of the next one.
    size_t h = text.find("\nH ", text.find("\nH ") + 1);
    ASSERT_NE(h, std::string::npos);
    size_t hash = text.find(' ', h + 3) + 1;
    // Swapping in 0 or 1 always changes the digit and keeps the length, so the record still parses
    // and only its value is wrong.
    text[hash] = text[hash] == '0' ? '1' : '0';
    std::ofstream(segment(2), std::ios::binary) << text;
    EXPECT_EQ(play({"--replay-diagnostic", segment(2)}, &out), 3) << out;
    EXPECT_NE(out.find("FIRST DIVERGENCE after recorded frame"), std::string::npos) << out;
    EXPECT_NE(out.find(" EWRAM=DIFFERS"), std::string::npos) << out;
    EXPECT_NE(out.find("saved the divergent machine to replay-divergence.state"), std::string::npos) << out;
    EXPECT_NE(out.find("replay FAILED at frame "), std::string::npos) << out;
    ASSERT_TRUE(fs::exists(dir / "replay-divergence.state"));
    // The relative name works because the child runs in the folder where the divergent state was
    // saved.
    EXPECT_EQ(play({"--load-state", "replay-divergence.state", "--frames", "2"}, &out), 0) << out;
    EXPECT_NE(out.find("savestate_loaded path=\"replay-divergence.state\""), std::string::npos) << out;

    // A recording cut after an input (as a killed process leaves it) is incomplete.
    std::string one = slurp(segment(1));
    // Cuts from the last fingerprint to the end, which leaves its input as the final record; the
    // newline lost with the cut is put back.
    one.resize(one.rfind("\nH "));
    one += "\n";
    std::ofstream(segment(1), std::ios::binary) << one;
    // Playback would otherwise continue into segment 2 instead of ending at the cut.
    fs::remove(segment(2));
    EXPECT_EQ(play({"--replay-diagnostic", segment(1)}, &out), 3) << out;
    EXPECT_NE(out.find("INCOMPLETE: the final recorded input has no fingerprint"), std::string::npos) << out;
}

TEST(ReplayNativeSet, RecordsOfKeys) {
    std::vector<uint64_t> keys;
    std::string error;
    // Keys are hexadecimal without a prefix and separated by a space; a comma spoils the whole
    // record.
    ASSERT_TRUE(parse_native_set("1f 2e", keys, error));
    EXPECT_EQ(keys, (std::vector<uint64_t>{0x1f, 0x2e}));
    EXPECT_FALSE(parse_native_set("1f,2e", keys, error));
    EXPECT_EQ(error, "invalid native-set record");
    // An empty record is a valid set of no keys, and it clears what an earlier call left in the
    // vector.
    EXPECT_TRUE(parse_native_set("", keys, error));
    EXPECT_TRUE(keys.empty());
}
