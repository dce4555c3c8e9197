// Runs of the demo cartridge on the test BIOS through the program entry: the translated game
// program, or the entry alone with every instruction interpreted.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DemoRun : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("demo_run_" + std::to_string(::getpid()) + "_" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::path program = dir / "bin" / "QuillmoorCorvane";
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir / "bin");
        fs::copy_file(VANTOR_TEST_PROGRAM, program);
    }
    void TearDown() override { fs::remove_all(dir); }

    int run(std::vector<std::string> args, std::vector<std::string> env, std::string* out) {
        args.insert(args.begin(), program.string());
        env.push_back("PATH=/usr/bin:/bin");
#if VANTOR_TEST_INTERPRET
        env.push_back("VANTOR_FORCE_INTERP=1");  // a program built without translated code
#endif
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        fs::path o = dir / "out.txt";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, o.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) return -1;
        posix_spawn_file_actions_destroy(&fa);
        int status = 0;
        waitpid(pid, &status, 0);
        *out = slurp(o);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The last value of each traced EWRAM byte, by address.
    std::map<uint32_t, uint32_t> last_bytes(const fs::path& trace) {
        std::map<uint32_t, uint32_t> m;
        std::ifstream in(trace);
        std::string line;
        while (std::getline(in, line)) {
            size_t a = line.find("\"adr\":\"");
            size_t v = line.find("\"val\":\"");
            if (a == std::string::npos || v == std::string::npos) continue;
            m[uint32_t(std::stoul(line.substr(a + 7, 10), nullptr, 16))] =
                uint32_t(std::stoul(line.substr(v + 7, 4), nullptr, 16));
        }
        return m;
    }
};

TEST_F(DemoRun, RunsOnTheBuiltInIdentitiesAndDumpsItsPicture) {
    std::string out;
    // No --rom-sha1 or --bios-sha1: the program's own build settings are the expectation.
    int code = run({"--bios", VANTOR_TEST_BIOS, "--rom", VANTOR_TEST_ROM, "--frames", "20", "--dump-png", "f.png"},
                   {}, &out);
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("title=\"VANTORDEMO\" code=VDMO"), std::string::npos) << out;
    EXPECT_NE(out.find("bios_boot=LLE (real intro)"), std::string::npos) << out;
    EXPECT_NE(out.find("bounded_run start_frame=0 end_frame=20 "), std::string::npos) << out;
    EXPECT_NE(out.find("vram_nonzero=76800/98304"), std::string::npos) << out;  // the whole mode-3 scene
    std::string png = slurp(dir / "f.png");
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\xF0\0\0\0\xA0", 8));  // 240 x 160
    // The writer stores its data uncompressed: undo the stored blocks and read two pixels of
    // the scene, the sky's first colour and the floor's light checker square.
    std::string raw;
    size_t at = 33 + 8 + 2;  // IHDR chunk, IDAT length and type, zlib header
    for (;;) {
        bool last = png[at] & 1;
        size_t len = uint8_t(png[at + 1]) | size_t(uint8_t(png[at + 2])) << 8;
        raw += png.substr(at + 5, len);
        at += 5 + len;
        if (last) break;
    }
    ASSERT_EQ(raw.size(), 160u * 721);
    auto pixel = [&](int x, int y) { return raw.substr(size_t(y) * 721 + 1 + size_t(x) * 3, 3); };
    EXPECT_EQ(pixel(0, 0), std::string("\x21\x42\xE7", 3));    // (4, 8, 28) in 5-bit components
    EXPECT_EQ(pixel(0, 159), std::string("\x31\x84\x31", 3));  // (6, 16, 6)
}

TEST_F(DemoRun, HeadlessKeyRecordingWritesEveryFrame) {
    std::string out;
    ASSERT_EQ(run({"--bios", VANTOR_TEST_BIOS, "--rom", VANTOR_TEST_ROM, "--frames", "4"},
                  {"VANTOR_INPUT_RECORD=keys.txt"}, &out),
              0)
        << out;
    EXPECT_NE(out.find("input_record=ENABLED path=\"keys.txt\""), std::string::npos) << out;
    EXPECT_EQ(slurp(dir / "keys.txt"),
              "# vantor-keyinput-v1\n# frame,keyinput_active_low\n0,0x03FF\n1,0x03FF\n2,0x03FF\n3,0x03FF\n4,0x03FF\n");
}

TEST_F(DemoRun, ReplayedKeysMoveTheSquare) {
    // Right held from frame 2 on: the square's x (EWRAM 0x0200000C, starting at 116) grows by 2
    // a frame; with no keys it stays.
    std::ofstream(dir / "right.txt") << "# vantor-keyinput-v1\n2,0x3EF\n";
    std::string out;
    std::vector<std::string> args = {"--bios", VANTOR_TEST_BIOS, "--rom", VANTOR_TEST_ROM, "--bios-skip-intro",
                                     "--frames", "12"};
    std::vector<std::string> trace = {"VANTOR_WRAM_TRACE=t.jsonl", "VANTOR_WRAM_TRACE_LO=0x0200000C",
                                      "VANTOR_WRAM_TRACE_HI=0x0200000C"};
    auto env = trace;
    env.push_back("VANTOR_INPUT_REPLAY=right.txt");
    ASSERT_EQ(run(args, env, &out), 0) << out;
    auto moved = last_bytes(dir / "t.jsonl");
    ASSERT_TRUE(moved.count(0x0200000C)) << slurp(dir / "t.jsonl");
    EXPECT_GT(moved[0x0200000C], 116u);
    // The "walk" demo pattern holds Right for its first 180 frames.
    env = trace;
    env.push_back("VANTOR_DEMO_INPUT=walk");
    ASSERT_EQ(run(args, env, &out), 0) << out;
    EXPECT_GT(last_bytes(dir / "t.jsonl")[0x0200000C], 116u);
    ASSERT_EQ(run(args, trace, &out), 0) << out;
    auto still = last_bytes(dir / "t.jsonl");  // at most the start-up copy of its initial value
    EXPECT_TRUE(!still.count(0x0200000C) || still[0x0200000C] == 116u) << slurp(dir / "t.jsonl");
}

}  // namespace

namespace {

TEST_F(DemoRun, ProfileThenFileThenCommandLine) {
    // The per-game file overrides the profile's expected cartridge digest; the command line
    // overrides the file.
    std::ofstream(dir / "game.toml") << "[rom]\nsha1 = " << std::string(40, 'a') << "\npath = \"" << VANTOR_TEST_ROM
                                     << "\"\n[bios]\npath = " << VANTOR_TEST_BIOS << "\n";
    std::string out;
    EXPECT_EQ(run({"--frames", "1"}, {}, &out), 1);
    std::ifstream id(fs::path(VANTOR_TEST_ROM).replace_extension(".identity"));
    std::string line;
    std::getline(id, line);
    const std::string sha1 = line.substr(5, 40);
    EXPECT_EQ(run({"--frames", "1", "--rom-sha1", sha1}, {}, &out), 0) << out;
    EXPECT_NE(out.find("rom_loaded sha1=" + sha1), std::string::npos) << out;
    // A BIOS with another digest still runs, but says so.
    std::ofstream(dir / "other_bios.bin", std::ios::binary) << std::string(0x4000, '\0');
    EXPECT_EQ(run({"--frames", "1", "--bios", (dir / "other_bios.bin").string(), "--bios-skip-intro", "--rom-sha1", sha1},
                  {}, &out),
              0)
        << out;
    EXPECT_NE(out.find("[vantor:runtime] GBA BIOS hash mismatch:\n  SHA-1 got "), std::string::npos) << out;
    // A named file that does not exist is no error: the profile's identity applies again.
    EXPECT_EQ(run({"--frames", "1", "missing.toml", "--rom", VANTOR_TEST_ROM, "--bios", VANTOR_TEST_BIOS}, {}, &out), 0)
        << out;
}

}  // namespace
