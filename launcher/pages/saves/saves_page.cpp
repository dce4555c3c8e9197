// The dashboard's "save" panel and the save row: the game's password with its editor, and the
// battery save file with Import and Clear. The steps and texts come from the saves unit.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "pages/cards/card_host.h"
#include "model/device_accessors.h"
#include "pages/saves/save_row.h"
#include "pages/cards/card_pages.h"
#include "pages/mods/mods_screen.h"
#include "shell/online_pages.h"
#include "shell/pages.h"
#include "shell/picker_requests.h"
#include "shell/widgets.h"

namespace vantor::launcher {
namespace {

// Draws the save area of the dashboard from scratch each frame, reading the launcher model and
// handing button presses to the saves unit. The platform's save kind picks one of two paths: a
// grid of memory-card tiles, or a row with an optional password part and a battery line. The draw
// functions keep nothing between frames, so the editor state and the status text live here as
// globals, one of each for the whole launcher. The grid also shares the dashboard's fill-height
// flag, which it reads first and clears before it returns.
saves::PasswordEditor g_password_editor;
// The picker's callback writes here as well as Clear, so the buffer has to outlive the frame that
// opened the picker. An empty first byte hides the status line.
char g_save_status[512] = {};

float text_width(const std::string& s) { return ImGui::CalcTextSize(s.c_str()).x; }

// Takes whichever separator comes last, so "C:\saves/game.srm" gives "game.srm". A path without
// one is returned whole. The path must not be null; draw_battery_line turns null into "" first.
std::string base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    if (back && (!slash || back > slash)) slash = back;
    return slash ? slash + 1 : path;
}

// Asked only when a password row was drawn, to decide whether the battery line follows it.
bool has_battery_save(const LauncherModel* m) { return m->host.save_path || m->host.save_path_callback; }

void draw_password_row(LauncherModel* m, const LauncherTheme& theme) {
    // The record label wins over the text label, and an empty string counts as missing for both.
    const char* label = m->host.password_record_label && *m->host.password_record_label ? m->host.password_record_label
                        : m->host.password_text_label && *m->host.password_text_label ? m->host.password_text_label
                                                                                        : "Password";
    const float gap = theme_metric(theme, kItemGap);
    ImGui::AlignTextToFramePadding();
    ui_text_colored(theme_colour(theme, kColMutedText), label);
    ImGui::SameLine(0, theme_metric(theme, kWideGap));
    if (g_password_editor.editing) {
        // Leaves room for two 84-pixel buttons and two gaps: with 500 pixels left and a gap of 8
        // the field gets 500 - 168 - 16 = 316. The floor of 80 keeps it usable in a narrow panel.
        ImGui::SetNextItemWidth(std::max(80.0f, ImGui::GetContentRegionAvail().x - 168 - 2 * gap));
        ImGui::InputText("##pwedit", g_password_editor.buffer, sizeof g_password_editor.buffer);
        ui_record("input", "##pwedit");
        ImGui::SameLine(0, gap);
        // A press can end editing in the middle of the frame. The rest of this branch still draws,
        // and the plain row appears on the next frame.
        if (ui_button(hux_translate("Save"), ImVec2(84, 30))) saves::password_edit_save(m, &g_password_editor);
        ImGui::SameLine(0, gap);
        if (ui_button(hux_translate("Cancel"), ImVec2(84, 30))) saves::password_edit_cancel(&g_password_editor);
        if (g_password_editor.refusal[0]) {
            const ImVec4 warn = theme_colour(theme, kColWarning);
            ui_text_wrapped(g_password_editor.refusal, &warn);
        }
    } else {
        ImGui::AlignTextToFramePadding();
        if (m->password_text[0]) ui_text(m->password_text);
        else ui_text_colored(theme_colour(theme, kColMutedText), "(Not set)");
        // After the text the cursor already stands at the start of the next line, so its position
        // plus the available width is the right edge. Subtracting 84 places the button flush with
        // it.
        ImGui::SameLine(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - 84);
        if (ui_button(hux_translate("Edit"), ImVec2(84, 30))) saves::password_edit_begin(m, &g_password_editor);
    }
}

void draw_battery_line(LauncherModel* m, const LauncherTheme& theme) {
    const char* path = launcher_save_path(m);
    if (!path) path = "";
    const std::string name = base_name(path);
    // Without a path there is nothing to measure, and -1 stands for "no save". A file of zero
    // bytes still counts as a save and can be cleared.
    const int64_t size = *path ? launcher_file_size(path) : -1;
    const float gap = theme_metric(theme, kItemGap);
    ImGui::AlignTextToFramePadding();
    ui_text_colored(theme_colour(theme, kColMutedText), hux_translate("Save"));
    ImGui::SameLine(76);
    ImGui::AlignTextToFramePadding();
    if (size < 0) {
        ui_text_colored(theme_colour(theme, kColMutedText), "no save yet");
    } else {
        // What remains for the name after both buttons, their gap and the label gap: 400 pixels
        // with gaps of 8 and 12 leave 400 - 176 - 12 = 212.
        const float room = ImGui::GetContentRegionAvail().x - (gap + 168) - theme_metric(theme, kLabelGap);
        ui_text(saves::fit_save_name(name, room, text_width).c_str());
    }
    const char* refusal = saves::save_row_disabled_reason(m);
    ImGui::SameLine(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - 168 - gap);
    // Import needs a path to write to but no existing file, while Clear below needs the file
    // itself.
    const bool can_import = *path && !refusal;
    if (ui_button("Import", ImVec2(84, 30), can_import, refusal)) {
        request_file_picker(m, "Import SRAM save", {"*.srm", "*.sav"}, "Battery save (.srm .sav)",
                            [m](const char* chosen) {
                                // The callback holds the bare model pointer, so the model has to
                                // stay alive until the picker has answered.
                                saves::on_battery_save_picked(m, chosen, g_save_status, sizeof g_save_status);
                            });
    }
    ImGui::SameLine(0, gap);
    const bool can_clear = size >= 0 && !refusal;
    if (ui_button(hux_translate("Clear"), ImVec2(84, 30), can_clear, refusal))
        saves::save_row_clear(m, g_save_status, sizeof g_save_status);
    if (g_save_status[0]) {
        const ImVec4 muted = theme_colour(theme, kColMutedText);
        ui_text_wrapped(g_save_status, &muted);
    }
}

}  // namespace

// With a password and no battery save only the password row is drawn. Without a password the
// battery line is drawn even when no save path is set, and then reads "no save yet".
void draw_save_row(LauncherModel* m, const LauncherTheme& theme) {
    if (!m) return;
    const bool password = m->host.password_record_path || m->host.password_text_path;
    if (password) {
        draw_password_row(m, theme);
        if (!has_battery_save(m)) return;
        ImGui::Dummy(ImVec2(0, 4));
    }
    draw_battery_line(m, theme);
}

namespace {
// The memory-card slots in a grid of 300-pixel tiles, as many columns as fit.
void draw_memcard_grid(LauncherModel* m, const LauncherTheme& theme) {
    const int slots = m->platform_profile->save_slot_count;
    // A slot count other than 1 or 2 is requested as 2, and the launcher's answer is held to 0 to
    // 2.
    const int n = std::clamp(launcher_clamp_memory_card_count(m, slots == 1 || slots == 2 ? slots : 2), 0, 2);
    const bool quick = m->host.quick_mods_tile != 0;
    const int tiles = n + (quick ? 1 : 0);
    const float gap = theme_metric(theme, kItemGap);
    const float W = ImGui::GetContentRegionAvail().x;
    // Adding one gap to the width accounts for the last column having none after it: 620 pixels
    // with a gap of 8 give 628 / 308, so 2 columns.
    int c = std::clamp(int((W + gap) / (gap + 300)), 1, std::max(tiles, 1));
    // Only a single column may shrink, when the panel is narrower than 300 pixels.
    const float w = c == 1 ? std::min(W, 300.0f) : 300.0f;
    if (tiles == 0) {
        g_dashboard_fill_height = false;
        return;
    }
    // Tiles is at least 1 here thanks to the return above; std::clamp needs its upper bound to be
    // no lower than its lower one.
    const int columns = std::clamp(int((W + gap) / (gap + w)), 1, tiles);
    const float H = ImGui::GetContentRegionAvail().y;
    // Filling needs a request from the dashboard and more than 180 pixels of height. The flag
    // holds this decision while the tiles draw.
    const bool fill = g_dashboard_fill_height && H > 180;
    g_dashboard_fill_height = fill;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    for (int i = 0; i < tiles; ++i) {
        char outer[16], inner[16];
        std::snprintf(outer, sizeof outer, "mcc%d", i);
        std::snprintf(inner, sizeof inner, "mcp%d", i);
        // Indexes from n on are not card slots, so the extra tile must not reach
        // draw_memcard_slot.
        if (i >= n) {
            ImGui::BeginChild(outer, ImVec2(w, 250), false);
            ImGui::BeginChild(inner, ImVec2(0, 0), true);
            draw_quick_mods(m);
            ImGui::EndChild();
            ImGui::EndChild();
        } else if (fill) {
            // EndChild has to follow each BeginChild whatever it returned, so the result is not
            // tested.
            ImGui::BeginChild(outer, ImVec2(w, H), false);
            ImGui::BeginChild(inner, ImVec2(0, 0), true, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
            draw_memcard_slot(m, theme, i);
            ImGui::EndChild();
            ImGui::EndChild();
        } else {
            begin_auto_child(outer, w, false);
            begin_auto_child(inner, ImGui::GetContentRegionAvail().x, true);
            draw_memcard_slot(m, theme, i);
            end_auto_child();
            end_auto_child();
        }
        ui_record("panel", outer);
        if (i + 1 < tiles) {
            // With 3 tiles in 2 columns, tile 0 is followed by SameLine, tile 1 by a vertical gap,
            // and tile 2 by nothing.
            if ((i + 1) % columns != 0) ImGui::SameLine(0, gap);
            else ImGui::Dummy(ImVec2(0, gap));
        }
    }
    ImGui::PopStyleColor();
    g_dashboard_fill_height = false;
}

}  // namespace

void draw_saves_tile(LauncherModel* m, const LauncherTheme& theme) {
    if (!m) return;
    if (const CorvaneLauncherCCardService* table = launcher_card_service(m)) {
        const bool running = m->host.game_running != 0;
        const bool pressed = ui_button("Open Memory Card Manager", ImVec2(0, 0), !running,
                                       "Close the game before editing memory cards.");
        // The manager is not opened again while it is already showing.
        if (pressed && !card_manager_open() && !running) card_manager_open_for(m, table);
        ImGui::Spacing();
    }
    // A missing profile takes the save row, which also guarantees the grid a profile to read.
    if (!m->platform_profile || m->platform_profile->save_kind != 2) {
        begin_auto_child("save", ImGui::GetContentRegionAvail().x, true);
        draw_section_header(hux_translate("SAVES"));
        draw_save_row(m, theme);
        end_auto_child();
        ui_record("panel", "save");
        return;
    }
    draw_memcard_grid(m, theme);
}

}  // namespace vantor::launcher
