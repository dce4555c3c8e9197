/*
 * Reads the fixed fields at the start of a cartridge image into a report and runs the save-type
 * scan over the whole image. The fields are filled before the verdict, so a rejected image still
 * shows its title, codes and checksums; a null or too short one returns early with defaults.
 */
#include "gba/image/rom_header.h"

#include "gba/image/save_type_detect.h"

namespace gba {

RomHeaderReport validate_rom_header(const uint8_t* image, uint64_t size) {
    RomHeaderReport r;
    if (!image || size < 0xC0) {
        r.error = "rom smaller than header (need at least 0xC0 bytes)";
        return r;
    }
    r.entry_word = uint32_t(image[0]) | (uint32_t(image[1]) << 8) | (uint32_t(image[2]) << 16) |
                   (uint32_t(image[3]) << 24);
    // Condition 0xE means "always", and 5 in bits 25 to 27 is the branch class. Bit 24 is not
    // tested, so BL passes as well as B.
    if ((r.entry_word >> 28) == 0xE && ((r.entry_word >> 25) & 7) == 5) {
        r.entry_is_branch = true;
        // Shifting up and back sign-extends the 24-bit word offset. 0xEA00002E gives 0x08000008 +
        // 0x2E * 4 = 0x080000C0; the 8 is the ARM pipeline's lead.
        int32_t offset = static_cast<int32_t>(r.entry_word << 8) >> 8;
        r.entry_target = 0x08000008u + static_cast<uint32_t>(offset) * 4u;
    }
    int zeros = 0, ones = 0;
    for (int i = 0x04; i <= 0x9F; ++i) {
        zeros += image[i] == 0x00;
        ones += image[i] == 0xFF;
    }
    r.logo_plausible = zeros <= 140 && ones <= 140;
    int end = 0xAC;
    while (end > 0xA0 && (image[end - 1] == 0x00 || image[end - 1] == 0x20)) --end;
    r.title.assign(reinterpret_cast<const char*>(image + 0xA0), end - 0xA0);
    r.game_code.assign(reinterpret_cast<const char*>(image + 0xAC), 4);
    r.maker_code.assign(reinterpret_cast<const char*>(image + 0xB0), 2);
    r.fixed_byte = image[0xB2];
    r.unit_code = image[0xB3];
    r.software_version = image[0xBC];
    r.header_checksum = image[0xBD];
    uint32_t sum = 0x19;
    for (int i = 0xA0; i <= 0xBC; ++i) sum += image[i];
    r.computed_checksum = static_cast<uint8_t>(0u - sum);
    r.checksum_matches = r.header_checksum == r.computed_checksum;
    r.save_type = detect_save_type(image, size, &r.save_marker_offset, &r.save_marker);
    if (!r.entry_is_branch) {
        r.error = "entry word is not an ARM B/BL";
    } else if (r.fixed_byte != 0x96) {
        r.error = "fixed byte 0xB2 != 0x96";
    } else if (r.unit_code != 0) {
        r.error = "main unit code != 0";
    } else {
        r.ok = true;
    }
    return r;
}

}  // namespace gba
