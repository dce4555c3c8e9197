// Headless Dear ImGui frames of the lobby list, the room tables, a chat log and the plan list
// over hostile records: texts are drawn as they are ("%n", "##" included), nothing crashes, and
// each frame ends with a balanced id stack.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "online/pages/online_pages_draw.h"

#include "online_imgui_support.h"
#include "online_test_support.h"

using namespace vantor::launcher;
using namespace vantor::launcher::online;
using namespace vantor::launcher::online::pages;

namespace {
// Owns the ImGui context for a whole test: the constructor creates it and the destructor destroys
// it, so several pages can be drawn one after another in the same context by calling run again.
struct Frame {
    Frame() {
        online_test::create_headless_imgui();
    }
    ~Frame() { ImGui::DestroyContext(); }
    // Runs one frame of `body` and returns the text it logged.
    template <typename F>
    std::string run(F body) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 720));
        ImGui::Begin("page");
        // Logging starts after Begin, so the buffer holds what the body draws.
        ImGui::LogToBuffer();
        body();
        // Copied before LogFinish, which empties the log buffer.
        std::string logged = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        // A window's id stack starts with the window's own id, so a size of 1 means that pushes
        // and pops match. Both checks come before End, while the page should still be the current
        // window; a child left open would show up as another name.
        EXPECT_EQ(ImGui::GetCurrentWindow()->IDStack.Size, 1) << "every pushed id popped";
        EXPECT_STREQ(ImGui::GetCurrentWindow()->Name, "page") << "every child and table ended";
        ImGui::End();
        ImGui::Render();
        return logged;
    }
};

std::vector<std::vector<uint8_t>> g_lobbies, g_members, g_chat, g_plan;
template <typename R>
int take(const std::vector<std::vector<uint8_t>>& list, int i, R* out) {
    if (i < 0 || size_t(i) >= list.size()) return 0;
    // The stored bytes may be shorter or longer than the record, so the smaller size is copied.
    std::memcpy(out, list[size_t(i)].data(), std::min(sizeof *out, list[size_t(i)].size()));
    return 1;
}
int lobby_n(void*) { return int(g_lobbies.size()); }
int lobby_get(void*, int i, CorvaneLauncherCNetplayLobby* o) { return take(g_lobbies, i, o); }
// member_get returns 0 past the end of g_members, so the page has to cope with a count that
// promises records it can't fetch.
int member_n(void*) { return 1000000; }  // a count far beyond the records
int member_get(void*, int i, CorvaneLauncherCNetplayMember* o) { return take(g_members, i, o); }
int chat_n(void*) { return int(g_chat.size()); }
int chat_get(void*, int i, CorvaneLauncherCNetplayChatLine* o) { return take(g_chat, i, o); }
int plan_n(void*) { return int(g_plan.size()); }
int plan_get(void*, int i, CorvaneLauncherCNetplayModPlanEntry* o) { return take(g_plan, i, o); }
int yes(void*) { return 1; }
int kick(void*, int) { return 0; }

// Turns a typed record into its raw bytes, so that well-formed records and buffers of one repeated
// byte can sit in the same list.
template <typename R>
std::vector<uint8_t> bytes_of(const R& r) {
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    return std::vector<uint8_t>(p, p + sizeof r);
}
}  // namespace

TEST(OnlinePages, HostileRecordsDrawAsPlainText) {
    Frame f;
    LauncherTheme theme{};
    launcher_build_theme(kThemeGba, &theme);
    auto m = online_test::new_model();
    OnlineState s;
    CorvaneLauncherCNetplayOps ops{};
    ops.lobby_count = lobby_n;
    ops.get_lobby = lobby_get;
    ops.member_count = member_n;
    ops.get_member = member_get;
    ops.is_host = yes;
    ops.kick_member = kick;
    ops.mod_plan_count = plan_n;
    ops.get_mod_plan_entry = plan_get;

    CorvaneLauncherCNetplayLobby a{}, b{};
    std::strcpy(a.name, "%n%n%s ##hidden");
    a.players = 1000000;
    std::strcpy(b.name, "same");
    // The two copies of b have equal names and empty ids, so nothing in the records tells the rows
    // apart. The last record is 0x07 throughout: its texts have no terminator, and none of those
    // control bytes may reach the drawn text.
    g_lobbies = {bytes_of(a), bytes_of(b), bytes_of(b), std::vector<uint8_t>(sizeof a, 0x07)};
    std::string out = f.run([&] { draw_lobby_list(m.get(), &s, &ops, theme, nullptr); });
    EXPECT_NE(out.find("%n%n%s ##hidden"), std::string::npos) << out;
    // One million players is cut to 8, while the maximum was left at 0, hence 8/0.
    EXPECT_NE(out.find("8/0"), std::string::npos) << "players clamped";
    EXPECT_EQ(out.find('\x07'), std::string::npos);

    CorvaneLauncherCNetplayMember me{}, guest{}, far{};
    me.slot = 0;
    std::strcpy(me.name, "##me");
    me.is_self = me.is_host = 1;
    guest.slot = 1;
    std::strcpy(guest.name, "%s%s%s");
    guest.latency_ms = 20;
    far.slot = 99;
    std::strcpy(far.name, "FARAWAY");
    // Filled with 'M', so its name has no terminator and its slot number is far outside the seats.
    std::vector<uint8_t> raw(sizeof(CorvaneLauncherCNetplayMember), 'M');
    g_members = {bytes_of(me), bytes_of(guest), bytes_of(far), raw};
    out = f.run([&] { draw_room_tables(m.get(), &s, &ops, theme); });
    EXPECT_NE(out.find("##me"), std::string::npos) << out;
    EXPECT_NE(out.find("%s%s%s"), std::string::npos);
    EXPECT_EQ(out.find("FARAWAY"), std::string::npos) << "slot 99 is in no table";
    // Only me and guest hold valid seats. No room_max_players callback is set, and the room still
    // has two seats.
    EXPECT_NE(out.find("2 / 2 seated"), std::string::npos) << out;

    CorvaneLauncherCNetplayChatLine c{};
    std::strcpy(c.sender, "%n");
    std::strcpy(c.text, "hi\x1b[2J%d");
    g_chat = {bytes_of(c), std::vector<uint8_t>(sizeof c, 'C')};
    out = f.run([&] { draw_chat_log(nullptr, chat_n, chat_get, "Say hello", theme); });
    // The escape byte is drawn as a space and the rest of the sequence stays as ordinary text.
    EXPECT_NE(out.find("hi [2J%d"), std::string::npos) << out;

    CorvaneLauncherCNetplayModPlanEntry p{};
    std::strcpy(p.name, "Mod ##1");
    std::strcpy(p.version, "1.0");
    std::strcpy(p.host_runs, "line one\nline %n two");
    g_plan = {bytes_of(p), std::vector<uint8_t>(sizeof p, '\n')};
    out = f.run([&] { draw_plan_list(&s, &ops, theme); });
    // host_runs holds two lines, and each is drawn with its own prefix.
    EXPECT_NE(out.find("host runs: line one"), std::string::npos) << out;
    EXPECT_NE(out.find("host runs: line %n two"), std::string::npos);
    EXPECT_NE(out.find("Mod ##1"), std::string::npos);
}
