/*
 * Chooses the size of the logical picture around the native 240x160 screen and applies it to the
 * run. Fixed views come from a requested width or a menu mode; resize-driven views come from the
 * window's drawable size, by aspect ratio or by pixel density. Both end in apply_view_geometry,
 * which resizes the window, stores the margins, publishes the globals and then calls the profile's
 * hooks.
 */
#include "driver/view_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "driver/run_config.h"

namespace vantor {

// These start out describing the plain 240-pixel view and change together in
// publish_view_geometry.
uint32_t g_view_margin_left = 0;
uint32_t g_view_margin_right = 0;
uint32_t g_view_margin_max = 0;
int32_t g_view_width = 240;
int32_t g_view_extended = 0;

void publish_view_geometry(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom) {
    g_view_margin_left = left;
    g_view_margin_right = right;
    g_view_margin_max = std::max(left, right);
    g_view_width = int32_t(240 + left + right);
    // Vertical margins are not published as numbers; they only count towards this flag.
    g_view_extended = (left | right | top | bottom) ? 1 : 0;
}

namespace {
// Needs w of at least 240 and h of at least 160, because the unsigned subtractions would wrap
// below that. An odd spare pixel goes right or down: width 285 gives 22 left and 23 right.
ViewGeometry centred(uint32_t w, uint32_t h = 160) {
    ViewGeometry g;
    g.width = w;
    g.left = w / 2 - 120;
    g.right = w - 240 - g.left;
    g.height = h;
    g.top = h / 2 - 80;
    g.bottom = h - 160 - g.top;
    return g;
}
}  // namespace

// A bad view width warns and falls through to the widescreen setting, then to the configured
// value. No upper limit is applied here.
int32_t requested_view_width(int32_t configured, const char* env_view_width, const char* env_widescreen,
                             std::string* warning) {
    int32_t n = 0;
    if (env_view_width) {
        if (parse_cli_int(env_view_width, n) && n >= 240) return n;
        if (warning)
            *warning = std::string("[vantor:runtime] ignoring invalid VANTOR_VIEW_WIDTH='") + env_view_width +
                       "' (expected >= 240)\n";
    }
    // The widescreen value is a margin per side, so 24 gives 288. The bound keeps 2 * n + 240
    // inside 32 bits: 0x3FFFFF88 would reach 0x80000000.
    if (env_widescreen && parse_cli_int(env_widescreen, n) && n >= 0 && n < 0x3FFFFF88) return 2 * n + 240;
    return configured;
}

FixedViewDecision decide_fixed_view(int32_t r, uint32_t limit, bool unlimited) {
    FixedViewDecision d;
    d.requested = r;
    int64_t w = std::clamp<int64_t>(r, 240, 1280);
    // A limit below 240 counts as 240. The 1280 ceiling above holds even when unlimited is set.
    if (!unlimited) w = std::min<int64_t>(w, std::max<uint32_t>(240, limit));
    d.geometry = centred(uint32_t(w));
    if (w == 240 && r != 240 && limit <= 240) {
        d.message = "[vantor:runtime] extended view requested at " + std::to_string(r) +
                    "x160, but this game has not opted in; rendering faithful 240x160\n";
    } else if (w < r) {
        d.message = "[vantor:runtime] requested view " + std::to_string(r) +
                    "x160 exceeds this game's validated maximum; clamping to " + std::to_string(w) + "x160\n";
    }
    return d;
}

ViewGeometry menu_fixed_geometry(int32_t view_mode, uint32_t w0) {
    // Mode 1 allows up to 284 pixels and other modes 240, so a w0 of 400 gives 284 or 240.
    uint32_t cap = view_mode == 1 ? std::max<uint32_t>(std::min<uint32_t>(w0, 284), 240) : 240;
    uint32_t w = std::min(std::min(std::max<uint32_t>(w0, 240), 1280u), cap);
    return centred(w);
}

ViewGeometry aspect_fit(int32_t dw, int32_t dh, uint32_t max_view_width, uint32_t max_view_height) {
    uint32_t maxw = std::min<uint32_t>(std::max<uint32_t>(max_view_width, 240), 1280);
    uint32_t W = 240;
    bool narrow = false;
    if (dw > 0 && dh > 0) {
        // Width that matches the drawable's shape at 160 lines, rounded to nearest by adding half
        // the divisor: 1920x1080 gives 284.
        uint64_t x = (uint64_t(dw) * 160 + uint64_t(dh) / 2) / uint64_t(dh);
        W = uint32_t(std::min<uint64_t>(std::max<uint64_t>(x, 240), maxw));
        narrow = W == 240;
    }
    ViewGeometry g = centred(W);
    // Once the width sits at 240, a tall drawable gains lines instead. 1080x1920 gives 427 lines,
    // with 133 above and 134 below.
    if (dw > 0 && dh > 0 && narrow) {
        uint32_t maxh = max_view_height < 160 ? 160 : std::min<uint32_t>(max_view_height, 864);
        uint64_t h = (uint64_t(dh) * 240 + uint64_t(dw) / 2) / uint64_t(dw);
        uint32_t H = uint32_t(std::min<uint64_t>(std::max<uint64_t>(h, 160), maxh));
        g.height = H;
        g.top = H / 2 - 80;
        g.bottom = H - 160 - g.top;
    }
    return g;
}

ViewGeometry density_fit(int32_t dw, int32_t dh, uint32_t max_view_width, uint32_t max_view_height, double d,
                         double z, double p) {
    ViewGeometry native;
    if (dw <= 0 || dh <= 0) return native;
    double wmax = max_view_width < 240 ? 240 : (max_view_width > 1280 ? 1280 : max_view_width);
    double hmax = max_view_height < 160 ? 160 : (max_view_height > 864 ? 864 : max_view_height);
    // The wanted number of drawable pixels per logical pixel. The floors keep tiny or zero factors
    // from collapsing the scale.
    double C = std::max(d, 0.05) * (p > 0.25 ? p : 0.25) * (z > 0.25 ? z : 0.25);
    // The inner maximum keeps the view within its largest size; the outer minimum wins and keeps
    // at least 240x160 visible. For 1920x1080 with limits 480x320 and C of 3, S is 4 and the view
    // is 480x270.
    double S = std::min({dw / 240.0, dh / 160.0, std::max({C, dw / wmax, dh / hmax})});
    if (!(S > 0)) return native;
    uint32_t W = uint32_t(std::min(wmax, std::max(240.0, std::floor(dw / S + 0.5))));
    uint32_t H = uint32_t(std::min(hmax, std::max(160.0, std::floor(dh / S + 0.5))));
    ViewGeometry g;
    g.width = W;
    g.height = H;
    g.left = (W - 240) / 2;
    g.right = (W - 240) - g.left;
    g.top = (H - 160) / 2;
    g.bottom = (H - 160) - g.top;
    return g;
}

}  // namespace vantor

namespace vantor {

namespace {
// Both conversions initialise by position, so they depend on the field order of the two structs.
ViewLayout to_layout(const ViewGeometry& g) { return ViewLayout{g.width, g.left, g.right, g.height, g.top, g.bottom}; }
ViewGeometry from_layout(const ViewLayout& l) { return ViewGeometry{l.width, l.left, l.right, l.height, l.top, l.bottom}; }
}  // namespace

// Returns true only when a new geometry was applied. The profile may rewrite g, so the caller's
// value can change even when the result is false.
bool apply_view_geometry(ViewContext& ctx, ViewGeometry& g) {
    const RunOptions& profile = *ctx.profile;
    if (profile.adjust_view_layout) {
        ViewLayout l = to_layout(g);
        // On the resize-driven path the profile has usually adjusted g already with the real
        // drawable size, so it receives its own result again here, with zeros for the size.
        profile.adjust_view_layout(&l, 0, 0);
        g = from_layout(l);
    }
    ViewGeometry cur = ctx.margins();
    if (g.width == 240 + cur.left + cur.right && g.height == 160 + cur.top + cur.bottom) return false;
    const bool window_open = ctx.window && ctx.window->is_open();
    if (window_open) {
        // Resizing comes before the margins are stored, so a refused resize leaves the old
        // geometry in force.
        if (!ctx.window->resize_logical(g.width, g.height)) return false;
        ctx.set_margins(g.left, g.right, g.top, g.bottom);
        ViewGeometry m = ctx.margins();
        ctx.window->set_view_margins(m.left, m.right, m.top, m.bottom);
    } else {
        ctx.set_margins(g.left, g.right, g.top, g.bottom);
    }
    if (profile.touch_hook && !ctx.window && ctx.set_default_touch_layout) ctx.set_default_touch_layout();
    ViewGeometry m = ctx.margins();
    if (ctx.config_view_width) *ctx.config_view_width = int32_t(240 + m.left + m.right);
    // Published before the hooks below, so a hook that reads the globals finds the new view.
    publish_view_geometry(m.left, m.right, m.top, m.bottom);
    if (m.left | m.right | m.top | m.bottom) {
        // Hooks go in at the first non-zero margin and are not installed again on later changes.
        if (profile.install_view_hooks && !ctx.hooks_installed) {
            profile.install_view_hooks(m.left, m.right, &ctx.hooks_installed);
            ctx.hooks_installed = true;
        }
    }
    if (profile.frame_view_hook && ctx.frame_context) {
        FrameViewContext f = ctx.frame_context();
        profile.frame_view_hook(&f);
    }
    // Three bytes per pixel, cleared: a 284x160 view takes 136320 bytes.
    if (ctx.frame_buffer) ctx.frame_buffer->assign(size_t(240 + m.left + m.right) * (160 + m.top + m.bottom) * 3, 0);
    return true;
}

bool update_resize_driven_view(ViewContext& ctx) {
    const RunOptions& profile = *ctx.profile;
    const bool window_open = ctx.window && ctx.window->is_open();
    if (ctx.view_mode_changed) {
        // The change flag stays set until a window is open, so a mode chosen earlier is applied
        // later.
        if (!window_open) return false;
        ctx.view_mode_changed = false;
        // Mode 2 follows the window and falls through to measure it in this same call; other modes
        // apply their fixed size and return.
        ctx.resize_driven = ctx.view_mode == 2;
        ctx.window->set_resize_driven_view(ctx.resize_driven);
        if (!ctx.resize_driven) {
            ViewGeometry g = menu_fixed_geometry(ctx.view_mode, profile.fixed_view_width);
            return apply_view_geometry(ctx, g);
        }
    }
    if (!window_open) return false;
    uint8_t gate[2] = {0, 0};
    if (profile.resize_view_gate) profile.resize_view_gate(gate);
    ctx.window->set_portrait_top_anchor(gate[1] != 0);
    if (!ctx.resize_driven) return false;
    int32_t dw = 0, dh = 0;
    if (!ctx.window->drawable_size(dw, dh)) return false;
    ViewGeometry g;
    // A non-zero first gate value skips the fitting and keeps the default-constructed geometry;
    // the second one, used above, sets the portrait anchor in fixed modes as well.
    if (!gate[0]) {
        g = ctx.view_density ? density_fit(dw, dh, profile.max_view_width, profile.max_view_height,
                                           profile.view_density_factor, ctx.view_zoom, ctx.window->pixels_per_mm())
                             : aspect_fit(dw, dh, profile.max_view_width, profile.max_view_height);
        if (profile.adjust_view_layout) {
            ViewLayout l = to_layout(g);
            profile.adjust_view_layout(&l, dw, dh);
            g = from_layout(l);
        }
    }
    if (!apply_view_geometry(ctx, g)) return false;
    if (!ctx.quiet) {
        ViewGeometry m = ctx.margins();
        std::fprintf(stderr, "[vantor:runtime] resize-driven view: drawable=%dx%d logical=%ux%u margins=%u/%u\n", dw,
                     dh, 240 + m.left + m.right, 160 + m.top + m.bottom, m.left, m.right);
    }
    return true;
}

}  // namespace vantor
