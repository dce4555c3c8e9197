// The mods pages' actions without a window: installing a package, switching a feature, "Disable
// all" (all or nothing), the search filter and the features list with its selection.
#pragma once

#include <string>
#include <vector>

#include "model/launcher_model.h"
#include "online/mod_files.h"
#include "online/mod_options.h"

namespace vantor::launcher::online {

// Whether a feature may be listed: unrestricted ones always; a restricted one only when the
// catalog does not hide restricted features and it is enabled.
bool mod_entry_available(const CorvaneLauncherCModFeature& feature, bool catalog_hides_restricted = false);

// The status line gets the catalog's last error, or "The mod operation failed.".
void set_mod_operation_error(const LauncherModel* model, ModStatus status);

// The install picker's answer: a null path does nothing.
void install_mod_package(LauncherModel* model, const char* archive_path, ModStatus status);
// Enabling or disabling one feature; enabling walks through its missing required files.
void toggle_mod_feature(LauncherModel* model, const CorvaneLauncherCModFeature& feature, bool wanted,
                        const ResourcePicker& picker, ModStatus status);
// "Disable all": every enabled, unrestricted feature off; a refusal part-way turns the ones
// already switched back on (last first) and shows the refusal. Returns whether all went off.
bool mod_disable_all(LauncherModel* model, ModStatus status);

bool mod_feature_matches_search(const char* search, const CorvaneLauncherCModFeature& feature);
bool mod_package_matches_search(const char* search, const CorvaneLauncherCModPackage& package);
// The features list of this frame: available, matching the search, sorted; `selected` (a
// catalog index) is kept valid.
std::vector<ModFeatureListEntry> build_feature_list(const LauncherModel* model, const char* search, int32_t* selected);

}  // namespace vantor::launcher::online
