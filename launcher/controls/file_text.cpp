/*
 * Loads a text file into one string, cuts it into lines, trims and compares pieces of those lines,
 * and joins lines back into text for an atomic replace. An edit runs read_text, split_lines,
 * join_lines, write_text, and must stop when the read reports an error. The helpers that return a
 * string_view copy nothing: the result points into the caller's characters, which must outlive it.
 * No state is kept between calls.
 */
#include "controls/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/atomic_file.h"

namespace vantor::launcher::controls {

TextRead read_text(const std::string& path, std::string* out) {
    // Cleared before the read, so a missing file leaves empty text that a merge can build a new
    // file from.
    out->clear();
    std::vector<uint8_t> bytes;
    std::string error;
    switch (read_file(path, &bytes, &error, 16u << 20)) {
        case ReadStatus::ok: out->assign(bytes.begin(), bytes.end()); return TextRead::ok;
        case ReadStatus::missing: return TextRead::missing;
        default: return TextRead::error;
    }
}

bool write_text(const std::string& path, const std::string& text) {
    // A file that exists but cannot be read may hold what the player wrote: never replace it.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        // A directory or device at this path is refused, as it cannot be replaced like a file.
        if (!S_ISREG(st.st_mode)) return false;
        // Opened only to prove that the present content is readable; nothing is read from it.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        ::close(fd);
    } else if (errno != ENOENT) {
        // Only ENOENT proves there is no file. On any other failure, such as a directory that may
        // not be searched, a file could still be there.
        return false;
    }
    std::string error;
    return write_file_atomic(path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                             &error);
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        const size_t end = nl == std::string_view::npos ? text.size() : nl;
        // Every carriage return before the line end goes: a line read as "x\r" would be written
        // "x\r\n" and lose its CR only on the next write, so each write would change it again.
        size_t stop = end;
        while (stop > start && text[stop - 1] == '\r') --stop;
        lines.emplace_back(text.substr(start, stop - start));
        // The last piece had no line feed. Text that ends in one leaves through the loop condition
        // instead, so "a\n" gives one line and "a\n\nb" gives three.
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        out += l;
        out += '\n';
    }
    return out;
}

std::string_view skip_blanks(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && is_blank_char(s[i])) ++i;
    return s.substr(i);
}
std::string_view trim_space_end(std::string_view s) {
    size_t e = s.size();
    while (e > 0 && is_space_char(s[e - 1])) --e;
    return s.substr(0, e);
}
std::string_view trim_space(std::string_view s) {
    size_t b = 0;
    while (b < s.size() && is_space_char(s[b])) ++b;
    return trim_space_end(s.substr(b));
}
// Folds ASCII letters only, whatever the locale; bytes of UTF-8 sequences pass unchanged.
static char lower_char(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
bool ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower_char(a[i]) != lower_char(b[i])) return false;
    return true;
}
bool istarts(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ieq(s.substr(0, prefix.size()), prefix);
}
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower_char(c);
    return out;
}
std::string_view cut(std::string_view s, size_t limit) { return s.size() > limit ? s.substr(0, limit) : s; }
void copy_field(char* out, size_t size, std::string_view text) {
    if (!out || size == 0) return;
    // One byte is kept for the terminator: "hello" in a field of 4 becomes "hel" and a zero. The
    // size check above keeps size - 1 from wrapping.
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}
const char* single_line_name(const char* name) {
    if (!name) return "";
    return (std::strchr(name, '\n') || std::strchr(name, '\r')) ? "" : name;
}

int leading_int(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && is_blank_char(s[i])) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    int64_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + (s[i++] - '0');
        // Clamped at each digit so that a long run cannot overflow v. The limit is one above
        // INT_MAX because "-2147483648" needs that magnitude; without a minus sign it comes down
        // to INT_MAX below.
        if (v > int64_t(INT_MAX) + 1) v = int64_t(INT_MAX) + 1;
    }
    if (neg) v = -v;
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    return int(v);
}

std::string_view section_name(std::string_view line) {
    // The line must not be empty, as substr(1) would throw; the walkers skip empty lines first.
    const std::string_view name = line.substr(1);
    return name.substr(0, name.find(']'));
}

std::string_view config_line(std::string_view raw) {
    std::string_view line = skip_blanks(raw);
    size_t e = line.size();
    while (e > 0 && (line[e - 1] == ' ' || line[e - 1] == '\t' || line[e - 1] == '\r')) --e;
    return line.substr(0, e);
}

}  // namespace vantor::launcher::controls
