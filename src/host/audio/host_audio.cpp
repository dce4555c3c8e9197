/*
 * Carries the emulation thread's pushed PCM to an SDL device by one of two routes, chosen when the
 * device opens. A push is checked, scaled by the volume, and then either written into the
 * resampling bridge, which SDL's callback drains on its own thread, or converted by an SDL audio
 * stream and queued on the device. The callback shares the bridge and its ready flag, so the mutex
 * is held while they change during playback. open() has to succeed before a push has any effect,
 * and close() stops the callback before it frees what the callback uses.
 */
#include "host/audio/host_audio.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Self-heal's compile-time figure for the probe line, when self-heal is linked in.
extern "C" uint64_t self_heal_compile_time_ns(void) __attribute__((weak));

namespace vantor {

namespace {

bool switch_set(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

bool valid_rate(int rate) { return rate == 32768 || rate == 65536 || rate == 131072 || rate == 262144; }

// The weak symbol's address is null when nothing defines it, so it is tested before the call. The
// figure is converted from nanoseconds to milliseconds and is 0 without self-heal.
double compile_ms() { return self_heal_compile_time_ns ? static_cast<double>(self_heal_compile_time_ns()) / 1e6 : 0.0; }

// Process-wide probe state of bridge mode (emulation thread only).
struct BridgeProbe {
    int looked_up = 0;
    bool on = false;
    uint64_t pushes = 0;
    uint64_t frames = 0;
    double seconds = 0;
    double last_compile_ms = 0;
};
BridgeProbe g_bridge_probe;
int g_direct_probe = -1;  // -1 not looked up yet
bool g_queue_failure_reported = false;

}  // namespace

HostAudioOutput::~HostAudioOutput() { close(); }

// The mutex exists only in bridge mode after open(). Without one, locking does nothing and
// sdl_callback returns before it touches the bridge.
void HostAudioOutput::lock() {
    if (mutex_) SDL_LockMutex(static_cast<SDL_mutex*>(mutex_));
}
void HostAudioOutput::unlock() {
    if (mutex_) SDL_UnlockMutex(static_cast<SDL_mutex*>(mutex_));
}

bool HostAudioOutput::open() {
    close();
    // A failed initialisation is only reported here; the device opening below decides the result.
    if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "host_window: SDL_InitSubSystem(AUDIO) failed: %s\n", SDL_GetError());
        std::fflush(stderr);
    }
    // Read before the device is opened because SDL accepts queued audio only on a device opened
    // without a callback, so the mode cannot change afterwards.
    direct_ = switch_set("VANTOR_AUDIO_DIRECT");
    SDL_AudioSpec want{};
    want.freq = 65536;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 1024;
    if (!direct_) {
        want.callback = &HostAudioOutput::sdl_callback;
        want.userdata = this;
    }
    const char* name = std::getenv("VANTOR_AUDIO_DEVICE");
    // SDL takes a null name as the default device, so an empty variable has to become null.
    if (name && !name[0]) name = nullptr;
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(name, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (id == 0) return false;
    // Only the frequency was allowed to differ from the request. The bridge and the queue
    // arithmetic count 4 bytes per frame, so another layout is refused.
    if (have.format != AUDIO_S16LSB || have.channels != 2 || have.freq <= 0) {
        SDL_CloseAudioDevice(id);
        return false;
    }
    device_ = id;
    device_rate_ = have.freq;
    if (direct_) {
        const char* driver = SDL_GetCurrentAudioDriver();
        std::fprintf(stderr, "host_window: audio=direct-queue driver=%s device=%s format=%dHz stereo S16 quantum=%u\n",
                     driver ? driver : "(unknown)", name ? name : "(default)", have.freq,
                     static_cast<unsigned>(have.samples));
        if (switch_set("VANTOR_AUDIO_PROBE")) {
            const int n = SDL_GetNumAudioDevices(0);
            for (int i = 0; i < n; ++i) {
                const char* d = SDL_GetAudioDeviceName(i, 0);
                std::fprintf(stderr, "host_window: audio_device[%d]=%s\n", i, d ? d : "");
            }
        }
        std::fflush(stderr);
        return true;  // paused until the queue is primed
    }
    // SDL opens a device paused, so the mutex and the bridge can be built before the callback
    // first runs.
    mutex_ = SDL_CreateMutex();
    AudioBridgeConfig cfg;
    audio_bridge_host_window_config(&cfg, 65536, have.freq);
    lock();
    bridge_ready_ = audio_bridge_init(&bridge_, &cfg) == 0;
    unlock();
    if (enabled_) SDL_PauseAudioDevice(device_, 0);  // the bridge is silent until primed
    return true;
}

void HostAudioOutput::close() {
    if (device_) {
        SDL_CloseAudioDevice(device_);  // the callback has stopped once this returns
        device_ = 0;
    }
    if (stream_) {
        SDL_FreeAudioStream(static_cast<SDL_AudioStream*>(stream_));
        stream_ = nullptr;
    }
    audio_bridge_destroy(&bridge_);
    bridge_ready_ = false;
    if (mutex_) {
        SDL_DestroyMutex(static_cast<SDL_mutex*>(mutex_));
        mutex_ = nullptr;
    }
    playing_ = false;
    device_rate_ = 0;
}

void HostAudioOutput::sdl_callback(void* user, uint8_t* stream, int bytes) {
    // Zeroed first, so that each early exit, and a bridge that is not ready, plays silence instead
    // of whatever the buffer held.
    std::memset(stream, 0, static_cast<size_t>(std::max(bytes, 0)));
    auto* self = static_cast<HostAudioOutput*>(user);
    if (!self || !self->mutex_) return;
    self->lock();
    // A stereo S16 frame is 4 bytes: a 4096-byte request reads 1024 frames.
    if (self->bridge_ready_) audio_bridge_read(&self->bridge_, reinterpret_cast<int16_t*>(stream), bytes / 4);
    self->unlock();
}

void HostAudioOutput::push_mono(const int16_t* samples, uint64_t frames, unsigned rate) {
    // Checked before the buffer is sized: at the upper limit a stereo block is 0x1FFFFFFF * 4 =
    // 0x7FFFFFFC bytes, which still fits the int that push_direct hands to SDL.
    if (!samples || frames < 1 || frames > 0x1FFFFFFFu) return;
    // The buffer grows but does not shrink, so repeated pushes of similar size do not allocate.
    if (mono_buf_.size() < 2 * frames) mono_buf_.resize(2 * frames);
    for (uint64_t i = 0; i < frames; ++i) mono_buf_[2 * i] = mono_buf_[2 * i + 1] = samples[i];
    push(mono_buf_.data(), frames, static_cast<int>(rate));
}

void HostAudioOutput::push(const int16_t* samples, uint64_t frames, int rate) {
    if (frames < 1 || frames > 0x1FFFFFFFu || !samples || !valid_rate(rate) || !device_) return;
    const int16_t* s = samples;
    // Scales into a buffer of its own, leaving the caller's samples untouched. Division truncates
    // toward zero: at 50 %, 15 becomes 7 and -15 becomes -7. At 0 % the zeros are still pushed,
    // which keeps the output fed.
    if (volume_ != 100) {
        volume_buf_.resize(2 * frames);
        for (uint64_t i = 0; i < 2 * frames; ++i) volume_buf_[i] = static_cast<int16_t>(samples[i] * volume_ / 100);
        s = volume_buf_.data();
    }
    const double seconds = static_cast<double>(frames) / rate;
    if (direct_)
        push_direct(s, frames, rate, seconds);
    else
        push_bridge(s, frames, rate, seconds);
}

void HostAudioOutput::push_bridge(const int16_t* s, uint64_t frames, int rate, double seconds) {
    // Read without the lock because only the pushing thread changes the flag while the device
    // runs.
    if (!bridge_ready_) return;
    lock();
    if (static_cast<int>(bridge_.config.input_rate) != rate) {
        // The kernel has to be rebuilt when the old or the new input rate lies above the device
        // rate. With a 48000 Hz device, 32768 to 65536 rebuilds and loses the buffered frames;
        // with a 65536 Hz device the same change only stores the new rate.
        if (bridge_.config.input_rate > bridge_.config.output_rate || rate > bridge_.config.output_rate) {
            // Copied out first, because init clears the state that holds this configuration.
            AudioBridgeConfig cfg = bridge_.config;
            cfg.input_rate = rate;
            audio_bridge_destroy(&bridge_);
            if (audio_bridge_init(&bridge_, &cfg) != 0) {
                // From here the callback plays silence and pushes return early, until open()
                // builds a bridge again.
                bridge_ready_ = false;
                unlock();
                return;
            }
        } else {
            bridge_.config.input_rate = rate;  // the kernel does not depend on it below the device rate
        }
    }
    // Written in pieces of at most 2^20 frames: 3000000 frames go in as 1048576, 1048576 and
    // 902848. The offset is doubled because samples are interleaved.
    for (uint64_t done = 0; done < frames;) {
        const int n = static_cast<int>(std::min<uint64_t>(frames - done, 1u << 20));
        audio_bridge_write(&bridge_, s + 2 * done, n);
        done += static_cast<uint64_t>(n);
    }
    // The probe's figures, copied while the lock is held: the audio thread writes them.
    AudioBridgeStats st{};
    double buffered_ms = 0, out_rate = bridge_.config.output_rate;
    BridgeProbe& p = g_bridge_probe;
    if (!p.looked_up) {
        p.looked_up = 1;
        p.on = switch_set("VANTOR_AUDIO_PROBE");
    }
    if (p.on) {
        audio_bridge_stats(&bridge_, &st);
        buffered_ms = audio_bridge_buffered_ms(&bridge_);
    }
    // Released before the printing below, so that the audio thread does not wait on stderr.
    unlock();
    if (!p.on) return;
    p.frames += frames;
    p.seconds += seconds;
    ++p.pushes;
    if (p.pushes % 120 != 0) return;
    const double gt = compile_ms();
    std::fprintf(stderr,
                 "[gba-audio-probe] pushes=%llu audio=%.1fs bridge_underrun=%llu(%.2f/s) stretch=%.0fms(ev=%llu) "
                 "overflow_drops=%llu fill_ms=%.1f corr=%+.3f%% gt_compile=%.1fms(+%.1fms)\n",
                 static_cast<unsigned long long>(p.pushes), p.seconds,
                 static_cast<unsigned long long>(st.underrun_frames),
                 p.seconds > 0 ? static_cast<double>(st.underrun_frames) / p.seconds : 0.0,
                 static_cast<double>(st.stretch_frames) * 1000.0 / out_rate,
                 static_cast<unsigned long long>(st.stretch_events), static_cast<unsigned long long>(st.overflow_drops),
                 buffered_ms, 100.0 * st.correction, gt, gt - p.last_compile_ms);
    std::fflush(stderr);
    p.last_compile_ms = gt;
}

void HostAudioOutput::push_direct(const int16_t* s, uint64_t frames, int rate, double seconds) {
    uint32_t queued = SDL_GetQueuedAudioSize(device_);
    // An empty queue while playing is an underrun. The device is paused and the queue has to prime
    // again, so playback resumes with a reserve instead of stuttering on each small push.
    if (playing_ && queued == 0) {
        ++underruns_;
        playing_ = false;
        SDL_PauseAudioDevice(device_, 1);
    }
    // The minimum is sampled before this push adds data and the maximum after it, so they catch
    // the low and high points of the queue.
    min_queued_ = std::min(min_queued_, queued);
    out_buf_.clear();
    if (device_rate_ < 1) return;
    auto* stream = static_cast<SDL_AudioStream*>(stream_);
    // A converter is bound to its rates and still holds unconverted input. It is flushed into
    // out_buf_ before it is replaced, so the tail is queued ahead of the frames at the new rate.
    if (stream && (stream_in_rate_ != rate || stream_out_rate_ != device_rate_)) {
        const uint8_t silent[4] = {0, 0, 0, 0};
        SDL_AudioStreamPut(stream, silent, 4);
        SDL_AudioStreamFlush(stream);
        const int avail = SDL_AudioStreamAvailable(stream);
        if (avail > 0) {
            const size_t at = out_buf_.size();
            out_buf_.resize(at + static_cast<size_t>(avail));
            const int got = SDL_AudioStreamGet(stream, out_buf_.data() + at, avail);
            out_buf_.resize(at + static_cast<size_t>(std::max(got, 0)));
            stream_taken_ += static_cast<uint64_t>(std::max(got, 0)) / 4;
        }
        // Keep only the put frames' share; the silent frame's is dropped.
        const uint64_t due = (stream_put_ * static_cast<uint64_t>(stream_out_rate_) +
                              static_cast<uint64_t>(stream_in_rate_) - 1) /
                             static_cast<uint64_t>(stream_in_rate_);
        // The share is rounded up: 1000 frames from 32768 to 48000 Hz make 1464.8, so 1465 are
        // due. If 1467 were taken, 2 frames (8 bytes) are cut. The cut is limited to out_buf_
        // because frames from earlier pushes are already queued.
        if (stream_taken_ > due) {
            const uint64_t extra = std::min<uint64_t>((stream_taken_ - due) * 4, out_buf_.size());
            out_buf_.resize(out_buf_.size() - extra);
        }
        SDL_FreeAudioStream(stream);
        stream = nullptr;
        stream_ = nullptr;
    }
    if (!stream) {
        stream = SDL_NewAudioStream(AUDIO_S16LSB, 2, rate, AUDIO_S16LSB, 2, device_rate_);
        if (!stream) return;
        stream_ = stream;
        stream_in_rate_ = rate;
        stream_out_rate_ = device_rate_;
        // Both counts belong to one converter, since the share above is worked out from its own
        // rates.
        stream_put_ = stream_taken_ = 0;
    }
    if (SDL_AudioStreamPut(stream, s, static_cast<int>(frames * 4)) != 0) return;
    stream_put_ += frames;
    const int avail = SDL_AudioStreamAvailable(stream);
    // An error or a partial frame ends the push before anything is queued, which keeps the left
    // and right samples aligned.
    if (avail < 0 || (avail % 4) != 0) return;
    if (avail > 0) {
        const size_t at = out_buf_.size();
        out_buf_.resize(at + static_cast<size_t>(avail));
        const int got = SDL_AudioStreamGet(stream, out_buf_.data() + at, avail);
        out_buf_.resize(at + static_cast<size_t>(std::max(got, 0)));
        stream_taken_ += static_cast<uint64_t>(std::max(got, 0)) / 4;
    }
    if (!out_buf_.empty() && SDL_QueueAudio(device_, out_buf_.data(), static_cast<uint32_t>(out_buf_.size())) != 0) {
        // Reported once per process, because a failing device would otherwise print on each push.
        if (!g_queue_failure_reported) {
            g_queue_failure_reported = true;
            std::fprintf(stderr, "host_window: SDL_QueueAudio failed: %s\n", SDL_GetError());
            std::fflush(stderr);
        }
        return;
    }
    queued = SDL_GetQueuedAudioSize(device_);
    max_queued_ = std::max(max_queued_, queued);
    ++pushes_;
    frames_pushed_ += frames;
    seconds_pushed_ += seconds;
    // The threshold is in bytes. One second is device_rate_ * 4 bytes, so device_rate_ / 2 bytes
    // is an eighth of a second, 125 ms at any device rate. When output is disabled, playing_ is
    // still set and set_enabled() unpauses the device later.
    if (queued >= static_cast<uint32_t>(device_rate_ / 2) && !playing_) {
        playing_ = true;
        if (enabled_) SDL_PauseAudioDevice(device_, 0);
    }
    if (g_direct_probe < 0) g_direct_probe = switch_set("VANTOR_AUDIO_PROBE") ? 1 : 0;
    if (!g_direct_probe) return;
    // Measures the samples after the volume and before the rate conversion.
    for (uint64_t i = 0; i < 2 * frames; ++i) {
        const int v = s[i];
        ++probe_samples_;
        if (v) ++probe_nonzero_;
        probe_sum_sq_ += static_cast<double>(v) * v;
        probe_peak_ = std::max(probe_peak_, std::abs(v));
    }
    if (pushes_ % 120 != 0) return;
    // Bytes per millisecond: 192 at 48000 Hz, so 24000 queued bytes print as 125.0 ms.
    const double per_ms = device_rate_ * 4.0 / 1000.0;
    std::fprintf(stderr,
                 "[gba-audio-probe] direct pushes=%llu audio=%.1fs queue=%.1fms min=%.1fms max=%.1fms underrun=%llu "
                 "block_nonzero=%zu/%zu rms=%.1f peak=%d\n",
                 static_cast<unsigned long long>(pushes_), seconds_pushed_, queued / per_ms, min_queued_ / per_ms,
                 max_queued_ / per_ms, static_cast<unsigned long long>(underruns_),
                 static_cast<size_t>(probe_nonzero_), static_cast<size_t>(probe_samples_),
                 probe_samples_ ? std::sqrt(probe_sum_sq_ / static_cast<double>(probe_samples_)) : 0.0, probe_peak_);
    std::fflush(stderr);
    probe_samples_ = probe_nonzero_ = 0;
    probe_sum_sq_ = 0;
    probe_peak_ = 0;
    // The next line's extremes start from the present fill; the underrun count is not reset and
    // stays a running total.
    min_queued_ = max_queued_ = queued;
}

// Direct mode discards the queue and the converter and clears playing_, so the next push primes
// again and the emptied queue is not counted as an underrun. Bridge mode rebuilds the bridge from
// its own configuration, which keeps the current input rate, and holds the mutex so that a
// callback cannot read a half-built one.
void HostAudioOutput::reset() {
    if (direct_) {
        if (device_) {
            SDL_PauseAudioDevice(device_, 1);
            SDL_ClearQueuedAudio(device_);
        }
        if (stream_) SDL_FreeAudioStream(static_cast<SDL_AudioStream*>(stream_));
        stream_ = nullptr;
        stream_in_rate_ = stream_out_rate_ = 0;
        stream_put_ = stream_taken_ = 0;
        playing_ = false;
        return;
    }
    if (!bridge_ready_) return;
    lock();
    const AudioBridgeConfig cfg = bridge_.config;
    audio_bridge_destroy(&bridge_);
    bridge_ready_ = audio_bridge_init(&bridge_, &cfg) == 0;
    unlock();
}

void HostAudioOutput::set_enabled(bool on) {
    enabled_ = on;
    if (!device_) return;
    if (direct_ && !playing_) return;  // the priming rule unpauses it
    SDL_PauseAudioDevice(device_, on ? 0 : 1);
}

// Leaves enabled_ alone, so enabled() still reports the caller's setting.
void HostAudioOutput::pause_device() {
    if (device_) SDL_PauseAudioDevice(device_, 1);
}

void HostAudioOutput::set_volume(int percent) { volume_ = std::clamp(percent, 0, 100); }

// Null outputs are skipped. The values are taken under one lock, so they belong to the same
// moment.
bool HostAudioOutput::copy_health_counters(uint64_t* underrun_frames, uint64_t* overflow_drops, uint32_t* input_rate) {
    if (direct_ || !bridge_ready_) return false;
    lock();
    if (underrun_frames) *underrun_frames = bridge_.underrun_frames;
    if (overflow_drops) *overflow_drops = bridge_.overflow_drops;
    if (input_rate) *input_rate = static_cast<uint32_t>(bridge_.config.input_rate);
    unlock();
    return true;
}

bool HostAudioOutput::copy_bridge_state(AudioBridge* out) {
    if (direct_ || !bridge_ready_ || !out) return false;
    lock();
    *out = bridge_;
    unlock();
    // The bridge keeps ownership of these buffers and may free them at the next rebuild, so the
    // copy must not carry their addresses.
    out->kernel = nullptr;
    out->kernel_pairs = nullptr;
    out->ring = nullptr;
    return true;
}

}  // namespace vantor
