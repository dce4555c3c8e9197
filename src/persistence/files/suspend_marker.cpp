/*
 * Ties a suspend point to the cartridge save by storing a frame number and the save's status text,
 * then comparing that text with a fresh one later. Writer and checker take the text from the same
 * function, so a change to its form makes existing markers stop matching.
 */
#include "persistence/files/suspend_marker.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/atomic_file.h"

namespace vantor {

std::string read_text_or_status(const std::string& save_path) {
    if (save_path.empty()) return "disabled";
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::file_status st = fs::status(save_path, ec);
    // Tested before ec, because a missing file can set ec as well and must still count as
    // "missing".
    if (st.type() == fs::file_type::not_found) return "missing";
    if (ec) return {};
    if (st.type() == fs::file_type::none) return "missing";
    std::vector<uint8_t> bytes;
    std::string error;
    if (read_file(save_path, &bytes, &error, 0x1000000) != ReadStatus::ok) return {};
    return std::string(bytes.begin(), bytes.end());
}

bool write_marker_file(const std::string& marker_path, const std::string& save_path, uint64_t frame) {
    std::string text = read_text_or_status(save_path);
    // An existing save of zero bytes also gives an empty text, so no marker is written for it.
    if (text.empty()) return false;
    // Written beside and renamed over: a run killed mid-write keeps the previous marker (or none),
    // never an empty one that names no save.
    const std::string body = std::to_string(frame) + '\n' + text + '\n';
    std::string error;
    return write_file_atomic(std::filesystem::u8path(marker_path),
                             std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size()),
                             &error);
}

bool suspend_marker_matches(const std::string& marker_path, const std::string& save_path) {
    std::ifstream in(marker_path, std::ios::binary);
    if (!in) return false;
    unsigned long long frame = 0;
    if (!(in >> frame)) return false;
    if (in.get() != '\n') return false;
    std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Removes just the line feed the writer added, so a save that itself ends in a line feed keeps
    // its own.
    if (!stored.empty() && stored.back() == '\n') stored.pop_back();
    std::string current = read_text_or_status(save_path);
    return !current.empty() && stored == current;
}

}  // namespace vantor
