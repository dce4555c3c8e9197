// The kind of backup memory a cartridge carries.
#pragma once

#include <cstdint>

namespace gba {

enum class SaveType : uint32_t {
    Unknown = 0,
    Sram = 1,
    Flash64K = 2,
    Flash128K = 3,
    Eeprom = 4,
};

}  // namespace gba
