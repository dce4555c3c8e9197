/*
 * Checks which ROM headers are accepted and which fields are read from them. Tests start from one
 * valid header, change a few bytes and look at the verdict. Size, entry branch, fixed byte and
 * unit code can reject a ROM; the checksum and the logo are only reported.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "gba/image/rom_header.h"

namespace {

std::vector<uint8_t> header(size_t size = 0x200) {
    std::vector<uint8_t> v(size, 0);
    // The branch offset counts words from 8 bytes past the instruction: 0x2E * 4 + 8 = 0xC0.
    const uint32_t entry = 0xEA00002E;  // b 0x080000C0
    std::memcpy(v.data(), &entry, 4);
    // Fills the 156 logo bytes with different non-zero values, enough to look plausible.
    for (int i = 0x04; i <= 0x9F; ++i) v[i] = uint8_t(i);
    std::memcpy(v.data() + 0xA0, "ABC", 3);
    std::memcpy(v.data() + 0xAC, "AXVE", 4);
    std::memcpy(v.data() + 0xB0, "01", 2);
    v[0xB2] = 0x96;
    v[0xBC] = 2;
    return v;
}

void put32(std::vector<uint8_t>& v, uint32_t w) { std::memcpy(v.data(), &w, 4); }

TEST(RomHeader, Verdicts) {
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> edit;
        size_t size;
        bool ok;
        const char* error;
        uint32_t target;
    };
    // Some cases break later fields as well, to fix the order of the checks: the first failure
    // names the error. Once the entry word has been decoded, its target is reported even when a
    // later check fails. In the backward branch, 0xFFFFFE is -2 words, and -8 + 8 lands on the
    // start.
    const Case cases[] = {
        {"good", [](auto&) {}, 0x200, true, "", 0x080000C0},
        {"192 bytes", [](auto&) {}, 0xC0, true, "", 0x080000C0},
        {"191 bytes", [](auto&) {}, 0xBF, false, "rom smaller than header (need at least 0xC0 bytes)", 0},
        {"bl back to start", [](auto& v) { put32(v, 0xEBFFFFFE); }, 0x200, true, "", 0x08000000},
        {"bx is no branch", [](auto& v) { put32(v, 0xE12FFF1E); v[0xB2] = 0; v[0xB3] = 1; }, 0x200, false,
         "entry word is not an ARM B/BL", 0},
        {"conditional branch", [](auto& v) { put32(v, 0x0A00002E); }, 0x200, false,
         "entry word is not an ARM B/BL", 0},
        {"fixed byte", [](auto& v) { v[0xB2] = 0x95; v[0xB3] = 1; }, 0x200, false, "fixed byte 0xB2 != 0x96",
         0x080000C0},
        {"unit code", [](auto& v) { v[0xB3] = 1; }, 0x200, false, "main unit code != 0", 0x080000C0},
        {"bad checksum still passes", [](auto& v) { v[0xBD] = 0x12; }, 0x200, true, "", 0x080000C0},
    };
    for (const Case& c : cases) {
        // The buffer holds a full header even for the 191-byte case, so the edits stay inside it;
        // only the size passed on is short.
        auto v = header(std::max<size_t>(c.size, 0xC0));
        c.edit(v);
        auto r = gba::validate_rom_header(v.data(), c.size);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_EQ(r.entry_target, c.target) << c.name;
    }
    EXPECT_FALSE(gba::validate_rom_header(nullptr, 0x1000).ok);
}

TEST(RomHeader, FieldsChecksumAndLogo) {
    auto v = header();
    // The checksum byte is the negated sum of 0xA0 to 0xBC plus 0x19. Here the bytes add up to
    // 755, with 0x19 that is 780, or 12 in a byte, and the result is 0xF4.
    uint32_t sum = 0x19;
    for (int i = 0xA0; i <= 0xBC; ++i) sum += v[i];
    v[0xBD] = uint8_t(0u - sum);
    auto r = gba::validate_rom_header(v.data(), v.size());
    EXPECT_TRUE(r.checksum_matches);
    EXPECT_EQ(r.computed_checksum, v[0xBD]);
    EXPECT_EQ(r.title, "ABC");
    EXPECT_EQ(r.game_code, "AXVE");
    EXPECT_EQ(r.maker_code, "01");
    EXPECT_EQ(r.software_version, 2);
    EXPECT_TRUE(r.logo_plausible);

    // Fills all 12 title bytes: trailing spaces are cut, the inner one stays.
    std::memcpy(v.data() + 0xA0, "AB CD       ", 12);
    EXPECT_EQ(gba::validate_rom_header(v.data(), v.size()).title, "AB CD");
    std::memset(v.data() + 0xA0, ' ', 12);
    EXPECT_EQ(gba::validate_rom_header(v.data(), v.size()).title, "");

    // 140 zero bytes of 156 are still plausible; one more is too many, yet the ROM stays valid.
    std::memset(v.data() + 0x04, 0, 140);
    EXPECT_TRUE(gba::validate_rom_header(v.data(), v.size()).logo_plausible);
    v[0x04 + 140] = 0;
    r = gba::validate_rom_header(v.data(), v.size());
    EXPECT_FALSE(r.logo_plausible);
    EXPECT_TRUE(r.ok);
    std::memset(v.data() + 0x04, 0xFF, 156);
    EXPECT_FALSE(gba::validate_rom_header(v.data(), v.size()).logo_plausible);
}

TEST(RomHeader, ReportsSaveMarker) {
    auto v = header(0x400);
    // The version digits after the V are not part of the reported marker.
    std::memcpy(v.data() + 0x200, "FLASH1M_V103", 12);
    auto r = gba::validate_rom_header(v.data(), v.size());
    EXPECT_EQ(r.save_type, gba::SaveType::Flash128K);
    EXPECT_EQ(r.save_marker_offset, 0x200);
    EXPECT_EQ(r.save_marker, "FLASH1M_V");
}

}  // namespace
