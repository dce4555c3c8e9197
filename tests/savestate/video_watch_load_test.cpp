// A state loaded between two lines of a frame shows on the next line: the load raises the
// counts the picture unit's OAM and palette caches hold by.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "gba/core/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "persistence/savestate/snapshot_cursor.h"

namespace {

constexpr uint16_t kDispcnt = 0x1040;  // mode 0, objects on, one-dimensional object tiles

uint32_t pixel(const gba::GbaPpu& ppu, uint32_t x, uint32_t y) {
    const uint8_t* p = ppu.framebuffer.data() + (size_t(y) * 240 + x) * 3;
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

TEST(VideoMemoryWatchLoad, StateLoadedBetweenLinesShowsOnTheNextLine) {
    // Saved: one 8x8 object of object colour 1 (red) at (0, 1), the rest hidden, backdrop black.
    auto saved = std::make_unique<gba::GbaBus>();
    saved->write16(0x05000202, 0x001F);
    for (uint32_t i = 0; i < 32; i += 4) saved->write32(0x06010000 + i, 0x11111111);
    for (uint32_t i = 0; i < 128; ++i) saved->write16(0x07000000 + i * 8, 0x0200);
    saved->write16(0x07000000, 0x0001);
    std::vector<uint8_t> payload;
    saved->save_state(payload);

    // Drawn: the same scene with every object hidden and the colour blue.
    auto bus = std::make_unique<gba::GbaBus>();
    bus->write16(0x05000202, 0x7C00);
    for (uint32_t i = 0; i < 32; i += 4) bus->write32(0x06010000 + i, 0x11111111);
    for (uint32_t i = 0; i < 128; ++i) bus->write16(0x07000000 + i * 8, 0x0200);
    gba::GbaPpu ppu;
    ppu.render_line(0, kDispcnt, bus->io.regs, bus->vram, bus->oam, bus->palette);
    SnapshotCursor c(payload.data(), payload.size());
    bus->load_state(c);
    ASSERT_TRUE(c.ok);
    ppu.render_line(1, kDispcnt, bus->io.regs, bus->vram, bus->oam, bus->palette);
    EXPECT_EQ(pixel(ppu, 0, 1), 0xFF0000u);
    EXPECT_EQ(pixel(ppu, 7, 1), 0xFF0000u);
    EXPECT_EQ(pixel(ppu, 8, 1), 0u);
}

}  // namespace
