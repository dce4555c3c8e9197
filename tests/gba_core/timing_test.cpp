// Wait tables, WAITCNT decoding, internal memory control and the prefetch buffer.
#include <gtest/gtest.h>

#include "gba/core/gba_bus_timing.h"

namespace {

using gba::GbaBusTiming;

TEST(GbaBusTiming, PowerOnTables) {
    const GbaBusTiming t = GbaBusTiming::power_on();
    const uint8_t n16[16] = {0, 0, 2, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 4};
    const uint8_t s16[16] = {0, 0, 2, 0, 0, 0, 0, 0, 2, 2, 4, 4, 8, 8, 4, 4};
    const uint8_t n32[16] = {0, 0, 5, 0, 0, 1, 1, 0, 7, 7, 9, 9, 13, 13, 9, 9};
    const uint8_t s32[16] = {0, 0, 5, 0, 0, 1, 1, 0, 5, 5, 9, 9, 17, 17, 9, 9};
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t.n16[i], n16[i]);
        EXPECT_EQ(t.s16[i], s16[i]);
        EXPECT_EQ(t.n32[i], n32[i]);
        EXPECT_EQ(t.s32[i], s32[i]);
    }
    EXPECT_EQ(t.prefetch_enabled, 0u);
    EXPECT_EQ(t.prefetch_head, 0u);
}

TEST(GbaBusTiming, AccessCyclesAndWaitStates) {
    const GbaBusTiming t = GbaBusTiming::power_on();
    struct Case { uint32_t address; uint8_t size; bool seq; uint32_t cycles; };
    const Case cases[] = {
        {0x08000000, 2, false, 5}, {0x08000000, 4, true, 6},  {0x0E000000, 4, true, 5},
        {0x0E000000, 1, false, 5}, {0x02000000, 4, false, 6}, {0x02000000, 2, true, 3},
        {0x10000000, 4, false, 1}, {0x03000000, 4, false, 1}, {0x06000000, 4, true, 2},
        {0x06000000, 2, false, 1}, {0x0C000000, 2, true, 9},  {0x0D000000, 4, false, 14},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t.access_cycles(c.address, c.size, c.seq), c.cycles) << std::hex << c.address << " " << int(c.size);
    }
    struct Fetch { uint32_t address; bool half; bool seq; uint32_t waits; };
    const Fetch fetches[] = {{0x0E000000, false, true, 9}, {0x08000000, true, false, 4}, {0x08000000, false, true, 5},
                             {0x0A000000, true, true, 4},  {0x10000000, false, false, 0}, {0x02000000, false, false, 5}};
    for (const Fetch& f : fetches) EXPECT_EQ(t.wait_states(f.address, f.half, f.seq), f.waits) << std::hex << f.address;
}

TEST(GbaBusTiming, WaitcntDecoding) {
    struct Case { uint16_t w; uint8_t n16_8, s16_8, n32_8, s32_8, n16_10, s16_10, n16_12, s16_12, sram_n16, sram_n32; uint32_t pf; };
    const Case cases[] = {
        {0x0000, 4, 2, 7, 5, 4, 4, 4, 8, 4, 9, 0},
        {0x4317, 3, 1, 5, 3, 4, 4, 8, 8, 8, 17, 1},
        {0x4000, 4, 2, 7, 5, 4, 4, 4, 8, 4, 9, 1},
        {0x07FF, 8, 1, 10, 3, 8, 1, 8, 1, 8, 17, 0},
        {0x0014, 3, 1, 5, 3, 4, 4, 4, 8, 4, 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.w);
        GbaBusTiming t = GbaBusTiming::power_on();
        t.apply_waitcnt(c.w);
        EXPECT_EQ(t.n16[8], c.n16_8);
        EXPECT_EQ(t.n16[9], c.n16_8);
        EXPECT_EQ(t.s16[8], c.s16_8);
        EXPECT_EQ(t.n32[8], c.n32_8);
        EXPECT_EQ(t.s32[8], c.s32_8);
        EXPECT_EQ(t.n16[10], c.n16_10);
        EXPECT_EQ(t.s16[10], c.s16_10);
        EXPECT_EQ(t.n16[12], c.n16_12);
        EXPECT_EQ(t.s16[13], c.s16_12);
        EXPECT_EQ(t.n16[14], c.sram_n16);
        EXPECT_EQ(t.s16[15], c.sram_n16);
        EXPECT_EQ(t.n32[14], c.sram_n32);
        EXPECT_EQ(t.s32[15], c.sram_n32);
        EXPECT_EQ(t.prefetch_enabled, c.pf);
        // Regions 0-7 never change.
        EXPECT_EQ(t.n16[2], 2);
        EXPECT_EQ(t.n32[5], 1);
        EXPECT_EQ(t.s32[6], 1);
    }
}

// Every WAITCNT value (bits 0-14: SRAM, the three cartridge wait states' first and second
// access, the prefetch flag) against the handheld's documented cycle counts, written out here
// rather than derived from the decoder's table. Totals include the access's own cycle.
//   first access, field value 0-3:        4, 3, 2, 8 waits  ->  5, 4, 3, 9 cycles
//   second access, bit clear / set:       WS0 2 / 1, WS1 4 / 1, WS2 8 / 1 waits
//   32-bit cartridge access (16-bit bus): first = first + second halfword, sequential = 2 x second
//   SRAM (8-bit bus): 4, 3, 2, 8 waits for every width, first or sequential
TEST(GbaBusTiming, EveryWaitcntSettingCostsTheDocumentedCycles) {
    static const uint32_t kFirst[4] = {5, 4, 3, 9};
    static const uint32_t kSecond[3][2] = {{3, 2}, {5, 2}, {9, 2}};
    static const uint32_t kBase[3] = {0x08000000u, 0x0A000000u, 0x0C000000u};
    static const unsigned kFirstShift[3] = {2, 5, 8}, kSecondBit[3] = {4, 7, 10};
    int mismatches = 0;
    for (uint32_t w = 0; w < 0x8000u && mismatches < 20; ++w) {
        GbaBusTiming t = GbaBusTiming::power_on();
        t.apply_waitcnt(static_cast<uint16_t>(w));
        auto expect = [&](uint32_t address, uint8_t size, bool seq, uint32_t want) {
            const uint32_t got = t.access_cycles(address, size, seq);
            if (got != want && mismatches++ < 20)
                ADD_FAILURE() << std::hex << "WAITCNT 0x" << w << " address 0x" << address << std::dec << " size "
                              << int(size) << (seq ? " sequential" : " first") << ": " << got << " cycles, documented "
                              << want;
        };
        for (int ws = 0; ws < 3; ++ws) {
            const uint32_t first = kFirst[(w >> kFirstShift[ws]) & 3u];
            const uint32_t second = kSecond[ws][(w >> kSecondBit[ws]) & 1u];
            for (uint32_t mirror : {0u, 0x01000000u, 0x00FFFFFEu}) {
                const uint32_t a = kBase[ws] + mirror;
                expect(a, 1, false, first);
                expect(a, 2, false, first);
                expect(a, 2, true, second);
                expect(a, 4, false, first + second);
                expect(a, 4, true, 2 * second);
            }
        }
        const uint32_t sram = kFirst[w & 3u];
        for (uint32_t a : {0x0E000000u, 0x0E00FFFFu, 0x0F000000u})
            for (uint8_t size : {1, 2, 4})
                for (bool seq : {false, true}) expect(a, size, seq, sram);
        // The prefetch flag follows bit 14 and leaves data accesses alone; the fixed regions
        // never change.
        EXPECT_EQ(t.prefetch_enabled, (w >> 14) & 1u) << std::hex << w;
        expect(0x02000000u, 2, false, 3);
        expect(0x02000000u, 4, true, 6);
        expect(0x03000000u, 4, false, 1);
        expect(0x05000000u, 4, false, 2);
        expect(0x06000000u, 2, true, 1);
        expect(0x07000000u, 4, false, 1);
    }
    EXPECT_EQ(mismatches, 0);
}

// A few settings worked through by hand, one line each, so a reader can check the arithmetic.
TEST(GbaBusTiming, HandWorkedWaitcntExamples) {
    struct Case { uint16_t w; uint32_t address; uint8_t size; bool seq; uint32_t cycles; };
    const Case cases[] = {
        {0x0008, 0x08000000, 2, false, 3},   // WS0 first = setting 2: 2 waits + 1
        {0x0008, 0x08000000, 4, false, 6},   // ... 32-bit: (2 + 1) + (2 + 1), second at WS0 setting 0
        {0x0018, 0x08000000, 4, true, 4},    // WS0 second = 1 wait: 2 x (1 + 1)
        {0x0040, 0x0A000000, 2, false, 3},   // WS1 first = setting 2
        {0x0060, 0x0A000000, 4, false, 14},  // WS1 first = setting 3: (8 + 1) + second (4 + 1)
        {0x0080, 0x0A000000, 4, true, 4},    // WS1 second = 1 wait
        {0x0200, 0x0C000000, 2, false, 3},   // WS2 first = setting 2
        {0x0200, 0x0C000000, 4, false, 12},  // ... second at WS2 setting 0: 8 + 1
        {0x0400, 0x0C000000, 4, true, 4},    // WS2 second = 1 wait
        {0x0001, 0x0E000000, 1, false, 4},   // SRAM setting 1: 3 waits
        {0x0002, 0x0E000000, 1, true, 3},    // SRAM setting 2: 2 waits
        {0x0003, 0x0E000000, 4, false, 9},   // SRAM setting 3: 8 waits
        {0x4000, 0x0C000000, 2, true, 9},    // prefetch on: data timings unchanged
    };
    for (const Case& c : cases) {
        GbaBusTiming t = GbaBusTiming::power_on();
        t.apply_waitcnt(c.w);
        EXPECT_EQ(t.access_cycles(c.address, c.size, c.seq), c.cycles)
            << std::hex << "WAITCNT 0x" << c.w << " at 0x" << c.address << " size " << int(c.size);
    }
}

TEST(GbaBusTiming, InternalMemoryControl) {
    struct Case { uint32_t m; bool ok; uint8_t n16; uint8_t n32; };
    const Case cases[] = {{0x0F000020, false, 2, 5}, {0x0E000020, true, 1, 3}, {0x0D000020, true, 2, 5},
                          {0x00000020, true, 15, 31}, {0xF8FFFFFF, true, 7, 15}};
    for (const Case& c : cases) {
        GbaBusTiming t = GbaBusTiming::power_on();
        EXPECT_EQ(t.apply_memcnt(c.m), c.ok) << std::hex << c.m;
        EXPECT_EQ(t.n16[2], c.n16);
        EXPECT_EQ(t.s16[2], c.n16);
        EXPECT_EQ(t.n32[2], c.n32);
        EXPECT_EQ(t.s32[2], c.n32);
    }
}

TEST(GbaBusTiming, PrefetchBufferSequence) {
    GbaBusTiming t = GbaBusTiming::power_on();
    t.apply_waitcnt(0x4000);
    struct Step { uint32_t c; uint32_t pc; bool thumb; uint32_t result; uint32_t head; };
    const Step steps[] = {
        {10, 0x08000100, false, 0xFFFFFFFEu, 0x08000110},  // empty buffer: five halfwords fetched
        {10, 0x08000100, false, 0xFFFFFFFFu, 0x08000116},  // d = 8: four buffered, four free
        {1, 0x08000100, false, 0xFFFFFFFEu, 0x08000116},   // d = 14: full, nothing more fetched
        {3, 0x08000200, true, 0xFFFFFFFEu, 0x08000204},    // jump away: buffer empty again
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << std::hex << s.pc << " c=" << s.c);
        EXPECT_EQ(t.prefetch_cycles(s.c, s.pc, s.thumb), s.result);
        EXPECT_EQ(t.prefetch_head, s.head);
    }
}

TEST(GbaBusTiming, PrefetchLeavesCostsAloneWhenOffOrOutsideTheCartridge) {
    GbaBusTiming off = GbaBusTiming::power_on();
    EXPECT_EQ(off.prefetch_cycles(10, 0x08000100, false), 10u);
    EXPECT_EQ(off.prefetch_head, 0u);
    GbaBusTiming on = GbaBusTiming::power_on();
    on.apply_waitcnt(0x4000);
    for (uint32_t pc : {0x03000100u, 0x0E000000u, 0x07FFFFFEu, 0x00000100u}) {
        EXPECT_EQ(on.prefetch_cycles(10, pc, false), 10u) << std::hex << pc;
        EXPECT_EQ(on.prefetch_head, 0u);
    }
}

TEST(GbaBusTiming, PrefetchFullBufferFetchesNothingMore) {
    GbaBusTiming t = GbaBusTiming::power_on();
    t.apply_waitcnt(0x4000);
    t.prefetch_head = 0x08000108 + 14;  // seven halfwords ahead of g: full
    EXPECT_EQ(t.prefetch_cycles(50, 0x08000100, false), 50u - 3 + 2 - 4);
    EXPECT_EQ(t.prefetch_head, 0x08000108u + 14);
}

}  // namespace
