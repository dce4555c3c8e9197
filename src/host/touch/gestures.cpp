/*
 * Turns touch events into gestures, which are appended to the caller's vector. A down event claims
 * a pointer slot and joins the finger group, moves and ups update that slot and decide between
 * tap, drag, swipe and multi-finger tap, and a cancel ends it. Long presses depend on time alone,
 * so detect_long_press has to be called with the current clock besides the events. All state lives
 * in GestureState. Times are 32-bit milliseconds whose unsigned differences stay right when the
 * counter wraps.
 */
#include "host/touch/gestures.h"

#include <algorithm>
#include <cmath>

namespace vantor {

namespace {

GesturePointerSlot* find_pointer_slot(GestureState& s, int32_t pointer) {
    for (GesturePointerSlot& slot : s.slots)
        if (slot.active && slot.pointer == pointer) return &slot;
    return nullptr;
}

// Returns null when all ten slots are taken. on_down then ignores the touch, and its later moves
// and ups find no slot either. A free slot is reset to defaults so that no flags of the previous
// touch carry over.
GesturePointerSlot* claim_pointer_slot(GestureState& s, int32_t pointer) {
    if (GesturePointerSlot* slot = find_pointer_slot(s, pointer)) return slot;
    for (GesturePointerSlot& slot : s.slots) {
        if (slot.active) continue;
        slot = GesturePointerSlot{};
        slot.active = true;
        slot.pointer = pointer;
        return &slot;
    }
    return nullptr;
}

// Elements 0 and 1 of a position are drawable coordinates, 2 and 3 view coordinates. The slot need
// not be active, which lets lift call this after releasing it. Velocity, swipe direction and
// finger count are left to the caller.
TouchGesture gesture_from_slot(const GesturePointerSlot& slot, uint8_t kind, uint32_t t) {
    TouchGesture g;
    g.kind = kind;
    g.pointer = slot.pointer;
    g.t_ms = t;
    g.duration_ms = t - slot.down_ms;
    g.x = slot.current[2];
    g.y = slot.current[3];
    g.start_x = slot.start[2];
    g.start_y = slot.start[3];
    g.drawable_x = slot.current[0];
    g.drawable_y = slot.current[1];
    g.drawable_start_x = slot.start[0];
    g.drawable_start_y = slot.start[1];
    g.start_in_view = slot.start_in_view ? 1 : 0;
    g.source = slot.source;
    return g;
}

void set_position(float dst[4], const TouchEvent& e) {
    dst[0] = e.dx;
    dst[1] = e.dy;
    dst[2] = e.vx;
    dst[3] = e.vy;
}

void on_down(const GestureConfig& c, GestureState& s, const TouchEvent& e, std::vector<TouchGesture>& out) {
    GesturePointerSlot* slot = claim_pointer_slot(s, e.pointer);
    if (!slot) return;
    slot->source = e.source;
    set_position(slot->start, e);
    set_position(slot->current, e);
    slot->start_in_view = e.in_view != 0;
    slot->down_ms = slot->last_ms = e.t_ms;
    slot->history_x[0] = e.dx;
    slot->history_y[0] = e.dy;
    slot->history_t[0] = e.t_ms;
    slot->history_count = 1;
    slot->history_head = 0;
    // Counted after the claim, so the new finger is included.
    const int n = active_pointer_count(s);
    if (!s.group_active) {
        s.group_start_ms = e.t_ms;
        s.group_active = true;
        s.group_broken = false;
        s.multi_finger = false;
        s.max_fingers = std::max(1, n);
    } else if (n <= 1) {
        // A group stays active only while a finger is down, so a count of one here means that same
        // pointer has reported down again.
        s.max_fingers = std::max(s.max_fingers, n);
    } else {
        if (!s.multi_finger) {
            for (GesturePointerSlot& other : s.slots) {
                if (!other.active || other.pointer == e.pointer) continue;
                // The first extra finger turns the group into a multi-finger one. A drag or long
                // press already reported for another finger is cancelled, so the receiver does not
                // wait for an ending that will not come.
                if (other.dragging || other.long_pressed) out.push_back(gesture_from_slot(other, gesture_cancel, e.t_ms));
                other.dragging = false;
            }
            s.multi_finger = true;
        }
        // A finger that joins too late rules out a multi-finger tap, but it is still tracked until
        // it lifts.
        if (e.t_ms - s.group_start_ms > c.join_ms) s.group_broken = true;
        s.max_fingers = std::max(s.max_fingers, n);
    }
}

void lift(const GestureConfig& c, GestureState& s, GesturePointerSlot& slot, uint32_t t,
          std::vector<TouchGesture>& out) {
    // Freed before counting, so only the last finger to leave gets past the next line and can
    // produce the group's tap.
    slot.active = false;
    if (active_pointer_count(s) > 0) return;
    if (s.multi_finger && !s.group_broken && t - s.group_start_ms <= c.multi_tap_ms) {
        // The tap carries the last finger's position and the group's duration. Three or more
        // fingers share one kind, and the fingers field tells them apart: a five-finger tap is
        // gesture_three_finger_tap with fingers 5.
        TouchGesture g = gesture_from_slot(slot, s.max_fingers <= 2 ? gesture_two_finger_tap : gesture_three_finger_tap, t);
        g.fingers = uint8_t(s.max_fingers & 0xFF);
        g.duration_ms = t - s.group_start_ms;
        out.push_back(g);
    }
    s.group_active = false;
    s.multi_finger = false;
}

// Velocity in drawable pixels per second over the samples of the last 100 ms before the up.
void release_velocity(const GesturePointerSlot& slot, uint32_t t, float* vx, float* vy) {
    *vx = *vy = 0.0f;
    // Walks back from the newest sample, which is the up event itself because on_move_or_up stores
    // it before calling release. With six entries in the ring, at most five earlier samples are
    // looked at.
    int oldest = -1;
    uint32_t age = 0;
    for (int back = 1; back < slot.history_count; ++back) {
        // Adding 6 keeps the index positive, as C++ remainders can be negative: head 1 and back 3
        // give -2, then 4.
        const int i = ((slot.history_head - back) % 6 + 6) % 6;
        const uint32_t a = t - slot.history_t[i];
        if (a > 100) break;
        oldest = i;
        age = a;
    }
    // No earlier sample in the window, or one with the same timestamp, means zero velocity and
    // avoids a division by zero. Otherwise 30 pixels over 60 ms give 500 pixels per second.
    if (oldest < 0 || age == 0) return;
    *vx = (slot.current[0] - slot.history_x[oldest]) * 1000.0f / float(age);
    *vy = (slot.current[1] - slot.history_y[oldest]) * 1000.0f / float(age);
}

// Ends a single-finger touch. A drag reports its end first and then, if far, fast and straight
// enough, a swipe as well. A finger that neither moved nor was long-pressed becomes a tap. lift
// must come last, since it frees the slot and may close the group.
void release(const GestureConfig& c, GestureState& s, GesturePointerSlot& slot, uint32_t t,
             std::vector<TouchGesture>& out) {
    if (slot.dragging) {
        float vx = 0, vy = 0;
        release_velocity(slot, t, &vx, &vy);
        TouchGesture g = gesture_from_slot(slot, gesture_drag_end, t);
        g.velocity_x = vx * c.view_per_px;
        g.velocity_y = vy * c.view_per_px;
        out.push_back(g);
        const float ex = slot.current[0] - slot.start[0], ey = slot.current[1] - slot.start[1];
        // The limits are configured in millimetres and converted to drawable pixels, the unit of
        // ex, ey and the velocity; comparing squares avoids square roots.
        const float min_d = c.swipe_min_mm * c.px_per_mm, min_v = c.swipe_min_speed * c.px_per_mm;
        const float ax = std::fabs(ex), ay = std::fabs(ey);
        if (ex * ex + ey * ey >= min_d * min_d && vx * vx + vy * vy >= min_v * min_v &&
            (ax >= 2.0f * ay || ay >= 2.0f * ax)) {
            // The same gesture is sent again with a new kind, so a swipe keeps the position and
            // velocity of its drag end. One axis must be at least twice the other: 60 by 25 pixels
            // passes, 60 by 40 does not.
            g.kind = gesture_swipe;
            if (ax > ay)
                g.swipe = ex < 0 ? swipe_left : swipe_right;
            else
                g.swipe = ey < 0 ? swipe_up : swipe_down;
            out.push_back(g);
        }
    } else if (!slot.moved && !slot.long_pressed) {
        out.push_back(gesture_from_slot(slot, gesture_tap, t));
    }
    lift(c, s, slot, t, out);
}

void on_move_or_up(const GestureConfig& c, GestureState& s, const TouchEvent& e, std::vector<TouchGesture>& out) {
    GesturePointerSlot* slot = find_pointer_slot(s, e.pointer);
    if (!slot) return;
    const bool up = e.phase == touch_up;
    slot->last_ms = e.t_ms;
    set_position(slot->current, e);
    slot->history_head = (slot->history_head + 1) % 6;
    slot->history_x[slot->history_head] = e.dx;
    slot->history_y[slot->history_head] = e.dy;
    slot->history_t[slot->history_head] = e.t_ms;
    slot->history_count = std::min(slot->history_count + 1, 6);
    const float ddx = slot->current[0] - slot->start[0], ddy = slot->current[1] - slot->start[1];
    const float slop = c.slop_mm * c.px_per_mm;
    // Once set, moved stays set for the whole touch, so a finger that returns to its starting
    // point is no longer a tap. It also rules out a multi-finger tap for the group.
    if (!slot->moved && ddx * ddx + ddy * ddy > slop * slop) {
        slot->moved = true;
        s.group_broken = true;
    }
    if (!slot->moved) {
        if (!up) return;
        // lift skips the single-finger tap that release would report.
        if (s.multi_finger)
            lift(c, s, *slot, e.t_ms, out);
        else
            release(c, s, *slot, e.t_ms, out);
        return;
    }
    // multi_finger lasts until the last finger leaves, so a finger that remains after the others
    // does not start a drag.
    if (s.multi_finger) {
        if (up) lift(c, s, *slot, e.t_ms, out);
        return;
    }
    // Movement after a long press starts no drag. The event that crosses the slop distance reports
    // only the drag's beginning; an up event adds no drag move, because release reports the end at
    // the same position.
    if (!slot->long_pressed) {
        if (!slot->dragging) {
            slot->dragging = true;
            out.push_back(gesture_from_slot(*slot, gesture_drag_begin, e.t_ms));
        } else if (!up) {
            out.push_back(gesture_from_slot(*slot, gesture_drag_move, e.t_ms));
        }
    }
    if (up) release(c, s, *slot, e.t_ms, out);
}

// Never yields a tap. A cancel gesture is sent only for a drag or long press outside a
// multi-finger group; drags open when a group formed were cancelled by on_down.
void on_cancel(GestureState& s, const TouchEvent& e, std::vector<TouchGesture>& out) {
    GesturePointerSlot* slot = find_pointer_slot(s, e.pointer);
    if (!slot) return;
    if (!s.multi_finger && (slot->dragging || slot->long_pressed))
        out.push_back(gesture_from_slot(*slot, gesture_cancel, e.t_ms));
    slot->active = false;
    if (active_pointer_count(s) == 0) {
        s.group_active = false;
        s.multi_finger = false;
    }
}

}  // namespace

void recognize_gestures(const GestureConfig& config, GestureState& state, const TouchEvent& event,
                        std::vector<TouchGesture>& out) {
    switch (event.phase) {
        case touch_down: on_down(config, state, event, out); break;
        case touch_move:
        case touch_up: on_move_or_up(config, state, event, out); break;
        case touch_cancel: on_cancel(state, event, out); break;
        default: break;
    }
}

void detect_long_press(const GestureConfig& config, GestureState& state, uint32_t now_ms,
                       std::vector<TouchGesture>& out) {
    for (GesturePointerSlot& slot : state.slots) {
        if (!slot.active || slot.moved || slot.long_pressed) continue;
        const uint32_t held = now_ms - slot.down_ms;
        // The signed test rejects a clock slightly behind the down event. With now 1000 and down
        // 1005, held wraps to 4294967291, which passes the first test but is -5 as signed.
        if (held >= config.long_press_ms && int32_t(held) >= 0) {
            slot.long_pressed = true;
            TouchGesture g = gesture_from_slot(slot, gesture_long_press, now_ms);
            g.duration_ms = held;
            out.push_back(g);
        }
    }
}

// The group flags are cleared only after the loop, because multi_finger decides for each slot
// whether a cancel is sent.
void cancel_pointers(GestureState& state, uint32_t now_ms, std::vector<TouchGesture>& out) {
    for (GesturePointerSlot& slot : state.slots) {
        if (!slot.active) continue;
        if (!state.multi_finger && (slot.dragging || slot.long_pressed))
            out.push_back(gesture_from_slot(slot, gesture_cancel, now_ms));
        slot.active = false;
    }
    state.group_active = false;
    state.multi_finger = false;
}

int active_pointer_count(const GestureState& state) {
    int n = 0;
    for (const GesturePointerSlot& slot : state.slots) n += slot.active ? 1 : 0;
    return n;
}

// The list follows slot order, which need not be the order in which the fingers came down, since
// freed slots are reused.
std::vector<TouchPointer> collect_active_pointers(const GestureState& state) {
    std::vector<TouchPointer> list;
    for (const GesturePointerSlot& slot : state.slots) {
        if (!slot.active) continue;
        TouchPointer p;
        p.pointer = slot.pointer;
        p.x = slot.current[2];
        p.y = slot.current[3];
        p.drawable_x = slot.current[0];
        p.drawable_y = slot.current[1];
        p.start_x = slot.start[2];
        p.start_y = slot.start[3];
        p.down_ms = slot.down_ms;
        p.moved = slot.moved ? 1 : 0;
        p.long_pressed = slot.long_pressed ? 1 : 0;
        list.push_back(p);
    }
    return list;
}

void derive_gesture_scale(GestureConfig& config, const TouchLayout& layout) {
    // The lower bound keeps the slop and swipe distances from collapsing to zero when the layout
    // reports no usable density.
    config.px_per_mm = layout.px_per_mm > 0.5f ? layout.px_per_mm : 0.5f;  // NaN compares false: 0.5
    // Converts drawable pixels to view units: a view 240 wide laid out over 960 pixels gives 0.25,
    // which is also the fallback for an empty layout.
    config.view_per_px = layout.layout_w >= 1 ? float(layout.view_w) / float(layout.layout_w) : 0.25f;
}

const char* touch_gesture_kind_name(uint8_t kind) {
    static const char* const kNames[] = {"tap",      "long_press",     "drag_begin",       "drag_move", "drag_end",
                                         "swipe",    "two_finger_tap", "three_finger_tap", "back",      "cancel"};
    // The numeric kind is the index, so the names must stay in the order of the kind values and
    // the bound must match their number.
    return kind < 10 ? kNames[kind] : "unknown";
}
const char* touch_phase_name(uint8_t phase) {
    static const char* const kNames[] = {"down", "move", "up", "cancel"};
    return phase < 4 ? kNames[phase] : "unknown";
}
const char* touch_source_name(uint8_t source) {
    static const char* const kNames[] = {"finger", "mouse", "tcp"};
    return source < 3 ? kNames[source] : "unknown";
}
const char* touch_swipe_name(uint8_t swipe) {
    static const char* const kNames[] = {"none", "left", "right", "up", "down"};
    return swipe < 5 ? kNames[swipe] : "unknown";
}

}  // namespace vantor
