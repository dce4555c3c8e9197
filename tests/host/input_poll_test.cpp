// The window's input poll under the test's own Xvfb: events pushed into SDL's queue, real key
// presses through XTEST (xdotool on the focused window), and SDL virtual controllers.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/binding_store.h"
#include "host/game_controller.h"
#include "host/host_window.h"
#include "host/host_window_impl.h"
#include "test_process.h"
#include "window_input_poll.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

// Every test in the process uses the same directory path, so it is emptied before and after each
// one. A settings file must be written before open(), which reads it; a later change needs an
// explicit reload.
class InputPoll : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's files.
        dir_ = fs::temp_directory_path() / ("input_poll_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // The window goes first, while its files and bindings still exist. Tests may have shut it down
    // themselves, so shutdown() has to accept a second call.
    void TearDown() override {
        w_.shutdown();
        pad_binds_reset_all_for_tests();
        fs::remove_all(dir_);
    }
    void write(const char* name, const std::string& text) { std::ofstream(dir_ / name) << text; }
    void open() {
        ASSERT_TRUE(w_.create(2, 240, 160, "vantor-input-test", nullptr, false, false, false, false));
        w_.load_input_config(dir_.c_str(), true, 4, nullptr, nullptr);
        // Events queued while the window was created would otherwise land in the first frame a
        // test looks at.
        flush();
    }
    void flush() { vantor::testing::drop_queued_input(w_); }
    // Callers compare the returned frame again, so a wait that ends without its condition still
    // fails at the caller's line.
    HostInputFrame poll_until(const std::function<bool(const HostInputFrame&)>& done) {
        return vantor::testing::poll_input_until(w_, done);
    }
    fs::path dir_;
    HostWindow w_;
};

// SDL_PushEvent returns 1 for a queued event, 0 for one dropped by a filter and a negative number
// on error. SDL copies the event, so the const_cast does not expose the caller's object to later
// changes.
void push(const SDL_Event& e) { ASSERT_EQ(SDL_PushEvent(const_cast<SDL_Event*>(&e)), 1); }
// Pushing a key event does not change SDL's keyboard state; it reaches just the code that handles
// events. Held keys therefore need the XTEST test further down.
SDL_Event key(SDL_Keycode k, uint16_t mod, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.repeat = repeat;
    e.key.keysym.sym = k;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(k);
    e.key.keysym.mod = mod;
    return e;
}
SDL_Event of_type(uint32_t type) {
    SDL_Event e{};
    e.type = type;
    return e;
}

// A window that was never created still has to hand back a usable frame. Key bits are active low:
// 1023 is all ten bits set, so nothing is pressed.
TEST(InputPollClosed, ClosedWindowOnlyQuits) {
    HostWindow w;
    const HostInputFrame f = w.poll_input();
    EXPECT_EQ(f.quit, 1);
    EXPECT_EQ(f.keys, 1023);
    EXPECT_EQ(f.load_slot + f.save_slot + f.fullscreen + f.pause + f.turbo + f.rewind + f.background, 0);
}

TEST_F(InputPoll, PushedEventsGiveTheStatedFrame) {
    // Ctrl+F3 is bound to a hotkey although F3 is also a slot key; the case below shows that the
    // slot wins. F10 is no slot key and must still reach the hotkeys.
    write("config.ini", "[KeyMap]\nWindowBigger = F10\nVolumeUp = Ctrl+F3\n");
    open();
    // All events of a case are queued before a single poll, so want judges what one frame made of
    // them together.
    struct Case {
        const char* what;
        std::vector<SDL_Event> events;
        std::function<bool(const HostInputFrame&)> want;
    };
    SDL_Event close = of_type(SDL_WINDOWEVENT);
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    // The cases share one window and their order matters: "not again until resumed" relies on the
    // background state left by the case just before it. KMOD_NUM and KMOD_CAPS appear in two cases
    // because lock keys must not spoil a match.
    const Case cases[] = {
        {"Shift+F3 saves", {key(SDLK_F3, KMOD_LSHIFT)}, [](auto& f) { return f.save_slot == 3 && f.load_slot == 0; }},
        {"F3 loads", {key(SDLK_F3, 0)}, [](auto& f) { return f.load_slot == 3 && f.save_slot == 0; }},
        {"Ctrl+F3 loads, never a hotkey", {key(SDLK_F3, KMOD_LCTRL)},
         [](auto& f) { return f.load_slot == 3 && !f.volume_up; }},
        {"last slot press wins", {key(SDLK_F2, 0), key(SDLK_F7, KMOD_NUM)}, [](auto& f) { return f.load_slot == 7; }},
        {"F10 reaches the hotkeys", {key(SDLK_F10, 0)}, [](auto& f) { return f.window_bigger && !f.load_slot; }},
        {"Shift+P pauses", {key(SDLK_p, KMOD_LSHIFT)}, [](auto& f) { return f.pause == 1; }},
        {"right Shift+P pauses", {key(SDLK_p, KMOD_RSHIFT | KMOD_CAPS)}, [](auto& f) { return f.pause == 1; }},
        {"Ctrl+Shift+P does not", {key(SDLK_p, KMOD_LSHIFT | KMOD_RCTRL)}, [](auto& f) { return f.pause == 0; }},
        {"Alt+Return with no menu", {key(SDLK_RETURN, KMOD_LALT)}, [](auto& f) { return f.fullscreen == 1; }},
        {"F toggles the readout", {key(SDLK_f, 0)}, [](auto& f) { return f.display_perf == 1; }},
        {"a repeat is no press", {key(SDLK_f, 0, true)}, [](auto& f) { return f.display_perf == 0; }},
        {"Escape with no menu quits", {key(SDLK_ESCAPE, 0)}, [](auto& f) { return f.quit == 1; }},
        {"quit event", {of_type(SDL_QUIT)}, [](auto& f) { return f.quit == 1; }},
        {"window close", {close}, [](auto& f) { return f.quit == 1; }},
        {"terminating", {of_type(SDL_APP_TERMINATING)}, [](auto& f) { return f.quit && f.terminating; }},
        {"background once", {of_type(SDL_APP_WILLENTERBACKGROUND), of_type(SDL_APP_DIDENTERBACKGROUND)},
         [](auto& f) { return f.background == 1; }},
        {"not again until resumed", {of_type(SDL_APP_DIDENTERBACKGROUND)}, [](auto& f) { return f.background == 0; }},
    };
    for (const Case& c : cases) {
        for (const SDL_Event& e : c.events) push(e);
        const HostInputFrame f = w_.poll_input();
        EXPECT_TRUE(c.want(f)) << c.what;
        // The pushed key presses leave the keyboard state alone, so no key bit may drop in any
        // case.
        EXPECT_EQ(f.keys, 1023) << c.what;
    }
}

using test::xdotool;

TEST_F(InputPoll, RealKeysThroughXtestGiveKeyBits) {
    open();
    std::string id;
    // With --sync the search waits until the window exists, and its output is the id used for
    // focusing.
    ASSERT_EQ(xdotool({"search", "--sync", "--name", "vantor-input-test"}, &id), 0);
    ASSERT_EQ(xdotool({"windowfocus", "--sync", id}), 0);
    // SDL learns of the focus change by handling events. Keys sent before that could be missed, so
    // the test polls until SDL itself reports a focused window.
    poll_until([](const HostInputFrame&) { return SDL_GetKeyboardFocus() != nullptr; });
    ASSERT_EQ(xdotool({"keydown", "x", "z"}), 0);
    // The two presses may arrive in different polls, so the wait is for both bits: 1023 - 1 - 2 =
    // 1020.
    HostInputFrame f = poll_until([](const HostInputFrame& g) { return g.keys == 1020; });
    EXPECT_EQ(f.keys, 1020);  // A and B
    ASSERT_EQ(xdotool({"keyup", "x", "z"}), 0);
    f = poll_until([](const HostInputFrame& g) { return g.keys == 1023; });
    EXPECT_EQ(f.keys, 1023);
    // Tab is the default Turbo hotkey, "2" the assist fast key: both held mean turbo.
    ASSERT_EQ(xdotool({"keydown", "Tab"}), 0);
    f = poll_until([](const HostInputFrame& g) { return g.turbo == 1; });
    EXPECT_EQ(f.turbo, 1);
    ASSERT_EQ(xdotool({"keyup", "Tab"}), 0);
    f = poll_until([](const HostInputFrame& g) { return g.turbo == 0; });
    EXPECT_EQ(f.turbo, 0);
    // "1" is the assist rewind key: a step at once, then none until 500 ms have passed.
    // Two more steps, each at least 500 ms after the one before, waited for with a bound of
    // 10 s: a slow poll only makes the gaps longer. A step's clock read lies between the clock
    // read before its poll and the one after, so (after this step) - (before the last) >= 500.
    uint32_t last_before = SDL_GetTicks();
    ASSERT_EQ(xdotool({"keydown", "1"}), 0);
    f = poll_until([](const HostInputFrame& g) { return g.rewind == 1; });
    EXPECT_EQ(f.rewind, 1);
    int steps = 0;
    // The signed difference keeps the time limit right when the 32-bit tick counter wraps around;
    // a plain comparison with bound would not.
    for (const uint32_t bound = SDL_GetTicks() + 10000; steps < 2 && int32_t(SDL_GetTicks() - bound) < 0;) {
        const uint32_t before = SDL_GetTicks();
        const HostInputFrame g = w_.poll_input();
        const uint32_t after = SDL_GetTicks();
        if (g.rewind) {
            ++steps;
            EXPECT_GE(after - last_before, 500u) << "step " << steps;
            // Storing before, not after, keeps the check from failing wrongly. With a step read at
            // 1000, polled between 998 and 1004, and the next at 1500, seen by 1501, this gives
            // 1501 - 998 = 503; using 1004 would give 497.
            last_before = before;
        }
        SDL_Delay(5);
    }
    EXPECT_EQ(steps, 2) << "no repeated rewind step within 10 s";
    ASSERT_EQ(xdotool({"keyup", "1"}), 0);
}

using testing::VirtualPad;

// The pad is attached after the window is open, so the controller has to be picked up from its
// added event during polling. The steps then build on each other's pad state.
TEST_F(InputPoll, VirtualControllerDrivesKeysAndHotPlugs) {
    write("input.ini", "[mapping]\nup_alt = lefty-\nright_alt = leftx+\n");
    open();
    VirtualPad pad;
    ASSERT_TRUE(pad.attach()) << SDL_GetError();
    HostInputState& in = w_.impl()->input;
    poll_until([&](const HostInputFrame&) { return in.controller != nullptr; });
    ASSERT_NE(in.controller, nullptr) << "the controller-added event opens it";
    // With no dead zone in the file the default of 20 percent applies: 32767 * 20 / 100 = 6553,
    // rounded down.
    EXPECT_EQ(in.pad_axis_threshold, 6553);
    // The alternate binds follow the ten primary ones, so up, at index 0, has its alternate at
    // index 10. An axis bind stores the axis and its direction and leaves the button entry
    // invalid.
    EXPECT_EQ(in.pad_axis[10], SDL_CONTROLLER_AXIS_LEFTY);
    EXPECT_EQ(in.pad_sign[10], -1);
    EXPECT_EQ(in.pad_button[10], SDL_CONTROLLER_BUTTON_INVALID);
    EXPECT_EQ(in.pad_button[4], SDL_CONTROLLER_BUTTON_A);

    // Each step lists the whole key word expected afterwards, including whatever earlier steps
    // left held. A clears bit 0, Up 0x40, Right 0x10 and Select 0x04. The pair -6552 and -6553
    // pins the threshold as inclusive, and the step after it must release Up while pressing Right.
    struct Step {
        std::function<void()> act;
        uint16_t keys;
    } steps[] = {
        {[&] { pad.button(SDL_CONTROLLER_BUTTON_A, true); }, 1022},
        {[&] { pad.button(SDL_CONTROLLER_BUTTON_DPAD_UP, true); }, 1022 & ~0x40},
        {[&] { pad.button(SDL_CONTROLLER_BUTTON_A, false), pad.button(SDL_CONTROLLER_BUTTON_DPAD_UP, false); }, 1023},
        {[&] { pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -6552); }, 1023},
        {[&] { pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -6553); }, 1023 & ~0x40},
        {[&] { pad.axis(SDL_CONTROLLER_AXIS_LEFTY, 0), pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 32767); }, 1023 & ~0x10},
        {[&] { pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 0), pad.button(SDL_CONTROLLER_BUTTON_BACK, true); }, 1023 & ~0x04},
        {[&] { pad.button(SDL_CONTROLLER_BUTTON_BACK, false); }, 1023},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        steps[i].act();
        const uint16_t want = steps[i].keys;
        EXPECT_EQ(poll_until([&](const HostInputFrame& f) { return f.keys == want; }).keys, want) << "step " << i;
    }
    // Assist inputs by controller code: 109 is the left trigger pressed, 100 left X to the left.
    pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 15999);
    // The new trigger value reaches the controller state when events are pumped, so a poll comes
    // before each direct query of it.
    w_.poll_input();
    EXPECT_FALSE(controller_input_active(in.controller, 109));
    pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 16100);
    // No assist input is configured here, so this also checks the default: the left trigger
    // rewinds and, further down, the right one gives turbo.
    EXPECT_EQ(poll_until([](const HostInputFrame& f) { return f.rewind == 1; }).rewind, 1);
    EXPECT_TRUE(controller_input_active(in.controller, 109));
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -16000);
    w_.poll_input();
    EXPECT_TRUE(controller_input_active(in.controller, 100));
    // The two directions of one axis have separate codes, so a stick pushed left must not count
    // for the right.
    EXPECT_FALSE(controller_input_active(in.controller, 101));
    // 15999 is still inactive and 16000 is active, so this limit is inclusive too. It is separate
    // from the dead zone: 15999 lies far beyond 6553.
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 15999);
    w_.poll_input();
    EXPECT_FALSE(controller_input_active(in.controller, 101));
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 16000);
    w_.poll_input();
    EXPECT_TRUE(controller_input_active(in.controller, 101));
    EXPECT_FALSE(controller_input_active(in.controller, 22));
    EXPECT_FALSE(controller_input_active(in.controller, 112));
    pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 20000);
    EXPECT_EQ(poll_until([](const HostInputFrame& f) { return f.turbo == 1; }).turbo, 1);
    // Sticks and triggers return to rest because the frames further down are compared as whole key
    // words.
    pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
    pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 0);

    // Per-controller dead zones: 0, 20 and 100 percent.
    const std::string guid = pad.guid();
    // Zero percent gives 1 rather than 0, since with an inclusive comparison a resting axis at 0
    // would count as pressed. 100 percent gives 32767, the largest axis value.
    for (auto [dz, threshold] : {std::pair{0, 1}, {20, 6553}, {100, 32767}}) {
        // Writing replaces the whole file, so the [mapping] section from the start of the test is
        // gone as well.
        write("input.ini", "[mapping." + guid + "]\ndeadzone = " + std::to_string(dz) + "\n");
        // The reload takes effect on the controller that is already open, without plugging it in
        // again.
        host_load_controller_bindings(*w_.impl());
        EXPECT_EQ(in.pad_axis_threshold, threshold) << dz;
    }

    // Unplugged: no keys, no controller; plugged again: opened again.
    pad.button(SDL_CONTROLLER_BUTTON_B, true);
    // B stays held while the pad is pulled out. Nothing releases it, so the return to 1023 below
    // has to come from the loss of the controller.
    poll_until([](const HostInputFrame& f) { return f.keys == 1021; });
    pad.detach();
    EXPECT_EQ(poll_until([&](const HostInputFrame& f) { return in.controller == nullptr && f.keys == 1023; }).keys, 1023);
    EXPECT_EQ(in.controller, nullptr);
    EXPECT_EQ(in.controller_instance_id, -1);
    ASSERT_TRUE(pad.attach());
    poll_until([&](const HostInputFrame&) { return in.controller != nullptr; });
    EXPECT_NE(in.controller, nullptr);
    pad.detach();
}

TEST_F(InputPoll, PreferredControllerGuidMustMatchExactly) {
    VirtualPad pad;
    // The pad must exist before the window does, so the controller subsystem is started here and
    // not left to the window.
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0);
    ASSERT_TRUE(pad.attach());
    std::string upper = pad.guid();
    // The test needs a letter in the GUID; with digits alone both spellings would be the same
    // text. The cast matters because toupper is undefined for negative char values.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    write("config.ini", "[Launcher]\nplayer_guid = " + upper + "\n");
    ASSERT_TRUE(w_.create(2, 240, 160, "vantor-input-test", nullptr, false, false, false, false));
    w_.load_input_config(dir_.c_str(), true, 4, nullptr, nullptr);
    flush();
    // A preferred GUID that matches nothing leaves the controller closed; there is no fallback to
    // the one pad that is attached.
    EXPECT_EQ(w_.impl()->input.controller, nullptr) << "upper-case GUID text never matches";
    write("config.ini", "[Launcher]\nplayer_guid = " + pad.guid() + "\n");
    w_.load_input_config(dir_.c_str(), true, 4, nullptr, nullptr);
    // Loading the settings opens a matching pad at once, with no poll in between.
    EXPECT_NE(w_.impl()->input.controller, nullptr);
    // The window lets go of its controller before the pad disappears.
    w_.shutdown();
    pad.detach();
}

TEST_F(InputPoll, TouchAudioPrefsAreWrittenBesideAndUnreadableFilesKept) {
    write("config.ini", "[Launcher]\nscale = 3\n[Touch]\nold_key = 7\npad_visible = 0\n");
    open();
    w_.load_touch_audio_prefs(dir_.c_str());
    w_.set_enhanced_audio_pref(true);
    std::ifstream in(dir_ / "config.ini");
    std::stringstream s;
    s << in.rdbuf();
    // The setter writes the file at once. The unknown old_key and the saved pad_visible stay, a
    // blank line goes before each of the two sections, and [Audio] is added at the end.
    EXPECT_EQ(s.str(), "[Launcher]\nscale = 3\n\n[Touch]\nold_key = 7\npad_visible = 0\n\n[Audio]\nenhanced = 1\n");
    fs::remove(dir_ / "config.ini");
    // A folder under the file's name makes both reading and replacing fail, and the change of
    // preference must leave it standing.
    fs::create_directories(dir_ / "config.ini");
    w_.set_enhanced_audio_pref(false);
    EXPECT_TRUE(fs::is_directory(dir_ / "config.ini"));
}

// ---- the settings files: unreadable, junk, and a write that fails midway ----

std::string slurp(const fs::path& p) {
    // A missing file reads as an empty string, so a comparison with expected text also proves that
    // the file exists.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The captured lines that start with `prefix` and mention `name`.
int lines_about(const std::string& err, const std::string& prefix, const std::string& name) {
    int n = 0;
    std::istringstream in(err);
    // rfind with position 0 can match at the start of the line alone, which makes it a prefix
    // test.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0 && line.find(name) != std::string::npos) ++n;
    return n;
}

TEST_F(InputPoll, UnreadableSettingsFilesGiveOneLineEachAndStayUntouched) {
    for (const char* name : {"keybinds.ini", "config.ini", "input.ini"}) {
        // Folders stay unreadable as files even for root, whom permission bits would not stop. The
        // file inside shows that the folder was neither emptied nor recreated.
        fs::create_directories(dir_ / name);
        std::ofstream(dir_ / name / "inside") << "x";
    }
    ::testing::internal::CaptureStderr();
    open();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines_about(err, "host_window: ", "keybinds.ini cannot be read"), 1) << err;
    EXPECT_EQ(lines_about(err, "host_window: ", "config.ini cannot be read"), 1) << err;
    EXPECT_EQ(lines_about(err, "[pad_binds] ", "input.ini cannot be read"), 1) << err;
    // Defaults in memory.
    const InputConfig defaults;
    const InputConfig& c = w_.impl()->input.config;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(c.key_map[i], defaults.key_map[i]) << i;
    EXPECT_EQ(c.hotkeys[hotkey_fullscreen].keycode, uint32_t(SDLK_RETURN));
    EXPECT_EQ(w_.impl()->input.pad_button[0], SDL_CONTROLLER_BUTTON_DPAD_UP);
    // A preference change does not replace the folder with a file.
    w_.load_touch_audio_prefs(dir_.c_str());
    ::testing::internal::CaptureStderr();
    w_.set_enhanced_audio_pref(true);
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines_about(err, "host_window: ", "config.ini cannot be read"), 1) << err;
    // Counting line breaks proves that this is the whole output: the failed read stops the change,
    // with no second message about writing.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    for (const char* name : {"keybinds.ini", "config.ini", "input.ini"}) {
        EXPECT_TRUE(fs::is_directory(dir_ / name)) << name;
        EXPECT_EQ(slurp(dir_ / name / "inside"), "x") << name;
        EXPECT_FALSE(fs::exists(dir_ / (std::string(name) + ".tmp"))) << name;
    }
}

// Binary junk, NUL bytes, over-long lines, huge numbers and twenty controller sections in each
// of the three files.
std::string junk_text() {
    // The length is passed explicitly because the string would otherwise end at its first NUL
    // byte.
    std::string t("\x01\x02\xff\xfe junk\n\0\0\0\n[\x80\x81]\n", 17);
    t += std::string(700, 'z') + " = 1\n";
    // Twenty sections are more than the binding store's sixteen slots, so the rewrite has to carry
    // the surplus along. The dead zone value fits no integer type.
    for (int i = 0; i < 20; ++i) t += "[mapping.pad" + std::to_string(i) + "]\nup = a\ndeadzone = 99999999999999999999\n";
    return t;
}

TEST_F(InputPoll, JunkInTheSettingsFilesIsIgnoredAndNothingIsLost) {
    // The good line b = Q follows the junk and precedes the bad lines, so reading must recover
    // after one and survive the other. The NUL needs its own counted string to end up inside the
    // key name.
    const std::string keybinds = junk_text() + "[Player1]\nb = Q\na = " + std::string(600, 'W') + "\nse" + std::string("\0", 1) +
                                 "lect = Tab\n";
    const std::string config = junk_text() + "[KeyMap]\nPause = Shift+" + std::string(900, 'P') +
                               "\nTurbo = Tab\n[Launcher]\nassist_fast_forward_multiplier = 99999999999999999999\n"
                               "assist_rewind_key = -99999999999999999999\n";
    const std::string input = junk_text() + "[mapping]\nup = " + std::string(600, 'b') + "\n";
    write("keybinds.ini", keybinds);
    write("config.ini", config);
    write("input.ini", input);
    open();
    const InputConfig defaults;
    const InputConfig& c = w_.impl()->input.config;
    EXPECT_EQ(c.key_map[1], int32_t(SDL_SCANCODE_Q));
    EXPECT_EQ(c.key_map[0], defaults.key_map[0]) << "an over-long line is skipped whole";
    EXPECT_EQ(c.key_map[2], defaults.key_map[2]) << "a key with a NUL byte is no key";
    for (int i = 3; i < 10; ++i) EXPECT_EQ(c.key_map[i], defaults.key_map[i]) << i;
    EXPECT_EQ(c.hotkeys[hotkey_pause].keycode, defaults.hotkeys[hotkey_pause].keycode);
    EXPECT_EQ(c.hotkeys[hotkey_turbo].keycode, uint32_t(SDLK_TAB));
    // The value first sticks at the integer maximum and is then limited to 10, the top of the
    // range 2 to 10. The rewind key below has no such range and stays at the minimum.
    EXPECT_EQ(w_.impl()->fast_forward_multiplier, 10) << "saturated, then clamped";
    EXPECT_EQ(c.assist_rewind_key, INT32_MIN);
    EXPECT_EQ(w_.impl()->input.pad_button[0], SDL_CONTROLLER_BUTTON_DPAD_UP);
    EXPECT_EQ(w_.impl()->input.pad_axis_threshold, 6553) << "the default 20 % dead zone";
    // Reading changed none of them.
    EXPECT_EQ(slurp(dir_ / "keybinds.ini"), keybinds);
    EXPECT_EQ(slurp(dir_ / "config.ini"), config);
    // A preference write keeps every byte of config.ini and adds its own sections.
    w_.load_touch_audio_prefs(dir_.c_str());
    w_.set_enhanced_audio_pref(true);
    // [Touch] is written even though it has no saved value to hold.
    EXPECT_EQ(slurp(dir_ / "config.ini"), config + "\n[Touch]\n\n[Audio]\nenhanced = 1\n");
    // The binding store's rewrite keeps the twenty controller sections.
    hux_pad_binds_bind(&kHostPadBindSpec, (dir_ / "input.ini").c_str(), "pad0", 0, 1, SDL_CONTROLLER_BUTTON_A, 0);
    const std::string after = slurp(dir_ / "input.ini");
    // The closing bracket belongs to the search text; without it pad1 would also be found in
    // pad10.
    for (int i = 0; i < 20; ++i) EXPECT_NE(after.find("[mapping.pad" + std::to_string(i) + "]"), std::string::npos) << i;
}

// Files may grow to `limit` bytes until the guard goes (the soft limit only; SIGXFSZ ignored,
// so an over-long write fails with EFBIG part of the way through).
struct FileSizeLimit {
    rlimit saved{};
    void (*old_handler)(int) = nullptr;
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &saved);
        // The signal is ignored before the limit drops, since by default SIGXFSZ ends the process.
        old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit r = saved;
        // A process without privileges cannot raise a lowered hard limit again, so the destructor
        // could not undo that.
        r.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit() {
        // The limit is lifted before the handler returns, so the default action is not active
        // while the small limit holds.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);
    }
};

TEST_F(InputPoll, AWriteFailingMidwayLeavesThePreviousFileByteIdentical) {
    // Both files larger than the limit; the captured messages (a file too) stay below it.
    std::string config = "[Launcher]\nscale = 3\n";
    // Eight lines of 201 bytes make 1608; with the 45 bytes around them config.ini has 1653, well
    // over the limit of 1024.
    for (int i = 0; i < 8; ++i) config += std::string(200, ';') + "\n";
    config += "[Touch]\npad_visible = 0\n";
    write("config.ini", config);
    open();
    for (const char* id : {"pad1", "pad2", "pad3", "pad4", "pad5"})
        hux_pad_binds_bind(&kHostPadBindSpec, (dir_ / "input.ini").c_str(), id, 0, 1, SDL_CONTROLLER_BUTTON_X, 0);
    const std::string input = slurp(dir_ / "input.ini");
    // A small or missing file would let the limited write succeed and the test prove nothing.
    ASSERT_GT(input.size(), 2048u);
    w_.load_touch_audio_prefs(dir_.c_str());
    ::testing::internal::CaptureStderr();
    {
        // The limit covers the entire process, so the block ends it before the captured messages
        // are read and the last write is tried.
        const FileSizeLimit guard(1024);
        w_.set_enhanced_audio_pref(true);
        hux_pad_binds_bind(&kHostPadBindSpec, (dir_ / "input.ini").c_str(), "pad0", 0, 1, SDL_CONTROLLER_BUTTON_Y, 0);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines_about(err, "host_window: cannot write ", "config.ini"), 1) << err;
    EXPECT_EQ(lines_about(err, "[pad_binds] cannot write ", "input.ini"), 1) << err;
    EXPECT_EQ(slurp(dir_ / "config.ini"), config);
    EXPECT_EQ(slurp(dir_ / "input.ini"), input);
    // A failed write also has to clear away its partly written .tmp file.
    EXPECT_FALSE(fs::exists(dir_ / "config.ini.tmp"));
    EXPECT_FALSE(fs::exists(dir_ / "input.ini.tmp"));
    // Without the limit the same writes go through.
    w_.set_enhanced_audio_pref(false);
    EXPECT_NE(slurp(dir_ / "config.ini").find("[Audio]\nenhanced = 0\n"), std::string::npos);
}

}  // namespace
}  // namespace vantor
