// Running the program under test as a child process: started without a shell in a folder of the
// test's, its standard output and error both in one log file.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace vantor::test {

// This process's environment without the variables whose "NAME=value" starts with `prefix`.
inline std::vector<std::string> environment_without(std::string_view prefix) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).substr(0, prefix.size()) != prefix) out.emplace_back(*e);
    return out;
}

// Starts `args[0]` with `args` and exactly `env`, in `dir`, its output and errors written to
// `log` (replaced). The child's id, or -1 when it could not be started.
inline pid_t spawn_program(std::vector<std::string> args, std::vector<std::string> env,
                           const std::filesystem::path& dir, const std::filesystem::path& log) {
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// Waits for the child; its exit code, or -1 when it was not started or did not exit normally.
inline int wait_exit_code(pid_t pid) {
    if (pid <= 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vantor::test
