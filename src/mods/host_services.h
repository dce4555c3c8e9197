// The host sound service's reset and plugin scope, which the mod system calls when it opens the
// catalog and applies features (every plugin sound goes; a plugin registers sounds only inside
// its apply function). A build without the host sound service has no plugin sounds to manage.
#pragma once

#if defined(VANTOR_MODS_HAS_HOST_SOUND)
#include "host/audio/host_sound.h"
#endif

inline void mod_host_sound_reset() {
#if defined(VANTOR_MODS_HAS_HOST_SOUND)
    host_sound_reset();
#endif
}
inline void mod_host_sound_begin_plugin_scope() {
#if defined(VANTOR_MODS_HAS_HOST_SOUND)
    host_sound_begin_plugin_scope();
#endif
}
inline void mod_host_sound_end_plugin_scope() {
#if defined(VANTOR_MODS_HAS_HOST_SOUND)
    host_sound_end_plugin_scope();
#endif
}
