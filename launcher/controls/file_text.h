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

}  // namespace vantor::launcher::controls
