/*
 * Both answers come from the run's own objects: the folder from the configuration alone, the cheat
 * report from `Run::mods`, with names added only in builds that have the mod catalog header.
 */
#include "driver/run_debug.h"

#include <filesystem>
#include <system_error>

#if __has_include("mods/mod_catalog.h")
#include "mods/mod_catalog.h"
#define VANTOR_DEBUG_HAS_MODS 1
#endif

namespace vantor {

std::string debug_state_folder(const RunConfig& c) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!c.state_dir.empty()) {
        // The error-code overload doesn't throw, so a folder that can't be made is still returned.
        fs::create_directories(c.state_dir, ec);
        return c.state_dir;
    }
    const fs::path rom = fs::absolute(c.rom_path, ec);
    return rom.has_parent_path() ? rom.parent_path().string() : std::string(".");
}

ModCheatsState debug_mod_cheats(const Run& r) {
    ModCheatsState s;
    s.active = r.mods.cheats_active;
    s.frames_applied = r.mods.frames_applied.load(std::memory_order_relaxed);
#if defined(VANTOR_DEBUG_HAS_MODS)
    if (s.active) s.names = gba_mod_active_cheat_names();
#endif
    return s;
}

}  // namespace vantor
