/*
 * Finds the files that mod features ask for, turns them into keys and label lists, and leads the
 * player through choosing them. Resource records come from the model's mod provider through
 * resource_count and read_resource, after the callers have checked that the table has those
 * functions. Choosing is asynchronous: prompt_missing_mod_resources opens one picker through
 * pick_mod_feature_resource and returns, and the callback resumes the search at the next index.
 * Results go to the status buffer the caller lends, so that buffer and the model must outlive an
 * open picker.
 */
#include "pages/mods/mod_files.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "pages/netplay/netplay_sanitize.h"

namespace vantor::launcher::online {
namespace {

// Null for a null model as well as for a host without a provider, so callers need a single test.
const CorvaneLauncherCModProvider* catalog(const LauncherModel* m) { return m ? m->host.mod_provider : nullptr; }

// The terminator counts as a last separator, which pushes the final piece without extra code after
// the loop. Empty pieces are dropped: "a,,b," gives "a" and "b", and null gives an empty list.
std::vector<std::string> split(const char* text, char sep) {
    std::vector<std::string> out;
    if (!text) return out;
    std::string piece;
    for (const char* p = text;; ++p) {
        if (*p == sep || !*p) {
            if (!piece.empty()) out.push_back(piece);
            piece.clear();
            if (!*p) break;
        } else {
            piece += *p;
        }
    }
    return out;
}

// Callers check the function pointer first. The record is zeroed so that fields the provider
// leaves alone read as empty, and it goes through sanitize before a caller sees its text. After
// false the record has not been sanitized and must not be used.
bool read_resource(const CorvaneLauncherCModProvider* c, const char* package, const char* feature, int i,
                   CorvaneLauncherCModResource* r) {
    std::memset(r, 0, sizeof *r);
    if (!c->mod_get_feature_resource(c->context, package, feature, i, r)) return false;
    sanitize(r);
    return true;
}

int resource_count(const CorvaneLauncherCModProvider* c, const char* package, const char* feature) {
    return clamp_count(c->mod_feature_resource_count(c->context, package, feature), 256);
}

}  // namespace

std::vector<MissingModFile> collect_lobby_missing_mod_files(const LauncherModel* model,
                                                            const CorvaneLauncherCNetplayOps* ops) {
    std::vector<MissingModFile> out;
    const CorvaneLauncherCModProvider* c = catalog(model);
    if (!c || !ops || !ops->mod_plan_count || !ops->get_mod_plan_entry || !c->mod_feature_resource_count ||
        !c->mod_get_feature_resource)
        return out;
    const int n = plan_count(ops);
    for (int i = 0; i < n; ++i) {
        CorvaneLauncherCNetplayModPlanEntry e;
        // The fetch stands first because `e` is uninitialized until it succeeds.
        if (!fetch_plan_entry(ops, i, &e) || !e.installed || !e.feature_ids[0]) continue;
        if (!is_plain_name(e.id)) continue;
        for (const std::string& feature : split(e.feature_ids, ',')) {
            if (!is_plain_name(feature.c_str())) continue;
            const int count = resource_count(c, e.id, feature.c_str());
            for (int k = 0; k < count; ++k) {
                CorvaneLauncherCModResource r;
                if (!read_resource(c, e.id, feature.c_str(), k, &r) || !r.required || r.verified) continue;
                bool listed = false;
                // Only labels are compared, across all packages and features. If two packages both
                // need a file labelled "Disc 1", the first in plan order gets the entry and the
                // second adds nothing.
                for (const MissingModFile& f : out) listed = listed || !std::strcmp(f.resource.label, r.label);
                if (!listed) out.push_back({e.id, feature, e.name, r});
            }
        }
    }
    return out;
}

// Built from ids in list order, so an added, removed or moved entry changes the key. An empty list
// gives an empty key.
std::string missing_mod_files_key(const std::vector<MissingModFile>& files) {
    std::string key;
    for (const MissingModFile& f : files) key += f.package_id + "/" + f.feature_id + "/" + f.resource.resource_id + ";";
    return key;
}

std::string mod_resource_list_text(const LauncherModel* model, const char* keys) {
    std::vector<std::string> labels;
    const CorvaneLauncherCModProvider* c = catalog(model);
    for (const std::string& key : split(keys, ';')) {
        // These keys have two parts, unlike the three-part ones missing_mod_files_key builds. The
        // cut is at the first slash, and a key without one is skipped.
        const size_t slash = key.find('/');
        if (slash == std::string::npos) continue;
        const std::string package = key.substr(0, slash), feature = key.substr(slash + 1);
        if (!is_plain_name(package.c_str()) || !is_plain_name(feature.c_str())) continue;
        std::vector<std::string> found;
        if (c && c->mod_feature_resource_count && c->mod_get_feature_resource) {
            const int count = resource_count(c, package.c_str(), feature.c_str());
            for (int k = 0; k < count; ++k) {
                CorvaneLauncherCModResource r;
                // Verified files are listed too, unlike in the lobby's missing list, since this
                // text names what a feature needs and not what is still absent.
                if (read_resource(c, package.c_str(), feature.c_str(), k, &r) && r.required) found.push_back(r.label);
            }
        }
        // Reached both when the provider can't be asked and when the feature has no required
        // resource, so a well-formed key still shows something.
        if (found.empty()) found.push_back(feature);
        for (const std::string& l : found) {
            bool have = false;
            for (const std::string& x : labels) have = have || x == l;
            if (!have) labels.push_back(l);
        }
    }
    std::string out;
    for (const std::string& l : labels) out += (out.empty() ? "" : ", ") + l;
    return out;
}

namespace {
// Longer text is cut to fit and stays terminated; without a buffer the message is dropped.
void set_status(ModStatus st, const std::string& text) {
    if (st.text && st.size) std::snprintf(st.text, st.size, "%s", text.c_str());
}
void set_operation_error(const CorvaneLauncherCModProvider* c, ModStatus st) {
    const char* why = c && c->mod_last_error ? c->mod_last_error(c->context) : nullptr;
    set_status(st, why && *why ? why : "The mod operation failed.");
}
}  // namespace

void pick_mod_feature_resource(LauncherModel* model, const ResourcePicker& picker, ModStatus status,
                               const std::string& package_id, const std::string& feature_id,
                               const CorvaneLauncherCModResource& resource,
                               std::function<void(const char*, bool)> done) {
    const CorvaneLauncherCModProvider* c = catalog(model);
    if (!c || !c->mod_set_feature_resource) return;
    const bool import = resource.importable && c->mod_import_content;
    // Copied because the picker may answer frames later, when the caller's record is gone:
    // prompt_missing_mod_resources passes a local one. The lambda captures by value for the same
    // reason.
    const std::string resource_id = resource.resource_id, label = resource.label;
    auto verified = [=](const char* path) {
        if (!path) {
            if (done) done(nullptr, false);
            return;
        }
        // The import job has only been started here, so the file is reported as not yet accepted,
        // but with its path. That pair tells the caller this was no cancel, and
        // prompt_missing_mod_resources then neither moves on nor writes its "not selected" line.
        if (import) {
            launcher_start_content_import(model, package_id.c_str(), feature_id.c_str(), resource_id.c_str(), path);
            if (done) done(path, false);
            return;
        }
        if (c->mod_set_feature_resource(c->context, package_id.c_str(), feature_id.c_str(), resource_id.c_str(), path)) {
            set_status(status, label + " verified. Changes apply on PLAY.");
            if (done) done(path, true);
        } else {
            set_operation_error(c, status);
            if (done) done(path, false);
        }
    };
    // If the shell lacks the needed picker, nothing opens and `done` is never called.
    if (resource_is_folder(resource)) {
        if (picker.folder) picker.folder(label, verified);
    } else if (picker.file) {
        picker.file(label, split_file_patterns(resource.file_patterns), resource.filter_label, verified);
    }
}

// Each call handles at most one resource. With resource 0 selected and 1 and 2 missing, a start of
// 0 opens the picker for 1; accepting it calls this again with 2, and accepting that calls it with
// 3, where the loop ends.
void prompt_missing_mod_resources(LauncherModel* model, const ResourcePicker& picker, ModStatus status,
                                  const std::string& package_id, const std::string& feature_id, int start) {
    const CorvaneLauncherCModProvider* c = catalog(model);
    if (!c || !c->mod_feature_resource_count || !c->mod_get_feature_resource || !c->mod_set_feature_resource) return;
    if (!is_plain_name(package_id.c_str()) || !is_plain_name(feature_id.c_str())) return;
    const int count = resource_count(c, package_id.c_str(), feature_id.c_str());
    for (int i = start < 0 ? 0 : start; i < count; ++i) {
        CorvaneLauncherCModResource r;
        // The test is whether a path has been selected, not whether it is verified, so a selected
        // file isn't asked for again.
        if (!read_resource(c, package_id.c_str(), feature_id.c_str(), i, &r) || !r.required || r.selected_path[0]) continue;
        const std::string label = r.label;
        pick_mod_feature_resource(model, picker, status, package_id, feature_id, r,
                                  [=](const char* path, bool accepted) {
                                      // A refused path takes neither branch: the walk stops, and
                                      // the status keeps the error pick_mod_feature_resource has
                                      // just written.
                                      if (accepted) {
                                          prompt_missing_mod_resources(model, picker, status, package_id, feature_id, i + 1);
                                      } else if (!path) {
                                          set_status(status, label + " not selected. Select it under Files before PLAY.");
                                      }
                                  });
        // Without this return the loop would open a picker for every remaining resource at once.
        return;
    }
}

std::vector<std::string> split_file_patterns(const char* patterns) { return split(patterns, ','); }

bool resource_is_folder(const CorvaneLauncherCModResource& r) {
    return !std::strcmp(r.type, "directory") || !std::strcmp(r.type, "folder");
}

bool validate_folder_path(const char* path, std::string* url, std::string* error) {
    // Both outputs are cleared first, so text from an earlier call can't be mistaken for this
    // result.
    url->clear();
    error->clear();
    if (!path || !*path) {
        *error = "No folder selected.";
        return false;
    }
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(std::filesystem::u8path(path), ec);
    if (ec) {
        *error = ec.message();
        return false;
    }
    const std::filesystem::file_status st = std::filesystem::status(abs, ec);
    if (ec) {
        *error = ec.message();
        return false;
    }
    if (!std::filesystem::is_directory(st)) {
        *error = "The selected folder does not exist.";
        return false;
    }
    static const char hex[] = "0123456789ABCDEF";
    std::string u = "file://";
    // The bytes must be unsigned: a negative char from a non-ASCII name would give a negative
    // index into `hex`.
    for (unsigned char ch : abs.generic_string()) {
        const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                           ch == '/' || ch == '-' || ch == '_' || ch == '.' || ch == '~';
        if (plain) {
            u += char(ch);
        } else {
            // High four bits first, then the low four. A space is 32: 32 >> 4 is 2 and 32 & 15 is
            // 0, giving "%20".
            u += '%';
            u += hex[ch >> 4];
            u += hex[ch & 15];
        }
    }
    *url = u;
    return true;
}

}  // namespace vantor::launcher::online
