// The player's launcher profile in the [Launcher] section of config.ini and the solar choices
// in [Solar]. Each writer reads the whole file, changes its section and writes the file back
// atomically (a temporary beside it, fsync, rename). A file that exists but cannot be read is
// never rewritten: only a missing file counts as empty.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "front/launcher_front_api.h"
#include "front/text_files.h"

namespace vantor::launcher {

// The position in this table is the number kept in the profile's `screen` field, while the file
// holds the name: "backlit" is read as 3 and 3 is saved as "backlit". Reordering entries changes
// what a held number means, and renaming one makes files already written with the old name load as
// 0.
const char* const kScreenModelNames[5] = {"raw", "unlit", "frontlit", "backlit", "classic"};

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string trim_left(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && blank(s[i])) ++i;
    return s.substr(i);
}
// Narrows a begin and end index from both sides, so a string of blanks gives an empty result. With
// `line_ends` set, carriage returns and newlines are removed too, but at the end only.
std::string trim(const std::string& s, bool line_ends) {
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && (blank(s[e - 1]) || (line_ends && (s[e - 1] == '\r' || s[e - 1] == '\n')))) --e;
    return s.substr(b, e - b);
}
// Any line whose first non-blank character is '[' counts as a header, even with no closing
// bracket, and so ends the section before it.
bool is_header(const std::string& line) {
    std::string t = trim_left(line);
    return !t.empty() && t[0] == '[';
}
// Matches by prefix, so "[Launcher] ; mine" opens the section as well. The match is
// case-sensitive.
bool opens_section(const std::string& line, const char* name) {
    return trim_left(line).rfind(name, 0) == 0;
}
// A line without '=' gives an empty key, which matches none of the known names, so the writers
// treat it as a line they do not own.
std::string key_of(const std::string& line) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) return "";
    return trim(line.substr(0, eq), false);
}

// Text without leading digits gives 0 and trailing text is ignored, so "12abc" gives 12. Parsing
// in a wider type lets a huge number stop at the int limits instead of wrapping when narrowed.
int to_int(const std::string& v) {
    long long x = std::strtoll(v.c_str(), nullptr, 10);
    if (x > INT_MAX) return INT_MAX;
    if (x < INT_MIN) return INT_MIN;
    return int(x);
}
int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// Walks the key lines of one section (the loader's rules), calling `apply` for each.
template <typename Fn>
bool for_each_key(const std::string& path, const char* section, bool* readable, Fn apply) {
    std::string text;
    ReadStatus st = read_text_file(path, &text);
    *readable = st == ReadStatus::ok;
    // A missing file and a read error look the same to the loaders: no key is applied, and the
    // caller's values stay as they were.
    if (st != ReadStatus::ok) return false;
    bool inside = false;
    for (const std::string& raw : split_lines(text)) {
        std::string line = trim(raw, true);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // Set again at each header, so a section that appears twice is read both times and the
            // later value of a repeated key wins.
            inside = line.rfind(section, 0) == 0;
            continue;
        }
        if (!inside) continue;
        // Splits at the first '=' only, so a value such as a path may itself contain '='.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        apply(trim(line.substr(0, eq), false), trim(line.substr(eq + 1), false));
    }
    return true;
}

// Lines of the existing file for a rewrite, or false when it exists but cannot be read.
bool existing_lines(const std::string& path, std::vector<std::string>* lines, bool strip_all_cr) {
    std::string text;
    ReadStatus st = read_text_file(path, &text);
    // Only a real read error stops the rewrite. A missing file goes on with no lines, which lets
    // the writers create it.
    if (st == ReadStatus::error) return false;
    lines->clear();
    if (st == ReadStatus::ok) {
        for (std::string l : split_lines(text)) {
            // The writers add "\n" themselves, so carriage returns left from CRLF files are
            // removed here. One mode strips every trailing one, the other just the last.
            if (strip_all_cr) {
                while (!l.empty() && l.back() == '\r') l.pop_back();
            } else if (!l.empty() && l.back() == '\r') {
                l.pop_back();
            }
            lines->push_back(l);
        }
    }
    return true;
}

// The section writers put one blank line before their section. Without this trim, the blank line
// from the previous save would be kept and another added on each save.
void drop_trailing_empty(std::vector<std::string>* lines) {
    while (!lines->empty() && lines->back().empty()) lines->pop_back();
}

// Gives the shortest form within six significant digits, so 1.0 is written as "1" and 0.25 as
// "0.25".
std::string format_gyro(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", double(v));
    return buf;
}

}  // namespace

// Overwrites only the fields whose keys are present, so the values already in `p` serve as
// defaults. Range checks that follow the walk run once on the final values, and are skipped if the
// file could not be read.
void load_launcher_profile(const std::string& path, LauncherProfile* p) {
    bool readable = false;
    auto apply = [p](const std::string& k, const std::string& v) {
        if (k == "scale") p->scale = to_int(v);
        else if (k == "fullscreen") p->fullscreen = to_int(v);
        else if (k == "linear_filter") p->linear_filter = to_int(v);
        else if (k == "integer_scale") p->integer_scale = to_int(v) != 0;
        else if (k == "scanlines") p->scanlines = to_int(v) != 0;
        else if (k == "scanline_strength") p->scanline_strength = clampi(to_int(v), 0, 100);
        else if (k == "sharp_filter") p->sharp_filter = to_int(v);
        else if (k == "affine_filter") p->affine_filter = to_int(v);
        else if (k == "screen") {
            // Starts from 0 so that an unknown name, like "raw" itself, selects the first entry;
            // the loop can therefore begin at 1.
            p->screen = 0;
            for (int i = 1; i < 5; ++i) {
                if (v == kScreenModelNames[i]) p->screen = i;
            }
        } else if (k == "volume") p->volume = to_int(v);
        else if (k == "player_source") p->player_source = clampi(to_int(v), 0, 2);
        else if (k == "player_guid") p->player_guid = v;
        else if (k == "skip_launcher") p->skip_launcher = to_int(v);
        else if (k == "widescreen") p->widescreen = to_int(v);
        else if (k == "aspect_index") p->aspect_index = to_int(v);
        else if (k == "adaptive_view") p->adaptive_view = to_int(v);
        else if (k == "netplay_view") p->netplay_view = to_int(v);
        else if (k == "gyro_sensitivity") p->gyro_sensitivity = std::strtof(v.c_str(), nullptr);
        else if (k == "assist_tools") p->assist_tools = to_int(v);
        else if (k == "assist_fast_forward_multiplier") p->assist_fast_forward_multiplier = to_int(v);
        else if (k == "assist_rewind_key") p->assist_rewind_key = to_int(v);
        else if (k == "assist_fast_key") p->assist_fast_key = to_int(v);
        else if (k == "assist_rewind_pad") p->assist_rewind_pad = to_int(v);
        else if (k == "assist_fast_pad") p->assist_fast_pad = to_int(v);
        else if (k == "rom_patch_enabled") p->rom_patch_enabled = to_int(v);
        else if (k == "rom_patch_path") p->rom_patch_path = v;
    };
    bool opened = for_each_key(path, "[Launcher]", &readable, apply);
    std::fprintf(stderr, "[vantor:launcher-profile] load path=\"%s\" readable=%d\n", path.c_str(), readable ? 1 : 0);
    if (!opened) return;
    p->scale = clampi(p->scale, 1, 8);
    p->volume = clampi(p->volume, 0, 100);
    if (p->screen < 0 || p->screen > 4) p->screen = 0;
    // An out-of-range value falls back to 0 here and is not pulled to the nearest limit: 7 becomes
    // 0, not 2.
    if (p->fullscreen < 0 || p->fullscreen > 2) p->fullscreen = 0;
    // Written as a negated comparison so that NaN, which strtof accepts as text, also ends up at
    // 0.25. A plain `< 0.25f` would let it through.
    if (!(p->gyro_sensitivity >= 0.25f)) p->gyro_sensitivity = 0.25f;
    if (p->gyro_sensitivity > 4.0f) p->gyro_sensitivity = 4.0f;
    p->assist_tools = clampi(p->assist_tools, -1, 1);
    // Checked after all keys are read, because the path may come after the enable flag in the
    // file. An enabled patch with no path is turned off.
    p->rom_patch_enabled = (p->rom_patch_enabled != 0 && !p->rom_patch_path.empty()) ? 1 : 0;
}

// Removes every [Launcher] section and writes a fresh one at the end of the file. Comments and
// unknown keys inside the old section are not carried over, so a new profile field needs a line
// both here and in the loader.
void save_launcher_profile(const std::string& path, const LauncherProfile& p) {
    std::vector<std::string> lines, kept;
    if (!existing_lines(path, &lines, true)) {
        std::fprintf(stderr, "[vantor:launcher-profile] save path=\"%s\" written=0\n", path.c_str());
        return;
    }
    // Lines ahead of the first header belong to no section and are kept.
    bool dropping = false;
    for (const std::string& l : lines) {
        if (is_header(l)) {
            dropping = opens_section(l, "[Launcher]");
            if (!dropping) kept.push_back(l);
        } else if (!dropping) {
            kept.push_back(l);
        }
    }
    drop_trailing_empty(&kept);
    std::string out;
    for (const std::string& l : kept) out += l + "\n";
    if (!kept.empty()) out += "\n";
    auto kv = [&out](const char* k, const std::string& v) { out += std::string(k) + " = " + v + "\n"; };
    auto ki = [&kv](const char* k, int v) { kv(k, std::to_string(v)); };
    // A text value holding a line break would write further lines: such a value is refused.
    auto kt = [&kv](const char* k, const std::string& v) { kv(k, has_line_break(v) ? std::string() : v); };
    out += "[Launcher]\n";
    ki("scale", p.scale);
    ki("fullscreen", p.fullscreen);
    ki("linear_filter", p.linear_filter);
    ki("integer_scale", p.integer_scale);
    ki("scanlines", p.scanlines);
    ki("scanline_strength", p.scanline_strength);
    ki("sharp_filter", p.sharp_filter);
    ki("affine_filter", p.affine_filter);
    // The index is checked before the lookup because the caller's profile may not have passed
    // through the loader's range checks.
    kv("screen", kScreenModelNames[(p.screen >= 0 && p.screen <= 4) ? p.screen : 0]);
    ki("volume", p.volume);
    ki("player_source", p.player_source);
    kt("player_guid", p.player_guid);
    ki("skip_launcher", p.skip_launcher);
    ki("widescreen", p.widescreen);
    ki("aspect_index", p.aspect_index);
    ki("adaptive_view", p.adaptive_view);
    ki("netplay_view", p.netplay_view);
    kv("gyro_sensitivity", format_gyro(p.gyro_sensitivity));
    ki("assist_tools", p.assist_tools);
    ki("assist_fast_forward_multiplier", p.assist_fast_forward_multiplier);
    ki("assist_rewind_key", p.assist_rewind_key);
    ki("assist_fast_key", p.assist_fast_key);
    ki("assist_rewind_pad", p.assist_rewind_pad);
    ki("assist_fast_pad", p.assist_fast_pad);
    ki("rom_patch_enabled", p.rom_patch_enabled);
    kt("rom_patch_path", p.rom_patch_path);
    bool written = write_text_file(path, out);
    if (written) {
        std::fprintf(stderr, "[vantor:launcher-profile] save path=\"%s\" written=1 volume=%d fullscreen=%d\n",
                     path.c_str(), p.volume, p.fullscreen);
    } else {
        std::fprintf(stderr, "[vantor:launcher-profile] save path=\"%s\" written=0\n", path.c_str());
    }
}

void read_solar_settings(const std::string& path, SolarProfile* s) {
    bool readable = false;
    for_each_key(path, "[Solar]", &readable, [s](const std::string& k, const std::string& v) {
        // Any `source` other than exactly "manual" counts as live. Numbers are taken without a
        // range check.
        if (k == "zip") s->zip = v;
        else if (k == "country") s->country = v;
        else if (k == "source") s->manual = v == "manual" ? 1 : 0;
        else if (k == "manual_step") s->manual_step = to_int(v);
        else if (k == "full_sun") s->full_sun = to_int(v);
    });
}

// Gathers all [Solar] sections into one at the end of the file. Unlike the launcher save, it
// carries over keys it does not know, placing them after its own five.
void write_solar_settings(const std::string& path, const SolarProfile& s) {
    std::vector<std::string> lines, kept, extra;
    if (!existing_lines(path, &lines, true)) return;
    bool inside = false;
    for (const std::string& l : lines) {
        if (is_header(l)) {
            if (opens_section(l, "[Solar]")) {
                inside = true;
            } else {
                kept.push_back(l);
                inside = false;
            }
            continue;
        }
        if (!inside) {
            kept.push_back(l);
            continue;
        }
        // Blank lines and lines without '=' inside the section are dropped. A commented-out
        // setting such as "# zip = x" stays, since its key reads as "# zip".
        if (trim(l, false).empty() || l.find('=') == std::string::npos) continue;
        std::string k = key_of(trim_left(l));
        if (k == "zip" || k == "country" || k == "source" || k == "manual_step" || k == "full_sun") continue;
        extra.push_back(l);
    }
    drop_trailing_empty(&kept);
    std::string out;
    for (const std::string& l : kept) out += l + "\n";
    if (!kept.empty()) out += "\n";
    out += "[Solar]\n";
    out += "zip = " + (has_line_break(s.zip) ? std::string() : s.zip) + "\n";
    out += "country = " + (has_line_break(s.country) ? std::string() : s.country) + "\n";
    out += std::string("source = ") + (s.manual ? "manual" : "live") + "\n";
    out += "manual_step = " + std::to_string(s.manual_step) + "\n";
    out += "full_sun = " + std::to_string(s.full_sun) + "\n";
    for (const std::string& l : extra) out += l + "\n";
    write_text_file(path, out);
}

// Changes three keys in place and leaves the other lines in their order, so the rest of the
// [Launcher] section survives, comments included. An empty path does nothing.
void write_launcher_display_keys(const std::string& path, bool integer_scale, bool scanlines, int strength) {
    if (path.empty()) return;
    std::vector<std::string> lines;
    if (!existing_lines(path, &lines, false)) return;
    std::string out;
    bool inside = false, inserted = false;
    auto block = [&] {
        return "integer_scale = " + std::to_string(integer_scale ? 1 : 0) + "\nscanlines = " +
               std::to_string(scanlines ? 1 : 0) + "\nscanline_strength = " + std::to_string(strength) + "\n";
    };
    for (const std::string& l : lines) {
        if (is_header(l)) {
            inside = opens_section(l, "[Launcher]");
        } else if (inside) {
            std::string k = key_of(trim_left(l));
            // Old copies are skipped in every [Launcher] section; one left in a later section
            // would override the new value on load.
            if (k == "integer_scale" || k == "scanlines" || k == "scanline_strength") continue;
        }
        out += l + "\n";
        // The new keys go directly under the first matching header. The flag keeps a second
        // [Launcher] section from getting its own copy.
        if (!inserted && opens_section(l, "[Launcher]")) {
            out += block();
            inserted = true;
        }
    }
    // With no [Launcher] header found, or no file yet, the section is added at the end after a
    // blank line.
    if (!inserted) out += "\n[Launcher]\n" + block();
    write_text_file(path, out);
}

}  // namespace vantor::launcher
