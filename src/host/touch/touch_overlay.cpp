/*
 * Draws the host's layer over the game from window state: frame rate, on-screen pad, toggle button
 * and long-press rings. The pad takes its geometry from the layout that hit testing uses and its
 * highlights from the pointer slots, so what lights up is what is pressed. Sizes are mostly
 * millimetres times the density p. The rings alone ask the touch hub, for its pointers and press
 * timing.
 */
#include "host/touch/touch_overlay.h"

#include <algorithm>
#include <cstdio>

#include "host/host_overlay.h"
#include "host/host_window_impl.h"
#include "host/touch/touch_hub.h"

namespace vantor {

namespace {

// Red sits in the lowest byte: rgba(255, 214, 74, 230) is 0xE64AD6FF. Each part must stay within
// 255, or it spills into the next.
constexpr uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

constexpr uint32_t kFpsBox = rgba(0, 0, 0, 170);
constexpr uint32_t kText = rgba(255, 255, 255, 235);
constexpr uint32_t kReleased = rgba(12, 16, 28, 150);
constexpr uint32_t kPressed = rgba(255, 214, 74, 230);
constexpr uint32_t kAReleased = rgba(196, 52, 64, 190);
constexpr uint32_t kBReleased = rgba(40, 120, 200, 190);
constexpr uint32_t kOutline = rgba(240, 244, 252, 210);
constexpr uint32_t kToggleHeld = rgba(80, 210, 255, 170);
constexpr uint32_t kToggleShown = rgba(255, 214, 74, 120);
constexpr uint32_t kToggleHidden = rgba(20, 26, 38, 110);
constexpr uint32_t kToggleOutline = rgba(230, 238, 248, 150);
constexpr uint32_t kToggleIcon = rgba(230, 238, 248, 190);
constexpr uint32_t kRing = rgba(80, 210, 255, 200);

void fps_readout(const HostWindowImpl& w, HostOverlay* o, float p) {
    // Written as a negated comparison so that a NaN rate is skipped along with zero.
    if (!w.fps_readout || !(w.last_fps > 0.0) || !o->has_text()) return;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f fps", w.last_fps);
    const float f = 3.0f * p;
    const float tw = o->text_width(text, f, true);
    // Starts inside the left and top insets, clear of a notch or system bar.
    const float x = float(w.layout.insets[0]) + 2.0f * p, y = float(w.layout.insets[1]) + 2.0f * p;
    o->fill_rect(x, y, tw + 2.0f * p, 5.0f * p, p, kFpsBox, true);
    o->draw_text(x + p, y + p, f, kText, text, 0, true);
}

void button_rect(HostOverlay* o, const PadRect& r, bool pressed, float rounding, float t, const char* label,
                 float p) {
    o->fill_rect(r.x, r.y, r.w, r.h, rounding, pressed ? kPressed : kReleased, true);
    o->stroke_rect(r.x, r.y, r.w, r.h, rounding, t, kOutline, true);
    if (!o->has_text()) return;
    // The height limit matters for low buttons: at full scale L is 7.5 mm high and gets 3.4 mm
    // text, while SELECT at 4.5 mm gets 2.79 mm.
    const float g = std::min(3.4f * p, 0.62f * r.h);
    o->draw_text(r.x + r.w / 2.0f, r.y + (r.h - g) / 2.0f, g, kText, label, 1, true);
}

void round_button(HostOverlay* o, float cx, float cy, float radius, bool pressed, uint32_t colour, float t,
                  const char* label, float p) {
    o->fill_circle(cx, cy, radius, pressed ? kPressed : colour, true);
    o->stroke_circle(cx, cy, radius, t, kOutline, true);
    // Starting 2.6 mm above the centre puts the 5.2 mm text in the middle. It doesn't shrink with
    // the pad, but still fits the smallest button, 8.45 mm across.
    if (o->has_text()) o->draw_text(cx, cy - 2.6f * p, 5.2f * p, kText, label, 1, true);
}

void toggle_button(const HostWindowImpl& w, HostOverlay* o, const TouchPadLayout& pad) {
    // Doesn't depend on pad_visible, since the button must stay on screen to bring a hidden pad
    // back.
    if (!w.game_claims_touch || !(w.touch_controls || w.mouse_as_touch)) return;
    bool held = false;
    for (const TouchPointerSlot& s : w.touch.pointers) held |= s.active && s.toggle_drag;
    const PadRect& r = pad.toggle_rect;
    const uint32_t colour = held ? kToggleHeld : (w.pad_visible ? kToggleShown : kToggleHidden);
    o->fill_rect(r.x, r.y, r.w, r.h, 0.3f * r.h, colour, true);
    o->stroke_rect(r.x, r.y, r.w, r.h, 0.3f * r.h, 1.5f, kToggleOutline, true);
    // All icon parts scale with k, a share of the button's height: two crossed bars form a plus on
    // the left, and two dots sit on the right.
    const float k = 0.18f * r.h, my = r.y + r.h / 2.0f, px = r.x + 0.32f * r.w;
    o->fill_rect(px - 0.4f * k, my - 1.2f * k, 0.8f * k, 2.4f * k, 0.0f, kToggleIcon, true);
    o->fill_rect(px - 1.2f * k, my - 0.4f * k, 2.4f * k, 0.8f * k, 0.0f, kToggleIcon, true);
    o->fill_circle(r.x + 0.68f * r.w, my - 0.5f * k, 0.55f * k, kToggleIcon, true);
    o->fill_circle(r.x + 0.8f * r.w, my + 0.5f * k, 0.55f * k, kToggleIcon, true);
}

// Shows how far a held finger is towards opening the menu, so nothing is drawn when the game
// claims long presses (0x2) or there is no menu.
void long_press_rings(const HostWindowImpl& w, HostOverlay* o, float p) {
    if ((w.touch_claims & 0x2) || !w.menu) return;
    TouchHub& hub = touch_hub();
    const uint32_t T = hub.gesture_config().long_press_ms;
    const std::vector<TouchPointer> pointers = hub.active_pointers();
    // Leaves before the division by T below.
    if (T == 0) return;
    // Read after the pointers were copied; an earlier reading could fall before a new down_ms and
    // wrap to a huge elapsed time.
    const uint32_t now = touch_ms_now();
    for (const TouchPointer& ptr : pointers) {
        if (ptr.moved || ptr.long_pressed) continue;
        const uint32_t elapsed = now - ptr.down_ms;
        // Short taps end before this and show no ring.
        if (elapsed < 150) continue;
        // With T = 500, a finger held for 300 ms gets an arc of 0.6, capped at 1 if the press runs
        // over.
        const float end = std::min(float(elapsed) / float(T), 1.0f);
        o->draw_arc(ptr.drawable_x, ptr.drawable_y, 7.0f * p, 1.2f * p, 0.0f, end, kRing, true);
    }
}

}  // namespace

void draw_touch_pad(const HostWindowImpl& w, HostOverlay* o) {
    if (!o || !w.pad_visible || !w.touch_controls) return;
    uint16_t pressed = 0;
    for (const TouchPointerSlot& s : w.touch.pointers)
        if (s.active && s.on_pad) pressed |= s.pad_keys;
    const float p = w.touch_px_per_mm;
    const TouchPadLayout pad = touch_pad_layout(w);
    const float t = std::max(2.0f, 0.45f * p);
    const float cx = pad.dpad_x, cy = pad.dpad_y, e = pad.dpad_radius, a = pad.dpad_arm_width, rd = 0.2f * a;
    // Two crossing bars make the D-pad. The order matters: released bars, then pressed arms, then
    // outlines, so that a highlight doesn't hide an edge.
    o->fill_rect(cx - a / 2.0f, cy - e, a, 2.0f * e, rd, kReleased, true);
    o->fill_rect(cx - e, cy - a / 2.0f, 2.0f * e, a, rd, kReleased, true);
    // From the arm's end to the centre square: 11.5 - 4.5 = 7 mm at full scale, so the square
    // itself doesn't light up.
    const float arm = e - a / 2.0f;
    if (pressed & pad_up) o->fill_rect(cx - a / 2.0f, cy - e, a, arm, rd, kPressed, true);
    if (pressed & pad_down) o->fill_rect(cx - a / 2.0f, cy + a / 2.0f, a, arm, rd, kPressed, true);
    if (pressed & pad_left) o->fill_rect(cx - e, cy - a / 2.0f, arm, a, rd, kPressed, true);
    if (pressed & pad_right) o->fill_rect(cx + a / 2.0f, cy - a / 2.0f, arm, a, rd, kPressed, true);
    o->stroke_rect(cx - a / 2.0f, cy - e, a, 2.0f * e, rd, t, kOutline, true);
    o->stroke_rect(cx - e, cy - a / 2.0f, 2.0f * e, a, rd, t, kOutline, true);
    round_button(o, pad.a_x, pad.a_y, pad.a_radius, pressed & pad_a, kAReleased, t, "A", p);
    round_button(o, pad.b_x, pad.b_y, pad.b_radius, pressed & pad_b, kBReleased, t, "B", p);
    button_rect(o, pad.l_rect, pressed & pad_l, 2.0f * p, t, "L", p);
    button_rect(o, pad.r_rect, pressed & pad_r, 2.0f * p, t, "R", p);
    // Rounding by half the height gives SELECT and START fully round ends, unlike the fixed 2 mm
    // corners of L and R.
    button_rect(o, pad.select_rect, pressed & pad_select, pad.select_rect.h / 2.0f, t, "SELECT", p);
    button_rect(o, pad.start_rect, pressed & pad_start, pad.start_rect.h / 2.0f, t, "START", p);
}

// Later calls draw over earlier ones, so the pad covers whatever the hook draws, and the rings end
// on top. The helpers test their own conditions, so hiding the pad leaves the others in place.
void draw_host_overlays(const HostWindowImpl& w, HostOverlay* o) {
    if (!o) return;
    const float p = w.touch_px_per_mm;
    fps_readout(w, o, p);
    if (w.overlay_hook) w.overlay_hook(o);
    draw_touch_pad(w, o);
    toggle_button(w, o, touch_pad_layout(w));
    long_press_rings(w, o, p);
}

}  // namespace vantor
