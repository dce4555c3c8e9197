// Reading and replacing the binding files. Every binding file is read whole and replaced through
// a file written beside it and renamed over it, so a failed write never leaves half a file.
// Only a file that does not exist counts as missing: one that exists but cannot be read is
// reported as an error, and callers never rewrite it from defaults.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantor::launcher::controls {

enum class TextRead { ok, missing, error };

// Reads the whole file as bytes (no newline translation). Files above 16 MiB are an error.
TextRead read_text(const std::string& path, std::string* out);
// Replaces the file with `text` atomically; false when it could not be written, and false without
// writing when the file exists but cannot be read.
bool write_text(const std::string& path, const std::string& text);

// The file's lines split at line feeds, the carriage returns before a line feed (or at the very
// end) dropped; the empty piece after a final line feed is not a line.
std::vector<std::string> split_lines(std::string_view text);
// Every line followed by one line feed.
std::string join_lines(const std::vector<std::string>& lines);

inline bool is_blank_char(char c) { return c == ' ' || c == '\t'; }
inline bool is_space_char(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
// Without leading blanks and tabs.
std::string_view skip_blanks(std::string_view s);
// Without white space (blanks, tabs, CR, LF, VT, FF) at both ends / at the end.
std::string_view trim_space(std::string_view s);
std::string_view trim_space_end(std::string_view s);
bool ieq(std::string_view a, std::string_view b);
bool istarts(std::string_view s, std::string_view prefix);
std::string lower(std::string_view s);
// A line is cut to `limit` characters, as the readers of these files read lines.
std::string_view cut(std::string_view s, size_t limit);
// Bounded copy into a fixed field of `size` bytes (terminated; nothing for a null buffer).
void copy_field(char* out, size_t size, std::string_view text);
// A gamepad or profile name as the binding files may hold it: one holding a line break would add
// lines (sections) of its own to the file, so it is taken as no name at all ("").
const char* single_line_name(const char* name);
// Leading decimal number (optional sign), 0 without digits; saturates at the i32 range.
int leading_int(std::string_view s);

// The name of a "[name]" line: what follows '[' up to the first ']' (or the end of the line).
std::string_view section_name(std::string_view line);

// How the binding files' own readers walk them: every line cut to `limit` characters and
// trimmed; blank lines and lines starting with '#' or ';' skipped. `section(name)` is called for
// each "[name]" line and says whether the keys below it are read; `key(name, value)` gets each
// "name = value" line of such a section, the name trimmed and lowercased, the value trimmed.
template <typename Section, typename Key>
void walk_binding_lines(std::string_view text, size_t limit, Section section, Key key) {
    bool wanted = false;
    for (const std::string& raw : split_lines(text)) {
        const std::string_view line = trim_space(cut(raw, limit));
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            wanted = section(section_name(line));
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || !wanted) continue;
        key(lower(trim_space(line.substr(0, eq))), trim_space(line.substr(eq + 1)));
    }
}

// A line of "config.ini" as the runtime reads it: without leading blanks and tabs, without
// trailing blanks, tabs and carriage returns.
std::string_view config_line(std::string_view raw);
// How the runtime walks "config.ini": lines starting with '#' (and with `semicolon_comments`
// also ';') skipped; `section(name)` for each "[name]" line says whether its keys are read;
// `key(name, value)` gets each "name=value" line of such a section, the name without trailing
// blanks and tabs, the value as written after '='; it returns false to end the walk.
template <typename Section, typename Key>
void walk_config_lines(std::string_view text, bool semicolon_comments, Section section, Key key) {
    bool wanted = false;
    for (const std::string& raw : split_lines(text)) {
        const std::string_view line = config_line(raw);
        if (line.empty() || line[0] == '#' || (semicolon_comments && line[0] == ';')) continue;
        if (line[0] == '[') {
            wanted = section(section_name(line));
            continue;
        }
        if (!wanted) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view name = line.substr(0, eq);
        while (!name.empty() && is_blank_char(name.back())) name.remove_suffix(1);
        if (!key(name, line.substr(eq + 1))) return;
    }
}

}  // namespace vantor::launcher::controls
