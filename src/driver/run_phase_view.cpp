// The view of the machine phase: resize-driven (only with a host window) or the fixed view, its
// width and margins set on the picture unit and published, and the game's view hooks installed
// when the view is wider than the handheld's.
#include <cstdio>
#include <string>

#include "common/env.h"
#include "driver/run_context.h"
#include "driver/view_geometry.h"

namespace vantor {

namespace {

// The result does not depend on the report: quiet, or no resize request, only skips the printing.
// Resize mode needs the request, the profile's opt-in, a maximum above 240 and a window together,
// so a maximum of exactly 240 keeps the fixed view.
bool report_resize_request(const RunConfig& c, const RunOptions& profile) {
    const bool resize_active =
        c.resize_view && profile.extended_view_opt_in && profile.max_view_width > 240 && c.window;
    if (c.quiet || !c.resize_view) return resize_active;
    std::fprintf(stderr, "[vantor:runtime] resize-driven request: capability=%s window=%s max=%u enabled=%s\n",
                 profile.extended_view_opt_in ? "yes" : "no", c.window ? "yes" : "no",
                 unsigned(profile.max_view_width), resize_active ? "yes" : "no");
    if (!resize_active) {
        // The request is known to be set here, so the refusal comes from the profile or the
        // window. The profile is tested first: with neither opt-in nor window, only the opt-in
        // message appears.
        if (!profile.extended_view_opt_in || profile.max_view_width <= 240)
            std::fprintf(stderr,
                         "[vantor:runtime] resize-driven view requested, but this game has not opted in; "
                         "rendering faithful/fixed view\n");
        else
            std::fprintf(stderr,
                         "[vantor:runtime] resize-driven view requires a host window; rendering the "
                         "configured fixed view\n");
    }
    return resize_active;
}

}  // namespace

void decide_view(Run& r, const RunOptions& profile, bool ws_wip) {
    RunConfig& c = r.config;
    gba::GbaPpu& ppu = *r.machine.ppu;
    const bool resize_active = report_resize_request(c, profile);
    // In resize mode a fullscreen start begins from the plain 240 instead of the configured width.
    // The next steps refine this value in order: environment variables, then mods, then the limit,
    // so a mod's request is still checked against the limit.
    int32_t requested = resize_active ? (c.fullscreen != 0 ? 240 : c.view_width) : c.view_width;
    std::string warning;
    auto vw = env::text("VANTOR_VIEW_WIDTH");
    auto wsn = env::text("VANTOR_WIDESCREEN");
    requested = requested_view_width(requested, vw ? vw->c_str() : nullptr, wsn ? wsn->c_str() : nullptr, &warning);
    if (!c.quiet && !warning.empty()) std::fputs(warning.c_str(), stderr);
    requested = mod_view_request(r, requested);
    uint32_t limit = resize_active ? profile.max_view_width : profile.fixed_view_width;
    FixedViewDecision d = decide_fixed_view(requested, limit, ws_wip);
    if (!c.quiet && !d.message.empty()) std::fputs(d.message.c_str(), stderr);
    ViewLayout layout{d.geometry.width, d.geometry.left, d.geometry.right, 160, 0, 0};
    if (profile.adjust_view_layout) profile.adjust_view_layout(&layout, 0, 0);
    // The margins go to the picture unit first and are read back from it, so the published
    // geometry, the configured width and the hooks agree with what the unit holds. Margins of 24
    // and 24 make view_width 240 + 24 + 24 = 288.
    ppu.set_margins(layout.left, layout.right, layout.top, layout.bottom);
    publish_view_geometry(ppu.margin_left, ppu.margin_right, ppu.margin_top, ppu.margin_bottom);
    c.view_width = int32_t(240 + ppu.margin_left + ppu.margin_right);
    // The OR is zero only when the four margins are all zero; that view gets neither hooks nor a
    // message.
    if (!(ppu.margin_left | ppu.margin_right | ppu.margin_top | ppu.margin_bottom)) return;
    bool installed = false;
    if (profile.install_view_hooks) profile.install_view_hooks(ppu.margin_left, ppu.margin_right, &installed);
    if (!c.quiet && (ppu.margin_left | ppu.margin_right | ppu.margin_top | ppu.margin_bottom))
        std::fprintf(stderr,
                     "[vantor:runtime] extended view ON: requested=%dx160 effective=%ux%u margins=%u/%u; %s\n",
                     requested, 240 + ppu.margin_left + ppu.margin_right, 160 + ppu.margin_top + ppu.margin_bottom,
                     ppu.margin_left, ppu.margin_right,
                     r.mods.view_by_mods ? "disable the game's view mod for the faithful view"
                                         : "set --view-width 240 for the faithful view");
}

}  // namespace vantor
