// The host sound mixer against the sample-by-sample mixer kept under reference/: random
// programs of sounds, voices, a stream, game volumes and mixes at every rate and of every size,
// the game's frames random or silent. Every mix leaves the same frames on both sides.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "host/audio/host_sound.h"
#include "reference/host_sound_reference.h"

namespace {

// A stream provider whose blocks follow a counter; every 23rd block is short (stops the stream).
struct Feed {
    uint32_t blocks = 0;
    // Each sample derives from the last one, wrapping to 16 bits: from 0 the stream runs 7, 224,
    // 6951. A skipped or repeated sample therefore shifts everything after it.
    int16_t next = 0;
};
int32_t feed(void* user, int16_t* dest, uint32_t n) {
    auto* f = static_cast<Feed*>(user);
    // Counts calls, not samples, so the short block lands on the same sample for both mixers only
    // if they have asked for the same blocks so far.
    const uint32_t got = (++f->blocks % 23 == 0) ? n / 2 : n;
    for (uint32_t i = 0; i < got; ++i) dest[i] = f->next = static_cast<int16_t>(f->next * 31 + 7);
    return static_cast<int32_t>(got);
}

// One per mixer. With a shared Feed, the second mixer to run would receive the samples that follow
// the first one's.
struct Side {
    uint64_t token = 0;
    Feed feed;
};

// Draws each random value once and hands it to both mixers, so the seed alone fixes the program.
// The mixers keep state between calls, hence the resets at both ends; a mismatch in leftover state
// shows up in a later mix.
void run_program(uint32_t seed) {
    std::mt19937 rng(seed);
    // Gives 0 to n - 1; n must not be 0.
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    host_sound_reset();
    host_sound_ref::host_sound_reset();
    Side a, b;
    constexpr uint32_t kRates[] = {32768, 65536, 131072, 262144, 48000};
    std::vector<int32_t> fa, fb;
    std::vector<int16_t> pa, pb;
    uint32_t sounds = 0;
    for (uint32_t step = 0; step < 600; ++step) {
        const uint32_t what = pick(100);
        // The branches split 0 to 99 into weights, and a failed guard falls through to a later
        // branch. With 64 sounds registered, a draw of 5 plays a sound instead; with none
        // registered, a draw of 10 stops the voices.
        if (what < 8 && sounds < 64) {
            std::vector<int16_t> s(1 + pick(3000));
            const int32_t amp = static_cast<int32_t>(pick(30000));
            // The range is -amp to amp. The + 1 also keeps the argument nonzero when amp is 0,
            // which gives a silent sound.
            for (auto& x : s) x = static_cast<int16_t>(static_cast<int32_t>(pick(2 * amp + 1)) - amp);
            const uint32_t na = host_sound_register(s.data(), static_cast<uint32_t>(s.size()), 65536);
            ASSERT_EQ(na, host_sound_ref::host_sound_register(s.data(), static_cast<uint32_t>(s.size()), 65536));
            // About one sound in five stays disabled, so later plays also compare how the two
            // sides refuse.
            const bool on = pick(5) != 0;
            ASSERT_EQ(host_sound_set_enabled(static_cast<int32_t>(na), on),
                      host_sound_ref::host_sound_set_enabled(static_cast<int32_t>(na), on));
            sounds = na ? na : sounds;
        } else if (what < 22 && sounds) {
            const uint32_t n = 1 + pick(sounds);
            // Covers -20 to 239, past both ends of the range that volumes are clamped to.
            const int32_t vol = static_cast<int32_t>(pick(260)) - 20;
            const bool loop = pick(3) == 0;
            ASSERT_EQ(host_sound_play(n, vol, loop), host_sound_ref::host_sound_play(n, vol, loop));
        } else if (what < 26 && sounds) {
            const int32_t n = static_cast<int32_t>(1 + pick(sounds));
            host_sound_stop(n);
            host_sound_ref::host_sound_stop(n);
        } else if (what < 28) {
            host_sound_stop_voices();
            host_sound_ref::host_sound_stop_voices();
        } else if (what < 32) {  // a plugin attaches the stream and plays it, or sets the game volume
            host_sound_begin_plugin_scope();
            host_sound_ref::host_sound_begin_plugin_scope();
            // Attaches once per program, since the token is kept until the end; later scopes only
            // play the stream or change the game volume.
            if (!a.token) {
                a.token = host_sound_attach_stream(feed, &a.feed);
                b.token = host_sound_ref::host_sound_attach_stream(feed, &b.feed);
                host_sound_stream_set_enabled(a.token, true);
                host_sound_ref::host_sound_stream_set_enabled(b.token, true);
            }
            if (pick(2)) {
                const int32_t gain = static_cast<int32_t>(pick(220));
                ASSERT_EQ(host_sound_stream_play(a.token, gain), host_sound_ref::host_sound_stream_play(b.token, gain));
            } else {
                const uint32_t v = pick(3) ? 100 : pick(101);
                ASSERT_EQ(host_sound_set_game_volume(a.token, v), host_sound_ref::host_sound_set_game_volume(b.token, v));
            }
            host_sound_end_plugin_scope();
            host_sound_ref::host_sound_end_plugin_scope();
        } else if (what < 34 && a.token) {
            host_sound_stream_stop(a.token);
            host_sound_ref::host_sound_stream_stop(b.token);
        } else if (what < 80) {
            const uint32_t rate = kRates[pick(5)];
            // Three quarters of the mixes have at most 2100 frames and the rest up to 5000; n is
            // at least 1.
            const size_t n = 1 + pick(pick(4) ? 2100 : 5000);
            fa.assign(n, 0);
            if (pick(2))
                for (auto& f : fa) f = static_cast<int32_t>(rng());
            // Mixing works in place, so the copy has to be taken before the first mixer runs.
            fb = fa;
            host_sound_mix_frames(fa.data(), n, rate);
            host_sound_ref::host_sound_mix_frames(fb.data(), n, rate);
            ASSERT_EQ(fa, fb) << "seed " << seed << " step " << step << " rate " << rate;
        } else {
            const uint32_t rate = kRates[pick(5)];
            const size_t n = 1 + pick(3000);
            pa.assign(n, 0);
            if (pick(2))
                for (auto& p : pa) p = static_cast<int16_t>(rng());
            pb = pa;
            // The 16-bit path runs on the same sounds, voices and stream as the frame path, so the
            // program also covers switching between the two.
            host_sound_mix_pcm_at_rate(pa.data(), n, rate);
            host_sound_ref::host_sound_mix_pcm_at_rate(pb.data(), n, rate);
            ASSERT_EQ(pa, pb) << "seed " << seed << " step " << step << " rate " << rate;
        }
    }
    host_sound_reset();
    host_sound_ref::host_sound_reset();
}

TEST(HostSoundRuns, RandomProgramsMatchTheSampleBySampleMixer) {
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        SCOPED_TRACE(seed);
        run_program(seed);
        // A failed ASSERT only leaves run_program, so without this check the remaining seeds would
        // still run.
        if (HasFatalFailure()) return;
    }
}

}  // namespace
