// The tile-and-sprite bench cartridge through the whole program for 300 frames: its main loop
// waits in VBlankIntrWait once a frame, the VCOUNT interrupt splits every frame at line 80, and
// timer 1, counting timer 0's 304 overflows of 924 cycles (280896 cycles, one frame), swaps the
// direct-sound buffers once a frame; past frame 256 it shows the play screen's 112 objects. Its
// record {'SHMP', frames, vblanks, vcounts, swaps, screen, objects, meter} sits at 0x02000000,
// read from the state the run dumps at its end (its BUS0 payload begins with EWRAM).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_process.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t word_at(const std::string& s, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

// One run of the cartridge for 300 frames in a folder of its own (`tag`), dumping its state (and
// its last frame when `png`): the folder, where the run leaves "end.state" and "end.png".
struct ShooterRun {
    fs::path dir;
    int code = -1;
    std::string log;
};
ShooterRun run_shooter(const std::string& tag, std::vector<std::string> env, bool png) {
    const fs::path rom = fs::path(VANTOR_ROMS_DIR) / "shooter.gba";
    const std::string identity = slurp(fs::path(VANTOR_ROMS_DIR) / "shooter.identity");
    EXPECT_TRUE(fs::exists(rom)) << "shooter.gba not built";
    EXPECT_NE(identity.find("sha1="), std::string::npos) << "no identity file";
    if (identity.find("sha1=") == std::string::npos) return {};
    const std::string sha1 = identity.substr(identity.find("sha1=") + 5, 40);

    ShooterRun run;
    run.dir = fs::temp_directory_path() / ("shooter_run_" + tag + "_" + std::to_string(::getpid()));
    fs::remove_all(run.dir);
    fs::create_directories(run.dir);
    std::vector<std::string> args = {VANTOR_TEST_PROGRAM, "--bios", VANTOR_TEST_BIOS, "--rom", rom.string(),
                                     "--rom-sha1", sha1, "--bios-skip-intro", "--frames", "300",
                                     "--dump-state", "end.state"};
    if (png) args.insert(args.end(), {"--dump-png", "end.png"});
    env.insert(env.end(), {"PATH=/usr/bin:/bin", "VANTOR_FORCE_INTERP=1"});
    const fs::path out = run.dir / "out.txt";
    // 300 frames take about a second; the bound only keeps a stuck run from outliving the test.
    run.code = vantor::test::wait_exit_code(vantor::test::spawn_program(args, env, run.dir, out), 120);
    run.log = slurp(out);
    return run;
}

TEST(ShooterCartridge, InterruptsTimersAndScreensKeepTheirPaceThroughTheProgram) {
    const ShooterRun run = run_shooter("pace", {}, false);
    const fs::path& dir = run.dir;
    const std::string& log = run.log;
    ASSERT_EQ(run.code, 0) << log;

    const std::string state = slurp(dir / "end.state");
    const size_t bus0 = state.find("BUS0");
    ASSERT_NE(bus0, std::string::npos) << log;
    const size_t record = bus0 + 8;
    ASSERT_LE(record + 32, state.size());
    const uint32_t magic = word_at(state, record), frames = word_at(state, record + 4);
    const uint32_t vblanks = word_at(state, record + 8), vcounts = word_at(state, record + 12);
    const uint32_t swaps = word_at(state, record + 16), screen = word_at(state, record + 20);
    const uint32_t objects = word_at(state, record + 24);
    ASSERT_EQ(magic, 0x504D4853u) << "no record\n" << log;
    // The pictures are built in forced blank within a few frames; then one wait returns per VBlank.
    EXPECT_GE(vblanks, 290u);
    EXPECT_LE(vblanks, 300u);
    EXPECT_TRUE(frames == vblanks || frames + 1 == vblanks) << frames << " loops, " << vblanks << " vblanks";
    EXPECT_LE(std::abs(int(vcounts) - int(vblanks)), 1) << vcounts << " VCOUNT interrupts";
    EXPECT_LE(std::abs(int(swaps) - int(vblanks)), 1) << swaps << " sound buffer swaps";
    EXPECT_EQ(screen, 1u);
    EXPECT_EQ(objects, 112u);
    fs::remove_all(dir);
}

// The frame's object memory comes by word DMA from work RAM once a frame. A watched DMA address
// (one no burst writes) sends every burst unit by unit through the bus; unwatched, a burst into
// video memory is one copy. Both runs end on the same picture and the same 112 objects.
TEST(ShooterCartridge, ObjectMemoryDmaCopiedWholeEndsOnTheFrameOfUnitWrites) {
    const ShooterRun whole = run_shooter("whole", {}, true);
    const ShooterRun units = run_shooter("units", {"VANTOR_DMA_WATCH_ADDR=0x01000000"}, true);
    ASSERT_EQ(whole.code, 0) << whole.log;
    ASSERT_EQ(units.code, 0) << units.log;
    const std::string a = slurp(whole.dir / "end.png"), b = slurp(units.dir / "end.png");
    ASSERT_FALSE(a.empty()) << whole.log;
    EXPECT_TRUE(a == b) << "the frames differ";
    const std::string state = slurp(whole.dir / "end.state");
    const size_t bus0 = state.find("BUS0");
    ASSERT_NE(bus0, std::string::npos) << whole.log;
    ASSERT_LE(bus0 + 36, state.size());
    EXPECT_EQ(word_at(state, bus0 + 8 + 24), 112u);
    fs::remove_all(whole.dir);
    fs::remove_all(units.dir);
}

}  // namespace
