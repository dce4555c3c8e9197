// The INI key writer against small golden files, each showing one fault it must not make.
#include "controls/ini_key_writer.h"
#include "controls_test_support.h"
#include "model/launcher_shell.h"

using namespace controls_test;
using vantor::launcher::ini_write_key;

namespace {

struct GoldenCase {
    const char* name;
    const char* section;
    const char* key;
    const char* value;
};
const GoldenCase kGolden[] = {
    {"ini_crlf", "GamepadMap", "Controls", "DpadUp"},           // CRLF becomes LF; ControlsP2 is not Controls
    {"ini_foreign", "KeyMap", "Turbo", "Tab"},                  // other sections, odd lines and blank tail kept
    {"ini_duplicate", "KeyMap", "Turbo", "Tab"},                // only the first section (any case) is touched
    {"ini_commented", "Controller.03ab", "Deadzone", "20"},     // a commented key is revived
    {"ini_commented_active", "Controller.03ab", "Deadzone", "20"},  // the active line wins, the comment stays
    {"ini_append", "KeyMap", "Turbo", "Tab"},                   // a new section after one empty line
};

class IniWriter : public ControlsTest, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(IniWriter, MatchesGolden) {
    const GoldenCase& c = GetParam();
    spit(path("config.ini"), golden(std::string(c.name) + ".in"));
    ini_write_key(path("config.ini").c_str(), c.section, c.key, c.value);
    EXPECT_EQ(slurp(path("config.ini")), golden(std::string(c.name) + ".out"));
}
INSTANTIATE_TEST_SUITE_P(Golden, IniWriter, ::testing::ValuesIn(kGolden),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlsTest, IniWriterCreatesMissingAndEmptyFiles) {
    ini_write_key(path("new.ini").c_str(), "KeyMap", "Pause", "P");
    EXPECT_EQ(slurp(path("new.ini")), "[KeyMap]\nPause = P\n");
    spit(path("empty.ini"), "");
    ini_write_key(path("empty.ini").c_str(), "KeyMap", "Pause", "P");
    EXPECT_EQ(slurp(path("empty.ini")), "[KeyMap]\nPause = P\n");
}

TEST_F(ControlsTest, IniWriterRefusesLineBreaksInAnyText) {
    const std::string before = "[Controller.ab]\nName = Pad\n";
    spit(path("config.ini"), before);
    const char* cases[][3] = {{"Controller.ab", "Name", "Evil\n[KeyMap]\nTurbo = A"},
                              {"Controller.ab", "Name", "Pad\r"},
                              {"Controller.a\nb", "Name", "Pad"},
                              {"Controller.ab", "Na\rme", "Pad"}};
    for (const auto& c : cases) {
        ini_write_key(path("config.ini").c_str(), c[0], c[1], c[2]);
        EXPECT_EQ(slurp(path("config.ini")), before) << c[2];
    }
    ini_write_key(path("none.ini").c_str(), "KeyMap", "Pause", "P\nQ");
    EXPECT_FALSE(fs::exists(path("none.ini")));
}

TEST_F(ControlsTest, IniWriterNeverReplacesAFileItCannotRead) {
    // Something that exists but is no readable file: it is left as it is.
    fs::create_directory(path("config.ini"));
    ini_write_key(path("config.ini").c_str(), "KeyMap", "Pause", "P");
    EXPECT_TRUE(fs::is_directory(path("config.ini")));
    EXPECT_FALSE(fs::exists(path("config.ini.tmp")));
}

TEST_F(ControlsTest, IniWriterCutsLongEntriesAndSections) {
    const std::string value(900, 'v');
    const std::string section(120, 's');
    ini_write_key(path("c.ini").c_str(), section.c_str(), "K", value.c_str());
    const std::string expect = "[" + std::string(95, 's') + "]\n" + ("K = " + value).substr(0, 767) + "\n";
    EXPECT_EQ(slurp(path("c.ini")), expect);
    // The cut header is found again: a second write does not add a second section.
    ini_write_key(path("c.ini").c_str(), section.c_str(), "K", "1");
    EXPECT_EQ(slurp(path("c.ini")), "[" + std::string(95, 's') + "]\nK = 1\n");
}

TEST_F(ControlsTest, IniWriterKeyNeedsItsEqualsSign) {
    const std::string text = "[GamepadMap]\nControlsP2 = A\n\n";
    EXPECT_EQ(vantor::launcher::controls::ini_set_key_text(text, "GamepadMap", "Controls", "B"),
              "[GamepadMap]\nControlsP2 = A\nControls = B\n\n");
    // A header-only section and a key in other letter case.
    EXPECT_EQ(vantor::launcher::controls::ini_set_key_text("[a]\n\n[b]\n", "A", "k", "1"), "[a]\nk = 1\n\n[b]\n");
    EXPECT_EQ(vantor::launcher::controls::ini_set_key_text("[a]\n  KEY\t= 0 ; x\n", "a", "key", "1"), "[a]\nkey = 1\n");
}

}  // namespace
