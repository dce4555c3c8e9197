// The one desktop window of a windowed run: an SDL window with a 2D renderer, the streaming
// texture that receives the emulated picture, the Dear ImGui context of the overlays, and the
// display settings the player can change while playing. Every operation is inert on a closed
// window and returns a fixed default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/host_input.h"
#include "host/host_overlay.h"

namespace vantor {

struct HostWindowImpl;
struct SettingsMenu;

class HostWindow {
public:
    HostWindow() = default;
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    bool create(int scale, int view_width, int view_height, const char* title, const char* screen_profile, bool linear,
                bool sharp, bool resize_driven, bool resizable);
    void shutdown();
    bool is_open() const { return open_ && impl_; }

    // One emulated frame, RGB24 at the internal size (0 = the logical size). Throws
    // std::runtime_error("cannot allocate presentation texture") when not even 1x1 fits.
    void present(const uint8_t* pixels, int internal_width, int internal_height);
    void present_logical(const uint8_t* pixels) { present(pixels, 0, 0); }
    bool resize_logical(int width, int height);
    bool drawable_size(int* width, int* height);
    bool hd_read_back(std::vector<uint8_t>* out, int* width, int* height);

    // Audio output, through the window's audio device (opened at creation). Interleaved stereo
    // 16-bit frames at 32768, 65536, 131072 or 262144 Hz, scaled by the volume; other rates, a
    // null pointer or a count outside 1..0x1FFFFFFF are ignored, as is everything without a device.
    void push_audio(const int16_t* frames, uint64_t count, int rate);
    // Mono samples widened to both channels.
    void push_audio_mono(const int16_t* samples, uint64_t count, unsigned rate);
    void push_audio_mono_65536(const int16_t* samples, uint64_t count);
    // Drops all buffered output; output primes again (after a state load, a pause, the background).
    void reset_audio();

    // Display settings.
    void set_title(const char* title);
    void set_display_mode(int mode);
    int display_mode() const;
    void adjust_window_scale(int delta);
    int window_scale() const;
    void set_volume(int percent);
    int volume() const;
    void set_linear_filter(bool on);
    bool linear_filter() const;
    void set_integer_scale(bool on);
    bool integer_scale() const;
    void set_scanlines(bool on, int strength);
    bool scanlines() const;
    int scanline_strength() const;
    void set_audio_enabled(bool on);
    bool audio_enabled() const;
    void set_resize_driven_view(bool on);
    void set_view_margins(int left, int right, int top, int bottom);
    void set_overlay_hook(HostOverlayHook hook);
    void set_portrait_top_anchor(bool on);
    float pixels_per_mm() const;
    void attach_menu(SettingsMenu* menu);
    void set_touch_policy(bool game_claims_touch, uint32_t claims, int pad_default, bool mouse_as_touch);
    void load_touch_audio_prefs(const char* config_dir);
    bool saved_enhanced_audio(bool* out) const;
    bool touch_pad_visible() const;
    bool assist_tools_enabled() const;
    int fast_forward_multiplier() const;
    // Input: the frame's keys, slots, hotkeys and notices; the key and controller settings of
    // the settings folder; the touch and audio preferences in its config.ini.
    HostInputFrame poll_input();
    // A hotkey as the player presses it ("Shift+P"), or "" when it is unbound or the window closed.
    std::string hotkey_text(int hotkey) const;
    void load_input_config(const char* directory, bool assist_tools, int fast_forward_multiplier,
                           const char* config_name, const char* keybinds_name);
    void save_touch_audio_prefs();
    void set_touch_pad_visible(bool visible);
    void set_enhanced_audio_pref(bool on);
    void set_fps_readout(bool on);
    bool fps_readout() const;
    // The configuration file whose [Launcher] section keeps the display keys.
    void set_config_path(const char* path);
    void pump();
    bool suspend_in_background();
    void rumble(int duration_ms, float strength);

    // Internal state, for the host's own parts and its tests.
    HostWindowImpl* impl() const { return impl_; }

private:
    bool open_ = false;
    HostWindowImpl* impl_ = nullptr;
};

// True: this build has the windowed host.
bool host_window_available();
// Whether a window could open now: an X11 or Wayland display is named, or SDL is told which
// video driver to use.
bool host_display_available();
// The window of the last successful create (null when none is open).
HostWindow* host_window_current();
void host_window_rumble(unsigned duration_ms, float strength);
void host_window_request_menu();
// Taken by the input poll: whether a menu request arrived since the last call.
bool host_window_take_menu_request();

}  // namespace vantor
