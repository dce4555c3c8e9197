// End to end on the test's own Xvfb: the demo program with VANTOR_TOUCH_CONTROLS=1 and a saved
// [Touch] pad_visible = 1 draws the on-screen pad where the pad layout puts it for the window's
// drawable and picture rectangle (read back through the X server).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/touch/pad_layout.h"
#include "xcapture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& dir) {
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.push_back(*e);
    for (const auto& e : env) envs.push_back(e);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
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

// The last "presentation drawable=WxH ... layout=x,y wxh" line of the window's log.
bool last_presentation(const std::string& log, vantor::TouchPadInputs* in) {
    bool found = false;
    for (size_t p = log.find("host_window: presentation drawable="); p != std::string::npos;
         p = log.find("host_window: presentation drawable=", p + 1)) {
        const size_t l = log.find(" layout=", p);
        if (l == std::string::npos) break;
        int dw = 0, dh = 0, x = 0, y = 0, w = 0, h = 0;
        if (std::sscanf(log.c_str() + p, "host_window: presentation drawable=%dx%d", &dw, &dh) == 2 &&
            std::sscanf(log.c_str() + l, " layout=%d,%d %dx%d", &x, &y, &w, &h) == 4) {
            in->drawable_w = dw;
            in->drawable_h = dh;
            in->view_x = x;
            in->view_y = y;
            in->view_w = w;
            in->view_h = h;
            found = true;
        }
    }
    return found;
}

TEST(TouchPadRun, SavedPadIsDrawnWhereTheLayoutPutsIt) {
    const fs::path dir = fs::temp_directory_path() / ("touch_pad_run_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::create_symlink(VANTOR_DEMO_PROGRAM, dir / "demo");  // the settings folder is the program's
    std::ofstream(dir / "config.ini") << "[Touch]\npad_visible = 1\n";
    const pid_t pid = spawn({(dir / "demo").string(), "--bios", VANTOR_DEMO_BIOS, "--rom", VANTOR_DEMO_ROM, "--window",
                             "--frames", "1800"},
                            {"VANTOR_TOUCH_CONTROLS=1", "VANTOR_TOUCH_DPI=101.6"}, dir);
    ASSERT_GT(pid, 0);

    // Released controls are dark and translucent (12, 16, 28 at alpha 150), whatever the game
    // shows below them; A is red (196, 52, 64 at alpha 190), B blue; their outlines near white.
    struct Seen {
        std::vector<int> dpad, a, b, l;
        int dpad_edge = 0, l_edge = 0;
        bool good() const {
            auto dark = [](const std::vector<int>& v) { return v[0] <= 130 && v[1] <= 130 && v[2] <= 130; };
            return dark(dpad) && dark(l) && a[0] >= 146 && a[0] > a[1] + 30 && a[0] > a[2] + 30 && b[2] > b[0] + 40 &&
                   dpad_edge >= 150 && l_edge >= 150;
        }
    };
    auto look = [](const vantor::xcapture::Capture& c, const vantor::TouchPadLayout& pad) {
        auto px = [&](float x, float y) {
            const int ix = int(x), iy = int(y);
            return std::vector<int>{c.r(ix, iy), c.g(ix, iy), c.b(ix, iy)};
        };
        auto brightest = [&](float x, float y, int dx, int dy) {  // across an outline
            int best = 0;
            for (int i = -2; i <= 2; ++i) {
                const std::vector<int> e = px(x + float(i * dx), y + float(i * dy));
                best = std::max(best, std::min({e[0], e[1], e[2]}));
            }
            return best;
        };
        Seen s;
        s.dpad = px(pad.dpad_x, pad.dpad_y);
        s.a = px(pad.a_x - 0.6f * pad.a_radius, pad.a_y);
        s.b = px(pad.b_x - 0.6f * pad.b_radius, pad.b_y);
        s.l = px(pad.l_rect.x + pad.l_rect.w * 0.15f, pad.l_rect.y + pad.l_rect.h * 0.5f);
        s.dpad_edge = brightest(pad.dpad_x - pad.dpad_arm_width / 2, pad.dpad_y - pad.dpad_radius * 0.5f, 1, 0);
        s.l_edge = brightest(pad.l_rect.x + pad.l_rect.w * 0.3f, pad.l_rect.y, 0, 1);
        return s;
    };

    vantor::xcapture::Capture c;
    std::string error;
    vantor::TouchPadInputs in;
    in.px_per_mm = 4.0f;
    vantor::TouchPadLayout pad;
    Seen seen;
    bool laid_out = false, drawn = false;
    for (int attempt = 0; attempt < 60 && !drawn; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (!vantor::xcapture::capture_window(nullptr, "Brindle 2", true, 3000, &c, &error)) continue;
        laid_out = last_presentation(slurp(dir / "err.txt"), &in) && c.width == in.drawable_w && c.height == in.drawable_h;
        if (!laid_out) continue;
        pad = vantor::touch_pad_layout(in);
        seen = look(c, pad);
        drawn = seen.good();
    }
    std::string close_error;
    vantor::xcapture::close_window(nullptr, "Brindle 2", true, 3000, &close_error);
    EXPECT_EQ(wait_exit(pid, 60), 0);
    const std::string log = slurp(dir / "err.txt");
    ASSERT_TRUE(laid_out) << error << "\n" << log;
    char want[160];
    std::snprintf(want, sizeof want, "pad insets=0,0,0,0 dpad=%.0f,%.0f r=%.0f a=%.0f,%.0f", double(pad.dpad_x),
                  double(pad.dpad_y), double(pad.dpad_radius), double(pad.a_x), double(pad.a_y));
    EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
    EXPECT_TRUE(drawn) << "D-pad " << seen.dpad[0] << "," << seen.dpad[1] << "," << seen.dpad[2] << " A " << seen.a[0]
                       << "," << seen.a[1] << "," << seen.a[2] << " B " << seen.b[0] << "," << seen.b[2] << " L "
                       << seen.l[0] << "," << seen.l[1] << "," << seen.l[2] << " outlines " << seen.dpad_edge << ","
                       << seen.l_edge;
    fs::remove_all(dir);
}

}  // namespace
