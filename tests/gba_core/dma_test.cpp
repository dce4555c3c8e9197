// DMA: start modes, address control, unit sizes, counts, repeat, stall accounting, watch trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "armv4t/flat_bus.h"
#include "gba/core/gba_bus.h"

namespace {

struct Machine {
    std::unique_ptr<gba::GbaBus> bus = std::make_unique<gba::GbaBus>();
    gba::GbaIo& io = bus->io;
    Machine() {
        io.dma_bus = bus.get();
        for (uint32_t i = 0; i < 0x100; ++i) bus->ewram[i] = static_cast<uint8_t>(i);
    }
    void program(uint32_t c, uint32_t sad, uint32_t dad, uint16_t count, uint16_t cnt_h) {
        const uint32_t base = 0x040000B0 + 12 * c;
        bus->write32(base, sad);
        bus->write32(base + 4, dad);
        bus->write16(base + 8, count);
        bus->write16(base + 10, cnt_h);
    }
    uint16_t cnt_h(uint32_t c) { return io.reg16(0x0BA + 12 * c); }
    // Work RAM in a pattern that tells neighbours and mirrors apart: IWRAM byte i is pattern(i),
    // EWRAM byte i is pattern(i + 3).
    static uint8_t pattern(uint32_t i) { return static_cast<uint8_t>((i * 7 + 1) ^ (i >> 8)); }
    void fill_work_ram() {
        for (uint32_t i = 0; i < gba::GbaBus::kIwramSize; ++i) bus->iwram[i] = pattern(i);
        for (uint32_t i = 0; i < gba::GbaBus::kEwramSize; ++i) bus->ewram[i] = pattern(i + 3);
    }
};

TEST(GbaDma, ImmediateTransfersByAddressControl) {
    struct Case {
        const char* name;
        uint32_t sad, dad;
        uint16_t count, cnt_h;
        uint32_t check_at;   // IWRAM offset checked
        uint32_t expect;     // value there (halfword or word by the unit)
        uint32_t untouched;  // an IWRAM offset that must stay 0
    };
    const Case cases[] = {
        {"halfword increment, source aligned down", 0x02000001, 0x03000000, 2, 0x8000, 2, 0x0302, 4},
        {"word increment", 0x02000000, 0x03000010, 2, 0x8400, 0x14, 0x07060504, 0x18},
        {"destination control 3 increments", 0x02000000, 0x03000000, 2, 0x8060, 2, 0x0302, 4},
        {"destination decrements", 0x02000010, 0x03000010, 2, 0x8020, 0x0E, 0x1312, 0x12},
        {"destination fixed", 0x02000000, 0x03000000, 3, 0x8040, 0, 0x0504, 2},
        {"source decrements", 0x02000010, 0x03000000, 2, 0x8080, 2, 0x0F0E, 4},
        {"source fixed", 0x02000010, 0x03000000, 2, 0x8100, 2, 0x1110, 4},
        {"source control 3 increments when immediate", 0x02000010, 0x03000000, 2, 0x8180, 2, 0x1312, 4},
        {"addresses masked to 28 bits", 0xF2000000, 0x13000000, 1, 0x8000, 0, 0x0100, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.program(3, c.sad, c.dad, c.count, c.cnt_h);
        const bool word = (c.cnt_h & 0x0400) != 0;
        const uint32_t got = word ? m.bus->read32(0x03000000 + c.check_at) : m.bus->read16(0x03000000 + c.check_at);
        EXPECT_EQ(got, c.expect);
        EXPECT_EQ(m.bus->read16(0x03000000 + c.untouched), 0u);
        EXPECT_EQ(m.io.dma_transfers[3], 1u);
        EXPECT_EQ(m.io.dma_units[3], c.count);
        EXPECT_EQ(m.cnt_h(3) & 0x8000, 0);  // no repeat: disabled afterwards
    }
}

// Sources in both work RAMs and across the ends of their mirrors (EWRAM repeats every 256 KB,
// IWRAM every 32 KB), into work RAM, object memory and VRAM, by words and halfwords: each unit
// lands where the address arithmetic of the hardware puts it.
TEST(GbaDma, WorkRamSourcesAcrossTheirMirrorsReachEveryDestination) {
    struct Case {
        const char* name;
        uint32_t sad, dad;
        uint16_t count, cnt_h;
        uint32_t first_source;  // work-RAM offset of the first unit's bytes (EWRAM 0x2xxxxxx, IWRAM 0x3xxxxxx)
        uint32_t wrap_after;    // bytes copied before the source wraps to its mirror's start (0: no wrap)
    };
    const Case cases[] = {
        {"words from IWRAM into EWRAM", 0x03000040, 0x02000200, 4, 0x8400, 0x03000040, 0},
        {"halfwords from IWRAM into object memory", 0x03000081, 0x07000010, 3, 0x8000, 0x03000080, 0},
        {"words from IWRAM into VRAM", 0x03000100, 0x06000020, 2, 0x8400, 0x03000100, 0},
        {"words across the end of EWRAM's mirror", 0x0207FFF8, 0x03000100, 4, 0x8400, 0x0203FFF8, 8},
        {"halfwords across the end of IWRAM", 0x03007FFC, 0x02000300, 4, 0x8000, 0x03007FFC, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.fill_work_ram();
        const auto pattern = Machine::pattern;
        m.program(3, c.sad, c.dad, c.count, c.cnt_h);
        const uint32_t bytes = c.count * ((c.cnt_h & 0x0400) ? 4u : 2u);
        const bool from_iwram = (c.first_source >> 24) == 3;
        const uint32_t size = from_iwram ? gba::GbaBus::kIwramSize : gba::GbaBus::kEwramSize;
        const uint32_t start = c.first_source & (size - 1);
        for (uint32_t i = 0; i < bytes; ++i) {
            const uint32_t at = c.wrap_after != 0 && i >= c.wrap_after ? i - c.wrap_after : start + i;
            const uint8_t want = from_iwram ? pattern(at) : pattern(at + 3);
            ASSERT_EQ(m.bus->read8(c.dad + i), want) << "byte " << i;
        }
        EXPECT_EQ(m.io.dma_units[3], c.count);
    }
}

// Ascending bursts from work RAM into palette RAM, VRAM and object memory: each byte lands where
// the unit writes put it (palette and object memory repeat every 1 KB; a unit past VRAM's 96 KB
// is dropped), and each palette or object-memory unit counts as one write (the picture unit's
// caches of those memories hold while the counts stand).
TEST(GbaDma, AscendingBurstsIntoVideoMemoryLandAndCountAsUnitWrites) {
    struct Case {
        const char* name;
        uint32_t sad, dad;
        uint16_t count, cnt_h;
        uint32_t src_wrap;  // bytes before the source wraps to its memory's start (0: none)
        uint32_t dst_wrap;  // bytes before the destination wraps to its memory's start (0: none)
        uint32_t kept;      // bytes written before the rest is dropped
        uint64_t writes;    // palette and object-memory writes counted
    };
    const Case cases[] = {
        {"all object memory by words from EWRAM", 0x02000104, 0x07000000, 256, 0x8400, 0, 0, 1024, 256},
        {"halfwords from IWRAM into palette RAM, destination control 3", 0x03000010, 0x05000200, 8, 0x8060, 0, 0, 16, 8},
        {"words across the end of object memory's mirror", 0x02000000, 0x070003F8, 4, 0x8400, 0, 8, 16, 4},
        {"halfwords across the end of palette RAM's mirror", 0x02000000, 0x050007FC, 4, 0x8000, 0, 4, 8, 4},
        {"words into VRAM past its 96 KB", 0x02000000, 0x06017FF8, 4, 0x8400, 0, 0, 8, 0},
        {"words from the end of IWRAM's mirror into VRAM", 0x0300FFF8, 0x06000100, 4, 0x8400, 8, 0, 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.fill_work_ram();
        const auto pattern = Machine::pattern;
        // Both counts may be one counter (no picture unit watching).
        auto counted = [&] {
            const gba::GbaBus& b = *m.bus;
            return b.oam_writes == b.palette_writes ? *b.oam_writes : *b.oam_writes + *b.palette_writes;
        };
        const uint64_t writes_before = counted();
        m.program(3, c.sad, c.dad, c.count, c.cnt_h);
        const bool from_iwram = (c.sad >> 24) == 3;
        const uint32_t src_size = from_iwram ? gba::GbaBus::kIwramSize : gba::GbaBus::kEwramSize;
        uint8_t* video = (c.dad >> 24) == 5 ? m.bus->palette : (c.dad >> 24) == 6 ? m.bus->vram : m.bus->oam;
        const uint32_t dst_size = (c.dad >> 24) == 6 ? 0x20000u : 0x400u;
        const uint32_t src_start = c.sad & (src_size - 1), dst_start = c.dad & (dst_size - 1);
        const uint32_t bytes = c.count * ((c.cnt_h & 0x0400) ? 4u : 2u);
        for (uint32_t i = 0; i < bytes; ++i) {
            const uint32_t from = c.src_wrap != 0 && i >= c.src_wrap ? i - c.src_wrap : src_start + i;
            const uint32_t to = c.dst_wrap != 0 && i >= c.dst_wrap ? i - c.dst_wrap : dst_start + i;
            const uint8_t want = i >= c.kept ? 0 : from_iwram ? pattern(from) : pattern(from + 3);
            if (to < ((c.dad >> 24) == 6 ? gba::GbaBus::kVramSize : dst_size)) {
                ASSERT_EQ(video[to], want) << "byte " << i;
            }
        }
        EXPECT_EQ(counted() - writes_before, c.writes);
        EXPECT_EQ(m.io.dma_units[3], c.count);
        // Nothing lands in the other video memories (a dropped unit goes nowhere).
        const std::pair<const uint8_t*, uint32_t> others[] = {{m.bus->palette, gba::GbaBus::kPaletteSize},
                                                              {m.bus->vram, gba::GbaBus::kVramSize},
                                                              {m.bus->oam, gba::GbaBus::kOamSize}};
        for (const auto& [mem, size] : others) {
            if (mem == video) continue;
            for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(mem[i], 0) << "offset " << i;
        }
    }
}

TEST(GbaDma, ZeroCountMeansTheChannelMaximum) {
    struct Case { uint32_t channel; uint64_t units; };
    const Case cases[] = {{0, 0x4000}, {1, 0x4000}, {2, 0x4000}, {3, 0x10000}};
    for (const Case& c : cases) {
        Machine m;
        m.program(c.channel, 0x02000000, 0x02020000, 0, 0x8000);
        EXPECT_EQ(m.io.dma_units[c.channel], c.units) << c.channel;
    }
}

TEST(GbaDma, EnableTransitionStartsOnce) {
    Machine m;
    m.program(0, 0x02000000, 0x03000000, 1, 0x8200);  // immediate with repeat: stays enabled
    EXPECT_EQ(m.io.dma_transfers[0], 1u);
    EXPECT_EQ(m.cnt_h(0), 0x8200);
    m.bus->write16(0x040000BA, 0x8200);  // no 0-to-1 transition: nothing
    EXPECT_EQ(m.io.dma_transfers[0], 1u);
    m.bus->write16(0x040000BA, 0x0000);
    m.bus->write16(0x040000BA, 0x8200);
    EXPECT_EQ(m.io.dma_transfers[0], 2u);
    m.bus->write8(0x040000BB, 0x00);     // byte writes only store
    m.bus->write8(0x040000BB, 0x80);
    EXPECT_EQ(m.io.dma_transfers[0], 2u);
}

TEST(GbaDma, EndInterruptAndStall) {
    Machine m;
    m.program(2, 0x02000000, 0x03000000, 4, 0xC000);
    EXPECT_EQ(m.io.if_flags(), 1u << 10);
    // EWRAM halfwords cost 3 cycles, IWRAM 1: 3 + 1 + 2 + 3 x (3 + 1).
    EXPECT_EQ(m.io.dma_stall_cycles, 18u);
    EXPECT_EQ(m.io.dma_cycles(0x02000000, 0x03000000, true, 2), 6u + 1 + 2 + 7u);
    EXPECT_EQ(m.io.dma_cycles(0x02000000, 0x03000000, true, 0), 0u);
}

TEST(GbaDma, DefaultTimingBusCostsTwoPerUnitPlusTwo) {
    armv4t::FlatMemoryBus flat;
    gba::GbaIo io;
    io.dma_bus = &flat;
    EXPECT_EQ(io.dma_cycles(0x02000000, 0x03000000, false, 4), 10u);
    EXPECT_EQ(io.dma_cycles(0x02000000, 0x03000000, true, 0), 0u);
    gba::GbaIo no_bus;
    EXPECT_EQ(no_bus.dma_cycles(0x02000000, 0x03000000, true, 4), 0u);
    no_bus.set_reg32(0x0B0, 0x02000000);
    no_bus.set_reg32(0x0B4, 0x03000000);
    no_bus.write16(0x0BA, 0x8000);        // latches, but nothing runs without a bus
    EXPECT_EQ(no_bus.dma_source[0], 0x02000000u);
    EXPECT_EQ(no_bus.dma_transfers[0], 0u);
}

TEST(GbaDma, TimedTransfersFollowTheirTriggers) {
    struct Case {
        const char* name;
        uint16_t cnt_h;
        uint32_t timing;
        uint32_t triggers;
        uint32_t expect_dst;   // internal destination after the triggers
        uint32_t expect_src;   // internal source after the triggers
        uint64_t transfers;
        bool enabled_after;
    };
    const Case cases[] = {
        {"hblank repeat, destination reload", 0xA260, 2, 3, 0x03000000, 0x0200000C, 3, true},
        {"hblank repeat, destination continues", 0xA200, 2, 3, 0x0300000C, 0x0200000C, 3, true},
        {"vblank once", 0x9000, 1, 2, 0x03000004, 0x02000004, 1, false},
        {"timed source control 3 is fixed", 0xA380, 2, 2, 0x03000008, 0x02000000, 2, true},
        {"wrong trigger", 0xA200, 1, 2, 0x03000000, 0x02000000, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.program(1, 0x02000000, 0x03000000, 2, c.cnt_h);
        EXPECT_EQ(m.io.dma_transfers[1], 0u);  // not immediate
        for (uint32_t i = 0; i < c.triggers; ++i) m.io.trigger_dma(c.timing);
        EXPECT_EQ(m.io.dma_destination[1], c.expect_dst);
        EXPECT_EQ(m.io.dma_source[1], c.expect_src);
        EXPECT_EQ(m.io.dma_transfers[1], c.transfers);
        EXPECT_EQ((m.cnt_h(1) & 0x8000) != 0, c.enabled_after);
    }
}

// A start runs exactly the enabled channels whose timing field names it, on every channel: the
// starts test all four channels' enable and timing bits at once before running any.
TEST(GbaDma, StartsRunEveryChannelWhoseTimingTheyName) {
    for (uint32_t c = 0; c < 4; ++c) {
        for (uint32_t field = 0; field < 4; ++field) {
            for (const bool enabled : {false, true}) {
                for (uint32_t timing = 1; timing < 4; ++timing) {
                    SCOPED_TRACE(::testing::Message() << "channel " << c << " field " << field << " enabled "
                                                      << enabled << " start " << timing);
                    Machine m;
                    const uint16_t cnt_h = static_cast<uint16_t>((enabled ? 0x8000u : 0u) | (field << 12) | 0x0200u);
                    m.program(c, 0x02000000, 0x03000000, 1, cnt_h);
                    const uint64_t before = m.io.dma_transfers[c];
                    const bool waits = m.io.dma_waits_on(timing);
                    m.io.trigger_dma(timing);
                    const bool runs = enabled && field == timing;
                    EXPECT_EQ(waits, runs);
                    EXPECT_EQ(m.io.dma_transfers[c] - before, runs ? 1u : 0u);
                }
            }
        }
    }
}

TEST(GbaDma, TimedTransfersRunInChannelOrder) {
    Machine m;
    m.program(3, 0x02000000, 0x03000000, 1, 0x9000);  // writes 0x0100
    m.program(0, 0x02000010, 0x03000000, 1, 0x9000);  // writes 0x1110 first
    m.io.trigger_dma(1);
    EXPECT_EQ(m.bus->read16(0x03000000), 0x0100u);
}

TEST(GbaDma, FifoBurstNeedsSpecialTimingAndWords) {
    struct Case { uint16_t cnt_h; uint32_t channel; bool runs; };
    const Case cases[] = {{0xB600, 1, true}, {0xB000, 1, false}, {0x3400, 1, false},
                          {0xB400, 2, true}, {0xB400, 0, false}, {0xB400, 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.cnt_h << " ch" << c.channel);
        Machine m;
        m.program(c.channel, 0x02000000, 0x040000A0, 4, c.cnt_h);
        m.io.run_fifo_dma(c.channel);
        EXPECT_EQ(m.io.dma_transfers[c.channel], c.runs ? 1u : 0u);
        EXPECT_EQ(m.bus->apu.fifo_a.count, c.runs ? 4u : 0u);
        if (c.runs) {
            EXPECT_EQ(m.bus->apu.fifo_a.words[3], 0x0F0E0D0Cu);
            EXPECT_EQ(m.io.dma_units[c.channel], 4u);
            EXPECT_EQ(m.io.dma_destination[c.channel], 0x040000A0u);
            EXPECT_NE(m.cnt_h(c.channel) & 0x8000, 0);
        }
    }
}

// A timer overflow asks FIFO A for data before it plays a byte: the sound DMA runs when fewer than
// four words were queued. Counted per sample from 3, 4 and 5 queued words (the byte being played
// empty): 3 asks at once; 4 first plays a word out (3 left) and asks at the next sample; 5 asks
// once a second word has started, at the sixth sample.
TEST(GbaDma, FifoRequestsComeWhenFewerThanFourWordsAreQueued) {
    struct Case {
        uint32_t words;
        std::vector<int> requests;  // per sample, of the first eight
    } cases[] = {{3, {1, 0, 0, 0, 0, 0, 0, 0}}, {4, {0, 1, 0, 0, 0, 0, 0, 0}}, {5, {0, 0, 0, 0, 0, 1, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.words << " words");
        Machine m;
        m.bus->write16(0x04000082, 0x4000);  // FIFO A on timer 0, FIFO B on timer 1
        m.program(1, 0x02000000, 0x040000A0, 4, 0xB600);  // sound DMA 1: repeat, words, special
        for (uint32_t i = 0; i < c.words; ++i) m.bus->apu.write_register32(0x0A0, 0x01010101u * (i + 1));
        ASSERT_EQ(m.bus->apu.fifo_a.count, c.words);
        m.bus->write16(0x04000100, 0xFF00);  // timer 0: an overflow every 256 cycles
        m.bus->write16(0x04000102, 0x0080);
        std::vector<int> got;
        for (int sample = 0; sample < 8; ++sample) {
            const uint64_t before = m.io.dma_transfers[1];
            ASSERT_EQ(m.io.cycles_to_timer_event(), 256u);
            m.io.advance_timers(m.io.cycles_to_timer_event());
            got.push_back(int(m.io.dma_transfers[1] - before));
        }
        EXPECT_EQ(got, c.requests);
    }
}

TEST(GbaDma, EepromRequestsSettleThePartSize) {
    Machine m;
    m.bus->backup.configure_eeprom(0);
    testing::internal::CaptureStderr();
    m.program(3, 0x02000000, 0x0D000000, 9, 0x8000);
    m.program(3, 0x02000000, 0x0D000000, 9, 0x8000);  // already settled: no second line
    m.program(2, 0x02000000, 0x0D000000, 17, 0x8000);  // other channels never infer
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[vantor:save] EEPROM part taken from the game's requests: 4 Kbit (9-bit request, 512 bytes)\n");
    EXPECT_EQ(m.bus->backup.eeprom_size, 512u);
}

}  // namespace
