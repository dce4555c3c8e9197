/*
 * Checks how the paths of state files are derived from a state folder and a ROM path, and how a
 * suspend marker is tied to the contents of a save file. The marker test is one sequence on a
 * single folder: it writes a marker, changes the save and asks whether the two still match, so
 * each step depends on the files the previous one left.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "persistence/files/state_naming.h"
#include "persistence/files/suspend_marker.h"

namespace fs = std::filesystem;

namespace {

TEST(StateNaming, Table) {
    struct Case {
        vantor::StatePaths paths;
        std::string slot3, slot10, suspend, pending;
    };
    // Without a state folder the files sit beside the ROM and its last extension is replaced:
    // "a.b/game.x.gba" keeps "a.b/game.x". With one, the ROM name drops out altogether. Slot 10
    // shows that the number is neither padded nor cut to one digit.
    const Case cases[] = {
        {{"", "roms/game.gba"}, "roms/game.state3", "roms/game.state10", "roms/game.suspend.state",
         "roms/game.suspend.pending"},
        {{"st", "roms/game.gba"}, "st/state3", "st/state10", "st/suspend.state", "st/suspend.pending"},
        {{"", "roms/game"}, "roms/game.state3", "roms/game.state10", "roms/game.suspend.state",
         "roms/game.suspend.pending"},
        {{"", "a.b/game.x.gba"}, "a.b/game.x.state3", "a.b/game.x.state10", "a.b/game.x.suspend.state",
         "a.b/game.x.suspend.pending"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vantor::state_slot_path(c.paths, 3), c.slot3);
        EXPECT_EQ(vantor::state_slot_path(c.paths, 10), c.slot10);
        EXPECT_EQ(vantor::suspend_state_path(c.paths), c.suspend);
        EXPECT_EQ(vantor::suspend_pending_path(c.paths), c.pending);
    }
}

TEST(SuspendMarker, StatusAndMatch) {
    fs::path dir = fs::temp_directory_path() / ("marker_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string save = (dir / "g.sav").string();
    std::string marker = (dir / "g.suspend.pending").string();

    EXPECT_EQ(vantor::read_text_or_status(""), "disabled");
    EXPECT_EQ(vantor::read_text_or_status(save), "missing");
    // An empty save path is a status of its own, so a marker can be written and matched without a
    // save file.
    ASSERT_TRUE(vantor::write_marker_file(marker, "", 7));
    EXPECT_TRUE(vantor::suspend_marker_matches(marker, ""));

    ASSERT_TRUE(vantor::write_marker_file(marker, save, 8));  // "missing"
    // The marker was written while the save was missing, so creating the save must break the
    // match. The temporary stream closes at the end of the statement, which puts the bytes on disk
    // before the next read.
    std::ofstream(save, std::ios::binary) << "a b\t\nc\n";
    EXPECT_FALSE(vantor::suspend_marker_matches(marker, save));
    ASSERT_TRUE(vantor::write_marker_file(marker, save, 9));
    EXPECT_TRUE(vantor::suspend_marker_matches(marker, save));
    // Same length as before with one letter changed: the match has to depend on the contents, not
    // on the size.
    std::ofstream(save, std::ios::binary) << "a b\t\nd\n";
    EXPECT_FALSE(vantor::suspend_marker_matches(marker, save));
    // A rewrite that cannot finish leaves the marker it would have replaced, whole.
    ASSERT_TRUE(vantor::write_marker_file(marker, save, 9));
    fs::create_directories(marker + ".tmp");
    // Had this write gone through, the marker would describe an empty save path and the match
    // against the real save below would fail.
    EXPECT_FALSE(vantor::write_marker_file(marker, "", 11));
    EXPECT_TRUE(vantor::suspend_marker_matches(marker, save));
    fs::remove_all(marker + ".tmp");

    fs::resize_file(save, 0x1000001);  // larger than 16 MiB: no status, no marker
    EXPECT_EQ(vantor::read_text_or_status(save), "");
    EXPECT_FALSE(vantor::write_marker_file(marker, save, 10));

    // The ROM path g.gba leads to g.suspend.pending, the same name the test built by hand for its
    // marker.
    vantor::clear_suspend_pending({"", (dir / "g.gba").string()});
    EXPECT_FALSE(fs::exists(marker));
    fs::remove_all(dir);
}

}  // namespace
