// A player's session with the shipped program, for the journeys: the program linked into a
// folder of the test's own (its settings folder is the program's), started in a window on the
// test process's Xvfb, driven by xdotool keys and clicks and by the loopback debug server, and
// read back by window captures, its report lines and the files it writes. Every wait has its own
// bound and says what it waited for.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"
#include "test_process.h"
#include "xcapture.h"

namespace journey {

namespace fs = std::filesystem;
using vantor::xcapture::Capture;

inline void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Calls `done` every `pause_ms` until it holds (true) or `seconds` pass (false).
inline bool within(double seconds, int pause_ms, const std::function<bool()>& done) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        sleep_ms(pause_ms);
    }
}

// A loopback port nobody listens on at the moment of asking (the kernel's choice).
inline int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// One connection to the debug server: a JSON line out, one reply line back.
class DebugClient {
  public:
    DebugClient() = default;
    DebugClient(const DebugClient&) = delete;
    DebugClient& operator=(const DebugClient&) = delete;
    ~DebugClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Connects to 127.0.0.1:port, trying for up to `seconds` (the server starts with the run).
    bool connect(int port, double seconds) {
        return within(seconds, 50, [&] {
            if (fd_ >= 0) ::close(fd_);
            fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        });
    }
    // The reply to `line`; empty when none came within `seconds`.
    std::string request(const std::string& line, double seconds = 10) {
        const std::string out = line + "\n";
        if (fd_ < 0 || ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != ssize_t(out.size())) return {};
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
        for (;;) {
            const size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string reply = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return reply;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return {};
            char c[65536];
            const ssize_t n = ::recv(fd_, c, sizeof c, 0);
            if (n <= 0) return {};
            buffer_.append(c, size_t(n));
        }
    }
    // The number after "name": in a reply, or -1.
    static long long number(const std::string& reply, const std::string& name) {
        const size_t p = reply.find("\"" + name + "\":");
        return p == std::string::npos ? -1 : std::atoll(reply.c_str() + p + name.size() + 3);
    }

  private:
    int fd_ = -1;
    std::string buffer_;
};

// The images every journey runs the demo with.
inline std::vector<std::string> images() {
    return {"--bios", VANTOR_JOURNEY_BIOS, "--rom", VANTOR_JOURNEY_ROM};
}

class Session {
  public:
    explicit Session(const char* program = VANTOR_JOURNEY_PROGRAM) {
        // The settings files (config.ini, keybinds.ini, input.ini) are the program's folder's.
        fs::create_symlink(program, dir / "game");
        fs::create_directories(dir / "st");
    }
    ~Session() { child_.stop(); }

    vantor::test::TempDir scratch{"journey_"};
    const fs::path dir = scratch.path;

    // The settings file beside the program, replaced.
    void write_config(const std::string& text) const { std::ofstream(dir / "config.ini") << text; }

    // Starts the game in its window: the images, `--window`, slots in st/, replay capture off
    // unless `env` asks for it; output in out.txt and err.txt (replaced).
    void start(std::vector<std::string> args, std::vector<std::string> env = {}) {
        std::vector<std::string> all = {(dir / "game").string()};
        for (const std::string& a : images()) all.push_back(a);
        for (const char* a : {"--window", "--state-dir", "st"}) all.push_back(a);
        all.insert(all.end(), args.begin(), args.end());
        // Replay capture is off unless the journey asks for it.
        if (std::none_of(env.begin(), env.end(),
                         [](const std::string& e) { return e.rfind("VANTOR_DIAGNOSTICS=", 0) == 0; }))
            env.push_back("VANTOR_DIAGNOSTICS=0");
        child_ = vantor::test::Child(
            {all, vantor::test::environment_with(env), dir, dir / "out.txt", dir / "err.txt"});
        window_.clear();
    }
    bool running() { return child_.running(); }

    // Waits for the game's window and gives it the keyboard; false when none was mapped in time.
    bool window(double seconds = 30) {
        std::string id;
        const bool found = within(seconds, 100, [&] {
            return !running() ||
                   vantor::test::xdotool({"search", "--onlyvisible", "--name", "^Brindle 2"}, &id, 5) == 0;
        });
        if (!found || id.empty() || !running()) return false;
        window_ = id;
        return vantor::test::xdotool({"windowfocus", "--sync", window_}, nullptr, 10) == 0;
    }

    // Keys by X keysym names ("Escape", "shift+F1"), each followed by a short pause so that the
    // program sees them on separate frames.
    bool keys(const std::vector<std::string>& names, int pause_ms = 150) {
        for (const std::string& k : names) {
            if (vantor::test::xdotool({"key", k}) != 0) return false;
            sleep_ms(pause_ms);
        }
        return true;
    }
    bool key_down(const std::string& name) { return vantor::test::xdotool({"keydown", name}) == 0; }
    bool key_up(const std::string& name) { return vantor::test::xdotool({"keyup", name}) == 0; }
    // The mouse moved to window pixel (x, y), then the left button pressed or released.
    bool mouse_down(int x, int y) {
        return vantor::test::xdotool(
                   {"mousemove", "--window", window_, std::to_string(x), std::to_string(y)}) == 0 &&
               vantor::test::xdotool({"mousedown", "1"}) == 0;
    }
    bool mouse_up() { return vantor::test::xdotool({"mouseup", "1"}) == 0; }

    // The window's picture now; width 0 when it cannot be read.
    Capture shot() {
        Capture c;
        std::string error;
        if (!vantor::xcapture::capture_window(nullptr, "Brindle 2", true, 5000, &c, &error)) c = Capture{};
        return c;
    }
    // Captures until `good` holds for one (returned), or `seconds` pass (the last one returned).
    Capture shot_until(double seconds, const std::function<bool(const Capture&)>& good) {
        Capture c;
        within(seconds, 60, [&] {
            c = shot();
            return c.width > 0 && good(c);
        });
        return c;
    }

    std::string out() const { return vantor::test::slurp(dir / "out.txt"); }
    std::string err() const { return vantor::test::slurp(dir / "err.txt"); }
    // Waits for `text` in the program's standard output.
    bool said(const std::string& text, double seconds) {
        return within(seconds, 50, [&] { return out().find(text) != std::string::npos; });
    }
    // Both streams, for a failure message.
    std::string log() const { return "--- out.txt\n" + out() + "--- err.txt\n" + err(); }

    // Closes the window as a window manager would and waits for the run to end: its exit code.
    int close(int seconds = 30) {
        std::string error;
        vantor::xcapture::close_window(nullptr, "Brindle 2", true, 3000, &error);
        return child_.wait(seconds);
    }
    // Waits for a bounded run to end by itself: its exit code (-1 when killed at the bound).
    int wait(int seconds) { return child_.wait(seconds); }
    // Ends the run at once, as an operating system would a process it must kill.
    void kill() { child_.stop(); }

    // The same program headless on the same images and folder: its exit code; output in `log`.
    int headless(std::vector<std::string> args, const std::string& log = "headless.txt", int seconds = 120) {
        std::vector<std::string> all = {(dir / "game").string()};
        for (const std::string& a : images()) all.push_back(a);
        all.push_back("--no-window");
        all.insert(all.end(), args.begin(), args.end());
        return vantor::test::Child(
                   {all, vantor::test::environment_with({"VANTOR_DIAGNOSTICS=0"}), dir, dir / log, dir / log})
            .wait(seconds);
    }

  private:
    vantor::test::Child child_;
    std::string window_;
};

// --- What the pictures show (the demo at window scale 3 unless said otherwise).

// The yellow square's left edge in window pixels, -1 when it is not seen (it is 8 guest pixels
// wide, at x 116 when the demo starts, moving 2 a frame while Right is held).
inline int square_x(const Capture& c) {
    for (int x = 0; x < c.width; ++x)
        for (int y = 0; y < c.height; y += 3)
            if (c.r(x, y) > 200 && c.g(x, y) > 200 && c.b(x, y) < 80) return x;
    return -1;
}

// The number of distinct colours over a coarse grid: a blank (one-colour) picture has 1.
inline size_t colours(const Capture& c) {
    std::set<uint32_t> seen;
    for (int y = 0; y < c.height; y += 7)
        for (int x = 0; x < c.width; x += 7)
            seen.insert(uint32_t(c.r(x, y)) << 16 | uint32_t(c.g(x, y)) << 8 | c.b(x, y));
    return seen.size();
}

// The menu's panel (dark grey-violet) covers most of the window's middle; the demo's scenes never
// do (their darkest parts are thin lines).
inline bool menu_on_top(const Capture& c) {
    if (c.width < 100 || c.height < 100) return false;
    int dark = 0, all = 0;
    for (int y = c.height / 10; y < c.height * 9 / 10; y += 5)
        for (int x = c.width / 10; x < c.width * 9 / 10; x += 5, ++all)
            dark += c.r(x, y) < 60 && c.g(x, y) < 60 && c.b(x, y) < 80 && c.b(x, y) >= c.r(x, y);
    return dark * 10 > all * 7;
}
inline bool game_on_top(const Capture& c) {
    return c.width > 0 && !menu_on_top(c) && colours(c) > 8;
}

// The frame-rate readout: a dark box with light text in the window's top-left corner.
inline bool fps_readout_shown(const Capture& c) {
    if (c.width < 100 || c.height < 100) return false;
    int dark = 0, light = 0;
    for (int y = 10; y < 22; ++y)
        for (int x = 10; x < 60; ++x) {
            const int lo = std::min({c.r(x, y), c.g(x, y), c.b(x, y)}),
                      hi = std::max({c.r(x, y), c.g(x, y), c.b(x, y)});
            dark += hi < 60;
            light += lo > 150;
        }
    return dark > 200 && light > 10;
}

// Pixels where `c` differs from `pic` enlarged by nearest at `scale`; SIZE_MAX on a size mismatch.
inline size_t differing(const Capture& c, const Capture& pic, int scale) {
    if (c.width != pic.width * scale || c.height != pic.height * scale) return SIZE_MAX;
    size_t n = 0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            n += c.r(x, y) != pic.r(x / scale, y / scale) || c.g(x, y) != pic.g(x / scale, y / scale) ||
                 c.b(x, y) != pic.b(x / scale, y / scale);
    return n;
}
inline bool same(const Capture& a, const Capture& b) {
    return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

// A field of the program's report line that starts with `head` ("bounded_window"), or -1.
inline double report_field(const std::string& out, const std::string& head, const std::string& field) {
    const size_t line = out.rfind(head + " ");
    if (line == std::string::npos) return -1;
    const size_t end = out.find('\n', line);
    const size_t p = out.find(" " + field + "=", line);
    if (p == std::string::npos || (end != std::string::npos && p > end)) return -1;
    return std::atof(out.c_str() + p + field.size() + 2);
}

// The segment files of a replay capture, in order.
inline std::vector<fs::path> replay_segments(const fs::path& folder) {
    std::vector<fs::path> out;
    if (fs::is_directory(folder))
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".replay") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace journey
