// Suspend-point marker: the frame of the suspend point and a status text of the cartridge save
// file, so a suspend point is resumed only while the save file is exactly as it was then.
#pragma once

#include <cstdint>
#include <string>

namespace vantor {

// "disabled" for an empty path, "missing" when nothing exists there, the file's bytes when it
// is readable and at most 16 MiB, else empty (an empty text never matches).
std::string read_text_or_status(const std::string& save_path);
bool write_marker_file(const std::string& marker_path, const std::string& save_path, uint64_t frame);
bool suspend_marker_matches(const std::string& marker_path, const std::string& save_path);

}  // namespace vantor
