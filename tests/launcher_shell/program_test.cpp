// The real program's launcher under this process's Xvfb: a temporary copy of the program with
// its assets, its own HOME and working folder, SDL's dummy audio. Smoke frames, a scripted shot
// of the settings page, and settings changed through the window reaching config.ini.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher_program.h"

namespace fs = std::filesystem;

namespace {

using Result = vantor::testing::ProgramRun;

struct ProgramCopy : vantor::testing::ProgramCopy {
    ProgramCopy() : vantor::testing::ProgramCopy("lshell_prog_", VANTOR_PROGRAM, "QuillmoorCorvane") {}
    Result run(const std::vector<std::string>& env_extra) const {
        return run_program("QuillmoorCorvane", {"--launcher"}, env_extra);
    }
    Result run_program(const std::string& name, const std::vector<std::string>& program_args,
                       const std::vector<std::string>& env_extra, int timeout_s = 90) const {
        return vantor::testing::ProgramCopy::run(name, program_args, env_extra, timeout_s);
    }
    std::string config() const { return vantor::test::slurp(root / "config.ini"); }
};

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

}  // namespace

TEST(LauncherProgram, SmokeFramesExitCleanly) {
    ProgramCopy copy;
    const Result r = copy.run({"KEZ_SMOKE_FRAMES=3"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(count(r.err, "[hux] color emoji backend"), 1u) << r.err;
    EXPECT_EQ(count(r.err, "[hux] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider"), 1u)
        << r.err;
}

TEST(LauncherProgram, ScriptedSettingsShot) {
    ProgramCopy copy;
    const Result r = copy.run({"KEZ_SCRIPT=view:settings;wait:5;shot:s.png;quit"});
    EXPECT_EQ(r.code, 0) << r.err;
    const fs::path shot = copy.work / "s.png";
    ASSERT_TRUE(fs::exists(shot)) << r.err;
    EXPECT_GT(fs::file_size(shot), 10000u);
}

TEST(LauncherProgram, VolumeAndHotkeyReachConfig) {
    ProgramCopy copy;
    // The settings page at the default 1100 x 880 window: the volume "-" button, the window
    // scale combo and its "2x" entry (the profile starts at 3x), then the Fullscreen hotkey
    // captured as F5.
    const Result r = copy.run({"KEZ_SCRIPT=view:settings;wait:5;click:918,248;wait:3;click:443,206;wait:3;"
                               "click:392,282;wait:3;caphk:0;key:F5;wait:3;quit"});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string ini = copy.config();
    EXPECT_NE(ini.find("volume = 95"), std::string::npos) << ini;
    // The whole line: "integer_scale" ends in the same letters.
    EXPECT_NE(ini.find("\nscale = 2\n"), std::string::npos) << ini;
    const size_t keymap = ini.find("[KeyMap]");
    ASSERT_NE(keymap, std::string::npos) << ini;
    EXPECT_NE(ini.find("F5", keymap), std::string::npos) << ini;
}

#ifdef VANTOR_TEST_HOST
// The setup wizard end to end in the test host (gba with build tools), fresh folder holding the
// test BIOS and the demo cartridge: BIOS then ROM through the built-in browser (the desktop
// picker refuses scripted runs), Continue, then the selection files exist; Quit ends the process.
TEST(LauncherProgram, WizardBiosThenRom) {
    ProgramCopy copy;
    copy.add_program(VANTOR_TEST_HOST, "test_host");
    // The browser opens in HOME; a bare typed name is looked up in the folder it shows.
    fs::copy_file(VANTOR_TEST_BIOS, copy.home / "gba_bios.bin");
    fs::copy_file(VANTOR_DEMO_ROM, copy.home / "demo.gba");
    const std::string bios = "gba_bios.bin", rom = "demo.gba";
    // Coordinates at the default 1100 x 880 window: "Browse BIOS", the browser's file field is
    // focused on opening, "Use selected file"; then "Browse ROM", the same, and "Continue to launcher".
    const std::string script = "KEZ_SCRIPT=wait:5;click:467,435;wait:3;text:" + bios + ";wait:8;click:" VANTOR_WIZARD_USE_FILE
                               ";wait:3;click:502,573;wait:3;text:" + rom + ";wait:8;click:" VANTOR_WIZARD_USE_FILE
                               ";wait:3;click:363,636;wait:3;quit";
    const Result r = copy.run_program("test_host", {"--profile", "gba", "--build-tools"}, {script});
    EXPECT_TRUE(fs::exists(copy.root / "bios.cfg") || fs::exists(copy.work / "bios.cfg")) << r.err << script;
    EXPECT_TRUE(fs::exists(copy.root / "rom.cfg") || fs::exists(copy.work / "rom.cfg")) << r.err;
    // "Continue to launcher" stays disabled until both pass: without them the selection files
    // are never written, and Quit ends the process.
    ProgramCopy fresh;
    fresh.add_program(VANTOR_TEST_HOST, "test_host");
    const Result q = fresh.run_program("test_host", {"--profile", "gba", "--build-tools"},
                                       {"KEZ_SCRIPT=wait:5;click:363,636;wait:3;click:539,636;wait:30"});
    EXPECT_NE(q.err, "timeout");
    EXPECT_FALSE(fs::exists(fresh.root / "rom.cfg"));
    EXPECT_FALSE(fs::exists(fresh.root / "bios.cfg"));
}
#endif
