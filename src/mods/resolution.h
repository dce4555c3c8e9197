// Feature resolution: from the installed packages and the player's choices to one verdict
// (every issue that blocks Play, and the trusted-plugin claims of the enabled features), and
// the required-asset check that adds its issues to it.
#pragma once

#include <string>

#include "driver/image_resolve.h"
#include "mods/mod_catalog.h"

ModResolution mod_resolve_features(ModCatalog& catalog);
void mod_refresh_resolution();
// What keeps a feature from taking effect, for a person: "PKG/FEATURE: reason", with
// " (with PKG/FEATURE)" before the colon when another feature is involved.
std::string mod_issue_text(const std::string& package_id, const std::string& feature_id,
                           const std::string& involved_package_id, const std::string& involved_feature_id,
                           const std::string& message);
// The refusal of a launch over unresolved issues: names the first issue's package, feature and
// reason, and counts the others.
std::string mod_conflict_refusal(const ModResolution& resolution);
bool mod_package_matches_target(const ModManifest& manifest, const ModCatalog& catalog);

// The image request of one required asset. `filter` is the NUL-separated common-dialog filter
// text (name and patterns, then "All Files"); `request` carries the same as description and
// pattern pairs, with the asset's size and SHA-1, strict, and nothing remembered.
struct ModAssetRequest {
    std::string name;
    std::string filter;
    std::string title;
    vantor::ImageRequest request;
};
ModAssetRequest mod_asset_image_request(const ModAsset& asset);
void mod_check_required_assets(ModCatalog& catalog, const ModManifest& manifest, ModResolution& resolution);
