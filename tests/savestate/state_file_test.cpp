#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "persistence/savestate/state_file.h"
#include "savestate_fixture.h"

namespace {

using namespace savestate_test;
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void spit(const fs::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
}

class StateFiles : public ::testing::Test {
protected:
    void SetUp() override {
        install_fake_runtime();
        dir = fs::temp_directory_path() / ("vantor_state_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        a.scribble(1);
    }
    void TearDown() override {
        snapshot_set_rename_for_tests(nullptr);
        fs::remove_all(dir);
    }
    fs::path dir;
    Machine a, b;
};

TEST_F(StateFiles, SaveLoadAndLeftoverTemp) {
    const fs::path path = dir / "slot1.state";
    spit(dir / "slot1.state.tmp", "leftover");
    std::string err;
    ASSERT_TRUE(snapshot_save_file(path.c_str(), a.ctx(), &err)) << err;
    EXPECT_FALSE(fs::exists(dir / "slot1.state.tmp"));
    const auto bytes = a.save();
    EXPECT_EQ(slurp(path), std::string(bytes.begin(), bytes.end()));
    b.scribble(4);
    ASSERT_TRUE(snapshot_load_file(path.c_str(), b.ctx(), &err)) << err;
    EXPECT_EQ(b.save(), bytes);
}

TEST_F(StateFiles, LoadRefusals) {
    const fs::path empty = dir / "empty.state";
    spit(empty, "");
    const fs::path huge = dir / "huge.state";
    spit(huge, "GBAS");
    fs::resize_file(huge, kSnapshotMaxFileSize + 1);  // sparse: never read
    const fs::path junk = dir / "junk.state";
    spit(junk, "not a state");
    const fs::path missing = dir / "missing.state";
    const fs::path fifo = dir / "fifo.state";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        fs::path path;
        std::string message;
    } cases[] = {
        {missing, "snapshot: cannot open for read: " + missing.string()},
        {empty, "snapshot: empty/unreadable: " + empty.string()},
        {dir, "snapshot: not a regular file: " + dir.string()},
        {fifo, "snapshot: not a regular file: " + fifo.string()},  // refused without blocking
        {huge, "snapshot: file too large to be a state: " + huge.string()},
        {junk, "snapshot: bad magic (not a GBAS file)"},
    };
    b.scribble(4);
    const auto before = b.save();
    for (const auto& c : cases) {
        std::string err;
        EXPECT_FALSE(snapshot_load_file(c.path.c_str(), b.ctx(), &err));
        EXPECT_EQ(err, c.message);
        EXPECT_EQ(b.save(), before);
    }
}

// The timing section's exact size, through a file: 40 bytes load, one byte either side is refused.
TEST_F(StateFiles, TimingSectionOfAnyOtherSizeIsRefused) {
    const auto saved = a.save();
    b.scribble(4);
    const auto before = b.save();
    for (size_t size : {size_t{39}, size_t{41}, size_t{40}}) {
        auto sections = split(saved);
        for (auto& sec : sections)
            if (sec.tag == snapshot_tag("TIME")) sec.payload.resize(size, 0);
        const auto bytes = join(saved, sections);
        const fs::path path = dir / ("time" + std::to_string(size) + ".state");
        spit(path, std::string(bytes.begin(), bytes.end()));
        std::string err;
        const bool loaded = snapshot_load_file(path.c_str(), b.ctx(), &err);
        EXPECT_EQ(loaded, size == 40) << size << ": " << err;
        if (size != 40) {
            EXPECT_EQ(err, "snapshot: invalid timing section size") << size;
            EXPECT_EQ(b.save(), before) << size;
        }
    }
}

TEST_F(StateFiles, SaveIntoMissingFolder) {
    const fs::path path = dir / "nope" / "slot.state";
    std::string err;
    EXPECT_FALSE(snapshot_save_file(path.c_str(), a.ctx(), &err));
    EXPECT_EQ(err, "snapshot: cannot open for write: " + path.string() + ".tmp");
    EXPECT_FALSE(fs::exists(dir / "nope"));
}

// Scripted renames for the fallback path: each call takes the next result (0 = do it).
std::vector<int> g_script;
size_t g_step = 0;
int scripted_rename(const char* from, const char* to) {
    int r = g_step < g_script.size() ? g_script[g_step] : 0;
    ++g_step;
    if (r != 0) return r;
    return ::rename(from, to) == 0 ? 0 : errno;
}

TEST_F(StateFiles, ReplaceFallbacks) {
    const std::string target = (dir / "t.bin").string();
    const std::string temp = target + ".tmp";
    const std::string backup = target + ".bak";
    struct Case {
        const char* what;
        bool target_exists;
        std::vector<int> script;
        bool ok;
        const char* target_content;  // nullptr: absent
        bool temp_left, backup_left;
        std::string message;
    } cases[] = {
        {"direct", true, {}, true, "new", false, false, ""},
        {"fallback", true, {EXDEV}, true, "new", false, false, ""},
        {"aside fails", true, {EXDEV, EACCES}, false, "old", true, false,
         "cannot replace " + target + " (" + std::strerror(EXDEV) + "); new data kept in " + temp},
        {"restore ok", true, {EXDEV, 0, EIO}, false, "old", true, false,
         "cannot replace " + target + " (" + std::strerror(EIO) + "); new data kept in " + temp},
        {"restore fails", true, {EXDEV, 0, EIO, EIO}, false, nullptr, true, true,
         "cannot replace " + target + " (" + std::strerror(EIO) + "); new data kept in " + temp +
             ", previous copy in " + backup},
        {"no target", false, {EXDEV, EIO}, false, nullptr, true, false,
         "cannot replace " + target + " (" + std::strerror(EIO) + "); new data kept in " + temp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(target);
        fs::remove(backup);
        spit(temp, "new");
        if (c.target_exists) spit(target, "old");
        spit(backup, "stale backup");
        g_script = c.script;
        g_step = 0;
        snapshot_set_rename_for_tests(scripted_rename);
        std::string err;
        EXPECT_EQ(replace_file_keep_backup(temp, target, &err), c.ok);
        snapshot_set_rename_for_tests(nullptr);
        EXPECT_EQ(err, c.message);
        if (c.target_content) {
            EXPECT_EQ(slurp(target), c.target_content);
        } else {
            EXPECT_FALSE(fs::exists(target));
        }
        EXPECT_EQ(fs::exists(temp), c.temp_left);
        if (std::string(c.what) == "direct") {
            EXPECT_TRUE(fs::exists(backup));  // an earlier backup is left alone by a direct rename
        } else {
            EXPECT_EQ(fs::exists(backup), c.backup_left);
        }
        fs::remove(temp);
    }
}

TEST_F(StateFiles, SaveReportsReplaceFailure) {
    const fs::path path = dir / "slot.state";
    spit(path, "old");
    g_script = {EXDEV, EACCES};
    g_step = 0;
    snapshot_set_rename_for_tests(scripted_rename);
    std::string err;
    EXPECT_FALSE(snapshot_save_file(path.c_str(), a.ctx(), &err));
    EXPECT_EQ(err, "snapshot: cannot replace " + path.string() + " (" + std::strerror(EXDEV) + "); new data kept in " +
                       path.string() + ".tmp");
    EXPECT_EQ(slurp(path), "old");
}

}  // namespace
