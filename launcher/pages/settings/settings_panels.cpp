// The settings page's panels: DISPLAY, AUDIO, SYSTEM (the BIOS row), SOLAR SENSOR and HOTKEYS.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>

#include "model/device_accessors.h"
#include "model/settings_accessors.h"
#include "shell/online_pages.h"
#include "shell/pages.h"
#include "shell/picker_requests.h"
#include "shell/launch_guard.h"
#include "shell/input_poll.h"
#include "shell/shell_services.h"

namespace vantor::launcher {

namespace {

// One help entry. The label is the lookup key, compared with the untranslated text that a row
// passes to draw_setting_label, and help is the English source text that gets translated only when
// the tooltip is shown.
struct HelpRow { const char* label; const char* help; };
// Rows find their help by exact, case-sensitive label match in setting_help_text, so renaming a
// row's label without renaming its entry here silently drops the help. Labels with no entry are
// fine and simply get no help. Labels must be unique to be useful, since the first match wins.
const HelpRow kHelp[] = {
    {"Volume", "Adjust output volume without changing game speed."},
    {"Sample rate", "Choose the host audio output sample rate; game speed is unchanged."},
    {"High-quality SPU", "Enhanced audio processing where supported; audible differences can be subtle."},
    {"VSync", "Synchronize presentation with the display to reduce tearing. This does not increase game simulation speed."},
    {"Renderer", "Choose the graphics backend. OpenGL is needed for external texture replacements."},
    {"Internal resolution", "Choose the resolution used to draw the game; higher settings require more GPU work."},
    {"Dynamic resolution", "Allow internal resolution to decrease when the GPU cannot keep up."},
    {"Lowest resolution", "Lowest resolution permitted by dynamic resolution."},
    {"Antialiasing", "Smooth polygon edges; higher quality can require more GPU work."},
    {"FMV filtering", "Choose how original video frames are scaled. This does not add video detail."},
    {"Language", "Select the launcher interface language. The game's own language may be selected separately."},
};

// Tooltip for the "Frame blending" checkbox, shared by the compact and full layouts so both say
// the same thing.
const char* const kT1 =
    "Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n(thrusters, explosions) "
    "as a CRT would; costs a\nlittle motion ghosting.";
// Tooltip for the compact layout's VSync checkbox; the full layout's combo has its own text
// covering more modes. The \x escapes spell an em dash in UTF-8. The space after each dash
// matters: a hex escape swallows any hex digits that follow it directly.
const char* const kT2 =
    "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest display latency, "
    "may tear.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not run the game fast.";

// One entry of a fixed combo list. The value is what gets compared with the setting and handed to
// its setter, while text is the untranslated caption.
struct Choice { int value; const char* text; };
const Choice kFullscreen[] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
// The position here is tied to the value: draw_window_scale_row fetches the caption for scale v
// from index v - 1, so scale 3 reads entry 2. Inserting or reordering entries needs the same
// change there.
const Choice kWindowScale[] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};
// Here the index equals the value, and draw_run_ahead_row relies on that when it looks up the
// preview for depths 0 to 4.
const Choice kRunAhead[] = {{0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};

// Measures the translated captions in the current font, so the combo is sized for the language on
// screen. The array length comes from the template argument, so a new entry is included without
// further changes.
template <size_t N>
float widest_of(const Choice (&list)[N]) {
    float w = 0;
    for (const Choice& c : list) w = std::max(w, ImGui::CalcTextSize(hux_translate(c.text)).x);
    return w;
}

// Has the callback shape that launcher_measure_choice_labels needs, with the running maximum
// passed through the untyped pointer. That pointer must refer to a float the caller has already
// set to a starting value, since each call only raises it. The VSync rows also call it directly.
void measure_cb(const char* text, void* widest) {
    float* w = static_cast<float*>(widest);
    *w = std::max(*w, ImGui::CalcTextSize(hux_translate(text)).x);
}

// Draws a labelled checkbox whose click goes through the toggle function. The local bool exists
// only because the widget needs something to write to: its new value is thrown away and the model
// changes solely through toggle. The id is separate from the label because the label is drawn as
// its own text item.
void checkbox_row(const char* label, const char* id, int value, void (*toggle)(LauncherModel*), LauncherModel* m,
                  const LauncherTheme& theme, const char* tooltip = nullptr) {
    draw_setting_label(label, theme, ImGui::GetFrameHeight());
    bool v = value != 0;
    if (ui_checkbox(id, &v)) toggle(m);
    if (tooltip) ui_item_tooltip(tooltip);
}

// A button that shows the current choice and steps to the next one on click. Its width is that of
// the widest choice in the ring, so it keeps its size as the text changes. A scope adds an ImGui
// ID level around the button, which keeps apart rows that happen to show the same text, such as
// two rows reading "Off".
void button_row(LauncherModel* m, const LauncherTheme& theme, const char* label, const char* scope,
                LauncherCycleFn cycle, LauncherLabelFn name, const char* tooltip = nullptr, bool enabled = true) {
    const float w = choice_button_width(m, label, theme, cycle, name);
    draw_setting_label(label, theme, w);
    if (scope) ImGui::PushID(scope);
    if (ui_button(hux_translate(name(m)), ImVec2(w, 30), enabled)) cycle(m);
    if (tooltip && enabled) ui_item_tooltip(tooltip);
    if (scope) ImGui::PopID();
}

// A combo row over fixed choices: returns the selected value, or `none` when nothing was chosen.
template <size_t N>
int combo_row(const char* label, const char* id, const char* preview, const Choice (&list)[N], int current,
              const LauncherTheme& theme, int none = -9999) {
    // Sized for the longest entry instead of the current one, with room for the drop-down arrow,
    // so the combo does not change width when another value is picked.
    const float w = combo_row_width(label, theme, widest_of(list), true);
    draw_setting_label(label, theme, w);
    ImGui::SetNextItemWidth(w);
    // The sentinel has to lie outside the values in the list, because callers compare the result
    // with -9999 to tell "nothing picked" from a real choice such as 0 for Off. A caller that
    // passes its own none must make the same comparison with that value.
    int chosen = none;
    // BeginCombo returns true only while the popup is open, and EndCombo may be called only in
    // that case. On frames with the popup closed the loop is skipped and the sentinel is returned.
    // The preview is shown as given, so a caller that wants it translated does that first.
    if (ImGui::BeginCombo(id, preview)) {
        for (const Choice& c : list)
            if (ImGui::Selectable(hux_translate(c.text), c.value == current)) chosen = c.value;
        ImGui::EndCombo();
    }
    ui_record("combo", preview);
    return chosen;
}

// Decides between the two DISPLAY layouts; one match is enough for the full one. Each option
// tested here has its row only in draw_full_layout, so a new row that exists only there needs its
// flag added here, or a host offering just that option would get the compact layout without it.
bool host_has_heavy_video(const LauncherModel* m) {
    const CorvaneLauncherCHost& h = m->host;
    return h.window_size_available || launcher_has_renderer_choice(m) || h.antialiasing_available ||
           h.automatic_quality_available || h.texture_filter_available || h.screen_model_available ||
           h.scanlines_available || h.fmv_filter_available || h.frame_interpolation_available ||
           h.skip_fmv_available || h.rewind_available || h.internal_resolution_available;
}

}  // namespace

// Returns a pointer to a string literal, which the caller must not free, or null when the label is
// null or has no entry. The text is still in English; draw_setting_label translates it for
// display.
const char* setting_help_text(const char* label) {
    if (!label) return nullptr;
    for (const HelpRow& r : kHelp)
        if (std::strcmp(r.label, label) == 0) return r.help;
    return nullptr;
}

// Draws the label at the left and leaves the cursor where a control of control_width will end at
// the right edge. The caller must draw that control next and with that same width, otherwise the
// right edges of the rows stop lining up.
void draw_setting_label(const char* label, const LauncherTheme& theme, float control_width) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme_colour(theme, kColMutedText), "%s", hux_translate(label));
    ui_record("label", hux_translate(label));
    // The lookup uses the raw label, not its translation, so help works in each interface
    // language. The hover test refers to the last item submitted, which is the label text, so it
    // has to come before anything else is drawn.
    if (const char* help = setting_help_text(label)) {
        ui_record_tooltip(help);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hux_translate(help));
    }
    ImGui::SameLine(0, 0);
    // Measured after SameLine, so the available width starts at the label's end. With 400 left and
    // a 150 control the gap is 250 and the control ends flush right. With 100 left the difference
    // is -50, and the theme's label gap is used so the control does not slide back over the label.
    const float gap = std::max(theme_metric(theme, kLabelGap), ImGui::GetContentRegionAvail().x - control_width);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + gap);
}

// Turns a caption width into a control width: padding on both sides, an optional square for the
// combo arrow, a floor of 150, then a limit set by the space beside the label. With padding 4 and
// an arrow of 20, a caption of 100 gives 128 and is raised to 150, while one of 300 gives 328 and
// is cut to 250 if that is the room.
float combo_row_width(const char* label, const LauncherTheme& theme, float widest, bool with_arrow) {
    float w = widest + 2 * ImGui::GetStyle().FramePadding.x + (with_arrow ? ImGui::GetFrameHeight() : 0);
    w = std::max(w, 150.0f);
    const float room =
        ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(hux_translate(label)).x - theme_metric(theme, kLabelGap);
    if (w <= room) return w;
    // The floor beats the limit: with only 90 of room the control is still 150 wide and runs past
    // the available space, so it stays large enough to use.
    return room > 150 ? room : 150;
}

// Returns the width for a cycle button, fit to the room available now. Callers ask for it each
// time they draw a row, so the costly part, measuring all the captions, is kept between frames.
float choice_button_width(LauncherModel* m, const char* label, const LauncherTheme& theme, LauncherCycleFn cycle,
                          LauncherLabelFn name) {
    // Measuring walks the choice ring on a copy of the model; the widest label only changes with
    // the settings, the host, the profile or the font, so it is kept per row until one of them does.
    struct Measured {
        // The pair of function pointers identifies the row; the fields after it record the
        // conditions under which the measurement was taken.
        LauncherCycleFn cycle;
        LauncherLabelFn name;
        const LauncherModel* model;
        const LauncherPlatformProfile* profile;
        const ImFont* font;
        float font_size;
        // Full copies, not pointers, since the live settings and host are changed in place and a
        // pointer would compare equal to itself after a change.
        LauncherOptions settings;
        CorvaneLauncherCHost host;
        // The raw caption width, before padding and limits.
        float widest;
    };
    // Static, so the measurements outlive the frame. It is shared by all callers without a lock,
    // which means this must be called from one thread, like the ImGui calls around it.
    static std::vector<Measured> kept;
    const ImFont* font = ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    for (const Measured& k : kept) {
        // The structs are compared byte by byte, so a pointer inside them counts as changed when
        // its address changes, not when the text behind it does. A difference in any setting, even
        // one unrelated to this row, causes a miss; that only costs one fresh measurement. On a
        // hit the width is still fitted again, because the room depends on the panel's current
        // size and on the label.
        if (k.cycle == cycle && k.name == name && k.model == m && k.profile == m->platform_profile && k.font == font &&
            k.font_size == size && std::memcmp(&k.settings, &m->settings, sizeof k.settings) == 0 &&
            std::memcmp(&k.host, &m->host, sizeof k.host) == 0)
            return combo_row_width(label, theme, k.widest, false);
    }
    float widest = 0;
    // Feeds the captions in the ring to measure_cb, which leaves the largest width in widest. It
    // has to start at zero for that maximum to be right.
    launcher_measure_choice_labels(m, cycle, name, measure_cb, &widest);
    auto same_row = [&](const Measured& k) { return k.cycle == cycle && k.name == name; };
    // Drops the outdated entry of this row before adding the new one, so a row holds at most one
    // place and changing settings does not make the list grow.
    kept.erase(std::remove_if(kept.begin(), kept.end(), same_row), kept.end());
    // Caps the list at 32 rows. A row that finds it full still gets a correct width, but is
    // measured again each time it is drawn.
    if (kept.size() < 32) kept.push_back({cycle, name, m, m->platform_profile, font, size, m->settings, m->host, widest});
    return combo_row_width(label, theme, widest, false);
}

// ---- DISPLAY ----

namespace {

void draw_window_scale_row(LauncherModel* m, const LauncherTheme& theme) {
    const int v = m->settings.window_scale;
    // Values below 2 read as "1x", 2 to 6 come from the table, and larger ones give an empty
    // preview instead of reading past its end. So 0 shows "1x", 4 reads index 3 and shows "4x",
    // and 9 shows nothing.
    const char* preview = v < 2 ? "1x" : v <= 6 ? kWindowScale[v - 1].text : "";
    const int chosen = combo_row("Window scale", "##window_scale", preview, kWindowScale, std::max(v, 1), theme);
    // The setter runs on each draw, not just after a pick, so a stored 0 is passed on as 1 as soon
    // as the row appears. The sentinel must be filtered out first or it would be stored as a
    // scale.
    launcher_set_window_scale(m, chosen != -9999 ? chosen : std::max(v, 1));
}

void draw_fullscreen_row(LauncherModel* m, const LauncherTheme& theme) {
    // The preview is translated here because combo_row shows it untouched. Unlike the window scale
    // row, this one calls the setter only after a real pick, so drawing it does not touch the
    // window mode.
    const int chosen = combo_row("Fullscreen", "##fullscreen", hux_translate(launcher_fullscreen_mode_name(m)),
                                 kFullscreen, m->settings.fullscreen, theme);
    if (chosen != -9999) launcher_set_fullscreen_mode(m, chosen);
}

void draw_run_ahead_row(LauncherModel* m, const LauncherTheme& theme) {
    const int v = m->settings.run_ahead;
    // The range check guards the table lookup: a stored depth outside 0 to 4 gives a blank preview
    // and no highlighted entry.
    const char* preview = v >= 0 && v <= 4 ? kRunAhead[v].text : "";
    const int chosen = combo_row("Run-ahead", "##run_ahead", preview, kRunAhead, v, theme);
    ui_item_tooltip(
        "Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each frame of depth\n"
        "costs one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns it off during netplay,\nwhere a "
        "peer's input cannot be predicted.");
    // Runs on each draw and hands back the stored depth when nothing was picked. The sentinel must
    // not get through as a depth.
    launcher_set_run_ahead(m, chosen != -9999 ? chosen : v);
}

bool draw_vsync_override_row(LauncherModel* m, const LauncherTheme& theme) {
    const char* mod = launcher_vsync_override_mod(m);
    if (!mod) return false;
    float widest = 0;
    // Measures the same captions as the live VSync combo, not just the "Off" on show, so the row
    // keeps its width when the mod is switched on or off.
    for (const char* t : {"Off", "On", "Adaptive"}) measure_cb(t, &widest);
    if (m->host.vrr_available) measure_cb("VRR", &widest);
    const float w = combo_row_width("VSync", theme, widest, true);
    draw_setting_label("VSync", theme, w);
    // The combo is disabled and lists no entries; it only shows the forced value in the usual
    // place. m->settings.vsync is left alone, so the user's own choice is there again once the mod
    // is off.
    ImGui::BeginDisabled();
    ImGui::SetNextItemWidth(w);
    if (ImGui::BeginCombo("##vsync_overridden", hux_translate("Off"))) ImGui::EndCombo();
    ImGui::EndDisabled();
    ui_record("combo", "Off", true);
    char note[320];
    std::snprintf(note, sizeof note, "%s %s", hux_translate("Off while this mod is on:"), mod);
    const ImVec4 muted = theme_colour(theme, kColMutedText);
    ui_text_wrapped(note, &muted);
    return true;
}

void draw_aspect_ratio_row(LauncherModel* m, const LauncherTheme& theme) {
    // Draws nothing unless the host offers presets or a mask. video_panel_grows tests the same two
    // conditions, so a change here belongs there as well.
    if (!m || !((m->host.aspect_presets && m->host.aspect_preset_count > 0) || m->host.aspect_mask)) return;
    const char* label = m->host.aspect_row_label && *m->host.aspect_row_label ? m->host.aspect_row_label : "Aspect ratio";
    const float w = choice_button_width(m, label, theme, launcher_cycle_aspect_ratio, launcher_aspect_ratio_name);
    const bool experimental = m->host.aspect_badge != 0;
    // Reserves space for the badge and its 8 pixel gap along with the button, so the pair ends at
    // the right edge. With a button of 150 and a badge of 90, the label is told 248. Without the
    // badge it gets the button width alone.
    draw_setting_label(label, theme, experimental ? w + ImGui::CalcTextSize("EXPERIMENTAL").x + 8 : w);
    ImGui::PushID("aspect_ratio");
    if (ui_button(launcher_aspect_ratio_name(m), ImVec2(w, 30))) launcher_cycle_aspect_ratio(m);
    ImGui::PopID();
    if (experimental) {
        ImGui::SameLine(0, 8);
        ImGui::AlignTextToFramePadding();
        ui_text_colored(theme_colour(theme, kColWarning), "EXPERIMENTAL");
    }
    if (m->host.aspect_row_tooltip && *m->host.aspect_row_tooltip) ui_item_tooltip(m->host.aspect_row_tooltip);
}

void draw_render_thread_rows(LauncherModel* m, const LauncherTheme& theme) {
    // These rows write straight into m->settings instead of going through a setter, and their
    // tooltips tell the user that the change applies at the next launch.
    if (!launcher_present_thread_available(m)) return;
    draw_setting_label("Render thread", theme, ImGui::GetFrameHeight());
    bool render = m->settings.render_thread != 0;
    if (ui_checkbox("##render_thread", &render)) m->settings.render_thread = render ? 1 : 0;
    ui_item_tooltip("Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you see "
                    "stutter or glitches. Applies at next launch.");
    // Read after the click above, so the rows below follow it in the same frame.
    const bool enabled = launcher_present_thread_available(m) && m->settings.render_thread != 0;
    // With the render thread off, the rows below stay visible but cannot be changed, and their
    // stored values are kept, so they come back as they were when it is turned on again.
    // BeginDisabled is called in both cases, with the condition as its argument, so the single
    // EndDisabled below matches it either way.
    ImGui::BeginDisabled(!enabled);
    draw_setting_label("Present thread", theme, ImGui::GetFrameHeight());
    bool v = m->settings.present_thread != 0;
    if (ui_checkbox("##present_thread", &v, enabled)) m->settings.present_thread = v ? 1 : 0;
    ui_item_tooltip("Shows finished frames from another thread so waiting for the display never stalls drawing.\n"
                    "Needs Render thread. Applies at next launch.");
    if (m->host.frame_generation_choice) {
        draw_setting_label("Smooth motion", theme, ImGui::GetFrameHeight());
        bool g = m->settings.frame_generation != 0;
        if (ui_checkbox("##frame_generation", &g, enabled)) m->settings.frame_generation = g ? 1 : 0;
        ui_item_tooltip("Adds extra in-between frames up to your display's refresh rate, made from the camera.\nAdds up "
                        "to one frame of delay. Needs Render thread. Applies at next launch.");
    }
    ImGui::EndDisabled();
}

// The full layout's "HD textures": the pack folder's last name, the whole path on hover.
void draw_hd_full(LauncherModel* m, const LauncherTheme& theme) {
    bool v = m->settings.hd_textures != 0;
    if (ui_checkbox(hux_translate("HD textures"), &v)) launcher_toggle_hd_textures(m);
    ImGui::SameLine(0, 14);
    const char* dir = m->settings.hd_texture_dir;
    // Takes whichever separator comes last, so paths that mix both kinds work: for "C:\packs/hd"
    // the slash wins and "hd" is shown. A path with no separator is shown whole.
    const char* last = std::max(std::strrchr(dir, '/'), std::strrchr(dir, '\\'));
    const char* name = last ? last + 1 : dir;
    char fitted[192];
    fit_text_tail_to_width(name[0] ? name : "(none selected)", ImGui::GetContentRegionAvail().x, fitted, sizeof fitted);
    ui_text_colored(theme_colour(theme, kColMutedText), fitted);
    // Refers to the folder text just drawn, so no other item may be put between the two lines.
    // With no folder set there is no path to show, and the tooltip is skipped.
    if (dir[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", dir);
}

// A combo over a host list (renderers, internal resolutions): the non-empty names, the current
// one marked.
void host_list_combo(const char* label, const char* id, const LauncherTheme& theme, int count,
                     const char* (*name_at)(const LauncherModel*, int), int current, const char* preview,
                     LauncherModel* m, void (*select)(LauncherModel*, int)) {
    // Null and empty names are skipped here in the same way as in the list below, so the width
    // fits just the entries that can be picked.
    float widest = 0;
    for (int i = 0; i < count; ++i)
        if (const char* n = name_at(m, i); n && *n) widest = std::max(widest, ImGui::CalcTextSize(hux_translate(n)).x);
    const float w = combo_row_width(label, theme, widest, true);
    draw_setting_label(label, theme, w);
    ImGui::SetNextItemWidth(w);
    if (ImGui::BeginCombo(id, hux_translate(preview))) {
        for (int i = 0; i < count; ++i) {
            const char* n = name_at(m, i);
            if (!n || !*n) continue;
            // The list index serves as the ImGui ID, so two entries with the same name stay
            // separate items. It is also what select receives: skipped names leave gaps but do not
            // renumber the rest, so with entry 1 empty, picking the next one still passes 2.
            ImGui::PushID(i);
            if (ImGui::Selectable(hux_translate(n), i == current)) select(m, i);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ui_record("combo", id);
}

void draw_renderer_row(LauncherModel* m, const LauncherTheme& theme) {
    host_list_combo("Renderer", "##renderer", theme, launcher_renderer_count(m), launcher_renderer_name_at,
                    m->settings.renderer_index, launcher_renderer_name(m), m, launcher_select_renderer);
    ui_item_tooltip(hux_translate(launcher_renderer_name(m)));
    // The note is optional, and a null or empty one takes up no line. It is fetched after the
    // combo, so it can already describe a renderer picked in this frame.
    const char* note = launcher_renderer_note(m);
    if (note && *note) ui_text_colored(theme_colour(theme, kColMutedText), hux_translate(note));
}

void draw_resolution_row(LauncherModel* m, const LauncherTheme& theme) {
    // Hosts that list internal resolutions get the combo below. Without such a list, the row
    // becomes a supersampling button if internal_resolution_available is set, and otherwise
    // nothing is drawn. The two are alternatives and do not appear together.
    if (!launcher_has_internal_resolutions(m)) {
        if (m->host.internal_resolution_available)
            button_row(m, theme, "Supersampling", "supersampling", launcher_cycle_supersampling,
                       launcher_supersampling_name,
                       "Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present "
                       "quality via GPU FBO;\nCPU VRAM authority stays at 1x for snaps/digests.");
        return;
    }
    host_list_combo("Internal resolution", "##internal_resolution", theme, launcher_internal_resolution_count(m),
                    launcher_internal_resolution_name_at, launcher_internal_resolution_index(m),
                    launcher_internal_resolution_name(m), m, launcher_select_internal_resolution);
    ui_item_tooltip(hux_translate(
        "Renders the game at this height, not an upscale.\nCost grows with the square of the scale.\nMatch display uses "
        "your monitor's full resolution.\nApplies when the game starts.\nAuto renders at your monitor's resolution and "
        "steps down\nwhen the game would miss frames, then back up.\nNetplay: your view only; other players are "
        "unaffected."));
    const char* note = launcher_internal_resolution_note(m);
    if (note && *note) {
        const ImVec4 muted = theme_colour(theme, kColMutedText);
        ui_text_wrapped(hux_translate(note), &muted);
    }
}

// "FMV filtering": with antialiasing offered and off, video is shown with hard pixels whatever
// the stored filter says.
void draw_fmv_filter_row(LauncherModel* m, const LauncherTheme& theme) {
    // Measured over the real filter names even when the fixed "Nearest" is shown, so the button
    // keeps its width when antialiasing is switched on or off.
    const float w = choice_button_width(m, "FMV filtering", theme, launcher_cycle_fmv_filter, launcher_fmv_filter_name);
    draw_setting_label("FMV filtering", theme, w);
    ImGui::PushID("fmv_filter");
    if (m->host.antialiasing_available && m->settings.antialiasing == 0) {
        // A disabled button whose result is ignored. The stored filter is not overwritten, so the
        // user's choice shows again as soon as antialiasing is on.
        ui_button(hux_translate("Nearest"), ImVec2(w, 30), false);
        ui_record_tooltip("Antialiasing is off, so video is presented with hard pixels.");
        // ImGui reports disabled items as not hovered by default. Without this flag the
        // explanation would not appear on the one button that needs it.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", "Antialiasing is off, so video is presented with hard pixels.");
    } else if (ui_button(hux_translate(launcher_fmv_filter_name(m)), ImVec2(w, 30))) {
        launcher_cycle_fmv_filter(m);
    }
    ImGui::PopID();
}

// Listed in display order, while the values are the stored codes, so Off is 2 and On is 1; index
// and value must not be mixed up. VRR has to stay last because draw_vsync_mode_row hides it by
// shortening the count.
const Choice kVsync[] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}, {4, "VRR"}};

void draw_vsync_mode_row(LauncherModel* m, const LauncherTheme& theme) {
    // Without VRR the loops stop after three entries, so the fourth is neither measured nor
    // offered. A stored value of 4 then has no highlighted entry in the list.
    const int n = m->host.vrr_available ? 4 : 3;
    float widest = 0;
    for (int i = 0; i < n; ++i) measure_cb(kVsync[i].text, &widest);
    const float w = combo_row_width("VSync", theme, widest, true);
    draw_setting_label("VSync", theme, w);
    ImGui::SetNextItemWidth(w);
    if (ImGui::BeginCombo("##vsync_mode", hux_translate(launcher_vsync_mode_name(m)))) {
        for (int i = 0; i < n; ++i)
            if (ImGui::Selectable(hux_translate(kVsync[i].text), kVsync[i].value == m->settings.vsync))
                launcher_set_vsync_mode(m, kVsync[i].value);
        ImGui::EndCombo();
    }
    ui_record("combo", "##vsync_mode");
    ui_item_tooltip("VRR: software-paced presentation for variable-refresh displays.\nOn: the swap waits for the panel "
                    "\xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest display latency, may tear.\n"
                    "Adaptive: vsync while the game keeps up, immediate when it drops below the refresh rate.\n\nThe "
                    "runtime still paces frames to the console's own rate either way, so Off does not run the game fast.");
}

void draw_frame_interpolation_rows(LauncherModel* m, const LauncherTheme& theme) {
    checkbox_row("Frame interpolation", "##fi", m->settings.frame_interpolation, launcher_toggle_frame_interpolation, m,
                 theme);
    // Read from the model again after the checkbox, so the target row can appear or vanish in the
    // same frame as the click.
    if (m->settings.frame_interpolation)
        button_row(m, theme, "Presentation target", nullptr, launcher_cycle_presentation_target,
                   launcher_presentation_target_name);
}

void draw_hd_compact(LauncherModel* m, const LauncherTheme& theme) {
    bool v = m->settings.hd_textures != 0;
    if (ui_checkbox(hux_translate("HD texture pack"), &v)) launcher_toggle_hd_textures(m);
    ImGui::SameLine(0, 14);
    char fitted[192];
    const char* folder = m->settings.hd_texture_dir[0] ? m->settings.hd_texture_dir : "(not set)";
    // Leaves 78 for the Browse button plus the item gap: with 400 available and a gap of 8, the
    // folder name gets 314. The minimum of 50 keeps the width positive in a very narrow panel.
    fit_text_tail_to_width(folder, std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - theme_metric(theme, kItemGap)),
                           fitted, sizeof fitted);
    ImGui::AlignTextToFramePadding();
    ui_text_colored(theme_colour(theme, kColMutedText), fitted);
    // An absolute position, 78 from the right edge, so the button stays put whatever the length of
    // the folder name.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 78);
    if (ui_button(hux_translate("Browse"), ImVec2(78, 30)))
        request_folder_picker(m, "Select HD pack folder (contains hires.txt)", [m](const char* p) {
            if (p) launcher_set_hd_texture_folder(m, p);
        });
}

void draw_rewind_rows(LauncherModel* m, const LauncherTheme& theme) {
    checkbox_row("Rewind", "##rewind_enabled", m->settings.rewind_enabled, launcher_toggle_rewind, m, theme,
                 "Preview earlier moments and continue from one (F8, or Select+R3).\nTurning rewind off clears the "
                 "stored history.");
    // Fixed once after the checkbox and used for both BeginDisabled and EndDisabled. Reading the
    // setting separately at each end could unbalance ImGui's disabled stack if it changed in
    // between.
    const bool on = m->settings.rewind_enabled != 0;
    if (!on) ImGui::BeginDisabled();
    // With rewind off the two rows stay in place but greyed out, so the page does not jump. They
    // pass no tooltip then, since the text describes something that currently has no effect.
    button_row(m, theme, "Rewind buffer", nullptr, launcher_cycle_rewind_buffer, launcher_rewind_buffer_text,
               on ? "How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nKeeping more history uses more "
                    "memory.\nTakes effect on the next launch."
                  : nullptr);
    button_row(m, theme, "Rewind interval", nullptr, launcher_cycle_rewind_interval, launcher_rewind_interval_text,
               on ? "Frames between rewind snapshots (1 / 4 / 8 / 12 / 15 / 30).\nSmaller intervals give finer control "
                    "when choosing a moment.\nTakes effect on the next launch."
                  : nullptr);
    if (!on) ImGui::EndDisabled();
}

// Draws at most one filter row, in a fixed order of preference: the scaling filter, then texture
// filtering if this is the full layout, then the plain linear checkbox unless the host hides it. A
// host with both of the first two shows only the scaling filter.
void draw_filter_row(LauncherModel* m, const LauncherTheme& theme, bool full) {
    if (m->host.sharp_filter_available) {
        button_row(m, theme, "Scaling filter", nullptr, launcher_cycle_scaling_filter, launcher_scaling_filter_name);
    } else if (full && m->host.texture_filter_available) {
        // A lambda without captures converts to the plain function pointer that button_row takes.
        // It is the same pointer on each frame, which choice_button_width depends on to recognise
        // the row.
        button_row(m, theme, "Texture filtering", nullptr,
                   [](LauncherModel* mm) { launcher_cycle_texture_filter(mm); }, launcher_texture_filter_name);
    } else if (!m->host.hide_linear_filter) {
        checkbox_row("Linear filtering", "##filter", m->settings.linear_filtering, launcher_toggle_linear_filter, m, theme);
    }
}

// Declared ahead because draw_full_layout calls it before its definition.
void draw_scanline_rows(LauncherModel* m, const LauncherTheme& theme);

// The layout of hosts that offer heavier video options, rows in the order the page shows them.
void draw_full_layout(LauncherModel* m, const LauncherTheme& theme) {
    const CorvaneLauncherCHost& h = m->host;
    // Window size and window scale take each other's place, so a host that offers sizes does not
    // show the scale combo as well.
    if (h.window_size_available) button_row(m, theme, "Window size", nullptr,
                                            [](LauncherModel* mm) { launcher_cycle_window_size(mm); }, launcher_window_size_text);
    else draw_window_scale_row(m, theme);
    if (h.integer_scale_available)
        checkbox_row("Integer scaling", "##intscale", m->settings.integer_scale, launcher_toggle_integer_scale, m, theme);
    if (launcher_has_renderer_choice(m)) draw_renderer_row(m, theme);
    draw_render_thread_rows(m, theme);
    if (h.automatic_quality_available) {
        checkbox_row("Automatic quality", "##automatic_quality", m->settings.automatic_quality,
                     launcher_toggle_automatic_quality, m, theme);
        const ImVec4 muted = theme_colour(theme, kColMutedText);
        ui_text_wrapped(hux_translate("When enabled, resolution and SSAA are targets. The game may lower them to keep "
                                      "up. Gameplay Graphics settings show the current quality."),
                        &muted);
    }
    // Sits below the automatic quality text on purpose: that text calls the resolution and SSAA
    // values targets, and this is the row that sets them.
    draw_resolution_row(m, theme);
    draw_fullscreen_row(m, theme);
    if (h.screen_layout_count > 0)
        button_row(m, theme, "Screen layout", "screen_layout", launcher_cycle_screen_layout, launcher_screen_layout_name);
    draw_aspect_ratio_row(m, theme);
    draw_filter_row(m, theme, true);
    if (h.frame_blend_available)
        checkbox_row("Frame blending", "##frame_blend", m->settings.frame_blend, launcher_toggle_frame_blend, m, theme, kT1);
    if (h.antialiasing_available)
        button_row(m, theme, "Antialiasing", "antialiasing", [](LauncherModel* mm) { launcher_cycle_antialiasing(mm); },
                   launcher_antialiasing_name);
    if (h.fmv_filter_available) draw_fmv_filter_row(m, theme);
    if (h.affine_filter_available)
        checkbox_row("Affine background smoothing", "##affine_filter", m->settings.affine_filter,
                     launcher_toggle_affine_filter, m, theme);
    draw_shader_row(m, theme, 0);
    if (h.screen_model_available)
        button_row(m, theme, "Screen model", nullptr, launcher_cycle_screen_model, launcher_screen_model_name);
    if (h.scanlines_available) draw_scanline_rows(m, theme);
    // Needs more than the host flag: the rows are left out while the first renderer in the list,
    // index 0, is selected. Since renderer_index is read here, after the renderer row, a new pick
    // can take effect further down in the same frame.
    if (h.frame_interpolation_available && m->settings.renderer_index != 0) draw_frame_interpolation_rows(m, theme);
    // The order of the test matters. The override row is only tried when the host offers VSync,
    // and its return value then decides whether the normal combo is drawn, so exactly one VSync
    // row appears.
    if (h.vsync_available && !draw_vsync_override_row(m, theme)) draw_vsync_mode_row(m, theme);
    if (h.skip_fmv_available)
        checkbox_row("Skip FMVs", "##skipfmv", m->settings.skip_fmv, launcher_toggle_skip_fmv, m, theme);
    if (h.rewind_available) draw_rewind_rows(m, theme);
    if (h.run_ahead_available) draw_run_ahead_row(m, theme);
    if (h.hd_textures_available) draw_hd_full(m, theme);
}

void draw_scanline_rows(LauncherModel* m, const LauncherTheme& theme) {
    draw_row_label("Scanlines", theme);
    bool v = m->settings.scanlines != 0;
    if (ui_checkbox("##scanlines", &v)) launcher_toggle_scanlines(m);
    ui_item_tooltip("Darkens the gaps between display lines for a CRT look.\nApplied at the console's own scanline "
                    "pitch; cleanest when the\nwindow is at least twice the console's line count tall.");
    // The strength slider exists only while scanlines are on. The setting is read again here
    // instead of using the local bool, so the slider follows what the toggle really did.
    if (m->settings.scanlines) {
        draw_row_label("Scanline strength", theme);
        ImGui::PushID("scanline_strength");
        int strength = launcher_scanline_strength(m);
        ImGui::SetNextItemWidth(150);
        // The setter is called only on frames where the slider moves. The doubled percent sign in
        // the format prints a single one after the number, as in "40%".
        if (ImGui::SliderInt("##scanline_strength", &strength, 1, 100, "%d%%")) launcher_set_scanline_strength(m, strength);
        ImGui::PopID();
    }
}

}  // namespace

// Chooses between the compact row list below and draw_full_layout. The two keep separate row
// orders, so an option offered by both has to be added in both places.
void draw_display_controls(LauncherModel* m, const LauncherTheme& theme) {
    draw_section_header(hux_translate("DISPLAY"));
    const CorvaneLauncherCHost& h = m->host;
    if (!host_has_heavy_video(m)) {
        draw_window_scale_row(m, theme);
        draw_render_thread_rows(m, theme);
        draw_fullscreen_row(m, theme);
        if (h.screen_layout_count > 0)
            button_row(m, theme, "Screen layout", "screen_layout", launcher_cycle_screen_layout, launcher_screen_layout_name);
        draw_aspect_ratio_row(m, theme);
        if (h.integer_scale_available)
            checkbox_row("Integer scaling", "##intscale", m->settings.integer_scale, launcher_toggle_integer_scale, m, theme);
        draw_filter_row(m, theme, false);
        if (h.affine_filter_available)
            checkbox_row("Affine background smoothing", "##affine_filter", m->settings.affine_filter,
                         launcher_toggle_affine_filter, m, theme);
        if (h.frame_blend_available)
            checkbox_row("Frame blending", "##frame_blend", m->settings.frame_blend, launcher_toggle_frame_blend, m, theme, kT1);
        if (h.run_ahead_available) draw_run_ahead_row(m, theme);
        // The compact layout reduces VSync to on or off. Off is stored as 2, so any other value,
        // Adaptive and VRR included, shows as ticked. As in the full layout, the override row
        // takes the checkbox's place when a mod is in charge.
        if (h.vsync_available && !draw_vsync_override_row(m, theme))
            checkbox_row("VSync", "##vsync", m->settings.vsync != 2, launcher_toggle_vsync, m, theme, kT2);
        draw_shader_row(m, theme, 0);
        if (h.hd_textures_available) draw_hd_compact(m, theme);
        return;
    }
    draw_full_layout(m, theme);
}

// Tells draw_video_panel whether the host offers options that can add rows to the basic ones, so
// the panel should size itself to its content. A new optional row in either layout should have its
// condition listed here too.
bool video_panel_grows(const LauncherModel* m) {
    const CorvaneLauncherCHost& h = m->host;
    return host_has_heavy_video(m) || (h.aspect_presets && h.aspect_preset_count > 0) || h.aspect_mask ||
           h.shader_available || h.sharp_filter_available || h.affine_filter_available || h.frame_blend_available ||
           h.vsync_available || h.run_ahead_available || h.screen_layout_count >= 1 || h.integer_scale_available ||
           h.hd_textures_available;
}
// Language counts here because its section is drawn at the end of the audio controls, not in a
// panel of its own.
bool audio_panel_grows(const LauncherModel* m) {
    const CorvaneLauncherCHost& h = m->host;
    return h.high_quality_spu_available || h.language_count > 0 || h.audio_device_count > 0;
}

void draw_video_panel(LauncherModel* m, const LauncherTheme& theme) {
    // A single-column page uses the growing panel in all cases. In two columns a panel with just
    // the basic rows keeps the fixed child instead.
    const bool grow = !g_settings_two_column || video_panel_grows(m);
    if (grow) {
        begin_auto_child("disp", 0, true);
        draw_display_controls(m, theme);
        end_auto_child();
    } else {
        // A size of zero makes the child take the remaining space, and the flags turn off its
        // scrollbar and wheel scrolling. Rows below its bottom edge could not be reached, which is
        // why panels with extra rows take the other branch.
        ImGui::BeginChild("disp", ImVec2(0, 0), true, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        draw_display_controls(m, theme);
        // ImGui wants EndChild after BeginChild whatever BeginChild returned, so there is no
        // condition around it.
        ImGui::EndChild();
    }
    ui_record("panel", "disp");
}

// ---- AUDIO ----

bool draw_audio_buffer_slider(const char* id, int* value) {
    // Edits a buffer length in milliseconds through a slider that counts steps, and returns true
    // when *value was written. Saving it is left to the caller.
    const int n = *value;
    // Maps 20 to 180 ms onto positions 0 to 32 in steps of 5, with values outside held at the
    // ends: 20 gives 0, 70 gives 14 - 4 = 10, and 180 gives 32. A value between steps, such as 72,
    // also lands on 10 and is kept as 72 until the slider moves.
    int p = n <= 19 ? 0 : n > 180 ? 32 : n / 5 - 4;
    const char* verdict = n == 20 ? "Experimental / Unstable" : n < 70 ? "Experimental" : n == 70 ? "Recommended" : "More reserve";
    char text[96];
    std::snprintf(text, sizeof text, "%d ms - %s", n, verdict);
    bool changed = false;
    ImGui::PushID(id);
    // The finished text is passed as the slider's format, so the handle shows milliseconds instead
    // of the step number. It must not contain a percent sign, which would be read as a conversion.
    // Typed input is turned off because a typed number would be taken as a step from 0 to 32, not
    // as milliseconds. The new value is the reverse mapping: step 10 gives 20 + 50 = 70.
    if (ImGui::SliderInt(id, &p, 0, 32, text, ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput)) {
        *value = 20 + 5 * p;
        changed = true;
    }
    ui_record("slider", text);
    ui_item_tooltip("20-180 ms target in 5 ms steps. Next game start only. 70 ms: Recommended/default. Below 70 ms: "
                    "Experimental; 20 ms: unstable. Above 70 ms: more buffer reserve. This is not measured speaker latency.");
    // Reports a change even if the value already was 70, so the caller stores it again.
    if (ImGui::SmallButton("Reset to Defaults")) {
        *value = 70;
        changed = true;
    }
    ui_record("button", "Reset to Defaults");
    ui_item_tooltip("Reset Audio Buffer to 70 ms. Applies at the next game start; other settings are unchanged.");
    ImGui::PopID();
    return changed;
}

namespace {

void draw_audio_buffer_settings(LauncherModel* m, const LauncherTheme& theme) {
    const CorvaneLauncherCModProvider* p = m->mod_provider;
    // The mod provider is a C table of function pointers that may be partly filled. All four used
    // below are checked up front, and the section is left out if one is missing.
    if (!p || !p->mod_feature_count || !p->mod_get_feature || !p->mod_get_feature_option || !p->mod_set_option_value)
        return;
    const int count = p->mod_feature_count(p->context);
    for (int i = 0; i < count; ++i) {
        CorvaneLauncherCModFeature f;
        // Cleared before the provider fills it, so fields that it leaves alone read as zero
        // instead of stack garbage. The option struct below gets the same treatment.
        std::memset(&f, 0, sizeof f);
        if (!p->mod_get_feature(p->context, i, &f)) continue;
        // Both the feature and its package must match, so a feature with the same id in another
        // package is not taken for this one.
        if (std::strcmp(f.feature_id, "low-latency-audio") != 0 || std::strcmp(f.package_id, "psx.audio.low-latency") != 0)
            continue;
        // A restricted feature is passed over only when the provider also asks for restrictions;
        // either flag alone does not hide it.
        if (f.restricted && p->restrict_developer_features) continue;
        ImGui::PushID("audio_buffer_settings");
        // Covers the whole block, the diagnostics option included. The values stay readable while
        // mods cannot be edited or the feature is disabled.
        const bool off = !launcher_mods_editable(m) || !f.enabled;
        if (off) ImGui::BeginDisabled();
        for (uint32_t j = 0; j < f.option_count; ++j) {
            CorvaneLauncherCModOption o;
            std::memset(&o, 0, sizeof o);
            if (!p->mod_get_feature_option(p->context, f.package_id, f.feature_id, int(j), &o)) continue;
            // The range is checked as well as the id because draw_audio_buffer_slider has 20, 180
            // and 5 built into its mapping. An option with other limits gets no slider, since its
            // positions would stand for the wrong values.
            if (std::strcmp(o.option_id, "target_ms") == 0 && o.minimum == 20 && o.maximum == 180 && o.step == 5) {
                if (o.locked) ImGui::BeginDisabled();
                draw_setting_label("Audio Buffer", theme, 150);
                ImGui::SetNextItemWidth(150);
                // Option values travel as text. One that does not start with a number becomes 0,
                // which puts the slider at its lowest position.
                int v = std::atoi(o.value);
                // The slider call comes first in the condition, so a locked option is still drawn
                // and only the saving is held back. The value is fetched from the provider again
                // on the next frame, so nothing is cached here when a save is refused.
                if (draw_audio_buffer_slider("##buffer", &v) && !o.locked) {
                    char text[16];
                    std::snprintf(text, sizeof text, "%d", v);
                    if (!p->mod_set_option_value(p->context, f.package_id, f.feature_id, o.option_id, text))
                        set_mod_operation_error(m);
                }
                if (o.locked) ImGui::EndDisabled();
            } else if (std::strcmp(o.option_id, "diagnostics") == 0) {
                draw_mod_option(m, &f, &o);
            }
        }
        if (off) ImGui::EndDisabled();
        ImGui::TextDisabled("Applies at next game start.");
        ImGui::PopID();
        // Stops at the first matching feature, so the section appears at most once. The disabled
        // state and the ID level are already closed at this point.
        return;
    }
}

}  // namespace

void draw_audio_controls(LauncherModel* m, const LauncherTheme& theme) {
    draw_section_header(hux_translate("AUDIO"));
    // A platform with a fixed audio rate has nothing to choose, so the row is left out. Without a
    // profile the row is shown.
    if (!m->platform_profile || !m->platform_profile->fixed_audio_rate) {
        const float w = choice_button_width(m, "Sample rate", theme, [](LauncherModel* mm) { launcher_cycle_sample_rate(mm); },
                                            launcher_sample_rate_text);
        draw_setting_label("Sample rate", theme, w);
        if (ui_button(hux_translate(launcher_sample_rate_text(m)), ImVec2(w, 30))) launcher_cycle_sample_rate(m);
        ui_item_tooltip("Choose the host audio output sample rate. Game and music speed stay unchanged.");
    }
    draw_setting_label("Volume", theme, 150);
    ImGui::PushID("vol");
    // The clicks are only noted here and applied after the row is finished, so the percentage and
    // its position stay consistent within the frame.
    const bool minus = ui_button("-", ImVec2(32, 30));
    ImGui::SameLine(0, 6);
    char text[16];
    std::snprintf(text, sizeof text, "%d%s", m->settings.volume, "%");
    const float x = ImGui::GetCursorPosX();
    const float tw = ImGui::CalcTextSize(text).x;
    // Centres the text in a slot 74 wide: a text of 30 starts 22 in. The plus button is placed
    // from the slot's start, not the text's end, so it does not move between "5%" and "100%".
    ImGui::SetCursorPosX(x + (74 - tw) / 2);
    ImGui::AlignTextToFramePadding();
    ui_text(text);
    ImGui::SameLine(x + 74 + 6);
    const bool plus = ui_button("+", ImVec2(32, 30));
    ui_item_tooltip("Adjust the game's output volume.");
    ImGui::PopID();
    // Applied in steps of 5; the row shows the new volume on the next frame.
    if (plus) launcher_adjust_volume(m, 5);
    else if (minus) launcher_adjust_volume(m, -5);
    const CorvaneLauncherCHost& h = m->host;
    if (h.audio_device_count > 0 && h.audio_device_names) {
        draw_row_label("Output device", theme);
        ImGui::SetNextItemWidth(-1);
        if (ImGui::BeginCombo("##audiodev", hux_translate(launcher_audio_device_name(m)))) {
            // An empty audio_device stands for the system default, and picking this entry passes
            // null to the setter instead of a name.
            if (ImGui::Selectable(hux_translate("(system default)"), m->settings.audio_device[0] == 0))
                launcher_set_audio_device(m, nullptr);
            for (int i = 0; i < h.audio_device_count; ++i) {
                const char* n = h.audio_device_names[i];
                if (!n || !*n) continue;
                ImGui::PushID(i);
                // Device names come from the host and are shown untranslated. The choice is
                // matched by name, not by index, so it survives a change in the order of the list.
                // If the stored device is not listed, no entry is highlighted.
                if (ImGui::Selectable(n, std::strcmp(n, m->settings.audio_device) == 0)) launcher_set_audio_device(m, n);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    }
    if (h.high_quality_spu_available) {
        draw_setting_label("High-quality SPU", theme, ImGui::GetFrameHeight());
        bool v = m->settings.high_quality_spu != 0;
        if (ui_checkbox("##spuhq", &v)) launcher_toggle_high_quality_spu(m);
        ui_item_tooltip("Enhance supported SPU voices after verification. CD/XA movie audio immediately uses the full "
                        "original mix; other unsupported mixes fall back after verification. No extra delay is added.");
    }
    if (h.msu1_supported) {
        bool v = m->settings.msu1_enabled != 0;
        if (ui_checkbox(hux_translate("Enable MSU-1 music"), &v)) launcher_toggle_msu1(m);
        if (h.msu1_help_text && *h.msu1_help_text) {
            ImGui::SameLine(0, 6);
            ui_text_colored(theme_colour(theme, kColAccent), "(?)");
            ui_item_tooltip(h.msu1_help_text);
        }
        ImGui::SameLine(0, 14);
        char fitted[192];
        // The same layout as the compact HD texture row: 78 and the item gap are kept free for the
        // Browse button, and the text gets at least 50.
        fit_text_tail_to_width(m->settings.msu1_dir[0] ? m->settings.msu1_dir : "(not set)",
                               std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - theme_metric(theme, kItemGap)),
                               fitted, sizeof fitted);
        ui_text_colored(theme_colour(theme, kColMutedText), fitted);
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 78);
        if (ui_button(hux_translate("Browse"), ImVec2(78, 30)))
            request_folder_picker(m, "Select MSU-1 music folder", [m](const char* p) {
                if (p) launcher_set_msu1_folder(m, p);
            });
    }
    if (h.language_count > 0) {
        ImGui::Dummy(ImVec2(0, 6));
        draw_section_header(hux_translate("LOCALIZATION"));
        button_row(m, theme, "Language", nullptr, launcher_cycle_language, launcher_language_name);
    }
    draw_audio_buffer_settings(m, theme);
}

void draw_audio_panel(LauncherModel* m, const LauncherTheme& theme) {
    const CorvaneLauncherCHost& h = m->host;
    (void)h;
    // Follows the same rule as draw_video_panel: grow in a single column or when optional rows
    // exist, otherwise fill the fixed child.
    const bool grow = !g_settings_two_column || audio_panel_grows(m);
    if (grow) {
        begin_auto_child("audio", 0, true);
        draw_audio_controls(m, theme);
        end_auto_child();
    } else {
        ImGui::BeginChild("audio", ImVec2(0, 0), true, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        draw_audio_controls(m, theme);
        ImGui::EndChild();
    }
    ui_record("panel", "audio");
}

// ---- SYSTEM ----

// The offer to train this PC on the intro FMV and rebuild with those profiles.
void draw_fmv_optimize_offer(LauncherModel* m, const LauncherTheme& theme) {
    ImGui::Dummy(ImVec2(0, 14));
    const ImVec4 muted = theme_colour(theme, kColMutedText);
    ui_text_wrapped("Train this PC on the intro FMV, then rebuild with profile-guided optimization. Safe for rollback "
                    "netplay \xE2\x80\x94 each peer may optimize independently.",
                    &muted);
    ImGui::Dummy(ImVec2(0, 8));
    // Needs a loaded image with a path and a real size. A size text of "--" is treated as no
    // usable image even when the other two are set.
    const bool content = m->rom_loaded && m->rom_path[0] && std::strcmp(m->rom_size_text, "--") != 0;
    const bool busy = m->job_running != 0;
    const bool can = content && !busy;
    // The last argument explains the disabled state. A running job is named first, because picking
    // a disc would not enable the button while it runs.
    if (ui_button("Optimize FMV Playback", ImVec2(0, 34), can,
                  busy ? "A build job is already running." : "Select a disc image first."))
        launcher_ask_fmv_optimize(m);
    if (can)
        ui_item_tooltip("Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 rebuild with PGO. Uses existing "
                        "generated C (no setup wizard).");
}

void draw_bios_row(LauncherModel* m, const LauncherTheme& theme) {
    draw_section_header(hux_translate("SYSTEM"));
    // Gives this panel's buttons larger padding. It is undone by the PopStyleVar on the last line,
    // so an early return in between would leak the style into whatever is drawn next.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
    const bool gba = m->platform_profile && std::strcmp(m->platform_profile->short_id, "gba") == 0;
    const bool psx = m->platform_profile && std::strcmp(m->platform_profile->short_id, "psx") == 0;
    const char* bios = m->settings.bios_path;
    const char* name = m->host.supplied_bios_name;
    const float gap = theme_metric(theme, kItemGap);
    char fitted[192];
    const float row_x = ImGui::GetCursorPosX();
    // A host that names the BIOS it needs gets this branch, with automatic search and a status
    // line. Otherwise the platform profile decides the texts and buttons in the other branch.
    if (name && *name) {
        draw_row_label("BIOS", theme);
        const char* value = *bios ? bios : (m->bios_usable ? "Found automatically" : "Not selected");
        fit_text_tail_to_width(value, std::max(50.0f, ImGui::GetContentRegionAvail().x - 120 - gap), fitted, sizeof fitted);
        ui_text_colored(theme_colour(theme, *bios ? kColText : kColMutedText), fitted);
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 120);
        if (ui_button("Select BIOS...", ImVec2(120, 34))) {
            // Static so that the text still exists after this function returns, in case the picker
            // reads it later. The next click overwrites it.
            static char title[160];
            std::snprintf(title, sizeof title, "Select %s", name);
            request_bios_picker(m, title, false);
        }
        char status[320];
        // The model's own message comes first, and a text built from the BIOS name is the
        // fallback. The temporary string lives until the end of the statement, long enough for
        // snprintf to copy from it.
        if (m->bios_usable) std::snprintf(status, sizeof status, "%s", m->bios_message[0] ? m->bios_message : (std::string(name) + " OK").c_str());
        else std::snprintf(status, sizeof status, "%s", m->bios_message[0] ? m->bios_message : (std::string(name) + " required").c_str());
        // A usable BIOS is not enough for the OK colour. If the last import was refused while an
        // earlier BIOS still works, the line stays in the warning colour so that the refusal is
        // noticed.
        const ImVec4 c = theme_colour(theme, m->bios_usable && !m->bios_import_refused ? kColOk : kColWarning);
        ui_text_wrapped(status, &c);
        if (*bios) {
            // Importing an empty path is how a selection is cleared; the "Use OpenBIOS" and
            // "Clear" buttons of the other branch do the same.
            if (ui_button("Clear", ImVec2(0, 34))) launcher_import_bios(m, "");
            char tip[256];
            std::snprintf(tip, sizeof tip, "Forget this file and look for %s automatically (beside the game, then in bios/).", name);
            ui_item_tooltip(tip);
        }
    } else {
        draw_row_label("BIOS", theme);
        const char* value = *bios ? bios : gba ? "GBA BIOS required" : "OpenBIOS";
        fit_text_tail_to_width(value, std::max(50.0f, ImGui::GetContentRegionAvail().x - 96 - gap), fitted, sizeof fitted);
        ui_text_colored(theme_colour(theme, *bios ? kColText : kColMutedText), fitted);
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 96);
        if (ui_button("Browse", ImVec2(96, 34)))
            request_bios_picker(m, gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file", false);
        // The second line of buttons. On psx it is present even with nothing selected, with its
        // button disabled, while other platforms get it only when there is a selection to clear.
        if (psx || *bios) {
            // Starts the button under the value instead of under the "BIOS" label, repeating the
            // label's width and gap from the saved row start.
            ImGui::SetCursorPosX(row_x + ImGui::CalcTextSize("BIOS").x + theme_metric(theme, kLabelGap));
            if (psx) {
                const bool chosen = *bios != 0;
                if (ui_button("Use OpenBIOS", ImVec2(0, 34), chosen, "OpenBIOS is already selected.")) launcher_import_bios(m, "");
                if (chosen) ui_item_tooltip("Switch to bundled OpenBIOS (no rebuild).");
                if (m->host.optimize_fmv) draw_fmv_optimize_offer(m, theme);
            } else {
                if (ui_button("Clear", ImVec2(0, 34))) launcher_import_bios(m, "");
                ui_item_tooltip(gba ? "Remove this selection. A GBA BIOS is required before the game can launch."
                                    : "Stop using this BIOS and go back to the one included with this build.");
            }
        }
        if (m->bios_message[0]) {
            const ImVec4 c = theme_colour(theme, m->bios_usable ? kColOk : kColWarning);
            ui_text_wrapped(m->bios_message, &c);
        }
    }
    ImGui::PopStyleVar();
}

void draw_system_panel(LauncherModel* m, const LauncherTheme& theme) {
    begin_auto_child("system", 0, true);
    draw_bios_row(m, theme);
    end_auto_child();
    ui_record("panel", "system");
}

// ---- SOLAR SENSOR ----

namespace {
// Drafts of the two text fields, kept between frames and apart from the settings until the user
// saves. The array sizes limit the input to 15 and 7 bytes plus the terminator. There is one set
// for the program, so the panel can edit only one model at a time.
char g_solar_zip_edit[16];
bool g_solar_zip_editing = false;
char g_solar_cc_edit[8];
bool g_solar_cc_editing = false;

// A row that is either a stored value with an Edit button or a text field with Save and Cancel.
// The template takes the buffer by reference so that its size N reaches both InputText and the
// copy below.
template <size_t N>
void solar_text_row(LauncherModel* m, const LauncherTheme& theme, const char* label, const char* field, char (&buffer)[N],
                    bool* editing, const char* stored, const char* empty_text, float least, const char* save,
                    const char* cancel, const char* edit, void (*setter)(LauncherModel*, const char*)) {
    const float gap = theme_metric(theme, kItemGap);
    draw_row_label(label, theme);
    const float right = ImGui::GetWindowContentRegionMax().x;
    if (*editing) {
        // Leaves room for two buttons of 78 and the gaps before them: with 400 available and a gap
        // of 8 the field gets 228. In a narrow panel it stops shrinking at least.
        ImGui::SetNextItemWidth(std::max(least, ImGui::GetContentRegionAvail().x - 156 - 2 * gap));
        const bool enter = ImGui::InputText(field, buffer, N, ImGuiInputTextFlags_EnterReturnsTrue);
        ui_record("input", field);
        if (enter) {
            // Enter saves just as the button does. Returning at once leaves out the two buttons
            // for this frame, so one draw cannot save twice.
            setter(m, buffer);
            *editing = false;
            return;
        }
        ImGui::SameLine(0, gap);
        if (ui_button(hux_translate(save), ImVec2(78, 28))) {
            setter(m, buffer);
            *editing = false;
        }
        ImGui::SameLine(0, gap);
        // Cancelling only leaves edit mode. The draft may keep its text, because Edit overwrites
        // it with the stored value before it is shown again.
        if (ui_button(hux_translate(cancel), ImVec2(78, 28))) *editing = false;
    } else {
        if (*stored) ui_text_colored(theme_colour(theme, kColText), stored);
        else ui_text_colored(theme_colour(theme, kColMutedText), empty_text);
        ImGui::SameLine(right - 78);
        if (ui_button(hux_translate(edit), ImVec2(78, 28))) {
            // Starts the draft from the stored value, cut to the buffer's size if it is longer.
            std::snprintf(buffer, N, "%s", stored);
            *editing = true;
        }
    }
}
}  // namespace

void draw_solar_panel(LauncherModel* m, const LauncherTheme& theme) {
    // The rows are skipped when the child is not visible, but end_auto_child below runs either way
    // to match the begin.
    const bool visible = begin_auto_child("solar", 0, true);
    if (visible) {
        draw_section_header(hux_translate("SOLAR SENSOR"));
        const float gap = theme_metric(theme, kItemGap);
        draw_row_label("Light source", theme);
        // Read once before the buttons, so a click on Live or Fixed changes the check mark and the
        // rows below on the next frame.
        const bool fixed = m->settings.solar_source == 1;
        // Makes room for two buttons of 96 and the gap between them, so the pair ends at the right
        // edge.
        ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 192 - gap);
        if (ui_button(fixed ? "Live" : "Live \xE2\x9C\x93", ImVec2(96, 28))) launcher_set_solar_fixed(m, 0);
        ui_item_tooltip("Read the current sunlight where you are.");
        ImGui::SameLine(0, gap);
        if (ui_button(fixed ? "Fixed \xE2\x9C\x93" : "Fixed", ImVec2(96, 28))) launcher_set_solar_fixed(m, 1);
        ui_item_tooltip("Hold a chosen level. Makes no network request.");
        ImGui::Dummy(ImVec2(0, 4));
        if (fixed) {
            draw_row_label("Level", theme);
            ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 200);
            ImGui::SetNextItemWidth(200);
            int level = m->settings.solar_manual_step;
            if (ImGui::SliderInt("##solarlevel", &level, 0, 8, "%d / 8")) launcher_set_solar_level(m, level);
            ui_record("slider", "##solarlevel");
        } else {
            solar_text_row(m, theme, "Postal code", "##solarzip", g_solar_zip_edit, &g_solar_zip_editing,
                           m->settings.solar_zip, "(not set \xE2\x80\x94 sensor stays dark)", 80, "Save", "Cancel", "Edit",
                           launcher_set_solar_postal_code);
            ImGui::Dummy(ImVec2(0, 4));
            // ImGui builds a button's ID from the whole string but shows only the part before
            // "##". The suffix keeps these buttons apart from those of the postal code row, which
            // may be on screen at the same time.
            solar_text_row(m, theme, "Country", "##solarcc", g_solar_cc_edit, &g_solar_cc_editing,
                           m->settings.solar_country, "us", 60, "Save##cc", "Cancel##cc", "Edit##cc",
                           launcher_set_solar_country);
            ImGui::Dummy(ImVec2(0, 4));
            draw_row_label("Full sun", theme);
            ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 200);
            ImGui::SetNextItemWidth(200);
            // A value below 1 counts as not set and shows as 900. That default is only displayed;
            // nothing is stored until the slider is moved.
            int full = m->settings.solar_full_sun < 1 ? 900 : m->settings.solar_full_sun;
            if (ImGui::SliderInt("##solarfullsun", &full, 300, 1200, "%d W/m\xC2\xB2")) launcher_set_solar_full_sun(m, full);
            ui_record("slider", "##solarfullsun");
            ui_item_tooltip("Irradiance that reads as a full gauge. Lower it in winter or at high latitude.");
        }
    }
    end_auto_child();
    ui_record("panel", "solar");
}

// ---- HOTKEYS ----

namespace {
// Builds a mask in which bit i offers hotkey i. Without a profile the base is 0x7FF, which is bits
// 0 to 10. The solar sensor adds 11 to 13 and the launcher hotkey adds 16, on top of whatever the
// profile allows.
uint32_t offered_hotkeys(const LauncherModel* m) {
    uint32_t mask = m->platform_profile ? m->platform_profile->hotkey_mask : 0x7FF;
    if (m->host.solar_sensor) mask |= (1u << 11) | (1u << 12) | (1u << 13);
    if (m->host.open_launcher_hotkey) mask |= 1u << 16;
    return mask;
}
}  // namespace

void draw_hotkeys_panel(LauncherModel* m, const LauncherTheme& theme) {
    begin_auto_child("hotkeys", 0, true);
    draw_section_header(hux_translate("HOTKEYS"));
    const uint32_t mask = offered_hotkeys(m);
    // The widest name among the offered hotkeys, which sets a common start for the buttons in the
    // table below.
    float e = 0;
    for (int i = 0; i < 20; ++i)
        if (mask & (1u << i)) e = std::max(e, ImGui::CalcTextSize(hux_translate(launcher_hotkey_name(i))).x);
    // One column per 280 of width, held between 1 and 3: 700 gives 2, 200 would give 0 and is
    // raised to 1, and 1200 would give 4 and is cut to 3.
    const int columns = std::clamp(int(ImGui::GetContentRegionAvail().x / 280), 1, 3);
    if (ImGui::BeginTable("hk", columns)) {
        for (int i = 0; i < 20; ++i) {
            if (!(mask & (1u << i))) continue;
            ImGui::TableNextColumn();
            ImGui::PushID(i);
            const char* name = hux_translate(launcher_hotkey_name(i));
            ImGui::AlignTextToFramePadding();
            ui_text_colored(theme_colour(theme, kColMutedText), name);
            // Pads each name to the same total, so the buttons line up: with a widest name of 120,
            // a name of 80 gets 56 of space and the button starts 136 from the left.
            ImGui::SameLine(0, e + 16 - ImGui::CalcTextSize(name).x);
            const bool capturing = m->hotkey_capture_open && m->hotkey_capture_index == i;
            const char* text = m->hotkey_text[i][0] ? m->hotkey_text[i] : "(unbound)";
            int conflict = -1;
            // Finds the first other hotkey with the same binding text. Unbound entries are left
            // out, as they would all match each other, and so are hotkeys that are not offered,
            // since the user could not see the one being named. While a key is being captured no
            // conflict is reported.
            if (!capturing && std::strcmp(text, "(unbound)") != 0)
                for (int j = 0; j < 20 && conflict < 0; ++j)
                    if (j != i && (mask & (1u << j)) && std::strcmp(m->hotkey_text[j], text) == 0) conflict = j;
            if (capturing) ImGui::PushStyleColor(ImGuiCol_Button, theme_colour(theme, kColAccent));
            if (conflict >= 0) ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(theme, kColWarning));
            if (ui_button(capturing ? "[ press... ]" : text, ImVec2(130, 0))) launcher_capture_hotkey(m, i);
            if (conflict >= 0) {
                // Popped before the tooltip so that the warning colour does not spread to its
                // text. Each pop has the same condition as its push, which keeps ImGui's colour
                // stack balanced.
                ImGui::PopStyleColor();
                char tip[96];
                std::snprintf(tip, sizeof tip, "Also assigned to %s", hux_translate(launcher_hotkey_name(conflict)));
                ui_item_tooltip(tip);
            }
            if (capturing) ImGui::PopStyleColor();
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    end_auto_child();
    ui_record("panel", "hotkeys");
}

}  // namespace vantor::launcher

namespace vantor::launcher {

// Returns 0 or 1 as an int because draw_assist_shortcuts adds it to the table's column count. For
// a null model, a missing profile or a platform other than psx the answer is 1, so the controller
// column is hidden only on psx.
int player1_gamepad_connected(const LauncherModel* m) {
    if (!m || !m->platform_profile || std::strcmp(m->platform_profile->short_id, "psx") != 0) return 1;
    if (m->settings.player_source[0] != 2) return 0;
    for (int i = 0; i < g_launcher_gamepad_count && i < kShellGamepadMax; ++i) {
        const ShellGamepad& g = g_launcher_gamepad_list[i];
        // A pad matches by instance or by GUID, and either is enough. A zero instance and an empty
        // GUID mean "none" and are ruled out first, otherwise two unset values would count as a
        // match.
        if (g.instance && g.instance == m->player_pad_index[0]) return 1;
        if (m->settings.player_guid[0][0] && g.guid[0] && std::strcmp(g.guid, m->settings.player_guid[0]) == 0) return 1;
    }
    return 0;
}

namespace {
bool psx_profile(const LauncherModel* m) {
    return m && m->platform_profile && m->platform_profile->short_id && std::strcmp(m->platform_profile->short_id, "psx") == 0;
}
}  // namespace

// Shows the hint once, as soon as one shortcut has a code from 1 to 999. Those are the ones
// shortcut_pad_text shows with "select + " in front, so the two ranges must stay the same.
void draw_psx_shortcut_hint(const LauncherModel* m, const LauncherTheme& theme) {
    if (!m || !m->platform_profile || m->shortcut_count <= 0 || !psx_profile(m)) return;
    for (int i = 0; i < m->shortcut_count && i < 16; ++i) {
        const int code = m->settings.shortcut_pads[i];
        if (code >= 1 && code <= 999) {
            ui_text_colored(theme_colour(theme, kColMutedText), "Single-button shortcuts fire with Select held; capture "
                                                               "two buttons together for a chord without Select.");
            return;
        }
    }
}

// Writes the caption for a controller binding, cut to out_size if needed. The label holds at most
// 95 characters and the prefix adds 9, so the result fits in the 112 bytes of shown.
void shortcut_pad_text(const LauncherModel* m, int i, char* out, size_t out_size) {
    char label[96];
    format_binding_label(m->settings.shortcut_pads[i], label, sizeof label);
    const int code = m->settings.shortcut_pads[i];
    char shown[112];
    if (psx_profile(m) && code >= 1 && code <= 999) std::snprintf(shown, sizeof shown, "select + %s", label);
    else std::snprintf(shown, sizeof shown, "%s", label);
    std::snprintf(out, out_size, "%s", shown);
}

void draw_assist_shortcuts(LauncherModel* m, const LauncherTheme& theme) {
    if (m->shortcut_count <= 0 || !m->host.shortcut_names) return;
    const bool assist = m->host.assist_tools_available != 0;
    const ImVec4 muted = theme_colour(theme, kColMutedText);
    ui_text_colored(theme_colour(theme, kColHeading), assist ? "ASSIST CONTROLS" : "HOST SHORTCUTS");
    ui_text_colored(muted, assist ? "Global controls; they only operate while Assist Tools is enabled."
                                  : "Press a controller button or chord.");
    const int c = player1_gamepad_connected(m);
    // Explains why the controller column is missing, and does nothing when it is there. The text
    // tells a selected but absent gamepad from a player source that is not a gamepad.
    auto note = [&] {
        if (c) return;
        ui_text_colored(muted, m->settings.player_source[0] == 2
                                   ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                                   : "Controller shortcuts hidden: set Player 1's input source to a gamepad.");
    };
    // The count must match the columns set up and filled below, so the third column depends on the
    // same c in the setup, in each row and here.
    if (ImGui::BeginTable("assist_binds", 2 + c, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthFixed, 150);
        ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthFixed, 180);
        if (c) ImGui::TableSetupColumn("Controller", ImGuiTableColumnFlags_WidthFixed, 180);
        ImGui::TableHeadersRow();
        for (int i = 0; i < m->shortcut_count && i < 16; ++i) {
            // The row index together with "key" or "pad" gives each button its own ID, which is
            // needed because many of them can read "(unbound)" at once.
            ImGui::PushID(i);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ui_text(m->host.shortcut_names[i] ? m->host.shortcut_names[i] : "");
            ImGui::TableNextColumn();
            ImGui::PushID("key");
            // One capture state serves keys and pads as well as other bindings. All four parts are
            // needed to mark just the button that is waiting and not its neighbour in the same
            // row.
            const bool key_listening = m->capture_active && m->capture_shortcut && !m->capture_from_pad && m->capture_index == i;
            const int code = m->settings.shortcut_keys[i];
            // Codes of zero or below mean no key. SDL returns an empty name for a scancode it has
            // no name for, and that is shown as "(unbound)" too.
            const char* kname = code > 0 ? SDL_GetScancodeName(SDL_Scancode(code)) : "";
            if (ui_button(key_listening ? "[ press a key... ]" : (kname && *kname ? kname : "(unbound)"), ImVec2(170, 0)))
                launcher_capture_shortcut(m, i, 0);
            ImGui::PopID();
            if (c) {
                ImGui::TableNextColumn();
                ImGui::PushID("pad");
                char shown[112];
                shortcut_pad_text(m, i, shown, sizeof shown);
                const bool pad_listening = m->capture_active && m->capture_shortcut && m->capture_from_pad && m->capture_index == i;
                if (ui_button(pad_listening ? "[ press a button... ]" : shown, ImVec2(170, 0))) launcher_capture_shortcut(m, i, 1);
                ImGui::PopID();
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (c) draw_psx_shortcut_hint(m, theme);
    note();
    if (ui_button(assist ? "Reset Assist Controls" : "Reset Host Shortcuts")) {
        // The model is reset first, so the loop hands the restored keys to the shell. The service
        // hook is optional and skipped when not set, and it receives only the keyboard bindings.
        launcher_reset_shortcuts(m);
        if (shell_services().set_psx_shortcut_key)
            for (int i = 0; i < m->shortcut_count; ++i) shell_services().set_psx_shortcut_key(m, i, m->settings.shortcut_keys[i]);
    }
    if (m->capture_active && m->capture_shortcut)
        ui_text_colored(theme_colour(theme, kColWarning), "Listening... (Esc cancels, Backspace unbinds)");
}

}  // namespace vantor::launcher
