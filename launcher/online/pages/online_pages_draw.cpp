/*
 * Draws the lobby list, the room's members, a chat log and the mod plan afresh each frame,
 * fetching records through the host's function tables and keeping no state of its own. Clicks and
 * drops go straight out to the join, drop and kick calls, while the selected lobby and the status
 * lines live in the shared OnlineState. Record texts are passed as unformatted text or as
 * arguments to fixed formats, so a percent sign in a name stays a percent sign. ImGui's push and
 * begin calls must be matched on each path, which dictates where the early exits and skips stand.
 */
#include "online/pages/online_pages_draw.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "online/lobby_chat.h"

namespace vantor::launcher::online::pages {
namespace {

// The slot is not range-checked, so pass a ThemeColour value; each theme entry supplies four
// floats in red, green, blue, alpha order.
ImVec4 colour(const LauncherTheme& t, int slot) {
    const float* c = t.colours[slot];
    return ImVec4(c[0], c[1], c[2], c[3]);
}
void text(const char* s) { ImGui::TextUnformatted(s); }
void text_coloured(const LauncherTheme& t, int slot, const char* s) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour(t, slot));
    ImGui::TextUnformatted(s);
    ImGui::PopStyleColor();
}
// The drag source and the drop target compare this type name. Both member tables use it, which is
// what lets a row be dragged from the players to the spectators and back.
const char* kSlotPayload = "NETPLAY_MEMBER_SLOT";

}  // namespace

// The state is read at once, so it must not be null here, unlike in draw_room_tables, which
// returns early.
void draw_lobby_list(LauncherModel* model, OnlineState* s, const CorvaneLauncherCNetplayOps* ops, const LauncherTheme& t,
                     ProbeBindFn probe) {
    text_coloured(t, kHeading, "LOBBIES");
    if (s->lobby_status[0]) text_coloured(t, kWarning, s->lobby_status);
    const int count = lobby_count(ops);
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH;
    // Pushed outside the table's condition and popped after it, because BeginTable can return
    // false and the style stack must balance either way. EndTable belongs inside, as it may follow
    // only a successful begin.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 3));
    if (ImGui::BeginTable("netplay_lobby_table", 5, flags)) {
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
        for (int i = 0; i < count; ++i) {
            CorvaneLauncherCNetplayLobby l;
            // A record that cannot be fetched is skipped before PushID, so no pop is owed. The
            // index still counts it, so selected_lobby keeps matching the host's numbering.
            if (!fetch_lobby(ops, i, &l)) continue;
            ImGui::PushID(i);
            ImGui::TableNextRow(0, 32);
            ImGui::TableSetColumnIndex(0);
            const bool selected = s->selected_lobby == i;
            // The invisible selectable covers the whole row, and the overlap flag lets the Join
            // button drawn on top of it still take clicks. The visible name follows on the same
            // line.
            if (ImGui::Selectable("##lobby_row", selected,
                                  ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick |
                                      ImGuiSelectableFlags_AllowItemOverlap,
                                  ImVec2(0, 32))) {
                s->selected_lobby = i;
                s->lobby_status[0] = 0;
                // Allowing double clicks makes the selectable report the second press too, and
                // this test separates it from a plain selection. The status is cleared before
                // joining, so a message written by the join would survive.
                if (ImGui::IsMouseDoubleClicked(0)) netplay_join_lobby(model, s, ops, probe);
            }
            ImGui::SameLine();
            char name[200];
            // Example: a locked lobby of kind 1 named "Foo" reads "Foo  [ZER-Izer] [locked]"; an
            // open one of another kind reads just "Foo".
            std::snprintf(name, sizeof name, "%s%s", l.name[0] ? l.name : "Unnamed lobby",
                          l.kind == 1 ? (l.locked ? "  [ZER-Izer] [locked]" : "  [ZER-Izer]") : (l.locked ? "  [locked]" : ""));
            text(name);
            ImGui::TableSetColumnIndex(1);
            ImGui::Text("%d/%d", l.players, l.max_players);
            ImGui::TableSetColumnIndex(2);
            if (l.spectators_allowed && l.max_spectators > 0) ImGui::Text("%d/%d", l.spectators, l.max_spectators);
            else text_coloured(t, kMutedText, "No");
            ImGui::TableSetColumnIndex(3);
            // A negative latency means no figure and draws a dash. An estimate of 48 is greyed as
            // "~48 ms", a measured one is plain "48 ms".
            if (l.latency_ms < 0) text_coloured(t, kMutedText, "\xE2\x80\x94");
            else if (l.latency_estimated) {
                char ms[24];
                std::snprintf(ms, sizeof ms, "~%d ms", l.latency_ms);
                text_coloured(t, kMutedText, ms);
            } else ImGui::Text("%d ms", l.latency_ms);
            ImGui::TableSetColumnIndex(4);
            ImGui::BeginDisabled(!launcher_netplay_available(model));
            if (ImGui::Button("Join", ImVec2(64, 24))) {
                s->selected_lobby = i;
                s->lobby_status[0] = 0;
                netplay_join_lobby(model, s, ops, probe);
            }
            ImGui::EndDisabled();
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

namespace {
// Draws rows `first` to `first + rows - 1` of either the seats or the spectators. These indexes go
// into the view's arrays unchecked, so the caller must keep them within what gather_lobby_room
// filled.
void member_table(const char* id, OnlineState* s, const CorvaneLauncherCNetplayOps* ops, const LobbyRoomView& v,
                  const LauncherTheme& t, bool spectators, int first, int rows) {
    if (!ImGui::BeginTable(id, 6, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH)) return;
    ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
    ImGui::TableSetupColumn("Slot", ImGuiTableColumnFlags_WidthFixed, 40);
    ImGui::TableSetupColumn(spectators ? "Spectator" : "Player", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, 100);
    ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 72);
    ImGui::TableSetupColumn("Kick", ImGuiTableColumnFlags_WidthFixed, 56);
    ImGui::TableHeadersRow();
    for (int r = first; r < first + rows; ++r) {
        const CorvaneLauncherCNetplayMember& m = spectators ? v.spectators[r] : v.seats[r];
        const bool present = spectators ? v.spectator_present[r] : v.seat_present[r];
        // Seats and spectators share one slot numbering, with spectators starting at
        // spectator_base. With a base of 8, the second spectator row is slot 9, although its label
        // is "S2". Drags, drops and kicks all use this slot.
        const int32_t slot = spectators ? v.spectator_base + r : r;
        ImGui::PushID(int(slot));
        ImGui::TableNextRow(0, 42);
        ImGui::TableSetColumnIndex(0);
        // Its click result is ignored: the selectable exists to give the row one full-width item.
        // ImGui attaches drag and drop to the last item submitted, so no other item may come
        // between this and the two drag blocks below.
        ImGui::Selectable("##member_row_drop", false, ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                          ImVec2(0, 42));
        if (ImGui::BeginDragDropTarget()) {
            if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kSlotPayload)) {
                int32_t from = -1;
                // The payload is decoded with its size, and a failed decode drops nothing. ImGui
                // hands the payload over here on release, not while the row is hovered.
                if (member_slot_from_payload(p->Data, p->DataSize, &from)) drop_member(s, ops, v, from, slot);
            }
            ImGui::EndDragDropTarget();
        }
        // A null function in `ops` means the host lacks that ability. Players may drag their own
        // row if they can take a seat, request a swap, or move members as host; another member's
        // row needs the host role and move_member.
        const bool draggable = present && (m.is_self ? (v.local_is_host && ops->move_member) || ops->take_seat || ops->request_seat_swap
                                                     : v.local_is_host && ops->move_member);
        if (draggable && ImGui::BeginDragDropSource()) {
            // ImGui copies the payload, so the address of a loop-local slot is enough.
            ImGui::SetDragDropPayload(kSlotPayload, &slot, sizeof slot);
            text(m.name);
            ImGui::EndDragDropSource();
        }
        ImGui::TableSetColumnIndex(1);
        ImGui::Text("%s%d", spectators ? "S" : "P", r + 1);
        ImGui::TableSetColumnIndex(2);
        if (present) text(m.name);
        else text_coloured(t, kMutedText, spectators ? "Open seat" : "Open slot");
        ImGui::TableSetColumnIndex(3);
        // The first match wins, so the order ranks the reasons: a host shows "Host" even with mods
        // missing, and a member lacking 2 mods and 1 file shows "Needs mods". Both needs come
        // before the ready flag, and their counts are ignored until mods_known is set.
        if (!present) text_coloured(t, kMutedText, "Waiting");
        else if (m.is_host) text_coloured(t, kOk, "Host");
        else if (spectators) text_coloured(t, kMutedText, "Watching");
        else if (m.mods_known && m.missing_mods > 0) text_coloured(t, kWarning, "Needs mods");
        else if (m.mods_known && m.missing_files > 0) text_coloured(t, kWarning, "Needs files");
        else if (m.ready) text_coloured(t, kOk, "Connected");
        else text_coloured(t, kWarning, "Not ready");
        ImGui::TableSetColumnIndex(4);
        if (!present || m.is_self || m.latency_ms < 0) text_coloured(t, kMutedText, "\xE2\x80\x94");
        else ImGui::Text("%d ms", m.latency_ms);
        ImGui::TableSetColumnIndex(5);
        // The host's own row can't be kicked, and the function must exist before it is called. The
        // slot pushed as the ID keeps the identical "##kick" buttons apart.
        const bool can_kick = present && !m.is_host && v.local_is_host && ops->kick_member;
        ImGui::BeginDisabled(!can_kick);
        if (ImGui::Button("##kick", ImVec2(32, 32)) && can_kick) ops->kick_member(ops->ctx, slot);
        ImGui::EndDisabled();
        ImGui::PopID();
    }
    ImGui::EndTable();
}
}  // namespace

void draw_room_tables(LauncherModel* model, OnlineState* s, const CorvaneLauncherCNetplayOps* ops, const LauncherTheme& t) {
    if (!s || !ops) return;
    LobbyRoomView v;
    // One view is gathered per frame and used by both tables, so the seated count, the rows and
    // the drop checks agree with each other.
    gather_lobby_room(model, s, ops, &v);
    text_coloured(t, kHeading, "PLAYERS");
    ImGui::SameLine();
    char seated[48];
    std::snprintf(seated, sizeof seated, "  %d / %d seated", v.seated, v.seat_count);
    text_coloured(t, kMutedText, seated);
    if (s->lobby_status[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, colour(t, kWarning));
        ImGui::TextWrapped("%s", s->lobby_status);
        ImGui::PopStyleColor();
    }
    if (v.spectator_count > 0) text("Players");
    member_table("lobby_players", s, ops, v, t, false, 0, v.seat_count);
    if (v.spectator_count > 0) {
        text("Spectators");
        member_table("lobby_spectators", s, ops, v, t, true, 0, v.spectator_count);
    }
}

void draw_chat_log(void* ctx, int (*count)(void*), ChatFetchFn fetch, const char* empty_text, const LauncherTheme& t) {
    ImGui::BeginChild("##chat_log", ImVec2(0, 200), true);
    // A missing count function reads as an empty log, and the reported count is clamped to
    // kMaxChatLines before it drives the loop.
    const int n = count ? clamp_count(count(ctx), kMaxChatLines) : 0;
    if (n == 0) text_coloured(t, kMutedText, empty_text);
    for (int i = 0; i < n; ++i) {
        CorvaneLauncherCNetplayChatLine c;
        if (!fetch_chat_line(ctx, fetch, i, &c)) continue;
        ImGui::PushID(i);
        if (c.is_system) {
            ImGui::PushStyleColor(ImGuiCol_Text, colour(t, kMutedText));
            ImGui::TextWrapped("%s", c.text);
            ImGui::PopStyleColor();
        } else {
            // The sender stands on the same line as the message, in a different colour for the
            // player's own lines; an empty sender shows as "?".
            text_coloured(t, c.is_self ? kOk : kAccent, c.sender[0] ? c.sender : "?");
            ImGui::SameLine(0, 6);
            ImGui::TextWrapped("%s", c.text);
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
}

// A null state is accepted: it is needed only for the status text under the list. EndChild is
// called whatever BeginChild returned, as ImGui requires for child windows.
void draw_plan_list(OnlineState* s, const CorvaneLauncherCNetplayOps* ops, const LauncherTheme& t) {
    ImGui::BeginChild("##lobby_plan_list", ImVec2(520, 260), true);
    const int n = plan_count(ops);
    for (int i = 0; i < n; ++i) {
        CorvaneLauncherCNetplayModPlanEntry e;
        if (!fetch_plan_entry(ops, i, &e)) continue;
        ImGui::PushID(i);
        text_coloured(t, e.installed ? kOk : kWarning, e.installed ? "OK" : "--");
        ImGui::SameLine();
        text(e.name[0] ? e.name : e.id);
        char line[200];
        // Example: version "1.2", not installed and with no status, gives the version, a dash and
        // "not installed"; an installed built-in one gives "1.2  [built-in]".
        std::snprintf(line, sizeof line, "%s%s%s%s", e.version, e.installed ? "" : "  \xE2\x80\x94 ",
                      e.installed ? "" : (e.status[0] ? e.status : "not installed"), e.built_in ? "  [built-in]" : "");
        ImGui::SameLine();
        text_coloured(t, kMutedText, line);
        const char* runs = e.host_runs;
        // Walks the newline-separated text in place, printing each piece by length. For "a\nb" it
        // steps 2, then 1, and stops at the terminator. An empty line has length 0 but still steps
        // over its newline, so the loop always advances.
        while (*runs) {
            const char* nl = std::strchr(runs, '\n');
            const int len = nl ? int(nl - runs) : int(std::strlen(runs));
            ImGui::Indent(24);
            ImGui::PushStyleColor(ImGuiCol_Text, colour(t, kMutedText));
            ImGui::TextWrapped("host runs: %.*s", len, runs);
            ImGui::PopStyleColor();
            ImGui::Unindent(24);
            runs += len + (nl ? 1 : 0);
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    if (s && s->mod_status[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, colour(t, kWarning));
        ImGui::TextWrapped("%s", s->mod_status);
        ImGui::PopStyleColor();
    }
}

}  // namespace vantor::launcher::online::pages
