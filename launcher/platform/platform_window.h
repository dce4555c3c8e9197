// The launcher's desktop window: an SDL2 window with an OpenGL 3.3 core context, sized in
// logical UI units and scaled for high-density displays. The sizing rules are plain functions
// so they can be checked without a display.
#pragma once

#include "model/launcher_shell.h"

namespace vantor::launcher {

// Opens the window (title null: "Launcher") at a logical size, fitted to the usable screen
// area: 1 when the window and its context are ready, 0 on failure (the record holds no window).
int hux_platform_open(LauncherPlatform* platform, const char* title, int width, int height);
// Refreshes the size and scale fields from the window and its drawable.
void hux_platform_update_scale(LauncherPlatform* platform);
// Sets the window icon from an image file; nothing for a missing window, path or bad image.
void hux_platform_set_icon(LauncherPlatform* platform, const char* image_path);
void hux_platform_swap(LauncherPlatform* platform);
// Deletes the context and the window, resets SDL's GL attributes and shuts SDL down while the
// quit-on-close flag is set.
void hux_platform_close(LauncherPlatform* platform);

// KEZ_FORCE_SCALE as a factor: the value when it reads as a number with 1 < v <= 4, else 0.
float launcher_forced_scale(const char* text);
// KEZ_FORCE_USABLE_BOUNDS ("WxH", both positive): true and the size.
bool launcher_forced_usable_bounds(const char* text, int* width, int* height);

// The first fit of a requested logical size w x h into a usable area: true and the new size
// when the size must shrink, false when it stands.
bool launcher_first_fit(int w, int h, int area_width, int area_height, int* out_width, int* out_height);

struct LauncherScaleInput {
    int window_width, window_height;      // window units
    int drawable_width, drawable_height;  // pixels
    float display_hdpi;                   // 0 when the display reports none
    const char* force_scale;              // KEZ_FORCE_SCALE or null
};
struct LauncherScale {
    float ui_scale;
    float window_scale;
    int logical_width, logical_height;
    bool forced;
};
LauncherScale launcher_compute_scale(const LauncherScaleInput& in);

struct LauncherPlacement {
    int x, y, width, height;
    bool maximise;
};
// The second fit: a physical size pw x ph placed in a usable area with the window's borders
// and a margin of 2 x (16 x e).
LauncherPlacement launcher_place_window(int pw, int ph, int area_x, int area_y, int area_width, int area_height,
                                        int top, int left, int bottom, int right, float e);

// Installs the window, icon, picker self-test, boot marks and frame loop as the launcher
// entry's defaults. Called once by the game's front before the launcher runs.
void launcher_platform_install();

}  // namespace vantor::launcher
