// A cartridge that writes its SRAM: the run driver writes the save file when the run ends and
// the next run loads it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A file that is missing or cannot be opened gives an empty string and no error, so callers check
// the size or the text they get back.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the copied program with dir as its working directory and waits for it to end. The result is
// the exit code, or -1 when the spawn fails or a signal ends the child; when the spawn fails, *out
// keeps its old text.
int run_program(const fs::path& dir, std::vector<std::string> args, std::string* out) {
    args.insert(args.begin(), (dir / "bin" / "prog").string());
    std::vector<std::string> env = {"VANTOR_FORCE_INTERP=1", "PATH=/usr/bin:/bin"};
    // The pointers aim into the strings of args and env, so neither vector may change from here
    // until the spawn. Both lists need the closing null.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    fs::path o = dir / "out.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, o.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    // Spawn actions run in order, so stderr joins the file just opened as stdout and the tests can
    // search both. O_TRUNC empties that file, so the second run cannot match on lines of the
    // first.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // The child resolves the relative path saves/game.sav against this directory, which is why the
    // test later looks for the file under dir.
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) return -1;
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    waitpid(pid, &status, 0);
    *out = slurp(o);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SaveRun, SaveWrittenAtExitIsLoadedNextTime) {
    fs::path dir = fs::temp_directory_path() / ("save_run_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    fs::copy_file(VANTOR_TEST_PROGRAM, dir / "bin" / "prog");
    std::ofstream(dir / "bios.bin", std::ios::binary) << std::string(0x4000, '\0');
    // The save type comes from the per-game file, so the test does not depend on where the
    // cartridge's marker text ended up.
    std::ofstream(dir / "game.toml") << "[save]\ntype = sram\n";
    std::vector<std::string> args = {"--bios", (dir / "bios.bin").string(), "--rom", VANTOR_TEST_ROM,
                                     "--bios-skip-intro", "--frames", "3", "--save", "saves/game.sav"};
    std::string out;
    ASSERT_EQ(run_program(dir, args, &out), 0) << out;
    EXPECT_NE(out.find("save_config source=game-config type=SRAM size=32768 (detected=SRAM signature=\"SRAM_V\" @ 0x"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" save=SRAM signature=SRAM_V\n"), std::string::npos) << out;
    EXPECT_NE(out.find("save_flushed path=\"saves/game.sav\" size=32768"), std::string::npos) << out;
    std::string save = slurp(dir / "saves" / "game.sav");
    ASSERT_EQ(save.size(), 32768u);
    // Each byte is i * 7 + 3 cut to 8 bits: offset 2 holds 17, and offset 100 holds 703 - 512 =
    // 191.
    for (int i = 2; i < 256; ++i) {
        if (i == 0x20) continue;  // rewritten later by the cartridge
        ASSERT_EQ(uint8_t(save[size_t(i)]), uint8_t(i * 7 + 3)) << i;
    }
    EXPECT_EQ(uint8_t(save[0x7FFF]), 0x5A);

    // The next run starts from that file.
    ASSERT_EQ(run_program(dir, args, &out), 0) << out;
    EXPECT_NE(out.find("save_loaded path=\"saves/game.sav\" size=32768/32768"), std::string::npos) << out;
    fs::remove_all(dir);
}

}  // namespace
