// The launcher's window loop: sets Dear ImGui up on the window, loads artwork and fonts, draws one
// launcher frame per iteration until PLAY, quit or close, tears everything down and returns the
// launcher action (1 or 3 PLAY, 2 closed or quit, 0 when the setup wizard owned the window).
#pragma once

#include <SDL.h>

#include <string>

#include "model/launcher_model.h"
#include "shell/shell_textures.h"

namespace vantor::launcher {

// The window as the loop sees it (the platform layer's record maps onto it).
struct ShellWindow {
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    int logical_width = 0, logical_height = 0;
    int drawable_width = 0, drawable_height = 0;
    float ui_scale = 1, framebuffer_scale = 1;
    bool closing = false;
};

// The platform's window-side services the loop calls; null members are skipped.
struct ShellWindowServices {
    void (*update_scale)(ShellWindow*) = nullptr;  // default: from SDL's window and drawable sizes
    void (*swap)(ShellWindow*) = nullptr;          // default: SDL_GL_SwapWindow
    ShellTexture (*texture_from_file)(const char* path) = nullptr;
    ShellTexture (*texture_from_file_keyed)(const char* path, int tolerance) = nullptr;
    void (*texture_free)(ShellTexture*) = nullptr;
    int (*gamepads_refresh)(int gyro) = nullptr;  // fills g_launcher_gamepad_list, returns the count
    void (*gamepads_close)() = nullptr;
    void (*script_load)() = nullptr;
    // Reads the ignore/block list kept in the given folder; every later change rewrites it there.
    void (*moderation_load)(const char* folder) = nullptr;
    bool (*script_tick)(ShellWindow*, LauncherModel*) = nullptr;
    bool (*script_tick_window)(ShellWindow*) = nullptr;
    void (*boot_timing_mark)(const char*) = nullptr;
    bool (*flag_sheet_load)(const char* path) = nullptr;
    void (*assign_gamepads)(LauncherModel*) = nullptr;
    void (*assign_first_gamepad)(LauncherModel*) = nullptr;
};
void launcher_set_window_services(const ShellWindowServices* services);

// The mod option widgets' key or mouse capture, filled by the loop.
struct ModBindingCapture {
    int widget_id = 0;
    int slot = 0;
    int start_frame = 0;
    bool wheel_allowed = false;
    std::string captured;
};
extern ModBindingCapture g_mod_binding_capture;

// Per-frame CPU time of the last run's frames (events, draw, render, GL submission; not the
// wait), for the bench.
struct ShellFrameTimes {
    double* samples = nullptr;
    int capacity = 0;
    int count = 0;
};
extern ShellFrameTimes* g_shell_frame_times;

// Textures through the platform's loader (id 0 without one).
ShellTexture shell_load_texture(const char* path);
void shell_free_texture(ShellTexture* texture);
// Frees the cover gallery's textures and forgets its key (the loop's exit).
void cover_gallery_reset();

int shell_backend_run(ShellWindow* window, LauncherModel* model, const LauncherTheme* theme);
// The loop's start-up step that loads the ignore/block list of the program's folder.
void shell_load_moderation_list();
// Test seam: the mod binding capture's handling of one event (true = consumed).
bool shell_mod_capture_event(const SDL_Event& event);

}  // namespace vantor::launcher
