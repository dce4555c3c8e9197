/*
 * Turns the installed packages and saved states into one ModResolution. mod_resolve_features goes
 * through the active packages twice: first it settles target support and plugin claims for enabled
 * features, then mod_check_required_assets tests their selected files. Each issue filed goes with
 * ok = false. mod_refresh_resolution stores the result in the catalog, where the provider table
 * reads it, so it has to run after a change to the packages, the version selections or the states.
 */
#include "mods/resolution.h"

#include "mods/manifest.h"
#include "mods/mod_state_file.h"
#include "mods/package_tree.h"

bool mod_package_matches_target(const ModManifest& manifest, const ModCatalog& catalog) {
    // One target entry must match in both fields; a game id from one entry and a hash from another
    // do not combine, and an empty list matches nothing.
    for (const auto& t : manifest.targets)
        if (t.game_id == catalog.target_game_id && t.rom_sha1 == catalog.target_rom_sha1) return true;
    return false;
}

ModAssetRequest mod_asset_image_request(const ModAsset& asset) {
    ModAssetRequest r;
    std::string patterns;
    for (const auto& e : asset.extensions) {
        std::string upper = e;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!patterns.empty()) patterns += ';';
        // Extensions gba and bin give "*.gba;*.GBA;*.bin;*.BIN".
        patterns += "*." + e + ";*." + upper;
    }
    r.name = asset.name;
    const std::string description = asset.name + " (" + patterns + ")";
    // The NULs are added as single chars, since a literal with a NUL inside would end at it when
    // appended. The extra NUL at the end closes the list.
    r.filter = description + '\0' + patterns + '\0' + "All Files (*.*)" + '\0' + "*.*" + '\0' + '\0';
    r.title = "Select " + asset.name;
    r.request.label = r.name;
    r.request.filters = {{description, patterns}, {"All Files (*.*)", "*.*"}};
    r.request.picker_title = r.title;
    r.request.expected_size = static_cast<uint64_t>(asset.size);
    r.request.expected_sha1 = asset.sha1;
    r.request.expected_crc32 = 0;
    r.request.strict = true;
    r.request.remember = false;
    return r;
}

void mod_check_required_assets(ModCatalog& catalog, const ModManifest& manifest, ModResolution& resolution) {
    // The first pass of mod_resolve_features has already filed a target issue for each enabled
    // feature of such a package.
    if (!mod_package_matches_target(manifest, catalog)) return;
    mod_package_state(catalog, manifest);
    for (const auto& asset : manifest.assets) {
        const ModFeature* f = mod_find_feature(manifest, asset.feature);
        if (!f || !mod_feature_enabled(catalog, manifest, *f)) continue;
        const auto& paths = catalog.states[manifest.id].asset_paths;
        auto it = paths.find(asset.id);
        ModIssue issue{manifest.id, f->id, "", "", "asset:" + asset.id, ""};
        if (it != paths.end() && !it->second.empty()) {
            const ModAssetRequest req = mod_asset_image_request(asset);
            const auto result = vantor::check_image_path(it->second, req.request);
            if (result.ok) continue;
            issue.message = "Required asset '" + asset.name + "' is unavailable or invalid: " + result.error;
        } else {
            issue.message = "Required asset '" + asset.name + "' has not been selected. " + asset.purpose;
        }
        resolution.ok = false;
        resolution.issues.push_back(std::move(issue));
    }
}

ModResolution mod_resolve_features(ModCatalog& catalog) {
    ModResolution r;
    std::map<std::string, ModPluginClaim> claims;
    const auto& registry = mod_trusted_plugins();
    for (const auto& [package_id, versions] : catalog.packages) {
        const ModManifest* m = mod_active_package(catalog, package_id);
        if (!m) continue;
        for (const auto& feature : m->features) {
            if (!mod_feature_enabled(catalog, *m, feature)) continue;
            if (!mod_package_matches_target(*m, catalog)) {
                r.ok = false;
                r.issues.push_back({m->id, feature.id, "", "", "target:" + catalog.target_game_id,
                                    "This feature does not support the selected stock ROM."});
                // Leaving here keeps an unsupported feature from claiming a plugin that another
                // feature could use.
                continue;
            }
            for (const auto& plugin : feature.plugins) {
                auto reg = registry.find(plugin);
                if (reg == registry.end() || !reg->second) {
                    r.ok = false;
                    r.issues.push_back({m->id, feature.id, "", "", "plugin:" + plugin,
                                        "The executable does not provide this trusted plugin."});
                    continue;
                }
                auto held = claims.find(plugin);
                // The first feature to claim a plugin keeps it, and each later one adds a mirrored
                // pair of issues so that has_issue finds both sides. Three claimants A, B and C
                // give four issues: B with A, A with B, C with A, and A with C.
                if (held != claims.end()) {
                    r.ok = false;
                    const ModPluginClaim& w = held->second;
                    const std::string msg = "Two enabled features claim the same trusted plugin.";
                    r.issues.push_back({m->id, feature.id, w.package_id, w.feature_id, "plugin:" + plugin, msg});
                    r.issues.push_back({w.package_id, w.feature_id, m->id, feature.id, "plugin:" + plugin, msg});
                    continue;
                }
                claims.emplace(plugin, ModPluginClaim{plugin, m->id, feature.id, reg->second});
            }
        }
    }
    for (auto& [id, claim] : claims) r.claims.push_back(claim);
    // Asset checks have their own pass, so target and plugin issues stand first in the list and
    // mod_conflict_refusal names one of those when there is one.
    for (const auto& [package_id, versions] : catalog.packages)
        if (const ModManifest* m = mod_active_package(catalog, package_id)) mod_check_required_assets(catalog, *m, r);
    return r;
}

std::string mod_issue_text(const std::string& package_id, const std::string& feature_id,
                           const std::string& involved_package_id, const std::string& involved_feature_id,
                           const std::string& message) {
    std::string s = package_id + "/" + feature_id;
    if (!involved_package_id.empty()) s += " (with " + involved_package_id + "/" + involved_feature_id + ")";
    return s + ": " + message;
}

std::string mod_conflict_refusal(const ModResolution& r) {
    std::string s = "Resolve the highlighted mod conflicts before Play.";
    if (r.issues.empty()) return s;
    const ModIssue& i = r.issues.front();
    s += " " + mod_issue_text(i.package_id, i.feature_id, i.involved_package_id, i.involved_feature_id, i.message);
    // Three issues print the first one and then " (+2 more)".
    if (r.issues.size() > 1) s += " (+" + std::to_string(r.issues.size() - 1) + " more)";
    return s;
}

void mod_refresh_resolution() {
    ModCatalog& c = mod_catalog();
    c.resolution = mod_resolve_features(c);
}
