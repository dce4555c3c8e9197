/*
 * Turns manifest text into a ModManifest in two stages. Each line is first routed by the current
 * section into the record opened last, which checks keys and value syntax; after the last line,
 * finish checks the rules that span fields and records, such as required fields, references to
 * features and duplicates. Plugin entries are the exception, since they wait in two pending
 * strings and join their feature when the next header or the end of input arrives. Both public
 * entry points feed the same stream loop, and parsing stops at the first error.
 */
#include "mods/manifest.h"

#include <fstream>
#include <set>
#include <sstream>

namespace {

// Parsing starts in package, and no header leads back to it, so the package fields must stand
// before the first [[...]] line.
enum class Section { package, target, feature, option, choice, plugin, asset, cheat };

// Accepts lower-case digits alone, so that one digest has one spelling and can be compared as
// text.
bool is_sha1_text(const std::string& s) {
    if (s.size() != 40) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// An extension is 1 to 16 ASCII letters or digits without the dot: "sav" passes and ".sav" does
// not.
bool extension_ok(const std::string& e) {
    if (e.empty() || e.size() > 16) return false;
    for (unsigned char c : e)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// Writes straight into the caller's manifest, so after a failure it holds whatever was read up to
// then. `section` names the kind of record that receives the next key, and that record is the last
// element of its vector.
struct Parser {
    ModManifest& m;
    std::string* error;
    Section section = Section::package;
    // The open [[plugin]] entry. Its two keys may come in either order, so neither can be applied
    // until the entry ends.
    std::string pending_feature, pending_plugin;

    bool fail(const std::string& message) {
        if (error) *error = message;
        return false;
    }

    // Closes the open plugin entry by adding its id to the named feature. The search sees the
    // features read so far, so a [[feature]] with its id must come earlier in the file than the
    // plugins that name it. An entry with neither key is dropped without an error, while one with
    // a single key normally fails, for want of a matching feature or a valid id.
    bool commit_plugin_entry() {
        if (pending_feature.empty() && pending_plugin.empty()) return true;
        for (auto& f : m.features) {
            if (f.id != pending_feature) continue;
            // Leaves the loop for the failure below, which an unknown feature reaches as well.
            if (!mod_valid_id(pending_plugin)) break;
            f.plugins.push_back(pending_plugin);
            pending_feature.clear();
            pending_plugin.clear();
            return true;
        }
        return fail("plugin has an invalid feature or id");
    }

    bool header(const std::string& line) {
        // Must run before the section changes, because the plugin branch below clears the pending
        // strings.
        if (section == Section::plugin && !commit_plugin_entry()) return false;
        // Cuts the two brackets from both ends, so "[[ feature ]]" gives "feature" after trimming.
        // The caller guarantees at least four characters, without which the length would wrap
        // around.
        std::string name = line.substr(2, line.size() - 4);
        toml_trim(name);
        if (name == "target") {
            m.targets.emplace_back();
            section = Section::target;
        } else if (name == "feature") {
            m.features.emplace_back();
            section = Section::feature;
        } else if (name == "option") {
            m.options.emplace_back();
            section = Section::option;
        } else if (name == "option.choice") {
            // A choice belongs to the latest option. After it, keys go to the choice, so the
            // option's own fields must precede its first [[option.choice]].
            if (m.options.empty()) return fail("option.choice appears before option");
            m.options.back().choices.emplace_back();
            section = Section::choice;
        } else if (name == "plugin") {
            pending_feature.clear();
            pending_plugin.clear();
            section = Section::plugin;
        } else if (name == "asset") {
            m.assets.emplace_back();
            section = Section::asset;
        } else if (name == "cheat") {
            m.cheats.emplace_back();
            section = Section::cheat;
        } else {
            return fail("unsupported manifest section [[" + name + "]]");
        }
        return true;
    }

    // Reads the value into the field for the key; false for an unknown key or a value that does
    // not read or is refused by its line rule.
    bool assign(const std::string& key, const std::string& value) {
        auto str = [&](std::string& field) { return toml_parse_string(value, field); };
        // The back() calls below rely on header, which adds a record before it selects the section
        // that uses it.
        switch (section) {
        case Section::package: {
            if (key == "format_version") {
                int64_t v = 0;
                if (!toml_parse_integer(value, v) || v != 1) return false;
                m.format_version = 1;
                return true;
            }
            if (key == "id") return str(m.id);
            if (key == "version") return str(m.version);
            if (key == "name") return str(m.name);
            if (key == "author") return str(m.author);
            if (key == "description") return str(m.description);
            if (key == "license") return str(m.license);
            // Checked but not stored: "declarative" is the one value accepted.
            if (key == "resolver") {
                std::string s;
                return toml_parse_string(value, s) && s == "declarative";
            }
            // Must be a string, but its content is neither checked nor kept.
            if (key == "save_compatibility") {
                std::string s;
                return toml_parse_string(value, s);
            }
            return false;
        }
        case Section::target: {
            auto& t = m.targets.back();
            if (key == "game_id") return str(t.game_id);
            if (key == "rom_sha1") return str(t.rom_sha1);
            return false;
        }
        case Section::feature: {
            auto& f = m.features.back();
            if (key == "id") return str(f.id);
            if (key == "name") return str(f.name);
            if (key == "description") return str(f.description);
            if (key == "group") return str(f.group);
            if (key == "default_enabled") return toml_parse_boolean(value, f.default_enabled);
            return false;
        }
        case Section::option: {
            auto& o = m.options.back();
            if (key == "feature") return str(o.feature);
            if (key == "id") return str(o.id);
            if (key == "label") return str(o.label);
            if (key == "description") return str(o.description);
            if (key == "group") return str(o.group);
            if (key == "type") {
                std::string s;
                if (!toml_parse_string(value, s)) return false;
                if (s == "boolean") o.type = ModOptionType::boolean;
                else if (s == "choice") o.type = ModOptionType::choice;
                else if (s == "integer") o.type = ModOptionType::integer;
                else return false;
                return true;
            }
            // The default is kept as text whatever its TOML type: true becomes "true" and 5
            // becomes "5". It is not compared with the option's type here, because the type,
            // limits and choices may follow on later lines; finish does that.
            if (key == "default") {
                std::string s;
                bool b = false;
                int64_t n = 0;
                if (toml_parse_string(value, s)) o.default_value = s;
                else if (toml_parse_boolean(value, b)) o.default_value = b ? "true" : "false";
                else if (toml_parse_integer(value, n)) o.default_value = std::to_string(n);
                else return false;
                return true;
            }
            if (key == "min") return toml_parse_integer(value, o.min);
            if (key == "max") return toml_parse_integer(value, o.max);
            if (key == "step") return toml_parse_integer(value, o.step);
            return false;
        }
        case Section::choice: {
            auto& c = m.options.back().choices.back();
            if (key == "value") return str(c.value);
            if (key == "label") return str(c.label);
            return false;
        }
        case Section::plugin:
            if (key == "feature") return str(pending_feature);
            if (key == "id") return str(pending_plugin);
            return false;
        case Section::asset: {
            auto& a = m.assets.back();
            if (key == "feature") return str(a.feature);
            if (key == "id") return str(a.id);
            if (key == "name") return str(a.name);
            if (key == "sha1") return str(a.sha1);
            if (key == "size") {
                int64_t v = 0;
                // Sizes below 1 are refused, which leaves the field's initial 0 to mean that no
                // size was given.
                if (!toml_parse_integer(value, v) || v < 1) return false;
                a.size = v;
                return true;
            }
            if (key == "extensions") return toml_parse_string_array(value, a.extensions);
            if (key == "purpose") return str(a.purpose);
            return false;
        }
        case Section::cheat: {
            auto& c = m.cheats.back();
            if (key == "feature") return str(c.feature);
            if (key == "format") return str(c.format);
            if (key == "codes") return toml_parse_string_array(value, c.codes);
            return false;
        }
        }
        return false;
    }

    bool line(const std::string& raw, size_t number) {
        const std::string s = toml_cut_comment(raw);
        if (s.empty()) return true;
        // Tested before the search for '=', and the minimum of four characters keeps "[[]" from
        // matching both bracket pairs with a shared character. A single-bracket table such as
        // [package] is not a header here and fails as an invalid line.
        if (s.size() >= 4 && s.compare(0, 2, "[[") == 0 && s.compare(s.size() - 2, 2, "]]") == 0) return header(s);
        // Splits at the first '=', so a value may contain more of them: in name = "a=b" the key is
        // name and the value "a=b".
        const size_t eq = s.find('=');
        if (eq == std::string::npos) return fail("invalid manifest line " + std::to_string(number));
        std::string key = s.substr(0, eq), value = s.substr(eq + 1);
        toml_trim(key);
        toml_trim(value);
        if (!assign(key, value))
            return fail("invalid or unsupported manifest field '" + key + "' on line " + std::to_string(number));
        return true;
    }

    // Runs once after the last line, when references can be checked whatever the order of the
    // records they join.
    bool finish() {
        // The last plugin entry has no following header to close it.
        if (section == Section::plugin && !commit_plugin_entry()) return false;
        // A missing format_version is caught here too, since the field starts at 0.
        if (m.format_version != 1 || !mod_valid_id(m.id) || m.version.empty() || m.name.empty() || m.targets.empty() ||
            m.features.empty())
            return fail("manifest is missing required package fields");
        for (const auto& t : m.targets)
            if (t.game_id.empty() || !is_sha1_text(t.rom_sha1)) return fail("manifest has an invalid target");
        std::set<std::string> seen;
        // insert reports false for an id already present, which is how duplicates are found. The
        // later checks look features up by id and rely on these ids being unique.
        for (const auto& f : m.features)
            if (!mod_valid_id(f.id) || f.name.empty() || !seen.insert(f.id).second)
                return fail("manifest has an invalid or duplicate feature");
        // Option ids are unique within a feature, so two features may both have an option "speed".
        // Asset ids below are unique across the whole manifest.
        std::set<std::pair<std::string, std::string>> option_keys;
        for (const auto& o : m.options) {
            if (!mod_find_feature(m, o.feature) || !mod_valid_id(o.id) || o.label.empty() ||
                !option_keys.insert({o.feature, o.id}).second)
                return fail("manifest has an invalid option");
            // The check writes its own message, so fail is not called here.
            if (!validate_option_value(o, o.default_value, error)) return false;
            if (o.type == ModOptionType::choice) {
                if (o.choices.empty()) return fail("choice option has no valid choices");
                for (const auto& c : o.choices)
                    if (c.value.empty() || c.label.empty()) return fail("choice option has no valid choices");
            }
        }
        std::set<std::string> asset_ids;
        for (const auto& a : m.assets) {
            bool ok = mod_find_feature(m, a.feature) && mod_valid_id(a.id) && !a.name.empty() && is_sha1_text(a.sha1) &&
                      a.size != 0 && !a.extensions.empty() && !a.purpose.empty() && asset_ids.insert(a.id).second;
            for (const auto& e : a.extensions) ok = ok && extension_ok(e);
            if (!ok) return fail("manifest has an invalid or duplicate required asset");
        }
        // Compiles the codes during parsing and stores the result in ops, so a code that does not
        // compile refuses the manifest instead of showing up when cheats run. The loop variable is
        // a non-const reference for that reason.
        for (auto& c : m.cheats) {
            const ModFeature* f = mod_find_feature(m, c.feature);
            if (!f || c.format != "codebreaker") return fail("cheat has an unknown feature or unsupported format");
            // A cheat feature must start switched off, so a manifest cannot turn cheats on by
            // default.
            if (f->default_enabled) return fail("cheat feature '" + c.feature + "' must have default_enabled = false");
            std::string message;
            if (!codebreaker_compile(c.codes, &c.ops, &message))
                return fail("cheat feature '" + c.feature + "': " + message);
        }
        return true;
    }
};

// Pass a fresh manifest: records are appended to the vectors and nothing is cleared first. Line
// numbers in messages start at 1, and blank and comment lines count.
bool parse_stream(std::istream& in, ModManifest& manifest, std::string* error) {
    Parser p{manifest, error, Section::package, {}, {}};
    std::string raw;
    size_t number = 0;
    while (std::getline(in, raw))
        if (!p.line(raw, ++number)) return false;
    return p.finish();
}

}  // namespace

// The pointer refers to an element of manifest.features and goes stale when that vector grows or
// is replaced.
const ModFeature* mod_find_feature(const ModManifest& manifest, const std::string& feature_id) {
    for (const auto& f : manifest.features)
        if (f.id == feature_id) return &f;
    return nullptr;
}

// Does not set manifest.directory. `error` may be null when the caller needs just the result.
bool parse_mod_manifest(const std::filesystem::path& path, ModManifest& manifest, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open manifest: " + path_to_utf8(path);
        return false;
    }
    return parse_stream(in, manifest, error);
}

bool parse_mod_manifest_text(const std::string& text, ModManifest& manifest, std::string* error) {
    std::istringstream in(text);
    return parse_stream(in, manifest, error);
}
