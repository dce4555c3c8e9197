// The mods pages' actions without a window: installing a package, switching a feature, "Disable
// all" (all or nothing), the search filter and the features list with its selection.
#pragma once

#include <string>
#include <vector>

#include "model/launcher_model.h"
#include "pages/mods/mod_files.h"
#include "pages/mods/mod_options.h"

namespace vantor::launcher::online {

// Whether a feature may be listed: unrestricted ones always; a restricted one only when the
// catalog does not hide restricted features and it is enabled.
bool mod_entry_available(const CorvaneLauncherCModFeature& feature, bool catalog_hides_restricted = false);
// The catalog's own answer (its `restrict_developer_features` flag).
bool mod_entry_available(const CorvaneLauncherCModProvider* catalog, const CorvaneLauncherCModFeature& feature);
// Whether "Disable all" leaves the feature alone: restricted while the catalog hides those.
bool mod_entry_restricted(const CorvaneLauncherCModProvider* catalog, const CorvaneLauncherCModFeature& feature);
// Every catalog operation the features page needs (count, read, options, enable, set option).
bool mod_catalog_has_feature_ops(const CorvaneLauncherCModProvider* catalog);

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
// A package-level option while searching: the package matched with the option's label as its
// name and the option's description and section (joined by a space) as its description.
bool mod_package_option_matches_search(const char* search, const CorvaneLauncherCModPackage& package,
                                       const CorvaneLauncherCModOption& option);
// The packages that failed to load (empty without the two optional operations).
std::vector<CorvaneLauncherCModIssue> read_failed_packages(const CorvaneLauncherCModProvider* catalog);
// "%d mod package could not be loaded" / "%d mod packages could not be loaded".
std::string failed_packages_title(int count);
// The features the Quick Mods tile lists: read, flagged for Quick Mods, available; sorted.
std::vector<ModFeatureListEntry> build_quick_mods_list(const LauncherModel* model);
// The label of a features-list row: name, then package name (or id) and version.
std::string feature_row_label(const CorvaneLauncherCModFeature& feature);
// The tooltip of a row's switch: "Enable"/"Disable", the name, the description, the status.
std::string feature_switch_tooltip(const CorvaneLauncherCModFeature& feature, bool ticked);
// "From <package> <version>" of the feature pane.
std::string feature_from_line(const CorvaneLauncherCModFeature& feature);
// "Also involved: <package> / <feature>" of a validation issue ("" without a related feature).
std::string issue_related_line(const CorvaneLauncherCModIssue& issue);
// One piece of an author line: plain text, or a link name with its URL.
struct AuthorPiece {
    std::string text;
    std::string url;  // empty: plain text
};
// The authors text split at each link's name, earliest occurrence first (the link listed first
// on a tie); links without a name or URL are ignored.
std::vector<AuthorPiece> split_author_line(const char* authors, const CorvaneLauncherCModAuthorLink* links, int count);
// The features list of this frame: available, matching the search, sorted; `selected` (a
// catalog index) is kept valid; `available` (optional) gets the number of available features.
std::vector<ModFeatureListEntry> build_feature_list(const LauncherModel* model, const char* search, int32_t* selected,
                                                    int* available = nullptr);

}  // namespace vantor::launcher::online
