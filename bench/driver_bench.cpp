// Headless run of the game program on the demo cartridge: guest frames per second uncapped
// (target: at least 1,500, 25 times the handheld's rate), translated and interpreted.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the program once in a private folder and returns its guest_fps (0 on failure).
double run_once(int64_t frames, bool interpret) {
    fs::path dir = fs::temp_directory_path() / ("bench_driver_" + std::to_string(::getpid()));
    fs::create_directories(dir / "bin");
    fs::copy_file(VANTOR_BENCH_PROGRAM, dir / "bin" / "prog", fs::copy_options::overwrite_existing);
    // The paths and frame count are built as owned strings because argv below only borrows their
    // characters.
    std::vector<std::string> args = {(dir / "bin" / "prog").string(), "--bios", VANTOR_BENCH_BIOS, "--rom",
                                     VANTOR_BENCH_ROM, "--frames", std::to_string(frames), "--uncapped", "--quiet"};
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    if (interpret) env.push_back("VANTOR_FORCE_INTERP=1");
    // Both lists borrow from args and env, so neither may change after this point. That is why the
    // interpreter variable is added first.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    fs::path out = dir / "out.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid = 0;
    double fps = 0;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        std::ifstream in(out);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // fps keeps its 0 when the spawn fails or the key is absent, and the benchmark reports
        // that as an error.
        size_t at = text.find("guest_fps=");
        if (at != std::string::npos) fps = std::strtod(text.c_str() + at + 10, nullptr);
    }
    posix_spawn_file_actions_destroy(&fa);
    fs::remove_all(dir);
    return fps;
}

// The result is the guest_fps counter, which the program measures itself. The benchmark's own time
// also includes copying the program, starting it and removing the folder.
void BM_HeadlessGuestFps(benchmark::State& state) {
    const bool interpret = state.range(0) != 0;
    double fps = 0;
    for (auto _ : state) fps = run_once(3000, interpret);
    state.counters["guest_fps"] = fps;
    if (fps <= 0) state.SkipWithError("the program did not report guest_fps");
}
// Argument 0 is the translated run and 1 the interpreted one. One iteration is enough because a
// single run already averages over 3000 frames; at 1,500 frames per second that takes 2 s.
BENCHMARK(BM_HeadlessGuestFps)->Arg(0)->Arg(1)->ArgNames({"interpreted"})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
