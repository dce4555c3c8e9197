/*
 * Turns the catalog's `states` map into TOML text and back. Reading loads the bytes and hands them
 * to a line parser that fills the map; writing builds the whole text in memory, flushes it to a
 * temporary file and renames that into place. Parser and writer have to agree on the order of
 * tables, since a values table belongs to the feature read just before it. The two lookups at the
 * end create entries on demand, so asking about a package or feature can add to what the next
 * write saves.
 */
#include "mods/mod_state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "common/atomic_file.h"

namespace {

constexpr uint64_t kMaxStateBytes = 64ull << 20;

// A write may take fewer bytes than offered, so the loop resumes at `done`: if 4 of 10 bytes go
// out, the next call offers the 6 from offset 4. An interrupted call is retried. A return of 0
// counts as failure, since retrying it could loop forever.
bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Flushes the folder itself, so that the directory entry made by the rename reaches the disk too.
// This is best effort: the new file is already in place by then, and no result is returned.
void fsync_dir(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

// Merges into `states` without clearing it: repeated tables for one id share an entry, and a later
// value replaces an earlier one. Keys ahead of the first table, such as `format_version`, are
// skipped.
void mod_state_parse(const std::string& text, std::map<std::string, ModPackageState>& states) {
    enum class Sec { none, package, feature, values, asset } sec = Sec::none;
    std::string pkg, item;
    std::istringstream in(text);
    std::string raw;
    while (std::getline(in, raw)) {
        const std::string s = toml_cut_comment(raw);
        if (s.empty()) continue;
        if (s == "[[package]]" || s == "[[feature]]" || s == "[[asset]]") {
            sec = s == "[[package]]" ? Sec::package : s == "[[feature]]" ? Sec::feature : Sec::asset;
            // Dropping the old ids keeps a new table that lacks its package id from writing into
            // the previous table's package.
            pkg.clear();
            item.clear();
            continue;
        }
        // `pkg` and `item` are kept here, because the keys that follow belong to the feature they
        // name.
        if (s == "[feature.values]") {
            sec = Sec::values;
            continue;
        }
        // Only the first `=` splits the line, so a value may hold more of them: `path = "a=b"`
        // gives the key `path` and the value `"a=b"`.
        const size_t eq = s.find('=');
        if (eq == std::string::npos) continue;
        std::string key = s.substr(0, eq), value = s.substr(eq + 1);
        toml_trim(key);
        toml_trim(value);
        std::string text_value;
        bool flag = false;
        switch (sec) {
        case Sec::none: break;
        case Sec::package:
            if (key == "id" && toml_parse_string(value, text_value)) {
                pkg = text_value;
                states[pkg];
            } else if (key == "version" && !pkg.empty() && toml_parse_string(value, text_value)) {
                states[pkg].version = text_value;
            }
            break;
        case Sec::feature:
            if (key == "package_id" && toml_parse_string(value, text_value)) {
                pkg = text_value;
                states[pkg];
            } else if (key == "id" && toml_parse_string(value, text_value)) {
                // The id is held even if `package_id` has not been read yet; an `enabled` line
                // after both then creates the feature's entry.
                item = text_value;
                if (!pkg.empty()) states[pkg].features[item];
            } else if (key == "enabled" && !pkg.empty() && !item.empty() && toml_parse_boolean(value, flag)) {
                auto& f = states[pkg].features[item];
                f.enabled = flag;
                f.enabled_set = true;
            }
            break;
        case Sec::values:
            if (!pkg.empty() && !item.empty() && toml_parse_string(value, text_value))
                states[pkg].features[item].values[key] = text_value;
            break;
        case Sec::asset:
            if (key == "package_id" && toml_parse_string(value, text_value)) {
                pkg = text_value;
                states[pkg];
            } else if (key == "id" && !pkg.empty() && toml_parse_string(value, text_value)) {
                item = text_value;
                states[pkg].asset_paths[item];
            } else if (key == "path" && !pkg.empty() && !item.empty() && toml_parse_string(value, text_value)) {
                states[pkg].asset_paths[item] = text_value;
            }
            break;
        }
    }
}

bool read_mod_state(ModCatalog& catalog, std::string* error) {
    // Cleared before the read, so a missing file leaves an empty map rather than the previous
    // selection.
    catalog.states.clear();
    std::vector<uint8_t> bytes;
    std::string why;
    const auto status = vantor::read_file(catalog.mods_dir / "state.toml", &bytes, &why, kMaxStateBytes);
    if (status == vantor::ReadStatus::missing) return true;
    if (status != vantor::ReadStatus::ok) {
        if (error) *error = "cannot read mod state";
        return false;
    }
    mod_state_parse(std::string(bytes.begin(), bytes.end()), catalog.states);
    return true;
}

std::string mod_state_text(const ModCatalog& catalog) {
    std::string t = "format_version = 1\n";
    for (const auto& [id, st] : catalog.states)
        t += "\n[[package]]\nid = " + toml_quote(id) + "\nversion = " + toml_quote(st.version) + "\n";
    // Features come after the packages, each followed at once by its own values table, which
    // carries no ids and is matched by position alone.
    for (const auto& [id, st] : catalog.states) {
        for (const auto& [fid, fs] : st.features) {
            t += "\n[[feature]]\npackage_id = " + toml_quote(id) + "\nid = " + toml_quote(fid) + "\n";
            // Written only for an explicit choice, so a feature the player never switched goes on
            // following its manifest's default after a reload.
            if (fs.enabled_set) t += std::string("enabled = ") + (fs.enabled ? "true" : "false") + "\n";
            if (!fs.values.empty()) {
                t += "\n[feature.values]\n";
                for (const auto& [oid, v] : fs.values) t += oid + " = " + toml_quote(v) + "\n";
            }
        }
    }
    for (const auto& [id, st] : catalog.states)
        for (const auto& [aid, path] : st.asset_paths)
            if (!path.empty())
                t += "\n[[asset]]\npackage_id = " + toml_quote(id) + "\nid = " + toml_quote(aid) +
                     "\npath = " + toml_quote(path) + "\n";
    return t;
}

// `before` has to be a copy of `states` taken ahead of the change; on failure it replaces the
// whole map, so memory matches the file again.
bool mod_keep_state_or_restore(ModCatalog& catalog, std::map<std::string, ModPackageState> before) {
    if (write_mod_state(catalog, &catalog.last_error)) return true;
    catalog.states = std::move(before);
    return false;
}

bool write_mod_state(const ModCatalog& catalog, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(catalog.mods_dir, ec);
    const auto target = catalog.mods_dir / "state.toml";
    // The temporary file sits in the target's own folder because a rename cannot cross file
    // systems; the process id keeps two running processes from writing to the same one.
    const auto temp = catalog.mods_dir / ("state.toml." + std::to_string(::getpid()) + ".tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = "cannot write mod state";
        return false;
    }
    // The flush runs only after a complete write and comes before the rename, so the target's name
    // never points at contents that have not been flushed. The close result counts too, as it can
    // report a late write error.
    const bool written = write_all(fd, mod_state_text(catalog)) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(temp.c_str());
        if (error) *error = "cannot finish writing mod state";
        return false;
    }
    // One rename: the previous file stays in place until the new one replaces it whole.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        // Saved first, because the unlink below may overwrite `errno`.
        const int e = errno;
        ::unlink(temp.c_str());
        if (error) *error = std::string("cannot publish mod state: ") + std::strerror(e);
        return false;
    }
    fsync_dir(catalog.mods_dir);
    return true;
}

// Finds or creates the package's entry, and takes the manifest's version only when none is
// selected yet. The reference points into `states`, so it must not be used after the map is
// cleared or replaced.
ModPackageState& mod_package_state(ModCatalog& catalog, const ModManifest& manifest) {
    ModPackageState& st = catalog.states[manifest.id];
    if (st.version.empty()) st.version = manifest.version;
    return st;
}

// The player's choice wins over the default: with a default of true, `enabled_set` true and
// `enabled` false, the result is false.
bool mod_feature_enabled(ModCatalog& catalog, const ModManifest& manifest, const ModFeature& feature) {
    ModFeatureState& fs = mod_package_state(catalog, manifest).features[feature.id];
    return fs.enabled_set ? fs.enabled : feature.default_enabled;
}
