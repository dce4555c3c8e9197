/*
 * Runs the package installer and the ZIP directory reader on archives built in memory or by
 * outside tools, and checks return values, exact error texts and the folder tree left behind. The
 * installer tests share a fixture that makes a scratch game folder and opens the catalog on it
 * before each test. Archives are written outside the mods folder and then installed, and results
 * are read from that catalog and from disk. The catalog must be open first, because the install
 * call is given only the archive's path. The directory tests work on byte vectors alone and need
 * no catalog.
 */
#include <cstdlib>

#include "mods/catalog_open.h"
#include "mods/install.h"
#include "mods/mod_state_file.h"
#include "mods/package_tree.h"
#include "mods/zip_reader.h"
#include "mods_fixture.h"

namespace {

// The smallest body for a usable manifest, which must declare at least one feature.
const std::string kFeature = "[[feature]]\nid = \"main\"\nname = \"Main\"\n";

struct Installer : ::testing::Test {
    // `dir` has to be declared before `mods`, whose initialiser reads its root.
    ScratchDir dir;
    fs::path mods = dir.root / "game" / "mods";
    void SetUp() override {
        fs::create_directories(mods);
        // A marker outside the game folder; a later test reads it back to show that refused
        // archives did not overwrite it.
        write_text(dir.root / "outside.txt", "keep");
        ASSERT_TRUE(mod_catalog_open(mods, kTestGame, kTestRomSha1, nullptr));
    }
    // The name is a parameter because the installer also judges the file extension.
    fs::path archive(const std::vector<uint8_t>& bytes, const std::string& name = "pack.gbamod") {
        const fs::path p = dir.root / "in" / name;
        write_bytes(p, bytes);
        return p;
    }
    // Mixes two deflated entries with a stored one, so a successful install passes through both
    // ways of reading data.
    std::vector<ZipSpec> good(const std::string& version = "1.0") {
        return {{"manifest.toml", manifest_text("test.pack", version, kFeature), true},
                {"data/blob.bin", std::string(3000, 'q'), true},
                {"readme.txt", "hello", false}};
    }
    int install(const fs::path& p) { return mod_install_package(nullptr, p.c_str()); }
    // Looks only directly under the mods folder, for names that begin with the staging prefix.
    bool no_staging() {
        for (const auto& e : fs::directory_iterator(mods))
            if (e.path().filename().string().rfind(".staging-", 0) == 0) return false;
        return true;
    }
};

TEST_F(Installer, InstallsSelectsAndRefusesARepeat) {
    ASSERT_EQ(install(archive(build_zip(good()))), 1) << mod_catalog().last_error;
    const fs::path v = mods / "packages" / "test.pack" / "1.0";
    EXPECT_EQ(read_text(v / "data" / "blob.bin"), std::string(3000, 'q'));
    EXPECT_EQ(read_text(v / "readme.txt"), "hello");
    EXPECT_EQ(mod_catalog().states["test.pack"].version, "1.0");
    EXPECT_TRUE(mod_catalog().last_error.empty());
    const std::string before = tree_digest(mods / "packages");
    // The file name differs but the manifest's id and version are the same, so this shows that a
    // repeat is recognised by the manifest and refused without touching the installed files.
    EXPECT_EQ(install(archive(build_zip(good()), "again.gbamod")), 0);
    EXPECT_EQ(mod_catalog().last_error, "test.pack 1.0 is already installed");
    EXPECT_EQ(tree_digest(mods / "packages"), before);
    // Another version of the same package is accepted and becomes the active one.
    ASSERT_EQ(install(archive(build_zip(good("1.1")), "new.gbamod")), 1);
    EXPECT_EQ(mod_active_package(mod_catalog(), "test.pack")->version, "1.1");
    EXPECT_TRUE(no_staging());
}

TEST_F(Installer, RefusesHostileAndBrokenArchivesLeavingNothingBehind) {
    // Puts the bad entry after a complete good package, so the refusal cannot be blamed on a
    // missing manifest, and valid entries come before the fault.
    auto with = [&](ZipSpec extra) {
        auto v = good();
        v.push_back(std::move(extra));
        return build_zip(v);
    };
    auto flipped = build_zip(good());
    flipped[flipped.size() / 3] ^= 0x01;  // inside an entry's data
    // Stored entries keep their text readable in the archive, so the loop can find "abcdef" and
    // flip one bit: 'a' (0x61) becomes 'A' (0x41). The sizes still match and only the checksum can
    // reveal the change.
    auto stored_flip = build_zip({{"manifest.toml", manifest_text("test.pack", "1.0", kFeature)}, {"x.bin", "abcdef"}});
    for (size_t i = 0; i + 6 < stored_flip.size(); ++i)
        if (std::string(stored_flip.begin() + i, stored_flip.begin() + i + 6) == "abcdef") stored_flip[i] ^= 0x20;
    const auto whole = build_zip(good());
    // Cuts the 22-byte end record and the last 8 bytes of the central directory before it.
    const std::vector<uint8_t> truncated(whole.begin(), whole.end() - 30);
    ZipSpec past{"big.txt", std::string(500, 'z'), true};
    past.declared_size = 100;  // the stream produces more than declared
    // A stored entry is not compressed, so its two sizes must be equal; here 10 bytes are present
    // and 5 are declared.
    ZipSpec short_stored{"s.txt", "0123456789"};
    short_stored.declared_size = 5;
    // Declares 256 MiB for a single real byte, so the refusal rests on the declared sizes and not
    // on unpacked data.
    ZipSpec huge{"huge.bin", "x"};
    huge.declared_size = 0x10000000;
    ZipSpec enc{"e.txt", "x"};
    // The entry is both encrypted and of an unsupported method; the expected message shows that
    // encryption is tested first.
    enc.flags = 1;
    enc.method_override = 99;
    ZipSpec method{"m.txt", "x"};
    method.method_override = 12;
    // Messages are compared whole, so they also pin down details: a backslash name is reported as
    // "../x", which shows that separators are converted before the path is judged. Cases without a
    // name use the accepted extension.
    struct Case {
        const char* what;
        std::vector<uint8_t> zip;
        std::string message;
        std::string name = "pack.gbamod";
    } cases[] = {
        {"parent", with({"../x", "evil"}), "unsafe ZIP path: ../x"},
        {"deep parent", with({"a/../../x", "evil"}), "unsafe ZIP path: a/../../x"},
        {"absolute", with({"/etc/x", "evil"}), "unsafe ZIP path: /etc/x"},
        {"drive", with({"C:/x", "evil"}), "unsafe ZIP path: C:/x"},
        {"backslash parent", with({"..\\x", "evil"}), "unsafe ZIP path: ../x"},
        {"nul in name", with({std::string("a\0b", 3), "evil"}), "unsafe ZIP path: " + std::string("a\0b", 3)},
        {"invalid utf-8", with({"bad\xff.txt", "evil"}), "unsafe ZIP path: bad\xff.txt"},
        {"over the size limit", with(huge), "expanded archive exceeds the size limit"},
        {"stream past its size", with(past), "cannot inflate ZIP entry: big.txt"},
        {"stored size mismatch", with(short_stored), "stored ZIP entry has inconsistent size"},
        {"flipped byte", stored_flip, "ZIP entry checksum failed: x.bin"},
        {"encrypted", with(enc), "encrypted ZIP entries are not supported"},
        {"method", with(method), "ZIP compression method is not supported"},
        {"truncated", truncated, "ZIP end record is missing"},
        {"no root manifest", build_zip({{"pack/manifest.toml", "x"}}), "archive has no root manifest.toml"},
        {"extension", build_zip(good()), "GBA mod archives must use the .gbamod extension", "pack.zip"},
        {"upper extension", build_zip(good()), "GBA mod archives must use the .gbamod extension", "pack.GBAMOD"},
        {"only extension", build_zip(good()), "GBA mod archives must use the .gbamod extension", ".gbamod"},
        {"control byte in version",
         build_zip({{"manifest.toml", manifest_text("test.pack", "1.0\\t", kFeature)}}),
         "cannot publish installed package: version contains control characters"},
        {"slash in version", build_zip({{"manifest.toml", manifest_text("test.pack", "1/0", kFeature)}}),
         "cannot publish installed package: version contains a path separator"},
        {"bad manifest", build_zip({{"manifest.toml", "format_version = 2\n"}}),
         "invalid or unsupported manifest field 'format_version' on line 1"},
    };
    const std::string packages_before = tree_digest(mods / "packages");
    // Covers the whole game folder, including any state kept there, so a refusal that changes more
    // than the packages is noticed after the loop.
    const std::string outside_before = tree_digest(dir.root / "game");
    // All cases run against one open catalog, so each also shows that the refusals before it left
    // the installer usable.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(install(archive(c.zip, c.name)), 0);
        EXPECT_EQ(mod_catalog().last_error, c.message);
        EXPECT_TRUE(no_staging());
        EXPECT_EQ(tree_digest(mods / "packages"), packages_before);
    }
    (void)flipped;
    EXPECT_EQ(read_text(dir.root / "outside.txt"), "keep");
    // Places where a climbing name such as "../x" could have landed.
    EXPECT_FALSE(fs::exists(dir.root / "x"));
    EXPECT_FALSE(fs::exists(dir.root / "game" / "x"));
    EXPECT_EQ(tree_digest(dir.root / "game"), outside_before);
}

// Real archives from Python's zipfile and Debian's zip, including a symbolic link stored by
// `zip -y`: it arrives as a plain file holding the link's text, and no link is ever made.
TEST_F(Installer, InstallsArchivesMadeByZipToolsAndNeverMakesLinks) {
    const fs::path src = dir.root / "src";
    write_text(src / "manifest.toml", manifest_text("tool.pack", "2.0", kFeature));
    write_text(src / "art" / "tiles.bin", std::string(20000, 't'));
    // The link's target is never opened; only its path text matters below.
    fs::create_symlink("/etc/passwd", src / "art" / "link");
    const fs::path py = dir.root / "in" / "py.gbamod";
    // The link is left out of this archive, as Python's write would follow it and store the
    // target's contents. The "empty/" entry tests a folder that no file implies.
    fs::create_directories(py.parent_path());
    const std::string script =
        "import zipfile,sys\n"
        "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
        "z.write(sys.argv[2]+'/manifest.toml','manifest.toml')\n"
        "z.write(sys.argv[2]+'/art/tiles.bin','art/tiles.bin')\n"
        "z.writestr('empty/','')\n"
        "z.close()\n";
    write_text(dir.root / "mk.py", script);
    // Needs python3 on the path, and the second half needs zip; a missing tool fails the test here
    // instead of skipping it.
    ASSERT_EQ(std::system(("python3 " + (dir.root / "mk.py").string() + " " + py.string() + " " + src.string()).c_str()), 0);
    ASSERT_EQ(install(py), 1) << mod_catalog().last_error;
    EXPECT_TRUE(fs::is_directory(mods / "packages" / "tool.pack" / "2.0" / "empty"));
    // Both archives carry the same id and version, so the second would be refused as already
    // installed without this removal.
    ASSERT_EQ(mod_remove_package(nullptr, "tool.pack", "2.0"), 1) << mod_catalog().last_error;

    const fs::path zz = dir.root / "in" / "zip.gbamod";
    // Changing into the source folder keeps the stored names relative, which puts manifest.toml at
    // the archive's root.
    ASSERT_EQ(std::system(("cd " + src.string() + " && zip -q -y -r " + zz.string() + " manifest.toml art").c_str()), 0);
    ASSERT_EQ(install(zz), 1) << mod_catalog().last_error;
    const fs::path link = mods / "packages" / "tool.pack" / "2.0" / "art" / "link";
    // symlink_status examines the entry itself; plain status would follow a link and hide it.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(read_text(link), "/etc/passwd");
    EXPECT_EQ(read_text(mods / "packages" / "tool.pack" / "2.0" / "art" / "tiles.bin"), std::string(20000, 't'));
}

TEST(ZipDirectory, EndRecordSearchCountsAndNames) {
    std::vector<ZipEntry> entries;
    std::string error;
    std::vector<uint8_t> empty = build_zip({});
    // With no entries only the fixed end record remains, and that is 22 bytes, the smallest
    // archive there can be.
    EXPECT_EQ(empty.size(), 22u);
    EXPECT_TRUE(read_zip_directory(empty, entries, &error));
    EXPECT_TRUE(entries.empty());
    // The bytes are added without changing the recorded comment length, which stays 0, so the
    // reader has to find the end record by searching backwards.
    auto with_comment = [&](size_t comment) {
        auto z = build_zip({{"a", "x"}});
        z.insert(z.end(), comment, 'c');
        return z;
    };
    entries.clear();
    // 65,535 is the longest comment a 16-bit length can describe. One byte more puts the end
    // record outside the search, and it is reported as missing.
    EXPECT_TRUE(read_zip_directory(with_comment(65535), entries, &error));
    EXPECT_FALSE(read_zip_directory(with_comment(65536), entries, &error));
    EXPECT_EQ(error, "ZIP end record is missing");
    // One byte short of the smallest archive, which gets a different error from a missing end
    // record.
    EXPECT_FALSE(read_zip_directory(std::vector<uint8_t>(21, 0), entries, &error));
    EXPECT_EQ(error, "not a ZIP archive");

    entries.clear();
    ASSERT_TRUE(read_zip_directory(build_zip({{"dir\\sub\\file.txt", "x"}, {"dir/", ""}}), entries, &error));
    EXPECT_EQ(entries[0].name, "dir/sub/file.txt");
    EXPECT_TRUE(entries[1].is_directory);

    // A ".." inside a name is allowed while the path stays at or below its start: "a/x/../b" goes
    // to depth 1, 2, 1, 2, whereas "a/../../x" falls to -1. Names ending in a slash, "." or ".."
    // are refused as well.
    for (const char* safe : {"./a", "a/../b", "a//b", "a/./b", "a/x/../b"}) EXPECT_TRUE(zip_name_is_safe(safe)) << safe;
    for (const char* bad : {"C:/x", "/etc/x", "\\x", "../x", "a/../../x", "a/.", "a/..", "/", "a/"})
        EXPECT_FALSE(zip_name_is_safe(bad)) << bad;
    EXPECT_TRUE(zip_name_is_safe(std::string(512, 'n')));
    EXPECT_FALSE(zip_name_is_safe(std::string(513, 'n')));
    entries.clear();
    // The name is 513 bytes with its slash, yet it passes: the limit of 512 applies without the
    // slash.
    EXPECT_TRUE(read_zip_directory(build_zip({{std::string(512, 'd') + "/", ""}}), entries, &error));

    ZipSpec a{"a", "x"}, b{"b", "y"};
    // The limit is on the running total: 0x8000000 + 0x8000001 is 0x10000001, one byte above 256
    // MiB. The first entry fits and is kept, the second is refused, hence the single entry
    // expected below.
    a.declared_size = 0x8000000;
    b.declared_size = 0x8000001;
    entries.clear();
    EXPECT_FALSE(read_zip_directory(build_zip({a, b}), entries, &error));
    EXPECT_EQ(error, "expanded archive exceeds the size limit");
    EXPECT_EQ(entries.size(), 1u);

    // A directory count above 4,096 is refused before any record is read.
    auto many = build_zip({});
    // Bytes 10 and 11 of the end record hold the total entry count, low byte first, so 01 10 reads
    // as 0x1001.
    many[10] = 0x01;
    many[11] = 0x10;  // 4,097
    EXPECT_FALSE(read_zip_directory(many, entries, &error));
    EXPECT_EQ(error, "ZIP central directory is invalid");
}

}  // namespace
