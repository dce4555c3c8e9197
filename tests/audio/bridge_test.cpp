// The resampling bridge: initialisation codes, priming to 250 ms with a 3 ms fade, overflow
// drops, stretch then hold on a dry ring with playback resuming where it stopped, the bounds of
// the fill control, and the filter's quality (a 1 kHz tone clean, a 30 kHz tone rejected).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "audio_test_util.h"
#include "host/audio/audio_bridge.h"

namespace {

struct Bridge {
    AudioBridge b{};
    explicit Bridge(const AudioBridgeConfig& c) { EXPECT_EQ(audio_bridge_init(&b, &c), 0); }
    ~Bridge() { audio_bridge_destroy(&b); }
};

AudioBridgeConfig window_config(double in = 65536, double out = 48000) {
    AudioBridgeConfig c;
    audio_bridge_host_window_config(&c, in, out);
    return c;
}

// Interleaved stereo frames of a sine (same on both sides) continuing from `phase`.
std::vector<int16_t> sine(size_t frames, double freq, double rate, double amp, double& phase) {
    std::vector<int16_t> v(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const auto s = static_cast<int16_t>(std::lround(amp * std::sin(phase)));
        v[2 * i] = v[2 * i + 1] = s;
        phase += 2 * M_PI * freq / rate;
    }
    return v;
}

std::vector<int16_t> read(AudioBridge& b, int frames) {
    std::vector<int16_t> v(static_cast<size_t>(frames) * 2);
    EXPECT_EQ(audio_bridge_read(&b, v.data(), frames), frames);
    return v;
}

TEST(AudioBridge, InitCodes) {
    AudioBridgeConfig c = window_config();
    AudioBridge b{};
    EXPECT_EQ(audio_bridge_init(nullptr, &c), 1);
    EXPECT_EQ(audio_bridge_init(&b, nullptr), 1);
    struct Case {
        const char* what;
        void (*edit)(AudioBridgeConfig&);
        int code;
    };
    const Case cases[] = {
        {"channels 3", [](AudioBridgeConfig& x) { x.channels = 3; }, 2},
        {"taps 31", [](AudioBridgeConfig& x) { x.taps = 31; }, 3},
        {"taps 2", [](AudioBridgeConfig& x) { x.taps = 2; }, 3},
        {"phases 8", [](AudioBridgeConfig& x) { x.phases = 8; }, 4},
        {"input rate 0", [](AudioBridgeConfig& x) { x.input_rate = 0; }, 5},
        {"output rate -1", [](AudioBridgeConfig& x) { x.output_rate = -1; }, 5},
        {"kernel too large", [](AudioBridgeConfig& x) { x.phases = 1 << 30; x.taps = 1 << 10; }, 6},
        {"ring too large", [](AudioBridgeConfig& x) { x.max_ms = 1e15; }, 7},
    };
    for (const Case& k : cases) {
        AudioBridgeConfig x = c;
        k.edit(x);
        AudioBridge s{};
        s.write_pos = 77;  // codes 2-5 leave the state untouched, 6-7 clear it
        EXPECT_EQ(audio_bridge_init(&s, &x), k.code) << k.what;
        EXPECT_EQ(s.write_pos, k.code <= 5 ? 77u : 0u) << k.what;
        EXPECT_EQ(s.kernel, nullptr);
        EXPECT_EQ(s.ring, nullptr);
    }
    Bridge ok(c);
    EXPECT_EQ(ok.b.capacity, 19039);
    EXPECT_DOUBLE_EQ(ok.b.start_threshold_ms, 250);
    EXPECT_DOUBLE_EQ(ok.b.read_pos, 15);
}

TEST(AudioBridge, SilentUntil250msThenFadesInOver3ms) {
    Bridge br(window_config());
    AudioBridge& b = br.b;
    const auto loud = std::vector<int16_t>(2 * 65536 / 100, 16000);  // 10 ms of a constant
    for (int i = 0; i < 24; ++i) {
        audio_bridge_write(&b, loud.data(), static_cast<int>(loud.size() / 2));
        for (int16_t s : read(b, 48)) ASSERT_EQ(s, 0) << "fill " << b.fill_ms;
    }
    audio_bridge_write(&b, loud.data(), static_cast<int>(loud.size() / 2));
    audio_bridge_write(&b, loud.data(), static_cast<int>(loud.size() / 2));
    const auto out = read(b, 400);
    EXPECT_TRUE(b.started);
    // The gain rises by 1/144 per frame at 48000 Hz: full after 144 frames.
    EXPECT_GT(out[0], 0);
    EXPECT_LT(out[0], 300);
    for (int i = 1; i < 144; ++i) EXPECT_GT(out[2 * i], out[2 * (i - 1)]) << i;
    EXPECT_NEAR(out[2 * 150], 16000, 2);
    EXPECT_NEAR(out[2 * 399 + 1], 16000, 2);
}

TEST(AudioBridge, OverflowGivesUpTheOldestFrames) {
    Bridge br(window_config());
    AudioBridge& b = br.b;
    const std::vector<int16_t> f(2 * static_cast<size_t>(b.capacity + 114), 1);
    audio_bridge_write(&b, f.data(), static_cast<int>(f.size() / 2));
    EXPECT_EQ(b.overflow_drops, 100u);
    EXPECT_LE(static_cast<double>(b.write_pos) - b.read_pos, static_cast<double>(b.capacity - 1));
}

TEST(AudioBridge, DryRingStretchesThenHoldsAndResumesInPlace) {
    AudioBridgeConfig c = window_config();
    Bridge br(c);
    AudioBridge& b = br.b;
    double phase = 0;
    const auto tone = sine(65536 * 26 / 100, 440, 65536, 12000, phase);  // 260 ms
    audio_bridge_write(&b, tone.data(), static_cast<int>(tone.size() / 2));
    // Play it all, then 200 ms more with nothing written.
    int normal_until = 0;
    std::vector<int16_t> out;
    for (int i = 0; i < 100; ++i) {
        const auto chunk = read(b, 480);
        out.insert(out.end(), chunk.begin(), chunk.end());
        if (b.stretch_events == 0) normal_until = i;
    }
    EXPECT_EQ(b.stretch_events, 1u);
    EXPECT_EQ(b.stretch_frames, 3840u);  // 80 ms at 48000 Hz
    EXPECT_GT(b.underrun_frames, 0u);
    EXPECT_GT(normal_until, 0);
    // Stretch output carries the tone; after the hold has faded the output is silent.
    const size_t end = out.size() / 2;
    EXPECT_EQ(out[2 * (end - 1)], 0);
    const double dry_pos = b.read_pos;
    // Data returns: playback continues from the same position, fading in again.
    const auto more = sine(65536 / 10, 440, 65536, 12000, phase);
    audio_bridge_write(&b, more.data(), static_cast<int>(more.size() / 2));
    const uint64_t underruns = b.underrun_frames;
    read(b, 480);
    EXPECT_EQ(b.underrun_frames, underruns);
    EXPECT_NEAR(b.read_pos, dry_pos + 480 * b.step, 1.0);
    EXPECT_EQ(b.stretch_events, 1u);
}

TEST(AudioBridge, CorrectionStaysBoundedAndSlewLimited) {
    Bridge br(window_config());
    AudioBridge& b = br.b;
    const std::vector<int16_t> f(2 * 65536 / 10, 100);
    double last = 0, highest = 0;
    for (int i = 0; i < 2000; ++i) {
        if (i < 30) audio_bridge_write(&b, f.data(), static_cast<int>(f.size() / 2));  // overfill
        read(b, i < 1000 ? 16 : 0);
        EXPECT_LE(std::fabs(b.correction), 0.005 + 1e-12);
        EXPECT_LE(std::fabs(b.correction - last), 0.75 / 100 * 0.012 + 1e-12);
        last = b.correction;
        highest = std::max(highest, b.correction);
    }
    EXPECT_GT(highest, 0.004);         // a full ring plays faster
    EXPECT_LT(b.correction, -0.004);   // an emptied one slower
    // Inside the dead band the error is zero.
    Bridge q(window_config());
    const std::vector<int16_t> g(2 * static_cast<size_t>(65536 * 0.0605), 0);
    audio_bridge_write(&q.b, g.data(), static_cast<int>(g.size() / 2));
    audio_bridge_read(&q.b, nullptr, 0);
    EXPECT_EQ(q.b.smoothed_error, 0.0);
}

// Steady 65536 -> 48000 Hz conversion of one tone; returns the output of the left side.
std::vector<double> convert(double freq, double amp) {
    AudioBridgeConfig c;
    audio_bridge_default_config(&c);
    c.input_rate = 65536;
    c.output_rate = 48000;
    c.target_ms = 60;
    Bridge br(c);
    AudioBridge& b = br.b;
    double phase = 0;
    auto pre = sine(65536 * 61 / 1000, freq, 65536, amp, phase);
    audio_bridge_write(&b, pre.data(), static_cast<int>(pre.size() / 2));
    std::vector<double> out;
    double owed = 0;
    for (int i = 0; i < 200; ++i) {
        const auto o = read(b, 480);
        owed += 480 * 65536.0 / 48000.0;
        const int n = static_cast<int>(owed);
        owed -= n;
        const auto in = sine(static_cast<size_t>(n), freq, 65536, amp, phase);
        audio_bridge_write(&b, in.data(), n);
        if (i >= 100)
            for (int k = 0; k < 480; ++k) out.push_back(o[2 * k]);
    }
    EXPECT_EQ(b.correction, 0.0);
    EXPECT_EQ(b.underrun_frames, 0u);
    return out;
}

TEST(AudioBridge, OneKilohertzPassesCleanly) {
    const double amp = 16384;
    const std::vector<double> y = convert(1000, amp);  // 1 s, 1000 whole cycles
    // Least-squares fit of the 1 kHz component; what remains is noise and distortion.
    double sa = 0, ca = 0;
    for (size_t i = 0; i < y.size(); ++i) {
        sa += y[i] * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / 48000);
        ca += y[i] * std::cos(2 * M_PI * 1000 * static_cast<double>(i) / 48000);
    }
    sa *= 2.0 / static_cast<double>(y.size());
    ca *= 2.0 / static_cast<double>(y.size());
    const double a = std::hypot(sa, ca);
    EXPECT_NEAR(audio_test::db(a / amp), 0.0, 0.1);
    std::vector<double> rest(y.size());
    for (size_t i = 0; i < y.size(); ++i)
        rest[i] = y[i] - sa * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / 48000) -
                  ca * std::cos(2 * M_PI * 1000 * static_cast<double>(i) / 48000);
    EXPECT_LT(audio_test::db(audio_test::rms(rest) / (a / std::sqrt(2.0))), -60.0);
}

TEST(AudioBridge, ThirtyKilohertzIsRejected) {
    const double amp = 16384;
    const std::vector<double> y = convert(30000, amp);
    EXPECT_LT(audio_test::db(audio_test::rms(y) / (amp / std::sqrt(2.0))), -50.0);
}

TEST(AudioBridge, CutoffFollowsTheRateRatio) {
    // A DC-normalised windowed sinc has its centre tap (phase 0) close to the cutoff itself.
    struct Case {
        double in, out, cutoff;
    };
    for (const Case k : {Case{65536, 48000, 0.92 * 48000 / 65536}, Case{32768, 48000, 0.92}}) {
        AudioBridgeConfig c = window_config(k.in, k.out);
        Bridge b(c);
        float sum = 0;
        for (int t = 0; t < c.taps; ++t) sum += b.b.kernel[t];
        EXPECT_NEAR(sum, 1.0f, 1e-5f);
        EXPECT_NEAR(b.b.kernel[c.taps / 2 - 1], k.cutoff, 0.02) << k.in;
    }
}

}  // namespace
