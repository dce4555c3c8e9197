// The catalog's entries of the launcher provider table.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "mods/catalog_open.h"
#include "mods/install.h"
#include "mods/manifest.h"
#include "mods/mod_provider.h"
#include "mods/mod_state_file.h"
#include "mods/package_tree.h"
#include "mods/resolution.h"

namespace {

// Copies text into a fixed char array of the provider structs, with N deduced from the array.
// Longer text is cut to N - 1 bytes and the terminator is kept; the "%s" format keeps percent
// signs in manifest text from being read as conversions.
template <size_t N>
void put(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

// Flattens the active packages into one list of manifest and feature pairs. mod_feature_count and
// mod_get_feature both build it afresh, so an index means the same feature only while the tree and
// the version selections stay unchanged.
std::vector<std::pair<const ModManifest*, const ModFeature*>> mod_list_active_features(const ModCatalog& c) {
    std::vector<std::pair<const ModManifest*, const ModFeature*>> out;
    for (const ModManifest* m : mod_list_active_packages(c))
        for (const auto& f : m->features) out.emplace_back(m, &f);
    return out;
}

uint32_t options_of(const ModManifest& m, const std::string& feature_id) {
    uint32_t n = 0;
    for (const auto& o : m.options) n += o.feature == feature_id;
    return n;
}

// A null feature_id asks about the whole package. Only an issue's own package_id is compared, not
// involved_package_id; a plugin conflict still marks both sides because mod_resolve_features files
// one issue for each.
bool has_issue(const ModCatalog& c, const std::string& package_id, const std::string* feature_id) {
    for (const auto& i : c.resolution.issues)
        if (i.package_id == package_id && (!feature_id || i.feature_id == *feature_id)) return true;
    return false;
}

const ModOption* find_option(const ModManifest& m, const std::string& feature_id, const std::string& option_id) {
    for (const auto& o : m.options)
        if (o.feature == feature_id && o.id == option_id) return &o;
    return nullptr;
}

// The index-th asset of the feature, when the package targets the catalog's game.
std::vector<const ModAsset*> feature_assets(ModCatalog& c, const char* package_id, const char* feature_id,
                                            const ModManifest** manifest) {
    // The list stays empty for a null id, a package that is not installed, a target mismatch or an
    // unknown feature. *manifest is written only on the last path, so a caller may rely on it once
    // the list is non-empty.
    std::vector<const ModAsset*> out;
    if (!package_id || !feature_id) return out;
    const ModManifest* m = mod_active_package(c, package_id);
    if (!m || !mod_package_matches_target(*m, c) || !mod_find_feature(*m, feature_id)) return out;
    for (const auto& a : m->assets)
        if (a.feature == feature_id) out.push_back(&a);
    if (manifest) *manifest = m;
    return out;
}

int mod_package_count(void*) { return static_cast<int>(mod_list_active_packages(mod_catalog()).size()); }

int mod_get_package(void*, int32_t index, CorvaneLauncherCModPackage* out) {
    ModCatalog& c = mod_catalog();
    const auto list = mod_list_active_packages(c);
    if (!out || index < 0 || static_cast<size_t>(index) >= list.size()) return 0;
    const ModManifest& m = *list[static_cast<size_t>(index)];
    // Zeroing comes first because enabled and option_count below are built up from their old
    // values.
    std::memset(out, 0, sizeof *out);
    put(out->package_id, m.id);
    put(out->version, m.version);
    put(out->name, m.name);
    put(out->authors, m.author);
    put(out->description, m.description);
    put(out->licence, m.license);
    for (const auto& f : m.features) {
        out->enabled = out->enabled || mod_feature_enabled(c, m, f);
        out->option_count += options_of(m, f.id);
    }
    // Set for every package, though mod_remove_package still refuses the active version while one
    // of its features is enabled.
    out->removable = 1;
    out->needs_attention = has_issue(c, m.id, nullptr);
    put(out->status, out->needs_attention ? "Needs attention" : out->enabled ? "Enabled" : "Installed");
    return 1;
}

int mod_provider_stub_a(void*, const char*, int, CorvaneLauncherCModOption*) { return 0; }
int mod_provider_stub_b(void*, const char*, const char*, int, CorvaneLauncherCModChoice*) { return 0; }

int mod_package_version_count(void*, const char* package_id) {
    if (!package_id) return 0;
    auto p = mod_catalog().packages.find(package_id);
    return p == mod_catalog().packages.end() ? 0 : static_cast<int>(p->second.size());
}

// Versions are numbered in the map's key order, so index 0 is the smallest version text and the
// last index is the one mod_active_package falls back to when no selection applies.
int mod_get_package_version(void*, const char* package_id, int32_t index, CorvaneLauncherCModVersion* out) {
    ModCatalog& c = mod_catalog();
    if (!out || !package_id || index < 0) return 0;
    auto p = c.packages.find(package_id);
    if (p == c.packages.end() || static_cast<size_t>(index) >= p->second.size()) return 0;
    auto it = p->second.begin();
    std::advance(it, index);
    std::memset(out, 0, sizeof *out);
    put(out->version, it->first);
    const ModManifest* active = mod_active_package(c, package_id);
    out->active = active && active->version == it->first;
    out->inactive = !out->active;
    return 1;
}

// Switches every feature of the active version in one step. The copy of the states is taken before
// the first edit and handed to mod_keep_state_or_restore after the last, so the edits are judged
// together.
int mod_set_package_enabled(void*, const char* package_id, bool enabled) {
    ModCatalog& c = mod_catalog();
    if (!package_id) return 0;
    const ModManifest* m = mod_active_package(c, package_id);
    if (!m) return 0;
    auto before = c.states;
    for (const auto& f : m->features) {
        ModFeatureState& fs = mod_package_state(c, *m).features[f.id];
        fs.enabled = enabled;
        fs.enabled_set = true;
    }
    const bool kept = mod_keep_state_or_restore(c, std::move(before));
    // The refresh runs on both outcomes, before the result is looked at, so catalog.resolution is
    // worked out from whatever states are now in place. On refusal last_error is not cleared,
    // which leaves a reason for mod_last_error to deliver.
    mod_refresh_resolution();
    if (!kept) return 0;
    c.last_error.clear();
    return 1;
}

int mod_set_package_option(void*, const char*, const char*, const char*) {
    mod_catalog().last_error = "Package-level options are not used; edit the feature.";
    return 0;
}

// The pointer leads into last_error itself, so a caller must use or copy the text before the next
// call that changes it.
const char* mod_last_error(void*) { return mod_catalog().last_error.c_str(); }

int mod_feature_count(void*) { return static_cast<int>(mod_list_active_features(mod_catalog()).size()); }

int mod_get_feature(void*, int32_t index, CorvaneLauncherCModFeature* out) {
    ModCatalog& c = mod_catalog();
    const auto list = mod_list_active_features(c);
    if (!out || index < 0 || static_cast<size_t>(index) >= list.size()) return 0;
    const auto [m, f] = list[static_cast<size_t>(index)];
    std::memset(out, 0, sizeof *out);
    put(out->feature_id, f->id);
    put(out->package_id, m->id);
    put(out->package_version, m->version);
    put(out->package_name, m->name);
    put(out->feature_name, f->name);
    put(out->authors, m->author);
    put(out->description, f->description);
    put(out->group, f->group);
    out->enabled = mod_feature_enabled(c, *m, *f);
    out->option_count = options_of(*m, f->id);
    // The issue must name this feature, so one feature's trouble does not flag its siblings,
    // unlike the package view in mod_get_package.
    out->needs_attention = has_issue(c, m->id, &f->id);
    put(out->status, out->needs_attention ? "Needs attention" : out->enabled ? "Enabled" : "Disabled");
    return 1;
}

int mod_get_feature_option(void*, const char* package_id, const char* feature_id, int32_t index, CorvaneLauncherCModOption* out) {
    ModCatalog& c = mod_catalog();
    if (!package_id || !feature_id || !out || index < 0) return 0;
    const ModManifest* m = mod_active_package(c, package_id);
    if (!m || !mod_find_feature(*m, feature_id)) return 0;
    // The index counts only this feature's options, in manifest order; options_of counts the same
    // set for option_count.
    std::vector<const ModOption*> options;
    for (const auto& o : m->options)
        if (o.feature == feature_id) options.push_back(&o);
    if (static_cast<size_t>(index) >= options.size()) return 0;
    const ModOption& o = *options[static_cast<size_t>(index)];
    const ModFeatureState& fs = mod_package_state(c, *m).features[feature_id];
    auto v = fs.values.find(o.id);
    std::memset(out, 0, sizeof *out);
    put(out->option_id, o.id);
    put(out->label, o.label);
    put(out->description, o.description);
    put(out->section, o.group);
    put(out->value, v == fs.values.end() ? o.default_value : v->second);
    put(out->default_value, o.default_value);
    // The enum is mapped to numbers by hand: boolean gives 0, choice gives 1 and every other type
    // gives 2.
    out->type = o.type == ModOptionType::boolean ? 0 : o.type == ModOptionType::choice ? 1 : 2;
    out->minimum = o.min;
    out->maximum = o.max;
    out->step = o.step;
    out->choice_count = static_cast<int32_t>(o.choices.size());
    return 1;
}

int mod_get_option_choice(void*, const char* package_id, const char* feature_id, const char* option_id, int32_t index,
                      CorvaneLauncherCModChoice* out) {
    if (!package_id || !feature_id || !option_id || !out || index < 0) return 0;
    const ModManifest* m = mod_active_package(mod_catalog(), package_id);
    if (!m) return 0;
    const ModOption* o = find_option(*m, feature_id, option_id);
    if (!o || static_cast<size_t>(index) >= o->choices.size()) return 0;
    std::memset(out, 0, sizeof *out);
    put(out->value, o->choices[static_cast<size_t>(index)].value);
    put(out->label, o->choices[static_cast<size_t>(index)].label);
    return 1;
}

int mod_set_feature_enabled(void*, const char* package_id, const char* feature_id, bool enabled) {
    ModCatalog& c = mod_catalog();
    if (!package_id || !feature_id) return 0;
    const ModManifest* m = mod_active_package(c, package_id);
    if (!m || !mod_find_feature(*m, feature_id)) return 0;
    // The copy is taken before the features lookup, which adds an entry when the feature has none
    // yet.
    auto before = c.states;
    ModFeatureState& fs = mod_package_state(c, *m).features[feature_id];
    fs.enabled = enabled;
    fs.enabled_set = true;
    const bool kept = mod_keep_state_or_restore(c, std::move(before));
    mod_refresh_resolution();
    if (!kept) return 0;
    c.last_error.clear();
    return 1;
}

int mod_set_option_value(void*, const char* package_id, const char* feature_id, const char* option_id,
                     const char* value) {
    ModCatalog& c = mod_catalog();
    if (!package_id || !feature_id || !option_id || !value) return 0;
    const ModManifest* m = mod_active_package(c, package_id);
    if (!m || !mod_find_feature(*m, feature_id)) return 0;
    const ModOption* o = find_option(*m, feature_id, option_id);
    if (!o) return 0;
    // The value is checked against the option before any state is touched, so a rejected value
    // leaves the states as they were.
    if (!validate_option_value(*o, value, &c.last_error)) return 0;
    auto before = c.states;
    mod_package_state(c, *m).features[feature_id].values[option_id] = value;
    const bool kept = mod_keep_state_or_restore(c, std::move(before));
    mod_refresh_resolution();
    if (!kept) return 0;
    c.last_error.clear();
    return 1;
}

// Null ids are turned away first because comparing a std::string with a null char pointer is
// undefined. The result points into resolution.issues, which mod_refresh_resolution replaces, so
// each call builds its own list.
std::vector<const ModIssue*> issues_of(const char* package_id, const char* feature_id) {
    std::vector<const ModIssue*> out;
    if (!package_id || !feature_id) return out;
    for (const auto& i : mod_catalog().resolution.issues)
        if (i.package_id == package_id && i.feature_id == feature_id) out.push_back(&i);
    return out;
}

int mod_feature_issue_count(void*, const char* package_id, const char* feature_id) {
    return static_cast<int>(issues_of(package_id, feature_id).size());
}

int mod_get_feature_issue(void*, const char* package_id, const char* feature_id, int32_t index, CorvaneLauncherCModIssue* out) {
    const auto list = issues_of(package_id, feature_id);
    if (!out || index < 0 || static_cast<size_t>(index) >= list.size()) return 0;
    const ModIssue& i = *list[static_cast<size_t>(index)];
    std::memset(out, 0, sizeof *out);
    out->severity = 2;
    put(out->resource_id, i.resource);
    put(out->message, i.message);
    put(out->related_package_id, i.involved_package_id);
    put(out->related_feature_id, i.involved_feature_id);
    return 1;
}

int mod_provider_clear_active(void*, const char*) { return mod_catalog_clear_active(); }

int mod_feature_resource_count(void*, const char* package_id, const char* feature_id) {
    return static_cast<int>(feature_assets(mod_catalog(), package_id, feature_id, nullptr).size());
}

int mod_get_feature_resource(void*, const char* package_id, const char* feature_id, int32_t index,
                 CorvaneLauncherCModResource* out) {
    ModCatalog& c = mod_catalog();
    const ModManifest* m = nullptr;
    const auto assets = feature_assets(c, package_id, feature_id, &m);
    // When feature_assets finds nothing, the list is empty and m is null; the bounds test then
    // rejects every index, so m is set wherever it is dereferenced below.
    if (!out || index < 0 || static_cast<size_t>(index) >= assets.size()) return 0;
    const ModAsset& a = *assets[static_cast<size_t>(index)];
    std::memset(out, 0, sizeof *out);
    put(out->resource_id, a.id);
    put(out->label, a.name);
    put(out->description, a.purpose);
    put(out->filter_label, a.name);
    std::string patterns;
    // Extensions gba and bin become "*.gba,*.bin". mod_asset_image_request builds a different form
    // for the file dialog, with semicolons and upper-case copies.
    for (const auto& e : a.extensions) patterns += (patterns.empty() ? "*." : ",*.") + e;
    put(out->file_patterns, patterns);
    out->required = 1;
    put(out->type, "file");
    const auto& paths = mod_package_state(c, *m).asset_paths;
    auto p = paths.find(a.id);
    const std::string path = p == paths.end() ? std::string() : p->second;
    put(out->selected_path, path);
    std::string status;
    if (path.empty()) {
        status = "Select the required file.";
        out->verified = 0;
    } else {
        // No file is read here. mod_check_required_assets tests files only for enabled features
        // and files an issue on failure, so a selected path counts as verified when the feature is
        // enabled and the loop below finds no issue against the asset.
        out->verified = mod_feature_enabled(c, *m, *mod_find_feature(*m, feature_id));
        status = "Selected; checked when enabled.";
    }
    // The resource text must keep the "asset:" form that mod_check_required_assets writes. An
    // issue overrides both the flag and the status; with several matches the last one's message is
    // shown.
    for (const auto& i : c.resolution.issues)
        if (i.package_id == package_id && i.feature_id == feature_id && i.resource == "asset:" + a.id) {
            out->verified = 0;
            status = i.message;
        }
    if (out->verified) status = "Selected file verified.";
    put(out->status, status);
    return 1;
}

int mod_set_feature_resource(void*, const char* package_id, const char* feature_id, const char* resource_id,
                 const char* path) {
    ModCatalog& c = mod_catalog();
    const ModManifest* m = nullptr;
    const auto assets = feature_assets(c, package_id, feature_id, &m);
    // A non-empty list also proves that m was set, which the state lookup below depends on.
    if (!resource_id || !path || assets.empty()) return 0;
    const ModAsset* asset = nullptr;
    for (const ModAsset* a : assets)
        if (a->id == resource_id) asset = a;
    if (!asset) {
        c.last_error = "Unknown required file.";
        return 0;
    }
    // An empty path clears the selection and needs no check. Any other path is tested with the
    // same request that mod_check_required_assets uses, and a refused file never reaches the
    // states.
    if (*path) {
        const ModAssetRequest req = mod_asset_image_request(*asset);
        const auto result = vantor::check_image_path(path, req.request);
        if (!result.ok) {
            c.last_error = result.error;
            return 0;
        }
    }
    auto& paths = mod_package_state(c, *m).asset_paths;
    // The old value is copied out because the assignment or erase that follows would destroy it.
    // had tells a missing entry from one holding an empty string, so the undo can put back either.
    auto old = paths.find(resource_id);
    const bool had = old != paths.end();
    const std::string previous = had ? old->second : std::string();
    if (*path) paths[resource_id] = path;
    else paths.erase(resource_id);
    // A failed write undoes the one change in memory and returns before the refresh, since the
    // stored resolution was worked out from the previous selection.
    if (!write_mod_state(c, &c.last_error)) {
        if (had) paths[resource_id] = previous;
        else paths.erase(resource_id);
        return 0;
    }
    mod_refresh_resolution();
    c.last_error.clear();
    return 1;
}

// The entries are positional, so their order must follow the field order of
// CorvaneLauncherCModProvider. Two neighbours with the same signature could be swapped without a
// compile error.
const CorvaneLauncherCModProvider kProvider = {
    nullptr,
    mod_package_count,
    mod_get_package,
    mod_provider_stub_a,
    mod_provider_stub_b,
    mod_package_version_count,
    mod_get_package_version,
    mod_install_package,
    mod_remove_package,
    mod_set_package_enabled,
    mod_select_package_version,
    mod_set_package_option,
    mod_prepare_for_play,
    mod_last_error,
    mod_feature_count,
    mod_get_feature,
    mod_get_feature_option,
    mod_get_option_choice,
    mod_set_feature_enabled,
    mod_set_option_value,
    mod_feature_issue_count,
    mod_get_feature_issue,
    ".gbamod",
    "GBA mod package",
    mod_provider_clear_active,
    mod_feature_resource_count,
    mod_get_feature_resource,
    mod_set_feature_resource,
    nullptr,
    nullptr,
    0,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" int mod_remove_package(void*, const char* package_id, const char* version) {
    if (!package_id || !version) return 0;
    ModCatalog& c = mod_catalog();
    // Resolution looks at active versions only, so another installed version skips this check and
    // can be removed while the package is enabled.
    if (const ModManifest* active = mod_active_package(c, package_id); active && active->version == version) {
        const ModManifest copy = *active;
        for (const auto& f : copy.features) {
            if (mod_feature_enabled(c, copy, f)) {
                c.last_error = "Disable this package's features before removing it.";
                return 0;
            }
        }
    }
    auto p = c.packages.find(package_id);
    if (p == c.packages.end() || !p->second.count(version)) {
        c.last_error = "Cannot remove package version.";
        return 0;
    }
    // The directory comes from the tree, whose names equal a parsed manifest's id and version.
    const std::filesystem::path dir = p->second.at(version).directory;
    std::error_code ec;
    // The tests run left to right and share ec: dir must be a directory, remove_all must delete at
    // least one entry, and it must leave no error behind.
    if (!std::filesystem::is_directory(dir, ec) || std::filesystem::remove_all(dir, ec) == 0 || ec) {
        c.last_error = "Cannot remove package version.";
        return 0;
    }
    // The rescan rebuilds the tree from what is left on disk, so p is stale from here on. If the
    // removed version was the selected one, mod_active_package falls back to the greatest
    // remaining version.
    if (!mod_scan_packages(c, &c.last_error)) return 0;
    mod_refresh_resolution();
    c.last_error.clear();
    return 1;
}

extern "C" int mod_select_package_version(void*, const char* package_id, const char* version) {
    if (!package_id || !version) return 0;
    ModCatalog& c = mod_catalog();
    auto p = c.packages.find(package_id);
    if (p == c.packages.end() || !p->second.count(version)) {
        c.last_error = "Unknown package version.";
        return 0;
    }
    auto before = c.states;
    // Only the version field changes; the package's features and asset_paths entries stay as they
    // are. The refresh below is needed because a different manifest, with its own features and
    // assets, may now be the active one.
    c.states[package_id].version = version;
    const bool kept = mod_keep_state_or_restore(c, std::move(before));
    mod_refresh_resolution();
    if (!kept) return 0;
    c.last_error.clear();
    return 1;
}

extern "C" const CorvaneLauncherCModProvider* gba_mod_catalog(void) { return &kProvider; }
// Gives null while the catalog is inactive, so a caller must test the pointer before using the
// table.
extern "C" const CorvaneLauncherCModProvider* gba_mod_catalog_if_active(void) {
    return mod_catalog().active ? &kProvider : nullptr;
}
