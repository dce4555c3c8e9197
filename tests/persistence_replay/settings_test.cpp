// The capture switch in "config.ini", the segment reader's lines and the scheduling record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "persistence/replay/replay_diagnostics.h"

namespace fs = std::filesystem;
using namespace vantor;

namespace {

// Creates a uniquely named file holding exactly the given bytes. mkstemp replaces the X's in tmpl
// and creates the file, so its descriptor is closed at once and the file is written by name.
// Binary mode keeps "\r\n" as given, and the unnamed stream is closed at the end of its statement,
// before the path is returned. The caller removes the file.
fs::path temp_file(const std::string& content) {
    char tmpl[] = "/tmp/vantor-cfg-XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    std::ofstream(tmpl, std::ios::binary) << content;
    return tmpl;
}

}  // namespace

// The setting has three outcomes: false for a lone 0, true for another value, even an empty one or
// "00", and nullopt when the section holds no such key. Names are case sensitive, while blanks
// around them are ignored. A later assignment overrides an earlier one.
TEST(ReplayCaptureSetting, Table) {
    struct Row {
        const char* text;
        std::optional<bool> expect;
    } rows[] = {
        {"[Diagnostics]\nreplay_capture = 0\n", false},
        {"[Diagnostics]\nreplay_capture =\n", true},
        {"[Diagnostics]\nreplay_capture = off\n", true},
        {"[Diagnostics]\nreplay_capture = 00\n", true},
        {"[Diagnostics]\r\n  replay_capture\t=\t0 \r\n", false},
        {"[Diagnostics]\nReplay_Capture = 0\n", std::nullopt},
        {"[diagnostics]\nreplay_capture = 0\n", std::nullopt},
        {"replay_capture = 0\n[Diagnostics]\n", std::nullopt},
        {"[Other]\nreplay_capture = 0\n", std::nullopt},
        {"[ Diagnostics ]\nreplay_capture = 0\n", false},
        {"[Diagnostics\nreplay_capture = 0\n", false},
        {"[Diagnostics]\n; replay_capture = 0\nreplay_capture = 1\nreplay_capture = 0\n", false},
        {"[Diagnostics]\nreplay_capture = 0\n[]\nreplay_capture = 1\n", false},
    };
    for (const Row& r : rows) {
        fs::path p = temp_file(r.text);
        EXPECT_EQ(read_replay_capture_setting(p.string()), r.expect) << r.text;
        fs::remove(p);
    }
    EXPECT_EQ(read_replay_capture_setting("/nonexistent/config.ini"), std::nullopt);
    EXPECT_TRUE(replay_capture_setting_or("/nonexistent/config.ini", true));
}

TEST(ReplayReadLine, LineEndsEmptyLinesAndLongLines) {
    const std::string long_line(2000, 'x');
    // Five lines in one file: one ended by "\r\n", an empty one of each kind, one of 2000
    // characters, and a last one with no line end.
    fs::path p = temp_file("I 5 03ff\r\n\n\r\n" + long_line + "\nlast");
    ReplayPlaybackReader r;
    std::string line;
    bool empty = false;
    EXPECT_FALSE(replay_read_line(r, line));  // no file open
    r.text_file = std::fopen(p.c_str(), "rb");
    ASSERT_TRUE(replay_read_line(r, line, &empty));
    EXPECT_EQ(line, "I 5 03ff");
    // A false result means an empty line or the end of the file; the flag tells which.
    EXPECT_FALSE(replay_read_line(r, line, &empty));
    EXPECT_TRUE(empty);
    EXPECT_FALSE(replay_read_line(r, line, &empty));
    EXPECT_TRUE(empty);
    ASSERT_TRUE(replay_read_line(r, line));
    EXPECT_EQ(line, long_line);
    ASSERT_TRUE(replay_read_line(r, line));
    EXPECT_EQ(line, "last");
    // The flag still holds true from the second empty line, because the two reads in between did
    // not pass it. The reader must therefore clear it at the end of the file.
    EXPECT_FALSE(replay_read_line(r, line, &empty));
    EXPECT_FALSE(empty);
    replay_close_playback_files(r);
    EXPECT_EQ(r.text_file, nullptr);
    fs::remove(p);
}

TEST(ReplayTiming, RoundTripAndLimits) {
    // The last two values sit on their upper limit, 280896; the refused strings below go one past
    // it in each of them.
    ReplayTimingValues v{123, 4, 3, 280896, 280896};
    ReplayTimingValues back;
    ASSERT_TRUE(parse_replay_timing(format_replay_timing(v), back));
    EXPECT_EQ(back.clock, 123u);
    EXPECT_EQ(back.next_event_countdown, 280896);
    // Wrong field counts, values out of range, a doubled or trailing blank, a letter, and 2^64,
    // which is one more than 64 bits hold.
    for (const char* bad : {"", "1 2 3 4", "1 2 3 4 5 6", "1 2 3 280897 0", "1 2 3 0 280897", "1 2 3 0 -1",
                            "1  2 3 4 5", "1 2 3 4 5 ", "a 2 3 4 5", "18446744073709551616 2 3 4 5"})
        EXPECT_FALSE(parse_replay_timing(bad, back)) << bad;
}
