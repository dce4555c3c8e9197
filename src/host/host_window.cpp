#include "host/host_window.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/env.h"
#include "host/host_window_impl.h"
#include "host/imgui/imgui_compat.h"
#include "host/touch/touch_hub.h"
#include "host/view_layout.h"
#include "host/window_prefs.h"

namespace vantor {
namespace {

HostWindow* g_current = nullptr;
std::atomic<uint8_t> g_menu_request{0};

void log_line(const char* fmt, auto... args) {
    std::fprintf(stderr, fmt, args...);
    std::fflush(stderr);
}

void log_display(SDL_Window* window, const char* what) {
    const int index = SDL_GetWindowDisplayIndex(window);
    SDL_DisplayMode mode;
    if (index >= 0 && SDL_GetCurrentDisplayMode(index, &mode) == 0)
        log_line("host_window: %s display=%d mode=%dx%d@%dHz\n", what, index, mode.w, mode.h, mode.refresh_rate);
}

SDL_ScaleMode frame_scale_mode(const HostWindowImpl& w) {
    return w.linear_filter && !w.integer_scale ? SDL_ScaleModeLinear : SDL_ScaleModeNearest;
}

void drop_sharp_target(HostWindowImpl& w) {
    if (w.sharp_target) SDL_DestroyTexture(w.sharp_target);
    w.sharp_target = nullptr;
    w.sharp_target_width = w.sharp_target_height = 0;
}

void free_impl(HostWindowImpl* w) {
    if (!w) return;
    drop_sharp_target(*w);
#if defined(VANTOR_HAS_HD_GPU)
    if (w->hd_gpu) hd_gpu_destroy(*w->hd_gpu);
    w->hd_gpu.reset();
#endif
    if (w->frame_texture) SDL_DestroyTexture(w->frame_texture);
    if (w->renderer) SDL_DestroyRenderer(w->renderer);
    if (w->window) SDL_DestroyWindow(w->window);
    delete w;
}

// VANTOR_FORCE_DRAWABLE, read once per process: {read, valid, w, h}.
struct ForcedDrawable {
    bool valid = false;
    int w = 0, h = 0;
};
const ForcedDrawable& forced_drawable() {
    static const ForcedDrawable forced = [] {
        ForcedDrawable f;
        const char* v = std::getenv("VANTOR_FORCE_DRAWABLE");
        int w = 0, h = 0;
        if (v && std::sscanf(v, "%dx%d", &w, &h) == 2 && w > 0 && h > 0) f = {true, w, h};
        return f;
    }();
    return forced;
}

void apply_logical_size(HostWindowImpl& w) {
    if (w.custom_view || w.resize_driven || w.integer_scale) {
        SDL_RenderSetLogicalSize(w.renderer, 0, 0);
        SDL_RenderSetViewport(w.renderer, nullptr);
    } else {
        SDL_RenderSetLogicalSize(w.renderer, w.logical_width, w.logical_height);
    }
}

}  // namespace

bool host_window_available() { return true; }
bool host_display_available() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
        const char* v = std::getenv(name);
        if (v && *v) return true;
    }
    return false;
}
HostWindow* host_window_current() { return g_current; }

HostWindow::~HostWindow() { shutdown(); }

namespace {

// Video (required), audio, game controller and sensor subsystems.
bool init_subsystems() {
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        log_line("host_window: SDL_InitSubSystem(VIDEO) failed: %s\n", SDL_GetError());
        return false;
    }
    if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        log_line("host_window: SDL_InitSubSystem(AUDIO) failed: %s\n", SDL_GetError());
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != (SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR)) {
        SDL_SetHintWithPriority("SDL_JOYSTICK_HIDAPI_PS5", "1", SDL_HINT_DEFAULT);
        SDL_SetHintWithPriority("SDL_JOYSTICK_HIDAPI_PS5_RUMBLE", "1", SDL_HINT_DEFAULT);
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0)
            log_line("host_window: SDL controller/sensor init failed: %s\n", SDL_GetError());
    }
    return true;
}

// The record with the view, the filters and the touch settings of the environment.
HostWindowImpl* new_impl(int scale, int view_width, int view_height, const char* title, bool linear, bool sharp,
                         bool resize_driven, bool resizable) {
    auto* w = new HostWindowImpl;
    w->logical_width = view_width;
    w->logical_height = view_height;
    w->layout.logical_width = view_width;
    w->layout.logical_height = view_height;
    w->custom_view = view_width != 240 || view_height != 160;
    w->resize_driven = resize_driven;
    w->resizable = resizable;
    w->linear_filter = linear && !sharp;
    w->sharp_scaler = sharp;
    w->window_scale = scale;
    w->base_title = title ? title : "vantor";
    if (const char* tc = std::getenv("VANTOR_TOUCH_CONTROLS")) {
        w->touch_controls = tc[0] != '\0' && tc[0] != '0';
        w->pad_visible = w->touch_controls;
    }
    if (const char* si = std::getenv("VANTOR_SAFE_INSETS")) {
        int l, t, r, b;
        if (std::sscanf(si, "%d,%d,%d,%d", &l, &t, &r, &b) == 4) {
            const int v[4] = {l, t, r, b};
            for (int i = 0; i < 4; ++i) w->layout.insets[i] = std::max(0, v[i]);
            w->safe_insets_from_env = true;
        }
    }
    return w;
}

bool open_window(HostWindowImpl& w, int scale, bool linear) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, linear ? "linear" : "nearest");
    uint32_t flags = env::on("VANTOR_WINDOW_HIDDEN") ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    if (w.custom_view || w.resize_driven || w.resizable) flags |= SDL_WINDOW_RESIZABLE;
    w.window = SDL_CreateWindow(w.base_title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                scale * w.logical_width, scale * w.logical_height, flags);
    if (!w.window) log_line("host_window: SDL_CreateWindow failed: %s\n", SDL_GetError());
    return w.window != nullptr;
}

// The display's density (96 dpi when unknown), replaced for touch by VANTOR_TOUCH_DPI.
void measure_density(HostWindowImpl& w) {
    float density = 96.0f;
    const int display = SDL_GetWindowDisplayIndex(w.window);
    float ddpi = 0.0f;
    if (display >= 0 && SDL_GetDisplayDPI(display, &ddpi, nullptr, nullptr) == 0 && ddpi >= 40.0f) {
        density = ddpi;
        w.display_px_per_mm = ddpi / 25.4f;
    } else {
        w.display_px_per_mm = 96.0f / 25.4f;
    }
    if (const char* dpi = std::getenv("VANTOR_TOUCH_DPI")) {
        const double v = std::atof(dpi);
        if (v >= 40.0) {
            density = float(v);
            w.touch_dpi_from_env = true;
        }
    }
    w.touch_px_per_mm = density / 25.4f;
    w.layout.px_per_mm = w.touch_px_per_mm;
}

// Synchronised (VANTOR_VSYNC), else accelerated, else software; `info` is filled when SDL
// describes the renderer.
bool open_renderer(HostWindowImpl& w, SDL_RendererInfo* info, bool* have_info) {
    // This platform has no Direct3D; a driver chosen through SDL's own environment wins anyway.
    const bool want_vsync = env::on("VANTOR_VSYNC") && !env::on("VANTOR_NO_VSYNC");
    if (want_vsync) {
        w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
        if (!w.renderer)
            log_line("host_window: synchronized renderer unavailable; falling back to unsynchronized presentation: %s\n",
                     SDL_GetError());
    }
    if (!w.renderer) {
        w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_ACCELERATED);
        if (!w.renderer) log_line("host_window: accelerated renderer failed: %s\n", SDL_GetError());
    }
    if (!w.renderer) {
        w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_SOFTWARE);
        if (!w.renderer) {
            log_line("host_window: SDL_CreateRenderer failed: %s\n", SDL_GetError());
            return false;
        }
    }
    *have_info = SDL_GetRendererInfo(w.renderer, info) == 0;
    if (*have_info)
        log_line("host_window: renderer=%s flags=0x%08x vsync=%s%s scaler=%s\n", info->name ? info->name : "unknown",
                 info->flags, (info->flags & SDL_RENDERER_PRESENTVSYNC) ? "yes" : "no", w.resize_driven ? " (adaptive)" : "",
                 w.sharp_scaler ? "sharp" : (w.linear_filter ? "linear" : "nearest"));
    log_display(w.window, "open");
    if (env::on("VANTOR_PRESENT_CADENCE")) {
        const char* path = std::getenv("VANTOR_PRESENT_CADENCE_DUMP");
        w.cadence.enable(SDL_GetPerformanceFrequency(), path && *path ? path : "_present_cadence.csv");
    }
    return true;
}

// The logical size (letterboxing by SDL for the native view) and the streaming frame texture in
// the renderer's preferred 32-bit format, RGB24 as the fallback.
bool create_frame_texture(HostWindowImpl& w, const SDL_RendererInfo& info, bool have_info) {
    if (w.custom_view || w.resize_driven)
        SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
    else
        SDL_RenderSetLogicalSize(w.renderer, w.logical_width, w.logical_height);
    w.texture_format = SDL_PIXELFORMAT_RGB24;
    if (have_info) {
        bool argb = false, abgr = false;
        for (uint32_t i = 0; i < info.num_texture_formats && i < 16; ++i) {
            argb |= info.texture_formats[i] == SDL_PIXELFORMAT_ARGB8888;
            abgr |= info.texture_formats[i] == SDL_PIXELFORMAT_ABGR8888;
        }
        w.texture_format = argb ? SDL_PIXELFORMAT_ARGB8888 : (abgr ? SDL_PIXELFORMAT_ABGR8888 : SDL_PIXELFORMAT_RGB24);
    }
    auto make = [&w] {
        return SDL_CreateTexture(w.renderer, w.texture_format, SDL_TEXTUREACCESS_STREAMING, w.logical_width,
                                 w.logical_height);
    };
    w.frame_texture = make();
    if (!w.frame_texture && w.texture_format != SDL_PIXELFORMAT_RGB24) {
        w.texture_format = SDL_PIXELFORMAT_RGB24;
        w.frame_texture = make();
    }
    if (!w.frame_texture) {
        log_line("host_window: SDL_CreateTexture failed: %s\n", SDL_GetError());
        return false;
    }
    SDL_SetTextureBlendMode(w.frame_texture, SDL_BLENDMODE_NONE);
    const uint32_t wflags = SDL_GetWindowFlags(w.window);
    log_line("host_window: upload_format=%s packing=%u hidden=%u focused=%u\n", SDL_GetPixelFormatName(w.texture_format),
             w.texture_format != SDL_PIXELFORMAT_RGB24 ? 1u : 0u, (wflags & SDL_WINDOW_HIDDEN) ? 1u : 0u,
             (wflags & SDL_WINDOW_INPUT_FOCUS) ? 1u : 0u);
    SDL_SetTextureScaleMode(w.frame_texture, frame_scale_mode(w));
    return true;
}

// The Dear ImGui context of the menu and the overlays, on the window's renderer.
bool start_imgui(HostWindowImpl& w) {
    if (!imgui_compat::check_version()) return false;
    w.imgui_context = ImGui::CreateContext();
    ImGui::SetCurrentContext(w.imgui_context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui::StyleColorsDark();
    bool ok = imgui_compat::init_sdl2_for_renderer(w.window, w.renderer);
    if (!ok) {
        log_line("host_window: ImGui SDL2 platform initialization failed\n");
    } else if (!ImGui_ImplSDLRenderer2_Init(w.renderer)) {
        log_line("host_window: ImGui SDL_Renderer2 initialization failed\n");
        ImGui_ImplSDL2_Shutdown();
        ok = false;
    }
    if (!ok) {
        ImGui::DestroyContext(w.imgui_context);
        w.imgui_context = nullptr;
        return false;
    }
    w.imgui_ready = true;
    return true;
}

// The device's own gyroscope (a phone or tablet): the first sensor of that type, and no other
// when it does not open. Without one the input poll skips its gyro reading.
void open_device_gyro(HostWindowImpl& w) {
    if (w.input.device_gyro) return;
    const int n = SDL_NumSensors();
    for (int i = 0; i < n; ++i) {
        if (SDL_SensorGetDeviceType(i) != SDL_SENSOR_GYRO) continue;
        w.input.device_gyro = SDL_SensorOpen(i);
        if (w.input.device_gyro) {
            const char* name = SDL_SensorGetName(w.input.device_gyro);
            log_line("host_window: device gyro=%s\n", name && *name ? name : "available");
        }
        return;
    }
}

// Screen colour: the configured profile, then VANTOR_SCREEN; invalid names change nothing.
void build_colour_table(HostWindowImpl& w, const char* screen_profile) {
    ScreenColorConfig color;
    int32_t id = 0;
    if (screen_profile && screen_profile_from_name(screen_profile, std::strlen(screen_profile), &id)) color.profile = id;
    if (const char* env_screen = std::getenv("VANTOR_SCREEN");
        env_screen && screen_profile_from_name(env_screen, std::strlen(env_screen), &id))
        color.profile = id;
    w.color_table = std::make_unique<ScreenColorTable>();
    const int32_t packing = w.texture_format == SDL_PIXELFORMAT_ARGB8888
                                ? packing_argb
                                : (w.texture_format == SDL_PIXELFORMAT_ABGR8888 ? packing_abgr : packing_none);
    build_screen_color_table(*w.color_table, color, packing);
    if (w.color_table->rgb_lut) w.color_staging.resize(size_t(w.logical_width) * size_t(w.logical_height) * 3);
}

}  // namespace

bool HostWindow::create(int scale, int view_width, int view_height, const char* title, const char* screen_profile,
                        bool linear, bool sharp, bool resize_driven, bool resizable) {
    if (open_) return true;
    if (!init_subsystems()) return false;
    if (view_width < 1) view_width = 240;
    if (view_height < 1) view_height = 160;
    if (scale < 1) scale = 1;
    HostWindowImpl* w = new_impl(scale, view_width, view_height, title, linear, sharp, resize_driven, resizable);
    SDL_RendererInfo info{};
    bool have_info = false;
    if (!open_window(*w, scale, linear)) {
        free_impl(w);
        return false;
    }
    measure_density(*w);
    if (!open_renderer(*w, &info, &have_info) || !create_frame_texture(*w, info, have_info) || !start_imgui(*w)) {
        free_impl(w);
        return false;
    }
    open_device_gyro(*w);
    // The audio device: in bridge mode it plays the resampling bridge's output (silent until
    // primed); without a usable device the window has no sound and ignores every push.
    if (!w->audio.open()) log_line("host_window: audio device unavailable: %s\n", SDL_GetError());
    build_colour_table(*w, screen_profile);
    impl_ = w;
    open_ = true;
    g_current = this;
    return true;
}

void HostWindow::shutdown() {
    if (HostWindowImpl* w = impl_) {
        if (w->cadence.enabled && w->cadence.count >= 1) w->cadence.dump();
        // The counters are taken before the device closes, which releases the bridge with it.
        const AudioHealthCounters audio = w->audio_health();
        w->audio.close();
        log_session_health(w->health, "exit", audio);
        host_close_controller(*w);
        if (w->input.device_gyro) SDL_SensorClose(w->input.device_gyro);
        w->input.device_gyro = nullptr;
        if (w->haptic) SDL_HapticClose(w->haptic);
        w->haptic = nullptr;
        if (g_current == this) g_current = nullptr;
        if (w->imgui_ready) {
            ImGui::SetCurrentContext(w->imgui_context);
            ImGui_ImplSDLRenderer2_Shutdown();
            ImGui_ImplSDL2_Shutdown();
            ImGui::DestroyContext(w->imgui_context);
            w->imgui_context = nullptr;
            w->imgui_ready = false;
        }
        free_impl(w);
    }
    impl_ = nullptr;
    open_ = false;
}

bool HostWindow::resize_logical(int width, int height) {
    HostWindowImpl* w = is_open() ? impl_ : nullptr;
    if (!w || width <= 0 || height <= 0) return false;
    if (width == w->logical_width && height == w->logical_height) return true;
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, w->linear_filter ? "linear" : "nearest");
    SDL_Texture* t = SDL_CreateTexture(w->renderer, w->texture_format, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!t) {
        log_line("host_window: dynamic SDL_CreateTexture failed: %s\n", SDL_GetError());
        return false;
    }
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(t, frame_scale_mode(*w));
    SDL_DestroyTexture(w->frame_texture);
    w->frame_texture = t;
    drop_sharp_target(*w);
    w->source_width = w->source_height = 0;
    w->logical_width = w->layout.logical_width = width;
    w->logical_height = w->layout.logical_height = height;
    w->custom_view = width != 240 || height != 160;
    if (w->custom_view || w->resize_driven || w->integer_scale) {
        SDL_RenderSetLogicalSize(w->renderer, 0, 0);
        SDL_RenderSetViewport(w->renderer, nullptr);
        SDL_SetWindowResizable(w->window, SDL_TRUE);
    } else {
        SDL_RenderSetLogicalSize(w->renderer, 240, 160);
        SDL_SetWindowResizable(w->window, w->resizable ? SDL_TRUE : SDL_FALSE);
    }
    if (w->color_table && w->color_table->rgb_lut) w->color_staging.resize(size_t(width) * size_t(height) * 3);
    return true;
}

bool HostWindow::drawable_size(int* width, int* height) {
    if (!is_open() || !width || !height) return false;
    const ForcedDrawable& f = forced_drawable();
    if (f.valid) {
        *width = f.w;
        *height = f.h;
        return true;
    }
    int ww = 0, wh = 0;
    SDL_GetWindowSize(impl_->window, &ww, &wh);
    if (ww > 0 && wh > 0) {
        *width = ww;
        *height = wh;
        return true;
    }
    return SDL_GetRendererOutputSize(impl_->renderer, width, height) == 0 && *width > 0 && *height > 0;
}

bool HostWindow::hd_read_back(std::vector<uint8_t>* out, int* width, int* height) {
#if defined(VANTOR_HAS_HD_GPU)
    if (is_open() && impl_->hd_gpu) {
        int32_t w = 0, h = 0;
        if (!hd_gpu_read_back(*impl_->hd_gpu, out, &w, &h)) return false;
        if (width) *width = w;
        if (height) *height = h;
        return true;
    }
#endif
    (void)out;
    (void)width;
    (void)height;
    return false;
}

// While the player has muted the sound nothing is taken: what would be buffered is dropped when
// sound comes back anyway, and a paused direct-mode queue would otherwise grow without bound.
void HostWindow::push_audio(const int16_t* frames, uint64_t count, int rate) {
    if (is_open() && impl_->audio.enabled()) impl_->audio.push(frames, count, rate);
}
void HostWindow::push_audio_mono(const int16_t* samples, uint64_t count, unsigned rate) {
    if (is_open() && impl_->audio.enabled()) impl_->audio.push_mono(samples, count, rate);
}
void HostWindow::push_audio_mono_65536(const int16_t* samples, uint64_t count) {
    if (is_open() && impl_->audio.enabled()) impl_->audio.push_mono(samples, count, 65536);
}
void HostWindow::reset_audio() {
    if (is_open()) impl_->audio.reset();
}

// ---- settings ----

void HostWindow::set_title(const char* title) {
    if (!is_open() || !title) return;
    impl_->base_title = title;
    SDL_SetWindowTitle(impl_->window, title);
}

void HostWindow::set_display_mode(int mode) {
    if (!is_open()) return;
    mode = std::clamp(mode, 0, 2);
    if (mode == impl_->display_mode) return;
    const uint32_t flag = mode == 0 ? 0 : (mode == 1 ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_FULLSCREEN);
    if (SDL_SetWindowFullscreen(impl_->window, flag) != 0) return;
    impl_->display_mode = mode;
    static const char* kNames[] = {"windowed", "fullscreen-borderless", "fullscreen-exclusive"};
    log_display(impl_->window, kNames[mode]);
}
int HostWindow::display_mode() const { return is_open() ? impl_->display_mode : 0; }

void HostWindow::adjust_window_scale(int delta) {
    if (!is_open() || impl_->display_mode != 0) return;
    const int s = std::clamp(impl_->window_scale + delta, 1, 8);
    if (s == impl_->window_scale) return;
    impl_->window_scale = s;
    SDL_SetWindowSize(impl_->window, s * impl_->logical_width, s * impl_->logical_height);
    SDL_SetWindowPosition(impl_->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}
int HostWindow::window_scale() const { return is_open() ? impl_->window_scale : 1; }

void HostWindow::set_volume(int percent) {
    if (is_open()) impl_->audio.set_volume(percent);
}
int HostWindow::volume() const { return is_open() ? impl_->audio.volume() : 100; }

void HostWindow::set_linear_filter(bool on) {
    if (!is_open()) return;
    HostWindowImpl& w = *impl_;
    if (!on) {
        w.linear_filter = false;
        SDL_SetTextureScaleMode(w.frame_texture, SDL_ScaleModeNearest);
        return;
    }
    if (w.sharp_scaler) {
        w.sharp_scaler = false;
        drop_sharp_target(w);
    }
    w.linear_filter = true;
    SDL_SetTextureScaleMode(w.frame_texture, w.integer_scale ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
}
bool HostWindow::linear_filter() const { return is_open() && impl_->linear_filter; }

void HostWindow::set_integer_scale(bool on) {
    if (!is_open()) return;
    HostWindowImpl& w = *impl_;
    w.integer_scale = on;
    SDL_SetTextureScaleMode(w.frame_texture, frame_scale_mode(w));
    write_launcher_display_keys(w.config_path, w.integer_scale, w.scanlines, w.scanline_strength);
    apply_logical_size(w);
    SDL_RenderSetViewport(w.renderer, nullptr);
}
bool HostWindow::integer_scale() const { return is_open() && impl_->integer_scale; }

void HostWindow::set_scanlines(bool on, int strength) {
    if (!is_open()) return;
    impl_->scanlines = on;
    impl_->scanline_strength = std::clamp(strength, 0, 100);
    write_launcher_display_keys(impl_->config_path, impl_->integer_scale, impl_->scanlines, impl_->scanline_strength);
}
bool HostWindow::scanlines() const { return is_open() && impl_->scanlines; }
int HostWindow::scanline_strength() const { return is_open() ? impl_->scanline_strength : 35; }

void HostWindow::set_audio_enabled(bool on) {
    if (!is_open() || !impl_->audio.is_open()) return;
    HostAudioOutput& a = impl_->audio;
    // Sound buffered while muted would otherwise play late.
    if (on && !a.enabled()) a.reset();
    a.set_enabled(on);
}
bool HostWindow::audio_enabled() const {
    return is_open() && impl_->audio.is_open() &&
           SDL_GetAudioDeviceStatus(SDL_AudioDeviceID(impl_->audio.device_id())) == SDL_AUDIO_PLAYING;
}

void HostWindow::set_resize_driven_view(bool on) {
    if (!is_open()) return;
    HostWindowImpl& w = *impl_;
    w.resize_driven = on;
    if (on || w.custom_view) {
        SDL_RenderSetLogicalSize(w.renderer, 0, 0);
        SDL_RenderSetViewport(w.renderer, nullptr);
        SDL_SetWindowResizable(w.window, SDL_TRUE);
        return;
    }
    if (w.integer_scale) {
        SDL_RenderSetLogicalSize(w.renderer, 0, 0);
        SDL_RenderSetViewport(w.renderer, nullptr);
    } else {
        SDL_RenderSetLogicalSize(w.renderer, w.logical_width, w.logical_height);
    }
    SDL_SetWindowResizable(w.window, w.resizable ? SDL_TRUE : SDL_FALSE);
}

void HostWindow::set_view_margins(int left, int right, int top, int bottom) {
    if (!is_open()) return;
    impl_->view_margins[0] = left;
    impl_->view_margins[1] = right;
    impl_->view_margins[2] = top;
    impl_->view_margins[3] = bottom;
}

void HostWindow::set_overlay_hook(HostOverlayHook hook) {
    if (is_open()) impl_->overlay_hook = hook;
}
void HostWindow::set_portrait_top_anchor(bool on) {
    if (is_open()) impl_->portrait_top_anchor = on;
}
float HostWindow::pixels_per_mm() const { return is_open() ? impl_->touch_px_per_mm : 96.0f / 25.4f; }
void HostWindow::attach_menu(SettingsMenu* menu) {
    if (is_open()) impl_->menu = menu;
}

void HostWindow::set_touch_policy(bool game_claims_touch, uint32_t claims, int pad_default, bool mouse_as_touch) {
    if (!is_open()) return;
    HostWindowImpl& w = *impl_;
    w.game_claims_touch = game_claims_touch;
    w.touch_claims = claims;
    w.mouse_as_touch = mouse_as_touch;
    if (mouse_as_touch) {
        SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "1");
        w.touch_controls = true;
    }
    if (!w.pad_visibility_saved) w.pad_visible = pad_default > 0 && w.touch_controls;
    // The player's saved pad choice in the settings folder's config.ini (read again, with the rest
    // of that section, by load_touch_audio_prefs) decides what is drawn, so the line below names it.
    if (!w.config_path.empty()) {
        const size_t slash = w.config_path.find_last_of('/');
        TouchAudioPrefs saved;
        read_touch_audio_prefs((slash == std::string::npos ? std::string(".") : w.config_path.substr(0, slash)) +
                                   "/config.ini",
                               &saved);
        if (saved.pad_visible_saved) {
            w.pad_visible = w.touch_controls && saved.pad_visible != 0;
            w.pad_visibility_saved = true;
        }
    }
    TouchHub& hub = touch_hub();
    hub.set_claims(game_claims_touch ? claims : 0);
    hub.set_press_timing(350, game_claims_touch && (claims & 0x2) ? 450 : 650);
    log_line("host_window: touch policy=%s claims=0x%x pad=%s(%s) emulation=%s px_per_mm=%.2f insets=%d,%d,%d,%d\n",
             game_claims_touch ? "game" : "none", claims, w.pad_visible ? "visible" : "hidden",
             w.pad_visibility_saved ? "saved" : "default", mouse_as_touch ? "on" : "off", double(w.touch_px_per_mm),
             w.layout.insets[0], w.layout.insets[1], w.layout.insets[2], w.layout.insets[3]);
}

void HostWindow::load_touch_audio_prefs(const char* config_dir) {
    if (!is_open()) return;
    HostWindowImpl& w = *impl_;
    w.config_dir = config_dir ? config_dir : "";
    TouchAudioPrefs p;
    const std::string path = (w.config_dir.empty() ? std::string(".") : w.config_dir) + "/config.ini";
    read_touch_audio_prefs(path, &p);
    if (p.pad_visible_saved) {
        w.pad_visible = w.touch_controls && p.pad_visible != 0;
        w.pad_visibility_saved = true;
    }
    if (p.toggle_x_saved) w.pad_toggle_x = p.toggle_x;
    if (p.toggle_y_saved) w.pad_toggle_y = p.toggle_y;
    if (p.toggle_saved) w.pad_toggle_saved = true;
    if (p.enhanced_saved) {
        w.enhanced_audio_value = p.enhanced;
        w.enhanced_audio_saved = true;
    }
}

bool HostWindow::saved_enhanced_audio(bool* out) const {
    if (!is_open() || !impl_->enhanced_audio_saved) return false;
    if (out) *out = impl_->enhanced_audio_value;
    return true;
}
bool HostWindow::touch_pad_visible() const { return is_open() && impl_->pad_visible; }
bool HostWindow::assist_tools_enabled() const { return is_open() ? impl_->assist_tools : true; }
int HostWindow::fast_forward_multiplier() const { return is_open() ? impl_->fast_forward_multiplier : 4; }

void HostWindow::set_fps_readout(bool on) {
    if (!is_open() || impl_->fps_readout == on) return;
    impl_->fps_readout = on;
    impl_->fps_window_start = impl_->fps_window_frames = 0;
    impl_->last_fps = 0.0;
    if (!on) SDL_SetWindowTitle(impl_->window, impl_->base_title.c_str());
}
bool HostWindow::fps_readout() const { return is_open() && impl_->fps_readout; }

void HostWindow::set_config_path(const char* path) {
    if (is_open()) impl_->config_path = path ? path : "";
}

void HostWindow::pump() {
    if (is_open()) SDL_PumpEvents();
}

bool HostWindow::suspend_in_background() {
    if (!is_open()) return false;
    HostWindowImpl& w = *impl_;
    log_line("host_window: background \xE2\x80\x94 emulation suspended\n");
    log_session_health(w.health, "background", w.audio_health());
    w.audio.pause_device();
    touch_cancel_pointers(w);
    bool resumed = false;
    for (;;) {
        SDL_Event e;
        if (!SDL_WaitEvent(&e)) break;
        if (e.type == SDL_APP_DIDENTERFOREGROUND) {
            resumed = true;
            break;
        }
        if (e.type == SDL_QUIT || e.type == SDL_APP_TERMINATING) break;
    }
    w.background_reported = false;
    w.health.last_present = 0;
    if (resumed && w.audio.is_open()) {
        // Nothing from before the background plays; direct mode primes its queue again, the
        // bridge's device plays again unless the player muted it.
        w.audio.reset();
        w.audio.set_enabled(w.audio.enabled());
    }
    log_line("host_window: %s\n", resumed ? "foreground \xE2\x80\x94 emulation resumed" : "terminated while suspended");
    return resumed;
}

void HostWindow::rumble(int duration_ms, float strength) {
    if (!is_open() || duration_ms <= 0) return;
    HostWindowImpl& w = *impl_;
    if (!w.haptic_probed) {
        w.haptic_probed = true;
        if (!SDL_WasInit(SDL_INIT_HAPTIC)) SDL_InitSubSystem(SDL_INIT_HAPTIC);
        if (SDL_NumHaptics() > 0) {
            w.haptic = SDL_HapticOpen(0);
            if (w.haptic && SDL_HapticRumbleInit(w.haptic) != 0) {
                SDL_HapticClose(w.haptic);
                w.haptic = nullptr;
            }
        }
        log_line("host_window: haptics %s\n", w.haptic ? "available" : "unavailable");
    }
    if (w.haptic) SDL_HapticRumblePlay(w.haptic, std::clamp(strength, 0.0f, 1.0f), uint32_t(duration_ms));
}

void host_window_rumble(unsigned duration_ms, float strength) {
    if (g_current) g_current->rumble(int(std::min<unsigned>(duration_ms, 0x7FFFFFFF)), strength);
}
void host_window_request_menu() { g_menu_request.exchange(1); }
bool host_window_take_menu_request() { return g_menu_request.exchange(0) != 0; }

}  // namespace vantor
