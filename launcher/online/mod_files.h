// What the mods pages and the lobby need to know about the files mod features ask for: the
// lobby's missing-file list, the labels of a member's needed files, the picker patterns, and the
// check behind "Open folder".
#pragma once

#include <string>
#include <vector>

#include "model/launcher_model.h"
#include "online/netplay_c_api.h"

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

// "Open folder": true with a "file:///" URL for an existing folder; false with the reason.
bool validate_folder_path(const char* path, std::string* url, std::string* error);

}  // namespace vantor::launcher::online
