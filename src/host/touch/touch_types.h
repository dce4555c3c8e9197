// The records of touch input shared by the window, the touch hub, the run driver and the game's
// touch hook: the layout that maps drawable pixels to the game's view, pointer events, recognised
// gestures, active pointers, the per-frame key-synthesis samples and one frame's hand-over.
#pragma once

#include <cstdint>
#include <vector>

namespace vantor {

struct TouchLayout {
    int32_t drawable_w = 960, drawable_h = 640;
    int32_t layout_x = 0, layout_y = 0, layout_w = 960, layout_h = 640;
    int32_t integer_factor = 4;
    int32_t view_w = 240, view_h = 160;
    uint32_t margins[4] = {0, 0, 0, 0};  // left, right, top, bottom
    float px_per_mm = 6.0f;
    int32_t insets[4] = {0, 0, 0, 0};  // left, top, right, bottom
};

enum TouchPhase : uint8_t { touch_down = 0, touch_move = 1, touch_up = 2, touch_cancel = 3 };
enum TouchSource : uint8_t { touch_source_finger = 0, touch_source_mouse = 1, touch_source_tcp = 2 };

struct TouchEvent {
    uint64_t seq = 0;  // assigned by the hub; callers pass 0
    uint32_t t_ms = 0;
    uint64_t frame = 0;  // stamped by the next frame step
    int32_t pointer = 0;
    uint8_t phase = 0;
    uint8_t source = 0;
    float dx = 0, dy = 0;  // drawable pixels
    float vx = 0, vy = 0;  // view units
    uint8_t in_view = 0;
};

enum TouchGestureKind : uint8_t {
    gesture_tap = 0,
    gesture_long_press = 1,
    gesture_drag_begin = 2,
    gesture_drag_move = 3,
    gesture_drag_end = 4,
    gesture_swipe = 5,
    gesture_two_finger_tap = 6,
    gesture_three_finger_tap = 7,
    gesture_back = 8,
    gesture_cancel = 9,
};

enum TouchSwipe : uint8_t { swipe_none = 0, swipe_left = 1, swipe_right = 2, swipe_up = 3, swipe_down = 4 };

struct TouchGesture {
    uint64_t seq = 0;
    uint8_t kind = 0;
    int32_t pointer = 0;
    uint32_t t_ms = 0;
    uint64_t frame = 0;
    float x = 0, y = 0;
    float start_x = 0, start_y = 0;
    float drawable_x = 0, drawable_y = 0;
    float drawable_start_x = 0, drawable_start_y = 0;
    float velocity_x = 0, velocity_y = 0;  // view units per second
    uint32_t duration_ms = 0;
    uint8_t swipe = 0;
    uint8_t fingers = 1;
    uint8_t start_in_view = 0;
    uint8_t source = 0;
};

struct TouchPointer {
    int32_t pointer = 0;
    float x = 0, y = 0;                    // view units
    float drawable_x = 0, drawable_y = 0;  // drawable pixels
    float start_x = 0, start_y = 0;        // view units, at down
    uint32_t down_ms = 0;
    uint8_t moved = 0;
    uint8_t long_pressed = 0;
};

// Masks of the handheld's ten keys, a clear bit meaning pressed.
struct KeySynthSample {
    uint64_t frame = 0;
    uint16_t host = 0x3FF;
    uint16_t synth = 0x3FF;
    uint16_t composed = 0x3FF;
};

struct TouchFrame {
    std::vector<TouchEvent> events;
    std::vector<TouchGesture> gestures;
    std::vector<TouchPointer> pointers;
    uint32_t clock_ms = 0;
};

// One scripted touch step, due `frame` frame steps after the script was loaded.
struct TouchScriptStep {
    uint32_t frame = 0;
    uint8_t phase = 0;
    int32_t pointer = 0;
    float x = 0, y = 0;
    uint8_t drawable = 0;  // x and y are drawable pixels; otherwise view units
};

// Thresholds of the gesture recognizer.
struct GestureConfig {
    float px_per_mm = 6.0f;     // at least 0.5
    float view_per_px = 0.25f;  // view units per drawable pixel
    float slop_mm = 2.5f;
    uint32_t tap_ms = 350;  // carried for the read-out; no rule depends on it
    uint32_t long_press_ms = 450;
    float swipe_min_mm = 8.0f;
    float swipe_min_speed = 120.0f;  // mm per second
    uint32_t join_ms = 200;
    uint32_t multi_tap_ms = 450;
};

// Gesture and source names of the JSON read-outs ("unknown" for other values).
const char* touch_gesture_kind_name(uint8_t kind);
const char* touch_phase_name(uint8_t phase);
const char* touch_source_name(uint8_t source);
const char* touch_swipe_name(uint8_t swipe);

}  // namespace vantor
