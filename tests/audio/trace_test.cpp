// The FIFO trace, switched on by VANTOR_AUDIO_FIFO_TRACE (set for this test binary by CTest).
#include <gtest/gtest.h>

#include <memory>

#include "gba/audio/gba_apu.h"

TEST(SoundUnitTrace, KeepsTheLast1024TracedBytes) {
    ASSERT_TRUE(gba::GbaApu::fifo_trace_enabled());
    auto apu = std::make_unique<gba::GbaApu>();
    apu->cycle_accumulator = 0;
    apu->write_register8(0x83, 0x40);  // FIFO B on timer 1
    for (uint32_t k = 0; k < 1500; ++k) {
        if (apu->fifo_b.count < 4) apu->write_register32(0xA4, 0x04030201u);
        apu->on_timer_overflow(1);
        apu->advance(1024);
    }
    EXPECT_EQ(apu->trace_fill, 1024u);
    const gba::FifoTraceEntry oldest = apu->fifo_trace_entry(0);
    EXPECT_EQ(oldest.base, 2u * 476);  // the 477th byte traced
    EXPECT_EQ(oldest.fifo, 1);
    EXPECT_EQ(oldest.until, 1024u);
    EXPECT_EQ(oldest.start, 0u);
    EXPECT_EQ(oldest.slots, 2u);
    EXPECT_EQ(oldest.sample, 476 % 4 + 1);
    EXPECT_EQ(oldest.remaining, 4 - 476 % 4);
    const gba::FifoTraceEntry newest = apu->fifo_trace_entry(1023);
    EXPECT_EQ(newest.base, 2u * 1499);
    EXPECT_EQ(apu->fifo_trace_entry(1024).base, 0u);
}
