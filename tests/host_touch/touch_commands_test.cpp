// The touch commands of the debug server (exact replies, declines) and the script clock of the
// frame step, on the process-wide hub.
#include <gtest/gtest.h>

#include "touch_test_support.h"

namespace vantor {
namespace {

using namespace touch_testing;

// Sends request lines to the touch command handler and checks the replies, the event and gesture
// read-outs, and what queued scripts produce as frames are stepped. All tests share the
// process-wide hub, so the fixture resets it and sets a known layout before each one. A command
// such as touch_tap only queues steps; they become events and gestures when `step_frame` runs,
// while touch_down takes effect at once. While a script is running, the hub's time comes from
// counted frames instead of the real time passed in.
class TouchCommands : public ::testing::Test {
protected:
    void SetUp() override {
        touch_hub().reset();
        // Set after the reset so that the layout in force is this one: 4 drawable pixels to each
        // view pixel and to each millimetre.
        touch_hub().set_layout(four_px_layout());
        // Leave the clock of an earlier script behind.
        for (int i = 0; i < 3; ++i) touch_hub().step_frame(0, 0);
    }
    // The reply starts as a marker text, so a declined line can be shown to leave it alone.
    // `handled_` holds the result of the latest call only and must be read before the next one.
    std::string send(const std::string& line) {
        std::string reply = "untouched";
        handled_ = touch_handle_command(line, &reply);
        return reply;
    }
    bool handled_ = false;
};

// Handled and successful are different things: a touch command with bad arguments, or an unknown
// name starting with touch_, is still taken and answered with ok false. Only lines that are not
// one complete JSON object with a matching `cmd` string are left to the server. Queued steps count
// single events: a two-finger tap is two downs and two ups, and a drag over three points is a
// down, two moves and an up.
TEST_F(TouchCommands, RepliesAndDeclines) {
    const struct {
        const char* line;
        bool handled;
        const char* reply;  // null: not checked beyond being handled
    } cases[] = {
        {"{\"cmd\":\"touch_tap\",\"x\":10,\"y\":20}", true, "{\"ok\":true,\"queued_steps\":2}"},
        {"  {\"cmd\":\"touch_long_press\"}\r\n", true, "{\"ok\":true,\"queued_steps\":2}"},
        {"{\"cmd\":\"touch_two_finger_tap\"}", true, "{\"ok\":true,\"queued_steps\":4}"},
        {"{\"cmd\":\"touch_three_finger_tap\"}", true, "{\"ok\":true,\"queued_steps\":6}"},
        {"{\"cmd\":\"touch_drag\",\"points\":[[1,2],[3,4],[5,6]]}", true, "{\"ok\":true,\"queued_steps\":4}"},
        {"{\"cmd\":\"touch_drag\",\"points\":[[1,2]]}", true,
         "{\"ok\":false,\"error\":\"touch_drag needs points:[[x,y],...] (>=2)\"}"},
        {"{\"cmd\":\"touch_drag\"}", true, "{\"ok\":false,\"error\":\"touch_drag needs points:[[x,y],...] (>=2)\"}"},
        {"{\"cmd\":\"touch_drag\",\"points\":[[1,2],[3]]}", true,
         "{\"ok\":false,\"error\":\"touch_drag point must be [x,y]\"}"},
        {"{\"cmd\":\"touch_drag\",\"points\":[[1,2],[\"a\",3]]}", true,
         "{\"ok\":false,\"error\":\"touch_drag point must be [x,y]\"}"},
        {"{\"cmd\":\"touch_script\",\"steps\":[{\"f\":0,\"phase\":\"down\"},{\"f\":3,\"phase\":\"up\"}]}", true,
         "{\"ok\":true,\"queued_steps\":2}"},
        {"{\"cmd\":\"touch_script\",\"steps\":[]}", true, "{\"ok\":true,\"queued_steps\":0}"},
        {"{\"cmd\":\"touch_script\"}", true,
         "{\"ok\":false,\"error\":\"touch_script needs steps:[{f,phase,pointer,x,y}]\"}"},
        {"{\"cmd\":\"touch_script\",\"steps\":[{\"f\":0,\"phase\":\"tap\"}]}", true,
         "{\"ok\":false,\"error\":\"touch_script step needs phase down|move|up|cancel\"}"},
        {"{\"cmd\":\"touch_script\",\"steps\":[7]}", true,
         "{\"ok\":false,\"error\":\"touch_script step needs phase down|move|up|cancel\"}"},
        {"{\"cmd\":\"touch_down\",\"x\":1,\"y\":2}", true, "{\"ok\":true}"},
        {"{\"cmd\":\"touch_cancel\"}", true, "{\"ok\":true}"},
        {"{\"cmd\":\"touch_back\"}", true, "{\"ok\":true}"},
        {"{\"cmd\":\"touch_fly\"}", true, "{\"ok\":false,\"error\":\"unknown touch command\"}"},
        {"{\"cmd\":\"key_synth\"}", true, "{\"ok\":true,\"total\":0,\"samples\":[]}"},
        // Declined: the server's own dispatch sees these.
        {"{\"cmd\":\"touch_tap\"", false, "untouched"},
        {"{\"cmd\":\"touch_tap\"} x", false, "untouched"},
        {"{\"cmd\":\"ping\",\"n\":\"touch_tap\"}", false, "untouched"},
        {"[\"touch_tap\"]", false, "untouched"},
        {"{\"cmd\":7,\"x\":\"touch_\"}", false, "untouched"},
        {"{\"cmd\":\"key_synthx\",\"k\":\"key_synth\"}", false, "untouched"},
        {"\"touch", false, "untouched"},
        {"{\"cmd\":\"status\"}", false, "untouched"},
    };
    // The cases run in order on one hub without a reset between them, so scripts and pointers from
    // earlier lines are still there for later ones.
    for (const auto& c : cases) {
        const std::string reply = send(c.line);
        EXPECT_EQ(handled_, c.handled) << c.line;
        if (c.reply) {
            EXPECT_EQ(reply, c.reply) << c.line;
        }
    }
    // The reader's nesting limit: a member nested 63 arrays deep puts its number at depth 64,
    // the deepest taken; one more array and the line is not a command at all.
    for (const int arrays : {63, 64}) {
        const std::string line = "{\"cmd\":\"touch_back\",\"pad\":" + std::string(size_t(arrays), '[') + "1" +
                                 std::string(size_t(arrays), ']') + "}";
        const std::string reply = send(line);
        EXPECT_EQ(handled_, arrays == 63) << arrays << " arrays";
        // Checked only for the accepted depth, because the deeper line is declined and gets no
        // reply.
        if (arrays == 63) EXPECT_EQ(reply, "{\"ok\":true}");
    }
}

// The odd values in layout, margins and insets differ from each other, so a number printed in the
// wrong place would show.
TEST_F(TouchCommands, StatusAndReadOuts) {
    TouchLayout l = four_px_layout();
    l.layout_x = 40;
    l.margins[0] = 3;
    l.insets[3] = 9;
    touch_hub().set_layout(l);
    EXPECT_EQ(send("{\"cmd\":\"touch_status\"}"),
              "{\"ok\":true,\"claims\":0,\"active_pointers\":0,\"script_pending\":0,\"script_clock\":false,"
              "\"events\":0,\"gestures\":0,\"synth_frames\":0,\"drawable\":[960,640],\"layout\":[40,0,960,640],"
              "\"view\":[240,160],\"margins\":[3,0,0,0],\"px_per_mm\":4.000,\"insets\":[0,0,0,9]}");
    // A drawable point left of the picture: negative view x, outside the view.
    send("{\"cmd\":\"touch_down\",\"space\":\"drawable\",\"x\":20,\"y\":100,\"pointer\":3}");
    // The event is listed although no frame has been stepped since the command. Its view x is (20
    // - 40) / 4 = -5, because the picture starts at 40, and its view y is 100 / 4 = 25.
    const std::string events = send("{\"cmd\":\"touch_events\"}");
    EXPECT_NE(events.find("\"pointer\":3,\"phase\":\"down\",\"source\":\"tcp\",\"dx\":20.0,\"dy\":100.0,\"vx\":-5.00,"
                          "\"vy\":25.00,\"in_view\":false}]}"),
              std::string::npos)
        << events;
    // `since` is exclusive: event 1 is the newest, so asking for what follows it returns an empty
    // list while the totals still count it.
    EXPECT_EQ(send("{\"cmd\":\"touch_events\",\"since\":1}"),
              "{\"ok\":true,\"total\":1,\"oldest\":1,\"newest\":1,\"events\":[]}");
    send("{\"cmd\":\"touch_back\"}");
    const std::string gestures = send("{\"cmd\":\"touch_gestures\"}");
    EXPECT_NE(gestures.find("\"kind\":\"back\""), std::string::npos) << gestures;
    EXPECT_NE(gestures.find("\"swipe\":\"none\",\"fingers\":1,\"start_in_view\":false,\"source\":\"tcp\"}]}"),
              std::string::npos)
        << gestures;
    // The back command leaves two traces, a gesture in the log and a request to be collected here.
    // Reading the log did not use up the request.
    EXPECT_EQ(touch_hub().take_back_requests().size(), 1u);
    const std::string diag = touch_diagnostics_json();
    // `rfind` with position 0 matches only at the start, so this is a prefix check. The one active
    // pointer is pointer 3, which was never lifted.
    EXPECT_EQ(diag.rfind("{\"status\":{\"ok\":true,\"claims\":0,\"active_pointers\":1,", 0), 0u) << diag;
    EXPECT_NE(diag.find("},\"key_synth\":{\"ok\":true,\"total\":0,\"samples\":[]}}"), std::string::npos);
}

// 600 events are recorded, so a limit of 0 is seen to mean neither none nor all. Pointer 9 never
// goes down, but its moves are still logged as events.
TEST_F(TouchCommands, EventsLimitZeroMeans512) {
    for (int i = 0; i < 600; ++i) send("{\"cmd\":\"touch_move\",\"pointer\":9}");
    const std::string json = send("{\"cmd\":\"touch_events\",\"limit\":0}");
    size_t n = 0;
    for (size_t p = json.find("\"seq\":"); p != std::string::npos; p = json.find("\"seq\":", p + 1)) ++n;
    EXPECT_EQ(n, 512u);
}

// Frame steps until the script is idle; each step's events as "phase@frame/t" text.
std::string play_frames(int frames, uint64_t first_frame = 100) {
    std::string out;
    for (int i = 0; i < frames; ++i) {
        // The real time stays fixed at 50000, so the steps can only come due by frame count.
        const TouchFrame f = touch_hub().step_frame(first_frame + uint64_t(i), 50000);
        for (const TouchEvent& e : f.events)
            out += std::string(touch_phase_name(e.phase)) + std::to_string(e.pointer) + "@" + std::to_string(i) + " ";
    }
    return out;
}

// Step frames count from the first frame step that sees the script, which is why both scripts can
// be played from frame 100 again. Even with no hold, the up comes one frame after the down. Steps
// are played by their frame, not in the order listed, and those with the same frame keep their
// listed order: down before up at 5.
TEST_F(TouchCommands, ScriptTimeline) {
    send("{\"cmd\":\"touch_tap\",\"x\":10,\"y\":10,\"hold_frames\":0}");
    EXPECT_EQ(play_frames(3), "down0@0 up0@1 ");
    send("{\"cmd\":\"touch_script\",\"steps\":[{\"f\":5,\"phase\":\"down\",\"pointer\":1},"
         "{\"f\":0,\"phase\":\"down\",\"pointer\":2},{\"f\":5,\"phase\":\"up\",\"pointer\":1}]}");
    EXPECT_EQ(play_frames(7), "down2@0 down1@5 up1@5 ");
    // A step whose frame already passed fires at the next frame step.
    touch_hub().load_script({{0, touch_up, 2, 10, 10, 0}});
    EXPECT_EQ(play_frames(1, 500), "up2@0 ");
}

// Each frame adds about 16.7427 ms to the base, and the sum is rounded, not each frame: after two
// frames the clock shows 33 ms past the base, where adding 17 twice would give 34. The clock runs
// on after the last step and stops only once no pointer is down, so the up is not the last frame
// on script time.
TEST_F(TouchCommands, ScriptClock) {
    TouchHub& hub = touch_hub();
    send("{\"cmd\":\"touch_tap\",\"x\":10,\"y\":10,\"hold_frames\":2}");
    EXPECT_TRUE(hub.script_busy());
    EXPECT_EQ(hub.step_frame(10, 1000).clock_ms, 1000u);  // started: real time is the base
    EXPECT_EQ(hub.step_frame(11, 9999).clock_ms, 1017u);  // 16.7427 rounds to 17
    EXPECT_EQ(hub.step_frame(12, 9999).clock_ms, 1033u);  // 33.4854 -> 33; the up fires
    EXPECT_TRUE(hub.script_busy());                       // queue empty, clock still running
    EXPECT_EQ(hub.step_frame(13, 9999).clock_ms, 1050u);  // +17, and no pointer is down: stop
    EXPECT_FALSE(hub.script_busy());
    EXPECT_EQ(hub.step_frame(14, 2000).clock_ms, 2000u);  // real time again

    // A second script while the first runs replaces it and continues from the script clock.
    send("{\"cmd\":\"touch_long_press\",\"x\":10,\"y\":10}");
    hub.step_frame(20, 3000);
    hub.step_frame(21, 3000);
    // Two frames after the base of 3000, while the long press is still held.
    EXPECT_EQ(hub.step_frame(22, 3000).clock_ms, 3033u);
    send("{\"cmd\":\"touch_tap\",\"x\":10,\"y\":10}");
    const TouchFrame f = hub.step_frame(23, 3000);
    // The replacing script takes the current script time as its new base, so this step does not
    // advance the clock. Falling back to the real 3000 here would make time run backwards for a
    // pointer that is still down.
    EXPECT_EQ(f.clock_ms, 3033u);
    EXPECT_EQ(f.events.size(), 1u);  // its frame 0: a second down of pointer 0
    EXPECT_EQ(hub.step_frame(24, 3000).clock_ms, 3050u);
}

// The point is given in view pixels and scaled by 4 for the drawable. The second finger lands 12
// view pixels to the right, at 112, which is 448 in the drawable.
TEST_F(TouchCommands, TwoFingerTapAtAViewPoint) {
    send("{\"cmd\":\"touch_two_finger_tap\",\"x\":100,\"y\":80}");
    std::vector<TouchGesture> gestures;
    std::vector<TouchEvent> events;
    for (int i = 0; i < 6; ++i) {
        TouchFrame f = touch_hub().step_frame(uint64_t(i), 0);
        // Each frame step returns only what is new, so the frames have to be collected to see the
        // whole script.
        events.insert(events.end(), f.events.begin(), f.events.end());
        gestures.insert(gestures.end(), f.gestures.begin(), f.gestures.end());
    }
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].pointer, 100);
    EXPECT_FLOAT_EQ(events[0].vx, 100);
    EXPECT_EQ(events[1].pointer, 101);
    EXPECT_FLOAT_EQ(events[1].vx, 112);
    EXPECT_FLOAT_EQ(events[1].dx, 448);
    EXPECT_EQ(events[3].phase, touch_up);
    // Both downs come at frame 0 and the last up at frame 4, the number passed to `step_frame`.
    // The gesture carries the same frame, since it is complete only with that up.
    EXPECT_EQ(events[3].frame, 4u);
    ASSERT_EQ(gestures.size(), 1u);
    EXPECT_EQ(gestures[0].kind, gesture_two_finger_tap);
    EXPECT_EQ(gestures[0].fingers, 2);
    EXPECT_EQ(gestures[0].pointer, 101);
    EXPECT_EQ(gestures[0].frame, 4u);
}

// With the threshold raised to 650 ms, 38 frames would be only about 636 ms, so the press is
// recognized no earlier than frame 39. Playing 45 frames also runs past that point, to show that
// no tap or second long press follows.
TEST_F(TouchCommands, LongPressThroughTheScriptClock) {
    touch_hub().set_press_timing(350, 650);
    send("{\"cmd\":\"touch_long_press\",\"x\":50,\"y\":50}");
    std::string kinds_seen;
    for (int i = 0; i < 45; ++i) kinds_seen += kinds(touch_hub().step_frame(uint64_t(i), 0).gestures);
    EXPECT_EQ(kinds_seen, "long_press");  // 39 frames = 653 ms >= 650
    // A long press raises a back request as well as its gesture, and just one for the whole hold.
    EXPECT_EQ(touch_hub().take_back_requests().size(), 1u);
    // The hub outlives this test, so the shorter threshold is put back for whatever uses it next.
    touch_hub().set_press_timing(350, 450);
}

}  // namespace
}  // namespace vantor
