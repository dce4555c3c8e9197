// Built with the game's feature objects and restoration patches: all four plugin ids (and, with
// the host window, its "gba.presentation.hq2x") must have registered before main runs.
#include <cstdio>

#include "mods/game/game_adapter.h"
#include "mods/mod_catalog.h"

int main() {
    const char* ids[] = {"quillmoor.adaptive-view", "quillmoor.pixel-smoothing", "quillmoor.restore-palettes",
                         "quillmoor.restore-instruments"};
    int missing = 0;
#if defined(VANTOR_MODS_HAS_HOST)
    if (!mod_trusted_plugins().count("gba.presentation.hq2x")) {
        std::printf("missing plugin gba.presentation.hq2x\n");
        ++missing;
    }
#endif
    for (const char* id : ids) {
        if (!mod_trusted_plugins().count(id)) {
            std::printf("missing plugin %s\n", id);
            ++missing;
        }
    }
    if (!restoration_patches_built_in()) ++missing;
    std::printf("%zu plugins registered\n", mod_trusted_plugins().size());
    return missing == 0 ? 0 : 1;
}
