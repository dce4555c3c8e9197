// A player's journeys through the shipped program, one table of them: each starts the game in a
// window on the test's own Xvfb (see journey.h), uses it as a player or a tool would and checks
// what the window shows and what lands on disk. A unit that works alone but is not wired into the
// run fails one of these.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "journey.h"

namespace journey {
namespace {

using vantor::test::slurp;

constexpr double kHandheldFps = 59.7275;
constexpr int kScale = 3;  // the window's default: 720 x 480 for the demo's 240 x 160

// Waits for the window and the demo's first pictures (the square drawn).
#define ASSERT_PLAYING(s)                                                                        \
    ASSERT_TRUE((s).window()) << "no window of the game was mapped within 30 s\n" << (s).log();  \
    ASSERT_GT(square_x((s).shot_until(20, [](const Capture& c) { return square_x(c) > 0; })), 0) \
        << "the demo's square never showed in the window\n"                                      \
        << (s).log()

// The left-hand section list of the menu at 720 x 480: the highlighted row is the brightest of
// the four bands (Display, Graphics, Audio, System).
int highlighted_section(const Capture& c) {
    int best = -1;
    long best_sum = -1;
    for (int s = 0; s < 4; ++s) {
        long sum = 0;
        for (int y = 88 + 52 * s; y < 128 + 52 * s; y += 2)
            for (int x = 70; x < 215; x += 3) sum += c.r(x, y) + c.g(x, y) + c.b(x, y);
        if (sum > best_sum) best_sum = sum, best = s;
    }
    return best;
}

// Holds Right until the square has moved `guest_pixels` right of where it was (at most 10 s),
// then lets go: the square's place once it has stopped (the game may see the release a frame or
// two late), -1 when a key could not be sent.
int hold_right_until_moved(Session& s, int guest_pixels) {
    const int x0 = square_x(s.shot());
    if (!s.key_down("Right")) return -1;
    s.shot_until(10, [&](const Capture& c) { return square_x(c) >= x0 + guest_pixels * kScale; });
    if (!s.key_up("Right")) return -1;
    int x = -1;
    within(5, 150, [&] {
        const int now = square_x(s.shot());
        const bool still = now == x;
        x = now;
        return still;
    });
    return x;
}

// --- The journeys.

// Keys move the demo's square: Right held moves it right in the window's picture.
void play() {
    Session s;
    s.start({});
    ASSERT_PLAYING(s);
    const int x0 = square_x(s.shot());
    EXPECT_GE(hold_right_until_moved(s, 20), x0 + 20 * kScale)
        << "Right held for up to 10 s did not move the square 20 pixels";
    EXPECT_EQ(s.close(), 0) << s.log();
}

// Escape opens the menu over the game, the arrows move its highlight, Return opens a section and
// Escape twice goes back to the game, which then takes the keys again.
void menu() {
    Session s;
    s.start({});
    ASSERT_PLAYING(s);
    vantor::test::xdotool({"mousemove", "1900", "1060"});  // no hover highlight
    ASSERT_TRUE(s.keys({"Escape"}));
    Capture open = s.shot_until(10, menu_on_top);
    ASSERT_TRUE(menu_on_top(open)) << "Escape did not bring up the menu within 10 s";
    EXPECT_EQ(highlighted_section(open), 0) << "the menu opens on its first section";
    ASSERT_TRUE(s.keys({"Down", "Down", "Down"}));
    EXPECT_EQ(
        highlighted_section(s.shot_until(3, [](const Capture& c) { return highlighted_section(c) == 3; })), 3)
        << "three Downs highlight the fourth section (System)";
    const Capture list = s.shot();
    ASSERT_TRUE(s.keys({"Return"}));
    const Capture rows = s.shot_until(3, [&](const Capture& c) { return !same(c, list); });
    EXPECT_FALSE(same(rows, list)) << "Return did not open the section's settings";
    ASSERT_TRUE(s.keys({"Escape", "Escape"}));
    const Capture closed = s.shot_until(10, game_on_top);
    EXPECT_TRUE(game_on_top(closed)) << (menu_on_top(closed) ? "Escape twice did not close the menu"
                                                             : "after the menu closed the window is blank");
    const int x0 = square_x(s.shot());
    EXPECT_GE(hold_right_until_moved(s, 10), x0 + 10 * kScale)
        << "after the menu closed, Right no longer moves the square";
    EXPECT_EQ(s.close(), 0) << s.log();
}

// The run held by the debug server; `frame` its frame count, `shot` the window settled on it.
struct Held {
    long long frame = -1;
    Capture shot;
};
Held hold_by_debug_server(Session& s, DebugClient& tcp) {
    Held h;
    if (tcp.request("{\"cmd\":\"pause\"}").find("\"ok\":true") == std::string::npos) return h;
    // The pause takes effect at the next frame boundary; the window then shows one frame again
    // and again.
    Capture last;
    within(5, 100, [&] {
        const Capture c = s.shot();
        const bool settled = c.width > 0 && same(c, last);
        last = c;
        return settled;
    });
    h.frame = DebugClient::number(tcp.request("{\"cmd\":\"frame\"}"), "frame");
    h.shot = last;
    return h;
}

// System > Save state in the menu, then later System > Load state: the picture after the load is
// the frame the headless program shows from the saved state, never a blank window.
void menu_save_then_load() {
    Session s;
    const int port = free_port();
    s.start({"--tcp-observe", std::to_string(port)});
    ASSERT_PLAYING(s);
    ASSERT_TRUE(
        s.keys({"Escape", "Down", "Down", "Down", "Return", "Down", "Return"}));  // System > Save state
    ASSERT_TRUE(s.said("savestate_saved slot=1", 10)) << "menu Save state wrote no slot within 10 s\n"
                                                      << s.log();
    ASSERT_TRUE(fs::exists(s.dir / "st" / "state1"));
    ASSERT_TRUE(s.keys({"Escape", "Escape"}));
    // Play on a little, so that the load has something to undo.
    ASSERT_TRUE(s.key_down("Right"));
    sleep_ms(800);
    ASSERT_TRUE(s.key_up("Right"));
    ASSERT_TRUE(s.keys({"Escape", "Return", "Down", "Down", "Return"}));  // System again > Load state
    ASSERT_TRUE(s.said("savestate_loaded slot=1", 10)) << "menu Load state loaded nothing within 10 s\n"
                                                       << s.log();
    const std::string out = s.out();
    const long long loaded =
        std::atoll(out.c_str() + out.find(" frame=", out.find("savestate_loaded slot=1")) + 7);
    ASSERT_TRUE(s.keys({"Escape", "Escape"}));
    sleep_ms(500);
    DebugClient tcp;
    ASSERT_TRUE(tcp.connect(port, 10)) << "the debug server did not accept a connection";
    const Held held = hold_by_debug_server(s, tcp);
    ASSERT_GE(held.frame, loaded) << s.log();
    ASSERT_GT(colours(held.shot), 8u) << "the picture after the menu's load is blank";
    // The held picture is the frame the run stopped at (or the one before it): the same frames
    // from the saved state, headless.
    size_t best = SIZE_MAX;
    for (long long k = held.frame - loaded - 2; k <= held.frame - loaded + 1 && best; ++k) {
        if (k < 0) continue;
        ASSERT_EQ(
            s.headless({"--load-state", "st/state1", "--frames", std::to_string(k), "--dump-png", "ref.png"}),
            0)
            << slurp(s.dir / "headless.txt");
        Capture ref;
        ASSERT_TRUE(vantor::xcapture::read_png((s.dir / "ref.png").string(), &ref));
        best = std::min(best, differing(held.shot, ref, kScale));
    }
    EXPECT_EQ(best, 0u) << "the window after the load (held at frame " << held.frame << ", loaded at "
                        << loaded << ") differs from every headless frame near it";
    EXPECT_EQ(tcp.request("{\"cmd\":\"continue\"}").find("\"ok\":true"), 1u);
    EXPECT_EQ(s.close(), 0) << s.log();
}

// Shift+F2 saves slot 2 to st/state2, F2 loads it: the square is back where it was saved.
void hotkey_slots() {
    Session s;
    s.start({});
    ASSERT_PLAYING(s);
    const int x0 = square_x(s.shot());
    ASSERT_TRUE(s.keys({"shift+F2"}));
    ASSERT_TRUE(s.said("savestate_saved slot=2", 10)) << "Shift+F2 saved nothing within 10 s\n" << s.log();
    ASSERT_TRUE(fs::exists(s.dir / "st" / "state2"));
    EXPECT_GT(fs::file_size(s.dir / "st" / "state2"), 100000u) << "a slot holds the whole machine";
    ASSERT_GE(hold_right_until_moved(s, 20), x0 + 20 * kScale) << "Right did not move the square";
    ASSERT_TRUE(s.keys({"F2"}));
    ASSERT_TRUE(s.said("savestate_loaded slot=2", 10)) << "F2 loaded nothing within 10 s\n" << s.log();
    const Capture back =
        s.shot_until(5, [&](const Capture& c) { return std::abs(square_x(c) - x0) <= kScale; });
    EXPECT_LE(std::abs(square_x(back) - x0), kScale) << "after F2 the square is not where Shift+F2 saved it";
    EXPECT_FALSE(fs::exists(s.dir / "st" / "state1")) << "only the slot asked for is written";
    EXPECT_EQ(s.close(), 0) << s.log();
}

// Fast-forward at the player's multiplier ([Launcher] of config.ini): every multiplier-th frame
// is shown, so guest frames over presented frames is the multiplier, a count that does not
// depend on the machine's speed. The pacing still holds each shown frame to the handheld's rate,
// so the guest never runs faster than the multiplier (a lower bound would measure the machine:
// the rate reached is printed instead).
void fast_forward() {
    for (int m : {2, 4, 8}) {
        Session s;
        s.write_config("[Launcher]\nassist_fast_forward_multiplier = " + std::to_string(m) + "\n");
        s.start({"--frames", "150"}, {"VANTOR_ASSIST_SCRIPT=1:fast_on"});
        ASSERT_EQ(s.wait(90), 0) << s.log();
        const std::string out = s.out();
        const double guest = report_field(out, "bounded_window", "end_frame") -
                             report_field(out, "bounded_window", "start_frame");
        const double presented = report_field(out, "bounded_window", "presented");
        const double seconds = report_field(out, "bounded_window", "seconds");
        ASSERT_GT(presented, 0) << out;
        EXPECT_NEAR(guest / presented, m, 0.2 * m)
            << "fast-forward at " << m << "x: " << guest << " guest frames for " << presented << " presented";
        const double fps = guest / seconds;
        EXPECT_LE(fps, 1.2 * m * kHandheldFps)
            << "fast-forward at " << m << "x ran unpaced: " << fps << " guest frames/s";
        std::printf(
            "[ benchmark ] fast_forward x%d guest_fps=%.1f target=%.1f (%.0f%%) presented=%.0f "
            "seconds=%.2f\n",
            m, fps, m * kHandheldFps, 100 * fps / (m * kHandheldFps), presented, seconds);
    }
    // The player's own key: Tab held fast-forwards at the configured multiplier.
    Session s;
    s.write_config("[Launcher]\nassist_fast_forward_multiplier = 4\n");
    s.start({"--frames", "150"});
    ASSERT_TRUE(s.window()) << s.log();
    ASSERT_TRUE(s.key_down("Tab"));
    const int code = s.wait(90);
    s.key_up("Tab");
    ASSERT_EQ(code, 0) << s.log();
    const std::string out = s.out();
    const double guest =
        report_field(out, "bounded_window", "end_frame") - report_field(out, "bounded_window", "start_frame");
    EXPECT_GT(guest / report_field(out, "bounded_window", "presented"), 2.0)
        << "Tab held did not fast-forward\n"
        << out;
}

// The menu's own fast-forward (the test profile puts the assist tools in the menu): Assist Tools >
// Fast-forward speed raised from 4 to 8, then Fast-forward switched on. From the frame the switch
// was made (asked of the debug server just before) to the end of the bounded run, guest frames
// over presented frames is the menu's multiplier.
void menu_fast_forward_speed() {
    Session s(VANTOR_JOURNEY_TEST_PROFILE_PROGRAM);
    const int port = free_port();
    s.start({"--frames", "420", "--tcp-observe", std::to_string(port)});
    ASSERT_PLAYING(s);
    DebugClient tcp;
    ASSERT_TRUE(tcp.connect(port, 10)) << "the debug server did not accept a connection\n" << s.log();
    // Sections: Display, Graphics, Audio, System, Motion, Assist Tools; its rows: Assist Tools,
    // State slot, Save state, Load state, Fast-forward, Fast-forward speed, Rewind 1 second.
    ASSERT_TRUE(s.keys({"Escape", "Down", "Down", "Down", "Down", "Down", "Return", "Down", "Down", "Down",
                        "Down", "Down", "Right", "Right", "Right", "Right", "Up"}));
    // Up to the switch one frame is shown for each frame run: the frames between this count and
    // the switch count as neither.
    const long long on = DebugClient::number(tcp.request("{\"cmd\":\"frame\"}"), "frame");
    ASSERT_TRUE(s.keys({"Return"}));
    ASSERT_TRUE(s.keys({"Escape", "Escape"}));
    ASSERT_EQ(s.wait(60), 0) << s.log();
    const std::string out = s.out();
    const double start = report_field(out, "bounded_window", "start_frame");
    const double guest = report_field(out, "bounded_window", "end_frame") - on;
    const double presented = report_field(out, "bounded_window", "presented") - (on - start);
    ASSERT_GT(presented, 100) << "the run ended before fast-forward had run a while\n" << out;
    EXPECT_NEAR(guest / presented, 8, 1.6) << "the menu's fast-forward at speed 8: " << guest
                                           << " guest frames for " << presented << " presented\n"
                                           << out;
}

// The debug server's pause: the window keeps showing the frame it stopped at, the menu still
// opens and closes over it, and `continue` lets the game go on.
void debug_pause() {
    Session s;
    const int port = free_port();
    s.start({"--tcp-observe", std::to_string(port)});
    ASSERT_PLAYING(s);
    DebugClient tcp;
    ASSERT_TRUE(tcp.connect(port, 10)) << "the debug server did not accept a connection\n" << s.log();
    const Held held = hold_by_debug_server(s, tcp);
    ASSERT_GE(held.frame, 0) << "pause was refused\n" << s.log();
    EXPECT_TRUE(game_on_top(held.shot)) << "the paused window does not show the game";
    EXPECT_GT(colours(held.shot), 8u) << "the paused window is blank";
    sleep_ms(500);
    EXPECT_EQ(DebugClient::number(tcp.request("{\"cmd\":\"frame\"}"), "frame"), held.frame)
        << "the paused run went on";
    EXPECT_TRUE(same(s.shot(), held.shot)) << "the paused picture changed";
    ASSERT_TRUE(s.keys({"Escape"}));
    EXPECT_TRUE(menu_on_top(s.shot_until(10, menu_on_top))) << "Escape brought up no menu while paused";
    ASSERT_TRUE(s.keys({"Escape"}));
    EXPECT_TRUE(same(s.shot_until(5, [&](const Capture& c) { return same(c, held.shot); }), held.shot))
        << "after the menu closed the paused frame is not shown again";
    EXPECT_EQ(DebugClient::number(tcp.request("{\"cmd\":\"frame\"}"), "frame"), held.frame);
    EXPECT_EQ(tcp.request("{\"cmd\":\"continue\"}").find("\"ok\":true"), 1u);
    EXPECT_TRUE(within(5, 100, [&] {
        return DebugClient::number(tcp.request("{\"cmd\":\"frame\"}"), "frame") > held.frame + 30;
    })) << "the run did not go on after continue";
    EXPECT_EQ(s.close(), 0) << s.log();
}

// The menu's notice box at the top of the window (a dark panel over the game's sky).
bool notice_shown(const Capture& c) {
    int dark = 0, all = 0;
    for (int y = c.height / 12; y < c.height / 6; y += 2)
        for (int x = c.width * 3 / 8; x < c.width * 5 / 8; x += 3, ++all)
            dark += c.r(x, y) < 60 && c.g(x, y) < 60 && c.b(x, y) < 90;
    return c.width > 0 && dark * 10 > all * 7;
}

// Shift+P pauses the game with "Paused" shown over the picture, which then stands still (the
// demo moves something every frame), and Shift+P again resumes it.
void pause_key() {
    Session s;
    s.start({});
    ASSERT_PLAYING(s);
    EXPECT_FALSE(notice_shown(s.shot())) << "a notice before the pause";
    ASSERT_TRUE(s.keys({"shift+p"}));
    const Capture paused = s.shot_until(5, notice_shown);
    EXPECT_TRUE(notice_shown(paused)) << "Shift+P showed no notice over the picture";
    sleep_ms(500);
    EXPECT_TRUE(same(s.shot(), paused)) << "the game ran on after Shift+P";
    ASSERT_TRUE(s.keys({"shift+p"}));
    const Capture resumed = s.shot_until(5, [](const Capture& c) { return !notice_shown(c); });
    EXPECT_FALSE(notice_shown(resumed)) << "the notice stayed after the second Shift+P";
    sleep_ms(300);
    EXPECT_FALSE(same(s.shot(), resumed)) << "the second Shift+P did not resume the game";
    EXPECT_EQ(s.close(), 0) << s.log();
}

// A recorded windowed session replays headless to "replay MATCHED": its keys from the player
// (`play`) or, with `from_trace`, from a key trace replayed into the run (VANTOR_INPUT_REPLAY).
void record_and_verify(bool from_trace, const std::function<void(Session&)>& play) {
    Session s;
    std::vector<std::string> env = {"VANTOR_DIAGNOSTICS=1",
                                    "VANTOR_DIAGNOSTICS_DIR=" + (s.dir / "rec").string()};
    if (from_trace) {
        // Right for 60 frames, A for 10, Up for 30.
        std::ofstream(s.dir / "trace.csv")
            << "# vantor-keyinput-v1\n# frame,keyinput_active_low\n"
               "0,0x03FF\n40,0x03EF\n100,0x03FF\n130,0x03FE\n140,0x03FF\n160,0x03BF\n"
               "190,0x03FF\n";
        env.push_back("VANTOR_INPUT_REPLAY=" + (s.dir / "trace.csv").string());
    }
    // The demo changes scene after about four seconds: the run ends in its first one.
    s.start({"--frames", "220", "--dump-png", "end.png"}, env);
    ASSERT_TRUE(s.window()) << s.log();
    play(s);
    ASSERT_EQ(s.wait(90), 0) << s.log();
    Capture end;
    ASSERT_TRUE(vantor::xcapture::read_png((s.dir / "end.png").string(), &end)) << s.log();
    EXPECT_GT(square_x(end), 116) << "the keys never reached the game (the square starts at x 116)";
    const std::vector<fs::path> segments = replay_segments(s.dir / "rec");
    ASSERT_FALSE(segments.empty()) << "no replay was recorded\n" << s.log();
    ASSERT_EQ(s.headless({"--replay-diagnostic", segments[0].string()}, "verify.txt"), 0)
        << slurp(s.dir / "verify.txt");
    EXPECT_NE(slurp(s.dir / "verify.txt").find("replay MATCHED"), std::string::npos)
        << slurp(s.dir / "verify.txt");
}

void keyboard_replay() {
    record_and_verify(false, [](Session& s) {
        sleep_ms(400);
        s.key_down("Right");
        sleep_ms(700);
        s.key_up("Right");
        s.keys({"x", "z", "x"});
    });
}

void trace_replay() {
    record_and_verify(true, [](Session&) {});
}

// Audio > Enhanced audio switched on in the menu: the sound driver's shadow mixer is armed now,
// config.ini keeps the choice, and the next start by the same command line arms it again.
void settings_next_start() {
    const std::string armed = "[audio] MP2K shadow mixer ARMED by the player";
    Session s;
    s.start({});
    ASSERT_PLAYING(s);
    EXPECT_EQ(s.err().find(armed), std::string::npos) << "the shadow mixer is on before the menu";
    ASSERT_TRUE(s.keys({"Escape", "Down", "Down", "Return", "Down", "Down", "Return"}));
    EXPECT_TRUE(within(5, 100, [&] { return s.err().find(armed) != std::string::npos; }))
        << "Enhanced audio switched on in the menu did not arm the shadow mixer\n"
        << s.log();
    ASSERT_TRUE(
        within(5, 100, [&] { return slurp(s.dir / "config.ini").find("enhanced = 1") != std::string::npos; }))
        << "config.ini:\n"
        << slurp(s.dir / "config.ini");
    ASSERT_TRUE(s.keys({"Escape", "Escape"}));
    ASSERT_EQ(s.close(), 0) << s.log();
    s.start({});
    ASSERT_PLAYING(s);
    EXPECT_NE(s.err().find(armed), std::string::npos)
        << "Enhanced audio chosen in the menu is off at the next start\n"
        << s.log();
    EXPECT_EQ(s.close(), 0) << s.log();
}

// Display > Window scale raised to 4 and Display > Show FPS switched on in the menu take effect
// at once (a 960 x 640 window with the readout); they are set for this session only, so the next
// start opens at the default 720 x 480 without it.
void settings_for_this_session() {
    Session s;
    s.start({});
    ASSERT_PLAYING(s);
    ASSERT_EQ(s.shot().width, 720);
    ASSERT_TRUE(s.keys({"Escape", "Return", "Down", "Right", "Down", "Return", "Escape", "Escape"}));
    const Capture now =
        s.shot_until(10, [](const Capture& c) { return c.width == 960 && fps_readout_shown(c); });
    EXPECT_EQ(now.width, 960) << "Window scale 4 did not resize the window";
    EXPECT_TRUE(fps_readout_shown(now)) << "Show FPS did not show the readout";
    ASSERT_EQ(s.close(), 0) << s.log();
    s.start({});
    ASSERT_PLAYING(s);
    const Capture next = s.shot();
    EXPECT_EQ(next.width, 720) << "the next start kept a setting made for the session only";
    EXPECT_FALSE(fps_readout_shown(next)) << "the next start kept Show FPS";
    EXPECT_EQ(s.close(), 0) << s.log();
}

// The on-screen pad with the mouse as a finger: pressing the D-pad's right arm moves the square.
void touch_pad() {
    Session s;
    s.write_config("[Touch]\npad_visible = 1\n");
    s.start({"--touch-emulation"}, {"VANTOR_TOUCH_CONTROLS=1", "VANTOR_TOUCH_DPI=101.6"});
    ASSERT_PLAYING(s);
    float dx = 0, dy = 0, r = 0;
    ASSERT_TRUE(within(5, 100,
                       [&] {
                           const std::string err = s.err();
                           const size_t p = err.rfind("host_window: pad insets=");
                           return p != std::string::npos &&
                                  std::sscanf(err.c_str() + err.find(" dpad=", p), " dpad=%f,%f r=%f", &dx,
                                              &dy, &r) == 3;
                       }))
        << "no pad geometry was reported\n"
        << s.log();
    EXPECT_NE(s.err().find("touch policy=none claims=0x0 pad=visible(saved)"), std::string::npos)
        << "the start log does not name the saved, drawn pad\n"
        << s.log();
    const Capture c = s.shot();
    const int x0 = square_x(c);
    ASSERT_TRUE(s.mouse_down(int(dx + 0.6f * r), int(dy)));
    const Capture moved = s.shot_until(10, [&](const Capture& m) { return square_x(m) >= x0 + 20 * kScale; });
    ASSERT_TRUE(s.mouse_up());
    EXPECT_GE(square_x(moved), x0 + 20 * kScale) << "holding the pad's right arm did not move the square";
    EXPECT_EQ(s.close(), 0) << s.log();
}

// The test profile (suspend and resume on, a suspend point every second): the periodic suspend
// point is written while playing; a run that is killed resumes there at the next start; a run
// that ends normally leaves no suspend point behind.
void autosave_and_resume() {
    Session s(VANTOR_JOURNEY_TEST_PROFILE_PROGRAM);
    s.start({});
    ASSERT_PLAYING(s);
    const fs::path marker = s.dir / "st" / "suspend.pending", state = s.dir / "st" / "suspend.state";
    // Twice: move the square, then wait for the next suspend point (one a second), which names
    // its frame in the marker: the second comes later than the first.
    int x = square_x(s.shot());
    long long frame[2] = {-1, -1};
    for (int round = 0; round < 2; ++round) {
        const int from = x;
        x = hold_right_until_moved(s, 20);
        ASSERT_GE(x, from + 20 * kScale) << "Right did not move the square";
        fs::remove(marker);
        ASSERT_TRUE(within(10, 100, [&] { return fs::exists(marker); }))
            << "no suspend point within 10 s of the move " << round + 1 << "\n"
            << s.log();
        sleep_ms(100);
        frame[round] = std::atoll(slurp(marker).c_str());
    }
    EXPECT_GT(frame[1], frame[0]) << "the suspend point was not written again";
    s.kill();
    ASSERT_TRUE(fs::exists(state));
    s.start({});
    ASSERT_TRUE(s.said("suspend_resumed", 30)) << "the next start did not resume the suspend point\n"
                                               << s.log();
    ASSERT_PLAYING(s);
    EXPECT_LE(std::abs(square_x(s.shot()) - x), kScale)
        << "the resumed game is not where it was left (square at " << x << ", suspend points at frames "
        << frame[0] << " and " << frame[1] << ")\n"
        << s.out();
    EXPECT_EQ(s.close(), 0) << s.log();
    EXPECT_FALSE(fs::exists(marker)) << "a normal exit keeps the suspend marker";
    s.start({});
    ASSERT_PLAYING(s);
    EXPECT_EQ(s.out().find("suspend_resumed"), std::string::npos) << "resumed a second time";
    EXPECT_EQ(s.close(), 0) << s.log();
}

// --- The table: name, the journey. Each runs as its own test with its own display; the waits
// inside carry their own bounds (the longest journey takes well under a minute).
struct Journey {
    const char* name;
    void (*run)();
};

const Journey kJourneys[] = {
    {"play", play},
    {"menu", menu},
    {"menu_save_then_load", menu_save_then_load},
    {"hotkey_slots", hotkey_slots},
    {"fast_forward", fast_forward},
    {"menu_fast_forward_speed", menu_fast_forward_speed},
    {"debug_pause", debug_pause},
    {"pause_key", pause_key},
    {"keyboard_replay", keyboard_replay},
    {"trace_replay", trace_replay},
    {"settings_next_start", settings_next_start},
    {"settings_for_this_session", settings_for_this_session},
    {"touch_pad", touch_pad},
    {"autosave_and_resume", autosave_and_resume},
};

void PrintTo(const Journey& j, std::ostream* os) {
    *os << j.name;
}

class Journeys : public ::testing::TestWithParam<Journey> {};

TEST_P(Journeys, Run) {
    GetParam().run();
}

INSTANTIATE_TEST_SUITE_P(Player, Journeys, ::testing::ValuesIn(kJourneys),
                         [](const ::testing::TestParamInfo<Journey>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
}  // namespace journey
