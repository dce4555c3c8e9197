// The window's touch input under the test's own Xvfb: SDL finger events pushed into the real
// queue press pad keys, slide off the pad, tap and drag the toggle button (its position saved in
// config.ini) and are swallowed after a back gesture opened the menu.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_window.h"
#include "host/menu/settings_menu.h"
#include "host/host_window_impl.h"
#include "host/touch/touch_hub.h"
#include "window_input_poll.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

// Each test gets its own window, but the touch hub behind it is one object for the whole process,
// so SetUp resets it and the tests compare event counts before and after a step. Finger calls only
// queue SDL events; nothing changes in the window or the hub until the next poll.
class TouchWindow : public ::testing::Test {
protected:
    // 101.6 dots per inch divided by 25.4 mm gives 4 pixels per mm, so distances in mm are easy to
    // turn into pixels. The process id in the folder name keeps parallel runs apart, and the first
    // remove_all clears what an earlier run with the same id left.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("touch_window_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        setenv("VANTOR_TOUCH_CONTROLS", "1", 1);
        setenv("VANTOR_TOUCH_DPI", "101.6", 1);  // 4 px per mm
        touch_hub().reset();
    }
    // The window goes down first, while its settings folder and the variables still exist. The
    // variables are unset so that they do not leak into the next test of this process.
    void TearDown() override {
        w_.shutdown();
        unsetenv("VANTOR_TOUCH_CONTROLS");
        unsetenv("VANTOR_TOUCH_DPI");
        fs::remove_all(dir_);
    }
    // Opens the view at scale 4, so 240 x 160 becomes 960 x 640 and a drawable position divided by
    // 4 is a view position. Tests that need other policies or no touch mode call create
    // themselves.
    void open(bool claims_touch) {
        ASSERT_TRUE(w_.create(4, 240, 160, "vantor-touch-test", nullptr, false, false, false, false));
        w_.set_touch_policy(claims_touch, 0, 1, false);
        w_.load_touch_audio_prefs(dir_.c_str());
        std::vector<uint8_t> frame(240 * 160 * 3, 40);
        // The layout is read only after a few presented frames and polls, with short delays for
        // the window system to answer.
        for (int i = 0; i < 3; ++i) {
            w_.present_logical(frame.data());
            w_.poll_input();
            SDL_Delay(10);
        }
        impl_ = w_.impl();
        ASSERT_EQ(impl_->layout.drawable_width, 960);
        ASSERT_EQ(impl_->layout.drawable_height, 640);
        // A copy of the layout at this moment: it does not follow the toggle when a test drags it.
        pad_ = touch_pad_layout(*impl_);
    }
    // Takes drawable pixels. SDL finger events carry positions as fractions of the window, hence
    // the 960 x 640 passed along: x 480 becomes 0.5.
    void finger(uint32_t type, int64_t id, float x, float y) { vantor::testing::push_finger(type, id, x, y, 960, 640); }
    // Handles the queued events and returns the pad mask, where a held key is a cleared bit: 1023
    // means no key, 1022 means bit 0 is held.
    uint16_t poll_keys() { return w_.poll_input().keys; }
    // Reads the counter out of the hub's JSON status; 9 is the length of the quoted name with its
    // colon, and stoull stops at the first character after the digits.
    uint64_t hub_events() {
        const std::string s = touch_hub().status_json();
        return std::stoull(s.substr(s.find("\"events\":") + 9));
    }
    std::string config() const {
        std::ifstream in(dir_ / "config.ini");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path dir_;
    HostWindow w_;
    // Owned by w_ and null until open() or the test itself fetches it.
    HostWindowImpl* impl_ = nullptr;
    TouchPadLayout pad_;
};

TEST_F(TouchWindow, FingersPressPadKeysAndSlideOff) {
    open(false);
    const uint64_t before = hub_events();
    finger(SDL_FINGERDOWN, 11, pad_.a_x, pad_.a_y);
    // A is bit 0x001, B is 0x002 and up is 0x040, so A with up clears 0x041 and leaves 958.
    EXPECT_EQ(poll_keys(), 1023 & ~0x001);
    // A second finger on the D-pad's up arm; both hold their keys.
    finger(SDL_FINGERDOWN, 12, pad_.dpad_x, pad_.dpad_y - pad_.dpad_radius * 0.7f);
    EXPECT_EQ(poll_keys(), 1023 & ~0x041);
    // The first finger slides onto B, then off every button: it keeps its slot, presses nothing.
    finger(SDL_FINGERMOTION, 11, pad_.b_x, pad_.b_y);
    EXPECT_EQ(poll_keys(), 1023 & ~0x042);
    // This spot lies on no button. The finger began on the pad, so it stays a pad finger and is
    // not handed to the hub halfway through.
    finger(SDL_FINGERMOTION, 11, 480, 200);
    EXPECT_EQ(poll_keys(), 1023 & ~0x040);
    EXPECT_TRUE(impl_->touch.pointers[0].active);
    EXPECT_TRUE(impl_->touch.pointers[0].on_pad);
    finger(SDL_FINGERUP, 11, 480, 200);
    finger(SDL_FINGERUP, 12, pad_.dpad_x, pad_.dpad_y);
    EXPECT_EQ(poll_keys(), 1023);
    EXPECT_FALSE(impl_->touch.pointers[0].active);
    // None of it reached the touch hub.
    EXPECT_EQ(hub_events(), before);
    // A finger off the pad goes to the hub, with its view position.
    finger(SDL_FINGERDOWN, 13, 480, 320);
    EXPECT_EQ(poll_keys(), 1023);
    EXPECT_EQ(hub_events(), before + 1);
    const std::vector<TouchPointer> p = touch_hub().active_pointers();
    ASSERT_EQ(p.size(), 1u);
    // 480 / 4 = 120 and 320 / 4 = 80.
    EXPECT_FLOAT_EQ(p[0].x, 120);
    EXPECT_FLOAT_EQ(p[0].y, 80);
    EXPECT_EQ(p[0].pointer, 13);
    finger(SDL_FINGERUP, 13, 480, 320);
    poll_keys();
    // The press and the lift count as one event each.
    EXPECT_EQ(hub_events(), before + 2);
}

TEST_F(TouchWindow, AnEleventhFingerIsIgnored) {
    open(false);
    // The fingers land from x 400 to 500, clear of the pad, so they are meant for the hub. The
    // window has ten slots, and the hub's count shows that the finger without a slot is not
    // forwarded either.
    for (int i = 0; i < 11; ++i) finger(SDL_FINGERDOWN, 100 + i, 400 + 10.0f * float(i), 300);
    poll_keys();
    int active = 0;
    for (const TouchPointerSlot& s : impl_->touch.pointers) active += s.active ? 1 : 0;
    EXPECT_EQ(active, 10);
    EXPECT_EQ(touch_hub().active_pointers().size(), 10u);
}

TEST_F(TouchWindow, TapOnTheToggleFlipsThePad) {
    open(true);
    ASSERT_TRUE(impl_->pad_visible);
    const PadRect& t = pad_.toggle_rect;
    const float cx = t.x + t.w / 2, cy = t.y + t.h / 2;
    finger(SDL_FINGERDOWN, 21, cx, cy);
    poll_keys();
    EXPECT_TRUE(impl_->touch.pointers[0].toggle_drag);
    // 4 px each way is about 5.7 px, or 1.4 mm; the limit of 2.5 mm is 10 px.
    finger(SDL_FINGERUP, 21, cx + 4, cy + 4);  // within 2.5 mm
    poll_keys();
    EXPECT_FALSE(impl_->pad_visible);
    EXPECT_NE(config().find("[Touch]\npad_visible = 0\n"), std::string::npos) << config();
    // Hidden pad: its keys do nothing, the toggle still answers.
    finger(SDL_FINGERDOWN, 22, pad_.a_x, pad_.a_y);
    EXPECT_EQ(poll_keys(), 1023);
    finger(SDL_FINGERUP, 22, pad_.a_x, pad_.a_y);
    // Press and lift arrive in the same poll and must still count as a tap.
    finger(SDL_FINGERDOWN, 23, cx, cy);
    finger(SDL_FINGERUP, 23, cx, cy);
    poll_keys();
    EXPECT_TRUE(impl_->pad_visible);
}

TEST_F(TouchWindow, DragMovesTheToggleAndSavesItsPosition) {
    open(true);
    const PadRect& t = pad_.toggle_rect;
    const float cx = t.x + t.w / 2, cy = t.y + t.h / 2;
    // The finger grabs the button 5 px left of its centre, and that offset is kept during the
    // drag: a lift at cx - 405 puts the centre at cx - 400. The lift's own position counts too,
    // since the last motion was only at cx - 305.
    finger(SDL_FINGERDOWN, 31, cx - 5, cy);
    finger(SDL_FINGERMOTION, 31, cx - 305, cy - 200);
    poll_keys();
    EXPECT_TRUE(impl_->touch.pointers[0].toggle_moved);
    EXPECT_TRUE(impl_->pad_toggle_saved);
    finger(SDL_FINGERUP, 31, cx - 405, cy - 300);
    poll_keys();
    EXPECT_TRUE(impl_->pad_visible);  // a drag is no tap
    // The button's centre follows the finger: 400 px left, 300 px up.
    EXPECT_NEAR(impl_->pad_toggle_x, (cx - 400) / 960.0f, 1e-4);
    EXPECT_NEAR(impl_->pad_toggle_y, (cy - 300) / 640.0f, 1e-4);
    const std::string text = config();
    EXPECT_NE(text.find("toggle_x = "), std::string::npos) << text;
    EXPECT_NE(text.find("toggle_y = "), std::string::npos) << text;
    const TouchPadLayout moved = touch_pad_layout(*impl_);
    EXPECT_NEAR(moved.toggle_rect.x + moved.toggle_rect.w / 2, cx - 400, 0.01);
}

TEST_F(TouchWindow, FingersAreSwallowedAfterABackGesture) {
    open(false);
    // Static, because the descriptor only points at the item.
    static const SettingsMenuItem item{"system.resume", "System", "Resume", "", 3, 0, 0, 0, nullptr, 0, nullptr};
    SettingsMenuDescriptor d{};
    d.title = "Test";
    d.items = &item;
    d.item_count = 1;
    SettingsMenu* menu = settings_menu_new(&d);
    ASSERT_NE(menu, nullptr);
    w_.attach_menu(menu);
    finger(SDL_FINGERDOWN, 41, 400, 300);
    finger(SDL_FINGERDOWN, 42, 500, 300);
    // Both fingers must hold slots before the back key arrives, or there would be nothing to
    // cancel and swallow.
    poll_keys();
    SDL_Event back{};
    back.type = SDL_KEYDOWN;
    back.key.keysym.sym = SDLK_AC_BACK;
    back.key.keysym.scancode = SDL_SCANCODE_AC_BACK;
    ASSERT_EQ(SDL_PushEvent(&back), 1);
    poll_keys();
    // One for each finger still down; each lift below takes one off, and the last one starts the
    // timed window.
    EXPECT_EQ(impl_->touch.touch_swallow_count, 2);
    EXPECT_TRUE(touch_hub().active_pointers().empty());  // cancelled
    for (const TouchPointerSlot& s : impl_->touch.pointers) EXPECT_FALSE(s.active);
    EXPECT_TRUE(settings_menu_is_open(menu));
    settings_menu_close(menu);  // back in play: later fingers reach the hub again
    // Read after the cancellations, so that only later events can change the count.
    const uint64_t before = hub_events();
    const uint32_t lifted_from = SDL_GetTicks();  // the lifts below are taken at or after this
    finger(SDL_FINGERMOTION, 41, 420, 300);
    finger(SDL_FINGERUP, 41, 420, 300);
    finger(SDL_FINGERUP, 42, 500, 300);
    poll_keys();
    EXPECT_EQ(impl_->touch.touch_swallow_count, 0);
    EXPECT_NE(impl_->touch.touch_swallow_until, 0u);
    // Within 250 ms of the last lift a new finger is still swallowed (checked when this poll ended
    // within 250 ms of the clock read before the lifts, which a loaded host may miss); afterwards
    // it counts.
    finger(SDL_FINGERDOWN, 43, 400, 300);
    finger(SDL_FINGERUP, 43, 400, 300);
    poll_keys();
    if (SDL_GetTicks() - lifted_from < 250) {
        EXPECT_EQ(hub_events(), before);
    }
    // Read again because on a slow host finger 43 may have been counted.
    const uint64_t after_swallow = hub_events();
    SDL_Delay(300);
    finger(SDL_FINGERDOWN, 44, 400, 300);
    poll_keys();
    EXPECT_EQ(hub_events(), after_swallow + 1);
    // Detached before it is freed, so the window keeps no pointer to a dead menu.
    w_.attach_menu(nullptr);
    settings_menu_free(menu);
}

TEST_F(TouchWindow, MouseButtonsAsMultiFingerTapsAndBackspaceAsBack) {
    // Without the variable, only the policy call below can turn touch controls on.
    unsetenv("VANTOR_TOUCH_CONTROLS");
    ASSERT_TRUE(w_.create(4, 240, 160, "vantor-touch-test", nullptr, false, false, false, false));
    w_.set_touch_policy(false, 0, -1, true);  // the mouse as touch: the pad becomes available
    EXPECT_TRUE(w_.impl()->touch_controls);
    std::vector<uint8_t> frame(240 * 160 * 3, 40);
    w_.present_logical(frame.data());
    w_.poll_input();
    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    click.button.button = SDL_BUTTON_RIGHT;
    click.button.x = 480;
    click.button.y = 320;
    ASSERT_EQ(SDL_PushEvent(&click), 1);
    // SDL copies a pushed event, so the same struct can be changed and pushed again. A left click
    // must add no gesture, which is why exactly two are expected below.
    click.button.button = SDL_BUTTON_LEFT;  // nothing
    ASSERT_EQ(SDL_PushEvent(&click), 1);
    SDL_Event backspace{};
    backspace.type = SDL_KEYDOWN;
    backspace.key.keysym.sym = SDLK_BACKSPACE;
    backspace.key.keysym.scancode = SDL_SCANCODE_BACKSPACE;
    ASSERT_EQ(SDL_PushEvent(&backspace), 1);
    const HostInputFrame f = w_.poll_input();
    EXPECT_EQ(f.quit, 0);
    // The gestures wait in the hub until a frame step collects them, in the order they were made.
    const TouchFrame tf = touch_hub().step_frame(1, touch_ms_now());
    ASSERT_EQ(tf.gestures.size(), 2u);
    EXPECT_EQ(tf.gestures[0].kind, gesture_two_finger_tap);
    EXPECT_EQ(tf.gestures[0].fingers, 2);
    EXPECT_EQ(tf.gestures[0].source, touch_source_mouse);
    EXPECT_FLOAT_EQ(tf.gestures[0].drawable_x, 480);
    EXPECT_FLOAT_EQ(tf.gestures[0].x, 120);
    EXPECT_EQ(tf.gestures[0].start_in_view, 1);
    EXPECT_EQ(tf.gestures[1].kind, gesture_back);
    // A back gesture from the keyboard reports the finger source, even with the mouse acting as
    // touch.
    EXPECT_EQ(tf.gestures[1].source, touch_source_finger);
}

TEST_F(TouchWindow, FingersWithoutATouchModeAreDropped) {
    unsetenv("VANTOR_TOUCH_CONTROLS");
    ASSERT_TRUE(w_.create(4, 240, 160, "vantor-touch-test", nullptr, false, false, false, false));
    std::vector<uint8_t> frame(240 * 160 * 3, 40);
    w_.present_logical(frame.data());
    w_.poll_input();
    impl_ = w_.impl();
    finger(SDL_FINGERDOWN, 51, 480, 320);
    w_.poll_input();
    EXPECT_FALSE(impl_->touch.pointers[0].active);
    // An absolute zero works here because SetUp reset the hub.
    EXPECT_EQ(hub_events(), 0u);
}

TEST_F(TouchWindow, TouchPolicyReachesTheHub) {
    ASSERT_TRUE(w_.create(1, 240, 160, "vantor-touch-test", nullptr, false, false, false, false));
    // The claim mask counts only while the first argument is true: the same 0x22 gives no claims
    // in the second call. Claiming also shortens the long press from 650 to 450 ms.
    w_.set_touch_policy(true, 0x22, -1, false);
    EXPECT_EQ(touch_hub().claims(), 0x22u);
    EXPECT_EQ(touch_hub().gesture_config().long_press_ms, 450u);
    w_.set_touch_policy(false, 0x22, -1, false);
    EXPECT_EQ(touch_hub().claims(), 0u);
    EXPECT_EQ(touch_hub().gesture_config().long_press_ms, 650u);
}

}  // namespace
}  // namespace vantor
