// The launcher entry and the services it calls around the model: the platform window, the
// frame loop and the binding loader. Those services belong to the launcher's platform layer and
// controls back-end, which install them as defaults; a build without them gets the built-in
// defaults below, which answer honestly (no window: result 2).
// A seam lets tests put a fake window and a scripted loop in their place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "model/launcher_model.h"

namespace vantor::launcher {

// The launcher's platform window record, zeroed by the platform when it opens: the SDL window
// and GL context (opaque here), the size in logical UI units (may change while the loop runs),
// the GL drawable in pixels, the UI scale (drawable pixels per logical unit), the window scale
// (window units per logical unit) and the frame loop's close request.
struct LauncherPlatform {
    void* window = nullptr;
    void* gl_context = nullptr;
    int logical_width = 0;
    int logical_height = 0;
    int drawable_width = 0;
    int drawable_height = 0;
    float ui_scale = 1.0f;
    float window_scale = 1.0f;
    uint8_t close_requested = 0;
};

struct LauncherShellHooks {
    // 1 when the picker self-test ran (the entry then returns 2), else 0.
    int (*picker_self_test)();
    // Opens the platform window with a title and logical size: 1 on success, 0 when it cannot.
    int (*open_window)(LauncherPlatform* platform, const char* title, int width, int height);
    void (*set_icon)(LauncherPlatform* platform, const char* icon_path);
    void (*close_window)(LauncherPlatform* platform);
    // Loads the binding files into the model (config.ini, the platform's binding file).
    void (*load_bindings)(LauncherModel* model, const char* config_path, const char* keybinds_path);
    // Runs the frame loop until PLAY or close: 1 PLAY, 3 restart after a build, 0 closed while a
    // job ran, 2 closed.
    int (*backend_run)(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);
    // The default settings store around the model (SUPER NINTENDO hosts only).
    void (*load_default_settings)(LauncherOptions* options, const CorvaneLauncherCHost* host);
    void (*save_default_settings)(const LauncherOptions* current, const LauncherOptions* snapshot,
                                  const CorvaneLauncherCHost* host);
    // A boot-timing mark at a fixed point of the start-up and shut-down (nothing by default).
    void (*boot_mark)(const char* label);
};

// The hooks in use; `hooks` null restores the built-in defaults. Fields left null in `hooks`
// take the default too.
void launcher_set_shell_hooks(const LauncherShellHooks* hooks);
const LauncherShellHooks& launcher_shell_hooks();

// The defaults that `launcher_set_shell_hooks` falls back to. The launcher's services install
// theirs before the first run (the platform: window, icon, picker self-test, boot marks, frame
// loop; the controls: the binding loader); each call replaces only the fields it sets, so the
// services install independently. Null restores the built-in defaults.
void launcher_set_default_shell_hooks(const LauncherShellHooks* hooks);

// The built-in defaults, as a build without the platform's window answers: no window.
int launcher_platform_open(LauncherPlatform* platform, const char* title, int width, int height);
int hux_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);

// The one call through which the game's front runs the launcher. Results: 0 play, 1 closed or
// hand-off failed, 2 no launcher window, 3 restart from a build output, 4 closed at the host's
// request.
int hux_run_window(const char* title, LauncherOptions* options, const CorvaneLauncherCHost* host, void* unused,
                   const char* content_path, char* out_path, size_t out_capacity);
int launcher_extra_result_text(char* buffer, size_t capacity);
void launcher_keep_sdl_after_close(int keep);
int launcher_quit_on_close();

// "launcher-window.ini" beside the descriptor's config.ini; empty when there is none.
std::string launcher_window_size_path(const CorvaneLauncherCHost* host);
// A window dimension from the size file: 0 for anything but a whole number in 200..16384.
int parse_window_dimension(const char* text);
void launcher_read_window_size(const std::string& path, int* width, int* height);

// The default settings store (SUPER NINTENDO hosts only) and the INI key writer it writes
// through. The writer belongs to the controls backend; a seam lets tests record its writes.
void load_default_settings_store(LauncherOptions* options, const CorvaneLauncherCHost* host);
void save_default_settings_store(const LauncherOptions* current, const LauncherOptions* snapshot,
                                 const CorvaneLauncherCHost* host);
int launcher_str_ieq(const char* a, const char* b);
using IniKeyWriter = void (*)(const char* path, const char* section, const char* key, const char* value);
void ini_write_key(const char* path, const char* section, const char* key, const char* value);
void launcher_set_ini_writer(IniKeyWriter writer);
// The controls back-end's binding loader (the default `load_bindings` hook); without the
// back-end in the build a stand-in loads nothing.
void controls_load_bindings(LauncherModel* model, const char* config_path, const char* binding_path);

// The netplay hand-off of a launch record left by another process (CORVANE_NETPLAY_LAUNCH).
int launcher_netplay_handoff(const char* record_path, LauncherOptions* options, const CorvaneLauncherCHost* host,
                             const char* content_path, char* out_path, size_t out_capacity);
// The status file text written beside a launch record ("<record>.status").
std::string launcher_handoff_status_text(bool ok, const char* why);

}  // namespace vantor::launcher
