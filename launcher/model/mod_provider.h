// The mod catalog as the launcher sees it: one C table of plain functions supplied by the game's
// catalog, and the records it fills. Every operation takes the table's context first; a null
// slot means the operation is not offered.
#pragma once

#include <cstdint>

extern "C" {

// Text sits in fixed arrays, so a record owns all its data and needs no freeing. `name` holds at
// most 63 bytes and the terminator. These layouts cross a C boundary, so a changed size or field
// order needs both sides rebuilt together.
struct CorvaneLauncherCModAuthorLink {
    char name[64];
    char url[256];
};

// One installed package, filled by `mod_get_package`. Its `package_id` is the key that the package
// operations take.
struct CorvaneLauncherCModPackage {
    char package_id[96];
    char version[32];
    char name[128];
    char authors[96];
    CorvaneLauncherCModAuthorLink author_links[8];
    // Only indexes 0 to 7 exist in `author_links`, so a reader must not go past 8 whatever the
    // count says.
    int32_t author_link_count;
    char description[512];
    char licence[64];
    char source_label[128];
    char source_url[256];
    char status[256];
    uint32_t enabled;
    // The table has no call that counts options, so this is the count to go by when fetching them
    // by index.
    uint32_t option_count;
    uint32_t removable;
    uint32_t needs_attention;
};

// One feature of a package. Feature operations take `package_id` and `feature_id` together, so
// keep both; the package's name and version are repeated here, which saves a package lookup.
struct CorvaneLauncherCModFeature {
    char feature_id[96];
    char package_id[96];
    char package_version[32];
    char package_name[128];
    char feature_name[128];
    char authors[96];
    CorvaneLauncherCModAuthorLink author_links[8];
    int32_t author_link_count;
    char description[512];
    char source_label[128];
    char source_url[256];
    char group[96];
    char status[256];
    uint32_t enabled;
    uint32_t option_count;
    uint32_t needs_attention;
    uint32_t camera_feature;
    uint32_t restricted;
    uint32_t stability;
    uint32_t quick_mods;
    uint32_t reserved;
};

// Shared by package options and feature options, which differ only in the call that fills the
// record and the call that sets the value.
struct CorvaneLauncherCModOption {
    char option_id[96];
    char label[128];
    char description[512];
    char section[96];
    // Current and default values are text whatever the `type`, and both setters take text too,
    // while the limits below are 64-bit integers.
    char value[128];
    char default_value[128];
    int32_t type;
    int64_t minimum;
    int64_t maximum;
    int64_t step;
    // The choices are not in this record; they are fetched one at a time by index through the
    // matching choice call.
    int32_t choice_count;
    int32_t locked;
    int32_t slider;
    int32_t wheel_allowed;
    int64_t scale;
};

// `value` is as large as the option's own `value`, so a choice copied there always fits.
struct CorvaneLauncherCModChoice {
    char value[128];
    char label[128];
};

// A file that a feature uses. The package, feature and resource ids together address it in
// `mod_set_feature_resource`.
struct CorvaneLauncherCModResource {
    char resource_id[96];
    char label[128];
    char description[512];
    char selected_path[1024];
    char status[256];
    char file_patterns[128];
    char filter_label[128];
    int32_t required;
    int32_t verified;
    char type[64];
    uint32_t importable;
};

// Used both for a feature's issues and for packages that failed. `resource_id` is 192 bytes here
// but 96 in the resource record, so copying it across can overflow or cut it.
struct CorvaneLauncherCModIssue {
    int32_t severity;
    char resource_id[192];
    char message[512];
    char related_package_id[96];
    char related_feature_id[96];
};

// One version of a package; its `version` text is what selecting or removing that version takes.
struct CorvaneLauncherCModVersion {
    char version[32];
    uint32_t active;
    uint32_t inactive;
};

// `job` must be handed back exactly as received, since the launcher casts it to its own job type.
// A zero return means stop. A fraction outside 0 to 1, or NaN, is kept as unknown, and null text
// becomes empty.
typedef int (*CorvaneModProgressFn)(void* job, float fraction, const char* text);

// Callers reach each slot by its position, so inserting or reordering slots breaks a provider
// built against another layout.
struct CorvaneLauncherCModProvider {
    void* context;
    int (*mod_package_count)(void* ctx);
    int (*mod_get_package)(void* ctx, int32_t index, CorvaneLauncherCModPackage* out);
    int (*mod_get_package_option)(void* ctx, const char* package_id, int32_t index, CorvaneLauncherCModOption* out);
    int (*mod_get_package_option_choice)(void* ctx, const char* package_id, const char* option_id, int32_t index,
                                         CorvaneLauncherCModChoice* out);
    int (*mod_package_version_count)(void* ctx, const char* package_id);
    int (*mod_get_package_version)(void* ctx, const char* package_id, int32_t index, CorvaneLauncherCModVersion* out);
    int (*mod_install_package)(void* ctx, const char* archive_path);
    int (*mod_remove_package)(void* ctx, const char* package_id, const char* version);
    int (*mod_set_package_enabled)(void* ctx, const char* package_id, bool enabled);
    int (*mod_select_package_version)(void* ctx, const char* package_id, const char* version);
    int (*mod_set_package_option)(void* ctx, const char* package_id, const char* option_id, const char* value);
    // Zero means failure, after which the launcher asks `mod_last_error`. It can run on the commit
    // job's thread. Leaving it null makes PLAY launch with no commit, even when
    // `mod_run_with_progress` is set.
    int (*mod_prepare_for_play)(void* ctx, const char* game_path);
    // A null or empty answer is replaced by a general failure message.
    const char* (*mod_last_error)(void* ctx);
    int (*mod_feature_count)(void* ctx);
    int (*mod_get_feature)(void* ctx, int32_t index, CorvaneLauncherCModFeature* out);
    int (*mod_get_feature_option)(void* ctx, const char* package_id, const char* feature_id, int32_t index,
                                  CorvaneLauncherCModOption* out);
    int (*mod_get_option_choice)(void* ctx, const char* package_id, const char* feature_id, const char* option_id,
                                 int32_t index, CorvaneLauncherCModChoice* out);
    int (*mod_set_feature_enabled)(void* ctx, const char* package_id, const char* feature_id, bool enabled);
    int (*mod_set_option_value)(void* ctx, const char* package_id, const char* feature_id, const char* option_id,
                                const char* value);
    int (*mod_feature_issue_count)(void* ctx, const char* package_id, const char* feature_id);
    int (*mod_get_feature_issue)(void* ctx, const char* package_id, const char* feature_id, int32_t index,
                                 CorvaneLauncherCModIssue* out);
    const char* package_extension;
    const char* package_filter_label;
    int (*mod_catalog_clear_active)(void* ctx, const char* content_path);
    int (*mod_feature_resource_count)(void* ctx, const char* package_id, const char* feature_id);
    int (*mod_get_feature_resource)(void* ctx, const char* package_id, const char* feature_id, int32_t index,
                                    CorvaneLauncherCModResource* out);
    int (*mod_set_feature_resource)(void* ctx, const char* package_id, const char* feature_id,
                                    const char* resource_id, const char* path);
    int (*mod_failed_package_count)(void* ctx);
    int (*mod_get_failed_package)(void* ctx, int32_t index, CorvaneLauncherCModIssue* out);
    uint32_t restrict_developer_features;
    // Zero makes PLAY commit on the calling thread. Non-zero moves the commit to the job's thread,
    // and the check beforehand also needs `mod_background_prepare` and `mod_state_token`.
    int32_t background_prepare;
    // Returns 1 for nothing to do, 0 for a commit needed and anything else for failure. The
    // launcher passes the same path twice and false for `launch_after`.
    int (*mod_background_prepare)(void* ctx, const char* game_path, const char* launch_path, bool launch_after);
    // Compared only for equality, so it must change whenever the selection does. The background
    // pass can call it every frame, so it should be quick.
    uint64_t (*mod_state_token)(void* ctx);
    int (*mod_set_feature_quick)(void* ctx, const char* package_id, CorvaneLauncherCModFeature* feature, bool quick);
    // Takes the place of `mod_prepare_for_play` on the job's thread when set, and is the only form
    // of the commit that can be told to stop.
    int (*mod_run_with_progress)(void* ctx, const char* argument, CorvaneModProgressFn progress, void* job);
    int (*mod_import_content)(void* ctx, const char* package_id, const char* feature_id, const char* resource_id,
                              const char* resource_path, const char* image_path, CorvaneModProgressFn progress,
                              void* job, char* message, int32_t capacity);
};

}  // extern "C"

namespace vantor {
// Opens the game's mod catalog in `mods_folder`; false with the reason in `error` when it
// cannot. Until the catalog is part of the build this always fails ("mods unavailable").
bool mod_catalog_open(const char* mods_folder, const char* game_id, const char* expected_sha1, char* error,
                      int error_capacity);
// The game's catalog table, valid after a successful open.
const CorvaneLauncherCModProvider* gba_mod_catalog();
}  // namespace vantor
