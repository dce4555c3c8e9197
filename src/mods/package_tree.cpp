/*
 * Rebuilds the catalog's package tree from disk and answers which version of each package is in
 * force. mod_scan_packages fills catalog.packages, keyed by id and then by version;
 * mod_active_package combines that tree with the selection held in catalog.states, and
 * mod_list_active_packages applies it to every id. The pointers handed out lead into the tree, so
 * they die with the next scan.
 */
#include "mods/package_tree.h"

#include "mods/manifest.h"
#include "mods/mod_state_file.h"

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
            // An entry that vanished since the listing is skipped like a plain file; another error
            // ends the scan with a message.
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
            // Lookups by id and version must lead to the right directory, so packages/foo/1.2.0 is
            // accepted only when its manifest says exactly foo and 1.2.0.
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
    // Versions compare as text, so with 1.9.0 and 1.10.0 installed the first is returned, since
    // '9' sorts above '1'.
    return &p->second.rbegin()->second;
}

std::vector<const ModManifest*> mod_list_active_packages(const ModCatalog& catalog) {
    std::vector<const ModManifest*> out;
    for (const auto& [id, versions] : catalog.packages)
        if (const ModManifest* m = mod_active_package(catalog, id)) out.push_back(m);
    return out;
}
