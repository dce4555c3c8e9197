/*
 * Decides which save hardware the cartridge has and how many bytes it holds. resolve_save_config
 * picks a type from the strongest source present, then checks the configured size against that
 * type or fills in the default size. The remaining functions supply its name parsing, size rules
 * and message text.
 */
#include "driver/save_config.h"

#include "driver/run_config.h"
#include "gba/image/save_type_detect.h"

namespace vantor {

// Matching ignores case, and out is written only on success. Unknown cannot be selected by name.
bool save_type_from_name(const std::string& name, gba::SaveType* out) {
    if (!out) return false;
    std::string n = ascii_lower(name);
    gba::SaveType t;
    if (n == "sram") t = gba::SaveType::Sram;
    else if (n == "flash512") t = gba::SaveType::Flash64K;
    else if (n == "flash1m") t = gba::SaveType::Flash128K;
    else if (n == "eeprom") t = gba::SaveType::Eeprom;
    else return false;
    *out = t;
    return true;
}

uint64_t default_save_size(gba::SaveType type) {
    switch (type) {
    case gba::SaveType::Sram: return 32768;
    case gba::SaveType::Flash64K: return 65536;
    case gba::SaveType::Flash128K: return 131072;
    case gba::SaveType::Eeprom: return 8192;
    default: return 0;
    }
}

bool save_size_valid(gba::SaveType type, uint64_t size) {
    switch (type) {
    case gba::SaveType::Unknown: return size == 0;
    // EEPROM chips come in two capacities, so this type alone accepts a size other than its
    // default.
    case gba::SaveType::Eeprom: return size == 512 || size == 8192;
    case gba::SaveType::Sram:
    case gba::SaveType::Flash64K:
    case gba::SaveType::Flash128K: return size == default_save_size(type);
    }
    return false;
}

const char* save_config_source_name(SaveConfigSource source) {
    switch (source) {
    case SaveConfigSource::rom_signature: return "rom-signature";
    case SaveConfigSource::game_config: return "game-config";
    case SaveConfigSource::environment: return "environment";
    }
    return "unknown";
}

namespace {
// Message text for the sizes save_size_valid accepts; the two must be changed together.
const char* expected_sizes(gba::SaveType type) {
    switch (type) {
    case gba::SaveType::Sram: return "32768";
    case gba::SaveType::Flash64K: return "65536";
    case gba::SaveType::Flash128K: return "131072";
    case gba::SaveType::Eeprom: return "512 or 8192";
    default: return "0";
    }
}
}  // namespace

// The result is built in a local, so a failure leaves out untouched. The recorded source describes
// where the type came from, not the size.
bool resolve_save_config(gba::SaveType detected, std::optional<gba::SaveType> configured, uint64_t configured_size,
                         const std::optional<std::string>& env_save_type, SaveConfig* out, std::string* error) {
    auto fail = [&](std::string text) {
        if (error) *error = std::move(text);
        return false;
    };
    if (!out) return fail("save configuration output is null");
    SaveConfig r;
    if (configured) {
        r.type = *configured;
        r.source = SaveConfigSource::game_config;
    } else {
        r.type = detected;
        r.source = SaveConfigSource::rom_signature;
    }
    // Replaces the type but not the configured size: with a configured size of 65536, "sram" fails
    // because it needs 32768.
    if (env_save_type) {
        gba::SaveType t;
        if (!save_type_from_name(*env_save_type, &t))
            return fail("unknown VANTOR_SAVE_TYPE=\"" + *env_save_type + "\" (expected sram|eeprom|flash512|flash1m)");
        r.type = t;
        r.source = SaveConfigSource::environment;
    }
    // Zero means no size was configured, so EEPROM without one becomes 8192 bytes.
    if (configured_size != 0) {
        if (!save_size_valid(r.type, configured_size))
            return fail("save size " + std::to_string(configured_size) + " is incompatible with " +
                        gba::save_type_name(r.type) + " (expected " + expected_sizes(r.type) + ")");
        r.size = configured_size;
    } else {
        r.size = default_save_size(r.type);
    }
    *out = r;
    return true;
}

}  // namespace vantor
