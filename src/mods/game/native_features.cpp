// The adaptive view and pixel smoothing as trusted plugins, and the presentation's own 2x
// smoothing feature, registered before the program's entry runs.
#include <cstring>

#include "mods/game/game_adapter.h"
#if defined(VANTOR_MODS_HAS_HOST)
#include "host/pixel_smoothing.h"
#endif
#include "mods/mod_catalog.h"

namespace {
constexpr uint32_t kAdaptiveViewWidth = 288;  // the game profile's widest view

// The presentation's HQx scale; a program without the host window has no smoothing to set.
int set_smoothing_scale(unsigned scale) {
#if defined(VANTOR_MODS_HAS_HOST)
    return vantor::set_pixel_smoothing_scale(scale) ? 1 : 0;
#else
    (void)scale;
    return 0;
#endif
}
}  // namespace

int adaptive_view_apply() {
    gba_mod_set_adaptive_view(1);
    return gba_mod_set_view_width(kAdaptiveViewWidth);
}

void adaptive_view_reset() { gba_mod_set_adaptive_view(0); }

int pixel_smoothing_apply() {
    const char* filter = gba_mod_plugin_option("quillmoor.enhancement.hq2x", "hq2x", "filter");
    unsigned scale = 2;
    if (filter && std::strcmp(filter, "hq3x") == 0) scale = 3;
    if (filter && std::strcmp(filter, "hq4x") == 0) scale = 4;
    return set_smoothing_scale(scale);
}

void pixel_smoothing_reset() { set_smoothing_scale(0); }

namespace {
[[maybe_unused]] const bool register_adaptive_view = [] {
    gba_mod_register_reset_hook(adaptive_view_reset);
    gba_mod_register_plugin("quillmoor.adaptive-view", adaptive_view_apply);
    return true;
}();
[[maybe_unused]] const bool register_pixel_smoothing = [] {
    gba_mod_register_reset_hook(pixel_smoothing_reset);
    gba_mod_register_plugin("quillmoor.pixel-smoothing", pixel_smoothing_apply);
    return true;
}();
#if defined(VANTOR_MODS_HAS_HOST)
// The host window's "gba.presentation.hq2x": 2x smoothing when enabled, off after every reset.
[[maybe_unused]] const bool register_hq2x_feature = [] {
    gba_mod_register_reset_hook(vantor::hq2x_feature_reset);
    gba_mod_register_plugin("gba.presentation.hq2x", [] {
        vantor::hq2x_feature_enable();
        return 1;
    });
    return true;
}();
#endif
}  // namespace
