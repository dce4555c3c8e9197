// The netplay pages' shared state and services, the frame's lobby follow-up, the header's
// player-name button, text helpers and the emoji restore of the chat field.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "model/device_accessors.h"
#include "model/settings_accessors.h"
#include "pages/netplay/netplay_flow.h"
#include "pages/netplay/netplay_sanitize.h"
#include "platform/moderation.h"
#include "platform/port_probe.h"
#include "shell/emoji_text.h"
#include "pages/netplay/netplay_pages.h"
#include "shell/online_pages.h"
#include "shell/widgets.h"

namespace vantor::launcher {
namespace {

// Monotonic time, so a change of the wall clock can't move it. Only differences between two
// readings mean anything.
double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
int platform_find_free_port(int port, int range) {
    return udp_find_free_port(port, range);
}

NetplayPageServices default_services() {
    NetplayPageServices s;
    s.probe_bind_address = netplay_probe_bind_address;
    s.udp_port_free = netplay_udp_port_free;
    s.find_free_port = platform_find_free_port;
    s.blocked_list = moderation_blocked_list;
    s.now = steady_seconds;
    return s;
}
NetplayPageServices g_services = default_services();

// The seeded flag is kept apart from the pointer because the state can be created by a call that
// has no model to seed from yet.
struct PagesState {
    online::OnlineState state;
    bool seeded = false;
};
std::unique_ptr<PagesState> g_pages;

}  // namespace

// Copies the table, so the caller's struct need not outlive the call; null brings the defaults
// back. Only a missing clock is filled in here, the other entries stay as given.
void netplay_set_page_services(const NetplayPageServices* services) {
    g_services = services ? *services : default_services();
    if (!g_services.now) g_services.now = steady_seconds;
}
const NetplayPageServices& netplay_page_services() {
    return g_services;
}

// Creates the state on first use and copies the model's name and server into it once, at the first
// call with a model. Later calls leave both fields alone, so edits made on the pages survive. The
// reference holds until netplay_reset_pages.
online::OnlineState& netplay_state(LauncherModel* m) {
    if (!g_pages) g_pages = std::make_unique<PagesState>();
    if (!g_pages->seeded && m) {
        g_pages->seeded = true;
        online::copy_service_text(g_pages->state.player_name, sizeof g_pages->state.player_name,
                                  m->settings.player_name);
        online::copy_service_text(g_pages->state.lobby_server_url, sizeof g_pages->state.lobby_server_url,
                                  m->lobby_server);
    }
    return g_pages->state;
}

// Every reference handed out by netplay_state dangles after this. The next call there builds a
// fresh state and seeds it from the model again.
void netplay_reset_pages() {
    g_pages.reset();
}

namespace netplay_ui {

// Null stands for "netplay is off", whether the model is null, netplay is unavailable or the host
// gave no table. Callers test this one result instead of the three conditions.
const CorvaneLauncherCNetplayOps* ops_of(const LauncherModel* m) {
    return m && m->netplay_available ? m->host.netplay_ops : nullptr;
}
bool netplay_on(const LauncherModel* m) {
    return ops_of(m) != nullptr;
}
double now() {
    return g_services.now ? g_services.now() : steady_seconds();
}

void text(const char* s) {
    ui_text(s ? s : "");
}
void text_col(const LauncherTheme& t, int colour, const char* s) {
    ui_text_colored(theme_colour(t, LauncherColour(colour)), s ? s : "");
}
void wrapped(const LauncherTheme& t, int colour, const char* s, float wrap_width) {
    const ImVec4 c = theme_colour(t, LauncherColour(colour));
    // The wrap position is window-local, hence the cursor's x plus the width. The same test guards
    // the pop, because ImGui needs pushes and pops to balance.
    if (wrap_width > 0) ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap_width);
    ui_text_wrapped(s ? s : "", &c);
    if (wrap_width > 0) ImGui::PopTextWrapPos();
}
void tooltip(const char* s) {
    ui_item_tooltip(s);
}

bool caption_button(const char* id, const char* caption, const ImVec2& size) {
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    // The id and the caption are separate, so a player's name used as caption can't change the
    // widget's identity or have a part hidden.
    const bool pressed = ImGui::InvisibleButton(id, size);
    const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
    const ImVec2 p1(p0.x + size.x, p0.y + size.y);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p0, p1,
                      ImGui::GetColorU32(held      ? ImGuiCol_ButtonActive
                                         : hovered ? ImGuiCol_ButtonHovered
                                                   : ImGuiCol_Button),
                      ImGui::GetStyle().FrameRounding);
    const char* c = caption ? caption : "";
    // Passing false measures the text after a "##" too, matching what AddText draws below.
    const ImVec2 ts = ImGui::CalcTextSize(c, nullptr, false);
    // A long caption starts 6 pixels from the left edge and is clipped on the right. With a width
    // of 170, a 100-pixel text starts at 35, while a 200-pixel one would start at -15 and is moved
    // to 6.
    dl->PushClipRect(p0, p1, true);
    // AddText draws the bytes as they are: no "##" cut, no formatting.
    dl->AddText(ImVec2(p0.x + std::max(6.0f, (size.x - ts.x) / 2), p0.y + (size.y - ts.y) / 2),
                ImGui::GetColorU32(ImGuiCol_Text), c);
    dl->PopClipRect();
    ui_record("button", c);
    return pressed;
}

}  // namespace netplay_ui

void netplay_frame_follow_up(LauncherModel* m) {
    const CorvaneLauncherCNetplayOps* ops = netplay_ui::ops_of(m);
    if (!ops) return;
    online::OnlineState& s = netplay_state(m);
    // Without an in_lobby callback, the page's own room_is_lan flag decides.
    const bool in_lobby = ops->in_lobby ? ops->in_lobby(ops->ctx) != 0 : s.room_is_lan != 0;
    // The screen test makes each branch run on a change only, not every frame. Clearing
    // room_public_asked lets room_connection_info ask for the new room's public address.
    if (in_lobby && m->screen != 7) {
        launcher_set_screen(m, 7);
        s.room_public_asked = 0;
        netplay_ui::room_settings_unread();
    } else if (!in_lobby && m->screen == 7) {
        // Everything tied to the room is dropped before the browser returns. With
        // lobby_connect_started at 0, browser_frame starts its connection or refresh again.
        s.room_is_lan = 0;
        s.lobby_settings_open = 0;
        s.lobby_mods_open = 0;
        s.lobby_connect_started = 0;
        s.room_public_asked = 0;
        netplay_ui::room_settings_unread();
        launcher_set_screen(m, 3);
    }
}

void draw_netplay_name_button(LauncherModel* m, const LauncherTheme&) {
    const CorvaneLauncherCNetplayOps* ops = netplay_ui::ops_of(m);
    if (!ops) return;
    online::OnlineState& s = netplay_state(m);
    const std::string name = online::player_display_name(s, ops, true);
    char shown[96];
    if (name.empty())
        std::snprintf(shown, sizeof shown, "%s", hux_translate("Set player name"));
    else
        emoji_text_prepare(name.c_str(), shown, sizeof shown);
    if (netplay_ui::caption_button("##player_name_button", shown, ImVec2(170, 34))) {
        // The edit field starts with the signed-in name if there is one, else with the stored
        // player name, so an empty answer from the service still leaves something to edit.
        char signed_name[64] = {};
        if (ops->sign_in_state && ops->signed_in_name && ops->sign_in_state(ops->ctx) == 2)
            online::copy_service_text(signed_name, sizeof signed_name, ops->signed_in_name(ops->ctx));
        online::copy_service_text(s.name_edit, sizeof s.name_edit,
                                  signed_name[0] ? signed_name : s.player_name);
        s.name_prompt_error[0] = 0;
        s.name_prompt_open = 1;
    }
}

// ---- Emoji restore -------------------------------------------------------------------------------

size_t emoji_text_restore(const char* text, char* out, size_t out_size) {
    // The result is the byte count without the terminator. Any output of at least one byte gets
    // terminated, even for null text.
    if (!out || out_size == 0) return 0;
    size_t n = 0;
    out[0] = 0;
    if (!text) return 0;
    const size_t len = std::strlen(text);
    size_t i = 0;
    // Adds a piece whole or not at all and keeps one byte for the terminator: with out_size 4,
    // three bytes still fit.
    auto put = [&](const char* bytes, size_t count) {
        if (n + count > out_size - 1) return false;
        std::memcpy(out + n, bytes, count);
        n += count;
        return true;
    };
    while (i < len) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length; a stray continuation byte or an invalid lead
        // counts as 1.
        size_t want = b < 0x80             ? 1
                      : (b & 0xE0) == 0xC0 ? 2
                      : (b & 0xF0) == 0xE0 ? 3
                      : (b & 0xF8) == 0xF0 ? 4
                                           : 1;
        bool whole = i + want <= len;
        for (size_t k = 1; whole && k < want; ++k)
            whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        // A broken or cut-off sequence is copied byte by byte, which also keeps the reads below
        // inside the text.
        if (!whole) want = 1;
        if (want == 3) {
            // Joins 4, 6 and 6 payload bits: E2 9A A1 gives 0x26A1. Code points from
            // kEmojiCodeBase on index g_emoji_glyphs, and the glyph's key replaces the character.
            const uint32_t cp = (uint32_t(b & 0x0F) << 12) | (uint32_t(text[i + 1] & 0x3F) << 6) |
                                uint32_t(text[i + 2] & 0x3F);
            if (cp >= kEmojiCodeBase && cp < kEmojiCodeBase + g_emoji_glyphs.size()) {
                const std::string& key = g_emoji_glyphs[cp - kEmojiCodeBase].key;
                // Stops at the first key that doesn't fit, so the output is always a leading part
                // of the full result.
                if (!put(key.data(), key.size())) break;
                i += 3;
                continue;
            }
        }
        if (!put(text + i, want)) break;
        i += want;
    }
    out[n] = 0;
    return n;
}

int chat_input_callback(ImGuiInputTextCallbackData* data) {
    if (!data || data->EventFlag != ImGuiInputTextFlags_CallbackEdit || !data->Buf) return 0;
    // Static, so calls share these buffers and must not overlap.
    static char restored[1024], prepared[1024], left_restored[1024], left_prepared[1024];
    const std::string buf(data->Buf, size_t(data->BufTextLen));
    // Glyphs already in the field go back to their keys first, so the whole text is prepared from
    // one form after each edit.
    emoji_text_restore(buf.c_str(), restored, sizeof restored);
    char* end = emoji_text_prepare(restored, prepared, sizeof prepared);
    const size_t plen = size_t(end - prepared);
    // Nothing to do when the text is already prepared; when the result and its terminator exceed
    // the field, the typed text stays.
    if (buf == prepared || plen + 1 > size_t(data->BufSize)) return 0;
    // Where the cursor goes: the prepared length of what was left of it.
    const int cursor = std::min(std::max(data->CursorPos, 0), data->BufTextLen);
    const std::string left(data->Buf, size_t(cursor));
    emoji_text_restore(left.c_str(), left_restored, sizeof left_restored);
    char* lend = emoji_text_prepare(left_restored, left_prepared, sizeof left_prepared);
    // Capped because the left part alone can come out longer than the whole, as when the cursor
    // stands inside a key that becomes one glyph.
    const int at = int(std::min(size_t(lend - left_prepared), plen));
    // The edit goes through ImGui's own calls, which keep its length and dirty flag right. Both
    // move the cursor, so it is set last.
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, prepared, prepared + plen);
    data->CursorPos = data->SelectionStart = data->SelectionEnd = at;
    return 0;
}

// ---- The modals and the footer bar ---------------------------------------------------------------

void draw_netplay_modals(LauncherModel* m, const LauncherTheme& theme) {
    if (!m) return;
    // Drawn before the netplay test, so it is available with netplay off; the dialogs below are
    // not.
    netplay_ui::draw_player_identity(m, theme);
    if (!netplay_ui::netplay_on(m)) return;
    netplay_ui::draw_network_settings_modal(m, theme);
    netplay_ui::draw_host_lobby_dialog(m, theme);
    netplay_ui::draw_join_modals(m, theme);
    netplay_ui::draw_report_dialog(m, theme);
    netplay_ui::draw_moderation_list(m, theme);
    netplay_ui::draw_automatch_offer(m, theme);
}

void draw_netplay_footer_bar(LauncherModel* m, const LauncherTheme& theme, float row_y) {
    if (!netplay_ui::netplay_on(m)) return;
    if (m->screen == 3)
        netplay_ui::draw_browser_bar(m, theme, row_y);
    else if (m->screen == 7)
        netplay_ui::draw_lobby_room_info(m, theme, row_y);
}

}  // namespace vantor::launcher
