// The front's road to the game's mod catalog. A program built with the mod system opens the
// real catalog; one built without it answers that mods are unavailable.
#include <filesystem>
#include <string>

#include "front/launcher_front_api.h"
#if defined(VANTOR_LAUNCHER_HAS_MODS)
#include "mods/catalog_open.h"
#endif

namespace vantor::launcher {

const CorvaneLauncherCModProvider* open_mod_catalog(const std::string& mods_folder, const char* game_id,
                                                    const char* expected_rom_sha1, std::string* error) {
#if defined(VANTOR_LAUNCHER_HAS_MODS)
    std::string why;
    if (::mod_catalog_open(std::filesystem::path(mods_folder), game_id ? game_id : "",
                           expected_rom_sha1 ? expected_rom_sha1 : "", &why))
        return ::gba_mod_catalog();
    if (error) *error = why.empty() ? "the mod catalog could not be opened" : why;
    return nullptr;
#else
    (void)mods_folder;
    (void)game_id;
    (void)expected_rom_sha1;
    if (error) *error = "the mod catalog is not part of this build";
    return nullptr;
#endif
}

}  // namespace vantor::launcher
