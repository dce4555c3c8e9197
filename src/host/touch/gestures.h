// The gesture recognizer: ten pointer slots and the multi-finger group state, turned into taps,
// long presses, drags, swipes, two- and three-finger taps and cancels. It runs inside the touch
// hub with the hub's lock held and owns no lock of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "host/touch/touch_types.h"

namespace vantor {

struct GesturePointerSlot {
    bool active = false;
    int32_t pointer = 0;
    uint8_t source = 0;
    float start[4] = {0, 0, 0, 0};    // drawable x, drawable y, view x, view y
    float current[4] = {0, 0, 0, 0};  // the same, latest
    bool start_in_view = false;
    uint32_t down_ms = 0;
    uint32_t last_ms = 0;
    bool moved = false;
    bool dragging = false;
    bool long_pressed = false;
    float history_x[6] = {}, history_y[6] = {};
    uint32_t history_t[6] = {};
    int32_t history_count = 0;
    int32_t history_head = 0;
};

struct GestureState {
    GesturePointerSlot slots[10];
    bool group_active = false;
    uint32_t group_start_ms = 0;
    int32_t max_fingers = 0;
    bool group_broken = false;
    bool multi_finger = false;
};

// The per-event state machine; produced gestures are appended in order.
void recognize_gestures(const GestureConfig& config, GestureState& state, const TouchEvent& event,
                        std::vector<TouchGesture>& out);
// Long presses of pointers held still for the configured time at `now_ms`.
void detect_long_press(const GestureConfig& config, GestureState& state, uint32_t now_ms,
                       std::vector<TouchGesture>& out);
// Ends every active pointer (cancel gestures for drags and long presses outside multi-finger).
void cancel_pointers(GestureState& state, uint32_t now_ms, std::vector<TouchGesture>& out);

int active_pointer_count(const GestureState& state);
std::vector<TouchPointer> collect_active_pointers(const GestureState& state);
void derive_gesture_scale(GestureConfig& config, const TouchLayout& layout);

}  // namespace vantor
