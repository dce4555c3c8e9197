// I/O register block: reset values, write side effects, interrupts, halt, keypad, range checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "gba/core/gba_bus.h"
#include "gba/core/gba_io.h"
#include "gba/core/mmio_capture.h"
#include "gba/ppu/gba_ppu.h"

namespace {

using gba::GbaIo;

std::unique_ptr<GbaIo> make_io() { return std::make_unique<GbaIo>(); }

// The two registers that are not zero at reset are KEYINPUT, where a set bit means a released key,
// and the sound bias at 0x088. The sweep stays inside the 0x400-byte block, so it must leave the
// unhandled counter at 0.
TEST(GbaIo, ResetValues) {
    auto io = make_io();
    for (uint32_t off = 0; off < 0x400; off += 2) {
        const uint16_t expect = off == 0x130 ? 0x03FF : off == 0x088 ? 0x0200 : 0;
        ASSERT_EQ(io->read16(off), expect) << std::hex << off;
    }
    EXPECT_EQ(io->host_key_mask, 0x3FF);
    EXPECT_EQ(io->synth_key_mask, 0x3FF);
    EXPECT_FALSE(io->halted);
    EXPECT_EQ(io->unhandled_count, 0u);
}

TEST(GbaIo, HalfwordWriteSideEffects) {
    struct Case { uint32_t offset; uint16_t preset; uint16_t value; uint16_t stored; };
    // Worked values: DISPSTAT stores (0xFFFF & ~7) | (preset & 7), so preset 7 gives 0xFFFF and
    // preset 0 gives 0xFFF8. IF stores preset & ~value, so 0x00FF with 0x0008 written gives
    // 0x00F7. SOUNDCNT_H loses bits 11 and 15, which leaves 0x77FF.
    const Case cases[] = {
        {0x004, 0x0007, 0xFFFF, 0xFFFF},  // DISPSTAT keeps its stored bits 0-2
        {0x004, 0x0000, 0xFFFF, 0xFFF8},
        {0x006, 0x0000, 0x1234, 0x0000},  // VCOUNT ignores halfword writes
        {0x130, 0x03FF, 0x0000, 0x03FF},  // KEYINPUT is read-only
        {0x202, 0x00FF, 0x0008, 0x00F7},  // IF: write 1 to clear
        {0x202, 0x3FFF, 0xFF00, 0x00FF},
        {0x082, 0x0000, 0xFFFF, 0x77FF},  // SOUNDCNT_H stored masked
        {0x300, 0x0000, 0x0103, 0x0103},  // POSTFLG/HALTCNT halfword: plain store
        {0x200, 0x0000, 0x3FFF, 0x3FFF},
        {0x132, 0x0000, 0xC3FF, 0xC3FF},  // KEYCNT is stored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.offset << " " << c.value);
        auto io = make_io();
        // The preset goes straight into the register file, without the side effects that write16()
        // would add.
        io->set_reg16(c.offset, c.preset);
        io->write16(c.offset, c.value);
        EXPECT_EQ(io->reg16(c.offset), c.stored);
        // This matters for the 0x300 case: its high byte 0x01 lands on HALTCNT, yet only a byte
        // write there may halt.
        EXPECT_FALSE(io->halted);
    }
}

TEST(GbaIo, ByteWriteSideEffects) {
    struct Case { uint32_t offset; uint8_t preset; uint8_t value; uint8_t stored; bool halts; };
    // The IF cases clear per byte: 0xFF & ~0x0F = 0xF0 and 0x09 & ~0x01 = 0x08. VCOUNT differs
    // from the halfword table above, where the same register ignores the write.
    const Case cases[] = {
        {0x203, 0xFF, 0x0F, 0xF0, false},  // IF high byte: write 1 to clear
        {0x202, 0x09, 0x01, 0x08, false},
        {0x300, 0x00, 0xFF, 0x01, false},  // POSTFLG keeps bit 0
        {0x301, 0x00, 0x00, 0x00, true},   // HALTCNT: any value halts
        {0x301, 0x00, 0x80, 0x80, true},
        {0x130, 0xFF, 0x00, 0xFF, false},
        {0x006, 0x00, 0x12, 0x12, false},  // VCOUNT byte writes are stored
        {0x102, 0x00, 0x80, 0x80, false},  // TMxCNT_H byte: stored, no start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.offset);
        auto io = make_io();
        io->regs[c.offset] = c.preset;
        io->write8(c.offset, c.value);
        EXPECT_EQ(io->regs[c.offset], c.stored);
        EXPECT_EQ(io->halted, c.halts);
    }
    auto io = make_io();
    io->write8(0x102, 0x80);
    // `timer_control` is held apart from `regs`; the byte reaches the register file but not the
    // copy that the timer runs from.
    EXPECT_EQ(io->timer_control[0], 0u);  // byte writes never start a timer
}

TEST(GbaIo, WordWritesSplitIntoHalfwordsAndMaskSoundControl) {
    auto io = make_io();
    // The low half 0xFFFF is stored whole and the high half goes through the SOUNDCNT_H mask,
    // 0xFFFF & 0x77FF, which gives 0x77FFFFFF.
    io->write32(0x080, 0xFFFFFFFF);
    EXPECT_EQ(io->reg32(0x080), 0x77FFFFFFu);
    io->write32(0x200, 0x00083FFF);  // IE = 0x3FFF, IF write-1-to-clear of bit 3
    EXPECT_EQ(io->ie(), 0x3FFF);
    // With bits 0 and 3 requested, the high half 0x0008 of the next word clears bit 3 alone, so IF
    // goes from 0x0009 to 0x0001 while the low half rewrites IE.
    io->raise_irq(0x0009);
    io->write32(0x200, 0x00083FFF);
    EXPECT_EQ(io->if_flags(), 0x0001);
    // The mask must hold without a sound unit too, so it cannot be left to the unit's own register
    // write.
    io->apu = nullptr;
    io->write32(0x080, 0xFFFFFFFF);
    EXPECT_EQ(io->reg32(0x080), 0x77FFFFFFu);
}

TEST(GbaIo, ReadsComposeLiveRegisters) {
    auto io = make_io();
    io->write8(0x300, 0x01);
    // Putting 0xFF in the register file directly shows that the read masks POSTFLG to bit 0 as
    // well, not just the write.
    io->regs[0x300] = 0xFF;
    EXPECT_EQ(io->read8(0x300), 0x01);
    // Halfword and word reads take the running counter, which is not mirrored into `regs`; that is
    // why the byte read below gives 0.
    io->timer_counter[2] = 0xBEEF;
    EXPECT_EQ(io->read16(0x108), 0xBEEF);
    EXPECT_EQ(io->read32(0x108), 0xBEEFu);
    EXPECT_EQ(io->read8(0x108), 0x00);  // byte reads see the register file
    io->set_reg16(0x006, 0x0042);
    EXPECT_EQ(io->read16(0x006), 0);    // no picture unit: VCOUNT reads 0
    EXPECT_EQ(io->read8(0x006), 0x42);
}

TEST(GbaIo, DispstatAndVcountFollowThePictureUnit) {
    gba::GbaPpu ppu;
    auto io = make_io();
    io->ppu = &ppu;
    io->write16(0x004, 0xAAFF);  // VCOUNT setting 0xAA, enables set; bits 0-2 stay stored (0)
    struct Case { uint32_t line; uint32_t dot; uint16_t vcount; uint16_t expect; };
    const Case cases[] = {
        {170, 10, 170, 0xAAFD},  // vertical blank and VCOUNT match
        {10, 252, 10, 0xAAFA},   // horizontal blank
        {10, 251, 10, 0xAAF8},
        {159, 300, 159, 0xAAFA},
        {160, 0, 160, 0xAAF9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ppu.line = c.line;
        ppu.dot = c.dot;
        ppu.vcount = c.vcount;
        EXPECT_EQ(io->read16(0x004), c.expect);
        // Unlike the timer counters, DISPSTAT is composed live for byte reads as well.
        EXPECT_EQ(io->read8(0x004), c.expect & 0xFF);
        EXPECT_EQ(io->read16(0x006), c.vcount);
        EXPECT_EQ(io->read32(0x004), c.expect | (uint32_t{c.vcount} << 16));
    }
}

TEST(GbaIo, InterruptPendingNeedsImeAndEnabledRequest) {
    struct Case { uint16_t ie; uint16_t raised; uint8_t ime; bool pending; };
    const Case cases[] = {{0x0001, 0x0001, 1, true}, {0x0001, 0x0001, 0, false}, {0x0002, 0x0001, 1, false},
                          {0x3FFF, 0x0800, 1, true}, {0x0008, 0x0008, 2, false}, {0x0008, 0x0008, 3, true}};
    for (const Case& c : cases) {
        auto io = make_io();
        io->write16(0x200, c.ie);
        io->write16(0x208, c.ime);
        io->raise_irq(c.raised);
        EXPECT_EQ(io->irq_pending(), c.pending) << std::hex << c.ie << " " << c.raised << " " << int(c.ime);
        EXPECT_EQ(io->ime(), c.ime & 1u);
        // Writing the raised bits back to IF acknowledges them, which must end the pending state
        // whatever IE and IME hold.
        io->write16(0x202, c.raised);
        EXPECT_FALSE(io->irq_pending());
    }
}

// A clear bit means a pressed key, so the masks combine by AND and a key pressed in either one
// reads as pressed: 0x3FE & 0x3FD = 0x3FC. The last mask, 0xFC00, has nothing left in bits 0 to 9
// and so presses all ten keys.
TEST(GbaIo, KeypadCombinesHostAndSynthesisedMasks) {
    auto io = make_io();
    io->set_keypad_mask(0x3FE);
    EXPECT_EQ(io->read16(0x130), 0x03FE);
    io->set_synth_keypad_mask(0x3FD);
    EXPECT_EQ(io->read16(0x130), 0x03FC);
    io->set_keypad_mask(0xFFFF);  // bits above 9 are dropped
    EXPECT_EQ(io->host_key_mask, 0x3FF);
    EXPECT_EQ(io->read16(0x130), 0x03FD);
    io->set_synth_keypad_mask(0xFC00);
    EXPECT_EQ(io->read16(0x130), 0x0000);
}

TEST(GbaIo, OutOfRangeAccessesAreCountedAndHarmless) {
    struct Case { uint32_t offset; int width; bool write; };
    // Several cases start inside the block and run over its end: a word at 0x3FD needs bytes 0x3FD
    // to 0x400. Such an access is refused whole, with no partial store, and counts once rather
    // than once per half or byte.
    const Case cases[] = {{0x3FF, 2, false}, {0x3FD, 4, true}, {0x400, 1, false}, {0x400, 1, true},
                          {0x3FE, 4, false}, {0x10000, 2, true}, {0x3FF, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.offset << " w" << c.width);
        auto io = make_io();
        uint32_t v = 0;
        if (c.write) {
            if (c.width == 1) io->write8(c.offset, 0xFF);
            if (c.width == 2) io->write16(c.offset, 0xFFFF);
            if (c.width == 4) io->write32(c.offset, 0xFFFFFFFF);
        } else {
            v = c.width == 1 ? io->read8(c.offset) : c.width == 2 ? io->read16(c.offset) : io->read32(c.offset);
        }
        EXPECT_EQ(v, 0u);
        EXPECT_EQ(io->unhandled_count, 1u);
        EXPECT_EQ(io->regs[0x3FF], 0);
        EXPECT_EQ(io->regs[0x3FD], 0);
    }
    auto io = make_io();
    io->write8(0x410, 0xFF);  // the byte at 0x410 is ignored without a report
    EXPECT_EQ(io->unhandled_count, 0u);
}

TEST(GbaIo, ReferencePointWritesReachThePictureUnit) {
    gba::GbaPpu ppu;
    auto io = make_io();
    io->ppu = &ppu;
    struct Case { uint32_t offset; int width; bool bg2x, bg2y, bg3x, bg3y; };
    // Each reference point is a 4-byte register, and a write to any part must set its flag: 0x02E
    // is the upper half of the register at 0x02C, and 0x03B the top byte of the one at 0x038.
    // 0x026 lies just below the range and sets nothing.
    const Case cases[] = {{0x028, 4, true, false, false, false}, {0x02E, 2, false, true, false, false},
                          {0x03B, 1, false, false, true, false}, {0x03C, 2, false, false, false, true},
                          {0x026, 2, false, false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.offset);
        // The picture unit is shared by all cases, so flags left by the case before must be
        // cleared first.
        ppu.bg2_ref = {};
        ppu.bg3_ref = {};
        if (c.width == 1) io->write8(c.offset, 1);
        if (c.width == 2) io->write16(c.offset, 1);
        if (c.width == 4) io->write32(c.offset, 1);
        EXPECT_EQ(ppu.bg2_ref.x_written, c.bg2x);
        EXPECT_EQ(ppu.bg2_ref.y_written, c.bg2y);
        EXPECT_EQ(ppu.bg3_ref.x_written, c.bg3x);
        EXPECT_EQ(ppu.bg3_ref.y_written, c.bg3y);
    }
}

TEST(GbaIo, CaptureRingRecordsWritesByWidth) {
    gba::mmio_capture_reset_for_tests(1);
    auto io = make_io();
    io->write32(0x200, 0x12345678);  // one record of width 4, not its halves
    io->write8(0x410, 0xAA);         // captured although it changes nothing
    io->write16(0x004, 0x0008);
    io->write16(0x400, 1);           // out of range: not captured
    gba::MmioCaptureRecord out[16] = {};
    // Starts at a value the copy would not return, which proves that `used` is written even when
    // the start needs no adjusting.
    uint64_t used = 99;
    ASSERT_EQ(gba::mmio_capture_copy(0, 8, out, &used), 3u);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(out[0].address, 0x04000200u);
    EXPECT_EQ(out[0].width, 4u);
    EXPECT_EQ(out[0].value, 0x12345678u);
    EXPECT_EQ(out[1].address, 0x04000410u);
    EXPECT_EQ(out[1].width, 1u);
    EXPECT_EQ(out[2].width, 2u);
    EXPECT_EQ(gba::mmio_capture_copy(3, 8, out, &used), 0u);
    // Three records plus capacity + 2 makes capacity + 5 written, so numbers 0 to 4 have been
    // overwritten and 5 is the oldest left. A copy asked to start at 0 then moves up to 5 and
    // reports that through `used`.
    for (uint64_t i = 0; i < gba::kMmioCaptureRecords + 2; ++i) io->write8(0x000, 0);
    EXPECT_EQ(gba::mmio_capture_oldest(), 5u);
    ASSERT_EQ(gba::mmio_capture_copy(0, 10, out, &used), 10u);
    EXPECT_EQ(used, 5u);
    gba::mmio_capture_reset_for_tests(0);
    EXPECT_EQ(gba::mmio_capture_copy(0, 10, out, &used), 0u);
    gba::mmio_capture_reset_for_tests(-1);
}

TEST(GbaIo, DigestAndDumpReflectTheState) {
    auto a = make_io();
    auto b = make_io();
    EXPECT_EQ(a->state_digest(), b->state_digest());
    // The accumulator is state that the register file does not hold, so the digest has to cover
    // more than `regs`.
    b->timer_accumulator[3] = 1;
    EXPECT_NE(a->state_digest(), b->state_digest());
    char buf[512];
    const int n = a->format_dump(buf, sizeof buf);
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
    // rfind() with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(std::string(buf).rfind("ie 0000 if 0000 ime 0 dispstat 0000 waitcnt 0000 halted 0 t0_cnt 0000", 0), 0u);
    EXPECT_EQ(buf[n - 1], '\n');
    char small[20];
    // The return value is not capped by the buffer, as with snprintf: 20 bytes hold 19 characters
    // and the terminator, while the result still reports at least 50.
    EXPECT_GE(a->format_dump(small, sizeof small), 50);
    EXPECT_EQ(std::strlen(small), sizeof small - 1);
}

}  // namespace
