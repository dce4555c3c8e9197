/*
 * Fills in a host descriptor for launcher tests, with display choices or with a BIOS check that
 * never reports an image as ready. The two offer functions set different fields, so they can be
 * combined in either order. The check runs later, through the pointer stored in the descriptor.
 */
#include "test_host/host_offers.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace vantor::launcher::online::test_host {

const char kUnbuiltBiosMessage[] = "This retail BIOS is not compiled into the test host.";

namespace {

int check_unbuilt_bios(const char* path, CorvaneLauncherCBiosCheck* out, int32_t, CorvaneLauncherCBiosCheck*) {
    // Zeroing first leaves needs_prepare at 0 for a rejected path. The return value is 1 on every
    // path, so only the record tells the cases apart.
    std::memset(out, 0, sizeof *out);
    struct stat st{};
    if (!path || !*path) {
        std::snprintf(out->message, sizeof out->message, "Select a BIOS image.");
        return 1;
    }
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::snprintf(out->message, sizeof out->message, "That file is not a usable BIOS.");
        return 1;
    }
    out->needs_prepare = 1;
    std::snprintf(out->message, sizeof out->message, "%s", kUnbuiltBiosMessage);
    return 1;
}

}  // namespace

void offer_unbuilt_bios(CorvaneLauncherCHost& h) {
    h.needs_bios = 1;
    h.validate_bios = nullptr;
    h.check_bios = check_unbuilt_bios;
}

void offer_full_display(CorvaneLauncherCHost& h) {
    // The descriptor keeps pointers to these tables, so they are static to outlive the call. Names
    // and values pair by index (entry 2 is 4x with value 4), and each count must match its table.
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
