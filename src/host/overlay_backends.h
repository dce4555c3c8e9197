// The two overlay back-ends of the host window: SDL's 2D renderer (geometry, no text) and the
// background draw list of the current Dear ImGui frame (with text). Internal to src/host.
#pragma once

#include <cstdint>
#include <vector>

#include "host/host_overlay.h"

// Forward declarations suffice because only pointers are held here, which spares users of this
// header the SDL and ImGui headers.
struct SDL_Renderer;
struct ImDrawList;

namespace vantor::overlay_detail {

// What the overlay queries read, kept current by the presentation step.
struct OverlayView {
    int32_t drawable_width = 0, drawable_height = 0;
    // Where the game picture sits inside the drawable, in drawable pixels. map() uses it as the
    // target area, and a width or height of 0 or less means logical points cannot be placed.
    int32_t rect_x = 0, rect_y = 0, rect_width = 0, rect_height = 0;
    int32_t integer_factor = 0;
    // The coordinate range in which callers place non-screen-space shapes; map() and size() divide
    // by it.
    int32_t logical_width = 240, logical_height = 160;
    // The default of about 3.78 corresponds to 96 pixels per inch.
    float px_per_mm = 96.0f / 25.4f;
    int32_t insets[4] = {0, 0, 0, 0};
};

// Answers the view queries and does the coordinate conversion for both back-ends, leaving only the
// drawing to them. The view is read at each call, so later changes to it show up at once.
class OverlayBase : public HostOverlay {
public:
    // The view must be non-null and outlive the overlay, since it is kept by pointer and never
    // checked.
    OverlayBase(const OverlayView* view, uint32_t time_ms) : view_(view), time_(time_ms) {}
    int32_t drawable_width() const override { return view_->drawable_width; }
    int32_t drawable_height() const override { return view_->drawable_height; }
    OverlayViewport game_viewport() const override {
        return {view_->rect_x, view_->rect_y, view_->rect_width, view_->rect_height, view_->integer_factor};
    }
    int32_t logical_width() const override { return view_->logical_width; }
    int32_t logical_height() const override { return view_->logical_height; }
    float pixels_per_mm() const override { return view_->px_per_mm; }
    OverlayInsets safe_insets() const override {
        return {view_->insets[0], view_->insets[1], view_->insets[2], view_->insets[3]};
    }
    // Fixed at construction, so everything drawn through one overlay sees the same moment and
    // animations stay in step.
    uint32_t time_ms() const override { return time_; }
    void map_point(float x, float y, bool screen_space, float* out_x, float* out_y) const override;

protected:
    // For positions only: it adds the picture's offset. Widths, radii and thicknesses go through
    // size(), which does not.
    void map(float x, float y, bool screen_space, float* ox, float* oy) const;
    float size(float v, bool screen_space) const;
    const OverlayView* view_;
    uint32_t time_;
};

// Records each geometry call of the SDL back-end (tests count segments and triangles).
struct GeometryTrace {
    struct Call {
        // A line segment records 4 and 6, and a filled circle three vertices per triangle with no
        // indices. Rectangles leave both at 0 and set rect instead.
        int vertices = 0, indices = 0;
        bool rect = false;
        float x = 0, y = 0, w = 0, h = 0;  // fill_rect only
    };
    std::vector<Call> calls;
};

// Either pointer may be null: without a renderer nothing is drawn, and without a trace nothing is
// recorded. Outlined shapes come down to segment() calls, so one stroke_rect() adds four trace
// entries.
class SdlOverlay final : public OverlayBase {
public:
    SdlOverlay(const OverlayView* view, uint32_t time_ms, SDL_Renderer* renderer, GeometryTrace* trace = nullptr)
        : OverlayBase(view, time_ms), renderer_(renderer), trace_(trace) {}
    void draw_line(float x1, float y1, float x2, float y2, float thickness, uint32_t colour, bool screen_space) override;
    void draw_polyline(const OverlayPoint* points, uint64_t count, float thickness, uint32_t colour,
                       bool screen_space) override;
    void fill_rect(float x, float y, float w, float h, float rounding, uint32_t colour, bool screen_space) override;
    void stroke_rect(float x, float y, float w, float h, float rounding, float thickness, uint32_t colour,
                     bool screen_space) override;
    void fill_circle(float cx, float cy, float radius, uint32_t colour, bool screen_space) override;
    void stroke_circle(float cx, float cy, float radius, float thickness, uint32_t colour, bool screen_space) override;
    void draw_arc(float cx, float cy, float radius, float thickness, float start, float end, uint32_t colour,
                  bool screen_space) override;
    // Tells callers that draw_text() does nothing here and text_width() returns 0, so layouts must
    // not rely on measured text.
    bool has_text() const override { return false; }
    void draw_text(float, float, float, uint32_t, const char*, int32_t, bool) override {}
    float text_width(const char*, float, bool) const override { return 0.0f; }

private:
    // A segment between two already mapped points with a drawable thickness.
    void segment(float x1, float y1, float x2, float y2, float t, uint32_t colour);
    // Not owned; nothing here destroys it. The draw calls change its blend mode and draw colour
    // and do not restore them.
    SDL_Renderer* renderer_;
    GeometryTrace* trace_;
};

// Appends to a draw list instead of drawing at once, so the shapes appear when ImGui's frame is
// rendered. Text uses ImGui's current font, so a frame must be in progress when text is measured
// or drawn.
class ImGuiOverlay final : public OverlayBase {
public:
    ImGuiOverlay(const OverlayView* view, uint32_t time_ms, ImDrawList* list)
        : OverlayBase(view, time_ms), list_(list) {}
    void draw_line(float x1, float y1, float x2, float y2, float thickness, uint32_t colour, bool screen_space) override;
    void draw_polyline(const OverlayPoint* points, uint64_t count, float thickness, uint32_t colour,
                       bool screen_space) override;
    void fill_rect(float x, float y, float w, float h, float rounding, uint32_t colour, bool screen_space) override;
    void stroke_rect(float x, float y, float w, float h, float rounding, float thickness, uint32_t colour,
                     bool screen_space) override;
    void fill_circle(float cx, float cy, float radius, uint32_t colour, bool screen_space) override;
    void stroke_circle(float cx, float cy, float radius, float thickness, uint32_t colour, bool screen_space) override;
    void draw_arc(float cx, float cy, float radius, float thickness, float start, float end, uint32_t colour,
                  bool screen_space) override;
    bool has_text() const override { return true; }
    // align is 0 for left, 1 for centred on x and 2 for ending at x. Null or empty text draws
    // nothing.
    void draw_text(float x, float y, float size, uint32_t colour, const char* text, int32_t align,
                   bool screen_space) override;
    // The result is in the units of the size passed in: pixels for screen space, logical units
    // otherwise.
    float text_width(const char* text, float size, bool screen_space) const override;

private:
    // Not owned and used without a null check, so it must be valid for as long as the overlay
    // draws.
    ImDrawList* list_;
};

}  // namespace vantor::overlay_detail
