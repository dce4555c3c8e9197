/*
 * Scans an INI file line by line and keeps the last replay_capture value found under
 * [Diagnostics]. Section and key names are matched exactly, including case.
 */
#include "persistence/files/replay_capture_setting.h"

#include <fstream>

namespace {
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    // Dropping '\r' lets files with CRLF line ends match too.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}
}  // namespace

std::optional<bool> read_replay_capture_setting(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::optional<bool> result;
    bool in_section = false;
    std::string raw;
    while (std::getline(in, raw)) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // Without a closing ']' the rest of the line is taken as the section name.
            in_section = trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)) == "Diagnostics";
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || !in_section) continue;
        // Comments after a value are not cut, so "0 ; off" is not "0" and reads as true.
        if (trim(line.substr(0, eq)) == "replay_capture") result = trim(line.substr(eq + 1)) != "0";
    }
    return result;
}
