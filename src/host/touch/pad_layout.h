// The on-screen pad's geometry in drawable pixels (D-pad, A, B, L, R, SELECT, START and the
// show/hide toggle), sized in millimetres so it keeps its physical size on every screen, and the
// hit test that maps a drawable point to the handheld key bits it presses.
#pragma once

#include <cstdint>

namespace vantor {

struct PadRect {
    float x = 0, y = 0, w = 0, h = 0;
};

struct TouchPadLayout {
    float dpad_x = 0, dpad_y = 0;
    float dpad_radius = 0;  // centre to arm end
    float dpad_arm_width = 0;
    float a_x = 0, a_y = 0, a_radius = 0;
    float b_x = 0, b_y = 0, b_radius = 0;
    PadRect l_rect, r_rect, select_rect, start_rect, toggle_rect;
};

// What the geometry depends on, as the window keeps it.
struct TouchPadInputs {
    int32_t drawable_w = 0, drawable_h = 0;
    int32_t insets[4] = {0, 0, 0, 0};  // left, top, right, bottom
    int32_t view_x = 0, view_y = 0, view_w = 0, view_h = 0;  // the game picture in the drawable
    float px_per_mm = 1.0f;
    bool toggle_saved = false;
    float toggle_x = 0, toggle_y = 0;  // fractions of the safe area
};

// Key bits of the hit test, set = pressed (the handheld's key order).
enum PadKey : uint16_t {
    pad_a = 0x1, pad_b = 0x2, pad_select = 0x4, pad_start = 0x8, pad_right = 0x10,
    pad_left = 0x20, pad_up = 0x40, pad_down = 0x80, pad_r = 0x100, pad_l = 0x200,
};

TouchPadLayout touch_pad_layout(const TouchPadInputs& in);
// Keys pressed at (x, y); `unit` (pixels per millimetre) widens the button rectangles by 2 units.
uint16_t touch_pad_hit_test(const TouchPadLayout& pad, float x, float y, float unit);

}  // namespace vantor
