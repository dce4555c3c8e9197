// The sound unit's AUD0 section and its inspection views: the payload round trip, the format's
// own refusals, the refusal of fields the unit cannot hold (the unit untouched each time), the
// sample history and the FIFO trace.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "gba/audio/gba_apu.h"

namespace {

using gba::GbaApu;

// A unit with every channel and both FIFOs busy, part-way through a tick.
std::unique_ptr<GbaApu> busy_unit() {
    auto apu = std::make_unique<GbaApu>();
    apu->write_register16(0x88, 0x4200);
    apu->write_register8(0x84, 0x80);
    apu->write_register16(0x80, 0xFF77);
    // The top bits of this value reset both FIFO queues, so the words pushed further down must
    // come after it. Both FIFOs are also set here to play on timer 0.
    apu->write_register16(0x82, 0x9A0E);
    apu->write_register8(0x60, 0x23);
    apu->write_register16(0x62, 0xF1C0);
    // The envelope is written before this trigger because a trigger with volume 0 and a decreasing
    // envelope leaves the tone off.
    apu->write_register16(0x64, 0x8000 | 1750);
    apu->write_register16(0x68, 0xA340);
    apu->write_register16(0x6C, 0x8000 | 1900);
    // Wave RAM writes reach the bank that is not selected: 0x40 selects bank 1, so the loop fills
    // bank 0, which 0xA0 then plays.
    apu->write_register8(0x70, 0x40);
    for (uint32_t i = 0; i < 16; ++i) apu->write_register8(0x90 + i, 0x10 * i + i);
    apu->write_register8(0x70, 0xA0);
    apu->write_register16(0x72, 0x4000);
    apu->write_register16(0x74, 0x8000 | 1984);
    apu->write_register16(0x78, 0xF200);
    apu->write_register16(0x7C, 0x8025);
    for (uint32_t i = 0; i < 6; ++i) apu->write_register32(0xA0, 0x01020304u * (i + 1));
    for (uint32_t i = 0; i < 3; ++i) apu->write_register32(0xA4, 0xF0E0D0C0u + i);
    // Only the 20 even passes overflow timer 0, each taking one byte per FIFO: A's 24 bytes leave
    // one word queued, while B's 12 run out.
    for (int i = 0; i < 40; ++i) {
        apu->advance(700);
        apu->on_timer_overflow(i & 1);
    }
    apu->advance(300);
    return apu;
}

std::vector<uint8_t> save(const GbaApu& apu) {
    std::vector<uint8_t> v;
    apu.save_state(v);
    return v;
}

// load_state returns nothing, so the cursor carries the verdict. Bytes left over count as a
// failure too, though that is seen only after load_state has returned.
bool load(GbaApu& apu, const std::vector<uint8_t>& payload) {
    SnapshotCursor c(payload.data(), payload.size());
    apu.load_state(c);
    return c.ok && c.at_end();
}

bool check(const std::vector<uint8_t>& payload) {
    SnapshotCursor c(payload.data(), payload.size());
    GbaApu::check_state(c);
    return c.ok && c.at_end();
}

TEST(SoundUnitState, SaveLoadSaveIsIdentical) {
    auto a = busy_unit();
    const auto first = save(*a);
    ASSERT_EQ(first.size(), GbaApu::kStateSize);
    EXPECT_TRUE(check(first));
    auto b = std::make_unique<GbaApu>();
    ASSERT_TRUE(load(*b, first));
    // Equal bytes here cannot reveal a field that both saving and loading leave out; running the
    // two units on and comparing again can.
    EXPECT_EQ(save(*b), first);
    // The restored unit runs on exactly as the original does.
    a->advance(50000);
    b->advance(50000);
    EXPECT_EQ(save(*a), save(*b));
    // A fresh unit's payload loads too.
    EXPECT_TRUE(check(save(GbaApu())));
}

TEST(SoundUnitState, RestoredRingPlaysNothingUntilNewSamples) {
    auto a = busy_unit();
    const auto payload = save(*a);
    auto b = std::make_unique<GbaApu>();
    ASSERT_TRUE(load(*b, payload));
    EXPECT_GT(b->frames_available(), 0u);
    int32_t buf[64];
    uint32_t rate = 0;
    // frames_available counts ring slots whether or not they can be played, so it may be above
    // zero while this drain returns nothing.
    EXPECT_EQ(b->drain_frames(buf, 64, &rate), 0u);
    // 1024 cycles complete exactly one tick from any restored accumulator, and bias 0x4200 makes
    // that four samples.
    b->advance(1024);
    EXPECT_EQ(b->drain_frames(buf, 64, &rate), 4u);
    EXPECT_EQ(rate, 65536u);
}

TEST(SoundUnitState, FormatRefusals) {
    const auto good = save(*busy_unit());
    // Patches a copy of a valid payload, low byte first, so a refusal can come only from the
    // patched bytes.
    auto with = [&](size_t at, std::vector<uint8_t> bytes) {
        auto p = good;
        std::memcpy(p.data() + at, bytes.data(), bytes.size());
        return p;
    };
    auto shorter = good;
    shorter.pop_back();
    EXPECT_FALSE(check(shorter));                               // 65925 bytes
    EXPECT_FALSE(check(with(294, {0xFF, 0x3F, 0, 0})));         // ring length 16383
    // This tests agreement between two fields: bias 0x4000 means 512 >> 1 = 256 cycles per sample,
    // so a stored 512 contradicts it.
    EXPECT_FALSE(check(with(284, {0x00, 0x40, 0, 2, 0, 0})));   // bias 0x4000 with 512 cycles
    EXPECT_FALSE(check(with(290, {0x01, 0x04, 0, 0})));         // accumulator 1025
    // The ring's samples start at 298, after its length, and take 16384 * 4 = 65536 bytes, which
    // puts the write index at 65834. Valid indices end at 16383.
    EXPECT_FALSE(check(with(65834, {0x00, 0x40, 0, 0, 0, 0, 0, 0})));  // write index 16384
    EXPECT_FALSE(check(with(65922, {17, 0, 0, 0})));            // position in tick 17
    EXPECT_FALSE(check(with(145, {8})));                        // left master volume
    EXPECT_FALSE(check(with(155, {4})));                        // PSG volume code
    auto longer = good;
    longer.push_back(0);
    EXPECT_FALSE(check(longer));
}

// Fields outside what the unit can hold: each is refused, and the live unit stays as it was.
TEST(SoundUnitState, OutOfRangeFieldsAreRefusedAndTheUnitIsUntouched) {
    struct Case {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
    };
    // Offsets are a block's start plus the field's place in it: tone 1 at 0, tone 2 at 36, wave at
    // 64, noise at 88, FIFO A at 156 and FIFO B at 216. A change to the saved layout must be
    // carried over here.
    const Case cases[] = {
        {"tone 1 duty 4", 1, {4}},
        {"tone 2 duty 9", 36 + 1, {9}},
        {"tone 1 frequency 2048", 8, {0x00, 0x08}},
        {"tone 2 frequency 0xFFFF", 36 + 8, {0xFF, 0xFF}},
        {"tone 1 envelope step 8", 6, {8}},
        {"tone 1 volume 16", 7, {16}},
        {"tone 1 initial volume 16", 4, {16}},
        {"tone 1 duty step 8", 16, {8}},
        {"tone 1 step timer", 12, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"tone 1 sweep shift 8", 28, {8}},
        {"tone 1 sweep time 8", 30, {8}},
        {"wave bank 2", 64 + 3, {2}},
        {"wave volume code 4", 64 + 7, {4}},
        {"wave frequency 2048", 64 + 10, {0x00, 0x08}},
        {"wave position 64", 64 + 16, {64}},
        {"wave step timer", 64 + 12, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"noise divisor 8", 88 + 7, {8}},
        {"noise shift 16", 88 + 9, {16}},
        {"noise envelope step 8", 88 + 5, {8}},
        {"noise step timer", 88 + 12, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"FIFO A write 8", 156 + 32, {8}},
        {"FIFO A read 200", 156 + 33, {200}},
        {"FIFO B count 9", 216 + 34, {9}},
        {"FIFO B bytes remaining 5", 216 + 40, {5}},
    };
    const auto good = save(*busy_unit());
    for (const Case& c : cases) {
        auto bad = good;
        std::memcpy(bad.data() + c.at, c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(check(bad)) << c.what;
        auto live = busy_unit();
        // Moves the live unit away from the state in the payload. Without this the two would
        // differ only in the bad field, and a load that wrote other fields before refusing would
        // go unnoticed.
        live->advance(123);
        const auto before = save(*live);
        EXPECT_FALSE(load(*live, bad)) << c.what;
        EXPECT_EQ(save(*live), before) << c.what;
    }
}

TEST(SoundUnitState, ShortPayloadLeavesTheUnitUntouched) {
    const auto good = save(*busy_unit());
    auto live = std::make_unique<GbaApu>();
    const auto before = save(*live);
    // The cuts fall at nothing at all, inside tone 1, inside FIFO A, just into the ring's samples
    // and one byte before the end. The fresh unit differs from the busy payload, so a partial load
    // would show.
    for (size_t n : {size_t{0}, size_t{10}, size_t{200}, size_t{300}, good.size() - 1}) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
        EXPECT_FALSE(load(*live, cut)) << n;
        EXPECT_EQ(save(*live), before) << n;
    }
}

TEST(SoundUnitHistory, KeepsTheLast262144Samples) {
    auto apu = std::make_unique<GbaApu>();
    // Starting from zero makes the advance exactly 150000 ticks of two samples; the initial,
    // nearly complete tick would otherwise shift the phase.
    apu->cycle_accumulator = 0;
    apu->advance(1024u * 150000u);  // 300000 samples
    ASSERT_EQ(apu->samples_generated, 300000u);
    std::vector<gba::SampleRecord> out(16);
    uint64_t first = 0;
    // Record 0 has been overwritten, so the copy starts at the oldest one kept: 300000 - 262144 =
    // 37856.
    EXPECT_EQ(apu->copy_sample_history(0, 16, out.data(), &first), 16u);
    EXPECT_EQ(first, 37856u);
    EXPECT_EQ(apu->copy_sample_history(299990, 16, out.data(), &first), 10u);
    EXPECT_EQ(first, 299990u);
    EXPECT_EQ(apu->copy_sample_history(300000, 16, out.data(), &first), 0u);
    // A request for no records reports the start as asked, even though record 5 is no longer kept.
    EXPECT_EQ(apu->copy_sample_history(5, 0, out.data(), &first), 0u);
    EXPECT_EQ(first, 5u);
}

TEST(SoundUnitHistory, RecordsCarryTheChannelBreakdown) {
    auto apu = std::make_unique<GbaApu>();
    // Completes the first tick while the unit is silent, giving samples 0 and 1; the tick with the
    // tone is therefore read from index 2.
    apu->advance(1);
    apu->write_register8(0x84, 0x80);
    apu->write_register16(0x80, 0x1177);
    apu->write_register8(0x82, 0x02);
    apu->write_register8(0x63, 0xF0);
    apu->write_register16(0x64, 0x8000 | 1750);
    apu->advance(1024);
    gba::SampleRecord r[2];
    uint64_t first = 0;
    ASSERT_EQ(apu->copy_sample_history(2, 2, r, &first), 2u);
    // The sign depends on where the duty cycle stands, so only the size is fixed: volume 15.
    EXPECT_EQ(std::abs(r[0].tone1), 15);
    EXPECT_EQ(r[0].mono, r[0].tone1 * 600);  // routed both sides: mono = side value
}

TEST(SoundUnitTrace, DisabledTraceGivesZeroEntries) {
    auto apu = std::make_unique<GbaApu>();
    apu->write_register32(0xA0, 0x11223344u);
    apu->on_timer_overflow(0);
    EXPECT_FALSE(GbaApu::fifo_trace_enabled());
    // Had the overflow been traced, this entry would hold the low byte played, 0x44, instead of
    // zero.
    const gba::FifoTraceEntry e = apu->fifo_trace_entry(0);
    EXPECT_EQ(e.base, 0u);
    EXPECT_EQ(e.sample, 0);
    EXPECT_EQ(apu->trace_fill, 0u);
}

}  // namespace
