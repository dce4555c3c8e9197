// The recognizer as event scripts through a hub of its own: which gestures each script yields.
#include <gtest/gtest.h>

#include <functional>

#include "touch_test_support.h"

namespace vantor {
namespace {

using namespace touch_testing;

// One step of a script: an event, or a long-press tick at `t` when `tick` is set.
struct Step {
    // When this is set, only `e.t_ms` counts; `play` passes nothing else of the event on.
    bool tick = false;
    TouchEvent e;
};
// Positions are drawable pixels. Under the layout that `play` sets, 4 of them make one view pixel,
// so an x of 100 comes out as 25 in a gesture.
Step down(int32_t p, uint32_t t, float x, float y) { return {false, event(touch_down, p, t, x, y)}; }
Step move(int32_t p, uint32_t t, float x, float y) { return {false, event(touch_move, p, t, x, y)}; }
Step up(int32_t p, uint32_t t, float x, float y) { return {false, event(touch_up, p, t, x, y)}; }
Step cancel(int32_t p, uint32_t t) { return {false, event(touch_cancel, p, t, 0, 0)}; }

// Each call builds its own hub, so no pointer, flag or pending gesture carries over from one
// script to the next. Steps run strictly in the order given. Time passes only through the `t_ms`
// values, so a long press needs an explicit tick step: a script without one can hold a finger for
// 5000 ms and still end in a tap.
std::vector<TouchGesture> play(const std::vector<Step>& steps, uint32_t long_press_ms = 450) {
    TouchHub hub;
    hub.set_layout(four_px_layout());
    hub.set_press_timing(350, long_press_ms);
    for (const Step& s : steps) {
        if (s.tick)
            hub.tick(s.e.t_ms);
        else
            hub.push_event(s.e);
    }
    // Gestures gather in the hub while the steps play, and this single frame step hands them all
    // over in the order they arose. It has to come after the loop, or later gestures would be
    // missed.
    return hub.step_frame(1, 0).gestures;
}

Step tick_at(uint32_t t) {
    Step s;
    s.tick = true;
    s.e.t_ms = t;
    return s;
}

// Many cases sit just either side of a limit. An up at (105, 103) is about 5.8 px from the down
// and stays inside the slop, while 120 px to the right leaves it. Those 120 px in 80 ms make 1500
// px/s, well over the swipe speed, yet the same path in 150 ms gives velocity 0 and ends as a
// plain drag. Ticks at 449 and 450 ms straddle the long-press threshold, and the further tick at
// 900 shows that one press reports only once.
TEST(Gestures, EventScripts) {
    // 4 px per mm: the slop is 10 px, a swipe needs 32 px and 480 px/s.
    const struct {
        const char* what;
        std::vector<Step> steps;
        // Gesture kinds in order, joined by commas. The whole text is compared, so an extra
        // gesture fails a case just as a missing one does.
        const char* want;
    } cases[] = {
        {"tap: up 20 ms later inside the slop", {down(1, 0, 100, 100), up(1, 20, 105, 103)}, "tap"},
        {"a tap has no time limit without ticks", {down(1, 0, 100, 100), up(1, 5000, 100, 100)}, "tap"},
        {"long press at the first tick at the threshold, then no tap",
         {down(1, 0, 100, 100), tick_at(449), tick_at(450), tick_at(900), up(1, 1000, 100, 100)}, "long_press"},
        {"left the slop first: never a long press",
         {down(1, 0, 100, 100), move(1, 100, 120, 100), tick_at(600), up(1, 700, 120, 100)}, "drag_begin,drag_end"},
        {"long pressed then moved: no drag, no tap",
         {down(1, 0, 100, 100), tick_at(460), move(1, 500, 160, 100), up(1, 600, 160, 100)}, "long_press"},
        {"30 mm right in 80 ms: drag on the up, then a swipe right",
         {down(1, 0, 100, 100), up(1, 80, 220, 100)}, "drag_begin,drag_end,swipe"},
        {"the same up at 150 ms: velocity 0, no swipe", {down(1, 0, 100, 100), up(1, 150, 220, 100)},
         "drag_begin,drag_end"},
        {"a drag resting over 100 ms before the up",
         {down(1, 0, 100, 100), move(1, 20, 160, 100), move(1, 40, 220, 100), up(1, 200, 220, 100)},
         "drag_begin,drag_move,drag_end"},
        {"displacement (30, 20) mm: neither axis dominates", {down(1, 0, 100, 100), up(1, 50, 220, 180)},
         "drag_begin,drag_end"},
        {"|ex| = |ey| never swipes", {down(1, 0, 100, 100), up(1, 50, 220, 220)}, "drag_begin,drag_end"},
        {"second finger at 150 ms, both up within 450 ms",
         {down(1, 0, 100, 100), down(2, 150, 200, 100), up(1, 300, 100, 100), up(2, 400, 200, 100)},
         "two_finger_tap"},
        {"second finger at 250 ms: nothing",
         {down(1, 0, 100, 100), down(2, 250, 200, 100), up(1, 300, 100, 100), up(2, 400, 200, 100)}, ""},
        {"both up after 450 ms: nothing",
         {down(1, 0, 100, 100), down(2, 10, 200, 100), up(1, 300, 100, 100), up(2, 460, 200, 100)}, ""},
        {"a finger of the pair moved: nothing",
         {down(1, 0, 100, 100), down(2, 10, 200, 100), move(2, 50, 260, 100), up(1, 100, 100, 100),
          up(2, 120, 260, 100)},
         ""},
        {"four fingers tapping together",
         {down(1, 0, 10, 10), down(2, 10, 60, 10), down(3, 20, 110, 10), down(4, 30, 160, 10), up(1, 100, 10, 10),
          up(2, 110, 60, 10), up(3, 120, 110, 10), up(4, 130, 160, 10)},
         "three_finger_tap"},
        {"no long press while two fingers are down", {down(1, 0, 10, 10), down(2, 10, 60, 10), tick_at(900)}, ""},
        {"a dragging finger is cancelled when a second lands",
         {down(1, 0, 100, 100), move(1, 20, 150, 100), down(2, 40, 300, 100)}, "drag_begin,cancel"},
        {"a long-pressed finger too", {down(1, 0, 100, 100), tick_at(500), down(2, 600, 300, 100)},
         "long_press,cancel"},
        {"cancel of a drag", {down(1, 0, 100, 100), move(1, 20, 150, 100), cancel(1, 30)}, "drag_begin,cancel"},
        {"cancel of a resting pointer: nothing", {down(1, 0, 100, 100), cancel(1, 30)}, ""},
        {"events of a pointer never down are ignored", {move(7, 0, 1, 1), up(7, 10, 1, 1), cancel(7, 20)}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(kinds(play(c.steps)), c.want) << c.what;
}

// Checks the values inside the gestures, which the kind lists in EventScripts leave out. Positions
// come back in view pixels: the path from 100 to 220 px reads as 25 to 55.
TEST(Gestures, FieldsOfTheProducedGestures) {
    std::vector<TouchGesture> g = play({down(1, 0, 100, 100), up(1, 80, 220, 100)});
    // The indexing below needs exactly these three: drag_begin at 0, drag_end at 1 and swipe at 2.
    ASSERT_EQ(g.size(), 3u);
    // 120 px in 80 ms is 1500 px/s, and the factor 0.25 brings it to 375.
    EXPECT_FLOAT_EQ(g[1].velocity_x, 120.0f * 1000.0f / 80.0f * 0.25f);  // the whole displacement over 0.08 s
    EXPECT_FLOAT_EQ(g[1].velocity_y, 0.0f);
    EXPECT_EQ(g[2].swipe, swipe_right);
    EXPECT_FLOAT_EQ(g[2].x, 55.0f);
    EXPECT_FLOAT_EQ(g[2].start_x, 25.0f);
    EXPECT_EQ(g[2].duration_ms, 80u);
    // (-30, 14) mm is a swipe left.
    g = play({down(1, 0, 300, 100), up(1, 50, 180, 156)});
    // The move is -120 px by 56 px, so the vertical part is about 0.47 of the horizontal and the
    // swipe still counts. At 20 to 30 mm, about 0.67, EventScripts expects none.
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[2].swipe, swipe_left);

    // The only tick comes at 700 ms, long after the 450 ms threshold. Time and duration are those
    // of the tick that noticed the press, not of the moment the threshold was crossed.
    g = play({down(1, 0, 100, 100), tick_at(700)});
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].duration_ms, 700u);
    EXPECT_EQ(g[0].t_ms, 700u);

    g = play({down(1, 0, 100, 100), down(2, 150, 200, 100), up(1, 300, 100, 100), up(2, 400, 200, 100)});
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].fingers, 2);
    EXPECT_EQ(g[0].pointer, 2);
    // Measured from the first finger's down at 0 to the last finger's up at 400, not from the
    // second down at 150.
    EXPECT_EQ(g[0].duration_ms, 400u);
    g = play({down(1, 0, 10, 10), down(2, 10, 60, 10), down(3, 20, 110, 10), down(4, 30, 160, 10), up(1, 100, 10, 10),
              up(2, 110, 60, 10), up(3, 120, 110, 10), up(4, 130, 160, 10)});
    ASSERT_EQ(g.size(), 1u);
    // Four fingers report the kind three_finger_tap, so the real number can only be read from
    // `fingers`.
    EXPECT_EQ(g[0].fingers, 4);
}

// A second down for a pointer that is already down reuses its entry: start position and down time
// are replaced, but the moved flag stays. The up then falls exactly on the new start, which would
// be a tap for a fresh pointer, and still ends the drag.
TEST(Gestures, RepeatedDownRestartsPositionButKeepsFlags) {
    TouchHub hub;
    hub.set_layout(four_px_layout());
    hub.push_event(event(touch_down, 1, 0, 100, 100));
    hub.push_event(event(touch_move, 1, 10, 150, 100));  // drag_begin
    hub.push_event(event(touch_down, 1, 20, 300, 300));
    const std::vector<TouchPointer> p = hub.active_pointers();
    ASSERT_EQ(p.size(), 1u);
    // 300 px of the second down divided by 4; the first down would give 25.
    EXPECT_FLOAT_EQ(p[0].start_x, 75.0f);
    EXPECT_EQ(p[0].moved, 1);
    EXPECT_EQ(p[0].down_ms, 20u);
    hub.push_event(event(touch_up, 1, 30, 300, 300));  // still dragging: a drag end, no tap
    EXPECT_EQ(kinds(hub.step_frame(1, 0).gestures), "drag_begin,drag_end");
}

// Ten pointers are tracked at once. The event list is separate from that table, so the eleventh
// down still appears in the frame's events although it gets no pointer entry.
TEST(Gestures, AnEleventhPointerIsIgnoredButRecorded) {
    TouchHub hub;
    for (int i = 0; i < 11; ++i) hub.push_event(event(touch_down, i, 0, float(10 * i), 10));
    EXPECT_EQ(hub.active_pointers().size(), 10u);
    EXPECT_EQ(hub.step_frame(1, 0).events.size(), 11u);
}

}  // namespace
}  // namespace vantor
