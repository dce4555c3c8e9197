/*
 * Checks the manifest parser, the scalar and comment helpers under it, and the mod state file that
 * stores what the user chose. Manifest tests build text from a small valid header plus a tail, run
 * it through parse_error and compare the exact message or the parsed records. The state file tests
 * share a fixture whose catalog points at a scratch folder; they write, read back and provoke
 * failures there. Messages and file bytes are compared literally, so a changed wording, line count
 * or key order shows up here.
 */
#include "mods/manifest.h"
#include "mods/mod_state_file.h"
#include "mods_fixture.h"

#include <unistd.h>

namespace {

// Must stay above kHead: constants in one file are initialised in the order they are written, and
// kHead copies this string. The digits are lower case because the parser refuses upper case, as
// the "upper sha1" case shows.
const std::string kSha = std::string(40, 'a');
const std::string kHead = "format_version = 1\nid = \"p\"\nversion = \"1\"\nname = \"P\"\n[[target]]\ngame_id = \"g\"\n"
                          "rom_sha1 = \"" + kSha + "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n";  // 10 lines

// Folds the result into one string, "ok" or the error text, so that a table row can expect either.
// The manifest is copied out after a failed parse too, so callers check for "ok" before they index
// into it.
std::string parse_error(const std::string& text, ModManifest* out = nullptr) {
    ModManifest m;
    std::string error;
    const bool ok = parse_mod_manifest_text(text, m, &error);
    if (out) *out = m;
    return ok ? "ok" : error;
}

TEST(Manifest, MessagesWithLineNumbers) {
    const std::string asset = "[[asset]]\nfeature = \"f\"\nid = \"a\"\nname = \"A\"\nsha1 = \"" + kSha +
                              "\"\nsize = 4\npurpose = \"why\"\n";
    // Some rows work in pairs that fix when a check runs. A plugin naming a feature declared
    // further down is refused, while an option may do so. Likewise a plugin section with no keys
    // passes, but one with a feature and no id fails. An integer option needs a default within
    // range and on a step: with min 0 and step 5, 5 passes and 7 fails.
    struct Case {
        const char* what;
        // The byte order mark row splits its literal after \xBF because a hex escape swallows
        // every hex digit that follows, and the "f" of format_version is one.
        std::string text;
        // Compared whole, with "ok" standing for a successful parse.
        std::string message;
    } cases[] = {
        {"empty", "", "manifest is missing required package fields"},
        {"comments only", "# a\n\n  # b\n", "manifest is missing required package fields"},
        {"format 2", "format_version = 2\n", "invalid or unsupported manifest field 'format_version' on line 1"},
        {"no format", kHead.substr(kHead.find('\n') + 1), "manifest is missing required package fields"},
        {"single bracket", kHead + "\n# c\n[package]\n", "invalid manifest line 13"},
        {"bom", "\xEF\xBB\xBF" "format_version = 1\n", "invalid or unsupported manifest field '\xEF\xBB\xBF" "format_version' on line 1"},
        {"unknown section", kHead + "[[widget]]\n", "unsupported manifest section [[widget]]"},
        {"unknown key", kHead + "colour = \"red\"\n", "invalid or unsupported manifest field 'colour' on line 11"},
        {"package key in feature", kHead + "author = \"x\"\n", "invalid or unsupported manifest field 'author' on line 11"},
        {"choice first", "[[option.choice]]\n", "option.choice appears before option"},
        {"resolver", "resolver = \"smart\"\n", "invalid or unsupported manifest field 'resolver' on line 1"},
        {"plugin before feature", kHead + "[[plugin]]\nfeature = \"g\"\nid = \"x.y\"\n[[feature]]\nid = \"g\"\nname = \"G\"\n", "plugin has an invalid feature or id"},
        {"plugin without id", kHead + "[[plugin]]\nfeature = \"f\"\n", "plugin has an invalid feature or id"},
        {"empty plugin", kHead + "[[plugin]]\n", "ok"},
        {"upper sha1", "format_version = 1\nid = \"p\"\nversion = \"1\"\nname = \"P\"\n[[target]]\ngame_id = \"g\"\nrom_sha1 = \"" +
                           std::string(40, 'A') + "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n",
         "manifest has an invalid target"},
        {"duplicate feature", kHead + "[[feature]]\nid = \"f\"\nname = \"G\"\n", "manifest has an invalid or duplicate feature"},
        {"integer off step", kHead + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"Speed\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 5\ndefault = 7\n",
         "Speed is outside its allowed range"},
        {"integer on step", kHead + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"Speed\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 5\ndefault = 5\n", "ok"},
        {"integer without default", kHead + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"N\"\ntype = \"integer\"\nmax = 3\n",
         "N is outside its allowed range"},
        {"boolean without default", kHead + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"B\"\n", "ok"},
        {"choice without choices", kHead + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"C\"\ntype = \"choice\"\ndefault = \"x\"\n",
         "C has an unknown choice"},
        {"choice with empty label", kHead + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"C\"\ntype = \"choice\"\ndefault = \"x\"\n[[option.choice]]\nvalue = \"x\"\n",
         "choice option has no valid choices"},
        {"option feature later", kHead + "[[option]]\nfeature = \"g\"\nid = \"o\"\nlabel = \"B\"\n[[feature]]\nid = \"g\"\nname = \"G\"\n", "ok"},
        {"same option id across features", kHead + "[[feature]]\nid = \"g\"\nname = \"G\"\n[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"B\"\n[[option]]\nfeature = \"g\"\nid = \"o\"\nlabel = \"B\"\n", "ok"},
        {"asset dot extension", kHead + asset + "extensions = [\".bin\"]\n", "manifest has an invalid or duplicate required asset"},
        {"asset trailing comma", kHead + asset + "extensions = [\"bin\",]\n", "invalid or unsupported manifest field 'extensions' on line 18"},
        {"asset empty extensions", kHead + asset + "extensions = []\n", "manifest has an invalid or duplicate required asset"},
        {"asset size 0", kHead + "[[asset]]\nsize = 0\n", "invalid or unsupported manifest field 'size' on line 12"},
        {"asset ok", kHead + asset + "extensions = [\"bin\", \"SAV\"]\n", "ok"},
        {"duplicate asset across features", kHead + "[[feature]]\nid = \"g\"\nname = \"G\"\n" + asset + "extensions = [\"bin\"]\n" + asset + "extensions = [\"bin\"]\n",
         "manifest has an invalid or duplicate required asset"},
        {"cheat format", kHead + "[[cheat]]\nfeature = \"f\"\nformat = \"gameshark\"\ncodes = [\"82000000 0001\"]\n",
         "cheat has an unknown feature or unsupported format"},
        {"cheat default on", "format_version = 1\nid = \"p\"\nversion = \"1\"\nname = \"P\"\n[[target]]\ngame_id = \"g\"\nrom_sha1 = \"" + kSha +
                                 "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n[[cheat]]\nfeature = \"f\"\nformat = \"codebreaker\"\ncodes = [\"82000000 0001\"]\n",
         "cheat feature 'f' must have default_enabled = false"},
        {"cheat bad code", kHead + "[[cheat]]\nfeature = \"f\"\nformat = \"codebreaker\"\ncodes = [\"82000001 0001\"]\n",
         "cheat feature 'f': CodeBreaker line 1: address is outside EWRAM/IWRAM or misaligned"},
        {"float", kHead + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"B\"\nmin = 1.5\n", "invalid or unsupported manifest field 'min' on line 15"},
        {"literal string", "name = 'P'\n", "invalid or unsupported manifest field 'name' on line 1"},
    };
    // All rows share this one assertion, so the row's label is what tells a failing case apart.
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.what;
}

TEST(Manifest, ValuesAndRecords) {
    ModManifest m;
    // The first three keys extend feature "f", left open by kHead, and the spaced header then
    // starts "g". The default 007 checks that integers are stored in plain decimal form, as "7".
    const std::string text = kHead + "name = \"A # B\"  # comment\nname = \"Second\"\ngroup = \"Look\"\n"
                                     "[[  feature  ]]\nid = \"g\"\nname = \"G\"\n[[plugin]]\nfeature = \"g\"\nid = \"x.view\"\n"
                                     "[[plugin]]\nfeature = \"g\"\nid = \"x.view\"\n[[option]]\nfeature = \"g\"\nid = \"n\"\nlabel = \"N\"\n"
                                     "type = \"integer\"\nmax = 10\ndefault = 007\n"
                                     "[[cheat]]\nfeature = \"g\"\nformat = \"codebreaker\"\ncodes = [\"82000000 0063\"]\n";
    // Asserted rather than expected, since the lines below index into vectors that a failed parse
    // may leave empty.
    ASSERT_EQ(parse_error(text, &m), "ok");
    EXPECT_EQ(m.features[0].name, "Second");  // the later of two keys
    EXPECT_EQ(m.features[0].group, "Look");
    // Feature "g" sets no group, so this is the fallback value.
    EXPECT_EQ(m.features[1].group, "General");
    // A repeated plugin id is kept twice and in order, unlike a repeated feature or asset id,
    // which is an error.
    EXPECT_EQ(m.features[1].plugins, (std::vector<std::string>{"x.view", "x.view"}));
    EXPECT_EQ(m.options[0].default_value, "7");
    ASSERT_EQ(m.cheats[0].ops.size(), 1u);
    // The code's leading 8 is not part of the address: 82000000 becomes 0x02000000.
    EXPECT_EQ(m.cheats[0].ops[0].address, 0x02000000u);
    // A separate manifest is needed for the hash inside quotes, because above the name holding one
    // is overwritten by "Second".
    ModManifest hash;
    ASSERT_EQ(parse_error(kHead + "description = \"A # B\" # real\n", &hash), "ok");
    EXPECT_EQ(hash.features[0].description, "A # B");
    std::string error;
    EXPECT_FALSE(parse_mod_manifest("/nonexistent/manifest.toml", m, &error));
    EXPECT_EQ(error, "cannot open manifest: /nonexistent/manifest.toml");
}

TEST(TomlScalars, Forms) {
    std::string s;
    EXPECT_FALSE(toml_parse_string("\"ab\\\"", s));  // last escape cut by the closing quote
    EXPECT_FALSE(toml_parse_string("\"\\u0041\"", s));
    // A raw tab inside the quotes is accepted as it stands, without an escape.
    EXPECT_TRUE(toml_parse_string("\"a\tb\"", s));
    EXPECT_EQ(s, "a\tb");
    // Only the outer pair of quotes delimits the string; an unescaped one between them is kept as
    // text.
    EXPECT_TRUE(toml_parse_string("\"a\"b\"", s));
    EXPECT_EQ(s, "a\"b");
    int64_t n = 0;
    // One above the largest int64_t, so it must fail and not wrap. The next line is the smallest
    // value, which still fits.
    EXPECT_FALSE(toml_parse_integer("9223372036854775808", n));
    EXPECT_TRUE(toml_parse_integer("-9223372036854775808", n));
    EXPECT_TRUE(toml_parse_integer(" +5 ", n));
    EXPECT_EQ(n, 5);
    for (const char* bad : {"0x10", "1_000", "1e3", ""}) EXPECT_FALSE(toml_parse_integer(bad, n)) << bad;
    bool b = false;
    EXPECT_FALSE(toml_parse_boolean("True", b));
    std::vector<std::string> list;
    EXPECT_TRUE(toml_parse_string_array(" [ \"x\" ] ", list));
    EXPECT_EQ(list, std::vector<std::string>{"x"});
    // With no comma this is a single element. Its outer quotes are removed and the inner ones
    // stay, by the same rule as for a plain string above.
    EXPECT_TRUE(toml_parse_string_array("[\"a\" \"b\"]", list));
    EXPECT_EQ(list, std::vector<std::string>{"a\" \"b"});
    EXPECT_FALSE(toml_parse_string_array("[\"a\", 1]", list));
    // The escaped quote does not end the string, so the first # is still text. The second # starts
    // the comment, and the space before it is cut as well.
    EXPECT_EQ(toml_cut_comment("key = \"a \\\" # b\" # c"), "key = \"a \\\" # b\"");
    // Holds a tab, a newline, a quote and a final backslash, so quoting and parsing must undo each
    // other for all four.
    const std::string tricky = "t\tl\nq\"b\\";
    EXPECT_TRUE(toml_parse_string(toml_quote(tricky), s));
    EXPECT_EQ(s, tricky);

    // Steps are counted from the minimum, not from zero: -10 + 4 = -6, then -2, 2, 6 and 10. Zero
    // is refused, as it lies 10 above the minimum and 10 is no multiple of 4.
    ModOption step{"f", "o", "Step", "", "", ModOptionType::integer, "0", -10, 10, 4, {}};
    std::vector<int> accepted;
    // Runs two past each bound, so the range check is tested along with the step.
    for (int v = -12; v <= 12; ++v)
        if (validate_option_value(step, std::to_string(v), nullptr)) accepted.push_back(v);
    EXPECT_EQ(accepted, (std::vector<int>{-10, -6, -2, 2, 6, 10}));
    ModOption choice{"f", "o", "Filter", "", "", ModOptionType::choice, "hq2x", 0, 1, 1, {{"hq2x", "2x"}}};
    std::string error;
    // Choice values are matched with case, and the message uses the option's label.
    EXPECT_FALSE(validate_option_value(choice, "HQ2X", &error));
    EXPECT_EQ(error, "Filter has an unknown choice");
}

struct StateFile : ::testing::Test {
    ScratchDir dir;
    ModCatalog c;
    // Sets only the path and does not create the folder.
    void SetUp() override { c.mods_dir = dir.root / "mods"; }
};

// The expected text fixes the layout: packages first, then features, then assets, each sorted by
// id whatever the order of insertion. That is why "b.pkg" is added first here.
TEST_F(StateFile, WritesExactBytesAndReadsThemBack) {
    c.states["b.pkg"].version = "2.0";
    c.states["a.pkg"].version = "1.0";
    auto& f = c.states["a.pkg"].features["fast"];
    f.enabled = true;
    f.enabled_set = true;
    f.values["speed"] = "3";
    // A value may be called "id" without clashing with the feature's own id, since it is written
    // under [feature.values]. Its quote checks the escaping.
    f.values["id"] = "q\"t";
    // Created with no setting at all: the record is written without an enabled line or a values
    // table.
    c.states["a.pkg"].features["quiet"];
    c.states["a.pkg"].asset_paths["bios"] = "/x/b.bin";
    // An empty path is not written, so this entry has to be erased before the comparison with the
    // catalog read back.
    c.states["a.pkg"].asset_paths["none"] = "";
    ASSERT_TRUE(write_mod_state(c, nullptr));
    EXPECT_EQ(read_text(c.mods_dir / "state.toml"),
              "format_version = 1\n"
              "\n[[package]]\nid = \"a.pkg\"\nversion = \"1.0\"\n"
              "\n[[package]]\nid = \"b.pkg\"\nversion = \"2.0\"\n"
              "\n[[feature]]\npackage_id = \"a.pkg\"\nid = \"fast\"\nenabled = true\n"
              "\n[feature.values]\nid = \"q\\\"t\"\nspeed = \"3\"\n"
              "\n[[feature]]\npackage_id = \"a.pkg\"\nid = \"quiet\"\n"
              "\n[[asset]]\npackage_id = \"a.pkg\"\nid = \"bios\"\npath = \"/x/b.bin\"\n");
    ModCatalog back;
    back.mods_dir = c.mods_dir;
    ASSERT_TRUE(read_mod_state(back, nullptr));
    c.states["a.pkg"].asset_paths.erase("none");
    EXPECT_EQ(mod_state_text(back), mod_state_text(c));
    // Any other entry in the folder would be a temporary file left by the write.
    for (const auto& e : fs::directory_iterator(c.mods_dir)) EXPECT_EQ(e.path().filename(), "state.toml");
}

TEST_F(StateFile, ReaderRules) {
    // Keys apply to the record opened last. The header "[[ package]]" with a space opens none, so
    // "x" does not appear among the packages.
    std::map<std::string, ModPackageState> s;
    mod_state_parse("format_version = 1\nid = \"ignored\"\n[[ package]]\nid = \"x\"\n"
                    "[[package]]\nid = \"p\"\n[feature.values]\nk = \"v\"\n"
                    "[[feature]]\nenabled = true\npackage_id = \"p\"\nid = \"f\"\n"
                    "[feature.values]\nenabled = true\nid = \"\\\"\"\nx = bare\n"
                    "[[feature]]\npackage_id = \"p\"\nid = \"g\"\nenabled = false\n"
                    "[[package]]\nid = \"q\"\nversion = 1.0\n",
                    s);
    // Checked before the lookups below, because operator[] would add an absent package and change
    // the count.
    ASSERT_EQ(s.size(), 2u);
    // The values table also has a key named enabled, which must not reach the feature's own flag.
    EXPECT_FALSE(s["p"].features["f"].enabled_set);          // enabled before the ids
    EXPECT_EQ(s["p"].features["f"].values.size(), 1u);        // bare values ignored
    EXPECT_EQ(s["p"].features["f"].values["id"], "\"");
    EXPECT_TRUE(s["p"].features["g"].enabled_set);
    // The version was written without quotes, so it is not taken as a string.
    EXPECT_EQ(s["q"].version, "");
}

TEST_F(StateFile, FailuresKeepThePreviousFile) {
    // Absent: empty state; a folder of that name: a failed read, not an empty state.
    ASSERT_TRUE(read_mod_state(c, nullptr));
    fs::create_directories(c.mods_dir / "state.toml");
    std::string error;
    // Stale entry that shows a failed read empties the states and does not keep old ones.
    c.states["left"].version = "1";
    EXPECT_FALSE(read_mod_state(c, &error));
    EXPECT_EQ(error, "cannot read mod state");
    EXPECT_TRUE(c.states.empty());
    // A failed publish (the target is a non-empty folder) leaves it and no temporary behind.
    write_text(c.mods_dir / "state.toml" / "keep", "x");
    c.states["p"].version = "1";
    EXPECT_FALSE(write_mod_state(c, &error));
    // Tests for a prefix only; the text after the colon is left open.
    EXPECT_EQ(error.rfind("cannot publish mod state: ", 0), 0u) << error;
    EXPECT_EQ(read_text(c.mods_dir / "state.toml" / "keep"), "x");
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(c.mods_dir)) files += e.path().filename() != "state.toml";
    EXPECT_EQ(files, 0u);
    // A second write after a failure still keeps the old file whole.
    fs::remove_all(c.mods_dir / "state.toml");
    ASSERT_TRUE(write_mod_state(c, nullptr));
    const std::string saved = read_text(c.mods_dir / "state.toml");
    // The new text cannot even be started: a folder holds the temporary file's name.
    const fs::path temp = c.mods_dir / ("state.toml." + std::to_string(::getpid()) + ".tmp");
    fs::create_directories(temp);
    // Differs from the saved version, so a file replaced by mistake could not compare equal.
    c.states["p"].version = "2";
    EXPECT_FALSE(write_mod_state(c, &error));
    EXPECT_EQ(error, "cannot write mod state");
    EXPECT_EQ(read_text(c.mods_dir / "state.toml"), saved);
    // The failed write must not remove an entry it did not create.
    EXPECT_TRUE(fs::is_directory(temp));
}

}  // namespace
