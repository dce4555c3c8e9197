// The host audio output on SDL's disk and dummy drivers, opened alone (no window): priming to
// 250 ms of silence, then the sound unit's tone at the right pitch; volume scaling; direct-queue
// priming and underruns; the probe line on every 120th push. VANTOR_AUDIO_PROBE is set for this
// binary by CTest.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio_test_util.h"
#include "gba/audio/gba_apu.h"
#include "host/audio/host_audio.h"

namespace fs = std::filesystem;

namespace {

class Output : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vantor_audio_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        file_ = (dir_ / "a.raw").string();
        ::unsetenv("VANTOR_AUDIO_DIRECT");
        ::unsetenv("VANTOR_AUDIO_DEVICE");
    }
    void TearDown() override {
        out_.close();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void use_driver(const char* driver) {
        ::setenv("SDL_AUDIODRIVER", driver, 1);
        ::setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
    }
    std::vector<int16_t> recorded() {
        std::ifstream in(file_, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<int16_t> s(bytes.size() / 2);
        std::memcpy(s.data(), bytes.data(), s.size() * 2);
        return s;
    }
    fs::path dir_;
    std::string file_;
    vantor::HostAudioOutput out_;
};

// The sound unit playing tone 1 at 1750 (439.8 Hz) at 65536 Hz.
std::unique_ptr<gba::GbaApu> tone_unit() {
    auto apu = std::make_unique<gba::GbaApu>();
    apu->write_register16(0x88, 0x4200);
    apu->write_register8(0x84, 0x80);
    apu->write_register16(0x80, 0x1177);
    apu->write_register8(0x82, 0x02);
    apu->write_register8(0x62, 0x80);
    apu->write_register8(0x63, 0xF0);
    apu->write_register16(0x64, 0x8000 | 1750);
    return apu;
}

// One video frame of the unit's output, pushed as the run driver's pump does.
uint64_t pump(gba::GbaApu& apu, vantor::HostAudioOutput& out) {
    apu.advance(280896);
    std::vector<int32_t> f(2048);
    uint32_t rate = 0;
    const uint64_t n = apu.drain_frames(f.data(), f.size(), &rate);
    out.push(reinterpret_cast<const int16_t*>(f.data()), n, static_cast<int>(rate));
    return n;
}

// Pulls `frames` frames from the bridge as SDL's audio thread does, through the output's own
// callback; the device stays paused, so the test's pulls are the only ones.
void pull(vantor::HostAudioOutput& out, size_t frames, std::vector<int16_t>& into) {
    const size_t at = into.size();
    into.resize(at + 2 * frames);
    vantor::HostAudioOutput::sdl_callback(&out, reinterpret_cast<uint8_t*>(into.data() + at), static_cast<int>(frames * 4));
}

// One second of video frames, each followed by the device's 1024-frame pulls that fall due by
// then, on a clock the test keeps (1097.25 device frames per video frame at 65536 Hz). The
// bridge starts on the first pull that finds 250 ms (16384 frames) buffered: pulls 1..15 (up to
// 15360 frames, due by frame 14, 15361 frames pushed) find less; pull 16 follows frame 15 (16458
// pushed). So the silence lasts 15360 frames, then the 3 ms fade-in (197 frames) starts the tone.
TEST_F(Output, BridgePrimesWithSilenceThenPlaysTheTone) {
    use_driver("dummy");
    out_.set_enabled(false);  // opened paused: SDL's thread never calls back
    ASSERT_TRUE(out_.open()) << SDL_GetError();
    ASSERT_FALSE(out_.direct_mode());
    ASSERT_EQ(SDL_GetAudioDeviceStatus(out_.device_id()), SDL_AUDIO_PAUSED);
    const int rate = out_.device_rate();
    ASSERT_EQ(rate, 65536);
    auto apu = tone_unit();
    std::vector<int16_t> s;
    size_t pulled = 0;
    for (uint64_t frame = 1; frame <= 60; ++frame) {
        pump(*apu, out_);
        const uint64_t due = frame * 280896 * static_cast<uint64_t>(rate) / 16777216;
        for (; pulled + 1024 <= due; pulled += 1024) pull(out_, 1024, s);
    }
    size_t lead = 0;
    while (lead < s.size() / 2 && s[2 * lead] == 0 && s[2 * lead + 1] == 0) ++lead;
    EXPECT_GE(lead, 15360u);
    EXPECT_LE(lead, 15360u + 197u);
    uint64_t under = 99, over = 99;
    ASSERT_TRUE(out_.copy_health_counters(&under, &over));
    EXPECT_EQ(under, 0u);
    EXPECT_EQ(over, 0u);
    // After the fade-in, the tone: pitch within 1 %.
    std::vector<int32_t> left;
    for (size_t i = lead + static_cast<size_t>(rate / 100); i < s.size() / 2; ++i) left.push_back(s[2 * i]);
    ASSERT_GT(left.size(), static_cast<size_t>(rate / 4));
    const double f = audio_test::frequency_by_crossings(left, rate);
    EXPECT_NEAR(f, 131072.0 / 298, 131072.0 / 298 * 0.01);
}

// SDL's own thread carries the bridge's output into the driver: the disk file gets the tone.
// The pushes are paced roughly as the run's, but the verdict waits for the tone with a bound.
TEST_F(Output, TheDeviceThreadWritesTheBridgeToTheDriver) {
    use_driver("disk");
    ASSERT_TRUE(out_.open()) << SDL_GetError();
    auto apu = tone_unit();
    bool heard = false;
    int frames = 0;
    for (; frames < 600 && !heard; ++frames) {  // 10 s of pushes at the least
        pump(*apu, out_);
        std::this_thread::sleep_for(std::chrono::microseconds(16743));
        if (frames % 15 == 14) {
            const std::vector<int16_t> r = recorded();
            heard = std::any_of(r.begin(), r.end(), [](int16_t v) { return v != 0; });
        }
    }
    EXPECT_TRUE(heard) << "no sound in the disk driver's file after " << frames << " pushed frames";
}

TEST_F(Output, VolumeTruncatesTowardZero) {
    ::setenv("VANTOR_AUDIO_DIRECT", "1", 1);
    use_driver("disk");
    ASSERT_TRUE(out_.open());
    ASSERT_TRUE(out_.direct_mode());
    out_.set_volume(50);
    EXPECT_EQ(out_.volume(), 50);
    const int rate = out_.device_rate();
    // 200 ms of -3 then 3 (more than the 125 ms priming), at the device's own rate when it is one
    // the output accepts: the converter then passes samples through unchanged.
    const int in_rate = rate == 32768 || rate == 65536 || rate == 131072 || rate == 262144 ? rate : 65536;
    std::vector<int16_t> s(2 * static_cast<size_t>(in_rate / 5));
    for (size_t i = 0; i < s.size(); ++i) s[i] = (i / 2) % 2 ? 3 : -3;
    out_.push(s.data(), s.size() / 2, in_rate);
    EXPECT_TRUE(out_.direct_playing());
    // The disk driver has written everything once the queue is empty (bounded wait: 10 s at least).
    int waits = 0;
    for (; waits < 500 && SDL_GetQueuedAudioSize(out_.device_id()) != 0; ++waits)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(SDL_GetQueuedAudioSize(out_.device_id()), 0u) << "the disk driver took nothing in " << waits << " waits";
    out_.close();
    const auto r = recorded();
    size_t i = 0;
    while (i < r.size() && r[i] == 0) ++i;
    ASSERT_LT(i, r.size());
    if (in_rate == rate) {
        EXPECT_EQ(r[i], -1);
        EXPECT_EQ(r[i + 2], 1);
    }
    for (; i < r.size(); ++i) EXPECT_LE(std::abs(r[i]), 2);
}

TEST_F(Output, DirectModePrimesAt125msAndCountsAnEmptyQueueAsOneUnderrun) {
    ::setenv("VANTOR_AUDIO_DIRECT", "1", 1);
    use_driver("dummy");
    out_.set_enabled(false);  // sound off: priming marks it playing but leaves the device paused
    ASSERT_TRUE(out_.open());
    const int rate = out_.device_rate();
    std::vector<int16_t> s(2 * 65536 / 10, 100);  // 100 ms
    out_.push(s.data(), s.size() / 2, 65536);
    EXPECT_FALSE(out_.direct_playing());
    EXPECT_EQ(SDL_GetAudioDeviceStatus(out_.device_id()), SDL_AUDIO_PAUSED);
    std::vector<int16_t> t(2 * 65536 / 20, 100);  // 50 ms more: past 125 ms
    out_.push(t.data(), t.size() / 2, 65536);
    EXPECT_TRUE(out_.direct_playing());
    EXPECT_GE(SDL_GetQueuedAudioSize(out_.device_id()), static_cast<uint32_t>(rate / 2));  // nothing taken yet
    out_.set_enabled(true);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(out_.device_id()), SDL_AUDIO_PLAYING);
    // Let the dummy device drain the queue (bounded wait: 10 s at least), then push: one
    // underrun, paused again.
    int waits = 0;
    for (; waits < 500 && SDL_GetQueuedAudioSize(out_.device_id()) != 0; ++waits)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(SDL_GetQueuedAudioSize(out_.device_id()), 0u) << "the dummy driver drained nothing in " << waits << " waits";
    out_.push(s.data(), 16, 65536);
    EXPECT_EQ(out_.direct_underruns(), 1u);
    EXPECT_FALSE(out_.direct_playing());
    EXPECT_EQ(SDL_GetAudioDeviceStatus(out_.device_id()), SDL_AUDIO_PAUSED);
}

TEST_F(Output, ProbeLineEvery120PushesAndBadPushesIgnored) {
    use_driver("dummy");
    ASSERT_TRUE(out_.open());
    std::vector<int16_t> s(2 * 1092, 0);
    AudioBridge before{};
    ASSERT_TRUE(out_.copy_bridge_state(&before));
    out_.push(s.data(), 1092, 48000);       // unsupported rate
    out_.push(s.data(), 0, 65536);          // no frames
    out_.push(s.data(), 0x20000000, 65536);  // too many
    out_.push(nullptr, 16, 65536);
    AudioBridge after{};
    ASSERT_TRUE(out_.copy_bridge_state(&after));
    EXPECT_EQ(after.frames_written, before.frames_written);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 240; ++i) out_.push(s.data(), 1092, 65536);
    const std::string err = ::testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t at = err.find("[gba-audio-probe] pushes="); at != std::string::npos;
         at = err.find("[gba-audio-probe] pushes=", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << err;
    EXPECT_NE(err.find("[gba-audio-probe] pushes=120 "), std::string::npos) << err;
    EXPECT_NE(err.find("[gba-audio-probe] pushes=240 "), std::string::npos) << err;
    uint64_t under = 99, over = 99;
    EXPECT_TRUE(out_.copy_health_counters(&under, &over));
    EXPECT_GT(over, 0u);  // 240 pushes at once overflow the ring
}

TEST_F(Output, RateChangesRebuildOnlyAboveTheDeviceRate) {
    use_driver("dummy");
    ASSERT_TRUE(out_.open());
    std::vector<int16_t> s(2 * 4096, 7);
    out_.push(s.data(), 4096, 65536);
    AudioBridge a{};
    ASSERT_TRUE(out_.copy_bridge_state(&a));
    out_.push(s.data(), 4096, 32768);
    AudioBridge b{};
    ASSERT_TRUE(out_.copy_bridge_state(&b));
    EXPECT_EQ(b.config.input_rate, 32768);
    if (a.config.output_rate < 65536)
        EXPECT_EQ(b.frames_written, 4096u);  // rebuilt: the old rate was above the device rate
    else
        EXPECT_EQ(b.frames_written, 8192u);  // only the input rate changed
    out_.reset();
    AudioBridge c{};
    ASSERT_TRUE(out_.copy_bridge_state(&c));
    EXPECT_EQ(c.frames_written, 0u);
    EXPECT_EQ(c.started, 0);
}

}  // namespace
