// Cartridge backup memory: battery SRAM, Flash 64/128 KB behind its command machine, and serial
// EEPROM 4/64 Kbit reached one bit per access. One instance lives in the bus for the whole run.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gba/cart/save_type.h"

struct SnapshotCursor;

namespace gba {

class GbaBackupMemory {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;  // "nothing at this offset"
    static constexpr uint64_t kEepromCapacity = 8192;

    GbaBackupMemory();

    // SRAM. Offsets are guest address - 0x0E000000.
    void configure_sram(uint64_t size);
    bool load_sram(const uint8_t* data, uint64_t length);
    std::vector<uint8_t> sram_contents() const;
    uint32_t read_sram(uint32_t offset) const {
        if (!sram_enabled || sram.empty()) return kNone;
        return sram[offset & (sram_size - 1)];  // sizes are 32768 or 65536: the SRAM repeats
    }
    void write_sram(uint32_t offset, uint8_t value) {
        if (!sram_enabled || sram.empty()) return;
        uint8_t& b = sram[offset & (sram_size - 1)];
        if (b == value) return;
        b = value;
        ++change_count;
        dirty = true;
    }

    // EEPROM.
    void configure_eeprom(uint64_t size);
    bool infer_eeprom_size(uint32_t request_bits);
    bool load_eeprom(const uint8_t* data, uint64_t length);
    std::vector<uint8_t> eeprom_contents() const;
    void write_eeprom_bit(uint32_t value);
    uint32_t read_eeprom_bit();
    uint32_t eeprom_request_address() const;
    void begin_eeprom_read();
    void commit_eeprom_write();

    // Flash.
    void configure_flash(uint64_t size);
    bool load_flash(const uint8_t* data, uint64_t length);
    std::vector<uint8_t> flash_contents() const;
    uint32_t read_flash(uint32_t offset) const {
        if (!flash_enabled) return kNone;
        uint32_t a = offset & 0xFFFFu;
        if (flash_id_mode) {
            if (a == 0) return flash_manufacturer_id;
            if (a == 1) return flash_device_id;
            return kNone;
        }
        uint64_t p = static_cast<uint64_t>(flash_bank) * 65536u + a;
        return p < flash_size && p < flash.size() ? flash[p] : kNone;
    }
    void write_flash(uint32_t offset, uint8_t value);

    // The SAV0 savestate section. `load_state` decodes into a scratch copy and takes it over only
    // when the whole payload was present and valid; otherwise this object is left exactly as it
    // was and the cursor's ok flag is cleared.
    void save_state(std::vector<uint8_t>& out) const;
    void load_state(SnapshotCursor& cursor);
    // The two halves of `load_state`, for a reader that checks every section before applying
    // any: `read_state_fields` decodes a payload over this object's current values (use it on a
    // copy); `adopt_state` takes a decoded copy over, keeping this object's `change_count`.
    void read_state_fields(SnapshotCursor& cursor);
    void adopt_state(GbaBackupMemory&& decoded);
    // True when the fields meet the invariants every operation relies on (sizes a part can have,
    // buffers exactly as long as their sizes, protocol states in range). A decoded state that
    // breaks them is refused by the savestate reader.
    bool state_valid() const;

    // Fields, in this order.
    bool sram_enabled = false;
    uint64_t sram_size = 0;
    std::vector<uint8_t> sram;
    bool eeprom_enabled = false;
    bool dirty = false;
    uint64_t change_count = 0;
    uint64_t eeprom_size = 0;
    uint32_t eeprom_address_bits = 0;
    uint32_t eeprom_block_mask = 0;
    std::array<uint8_t, kEepromCapacity> eeprom;
    std::vector<uint8_t> eeprom_bits;
    bool eeprom_reading = false;
    uint32_t eeprom_read_base = 0;
    uint32_t eeprom_read_bit = 0;
    bool flash_enabled = false;
    uint64_t flash_size = 0;
    uint32_t flash_banks = 1;
    uint8_t flash_manufacturer_id = 0xC2;
    uint8_t flash_device_id = 0x09;
    uint8_t flash_state = 0;
    bool flash_id_mode = false;
    uint8_t flash_bank = 0;
    std::vector<uint8_t> flash;

private:
    void end_eeprom_request();
};

}  // namespace gba
