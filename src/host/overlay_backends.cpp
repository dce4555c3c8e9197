/*
 * Draws overlay shapes given in the game's logical coordinates or directly in drawable pixels.
 * Each call first turns positions into pixels with map() and lengths with size(), both reading the
 * shared OverlayView, and then hands the result to its back-end. The SDL side builds lines, arcs
 * and circles from triangles, with segment() as the common step for anything stroked, and can
 * record its calls in a trace. The ImGui side appends to a draw list and lets ImGui do the
 * tessellation and the text. Helpers that take mapped points must not be given logical ones, or
 * the picture's scale and offset would be missed.
 */
#include "host/overlay_backends.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "host/imgui/imgui_compat.h"

namespace vantor::overlay_detail {
namespace {

constexpr float kPi = 3.14159265358979323846f;

// Red sits in the lowest byte and alpha in the highest: 0x80FF0000 becomes r 0, g 0, b 255, a 128.
// The ImGui back-end passes the same value on unconverted.
SDL_Color sdl_colour(uint32_t c) {
    return SDL_Color{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)};
}

}  // namespace

// Scales each axis by picture size over logical size, then adds the picture's corner. With 240 x
// 160 logical shown as 960 x 640 at (100, 20), the point (120, 80) lands on (580, 340).
// Screen-space points pass through unchanged.
void OverlayBase::map(float x, float y, bool screen_space, float* ox, float* oy) const {
    if (screen_space) {
        *ox = x;
        *oy = y;
        return;
    }
    const int32_t vw = view_->rect_width, vh = view_->rect_height, lw = view_->logical_width, lh = view_->logical_height;
    // Guards the divisions below; without a usable picture or logical size every logical point
    // collapses to (0, 0).
    if (vw <= 0 || vh <= 0 || lw <= 0 || lh <= 0) {
        *ox = *oy = 0.0f;
        return;
    }
    *ox = float(vw) * x / float(lw) + float(view_->rect_x);
    *oy = float(vh) * y / float(lh) + float(view_->rect_y);
}

// Uses the horizontal ratio for every length, so a radius has one value and circles stay round.
// 960 pixels over 240 logical units turns a length of 3 into 12.
float OverlayBase::size(float v, bool screen_space) const {
    if (screen_space || view_->logical_width <= 0) return v;
    return v * (float(view_->rect_width) / float(view_->logical_width));
}

void OverlayBase::map_point(float x, float y, bool screen_space, float* out_x, float* out_y) const {
    // Either output may be null, but map() writes both, hence the locals.
    if (!out_x && !out_y) return;
    float mx, my;
    map(x, y, screen_space, &mx, &my);
    if (out_x) *out_x = mx;
    if (out_y) *out_y = my;
}

// ---- SDL back-end ----

void SdlOverlay::segment(float x1, float y1, float x2, float y2, float t, uint32_t colour) {
    const float dx = x2 - x1, dy = y2 - y1, len = std::sqrt(dx * dx + dy * dy);
    // Written as a negation so that a NaN length is rejected along with zero, which would divide
    // by zero below.
    if (!(len > 0.0f)) return;
    // The unit normal scaled to half the thickness, so the quad is centred on the line. From (0,
    // 0) to (10, 0) with t = 4 the offset is 2 along y, and the corners lie at y = 2 and y = -2.
    const float nx = -dy / len * t / 2.0f, ny = dx / len * t / 2.0f;
    const SDL_Color c = sdl_colour(colour);
    const SDL_Vertex v[4] = {{{x1 + nx, y1 + ny}, c, {0, 0}},
                             {{x2 + nx, y2 + ny}, c, {0, 0}},
                             {{x2 - nx, y2 - ny}, c, {0, 0}},
                             {{x1 - nx, y1 - ny}, c, {0, 0}}};
    // Two triangles sharing the diagonal from corner 0 to corner 2.
    const int idx[6] = {0, 1, 2, 0, 2, 3};
    // The trace is filled even without a renderer, so geometry can be counted with no window.
    if (trace_) trace_->calls.push_back({4, 6});
    if (renderer_) {
        // Untextured geometry follows the renderer's draw blend mode; without blending, the alpha
        // in the colour would have no effect.
        SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
        SDL_RenderGeometry(renderer_, nullptr, v, 4, idx, 6);
    }
}

void SdlOverlay::draw_line(float x1, float y1, float x2, float y2, float thickness, uint32_t colour, bool ss) {
    float a, b, c, d;
    map(x1, y1, ss, &a, &b);
    map(x2, y2, ss, &c, &d);
    // Thin lines are held at one pixel so that downscaling cannot make them vanish.
    segment(a, b, c, d, std::max(1.0f, size(thickness, ss)), colour);
}

void SdlOverlay::draw_polyline(const OverlayPoint* p, uint64_t count, float thickness, uint32_t colour, bool ss) {
    if (!p || count < 2) return;
    for (uint64_t i = 1; i < count; ++i) draw_line(p[i - 1].x, p[i - 1].y, p[i].x, p[i].y, thickness, colour, ss);
    // Discs at the inner points fill the wedges left where two quads meet at an angle; the two
    // ends stay flat. Four points make three segments and two discs. The radius is passed unscaled
    // because fill_circle() scales it itself.
    for (uint64_t i = 1; i + 1 < count; ++i) fill_circle(p[i].x, p[i].y, thickness / 2.0f, colour, ss);
}

// The unnamed parameter is the rounding, which this back-end ignores: corners are square.
void SdlOverlay::fill_rect(float x, float y, float w, float h, float, uint32_t colour, bool ss) {
    float mx, my;
    map(x, y, ss, &mx, &my);
    const SDL_FRect r{mx, my, size(w, ss), size(h, ss)};
    if (trace_) trace_->calls.push_back({0, 0, true, r.x, r.y, r.w, r.h});
    if (renderer_) {
        SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
        const SDL_Color c = sdl_colour(colour);
        SDL_SetRenderDrawColor(renderer_, c.r, c.g, c.b, c.a);
        SDL_RenderFillRectF(renderer_, &r);
    }
}

void SdlOverlay::stroke_rect(float x, float y, float w, float h, float, float thickness, uint32_t colour, bool ss) {
    draw_line(x, y, x + w, y, thickness, colour, ss);
    draw_line(x + w, y, x + w, y + h, thickness, colour, ss);
    draw_line(x + w, y + h, x, y + h, thickness, colour, ss);
    draw_line(x, y + h, x, y, thickness, colour, ss);
}

void SdlOverlay::fill_circle(float cx, float cy, float radius, uint32_t colour, bool ss) {
    float mx, my;
    map(cx, cy, ss, &mx, &my);
    const float r = size(radius, ss);
    // The segment count grows with the pixel radius within limits: r = 10 gives 12, r = 40 gives
    // 32, r = 100 gives 64.
    const int n = std::clamp(int(std::trunc(0.8f * r)), 12, 64);
    const SDL_Color c = sdl_colour(colour);
    // Sized for the upper clamp of 64 triangles; raising that clamp requires a larger array.
    SDL_Vertex v[64 * 3];
    for (int i = 0; i < n; ++i) {
        const float a0 = 2.0f * kPi * float(i) / float(n), a1 = 2.0f * kPi * float(i + 1) / float(n);
        v[i * 3] = {{mx, my}, c, {0, 0}};
        v[i * 3 + 1] = {{mx + r * std::cos(a0), my + r * std::sin(a0)}, c, {0, 0}};
        v[i * 3 + 2] = {{mx + r * std::cos(a1), my + r * std::sin(a1)}, c, {0, 0}};
    }
    if (trace_) trace_->calls.push_back({n * 3, 0});
    if (renderer_) {
        SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
        SDL_RenderGeometry(renderer_, nullptr, v, n * 3, nullptr, 0);
    }
}

void SdlOverlay::stroke_circle(float cx, float cy, float radius, float thickness, uint32_t colour, bool ss) {
    draw_arc(cx, cy, radius, thickness, 0.0f, 1.0f, colour, ss);
}

void SdlOverlay::draw_arc(float cx, float cy, float radius, float thickness, float start, float end, uint32_t colour,
                          bool ss) {
    float mx, my;
    map(cx, cy, ss, &mx, &my);
    const float r = size(radius, ss), t = std::max(1.0f, size(thickness, ss));
    const float span = end - start;
    // Scales with the radius and the fraction of a turn: r = 50 over a quarter turn gives 12
    // segments, and a full turn at r = 200 stops at 96.
    const int n = std::clamp(int(std::trunc(r * span)), 8, 96);
    float px = 0, py = 0;
    for (int i = 0; i <= n; ++i) {
        // Angles are fractions of a turn. Subtracting a quarter turn puts 0 at the top, and since
        // y grows downwards, 0.25 is on the right, so values run clockwise.
        const float a = 2.0f * kPi * (start + span * float(i) / float(n)) - kPi / 2.0f;
        const float qx = mx + r * std::cos(a), qy = my + r * std::sin(a);
        // The first pass only sets the starting point. The points are already in pixels, so this
        // calls segment() and not draw_line(), which would map them again.
        if (i > 0) segment(px, py, qx, qy, t, colour);
        px = qx;
        py = qy;
    }
}

// ---- Dear ImGui back-end ----

void ImGuiOverlay::draw_line(float x1, float y1, float x2, float y2, float thickness, uint32_t colour, bool ss) {
    ImVec2 a, b;
    map(x1, y1, ss, &a.x, &a.y);
    map(x2, y2, ss, &b.x, &b.y);
    list_->AddLine(a, b, colour, std::max(1.0f, size(thickness, ss)));
}

void ImGuiOverlay::draw_polyline(const OverlayPoint* p, uint64_t count, float thickness, uint32_t colour, bool ss) {
    if (!p || count < 2) return;
    std::vector<ImVec2> pts(count);
    for (uint64_t i = 0; i < count; ++i) map(p[i].x, p[i].y, ss, &pts[i].x, &pts[i].y);
    list_->AddPolyline(pts.data(), int(count), colour, ImDrawFlags_None, std::max(1.0f, size(thickness, ss)));
}

void ImGuiOverlay::fill_rect(float x, float y, float w, float h, float rounding, uint32_t colour, bool ss) {
    ImVec2 p;
    map(x, y, ss, &p.x, &p.y);
    list_->AddRectFilled(p, ImVec2(p.x + size(w, ss), p.y + size(h, ss)), colour, size(rounding, ss));
}

void ImGuiOverlay::stroke_rect(float x, float y, float w, float h, float rounding, float thickness, uint32_t colour,
                               bool ss) {
    ImVec2 p;
    map(x, y, ss, &p.x, &p.y);
    list_->AddRect(p, ImVec2(p.x + size(w, ss), p.y + size(h, ss)), colour, size(rounding, ss), ImDrawFlags_None,
                   std::max(1.0f, size(thickness, ss)));
}

void ImGuiOverlay::fill_circle(float cx, float cy, float radius, uint32_t colour, bool ss) {
    ImVec2 c;
    map(cx, cy, ss, &c.x, &c.y);
    // A segment count of 0 lets ImGui choose one from the radius.
    list_->AddCircleFilled(c, size(radius, ss), colour, 0);
}

void ImGuiOverlay::stroke_circle(float cx, float cy, float radius, float thickness, uint32_t colour, bool ss) {
    ImVec2 c;
    map(cx, cy, ss, &c.x, &c.y);
    list_->AddCircle(c, size(radius, ss), colour, 0, std::max(1.0f, size(thickness, ss)));
}

void ImGuiOverlay::draw_arc(float cx, float cy, float radius, float thickness, float start, float end, uint32_t colour,
                            bool ss) {
    ImVec2 c;
    map(cx, cy, ss, &c.x, &c.y);
    // The path buffer belongs to the draw list and is shared by its users, so leftover points
    // would be joined to this arc. It is emptied again after the stroke.
    list_->PathClear();
    list_->PathArcTo(c, size(radius, ss), 2.0f * kPi * start - kPi / 2.0f, 2.0f * kPi * end - kPi / 2.0f, 0);
    list_->AddPolyline(list_->_Path.Data, list_->_Path.Size, colour, ImDrawFlags_None, std::max(1.0f, size(thickness, ss)));
    list_->PathClear();
}

float ImGuiOverlay::text_width(const char* text, float sz, bool ss) const {
    if (!text || !*text) return 0.0f;
    ImFont* font = ImGui::GetFont();
    if (ss) return font->CalcTextSizeA(sz, 3.4e38f, 0.0f, text).x;
    // Measures at the pixel size the text is drawn with, then divides back so the answer is in
    // logical units. At a ratio of 4, size 8 is measured at 32, and a result of 60 pixels returns
    // 15.
    const float s = view_->logical_width > 0 ? float(view_->rect_width) / float(view_->logical_width) : 1.0f;
    const float scaled = view_->logical_width > 0 ? sz * s : sz;
    // The huge width limit means no wrapping or cut-off; the lower bound on s avoids dividing by
    // zero when the picture has no width.
    return font->CalcTextSizeA(scaled, 3.4e38f, 0.0f, text).x / std::max(s, 0.0001f);
}

void ImGuiOverlay::draw_text(float x, float y, float sz, uint32_t colour, const char* text, int32_t align, bool ss) {
    if (!text || !*text) return;
    ImFont* font = ImGui::GetFont();
    const float scaled = size(sz, ss);
    const float w = font->CalcTextSizeA(scaled, 3.4e38f, 0.0f, text).x;
    ImVec2 p;
    map(x, y, ss, &p.x, &p.y);
    // The width is in pixels, so alignment is applied after mapping. With x mapped to 580 and a
    // width of 60, centring starts at 550 and right alignment at 520; other values stay
    // left-aligned.
    if (align == 1) p.x -= w / 2.0f;
    else if (align == 2) p.x -= w;
    list_->AddText(font, scaled, p, colour, text);
}

}  // namespace vantor::overlay_detail
