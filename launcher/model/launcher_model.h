// The launcher's state for one run: what the host offers, the chosen platform profile, the
// selected content and its identity, the BIOS verdict, the patch state, the settings block the
// pages edit and the page state. Built by launcher_model_init, handed back by
// launcher_model_commit; everything between goes through the accessor functions.
#pragma once

#include <cstdint>
#include <string>

#include "model/launcher_c_api.h"

namespace vantor::launcher {

struct LauncherButton {
    const char* name;
    int32_t index;
};
struct LauncherControllerType {
    int32_t id;
    const char* label;
    int32_t buttons;
};

struct LauncherPlatformProfile {
    const char* short_id;
    const char* platform_name;
    const LauncherButton* buttons;
    int32_t button_count;
    const char* pad_art;
    const char* analog_pad_art;
    const char* digital_pad_art;
    int32_t key_slots;
    const LauncherControllerType* controller_types;
    int32_t controller_type_count;
    int32_t gamepad_bindings_on_page;
    const int32_t* grid_order;
    int32_t grid_rows;
    int32_t grid_columns;
    int32_t transfer_pak;
    int32_t save_kind;
    int32_t save_slot_count;  // memory-card slots (2 on psx), 1 with a battery save, 0 without saves
    int32_t widescreen_cells;
    int32_t disc_based;
    int32_t disc_region_row;
    uint32_t hotkey_mask;
    const char* const* dashboard_panels;
    const char* const* settings_panels;
    const char* const* controller_panels;
    const char* const* screen_models;
    int32_t screen_model_count;
    const char* const* file_patterns;
    int32_t file_pattern_count;
    const char* file_filter_label;
    const char* const* renderer_names;
    int32_t fixed_audio_rate;
    const char* brand_art;
    const char* wordmark_art;
    int32_t players_max;
};

// The profile for a host's platform name (nullptr host: `snes`).
const LauncherPlatformProfile* launcher_choose_platform_profile(const CorvaneLauncherCHost* host);
const LauncherPlatformProfile* launcher_platform_profile_by_id(const char* short_id);

struct LauncherTheme {
    float colours[16][4];
    float scanline_shade[4];
    float metrics[11];
    int32_t scanline_flag;
};
enum LauncherThemeId : int {
    kThemeDefault, kThemeGenesis, kThemeNes, kThemeCdi, kThemePlayStation, kThemeGba, kThemeGbc, kThemeGb,
    kThemeNds, kThemeN64
};
int launcher_theme_id_for_platform(const char* platform_id);
void launcher_build_theme(int theme_id, LauncherTheme* out);

enum LauncherRomStatus : int32_t {
    kRomNone = 0, kRomVerified = 1, kRomNotVerified = 2, kRomWrong = 3, kRomNotRecognized = 4, kRomArchive = 5,
    kRomUnreadable = 6
};

struct LauncherModel {
    // Host copies.
    CorvaneLauncherCHost host;  // the descriptor as given (flags read as 0/1 through the copies below)
    bool has_host;
    char title[128];
    char region[64];
    char file_noun[32];
    int32_t player_count;
    int32_t shortcut_count;
    int32_t default_shortcut_keys[16], default_shortcut_pads[16];  // the host's, else the saved codes at start
    int32_t netplay_view_count;
    int32_t known_dump_count;
    int32_t fast_forward_min;
    int32_t fast_forward_max;
    int32_t fast_forward_divisor;
    int32_t netplay_available;
    int32_t netplay_player_count;
    const CorvaneLauncherCModProvider* mod_provider;
    // Build state.
    int32_t build_output_ready;
    char build_output_path[512];
    int32_t close_request;
    // Patch state.
    int32_t rom_patch_supported;
    char rom_patch_cache_folder[512];
    char rom_patch_expected_sha1[41];
    char patch_message[256];
    char prepared_rom_path[512];
    char prepared_rom_sha1[41];
    int32_t msu1_offer_open;
    int32_t msu1_offer_done;
    const LauncherPlatformProfile* platform_profile;
    // Content.
    int32_t rom_loaded;
    char rom_path[512];
    char rom_sha1_hex[41];
    char rom_name[128];
    char rom_size_text[48];
    int32_t crc_matched, sha256_matched, sha1_matched;
    int32_t rom_status;
    char rom_sha256_hex[65];
    char rom_crc32_hex[9];
    char identified_as[128];
    char notice[1024];
    char launcher_notice[256];
    // Disc slots.
    int32_t disc_slot_count;
    int32_t disc_slot;
    char disc_paths[8][512];
    char disc_labels[8][32];
    CorvaneLauncherCDiscInfo disc_info;
    // Settings.
    LauncherOptions settings;
    LauncherOptions defaults;
    int32_t defaults_valid;
    int32_t snes_host;
    // Page state.
    int32_t screen;
    int32_t action;
    int32_t controller_player;
    int32_t closing;
    int32_t setup_wizard_open;
    int32_t setup_wizard_page;
    int32_t restore_defaults_prompt;
    int32_t netplay_screen_active;
    int32_t lobby_browser_flag;
    // BIOS state.
    int32_t bios_usable, bios_second_flag, bios_needs_prepare, bios_builtin, bios_import_refused;
    char bios_message[256];
    int32_t switch_bios_prompt_open;
    char pending_bios_path[512];
    int32_t return_to_wizard;
    int32_t previous_bios_saved;
    char previous_bios_path[512];
    int32_t bios_play_prompt_open;
    // Job mirror (written by the job worker under the job lock).
    int32_t job_running;
    float job_spinner, job_progress;
    char job_title[128];
    char job_status[256];
    char job_notice[256];
    char mods_page_error[256];
    int32_t selected_mod_feature;  // the mods page's catalog index
    char password_text[128];
    // Devices, cards and paks.
    int32_t player_pad_index[8];
    char player_pad_name[8][64];
    uint16_t memory_card_blocks[2];
    uint8_t memory_card_known[2], memory_card_problem[2], memory_card_created[2];
    uint8_t transfer_pak_info[4][152];
    uint8_t transfer_pak_info_valid[4];
    int32_t zapper_mouse, zapper_crosshair;
    char nes_camera_text[12][32];  // the NES camera keys' texts (controls back-end)
    int32_t skip_launcher_prompt;
    // Binding capture.
    int32_t capture_active, capture_index, capture_alternate, capture_from_pad, capture_button_binding,
        capture_shortcut;
    int32_t map_all_active, map_all_pad, map_all_step;
    int32_t button_capture_open, button_capture_index, hotkey_capture_open, hotkey_capture_index;
    int32_t fmv_optimize_prompt_open;
    int32_t fmv_timing_prompt_open;
    int32_t toolchain_auto_download, toolchain_ready, toolchain_update_available, toolchain_keep_current;
    char toolchain_archive_path[512];
    char toolchain_installed_version[64], toolchain_available_version[64];
    // Netplay lobby defaults.
    char lobby_player_name[64];
    char lobby_server[256];
    char lobby_name[96];
    char lobby_port[16];
    char lobby_public_address[64];
    int32_t lobby_pending;
    char lobby_pending_text[96];
    char direct_address[64];
    char direct_port[16];
    int32_t selected_lobby;
    int32_t lobby_size;
    int32_t lobby_limit;
    int32_t lobby_available;
    // Binding rows.
    int32_t binding_rows;
    char bind_text[8][24][4][32];
    char hotkey_text[20][32];
    // The pages' status line and the launcher shell's capture extras.
    char status_text[256];
    int32_t settings_note;
    int32_t capture_wait_release, capture_accepts_mouse;
    int32_t camera_capture_active, camera_capture_index;
};

void launcher_model_init(LauncherModel* model, const LauncherOptions* options, const CorvaneLauncherCHost* host,
                         const char* content_path);
void launcher_model_commit(LauncherModel* model, LauncherOptions* options);

// Identification.
void launcher_identify_rom(LauncherModel* model, const char* path);
int launcher_rom_status_text(const LauncherModel* model, char* buffer, int capacity);
int launcher_rom_identity_report(const LauncherModel* model, char* buffer, int capacity);
void launcher_supported_rom_text(const LauncherModel* model, char buffer[640]);
int launcher_display_name_from_path(const char* path, char buffer[128]);
void launcher_select_disc(LauncherModel* model, int slot);
void launcher_set_disc_path(LauncherModel* model, int slot, const char* path);
int launcher_find_disc_set(LauncherModel* model);
int launcher_has_rom_identity(const LauncherModel* model);
// Files over this size are not read for identification (status 6).
constexpr int64_t kIdentifyMaxBytes = 64ll << 20;

// Selection files and disc slots.
void launcher_save_selection_cfgs(LauncherModel* model);
void launcher_save_rom_cfg(LauncherModel* model);
int launcher_read_cfg(const char* name, char out[1024]);
int launcher_import_content(const char* source, const char* target);
int launcher_disc_count(const LauncherModel* model);
int launcher_disc_number(const LauncherModel* model, int slot);
const char* launcher_disc_path(const LauncherModel* model, int slot);
int launcher_disc_present(const LauncherModel* model, int slot);
int launcher_selected_disc(const LauncherModel* model);
const char* launcher_disc_label(LauncherModel* model, int slot);
const char* launcher_disc_file_name(const LauncherModel* model, int slot);
int launcher_disc_present_count(const LauncherModel* model);
// Replaces a file with the text: a temporary beside it, fsync, rename, folder fsync.
bool write_text_atomic(const std::string& path, const std::string& text);
// The folder of this program (empty when it cannot be had), for the selection files.
const char* launcher_program_folder();
void launcher_set_program_folder_for_tests(const char* folder);

// Patched-ROM preparation.
void launcher_set_rom_patch(LauncherModel* model, const char* path);
void launcher_clear_rom_patch(LauncherModel* model);
void launcher_toggle_rom_patch(LauncherModel* model);
int launcher_prepare_patched_rom(LauncherModel* model);
const char* launcher_launch_rom_path(const LauncherModel* model);

// BIOS selection and readiness.
void launcher_check_bios(LauncherModel* model);
void launcher_set_bios_path(LauncherModel* model, const char* path);
void launcher_import_bios(LauncherModel* model, const char* path);
void launcher_close_switch_bios_prompt(LauncherModel* model);
void launcher_show_bios_play_prompt(LauncherModel* model);
void launcher_use_open_bios(LauncherModel* model);
void launcher_dismiss_bios_play_prompt(LauncherModel* model);
int launcher_bios_not_builtin(const LauncherModel* model);
int launcher_bios_blocks_play(const LauncherModel* model);
int launcher_bios_needs_prepare(const LauncherModel* model);
int launcher_can_prepare_bios(const LauncherModel* model);
int launcher_play_needs_bios_action(const LauncherModel* model);
int launcher_can_play(const LauncherModel* model);
int launcher_setup_complete(const LauncherModel* model);
void launcher_finish_setup(LauncherModel* model);
int launcher_mods_editable(const LauncherModel* model);
int launcher_netplay_available(const LauncherModel* model);

// MSU-1 patched copy beside the image (the host's own IPS patch).
void launcher_write_patched_rom(LauncherModel* model);
void launcher_skip_msu1_patch(LauncherModel* model);
void launcher_toggle_msu1(LauncherModel* model);
void launcher_set_msu1_folder(LauncherModel* model, const char* path);

// Game password record.
void launcher_password_load(LauncherModel* model);
// 1 when the text was accepted and stored, 0 when it was refused or could not be written.
int launcher_password_store(LauncherModel* model, const char* text);

// An empty 128 KiB PlayStation memory card, created exclusively: 0 written, -1 otherwise.
int memcard_create_empty(const char* path);

// Binding capture.
int launcher_capture_key(LauncherModel* model, int button);
int launcher_capture_pad_button(LauncherModel* model, int button, int slot);
int launcher_capture_binding(LauncherModel* model, int button);
void launcher_map_all_bindings(LauncherModel* model);
void launcher_map_all_next(LauncherModel* model);
void launcher_capture_shortcut(LauncherModel* model, int shortcut, int from_pad);
void launcher_store_captured_key(LauncherModel* model, int code);
void launcher_store_captured_pad_button(LauncherModel* model, int code);
int launcher_pad_binding_code(const LauncherModel* model, int binding, int button);
void launcher_reset_player_bindings(LauncherModel* model, int player);
void launcher_reset_shortcuts(LauncherModel* model);
void launcher_cancel_capture(LauncherModel* model);
void launcher_capture_hotkey(LauncherModel* model, int action);
void launcher_close_hotkey_capture(LauncherModel* model);
void launcher_capture_button(LauncherModel* model, int button);
void launcher_close_button_capture(LauncherModel* model);
const char* launcher_button_name(int index);
const char* launcher_hotkey_name(int index);
const char* launcher_nav_tab_name(int index);
int launcher_bindable_count(const LauncherModel* model, int player);

// Background jobs: one at a time, on a worker thread, polled once per frame.
enum LauncherJobKind : int32_t {
    kJobDiscPrepare = 0, kJobBuild = 1, kJobToolchain = 2, kJobFmvOptimize = 3, kJobFmvTiming = 4,
    kJobBiosPrepare = 5, kJobContentImport = 6
};
typedef void (*CorvaneLauncherCJobProgress)(void* job, float fraction, const char* text);
void launcher_start_disc_prepare(LauncherModel* model, const char* path);
void launcher_start_build(LauncherModel* model);
void launcher_start_toolchain(LauncherModel* model);
void launcher_start_fmv_optimize(LauncherModel* model);
void launcher_start_regenerate(LauncherModel* model);
void launcher_start_bios_prepare(LauncherModel* model);
void launcher_start_content_import(LauncherModel* model, const char* package_id, const char* feature_id,
                                   const char* resource_id, const char* resource_path);
void launcher_continue_job(LauncherModel* model);
void launcher_prepare_bios_and_rebuild(LauncherModel* model);
void launcher_wizard_prepare_bios(LauncherModel* model);
void launcher_prepare_bios_for_play(LauncherModel* model);
void launcher_job_poll(LauncherModel* model);
void launcher_job_progress(void* job, float fraction, const char* text);
const char* launcher_job_block_reason(const LauncherModel* model);
int launcher_can_start_bios_prepare(const LauncherModel* model);
int launcher_can_generate(const LauncherModel* model);
const char* launcher_bios_prepare_title(const LauncherModel* model);
const char* launcher_bios_prepare_text(const LauncherModel* model);
const char* launcher_bios_prepare_button(const LauncherModel* model);
void launcher_ask_fmv_optimize(LauncherModel* model);
void launcher_cancel_fmv_optimize(LauncherModel* model);
void launcher_ask_regenerate(LauncherModel* model);
void launcher_cancel_regenerate(LauncherModel* model);
int launcher_toolchain_ready(const LauncherModel* model);
void launcher_skip_toolchain_update(LauncherModel* model);
// Waits for a worker that is still running (the launcher entry calls it before it returns, so no
// worker outlives the model it reports to).
void launcher_job_join();

// Small text helpers shared by the model's files.
int launcher_copy_text(char* buffer, int capacity, const char* text);
int launcher_ascii_ieq(const char* a, const char* b);
int launcher_platform_needs_bios(const LauncherModel* model);
bool launcher_is_disc_platform(const LauncherModel* model);

}  // namespace vantor::launcher
