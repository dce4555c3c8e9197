// The launcher window as the program runs it: the shell's loop and pages over the platform
// layer (window, textures, gamepads, pickers, automation, emoji) and the controls back-end.
#include <cstdio>
#include <cstring>

#include "controls/controls.h"
#include "platform/gamepads.h"
#include "platform/moderation.h"
#include "model/launcher_shell.h"
#include "platform/automation.h"
#include "platform/emoji.h"
#include "platform/pickers.h"
#include "platform/platform_window.h"
#include "platform/textures.h"
#include "shell/backend_loop.h"
#include "shell/emoji_text.h"
#include "shell/input_poll.h"
#include "shell/picker_requests.h"
#include "shell/shell_services.h"

namespace vantor::launcher {

namespace {

// Adapts the platform layer and the controls back-end to the function tables through which the
// pages and the loop make their calls. launcher_shell_backend_run stores the platform pointer,
// installs the four tables and hands a ShellWindow to shell_backend_run. The window's state exists
// twice, in LauncherPlatform and in ShellWindow: from_platform copies handles, sizes and the close
// request to the shell, while to_platform sends back the close request alone. g_platform is set
// only for the duration of the run, so the window adapters may be called only within it.
LauncherPlatform* g_platform = nullptr;
// The raw records of the latest refresh. assign_pads and assign_first pass them on with
// g_pad_count, so they offer no pads until refresh_pads has run.
LauncherGamepadInfo g_pads[kShellGamepadMax];
int g_pad_count = 0;

void to_platform(const ShellWindow* w) {
    if (!g_platform) return;
    // This overwrites the platform's flag, with 0 as well as 1, so a close raised on the platform
    // side must have passed through from_platform first or it is lost.
    g_platform->close_requested = w->closing ? 1 : 0;
}
void from_platform(ShellWindow* w) {
    // There is no null check here as there is in to_platform: g_platform must be set before the
    // call.
    w->window = static_cast<SDL_Window*>(g_platform->window);
    w->gl = g_platform->gl_context;
    w->logical_width = g_platform->logical_width;
    w->logical_height = g_platform->logical_height;
    w->drawable_width = g_platform->drawable_width;
    w->drawable_height = g_platform->drawable_height;
    w->ui_scale = g_platform->ui_scale;
    // Drawable pixels per logical unit: 2560 over 1280 gives 2.0. A logical width of 0 gives 1.0
    // instead of a division by zero.
    w->framebuffer_scale = g_platform->logical_width > 0
                               ? float(g_platform->drawable_width) / float(g_platform->logical_width)
                               : 1.0f;
    // The request is only ever raised here, so a close the shell itself asked for survives the
    // copy when the platform's flag is still 0.
    if (g_platform->close_requested) w->closing = true;
}

void update_scale(ShellWindow* w) {
    // The call works on the platform's struct, so whatever it changes reaches the shell only
    // through the copy that follows.
    hux_platform_update_scale(g_platform);
    from_platform(w);
}
void swap(ShellWindow*) { hux_platform_swap(g_platform); }
ShellTexture texture(LauncherTexture t) { return {t.id, t.width, t.height}; }
ShellTexture from_file(const char* path) { return texture(launcher_texture_from_file(path)); }
ShellTexture from_file_keyed(const char* path, int tolerance) {
    return texture(launcher_texture_from_file_keyed(path, tolerance));
}
// The platform frees a temporary of its own type, so the caller's id has to be cleared by hand. Id
// 0 is what the drawing code takes for "no texture"; width and height keep their old values.
void free_texture(ShellTexture* t) {
    LauncherTexture lt{t->id, t->width, t->height};
    launcher_texture_free(&lt);
    t->id = 0;
}
// Reads the pads into g_pads, then mirrors them into the list the pages use. Entries past the
// returned count keep the data of earlier refreshes, so readers must stop at the count.
int refresh_pads(int gyro) {
    g_pad_count = launcher_gamepads_refresh(g_pads, kShellGamepadMax, gyro);
    for (int i = 0; i < g_pad_count; ++i) {
        ShellGamepad& s = g_launcher_gamepad_list[i];
        s.instance = g_pads[i].instance_id;
        // snprintf cuts a long name to 63 characters and always terminates it; the GUID is cut to
        // 39 in the same way.
        std::snprintf(s.name, sizeof s.name, "%s", g_pads[i].name);
        std::snprintf(s.guid, sizeof s.guid, "%s", g_pads[i].guid);
        s.has_gyro = g_pads[i].has_gyro;
        s.gyro = g_pads[i].gyro_rate;
    }
    return g_pad_count;
}
void assign_pads(LauncherModel* m) {
    controls_psx_assign_gamepads(m, g_pads, g_pad_count);
    controls_snes_assign_gamepads(m, g_pads, g_pad_count);
}
void assign_first(LauncherModel* m) { controls_psx_commit_gamepads(m, g_pads, g_pad_count); }
// The script works on the platform's struct, so the shell's close request goes in before the tick
// and the results come out after it. A close raised by the script therefore shows in w->closing as
// soon as this returns.
bool script_tick(ShellWindow* w, LauncherModel* m) {
    to_platform(w);
    const bool ended = debug_script_tick(g_platform, m) != 0;
    from_platform(w);
    return ended;
}
bool script_tick_window(ShellWindow* w) {
    to_platform(w);
    const bool ended = debug_script_tick_window(g_platform) != 0;
    from_platform(w);
    return ended;
}
bool flags(const char* path) { return flag_sheet_load(path) != 0; }

// Turns an offset and a length into a half-open range: offset 5 with length 4 gives begin 5 and
// end 9. Without a match both outputs stay untouched.
bool find_emoji(const char* text, size_t length, size_t from, size_t* begin, size_t* end) {
    size_t offset = 0, n = 0;
    if (!emoji_find_next(text, length, from, &offset, &n)) return false;
    *begin = offset;
    *end = offset + n;
    return true;
}
bool render_emoji(const char* text, size_t length, int size, ShellEmojiBitmap* out) {
    EmojiBitmap b{};
    // A success without pixels counts as a failure, and then out is left as it was.
    if (!emoji_render(text, length, size, &b) || !b.pixels) return false;
    out->width = b.width;
    out->height = b.height;
    // The pixels move to memory from new[], which free_emoji releases with delete[], so the
    // platform's own bitmap can be freed at once.
    out->pixels = new uint32_t[size_t(b.width) * size_t(b.height)];
    // Four bytes a pixel: a 16 by 16 bitmap is 256 elements and 1024 bytes.
    std::memcpy(out->pixels, b.pixels, size_t(b.width) * size_t(b.height) * 4);
    emoji_bitmap_free(&b);
    return true;
}
void free_emoji(ShellEmojiBitmap* b) {
    delete[] b->pixels;
    // With the pointer cleared, a second call is harmless, since delete[] on null does nothing.
    b->pixels = nullptr;
}
bool emoji_available() { return emoji_backend_available() != 0; }
bool sheet_loaded() { return flag_sheet_loaded() != 0; }
bool sheet_has(char a, char b) { return flag_sheet_has(a, b) != 0; }
bool pickers_available() { return native_picker_available() != 0; }

// Functions whose signature already matches a table member are stored directly; those that return
// int for bool or use the platform's structs go through the wrappers above.
void install_services() {
    ShellWindowServices w;
    w.update_scale = update_scale;
    w.swap = swap;
    w.texture_from_file = from_file;
    w.texture_from_file_keyed = from_file_keyed;
    w.texture_free = free_texture;
    w.gamepads_refresh = refresh_pads;
    w.gamepads_close = launcher_gamepads_close;
    w.script_load = debug_script_load;
    w.moderation_load = moderation_load;
    w.script_tick = script_tick;
    w.script_tick_window = script_tick_window;
    w.boot_timing_mark = boot_timing_mark;
    w.flag_sheet_load = flags;
    w.assign_gamepads = assign_pads;
    w.assign_first_gamepad = assign_first;
    launcher_set_window_services(&w);
    ShellServices s;
    s.bind_key = controls_bind_key;
    s.set_key_slot = controls_set_key_slot;
    s.n64_bind_input = controls_n64_bind_input;
    s.bind_gamepad = controls_bind_gamepad;
    s.bind_gamepad_primary = controls_bind_gamepad_primary;
    s.set_hotkey = controls_set_hotkey;
    s.set_psx_shortcut_key = controls_set_psx_shortcut_key;
    s.nes_set_camera_key = controls_nes_set_camera_key;
    s.reset_player_defaults = controls_reset_player_defaults;
    s.fill_all_rows = controls_fill_all_rows;
    s.snes_profile_save = controls_snes_profile_save;
    s.snes_profile_rename = controls_snes_profile_rename;
    s.snes_profile_delete = controls_snes_profile_delete;
    s.n64_profile_save = controls_n64_profile_save;
    s.n64_profile_rename = controls_n64_profile_rename;
    s.n64_profile_delete = controls_n64_profile_delete;
    s.psx_profile_rename = controls_psx_profile_rename;
    s.psx_profile_delete = controls_psx_profile_delete;
    s.psx_refresh_pad_names = controls_psx_refresh_pad_names;
    // A lambda without captures converts to the plain function pointer that the member needs.
    s.gamepad_idle = [](int instance) { return launcher_gamepad_idle(instance) != 0; };
    s.gamepad_buttons = launcher_gamepad_buttons;
    s.fill_nes_camera_rows = controls_fill_nes_camera_rows;
    s.nes_reset_camera_keys = controls_nes_reset_camera_keys;
    s.psx_profile_save = controls_psx_profile_save;
    s.psx_save_player_keys = controls_psx_save_keys;
    s.psx_profile_apply = controls_psx_profile_apply;
    s.psx_profile_count = controls_psx_profile_count;
    s.psx_profile_get = controls_psx_profile_get;
    s.psx_profile_has_custom_name = controls_psx_profile_has_custom_name;
    s.snes_profile_apply = controls_snes_profile_apply;
    launcher_set_shell_services(&s);
    DesktopPickers p;
    p.available = pickers_available;
    p.open_file = pick_open_file;
    p.save_file = pick_save_file;
    p.folder = pick_folder;
    launcher_set_desktop_pickers(&p);
    EmojiRasteriser e;
    e.find_next = find_emoji;
    e.render = render_emoji;
    e.bitmap_free = free_emoji;
    e.backend_name = emoji_backend_name;
    e.backend_available = emoji_available;
    e.flag_sheet_loaded = sheet_loaded;
    e.flag_sheet_has = sheet_has;
    launcher_set_emoji_rasteriser(&e);
}

}  // namespace

int launcher_shell_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme) {
    // This comes first because from_platform below dereferences the pointer.
    g_platform = platform;
    install_services();
    ShellWindow w;
    from_platform(&w);
    const int result = shell_backend_run(&w, model, theme);
    // The final close state must be written back before the pointer is cleared, because
    // to_platform returns at once on null.
    to_platform(&w);
    g_platform = nullptr;
    return result;
}

}  // namespace vantor::launcher
