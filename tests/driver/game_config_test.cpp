/*
 * Exercises the reading of TOML-like run settings, from single values up to the order in which
 * sources override each other. The fixture gives each test a folder with a config subfolder, and
 * the tests write small files there. parse_game_config is tried on one file, load_game_config on a
 * base file with its overlays, and peek_run_config on a profile, a file and a command line
 * together. Relative paths read from a file are expected to resolve against that file's folder,
 * not the working directory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "driver/game_config.h"

namespace fs = std::filesystem;

namespace {

class GameConfig : public ::testing::Test {
protected:
    // The process id and test name keep tests that run at the same time out of each other's
    // folders.
    fs::path dir = fs::temp_directory_path() / ("gamecfg_" + std::to_string(::getpid()) + "_" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override {
        // Clears what an aborted run with the same process id may have left behind.
        fs::remove_all(dir);
        fs::create_directories(dir / "config");
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string write(const std::string& name, const std::string& text) {
        fs::path p = dir / name;
        // Binary mode keeps bytes such as \r\n and \xff exactly as the test spells them. The
        // temporary stream closes at the end of the statement, so the file is complete before the
        // path is returned.
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
};

TEST_F(GameConfig, KeysQuotesCommentsAndTbd) {
    std::string path = write("game.toml",
                             "# comment\n"
                             "top = 1\n"
                             "[rom]\r\n"
                             "path = \"roms/game.gba\"  # trailing\n"
                             "sha1 = ABCDEF\n"
                             "crc32 = 0x1234abcd\n"
                             "[save]\n"
                             "path = ../x.sav\n"
                             "size = 0x2000\n"
                             "type = EEPROM\n"
                             "[bios]\n"
                             "path = TBD\n"
                             "sha1 = \"TBD\"\n"
                             "hle = yes\n"
                             "hle_keep_intro = 1\n"
                             "skip_intro = true\n"
                             "[video]\n"
                             "screen = \"a # b\"\n"
                             "view_width = 100\n"
                             "widescreen = 20\n"
                             "sharp_filter = True\n"
                             "[Video]\n"
                             "screen = ignored\n"
                             "[audio]\n"
                             "shadow = true\n");
    vantor::RunConfig c;
    // Both BIOS fields start non-empty so that the two effects of TBD can be told apart: the path
    // is kept, the hash is cleared.
    c.bios_path = "keep.bin";
    c.bios_sha1 = "builtin";
    std::string error;
    ASSERT_TRUE(vantor::parse_game_config(path, c, nullptr, &error)) << error;
    EXPECT_EQ(c.rom_path, (dir / "roms/game.gba").string());
    // Hashes are stored in lower case, whatever case the file uses.
    EXPECT_EQ(c.rom_sha1, "abcdef");
    EXPECT_EQ(c.rom_crc32, 0x1234abcdu);
    // The ".." is folded away: <dir>/../x.sav becomes x.sav in the parent of dir.
    EXPECT_EQ(c.save_path, (dir.parent_path() / "x.sav").string());
    EXPECT_EQ(c.save_size, 8192u);
    EXPECT_EQ(c.save_type, gba::SaveType::Eeprom);
    EXPECT_EQ(c.bios_path, "keep.bin");  // TBD path: unchanged
    EXPECT_EQ(c.bios_sha1, "");          // TBD hash: emptied
    // Switch values are matched strictly: "yes" and "True" leave their flags false, while "1" and
    // "true" turn theirs on.
    EXPECT_FALSE(c.bios_hle);
    EXPECT_TRUE(c.bios_hle_keep_intro);
    EXPECT_EQ(c.bios_skip_intro, 1);
    // A # inside quotes belongs to the value, and the later [Video] section does not replace it
    // because section names are case-sensitive.
    EXPECT_EQ(c.screen, "a # b");
    EXPECT_EQ(c.view_width, 280);
    EXPECT_FALSE(c.sharp_filter);
    EXPECT_TRUE(c.audio_shadow);
}

TEST_F(GameConfig, Errors) {
    struct Case {
        std::string text;
        std::string error;  // "%s" stands for the file path
    };
    // Each text holds one bad value. The messages are compared in full, so a changed wording fails
    // here too. Sizes take neither a suffix (8k) nor a sign (-1), and a path must be valid UTF-8.
    const Case cases[] = {
        {"[save]\nsize = 8k\n", "invalid [save].size value in %s"},
        {"[save]\nsize = -1\n", "invalid [save].size value in %s"},
        {"[save]\ntype = flash\n", "invalid [save].type value \"flash\" in %s (expected sram|eeprom|flash512|flash1m)"},
        {"[video]\ninternal_resolution = 0\n", "video.internal_resolution must be from 1 through 128"},
        {"[rom]\npath = \xff\xfe.gba\n", "invalid UTF-8 path in rom.path of %s"},
    };
    for (const Case& c : cases) {
        std::string path = write("bad.toml", c.text);
        vantor::RunConfig cfg;
        std::string error;
        EXPECT_FALSE(vantor::parse_game_config(path, cfg, nullptr, &error)) << c.text;
        std::string want = c.error;
        // The internal_resolution message names no file, so it has no placeholder to replace.
        if (size_t at = want.find("%s"); at != std::string::npos) want.replace(at, 2, path);
        EXPECT_EQ(error, want);
    }
    vantor::RunConfig cfg;
    std::string error;
    EXPECT_FALSE(vantor::parse_game_config(dir.string(), cfg, nullptr, &error));  // a folder
    EXPECT_EQ(error, "could not open config " + dir.string());
}

// The three mark bytes stay in front of "[rom]", so that line is not taken as a header and sha1 =
// aa belongs to no section. Parsing recovers at [bios], and the call still succeeds.
TEST_F(GameConfig, ByteOrderMarkHidesFirstHeader) {
    std::string path = write("bom.toml", "\xEF\xBB\xBF[rom]\nsha1 = aa\n[bios]\nsha1 = bb\n");
    vantor::RunConfig c;
    ASSERT_TRUE(vantor::parse_game_config(path, c, nullptr, nullptr));
    EXPECT_EQ(c.rom_sha1, "");
    EXPECT_EQ(c.bios_sha1, "bb");
}

// Later files override single keys and leave the rest: rom.sha1 goes from main to usa to named,
// while crc32 = 1 from USA.toml survives. The region comes from the base file, so the EUR set
// inside an overlay does not pull in EUR.toml. The short name is tried both as written and without
// its underscore.
TEST_F(GameConfig, OverlaysInOrder) {
    write("game.toml", "[game]\ndefault_region = USA\nshort_name = my_game\n[rom]\nsha1 = main\n");
    write("config/USA.toml", "[rom]\nsha1 = usa\ncrc32 = 1\n[game]\ndefault_region = EUR\n");
    write("config/my_game_USA.toml", "[rom]\nsha1 = named\n");
    write("config/mygame_USA.toml", "[video]\nscreen = last\n");
    write("config/EUR.toml", "[video]\nscreen = never\n");
    vantor::RunConfig c;
    c.config_path = (dir / "game.toml").string();
    std::string error;
    ASSERT_TRUE(vantor::load_game_config(c, &error)) << error;
    EXPECT_EQ(c.rom_sha1, "named");
    EXPECT_EQ(c.rom_crc32, 1u);
    EXPECT_EQ(c.screen, "last");
}

TEST_F(GameConfig, MissingFiles) {
    vantor::RunConfig c;
    c.config_path = "game.toml";  // relative to a working directory without one
    // The working directory belongs to the whole process, so it is saved here and restored before
    // TearDown deletes the folder.
    fs::path old = fs::current_path();
    fs::current_path(dir);
    // A missing file is accepted under the name game.toml, but is an error under another name.
    EXPECT_TRUE(vantor::load_game_config(c, nullptr));
    c.config_path = "named.toml";
    std::string error;
    EXPECT_FALSE(vantor::load_game_config(c, &error));
    EXPECT_EQ(error, "config file does not exist: named.toml");
    fs::current_path(old);
}

TEST_F(GameConfig, PrecedenceProfileThenFileThenCommandLine) {
    std::string path = write("p.toml", "[save]\npath = file.sav\n[rom]\nsha1 = FROMFILE\n");
    std::vector<std::string> s = {"prog", path, "--save", "cli.sav"};
    std::vector<char*> argv;
    // The pointers refer to the strings' own buffers, so s must be complete before this loop and
    // must not grow afterwards.
    for (auto& x : s) argv.push_back(x.data());
    vantor::RunOptions profile;
    profile.default_save_path = "saves/default.sav";
    std::string save, error;
    ASSERT_TRUE(vantor::peek_run_config(int(argv.size()), argv.data(), profile, &save, &error)) << error;
    EXPECT_EQ(save, "cli.sav");
    // Dropping --save and its value lets the path from the file show through.
    s.resize(2);
    argv.resize(2);
    ASSERT_TRUE(vantor::peek_run_config(2, argv.data(), profile, &save, &error));
    EXPECT_EQ(save, (dir / "file.sav").string());
    s[1] = (dir / "none.toml").string();
    // Assigning a longer path may have moved the string's buffer, so the pointer is taken again.
    argv[1] = s[1].data();
    // A config that does not exist is no error for peek_run_config; the profile's default remains,
    // and is not joined to any folder.
    ASSERT_TRUE(vantor::peek_run_config(2, argv.data(), profile, &save, &error));
    EXPECT_EQ(save, "saves/default.sav");
}

}  // namespace
