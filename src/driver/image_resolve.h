// Image resolution and verification: read an image whole, test it against an expected size,
// SHA-1 and CRC-32, and when the given file is missing or wrong fall back to the path remembered
// beside the program, then to an open-file dialog (never in a non-interactive run).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vantor {

struct ImageRequest {
    std::string label;
    std::vector<std::pair<std::string, std::string>> filters;  // description, pattern
    std::string picker_title;
    std::string remembered_path_file;
    uint64_t expected_size = 0;
    std::string expected_sha1;
    uint32_t expected_crc32 = 0;
    bool strict = false;
    bool remember = false;
};

struct ImageResolveResult {
    bool ok = false;
    std::string path;
    std::vector<uint8_t> bytes;
    std::string sha1_hex;
    uint32_t crc32 = 0;
    std::string warning;
    std::string error;
    // Set when a given path was passed over for the remembered image: that path and why
    // ("is missing", or "refused (<first line of its error>)").
    std::string passed_over_path, passed_over_reason;
};

// The open-file dialog and message boxes. The default implementation uses zenity (spawned
// without a shell) when a display exists and the run is interactive; otherwise the picker
// cancels at once and boxes only print.
struct ImageDialogs {
    std::function<bool(const ImageRequest& request, std::string& chosen)> pick_file;
    // False when pick_file cannot put a dialog on screen (not interactive, no display, no zenity
    // on PATH): a missing image then says that no dialog was shown, not that one was cancelled.
    bool can_show = true;
    std::function<void(const std::string& caption, const std::string& text, bool error)> message_box;
};
ImageDialogs default_image_dialogs(bool interactive);

// The largest file read as an image: far over the largest cartridge (32 MiB), so a wrong path
// (a device, a huge file) is refused before anything is allocated.
constexpr uint64_t kMaxImageFileBytes = 0x4000000;

std::vector<uint8_t> read_file_binary(const std::string& path, std::string* error);
ImageResolveResult verify_image_file(const std::string& path, const ImageRequest& request);
ImageResolveResult check_image_path(const std::string& path, const ImageRequest& request);
ImageResolveResult resolve_required_image(const std::string& given, const ImageRequest& request,
                                          const std::string& base_path, const ImageDialogs& dialogs);
void remember_image_path(const std::string& cfg_location, const std::string& image_path);
// The one line that says a given path gave way to the remembered image (empty when none did):
// "<label>: \"<given>\" <reason>; using the remembered image \"<path>\" (<cfg file>) instead".
std::string image_fallback_notice(const ImageRequest& request, const ImageResolveResult& result);
// Rewrites a remembered-path file ("rom.cfg", "bios.cfg") as one line.
void write_cfg_path(const std::string& cfg_location, const std::string& image_path);

}  // namespace vantor
