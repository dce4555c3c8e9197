// The picture unit's caches of OAM and palette RAM against every write the bus sees: a write
// between two lines of a frame shows on the next line, and a direct host write between frames
// shows in the next frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "gba/core/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/video_memory_watch.h"

namespace {

constexpr uint16_t kDispcnt = 0x1040;  // mode 0, objects on, one-dimensional object tiles
constexpr uint16_t kRed = 0x001F, kBlue = 0x7C00;

// One 8x8 object of colour 1 (object palette entry 1 red) at (0, 1), hidden until shown; the
// other 127 objects hidden; backdrop black.
struct Scene {
    std::unique_ptr<gba::GbaBus> bus = std::make_unique<gba::GbaBus>();
    gba::GbaPpu ppu;
    Scene() {
        bus->io.dma_bus = bus.get();
        bus->io.set_reg16(0, kDispcnt);
        bus->write16(0x05000202, kRed);
        for (uint32_t i = 0; i < 32; i += 4) bus->write32(0x06010000 + i, 0x11111111);
        for (uint32_t i = 0; i < 128; ++i) bus->write16(0x07000000 + i * 8, 0x0200);
        bus->write16(0x07000002, 0);  // x 0, 8x8
        bus->write16(0x07000004, 0);  // tile 0, palette 0
    }
    void line(uint32_t y) {
        ppu.render_line(y, kDispcnt, bus->io.regs, bus->vram, bus->oam, bus->palette);
    }
    // The pixel as 0xRRGGBB.
    uint32_t pixel(uint32_t x, uint32_t y) const {
        const uint8_t* p = ppu.framebuffer.data() + (size_t(y) * 240 + x) * 3;
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

TEST(VideoMemoryWatch, BusWritesBetweenLinesShowOnTheNextLine) {
    // Each write, by its width and at a mirror of the memory: the object hidden on line 0 (which
    // builds the caches) is red on line 1, or the object shown red on line 0 is blue on line 1.
    struct Case {
        const char* what;
        bool shown_first;
        void (*write)(gba::GbaBus&);
        uint32_t expected;
    };
    const Case cases[] = {
        {"OAM halfword", false, [](gba::GbaBus& b) { b.write16(0x07000000, 0x0001); }, 0xFF0000},
        {"OAM word at a mirror", false, [](gba::GbaBus& b) { b.write32(0x07000400, 0x00000001); }, 0xFF0000},
        {"palette halfword", true, [](gba::GbaBus& b) { b.write16(0x05000202, kBlue); }, 0x0000FF},
        {"palette word at a mirror", true, [](gba::GbaBus& b) { b.write32(0x05000600, uint32_t(kBlue) << 16); },
         0x0000FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        if (c.shown_first) s.bus->write16(0x07000000, 0x0001);
        s.line(0);
        EXPECT_EQ(s.pixel(0, 0), 0u);
        c.write(*s.bus);
        s.line(1);
        EXPECT_EQ(s.pixel(0, 1), c.expected);
        EXPECT_EQ(s.pixel(7, 1), c.expected);
        EXPECT_EQ(s.pixel(8, 1), 0u);
    }
}

TEST(VideoMemoryWatch, DmaIntoOamBetweenLinesShowsOnTheNextLine) {
    Scene s;
    s.line(0);
    // One halfword from IWRAM into OAM entry 0's first attribute, started at once.
    s.bus->write16(0x03000000, 0x0001);
    s.bus->write32(0x040000D4, 0x03000000);
    s.bus->write32(0x040000D8, 0x07000000);
    s.bus->write32(0x040000DC, 0x80000001);
    ASSERT_EQ(s.bus->oam[0], 1) << "the transfer did not run";
    s.line(1);
    EXPECT_EQ(s.pixel(0, 1), 0xFF0000u);
}

TEST(VideoMemoryWatch, DirectHostWriteBetweenFramesShowsInTheNextFrame) {
    Scene s;
    s.bus->write16(0x07000000, 0x0001);
    for (uint32_t y = 0; y < 160; ++y) s.line(y);
    EXPECT_EQ(s.pixel(0, 1), 0xFF0000u);
    // Written around the bus, as a fixture or a tool may: no count is raised.
    s.bus->oam[1] = 0x02;
    s.bus->palette[0x202] = 0x00;
    s.bus->palette[0x203] = 0x7C;
    s.line(0);
    s.line(1);
    EXPECT_EQ(s.pixel(0, 1), 0u) << "OAM written between frames not seen";
    s.bus->oam[1] = 0x00;
    for (uint32_t y = 0; y < 160; ++y) s.line(y);
    EXPECT_EQ(s.pixel(0, 1), 0x0000FFu) << "palette written between frames not seen";
}

TEST(VideoMemoryWatch, AMemoryOnlyWatchedWhileItsOwnerLives) {
    const uint8_t* oam = nullptr;
    {
        gba::GbaBus bus;
        oam = bus.oam;
        ASSERT_NE(gba::video_memory_count(bus.oam), nullptr);
        ASSERT_NE(gba::video_memory_count(bus.palette), nullptr);
        EXPECT_NE(gba::video_memory_count(bus.oam), gba::video_memory_count(bus.palette));
    }
    EXPECT_EQ(gba::video_memory_count(oam), nullptr);
    EXPECT_EQ(gba::video_memory_count(nullptr), nullptr);
}

}  // namespace
