// The lobby browser (screen 3) with its lobby list, PLAYERS ONLINE and SERVER CHAT; the "Join
// Lobby", "Join Direct", "Network Settings" and "Host Lobby" modals; the browser's footer bar.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "model/device_accessors.h"
#include "model/settings_accessors.h"
#include "pages/netplay/netplay_flow.h"
#include "pages/netplay/netplay_lobby.h"
#include "pages/netplay/netplay_sanitize.h"
#include "pages/netplay/network_settings.h"
#include "platform/moderation.h"
#include "shell/emoji_text.h"
#include "pages/netplay/netplay_pages.h"
#include "shell/online_pages.h"
#include "shell/widgets.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif

namespace vantor::launcher {
namespace {

using namespace netplay_ui;

// Lives outside the draw functions so that the chat box keeps its state from one frame to the
// next.
ChatBox g_server_chat;

// A plain function, so it can be handed to the join calls as a pointer. The service is looked up
// at each call, and -1 stands for a service that is not set.
int probe(char* out, size_t size) {
    const auto& svc = netplay_page_services();
    return svc.probe_bind_address ? svc.probe_bind_address(out, size) : -1;
}

// The pivot of 0.5 puts the window's middle, not its corner, on the viewport's centre: a 1280x720
// viewport at 0,0 gives 640,360. The position applies only when the window appears, so it can be
// dragged afterwards.
void centre_next() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2),
                            ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
}
// Opens the popup while its request flag is set; false when it is not showing.
bool modal(const char* title, uint8_t* request, float width = 0) {
    // The request flag decides whether the dialog shows, and the popup follows it. The check keeps
    // `OpenPopup` to the first frame of a request instead of repeating it while the dialog is up.
    if (*request && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    centre_next();
    // A height of 0 lets the window fit its content. With a fixed width the auto-resize flag is
    // dropped below, because it would size the width to the content too.
    if (width > 0) ImGui::SetNextWindowSize(ImVec2(width, 0));
    bool open = true;
    // When this returns false there is no popup to end. After a true result from `modal`, the
    // caller must call `ImGui::EndPopup` itself.
    if (!ImGui::BeginPopupModal(title, request ? &open : nullptr,
                                width > 0 ? 0 : ImGuiWindowFlags_AlwaysAutoResize)) {
        return false;
    }
    // The title bar's close button only changes `open`, so it is passed on to the flag here. The
    // next check then closes the popup, and does the same when other code cleared the flag since
    // the last frame.
    if (!open) *request = 0;
    if (!*request) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return false;
    }
    return true;
}

// Draws the lobby table and starts a join from a double-click or a row's button. `ops` must not be
// null: it is read here without a check, and `draw_lobby_browser` returns early when there is
// none.
void draw_lobby_list(LauncherModel* m, online::OnlineState& s, const CorvaneLauncherCNetplayOps* ops,
                     const LauncherTheme& t, const ImVec2& size) {
    begin_transparent_child("netplay_lobbies", size, 0, 0);
    text_col(t, kColHeading, "LOBBIES");
    if (s.lobby_status[0]) text_col(t, kColWarning, s.lobby_status);
    // The block list and browse mode are handed over before the lobbies are counted, so the count
    // and the rows are read with this frame's settings in place.
    online::netplay_sync_block_list(&s, ops, netplay_page_services().blocked_list);
    // Set again on each frame: mode 1 (LAN) stays 1 and any other mode becomes 2.
    if (ops->set_browse_mode) ops->set_browse_mode(ops->ctx, s.netplay_mode == 1 ? 1 : 2);
    const int count = online::lobby_count(ops);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 3));
    if (ImGui::BeginTable("netplay_lobby_table", 5,
                          ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY)) {
        // Keeps the header row in place while the lobbies scroll beneath it.
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableSetupColumn("Lobby", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Players", ImGuiTableColumnFlags_WidthFixed, 64);
        ImGui::TableSetupColumn("Spectators", ImGuiTableColumnFlags_WidthFixed, 82);
        ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 64);
        ImGui::TableSetupColumn("Join", ImGuiTableColumnFlags_WidthFixed, 80);
        ImGui::TableHeadersRow();
        if (count == 0) {
            ImGui::TableNextRow(0, 32);
            ImGui::TableSetColumnIndex(0);
            text("No lobbies yet - host one.");
        }
        const bool can_join = launcher_netplay_available(m) != 0;
        // Only the rows in view are fetched and drawn.
        ImGuiListClipper clip;
        // The clipper works out which rows are in view from one fixed height: the 32 of the
        // selectable plus the cell padding of 3 above and below, so 38. A change to the row height
        // or padding must be matched here, or the scrolling drifts from the rows.
        clip.Begin(count, 32 + ImGui::GetStyle().CellPadding.y * 2);
        while (clip.Step()) {
            for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
                CorvaneLauncherCNetplayLobby l;
                ImGui::TableNextRow(0, 32);
                // The row is begun before the fetch, so a lobby that can't be read leaves a blank
                // row and the number of rows still matches what the clipper was told. Skipping
                // before `PushID` also keeps the id stack balanced.
                if (!online::fetch_lobby(ops, i, &l)) continue;
                ImGui::PushID(i);
                ImGui::TableSetColumnIndex(0);
                // Remembered because the selectable moves the cursor on; the flag and name are
                // later drawn back over it.
                const ImVec2 row = ImGui::GetCursorPos();
                // The label is only an id, made unique by `PushID(i)`, so a lobby's name never
                // takes part in ids. The selectable covers the whole row, and the overlap flag
                // lets the Join button on top of it still take clicks.
                if (ImGui::Selectable("##lobby_row", s.selected_lobby == i,
                                      ImGuiSelectableFlags_SpanAllColumns |
                                          ImGuiSelectableFlags_AllowDoubleClick |
                                          ImGuiSelectableFlags_AllowItemOverlap,
                                      ImVec2(0, 32))) {
                    s.selected_lobby = i;
                    // Choosing a lobby drops the message about an earlier attempt. This comes
                    // before the join, which may write a new one.
                    s.lobby_status[0] = 0;
                    if (ImGui::IsMouseDoubleClicked(0)) online::netplay_join_lobby(m, &s, ops, probe);
                }
                // Centres the text in the 32-high row: a font size of 16 starts it 8 below the
                // row's top.
                ImGui::SetCursorPos(ImVec2(row.x, row.y + (32 - ImGui::GetFontSize()) / 2));
                draw_country_flag(t, l.country);
                char name[320];
                char shown[200];
                emoji_text_prepare(l.name[0] ? l.name : "Unnamed lobby", shown, sizeof shown);
                // The tags are added after the name is prepared and always fit: at most 199
                // characters of name and 21 of tags go into 320, so a long name can't push out
                // "[locked]".
                std::snprintf(name, sizeof name, "%s%s", shown,
                              l.kind == 1 ? (l.locked ? "  [ZER-Izer] [locked]" : "  [ZER-Izer]")
                                          : (l.locked ? "  [locked]" : ""));
                text(name);
                char cell[48];
                ImGui::TableSetColumnIndex(1);
                std::snprintf(cell, sizeof cell, "%d/%d", l.players, l.max_players);
                text(cell);
                ImGui::TableSetColumnIndex(2);
                if (l.spectators_allowed && l.max_spectators > 0) {
                    std::snprintf(cell, sizeof cell, "%d/%d", l.spectators, l.max_spectators);
                    text(cell);
                } else {
                    text_col(t, kColMutedText, "No");
                }
                ImGui::TableSetColumnIndex(3);
                // A negative latency means there is no figure, shown as a dash. An estimate is
                // muted and gets a tilde, so 45 reads "~45 ms" when estimated and "45 ms" when
                // not.
                if (l.latency_ms < 0) {
                    text_col(t, kColMutedText, "\xE2\x80\x94");
                } else if (l.latency_estimated) {
                    std::snprintf(cell, sizeof cell, "~%d ms", l.latency_ms);
                    text_col(t, kColMutedText, cell);
                } else {
                    std::snprintf(cell, sizeof cell, "%d ms", l.latency_ms);
                    text(cell);
                }
                ImGui::TableSetColumnIndex(4);
                // The offset is 8 - 14 = -6, so the button starts 6 left of the cell's content
                // edge. The 80 is the column's width, the 64 the button's and the 14 the cell
                // padding pushed above; they have to change together.
                ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (80 - 64) / 2.0f - 14);
                if (ui_button("Join", ImVec2(64, 24), can_join)) {
                    s.selected_lobby = i;
                    s.lobby_status[0] = 0;
                    online::netplay_join_lobby(m, &s, ops, probe);
                }
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    // Stands outside the table's `if` because the padding was pushed whether or not the table was
    // begun.
    ImGui::PopStyleVar();
    end_transparent_child();
}

void draw_players_online(LauncherModel* m, online::OnlineState& s, const CorvaneLauncherCNetplayOps* ops,
                         const LauncherTheme& t, float height) {
    begin_transparent_child("netplay_online", ImVec2(300, height), 0, 0);
    text_col(t, kColHeading, "PLAYERS ONLINE");
    ImGui::SameLine();
    // This is the full count from the service; blocked players are only left out below, while the
    // rows are drawn.
    const int count = online::online_player_count(ops);
    char n[24];
    std::snprintf(n, sizeof n, "%d", count);
    text_col(t, kColMutedText, n);
    tooltip("Players on the lobby server for this game.");
    if (count == 0) {
        text_col(t, kColMutedText, "Nobody else is online for this game.");
    } else {
        ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 3));
        if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY)) {
            ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn("Where", ImGuiTableColumnFlags_WidthFixed, 72);
            // Only the rows in view are fetched and drawn.
            ImGuiListClipper clip;
            // Each row is 26 plus the cell padding of 3 above and below, 32 in all; the clipper
            // needs this to match the rows drawn.
            clip.Begin(count, 26 + 6);
            while (clip.Step())
                for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
                    CorvaneLauncherCNetplayPlayer p;
                    ImGui::TableNextRow(0, 26);
                    if (!online::fetch_online_player(ops, i, &p)) continue;
                    // The player's own entry is never filtered, and one without an account id
                    // can't be looked up. A blocked player's row has already been begun, so it
                    // stays blank and the later rows keep their places.
                    if (!p.is_self && p.account_id[0] && moderation_is_blocked(p.account_id)) continue;
                    ImGui::PushID(i);
                    ImGui::TableSetColumnIndex(0);
                    draw_country_flag(t, p.country);
                    char name[128];
                    emoji_text_prepare(p.name[0] ? p.name : "Player", name, sizeof name);
                    // The player's own row gets no player menu and no moderation mark.
                    if (p.is_self) {
                        text_col(t, kColHeading, name);
                        ImGui::SameLine();
                        text_col(t, kColMutedText, "(you)");
                    } else {
                        text(name);
                        draw_player_menu(m, t, p.account_id, p.name, nullptr);
                        // Hiding is milder than blocking: a hidden player stays in the list with a
                        // mark, while a blocked one was skipped above.
                        if (p.account_id[0] && moderation_is_hidden(p.account_id)) {
                            ImGui::SameLine();
                            text_col(t, kColMutedText, "(ignored)");
                        }
                    }
                    ImGui::TableSetColumnIndex(1);
                    // `hosting` is looked at only for a player in a lobby, so everyone else reads
                    // "Browsing".
                    if (p.in_lobby) {
                        if (p.hosting)
                            text_col(t, kColOk, "Hosting");
                        else
                            text_col(t, kColText, "In lobby");
                        if (p.lobby_name[0]) tooltip(p.lobby_name);
                    } else {
                        text_col(t, kColMutedText, "Browsing");
                    }
                    ImGui::PopID();
                }
            ImGui::EndTable();
        }
        ImGui::PopStyleVar();
    }
    end_transparent_child();
    (void)s;
}

}  // namespace

// Draws one frame of the browser: `browser_frame` does its work first and may send the user to
// another screen, then the space left is shared out between the lobby list, the players column and
// the chat. Without netplay operations nothing is drawn.
void draw_lobby_browser(LauncherModel* m, const LauncherTheme& t) {
    const CorvaneLauncherCNetplayOps* ops = ops_of(m);
    if (!ops) return;
    online::OnlineState& s = netplay_state(m);
    if (online::browser_frame(m, &s, ops, netplay_page_services().settings_root) == 9) {
        // Returning here keeps the rest of the browser from being drawn on the frame in which the
        // screen changes.
        launcher_set_screen(m, 9);
        return;
    }
    draw_display_size_selector(m, t);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const bool online = s.netplay_mode != 1;
    // The column takes 300 plus a gap of 20. At the limit of 880 the list still gets 560; on a
    // narrower page the list has the full width and the column is dropped.
    const bool players_column =
        online && ops->online_player_count && ops->get_online_player && avail.x >= 880;
    // Chat needs all three of its operations and a live connection, so the panel goes away when
    // the connection drops.
    const bool chat = online && ops->send_server_chat && ops->server_chat_count &&
                      ops->get_server_chat_line && ops->is_connected && ops->is_connected(ops->ctx);
    const float gap = std::max(10.0f, ImGui::GetStyle().ItemSpacing.y * 2);
    float list_h = avail.y;
    // Makes room for the 230-high chat: 600 available with a gap of 10 leaves 358 for the list. At
    // 430 or less the list keeps the full height and the chat is placed below it.
    if (chat && avail.y > 430) list_h = avail.y - 230 - gap - 2;
    const float list_w = players_column ? avail.x - 320 : avail.x;
    draw_lobby_list(m, s, ops, t, ImVec2(list_w, list_h));
    if (players_column) {
        ImGui::SameLine(0, 20);
        draw_players_online(m, s, ops, t, list_h);
    }
    if (chat) {
        // `gap` is at least twice the item spacing, so this height can't turn negative.
        ImGui::Dummy(ImVec2(0, gap - ImGui::GetStyle().ItemSpacing.y));
        begin_transparent_child("netplay_server_chat", ImVec2(avail.x, 230), 0, 0);
        draw_lobby_chat(
            m, t, ops->ctx, ops->send_server_chat, ops->server_chat_count, ops->get_server_chat_line,
            "server_chat", "SERVER CHAT",
            "Everyone online for this game sees this \xE2\x80\x94 no history, only what is said while you "
            "are here.",
            "Message everyone playing this game\xE2\x80\xA6", "Server chat is not available right now.",
            &g_server_chat);
        end_transparent_child();
    }
}

namespace netplay_ui {

// Draws whichever join dialog is requested. Both share `join_password` and `lobby_status`, so text
// typed or a message raised in one can show in the other. Without operations the dialogs still
// draw, but their join buttons do nothing.
void draw_join_modals(LauncherModel* m, const LauncherTheme& t) {
    online::OnlineState& s = netplay_state(m);
    const CorvaneLauncherCNetplayOps* ops = ops_of(m);
    if (modal("Join Lobby", &s.join_password_open)) {
        text("Password");
        ImGui::SetNextItemWidth(320);
        ImGui::InputText("##join_password", s.join_password, sizeof s.join_password,
                         ImGuiInputTextFlags_Password);
        ui_record("input", "##join_password");
        if (s.lobby_status[0]) text_col(t, kColWarning, s.lobby_status);
        if (ui_button("Cancel", ImVec2(120, 0))) s.join_password_open = 0;
        ImGui::SameLine();
        if (ui_button("Join", ImVec2(120, 0)) && ops) online::netplay_join_with_password(m, &s, ops, probe);
        // Checked after both buttons, so Cancel or a join that cleared the flag closes the dialog
        // in this same frame. `EndPopup` is still due, because `modal` returned true.
        if (!s.join_password_open) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    if (modal("Join Direct", &s.join_direct_open)) {
        ImGui::PushTextWrapPos(460);
        wrapped(t, kColText,
                "Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh "
                "\xE2\x80\x94 hosts "
                "announce via UDP broadcast). The host must create with LAN/Direct IP Only checked and keep "
                "the waiting "
                "room open. Use their LAN IP on the same network, or their Public IP with UDP port-forwarded "
                "to the host "
                "PC. Online (Vessk) lobbies: join from the server list instead.");
        ImGui::PopTextWrapPos();
        text("Host IP");
        ImGui::SetNextItemWidth(280);
        ImGui::InputText("##join_direct_host", s.join_direct_host, sizeof s.join_direct_host);
        ui_record("input", "##join_direct_host");
        text("Port");
        ImGui::SetNextItemWidth(160);
        ImGui::InputText("##join_direct_port", s.join_direct_port, sizeof s.join_direct_port,
                         ImGuiInputTextFlags_CharsDecimal);
        ui_record("input", "##join_direct_port");
        text("Password (optional)");
        ImGui::SetNextItemWidth(280);
        ImGui::InputText("##join_direct_password", s.join_password, sizeof s.join_password,
                         ImGuiInputTextFlags_Password);
        ui_record("input", "##join_direct_password");
        if (s.lobby_status[0]) text_col(t, kColWarning, s.lobby_status);
        if (ui_button("Cancel", ImVec2(120, 0))) s.join_direct_open = 0;
        ImGui::SameLine();
        // Worked out after the inputs, so the button follows what was typed in this frame.
        const bool ok = online::direct_join_enabled(s);
        if (ui_button("Join Direct", ImVec2(140, 0), ok) && ops)
            online::netplay_join_direct(m, &s, ops, probe);
        // The reason is given only once a host has been typed; an empty field shows no complaint.
        if (!ok && s.join_direct_host[0]) {
            const std::string why = online::direct_join_problem(s.join_direct_host, s.join_direct_port);
            if (!why.empty()) tooltip(why.c_str());
        }
        if (!s.join_direct_open) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

// The field edits `lobby_server_url` in place, so Cancel has to go through
// `network_settings_cancel` and not just clear the flag.
void draw_network_settings_modal(LauncherModel* m, const LauncherTheme& t) {
    online::OnlineState& s = netplay_state(m);
    const CorvaneLauncherCNetplayOps* ops = ops_of(m);
    if (!modal("Network Settings", &s.network_settings_open, 520)) return;
    text_col(t, kColMutedText, "Lobby server URL");
    ImGui::SetNextItemWidth(440);
    // With this flag the call returns true only when Enter is pressed, not on each edit, so Enter
    // can act as Save.
    const bool enter = ImGui::InputText("##lobby_server_url", s.lobby_server_url, sizeof s.lobby_server_url,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
    ui_record("input", "##lobby_server_url");
    if (ui_button("Cancel", ImVec2(120, 0))) online::network_settings_cancel(&s, ops, ops != nullptr);
    ImGui::SameLine();
    const bool can = s.lobby_server_url[0] != 0;
    // The button stands first in the condition so that it is drawn on every frame; with `enter`
    // first, the frame in which Enter is pressed would skip it. An empty URL stops both ways of
    // saving.
    if ((ui_button("Save", ImVec2(120, 0), can) || (enter && can)))
        online::network_settings_save(&s, ops, ops != nullptr, netplay_page_services().settings_root);
    if (!s.network_settings_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// Draws the form for hosting a lobby. Most fields write straight into the shared state as they are
// edited, and `host_create_lobby` reads that state when the button is pressed. The dialog stays
// open until creation succeeds or the user leaves it.
void draw_host_lobby_dialog(LauncherModel* m, const LauncherTheme& t) {
    online::OnlineState& s = netplay_state(m);
    const CorvaneLauncherCNetplayOps* ops = ops_of(m);
    // Static, so the message of a failed attempt is still there on later frames. It is cleared
    // whenever the dialog is found closed, which lets the next opening start without it.
    static char status[160];
    if (!s.host_dialog_open) status[0] = 0;
    if (!modal("Host Lobby", &s.host_dialog_open, 520)) return;
    text_col(t, kColMutedText, "Lobby name");
    ImGui::SetNextItemWidth(430);
    ImGui::InputText("##host_lobby_name", s.host_lobby_name, sizeof s.host_lobby_name);
    ui_record("input", "##host_lobby_name");
    // Asks about the input just drawn, so no other widget may come between. The error goes away as
    // soon as the name is edited.
    if (ImGui::IsItemEdited())
        s.host_dialog_error[0] = 0;
    else if (s.host_dialog_error[0])
        wrapped(t, kColWarning, s.host_dialog_error, 430);

    const bool types = ops && ops->lobby_types_supported && ops->lobby_types_supported(ops->ctx);
    if (types) {
        // Read before the combo, so a newly picked type shows in the preview and note from the
        // next frame. A value other than 1 is shown as Standard.
        const int type = ops->lobby_type ? ops->lobby_type(ops->ctx) : 0;
        const char* names[2] = {"Standard \xE2\x80\x94 1 console, 2 players",
                                "ZER-Izer \xE2\x80\x94 2 consoles, 4 players"};
        text("Lobby Type");
        ImGui::SetNextItemWidth(220);
        if (ImGui::BeginCombo("##host_lobby_kind", names[type == 1 ? 1 : 0])) {
            for (int i = 0; i < 2; ++i)
                if (ImGui::Selectable(names[i], (type == 1) == (i == 1)) && ops->set_lobby_type)
                    ops->set_lobby_type(ops->ctx, i);
            ImGui::EndCombo();
        }
        ui_record("combo", "##host_lobby_kind");
        if (type == 1) text_col(t, kColMutedText, "P1/P2 on console A, P3/P4 on console B");
    }
    // Comes after the type combo, so the limits are worked out with a type picked in this frame
    // already set.
    online::HostPlayerLimits lim = online::host_player_limits(m, &s, ops, ops != nullptr);
    text("Max Players");
    ImGui::SetNextItemWidth(140);
    ImGui::BeginDisabled(lim.combo_disabled);
    char preview[8];
    std::snprintf(preview, sizeof preview, "%d", s.lobby_max_players);
    if (ImGui::BeginCombo("##host_max_players", preview)) {
        // The choices run from 2 to `combo_last`: a limit of 4 offers 2, 3 and 4, and one below 2
        // leaves the list empty.
        for (int n = 2; n <= lim.combo_last; ++n) {
            char item[8];
            std::snprintf(item, sizeof item, "%d", n);
            if (ImGui::Selectable(item, s.lobby_max_players == n)) {
                s.lobby_max_players = n;
                if (ops && ops->rollback_for_players) {
                    const int r = ops->rollback_for_players(ops->ctx, n);
                    // A negative answer leaves the rollback choice as it was; 0 turns it off and a
                    // positive one turns it on.
                    if (r >= 0) s.lobby_rollback = r != 0;
                }
            }
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    ui_record("combo", "##host_max_players", lim.combo_disabled);
    if (!lim.note.empty()) {
        ImGui::SameLine();
        text_col(t, kColMutedText, lim.note.c_str());
    }
    if (!lim.note_second.empty()) text_col(t, kColMutedText, lim.note_second.c_str());
    // Offered only when the lobby is not LAN-only and the setting can be both read and written.
    // The value is read from the operations each frame rather than kept here.
    if (!s.host_lan_only && ops && ops->spectators_allowed && ops->set_spectators_allowed) {
        bool spect = ops->spectators_allowed(ops->ctx) != 0;
        if (ui_checkbox("Allow Spectators", &spect)) ops->set_spectators_allowed(ops->ctx, spect ? 1 : 0);
        ImGui::SameLine();
        text_col(t, kColMutedText, "up to 4, on top of the players");
    }
    if (ImGui::BeginTable("##host_lan_conn", 2)) {
        ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300);
        ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        text("Advertised IP Address");
        ImGui::TableSetColumnIndex(1);
        text("Port");
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::SetNextItemWidth(-1);
        // With fewer than two addresses there is nothing to choose, so the address is shown in a
        // read-only field instead of a combo.
        if (s.local_address_count < 2) {
            ImGui::InputText("##host_ip", s.host_advertised_ip, sizeof s.host_advertised_ip,
                             ImGuiInputTextFlags_ReadOnly);
        } else if (ImGui::BeginCombo("##host_ip", s.host_advertised_ip)) {
            // Stops at 8 whatever the count says: a count of 12 lists the first 8.
            for (int i = 0; i < std::min(s.local_address_count, 8); ++i) {
                const CorvaneLauncherCNetplayAddress& a = s.local_addresses[i];
                char item[160];
                if (a.label[0])
                    std::snprintf(item, sizeof item, "%s (%s)", a.label, a.address);
                else
                    std::snprintf(item, sizeof item, "%s", a.address);
                // All the items share the id "##addr", so the index is what tells them apart.
                ImGui::PushID(i);
                // The item's text is drawn after an id-only selectable: labels come from the system.
                const bool pick = ImGui::Selectable("##addr", !std::strcmp(a.address, s.host_advertised_ip));
                ImGui::SameLine(0, 0);
                ImGui::TextUnformatted(item);
                ImGui::PopID();
                if (pick) {
                    // A pick sets both the address shown and the stored LAN address, then saves at
                    // once, so it is kept even if the dialog is cancelled.
                    online::copy_service_text(s.host_advertised_ip, sizeof s.host_advertised_ip, a.address);
                    online::copy_service_text(s.host_lan_ip, sizeof s.host_lan_ip, a.address);
                    online::save_network_settings(&s, netplay_page_services().settings_root);
                }
            }
            ImGui::EndCombo();
        }
        ui_record("input", "##host_ip");
        ImGui::TableSetColumnIndex(1);
        ImGui::SetNextItemWidth(-1);
        ImGui::InputText("##host_port", s.host_port, sizeof s.host_port, ImGuiInputTextFlags_CharsDecimal);
        ui_record("input", "##host_port");
        // Saves once when the field is left after a change, rather than writing the settings on
        // each key.
        if (ImGui::IsItemDeactivatedAfterEdit())
            online::save_network_settings(&s, netplay_page_services().settings_root);
        ImGui::EndTable();
    }
    text("Password (optional)");
    ImGui::SetNextItemWidth(430);
    ImGui::InputText("##host_password", s.host_password, sizeof s.host_password,
                     ImGuiInputTextFlags_Password);
    ui_record("input", "##host_password");
    if (ui_button("Cancel", ImVec2(120, 0))) {
        s.host_dialog_open = 0;
        status[0] = 0;
    }
    ImGui::SameLine();
    const bool can = online::host_create_enabled(m, s);
    // Tells a missing disc apart from other reasons for a disabled button, because only that case
    // gets the tooltip below.
    const bool disc_blocked = !launcher_netplay_available(m);
    if (ui_button("Create Lobby", ImVec2(150, 0), can)) {
        online::PortServices ports;
        ports.udp_port_free = netplay_page_services().udp_port_free;
        ports.find_free_port = netplay_page_services().find_free_port;
        // Success closes the dialog. On failure it stays open with the fields as typed, and
        // `status` is drawn beneath the buttons.
        if (online::host_create_lobby(m, &s, ops, ports, status, sizeof status,
                                      netplay_page_services().settings_root)) {
            s.host_dialog_open = 0;
            status[0] = 0;
        }
    }
    if (!can && disc_blocked)
        tooltip(s.disc_message[0] ? s.disc_message : "Mount the supported .cue dump for netplay.");
    if (status[0]) wrapped(t, kColWarning, status, 480);
    // Cancel and a successful creation both end up here, so the popup closes in the frame of the
    // click.
    if (!s.host_dialog_open) {
        status[0] = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Draws the browser's actions as a row of buttons, or as a menu when the window is narrow. The
// lambdas hold the actions so that both layouts behave alike. `ops` has to be set, since they call
// through it without a check.
void draw_browser_bar(LauncherModel* m, const LauncherTheme& t, float row_y) {
    online::OnlineState& s = netplay_state(m);
    const CorvaneLauncherCNetplayOps* ops = ops_of(m);
    const float left = ImGui::GetWindowContentRegionMin().x;
    const float right = ImGui::GetWindowContentRegionMax().x;
    const float width = right - left;
    const bool lan = s.netplay_mode == 1;
    const online::AutomatchButton am = online::automatch_button(ops);
    char am_label[80];
    emoji_text_prepare(am.label.c_str(), am_label, sizeof am_label);
    auto refresh = [&] {
        if (lan) {
            // The mode is set before the refresh so that the refresh runs for LAN.
            if (ops->set_browse_mode) ops->set_browse_mode(ops->ctx, 1);
            if (ops->refresh_lobbies) ops->refresh_lobbies(ops->ctx);
            s.lobby_connect_started = 1;
            s.lobby_status[0] = 0;
        } else {
            online::netplay_connect_lobby(&s, ops);
        }
        // The selection is an index into the list, and after a reload the same index may be
        // another lobby.
        s.selected_lobby = -1;
    };
    auto automatch_click = [&] {
        const int state = ops->automatch_state ? ops->automatch_state(ops->ctx) : 0;
        // State 1 means the player is already waiting, so the same button now leaves the queue.
        // Otherwise more than one queue opens the picker, and a single one is joined at once.
        if (state == 1) {
            if (ops->leave_automatch) ops->leave_automatch(ops->ctx);
        } else if (online::queue_count(ops) > 1) {
            s.automatch_picker_open = 1;
        } else {
            online::netplay_join_automatch(&s, ops, "");
        }
    };
    auto open_settings = [&] { online::network_settings_open(&s, ops, true); };
    const char* refresh_tip = "Reload server lobbies and rescan LAN/Direct IP";
    // The buttons need 690: 190 + 10 + 170 + 10 + 120 on the left and 190 on the right. At 708
    // that leaves 18 between the two groups; a wider button or another one needs a higher limit.
    if (width >= 708) {
        ImGui::SetCursorPos(ImVec2(left, row_y));
        if (draw_play_button("##np_host", "Host Lobby", ImVec2(190, 46), true, false))
            online::open_host_lobby_dialog(m, &s, ops);
        ImGui::SameLine(0, 10);
        if (ui_button("Network Settings", ImVec2(170, 46))) open_settings();
        ImGui::SameLine(0, 10);
        if (ui_button("Refresh", ImVec2(120, 46))) refresh();
        tooltip(refresh_tip);
        ImGui::SetCursorPos(ImVec2(right - 190, row_y));
        if (lan) {
            if (ui_button("Join Direct", ImVec2(190, 46))) s.join_direct_open = 1;
        } else {
            if (draw_play_button("##np_automatch", am_label, ImVec2(190, 46), am.enabled, false))
                automatch_click();
            tooltip(am.tooltip.c_str());
            if (ops->automatch_state && ops->automatch_state(ops->ctx) == 1) {
                char waiting[32];
                std::snprintf(waiting, sizeof waiting, "%d waiting", am.waiting);
                const float w = ImGui::CalcTextSize(waiting).x;
                // Centres the text under the 190-wide button, whose middle is 95 from the right
                // edge: text 60 wide starts 125 from it. It sits 2 below the button's height of
                // 46.
                ImGui::SetCursorPos(ImVec2(right - 95 - w / 2, row_y + 46 + 2));
                text_col(t, kColMutedText, waiting);
            }
        }
    } else {
        ImGui::SetCursorPos(ImVec2(left, row_y));
        if (ui_button("Actions##np_footer", ImVec2(160, 46))) ImGui::OpenPopup("##netplay_footer_menu");
        if (ImGui::BeginPopup("##netplay_footer_menu")) {
            // The child has a fixed size, so entries beyond its height scroll inside the menu.
            ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168));
            if (ui_selectable("Host Lobby", false)) online::open_host_lobby_dialog(m, &s, ops);
            if (ui_selectable("Network Settings", false)) open_settings();
            if (ui_selectable("Refresh", false)) refresh();
            tooltip(refresh_tip);
            if (lan) {
                if (ui_selectable("Join Direct", false)) s.join_direct_open = 1;
            } else {
                ImGui::PushID("automatch");
                // The item's id is fixed and its text is drawn after it, because the label changes
                // with the automatch state. A disabled item stays visible, so its tooltip can
                // still be attached.
                if (ImGui::Selectable("##am", false, am.enabled ? 0 : ImGuiSelectableFlags_Disabled) &&
                    am.enabled)
                    automatch_click();
                tooltip(am.tooltip.c_str());
                ImGui::SameLine(0, 0);
                text(am_label);
                ImGui::PopID();
            }
            ImGui::EndChild();
            ImGui::EndPopup();
        }
    }
}

}  // namespace netplay_ui
}  // namespace vantor::launcher
