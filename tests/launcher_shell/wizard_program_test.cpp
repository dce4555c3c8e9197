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

#include <stb/stb_image.h>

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

// Pixels in the box (x0, y0)-(x1, y1) of a shot whose green clearly leads its red (the theme's ok
// colour) and whose red leads its green (the warning colour).
struct Hue {
    int green = 0, orange = 0;
};
Hue hue_in(const fs::path& png, int x0, int y0, int x1, int y1) {
    Hue h;
    int w = 0, ht = 0, n = 0;
    unsigned char* px = stbi_load(png.c_str(), &w, &ht, &n, 3);
    if (!px) return h;
    for (int y = y0; y < y1 && y < ht; ++y)
        for (int x = x0; x < x1 && x < w; ++x) {
            const unsigned char* p = px + (size_t(y) * size_t(w) + size_t(x)) * 3;
            if (p[1] > p[0] + 60) ++h.green;
            if (p[0] > p[1] + 60) ++h.orange;
        }
    stbi_image_free(px);
    return h;
}

}  // namespace

TEST(LauncherProgram, WizardDiscSetSlotChosenInTheBrowser) {
    HostCopy copy;
    // Disc 1 lies where the host expects it; Disc 2 is chosen for its slot in the built-in browser
    // (it opens in HOME with the file field focused). The located count turns from the warning
    // colour to the ok colour.
    std::ofstream(copy.work / "Game (Disc 1).cue") << "FILE";
    std::ofstream(copy.home / "Game (Disc 2).cue") << "FILE";
    const fs::path before = copy.root / "before.png", after = copy.root / "after.png";
    const std::string script = "wait:5;shot:" + before.native() + ";click:" VANTOR_WIZARD_DISC2_BROWSE
                               ";wait:3;text:Game (Disc 2).cue;wait:8;click:" VANTOR_WIZARD_USE_FILE ";wait:5;shot:" +
                               after.native() + ";click:" VANTOR_WIZARD_DISC_QUIT ";wait:30";
    const int code = copy.run({"--profile", "psx", "--build-tools", "--discs", "2"}, script);
    EXPECT_NE(code, -1) << copy.read(copy.root / "log.txt");
    ASSERT_TRUE(fs::exists(before) && fs::exists(after)) << copy.read(copy.root / "log.txt");
    // The "%d of %d located" line.
    const Hue one = hue_in(before, 254, 334, 346, 351), two = hue_in(after, 254, 334, 346, 351);
    EXPECT_GT(one.orange, 20);
    EXPECT_EQ(one.green, 0);
    EXPECT_GT(two.green, 20);
    EXPECT_EQ(two.orange, 0);
}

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
