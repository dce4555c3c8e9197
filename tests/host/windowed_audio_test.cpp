// The default program (the demo cartridge) played in a window on SDL's disk audio driver: the
// probe line after 120 pushes, and the recording holds the bridge's priming silence, then the
// demo's tune without a gap.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs the program in `dir` with the environment overridden by `extra` (NAME=value each);
// standard output and error go to out.txt. Returns the exit code (-1 when it did not exit).
int run(const fs::path& dir, std::vector<std::string> args, const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        bool overridden = false;
        for (const auto& x : extra) overridden |= kv.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
        if (!overridden) env.push_back(kv);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(WindowedAudio, DemoTuneReachesTheDiskDeviceAfterThePrimingSilence) {
    const fs::path dir = fs::temp_directory_path() / ("windowed_audio_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string raw = (dir / "a.raw").string();
    const int code = run(dir,
                         {VANTOR_TEST_PROGRAM, "--bios", VANTOR_TEST_BIOS, "--rom", VANTOR_TEST_DEMO, "--window",
                          "--frames", "600"},
                         {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw, "VANTOR_AUDIO_PROBE=1",
                          "VANTOR_AUDIO_SHADOW=1", "VANTOR_WINDOW_HIDDEN=1"});
    const std::string out = slurp(dir / "out.txt");
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("[gba-audio-probe] pushes=120 "), std::string::npos) << out;
    EXPECT_NE(out.find("host_window: session_health (exit) frames=600 "), std::string::npos) << out;

    const std::string bytes = slurp(raw);
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    const size_t frames = s.size() / 2;
    const size_t rate = 65536, block = rate / 10;
    ASSERT_GT(frames, 9 * rate) << "recorded " << frames << " frames";  // ten seconds, paced
    size_t lead = 0;
    while (lead < frames && s[2 * lead] == 0 && s[2 * lead + 1] == 0) ++lead;
    EXPECT_GE(lead, rate / 4);      // at least 250 ms of exact silence
    EXPECT_LT(lead, rate * 3 / 2);  // the start-up is not the whole story
    // Then the tune: every 100 ms after the fade-in carries sound, and it moves (no constant).
    size_t crossings = 0;
    for (size_t b = lead + rate / 100; b + block <= frames; b += block) {
        double sum = 0;
        for (size_t i = b; i < b + block; ++i) {
            sum += double(s[2 * i]) * s[2 * i];
            if (i > b && (s[2 * i] >= 0) != (s[2 * i - 2] >= 0)) ++crossings;
        }
        ASSERT_GT(std::sqrt(sum / double(block)), 300.0) << "silent block at frame " << b;
    }
    EXPECT_GT(crossings, 2000u);
    fs::remove_all(dir);
}

}  // namespace
