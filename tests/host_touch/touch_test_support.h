// Small builders shared by the touch tests.
#pragma once

#include <string>
#include <vector>

#include "host/touch/touch_hub.h"

namespace vantor::touch_testing {

// A layout of 4 drawable pixels per millimetre and per view unit: a 960 x 640 picture of the
// 240 x 160 view at the drawable's origin.
inline TouchLayout four_px_layout() {
    TouchLayout l;
    l.drawable_w = 960;
    l.drawable_h = 640;
    l.layout_w = 960;
    l.layout_h = 640;
    l.px_per_mm = 4.0f;
    return l;
}

inline TouchEvent event(uint8_t phase, int32_t pointer, uint32_t t, float dx, float dy) {
    TouchEvent e;
    e.phase = phase;
    e.pointer = pointer;
    e.t_ms = t;
    e.dx = dx;
    e.dy = dy;
    e.vx = dx / 4.0f;
    e.vy = dy / 4.0f;
    e.in_view = 1;
    return e;
}

inline std::string kinds(const std::vector<TouchGesture>& gestures) {
    std::string s;
    for (const TouchGesture& g : gestures) {
        if (!s.empty()) s += ",";
        s += touch_gesture_kind_name(g.kind);
    }
    return s;
}

}  // namespace vantor::touch_testing
