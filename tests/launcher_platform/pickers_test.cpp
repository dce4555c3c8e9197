// The zenity pickers against a fake zenity on PATH that logs its argument vector and answers
// from files: the result convention, the extension check, the self-test and the refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/pickers.h"

namespace vantor::launcher {
namespace {
namespace fs = std::filesystem;

// A file that can't be opened gives an empty string, so a log that was never written reads as "".
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Each test runs the pickers against its own scratch directory: bin/zenity is the fake, answer and
// status tell it what to print and how to exit, and argv.log collects what it was called with.
class Pickers : public ::testing::Test {
protected:
    // PATH gets the fake's directory in front, so it is found before an installed zenity. DISPLAY
    // is set and KEZ_SCRIPT cleared because the pickers refuse to run otherwise, as
    // RefusalsSpawnNothing shows.
    void SetUp() override {
        dir = fs::temp_directory_path() / ("lplat_pick_" + std::to_string(::getpid()));
        fs::create_directories(dir / "bin");
        // getenv is checked first because a std::string can't be assigned from null. An unset PATH
        // is remembered as empty.
        old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        // One argument per line in argv.log; the answer and exit status come from files.
        std::ofstream z(dir / "bin" / "zenity");
        // Arguments are logged before anything else, so even a --warning call leaves a trace, but
        // it exits before printing an answer. A picker that passes on a stdin with text in it adds
        // a line to the log, which breaks the exact comparison in ArgumentsPassVerbatim. Without a
        // status file the exit status is 0.
        z << "#!/bin/sh\n"
          << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << (dir / "argv.log").string() << "'; done\n"
          << "echo --- >> '" << (dir / "argv.log").string() << "'\n"
          << "read -r none && echo stdin-not-empty >> '" << (dir / "argv.log").string() << "'\n"
          << "case \"$1\" in --warning) exit 0;; esac\n"
          << "cat '" << (dir / "answer").string() << "' 2>/dev/null\n"
          << "exit $(cat '" << (dir / "status").string() << "' 2>/dev/null || echo 0)\n";
        // The script must be flushed and closed before a picker runs it: Linux refuses to execute
        // a file that is still open for writing.
        z.close();
        ::chmod((dir / "bin" / "zenity").c_str(), 0755);
        ::setenv("PATH", ((dir / "bin").string() + ":" + old_path).c_str(), 1);
        ::setenv("DISPLAY", ":99", 1);
        ::unsetenv("KEZ_SCRIPT");
    }
    void TearDown() override {
        ::setenv("PATH", old_path.c_str(), 1);
        ::unsetenv("CORVANE_UI_PICKER_SELFTEST");
        // The directory name depends only on the process id, so a later test in the same process
        // would otherwise find this one's log and answers.
        fs::remove_all(dir);
    }
    // Both streams are temporaries that close at the end of their statement, so the files are
    // complete before the next picker call. They stay in force until answer is called again.
    void answer(const std::string& path, int status = 0) {
        std::ofstream(dir / "answer") << path << "\n";
        std::ofstream(dir / "status") << status;
    }
    // The script appends, so this holds every call since SetUp, each ended by a "---" line.
    std::string log() { return slurp(dir / "argv.log"); }
    fs::path dir;
    std::string old_path;
};

TEST_F(Pickers, ResultConvention) {
    char buf[512];
    answer("/games/x.gba");
    EXPECT_EQ(pick_open_file("Pick", nullptr, 0, nullptr, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "/games/x.gba");
    answer("", 1);
    EXPECT_EQ(pick_open_file("Pick", nullptr, 0, nullptr, buf, sizeof buf), 0) << "exit 1 is cancel";
    EXPECT_STREQ(buf, "");
    answer("", 127);
    EXPECT_EQ(pick_open_file("Pick", nullptr, 0, nullptr, buf, sizeof buf), -1) << "127: zenity cannot run";
    // The _ok variant folds -1 into 0, so its caller sees only picked or not picked.
    EXPECT_EQ(pick_open_file_ok("Pick", nullptr, 0, nullptr, buf, sizeof buf), 0);
    answer("/saves/a.sav");
    EXPECT_EQ(pick_save_file(nullptr, nullptr, 0, nullptr, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "/saves/a.sav");
    answer("/tmp/folder");
    EXPECT_EQ(pick_folder(nullptr, "/home/p", buf, sizeof buf), 1);
    EXPECT_EQ(pick_folder_ok(nullptr, buf, sizeof buf), 1);
    // A long path is cut to the capacity.
    char small[6];
    // Six bytes hold five characters and the terminator, so "/abcdefgh" becomes "/abcd" and still
    // counts as a pick.
    answer("/abcdefgh");
    EXPECT_EQ(pick_open_file(nullptr, nullptr, 0, nullptr, small, sizeof small), 1);
    EXPECT_STREQ(small, "/abcd");
}

TEST_F(Pickers, ArgumentsPassVerbatim) {
    char buf[512];
    answer("/x.gba");
    const char* pats[] = {"*.gba", "*.zip"};
    // The title would be expanded or split if it went through a shell. The answer /x.gba matches
    // the patterns, so no warning call gets into the log.
    pick_open_file("Title; $(rm -rf /) `x` \"q\"", pats, 2, "GBA images", buf, sizeof buf);
    pick_save_file(nullptr, pats, 1, "Saves", buf, sizeof buf);
    pick_folder("Where", "/home/p", buf, sizeof buf);
    pick_folder_nodefault(nullptr, buf, sizeof buf);
    // Null titles turn into defaults, and the start folder gains a trailing slash.
    EXPECT_EQ(log(),
              "--file-selection\n--no-markup\n--title=Title; $(rm -rf /) `x` \"q\"\n--file-filter=GBA images | *.gba *.zip\n---\n"
              "--file-selection\n--no-markup\n--save\n--title=Save file\n--file-filter=Saves | *.gba\n---\n"
              "--file-selection\n--no-markup\n--directory\n--title=Where\n--filename=/home/p/\n---\n"
              "--file-selection\n--no-markup\n--directory\n--title=Select folder\n---\n");
}

TEST_F(Pickers, ExtensionCheckWarnsAndRefuses) {
    char buf[512];
    const char* cue[] = {"*.cue"};
    answer("/discs/game.bin");
    // A refused file looks like a cancel to the caller: 0 and an empty buffer. The user learns the
    // reason from a second zenity call, the --warning one.
    EXPECT_EQ(pick_open_file("Disc", cue, 1, "Cue sheets", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    const std::string l = log();
    EXPECT_NE(l.find("--warning\n--title=Disc\n--no-markup\n--text=That file type is not allowed for this picker.\n"
                     "Please choose a file matching the filter (for PlayStation discs, select the .cue sheet).\n"),
              std::string::npos)
        << l;
    answer("/discs/Game.Cue");
    EXPECT_EQ(pick_open_file("Disc", cue, 1, "Cue sheets", buf, sizeof buf), 1);

    // Case is ignored, and a dot in a directory name is no extension. A two-part pattern such as
    // *.tar.gz doesn't match even x.tar.gz, and a bare "gba" matches nothing, while an empty
    // pattern list allows the file.
    struct Case {
        const char* path;
        std::vector<const char*> patterns;
        int allowed;
    } cases[] = {
        {"/a/DISC.CUE", {"*.cue"}, 1},
        {"/a/x.tar.gz", {"*.tar.gz"}, 0},
        {"/a/x.bin", {"*.gba", "*"}, 1},
        {"/a/x.bin", {"*.*"}, 1},
        {"/a/x.gba", {"gba"}, 0},
        {"C:\\g\\x.GBA", {"*.gba"}, 1},
        {"/a.b/noext", {"*.b"}, 0},
        {"/a/x.gba", {"", "*.gba"}, 1},
        {"/a/x.gba", {}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(picker_extension_allowed(c.path, c.patterns.data(), int(c.patterns.size())), c.allowed) << c.path;
}

TEST_F(Pickers, RefusalsSpawnNothing) {
    char buf[8];
    // Without room for a result the call is an error, not a cancel.
    EXPECT_EQ(pick_open_file(nullptr, nullptr, 0, nullptr, buf, 0), -1);
    EXPECT_EQ(pick_open_file_ok(nullptr, nullptr, 0, nullptr, buf, 0), 0);
    EXPECT_EQ(pick_open_file(nullptr, nullptr, 0, nullptr, nullptr, 8), -1);
    ::setenv("KEZ_SCRIPT", "quit", 1);
    EXPECT_EQ(pick_open_file(nullptr, nullptr, 0, nullptr, buf, sizeof buf), -1) << "a scripted run never blocks";
    ::unsetenv("KEZ_SCRIPT");
    ::unsetenv("DISPLAY");
    EXPECT_EQ(pick_folder(nullptr, nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(native_picker_available(), 0);
    // The fake was on PATH until here and logs on every run, so the missing log proves that none
    // of the calls above started it.
    EXPECT_FALSE(fs::exists(dir / "argv.log"));
    ::setenv("DISPLAY", ":99", 1);
    EXPECT_EQ(native_picker_available(), 1);
    ::setenv("PATH", "/nonexistent", 1);
    // DISPLAY is back, so the missing zenity is the only reason left for 0.
    EXPECT_EQ(native_picker_available(), 0);
    EXPECT_EQ(pick_open_file(nullptr, nullptr, 0, nullptr, buf, sizeof buf), -1) << "no zenity: built-in browser";
}

TEST_F(Pickers, SelfTestSwitch) {
    answer("/games/x.gba");
    // Only unset, empty, "0" and "false" are tested as off; "no" switches the self-test on.
    struct Case {
        const char* value;
        int runs;
    } cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"false", 0}, {"no", 1}, {"1", 1}};
    for (const Case& c : cases) {
        if (c.value) ::setenv("CORVANE_UI_PICKER_SELFTEST", c.value, 1);
        else ::unsetenv("CORVANE_UI_PICKER_SELFTEST");
        testing::internal::CaptureStdout();
        EXPECT_EQ(picker_selftest(), c.runs) << (c.value ? c.value : "(unset)");
        // This also ends the capture, so each turn of the loop needs its own CaptureStdout.
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.runs) {
            EXPECT_EQ(out,
                      "[picker-selftest] native_available=1\n[picker-selftest] result=1 path=[/games/x.gba]\n"
                      "[picker-selftest] builtin_fallback=no\n");
        } else {
            EXPECT_EQ(out, "");
        }
    }
}

}  // namespace
}  // namespace vantor::launcher
