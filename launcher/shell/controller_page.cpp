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

// The next Auto Map step to start, or -1 when no sequence runs. It is advanced as a capture
// starts, so while step 3 is listening this already holds 4. It is set and cleared together with
// g_auto_map_player.
int g_auto_map_step = -1;
// Zero-based player the sequence belongs to. bindings_section advances the sequence only while
// that player's page is drawn, so showing another player pauses it.
int g_auto_map_player = -1;

namespace {

// False when no platform profile is set, so the profile-specific branches below are all skipped in
// that case.
bool profile_is(const LauncherModel* m, const char* id) {
    return m->platform_profile && std::strcmp(m->platform_profile->short_id, id) == 0;
}

// Uses the platform's own name when the index is inside the profile's table, otherwise the
// launcher's generic name. The range test keeps an index beyond button_count from reading past the
// table.
const char* button_name(const LauncherModel* m, int b) {
    const LauncherPlatformProfile* p = m->platform_profile;
    return p && b >= 0 && b < p->button_count ? p->buttons[b].name : launcher_button_name(b);
}

// One rename dialog: its 64-byte buffer and whether it is open; it stays open across frames
// until Cancel, OK, Enter or its close box.
struct RenameDialog {
    // Also the ImGui popup id. Two of the dialogs below share a title, which works because
    // profile_buttons draws at most one of them per frame.
    const char* title;
    const char* prompt;
    const char* field;
    char buffer[64];
    bool open;
};
RenameDialog g_snes_rename = {"Rename Controller", "Display name for this controller:", "##snes_rename_pad", {}, false};
RenameDialog g_n64_rename = {"Rename Gamepad", "Display name for this gamepad:", "##n64_rename_pad", {}, false};
RenameDialog g_psx_rename = {"Rename Gamepad", "Display name for this gamepad:", "##rename_pad", {}, false};
// ImGui time until which the "Input Profile Saved!" notice is shown; 0 means it has not been
// raised yet.
double g_n64_saved_until = 0;

const char* const kStoreTip = "Store this controller's mapping, name and deadzone so it comes back next time it is selected";

// Fills the buffer with the current name, cut to 63 bytes plus the terminator, and only raises the
// flag. The popup itself is opened by rename_modal, which profile_buttons calls later in the same
// frame.
void open_rename(RenameDialog* d, const LauncherModel* m, int p) {
    std::snprintf(d->buffer, sizeof d->buffer, "%s", m->player_pad_name[p]);
    d->open = true;
}

// Has to run every frame, not just on the click, because ImGui keeps a modal alive only while it
// is submitted. d->open requests the popup, and the popup's real state is written back to it. The
// rename callback may be null; OK then just closes the dialog.
void rename_modal(RenameDialog* d, LauncherModel* m, int p,
                  void (*rename)(LauncherModel*, int, const char*)) {
    // Opens the popup once per request: on later frames it is already open and is not opened
    // again.
    if (d->open && !ImGui::IsPopupOpen(d->title)) ImGui::OpenPopup(d->title);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    // A false return covers both a dialog that is not open and one closed by its close box.
    // EndPopup belongs only to a true return, hence the early exit.
    if (!ImGui::BeginPopupModal(d->title, &d->open, ImGuiWindowFlags_AlwaysAutoResize)) {
        d->open = false;
        return;
    }
    ui_record("modal", d->title);
    ui_text(d->prompt);
    ImGui::SetNextItemWidth(320);
    const bool enter = ImGui::InputText(d->field, d->buffer, sizeof d->buffer, ImGuiInputTextFlags_EnterReturnsTrue);
    ui_record("input", d->field);
    ImGui::Spacing();
    bool close = ui_button("Cancel", ImVec2(120, 0));
    ImGui::SameLine();
    // Enter does not go through the OK button, so a disabled button alone would not stop an empty
    // name. Enter on an empty field therefore leaves the dialog open.
    const bool named = d->buffer[0] != 0;
    // An empty name is never stored.
    if ((ui_button("OK", ImVec2(120, 0), named) || enter) && named) {
        // The service functions number players from 1, while p counts from 0.
        if (rename) rename(m, p + 1, d->buffer);
        close = true;
    }
    if (close) {
        d->open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// The Delete button right-aligned on the combo's line while there is room, else after the
// previous button.
void delete_button_place(bool always_right) {
    // 130 is the width of the Delete buttons that follow. With a content edge at 700 the target is
    // 570: a cursor at 400 jumps to 570, one at 600 stays where it is unless always_right is set.
    const float right = ImGui::GetWindowContentRegionMax().x - 130;
    ImGui::SameLine();
    if (always_right || ImGui::GetCursorPosX() < right) ImGui::SetCursorPosX(right);
}

// Adds the buttons to the combo's line for the snes, n64 and psx profiles; other platforms get
// none. Each branch ends with its rename_modal call, outside any button test, so the dialog keeps
// being drawn after the click that opened it.
void profile_buttons(LauncherModel* m, const LauncherTheme& theme, int p) {
    const ShellServices& s = shell_services();
    // Source 2 is a gamepad. The stored GUID must also be non-empty, since otherwise there is no
    // particular controller to attach a profile to.
    const bool usable = m->settings.player_source[p] == 2 && m->settings.player_guid[p][0] != 0;
    if (profile_is(m, "snes")) {
        ImGui::SameLine();
        if (ui_button("Save Profile", ImVec2(0, 0), usable) && s.snes_profile_save) s.snes_profile_save(m, p + 1);
        if (usable) ui_item_tooltip(kStoreTip);
        ImGui::SameLine();
        if (ui_button("Rename", ImVec2(0, 0), usable)) open_rename(&g_snes_rename, m, p);
        delete_button_place(false);
        if (ui_button("Delete Profile", ImVec2(130, 0), usable) && s.snes_profile_delete) s.snes_profile_delete(m, p + 1);
        if (usable) ui_item_tooltip("Forget this controller's saved profile. The mapping in use is not changed.");
        rename_modal(&g_snes_rename, m, p, s.snes_profile_rename);
    } else if (profile_is(m, "n64")) {
        ImGui::SameLine();
        if (ui_button(hux_translate("Save Profile"), ImVec2(0, 0), usable)) {
            if (s.n64_profile_save) s.n64_profile_save(m, p + 1);
            // Keeps the notice up for 2.5 seconds: a press at 10.0 shows it until 12.5, and a
            // further press restarts the period.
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
        ImGui::SameLine();
        if (ui_button(hux_translate("Rename Gamepad"), ImVec2(0, 0), usable)) open_rename(&g_psx_rename, m, p);
        delete_button_place(true);
        if (ui_button(hux_translate("Delete Gamepad"), ImVec2(130, 0), usable) && s.psx_profile_delete)
            s.psx_profile_delete(m, p + 1);
        rename_modal(&g_psx_rename, m, p, s.psx_profile_rename);
    }
}

// The combo shows the current device and the shared selector fills its list. profile_buttons
// continues on the same line, so it must come directly after the combo and before the next row
// label.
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
    profile_buttons(m, theme, p);
    draw_row_label("Deadzone", theme);
    int dz = m->settings.deadzone[p];
    ImGui::SetNextItemWidth(240);
    // The range normally ends at 50 but widens to 100 for a stored value above that, so 70 is
    // displayed and edited as it is rather than clamped. Once the value is 50 or less, the slider
    // no longer goes beyond 50.
    if (ImGui::SliderInt("##dz", &dz, 0, dz > 50 ? 100 : 50, "%d%%", ImGuiSliderFlags_AlwaysClamp))
        launcher_set_deadzone(m, p, dz);
    ui_record("slider", "##dz");
    end_auto_child();
}

// Shown only for a player on source 1 with keyboard and mouse available. The settings edited here
// are not indexed by player, so a change applies whichever player's page it was made on. The early
// return comes before begin_auto_child, which keeps the begin and end calls paired.
void mouse_section(LauncherModel* m, const LauncherTheme& theme, int p) {
    if (!m->host.keyboard_mouse_available || m->settings.player_source[p] != 1) return;
    begin_auto_child("cfg_mouse", 0, true);
    draw_row_label("Sensitivity", theme);
    float s = m->settings.mouse_sensitivity;
    ImGui::SetNextItemWidth(200);
    if (ImGui::SliderFloat("##msens", &s, 0.01f, 0.5f, "%.2f")) launcher_set_mouse_sensitivity(m, s);
    // Local copies for the checkboxes: a click calls the model's toggle, and the next frame reads
    // the stored value again.
    bool ix = m->settings.mouse_invert_x != 0, iy = m->settings.mouse_invert_y != 0;
    if (ui_checkbox("Invert X", &ix)) launcher_toggle_mouse_invert_x(m);
    if (ui_checkbox("Invert Y", &iy)) launcher_toggle_mouse_invert_y(m);
    const char* rows[3] = {"Left click", "Right click", "Middle click"};
    const int count = m->platform_profile ? m->platform_profile->button_count : 0;
    for (int i = 0; i < 3; ++i) {
        // The three combos share the label "##mbtn"; the row index keeps their ImGui ids apart.
        ImGui::PushID(i);
        draw_row_label(rows[i], theme);
        const int v = m->settings.mouse_buttons[i];
        ImGui::SetNextItemWidth(200);
        // A stored value outside the platform's button table, including -1, is shown as "None", so
        // button_name gets only valid indices here.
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

// Draws one binding cell: the listening text in the accent colour during capture, otherwise the
// binding, or "(unbound)" for null or empty text. *clicked is written on every call, so a caller
// can reuse one variable for several cells.
void bind_button(const char* text, bool capturing, const char* listening, float width, const LauncherTheme& theme,
                 bool* clicked) {
    if (capturing) ImGui::PushStyleColor(ImGuiCol_Button, theme_colour(theme, kColAccent));
    *clicked = ui_button(capturing ? listening : (text && *text ? text : "(unbound)"), ImVec2(width, 0));
    if (capturing) ImGui::PopStyleColor();
}

// Draws the binding table, then runs the Auto Map sequence beneath it. Bindings come from one of
// two places: the settings' key_map and pad_map when the host keeps them there (owned), or the
// bind_text strings otherwise. Clicking a cell only starts a capture; the cell then shows its
// listening text for as long as the model reports that capture as active.
void bindings_section(LauncherModel* m, const LauncherTheme& theme, int p) {
    begin_auto_child("cfg_binds", 0, true);
    const bool owned = m->host.bindings_in_settings != 0;
    // Runs before any cell is drawn, because the cells below read bind_text in this same frame.
    if (shell_services().fill_all_rows) shell_services().fill_all_rows(m);
    const LauncherPlatformProfile* prof = m->platform_profile;
    // Number of keyboard slots per button: one when the settings own the bindings, otherwise the
    // profile's key_slots, but at least 1.
    const int n = owned ? 1 : std::max(1, prof ? prof->key_slots : 1);
    const bool input_header = owned || (prof && prof->gamepad_bindings_on_page);
    char header[64];
    std::snprintf(header, sizeof header, "%s %d", input_header ? "INPUT BINDINGS - PLAYER" : "KEYBOARD BINDINGS - PLAYER", p + 1);
    ui_text_colored(theme_colour(theme, kColHeading), header);
    ImGui::Spacing();
    // The single cell shows gamepad bindings instead of keys only if the player uses a gamepad.
    // Platforms with two or more key slots stay with keyboard cells here.
    const bool pad_cells = n == 1 && input_header && m->settings.player_source[p] == 2;
    const int count = std::min(launcher_controller_button_count(m, p), 24);
    float label = 70;
    // Widens the name column to the longest name plus 20, never below 70, so that all binding
    // cells line up.
    for (int b = 0; b < count; ++b) label = std::max(label, ImGui::CalcTextSize(button_name(m, b)).x + 20);
    const bool two_pad = pad_cells && !owned && profile_is(m, "gba");
    const bool wide_one = !(two_pad || n >= 2);
    // Width of a name plus one 160 cell, or plus two 118 cells with a 6 gap. With a label of 70
    // that is 246 or 328, so 800 units of free space hold three or two columns when no fixed grid
    // applies.
    const float column = wide_one ? label + 160 + 16 : label + 118 + 6 + 118 + 16;
    // The profile's grid is used only when its cells match the button count exactly; otherwise the
    // lookups into grid_order could run past its entries or leave buttons out.
    const bool layout = prof && prof->grid_order && prof->grid_columns * prof->grid_rows == count && count > 0;
    const int columns = layout ? prof->grid_columns : std::clamp(int(ImGui::GetContentRegionAvail().x / column), 1, 4);
    if (ImGui::BeginTable("binds", columns, ImGuiTableFlags_SizingFixedFit)) {
        for (int c = 0; c < columns; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, column);
        for (int j = 0; j < count; ++j) {
            // ImGui fills the table row by row, while grid_order is stored column by column. With
            // 3 columns and 4 rows, j = 4 is row 1, column 1, which reads entry 1 + 1 * 4 = 5.
            const int b = layout ? prof->grid_order[j / columns + (j % columns) * prof->grid_rows] : j;
            ImGui::TableNextColumn();
            ImGui::PushID(b);
            const char* name = button_name(m, b);
            ImGui::AlignTextToFramePadding();
            ui_text_colored(theme_colour(theme, kColMutedText), name);
            ImGui::SameLine(0, std::max(6.0f, label - ImGui::CalcTextSize(name).x));
            // Shortcut captures use the same capture_index, so without the capture_shortcut test a
            // listening shortcut row would also light up the button with that number.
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
                    // In bind_text, entries 0 and 1 are the key slots and entries 2 and 3 the
                    // gamepad slots, hence the offset of 2.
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
                        // Set after the capture call so that the clicked slot and the gamepad
                        // source are what the capture ends up with.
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
                    // Codes of 0 or below count as unbound. SDL returns an empty string for a
                    // scancode without a name, which is shown as "(unbound)" too.
                    const char* sc = code > 0 ? SDL_GetScancodeName(SDL_Scancode(code)) : "";
                    std::snprintf(owned_text, sizeof owned_text, "%s", sc && *sc ? sc : "(unbound)");
                    text = owned_text;
                }
                bind_button(text, cap && !m->capture_from_pad, "[ press a key... ]", 160, theme, &clicked);
                if (clicked) launcher_capture_key(m, b);
            } else {
                // Stops at two slots even if the profile asks for more, since the bind_text
                // entries after them hold gamepad text.
                for (int s = 0; s < n && s < 2; ++s) {
                    if (s) ImGui::SameLine(0, 6);
                    ImGui::PushID(s);
                    bind_button(m->bind_text[p][b][s], cap && m->capture_alternate == s, "[ press a key... ]", 118, theme,
                                &clicked);
                    if (clicked) {
                        launcher_capture_pad_button(m, b, s);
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
    // Shared by both button rows below. The host's own defaults are used when it supplies them and
    // the settings do not own the bindings; the host call takes a player number counted from 1,
    // the launcher call one counted from 0.
    auto reset = [&] {
        if (owned) launcher_reset_player_bindings(m, m->controller_player);
        else if (shell_services().reset_player_defaults) shell_services().reset_player_defaults(m, m->controller_player + 1);
        else launcher_reset_player_bindings(m, m->controller_player);
    };
    const int steps = count;
    // Auto Map advances at most one step per frame: once no capture is active and the pad is at
    // rest, it starts the next capture. Any end of a capture moves it on, while Escape stops the
    // whole sequence.
    if (g_auto_map_step >= 0 && g_auto_map_player == p) {
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true)) {
            g_auto_map_step = g_auto_map_player = -1;
        } else if (!m->capture_active) {
            const int pad = m->player_pad_index[p];
            // A button still held from the previous step would be taken for the next one, so a
            // gamepad has to be idle first. Keyboard mapping, a player without a pad and a host
            // without the idle check do not wait.
            const bool released = !pad || !pad_cells || !shell_services().gamepad_idle || shell_services().gamepad_idle(pad);
            if (released) {
                const int i = g_auto_map_step;
                // Reached only after the last capture has ended. With 12 buttons the step reads 12
                // while the twelfth is listening, and the following pass clears the sequence.
                if (i >= steps) {
                    g_auto_map_step = g_auto_map_player = -1;
                } else {
                    g_auto_map_step = i + 1;
                    // Follows grid_order directly, so a profile with a grid is mapped down each
                    // column rather than across the rows.
                    const int b = layout ? prof->grid_order[i] : i;
                    if (pad_cells) launcher_capture_binding(m, b);
                    else launcher_capture_key(m, b);
                }
            }
        }
        // Tested again because the code above may just have ended the sequence; the normal buttons
        // then return on the next frame.
        if (g_auto_map_step >= 0) {
            if (ui_button("Cancel Auto Map")) g_auto_map_step = g_auto_map_player = -1;
            ImGui::SameLine();
            if (ui_button("Reset to Defaults")) reset();
            // The step was advanced when its capture began, so the button being asked for is one
            // behind. Before the first capture starts this is -1, and button 0 is named instead.
            const int shown_step = g_auto_map_step - 1;
            const int b = shown_step >= 0 && shown_step < steps ? (layout ? prof->grid_order[shown_step] : shown_step) : 0;
            const int pad = m->player_pad_index[p];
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
            // Only arms the sequence. The branch above starts the first capture on the next frame,
            // after any capture already running has ended.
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

// The checkboxes work on local copies; the toggles change the model, and the next frame shows the
// result.
void zapper_section(LauncherModel* m, const LauncherTheme& theme) {
    if (!m->host.zapper_available) return;
    begin_auto_child("cfg_zapper", 0, true);
    ui_text_colored(theme_colour(theme, kColAccent), "ZAPPER (LIGHT GUN)");
    ImGui::Spacing();
    ui_text_colored(theme_colour(theme, kColMutedText), "The mouse is the Zapper: move to aim, left-click to fire.");
    ImGui::Dummy(ImVec2(0, 4));
    bool a = m->zapper_mouse != 0, b = m->zapper_crosshair != 0;
    if (ui_checkbox("Mouse acts as the Zapper", &a)) launcher_toggle_zapper_mouse(m);
    if (ui_checkbox("Show crosshair (hides the OS cursor)", &b)) launcher_toggle_zapper_option(m);
    end_auto_child();
}

// Lists the host's shortcuts with a key cell each and, when player 1's gamepad is connected, a
// controller cell. It depends on player 1 whichever player the page is configuring.
void shortcut_section(LauncherModel* m, const LauncherTheme& theme) {
    if (m->shortcut_count <= 0 || !m->host.shortcut_names) return;
    begin_auto_child("cfg_assist_binds", 0, true);
    const bool assist = m->host.assist_tools_available != 0;
    ui_text_colored(theme_colour(theme, kColHeading), assist ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS");
    ImGui::SameLine();
    ui_text_colored(theme_colour(theme, kColMutedText), assist ? "(global; requires Assist Tools)" : "(keyboard and controller)");
    const int c = player1_gamepad_connected(m);
    // c is added to the column count while just one extra column is set up and filled, so the code
    // relies on it being 0 or 1.
    if (ImGui::BeginTable("controller_assist_binds", 2 + c, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn("Action", 0, 1.1f);
        ImGui::TableSetupColumn("Keyboard", 0, 1.0f);
        if (c) ImGui::TableSetupColumn("Controller", 0, 1.0f);
        ImGui::TableHeadersRow();
        // Limited to 16 rows, whatever shortcut_count says.
        for (int i = 0; i < m->shortcut_count && i < 16; ++i) {
            ImGui::PushID(i);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ui_text(m->host.shortcut_names[i] ? m->host.shortcut_names[i] : "");
            ImGui::TableNextColumn();
            // Both cells of a row capture under the same index; capture_from_pad decides which of
            // them shows the listening text.
            const bool kc = m->capture_active && m->capture_shortcut && !m->capture_from_pad && m->capture_index == i;
            const int code = m->settings.shortcut_keys[i];
            const char* kname = code > 0 ? SDL_GetScancodeName(SDL_Scancode(code)) : "";
            // Keeps the ids of the row's two buttons apart even when they show the same text.
            ImGui::PushID("key");
            if (ui_button(kc ? "[ key... ]" : (kname && *kname ? kname : "(unbound)"), ImVec2(-1, 0)))
                launcher_capture_shortcut(m, i, 0);
            ImGui::PopID();
            if (c) {
                ImGui::TableNextColumn();
                char label[96];
                format_binding_label(m->settings.shortcut_pads[i], label, sizeof label);
                const bool pc = m->capture_active && m->capture_shortcut && m->capture_from_pad && m->capture_index == i;
                ImGui::PushID("pad");
                if (ui_button(pc ? "[ button... ]" : label, ImVec2(-1, 0))) launcher_capture_shortcut(m, i, 1);
                ImGui::PopID();
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    // Explains the missing controller column: either player 1 is set to a gamepad that is not
    // connected, or another input source is selected.
    if (!c)
        ui_text_colored(theme_colour(theme, kColMutedText),
                        m->settings.player_source[0] == 2 ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                                                          : "Controller shortcuts hidden: set Player 1's input source to a gamepad.");
    if (m->capture_active && m->capture_shortcut)
        ui_text_colored(theme_colour(theme, kColWarning), "Listening... (Esc cancels, Backspace unbinds)");
    end_auto_child();
}

}  // namespace

void draw_controller_page(LauncherModel* m, const LauncherTheme& theme) {
    // A player index outside 0 to 7 falls back to player 0, so the per-player arrays are not read
    // out of range.
    const int p = (m->controller_player >= 0 && m->controller_player < 8) ? m->controller_player : 0;
    // Asks for the pad names before source_section draws them, when a chosen gamepad has a GUID
    // but no name yet. The request is repeated each frame until the name is filled in.
    if (profile_is(m, "psx") && m->settings.player_source[p] == 2 && m->settings.player_guid[p][0] &&
        !m->player_pad_name[p][0] && shell_services().psx_refresh_pad_names)
        shell_services().psx_refresh_pad_names(m);
    source_section(m, theme, p);
    // The pak section appears only for players below the pak count: with a count of 2, players 0
    // and 1 get it.
    if (p < launcher_controller_pak_count(m)) {
        begin_auto_child("cfg_pak", 0, true);
        draw_section_header(hux_translate("CONTROLLER PAK"));
        ImGui::PushID(p);
        draw_pak_kind_combo(m, p, ImGui::GetContentRegionAvail().x);
        ImGui::PopID();
        end_auto_child();
    }
    mouse_section(m, theme, p);
    bindings_section(m, theme, p);
    zapper_section(m, theme);
    shortcut_section(m, theme);
}

// Draws the same page and then records it as the "controller_config" panel.
void draw_controller_config_panel(LauncherModel* m, const LauncherTheme& theme) {
    draw_controller_page(m, theme);
    ui_record("panel", "controller_config");
}

}  // namespace vantor::launcher
