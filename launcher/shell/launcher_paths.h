// Where the launcher's UTF-8 path texts meet the file system. On Linux the native form is UTF-8
// already, so the conversions only validate: text that is not UTF-8 raises the standard
// filesystem error (illegal byte sequence) from the throwing forms; the `_or_empty` and
// `display_` forms never throw, for callers inside a draw call.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantor::launcher {

// Longest path text the launcher carries (bytes, without the NUL); longer paths are refused,
// never cut.
constexpr size_t kLauncherPathMax = 4095;

// The text made absolute against the program's folder (asked of SDL once per process).
std::string resolve_app_relative_path(const char* text);
// Test seam: the base folder in place of SDL's answer (null: ask SDL again).
void launcher_set_base_path_for_tests(const char* base);

std::filesystem::path path_from_utf8_cstr(const char* text);
std::string wide_to_utf8(size_t length, const char* native);
std::string path_generic_utf8(const std::filesystem::path& path);

bool utf8_valid(std::string_view text);
// The text with every byte that does not start a whole UTF-8 sequence shown as U+FFFD.
std::string utf8_display(std::string_view text);
// The path's text when it is valid UTF-8, else empty (sets *ok false when given).
std::string path_utf8_or_empty(const std::filesystem::path& path, bool* ok = nullptr);
// Length of the longest prefix of `text` (at most `limit` bytes) that ends on a character boundary.
size_t utf8_fit_prefix(std::string_view text, size_t limit);

}  // namespace vantor::launcher
