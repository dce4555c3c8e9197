// The setup wizard's toolchain page end to end in the launcher test host under this process's
// Xvfb: a fresh working folder without the toolchain, the automatic download chosen, Next runs
// the install job (the host's install writes "toolchain.ok"), the main step follows, Quit ends
// the process.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher_program.h"
#include "test_process.h"

namespace fs = std::filesystem;

namespace {

// The program copy with the launcher test host beside it (the assets come with the program).
struct HostCopy : vantor::testing::ProgramCopy {
    HostCopy() : vantor::testing::ProgramCopy("lshell_wizard_", VANTOR_PROGRAM, "QuillmoorCorvane") {
        add_program(VANTOR_TEST_HOST, "test_host");
    }
    vantor::testing::ProgramRun run_host(const std::vector<std::string>& args, const std::string& script) const {
        return run("test_host", args, {"KEZ_SCRIPT=" + script}, 120);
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
    const auto r = copy.run_host({"--profile", "psx", "--build-tools", "--discs", "2"}, script);
    EXPECT_NE(r.err, "timeout");
    ASSERT_TRUE(fs::exists(before) && fs::exists(after)) << r.err;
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
    const auto r = copy.run_host({"--profile", "gba", "--build-tools", "--toolchain"}, script);
    EXPECT_NE(r.err, "timeout");
    ASSERT_TRUE(fs::exists(copy.work / "toolchain.ok")) << r.err << script;
    EXPECT_EQ(vantor::test::slurp(copy.work / "toolchain.ok"), "mode 1 archive -\n");  // automatic download, no zip
    EXPECT_NE(r.out.find("result "), std::string::npos) << r.out;  // Quit in the wizard ended the window
    EXPECT_TRUE(fs::exists(copy.root / "main.png"));
    // Without the checkbox "Next" stays disabled: nothing is installed, Quit still ends it.
    HostCopy fresh;
    const auto second = fresh.run_host({"--profile", "gba", "--build-tools", "--toolchain"},
                                       "wait:5;click:" VANTOR_WIZARD_TC_NEXT_OFF ";wait:10;click:" VANTOR_WIZARD_TC_QUIT
                                       ";wait:30");
    EXPECT_NE(second.err, "timeout");
    EXPECT_FALSE(fs::exists(fresh.work / "toolchain.ok"));
}
