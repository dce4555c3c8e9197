// The default program (the demo cartridge) played in a window on SDL's disk audio driver: the
// probe line after 120 pushes, and the recording holds the bridge's priming silence, then the
// demo's tune without a gap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_files.h"
#include "test_process.h"

namespace {

namespace fs = std::filesystem;
using vantor::test::slurp;

// Runs the program in `dir` with the environment changed by `changes` (NAME=value each; a bare
// NAME removes it); standard output and error go to out.txt. Returns the exit code (-1 when it
// did not exit). The first argument may name another place than the program (its folder is the
// settings folder).
int run(const fs::path& dir, std::vector<std::string> args, const std::vector<std::string>& changes,
        const char* program = VANTOR_TEST_PROGRAM) {
    return vantor::test::wait_exit_code(vantor::test::spawn(
        {std::move(args), vantor::test::environment_with(changes), dir, dir / "out.txt", dir / "out.txt", false, program}));
}

TEST(WindowedAudio, DemoTuneReachesTheDiskDeviceAfterThePrimingSilence) {
    const vantor::test::TempDir scratch("windowed_audio_");
    const fs::path& dir = scratch.path;
    const std::string raw = (dir / "a.raw").string();
    const int code = run(dir,
                         {VANTOR_TEST_PROGRAM, "--bios", VANTOR_TEST_BIOS, "--rom", VANTOR_TEST_DEMO, "--window",
                          "--frames", "600"},
                         // The disk driver waits whole milliseconds per 1024-frame buffer: 16 ms makes it
                         // take a little less than real time, as a sound card would never do, and the
                         // bridge then drops some excess instead of running dry on a busy machine.
                         {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw, "SDL_DISKAUDIODELAY=16",
                          "VANTOR_AUDIO_PROBE=1", "VANTOR_AUDIO_SHADOW=1", "VANTOR_WINDOW_HIDDEN=1"});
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
    EXPECT_LT(lead, rate * 3);      // the start-up is not the whole story (an instrumented, loaded run starts slowly)
    // Then the tune: the 100 ms blocks after the fade-in carry sound that moves (no constant). The
    // first second without a break; later a rare hitch of a loaded machine may leave one dry.
    size_t crossings = 0, blocks = 0, silent = 0;
    for (size_t b = lead + rate / 100; b + block <= frames; b += block, ++blocks) {
        double sum = 0;
        for (size_t i = b; i < b + block; ++i) {
            sum += double(s[2 * i]) * s[2 * i];
            if (i > b && (s[2 * i] >= 0) != (s[2 * i - 2] >= 0)) ++crossings;
        }
        if (std::sqrt(sum / double(block)) > 300.0) continue;
        ++silent;
        EXPECT_GE(blocks, 10u) << "silent block at frame " << b;
    }
    EXPECT_GE(blocks, 80u);
    EXPECT_LE(silent, blocks / 20) << silent << " of " << blocks << " blocks silent";
    EXPECT_GT(crossings, 2000u);
}

// The player's saved enhanced-audio choice (config.ini beside the program) arms the shadow mixer
// at a windowed start, unless VANTOR_AUDIO_SHADOW is there to decide.
TEST(WindowedAudio, SavedEnhancedAudioChoiceAppliesUnlessTheEnvironmentDecides) {
    const vantor::test::TempDir scratch("windowed_enhanced_");
    const fs::path& dir = scratch.path;
    std::ofstream(dir / "config.ini") << "[Audio]\nenhanced = 1\n";
    const std::vector<std::string> args = {(dir / "QuillmoorCorvane").string(), "--bios", VANTOR_TEST_BIOS, "--rom",
                                           VANTOR_TEST_DEMO, "--window", "--frames", "10"};
    const char* armed = "[audio] MP2K shadow mixer ARMED by the player";
    ASSERT_EQ(run(dir, args, {"VANTOR_WINDOW_HIDDEN=1", "VANTOR_AUDIO_SHADOW"}), 0) << slurp(dir / "out.txt");
    EXPECT_NE(slurp(dir / "out.txt").find(armed), std::string::npos) << slurp(dir / "out.txt");
    ASSERT_EQ(run(dir, args, {"VANTOR_WINDOW_HIDDEN=1", "VANTOR_AUDIO_SHADOW=0"}), 0) << slurp(dir / "out.txt");
    EXPECT_EQ(slurp(dir / "out.txt").find("MP2K shadow mixer ARMED"), std::string::npos) << slurp(dir / "out.txt");
}

}  // namespace
