/*
 * Keeps a small mod catalog in memory and serves it through the C callback table of a mod
 * provider. The callbacks capture nothing and reach the catalog through their context pointer, so
 * changes made through the setters show up in later reads. Features and options are parallel lists
 * joined by index, and both must keep the same order and length. Lookups match package id and
 * feature id together and return 0 when nothing matches.
 */
#include "test_host/fake_mods.h"

#include <cstdio>
#include <cstring>

namespace vantor::launcher::online::test_host {

namespace {

// N is deduced from the array, so this takes real char arrays and not pointers; longer text is cut
// to N - 1 bytes and terminated.
template <size_t N>
void put(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text);
}

FakeModCatalog* self(void* ctx) { return static_cast<FakeModCatalog*>(ctx); }

// Points into the features vector, so the result holds only until that vector is replaced or
// resized. Null when no feature has both ids.
CorvaneLauncherCModFeature* find(void* ctx, const char* package_id, const char* feature_id) {
    for (CorvaneLauncherCModFeature& f : self(ctx)->features)
        if (!std::strcmp(f.package_id, package_id) && !std::strcmp(f.feature_id, feature_id)) return &f;
    return nullptr;
}

// Starts disabled, with the package id doubling as its name; option_count stays 0 until the
// catalog is put together.
CorvaneLauncherCModFeature feature(const char* package, const char* id, const char* name, bool quick) {
    CorvaneLauncherCModFeature f{};
    put(f.package_id, package);
    put(f.package_name, package);
    put(f.package_version, "1.0.0");
    put(f.feature_id, id);
    put(f.feature_name, name);
    put(f.status, "Disabled");
    f.quick_mods = quick ? 1 : 0;
    return f;
}

// The given value becomes both the current and the default one. Values travel as text even for
// numbers, while the limits and step are integers.
CorvaneLauncherCModOption option(const char* id, const char* label, int type, const char* value, int64_t lo, int64_t hi,
                                 int64_t step) {
    CorvaneLauncherCModOption o{};
    put(o.option_id, id);
    put(o.label, label);
    put(o.value, value);
    put(o.default_value, value);
    o.type = type;
    o.minimum = lo;
    o.maximum = hi;
    o.step = step;
    return o;
}

}  // namespace

// There is a single static catalog: each call resets it and returns the same pointer, so earlier
// callers see the new contents and nobody may delete it.
FakeModCatalog* make_fake_mod_catalog(const std::vector<std::string>& enabled) {
    static FakeModCatalog catalog;
    catalog = FakeModCatalog{};
    catalog.features = {feature("speedrun", "split-timer", "Speedrun Timer", true),
                        feature("fun", "big-head", "Big Head Mode", true),
                        feature("psx.audio.low-latency", "low-latency-audio", "Low-latency audio", false)};
    // One inner list per feature in the order above; the first two features have none, so the
    // option counts come out as 0, 0 and 2.
    catalog.options = {{}, {}, {option("target_ms", "Audio Buffer", 2, "70", 20, 180, 5),
                                option("diagnostics", "Show audio diagnostics", 0, "false", 0, 1, 1)}};
    for (size_t i = 0; i < catalog.features.size(); ++i) {
        CorvaneLauncherCModFeature& f = catalog.features[i];
        f.option_count = uint32_t(catalog.options[i].size());
        // Compares the feature id alone, without the package; ids that match no feature are
        // ignored.
        for (const std::string& id : enabled)
            if (id == f.feature_id) {
                f.enabled = 1;
                put(f.status, "Enabled");
            }
    }
    CorvaneLauncherCModProvider& p = catalog.provider;
    p.context = &catalog;
    // The pointer leads into last_error itself and is good only until that string changes.
    p.mod_last_error = [](void* ctx) { return self(ctx)->last_error.c_str(); };
    p.mod_feature_count = [](void* ctx) { return int(self(ctx)->features.size()); };
    p.mod_get_feature = [](void* ctx, int32_t i, CorvaneLauncherCModFeature* out) {
        if (i < 0 || size_t(i) >= self(ctx)->features.size()) return 0;
        *out = self(ctx)->features[size_t(i)];
        return 1;
    };
    // Searches by index instead of using find(), because the index is also what selects the
    // feature's option list.
    p.mod_get_feature_option = [](void* ctx, const char* package_id, const char* feature_id, int32_t j,
                                  CorvaneLauncherCModOption* out) {
        for (size_t i = 0; i < self(ctx)->features.size(); ++i) {
            const CorvaneLauncherCModFeature& f = self(ctx)->features[i];
            if (std::strcmp(f.package_id, package_id) || std::strcmp(f.feature_id, feature_id)) continue;
            if (j < 0 || size_t(j) >= self(ctx)->options[i].size()) return 0;
            *out = self(ctx)->options[i][size_t(j)];
            return 1;
        }
        return 0;
    };
    p.mod_set_feature_enabled = [](void* ctx, const char* package_id, const char* feature_id, bool on) {
        CorvaneLauncherCModFeature* f = find(ctx, package_id, feature_id);
        if (!f) return 0;
        f->enabled = on ? 1 : 0;
        put(f->status, on ? "Enabled" : "Disabled");
        return 1;
    };
    // Stores the text as given, cut to the field size; it is not checked against the option's
    // minimum, maximum or step.
    p.mod_set_option_value = [](void* ctx, const char* package_id, const char* feature_id, const char* option_id,
                                const char* value) {
        for (size_t i = 0; i < self(ctx)->features.size(); ++i) {
            const CorvaneLauncherCModFeature& f = self(ctx)->features[i];
            if (std::strcmp(f.package_id, package_id) || std::strcmp(f.feature_id, feature_id)) continue;
            for (CorvaneLauncherCModOption& o : self(ctx)->options[i])
                if (!std::strcmp(o.option_id, option_id)) {
                    put(o.value, value);
                    return 1;
                }
        }
        return 0;
    };
    p.mod_set_feature_quick = [](void* ctx, const char* package_id, CorvaneLauncherCModFeature* feature, bool quick) {
        CorvaneLauncherCModFeature* f = find(ctx, package_id, feature->feature_id);
        if (!f) return 0;
        // Updates the stored feature and the caller's copy together, so the caller need not fetch
        // it again; an unknown feature leaves both unchanged.
        f->quick_mods = feature->quick_mods = quick ? 1 : 0;
        return 1;
    };
    return &catalog;
}

}  // namespace vantor::launcher::online::test_host
