// Save-type detection: the cartridge's save library leaves an ASCII marker ("SRAM_V",
// "FLASH1M_V", ...) in the image; the first one at a word-aligned offset decides the type.
#pragma once

#include <cstdint>
#include <string>

#include "gba/cart/save_type.h"

namespace gba {

// Display text: "unknown", "SRAM", "Flash 64KB (512 Kbit)", "Flash 128KB (1 Mbit)", "EEPROM", else "?".
const char* save_type_name(SaveType type);

// On a match stores the marker's offset and text (without version digits) where given; without a
// match both outputs are untouched and the result is SaveType::Unknown.
SaveType detect_save_type(const uint8_t* image, uint64_t size, int32_t* offset_out, std::string* marker_out);
// Unknown for a null image or one of 15 bytes or fewer, else detect_save_type.
SaveType detect_save_type_guarded(const uint8_t* image, uint64_t size, int32_t* offset_out,
                                  std::string* marker_out);

}  // namespace gba
