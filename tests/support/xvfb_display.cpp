#include "xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace vantor::testing {

namespace {

// Waits up to `ms` for the child to end and reaps it; false when it is still running.
bool reap_within(pid_t pid, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || r < 0) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

bool XvfbDisplay::start(std::string* error, int width, int height, int dpi) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        if (error) *error = "pipe failed";
        return false;
    }
    // The server is given descriptor 3 for its number and nothing else of this process's.
    const std::string fd_text = "3";
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string dpi_text = std::to_string(dpi);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd_text, "-screen", "0", screen, "-dpi", dpi_text,
                                     "-nolisten", "tcp", "-noreset", "+extension", "GLX"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    // Started by fork and exec (no shell) rather than posix_spawn, to ask for SIGTERM when this
    // process ends in whatever way: a server left behind would hold on to its display and, were
    // it given the test's output, keep CTest waiting for the end of that output until the
    // test's time is up.
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(fds[1], 3) != 3) _exit(127);
        fcntl(3, F_SETFD, 0);  // kept across exec (dup2 onto itself would not clear the flag)
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        close_range(4, ~0u, 0);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        pid_ = -1;
        if (error) *error = "cannot start Xvfb";
        return false;
    }
    // The server writes its display number once it accepts connections.
    std::string number;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buf[16];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n && !ended; ++i) {
            if (buf[i] == '\n')
                ended = true;
            else
                number += buf[i];
        }
    }
    close(fds[0]);
    if (!ended || number.empty()) {
        stop();
        if (error) *error = number.empty() ? "Xvfb reported no display within 60 s" : "Xvfb's display number was cut";
        return false;
    }
    name_ = ":" + number;
    setenv("DISPLAY", name_.c_str(), 1);
    return true;
}

void XvfbDisplay::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        if (!reap_within(pid_, 10000)) {
            kill(pid_, SIGKILL);
            reap_within(pid_, 10000);
        }
    }
    pid_ = -1;
}

}  // namespace vantor::testing
