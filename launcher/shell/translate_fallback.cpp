// The text hook without the platform layer: every launcher text stands as written. Weak, so the
// platform's hook takes its place wherever both are linked.
#include "shell/widgets.h"

namespace vantor::launcher {

__attribute__((weak)) const char* hux_translate(const char* text) { return text ? text : ""; }

}  // namespace vantor::launcher
