// The cartridge's save type and size, from the image's save-library marker, the per-game file
// (save.type, save.size) and VANTOR_SAVE_TYPE, in rising precedence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "gba/cart/save_type.h"

namespace vantor {

enum class SaveConfigSource : int32_t { rom_signature = 0, game_config = 1, environment = 2 };

struct SaveConfig {
    gba::SaveType type = gba::SaveType::Unknown;
    uint64_t size = 0;
    SaveConfigSource source = SaveConfigSource::rom_signature;
};

bool save_type_from_name(const std::string& name, gba::SaveType* out);
uint64_t default_save_size(gba::SaveType type);
bool save_size_valid(gba::SaveType type, uint64_t size);
const char* save_config_source_name(SaveConfigSource source);
bool resolve_save_config(gba::SaveType detected, std::optional<gba::SaveType> configured, uint64_t configured_size,
                         const std::optional<std::string>& env_save_type, SaveConfig* out, std::string* error);

}  // namespace vantor
