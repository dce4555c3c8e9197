// The C records through which a game and the launcher library meet: the host descriptor, the
// flat settings record (launch options), the BIOS verdict, the netplay match and its operation
// table. Plain fields only: UTF-8 texts, i32 flags (non-zero = yes), lists as pointer + count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mods/mod_provider.h"
#include "pages/netplay/netplay_c_api.h"

extern "C" {

struct CorvaneLauncherCBiosCheck {
    int32_t usable;
    int32_t second_flag;
    char message[160];
    int32_t needs_prepare;
    int32_t builtin;
};
static_assert(sizeof(CorvaneLauncherCBiosCheck) == 176);

struct CorvaneLauncherCKnownDump {
    const char* name;
    const char* sha256;
    const char* sha1;
    const char* crc32;
    uint32_t accepted;
    const char* note;
};

struct CorvaneLauncherCDiscInfo {
    char serial[16];
    char region[8];
    int32_t header_ok;
    int32_t verdict;
    int32_t track_count;
    int32_t tracks_ok;
    char netplay_id[65];
    char detail[160];
    int32_t sbi_state;
    int32_t close_request;
};

struct CorvaneLauncherCDisc {
    int32_t number;
    const char* label;
    const char* default_path;
};

// The flat settings record: the caller's launch options, the block the pages edit and the
// host's defaults snapshot. Copied whole (11,252 bytes); bytes past the named fields are
// carried unchanged.
struct LauncherOptionsFields {
    int32_t output_method;
    int32_t window_scale;
    int32_t fullscreen;
    int32_t ignore_aspect;
    int32_t linear_filtering;
    int32_t widescreen;
    int32_t audio_enabled;
    int32_t audio_freq;
    int32_t volume;
    int32_t player_source[8];
    int32_t deadzone[8];
    int32_t skip_launcher;
    int32_t msu1_enabled;
    char msu1_dir[512];
    int32_t controller_type[8];
    int32_t display_aspect;
    int32_t window_width;
    int32_t renderer_index;
    int32_t supersampling;
    int32_t antialiasing;
    int32_t texture_filter;
    int32_t screen_model;
    int32_t frame_interpolation;
    int32_t presentation_target;
    int32_t high_quality_spu;
    int32_t skip_fmv;
    int32_t language_index;
    char bios_path[512];
    char memory_card_path[2][512];
    int32_t memory_card_enabled[2];
    char audio_device[128];
    char transfer_pak_rom[4][512];
    char transfer_pak_save[4][512];
    int32_t controller_pak_kind[4];
    int32_t keyboard_mouse;
    float mouse_sensitivity;
    int32_t mouse_invert_x;
    int32_t mouse_invert_y;
    int32_t mouse_buttons[3];
    int32_t integer_scale;
    int32_t hd_textures;
    char hd_texture_dir[512];
    int32_t cell_count;
    int32_t adaptive_view;
    char player_name[64];
    CorvaneLauncherCMatch match;
    char player_guid[8][40];
    float gyro_sensitivity;
    int32_t sharp_filter;
    int32_t affine_filter;
    char solar_zip[16];
    char solar_country[8];
    int32_t solar_source;
    int32_t solar_manual_step;
    int32_t solar_full_sun;
    int32_t screen_layout_index;
    int32_t multitap;
    int32_t multitap_analog;
    int32_t assist_tools;
    int32_t key_map[8][24];
    int32_t pad_map[8][24];
    int32_t fast_forward_multiplier;
    int32_t shortcut_keys[16];
    int32_t shortcut_pads[16];
    int32_t rewind_depth;
    int32_t rewind_interval;
    char shader[512];
    int32_t fmv_filter;
    int32_t vsync;
    int32_t rom_patch_enabled;
    char rom_patch_path[512];
    char patch_source_rom_path[512];
    char patched_rom_sha1[41];
    char patched_rom_crc32[9];
    int32_t rewind_enabled;
    int32_t disc_number;
    int32_t virtual_stylus;
    int32_t frame_blend;
    int32_t run_ahead;
    char renderer[64];
    int32_t player_pad[8];
    int32_t scanlines;
    int32_t scanline_strength;
    int32_t netplay_view;
    int32_t internal_resolution;
    int32_t zapper_mouse_setting;
    int32_t zapper_crosshair_setting;
    int32_t present_thread;
    int32_t automatic_quality;
    int32_t reserved_flag;  // handed to the host with the launch options; the launcher does not read it
    // The render-thread options of the display page, each 0 or 1 (taken from the carried bytes).
    int32_t render_thread;
    int32_t frame_generation;
};
constexpr size_t kLauncherOptionsSize = 11252;
struct LauncherOptions : LauncherOptionsFields {
    uint8_t carried[kLauncherOptionsSize - sizeof(LauncherOptionsFields)];
};
static_assert(sizeof(LauncherOptions) == kLauncherOptionsSize);

typedef int (*CorvaneCheckBiosFn)(const char* path, CorvaneLauncherCBiosCheck* out, int32_t unused,
                                  CorvaneLauncherCBiosCheck* same);
typedef int (*CorvaneValidateBiosFn)(void* ctx, const char* bios_path, const char* content_path,
                                     CorvaneLauncherCBiosCheck* out);
typedef const char* (*CorvaneSavePathFn)(void* ctx, const char* content_path);
typedef int (*CorvaneIdentifyDiscFn)(const char* content_path, CorvaneLauncherCDiscInfo* out);
typedef int (*CorvaneImportSbiFn)(const char* content_path, const char* sbi_path, char* out, int32_t out_capacity,
                                  char* notice, int32_t notice_capacity);
typedef int (*CorvaneDescribeUnknownFn)(void* ctx, const uint8_t* bytes, uint64_t size, char* out, int32_t capacity);
typedef void (*CorvaneSaveSelectionFn)(void* ctx, const char* content_path, const char* bios_path);
typedef void (*CorvaneSaveDiscSelectionFn)(void* ctx, const char* const* paths, int32_t count, const char* bios_path,
                                           const char* joined);
typedef int (*CorvaneJobFn)(void* job, const char* argument, char* message, int32_t capacity);
typedef void* CorvaneAnyFn;

// The host descriptor. Every zero field means "not offered" or the launcher's default.
struct CorvaneLauncherCHost {
    // Identity and platform.
    const char* title;
    const char* region;
    uint32_t rom_crc32;
    int32_t has_rom_crc32;
    const uint8_t (*rom_sha256)[32];
    uint64_t rom_sha256_count;
    const char* const* rom_sha1;
    uint64_t rom_sha1_count;
    int32_t fixed_wide_view_available;
    int32_t player_count;
    int32_t msu1_supported;
    const char* msu1_help_text;
    const char* msu1_patch_path;
    const char* save_path;
    const char* platform_name;
    const char* platform_id;
    const char* config_path;
    const char* keybinds_path;
    // Input.
    int32_t controller_type_enabled;
    int32_t controller_type_selectable;
    int32_t controller_mode;
    int32_t transfer_pak_support;
    // Display and video.
    int32_t aspect_mask;
    int32_t window_size_available;
    int32_t renderer_choice_available;
    int32_t internal_resolution_available;
    int32_t antialiasing_available;
    int32_t texture_filter_available;
    int32_t screen_model_available;
    int32_t frame_interpolation_available;
    int32_t audio_settings;
    int32_t skip_fmv_available;
    int32_t unused_display_a;
    int32_t unused_display_b;
    int32_t needs_bios;
    int32_t coarse_deadzone;
    const char* file_noun;
    const char* const* languages;
    int32_t language_count;
    CorvaneIdentifyDiscFn identify_disc;
    CorvaneAnyFn memory_card_check;
    const char* boxart_path;
    const char* const* aspect_presets;
    int32_t aspect_preset_count;
    int32_t aspect_badge;
    const char* const* audio_device_names;
    int32_t audio_device_count;
    const char* const* renderer_names;
    int32_t renderer_count;
    const char* const* renderer_ids;
    const char* renderer_note;
    int32_t controller_pak_max;
    CorvaneAnyFn transfer_pak_check;
    int32_t input_bindings_page;
    int32_t keyboard_mouse_available;
    int32_t integer_scale_available;
    int32_t hd_textures_available;
    // Game passwords, light gun, sensors and view.
    const char* password_text_path;
    const char* password_text_label;
    const char* password_record_path;
    const char* password_record_label;
    int32_t password_file_size;
    int32_t password_record_offset;
    int32_t zapper_available;
    int32_t solar_sensor;
    int32_t resizable_view_available;
    int32_t netplay_enabled;
    const CorvaneLauncherCNetplayOps* netplay_ops;
    int32_t netplay_open_lobby;
    const char* netplay_join_text;
    int32_t setup_wizard_flag;
    CorvaneCheckBiosFn check_bios;
    CorvaneJobFn prepare_disc;
    const char* build_tool_name;
    void* build_tool_extra;
    const char* rom_cfg_name;
    CorvaneSaveSelectionFn save_selection;
    void* save_selection_context;
    const CorvaneLauncherCModProvider* mod_provider;
    int32_t gyro_available;
    int32_t sharp_filter_available;
    int32_t affine_filter_available;
    const char* const* screen_layouts;
    int32_t screen_layout_count;
    int32_t build_flag;
    // Jobs, builds and toolchain.
    const char* build_tool_text;
    const char* disc_prepare_status;
    const char* disc_ready_text;
    CorvaneAnyFn prepare_disc_progress;
    CorvaneAnyFn rebuild;
    int32_t build_after_disc_prepare;
    int32_t restart_after_build;
    const char* build_status;
    const char* build_done_text;
    CorvaneAnyFn optimize_fmv;
    const char* optimize_fmv_status;
    const char* optimize_fmv_done_text;
    CorvaneAnyFn apply_fmv_timing;
    const char* apply_fmv_timing_status;
    const char* apply_fmv_timing_done_text;
    int32_t build_required;
    int32_t toolchain_step;
    CorvaneAnyFn probe_toolchain;
    CorvaneAnyFn ensure_toolchain;
    int32_t unused_jobs;
    int32_t rewind_available;
    int32_t vsync_available;
    int32_t build_tools;
    CorvaneAnyFn toolchain_versions;
    CorvaneAnyFn startup_status;
    const char* aspect_row_label;
    const char* aspect_row_tooltip;
    const LauncherOptions* default_settings;
    // Assist tools, shortcuts and identity.
    int32_t assist_tools_available;
    const char* assist_help_text;
    const void* shortcut_defaults;
    int32_t bindings_in_settings;
    const char* const* shortcut_names;
    int32_t shortcut_count;
    int32_t identity_panel;
    const char* console_player_name;
    int32_t shader_available;
    int32_t fmv_filter_available;
    const int32_t* default_shortcut_keys;
    const int32_t* default_shortcut_pads;
    int32_t fast_forward_min;
    int32_t fast_forward_max;
    // ROM patches, discs and files.
    int32_t rom_patch_supported;
    const char* rom_patch_help_text;
    const char* rom_patch_cache_folder;
    const char* rom_patch_expected_sha1;
    const CorvaneLauncherCDisc* discs;
    int32_t disc_count;
    const char* icon_path;
    CorvaneSaveDiscSelectionFn save_disc_selection;
    int32_t virtual_stylus_available;
    CorvaneImportSbiFn import_sbi;
    int32_t frame_blend_available;
    int32_t run_ahead_available;
    int32_t display_aspect_available;
    int32_t game_running;
    int32_t open_launcher_hotkey;
    int32_t scanlines_available;
    const char* const* netplay_view_names;
    int32_t netplay_view_count;
    const char* const* file_patterns;
    int32_t file_pattern_count;
    const char* file_filter_description;
    const char* supplied_bios_name;
    const char* const* bios_patterns;
    int32_t bios_pattern_count;
    const char* bios_filter_description;
    CorvaneValidateBiosFn validate_bios;
    void* validate_bios_context;
    int32_t host_writes_selection_files;
    const char* const* internal_resolution_names;
    const int32_t* internal_resolution_values;
    int32_t internal_resolution_count;
    const char* internal_resolution_note;
    int32_t present_thread_available;
    CorvaneAnyFn netplay_screen_callback;
    CorvaneAnyFn prepare_bios;
    const char* prepare_bios_title;
    const char* prepare_bios_text;
    const char* prepare_bios_button;
    const char* prepare_bios_status;
    const char* prepare_bios_done_text;
    int32_t mask_binding_number;
    const char* const* texture_filter_names;
    const int32_t* texture_filter_values;
    int32_t texture_filter_count;
    const CorvaneLauncherCKnownDump* known_dumps;
    int32_t known_dump_count;
    const char* dump_note;
    CorvaneDescribeUnknownFn describe_unknown;
    void* describe_unknown_context;
    int32_t fast_forward_divisor;
    int32_t content_locked;
    void* content_locked_data;
    int32_t content_locked_flag;
    int32_t unused_files_flag;
    void* passthrough;
    int32_t vrr_available;
    int32_t frame_generation_choice;
    int32_t memory_card_max;
    int32_t automatic_quality_available;
    CorvaneSavePathFn save_path_callback;
    void* save_path_context;
    // Pages other consoles' hosts ask for (all zero in this game).
    const char* credits_text;              // the Credits screen; empty hides its button
    int32_t high_quality_spu_available;    // "High-quality SPU" row of the audio page
    int32_t hide_linear_filter;            // no "Linear filtering" row
    int32_t hide_controller_tile;          // no controller tile on the dashboard
    int32_t quick_mods_tile;               // a Quick Mods tile beside the memory cards
    int32_t disc_tracks_available;         // the disc checklist has a "Tracks" row
    const char* content_folder;            // folder whose "artwork" holds the disc covers; empty: the app's
    const char* msu1_offer_text;           // body of the game panel's MSU-1 patch offer
};

// The record a host's `transfer_pak_check` fills (152 bytes): what the cartridge is called, a
// summary of its battery save, the save's identifier and the cartridge colour (1 red, 2 blue,
// 3 yellow, 4 green; other values draw the empty icon).
struct CorvaneLauncherCTransferPakInfo {
    char name[64];
    char save_summary[48];
    char identifier[36];
    int32_t kind;
};
static_assert(sizeof(CorvaneLauncherCTransferPakInfo) == 152);

}  // extern "C"
