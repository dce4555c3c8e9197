/*
 * Checks how command-line arguments become a configuration path and the fields of a RunConfig,
 * without starting the program. Most tests walk a table whose rows hold an argument list and the
 * expected outcome. Each row is turned into an argc/argv pair by Args and parsed into a fresh
 * configuration, so no row sees what an earlier one set. The path search and the full parse are
 * separate calls and are tested apart. The last test calls the value lookup directly, for a case
 * that a normal command line does not reach.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/run_config.h"

namespace {

// Owns the argument strings and the pointer array made from them. A copy would still point into
// the strings of the object it was copied from, so use it in place. The array has no closing null
// pointer, so readers must stop at argc.
struct Args {
    std::vector<std::string> s;
    std::vector<char*> p;
    explicit Args(std::vector<std::string> a) : s(std::move(a)) {
        // The program name takes index 0, as in a real argv. It must go in before the pointers are
        // taken, since inserting moves the strings.
        s.insert(s.begin(), "QuillmoorCorvane");
        for (auto& x : s) p.push_back(x.data());
    }
    int argc() const { return int(p.size()); }
    char** argv() { return p.data(); }
};

TEST(CommandLine, FindConfigPath) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    // The last path wins, whether it stands alone or follows --config. The value of an option such
    // as --rom is skipped even when it looks like a path, and a --config without a value leaves
    // the default. A bare --fullscreen takes no value, so the 2 after it counts as a path. Empty
    // arguments and those with a leading dash do not.
    const Case cases[] = {
        {{}, "game.toml"},
        {{"a.toml", "b.toml"}, "b.toml"},
        {{"--config", "a.toml", "b.toml"}, "b.toml"},
        {{"b.toml", "--config", "a.toml"}, "a.toml"},
        {{"--rom", "x.toml"}, "game.toml"},
        {{"--config"}, "game.toml"},
        {{"--fullscreen", "2"}, "2"},
        {{"", "-x", "--window"}, "game.toml"},
    };
    for (const Case& c : cases) {
        Args a(c.args);
        std::string path = "game.toml";
        vantor::find_config_path(a.argc(), a.argv(), path);
        EXPECT_EQ(path, c.expected) << ::testing::PrintToString(c.args);
    }
}

TEST(CommandLine, Errors) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Numbers must be used up whole, so "5x" fails like "x". Range rows sit just outside a limit:
    // 239 against 240, 0.2499 against 0.25. For --widescreen the width is 240 + 2 * N, so
    // 1073741704 gives 2147483648, one more than a signed 32-bit integer holds. NaN compares false
    // with both limits, so it needs a range test that still rejects it. --rom=x.gba is unknown
    // because --rom takes its value only as a separate argument.
    const Case cases[] = {
        {{"--config"}, "missing value for --config"},
        {{"--save-path"}, "missing value for --save-path"},
        {{"--steps", "x"}, "invalid --steps value"},
        {{"--frames", ""}, "invalid --frames value"},
        {{"--frames", "5x"}, "invalid --frames value"},
        {{"--scale", "0"}, "invalid --scale value (expected 1..16)"},
        {{"--tcp", "70000"}, "invalid --tcp value (expected 0..65535)"},
        {{"--tcp", "-1"}, "invalid --tcp value (expected 0..65535)"},
        {{"--view-width", "239"}, "invalid --view-width value (expected >= 240)"},
        {{"--tcp-observe", "0"}, "invalid --tcp-observe port"},
        {{"--widescreen", "-1"}, "invalid --widescreen value (expected >= 0)"},
        {{"--widescreen", "1073741704"}, "invalid --widescreen value (expected >= 0)"},
        {{"--fullscreen=a"}, "invalid --fullscreen value (expected 0..2)"},
        {{"--fullscreen="}, "invalid --fullscreen value (expected 0..2)"},
        {{"--volume", "101"}, "invalid --volume value (expected 0..100)"},
        {{"--integer-scale", "2"}, "invalid --integer-scale value (expected 0..1)"},
        {{"--scanlines", "-1"}, "invalid --scanlines value (expected 0..1)"},
        {{"--scanline-strength", "101"}, "invalid --scanline-strength value (expected 0..100)"},
        {{"--linear-filter", "x"}, "invalid --linear-filter value (expected 0 or 1)"},
        {{"--sharp-filter", "5"}, "invalid --sharp-filter value (expected 0 or 1)"},
        {{"--internal-resolution", "129"}, "--internal-resolution must be from 1 through 128"},
        {{"--affine-filter", "2"}, "invalid --affine-filter value (expected 0 or 1)"},
        {{"--gyro-sensitivity", "0.2499"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
        {{"--gyro-sensitivity", "inf"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
        {{"--gyro-sensitivity", "nan"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
        {{"--bogus"}, "unknown argument --bogus"},
        {{""}, "unknown argument "},
        {{"--rom=x.gba"}, "unknown argument --rom=x.gba"},
    };
    for (const Case& c : cases) {
        Args a(c.args);
        vantor::RunConfig cfg;
        std::string error;
        EXPECT_FALSE(vantor::parse_command_line(a.argc(), a.argv(), cfg, &error)) << ::testing::PrintToString(c.args);
        EXPECT_EQ(error, c.error) << ::testing::PrintToString(c.args);
    }
}

TEST(CommandLine, Effects) {
    struct Case {
        std::vector<std::string> args;
        std::function<void(const vantor::RunConfig&)> check;
    };
    using C = const vantor::RunConfig&;
    // An option that needs a value takes the next argument whatever it looks like, so --rom
    // swallows --window. Out-of-range numbers are clamped for --fullscreen= and --frames, while a
    // checksum that is not hex or exceeds 32 bits, such as 123456789, becomes 0 without an error.
    // Prefixes choose the base: 0x100 is 256 and 010 is octal 8. --widescreen 40 adds 40 columns
    // on each side: 240 + 80 = 320. When options set the same field, the later one wins.
    const Case cases[] = {
        {{"--rom", "--window"}, [](C c) { EXPECT_EQ(c.rom_path, "--window"); EXPECT_FALSE(c.window); }},
        {{"--fullscreen=7"}, [](C c) { EXPECT_EQ(c.fullscreen, 2); }},
        {{"--fullscreen=-3"}, [](C c) { EXPECT_EQ(c.fullscreen, 0); }},
        {{"--fullscreen", "2"}, [](C c) { EXPECT_EQ(c.fullscreen, 1); }},
        {{"--widescreen", "40"}, [](C c) { EXPECT_EQ(c.view_width, 320); }},
        {{"--view-width", "0x100"}, [](C c) { EXPECT_EQ(c.view_width, 256); }},
        {{"--linear-filter", "5"}, [](C c) { EXPECT_TRUE(c.linear_filter); }},
        {{"--rom-crc32", "zz"}, [](C c) { EXPECT_EQ(c.rom_crc32, 0u); }},
        {{"--rom-crc32", "0x1234ABCD"}, [](C c) { EXPECT_EQ(c.rom_crc32, 0x1234ABCDu); }},
        {{"--rom-crc32", "1234abcd"}, [](C c) { EXPECT_EQ(c.rom_crc32, 0x1234ABCDu); }},
        {{"--rom-crc32", "123456789"}, [](C c) { EXPECT_EQ(c.rom_crc32, 0u); }},
        {{"--gyro-sensitivity", "4"}, [](C c) { EXPECT_FLOAT_EQ(c.gyro_sensitivity, 4.0f); }},
        {{"--gyro-sensitivity", "0.25"}, [](C c) { EXPECT_FLOAT_EQ(c.gyro_sensitivity, 0.25f); }},
        {{"--window", "--no-window"},
         [](C c) { EXPECT_FALSE(c.window); EXPECT_TRUE(c.quiet); EXPECT_TRUE(c.window_explicit); }},
        {{"--rom-sha1", "ABCdef"}, [](C c) { EXPECT_EQ(c.rom_sha1, "abcdef"); }},
        {{"--frames", "99999999999"}, [](C c) { EXPECT_EQ(c.frames, INT32_MAX); EXPECT_TRUE(c.frames_set); }},
        {{"--steps", "010"}, [](C c) { EXPECT_EQ(c.steps, 8); }},
        {{"--tcp", "5000"}, [](C c) { EXPECT_EQ(c.tcp_port, 5000); EXPECT_TRUE(c.quiet); }},
        {{"--steps", "5", "--steps", "7"}, [](C c) { EXPECT_EQ(c.steps, 7); }},
        {{"--save", "a.sav", "--save-path", "b.sav"}, [](C c) { EXPECT_EQ(c.save_path, "b.sav"); }},
        {{"--bios-skip-intro", "--no-bios-skip-intro"}, [](C c) { EXPECT_EQ(c.bios_skip_intro, 0); }},
        {{"--no-resize-view"}, [](C c) { EXPECT_FALSE(c.resize_view); EXPECT_TRUE(c.resize_view_set); }},
        {{"game.toml", "-h", "--help"}, [](C c) { EXPECT_FALSE(c.quiet); }},
        {{"--internal-resolution", "4"},
         [](C c) { EXPECT_EQ(c.internal_resolution, 4); EXPECT_TRUE(c.internal_resolution_set); }},
    };
    for (const Case& c : cases) {
        Args a(c.args);
        vantor::RunConfig cfg;
        std::string error;
        // A rejected row ends the test here, since its fields would be only partly filled in.
        ASSERT_TRUE(vantor::parse_command_line(a.argc(), a.argv(), cfg, &error))
            << ::testing::PrintToString(c.args) << ": " << error;
        c.check(cfg);
    }
}

// Parsing works left to right and does not roll back: steps keeps its 3, and --frames is not
// reached. After a failure the configuration is therefore partly changed. The null error pointer
// shows that a caller may leave out the message.
TEST(CommandLine, FirstRejectedArgumentStopsAndKeepsEarlierFields) {
    Args a({"--steps", "3", "--bogus", "--frames", "4"});
    vantor::RunConfig cfg;
    EXPECT_FALSE(vantor::parse_command_line(a.argc(), a.argv(), cfg, nullptr));
    EXPECT_EQ(cfg.steps, 3);
    EXPECT_FALSE(cfg.frames_set);
}

TEST(CommandLine, ValueOptionMissingFromTableIsCaught) {
    int index = 0;
    std::string error;
    // The argument after index 0 could serve as a value, so the null result comes from the failed
    // table lookup and not from a missing value.
    Args a({"x"});
    vantor::CliContext ctx{&error, &index, a.argc(), a.argv()};
    EXPECT_EQ(vantor::cli_option_value(ctx, "--nope"), nullptr);
    EXPECT_EQ(error, "internal: value flag --nope is missing from kCliValueFlags");
    // The table stores each length beside its text, so an edit to one without the other would go
    // unnoticed without this loop.
    for (const auto& f : vantor::kCliValueFlags) EXPECT_EQ(f.length, std::string(f.text).size());
}

}  // namespace
