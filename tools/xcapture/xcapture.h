// Reads a window back through the X server: the top-level window found by its title, its
// pixels by XGetImage. Used by the window tests and by the `xcapture` tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantor::xcapture {

struct Capture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // RGB24, rows top to bottom
    uint8_t r(int x, int y) const { return rgb[(size_t(y) * width + x) * 3]; }
    uint8_t g(int x, int y) const { return rgb[(size_t(y) * width + x) * 3 + 1]; }
    uint8_t b(int x, int y) const { return rgb[(size_t(y) * width + x) * 3 + 2]; }
};

// Waits up to `timeout_ms` for a mapped window whose title equals `title` (or begins with it,
// when `prefix`) on `display_name` (null: $DISPLAY) and captures it.
bool capture_window(const char* display_name, const std::string& title, bool prefix, int timeout_ms, Capture* out,
                    std::string* error);

// Asks the window to close as a window manager would (WM_DELETE_WINDOW).
bool close_window(const char* display_name, const std::string& title, bool prefix, int timeout_ms, std::string* error);

bool write_png(const std::string& path, const Capture& c);
bool read_png(const std::string& path, Capture* out);

}  // namespace vantor::xcapture
