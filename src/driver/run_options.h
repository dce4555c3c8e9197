// The game profile: everything that describes this one game to the run driver, filled by the
// program entry and read (never changed) by every later layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace gba {
class GbaSolarSensor;
}

namespace vantor {

class HostOverlay;  // host/host_overlay.h
struct TouchEvent;    // host/touch/touch_types.h
struct TouchGesture;
struct TouchPointer;

enum class RomPrepareStatus : int32_t { unchanged = 0, prepared = 1, failed = 2, prepared_compiled = 3 };

struct ViewLayout {
    uint32_t width, left, right, height, top, bottom;
};

// The frame geometry handed to the game's per-frame view hook.
struct FrameViewContext {
    uint64_t frame;
    uint32_t view_width;
    uint32_t margin_left;
    uint32_t margin_right;
    uint32_t view_height;
    uint32_t margin_top;
    uint32_t margin_bottom;
    const uint8_t* io_regs;
    uint64_t io_regs_size;
    uint64_t state_generation;
};

// One emulated frame's touch input handed to the game's touch hook: the frame's events,
// gestures and active pointers with the layout they were taken in. The pointers are valid only
// during the call.
struct TouchFrameContext {
    uint64_t frame;
    uint32_t script_clock;
    uint16_t host_keys;  // the host key mask, active low
    uint16_t zero;
    uint32_t view_width, view_height;
    uint32_t margin_left, margin_right, margin_top, margin_bottom;
    uint32_t drawable_width, drawable_height;
    int32_t layout_x, layout_y, layout_w, layout_h;
    uint32_t integer_scale;
    float px_per_mm;
    float view_px_per_mm;
    uint32_t insets[4];  // left, top, right, bottom
    uint8_t pad_visible;
    const TouchEvent* events;
    uint64_t event_count;
    const TouchGesture* gestures;
    uint64_t gesture_count;
    const TouchPointer* pointers;
    uint64_t pointer_count;
};

using RomPrepareFn = RomPrepareStatus (*)(uint8_t* image, uint64_t size, const char** message, std::string* error);
using AdjustViewLayoutFn = void (*)(ViewLayout* layout, int32_t drawable_w, int32_t drawable_h);
// Same signature as the picture unit's predicate (background, line, affine registers).
using HdLayerPredicate = bool (*)(uint32_t bg, uint32_t line, const uint8_t* affine_regs);
using ResizeViewGateFn = void (*)(uint8_t gate[2]);
using InstallViewHooksFn = void (*)(uint32_t left, uint32_t right, bool* installed);
using FrameViewHookFn = void (*)(const FrameViewContext* frame);
using SolarProviderFn = int32_t (*)(const gba::GbaSolarSensor* sensor);
// The keys the game's touch controls press this frame: ten bits, active low (0x3FF none).
using TouchHookFn = uint32_t (*)(const TouchFrameContext* frame);

struct CompiledProgramProfile;  // driver/prepare_rom.h

// One mod save name: while this feature of this mod package is enabled, the save file carries
// the suffix ("Games/Quest.hard.sav").
struct ModSaveName {
    const char* reserved[2];
    const char* suffix;
    const char* package_id;
    const char* feature_id;
};

struct RunOptions {
    std::shared_ptr<void> netplay_session;
    const char* title = nullptr;
    const char* expected_rom_sha1 = nullptr;
    uint32_t expected_rom_crc32 = 0;
    const char* game_id = nullptr;
    RomPrepareFn prepare_rom_data = nullptr;
    const CompiledProgramProfile* compiled_profiles = nullptr;
    uint64_t compiled_profile_count = 0;
    uint8_t view_mode_from_profile = 0;
    AdjustViewLayoutFn adjust_view_layout = nullptr;
    HdLayerPredicate internal_resolution_support = nullptr;
    uint16_t fixed_view_width = 0;
    uint16_t max_view_width = 0;
    uint16_t max_view_height = 0;
    uint8_t extended_view_opt_in = 0;
    uint8_t view_density_default = 0;
    float view_density_factor = 0;
    ResizeViewGateFn resize_view_gate = nullptr;
    uint8_t suspend_resume = 0;
    uint8_t window_resizable = 0;
    uint8_t fps_readout_default = 0;
    uint8_t assist_tools_menu = 0;
    uint8_t assist_enabled_default = 0;
    uint8_t replay_capture_default = 0;
    uint8_t fast_forward_default = 0;
    uint8_t state_slot_count = 0;
    uint8_t rewind_seconds = 0;
    uint8_t rewind_interval_frames = 0;
    uint8_t autosave_seconds = 0;
    InstallViewHooksFn install_view_hooks = nullptr;
    FrameViewHookFn frame_view_hook = nullptr;
    TouchHookFn touch_hook = nullptr;
    // The game's part of a session diagnostics record: appends one JSON value to `out` through
    // `append` (persistence/state/session_diagnostics.h); null writes "null".
    void (*diagnostics_hook)(void (*append)(std::string* out, const char* bytes, size_t length), std::string* out) = nullptr;
    uint32_t touch_claims = 0;
    int32_t touch_pad_default = 0;
    void (*overlay_hook)(HostOverlay* overlay) = nullptr;
    int (*debug_command_hook)(const char* line, void (*write)(void*, const char*, size_t), void* ctx) = nullptr;
    uint8_t solar_default = 0;
    SolarProviderFn solar_provider = nullptr;
    const void* extra_settings_items = nullptr;
    uint64_t extra_settings_item_count = 0;
    void* extension_get = nullptr;
    void* extension_set = nullptr;
    void* extension_activate = nullptr;
    void* extension_enabled = nullptr;
    void* extension_get_text = nullptr;
    void* extension_set_text = nullptr;
    uint8_t menu_host_flag = 0;
    float gyro_calibration = 0;
    const char* region = nullptr;
    const char* config_file_name = nullptr;
    const char* version = nullptr;
    const char* settings_file_name = nullptr;
    const char* bindings_file_name = nullptr;
    const char* rom_path_file_name = nullptr;
    const char* bios_path_file_name = nullptr;
    const char* default_save_path = nullptr;
    uint8_t netplay_offered = 0;
    const void* launcher_links[2] = {nullptr, nullptr};
    const char* display_digest = nullptr;
    uint8_t fixed_view_offered = 0;
    uint8_t resize_view_offered = 0;
    uint8_t gyro_present = 0;
    uint8_t launcher_flags[4] = {0, 0, 0, 0};
    uint16_t fixed_view_choice_width = 0;
    const uint16_t* fixed_view_choices = nullptr;
    int32_t fixed_view_choice_count = 0;
    void* launcher_extra = nullptr;
    // What the launcher front reads beside the fields above. The launcher reads
    // `extended_view_opt_in` as "resizable view allowed", `max_view_width` as the widest view,
    // `assist_tools_menu`/`assist_enabled_default`/`fast_forward_default` as the assist offer and
    // its defaults, `fixed_view_offered`/`fixed_view_choice_width` as the fixed wide view,
    // `resize_view_offered` as the adaptive view, `gyro_present` as the gyro sensitivity offer,
    // `fixed_view_choices`/`fixed_view_choice_count` as the preset view widths and
    // `launcher_extra` as the word passed through to the host descriptor.
    const ModSaveName* mod_save_names = nullptr;
    int32_t mod_save_name_count = 0;
    uint8_t solar_sensor = 0;
    uint8_t rom_patch_supported = 0;
    const char* rom_patch_help = nullptr;
    const char* known_dump_sha1 = nullptr;
    const char* patched_rom_sha1 = nullptr;
    uint8_t sharp_filter_offered = 0;
    uint8_t sharp_filter_default = 0;
    uint8_t affine_filter_offered = 0;
    uint8_t affine_filter_default = 0;
    const char* const* aspect_labels = nullptr;
    const char* boxart_path = nullptr;
};

int run_game(int argc, char** argv, const RunOptions& profile);

}  // namespace vantor
