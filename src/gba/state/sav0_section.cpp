// The SAV0 savestate section: the whole state of the cartridge backup memory.
#include <algorithm>
#include <cstring>

#include "gba/cart/gba_backup_memory.h"
#include "persistence/savestate/snapshot_cursor.h"

namespace gba {
namespace {

void put_run(std::vector<uint8_t>& out, const std::vector<uint8_t>& run) {
    snapshot_put_u32(out, static_cast<uint32_t>(run.size()));
    snapshot_put_bytes(out, run.data(), run.size());
}

// A counted byte run. The count is checked against the sizes the run can have and against the
// bytes left before anything is resized, so a crafted count can neither force a huge allocation
// nor read past the payload. A refused run is left empty and clears the ok flag.
void get_run(SnapshotCursor& c, std::vector<uint8_t>& run, uint8_t fill, bool (*allowed)(uint32_t)) {
    if (c.at_end()) {
        c.ok = false;
        run.clear();
        return;
    }
    const uint32_t count = c.u32();
    if (!c.ok || !allowed(count) || count > c.remaining()) {
        c.ok = false;
        run.clear();
        return;
    }
    run.assign(count, fill);
    c.block(run.data(), count);
}

bool request_bits_count(uint32_t n) { return n <= 80; }
bool flash_count(uint32_t n) { return n == 0 || n == 65536 || n == 131072; }
bool sram_count(uint32_t n) { return n == 0 || n == 32768 || n == 65536; }

}  // namespace

void GbaBackupMemory::save_state(std::vector<uint8_t>& out) const {
    out.reserve(out.size() + 8258 + eeprom_bits.size() + flash.size() + sram.size());
    snapshot_put_bool(out, eeprom_enabled);
    snapshot_put_bool(out, dirty);
    snapshot_put_u64(out, eeprom_size);
    snapshot_put_u32(out, eeprom_address_bits);
    snapshot_put_u32(out, eeprom_block_mask);
    snapshot_put_bytes(out, eeprom.data(), eeprom.size());
    put_run(out, eeprom_bits);
    snapshot_put_bool(out, eeprom_reading);
    snapshot_put_u32(out, eeprom_read_base);
    snapshot_put_u32(out, eeprom_read_bit);
    snapshot_put_bool(out, flash_enabled);
    snapshot_put_u64(out, flash_size);
    snapshot_put_u32(out, flash_banks);
    snapshot_put_u8(out, flash_manufacturer_id);
    snapshot_put_u8(out, flash_device_id);
    snapshot_put_u8(out, flash_state);
    snapshot_put_bool(out, flash_id_mode);
    snapshot_put_u8(out, flash_bank);
    put_run(out, flash);
    snapshot_put_bool(out, sram_enabled);
    snapshot_put_u64(out, sram_size);
    put_run(out, sram);
}

void GbaBackupMemory::read_state_fields(SnapshotCursor& c) {
    eeprom_enabled = c.boolean();
    dirty = c.boolean();
    eeprom_size = c.u64();
    eeprom_address_bits = c.u32();
    eeprom_block_mask = c.u32();
    c.block(eeprom.data(), eeprom.size());
    get_run(c, eeprom_bits, 0, request_bits_count);
    eeprom_reading = c.boolean();
    eeprom_read_base = c.u32();
    eeprom_read_bit = c.u32();
    if (c.at_end()) return;  // a payload that stops after the EEPROM part
    flash_enabled = c.boolean();
    flash_size = c.u64();
    flash_banks = c.u32();
    flash_manufacturer_id = c.u8();
    flash_device_id = c.u8();
    flash_state = c.u8();
    flash_id_mode = c.boolean();
    flash_bank = c.u8();
    get_run(c, flash, 0xFF, flash_count);
    if (c.at_end()) return;  // a payload that stops after the Flash part
    sram_enabled = c.boolean();
    sram_size = c.u64();
    get_run(c, sram, 0xFF, sram_count);
}

void GbaBackupMemory::adopt_state(GbaBackupMemory&& decoded) {
    const uint64_t changes = change_count;
    *this = std::move(decoded);
    change_count = changes;
}

void GbaBackupMemory::load_state(SnapshotCursor& c) {
    GbaBackupMemory scratch = *this;
    scratch.read_state_fields(c);
    if (!c.ok || !scratch.state_valid()) {
        c.ok = false;
        return;
    }
    adopt_state(std::move(scratch));
}

}  // namespace gba
