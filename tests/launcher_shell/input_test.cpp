// Binding capture from synthetic SDL events against a recording controls back-end, and the
// binding label format.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/backend_loop.h"
#include "shell/input_poll.h"
#include "shell/shell_services.h"
#include "shell_fixture.h"

using namespace vantor::launcher;

namespace {

// Feeds hand-made SDL events to the input code and checks which binding calls come out. The fake
// services write each call as a line of text in g_calls, with the arguments in call order, and
// g_held stands for the pad buttons currently down. A test opens a capture on a fresh model, sends
// events and looks at the lines, the return value and whether the capture is still open. The later
// tests cover the label text for stored codes and the separate capture used for mod bindings,
// which keeps its state in a global.
std::vector<std::string> g_calls;
uint32_t g_held = 0;
void rec(const std::string& s) { g_calls.push_back(s); }
void bind_key(LauncherModel*, int p, int a, int k) { rec("bind_key " + std::to_string(p) + " " + std::to_string(a) + " " + std::to_string(k)); }
void set_key_slot(LauncherModel*, int p, int b, int s, int k) {
    rec("key_slot " + std::to_string(p) + " " + std::to_string(b) + " " + std::to_string(s) + " " + std::to_string(k));
}
void bind_gamepad(LauncherModel*, int p, int a, int s, int kind, int code, int sign) {
    rec("pad " + std::to_string(p) + " " + std::to_string(a) + " " + std::to_string(s) + " " + std::to_string(kind) +
        " " + std::to_string(code) + " " + std::to_string(sign));
}
void set_hotkey(LauncherModel*, int h, int k, int mod) {
    rec("hotkey " + std::to_string(h) + " " + std::to_string(k) + " " + std::to_string(mod));
}
// The same held mask is reported for whichever pad is asked about.
uint32_t buttons(int) { return g_held; }
bool idle(int) { return true; }

// For letters, Backspace and Escape the sym made here is the masked scancode, not SDL's real
// keycode. A test that checks the stored keycode therefore needs a key such as F5, where the two
// agree.
SDL_Event key(SDL_Scancode sc, bool repeat = false, uint16_t mod = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = sc == SDL_SCANCODE_F5 ? SDLK_F5 : SDL_SCANCODE_TO_KEYCODE(sc);
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    return e;
}
SDL_Event pad_button(int which, int button) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.which = which;
    e.cbutton.button = uint8_t(button);
    return e;
}
SDL_Event pad_axis(int which, int axis, int value) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = which;
    e.caxis.axis = uint8_t(axis);
    e.caxis.value = int16_t(value);
    return e;
}

struct InputPoll : ::testing::Test {
    void SetUp() override {
        ShellServices s;
        s.bind_key = bind_key;
        s.set_key_slot = set_key_slot;
        s.bind_gamepad = bind_gamepad;
        s.set_hotkey = set_hotkey;
        s.gamepad_buttons = buttons;
        s.gamepad_idle = idle;
        launcher_set_shell_services(&s);
        g_calls.clear();
        g_held = 0;
        // The pad list is global, so pads registered by one test would otherwise still count in
        // the next.
        g_launcher_gamepad_count = 0;
    }
    void TearDown() override { launcher_set_shell_services(nullptr); }
};

}  // namespace

TEST_F(InputPoll, NoCaptureLetsEventsThrough) {
    auto m = shell_test::make_model();
    // False hands the event on to the rest of the program; during a capture even ignored keys
    // return true.
    EXPECT_FALSE(launcher_poll_input(m.get(), key(SDL_SCANCODE_A)));
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(InputPoll, HotkeyIgnoresModifiersAndStoresChord) {
    auto m = shell_test::make_model();
    launcher_capture_hotkey(m.get(), 0);
    // The modifier is swallowed but not stored. If it ended the capture, a chord such as Ctrl+F5
    // could never be entered.
    EXPECT_TRUE(launcher_poll_input(m.get(), key(SDL_SCANCODE_LCTRL)));
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(m->hotkey_capture_open);
    EXPECT_TRUE(launcher_poll_input(m.get(), key(SDL_SCANCODE_F5, false, KMOD_LCTRL)));
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0], "hotkey 0 " + std::to_string(SDLK_F5) + " " + std::to_string(KMOD_LCTRL));
    EXPECT_FALSE(m->hotkey_capture_open);
    launcher_capture_hotkey(m.get(), 3);
    // Backspace clears the hotkey by storing 0 0. Escape closes the capture without a call, so the
    // count stays at 2.
    EXPECT_TRUE(launcher_poll_input(m.get(), key(SDL_SCANCODE_BACKSPACE)));
    EXPECT_EQ(g_calls.back(), "hotkey 3 0 0");
    launcher_capture_hotkey(m.get(), 3);
    EXPECT_TRUE(launcher_poll_input(m.get(), key(SDL_SCANCODE_ESCAPE)));
    EXPECT_FALSE(m->hotkey_capture_open);
    EXPECT_EQ(g_calls.size(), 2u);
}

TEST_F(InputPoll, KeyCaptureBySlotCount) {
    // The profile decides the call: "gba" uses bind_key, which has no slot, while "psx" and "gb"
    // use the slot call with slot 1 from capture_alternate. Keys are stored as scancodes, Z as 29
    // and X as 27, and Backspace stores 0.
    struct Case { const char* profile; SDL_Scancode sc; const char* call; } cases[] = {
        {"gba", SDL_SCANCODE_BACKSPACE, "bind_key 1 2 0"},
        {"gba", SDL_SCANCODE_Z, "bind_key 1 2 29"},
        {"psx", SDL_SCANCODE_BACKSPACE, "key_slot 1 2 1 0"},
        {"gb", SDL_SCANCODE_X, "key_slot 1 2 1 27"},
    };
    for (const auto& c : cases) {
        g_calls.clear();
        auto m = shell_test::make_model(c.profile);
        ASSERT_NE(m->platform_profile, nullptr) << c.profile;
        m->capture_active = 1;
        m->capture_index = 2;
        m->capture_alternate = 1;
        EXPECT_TRUE(launcher_poll_input(m.get(), key(c.sc)));
        ASSERT_EQ(g_calls.size(), 1u) << c.profile;
        EXPECT_EQ(g_calls[0], c.call) << c.profile;
        EXPECT_FALSE(m->capture_active);
    }
}

TEST_F(InputPoll, MapAllIgnoresRepeats) {
    auto m = shell_test::make_model();
    m->capture_active = 1;
    m->map_all_active = 1;
    // While mapping everything in turn, a key still held from one step would otherwise fill the
    // next step as well.
    EXPECT_TRUE(launcher_poll_input(m.get(), key(SDL_SCANCODE_Z, true)));
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(InputPoll, PadCaptureThresholdsAndPads) {
    auto m = shell_test::make_model("psx");
    m->capture_active = 1;
    m->capture_from_pad = 1;
    m->capture_index = 0;  // d-pad up
    m->settings.player_source[0] = 2;
    m->player_pad_index[0] = 7;
    g_launcher_gamepad_count = 2;
    g_launcher_gamepad_list[0].instance = 7;
    g_launcher_gamepad_list[1].instance = 9;
    EXPECT_TRUE(launcher_poll_input(m.get(), pad_button(9, 11)));  // the other pad
    // A refused button is swallowed and leaves the capture open, which is why the next press can
    // still be taken.
    EXPECT_TRUE(launcher_poll_input(m.get(), pad_button(7, 13)));  // left for up: refused
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(launcher_poll_input(m.get(), pad_button(7, 11)));
    ASSERT_EQ(g_calls.size(), 1u);
    // The last three numbers are kind, code and sign: 1 11 0 for button 11, and further down 2 1
    // -1 for axis 1 pushed the negative way.
    EXPECT_EQ(g_calls[0], "pad 1 0 0 1 11 0");

    // The accepted button ended the capture, so it is opened again for the axis.
    m->capture_active = 1;
    m->capture_from_pad = 1;
    m->capture_index = 16;
    // An axis counts from 20000 in either direction: 19999 is ignored, -20000 is taken with sign
    // -1.
    EXPECT_TRUE(launcher_poll_input(m.get(), pad_axis(7, 1, 19999)));
    EXPECT_EQ(g_calls.size(), 1u);
    EXPECT_TRUE(launcher_poll_input(m.get(), pad_axis(7, 1, -20000)));
    EXPECT_EQ(g_calls.back(), "pad 1 16 0 2 1 -1");
}

TEST_F(InputPoll, ShortcutCaptureSelectAndChord) {
    auto m = shell_test::make_model();
    m->shortcut_count = 2;
    launcher_capture_shortcut(m.get(), 0, 1);
    ASSERT_TRUE(m->capture_active && m->capture_from_pad && m->capture_shortcut);
    EXPECT_TRUE(launcher_poll_input(m.get(), pad_button(3, SDL_CONTROLLER_BUTTON_BACK)));
    EXPECT_TRUE(m->capture_active);  // Select alone keeps listening
    // The event names only the new button, so the chord's other half has to come from the held
    // mask.
    g_held = 1u << SDL_CONTROLLER_BUTTON_BACK;
    EXPECT_TRUE(launcher_poll_input(m.get(), pad_button(3, SDL_CONTROLLER_BUTTON_A)));
    EXPECT_FALSE(m->capture_active);
    // A chord is 1000 plus a bit mask: Back is bit 4 and A is bit 0, giving 1000 + 16 + 1 = 1017.
    EXPECT_EQ(m->settings.shortcut_pads[0], 1000 + (1 << SDL_CONTROLLER_BUTTON_BACK) + 1);
}

TEST(BindingLabel, Codes) {
    // Small codes are the SDL button number plus one, so 5 is button 4. From 1000 up the rest is a
    // mask: 2536 leaves 1536, bits 9 and 10, shown as two names. 1000 itself has an empty mask and
    // reads as unbound, like zero and negative codes.
    struct Case { int code; const char* text; } cases[] = {
        {1, "a"}, {5, "select"}, {101, "leftx+"}, {102, "lefty-"}, {1000 + (1 << 9) + (1 << 10), "l1 + r1"},
        {1000, "(unbound)"}, {-3, "(unbound)"}, {0, "(unbound)"}, {8, "l3"}, {99, "button"},
    };
    for (const auto& c : cases) {
        char out[96];
        format_binding_label(c.code, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.code;
    }
    char small[4];
    // Nineteen mask bits make a label far longer than the buffer, which must be cut to three
    // characters and a terminator.
    format_binding_label(1000 + 0x7FFFF, small, sizeof small);
    EXPECT_EQ(std::strlen(small), 3u);
}

TEST(ModBindingCapture, KeysButtonsWheel) {
    // Starts from an idle state, since the global may hold something from earlier.
    g_mod_binding_capture = ModBindingCapture();
    EXPECT_FALSE(shell_mod_capture_event(key(SDL_SCANCODE_A)));  // idle: not ours
    g_mod_binding_capture.widget_id = 7;
    EXPECT_TRUE(shell_mod_capture_event(key(SDL_SCANCODE_A)));
    EXPECT_EQ(g_mod_binding_capture.captured, "key:4");
    SDL_Event b{};
    b.type = SDL_MOUSEBUTTONDOWN;
    b.button.button = 3;
    EXPECT_TRUE(shell_mod_capture_event(b));
    EXPECT_EQ(g_mod_binding_capture.captured, "mouse:3");
    // An unsupported button is swallowed but leaves the last accepted input in place. The capture
    // stays open, so later inputs replace earlier ones.
    b.button.button = 9;
    EXPECT_TRUE(shell_mod_capture_event(b));
    EXPECT_EQ(g_mod_binding_capture.captured, "mouse:3");
    SDL_Event w{};
    w.type = SDL_MOUSEWHEEL;
    w.wheel.y = 2;
    EXPECT_TRUE(shell_mod_capture_event(w));
    EXPECT_EQ(g_mod_binding_capture.captured, "mouse:3");  // wheel not allowed
    g_mod_binding_capture.wheel_allowed = true;
    // A flipped wheel reports its values with the sign reversed, so y = 2 means down here.
    w.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    EXPECT_TRUE(shell_mod_capture_event(w));
    EXPECT_EQ(g_mod_binding_capture.captured, "wheel:down");
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    EXPECT_FALSE(shell_mod_capture_event(motion));  // goes on to the others
    // Escape both ends the capture and discards what was captured so far.
    EXPECT_TRUE(shell_mod_capture_event(key(SDL_SCANCODE_ESCAPE)));
    EXPECT_EQ(g_mod_binding_capture.widget_id, 0);
    EXPECT_EQ(g_mod_binding_capture.captured, "");
}
