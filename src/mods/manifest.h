// "manifest.toml", the description of one installed package version: identity, targets,
// features with their options, plugins, required assets and CodeBreaker cheats. A manifest that
// breaks any rule is refused whole with one message.
#pragma once

#include <filesystem>
#include <string>

#include "mods/mod_catalog.h"

bool parse_mod_manifest(const std::filesystem::path& path, ModManifest& manifest, std::string* error);
// The same rules over text already in memory (the fuzz target's entry).
bool parse_mod_manifest_text(const std::string& text, ModManifest& manifest, std::string* error);

// First feature with that id in manifest order, or null.
const ModFeature* mod_find_feature(const ModManifest& manifest, const std::string& feature_id);
