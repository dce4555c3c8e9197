// PLAY in the real program under this process's Xvfb: the demo cartridge and the test BIOS
// remembered in rom.cfg / bios.cfg beside a temporary copy of the program, PLAY pressed by the
// launcher's script. With both the game starts (its rom_loaded line); without the BIOS PLAY
// stays dim, its tooltip opens over the footer and no game starts.
#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher_program.h"

namespace fs = std::filesystem;

namespace {

// Where the 1100 x 880 launcher draws PLAY (bottom right) and its tooltip (above it, to the left).
constexpr int kPlayX = 970, kPlayY = 820;

using vantor::testing::ProgramRun;

struct ProgramCopy : vantor::testing::ProgramCopy {
    ProgramCopy() : vantor::testing::ProgramCopy("lpages_prog_", VANTOR_PROGRAM, "QuillmoorCorvane") {}
    void remember(const char* cfg, const char* path) const { std::ofstream(root / cfg) << path << "\n"; }
    ProgramRun run(const std::string& script) const {
        return vantor::testing::ProgramCopy::run("QuillmoorCorvane", {"--launcher", "--frames", "60"},
                                                 {"KEZ_SCRIPT=" + script}, 120);
    }
};

struct Shot {
    int w = 0, h = 0;
    std::vector<unsigned char> px;
    explicit Shot(const fs::path& p) {
        int n = 0;
        unsigned char* d = stbi_load(p.c_str(), &w, &h, &n, 3);
        if (d) px.assign(d, d + size_t(w) * h * 3);
        stbi_image_free(d);
    }
    // Pixels of a box bright enough to be text.
    int bright(int x0, int y0, int x1, int y1) const {
        int count = 0;
        for (int y = y0; y < y1 && y < h; ++y)
            for (int x = x0; x < x1 && x < w; ++x) {
                const unsigned char* p = &px[(size_t(y) * w + x) * 3];
                if (p[0] > 170 && p[1] > 170 && p[2] > 170) ++count;
            }
        return count;
    }
};

}  // namespace

TEST(LauncherPlayProgram, PlayStartsTheRememberedDemoCartridge) {
    ProgramCopy copy;
    copy.remember("rom.cfg", VANTOR_DEMO_ROM);
    copy.remember("bios.cfg", VANTOR_TEST_BIOS);
    const ProgramRun r = copy.run("wait:10;click:" + std::to_string(kPlayX) + "," + std::to_string(kPlayY) + ";wait:30");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("rom_loaded sha1="), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("title=\"VANTORDEMO\""), std::string::npos) << r.out;
}

TEST(LauncherPlayProgram, WithoutTheBiosPlayIsDimAndExplains) {
    ProgramCopy copy;
    copy.remember("rom.cfg", VANTOR_DEMO_ROM);
    const fs::path before = copy.root / "before.png", after = copy.root / "after.png";
    const std::string at = std::to_string(kPlayX) + "," + std::to_string(kPlayY);
    const ProgramRun r = copy.run("wait:10;click:760,600;wait:20;shot:" + before.native() + ";click:" + at + ";wait:90;shot:" + after.native() +
                           ";quit");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("rom_loaded"), std::string::npos) << "no game without a BIOS: " << r.out;
    const Shot b(before), a(after);
    ASSERT_EQ(a.w, 1100) << r.err;
    ASSERT_EQ(b.w, 1100);
    // (The pointer first rests on empty panel space: an earlier run may have left it on PLAY.)
    // The tooltip's text opens above the footer, left of PLAY, over what was empty backdrop.
    EXPECT_EQ(b.bright(610, 765, 1090, 795), 0);
    EXPECT_GT(a.bright(610, 765, 1090, 795), 200);
}
