// The touch input and the settings menu joined in one process under the test's own Xvfb: a
// window with a real menu attached, the run's touch input stepping the hub once per frame and
// asking the game's touch hook for keys, fingers pushed into SDL's queue.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/run_context.h"
#include "driver/run_touch.h"
#include "host/host_window.h"
#include "host/host_window_impl.h"
#include "host/menu/settings_menu.h"
#include "host/touch/touch_hub.h"
#include "runtime/runtime.h"
#include "xcapture.h"
#include "window_input_poll.h"

namespace vantor {
namespace {

struct HookLog {
    int calls = 0;
    uint64_t pointers = 0;  // at the last call
};
HookLog g_hook;

// Holds A while any finger is down.
uint32_t hold_a_while_touched(const TouchFrameContext* c) {
    ++g_hook.calls;
    g_hook.pointers = c->pointer_count;
    return c->pointer_count ? 0x3FEu : 0x3FFu;
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class TouchMenuJoin : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VANTOR_TOUCH_DPI", "101.6", 1);  // 4 px per mm
        touch_hub().reset();
        g_hook = HookLog{};
        static const SettingsMenuItem item{"system.resume", "System", "Resume", "", 3, 0, 0, 0, nullptr, 0, nullptr};
        SettingsMenuDescriptor d{};
        d.title = "Test";
        d.items = &item;
        d.item_count = 1;
        d.platform = "gba";
        menu_ = settings_menu_new(&d);
        ASSERT_NE(menu_, nullptr);
    }
    void TearDown() override {
        set_touch_menu_open_query(nullptr);
        reset_touch_input();
        runtime_reset_run_hooks();
        w_.attach_menu(nullptr);
        w_.shutdown();
        settings_menu_free(menu_);
        unsetenv("VANTOR_TOUCH_DPI");
    }
    // A window whose game claims touch (the fingers reach the hub), four times the view.
    void open(bool attach) {
        ASSERT_TRUE(w_.create(4, 240, 160, "vantor-touch-join", nullptr, false, false, false, false));
        w_.set_touch_policy(true, 0, 0, false);
        if (attach) w_.attach_menu(menu_);
        for (int i = 0; i < 3; ++i) {
            present();
            w_.poll_input();
            SDL_Delay(10);
        }
        ASSERT_EQ(w_.impl()->layout.drawable_width, 960);
    }
    // The run's side: a machine, the touch hook installed, the menu query the windowed mode sets.
    void start_run() {
        r_.config.quiet = true;
        r_.machine.bus = std::make_unique<gba::GbaBus>();
        r_.machine.ppu = std::make_unique<gba::GbaPpu>();
        RunOptions profile{};
        profile.touch_hook = hold_a_while_touched;
        install_touch_input(r_, profile);
        set_touch_menu_open_query([m = menu_] { return settings_menu_is_open(m); });
    }
    void present() {
        std::vector<uint8_t> frame(240 * 160 * 3, 40);
        w_.present_logical(frame.data());
    }
    void finger(uint32_t type, int64_t id, float x, float y) { vantor::testing::push_finger(type, id, x, y, 960, 640); }
    // One emulated frame as the windowed mode runs it: the poll's keys to the handheld, then the
    // vertical blank's touch step.
    uint16_t frame() {
        const HostInputFrame f = w_.poll_input();
        r_.machine.bus->io.host_key_mask = f.keys;
        r_.machine.bus->io.set_keypad_mask(f.keys);
        compose_frame_input();
        return r_.machine.bus->io.reg16(gba::GbaIo::kKeyinput);
    }
    xcapture::Capture shot() {
        for (int i = 0; i < 3; ++i) {
            present();
            SDL_PumpEvents();
            SDL_Delay(30);
        }
        xcapture::Capture c;
        std::string error;
        EXPECT_TRUE(xcapture::capture_window(nullptr, "vantor-touch-join", false, 3000, &c, &error)) << error;
        return c;
    }
    HostWindow w_;
    SettingsMenu* menu_ = nullptr;
    vantor::Run r_;
};

TEST_F(TouchMenuJoin, TheOpenMenuSkipsTheTouchHookAndHoldsTheKeys) {
    open(true);
    start_run();
    finger(SDL_FINGERDOWN, 1, 480, 320);
    EXPECT_EQ(frame(), 0x3FE) << "the hook's A reaches the key input register";
    EXPECT_EQ(g_hook.calls, 1);
    EXPECT_EQ(g_hook.pointers, 1u);
    // Escape opens the menu: the hook is not asked, nothing is held.
    SDL_Event esc{};
    esc.type = SDL_KEYDOWN;
    esc.key.state = SDL_PRESSED;
    esc.key.keysym.sym = SDLK_ESCAPE;
    esc.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    ASSERT_EQ(SDL_PushEvent(&esc), 1);
    EXPECT_EQ(frame(), 0x3FF);
    ASSERT_TRUE(settings_menu_is_open(menu_));
    EXPECT_EQ(g_hook.calls, 1);
    EXPECT_EQ(r_.machine.bus->io.synth_key_mask, 0x3FF);
    finger(SDL_FINGERDOWN, 2, 300, 300);  // a new finger in the menu: not the game's
    for (int i = 0; i < 3; ++i) EXPECT_EQ(frame(), 0x3FF);
    EXPECT_EQ(g_hook.calls, 1);
    EXPECT_EQ(touch_hub().active_pointers().size(), 1u) << "only the finger from before the menu";
    // The key-synthesis record says the same: every frame with the menu open synthesised 0x3FF.
    const std::string synth = touch_key_synth_json(0, 16);
    EXPECT_EQ(count(synth, "\"synth\":1022"), 1) << synth;
    EXPECT_EQ(count(synth, "\"synth\":1023,\"composed\":1023"), 4) << synth;
    // The old finger lifts in the menu: the hub cancels it rather than keep it held (or see a tap).
    finger(SDL_FINGERUP, 1, 480, 320);
    EXPECT_EQ(frame(), 0x3FF);
    EXPECT_TRUE(touch_hub().active_pointers().empty());
    const std::string gestures = touch_gestures_json(0, 16);
    EXPECT_EQ(count(gestures, "\"kind\":\"tap\""), 0) << gestures;
    // Closed again: the hook is asked once per frame, and no finger is left held.
    settings_menu_close(menu_);
    finger(SDL_FINGERUP, 2, 300, 300);
    EXPECT_EQ(frame(), 0x3FF);
    EXPECT_EQ(g_hook.calls, 2);
    EXPECT_EQ(g_hook.pointers, 0u);
    finger(SDL_FINGERDOWN, 3, 480, 320);
    EXPECT_EQ(frame(), 0x3FE);
    EXPECT_EQ(g_hook.calls, 3);
}

// The ring's top at 12 o'clock, 7 mm above a finger at (480, 320): the ring colour over grey.
bool ring_at_top(const xcapture::Capture& c) { return c.g(480, 292) > 120 && c.b(480, 292) > 150; }

TEST_F(TouchMenuJoin, ALongPressWithAMenuShowsTheRingThenOpensItAndSwallowsTheFinger) {
    open(true);
    finger(SDL_FINGERDOWN, 1, 480, 320);
    w_.poll_input();
    ASSERT_EQ(touch_hub().active_pointers().size(), 1u);
    SDL_Delay(450);  // no poll: the hub has not yet ticked the long press
    const xcapture::Capture c = shot();
    EXPECT_TRUE(ring_at_top(c)) << int(c.r(480, 292)) << "," << int(c.g(480, 292)) << "," << int(c.b(480, 292));
    EXPECT_LT(c.g(480, 200), 60) << "only the ring";
    SDL_Delay(300);
    w_.poll_input();  // the tick reports the long press: a back request, the menu opens
    EXPECT_TRUE(settings_menu_is_open(menu_));
    EXPECT_EQ(w_.impl()->touch.touch_swallow_count, 1);
    EXPECT_TRUE(touch_hub().active_pointers().empty());
    const std::string before = touch_hub().status_json();
    finger(SDL_FINGERUP, 1, 480, 320);
    w_.poll_input();
    EXPECT_EQ(touch_hub().status_json(), before) << "the lift is swallowed too";
    EXPECT_EQ(w_.impl()->touch.touch_swallow_count, 0);
}

TEST_F(TouchMenuJoin, WithoutAMenuNoRingAndALongPressOpensNothing) {
    open(false);
    finger(SDL_FINGERDOWN, 1, 480, 320);
    w_.poll_input();
    SDL_Delay(450);
    const xcapture::Capture c = shot();
    EXPECT_FALSE(ring_at_top(c)) << int(c.g(480, 292));
    SDL_Delay(300);
    w_.poll_input();
    EXPECT_EQ(w_.impl()->touch.touch_swallow_count, 0);
    ASSERT_EQ(touch_hub().active_pointers().size(), 1u) << "the finger stays the game's";
    EXPECT_TRUE(touch_hub().active_pointers()[0].long_pressed);
    // The same window with the menu attached later: a back gesture (the Back key) opens it.
    w_.attach_menu(menu_);
    SDL_Event back{};
    back.type = SDL_KEYDOWN;
    back.key.keysym.sym = SDLK_AC_BACK;
    back.key.keysym.scancode = SDL_SCANCODE_AC_BACK;
    ASSERT_EQ(SDL_PushEvent(&back), 1);
    w_.poll_input();
    EXPECT_TRUE(settings_menu_is_open(menu_));
    EXPECT_EQ(w_.impl()->touch.touch_swallow_count, 1);
}

}  // namespace
}  // namespace vantor
