// xcapture: saves the window with a given title as PNG, read back through the X server.
//   xcapture [--display :N] [--prefix] [--timeout-ms N] [--delay-ms N] TITLE OUT.png
//   xcapture --compare CAPTURE.png PICTURE.png SCALE
//     compares a capture with a picture enlarged by nearest (SCALE x SCALE blocks), pixel by
//     pixel, and prints the match; exit status 0 only when every pixel matches.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "xcapture.h"

namespace {

// Returns 2 when a picture cannot be read, 1 when size or pixels differ and 0 for an exact match,
// so a script can tell a bad path from a bad capture.
int compare(const char* capture_path, const char* picture_path, int scale) {
    vantor::xcapture::Capture cap, pic;
    if (!vantor::xcapture::read_png(capture_path, &cap) || !vantor::xcapture::read_png(picture_path, &pic)) {
        std::fprintf(stderr, "xcapture: cannot read %s or %s\n", capture_path, picture_path);
        return 2;
    }
    // Must come before the loops, which divide by scale and index the picture with the result. A
    // 240x160 picture at scale 3 needs a capture of exactly 720x480.
    if (scale < 1 || cap.width != pic.width * scale || cap.height != pic.height * scale) {
        std::printf("pixel_match=0 reason=size capture=%dx%d picture=%dx%d scale=%d\n", cap.width, cap.height, pic.width,
                    pic.height, scale);
        return 1;
    }
    size_t differ = 0;
    int fx = -1, fy = -1;
    for (int y = 0; y < cap.height; ++y)
        for (int x = 0; x < cap.width; ++x) {
            // Integer division maps each block back to its source pixel: at scale 3, x from 0 to 2
            // reads column 0 and x from 3 to 5 reads column 1.
            const int px = x / scale, py = y / scale;
            if (cap.r(x, y) != pic.r(px, py) || cap.g(x, y) != pic.g(px, py) || cap.b(x, y) != pic.b(px, py)) {
                // The scan goes row by row, so the position kept is the leftmost difference in the
                // topmost row that has one.
                if (!differ) {
                    fx = x;
                    fy = y;
                }
                ++differ;
            }
        }
    const size_t total = size_t(cap.width) * cap.height;
    std::printf("pixel_match=%d pixels=%zu differing=%zu size=%dx%d scale=%d", differ == 0 ? 1 : 0, total, differ,
                cap.width, cap.height, scale);
    if (differ) std::printf(" first=%d,%d", fx, fy);
    std::printf("\n");
    return differ == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && !std::strcmp(argv[1], "--compare")) return compare(argv[2], argv[3], std::atoi(argv[4]));
    // Left null without --display, which makes Xlib use the DISPLAY environment variable.
    const char* display = nullptr;
    bool prefix = false;
    int timeout = 5000, delay = 0;
    int i = 1;
    // Stops at the first argument without a leading --, at an unknown option or at one lacking its
    // value. What is left must then be exactly the title and the output path.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        if (!std::strcmp(argv[i], "--display") && i + 1 < argc) display = argv[++i];
        else if (!std::strcmp(argv[i], "--prefix")) prefix = true;
        else if (!std::strcmp(argv[i], "--timeout-ms") && i + 1 < argc) timeout = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--delay-ms") && i + 1 < argc) delay = std::atoi(argv[++i]);
        else break;
    }
    if (argc - i != 2) {
        std::fprintf(stderr, "usage: xcapture [--display :N] [--prefix] [--timeout-ms N] [--delay-ms N] TITLE OUT.png\n");
        return 2;
    }
    // This wait comes before the search for the window and does not use up its timeout.
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    vantor::xcapture::Capture c;
    std::string error;
    if (!vantor::xcapture::capture_window(display, argv[i], prefix, timeout, &c, &error)) {
        std::fprintf(stderr, "xcapture: %s\n", error.c_str());
        return 1;
    }
    if (!vantor::xcapture::write_png(argv[i + 1], c)) {
        std::fprintf(stderr, "xcapture: cannot write %s\n", argv[i + 1]);
        return 1;
    }
    std::printf("captured %dx%d -> %s\n", c.width, c.height, argv[i + 1]);
    return 0;
}
