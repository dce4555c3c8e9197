// Signal helpers of the audio tests: packed sample halves, frequency by zero crossings, the
// level of one frequency (Goertzel) and of everything else.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace audio_test {

inline int32_t left(uint32_t s) { return static_cast<int16_t>(s & 0xFFFFu); }
inline int32_t right(uint32_t s) { return static_cast<int16_t>(s >> 16); }
inline int32_t left(int32_t s) { return left(static_cast<uint32_t>(s)); }
inline int32_t right(int32_t s) { return right(static_cast<uint32_t>(s)); }

// Frequency from the rising zero crossings between the first and the last one.
inline double frequency_by_crossings(const std::vector<int32_t>& x, double rate) {
    long first = -1, last = -1, count = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            if (first < 0) first = static_cast<long>(i);
            last = static_cast<long>(i);
            ++count;
        }
    }
    if (count < 2) return 0.0;
    return (count - 1) * rate / static_cast<double>(last - first);
}

// Amplitude of the component at `freq` (Goertzel over the whole block, Hann window).
inline double tone_amplitude(const std::vector<double>& x, double rate, double freq) {
    const size_t n = x.size();
    const double w = 2.0 * M_PI * freq / rate;
    double s1 = 0, s2 = 0, wsum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double win = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n - 1));
        wsum += win;
        const double s = x[i] * win + 2.0 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double re = s1 - s2 * std::cos(w), im = s2 * std::sin(w);
    return 2.0 * std::sqrt(re * re + im * im) / wsum;
}

inline double rms(const std::vector<double>& x) {
    double s = 0;
    for (double v : x) s += v * v;
    return x.empty() ? 0.0 : std::sqrt(s / static_cast<double>(x.size()));
}

inline double db(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace audio_test
