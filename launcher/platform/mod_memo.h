// Small services between the launcher pages and the mod catalog: browse filters remembered for
// file-path options, setting an option value, the availability rules for restricted features,
// and the interface text hooks.
#pragma once

#include <cstdint>

#include "mods/mod_provider.h"

namespace vantor::launcher {

inline constexpr int kModOptionMemoMax = 128;

struct ModOptionMemoValue {
    char description[128];
    int32_t pattern_count;  // 0..8
    char patterns[8][64];
};

// 1 stored (a null filter removes, 1 also when there was nothing); 0 on bad keys or filter, a
// full memo or no memory.
int mod_option_cache_store(const CorvaneLauncherCModProvider* provider, const char* package_id,
                           const char* feature_id, const char* option_id, const ModOptionMemoValue* value);
// 1 and a copy of the filter; 0 otherwise (the out filter is zeroed first).
int mod_option_cache_find(const CorvaneLauncherCModProvider* provider, const char* package_id,
                          const char* feature_id, const char* option_id, ModOptionMemoValue* out);
void mod_option_cache_drop(const CorvaneLauncherCModProvider* provider);
int mod_option_cache_count();

// 1 when the provider accepted the value (feature option, or package option without feature).
int mod_provider_set_option(const CorvaneLauncherCModProvider* provider, const char* package_id,
                            const char* feature_id, const char* option_id, const char* value);
int mod_entry_restricted(const CorvaneLauncherCModProvider* provider, const CorvaneLauncherCModFeature* feature);
int mod_entry_available(const CorvaneLauncherCModProvider* provider, const CorvaneLauncherCModFeature* feature);
int mod_list_allows(const CorvaneLauncherCModProvider* provider, const char* package_id);
int mod_list_count_available(const CorvaneLauncherCModProvider* provider);

const char* hux_ui_language();
const char* hux_translate(const char* text);

}  // namespace vantor::launcher
