// The mod system's road into every start: opening the catalog for a target identity, the
// launch check (selection validation in run or launcher mode), applying the validated features
// (reset hooks, then the claimed plugins inside a host-sound plugin scope), clearing the active
// mods, and the record-gameplay tie with the diagnostics package.
#pragma once

#include <filesystem>
#include <string>

#include "driver/image_resolve.h"
#include "mods/mod_catalog.h"

constexpr const char* kDiagnosticsPackageId = "vantor.feature.gameplay-diagnostics";
constexpr const char* kRecordGameplayFeatureId = "record-gameplay";

bool mod_catalog_open(const std::filesystem::path& mods_dir, const std::string& game_id, const std::string& rom_sha1,
                      std::string* error);
const ModManifest* mod_find_gameplay_diagnostics(ModCatalog& catalog);
int mod_read_record_gameplay(const std::filesystem::path& mods_dir);
void mod_apply_features();
bool mod_check_launch(const std::string& rom_path, std::string* error);

enum class ModValidateMode { run = 0, launcher = 1 };
bool mod_validate_selection(const std::string& rom_path, ModValidateMode mode, std::string* error);
// The dialogs that launcher-mode validation uses for refused asset files (tests script them).
void mod_set_image_dialogs(const vantor::ImageDialogs& dialogs);

extern "C" {
int gba_mod_open(const char* mods_dir, const char* game_id, const char* rom_sha1);
void gba_mod_apply_features(void);
int gba_mod_check_launch(const char* rom_path);
int mod_prepare_for_play(void* context, const char* rom_path);
int mod_catalog_clear_active(void);
}
