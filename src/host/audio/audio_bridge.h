// Resampling bridge between a producer pushing interleaved 16-bit frames at one rate and a
// consumer pulling frames at another rate on another thread. Pushed frames go into a float
// ring; reads resample them with a polyphase windowed-sinc filter, steer the ring's fill toward a
// target by trimming the ratio by at most 0.5 %, and hide a dry ring by replaying the last pitch
// period (found by normalised cross-correlation, crossfaded at the seam) for a bounded time before
// fading to silence.
//
// Plain functions over caller-owned state, no lock: the caller serialises every call on one
// bridge (the host audio output holds its audio mutex around each read, write, rebuild and
// counter copy).
#pragma once

#include <cstdint>

struct AudioBridgeConfig {
    int32_t channels;
    double input_rate;
    double output_rate;
    int32_t taps;
    int32_t phases;
    double target_ms;
    double max_ms;
    double correction_gain;
    double max_correction;
    double smoothing_ms;
    double correction_slew;
    double deadband_ms;
    double start_ms;
    int32_t stretch_enabled;
    double stretch_min_lag_ms;
    double stretch_max_lag_ms;
    double stretch_crossfade_ms;
    double stretch_max_ms;
};

struct AudioBridge {
    AudioBridgeConfig config;
    int32_t half_taps;
    float* kernel;  // phases rows of taps coefficients
    float* kernel_pairs;  // stereo: each row with every coefficient twice (c0 c0 c1 c1 ...)
    float* ring;    // capacity frames of channels samples
    int64_t capacity;
    uint64_t write_pos;
    double read_pos;
    double step;
    double smoothed_error;
    double correction;
    double gain;
    int32_t started;
    double start_threshold_ms;
    float last_left;
    float last_right;
    int32_t stretching;
    double stretch_start;
    double stretch_lag;
    double stretch_pos;
    uint64_t stretch_episode_frames;
    uint64_t frames_written;
    uint64_t frames_read;
    uint64_t underrun_frames;
    uint64_t overflow_drops;
    uint64_t stretch_frames;
    uint64_t stretch_events;
    double fill_ms;
    double reported_correction;
};

struct AudioBridgeStats {
    uint64_t frames_written;
    uint64_t frames_read;
    uint64_t underrun_frames;
    uint64_t overflow_drops;
    uint64_t stretch_frames;
    uint64_t stretch_events;
    double fill_ms;
    double correction;
};

extern "C" {

void audio_bridge_default_config(AudioBridgeConfig* out);
// The host window's configuration: channels 2, 32 taps, 512 phases, target 60 ms, start 250 ms.
void audio_bridge_host_window_config(AudioBridgeConfig* out, double input_rate, double output_rate);
// Clears the whole state, copies the configuration, builds kernel and ring. 0 on success, else
// 1 null argument, 2 channels, 3 taps, 4 phases, 5 rates (state untouched for 2-5), 6 kernel or
// 7 ring allocation failed (state cleared).
int audio_bridge_init(AudioBridge* bridge, const AudioBridgeConfig* config);
// Frees kernel and ring; a null bridge is ignored.
void audio_bridge_destroy(AudioBridge* bridge);
void audio_bridge_write(AudioBridge* bridge, const int16_t* frames, int count);
// Produces `count` interleaved output frames and returns `count`.
int audio_bridge_read(AudioBridge* bridge, int16_t* out, int count);
void audio_bridge_fir_step(const AudioBridge* bridge, int64_t start, const float* row, float out[2]);
double audio_bridge_buffered_ms(const AudioBridge* bridge);
void audio_bridge_stats(const AudioBridge* bridge, AudioBridgeStats* out);

}  // extern "C"
