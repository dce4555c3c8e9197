/*
 * Exercises how a required image, such as a BIOS or ROM, is found, verified and remembered. The
 * fixture lays out a folder whose bin subfolder plays the program folder, where bios.cfg stores
 * the accepted path. Verification is tested first by itself, then inside resolve_required_image,
 * which tries the given path, then the remembered one, then the dialogs. Fake dialogs count their
 * calls there, while later tests look at the default dialogs, which depend on DISPLAY and PATH.
 * The last test covers the size limit for reading a file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "driver/image_resolve.h"
#include "gba/image/checksum.h"

namespace fs = std::filesystem;

namespace {

class ImageResolve : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("imgres_" + std::to_string(::getpid()) + "_" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Must be declared before the two checksums below, since members are initialised in
    // declaration order and both read it. Its 0x4000 bytes match expected_size in bios().
    std::vector<uint8_t> good = std::vector<uint8_t>(0x4000, 0x5A);
    std::string good_sha1 = gba::sha1_hex(gba::sha1_digest(good.data(), good.size()));
    uint32_t good_crc = gba::crc32(good.data(), good.size());
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir / "bin");
    }
    void TearDown() override { fs::remove_all(dir); }
    // The folder part of name must already exist; SetUp creates only bin.
    std::string put(const std::string& name, const std::vector<uint8_t>& bytes) {
        fs::path p = dir / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return p.string();
    }
    // Sets no CRC and leaves strict alone, so by default a wrong SHA-1 gives a warning and not a
    // refusal. Tests change their own copy to get other rules.
    vantor::ImageRequest bios() const {
        vantor::ImageRequest r;
        r.label = "GBA BIOS";
        r.picker_title = "Select your GBA BIOS dump (gba_bios.bin)";
        r.remembered_path_file = "bios.cfg";
        r.expected_size = 0x4000;
        r.expected_sha1 = good_sha1;
        r.remember = true;
        return r;
    }
    // Returns the first line of the remembered-path file, or an empty string if the file is
    // missing.
    std::string cfg_line() {
        std::ifstream in(dir / "bin" / "bios.cfg");
        std::string line;
        std::getline(in, line);
        return line;
    }
};

TEST_F(ImageResolve, VerifyOutcomes) {
    std::string ok = put("good.bin", good);
    // One byte short of the required 0x4000.
    std::string small = put("small.bin", std::vector<uint8_t>(0x3FFF));
    std::vector<uint8_t> other(0x4000, 1);
    std::string wrong = put("wrong.bin", other);
    std::string other_sha1 = gba::sha1_hex(gba::sha1_digest(other.data(), other.size()));
    // Eight hex digits and the terminating null.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", gba::crc32(other.data(), other.size()));

    auto req = bios();
    auto r = vantor::verify_image_file(small, req);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "GBA BIOS size mismatch or unavailable file: " + small);
    EXPECT_TRUE(r.bytes.empty());  // refused before reading

    req.expected_sha1 = good_sha1;
    // The expected hash may be in upper case; the reported one stays in lower case. The cast is
    // needed because toupper is undefined for negative char values.
    for (char& c : req.expected_sha1) c = char(std::toupper(static_cast<unsigned char>(c)));
    r = vantor::verify_image_file(ok, req);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.warning.empty());
    EXPECT_EQ(r.sha1_hex, good_sha1);

    req = bios();
    r = vantor::verify_image_file(wrong, req);
    // Right size but wrong hash: without strict the image is accepted, and the mismatch goes to
    // warning. The CRC32 line has no "expected" part because the request gives none.
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.warning, "GBA BIOS hash mismatch:\n  SHA-1 got " + other_sha1 + "\n        expected " + good_sha1 +
                             "\n  CRC32 got " + crc +
                             "\n\nThis is not the recompiled-against image. Behavior is undefined; proceeding anyway.");
    // With strict the same report moves to error, without the closing sentence about proceeding,
    // and the added CRC gets its own "expected" line.
    req.strict = true;
    req.expected_crc32 = 0x12345678;
    r = vantor::verify_image_file(wrong, req);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "GBA BIOS hash mismatch:\n  SHA-1 got " + other_sha1 + "\n        expected " + good_sha1 +
                           "\n  CRC32 got " + crc + "\n        expected 12345678");

    // SHA-1 matches, CRC does not: still the whole report.
    req = bios();
    // Flipping one bit guarantees a value that differs from the real CRC.
    req.expected_crc32 = good_crc ^ 1;
    r = vantor::verify_image_file(ok, req);
    EXPECT_TRUE(r.ok);
    EXPECT_NE(r.warning.find("CRC32 got"), std::string::npos);

    // With neither size nor hash to compare, what remains are the failures of reading itself. An
    // empty file counts as a failed read.
    vantor::ImageRequest any;
    any.label = "game ROM";
    EXPECT_EQ(vantor::verify_image_file(put("empty.gba", {}), any).error, "read failed: " + (dir / "empty.gba").string());
    EXPECT_EQ(vantor::verify_image_file(dir.string(), any).error, "open failed: " + dir.string());  // a folder
    // check_image_path words its errors by label, without the path, unlike verify_image_file
    // above.
    EXPECT_EQ(vantor::check_image_path("", any).error, "game ROM: no file selected.");
    EXPECT_EQ(vantor::check_image_path(dir.string(), any).error, "game ROM: file is missing or is not a regular file.");
}

TEST_F(ImageResolve, GivenRememberedAndDialog) {
    // Only the folder part matters here: no file named prog is created, and bios.cfg is expected
    // beside it.
    std::string base = (dir / "bin" / "prog").string();
    std::string ok = put("bin/good.bin", good);
    std::string wrong = put("wrong.bin", std::vector<uint8_t>(0x4000, 2));
    int picks = 0, boxes = 0;
    std::vector<std::string> answers;
    vantor::ImageDialogs d;
    // Hands out the prepared answers in order. Once they run out it returns false, which stands
    // for the user cancelling, so the reopening dialog cannot loop forever.
    d.pick_file = [&](const vantor::ImageRequest&, std::string& chosen) {
        if (picks >= int(answers.size())) return false;
        chosen = answers[picks++];
        return true;
    };
    d.message_box = [&](const std::string&, const std::string&, bool) { ++boxes; };

    // Accepted given path is remembered relative to the program folder.
    auto r = vantor::resolve_required_image(ok, bios(), base, d);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(cfg_line(), "good.bin");

    // A missing or refused given path falls through to the remembered path, with one line that
    // names both; an accepted given path has no such line.
    EXPECT_EQ(vantor::image_fallback_notice(bios(), r), "");
    const std::string missing = (dir / "missing.bin").string();
    r = vantor::resolve_required_image(missing, bios(), base, d);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.path, (dir / "bin" / "good.bin").string());
    // The remembered image settled both the path and the result, so no dialog was involved.
    EXPECT_EQ(picks + boxes, 0);
    EXPECT_EQ(vantor::image_fallback_notice(bios(), r),
              "GBA BIOS: \"" + missing + "\" is missing; using the remembered image \"" + r.path + "\" (bios.cfg) instead");
    const std::string small = put("small.bin", std::vector<uint8_t>(16, 1));
    r = vantor::resolve_required_image(small, bios(), base, d);
    ASSERT_TRUE(r.ok);
    // A file that exists but is refused carries the reason in brackets, where a missing one is
    // just called missing.
    EXPECT_EQ(vantor::image_fallback_notice(bios(), r),
              "GBA BIOS: \"" + small + "\" refused (GBA BIOS size mismatch or unavailable file: " + small +
                  "); using the remembered image \"" + r.path + "\" (bios.cfg) instead");

    // A mismatched image accepted with a warning is not remembered.
    fs::remove(dir / "bin" / "bios.cfg");
    r = vantor::resolve_required_image(wrong, bios(), base, d);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.warning.empty());
    EXPECT_FALSE(fs::exists(dir / "bin" / "bios.cfg"));

    // Dialog: a wrong pick shows the error box and reopens; cancelling returns the error.
    answers = {(dir / "nope.bin").string()};
    // The given path is empty and bios.cfg was deleted above, so the dialog is the only source
    // left. The first pick does not exist and costs one error box; the second request finds no
    // answer and ends the loop.
    r = vantor::resolve_required_image("", bios(), base, d);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "GBA BIOS: no file selected (dialog cancelled).");
    EXPECT_EQ(picks, 1);
    EXPECT_EQ(boxes, 1);
    // Dialogs that cannot show are not asked, and nothing is said to be cancelled.
    d.can_show = false;
    r = vantor::resolve_required_image("", bios(), base, d);
    EXPECT_EQ(r.error, "GBA BIOS: no file selected (no file dialog could be shown).");
    EXPECT_EQ(picks, 1);
    d.can_show = true;

    // A remembered file with CRLF and extra lines.
    std::ofstream(dir / "bin" / "bios.cfg") << "good.bin\r\nignored\n";
    // The carriage return must be stripped and the second line ignored, or "good.bin" would not be
    // found in the program folder.
    r = vantor::resolve_required_image("", bios(), base, d);
    EXPECT_TRUE(r.ok);
}

// A path inside the folder of the cfg file is stored relative to it, so bin/g.gba becomes "g.gba".
// One outside is stored as a full, normalised path. The second write replaces the first line
// instead of adding to it.
TEST_F(ImageResolve, WriteCfgPath) {
    std::string cfg = (dir / "bin" / "rom.cfg").string();
    std::string inside = put("bin/g.gba", {1});
    std::string outside = put("o.gba", {1});
    vantor::write_cfg_path(cfg, inside);
    std::ifstream a(cfg);
    std::string line;
    std::getline(a, line);
    EXPECT_EQ(line, "g.gba");
    vantor::write_cfg_path(cfg, outside);
    std::ifstream b(cfg);
    std::getline(b, line);
    EXPECT_EQ(line, fs::path(outside).lexically_normal().string());
}

}  // namespace

namespace {

TEST(ImageDialogsDefault, NonInteractiveRunsNeverOpenAPicker) {
    ::setenv("DISPLAY", ":99", 1);
    // DISPLAY is set, so the false argument alone is what keeps the picker closed.
    auto d = vantor::default_image_dialogs(false);
    vantor::ImageRequest req;
    req.label = "GBA BIOS";
    std::string chosen = "untouched";
    // A refusal must leave the caller's path as it was.
    EXPECT_FALSE(d.pick_file(req, chosen));
    EXPECT_EQ(chosen, "untouched");
    ::testing::internal::CaptureStderr();
    // Without a window the message still reaches the user, on stderr.
    d.message_box("GBA BIOS", "text", true);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[vantor:runtime] GBA BIOS: text\n");
    EXPECT_FALSE(d.can_show);
    ::unsetenv("DISPLAY");
}

// An interactive run with a display shows its picker only when zenity is on PATH.
TEST(ImageDialogsDefault, ShownOnlyWithZenityOnPath) {
    // Copied into a string at once, because the setenv below may invalidate the pointer from
    // getenv.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // PATH will hold just this empty folder, so a zenity installed on the machine cannot affect
    // the result.
    const fs::path bin = fs::temp_directory_path() / ("vantor_zenity_" + std::to_string(::getpid()));
    fs::create_directories(bin);
    ::setenv("DISPLAY", ":99", 1);
    ::setenv("PATH", bin.c_str(), 1);
    EXPECT_FALSE(vantor::default_image_dialogs(true).can_show) << "no zenity";
    fs::create_directory(bin / "zenity");
    EXPECT_FALSE(vantor::default_image_dialogs(true).can_show) << "a folder is no program";
    fs::remove(bin / "zenity");
    std::ofstream(bin / "zenity") << "#!/bin/sh\n";
    // A newly created file has no execute permission, and zenity must be executable to count as a
    // program.
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    EXPECT_TRUE(vantor::default_image_dialogs(true).can_show);
    ::unsetenv("DISPLAY");
    // zenity is still on PATH here, so the missing display alone decides.
    EXPECT_FALSE(vantor::default_image_dialogs(true).can_show) << "no display";
    ::setenv("PATH", old_path.c_str(), 1);
    fs::remove_all(bin);
}

}  // namespace

namespace {

TEST(ImageRead, HugeFileIsRefusedBeforeReading) {
    fs::path p = fs::temp_directory_path() / ("huge_" + std::to_string(::getpid()) + ".gba");
    { std::ofstream(p, std::ios::binary) << 'x'; }
    // One byte over the limit, the smallest size that must be refused.
    fs::resize_file(p, vantor::kMaxImageFileBytes + 1);  // sparse: nothing is written
    std::string error;
    EXPECT_TRUE(vantor::read_file_binary(p.string(), &error).empty());
    // rfind with position 0 is a prefix test, so the text after the path may vary.
    EXPECT_EQ(error.rfind("read failed: " + p.string(), 0), 0u) << error;
    fs::remove(p);
}

}  // namespace
