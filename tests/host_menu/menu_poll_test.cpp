// The input poll's menu routing under the test's own Xvfb: pushed events, real keys through
// XTEST (xdotool on the focused window), a virtual controller's Start+Back, and the menu drawn
// over the picture instead of the overlay pass.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/host_window.h"
#include "host/host_window_impl.h"
#include "test_process.h"
#include "window_input_poll.h"
#include "host/menu/settings_menu.h"
#include "host/menu_request.h"
#include "xcapture.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

struct Values {
    int32_t toggle = 0;
};

class MenuPoll : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("menu_poll_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        items_[0] = {"t", "Graphics", "Toggle", nullptr, kSettingsToggle, 0, 1, 1, nullptr, 0, nullptr};
        items_[1] = {"u", "Graphics", "Other", nullptr, kSettingsToggle, 0, 1, 1, nullptr, 0, nullptr};
        SettingsMenuDescriptor d{};
        d.title = "Test";
        d.items = items_;
        d.item_count = 2;
        d.user = &values_;
        d.get = [](void* u, const SettingsMenuItem*, int32_t* v) { return *v = static_cast<Values*>(u)->toggle, true; };
        d.set = [](void* u, const SettingsMenuItem*, int32_t v) { return static_cast<Values*>(u)->toggle = v, true; };
        d.platform = "gba";
        menu_ = settings_menu_new(&d);
    }
    void TearDown() override {
        w_.attach_menu(nullptr);
        w_.shutdown();
        settings_menu_free(menu_);
        fs::remove_all(dir_);
    }
    void open(bool attach) {
        ASSERT_TRUE(w_.create(3, 240, 160, "vantor-menu-test", nullptr, false, false, false, false));
        w_.load_input_config(dir_.c_str(), true, 4, nullptr, nullptr);
        if (attach) w_.attach_menu(menu_);
        vantor::testing::drop_queued_input(w_);
    }
    // Three presents of the frame, then the window as the X server shows it.
    void present_and_capture(const std::vector<uint8_t>& frame, xcapture::Capture* c) {
        for (int i = 0; i < 3; ++i) {
            w_.present_logical(frame.data());
            SDL_PumpEvents();
            SDL_Delay(30);
        }
        std::string error;
        ASSERT_TRUE(xcapture::capture_window(nullptr, "vantor-menu-test", false, 3000, c, &error)) << error;
    }
    HostInputFrame poll_until(const std::function<bool(const HostInputFrame&)>& done) {
        return vantor::testing::poll_input_until(w_, done);
    }
    fs::path dir_;
    HostWindow w_;
    SettingsMenuItem items_[2];
    Values values_;
    SettingsMenu* menu_ = nullptr;
};

void push(const SDL_Event& e) { ASSERT_EQ(SDL_PushEvent(const_cast<SDL_Event*>(&e)), 1); }
SDL_Event key(SDL_Keycode k, bool down = true, uint16_t mod = 0) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = k;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(k);
    e.key.keysym.mod = mod;
    return e;
}

TEST_F(MenuPoll, EscapeQuitsWithoutAMenuAndOpensOne) {
    open(false);
    push(key(SDLK_ESCAPE));
    EXPECT_EQ(w_.poll_input().quit, 1) << "no menu attached: Escape ends the run";
    w_.attach_menu(menu_);
    push(key(SDLK_ESCAPE));
    HostInputFrame f = w_.poll_input();
    EXPECT_EQ(f.quit, 0);
    EXPECT_TRUE(settings_menu_is_open(menu_));
    // Navigation: into Graphics, toggle the first row; the game sees none of it.
    for (SDL_Keycode k : {SDLK_RETURN, SDLK_SPACE}) {
        push(key(k));
        push(key(k, false));
    }
    f = w_.poll_input();
    EXPECT_EQ(values_.toggle, 1);
    EXPECT_EQ(f.keys, 1023);
    EXPECT_EQ(f.fullscreen, 0);
    push(key(SDLK_ESCAPE));
    push(key(SDLK_ESCAPE));
    f = w_.poll_input();
    EXPECT_FALSE(settings_menu_is_open(menu_)) << "back from the rows, then close";
    EXPECT_EQ(f.quit, 0);
    // Closed menu: Alt+Return reaches the Fullscreen hotkey, the arrows go on to general handling.
    push(key(SDLK_RETURN, true, KMOD_LALT));
    f = w_.poll_input();
    EXPECT_EQ(f.fullscreen, 1);
    EXPECT_FALSE(settings_menu_is_open(menu_));
}

TEST_F(MenuPoll, RequestAndRepeat) {
    open(true);
    host_window_request_menu();
    w_.poll_input();
    EXPECT_TRUE(settings_menu_is_open(menu_)) << "a menu request opens it at the next poll";
    // A held D-pad direction repeats after 380 ms every 90 ms: two rows, wrapping.
    settings_menu_enter_section(menu_, 0);
    MenuNavState& nav = w_.impl()->menu_nav;
    nav.held_input = kMenuDown;
    const uint32_t pressed = SDL_GetTicks();
    nav.press_ms = nav.repeat_ms = pressed;
    w_.poll_input();
    if (SDL_GetTicks() - pressed < 380) {  // the poll's clock read fell before 380 ms (not sure on a loaded host)
        EXPECT_EQ(menu_->row, 0u) << "no repeat before 380 ms";
    }
    SDL_Delay(400);
    w_.poll_input();
    EXPECT_EQ(menu_->row, 1u);
    settings_menu_close(menu_);
    w_.poll_input();
    EXPECT_EQ(nav.held_input, -1) << "leaving the menu forgets the held direction";
}

#if defined(VANTOR_HAS_HD_GPU)
TEST_F(MenuPoll, RenderResetDropsTheHighResolutionRenderer) {
    open(true);
    for (uint32_t type : {uint32_t(SDL_RENDER_TARGETS_RESET), uint32_t(SDL_RENDER_DEVICE_RESET)}) {
        w_.impl()->hd_gpu = std::make_unique<HdGpuBox>();
        SDL_Event e{};
        e.type = type;
        push(e);
        w_.poll_input();
        EXPECT_EQ(w_.impl()->hd_gpu, nullptr) << type;
        EXPECT_EQ(w_.impl()->pending_texture, nullptr) << type;
    }
}
#endif

using test::xdotool;

TEST_F(MenuPoll, HeldKeysDoNotReachTheGameUnderTheMenu) {
    open(true);
    std::string id;
    ASSERT_EQ(xdotool({"search", "--sync", "--name", "vantor-menu-test"}, &id), 0);
    ASSERT_EQ(xdotool({"windowfocus", "--sync", id}), 0);
    poll_until([](const HostInputFrame&) { return SDL_GetKeyboardFocus() != nullptr; });
    ASSERT_EQ(xdotool({"keydown", "x", "z"}), 0);
    HostInputFrame f = poll_until([](const HostInputFrame& g) { return g.keys == 1020; });
    EXPECT_EQ(f.keys, 1020) << "A and B held";
    settings_menu_open(menu_);
    f = w_.poll_input();
    EXPECT_EQ(f.keys, 1023) << "the menu holds the game's keys";
    ASSERT_EQ(xdotool({"keyup", "x", "z"}), 0);
}

using testing::VirtualPad;

TEST_F(MenuPoll, StartAndBackTogetherToggleOnce) {
    open(true);
    VirtualPad pad;
    ASSERT_TRUE(pad.attach()) << SDL_GetError();
    poll_until([&](const HostInputFrame&) { return w_.impl()->input.controller != nullptr; });
    ASSERT_NE(w_.impl()->input.controller, nullptr);
    pad.button(SDL_CONTROLLER_BUTTON_BACK, true);
    HostInputFrame f = poll_until([](const HostInputFrame& g) { return g.keys == (1023 & ~0x04); });
    EXPECT_EQ(f.keys, 1023 & ~0x04) << "Back alone is Select";
    pad.button(SDL_CONTROLLER_BUTTON_START, true);
    poll_until([&](const HostInputFrame&) { return settings_menu_is_open(menu_); });
    EXPECT_TRUE(settings_menu_is_open(menu_)) << "Start with Back held opens the menu";
    EXPECT_TRUE(w_.impl()->input.start_back_latch);
    // Back let go, Start still held: the latch holds, and a Start press (pushed, so that it
    // arrives within one poll) in the open menu does not close it.
    pad.button(SDL_CONTROLLER_BUTTON_BACK, false);
    for (int i = 0; i < 5; ++i) w_.poll_input(), SDL_Delay(10);
    EXPECT_TRUE(w_.impl()->input.start_back_latch);
    SDL_Event s{};
    s.cbutton.which = w_.impl()->input.controller_instance_id;
    s.cbutton.button = SDL_CONTROLLER_BUTTON_START;
    s.type = SDL_CONTROLLERBUTTONUP;
    push(s);
    s.type = SDL_CONTROLLERBUTTONDOWN;
    s.cbutton.state = SDL_PRESSED;
    push(s);
    f = w_.poll_input();
    EXPECT_TRUE(settings_menu_is_open(menu_));
    settings_menu_close(menu_);
    f = w_.poll_input();
    EXPECT_EQ(f.keys & 0x0C, 0x0C) << "Start and Select read released until both are let go";
    pad.button(SDL_CONTROLLER_BUTTON_START, false);
    f = poll_until([](const HostInputFrame& g) { return g.keys == 1023; });
    EXPECT_FALSE(w_.impl()->input.start_back_latch);
    EXPECT_FALSE(settings_menu_is_open(menu_));
    // Guide toggles (pushed: the virtual pad's mapping leaves Guide out).
    SDL_Event g{};
    g.type = SDL_CONTROLLERBUTTONDOWN;
    g.cbutton.which = w_.impl()->input.controller_instance_id;
    g.cbutton.button = SDL_CONTROLLER_BUTTON_GUIDE;
    g.cbutton.state = SDL_PRESSED;
    push(g);
    w_.poll_input();
    EXPECT_TRUE(settings_menu_is_open(menu_));
    push(g);
    w_.poll_input();
    EXPECT_FALSE(settings_menu_is_open(menu_));
}

TEST_F(MenuPoll, OpenMenuDimsThePicture) {
    open(true);
    std::vector<uint8_t> white(240 * 160 * 3, 255);
    settings_menu_open(menu_);
    for (int i = 0; i < 3; ++i) {
        w_.present_logical(white.data());
        SDL_PumpEvents();
        SDL_Delay(30);
    }
    xcapture::Capture c;
    std::string error;
    ASSERT_TRUE(xcapture::capture_window(nullptr, "vantor-menu-test", false, 3000, &c, &error)) << error;
    // 720x480 window: the desktop menu is 672 x 432 centred; its corner at (2, 2) shows the
    // game under black at alpha 150: 255 x 105 / 255.
    EXPECT_NEAR(c.r(2, 2), 105, 2);
    EXPECT_NEAR(c.g(2, 2), 105, 2);
}

TEST_F(MenuPoll, ClosedMenuShowsOnlyItsNotice) {
    open(true);
    std::vector<uint8_t> white(240 * 160 * 3, 255);
    auto shot = [&](xcapture::Capture* c) { present_and_capture(white, c); };
    // Just below the notice window's top edge, at the window's centre.
    auto dark_at_top = [](const xcapture::Capture& c, int y) { return c.r(360, y) < 120 && c.g(360, y) < 120; };
    xcapture::Capture plain, noticed, cleared;
    shot(&plain);
    EXPECT_FALSE(dark_at_top(plain, 24));
    settings_menu_set_notice(menu_, "Controller connected", "Press Escape for the menu");
    shot(&noticed);
    ASSERT_FALSE(settings_menu_is_open(menu_));
    EXPECT_TRUE(dark_at_top(noticed, 24)) << int(noticed.r(360, 24)) << "," << int(noticed.g(360, 24));
    // The game is not dimmed: the corners stay white.
    EXPECT_GT(noticed.r(2, 2), 250);
    EXPECT_GT(noticed.r(2, 470), 250);
    settings_menu_set_notice(menu_, nullptr, nullptr);
    shot(&cleared);
    EXPECT_FALSE(dark_at_top(cleared, 24));
}

// Closing the menu gives the whole picture back: each pass drawn over the frame (menu,
// scanlines) restores the renderer's viewport in pixels, so the next frame still fills the
// 720x480 window instead of vanishing or shrinking into a corner.
TEST_F(MenuPoll, PictureFillsTheWindowAgainAfterTheMenuCloses) {
    open(true);
    w_.set_scanlines(true, 35);
    std::vector<uint8_t> white(240 * 160 * 3, 255);
    auto shot = [&](xcapture::Capture* c) { present_and_capture(white, c); };
    xcapture::Capture shown, closed;
    settings_menu_open(menu_);
    shot(&shown);
    // With the menu open, the game behind it is dimmed everywhere: no undimmed copy in a corner
    // and the far corner dimmed alike (the first row of each 3-row line is not darkened by the
    // scanlines: 255 x 105 / 255).
    EXPECT_NEAR(shown.r(2, 0), 105, 3);
    EXPECT_NEAR(shown.r(717, 477), 105, 3);
    settings_menu_close(menu_);
    shot(&closed);
    // Row 0 of each 3-row source line is undarkened white; the window's last source line too.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{2, 0}, {717, 0}, {360, 240}, {2, 477}, {717, 477}})
        EXPECT_EQ(closed.r(x, y), 255) << "at " << x << "," << y;
}

}  // namespace
}  // namespace vantor
