// The mod catalog's entry points as the front calls them. The catalog itself lives with the
// mods area; until a build links it, these answer that mods are unavailable. (They are weak, so
// the catalog's own definitions take their place when present.)
#include <cstdio>

#include "model/mod_provider.h"

namespace vantor {

__attribute__((weak)) bool mod_catalog_open(const char*, const char*, const char*, char* error, int capacity) {
    if (error && capacity > 0) std::snprintf(error, size_t(capacity), "%s", "the mod catalog is not part of this build");
    return false;
}

__attribute__((weak)) const CorvaneLauncherCModProvider* gba_mod_catalog() { return nullptr; }

}  // namespace vantor
