/*
 * Turns window size, insets, picture rectangle and density into button positions, and turns a
 * point on the result back into key bits. Both work in drawable pixels and share no state, so a
 * point must be tested against a layout made from the same inputs as the drawn one. Landscape sets
 * the controls at full size at the sides; portrait scales them to fit beneath the picture.
 */
#include "host/touch/pad_layout.h"

#include <algorithm>
#include <cmath>

namespace vantor {

namespace {

bool in_rect(const PadRect& r, float x, float y, float e) {
    return r.x - e <= x && x <= r.x + r.w + e && r.y - e <= y && y <= r.y + r.h + e;
}

// Limits v to [lo, hi]; an empty range gives its lower end.
float limit(float v, float lo, float hi) { return v > hi ? (hi < lo ? lo : hi) : (v < lo ? lo : v); }

}  // namespace

TouchPadLayout touch_pad_layout(const TouchPadInputs& in) {
    const float W = float(in.drawable_w), H = float(in.drawable_h);
    const float Li = float(in.insets[0]), Ti = float(in.insets[1]), Ri = float(in.insets[2]), Bi = float(in.insets[3]);
    const float VX = float(in.view_x), VY = float(in.view_y), VW = float(in.view_w), VH = float(in.view_h);
    // At least one pixel per millimetre, so a zero density neither divides by zero below nor
    // shrinks the buttons to nothing.
    const float m = in.px_per_mm > 1.0f ? in.px_per_mm : 1.0f;
    const float right = W - Ri, bottom = H - Bi, usable_w = right - Li, below = bottom - (VY + VH);
    const bool portrait = H > W;
    float s = 1.0f;
    if (portrait) {
        // At scale 1 the D-pad, A, B and their edge margins take 58.95 mm, so 63.95 leaves 5 mm
        // between the two groups.
        const float s_w = std::clamp(usable_w / m / 63.95f, 0.65f, 1.0f);
        // With 60 mm of width and 40 mm below the picture, s is min(0.8, 0.938) = 0.8. Under 32.5
        // mm the height is ignored and the controls reach up over the picture.
        s = below / m >= 32.5f ? std::min(below / m / 50.0f, s_w) : s_w;
    }
    TouchPadLayout p;
    p.dpad_radius = 11.5f * s * m;
    p.dpad_arm_width = 9.0f * s * m;
    const float r = 6.5f * s * m;
    p.a_radius = p.b_radius = r;
    const float g = 4.0f * s * m;
    const float lr_w = 18.0f * s * m, lr_h = 7.5f * s * m;
    const float ss_w = 11.0f * s * m, ss_h = 4.5f * s * m;
    float ss_top = 0;
    if (!portrait) {
        const float left_free = std::max(0.0f, VX - Li), right_free = std::max(0.0f, right - (VX + VW));
        // Centred in the free column when that holds the D-pad with a margin on both sides (31
        // mm), otherwise held g from the edge.
        p.dpad_x = left_free >= 2.0f * (g + p.dpad_radius) ? Li + left_free / 2.0f : Li + g + p.dpad_radius;
        const float cx = right_free >= 2.0f * (g + 13.975f * m) ? right - right_free / 2.0f : right - g - 13.975f * m;
        p.dpad_y = bottom - g - p.dpad_radius - 6.0f * m;
        p.a_x = cx + 1.15f * r;
        p.a_y = p.dpad_y - 0.9f * r;
        p.b_x = cx - 1.15f * r;
        p.b_y = p.dpad_y + 0.9f * r;
        p.l_rect = {Li + g, Ti + g, lr_w, lr_h};
        p.r_rect = {right - g - lr_w, Ti + g, lr_w, lr_h};
        ss_top = bottom - g - ss_h;
    } else {
        float top = VY + VH;
        if (below < 50.0f * s * m) top = bottom - 50.0f * s * m;
        p.l_rect = {Li + g, top, lr_w, lr_h};
        p.r_rect = {right - g - lr_w, top, lr_w, lr_h};
        ss_top = bottom - 0.75f * g - ss_h;
        p.dpad_x = Li + g + p.dpad_radius;
        p.dpad_y = (top + lr_h + ss_top) / 2.0f;
        p.a_x = right - g - r;
        p.a_y = p.dpad_y - 0.9f * r;
        p.b_x = right - g - r - 2.3f * r;
        p.b_y = p.dpad_y + 0.9f * r;
    }
    const float c = (Li + right) / 2.0f;
    p.select_rect = {c - ss_w - 3.0f * m, ss_top, ss_w, ss_h};
    p.start_rect = {c + 3.0f * m, ss_top, ss_w, ss_h};
    const float tw = 8.0f * m, th = 0.72f * 8.0f * m;
    float tcx = right - 3.0f * m - tw / 2.0f, tcy = bottom - 3.0f * m - th / 2.0f;
    if (in.toggle_saved) {
        tcx = Li + usable_w * in.toggle_x;
        tcy = Ti + (bottom - Ti) * in.toggle_y;
    }
    // std::clamp would be undefined here when the safe area is narrower than the toggle and the
    // bounds cross; limit then takes the lower one.
    tcx = limit(tcx, Li + tw / 2.0f, right - tw / 2.0f);
    tcy = limit(tcy, Ti + th / 2.0f, bottom - th / 2.0f);
    p.toggle_rect = {tcx - tw / 2.0f, tcy - th / 2.0f, tw, th};
    return p;
}

uint16_t touch_pad_hit_test(const TouchPadLayout& pad, float x, float y, float unit) {
    uint16_t keys = 0;
    const float ex = x - pad.dpad_x, ey = y - pad.dpad_y, R = pad.dpad_radius;
    if (std::fabs(ex) <= 1.35f * R && std::fabs(ey) <= 1.35f * R) {
        const float z = 0.18f * R;
        // The larger offset wins, so one finger gives at most one direction: with R = 100, (30,
        // -20) is right, while (10, 15) lies in the dead zone.
        if (std::fabs(ex) > std::fabs(ey)) {
            if (ex > z) keys |= pad_right;
            if (ex < -z) keys |= pad_left;
        } else {
            if (ey < -z) keys |= pad_up;
            if (ey > z) keys |= pad_down;
        }
    }
    // The layout sets A and B about 2.92 radii apart, more than both 1.3 reaches together, so one
    // point can't press both.
    const float ra = 1.3f * pad.a_radius, rb = 1.3f * pad.b_radius;
    if ((x - pad.a_x) * (x - pad.a_x) + (y - pad.a_y) * (y - pad.a_y) <= ra * ra) keys |= pad_a;
    if ((x - pad.b_x) * (x - pad.b_x) + (y - pad.b_y) * (y - pad.b_y) <= rb * rb) keys |= pad_b;
    const float e = 2.0f * unit;
    if (in_rect(pad.select_rect, x, y, e)) keys |= pad_select;
    if (in_rect(pad.start_rect, x, y, e)) keys |= pad_start;
    if (in_rect(pad.r_rect, x, y, e)) keys |= pad_r;
    if (in_rect(pad.l_rect, x, y, e)) keys |= pad_l;
    return keys;
}

}  // namespace vantor
