// The footer in headless ImGui frames, read back through the widget recorder: PLAY / RESUME and
// their neighbours per screen, the disabled PLAY's reasons, and a click that launches or stops at
// the mod preparation.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/mod_commit_job.h"
#include "shell/online_pages.h"
#include "shell/widgets.h"
#include "page_frames.h"
#include "shell_fixture.h"

using namespace vantor::launcher;

namespace vantor::launcher {
// Shared by every test in the program. The last test points it at a job on its own stack, so it
// has to be null again before that job goes out of scope.
extern LauncherModCommitJob* g_mod_commit_job;
}

namespace {

struct Host : shell_test::pages::Host {
    Host() { h.solar_sensor = 0; }
    // Gives a model whose PLAY is enabled: a usable BIOS and a loaded ROM, written straight into
    // the fields without opening a file. Tests then take one condition away, so a disabled PLAY
    // has a single cause.
    LauncherModel* playable() {
        LauncherModel* m = init();
        m->bios_usable = 1;
        m->rom_loaded = 1;
        std::strcpy(m->rom_path, "/tmp/game.gba");
        std::strcpy(m->rom_size_text, "1 KB");
        std::strcpy(m->rom_sha1_hex, "0123456789abcdef0123456789abcdef01234567");
        return m;
    }
};

// Draws one frame with a single window over the whole 1280 x 800 display and returns the widgets
// recorded in it. The result is built before `f` is destroyed, so it is read while the frame
// object still exists.
std::vector<UiRecordEntry> frame(const std::function<void()>& draw) {
    shell_test::HeadlessFrame f(1280, 800);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 800));
    ImGui::Begin("##test", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize);
    // Leaves 100 pixels below the cursor, room for the 46-pixel PLAY button inside the window.
    ImGui::SetCursorPosY(700);
    draw();
    ImGui::End();
    return ui_recorded();
}

// Returns the first match or null. The pointer refers into `r`, so the vector must stay alive and
// unchanged while it is used.
const UiRecordEntry* find(const std::vector<UiRecordEntry>& r, const std::string& kind, const std::string& label) {
    for (const auto& e : r)
        if (e.kind == kind && e.label == label) return &e;
    return nullptr;
}

// Presses the recorded widget over frames (move, press, release).
void click(const std::string& kind, const std::string& label, const std::function<void()>& draw) {
    frame(draw);
    auto r = frame(draw);
    const UiRecordEntry* e = find(r, kind, label);
    // A failed ASSERT returns from click() only: no press is sent, and the calling test goes on to
    // its own checks.
    ASSERT_NE(e, nullptr) << label;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((e->x0 + e->x1) / 2, (e->y0 + e->y1) / 2);
    // ImGui works out clicks from how the mouse state changes between frames, so hover, press and
    // release each need a frame. By default a button fires on release, with the pointer still over
    // it.
    frame(draw);
    io.MouseDown[0] = true;
    frame(draw);
    io.MouseDown[0] = false;
    frame(draw);
    // The ImGui input state outlives the frame, so the pointer is parked outside the window to
    // keep later frames from hovering the button.
    io.MousePos = ImVec2(-1, -1);
    frame(draw);
}

// The counter and the result are globals because the callback is a plain function. A test sets
// both before it relies on them.
int g_prepare_calls = 0;
int g_prepare_result = 1;
int prepare(void*, const char*) {
    ++g_prepare_calls;
    return g_prepare_result;
}
const char* last_error(void*) { return "mod files missing"; }

}  // namespace

TEST(LauncherFooter, PlayOrResumeAndTheirNeighboursPerScreen) {
    struct Case {
        int screen;
        int game_running;
        const char* play;     // recorded label of the PLAY button, empty = none
        const char* extra;    // a button beside it, empty = none
    };
    const Case cases[] = {
        {0, 0, "##play PLAY", ""},
        {1, 0, "##play PLAY", ""},
        {4, 1, "##play RESUME", "QUIT GAME"},
        {8, 0, "", ""},
        {3, 0, "", ""},
        {7, 0, "", ""},
    };
    for (const Case& c : cases) {
        // A new host and model per row, so no screen or running flag carries over.
        Host host;
        LauncherModel* m = host.playable();
        m->screen = c.screen;
        m->host.game_running = c.game_running;
        auto r = frame([&] { draw_launcher_footer(m, host.theme); });
        // Searches by kind alone, so on screens 8, 3 and 7 a PLAY button with any label at all
        // fails the row.
        const UiRecordEntry* play = nullptr;
        for (const auto& e : r)
            if (e.kind == "play_button") play = &e;
        if (*c.play) {
            ASSERT_NE(play, nullptr) << "screen " << c.screen;
            EXPECT_EQ(play->label, c.play);
            EXPECT_FALSE(play->disabled);
            EXPECT_NEAR(play->x1 - play->x0, 210, 0.5);
            EXPECT_NEAR(play->y1 - play->y0, 46, 0.5);
        } else {
            EXPECT_EQ(play, nullptr) << "screen " << c.screen;
        }
        if (*c.extra) {
            EXPECT_NE(find(r, "button", c.extra), nullptr) << c.extra;
        }
    }
}

TEST(LauncherFooter, DisabledPlayNamesWhatIsMissing) {
    {
        // No BIOS chosen: PLAY is dim and names the BIOS.
        Host host;
        LauncherModel* m = host.playable();
        m->bios_usable = 0;
        // The empty path matters as much as the flag: with bios_usable 0, no path disables PLAY,
        // while a path that fails the check leaves it clickable.
        m->settings.bios_path[0] = 0;
        auto r = frame([&] { draw_launcher_footer(m, host.theme); });
        const UiRecordEntry* play = find(r, "play_button", "##play PLAY");
        ASSERT_NE(play, nullptr);
        EXPECT_TRUE(play->disabled);
        EXPECT_EQ(play->tooltip, "Select a valid BIOS first.") << "this console has no OpenBIOS to offer";
    }
    {
        // The PlayStation profile falls back on its bundled OpenBIOS: the tooltip offers it.
        shell_test::pages::Host psx("PLAYSTATION", "psx");
        psx.h.solar_sensor = 0;
        LauncherModel* m = psx.init();
        m->bios_usable = 0;
        m->settings.bios_path[0] = 0;
        // With the ROM marked as loaded, the BIOS is the only thing left for the tooltip to name.
        m->rom_loaded = 1;
        auto r = frame([&] { draw_launcher_footer(m, psx.theme); });
        const UiRecordEntry* play = find(r, "play_button", "##play PLAY");
        ASSERT_NE(play, nullptr);
        EXPECT_EQ(play->tooltip, "Select a valid BIOS first (or Use OpenBIOS).");
    }
    {
        // A chosen BIOS that does not check out: PLAY stays live and opens the BIOS prompt.
        Host host;
        LauncherModel* m = host.playable();
        m->bios_usable = 0;
        std::strcpy(m->settings.bios_path, "/tmp/not_a_bios.bin");
        click("play_button", "##play PLAY", [&] { draw_launcher_footer(m, host.theme); });
        EXPECT_EQ(m->bios_play_prompt_open, 1);
        EXPECT_EQ(m->action, 0);
    }
    {
        Host host;
        LauncherModel* m = host.playable();
        m->rom_loaded = 0;
        m->rom_path[0] = 0;
        auto r = frame([&] { draw_launcher_footer(m, host.theme); });
        const UiRecordEntry* play = find(r, "play_button", "##play PLAY");
        ASSERT_NE(play, nullptr);
        EXPECT_TRUE(play->disabled);
        EXPECT_EQ(play->tooltip, "Select a valid ROM first");
        // click() doesn't look at the disabled flag, so the press really lands on the dimmed
        // button.
        click("play_button", "##play PLAY", [&] { draw_launcher_footer(m, host.theme); });
        EXPECT_EQ(m->action, 0) << "a disabled PLAY does nothing";
    }
}

TEST(LauncherFooter, PlayClickLaunchesOrStopsAtTheMods) {
    LauncherModCommitJob job;
    g_mod_commit_job = &job;
    {
        Host host;
        LauncherModel* m = host.playable();
        click("play_button", "##play PLAY", [&] { draw_launcher_footer(m, host.theme); });
        EXPECT_EQ(m->action, 1);
    }
    {
        // Declared before the host, so it is destroyed after it and the provider pointers stay
        // valid for the host's whole life. The braces leave the callbacks not set below null.
        CorvaneLauncherCModProvider mods{};
        mods.mod_prepare_for_play = prepare;
        mods.mod_last_error = last_error;
        Host host;
        host.h.mod_provider = &mods;
        LauncherModel* m = host.playable();
        // Set on the model as well, so the footer sees this provider whatever init() did with the
        // descriptor.
        m->host.mod_provider = &mods;
        g_prepare_calls = 0;
        g_prepare_result = 0;
        click("play_button", "##play PLAY", [&] { draw_launcher_footer(m, host.theme); });
        // click() draws the footer six times, so a count of 1 shows that preparation runs for the
        // click and not per frame.
        EXPECT_EQ(g_prepare_calls, 1);
        EXPECT_EQ(m->action, 0);
        EXPECT_EQ(m->screen, 4) << "the mods screen shows why";
        EXPECT_STREQ(m->status_text, "mod files missing") << "the Mods page shows the mod status";
        // The same model tries again, now with a preparation that succeeds. The failure moved it
        // to screen 4, so the screen is put back to 0, and the old error text must be gone after
        // the launch.
        g_prepare_result = 1;
        m->screen = 0;
        click("play_button", "##play PLAY", [&] { draw_launcher_footer(m, host.theme); });
        EXPECT_EQ(m->action, 1);
        EXPECT_STREQ(m->status_text, "");
    }
    {
        Host host;
        LauncherModel* m = host.playable();
        m->host.game_running = 1;
        m->screen = 2;
        click("button", "QUIT GAME", [&] { draw_launcher_footer(m, host.theme); });
        // Quitting asks for action 2, where a launch asks for 1 and 0 means nothing was requested.
        EXPECT_EQ(m->action, 2);
    }
    g_mod_commit_job = nullptr;
}
