#include "gba/cart/gba_rom_mapper.h"

#include <algorithm>

#include "persistence/savestate/snapshot_cursor.h"

namespace gba {

void GbaRomMapper::clear_registers() {
    std::fill(std::begin(mappings), std::end(mappings), 0u);
    maps = 0;
    highest_physical_end = 0;
    command = 0;
    physical_offset = 0;
    virtual_offset = 0;
    size = 0x1000;
}

void GbaRomMapper::power_on_mapping() {
    // The state a mapping of 0x1000 bytes from image offset 0x200 to aperture 0x1000 leaves.
    for (int i = 0; i < 8; ++i) mappings[i] = static_cast<uint32_t>(i) * 0x200u;
    for (int i = 8; i < 16; ++i) mappings[i] = static_cast<uint32_t>(i - 7) * 0x200u;
    physical_offset = 0x200;
    virtual_offset = 0x1000;
    highest_physical_end = 0x1200;
}

void GbaRomMapper::configure(const uint8_t* image, uint64_t image_size) {
    rom_size = image_size;
    enabled = image && image_size > 0x2000000u && image[0xAC] == 'M';
    reset();
}

void GbaRomMapper::reset() {
    clear_registers();
    if (enabled) power_on_mapping();
}

bool GbaRomMapper::map(bool count) {
    if ((virtual_offset & ~0x1E00u) != 0 || (size & ~0x1E00u) != 0 || size == 0 ||
        virtual_offset + size - 1 >= kAperture)
        return false;
    const uint32_t first = virtual_offset / kPageSize;
    const uint32_t last = (virtual_offset + size) / kPageSize;
    for (uint32_t i = first; i < last; ++i) mappings[i] = physical_offset + kPageSize * (i - first);
    uint64_t end = static_cast<uint64_t>(physical_offset) + size;
    uint32_t end32 = end > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(end);
    highest_physical_end = std::max(highest_physical_end, end32);
    if (count) ++maps;
    return true;
}

bool GbaRomMapper::commit() { return map(false); }

void GbaRomMapper::write_register(uint32_t reg, uint32_t value) {
    switch (reg) {
    case 0x00:
        command = value;
        if ((command & ~0x10u) == 1) map(true);
        break;
    case 0x04: physical_offset = value & 0x3FFFFFFu; break;
    case 0x08: virtual_offset = value & 0x7FFFFFu; break;
    case 0x0C:
        if (value != 0) size = value << 9;
        break;
    default: break;
    }
}

void GbaRomMapper::write32(uint32_t address, uint32_t value) {
    if (!enabled || !is_register(address)) return;
    write_register(address & 0x3Cu, value);
}

void GbaRomMapper::write16(uint32_t address, uint16_t value) {
    if (!enabled || !is_register(address)) return;
    switch (address & 0x3Cu) {
    case 0x00:
        command = (command & 0xFFFF0000u) | value;
        if ((command & ~0x10u) == 1) map(true);
        break;
    case 0x04: physical_offset = (physical_offset & 0x3FF0000u) | value; break;
    case 0x08: virtual_offset = (virtual_offset & 0x7F0000u) | value; break;
    case 0x0C: {
        uint32_t v = (size & 0xFFFF0000u) | value;
        if (v != 0) size = v << 9;
        break;
    }
    default: break;
    }
}

void GbaRomMapper::save_state(std::vector<uint8_t>& out) const {
    snapshot_put_bool(out, enabled);
    snapshot_put_u64(out, rom_size);
    snapshot_put_u32(out, command);
    snapshot_put_u32(out, physical_offset);
    snapshot_put_u32(out, virtual_offset);
    snapshot_put_u32(out, size);
    snapshot_put_u32(out, maps);
    snapshot_put_u32(out, highest_physical_end);
    for (uint32_t m : mappings) snapshot_put_u32(out, m);
}

void GbaRomMapper::load_state(SnapshotCursor& c) {
    bool saved_enabled = c.boolean();
    uint64_t saved_rom_size = c.u64();
    command = c.u32();
    physical_offset = c.u32();
    virtual_offset = c.u32();
    size = c.u32();
    maps = c.u32();
    highest_physical_end = c.u32();
    // The page table is a fixed array: whole or not at all.
    uint8_t raw[kPages * 4];
    c.block(raw, sizeof raw);
    for (int i = 0; i < kPages; ++i)
        mappings[i] = static_cast<uint32_t>(raw[4 * i]) | static_cast<uint32_t>(raw[4 * i + 1]) << 8 |
                      static_cast<uint32_t>(raw[4 * i + 2]) << 16 | static_cast<uint32_t>(raw[4 * i + 3]) << 24;
    // The saved image size is only compared, never adopted.
    enabled = saved_enabled && saved_rom_size == rom_size && rom_size > 0x2000000u;
    if (!enabled) {
        clear_registers();
        return;
    }
    // A page entry that points outside the image would read the empty-bus pattern; that is
    // harmless, translate() bounds-checks every access.
}

}  // namespace gba
