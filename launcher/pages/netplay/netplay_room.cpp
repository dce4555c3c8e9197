// The lobby room (screen 7): seats and spectators with drag and drop, swaps and kicks, the room
// chat, the "Swap seats?" and "Game ROM needed" modals, the Lobby Settings and Lobby Mods modals,
// and the room's footer bar with the host's PLAY.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "model/device_accessors.h"
#include "model/settings_accessors.h"
#include "pages/netplay/lobby_chat.h"
#include "pages/mods/mod_files.h"
#include "pages/netplay/netplay_flow.h"
#include "pages/netplay/netplay_lobby.h"
#include "pages/netplay/netplay_sanitize.h"
#include "platform/mod_memo.h"
#include "shell/builtin_browser.h"
#include "shell/emoji_text.h"
#include "shell/launch_guard.h"
#include "pages/mods/mods_screen.h"
#include "pages/netplay/netplay_pages.h"
#include "shell/online_pages.h"
#include "shell/picker_requests.h"
#include "shell/widgets.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif

namespace vantor::launcher {
namespace {

using namespace netplay_ui;

// Payload type shared by the drag source and the drop target in `member_rows`. The player and
// spectator tables use the same name, which is what lets a row be dragged from one table to the
// other. ImGui compares the string on drop, so both sides must keep using this constant.
constexpr const char* kSlotPayload = "NETPLAY_MEMBER_SLOT";

// Page state that has to outlive a frame; the view of the room itself is gathered again on each
// draw and is not kept here. `draw_lobby_room`, the modals and the footer bar share the single
// instance below.
struct RoomPage {
    ChatBox chat;
    online::SwapRequests swaps;
    // Set by "Later" in the "Game ROM needed" modal to keep it from coming back. Cleared as soon
    // as the launcher can play, and on leaving the lobby, so the next room asks again.
    bool rom_later = false;
    // False makes the next draw of the Lobby Settings modal ask `sync_lobby_settings` for a fresh
    // read. The footer's Settings button and `room_settings_unread` reset it; the modal sets it
    // after syncing.
    bool settings_loaded = false;
};
RoomPage g_room;

// The word for the game file in captions. A null model, a null noun and an empty noun all fall
// back to "ROM", so the result can go straight into a "%s".
const char* file_noun(const LauncherModel* m) {
    return m && m->host.file_noun && *m->host.file_noun ? m->host.file_noun : "ROM";
}
// Has to be called right before the window it is meant for, because ImGui applies the position to
// the next window begun. The 0.5 pivot puts the window's middle, not its corner, on the viewport's
// centre, and the Appearing condition leaves a window alone once it has been shown, so the user
// can move it.
void centre_next() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2),
                            ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
}

// Rows count from 0 and labels from 1: prefix "P" and row 0 give "P1".
std::string label_of(const char* prefix, int row) {
    return prefix + std::to_string(row + 1);
}

// A slice of the seat or spectator arrays of a `LobbyRoomView`. The pointers are borrowed, so the
// view must live until the table is drawn. The row index runs over the array, not over the drawn
// table: Console B starts at `first` 2 and therefore shows P3 and P4.
struct MemberTable {
    const CorvaneLauncherCNetplayMember* entries;
    const uint8_t* present;
    int first, rows;
    // The slot of `entries[0]`, not of `entries[first]`. Console B keeps 0 here although it starts
    // at index 2, which gives slots 2 and 3; adding `first` again would send kicks and moves to
    // the wrong member. For spectators it is the view's `spectator_base`: with a base of 8, index
    // 1 is slot 9 and is labelled S2.
    int32_t first_slot;
    bool spectators;
    const char* prefix;
};

// Fills an already open table of six columns, one row per seat, taken or not. Drops and kicks go
// straight to the service through `ops`, while the view stays the snapshot the caller gathered, so
// their effect shows only once the room is gathered again.
void member_rows(LauncherModel* m, const LauncherTheme& t, online::OnlineState& s,
                 const CorvaneLauncherCNetplayOps* ops, const online::LobbyRoomView& v,
                 const MemberTable& table) {
    for (int r = table.first; r < table.first + table.rows; ++r) {
        const CorvaneLauncherCNetplayMember& mem = table.entries[r];
        const bool present = table.present[r] != 0;
        const int32_t slot = table.first_slot + r;
        // The widgets below have the same ids in every row, and the slot tells them apart. A slot
        // is used instead of the member's name because peer text must not become an ImGui id.
        ImGui::PushID(int(slot));
        ImGui::TableNextRow(0, 42);
        ImGui::TableSetColumnIndex(0);
        // Kept because the row-high selectable below moves the cursor past itself. The drag handle
        // is later put back on this corner, and the grip lines are measured from it.
        const ImVec2 cell = ImGui::GetCursorScreenPos();
        // An invisible layer over the whole row that serves as the drop target; its click result
        // is not used. The overlap flag is needed so that the drag handle and the kick button,
        // drawn later on top of it, can still be hovered and pressed.
        ImGui::Selectable("##member_row_drop", false,
                          ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                          ImVec2(0, 42));
        // A drop target belongs to the item submitted last, so this block must stay directly after
        // the selectable. Moved below the handle, only the 28 pixel strip would accept drops.
        if (ImGui::BeginDragDropTarget()) {
            if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kSlotPayload)) {
                // The drop is passed on only when the payload decodes to a slot. Empty rows accept
                // drops as well, since a free seat is a valid destination; `drop_member` gets the
                // whole view to work out what the move means.
                int32_t from = -1;
                if (online::member_slot_from_payload(p->Data, p->DataSize, &from))
                    online::drop_member(&s, ops, v, from, slot);
            }
            ImGui::EndDragDropTarget();
        }
        // The host can drag any present member when the service can move members. Without that
        // right a player can drag only their own row, and only if the service offers taking a seat
        // or asking for a swap. An empty row is never draggable.
        const bool draggable = present && (mem.is_self ? (v.local_is_host && ops->move_member) ||
                                                             ops->take_seat || ops->request_seat_swap
                                                       : v.local_is_host && ops->move_member);
        ImGui::SetCursorScreenPos(cell);
        ImGui::InvisibleButton("##member_drag_handle", ImVec2(28, 42));
        ui_record("drag_handle", label_of(table.prefix, r).c_str(), !draggable);
        if (draggable && ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (draggable && ImGui::BeginDragDropSource()) {
            // ImGui copies the bytes, so pointing at a loop variable is fine. The size must remain
            // that of a 4-byte slot, because `member_slot_from_payload` takes nothing else.
            ImGui::SetDragDropPayload(kSlotPayload, &slot, sizeof slot);
            char preview[160];
            std::snprintf(preview, sizeof preview, "%s%d  %s  %s", table.prefix, r + 1, mem.name,
                          mem.is_host        ? "Host"
                          : table.spectators ? "Watching"
                                             : "Connected");
            ImGui::TextUnformatted(preview);
            ImGui::EndDragDropSource();
        }
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImU32 grip =
            ImGui::ColorConvertFloat4ToU32(theme_colour(t, draggable ? kColMutedText : kColBorder));
        for (int k = 0; k < 3; ++k) {
            // Three strokes around the middle of the 42 pixel row: y offsets 17, 21 and 25.
            const float y = cell.y + 21 - 4 + float(k) * 4;
            dl->AddLine(ImVec2(cell.x + 7, y), ImVec2(cell.x + 21, y), grip, 1.5f);
        }
        ImGui::TableSetColumnIndex(1);
        char label[16];
        std::snprintf(label, sizeof label, "%s%d", table.prefix, r + 1);
        text(label);
        ImGui::TableSetColumnIndex(2);
        if (present) {
            draw_country_flag(t, mem.country);
            char name[128];
            emoji_text_prepare(mem.name, name, sizeof name);
            text(name);
            // The menu attaches to the item drawn just before it, so this must directly follow the
            // name. It gets the name as received, not the copy prepared for drawing, and no
            // message id because the row is not a chat line.
            if (!mem.is_self) draw_player_menu(m, t, mem.account_id, mem.name, nullptr);
        } else {
            text_col(t, kColMutedText, table.spectators ? "Open seat" : "Open slot");
        }
        ImGui::TableSetColumnIndex(3);
        if (!present) {
            text_col(t, kColMutedText, "Waiting");
        } else {
            const char* tip = nullptr;
            // Declared outside the branches because `tip` may point into it until the tooltip call
            // at the end of the cell.
            char tipbuf[200];
            // The first matching state wins, so the order is a priority. A member with one missing
            // mod and two missing files shows "Needs mods"; the files show up only after the mods
            // are there. Both counts are ignored until `mods_known` is set, and a host in the
            // spectator table still reads "Host".
            if (mem.is_host) {
                text_col(t, kColOk, "Host");
            } else if (table.spectators) {
                text_col(t, kColMutedText, "Watching");
                tip = "Runs the match in sync. Its controllers do not reach the game.";
            } else if (mem.mods_known && mem.missing_mods > 0) {
                text_col(t, kColWarning, "Needs mods");
            } else if (mem.mods_known && mem.missing_files > 0) {
                text_col(t, kColWarning, "Needs files");
                std::snprintf(tipbuf, sizeof tipbuf, "Has to select: %s", mem.needed_files);
                tip = tipbuf;
            } else if (mem.ready) {
                text_col(t, kColOk, "Connected");
            } else {
                text_col(t, kColWarning, "Not ready");
                tip = "Has not selected their copy of the game yet.";
            }
            // The BIOS line is only a fallback: a state that already explains itself ("Watching",
            // "Needs files", "Not ready") keeps its own tooltip.
            if (!tip && mem.has_bios_info) {
                std::snprintf(tipbuf, sizeof tipbuf, "BIOS: %s%s",
                              mem.uses_openbios ? "OpenBIOS" : "SCPH-1001",
                              mem.has_scph_dump ? "" : " (no SCPH dump)");
                tip = tipbuf;
            }
            if (tip) tooltip(tip);
        }
        ImGui::TableSetColumnIndex(4);
        // A negative latency means no value to show, so it gets the same dash as an empty seat or
        // the local player. Zero is a real value and is drawn as "0 ms".
        if (!present || mem.is_self || mem.latency_ms < 0) {
            text_col(t, kColMutedText, "\xE2\x80\x94");
        } else {
            char ms[24];
            std::snprintf(ms, sizeof ms, "%d ms", mem.latency_ms);
            text(ms);
        }
        ImGui::TableSetColumnIndex(5);
        char boot[16];
        // Turns the UTF-8 emoji into the form the font can draw. The prepared text serves both as
        // the button caption and for measuring the greyed-out version below.
        emoji_text_prepare("\xF0\x9F\xA5\xBE", boot, sizeof boot);
        // The host's own row is excluded even for the host. The service gets the slot number
        // rather than the row number, so spectators are kicked through the same call.
        const bool can_kick = present && !mem.is_host && v.local_is_host && ops->kick_member;
        if (can_kick) {
            if (caption_button("##kick", boot, ImVec2(32, 32))) ops->kick_member(ops->ctx, slot);
            tooltip("Kick player");
        } else {
            const ImVec2 p0 = ImGui::GetCursorScreenPos();
            // Reserves the button's 32 by 32 space, so the column looks the same with and without
            // a working button. The draw-list calls that follow submit no item, so this dummy is
            // still the last item when the tooltip is set.
            ImGui::Dummy(ImVec2(32, 32));
            dl->AddRect(p0, ImVec2(p0.x + 32, p0.y + 32),
                        ImGui::ColorConvertFloat4ToU32(theme_colour(t, kColBorder)), 4);
            const ImVec2 ts = ImGui::CalcTextSize(boot);
            ImVec4 grey = theme_colour(t, kColMutedText);
            grey.w *= 0.5f;
            dl->AddText(ImVec2(p0.x + (32 - ts.x) / 2, p0.y + (32 - ts.y) / 2),
                        ImGui::ColorConvertFloat4ToU32(grey), boot);
            // Gives the first reason that holds: an empty seat, then a viewer who is not the host,
            // then the host's own row. What is left is a service without a kick operation.
            tooltip(!present           ? (table.spectators ? "Open seat" : "Open slot")
                    : !v.local_is_host ? "Only the host can kick"
                    : mem.is_host      ? "Cannot kick the host"
                                       : "Kick unavailable");
        }
        ImGui::PopID();
    }
}

// The column count here must agree with the indices 0 to 5 that `member_rows` selects. ImGui wants
// `EndTable` only after a `BeginTable` that returned true, hence the early return; a table that is
// clipped away is also not recorded.
void member_table(LauncherModel* m, const LauncherTheme& t, online::OnlineState& s,
                  const CorvaneLauncherCNetplayOps* ops, const online::LobbyRoomView& v, const char* id,
                  const MemberTable& table) {
    if (!ImGui::BeginTable(id, 6, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH)) return;
    ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
    ImGui::TableSetupColumn("Slot", ImGuiTableColumnFlags_WidthFixed, 40);
    ImGui::TableSetupColumn(table.spectators ? "Spectator" : "Player", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, 100);
    ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 72);
    ImGui::TableSetupColumn("Kick", ImGuiTableColumnFlags_WidthFixed, 56);
    ImGui::TableHeadersRow();
    member_rows(m, t, s, ops, v, table);
    ImGui::EndTable();
    ui_record("table", id);
}

// Shows one of two layouts: a LAN room gets the addresses and port that others need to join
// directly, any other room the lobby server and, if the service reports one, the match relay.
void draw_room_connection_info(LauncherModel* m, const LauncherTheme& t, online::OnlineState& s,
                               const CorvaneLauncherCNetplayOps* ops) {
    text_col(t, kColHeading, "ROOM");
    ImGui::Spacing();
    // Shows a value as a read-only field, so its text can still be selected and copied. ImGui
    // edits a writable buffer, hence the local copy, which cuts values at 255 characters. The
    // three background colours are equal so the field does not react to the mouse, and the pop
    // count must match the four pushes.
    auto readonly = [&](const char* id, const char* value, float width) {
        ImVec4 c = theme_colour(t, kColControl);
        c.x *= 0.65f, c.y *= 0.65f, c.z *= 0.65f;
        ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t, kColMutedText));
        ImGui::PushStyleColor(ImGuiCol_FrameBg, c);
        ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, c);
        ImGui::PushStyleColor(ImGuiCol_FrameBgActive, c);
        char buf[256];
        std::snprintf(buf, sizeof buf, "%s", value);
        ImGui::SetNextItemWidth(width);
        ImGui::InputText(id, buf, sizeof buf, ImGuiInputTextFlags_ReadOnly);
        ImGui::PopStyleColor(4);
        ui_record("readonly", buf);
    };
    if (s.room_is_lan) {
        const online::RoomConnection rc = online::room_connection_info(&s, ops, ops != nullptr);
        // Measured once, before the fields, because the remaining width changes as items are
        // placed. The address takes the width minus 104, which leaves the 8 pixel gap and the 96
        // pixel port field: at 480 that is 376 + 8 + 96.
        const float avail = ImGui::GetContentRegionAvail().x;
        text_col(t, kColMutedText, "LAN IP Address");
        ImGui::SameLine(avail - 96);
        text_col(t, kColMutedText, "Port");
        readonly("##lobby_ip", rc.host.c_str(), avail - 104);
        ImGui::SameLine(0, 8);
        readonly("##lobby_port", rc.port.c_str(), 96);
        ImGui::Spacing();
        text_col(t, kColMutedText, "Public IP Address");
        readonly("##lobby_public_ip", rc.public_address.c_str(), avail - ImGui::GetFrameHeight() - 8);
        ImGui::SameLine(0, 8);
        ui_button("?##public_ip_help", ImVec2(ImGui::GetFrameHeight(), ImGui::GetFrameHeight()));
        tooltip(
            "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, "
            "forward the "
            "Port shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. Remote "
            "friends Join "
            "Direct with your Public IP and that Port.\n3. Players on your local network can keep using the "
            "LAN IP "
            "Address.\n\nRouter menus differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open "
            "while "
            "they connect.");
    } else {
        text_col(t, kColMutedText, "Lobby Server");
        // Falls back in steps: the cleaned text from the service, then the server URL held in the
        // state, then a plain placeholder. Testing after the copy also covers service text of
        // which cleaning leaves nothing.
        char server[256] = {};
        if (ops && ops->lobby_server)
            online::copy_service_text(server, sizeof server, ops->lobby_server(ops->ctx));
        if (!server[0])
            std::snprintf(server, sizeof server, "%s",
                          s.lobby_server_url[0] ? s.lobby_server_url : "lobby server");
        readonly("##lobby_server", server, -1);
        char relay[200] = {};
        // The text is tested again after cleaning, since cleaning can leave it empty and the
        // heading would then stand over nothing.
        if (ops && ops->relay_text && ops->relay_text(ops->ctx, relay, int(sizeof relay))) {
            online::clean_text(relay, sizeof relay);
            if (relay[0]) {
                ImGui::Spacing();
                text_col(t, kColMutedText, "Match Relay");
                wrapped(t, kColText, relay);
            }
        }
    }
    (void)m;
}

// A whole-number field of 140 px with "-" and "+" (1.86's stepped number field asserts when it is
// typed into and then left by a click elsewhere). True when the value changed (clamped to
// lo..hi); `ended` when a typed edit finished.
bool frames_field(const char* id, int32_t* value, int lo, int hi, bool* ended) {
    // Keeps "##value", "-" and "+" of the delay field apart from those of the prediction field in
    // the same modal.
    ImGui::PushID(id);
    char buf[8];
    std::snprintf(buf, sizeof buf, "%d", *value);
    const float b = ImGui::GetFrameHeight();
    // The field gives up room for two square buttons and their gaps, so the whole control stays
    // 140 wide: with a frame height of 20 it is 92 + 4 + 20 + 4 + 20.
    ImGui::SetNextItemWidth(140 - 2 * (b + 4));
    bool changed = false;
    // Empty text leaves the old value, so the field can be cleared before typing. Other text is
    // clamped on each edit: with 2..20, typing "15" stores 2 after the "1" and 15 after the "5".
    // Text that is no number, such as a lone "-", parses as 0 and becomes the lower limit. At most
    // seven characters fit, so the conversion to 32 bits cannot overflow.
    if (ImGui::InputText("##value", buf, sizeof buf, ImGuiInputTextFlags_CharsDecimal) && buf[0]) {
        const int v = online::clamp_i32(int32_t(std::strtol(buf, nullptr, 10)), lo, hi);
        // An edit that clamps to the number already stored is not reported, which spares the
        // caller a pointless call to the service.
        changed = v != *value;
        *value = v;
    }
    *ended = ImGui::IsItemDeactivatedAfterEdit();
    // The deactivation query above refers to the last item, so it has to stay between the text
    // field and these buttons.
    ImGui::SameLine(0, 4);
    // The limit is tested before stepping, so a press at the lower end neither changes the value
    // nor reports a change. "+" does the same at the upper end.
    if (ImGui::Button("-", ImVec2(b, b)) && *value > lo) {
        --*value;
        changed = true;
    }
    ui_record("step", (std::string(id) + " -").c_str());
    ImGui::SameLine(0, 4);
    if (ImGui::Button("+", ImVec2(b, b)) && *value < hi) {
        ++*value;
        changed = true;
    }
    ui_record("step", (std::string(id) + " +").c_str());
    ImGui::PopID();
    return changed;
}

// The modal for host and guest alike; `host` decides whether the match settings can be edited.
// `lobby_settings_open` is the request and the ImGui popup follows it: set, the popup is opened
// here; cleared from elsewhere, the popup closes itself on its next draw.
void draw_lobby_settings(LauncherModel* m, const LauncherTheme& t, online::OnlineState& s,
                         const CorvaneLauncherCNetplayOps* ops, bool host) {
    const char* title = "Lobby Settings";
    if (s.lobby_settings_open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    centre_next();
    ImGui::SetNextWindowSize(ImVec2(520, 0));
    bool open = true;
    if (!ImGui::BeginPopupModal(title, &open)) return;
    // `BeginPopupModal` has returned true at this point, so this way out needs its own `EndPopup`.
    if (!open || !s.lobby_settings_open) {
        s.lobby_settings_open = 0;
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    draw_room_connection_info(m, t, s, ops);
    ImGui::Spacing();
    text_col(t, kColHeading, "MATCH SETTINGS");
    if (!host) {
        ImGui::SameLine(0, 0);
        text_col(t, kColMutedText, " (set by the host)");
    }
    ImGui::Spacing();
    // Runs on each draw of the open modal, but the last argument is true only on the first one
    // after a reset, which asks for the settings to be read afresh. Forcing it every frame would
    // work against the values being edited below.
    online::sync_lobby_settings(&s, ops, host, !g_room.settings_loaded);
    g_room.settings_loaded = true;
    // Covers everything down to the matching `EndDisabled` before the Close button. A guest
    // therefore sees the host's settings but cannot change them, and the inner disabled blocks can
    // only narrow this further.
    ImGui::BeginDisabled(!host);
    if (ops->connection_type_count && ops->get_connection_type && ops->connection_type) {
        // The limit must not exceed the size of `items` below.
        const int n = online::clamp_count(ops->connection_type_count(ops->ctx), 32);
        if (n > 0) {
            const int current = ops->connection_type(ops->ctx);
            CorvaneLauncherCNetplayConnectionType items[32];
            int got = 0;
            const char* preview = "Unsupported connection type";
            for (int i = 0; i < n; ++i) {
                CorvaneLauncherCNetplayConnectionType c{};
                // Entries that cannot be fetched are skipped and the rest are packed together, so
                // a position in `items` need not be the service's index. That is why the choice is
                // matched and sent by `id`.
                if (!ops->get_connection_type(ops->ctx, i, &c)) continue;
                online::sanitize(&c);
                items[got++] = c;
            }
            // If the current type is not among the fetched ones, the preview keeps saying that it
            // is unsupported instead of naming a wrong entry.
            for (int i = 0; i < got; ++i)
                if (items[i].id == current) preview = items[i].label;
            text("Connection type");
            if (ImGui::BeginCombo("##connection_type", preview)) {
                for (int i = 0; i < got; ++i) {
                    ImGui::PushID(i);
                    // The selectable has a fixed id and the label is drawn beside it as plain
                    // text, so a label containing "##" or "%" shows as it is and cannot disturb
                    // the ids.
                    const bool pick = ImGui::Selectable("##ct", items[i].id == current);
                    ImGui::SameLine(0, 0);
                    ImGui::TextUnformatted(items[i].label);
                    ImGui::PopID();
                    if (pick && ops->set_connection_type) ops->set_connection_type(ops->ctx, items[i].id);
                }
                ImGui::EndCombo();
            }
        }
    }
    text("Manual Input Delay");
    ImGui::SameLine();
    text_col(t, kColMutedText, "(frames)");
    // The state keeps the switch as a number while ImGui needs a bool, hence the copy. Toggling it
    // only updates the state; no service call is made here.
    bool manual_delay = s.manual_input_delay != 0;
    if (ImGui::Checkbox("##manual_input_delay", &manual_delay)) s.manual_input_delay = manual_delay;
    ui_record("checkbox", "##manual_input_delay", !host);
    tooltip(
        "Off (default): at match start the host sets input delay from the highest peer latency in the "
        "lobby.\n\n"
        "On: use the frame value to the right for every player.");
    ImGui::SameLine();
    ImGui::BeginDisabled(!manual_delay);
    bool delay_ended = false;
    // `frames_field` must come first in the condition: with the operation tested first, a service
    // without `set_input_delay` would make the field vanish. A change is sent at once, also while
    // typing, so intermediate clamped values reach the service.
    if (frames_field("##lobby_input_delay", &s.lobby_input_delay, 2, 20, &delay_ended) &&
        ops->set_input_delay)
        ops->set_input_delay(ops->ctx, s.lobby_input_delay);
    // Sends the final value once more when a typed edit ends, including edits whose last keystroke
    // left the number unchanged. The service can therefore get the same delay twice.
    if (delay_ended && ops->set_input_delay) ops->set_input_delay(ops->ctx, s.lobby_input_delay);
    ImGui::EndDisabled();
    ui_record("input", "##lobby_input_delay", !manual_delay || !host);
    ImGui::SameLine();
    ImGui::SmallButton("?##input_delay_help");
    tooltip(
        "Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D from "
        "max peer "
        "RTT (\xC2\xA7"
        "59/\xC2\xA7"
        "60 WAN-aware):\n  0\xE2\x80\x93"
        "50 ms \xE2\x86\x92 4, 50\xE2\x80\x93"
        "80 \xE2\x86\x92 5, "
        "80\xE2\x80\x93"
        "120 \xE2\x86\x92 7,\n  120\xE2\x80\x93"
        "160 \xE2\x86\x92 8, 160\xE2\x80\x93"
        "200 \xE2\x86\x92 9, 200+ "
        "\xE2\x86\x92 10.\nForced TURN floors at 6 (lobby RTT underestimates the relay path).\n\nWith "
        "delay-sync "
        "(Disable Rollback on), auto D covers one-way RTT at 60 Hz plus a 3-frame jitter pad:\n  D = "
        "ceil(RTT_ms / "
        "33.3) + 3  (min 3, max 20)\n\nToo low stalls when packets arrive late. Too high adds input lag for "
        "everyone.");
    text("Manual Input Prediction");
    ImGui::SameLine();
    text_col(t, kColMutedText, "(frames)");
    // Prediction has a meaning only with rollback, so its switch is locked in delay-sync. The
    // stored choice is kept and applies again when rollback returns.
    ImGui::BeginDisabled(!s.lobby_rollback);
    bool manual_pred = s.manual_input_prediction != 0;
    if (ImGui::Checkbox("##manual_input_prediction", &manual_pred)) s.manual_input_prediction = manual_pred;
    ImGui::EndDisabled();
    tooltip(
        "Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the "
        "frame value "
        "to the right.\n\nLocked when Disable Rollback is on (delay-sync).");
    ImGui::SameLine();
    // The number needs both rollback and the manual switch. A manual switch left on from before
    // does not unlock it in delay-sync.
    ImGui::BeginDisabled(!(s.lobby_rollback && manual_pred));
    bool pred_ended = false;
    if (frames_field("##lobby_input_prediction", &s.lobby_input_prediction, 2, 16, &pred_ended) &&
        ops->set_input_prediction)
        ops->set_input_prediction(ops->ctx, s.lobby_input_prediction);
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::SmallButton("?##input_prediction_help");
    tooltip(
        "How far ahead of the remote tip a peer may invent hold-last inputs before stalling "
        "(phase_lock).\n\nTip: "
        "prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D (clamped 6..16).\nManual: keep "
        "the same "
        "relationship unless you are deliberately tuning.\n\nOutside this window the fast peer freezes until "
        "the "
        "buffer refills; sustained freezes raise delay.");
    ImGui::EndDisabled();
    // Stands after `EndDisabled` so that guests can close the modal too. The flag and the popup
    // are cleared together: with the flag left set, the next frame would open the popup again.
    if (ui_button(hux_translate("Close"), ImVec2(120, 0))) {
        s.lobby_settings_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// The host's side of "Lobby Mods": every available feature with its switch, package and options.
void draw_host_mod_list(LauncherModel* m, const LauncherTheme& t, online::OnlineState& s,
                        const CorvaneLauncherCNetplayOps* ops, const CorvaneLauncherCModProvider* mp) {
    wrapped(t, kColMutedText, "Everyone in this lobby runs the mods you pick here.", 520);
    ImGui::BeginChild("##lobby_mod_list", ImVec2(520, 300), true);
    // A missing operation counts as no features, and the count is limited so that an absurd number
    // from the provider cannot stall the frame.
    const int n =
        mp->mod_feature_count ? online::clamp_count(mp->mod_feature_count(mp->context), 4096) : 0;
    int listed = 0;
    for (int i = 0; i < n; ++i) {
        CorvaneLauncherCModFeature f{};
        if (!mp->mod_get_feature || !mp->mod_get_feature(mp->context, i, &f)) continue;
        online::sanitize(&f);
        if (!mod_entry_available(mp, &f)) continue;
        ++listed;
        ImGui::PushID(i);
        // The checkbox works on a copy, and the provider stays the source of truth: each frame
        // reads the feature again. If the provider refuses the change, the box falls back to its
        // old state on the next frame and the error is reported.
        bool en = f.enabled != 0;
        if (ImGui::Checkbox("##en", &en) && mp->mod_set_feature_enabled) {
            // The lobby is told and missing files are asked for only after the provider accepted
            // the change. Turning a feature off tells the lobby too but asks for nothing.
            if (mp->mod_set_feature_enabled(mp->context, f.package_id, f.feature_id, en)) {
                if (ops->lobby_mods_changed) ops->lobby_mods_changed(ops->ctx);
                if (en) {
                    // The files the feature needs, one picker at a time.
                    online::ResourcePicker picker;
                    // Adapts the launcher's picker requests to the interface
                    // `prompt_missing_mod_resources` expects. The model pointer is captured by
                    // value, so the callbacks do not depend on this function's locals.
                    picker.file = [m](const std::string& title, const std::vector<std::string>& patterns,
                                      const std::string& filter, std::function<void(const char*)> done) {
                        request_file_picker(m, title.c_str(), patterns, filter.c_str(), std::move(done));
                    };
                    picker.folder = [m](const std::string& title, std::function<void(const char*)> done) {
                        request_folder_picker(m, title.c_str(), std::move(done));
                    };
                    // Messages go into `mod_status`, which `draw_lobby_mods` prints under the
                    // list.
                    online::prompt_missing_mod_resources(
                        m, picker, online::ModStatus{s.mod_status, sizeof s.mod_status}, f.package_id,
                        f.feature_id, 0);
                }
            } else {
                set_mod_operation_error(m);
            }
        }
        if (f.needs_attention) {
            ImGui::SameLine();
            text_col(t, kColWarning, "!");
            tooltip(f.status);
        }
        ImGui::SameLine();
        text(f.feature_name[0] ? f.feature_name : f.feature_id);
        if (f.package_name[0] || f.package_id[0] || f.package_version[0]) {
            ImGui::SameLine();
            char pk[200];
            std::snprintf(pk, sizeof pk, "(%s %s)", f.package_name[0] ? f.package_name : f.package_id,
                          f.package_version);
            text_col(t, kColMutedText, pk);
        }
        // `f` was fetched before the checkbox was handled, so the options of a feature that was
        // just switched on appear one frame later.
        if (f.enabled && f.option_count > 0 && mp->mod_get_feature_option) {
            ImGui::Indent(24);
            // At most 64 options are drawn per feature; one that claims 100 shows the first 64. An
            // option that cannot be fetched is skipped without ending the list.
            for (uint32_t k = 0; k < std::min<uint32_t>(f.option_count, 64); ++k) {
                CorvaneLauncherCModOption o{};
                if (!mp->mod_get_feature_option(mp->context, f.package_id, f.feature_id, int32_t(k), &o))
                    continue;
                online::sanitize(&o);
                ImGui::PushID(int(k));
                draw_mod_option(m, &f, &o);
                ImGui::PopID();
            }
            ImGui::Unindent(24);
        }
        ImGui::Separator();
        ImGui::PopID();
    }
    if (listed == 0)
        text_col(t, kColMutedText,
                 mod_list_count_available(mp) ? "No mods enabled \xE2\x80\x94 vanilla match."
                                              : "No mod features installed.");
    ImGui::EndChild();
}

// One entry of the host's plan: installed or not, its status, the download arrow and what the host runs.
void draw_plan_row(const LauncherTheme& t, online::OnlineState& s, const CorvaneLauncherCNetplayOps* ops, int i,
                   const CorvaneLauncherCNetplayModPlanEntry& e, bool downloadable) {
    // -2 is a failed download and 0 to 99 a running one in percent. The rest, including 100 and
    // the -1 used without the operation, shows the button instead of progress. `i` is the entry's
    // index in the plan, not the drawn row, because the caller leaves some entries out.
    const int state = ops->mod_download_state ? ops->mod_download_state(ops->ctx, i) : -1;
    text_col(t, e.installed ? kColOk : kColWarning, e.installed ? "OK" : "--");
    ImGui::SameLine();
    text(e.name[0] ? e.name : e.id);
    char line[260];
    // A failed download outranks the entry's own status, and the status outranks the plain
    // installed or not installed text.
    if (state == -2)
        std::snprintf(line, sizeof line, "%s  \xE2\x80\x94 download failed", e.version);
    else if (e.status[0])
        std::snprintf(line, sizeof line, "%s  \xE2\x80\x94 %s", e.version, e.status);
    else if (e.installed)
        std::snprintf(line, sizeof line, "%s", e.version);
    else
        std::snprintf(line, sizeof line, "%s  \xE2\x80\x94 not installed", e.version);
    // The size given to `strncat` is the room left for characters, without the terminator: a 240
    // character line in the 260 byte buffer can take 19 more.
    if (e.built_in) std::strncat(line, "  [built-in]", sizeof line - std::strlen(line) - 1);
    ImGui::SameLine();
    text_col(t, kColMutedText, line);
    const float sq = ImGui::GetFontSize() + 4;
    ImGui::SameLine(ImGui::GetContentRegionMax().x - sq);
    const char* shown_name = e.name[0] ? e.name : e.id;
    char tip[320];
    if (state >= 0 && state < 100) {
        ImGui::ProgressBar(float(state) / 100.0f, ImVec2(sq, sq), "");
        std::snprintf(tip, sizeof tip, "Downloading\xE2\x80\xA6 %d%%", state);
        tooltip(tip);
    } else if (downloadable) {
        if (ui_button("v##get", ImVec2(sq, sq))) {
            if (e.installed) {
                // Fetching again replaces the installed package with the host's code: ask first.
                open_mod_redownload_confirm(i, e);
            } else {
                // A package the player does not have replaces nothing, so its download starts
                // without a question.
                online::lobby_download_mod(&s, ops, i, e);
            }
        }
        if (e.installed)
            std::snprintf(tip, sizeof tip,
                          "Get %s %s from the host again (replaces your copy \xE2\x80\x94 use this "
                          "if the mod is "
                          "not working)",
                          shown_name, e.version);
        else
            std::snprintf(tip, sizeof tip, "Download %s %s from the host", shown_name, e.version);
        tooltip(tip);
    } else {
        ui_button("v##get", ImVec2(sq, sq), false);
        std::snprintf(tip, sizeof tip, "%s %s cannot be downloaded from the host in this build",
                      shown_name, e.version);
        tooltip(tip);
    }
    const char* runs = e.host_runs;
    // Draws one indented line per newline-separated part. "a\nbc" advances by 2, past the newline,
    // and then by 2 onto the terminator, which ends the loop. Skipping one more character after
    // the last part would run past the end of the text.
    while (*runs) {
        const char* nl = std::strchr(runs, '\n');
        const int len = nl ? int(nl - runs) : int(std::strlen(runs));
        ImGui::Indent(24);
        char hr[420];
        std::snprintf(hr, sizeof hr, "host runs: %.*s", len, runs);
        wrapped(t, kColMutedText, hr);
        ImGui::Unindent(24);
        runs += len + (nl ? 1 : 0);
    }
}

// The guest's lines about missing mods: why, Download All (or why not) and the last transfer error.
void draw_missing_mods(const LauncherTheme& t, online::OnlineState& s, const CorvaneLauncherCNetplayOps* ops,
                       int missing, int progress, bool downloadable, bool image_problem) {
    char line[120];
    std::snprintf(line, sizeof line, "%d mod(s) unavailable. The match cannot start until they are.",
                  missing);
    text_col(t, kColWarning, line);
    // Shown in addition to the download controls, because other missing mods may still be worth
    // fetching.
    if (image_problem)
        wrapped(t, kColWarning,
                "One or more mods target a different dump of this game than yours. Downloading will "
                "not help "
                "\xE2\x80\x94 the host and you need the same disc image.",
                520);
    if (downloadable) {
        char help[400];
        std::snprintf(
            help, sizeof help,
            "Download All fetches the %d missing mod(s) one after another; the arrow beside a row "
            "fetches just that one. Downloading runs the host's code on your machine \xE2\x80\x94 "
            "only "
            "accept mods from a host you trust.",
            missing);
        wrapped(t, kColMutedText, help, 520);
        // Only 0 to 99 counts as a transfer in progress. At -1 or 100 the download button is back,
        // so a finished batch that still left something missing can be started again.
        if (progress >= 0 && progress < 100) {
            ImGui::ProgressBar(float(progress) / 100.0f, ImVec2(320, 0));
            ImGui::SameLine();
            if (ui_button("Cancel", ImVec2(100, 0)) && ops->cancel_downloads)
                ops->cancel_downloads(ops->ctx);
        } else if (ui_button(missing == 1 ? "Download" : "Download All", ImVec2(200, 0))) {
            online::lobby_download_all(&s, ops);
        }
    } else {
        wrapped(t, kColMutedText,
                "This build cannot download mods from the host yet. Install them yourself to play. "
                "You can "
                "stay in the lobby \xE2\x80\x94 the match simply will not start until every player "
                "has them.",
                520);
    }
    char err[256] = {};
    // The error is shown whether or not downloads are possible. It comes from the service, so it
    // is cleaned first, and nothing is drawn if cleaning leaves it empty.
    if (ops->transfer_error && ops->transfer_error(ops->ctx, err, int(sizeof err))) {
        online::clean_text(err, sizeof err);
        if (err[0]) {
            char line2[300];
            std::snprintf(line2, sizeof line2, "Transfer failed: %s", err);
            text_col(t, kColWarning, line2);
        }
    }
}

// A guest's side of "Lobby Mods": the host's plan and what this player still lacks.
void draw_guest_mod_plan(const LauncherTheme& t, online::OnlineState& s, const CorvaneLauncherCNetplayOps* ops,
                         const CorvaneLauncherCModProvider* mp) {
    wrapped(t, kColMutedText,
            "The host picks this lobby's mods. You will run this set when the match starts.", 520);
    const int count = online::plan_count(ops);
    // A negative count is treated as nothing missing. The number comes from the service and not
    // from the rows, so it also covers entries the list below leaves out or fails to fetch.
    const int missing = ops->missing_mod_count ? std::max(0, ops->missing_mod_count(ops->ctx)) : 0;
    const int progress = ops->download_progress ? ops->download_progress(ops->ctx) : -1;
    const bool downloadable = ops->can_download_mods && ops->can_download_mods(ops->ctx);
    bool image_problem = false;
    ImGui::BeginChild("##lobby_plan_list", ImVec2(520, 260), true);
    for (int i = 0; i < count; ++i) {
        CorvaneLauncherCNetplayModPlanEntry e;
        if (!online::fetch_plan_entry(ops, i, &e)) continue;
        // A peer's id meets the catalog only as a plain name.
        if (e.installed && online::is_plain_name(e.id) && !mod_list_allows(mp, e.id)) continue;
        // Looks for the word in the status text, case-sensitively, and only for entries that are
        // not installed. The whole plan is scanned before `draw_missing_mods` runs, so one such
        // entry is enough to show the hint.
        if (!e.installed && std::strstr(e.status, "image")) image_problem = true;
        ImGui::PushID(i);
        draw_plan_row(t, s, ops, i, e, downloadable);
        ImGui::PopID();
    }
    ImGui::EndChild();
    if (missing > 0) {
        draw_missing_mods(t, s, ops, missing, progress, downloadable, image_problem);
    } else if (count > 0) {
        text_col(t, kColOk, "You have every mod this lobby needs.");
    } else {
        text_col(t, kColMutedText, "The host has not enabled any mods \xE2\x80\x94 vanilla match.");
    }
}

// Works like the settings modal: `lobby_mods_open` is the request and the popup follows it.
// Without a mod provider there is nothing to draw, even if the flag is set.
void draw_lobby_mods(LauncherModel* m, const LauncherTheme& t, online::OnlineState& s,
                     const CorvaneLauncherCNetplayOps* ops, bool host) {
    const CorvaneLauncherCModProvider* mp = m->mod_provider;
    const char* title = "Lobby Mods";
    if (!mp) return;
    // The modal is not opened while the built-in file browser is up. The flag stays set meanwhile,
    // so the modal returns by itself once the browser has closed.
    if (s.lobby_mods_open && !ImGui::IsPopupOpen(title) && !g_builtin_browser.open) ImGui::OpenPopup(title);
    centre_next();
    bool open = true;
    if (!ImGui::BeginPopupModal(title, &open, ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (!open || !s.lobby_mods_open) {
        s.lobby_mods_open = 0;
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    if (host) draw_host_mod_list(m, t, s, ops, mp);
    else draw_guest_mod_plan(t, s, ops, mp);
    if (s.mod_status[0]) wrapped(t, kColWarning, s.mod_status, 520);
    if (ui_button("Close", ImVec2(120, 0))) {
        s.lobby_mods_open = 0;
        ImGui::CloseCurrentPopup();
    }
    // The confirmation before a package is replaced by the host's copy (nested in this modal).
    draw_mod_redownload_confirm(&s, ops);
    ImGui::EndPopup();
}

}  // namespace

// The order at the top matters. Polling comes first so that the error, readiness and match checks
// see this frame's service state; a settled match is handled before the lobby test, so it launches
// even if the lobby is already reported as ended. Only then is the room gathered and drawn.
void draw_lobby_room(LauncherModel* m, const LauncherTheme& t) {
    const CorvaneLauncherCNetplayOps* ops = ops_of(m);
    if (!ops) return;
    online::OnlineState& s = netplay_state(m);
    draw_display_size_selector(m, t);
    if (ops->poll) ops->poll(ops->ctx);
    online::lobby_error_text(&s, ops);
    // Sent every frame, so the readiness others see follows the game file without a separate
    // button: it turns to 0 again if the launcher can no longer play.
    if (ops->set_local_ready) ops->set_local_ready(ops->ctx, launcher_can_play(m) ? 1 : 0);
    if (ops->match_ready && ops->match_ready(ops->ctx)) online::netplay_launch_match(m, &s, ops);
    // A service that cannot report lobby membership is taken to be in a room only if the room is a
    // LAN one.
    const bool in_lobby = ops->in_lobby ? ops->in_lobby(ops->ctx) != 0 : s.room_is_lan != 0;
    if (!in_lobby) {
        text_col(t, kColMutedText, "Leaving lobby\xE2\x80\xA6");
        return;
    }
    online::LobbyRoomView v;
    online::gather_lobby_room(m, &s, ops, &v);
    // With the game file in place, the files the lobby's mods need from the player's own copies.
    if (m->rom_loaded) draw_missing_mod_files_modal(m, t, ops, v.local_is_host);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // From 920 up, seats and chat stand side by side: 400 is set aside for the 20 gap and the 380
    // wide chat, so a width of 1000 gives 600 + 20 + 380. Below that they are stacked, with the
    // chat at a fixed height of 320.
    const bool wide = avail.x >= 920;
    if (wide)
        begin_transparent_child("lobby_seats", ImVec2(avail.x - 400, avail.y), 0, 0);
    else
        begin_auto_child("lobby_seats", avail.x, false);
    text_col(t, kColHeading, "PLAYERS");
    ImGui::SameLine(0, 0);
    char seated[48];
    std::snprintf(seated, sizeof seated, "  %d / %d seated", v.seated, v.seat_count);
    text_col(t, kColMutedText, seated);
    if (s.lobby_status[0]) wrapped(t, kColWarning, s.lobby_status);
    // Lobby type 1 shows the same seat array as two tables of up to two rows. Seat numbers and
    // slots are the same as in the single table; only the grouping differs.
    const bool zer = ops->lobby_type && ops->lobby_type(ops->ctx) == 1;
    if (zer) {
        text_col(t, kColAccent, "ZER-Izer lobby");
        ImGui::SameLine(0, 0);
        text_col(t, kColMutedText, " \xE2\x80\x94 two linked consoles, 2 players each");
        text("Console A \xE2\x80\x94 Players 1 & 2");
        member_table(m, t, s, ops, v, "lobby_players_a",
                     {v.seats, v.seat_present, 0, std::min(2, v.seat_count), 0, false, "P"});
        if (v.seat_count > 2) {
            text("Console B \xE2\x80\x94 Players 3 & 4");
            // With three seats this table gets one row: min(2, 3 - 2) = 1.
            member_table(m, t, s, ops, v, "lobby_players_b",
                         {v.seats, v.seat_present, 2, std::min(2, v.seat_count - 2), 0, false, "P"});
        }
        // True when neither seat 3 nor seat 4 is taken. The count is tested before the last seat,
        // so a three-seat room looks at seat 3 alone. With four seats, a player in P4 only is
        // enough to hide the line.
        if (v.seat_count < 3 || (!v.seat_present[2] && (v.seat_count == 3 || !v.seat_present[3])))
            text_col(t, kColMutedText,
                     "Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race.");
    } else {
        if (v.spectator_count > 0) text("Players");
        member_table(m, t, s, ops, v, "lobby_players",
                     {v.seats, v.seat_present, 0, v.seat_count, 0, false, "P"});
    }
    if (v.spectator_count > 0) {
        text("Spectators");
        member_table(m, t, s, ops, v, "lobby_spectators",
                     {v.spectators, v.spectator_present, 0, v.spectator_count, v.spectator_base, true, "S"});
        // Explains the unusual case of a host who is not playing. A room has one host, so the
        // search stops at the first match.
        for (int i = 0; i < v.spectator_count; ++i) {
            if (!v.spectator_present[i] || !v.spectators[i].is_host) continue;
            wrapped(t, kColMutedText,
                    v.spectators[i].is_self ? "You are hosting from the spectator table: you keep save "
                                              "states and the host controls; your "
                                              "controller is not in the game."
                                            : "The host is spectating and still runs the match.");
            break;
        }
    }
    // State 1 is a request still waiting. A refusal (-1) stays visible until the player presses
    // OK, while state 2 is cleared at once without a message, since no answer is needed from the
    // player.
    const int swap_state = ops->swap_request_state ? ops->swap_request_state(ops->ctx) : 0;
    if (swap_state == 1) {
        text_col(t, kColMutedText, "Waiting for the other player to accept the seat swap\xE2\x80\xA6");
    } else if (swap_state == -1) {
        text_col(t, kColWarning, "That player kept their seat.");
        ImGui::SameLine();
        if (ImGui::SmallButton("OK##swapres") && ops->clear_swap_result) ops->clear_swap_result(ops->ctx);
    } else if (swap_state == 2 && ops->clear_swap_result) {
        ops->clear_swap_result(ops->ctx);
    }
    // The text depends on the current time and is empty when there is nothing to show, so the line
    // disappears without being cleared here.
    const std::string declining = online::swap_decline_text(g_room.swaps, now());
    if (!declining.empty()) text(declining.c_str());
    if (v.local_is_host && (ops->move_member || ops->kick_member))
        text_col(t, kColMutedText,
                 v.spectator_count > 0
                     ? "Drag a row to move a player; drag between the tables to move somebody in or "
                       "out of play."
                     : "Drag a row to move a player to another seat.");
    // Must take the same branch as the begin call above; `wide` is computed once so that the pair
    // cannot differ within a frame.
    if (wide)
        end_transparent_child();
    else
        end_auto_child();
    if (wide) ImGui::SameLine(0, 20);
    const float side_h = wide ? avail.y : 320;
    begin_transparent_child("lobby_side", ImVec2(wide ? 380 : avail.x, side_h), 0, 0);
    // Chat needs all three operations; with one missing, the room says so instead of showing a box
    // that works halfway. The draft and scroll state live in `g_room.chat` and so survive between
    // frames.
    if (ops->send_lobby_chat && ops->lobby_chat_count && ops->get_lobby_chat_line) {
        draw_lobby_chat(m, t, ops->ctx, ops->send_lobby_chat, ops->lobby_chat_count, ops->get_lobby_chat_line,
                        "lobby_chat", "CHAT", "Say hello \xE2\x80\x94 everyone in the room sees this.",
                        "Message the lobby\xE2\x80\xA6", "Chat is not available in this room.", &g_room.chat);
    } else {
        text_col(t, kColHeading, "CHAT");
        text_col(t, kColMutedText, "This build does not have lobby chat.");
    }
    end_transparent_child();
    draw_room_modals(m, t);
}

namespace netplay_ui {

// Reads nothing itself. The reload happens the next time the Lobby Settings modal is drawn.
void room_settings_unread() {
    g_room.settings_loaded = false;
}

void draw_room_modals(LauncherModel* m, const LauncherTheme& t) {
    const CorvaneLauncherCNetplayOps* ops = ops_of(m);
    if (!ops) return;
    online::OnlineState& s = netplay_state(m);
    // Asked from the service directly, since no room view is gathered here. Without the operation
    // the player is treated as a guest and cannot edit anything.
    const bool host = ops->is_host && ops->is_host(ops->ctx);
    draw_lobby_settings(m, t, s, ops, host);
    draw_lobby_mods(m, t, s, ops, host);
    // "Swap seats?"
    if (!ImGui::IsPopupOpen("Swap seats?") && online::poll_swap_request(&g_room.swaps, ops, now()))
        ImGui::OpenPopup("Swap seats?");
    centre_next();
    if (ImGui::BeginPopupModal("Swap seats?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        char line[160];
        std::snprintf(line, sizeof line, "%s wants to swap seats with you.", g_room.swaps.name);
        text(line);
        // The check above stops polling while this popup is open, so the name and slot stay those
        // of the request being answered and no newer one is fetched under the player's cursor.
        const int slot = g_room.swaps.slot;
        if (slot >= 0) {
            const int spect = ops->room_has_spectators && ops->room_has_spectators(ops->ctx)
                                  ? (ops->spectator_slot_count ? ops->spectator_slot_count(ops->ctx) : 0)
                                  : 0;
            const int base = ops->spectator_base_slot ? ops->spectator_base_slot(ops->ctx) : 0;
            // Slots from the spectator base upwards are watchers, if the room has any. With a base
            // of 8, slot 2 reads as P3 and slot 9 as S2 (9 - 8 + 1). Without spectators every slot
            // is a player seat.
            if (spect <= 0 || slot < base)
                std::snprintf(line, sizeof line, "They are in P%lld; you would move there.", (long long)slot + 1);
            else
                std::snprintf(
                    line, sizeof line,
                    "They are watching from S%lld; you would move there and they would take your seat.",
                    (long long)slot - base + 1);
            text(line);
        }
        if (ui_button("Swap", ImVec2(120, 0))) {
            online::answer_swap(&g_room.swaps, ops, true, now());
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ui_button("Keep my seat", ImVec2(140, 0))) {
            online::answer_swap(&g_room.swaps, ops, false, now());
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    // "Game ROM needed"
    const bool ready = launcher_can_play(m) != 0;
    // Once the game is playable the "Later" answer has served its purpose. If the file becomes
    // unusable afterwards, the prompt appears again.
    if (ready) g_room.rom_later = false;
    const bool want = !ready && !g_room.rom_later && !g_builtin_browser.open;
    // Waits until no popup is open at this level, because opening another one there would replace
    // it. `want` stays true, so the prompt comes up in a later frame.
    if (want && !ImGui::IsPopupOpen("Game ROM needed") && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId))
        ImGui::OpenPopup("Game ROM needed");
    centre_next();
    if (ImGui::BeginPopupModal("Game ROM needed", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        // Closes the prompt without a button press when the game became playable or the built-in
        // browser opened. If the browser closes with no usable file chosen, `want` is true again
        // and the prompt returns.
        if (!want) {
            ImGui::CloseCurrentPopup();
        } else {
            char line[300];
            std::snprintf(line, sizeof line,
                          "Every player runs the match from their own copy of %s. Select your %s so the "
                          "match can start.",
                          m->title[0] ? m->title : "this game", file_noun(m));
            wrapped(t, kColText, line, 520);
            // A path without a loaded game means a file was chosen but not accepted, which is
            // worth telling apart from no choice at all.
            if (m->rom_path[0] && !m->rom_loaded) {
                std::snprintf(line, sizeof line, "%s is not a recognized copy of %s.", m->rom_path,
                              m->title[0] ? m->title : "this game");
                text_col(t, kColWarning, line);
            }
            std::snprintf(line, sizeof line, "Select %s\xE2\x80\xA6", file_noun(m));
            if (ui_button(line, ImVec2(180, 0))) request_game_file_picker(m);
            ImGui::SameLine();
            if (ui_button("Later", ImVec2(120, 0))) {
                g_room.rom_later = true;
                ImGui::CloseCurrentPopup();
            }
        }
        ImGui::EndPopup();
    }
}

// The room's footer bar. It gathers its own view because it is drawn separately from
// `draw_lobby_room`. Items are placed at absolute positions: 150 and 130 wide buttons with gaps of
// 10 from the left edge, and a 210 wide area at the right edge for the main action.
void draw_lobby_room_info(LauncherModel* m, const LauncherTheme& t, float row_y) {
    const CorvaneLauncherCNetplayOps* ops = ops_of(m);
    online::OnlineState& s = netplay_state(m);
    online::LobbyRoomView v;
    online::gather_lobby_room(m, &s, ops, &v);
    const float left = ImGui::GetWindowContentRegionMin().x;
    const float right = ImGui::GetWindowContentRegionMax().x;
    ImGui::SetCursorPos(ImVec2(left, row_y));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    // The click is stored and acted on after the pop, so the four pushed colours are balanced on
    // the early return as well.
    const bool leave = ui_button(hux_translate("Leave Lobby"), ImVec2(150, 46));
    ImGui::PopStyleColor(4);
    if (leave) {
        g_room.rom_later = false;
        online::leave_lobby(m, &s, ops);
        launcher_set_screen(m, 3);
        // The room is gone, so the gathered view no longer describes anything and the remaining
        // buttons must not act on it.
        return;
    }
    const bool host = v.local_is_host;
    ImGui::SetCursorPos(ImVec2(left + 160, row_y));
    if (ui_button(host ? "Settings" : "Room Info", ImVec2(130, 46))) {
        s.lobby_settings_open = 1;
        // Settings may have changed since the modal was last open, so opening it always starts
        // with a fresh read.
        g_room.settings_loaded = false;
    }
    tooltip(host ? "Room address, match settings, and the mod plan"
                 : "Room address and the settings the host chose");
    if (m->mod_provider) {
        ImGui::SetCursorPos(ImVec2(left + 160 + 140, row_y));
        if (ui_button(host ? "Mods" : "View Mods", ImVec2(130, 46))) s.lobby_mods_open = 1;
        tooltip(host ? "Pick the mods everyone in this lobby will run"
                     : "See the mods the host has enabled for this lobby");
    }
    ImGui::SetCursorPos(ImVec2(right - 210, row_y));
    if (host) {
        // One string decides both things: null enables PLAY, anything else disables it and is the
        // tooltip. The button and its explanation therefore cannot disagree.
        const char* why = online::room_play_block_reason(v);
        if (draw_play_button("##lobby_play", hux_translate("PLAY"), ImVec2(210, 46), why == nullptr, true))
            online::lobby_host_play(m, &s, ops);
        if (why) tooltip(why);
    } else if (v.local_not_ready) {
        // A guest without a usable game file gets the file picker in the place where the host has
        // PLAY, since the match cannot start until the file is chosen.
        char label[64];
        std::snprintf(label, sizeof label, "Select %s\xE2\x80\xA6", file_noun(m));
        if (draw_play_button("##lobby_select_rom", label, ImVec2(210, 46), true, false))
            request_game_file_picker(m);
        tooltip("The match cannot start until you select your copy of the game.");
    } else {
        ImGui::SetCursorPos(ImVec2(right - 210, row_y + 12));
        text_col(t, kColMutedText, "Waiting for the host to start\xE2\x80\xA6");
    }
}

}  // namespace netplay_ui
}  // namespace vantor::launcher
