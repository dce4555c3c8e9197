// Keeps Mesa's software GL driver mapped for the whole test process. Mesa loads it when the
// first context is made and unloads it when SDL shuts video down; the driver keeps a few
// allocations in its own globals, which LeakSanitizer reports as leaks from an unknown module
// once it is gone. Pinned (RTLD_NODELETE) they stay reachable, and a real leak still shows.
#include <dlfcn.h>

namespace {
struct Pin {
    Pin() {
#ifdef VANTOR_GL_DRIVER_PIN
        dlopen(VANTOR_GL_DRIVER_PIN, RTLD_NOW | RTLD_NODELETE);
#endif
    }
} g_pin;
}  // namespace
