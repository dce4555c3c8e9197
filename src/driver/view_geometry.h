// The view size: the fixed extended view decided at start-up, the resize-driven view that follows
// the window, and the values published for the game's native features.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/run_options.h"

namespace vantor {

struct ViewGeometry {
    uint32_t width = 240, left = 0, right = 0, height = 160, top = 0, bottom = 0;
    bool operator==(const ViewGeometry&) const = default;
};

// Published for the game's native features; written only by the view code.
extern uint32_t g_view_margin_left;
extern uint32_t g_view_margin_right;
extern uint32_t g_view_margin_max;
extern int32_t g_view_width;
extern int32_t g_view_extended;

void publish_view_geometry(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom);

// Start-up fixed view: the requested width r (already through the environment and mods rules)
// clamped to 240..1280 and, unless `unlimited`, to max(240, limit). Messages (unless quiet) are
// appended to `messages` as whole lines.
struct FixedViewDecision {
    int32_t requested = 240;
    ViewGeometry geometry;
    std::string message;
};
FixedViewDecision decide_fixed_view(int32_t requested, uint32_t limit, bool unlimited);

// The width the fixed view is asked for: VANTOR_VIEW_WIDTH (at least 240), else
// 240 + 2 * VANTOR_WIDESCREEN, else `configured`.
// `warning` receives the ignoring line for an invalid VANTOR_VIEW_WIDTH.
int32_t requested_view_width(int32_t configured, const char* env_view_width, const char* env_widescreen,
                             std::string* warning);

// The view the in-game menu's mode gives: 0 native, 1 fixed widescreen (at most 284 columns), else 240.
ViewGeometry menu_fixed_geometry(int32_t view_mode, uint32_t fixed_view_width);
ViewGeometry aspect_fit(int32_t dw, int32_t dh, uint32_t max_view_width, uint32_t max_view_height);
ViewGeometry density_fit(int32_t dw, int32_t dh, uint32_t max_view_width, uint32_t max_view_height,
                         double density_factor, double zoom, double pixels_per_mm);

}  // namespace vantor

namespace vantor {

// What the view code needs of the host window; a run without a window passes none.
class ViewWindow {
public:
    virtual ~ViewWindow() = default;
    virtual bool is_open() const = 0;
    virtual bool drawable_size(int32_t& w, int32_t& h) const = 0;
    virtual double pixels_per_mm() const = 0;
    virtual bool resize_logical(uint32_t w, uint32_t h) = 0;
    virtual void set_view_margins(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom) = 0;
    virtual void set_resize_driven_view(bool on) = 0;
    virtual void set_portrait_top_anchor(bool on) = 0;
};

// The run's view state and what the view code changes.
struct ViewContext {
    const RunOptions* profile = nullptr;
    ViewWindow* window = nullptr;  // null: no host window
    // The picture unit's margins (it may clamp what it is given).
    std::function<ViewGeometry()> margins;
    std::function<void(uint32_t, uint32_t, uint32_t, uint32_t)> set_margins;
    std::function<void()> set_default_touch_layout;  // called only while no window exists
    std::function<FrameViewContext()> frame_context;
    int32_t* config_view_width = nullptr;
    std::vector<uint8_t>* frame_buffer = nullptr;
    int32_t view_mode = 0;  // 0 native, 1 fixed widescreen, 2 adaptive
    bool view_mode_changed = false;
    bool resize_driven = false;
    bool view_density = false;
    double view_zoom = 1.0;
    bool quiet = false;
    bool hooks_installed = false;
};

bool apply_view_geometry(ViewContext& ctx, ViewGeometry& geometry);
bool update_resize_driven_view(ViewContext& ctx);

}  // namespace vantor
