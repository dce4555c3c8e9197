// The mod catalog: the one process-wide record of what the mod system knows during a run
// (where the mods live, the target cartridge, installed packages, the player's choices, the
// current verdict and the validated launch selection, and the requests of the applied
// plugins), the trusted-plugin registry and reset-hook list filled by static initialisers, and
// the `gba_mod_` feature host interface through which plugins and the run driver meet.
//
// No lock anywhere: the run driver uses the catalog on its thread before the guest starts, the
// launcher from its interface thread. Construction on first use is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/codebreaker.h"
#include "mods/toml_scalars.h"

namespace gba {
struct ObjProjection;
struct LayerOverride;
}  // namespace gba

// ---- manifest records (one installed package version) ----
struct ModTarget {
    std::string game_id;
    std::string rom_sha1;
};

struct ModFeature {
    std::string id;
    std::string name;
    std::string description;
    std::string group = "General";
    bool default_enabled = false;
    std::vector<std::string> plugins;
};

struct ModAsset {
    std::string feature;
    std::string id;
    std::string name;
    std::string sha1;
    int64_t size = 0;
    std::vector<std::string> extensions;
    std::string purpose;
};

struct ModCheat {
    std::string feature;
    std::string format;
    std::vector<std::string> codes;
    std::vector<CheatOp> ops;
};

struct ModManifest {
    int32_t format_version = 0;
    std::string id, version, name, author, description, license;
    std::filesystem::path directory;
    std::vector<ModTarget> targets;
    std::vector<ModFeature> features;
    std::vector<ModOption> options;
    std::vector<ModAsset> assets;
    std::vector<ModCheat> cheats;
};

// ---- the player's choices ("state.toml") ----
struct ModFeatureState {
    bool enabled = false;
    bool enabled_set = false;
    std::map<std::string, std::string> values;
};

struct ModPackageState {
    std::string version;
    std::map<std::string, ModFeatureState> features;
    std::map<std::string, std::string> asset_paths;
};

// ---- feature resolution ----
using ModPluginApply = int (*)();
using ModResetHook = void (*)();

struct ModIssue {
    std::string package_id;
    std::string feature_id;
    std::string involved_package_id;
    std::string involved_feature_id;
    std::string resource;
    std::string message;
};

struct ModPluginClaim {
    std::string plugin_id;
    std::string package_id;
    std::string feature_id;
    ModPluginApply apply = nullptr;
};

struct ModResolution {
    bool ok = true;
    std::vector<ModIssue> issues;
    std::vector<ModPluginClaim> claims;  // ascending plugin id
};

struct ModActiveCheat {
    std::string package_id;
    std::string feature_id;
    std::vector<CheatOp> ops;
};

// package id -> version -> manifest; both levels in byte order.
using ModPackageTree = std::map<std::string, std::map<std::string, ModManifest>>;

struct ModCatalog {
    std::filesystem::path mods_dir;
    std::string target_game_id;
    std::string target_rom_sha1;
    ModPackageTree packages;
    std::map<std::string, ModPackageState> states;
    ModResolution resolution;
    ModResolution launch;
    std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> option_values;
    std::map<std::string, std::map<std::string, std::string>> asset_paths;
    std::vector<ModActiveCheat> cheats;
    std::string last_error;
    bool active = false;
    bool adaptive_view = false;
    int32_t record_gameplay = -1;
    int32_t internal_resolution = 0;
    int32_t view_width = 0;
};

ModCatalog& mod_catalog();
bool mod_valid_id(const std::string& id);

// The registries, in the order they were filled.
const std::map<std::string, ModPluginApply>& mod_trusted_plugins();
const std::vector<ModResetHook>& mod_reset_hooks();

extern "C" {
int gba_mod_register_plugin(const char* plugin_id, ModPluginApply apply);
int gba_mod_register_reset_hook(ModResetHook hook);

int gba_mod_set_adaptive_view(int flag);
int gba_mod_adaptive_view(void);
int gba_mod_set_record_gameplay(uint32_t value);
int gba_mod_record_gameplay(void);
int gba_mod_set_view_width(uint32_t width);
int gba_mod_view_width(void);
int gba_mod_set_internal_resolution(uint32_t factor);
int gba_mod_internal_resolution(void);

const char* gba_mod_plugin_option(const char* package_id, const char* feature_id, const char* option_id);
const char* gba_mod_lookup_text(const char* package_id, const char* asset_id);

int gba_mod_set_ppu_hook_a(const char* plugin_id, const uint16_t* screen_image);
void gba_mod_clear_ppu_hook_a(void);
int gba_mod_set_ppu_hook_b(const char* plugin_id, const gba::ObjProjection* projection);
void gba_mod_clear_ppu_hook_b(void);
int gba_mod_set_ppu_hook_c(const char* plugin_id, const gba::LayerOverride* layer);
void gba_mod_clear_ppu_hook_c(void);

const char* gba_mod_last_error(void);

size_t gba_mod_active_cheat_count(void);
void gba_mod_apply_cheats(const CheatBusOps* bus);
}
std::vector<std::string> gba_mod_active_cheat_names();

// Descriptor checks of the picture-unit overrides (before the claim search).
bool mod_obj_projection_acceptable(const gba::ObjProjection& p);
bool mod_layer_override_acceptable(const gba::LayerOverride& o);
