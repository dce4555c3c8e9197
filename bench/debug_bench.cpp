// The debug server against the game program on the demo cartridge (--tcp, core parked unless a
// figure says otherwise), over a TCP_NODELAY loopback connection. Reports medians and p99s.
// Targets: ping median <= 20 us and p99 <= 100 us; >= 150,000 pipelined pings/s; >= 2,000
// screenshots/s; state_hash <= 0.5 ms; run_frames n=600 at >= 90% of headless guest_fps.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The process id in the name keeps runs at the same time apart. The folder holds the program copy
// and its captured output, and is also the child's working directory.
fs::path g_dir = fs::temp_directory_path() / ("bench_debug_" + std::to_string(::getpid()));

// Starts args[0] as a path, without a PATH search, and returns the child's pid or -1. The caller
// must wait for the pid.
pid_t spawn(const std::vector<std::string>& args, const fs::path& out) {
    // The argv pointers refer to the strings in this copy, so it must stay alive and unchanged
    // until posix_spawn returns.
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::string path_env = "PATH=/usr/bin:/bin";
    // The child gets PATH and nothing else, so variables set in the calling shell cannot change
    // what is measured.
    char* envp[] = {path_env.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, g_dir.c_str());
    pid_t pid = 0;
    // posix_spawn returns an error number rather than -1, so any nonzero result means that no
    // child was started.
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double headless_guest_fps(int frames) {
    const fs::path out = g_dir / "headless.txt";
    pid_t pid = spawn({(g_dir / "prog").string(), "--bios", VANTOR_BENCH_BIOS, "--rom", VANTOR_BENCH_ROM, "--frames",
                       std::to_string(frames), "--uncapped", "--quiet"},
                      out);
    int status = 0;
    // The output is read only after the child has ended, so the file is complete by then.
    waitpid(pid, &status, 0);
    const std::string text = slurp(out);
    const size_t at = text.find("guest_fps=");
    // The 10 skips the length of "guest_fps=", and strtod stops at the first character that is not
    // part of a number: "guest_fps=1523.4 x" gives 1523.4. Without the key the result is 0.
    return at == std::string::npos ? 0 : std::strtod(text.c_str() + at + 10, nullptr);
}

// One blocking connection that carries newline-terminated requests and replies. Nothing but their
// order ties a reply to its request, so each request sent must be matched by one call of line(),
// or later callers read the wrong reply. I/O failures end the process: exit code 2 for sending, 3
// for receiving.
class Conn {
public:
    explicit Conn(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The server has only just been spawned and may not be listening yet, so this tries up to
        // 3000 times, 10 ms apart, about 30 s in all. A socket whose connect failed is not
        // reliably reusable, so each retry opens a new one.
        for (int i = 0; i < 3000 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0; ++i) {
            ::close(fd_);
            fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Without this, small requests could be held back until earlier data is acknowledged, and
        // the timings would show that delay instead of the server's.
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Conn() { ::close(fd_); }
    void send(const std::string& s) {
        size_t done = 0;
        while (done < s.size()) {
            // The kernel may accept only part of the data, so the loop carries on from the first
            // unsent byte. MSG_NOSIGNAL turns a closed peer into an error return instead of a
            // signal.
            ssize_t n = ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0) std::exit(2);
            done += size_t(n);
        }
    }
    // Returns the next line without its newline. One receive may bring several replies; what
    // follows the newline stays in buf_ for the next call.
    std::string line() {
        for (;;) {
            const size_t nl = buf_.find('\n', scan_);
            if (nl != std::string::npos) {
                std::string l = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                scan_ = 0;
                return l;
            }
            // Everything buffered so far has no newline, so the next search starts at the new
            // bytes. A long reply in many pieces is thus scanned once, not again from the start
            // for each piece. After a line is removed the offsets shift, which is why scan_ goes
            // back to 0 there.
            scan_ = buf_.size();
            char c[1 << 16];
            ssize_t n = ::recv(fd_, c, sizeof c, 0);
            if (n <= 0) std::exit(3);
            buf_.append(c, size_t(n));
        }
    }
    std::string request(const std::string& r) {
        send(r + "\n");
        return line();
    }

private:
    int fd_ = -1;
    std::string buf_;
    size_t scan_ = 0;
};

struct Stats {
    double median_us, p99_us;
};

// Times n requests one at a time, each sent only after the previous reply. n must be positive,
// since the percentiles index into the samples.
Stats round_trips(Conn& c, const std::string& req, int n) {
    std::vector<double> us;
    us.reserve(size_t(n));
    for (int i = 0; i < 200; ++i) c.request(req);  // warm-up
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        const std::string r = c.request(req);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        // The check comes after the clock is read, so it is not part of the sample. A search
        // limited to position 0 tests the prefix alone.
        if (r.rfind("{\"ok\":true", 0) != 0) {
            std::fprintf(stderr, "%s -> %s\n", req.c_str(), r.substr(0, 200).c_str());
            std::exit(4);
        }
    }
    std::sort(us.begin(), us.end());
    // With 20000 sorted samples the median is index 10000 and the p99 is index 19800.
    return {us[us.size() / 2], us[size_t(double(us.size()) * 0.99)]};
}

// Keeps at most `window` requests unanswered. With a window of 256 the first batch holds 256
// requests; after that each reply read frees one slot and one more request goes out. Once all n
// are sent, the loop only drains replies.
double per_second(Conn& c, const std::string& req, int n, int window) {
    const auto t0 = Clock::now();
    int sent = 0, got = 0;
    std::string batch;
    while (got < n) {
        batch.clear();
        while (sent < n && sent - got < window) {
            batch += req + "\n";
            ++sent;
        }
        if (!batch.empty()) c.send(batch);
        c.line();
        ++got;
    }
    return n / std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    fs::create_directories(g_dir);
    fs::copy_file(VANTOR_BENCH_PROGRAM, g_dir / "prog", fs::copy_options::overwrite_existing);
    // The two frame rates are taken in turns, three times each, and compared by their medians,
    // so a busy machine slows both alike.
    std::vector<double> headless, driven;
    headless.push_back(headless_guest_fps(3000));

    sockaddr_in a{};
    socklen_t len = sizeof a;
    // The port is left at 0 in the bind, so the kernel picks a free one and getsockname reads it
    // back. The probe is closed before the server starts, which leaves the port for the server to
    // bind.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    ::close(probe);
    const fs::path out = g_dir / "tcp.txt";
    pid_t pid = spawn({(g_dir / "prog").string(), "--tcp", std::to_string(port), "--bios", VANTOR_BENCH_BIOS, "--rom",
                       VANTOR_BENCH_ROM, "--state-dir", g_dir.string(), "--quiet"},
                      out);
    {
        Conn c(port);
        // These frames run before any figure is taken, so the reads, screenshots and hashes below
        // see a machine that has moved on from reset.
        c.request("{\"cmd\":\"run_frames\",\"n\":60}");
        const Stats ping = round_trips(c, "{\"cmd\":\"ping\"}", 20000);
        // 50331648 is 0x03000000, the start of IWRAM.
        const Stats iwram = round_trips(c, "{\"cmd\":\"read_iwram\",\"addr\":50331648,\"len\":256}", 20000);
        const Stats regs = round_trips(c, "{\"cmd\":\"registers\"}", 20000);
        const double pings = per_second(c, "{\"cmd\":\"ping\"}", 400000, 256);
        const double shots = per_second(c, "{\"cmd\":\"screenshot\"}", 4000, 8);
        const Stats hash = round_trips(c, "{\"cmd\":\"state_hash\"}", 2000);
        for (int round = 0; round < 3; ++round) {
            const auto t0 = Clock::now();
            c.request("{\"cmd\":\"run_frames\",\"n\":600}");
            driven.push_back(600 / std::chrono::duration<double>(Clock::now() - t0).count());
            // Together with the run before the server started, this makes three headless samples,
            // so index 1 of each sorted list is its median.
            if (round < 2) headless.push_back(headless_guest_fps(3000));
        }
        std::sort(headless.begin(), headless.end());
        std::sort(driven.begin(), driven.end());
        const double guest_fps = headless[1], tcp_fps = driven[1];
        std::printf("ping           median %7.2f us  p99 %7.2f us  (targets 20 / 100)\n", ping.median_us, ping.p99_us);
        std::printf("read_iwram 256 median %7.2f us  p99 %7.2f us\n", iwram.median_us, iwram.p99_us);
        std::printf("registers      median %7.2f us  p99 %7.2f us\n", regs.median_us, regs.p99_us);
        std::printf("pipelined ping %10.0f /s  (target 150000)\n", pings);
        std::printf("screenshot     %10.0f /s  (target 2000)\n", shots);
        std::printf("state_hash     median %7.3f ms  p99 %7.3f ms  (target 0.5, round trip included)\n",
                    hash.median_us / 1000, hash.p99_us / 1000);
        std::printf("run_frames 600 %10.1f frames/s  headless guest_fps %.1f  ratio %.1f%%  (target 90%%)\n", tcp_fps,
                    guest_fps, guest_fps > 0 ? 100 * tcp_fps / guest_fps : 0.0);
        // The reply is awaited, then the end of this block closes the connection before the wait
        // for the process below.
        c.request("{\"cmd\":\"quit\"}");
    }
    int status = 0;
    waitpid(pid, &status, 0);
    fs::remove_all(g_dir);
    // The exit code tells only whether the server ended normally with status 0. A missed target
    // shows in the printed figures alone.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
