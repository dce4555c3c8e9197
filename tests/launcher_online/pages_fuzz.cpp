// Arbitrary bytes as netplay records drawn in headless Dear ImGui frames: the lobby list, the
// room tables, a chat log and the plan list.
#include <imgui.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "online/pages/online_pages_draw.h"

#include "online_imgui_support.h"
#include "online_test_support.h"

using namespace vantor::launcher;
using namespace vantor::launcher::online;
using namespace vantor::launcher::online::pages;

namespace {
// The callbacks below read the current run's input through these globals, so they are set before
// the ops table is used.
const uint8_t* g_data;
size_t g_size;
int32_t g_count;
template <typename R>
int take(int index, R* out) {
    // Records start 61 bytes apart, so larger ones overlap and a short input still yields several.
    // Index 2 starts at byte 122; a start at or past the end returns 0, meaning no such record.
    const size_t off = size_t(index) * 61u;
    if (off >= g_size) return 0;
    // Near the end only the bytes that remain are copied, and the rest of the record keeps what
    // the caller had in it.
    std::memcpy(out, g_data + off, g_size - off < sizeof *out ? g_size - off : sizeof *out);
    return 1;
}
int count(void*) { return g_count; }
int one(void*) { return g_size > 4 ? g_data[4] & 1 : 0; }
int lobby(void*, int i, CorvaneLauncherCNetplayLobby* o) { return take(i, o); }
int member(void*, int i, CorvaneLauncherCNetplayMember* o) { return take(i, o); }
int chat(void*, int i, CorvaneLauncherCNetplayChatLine* o) { return take(i, o); }
int plan(void*, int i, CorvaneLauncherCNetplayModPlanEntry* o) { return take(i, o); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<LauncherModel> model = [] {
        auto m = online_test::new_model();
        online_test::create_headless_imgui();
        return m;
    }();
    g_data = data;
    g_size = size;
    // Reset first, so an input under 4 bytes gives a count of 0 rather than the previous run's.
    // Otherwise the count is raw and may be negative or huge.
    g_count = 0;
    if (size >= 4) std::memcpy(&g_count, data, 4);
    CorvaneLauncherCNetplayOps ops{};
    ops.lobby_count = count;
    ops.get_lobby = lobby;
    ops.member_count = count;
    ops.get_member = member;
    ops.mod_plan_count = count;
    ops.get_mod_plan_entry = plan;
    ops.is_host = one;
    ops.room_max_players = count;
    ops.room_has_spectators = one;
    ops.spectator_slot_count = count;
    ops.spectator_base_slot = count;
    LauncherTheme theme{};
    // A new page state per input keeps one run's page state out of the next; the model and the
    // ImGui context are reused.
    OnlineState s;
    ImGui::NewFrame();
    ImGui::Begin("page");
    draw_lobby_list(model.get(), &s, &ops, theme, nullptr);
    draw_room_tables(model.get(), &s, &ops, theme);
    draw_chat_log(nullptr, count, chat, "empty", theme);
    draw_plan_list(&s, &ops, theme);
    ImGui::End();
    ImGui::Render();
    return 0;
}
