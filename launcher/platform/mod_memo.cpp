/*
 * Remembers one filter value per provider, package, feature and option in a linked list of heap
 * entries, and also passes option changes to the provider and decides which features may be used.
 * Store, find and drop share the list through g_head; keys and values are checked and then copied
 * in, so callers keep ownership of their text. The availability functions keep no state and ask
 * the provider's callbacks each time. The list has no lock, so its calls must not overlap.
 */
#include "platform/mod_memo.h"

#include <cstring>
#include <new>

namespace vantor::launcher {
namespace {

// The provider is compared by address only, while the ids are copies of at most 95 bytes plus the
// terminator.
struct ModOptionMemoEntry {
    const CorvaneLauncherCModProvider* provider;
    char package_id[96];
    char feature_id[96];
    char option_id[96];
    ModOptionMemoValue value;
    ModOptionMemoEntry* next;
};
ModOptionMemoEntry* g_head = nullptr;

bool id_ok(const char* id, bool may_be_empty) {
    if (!id) return may_be_empty;
    // A result of 96 means no terminator was found within 96 bytes, so the id would not fit its
    // field.
    const size_t n = strnlen(id, 96);
    if (n > 95) return false;
    return may_be_empty || n > 0;
}

bool keys_ok(const CorvaneLauncherCModProvider* provider, const char* package, const char* feature,
             const char* option) {
    return provider && id_ok(package, false) && id_ok(option, false) && id_ok(feature, true);
}

// Makes sure the text in use is terminated, because copy_value runs strlen on it. Patterns past
// pattern_count are not looked at.
bool value_ok(const ModOptionMemoValue* v) {
    if (v->pattern_count < 0 || v->pattern_count > 8) return false;
    if (strnlen(v->description, sizeof v->description) >= sizeof v->description) return false;
    for (int i = 0; i < v->pattern_count; ++i) {
        const size_t n = strnlen(v->patterns[i], sizeof v->patterns[i]);
        if (n == 0 || n >= sizeof v->patterns[i]) return false;
    }
    return true;
}

bool matches(const ModOptionMemoEntry* e, const CorvaneLauncherCModProvider* provider, const char* package,
             const char* feature, const char* option) {
    return e->provider == provider && std::strcmp(e->package_id, package) == 0 &&
           std::strcmp(e->feature_id, feature) == 0 && std::strcmp(e->option_id, option) == 0;
}

void copy_value(ModOptionMemoValue* dst, const ModOptionMemoValue* src) {
    // Clearing first supplies the terminators and wipes patterns left from a longer old value, so
    // src and dst must not be the same object.
    std::memset(dst, 0, sizeof *dst);
    std::memcpy(dst->description, src->description, std::strlen(src->description));
    dst->pattern_count = src->pattern_count;
    for (int i = 0; i < src->pattern_count; ++i)
        std::memcpy(dst->patterns[i], src->patterns[i], std::strlen(src->patterns[i]));
}

}  // namespace

int mod_option_cache_store(const CorvaneLauncherCModProvider* provider, const char* package, const char* feature,
                           const char* option, const ModOptionMemoValue* value) {
    if (!feature) feature = "";
    if (!keys_ok(provider, package, feature, option)) return 0;
    if (value && !value_ok(value)) return 0;
    // link is the address of the pointer that leads to e, so removing the head needs no special
    // case. After a full walk it is the last next field, where a new entry is attached.
    ModOptionMemoEntry** link = &g_head;
    int count = 0;
    for (ModOptionMemoEntry* e = g_head; e; e = e->next, ++count) {
        if (matches(e, provider, package, feature, option)) {
            if (!value) {
                *link = e->next;
                delete e;
                return 1;
            }
            copy_value(&e->value, value);
            return 1;
        }
        link = &e->next;
    }
    if (!value) return 1;
    // Checked only after the search, so replacing an existing value still works when the memo is
    // full.
    if (count >= kModOptionMemoMax) return 0;
    auto* e = new (std::nothrow) ModOptionMemoEntry{};
    if (!e) return 0;
    e->provider = provider;
    std::memcpy(e->package_id, package, std::strlen(package));
    std::memcpy(e->feature_id, feature, std::strlen(feature));
    std::memcpy(e->option_id, option, std::strlen(option));
    copy_value(&e->value, value);
    *link = e;
    return 1;
}

int mod_option_cache_find(const CorvaneLauncherCModProvider* provider, const char* package, const char* feature,
                          const char* option, ModOptionMemoValue* out) {
    if (out) std::memset(out, 0, sizeof *out);
    if (!feature) feature = "";
    if (!keys_ok(provider, package, feature, option)) return 0;
    for (ModOptionMemoEntry* e = g_head; e; e = e->next) {
        if (!matches(e, provider, package, feature, option)) continue;
        if (out) *out = e->value;
        return 1;
    }
    return 0;
}

// Entries are keyed by address, so drop them before a provider goes away; another one at the same
// address would otherwise find them.
void mod_option_cache_drop(const CorvaneLauncherCModProvider* provider) {
    ModOptionMemoEntry** link = &g_head;
    while (ModOptionMemoEntry* e = *link) {
        if (e->provider == provider) {
            *link = e->next;
            delete e;
        } else {
            link = &e->next;
        }
    }
}

int mod_option_cache_count() {
    int n = 0;
    for (ModOptionMemoEntry* e = g_head; e; e = e->next) ++n;
    return n;
}

// A non-empty feature selects the feature callback, otherwise the package one is used. A missing
// callback, or a value longer than 127 bytes, returns 0.
int mod_provider_set_option(const CorvaneLauncherCModProvider* provider, const char* package, const char* feature,
                            const char* option, const char* value) {
    if (!provider || !package || !option || !value || strnlen(value, 128) > 127) return 0;
    if (feature && *feature) {
        if (!provider->mod_set_option_value) return 0;
        return provider->mod_set_option_value(provider->context, package, feature, option, value) ? 1 : 0;
    }
    if (!provider->mod_set_package_option) return 0;
    return provider->mod_set_package_option(provider->context, package, option, value) ? 1 : 0;
}

int mod_entry_restricted(const CorvaneLauncherCModProvider* provider, const CorvaneLauncherCModFeature* f) {
    return f && f->restricted && provider && provider->restrict_developer_features ? 1 : 0;
}

// An unrestricted feature is available even while disabled. A restricted one is refused while the
// provider restricts developer features, and otherwise counts only if enabled.
int mod_entry_available(const CorvaneLauncherCModProvider* provider, const CorvaneLauncherCModFeature* f) {
    if (!f) return 0;
    if (!f->restricted) return 1;
    if (provider && provider->restrict_developer_features) return 0;
    return f->enabled ? 1 : 0;
}

// Returns 0 only when the restriction is on and the features found for the package are all
// restricted. Flags 1, 1 give 0; flags 1, 0 give 1, and so does a package with no listed feature.
int mod_list_allows(const CorvaneLauncherCModProvider* provider, const char* package) {
    if (!provider || !provider->mod_feature_count || !provider->mod_get_feature || !package ||
        !provider->restrict_developer_features)
        return 1;
    const int count = provider->mod_feature_count(provider->context);
    bool any = false;
    for (int i = 0; i < count; ++i) {
        CorvaneLauncherCModFeature f;
        std::memset(&f, 0, sizeof f);
        if (!provider->mod_get_feature(provider->context, i, &f)) continue;
        // Terminated by hand so that strcmp stays inside the field even if the provider filled it
        // completely.
        f.package_id[sizeof f.package_id - 1] = 0;
        if (std::strcmp(f.package_id, package) != 0) continue;
        if (!f.restricted) return 1;
        any = true;
    }
    return any ? 0 : 1;
}

int mod_list_count_available(const CorvaneLauncherCModProvider* provider) {
    if (!provider || !provider->mod_feature_count || !provider->mod_get_feature) return 0;
    const int count = provider->mod_feature_count(provider->context);
    int n = 0;
    for (int i = 0; i < count; ++i) {
        CorvaneLauncherCModFeature f;
        std::memset(&f, 0, sizeof f);
        if (provider->mod_get_feature(provider->context, i, &f) && mod_entry_available(provider, &f)) ++n;
    }
    return n;
}

const char* hux_ui_language() { return "en"; }
// Hands back the caller's own pointer, so the result lives only as long as the input; null becomes
// an empty string.
const char* hux_translate(const char* text) { return text ? text : ""; }

}  // namespace vantor::launcher
