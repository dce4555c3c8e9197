// The drawing interface for everything drawn on top of the game picture: the frame-rate box, the
// on-screen pad and the game's own overlay hook. One object is built per presented frame and
// handed to the overlay pass; nobody may keep the pointer beyond that call.
//
// Positions and sizes are in logical game pixels unless `screen_space` is true (drawable pixels).
// Colours are one u32 with red in the lowest byte (bytes R, G, B, A in memory).
#pragma once

#include <cstdint>

namespace vantor {

struct OverlayViewport {
    int32_t x, y, width, height;
    int32_t integer_scale;  // whole-number enlargement, 0 when the viewport is not an exact multiple
};

struct OverlayInsets {
    int32_t left, top, right, bottom;
};

struct OverlayPoint {
    float x, y;
};

class HostOverlay {
public:
    virtual ~HostOverlay() = default;
    virtual int32_t drawable_width() const = 0;
    virtual int32_t drawable_height() const = 0;
    virtual OverlayViewport game_viewport() const = 0;
    virtual int32_t logical_width() const = 0;
    virtual int32_t logical_height() const = 0;
    virtual float pixels_per_mm() const = 0;
    virtual OverlayInsets safe_insets() const = 0;
    virtual uint32_t time_ms() const = 0;
    virtual void map_point(float x, float y, bool screen_space, float* out_x, float* out_y) const = 0;
    virtual void draw_line(float x1, float y1, float x2, float y2, float thickness, uint32_t colour,
                           bool screen_space = false) = 0;
    virtual void draw_polyline(const OverlayPoint* points, uint64_t count, float thickness, uint32_t colour,
                               bool screen_space = false) = 0;
    virtual void fill_rect(float x, float y, float width, float height, float rounding, uint32_t colour,
                           bool screen_space = false) = 0;
    virtual void stroke_rect(float x, float y, float width, float height, float rounding, float thickness,
                             uint32_t colour, bool screen_space = false) = 0;
    virtual void fill_circle(float cx, float cy, float radius, uint32_t colour, bool screen_space = false) = 0;
    virtual void stroke_circle(float cx, float cy, float radius, float thickness, uint32_t colour,
                               bool screen_space = false) = 0;
    // start and end are fractions of a turn, clockwise from 12 o'clock.
    virtual void draw_arc(float cx, float cy, float radius, float thickness, float start, float end, uint32_t colour,
                          bool screen_space = false) = 0;
    virtual bool has_text() const = 0;
    // align: 0 left edge at x, 1 centred, 2 right edge; y is the text's top edge.
    virtual void draw_text(float x, float y, float size, uint32_t colour, const char* text, int32_t align,
                           bool screen_space = false) = 0;
    virtual float text_width(const char* text, float size, bool screen_space = false) const = 0;
};

using HostOverlayHook = void (*)(HostOverlay*);

}  // namespace vantor
