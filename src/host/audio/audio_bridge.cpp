/*
 * Carries 16-bit PCM from a producer to a consumer whose sample rates differ or drift. Writes
 * store float frames in a ring; reads resample them at a fractional position with a table of
 * windowed-sinc rows, and adjust the step so that the buffered time settles near a target. When
 * input runs short, reads loop a recent piece of sound, then fade out. Positions count frames
 * without wrapping and are reduced modulo the capacity at ring access. Nothing locks, and both
 * reading and writing can move the read position, so calls on one bridge must not overlap.
 */
#include "host/audio/audio_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The min and max stop the last step at the goal itself, so the gain lands on it exactly instead
// of swinging around it.
inline void toward(double& gain, double goal, double g) {
    if (gain != goal) gain = gain < goal ? std::min(goal, gain + g) : std::max(goal, gain - g);
}

inline int16_t to_pcm(float v, double gain) {
    // Full scale is 32768, so +1.0 at full gain would be one too high for int16_t; the clamp makes
    // it 32767.
    double s = static_cast<double>(v) * gain * 32768.0;
    s = std::clamp(s, -32768.0, 32767.0);
    // Round half to even: adding and taking away 1.5 x 2^52 leaves the nearest integer with ties
    // to even (in the default rounding mode), without a library call.
    constexpr double kMagic = 6755399441055744.0;
    // Doubles of this size lie 1 apart, so the addition does the rounding: 2.5 becomes 2 and 3.5
    // becomes 4. Compiler options that reorder floating-point maths could cancel the pair.
    const double t = s + kMagic;
    return static_cast<int16_t>(static_cast<int64_t>(t - kMagic));
}

// Positions are never negative: truncation is the floor.
inline int64_t floor_pos(double pos) { return static_cast<int64_t>(pos); }

inline float sample0(const AudioBridge* b, int64_t k) {
    const int64_t slot = k < 0 ? 0 : k % b->capacity;
    return b->ring[slot * b->config.channels];
}

// One stereo FIR frame for kernel row `row` (what audio_bridge_fir_step computes), against the
// doubled row so that left and right run side by side; falls back to the plain step at the
// ring's wrap.
void fir_frame(const AudioBridge* b, int64_t start, int row, float out[2]) {
    const int taps = b->config.taps;
    if (b->config.channels != 2 || !b->kernel_pairs || start < 0) {
        audio_bridge_fir_step(b, start, b->kernel + static_cast<int64_t>(row) * taps, out);
        return;
    }
    const int64_t slot = start % b->capacity;
    // The window must lie in one piece for the pointer loops below; the plain step takes the
    // modulo for each frame instead.
    if (slot + taps > b->capacity) {
        audio_bridge_fir_step(b, start, b->kernel + static_cast<int64_t>(row) * taps, out);
        return;
    }
    const float* p = b->ring + slot * 2;
    // Each coefficient appears twice in a row, so kp[j] lines up with the interleaved left and
    // right samples at p[j].
    const float* kp = b->kernel_pairs + static_cast<int64_t>(row) * 2 * taps;
    // Even entries sum the left channel and odd entries the right.
    float a[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int j = 0;
    for (; j + 7 < 2 * taps; j += 8)
        for (int q = 0; q < 8; ++q) a[q] += kp[j + q] * p[j + q];
    // Since taps is even, either nothing or four floats remain: 32 taps make 64 floats and leave
    // none, 6 taps make 12 and leave four.
    for (; j < 2 * taps; j += 2) {
        a[0] += kp[j] * p[j];
        a[1] += kp[j + 1] * p[j + 1];
    }
    out[0] = (a[0] + a[2]) + (a[4] + a[6]);
    out[1] = (a[1] + a[3]) + (a[5] + a[7]);
}

inline int row_of(const AudioBridge* b, double pos) {
    // The fraction picks a row by truncation, without blending neighbours: with 512 phases, 0.25
    // selects row 128.
    const double frac = pos - static_cast<double>(floor_pos(pos));
    return std::clamp(static_cast<int>(frac * b->config.phases), 0, b->config.phases - 1);
}

// Chooses the piece to repeat: the newest n frames are compared with the n frames one lag earlier,
// for each lag in range, and the lag with the highest normalised correlation becomes the loop
// length.
void choose_loop(AudioBridge* b) {
    ++b->stretch_events;
    const int64_t w = static_cast<int64_t>(b->write_pos), h = b->half_taps;
    // The kernel reaches half_taps frames ahead, so w - h - 1 is the last position whose window
    // ends on the newest frame, w - 1.
    const int64_t e = (w - h - 1 > h + 1) ? w - h - 1 : h + 2;
    // The oldest usable position leaves room for the kernel's left half, both against overwritten
    // frames and against the start of the stream.
    const int64_t lo = std::max(w - b->capacity + h + 2, h);
    const double in = b->config.input_rate;
    // n is both the shortest lag and the length of the compared window; 5 ms at 48000 Hz would be
    // 240 frames.
    const int64_t n = std::max<int64_t>(1, static_cast<int64_t>(b->config.stretch_min_lag_ms * in / 1000.0));
    int64_t lmax = std::max<int64_t>(n, static_cast<int64_t>(b->config.stretch_max_lag_ms * in / 1000.0));
    while (lmax > n && e - n - lmax < lo) --lmax;
    // This shortest lag stands when there is too little history to search.
    int64_t lag = n;
    if (e - n - lmax >= lo) {
        // The first channel from e - n - lmax + 1 to e, contiguous (the search reads nothing else).
        constexpr int64_t kScratch = 16384;
        float scratch[kScratch];
        const int64_t first = e - n - lmax + 1, span = e - first + 1;
        const bool copied = span <= kScratch;
        if (copied)
            for (int64_t k = 0; k < span; ++k) scratch[k] = sample0(b, first + k);
        auto at = [&](int64_t k) { return copied ? scratch[k - first] : sample0(b, k); };
        double sxx = 0;
        for (int64_t k = e; k > e - n; --k) sxx += static_cast<double>(at(k)) * at(k);
        // syy over the window one lag earlier slides by one sample per lag.
        double syy = 0;
        for (int64_t k = e; k > e - n; --k) syy += static_cast<double>(at(k - n)) * at(k - n);
        double best = -1e30;
        for (int64_t l = n; l <= lmax; ++l) {
            if (l > n) {
                const double in = at(e - n + 1 - l), out = at(e + 1 - l);
                // For lag l the earlier window covers e - n + 1 - l to e - l, so one frame enters
                // at the old end and one leaves at the new end.
                syy += in * in - out * out;
                // Rounding can push the running sum slightly below zero, and its square root would
                // then be NaN.
                if (syy < 0) syy = 0;
            }
            double sxy = 0;
            if (copied) {
                const float* x = scratch + (e - n + 1 - first);
                const float* y = scratch + (e - n + 1 - l - first);
                double a0 = 0, a1 = 0;
                int64_t k = 0;
                for (; k + 1 < n; k += 2) {
                    a0 += static_cast<double>(x[k]) * y[k];
                    a1 += static_cast<double>(x[k + 1]) * y[k + 1];
                }
                for (; k < n; ++k) a0 += static_cast<double>(x[k]) * y[k];
                sxy = a0 + a1;
            } else {
                for (int64_t k = e; k > e - n; --k) sxy += static_cast<double>(at(k)) * at(k - l);
            }
            // The small constant avoids 0/0 in silence, where every lag scores 0. The strict
            // comparison below then keeps the shortest lag.
            const double score = sxy / (std::sqrt(sxx * syy) + 1e-9);
            if (score > best) {
                best = score;
                lag = l;
            }
        }
    }
    b->stretch_start = static_cast<double>(std::max(h, e - lag));
    b->stretch_lag = static_cast<double>(lag);
    b->stretch_pos = b->stretch_start;
    b->stretching = 1;
}

// Plays one output frame from the loop without moving read_pos, so normal playback later resumes
// where it stopped. The loop is chosen once and kept until a normal frame clears the stretching
// flag.
void stretch_frame(AudioBridge* b, double crossfade, float out[2]) {
    if (!b->stretching) choose_loop(b);
    const double p = b->stretch_start, l = b->stretch_lag, r = b->stretch_pos;
    const int64_t h = b->half_taps;
    fir_frame(b, floor_pos(r) - h + 1, row_of(b, r), out);
    // Near its end the loop fades into the sound one lag earlier, so the jump back is smooth. With
    // start 1000, lag 480 and crossfade 192, the fade begins at 1288, is half done at 1384 and
    // ends at the jump from 1480 to 1000.
    const double w = r - (p + l - crossfade);
    if (w > 0 && l > crossfade) {
        float other[2];
        const double q = r - l;
        fir_frame(b, floor_pos(q) - h + 1, row_of(b, q), other);
        const float a = static_cast<float>(std::min(1.0, w / crossfade));
        out[0] = (1.0f - a) * out[0] + a * other[0];
        out[1] = (1.0f - a) * out[1] + a * other[1];
    }
    ++b->stretch_frames;
    ++b->stretch_episode_frames;
    b->stretch_pos = r + b->step;
    // Subtracting the lag, rather than returning to the start, keeps the fractional position.
    if (b->stretch_pos >= p + l) b->stretch_pos -= l;
}

}  // namespace

extern "C" {

// The values are matched to fields by position, so they must follow the declaration order of
// AudioBridgeConfig.
void audio_bridge_default_config(AudioBridgeConfig* out) {
    if (!out) return;
    *out = AudioBridgeConfig{2,    48000, 48000, 32, 512, 50, 150, 0.02, 0.005, 75, 0.75, 1,
                             0,    1,     5,     25, 4,   80};
}

void audio_bridge_host_window_config(AudioBridgeConfig* out, double input_rate, double output_rate) {
    if (!out) return;
    audio_bridge_default_config(out);
    out->input_rate = input_rate;
    out->output_rate = output_rate;
    // Playback waits for 250 ms of sound, after which the rate correction works the fill down
    // toward 60 ms.
    out->target_ms = 60;
    out->start_ms = 250;
}

// Returns 0 on success, 1 to 5 for a bad argument, 6 when a kernel table and 7 when the ring
// cannot be allocated. A live bridge must be destroyed first, because its pointers are overwritten
// without being freed.
int audio_bridge_init(AudioBridge* b, const AudioBridgeConfig* cfg) {
    if (!b || !cfg) return 1;
    if (cfg->channels != 1 && cfg->channels != 2) return 2;
    if (cfg->taps < 4 || (cfg->taps & 1)) return 3;
    if (cfg->phases < 16) return 4;
    // Written as a negated test so that NaN is refused too.
    if (!(cfg->input_rate > 0) || !(cfg->output_rate > 0)) return 5;
    // Copied before the memset, since cfg may point into the bridge itself.
    const AudioBridgeConfig c = *cfg;
    std::memset(b, 0, sizeof *b);
    b->config = c;
    b->half_taps = c.taps / 2;
    const size_t kernel_size = static_cast<size_t>(c.phases) * static_cast<size_t>(c.taps);
    b->kernel = new (std::nothrow) float[kernel_size];
    if (!b->kernel) return 6;
    // When the output rate is lower, the cutoff drops with it to limit aliasing: 48000 to 44100
    // gives about 0.845.
    const double cutoff = c.input_rate > c.output_rate ? 0.92 * c.output_rate / c.input_rate : 0.92;
    for (int p = 0; p < c.phases; ++p) {
        float* row = b->kernel + static_cast<size_t>(p) * static_cast<size_t>(c.taps);
        double sum = 0;
        for (int k = 0; k < c.taps; ++k) {
            // Offsets run from 1 - half_taps to half_taps, matching the windows that start at base
            // - h + 1; 32 taps give -15 to 16.
            const double j = k + 1 - b->half_taps;
            const double x = j - static_cast<double>(p) / c.phases;
            const double u = x / b->half_taps;
            const double w =
                (u > -1 && u < 1) ? 0.42 - 0.5 * std::cos(kPi * (u + 1)) + 0.08 * std::cos(2 * kPi * (u + 1)) : 0.0;
            const double xc = x * cutoff;
            // At the centre the sinc would be 0/0, so its limit is used.
            const double s = std::fabs(xc) < 1e-9 ? cutoff : cutoff * std::sin(kPi * xc) / (kPi * xc);
            row[k] = static_cast<float>(w * s);
            sum += row[k];
        }
        // Each row is scaled to sum to 1; otherwise the level would vary with the fractional
        // position.
        if (sum > 1e-12)
            for (int k = 0; k < c.taps; ++k) row[k] = static_cast<float>(row[k] / sum);
    }
    if (c.channels == 2) {
        b->kernel_pairs = new (std::nothrow) float[2 * kernel_size];
        if (!b->kernel_pairs) {
            delete[] b->kernel;
            std::memset(b, 0, sizeof *b);
            return 6;
        }
        for (size_t i = 0; i < kernel_size; ++i) b->kernel_pairs[2 * i] = b->kernel_pairs[2 * i + 1] = b->kernel[i];
    }
    // Leaves 40 ms above the start and target levels: 250 and 60 ms need at least 290 ms, or 13920
    // frames at 48000 Hz, before the kernel margin is added.
    const double span = std::max({c.start_ms + 40, c.target_ms + 40, c.max_ms});
    b->capacity = static_cast<int64_t>(span * c.input_rate / 1000.0) + c.taps + 2;
    b->ring = static_cast<float*>(std::calloc(static_cast<size_t>(b->capacity) * static_cast<size_t>(c.channels),
                                              sizeof(float)));
    if (!b->ring) {
        delete[] b->kernel;
        delete[] b->kernel_pairs;
        std::memset(b, 0, sizeof *b);
        return 7;
    }
    b->start_threshold_ms = std::max(c.start_ms, c.target_ms);
    // Puts the first kernel window exactly at frame 0.
    b->read_pos = b->half_taps - 1;
    b->step = c.input_rate / c.output_rate;
    return 0;
}

// Clearing the pointers makes a second call harmless and lets later reads and writes notice that
// the ring is gone.
void audio_bridge_destroy(AudioBridge* b) {
    if (!b) return;
    delete[] b->kernel;
    delete[] b->kernel_pairs;
    std::free(b->ring);
    b->kernel = nullptr;
    b->kernel_pairs = nullptr;
    b->ring = nullptr;
}

void audio_bridge_write(AudioBridge* b, const int16_t* frames, int count) {
    if (!b || !b->ring || !frames || count <= 0) return;
    const int ch = b->config.channels;
    for (int i = 0; i < count; ++i) {
        // A full ring gives up its oldest unread frame for the new one, so the writer never waits
        // and the latency stays bounded.
        if (static_cast<double>(b->write_pos) - b->read_pos >= static_cast<double>(b->capacity - 1)) {
            b->read_pos += 1.0;
            ++b->overflow_drops;
        }
        float* slot = b->ring + static_cast<int64_t>(b->write_pos % static_cast<uint64_t>(b->capacity)) * ch;
        for (int c = 0; c < ch; ++c) slot[c] = static_cast<float>(frames[i * ch + c]) * (1.0f / 32768.0f);
        ++b->write_pos;
    }
    b->frames_written += static_cast<uint64_t>(count);
}

// Frames before the start of the stream are read from slot 0. Mono fills out[0] and leaves out[1]
// at zero.
void audio_bridge_fir_step(const AudioBridge* b, int64_t start, const float* row, float out[2]) {
    out[0] = out[1] = 0.0f;
    if (!b || !b->ring || !row || b->config.taps < 1) return;
    const int taps = b->config.taps;
    const int64_t cap = b->capacity;
    if (b->config.channels == 2) {
        float l = 0.0f, r = 0.0f;
        if (start >= 0 && (start % cap) + taps <= cap) {
            const float* p = b->ring + (start % cap) * 2;
            float l1 = 0.0f, r1 = 0.0f;
            int k = 0;
            for (; k + 1 < taps; k += 2) {
                l += row[k] * p[2 * k];
                r += row[k] * p[2 * k + 1];
                l1 += row[k + 1] * p[2 * k + 2];
                r1 += row[k + 1] * p[2 * k + 3];
            }
            for (; k < taps; ++k) {
                l += row[k] * p[2 * k];
                r += row[k] * p[2 * k + 1];
            }
            l += l1;
            r += r1;
        } else {
            for (int k = 0; k < taps; ++k) {
                const int64_t pos = start + k;
                const float* p = b->ring + (pos < 0 ? 0 : pos % cap) * 2;
                l += row[k] * p[0];
                r += row[k] * p[1];
            }
        }
        out[0] = l;
        out[1] = r;
    } else {
        float m = 0.0f;
        for (int k = 0; k < taps; ++k) {
            const int64_t pos = start + k;
            m += row[k] * b->ring[pos < 0 ? 0 : pos % cap];
        }
        out[0] = m;
    }
}

// The rate control runs once per call, even when there is no output buffer, and the frame loop
// follows. The return value is count whether or not real sound was available.
int audio_bridge_read(AudioBridge* b, int16_t* out, int count) {
    if (!b) return count;
    const AudioBridgeConfig& c = b->config;
    const double buffered = std::max(0.0, static_cast<double>(b->write_pos) - b->read_pos);
    b->fill_ms = 1000.0 * buffered / c.input_rate;
    // Nothing here clears the flag again, so an underrun does not bring back the initial wait.
    if (!b->started && b->fill_ms >= b->start_threshold_ms) b->started = 1;
    // The error is relative to the target: 90 ms against 60 ms is 0.5. Inside the deadband it
    // counts as zero.
    const double e = (b->fill_ms > c.target_ms - c.deadband_ms && b->fill_ms < c.target_ms + c.deadband_ms)
                         ? 0.0
                         : (b->fill_ms - c.target_ms) / c.target_ms;
    // The filter takes every call as 12 ms, whatever count is; a smoothing_ms of 48 gives a weight
    // of 0.2.
    b->smoothed_error += (12.0 / (c.smoothing_ms + 12.0)) * (e - b->smoothed_error);
    const double d = std::clamp(c.correction_gain * b->smoothed_error, -c.max_correction, c.max_correction);
    // Limits the change per call, again for 12 ms: a slew of 1 allows 0.00012, which keeps pitch
    // changes gradual.
    const double m = c.correction_slew / 100.0 * 0.012;
    b->correction += std::clamp(d - b->correction, -m, m);
    b->reported_correction = b->correction;
    // A buffer that is too full gives a positive correction, hence a longer step that uses input
    // faster.
    b->step = (c.input_rate / c.output_rate) * (1.0 + b->correction);
    if (count <= 0 || !out || !b->ring || !b->kernel) return count;

    // A complete fade takes 3 ms, or 144 frames at 48000 Hz.
    const double g = 1.0 / (0.003 * c.output_rate);
    const double crossfade = std::max(1.0, c.stretch_crossfade_ms * c.input_rate / 1000.0);
    const uint64_t stretch_limit =
        c.stretch_max_ms > 0 ? static_cast<uint64_t>(c.stretch_max_ms * c.output_rate / 1000.0) : 0;
    const int64_t h = b->half_taps;
    const bool stereo = c.channels == 2;
    for (int i = 0; i < count; ++i) {
        // Starts from the previous frame, so when nothing new can be made that level is held and
        // faded instead of cut with a click.
        float f[2] = {b->last_left, stereo ? b->last_right : 0.0f};
        const int64_t base = floor_pos(b->read_pos);
        if (!b->started) {
            toward(b->gain, 0.0, g);
        } else if (base + h < static_cast<int64_t>(b->write_pos)) {
            // Real input covers the whole kernel window again, so the loop ends and its time
            // allowance starts afresh.
            b->stretching = 0;
            b->stretch_episode_frames = 0;
            fir_frame(b, base - h + 1, row_of(b, b->read_pos), f);
            b->read_pos += b->step;
            toward(b->gain, 1.0, g);
        } else if (c.stretch_enabled && (c.stretch_max_ms <= 0 || b->stretch_episode_frames < stretch_limit) &&
                   b->write_pos > static_cast<uint64_t>(2 * h + 4)) {
            stretch_frame(b, crossfade, f);
            toward(b->gain, 1.0, g);
        } else {
            toward(b->gain, 0.0, g);
            if (static_cast<int64_t>(b->write_pos) <= base + h) ++b->underrun_frames;
        }
        // Stored before the gain is applied; otherwise a held frame would be attenuated twice.
        b->last_left = f[0];
        b->last_right = stereo ? f[1] : 0.0f;
        if (stereo) {
            out[2 * i] = to_pcm(f[0], b->gain);
            out[2 * i + 1] = to_pcm(f[1], b->gain);
        } else {
            out[i] = to_pcm(f[0], b->gain);
        }
    }
    b->frames_read += static_cast<uint64_t>(count);
    return count;
}

// Computed from the current positions, whereas the fill in the statistics dates from the last
// read.
double audio_bridge_buffered_ms(const AudioBridge* b) {
    if (!b || !(b->config.input_rate > 0)) return 0.0;
    return 1000.0 * std::max(0.0, static_cast<double>(b->write_pos) - b->read_pos) / b->config.input_rate;
}

void audio_bridge_stats(const AudioBridge* b, AudioBridgeStats* out) {
    if (!b || !out) return;
    *out = AudioBridgeStats{b->frames_written, b->frames_read,     b->underrun_frames, b->overflow_drops,
                            b->stretch_frames, b->stretch_events, b->fill_ms,         b->reported_correction};
}

}  // extern "C"
