// The sound unit: tick timing and rates, the channel generators against the handheld's facts,
// the mixer's scaling and clamping, the FIFOs, the output ring and its drains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio_test_util.h"
#include "gba/audio/gba_apu.h"

namespace {

using gba::GbaApu;
using audio_test::left;
using audio_test::right;

std::unique_ptr<GbaApu> fresh() {
    auto apu = std::make_unique<GbaApu>();
    apu->advance(1);  // the accumulator starts full: this completes the first (silent) tick
    int32_t sink[64];
    while (apu->drain_raw(sink, 64)) {
    }
    return apu;
}

std::vector<int32_t> drain_all(GbaApu& apu, uint32_t* rate = nullptr) {
    std::vector<int32_t> out(GbaApu::kRingSize);
    uint32_t r = 0;
    const uint64_t n = apu.drain_frames(out.data(), out.size(), &r);
    out.resize(n);
    if (rate) *rate = r;
    return out;
}

TEST(SoundUnit, RateAndSamplesPerTickFollowTheBiasResolution) {
    struct Case {
        uint16_t bias;
        uint32_t per_tick, rate;
    };
    for (const Case c : {Case{0x0200, 2, 32768}, Case{0x4200, 4, 65536}, Case{0x8200, 8, 131072},
                         Case{0xC200, 16, 262144}}) {
        auto apu = fresh();
        apu->write_register16(0x88, c.bias);
        apu->write_register8(0x84, 0x80);
        EXPECT_EQ(apu->samples_per_event(), c.per_tick);
        apu->advance(1024);
        uint32_t rate = 0;
        EXPECT_EQ(drain_all(*apu, &rate).size(), c.per_tick) << std::hex << c.bias;
        EXPECT_EQ(rate, c.rate);
    }
}

TEST(SoundUnit, TicksCompleteEvery1024Cycles) {
    auto apu = std::make_unique<GbaApu>();
    EXPECT_EQ(apu->cycles_to_next_tick(), 1u);
    apu->cycle_accumulator = 0;
    apu->advance(5000);
    EXPECT_EQ(apu->samples_generated, 8u);  // four ticks of two samples
    EXPECT_EQ(apu->cycle_accumulator, 904u);
    EXPECT_EQ(apu->cycles_to_next_tick(), 120u);
    EXPECT_EQ(apu->pending_event_cycles(), 120u);
}

TEST(SoundUnit, MixerScalesAndClampsToPlusMinus32767) {
    auto apu = fresh();
    apu->write_register8(0x84, 0x80);
    apu->write_register8(0x80, 0x77);  // master 7 both sides
    apu->write_register8(0x81, 0xF0);  // all four channels left only
    apu->write_register8(0x82, 0x02);  // PSG full
    // Every channel at +15: tone duty 3 step 1 is high, wave nibble 15 at full, noise lfsr bit 0 = 0.
    apu->tone1.enabled = apu->tone2.enabled = 1;
    apu->tone1.duty = apu->tone2.duty = 3;
    apu->tone1.duty_step = apu->tone2.duty_step = 1;
    apu->tone1.volume = apu->tone2.volume = 15;
    apu->wave.playing = apu->wave.dac_enable = 1;
    apu->wave.volume_code = 1;
    for (uint8_t& b : apu->wave_ram) b = 0xFF;
    apu->noise.enabled = 1;
    apu->noise.volume = 15;
    apu->noise.lfsr = 0x7FFE;
    gba::SampleRecord rec{};
    const uint32_t s = apu->mix_hardware_sample(0, true, &rec);
    EXPECT_EQ(rec.tone1, 15);
    EXPECT_EQ(rec.tone2, 15);
    EXPECT_EQ(rec.wave, 15);
    EXPECT_EQ(rec.noise, 15);
    EXPECT_EQ(left(s), 32767);  // 60 x 600 = 36000, clamped
    EXPECT_EQ(right(s), 0);

    auto b = fresh();
    b->write_register8(0x84, 0x80);
    b->write_register16(0x82, 0x220C);  // both FIFOs full volume, left
    for (int8_t& v : b->fifo_a.samples) v = -128;
    for (int8_t& v : b->fifo_b.samples) v = -128;
    EXPECT_EQ(left(b->mix_hardware_sample(0, true, nullptr)), -32767);  // -49152, never -32768
}

TEST(SoundUnit, PsgVolumeCodeThreeSilencesTheChannelsNotTheFifos) {
    auto apu = fresh();
    apu->write_register8(0x84, 0x80);
    apu->write_register8(0x81, 0x11);
    apu->write_register16(0x82, 0x0307);  // PSG silent, FIFO A full both sides
    apu->tone1.enabled = 1;
    apu->tone1.volume = 15;
    for (int8_t& v : apu->fifo_a.samples) v = 10;
    const uint32_t s = apu->mix_hardware_sample(0, true, nullptr);
    EXPECT_EQ(left(s), 10 * 4 * 48);
    EXPECT_EQ(right(s), 10 * 4 * 48);
}

TEST(SoundUnit, MasterOffGivesSilenceAndFreezesTheChannels) {
    auto apu = fresh();
    apu->write_register8(0x84, 0x80);
    apu->write_register8(0x80, 0x77);
    apu->write_register8(0x81, 0xFF);
    apu->write_register8(0x63, 0xF0);
    apu->write_register16(0x64, 0x8000 | 1750);
    apu->advance(4096);
    apu->write_register8(0x84, 0x00);
    EXPECT_EQ(apu->tone1.enabled, 0);
    const auto timer = apu->tone1.step_timer;
    drain_all(*apu);
    apu->advance(8192);
    for (int32_t s : drain_all(*apu)) EXPECT_EQ(s, 0);
    EXPECT_EQ(apu->tone1.step_timer, timer);
    EXPECT_EQ(apu->frames_available(), 0u);
    EXPECT_EQ(apu->samples_generated, 2u + 2 * 4 + 2 * 8);  // the pace never stops
}

TEST(SoundUnit, TriggerWithSilentDecreasingEnvelopeLeavesToneOff) {
    auto apu = fresh();
    apu->write_register8(0x84, 0x80);
    apu->write_register8(0x63, 0x00);
    apu->write_register8(0x65, 0x80);
    EXPECT_EQ(apu->tone1.enabled, 0);
    apu->write_register8(0x63, 0x08);  // increase: it sounds
    apu->write_register8(0x65, 0x80);
    EXPECT_EQ(apu->tone1.enabled, 1);
}

TEST(SoundUnit, SweepOverflowDisablesToneOne) {
    auto apu = fresh();
    apu->write_register8(0x84, 0x80);
    apu->write_register8(0x60, 0x11);  // time 1, shift 1, increase
    apu->write_register8(0x63, 0xF0);
    apu->write_register16(0x64, 0x8000 | 1500);
    EXPECT_EQ(apu->tone1.enabled, 1);
    // One sweep step every 32768 / 128 = 256 samples at 32768 Hz: 128 ticks.
    apu->advance(1024 * 127);
    EXPECT_EQ(apu->tone1.enabled, 1);
    apu->advance(1024);
    EXPECT_EQ(apu->tone1.enabled, 0);
    EXPECT_EQ(apu->tone1.frequency, 1500);
}

TEST(SoundUnit, WaveRamWritesGoToTheBankNotPlayed) {
    auto apu = fresh();
    apu->write_register8(0x70, 0x00);  // bank 0 selected
    apu->write_register8(0x90, 0xAB);
    EXPECT_EQ(apu->wave_ram[16], 0xAB);
    EXPECT_EQ(apu->wave_ram[0], 0x00);
    apu->write_register8(0x70, 0x40);  // bank 1 selected
    apu->write_register8(0x9F, 0xCD);
    EXPECT_EQ(apu->wave_ram[15], 0xCD);
}

TEST(SoundUnit, FifoWordPushesDropTheOldestAndPlayLowByteFirst) {
    auto apu = fresh();
    apu->write_register16(0xA0, 0x1234);  // halfword and byte writes push nothing
    apu->write_register8(0xA1, 0x12);
    EXPECT_EQ(apu->fifo_a.count, 0);
    for (uint32_t i = 1; i <= 9; ++i) apu->write_register32(0xA0, i);
    EXPECT_EQ(apu->fifo_a.count, 8);
    apu->on_timer_overflow(0);
    EXPECT_EQ(apu->fifo_a.samples[1], 2);  // word 1 was lost
    apu->write_register8(0x83, 0x08);      // reset: the queue empties, the shift word stays
    EXPECT_EQ(apu->fifo_a.count, 0);
    EXPECT_EQ(apu->fifo_a.bytes_remaining, 3);
    apu->write_register32(0xA0, 0x04FF0201u);
    const int8_t expect[] = {0, 0, 0, 1, 2, -1, 4, 0, 0};  // word 2's last bytes, then the new word
    for (int8_t e : expect) {
        apu->on_timer_overflow(0);
        EXPECT_EQ(apu->fifo_a.samples[1], e);
    }
    EXPECT_TRUE(apu->fifo_wants_data(false));
}

TEST(SoundUnit, OverflowMidTickChangesOnlyTheRemainingSlots) {
    auto apu = fresh();
    apu->write_register16(0x88, 0x4200);  // four samples per tick, 256 cycles each
    apu->write_register32(0xA0, 0x00000707u);
    apu->advance(1024 - apu->cycles_to_next_tick());  // align to a tick start
    apu->cycle_accumulator = 0;
    apu->advance(600);  // in slot 2
    apu->on_timer_overflow(0);
    EXPECT_EQ(apu->fifo_a.samples[0], 0);
    EXPECT_EQ(apu->fifo_a.samples[1], 0);
    EXPECT_EQ(apu->fifo_a.samples[2], 7);
    EXPECT_EQ(apu->fifo_a.samples[3], 7);
    apu->advance(424);  // the tick ends: its last slot carries into the next
    for (int i = 0; i < 16; ++i) EXPECT_EQ(apu->fifo_a.samples[i], 7);
}

TEST(SoundUnit, RingKeepsAtMost16383AndDrainsOneRateAtATime) {
    auto apu = fresh();
    apu->advance(1024 * 9000);  // 18000 samples
    EXPECT_EQ(apu->frames_available(), GbaApu::kRingSize - 1);

    auto b = fresh();
    b->advance(1024);  // two at 32768 Hz
    b->write_register16(0x88, 0x4200);
    b->advance(1024);  // four at 65536 Hz
    b->ring_codes[b->ring_read] = 0;  // an unplayable slot is skipped
    uint32_t rate = 0;
    int32_t buf[16];
    EXPECT_EQ(b->drain_frames(buf, 16, &rate), 1u);
    EXPECT_EQ(rate, 32768u);
    EXPECT_EQ(b->drain_frames(buf, 16, &rate), 4u);
    EXPECT_EQ(rate, 65536u);
    EXPECT_EQ(b->drain_frames(buf, 16, &rate), 0u);
    EXPECT_EQ(b->drain_frames(nullptr, 16, &rate), 0u);
}

TEST(SoundUnit, MonoDrainTruncatesTowardZero) {
    auto apu = fresh();
    apu->push_output(static_cast<uint32_t>((-3) & 0xFFFF) | (0u << 16), 1);  // (-3 + 0) / 2 = -1
    int16_t m = 0;
    EXPECT_EQ(apu->drain_mono(&m, 1), 1u);
    EXPECT_EQ(m, -1);
}

// ---- the channels against the handheld's facts, on drained samples ----

TEST(SoundUnit, ToneOneAt1750Sounds439HzAtNineThousand) {
    auto apu = fresh();
    apu->write_register16(0x88, 0x4200);
    apu->write_register8(0x84, 0x80);
    apu->write_register8(0x80, 0x77);
    apu->write_register8(0x81, 0x11);
    apu->write_register8(0x82, 0x02);
    apu->write_register8(0x62, 0x80);  // duty 2 (50 %)
    apu->write_register8(0x63, 0xF0);  // volume 15, no envelope
    apu->write_register16(0x64, 0x8000 | 1750);
    apu->advance(1u << 24);  // one second
    std::vector<int32_t> s = drain_all(*apu);
    std::vector<int32_t> l;
    for (int32_t v : s) l.push_back(left(static_cast<uint32_t>(v)));
    EXPECT_NEAR(audio_test::frequency_by_crossings(l, 65536), 131072.0 / (2048 - 1750), 0.5);
    for (int32_t v : l) EXPECT_TRUE(v == 9000 || v == -9000) << v;  // 15 x 7 / 7 x 600
}

TEST(SoundUnit, EnvelopeStepsEverySixtyFourthOfASecond) {
    auto apu = fresh();
    apu->write_register8(0x84, 0x80);
    apu->write_register8(0x63, 0xF1);  // 15, decrease, step 1/64 s
    apu->write_register16(0x64, 0x8000 | 1750);
    apu->advance(1024 * 256);  // 512 samples = 1/64 s at 32768 Hz
    EXPECT_EQ(apu->tone1.volume, 14);
    apu->advance(1024 * 256 * 14);
    EXPECT_EQ(apu->tone1.volume, 0);
}

TEST(SoundUnit, NoiseLfsrFollowsItsTaps) {
    for (bool seven : {false, true}) {
        auto apu = fresh();
        apu->write_register8(0x84, 0x80);
        apu->write_register8(0x79, 0xF0);
        apu->write_register8(0x7C, seven ? 0x08 : 0x00);  // divisor 8, shift 0: 32 cycles
        apu->write_register8(0x7D, 0x80);
        apu->advance(1024 * 4);  // eight samples of 512 cycles: 128 steps of 32 cycles
        uint16_t expect = 0x7FFF;
        for (int i = 0; i < 128; ++i) {
            const uint32_t bit = (expect ^ (expect >> 1)) & 1;
            expect = static_cast<uint16_t>((expect >> 1) | (bit << 14));
            if (seven) expect = static_cast<uint16_t>((expect & ~0x40u) | (bit << 6));
        }
        EXPECT_EQ(apu->noise.lfsr, expect) << seven;
    }
}

TEST(SoundUnit, WaveVolumeCodesScaleTheNibble) {
    struct Case {
        uint8_t reg73;
        int32_t high, low;  // nibble 15 and nibble 0
    };
    for (const Case c : {Case{0x00, 0, 0}, Case{0x20, 15, -15}, Case{0x40, 7, -7}, Case{0x60, 3, -3},
                         Case{0x80, 11, -11}}) {
        auto apu = fresh();
        apu->write_register8(0x84, 0x80);
        apu->write_register8(0x70, 0x40);           // bank 1 played, writes go to bank 0
        for (uint32_t i = 0; i < 16; ++i) apu->write_register8(0x90 + i, 0xF0);
        apu->write_register8(0x70, 0x80);           // bank 0 played, DAC on
        apu->write_register8(0x73, c.reg73);
        apu->write_register16(0x74, 0x8000 | 1984);  // 64 cycles per step... (2048-1984)*8 = 512
        gba::SampleRecord rec{};
        apu->mix_hardware_sample(0, true, &rec);  // 512 cycles: one step, position 1 (low nibble)
        EXPECT_EQ(rec.wave, c.low) << int(c.reg73);
        apu->mix_hardware_sample(0, true, &rec);  // position 2: high nibble
        EXPECT_EQ(rec.wave, c.high) << int(c.reg73);
    }
}

}  // namespace

// A reader between device events runs the unit ahead of the device clock (run_ahead); the device
// steps that follow skip what it ran. With timer overflows, FIFO words and register writes only at
// device events, as the machine guarantees, every drain and the state at every event equal those
// of a unit stepped by the device clock alone, for leads short of, onto and long past tick ends.
TEST(SoundUnit, RunningAheadOfTheDeviceClockChangesNothingItPlays) {
    struct Case {
        const char* name;
        uint16_t bias;     // rate
        uint32_t max_gap;  // most cycles between two device events
    };
    const Case cases[] = {
        {"32768 Hz, events within a tick", 0x0200, 700},
        {"65536 Hz, events several ticks apart", 0x4200, 5000},
        {"262144 Hz, events a line apart", 0xC200, 1232},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto plain = fresh();
        auto ahead = fresh();
        uint32_t seed = 99;
        auto next_random = [&] {
            seed = seed * 1103515245u + 12345u;
            return seed >> 8;
        };
        for (GbaApu* apu : {plain.get(), ahead.get()}) {
            apu->write_register8(0x84, 0x80);
            apu->write_register16(0x88, c.bias);
            apu->write_register16(0x80, 0x1177);         // tone 1 both sides, full volume
            apu->write_register16(0x82, 0x0B0E);         // FIFO A left/right on timer 0, full
            apu->write_register16(0x62, 0xF080);         // tone 1: duty 50%, volume 15
            apu->write_register16(0x64, 0x8600);         // trigger at 0x600
        }
        for (int event = 0; event < 400; ++event) {
            const uint32_t gap = 1 + next_random() % c.max_gap;
            // Readers come somewhere inside the gap, up to its end, none to twice: the plain unit is
            // stepped up to each of them (its ticks were events), the other runs ahead to it.
            const uint32_t readers = next_random() % 3;
            uint32_t at = 0;
            for (uint32_t r = 0; r < readers; ++r) {
                const uint32_t to = std::min(gap, at + next_random() % (gap + 1));
                plain->advance(to - at);
                at = to;
                ahead->run_ahead(at);
                ASSERT_EQ(drain_all(*ahead), drain_all(*plain)) << "event " << event << " reader " << r;
                ASSERT_EQ(ahead->samples_generated, plain->samples_generated);
            }
            plain->advance(gap - at);
            // The device step over the gap, split as the catch-up may split it.
            const uint32_t first = next_random() % (gap + 1);
            ahead->advance(first);
            ahead->advance(gap - first);
            ASSERT_EQ(ahead->lead(), 0u);
            switch (next_random() % 4) {
                case 0:
                case 1:
                    plain->on_timer_overflow(0);
                    ahead->on_timer_overflow(0);
                    break;
                case 2: {
                    const uint32_t word = next_random() * 2654435761u;
                    plain->write_register32(0xA0, word);
                    ahead->write_register32(0xA0, word);
                    break;
                }
                default: {
                    const uint32_t freq = 0x400 + next_random() % 0x300;
                    plain->write_register16(0x64, freq);
                    ahead->write_register16(0x64, freq);
                    break;
                }
            }
            ASSERT_EQ(drain_all(*ahead), drain_all(*plain)) << "event " << event;
            std::vector<uint8_t> a, b;
            plain->save_state(a);
            ahead->save_state(b);
            ASSERT_EQ(a, b) << "event " << event;
        }
        EXPECT_GT(plain->samples_generated, 100u);
    }
}
