/*
 * Checks the cartridge's save memory as SRAM, flash and EEPROM: each test configures a fresh
 * GbaBackupMemory, sends it the writes or bits a game would send, and looks at both its answers
 * and its public fields. Flash commands pass through a helper that sends the unlock writes first,
 * and EEPROM requests are built as bit lists and clocked in one by one. A part has to be
 * configured before use; until then loads and size inference are refused. The change counter is
 * followed along the way, because rewriting a byte with its own value must not count.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gba/cart/gba_backup_memory.h"

namespace {

using gba::GbaBackupMemory;

struct FlashWrite {
    uint32_t a;
    uint8_t v;
};

void flash_seq(GbaBackupMemory& m, std::initializer_list<FlashWrite> seq) {
    for (const auto& w : seq) m.write_flash(w.a, w.v);
}

// Sends the two unlock writes and then the command. The caller supplies what the command still
// needs: one data write after 0xA0, a bank number after 0xB0, or a second unlock and an erase code
// after 0x80.
void flash_command(GbaBackupMemory& m, uint8_t cmd) { flash_seq(m, {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, cmd}}); }

void eeprom_send(GbaBackupMemory& m, const std::vector<int>& bits) {
    for (int b : bits) m.write_eeprom_bit(static_cast<uint32_t>(b));
}

// Builds a request with the highest bit first: kind (1,0 writes, 1,1 reads), block number, data,
// closing bit. With 8 data bytes a write is 2 + 6 + 64 + 1 = 73 bits, or 81 with a 14-bit address;
// reads are 9 and 17. SizeInference uses these lengths.
std::vector<int> eeprom_request(int kind_hi, int kind_lo, uint32_t block, unsigned address_bits,
                                const std::vector<uint8_t>& data = {}) {
    std::vector<int> bits{kind_hi, kind_lo};
    for (int i = static_cast<int>(address_bits) - 1; i >= 0; --i) bits.push_back((block >> i) & 1);
    for (uint8_t byte : data)
        for (int i = 7; i >= 0; --i) bits.push_back((byte >> i) & 1);
    bits.push_back(0);  // closing bit
    return bits;
}

TEST(BackupSram, SizesMirroringAndDirtyTracking) {
    struct Case {
        // Of the sizes tried, 65536 is kept, while 0 and 131072 fall back to 32 KB.
        uint64_t requested, expected;
    } cases[] = {{0, 32768}, {131072, 32768}, {32768, 32768}, {65536, 65536}};
    for (const auto& c : cases) {
        GbaBackupMemory m;
        m.configure_sram(c.requested);
        EXPECT_EQ(m.sram_size, c.expected) << c.requested;
        EXPECT_EQ(m.sram.size(), c.expected);
        EXPECT_EQ(m.read_sram(0), 0xFFu);
    }
    GbaBackupMemory m;
    EXPECT_EQ(m.read_sram(0), GbaBackupMemory::kNone);  // part off
    m.configure_sram(0);
    m.write_sram(0, 0x5A);
    // Addresses wrap at the size: 0x8000 is exactly 32 KB, so it lands on byte 0 again.
    EXPECT_EQ(m.read_sram(0x8000), 0x5Au);
    EXPECT_EQ(m.read_sram(0x1000000), 0x5Au);
    EXPECT_TRUE(m.dirty);
    EXPECT_EQ(m.change_count, 1u);
    m.dirty = false;
    m.write_sram(0x8000, 0x5A);  // same value: no change
    EXPECT_FALSE(m.dirty);
    EXPECT_EQ(m.change_count, 1u);
}

TEST(BackupSram, LoadRefusesOversizeAndNull) {
    GbaBackupMemory m;
    std::vector<uint8_t> img(100, 0x11);
    EXPECT_FALSE(m.load_sram(img.data(), img.size()));  // part off
    m.configure_sram(32768);
    m.write_sram(5, 0x22);
    // One byte more than the part holds. A refused load must leave the old contents, which the
    // byte at 5 shows.
    std::vector<uint8_t> big(32769, 0);
    EXPECT_FALSE(m.load_sram(big.data(), big.size()));
    EXPECT_FALSE(m.load_sram(nullptr, 4));
    EXPECT_EQ(m.read_sram(5), 0x22u);
    EXPECT_TRUE(m.load_sram(img.data(), img.size()));
    EXPECT_EQ(m.read_sram(99), 0x11u);
    // Bytes beyond a short image read as blank.
    EXPECT_EQ(m.read_sram(100), 0xFFu);
    // The write to byte 5 had set the flag; a successful load clears it.
    EXPECT_FALSE(m.dirty);
    EXPECT_EQ(m.sram_contents().size(), 32768u);
}

TEST(BackupFlash, ConfigureGivesSizeAndIds) {
    struct Case {
        uint64_t requested, size;
        uint32_t banks;
        uint8_t device;
    } cases[] = {{0, 131072, 2, 0x09}, {131072, 131072, 2, 0x09}, {65536, 65536, 1, 0x1C}, {12345, 131072, 2, 0x09}};
    for (const auto& c : cases) {
        GbaBackupMemory m;
        m.configure_flash(c.requested);
        EXPECT_EQ(m.flash_size, c.size);
        EXPECT_EQ(m.flash_banks, c.banks);
        EXPECT_EQ(m.flash_device_id, c.device);
        EXPECT_EQ(m.flash.size(), c.size);
        // Enters ID mode, where address 0 gives the maker and address 1 the device instead of the
        // stored bytes.
        flash_command(m, 0x90);
        EXPECT_EQ(m.read_flash(0), 0xC2u);
        EXPECT_EQ(m.read_flash(1), c.device);
        EXPECT_EQ(m.read_flash(2), GbaBackupMemory::kNone);
        EXPECT_EQ(m.read_flash(0x10001), c.device);  // the 64 KB window repeats
        m.write_flash(0x1234, 0xF0);                 // leaves ID mode from anywhere
        EXPECT_EQ(m.read_flash(0), 0xFFu);
    }
}

TEST(BackupFlash, ProgramEraseAndBankSelect) {
    GbaBackupMemory m;
    m.configure_flash(131072);
    flash_command(m, 0xA0);
    m.write_flash(0x0010, 0xF0);  // in the program state 0xF0 is data
    EXPECT_EQ(m.read_flash(0x0010), 0xF0u);
    EXPECT_EQ(m.change_count, 1u);
    flash_command(m, 0xA0);
    m.write_flash(0x0011, 0x00);
    flash_command(m, 0xA0);
    m.write_flash(0x0011, 0xFF);  // programming replaces, old bits are not kept
    EXPECT_EQ(m.read_flash(0x0011), 0xFFu);
    uint64_t before = m.change_count;
    flash_command(m, 0xA0);
    m.write_flash(0x0011, 0xFF);  // unchanged byte: no count
    EXPECT_EQ(m.change_count, before);
    // The program state lasts for one write, even one that changes nothing.
    EXPECT_EQ(m.flash_state, 0);

    // Bank 1, fill a few bytes across the sector, then erase sector a = 0x5F00 -> 0x15000-0x15FFF.
    flash_command(m, 0xB0);
    m.write_flash(0, 1);
    EXPECT_EQ(m.flash_bank, 1);
    // The bytes on both sides of each edge of the 4 KB sector. Every byte needs its own program
    // command.
    for (uint32_t a : {0x4FFFu, 0x5000u, 0x5FFFu, 0x6000u}) {
        flash_command(m, 0xA0);
        m.write_flash(a, 0x00);
    }
    before = m.change_count;
    flash_command(m, 0x80);
    flash_seq(m, {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5F00, 0x30}});
    // Erasing a sector counts as one change, however many bytes it clears.
    EXPECT_EQ(m.change_count, before + 1);
    EXPECT_EQ(m.flash[0x14FFF], 0x00);
    EXPECT_EQ(m.flash[0x15000], 0xFF);
    EXPECT_EQ(m.flash[0x15FFF], 0xFF);
    EXPECT_EQ(m.flash[0x16000], 0x00);

    // Chip erase counts once even on blank contents.
    flash_command(m, 0x80);
    flash_seq(m, {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x10}});
    EXPECT_EQ(m.flash[0x16000], 0xFF);
    before = m.change_count;
    flash_command(m, 0x80);
    flash_seq(m, {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x10}});
    EXPECT_EQ(m.change_count, before + 1);

    // With a single bank, selecting bank 1 leaves bank 0 in use.
    GbaBackupMemory small;
    small.configure_flash(65536);
    flash_command(small, 0xB0);
    small.write_flash(0, 1);
    EXPECT_EQ(small.flash_bank, 0);
}

// States 1 and 2 follow the two unlock writes, 3 follows 0x80, and 5 follows the second unlock
// pair. A wrong address or an unknown command drops back to 0, and none of these sequences may
// alter the contents.
TEST(BackupFlash, BrokenSequencesReturnToIdle) {
    struct Case {
        std::vector<FlashWrite> seq;
        uint8_t state;
    } cases[] = {
        {{{0x5555, 0xAA}}, 1},
        {{{0x5555, 0xAA}, {0x2AAA, 0x55}}, 2},
        {{{0x5555, 0xAA}, {0x2AAB, 0x55}}, 0},
        {{{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5556, 0x80}}, 0},
        {{{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x77}}, 0},
        {{{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}}, 3},
        {{{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}, {0x5555, 0xAA}, {0x2AAA, 0x55}}, 5},
        {{{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}, {0x5555, 0xAA}, {0x2AAA, 0x55}, {0x1234, 0x11}}, 0},
    };
    for (const auto& c : cases) {
        GbaBackupMemory m;
        m.configure_flash(0);
        for (const auto& w : c.seq) m.write_flash(w.a, w.v);
        EXPECT_EQ(m.flash_state, c.state);
        EXPECT_EQ(m.change_count, 0u);
    }
}

TEST(BackupFlash, LoadRefusesOversize) {
    GbaBackupMemory m;
    m.configure_flash(65536);
    flash_command(m, 0xA0);
    m.write_flash(3, 0x33);
    // An image for the 128 KB part, twice what this one holds.
    std::vector<uint8_t> big(131072, 0);
    EXPECT_FALSE(m.load_flash(big.data(), big.size()));
    EXPECT_EQ(m.read_flash(3), 0x33u);
    std::vector<uint8_t> img(16, 0x44);
    EXPECT_TRUE(m.load_flash(img.data(), img.size()));
    EXPECT_EQ(m.read_flash(3), 0x44u);
    EXPECT_EQ(m.read_flash(16), 0xFFu);
}

// The mask is the number of 8-byte blocks less one: 8192 / 8 - 1 = 1023, and 512 / 8 - 1 = 63.
// Only the 512-byte part has 6 address bits; 1024 bytes still use 14, with mask 127.
TEST(BackupEeprom, ConfigureSizes) {
    struct Case {
        uint64_t requested, size;
        uint32_t bits, mask;
    } cases[] = {{0, 8192, 14, 1023}, {9000, 8192, 14, 1023}, {512, 512, 6, 63}, {8192, 8192, 14, 1023}, {1024, 1024, 14, 127}};
    for (const auto& c : cases) {
        GbaBackupMemory m;
        m.configure_eeprom(c.requested);
        EXPECT_EQ(m.eeprom_size, c.size);
        EXPECT_EQ(m.eeprom_address_bits, c.bits);
        EXPECT_EQ(m.eeprom_block_mask, c.mask);
    }
}

TEST(BackupEeprom, ReadStreamWriteAndReady) {
    for (unsigned n : {6u, 14u}) {
        GbaBackupMemory m;
        m.configure_eeprom(n == 6 ? 512 : 8192);
        const std::vector<uint8_t> data{0x81, 0x42, 0x24, 0x18, 0xF0, 0x0F, 0xAA, 0x55};
        eeprom_send(m, eeprom_request(1, 0, 3, n, data));
        EXPECT_TRUE(m.eeprom_bits.empty());
        // Each of the eight bytes differs from the blank 0xFF, so each one counts.
        EXPECT_EQ(m.change_count, 8u);
        EXPECT_EQ(m.read_eeprom_bit(), 1u);  // never busy
        // Block 3 starts at byte 3 * 8 = 24.
        for (int i = 0; i < 8; ++i) EXPECT_EQ(m.eeprom[24 + i], data[i]);

        // The same block again changes nothing.
        eeprom_send(m, eeprom_request(1, 0, 3, n, data));
        EXPECT_EQ(m.change_count, 8u);

        eeprom_send(m, eeprom_request(1, 1, 3, n));
        EXPECT_TRUE(m.eeprom_reading);
        // A read answers with four zero bits and then 64 data bits, highest first. After these 68
        // the part leaves reading mode and gives the ready bit, 1.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(m.read_eeprom_bit(), 0u) << i;
        for (int d = 0; d < 64; ++d) EXPECT_EQ(m.read_eeprom_bit(), (data[d / 8] >> (7 - d % 8)) & 1u) << d;
        EXPECT_FALSE(m.eeprom_reading);
        EXPECT_EQ(m.read_eeprom_bit(), 1u);  // 69th read
    }
}

TEST(BackupEeprom, MaskedBlockAndMalformedRequests) {
    GbaBackupMemory m;
    m.configure_eeprom(512);
    m.write_eeprom_bit(0);
    m.write_eeprom_bit(1);  // first bit 0: dropped at the second bit
    EXPECT_TRUE(m.eeprom_bits.empty());
    // The top block of the 8 KB part.
    GbaBackupMemory big;
    big.configure_eeprom(8192);
    eeprom_send(big, eeprom_request(1, 0, 1023, 14, {1, 2, 3, 4, 5, 6, 7, 8}));
    // Block 1023 covers bytes 8184 to 8191, so the last data byte fills the last byte of the part.
    EXPECT_EQ(big.eeprom[1023 * 8], 1);
    EXPECT_EQ(big.eeprom[8191], 8);
}

// The part's size follows from the length of a request in bits: 81 means 8 KB and 73 means 512
// bytes, while lengths that fit the present size or neither size change nothing. The last step,
// 0x40 | 17, is 81 again.
TEST(BackupEeprom, SizeInference) {
    GbaBackupMemory m;
    EXPECT_FALSE(m.infer_eeprom_size(81));  // part off
    m.configure_eeprom(512);
    m.eeprom[0] = 0x12;
    m.eeprom[511] = 0x34;
    struct Step {
        uint32_t n;
        bool changed;
        uint64_t size;
    } steps[] = {{81, true, 8192}, {81, false, 8192}, {17, false, 8192}, {5, false, 8192},
                 {73, true, 512},  {9, false, 512},   {0x40 | 17, true, 8192}};
    for (const auto& s : steps) {
        // Marks two bytes above 512 while the part is still 8 KB, to show that shrinking blanks
        // them. The storage itself stays long enough to be read there afterwards.
        if (s.n == 73) {
            m.eeprom[600] = 0x56;
            m.eeprom[8191] = 0x78;
        }
        EXPECT_EQ(m.infer_eeprom_size(s.n), s.changed) << s.n;
        EXPECT_EQ(m.eeprom_size, s.size) << s.n;
        if (s.n == 73) {
            EXPECT_EQ(m.eeprom[600], 0xFF);
            EXPECT_EQ(m.eeprom[8191], 0xFF);
            EXPECT_EQ(m.eeprom_address_bits, 6u);
            EXPECT_EQ(m.eeprom_block_mask, 63u);
        }
    }
    // Bytes within the first 512 survive growing, shrinking and growing again.
    EXPECT_EQ(m.eeprom[0], 0x12);
    EXPECT_EQ(m.eeprom[511], 0x34);
}

}  // namespace
