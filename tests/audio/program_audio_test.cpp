// The run driver's sound steps, on the default program and on the pump itself: with
// VANTOR_AUDIO_SHADOW set, the demo's run arms the shadow mixer (its tune plays through our sound
// driver) and ends with the status line, live most of the time; the per-frame pump pushes at
// most 2048 frames of one rate with the host sounds mixed in, holds when asked, and resets its
// target once per state generation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "driver/run_audio.h"
#include "gba/core/gba_bus.h"
#include "host/audio/host_sound.h"
#include "runtime/runtime.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

// Runs the program with the extra environment, standard output and error into one file.
std::string run_program(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
    const fs::path dir = fs::temp_directory_path() / ("vantor_program_audio_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string log = (dir / "out.txt").string();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& e : extra_env) env.push_back(e);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return "spawn failed";
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(log);
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::error_code ec;
    fs::remove_all(dir, ec);
    return out;
}

TEST(ProgramAudio, ShadowMixerOnTheDemoTune) {
    const std::string out = run_program({VANTOR_TEST_PROGRAM, "--bios", VANTOR_TEST_BIOS, "--rom", VANTOR_TEST_DEMO,
                                         "--no-window", "--frames", "1800"},
                                        {"VANTOR_AUDIO_SHADOW=1"});
    EXPECT_NE(out.find("[audio] MP2K shadow mixer ARMED (verified-enhancement; reverts to hardware mix on divergence)"),
              std::string::npos)
        << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(\[audio\] MP2K shadow \(exit\): live ([0-9.]+)% of ([0-9.]+) s, driver ticks ([0-9]+) \(stale ([0-9]+)\), reverts ([0-9]+))")))
        << out;
    EXPECT_GT(std::stod(m[1]), 50.0);
    EXPECT_NEAR(std::stod(m[2]), 30.0, 0.5);
    EXPECT_EQ(m[4], "0");
    EXPECT_EQ(m[5], "0");
    // Switched off, nothing is armed and no status line is printed.
    const std::string off = run_program({VANTOR_TEST_PROGRAM, "--bios", VANTOR_TEST_BIOS, "--rom", VANTOR_TEST_DEMO,
                                         "--no-window", "--frames", "60"},
                                        {"VANTOR_AUDIO_SHADOW=0"});
    EXPECT_EQ(off.find("[audio] MP2K shadow"), std::string::npos) << off;
}

struct Sink {
    std::vector<int32_t> frames;
    std::vector<int> rates;
    int pushes = 0, resets = 0;
    static void push(void* u, const int16_t* f, uint64_t n, int rate) {
        auto* s = static_cast<Sink*>(u);
        ++s->pushes;
        s->rates.push_back(rate);
        const auto* w = reinterpret_cast<const int32_t*>(f);
        s->frames.insert(s->frames.end(), w, w + n);
    }
    static void reset(void* u) { ++static_cast<Sink*>(u)->resets; }
};

TEST(ProgramAudio, PumpPushesOneRateAtMost2048FramesWithHostSounds) {
    host_sound_reset();
    auto bus = std::make_unique<gba::GbaBus>();
    gba::GbaApu& apu = bus->apu;
    apu.advance(1);  // the power-on tick, at 32768 Hz
    int32_t first[8];
    apu.drain_raw(first, 8);
    apu.write_register16(0x88, 0x4200);
    apu.write_register8(0x84, 0x80);
    Sink sink;
    const vantor::AudioPumpTarget target{&sink, &Sink::push, &Sink::reset};
    ++g_runtime_state_generation;
    apu.advance(280896 * 3);  // three frames of silence at 65536 Hz: 3291 samples
    vantor::pump_audio(*bus, target, false);
    EXPECT_EQ(sink.resets, 1);
    ASSERT_EQ(sink.pushes, 1);
    EXPECT_EQ(sink.frames.size(), 2048u);
    EXPECT_EQ(sink.rates[0], 65536);
    vantor::pump_audio(*bus, target, true);  // held: drained, not pushed
    EXPECT_EQ(sink.pushes, 1);
    EXPECT_EQ(apu.frames_available(), 0u);
    // A host sound is mixed into the pushed frames.
    const std::vector<int16_t> beep(64, 1234);
    const uint32_t n = host_sound_register(beep.data(), 64, 65536);
    host_sound_set_enabled(static_cast<int32_t>(n), true);
    host_sound_play(n, 100, false);
    apu.advance(4096);
    vantor::pump_audio(*bus, target, false);
    ASSERT_EQ(sink.pushes, 2);
    EXPECT_EQ(static_cast<int16_t>(sink.frames[2048] & 0xFFFF), 1234);
    EXPECT_EQ(sink.resets, 1);  // the generation did not change
    host_sound_reset();
}

}  // namespace
