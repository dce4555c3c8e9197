/*
 * Turns the mod catalog's optional operations into sorted lists, display texts and enable or
 * disable actions. Functions that call the catalog first test the pointers they depend on, so a
 * null model or an incomplete catalog gives an empty list, a false result or a status message.
 * Records are read by index and sanitized before they are filtered or shown, and list entries keep
 * that catalog index through sorting. Writes report through the caller's status buffer, and a
 * refusal's reason must be fetched before another catalog call can replace it.
 */
#include "pages/mods/mods_page.h"

#include <cstdio>
#include <cstring>

#include "pages/netplay/netplay_sanitize.h"

namespace vantor::launcher::online {
namespace {
const CorvaneLauncherCModProvider* catalog(const LauncherModel* m) { return m ? m->host.mod_provider : nullptr; }
void set_status(ModStatus st, const char* text) {
    if (st.text && st.size) std::snprintf(st.text, st.size, "%s", text);
}
void bios_recheck(LauncherModel* m) {
    if (m && launcher_platform_needs_bios(m) && m->host.validate_bios) launcher_check_bios(m);
}
// Changes only ASCII A to Z, whatever the locale. Other bytes pass through, so accented letters in
// UTF-8 text match only in the same case.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}
// Stops at the terminator or at the end of the array, so a completely filled field without a
// terminator can still be read.
std::string field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }
// Takes the bound from the member itself, so it works only on array members; on a pointer, sizeof
// would give the pointer's size.
#define F(r, name) field((r).name, sizeof (r).name)
}  // namespace

// A restricted feature that is switched off is unavailable even in a catalog that does not hide
// restricted ones, so disabling it also removes it from the lists built here.
bool mod_entry_available(const CorvaneLauncherCModFeature& f, bool hides_restricted) {
    if (!f.restricted) return true;
    return !hides_restricted && f.enabled;
}

bool mod_entry_available(const CorvaneLauncherCModProvider* c, const CorvaneLauncherCModFeature& f) {
    return mod_entry_available(f, c && c->restrict_developer_features);
}

bool mod_entry_restricted(const CorvaneLauncherCModProvider* c, const CorvaneLauncherCModFeature& f) {
    return f.restricted && c && c->restrict_developer_features;
}

bool mod_catalog_has_feature_ops(const CorvaneLauncherCModProvider* c) {
    return c && c->mod_feature_count && c->mod_get_feature && c->mod_get_feature_option && c->mod_set_feature_enabled &&
           c->mod_set_option_value;
}

// Call this directly after the failed operation, because it asks the catalog for its latest error.
void set_mod_operation_error(const LauncherModel* m, ModStatus st) {
    const CorvaneLauncherCModProvider* c = catalog(m);
    char why[256] = {};
    if (c && c->mod_last_error) copy_service_text(why, sizeof why, c->mod_last_error(c->context));
    set_status(st, why[0] ? why : "The mod operation failed.");
}

void install_mod_package(LauncherModel* m, const char* path, ModStatus st) {
    const CorvaneLauncherCModProvider* c = catalog(m);
    if (!path || !c || !c->mod_install_package) return;
    if (c->mod_install_package(c->context, path)) set_status(st, "Package installed. Changes apply when you press PLAY.");
    else set_mod_operation_error(m, st);
}

void toggle_mod_feature(LauncherModel* m, const CorvaneLauncherCModFeature& f, bool wanted, const ResourcePicker& picker,
                        ModStatus st) {
    const CorvaneLauncherCModProvider* c = catalog(m);
    // The write stands last in the chain, so it is attempted only once the other checks have
    // passed. A failed check and a refused write end in the same error path. `f` is the record as
    // it was before the switch, and the missing-file prompt runs only after a successful enable.
    if (!c || !c->mod_set_feature_enabled || !launcher_mods_editable(m) || !mod_entry_available(c, f) ||
        !c->mod_set_feature_enabled(c->context, f.package_id, f.feature_id, wanted)) {
        set_mod_operation_error(m, st);
    } else if (wanted) {
        prompt_missing_mod_resources(m, picker, st, F(f, package_id), F(f, feature_id), 0);
    }
    bios_recheck(m);
}

// Reads all features first and writes afterwards, so a failed read returns before anything has
// been switched. Having nothing to switch off counts as success.
bool mod_disable_all(LauncherModel* m, ModStatus st) {
    const CorvaneLauncherCModProvider* c = catalog(m);
    if (!c || !c->mod_feature_count || !c->mod_get_feature || !c->mod_set_feature_enabled) return false;
    const int n = clamp_count(c->mod_feature_count(c->context), 100000);
    std::vector<CorvaneLauncherCModFeature> all(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        std::memset(&all[size_t(i)], 0, sizeof all[0]);
        if (!c->mod_get_feature(c->context, i, &all[size_t(i)])) {
            set_mod_operation_error(m, st);
            return false;
        }
        sanitize(&all[size_t(i)]);
    }
    // Indexes of the features switched off so far, in order, for the rollback.
    std::vector<size_t> done;
    for (size_t i = 0; i < all.size(); ++i) {
        const CorvaneLauncherCModFeature& f = all[i];
        if (!f.enabled || mod_entry_restricted(c, f)) continue;
        if (c->mod_set_feature_enabled(c->context, f.package_id, f.feature_id, false)) {
            done.push_back(i);
            continue;
        }
        // The reason is copied before the rollback, whose own catalog calls could replace the last
        // error.
        char why[256] = {};
        if (c->mod_last_error) copy_service_text(why, sizeof why, c->mod_last_error(c->context));
        // Goes backwards and restores the state from the snapshot: if the first two features went
        // off and the third refuses, the second is switched back before the first.
        for (auto it = done.rbegin(); it != done.rend(); ++it)
            c->mod_set_feature_enabled(c->context, all[*it].package_id, all[*it].feature_id, all[*it].enabled != 0);
        if (why[0]) set_status(st, why);
        else set_mod_operation_error(m, st);
        return false;
    }
    bios_recheck(m);
    set_status(st, "All mod features disabled. Changes apply on PLAY.");
    return true;
}

// Looks for the search text as one piece, not word by word, ignoring ASCII case. The fields are
// joined by spaces, so a match may run from one into the next: name "Fast Boot" with id "fb" is
// found by "boot fb". An empty or null search matches everything.
bool mod_feature_matches_search(const char* search, const CorvaneLauncherCModFeature& f) {
    if (!search || !*search) return true;
    std::string line = F(f, feature_name) + " " + F(f, feature_id) + " " + F(f, group) + " " + F(f, authors) + " " +
                       F(f, description) + " " + F(f, package_name) + " " + F(f, package_id) + " " + F(f, status);
    // Adds the stability word to the line, so typing "experimental" or "developer" finds those
    // features.
    if (f.stability == 1) line += " EXPERIMENTAL";
    else if (f.stability == 2) line += " DEVELOPER";
    return lower(line).find(lower(search)) != std::string::npos;
}

bool mod_package_matches_search(const char* search, const CorvaneLauncherCModPackage& p) {
    if (!search || !*search) return true;
    const std::string line = F(p, name) + " " + F(p, package_id) + " " + F(p, authors) + " " + F(p, description);
    return lower(line).find(lower(search)) != std::string::npos;
}

bool mod_package_option_matches_search(const char* search, const CorvaneLauncherCModPackage& p,
                                       const CorvaneLauncherCModOption& o) {
    if (!search || !*search) return true;
    // The package's search line with the option's label as the name and its description and
    // section as the description (built whole: a long description keeps its section).
    const std::string line = F(o, label) + " " + F(p, package_id) + " " + F(p, authors) + " " + F(o, description) +
                             " " + F(o, section);
    return lower(line).find(lower(search)) != std::string::npos;
}

// Entries that cannot be read are skipped, so the result may be shorter than the catalog's own
// count. At most 4096 are asked for.
std::vector<CorvaneLauncherCModIssue> read_failed_packages(const CorvaneLauncherCModProvider* c) {
    std::vector<CorvaneLauncherCModIssue> out;
    if (!c || !c->mod_failed_package_count || !c->mod_get_failed_package) return out;
    const int n = clamp_count(c->mod_failed_package_count(c->context), 4096);
    for (int i = 0; i < n; ++i) {
        CorvaneLauncherCModIssue issue{};
        if (!c->mod_get_failed_package(c->context, i, &issue)) continue;
        sanitize(&issue);
        out.push_back(issue);
    }
    return out;
}

// Only 1 takes the singular; 0 reads "0 mod packages".
std::string failed_packages_title(int n) {
    char buf[96];
    std::snprintf(buf, sizeof buf, n == 1 ? "%d mod package could not be loaded" : "%d mod packages could not be loaded",
                  n);
    return buf;
}

// Returns an empty list when features cannot be switched, even if they could be read.
std::vector<ModFeatureListEntry> build_quick_mods_list(const LauncherModel* m) {
    std::vector<ModFeatureListEntry> list;
    const CorvaneLauncherCModProvider* c = catalog(m);
    if (!c || !c->mod_feature_count || !c->mod_get_feature || !c->mod_set_feature_enabled) return list;
    const int n = clamp_count(c->mod_feature_count(c->context), 100000);
    for (int i = 0; i < n; ++i) {
        ModFeatureListEntry e{};
        e.index = i;
        if (!c->mod_get_feature(c->context, i, &e.feature)) continue;
        sanitize(&e.feature);
        if (e.feature.quick_mods && mod_entry_available(c, e.feature)) list.push_back(e);
    }
    sort_mod_entries(&list);
    return list;
}

// Gives two lines, for example "Fast Boot" over "Core Pack  1.2". The two spaces appear only with
// a version, and text beyond 319 bytes is cut.
std::string feature_row_label(const CorvaneLauncherCModFeature& f) {
    char buf[320];
    std::snprintf(buf, sizeof buf, "%s\n%s%s%s", f.feature_name, f.package_name[0] ? f.package_name : f.package_id,
                  f.package_version[0] ? "  " : "", f.package_version);
    return buf;
}

std::string feature_switch_tooltip(const CorvaneLauncherCModFeature& f, bool ticked) {
    return std::string(ticked ? "Disable" : "Enable") + " " + F(f, feature_name) + "\n" + F(f, description) +
           (f.status[0] ? "\n" : "") + F(f, status);
}

std::string feature_from_line(const CorvaneLauncherCModFeature& f) {
    return std::string("From ") + (f.package_name[0] ? F(f, package_name) : F(f, package_id)) +
           (f.package_version[0] ? " " : "") + F(f, package_version);
}

std::string issue_related_line(const CorvaneLauncherCModIssue& i) {
    if (!i.related_feature_id[0]) return "";
    return std::string("Also involved: ") + F(i, related_package_id) + (i.related_package_id[0] ? " / " : "") +
           F(i, related_feature_id);
}

// Each round takes the nearest link name at or after `at`, emits the plain text before it, then
// the link, and moves past it. For "Red, Blue" with links for Blue and Red, it yields the link
// Red, the plain ", " and the link Blue, whatever the order of the links. A name that occurs twice
// is linked twice.
std::vector<AuthorPiece> split_author_line(const char* authors, const CorvaneLauncherCModAuthorLink* links, int count) {
    std::vector<AuthorPiece> out;
    const std::string text = authors ? authors : "";
    if (count < 0 || !links) count = 0;
    if (count > 8) count = 8;
    size_t at = 0;
    for (;;) {
        size_t best = std::string::npos;
        int which = -1;
        for (int k = 0; k < count; ++k) {
            const std::string name(links[k].name, strnlen(links[k].name, sizeof links[k].name));
            // An empty name would match at every position with length zero, and `at` would never
            // advance.
            if (name.empty() || !links[k].url[0]) continue;
            const size_t pos = text.find(name, at);
            // The strict comparison leaves a tie with the link listed first.
            if (pos != std::string::npos && (best == std::string::npos || pos < best)) {
                best = pos;
                which = k;
            }
        }
        if (which < 0) break;
        if (best > at) out.push_back({text.substr(at, best - at), ""});
        const std::string name(links[which].name, strnlen(links[which].name, sizeof links[which].name));
        out.push_back({name, std::string(links[which].url, strnlen(links[which].url, sizeof links[which].url))});
        at = best + name.size();
    }
    // Adds the remaining text. For an empty author line it adds one empty piece, so the result has
    // at least one element.
    if (at < text.size() || out.empty()) out.push_back({text.substr(at), ""});
    return out;
}

// `available` counts features before the search is applied, so it can exceed the length of the
// list. A null `selected` gives an empty list.
std::vector<ModFeatureListEntry> build_feature_list(const LauncherModel* m, const char* search, int32_t* selected,
                                                    int* available) {
    std::vector<ModFeatureListEntry> list;
    if (available) *available = 0;
    const CorvaneLauncherCModProvider* c = catalog(m);
    if (!c || !c->mod_feature_count || !c->mod_get_feature || !selected) return list;
    const int n = clamp_count(c->mod_feature_count(c->context), 100000);
    if (n < 1) {
        *selected = 0;
        return list;
    }
    // Pulls an index past the end back to the last feature: 9 of 5 becomes 4. A negative index is
    // not caught here; it matches no feature in the loop and is replaced below if any is
    // available.
    if (*selected > n - 1) *selected = n - 1;
    list.reserve(size_t(n));
    int first_available = -1;
    bool selected_seen = false;
    for (int i = 0; i < n; ++i) {
        ModFeatureListEntry e{};
        e.index = i;
        if (!c->mod_get_feature(c->context, i, &e.feature)) continue;
        sanitize(&e.feature);
        if (!mod_entry_available(c, e.feature)) continue;
        if (first_available < 0) first_available = i;
        if (available) ++*available;
        // Checked before the search filter, so a selected feature that the search hides stays
        // selected.
        if (i == *selected) selected_seen = true;
        if (mod_feature_matches_search(search, e.feature)) list.push_back(e);
    }
    sort_mod_entries(&list);
    // Needs the sorted list, since the replacement is its first row. If the search matches
    // nothing, the first available feature in catalog order is taken; if none is available, the
    // index stays as it was clamped above.
    if (!selected_seen && first_available >= 0) *selected = list.empty() ? first_available : list.front().index;
    return list;
}

}  // namespace vantor::launcher::online
