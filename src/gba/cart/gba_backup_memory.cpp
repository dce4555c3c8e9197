#include "gba/cart/gba_backup_memory.h"

#include <algorithm>
#include <cstring>

namespace gba {

GbaBackupMemory::GbaBackupMemory() { eeprom.fill(0xFF); }

// ---- SRAM ----

void GbaBackupMemory::configure_sram(uint64_t size) {
    sram_enabled = true;
    sram_size = (size == 32768 || size == 65536) ? size : 32768;
    sram.assign(sram_size, 0xFF);
    dirty = false;
}

bool GbaBackupMemory::load_sram(const uint8_t* data, uint64_t length) {
    if (!sram_enabled || (!data && length != 0) || length > sram_size) return false;
    sram.assign(sram_size, 0xFF);
    if (length) std::memcpy(sram.data(), data, length);
    dirty = false;
    return true;
}

std::vector<uint8_t> GbaBackupMemory::sram_contents() const {
    if (!sram_enabled) return {};
    return sram;
}

// ---- EEPROM ----

void GbaBackupMemory::configure_eeprom(uint64_t size) {
    if (size == 0 || size > kEepromCapacity) size = kEepromCapacity;
    eeprom_size = size;
    eeprom_address_bits = size > 512 ? 14 : 6;
    eeprom_block_mask = static_cast<uint32_t>(size / 8) - 1;
    eeprom_enabled = true;
    dirty = false;
    eeprom.fill(0xFF);
    eeprom_bits.clear();
    eeprom_reading = false;
    eeprom_read_base = 0;
    eeprom_read_bit = 0;
}

bool GbaBackupMemory::infer_eeprom_size(uint32_t request_bits) {
    if (!eeprom_enabled) return false;
    uint32_t n = request_bits & ~0x40u;
    if (n == 9) {
        if (eeprom_address_bits == 6) return false;
        size_t from = static_cast<size_t>(std::min<uint64_t>(eeprom_size, 512));
        std::fill(eeprom.begin() + from, eeprom.end(), 0xFF);
        eeprom_size = 512;
        eeprom_block_mask = 63;
        eeprom_address_bits = 6;
    } else if (n == 17) {
        if (eeprom_address_bits == 14) return false;
        if (eeprom_size < kEepromCapacity) std::fill(eeprom.begin() + eeprom_size, eeprom.end(), 0xFF);
        eeprom_size = kEepromCapacity;
        eeprom_block_mask = 1023;
        eeprom_address_bits = 14;
    } else {
        return false;
    }
    eeprom_bits.clear();
    eeprom_reading = false;
    eeprom_read_base = 0;
    eeprom_read_bit = 0;
    return true;
}

bool GbaBackupMemory::load_eeprom(const uint8_t* data, uint64_t length) {
    if (!eeprom_enabled || (!data && length != 0) || length > eeprom_size) return false;
    eeprom.fill(0xFF);
    if (length) std::memcpy(eeprom.data(), data, length);
    eeprom_bits.clear();
    eeprom_reading = false;
    eeprom_read_base = 0;
    eeprom_read_bit = 0;
    dirty = false;
    return true;
}

std::vector<uint8_t> GbaBackupMemory::eeprom_contents() const {
    if (!eeprom_enabled) return {};
    return std::vector<uint8_t>(eeprom.begin(), eeprom.begin() + std::min<uint64_t>(eeprom_size, kEepromCapacity));
}

uint32_t GbaBackupMemory::eeprom_request_address() const {
    uint32_t block = 0;
    uint32_t n = eeprom_address_bits;
    for (uint32_t i = 0; i < n && 2 + i < eeprom_bits.size(); ++i) block = (block << 1) | (eeprom_bits[2 + i] & 1);
    return block & eeprom_block_mask;
}

void GbaBackupMemory::begin_eeprom_read() {
    eeprom_read_base = eeprom_request_address() * 8;
    eeprom_reading = true;
    eeprom_read_bit = 0;
    eeprom_bits.clear();
}

void GbaBackupMemory::end_eeprom_request() {
    eeprom_bits.clear();
    eeprom_reading = false;
    eeprom_read_bit = 0;
}

void GbaBackupMemory::commit_eeprom_write() {
    uint32_t n = eeprom_address_bits;
    uint64_t base = static_cast<uint64_t>(eeprom_request_address()) * 8;
    for (uint32_t i = 0; i < 8; ++i) {
        uint8_t v = 0;
        for (uint32_t b = 0; b < 8; ++b) v = static_cast<uint8_t>((v << 1) | (eeprom_bits[2 + n + 8 * i + b] & 1));
        uint64_t idx = base + i;
        if (idx < eeprom_size && idx < kEepromCapacity && eeprom[idx] != v) {
            eeprom[idx] = v;
            ++change_count;
            dirty = true;
        }
    }
    end_eeprom_request();
}

void GbaBackupMemory::write_eeprom_bit(uint32_t value) {
    if (!eeprom_enabled) return;
    eeprom_bits.push_back(static_cast<uint8_t>(value & 1));
    size_t len = eeprom_bits.size();
    if (len < 2) return;
    size_t n = eeprom_address_bits;
    unsigned kind = eeprom_bits[0] * 2u + eeprom_bits[1];
    if (kind == 3) {
        if (len == n + 3) begin_eeprom_read();
        else if (len > n + 67) end_eeprom_request();
    } else if (kind == 2) {
        if (len == n + 67) commit_eeprom_write();
        else if (len > n + 67) end_eeprom_request();
    } else {
        end_eeprom_request();
    }
}

uint32_t GbaBackupMemory::read_eeprom_bit() {
    if (!eeprom_enabled || !eeprom_reading) return 1;
    uint32_t i = eeprom_read_bit;
    uint32_t result = 0;
    if (i >= 4) {
        uint32_t d = i - 4;
        uint64_t idx = static_cast<uint64_t>(eeprom_read_base) + d / 8;
        if (idx < eeprom_size && idx < kEepromCapacity) result = (eeprom[idx] >> (7 - d % 8)) & 1u;
    }
    eeprom_read_bit = i + 1;
    if (eeprom_read_bit > 67) {
        eeprom_reading = false;
        eeprom_read_bit = 0;
    }
    return result;
}

// ---- Flash ----

void GbaBackupMemory::configure_flash(uint64_t size) {
    if (size == 65536) {
        flash_size = 65536;
        flash_banks = 1;
        flash_device_id = 0x1C;
    } else {
        flash_size = 131072;
        flash_banks = 2;
        flash_device_id = 0x09;
    }
    flash_manufacturer_id = 0xC2;
    flash_state = 0;
    flash_id_mode = false;
    flash_bank = 0;
    flash_enabled = true;
    dirty = false;
    flash.assign(flash_size, 0xFF);
}

bool GbaBackupMemory::load_flash(const uint8_t* data, uint64_t length) {
    if (!flash_enabled || (!data && length != 0) || length > flash_size) return false;
    flash.assign(flash_size, 0xFF);
    if (length) std::memcpy(flash.data(), data, length);
    flash_bank = 0;
    flash_state = 0;
    flash_id_mode = false;
    dirty = false;
    return true;
}

std::vector<uint8_t> GbaBackupMemory::flash_contents() const {
    if (!flash_enabled) return {};
    return flash;
}

void GbaBackupMemory::write_flash(uint32_t offset, uint8_t v) {
    if (!flash_enabled) return;
    const uint32_t a = offset & 0xFFFFu;
    if (v == 0xF0 && flash_state != 6) {
        flash_state = 0;
        flash_id_mode = false;
        return;
    }
    const uint64_t bank_base = static_cast<uint64_t>(flash_bank) * 65536u;
    uint8_t next = 0;
    switch (flash_state) {
    case 0:
        next = (a == 0x5555 && v == 0xAA) ? 1 : 0;
        break;
    case 1:
        next = (a == 0x2AAA && v == 0x55) ? 2 : 0;
        break;
    case 2:
        if (a == 0x5555) {
            switch (v) {
            case 0x80: next = 3; break;
            case 0x90: flash_id_mode = true; break;
            case 0xA0: next = 6; break;
            case 0xB0: next = 7; break;
            default: break;
            }
        }
        break;
    case 3:
        next = (a == 0x5555 && v == 0xAA) ? 4 : 0;
        break;
    case 4:
        next = (a == 0x2AAA && v == 0x55) ? 5 : 0;
        break;
    case 5:
        if (a == 0x5555 && v == 0x10) {
            std::fill(flash.begin(), flash.end(), 0xFF);
            ++change_count;
            dirty = true;
        } else if (v == 0x30) {
            uint64_t start = bank_base + (a & 0xF000u);
            uint64_t stop = std::min<uint64_t>(start + 4096, std::min<uint64_t>(flash_size, flash.size()));
            for (uint64_t p = start; p < stop; ++p) flash[p] = 0xFF;
            ++change_count;
            dirty = true;
        }
        break;
    case 6: {
        uint64_t p = bank_base + a;
        if (p < flash_size && p < flash.size() && flash[p] != v) {
            flash[p] = v;
            ++change_count;
            dirty = true;
        }
        break;
    }
    case 7:
        flash_bank = flash_banks <= 1 ? 0 : static_cast<uint8_t>(v & (flash_banks - 1));
        break;
    default:
        break;
    }
    flash_state = next;
}

bool GbaBackupMemory::state_valid() const {
    // EEPROM: the storage is fixed; the configured size and its derived fields must agree.
    if (eeprom_size > kEepromCapacity) return false;
    if (eeprom_enabled) {
        if (eeprom_size == 0) return false;
        if (eeprom_address_bits != (eeprom_size > 512 ? 14u : 6u)) return false;
        if (eeprom_block_mask != static_cast<uint32_t>(eeprom_size / 8) - 1) return false;
    } else if (eeprom_address_bits != 0 && eeprom_address_bits != 6 && eeprom_address_bits != 14) {
        return false;
    }
    if (eeprom_bits.size() > eeprom_address_bits + 66u) return false;
    for (uint8_t b : eeprom_bits)
        if (b > 1) return false;
    if (eeprom_read_bit > 67 || eeprom_read_base % 8 != 0 || eeprom_read_base >= kEepromCapacity) return false;
    if (!eeprom_reading && eeprom_read_bit != 0) return false;
    // Flash.
    if (flash_state > 7) return false;
    if (flash_enabled) {
        if (flash_size != 65536 && flash_size != 131072) return false;
        if (flash_banks != flash_size / 65536) return false;
        if (flash.size() != flash_size) return false;
    } else {
        if (flash_banks != 1 && flash_banks != 2) return false;
        if (!flash.empty() && flash.size() != flash_size) return false;
        if (flash_size != 0 && flash_size != 65536 && flash_size != 131072) return false;
    }
    if (flash_bank >= flash_banks) return false;
    // SRAM.
    if (sram_enabled) {
        if (sram_size != 32768 && sram_size != 65536) return false;
        if (sram.size() != sram_size) return false;
    } else {
        if (sram_size != 0 && sram_size != 32768 && sram_size != 65536) return false;
        if (!sram.empty() && sram.size() != sram_size) return false;
    }
    return true;
}

}  // namespace gba
