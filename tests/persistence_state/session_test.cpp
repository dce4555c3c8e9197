// Session diagnostics files: the switch, the record, keeping eight, and a rename that fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "persistence/state/session_diagnostics.h"

#include "../support/test_files.h"

namespace fs = std::filesystem;
using vantor::test::TempDir;
using namespace vantor;

namespace {

// Passes the length separately: the eight characters of {"hp":3}, without the terminator.
void game_hook(GameDiagnosticsAppend append, std::string* out) { append(out, "{\"hp\":3}", 8); }


}  // namespace

// An empty value or one that starts with 0 turns the files off, so even "0ff" counts as off; the
// other values in the table turn them on. The variable belongs to the whole process, so each test
// unsets it at its end.
TEST(SessionDiagnostics, SwitchValues) {
    struct Row {
        const char* value;
        bool writes;
    } rows[] = {{"", false}, {"0", false}, {"0ff", false}, {"1", true}, {"yes", true}};
    for (const Row& r : rows) {
        TempDir d;
        setenv("VANTOR_SESSION_DIAGNOSTICS", r.value, 1);
        SessionDiagnosticsSource src;
        src.game_hook = game_hook;
        // This directory does not exist yet, so the writer has to create it.
        src.directory = (d.path / "diagnostics").string();
        // A successful write prints a line, which is kept out of the test's output.
        testing::internal::CaptureStderr();
        const std::string path = write_session_diagnostics(src, "exit", 12);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(!path.empty(), r.writes) << r.value;
    }
    // Without a touch or diagnostics hook nothing is written.
    setenv("VANTOR_SESSION_DIAGNOSTICS", "1", 1);
    TempDir d;
    SessionDiagnosticsSource none;
    none.directory = d.path.string();
    EXPECT_EQ(write_session_diagnostics(none, "exit", 1), "");
    unsetenv("VANTOR_SESSION_DIAGNOSTICS");
}

TEST(SessionDiagnostics, RecordAndRetention) {
    setenv("VANTOR_SESSION_DIAGNOSTICS", "1", 1);
    TempDir d;
    const fs::path dir = d.path / "diagnostics";
    fs::create_directories(dir);
    // Fills the directory to the limit with session-1000 to session-1007. These names sort before
    // one with a current time, so the new record is the ninth and session-1000 is the one to go.
    for (int i = 0; i < 8; ++i) std::ofstream(dir / ("session-100" + std::to_string(i) + "-1-exit.json")) << "{}";
    // Neither this file nor notes.json fits the pattern of a finished record. They must not be
    // deleted and must not count: if they did, session-1001 would go as well.
    std::ofstream(dir / "session-x.json.tmp") << "";
    std::ofstream(dir / "notes.json") << "";
    SessionDiagnosticsSource src;
    src.game_hook = game_hook;
    src.touch_json = [] { return std::string("{\"events\":[]}"); };
    src.directory = dir.string();
    testing::internal::CaptureStderr();
    const std::string path = write_session_diagnostics(src, "background", 77);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(path.empty()) << err;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    // rfind with position 0 tests for a prefix. The time after it changes from run to run, so the
    // rest of the line is searched for separately.
    EXPECT_EQ(line.rfind("{\"reason\":\"background\",\"unix_time\":", 0), 0u);
    // Both hooks' texts are inserted as JSON objects, not as quoted strings.
    EXPECT_NE(line.find(",\"frame\":77,\"touch\":{\"events\":[]},\"game\":{\"hp\":3}}"), std::string::npos) << line;
    EXPECT_NE(err.find("[vantor:runtime] session diagnostics (background): " + path + " ("), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "session-1000-1-exit.json"));  // the smallest name went
    EXPECT_TRUE(fs::exists(dir / "session-1001-1-exit.json"));
    EXPECT_TRUE(fs::exists(dir / "session-x.json.tmp"));
    EXPECT_TRUE(fs::exists(dir / "notes.json"));
    unsetenv("VANTOR_SESSION_DIAGNOSTICS");
}

TEST(SessionDiagnostics, AFailedRenameIsReportedAndKeepsTheTemporaryFile) {
    setenv("VANTOR_SESSION_DIAGNOSTICS", "1", 1);
    TempDir d;
    SessionDiagnosticsSource src;
    src.game_hook = game_hook;
    src.directory = d.path.string();
    // The final name is taken by a non-empty directory, so the rename cannot replace it.
    const long long now = (long long)std::time(nullptr);
    // The name holds the second of the write, then the frame and the reason. The clock may tick
    // between reading it here and the call, so the names of three seconds in a row are taken.
    for (long long t = now; t <= now + 2; ++t) {
        fs::create_directories(d.path / ("session-" + std::to_string(t) + "-5-exit.json") / "x");
    }
    testing::internal::CaptureStderr();
    const std::string path = write_session_diagnostics(src, "exit", 5);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(path, "");
    EXPECT_EQ(err.rfind("[vantor:runtime] session diagnostics write FAILED: ", 0), 0u) << err;
    // The success line must not follow the failure line.
    EXPECT_EQ(err.find("session diagnostics (exit)"), std::string::npos);
    bool tmp_kept = false;
    // The blocking directories end in ".json", so a ".tmp" entry can only be the record that was
    // written but not renamed.
    for (auto& e : fs::directory_iterator(d.path)) tmp_kept |= e.path().extension() == ".tmp";
    EXPECT_TRUE(tmp_kept);
    unsetenv("VANTOR_SESSION_DIAGNOSTICS");
}
