// Shared by the window tests: present, let the X server catch up, read the window back.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/host_window.h"
#include "host/host_window_impl.h"
#include "xcapture.h"

namespace vantor::testing {

inline xcapture::Capture present_and_capture(HostWindow& w, const uint8_t* pixels, int iw = 0, int ih = 0,
                                             const char* title = "vantor-test") {
    xcapture::Capture c;
    for (int i = 0; i < 3; ++i) {
        w.present(pixels, iw, ih);
        SDL_PumpEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    std::string error;
    EXPECT_TRUE(xcapture::capture_window(nullptr, title, false, 3000, &c, &error)) << error;
    return c;
}

// Number of pixels in the region that differ from `want` (RGB24 of want_w columns), with the
// first difference described.
inline size_t mismatches(const xcapture::Capture& c, const std::vector<uint8_t>& want, int want_w, int want_h,
                         int ox, int oy, std::string* first) {
    size_t n = 0;
    for (int y = 0; y < want_h; ++y)
        for (int x = 0; x < want_w; ++x) {
            const uint8_t* p = &want[(size_t(y) * want_w + x) * 3];
            const int cx = ox + x, cy = oy + y;
            if (cx >= c.width || cy >= c.height) {
                ++n;
                continue;
            }
            if (c.r(cx, cy) != p[0] || c.g(cx, cy) != p[1] || c.b(cx, cy) != p[2]) {
                if (n == 0 && first)
                    *first = "at " + std::to_string(x) + "," + std::to_string(y) + ": got " + std::to_string(c.r(cx, cy)) +
                             "," + std::to_string(c.g(cx, cy)) + "," + std::to_string(c.b(cx, cy)) + " want " +
                             std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
                ++n;
            }
        }
    return n;
}

}  // namespace vantor::testing
