// The test display's server goes with the test process, however that ends: a server left behind
// would keep its display and hold the test's output open, so that CTest would wait for it until
// the test's time was up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "xvfb_display.h"

namespace {

TEST(TestDisplay, ServerEndsWithAProcessThatExitsWithoutStoppingIt) {
    int out[2], name[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe2(name, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As a test process whose output CTest reads: standard output and error on the pipe.
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        close(name[0]);
        vantor::testing::XvfbDisplay* display = new vantor::testing::XvfbDisplay;  // never stopped
        std::string error;
        const std::string said = display->start(&error) ? display->name() : "";
        (void)!write(name[1], said.data(), said.size());
        close(name[1]);
        _exit(1);
    }
    close(out[1]);
    close(name[1]);
    char buf[32] = {};
    const ssize_t n = read(name[0], buf, sizeof buf - 1);
    close(name[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_GT(n, 1) << "the child's display did not start";
    const std::string socket = "/tmp/.X11-unix/X" + std::string(buf + 1);

    // The output pipe ends once the child has gone, and the server's socket goes with the server.
    pollfd p{out[0], POLLIN, 0};
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        if (poll(&p, 1, 200) > 0) {
            char c[256];
            ended = read(out[0], c, sizeof c) <= 0;
        }
    }
    close(out[0]);
    EXPECT_TRUE(ended) << "something of the child's still holds its output";
    struct stat st;
    bool gone = false;
    while (!(gone = stat(socket.c_str(), &st) != 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(gone) << socket << " is still there: the child's server did not end";
}

}  // namespace
