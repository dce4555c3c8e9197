// The picture unit's caches of OAM, palette RAM and VRAM against every write the bus sees: a write
// between two lines of a frame shows on the next line, and a direct host write between frames
// shows in the next frame (into VRAM a bus owns, once announced).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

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

// A mode 3 bitmap (the whole screen, unrotated and unscaled) drawn a frame at a time from a bus's
// VRAM, all black at first.
struct BitmapScene {
    static constexpr uint16_t kDispcnt = 0x0403;  // mode 3, background 2 on
    std::unique_ptr<gba::GbaBus> bus = std::make_unique<gba::GbaBus>();
    gba::GbaPpu ppu;
    std::vector<uint8_t> picture = std::vector<uint8_t>(240 * 160 * 3);
    BitmapScene() {
        bus->io.dma_bus = bus.get();
        bus->io.set_reg16(0, kDispcnt);
        bus->io.set_reg16(0x20, 0x100);  // PA and PD 1.0: one bitmap pixel per column and line
        bus->io.set_reg16(0x26, 0x100);
    }
    void frame() {
        ppu.render_frame(picture.data(), kDispcnt, bus->io.regs, bus->vram, bus->oam, bus->palette);
    }
    uint32_t pixel(uint32_t x, uint32_t y) const {
        const uint8_t* p = picture.data() + (size_t(y) * 240 + x) * 3;
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

TEST(VideoMemoryWatch, VramWritesBetweenFramesShowInTheNextBitmapFrame) {
    // Pixel (239, 100) is the halfword at 0xBC5E, in the 512-byte block it shares with the start of
    // line 101; lines 99..101 (0xB9A0..0xBD5F) span four blocks, the middle two only line 100's.
    // Each write leaves that pixel red after two frames drawn black (the second from what the
    // first kept).
    constexpr uint32_t kPixel = 0x06000000 + (100 * 240 + 239) * 2;
    struct Case {
        const char* what;
        void (*write)(gba::GbaBus&);
    };
    const Case cases[] = {
        {"halfword through the bus", [](gba::GbaBus& b) { b.write16(kPixel, kRed); }},
        {"word through the bus", [](gba::GbaBus& b) { b.write32(kPixel - 2, uint32_t(kRed) << 16); }},
        {"DMA of one halfword from work RAM",
         [](gba::GbaBus& b) {
             b.write16(0x03000000, kRed);
             b.write32(0x040000D4, 0x03000000);
             b.write32(0x040000D8, kPixel);
             b.write32(0x040000DC, 0x80000001);
         }},
        {"DMA of lines 99 to 101 from work RAM",
         [](gba::GbaBus& b) {
             for (uint32_t x = 0; x < 3 * 240; ++x) b.write16(0x03000000 + x * 2, x == 479 ? kRed : 0);
             b.write32(0x040000D4, 0x03000000);
             b.write32(0x040000D8, 0x06000000 + 99 * 480);
             b.write32(0x040000DC, 0x84000000 | (3 * 240 / 2));  // 360 words
         }},
        {"host write announced by note_video_rewritten",
         [](gba::GbaBus& b) {
             b.vram[kPixel - 0x06000000] = uint8_t(kRed);
             b.note_video_rewritten();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BitmapScene s;
        s.frame();
        s.frame();
        ASSERT_EQ(s.pixel(239, 100), 0u);
        c.write(*s.bus);
        ASSERT_EQ(s.bus->vram[kPixel - 0x06000000], uint8_t(kRed)) << "the write did not land";
        s.frame();
        EXPECT_EQ(s.pixel(239, 100), 0xFF0000u);
        EXPECT_EQ(s.pixel(238, 100), 0u);
        EXPECT_EQ(s.pixel(0, 101), 0u);
        s.frame();
        EXPECT_EQ(s.pixel(239, 100), 0xFF0000u) << "the line made again is not kept";
    }
}

TEST(VideoMemoryWatch, ScrolledBitmapShowsTheRowsItNowCovers) {
    // Bitmap row 50 red, written before the first frame (no block counts move after it); then
    // the bitmap scrolled up one row: line 49 shows row 50 although no VRAM block was written.
    BitmapScene s;
    for (uint32_t x = 0; x < 240; ++x) s.bus->vram[50 * 480 + x * 2] = uint8_t(kRed);
    s.bus->note_video_rewritten();
    s.frame();
    s.frame();
    ASSERT_EQ(s.pixel(0, 50), 0xFF0000u);
    ASSERT_EQ(s.pixel(0, 49), 0u);
    s.bus->io.set_reg16(0x2C, 0x100);  // BG2Y 1.0
    s.frame();
    EXPECT_EQ(s.pixel(0, 49), 0xFF0000u);
    EXPECT_EQ(s.pixel(0, 50), 0u);
}

TEST(VideoMemoryWatch, UnwatchedBitmapWrittenDirectlyShowsInTheNextFrame) {
    // VRAM no bus owns: nothing counts its writes, so each frame compares what it kept.
    std::vector<uint8_t> vram(0x18000), oam(0x400), palette(0x400), regs(0x400);
    regs[0] = 0x03;
    regs[1] = 0x04;
    regs[0x21] = 0x01;  // PA 1.0
    regs[0x27] = 0x01;  // PD 1.0
    gba::GbaPpu ppu;
    std::vector<uint8_t> picture(240 * 160 * 3);
    auto frame = [&] {
        ppu.render_frame(picture.data(), 0x0403, regs.data(), vram.data(), oam.data(), palette.data());
    };
    frame();
    frame();
    vram[(7 * 240 + 3) * 2 + 1] = 0x7C;  // blue
    frame();
    const uint8_t* p = picture.data() + (7 * 240 + 3) * 3;
    EXPECT_EQ(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2], 0x0000FFu);
}

TEST(VideoMemoryWatch, AMemoryOnlyWatchedWhileItsOwnerLives) {
    const uint8_t* oam = nullptr;
    const uint8_t* vram = nullptr;
    {
        gba::GbaBus bus;
        oam = bus.oam;
        ASSERT_NE(gba::video_memory_count(bus.oam), nullptr);
        ASSERT_NE(gba::video_memory_count(bus.palette), nullptr);
        EXPECT_NE(gba::video_memory_count(bus.oam), gba::video_memory_count(bus.palette));
        vram = bus.vram;
        ASSERT_NE(gba::video_block_watch(bus.vram), nullptr);
        EXPECT_EQ(gba::video_block_watch(bus.oam), nullptr);
    }
    EXPECT_EQ(gba::video_memory_count(oam), nullptr);
    EXPECT_EQ(gba::video_block_watch(vram), nullptr);
    EXPECT_EQ(gba::video_block_watch(nullptr), nullptr);
    EXPECT_EQ(gba::video_memory_count(nullptr), nullptr);
}

}  // namespace
