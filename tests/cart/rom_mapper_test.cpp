/*
 * Checks how a paged window over the first 0x2000 bytes of a very large cartridge image is set up,
 * changed by register writes, and used to turn offsets into physical ones. The parameter registers
 * are written first and the command register last, because the command acts on the values held at
 * that moment. Refused commands must leave the page table alone. The state tests save one mapper
 * and load it into another whose image size has already been configured, since that size decides
 * whether the saved mapping may be used.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gba/cart/gba_rom_mapper.h"
#include "persistence/savestate/snapshot_cursor.h"

namespace {

using gba::GbaRomMapper;

// 128 KiB more than 32 MiB; an image of exactly 32 MiB is not large enough to enable the mapper.
constexpr uint64_t kBig = 0x2000000u + 0x20000u;

// A header-sized stand-in: the mapper only looks at the size and the game-code byte; the bytes
// past the header are never read by the mapper itself.
std::vector<uint8_t> header(char code0) {
    std::vector<uint8_t> h(0x200, 0);
    h[0xAC] = static_cast<uint8_t>(code0);
    return h;
}

// The mapper is told the image has kBig bytes while the buffer holds 512 and is freed on return,
// so no test may make it read the image afterwards.
GbaRomMapper enabled_mapper() {
    GbaRomMapper m;
    auto h = header('M');
    m.configure(h.data(), kBig);
    return m;
}

TEST(RomMapper, EnablesOnlyForLargeImagesMarkedM) {
    struct Case {
        char code;
        uint64_t size;
        bool on;
    } cases[] = {{'M', kBig, true}, {'M', 0x2000000u, false}, {'B', kBig, false}};
    for (const auto& c : cases) {
        GbaRomMapper m;
        auto h = header(c.code);
        m.configure(h.data(), c.size);
        EXPECT_EQ(m.enabled, c.on);
        EXPECT_EQ(m.size, 0x1000u);
        // A disabled mapper ignores register writes, so the offset stays 0.
        m.write32(0x08800104, 0x10000);
        EXPECT_EQ(m.physical_offset, c.on ? 0x10000u : 0u);
    }
    GbaRomMapper none;
    none.configure(nullptr, kBig);
    EXPECT_FALSE(none.enabled);
}

// Offsets below 0x2000 go through sixteen 512-byte pages; higher ones pass unchanged. 0x1FFF is
// the last byte of page 15, which starts at physical 0x1000, giving 0x11FF. A range must be
// non-empty and end within the image: four bytes from kBig - 3 would run one byte over.
TEST(RomMapper, PowerOnMappingTranslation) {
    GbaRomMapper m = enabled_mapper();
    EXPECT_EQ(m.highest_physical_end, 0x1200u);
    EXPECT_EQ(m.maps, 0u);
    struct Case {
        uint64_t offset, n;
        bool ok;
        uint64_t out;
    } cases[] = {{0x1FFF, 2, true, 0x11FF}, {0x0FFF, 2, true, 0x0FFF}, {0x2000, 4, true, 0x2000},
                 {kBig - 4, 4, true, kBig - 4}, {kBig - 3, 4, false, 0}, {0x10, 0, false, 0}};
    for (const auto& c : cases) {
        uint64_t out = 0;
        EXPECT_EQ(m.translate(c.offset, c.n, &out), c.ok) << std::hex << c.offset;
        if (c.ok) {
            EXPECT_EQ(out, c.out) << std::hex << c.offset;
        }
    }
    EXPECT_FALSE(m.translate(0, 1, nullptr));
}

TEST(RomMapper, CommandsMapPagesOrAreRefused) {
    struct Case {
        uint32_t physical, virt, size_units;
        bool mapped;
    } cases[] = {
        {0x10000, 0x800, 4, true},    // pages 4-7
        {0x10000, 0x1F00, 4, false},  // virtual offset not a multiple of 512
        {0x10000, 0x1400, 8, false},  // 0x1400 + 0x1000 - 1 is past the aperture
        {0x10000, 0x0200, 15, true},  // the largest size, up to the aperture's end
        {0x10000, 0x0000, 16, false}, // 0x2000 bytes is more than a size can be
    };
    for (const auto& c : cases) {
        GbaRomMapper m = enabled_mapper();
        // Kept to compare the page table after a refused command.
        GbaRomMapper before = m;
        m.write32(0x08800104, c.physical);
        m.write32(0x08800108, c.virt);
        m.write32(0x0880010C, c.size_units);
        m.write32(0x08800100, 1);
        // The command value is stored even when the mapping is refused.
        EXPECT_EQ(m.command, 1u);
        EXPECT_EQ(m.maps, c.mapped ? 1u : 0u);
        if (!c.mapped) {
            for (int i = 0; i < 16; ++i) EXPECT_EQ(m.mappings[i], before.mappings[i]);
            continue;
        }
        uint32_t first = c.virt / 512, count = c.size_units;
        // For the first case the pages start at 0x800 / 512 = 4, and entries 4 to 7 receive
        // 0x10000, 0x10200, 0x10400 and 0x10600.
        for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(m.mappings[first + i], c.physical + 512 * i);
        EXPECT_EQ(m.highest_physical_end, c.physical + c.size_units * 512);
    }
    GbaRomMapper m = enabled_mapper();
    m.write32(0x08800104, 0x10000);
    m.write32(0x08800108, 0x800);
    m.write32(0x0880010C, 4);
    m.write32(0x0A800100, 17);  // mirror at 0x0A800100, command 17 also maps
    uint64_t out = 0;
    // 0x804 is byte 4 of page 4, which now starts at 0x10000.
    ASSERT_TRUE(m.translate(0x804, 4, &out));
    EXPECT_EQ(out, 0x10004u);
}

TEST(RomMapper, RegisterWritesAndCommit) {
    GbaRomMapper m = enabled_mapper();
    m.write32(0x0880010C, 0);  // zero size is ignored
    EXPECT_EQ(m.size, 0x1000u);
    m.write16(0x0880010C, 2);
    EXPECT_EQ(m.size, 2u << 9);
    m.write32(0x08800104, 0xFFFFFFFF);
    EXPECT_EQ(m.physical_offset, 0x3FFFFFFu);
    m.write16(0x08800104, 0x1234);
    // A 16-bit write replaces the low half and keeps the upper bits left by the previous write.
    EXPECT_EQ(m.physical_offset, 0x3FF1234u);
    m.write32(0x08800108, 0xFFFFFFFF);
    EXPECT_EQ(m.virtual_offset, 0x7FFFFFu);
    m.write32(0x08800110, 5);  // not a register
    m.write32(0x08800108, 0x400);
    m.write32(0x08800104, 0x4000);
    // The size is still 1024 from the 16-bit write, so two pages from 0x400 / 512 = 2 are mapped.
    // Calling commit() directly does not raise maps, which counts mappings made through the
    // command register.
    EXPECT_TRUE(m.commit());
    EXPECT_EQ(m.maps, 0u);
    EXPECT_EQ(m.mappings[2], 0x4000u);
    m.write32(0x08800108, 0x1F00);
    EXPECT_FALSE(m.commit());
    EXPECT_TRUE(GbaRomMapper::is_register(0x0C8001FC));
    // The first address past the register window, which ends at 0x1FF; the line above accepts a
    // mirror of its last word.
    EXPECT_FALSE(GbaRomMapper::is_register(0x08800200));
}

TEST(RomMapper, StatePartRoundTripAndImageCheck) {
    GbaRomMapper m = enabled_mapper();
    m.write32(0x08800104, 0x10000);
    m.write32(0x08800108, 0x800);
    m.write32(0x0880010C, 4);
    m.write32(0x08800100, 1);
    std::vector<uint8_t> part;
    m.save_state(part);
    ASSERT_EQ(part.size(), GbaRomMapper::kStateSize);

    GbaRomMapper same = enabled_mapper();
    SnapshotCursor c(part.data(), part.size());
    same.load_state(c);
    EXPECT_TRUE(c.ok);
    EXPECT_TRUE(c.at_end());
    EXPECT_TRUE(same.enabled);
    EXPECT_EQ(same.maps, 1u);
    // The end of the last mapped page, 0x10000 + 4 * 512.
    EXPECT_EQ(same.highest_physical_end, 0x10800u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(same.mappings[i], m.mappings[i]);

    // A different image size, or a small image, disables the mapper on load; the saved size is
    // never adopted.
    struct Case {
        uint64_t current_size;
    } cases[] = {{kBig + 512}, {0x2000000u}};
    // The rejected state is not kept in part: the map counter, the size and the page table go back
    // to neutral values along with the enabled flag.
    for (const auto& k : cases) {
        GbaRomMapper other;
        auto h = header('M');
        other.configure(h.data(), k.current_size);
        SnapshotCursor c2(part.data(), part.size());
        other.load_state(c2);
        EXPECT_FALSE(other.enabled);
        EXPECT_EQ(other.rom_size, k.current_size);
        EXPECT_EQ(other.maps, 0u);
        EXPECT_EQ(other.size, 0x1000u);
        EXPECT_EQ(other.mappings[15], 0u);
    }

    // A part cut inside the page table: the table reads as zeros and ok clears.
    GbaRomMapper cut = enabled_mapper();
    SnapshotCursor c3(part.data(), 40);
    cut.load_state(c3);
    EXPECT_FALSE(c3.ok);
    // Entry 4 was saved as 0x10000, so zero shows that nothing of the incomplete table was used.
    EXPECT_EQ(cut.mappings[4], 0u);
}

}  // namespace
