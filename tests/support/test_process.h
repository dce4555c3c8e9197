// Running programs from tests: each started without a shell, in a folder of the test's, with
// exactly the environment given and no descriptor of the test's but the three standard ones;
// every wait has a deadline, after which the child is killed, reaped and the test told why.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "test_files.h"

extern char** environ;

namespace vantor::test {

// This process's environment without the variables whose "NAME=value" starts with `prefix`.
inline std::vector<std::string> environment_without(std::string_view prefix) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).substr(0, prefix.size()) != prefix) out.emplace_back(*e);
    return out;
}

// This process's environment changed by `changes`: each "NAME=value" replaces NAME, a bare
// "NAME" removes it.
inline std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string_view kv(*e);
        bool changed = false;
        for (const std::string& c : changes) {
            const std::string_view name = std::string_view(c).substr(0, c.find('='));
            changed |= kv.size() > name.size() && kv.substr(0, name.size()) == name && kv[name.size()] == '=';
        }
        if (!changed) out.emplace_back(kv);
    }
    for (const std::string& c : changes)
        if (c.find('=') != std::string::npos) out.push_back(c);
    return out;
}

// What to start. `out` and `err` are replaced files; empty leaves the test's own stream, and
// `err` equal to `out` puts both in one file. Standard input is /dev/null.
struct Spawn {
    std::vector<std::string> args;  // args[0]: the program
    std::vector<std::string> env;   // the child's whole environment
    std::filesystem::path dir;      // its working folder; empty: this process's
    std::filesystem::path out, err;
    bool search_path = false;       // look the program up in PATH
    std::filesystem::path program;  // the file started; empty: args[0]

    Spawn(std::vector<std::string> args_, std::vector<std::string> env_, std::filesystem::path dir_ = {},
          std::filesystem::path out_ = {}, std::filesystem::path err_ = {}, bool search_path_ = false,
          std::filesystem::path program_ = {})
        : args(std::move(args_)),
          env(std::move(env_)),
          dir(std::move(dir_)),
          out(std::move(out_)),
          err(std::move(err_)),
          search_path(search_path_),
          program(std::move(program_)) {}
};

// The child's id, or -1 when it could not be started.
inline pid_t spawn(const Spawn& s) {
    if (s.args.empty()) return -1;
    std::vector<std::string> args = s.args, env = s.env;
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (!s.out.empty()) posix_spawn_file_actions_addopen(&fa, 1, s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!s.err.empty() && s.err == s.out)
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
    else if (!s.err.empty())
        posix_spawn_file_actions_addopen(&fa, 2, s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A pipe or socket of the test's held open by a child would keep its reader from the end.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    if (!s.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, s.dir.c_str());
    const std::string file = s.program.empty() ? args[0] : s.program.string();
    pid_t pid = -1;
    const int rc = s.search_path ? posix_spawnp(&pid, file.c_str(), &fa, nullptr, argv.data(), envp.data())
                                 : posix_spawn(&pid, file.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        std::fprintf(stderr, "test_process: cannot start %s\n", file.c_str());
        return -1;
    }
    return pid;
}

// Starts `args[0]` with `args` and exactly `env`, in `dir`, its output and errors written to
// `log` (replaced). The child's id, or -1 when it could not be started.
inline pid_t spawn_program(std::vector<std::string> args, std::vector<std::string> env,
                           const std::filesystem::path& dir, const std::filesystem::path& log) {
    return spawn({std::move(args), std::move(env), dir, log, log});
}

// How a child ended.
struct ExitStatus {
    bool started = false;    // there was a child to wait for
    bool timed_out = false;  // still running at the deadline: killed
    int code = -1;           // its exit code; -1 when it did not exit by itself
    int signal = 0;          // the signal that ended it
};

inline ExitStatus exit_status_of(int status) {
    ExitStatus e;
    e.started = true;
    if (WIFEXITED(status)) e.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
    return e;
}

// Waits up to `seconds` for the child to end and reaps it; one still running at the deadline is
// killed and reaped. A deadline or a signal is said on the test's error stream.
inline ExitStatus wait_exit_status(pid_t pid, int seconds = 240) {
    if (pid <= 0) return {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) {
            std::fprintf(stderr, "test_process: child %d cannot be waited for\n", int(pid));
            return {true, false, -1, 0};
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            std::fprintf(stderr, "test_process: child %d still running after %d s: killed\n", int(pid), seconds);
            return {true, true, -1, SIGKILL};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const ExitStatus e = exit_status_of(status);
    if (e.signal) std::fprintf(stderr, "test_process: child %d ended by signal %d\n", int(pid), e.signal);
    return e;
}

// The child's exit code after wait_exit_status; -1 when it was not started, ended by a signal or
// was still running at the deadline.
inline int wait_exit_code(pid_t pid, int seconds = 240) { return wait_exit_status(pid, seconds).code; }

// A started child that cannot outlive its owner: one still running when the owner goes (an
// assertion returned early) is killed and reaped.
class Child {
public:
    Child() = default;
    explicit Child(const Spawn& s) : pid_(spawn(s)) {}
    Child(Child&& o) noexcept
        : pid_(std::exchange(o.pid_, -1)), ended_(o.ended_), reaped_(std::exchange(o.reaped_, false)) {}
    Child& operator=(Child&& o) noexcept {
        if (this != &o) {
            stop();
            pid_ = std::exchange(o.pid_, -1);
            ended_ = o.ended_;
            reaped_ = std::exchange(o.reaped_, false);
        }
        return *this;
    }
    ~Child() { stop(); }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // True while the child has not ended (it is reaped when it has).
    bool running() {
        if (pid_ <= 0 || reaped_) return false;
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == 0) return true;
        ended_ = r == pid_ ? exit_status_of(status) : ExitStatus{true, false, -1, 0};
        reaped_ = true;
        return false;
    }
    // As wait_exit_status; afterwards the child is gone.
    ExitStatus wait_status(int seconds = 240) {
        if (pid_ <= 0) return {};
        const ExitStatus e = reaped_ ? ended_ : wait_exit_status(pid_, seconds);
        pid_ = -1;
        reaped_ = false;
        return e;
    }
    // Its exit code, as wait_exit_code.
    int wait(int seconds = 240) { return wait_status(seconds).code; }
    // Kills the child if it still runs, and reaps it.
    void stop() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        reaped_ = false;
    }

private:
    pid_t pid_ = -1;
    ExitStatus ended_;
    bool reaped_ = false;
};

// Calls `step` every `pause_ms` until it returns true (then true), or the child has ended or
// `seconds` have passed (then false: the caller says which, by child.running()).
template <class Step>
bool poll_while_running(Child& child, int seconds, int pause_ms, Step&& step) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (child.running() && std::chrono::steady_clock::now() < deadline) {
        if (step()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    return false;
}

// Runs xdotool with `args` on this process's display for at most `seconds` (a `search --sync`
// for a window that never comes would wait for ever). Its exit code, -1 when it was not started
// or did not end in time; its first output line in `first_line`. What it says on its error
// stream is passed on when it fails.
inline int xdotool(const std::vector<std::string>& args, std::string* first_line = nullptr, int seconds = 30) {
    TempDir scratch("xdotool_");
    std::vector<std::string> all = {"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    const int code = wait_exit_code(
        spawn({all, environment_with({}), {}, scratch.path / "out.txt", scratch.path / "err.txt", true}), seconds);
    if (first_line) {
        std::ifstream in(scratch.path / "out.txt");
        first_line->clear();
        std::getline(in, *first_line);
    }
    if (code != 0) {
        std::string what;
        for (const std::string& a : all) what += " " + a;
        std::fprintf(stderr, "test_process:%s: exit %d: %s\n", what.c_str(), code, slurp(scratch.path / "err.txt").c_str());
    }
    return code;
}

}  // namespace vantor::test
