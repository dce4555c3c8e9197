/*
 * Derives the paths of savestate slots, the suspend state and the suspend marker through one
 * shared helper, so one setting moves them all together, and deletes the marker.
 */
#include "persistence/files/state_naming.h"

namespace vantor {
namespace {
// For rom_path "a/game.gba" and slot 3 the result is "a/game.state3", since just the last
// extension is replaced; with state_dir "s" it is "s/state3".
std::string name_for(const StatePaths& paths, const std::string& in_dir, const std::string& extension) {
    if (!paths.state_dir.empty()) return (std::filesystem::path(paths.state_dir) / in_dir).string();
    std::filesystem::path p(paths.rom_path);
    p.replace_extension(extension);
    return p.string();
}
}  // namespace

std::string state_slot_path(const StatePaths& paths, int32_t slot) {
    std::string n = std::to_string(slot);
    return name_for(paths, "state" + n, ".state" + n);
}

std::string suspend_state_path(const StatePaths& paths) { return name_for(paths, "suspend.state", ".suspend.state"); }

std::string suspend_pending_path(const StatePaths& paths) {
    return name_for(paths, "suspend.pending", ".suspend.pending");
}

void clear_suspend_pending(const StatePaths& paths) {
    std::error_code ec;
    std::filesystem::remove(suspend_pending_path(paths), ec);
}

void utf8_to_native_path(std::filesystem::path& out, const char* utf8, size_t length) {
    out = std::filesystem::path(std::string(utf8, length));
}

}  // namespace vantor
