// The controller configuration page (screen 2) for the configured player: input source with the
// stored gamepad profiles and their rename dialogs, deadzone, mouse options, the binding table
// with its Auto Map sequence, the light-gun options and the host's shortcuts.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "model/device_accessors.h"
#include "shell/input_poll.h"
#include "shell/pages.h"
#include "shell/shell_services.h"

namespace vantor::launcher {

// Draws the controller page for one player as a stack of sections, each of which leaves itself out
// when its feature or input source does not apply. Widgets show the model's current values each
// frame and send changes through launcher functions, shell services or direct writes. Clicking a
// binding only starts a capture in the model; later frames compare the capture fields with each
// cell to show which one is listening. Those fields are shared by buttons and shortcuts, so every
// cell has to test the flags that tell the kinds apart. The auto-map sequence sits on top and
// starts the next capture once the last one has ended.
int g_auto_map_step = -1;
// Both values are -1 while no sequence runs. The step counts the captures already started, so 3
// means the third button is being asked for, and the player ties the sequence to one page.
int g_auto_map_player = -1;

namespace {

// False without a profile, so the platform branches below fall through to the general case.
bool profile_is(const LauncherModel* m, const char* id) {
    return m->platform_profile && std::strcmp(m->platform_profile->short_id, id) == 0;
}

// An index outside the profile's buttons, or no profile at all, falls back to the launcher's own
// names.
const char* button_name(const LauncherModel* m, int b) {
    const LauncherPlatformProfile* p = m->platform_profile;
    return p && b >= 0 && b < p->button_count ? p->buttons[b].name : launcher_button_name(b);
}

// One rename dialog: its 64-byte buffer and whether it is open; it stays open across frames
// until Cancel, OK, Enter or its close box.
struct RenameDialog {
    // The title is also the popup's ImGui id. Two dialogs share one, which works because a frame
    // draws the dialog of a single platform.
    const char* title;
    const char* prompt;
    const char* field;
    char buffer[64];
    bool open;
};
RenameDialog g_snes_rename = {"Rename Controller", "Display name for this controller:", "##snes_rename_pad", {}, false};
RenameDialog g_n64_rename = {"Rename Gamepad", "Display name for this gamepad:", "##n64_rename_pad", {}, false};
RenameDialog g_psx_rename = {"Rename Gamepad", "Display name for this gamepad:", "##rename_pad", {}, false};
// A time on ImGui's clock, in seconds, until which the confirmation text is shown.
double g_n64_saved_until = 0;

const char* const kStoreTip = "Store this controller's mapping, name and deadzone so it comes back next time it is selected";

// Only fills the buffer and raises the flag; rename_modal, drawn later in the same frame, opens
// the popup. A name longer than 63 bytes is cut to fit.
void open_rename(RenameDialog* d, const LauncherModel* m, int p) {
    std::snprintf(d->buffer, sizeof d->buffer, "%s", m->player_pad_name[p]);
    d->open = true;
}

// Has to be called each frame, outside the Rename button's condition, since an ImGui popup
// vanishes when it is not submitted.
void rename_modal(RenameDialog* d, LauncherModel* m, int p,
                  void (*rename)(LauncherModel*, int, const char*)) {
    // OpenPopup is called once per opening. Doing it here rather than in the button keeps it in
    // the same id scope as BeginPopupModal, which ImGui needs to match the two.
    if (d->open && !ImGui::IsPopupOpen(d->title)) ImGui::OpenPopup(d->title);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // Centred only when it appears, so the user can move it afterwards.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    // A false result covers both a dialog that was not open and one just closed by its close box.
    // Clearing the flag stops the check above from opening it again next frame.
    if (!ImGui::BeginPopupModal(d->title, &d->open, ImGuiWindowFlags_AlwaysAutoResize)) {
        d->open = false;
        return;
    }
    ui_record("modal", d->title);
    ui_text(d->prompt);
    ImGui::SetNextItemWidth(320);
    // Returns true on Enter only, not on each edit, so typing does not store a half-written name.
    const bool enter = ImGui::InputText(d->field, d->buffer, sizeof d->buffer, ImGuiInputTextFlags_EnterReturnsTrue);
    ui_record("input", d->field);
    ImGui::Spacing();
    bool close = ui_button("Cancel", ImVec2(120, 0));
    ImGui::SameLine();
    const bool named = d->buffer[0] != 0;
    // An empty name is never stored.
    if ((ui_button("OK", ImVec2(120, 0), named) || enter) && named) {
        // The page counts players from 0 and this service from 1. Without a rename service the
        // dialog still closes.
        if (rename) rename(m, p + 1, d->buffer);
        close = true;
    }
    if (close) {
        // Both steps are needed: with the flag left set, the popup would be opened again on the
        // next frame.
        d->open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// The Delete button right-aligned on the combo's line while there is room, else after the
// previous button.
void delete_button_place(bool always_right) {
    // The 130 is the Delete button's width. With the content edge at 600 the target is 470: a
    // cursor at 400 moves there, while one at 500 stays unless always_right is set.
    const float right = ImGui::GetWindowContentRegionMax().x - 130;
    ImGui::SameLine();
    if (always_right || ImGui::GetCursorPosX() < right) ImGui::SetCursorPosX(right);
}

void profile_buttons(LauncherModel* m, const LauncherTheme& theme, int p) {
    const ShellServices& s = shell_services();
    // Source 0 is none, 1 the keyboard and 2 a gamepad. Profiles are tied to a GUID, so a gamepad
    // without one cannot store anything.
    const bool usable = m->settings.player_source[p] == 2 && m->settings.player_guid[p][0] != 0;
    if (profile_is(m, "snes")) {
        ImGui::SameLine();
        // The button is drawn whether or not the shell supplies the service; the null test only
        // guards the call.
        if (ui_button("Save Profile", ImVec2(0, 0), usable) && s.snes_profile_save) s.snes_profile_save(m, p + 1);
        if (usable) ui_item_tooltip(kStoreTip);
        ImGui::SameLine();
        if (ui_button("Rename", ImVec2(0, 0), usable)) open_rename(&g_snes_rename, m, p);
        delete_button_place(false);
        if (ui_button("Delete Profile", ImVec2(130, 0), usable) && s.snes_profile_delete) s.snes_profile_delete(m, p + 1);
        if (usable) ui_item_tooltip("Forget this controller's saved profile. The mapping in use is not changed.");
        // Drawn after the Rename button, so a press opens the dialog within the same frame.
        rename_modal(&g_snes_rename, m, p, s.snes_profile_rename);
    } else if (profile_is(m, "n64")) {
        ImGui::SameLine();
        if (ui_button(hux_translate("Save Profile"), ImVec2(0, 0), usable)) {
            if (s.n64_profile_save) s.n64_profile_save(m, p + 1);
            // A press at 10.0 seconds keeps the message until 12.5.
            g_n64_saved_until = ImGui::GetTime() + 2.5;
        }
        if (usable) ui_item_tooltip(kStoreTip);
        ImGui::SameLine();
        if (ui_button(hux_translate("Rename Gamepad"), ImVec2(0, 0), usable)) open_rename(&g_n64_rename, m, p);
        delete_button_place(false);
        if (ui_button(hux_translate("Delete Gamepad"), ImVec2(130, 0), usable) && s.n64_profile_delete)
            s.n64_profile_delete(m, p + 1);
        if (usable) ui_item_tooltip("Forget this controller's saved mapping, name and deadzone.");
        if (ImGui::GetTime() < g_n64_saved_until) ui_text_colored(theme_colour(theme, kColHeading), "Input Profile Saved!");
        rename_modal(&g_n64_rename, m, p, s.n64_profile_rename);
    } else if (profile_is(m, "psx")) {
        // There is no Save Profile button in this branch because the binding tables of this
        // platform carry their own.
        ImGui::SameLine();
        if (ui_button(hux_translate("Rename Gamepad"), ImVec2(0, 0), usable)) open_rename(&g_psx_rename, m, p);
        delete_button_place(true);
        if (ui_button(hux_translate("Delete Gamepad"), ImVec2(130, 0), usable) && s.psx_profile_delete)
            s.psx_profile_delete(m, p + 1);
        rename_modal(&g_psx_rename, m, p, s.psx_profile_rename);
    }
}

void source_section(LauncherModel* m, const LauncherTheme& theme, int p) {
    begin_auto_child("cfg_src", 0, true);
    char title[64];
    std::snprintf(title, sizeof title, "%s %d", hux_translate("CONTROLLER - PLAYER"), p + 1);
    ui_text_colored(theme_colour(theme, kColHeading), title);
    ImGui::Spacing();
    draw_row_label("Input source", theme);
    ImGui::SetNextItemWidth(200);
    if (ImGui::BeginCombo("##csrc", launcher_player_device_name(m, p))) {
        draw_input_source_selector(m, p);
        ImGui::EndCombo();
    }
    ui_record("combo", launcher_player_device_name(m, p));
    // Starts with SameLine, so it must come straight after the combo to share its line.
    profile_buttons(m, theme, p);
    draw_row_label("Deadzone", theme);
    int dz = m->settings.deadzone[p];
    ImGui::SetNextItemWidth(240);
    // The range is 0 to 50 unless the stored value is already higher. A stored 70 gets a range up
    // to 100, so the clamp does not cut it, and once it is dragged to 40 the next frame is back to
    // 50.
    if (ImGui::SliderInt("##dz", &dz, 0, dz > 50 ? 100 : 50, "%d%%", ImGuiSliderFlags_AlwaysClamp))
        launcher_set_deadzone(m, p, dz);
    ui_record("slider", "##dz");
    end_auto_child();
}

void mouse_section(LauncherModel* m, const LauncherTheme& theme, int p) {
    // Shown only while this player uses the keyboard and the host offers the mouse.
    if (!m->host.keyboard_mouse_available || m->settings.player_source[p] != 1) return;
    begin_auto_child("cfg_mouse", 0, true);
    draw_row_label("Sensitivity", theme);
    float s = m->settings.mouse_sensitivity;
    ImGui::SetNextItemWidth(200);
    if (ImGui::SliderFloat("##msens", &s, 0.01f, 0.5f, "%.2f")) launcher_set_mouse_sensitivity(m, s);
    // Local copies for the checkboxes to edit. The stored flags are flipped by the toggle calls,
    // so each must run exactly once per change.
    bool ix = m->settings.mouse_invert_x != 0, iy = m->settings.mouse_invert_y != 0;
    if (ui_checkbox("Invert X", &ix)) launcher_toggle_mouse_invert_x(m);
    if (ui_checkbox("Invert Y", &iy)) launcher_toggle_mouse_invert_y(m);
    const char* rows[3] = {"Left click", "Right click", "Middle click"};
    const int count = m->platform_profile ? m->platform_profile->button_count : 0;
    for (int i = 0; i < 3; ++i) {
        // The three combos share the label "##mbtn" and need the row's id to stay apart.
        ImGui::PushID(i);
        draw_row_label(rows[i], theme);
        const int v = m->settings.mouse_buttons[i];
        ImGui::SetNextItemWidth(200);
        // A stored index outside the profile's buttons previews as "None", as does the negative
        // value that means unbound.
        if (ImGui::BeginCombo("##mbtn", v >= 0 && v < count ? button_name(m, v) : "None")) {
            if (ImGui::Selectable("None", v < 0)) launcher_set_mouse_button_binding(m, i, -1);
            for (int b = 0; b < count; ++b)
                if (ImGui::Selectable(button_name(m, b), v == b)) launcher_set_mouse_button_binding(m, i, b);
            ImGui::EndCombo();
        }
        ImGui::PopID();
    }
    end_auto_child();
}

// The player's gamepad in the launcher's list for the motion meter: by instance id first, else
// by GUID; -1 when none matches.
int motion_pad(const LauncherModel* m) {
    // The motion meter serves the first player only, hence the fixed index 0 here and the p != 0
    // test in motion_section.
    if (m->settings.player_source[0] != 2) return -1;
    const int instance = m->player_pad_index[0];
    const char* guid = m->settings.player_guid[0];
    // The count may be larger than the list, so the array size bounds the loop as well.
    for (int i = 0; i < g_launcher_gamepad_count && i < kShellGamepadMax; ++i) {
        const ShellGamepad& g = g_launcher_gamepad_list[i];
        // Instance 0 means that none is known and must not match by number.
        if (instance != 0 && g.instance == instance) return i;
        if (guid[0] && g.guid[0] && std::strcmp(g.guid, guid) == 0) return i;
    }
    return -1;
}

void motion_section(LauncherModel* m, const LauncherTheme& theme, int p) {
    if (!m->host.gyro_available || p != 0) return;
    begin_auto_child("cfg_motion", 0, true);
    draw_section_header(hux_translate("MOTION"));
    draw_row_label("Gyro sensitivity", theme);
    // The slider edits a copy; the meter below reads the stored value, so it follows whatever the
    // setter kept.
    float sens = m->settings.gyro_sensitivity;
    ImGui::SetNextItemWidth(200);
    if (ImGui::SliderFloat("##gyrosens", &sens, 0.25f, 4.0f, "%.2fx")) launcher_set_gyro_sensitivity(m, sens);
    ui_record("slider", "##gyrosens");
    const int found = motion_pad(m);
    // The index is tested before the list is read. Without a gyro the sensor value is 0, which
    // leaves the needle centred.
    const bool gyro = found >= 0 && g_launcher_gamepad_list[found].has_gyro;
    const float sensor = gyro ? g_launcher_gamepad_list[found].gyro : 0.0f;
    // (+ 0 turns a negative zero into zero for the readout.)
    const float output = std::clamp(-128.0f * sensor * m->settings.gyro_sensitivity, -1536.0f, 1536.0f) + 0.0f;
    // Runs from -1 to 1. A sensor at 1.5 rad/s with sensitivity 2 gives -128 * 1.5 * 2 = -384, so
    // -0.25; on a 360-pixel meter the needle then stands 360 * -0.25 * 0.5 = 45 pixels left of
    // centre.
    const float fraction = output / 1536.0f;
    ImGui::Spacing();
    ui_text(found < 0 ? "No gyro controller detected"
            : gyro     ? g_launcher_gamepad_list[found].name
                       : "Selected controller has no gyro sensor");
    const float w = std::min(ImGui::GetContentRegionAvail().x, 360.0f);
    const ImVec2 a = ImGui::GetCursorScreenPos();
    // Draw-list shapes take no layout space, so this button reserves the meter's area and gives
    // the record call an item to refer to.
    ImGui::InvisibleButton("##gyro_meter", ImVec2(w, 26));
    const ImVec2 b(a.x + w, a.y + 26);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float rounding = theme_metric(theme, kFrameRounding);
    list->AddRectFilled(a, b, ImGui::GetColorU32(theme_colour(theme, kColControl)), rounding);
    list->AddRect(a, b, ImGui::GetColorU32(theme_colour(theme, kColBorder)), rounding, 0, 1.0f);
    const float cx = (a.x + b.x) / 2;
    // Five ticks, a fifth of the width apart: on 360 pixels they stand at -144, -72, 0, 72 and 144
    // from the centre, the middle one thicker.
    for (int i = -2; i <= 2; ++i) {
        const float x = cx + float(i) * w * 0.2f;
        list->AddLine(ImVec2(x, b.y - 7), ImVec2(x, a.y + 7),
                      ImGui::GetColorU32(theme_colour(theme, i == 0 ? kColMutedText : kColBorder)), i == 0 ? 2.0f : 1.0f);
    }
    const float marker = cx + w * fraction * 0.5f;
    // The bar grows from the centre to either side. A negative output puts the marker left of the
    // centre, so min and max restore the left-to-right order of the corners.
    if (fraction != 0)
        list->AddRectFilled(ImVec2(std::min(cx, marker), a.y + 9), ImVec2(std::max(cx, marker), b.y - 9),
                            ImGui::GetColorU32(theme_colour(theme, kColAccent)), 3.0f);
    const ImU32 needle = ImGui::GetColorU32(theme_colour(theme, gyro ? kColOk : kColWarning));
    list->AddRectFilled(ImVec2(marker - 1.5f, a.y + 3), ImVec2(marker + 1.5f, b.y - 3), needle);
    ui_record("meter", "##gyro_meter");
#ifdef VANTOR_LAUNCHER_UI_RECORD
    // The needle: its colour's name, at the marker across the meter's height.
    UiRecordEntry e = ui_recorded().back();
    // The copied entry is the meter recorded just above, so nothing may be recorded in between.
    // Only the kind, label and horizontal position are replaced; the height stays the meter's.
    e.kind = "needle";
    e.label = gyro ? "ok" : "warning";
    e.x0 = e.x1 = marker;
    ui_recorded().push_back(e);
#endif
    char text[96];
    std::snprintf(text, sizeof text, "Output %+.0f / 1536   Sensor %+.2f rad/s", double(output), double(sensor));
    ui_text(text);
    const ImVec4 muted = theme_colour(theme, kColMutedText);
    ui_text_wrapped("A compatible controller motion sensor is used automatically. Mouse drag remains available as a "
                    "fallback.",
                    &muted);
    end_auto_child();
}

// The first enabled camera feature of the mod catalog, when there is one.
bool camera_feature_enabled(const LauncherModel* m) {
    const CorvaneLauncherCModProvider* mp = m->mod_provider;
    // The provider and both of its callbacks are optional, and lacking any of them counts as no
    // camera feature.
    if (!mp || !mp->mod_feature_count || !mp->mod_get_feature) return false;
    const int n = mp->mod_feature_count(mp->context);
    for (int i = 0; i < n; ++i) {
        CorvaneLauncherCModFeature f;
        // Cleared for each entry so that a field the provider leaves unset reads as off rather
        // than as the previous feature's value.
        std::memset(&f, 0, sizeof f);
        // A feature that cannot be read is skipped, and the search goes on with the next.
        if (!mp->mod_get_feature(mp->context, i, &f)) continue;
        if (f.enabled && f.camera_feature) return true;
    }
    return false;
}

void camera_section(LauncherModel* m, const LauncherTheme& theme, int p) {
    if (p != 0 || !camera_feature_enabled(m)) return;
    begin_auto_child("cfg_camera", 0, true);
    if (shell_services().fill_nes_camera_rows) shell_services().fill_nes_camera_rows(m);
    draw_section_header(hux_translate("3D CAMERA"));
    ui_text_colored(theme_colour(theme, kColMutedText),
                    "Active while the enabled Darid mod is running. Right-stick look is the gamepad default; keyboard "
                    "actions use the numpad.");
    ImGui::Spacing();
    // The position in this list is the binding's index: row j shows nes_camera_text[j] and
    // captures with j. Changing the order would attach the labels to other bindings.
    static const char* const kActions[12] = {"Look up",    "Look down",       "Look left",      "Look right",
                                             "Roll left",  "Roll right",      "Zoom in",        "Zoom out",
                                             "Sprites smaller", "Sprites larger", "Reset view", "Toggle Darid 3D"};
    // Pairs with the first four actions; the remaining rows show "-".
    static const char* const kPad[4] = {"Right stick up", "Right stick down", "Right stick left", "Right stick right"};
    if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn("Action", 0, 1.2f);
        ImGui::TableSetupColumn("Keyboard", 0, 1.0f);
        ImGui::TableSetupColumn("Gamepad default", 0, 1.0f);
        ImGui::TableHeadersRow();
        for (int j = 0; j < 12; ++j) {
            ImGui::PushID(j);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ui_text(kActions[j]);
            ImGui::TableNextColumn();
            // Taken before the button is drawn, so the colour push and pop stay paired even when
            // the click changes the capture state.
            const bool cap = m->camera_capture_active && m->camera_capture_index == j;
            if (cap) ImGui::PushStyleColor(ImGuiCol_Button, theme_colour(theme, kColAccent));
            if (ui_button(cap ? "[ press a key... ]" : m->nes_camera_text[j], ImVec2(-1, 0))) {
                // The camera flag and index are set after this call, so they hold whatever the
                // call does to the capture fields.
                launcher_capture_button(m, j);
                m->camera_capture_active = 1;
                m->camera_capture_index = j;
            }
            if (cap) ImGui::PopStyleColor();
            ImGui::TableNextColumn();
            ui_text_colored(theme_colour(theme, kColMutedText), j < 4 ? kPad[j] : "-");
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::Spacing();
    if (ui_button("Reset Camera Bindings") && shell_services().nes_reset_camera_keys)
        shell_services().nes_reset_camera_keys(m);
    if (m->camera_capture_active)
        ui_text_colored(theme_colour(theme, kColWarning), "Listening... (Esc cancels, Backspace unbinds)");
    end_auto_child();
}

// Draws one binding cell and reports the click through the out parameter, leaving the caller to
// start the right kind of capture. A null or empty text shows as "(unbound)", and the listening
// text replaces it during a capture.
void bind_button(const char* text, bool capturing, const char* listening, float width, const LauncherTheme& theme,
                 bool* clicked) {
    if (capturing) ImGui::PushStyleColor(ImGuiCol_Button, theme_colour(theme, kColAccent));
    *clicked = ui_button(capturing ? listening : (text && *text ? text : "(unbound)"), ImVec2(width, 0));
    if (capturing) ImGui::PopStyleColor();
}

// PlayStation tables: rows r hold the buttons at r, 8 + r and 16 + r of this order, which is also
// the Map All order.
const int kPsxTableOrder[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};
// One end time for each table, so saving the gamepad profile does not show the message in the
// keyboard table.
double g_psx_pad_saved_until = 0;
double g_psx_keys_saved_until = 0;

// An index outside the 24 buttons gives "?" instead of a lookup.
const char* psx_capture_name(const LauncherModel* m) {
    return m->capture_index >= 0 && m->capture_index <= 23 ? button_name(m, m->capture_index) : "?";
}

// Without an idle service the gamepad counts as not busy, so a capture never waits for a release
// that nobody could report.
bool pad_busy(const LauncherModel* m, int p) {
    const ShellServices& s = shell_services();
    return s.gamepad_idle && !s.gamepad_idle(m->player_pad_index[p]);
}

float psx_label_width(const LauncherModel* m) {
    // The widest name plus 20 pixels, and at least 90, so all three columns line up.
    float label = 90;
    for (int b = 0; b < 24; ++b) label = std::max(label, ImGui::CalcTextSize(button_name(m, b)).x + 20);
    return label;
}

// The "Save Profile" button at the right edge (120 px).
bool right_save_button() {
    ImGui::SameLine();
    // Moves right only: when the buttons before it already reach past the target, this one simply
    // follows them.
    const float right = ImGui::GetWindowContentRegionMax().x - 120;
    if (ImGui::GetCursorPosX() < right) ImGui::SetCursorPosX(right);
    return ui_button(hux_translate("Save Profile"), ImVec2(120, 0));
}

// A binding row's button name, its column padded to `label` so the bind buttons line up.
void binding_row_label(LauncherModel* m, const LauncherTheme& theme, int b, float label) {
    const char* name = button_name(m, b);
    ImGui::AlignTextToFramePadding();
    ui_text_colored(theme_colour(theme, kColMutedText), name);
    // With a label column of 90 and a name 50 pixels wide the gap is 40. A name that fills the
    // column still gets 6.
    ImGui::SameLine(0, std::max(6.0f, label - ImGui::CalcTextSize(name).x));
}

void psx_pad_table(LauncherModel* m, const LauncherTheme& theme, int p) {
    char header[64];
    std::snprintf(header, sizeof header, "GAMEPAD BINDINGS - PLAYER %d", p + 1);
    ui_text_colored(theme_colour(theme, kColHeading), header);
    ImGui::Spacing();
    const float label = psx_label_width(m);
    // Keyboard and shortcut captures use the same index field, so both flags must be ruled out
    // before a cell may light up.
    const bool pad_capture = m->capture_active && m->capture_from_pad && !m->capture_shortcut;
    if (ImGui::BeginTable("psx_pad_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
        // Label, a 140-pixel button and 16 pixels of spacing: a label width of 90 makes each
        // column 246.
        for (int c = 0; c < 3; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, label + 140 + 16);
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 3; ++c) {
                // The order list runs down the columns while the table fills across, so the first
                // row shows entries 0, 8 and 16 of the list, which are buttons 0, 6 and 8.
                const int b = kPsxTableOrder[c * 8 + r];
                ImGui::TableNextColumn();
                ImGui::PushID(b);
                binding_row_label(m, theme, b, label);
                const bool cap = pad_capture && m->capture_index == b;
                bool clicked = false;
                // Text slot 2 is the gamepad's; slots 0 and 1 hold the two keyboard bindings used
                // by psx_key_table.
                bind_button(m->bind_text[p][b][2], cap, m->capture_wait_release ? "[ release button... ]" : "[ press a button... ]",
                            140, theme, &clicked);
                if (clicked) {
                    // Picking a single button ends a running Map All. The wait flag is cleared
                    // first and raised again after the capture starts if something on the gamepad
                    // is still held, so that the held button is not taken as the answer.
                    m->map_all_active = 0;
                    m->capture_wait_release = 0;
                    launcher_capture_binding(m, b);
                    if (m->capture_active && pad_busy(m, p)) m->capture_wait_release = 1;
                }
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    ImGui::Spacing();
    if (ui_button("Map All Bindings")) {
        launcher_map_all_bindings(m);
        // As with a single cell, the first capture of the run waits until the gamepad is released.
        if (m->capture_active && pad_busy(m, p)) m->capture_wait_release = 1;
    }
    ImGui::SameLine();
    if (ui_button("Reset to Defaults") && shell_services().reset_player_defaults)
        shell_services().reset_player_defaults(m, m->controller_player + 1);
    if (right_save_button()) {
        if (shell_services().psx_profile_save) shell_services().psx_profile_save(m, p + 1);
        g_psx_pad_saved_until = ImGui::GetTime() + 2.5;
    }
    if (pad_capture) {
        char text[160];
        const char* tail = m->map_all_active ? " \xE2\x80\x94 Map All" : "";
        if (m->capture_wait_release)
            std::snprintf(text, sizeof text, "Release Button (Esc cancels, Backspace unbinds)%s", tail);
        else
            std::snprintf(text, sizeof text, "Map an input to %s (Esc cancels, Backspace unbinds)%s", psx_capture_name(m), tail);
        ui_text_colored(theme_colour(theme, kColWarning), text);
    }
    if (ImGui::GetTime() < g_psx_pad_saved_until) ui_text_colored(theme_colour(theme, kColHeading), "Input Profile Saved!");
}

// The literal "(unbound)" counts as no binding, otherwise all unbound cells would be marked as
// duplicates of each other.
bool bound_text(const char* t) { return t && t[0] && std::strcmp(t, "(unbound)") != 0; }

void psx_key_table(LauncherModel* m, const LauncherTheme& theme, int p) {
    char header[64];
    std::snprintf(header, sizeof header, "KEYBOARD BINDINGS - PLAYER %d", p + 1);
    ui_text_colored(theme_colour(theme, kColHeading), header);
    ImGui::SameLine();
    ui_text_colored(theme_colour(theme, kColMutedText),
                    "  (click to rebind, right-click to clear; yellow = bound more than once)");
    ImGui::Spacing();
    const float label = psx_label_width(m);
    // The mirror of the gamepad table's test: a capture that is neither from the gamepad nor for a
    // shortcut.
    const bool key_capture = m->capture_active && !m->capture_from_pad && !m->capture_shortcut;
    auto text_of = [&](int b, int slot) -> const char* { return m->bind_text[p][b][slot]; };
    // Compares the displayed texts over all 48 cells of this player. The cell itself is among
    // them, so a duplicate needs a count of 2 or more, and the same key in both slots of one
    // button is one too.
    auto duplicate = [&](const char* t) {
        if (!bound_text(t)) return false;
        int n = 0;
        for (int b = 0; b < 24; ++b)
            for (int s = 0; s < 2; ++s)
                if (std::strcmp(text_of(b, s), t) == 0) ++n;
        return n > 1;
    };
    if (ImGui::BeginTable("psx_key_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
        // Two 112-pixel buttons with 6 between them, plus the label and 16 of spacing: a label
        // width of 90 gives 336.
        for (int c = 0; c < 3; ++c)
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, label + 112 + 6 + 112 + 16);
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 3; ++c) {
                const int b = kPsxTableOrder[c * 8 + r];
                ImGui::TableNextColumn();
                ImGui::PushID(b);
                binding_row_label(m, theme, b, label);
                for (int slot = 0; slot < 2; ++slot) {
                    if (slot) ImGui::SameLine(0, 6);
                    ImGui::PushID(slot);
                    const char* t = text_of(b, slot);
                    const bool cap = key_capture && m->capture_index == b && m->capture_alternate == slot;
                    const bool bound = bound_text(t);
                    // A listening cell is left out because it shows the prompt instead of its
                    // binding.
                    const bool dup = !cap && duplicate(t);
                    const char* shown = cap ? "[ press... ]" : bound ? t : slot ? "-" : "(unbound)";
                    if (cap) ImGui::PushStyleColor(ImGuiCol_Button, theme_colour(theme, kColAccent));
                    // Excludes dup, since that needs a bound text and this an unbound one, so one
                    // text colour is pushed at most. All three flags are fixed before the click,
                    // which keeps each push matched by its pop.
                    const bool muted = !cap && slot == 1 && !bound;
                    if (dup || muted)
                        ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(theme, dup ? kColWarning : kColMutedText));
                    const bool clicked = ui_button(shown, ImVec2(112, 0));
                    if (dup || muted) ImGui::PopStyleColor();
                    if (cap) ImGui::PopStyleColor();
                    if (clicked) {
                        m->map_all_active = 0;
                        launcher_capture_pad_button(m, b, slot);
                    }
                    // IsItemHovered refers to the last item, so this has to follow the bind button
                    // before anything else is drawn. The 0 is the empty key code, and a running
                    // capture blocks the clearing.
                    if (!m->capture_active && bound && ImGui::IsItemHovered() &&
                        ImGui::IsMouseClicked(ImGuiMouseButton_Right) && shell_services().set_key_slot)
                        shell_services().set_key_slot(m, p + 1, b, slot, 0);
                    // Hidden during a keyboard capture, when the cells are waiting for input.
                    if (!key_capture) {
                        // Other buttons sharing the text: the other slot of any button, the same
                        // slot of every other button, in button order.
                        char list[160] = {};
                        size_t used = 0;
                        if (dup) {
                            for (int o = 0; o < 24; ++o) {
                                // A button may list itself, but only through its other slot. If
                                // button 3 has "X" as primary and button 5 has it as alternate,
                                // the tooltip of the first names button 5.
                                const bool other = std::strcmp(text_of(o, 1 - slot), t) == 0 ||
                                                   (o != b && std::strcmp(text_of(o, slot), t) == 0);
                                if (!other) continue;
                                const char* n = button_name(m, o);
                                // The separator takes 2 bytes from the second name on.
                                const size_t need = std::strlen(n) + (used ? 2 : 0);
                                // Stops before a name that would not fit whole with its
                                // terminator. With 150 bytes used, a name of 8 needs 10 more and 1
                                // for the end, 161 in all, and is left out. This also keeps the
                                // count equal to what snprintf really wrote.
                                if (used + need + 1 > sizeof list) break;
                                used += size_t(std::snprintf(list + used, sizeof list - used, "%s%s", used ? ", " : "", n));
                            }
                        }
                        char tip[320];
                        if (dup && list[0])
                            std::snprintf(tip, sizeof tip,
                                          "%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), right-click to clear",
                                          slot ? "Alternate" : "Primary", t, list);
                        else
                            std::snprintf(tip, sizeof tip, "%s bind: %s\nClick to rebind (key or mouse button), right-click to clear",
                                          slot ? "Alternate" : "Primary", t);
                        ui_item_tooltip(tip);
                    }
                    if (dup) ui_record("duplicate", shown);
                    ImGui::PopID();
                }
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    ImGui::Spacing();
    // Needs no release check here, as it is the gamepad that may still be held from the previous
    // input.
    if (ui_button("Map All Bindings")) launcher_map_all_bindings(m);
    ImGui::SameLine();
    if (ui_button("Reset to Defaults") && shell_services().reset_player_defaults)
        shell_services().reset_player_defaults(m, m->controller_player + 1);
    if (right_save_button()) {
        if (shell_services().psx_save_player_keys) shell_services().psx_save_player_keys(m, p + 1);
        g_psx_keys_saved_until = ImGui::GetTime() + 2.5;
    }
    if (key_capture) {
        char text[200];
        std::snprintf(text, sizeof text, "Map %s to %s (Esc cancels, Backspace unbinds)%s",
                      m->capture_alternate == 1 ? "an alternate key / mouse button" : "a key", psx_capture_name(m),
                      m->map_all_active ? " \xE2\x80\x94 Map All" : "");
        ui_text_colored(theme_colour(theme, kColWarning), text);
    }
    if (ImGui::GetTime() < g_psx_keys_saved_until) ui_text_colored(theme_colour(theme, kColHeading), "Input Profile Saved!");
}

void bindings_section(LauncherModel* m, const LauncherTheme& theme, int p) {
    begin_auto_child("cfg_binds", 0, true);
    // When set, the cells read key_map and pad_map from the settings, and there is one binding per
    // button; otherwise they show the prepared bind_text strings.
    const bool owned = m->host.bindings_in_settings != 0;
    // Runs before any table reads the binding texts.
    if (shell_services().fill_all_rows) shell_services().fill_all_rows(m);
    if (profile_is(m, "psx")) {
        // A gamepad needs its GUID to get the gamepad table; without one the keyboard table is
        // shown.
        if (m->settings.player_source[p] == 2 && m->settings.player_guid[p][0]) psx_pad_table(m, theme, p);
        else psx_key_table(m, theme, p);
        end_auto_child();
        return;
    }
    const LauncherPlatformProfile* prof = m->platform_profile;
    // At least one slot, even when the profile says 0 or is missing.
    const int n = owned ? 1 : std::max(1, prof ? prof->key_slots : 1);
    const bool input_header = owned || (prof && prof->gamepad_bindings_on_page);
    char header[64];
    std::snprintf(header, sizeof header, "%s %d", input_header ? "INPUT BINDINGS - PLAYER" : "KEYBOARD BINDINGS - PLAYER", p + 1);
    ui_text_colored(theme_colour(theme, kColHeading), header);
    ImGui::Spacing();
    // With two or more key slots the cells stay keyboard cells, even for a player on a gamepad.
    const bool pad_cells = n == 1 && input_header && m->settings.player_source[p] == 2;
    // Capped at 24 buttons.
    const int count = std::min(launcher_controller_button_count(m, p), 24);
    float label = 70;
    for (int b = 0; b < count; ++b) label = std::max(label, ImGui::CalcTextSize(button_name(m, b)).x + 20);
    const bool two_pad = pad_cells && !owned && profile_is(m, "gba");
    const bool wide_one = !(two_pad || n >= 2);
    // One 160-pixel button or two of 118 with 6 between: a label width of 70 gives a column of 246
    // or 328.
    const float column = wide_one ? label + 160 + 16 : label + 118 + 6 + 118 + 16;
    // The profile's own arrangement is used only when its columns times rows equal the button
    // count, so each cell has an entry to read. Otherwise the buttons run in index order in 1 to 4
    // columns, as the width allows.
    const bool layout = prof && prof->grid_order && prof->grid_columns * prof->grid_rows == count && count > 0;
    const int columns = layout ? prof->grid_columns : std::clamp(int(ImGui::GetContentRegionAvail().x / column), 1, 4);
    if (ImGui::BeginTable("binds", columns, ImGuiTableFlags_SizingFixedFit)) {
        for (int c = 0; c < columns; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, column);
        for (int j = 0; j < count; ++j) {
            // The table fills across while grid_order is stored down the columns. With 2 columns
            // and 4 rows, cell 3 lies in row 1 of column 1 and reads entry 1 + 1 * 4 = 5.
            const int b = layout ? prof->grid_order[j / columns + (j % columns) * prof->grid_rows] : j;
            ImGui::TableNextColumn();
            ImGui::PushID(b);
            binding_row_label(m, theme, b, label);
            // Matches on the button alone; the branches below add the device or slot before a cell
            // shows as listening.
            const bool cap = m->capture_active && !m->capture_shortcut && m->capture_index == b;
            bool clicked = false;
            if (pad_cells && owned) {
                char text[96];
                format_binding_label(m->settings.pad_map[p][b], text, sizeof text);
                bind_button(text, cap && m->capture_from_pad, "[ press a button... ]", 160, theme, &clicked);
                if (clicked) launcher_capture_binding(m, b);
            } else if (pad_cells) {
                const int slots = two_pad ? 2 : 1;
                for (int s = 0; s < slots; ++s) {
                    if (s) ImGui::SameLine(0, 6);
                    ImGui::PushID(s);
                    // The gamepad texts follow the two keyboard texts, so pad slot 0 is text 2 and
                    // pad slot 1 is text 3.
                    bind_button(m->bind_text[p][b][2 + s], cap && m->capture_from_pad && m->capture_alternate == s,
                                "[ press a button... ]", slots == 2 ? 118 : 160, theme, &clicked);
                    if (slots == 2) {
                        char tip[96];
                        std::snprintf(tip, sizeof tip, "%s binding. Both inputs can be used independently.",
                                      s ? "Alternate" : "Primary");
                        ui_item_tooltip(tip);
                    }
                    if (clicked) {
                        launcher_capture_binding(m, b);
                        // Set after the capture has started, so the chosen slot and device stand
                        // whatever the call left in these fields.
                        m->capture_alternate = s;
                        m->capture_from_pad = 1;
                    }
                    ImGui::PopID();
                }
            } else if (n == 1) {
                const char* text = m->bind_text[p][b][0];
                char owned_text[64];
                if (owned) {
                    const int code = m->settings.key_map[p][b];
                    // A code of 0 or less means unbound. SDL returns an empty name for a scancode
                    // it has no name for, which is shown as unbound as well.
                    const char* sc = code > 0 ? SDL_GetScancodeName(SDL_Scancode(code)) : "";
                    std::snprintf(owned_text, sizeof owned_text, "%s", sc && *sc ? sc : "(unbound)");
                    text = owned_text;
                }
                bind_button(text, cap && !m->capture_from_pad, "[ press a key... ]", 160, theme, &clicked);
                if (clicked) launcher_capture_key(m, b);
            } else {
                // At most two slots are drawn, even if the profile asks for more.
                for (int s = 0; s < n && s < 2; ++s) {
                    if (s) ImGui::SameLine(0, 6);
                    ImGui::PushID(s);
                    bind_button(m->bind_text[p][b][s], cap && m->capture_alternate == s, "[ press a key... ]", 118, theme,
                                &clicked);
                    if (clicked) {
                        launcher_capture_pad_button(m, b, s);
                        // Only this branch, with two keyboard slots, lets a mouse button answer
                        // the capture.
                        m->capture_accepts_mouse = 1;
                    }
                    ImGui::PopID();
                }
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::Spacing();
    // Bindings kept in the settings are reset by the launcher itself. Otherwise the shell does it
    // when it offers the service, with the launcher as fallback. The launcher counts players from
    // 0, the shell from 1.
    auto reset = [&] {
        if (owned) launcher_reset_player_bindings(m, m->controller_player);
        else if (shell_services().reset_player_defaults) shell_services().reset_player_defaults(m, m->controller_player + 1);
        else launcher_reset_player_bindings(m, m->controller_player);
    };
    const int steps = count;
    // Another player's page does not advance the sequence; it stays at its step until this player
    // is shown again.
    if (g_auto_map_step >= 0 && g_auto_map_player == p) {
        // Escape ends the whole sequence, not just the current button.
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true)) {
            g_auto_map_step = g_auto_map_player = -1;
        } else if (!m->capture_active) {
            const int pad = m->player_pad_index[p];
            // Between two buttons the gamepad has to be let go, or a button still held could
            // answer the next prompt too. Keyboard cells, a missing gamepad and a shell without
            // the idle service do not wait.
            const bool released = !pad || !pad_cells || !shell_services().gamepad_idle || shell_services().gamepad_idle(pad);
            if (released) {
                const int i = g_auto_map_step;
                // Reached only after the last capture has ended. With 12 buttons, steps 0 to 11
                // start captures and step 12 closes the sequence.
                if (i >= steps) {
                    g_auto_map_step = g_auto_map_player = -1;
                } else {
                    // Advanced as the capture starts, so the status reads 1/12 for the first
                    // button, and each button is asked for once whether it was bound or cancelled.
                    g_auto_map_step = i + 1;
                    // Follows the profile's order directly, so the prompts go down the columns of
                    // the grid.
                    const int b = layout ? prof->grid_order[i] : i;
                    if (pad_cells) launcher_capture_binding(m, b);
                    else launcher_capture_key(m, b);
                }
            }
        }
        // Tested again because the code above may have just ended the sequence.
        if (g_auto_map_step >= 0) {
            if (ui_button("Cancel Auto Map")) g_auto_map_step = g_auto_map_player = -1;
            ImGui::SameLine();
            if (ui_button("Reset to Defaults")) reset();
            // The step already counts the running capture, so the button being asked for is one
            // before it.
            const int shown_step = g_auto_map_step - 1;
            // Cancel may have set the step to -1 a few lines up, which makes the shown step -2.
            // The range test keeps that, and a step past the end, away from the order list.
            const int b = shown_step >= 0 && shown_step < steps ? (layout ? prof->grid_order[shown_step] : shown_step) : 0;
            const int pad = m->player_pad_index[p];
            // The state between two prompts: the last capture is done but the gamepad is still
            // held.
            if (pad && pad_cells && !m->capture_active && shell_services().gamepad_idle && !shell_services().gamepad_idle(pad)) {
                ui_text_colored(theme_colour(theme, kColWarning), "Auto Map - release the controller to continue");
            } else {
                char status[128];
                std::snprintf(status, sizeof status, "Auto Map %d/%d - press %s%s", g_auto_map_step, steps,
                              button_name(m, b), pad_cells ? " on the controller" : "");
                ui_text_colored(theme_colour(theme, kColAccent), status);
            }
        }
    } else {
        if (ui_button("Auto Map All")) {
            // Only arms the sequence. The block above has already been passed, so the first
            // capture starts on the next frame.
            g_auto_map_step = 0;
            g_auto_map_player = p;
        }
        ImGui::SameLine();
        if (ui_button("Reset to Defaults")) reset();
        if (m->capture_active && !m->capture_shortcut)
            ui_text_colored(theme_colour(theme, kColWarning), "Listening... (Esc cancels, Backspace unbinds)");
    }
    end_auto_child();
}

void zapper_section(LauncherModel* m, const LauncherTheme& theme) {
    if (!m->host.zapper_available) return;
    begin_auto_child("cfg_zapper", 0, true);
    ui_text_colored(theme_colour(theme, kColAccent), "ZAPPER (LIGHT GUN)");
    ImGui::Spacing();
    ui_text_colored(theme_colour(theme, kColMutedText), "The mouse is the Zapper: move to aim, left-click to fire.");
    ImGui::Dummy(ImVec2(0, 4));
    // Copies for the checkboxes; the toggle calls change the stored flags.
    bool a = m->zapper_mouse != 0, b = m->zapper_crosshair != 0;
    if (ui_checkbox("Mouse acts as the Zapper", &a)) launcher_toggle_zapper_mouse(m);
    if (ui_checkbox("Show crosshair (hides the OS cursor)", &b)) launcher_toggle_zapper_option(m);
    end_auto_child();
}

// The fast-forward speed in steps of 0.1x of the host's scale (the stored value is the speed
// times the scale).
void fast_forward_rows(LauncherModel* m, const LauncherTheme& theme) {
    // A scale of 1 or less leaves out the whole speed block.
    const int scale = m->fast_forward_divisor;
    if (scale <= 1) return;
    ImGui::Separator();
    ui_text("FAST FORWARD");
    const float k = float(scale);
    // With a scale of 10 a stored 25 shows as 2.5x, and the limits are converted the same way.
    float v = float(m->settings.fast_forward_multiplier) / k;
    const float lo = float(m->fast_forward_min) / k, hi = float(m->fast_forward_max) / k;
    ImGui::SetNextItemWidth(220);
    bool changed = ImGui::SliderFloat("##ff_slider", &v, lo, hi, "%.1fx");
    ui_record("slider", "##ff_slider");
    ui_item_tooltip("Set fast-forward speed in 0.1 steps. Music and sound also speed up. Normal play remains at the "
                    "original speed.");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120);
    // Shares its value with the slider, so an edit in either ends up below. The |= still evaluates
    // the field after a slider change, which keeps it drawn.
    changed |= ImGui::InputFloat("Speed", &v, 0.1f, 1.0f, "%.1f");
    ui_record("input", "Speed");
    ui_item_tooltip("Enter a target speed from 1.0x to 5.0x. Actual speed depends on your PC.");
    // A typed value need not be a finite number, and lround has no defined result for one that is
    // not.
    if (changed && std::isfinite(v)) {
        // The slider stays in range while dragged, but typed values can be anything.
        v = std::max(std::min(v, hi), lo);
        // Rounds instead of truncating: 2.3 as a float is slightly below 2.3, and times 10 it
        // would be cut to 22 rather than stored as 23.
        m->settings.fast_forward_multiplier = int(std::lround(double(k) * double(v)));
    }
    for (int x = 2; x <= 5; ++x) {
        if (x > 2) ImGui::SameLine();
        char label[8];
        std::snprintf(label, sizeof label, "%dx", x);
        ImGui::PushID(x);
        // The 3x button stores 30 at a scale of 10.
        if (ui_button(label)) m->settings.fast_forward_multiplier = x * scale;
        ui_item_tooltip("Select this fast-forward speed preset.");
        ImGui::PopID();
    }
    const ImVec4 muted = theme_colour(theme, kColMutedText);
    ui_text_wrapped("Target speed: 1.0x to 5.0x in 0.1 steps. Actual speed depends on hardware. Fast-forward Toggle "
                    "always switches on/off independently.",
                    &muted);
    ImGui::Separator();
}

void shortcut_section(LauncherModel* m, const LauncherTheme& theme) {
    // Without names there is nothing to label the rows with, so the section is left out.
    if (m->shortcut_count <= 0 || !m->host.shortcut_names) return;
    begin_auto_child("cfg_assist_binds", 0, true);
    const bool assist = m->host.assist_tools_available != 0;
    ui_text_colored(theme_colour(theme, kColHeading), assist ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS");
    ImGui::SameLine();
    ui_text_colored(theme_colour(theme, kColMutedText), assist ? "(global; requires Assist Tools)" : "(keyboard and controller)");
    fast_forward_rows(m, theme);
    // Added to the column count below, so it has to be 0 or 1. The header, the cells and the
    // closing hint all depend on the same value, which keeps the table's columns in step.
    const int c = player1_gamepad_connected(m);
    if (ImGui::BeginTable("controller_assist_binds", 2 + c, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn("Action", 0, 1.1f);
        ImGui::TableSetupColumn("Keyboard", 0, 1.0f);
        if (c) ImGui::TableSetupColumn("Controller", 0, 1.0f);
        ImGui::TableHeadersRow();
        // Shows no more than 16 shortcuts, whatever the count says.
        for (int i = 0; i < m->shortcut_count && i < 16; ++i) {
            ImGui::PushID(i);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ui_text(m->host.shortcut_names[i] ? m->host.shortcut_names[i] : "");
            ImGui::TableNextColumn();
            // Shortcut captures share the index field with the button captures, so the shortcut
            // flag is tested along with the device.
            const bool kc = m->capture_active && m->capture_shortcut && !m->capture_from_pad && m->capture_index == i;
            const int code = m->settings.shortcut_keys[i];
            const char* kname = code > 0 ? SDL_GetScancodeName(SDL_Scancode(code)) : "";
            // Both buttons of a row can show the same text, such as "(unbound)"; the "key" and
            // "pad" ids keep them apart.
            ImGui::PushID("key");
            if (ui_button(kc ? "[ key... ]" : (kname && *kname ? kname : "(unbound)"), ImVec2(-1, 0)))
                launcher_capture_shortcut(m, i, 0);
            ImGui::PopID();
            if (c) {
                ImGui::TableNextColumn();
                char label[112];
                shortcut_pad_text(m, i, label, sizeof label);
                const bool pc = m->capture_active && m->capture_shortcut && m->capture_from_pad && m->capture_index == i;
                ImGui::PushID("pad");
                if (ui_button(pc ? "[ button... ]" : label, ImVec2(-1, 0))) launcher_capture_shortcut(m, i, 1);
                ImGui::PopID();
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    // Tells a gamepad that is chosen but not connected from an input source that is no gamepad at
    // all.
    if (!c)
        ui_text_colored(theme_colour(theme, kColMutedText),
                        m->settings.player_source[0] == 2 ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                                                          : "Controller shortcuts hidden: set Player 1's input source to a gamepad.");
    else
        draw_psx_shortcut_hint(m, theme);
    if (m->capture_active && m->capture_shortcut)
        ui_text_colored(theme_colour(theme, kColWarning), "Listening... (Esc cancels, Backspace unbinds)");
    end_auto_child();
}

}  // namespace

namespace {

// One entry of the source combo's gamepad list.
struct SourceEntry {
    char guid[40];
    char label[64];
    // For an entry that is not connected this is 0 or the player's last known index, so it
    // identifies a gamepad only together with the connected flag.
    int32_t instance;
    bool connected;
};

// Two empty GUIDs do not match, so a gamepad without one is not taken for a player who has none.
bool same_guid(const char* a, const char* b) { return a && b && a[0] && std::strcmp(a, b) == 0; }

// Returns a pointer into the global list, so it must not be kept once that list may have changed.
// When several gamepads share a GUID, the first is returned.
const ShellGamepad* connected_with_guid(const char* guid) {
    for (int i = 0; i < g_launcher_gamepad_count && i < kShellGamepadMax; ++i)
        if (same_guid(g_launcher_gamepad_list[i].guid, guid)) return &g_launcher_gamepad_list[i];
    return nullptr;
}

// psx: stored profiles first (also while their gamepad is unplugged), then the player's own
// gamepad, then every connected one; one entry per GUID.
int psx_source_entries(const LauncherModel* m, int p, SourceEntry* out, int cap) {
    const ShellServices& s = shell_services();
    int n = 0;
    auto listed = [&](const char* guid) {
        for (int i = 0; i < n; ++i)
            if (std::strcmp(out[i].guid, guid) == 0) return true;
        return false;
    };
    auto add = [&](const char* guid, const char* label, int32_t instance, bool connected) {
        // Refuses a full list, an empty GUID and one already listed. The first entry for a GUID
        // therefore keeps its label, which makes the order of the three passes below matter.
        if (n >= cap || !guid || !guid[0] || listed(guid)) return;
        SourceEntry& e = out[n++];
        std::snprintf(e.guid, sizeof e.guid, "%s", guid);
        std::snprintf(e.label, sizeof e.label, "%s", label ? label : "");
        e.instance = instance;
        e.connected = connected;
    };
    // Both services are needed; with either missing the stored profiles are skipped.
    const int stored = s.psx_profile_count && s.psx_profile_get ? s.psx_profile_count() : 0;
    for (int i = 0; i < stored; ++i) {
        char guid[40] = {}, name[64] = {};
        if (!s.psx_profile_get(i, guid, sizeof guid, name, sizeof name)) continue;
        const ShellGamepad* g = connected_with_guid(guid);
        const bool custom = s.psx_profile_has_custom_name && s.psx_profile_has_custom_name(guid);
        // A connected gamepad's own name replaces the stored one only if the user gave no custom
        // name and the gamepad reports something other than plain "Gamepad".
        const char* label = (!custom && g && std::strcmp(g->name, "Gamepad") != 0) ? g->name : name;
        add(guid, label, g ? g->instance : 0, g != nullptr);
    }
    if (m->settings.player_source[p] == 2 && m->settings.player_guid[p][0]) {
        const ShellGamepad* g = connected_with_guid(m->settings.player_guid[p]);
        // Keeps the player's choice in the list while the gamepad is unplugged, with the index the
        // model last held.
        add(m->settings.player_guid[p], m->player_pad_name[p], g ? g->instance : m->player_pad_index[p], g != nullptr);
    }
    for (int i = 0; i < g_launcher_gamepad_count && i < kShellGamepadMax; ++i)
        add(g_launcher_gamepad_list[i].guid, g_launcher_gamepad_list[i].name, g_launcher_gamepad_list[i].instance, true);
    return n;
}

int generic_source_entries(SourceEntry* out, int cap) {
    int n = 0;
    for (int i = 0; i < g_launcher_gamepad_count && i < kShellGamepadMax && n < cap; ++i) {
        const ShellGamepad& g = g_launcher_gamepad_list[i];
        if (!g.guid[0]) continue;
        // Counts earlier gamepads with the same GUID, so two of the same kind appear as "Pad" and
        // "Pad (2)".
        int same = 0;
        for (int k = 0; k < i; ++k)
            if (std::strcmp(g_launcher_gamepad_list[k].guid, g.guid) == 0) ++same;
        // The loop condition has already made sure that there is room for this entry.
        SourceEntry& e = out[n++];
        std::snprintf(e.guid, sizeof e.guid, "%s", g.guid);
        if (same) {
            // A name too long for the label is cut at its end, number included.
            if (std::snprintf(e.label, sizeof e.label, "%s (%d)", g.name, same + 1) < 0) e.label[0] = 0;
        } else {
            std::snprintf(e.label, sizeof e.label, "%s", g.name);
        }
        e.instance = g.instance;
        e.connected = true;
    }
    return n;
}

// Whether player j holds the entry (psx: by GUID; elsewhere by slot while connected, else GUID).
bool holds(const LauncherModel* m, int j, const SourceEntry& e, bool psx) {
    if (m->settings.player_source[j] != 2) return false;
    if (psx) return same_guid(m->settings.player_guid[j], e.guid);
    // The stored slot is the instance plus 1, which leaves 0 free for "not set": instance 3 is
    // stored as 4.
    if (e.connected && m->settings.player_pad[j] != 0) return e.instance + 1 == m->settings.player_pad[j];
    return same_guid(m->settings.player_guid[j], e.guid);
}

}  // namespace

void draw_input_source_selector(LauncherModel* m, int p) {
    const ShellServices& s = shell_services();
    const bool psx = profile_is(m, "psx");
    // Called after the device has changed, so the binding rows follow the new source within the
    // same frame.
    auto refill = [&] {
        if (s.fill_all_rows) s.fill_all_rows(m);
    };
    if (ui_selectable("None", m->settings.player_source[p] == 0)) {
        launcher_set_player_device(m, p, 0, 0, nullptr, nullptr);
        if (psx) refill();
    }
    // Only the first player is offered the mouse. Both of its entries are source 1 and differ in
    // the keyboard_mouse flag.
    if (p == 0 && m->host.keyboard_mouse_available) {
        if (ui_selectable("Keyboard + Mouse", m->settings.player_source[p] == 1 && m->settings.keyboard_mouse))
            launcher_use_keyboard_for_player1(m, 1);
        if (ui_selectable("Keyboard", m->settings.player_source[p] == 1 && !m->settings.keyboard_mouse))
            launcher_use_keyboard_for_player1(m, 0);
    } else if (ui_selectable("Keyboard", m->settings.player_source[p] == 1)) {
        launcher_set_player_device(m, p, 1, 0, nullptr, nullptr);
        if (psx) refill();
    }
    int shown = 0;
    if (profile_is(m, "nes")) {
        for (int i = 0; i < g_launcher_gamepad_count && i < kShellGamepadMax; ++i) {
            const ShellGamepad& g = g_launcher_gamepad_list[i];
            const int slot = m->settings.player_pad[p];
            // A stored slot decides alone when there is one. The GUID is compared only without it,
            // so two gamepads of one kind are not both marked.
            const bool selected = m->settings.player_source[p] == 2 &&
                                  (slot != 0 ? slot == g.instance + 1 : same_guid(m->settings.player_guid[p], g.guid));
            // Names can repeat, and the index keeps entries with equal names apart.
            ImGui::PushID(i);
            if (ui_selectable(g.name, selected)) launcher_set_player_device(m, p, 2, g.instance, g.name, g.guid);
            ImGui::PopID();
            ++shown;
        }
    } else {
        SourceEntry entries[32];
        const int n = psx ? psx_source_entries(m, p, entries, 32) : generic_source_entries(entries, 32);
        for (int i = 0; i < n; ++i) {
            SourceEntry& e = entries[i];
            // The replacement is written into the entry itself, so the chosen device also gets the
            // name "Controller".
            if (!e.label[0] || std::strcmp(e.label, "Gamepad") == 0) std::snprintf(e.label, sizeof e.label, "%s", "Controller");
            char shown_label[96];
            if (e.connected) std::snprintf(shown_label, sizeof shown_label, "%s", e.label);
            else std::snprintf(shown_label, sizeof shown_label, "%s %s", e.label, "(disconnected)");
            // An entry held by another player stays visible but cannot be chosen. At most 8
            // players are checked.
            bool taken = false;
            for (int j = 0; j < launcher_player_count(m) && j < 8; ++j)
                if (j != p && holds(m, j, e, psx)) taken = true;
            const bool selected = holds(m, p, e, psx);
            ImGui::PushID(i);
            if (ui_selectable(shown_label, selected, !taken)) {
                launcher_set_player_device(m, p, 2, e.instance, e.label, e.guid);
                if (psx) {
                    // Gets only the model and the player, so the device must be set before it; the
                    // rows are refilled last to show the applied mapping. This service counts
                    // players from 0, while the snes one below counts from 1.
                    if (s.psx_profile_apply) s.psx_profile_apply(m, p);
                    refill();
                } else if (profile_is(m, "n64")) {
                    refill();
                } else if (profile_is(m, "snes")) {
                    if (s.snes_profile_apply) s.snes_profile_apply(m, p + 1);
                    refill();
                }
            }
            ImGui::PopID();
            ++shown;
        }
    }
    if (!shown) ui_selectable("(no gamepad connected)", false, false);
}

void draw_controller_page(LauncherModel* m, const LauncherTheme& theme) {
    // A player number outside 0 to 7 falls back to the first player, as it indexes the per-player
    // arrays in all the sections.
    const int p = (m->controller_player >= 0 && m->controller_player < 8) ? m->controller_player : 0;
    // Asks for names only while a gamepad is set and its name is still empty. This runs before the
    // source section, whose list and rename dialog read that name.
    if (profile_is(m, "psx") && m->settings.player_source[p] == 2 && m->settings.player_guid[p][0] &&
        !m->player_pad_name[p][0] && shell_services().psx_refresh_pad_names)
        shell_services().psx_refresh_pad_names(m);
    source_section(m, theme, p);
    // Players beyond the number of controller paks get no pak section.
    if (p < launcher_controller_pak_count(m)) {
        begin_auto_child("cfg_pak", 0, true);
        draw_section_header(hux_translate("CONTROLLER PAK"));
        ImGui::PushID(p);
        draw_pak_kind_combo(m, p, ImGui::GetContentRegionAvail().x);
        ImGui::PopID();
        end_auto_child();
    }
    // From here on each section tests for itself whether it applies, so the calls need no
    // conditions.
    mouse_section(m, theme, p);
    motion_section(m, theme, p);
    camera_section(m, theme, p);
    bindings_section(m, theme, p);
    zapper_section(m, theme);
    shortcut_section(m, theme);
}

// Draws the same page and records it as a panel under its own name.
void draw_controller_config_panel(LauncherModel* m, const LauncherTheme& theme) {
    draw_controller_page(m, theme);
    ui_record("panel", "controller_config");
}

}  // namespace vantor::launcher
