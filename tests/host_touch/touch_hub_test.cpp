// The hub's rings, pending lists, back requests, layout mapping and reset.
#include <gtest/gtest.h>

#include "touch_test_support.h"

namespace vantor {
namespace {

using namespace touch_testing;

// Each test builds its own TouchHub and calls it directly, with no window and no real clock, since
// times and frame numbers go in as arguments. Input enters through push_event, push_gesture or
// record_key_synth. It comes back out through step_frame and take_back_requests, which drain what
// is pending, or through the JSON readers, which report the numbered history. Claims and layout
// are state held in the hub, so a test sets them before the input that depends on them.
TouchGesture gesture(uint8_t kind) {
    TouchGesture g;
    g.kind = kind;
    return g;
}

TEST(TouchHub, EventRingOverwritesItsOldestEntry) {
    TouchHub hub;
    // Numbers start at 1, so push i gets seq i + 1 and carries i as its time. The 8193rd push
    // evicts seq 1, which leaves 2 to 8193.
    for (int i = 0; i < 8193; ++i) hub.push_event(event(touch_move, 99, uint32_t(i), 0, 0));
    const std::string json = hub.events_json(8192, 10);
    // The first argument is exclusive: events after 8192 begin with 8193.
    EXPECT_NE(json.find("\"total\":8193,\"oldest\":2,\"newest\":8193,\"events\":[{\"seq\":8193,"), std::string::npos)
        << json.substr(0, 200);
    // Asking for everything starts at the oldest number still held.
    EXPECT_NE(hub.events_json(0, 1).find("\"events\":[{\"seq\":2,\"t_ms\":1,"), std::string::npos);
    // The pending list keeps the newest 8192.
    const TouchFrame f = hub.step_frame(5, 0);
    ASSERT_EQ(f.events.size(), 8192u);
    EXPECT_EQ(f.events.front().seq, 2u);
    // Events take their frame number from the step_frame call that delivers them, here 5.
    EXPECT_EQ(f.events.back().frame, 5u);
}

TEST(TouchHub, BackRequestsByKindAndClaims) {
    const struct {
        const char* what;
        uint32_t claims;
        uint8_t kind;
        size_t requests;
    } cases[] = {
        {"back", 0, gesture_back, 1},
        {"back claimed by the game", 0x20, gesture_back, 0},
        {"long press", 0, gesture_long_press, 1},
        {"long press claimed by the game", 0x2, gesture_long_press, 0},
        {"three-finger tap, always", 0x22, gesture_three_finger_tap, 1},
        {"two-finger tap, never", 0, gesture_two_finger_tap, 0},
        {"tap", 0, gesture_tap, 0},
    };
    for (const auto& c : cases) {
        // A fresh hub for each row keeps claims and the gesture total from carrying over;
        // otherwise "total":1 would fail from the second row on.
        TouchHub hub;
        hub.set_claims(c.claims);
        hub.push_gesture(gesture(c.kind));
        EXPECT_EQ(hub.take_back_requests().size(), c.requests) << c.what;
        // Taking the requests empties the list, so one gesture cannot be acted on twice.
        EXPECT_TRUE(hub.take_back_requests().empty()) << c.what;
        // Recorded and reported either way.
        EXPECT_NE(hub.gestures_json(0, 0).find("\"total\":1,"), std::string::npos) << c.what;
    }
}

TEST(TouchHub, TheSixtyFifthBackRequestDropsTheOldest) {
    TouchHub hub;
    for (int i = 0; i < 65; ++i) {
        TouchGesture g = gesture(gesture_back);
        // The loop index tags each gesture. With room for 64, pointer 0 (seq 1) is lost and
        // pointers 1 to 64 remain.
        g.pointer = i;
        hub.push_gesture(g);
    }
    const std::vector<TouchGesture> r = hub.take_back_requests();
    ASSERT_EQ(r.size(), 64u);
    EXPECT_EQ(r.front().pointer, 1);
    EXPECT_EQ(r.front().seq, 2u);
    EXPECT_EQ(r.back().pointer, 64);
}

TEST(TouchHub, RecognizerScaleFollowsTheLayout) {
    TouchHub hub;
    EXPECT_FLOAT_EQ(hub.gesture_config().long_press_ms, 450);
    TouchLayout l = four_px_layout();
    // 0.3 is raised to a floor of 0.5. A zero layout_w cannot be divided by, and view_per_px is
    // then expected to be 0.25.
    l.px_per_mm = 0.3f;
    l.layout_w = 0;
    hub.set_layout(l);
    EXPECT_FLOAT_EQ(hub.gesture_config().px_per_mm, 0.5f);
    EXPECT_FLOAT_EQ(hub.gesture_config().view_per_px, 0.25f);
    l.px_per_mm = 8.0f;
    l.layout_w = 480;
    hub.set_layout(l);
    // The second argument is the long-press time, which replaces the default of 450.
    hub.set_press_timing(350, 650);
    EXPECT_FLOAT_EQ(hub.gesture_config().px_per_mm, 8.0f);
    EXPECT_FLOAT_EQ(hub.gesture_config().view_per_px, 0.5f);
    EXPECT_EQ(hub.gesture_config().long_press_ms, 650u);
}

TEST(TouchHub, LayoutMapping) {
    TouchHub hub;
    TouchLayout l = four_px_layout();
    l.layout_x = 40;
    l.layout_y = 20;
    hub.set_layout(l);
    float vx = -1, vy = -1;
    // The picture's offset comes off before scaling: (520 - 40) / 4 = 120 and (340 - 20) / 4 = 80.
    EXPECT_TRUE(hub.window_to_view(520, 340, &vx, &vy));
    EXPECT_FLOAT_EQ(vx, 120);
    EXPECT_FLOAT_EQ(vy, 80);
    // A point outside still gets its coordinate, (20 - 40) / 4 = -5, and either output may be
    // null.
    EXPECT_FALSE(hub.window_to_view(20, 340, &vx, nullptr));
    EXPECT_FLOAT_EQ(vx, -5);
    EXPECT_FALSE(hub.window_to_view(1000, 340, nullptr, nullptr));  // vx = 240: outside
    float x = 0, y = 0;
    hub.view_to_window(120, 80, &x, &y);
    EXPECT_FLOAT_EQ(x, 520);
    EXPECT_FLOAT_EQ(y, 340);
    l.view_h = 0;
    hub.set_layout(l);
    // Without a usable view size the outputs are zeroed, so the earlier -5 and 80 do not linger.
    EXPECT_FALSE(hub.window_to_view(520, 340, &vx, &vy));
    EXPECT_EQ(vx, 0);
    EXPECT_EQ(vy, 0);
    hub.view_to_window(120, 80, &x, &y);
    EXPECT_EQ(x, 0);
}

TEST(TouchHub, CancelAllEndsDragsWithACancel) {
    TouchHub hub;
    hub.set_layout(four_px_layout());
    hub.push_event(event(touch_down, 1, 0, 100, 100));
    hub.push_event(event(touch_move, 1, 10, 200, 100));
    hub.push_event(event(touch_down, 2, 5000, 500, 100));  // joins late; multi-finger from here on
    hub.cancel_all(6000);
    EXPECT_TRUE(hub.active_pointers().empty());
    EXPECT_EQ(kinds(hub.step_frame(1, 6000).gestures), "drag_begin,cancel");
    // A new finger can start a drag again, so the multi-finger state did not outlive cancel_all.
    // The earlier step_frame already took the first pair of gestures.
    hub.push_event(event(touch_down, 3, 7000, 100, 100));
    hub.push_event(event(touch_move, 3, 7010, 200, 100));
    hub.cancel_all(7020);
    EXPECT_EQ(kinds(hub.step_frame(2, 7020).gestures), "drag_begin,cancel");
}

TEST(TouchHub, KeySynthRingAndReset) {
    TouchHub hub;
    hub.set_layout(four_px_layout());
    hub.set_claims(0x22);
    // The three masks differ (1022, 1021 and 1020 in decimal), so swapped fields would show in the
    // JSON.
    for (uint64_t f = 0; f < 16390; ++f) hub.record_key_synth({f, 0x3FE, 0x3FD, 0x3FC});
    std::string json = hub.key_synth_json(16388, 0);
    EXPECT_EQ(json, "{\"ok\":true,\"total\":16390,\"samples\":[{\"frame\":16388,\"host\":1022,\"synth\":1021,"
                    "\"composed\":1020},{\"frame\":16389,\"host\":1022,\"synth\":1021,\"composed\":1020}]}");
    // This leaves a held pointer and an undelivered event for reset to clear.
    hub.push_event(event(touch_down, 1, 0, 1, 1));
    hub.reset();
    EXPECT_EQ(hub.claims(), 0u);
    EXPECT_EQ(hub.layout().px_per_mm, 4.0f);
    EXPECT_TRUE(hub.active_pointers().empty());
    EXPECT_EQ(hub.key_synth_json(0, 0), "{\"ok\":true,\"total\":0,\"samples\":[]}");
    EXPECT_EQ(hub.events_json(0, 0), "{\"ok\":true,\"total\":0,\"oldest\":0,\"newest\":0,\"events\":[]}");
    EXPECT_TRUE(hub.step_frame(1, 0).events.empty());
}

}  // namespace
}  // namespace vantor
