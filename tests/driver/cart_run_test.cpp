// The self-checking cartridge-hardware images run through the whole program (start-up, save
// configuration, devices, DMA, the headless loop) and end with every check passed. The result
// record {'TRES', passed, failed, first failed id} sits at 0x0203FFF0, read from the state the
// run dumps at its end (its BUS0 payload begins with EWRAM).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../roms/cartridge_results.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copies the bytes because the offset may not be aligned for a 32-bit load. The value takes the
// host's byte order, and the range is not checked here, so the caller must first make sure that at
// + 4 lies within the string.
uint32_t word_at(const std::string& s, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

class CartRun : public ::testing::TestWithParam<const char*> {};

TEST_P(CartRun, AllChecksPassThroughTheProgram) {
    const std::string name = GetParam();
    const fs::path rom = fs::path(VANTOR_ROMS_DIR) / (name + ".gba");
    const std::string identity = slurp(fs::path(VANTOR_ROMS_DIR) / (name + ".identity"));
    ASSERT_TRUE(fs::exists(rom)) << name << " not built";
    ASSERT_NE(identity.find("sha1="), std::string::npos) << name << ": no identity file";
    // The marker is 5 characters long and the digest after it is 40 hex digits, the length of a
    // SHA-1 in text.
    const std::string sha1 = identity.substr(identity.find("sha1=") + 5, 40);

    // Process id and cartridge name together keep cases that run at the same time out of each
    // other's folders.
    const fs::path dir = fs::temp_directory_path() / ("cart_run_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::string> args = {VANTOR_TEST_PROGRAM, "--bios", VANTOR_TEST_BIOS, "--rom", rom.string(),
                                     "--rom-sha1", sha1, "--bios-skip-intro", "--frames", "90",
                                     "--save", "game.sav", "--dump-state", "end.state"};
    // The clock cartridge expects 1970-01-01 00:00:00; the light sensor needs a level source.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "VANTOR_FORCE_INTERP=1", "CORVANE_RTC_EPOCH=0",
                                    "VANTOR_SOLAR=1", "CORVANE_SOLAR_FIXED=0x80"};
    // These pointers borrow the strings in args and env, so neither vector may change before the
    // spawn. Both lists need the closing null pointer.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const fs::path out = dir / "out.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    // Standard error shares the open file of standard output, so both streams land in one log in
    // the order written.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // The relative names game.sav and end.state resolve against this folder, which starts empty,
    // so no earlier save is loaded.
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string log = slurp(out);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;

    const std::string state = slurp(dir / "end.state");
    const size_t bus0 = state.find("BUS0");
    ASSERT_NE(bus0, std::string::npos) << log;
    // Skips the 4-byte tag and the 4 bytes after it to reach the payload. EWRAM starts at
    // 0x02000000, so 0x0203FFF0 is 0x3FFF0 bytes in.
    const size_t record = bus0 + 8 + 0x3FFF0;
    ASSERT_LE(record + 16, state.size());
    // 'TRES' read as a little-endian word: the bytes 54 52 45 53 give 0x53455254.
    EXPECT_EQ(word_at(state, record), 0x53455254u) << "no result record\n" << log;
    // The exact count matters: an image that stopped halfway would also report zero failures.
    EXPECT_EQ(word_at(state, record + 4), test_carts::expected_passed(name)) << "checks passed\n" << log;
    EXPECT_EQ(word_at(state, record + 8), 0u) << "first failed check " << word_at(state, record + 12) << "\n" << log;
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Cartridges, CartRun,
                         ::testing::Values("sram", "flash512", "flash1m", "eeprom4k", "eeprom64k", "rtc", "gyro",
                                           "solar", "mapper"));

}  // namespace
