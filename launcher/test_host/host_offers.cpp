#include "test_host/host_offers.h"

namespace vantor::launcher::online::test_host {

void offer_full_display(CorvaneLauncherCHost& h) {
    static const char* const kRenderers[] = {"Software", "OpenGL", "Vulkan"};
    static const char* const kRendererIds[] = {"sw", "gl", "vk"};
    static const char* const kResolutions[] = {"Native", "2x (480p)", "4x (960p)"};
    static const int32_t kResolutionValues[] = {1, 2, 4};
    static const char* const kAspects[] = {"4:3", "16:9"};
    h.renderer_choice_available = 1;
    h.renderer_names = kRenderers;
    h.renderer_ids = kRendererIds;
    h.renderer_count = 3;
    h.renderer_note = "Vulkan needs a recent driver.";
    h.internal_resolution_available = 1;
    h.internal_resolution_names = kResolutions;
    h.internal_resolution_values = kResolutionValues;
    h.internal_resolution_count = 3;
    h.antialiasing_available = 1;
    h.fmv_filter_available = 1;
    h.frame_interpolation_available = 1;
    h.vsync_available = 1;
    h.vrr_available = 1;
    h.hd_textures_available = 1;
    h.present_thread_available = 1;
    h.frame_generation_choice = 1;
    h.aspect_presets = kAspects;
    h.aspect_preset_count = 2;
    h.aspect_badge = 1;
}

}  // namespace vantor::launcher::online::test_host
