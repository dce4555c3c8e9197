/*
 * Checks how the save hardware is recognised from marker strings inside a ROM. Each case plants a
 * text in a blank buffer and looks at the type, the offset and the marker that come back. The
 * offset must be a multiple of 4 and there must be enough bytes after it, and the lowest match
 * decides.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gba/image/save_type_detect.h"

namespace {

TEST(SaveTypeDetect, Markers) {
    struct Case {
        const char* text;
        size_t offset;
        size_t size;
        gba::SaveType type;
        const char* marker;
    };
    // Besides alignment, offset + 16 must be below the size: at offset 4 a size of 21 passes,
    // since 20 < 21, and 20 does not, although the 9-character text itself would fit.
    const Case cases[] = {
        {"FLASH1M_V103", 0x100, 0x1000, gba::SaveType::Flash128K, "FLASH1M_V"},
        {"SRAM_F_V102", 0x40, 0x1000, gba::SaveType::Sram, "SRAM_F_V"},
        {"SRAM_V113", 0x40, 0x1000, gba::SaveType::Sram, "SRAM_V"},
        {"FLASH512_V131", 0x40, 0x1000, gba::SaveType::Flash64K, "FLASH512_V"},
        {"FLASH_V126", 0x40, 0x1000, gba::SaveType::Flash64K, "FLASH_V"},
        {"EEPROM_V124", 0x40, 0x1000, gba::SaveType::Eeprom, "EEPROM_V"},
        {"EEPROM_V124", 0x41, 0x1000, gba::SaveType::Unknown, ""},  // odd offset
        {"EEPROM_V124", 0x42, 0x1000, gba::SaveType::Unknown, ""},  // 2 mod 4
        {"SRAM_V113", 0, 17, gba::SaveType::Sram, "SRAM_V"},        // 17 bytes: offset 0 only
        {"SRAM_V113", 4, 20, gba::SaveType::Unknown, ""},           // 4 + 16 not below 20
        {"SRAM_V113", 4, 21, gba::SaveType::Sram, "SRAM_V"},
        {"SRAM_V113", 0, 16, gba::SaveType::Unknown, ""},           // 16 bytes have no marker
        {"sram_v113", 0x40, 0x1000, gba::SaveType::Unknown, ""},    // case-sensitive
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> v(std::max(c.size, c.offset + std::strlen(c.text)), 0);
        std::memcpy(v.data() + c.offset, c.text, std::strlen(c.text));
        // Start values that no match would produce, to show that both outputs are left alone when
        // nothing is found.
        int32_t offset = -7;
        std::string marker = "keep";
        auto t = gba::detect_save_type(v.data(), c.size, &offset, &marker);
        EXPECT_EQ(t, c.type) << c.text << " @" << c.offset << " size " << c.size;
        if (c.type == gba::SaveType::Unknown) {
            EXPECT_EQ(offset, -7);
            EXPECT_EQ(marker, "keep");
        } else {
            EXPECT_EQ(offset, int32_t(c.offset));
            EXPECT_EQ(marker, c.marker);
        }
    }
}

TEST(SaveTypeDetect, LowestOffsetWinsAndNames) {
    std::vector<uint8_t> v(0x10000, 0xFF);
    // The higher marker is written first and is of another type, so the result shows that position
    // decides, not the order of writing.
    std::memcpy(v.data() + 0x8000, "EEPROM_V124", 11);
    std::memcpy(v.data() + 0x2000, "SRAM_V113", 9);
    // Both output pointers may be null when only the type is wanted.
    EXPECT_EQ(gba::detect_save_type(v.data(), v.size(), nullptr, nullptr), gba::SaveType::Sram);
    // The guarded form takes a null image or one under 16 bytes and answers Unknown.
    EXPECT_EQ(gba::detect_save_type_guarded(nullptr, 100, nullptr, nullptr), gba::SaveType::Unknown);
    EXPECT_EQ(gba::detect_save_type_guarded(v.data(), 15, nullptr, nullptr), gba::SaveType::Unknown);
    EXPECT_STREQ(gba::save_type_name(gba::SaveType::Flash64K), "Flash 64KB (512 Kbit)");
    EXPECT_STREQ(gba::save_type_name(gba::SaveType::Flash128K), "Flash 128KB (1 Mbit)");
    // A value outside the enum still gets a printable name.
    EXPECT_STREQ(gba::save_type_name(static_cast<gba::SaveType>(7)), "?");
}

}  // namespace
