// Preparation of the cartridge image in memory by the game profile's callback, held to its
// contract (same size, same 192-byte header, a known status), and the choice of the compiled
// program built for a prepared image.
#pragma once

#include <string>
#include <vector>

#include "driver/run_options.h"
#include "runtime/runtime_abi.h"

namespace vantor {

struct CompiledProgramProfile {
    const char* prepared_sha1;  // 40 lower-case hex digits; entries without it are skipped
    const NativeProgramTables* program;
    const char* save_namespace;  // a-z, 0-9 and '-'
};

bool prepare_rom_image(const RunOptions& profile, std::vector<uint8_t>& image, std::string* sha1,
                       std::string* error, const CompiledProgramProfile** chosen);

}  // namespace vantor
