// Services of the host layer that the mod system calls when it applies features: the host
// sound service's reset and plugin scope, and the pixel-smoothing scale. They live in the host
// library, which a headless tool or test need not link; the references are weak, so where the
// host library is absent these calls do nothing (and the smoothing setter reports 0).
#pragma once

#include <cstdint>

uint64_t host_sound_reset() __attribute__((weak));
uint64_t host_sound_begin_plugin_scope() __attribute__((weak));
uint64_t host_sound_end_plugin_scope() __attribute__((weak));
int set_pixel_smoothing_scale(unsigned scale) __attribute__((weak));

inline void mod_host_sound_reset() {
    if (host_sound_reset) host_sound_reset();
}
inline void mod_host_sound_begin_plugin_scope() {
    if (host_sound_begin_plugin_scope) host_sound_begin_plugin_scope();
}
inline void mod_host_sound_end_plugin_scope() {
    if (host_sound_end_plugin_scope) host_sound_end_plugin_scope();
}
inline int mod_set_pixel_smoothing_scale(unsigned scale) {
    return set_pixel_smoothing_scale ? set_pixel_smoothing_scale(scale) : 0;
}
