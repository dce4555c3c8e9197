// Replay capture and playback on a small fake machine: a frame counter, a state generation,
// 4 KiB of RAM that each frame changes from its keys, a save memory and a host-bookkeeping
// region. The real background writer writes the files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "persistence/replay/replay_diagnostics.h"
#include "persistence/replay/replay_hash.h"

#include "../support/test_files.h"

namespace fs = std::filesystem;
using vantor::test::TempDir;
using vantor::test::slurp;
using vantor::test::spit;
using namespace vantor;

namespace {



// These tests record sessions of a FakeMachine to a temporary directory, then check the written
// lines or play them back on a fresh machine. Session drives capture and Playback drives replay,
// both through ReplayCallbacks bound to their own machine and in the same order: replay_step,
// replay_record_input, then the frame. Playback runs entirely in its constructor and leaves the
// captured standard error for the tests to search. Tamper rows edit a good recording, and a shared
// helper checks that each edited copy fails exactly once with its own message.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);) out.push_back(l);
    return out;
}

struct FakeMachine {
    uint64_t frame = 0, generation = 0;
    std::vector<uint8_t> ram = std::vector<uint8_t>(4096, 0);
    std::vector<uint8_t> save = std::vector<uint8_t>(64, 0);
    uint64_t save_counter = 0;
    uint8_t stack[8] = {};
    uint16_t keys = 0x3FF;
    size_t checkpoint_padding = 0;  // extra bytes in each checkpoint
    bool all_native = false;

    // Frame 5 XORs the keys into ram[5], adds 1 to ram[35] and, as 5 % 97 == 5, flips a bit of
    // save[5] and raises save_counter to 1. The next save change comes in frame 102. The result
    // depends only on the frame number, the keys and the old memory, which is what lets playback
    // reproduce it bit for bit.
    void run_frame() {
        ram[frame % ram.size()] ^= uint8_t(keys);
        ram[(frame * 7) % ram.size()] += 1;
        if (frame % 97 == 5) {
            save[frame % save.size()] ^= 1;
            ++save_counter;
        }
        ++frame;
    }
    // The layout is 'F', 'M', the frame in eight little-endian bytes, RAM, save memory, then zero
    // padding. With the default sizes that is 2 + 8 + 4096 + 64 = 4170 bytes. The stack and the
    // keys are left out, so a checkpoint does not restore them.
    std::vector<uint8_t> image() const {
        std::vector<uint8_t> out{'F', 'M'};
        for (int i = 0; i < 8; ++i) out.push_back(uint8_t(frame >> (8 * i)));
        out.insert(out.end(), ram.begin(), ram.end());
        out.insert(out.end(), save.begin(), save.end());
        out.resize(out.size() + checkpoint_padding);
        return out;
    }
    // The length and mark are checked before anything is written, so a refused image leaves the
    // machine as it was. Longer images are accepted because padding may follow the save memory. A
    // successful load raises generation, which is how capture learns that the state was replaced.
    // save_counter stays as it is although the save bytes may change, so an unchanged counter does
    // not prove unchanged save memory across a load.
    bool load(const std::vector<uint8_t>& in, std::string& error) {
        if (in.size() < 10 + ram.size() + save.size() || in[0] != 'F' || in[1] != 'M') {
            error = "not a fake machine image";
            return false;
        }
        frame = 0;
        for (int i = 0; i < 8; ++i) frame |= uint64_t(in[2 + i]) << (8 * i);
        std::copy_n(in.begin() + 10, ram.size(), ram.begin());
        std::copy_n(in.begin() + 10 + long(ram.size()), save.size(), save.begin());
        ++generation;
        return true;
    }

    // The lambdas keep a pointer to this machine, so it must neither move nor die while a
    // ReplayDiagnostics holds them. Session and Playback declare m before d for this: members are
    // destroyed in reverse order, so d goes first.
    ReplayCallbacks callbacks() {
        ReplayCallbacks c;
        c.frame_counter = [this] { return frame; };
        c.state_generation = [this] { return generation; };
        c.save_checkpoint = [this](std::vector<uint8_t>& out, std::string&) {
            out = image();
            return true;
        };
        c.load_checkpoint = [this](const std::vector<uint8_t>& in, std::string& e) { return load(in, e); };
        c.timing_text = [] { return std::string("1 2 3 4 5"); };
        c.restore_timing = [](const std::string& t) {
            ReplayTimingValues v;
            return parse_replay_timing(t, v);
        };
        // The pointers are taken anew on each call, so resizing RAM between frames leaves none
        // dangling. The last value sets the regions apart: a RAM difference ends playback as a
        // divergence, while a call-stack difference is just noted.
        c.fingerprint_regions = [this](std::vector<DiagnosticRegion>& out) {
            out.clear();
            out.push_back({"RAM", ram.data(), ram.size(), 0});
            out.push_back({"call-stack", stack, sizeof stack, 1});
        };
        c.save_memory_bytes = [this](std::vector<uint8_t>& out) { out = save; };
        c.save_change_counter = [this] { return save_counter; };
        c.capture_input = [this](DiagnosticFrameInput& in) { in.keys = keys; };
        c.apply_input = [this](const DiagnosticFrameInput& in) { keys = in.keys; };
        c.request_unwind = [] {};
        // Without these two callbacks a segment has no N line. That is why the state replacement
        // test expects an input two lines after a checkpoint, while the first capture test expects
        // it three lines after.
        if (all_native) {
            c.all_native_pcs = [] { return std::string("8000000 8000100"); };
            c.new_native_pcs = [] { return std::string(); };
        }
        return c;
    }
};


// Recording and playback use the same values here, so a test that wants a mismatch changes one
// field. A different rom_identity makes playback fail at frame 0, and a different
// build_fingerprint gives a warning.
ReplaySettings settings_in(const fs::path& dir) {
    ReplaySettings s;
    s.directory = dir.string();
    s.name_prefix = "t";
    s.rom_identity = "abc";
    s.build_id = "0123456789ab";
    s.build_fingerprint = "00112233445566ff";
    s.title = "Test";
    return s;
}

// A session of `frames` frames in the run driver's calling order; `between` runs before each
// frame's input step (frame number given), `during` between the input step and the frame.
struct Session {
    FakeMachine m;
    ReplayDiagnostics d;
    std::function<void(uint64_t)> between, during;
    bool finish = true;
    bool paced = false;  // waits for the writer as a frame-paced run would

    // Returns false if capture does not start, and otherwise runs the given number of frames. The
    // caller may set hooks, finish and paced beforehand, but they must be in place before this
    // call.
    bool record(const ReplaySettings& s, uint64_t frames) {
        if (!d.replay_start_capture(s, m.callbacks())) return false;
        for (uint64_t i = 0; i < frames; ++i) {
            frame_step();
            // One key is held down for 50 frames at a time, as a cleared bit: 0x3FE for i below
            // 50, then 0x3FD, and back to the first key at i = 500. The keys are set after the
            // frame step, so frame 0 still records 0x3FF.
            m.keys = uint16_t(0x3FF & ~(1u << (i / 50 % 10)));
        }
        // A step handles the frame that ran before it, so the last frame needs this extra one to
        // get its fingerprint before capture finishes.
        d.replay_step();
        if (finish) d.replay_finish_capture();
        return true;
    }
    // The order decides what a hook can show. A state loaded in between is seen by the input step
    // that follows, which can write a new checkpoint first. A change in during comes after the
    // input is already recorded. A paced session first sleeps in 200 microsecond turns until the
    // writer has at least 24 MiB free, so a long run does not fill the queue.
    void frame_step() {
        while (paced && d.writer && replay_writer_free_bytes(d.writer.get()) < (24u << 20)) usleep(200);
        d.replay_step();
        if (between) between(m.frame);
        d.replay_record_input('h');
        if (during) during(m.frame);
        m.run_frame();
    }
    std::string segment(uint32_t n) const { return replay_segment_path(d.stem_path, n); }
};

// Playback of a segment on a fresh machine; the text printed on standard error.
struct Playback {
    FakeMachine m;
    ReplayDiagnostics d;
    std::string err;
    bool started = false;

    // The tweak runs before playback starts because the machine must have the recorded memory
    // sizes by the time a checkpoint loads. Standard error is captured for the whole run, and
    // googletest allows one such capture at a time, so a test must end its own before building a
    // Playback.
    explicit Playback(const std::string& path, const ReplaySettings& s, uint64_t limit = 100000,
                      std::function<void(FakeMachine&)> tweak = {}) {
        m.ram.assign(m.ram.size(), 0xEE);  // differs until the checkpoint loads
        if (tweak) tweak(m);
        testing::internal::CaptureStderr();
        started = replay_start_playback(d, path, s, m.callbacks());
        for (uint64_t i = 0; started && i < limit; ++i) {
            d.replay_step();
            // Either call can end playback: the step when it checks a fingerprint, the input step
            // when the recorded input does not fit the machine. Testing after both keeps the
            // machine from running a frame past the end.
            if (d.playback_finished || d.failed) break;
            d.replay_record_input('h');
            if (d.playback_finished || d.failed) break;
            m.stack[0] = uint8_t(i);  // host bookkeeping differs from the recording
            m.run_frame();
        }
        err = testing::internal::GetCapturedStderr();
    }
    size_t count(const std::string& needle) const {
        size_t n = 0;
        // The search resumes one character after each hit, so overlapping matches would count
        // separately.
        for (size_t p = err.find(needle); p != std::string::npos; p = err.find(needle, p + 1)) ++n;
        return n;
    }
};

}  // namespace

TEST(ReplayCapture, SegmentLinesInOrderAndThe601stFrameBeginsTheNext) {
    TempDir dir;
    Session s;
    s.m.all_native = true;
    testing::internal::CaptureStderr();
    // 650 frames fill segment 1 with frames 0 to 599 and leave frames 600 to 649 for segment 2.
    ASSERT_TRUE(s.record(settings_in(dir.path), 650));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;  // "recording" once, "replay saved"
    EXPECT_NE(err.find("[vantor:diagnostics] recording " + s.segment(1) + " (background writer; up to one hour, 256 MiB"),
              std::string::npos);
    EXPECT_NE(err.find("replay saved: " + s.d.stem_path + "-*.replay (segments 1..2, gaps=0)"), std::string::npos);
    auto one = lines_of(slurp(s.segment(1)));
    ASSERT_GE(one.size(), 8u);
    EXPECT_EQ(one[0], "VANTOR-REPLAY 1");
    EXPECT_EQ(one[1], "BUILD 0123456789ab 00112233445566ff Test");
    EXPECT_EQ(one[2], "ROM abc");
    EXPECT_EQ(one[3].rfind("SEGMENT 1 ", 0), 0u);
    EXPECT_EQ(one[4].rfind("S 0 ", 0), 0u);
    EXPECT_EQ(one[4].back(), 'C');
    EXPECT_EQ(one[5], "T 1 2 3 4 5");
    EXPECT_EQ(one[6], "N 8000000 8000100");
    EXPECT_EQ(one[7], "I 0 03ff 0 -1 -9223372036854775808 240 160 0 0 0 0 h");
    EXPECT_EQ(one[8].rfind("H 1 ", 0), 0u);
    // That makes 4 + 3 + 1200 = 1207 lines. There is no E line among them, since the session's end
    // is written to its last segment.
    EXPECT_EQ(one.size(), 4u + 3 + 600 * 2);  // header, S T N, 600 frames of I and H
    auto two = lines_of(slurp(s.segment(2)));
    EXPECT_EQ(two[3].rfind("SEGMENT 2 ", 0), 0u);
    EXPECT_EQ(two[4].back(), 'C');
    EXPECT_EQ(two[5], "T 1 2 3 4 5");
    EXPECT_EQ(two[6], "N 8000000 8000100");
    EXPECT_EQ(two[7].rfind("I 600 ", 0), 0u);
    EXPECT_EQ(two.back(), "E 650");
    // The save part's hash repeats while the save memory does not change, and is computed afresh
    // after each checkpoint.
    const std::string save_hash = one[8].substr(one[8].rfind(' ') + 1);
    char expect[17];
    // Save memory first changes in frame 5, so after frame 0 the last column is still the hash of
    // 64 zero bytes.
    std::snprintf(expect, sizeof expect, "%016llx", (unsigned long long)replay_hash(std::vector<uint8_t>(64).data(), 64));
    EXPECT_EQ(save_hash, expect);
}

TEST(ReplayCapture, StateReplacedBetweenOrDuringFrames) {
    TempDir dir;
    Session s;
    std::vector<uint8_t> saved;
    bool loaded = false;
    s.between = [&](uint64_t f) {
        if (f == 10 && !loaded) saved = s.m.image();
        // The loaded flag is needed because the machine reaches frame 30 a second time after going
        // back to frame 10. Without it the load would repeat and the session would never get to
        // frame 35.
        if (f == 30 && !loaded) {
            loaded = true;
            std::string e;
            s.m.load(saved, e);
        }
    };
    s.during = [&](uint64_t f) {
        if (f == 35) ++s.m.generation;  // replaced while the frame runs
    };
    // The 60 steps run frames 0 to 29 and then, after the load, frames 10 to 39, so frame 35 runs
    // once.
    ASSERT_TRUE(s.record(settings_in(dir.path), 60));
    auto l = lines_of(slurp(s.segment(1)));
    auto find = [&](const std::string& prefix) {
        return std::find_if(l.begin(), l.end(), [&](const std::string& x) { return x.rfind(prefix, 0) == 0; });
    };
    // The load at frame 30 restored frame 10: an 'R' checkpoint, "T", then the input of frame 10.
    auto r = std::find_if(l.begin() + 5, l.end(), [](const std::string& x) { return x[0] == 'S'; });
    // The search began at index 5 to pass over the segment's opening 'C' checkpoint at index 4.
    ASSERT_NE(r, l.end());
    EXPECT_EQ(r->back(), 'R');
    EXPECT_EQ((r + 1)->rfind("T ", 0), 0u);
    EXPECT_EQ((r + 2)->rfind("I 10 ", 0), 0u);
    // The frame during which the state was replaced gets "X" and the next input an 'R' checkpoint.
    auto x = find("X ");
    ASSERT_NE(x, l.end());
    // The lines run X, S, T, I, which puts the next input three after the X.
    EXPECT_EQ((x + 1)->back(), 'R');
    EXPECT_EQ((x + 3)->rfind("I ", 0), 0u);
    // And the whole recording still replays.
    Playback p(s.segment(1), settings_in(dir.path));
    EXPECT_FALSE(p.d.failed) << p.err;
    EXPECT_NE(p.err.find("replay restored recorded checkpoint (segment 1"), std::string::npos) << p.err;
    EXPECT_NE(p.err.find("the session ended normally"), std::string::npos) << p.err;
}

TEST(ReplayCapture, StepWithoutAFrameSkipsTheNextInput) {
    TempDir dir;
    Session s;
    ASSERT_TRUE(s.d.replay_start_capture(settings_in(dir.path), s.m.callbacks()));
    s.frame_step();
    s.frame_step();
    s.d.replay_step();
    s.d.replay_record_input('h');  // no frame ran since: neither an input nor a fingerprint
    EXPECT_FALSE(s.d.skip_next_input);
    // The frame count is still 2, as it was at the step before, so this step sets skip_next_input.
    // The following input call uses the flag up and writes nothing, since frame 2 already has its
    // input.
    s.d.replay_step();
    EXPECT_TRUE(s.d.skip_next_input);
    s.d.replay_record_input('h');
    EXPECT_FALSE(s.d.skip_next_input);
    s.m.run_frame();
    s.d.replay_step();
    s.d.replay_finish_capture();
    auto l = lines_of(slurp(s.segment(1)));
    // The three inputs are those of frames 0, 1 and 2.
    EXPECT_EQ(std::count_if(l.begin(), l.end(), [](const std::string& x) { return x[0] == 'I'; }), 3);
}

TEST(ReplayCapture, KeepsAtMost360SegmentsAndTheBudget) {
    TempDir dir;
    Session s;
    ReplaySettings set = settings_in(dir.path);
    // The copied file and the text are placed beside each segment under its name plus the given
    // suffix, and they must disappear together with the segment.
    set.copy_files = {{(dir.path / "cfg.ini").string(), ".config.ini"}};
    set.text_files = {{"args\n", ".args.txt"}};
    spit(dir.path / "cfg.ini", "c");
    s.finish = false;
    s.paced = true;
    // 360 * 600 = 216000 frames fill 360 segments, and the one extra frame opens segment 361,
    // which pushes out segment 1.
    ASSERT_TRUE(s.record(set, 360 * 600 + 1));
    s.d.replay_finish_capture();
    EXPECT_FALSE(fs::exists(s.segment(1)));
    EXPECT_FALSE(fs::exists(s.segment(1) + ".state"));
    EXPECT_FALSE(fs::exists(s.segment(1) + ".config.ini"));
    EXPECT_FALSE(fs::exists(s.segment(1) + ".args.txt"));
    EXPECT_TRUE(fs::exists(s.segment(2) + ".args.txt"));
    EXPECT_TRUE(fs::exists(s.segment(361)));
    EXPECT_EQ(s.d.oldest_segment, 2u);

    // A budget below one checkpoint keeps only the segment being written.
    TempDir tiny;
    Session t;
    ReplaySettings small = settings_in(tiny.path);
    small.checkpoint_budget = 1;
    // 1900 frames start segments at 0, 600, 1200 and 1800, so the fourth is the one being written
    // at the end. Each checkpoint is 4170 bytes against a budget of 1, so the first three are
    // dropped.
    ASSERT_TRUE(t.record(small, 1900));
    EXPECT_FALSE(fs::exists(t.segment(3)));
    EXPECT_TRUE(fs::exists(t.segment(4)));
    EXPECT_EQ(t.d.kept_checkpoint_bytes, t.m.image().size());
}

TEST(ReplayCapture, ACheckpointOf16MiBStopsCapture) {
    TempDir dir;
    Session s;
    s.between = [&](uint64_t f) {
        // Frame 600 opens segment 2, and the hook runs before the input step that takes its
        // checkpoint. The image is then 16777216 + 4170 bytes, over the limit, while segment 1 is
        // already complete with its 600 frames.
        if (f == 600) s.m.checkpoint_padding = 16777216;
    };
    testing::internal::CaptureStderr();
    ASSERT_TRUE(s.record(settings_in(dir.path), 700));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[vantor:diagnostics] replay capture stopped: machine checkpoint exceeds the replay queue"),
              std::string::npos);
    EXPECT_EQ(err.find("replay saved"), std::string::npos);
    EXPECT_TRUE(fs::exists(s.segment(1)));
    Playback p(s.segment(1), settings_in(dir.path));
    EXPECT_NE(p.err.find("replay MATCHED: all 600 recorded frames reproduced bit-identically (last segment"),
              std::string::npos)
        << p.err;
}

TEST(ReplayCapture, AFullQueueLeavesGapsThatPlaybackResynchronises) {
    TempDir dir;
    // The variable is set just around the start of capture, so later sessions in this process run
    // without the delay.
    setenv("VANTOR_DIAGNOSTICS_TEST_WRITER_DELAY_US", "20000", 1);
    Session s;
    s.m.ram.resize(3 << 20);  // 3 MiB fingerprints: the 32 MiB queue holds about ten
    testing::internal::CaptureStderr();
    ASSERT_TRUE(s.d.replay_start_capture(settings_in(dir.path), s.m.callbacks()));
    unsetenv("VANTOR_DIAGNOSTICS_TEST_WRITER_DELAY_US");
    // The loop stops at the eighth gap, and the bound of 30000 frames keeps it from running
    // forever if the queue never fills.
    for (int i = 0; i < 30000 && s.d.gaps < 8; ++i) {
        s.frame_step();
        usleep(1000);
    }
    s.d.replay_step();
    s.d.replay_finish_capture();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_GE(s.d.gaps, 8u);
    // Gaps are reported when their count reaches a power of two, so the third gap prints no line
    // of its own. The closing message still gives the full count.
    for (int g : {1, 2, 4, 8})
        EXPECT_NE(err.find("replay resumes with a new checkpoint (gaps=" + std::to_string(g) + ")"), std::string::npos) << err;
    EXPECT_EQ(err.find("(gaps=3)"), std::string::npos);
    EXPECT_NE(err.find("gaps=" + std::to_string(s.d.gaps) + ")"), std::string::npos);
    // The playing machine needs the same 3 MiB of RAM. With 4096 bytes load would still accept the
    // longer image, but it would fill the save memory from RAM bytes and the fingerprints would
    // not match.
    Playback p(s.segment(1), settings_in(dir.path), 100000, [](FakeMachine& m) { m.ram.resize(3 << 20); });
    EXPECT_FALSE(p.d.failed) << p.err;
    EXPECT_TRUE(p.d.playback_finished) << p.err;
}

TEST(ReplayPlayback, FromTheFirstAndALaterSegment) {
    TempDir dir;
    Session s;
    // 1300 frames make three segments, starting at frames 0, 600 and 1200. Playing from the second
    // one leaves 1300 - 600 = 700 frames to match.
    ASSERT_TRUE(s.record(settings_in(dir.path), 1300));
    Playback one(s.segment(1), settings_in(dir.path));
    EXPECT_NE(one.err.find("replaying " + s.segment(1)), std::string::npos);
    EXPECT_NE(one.err.find("replay synchronized to checkpoint (segment 1, frame 0)"), std::string::npos) << one.err;
    EXPECT_NE(one.err.find("replay MATCHED: all 1300 recorded frames reproduced bit-identically; the session ended "
                           "normally"),
              std::string::npos)
        << one.err;
    EXPECT_EQ(one.count("synchronized to"), 1u);  // later 'C' checkpoints are passed, not loaded
    // Playback sets stack[0] to the low byte of i while the recording keeps it at 0, so the two
    // agree when i is a multiple of 256 and differ otherwise. Three notes for so many differences
    // shows that the notes are limited.
    EXPECT_EQ(one.count("note: frame"), 3u);      // host bookkeeping differs every frame
    Playback two(s.segment(2), settings_in(dir.path));
    EXPECT_NE(two.err.find("replay synchronized to checkpoint (segment 2, frame 600)"), std::string::npos) << two.err;
    EXPECT_EQ(two.d.frames_matched, 700u);
    // Another build warns; another cartridge fails at open.
    ReplaySettings other = settings_in(dir.path);
    other.build_fingerprint = "ffffffffffffffff";
    Playback warned(s.segment(1), other);
    EXPECT_NE(warned.err.find("WARNING: recorded BUILD 0123456789ab 00112233445566ff Test; replaying with BUILD "
                              "0123456789ab ffffffffffffffff. A divergence may be a build difference."),
              std::string::npos);
    EXPECT_TRUE(warned.d.playback_finished);
    other.rom_identity = "def";
    Playback refused(s.segment(1), other);
    EXPECT_NE(refused.err.find("replay FAILED at frame 0: recorded ROM abc differs from the loaded ROM def"),
              std::string::npos);
}

TEST(ReplayPlayback, PathMustNameASegment) {
    TempDir dir;
    // The rows have no number, five digits instead of six, and an extension in capitals.
    for (const char* bad : {"run.replay", "run-12345.replay", "run-000001.REPLAY"}) {
        Playback p((dir.path / bad).string(), settings_in(dir.path));
        EXPECT_FALSE(p.started);
        EXPECT_EQ(p.count("replay FAILED at frame 0: replay path must name a <stem>-NNNNNN.replay segment"), 1u) << bad;
    }
    FakeMachine m;
    ReplayDiagnostics d;
    const std::string cwd = fs::current_path().string();
    // Just the last number is split off, so the stem keeps -000001, and a relative path is made
    // absolute from the current directory.
    EXPECT_FALSE(replay_start_playback(d, "a-000001-000002.replay", settings_in(dir.path), m.callbacks()));
    EXPECT_EQ(d.reader->stem, cwd + "/a-000001");
    EXPECT_FALSE(d.failed);  // no such segment: nothing reported here
    ReplayDiagnostics e;
    EXPECT_FALSE(replay_start_playback(e, "/rec/capture-000007.replay", settings_in(dir.path), m.callbacks()));
    EXPECT_EQ(e.reader->stem, "/rec/capture");
}

// One recording, tampered one way per row: each ends playback with exactly one failure line.
struct Tamper {
    const char* name;
    // The edit changes both arguments in place. The lines come without their line ends, and state
    // holds the raw bytes of the .state file.
    std::function<void(std::vector<std::string>& lines, std::string& state)> edit;
    const char* message;
};

namespace {

// The search starts after the four header lines, as "SEGMENT" would otherwise be found for 'S'.
// nth counts from 0 and drops on matching lines alone, so 'I' with 3 finds "I 3" and 'H' with 3
// finds "H 4". When nothing matches it returns l.size(), which must not be used as an index.
size_t index_of(const std::vector<std::string>& l, char kind, int nth = 0) {
    for (size_t i = 4; i < l.size(); ++i)
        if (l[i][0] == kind && nth-- == 0) return i;
    return l.size();
}

// Plays each row's tampered copy of segment 1 of a 40-frame recording: it must fail exactly once,
// with the row's message.
void expect_each_copy_fails_once(const std::vector<Tamper>& rows) {
    TempDir dir;
    Session s;
    ASSERT_TRUE(s.record(settings_in(dir.path), 40));
    const std::string seg = s.segment(1);
    const auto original = lines_of(slurp(seg));
    const std::string original_state = slurp(seg + ".state");
    const fs::path cwd = fs::current_path();
    // The divergent machine is saved under a relative name, so the current directory is moved into
    // the temporary one and put back at the end.
    fs::current_path(dir.path);
    for (const Tamper& row : rows) {
        // Each row starts from the untouched recording, so edits do not add up from row to row.
        auto l = original;
        std::string state = original_state;
        row.edit(l, state);
        std::string text;
        for (const std::string& x : l) text += x + "\n";
        spit(seg, text);
        spit(seg + ".state", state);
        // A file left by an earlier row would otherwise satisfy the exists check of a later one.
        fs::remove(dir.path / "replay-divergence.state");
        Playback p(seg, settings_in(dir.path));
        EXPECT_TRUE(p.d.failed) << row.name << "\n" << p.err;
        EXPECT_EQ(p.count("replay FAILED"), 1u) << row.name << "\n" << p.err;
        EXPECT_NE(p.err.find(row.message), std::string::npos) << row.name << "\n" << p.err;
        EXPECT_EQ(p.count("replay MATCHED"), 0u) << row.name;
        // These extra checks depend on the row's name, so renaming that row would drop them
        // without any failure.
        if (std::string(row.name) == "altered_hash") {
            EXPECT_NE(p.err.find("FIRST DIVERGENCE after recorded frame 4 (machine frame 4, 3 frames matched; last "
                                 "checkpoint segment 1 frame 0): RAM=DIFFERS call-stack="),
                      std::string::npos)
                << p.err;
            EXPECT_NE(p.err.find("saved the divergent machine to replay-divergence.state"), std::string::npos);
            EXPECT_TRUE(fs::exists(dir.path / "replay-divergence.state"));
        }
    }
    fs::current_path(cwd);
}

}  // namespace

TEST(ReplayPlayback, EveryTamperedCopyFailsOnce) {
    // Several values sit just past a limit: 67108865 is 64 MiB plus one byte, key mask 0400 is one
    // above 03ff, and the twenty nines exceed the largest 64-bit number, 18446744073709551615. The
    // layout row leaves one hash where this machine has three: RAM, call-stack and save memory.
    const std::vector<Tamper> rows = {
        {"empty_line", [](auto& l, auto&) { l.insert(l.begin() + long(index_of(l, 'I', 3)), ""); }, "unexpected record: "},
        {"unknown_record", [](auto& l, auto&) { l.insert(l.begin() + long(index_of(l, 'I', 3)), "Z 1"); },
         "unexpected record: Z 1"},
        {"bad_checkpoint_line", [](auto& l, auto&) { l[index_of(l, 'S')] = "S 0 x 00 C"; },
         "invalid checkpoint record: S 0 x 00 C"},
        {"oversized_checkpoint", [](auto& l, auto&) { l[index_of(l, 'S')] = "S 0 67108865 0 C"; },
         "invalid checkpoint record: S 0 67108865 0 C"},
        {"damaged_state", [](auto&, auto& st) { st[20] ^= 1; }, "missing or damaged machine checkpoint in segment 1"},
        {"short_state", [](auto&, auto& st) { st.resize(10); }, "missing or damaged machine checkpoint in segment 1"},
        {"keys_out_of_range",
         [](auto& l, auto&) { l[index_of(l, 'I', 2)] = "I 2 0400 0 -1 -9223372036854775808 240 160 0 0 0 0 h"; },
         "invalid input record: I 2 0400"},
        {"frame_overflow",
         [](auto& l, auto&) {
             l[index_of(l, 'I', 2)] = "I 99999999999999999999 03ff 0 -1 -9223372036854775808 240 160 0 0 0 0 h";
         },
         "invalid input record: I 99999999999999999999"},
        {"view_not_summing",
         [](auto& l, auto&) { l[index_of(l, 'I', 2)] = "I 2 03ff 0 -1 -9223372036854775808 280 160 0 0 0 0 h"; },
         "invalid input record: I 2 03ff 0 -1 -9223372036854775808 280"},
        {"other_site", [](auto& l, auto&) { l[index_of(l, 'I', 1)].back() = 'l'; },
         "FIRST DIVERGENCE: frame 1 reached at the present hook but recorded at the runner loop"},
        {"checkpoint_not_loading",
         [](auto& l, auto& st) {
             // Changing the mark makes load refuse the image. The S line is rebuilt with the
             // matching size and hash, because otherwise playback would stop earlier and report a
             // damaged checkpoint, as in the damaged_state row.
             st[0] = 'X';
             char line[80];
             std::snprintf(line, sizeof line, "S 0 %zu %016llx C", st.size(),
                           (unsigned long long)replay_hash(st.data(), st.size()));
             l[index_of(l, 'S')] = line;
         },
         "checkpoint does not load in this build: not a fake machine image"},
        {"bad_timing", [](auto& l, auto&) { l[index_of(l, 'T')] = "T 1 2 3 999999 5"; },
         "invalid scheduling record for the checkpoint"},
        {"negative_countdown", [](auto& l, auto&) { l[index_of(l, 'T')] = "T 1 2 3 4 -5"; },
         "invalid scheduling record for the checkpoint"},
        {"no_checkpoint_first", [](auto& l, auto&) { l.erase(l.begin() + long(index_of(l, 'S'))); },
         "segment 1 does not begin with a machine checkpoint"},
        {"frame_mismatch",
         [](auto& l, auto&) { l[index_of(l, 'I', 5)] = "I 6 03fe 0 -1 -9223372036854775808 240 160 0 0 0 0 h"; },
         "FIRST DIVERGENCE: recorded input for frame 6 but the machine reached frame 5"},
        {"incomplete", [](auto& l, auto&) { l.resize(index_of(l, 'I', 20) + 1); },
         "INCOMPLETE: the final recorded input has no fingerprint"},
        {"bad_fingerprint", [](auto& l, auto&) { l[index_of(l, 'H', 3)] = "H x"; }, "invalid fingerprint record: H x"},
        {"bad_fingerprint_hash", [](auto& l, auto&) { l[index_of(l, 'H', 3)] = "H 4 zz 0 0"; },
         "invalid fingerprint record: H 4 zz 0 0"},
        {"layout", [](auto& l, auto&) { l[index_of(l, 'H', 3)] = "H 4 0000000000000000"; },
         "fingerprint layout differs from this build (1 recorded regions, 3 here)"},
        {"altered_hash",
         [](auto& l, auto&) {
             std::string& h = l[index_of(l, 'H', 3)];
             // "H 4 " takes indexes 0 to 3, so index 5 is the second digit of the first hash, the
             // one for RAM. The replacement is always a different hex digit, so the line stays
             // well formed and fails by its value.
             h[2 + 2 + 1] = h[2 + 2 + 1] == '0' ? '1' : '0';
         },
         "checkpoint mismatch"},
        {"header", [](auto& l, auto&) { l[0] = "VANTOR-REPLAY 2"; }, "invalid or truncated replay header in "},
        {"short_build", [](auto& l, auto&) { l[1] = "BUILD"; }, "invalid or truncated replay header in "},
    };
    expect_each_copy_fails_once(rows);
}

// Frames out of order in either direction, and key masks past the ten key bits, each through
// its own record (a recording holds "I n keys ..." then "H n+1 ..." for every frame n).
TEST(ReplayPlayback, FramesOutOfOrderAndKeysPastTenBitsFail) {
    auto input = [](uint64_t frame, const char* keys) {
        return "I " + std::to_string(frame) + " " + keys + " 0 -1 -9223372036854775808 240 160 0 0 0 0 h";
    };
    // The swapped and left-out rows both put the input of frame 6 where the machine is at frame 5,
    // so they share a message. Mask 0401 would become a valid 001 if cut to ten bits, so its row
    // shows that the record is refused instead.
    const std::vector<Tamper> rows = {
        {"two frames swapped",
         [](auto& l, auto&) { std::swap(l[index_of(l, 'I', 5)], l[index_of(l, 'I', 6)]); },
         "FIRST DIVERGENCE: recorded input for frame 6 but the machine reached frame 5"},
        {"a frame given twice",
         [](auto& l, auto&) { l[index_of(l, 'I', 6)] = l[index_of(l, 'I', 5)]; },
         "FIRST DIVERGENCE: recorded input for frame 5 but the machine reached frame 6"},
        {"a frame and its fingerprint left out",
         [](auto& l, auto&) {
             const size_t at = index_of(l, 'I', 5);
             // The two lines erased are "I 5" and the "H 6" that follows it, which brings "I 6" up
             // next.
             l.erase(l.begin() + long(at), l.begin() + long(at) + 2);
         },
         "FIRST DIVERGENCE: recorded input for frame 6 but the machine reached frame 5"},
        {"keys 0401", [&](auto& l, auto&) { l[index_of(l, 'I', 3)] = input(3, "0401"); },
         "invalid input record: I 3 0401"},
        {"keys ffff", [&](auto& l, auto&) { l[index_of(l, 'I', 3)] = input(3, "ffff"); },
         "invalid input record: I 3 ffff"},
    };
    expect_each_copy_fails_once(rows);
}

TEST(ReplayPlayback, ASegmentEndingWithoutEndLineMatchesAtItsLastSegment) {
    TempDir dir;
    Session s;
    // Segment 2 holds the last 20 frames, 600 to 619. Without its end line playback still matches
    // them all, but it names the last segment instead of saying that the session ended normally.
    ASSERT_TRUE(s.record(settings_in(dir.path), 620));
    auto l = lines_of(slurp(s.segment(2)));
    l.pop_back();  // no "E"
    std::string text;
    for (const std::string& x : l) text += x + "\n";
    spit(s.segment(2), text);
    Playback p(s.segment(1), settings_in(dir.path));
    EXPECT_NE(p.err.find("replay MATCHED: all 620 recorded frames reproduced bit-identically (last segment 2)"),
              std::string::npos)
        << p.err;
}

TEST(ReplayPlayback, ALastLineCutShortByAKillIsIncomplete) {
    TempDir dir;
    Session s;
    ASSERT_TRUE(s.record(settings_in(dir.path), 30));
    std::string text = slurp(s.segment(1));
    text.resize(text.rfind("\nE "));        // no end line
    // "\nH 30 " is 6 characters, so keeping 10 leaves 4 of the first hash's 16 digits and no line
    // end. Playback must treat this as a missing fingerprint and not as an invalid record.
    text.resize(text.rfind("\nH ") + 10);  // the last fingerprint cut in the middle
    spit(s.segment(1), text);
    Playback p(s.segment(1), settings_in(dir.path));
    EXPECT_EQ(p.count("replay FAILED"), 1u) << p.err;
    EXPECT_NE(p.err.find("INCOMPLETE: the final recorded input has no fingerprint"), std::string::npos) << p.err;
    // The cut line was the fingerprint of the thirtieth frame, so 29 are matched.
    EXPECT_EQ(p.d.frames_matched, 29u);
}
