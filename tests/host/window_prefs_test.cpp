/*
 * Checks the reader and the writer of the window's config.ini through real files. A test writes
 * exact bytes, calls read_touch_audio_prefs or write_launcher_display_keys, then checks the parsed
 * fields or compares the whole file text. The reader cases pin which input counts as a saved value
 * and which leaves the defaults. The writer cases pin where the display keys land, that other
 * lines survive byte for byte, and what a refused write leaves behind.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/window_prefs.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

class WindowPrefs : public ::testing::Test {
protected:
    // The process id and test name keep tests that run at the same time out of each other's
    // folders. A leftover folder is cleared first, since a reused process id could bring back old
    // files.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("window_prefs_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "config.ini").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // code under test opens the file. Binary mode keeps CRLF and NUL bytes as given.
    void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    // Gives an empty string when the file cannot be opened.
    std::string read() {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir_;
    std::string path_;
};

TEST_F(WindowPrefs, ReadsTouchAndAudioWithClampsCommentsAndCase) {
    write("# comment\n[touch]\n  pad_visible = 0   # hidden\nTOGGLE_X=1.7\ntoggle_y = -0.5\n\n[Other]\nenhanced=1\n"
          "[AUDIO]\r\n enhanced = 1\r\n");
    TouchAudioPrefs p;
    read_touch_audio_prefs(path_, &p);
    EXPECT_TRUE(p.pad_visible_saved);
    EXPECT_EQ(p.pad_visible, 0);
    EXPECT_TRUE(p.toggle_saved);
    // Out-of-range positions still count as saved but are clamped to 0..1: 1.7 becomes 1 and -0.5
    // becomes 0.
    EXPECT_FLOAT_EQ(p.toggle_x, 1.0f);
    EXPECT_FLOAT_EQ(p.toggle_y, 0.0f);
    EXPECT_TRUE(p.enhanced_saved);
    EXPECT_TRUE(p.enhanced);
}

TEST_F(WindowPrefs, JunkNulBytesLongLinesAndUnreadableFilesLeaveTheDefaults) {
    const std::string long_line = "[Touch]\npad_visible=" + std::string(600, '1') + "\n";
    // The NUL case needs its explicit length of 43: built from the bare literal, the string would
    // stop after 21 bytes and leave an ordinary pad_visible=1 line.
    const std::string cases[] = {
        std::string("\x01\x02garbage\n[Touch\n=\n==\npad_visible\n", 34),
        std::string("[Touch]\npad_visible=1\0\n[Audio]\nenhanced=1\0\n", 43),
        long_line,
        // A line of 600 bytes whose tail looks like a key must not become a line of its own.
        "[Touch]\n" + std::string(520, 'x') + "pad_visible=1\n",
    };
    for (const std::string& text : cases) {
        write(text);
        TouchAudioPrefs p;
        read_touch_audio_prefs(path_, &p);
        EXPECT_FALSE(p.pad_visible_saved) << text.substr(0, 40);
        EXPECT_FALSE(p.enhanced_saved);
    }
    // A folder in the file's place.
    fs::remove(path_);
    fs::create_directories(path_);
    TouchAudioPrefs p;
    read_touch_audio_prefs(path_, &p);
    EXPECT_FALSE(p.pad_visible_saved);
    read_touch_audio_prefs((dir_ / "missing.ini").string(), &p);
    EXPECT_FALSE(p.pad_visible_saved);
}

TEST_F(WindowPrefs, DisplayKeysReplaceTheirLinesAndKeepEveryOther) {
    write("[KeyMap]\nA = X\n[launcher]\nrom = game.gba\ninteger_scale = 0\nscanlines=1\n; kept\n[Touch]\npad_visible = 1\n");
    ASSERT_TRUE(write_launcher_display_keys(path_, true, false, 60));
    // The old key lines go and the new ones close the section, after its last kept line and before
    // [Touch]. The header matches in any case and keeps its spelling.
    EXPECT_EQ(read(), "[KeyMap]\nA = X\n[launcher]\nrom = game.gba\n; kept\ninteger_scale = 1\nscanlines = 0\n"
                      "scanline_strength = 60\n[Touch]\npad_visible = 1\n");
    // A second write must replace the first one's lines, not add duplicates.
    ASSERT_TRUE(write_launcher_display_keys(path_, false, true, 35));
    EXPECT_EQ(read(), "[KeyMap]\nA = X\n[launcher]\nrom = game.gba\n; kept\ninteger_scale = 0\nscanlines = 1\n"
                      "scanline_strength = 35\n[Touch]\npad_visible = 1\n");
    EXPECT_FALSE(fs::exists(path_ + ".tmp"));
}

TEST_F(WindowPrefs, DisplayKeysAddASectionOrAFileAndIgnoreAnEmptyPath) {
    // The last line has no newline, so the writer must end it before adding the section header.
    write("[Audio]\nenhanced = 1");
    ASSERT_TRUE(write_launcher_display_keys(path_, true, true, 100));
    EXPECT_EQ(read(), "[Audio]\nenhanced = 1\n[Launcher]\ninteger_scale = 1\nscanlines = 1\nscanline_strength = 100\n");
    fs::remove(path_);
    ASSERT_TRUE(write_launcher_display_keys(path_, false, false, 0));
    EXPECT_EQ(read(), "[Launcher]\ninteger_scale = 0\nscanlines = 0\nscanline_strength = 0\n");
    EXPECT_FALSE(write_launcher_display_keys("", true, true, 1));
}

TEST_F(WindowPrefs, AnUnreadableFileIsLeftAlone) {
    fs::create_directories(path_);  // a folder where the file should be
    fs::path marker = fs::path(path_) / "inside";
    std::ofstream(marker) << "x";
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(write_launcher_display_keys(path_, true, true, 50));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::is_directory(path_));
    EXPECT_TRUE(fs::exists(marker));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // with the newline count it demands exactly one message line.
    EXPECT_EQ(err.rfind("host_window: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST_F(WindowPrefs, JunkAndNulBytesSurviveARewriteUntouched) {
    // The lengths, 46 here and 83 below, carry the strings past their embedded NUL.
    const std::string junk("\x01\x02 junk\n[Launcher]\nodd\0line\ninteger_scale = 9\n", 46);
    write(junk);
    ASSERT_TRUE(write_launcher_display_keys(path_, false, false, 35));
    EXPECT_EQ(read(), std::string("\x01\x02 junk\n[Launcher]\nodd\0line\ninteger_scale = 0\nscanlines = 0\n"
                                  "scanline_strength = 35\n", 83));
}

}  // namespace
}  // namespace vantor
