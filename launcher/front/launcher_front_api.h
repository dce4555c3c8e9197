// The game's launcher front: the launcher profile and its file, the image path files, the
// host descriptor and callbacks it fills for the launcher library, and the arguments it hands
// to the run driver.
#pragma once

#include <string>
#include <vector>

#include "driver/run_options.h"
#include "model/launcher_c_api.h"

namespace vantor::launcher {

// ---- The [Launcher] and [Solar] sections of config.ini ----------------------------------------
struct LauncherProfile {
    int scale = 3;
    int fullscreen = 0;
    int linear_filter = 0;
    int integer_scale = 0;
    int scanlines = 0;
    int scanline_strength = 35;
    int sharp_filter = -1;
    int affine_filter = -1;
    int screen = 0;
    int volume = 100;
    int player_source = 1;
    std::string player_guid;
    int skip_launcher = 0;
    int widescreen = 0;
    int aspect_index = 0;
    int adaptive_view = 0;
    int netplay_view = 0;
    float gyro_sensitivity = 1.0f;
    int assist_tools = -1;
    int assist_fast_forward_multiplier = 0;
    int assist_rewind_key = 30;
    int assist_fast_key = 31;
    int assist_rewind_pad = 109;
    int assist_fast_pad = 111;
    int rom_patch_enabled = 0;
    std::string rom_patch_path;
};

struct SolarProfile {
    std::string zip;
    std::string country = "us";
    int manual = 0;
    int manual_step = 0;
    int full_sun = 900;
};

extern const char* const kScreenModelNames[5];

void load_launcher_profile(const std::string& path, LauncherProfile* profile);
void save_launcher_profile(const std::string& path, const LauncherProfile& profile);
void read_solar_settings(const std::string& path, SolarProfile* solar);
void write_solar_settings(const std::string& path, const SolarProfile& solar);
void write_launcher_display_keys(const std::string& path, bool integer_scale, bool scanlines, int strength);

// ---- Image path files and the game TOML fallback --------------------------------------------
std::string read_ini_value(const std::string& path, const std::string& section, const std::string& key);

// ---- Front routines ---------------------------------------------------------------------------
void launcher_set_version_text(const char* text);
const char* launcher_version_text();
std::string resolve_settings_file(const std::string& base, const char* override_name, const char* default_name);
std::string resolve_cfg_path(const std::string& file, const std::string& value);
std::string resolve_path_beside_file(const std::string& value, const std::string& file);
std::string path_to_file_url(const std::string& path);
std::string launcher_base_folder(const std::vector<std::string>& args);

// ---- Play hand-over arguments -----------------------------------------------------------------
void append_display_args(std::vector<std::string>& args, const LauncherProfile& profile,
                         const vantor::RunOptions& game);
// After PLAY: the image arguments from the launcher's result and settings block, the cfg
// files updated, then the display arguments.
void append_play_args(std::vector<std::string>& args, const char* result_path, const LauncherOptions& block,
                      const LauncherProfile& profile, const vantor::RunOptions& game, const std::string& rom_cfg,
                      const std::string& bios_cfg);

// ---- The game's mod catalog -------------------------------------------------------------------
// Opens the mod catalog in `mods_folder` for the game's identity and answers its provider
// table; null with the reason in `error` when it cannot be opened (or the program was built
// without the mod system).
const CorvaneLauncherCModProvider* open_mod_catalog(const std::string& mods_folder, const char* game_id,
                                                    const char* expected_rom_sha1, std::string* error);

// ---- Host descriptor and callbacks ----------------------------------------------------------
void fill_gba_host_descriptor(CorvaneLauncherCHost* host);

struct SavePathContext {
    const vantor::RunOptions* game = nullptr;
    const CorvaneLauncherCModProvider* mods = nullptr;
    std::string configured;
    std::string result;
};
int verify_bios_file(const char* path, CorvaneLauncherCBiosCheck* result, int32_t unused,
                     CorvaneLauncherCBiosCheck* same);
const char* save_path_for_rom(void* context, const char* rom_path);

// The settings block seeded from the profile, and the profile updated from the block.
void seed_settings_block(LauncherOptions* block, const LauncherProfile& profile, const SolarProfile& solar,
                         const vantor::RunOptions& game);
void copy_back_profile(const LauncherOptions& block, LauncherProfile* profile, SolarProfile* solar,
                       const vantor::RunOptions& game);

}  // namespace vantor::launcher
