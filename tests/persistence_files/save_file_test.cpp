/*
 * Tests the path of a cartridge save from backup memory to disk and the rule that decides when to
 * write it. The file tests write real saves in a folder of their own and check the result code,
 * the dirty flag and the files left behind, including after a blocked temporary file and a writer
 * killed midway. The flush tests touch no save file: they feed frame numbers to the scheduler and
 * note the frames on which its callbacks run. Throughout, a write returns 0 for nothing written, 1
 * for written and 2 for failed.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <filesystem>
#include <fstream>

#include "gba/cart/gba_backup_memory.h"
#include "persistence/files/save_file.h"
#if VANTOR_HAVE_STATE_FILES
#include "persistence/savestate/state_file.h"
#endif

namespace fs = std::filesystem;

namespace {

// A folder per process and test, emptied on entry and removed on exit, also when an ASSERT returns
// early. It asks for the name of the running test, so it must be created inside a test body and
// not as a global.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("savefile_" + std::to_string(::getpid()) + "_" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempDir() {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

// A file that cannot be opened gives an empty vector, the same as an empty file; callers that care
// check the size or existence as well.
std::vector<uint8_t> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void put(const fs::path& p, std::vector<uint8_t> bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<char*>(bytes.data()), bytes.size());
}

TEST(SaveFile, ReadCases) {
    TempDir t;
    put(t.path / "empty.sav", {});
    put(t.path / "four.sav", {1, 2, 3, 4});
    // Starts with a stale byte, so that reading the empty file has to clear the vector and not
    // just append nothing.
    std::vector<uint8_t> bytes{9};
    std::string error;
    EXPECT_TRUE(vantor::read_save_file((t.path / "empty.sav").string(), bytes, &error));
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(vantor::read_save_file((t.path / "four.sav").string(), bytes, &error));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_FALSE(vantor::read_save_file((t.path / "none.sav").string(), bytes, &error));
    EXPECT_EQ(error, "could not open " + (t.path / "none.sav").string());
    EXPECT_FALSE(vantor::read_save_file(t.path.string(), bytes, &error));  // a folder
}

TEST(SaveFile, WriteCreatesFolderThenShrinkKeepsOneBackup) {
    TempDir t;
    std::string path = (t.path / "sub" / "game.sav").string();
    gba::GbaBackupMemory m;
    EXPECT_EQ(vantor::write_cartridge_save(m, path, true), 0);  // nothing enabled
    m.configure_sram(32768);
    m.write_sram(5, 0x42);
    // The memory stays dirty after this call, so the change is still written once a path is given.
    EXPECT_EQ(vantor::write_cartridge_save(m, "", true), 0);  // no path: never written
    EXPECT_TRUE(m.dirty);
    ASSERT_EQ(vantor::write_cartridge_save(m, path, true), 1);
    EXPECT_FALSE(m.dirty);
    auto written = slurp(path);
    ASSERT_EQ(written.size(), 32768u);
    EXPECT_EQ(written[5], 0x42);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_FALSE(fs::exists(path + ".prev-size.bak"));
    EXPECT_EQ(vantor::write_cartridge_save(m, path, true), 0);  // clean: nothing to do

    // An old, larger file is kept once before the first shrinking write.
    put(path, std::vector<uint8_t>(65536, 0xAA));
    m.write_sram(6, 1);
    ASSERT_EQ(vantor::write_cartridge_save(m, path, true), 1);
    EXPECT_EQ(slurp(path + ".prev-size.bak"), std::vector<uint8_t>(65536, 0xAA));
    // 40000 bytes is again more than the 32768 to be written, so this write shrinks the file too.
    // The backup must still hold the first old file, not this one.
    put(path, std::vector<uint8_t>(40000, 0xBB));
    m.write_sram(7, 1);
    ASSERT_EQ(vantor::write_cartridge_save(m, path, true), 1);
    EXPECT_EQ(slurp(path + ".prev-size.bak"), std::vector<uint8_t>(65536, 0xAA));
}

TEST(SaveFile, FailedWriteKeepsOldSaveAndDirty) {
    TempDir t;
    fs::path dir = t.path / "ro";
    fs::create_directories(dir);
    std::string path = (dir / "game.sav").string();
    put(path, std::vector<uint8_t>(32768, 0x11));
    // The temporary file cannot be created: a folder sits in its place.
    fs::create_directories(path + ".tmp");
    // The entry inside keeps the folder from being removed as an empty one, so the temporary name
    // stays blocked.
    fs::create_directories(path + ".tmp/x");
    gba::GbaBackupMemory m;
    m.configure_sram(32768);
    m.write_sram(0, 0x99);
    std::string error;
    EXPECT_EQ(vantor::write_cartridge_save(m, path, true, &error), 2);
    EXPECT_EQ(error, "could not open save file for write " + path + ".tmp");
    // The flag has to survive the failure: a cleared one would make the next write return 0 and
    // the change would never reach the disk.
    EXPECT_TRUE(m.dirty);
    EXPECT_EQ(slurp(path), std::vector<uint8_t>(32768, 0x11));
}

#if VANTOR_HAVE_STATE_FILES
// The direct rename fails once: the previous save is moved aside to ".bak", the new one takes
// its place and the backup is removed again.
int g_renames = 0;
// Stands in for the rename call and reports like it is expected to: 0 on success, otherwise an
// errno value. Only the first call after g_renames is reset fails; later ones rename for real.
int fail_first_rename(const char* from, const char* to) {
    if (g_renames++ == 0) return EBUSY;
    return ::rename(from, to) == 0 ? 0 : errno;
}

TEST(SaveFile, RenameFallbackReplacesThroughBackup) {
    TempDir t;
    std::string path = (t.path / "game.sav").string();
    put(path, std::vector<uint8_t>(32768, 0x11));
    gba::GbaBackupMemory m;
    m.configure_sram(32768);
    m.write_sram(0, 0x99);
    g_renames = 0;
    snapshot_set_rename_for_tests(fail_first_rename);
    std::string error;
    // EXPECT and not ASSERT, because a return here would leave the failing hook installed for the
    // tests that follow.
    EXPECT_EQ(vantor::write_cartridge_save(m, path, true, &error), 1) << error;
    snapshot_set_rename_for_tests(nullptr);
    EXPECT_FALSE(m.dirty);
    EXPECT_EQ(slurp(path)[0], 0x99);
    EXPECT_FALSE(fs::exists(path + ".bak"));
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}
#endif

TEST(SaveFile, FlushRule) {
    bool dirty = false;
    uint64_t counter = 0;
    vantor::SaveFlushState state;
    std::vector<uint64_t> writes;
    vantor::SaveFlushContext ctx;
    ctx.dirty = &dirty;
    ctx.change_count = &counter;
    ctx.state = &state;
    uint64_t frame = 0;
    // Notes the current frame through the reference and clears the flag as a successful write
    // does. A flag left set would keep the save pending.
    ctx.write_save = [&] {
        writes.push_back(frame);
        dirty = false;
        return 1;
    };
    // A burst on frames 10..14 then silence: written 60 frames after the last change seen.
    for (frame = 0; frame < 200; ++frame) {
        if (frame >= 10 && frame < 15) {
            dirty = true;
            ++counter;
        }
        vantor::schedule_save_flush(ctx, frame);
    }
    // The last change is seen on frame 14, and 14 + 60 = 74. The five changes share one write.
    EXPECT_EQ(writes, (std::vector<uint64_t>{74}));
    // Changes every frame: written every 600 frames.
    writes.clear();
    for (frame = 1000; frame < 2300; ++frame) {
        dirty = true;
        ++counter;
        vantor::schedule_save_flush(ctx, frame);
    }
    // The quiet period never comes, so the upper limit applies: 1000 + 600 = 1600, then 600 after
    // that write. The next would be 2800, after the loop has ended.
    EXPECT_EQ(writes, (std::vector<uint64_t>{1600, 2200}));
}

TEST(SaveFile, AutosaveDueAndFailureReportedOnce) {
    bool dirty = false;
    uint64_t counter = 0;
    vantor::SaveFlushState state;
    vantor::AutosaveState autosave{true, 100, 100, false};
    std::vector<uint64_t> autosaves;
    vantor::SaveFlushContext ctx{&dirty, &counter, &state, &autosave, [] { return 0; },
                                 [&](uint64_t f) {
                                     // The callback moves the due frame itself: 100 becomes 200,
                                     // then 300, which lies beyond the last frame of the loop.
                                     autosaves.push_back(f);
                                     autosave.next_due_frame = f + autosave.period_frames;
                                 }};
    for (uint64_t f = 0; f <= 250; ++f) vantor::schedule_save_flush(ctx, f);
    EXPECT_EQ(autosaves, (std::vector<uint64_t>{100, 200}));

    vantor::AutosaveState a{true, 10, 0, false};
    ::testing::internal::CaptureStderr();
    // Both calls fail, but only the first may print. The second still sets the next attempt, 15 +
    // 10 = 25, so autosaving goes on after an error.
    vantor::autosave_finish(a, false, "disk full", "/nonexistent/x", "", 5);
    vantor::autosave_finish(a, false, "disk full", "/nonexistent/x", "", 15);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[vantor:runtime] autosave FAILED: disk full\n");
    EXPECT_EQ(a.next_due_frame, 25u);
}

}  // namespace

namespace {

// A writer killed at any moment leaves either the old or the new save, never a mix or a stub.
TEST(SaveFile, KilledWriterLeavesAWholeSave) {
    TempDir t;
    std::string path = (t.path / "game.sav").string();
    put(path, std::vector<uint8_t>(131072, 0));
    for (int round = 0; round < 5; ++round) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child never leaves this loop; only the kill ends it. It must not return into the
        // test, where its copy of the folder guard would delete the files the parent is about to
        // read.
        if (pid == 0) {
            gba::GbaBackupMemory m;
            m.configure_flash(131072);
            // Runs through 1 to 250 and starts again at 1. Each save is filled with a single
            // value, so a mix of two saves shows as unequal bytes.
            for (uint8_t v = 1;; v = uint8_t(v % 250 + 1)) {
                std::vector<uint8_t> fill(131072, v);
                m.load_flash(fill.data(), fill.size());
                // Set by hand so that each pass really writes; a clean memory would return 0 at
                // once.
                m.dirty = true;
                vantor::write_cartridge_save(m, path, true);
            }
        }
        ::usleep(20000 + round * 7000);
        ::kill(pid, SIGKILL);
        // Waiting for the child before reading makes sure that nobody is still writing the file.
        int status = 0;
        ::waitpid(pid, &status, 0);
        auto bytes = slurp(path);
        ASSERT_EQ(bytes.size(), 131072u);
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), bytes[0]), 131072) << "round " << round;
    }
}

}  // namespace
