// The command script without a window: loading and splitting, the command table against a
// model, the events the script posts (seen by an SDL event watch) and boot timing's switch.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "model/launcher_model.h"
#include "platform/automation.h"

namespace vantor::launcher {
namespace {

// Drives the command script one step at a time against a LauncherModel, with SDL's events running
// but no window opened. The fixture's run loads a text and steps until the script reports its end,
// while watch copies the events SDL receives into seen. Tests then look at the step count, the
// model's fields, the recorded events or the captured stderr. The loaded script is shared state
// outside the fixture: each load replaces it and TearDown clears it. Boot timing is checked
// separately as a plain function of two strings.
struct Seen {
    std::vector<SDL_Event> events;
};
// SDL calls a watch while an event is being added to the queue, so the events are seen without
// pumping. Each is stored as a copy, and SDL ignores the return value of a watch.
int watch(void* data, SDL_Event* e) {
    static_cast<Seen*>(data)->events.push_back(*e);
    return 0;
}

class Script : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
        SDL_AddEventWatch(watch, &seen);
        model = std::make_unique<LauncherModel>();
    }
    void TearDown() override {
        // The watch is matched by function and data together, so both must equal the pair given in
        // SetUp. It goes before the fixture, and seen with it, is destroyed.
        SDL_DelEventWatch(watch, &seen);
        SDL_Quit();
        debug_script_load_text(nullptr);
    }
    // Steps until the script ends or `limit` steps pass; the number of steps taken.
    int run(const char* text, LauncherModel* m, int limit = 100) {
        debug_script_load_text(text);
        // Counting from 1 includes the step that reports the end. A result of -1 means the script
        // was still running after `limit` steps.
        for (int i = 1; i <= limit; ++i) {
            if (debug_script_step(&platform, m)) return i;
        }
        return -1;
    }
    Seen seen;
    LauncherPlatform platform;
    std::unique_ptr<LauncherModel> model;
};

TEST_F(Script, LoadSplitsTrimsAndCaps) {
    testing::internal::CaptureStderr();
    // Pieces are trimmed and the empty ones dropped, so the doubled semicolons and the lone blank
    // add nothing to the count of 3.
    debug_script_load_text(";;  wait:3;;shot:a.png; ;quit;");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dbg] script: 3 commands\n");
    ASSERT_EQ(debug_script_command_count(), 3);
    EXPECT_STREQ(debug_script_command(0), "wait:3");
    EXPECT_STREQ(debug_script_command(1), "shot:a.png");
    EXPECT_STREQ(debug_script_command(2), "quit");

    std::string many;
    // 70 commands go in and 64 are kept; the last six are dropped.
    for (int i = 0; i < 70; ++i) many += "wait:0;";
    testing::internal::CaptureStderr();
    debug_script_load_text(many.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dbg] script: 64 commands\n");
    EXPECT_EQ(debug_script_command_count(), 64);

    debug_script_load_text("");
    EXPECT_EQ(debug_script_active(), 0);
    debug_script_load_text(" ; ;");
    EXPECT_EQ(debug_script_active(), 0);
}

TEST_F(Script, WaitAndEndTiming) {
    // wait:3 skips three steps; quit ends on the step after; the end repeats.
    EXPECT_EQ(run("wait:3;quit", model.get()), 5);
    EXPECT_EQ(debug_script_step(&platform, model.get()), 1) << "the end repeats";
    // Steps 1 and 2 take one command each and step 3 reports the end. A count that is not a number
    // acts like 0.
    EXPECT_EQ(run("wait:0;wait:abc", model.get()), 3) << "neither waits";
    // Without quit the script ends after its last command.
    EXPECT_EQ(run("wait:1", model.get()), 3);
    // The tick closes the launcher through the model's action.
    debug_script_load_text("quit");
    // A step merely reports the end, while the tick also sets the model's action to 2. That value
    // is still there for the step below, which therefore returns 0.
    EXPECT_EQ(debug_script_tick(&platform, model.get()), 1);
    EXPECT_EQ(model->action, 2);
    // A pending action stops the script.
    EXPECT_EQ(debug_script_step(&platform, model.get()), 0);
}

TEST_F(Script, ModelCommandTable) {
    // Each row lists all three fields, so a command is also shown to leave the other two at 0.
    // Player numbers are clamped to 0..7, which turns 9 into 7 and -3 into 0; an unknown view name
    // leaves the screen unchanged.
    struct Case {
        const char* script;
        int player;
        int screen;
        int mod;
    } cases[] = {
        {"player:9", 7, 0, 0},
        {"player:-3", 0, 0, 0},
        {"player:4", 4, 0, 0},
        {"view:settings", 0, 1, 0},
        {"view:credits", 0, 6, 0},
        {"view:nosuch", 0, 0, 0},
        {"mod-select:5", 0, 0, 5},
    };
    for (const Case& c : cases) {
        // A new model for each row keeps one command's result from hiding in the next row.
        auto m = std::make_unique<LauncherModel>();
        run(c.script, m.get());
        EXPECT_EQ(m->controller_player, c.player) << c.script;
        EXPECT_EQ(m->screen, c.screen) << c.script;
        EXPECT_EQ(m->selected_mod_feature, c.mod) << c.script;
    }
    auto m = std::make_unique<LauncherModel>();
    // Preset to 1 because 0 is also the expected result; otherwise a command that did nothing
    // would pass.
    m->lobby_browser_flag = 1;
    run("view:netplay", m.get());
    EXPECT_EQ(m->lobby_browser_flag, 0);
}

TEST_F(Script, ModelCommandsWaitForAModel) {
    // Without a model a view command stays pending; window commands still run.
    debug_script_load_text("view:settings;quit");
    // The window tick has no model to give, so it returns 0 and stays on the view command without
    // dropping it.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(debug_script_tick_window(&platform), 0);
    EXPECT_EQ(model->screen, 0);
    // One step with a model uses up the view command. That makes quit the next one, which the
    // window tick can run without a model.
    EXPECT_EQ(debug_script_step(&platform, model.get()), 0);
    EXPECT_EQ(model->screen, 1);
    EXPECT_EQ(debug_script_tick_window(&platform), 1);
    // wait-ready repeats while a job runs.
    debug_script_load_text("wait-ready;player:2");
    model->job_running = 1;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(debug_script_step(&platform, model.get()), 0);
    EXPECT_EQ(model->controller_player, 0);
    model->job_running = 0;
    // Two steps for two commands: wait-ready passes now that no job runs, then player:2 takes
    // effect.
    debug_script_step(&platform, model.get());
    debug_script_step(&platform, model.get());
    EXPECT_EQ(model->controller_player, 2);
}

TEST_F(Script, UnknownLinesAreReportedAndSkipped) {
    testing::internal::CaptureStderr();
    // The capital in Quit makes it unknown: command names are case-sensitive, unlike the key names
    // escape and Escape in the next test.
    run("bogus;key:nosuchkey;Quit", model.get());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[dbg] unknown command: bogus\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[dbg] unknown key: nosuchkey\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[dbg] unknown command: Quit\n"), std::string::npos) << err;
}

TEST_F(Script, PostedEvents) {
    // Clicks past any window or not at a number post nothing.
    run("click:2212222002222,5;click:nan,1;click:10.7,20.2;key:escape;key:Escape;key:a;text:hello;padbutton:3;padbutton:32;padaxis:6,100;"
        "padaxis:0,40000;padaxis:5,-32768",
        model.get());
    std::vector<Uint32> types;
    for (const SDL_Event& e : seen.events) types.push_back(e.type);
    // The accepted click gives three events, the three keys two each, the text one, pad button 3
    // two and axis 5 one: 13 in all. Button 32, axis 6 and the value 40000, which is above the
    // 16-bit maximum of 32767, post nothing.
    const std::vector<Uint32> want = {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP, SDL_KEYDOWN, SDL_KEYUP,
                                      SDL_KEYDOWN, SDL_KEYUP, SDL_KEYDOWN, SDL_KEYUP, SDL_TEXTINPUT,
                                      SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLERBUTTONUP, SDL_CONTROLLERAXISMOTION};
    // Fatal, because the fixed indexes below are valid only if all 13 events are there in this
    // order.
    ASSERT_EQ(types, want);
    const auto& ev = seen.events;
    // Fractions are cut, not rounded: 10.7 becomes 10.
    EXPECT_EQ(ev[0].motion.x, 10);
    EXPECT_EQ(ev[0].motion.y, 20);
    EXPECT_EQ(ev[1].button.button, SDL_BUTTON_LEFT);
    EXPECT_EQ(ev[1].button.clicks, 1);
    EXPECT_EQ(ev[1].button.state, SDL_PRESSED);
    EXPECT_EQ(ev[2].button.state, SDL_RELEASED);
    EXPECT_EQ(ev[3].key.keysym.sym, SDLK_ESCAPE);
    EXPECT_EQ(ev[5].key.keysym.sym, SDLK_ESCAPE);
    EXPECT_EQ(ev[7].key.keysym.sym, SDLK_a);
    EXPECT_EQ(ev[8].key.state, SDL_RELEASED);
    EXPECT_STREQ(ev[9].text.text, "hello");
    EXPECT_EQ(ev[10].cbutton.which, 42);
    EXPECT_EQ(ev[10].cbutton.button, 3);
    EXPECT_EQ(ev[12].caxis.axis, 5);
    EXPECT_EQ(ev[12].caxis.value, -32768);
}

TEST_F(Script, TextIsCutOnCodePointBoundaries) {
    // 31 bytes fit in the event: ten 3-byte characters are 30, the eleventh must not be split.
    std::string text;
    for (int i = 0; i < 12; ++i) text += "\xE2\x82\xAC";  // U+20AC
    run(("text:" + text).c_str(), model.get());
    ASSERT_EQ(seen.events.size(), 1u);
    EXPECT_EQ(std::string(seen.events[0].text.text), text.substr(0, 30));
    // The cut applies to the event alone; the script's own record keeps all 36 bytes.
    EXPECT_EQ(std::string(debug_script_last_text()), text);

    // The result is the longest prefix within the limit that ends between characters: a two-byte
    // character after "a" does not fit in 2, which leaves 1, and a four-byte one at the start does
    // not fit in 3, which leaves 0.
    EXPECT_EQ(utf8_cut_length("abc", 2), 2u);
    EXPECT_EQ(utf8_cut_length("a\xC3\xA9", 2), 1u);
    EXPECT_EQ(utf8_cut_length("a\xC3\xA9", 3), 3u);
    EXPECT_EQ(utf8_cut_length("\xF0\x9F\x98\x80z", 3), 0u);
    EXPECT_EQ(utf8_cut_length("\xF0\x9F\x98\x80z", 4), 4u);
}

TEST_F(Script, CaptureCommands) {
    auto m = std::make_unique<LauncherModel>();
    run("cappad:2,1", m.get());
    EXPECT_EQ(m->capture_alternate, 1);
    // The same model still holds 1 from the first run, so this shows that leaving out the second
    // number resets it.
    run("cappad:2", m.get());
    EXPECT_EQ(m->capture_alternate, 0);
    run("cappad:x", m.get());
    EXPECT_EQ(m->capture_alternate, 0);
}

TEST(BootTiming, FirstNonEmptyVariableDecides) {
    // A non-empty first value decides alone, so "0" beats "1"; an empty or unset one passes the
    // choice to the second. Values that start with 0, such as "07", mean off, while the word "off"
    // counts as on.
    struct Case {
        const char* psx;
        const char* kez;
        bool on;
    } cases[] = {{"0", "1", false}, {"", "yes", true}, {nullptr, nullptr, false}, {nullptr, "0", false},
                 {"1", nullptr, true},  {"", "", false},    {"off", nullptr, true}, {"07", "1", false}};
    for (const Case& c : cases)
        EXPECT_EQ(boot_timing_wanted(c.psx, c.kez), c.on) << (c.psx ? c.psx : "(unset)") << " / " << (c.kez ? c.kez : "(unset)");
}

}  // namespace
}  // namespace vantor::launcher
