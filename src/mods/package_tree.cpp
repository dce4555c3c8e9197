#include "mods/package_tree.h"

#include "mods/manifest.h"
#include "mods/mod_state_file.h"
#include "mods/resolution.h"

namespace fs = std::filesystem;

bool mod_scan_packages(ModCatalog& catalog, std::string* error) {
    auto fail = [error](std::string message) {
        if (error) *error = std::move(message);
        return false;
    };
    catalog.packages.clear();
    const fs::path root = catalog.mods_dir / "packages";
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return fail("cannot create mods directory: " + ec.message());
    fs::directory_iterator ids(root, ec);
    if (ec) return fail("cannot scan mods directory: " + ec.message());
    for (const auto& id_entry : ids) {
        std::error_code tec;
        if (!fs::is_directory(id_entry.path(), tec)) {
            if (tec && tec != std::errc::no_such_file_or_directory)
                return fail("cannot scan mods directory: " + tec.message());
            continue;
        }
        fs::directory_iterator versions(id_entry.path(), ec);
        if (ec) return fail("cannot scan mods directory: " + ec.message());
        for (const auto& version_entry : versions) {
            if (!fs::is_directory(version_entry.path(), tec)) continue;
            const fs::path manifest_path = version_entry.path() / "manifest.toml";
            if (!fs::is_regular_file(manifest_path, tec)) {
                if (tec && tec != std::errc::no_such_file_or_directory)
                    return fail("cannot scan mods directory: " + tec.message());
                continue;
            }
            ModManifest m;
            if (!parse_mod_manifest(manifest_path, m, error)) return false;
            if (id_entry.path().filename().string() != m.id || version_entry.path().filename().string() != m.version)
                return fail("package directory does not match manifest: " + path_to_utf8(manifest_path));
            m.directory = version_entry.path();
            catalog.packages[m.id].emplace(m.version, std::move(m));
        }
        if (ec) return fail("cannot scan mods directory: " + ec.message());
    }
    return true;
}

const ModManifest* mod_active_package(const ModCatalog& catalog, const std::string& package_id) {
    auto p = catalog.packages.find(package_id);
    if (p == catalog.packages.end() || p->second.empty()) return nullptr;
    auto s = catalog.states.find(package_id);
    if (s != catalog.states.end() && !s->second.version.empty()) {
        auto v = p->second.find(s->second.version);
        if (v != p->second.end()) return &v->second;
    }
    return &p->second.rbegin()->second;
}

std::vector<const ModManifest*> mod_list_active_packages(const ModCatalog& catalog) {
    std::vector<const ModManifest*> out;
    for (const auto& [id, versions] : catalog.packages)
        if (const ModManifest* m = mod_active_package(catalog, id)) out.push_back(m);
    return out;
}

extern "C" int mod_remove_package(void*, const char* package_id, const char* version) {
    if (!package_id || !version) return 0;
    ModCatalog& c = mod_catalog();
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
    const fs::path dir = p->second.at(version).directory;
    std::error_code ec;
    if (!fs::is_directory(dir, ec) || fs::remove_all(dir, ec) == 0 || ec) {
        c.last_error = "Cannot remove package version.";
        return 0;
    }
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
    c.states[package_id].version = version;
    const bool kept = mod_keep_state_or_restore(c, std::move(before));
    mod_refresh_resolution();
    if (!kept) return 0;
    c.last_error.clear();
    return 1;
}
