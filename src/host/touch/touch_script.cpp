// The delivery and automation side of the touch hub: the frame step with its script clock, the
// JSON read-outs and the debug server's touch commands.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "debug/json_reader.h"
#include "host/touch/touch_hub.h"

namespace vantor {

namespace {

// 16.7427 ms per emulated frame (the handheld's 59.7275 Hz).
constexpr double kScriptFrameMs = 16.7427;

// Formats into a 512-byte stack buffer, so one call adds at most 511 bytes and longer text is cut
// there. That is why the read-outs below are built from several calls, one per record, instead of
// one large format. A negative result from snprintf adds nothing.
void appendf(std::string& out, const char* fmt, auto... args) {
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, fmt, args...);
    if (n > 0) out.append(buf, size_t(std::min(n, int(sizeof buf) - 1)));
}

const char* boolean(bool v) { return v ? "true" : "false"; }

}  // namespace

// Runs once per emulated frame and hands over what has gathered since the previous one. The order
// matters: due script steps go in first, then the long-press check sees them, then everything
// pending is stamped with the frame number and swapped out. The mutex is held throughout, so the
// events, gestures and pointers in the result belong to the same moment.
TouchFrame TouchHub::step_frame(uint64_t frame, uint32_t now_ms) {
    std::lock_guard lock(mutex_);
    uint32_t t = now_ms;
    // While steps are pending, time comes from the frame count and not from now_ms, so a script
    // gives the same timings however fast the frames really run.
    if (!script_.empty()) {
        uint64_t elapsed = 0;
        if (!script_started_) {
            script_started_ = true;
            script_start_frame_ = frame;
            // A script loaded while the clock of the previous one still runs carries on from that
            // clock. Taking now_ms there could make time jump for a pointer that is still down.
            script_base_ms_ = script_clock_running_ ? script_clock_ms_ : now_ms;
            script_clock_running_ = true;
        } else {
            elapsed = frame - script_start_frame_;
        }
        // The time is computed afresh from the total elapsed frames, so rounding does not add up:
        // 4 frames give 66.97, rounded to 67 ms, and 40 frames give 669.71, rounded to 670 ms past
        // the base.
        script_clock_ms_ = script_base_ms_ + uint32_t(uint64_t(std::llround(double(elapsed) * kScriptFrameMs)));
        t = script_clock_ms_;
        // Delivers each step that is due, not just one: steps sharing a frame go out together, and
        // so do steps whose frame number was jumped over. They all carry the same time t.
        while (!script_.empty() && elapsed >= script_.front().frame) {
            const TouchScriptStep step = script_.front();
            script_.pop_front();
            TouchEvent e;
            e.t_ms = t;
            e.pointer = step.pointer;
            e.phase = step.phase;
            e.source = touch_source_tcp;
            // The position is converted when the step falls due, with the layout of that moment,
            // so a layout change in the middle of a script applies to its remaining steps.
            touch_convert_position(layout_, step.x, step.y, step.drawable != 0, &e);
            record_event(e);
        }
    } else if (script_clock_running_) {
        // The script has run out but its clock goes on in whole 17 ms steps, near one frame
        // length. A pointer left down by the script is therefore still timed on the clock that
        // stamped its down event. Once no pointer is active the clock stops, and the next frame
        // step uses now_ms again.
        script_clock_ms_ += 17;
        t = script_clock_ms_;
        if (active_pointer_count(recognizer_) == 0) script_clock_running_ = false;
    }
    // A finger held still sends no events, so a long press has to be looked for on each frame
    // step. The check is left out while the recognizer is in a multi-finger touch.
    if (!recognizer_.multi_finger) {
        std::vector<TouchGesture> produced;
        detect_long_press(config_, recognizer_, t, produced);
        record_gestures(produced);
    }
    // Events are numbered when recorded but learn their frame only here, in the pending copy and
    // in the ring copy that the JSON read-out prints. Numbers start at 1, so number s lives in
    // slot (s - 1) % kEventRing. If a burst has already reused the slot, the numbers differ and
    // the newer record is left alone.
    for (TouchEvent& e : pending_events_) {
        e.frame = frame;
        TouchEvent& ring = event_ring_[(e.seq - 1) % kEventRing];
        if (ring.seq == e.seq) ring.frame = frame;
    }
    for (TouchGesture& g : pending_gestures_) {
        g.frame = frame;
        TouchGesture& ring = gesture_ring_[(g.seq - 1) % kGestureRing];
        if (ring.seq == g.seq) ring.frame = frame;
    }
    TouchFrame out;
    // Swapping with the empty vectors of the new result moves the records out and leaves the
    // pending lists empty, so each record is handed over once.
    out.events.swap(pending_events_);
    out.gestures.swap(pending_gestures_);
    out.pointers = collect_active_pointers(recognizer_);
    out.clock_ms = t;
    return out;
}

// Replaces whatever steps were still pending. The start frame is not fixed here: clearing
// script_started_ makes the next frame step count as frame 0 of the script. script_clock_running_
// is left as it is, so that step can continue a running clock.
void TouchHub::load_script(std::vector<TouchScriptStep> steps) {
    // The sort must be stable: steps with the same frame keep the order they were given in, so a
    // down listed before an up on one frame is still delivered first. Callers may pass steps in
    // any frame order.
    std::stable_sort(steps.begin(), steps.end(),
                     [](const TouchScriptStep& a, const TouchScriptStep& b) { return a.frame < b.frame; });
    std::lock_guard lock(mutex_);
    script_.assign(steps.begin(), steps.end());
    script_started_ = false;
}

// Stays true after the last step has been delivered, until a later frame step finds no active
// pointer and stops the clock. A script that leaves a finger down thus remains busy.
bool TouchHub::script_busy() const {
    std::lock_guard lock(mutex_);
    return !script_.empty() || script_clock_running_;
}

std::string TouchHub::status_json() const {
    std::lock_guard lock(mutex_);
    const TouchLayout& l = layout_;
    std::string out;
    // The object is written in two parts to keep each one within the 511 bytes of a single appendf
    // call; the first part ends in a comma that the second relies on.
    appendf(out,
            "{\"ok\":true,\"claims\":%u,\"active_pointers\":%zu,\"script_pending\":%zu,\"script_clock\":%s,"
            "\"events\":%llu,\"gestures\":%llu,\"synth_frames\":%llu,",
            claims_, size_t(active_pointer_count(recognizer_)), script_.size(), boolean(script_clock_running_),
            (unsigned long long)total_events_, (unsigned long long)total_gestures_,
            (unsigned long long)key_synth_count_);
    appendf(out,
            "\"drawable\":[%d,%d],\"layout\":[%d,%d,%d,%d],\"view\":[%d,%d],\"margins\":[%u,%u,%u,%u],"
            "\"px_per_mm\":%.3f,\"insets\":[%d,%d,%d,%d]}",
            l.drawable_w, l.drawable_h, l.layout_x, l.layout_y, l.layout_w, l.layout_h, l.view_w, l.view_h,
            l.margins[0], l.margins[1], l.margins[2], l.margins[3], double(l.px_per_mm), l.insets[0], l.insets[1],
            l.insets[2], l.insets[3]);
    return out;
}

namespace {

// The first number to print of a ring whose newest record is `newest`: max(since + 1, oldest
// held), in unsigned 64-bit arithmetic; false when the ring is empty.
bool ring_range(uint64_t newest, uint64_t ring, uint64_t since, uint64_t* first, uint64_t* oldest) {
    *oldest = newest == 0 ? 0 : std::max(newest, ring) - (ring - 1);
    *first = std::max(since + 1, *oldest);
    // With a ring of 4 and newest 10, the oldest held is 10 - 3 = 7, so since 2 starts at 7 and
    // since 8 starts at 9. With newest 3 the ring is not yet full and the oldest is 4 - 3 = 1. A
    // since of 2^64 - 1 wraps to 0 and also starts at the oldest.
    return newest != 0;
}

}  // namespace

// Prints records numbered above `since`, oldest first, so a reader can poll by passing the last
// number it saw. A gap between that number and `oldest` means records were overwritten in between.
// A limit of 0 means 512, and when the limit cuts the list it is the newest records that are left
// out.
std::string TouchHub::events_json(uint64_t since, uint64_t limit) const {
    std::lock_guard lock(mutex_);
    if (limit == 0) limit = 512;
    const uint64_t newest = next_event_seq_ - 1;
    uint64_t first = 0, oldest = 0;
    const bool any = ring_range(newest, kEventRing, since, &first, &oldest);
    std::string out;
    appendf(out, "{\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"newest\":%llu,\"events\":[",
            (unsigned long long)total_events_, (unsigned long long)oldest, (unsigned long long)newest);
    uint64_t printed = 0;
    // If `since` is at or past the newest number, the loop does not run and the array stays empty.
    for (uint64_t s = first; any && s <= newest && printed < limit; ++s, ++printed) {
        const TouchEvent& e = event_ring_[(s - 1) % kEventRing];
        appendf(out,
                "%s{\"seq\":%llu,\"t_ms\":%u,\"frame\":%llu,\"pointer\":%d,\"phase\":\"%s\",\"source\":\"%s\","
                "\"dx\":%.1f,\"dy\":%.1f,\"vx\":%.2f,\"vy\":%.2f,\"in_view\":%s}",
                printed ? "," : "", (unsigned long long)e.seq, e.t_ms, (unsigned long long)e.frame, e.pointer,
                touch_phase_name(e.phase), touch_source_name(e.source), double(e.dx), double(e.dy), double(e.vx),
                double(e.vy), boolean(e.in_view != 0));
    }
    out += "]}";
    return out;
}

// Works as events_json does, over the gesture ring with its own numbering, so a `since` taken from
// one read-out has no meaning in the other.
std::string TouchHub::gestures_json(uint64_t since, uint64_t limit) const {
    std::lock_guard lock(mutex_);
    if (limit == 0) limit = 512;
    const uint64_t newest = next_gesture_seq_ - 1;
    uint64_t first = 0, oldest = 0;
    const bool any = ring_range(newest, kGestureRing, since, &first, &oldest);
    std::string out;
    appendf(out, "{\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"newest\":%llu,\"gestures\":[",
            (unsigned long long)total_gestures_, (unsigned long long)oldest, (unsigned long long)newest);
    uint64_t printed = 0;
    for (uint64_t s = first; any && s <= newest && printed < limit; ++s, ++printed) {
        const TouchGesture& g = gesture_ring_[(s - 1) % kGestureRing];
        appendf(out,
                "%s{\"seq\":%llu,\"kind\":\"%s\",\"t_ms\":%u,\"frame\":%llu,\"pointer\":%d,\"x\":%.2f,\"y\":%.2f,"
                "\"start_x\":%.2f,\"start_y\":%.2f,\"velocity_x\":%.1f,\"velocity_y\":%.1f,\"duration_ms\":%u,"
                "\"swipe\":\"%s\",\"fingers\":%u,\"start_in_view\":%s,\"source\":\"%s\"}",
                printed ? "," : "", (unsigned long long)g.seq, touch_gesture_kind_name(g.kind), g.t_ms,
                (unsigned long long)g.frame, g.pointer, double(g.x), double(g.y), double(g.start_x),
                double(g.start_y), double(g.velocity_x), double(g.velocity_y), g.duration_ms,
                touch_swipe_name(g.swipe), unsigned(g.fingers), boolean(g.start_in_view != 0),
                touch_source_name(g.source));
    }
    out += "]}";
    return out;
}

// Samples have no number of their own and are chosen by frame. Unlike `since` in the other
// read-outs, since_frame is inclusive: a sample of exactly that frame is printed.
std::string TouchHub::key_synth_json(uint64_t since_frame, uint64_t limit) const {
    std::lock_guard lock(mutex_);
    if (limit == 0) limit = 1024;
    std::string out;
    appendf(out, "{\"ok\":true,\"total\":%llu,\"samples\":[", (unsigned long long)key_synth_count_);
    const uint64_t held = std::min<uint64_t>(key_synth_count_, kKeySynthRing);
    uint64_t printed = 0;
    // n counts samples from 0, so the slot is n % kKeySynthRing without the minus one of the other
    // rings. With 10 samples taken and a ring of 4, n runs from 6 to 9. Samples skipped for their
    // frame do not use up the limit.
    for (uint64_t n = key_synth_count_ - held; n < key_synth_count_ && printed < limit; ++n) {
        const KeySynthSample& s = key_synth_ring_[n % kKeySynthRing];
        if (s.frame < since_frame) continue;
        appendf(out, "%s{\"frame\":%llu,\"host\":%u,\"synth\":%u,\"composed\":%u}", printed ? "," : "",
                (unsigned long long)s.frame, unsigned(s.host), unsigned(s.synth), unsigned(s.composed));
        ++printed;
    }
    out += "]}";
    return out;
}

std::string touch_status_json() { return touch_hub().status_json(); }
std::string touch_events_json(uint64_t since, uint64_t limit) { return touch_hub().events_json(since, limit); }
std::string touch_gestures_json(uint64_t since, uint64_t limit) { return touch_hub().gestures_json(since, limit); }
std::string touch_key_synth_json(uint64_t since_frame, uint64_t limit) {
    return touch_hub().key_synth_json(since_frame, limit);
}

// Each of the four parts takes the hub's lock for itself, so input arriving in between can make
// the totals in one part differ from the records in another.
std::string touch_diagnostics_json() {
    return "{\"status\":" + touch_status_json() + ",\"events\":" + touch_events_json(0, 8192) +
           ",\"gestures\":" + touch_gestures_json(0, 4096) + ",\"key_synth\":" + touch_key_synth_json(0, 16384) + "}";
}

// Replaces the previous contents of the reply; a null reply is ignored.
void touch_queued_reply(std::string* reply, size_t count) {
    if (!reply) return;
    reply->clear();
    appendf(*reply, "{\"ok\":true,\"queued_steps\":%zu}", count);
}

// ---- commands ----

namespace {

// A missing member and one that is not a number both read as 0, so a command without x or y acts
// at coordinate 0 and is not refused.
float number_member(const JsonValue& obj, const char* key) {
    const JsonValue* v = json_find_member(&obj, key);
    return v && v->kind == JsonValue::kNumber ? float(v->number) : 0.0f;
}

// A frame count of the command: 0 counts as 1; used as an unsigned 32-bit number.
uint32_t frames_member(const JsonValue& obj, const char* key, int64_t fallback) {
    // Only the low 32 bits are kept: -1 becomes 4294967295, and 2^32 becomes 0 and then 1. The
    // minimum of 1 keeps the release of a tap or drag at least one frame after the step before it.
    const uint32_t v = uint32_t(uint64_t(json_get_int(&obj, key, fallback)));
    return v == 0 ? 1 : v;
}

bool phase_from_word(const std::string& word, uint8_t* phase) {
    // The index in this table is stored as the phase, so the order must match TouchPhase. An
    // unknown word leaves *phase untouched.
    static const char* const kWords[] = {"down", "move", "up", "cancel"};
    for (uint8_t i = 0; i < 4; ++i)
        if (word == kWords[i]) {
            *phase = i;
            return true;
        }
    return false;
}

// The line is one JSON object whose "cmd" names a touch command; `out` receives it.
bool parse_touch_line(const std::string& line, JsonValue* out, std::string* cmd) {
    // The length and substring tests turn away unrelated lines before the cost of a full parse.
    // They prove nothing more, since the text may sit in some other member, so the prefix is
    // tested again on the value of "cmd" below.
    if (line.size() < 7) return false;
    if (line.find("\"touch_") == std::string::npos && line.find("\"key_synth\"") == std::string::npos) return false;
    JsonReader reader{line, 0, {}};
    if (!parse_json(&reader, out, 0)) return false;
    // Only white space may follow the object; anything else means the line is not a touch command.
    for (size_t i = reader.position; i < line.size(); ++i) {
        const char c = line[i];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
    if (out->kind != JsonValue::kObject) return false;
    const JsonValue* c = json_find_member(out, "cmd");
    if (!c || c->kind != JsonValue::kString) return false;
    if (c->string.rfind("touch_", 0) != 0 && c->string != "key_synth") return false;
    *cmd = c->string;
    return true;
}

// Scripts all the downs at frame 0 and all the ups at frame 4, about 67 ms later. Pointers are
// numbered from 100 and stand 12 units apart: three fingers at x 50 land at 50, 62 and 74, which
// makes 6 steps.
std::string multi_finger_tap(const JsonValue& obj, bool drawable, int fingers) {
    const float x = number_member(obj, "x"), y = number_member(obj, "y");
    std::vector<TouchScriptStep> steps;
    for (int phase = 0; phase < 2; ++phase)
        for (int j = 0; j < fingers; ++j)
            steps.push_back({phase == 0 ? 0u : 4u, uint8_t(phase == 0 ? touch_down : touch_up), 100 + j,
                             x + 12.0f * float(j), y, uint8_t(drawable)});
    touch_hub().load_script(steps);
    std::string reply;
    touch_queued_reply(&reply, steps.size());
    return reply;
}

// Turns the points into a down, moves and an up. Three points with the defaults fall on frames 0,
// 2 and 4 with the up on frame 5, so 4 steps are queued. A bad point returns an error before
// load_script is reached, leaving the current script as it was.
std::string drag_command(const JsonValue& obj, bool drawable, int32_t pointer) {
    const JsonValue* points = json_find_member(&obj, "points");
    if (!points || points->kind != JsonValue::kArray || points->array.size() < 2)
        return json_error_reply("touch_drag needs points:[[x,y],...] (>=2)");
    const uint32_t per_point = frames_member(obj, "frames_per_point", 2);
    const uint32_t hold_end = frames_member(obj, "hold_end_frames", 1);
    std::vector<TouchScriptStep> steps;
    uint32_t frame = 0;
    for (size_t j = 0; j < points->array.size(); ++j) {
        const JsonValue& p = points->array[j];
        if (p.kind != JsonValue::kArray || p.array.size() < 2 || p.array[0].kind != JsonValue::kNumber ||
            p.array[1].kind != JsonValue::kNumber)
            return json_error_reply("touch_drag point must be [x,y]");
        frame = uint32_t(j) * per_point;
        steps.push_back({frame, uint8_t(j == 0 ? touch_down : touch_move), pointer, float(p.array[0].number),
                         float(p.array[1].number), uint8_t(drawable)});
    }
    // The up is a copy of the last step, so the finger lifts exactly where it stopped;
    // hold_end_frames sets how long it rests there first.
    TouchScriptStep up = steps.back();
    up.frame = frame + hold_end;
    up.phase = touch_up;
    steps.push_back(up);
    touch_hub().load_script(steps);
    std::string reply;
    touch_queued_reply(&reply, steps.size());
    return reply;
}

// Every step is checked before anything is loaded, so one bad phase rejects the whole list.
// Missing f, pointer, x and y count as 0. An empty list is accepted and clears the pending script.
std::string script_command(const JsonValue& obj, bool drawable) {
    const JsonValue* list = json_find_member(&obj, "steps");
    if (!list || list->kind != JsonValue::kArray) return json_error_reply("touch_script needs steps:[{f,phase,pointer,x,y}]");
    std::vector<TouchScriptStep> steps;
    for (const JsonValue& s : list->array) {
        const JsonValue* phase = s.kind == JsonValue::kObject ? json_find_member(&s, "phase") : nullptr;
        uint8_t p = 0;
        if (!phase || phase->kind != JsonValue::kString || !phase_from_word(phase->string, &p))
            return json_error_reply("touch_script step needs phase down|move|up|cancel");
        steps.push_back({uint32_t(uint64_t(json_get_int(&s, "f", 0))), p, int32_t(json_get_int(&s, "pointer", 0)),
                         number_member(s, "x"), number_member(s, "y"), uint8_t(drawable)});
    }
    touch_hub().load_script(steps);
    std::string reply;
    touch_queued_reply(&reply, steps.size());
    return reply;
}

std::string run_touch_command(const std::string& cmd, const JsonValue& obj) {
    TouchHub& hub = touch_hub();
    const JsonValue* space = json_find_member(&obj, "space");
    // Any value other than the string "drawable", or none at all, means the coordinates are view
    // units.
    const bool drawable = space && space->kind == JsonValue::kString && space->string == "drawable";
    const int32_t pointer = int32_t(json_get_int(&obj, "pointer", 0));
    if (cmd == "touch_status") return hub.status_json();
    if (cmd == "touch_events")
        return hub.events_json(uint64_t(json_get_int(&obj, "since", 0)), uint64_t(json_get_int(&obj, "limit", 512)));
    if (cmd == "touch_gestures")
        return hub.gestures_json(uint64_t(json_get_int(&obj, "since", 0)), uint64_t(json_get_int(&obj, "limit", 512)));
    if (cmd == "key_synth")
        return hub.key_synth_json(uint64_t(json_get_int(&obj, "since_frame", 0)),
                                  uint64_t(json_get_int(&obj, "limit", 1024)));
    // Pushes the gesture straight into the hub, as no pointer movement stands behind it.
    if (cmd == "touch_back") {
        TouchGesture g;
        g.kind = gesture_back;
        g.t_ms = touch_ms_now();
        g.fingers = 1;
        g.source = touch_source_tcp;
        hub.push_gesture(g);
        return "{\"ok\":true}";
    }
    // The table index becomes the phase, so this order must match TouchPhase too. These commands
    // act at once on the real clock and the current layout, without going through the script.
    static const char* const kImmediate[] = {"touch_down", "touch_move", "touch_up", "touch_cancel"};
    for (uint8_t phase = 0; phase < 4; ++phase) {
        if (cmd != kImmediate[phase]) continue;
        TouchEvent e;
        e.t_ms = touch_ms_now();
        e.pointer = pointer;
        e.phase = phase;
        e.source = touch_source_tcp;
        touch_convert_position(hub.layout(), number_member(obj, "x"), number_member(obj, "y"), drawable, &e);
        hub.push_event(e);
        return "{\"ok\":true}";
    }
    if (cmd == "touch_tap" || cmd == "touch_long_press") {
        // The defaults sit on either side of the default long_press_ms of 450: 4 frames last about
        // 67 ms and 40 frames about 670 ms. A hold_frames from the command can move either one
        // across it.
        const uint32_t hold = frames_member(obj, "hold_frames", cmd == "touch_tap" ? 4 : 40);
        const float x = number_member(obj, "x"), y = number_member(obj, "y");
        hub.load_script({{0, touch_down, pointer, x, y, uint8_t(drawable)}, {hold, touch_up, pointer, x, y, uint8_t(drawable)}});
        std::string reply;
        touch_queued_reply(&reply, 2);
        return reply;
    }
    if (cmd == "touch_two_finger_tap") return multi_finger_tap(obj, drawable, 2);
    if (cmd == "touch_three_finger_tap") return multi_finger_tap(obj, drawable, 3);
    if (cmd == "touch_drag") return drag_command(obj, drawable, pointer);
    if (cmd == "touch_script") return script_command(obj, drawable);
    return json_error_reply("unknown touch command");
}

}  // namespace

// False means the line is no touch command, and the reply is then untouched so that the caller can
// try something else. True means it was taken, even if the reply reports an error. With a null
// reply the command still runs.
bool touch_handle_command(const std::string& line, std::string* reply) {
    JsonValue obj;
    std::string cmd;
    if (!parse_touch_line(line, &obj, &cmd)) return false;
    std::string out = run_touch_command(cmd, obj);
    if (reply) *reply = std::move(out);
    return true;
}

}  // namespace vantor
