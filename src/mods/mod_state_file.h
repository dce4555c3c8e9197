// "state.toml" in the mods folder: the selected version of each package, the features the
// player switched on or off, their option values and the files chosen for required assets.
//
// Reading replaces the catalog's `states`; only a missing file reads as empty, every other
// failure (a folder of that name, a read error part-way) fails the read so that the next write
// cannot turn a partial state into the saved one. Writing goes through "state.toml.<pid>.tmp",
// flushed to disk, one rename over the target, then the folder is flushed; on any failure the
// previous file stays as it was.
#pragma once

#include <string>

#include "mods/mod_catalog.h"

bool read_mod_state(ModCatalog& catalog, std::string* error);
bool write_mod_state(const ModCatalog& catalog, std::string* error);
// The launcher's switches and options are saved as they are made: writes the state, or, when it
// cannot be written, puts `before` back (the write's reason stays in the catalog's last error).
bool mod_keep_state_or_restore(ModCatalog& catalog, std::map<std::string, ModPackageState> before);
// The exact bytes `write_mod_state` writes.
std::string mod_state_text(const ModCatalog& catalog);
// Parses state text into `states` (the fuzz target's entry); never fails.
void mod_state_parse(const std::string& text, std::map<std::string, ModPackageState>& states);

ModPackageState& mod_package_state(ModCatalog& catalog, const ModManifest& manifest);
bool mod_feature_enabled(ModCatalog& catalog, const ModManifest& manifest, const ModFeature& feature);
