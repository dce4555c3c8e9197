/*
 * Opens the launcher's SDL window with its OpenGL context, sizes it in two passes, and keeps the
 * scale fields of the caller's LauncherPlatform record up to date. The first pass guesses a size
 * before a window exists; once the real scale has been measured, the second computes size and
 * position afresh from the requested size. The arithmetic sits in functions that take plain
 * numbers, while the hux_platform functions feed them from SDL and the environment. The scale
 * fields are a snapshot, so they must be refreshed after each change of window size. Open comes
 * first, and close releases the context before the window.
 */
#include "platform/platform_window.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/automation.h"
#include "platform/textures.h"

namespace vantor::launcher {
namespace {

SDL_Window* win(const LauncherPlatform* p) { return static_cast<SDL_Window*>(p->window); }

void shut_down_sdl_if_asked() {
    if (launcher_quit_on_close()) SDL_Quit();
}

// Before a window exists (null) the first display, index 0, is measured; afterwards the one the
// window is on. A forced size from the environment wins over both and starts at the origin 0,0.
bool usable_area(SDL_Window* window, SDL_Rect* area) {
    int fw = 0, fh = 0;
    if (launcher_forced_usable_bounds(std::getenv("KEZ_FORCE_USABLE_BOUNDS"), &fw, &fh)) {
        *area = SDL_Rect{0, 0, fw, fh};
        return true;
    }
    int display = window ? SDL_GetWindowDisplayIndex(window) : 0;
    if (display < 0) return false;
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(display, &r) != 0 || r.w <= 0 || r.h <= 0) return false;
    *area = r;
    return true;
}

}  // namespace

// Reads a leading number and ignores what follows it, so "1.5x" gives 1.5. The range test is
// written as a negation so that NaN fails it too. Exactly 1 gives 0, meaning nothing is forced.
float launcher_forced_scale(const char* text) {
    if (!text || !*text) return 0;
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text) return 0;
    if (!(v > 1.0 && v <= 4.0)) return 0;
    return float(v);
}

bool launcher_forced_usable_bounds(const char* text, int* width, int* height) {
    if (!text || !*text) return false;
    int w = 0, h = 0;
    // The outputs are written only after both numbers pass, so a caller's values survive a
    // malformed text.
    if (std::sscanf(text, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) return false;
    *width = w;
    *height = h;
    return true;
}

// Keeps 64 units of the area free in each direction and shrinks by the tighter ratio, then lifts
// each side to at least 820 or 600 where the room allows, so the proportions may change. Example:
// 1280x720 in 1024x768 leaves 960x704, the ratio is 0.75 and the result 960x540; 540 is below 600
// and 704 has room, so the answer is 960x600. On false the outputs are untouched.
bool launcher_first_fit(int w, int h, int area_width, int area_height, int* out_width, int* out_height) {
    const int aw = area_width - 64, ah = area_height - 64;
    if (aw <= 0 || ah <= 0) return false;
    if (w <= aw && h <= ah) return false;
    const float s = std::fmin(float(aw) / float(w), float(ah) / float(h));
    if (s <= 0 || s >= 1) return false;
    const int fw = int(float(w) * s), fh = int(float(h) * s);
    int nw, nh;
    if (fw <= 819 && aw > 819) {
        nw = 820;
    } else {
        nw = aw < fw ? aw : fw;
        if (nw <= 0) nw = w;
    }
    if (fh <= 599 && ah > 599) {
        nh = 600;
    } else {
        nh = ah < fh ? ah : fh;
        if (nh <= 0) nh = h;
    }
    *out_width = nw;
    *out_height = nh;
    return true;
}

// Two kinds of desktop are told apart. Where the drawable has more pixels than the window has
// units (1280 units, 2560 pixels), the ratio 2 becomes the UI scale and the logical size stays
// 1280. Where both are equal, the display's DPI against 96 decides: 144 DPI gives 1.5, the logical
// width becomes int(1280 / 1.5) = 853, and window_scale reports how many window units one logical
// unit takes.
LauncherScale launcher_compute_scale(const LauncherScaleInput& in) {
    const int ww = in.window_width, dw = in.drawable_width;
    const float dpi_scale = in.display_hdpi > 0 ? in.display_hdpi / 96.0f : 0;
    float automatic;
    if (ww >= 1 && dw >= 1) {
        const float r = float(dw) / float(ww);
        automatic = r;
        // The 1.001 allows for rounding in the ratio; DPI counts only when the drawable adds no
        // density itself, otherwise the scale would be applied twice.
        if (r <= 1.001f && dpi_scale > automatic) automatic = dpi_scale;
    } else {
        automatic = dpi_scale > 1 ? dpi_scale : 1;
    }
    LauncherScale out{};
    const float forced = launcher_forced_scale(in.force_scale);
    out.forced = forced > 0;
    out.ui_scale = out.forced ? forced : automatic;
    out.window_scale = 1;
    out.logical_width = ww;
    out.logical_height = in.window_height;
    // A forced scale divides the drawable even when its size differs from the window's. The width
    // test after the division guards window_scale against a zero divisor.
    if (out.ui_scale > 1 && ww > 0 && (ww == dw || out.forced)) {
        out.logical_width = int(float(dw) / out.ui_scale);
        out.logical_height = int(float(in.drawable_height) / out.ui_scale);
        if (out.logical_width > 0) out.window_scale = float(ww) / float(out.logical_width);
    }
    return out;
}

// Centres the window's content between the borders. Example: 1280x720 in a 1920x1040 area at 0,0
// with a title bar of 30 and e = 1 gives x = 320 and y = 30 + (1040 - 30 - 720) / 2 = 175. If
// either side exceeds the room, both are capped and maximise is set.
LauncherPlacement launcher_place_window(int pw, int ph, int ax, int ay, int aw, int ah, int top, int left, int bottom,
                                        int right, float e) {
    const int margin = 2 * int(16 * e);
    const int avw = aw - left - right - margin, avh = ah - top - bottom - margin;
    LauncherPlacement p{};
    p.width = pw;
    p.height = ph;
    if (avw > 0 && avh > 0 && (pw > avw || ph > avh)) {
        p.width = pw < avw ? pw : avw;
        p.height = ph < avh ? ph : avh;
        p.maximise = true;
    }
    p.x = ax + left + (aw - left - p.width - right) / 2;
    // Keeps the left border and title bar on screen when the window is larger than the area and
    // centring would give a negative offset.
    if (p.x < ax + left) p.x = ax + left;
    p.y = ay + top + (ah - top - p.height - bottom) / 2;
    if (p.y < ay + top) p.y = ay + top;
    return p;
}

void hux_platform_update_scale(LauncherPlatform* p) {
    if (!p || !p->window) return;
    int ww = 0, wh = 0;
    SDL_GetWindowSize(win(p), &ww, &wh);
    SDL_GL_GetDrawableSize(win(p), &p->drawable_width, &p->drawable_height);
    float hdpi = 0;
    int display = SDL_GetWindowDisplayIndex(win(p));
    // A display without a DPI report yields 0, which leaves the decision to the drawable ratio.
    if (display >= 0 && SDL_GetDisplayDPI(display, nullptr, &hdpi, nullptr) != 0) hdpi = 0;
    const LauncherScale s = launcher_compute_scale(
        {ww, wh, p->drawable_width, p->drawable_height, hdpi, std::getenv("KEZ_FORCE_SCALE")});
    p->ui_scale = s.ui_scale;
    p->window_scale = s.window_scale;
    p->logical_width = s.logical_width;
    p->logical_height = s.logical_height;
}

int hux_platform_open(LauncherPlatform* p, const char* title, int w, int h) {
    if (!p) return 0;
    *p = LauncherPlatform{};
    boot_timing_mark("hux:platform_open:begin");
    // Tells SDL that the program supplies its own main; it has to precede SDL_Init.
    SDL_SetMainReady();
    // The DPI-awareness hints belong to another desktop; SDL ignores them here.
    SDL_SetHintWithPriority("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2", SDL_HINT_NORMAL);
    SDL_SetHintWithPriority("SDL_WINDOWS_DPI_SCALING", "0", SDL_HINT_NORMAL);
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5_RUMBLE", "1");
    SDL_SetHint("SDL_GAMECONTROLLER_USE_BUTTON_LABELS", "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0) {
        std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
        return 0;
    }
    SDL_version v;
    SDL_GetVersion(&v);
    std::fprintf(stderr, "[launcher] SDL runtime %u.%u.%u (%s)\n", unsigned(v.major), unsigned(v.minor),
                 unsigned(v.patch), SDL_GetRevision());
    // SDL reads these attributes while creating the window and context, so they must be set before
    // both. No depth buffer is requested.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);

    const bool valid = w >= 1 && h >= 1;
    int cw = w, ch = h;
    if (valid) {
        SDL_Rect area;
        if (usable_area(nullptr, &area)) launcher_first_fit(w, h, area.w, area.h, &cw, &ch);
        // A forced scale replaces the first fit, working from the requested size again; the second
        // fit below still limits the result to the screen.
        if (float v2 = launcher_forced_scale(std::getenv("KEZ_FORCE_SCALE")); v2 > 0) {
            cw = int(float(w) * v2);
            ch = int(float(h) * v2);
        }
    }
    // Both variables must exist, whatever their values, for the window to stay hidden.
    const bool hidden = std::getenv("KEZ_SCRIPT") && std::getenv("KEZ_TEST_HIDDEN");
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
    if (hidden) flags |= SDL_WINDOW_HIDDEN;
    SDL_Window* window = SDL_CreateWindow(title ? title : "Launcher", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          cw, ch, flags);
    if (!window) {
        std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
        shut_down_sdl_if_asked();
        return 0;
    }
    SDL_GLContext gl = SDL_GL_CreateContext(window);
    if (!gl) {
        std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
        SDL_DestroyWindow(window);
        shut_down_sdl_if_asked();
        return 0;
    }
    p->window = window;
    p->gl_context = gl;
    SDL_GL_MakeCurrent(window, gl);
    SDL_GL_SetSwapInterval(1);
    if (!hidden) SDL_RaiseWindow(window);
    hux_platform_update_scale(p);

    // The second fit starts from the requested w and h, not from cw and ch, because only now is
    // the window's true scale known.
    if (valid) {
        const float e = p->window_scale > 0 ? p->window_scale : 1;
        const int pw = int(float(w) * e), ph = int(float(h) * e);
        SDL_Rect area;
        if (!usable_area(window, &area)) {
            // Without a usable area the window is merely resized for its scale and centred; at
            // scale 1 the size it was created with stands.
            if (e != 1) {
                SDL_SetWindowSize(window, pw, ph);
                SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
                hux_platform_update_scale(p);
            }
        } else {
            int top = 0, left = 0, bottom = 0, right = 0;
            SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right);
            const LauncherPlacement pl =
                launcher_place_window(pw, ph, area.x, area.y, area.w, area.h, top, left, bottom, right, e);
            SDL_SetWindowSize(window, pl.width, pl.height);
            SDL_SetWindowPosition(window, pl.x, pl.y);
            if (pl.maximise) SDL_MaximizeWindow(window);
            hux_platform_update_scale(p);
        }
    }
    boot_timing_mark("hux:platform_open:window+gl_ready");
    return 1;
}

void hux_platform_set_icon(LauncherPlatform* p, const char* path) {
    if (!p || !p->window || !path || !*path) return;
    int w = 0, h = 0;
    unsigned char* pixels = launcher_image_load_rgba(path, &w, &h);
    if (!pixels) return;
    // The surface borrows the pixel buffer, so the buffer is released only after the surface. The
    // masks match R, G, B, A byte order on a little-endian machine.
    SDL_Surface* s = SDL_CreateRGBSurfaceFrom(pixels, w, h, 32, 4 * w, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000);
    if (s) {
        SDL_SetWindowIcon(win(p), s);
        SDL_FreeSurface(s);
    }
    launcher_image_free(pixels);
}

void hux_platform_swap(LauncherPlatform* p) {
    if (!p || !p->window) return;
    SDL_GL_SwapWindow(win(p));
}

// Clearing each handle after its release lets a second call pass over it. The attribute reset
// needs SDL's video part still running, so it precedes the shutdown.
void hux_platform_close(LauncherPlatform* p) {
    if (!p) return;
    if (p->gl_context) {
        SDL_GL_DeleteContext(static_cast<SDL_GLContext>(p->gl_context));
        p->gl_context = nullptr;
    }
    if (p->window) {
        SDL_DestroyWindow(win(p));
        p->window = nullptr;
    }
    SDL_GL_ResetAttributes();
    shut_down_sdl_if_asked();
}

}  // namespace vantor::launcher
