// The state service on fed input frames, over a real bus and picture unit (the runtime's CPU
// and timing state faked through the savestate container's hooks).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "persistence/replay/replay_diagnostics.h"
#include "persistence/savestate/state_file.h"
#include "persistence/state/state_service.h"
#include "savestate_fixture.h"

#include "../support/test_files.h"

namespace fs = std::filesystem;
using vantor::test::slurp;
using namespace vantor;

namespace {


// Binds the service's host hooks to the fields below, so a test sets the input, makes a call, then
// reads counters, printed lines and machine state. Each test gets its own directory, and tests for
// missing slots rely on it being empty at the start.
class StateServiceTest : public ::testing::Test {
protected:
    fs::path dir;
    savestate_test::Machine m;
    StateService s;
    RuntimeSettingsRequests settings;
    std::deque<HostInputFrame> frames;  // fed to poll_input, one per call; empty: nothing pressed
    // -1 stands for no override; 0 to 8 select one of the nine levels.
    int32_t solar_index = -1;
    int reset_audio_calls = 0;
    int resyncs = 0;
    // What the host answers after a suspend: true for back in the foreground, false for told to
    // quit.
    bool foreground_again = true;

    void SetUp() override {
        char tmpl[] = "/tmp/vantor-state-XXXXXX";
        dir = mkdtemp(tmpl);
        savestate_test::install_fake_runtime();
        m.scribble(3);
        s.bus = m.bus.get();
        s.ppu = m.ppu.get();
        s.snapshot = m.ctx();
        s.paths = StatePaths{dir.string(), (dir / "game.gba").string()};
        s.save_path = (dir / "game.sav").string();
        s.settings = &settings;
        s.solar_override = &solar_index;
        s.host.poll_input = [this] {
            // A neutral frame keeps loops going that call the service without feeding it, as the
            // observer test does.
            if (frames.empty()) return HostInputFrame{};
            HostInputFrame f = frames.front();
            frames.pop_front();
            return f;
        };
        s.host.load_savestate = [this](const std::string& path, std::string* error) {
            return snapshot_load_file(path.c_str(), m.ctx(), error);
        };
        s.host.reset_audio = [this] { ++reset_audio_calls; };
        s.host.frame_pacer_resync = [this] { ++resyncs; };
        s.host.suspend_in_background = [this] { return foreground_again; };
        // 1 is reported as "save=flushed"; the termination test swaps in 2, which is reported as
        // FAILED.
        s.host.write_cartridge_save = [] { return 1; };
    }
    void TearDown() override { fs::remove_all(dir); }

    // One call with one fed frame; standard output and error of the call.
    std::pair<std::string, std::string> call(HostInputFrame f = {}) {
        // The service takes this frame off again through poll_input, so a call sees exactly the
        // input given to it.
        frames.push_back(f);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        s.service_state_requests();
        std::string err = testing::internal::GetCapturedStderr();
        return {testing::internal::GetCapturedStdout(), err};
    }
    void at_frame(uint64_t f) { m.ppu->frame_count = f; }
};

// Takes a plain function pointer, so the lambdas passed in cannot capture anything. Fields they
// leave alone keep the defaults of a frame with nothing pressed.
HostInputFrame with(void (*set)(HostInputFrame&)) {
    HostInputFrame f;
    set(f);
    return f;
}

}  // namespace

TEST_F(StateServiceTest, SlotsSaveAndLoadAndALoadEmptiesTheHistory) {
    s.configure_rewind(10, 15, 0);
    at_frame(100);
    auto [out, err] = call(with([](HostInputFrame& f) { f.save_slot = 2; }));
    const std::string slot = (dir / "state2").string();
    EXPECT_EQ(out, "savestate_saved slot=2 path=\"" + slot + "\"\n");
    EXPECT_TRUE(fs::exists(slot));
    EXPECT_EQ(s.history.size(), 1u);
    // Changes a byte after the save, so the old value can only come back from the file.
    m.bus->ewram[10] ^= 0xFF;
    at_frame(130);
    std::tie(out, err) = call(with([](HostInputFrame& f) { f.load_slot = 2; }));
    EXPECT_EQ(out, "savestate_loaded slot=2 path=\"" + slot + "\" pc=0x00000000 frame=" +
                       std::to_string(m.ppu->frame_count) + "\n");
    // The fixture's scribble left 10 * 31 + 3 = 313 in this byte, which is 57 after the cut to
    // eight bits.
    EXPECT_EQ(m.bus->ewram[10], uint8_t(10 * 31 + 3));
    EXPECT_TRUE(s.history.empty());
    // The history belongs to the run that was left, so it is emptied. Both frame marks are set
    // from the loaded frame count, so that the next call counts as a new frame and a capture is
    // due at once.
    EXPECT_EQ(s.next_capture_frame, m.ppu->frame_count);
    EXPECT_EQ(s.last_handled_frame, m.ppu->frame_count - 1);
    call();
    EXPECT_EQ(s.history.size(), 1u);  // captured again at once
    // A missing slot prints one line and changes nothing.
    std::tie(out, err) = call(with([](HostInputFrame& f) { f.load_slot = 7; }));
    // The failure goes to standard error; standard output keeps to requests that succeeded.
    EXPECT_EQ(out, "");
    EXPECT_EQ(err.rfind("[vantor:runtime] savestate load (slot 7) failed: ", 0), 0u) << err;
    // The menu's requests count as well and are cleared.
    settings.save_request = 3;
    std::tie(out, err) = call();
    EXPECT_NE(out.find("savestate_saved slot=3"), std::string::npos);
    // Were it not cleared, the next call would save the slot again.
    EXPECT_EQ(settings.save_request, 0);
}

TEST_F(StateServiceTest, RewindHistoryDepthAndSteps) {
    // Depth 0: every request reports the history as not ready.
    at_frame(200);
    auto [out, err] = call(with([](HostInputFrame& f) { f.rewind = 1; }));
    EXPECT_EQ(err, "[vantor:runtime] rewind history is not ready yet\n");

    s.configure_rewind(10, 15, 0);
    // With a capture every 15 frames, 41 entries are 40 steps apart from end to end and span 600
    // frames.
    EXPECT_EQ(s.rewind_depth, 41u);
    // Runs from frame 0 to 615, which makes 42 captures. Byte 0 of the memory numbers them from 0
    // to 41, so a restored state can be told from its neighbours.
    for (uint64_t f = 0; f <= 41 * 15; f += 15) {
        at_frame(f);
        m.bus->ewram[0] = uint8_t(f / 15);
        call();
    }
    ASSERT_EQ(s.history.size(), 41u);  // the 42nd capture pushed out the oldest
    EXPECT_EQ(s.history.front().frame, 15u);
    // At frame 620 the newest entry at or before frame 560 is the one of frame 555.
    at_frame(620);
    std::tie(out, err) = call(with([](HostInputFrame& f) { f.rewind = 1; }));
    EXPECT_EQ(out, "rewind_loaded frame=555\n") << err;
    // Frame 555 was capture number 37.
    EXPECT_EQ(m.bus->ewram[0], 555 / 15);
    // The entries of frames 570 to 615 lie ahead of the restored point and are dropped, so the
    // history ends with the entry just loaded. The next capture follows it by one interval, at
    // 570.
    EXPECT_EQ(s.history.back().frame, 555u);
    EXPECT_EQ(s.next_capture_frame, 570u);
    // Sound still waiting in the ring belongs to the abandoned frames and is discarded.
    EXPECT_EQ(m.bus->apu.ring_read, m.bus->apu.ring_write);
    // Before frame 60 an entry of frame 0 is taken.
    s.configure_rewind(10, 15, 0);
    at_frame(0);
    call();
    // 40 - 60 would wrap around in an unsigned frame count, so the target has to stop at 0.
    at_frame(40);
    std::tie(out, err) = call(with([](HostInputFrame& f) { f.rewind = 1; }));
    EXPECT_EQ(out, "rewind_loaded frame=0\n") << err;
}

TEST_F(StateServiceTest, DuringPlaybackOnlySlotSavesAreServed) {
    ReplayDiagnostics replay;
    replay.playing_back = true;
    s.replay = &replay;
    s.configure_rewind(10, 15, 0);
    at_frame(100);
    // Asks for everything in one frame: of the save, the load, the rewind and the keys, just the
    // save may have an effect.
    auto [out, err] = call(with([](HostInputFrame& f) {
        f.save_slot = 1;
        f.load_slot = 1;
        f.rewind = 1;
        f.keys = 0x3FE;
    }));
    EXPECT_EQ(out, "savestate_saved slot=1 path=\"" + (dir / "state1").string() + "\"\n");
    EXPECT_EQ(err, "");
    EXPECT_NE(m.bus->io.host_key_mask, 0x3FE);  // the recording supplies the keys
}

// In the key mask a cleared bit is a pressed key, so 0x3FF means none. Frame 5 is written because
// it is the first, frame 7 because a bit changed; frames 6 and 8 repeat the mask before them and
// add no line.
TEST_F(StateServiceTest, KeyTraceWritesOnChangeAndOnTheFirstCall) {
    const fs::path trace = dir / "keys.txt";
    s.key_trace = std::fopen(trace.c_str(), "w");
    at_frame(5);
    call();
    at_frame(6);
    call();
    at_frame(7);
    call(with([](HostInputFrame& f) { f.keys = 0x3FE; }));
    at_frame(8);
    call(with([](HostInputFrame& f) { f.keys = 0x3FE; }));
    // Closing flushes the lines before they are read back, and the pointer is then cleared so that
    // the service no longer holds a closed file.
    std::fclose(s.key_trace);
    s.key_trace = nullptr;
    EXPECT_EQ(slurp(trace), "5,0x03FF\n7,0x03FE\n");
}

TEST_F(StateServiceTest, BackgroundAndTerminateKeepTheMarkerByTheRule) {
    const fs::path state = dir / "suspend.state", marker = dir / "suspend.pending";
    // Terminating before the first frame keeps the previous suspend point.
    at_frame(0);
    auto [out, err] = call(with([](HostInputFrame& f) { f.terminating = f.quit = 1; }));
    // Frame 0 means that nothing has run. Writing a suspend point now would replace a useful one
    // with a blank start, so the step is reported as failed while the marker flag is kept.
    EXPECT_EQ(err, "[vantor:runtime] terminating: save=flushed suspend_state=FAILED no frame run, previous state kept\n");
    EXPECT_TRUE(s.keep_suspend_marker);
    EXPECT_TRUE(s.quit);
    // Terminating later writes the suspend point and its marker.
    s.keep_suspend_marker = s.quit = false;
    at_frame(300);
    std::tie(out, err) = call(with([](HostInputFrame& f) { f.terminating = 1; }));
    EXPECT_EQ(err, "[vantor:runtime] terminating: save=flushed suspend_state=" + state.string() + "\n");
    EXPECT_TRUE(fs::exists(state));
    // The marker's first line is the frame number; the text after it is not checked here.
    EXPECT_EQ(slurp(marker).substr(0, 4), "300\n");
    EXPECT_TRUE(s.keep_suspend_marker);
    // Background and back: the marker goes.
    s.keep_suspend_marker = false;
    std::tie(out, err) = call(with([](HostInputFrame& f) { f.background = 1; }));
    EXPECT_EQ(err.rfind("[vantor:runtime] entering background: save=flushed suspend_state=", 0), 0u);
    // The run goes on in memory, so the point just written is no longer needed for the next start.
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(s.quit);
    // Background, then told to quit: the point written stays.
    foreground_again = false;
    call(with([](HostInputFrame& f) { f.background = 1; }));
    EXPECT_TRUE(s.quit);
    // This flag tells the shutdown to leave the marker in place, so it is set on the way out and
    // not on a return to the foreground.
    EXPECT_TRUE(s.keep_suspend_marker);
    EXPECT_TRUE(fs::exists(marker));
    // A suspend state that cannot be written on termination drops the marker flag.
    s.paths.state_dir = (dir / "missing" / "dir").string();
    // The cartridge save now fails as well, and the line must report both failures independently.
    s.host.write_cartridge_save = [] { return 2; };
    std::tie(out, err) = call(with([](HostInputFrame& f) { f.terminating = 1; }));
    // The flag was still true from the step before, so the service has to clear it: no marker may
    // announce a state that was not written.
    EXPECT_FALSE(s.keep_suspend_marker);
    EXPECT_EQ(err.rfind("[vantor:runtime] terminating: save=FAILED suspend_state=FAILED snapshot: ", 0), 0u) << err;
}

TEST_F(StateServiceTest, ObserverRequestsFromAnotherThread) {
    ObserveRequestSlot slot;
    s.observer = &slot;
    at_frame(50);
    ObserveRequest req;
    req.kind = ObserveRequest::save;
    req.path = (dir / "observed.state").string();
    // The client blocks until the service has answered, so it needs a thread of its own while this
    // one serves.
    std::thread client([&] { slot.post_and_wait(req); });
    testing::internal::CaptureStdout();
    // The first calls may run before the client has posted its request, so the service is called
    // until the request is done. The flag is read under the slot's mutex because the client uses
    // the same request.
    while (true) {
        s.service_state_requests();
        std::lock_guard<std::mutex> lock(slot.mutex);
        if (req.done) break;
    }
    // After the join no other thread touches the request, and its fields can be read without the
    // lock.
    client.join();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "observer_savestate_saved path=\"" + req.path + "\" ok=1\n");
    EXPECT_TRUE(req.ok);
    EXPECT_TRUE(fs::exists(req.path));
}

// The override walks over indices 0 to 8, printed as levels 1 to 9. From no override, brighter
// starts at level 1 and dimmer at level 9. Pressing both does nothing, and dimmer at level 1 stays
// there but still prints its line.
TEST_F(StateServiceTest, SolarOverrideWalk) {
    m.bus->solar.is_enabled = true;
    struct Step {
        uint8_t brighter, dimmer, live;
        const char* out;
    } steps[] = {
        {1, 0, 0, "solar_level=1/9 brightness=0 (override; SolarLive releases)\n"},
        {1, 0, 0, "solar_level=2/9 brightness=8 (override; SolarLive releases)\n"},
        {1, 1, 0, ""},
        {0, 1, 0, "solar_level=1/9 brightness=0 (override; SolarLive releases)\n"},
        {0, 1, 0, "solar_level=1/9 brightness=0 (override; SolarLive releases)\n"},
        {0, 0, 1, "solar_override=off (no provider, sensor dark)\n"},
        {0, 1, 0, "solar_level=9/9 brightness=159 (override; SolarLive releases)\n"},
    };
    for (const Step& st : steps) {
        HostInputFrame f;
        f.solar_brighter = st.brighter;
        f.solar_dimmer = st.dimmer;
        f.solar_live = st.live;
        EXPECT_EQ(call(f).first, st.out);
    }
    EXPECT_EQ(solar_index, 8);
}

TEST_F(StateServiceTest, PauseLoopResetsAudioOnceItRan) {
    // Not paused, so the loop returns at once and must leave the audio alone.
    s.pause_loop();
    EXPECT_EQ(reset_audio_calls, 0);
    s.paused = true;
    // Pretends that 100 entries of sound are waiting, which the loop has to drop before play
    // resumes.
    m.bus->apu.ring_write = m.bus->apu.ring_read + 100;
    frames.push_back(HostInputFrame{});
    // The second frame toggles the pause off. Without it the loop would go on polling neutral
    // frames and not end.
    frames.push_back(with([](HostInputFrame& f) { f.pause = 1; }));
    int presented = 0;
    s.host.present_last_frame = [&] { ++presented; };
    std::atomic<bool> paused_now{false};
    testing::internal::CaptureStdout();
    s.pause_loop(nullptr, &paused_now);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(s.paused);
    EXPECT_FALSE(paused_now);
    // One picture for each round, including the round that ends the pause.
    EXPECT_EQ(presented, 2);
    EXPECT_EQ(reset_audio_calls, 1);
    EXPECT_EQ(m.bus->apu.ring_read, m.bus->apu.ring_write);
}

TEST_F(StateServiceTest, AssistScriptAndFastForward) {
    // Each event names the call it fires on, counted from 1, then the action, the slot and the
    // text that is printed. A scripted save goes the same way as one from the keyboard and prints
    // the same line.
    s.script = {{1, StateScriptAction::fast_on, 0, "fast_on"}, {2, StateScriptAction::save, 4, "save4"}};
    auto [out, err] = call();
    EXPECT_EQ(out, "assist_script_event pump=1 action=fast_on\n");
    EXPECT_TRUE(s.fast_forward);
    std::tie(out, err) = call();
    EXPECT_EQ(out, "assist_script_event pump=2 action=save4\nsavestate_saved slot=4 path=\"" +
                       (dir / "state4").string() + "\"\n");
    // Above the upper limit, so it is cut to 10.
    settings.fast_forward_speed = 40;
    call();
    EXPECT_EQ(s.fast_forward_multiplier, 10);
    // Behind the assist switch turned off nothing of it is served.
    s.assist_behind_switch = true;
    // Switching the assists off also ends the fast forward that the script turned on in its first
    // event, and the held turbo key cannot bring it back.
    settings.assist_enabled = false;
    std::tie(out, err) = call(with([](HostInputFrame& f) {
        f.turbo = 1;
        f.save_slot = 5;
    }));
    EXPECT_FALSE(s.fast_forward);
    EXPECT_EQ(out, "");
}

// The menu's settings record is read every call: its Fast-forward switch and speed (clamped to
// 2..10) and its one-shot rewind request, which is cleared once served.
TEST_F(StateServiceTest, MenuRecordDrivesFastForwardAndRewind) {
    settings.fast_forward = true;
    settings.fast_forward_speed = 7;
    call();
    EXPECT_TRUE(s.fast_forward);
    EXPECT_EQ(s.fast_forward_multiplier, 7);
    // Below the lower limit, so it is raised to 2.
    settings.fast_forward_speed = 1;
    call();
    EXPECT_EQ(s.fast_forward_multiplier, 2);
    settings.fast_forward = false;
    call();
    EXPECT_FALSE(s.fast_forward);

    s.configure_rewind(10, 15, 0);
    // Captures at six frames, 15 apart. From frame 80 a rewind aims at 80 - 60 = 20, and the
    // newest entry not after that is the one of frame 15.
    for (uint64_t f : {0, 15, 30, 45, 60, 75}) {
        at_frame(f);
        call();
    }
    at_frame(80);
    settings.rewind_request = true;
    auto [out, err] = call();
    EXPECT_FALSE(settings.rewind_request);
    EXPECT_NE(out.find("rewind_loaded frame=15"), std::string::npos) << out << err;
}


// An idle call (the run loop's, between frames) serves the window but leaves the keys and the
// key trace to the next frame's call, so input changes only at frame boundaries.
TEST_F(StateServiceTest, IdleCallsLeaveKeysToTheNextFrame) {
    const fs::path trace = dir / "keys.txt";
    s.key_trace = std::fopen(trace.c_str(), "w");
    at_frame(5);
    call();
    // Marks the following call as one between frames; the frame count stays at 5.
    s.idle_slice = true;
    auto [out, err] = call(with([](HostInputFrame& f) {
        f.keys = 0x3FE;
        f.save_slot = 2;
    }));
    s.idle_slice = false;
    // Compares just the ten key bits. All set means that the new key has not reached the machine
    // yet.
    EXPECT_EQ(m.bus->io.host_key_mask & 0x3FF, 0x3FF) << "the idle call pressed A";
    EXPECT_NE(out.find("savestate_saved slot=2"), std::string::npos) << "the idle call did not serve the slot";
    at_frame(6);
    // The same key in a call for a new frame is taken over and traced under frame 6. The idle call
    // left no line, so the trace holds two.
    call(with([](HostInputFrame& f) { f.keys = 0x3FE; }));
    EXPECT_EQ(m.bus->io.host_key_mask & 0x3FF, 0x3FE);
    std::fclose(s.key_trace);
    s.key_trace = nullptr;
    EXPECT_EQ(slurp(trace), "5,0x03FF\n6,0x03FE\n");
}

// The pause hotkey and a failed slot load are told to the window, which shows them.
TEST_F(StateServiceTest, PauseAndAFailedLoadReachTheWindow) {
    std::vector<std::string> told;
    s.host.paused_changed = [&](bool paused) { told.push_back(paused ? "paused" : "resumed"); };
    // An empty reason is recorded differently, so the comparison at the end also proves that the
    // window gets an error text.
    s.host.load_failed = [&](int32_t slot, const std::string& error) {
        told.push_back("slot " + std::to_string(slot) + (error.empty() ? " (no reason)" : " failed"));
    };
    call(with([](HostInputFrame& f) { f.pause = 1; }));
    EXPECT_TRUE(s.paused);
    // Nothing has written slot 6. The load is tried although the game is paused, and its failure
    // does not end the pause.
    call(with([](HostInputFrame& f) { f.load_slot = 6; }));
    // The same key resumes: each press flips the state, and the window is told the new one.
    call(with([](HostInputFrame& f) { f.pause = 1; }));
    EXPECT_FALSE(s.paused);
    EXPECT_EQ(told, (std::vector<std::string>{"paused", "slot 6 failed", "resumed"}));
}
