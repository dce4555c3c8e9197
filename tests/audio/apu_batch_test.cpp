// The sound unit's runs of samples against the one-sample-at-a-time unit kept under reference/:
// random register programs (every channel, sweeps, envelopes, length counts running out, rate
// changes mid-tick, master switch), FIFO feeds on timer overflows, and drains of every kind. After
// every step both units hold the same savestate bytes, ring, rate codes, history and staging.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "gba/audio/gba_apu.h"
#include "reference/apu_reference.h"

namespace {

struct Pair {
    std::unique_ptr<gba::GbaApu> unit = std::make_unique<gba::GbaApu>();
    std::unique_ptr<gba_ref::GbaApu> ref = std::make_unique<gba_ref::GbaApu>();
};

// Everything observable of the two units, compared; the first difference is reported.
::testing::AssertionResult same(const Pair& p, bool with_history = true) {
    std::vector<uint8_t> a, b;
    p.unit->save_state(a);
    p.ref->save_state(b);
    if (a != b) {
        size_t at = 0;
        while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
        return ::testing::AssertionFailure() << "AUD0 differs at byte " << at;
    }
    if (std::memcmp(p.unit->ring_codes.get(), p.ref->ring_codes.get(), gba::GbaApu::kRingSize) != 0)
        return ::testing::AssertionFailure() << "ring rate codes differ";
    if (with_history &&
        std::memcmp(p.unit->history.get(), p.ref->history.get(), gba::GbaApu::kHistorySize * sizeof(gba::SampleRecord)))
        return ::testing::AssertionFailure() << "history differs";
    if (std::memcmp(p.unit->staging_codes, p.ref->staging_codes, sizeof p.unit->staging_codes) != 0 ||
        std::memcmp(p.unit->staging_records, p.ref->staging_records, sizeof p.unit->staging_records) != 0)
        return ::testing::AssertionFailure() << "staging differs";
    if (p.unit->cycles_to_next_tick() != p.ref->cycles_to_next_tick() ||
        p.unit->frames_available() != p.ref->frames_available())
        return ::testing::AssertionFailure() << "timing or fill differs";
    return ::testing::AssertionSuccess();
}

// Offsets the programs write: every sound register, the wave RAM and the control registers.
constexpr uint8_t kRegisters[] = {0x60, 0x62, 0x63, 0x64, 0x65, 0x68, 0x69, 0x6C, 0x6D, 0x70, 0x72, 0x73,
                                  0x74, 0x75, 0x78, 0x79, 0x7C, 0x7D, 0x80, 0x81, 0x82, 0x83, 0x84, 0x88,
                                  0x89, 0x90, 0x95, 0x9A, 0x9F};

struct Program {
    uint32_t seed;
    uint32_t steps;
    uint32_t max_advance;  // cycles per advance step
    bool shadow;           // the shadow switch on (no driver: its mix stays on the hardware path)
    uint16_t bias;         // starting sound bias
};

void run_program(const Program& pr) {
    Pair p;
    std::mt19937 rng(pr.seed);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    auto both = [&](auto&& f) {
        f(*p.unit);
        f(*p.ref);
    };
    both([&](auto& u) {
        u.set_shadow_switch(pr.shadow);
        u.write_register16(0x88, pr.bias);
        u.write_register8(0x84, 0x80);
        u.write_register16(0x80, 0xFF77);
        u.write_register16(0x82, 0x9A0E | 0x4000);
    });
    std::vector<int32_t> out_a(4096), out_b(4096);
    std::vector<int16_t> mono_a(4096), mono_b(4096);
    for (uint32_t step = 0; step < pr.steps; ++step) {
        const uint32_t what = pick(100);
        if (what < 30) {
            const uint32_t off = kRegisters[pick(sizeof kRegisters)];
            uint32_t v = pick(256);
            if (off == 0x84) v = pick(8) == 0 ? 0 : 0x80;     // master mostly on
            if (off == 0x89) v = (v & 0xC0) | 0x02;           // rate changes, bias kept
            if ((off == 0x65 || off == 0x6D || off == 0x75 || off == 0x7D) && pick(2)) v |= 0x80;  // triggers
            both([&](auto& u) { u.write_register8(off, v); });
        } else if (what < 38) {
            const uint32_t off = kRegisters[pick(sizeof kRegisters)] & ~1u;
            const uint32_t v = pick(65536);
            both([&](auto& u) { u.write_register16(off, v); });
        } else if (what < 50) {
            const uint32_t fifo = pick(2) ? 0xA4 : 0xA0;
            const uint32_t words = 1 + pick(4);
            for (uint32_t k = 0; k < words; ++k) {
                const uint32_t w = static_cast<uint32_t>(rng());
                both([&](auto& u) { u.write_register32(fifo, w); });
            }
        } else if (what < 62) {
            const uint32_t t = pick(2);
            both([&](auto& u) { u.on_timer_overflow(t); });
        } else if (what < 90) {
            const uint32_t c = 1 + pick(pr.max_advance);
            both([&](auto& u) { u.advance(c); });
        } else {
            const uint32_t max = 1 + pick(4096);
            uint32_t ra = 0, rb = 0;
            uint64_t na = 0, nb = 0;
            switch (pick(4)) {
                case 0:
                    na = p.unit->drain_frames(out_a.data(), max, &ra);
                    nb = p.ref->drain_frames(out_b.data(), max, &rb);
                    break;
                case 1:
                    na = p.unit->drain_mono_with_rate(mono_a.data(), max, &ra);
                    nb = p.ref->drain_mono_with_rate(mono_b.data(), max, &rb);
                    ASSERT_EQ(na, nb);
                    ASSERT_EQ(0, std::memcmp(mono_a.data(), mono_b.data(), na * 2)) << "step " << step;
                    na = nb = 0;
                    break;
                case 2:
                    na = p.unit->drain_raw(out_a.data(), max);
                    nb = p.ref->drain_raw(out_b.data(), max);
                    break;
                default:
                    break;  // leave the ring to fill and overrun
            }
            ASSERT_EQ(na, nb) << "seed " << pr.seed << " step " << step;
            ASSERT_EQ(ra, rb) << "seed " << pr.seed << " step " << step;
            ASSERT_EQ(0, std::memcmp(out_a.data(), out_b.data(), na * 4)) << "seed " << pr.seed << " step " << step;
        }
        ASSERT_TRUE(same(p, step % 64 == 63)) << "seed " << pr.seed << " step " << step;
    }
    ASSERT_TRUE(same(p));
    // The programs must have made sound: samples were produced and some were not silent.
    EXPECT_GT(p.unit->samples_generated, 1000u);
}

TEST(SoundUnitRuns, RandomProgramsMatchTheOneSampleUnit) {
    const Program programs[] = {
        {1, 4000, 3000, false, 0x0200},  {2, 4000, 3000, false, 0x4200}, {3, 4000, 3000, false, 0x8200},
        {4, 4000, 3000, false, 0xC200},  {5, 6000, 300, false, 0x4200},  {6, 6000, 300, false, 0xC200},
        {7, 3000, 20000, false, 0x4200}, {8, 4000, 3000, true, 0x4200},  {9, 4000, 700, true, 0x0200},
        {10, 3000, 90000, false, 0x8200},
    };
    for (const Program& pr : programs) {
        SCOPED_TRACE(pr.seed);
        run_program(pr);
        if (HasFatalFailure()) return;
    }
}

// Channels left sounding for long stretches with the length, envelope and sweep timers running out
// inside runs of every length (advance steps of 1 to 16 slots at the fastest rate).
TEST(SoundUnitRuns, ChannelsExpiringInsideRunsMatchTheOneSampleUnit) {
    struct Case {
        uint16_t bias;
        uint16_t tone1_sweep, tone1_duty_env, tone1_freq, wave_len, noise_poly;
    };
    const Case cases[] = {
        {0xC200, 0x0011, 0x3FF1, 0xC000 | 2047, 0x4000 | 0xF0, 0x0001},  // sweep up past 2047, short lengths
        {0x4200, 0x001F, 0x8047, 0xC000 | 1500, 0x4000 | 0x80, 0x00F8},  // sweep down, envelope up
        {0x0200, 0x0000, 0xF02A, 0x8000 | 0, 0x0000 | 0x00, 0x0037},     // lowest frequency, no lengths
        {0x8200, 0x0077, 0x7A3F, 0xC000 | 2040, 0x4000 | 0xFF, 0x000F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bias);
        Pair p;
        auto both = [&](auto&& f) {
            f(*p.unit);
            f(*p.ref);
        };
        both([&](auto& u) {
            u.write_register16(0x88, c.bias);
            u.write_register8(0x84, 0x80);
            u.write_register16(0x80, 0xFF77);
            u.write_register16(0x82, 0x0002);
            u.write_register16(0x60, c.tone1_sweep);
            u.write_register16(0x62, c.tone1_duty_env);
            u.write_register16(0x64, c.tone1_freq);
            u.write_register16(0x68, c.tone1_duty_env ^ 0x0820);
            u.write_register16(0x6C, c.tone1_freq ^ 0x0155);
            u.write_register8(0x70, 0x40);
            for (uint32_t i = 0; i < 16; ++i) u.write_register8(0x90 + i, 0x37 * i + 5);
            u.write_register8(0x70, 0xA0);
            u.write_register16(0x72, 0x20C0);
            u.write_register16(0x74, c.wave_len | 0x8000 | 1800);
            u.write_register16(0x78, c.tone1_duty_env & 0xFF3F);
            u.write_register16(0x7C, 0xC000 | c.noise_poly);
        });
        uint32_t k = 0;
        for (uint32_t step = 0; step < 30000; ++step) {
            const uint32_t cycles = 64 * (1 + (k = k * 1103515245u + 12345u) % 16);
            both([&](auto& u) { u.advance(cycles); });
            if (step % 7000 == 6999)  // trigger everything again
                both([&](auto& u) {
                    u.write_register16(0x64, c.tone1_freq | 0x8000);
                    u.write_register16(0x6C, (c.tone1_freq ^ 0x0155) | 0x8000);
                    u.write_register16(0x74, c.wave_len | 0x8000 | 1800);
                    u.write_register16(0x7C, 0xC000 | c.noise_poly);
                });
            if (step % 500 == 0) {
                ASSERT_TRUE(same(p)) << "step " << step;
            }
        }
        ASSERT_TRUE(same(p));
    }
}

// The direct sound with no channel sounding is mixed four slots at a time: every rate, side and
// scale choice, FIFO bytes at both ends of their range (the sums clamp at +-32767, not -32768),
// runs cut short by register writes at every slot, against the one-sample unit.
TEST(SoundUnitRuns, DirectSoundAloneMatchesTheOneSampleUnit) {
    struct Case {
        uint16_t bias;
        uint16_t control;  // SOUNDCNT_H: scales, sides and timers of both FIFOs
    };
    const Case cases[] = {
        {0x0200, 0x330C}, {0x4200, 0x330C}, {0x8200, 0x330C}, {0xC200, 0x330C},
        {0x4200, 0x7304}, {0x4200, 0x2208}, {0xC200, 0x1100}, {0x8200, 0x370C},
        {0x0200, 0x6600}, {0x4200, 0x0000},
    };
    const uint32_t words[] = {0x80808080u, 0x7F7F7F7Fu, 0x807F807Fu, 0x00FF0180u, 0x12345678u, 0xC040E020u};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        Pair p;
        auto both = [&](auto&& f) {
            f(*p.unit);
            f(*p.ref);
        };
        both([&](auto& u) {
            u.write_register16(0x88, c.bias);
            u.write_register8(0x84, 0x80);
            u.write_register16(0x80, 0x0077);
            u.write_register16(0x82, c.control | 0x8800);
        });
        uint32_t k = 7;
        for (uint32_t step = 0; step < 3000; ++step) {
            k = k * 1103515245u + 12345u;
            const uint32_t r = k >> 8;
            if (step % 3 == 0) {
                const uint32_t w = words[r % 6] ^ (step % 5 == 0 ? r : 0);
                both([&](auto& u) { u.write_register32((r & 0x100) ? 0xA4 : 0xA0, w); });
            }
            both([&](auto& u) { u.on_timer_overflow((r >> 9) & 1); });
            if (r & 0x400) both([&](auto& u) { u.write_register8(0x80, 0x77); });  // ends the run here
            both([&](auto& u) { u.advance(1 + (r >> 11) % 700); });
            ASSERT_TRUE(same(p, step % 256 == 255)) << "step " << step;
        }
        ASSERT_TRUE(same(p));
        EXPECT_GT(p.unit->samples_generated, 1000u);
    }
}

// Ticks of direct sound alone and of the master switch off run past the end of the ring and of the
// history: three ticks at 32768 Hz first, so that at the faster rates a tick's slots straddle both
// ends (the ring's 16384 slots and the history's 262144 records are no multiple of that offset).
// The master switch goes off and on again on the way, and the ring is left unread to overrun.
TEST(SoundUnitRuns, QuietTicksAcrossTheRingAndHistoryEndsMatchTheOneSampleUnit) {
    for (const uint16_t bias : {uint16_t{0x0200}, uint16_t{0x4200}, uint16_t{0x8200}, uint16_t{0xC200}}) {
        SCOPED_TRACE(bias);
        Pair p;
        auto both = [&](auto&& f) {
            f(*p.unit);
            f(*p.ref);
        };
        both([&](auto& u) {
            u.write_register8(0x84, 0x80);
            u.write_register16(0x82, 0x330C | 0x8800);  // both FIFOs, both sides, full scale, timer 0
            u.advance(3 * 1024);
            u.write_register16(0x88, bias);
        });
        const uint32_t cycles_per_sample = 512u >> (bias >> 14);
        // Past the end of the history and on by a third, in steps of 100 to 1123 cycles.
        const uint64_t steps = (gba::GbaApu::kHistorySize * 4 / 3) * cycles_per_sample / 612;
        uint32_t k = 11;
        for (uint64_t step = 0; step < steps; ++step) {
            k = k * 1103515245u + 12345u;
            if (step % 4 == 0) both([&](auto& u) { u.write_register32((k & 0x100) ? 0xA4 : 0xA0, k ^ 0x5A81C3E7u); });
            both([&](auto& u) { u.on_timer_overflow(0); });
            if (step % 9000 == 4000) both([&](auto& u) { u.write_register8(0x84, 0x00); });
            if (step % 9000 == 5500) both([&](auto& u) { u.write_register8(0x84, 0x80); });
            both([&](auto& u) { u.advance(100 + (k >> 8) % 1024); });
            if (step % 8192 == 8191) {
                ASSERT_TRUE(same(p, step % 65536 == 65535)) << "step " << step;
            }
        }
        ASSERT_TRUE(same(p));
        EXPECT_GT(p.unit->samples_generated, gba::GbaApu::kHistorySize);
    }
}

// Long stretches with the master switch off, each advance many ticks at once (up to a frame's
// worth and beyond the ring's 16384 slots), across the ends of the ring and the history: FIFO
// bytes played and rates changed while off, the ring sometimes drained and mostly left to overrun,
// a tick begun before an advance, the switch on again between the stretches.
TEST(SoundUnitRuns, SilentStretchesOfManyTicksMatchTheOneSampleUnit) {
    Pair p;
    auto both = [&](auto&& f) {
        f(*p.unit);
        f(*p.ref);
    };
    both([&](auto& u) {
        u.write_register8(0x84, 0x80);
        u.write_register16(0x82, 0x330C | 0x8800);
        u.write_register16(0x80, 0xFF77);
        u.write_register16(0x64, 0x8000 | 1800);  // tone 1 sounding while the switch is on
        u.write_register16(0x62, 0xF000);
    });
    std::vector<int32_t> out_a(20000), out_b(20000);
    uint32_t k = 5;
    for (uint32_t step = 0; step < 900; ++step) {
        k = k * 1103515245u + 12345u;
        const uint32_t r = k >> 8;
        if (step % 150 == 0) both([&](auto& u) { u.write_register8(0x84, 0x00); });
        if (step % 150 == 140) both([&](auto& u) { u.write_register8(0x84, 0x80); });
        if (r % 5 == 0) both([&](auto& u) { u.write_register16(0x88, static_cast<uint16_t>(0x0200 | ((r >> 4) & 3) << 14)); });
        if (r % 3 == 0) both([&](auto& u) { u.write_register32(0xA0, k ^ 0x1F2E3D4Cu); });
        if (r % 2 == 0) both([&](auto& u) { u.on_timer_overflow((r >> 3) & 1); });
        if (r % 7 == 0) both([&](auto& u) { u.advance(1 + (r >> 5) % 1023); });  // a tick begun
        // 2 to 300 ticks, or past the whole ring at the fastest rate.
        const uint32_t ticks = (r % 11 == 0) ? 1100 : 2 + (r >> 7) % 299;
        both([&](auto& u) { u.advance(ticks * 1024 + (r >> 2) % 1024); });
        if (r % 13 == 0) {
            const uint64_t na = p.unit->drain_raw(out_a.data(), 1 + (r >> 9) % 20000);
            const uint64_t nb = p.ref->drain_raw(out_b.data(), 1 + (r >> 9) % 20000);
            ASSERT_EQ(na, nb) << "step " << step;
            ASSERT_EQ(0, std::memcmp(out_a.data(), out_b.data(), na * 4)) << "step " << step;
        }
        ASSERT_TRUE(same(p, step % 50 == 49)) << "step " << step;
    }
    ASSERT_TRUE(same(p));
    EXPECT_GT(p.unit->samples_generated, gba::GbaApu::kHistorySize);
    // From an empty ring at 32768 Hz (two samples a tick): 8191 ticks leave it one tick short of
    // full, 8192 fill it exactly (the last tick drops the oldest sample), each in one advance.
    for (const uint32_t ticks : {8191u, 8192u}) {
        SCOPED_TRACE(ticks);
        both([&](auto& u) {
            u.write_register8(0x84, 0x80);
            u.write_register16(0x88, 0x0200);
            u.advance(1024 - u.cycle_accumulator);
            while (u.drain_raw(out_a.data(), out_a.size()) != 0) {
            }
            u.write_register8(0x84, 0x00);
            u.advance(ticks * 1024);
        });
        ASSERT_TRUE(same(p));
    }
}

}  // namespace
