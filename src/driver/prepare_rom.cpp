/*
 * Lets the profile's callback rewrite the cartridge image in place, then turns the returned status
 * into one of three outcomes. Status 0 leaves sha1 as the caller had it, 1 replaces it with the
 * digest of the resulting image, and 3 also requires that digest to name one entry of the compiled
 * catalog. Both outputs are written last, so a failure leaves sha1 untouched and chosen null,
 * though the image may already have changed.
 */
#include "driver/prepare_rom.h"

#include <cstring>

#include "gba/image/checksum.h"

namespace vantor {

bool prepare_rom_image(const RunOptions& profile, std::vector<uint8_t>& image, std::string* sha1,
                       std::string* error, const CompiledProgramProfile** chosen) {
    auto fail = [&](const char* text) {
        if (error) *error = text;
        return false;
    };
    if (chosen) *chosen = nullptr;
    if (!profile.prepare_rom_data) return true;
    if (!sha1 || image.size() < 192) return fail("Invalid cartridge image for ROM preparation");
    uint8_t header[192];
    std::memcpy(header, image.data(), sizeof header);
    const char* message = nullptr;
    const RomPrepareStatus status = profile.prepare_rom_data(image.data(), image.size(), &message, error);
    const int32_t code = static_cast<int32_t>(status);
    // Status 2 is refused like an unknown one. The header is compared even on status 0, and fail
    // replaces any error text the callback wrote itself.
    if ((code != 0 && code != 1 && code != 3) || std::memcmp(header, image.data(), sizeof header) != 0)
        return fail(message ? message : "Invalid preparation result or modified cartridge header");
    if (code == 0) return true;
    const std::string digest = gba::sha1_hex(gba::sha1_digest(image.data(), image.size()));
    if (code == 1) {
        *sha1 = digest;
        return true;
    }
    if (!chosen || !profile.compiled_profiles) return fail("Prepared image has no compiled native program catalog");
    if (profile.compiled_profile_count == 0) return fail("Prepared cartridge has no exact compiled native program");
    const CompiledProgramProfile* match = nullptr;
    for (uint64_t i = 0; i < profile.compiled_profile_count; ++i) {
        const CompiledProgramProfile& e = profile.compiled_profiles[i];
        if (!e.prepared_sha1 || digest != e.prepared_sha1) continue;
        // The loop runs on after a match because a second entry with the same digest makes the
        // choice ambiguous.
        if (match || !e.program || !e.program->table || uint32_t(e.program->table_count) == 0)
            return fail("Invalid or ambiguous compiled native program profile");
        if (!e.save_namespace || !*e.save_namespace)
            return fail("Compiled native program requires a battery-save namespace");
        for (const char* p = e.save_namespace; *p; ++p) {
            bool ok = (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '-';
            if (!ok) return fail("Invalid compiled native program save namespace");
        }
        match = &e;
    }
    if (!match) return fail("Prepared cartridge has no exact compiled native program");
    *chosen = match;
    *sha1 = digest;
    return true;
}

}  // namespace vantor
