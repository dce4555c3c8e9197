// The netplay pages' shared pieces in the shell: the lobby state the pages keep for the launcher
// run, the platform services they call (UDP probes, the moderation list, the clock, the folder of
// the network settings file), the frame's lobby follow-up, the browser's and room's footer bars,
// the chat panel with its emoji edit callback, and the modals' entry points.
//
// Everything a peer or the netplay service sends is cleaned (pages/netplay/netplay_sanitize.h) before
// it is drawn, drawn as plain text ("%s" / unformatted) and never used as an ImGui id: rows and
// buttons over peer records are identified by index or slot.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "host/imgui/imgui_compat.h"
#include "model/launcher_model.h"
#include "pages/netplay/online_state.h"

namespace vantor::launcher {

struct NetplayPageServices {
    int (*probe_bind_address)(char* out, size_t size) = nullptr;  // 0 with the address
    int (*udp_port_free)(int port) = nullptr;                     // 1 when free
    int (*find_free_port)(int port, int range) = nullptr;         // the port, or 0 / -1
    int (*blocked_list)(char* out, size_t capacity) = nullptr;    // full length; (nullptr, 0) measures
    double (*now)() = nullptr;                                    // seconds of the UI clock
    std::filesystem::path settings_root;                          // empty: the working folder
};
// Null restores the build's platform services.
void netplay_set_page_services(const NetplayPageServices* services);
const NetplayPageServices& netplay_page_services();

// The lobby fields of the launcher run (seeded from the model's player name on first use).
online::OnlineState& netplay_state(LauncherModel* model);
// Forgets every netplay page's state (tests, and a new launcher run).
void netplay_reset_pages();

// The frame's lobby follow-up: screen 7 while the service reports a lobby (or, without the
// operation, while the room is a LAN one); back to the browser when it ends.
void netplay_frame_follow_up(LauncherModel* model);
// The header's player-name button of screens 3 and 8 (170 x 34 at the cursor).
void draw_netplay_name_button(LauncherModel* model, const LauncherTheme& theme);
// The footer bar of the browser (screen 3) and the room (screen 7), at row `row_y`.
void draw_netplay_footer_bar(LauncherModel* model, const LauncherTheme& theme, float row_y);

// Colour emoji back to plain UTF-8: every private-use character of an existing glyph becomes
// the text it was made from; other sequences are copied (a lead byte without enough following
// bytes counts as one byte); stops before the output would pass `out_size` - 1 bytes. Returns
// the length written.
size_t emoji_text_restore(const char* text, char* out, size_t out_size);
// The chat field's edit callback: restore, prepare again, and move the cursor to the end of the
// prepared text of what was left of it.
int chat_input_callback(ImGuiInputTextCallbackData* data);

namespace netplay_ui {

const CorvaneLauncherCNetplayOps* ops_of(const LauncherModel* model);
bool netplay_on(const LauncherModel* model);
double now();

// Text helpers (never formatted from peer text, never an id).
void text(const char* s);
void text_col(const LauncherTheme& t, int colour, const char* s);
void wrapped(const LauncherTheme& t, int colour, const char* s, float wrap_width = 0);
void tooltip(const char* s);
// A framed button whose caption is drawn as plain text (peer names may hold "##" or "%").
bool caption_button(const char* id, const char* caption, const ImVec2& size);

using ChatSend = int (*)(void* ctx, const char* text);
using ChatCount = int (*)(void* ctx);
using ChatFetch = int (*)(void* ctx, int index, CorvaneLauncherCNetplayChatLine* out);
struct ChatBox {
    char input[256] = {};
    uint32_t seen = 0;
    bool seen_any = false;
    bool refocus = false;
    // Laid-out height of each line (by its seq, at one log width), so lines out of view are
    // skipped by their height instead of laid out again.
    struct Line {
        uint32_t seq = 0;
        float height = -1;
    };
    std::vector<Line> lines;
    float width = 0;
};
void draw_lobby_chat(LauncherModel* model, const LauncherTheme& theme, void* ctx, ChatSend send,
                     ChatCount count, ChatFetch fetch, const char* id, const char* title,
                     const char* empty_text, const char* hint, const char* failure_text, ChatBox* box);
// The right-click menu on the item drawn just before (online mode only).
void draw_player_menu(LauncherModel* model, const LauncherTheme& theme, const char* account_id,
                      const char* name, const char* message_id);
void draw_display_size_selector(LauncherModel* model, const LauncherTheme& theme);

// Modals, drawn every frame by `draw_netplay_modals`.
void draw_player_identity(LauncherModel* model, const LauncherTheme& theme);
void draw_join_modals(LauncherModel* model, const LauncherTheme& theme);
void draw_network_settings_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_host_lobby_dialog(LauncherModel* model, const LauncherTheme& theme);
void draw_report_dialog(LauncherModel* model, const LauncherTheme& theme);
void draw_moderation_list(LauncherModel* model, const LauncherTheme& theme);
void draw_automatch_offer(LauncherModel* model, const LauncherTheme& theme);
void draw_room_modals(LauncherModel* model, const LauncherTheme& theme);
void draw_lobby_room_info(LauncherModel* model, const LauncherTheme& theme, float row_y);
void draw_browser_bar(LauncherModel* model, const LauncherTheme& theme, float row_y);
// The Lobby Settings modal reads the match settings from the service again.
void room_settings_unread();

}  // namespace netplay_ui
}  // namespace vantor::launcher
