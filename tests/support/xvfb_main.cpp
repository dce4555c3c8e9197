// Test entry for window tests: one private Xvfb for the process, SDL's dummy audio driver.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xvfb_display.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing |= std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    if (::testing::GTEST_FLAG(list_tests)) listing = true;
    vantor::testing::XvfbDisplay display;
    if (!listing) {
        std::string error;
        if (!display.start(&error)) {
            std::fprintf(stderr, "xvfb: %s\n", error.c_str());
            return 1;
        }
        setenv("SDL_AUDIODRIVER", "dummy", 0);
    }
    const int rc = RUN_ALL_TESTS();
    display.stop();
    return rc;
}
