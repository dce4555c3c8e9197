// Memory map of the handheld bus: values, costs of reports, open bus, latches.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "gba/core/gba_bus.h"
#include "gba/image/gba_bios.h"

namespace {

using gba::GbaBus;

// A bus together with the cartridge and BIOS memory it reads. The bus holds plain pointers into
// rom and bios, so after attaching, rom must not be resized by other means and the Machine must
// not be moved.
struct Machine {
    std::unique_ptr<GbaBus> bus = std::make_unique<GbaBus>();
    std::vector<uint8_t> rom;
    gba::GbaBios bios;

    void attach_rom(size_t size) {
        rom.resize(size);
        // Neighbouring bytes all differ (3, 0x0A, 0x11 and so on), so a read from a wrong byte
        // lane or a nearby offset shows up as a wrong value.
        for (size_t i = 0; i < size; ++i) rom[i] = static_cast<uint8_t>(i * 7 + 3);
        bus->rom = rom.data();
        bus->rom_size = size;
        bus->mapper.configure(rom.data(), size);
    }
    void attach_bios() {
        // Byte i is 0xB0 ^ i cut to 8 bits: offset 0x10 holds 0xA0 and offset 0x3FFE holds 0x4E.
        // The BIOS expectations below are worked out from this.
        for (uint32_t i = 0; i < gba::GbaBios::kSize; ++i) bios.data[i] = static_cast<uint8_t>(0xB0 ^ i);
        bios.loaded = true;
        bus->bios = &bios;
    }
    // Reads the image without going through the bus, as the reference value for bus reads. The
    // copy allows unaligned offsets, but nothing checks the range: offset + 4 must not exceed the
    // image size.
    uint32_t rom_word(uint32_t offset) const {
        uint32_t v;
        std::memcpy(&v, rom.data() + offset, 4);
        return v;
    }
    // The width is in bytes, and anything other than 1 or 2 is taken as a 32-bit access.
    uint32_t read(uint32_t address, int width) {
        switch (width) {
            case 1: return bus->read8(address);
            case 2: return bus->read16(address);
            default: return bus->read32(address);
        }
    }
    void write(uint32_t address, uint32_t value, int width) {
        switch (width) {
            case 1: bus->write8(address, static_cast<uint8_t>(value)); break;
            case 2: bus->write16(address, static_cast<uint16_t>(value)); break;
            default: bus->write32(address, value); break;
        }
    }
};

TEST(GbaBusMap, ClassifiesAddressesAndNamesRegions) {
    struct Case { uint32_t address; uint32_t code; uint32_t offset; const char* name; };
    // Offsets are the address cut to the region's own span, which is how mirrors arise: 0x03FF8010
    // & 0x7FFF = 0x10, and 0x06038000 & 0x1FFFF = 0x18000. The three cartridge windows share one
    // 32 MiB offset range. The BIOS has no mirror, so 0x4000 is already open bus.
    const Case cases[] = {
        {0x00000000, 0, 0x0, "BIOS"},          {0x00003FFF, 0, 0x3FFF, "BIOS"},
        {0x00004000, 9, 0, "OPENBUS"},         {0x01FFFFFF, 9, 0, "OPENBUS"},
        {0x02040004, 1, 0x4, "EWRAM"},         {0x03FF8010, 2, 0x10, "IWRAM"},
        {0x04010802, 3, 0x10802, "IO"},        {0x05000401, 4, 0x1, "PAL"},
        {0x06038000, 5, 0x18000, "VRAM"},      {0x07000400, 6, 0x0, "OAM"},
        {0x0DFFFFFF, 7, 0x1FFFFFF, "ROM"},     {0x0A000010, 7, 0x10, "ROM"},
        {0x0F000001, 8, 0x1000001, "SAVE"},    {0x10000000, 9, 0, "OPENBUS"},
        {0xFFFFFFFF, 9, 0, "OPENBUS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(gba::classify_address(c.address), c.code);
        EXPECT_EQ(gba::region_offset(c.address, c.code), c.offset);
        EXPECT_STREQ(gba::region_name(c.code), c.name);
    }
    EXPECT_STREQ(gba::region_name(10), "UNKNOWN");
    EXPECT_STREQ(gba::region_name(11), "??");
}

TEST(GbaBusMap, RamRegionsStoreLittleEndianAndMirror) {
    struct Case { uint32_t write_at; int width; uint32_t value; uint32_t read_at; int read_width; uint32_t expect; };
    const Case cases[] = {
        {0x02000010, 4, 0x11223344, 0x02040010, 4, 0x11223344},  // EWRAM mirrors every 256 KiB
        {0x02000010, 4, 0x11223344, 0x02000011, 1, 0x33},
        {0x03007FFC, 2, 0xBEEF, 0x03FFFFFC, 2, 0xBEEF},          // IWRAM mirrors every 32 KiB
        {0x05000001, 1, 0xAB, 0x05000000, 2, 0xAB00},           // byte write to palette: one byte
        {0x07000003, 1, 0x5C, 0x07000400, 4, 0x5C000000},       // byte write to OAM, mirrored read
        {0x06000001, 1, 0x77, 0x06000000, 2, 0x7700},           // byte write to VRAM: one byte
        {0x06010000, 2, 0x1234, 0x06010000, 2, 0x1234},         // object VRAM
        {0x06020004, 4, 0xCAFEBABE, 0x06000004, 4, 0xCAFEBABE}, // VRAM mirrors every 128 KiB
        {0x0601FFFE, 2, 0xFFFF, 0x0601FFFE, 2, 0},              // upper 32 KiB: dropped, reads 0
        {0x06018000, 4, 0xFFFFFFFF, 0x06018000, 4, 0},
        {0x06017FFE, 4, 0xFFFFFFFF, 0x06017FFE, 2, 0},          // would end above 0x17FFF: dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.write_at << " -> " << c.read_at);
        // A new machine for each row, so a value read back can come from that row's write alone.
        Machine m;
        m.write(c.write_at, c.value, c.width);
        EXPECT_EQ(m.read(c.read_at, c.read_width), c.expect);
        EXPECT_EQ(m.bus->unmapped_count, 0u);
    }
    // Looks at the array itself: a byte written to palette offset 1 leaves offsets 0 and 2
    // untouched.
    Machine m;
    m.bus->write8(0x05000001, 0xAB);
    EXPECT_EQ(m.bus->palette[0], 0);
    EXPECT_EQ(m.bus->palette[1], 0xAB);
    EXPECT_EQ(m.bus->palette[2], 0);
}

TEST(GbaBusMap, CartridgeReadsImageOrEmptyBusPattern) {
    struct Case { size_t rom_size; uint32_t address; int width; bool from_image; uint32_t expect; };
    // Without image data, each halfword reads as its own address divided by two, cut to 16 bits.
    // So 0x08000202 in any window gives 0x0101, and the byte at 0x08000201 is the upper half of
    // 0x0100, which is 0x01. A word joins two such halfwords: at 0x080000FE they are 0x007F and
    // 0x0080. An access has to fit inside the image as a whole, or the pattern supplies all of it.
    const Case cases[] = {
        {0, 0x08000000, 4, false, 0x00010000},
        {0, 0x08000201, 1, false, 0x01},
        {0, 0x08000200, 1, false, 0x00},
        {0, 0x0A000202, 2, false, 0x0101},
        {0x100, 0x08000100, 2, false, 0x0080},
        {0x100, 0x080000FC, 4, true, 0},
        {0x100, 0x0C000010, 2, true, 0},
        {0x100, 0x080000FE, 4, false, 0x0080007F},  // the word would run past the image
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        Machine m;
        if (c.rom_size) m.attach_rom(c.rom_size);
        uint32_t expect = c.expect;
        if (c.from_image) {
            // Drops the window bits, so 0x0C000010 is looked up at image offset 0x10.
            const uint32_t off = c.address & 0x1FFFFFF;
            expect = c.width == 4 ? m.rom_word(off) : (m.rom[off] | (m.rom[off + 1] << 8));
        }
        EXPECT_EQ(m.read(c.address, c.width), expect);
        EXPECT_EQ(m.bus->unmapped_count, 0u);
    }
}

TEST(GbaBusMap, BiosReadsAndLatch) {
    Machine m;
    m.attach_bios();
    // The bytes at 0x10 to 0x13 are A0 to A3, so the word is 0xA3A2A1A0. A permitted read also
    // leaves its word in last_bios_word.
    EXPECT_EQ(m.bus->read32(0x10), 0xB3B2B1B0u ^ 0x10101010u);
    EXPECT_EQ(m.bus->last_bios_word, m.bus->read32(0x10));
    EXPECT_EQ(m.bus->read16(0x3FFE), static_cast<uint16_t>((0xB0 ^ 0xFE) | ((0xB0 ^ 0xFF) << 8)));
    // From here on the address no longer selects BIOS data. Its low two bits just pick the byte
    // lane of the latch: of 0xE3A02004, address 2 gives 0xA0, and a halfword at 0x12 gives the
    // upper 0xE3A0.
    m.bus->bios_readable = false;
    m.bus->bios_latch = 0xE3A02004;
    struct Case { uint32_t address; int width; uint32_t expect; };
    const Case cases[] = {{0x0, 4, 0xE3A02004}, {0x2, 1, 0xA0}, {0x3, 1, 0xE3},
                          {0x12, 2, 0xE3A0}, {0x10, 2, 0x2004}, {0x3FFC, 4, 0xE3A02004}};
    for (const Case& c : cases) EXPECT_EQ(m.read(c.address, c.width), c.expect) << std::hex << c.address;
    m.bus->write32(0x0, 0x12345678);  // BIOS writes: ignored, not reported
    EXPECT_EQ(m.bios.data[0], 0xB0);
    EXPECT_EQ(m.bus->unmapped_count, 0u);
}

// A pending BIOS fetch record (address, bit 0 Thumb, bit 31 pending) is made into the latch by
// the first read that shows it: the prefetched word (ARM, pc + 8) or halfword twice (Thumb,
// pc + 4) of the BIOS, here byte i = 0xB0 ^ (i & 0xFF). Reads inside the BIOS leave it pending.
TEST(GbaBusMap, BiosLatchIsMadeFromItsFetchRecordWhenRead) {
    struct Case { const char* name; uint32_t record; uint32_t address; int width; uint32_t expect; };
    const Case cases[] = {
        {"arm word", 0x80000128u, 0x0, 4, 0x83828180u},       // bytes at 0x130-0x133
        {"arm byte lane", 0x80000128u, 0x2, 1, 0x82u},
        {"thumb halfword twice", 0x80000133u, 0x0, 4, 0x87868786u},  // bytes at 0x136-0x137
        {"thumb upper half", 0x80000133u, 0x3FFE, 2, 0x8786u},
        {"no record: the latch stands", 0u, 0x0, 4, 0xE3A02004u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.attach_bios();
        // An older latch value that matches none of the pending rows, so those rows pass only if
        // the record replaced it.
        m.bus->bios_latch = 0xE3A02004u;
        m.bus->bios_latch_fetch = c.record;
        m.bus->bios_readable = true;
        EXPECT_EQ(m.read(0x10, 4), 0xB3B2B1B0u ^ 0x10101010u);  // inside the BIOS: its bytes
        EXPECT_EQ(m.bus->bios_latch_fetch, c.record);
        m.bus->bios_readable = false;
        EXPECT_EQ(m.read(c.address, c.width), c.expect);
        EXPECT_EQ(m.bus->bios_latch_fetch, 0u);
        // Clearing the source bytes tells a stored latch from one built again: a second build from
        // the 0x130 or 0x136 bytes would read zeros there.
        m.bios.data[0x130] = m.bios.data[0x136] = 0;  // made once: later reads see the same latch
        EXPECT_EQ(m.read(c.address, c.width), c.expect);
    }
}

TEST(GbaBusMap, OpenBusFollowsTheInstructionStream) {
    struct Case { uint32_t pc; bool thumb; bool rom; bool bios; uint32_t address; int width; uint32_t expect_off; uint32_t fixed; };
    // expect_off != ~0: the image word (or halfword, doubled) at that offset; otherwise `fixed`.
    const Case cases[] = {
        {0x08000100, false, true, false, 0x01000000, 4, 0x108, 0},
        {0x08000100, false, true, false, 0x01000002, 2, 0x108, 0},
        {0x08000100, true, true, false, 0x10000000, 4, 0x104, 0},
        {0x03000100, false, true, false, 0x01000000, 4, ~0u, 0},
        {0x08000100, false, false, false, 0x01000000, 4, ~0u, 0},
        {0x00000100, false, false, true, 0x00004000, 4, ~0u, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.pc << " " << c.address);
        Machine m;
        if (c.rom) m.attach_rom(0x1000);
        if (c.bios) m.attach_bios();
        m.bus->open_bus_pc = c.pc;
        m.bus->open_bus_thumb = c.thumb;
        uint32_t word = c.fixed;
        if (c.expect_off != ~0u) {
            // Multiplying by 0x10001 puts the halfword on both halves of the bus: bytes 0x1F and
            // 0x26 at offset 0x104 give 0x261F261F.
            word = c.thumb ? (m.rom[c.expect_off] | (m.rom[c.expect_off + 1] << 8)) * 0x10001u : m.rom_word(c.expect_off);
        }
        if (c.bios) word = m.bios.read32(0x108);
        // Narrow reads take the lane their address selects: a halfword at 0x01000002 is the word
        // shifted right by 16.
        const uint32_t expect = c.width == 4 ? word : c.width == 2 ? (word >> ((c.address & 2) * 8)) & 0xFFFF
                                                                      : (word >> ((c.address & 3) * 8)) & 0xFF;
        EXPECT_EQ(m.read(c.address, c.width), expect);
        EXPECT_EQ(m.bus->open_bus_value(c.pc, c.thumb), word);
        // The one count comes from the read; asking open_bus_value directly reports nothing.
        EXPECT_EQ(m.bus->unmapped_count, 1u);
    }
}

// In the BIOS the lines hold the BIOS's own next fetch (the BIOS latch refreshes from it): the
// word at pc + 8, or the halfword at pc + 4 on both halves; a fetch past its 16 KB (and no BIOS at
// all) leaves nothing there. BIOS byte i is 0xB0 ^ i.
TEST(GbaBusMap, OpenBusInTheBiosIsItsNextFetch) {
    struct Case { const char* name; uint32_t pc; bool thumb; bool bios; uint32_t expect; };
    // The limit applies to the fetch address, not to the program counter. ARM at 0x3FF4 fetches
    // 0x3FFC, the last word, and four bytes later the fetch lands on 0x4000 and gives 0. Thumb
    // reaches the same limit between 0x3FFA and 0x3FFC, because its fetch is just 4 bytes ahead.
    const Case cases[] = {
        {"ARM word at pc + 8", 0x100, false, true, 0xBBBAB9B8},
        {"Thumb halfword at pc + 4 on both halves", 0x100, true, true, 0xB5B4B5B4},
        {"ARM fetch of the last word", 0x3FF4, false, true, 0x4F4E4D4C},
        {"ARM fetch past the end", 0x3FF8, false, true, 0},
        {"Thumb fetch of the last halfword", 0x3FFA, true, true, 0x4F4E4F4E},
        {"Thumb fetch past the end", 0x3FFC, true, true, 0},
        {"no BIOS", 0x100, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        if (c.bios) m.attach_bios();
        EXPECT_EQ(m.bus->open_bus_value(c.pc, c.thumb), c.expect);
    }
}

TEST(GbaBusMap, UnmappedAccessesAreCountedWhereTheyReachNoDevice) {
    struct Case { uint32_t address; int width; bool write; uint64_t counted; };
    // Open bus, cartridge writes and a save region with no backup memory are counted. BIOS writes,
    // the unused I/O address and the upper part of VRAM are dropped or read as zero without a
    // count, because those regions do exist.
    const Case cases[] = {
        {0x00004000, 4, false, 1}, {0x00004000, 4, true, 1}, {0x01000000, 1, true, 1},
        {0xF0000000, 2, false, 1}, {0x0E000000, 1, false, 1}, {0x0E000000, 1, true, 1},
        {0x08000000, 2, true, 1},  {0x0D000000, 4, true, 1},  {0x00000000, 4, true, 0},
        {0x04000400, 2, false, 0}, {0x04000400, 2, true, 0},  {0x06018000, 2, false, 0},
        {0x06018000, 2, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << (c.write ? " W" : " R"));
        Machine m;
        if (c.write) {
            m.write(c.address, 0x5A, c.width);
        } else {
            EXPECT_EQ(m.read(c.address, c.width), 0u);
        }
        EXPECT_EQ(m.bus->unmapped_count, c.counted);
    }
}

TEST(GbaBusMap, DerivedBusReceivesUnmappedReports) {
    // Overriding on_unmapped takes the place of the default counting, so unmapped_count stays 0
    // here. Reads report a value of 0, and the width is in bytes.
    struct Recording : GbaBus {
        std::vector<std::tuple<uint32_t, uint32_t, bool, uint8_t>> seen;
        void on_unmapped(uint32_t a, uint32_t v, bool w, uint8_t width) override { seen.emplace_back(a, v, w, width); }
    };
    auto bus = std::make_unique<Recording>();
    bus->write16(0x10000002, 0xBEEF);
    bus->read8(0x0E000001);
    ASSERT_EQ(bus->seen.size(), 2u);
    EXPECT_EQ(bus->seen[0], std::make_tuple(0x10000002u, 0xBEEFu, true, uint8_t{2}));
    EXPECT_EQ(bus->seen[1], std::make_tuple(0x0E000001u, 0u, false, uint8_t{1}));
    EXPECT_EQ(bus->unmapped_count, 0u);
}

TEST(GbaBusMap, SaveRegionRepeatsTheBackupByte) {
    Machine m;
    // The save region needs a configured backup before it answers; without one, the same accesses
    // are counted as unmapped.
    m.bus->backup.configure_sram(0x8000);
    m.bus->write8(0x0E000010, 0x5A);
    // The backup memory is one byte wide, so wider reads get the same byte on each lane.
    EXPECT_EQ(m.bus->read32(0x0E000010), 0x5A5A5A5Au);
    EXPECT_EQ(m.bus->read16(0x0E000010), 0x5A5Au);
    EXPECT_EQ(m.bus->read8(0x0E000010), 0x5Au);
    m.bus->write32(0x0E000011, 0x12345678);  // the low byte goes to the backup memory
    EXPECT_EQ(m.bus->read8(0x0E000011), 0x78u);
    EXPECT_EQ(m.bus->unmapped_count, 0u);
}

TEST(GbaBusMap, InternalMemoryControlLatchAndMirror) {
    struct Case { uint32_t address; int width; uint32_t value; uint32_t memcnt; uint8_t ewram_wait; };
    // The EWRAM wait is 15 minus bits 24-27: 0xE gives 1, 0xB gives 4, and 0xF would give 0 and is
    // refused. Narrow writes land at their byte position and keep the rest of 0x0D000020, so
    // 0x0E00 at 0x802 becomes 0x0E000020. The register repeats every 64 KiB, which is why
    // 0x04010802 acts the same.
    const Case cases[] = {
        {0x04000802, 2, 0x0E00, 0x0E000020, 1},
        {0x04010802, 2, 0x0E00, 0x0E000020, 1},
        {0x04000803, 1, 0x0F, 0x0F000020, 2},   // refused: EWRAM keeps its wait
        {0x04000800, 4, 0x0B000021, 0x0B000021, 4},
        {0x04000800, 2, 0x1234, 0x0D001234, 2}, // does not reach bits 24-31
        {0x04000801, 4, 0xFF0C0000, 0x0C000020, 3},  // bits shifted past 31 are lost
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " " << c.value);
        Machine m;
        EXPECT_EQ(m.bus->read32(0x04000800), 0x0D000020u);
        m.write(c.address, c.value, c.width);
        EXPECT_EQ(m.bus->memcnt, c.memcnt);
        EXPECT_EQ(m.bus->read32(0x04000800), c.memcnt);
        EXPECT_EQ(m.bus->read8(0x04000803), c.memcnt >> 24);
        EXPECT_EQ(m.bus->timing.n16[2], c.ewram_wait);
        // A word in EWRAM takes two halfword accesses: with a wait of 2 that is 3 + 3 cycles, or 5
        // waits after the first cycle.
        EXPECT_EQ(m.bus->timing.n32[2], 2 * c.ewram_wait + 1);
    }
}

TEST(GbaBusMap, WaitcntWritesDecodeAndDropReservedBits) {
    struct Case { uint32_t address; int width; uint32_t value; uint16_t stored; uint8_t n16_8; uint32_t prefetch; };
    // Bits 15 and 13 are not kept, so 0xA000 stores 0 and 0xC3 written to the upper byte stores
    // 0x4300. Bits 2-3 set the first-access wait of the 0x08 window: 0 gives 4 and the 1 in 0x17
    // gives 3. Bit 14 turns prefetch on. Unaligned writes count byte by byte: 0x1700 at 0x203 puts
    // its upper byte, 0x17, into 0x204.
    const Case cases[] = {
        {0x04000204, 2, 0xA000, 0x0000, 4, 0},
        {0x04000204, 2, 0x4317, 0x4317, 3, 1},
        {0x04000204, 1, 0x17, 0x0017, 3, 0},
        {0x04000205, 1, 0xC3, 0x4300, 4, 1},
        {0x04000203, 2, 0x1700, 0x0017, 3, 0},
        {0x04000201, 4, 0x00001700, 0x0000, 4, 0},  // covers 0x201-0x204: low byte only
        {0x04000204, 4, 0x4317, 0x4317, 3, 1},
        {0x04000200, 4, 0x00170000, 0x0000, 4, 0},  // ends at 0x203: WAITCNT untouched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " " << c.value);
        Machine m;
        m.write(c.address, c.value, c.width);
        EXPECT_EQ(m.bus->io.reg16(0x204), c.stored);
        EXPECT_EQ(m.bus->timing.n16[8], c.n16_8);
        EXPECT_EQ(m.bus->timing.prefetch_enabled, c.prefetch);
    }
}

TEST(GbaBusMap, CodeBytesViews) {
    Machine m;
    for (uint32_t i = 0; i < 4; ++i) {
        m.bus->ewram[0x3FFFC + i] = static_cast<uint8_t>(0xE0 + i);
        m.bus->ewram[i] = static_cast<uint8_t>(0x10 + i);
    }
    // The view runs over the end of EWRAM and goes on at its start. Those bytes do not lie side by
    // side in memory, so the result has to be a joined copy, and a 65-byte request of this kind is
    // refused.
    const uint8_t* wrapped = m.bus->code_bytes(0x0203FFFC, 8);
    ASSERT_NE(wrapped, nullptr);
    const uint8_t expect[8] = {0xE0, 0xE1, 0xE2, 0xE3, 0x10, 0x11, 0x12, 0x13};
    EXPECT_EQ(std::memcmp(wrapped, expect, 8), 0);
    EXPECT_EQ(m.bus->code_bytes(0x0203FFFC, 65), nullptr);
    // A range that is contiguous comes back as a pointer into the memory itself, with no copy
    // made.
    EXPECT_EQ(m.bus->code_bytes(0x02000010, 16), m.bus->ewram + 0x10);
    EXPECT_EQ(m.bus->code_bytes(0x03000100, 4), m.bus->iwram + 0x100);
    EXPECT_EQ(m.bus->code_bytes(0x02FFFFFE, 4), nullptr);  // crosses into the next 16 MiB area
    EXPECT_EQ(m.bus->code_bytes(0x02000000, 0), nullptr);
    m.attach_rom(0x1000);
    EXPECT_EQ(m.bus->code_bytes(0x08000000, 4), nullptr);  // no enabled mapper
    EXPECT_EQ(m.bus->code_bytes(0x06000000, 4), nullptr);
}

TEST(GbaBusMap, CopyRamChecksBoundsAndOverlap) {
    Machine m;
    for (int i = 0; i < 16; ++i) m.bus->ewram[i] = static_cast<uint8_t>(i + 1);
    // The arguments are source, destination and length. Each refusal below returns false: an
    // overlap, a range past the end of its memory (0x7FF8 + 16 is above 0x8000), a region other
    // than work RAM, and a length of zero.
    EXPECT_TRUE(m.bus->copy_ram(0x02000000, 0x03000010, 16));
    EXPECT_EQ(m.bus->iwram[0x10], 1);
    EXPECT_EQ(m.bus->iwram[0x1F], 16);
    EXPECT_FALSE(m.bus->copy_ram(0x02000000, 0x02000008, 16));   // overlapping
    EXPECT_FALSE(m.bus->copy_ram(0x03007FF8, 0x02000000, 16));   // runs past IWRAM
    EXPECT_FALSE(m.bus->copy_ram(0x06000000, 0x02000000, 4));    // not work RAM
    EXPECT_FALSE(m.bus->copy_ram(0x02000000, 0x03000000, 0));
}

TEST(GbaBusMap, AccessWatchSeesOldAndNewValuesAndMaySwallow) {
    struct Watch : gba::BusAccessWatch {
        uint32_t kind = 99, old_value = 0, new_value = 0, io_reads = 0;
        bool swallow = false;
        // Called before the memory changes, since it gets both values, and a true result stops the
        // write. The initial kind of 99 is none of the kinds expected below.
        bool on_write(uint32_t k, uint32_t, uint32_t, uint32_t, uint32_t o, uint32_t n) override {
            kind = k; old_value = o; new_value = n;
            return swallow;
        }
        void on_io_read(uint32_t) override { ++io_reads; }
    };
    Machine m;
    Watch w;
    m.bus->access_watch = &w;
    m.bus->write16(0x05000010, 0x1234);
    m.bus->write16(0x05000010, 0x5678);
    EXPECT_EQ(w.kind, 2u);
    EXPECT_EQ(w.old_value, 0x1234u);
    EXPECT_EQ(w.new_value, 0x5678u);
    w.swallow = true;
    m.bus->write16(0x05000010, 0x9999);
    EXPECT_EQ(m.bus->read16(0x05000010), 0x5678u);
    m.bus->read16(0x04000130);
    EXPECT_EQ(w.io_reads, 1u);
    m.bus->write8(0x08000000, 1);
    EXPECT_EQ(w.kind, 5u);
    // A cartridge write has no stored value to show, so the old value is reported as 0.
    EXPECT_EQ(w.old_value, 0u);
    // Both ranges are valid and a similar copy succeeds without a watch, so it is the attached
    // watch that makes copy_ram refuse.
    EXPECT_FALSE(m.bus->copy_ram(0x02000000, 0x03000000, 4));
}

TEST(GbaBusMap, MakeCurrentMovesTheLiveTables) {
    // The current bus keeps a pointer to this storage, so it is declared first and therefore
    // destroyed after both buses.
    gba::GbaBusTiming storage{};
    auto a = std::make_unique<GbaBus>();
    auto b = std::make_unique<GbaBus>();
    a->write16(0x04000204, 0x4317);
    // Moves the tables of a, with the wait of 3 set just before, into the storage. From now on a
    // writes its timing changes there and not to its own copy.
    GbaBus::make_current(a.get(), &storage);
    EXPECT_EQ(GbaBus::current(), a.get());
    EXPECT_EQ(a->active_timing, &storage);
    EXPECT_EQ(storage.n16[8], 3);
    a->write16(0x04000204, 0x0000);          // changes the storage in place
    EXPECT_EQ(storage.n16[8], 4);
    a->write16(0x04000204, 0x4317);
    // The order matters: the tables of a must be saved back before those of b overwrite the
    // storage. That is why a still shows 3 while the storage shows the 4 of b, which was not
    // configured.
    GbaBus::make_current(b.get(), &storage);  // a gets its tables back
    EXPECT_EQ(a->active_timing, &a->timing);
    EXPECT_EQ(a->timing.n16[8], 3);
    EXPECT_EQ(storage.n16[8], 4);
    EXPECT_EQ(GbaBus::current(), b.get());
    // A null bus detaches the current one, which goes back to its own tables.
    GbaBus::make_current(b.get(), nullptr);
    EXPECT_EQ(GbaBus::current(), nullptr);
    EXPECT_EQ(b->active_timing, &b->timing);
    GbaBus::make_current(a.get(), &storage);
    a.reset();                                // destroying the current bus detaches it
    EXPECT_EQ(GbaBus::current(), nullptr);
}

TEST(GbaBusMap, TimingSlotsAnswerFromTheActiveTables) {
    Machine m;
    EXPECT_TRUE(m.bus->custom_access_cycles());
    EXPECT_TRUE(m.bus->custom_wait_states());
    EXPECT_TRUE(m.bus->custom_prefetch_cycles());
    // Calls go through the generic bus type, so the answers come by way of the slots and not from
    // a direct call on GbaBus.
    armv4t::Bus& generic = *m.bus;
    // The 4 waits that a zero WAITCNT gives the 0x08 window, plus the access cycle itself, make 5.
    EXPECT_EQ(armv4t::bus_access_cycles(generic, 0x08000000, 2, false), 5u);
    EXPECT_EQ(armv4t::bus_wait_states(generic, 0x0E000000, false, true), 9u);
    EXPECT_EQ(armv4t::bus_prefetch_cycles(generic, 10, 0x03000000, false), 10u);
}

TEST(GbaBusMap, MappedCartridgeReadsAndCodeViews) {
    Machine m;
    m.attach_rom(0x2000000 + 0x200);  // larger than the cartridge windows
    m.rom[0xAC] = 'M';
    // Attaching configured the mapper before the marker byte was in place, so it has to be
    // configured again for the marker to be seen.
    m.bus->mapper.configure(m.rom.data(), m.rom.size());
    ASSERT_TRUE(m.bus->mapper.enabled);
    // Power-on mapping: pages 8-15 of the aperture show image offsets 0x200-0x11FF.
    EXPECT_EQ(m.bus->read32(0x08001004), m.rom_word(0x204));
    EXPECT_EQ(m.bus->read32(0x0A000100), m.rom_word(0x100));
    EXPECT_EQ(m.bus->read32(0x08002000), m.rom_word(0x2000));  // past the aperture: identity
    EXPECT_EQ(m.bus->code_bytes(0x08000100, 16), m.rom.data() + 0x100);
    EXPECT_EQ(m.bus->code_bytes(0x080001F0, 32), m.rom.data() + 0x1F0);  // pages 0 and 1 adjoin
    // The first 16 bytes come from page 7 at 0xFF0 and the rest from image offset 0x200. They are
    // not adjacent in the image, so the view is a joined copy and not a pointer into it.
    const uint8_t* split = m.bus->code_bytes(0x08000FF0, 32);             // page 7, then page 8
    ASSERT_NE(split, nullptr);
    EXPECT_NE(split, m.rom.data() + 0xFF0);
    EXPECT_EQ(split[0], m.rom[0xFF0]);
    EXPECT_EQ(split[16], m.rom[0x200]);
    EXPECT_EQ(m.bus->code_bytes(0x08000FF0, 100), nullptr);  // split and longer than the scratch
    // The range must also fit in one page's length: 513 bytes is one more than 0x200.
    EXPECT_EQ(m.bus->code_bytes(0x08000000, 513), nullptr);
    EXPECT_EQ(m.bus->code_bytes(0x08002000, 4), nullptr);    // outside the first 8 KiB
    // Mapper registers take halfword and word writes; byte writes are reported.
    m.bus->write32(0x08800104, 0x10000);
    m.bus->write32(0x08800108, 0x800);
    m.bus->write32(0x0880010C, 4);
    m.bus->write32(0x08800100, 1);
    EXPECT_EQ(m.bus->mapper.maps, 1u);
    // The new mapping shows image offset 0x10000 at aperture offset 0x800, so 0x804 reads 0x10004.
    EXPECT_EQ(m.bus->read32(0x08000804), m.rom_word(0x10004));
    m.bus->write8(0x08800100, 1);
    EXPECT_EQ(m.bus->unmapped_count, 1u);
}

// A pin-level device: drives pin 1 with `level` while enabled and records the data writes.
struct PinDevice : gba::GpioDevice {
    bool on = true;
    int32_t level = 1;
    std::vector<uint8_t> pins;
    bool enabled() const override { return on; }
    void write_pins(uint8_t p) override { pins.push_back(p); }
    // A result of -1 means that the device does not drive this pin.
    int32_t read_pin(uint8_t pin) const override { return pin == 1 ? level : -1; }
};

// Returns 1 to say that *result replaces the read. Mixing in the offset makes the test fail if the
// hook is handed a wrong one.
int replace_with_marker(uint32_t, uint32_t value, uint32_t* result, uint64_t* offset) {
    *result = value ^ static_cast<uint32_t>(*offset) ^ 0xA5A50000u;
    return 1;
}

TEST(GbaBusMap, CartridgeDevicesSitInFrontOfTheImage) {
    Machine m;
    m.attach_rom(0x400);
    PinDevice device;
    m.bus->gpio.attach(&device);

    // Writes reach the port whatever its readable flag; reads only while it is readable.
    m.bus->write16(0x080000C6, 0x0001);  // pin 0 an output, pin 1 an input
    m.bus->write16(0x080000C4, 0x000F);
    // One entry after two writes: setting the directions does not reach the device, while the data
    // write does.
    ASSERT_EQ(device.pins.size(), 1u);
    EXPECT_EQ(device.pins[0], 0x0F);
    EXPECT_EQ(m.bus->read16(0x080000C4), m.rom[0xC4] | (m.rom[0xC5] << 8)) << "not readable: the image answers";
    m.bus->write8(0x080000C8, 1);
    // Pins 2 and 3 read 0 although the data latch holds 0x0F, because they are inputs and the
    // device does not drive them.
    EXPECT_EQ(m.bus->read8(0x080000C4), 0x02 | 0x01);  // pin 1 from the device, pin 0 from the data latch
    EXPECT_EQ(m.bus->read16(0x080000C6), 0x0001u);
    // A word joins the data register in its lower half (3) and the direction register in its upper
    // half (1).
    EXPECT_EQ(m.bus->read32(0x080000C4), 0x00010003u);
    EXPECT_EQ(m.bus->read8(0x080000C9), 0u);
    EXPECT_EQ(m.bus->read16(0x080000CA), m.rom[0xCA] | (m.rom[0xCB] << 8)) << "past the port";
    EXPECT_EQ(m.bus->read32(0x080000C8), m.rom_word(0xC8)) << "a word at 0xC8 runs past the port";
    device.on = false;  // no enabled device: the port is not there
    EXPECT_EQ(m.bus->read8(0x080000C4), m.rom[0xC4]);
    m.bus->write8(0x080000C4, 0);
    EXPECT_EQ(device.pins.size(), 1u);
    EXPECT_EQ(m.bus->unmapped_count, 1u) << "the write reached no device";

    // The EEPROM answers its window for every width while enabled; the image elsewhere.
    EXPECT_EQ(m.bus->read16(0x0D000100), 0x0080u) << "no EEPROM: the empty-bus pattern past the image";
    m.bus->backup.configure_eeprom(512);
    // With the EEPROM enabled, its window answers 1 at both ends, in place of the empty-bus
    // pattern read just before.
    EXPECT_EQ(m.bus->read16(0x0D000000), 1u);
    EXPECT_EQ(m.bus->read32(0x0DFFFFFC), 1u);
    m.bus->write16(0x0D000000, 1);
    // A write to the window adds one bit to the serial stream, whatever the width of the bus
    // access.
    EXPECT_EQ(m.bus->backup.eeprom_bits.size(), 1u);
    EXPECT_EQ(m.bus->read32(0x0C000000), m.rom_word(0)) << "only the 0x0D window";

    // The ROM read hooks may replace halfword and word reads of the image; bytes are never hooked.
    gba::rom_read16_hook = replace_with_marker;
    gba::rom_read32_hook = replace_with_marker;
    const uint32_t h = m.rom[0x10] | (m.rom[0x11] << 8);
    // A halfword result is cut to 16 bits, so the 0xA5A5 in the marker's upper half drops out and
    // the offset 0x10 alone is left mixed in.
    EXPECT_EQ(m.bus->read16(0x08000010), (h ^ 0x10u) & 0xFFFFu);
    EXPECT_EQ(m.bus->read32(0x08000010), m.rom_word(0x10) ^ 0x10u ^ 0xA5A50000u);
    EXPECT_EQ(m.bus->read8(0x08000010), m.rom[0x10]);
    EXPECT_EQ(m.bus->read16(0x08000800), 0x0400u) << "the empty bus is not hooked";
    // The hooks are global and not part of this machine, so if they stayed set they would change
    // cartridge reads in later tests.
    gba::rom_read16_hook = nullptr;
    gba::rom_read32_hook = nullptr;
    EXPECT_EQ(m.bus->read16(0x08000010), h);
    EXPECT_STREQ(gba::GbaIo::dma_mode_name(), "LLE (per-unit DMA bus service)");
}

}  // namespace
