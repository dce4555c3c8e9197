// The panel registry and the two layouts that place its panels: the dashboard (screen 0) and
// the settings page (screen 1).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "model/device_accessors.h"
#include "shell/online_pages.h"
#include "shell/pages.h"

namespace vantor::launcher {

// Taken from the window height at the top of draw_dashboard, before a tile is drawn, so tiles can
// read this frame's value.
float g_dashboard_height = 0;
// Every path that draws the game tile sets this just before the call and leaves it set afterwards,
// so a new path must assign it too. It becomes true in the wide layout without a save tile, where
// the left column has no auto height.
bool g_game_tile_fill_column = false;
// Raised just around the save tile's draw in the layout for three or more players and lowered
// straight after, so other layouts find it false.
bool g_dashboard_fill_height = false;
// Recomputed by draw_settings_page from the current width before its panels draw.
bool g_settings_two_column = true;

namespace {

bool identity_panel_visible(const LauncherModel* m) { return m->host.identity_panel != 0; }
// Save kind 2 shows the tile unconditionally. Kind 1 also needs a path or a path callback from the
// host, and other kinds, or no profile, hide it.
bool save_panel_visible(const LauncherModel* m) {
    if (!m->platform_profile) return false;
    const int kind = m->platform_profile->save_kind;
    return kind == 2 || (kind == 1 && (m->host.save_path || m->host.save_path_callback));
}
// One pak of a kind above 0 is enough to show the tile. A host that allows no paks is ruled out
// before the count is asked for.
bool tpak_panel_visible(const LauncherModel* m) {
    if (m->host.controller_pak_max <= 0) return false;
    for (int i = 0; i < launcher_controller_pak_count(m); ++i)
        if (launcher_controller_pak_kind(m, i) > 0) return true;
    return false;
}
bool input_panel_visible(const LauncherModel* m) {
    return launcher_has_multitap(m) || launcher_has_multitap_analog(m) || launcher_has_virtual_stylus(m);
}
bool system_panel_visible(const LauncherModel* m) { return launcher_bios_not_builtin(m) != 0; }
bool solar_panel_visible(const LauncherModel* m) { return m->host.solar_sensor != 0; }

}  // namespace

// The null id in the last row ends the table, since launcher_panel_by_id walks it without a count.
// A null visible function means the panel has no condition of its own. Row order does not decide
// drawing order: the dashboard asks for fixed ids, and the further settings panels follow the
// profile's list.
const LauncherPanel g_launcher_panels[] = {
    {"game", 0, 0, nullptr, draw_game_tile},
    {"controller", 0, 1, nullptr, draw_controller_tile},
    {"identity", 0, 1, identity_panel_visible, draw_identity_tile},
    {"save", 0, 2, save_panel_visible, draw_saves_tile},
    {"tpak", 0, 1, tpak_panel_visible, draw_tpak_tile},
    {"video", 1, 0, nullptr, draw_video_panel},
    {"audio", 1, 1, nullptr, draw_audio_panel},
    {"input", 1, 1, input_panel_visible, draw_input_panel},
    {"system", 1, 1, system_panel_visible, draw_system_panel},
    {"solar", 1, 1, solar_panel_visible, draw_solar_panel},
    {"hotkeys", 1, 2, nullptr, draw_hotkeys_panel},
    {"controller_config", 2, 2, nullptr, draw_controller_config_panel},
    {nullptr, 0, 0, nullptr, nullptr},
};

const LauncherPanel* launcher_panel_table() { return g_launcher_panels; }

const LauncherPanel* launcher_panel_by_id(const char* id) {
    if (!id) return nullptr;
    for (const LauncherPanel* p = g_launcher_panels; p->id; ++p)
        if (std::strcmp(p->id, id) == 0) return p;
    return nullptr;
}

// A null row counts as hidden, while a row with a null visible function counts as shown.
bool launcher_panel_visible(const LauncherPanel* row, const LauncherModel* model) {
    if (!row) return false;
    return !row->visible || row->visible(model);
}

// A panel is returned if the profile lists its id, the registry has a row for it and its visible
// function, if set, agrees. Each other case gives null, including a null list from a missing
// profile, so the layouts need to test just one pointer.
const LauncherPanel* find_launcher_panel(const char* const* ids, const char* id, const LauncherModel* model) {
    if (!ids || !id) return nullptr;
    bool listed = false;
    for (const char* const* p = ids; *p; ++p)
        if (std::strcmp(*p, id) == 0) listed = true;
    if (!listed) return nullptr;
    const LauncherPanel* row = launcher_panel_by_id(id);
    if (!row || (row->visible && !row->visible(model))) return nullptr;
    return row;
}

// Above 819 pixels the dashboard has two columns, with a 400 pixel left one for the game tile; at
// 819 or less the tiles stack. In the wide form a visible save tile decides how heights are
// shared, so the panels are looked up before a layout is chosen.
void draw_dashboard(LauncherModel* m, const LauncherTheme& theme, int window_width) {
    g_dashboard_height = ImGui::GetWindowHeight();
    const char* const* ids = m->platform_profile ? m->platform_profile->dashboard_panels : nullptr;
    const LauncherPanel* game = find_launcher_panel(ids, "game", m);
    const LauncherPanel* ctrl = find_launcher_panel(ids, "controller", m);
    const LauncherPanel* save = find_launcher_panel(ids, "save", m);
    const LauncherPanel* tpak = find_launcher_panel(ids, "tpak", m);
    const LauncherPanel* ident = find_launcher_panel(ids, "identity", m);
    const float gap = theme_metric(theme, kLabelGap);
    // Puts the gap in front of a panel and does nothing for null, so a hidden panel leaves no
    // empty space behind.
    auto spacer_and = [&](const LauncherPanel* p) {
        if (!p) return;
        ImGui::Dummy(ImVec2(0, gap));
        p->draw(m, theme);
    };
    if (window_width > 819) {
        const float avail_h = ImGui::GetContentRegionAvail().y;
        if (save) {
            if (game) {
                g_game_tile_fill_column = false;
                begin_transparent_child("dash_l", ImVec2(400, 0), kChildAutoHeight, 0);
                game->draw(m, theme);
                end_transparent_child();
                ui_record("child", "dash_l");
                if (!ctrl) return;
                ImGui::SameLine(0, gap);
            } else if (!ctrl) {
                // Together with the return in the branch above, this guarantees a non-null ctrl
                // for the rest of the save layout, where ctrl->draw is called without a test.
                return;
            }
            // With one or two players the right column grows with its content. From three players
            // on, the column gets a fixed height and the controller tile its own child, so a long
            // player list cannot push the save tile down.
            if (launcher_player_count(m) < 3) {
                begin_transparent_child("dash_r", ImVec2(ImGui::GetContentRegionAvail().x, 0), kChildAutoHeight, 0);
                ctrl->draw(m, theme);
                spacer_and(tpak);
                spacer_and(ident);
                spacer_and(save);
                end_transparent_child();
            } else {
                begin_transparent_child("dash_r", ImVec2(ImGui::GetContentRegionAvail().x, std::max(80.0f, avail_h)), 0,
                                        ImGuiWindowFlags_NoScrollbar);
                // Leaves 300 pixels and one gap below the controller child, but never makes it
                // shorter than 100. With 700 available and a gap of 10 it gets 390; with 380
                // available the sum gives 70, so it gets 100.
                begin_transparent_child("dash_ctrl",
                                        ImVec2(0, std::max(100.0f, ImGui::GetContentRegionAvail().y - 300 - gap)), 0, 0);
                ctrl->draw(m, theme);
                end_transparent_child();
                ui_record("child", "dash_ctrl");
                spacer_and(tpak);
                spacer_and(ident);
                ImGui::Dummy(ImVec2(0, gap));
                g_dashboard_fill_height = true;
                save->draw(m, theme);
                g_dashboard_fill_height = false;
                end_transparent_child();
            }
            ui_record("child", "dash_r");
            return;
        }
        if (game) {
            g_game_tile_fill_column = true;
            begin_transparent_child("dash_l", ImVec2(400, 0), 0, 0);
            game->draw(m, theme);
            end_transparent_child();
            ui_record("child", "dash_l");
            ImGui::SameLine(0, gap);
        }
        // The width is read after SameLine, so it is what remains to the right of the game column,
        // or the full width when no game tile was drawn.
        begin_transparent_child("dash_r", ImVec2(ImGui::GetContentRegionAvail().x, 0), 0, 0);
        if (ctrl) ctrl->draw(m, theme);
        spacer_and(tpak);
        spacer_and(ident);
        end_transparent_child();
        ui_record("child", "dash_r");
        return;
    }
    // Keeps the stack from starting with blank space when there is no game tile above the
    // controller.
    bool drew = false;
    if (game) {
        g_game_tile_fill_column = false;
        game->draw(m, theme);
        drew = true;
    }
    if (ctrl) {
        if (drew) ImGui::Spacing();
        ctrl->draw(m, theme);
    }
    // Same order as the right column of the wide layout, so resizing the window does not reorder
    // these tiles.
    for (const LauncherPanel* p : {tpak, ident, save})
        if (p) {
            ImGui::Spacing();
            p->draw(m, theme);
        }
}

void draw_settings_page(LauncherModel* m, const LauncherTheme& theme) {
    if (m->settings_note) {
        ImGui::TextDisabled("Changes are saved when you press Play or close the launcher.");
        ImGui::Spacing();
    }
    const float gap = theme_metric(theme, kLabelGap);
    const float half = (ImGui::GetContentRegionAvail().x - gap) / 2;
    const float needed = ImGui::CalcTextSize("Affine background smoothing").x + 150 + 3 * gap;
    // Two columns are used if half the width holds the sample label, 150 pixels and three gaps.
    // With 1000 available, a gap of 10 and a label 190 wide, half is 495 and needed is 370, so
    // both fit side by side.
    g_settings_two_column = half >= needed;
    const float col = g_settings_two_column ? half : ImGui::GetContentRegionAvail().x;
    const char* const* ids = m->platform_profile ? m->platform_profile->settings_panels : nullptr;
    const LauncherPanel* video = find_launcher_panel(ids, "video", m);
    const LauncherPanel* audio = find_launcher_panel(ids, "audio", m);
    const LauncherPanel* hotkeys = find_launcher_panel(ids, "hotkeys", m);
    const float left = ImGui::GetCursorPosX();
    const bool psx = m->platform_profile && std::strcmp(m->platform_profile->short_id, "psx") == 0;
    float video_bottom = ImGui::GetCursorPosY(), right_bottom = video_bottom, audio_x = left;
    if (video) {
        // Side by side, a panel is 240 high unless it reports that it grows. In a single column it
        // takes its natural height.
        const bool grow = !g_settings_two_column || video_panel_grows(m);
        begin_transparent_child("set_l", ImVec2(col, grow ? 0 : 240), grow ? kChildAutoHeight : 0, 0);
        video->draw(m, theme);
        end_transparent_child();
        ui_record("child", "set_l");
        // Turns the child's bottom edge from screen to window coordinates, which SetCursorPos
        // expects. A bottom of 500 in a window at 40, scrolled by 100, gives 560. It reads the
        // last submitted item, so no other item may come between the child's end and this line.
        video_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
    }
    if (audio) {
        if (g_settings_two_column && video) ImGui::SameLine(0, gap);
        else if (video) ImGui::SetCursorPos(ImVec2(left, video_bottom + gap));
        // Remembers where the audio column begins, so the further panels line up under it in both
        // layouts.
        audio_x = ImGui::GetCursorPosX();
        const bool grow = !g_settings_two_column || audio_panel_grows(m);
        begin_transparent_child("set_r", ImVec2(col, grow ? 0 : 240), grow ? kChildAutoHeight : 0, 0);
        audio->draw(m, theme);
        end_transparent_child();
        ui_record("child", "set_r");
        right_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
    }
    bool hotkeys_drawn = false, further = false;
    // Draws the remaining panels in the order of the profile's list; a null list skips the loop.
    for (const char* const* p = ids; p && *p; ++p) {
        const char* id = *p;
        if (!*id || !std::strcmp(id, "video") || !std::strcmp(id, "audio")) continue;
        const bool hk = !std::strcmp(id, "hotkeys");
        // Hotkeys join the audio column on psx alone. On other platforms they are left for the
        // last line of the function.
        if (hk && !psx) continue;
        const LauncherPanel* row = find_launcher_panel(ids, id, m);
        // The hotkeys row has column 2 in the registry, so it needs the exception to pass the
        // column test.
        if (!row || (row->column != 1 && !hk)) continue;
        if (audio) {
            char name[48];
            // ImGui tells children apart by name, so the panel id goes into it, as in
            // "set_r_system".
            std::snprintf(name, sizeof name, "set_r_%s", id);
            ImGui::SetCursorPos(ImVec2(audio_x, right_bottom + gap));
            begin_transparent_child(name, ImVec2(col, 0), kChildAutoHeight, 0);
            row->draw(m, theme);
            end_transparent_child();
            ui_record("child", name);
            right_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
            further = true;
        } else {
            row->draw(m, theme);
        }
        if (hk) hotkeys_drawn = true;
    }
    // The stacked panels were placed by hand, so the cursor is moved below the taller column
    // before hotkeys can follow. With bottoms at 400 and 520 and a gap of 10, it lands at 530.
    if (audio && further) ImGui::SetCursorPos(ImVec2(left, std::max(video_bottom, right_bottom) + gap));
    if (hotkeys && !hotkeys_drawn) hotkeys->draw(m, theme);
}

}  // namespace vantor::launcher
