/*
 * Fills a RunConfig from a main TOML file and then from regional overlay files, which are parsed
 * into the same object so that later files override earlier ones key by key. load_game_config
 * picks the files and their order, and parse_game_config reads one of them line by line.
 * peek_run_config runs the same loading and then the command line, only to learn the save path.
 * Unknown sections and keys are ignored, while certain bad values stop the load with an error.
 */
#include "driver/game_config.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "common/atomic_file.h"
#include "driver/save_config.h"

namespace vantor {
namespace fs = std::filesystem;

namespace {

const char* kSpace = " \t\n\v\f\r";

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(kSpace);
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(kSpace);
    return s.substr(b, e - b + 1);
}

// Decodes each sequence to its code point, because checking the byte pattern alone would let
// through overlong forms, surrogates and values above 0x10FFFF.
bool valid_utf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // n is the number of continuation bytes that must follow the lead byte.
        size_t n;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size()) return false;
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // The smallest code point that needs n continuation bytes. C0 80 decodes to 0 with n = 1,
        // which is below 0x80, so this overlong form is refused.
        static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

bool parse_u64(const std::string& v, uint64_t& out) {
    // strtoull would skip leading blanks and accept a minus sign, turning "-1" into a huge value,
    // so the first character must be a digit.
    if (v.empty() || !(v[0] >= '0' && v[0] <= '9')) return false;  // no sign, no blank
    char* end = nullptr;
    errno = 0;
    // Base 0 takes the base from the prefix: "0x8000" gives 32768, and "010" is octal and gives 8.
    unsigned long long x = std::strtoull(v.c_str(), &end, 0);
    if (errno == ERANGE || *end != '\0') return false;
    out = x;
    return true;
}

// Case matters, and any other text, including an empty value, means false.
bool toml_bool(const std::string& v) { return v == "true" || v == "1"; }

}  // namespace

std::string resolve_config_relative_path(const std::string& folder, const std::string& value) {
    fs::path p(value);
    // On Linux an absolute path has no root name and is joined too, but operator/ then drops the
    // folder and keeps the absolute path. With folder "/games/a", "../rom.gba" becomes
    // "/games/rom.gba".
    if (!(p.has_root_name() && p.has_root_directory())) p = fs::path(folder) / p;
    return p.lexically_normal().string();
}

// Values are stored as their lines are read, so after a failure the config still holds what came
// before the bad line. Keys that do not appear keep their old value, which is what lets overlays
// be layered.
bool parse_game_config(const std::string& path, RunConfig& c, std::string* region_out, std::string* error) {
    auto fail = [&](std::string text) {
        if (error) *error = std::move(text);
        return false;
    };
    // A folder opens as a stream on Linux and would read as an empty file: refuse anything but a
    // regular file, and cap the size (a per-game file is a few hundred bytes).
    std::vector<uint8_t> bytes;
    std::string read_error;
    if (read_file(path, &bytes, &read_error, 16u << 20) != ReadStatus::ok) return fail("could not open config " + path);
    // Relative paths count from the folder of the file being parsed, so those in an overlay start
    // at "config/" and not at the main file's folder.
    const std::string folder = fs::path(path).parent_path().string();
    std::string text(bytes.begin(), bytes.end());
    std::string section;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        // The quote state starts fresh on each line, so an unclosed quote cannot hide comments on
        // the lines after it.
        bool quoted = false;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '"') quoted = !quoted;
            else if (line[i] == '#' && !quoted) {
                line.resize(i);
                break;
            }
        }
        // Also drops the carriage return of files with CRLF line ends.
        line = trim(line);
        if (line.empty()) continue;
        // The section holds until the next header; keys ahead of the first header match no section
        // and have no effect.
        if (line.front() == '[' && line.back() == ']') {
            section = trim(line.substr(1, line.size() - 2));
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        // Quotes come off after trimming, so blanks inside them are kept. The "TBD" test follows,
        // so the quoted form counts as empty too.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value == "TBD") value.clear();

        // An empty value leaves the field alone, so an overlay cannot clear a path that the main
        // file set. A false result means the error text is already set and the parse must stop.
        auto path_value = [&](std::string& field) {
            if (value.empty()) return true;
            if (!valid_utf8(value)) return fail("invalid UTF-8 path in " + section + "." + key + " of " + path);
            field = resolve_config_relative_path(folder, value);
            return true;
        };
        int32_t n = 0;
        if (section == "game") {
            if (key == "short_name") c.short_name = value;
            else if (key == "default_region" && region_out) *region_out = value;
        } else if (section == "bios") {
            if (key == "path") {
                if (!path_value(c.bios_path)) return false;
            } else if (key == "sha1") c.bios_sha1 = ascii_lower(value);
            else if (key == "crc32") c.bios_crc32 = parse_hex_u32_or_zero(value);
            else if (key == "hle") c.bios_hle = toml_bool(value);
            else if (key == "hle_keep_intro") c.bios_hle_keep_intro = toml_bool(value);
            else if (key == "skip_intro") c.bios_skip_intro = toml_bool(value) ? 1 : 0;
        } else if (section == "rom") {
            if (key == "path") {
                if (!path_value(c.rom_path)) return false;
            } else if (key == "sha1") c.rom_sha1 = ascii_lower(value);
            else if (key == "crc32") c.rom_crc32 = parse_hex_u32_or_zero(value);
        } else if (section == "save") {
            if (key == "path") {
                if (!path_value(c.save_path)) return false;
            } else if (key == "type" && !value.empty()) {
                gba::SaveType t;
                // A wrong save type stops the load instead of being skipped, while an empty one
                // keeps the earlier setting.
                if (!save_type_from_name(value, &t))
                    return fail("invalid [save].type value \"" + value + "\" in " + path +
                                " (expected sram|eeprom|flash512|flash1m)");
                c.save_type = t;
            } else if (key == "size" && !value.empty()) {
                uint64_t size = 0;
                if (!parse_u64(value, size)) return fail("invalid [save].size value in " + path);
                c.save_size = size;
            }
        } else if (section == "video") {
            if (key == "screen") c.screen = value;
            else if (key == "view_width") {
                // Widths under 240 or unreadable ones are skipped without an error, unlike
                // internal_resolution below.
                if (parse_cli_int(value.c_str(), n) && n >= 240) c.view_width = n;
            } else if (key == "resize_view") c.resize_view = toml_bool(value);
            else if (key == "sharp_filter") c.sharp_filter = toml_bool(value);
            else if (key == "internal_resolution") {
                if (!parse_cli_int(value.c_str(), n) || n < 1 || n > 128)
                    return fail("video.internal_resolution must be from 1 through 128");
                c.internal_resolution = n;
            } else if (key == "affine_filter") c.affine_filter = toml_bool(value);
            else if (key == "widescreen") {
                // The value is the number of extra columns on each side: 40 gives 320. The upper
                // limit keeps the sum within int32_t, since 240 + 2 * 1073741703 is 2147483646.
                // This sets the same field as view_width, so the later line wins.
                if (parse_cli_int(value.c_str(), n) && n >= 0 && n <= 1073741703) c.view_width = 240 + 2 * n;
            }
        } else if (section == "audio") {
            if (key == "shadow") c.audio_shadow = toml_bool(value);
        }
    }
    return true;
}

bool load_game_config(RunConfig& c, std::string* error) {
    if (c.config_path.empty()) return true;
    std::error_code ec;
    fs::file_status st = fs::status(c.config_path, ec);
    if (ec || st.type() == fs::file_type::not_found) {
        // Only this exact name may be absent; any other path was asked for by name, so its absence
        // is an error.
        if (c.config_path == "game.toml") return true;
        if (error) *error = "config file does not exist: " + c.config_path;
        return false;
    }
    // Made absolute so that parent_path() is a real folder even for a bare "game.toml".
    fs::path main = fs::absolute(c.config_path, ec);
    if (ec) main = c.config_path;
    main = main.lexically_normal();
    std::string region;
    if (!parse_game_config(main.string(), c, &region, error)) return false;
    if (region.empty()) return true;
    fs::path dir = main.parent_path() / "config";
    // The list runs from general to specific and is fixed before any overlay is parsed, so an
    // overlay that changes short_name does not alter it. With short_name "a_b" and region "usa" it
    // is "usa.toml", "a_b_usa.toml", "ab_usa.toml".
    std::vector<std::string> names = {region + ".toml"};
    if (!c.short_name.empty()) names.push_back(c.short_name + "_" + region + ".toml");
    if (c.short_name.find('_') != std::string::npos) {
        std::string s;
        for (char ch : c.short_name) {
            if (ch != '_') s += ch;
        }
        names.push_back(s + "_" + region + ".toml");
    }
    for (const std::string& n : names) {
        fs::path p = dir / n;
        std::error_code xec;
        // Overlays are optional, but one that exists and fails to parse fails the whole load.
        if (!fs::exists(p, xec)) continue;
        // The null region pointer makes a default_region inside an overlay count for nothing.
        if (!parse_game_config(p.string(), c, nullptr, error)) return false;
    }
    return true;
}

bool peek_run_config(int argc, char** argv, const RunOptions& profile, std::string* save_path_out,
                     std::string* error) {
    if (!save_path_out) return false;
    RunConfig c;
    // Set before loading because short_name takes part in the overlay names; the file may still
    // replace it.
    if (profile.title && *profile.title) c.short_name = profile.title;
    find_config_path(argc, argv, c.config_path);
    if (!load_game_config(c, error)) {
        std::error_code ec;
        // A failed load counts only if the config file exists. Otherwise the peek goes on with the
        // arguments, and error may hold text although the result is true.
        if (fs::exists(c.config_path, ec)) return false;
    }
    // Parsed after the files so that arguments override them.
    if (!parse_command_line(argc, argv, c, error)) return false;
    *save_path_out = c.save_path;
    if (save_path_out->empty() && profile.default_save_path && *profile.default_save_path)
        *save_path_out = profile.default_save_path;
    return true;
}

}  // namespace vantor
