// The touch hub: the one process-wide place where touch-style input meets. Pointer events come
// from the window's input poll (fingers, the mouse as a finger), from the debug server's touch
// commands and from scripted touch; the hub records events and recognised gestures in fixed
// rings, runs the gesture recognizer, keeps the layout that maps drawable pixels to the game's
// view, hands each emulated frame what arrived since the last one, keeps the per-frame
// key-synthesis samples and collects the gestures that ask for the runtime menu.
//
// Every operation locks the hub's one mutex for its whole duration (a failing lock throws
// std::system_error and changes nothing); no operation calls another public one.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "host/touch/gestures.h"
#include "host/touch/touch_types.h"

namespace vantor {

class TouchHub {
public:
    static constexpr size_t kEventRing = 8192, kGestureRing = 4096, kKeySynthRing = 16384, kBackRequests = 64;

    TouchHub();
    TouchHub(const TouchHub&) = delete;
    TouchHub& operator=(const TouchHub&) = delete;

    void set_layout(const TouchLayout& layout);
    TouchLayout layout() const;
    void set_claims(uint32_t claims);
    uint32_t claims() const;
    void set_press_timing(uint32_t tap_ms, uint32_t long_press_ms);
    GestureConfig gesture_config() const;
    std::vector<TouchPointer> active_pointers() const;
    // Drawable pixels to view units; true when the point lies inside the view.
    bool window_to_view(float x, float y, float* vx, float* vy) const;
    void view_to_window(float vx, float vy, float* x, float* y) const;

    void push_event(const TouchEvent& event);
    void push_gesture(const TouchGesture& gesture);
    void tick(uint32_t now_ms);
    std::vector<TouchGesture> take_back_requests();
    void cancel_all(uint32_t now_ms);
    void record_key_synth(const KeySynthSample& sample);
    void reset();

    // One emulated frame: due script steps, long presses, the frame stamp, the hand-over.
    TouchFrame step_frame(uint64_t frame, uint32_t now_ms);
    void load_script(std::vector<TouchScriptStep> steps);
    bool script_busy() const;

    // The JSON read-outs, one lock each.
    std::string status_json() const;
    std::string events_json(uint64_t since, uint64_t limit) const;
    std::string gestures_json(uint64_t since, uint64_t limit) const;
    std::string key_synth_json(uint64_t since_frame, uint64_t limit) const;

private:
    void record_event(const TouchEvent& event);
    void record_gestures(const std::vector<TouchGesture>& gestures);

    mutable std::mutex mutex_;
    GestureConfig config_;
    GestureState recognizer_;
    TouchLayout layout_;
    uint32_t claims_ = 0;
    uint64_t next_event_seq_ = 1, next_gesture_seq_ = 1;
    uint64_t total_events_ = 0, total_gestures_ = 0, key_synth_count_ = 0;
    std::vector<TouchEvent> event_ring_;
    std::vector<TouchGesture> gesture_ring_;
    std::vector<KeySynthSample> key_synth_ring_;
    std::vector<TouchEvent> pending_events_;
    std::vector<TouchGesture> pending_gestures_;
    std::vector<TouchGesture> back_requests_;
    std::deque<TouchScriptStep> script_;
    bool script_started_ = false;
    uint64_t script_start_frame_ = 0;
    uint32_t script_base_ms_ = 0;
    bool script_clock_running_ = false;
    uint32_t script_clock_ms_ = 0;
};

// The hub, built on first use (thread-safe) and destroyed at process exit.
TouchHub& touch_hub();
// Whole milliseconds on a monotonic clock since the first call in the process (wraps after
// about 49.7 days): the time of every host-side touch record and of overlay animation.
uint32_t touch_ms_now();

// A position given in drawable pixels (`drawable`) or view units, converted with the layout into
// the event's four position fields and its in-view flag.
void touch_convert_position(const TouchLayout& layout, float x, float y, bool drawable, TouchEvent* event);

// The debug server's touch commands: true when the line was one (the reply then holds the
// one-line JSON answer); false sends the line on to the server's own dispatch.
bool touch_handle_command(const std::string& line, std::string* reply);
std::string touch_status_json();
std::string touch_events_json(uint64_t since, uint64_t limit);
std::string touch_gestures_json(uint64_t since, uint64_t limit);
std::string touch_key_synth_json(uint64_t since_frame, uint64_t limit);
// The four read-outs in one object, for the session diagnostics file.
std::string touch_diagnostics_json();
void touch_queued_reply(std::string* reply, size_t count);

}  // namespace vantor
