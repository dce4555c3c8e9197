/*
 * Gives each finger a slot at touch-down and one role until it lifts: dragging or tapping the
 * toggle, pressing pad keys, or feeding the touch hub. Events must pass touch_swallow_event before
 * they are routed, so that fingers left over from opening the menu don't act in it. Pad keys are
 * read from the slots, while the game's touches and the menu requests go through the hub. Opening
 * the menu or cancelling clears slots and hub pointers together.
 */
#include "host/touch/touch_input.h"

#include <algorithm>
#include <cfloat>

#include "host/host_window.h"
#include "host/host_window_impl.h"
#include "host/imgui/imgui_compat.h"
#include "host/touch/touch_hub.h"

namespace vantor {

namespace {

// ImGui 1.86 has no ClearInputMouse: the mouse state it keeps, released and moved away.
void clear_imgui_mouse(ImGuiIO& io) {
    for (bool& down : io.MouseDown) down = false;
    // ImGui reads -FLT_MAX as no mouse position, so nothing stays hovered.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    io.MouseWheel = io.MouseWheelH = 0.0f;
}

// The overlay draws the toggle under this same condition; change both together, or an unseen
// button takes touches.
bool toggle_shown(const HostWindowImpl& w) { return w.game_claims_touch && (w.touch_controls || w.mouse_as_touch); }

bool in_toggle(const HostWindowImpl& w, const TouchPadLayout& pad, float x, float y) {
    const float e = 2.0f * w.touch_px_per_mm;
    const PadRect& r = pad.toggle_rect;
    return r.x - e <= x && x <= r.x + r.w + e && r.y - e <= y && y <= r.y + r.h + e;
}

// Tells the hub nothing, so forwarded fingers must be cancelled there as well.
void free_slots(HostWindowImpl& w) {
    for (TouchPointerSlot& s : w.touch.pointers) s = TouchPointerSlot{};
}

// The active test matters because a freed slot has finger_id 0, which a real finger may also have.
// Null means the finger has no slot, and the callers then ignore its motion and lift.
TouchPointerSlot* find_slot(HostWindowImpl& w, int64_t finger) {
    for (TouchPointerSlot& s : w.touch.pointers)
        if (s.active && s.finger_id == finger) return &s;
    return nullptr;
}

void push_finger(const HostWindowImpl& w, const TouchPointerSlot& s, uint8_t phase, uint8_t source, int32_t pointer) {
    TouchEvent e;
    e.phase = phase;
    e.pointer = pointer;
    e.source = source;
    e.t_ms = touch_ms_now();
    e.dx = s.x;
    e.dy = s.y;
    const overlay_detail::OverlayView& l = w.layout;
    // Until picture and logical size are known, the view position and in_view keep their defaults
    // and just the drawable position is sent.
    if (l.rect_width > 0 && l.rect_height > 0 && w.logical_width > 0 && w.logical_height > 0) {
        e.vx = (s.x - float(l.rect_x)) * float(w.logical_width) / float(l.rect_width);
        e.vy = (s.y - float(l.rect_y)) * float(w.logical_height) / float(l.rect_height);
        e.in_view = e.vx >= 0 && e.vy >= 0 && e.vx < float(w.logical_width) && e.vy < float(w.logical_height);
    }
    touch_hub().push_event(e);
}

// Keeps the offset from finger to centre so the button doesn't jump: with the centre at 700 and
// the finger at 690, moving to 650 puts the centre at 660.
void start_toggle_drag(const TouchPadLayout& pad, TouchPointerSlot& s) {
    s.toggle_drag = true;
    s.toggle_dx = pad.toggle_rect.x + pad.toggle_rect.w / 2.0f - s.x;
    s.toggle_dy = pad.toggle_rect.y + pad.toggle_rect.h / 2.0f - s.y;
}

void finger_down(HostWindowImpl& w, const SDL_TouchFingerEvent& e, float px, float py, uint8_t source,
                 int32_t pointer) {
    TouchPointerSlot* s = find_slot(w, e.fingerId);
    if (!s) {
        for (TouchPointerSlot& free : w.touch.pointers) {
            if (free.active) continue;
            free = TouchPointerSlot{};
            free.active = true;
            free.finger_id = e.fingerId;
            s = &free;
            break;
        }
    }
    if (!s) return;  // an eleventh finger
    s->start_x = s->x = px;
    s->start_y = s->y = py;
    const TouchPadLayout pad = touch_pad_layout(w);
    // Tested before the pad, so the toggle wins where the two overlap, and it works while the pad
    // is hidden.
    const bool on_toggle = toggle_shown(w) && in_toggle(w, pad, px, py);
    if (on_toggle) {
        start_toggle_drag(pad, *s);
        return;
    }
    if (w.pad_visible && w.touch_controls) {
        const uint16_t keys = touch_pad_hit_test(pad, px, py, w.touch_px_per_mm);
        // A touch between the buttons yields no keys and falls through to the game.
        if (keys) {
            s->on_pad = true;
            s->pad_keys = keys;
            return;
        }
    }
    s->forwarded = true;
    push_finger(w, *s, touch_down, source, pointer);
}

// Follows the role chosen at touch-down. A finger that came down while the menu was open has no
// slot and is ignored until it lifts.
void finger_move_or_up(HostWindow& window, HostWindowImpl& w, const SDL_TouchFingerEvent& e, float px, float py,
                       uint8_t source, int32_t pointer) {
    TouchPointerSlot* s = find_slot(w, e.fingerId);
    if (!s) return;
    const bool up = e.type == SDL_FINGERUP;
    s->x = px;
    s->y = py;
    const TouchPadLayout pad = touch_pad_layout(w);
    // Tested again on each move, so a thumb can slide from left to up. Off the buttons the keys
    // become 0, but the finger still belongs to the pad and doesn't reach the game.
    if (s->on_pad) s->pad_keys = touch_pad_hit_test(pad, px, py, w.touch_px_per_mm);
    if (s->forwarded) push_finger(w, *s, up ? touch_up : touch_move, source, pointer);
    if (s->toggle_drag) {
        if (!s->toggle_moved) {
            const float dx = px - s->start_x, dy = py - s->start_y, slop = 2.5f * w.touch_px_per_mm;
            // Compares squares to avoid a root. At 10 pixels per mm the slop is 25, so a move of
            // (15, 20) is still a tap. Once set, the flag stays set even if the finger returns.
            s->toggle_moved = dx * dx + dy * dy > slop * slop;
        }
        if (s->toggle_moved) {
            const int32_t* in = w.layout.insets;
            // At least 1, so insets as large as the drawable can't cause a division by zero.
            const float width = std::max(1.0f, float(w.layout.drawable_width - in[0] - in[2]));
            const float height = std::max(1.0f, float(w.layout.drawable_height - in[1] - in[3]));
            // Stored as a fraction of the safe area, which touch_pad_layout multiplies out again:
            // with insets of 100 on both sides of a 2200 pixel width, a centre at 1100 gives 0.5.
            // It therefore survives a resize or rotation.
            w.pad_toggle_x = std::clamp((px + s->toggle_dx - float(in[0])) / width, 0.0f, 1.0f);
            w.pad_toggle_y = std::clamp((py + s->toggle_dy - float(in[1])) / height, 0.0f, 1.0f);
            w.pad_toggle_saved = true;
            // Saved at the lift, not on every motion event.
            if (up) window.save_touch_audio_prefs();
        } else if (up && in_toggle(w, pad, px, py)) {
            // A tap counts when the finger also lifts on the button; sliding off its margin within
            // the slop does nothing.
            window.set_touch_pad_visible(!w.pad_visible);
        }
    }
    // Must come last, as the steps above still read the slot; clearing it also releases its pad
    // keys.
    if (up) *s = TouchPointerSlot{};
}

}  // namespace

bool touch_in_use(const HostWindowImpl& w) { return w.touch_controls || w.game_claims_touch || w.mouse_as_touch; }

TouchPadInputs touch_pad_inputs(const HostWindowImpl& w) {
    TouchPadInputs in;
    in.drawable_w = w.layout.drawable_width;
    in.drawable_h = w.layout.drawable_height;
    for (int i = 0; i < 4; ++i) in.insets[i] = w.layout.insets[i];
    in.view_x = w.layout.rect_x;
    in.view_y = w.layout.rect_y;
    in.view_w = w.layout.rect_width;
    in.view_h = w.layout.rect_height;
    in.px_per_mm = w.touch_px_per_mm;
    in.toggle_saved = w.pad_toggle_saved;
    in.toggle_x = w.pad_toggle_x;
    in.toggle_y = w.pad_toggle_y;
    return in;
}

// Computed afresh on each call, so drawing and hit testing follow a resize or a moved toggle at
// once.
TouchPadLayout touch_pad_layout(const HostWindowImpl& w) { return touch_pad_layout(touch_pad_inputs(w)); }

bool touch_swallow_event(HostWindowImpl& w, const SDL_Event& e) {
    HostTouchState& t = w.touch;
    const uint32_t now = SDL_GetTicks();
    const bool open =
        t.touch_swallow_count > 0 || (t.touch_swallow_until != 0 && int32_t(t.touch_swallow_until - now) > 0);
    if (!open) return false;
    switch (e.type) {
        // A new finger joins the count, so its lift is swallowed too.
        case SDL_FINGERDOWN: ++t.touch_swallow_count; return true;
        case SDL_FINGERUP:
            // With two fingers down the first lift leaves 1; the second leaves 0 and keeps the
            // window open for 250 ms more, which catches mouse events trailing the touch.
            if (t.touch_swallow_count - 1 <= 0) {
                t.touch_swallow_count = 0;
                t.touch_swallow_until = now + 250;
            } else {
                --t.touch_swallow_count;
            }
            return true;
        case SDL_FINGERMOTION:
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: return true;
        default: return false;
    }
}

void touch_route_finger(HostWindow& window, HostWindowImpl& w, const SDL_TouchFingerEvent& e, bool menu_open) {
    const uint8_t source = e.touchId == SDL_MOUSE_TOUCHID ? touch_source_mouse : touch_source_finger;
    // The mask keeps the id non-negative: a fingerId of -1 becomes 0x7FFFFFFF.
    const int32_t pointer = int32_t(uint64_t(e.fingerId) & 0x7FFFFFFF);
    if (menu_open) {
        if (e.type == SDL_FINGERUP) {
            if (TouchPointerSlot* s = find_slot(w, e.fingerId)) {
                // A finger the hub had when the menu opened by key or button: lifted in the menu,
                // the hub cancels it (no tap for the game, no pointer left held after closing).
                if (s->forwarded) push_finger(w, *s, touch_cancel, source, pointer);
                *s = TouchPointerSlot{};
            }
        }
        return;
    }
    // SDL gives finger positions as fractions of the window, so 0.5 on a 2400 pixel drawable is
    // 1200.
    const float px = e.x * float(w.layout.drawable_width), py = e.y * float(w.layout.drawable_height);
    if (e.type == SDL_FINGERDOWN)
        finger_down(w, e, px, py, source, pointer);
    else
        finger_move_or_up(window, w, e, px, py, source, pointer);
}

// Doesn't check whether e is a press or a release, so the caller must pass one of the two, or a
// click counts as two taps.
void touch_mouse_button(HostWindowImpl& w, const SDL_MouseButtonEvent& e) {
    // SDL made this click from a touch that also arrives as finger events; using both would count
    // it twice.
    if (e.which == SDL_TOUCH_MOUSEID) return;
    uint8_t kind = 0, fingers = 0;
    if (e.button == SDL_BUTTON_RIGHT) {
        kind = gesture_two_finger_tap;
        fingers = 2;
    } else if (e.button == SDL_BUTTON_MIDDLE) {
        kind = gesture_three_finger_tap;
        fingers = 3;
    } else {
        return;
    }
    int ww = 0, wh = 0;
    SDL_GetWindowSize(w.window, &ww, &wh);
    TouchGesture g;
    g.kind = kind;
    g.fingers = fingers;
    g.t_ms = touch_ms_now();
    g.source = touch_source_mouse;
    // Mouse positions are in window units, which differ from pixels on high-density screens: 400
    // in an 800 wide window with a 1600 pixel drawable is 800.
    g.drawable_x = g.drawable_start_x = ww > 0 ? float(e.x) * float(w.layout.drawable_width) / float(ww) : 0.0f;
    g.drawable_y = g.drawable_start_y = wh > 0 ? float(e.y) * float(w.layout.drawable_height) / float(wh) : 0.0f;
    const overlay_detail::OverlayView& l = w.layout;
    if (l.rect_width > 0 && l.rect_height > 0 && w.logical_width > 0 && w.logical_height > 0) {
        g.x = g.start_x = (g.drawable_x - float(l.rect_x)) * float(w.logical_width) / float(l.rect_width);
        g.y = g.start_y = (g.drawable_y - float(l.rect_y)) * float(w.logical_height) / float(l.rect_height);
        g.start_in_view = g.x >= 0 && g.y >= 0 && g.x < float(w.logical_width) && g.y < float(w.logical_height);
    }
    touch_hub().push_gesture(g);
}

void touch_push_back_gesture() {
    TouchGesture g;
    g.kind = gesture_back;
    g.fingers = 1;
    g.t_ms = touch_ms_now();
    touch_hub().push_gesture(g);
}

bool touch_poll_back_requested() {
    TouchHub& hub = touch_hub();
    // Ticks before draining, so a long press that has just come due is answered in this poll.
    hub.tick(touch_ms_now());
    return !hub.take_back_requests().empty();
}

uint16_t touch_pad_pressed_keys(const HostWindowImpl& w) {
    uint16_t keys = 0;
    // Several fingers combine: left and A held together give 0x21.
    for (const TouchPointerSlot& s : w.touch.pointers)
        if (s.active && s.on_pad) keys |= s.pad_keys;
    return keys;
}

void touch_menu_opened(HostWindowImpl& w) {
    int32_t down = 0;
    for (const TouchPointerSlot& s : w.touch.pointers) down += s.active ? 1 : 0;
    // Counted before touch_cancel_pointers below, which frees the slots.
    w.touch.touch_swallow_count = down;
    // With fingers down the count holds the window open and the last lift starts the timer; with
    // none down the timer starts now.
    w.touch.touch_swallow_until = down > 0 ? 0 : SDL_GetTicks() + 250;
    if (w.imgui_ready) {
        ImGui::SetCurrentContext(w.imgui_context);
        clear_imgui_mouse(ImGui::GetIO());
    }
    touch_cancel_pointers(w);
}

void touch_cancel_pointers(HostWindowImpl& w) {
    // After this and the freeing of the slots, later motion or lifts of these fingers find no
    // slot, so the hub gets nothing more from them.
    touch_hub().cancel_all(touch_ms_now());
    free_slots(w);
}

}  // namespace vantor
