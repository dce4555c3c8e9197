// Where savestate slots, the suspend state and the suspend marker live: in the state directory
// when one is configured, else beside the cartridge image with its extension replaced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vantor {

struct StatePaths {
    std::string state_dir;  // --state-dir, empty when not given
    std::string rom_path;   // the resolved cartridge image path
};

std::string state_slot_path(const StatePaths& paths, int32_t slot);
std::string suspend_state_path(const StatePaths& paths);
std::string suspend_pending_path(const StatePaths& paths);
// Deletes the suspend marker; a missing file or a failed deletion is ignored.
void clear_suspend_pending(const StatePaths& paths);
void utf8_to_native_path(std::filesystem::path& out, const char* utf8, size_t length);

}  // namespace vantor
