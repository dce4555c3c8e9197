// The battery save's Import and Clear: both keep the old bytes in "<save>.bak", both are refused
// while the game runs, and a process killed in the middle of an Import leaves the save whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "model/device_accessors.h"

#include "../support/test_files.h"
#include "online_test_support.h"

namespace fs = std::filesystem;
using vantor::test::TempDir;
using vantor::test::slurp;
using vantor::test::spit;
using namespace vantor::launcher;

namespace {
// A model whose host table points at game.sav in the given folder. The table borrows the
// characters of save, so save must not be changed or moved while the model is in use.
struct SaveHost {
    std::string save;
    CorvaneLauncherCHost host{};
    std::unique_ptr<LauncherModel> model;
    explicit SaveHost(const fs::path& dir, int running = 0) : save((dir / "game.sav").string()) {
        host.save_path = save.c_str();
        host.game_running = running;
        model = std::make_unique<LauncherModel>();
        launcher_model_init(model.get(), nullptr, &host, nullptr);
        // Set again after init, so that the model's own host table names this file when the save
        // calls run.
        model->host.save_path = save.c_str();
    }
};
}  // namespace

TEST(SaveRow, ImportAndClearKeepTheOldBytes) {
    TempDir t;
    SaveHost h(t.path);
    spit(h.save, "OLD-SAVE");
    spit(t.path / "chosen.srm", "NEW-SAVE-BYTES");
    char why[256] = {};
    ASSERT_EQ(launcher_import_save(h.model.get(), (t.path / "chosen.srm").c_str(), why, sizeof why), 1) << why;
    EXPECT_EQ(slurp(h.save), "NEW-SAVE-BYTES");
    EXPECT_EQ(slurp(h.save + ".bak"), "OLD-SAVE");
    // Clear moves the backup on by one step: the imported bytes replace OLD-SAVE in the .bak file.
    ASSERT_EQ(launcher_clear_save(h.model.get(), why, sizeof why), 1) << why;
    EXPECT_FALSE(fs::exists(h.save));
    EXPECT_EQ(slurp(h.save + ".bak"), "NEW-SAVE-BYTES");
    // With no save left, Clear must refuse before it touches the backup, or the last copy of the
    // bytes would be lost.
    EXPECT_EQ(launcher_clear_save(h.model.get(), why, sizeof why), 0);
    EXPECT_STREQ(why, "There is no save to clear.");
    EXPECT_EQ(slurp(h.save + ".bak"), "NEW-SAVE-BYTES") << "a failed Clear leaves the backup alone";
    // The save is gone by now, so this Import has no source file to read and must fail.
    EXPECT_EQ(launcher_import_save(h.model.get(), h.save.c_str(), why, sizeof why), 0);
    // Only the backup and the chosen file may remain, which also shows that the calls leave no
    // temporary files behind.
    for (auto& e : fs::directory_iterator(t.path)) {
        const std::string n = e.path().filename().string();
        EXPECT_TRUE(n == "game.sav.bak" || n == "chosen.srm") << "left behind: " << n;
    }
}

TEST(SaveRow, RefusedWhileTheGameRuns) {
    TempDir t;
    SaveHost h(t.path, 1);
    spit(h.save, "LIVE");
    spit(t.path / "chosen.srm", "NEW");
    EXPECT_STREQ(launcher_save_change_refusal(h.model.get()), "Close the game before changing its save.");
    char why[256] = {};
    EXPECT_EQ(launcher_import_save(h.model.get(), (t.path / "chosen.srm").c_str(), why, sizeof why), 0);
    EXPECT_STREQ(why, "Close the game before changing its save.");
    EXPECT_EQ(launcher_clear_save(h.model.get(), why, sizeof why), 0);
    EXPECT_STREQ(why, "Close the game before changing its save.");
    // The refusal comes before any file work: the save is unchanged and no backup has appeared.
    EXPECT_EQ(slurp(h.save), "LIVE");
    EXPECT_FALSE(fs::exists(h.save + ".bak"));
}

TEST(SaveRow, ClearReportsABackupThatCannotBeWritten) {
    TempDir t;
    SaveHost h(t.path);
    spit(h.save, "KEEP");
    fs::create_directory(h.save + ".bak");  // the backup's name is taken by a folder
    // The entry inside keeps the folder from being removed as an empty one to make room for the
    // backup.
    fs::create_directory(h.save + ".bak/x");
    char why[256] = {};
    EXPECT_EQ(launcher_clear_save(h.model.get(), why, sizeof why), 0);
    // Finding the text at position 0 is a test for a prefix; what follows it is not compared.
    EXPECT_EQ(std::string(why).rfind("The save was kept: its backup could not be written", 0), 0u) << why;
    EXPECT_EQ(slurp(h.save), "KEEP");
}

TEST(SaveRow, KilledImportLeavesOldOrNewWhole) {
    TempDir t;
    SaveHost h(t.path);
    // 4 MiB each, so that writing takes long enough for a kill to land in the middle of it.
    const std::string old_bytes(4 << 20, 'o'), new_bytes(4 << 20, 'n');
    spit(t.path / "chosen.srm", new_bytes);
    // The kill comes 2 ms after the fork in the first round and 3 ms later in each further one, up
    // to 35 ms in the last, so it hits different points of the Import.
    for (int round = 0; round < 12; ++round) {
        spit(h.save, old_bytes);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child imports over and over until it is killed, so it never returns into the
            // test framework. Once one Import is complete the save already holds the new bytes,
            // which is why either content is accepted.
            for (;;) launcher_import_save(h.model.get(), (t.path / "chosen.srm").c_str());
        }
        ::usleep(useconds_t(2000 + round * 3000));
        ::kill(child, SIGKILL);
        // Waiting for the child ensures that it is gone before the save is read.
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string now = slurp(h.save);
        EXPECT_TRUE(now == old_bytes || now == new_bytes) << "round " << round << ": " << now.size() << " bytes";
    }
}

#include "pages/saves/save_row.h"


using namespace vantor::launcher::saves;

TEST(SaveRow, RefusedPasswordKeepsTheEditorOpen) {
    TempDir t;
    const std::string record = (t.path / "pw.sav").string();
    CorvaneLauncherCHost h{};
    h.password_record_path = record.c_str();
    auto m = online_test::new_model(h);
    PasswordEditor e;
    password_edit_begin(m.get(), &e);
    ASSERT_TRUE(e.editing);
    std::strcpy(e.buffer, "1234-9999-0000");  // digits outside 1..8
    EXPECT_FALSE(password_edit_save(m.get(), &e));
    EXPECT_TRUE(e.editing);
    EXPECT_STREQ(e.refusal, "That password was not accepted. Check it and try again.");
    EXPECT_STREQ(e.buffer, "1234-9999-0000") << "what was typed stays for correcting";
    // The same shape with each digit in 1..8 is accepted, and a successful save closes the editor.
    std::strcpy(e.buffer, "1234-5678-1234");
    EXPECT_TRUE(password_edit_save(m.get(), &e));
    EXPECT_FALSE(e.editing);
    password_edit_begin(m.get(), &e);
    // Opening the editor again fills the buffer with the password text the model holds.
    EXPECT_STREQ(e.buffer, m->password_text);
    password_edit_cancel(&e);
    EXPECT_FALSE(e.editing);
}

TEST(SaveRow, StatusTextsNameFitAndGrid) {
    TempDir t;
    SaveHost running(t.path, 1);
    EXPECT_STREQ(save_row_disabled_reason(running.model.get()), "Close the game before changing its save.");
    // A known text, so that a call which should write nothing can be told from one which does.
    char status[256] = "unchanged";
    on_battery_save_picked(running.model.get(), nullptr, status, sizeof status);
    EXPECT_STREQ(status, "unchanged") << "a cancelled picker changes nothing";
    on_battery_save_picked(running.model.get(), "/tmp/x.srm", status, sizeof status);
    EXPECT_STREQ(status, "Close the game before changing its save.");
    // A second model over the same folder and save file, this time with the game not running.
    SaveHost h(t.path);
    EXPECT_EQ(save_row_disabled_reason(h.model.get()), nullptr);
    spit(h.save, "A");
    save_row_clear(h.model.get(), status, sizeof status);
    EXPECT_STREQ(status, "Save cleared. It is kept as game.sav.bak.");

    // Each byte counts as 10 wide. A limit of 60 thus leaves room for 6 bytes: three letters and
    // the 3-byte ellipsis.
    auto width = [](const std::string& s) { return float(s.size()) * 10.0f; };
    // A limit of 0 means no limit, as the name is 120 wide and still comes back whole.
    EXPECT_EQ(fit_save_name("abcdefgh.sav", 0, width), "abcdefgh.sav");
    EXPECT_EQ(fit_save_name("abcdefgh.sav", 200, width), "abcdefgh.sav");
    EXPECT_EQ(fit_save_name("abcdefgh.sav", 60, width), "abc…");  // "…" is 3 bytes here
    // Even the ellipsis is too wide here, yet it is returned rather than an empty text.
    EXPECT_EQ(fit_save_name("abcdefgh.sav", 5, width), "…");
    CardGrid g = memcard_grid(250, 8, 3);
    EXPECT_EQ(g.columns, 1);
    EXPECT_EQ(g.tile_width, 250);
    // Three columns of 300 take 900 of the 920, whereas a width of 250 gave one column as wide as
    // the space.
    g = memcard_grid(920, 8, 3);
    EXPECT_EQ(g.columns, 3);
    EXPECT_EQ(g.tile_width, 300);
}
