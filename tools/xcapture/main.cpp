// xcapture: saves the window with a given title as PNG, read back through the X server.
//   xcapture [--display :N] [--prefix] [--timeout-ms N] [--delay-ms N] TITLE OUT.png
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "xcapture.h"

int main(int argc, char** argv) {
    const char* display = nullptr;
    bool prefix = false;
    int timeout = 5000, delay = 0;
    int i = 1;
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
