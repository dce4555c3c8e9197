// Cartridge header check. Lenient: only the size, the entry branch, the fixed byte and the unit
// code fail it; checksum and logo are reported, never enforced.
#pragma once

#include <cstdint>
#include <string>

#include "gba/cart/save_type.h"

namespace gba {

struct RomHeaderReport {
    uint32_t entry_word = 0;
    uint32_t entry_target = 0;
    bool entry_is_branch = false;
    std::string title;
    std::string game_code;
    std::string maker_code;
    uint8_t fixed_byte = 0;
    uint8_t unit_code = 0;
    uint8_t software_version = 0;
    uint8_t header_checksum = 0;
    uint8_t computed_checksum = 0;
    bool checksum_matches = false;
    bool logo_plausible = false;
    SaveType save_type = SaveType::Unknown;
    int32_t save_marker_offset = 0;
    std::string save_marker;
    bool ok = false;
    std::string error;
};

// `image` is the whole cartridge image (may be null), `size` its length in bytes.
RomHeaderReport validate_rom_header(const uint8_t* image, uint64_t size);

}  // namespace gba
