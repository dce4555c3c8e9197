// The in-game settings callbacks and the menu's host spec of a windowed run.
#include "driver/run_menu.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

#include "driver/run_options.h"
#include "gba/audio/gba_apu.h"
#include "host/host_window.h"
#include "runtime/runtime.h"

namespace vantor {

namespace {

using ExtGet = int (*)(const char*, int*);
using ExtSet = int (*)(const char*, int);
using ExtId = int (*)(const char*);
using ExtGetText = int (*)(const char*, char*, size_t);
using ExtSetText = int (*)(const char*, const char*);

// The cast is unchecked: `user` must be the RuntimeSettingsContext that create_run_menu stores in
// the descriptor. A null pointer passes through, so each callback tests the result before using
// it.
RuntimeSettingsContext* context(void* user) { return static_cast<RuntimeSettingsContext*>(user); }

// An item without an id matches no built-in setting and falls through to whatever the caller does
// last. The item pointer itself must already have been checked, because it is dereferenced here.
bool is(const SettingsMenuItem* item, const char* id) { return item->id && std::strcmp(item->id, id) == 0; }

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Seconds are widened to 64 bits before the multiplication, so the product cannot be cut to a
// narrower type. settings_action falls back on this when the context carries no clock.
int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// `member` picks one of the profile's untyped slots. Nothing checks that Fn matches the function
// stored there, so each call site must pair the right type with the right slot. A missing profile
// and an unset slot both yield null, leaving callers a single test.
template <class Fn>
Fn extension(const RuntimeSettingsContext& c, void* const RunOptions::*member) {
    return c.profile ? reinterpret_cast<Fn>(c.profile->*member) : nullptr;
}

// Labels and values are paired by index, so entry 16 shows "32x" and stands for 32. Both arrays
// have 19 entries, and create_run_menu repeats that number as choice_count; change all three
// together.
const char* const kResolutionChoices[] = {
    "1x", "2x", "3x", "4x", "5x (experimental)", "6x (experimental)", "7x (experimental)", "8x (experimental)",
    "9x (experimental)", "10x (experimental)", "11x (experimental)", "12x (experimental)", "13x (experimental)",
    "14x (experimental)", "15x (experimental)", "16x (experimental)", "32x (experimental)", "64x (experimental)",
    "128x (experimental)"};
const int32_t kResolutionValues[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32, 64, 128};

// Leaves the choice fields empty, so an item of kind kSettingsChoice must have them filled in
// afterwards. The strings are kept as pointers, not copied.
SettingsMenuItem item(const char* id, const char* section, const char* label, const char* help, int32_t kind,
                      int32_t lo, int32_t hi, int32_t step) {
    return {id, section, label, help, kind, lo, hi, step, nullptr, 0, nullptr};
}

}  // namespace

// Each row assigns through the comma operator and returns true. Ids that match no row are offered
// to the profile's extension. When the result is false, `*out` has not been written.
bool settings_get(void* user, const SettingsMenuItem* item, int32_t* out) {
    RuntimeSettingsContext* c = context(user);
    // The window is required even for values held in the context, such as the state slot, so a
    // context without one reads nothing, not even through the extension.
    if (!c || !item || !c->window) return false;
    if (!out) return false;
    HostWindow& w = *c->window;
    if (is(item, "display.fullscreen")) return *out = w.display_mode(), true;
    if (is(item, "display.window_scale")) return *out = w.window_scale(), true;
    if (is(item, "display.view_mode")) return *out = c->view_mode, true;
    // With a null pointer the row does not match, and the id travels on to the extension instead
    // of failing here. The enhanced-audio and gyro rows work the same way.
    if (is(item, "graphics.resolution_scale") && c->resolution_scale) return *out = *c->resolution_scale, true;
    if (is(item, "graphics.linear_filter")) return *out = w.linear_filter() ? 1 : 0, true;
    if (is(item, "graphics.integer_scale")) return *out = w.integer_scale() ? 1 : 0, true;
    if (is(item, "graphics.scanlines")) return *out = w.scanlines() ? 1 : 0, true;
    if (is(item, "graphics.scanline_strength")) return *out = w.scanline_strength(), true;
    if (is(item, "audio.enabled")) return *out = w.audio_enabled() ? 1 : 0, true;
    if (is(item, "audio.volume")) return *out = w.volume(), true;
    if (is(item, "system.state_slot")) return *out = c->state_slot, true;
    if (is(item, "display.fps_readout")) return *out = w.fps_readout() ? 1 : 0, true;
    if (is(item, "audio.enhanced") && c->sound_unit) return *out = c->sound_unit->shadow_mixer_enabled() ? 1 : 0, true;
    if (is(item, "assist.enabled")) return *out = c->assist_enabled ? 1 : 0, true;
    if (is(item, "assist.fast_forward")) return *out = c->fast_forward ? 1 : 0, true;
    if (is(item, "assist.fast_forward_speed")) return *out = c->fast_forward_speed, true;
    // The stored factor becomes a percentage. Rounding matters because a float can lie just below
    // its decimal value: 1.15f times 100 is about 114.999998, which truncation would show as 114
    // instead of 115.
    if (is(item, "input.gyro_sensitivity") && c->gyro_sensitivity)
        return *out = int32_t(std::lround(100.0 * double(*c->gyro_sensitivity))), true;
    auto ext = extension<ExtGet>(*c, &RunOptions::extension_get);
    // The extension writes to a local, so a refused call leaves the caller's value alone.
    int v = 0;
    if (!ext || !ext(item->id, &v)) return false;
    *out = v;
    return true;
}

// In the rows that end in `, true` the result says that the id was recognised, not that the window
// took the value. Values kept in the context are mostly clamped here, while those owned by the
// window are handed over as they come.
bool settings_set(void* user, const SettingsMenuItem* item, int32_t value) {
    RuntimeSettingsContext* c = context(user);
    if (!c || !item || !c->window) return false;
    HostWindow& w = *c->window;
    const bool b = value != 0;
    if (is(item, "display.fullscreen")) return w.set_display_mode(value), true;
    // The window takes a relative change, so the target is turned into a difference: asking for 4
    // at scale 3 passes 1, and asking for 2 passes -1.
    if (is(item, "display.window_scale")) return w.adjust_window_scale(value - w.window_scale()), true;
    if (is(item, "display.view_mode")) {
        c->view_mode = value;
        c->view_mode_changed = true;
        return true;
    }
    // The clamp enforces the range and not the list of choices: 200 becomes 128, but 20 stays 20.
    if (is(item, "graphics.resolution_scale") && c->resolution_scale)
        return *c->resolution_scale = clamp(value, 1, 128), true;
    if (is(item, "graphics.linear_filter")) return w.set_linear_filter(b), true;
    if (is(item, "graphics.integer_scale")) return w.set_integer_scale(b), true;
    // set_scanlines takes the switch and the strength together. This row and the next each pass
    // the other's current value back, so changing one does not reset the other.
    if (is(item, "graphics.scanlines")) return w.set_scanlines(b, w.scanline_strength()), true;
    if (is(item, "graphics.scanline_strength")) return w.set_scanlines(w.scanlines(), value), true;
    if (is(item, "audio.enabled")) return w.set_audio_enabled(b), true;
    if (is(item, "audio.volume")) return w.set_volume(value), true;
    // With nine slots, 12 becomes 9 and 0 becomes 1, so the save and load actions copy a slot
    // number inside the profile's range.
    if (is(item, "system.state_slot")) return c->state_slot = clamp(value, 1, c->state_slot_count), true;
    if (is(item, "display.fps_readout")) return w.set_fps_readout(b), true;
    // The value goes to two places: the sound unit, which settings_get reads back, and the
    // window's preference. The mixer is switched between the runtime's catch-up and its DMA stall
    // flush; keep that order, since the guest's sound unit changes in the middle of a run.
    if (is(item, "audio.enhanced") && c->sound_unit) {
        runtime_catch_up();
        c->sound_unit->set_shadow_mixer_enabled(b);
        runtime_flush_dma_stall();
        w.set_enhanced_audio_pref(b);
        return true;
    }
    if (is(item, "assist.enabled")) {
        c->assist_enabled = b;
        // Fast-forward has to go off with the assist tools. Under assist gating its own item is
        // disabled from then on, so the player could not switch it off there.
        if (!b) c->fast_forward = false;
        return true;
    }
    if (is(item, "assist.fast_forward")) return c->fast_forward = b, true;
    if (is(item, "assist.fast_forward_speed")) return c->fast_forward_speed = clamp(value, 2, 10), true;
    if (is(item, "input.gyro_sensitivity") && c->gyro_sensitivity) {
        // Percent back to a factor, limited to the menu's 25 to 400 range: 150 gives 1.5, 10 is
        // raised to 0.25 and 1000 is lowered to 4.0.
        float s = float(value) / 100.0f;
        *c->gyro_sensitivity = s < 0.25f ? 0.25f : (s > 4.0f ? 4.0f : s);
        return true;
    }
    auto ext = extension<ExtSet>(*c, &RunOptions::extension_set);
    return ext && ext(item->id, value) != 0;
}

// Saving, loading, rewinding and quitting are only recorded here as requests, and the menu is
// closed so that the run can continue and act on them. Unlike settings_get and settings_set, this
// needs no window.
bool settings_action(void* user, const SettingsMenuItem* item) {
    RuntimeSettingsContext* c = context(user);
    if (!c || !item) return false;
    if (is(item, "system.resume")) return settings_menu_close(c->menu), true;
    if (is(item, "system.save_state")) {
        // The slot number is copied at the press, so choosing another slot later does not redirect
        // a request that is still waiting.
        c->save_request = c->state_slot;
        settings_menu_close(c->menu);
        return true;
    }
    if (is(item, "system.load_state")) {
        c->load_request = c->state_slot;
        settings_menu_close(c->menu);
        return true;
    }
    if (is(item, "assist.rewind")) {
        c->rewind_request = true;
        settings_menu_close(c->menu);
        return true;
    }
    if (is(item, "system.quit")) {
        const int64_t now = c->clock_ns ? c->clock_ns() : monotonic_ns();
        // The first press only arms a three-second deadline and leaves the menu open. Pressed at
        // 10 s, it sets 13 s: a second press at 12 s quits, while one at 14 s finds the deadline
        // past and arms 17 s instead.
        if (c->quit_deadline < now) {
            c->quit_deadline = now + 3000000000LL;
            return true;
        }
        c->quit_deadline = 0;
        c->quit_request = true;
        settings_menu_close(c->menu);
        return true;
    }
    auto ext = extension<ExtId>(*c, &RunOptions::extension_activate);
    return ext && ext(item->id) != 0;
}

// Doubt counts as enabled here: a missing context, item or extension gives true, where the other
// callbacks give false.
bool settings_enabled(void* user, const SettingsMenuItem* item) {
    RuntimeSettingsContext* c = context(user);
    if (!c || !item) return true;
    if (is(item, "display.window_scale")) return !c->window || c->window->display_mode() == 0;
    // The master switch is left out of its own gate, otherwise it could never be turned on again.
    // Gated ids return here, so the extension has no say over them.
    if (c->assist_gating && !is(item, "assist.enabled") &&
        ((item->id && std::strncmp(item->id, "assist.", 7) == 0) || is(item, "system.state_slot") ||
         is(item, "system.save_state") || is(item, "system.load_state")))
        return c->assist_enabled;
    // Built-in ids that were not decided above also arrive here, so a profile can disable an item
    // such as "audio.volume" by returning 0.
    auto ext = extension<ExtId>(*c, &RunOptions::extension_enabled);
    return !ext || ext(item->id) != 0;
}

// No built-in setting is textual, so the extension alone answers. A buffer of size zero is refused
// before the call, which leaves room for at least a terminator.
bool settings_get_text(void* user, const SettingsMenuItem* item, char* buffer, uint64_t size) {
    RuntimeSettingsContext* c = context(user);
    if (!c || !item || !buffer || size == 0) return false;
    auto ext = extension<ExtGetText>(*c, &RunOptions::extension_get_text);
    return ext && ext(item->id, buffer, size_t(size)) != 0;
}

// Null is refused, but an empty string is passed on, so a text can be cleared if the extension
// accepts that.
bool settings_set_text(void* user, const SettingsMenuItem* item, const char* text) {
    RuntimeSettingsContext* c = context(user);
    if (!c || !item || !text) return false;
    auto ext = extension<ExtSetText>(*c, &RunOptions::extension_set_text);
    return ext && ext(item->id, text) != 0;
}

const char* settings_stored_text(void*, const SettingsMenuItem* item) {
    if (!item || !item->id) return nullptr;
    // Written to config.ini beside the program and read back by every start: [Audio] enhanced.
    if (is(item, "audio.enhanced")) return "Saved";
    // Written to config.ini [Launcher]; the launcher passes them to the game when it starts it,
    // a direct start takes the command line's values.
    if (is(item, "graphics.integer_scale") || is(item, "graphics.scanlines") || is(item, "graphics.scanline_strength"))
        return "Saved for launcher starts";
    // The profile's own items keep what the profile keeps.
    if (std::strncmp(item->id, "display.", 8) != 0 && std::strncmp(item->id, "graphics.", 9) != 0 &&
        std::strncmp(item->id, "audio.", 6) != 0 && std::strncmp(item->id, "system.", 7) != 0 &&
        std::strncmp(item->id, "assist.", 7) != 0 && std::strncmp(item->id, "input.", 6) != 0)
        return nullptr;
    // The exact ids must be tested before the prefixes: "graphics.scanlines" also begins with
    // "graphics." and would otherwise end here, as "audio.volume" does.
    return "Set for this session";
}

int32_t settings_slot_count(const RunOptions& profile) {
    const int32_t n = profile.state_slot_count == 0 ? 9 : int32_t(profile.state_slot_count);
    return n > 10 ? 10 : n;
}

// The descriptor keeps the address of `ctx`, so the context must outlive the menu. The slot count
// is read from it here and must be set beforehand. Only `ctx.menu` is filled in; the caller also
// sets `ctx.profile`, without which the extension callbacks find nothing.
SettingsMenu* create_run_menu(RuntimeSettingsContext& ctx, const RunOptions& profile, bool touch_layout,
                              bool shadow_armed) {
    SettingsMenuHostSpec spec{};
    SettingsMenuDescriptor& d = spec.descriptor;
    d.title = profile.title && *profile.title ? profile.title : "vantor";
    d.subtitle = "Game Boy Advance runtime settings";
    d.user = &ctx;
    d.get = settings_get;
    d.set = settings_set;
    d.activate = settings_action;
    d.enabled = settings_enabled;
    d.get_text = settings_get_text;
    d.set_text = settings_set_text;
    d.stored_text = settings_stored_text;
    d.platform = "gba";
    d.layout_flags = touch_layout ? kSettingsMenuTouchLayout : 0;
    const bool assist = profile.assist_tools_menu != 0;
    // Bit n offers view_mode n: 1 native, 2 fixed, 4 adaptive. A wide view counts only above 240
    // pixels, the handheld's screen width, so a fixed width of 384 alone gives 3 and one of 240
    // leaves 1.
    spec.view_modes = 1;
    if (profile.fixed_view_offered && profile.fixed_view_width > 240) spec.view_modes |= 2;
    if (profile.resize_view_offered && profile.extended_view_opt_in && profile.max_view_width > 240)
        spec.view_modes |= 4;
    spec.capabilities = settings_cap(kCapFullscreen) | settings_cap(kCapWindowScale) | settings_cap(kCapIntegerScale) |
                        settings_cap(kCapLinearFilter) | settings_cap(kCapAudioEnabled) | settings_cap(kCapVolume) |
                        settings_cap(kCapResume);
    // With assist tools, save and load are added below as extra items in their own section, so the
    // capability bits are set only without them.
    if (!assist) spec.capabilities |= settings_cap(kCapSaveState) | settings_cap(kCapLoadState);
    if (spec.view_modes != 1) spec.capabilities |= settings_cap(kCapViewMode);
    spec.state_slot_max = ctx.state_slot_count;

    std::vector<SettingsMenuItem> extra;
    if (profile.internal_resolution_support) {
        SettingsMenuItem r = item("graphics.resolution_scale", "Display", "Resolution scale",
                                  "Up to 4x is recommended. Higher scales are experimental and may run very slowly. "
                                  "128x needs substantial memory; GPU limits may reduce the output.",
                                  kSettingsChoice, 1, 128, 1);
        r.choices = kResolutionChoices;
        r.choice_count = 19;
        r.choice_values = kResolutionValues;
        extra.push_back(r);
    }
    extra.push_back(item("graphics.scanlines", "Graphics", "Scanlines",
                         "Darken half of each scanline when the image is at least 2x its logical height.",
                         kSettingsToggle, 0, 1, 1));
    extra.push_back(item("graphics.scanline_strength", "Graphics", "Scanline strength", nullptr, kSettingsRange, 0, 100, 5));
    // The item depends on the profile, but its value lives behind `ctx.gyro_sensitivity`. If that
    // pointer is null, reads and writes go to the extension.
    if (profile.gyro_present)
        extra.push_back(item("input.gyro_sensitivity", "Motion", "Gyro sensitivity",
                             "Adjust phone or controller motion steering.", kSettingsRange, 25, 400, 25));
    // This only offers the switch. Whether it locks the other items is decided by
    // `ctx.assist_gating`, which is set elsewhere.
    if (assist)
        extra.push_back(item("assist.enabled", "Assist Tools", "Assist Tools",
                             "Enable save states, fast-forward, and rewind.", kSettingsToggle, 0, 1, 1));
    // The slot item is present in both layouts and only changes section. Its upper bound is the
    // same count that settings_set clamps to.
    extra.push_back(item("system.state_slot", assist ? "Assist Tools" : "System", "State slot",
                         "Slot used by Save state and Load state (slots 1-9 also have function-key shortcuts).",
                         kSettingsRange, 1, ctx.state_slot_count, 1));
    if (assist) {
        extra.push_back(item("system.save_state", "Assist Tools", "Save state", "Save the current position to this slot.",
                             kSettingsAction, 0, 0, 0));
        extra.push_back(item("system.load_state", "Assist Tools", "Load state", "Restore the selected state slot.",
                             kSettingsAction, 0, 0, 0));
        extra.push_back(item("assist.fast_forward", "Assist Tools", "Fast-forward",
                             "Run without the normal frame limiter until switched off.", kSettingsToggle, 0, 1, 1));
        extra.push_back(item("assist.fast_forward_speed", "Assist Tools", "Fast-forward speed",
                             "Target emulation multiplier while Fast-forward is active.", kSettingsRange, 2, 10, 1));
        if (profile.rewind_seconds)
            extra.push_back(item("assist.rewind", "Assist Tools", "Rewind 1 second",
                                 "Return to an earlier point kept in temporary memory.", kSettingsAction, 0, 0, 0));
    }
    if (shadow_armed)
        extra.push_back(item("audio.enhanced", "Audio", "Enhanced audio", "High-precision mix, without the 8-bit hiss.",
                             kSettingsToggle, 0, 1, 1));
    extra.push_back(item("display.fps_readout", "Display", "Show FPS",
                         "Frames shown per second, in a corner of the screen.", kSettingsToggle, 0, 1, 1));
    // The profile's items come last. The untyped pointer must lead to a contiguous array of
    // SettingsMenuItem with at least the given count, since the entries are copied by pointer
    // arithmetic.
    if (profile.extra_settings_items && profile.extra_settings_item_count) {
        const auto* own = static_cast<const SettingsMenuItem*>(profile.extra_settings_items);
        extra.insert(extra.end(), own, own + profile.extra_settings_item_count);
    }
    // Taken after the last insertion, because growing the vector may move its storage and leave an
    // earlier pointer dangling.
    spec.extra_items = extra.data();
    spec.extra_item_count = extra.size();
    SettingsMenu* menu = settings_menu_create(&spec);
    ctx.menu = menu;
    return menu;
}

}  // namespace vantor
