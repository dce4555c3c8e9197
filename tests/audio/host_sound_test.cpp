// The host sound mixer: registration, voices, plugin scopes and stream tokens, and the rate
// adapter that keeps host sounds continuous at every output rate.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "audio_test_util.h"
#include "host/audio/host_sound.h"

namespace {

using audio_test::left;
using audio_test::right;

// Resets the mixer before and after each test, because its slots, voices and stream belong to the
// process and not to the fixture. Sound numbers therefore start from 1 in each test.
class HostSound : public ::testing::Test {
protected:
    void SetUp() override { host_sound_reset(); }
    void TearDown() override { host_sound_reset(); }

    // Returns the sound's number, or 0 when registration refuses it. The samples in s are gone
    // once this returns, so the tests that play the sound later rely on the mixer not reading
    // through that pointer any more.
    static uint32_t add(std::vector<int16_t> s, bool enable = true) {
        const uint32_t n = host_sound_register(s.data(), static_cast<uint32_t>(s.size()), 65536);
        if (n && enable) host_sound_set_enabled(static_cast<int32_t>(n), true);
        return n;
    }
    static std::vector<int32_t> silent_frames(size_t n) { return std::vector<int32_t>(n, 0); }
};

std::vector<int16_t> ramp(size_t n, int16_t base = 0) {
    std::vector<int16_t> v(n);
    // Sample i has the value base + i, so a mixed value tells which sample was read. The longest
    // ramp used here has 20000 samples, which fits in 16 bits.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(base + static_cast<int16_t>(i));
    return v;
}

TEST_F(HostSound, RegistrationRefusalsAndTheSlotLimit) {
    const int16_t one[4] = {1, 2, 3, 4};
    EXPECT_EQ(host_sound_register(one, 4, 44100), 0u);
    EXPECT_EQ(host_sound_register(one, 0, 65536), 0u);
    EXPECT_EQ(host_sound_register(nullptr, 4, 65536), 0u);
    // Slots are numbered from 1 to 64, which leaves 0 free to mean refused.
    for (uint32_t i = 1; i <= 64; ++i) EXPECT_EQ(host_sound_register(one, 4, 65536), i);
    EXPECT_EQ(host_sound_register(one, 4, 65536), 0u);
    // A reset frees the slots, so plugins applied again can register again.
    host_sound_reset();
    EXPECT_EQ(host_sound_register(one, 4, 65536), 1u);
}

TEST_F(HostSound, OnlyEnabledSoundsPlayAndVolumesClamp) {
    const uint32_t n = add(ramp(8), false);
    EXPECT_EQ(host_sound_play(n, 100, false), 0);
    EXPECT_EQ(host_sound_set_enabled(static_cast<int32_t>(n), true), 1);
    EXPECT_EQ(host_sound_set_enabled(65, true), 0);
    EXPECT_EQ(host_sound_set_enabled(2, true), 0);  // empty slot
    EXPECT_EQ(host_sound_play(n, 250, false), 1);   // stored as 200
    auto f = silent_frames(4);
    host_sound_mix_frames(f.data(), f.size(), 65536);
    // Sample 3 at volume 200 gives 3 * 200 / 100 = 6; an unclamped 250 would give 7.
    EXPECT_EQ(left(f[3]), 6);
    EXPECT_EQ(right(f[3]), 6);
    // Without this the first voice would go on with samples 4 to 7 and add 14 to the last frame
    // checked below.
    host_sound_stop_voices();
    EXPECT_EQ(host_sound_play(n, -5, false), 1);  // stored as 0
    f = silent_frames(4);
    host_sound_mix_frames(f.data(), f.size(), 65536);
    EXPECT_EQ(f[3], 0);
}

TEST_F(HostSound, NinthVoiceTakesTheVoicesInRotation) {
    std::vector<uint32_t> sounds;
    // Each sound is a different power of two, so the mixed sum shows exactly which voices are
    // playing.
    for (int i = 0; i < 10; ++i) sounds.push_back(add(std::vector<int16_t>(16, static_cast<int16_t>(1 << i))));
    for (int i = 0; i < 8; ++i) host_sound_play(sounds[i], 100, true);
    host_sound_play(sounds[8], 100, true);  // replaces voice 0 (sound 0)
    host_sound_play(sounds[9], 100, true);  // then voice 1 (sound 1)
    auto f = silent_frames(1);
    host_sound_mix_frames(f.data(), 1, 65536);
    // All ten sounds would add up to 1023; without sounds 0 and 1 the sum is 1020.
    EXPECT_EQ(left(f[0]), (1 << 2) + (1 << 3) + (1 << 4) + (1 << 5) + (1 << 6) + (1 << 7) + (1 << 8) + (1 << 9));
}

TEST_F(HostSound, OneShotPlaysItsLengthOnly) {
    const uint32_t n = add(std::vector<int16_t>(100, 1000));
    host_sound_play(n, 100, false);
    auto f = silent_frames(2048);
    host_sound_mix_frames(f.data(), f.size(), 65536);
    for (size_t i = 0; i < f.size(); ++i) EXPECT_EQ(left(f[i]), i < 100 ? 1000 : 0) << i;
    // A second mix checks that the finished voice does not start again.
    f = silent_frames(8);
    host_sound_mix_frames(f.data(), f.size(), 65536);
    EXPECT_EQ(f[0], 0);
}

TEST_F(HostSound, RatesAverageOrRepeatHostSamples) {
    struct Case {
        uint32_t rate;
        std::vector<int32_t> expect;  // frames from a ramp 0, 1, 2, ...
    };
    const Case cases[] = {
        {32768, {0, 2, 4, 6, 8, 10}},  // (0+1)/2 = 0, (2+3)/2 = 2, ...
        {65536, {0, 1, 2, 3, 4, 5}},
        {131072, {0, 0, 1, 1, 2, 2}},
        {262144, {0, 0, 0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        // Each rate has to start from sample 0, with no voice or adapter remainder from the
        // previous case.
        host_sound_reset();
        const uint32_t n = add(ramp(4000));
        host_sound_play(n, 100, false);
        auto f = silent_frames(c.expect.size());
        host_sound_mix_frames(f.data(), f.size(), c.rate);
        for (size_t i = 0; i < f.size(); ++i) EXPECT_EQ(left(f[i]), c.expect[i]) << c.rate;
    }
}

TEST_F(HostSound, AdapterIsContinuousAcrossOddSizedCalls) {
    for (uint32_t rate : {32768u, 131072u, 262144u}) {
        host_sound_reset();
        const uint32_t n = add(ramp(20000));
        host_sound_play(n, 100, false);
        std::vector<int16_t> whole;
        // The sizes split groups of repeated samples between calls. At 262144 Hz the first call
        // takes one of the four copies of sample 0, so the next call must begin with the other
        // three.
        for (uint64_t size : {1u, 7u, 333u, 2u, 1001u, 5u, 2048u, 3u}) {
            std::vector<int16_t> part(size, 0);
            host_sound_mix_pcm_at_rate(part.data(), size, rate);
            whole.insert(whole.end(), part.begin(), part.end());
        }
        for (size_t i = 0; i < whole.size(); ++i) {
            int32_t expect;
            // Frame i averages samples 2i and 2i + 1, and the division drops the half: frame 5
            // gives (10 + 11) / 2 = 10.
            if (rate == 32768)
                expect = static_cast<int32_t>((2 * i + 2 * i + 1) / 2);
            else
                expect = static_cast<int32_t>(i / (rate / 65536));
            // Above 65536 Hz each sample is repeated 2 or 4 times, so index 7 holds sample 3 at
            // 131072 Hz and sample 1 at 262144 Hz.
            ASSERT_EQ(whole[i], expect) << rate << " at " << i;
        }
    }
}

TEST_F(HostSound, GameVolumeAndClamping) {
    const uint32_t n = add(std::vector<int16_t>(64, 10000));
    host_sound_play(n, 100, true);
    std::vector<int32_t> f(2);
    // The cast to uint16_t stops the sign bits of a negative half from spreading into the other
    // half of the frame. Left goes to 40000 and is clamped, while right stays in range at -20000.
    f[0] = 30000 | (static_cast<int32_t>(static_cast<uint16_t>(-30000)) << 16);
    f[1] = static_cast<int32_t>(static_cast<uint16_t>(-32000));
    host_sound_mix_frames(f.data(), 2, 65536);
    EXPECT_EQ(left(f[0]), 32767);
    EXPECT_EQ(right(f[0]), -20000);
    EXPECT_EQ(left(f[1]), -22000);
    // The looping +10000 voice would otherwise cancel the -10000 one, and the sum would never
    // reach the lower limit.
    host_sound_stop_voices();
    const uint32_t m = add(std::vector<int16_t>(64, -10000));
    host_sound_play(m, 100, true);
    std::vector<int16_t> p = {-30000};
    host_sound_mix_pcm(p.data(), 1);
    EXPECT_EQ(p[0], -32768);
}

int32_t g_provided = 0;
// Fills the whole block in each mode and varies only the returned count, so any sample mixed
// against that count shows up as 100.
int32_t provider(void* user, int16_t* dest, uint32_t n) {
    const int32_t mode = *static_cast<int32_t*>(user);
    ++g_provided;
    for (uint32_t i = 0; i < n; ++i) dest[i] = 100;
    if (mode == 1) return static_cast<int32_t>(n) + 1;  // too many: stopped, dropped
    if (mode == 2) return 3;                           // too few: stopped after them
    if (mode == 3) return -1;
    return static_cast<int32_t>(n);
}

TEST_F(HostSound, StreamsNeedAPluginScopeAndTheirToken) {
    int32_t mode = 0;
    EXPECT_EQ(host_sound_attach_stream(provider, &mode), 0u);
    host_sound_begin_plugin_scope();
    const uint64_t t = host_sound_attach_stream(provider, &mode);
    EXPECT_GT(t, 0xFFFFu);
    // Attaching again within the same scope returns the existing token.
    EXPECT_EQ(host_sound_attach_stream(provider, &mode), t);
    host_sound_end_plugin_scope();
    EXPECT_EQ(host_sound_stream_play(t, 100), 0);  // not enabled yet
    EXPECT_EQ(host_sound_stream_set_enabled(t, true), 1);
    EXPECT_EQ(host_sound_stream_play(t, 50), 1);
    EXPECT_EQ(host_sound_set_game_volume(t, 101), 0);
    EXPECT_EQ(host_sound_set_game_volume(t, 0), 1);
    std::vector<int32_t> f(4, 1000);
    host_sound_mix_frames(f.data(), f.size(), 65536);
    // The game's 1000 is scaled by 0 and the stream adds 100 * 50 / 100 = 50.
    EXPECT_EQ(left(f[0]), 50);  // game silenced, stream at half gain
    // A new scope generation refuses further attaches until a reset.
    host_sound_begin_plugin_scope();
    EXPECT_EQ(host_sound_attach_stream(provider, &mode), 0u);
    host_sound_end_plugin_scope();
    host_sound_reset();
    // The unary plus turns each lambda into a plain function pointer; the list needs one common
    // element type, and every lambda has its own.
    for (auto op : {+[](uint64_t k) { return host_sound_stream_set_enabled(k, true); },
                    +[](uint64_t k) { return host_sound_stream_play(k, 100); },
                    +[](uint64_t k) { return host_sound_stream_stop(k); },
                    +[](uint64_t k) { return host_sound_set_game_volume(k, 50); }})
        EXPECT_EQ(op(t), 0);
    // New tokens never repeat one of the last 64 retired.
    std::set<uint64_t> retired = {t};
    // With t already in the set, 63 more tokens make 64, each compared with all those before it.
    // The reset retires the token and lets the next scope attach again.
    for (int i = 0; i < 63; ++i) {
        host_sound_begin_plugin_scope();
        const uint64_t k = host_sound_attach_stream(provider, &mode);
        EXPECT_EQ(retired.count(k), 0u);
        retired.insert(k);
        host_sound_reset();
    }
}

TEST_F(HostSound, ProviderCountsOutsideTheBlockStopTheStream) {
    for (int32_t mode : {1, 2, 3}) {
        host_sound_reset();
        host_sound_begin_plugin_scope();
        // The provider reads the mode through this pointer on each call, so m must stay alive
        // while the stream can be mixed.
        int32_t m = mode;
        const uint64_t t = host_sound_attach_stream(provider, &m);
        host_sound_end_plugin_scope();
        host_sound_stream_set_enabled(t, true);
        host_sound_stream_play(t, 100);
        std::vector<int16_t> p(8, 0);
        host_sound_mix_pcm(p.data(), p.size());
        // Mode 2 delivers samples 0 to 2 before stopping, so p[0] is 100 and p[3] stays 0; modes 1
        // and 3 add nothing.
        EXPECT_EQ(p[0], mode == 2 ? 100 : 0) << mode;
        EXPECT_EQ(p[3], 0) << mode;
        // Cleared after the first mix, which did call the provider, so that only a call made by
        // the second mix is counted.
        g_provided = 0;
        host_sound_mix_pcm(p.data(), p.size());
        EXPECT_EQ(g_provided, 0) << mode;  // stopped
    }
}

}  // namespace
