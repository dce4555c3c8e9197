// The host sound service's reset and plugin scope, which the mod system calls when it opens the
// catalog and applies features. They live in the host library, which a headless tool or test
// need not link; the references are weak, so where no host sound service is linked these calls
// do nothing.
#pragma once

#include <cstdint>

uint64_t host_sound_reset() __attribute__((weak));
uint64_t host_sound_begin_plugin_scope() __attribute__((weak));
uint64_t host_sound_end_plugin_scope() __attribute__((weak));

inline void mod_host_sound_reset() {
    if (host_sound_reset) host_sound_reset();
}
inline void mod_host_sound_begin_plugin_scope() {
    if (host_sound_begin_plugin_scope) host_sound_begin_plugin_scope();
}
inline void mod_host_sound_end_plugin_scope() {
    if (host_sound_end_plugin_scope) host_sound_end_plugin_scope();
}
