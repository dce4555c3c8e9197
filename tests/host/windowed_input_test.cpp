// The demo program run windowed on the test's own Xvfb: a real key held through XTEST moves the
// demo's square (its x position in external work RAM, read from the memory trace) and reaches
// the key input register (the key trace); keybinds.ini beside the program rebinds the keys.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& out_dir,
            bool search_path) {
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.push_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!out_dir.empty()) {
        posix_spawn_file_actions_addopen(&fa, 1, (out_dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, (out_dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&fa, out_dir.c_str());
    }
    pid_t pid = -1;
    const int rc = search_path ? posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data())
                               : posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

int wait_exit(pid_t pid, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int xdotool(const std::vector<std::string>& args, std::string* first_line = nullptr) {
    std::vector<std::string> all = {"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    const fs::path out = fs::temp_directory_path() / ("xdotool_" + std::to_string(getpid()));
    fs::create_directories(out);
    const int code = wait_exit(spawn(all, {}, out, true), 30);
    if (first_line) {
        std::ifstream in(out / "out.txt");
        std::getline(in, *first_line);
    }
    fs::remove_all(out);
    return code;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The last value the trace gives the byte at `address`, or -1.
int last_byte(const std::string& trace, unsigned address) {
    char want[40];
    std::snprintf(want, sizeof want, "\"adr\":\"0x%08x\"", address);
    int value = -1;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (line.find(want) == std::string::npos) continue;
        const size_t v = line.find("\"val\":\"");
        if (v != std::string::npos) value = int(std::strtol(line.c_str() + v + 7, nullptr, 16));
    }
    return value;
}

class WindowedInput : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("windowed_input_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The settings folder is the program's own: a link in the test folder puts it here.
        fs::create_symlink(VANTOR_DEMO_PROGRAM, dir_ / "demo");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the demo windowed, holds `key` through XTEST for a while, returns the square's x.
    int run_holding(const char* key) {
        const pid_t pid =
            spawn({(dir_ / "demo").string(), "--bios", VANTOR_DEMO_BIOS, "--rom", VANTOR_DEMO_ROM, "--window", "--frames",
                   "420", "--quiet"},
                  {"VANTOR_WRAM_TRACE=" + (dir_ / "trace.jsonl").string(), "VANTOR_WRAM_TRACE_LO=0x0200000C",
                   "VANTOR_WRAM_TRACE_HI=0x0200000C", "VANTOR_INPUT_RECORD=" + (dir_ / "keys.csv").string()},
                  dir_, false);
        EXPECT_GT(pid, 0);
        std::string id;
        EXPECT_EQ(xdotool({"search", "--sync", "--name", "."}, &id), 0);
        EXPECT_EQ(xdotool({"windowfocus", "--sync", id}), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(xdotool({"keydown", key}), 0);
        // Long enough for 10 moved frames on an instrumented build of a loaded host; the square
        // stops at the right edge, so a fast run cannot overshoot.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_EQ(xdotool({"keyup", key}), 0);
        EXPECT_EQ(wait_exit(pid, 60), 0) << slurp(dir_ / "err.txt");
        return last_byte(slurp(dir_ / "trace.jsonl"), 0x0200000C);
    }
    fs::path dir_;
};

TEST_F(WindowedInput, HeldRightMovesTheSquare) {
    const int x = run_holding("Right");
    EXPECT_GT(x, 116 + 20) << "the square starts at x 116 and moves 2 per frame while Right is held";
    EXPECT_NE(slurp(dir_ / "keys.csv").find(",0x03EF"), std::string::npos) << "KEYINPUT with Right pressed";
    EXPECT_TRUE(fs::exists(dir_ / "input.ini")) << "the controller bindings file is created beside the program";
}

TEST_F(WindowedInput, KeybindsBesideTheProgramRebindTheKeys) {
    std::ofstream(dir_ / "keybinds.ini") << "[player1]\nright = D\n";
    const int x = run_holding("d");
    EXPECT_GT(x, 116 + 20);
}

}  // namespace
