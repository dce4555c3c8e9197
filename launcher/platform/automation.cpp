/*
 * Runs a semicolon-separated command script against the launcher, and also writes framebuffer
 * screenshots and boot timing lines. Loading splits the text into g_script; after that each step
 * looks up at most one line in kCommands and passes the text behind its prefix to the handler.
 * Handlers either push synthetic SDL events, which take effect once the event queue is read, or
 * act directly on the window or the model. A step returns 1 when the script has ended or says to
 * quit, and 0 otherwise, including when no script is loaded. Boot timing keeps its own state in
 * g_boot.
 */
#include "platform/automation.h"

#include <GL/gl.h>
#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <stb/stb_image_write.h>

#include "model/settings_accessors.h"
#include "platform/platform_window.h"

namespace vantor::launcher {
namespace {

// The commands entries point into text, so a copied ScriptState would still refer to the
// original's buffer. next is the index of the command to run, and wait counts the steps still to
// be skipped.
struct ScriptState {
    char text[kScriptMaxText + 1];
    char* commands[kScriptMaxCommands];
    int count;
    int next;
    int wait;
    int active;
    char last_text[256];
};
ScriptState g_script;

Uint32 window_id(const LauncherPlatform* p) {
    return p && p->window ? SDL_GetWindowID(static_cast<SDL_Window*>(p->window)) : 0;
}

bool starts(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// Reads the number at the front and ignores what follows: "12abc" gives 12, and text without a
// number gives 0. Values outside the int range are clamped, symmetrically, to plus or minus
// 0x7fffffff.
int leading_int(const char* s) {
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (end == s) return 0;
    if (v > 0x7fffffff) return 0x7fffffff;
    if (v < -0x7fffffff) return -0x7fffffff;
    return int(v);
}

// ---- window-level commands ----

void cmd_size(LauncherPlatform* p, LauncherModel*, const char* arg) {
    int w = 0, h = 0;
    if (std::sscanf(arg, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) return;
    if (!p || !p->window) return;
    SDL_SetWindowSize(static_cast<SDL_Window*>(p->window), w, h);
    hux_platform_update_scale(p);
}

void cmd_click(LauncherPlatform* p, LauncherModel*, const char* arg) {
    float fx = 0, fy = 0;
    if (std::sscanf(arg, "%f,%f", &fx, &fy) != 2) return;
    // Window coordinates: anything not a number, or past any window, is no click at all.
    if (!(std::fabs(fx) <= 1e6f) || !(std::fabs(fy) <= 1e6f)) return;
    // The range check above keeps these casts defined. They truncate toward zero, so 10.9 becomes
    // 10.
    const int x = int(fx), y = int(fy);
    if (p && p->window) SDL_WarpMouseInWindow(static_cast<SDL_Window*>(p->window), x, y);
    SDL_Event e{};
    e.motion.type = SDL_MOUSEMOTION;
    e.motion.windowID = window_id(p);
    e.motion.x = x;
    e.motion.y = y;
    SDL_PushEvent(&e);
    SDL_Event b{};
    b.button.type = SDL_MOUSEBUTTONDOWN;
    b.button.windowID = window_id(p);
    b.button.button = SDL_BUTTON_LEFT;
    b.button.state = SDL_PRESSED;
    b.button.clicks = 1;
    b.button.x = x;
    b.button.y = y;
    SDL_PushEvent(&b);
    // SDL_PushEvent copies the event, so the same struct can be changed into the release and
    // pushed again.
    b.button.type = SDL_MOUSEBUTTONUP;
    b.button.state = SDL_RELEASED;
    SDL_PushEvent(&b);
}

void cmd_key(LauncherPlatform* p, LauncherModel*, const char* arg) {
    SDL_Keycode key = std::strcmp(arg, "escape") == 0 ? SDLK_ESCAPE : SDL_GetKeyFromName(arg);
    if (key == SDLK_UNKNOWN) {
        std::fprintf(stderr, "[dbg] unknown key: %s\n", arg);
        return;
    }
    debug_inject_key(p, int(key));
}

// Keeps two copies with different limits: last_text, which debug_script_last_text returns, holds
// up to 255 bytes, while the event holds only what fits in SDL's own text array.
void cmd_text(LauncherPlatform* p, LauncherModel*, const char* arg) {
    // Both cuts fall on a code-point boundary: a text event never ends in half a character.
    const size_t keep = utf8_cut_length(arg, sizeof g_script.last_text - 1);
    std::memcpy(g_script.last_text, arg, keep);
    g_script.last_text[keep] = 0;
    SDL_Event e{};
    e.text.type = SDL_TEXTINPUT;
    e.text.windowID = window_id(p);
    const size_t n = utf8_cut_length(arg, sizeof e.text.text - 1);
    std::memcpy(e.text.text, arg, n);
    e.text.text[n] = 0;
    SDL_PushEvent(&e);
}

void cmd_wait(LauncherPlatform*, LauncherModel*, const char* arg) {
    // The count is in steps, not milliseconds. Zero, negative or non-numeric arguments mean no
    // wait.
    const int n = leading_int(arg);
    g_script.wait = n > 0 ? n : 0;
}

void cmd_shot(LauncherPlatform* p, LauncherModel*, const char* arg) {
    debug_screenshot_png(arg, p ? p->drawable_width : 0, p ? p->drawable_height : 0);
}

// ---- model commands ----

void cmd_view(LauncherPlatform*, LauncherModel* m, const char* arg) {
    static const struct {
        const char* name;
        int screen;
    } kScreens[] = {{"dashboard", 0}, {"settings", 1},     {"controller", 2}, {"mods", 4},   {"assist_tools", 5},
                    {"credits", 6},   {"netplay_mode", 8}, {"lobby", 7},      {"netplay", 3}};
    for (const auto& s : kScreens) {
        if (std::strcmp(arg, s.name) != 0) continue;
        // Entering screen 3 this way first clears lobby_browser_flag, so the flag is already 0
        // when launcher_set_screen runs. A name that is not in the table changes nothing.
        if (s.screen == 3) m->lobby_browser_flag = 0;
        launcher_set_screen(m, s.screen);
        return;
    }
}

void cmd_mod_select(LauncherPlatform*, LauncherModel* m, const char* arg) { m->selected_mod_feature = leading_int(arg); }

// Splits at the first colon only, so "a:b:c" gives resource "a" and the remainder "b:c". The
// feature comes from selected_mod_feature, so a mod-select: command has to run earlier to choose
// another one.
void cmd_resource_import(LauncherPlatform*, LauncherModel* m, const char* arg) {
    const char* colon = std::strchr(arg, ':');
    // 95 characters plus the terminator fill resource exactly; a longer name is dropped, not
    // truncated.
    if (!colon || colon - arg > 95) return;
    char resource[96];
    std::memcpy(resource, arg, size_t(colon - arg));
    resource[colon - arg] = 0;
    const CorvaneLauncherCModProvider* mods = m->mod_provider;
    if (!mods || !mods->mod_get_feature) return;
    CorvaneLauncherCModFeature feature;
    std::memset(&feature, 0, sizeof feature);
    if (!mods->mod_get_feature(mods->context, m->selected_mod_feature, &feature)) return;
    // Forces a terminator in both ids, so they are valid C strings even if the provider filled the
    // arrays completely.
    feature.feature_id[sizeof feature.feature_id - 1] = 0;
    feature.package_id[sizeof feature.package_id - 1] = 0;
    launcher_start_content_import(m, feature.package_id, feature.feature_id, resource, colon + 1);
}

void cmd_player(LauncherPlatform*, LauncherModel* m, const char* arg) {
    int n = leading_int(arg);
    m->controller_player = n < 0 ? 0 : n > 7 ? 7 : n;
}

void cmd_capbtn(LauncherPlatform*, LauncherModel* m, const char* arg) { launcher_capture_key(m, leading_int(arg)); }

void cmd_cappad(LauncherPlatform*, LauncherModel* m, const char* arg) {
    int n = 0, a = 0;
    const int got = std::sscanf(arg, "%d,%d", &n, &a);
    if (got < 1) return;
    launcher_capture_binding(m, n);
    // Set after the capture call so that the script's choice is the final value. "3,1" gives 1,
    // while "3" and "3,2" give 0.
    m->capture_alternate = (got == 2 && a == 1) ? 1 : 0;
}

void post_pad_button(int button) {
    SDL_Event e{};
    e.cbutton.type = SDL_CONTROLLERBUTTONDOWN;
    // This is the joystick instance id. cmd_padaxis uses the same value, so button and axis events
    // appear to come from one device.
    e.cbutton.which = 42;
    e.cbutton.button = Uint8(button);
    SDL_PushEvent(&e);
    e.cbutton.type = SDL_CONTROLLERBUTTONUP;
    SDL_PushEvent(&e);
}

void cmd_padbutton(LauncherPlatform*, LauncherModel*, const char* arg) {
    const int n = leading_int(arg);
    if (n < 0 || n > 31) return;
    post_pad_button(n);
}

void cmd_padaxis(LauncherPlatform*, LauncherModel*, const char* arg) {
    int a = 0, v = 0;
    // These limits make the casts below lossless: the axis fits Uint8 and the value covers exactly
    // the Sint16 range.
    if (std::sscanf(arg, "%d,%d", &a, &v) != 2 || a < 0 || a > 5 || v < -32768 || v > 32767) return;
    SDL_Event e{};
    e.caxis.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = 42;
    e.caxis.axis = Uint8(a);
    e.caxis.value = Sint16(v);
    SDL_PushEvent(&e);
}

void cmd_caphk(LauncherPlatform*, LauncherModel* m, const char* arg) { launcher_capture_hotkey(m, leading_int(arg)); }

void cmd_capassist(LauncherPlatform*, LauncherModel* m, const char* arg) {
    int n = 0, g = 0;
    if (std::sscanf(arg, "%d,%d", &n, &g) != 2) return;
    launcher_capture_shortcut(m, n, g != 0 ? 1 : 0);
}

struct Command {
    const char* prefix;  // a name ending in ':' takes an argument; otherwise the whole line
    // True means the command may run before a model exists, so its handler can receive a null
    // model and must not use it.
    bool window_level;
    // Null for quit and wait-ready, which debug_script_step handles itself before it reaches the
    // call through this pointer. Another entry with a null handler would need the same treatment
    // there.
    void (*run)(LauncherPlatform*, LauncherModel*, const char*);
};
constexpr Command kCommands[] = {
    {"size:", true, cmd_size},
    {"click:", true, cmd_click},
    {"key:", true, cmd_key},
    {"text:", true, cmd_text},
    {"wait:", true, cmd_wait},
    {"shot:", true, cmd_shot},
    {"quit", true, nullptr},
    {"view:", false, cmd_view},
    {"mod-select:", false, cmd_mod_select},
    {"resource-import:", false, cmd_resource_import},
    {"wait-ready", false, nullptr},
    {"player:", false, cmd_player},
    {"capbtn:", false, cmd_capbtn},
    {"cappad:", false, cmd_cappad},
    {"padbutton:", false, cmd_padbutton},
    {"padaxis:", false, cmd_padaxis},
    {"caphk:", false, cmd_caphk},
    {"capassist:", false, cmd_capassist},
};

const Command* find_command(const char* line) {
    for (const Command& c : kCommands) {
        const size_t n = std::strlen(c.prefix);
        // Reads the last character, so a prefix must not be empty. Names without a colon must
        // match the whole line: "quit " with a trailing space is not found, since loading strips
        // only leading spaces.
        const bool takes_arg = c.prefix[n - 1] == ':';
        if (takes_arg ? starts(line, c.prefix) : std::strcmp(line, c.prefix) == 0) return &c;
    }
    return nullptr;
}

}  // namespace

// Returns how many bytes to keep so that no character is split. For the bytes 61 C3 A9 and limit
// 2, text[2] is a continuation byte, so the cut moves back to 1 and only the "a" stays; with limit
// 3 everything fits.
size_t utf8_cut_length(const char* text, size_t limit) {
    size_t n = std::strlen(text);
    if (n <= limit) return n;
    n = limit;
    // Step back over continuation bytes to the lead byte of the cut character, then keep that
    // character only when it ends inside the limit.
    size_t lead = n;
    while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    return lead;
}

void debug_script_load_text(const char* text) {
    // Clears the position, any pending wait and last_text too, so each load starts from the
    // beginning. Null or empty input leaves the script inactive.
    std::memset(&g_script, 0, sizeof g_script);
    if (!text || !*text) return;
    std::strncpy(g_script.text, text, kScriptMaxText);
    g_script.text[kScriptMaxText] = 0;
    char* p = g_script.text;
    while (*p) {
        char* start = p;
        while (*p && *p != ';') ++p;
        const bool more = *p == ';';
        // Ends the command in place and moves past the separator, so no separate string is
        // allocated.
        if (more) *p++ = 0;
        if (g_script.count >= kScriptMaxCommands) break;
        while (*start == ' ') ++start;
        // Blank pieces are not counted: "a;; b" yields two commands, "a" and "b".
        if (*start) g_script.commands[g_script.count++] = start;
    }
    g_script.active = g_script.count >= 1;
    if (g_script.active) std::fprintf(stderr, "[dbg] script: %d commands\n", g_script.count);
}

void debug_script_load() { debug_script_load_text(std::getenv("KEZ_SCRIPT")); }
int debug_script_active() { return g_script.active; }
int debug_script_command_count() { return g_script.count; }
// The pointer refers to the script buffer, so the next load overwrites what it points to.
const char* debug_script_command(int i) { return i >= 0 && i < g_script.count ? g_script.commands[i] : nullptr; }
const char* debug_script_last_text() { return g_script.last_text; }

int debug_script_step(LauncherPlatform* p, LauncherModel* m) {
    if (!g_script.active) return 0;
    // While action is nonzero the script is paused, and a pending wait does not count down either.
    if (m && m->action != 0) return 0;
    // After wait:3 the next three steps only count down, and the fourth runs the following
    // command.
    if (g_script.wait > 0) {
        --g_script.wait;
        return 0;
    }
    if (g_script.next >= g_script.count) return 1;
    const char* line = g_script.commands[g_script.next];
    const Command* c = find_command(line);
    // Without a model, a model command or an unknown line stays at the current position until a
    // step is given a model.
    if (!m && !(c && c->window_level)) return 0;
    // Advances before dispatch, so an unknown command is reported once and then skipped.
    ++g_script.next;
    if (!c) {
        std::fprintf(stderr, "[dbg] unknown command: %s\n", line);
        return 0;
    }
    if (std::strcmp(c->prefix, "quit") == 0) return 1;
    if (std::strcmp(c->prefix, "wait-ready") == 0) {
        if (m->job_running) --g_script.next;  // run again next frame
        return 0;
    }
    c->run(p, m, line + std::strlen(c->prefix));
    return 0;
}

int debug_script_tick(LauncherPlatform* p, LauncherModel* m) {
    const int ended = debug_script_step(p, m);
    // The nonzero action also makes later steps return 0 for as long as it stays set.
    if (ended && m) m->action = 2;
    return ended;
}

int debug_script_tick_window(LauncherPlatform* p) { return debug_script_step(p, nullptr); }

int debug_inject_key(LauncherPlatform* p, int keycode) {
    SDL_Event e{};
    e.key.type = SDL_KEYDOWN;
    e.key.windowID = window_id(p);
    e.key.state = SDL_PRESSED;
    e.key.repeat = 0;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(SDL_Keycode(keycode));
    e.key.keysym.sym = SDL_Keycode(keycode);
    e.key.keysym.mod = KMOD_NONE;
    SDL_PushEvent(&e);
    e.key.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    // The result covers only the key-up push.
    return SDL_PushEvent(&e);
}

// Needs a current OpenGL context on the calling thread. Returns 1 only when the PNG was written;
// sizes below 1 are rejected before they are converted to size_t.
int debug_screenshot_png(const char* path, int width, int height) {
    if (width < 1 || height < 1) return 0;
    std::vector<unsigned char> rgba, rgb;
    try {
        rgba.resize(size_t(width) * size_t(height) * 4);
        rgb.resize(size_t(width) * size_t(height) * 3);
    } catch (...) {
        std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path ? path : "");
        return 0;
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    for (int y = 0; y < height; ++y) {
        // OpenGL returns the bottom row first and PNG stores the top row first, so rows are
        // flipped. With height 4, output row 0 comes from source row 3. The inner loop drops
        // alpha.
        const unsigned char* src = rgba.data() + size_t(height - 1 - y) * size_t(width) * 4;
        unsigned char* dst = rgb.data() + size_t(y) * size_t(width) * 3;
        for (int x = 0; x < width; ++x) {
            dst[x * 3 + 0] = src[x * 4 + 0];
            dst[x * 3 + 1] = src[x * 4 + 1];
            dst[x * 3 + 2] = src[x * 4 + 2];
        }
    }
    if (!path || !stbi_write_png(path, width, height, 3, rgb.data(), width * 3)) {
        std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path ? path : "");
        return 0;
    }
    std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
    return 1;
}

namespace {
struct BootTiming {
    // -1 means the environment has not been read yet; the first mark replaces it with 0 or 1, and
    // later changes to the variables have no effect.
    int enabled = -1;
    double first = 0, previous = 0;
};
BootTiming g_boot;

// The clock's origin is arbitrary, so only differences between two readings mean anything.
// Wall-clock changes do not disturb them.
double monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}
}  // namespace

// The first non-empty value decides alone: "0" and "1" give false, while "" and "1" give true.
// Only the first character is tested, so "01" also counts as off.
bool boot_timing_wanted(const char* psx, const char* kez) {
    const char* v = (psx && *psx) ? psx : (kez && *kez) ? kez : nullptr;
    return v && v[0] != '0';
}

void boot_timing_mark(const char* label) {
    if (g_boot.enabled < 0) {
        g_boot.enabled = boot_timing_wanted(std::getenv("PSX_LAUNCHER_BOOT_TIMING"), std::getenv("KEZ_BOOT_TIMING"));
        // Both start points are set at the first mark, so its line shows times close to zero and
        // later totals count from there.
        if (g_boot.enabled) g_boot.first = g_boot.previous = monotonic_ms();
    }
    if (g_boot.enabled != 1) return;
    const double now = monotonic_ms();
    const double delta = now - g_boot.previous, total = now - g_boot.first;
    g_boot.previous = now;
    std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", delta, total,
                 (label && *label) ? label : "?");
    std::fflush(stderr);
}

}  // namespace vantor::launcher
