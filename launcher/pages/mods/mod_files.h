// What the mods pages and the lobby need to know about the files mod features ask for: the
// lobby's missing-file list, the labels of a member's needed files, the picker patterns, and the
// check behind "Open folder".
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "model/launcher_model.h"
#include "pages/netplay/netplay_c_api.h"

namespace vantor::launcher::online {

struct MissingModFile {
    std::string package_id;
    std::string feature_id;
    std::string owner;  // the plan entry's name
    CorvaneLauncherCModResource resource;
};

// For each installed plan entry with feature ids: the required, unverified resources of each of
// its features, one per resource label. Package and feature ids from the plan are used only as
// names (anything path-like is skipped).
std::vector<MissingModFile> collect_lobby_missing_mod_files(const LauncherModel* model,
                                                            const CorvaneLauncherCNetplayOps* ops);
// "package/feature/resource;" per entry: the modal reopens when this grows.
std::string missing_mod_files_key(const std::vector<MissingModFile>& files);

// The labels of the required files of the features named by ";"-separated "package/feature"
// keys (the feature id when it reports none), each label once, joined by ", ".
std::string mod_resource_list_text(const LauncherModel* model, const char* keys);

// The picker's patterns: every non-empty piece between commas, unchanged.
std::vector<std::string> split_file_patterns(const char* patterns);
// Whether a resource is a folder ("directory" or "folder").
bool resource_is_folder(const CorvaneLauncherCModResource& r);

// The picker the shell offers (file or folder); `done` gets the chosen UTF-8 path, or null when
// the player cancelled, possibly frames later.
struct ResourcePicker {
    std::function<void(const std::string& title, const std::vector<std::string>& patterns, const std::string& filter,
                       std::function<void(const char*)> done)>
        file;
    std::function<void(const std::string& title, std::function<void(const char*)> done)> folder;
};
// Where the mods pages write their status line (256 bytes).
struct ModStatus {
    char* text = nullptr;
    size_t size = 0;
};
// Opens the picker for one resource; the choice is verified by the catalog (or imported through
// the content-import job for importable resources); `done` gets (path or null, accepted).
void pick_mod_feature_resource(LauncherModel* model, const ResourcePicker& picker, ModStatus status,
                               const std::string& package_id, const std::string& feature_id,
                               const CorvaneLauncherCModResource& resource,
                               std::function<void(const char* path, bool accepted)> done);
// Walks the player through the required files without a selection, from index `start` on: one
// picker at a time; a cancel stops with "<label> not selected. Select it under Files before PLAY.".
void prompt_missing_mod_resources(LauncherModel* model, const ResourcePicker& picker, ModStatus status,
                                  const std::string& package_id, const std::string& feature_id, int start);

// "Open folder": true with a "file:///" URL for an existing folder; false with the reason.
bool validate_folder_path(const char* path, std::string* url, std::string* error);

}  // namespace vantor::launcher::online
