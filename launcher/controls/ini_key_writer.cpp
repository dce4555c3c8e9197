/*
 * Sets one key in one section of an INI text. ini_write_key checks its arguments, reads the file,
 * passes the text through ini_set_key_text and writes the result back. The text function does no
 * file access itself: it takes the first section with the given name and tries an active line,
 * then a commented-out one, then an insertion. No state is kept between calls, so each write
 * starts from the file's present content.
 */
#include "controls/ini_key_writer.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "controls/file_text.h"
#include "model/launcher_shell.h"

namespace vantor::launcher {
namespace controls {
namespace {

// Limits the whole "key = value" line, not the value alone.
constexpr size_t kEntryMax = 767;
constexpr size_t kSectionMax = 95;

bool has_line_break(const char* s) { return s && (std::strchr(s, '\r') || std::strchr(s, '\n')); }

// The section name of a header line, or false when the line is not one.
bool header_name(std::string_view line, std::string_view* name) {
    std::string_view s = skip_blanks(line);
    if (s.empty() || s[0] != '[') return false;
    s.remove_prefix(1);
    // An unclosed header still counts: "[KeyMap" opens the section KeyMap.
    size_t close = s.find(']');
    *name = close == std::string_view::npos ? s : s.substr(0, close);
    return true;
}

// After the key (case-insensitive over its length), blanks or tabs and then '='.
bool key_then_equals(std::string_view s, std::string_view key) {
    // Requiring '=' after the key keeps "Turbo" from matching "TurboToggle = F9".
    if (!istarts(s, key)) return false;
    s = skip_blanks(s.substr(key.size()));
    return !s.empty() && s[0] == '=';
}

bool is_blank_line(std::string_view s) { return skip_blanks(s).empty(); }

}  // namespace

// A null value is allowed and is written as an empty one.
bool ini_write_args_ok(const char* section, const char* key, const char* value) {
    return section && key && !has_line_break(section) && !has_line_break(key) && !has_line_break(value);
}

std::string ini_set_key_text(const std::string& text, const char* section_arg, const char* key_arg,
                             const char* value_arg) {
    const std::string_view key(key_arg ? key_arg : "");
    const std::string_view section = cut(section_arg ? section_arg : "", kSectionMax);
    std::string entry = std::string(key) + " = " + (value_arg ? value_arg : "");
    if (entry.size() > kEntryMax) entry.resize(kEntryMax);
    const std::string header = "[" + std::string(section) + "]";

    std::vector<std::string> lines = split_lines(text);
    // The line count serves as "section not found".
    size_t head = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view name;
        if (header_name(lines[i], &name) && ieq(name, section)) {
            head = i;
            break;
        }
    }
    if (head == lines.size()) {
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.push_back(header);
        lines.push_back(entry);
        return join_lines(lines);
    }
    size_t end = head + 1;
    for (std::string_view name; end < lines.size() && !header_name(lines[end], &name);) ++end;

    // Active lines are tried first, so a commented example standing above the real line is not
    // revived in its place.
    for (size_t i = head + 1; i < end; ++i) {
        std::string_view s = skip_blanks(lines[i]);
        if (!s.empty() && s[0] == '#') continue;
        if (key_then_equals(s, key)) {
            lines[i] = entry;
            return join_lines(lines);
        }
    }
    for (size_t i = head + 1; i < end; ++i) {
        std::string_view s = skip_blanks(lines[i]);
        if (!s.empty() && s[0] == '#') s = skip_blanks(s.substr(1));
        if (key_then_equals(s, key)) {
            lines[i] = entry;
            return join_lines(lines);
        }
    }
    // Inserts after the section's last non-blank line, keeping the blank lines before the next
    // header. With the header at 0, entries at 1 and 2, a blank at 3 and the next header at 4, at
    // becomes 3.
    size_t at = head + 1;
    for (size_t i = end; i > head + 1; --i) {
        if (!is_blank_line(lines[i - 1])) {
            at = i;
            break;
        }
    }
    lines.insert(lines.begin() + long(at), entry);
    return join_lines(lines);
}

}  // namespace controls

// Replaces the launcher model's stand-in. A file that exists but cannot be read is left alone:
// writing the one key over it would lose everything else it holds.
void ini_write_key(const char* path, const char* section, const char* key, const char* value) {
    if (!path || !*path || !controls::ini_write_args_ok(section, key, value)) return;
    std::string text;
    // A missing file goes on with empty text, so the first write creates it.
    if (controls::read_text(path, &text) == controls::TextRead::error) return;
    controls::write_text(path, controls::ini_set_key_text(text, section, key, value));
}

}  // namespace vantor::launcher
