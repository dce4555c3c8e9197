// The host audio output: the SDL audio device and everything between the emulation thread's
// pushes and the device. In the normal bridge mode one resampling bridge sits between the pushes
// and the device callback, guarded by one mutex; with VANTOR_AUDIO_DIRECT set, SDL's own
// converter and queue are used instead (direct-queue mode).
//
// This is the window's audio group: the host window owns one HostAudioOutput, opens it at
// creation and forwards its audio operations to it, one line each:
//   HostWindow::push_audio(s, frames, rate)        -> audio.push(s, frames, rate)
//   HostWindow::push_audio_mono(s, frames, rate)   -> audio.push_mono(s, frames, rate)
//   HostWindow::push_audio_mono_65536(s, frames)   -> audio.push_mono(s, frames, 65536)
//   HostWindow::reset_audio()                      -> audio.reset()
//   HostWindow::set_audio_enabled(on) / audio_enabled()  -> audio.set_enabled(on) / enabled()
//   HostWindow::set_volume(v) / volume()           -> audio.set_volume(v) / volume()
//   session health (audio_dry_ms, audio_dropped_ms) -> audio.copy_health_counters(...)
//   background suspension: audio.pause_device() on leaving, audio.reset() on return
// It opens alone, without a window (tests and headless tools use it that way).
//
// Environment: VANTOR_AUDIO_DIRECT (at opening), VANTOR_AUDIO_DEVICE (at opening: the playback
// device name when not empty), VANTOR_AUDIO_PROBE (statistics lines "[gba-audio-probe] ..." on
// every 120th push). A switch counts as set when it exists, is not empty and does not begin
// with "0".
//
// Threads: pushes, rate changes, resets and counter copies run on the emulation thread; the
// device callback runs on SDL's audio thread. Both take the same mutex around every bridge
// access.
#pragma once

#include <cstdint>
#include <vector>

#include "host/audio/audio_bridge.h"

namespace vantor {

class HostAudioOutput {
public:
    HostAudioOutput() = default;
    ~HostAudioOutput();
    HostAudioOutput(const HostAudioOutput&) = delete;
    HostAudioOutput& operator=(const HostAudioOutput&) = delete;

    // Initialises SDL's audio subsystem when needed and opens the device (65536 Hz stereo S16,
    // 1024-sample buffer, frequency change allowed). False when no usable device opened; the
    // output then ignores every push.
    bool open();
    // Closes the device first (the callback has stopped), then frees the bridge and the mutex.
    void close();
    bool is_open() const { return device_ != 0; }
    uint32_t device_id() const { return device_; }
    // Direct mode: whether the primed queue plays, and the underruns counted so far.
    bool direct_playing() const { return playing_; }
    uint64_t direct_underruns() const { return underruns_; }
    bool direct_mode() const { return direct_; }
    int device_rate() const { return device_rate_; }

    // Interleaved stereo frames at 32768, 65536, 131072 or 262144 Hz; anything else, a null
    // pointer or a frame count outside 1..0x1FFFFFFF is ignored.
    void push(const int16_t* samples, uint64_t frames, int rate);
    // Mono samples widened to both channels, then push.
    void push_mono(const int16_t* samples, uint64_t frames, unsigned rate);
    // Drops all buffered output (after a state load, a pause or a return from the background);
    // output primes again.
    void reset();

    // Pauses or unpauses the device.
    void set_enabled(bool on);
    bool enabled() const { return enabled_; }
    void pause_device();
    // Output volume in percent (0-100), applied by push.
    void set_volume(int percent);
    int volume() const { return volume_; }

    // The bridge's underrun frames and overflow drops (and its current input rate), copied under
    // the audio mutex; false in direct mode or without a bridge.
    bool copy_health_counters(uint64_t* underrun_frames, uint64_t* overflow_drops, uint32_t* input_rate = nullptr);
    // A copy of the bridge taken under the audio mutex (kernel and ring pointers cleared).
    bool copy_bridge_state(AudioBridge* out);

    // The SDL callback of bridge mode (user data = this output).
    static void sdl_callback(void* user, uint8_t* stream, int bytes);

private:
    void push_bridge(const int16_t* s, uint64_t frames, int rate, double seconds);
    void push_direct(const int16_t* s, uint64_t frames, int rate, double seconds);
    void lock();
    void unlock();

    uint32_t device_ = 0;
    bool direct_ = false;
    int device_rate_ = 0;
    void* mutex_ = nullptr;  // SDL_mutex
    bool bridge_ready_ = false;
    AudioBridge bridge_{};
    int volume_ = 100;
    bool enabled_ = true;
    std::vector<int16_t> volume_buf_;
    std::vector<int16_t> mono_buf_;
    // direct mode
    bool playing_ = false;
    void* stream_ = nullptr;  // SDL_AudioStream
    int stream_in_rate_ = 0;
    int stream_out_rate_ = 0;
    uint64_t stream_put_ = 0;
    uint64_t stream_taken_ = 0;
    std::vector<uint8_t> out_buf_;
    uint64_t pushes_ = 0;
    uint64_t frames_pushed_ = 0;
    double seconds_pushed_ = 0;
    uint64_t underruns_ = 0;
    uint32_t min_queued_ = 0xFFFFFFFFu;
    uint32_t max_queued_ = 0;
    uint64_t probe_samples_ = 0;
    uint64_t probe_nonzero_ = 0;
    double probe_sum_sq_ = 0;
    int probe_peak_ = 0;
};

}  // namespace vantor
