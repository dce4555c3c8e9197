// The setup wizard's toolchain page end to end in the launcher test host under this process's
// Xvfb: a fresh working folder without the toolchain, the automatic download chosen, Next runs
// the install job (the host's install writes "toolchain.ok"), the main step follows, Quit ends
// the process.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "launcher_child_env.h"
#include "test_process.h"

namespace fs = std::filesystem;

namespace {

struct HostCopy {
    fs::path root = fs::temp_directory_path() / ("lshell_wizard_" + std::to_string(getpid()) + "_" + std::to_string(rand()));
    fs::path home = root / "home", work = root / "work";
    HostCopy() {
        fs::create_directories(home);
        fs::create_directories(work);
        fs::copy_file(VANTOR_TEST_HOST, root / "test_host");
        fs::permissions(root / "test_host", fs::perms::owner_all, fs::perm_options::add);
        fs::copy(fs::path(VANTOR_BIN_DIR) / "assets", root / "assets", fs::copy_options::recursive);
    }
    ~HostCopy() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // The exit code (-1 when it had to be stopped after `timeout_s`).
    int run(const std::vector<std::string>& args, const std::string& script, int timeout_s = 120) const {
        std::vector<std::string> argv = {(root / "test_host").native()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = vantor::testing::launcher_child_environment(home.native());
        env.push_back("KEZ_SCRIPT=" + script);
        const pid_t pid = vantor::test::spawn_program(argv, env, work, root / "log.txt");
        if (pid <= 0) return -1;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string read(const fs::path& p) const {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

}  // namespace

TEST(LauncherProgram, WizardToolchainPageThenMainStep) {
    HostCopy copy;
    // Coordinates at the default 1100 x 880 window: the automatic-download checkbox, then "Next";
    // after the install the main step's "Quit". Shots of both pages for the log.
    const std::string script = "wait:5;shot:" + (copy.root / "toolchain.png").native() +
                               ";click:" VANTOR_WIZARD_TC_CHECKBOX ";wait:3;click:" VANTOR_WIZARD_TC_NEXT
                               ";wait:90;shot:" + (copy.root / "main.png").native() +
                               ";click:" VANTOR_WIZARD_MAIN_QUIT ";wait:30";
    const int code = copy.run({"--profile", "gba", "--build-tools", "--toolchain"}, script);
    const std::string log = copy.read(copy.root / "log.txt");
    EXPECT_NE(code, -1) << log;
    ASSERT_TRUE(fs::exists(copy.work / "toolchain.ok")) << log << script;
    EXPECT_EQ(copy.read(copy.work / "toolchain.ok"), "mode 1 archive -\n");  // automatic download, no zip
    EXPECT_NE(log.find("result "), std::string::npos) << log;  // Quit in the wizard ended the window
    EXPECT_TRUE(fs::exists(copy.root / "main.png"));
    // Without the checkbox "Next" stays disabled: nothing is installed, Quit still ends it.
    HostCopy fresh;
    const int second = fresh.run({"--profile", "gba", "--build-tools", "--toolchain"},
                                 "wait:5;click:" VANTOR_WIZARD_TC_NEXT_OFF ";wait:10;click:" VANTOR_WIZARD_TC_QUIT ";wait:30");
    EXPECT_NE(second, -1);
    EXPECT_FALSE(fs::exists(fresh.work / "toolchain.ok"));
}
