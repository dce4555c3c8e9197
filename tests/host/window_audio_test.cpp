// The window's sound: the device opened at creation plays what is pushed at the window's volume;
// muting pauses the device and takes nothing, and sound coming back starts afresh (nothing
// buffered before plays late), also after the background; the session-health counters come from
// the bridge. SDL's dummy driver; where a test reads what the device plays, it pulls it itself.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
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

// 0.6 s of a constant 8000 / -8000 at volume 50, one video frame (1097 frames) per push, each
// followed by the device's 1024-frame pulls due by then on a clock the test keeps (1097.25
// device frames per video frame). The device is paused: the test's pulls, through the output's
// own callback, are the only ones. The bridge starts at the first pull finding 250 ms (16384
// frames) buffered, pull 16 after push 15, so 15360 silent frames lead, then the 3 ms fade-in.
TEST_F(WindowAudio, PushedSoundReachesTheDeviceAtTheWindowVolume) {
    open("dummy");
    HostAudioOutput& audio = w_.impl()->audio;
    ASSERT_FALSE(audio.direct_mode());
    EXPECT_TRUE(w_.audio_enabled());
    audio.pause_device();
    ASSERT_EQ(device_status(), SDL_AUDIO_PAUSED);
    w_.set_volume(50);
    EXPECT_EQ(w_.volume(), 50);
    EXPECT_EQ(audio.volume(), 50);
    const int rate = audio.device_rate();
    ASSERT_EQ(rate, 65536);
    std::vector<int16_t> frame(2 * 1097);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = i % 2 ? -8000 : 8000;
    std::vector<int16_t> s;
    size_t pulled = 0;
    for (uint64_t f = 1; f <= 36; ++f) {
        w_.push_audio(frame.data(), frame.size() / 2, 65536);
        const uint64_t due = f * 280896 * static_cast<uint64_t>(rate) / 16777216;
        for (; pulled + 1024 <= due; pulled += 1024) {
            s.resize(s.size() + 2 * 1024);
            HostAudioOutput::sdl_callback(&audio, reinterpret_cast<uint8_t*>(s.data() + s.size() - 2 * 1024), 4 * 1024);
        }
    }
    size_t lead = 0;
    while (lead < s.size() / 2 && s[2 * lead] == 0) ++lead;
    EXPECT_GE(lead, 15360u);  // primed: silence first
    EXPECT_LE(lead, 15360u + 197u);
    const size_t from = lead + size_t(rate / 50), to = std::min(s.size() / 2, from + size_t(rate / 10));
    ASSERT_GT(to, from + size_t(rate / 50)) << "pulled " << s.size() / 2 << " frames, lead " << lead;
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

// Brings the window back from the background once its device is paused (a bounded wait of 5 s
// at least), recording the status seen then: the event comes after the pause whatever the
// machine's speed, and a window that never pauses is seen playing.
std::thread return_when_paused(std::function<SDL_AudioStatus()> status, std::atomic<int>& seen) {
    return std::thread([status, &seen] {
        for (int i = 0; i < 500 && status() != SDL_AUDIO_PAUSED; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seen = int(status());
        SDL_Event e{};
        e.type = SDL_APP_DIDENTERFOREGROUND;
        SDL_PushEvent(&e);
    });
}

TEST_F(WindowAudio, BackgroundPausesAndTheReturnStartsAfreshKeepingAMute) {
    open("dummy");
    const std::vector<int16_t> s(2 * 4096, 100);
    w_.push_audio(s.data(), 4096, 65536);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    ASSERT_EQ(device_status(), SDL_AUDIO_PLAYING);
    std::atomic<int> during{-1};
    std::thread back = return_when_paused([this] { return device_status(); }, during);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(w_.suspend_in_background());
    ::testing::internal::GetCapturedStderr();
    back.join();
    EXPECT_EQ(during.load(), int(SDL_AUDIO_PAUSED));
    EXPECT_EQ(written(), 0u);
    EXPECT_EQ(device_status(), SDL_AUDIO_PLAYING);
    // Muted before leaving: still muted after the return.
    w_.set_audio_enabled(false);
    back = return_when_paused([this] { return device_status(); }, during);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(w_.suspend_in_background());
    ::testing::internal::GetCapturedStderr();
    back.join();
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
