// What only the game knows, handed to the launcher library: the descriptor's GBA fields, the
// BIOS check and the save path of a chosen cartridge.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "driver/run_config.h"
#include "front/launcher_front_api.h"
#include "gba/image/gba_bios.h"

namespace vantor::launcher {

// Sets just the fields that are the same for each GBA game. The rest keeps its value, so
// describe_front_host zeroes the descriptor before calling this and adds the game's own fields
// after it.
void fill_gba_host_descriptor(CorvaneLauncherCHost* host) {
    if (!host) return;
    host->platform_name = "GAME BOY ADVANCE";
    host->platform_id = "gba";
    host->file_noun = "ROM";
    host->player_count = 1;
    host->screen_model_available = 1;
    host->needs_bios = 1;
    host->integer_scale_available = 1;
    host->scanlines_available = 1;
}

// The return value says whether a result was filled in, not whether the BIOS passed: it is 0 just
// for a null result. The verdict is result->usable, which the memset leaves at 0 for an empty path
// or a failed load.
int verify_bios_file(const char* path, CorvaneLauncherCBiosCheck* result, int32_t, CorvaneLauncherCBiosCheck*) {
    if (!result) return 0;
    std::memset(result, 0, sizeof *result);
    if (!path || !*path) {
        std::snprintf(result->message, sizeof result->message, "%s", "Game Boy Advance BIOS required (16 KB).");
        return 1;
    }
    auto bios = std::make_unique<gba::GbaBios>();
    std::string expected = vantor::builtin_bios_sha1();
    std::string error;
    if (bios->load_file(path, expected, &error)) {
        result->usable = 1;
        std::snprintf(result->message, sizeof result->message, "%s", "BIOS verified: the one this program was built with (16 KB).");
    } else {
        std::snprintf(result->message, sizeof result->message, "%s",
                      error.empty() ? "Invalid Game Boy Advance BIOS." : error.c_str());
    }
    return 1;
}

// The returned text belongs to the context and lasts until the next call replaces ctx->result or
// the context goes away. Null means no save path could be settled.
const char* save_path_for_rom(void* context, const char* rom_path) {
    auto* ctx = static_cast<SavePathContext*>(context);
    if (!ctx) return nullptr;
    // A configured path wins over the ROM's name and any mod suffix.
    if (!ctx->configured.empty()) return ctx->configured.c_str();
    if (!rom_path || !*rom_path) return nullptr;
    std::string suffix;
    const vantor::RunOptions* game = ctx->game;
    const CorvaneLauncherCModProvider* mods = ctx->mods;
    if (mods && game && game->mod_save_names) {
        for (int32_t i = 0; i < game->mod_save_name_count; ++i) {
            const vantor::ModSaveName& e = game->mod_save_names[i];
            if (!e.package_id || !e.feature_id) continue;
            int count = mods->mod_feature_count ? mods->mod_feature_count(mods->context) : 0;
            for (int f = 0; f < count; ++f) {
                CorvaneLauncherCModFeature feature;
                std::memset(&feature, 0, sizeof feature);
                if (!mods->mod_get_feature || !mods->mod_get_feature(mods->context, f, &feature)) return nullptr;
                // Terminates both ids before strcmp reads them, even if the provider filled the
                // arrays to the end.
                feature.package_id[sizeof feature.package_id - 1] = 0;
                feature.feature_id[sizeof feature.feature_id - 1] = 0;
                if (!feature.enabled || std::strcmp(feature.package_id, e.package_id) != 0 ||
                    std::strcmp(feature.feature_id, e.feature_id) != 0)
                    continue;
                if (!e.suffix || !*e.suffix) return nullptr;
                // Two enabled mods may name the same suffix.
                if (!suffix.empty() && suffix != e.suffix) return nullptr;  // two enabled mods disagree
                suffix = e.suffix;
            }
        }
    }
    std::filesystem::path p(rom_path);
    // With suffix "hard", "roms/a.gba" becomes "roms/a.hard.sav"; without one it becomes
    // "roms/a.sav".
    p.replace_extension(suffix.empty() ? std::string(".sav") : "." + suffix + ".sav");
    ctx->result = p.string();
    return ctx->result.c_str();
}

}  // namespace vantor::launcher
