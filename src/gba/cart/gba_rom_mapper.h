// Page mapper for cartridge images larger than the 32 MiB the cartridge windows address: four
// registers at 0x08800100 map any 512-byte-aligned stretch of the image into the first 8 KiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct SnapshotCursor;

namespace gba {

class GbaRomMapper {
public:
    static constexpr uint32_t kAperture = 0x2000;
    static constexpr uint32_t kPageSize = 512;
    static constexpr int kPages = 16;
    static constexpr size_t kStateSize = 97;

    void configure(const uint8_t* image, uint64_t size);
    void reset();
    // Cartridge offset (address & 0x1FFFFFF) to image offset; false outside the image.
    bool translate(uint64_t offset, uint64_t size, uint64_t* out) const {
        if (!out || size == 0) return false;
        if (enabled && offset < kAperture) offset = mappings[offset / kPageSize] + offset % kPageSize;
        if (offset > rom_size || rom_size - offset < size) return false;
        *out = offset;
        return true;
    }
    static bool is_register(uint32_t address) { return (address & 0x1FFFF00u) == 0x800100u; }
    void write16(uint32_t address, uint16_t value);
    void write32(uint32_t address, uint32_t value);
    void write_register(uint32_t reg, uint32_t value);
    bool commit();

    void save_state(std::vector<uint8_t>& out) const;
    void load_state(SnapshotCursor& cursor);

    // Fields, in this order.
    bool enabled = false;
    uint64_t rom_size = 0;
    uint32_t command = 0;
    uint32_t physical_offset = 0;
    uint32_t virtual_offset = 0;
    uint32_t size = 0;
    uint32_t maps = 0;
    uint32_t highest_physical_end = 0;
    uint32_t mappings[kPages] = {};

private:
    void clear_registers();
    void power_on_mapping();
    bool map(bool count);
};

}  // namespace gba
