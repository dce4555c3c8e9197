// Test entry for window tests: one private Xvfb for the process, SDL's dummy audio driver.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xvfb_display.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The GL driver's worker threads are still winding down when the process exits, and the leak
// checker's thread-suspending pass at exit can fault on a thread that is half gone (seen on a
// loaded host as "Tracer caught signal 11" after every test had passed). Window test processes
// therefore skip the exit-time leak check; address and undefined-behaviour checks stay on, and
// the non-window tests keep the leak check.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif
#endif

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
