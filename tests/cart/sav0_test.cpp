/*
 * Checks that a saved backup memory state brings SRAM, Flash and EEPROM back exactly, down to
 * Flash ID mode and a half-read EEPROM reply, and that a refused payload changes nothing. The
 * helpers build memories with known contents; the tests save one to bytes, wrap the bytes in a
 * SnapshotCursor and load them into another object. Success or refusal is read from the cursor's
 * ok flag. Offsets based on kFlashPart hold only while no EEPROM request bits are pending, as in
 * the payloads used here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gba/cart/gba_backup_memory.h"
#include "persistence/savestate/snapshot_cursor.h"

namespace {

using gba::GbaBackupMemory;

std::vector<uint8_t> save(const GbaBackupMemory& m) {
    std::vector<uint8_t> out;
    m.save_state(out);
    return out;
}

GbaBackupMemory sram_memory() {
    GbaBackupMemory m;
    m.configure_sram(32768);
    // The value is i * 7 cut to eight bits, so address 97 gets 679 & 0xFF = 0xA7.
    for (uint32_t i = 0; i < 32768; i += 97) m.write_sram(i, static_cast<uint8_t>(i * 7));
    return m;
}

GbaBackupMemory flash_memory() {
    GbaBackupMemory m;
    m.configure_flash(131072);
    // Stored straight into the array, without a program command, at offset 0x2345 of the second 64
    // KiB bank.
    m.flash[0x12345] = 0x42;
    // The two unlock writes must come in this order before the 0x90 command counts.
    m.write_flash(0x5555, 0xAA);
    m.write_flash(0x2AAA, 0x55);
    m.write_flash(0x5555, 0x90);  // ID mode
    return m;
}

// Offset of the Flash-part fields for a payload with B collected request bits.
constexpr size_t kFlashPart = 8223;

TEST(Sav0, LayoutAndRoundTrip) {
    GbaBackupMemory m = sram_memory();
    auto bytes = save(m);
    ASSERT_EQ(bytes.size(), 8258u + 32768u);
    EXPECT_EQ(bytes[0], 0);

    GbaBackupMemory fresh;
    SnapshotCursor c(bytes.data(), bytes.size());
    fresh.load_state(c);
    EXPECT_TRUE(c.ok);
    EXPECT_TRUE(c.at_end());
    // Saving again and comparing bytes covers the serialized fields at once, without naming them.
    EXPECT_EQ(save(fresh), bytes);
    EXPECT_EQ(fresh.change_count, 0u);  // never part of the state

    GbaBackupMemory f = flash_memory();
    auto fb = save(f);
    ASSERT_EQ(fb.size(), 8258u + 131072u);
    GbaBackupMemory f2;
    SnapshotCursor c2(fb.data(), fb.size());
    f2.load_state(c2);
    ASSERT_TRUE(c2.ok);
    EXPECT_EQ(f2.read_flash(0), 0xC2u);  // ID mode survives
    EXPECT_EQ(f2.read_flash(1), 0x09u);
    f2.write_flash(0, 0xF0);
    // The address works out to 0x2345. Bank 0 is selected, so the read gives the erased value
    // 0xFF, while the 0x42 sits in bank 1.
    EXPECT_EQ(f2.read_flash(0x12345 - 0x10000 + 0), 0xFFu);
    EXPECT_EQ(f2.flash[0x12345], 0x42);
}

TEST(Sav0, EepromReadStreamResumes) {
    GbaBackupMemory m;
    m.configure_eeprom(512);
    m.eeprom[8] = 0xA5;
    // Read request for block 1: 1 1, six address bits, closing bit.
    for (int b : {1, 1, 0, 0, 0, 0, 0, 1, 0}) m.write_eeprom_bit(static_cast<uint32_t>(b));
    // Five reads take the four dummy bits and the top bit of 0xA5, so the save falls in the middle
    // of a byte.
    for (int i = 0; i < 5; ++i) m.read_eeprom_bit();
    auto bytes = save(m);
    EXPECT_EQ(bytes.size(), 8258u);  // B = 0, F = 0, S = 0
    GbaBackupMemory other;
    SnapshotCursor c(bytes.data(), bytes.size());
    other.load_state(c);
    ASSERT_TRUE(c.ok);
    // Bit 5 of the stream is bit 1 of 0xA5 from the top: 0, then 1, 0, 0, 1, 0, 1.
    std::vector<uint32_t> got;
    for (int i = 0; i < 7; ++i) got.push_back(other.read_eeprom_bit());
    EXPECT_EQ(got, std::vector<uint32_t>({0, 1, 0, 0, 1, 0, 1}));
}

TEST(Sav0, ShortPayloadsThatEndAtAPartBoundary) {
    GbaBackupMemory src;
    src.configure_eeprom(8192);
    src.eeprom[100] = 0x11;
    auto bytes = save(src);
    GbaBackupMemory dst = sram_memory();
    // Copied before the load, to compare against afterwards.
    auto dst_sram = dst.sram;
    // Stops right after the EEPROM part: Flash and SRAM keep their values, ok stays set.
    SnapshotCursor c(bytes.data(), kFlashPart);
    dst.load_state(c);
    EXPECT_TRUE(c.ok);
    EXPECT_TRUE(dst.eeprom_enabled);
    EXPECT_EQ(dst.eeprom[100], 0x11);
    EXPECT_TRUE(dst.sram_enabled);
    EXPECT_EQ(dst.sram, dst_sram);
}

// Every refused payload leaves the live object exactly as it was (including a SRAM that a
// zero-filled load would have wiped).
TEST(Sav0, RefusedPayloadsLeaveMemoryUntouched) {
    const auto good = save(flash_memory());
    // The payload is taken by value, so each patch works on its own copy and good stays intact for
    // the next case.
    auto patch_u32 = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    auto patch_u8 = [](std::vector<uint8_t> b, size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    // This is 8223 + 18 = 8241; the Flash bytes follow the four-byte count, from 8245 on.
    const size_t flash_count_at = kFlashPart + 18;
    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
    } cases[] = {
        {"cut inside eeprom", std::vector<uint8_t>(good.begin(), good.begin() + 4000)},
        {"cut inside flash", std::vector<uint8_t>(good.begin(), good.begin() + kFlashPart + 22 + 100)},
        {"huge request count", patch_u32(good, 8210, 0xFFFFFFFFu)},
        {"request count past end", patch_u32(std::vector<uint8_t>(good.begin(), good.begin() + 8300), 8210, 81)},
        {"flash count not a size", patch_u32(good, flash_count_at, 4096)},
        {"flash count huge", patch_u32(good, flash_count_at, 0xFFFFFFF0u)},
        {"flash size mismatch", patch_u32(good, kFlashPart + 1, 65536)},
        {"flash state out of range", patch_u8(good, kFlashPart + 15, 9)},
        {"flash bank out of range", patch_u8(good, kFlashPart + 17, 2)},
        {"eeprom size over capacity", patch_u32(good, 2, 9000)},
        {"sram count huge", patch_u32(good, good.size() - 4, 0x7FFFFFFFu)},
        {"sram enabled without bytes", patch_u8(good, good.size() - 13, 1)},
        {"only a byte", std::vector<uint8_t>(1, 1)},
    };
    for (const auto& k : cases) {
        GbaBackupMemory live = sram_memory();
        // The counter is not in the payload, so comparing saved bytes would miss a change to it; a
        // nonzero value also exposes a reset.
        live.change_count = 77;
        const auto before = save(live);
        SnapshotCursor c(k.payload.data(), k.payload.size());
        live.load_state(c);
        EXPECT_FALSE(c.ok) << k.what;
        EXPECT_EQ(save(live), before) << k.what;
        EXPECT_EQ(live.change_count, 77u) << k.what;
    }
}

}  // namespace
