/* The launcher's mod provider table: one table of C functions through which a launcher lists,
 * installs, removes, enables and configures mod packages without knowing the catalog's types.
 * Shared by the game's catalog (which fills it) and the launcher (which calls it), so plain C.
 * Every function takes the table's context first. Records are owned and cleared by the caller;
 * texts are NUL-terminated UTF-8 cut to the array size. A null slot is an operation not offered. */
#ifndef VANTOR_MODS_MOD_PROVIDER_H
#define VANTOR_MODS_MOD_PROVIDER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CorvaneLauncherCModLink {
    char name[64];
    char url[256];
} CorvaneLauncherCModLink;

typedef struct CorvaneLauncherCModPackage {
    char id[96];
    char version[32];
    char name[128];
    char author[96];
    CorvaneLauncherCModLink author_links[8];
    int32_t author_link_count;
    char description[512];
    char license[64];
    char source_label[128];
    char source_url[256];
    char status[256];
    uint32_t enabled;
    uint32_t option_count;
    uint32_t removable;
    uint32_t needs_attention;
} CorvaneLauncherCModPackage;

typedef struct CorvaneLauncherCModVersion {
    char version[32];
    uint32_t active;
    uint32_t removable;
} CorvaneLauncherCModVersion;

typedef struct CorvaneLauncherCModFeature {
    char feature_id[96];
    char package_id[96];
    char version[32];
    char package_name[128];
    char name[128];
    char author[96];
    CorvaneLauncherCModLink author_links[8];
    int32_t author_link_count;
    char description[512];
    char source_label[128];
    char source_url[256];
    char group[96];
    char status[256];
    uint32_t enabled;
    uint32_t option_count;
    uint32_t needs_attention;
    uint32_t camera_controls;
    uint32_t restricted;
    uint32_t stability;
    uint32_t quick_mods;
    uint32_t reserved;
} CorvaneLauncherCModFeature;

typedef struct CorvaneLauncherCModOption {
    char id[96];
    char label[128];
    char description[512];
    char group[96];
    char value[128];
    char default_value[128];
    int32_t type; /* 0 boolean, 1 choice, 2 integer */
    int64_t min;
    int64_t max;
    int64_t step;
    int32_t choice_count;
    int32_t locked;
    int32_t slider;
    int32_t wheel;
    int64_t scale;
} CorvaneLauncherCModOption;

typedef struct CorvaneLauncherCModChoice {
    char value[128];
    char label[128];
} CorvaneLauncherCModChoice;

typedef struct CorvaneLauncherCModResource {
    char id[96];
    char label[128];
    char description[512];
    char path[1024];
    char status[256];
    char patterns[128];
    char picker_label[128];
    int32_t required;
    int32_t verified;
    char kind[64];
    uint32_t importable;
} CorvaneLauncherCModResource;

typedef struct CorvaneLauncherCModIssue {
    int32_t severity;
    char resource[192];
    char message[512];
    char related_package_id[96];
    char related_feature_id[96];
} CorvaneLauncherCModIssue;

typedef struct CorvaneLauncherCModProvider {
    void* context;
    int (*package_count)(const void* ctx);
    int (*get_package)(const void* ctx, int index, CorvaneLauncherCModPackage* out);
    int (*get_package_option)(const void* ctx, const char* package_id, int index, CorvaneLauncherCModOption* out);
    int (*get_package_option_choice)(const void* ctx, const char* package_id, const char* option_id, int index,
                                     CorvaneLauncherCModChoice* out);
    int (*version_count)(const void* ctx, const char* package_id);
    int (*get_version)(const void* ctx, const char* package_id, int index, CorvaneLauncherCModVersion* out);
    int (*install)(const void* ctx, const char* archive_path);
    int (*remove_version)(const void* ctx, const char* package_id, const char* version);
    int (*set_package_enabled)(const void* ctx, const char* package_id, int enabled);
    int (*select_version)(const void* ctx, const char* package_id, const char* version);
    int (*set_package_option)(const void* ctx, const char* package_id, const char* option_id, const char* value);
    int (*prepare_for_play)(const void* ctx, const char* rom_path);
    const char* (*last_error)(const void* ctx);
    int (*feature_count)(const void* ctx);
    int (*get_feature)(const void* ctx, int index, CorvaneLauncherCModFeature* out);
    int (*get_option)(const void* ctx, const char* package_id, const char* feature_id, int index,
                      CorvaneLauncherCModOption* out);
    int (*get_option_choice)(const void* ctx, const char* package_id, const char* feature_id, const char* option_id,
                             int index, CorvaneLauncherCModChoice* out);
    int (*set_feature_enabled)(const void* ctx, const char* package_id, const char* feature_id, int enabled);
    int (*set_option_value)(const void* ctx, const char* package_id, const char* feature_id, const char* option_id,
                            const char* value);
    int (*issue_count)(const void* ctx, const char* package_id, const char* feature_id);
    int (*get_issue)(const void* ctx, const char* package_id, const char* feature_id, int index,
                     CorvaneLauncherCModIssue* out);
    const char* package_extension;
    const char* package_filter_label;
    int (*clear_active)(const void* ctx, const char* content_path);
    int (*resource_count)(const void* ctx, const char* package_id, const char* feature_id);
    int (*get_resource)(const void* ctx, const char* package_id, const char* feature_id, int index,
                        CorvaneLauncherCModResource* out);
    int (*set_resource)(const void* ctx, const char* package_id, const char* feature_id, const char* resource_id,
                        const char* path);
    int (*failed_package_count)(const void* ctx);
    int (*get_failed_package)(const void* ctx, int index, CorvaneLauncherCModIssue* out);
    uint32_t restrict_developer_features;
    int32_t background_prepare_flag;
    int (*background_prepare)(const void* ctx, const char* game_path, const char* content_path, int launch_after);
    void* (*state_token)(const void* ctx);
    int (*set_feature_quick)(const void* ctx, const char* package_id, CorvaneLauncherCModFeature* feature, int shown);
    int (*run_with_progress)(const void* ctx, const char* argument, int (*progress)(void* user, float fraction,
                                                                                      const char* status),
                             void* user);
    int (*import_content)(const void* ctx, const char* package_id, const char* feature_id, const char* resource_id,
                          int (*progress)(void* user, float fraction, const char* status), void* user,
                          char message[256]);
} CorvaneLauncherCModProvider;

/* The game's table (static, never changes); `gba_mod_catalog_if_active` is null until the
 * catalog has opened. */
const CorvaneLauncherCModProvider* gba_mod_catalog(void);
const CorvaneLauncherCModProvider* gba_mod_catalog_if_active(void);

/* C entries of the catalog: open it for a target (null folder = "mods"), validate in run mode
 * (null = no cartridge check), apply the validated features. 1 for success. */
int gba_mod_open(const char* mods_dir, const char* game_id, const char* rom_sha1);
int gba_mod_check_launch(const char* rom_path);
void gba_mod_apply_features(void);

#ifdef __cplusplus
}
#endif

#endif
