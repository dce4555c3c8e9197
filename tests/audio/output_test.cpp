// The host audio output on SDL's disk and dummy drivers, opened alone (no window): priming to
// 250 ms of silence, then the sound unit's tone at the right pitch; volume scaling; direct-queue
// priming and underruns; the probe line on every 120th push. VANTOR_AUDIO_PROBE is set for this
// binary by CTest.
#include <gtest/gtest.h>

#include <SDL.h>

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

TEST_F(Output, BridgePrimesWithSilenceThenPlaysTheTone) {
    use_driver("disk");
    ASSERT_TRUE(out_.open()) << SDL_GetError();
    ASSERT_FALSE(out_.direct_mode());
    const int rate = out_.device_rate();
    auto apu = tone_unit();
    // One second of video frames, each pushed once the device has written as many frames as
    // had passed at its rate by then: the pushes follow the device's own consumption (counted in
    // the file it writes), so neither thread's scheduling on a loaded machine moves the result.
    const double per_video_frame = rate * 280896.0 / 16777216.0;
    auto written = [&] {
        std::error_code ec;
        const auto bytes = fs::file_size(file_, ec);
        return ec ? uint64_t{0} : uint64_t(bytes / 4);
    };
    for (int frame = 0; frame < 60; ++frame) {
        pump(*apu, out_);
        const uint64_t want = uint64_t(per_video_frame * (frame + 1));
        for (int waited_ms = 0; written() < want; ++waited_ms) {
            ASSERT_LT(waited_ms, 20000) << "the device wrote " << written() << " of " << want << " frames in 20 s";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    out_.close();
    const std::vector<int16_t> s = recorded();
    size_t lead = 0;
    while (lead < s.size() / 2 && s[2 * lead] == 0 && s[2 * lead + 1] == 0) ++lead;
    const double lead_ms = 1000.0 * static_cast<double>(lead) / rate;
    EXPECT_GT(lead_ms, 200.0);
    EXPECT_LT(lead_ms, 360.0);
    // After the 3 ms fade-in, the tone: pitch within 1 %.
    std::vector<int32_t> left;
    for (size_t i = lead + static_cast<size_t>(rate / 100); i < s.size() / 2; ++i) left.push_back(s[2 * i]);
    ASSERT_GT(left.size(), static_cast<size_t>(rate / 4));
    const double f = audio_test::frequency_by_crossings(left, rate);
    EXPECT_NEAR(f, 131072.0 / 298, 131072.0 / 298 * 0.01);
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
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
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
    ASSERT_TRUE(out_.open());
    const int rate = out_.device_rate();
    std::vector<int16_t> s(2 * 65536 / 10, 100);  // 100 ms
    out_.push(s.data(), s.size() / 2, 65536);
    EXPECT_FALSE(out_.direct_playing());
    EXPECT_EQ(SDL_GetAudioDeviceStatus(out_.device_id()), SDL_AUDIO_PAUSED);
    std::vector<int16_t> t(2 * 65536 / 20, 100);  // 50 ms more: past 125 ms
    out_.push(t.data(), t.size() / 2, 65536);
    EXPECT_TRUE(out_.direct_playing());
    EXPECT_GE(SDL_GetQueuedAudioSize(out_.device_id()), static_cast<uint32_t>(rate / 2));
    // Let the dummy device drain the queue, then push: one underrun, paused again.
    for (int i = 0; i < 100 && SDL_GetQueuedAudioSize(out_.device_id()) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(SDL_GetQueuedAudioSize(out_.device_id()), 0u);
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
