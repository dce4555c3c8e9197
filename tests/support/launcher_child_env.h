// The environment of a launcher program started by a test: the test's own, without HOME and the
// launcher's KEZ_ switches, with a private HOME and SDL's dummy audio driver.
#pragma once

#include <string>
#include <vector>

extern char** environ;

namespace vantor::testing {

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

}  // namespace vantor::testing
