/*
 * Launches the built program as a child process and checks what it leaves behind: the exit code,
 * both output streams and the files it writes. The fixture prepares a directory with a blank BIOS
 * image and a copy of the program; base() gives the options of a normal launch, a test appends its
 * own, and run() spawns the child and returns a Result whose text is then searched or split into
 * line keys. The directory lasts for a whole test, so remembered images, saves, traces and states
 * carry over from one run to the next, and several tests build on that.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

// A code of -1 means there was no normal exit: either the spawn failed or a signal ended the
// child. The tests expect codes of 0 to 3, so neither can pass for an expected result.
struct Result {
    int code = -1;
    std::string out, err;
};

// Reads in binary so that images and saves compare byte for byte. A file that cannot be opened
// yields an empty string, which the callers' content checks then reject.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DriverRun : public ::testing::Test {
protected:
    // The process id and the test name keep test processes running side by side out of each
    // other's files, as in driver_run_4711_StepsZeroRunsNothing. It is declared first because the
    // two paths below are built from it during initialisation.
    fs::path dir = fs::temp_directory_path() / ("driver_run_" + std::to_string(::getpid()) + "_" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::path bios = dir / "zero_bios.bin";
    fs::path program = dir / "bin" / "QuillmoorCorvane";
    // Clears the directory before filling it, since a killed process with the same id may have
    // left one behind, and copy_file without an overwrite option fails when its target exists.
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir / "bin");
        // Any 16 KiB image is accepted when the program was built without a BIOS identity; the
        // runs skip the intro, so its contents never execute.
        std::ofstream(bios, std::ios::binary) << std::string(0x4000, '\0');
        // The program remembers accepted images beside itself: run a private copy.
        fs::copy_file(VANTOR_TEST_PROGRAM, program);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the program in `dir` with the arguments and extra environment entries.
    Result run(std::vector<std::string> args, std::vector<std::string> env = {}) {
        args.insert(args.begin(), program.string());
        // The child gets this list as its whole environment and inherits nothing from the test
        // process, so a VANTOR_ or SDL variable in the developer's shell cannot change a result.
        // The interpreter is forced for every run.
        std::vector<std::string> envs = {"VANTOR_FORCE_INTERP=1", "PATH=/usr/bin:/bin"};
        envs.insert(envs.end(), env.begin(), env.end());
        // posix_spawn wants null-terminated arrays of mutable char pointers. These point into the
        // strings of args and envs, so neither vector may change between here and the spawn.
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Output goes to files and not to pipes: a child that prints a lot cannot block on a full
        // pipe while the parent sits in waitpid. O_TRUNC keeps the text of an earlier run in the
        // same test out of this one.
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Relative names in arguments and variables, such as last.png or fp.bin, therefore land in
        // the test's directory, where the checks look for them.
        posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
        pid_t pid = 0;
        Result r;
        // posix_spawn returns an error number, with zero for success. On failure the Result goes
        // back with its code at -1 and both texts empty.
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) return r;
        posix_spawn_file_actions_destroy(&fa);
        int status = 0;
        // The output files are read only after the child has ended, when they are complete.
        waitpid(pid, &status, 0);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }
    // Returns a fresh vector at each call, so a test can append to its copy freely. Options placed
    // after these override them, which the launch failure cases use to swap in bad images.
    std::vector<std::string> base() { return {"--bios", bios.string(), "--rom", VANTOR_TEST_ROM, "--bios-skip-intro"}; }
};

// Stricter than a plain find: the prefix has to stand at the start of the text or right after a
// newline. With "a=1\nb=2" and prefix "b=", the compare at 0 fails, the newline is found at 3, and
// the compare at 4 matches.
bool has_line_starting(const std::string& text, const std::string& prefix) {
    size_t at = 0;
    // After a final newline, at equals the size. compare still accepts that position and sees an
    // empty rest, so the loop ends by finding no further newline.
    while (at <= text.size()) {
        if (text.compare(at, prefix.size(), prefix) == 0) return true;
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return false;
}

TEST_F(DriverRun, HelpPrintsUsageOnly) {
    // In the second case -h stands where the value of --rom would be, and still has to be taken as
    // a request for help.
    for (auto args : {std::vector<std::string>{"--help"}, {"--rom", "-h"}}) {
        Result r = run(args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "QuillmoorCorvane [--bios <path>] [--rom <path>] [game.toml]\n");
    }
    // The flag must match as a whole: -hx is not read as -h.
    EXPECT_NE(run({"-hx"}).out, "QuillmoorCorvane [--bios <path>] [--rom <path>] [game.toml]\n");
}

// Walks through one ordinary short launch: three frames without a window, the report lines on each
// stream, and the two image dumps of the last frame.
TEST_F(DriverRun, BoundedHeadlessRunReports) {
    auto args = base();
    args.insert(args.end(), {"--frames", "3", "--uncapped", "--dump-png", "last.png", "--dump-bmp", "last.bmp"});
    Result r = run(args);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(has_line_starting(r.out, "bios_loaded sha1=")) << r.out;
    EXPECT_TRUE(has_line_starting(r.out, "rom_loaded sha1=")) << r.out;
    EXPECT_NE(r.out.find("title=\"CPUARM\" code=VCPA entry=0x"), std::string::npos) << r.out;
    EXPECT_TRUE(has_line_starting(r.out, "bios_boot=LLE (intro skipped)")) << r.out;
    EXPECT_TRUE(has_line_starting(r.out, "bounded_run start_frame=0 end_frame=3 ")) << r.out;
    EXPECT_TRUE(has_line_starting(r.out, "final_pc=0x")) << r.out;
    EXPECT_TRUE(has_line_starting(r.out, "pal_nonzero=")) << r.out;
    EXPECT_TRUE(has_line_starting(r.err, "cpu_backend=interpreter (VANTOR_FORCE_INTERP)")) << r.err;
    std::string png = slurp(dir / "last.png");
    // Has to be an ASSERT: substr with a start of 1 throws on an empty string, which is what slurp
    // returns if the dump was never written.
    ASSERT_GT(png.size(), 8u);
    // A PNG begins with the byte 0x89 and then these three letters, hence the start at 1. A BMP
    // begins with its letters directly.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(slurp(dir / "last.bmp").substr(0, 2), "BM");
}

TEST_F(DriverRun, ExitDumpLinesNameTheirDump) {
    auto args = base();
    args.insert(args.end(), {"--frames", "1"});
    Result r = run(args, {"VANTOR_FP_SAVE=fp.bin", "VANTOR_IRQ_LOG=irq.csv", "VANTOR_SWI_LOG=swi.csv"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Each dump reports "<dump>_saved path=..." or "<dump>_save_failed path=..." (never saved twice).
    for (const char* dump : {"fp_ring", "irq_log", "swi_log"}) {
        // Both outcomes are accepted because the point is the wording: the line must begin with
        // the dump's own name and carry a quoted path.
        const std::string saved = std::string(dump) + "_saved path=\"";
        const std::string failed = std::string(dump) + "_save_failed path=\"";
        EXPECT_TRUE(has_line_starting(r.out, saved) || has_line_starting(r.out, failed)) << dump << "\n" << r.out;
    }
    // Catches a suffix added to a name that already has one, as in "fp_ring_saved_saved".
    EXPECT_EQ(r.out.find("_saved_save"), std::string::npos) << r.out;
    // The self-heal reports come first, named after the game code's letters and digits.
    EXPECT_TRUE(has_line_starting(r.out, "self_heal_coverage=")) << r.out;
    // "fp_ring_save" is the common start of the saved and the failed line, so this holds for
    // either outcome. Both texts are known to be present from the checks above; a missing one
    // would make find return npos and spoil the comparison.
    EXPECT_LT(r.out.find("self_heal_coverage="), r.out.find("fp_ring_save")) << r.out;
    // Without a variable the coverage file takes a default name ending in VCPA, the code that the
    // rom_loaded line reports for this cartridge. The run below gives the file another name
    // through the environment.
    EXPECT_TRUE(fs::exists(dir / "corvane_coverage_VCPA.json"));
    r = run(args, {"VANTOR_COVERAGE_JSON=cov.json"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(slurp(dir / "cov.json").find("\"phase\":\"exit\""), std::string::npos);
}

// With no step executed, the final pc is still where the skipped intro leaves it: 0x08000000, the
// start of cartridge ROM in the GBA memory map. A step limit alone does not make a bounded run, so
// that line must be absent.
TEST_F(DriverRun, StepsZeroRunsNothing) {
    auto args = base();
    args.insert(args.end(), {"--steps", "0"});
    Result r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("final_pc=0x08000000 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" steps=0 "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("bounded_run"), std::string::npos);
}

// Starts from a launch that would work and adds one thing that must stop it, so the exit code of 1
// can be put down to that addition.
TEST_F(DriverRun, LaunchFailures) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string err_line;
    };
    // A directory with a ROM's name. It is used twice below, once as the cartridge and once as the
    // config argument, and neither may treat it as a readable file.
    fs::create_directories(dir / "folder.gba");
    std::ofstream(dir / "bad.toml") << "[save]\ntype = flash\n";
    // One byte less than the 192 bytes of a GBA cartridge header.
    std::ofstream(dir / "short.gba", std::ios::binary) << std::string(191, 'x');
    std::ofstream(dir / "huge.gba", std::ios::binary) << 'x';
    // 0x4000001 is 67108865, one byte more than 64 MiB, and the number the expected message
    // quotes. The file is created with one byte first because resize_file needs an existing file.
    fs::resize_file(dir / "huge.gba", 0x4000001);  // sparse: nothing is written
    // An empty err_line leaves the message open and checks the exit code alone. The strict static
    // case needs only its one variable, because run() already forces the interpreter that this
    // mode refuses.
    const Case cases[] = {
        {{"--bogus"}, {}, "[vantor:runtime] unknown argument --bogus"},
        {{"--rom-sha1", "00"}, {}, "[vantor:runtime] ROM SHA-1 mismatch: got "},
        {{"--rom", (dir / "folder.gba").string()}, {}, "[vantor:runtime] ROM resolution failed: Brindle 2: Quillmoor: no file selected (no file dialog could be shown)."},
        {{"--bios", (dir / "none.bin").string()}, {}, "[vantor:runtime] BIOS resolution failed: GBA BIOS: no file selected (no file dialog could be shown)."},
        {{"--rom", (dir / "short.gba").string()}, {}, "[vantor:runtime] invalid ROM size: 191 bytes"},
        {{"--rom", (dir / "huge.gba").string()}, {}, "[vantor:runtime] invalid ROM size: 67108865 bytes"},
        {{"bad.toml"}, {}, "[vantor:runtime] invalid [save].type value \"flash\""},
        {{"folder.gba"}, {}, "[vantor:runtime] could not open config "},
        {{}, {"VANTOR_SAVE_TYPE=bogus"}, "[vantor:runtime] unknown VANTOR_SAVE_TYPE=\"bogus\""},
        {{"--internal-resolution", "2"}, {}, ""},
        {{}, {"VANTOR_STRICT_STATIC=1"}, "force_interp=REJECTED strict static mode requires the generated native backend"},
    };
    for (const Case& c : cases) {
        auto args = base();
        // Later options win, so the case's own --rom/--bios replace the good ones.
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Bounds the run, so that a case which wrongly starts ends after one frame with code 0 and
        // does not hang the test.
        args.insert(args.end(), {"--frames", "1"});
        // With these files in place, the cases that name a missing BIOS or an unusable ROM could
        // fall back to an image accepted earlier and succeed.
        fs::remove(dir / "bin" / "bios.cfg");  // no remembered fallback between cases
        fs::remove(dir / "bin" / "rom.cfg");
        Result r = run(args, c.env);
        EXPECT_EQ(r.code, 1) << ::testing::PrintToString(c.args) << r.out << r.err;
        if (!c.err_line.empty()) {
            EXPECT_NE(r.err.find(c.err_line), std::string::npos) << r.err;
        }
    }
}

// Uses a save of exactly the SRAM size first and one that is too large second, under the same
// name, so the second launch differs from the first only in the file's length and content size.
TEST_F(DriverRun, SaveFileLoadAndSizeLimit) {
    // The ARM cartridge has no save marker: force SRAM through the environment.
    auto args = base();
    args.insert(args.end(), {"--save", "game.sav", "--frames", "1"});
    std::ofstream(dir / "game.sav", std::ios::binary) << std::string(32768, 'S');
    Result r = run(args, {"VANTOR_SAVE_TYPE=sram"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("save_config source=environment type=SRAM size=32768"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("save_loaded path=\"game.sav\" size=32768/32768"), std::string::npos) << r.out;
    // Compares the full content, so a save that was cleared, shortened or padded on exit would
    // show.
    EXPECT_EQ(slurp(dir / "game.sav"), std::string(32768, 'S'));  // unchanged memory is not rewritten

    // A save file larger than the memory is refused.
    std::ofstream(dir / "game.sav", std::ios::binary) << std::string(40000, 'S');
    // 40000 bytes do not fit into 32768. The launch has to stop instead of loading the part that
    // fits.
    r = run(args, {"VANTOR_SAVE_TYPE=sram"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("[vantor:runtime] save file too large: game.sav (40000 bytes, SRAM is 32768 bytes)"),
              std::string::npos)
        << r.err;
}

}  // namespace

namespace {

// Records a trace, replays that same file, and then tries the ways in which a trace can be
// refused.
TEST_F(DriverRun, KeyTracesHeadless) {
    auto args = base();
    args.insert(args.end(), {"--frames", "3"});
    Result r = run(args, {"VANTOR_INPUT_RECORD=keys.txt"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("input_record=ENABLED path=\"keys.txt\""), std::string::npos);
    std::string keys = slurp(dir / "keys.txt");
    EXPECT_EQ(keys.rfind("# vantor-keyinput-v1\n# frame,keyinput_active_low\n0,0x03FF\n1,0x03FF\n2,0x03FF\n", 0), 0u)
        << keys;

    // The recorded trace replays; a broken one ends the launch.
    r = run(args, {"VANTOR_INPUT_REPLAY=keys.txt"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("input_replay=ENABLED path=\"keys.txt\" events="), std::string::npos) << r.out;
    // 0x400 is bit 10, the first value above the ten key bits (0x3FF), so the line is well formed
    // but out of range.
    std::ofstream(dir / "bad.txt") << "1,0x400\n";
    r = run(args, {"VANTOR_INPUT_REPLAY=bad.txt"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("[vantor:runtime] invalid input trace line: 1,0x400"), std::string::npos) << r.err;
    // Recording and replaying together are refused although keys.txt is valid and replayed alone a
    // moment ago.
    r = run(args, {"VANTOR_INPUT_REPLAY=keys.txt", "VANTOR_INPUT_RECORD=x.txt"});
    EXPECT_EQ(r.code, 1);
    // The parent directories do not exist, so the trace file cannot be created; the launch must
    // fail and not run on without its recording.
    r = run(args, {"VANTOR_INPUT_RECORD=" + (dir / "no" / "such" / "k.txt").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("could not create input trace"), std::string::npos);
}

// Two parts joined by one file: the first run pokes and traces memory and dumps its state, and the
// second run loads that state and continues.
TEST_F(DriverRun, MemoryTraceAndPokes) {
    auto args = base();
    args.insert(args.end(), {"--frames", "3", "--dump-state", "end.state"});
    // The poke pins an IWRAM word every frame; the trace window covers only that word.
    Result r = run(args, {"VANTOR_WRAM_TRACE=trace.jsonl", "VANTOR_WRAM_TRACE_LO=0x3007000",
                          "VANTOR_WRAM_TRACE_HI=0x3007003", "VANTOR_CHEATS=3007000:32:A5A5A5A5;2040000:8:1"});
    ASSERT_EQ(r.code, 0) << r.err;
    // 0x2040000 is the first address past the 256 KiB of EWRAM that start at 0x2000000. That entry
    // is dropped with a message while the IWRAM one stays, hence the count of 1 below.
    EXPECT_NE(r.err.find("[vantor:runtime] cheat outside RAM ignored: 2040000:8:1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[vantor:runtime] cheats=ENABLED count=1 (validation only)"), std::string::npos);
    std::string trace = slurp(dir / "trace.jsonl");
    // The 32-bit poke appears as byte writes, and its lowest byte goes from 0x00 to 0xa5.
    EXPECT_NE(trace.find("\"adr\":\"0x03007000\",\"old\":\"0x00\",\"val\":\"0xa5\""), std::string::npos) << trace;
    // Visits each address in the trace. The searched text is 7 characters long, so at + 7 is where
    // the address begins; nine characters of it are compared, which leaves the last hex digit
    // free.
    for (size_t at = trace.find("\"adr\":\""); at != std::string::npos; at = trace.find("\"adr\":\"", at + 1))
        EXPECT_EQ(trace.substr(at + 7, 9), "0x0300700") << trace;

    // The final state loads again and the run continues from its frame and pc.
    ASSERT_TRUE(fs::exists(dir / "end.state"));
    // "final_pc=" is 9 characters long and the value takes 10, "0x" and eight digits. The ASSERT
    // comes first because npos + 9 would wrap round to a small, wrong position.
    size_t pc_at = r.out.find("final_pc=");
    ASSERT_NE(pc_at, std::string::npos);
    std::string pc = r.out.substr(pc_at + 9, 10);
    r = run({"--bios", bios.string(), "--rom", VANTOR_TEST_ROM, "--load-state", "end.state", "--frames", "1"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("savestate_loaded path=\"end.state\" pc=" + pc + " frame=3\n"), std::string::npos) << r.out;
    // --frames counts from the loaded frame: a start at 3 with one frame ends at 4.
    EXPECT_NE(r.out.find("bounded_run start_frame=3 end_frame=4 "), std::string::npos) << r.out;
    // A state that was asked for but is not there ends the launch; it does not quietly boot from
    // the beginning.
    r = run({"--bios", bios.string(), "--rom", VANTOR_TEST_ROM, "--load-state", "missing.state", "--frames", "1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("[vantor:runtime] --load-state \"missing.state\" failed: "), std::string::npos) << r.err;
}

}  // namespace

namespace {

// Covers the edges of the two limits. Zero frames still executes one step and reports a bounded
// run, while a negative step count acts like zero. A step limit never prints the bounded_run line.
TEST_F(DriverRun, StepAndFrameLimits) {
    struct Case {
        std::vector<std::string> extra;
        std::string steps;
        bool bounded;
    };
    const Case cases[] = {
        {{"--frames", "0"}, " steps=1 ", true},
        {{"--steps", "5"}, " steps=5 ", false},
        {{"--steps", "-3"}, " steps=0 ", false},
    };
    for (const Case& c : cases) {
        auto args = base();
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Result r = run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find(c.steps), std::string::npos) << ::testing::PrintToString(c.extra) << r.out;
        // Compares two booleans, so an unexpected line fails the case just as a missing one does.
        EXPECT_EQ(r.out.find("bounded_run") != std::string::npos, c.bounded) << ::testing::PrintToString(c.extra);
    }
}

TEST_F(DriverRun, OnlyVerifiedCartridgesAreRemembered) {
    auto args = base();
    // Forty zeros have the length of a SHA-1 in hex but are not this cartridge's digest, so the
    // image is read and then rejected.
    args.insert(args.end(), {"--rom-sha1", std::string(40, '0'), "--frames", "1"});
    EXPECT_EQ(run(args).code, 1);
    // Checked before the good launch, which creates this file. Remembering a rejected cartridge
    // would let a later launch without --rom pick it up.
    EXPECT_FALSE(fs::exists(dir / "bin" / "rom.cfg"));
    args = base();
    args.insert(args.end(), {"--frames", "1"});
    ASSERT_EQ(run(args).code, 0);
    EXPECT_TRUE(fs::exists(dir / "bin" / "rom.cfg"));
    // The remembered cartridge is found again when none is given.
    Result r = run({"--bios", bios.string(), "--bios-skip-intro", "--frames", "1"});
    EXPECT_EQ(r.code, 0) << r.err;
}

}  // namespace

namespace {

TEST_F(DriverRun, TestProfileResumesASuspendPointOnce) {
    // Puts the other build under the same name, so run() needs no change. The first copy has to go
    // because copy_file does not overwrite.
    fs::remove(program);
    fs::copy_file(VANTOR_TEST_PROFILE_PROGRAM, program);
    fs::create_directories(dir / "st");
    auto args = base();
    args.insert(args.end(), {"--frames", "3", "--state-dir", "st"});
    // Only this copy asks for the state dump. The later runs use args without it, so they read the
    // suspend state but do not write it again.
    auto with_state = args;
    with_state.insert(with_state.end(), {"--dump-state", "st/suspend.state"});
    Result r = run(with_state);
    ASSERT_EQ(r.code, 0) << r.err;
    // The effective value is the product of the other two: 0.25 × 2.00 = 0.50.
    EXPECT_NE(r.out.find("gyro_sensitivity: user=0.25x calibration=2.00 effective=0.50x\n"), std::string::npos) << r.out;

    // No save file configured to exist: the marker holds "missing" and matches.
    std::ofstream(dir / "st" / "suspend.pending") << "3\nmissing\n";
    r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("suspend_resumed path=\"st/suspend.state\" frame=3\n"), std::string::npos) << r.out;
    // The dumped state stood at frame 3, and three more frames end at 6. A normal boot would start
    // at 0, as the last run below does.
    EXPECT_NE(r.out.find("bounded_run start_frame=3 end_frame=6 "), std::string::npos) << r.out;
    // The marker is used up by the resume. If it stayed, every later launch would jump back to the
    // same point.
    EXPECT_FALSE(fs::exists(dir / "st" / "suspend.pending"));

    // A marker whose save status no longer matches boots normally and is removed as well.
    std::ofstream(dir / "st" / "suspend.pending") << "3\nsomething else\n";
    // Only the second line of the marker differs from the one that resumed, and the state file is
    // still there, so the mismatch alone decides for a normal boot.
    r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("suspend_resumed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bounded_run start_frame=0 "), std::string::npos) << r.out;
}

}  // namespace

namespace {

// Each line's key: its text up to the first '=', ' ' or ':'.
std::vector<std::string> line_keys(const std::string& text) {
    std::vector<std::string> keys;
    size_t at = 0;
    // Stopping at the size means that a final newline adds no empty key, while a blank line inside
    // the text does; the expected lists below contain one such "".
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        // The last line may lack a newline and then runs to the end of the text.
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(at, nl - at);
        // "[vantor:runtime] headless" gives "[vantor", and "final_pc=0x08000000" gives "final_pc".
        // A line with none of the three characters is kept whole, since find_first_of then returns
        // npos.
        keys.push_back(line.substr(0, line.find_first_of("= :")));
        at = nl + 1;
    }
    return keys;
}

TEST_F(DriverRun, HeadlessReportLinesComeInTheirOrder) {
    // 0x8000 is 32768, the SRAM size, so the save is accepted and the save_loaded line appears in
    // the list.
    std::ofstream(dir / "game.sav", std::ios::binary) << std::string(0x8000, '\0');
    auto args = base();
    args.insert(args.end(), {"--frames", "2", "--save", "game.sav"});
    Result r = run(args, {"VANTOR_SAVE_TYPE=sram"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The whole list is compared, so a line that is added, dropped or moved fails the test and has
    // to be entered here. The scanline_backend key is meant to appear twice.
    const std::vector<std::string> full = {
        "bios_loaded", "rom_loaded", "bios_backend", "bios_math_backend", "scanline_backend", "memory_backend",
        "dma_ram_backend", "hd_sampler_backend", "presentation_backend", "scanline_backend", "force_interp",
        "force-interp", "save_config", "save_loaded", "bios_boot", "self_heal_recompile", "input_replay",
        "bounded_run", "", "final_pc", "pal_nonzero", "self_heal_coverage"};
    EXPECT_EQ(line_keys(r.out), full) << r.out;
    EXPECT_EQ(line_keys(r.err), (std::vector<std::string>{"cpu_backend", "[vantor"})) << r.err;
    EXPECT_TRUE(has_line_starting(r.err, "[vantor:runtime] headless present-in-place ON ")) << r.err;

    // Quiet: only the lines every run prints.
    args.push_back("--quiet");
    r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    // The same order as the full list with lines left out. Nothing appears here that the full
    // report lacks.
    const std::vector<std::string> quiet = {
        "scanline_backend", "memory_backend", "hd_sampler_backend", "presentation_backend", "scanline_backend",
        "self_heal_recompile", "bounded_run", "", "final_pc", "pal_nonzero", "self_heal_coverage"};
    EXPECT_EQ(line_keys(r.out), quiet) << r.out;
}

// Run modes and start-up steps this build refuses: the message, the exit code, and no run report.
// A loopback port held by the test, so a debug server cannot bind it.
struct HeldPort {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    // Leaves the port at zero in the address, which lets the system choose a free one, and reads
    // the choice back with getsockname. If any of the three calls fails, port stays 0 and the test
    // must not go on.
    HeldPort() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            port = ntohs(a.sin_port);
    }
    // Closing the socket frees the port, so the object has to outlive the runs that are meant to
    // find it taken.
    ~HeldPort() { ::close(fd); }
};

TEST_F(DriverRun, RefusedModesAndStepsEndWithTheirCode) {
    HeldPort held;
    ASSERT_NE(held.port, 0);
    const std::string taken = std::to_string(held.port);
    const std::string bind_failed = "tcp_debug_server: bind 127.0.0.1:" + taken + " failed";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string err_line;
        int code;
    };
    // The codes tell the refusals apart: 1 for a launch or server that fails, 2 for a replay
    // diagnostic in an unsuitable setup, 3 for a replay that fails. Cases that combine modes
    // expect the message of the mode that wins, which proves the order of choice.
    const Case cases[] = {
        // A debug server that cannot start ends the run with a failure.
        {{"--tcp", taken}, {}, bind_failed, 1},
        // A window that cannot open ends the launch with the window's own message.
        {{"--window"}, {"SDL_VIDEODRIVER=nosuchdriver"}, "host_window: SDL_InitSubSystem(VIDEO) failed: ", 1},
        {{"--replay-diagnostic", "run.rpl"}, {}, "[vantor:diagnostics] replay FAILED at frame 0: replay path must name a <stem>-NNNNNN.replay segment", 3},
        {{"--replay-diagnostic", "run-000001.replay"}, {"VANTOR_PRESENT_IN_PLACE=0"}, "[vantor:diagnostics] --replay-diagnostic needs present-in-place and no --tcp", 2},
        // TCP wins over a window, a window over a replay.
        {{"--window", "--tcp", taken}, {}, bind_failed, 1},
        {{"--replay-diagnostic", "run.rpl", "--window"}, {"SDL_VIDEODRIVER=nosuchdriver"}, "host_window: SDL_InitSubSystem(VIDEO) failed: ", 1},
        {{"--frames", "1"}, {"VANTOR_INPUT_RECORD=a.txt", "VANTOR_INPUT_REPLAY=b.txt"}, "[vantor:runtime] VANTOR_INPUT_RECORD and VANTOR_INPUT_REPLAY are mutually exclusive", 1},
        {{"--frames", "1"}, {"VANTOR_INPUT_REPLAY=none.txt"}, "[vantor:runtime] could not open input trace none.txt", 1},
        {{"--frames", "1", "--dump-state", (dir / "no" / "such" / "end.state").string()}, {}, "Final diagnostic snapshot failed: ", 1},
    };
    for (const Case& c : cases) {
        auto args = base();
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = run(args, c.env);
        EXPECT_EQ(r.code, c.code) << ::testing::PrintToString(c.args) << r.err;
        // The message must begin its own line, so a text that merely contains it inside another
        // message does not count.
        EXPECT_TRUE(has_line_starting(r.err, c.err_line)) << ::testing::PrintToString(c.args) << r.err;
        // final_pc belongs to the report of a finished run. Its absence is also required of the
        // case whose final snapshot cannot be written.
        EXPECT_EQ(r.out.find("final_pc="), std::string::npos) << ::testing::PrintToString(c.args) << r.out;
    }
}

}  // namespace

namespace {

// A given image that is missing or refused gives way to the remembered one, never silently.
TEST_F(DriverRun, GivenImageThatGivesWayToTheRememberedOneIsNamed) {
    auto args = base();
    args.insert(args.end(), {"--frames", "1"});
    // This launch writes both .cfg files; without them the next one would have nothing to fall
    // back on and would fail.
    ASSERT_EQ(run(args).code, 0);  // remembers both images
    // 16 bytes where a BIOS image has 16384. The file exists but is refused, while the cartridge
    // name below does not exist at all, so both reasons for a fallback are covered in one launch.
    std::ofstream(dir / "short.bin", std::ios::binary) << std::string(16, '\0');
    Result r = run({"--bios", "short.bin", "--rom", "nothere.gba", "--bios-skip-intro", "--frames", "1"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(has_line_starting(r.err, "[vantor:runtime] GBA BIOS: \"short.bin\" refused (GBA BIOS size mismatch "
                                         "or unavailable file: short.bin); using the remembered image \""))
        << r.err;
    EXPECT_TRUE(has_line_starting(r.err, "[vantor:runtime] Brindle 2: Quillmoor: \"nothere.gba\" is missing; using "
                                         "the remembered image \"" + std::string(VANTOR_TEST_ROM) + "\" (rom.cfg) instead\n"))
        << r.err;
    // The BIOS message ends with the path of the remembered image and the file that held it. Only
    // the tail is compared here, as its start was checked above.
    EXPECT_NE(r.err.find("zero_bios.bin\" (bios.cfg) instead\n"), std::string::npos) << r.err;
    // A given image that is used prints no such line.
    r = run(args);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.err.find("using the remembered image"), std::string::npos) << r.err;
}

}  // namespace
