// The text hook without the platform layer: every launcher text stands as written.
#include "shell/widgets.h"

namespace vantor::launcher {

const char* hux_translate(const char* text) { return text ? text : ""; }

}  // namespace vantor::launcher
