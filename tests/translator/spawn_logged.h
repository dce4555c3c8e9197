// Test helpers: run a program through an argument vector (never a shell) with its output in a
// log file, and read a file back whole.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace translator_test {

// The program's exit status, or -1 when it could not be started or did not exit normally.
// Standard error always goes to `log`; standard output too when `with_stdout` is set.
// `env_extra` entries ("NAME=value") are added to this process's environment.
inline int spawn_logged(const std::vector<std::string>& args, const std::string& log, bool with_stdout = true,
                        const std::vector<std::string>& env_extra = {}) {
    std::vector<std::string> a = args, env = env_extra;
    std::vector<char*> argv, envp;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (with_stdout) posix_spawn_file_actions_adddup2(&fa, 2, 1);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace translator_test
