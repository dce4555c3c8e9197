/*
 * Reads touch and audio settings out of INI-style text and rewrites three display keys in it. Both
 * entry points load the whole file into a byte buffer, cut it with split_lines and work on string
 * views into that buffer, so the buffer has to outlive the views. The reader fills the caller's
 * struct and marks what it found. The writer copies lines to a new string, drops the old keys,
 * adds the new ones and hands the result to an atomic write.
 */
#include "host/window_prefs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "common/atomic_file.h"

namespace vantor {
namespace {

constexpr size_t kMaxLine = 511;
constexpr uint64_t kMaxConfigBytes = 16u << 20;

bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Text made up entirely of characters from set comes back empty. The result points into s and
// lives no longer than the text behind it.
std::string_view trim(std::string_view s, const char* set) {
    const size_t b = s.find_first_not_of(set);
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(set);
    return s.substr(b, e - b + 1);
}

// Splits text into lines (without their line ends).
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        lines.push_back(text.substr(pos, nl - pos));
        // Stepping past the line end means "a\nb\n" gives two lines and no empty third. Text
        // without a final newline still yields its last line, because nl was set to the text size.
        pos = nl + 1;
    }
    return lines;
}

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace

// Fields whose keys are absent keep the caller's values; when a key is repeated, the last line
// wins.
void read_touch_audio_prefs(const std::string& config_path, TouchAudioPrefs* prefs) {
    if (!prefs || config_path.empty()) return;
    std::vector<uint8_t> bytes;
    std::string error;
    if (read_file(config_path, &bytes, &error, kMaxConfigBytes) != ReadStatus::ok) return;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string_view section;
    for (std::string_view raw : split_lines(text)) {
        if (raw.size() > kMaxLine) continue;                     // over-long: skipped whole
        if (raw.find('\0') != std::string_view::npos) continue;  // junk
        std::string_view line = trim(raw, " \t\r\n");
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // For "[Touch]" close is 6, so the five characters from index 1 give "Touch". Without
            // a "]" the rest of the line is the name.
            section = line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1);
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, eq), " \t");
        std::string_view value = line.substr(eq + 1);
        const size_t hash = value.find('#');
        if (hash != std::string_view::npos) value = value.substr(0, hash);
        // The copy supplies the terminating zero that atoi and atof need and a view lacks. Text
        // such as "yes" converts to 0, and the saved flag is set all the same.
        const std::string v(trim(value, " \t"));
        if (iequal(section, "Touch")) {
            if (iequal(key, "pad_visible")) {
                prefs->pad_visible = std::atoi(v.c_str());
                prefs->pad_visible_saved = true;
            } else if (iequal(key, "toggle_x")) {
                prefs->toggle_x = clamp01(float(std::atof(v.c_str())));
                prefs->toggle_x_saved = prefs->toggle_saved = true;
            } else if (iequal(key, "toggle_y")) {
                prefs->toggle_y = clamp01(float(std::atof(v.c_str())));
                prefs->toggle_y_saved = prefs->toggle_saved = true;
            }
        } else if (iequal(section, "Audio") && iequal(key, "enhanced")) {
            prefs->enhanced = std::atoi(v.c_str()) != 0;
            prefs->enhanced_saved = true;
        }
    }
}

bool write_launcher_display_keys(const std::string& config_path, bool integer_scale, bool scanlines,
                                 int scanline_strength) {
    if (config_path.empty()) return false;
    std::vector<uint8_t> bytes;
    std::string error;
    const ReadStatus status = read_file(config_path, &bytes, &error, kMaxConfigBytes);
    // Stops before anything is written: output built from an unread file would lose all its other
    // lines.
    if (status == ReadStatus::error) {
        std::fprintf(stderr, "host_window: display settings not saved: cannot read %s: %s\n", config_path.c_str(),
                     error.c_str());
        std::fflush(stderr);
        return false;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::string keys[3] = {"integer_scale = " + std::to_string(integer_scale ? 1 : 0),
                                 "scanlines = " + std::to_string(scanlines ? 1 : 0),
                                 "scanline_strength = " + std::to_string(scanline_strength)};
    std::string out;
    // The new text adds at most 75 bytes for the header and the three keys, even with an
    // 11-character strength, so 96 spare bytes avoid a regrowth.
    out.reserve(bytes.size() + 96);
    bool in_launcher = false, had_launcher = false, inserted = false;
    auto insert_keys = [&] {
        for (const std::string& k : keys) out += k + "\n";
        inserted = true;
    };
    for (std::string_view raw : split_lines(text)) {
        const std::string_view line = trim(raw, " \t\r");
        if (!line.empty() && line[0] == '[') {
            // The next header ends [Launcher], so the keys go in just before it. The inserted flag
            // keeps a second [Launcher] section from getting them again, though old keys are
            // dropped there too.
            if (in_launcher && !inserted) insert_keys();
            const size_t close = line.find(']');
            const std::string_view name = line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1);
            in_launcher = iequal(trim(name, " \t"), "Launcher");
            if (in_launcher) had_launcher = true;
            out.append(raw);
            out += '\n';
            continue;
        }
        if (in_launcher) {
            const size_t eq = line.find('=');
            if (eq != std::string_view::npos && line[0] != '#' && line[0] != ';') {
                const std::string_view key = trim(line.substr(0, eq), " \t");
                if (iequal(key, "integer_scale") || iequal(key, "scanlines") || iequal(key, "scanline_strength"))
                    continue;  // replaced
            }
        }
        // Copies raw rather than the trimmed line, so indentation and a '\r' survive.
        out.append(raw);
        out += '\n';
    }
    // Covers [Launcher] as the last section, where no later header triggered the insertion.
    if (in_launcher && !inserted) insert_keys();
    if (!had_launcher) {
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += "[Launcher]\n";
        insert_keys();
    }
    const auto* data = reinterpret_cast<const uint8_t*>(out.data());
    return write_file_atomic(config_path, std::span<const uint8_t>(data, out.size()), &error);
}

}  // namespace vantor
