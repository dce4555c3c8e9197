/*
 * Reads and changes the launcher's settings for a user interface: one group of functions steps,
 * sets or toggles a value in the model's settings, and a matching group turns the stored value
 * into a label. The host's lists, counts and availability flags decide which choices exist, and
 * built-in tables or fixed pairs often stand in where a list is absent. Stored values may lie
 * outside the offered choices, so most cycles and labels bring them back into range or use a
 * fallback. Several text functions return their own static buffer, so a result lasts only until
 * that function is called again, and concurrent calls would clash.
 */
#include "model/settings_accessors.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace vantor::launcher {
namespace {

// Callers that pass a count minus one as hi must first know that the count is at least 1: clamping
// 0 to the range 0 to -1 gives -1, which is no valid index.
int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
const char* const kAspectLabels[3] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
const char* const kFullscreenLabels[3] = {"Off", "Borderless", "Exclusive"};
const char* const kScreenModels[4] = {"Raw", "CRT", "Composite", "Trinitron"};
// Both the pointer and a positive count are required, so code behind this check can divide by the
// count and index up to count - 1.
bool has_aspect_list(const LauncherModel* m) { return m->host.aspect_presets && m->host.aspect_preset_count > 0; }
// Finds v in the list and returns its successor, wrapping from the last entry to the first. A
// value that is not listed yields the fallback, so with {960, 1280, 1600, 1920} and fallback 1280,
// 1920 gives 960 and 1000 gives 1280.
int next_in_cycle(int v, const int* cycle, int n, int fallback) {
    for (int i = 0; i < n; ++i) {
        if (cycle[i] == v) return cycle[(i + 1) % n];
    }
    return fallback;
}
// Tests the pointer alone. An id list with a count of zero still selects id mode, so callers have
// to look at renderer_count themselves before indexing or dividing.
bool renderer_ids(const LauncherModel* m) { return m->host.renderer_ids != nullptr; }
bool renderer_names(const LauncherModel* m) { return m->host.renderer_names && m->host.renderer_count > 0; }
// The three lists are parallel and useful only together. The count is not tested here;
// launcher_internal_resolution_count adds that.
bool ir_lists(const LauncherModel* m) {
    return m->host.internal_resolution_available && m->host.internal_resolution_names && m->host.internal_resolution_values;
}
bool tf_list(const LauncherModel* m) {
    return m->host.texture_filter_names && m->host.texture_filter_values && m->host.texture_filter_count > 0;
}
// Never returns less than 1, so callers may use it as a divisor. The 4 must match the size of
// kScreenModels, which supplies the names when the profile has none.
int screen_model_count(const LauncherModel* m) {
    const LauncherPlatformProfile* p = m ? m->platform_profile : nullptr;
    return (p && p->screen_models && p->screen_model_count >= 1) ? p->screen_model_count : 4;
}
// Bit 1 of the mask permits index 1 and bit 2 permits index 2, while index 0 needs no bit. With
// mask 4 the sequence from 0 is 2, then 0 again, skipping the missing entry.
int aspect_next_by_mask(int mask, int index) {
    int i = clampi(index, 0, 2);
    if (i == 0) return (mask & 2) ? 1 : (mask & 4) ? 2 : 0;
    if (i == 1) return (mask & 4) ? 2 : 0;
    return 0;
}

}  // namespace

const char* launcher_rom_path(const LauncherModel* m) { return m ? m->rom_path : ""; }
int launcher_rom_verified(const LauncherModel* m) { return m && m->rom_loaded && m->rom_status == kRomVerified; }

// Netplay is told only about entering and leaving its group of screens. Going 0, 3, 7, 0 with
// netplay available produces callback(1, 3) on the first entry, nothing for 7, and callback(0, 0)
// at the end. Other screens, such as 2, leave the active flag as it is. The callbacks run before
// m->screen changes, so a callback that reads the model still sees the previous screen.
void launcher_set_screen(LauncherModel* m, int screen) {
    if (!m || screen < 0 || screen > 9) return;
    // The call is defined only if the host's function really takes two ints and returns nothing,
    // because the cast removes any compiler check of the signature.
    auto callback = reinterpret_cast<void (*)(int, int)>(m->host.netplay_screen_callback);
    if (screen == 0 && m->netplay_screen_active) {
        // The flag changes before the callback runs, so a callback that calls back into this
        // function does not trigger the same notification twice.
        m->netplay_screen_active = 0;
        if (callback) callback(0, 0);
    }
    if ((screen == 3 || screen == 7 || screen == 8 || screen == 9) && m->netplay_available && !m->netplay_screen_active) {
        m->netplay_screen_active = 1;
        if (callback) callback(1, screen);
    }
    // The flag belongs to a stay on screen 3. Setting screen 3 again keeps it; moving to another
    // screen through this function drops it.
    if (m->screen == 3 && screen != 3) m->lobby_browser_flag = 0;
    m->screen = screen;
}
// A player number outside 0 to 7 is pulled to the nearest end rather than refused, unlike an
// invalid screen in launcher_set_screen.
void launcher_open_controller_config(LauncherModel* m, int player) {
    if (!m) return;
    m->screen = 2;
    m->controller_player = clampi(player, 0, 7);
}
int launcher_has_default_settings(const LauncherModel* m) { return m ? m->defaults_valid : 0; }
// Only raises the prompt, and only when there are defaults to restore. The settings stay untouched
// until launcher_restore_defaults runs; launcher_cancel_restore_defaults lowers the prompt again.
void launcher_ask_restore_defaults(LauncherModel* m) {
    if (m && m->defaults_valid) m->restore_defaults_prompt = 1;
}
void launcher_restore_defaults(LauncherModel* m) {
    if (!m || !m->defaults_valid) return;
    // A bytewise copy replaces every setting at once, so LauncherOptions has to stay trivially
    // copyable; a member that owns memory would break this.
    std::memcpy(&m->settings, &m->defaults, sizeof m->settings);
    LauncherOptions& s = m->settings;
    // The copied values are checked again, since the defaults may hold something the menus do not
    // offer: a depth of 75 becomes 50, and a run-ahead of 9 becomes 4 below.
    if (s.rewind_depth != 50 && s.rewind_depth != 100 && s.rewind_depth != 150 && s.rewind_depth != 200) s.rewind_depth = 50;
    if (s.rewind_interval != 1 && s.rewind_interval != 4 && s.rewind_interval != 8 && s.rewind_interval != 12 &&
        s.rewind_interval != 15)
        s.rewind_interval = 15;
    s.run_ahead = clampi(s.run_ahead, 0, 4);
    m->restore_defaults_prompt = 0;
}
void launcher_cancel_restore_defaults(LauncherModel* m) {
    if (m) m->restore_defaults_prompt = 0;
}

// ---- Window and scaling ----
void launcher_cycle_window_scale(LauncherModel* m) {
    // Valid scales are 1 to 6. Accepting 0 here makes an unset scale step to 1, while 6, negative
    // values and anything larger wrap to 1.
    int v = m->settings.window_scale;
    m->settings.window_scale = (v >= 0 && v <= 5) ? v + 1 : 1;
}
void launcher_set_window_scale(LauncherModel* m, int scale) { m->settings.window_scale = clampi(scale, 1, 6); }
const char* launcher_window_scale_text(const LauncherModel* m) {
    static char buf[16];
    std::snprintf(buf, sizeof buf, "%dx", m->settings.window_scale);
    return buf;
}
void launcher_toggle_linear_filter(LauncherModel* m) {
    m->settings.linear_filtering = m->settings.linear_filtering ? 0 : 1;
    // Linear and sharp filtering exclude each other, so switching linear on switches sharp off
    // where the host offers it. Switching linear off leaves sharp alone.
    if (m->settings.linear_filtering && m->host.sharp_filter_available) m->settings.sharp_filter = 0;
}
// Steps through nearest, linear and sharp, held as two flags of which at most one is set after a
// step. Sharp is tested first, so if both flags were set the next step is nearest.
void launcher_cycle_scaling_filter(LauncherModel* m) {
    if (!m->host.sharp_filter_available) return;
    LauncherOptions& s = m->settings;
    if (s.sharp_filter) {
        s.sharp_filter = 0;
        s.linear_filtering = 0;
    } else if (s.linear_filtering) {
        s.linear_filtering = 0;
        s.sharp_filter = 1;
    } else {
        s.linear_filtering = 1;
    }
}
// Tests sharp before linear, the same precedence as the cycle, so the label agrees with the state
// the next step starts from.
const char* launcher_scaling_filter_name(const LauncherModel* m) {
    if (!m) return "Nearest";
    return m->settings.sharp_filter ? "Sharp fractional" : m->settings.linear_filtering ? "Linear" : "Nearest";
}
void launcher_toggle_affine_filter(LauncherModel* m) {
    if (m->host.affine_filter_available) m->settings.affine_filter = m->settings.affine_filter ? 0 : 1;
}
int launcher_cycle_window_size(LauncherModel* m) {
    static const int kCycle[4] = {960, 1280, 1600, 1920};
    m->settings.window_width = next_in_cycle(m->settings.window_width, kCycle, 4, 1280);
    return m->settings.window_width;
}
const char* launcher_window_size_text(const LauncherModel* m) {
    static char buf[48];
    // An unset width is shown as 960, and the fallback of 1280 in launcher_cycle_window_size is
    // the entry after it, so the first step moves visibly.
    int w = m->settings.window_width <= 0 ? 960 : m->settings.window_width;
    int a = m->settings.display_aspect;
    // Integer division drops the fraction: a width of 1280 gives 720 for aspect 1 and 548 for
    // aspect 2. Negative aspects count as 4:3, and those above 2 as 21:9.
    int h = a == 1 ? w * 9 / 16 : a >= 2 ? w * 9 / 21 : w * 3 / 4;
    // The two escaped bytes are the multiplication sign in UTF-8, so the label does not depend on
    // the encoding of the source file.
    std::snprintf(buf, sizeof buf, "%d \xC3\x97 %d", w, h);
    return buf;
}

// ---- Aspect and view ----
void launcher_cycle_aspect_ratio(LauncherModel* m) {
    LauncherOptions& s = m->settings;
    // While adaptive view is active in either fullscreen mode the aspect stays frozen. In a window
    // it can still be stepped.
    if (m->host.resizable_view_available && s.adaptive_view && s.fullscreen != 0) return;
    if (has_aspect_list(m)) {
        int n = m->host.aspect_preset_count;
        // A negative index counts as 0 and so moves to 1; the remainder keeps that valid when
        // there is a single preset. With three presets, -1 gives 1, 2 gives 0, and a stale 7 is
        // clamped to 2 and then wraps to 0.
        s.display_aspect = s.display_aspect < 0 ? 1 % n : (clampi(s.display_aspect, 0, n - 1) + 1) % n;
    } else if (m->host.aspect_mask) {
        s.display_aspect = aspect_next_by_mask(m->host.aspect_mask, s.display_aspect);
    }
}
// Clamps only for display and leaves the stored index alone. A null entry in the host's list
// becomes an empty string, so callers always get a usable pointer.
const char* launcher_aspect_ratio_name(const LauncherModel* m) {
    if (has_aspect_list(m)) {
        const char* n = m->host.aspect_presets[clampi(m->settings.display_aspect, 0, m->host.aspect_preset_count - 1)];
        return n ? n : "";
    }
    return kAspectLabels[clampi(m->settings.display_aspect, 0, 2)];
}
// Kind uses the same bit numbering as aspect_next_by_mask: mask 6 allows kinds 1 and 2, mask 4
// only kind 2. Kind 0 needs no permission.
int launcher_aspect_preset_allowed(const LauncherModel* m, int kind) {
    if (kind == 0) return 1;
    if (kind == 1) return (m->host.aspect_mask >> 1) & 1;
    if (kind == 2) return (m->host.aspect_mask >> 2) & 1;
    return 0;
}
void launcher_toggle_widescreen(LauncherModel* m) {
    if (m->host.fixed_wide_view_available) m->settings.widescreen = m->settings.widescreen ? 0 : 1;
}
void launcher_toggle_adaptive_view(LauncherModel* m) {
    if (m->host.resizable_view_available) m->settings.adaptive_view = m->settings.adaptive_view ? 0 : 1;
}
// Merges the aspect choices and adaptive view into one cycle. With three presets and a resizable
// view the order is 0, 1, 2, adaptive, 0. Without presets or a mask it is native, fixed wide,
// adaptive, native, leaving out whatever the host does not offer.
void launcher_cycle_view_mode(LauncherModel* m) {
    if (!m) return;
    LauncherOptions& s = m->settings;
    const bool allowed = m->host.resizable_view_available != 0;
    if (has_aspect_list(m) || m->host.aspect_mask) {
        // Adaptive is the last stop, so leaving it returns to the first aspect. The aspect chosen
        // before it is not remembered.
        if (s.adaptive_view && allowed) {
            s.adaptive_view = 0;
            s.display_aspect = 0;
            return;
        }
        bool past_end;
        int next;
        if (has_aspect_list(m)) {
            next = s.display_aspect + 1;
            // The test for a negative result catches stored values below -1, which are treated as
            // the end of the list instead of being written back as an index.
            past_end = next >= m->host.aspect_preset_count || next < 0;
        } else {
            int i = s.display_aspect < 0 ? 0 : s.display_aspect;
            next = -1;
            // Looks for the next permitted bit above the current index. Mask 4 goes from 0
            // straight to 2, and from 2 onwards nothing is left, so next stays -1 and marks the
            // end.
            for (int k = i + 1; k <= 2; ++k) {
                if ((m->host.aspect_mask >> k) & 1) {
                    next = k;
                    break;
                }
            }
            past_end = next < 0;
        }
        if (!past_end) s.display_aspect = next;
        else if (allowed) s.adaptive_view = 1;
        else s.display_aspect = 0;
        return;
    }
    if (s.adaptive_view && allowed) {
        s.adaptive_view = 0;
        s.widescreen = 0;
    } else if (s.adaptive_view) {
        // The adaptive flag may still be set although the host does not offer that view.
        // launcher_view_mode_name then shows the widescreen state, so that is what has to change
        // here for the step to be visible.
        s.widescreen = m->host.fixed_wide_view_available ? !s.widescreen : 0;
    } else if (m->host.fixed_wide_view_available && !s.widescreen) {
        s.widescreen = 1;
    } else if (allowed) {
        s.widescreen = 0;
        s.adaptive_view = 1;
    } else {
        s.widescreen = 0;
    }
}
const char* launcher_view_mode_name(const LauncherModel* m) {
    if (!m) return "Native";
    // Adaptive counts only if the host supports it; otherwise a leftover flag is ignored and the
    // aspect or widescreen label is shown, in step with launcher_cycle_view_mode.
    if (m->host.resizable_view_available && m->settings.adaptive_view) return "Adaptive";
    if (has_aspect_list(m) || m->host.aspect_mask) return launcher_aspect_ratio_name(m);
    return m->settings.widescreen ? "16:9 fixed" : "Native";
}
void launcher_cycle_screen_layout(LauncherModel* m) {
    int n = m->host.screen_layouts ? m->host.screen_layout_count : 0;
    if (n <= 0) return;
    int& i = m->settings.screen_layout_index;
    // Follows the same rule as the aspect list: a negative index is taken as 0 and steps to 1, and
    // one past the end is clamped to the last layout before wrapping.
    i = i < 0 ? 1 % n : (clampi(i, 0, n - 1) + 1) % n;
}
const char* launcher_screen_layout_name(const LauncherModel* m) {
    if (!m || !m->host.screen_layouts || m->host.screen_layout_count <= 0) return "Default";
    const char* n = m->host.screen_layouts[clampi(m->settings.screen_layout_index, 0, m->host.screen_layout_count - 1)];
    return n ? n : "";
}
int launcher_adjust_cell_count(LauncherModel* m, int step) {
    if (!m->platform_profile || !m->platform_profile->widescreen_cells) return 0;
    // Zero stands for the default of 8, so a first step of -1 stores 7. After any adjustment the
    // stored value lies in 1 to 16 and is never zero again. A return of 0 means the platform
    // profile has no such setting.
    int v = m->settings.cell_count == 0 ? 8 : m->settings.cell_count;
    m->settings.cell_count = clampi(v + step, 1, 16);
    return m->settings.cell_count;
}
const char* launcher_cell_count_text(const LauncherModel* m) {
    static char buf[16];
    int v = m->settings.cell_count == 0 ? 8 : clampi(m->settings.cell_count, 1, 16);
    std::snprintf(buf, sizeof buf, "%d cells", v);
    return buf;
}

// ---- Renderer ----
int launcher_renderer_count(const LauncherModel* m) {
    // There are three modes, tried in this order throughout the renderer functions: a host id
    // list, a host name list without ids, and a built-in pair, hence the 2. A negative count in id
    // mode reads as zero.
    if (!m) return 0;
    if (renderer_ids(m)) return m->host.renderer_count < 0 ? 0 : m->host.renderer_count;
    return renderer_names(m) ? m->host.renderer_count : 2;
}
int launcher_has_renderer_choice(const LauncherModel* m) {
    if (!m || !m->host.renderer_choice_available) return 0;
    // In id mode an empty list means there is nothing to choose. In the other modes there are
    // always names to offer, if only the pair.
    return renderer_ids(m) ? (m->host.renderer_count > 0) : 1;
}
const char* launcher_renderer_name_at(const LauncherModel* m, int i) {
    if (!m) return "";
    const CorvaneLauncherCHost& h = m->host;
    if (renderer_ids(m)) {
        if (i < 0 || i >= h.renderer_count) return "";
        const char* name = h.renderer_names ? h.renderer_names[i] : nullptr;
        // A missing or empty name falls back to the id, so an entry with a usable id still has a
        // label.
        if (name && *name) return name;
        return h.renderer_ids[i] ? h.renderer_ids[i] : "";
    }
    if (renderer_names(m)) return (i >= 0 && i < h.renderer_count && h.renderer_names[i]) ? h.renderer_names[i] : "";
    // The profile supplies two names, for the pair used when the host has no list, so any index
    // other than 0 maps to the second.
    if (m->platform_profile && m->platform_profile->renderer_names) return m->platform_profile->renderer_names[i == 0 ? 0 : 1];
    return i == 0 ? "Software" : "OpenGL";
}
const char* launcher_renderer_name(const LauncherModel* m) {
    if (!m) return "";
    int i = m->settings.renderer_index;
    // Only the names-only mode clamps. In id mode an index out of range reaches
    // launcher_renderer_name_at unchanged and yields an empty label.
    if (!renderer_ids(m) && renderer_names(m)) i = clampi(i, 0, m->host.renderer_count - 1);
    return launcher_renderer_name_at(m, i);
}
void launcher_select_renderer(LauncherModel* m, int i) {
    if (!m->host.renderer_choice_available) return;
    LauncherOptions& s = m->settings;
    if (renderer_ids(m) && m->host.renderer_count >= 1) {
        s.renderer_index = clampi(i, 0, m->host.renderer_count - 1);
        // The id is written along with the index because launcher_sync_renderer_selection later
        // finds the entry by this text, not by its position.
        launcher_copy_text(s.renderer, 64, m->host.renderer_ids[s.renderer_index]);
        return;
    }
    if (i < 0) s.renderer_index = 0;
    else if (renderer_names(m)) s.renderer_index = clampi(i, 0, m->host.renderer_count - 1);
    else s.renderer_index = clampi(i, 0, 1);
    // Without a usable id list the index alone identifies the renderer, so an id left over from an
    // earlier choice is cleared.
    s.renderer[0] = 0;
}
void launcher_cycle_renderer(LauncherModel* m) {
    LauncherOptions& s = m->settings;
    if (renderer_ids(m) && m->host.renderer_count >= 1) {
        s.renderer_index = (s.renderer_index + 1) % m->host.renderer_count;
        // In C++ the remainder of a negative number is negative or zero: with three renderers, -5
        // gives -4 % 3 = -1, which must be lifted to 0 before it is used as an index.
        if (s.renderer_index < 0) s.renderer_index = 0;
        launcher_copy_text(s.renderer, 64, m->host.renderer_ids[s.renderer_index]);
    } else if (renderer_names(m)) {
        s.renderer_index = (s.renderer_index + 1) % m->host.renderer_count;
        if (s.renderer_index < 0) s.renderer_index = 0;
    } else {
        s.renderer_index = s.renderer_index ? 0 : 1;
    }
}
const char* launcher_renderer_id(const LauncherModel* m) { return m ? m->settings.renderer : ""; }
// Works only in id mode. An id that is not in the list leaves the current selection as it is, and
// the first match wins if an id occurs twice.
void launcher_select_renderer_by_id(LauncherModel* m, const char* id) {
    if (!m->host.renderer_choice_available || !renderer_ids(m) || !id || !*id) return;
    for (int i = 0; i < m->host.renderer_count; ++i) {
        if (m->host.renderer_ids[i] && std::strcmp(m->host.renderer_ids[i], id) == 0) {
            m->settings.renderer_index = i;
            launcher_copy_text(m->settings.renderer, 64, m->host.renderer_ids[i]);
            return;
        }
    }
}
// Brings the stored choice into line with what the host offers now. In id mode the text decides
// and the index is recalculated, so a choice survives a reordered list; an empty or unknown id
// falls back to entry 0.
void launcher_sync_renderer_selection(LauncherModel* m) {
    if (!m->host.renderer_choice_available) return;
    LauncherOptions& s = m->settings;
    const CorvaneLauncherCHost& h = m->host;
    if (renderer_ids(m)) {
        if (h.renderer_count < 1) {
            s.renderer_index = 0;
            s.renderer[0] = 0;
            return;
        }
        int found = 0;
        if (s.renderer[0]) {
            for (int i = 0; i < h.renderer_count; ++i) {
                // The limit of 64 is the size used for s.renderer wherever it is written here, so
                // the comparison does not read past the field.
                if (h.renderer_ids[i] && std::strncmp(h.renderer_ids[i], s.renderer, 64) == 0) {
                    found = i;
                    break;
                }
            }
        }
        s.renderer_index = found;
        launcher_copy_text(s.renderer, 64, h.renderer_ids[found]);
    } else if (renderer_names(m)) {
        // Without ids an index in range has to be accepted as it is. Only an invalid one is
        // replaced, by the first name containing "OpenGL", or by 0 if there is none.
        if (s.renderer_index < 0 || s.renderer_index >= h.renderer_count) {
            s.renderer_index = 0;
            for (int i = 0; i < h.renderer_count; ++i) {
                if (h.renderer_names[i] && std::strstr(h.renderer_names[i], "OpenGL")) {
                    s.renderer_index = i;
                    break;
                }
            }
        }
    } else {
        s.renderer_index = s.renderer_index ? 1 : 0;
    }
}
const char* launcher_renderer_note(const LauncherModel* m) { return m ? m->host.renderer_note : nullptr; }
int launcher_present_thread_available(const LauncherModel* m) {
    // Tied to position 1 in the renderer list, not to a name or id. Selecting another renderer
    // makes launcher_present_thread_enabled report 0 while the stored setting is kept.
    return m && m->host.present_thread_available && m->settings.renderer_index == 1;
}
int launcher_present_thread_enabled(const LauncherModel* m) {
    return launcher_present_thread_available(m) && m->settings.present_thread != 0;
}

// ---- Internal resolution ----
int launcher_has_internal_resolutions(const LauncherModel* m) {
    return m && ir_lists(m) && m->host.internal_resolution_count > 0;
}
int launcher_internal_resolution_count(const LauncherModel* m) {
    // Gives 0 for a null model, an absent list or a negative count. The other functions of this
    // group rely on that, and loop or index without repeating those checks.
    if (!m || !ir_lists(m)) return 0;
    return m->host.internal_resolution_count < 0 ? 0 : m->host.internal_resolution_count;
}
const char* launcher_internal_resolution_name_at(const LauncherModel* m, int i) {
    if (i < 0 || i >= launcher_internal_resolution_count(m)) return "";
    const char* n = m->host.internal_resolution_names[i];
    return n ? n : "";
}
// The setting stores the resolution value rather than its position, so the position is searched
// each time. A result of -1 means the host does not offer the stored value.
int launcher_internal_resolution_index(const LauncherModel* m) {
    int n = launcher_internal_resolution_count(m);
    for (int i = 0; i < n; ++i) {
        if (m->host.internal_resolution_values[i] == m->settings.internal_resolution) return i;
    }
    return -1;
}
const char* launcher_internal_resolution_name(const LauncherModel* m) {
    int i = launcher_internal_resolution_index(m);
    return i < 0 ? "" : launcher_internal_resolution_name_at(m, i);
}
void launcher_select_internal_resolution(LauncherModel* m, int i) {
    if (i >= 0 && i < launcher_internal_resolution_count(m)) m->settings.internal_resolution = m->host.internal_resolution_values[i];
}
const char* launcher_internal_resolution_note(const LauncherModel* m) {
    return launcher_internal_resolution_count(m) > 0 ? m->host.internal_resolution_note : nullptr;
}
// Keeps a value the host still offers and replaces any other by the first in the list. With no
// list the setting stays unchanged.
void launcher_normalize_internal_resolution(LauncherModel* m) {
    if (launcher_internal_resolution_count(m) > 0 && launcher_internal_resolution_index(m) < 0)
        m->settings.internal_resolution = m->host.internal_resolution_values[0];
}

// ---- Quality, shader, screen model and scanlines ----
void launcher_cycle_supersampling(LauncherModel* m) {
    int& v = m->settings.supersampling;
    // Runs 1, 2, 3, 4 and back to 1. Zero and negative values are shown as 1x, so they step to 2
    // just as 1 does.
    v = v <= 0 ? 2 : (v >= 4 ? 1 : v + 1);
}
const char* launcher_supersampling_name(const LauncherModel* m) {
    static char buf[8];
    int v = m->settings.supersampling;
    if (v <= 1) return "1x";
    std::snprintf(buf, sizeof buf, "%dx", v > 4 ? 4 : v);
    return buf;
}
// Steps through 0, 2, 4, 8 and back to 0. A value not in the list, such as 3, is shown as "On" and
// goes to 0.
int launcher_cycle_antialiasing(LauncherModel* m) {
    static const int kCycle[4] = {0, 2, 4, 8};
    m->settings.antialiasing = next_in_cycle(m->settings.antialiasing, kCycle, 4, 0);
    return m->settings.antialiasing;
}
const char* launcher_antialiasing_name(const LauncherModel* m) {
    switch (m->settings.antialiasing) {
        case 0: return "Off";
        case 2: return "2x";
        case 4: return "4x";
        case 8: return "8x";
        default: return "On";
    }
}
int launcher_cycle_texture_filter(LauncherModel* m) {
    int& v = m->settings.texture_filter;
    if (tf_list(m)) {
        int n = m->host.texture_filter_count, at = -1;
        for (int i = 0; i < n; ++i) {
            if (m->host.texture_filter_values[i] == v) {
                at = i;
                break;
            }
        }
        // Stores the host's value, not its position: with values {0, 3, 5}, 3 becomes 5 and 5
        // becomes 0. A value not in the list restarts at the first entry.
        v = at < 0 ? m->host.texture_filter_values[0] : m->host.texture_filter_values[(at + 1) % n];
    } else {
        v = v == 0 ? 1 : 0;
    }
    return v;
}
const char* launcher_texture_filter_name(const LauncherModel* m) {
    if (tf_list(m)) {
        // Starting at 0 means an unlisted value is shown under the first name, the same entry
        // launcher_normalize_texture_filter would choose.
        int at = 0;
        for (int i = 0; i < m->host.texture_filter_count; ++i) {
            if (m->host.texture_filter_values[i] == m->settings.texture_filter) {
                at = i;
                break;
            }
        }
        const char* n = m->host.texture_filter_names[at];
        return n ? n : "";
    }
    return m->settings.texture_filter ? "Bilinear" : "Nearest";
}
// Only calculates the value and does not store it; the caller has to write the result back.
// Without a host list every nonzero value becomes 1.
int launcher_normalize_texture_filter(const LauncherModel* m, int value) {
    if (!m || !tf_list(m)) return value ? 1 : 0;
    for (int i = 0; i < m->host.texture_filter_count; ++i) {
        if (m->host.texture_filter_values[i] == value) return value;
    }
    return m->host.texture_filter_values[0];
}
void launcher_cycle_fmv_filter(LauncherModel* m) {
    if (!m->host.fmv_filter_available) return;
    int& v = m->settings.fmv_filter;
    // Values run from 1 to 4. Zero is displayed as "Bicubic", the same as 4, and both step to 1,
    // so an unset value behaves like the last entry.
    v = (v >= 1 && v <= 3) ? v + 1 : 1;
}
const char* launcher_fmv_filter_name(const LauncherModel* m) {
    if (!m) return "Bicubic";
    switch (m->settings.fmv_filter) {
        case 1: return "Nearest";
        case 2: return "Bilinear";
        case 3: return "Sharp";
        default: return "Bicubic";
    }
}
void launcher_toggle_automatic_quality(LauncherModel* m) {
    if (m->host.automatic_quality_available) m->settings.automatic_quality = m->settings.automatic_quality ? 0 : 1;
}
void launcher_set_shader_preset(LauncherModel* m, const char* path) {
    if (!m->host.shader_available) return;
    LauncherOptions& s = m->settings;
    launcher_copy_text(s.shader, 512, path ? path : "");
    // A null or empty path ends here: it clears the preset and leaves output method and renderer
    // alone. A real preset also switches both of them below.
    if (!s.shader[0]) return;
    s.output_method = 2;
    s.renderer_index = 1;
    // The id has to name the same entry as index 1. In id mode launcher_sync_renderer_selection
    // goes by the text, so an old id would bring the previous renderer back.
    if (m->host.renderer_ids && m->host.renderer_count > 1 && m->host.renderer_ids[1])
        launcher_copy_text(s.renderer, 64, m->host.renderer_ids[1]);
    else
        s.renderer[0] = 0;
}
// Removes only the path. The output method and renderer that launcher_set_shader_preset chose stay
// in force.
void launcher_clear_shader_preset(LauncherModel* m) {
    if (m->host.shader_available) m->settings.shader[0] = 0;
}
void launcher_cycle_screen_model(LauncherModel* m) {
    int n = screen_model_count(m);
    int& i = m->settings.screen_model;
    i = i < 0 ? 1 % n : (clampi(i, 0, n - 1) + 1) % n;
}
const char* launcher_screen_model_name_at(const LauncherModel* m, int i) {
    const LauncherPlatformProfile* p = m ? m->platform_profile : nullptr;
    // Clamping makes an index out of range show the nearest model instead of reading outside the
    // table.
    if (p && p->screen_models && p->screen_model_count >= 1) return p->screen_models[clampi(i, 0, p->screen_model_count - 1)];
    return kScreenModels[clampi(i, 0, 3)];
}
const char* launcher_screen_model_name(const LauncherModel* m) {
    return launcher_screen_model_name_at(m, m ? m->settings.screen_model : 0);
}
int launcher_screen_model_count(const LauncherModel* m) { return screen_model_count(m); }
void launcher_set_screen_model(LauncherModel* m, int i) {
    if (m->host.screen_model_available) m->settings.screen_model = clampi(i, 0, screen_model_count(m) - 1);
}
void launcher_toggle_scanlines(LauncherModel* m) {
    if (!m->host.scanlines_available) return;
    m->settings.scanlines = m->settings.scanlines ? 0 : 1;
    // A strength of 0 counts as unset and becomes 50 when scanlines are switched on. Any other
    // stored strength is kept, so switching off and on does not lose it.
    if (m->settings.scanlines && m->settings.scanline_strength == 0) m->settings.scanline_strength = 50;
}
void launcher_set_scanline_strength(LauncherModel* m, int v) {
    if (m->host.scanlines_available) m->settings.scanline_strength = clampi(v, 1, 100);
}
// Reports 50 for a stored value outside 1 to 100 without changing the setting.
int launcher_scanline_strength(const LauncherModel* m) {
    if (!m) return 50;
    int v = m->settings.scanline_strength;
    return (v >= 1 && v <= 100) ? v : 50;
}

// ---- Frame pacing, VSync and rewind ----
void launcher_toggle_frame_blend(LauncherModel* m) {
    if (m->host.frame_blend_available) m->settings.frame_blend = m->settings.frame_blend ? 0 : 1;
}
void launcher_set_run_ahead(LauncherModel* m, int v) {
    if (m->host.run_ahead_available) m->settings.run_ahead = clampi(v, 0, 4);
}
void launcher_toggle_frame_interpolation(LauncherModel* m) {
    m->settings.frame_interpolation = m->settings.frame_interpolation ? 0 : 1;
}
void launcher_cycle_presentation_target(LauncherModel* m) {
    static const int kCycle[6] = {0, 90, 120, 144, 165, 240};
    // Zero stands for the display's own refresh rate and follows 240. An unlisted target such as
    // 60 moves to 90.
    m->settings.presentation_target = next_in_cycle(m->settings.presentation_target, kCycle, 6, 90);
}
const char* launcher_presentation_target_name(const LauncherModel* m) {
    static char buf[16];
    if (m->settings.presentation_target == 0) return "Display refresh";
    std::snprintf(buf, sizeof buf, "%d fps", m->settings.presentation_target);
    return buf;
}
void launcher_set_vsync_mode(LauncherModel* m, int mode) {
    if (!m->host.vsync_available) return;
    // Modes are 1 on, 2 off, 3 adaptive and 4 VRR, the last only where the host supports it. Any
    // other request is ignored and the old mode stays.
    if ((mode >= 1 && mode <= 3) || (mode == 4 && m->host.vrr_available)) m->settings.vsync = mode;
}
void launcher_toggle_vsync(LauncherModel* m) {
    // Everything except 2 counts as on. Toggling twice from adaptive therefore ends at plain on,
    // because the earlier mode is not stored.
    if (m->host.vsync_available) m->settings.vsync = m->settings.vsync == 2 ? 1 : 2;
}
void launcher_cycle_vsync_mode(LauncherModel* m) {
    if (!m->host.vsync_available) return;
    int n = m->host.vrr_available ? 4 : 3;
    int& v = m->settings.vsync;
    // With three modes the order is 1, 2, 3, 1; VRR adds 4 before the wrap. Values such as 0 are
    // labelled "On", so like 1 they move to 2. A stored 4 without VRR support also goes to 2.
    v = (v >= 1 && v <= n) ? (v % n) + 1 : 2;
}
const char* launcher_vsync_mode_name(const LauncherModel* m) {
    if (!m) return "On";
    switch (m->settings.vsync) {
        case 3: return "Adaptive";
        case 4: return "VRR";
        case 2: return "Off";
        default: return "On";
    }
}
// Asks the mod provider about its features on every call and returns the label of the first
// enabled one that overrides VSync, or null if there is none. The label is a static copy because
// the record is freed on return.
const char* launcher_vsync_override_mod(const LauncherModel* m) {
    if (!m || !m->mod_provider || !m->mod_provider->mod_feature_count || !m->mod_provider->mod_get_feature) return nullptr;
    static char name[128];
    const CorvaneLauncherCModProvider* p = m->mod_provider;
    int count = p->mod_feature_count(p->context);
    auto f = std::make_unique<CorvaneLauncherCModFeature>();
    for (int i = 0; i < count; ++i) {
        // One record is reused for all features, so it is cleared each time; otherwise a field the
        // provider leaves unset would keep the previous feature's data.
        std::memset(f.get(), 0, sizeof *f);
        if (!p->mod_get_feature(p->context, i, f.get())) continue;
        // The record's last word is the feature's "force VSync off" flag; a catalog that never
        // sets it never overrides the setting.
        if (!f->enabled || !f->reserved) continue;
        // Ends both strings by force before they are read as text, since the provider may have
        // filled them to the last byte.
        f->feature_name[127] = 0;
        f->feature_id[95] = 0;
        std::snprintf(name, sizeof name, "%s", f->feature_name[0] ? f->feature_name : f->feature_id);
        return name;
    }
    return nullptr;
}
void launcher_toggle_rewind(LauncherModel* m) {
    if (m->host.rewind_available) m->settings.rewind_enabled = m->settings.rewind_enabled ? 0 : 1;
}
void launcher_cycle_rewind_buffer(LauncherModel* m) {
    if (!m->host.rewind_available) return;
    static const int kCycle[4] = {50, 100, 150, 200};
    // The fallback of 100 follows 50, which is what launcher_rewind_buffer_text shows for an
    // unlisted depth, so the step matches what the user sees.
    m->settings.rewind_depth = next_in_cycle(m->settings.rewind_depth, kCycle, 4, 100);
}
const char* launcher_rewind_buffer_text(const LauncherModel* m) {
    static char buf[16];
    int v = m ? m->settings.rewind_depth : 50;
    if (v != 50 && v != 100 && v != 150 && v != 200) v = 50;
    std::snprintf(buf, sizeof buf, "%d", v);
    return buf;
}
void launcher_cycle_rewind_interval(LauncherModel* m) {
    if (!m->host.rewind_available) return;
    static const int kCycle[6] = {1, 4, 8, 12, 15, 30};
    // Follows the same idea: an unlisted interval is displayed as 15, and 30 is the entry after
    // it.
    m->settings.rewind_interval = next_in_cycle(m->settings.rewind_interval, kCycle, 6, 30);
}
const char* launcher_rewind_interval_text(const LauncherModel* m) {
    static char buf[16];
    int v = m ? m->settings.rewind_interval : 15;
    if (v != 1 && v != 4 && v != 8 && v != 12 && v != 15 && v != 30) v = 15;
    std::snprintf(buf, sizeof buf, "%d", v);
    return buf;
}

// ---- Audio, language and fullscreen ----
int launcher_cycle_sample_rate(LauncherModel* m) {
    static const int kCycle[4] = {32000, 44100, 48000, 32040};
    // The list is not in ascending order: 48000 is followed by 32040, which wraps to 32000. An
    // unlisted rate also goes to 32000.
    m->settings.audio_freq = next_in_cycle(m->settings.audio_freq, kCycle, 4, 32000);
    return m->settings.audio_freq;
}
const char* launcher_sample_rate_text(const LauncherModel* m) {
    static char buf[24];
    std::snprintf(buf, sizeof buf, "%d Hz", m->settings.audio_freq);
    return buf;
}
// The step may be negative; the sum is held between 0 and 100, so 95 plus 10 gives 100.
void launcher_adjust_volume(LauncherModel* m, int step) { m->settings.volume = clampi(m->settings.volume + step, 0, 100); }
void launcher_toggle_high_quality_spu(LauncherModel* m) { m->settings.high_quality_spu = m->settings.high_quality_spu ? 0 : 1; }
void launcher_toggle_skip_fmv(LauncherModel* m) { m->settings.skip_fmv = m->settings.skip_fmv ? 0 : 1; }
int launcher_toggle_reserved_flag(LauncherModel* m) {
    m->settings.reserved_flag = m->settings.reserved_flag ? 0 : 1;
    return m->settings.reserved_flag;
}
void launcher_cycle_language(LauncherModel* m) {
    if (!m->host.languages || m->host.language_count <= 0) return;
    int& i = m->settings.language_index;
    // A negative index goes to the first language, unlike the aspect and layout cycles, where it
    // counts as 0 and moves on to 1.
    i = ((i < 0 ? -1 : i) + 1) % m->host.language_count;
}
const char* launcher_language_name(const LauncherModel* m) {
    if (!m->host.languages || m->host.language_count <= 0) return "";
    const char* n = m->host.languages[clampi(m->settings.language_index, 0, m->host.language_count - 1)];
    return n ? n : "";
}
const char* launcher_fullscreen_mode_name(const LauncherModel* m) { return kFullscreenLabels[clampi(m->settings.fullscreen, 0, 2)]; }
void launcher_set_fullscreen_mode(LauncherModel* m, int mode) { m->settings.fullscreen = clampi(mode, 0, 2); }
int launcher_cycle_fullscreen_mode(LauncherModel* m) {
    // Clamping first keeps an invalid stored mode from producing a negative result: -4 is taken as
    // 0 and becomes 1, and 9 is taken as 2 and becomes 0.
    m->settings.fullscreen = (clampi(m->settings.fullscreen, 0, 2) + 1) % 3;
    return m->settings.fullscreen;
}
int launcher_toggle_fullscreen(LauncherModel* m) {
    // Switches between off and borderless. Exclusive goes to off, and the next toggle gives
    // borderless, not exclusive.
    m->settings.fullscreen = m->settings.fullscreen == 0 ? 1 : 0;
    return m->settings.fullscreen;
}

// Passes each label a cycle can show to the measure function and returns how many there were. It
// steps a copy of the model, so the user's settings stay as they are. The copy and the label table
// are static, so none of the three functions passed in may call this one again.
int launcher_measure_choice_labels(LauncherModel* m, LauncherCycleFn cycle, LauncherLabelFn label,
                                   LauncherMeasureFn measure, void* context) {
    if (!m || !cycle || !label || !measure) return 0;
    static LauncherModel scratch;
    static char labels[64][64];
    // The copy is shallow: pointers inside it still lead to the host's data. The cycle function
    // must therefore change only fields of the model itself, as the setting cycles here do.
    std::memcpy(&scratch, m, sizeof scratch);
    const char* text = label(&scratch);
    int count = 0;
    for (;;) {
        launcher_copy_text(labels[count], 64, text ? text : "");
        measure(labels[count], context);
        cycle(&scratch);
        ++count;
        // Stops a cycle that never repeats a label and guards the table, whose last row has index
        // 63.
        if (count == 64) return 64;
        text = label(&scratch);
        char next[64];
        // The text is copied before it is compared because the label function may reuse a static
        // buffer. Both sides pass through the same 64-byte limit, so equal labels stay equal.
        launcher_copy_text(next, 64, text ? text : "");
        // Compares with all earlier labels, not just the first, because the starting value may lie
        // outside the cycle. A presentation target of 60 gives 60, 90, 120, 144, 165, 240 and
        // display refresh, then 90 again, so the result is 7; waiting for 60 to return would run
        // on to the limit.
        for (int i = 0; i < count; ++i) {
            if (std::strcmp(labels[i], next) == 0) return count;
        }
    }
}

}  // namespace vantor::launcher
