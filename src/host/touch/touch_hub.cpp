/*
 * Numbers incoming touch events, stores them, runs the recognizer on them and files the resulting
 * gestures, all under one mutex. An event goes into its ring and the pending list first; its
 * gestures then take the same path, and those that ask for the menu are also queued as back
 * requests. Host time drives long presses through tick, and take_back_requests drains the queue.
 * The free functions at the end supply the millisecond clock and the conversion between drawable
 * and view positions.
 */
#include "host/touch/touch_hub.h"

#include <algorithm>
#include <chrono>

namespace vantor {

namespace {

// Drops from the front, where the oldest entries are: a list of 70 with a cap of 64 loses its
// first 6.
template <typename T>
void keep_newest(std::vector<T>& list, size_t cap) {
    if (list.size() > cap) list.erase(list.begin(), list.begin() + std::ptrdiff_t(list.size() - cap));
}

TouchGesture fresh_gesture() { return TouchGesture{}; }

}  // namespace

// The rings get their full size here and are not resized afterwards, so an index taken modulo the
// ring size is valid from the first write.
TouchHub::TouchHub()
    : event_ring_(kEventRing), gesture_ring_(kGestureRing, fresh_gesture()), key_synth_ring_(kKeySynthRing) {}

void TouchHub::set_layout(const TouchLayout& layout) {
    std::lock_guard lock(mutex_);
    layout_ = layout;
    // The gesture scale depends on both config and layout, so each setter that changes one derives
    // it again under the same lock.
    derive_gesture_scale(config_, layout_);
}

TouchLayout TouchHub::layout() const {
    std::lock_guard lock(mutex_);
    return layout_;
}

void TouchHub::set_claims(uint32_t claims) {
    std::lock_guard lock(mutex_);
    claims_ = claims;
}

uint32_t TouchHub::claims() const {
    std::lock_guard lock(mutex_);
    return claims_;
}

void TouchHub::set_press_timing(uint32_t tap_ms, uint32_t long_press_ms) {
    std::lock_guard lock(mutex_);
    config_.tap_ms = tap_ms;
    config_.long_press_ms = long_press_ms;
    derive_gesture_scale(config_, layout_);
}

GestureConfig TouchHub::gesture_config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

std::vector<TouchPointer> TouchHub::active_pointers() const {
    std::lock_guard lock(mutex_);
    return collect_active_pointers(recognizer_);
}

// Points outside the view are converted too, not clamped. With the layout at x = 100, 480 wide,
// and a 240 unit view, 340 gives 120 and 580 gives 240, which is already outside. An unsized
// layout gives (0, 0) and false; either output may be null.
bool TouchHub::window_to_view(float x, float y, float* vx, float* vy) const {
    std::lock_guard lock(mutex_);
    const TouchLayout& l = layout_;
    float ox = 0, oy = 0;
    bool inside = false;
    if (l.layout_w >= 1 && l.layout_h >= 1 && l.view_w >= 1 && l.view_h >= 1) {
        ox = (x - float(l.layout_x)) * float(l.view_w) / float(l.layout_w);
        oy = (y - float(l.layout_y)) * float(l.view_h) / float(l.layout_h);
        inside = ox >= 0 && oy >= 0 && ox < float(l.view_w) && oy < float(l.view_h);
    }
    if (vx) *vx = ox;
    if (vy) *vy = oy;
    return inside;
}

void TouchHub::view_to_window(float vx, float vy, float* x, float* y) const {
    std::lock_guard lock(mutex_);
    const TouchLayout& l = layout_;
    float ox = 0, oy = 0;
    if (l.layout_w > 0 && l.layout_h > 0 && l.view_w > 0 && l.view_h > 0) {
        ox = float(l.layout_w) * vx / float(l.view_w) + float(l.layout_x);
        oy = float(l.layout_h) * vy / float(l.view_h) + float(l.layout_y);
    }
    if (x) *x = ox;
    if (y) *y = oy;
}

// The caller must hold mutex_, which is not recursive; that is why the public methods lock and
// this one doesn't.
void TouchHub::record_event(const TouchEvent& event) {
    TouchEvent e = event;
    e.seq = next_event_seq_++;
    // Numbers start at 1, so event 1 lands in slot 0 and event 8193 overwrites it.
    event_ring_[(e.seq - 1) % kEventRing] = e;
    ++total_events_;
    pending_events_.push_back(e);
    keep_newest(pending_events_, kEventRing);
    std::vector<TouchGesture> produced;
    recognize_gestures(config_, recognizer_, e, produced);
    record_gestures(produced);
}

// Needs mutex_ held, like record_event. The hub's own sequence number replaces whatever the
// gesture carried.
void TouchHub::record_gestures(const std::vector<TouchGesture>& gestures) {
    for (const TouchGesture& gesture : gestures) {
        TouchGesture g = gesture;
        g.seq = next_gesture_seq_++;
        gesture_ring_[(g.seq - 1) % kGestureRing] = g;
        ++total_gestures_;
        pending_gestures_.push_back(g);
        // A three-finger tap always asks for the menu; a long press does unless claim bit 0x2 is
        // set, and a back gesture unless 0x20 is. A claimed gesture still reaches the pending
        // list.
        const bool back = g.kind == gesture_three_finger_tap || (g.kind == gesture_long_press && !(claims_ & 0x2)) ||
                          (g.kind == gesture_back && !(claims_ & 0x20));
        if (back) back_requests_.push_back(g);
    }
    keep_newest(pending_gestures_, kGestureRing);
    keep_newest(back_requests_, kBackRequests);
}

void TouchHub::push_event(const TouchEvent& event) {
    std::lock_guard lock(mutex_);
    record_event(event);
}

// Enters past the recognizer, for gestures that are already complete, such as a mouse button
// standing in for a tap.
void TouchHub::push_gesture(const TouchGesture& gesture) {
    std::lock_guard lock(mutex_);
    record_gestures({gesture});
}

void TouchHub::tick(uint32_t now_ms) {
    std::lock_guard lock(mutex_);
    // Host time must not be measured against a running script clock, and a multi-finger touch
    // can't become a long press here.
    if (script_clock_running_ || recognizer_.multi_finger) return;
    std::vector<TouchGesture> produced;
    detect_long_press(config_, recognizer_, now_ms, produced);
    record_gestures(produced);
}

std::vector<TouchGesture> TouchHub::take_back_requests() {
    std::lock_guard lock(mutex_);
    std::vector<TouchGesture> out;
    // The swap empties the member under the lock, so each request is handed out once.
    out.swap(back_requests_);
    return out;
}

void TouchHub::cancel_all(uint32_t now_ms) {
    std::lock_guard lock(mutex_);
    std::vector<TouchGesture> produced;
    cancel_pointers(recognizer_, now_ms, produced);
    record_gestures(produced);
}

void TouchHub::record_key_synth(const KeySynthSample& sample) {
    std::lock_guard lock(mutex_);
    key_synth_ring_[key_synth_count_ % kKeySynthRing] = sample;
    ++key_synth_count_;
}

// Config and layout survive a reset. Sequence numbers restart at 1, so numbers seen earlier come
// up again.
void TouchHub::reset() {
    std::lock_guard lock(mutex_);
    std::vector<TouchGesture> discarded;
    // Gestures made by this cancel are dropped; recording them would leave entries in the state
    // being cleared.
    cancel_pointers(recognizer_, 0, discarded);
    key_synth_count_ = 0;
    next_event_seq_ = next_gesture_seq_ = 1;
    total_events_ = total_gestures_ = 0;
    std::fill(event_ring_.begin(), event_ring_.end(), TouchEvent{});
    std::fill(gesture_ring_.begin(), gesture_ring_.end(), fresh_gesture());
    std::fill(key_synth_ring_.begin(), key_synth_ring_.end(), KeySynthSample{});
    pending_events_.clear();
    pending_gestures_.clear();
    back_requests_.clear();
    script_.clear();
    script_started_ = false;
    script_clock_running_ = false;
    claims_ = 0;
}

TouchHub& touch_hub() {
    static TouchHub hub;
    return hub;
}

uint32_t touch_ms_now() {
    using clock = std::chrono::steady_clock;
    // Set before the second clock reading below, so the difference can't be negative.
    static const clock::time_point epoch = clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - epoch).count();
    // Wraps modulo 2^32, which unsigned subtraction survives: from 4294967290 to 5 is 11 ms.
    return uint32_t(uint64_t(ms));
}

// The given position is stored unchanged and the other pair is computed from it. Without a sized
// layout the computed pair is 0.
void touch_convert_position(const TouchLayout& l, float x, float y, bool drawable, TouchEvent* e) {
    const bool sized = l.layout_w > 0 && l.layout_h > 0 && l.view_w > 0 && l.view_h > 0;
    float vx = 0, vy = 0;
    if (drawable) {
        e->dx = x;
        e->dy = y;
        if (sized) {
            vx = (x - float(l.layout_x)) * float(l.view_w) / float(l.layout_w);
            vy = (y - float(l.layout_y)) * float(l.view_h) / float(l.layout_h);
        }
        e->in_view = sized && vx >= 0 && vy >= 0 && vx < float(l.view_w) && vy < float(l.view_h);
    } else {
        vx = x;
        vy = y;
        e->dx = sized ? float(l.layout_w) * x / float(l.view_w) + float(l.layout_x) : 0.0f;
        e->dy = sized ? float(l.layout_h) * y / float(l.view_h) + float(l.layout_y) : 0.0f;
        // View units need no layout to be tested, so this can be true while dx and dy are still 0.
        e->in_view = x >= 0 && y >= 0 && x < float(l.view_w) && y < float(l.view_h);
    }
    e->vx = vx;
    e->vy = vy;
}

}  // namespace vantor
