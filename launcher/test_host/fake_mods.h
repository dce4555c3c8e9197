// The launcher test host's mod catalog: a few features held in memory, enough for the pages a
// catalog feeds outside the mods screen (the lobby caption, Quick Mods, the audio-buffer row).
// Features: "Speedrun Timer" and "Big Head Mode" (both flagged for Quick Mods) and the PS1
// low-latency audio feature with its "target_ms" and "diagnostics" options.
#pragma once

#include <string>
#include <vector>

#include "mods/mod_provider.h"

namespace vantor::launcher::online::test_host {

struct FakeModCatalog {
    CorvaneLauncherCModProvider provider{};
    std::vector<CorvaneLauncherCModFeature> features;
    std::vector<std::vector<CorvaneLauncherCModOption>> options;  // per feature
    std::string last_error;
};
// `enabled` features by id start enabled; the others start disabled.
FakeModCatalog* make_fake_mod_catalog(const std::vector<std::string>& enabled);

}  // namespace vantor::launcher::online::test_host
