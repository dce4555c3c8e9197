// The front: profile file, image path files, the TOML fallback, display arguments, BIOS check
// texts, save paths, and whole runs of the game program as child processes.
#include <gtest/gtest.h>

#include "demo_identity.h"
#include "test_bios_identity.h"
#define VANTOR_DEMO_SHA1 vantor::images::demo::sha1
// The digest verify_bios_file is told to accept in the BIOS test, and the text its message for a
// wrong file must contain.
#define VANTOR_TEST_BIOS_SHA1 vantor::images::test_bios::sha1

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "driver/image_resolve.h"
#include "driver/launcher_front.h"
#include "driver/run_config.h"
#include "front/launcher_front_api.h"
#include "test_files.h"

// POSIX leaves this declaration to the program. run_program copies the list from here, drops some
// variables and adds its own for the child.
extern char** environ;
namespace fs = std::filesystem;
using namespace vantor::launcher;

namespace {

// A scratch folder for one test, removed with everything in it when the object goes out of scope.
// Keep one object per folder: a copy would remove the same path a second time, perhaps while the
// other is still in use.
struct TempDir {
    fs::path path;
    TempDir() {
        // A writable array and not a pointer to a literal, because mkdtemp replaces the six X
        // characters in place.
        char tmpl[] = "/tmp/vantor_front_XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};
// Returns the bytes unchanged, so \r\n and \n stay distinct in the comparisons. A file that cannot
// be opened reads as an empty string, so a missing file fails any comparison with real text.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the next call reads it.
void write_text(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// The exact [Launcher] section a save writes for a default LauncherProfile, keys in order. Empty
// values keep the space after the equals sign, as in "player_guid = ". A new key or a changed
// default must be entered here too, and the hand-off test builds its expected file from this text
// by replacing four values.
const char* const kFullSave =
    "[Launcher]\nscale = 3\nfullscreen = 0\nlinear_filter = 0\ninteger_scale = 0\nscanlines = 0\n"
    "scanline_strength = 35\nsharp_filter = -1\naffine_filter = -1\nscreen = raw\nvolume = 100\nplayer_source = 1\n"
    "player_guid = \nskip_launcher = 0\nwidescreen = 0\naspect_index = 0\nadaptive_view = 0\nnetplay_view = 0\n"
    "gyro_sensitivity = 1\nassist_tools = -1\nassist_fast_forward_multiplier = 0\nassist_rewind_key = 30\n"
    "assist_fast_key = 31\nassist_rewind_pad = 109\nassist_fast_pad = 111\nrom_patch_enabled = 0\nrom_patch_path = \n";

}  // namespace

// Each body is loaded over a fresh default profile and compared field by field, so a line the
// reader must skip shows up as a field still at its default.
TEST(LauncherProfileFile, LoadClampsAndSkipsAsTheFormatSays) {
    TempDir t;
    fs::path cfg = t.path / "config.ini";
    struct Case {
        const char* body;
        LauncherProfile expect;
    };
    // Starts from the defaults and applies one edit, so a case names only the fields its body
    // should change.
    auto with = [](auto f) {
        LauncherProfile p;
        f(p);
        return p;
    };
    // Besides ranges, the bodies fix the parsing rules. Line ends may be \r\n and the spaces
    // around the equals sign may be absent. Keys and screen names are case-sensitive, so "Scale"
    // and "Frontlit" change nothing. Keys outside [Launcher] are skipped, yet "[Launcher]X" still
    // opens the section. "9 trailing" reads as 9, a # line is ignored, and of two volume lines the
    // later one wins. A patch switched on without a path stays off.
    std::vector<Case> cases = {
        {"[Launcher]\r\nscale = 0\r\nvolume=-5\r\n", with([](LauncherProfile& p) { p.scale = 1, p.volume = 0; })},
        {"[Launcher]\nscale = 12\nfullscreen = -1\ngyro_sensitivity = 9\nassist_tools = 7\nscanline_strength = 250\n",
         with([](LauncherProfile& p) {
             // Out-of-range values move to the nearest limit: scale 12 becomes 8, fullscreen -1
             // becomes 0, sensitivity 9 becomes 4, assist_tools 7 becomes 1 and strength 250
             // becomes 100.
             p.scale = 8, p.fullscreen = 0, p.gyro_sensitivity = 4.0f, p.assist_tools = 1, p.scanline_strength = 100;
         })},
        {"[Launcher]\nscreen = Frontlit\n", with([](LauncherProfile&) {})},
        {"[Launcher]\nscreen = backlit\nrom_patch_enabled = 1\n", with([](LauncherProfile& p) { p.screen = 3; })},
        {"[Launcher]\nrom_patch_enabled = 1\nrom_patch_path = fix.ips\n",
         with([](LauncherProfile& p) { p.rom_patch_enabled = 1, p.rom_patch_path = "fix.ips"; })},
        {"scale = 5\n[Other]\nscale = 6\n[Launcher]X\nScale = 7\nvolume = 9 trailing\n# volume = 1\n",
         with([](LauncherProfile& p) { p.volume = 9; })},
        {"[Launcher]\nvolume = 10\n[Launcher]\nvolume = 20\n", with([](LauncherProfile& p) { p.volume = 20; })},
    };
    for (const Case& c : cases) {
        write_text(cfg, c.body);
        LauncherProfile p;
        load_launcher_profile(cfg.string(), &p);
        EXPECT_EQ(p.scale, c.expect.scale) << c.body;
        EXPECT_EQ(p.volume, c.expect.volume) << c.body;
        EXPECT_EQ(p.fullscreen, c.expect.fullscreen) << c.body;
        EXPECT_FLOAT_EQ(p.gyro_sensitivity, c.expect.gyro_sensitivity) << c.body;
        EXPECT_EQ(p.assist_tools, c.expect.assist_tools) << c.body;
        EXPECT_EQ(p.scanline_strength, c.expect.scanline_strength) << c.body;
        EXPECT_EQ(p.screen, c.expect.screen) << c.body;
        EXPECT_EQ(p.rom_patch_enabled, c.expect.rom_patch_enabled) << c.body;
    }
    // No file: initial values stand, no end-of-read clamps.
    fs::remove(cfg);
    LauncherProfile p;
    // Zero is below the smallest scale, and the first case above shows a load that finds a file
    // raising it to 1. Still reading 0 afterwards proves the clamps did not run.
    p.scale = 0;
    load_launcher_profile(cfg.string(), &p);
    EXPECT_EQ(p.scale, 0);
}

// A save replaces its own section as a whole and leaves the text of the others, while a value that
// cannot fit on one line is dropped.
TEST(LauncherProfileFile, SaveKeepsOtherSectionsAndRefusesLineBreaks) {
    TempDir t;
    fs::path cfg = t.path / "config.ini";
    // The file does not exist yet, so the save creates it with nothing but the section.
    save_launcher_profile(cfg.string(), LauncherProfile{});
    EXPECT_EQ(slurp(cfg), kFullSave);

    // The old [Launcher] section sits in the middle and holds a key and a comment the launcher
    // does not write. Both disappear with it, the new section goes to the end, and the \r\n line
    // ends of the kept sections come out as \n.
    write_text(cfg, "[KeyMap]\r\nPause = P\r\n\r\n[Launcher]\r\nother_reader = 1\r\n; note\r\n[Solar]\r\nzip = 1\r\n\r\n");
    save_launcher_profile(cfg.string(), LauncherProfile{});
    EXPECT_EQ(slurp(cfg), std::string("[KeyMap]\nPause = P\n\n[Solar]\nzip = 1\n\n") + kFullSave);

    LauncherProfile evil;
    // Written as it stands, this value would add a second line that sets skip_launcher. The save
    // writes an empty player_guid instead of cutting the text at the break, which is why "abc"
    // must be absent as well.
    evil.player_guid = "abc\nskip_launcher = 1";
    // Shows that a fraction is written without padding zeros: 0.25 here, and plain 1 for the
    // default in kFullSave.
    evil.gyro_sensitivity = 0.25f;
    save_launcher_profile(cfg.string(), evil);
    std::string text = slurp(cfg);
    EXPECT_NE(text.find("player_guid = \n"), std::string::npos);
    EXPECT_EQ(text.find("abc"), std::string::npos);
    EXPECT_NE(text.find("gyro_sensitivity = 0.25\n"), std::string::npos);

    // A file that exists but cannot be read is never replaced.
    fs::remove(cfg);
    vantor::test::make_unopenable(cfg);
    save_launcher_profile(cfg.string(), LauncherProfile{});
    EXPECT_TRUE(vantor::test::still_unopenable(cfg));
}

// The [Solar] writer and the display key writer update single keys inside a section, unlike
// save_launcher_profile, which rewrites its section and drops the keys it does not know.
TEST(LauncherProfileFile, SolarAndDisplayKeys) {
    TempDir t;
    fs::path cfg = t.path / "config.ini";
    write_solar_settings(cfg.string(), SolarProfile{});
    EXPECT_EQ(slurp(cfg), "[Solar]\nzip = \ncountry = us\nsource = live\nmanual_step = 0\nfull_sun = 900\n");
    // "Manual" with a capital is not recognised, so manual stays 0 and the next write puts "live"
    // in its place. The unknown key "extra" survives and moves behind the five known ones.
    write_text(cfg, "[Solar]\nzip = 1\nextra = keep\nsource = Manual\n");
    SolarProfile s;
    read_solar_settings(cfg.string(), &s);
    EXPECT_EQ(s.manual, 0);
    EXPECT_EQ(s.zip, "1");
    write_solar_settings(cfg.string(), s);
    EXPECT_EQ(slurp(cfg), "[Solar]\nzip = 1\ncountry = us\nsource = live\nmanual_step = 0\nfull_sun = 900\nextra = keep\n");

    write_text(cfg, "[Launcher]\nscale = 2\n");
    // The three keys go directly under the existing header, ahead of the scale line that was
    // already there.
    write_launcher_display_keys(cfg.string(), true, false, 60);
    EXPECT_EQ(slurp(cfg), "[Launcher]\ninteger_scale = 1\nscanlines = 0\nscanline_strength = 60\nscale = 2\n");
    fs::remove(cfg);
    // With no file to start from, the writer still puts its blank separator line first, so the
    // result begins with a newline.
    write_launcher_display_keys(cfg.string(), false, true, 5);
    EXPECT_EQ(slurp(cfg), "\n[Launcher]\ninteger_scale = 0\nscanlines = 1\nscanline_strength = 5\n");
}

// Both kinds of file hold paths relative to their own folder. These steps run on one rom.cfg in
// sequence, so each expectation depends on what the previous write left.
TEST(ImagePathFiles, StoredFormsAndTomlValues) {
    TempDir t;
    fs::path g = t.path / "G";
    fs::create_directories(g / "roms");
    write_text(g / "roms" / "game.gba", "x");
    std::string cfg = (g / "rom.cfg").string();
    auto line = [&] { return slurp(cfg); };
    vantor::write_cfg_path(cfg, (g / "roms" / "game.gba").string());
    EXPECT_EQ(line(), "roms/game.gba\n");
    // The stored line already names the same file in another spelling. The write keeps that
    // spelling and drops the second line, so only one path remains.
    write_text(cfg, "roms/../roms/game.gba\nsecond\n");
    vantor::write_cfg_path(cfg, (g / "roms" / "game.gba").string());
    EXPECT_EQ(line(), "roms/../roms/game.gba\n");
    vantor::write_cfg_path(cfg, "roms/new.gba");  // relative: resolved against G, missing tail is fine
    EXPECT_EQ(line(), "roms/new.gba\n");
    // The folder lies outside G, so the path is stored in absolute form. The expected text uses
    // weakly_canonical because x.gba does not exist, and because the temporary folder itself may
    // be reached through a symbolic link.
    fs::create_directories(t.path / "sibling");
    vantor::write_cfg_path(cfg, (t.path / "sibling" / "x.gba").string());
    EXPECT_EQ(line(), fs::weakly_canonical(t.path / "sibling" / "x.gba").string() + "\n");
    // An empty path and one with a line break are both refused, and the path stored before them
    // stays.
    vantor::write_cfg_path(cfg, "");
    vantor::write_cfg_path(cfg, "a\nb.gba");
    EXPECT_EQ(line(), fs::weakly_canonical(t.path / "sibling" / "x.gba").string() + "\n");

    fs::path toml = g / "game.toml";
    // The first [rom] section has an unquoted value, which the reader passes over. It goes on to
    // the second [rom] section and takes the quoted one. The result is resolved against the folder
    // of the TOML file, whether the target exists (game.gba) or not (b.bin).
    write_text(toml, "[rom]\npath = unquoted\n[bios]\npath = \"bios/b.bin\"\n[rom]\npath = \"roms/game.gba\"\n");
    EXPECT_EQ(read_ini_value(toml.string(), "rom", "path"), fs::weakly_canonical(g / "roms" / "game.gba").string());
    EXPECT_EQ(read_ini_value(toml.string(), "bios", "path"), fs::weakly_canonical(g / "bios" / "b.bin").string());
    // A missing section and a missing file give the same answer, an empty string, so a caller
    // cannot tell them apart by the result.
    EXPECT_EQ(read_ini_value(toml.string(), "save", "path"), "");
    EXPECT_EQ(read_ini_value((g / "none.toml").string(), "rom", "path"), "");
}

TEST(FrontRoutines, ResolversUrlsAndVersion) {
    // A null or empty override means the default name inside the base folder, while an absolute
    // override is taken as it is.
    EXPECT_EQ(resolve_settings_file("/base", nullptr, "config.ini"), "/base/config.ini");
    EXPECT_EQ(resolve_settings_file("/base", "/abs/c.ini", "config.ini"), "/abs/c.ini");
    EXPECT_EQ(resolve_settings_file("/base", "", "rom.cfg"), "/base/rom.cfg");
    // The dot-dot part is folded away, so the result is /d/b.gba with no trace of "a".
    EXPECT_EQ(resolve_cfg_path("/d/game.toml", "a/../b.gba"), "/d/b.gba");
    // An empty value must stay empty. Joined with the folder it would turn into "/d/", which looks
    // like a real path.
    EXPECT_EQ(resolve_cfg_path("/d/game.toml", ""), "");
    EXPECT_EQ(path_to_file_url("/home/p/My Games"), "file:///home/p/My%20Games");
    EXPECT_EQ(path_to_file_url("//host/share/dir"), "file://host/share/dir");
    EXPECT_EQ(path_to_file_url(""), "file:///");
    // Bytes outside ASCII are escaped one by one: the two UTF-8 bytes of the accented letter
    // become %C3%A9.
    EXPECT_EQ(path_to_file_url("/caf\xC3\xA9"), "file:///caf%C3%A9");
    // The stored text keeps at most 127 characters, so 200 are cut. Null then clears it, which
    // also leaves the shared text empty for later tests.
    launcher_set_version_text(std::string(200, 'v').c_str());
    EXPECT_EQ(std::strlen(launcher_version_text()), 127u);
    launcher_set_version_text(nullptr);
    EXPECT_STREQ(launcher_version_text(), "");
    EXPECT_EQ(launcher_base_folder({"./g"}), ".");
    EXPECT_EQ(launcher_base_folder({"g"}), ".");
    EXPECT_EQ(launcher_base_folder({"/opt/x/g"}), "/opt/x");
}

// Checks the fixed order of the display arguments first, then how the view arguments at the end
// depend on the profile and on what the game offers.
TEST(DisplayArgs, OrderAndViewRules) {
    vantor::RunOptions game;
    game.extended_view_opt_in = 1;
    game.max_view_width = 288;
    LauncherProfile p;
    p.scale = 4, p.volume = 80, p.linear_filter = 1, p.screen = 2, p.widescreen = 1;
    std::vector<std::string> args = {"g", "--typed"};
    append_display_args(args, p, game);
    // Arguments already in the list stay in front. With no preset widths, widescreen on a game
    // that opts in to the extended view ends in --resize-view alone.
    EXPECT_EQ(args, (std::vector<std::string>{"g", "--typed", "--scale", "4", "--volume", "80", "--linear-filter", "1",
                                              "--integer-scale", "0", "--scanlines", "0", "--scanline-strength", "35",
                                              "--screen", "frontlit", "--resize-view"}));
    // Index 0 gives width 240 and index 1, the 200 entry, adds no argument. Index 5 is past the
    // end and gives the same result as index 0.
    const uint16_t presets[2] = {240, 200};
    // One row of view settings. resizable becomes extended_view_opt_in, presets a list of two
    // widths or none, fixed the single width choice, and tail the arguments expected after the
    // seven common pairs.
    struct Case {
        int adaptive, fullscreen, aspect, widescreen;
        bool resizable;
        const uint16_t* presets;
        uint16_t fixed;
        std::vector<std::string> tail;
    } cases[] = {
        {0, 0, 0, 0, true, presets, 0, {"--view-width", "240", "--no-resize-view"}},
        {0, 0, 1, 0, true, presets, 0, {}},
        {0, 0, 5, 0, true, presets, 0, {"--view-width", "240", "--no-resize-view"}},
        {0, 0, 0, 1, false, nullptr, 240, {}},
        {0, 0, 0, 1, false, nullptr, 300, {"--view-width", "300"}},
        {1, 2, 0, 1, true, presets, 0, {"--fullscreen=2", "--resize-view"}},
        {1, 0, 0, 0, true, presets, 0, {"--resize-view", "--view-width", "240"}},
        {1, 0, 0, 0, false, presets, 0, {"--view-width", "240", "--no-resize-view"}},
    };
    // The last three rows turn on the adaptive view. It yields --resize-view when the game allows
    // resizing, plus a start width of 240 when widescreen is off. When the game does not allow it,
    // the result is the same as in the first row.
    for (const Case& c : cases) {
        vantor::RunOptions g2;
        g2.resize_view_offered = 1;
        g2.extended_view_opt_in = c.resizable;
        g2.max_view_width = 288;
        g2.fixed_view_choices = c.presets;
        g2.fixed_view_choice_count = c.presets ? 2 : 0;
        g2.fixed_view_choice_width = c.fixed;
        LauncherProfile q;
        q.adaptive_view = c.adaptive, q.fullscreen = c.fullscreen, q.aspect_index = c.aspect, q.widescreen = c.widescreen;
        std::vector<std::string> a;
        append_display_args(a, q, g2);
        // Skips the seven name and value pairs from --scale to --screen, 14 entries. Another
        // common argument means changing this number and the indices below.
        std::vector<std::string> tail(a.begin() + 14, a.end());
        EXPECT_EQ(tail, c.tail) << c.adaptive << c.fullscreen << c.aspect << c.widescreen << c.resizable;
    }
    vantor::RunOptions g3;
    // Offered filters are inserted after the six pairs up to --scanline-strength, at entries 12
    // and 14, and so come before --screen. The gyro value is last and prints with six decimals,
    // unlike the "1" in the profile file.
    g3.sharp_filter_offered = g3.affine_filter_offered = g3.gyro_present = 1;
    std::vector<std::string> a;
    append_display_args(a, LauncherProfile{}, g3);
    EXPECT_EQ(a[12], "--sharp-filter");
    EXPECT_EQ(a[14], "--affine-filter");
    EXPECT_EQ(a.back(), "1.000000");
}

// The return value of verify_bios_file says only whether a result was filled in. Whether the file
// can be used is in r.usable, which is 0 in several calls that return 1.
TEST(HostCallbacks, BiosCheckTextsAndSavePaths) {
    TempDir t;
    vantor::set_builtin_bios_sha1(VANTOR_TEST_BIOS_SHA1);
    CorvaneLauncherCBiosCheck r;
    EXPECT_EQ(verify_bios_file(nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(verify_bios_file("", &r, 0, &r), 1);
    EXPECT_EQ(r.usable, 0);
    EXPECT_STREQ(r.message, "Game Boy Advance BIOS required (16 KB).");
    EXPECT_EQ(verify_bios_file(VANTOR_TEST_BIOS, &r, 0, &r), 1);
    EXPECT_EQ(r.usable, 1);
    EXPECT_STREQ(r.message, "BIOS verified: the one this program was built with (16 KB).");
    // One byte short of 16384. The message must name the required size, so the user can see what
    // is wrong with the file.
    write_text(t.path / "short.bin", std::string(16383, 'b'));
    verify_bios_file((t.path / "short.bin").c_str(), &r, 0, &r);
    EXPECT_EQ(r.usable, 0);
    EXPECT_NE(std::string(r.message).find("16384"), std::string::npos) << r.message;
    // Right size but wrong contents, so this reaches the digest comparison, and the message quotes
    // the digest that was expected.
    write_text(t.path / "other.bin", std::string(16384, 'b'));
    verify_bios_file((t.path / "other.bin").c_str(), &r, 0, &r);
    EXPECT_EQ(r.usable, 0);
    EXPECT_NE(std::string(r.message).find(VANTOR_TEST_BIOS_SHA1), std::string::npos) << r.message;

    // Each entry ties a package and feature to the word put into the save name: "hard" for
    // pkg/hard-mode and "easy" for pkg/easy-mode.
    vantor::ModSaveName names[2] = {{{nullptr, nullptr}, "hard", "pkg", "hard-mode"},
                                    {{nullptr, nullptr}, "easy", "pkg", "easy-mode"}};
    vantor::RunOptions game;
    game.mod_save_names = names;
    game.mod_save_name_count = 2;
    // Static, because the lambdas below become plain C function pointers and cannot capture. Bit 0
    // enables hard-mode and bit 1 easy-mode.
    static int enabled_mask = 0;
    CorvaneLauncherCModProvider mods{};
    mods.mod_feature_count = [](void*) { return 2; };
    mods.mod_get_feature = [](void*, int32_t i, CorvaneLauncherCModFeature* f) {
        std::snprintf(f->package_id, sizeof f->package_id, "pkg");
        std::snprintf(f->feature_id, sizeof f->feature_id, "%s", i == 0 ? "hard-mode" : "easy-mode");
        f->enabled = (enabled_mask >> i) & 1;
        return 1;
    };
    SavePathContext ctx;
    ctx.game = &game;
    ctx.mods = &mods;
    // Only the last extension is replaced, so "demo" stays in the name.
    EXPECT_STREQ(save_path_for_rom(&ctx, "Games/Quest.demo.gba"), "Games/Quest.demo.sav");
    EXPECT_EQ(save_path_for_rom(&ctx, ""), nullptr);
    enabled_mask = 1;
    EXPECT_STREQ(save_path_for_rom(&ctx, "Games/Quest.gba"), "Games/Quest.hard.sav");
    // Binary 11, both features on. They ask for different names, and the answer is null instead of
    // a choice between them.
    enabled_mask = 3;
    EXPECT_EQ(save_path_for_rom(&ctx, "Games/Quest.gba"), nullptr) << "two enabled mods disagree";
    // A configured path comes before everything else: it is returned with a null image path and
    // with the two conflicting mods still enabled.
    ctx.configured = "saves/fixed.sav";
    EXPECT_STREQ(save_path_for_rom(&ctx, nullptr), "saves/fixed.sav");
}

// ---- The game's mod catalog ------------------------------------------------------------------
#if defined(VANTOR_LAUNCHER_HAS_MODS)
// The front opens the real catalog: an installed package in a scratch mods folder is listed
// through the provider table it answers, and the catalog's own refusals reach the caller.
TEST(ModCatalogLink, TheFrontListsAnInstalledPackage) {
    TempDir t;
    const fs::path mods = t.path / "mods";
    // Forty hex digits, the length of a SHA-1 in text. The same string goes into the manifest
    // target and the open call, since the package is meant for exactly this image.
    const std::string sha1(40, 'a');
    // The folders below packages repeat the id and version of the manifest, so change them
    // together.
    fs::create_directories(mods / "packages" / "front.pkg" / "1.2");
    write_text(mods / "packages" / "front.pkg" / "1.2" / "manifest.toml",
               "format_version = 1\nid = \"front.pkg\"\nversion = \"1.2\"\nname = \"Front package\"\n"
               "author = \"tests\"\n\n[[target]]\ngame_id = \"quillmoor-us\"\nrom_sha1 = \"" + sha1 +
                   "\"\n\n[[feature]]\nid = \"f\"\nname = \"F\"\n");
    std::string error;
    const CorvaneLauncherCModProvider* p = open_mod_catalog(mods.string(), "quillmoor-us", sha1.c_str(), &error);
    ASSERT_NE(p, nullptr) << error;
    EXPECT_EQ(p, gba_mod_catalog());
    EXPECT_STREQ(p->package_extension, ".gbamod");
    ASSERT_EQ(p->mod_package_count(p->context), 1);
    CorvaneLauncherCModPackage pkg{};
    ASSERT_EQ(p->mod_get_package(p->context, 0, &pkg), 1);
    EXPECT_STREQ(pkg.package_id, "front.pkg");
    EXPECT_STREQ(pkg.version, "1.2");
    EXPECT_STREQ(pkg.name, "Front package");
    ASSERT_EQ(p->mod_feature_count(p->context), 1);
    CorvaneLauncherCModFeature f{};
    ASSERT_EQ(p->mod_get_feature(p->context, 0, &f), 1);
    EXPECT_STREQ(f.feature_id, "f");
    EXPECT_STREQ(f.feature_name, "F");

    EXPECT_EQ(open_mod_catalog(mods.string(), "quillmoor-us", "not-a-digest", &error), nullptr);
    EXPECT_EQ(error, "invalid GBA mod target identity");
    // A folder where the catalog expects its state file makes opening fail. The error is cleared
    // first, so finding text in it afterwards proves that this call wrote it.
    fs::create_directories(mods / "state.toml");
    error.clear();
    EXPECT_EQ(open_mod_catalog(mods.string(), "quillmoor-us", sha1.c_str(), &error), nullptr);
    EXPECT_FALSE(error.empty());
}
#endif

// ---- Whole runs of the game program -------------------------------------------------------
namespace {

// status holds the exit code, or stays -1 when the program could not be started or was ended by a
// signal.
struct Child {
    int status = -1;
    std::string err;
};

// Copies the program into dir as "g", runs it there, waits for it and returns its exit code and
// error output. The copy and stderr.txt are deleted before returning, so what is left in dir
// besides the test's own files came from the program.
Child run_program(const fs::path& dir, const std::vector<std::string>& args, const std::vector<std::string>& env_add) {
    fs::copy_file(VANTOR_TEST_PROGRAM, dir / "g", fs::copy_options::overwrite_existing);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        // Without DISPLAY the child finds no X display to open a window on. The other two
        // variables steer the front, so values from the outer environment must not leak in; a test
        // passes its own through env_add.
        if (s.rfind("DISPLAY=", 0) == 0 || s.rfind("VANTOR_NO_LAUNCHER=", 0) == 0 ||
            s.rfind("CORVANE_NETPLAY_LAUNCH=", 0) == 0)
            continue;
        env.push_back(s);
    }
    env.insert(env.end(), env_add.begin(), env_add.end());
    // These pointers refer to the characters inside env and full. Neither vector may change after
    // its pointers are taken, or the child would be given dangling ones.
    std::vector<char*> envp, argv;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> full = {"./g"};
    full.insert(full.end(), args.begin(), args.end());
    for (std::string& s : full) argv.push_back(s.data());
    argv.push_back(nullptr);
    fs::path err = dir / "stderr.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the child in the order they were added, so "./g" is looked up inside dir
    // while the test process keeps its own working folder.
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid;
    Child c;
    if (posix_spawn(&pid, "./g", &fa, nullptr, argv.data(), envp.data()) == 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        c.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    c.err = slurp(err);
    fs::remove(err);
    fs::remove(dir / "g");
    return c;
}

// Sorted because a directory iterator gives no fixed order.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(dir)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
}

}  // namespace

TEST(FrontRuns, TheHandOffRunWritesItsStatusFileAndProfile) {
    TempDir t;
    // The variable names a record path. The answer goes to the same path with ".status" added,
    // which is how the starting side learns why no match began.
    Child c = run_program(t.path, {"--launcher"}, {"CORVANE_NETPLAY_LAUNCH=" + (t.path / "rec").string()});
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(slurp(t.path / "rec.status"),
              "{\"ok\":false,\"why\":\"this build of the game cannot start a match it did not negotiate itself; "
              "update the game\"}\n");
    // The whole error output is compared, which also fixes the order: the profile is loaded, the
    // hand-off is refused, then the profile is saved. readable=0 because the scratch folder has no
    // config.ini yet.
    EXPECT_EQ(c.err,
              "[vantor:launcher-profile] load path=\"./config.ini\" readable=0\n"
              "netplay handoff: this build of the game cannot start a match it did not negotiate itself; update the "
              "game\n"
              "[vantor:launcher-profile] save path=\"./config.ini\" written=1 volume=100 fullscreen=0\n");
    std::string expected = kFullSave;
    // The front fills unset values from the game profile before saving.
    auto replace = [&](const std::string& from, const std::string& to) { expected.replace(expected.find(from), from.size(), to); };
    replace("sharp_filter = -1", "sharp_filter = 0");
    replace("affine_filter = -1", "affine_filter = 0");
    replace("assist_tools = -1", "assist_tools = 1");
    replace("assist_fast_forward_multiplier = 0", "assist_fast_forward_multiplier = 4");
    EXPECT_EQ(slurp(t.path / "config.ini"), expected);
    // The program's front opens the real catalog: a mods folder it cannot read is reported in
    // the catalog's own words, and the hand-off still answers.
    TempDir u;
    // A folder in place of the state file, the same trick as in the catalog test, now seen from
    // the running program.
    fs::create_directories(u.path / "mods" / "state.toml");
    c = run_program(u.path, {"--launcher"}, {"CORVANE_NETPLAY_LAUNCH=" + (u.path / "rec").string()});
    EXPECT_EQ(c.status, 0);
    // rfind with position 0 is a prefix test, so the report has to be the very first output.
    EXPECT_EQ(c.err.rfind("[vantor:launcher] mods unavailable: ", 0), 0u) << c.err;
    EXPECT_EQ(c.err.find("not part of this build"), std::string::npos) << c.err;
    EXPECT_TRUE(fs::exists(u.path / "rec.status"));
}

TEST(FrontRuns, SwitchesVariablesAndRejectedArguments) {
    TempDir t;
    // A direct run touches no launcher file.
    Child c = run_program(t.path, {"--frames", "1", "--bios", VANTOR_TEST_BIOS, "--rom", VANTOR_DEMO_ROM}, {});
    EXPECT_EQ(c.status, 0) << c.err;
    // The search text has no closing bracket, so it also catches the "[vantor:launcher-profile]"
    // lines.
    EXPECT_EQ(c.err.find("[vantor:launcher"), std::string::npos) << c.err;
    for (const std::string& n : names_in(t.path))
        EXPECT_TRUE(n != "config.ini" && n != "rom.cfg.tmp" && n != "launcher-window.ini") << n;

    // A rejected argument with the launcher shown: a failure exit, no window, no profile saved.
    c = run_program(t.path, {"--launcher", "--no-such-switch"}, {});
    EXPECT_EQ(c.status, 1);
    EXPECT_NE(c.err.find("[vantor:launcher] invalid save configuration: "), std::string::npos) << c.err;
    EXPECT_FALSE(fs::exists(t.path / "config.ini"));

    // VANTOR_NO_LAUNCHER skips the launcher: only the display arguments reach the run driver.
    c = run_program(t.path, {"--no-such-switch"}, {"VANTOR_NO_LAUNCHER=1"});
    EXPECT_NE(c.err.find("unknown argument --no-such-switch"), std::string::npos) << c.err;
    EXPECT_EQ(c.err.find("invalid save configuration"), std::string::npos) << c.err;
    // Skipping the launcher does not skip its profile: the file is still read, because the display
    // arguments come from it.
    EXPECT_NE(c.err.find("load path=\"./config.ini\""), std::string::npos);
    // ... but "0" does not skip, and the window not opening plays the game without saving.
    c = run_program(t.path, {"--no-such-switch"}, {"VANTOR_NO_LAUNCHER=0"});
    EXPECT_NE(c.err.find("invalid save configuration"), std::string::npos) << c.err;
    EXPECT_FALSE(fs::exists(t.path / "config.ini"));
}
