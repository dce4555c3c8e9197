// The window capture while windows come and go on the display (a program creates its window anew
// for its renderer): a window gone between the tree query and the read of its title is passed
// over, and the capture goes on (Xlib's default error handler would end the process).
#include <gtest/gtest.h>
// After GoogleTest: Xlib defines Bool and None as macros.
#include <X11/Xlib.h>

#include <atomic>
#include <string>
#include <thread>

#include "xcapture.h"

namespace {

TEST(WindowCapture, WindowsGoingAwayDuringTheSearchArePassedOver) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window keep = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 32, 24, 0, 0, 0xFF0000);
    XStoreName(d, keep, "vantor-capture-keep");
    XMapWindow(d, keep);
    XSync(d, False);

    std::atomic<bool> stop{false};
    std::thread churn([&stop] {
        Display* c = XOpenDisplay(nullptr);
        if (!c) return;
        while (!stop.load()) {
            Window w[16];
            for (Window& x : w) {
                x = XCreateSimpleWindow(c, DefaultRootWindow(c), 40, 0, 8, 8, 0, 0, 0);
                XStoreName(c, x, "vantor-capture-churn");
                XMapWindow(c, x);
            }
            XFlush(c);
            for (Window& x : w) XDestroyWindow(c, x);
            XFlush(c);
        }
        XCloseDisplay(c);
    });
    int found = 0, closed_absent = 0;
    vantor::xcapture::Capture shot;
    for (int i = 0; i < 150; ++i) {
        std::string error;
        found += vantor::xcapture::capture_window(nullptr, "vantor-capture-keep", false, 2000, &shot, &error);
        closed_absent += !vantor::xcapture::close_window(nullptr, "vantor-capture-none", false, 0, &error);
    }
    stop.store(true);
    churn.join();
    EXPECT_EQ(found, 150);
    EXPECT_EQ(closed_absent, 150);
    ASSERT_EQ(shot.width, 32);
    ASSERT_EQ(shot.height, 24);
    EXPECT_EQ(shot.r(16, 12), 255);
    EXPECT_EQ(shot.g(16, 12), 0);
    XDestroyWindow(d, keep);
    XCloseDisplay(d);
}

}  // namespace
