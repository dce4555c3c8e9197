// The run driver's settings callbacks: clamps, the assist gating, the quit window on an
// injected clock, requests, and ids passed on to the game profile's settings extension.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/run_menu.h"
#include "driver/run_options.h"
#include "host/host_window.h"

namespace vantor {
namespace {

// Nanoseconds that fake_clock() reports. It is shared by the whole file and no fixture resets it,
// so a test that depends on time has to set it before each timed action.
int64_t g_now = 0;
int64_t fake_clock() { return g_now; }

// The range fields are all zero, so any limit seen through such an item comes from the callbacks
// and not from the item. The item keeps the id pointer, which must outlive it; string literals do.
SettingsMenuItem of(const char* id) { return {id, "S", id, nullptr, kSettingsRange, 0, 0, 0, nullptr, 0, nullptr}; }

// The context points at this object's own members, so a Fixture must not be copied or moved. Tests
// build a fresh one per case so that no setting, request or deadline carries over to the next.
struct Fixture {
    HostWindow window;  // closed: inert, with its fixed defaults
    RunOptions profile{};
    float gyro = 1.0f;
    RuntimeSettingsContext ctx;
    Fixture() {
        ctx.window = &window;
        ctx.gyro_sensitivity = &gyro;
        ctx.profile = &profile;
        // With the injected clock the quit window can be crossed by assigning g_now, without
        // sleeping.
        ctx.clock_ns = fake_clock;
    }
    int32_t get(const char* id) {
        const SettingsMenuItem it = of(id);
        // A value none of the tests expect, so a getter that reports success without writing its
        // output still fails the comparison.
        int32_t v = -999;
        EXPECT_TRUE(settings_get(&ctx, &it, &v)) << id;
        return v;
    }
    bool set(const char* id, int32_t v) {
        const SettingsMenuItem it = of(id);
        return settings_set(&ctx, &it, v);
    }
    bool enabled(const char* id) {
        const SettingsMenuItem it = of(id);
        return settings_enabled(&ctx, &it);
    }
    bool act(const char* id) {
        const SettingsMenuItem it = of(id);
        return settings_action(&ctx, &it);
    }
};

TEST(RunMenuCallbacks, Clamps) {
    // Values below, above and inside each range, written directly through the setter: slot 15
    // reads back as 9, and 150 stays 150. The view mode row expects 7 to come back unchanged.
    struct Case {
        const char* id;
        int32_t value;
        int32_t read_back;
    } cases[] = {
        {"system.state_slot", 0, 1},          {"system.state_slot", 15, 9},
        {"system.state_slot", 4, 4},          {"input.gyro_sensitivity", 10, 25},
        {"input.gyro_sensitivity", 1000, 400}, {"input.gyro_sensitivity", 150, 150},
        {"assist.fast_forward_speed", 1, 2},  {"assist.fast_forward_speed", 99, 10},
        {"display.view_mode", 7, 7},
    };
    for (const Case& c : cases) {
        Fixture f;
        EXPECT_TRUE(f.set(c.id, c.value)) << c.id << " " << c.value;
        EXPECT_EQ(f.get(c.id), c.read_back) << c.id << " " << c.value;
    }
    Fixture f;
    // The menu value is a percentage, the stored one a factor: 10 is raised to 25 and kept as
    // 0.25, 1000 is lowered to 400 and kept as 4.0.
    f.set("input.gyro_sensitivity", 10);
    EXPECT_FLOAT_EQ(f.gyro, 0.25f);
    f.set("input.gyro_sensitivity", 1000);
    EXPECT_FLOAT_EQ(f.gyro, 4.0f);
    f.set("display.view_mode", 1);
    EXPECT_TRUE(f.ctx.view_mode_changed);
    int32_t scale = 1;
    f.ctx.resolution_scale = &scale;
    // The upper end goes first: scale starts at 1, so only after it has become 128 does reading 1
    // again prove that -3 was clamped and written.
    f.set("graphics.resolution_scale", 500);
    EXPECT_EQ(scale, 128);
    f.set("graphics.resolution_scale", -3);
    EXPECT_EQ(scale, 1);
    // The closed window answers with its defaults.
    EXPECT_EQ(f.get("audio.volume"), 100);
    EXPECT_EQ(f.get("graphics.scanline_strength"), 35);
    EXPECT_EQ(f.get("display.window_scale"), 1);
}

TEST(RunMenuCallbacks, AssistGating) {
    Fixture f;
    f.ctx.assist_gating = true;
    f.ctx.assist_enabled = true;
    f.set("assist.fast_forward", 1);
    EXPECT_TRUE(f.ctx.fast_forward);
    f.set("assist.enabled", 0);
    EXPECT_FALSE(f.ctx.fast_forward) << "turning assist off turns fast-forward off";
    for (const char* id : {"system.save_state", "system.load_state", "system.state_slot", "assist.fast_forward",
                           "assist.rewind"})
        EXPECT_FALSE(f.enabled(id)) << id;
    // The assist switch has to stay usable while assist is off, or it could not be turned on again
    // from the menu.
    EXPECT_TRUE(f.enabled("assist.enabled"));
    EXPECT_TRUE(f.enabled("audio.volume"));
    // Assist is still off here; only the gating flag changes, which shows that the lock needs
    // both.
    f.ctx.assist_gating = false;
    EXPECT_TRUE(f.enabled("system.save_state")) << "without gating";
    EXPECT_TRUE(f.enabled("display.window_scale")) << "windowed (the closed window reports mode 0)";
}

TEST(RunMenuCallbacks, QuitWindowAndRequests) {
    // One second in the clock's unit. The first press at 10 s sets a deadline of 13 s, so 12.9 s
    // falls inside the window and 13.1 s after it.
    const int64_t s = 1000000000;
    struct Case {
        const char* what;
        int64_t first, second;
        bool quits;
    } cases[] = {{"2.9 s apart", 10 * s, 10 * s + 29 * s / 10, true},
                 {"3.1 s apart", 10 * s, 10 * s + 31 * s / 10, false}};
    for (const Case& c : cases) {
        Fixture f;
        g_now = c.first;
        // The action counts as handled even though the first press only arms the quit; the request
        // flag tells the two apart.
        EXPECT_TRUE(f.act("system.quit"));
        EXPECT_FALSE(f.ctx.quit_request) << c.what;
        g_now = c.second;
        EXPECT_TRUE(f.act("system.quit"));
        EXPECT_EQ(f.ctx.quit_request, c.quits) << c.what;
        if (!c.quits) {
            // The late press acts as a new first press: at 13.1 s it moves the deadline to 16.1 s.
            EXPECT_EQ(f.ctx.quit_deadline, c.second + 3 * s) << "re-armed";
        }
    }
    Fixture f;
    // Save and load requests carry the slot selected at the time of the action, so the slot is
    // chosen first.
    f.set("system.state_slot", 3);
    EXPECT_TRUE(f.act("system.save_state"));
    EXPECT_EQ(f.ctx.save_request, 3);
    EXPECT_TRUE(f.act("system.load_state"));
    EXPECT_EQ(f.ctx.load_request, 3);
    EXPECT_TRUE(f.act("assist.rewind"));
    EXPECT_TRUE(f.ctx.rewind_request);
    EXPECT_TRUE(f.act("system.resume"));
}

// The profile's settings extension answers ids the run does not know.
int ext_get(const char* id, int* out) {
    // Zero means the id is not the extension's, and the output is left untouched.
    if (std::strcmp(id, "game.speed") != 0) return 0;
    *out = 42;
    return 1;
}
// Refuses every id, so a disabled result can only come from here: without an extension the same
// item counts as enabled.
int ext_enabled(const char*) { return 0; }

TEST(RunMenuCallbacks, UnknownIdsReachTheProfile) {
    Fixture f;
    const SettingsMenuItem it = of("game.speed");
    int32_t v = 0;
    EXPECT_FALSE(settings_get(&f.ctx, &it, &v)) << "no extension";
    EXPECT_FALSE(settings_set(&f.ctx, &it, 1));
    EXPECT_FALSE(settings_action(&f.ctx, &it));
    // Unlike the other callbacks, this one defaults to true, so an item nobody answers for stays
    // enabled.
    EXPECT_TRUE(settings_enabled(&f.ctx, &it));
    char buf[8];
    EXPECT_FALSE(settings_get_text(&f.ctx, &it, buf, sizeof buf));
    // The profile holds its hooks as untyped pointers, so the compiler cannot check their
    // signatures; these functions have to match what the callbacks cast them back to.
    f.profile.extension_get = reinterpret_cast<void*>(&ext_get);
    f.profile.extension_enabled = reinterpret_cast<void*>(&ext_enabled);
    EXPECT_TRUE(settings_get(&f.ctx, &it, &v));
    EXPECT_EQ(v, 42);
    EXPECT_FALSE(settings_enabled(&f.ctx, &it));
    // Null arguments.
    EXPECT_FALSE(settings_get(nullptr, &it, &v));
    EXPECT_FALSE(settings_get(&f.ctx, nullptr, &v));
    EXPECT_FALSE(settings_get(&f.ctx, &it, nullptr));
    EXPECT_TRUE(settings_enabled(nullptr, &it));
    f.ctx.window = nullptr;
    const SettingsMenuItem vol = of("audio.volume");
    EXPECT_FALSE(settings_get(&f.ctx, &vol, &v)) << "no window";
    EXPECT_FALSE(settings_set(&f.ctx, &vol, 5));
}

// The run's ranges driven through the menu, held and pressed: each stops at its end, and a press
// at the end stores nothing (no "Saved" toast), whatever the callbacks would clamp.
TEST(RunMenuCallbacks, MenuRangesStopAtTheirEnds) {
    // Each start lies one step from its end, for example 375 + 25 = 400, so after_one equals end
    // and the later inputs all push against the limit.
    struct Case {
        const char* section;
        const char* id;
        int32_t start;
        int32_t input;
        int32_t after_one, end;
    } cases[] = {
        {"Assist Tools", "system.state_slot", 8, kMenuRight, 9, 9},
        {"Assist Tools", "system.state_slot", 2, kMenuLeft, 1, 1},
        {"Assist Tools", "assist.fast_forward_speed", 9, kMenuRight, 10, 10},
        {"Assist Tools", "assist.fast_forward_speed", 3, kMenuLeft, 2, 2},
        {"Motion", "input.gyro_sensitivity", 375, kMenuRight, 400, 400},
        {"Motion", "input.gyro_sensitivity", 50, kMenuLeft, 25, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " from " + std::to_string(c.start));
        Fixture f;
        RunOptions p{};
        // These two options bring in the rows under test: the menu built from default options in
        // MenuOfTheRun lists neither the fast-forward speed nor the gyro sensitivity.
        p.assist_tools_menu = 1;
        p.gyro_present = 1;
        f.ctx.state_slot_count = settings_slot_count(p);
        SettingsMenu* m = create_run_menu(f.ctx, p, false, false);
        ASSERT_NE(m, nullptr);
        settings_menu_open(m);
        ASSERT_TRUE(settings_menu_open_section(m, c.section));
        bool found = false;
        // The row is looked up by id because its position depends on which items the options add.
        for (uint64_t r = 0; r < settings_menu_row_count(m) && !found; ++r) {
            char name[64];
            const SettingsMenuItem* it = settings_menu_row(m, r, name, sizeof name);
            if (it && std::strcmp(it->id, c.id) == 0) {
                m->row = r;
                found = true;
            }
        }
        ASSERT_TRUE(found);
        ASSERT_TRUE(f.set(c.id, c.start));
        settings_menu_handle_input(m, c.input, true, false);
        EXPECT_EQ(f.get(c.id), c.after_one);
        // One fresh press, then two held repeats. The toast counter is cleared before each, since
        // the first, successful step may have left its own toast running.
        for (bool repeat : {false, true, true}) {
            m->toast_frames = 0;
            settings_menu_handle_input(m, c.input, true, repeat);
            EXPECT_EQ(f.get(c.id), c.end);
            EXPECT_EQ(m->toast_frames, 0u) << "a press at the end stored a value";
        }
        settings_menu_free(m);
    }
}

TEST(RunMenuCallbacks, MenuOfTheRun) {
    Fixture f;
    RunOptions p{};
    f.ctx.state_slot_count = settings_slot_count(p);
    EXPECT_EQ(f.ctx.state_slot_count, 9);
    SettingsMenu* m = create_run_menu(f.ctx, p, false, false);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(f.ctx.menu, m);
    std::string ids;
    // Joining the ids checks both which items are present and their order; each is followed by a
    // space, hence the one that ends the expected text.
    for (uint64_t i = 0; i < m->desc.item_count; ++i) ids += std::string(m->desc.items[i].id) + " ";
    EXPECT_EQ(ids,
              "display.fullscreen display.window_scale graphics.integer_scale graphics.linear_filter audio.enabled "
              "audio.volume system.resume system.save_state system.load_state graphics.scanlines "
              "graphics.scanline_strength system.state_slot display.fps_readout ");
    EXPECT_STREQ(m->desc.subtitle, "Game Boy Advance runtime settings");
    EXPECT_STREQ(m->desc.title, "vantor");
    // Resume closes the menu through the callbacks.
    settings_menu_open_section(m, "System");
    // No row is selected first: accept acts on the row the section opens at, which must therefore
    // be system.resume.
    settings_menu_handle_input(m, kMenuAccept, true, false);
    EXPECT_FALSE(settings_menu_is_open(m));
    settings_menu_free(m);
}

}  // namespace
}  // namespace vantor

namespace vantor {
namespace {

// "Saved" is shown only for a value the next start reads back: the enhanced-audio choice
// ([Audio] of config.ini); the display keys the launcher hands on say so; the rest of the run's
// own settings last for the session; a profile's own ids are left to the menu's default.
TEST(RunMenuCallbacks, StoredTextTellsWhatIsKept) {
    const struct {
        const char* id;
        const char* text;
    } cases[] = {
        {"audio.enhanced", "Saved"},
        {"graphics.scanlines", "Saved for launcher starts"},
        {"graphics.scanline_strength", "Saved for launcher starts"},
        {"graphics.integer_scale", "Saved for launcher starts"},
        {"audio.volume", "Set for this session"},
        {"display.window_scale", "Set for this session"},
        {"display.fps_readout", "Set for this session"},
        {"graphics.linear_filter", "Set for this session"},
        {"assist.fast_forward_speed", "Set for this session"},
        {"game.own_item", nullptr},
    };
    for (const auto& c : cases) {
        const SettingsMenuItem it = of(c.id);
        // Passing no context shows that the text depends on the id alone.
        const char* got = settings_stored_text(nullptr, &it);
        if (c.text)
            EXPECT_STREQ(got, c.text) << c.id;
        else
            EXPECT_EQ(got, nullptr) << c.id;
    }
}

}  // namespace
}  // namespace vantor
