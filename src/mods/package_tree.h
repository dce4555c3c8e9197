// Installed packages on disk, packages/<id>/<version>/manifest.toml below the mods folder, the
// in-memory tree rebuilt from them, the active-version rule (the selected version when it is
// installed, else the greatest version in byte order), and removal and version selection.
#pragma once

#include <string>
#include <vector>

#include "mods/mod_catalog.h"

bool mod_scan_packages(ModCatalog& catalog, std::string* error);
const ModManifest* mod_active_package(const ModCatalog& catalog, const std::string& package_id);
std::vector<const ModManifest*> mod_list_active_packages(const ModCatalog& catalog);

// Removal and version selection as the provider table offers them (src/mods/provider.cpp): each
// rescans or keeps the tree and then refreshes the catalog's resolution.
extern "C" {
int mod_remove_package(void* context, const char* package_id, const char* version);
int mod_select_package_version(void* context, const char* package_id, const char* version);
}
