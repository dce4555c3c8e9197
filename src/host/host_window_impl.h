// The window's private state. Internal to src/host (and its tests).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/audio/host_audio.h"
#include "host/game_controller.h"
#include "host/host_overlay.h"
#include "host/menu_request.h"
#if defined(VANTOR_HAS_HD_GPU)
#include "host/hd_gpu.h"
#endif
#include "host/overlay_backends.h"
#include "host/pixel_smoothing.h"
#include "host/present_timing.h"
#include "host/screen_color.h"
#include "host/touch/touch_input.h"

struct ImGuiContext;

namespace vantor {

struct SettingsMenu;

struct HostWindowImpl {
    PixelSmoothingScratch smoothing;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* frame_texture = nullptr;
#if defined(VANTOR_HAS_HD_GPU)
    // The OpenGL renderer of high-resolution frames; nothing creates it yet, shutdown frees it.
    std::unique_ptr<HdGpuBox> hd_gpu;
#endif
    SDL_Texture* pending_texture = nullptr;
    uint32_t texture_format = SDL_PIXELFORMAT_RGB24;
    std::vector<uint32_t> packed_frame;
    int32_t source_width = 0, source_height = 0;
    std::vector<uint8_t> downsample_buffer;
    SDL_Texture* sharp_target = nullptr;
    int32_t sharp_target_width = 0, sharp_target_height = 0;
    bool sharp_fallback_reported = false;
    // The audio device and everything between the pushes and it (bridge or direct queue, the
    // output volume and the enable switch).
    HostAudioOutput audio;

    // Touch and pad.
    bool touch_controls = false, pad_visible = false, pad_visibility_saved = false, pad_toggle_saved = false;
    float pad_toggle_x = 0.0f, pad_toggle_y = 0.0f;
    std::string config_dir;
    bool game_claims_touch = false;
    uint32_t touch_claims = 0;
    bool enhanced_audio_value = false, enhanced_audio_saved = false;
    bool mouse_as_touch = false;
    float touch_px_per_mm = 96.0f / 25.4f, display_px_per_mm = 96.0f / 25.4f;
    bool touch_dpi_from_env = false;
    int32_t view_margins[4] = {0, 0, 0, 0};
    // Layout of the last present (drawable, rectangle, factor), insets and logical size: what
    // the overlay queries read.
    overlay_detail::OverlayView layout;
    HostOverlayHook overlay_hook = nullptr;
    bool portrait_top_anchor = false, safe_insets_from_env = false, background_reported = false;
    SDL_Haptic* haptic = nullptr;
    bool haptic_probed = false;

    SessionHealth health;

    std::unique_ptr<ScreenColorTable> color_table;
    std::vector<uint8_t> color_staging;
    SettingsMenu* menu = nullptr;
    MenuNavState menu_nav;  // the menu's held direction, its repeat times and the stick latches
    ImGuiContext* imgui_context = nullptr;
    bool imgui_ready = false;

    int32_t logical_width = 240, logical_height = 160;
    bool custom_view = false, resize_driven = false, resizable = false, linear_filter = false;
    bool integer_scale = false, scanlines = false;
    int32_t scanline_strength = 35;
    std::string config_path;
    bool sharp_scaler = false;
    bool assist_tools = true;
    int32_t fast_forward_multiplier = 4;
    int32_t window_scale = 1, display_mode = 0;

    bool fps_readout = false;
    double last_fps = 0.0;
    std::string base_title;
    uint32_t fps_window_start = 0, fps_window_frames = 0;

    PresentCadence cadence;

    // Key bindings, hotkeys, the game controller and the poll's state between frames.
    HostInputState input;
    // The ten touch pointer slots and the swallow window after the menu opened from touch.
    HostTouchState touch;

    // The bridge's underrun and overflow counters (copied under the audio mutex) and its rates;
    // not ready without a bridge (no device, direct-queue mode).
    AudioHealthCounters audio_health() {
        AudioHealthCounters c;
        uint32_t input_rate = 0;
        c.ready = audio.copy_health_counters(&c.underrun_frames, &c.overflow_drops, &input_rate);
        if (c.ready) {
            c.input_rate = input_rate;
            c.output_rate = uint32_t(audio.device_rate());
        }
        return c;
    }
};

}  // namespace vantor
