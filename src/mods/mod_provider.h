/* The mod provider table: one table of C functions through which a launcher lists, installs,
 * removes, enables and configures mod packages without knowing the catalog's types. One header
 * for both sides: the game's catalog fills the table and the launcher calls it, so plain C.
 * Every operation takes the table's context first; it answers non-zero for success and leaves
 * the text of a refusal for `mod_last_error`. Records are owned and cleared by the caller; texts
 * are NUL-terminated UTF-8 cut to the array size. A null slot is an operation not offered. */
#ifndef VANTOR_MODS_MOD_PROVIDER_H
#define VANTOR_MODS_MOD_PROVIDER_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#define VANTOR_MOD_PROVIDER_ASSERT(cond, what) static_assert(cond, what)
#else
#define VANTOR_MOD_PROVIDER_ASSERT(cond, what) _Static_assert(cond, what)
#endif

typedef struct CorvaneLauncherCModAuthorLink {
    char name[64];
    char url[256];
} CorvaneLauncherCModAuthorLink;

typedef struct CorvaneLauncherCModPackage {
    char package_id[96];
    char version[32];
    char name[128];
    char authors[96];
    CorvaneLauncherCModAuthorLink author_links[8];
    int32_t author_link_count;
    char description[512];
    char licence[64];
    char source_label[128];
    char source_url[256];
    char status[256]; /* "Enabled", "Installed" or "Needs attention" */
    uint32_t enabled; /* some feature of the package is enabled */
    uint32_t option_count;
    uint32_t removable;
    uint32_t needs_attention;
} CorvaneLauncherCModPackage;

typedef struct CorvaneLauncherCModFeature {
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
    char status[256]; /* "Enabled", "Disabled" or "Needs attention" */
    uint32_t enabled;
    uint32_t option_count;
    uint32_t needs_attention;
    uint32_t camera_feature;
    uint32_t restricted;
    uint32_t stability; /* 0 normal, 1 experimental, 2 developer */
    uint32_t quick_mods;
    uint32_t reserved; /* the launcher reads it as "force VSync off"; this catalog leaves it 0 */
} CorvaneLauncherCModFeature;

typedef struct CorvaneLauncherCModOption {
    char option_id[96];
    char label[128];
    char description[512];
    char section[96];
    char value[128]; /* decimal text for integer options */
    char default_value[128];
    int32_t type; /* 0 boolean, 1 choice, 2 integer, 3 text, 4 key or mouse binding */
    int64_t minimum;
    int64_t maximum;
    int64_t step;
    int32_t choice_count;
    int32_t locked;
    int32_t slider;
    int32_t wheel_allowed;
    int64_t scale; /* divisor for a decimal display; below 2 a plain integer */
} CorvaneLauncherCModOption;

typedef struct CorvaneLauncherCModChoice {
    char value[128];
    char label[128];
} CorvaneLauncherCModChoice;

typedef struct CorvaneLauncherCModResource {
    char resource_id[96];
    char label[128];
    char description[512];
    char selected_path[1024];
    char status[256];
    char file_patterns[128]; /* comma-separated */
    char filter_label[128];
    int32_t required;
    int32_t verified;
    char type[64]; /* "file", or "directory"/"folder" */
    uint32_t importable;
} CorvaneLauncherCModResource;

typedef struct CorvaneLauncherCModIssue {
    int32_t severity; /* 2 = error */
    char resource_id[192];
    char message[512];
    char related_package_id[96];
    char related_feature_id[96];
} CorvaneLauncherCModIssue;

typedef struct CorvaneLauncherCModVersion {
    char version[32];
    uint32_t active;
    uint32_t inactive;
} CorvaneLauncherCModVersion;

/* A commit's progress report: job, fraction 0..1 (or below 0 when unknown) and a status text;
 * 0 when the player cancelled. */
typedef int (*CorvaneModProgressFn)(void* job, float fraction, const char* text);

typedef struct CorvaneLauncherCModProvider {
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
    int (*mod_prepare_for_play)(void* ctx, const char* game_path);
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
    const char* package_extension;    /* ".gbamod" */
    const char* package_filter_label; /* "GBA mod package" */
    int (*mod_catalog_clear_active)(void* ctx, const char* content_path);
    int (*mod_feature_resource_count)(void* ctx, const char* package_id, const char* feature_id);
    int (*mod_get_feature_resource)(void* ctx, const char* package_id, const char* feature_id, int32_t index,
                                    CorvaneLauncherCModResource* out);
    int (*mod_set_feature_resource)(void* ctx, const char* package_id, const char* feature_id,
                                    const char* resource_id, const char* path);
    /* From here on this game's catalog leaves every member null or zero. */
    int (*mod_failed_package_count)(void* ctx);
    int (*mod_get_failed_package)(void* ctx, int32_t index, CorvaneLauncherCModIssue* out);
    uint32_t restrict_developer_features; /* non-zero hides features marked restricted */
    int32_t background_prepare;           /* non-zero: the staged operations below are offered */
    /* Staged preparation: 1 nothing to do, 0 a commit is needed, anything else a refusal with
     * the reason in `mod_last_error`. */
    int (*mod_background_prepare)(void* ctx, const char* game_path, const char* launch_path, bool launch_after);
    /* A value that changes whenever the mod selection changes, compared by value. */
    uint64_t (*mod_state_token)(void* ctx);
    int (*mod_set_feature_quick)(void* ctx, const char* package_id, CorvaneLauncherCModFeature* feature, bool quick);
    /* The cancel-capable form of the commit that `mod_prepare_for_play` runs. */
    int (*mod_run_with_progress)(void* ctx, const char* argument, CorvaneModProgressFn progress, void* job);
    /* Imports content for a resource marked importable; the reason goes to `message`. */
    int (*mod_import_content)(void* ctx, const char* package_id, const char* feature_id, const char* resource_id,
                              const char* resource_path, const char* image_path, CorvaneModProgressFn progress,
                              void* job, char* message, int32_t capacity);
} CorvaneLauncherCModProvider;

/* The records are part of the table's contract: their sizes are fixed. */
VANTOR_MOD_PROVIDER_ASSERT(sizeof(CorvaneLauncherCModAuthorLink) == 320, "author link record");
VANTOR_MOD_PROVIDER_ASSERT(sizeof(CorvaneLauncherCModPackage) == 4148, "package record");
VANTOR_MOD_PROVIDER_ASSERT(sizeof(CorvaneLauncherCModFeature) == 4420, "feature record");
VANTOR_MOD_PROVIDER_ASSERT(offsetof(CorvaneLauncherCModFeature, enabled) == 4388, "feature enabled flag");
VANTOR_MOD_PROVIDER_ASSERT(offsetof(CorvaneLauncherCModFeature, reserved) == 4416, "feature last word");
VANTOR_MOD_PROVIDER_ASSERT(sizeof(CorvaneLauncherCModOption) == 1144, "option record");
VANTOR_MOD_PROVIDER_ASSERT(sizeof(CorvaneLauncherCModChoice) == 256, "choice record");
VANTOR_MOD_PROVIDER_ASSERT(sizeof(CorvaneLauncherCModResource) == 2348, "resource record");
VANTOR_MOD_PROVIDER_ASSERT(sizeof(CorvaneLauncherCModIssue) == 900, "issue record");
VANTOR_MOD_PROVIDER_ASSERT(sizeof(CorvaneLauncherCModVersion) == 40, "version record");
VANTOR_MOD_PROVIDER_ASSERT(offsetof(CorvaneLauncherCModProvider, restrict_developer_features) ==
                               30 * sizeof(void*),
                           "provider table order");
VANTOR_MOD_PROVIDER_ASSERT(sizeof(CorvaneLauncherCModProvider) == 35 * sizeof(void*) + 8, "provider table size");

#undef VANTOR_MOD_PROVIDER_ASSERT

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
