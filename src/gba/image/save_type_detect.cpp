/*
 * Maps the first marker text found in a cartridge image to a save type, and save types to display
 * text. The scan steps through word-aligned offsets and tries the whole marker table at each one,
 * so the lowest offset wins.
 */
#include "gba/image/save_type_detect.h"

#include <cstring>

namespace gba {
namespace {
struct Marker {
    const char* text;
    size_t length;
    SaveType type;
};
// No marker is a prefix of another, so table order cannot change the result: "FLASH_V" and
// "FLASH1M_V" already differ at the sixth character.
constexpr Marker kMarkers[] = {
    {"EEPROM_V", 8, SaveType::Eeprom},      {"SRAM_F_V", 8, SaveType::Sram},
    {"SRAM_V", 6, SaveType::Sram},          {"FLASH1M_V", 9, SaveType::Flash128K},
    {"FLASH512_V", 10, SaveType::Flash64K}, {"FLASH_V", 7, SaveType::Flash64K},
};
}  // namespace

const char* save_type_name(SaveType type) {
    switch (type) {
    case SaveType::Unknown: return "unknown";
    case SaveType::Sram: return "SRAM";
    case SaveType::Flash64K: return "Flash 64KB (512 Kbit)";
    case SaveType::Flash128K: return "Flash 128KB (1 Mbit)";
    case SaveType::Eeprom: return "EEPROM";
    }
    return "?";
}

SaveType detect_save_type(const uint8_t* image, uint64_t size, int32_t* offset_out, std::string* marker_out) {
    if (!image || size <= 16) return SaveType::Unknown;
    // Visit word-aligned p while p + 16 < size; every marker (at most 10 bytes) then fits.
    for (uint64_t p = 0; p + 16 < size; p += 4) {
        for (const Marker& m : kMarkers) {
            if (std::memcmp(image + p, m.text, m.length) == 0) {
                if (offset_out) *offset_out = static_cast<int32_t>(p);
                if (marker_out) *marker_out = m.text;
                return m.type;
            }
        }
        // The same test as the loop condition for the next p, taken early: with size 20 only
        // offset 0 is examined.
        if (p + 20 >= size) break;
    }
    return SaveType::Unknown;
}

SaveType detect_save_type_guarded(const uint8_t* image, uint64_t size, int32_t* offset_out,
                                  std::string* marker_out) {
    // A size of 16 passes here but is still refused by detect_save_type.
    if (!image || size <= 15) return SaveType::Unknown;
    return detect_save_type(image, size, offset_out, marker_out);
}

}  // namespace gba
