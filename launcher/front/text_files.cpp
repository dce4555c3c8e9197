/*
 * Moves whole text files between disk and strings through the atomic-file helpers, whose error
 * text is dropped, so callers judge the outcome by the returned value alone.
 */
#include "front/text_files.h"

#include <span>

namespace vantor::launcher {

ReadStatus read_text_file(const std::string& path, std::string* text) {
    std::vector<uint8_t> bytes;
    std::string error;
    ReadStatus st = read_file(path, &bytes, &error, 64ull << 20);
    // The text is replaced whatever the status, so earlier content never survives a failed read.
    text->assign(bytes.begin(), bytes.end());
    return st;
}

bool write_text_file(const std::string& path, const std::string& text) {
    std::string error;
    return write_file_atomic(path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                             &error);
}

// "a\n\nb" gives "a", "" and "b"; a "\r" before the newline stays in its line.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

}  // namespace vantor::launcher
