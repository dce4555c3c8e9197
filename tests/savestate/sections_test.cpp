#include <gtest/gtest.h>

#include "gba/state/core_state.h"
#include "savestate_fixture.h"

namespace {

using namespace savestate_test;

std::vector<uint8_t> bus_payload(gba::GbaBus& bus) {
    std::vector<uint8_t> out;
    bus.save_state(out);
    return out;
}

TEST(Bus0, LayoutAndRoundTrip) {
    Machine m;
    m.scribble(3);
    m.bus->memcnt = 0x0E000020;
    m.bus->active_timing->apply_memcnt(0x0E000020);  // EWRAM wait 1
    m.bus->active_timing->prefetch_head = 0x08000123;
    auto p = bus_payload(*m.bus);
    ASSERT_EQ(p.size(), 0x608A4u);
    EXPECT_EQ(p[0x48003], m.bus->palette[3]);
    EXPECT_EQ(p[0x60804], 0);  // bios_readable
    EXPECT_EQ(p[0x6089C], 1);  // EWRAM wait
    Machine n;
    SnapshotCursor c(p.data(), p.size());
    n.bus->load_state(c);
    ASSERT_TRUE(c.ok);
    n.bus->io.set_reg16(gba::GbaIo::kWaitcnt, m.bus->io.reg16(gba::GbaIo::kWaitcnt));
    n.bus->refresh_after_load();
    EXPECT_EQ(bus_payload(*n.bus), p);
    EXPECT_EQ(std::memcmp(n.bus->active_timing, m.bus->active_timing, sizeof(gba::GbaBusTiming)), 0);
    EXPECT_EQ(n.bus->memcnt, 0x0E000020u);
}

TEST(Bus0, EwramWaitRangeAndFlags) {
    struct Case {
        uint32_t saved_wait;
        uint8_t n16, n32;
    } cases[] = {{0, 2, 5}, {16, 2, 5}, {1, 1, 3}, {15, 15, 31}};
    for (const auto& k : cases) {
        Machine m;
        auto p = bus_payload(*m.bus);
        std::memcpy(p.data() + 0x6089C, &k.saved_wait, 4);
        p[0x60804] = 0x80;  // any non-zero byte is true
        Machine n;
        n.bus->bios_readable = false;
        SnapshotCursor c(p.data(), p.size());
        n.bus->load_state(c);
        ASSERT_TRUE(c.ok);
        EXPECT_EQ(n.bus->active_timing->n16[2], k.n16) << k.saved_wait;
        EXPECT_EQ(n.bus->active_timing->n32[2], k.n32) << k.saved_wait;
        EXPECT_EQ(n.bus->active_timing->s16[2], k.n16) << k.saved_wait;
        EXPECT_TRUE(n.bus->bios_readable);
    }
}

TEST(Bus0, ShortPayloads) {
    Machine m;
    m.scribble(5);
    auto p = bus_payload(*m.bus);
    struct Case {
        size_t size;
        bool ok;
    } cases[] = {{0x6080D, true}, {0x60837, true}, {0x608A0, false}, {0x60000, false}, {0x6080C, false}};
    for (const auto& k : cases) {
        Machine n;
        n.scribble(7);
        n.bus->mapper.command = 0x55;
        const auto before = bus_payload(*n.bus);
        SnapshotCursor c(p.data(), k.size);
        n.bus->load_state(c);
        EXPECT_EQ(c.ok, k.ok) << k.size;
        if (!k.ok) {
            EXPECT_EQ(bus_payload(*n.bus), before) << k.size;  // untouched
            continue;
        }
        EXPECT_EQ(std::memcmp(n.bus->ewram, m.bus->ewram, gba::GbaBus::kEwramSize), 0);
        EXPECT_EQ(n.bus->mapper.command, 0x55u) << k.size;  // no mapper bytes: kept
        EXPECT_EQ(n.bus->memcnt, gba::GbaBus::kMemcntReset);
        EXPECT_EQ(n.bus->active_timing->n16[2], 2);
    }
    // The decoder on its own follows the cursor rules for a payload cut inside VRAM: the array
    // reads as zeros and the arrays after it come from the bytes that follow.
    Machine n;
    SnapshotCursor c(p.data(), 0x50000);
    gba::Bus0Pending d = gba::decode_bus0(*n.bus, c);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(d->vram[0], 0);
    EXPECT_EQ(d->vram[gba::GbaBus::kVramSize - 1], 0);
    EXPECT_EQ(d->oam[5], p[0x48405]);  // taken from where VRAM would have started
}

TEST(Io0, LayoutRoundTripAndShortPayloads) {
    Machine m;
    m.scribble(2);
    m.bus->io.halted = true;
    m.bus->io.dma_units[2] = 0x1122334455667788ull;
    m.bus->io.timer_control[3] = 0xC3;
    std::vector<uint8_t> p;
    m.bus->io.save_state(p);
    ASSERT_EQ(p.size(), 1169u);
    EXPECT_EQ(p[1024], 1);
    EXPECT_EQ(p[1065 + 16], 0x88);
    EXPECT_EQ(p[1113 + 6], 0xC3);
    Machine n;
    n.bus->io.host_key_mask = 0x0123;
    SnapshotCursor c(p.data(), p.size());
    n.bus->io.load_state(c);
    ASSERT_TRUE(c.ok);
    std::vector<uint8_t> again;
    n.bus->io.save_state(again);
    EXPECT_EQ(again, p);
    EXPECT_EQ(n.bus->io.host_key_mask, 0x0123);  // not part of the state

    // A 1030-byte payload: the unhandled count takes the five bytes present.
    std::vector<uint8_t> q = p;
    const uint64_t count = 0xAABBCCDDEEull;
    std::memcpy(q.data() + 1025, &count, 8);
    SnapshotCursor c2(q.data(), 1030);
    gba::Io0Pending d = gba::decode_io0(n.bus->io, c2);
    EXPECT_FALSE(c2.ok);
    EXPECT_EQ(d->unhandled_count, 0xAABBCCDDEEull);
    EXPECT_TRUE(d->halted);
    EXPECT_EQ(d->dma_units[2], 0u);
    // ... and the one-section loader refuses it, leaving the block as it was.
    Machine k;
    std::vector<uint8_t> before;
    k.bus->io.save_state(before);
    SnapshotCursor c3(q.data(), 1030);
    k.bus->io.load_state(c3);
    EXPECT_FALSE(c3.ok);
    std::vector<uint8_t> after;
    k.bus->io.save_state(after);
    EXPECT_EQ(after, before);
}

}  // namespace
