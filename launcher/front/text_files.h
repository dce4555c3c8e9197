// Whole-file text reading and atomic rewriting for the launcher's settings files.
#pragma once

#include <string>
#include <vector>

#include "common/atomic_file.h"

namespace vantor::launcher {

// ok, missing (the file does not exist), or error (it exists but cannot be read).
ReadStatus read_text_file(const std::string& path, std::string* text);
// Writes the text in place of the file: a temporary beside it, fsync, rename, folder fsync.
bool write_text_file(const std::string& path, const std::string& text);
// Lines split at "\n"; a final line without "\n" counts, a trailing "\n" adds none.
std::vector<std::string> split_lines(const std::string& text);

}  // namespace vantor::launcher
