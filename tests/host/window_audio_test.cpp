// The window's sound: the device opened at creation plays what is pushed at the window's volume;
// muting pauses the device and takes nothing, and sound coming back starts afresh (nothing
// buffered before plays late), also after the background; the session-health counters come from
// the bridge. SDL's disk driver (paced in real time: kept short) and its dummy driver.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host/host_window.h"
#include "host/host_window_impl.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

class WindowAudio : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("window_audio_" + std::to_string(getpid()));
        fs::create_directories(dir_);
        file_ = (dir_ / "a.raw").string();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        unsetenv("VANTOR_AUDIO_DIRECT");
    }
    void TearDown() override {
        w_.shutdown();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("VANTOR_AUDIO_DIRECT");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void open(const char* driver) {
        setenv("SDL_AUDIODRIVER", driver, 1);
        setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
        ASSERT_TRUE(w_.create(1, 240, 160, "vantor-audio-test", nullptr, false, false, false, false));
        ASSERT_TRUE(w_.impl()->audio.is_open()) << SDL_GetError();
    }
    uint64_t written() {
        AudioBridge b{};
        EXPECT_TRUE(w_.impl()->audio.copy_bridge_state(&b));
        return b.frames_written;
    }
    SDL_AudioStatus device_status() { return SDL_GetAudioDeviceStatus(SDL_AudioDeviceID(w_.impl()->audio.device_id())); }

    fs::path dir_;
    std::string file_;
    HostWindow w_;
};

TEST_F(WindowAudio, PushedSoundReachesTheDeviceAtTheWindowVolume) {
    open("disk");
    ASSERT_FALSE(w_.impl()->audio.direct_mode());
    EXPECT_TRUE(w_.audio_enabled());
    w_.set_volume(50);
    EXPECT_EQ(w_.volume(), 50);
    EXPECT_EQ(w_.impl()->audio.volume(), 50);
    // 0.6 s of a constant 8000 / -8000, one video frame per push, paced like the run.
    std::vector<int16_t> frame(2 * 1097);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = i % 2 ? -8000 : 8000;
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < 36; ++f) {
        w_.push_audio(frame.data(), frame.size() / 2, 65536);
        std::this_thread::sleep_until(start + std::chrono::microseconds(16743 * (f + 1)));
    }
    const int rate = w_.impl()->audio.device_rate();
    w_.shutdown();  // closes the device and its file
    std::ifstream in(file_, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    size_t lead = 0;
    while (lead < s.size() / 2 && s[2 * lead] == 0) ++lead;
    EXPECT_GE(1000.0 * double(lead) / rate, 200.0);  // primed: silence first
    const size_t from = lead + size_t(rate / 50), to = std::min(s.size() / 2, from + size_t(rate / 10));
    ASSERT_GT(to, from + size_t(rate / 50)) << "recorded " << s.size() / 2 << " frames, lead " << lead;
    for (size_t i = from; i < to; ++i) {
        ASSERT_NEAR(s[2 * i], 4000, 80) << "frame " << i;
        ASSERT_NEAR(s[2 * i + 1], -4000, 80) << "frame " << i;
    }
}

TEST_F(WindowAudio, MutingTakesNothingAndSoundComesBackAfresh) {
    open("dummy");
    const std::vector<int16_t> s(2 * 4096, 100);
    w_.push_audio(s.data(), 4096, 65536);
    EXPECT_EQ(written(), 4096u);
    w_.push_audio(s.data(), 4096, 48000);  // not a rate of the sound unit
    w_.push_audio_mono_65536(s.data(), 0);
    EXPECT_EQ(written(), 4096u);
    w_.push_audio_mono_65536(s.data(), 100);
    w_.push_audio_mono(s.data(), 100, 65536);
    EXPECT_EQ(written(), 4296u);
    w_.set_audio_enabled(true);  // already on: nothing dropped
    EXPECT_EQ(written(), 4296u);
    EXPECT_TRUE(w_.audio_enabled());

    w_.set_audio_enabled(false);
    EXPECT_FALSE(w_.audio_enabled());
    EXPECT_EQ(device_status(), SDL_AUDIO_PAUSED);
    w_.push_audio(s.data(), 4096, 65536);  // muted: not taken
    EXPECT_EQ(written(), 4296u);
    w_.set_audio_enabled(true);  // what was buffered before the mute is gone
    EXPECT_EQ(written(), 0u);
    EXPECT_TRUE(w_.audio_enabled());
    EXPECT_EQ(device_status(), SDL_AUDIO_PLAYING);

    // The session-health counters come from the bridge, at its rates.
    w_.push_audio(s.data(), 2048, 32768);
    const AudioHealthCounters c = w_.impl()->audio_health();
    EXPECT_TRUE(c.ready);
    EXPECT_EQ(c.input_rate, 32768u);
    EXPECT_EQ(c.output_rate, uint32_t(w_.impl()->audio.device_rate()));
    w_.shutdown();
    EXPECT_FALSE(w_.audio_enabled());
    EXPECT_EQ(w_.volume(), 100);
}

void push_later(uint32_t type) {
    std::thread([type] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        SDL_Event e{};
        e.type = type;
        SDL_PushEvent(&e);
    }).detach();
}

TEST_F(WindowAudio, BackgroundPausesAndTheReturnStartsAfreshKeepingAMute) {
    open("dummy");
    const std::vector<int16_t> s(2 * 4096, 100);
    w_.push_audio(s.data(), 4096, 65536);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    std::atomic<int> during{-1};
    std::thread watcher([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        during = int(device_status());
    });
    push_later(SDL_APP_DIDENTERFOREGROUND);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(w_.suspend_in_background());
    ::testing::internal::GetCapturedStderr();
    watcher.join();
    EXPECT_EQ(during.load(), int(SDL_AUDIO_PAUSED));
    EXPECT_EQ(written(), 0u);
    EXPECT_EQ(device_status(), SDL_AUDIO_PLAYING);
    // Muted before leaving: still muted after the return.
    w_.set_audio_enabled(false);
    push_later(SDL_APP_DIDENTERFOREGROUND);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(w_.suspend_in_background());
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(w_.audio_enabled());
    EXPECT_EQ(device_status(), SDL_AUDIO_PAUSED);
}

TEST_F(WindowAudio, DirectQueueMutedThenBackPrimesAgain) {
    setenv("VANTOR_AUDIO_DIRECT", "1", 1);
    open("dummy");
    ASSERT_TRUE(w_.impl()->audio.direct_mode());
    EXPECT_FALSE(w_.impl()->audio_health().ready);  // no bridge
    const SDL_AudioDeviceID dev = SDL_AudioDeviceID(w_.impl()->audio.device_id());
    const std::vector<int16_t> s(2 * 65536 / 5, 100);  // 200 ms: past the 125 ms priming
    w_.push_audio(s.data(), s.size() / 2, 65536);
    EXPECT_TRUE(w_.impl()->audio.direct_playing());
    EXPECT_TRUE(w_.audio_enabled());
    w_.set_audio_enabled(false);
    EXPECT_FALSE(w_.audio_enabled());
    const uint32_t queued = SDL_GetQueuedAudioSize(dev);
    w_.push_audio(s.data(), s.size() / 2, 65536);
    EXPECT_EQ(SDL_GetQueuedAudioSize(dev), queued);  // a paused queue does not grow while muted
    w_.set_audio_enabled(true);
    EXPECT_EQ(SDL_GetQueuedAudioSize(dev), 0u);
    EXPECT_FALSE(w_.impl()->audio.direct_playing());
    EXPECT_FALSE(w_.audio_enabled());  // paused until primed again
    w_.push_audio(s.data(), s.size() / 2, 65536);
    EXPECT_TRUE(w_.audio_enabled());
}

}  // namespace
}  // namespace vantor
