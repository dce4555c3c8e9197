// The real program's launcher started by a test: a temporary copy of the program with its
// assets, its own HOME and working folder, SDL's dummy audio driver.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "test_files.h"
#include "test_process.h"

extern char** environ;

namespace vantor::testing {

// The environment of a launcher program started by a test: the test's own, without HOME and the
// launcher's KEZ_ switches, with a private HOME and SDL's dummy audio driver.
inline std::vector<std::string> launcher_child_environment(const std::string& home) {
    std::vector<std::string> env;
    std::string asan;
    for (char** e = environ; *e; ++e) {
        const std::string s = *e;
        if (s.rfind("HOME=", 0) == 0 || s.rfind("KEZ_", 0) == 0) continue;
        if (s.rfind("ASAN_OPTIONS=", 0) == 0) {
            asan = s.substr(13);
            continue;
        }
        env.push_back(s);
    }
    // Under the sanitizers the program's exit-time leak check would judge the GL driver, which
    // leaves a few blocks behind once it is unloaded; these runs are about the launcher's pages and
    // files (the in-process window tests keep our own code checked).
    if (!asan.empty()) env.push_back("ASAN_OPTIONS=" + asan + ":detect_leaks=0");
    env.push_back("HOME=" + home);
    env.push_back("SDL_AUDIODRIVER=dummy");
    return env;
}

struct ProgramRun {
    int code = -1;  // exit code, 128 + the signal that ended it, -1 when not started or timed out
    std::string out, err;  // "timeout" in err when it was still running at the deadline
};

// A copy of `program` with the "assets" folder beside it in a fresh folder (removed with the
// copy): root/<name>, root/home as HOME, root/work as the working folder.
struct ProgramCopy {
    vantor::test::TempDir scratch;
    std::filesystem::path root = scratch.path, home = root / "home", work = root / "work";

    ProgramCopy(const std::string& prefix, const std::filesystem::path& program, const std::string& name)
        : scratch(prefix) {
        namespace fs = std::filesystem;
        fs::create_directories(home);
        fs::create_directories(work);
        add_program(program, name);
        fs::copy(program.parent_path() / "assets", root / "assets", fs::copy_options::recursive);
    }
    // Another program copied beside it, runnable.
    void add_program(const std::filesystem::path& program, const std::string& name) const {
        namespace fs = std::filesystem;
        fs::copy_file(program, root / name);
        fs::permissions(root / name, fs::perms::owner_all, fs::perm_options::add);
    }
    // Runs root/<name> with `args` in the working folder, the launcher environment plus `env_extra`,
    // for at most `timeout_s`; its output in root/stdout.txt and root/stderr.txt.
    ProgramRun run(const std::string& name, const std::vector<std::string>& args,
                   const std::vector<std::string>& env_extra, int timeout_s) const {
        std::vector<std::string> env = launcher_child_environment(home.native());
        env.insert(env.end(), env_extra.begin(), env_extra.end());
        std::vector<std::string> argv = {(root / name).native()};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::filesystem::path out = root / "stdout.txt", err = root / "stderr.txt";
        ProgramRun r;
        const test::ExitStatus e = test::wait_exit_status(test::spawn({argv, env, work, out, err}), timeout_s);
        if (!e.started) return r;
        if (e.timed_out) {
            r.err = "timeout";
            return r;
        }
        r.code = e.signal ? 128 + e.signal : e.code;
        r.out = test::slurp(out);
        r.err = test::slurp(err);
        return r;
    }
};

}  // namespace vantor::testing
