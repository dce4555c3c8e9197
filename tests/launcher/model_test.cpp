// The launcher model without a display: identification with the demo cartridge, BIOS readiness
// with the test BIOS, patched-ROM preparation on a sibling host, platform profiles, themes,
// model invariants, and the entry with a fake window and a scripted loop.
#include <gtest/gtest.h>

#include "demo_identity.h"
#include "test_bios_identity.h"
// These digests are compared as text with the output of sha1_to_hex, so they have to use the same
// letter case.
#define VANTOR_DEMO_SHA1 vantor::images::demo::sha1
#define VANTOR_TEST_BIOS_SHA1 vantor::images::test_bios::sha1

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "model/checksums.h"
#include "model/launcher_model.h"
#include "model/launcher_shell.h"
#include "patch_maker.h"

namespace fs = std::filesystem;
using namespace vantor::launcher;

namespace {

// A file that cannot be opened gives an empty vector and no error, so a caller that must tell a
// missing file from an empty one has to check for itself.
std::vector<uint8_t> read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the next line reads it. An existing file is replaced.
void write_all(const fs::path& p, const std::vector<uint8_t>& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
void write_text(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Gives each test its own program folder, where files such as bios.cfg and rom.cfg land, and
// removes it afterwards. Settings remembered by one test therefore cannot change the start of the
// next.
struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/vantor_launcher_XXXXXX";
        path = ::mkdtemp(tmpl);
        launcher_set_program_folder_for_tests(path.c_str());
    }
    ~TempDir() { fs::remove_all(path); }
};

// Stands in for the host's BIOS check. It returns 1 whatever the file is; the verdict travels in
// out->usable and out->message. An empty path gets the message that a BIOS is required, which
// differs from the one for a wrong file.
int check_with_test_bios(const char* path, CorvaneLauncherCBiosCheck* out, int32_t, CorvaneLauncherCBiosCheck*) {
    // Clearing first makes unusable the default, so only the branch that matched both size and
    // digest can report a usable BIOS.
    std::memset(out, 0, sizeof *out);
    if (!path || !*path) {
        std::snprintf(out->message, sizeof out->message, "Retail Game Boy Advance BIOS required (16 KB).");
        return 1;
    }
    std::vector<uint8_t> b = read_all(path);
    uint8_t d[20];
    // A SHA-1 digest has 20 bytes, which gives 40 hex digits and a terminator.
    char hex[41];
    sha1_digest(b.data(), b.size(), d);
    sha1_to_hex(d, hex);
    if (b.size() == 16384 && std::strcmp(hex, VANTOR_TEST_BIOS_SHA1) == 0) {
        out->usable = 1;
        std::snprintf(out->message, sizeof out->message, "Retail Game Boy Advance BIOS verified (16 KB).");
    } else {
        std::snprintf(out->message, sizeof out->message, "wrong BIOS");
    }
    return 1;
}

// A host that expects the demo cartridge and needs a BIOS. host.rom_sha1 points at the sha1_list
// member of the same object, so pass it by reference and keep it alive; a copy would still point
// into the original.
struct GbaHost {
    const char* sha1_list[1] = {VANTOR_DEMO_SHA1};
    CorvaneLauncherCHost host{};
    GbaHost() {
        host.title = "Brindle 2: Quillmoor";
        host.platform_name = "GAME BOY ADVANCE";
        host.platform_id = "gba";
        host.file_noun = "ROM";
        host.player_count = 1;
        host.needs_bios = 1;
        host.screen_model_available = 1;
        host.rom_sha1 = sha1_list;
        host.rom_sha1_count = 1;
        host.check_bios = check_with_test_bios;
    }
};

// Starts a new model without content and then picks the file, so no status, notice or digest from
// an earlier file can remain. Assigning the result to an existing pointer frees the previous
// model.
std::unique_ptr<LauncherModel> identify(const CorvaneLauncherCHost& host, const std::string& path) {
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &host, nullptr);
    launcher_identify_rom(m.get(), path.c_str());
    return m;
}

std::string status_text(const LauncherModel& m) {
    char buf[64];
    launcher_rom_status_text(&m, buf, sizeof buf);
    return buf;
}

}  // namespace

// The same host sees good, foreign, packed, empty, missing and oversized files. Each must end in
// its own status or notice, since that text is how the player learns why the file was refused.
TEST(Identification, TheDemoCartridgeVerifiesAndOtherFilesSayWhy) {
    TempDir t;
    GbaHost g;
    auto m = identify(g.host, VANTOR_DEMO_ROM);
    EXPECT_EQ(m->rom_status, kRomVerified);
    EXPECT_EQ(status_text(*m), "ROM verified");
    EXPECT_STREQ(m->rom_sha1_hex, VANTOR_DEMO_SHA1);
    EXPECT_EQ(m->notice[0], 0);

    // A random file: not recognized, with the generic notice naming the expected SHA-1.
    std::vector<uint8_t> junk(1536, 0x42);  // 1536 % 1024 == 512: still hashed whole on GBA
    write_all(t.path / "junk.gba", junk);
    m = identify(g.host, (t.path / "junk.gba").string());
    EXPECT_EQ(m->rom_status, kRomNotRecognized);
    EXPECT_EQ(std::string(m->notice),
              "This file matches no known dump: it may be another revision or region, a hack, a translation or a bad "
              "dump. Brindle 2: Quillmoor needs the ROM it was built from (SHA-1 " + std::string(VANTOR_DEMO_SHA1) + ").");
    uint8_t d[20];
    char hex[41];
    sha1_digest(junk.data(), junk.size(), d);
    sha1_to_hex(d, hex);
    EXPECT_STREQ(m->rom_sha1_hex, hex) << "no copier-header skip on a GBA cartridge";

    struct Case {
        // The archive check goes by content, as the name case.bin is the same in each row. A ZIP
        // needs all four signature bytes, so P, K, 3 alone is just an unknown ROM, while gzip is
        // known by its two bytes 1F 8B.
        std::vector<uint8_t> bytes;
        int status;
        const char* text;
    } cases[] = {
        {{'P', 'K', 3, 4, 0, 0}, kRomArchive, "Archive, not a ROM"},
        {{0x1F, 0x8B}, kRomArchive, "Archive, not a ROM"},
        {{'P', 'K', 3}, kRomNotRecognized, "ROM not recognized"},
        {{}, kRomUnreadable, "ROM unreadable"},
    };
    for (const Case& c : cases) {
        write_all(t.path / "case.bin", c.bytes);
        m = identify(g.host, (t.path / "case.bin").string());
        EXPECT_EQ(m->rom_status, c.status) << c.text;
        EXPECT_EQ(status_text(*m), c.text);
    }
    write_all(t.path / "z.zip", {'P', 'K', 3, 4, 9, 9});
    m = identify(g.host, (t.path / "z.zip").string());
    EXPECT_EQ(std::string(m->notice),
              "This is a ZIP archive, not a ROM. Extract it first, then select the ROM file that was inside.");
    write_all(t.path / "empty.gba", {});
    m = identify(g.host, (t.path / "empty.gba").string());
    EXPECT_STREQ(m->notice, "This file is empty.");
    m = identify(g.host, (t.path / "missing.gba").string());
    EXPECT_STREQ(m->notice, "This file could not be opened. It may have been moved or deleted.");
    EXPECT_STREQ(m->rom_size_text, "--");
    m = identify(g.host, "");
    EXPECT_EQ(status_text(*m), "No ROM loaded");
    // A value outside the known statuses must fall back to the text for no ROM.
    m->rom_status = 9;
    EXPECT_EQ(status_text(*m), "No ROM loaded");

    // Over 64 MiB: not read, and never called empty.
    {
        std::ofstream big(t.path / "big.gba", std::ios::binary);
        // Seeking past the end and writing one byte gives a file of 67108875 bytes, 11 over the
        // limit, without writing its content. Where the file system supports holes it takes almost
        // no disk space.
        big.seekp((64 << 20) + 10);
        big.put(0);
    }
    m = identify(g.host, (t.path / "big.gba").string());
    EXPECT_EQ(m->rom_status, kRomNotRecognized);
    EXPECT_NE(std::string(m->notice), "This file is empty.");
}

TEST(Identification, SiblingHostsSkipHeadersAndFollowTheKnownDumpTable) {
    TempDir t;
    std::vector<uint8_t> body(40960, 0x11);
    std::vector<uint8_t> nes = {'N', 'E', 'S', 0x1A};
    // Pads the four signature bytes to the full 16-byte header. The body follows it, and the body
    // alone is what must be hashed.
    nes.resize(16, 0);
    nes.insert(nes.end(), body.begin(), body.end());
    write_all(t.path / "game.nes", nes);
    uint8_t d[20];
    char body_sha1[41];
    sha1_digest(body.data(), body.size(), d);
    sha1_to_hex(d, body_sha1);
    // Both entries carry the same digest, so only the order and the accepted flag can decide which
    // one names the file.
    CorvaneLauncherCKnownDump dumps[2] = {{"Rev A", nullptr, body_sha1, nullptr, 0, "Rev A has a bug."},
                                          {"Rev B", nullptr, body_sha1, nullptr, 1, nullptr}};
    CorvaneLauncherCHost h{};
    h.platform_name = "NES";  // unknown name, no rule-9 flags: snes profile
    h.known_dumps = dumps;
    h.known_dump_count = 2;
    auto m = identify(h, (t.path / "game.nes").string());
    EXPECT_STREQ(m->rom_sha1_hex, body_sha1) << "the NES header is skipped";
    EXPECT_EQ(m->rom_status, kRomVerified) << "the later accepted dump wins";
    EXPECT_STREQ(m->identified_as, "Rev B");
    // The host points at this array, so the change is seen by the next identify call without
    // setting known_dumps again.
    dumps[1].accepted = 0;
    m = identify(h, (t.path / "game.nes").string());
    EXPECT_EQ(m->rom_status, kRomNotVerified) << "no accepted dump, no expectation";
    dumps[1].accepted = 0;
    dumps[0].accepted = 0;
    // The file still matches Rev A through the copied digest pointer, but now another dump is
    // accepted. That makes the status wrong instead of unverified, and the notice can name the
    // dump that is needed. The digest 00 is too short to match a real one.
    CorvaneLauncherCKnownDump with_accepted[2] = {dumps[0], {"Good", nullptr, "00", nullptr, 1, nullptr}};
    h.known_dumps = with_accepted;
    m = identify(h, (t.path / "game.nes").string());
    EXPECT_EQ(m->rom_status, kRomWrong);
    EXPECT_EQ(std::string(m->notice), "This is Rev A. Unknown Game needs Good (SHA-1 00). Rev A has a bug.");

    // A copier header: 4 MiB + 512 hashed from byte 512 on a non-GBA host.
    std::vector<uint8_t> copier(4194816, 0);
    // Falls at byte 88 of the image once the header is dropped. With zeros only, cutting 512 bytes
    // from the wrong end would give the same digest.
    copier[600] = 1;
    write_all(t.path / "copier.sfc", copier);
    h.known_dumps = nullptr;
    h.known_dump_count = 0;
    m = identify(h, (t.path / "copier.sfc").string());
    sha1_digest(copier.data() + 512, copier.size() - 512, d);
    char hex[41];
    sha1_to_hex(d, hex);
    EXPECT_STREQ(m->rom_sha1_hex, hex);
    // The size is shown without the header: 4194304 bytes are 4.00 MB, and eight times that in
    // bits is 32 Mbit.
    EXPECT_STREQ(m->rom_size_text, "4.00 MB (32 Mbit)");
}

// The search starts from the disc that is present and looks for its sibling by disc number. Disc 2
// is configured at a path that does not exist, so only the file beside disc 1 can fill its slot.
TEST(Identification, DiscSetsFindTheirOtherDiscs) {
    TempDir t;
    write_text(t.path / "Quest (Disc 1).bin", "one");
    write_text(t.path / "Quest (Disc 2).bin", "two");
    std::string d1 = (t.path / "Quest (Disc 1).bin").string();
    std::string missing2 = (t.path / "elsewhere.bin").string();
    // The entries keep pointers into d1 and missing2, so both strings have to live as long as the
    // array is used. The second label is null to have one made from the number.
    CorvaneLauncherCDisc discs[2] = {{1, "Disc 1", d1.c_str()}, {2, nullptr, missing2.c_str()}};
    CorvaneLauncherCHost h{};
    h.platform_name = "PLAYSTATION";
    h.discs = discs;
    h.disc_count = 2;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &h, d1.c_str());
    EXPECT_EQ(m->disc_slot_count, 2);
    EXPECT_EQ(m->disc_info.verdict, 1);
    EXPECT_EQ(launcher_find_disc_set(m.get()), 1);
    EXPECT_EQ(std::string(launcher_disc_path(m.get(), 1)), (t.path / "Quest (Disc 2).bin").string());
    // The first search returned 1 for a newly found disc. With every slot filled, a repeated
    // search finds nothing new and returns 0.
    EXPECT_EQ(launcher_find_disc_set(m.get()), 0);
    EXPECT_STREQ(launcher_disc_label(m.get(), 0), "Disc 1");
    EXPECT_STREQ(launcher_disc_label(m.get(), 1), "Disc 2") << "generated from the disc number";
    // The file name still comes from the host's configured path, although launcher_disc_path now
    // gives the sibling that was found.
    EXPECT_STREQ(launcher_disc_file_name(m.get(), 1), "elsewhere.bin");
    EXPECT_EQ(launcher_disc_present_count(m.get()), 2);
    EXPECT_EQ(launcher_selected_disc(m.get()), 0);
    char key[128];
    // A backslash counts as a folder separator, the extension is dropped whatever its case, and
    // the rest is lowered. The return value is the length of the key, 5 for quest.
    EXPECT_EQ(launcher_display_name_from_path("C:\\x\\Quest.BIN", key), 5);
    EXPECT_STREQ(key, "quest");
}

// PLAY needs a verified ROM, a usable BIOS and no running job. The ROM is right from the start, so
// the first refusal comes from the BIOS alone and the last one from the job flag.
TEST(Bios, TheTestBiosIsUsableAndOtherFilesAreRefused) {
    TempDir t;
    GbaHost g;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g.host, VANTOR_DEMO_ROM);
    EXPECT_EQ(m->bios_usable, 0);
    EXPECT_STREQ(m->bios_message, "Retail Game Boy Advance BIOS required (16 KB).");
    EXPECT_EQ(launcher_can_play(m.get()), 0);
    launcher_import_bios(m.get(), VANTOR_TEST_BIOS);
    EXPECT_EQ(m->bios_usable, 1);
    EXPECT_STREQ(m->bios_message, "Retail Game Boy Advance BIOS verified (16 KB).");
    EXPECT_EQ(launcher_can_play(m.get()), 1);
    std::string chosen = m->settings.bios_path;
    // The size is right and only the content is wrong, so the digest has to cause the refusal.
    write_all(t.path / "bad.bin", std::vector<uint8_t>(16384, 1));
    launcher_import_bios(m.get(), (t.path / "bad.bin").c_str());
    EXPECT_EQ(m->bios_import_refused, 1);
    EXPECT_STREQ(m->bios_message, "wrong BIOS");
    EXPECT_EQ(chosen, m->settings.bios_path) << "a refused file never replaces the working BIOS";
    // The same file through another name changes nothing.
    fs::create_symlink(VANTOR_TEST_BIOS, t.path / "LINK.BIN");
    // Cleared by hand, since the import before it was refused on purpose.
    m->bios_import_refused = 0;
    launcher_import_bios(m.get(), (t.path / "LINK.BIN").c_str());
    // The link leads to the BIOS already in use, so the stored path keeps its first name and is
    // not replaced by the link's.
    EXPECT_EQ(chosen, m->settings.bios_path);
    m->job_running = 1;
    EXPECT_EQ(launcher_can_play(m.get()), 0);
    // bios.cfg lands beside the program, never in the working folder.
    EXPECT_TRUE(fs::exists(t.path / "bios.cfg"));
}

// Goes from a missing patch through one made for another image to a good one, and last to a
// release mismatch. After each failure the cache and the previous preparation must be as they
// were.
TEST(PatchedRom, PreparedOnASiblingHostIntoTheCheckedCache) {
    TempDir t;
    std::vector<uint8_t> src(4096);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7);
    write_all(t.path / "game.sfc", src);
    uint8_t d[20];
    char src_sha1[41];
    sha1_digest(src.data(), src.size(), d);
    sha1_to_hex(d, src_sha1);
    std::vector<uint8_t> target = src;
    target[10] = 0xFF;
    // The actions cover the whole image: 10 bytes copied from the source, 1 literal byte 0xFF at
    // offset 10, then 4085 more copied, together 4096. The source holds 70 at offset 10, so the
    // patch really changes it.
    write_all(t.path / "fix.bps", patch_maker::bps(src, target, {{0, 10, {}, 0}, {1, 1, {0xFF}, 0}, {0, 4085, {}, 0}}));
    // Built for a source of 4096 zeros. The size matches the selected ROM, so only the source
    // checksum in the patch can show that it does not belong to it.
    write_all(t.path / "other.bps", patch_maker::bps(std::vector<uint8_t>(4096, 0), target, {{1, 4096, target, 0}}));
    fs::create_directories(t.path / "cache");
    const char* sha1_list[1] = {src_sha1};
    CorvaneLauncherCHost h{};
    h.platform_name = "SUPER NINTENDO";
    h.rom_sha1 = sha1_list;
    h.rom_sha1_count = 1;
    h.rom_patch_supported = 1;
    // The trailing slash is deliberate: the prepared path must not gain a second separator after
    // it.
    std::string cache = (t.path / "cache").string() + "/";
    h.rom_patch_cache_folder = cache.c_str();
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &h, (t.path / "game.sfc").c_str());
    ASSERT_EQ(m->rom_status, kRomVerified);

    launcher_toggle_rom_patch(m.get());
    EXPECT_STREQ(m->patch_message, "Select a patch file first.");
    EXPECT_EQ(m->settings.rom_patch_enabled, 0);

    launcher_set_rom_patch(m.get(), (t.path / "other.bps").c_str());
    EXPECT_EQ(launcher_prepare_patched_rom(m.get()), 0);
    EXPECT_STREQ(m->patch_message, "Patch rejected: wrong source, invalid data, or checksum failure.");
    // A rejected patch must leave nothing behind, not even a partly written image that a later
    // start could take for a finished one.
    EXPECT_TRUE(fs::is_empty(t.path / "cache"));

    launcher_set_rom_patch(m.get(), (t.path / "fix.bps").c_str());
    ASSERT_EQ(launcher_prepare_patched_rom(m.get()), 1);
    EXPECT_STREQ(m->patch_message, "Patch prepared and checksum-verified.");
    std::vector<uint8_t> patch_bytes = read_all(t.path / "fix.bps");
    char patch_sha1[41];
    sha1_digest(patch_bytes.data(), patch_bytes.size(), d);
    sha1_to_hex(d, patch_sha1);
    // The name joins the digests of source and patch, so a different ROM or patch gets its own
    // cache file and cannot pick up another pair's result.
    std::string expected_name = cache + src_sha1 + "-" + patch_sha1 + ".sfc";
    EXPECT_EQ(std::string(m->prepared_rom_path), expected_name) << "no doubled separator";
    EXPECT_EQ(read_all(expected_name), target);
    EXPECT_EQ(std::string(m->settings.patch_source_rom_path), (t.path / "game.sfc").string());
    char crc[9];
    // Padded to eight lower-case digits, because the stored checksum is compared as text and a
    // leading zero must not be lost.
    std::snprintf(crc, sizeof crc, "%08x", crc32_compute(target.data(), target.size()));
    EXPECT_STREQ(m->settings.patched_rom_crc32, crc);
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path / "cache"), fs::directory_iterator()), 1)
        << "no temporary file left";
    EXPECT_EQ(std::string(launcher_launch_rom_path(m.get())), expected_name);
    EXPECT_EQ(read_all(t.path / "game.sfc"), src) << "the player's image is never changed";

    // An expected patched SHA-1 that differs stops PLAY and keeps the previous preparation.
    const char* wrong_release = "0000000000000000000000000000000000000000";
    // 40 digits and the terminator fill the 41-byte field. The digest of the target image differs
    // from it, so the preparation has to stop.
    launcher_copy_text(m->rom_patch_expected_sha1, 41, wrong_release);
    EXPECT_EQ(launcher_prepare_patched_rom(m.get()), 0);
    EXPECT_STREQ(m->patch_message, "This executable was built for a different patch release.");
    // The refusal must not clear the path prepared before, which still names a complete, checked
    // file.
    EXPECT_EQ(std::string(m->prepared_rom_path), expected_name);
}

// The name must match in full but in any letter case: the SP name is not taken as gba. An unknown
// name falls back to psx if the host needs a BIOS, else to snes. A player count of 0 means the
// default of 2, -3 becomes 1 and 12 becomes 8, while the handheld rows allow one player.
TEST(PlatformProfiles, ChoiceByNameAndPlayerCaps) {
    struct Case {
        const char* name;
        int needs_bios;
        int players;
        const char* id;
        int expected_players;
    } cases[] = {
        {"game boy advance", 0, 4, "gba", 1}, {"GAME BOY ADVANCE SP", 0, 1, "snes", 1},
        {"Nintendo", 0, 0, "nes", 2},          {"PLAYSTATION", 0, 0, "psx", 2},
        {"whatever", 1, 12, "psx", 8},         {"whatever", 0, 12, "snes", 8},
        {"genesis", 0, -3, "genesis", 1},      {"GAME BOY", 0, 2, "gb", 1},
    };
    for (const Case& c : cases) {
        CorvaneLauncherCHost h{};
        h.platform_name = c.name;
        h.needs_bios = c.needs_bios;
        h.player_count = c.players;
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), nullptr, &h, nullptr);
        EXPECT_STREQ(m->platform_profile->short_id, c.id) << c.name;
        EXPECT_EQ(m->player_count, c.expected_players) << c.name;
    }
    auto m = std::make_unique<LauncherModel>();
    // Without any host the model must still start, with a placeholder title and default settings.
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    EXPECT_STREQ(m->platform_profile->short_id, "snes");
    EXPECT_STREQ(m->title, "Unknown Game");
    EXPECT_EQ(m->player_count, 2);
    EXPECT_EQ(m->settings.rewind_depth, 50);
    const LauncherPlatformProfile* n64 = launcher_platform_profile_by_id("n64");
    // The button grid has to be filled exactly, with no empty cell and no button left over.
    EXPECT_EQ(n64->grid_rows * n64->grid_columns, n64->button_count);
}

// Ids match in any letter case but only as a whole: GBA finds its theme, while cdix does not fall
// under cdi. An id without a theme of its own, or a null one, gets the default.
TEST(Themes, ChosenByShortId) {
    struct Case {
        const char* id;
        int theme;
    } cases[] = {{"gb", kThemeGb},   {"gbc", kThemeGbc},       {"GBA", kThemeGba}, {"snes", kThemeDefault},
                 {"sms", kThemeDefault}, {"cdi", kThemeCdi},   {"cdix", kThemeDefault}, {"ps2", kThemePlayStation},
                 {"genesis", kThemeGenesis}, {"n64", kThemeN64}, {nullptr, kThemeDefault}};
    for (const Case& c : cases) EXPECT_EQ(launcher_theme_id_for_platform(c.id), c.theme) << (c.id ? c.id : "null");
    LauncherTheme th;
    launcher_build_theme(kThemeGba, &th);
    // Colours are stored as fractions, so the byte 0x76, which is 118, is expected as 118 / 255,
    // about 0.463.
    EXPECT_FLOAT_EQ(th.colours[7][0], float(0x76) / 255.0f);
    EXPECT_EQ(th.scanline_flag, 0);
    launcher_build_theme(kThemeNes, &th);
    EXPECT_EQ(th.scanline_flag, 1);
    EXPECT_FLOAT_EQ(th.metrics[7], 18.0f);
}

// Saved options may come from a host with other features, so the start brings each into what this
// one allows. For example, a rewind interval of 30 is cut to 15, a dead zone of 37 becomes 35, a
// cell count of 0 becomes 8, and patching is turned off as no patch is selected.
TEST(ModelInit, SettingsAreRepairedAsTheHostAllows) {
    auto opts = std::make_unique<LauncherOptions>();
    std::memset(opts.get(), 0, sizeof *opts);
    opts->rewind_interval = 30;
    opts->rom_patch_enabled = 1;
    opts->match.valid = 1;
    opts->vsync = 4;
    opts->presentation_target = 100;
    opts->deadzone[0] = 37;
    opts->deadzone[1] = 80;
    opts->cell_count = 0;
    // An arbitrary value in bytes the model has no name for. It must come through unchanged, or
    // saving would destroy data that belongs to someone else.
    opts->carried[7] = 0x5A;
    CorvaneLauncherCHost h{};
    h.platform_name = "SEGA GENESIS";
    h.vsync_available = 1;
    h.frame_interpolation_available = 1;
    h.coarse_deadzone = 1;
    h.rom_patch_supported = 1;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), opts.get(), &h, nullptr);
    EXPECT_EQ(m->settings.rewind_interval, 15);
    EXPECT_EQ(m->settings.rom_patch_enabled, 0);
    EXPECT_EQ(m->settings.match.valid, 0);
    EXPECT_EQ(m->settings.vsync, 1);
    EXPECT_EQ(m->settings.presentation_target, 0);
    EXPECT_EQ(m->settings.deadzone[0], 35);
    EXPECT_EQ(m->settings.deadzone[1], 35);
    EXPECT_EQ(m->settings.cell_count, 8);
    EXPECT_EQ(m->settings.carried[7], 0x5A) << "unnamed bytes are carried";
    // vsync mode 4 depends on this feature. Without it the value fell back to 1; now it is kept.
    // The interval of 8 shows that a value already in range is left alone. The same model is
    // started a second time, so the earlier repairs must not persist.
    h.vrr_available = 1;
    opts->rewind_interval = 8;
    launcher_model_init(m.get(), opts.get(), &h, nullptr);
    EXPECT_EQ(m->settings.vsync, 4);
    EXPECT_EQ(m->settings.rewind_interval, 8);
}

// ---- The entry with a fake window and a scripted loop ---------------------------------------
namespace {
// The script for the fake window, shared by the tests that open it. Each test sets action, open
// result and close request itself, as the values of the last test would otherwise remain.
int g_script_action = 1;
int g_open_ok = 1;
int g_close_request = 0;
// Zero leaves the width alone; any other value makes the loop act as if the player had resized the
// window.
int g_window_w = 0;
int fake_open(LauncherPlatform* p, const char*, int w, int h) {
    p->logical_width = w;
    p->logical_height = h;
    return g_open_ok;
}
// Takes the place of the real event loop. It makes one visible edit, volume 42, and returns the
// scripted action at once, so a test can see whether the edit reached the caller's options.
int scripted_loop(LauncherPlatform* p, LauncherModel* m, const LauncherTheme*) {
    m->settings.volume = 42;
    m->close_request = g_close_request;
    if (g_window_w) p->logical_width = g_window_w;
    if (g_script_action == 3) launcher_copy_text(m->build_output_path, 512, "/builds/out/game");
    return g_script_action;
}
// Installs the fake window for one scope. The destructor passes null to remove the hooks even when
// an assertion ends the test early.
struct FakeShell {
    FakeShell() {
        LauncherShellHooks hooks{};
        hooks.open_window = fake_open;
        hooks.backend_run = scripted_loop;
        launcher_set_shell_hooks(&hooks);
    }
    ~FakeShell() { launcher_set_shell_hooks(nullptr); }
};
}  // namespace

// Actions 1, 2, 0 and 3 give results 0, 1, 1 and 3 and commit the edited settings. A close request
// gives 4 and a window that fails to open gives 2; in both cases the caller's volume must stay at
// 7.
TEST(LauncherEntry, ResultsCommitAndWindowSize) {
    TempDir t;
    FakeShell shell;
    GbaHost g;
    std::string cfg = (t.path / "config.ini").string();
    g.host.config_path = cfg.c_str();
    struct Case {
        int action, open_ok, close_request, result, committed;
    } cases[] = {{1, 1, 0, 0, 1}, {2, 1, 0, 1, 1}, {0, 1, 0, 1, 1}, {3, 1, 0, 3, 1}, {1, 1, 1, 4, 0}, {1, 0, 0, 2, 0}};
    for (const Case& c : cases) {
        g_script_action = c.action;
        g_open_ok = c.open_ok;
        g_close_request = c.close_request;
        auto opts = std::make_unique<LauncherOptions>();
        std::memset(opts.get(), 0, sizeof *opts);
        opts->volume = 7;
        opts->match.valid = 1;
        char out[1024] = "unchanged";
        int r = hux_run_window("T", opts.get(), &g.host, nullptr, VANTOR_DEMO_ROM, out, sizeof out);
        EXPECT_EQ(r, c.result) << c.action;
        EXPECT_EQ(opts->volume, c.committed ? 42 : 7) << c.action;
        if (r == 1) {
            // Leaving without a start must also drop a match that was valid on entry, so that it
            // cannot be used by mistake later.
            EXPECT_EQ(opts->match.valid, 0);
        }
        if (r == 0 || r == 3) {
            EXPECT_STREQ(out, VANTOR_DEMO_ROM);
        }
        char extra[512];
        // The extra text belongs to result 3 alone. The row after it must report 0 again, which
        // shows that the build path is not left over from the earlier run.
        EXPECT_EQ(launcher_extra_result_text(extra, sizeof extra), r == 3 ? 1 : 0);
        if (r == 3) {
            EXPECT_STREQ(extra, "/builds/out/game");
        }
    }
    g_script_action = 2;
    g_open_ok = 1;
    g_close_request = 0;
    g_window_w = 1234;
    // Null options and a null output buffer of size 0 have to be accepted. The changed width must
    // still be saved beside the configuration file.
    hux_run_window("T", nullptr, &g.host, nullptr, nullptr, nullptr, 0);
    g_window_w = 0;
    std::ifstream in(t.path / "launcher-window.ini");
    // The extra parentheses around the first argument are needed: without them the line would
    // declare a function instead of a string.
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "# Launcher dimensions in logical UI units.\nlogical_width=1234\nlogical_height=880\n");
    int w, h;
    launcher_read_window_size((t.path / "launcher-window.ini").string(), &w, &h);
    EXPECT_EQ(w, 1234);
    write_text(t.path / "launcher-window.ini", "logical_width=199\nlogical_height=900\n");
    launcher_read_window_size((t.path / "launcher-window.ini").string(), &w, &h);
    // A width of 199 is refused, and the pair falls back together to 1100 by 880, although the
    // height of 900 would be valid by itself.
    EXPECT_EQ(w, 1100);
    EXPECT_EQ(h, 880);
}

// Zero means unusable. Surrounding blanks, line ends and a plus sign are accepted, but other
// trailing text is not. 16384 is the largest value taken, and a number too large for the integer
// type must give 0 instead of wrapping.
TEST(LauncherEntry, WindowDimensionParse) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {{"1200", 1200}, {"1200 ", 1200}, {"1200\r\n", 1200}, {"1200px", 0}, {"199", 0},
                 {"16384", 16384}, {"16385", 0}, {"", 0}, {" +300", 300}, {"99999999999999999999", 0}};
    for (const Case& c : cases) EXPECT_EQ(parse_window_dimension(c.text), c.value) << c.text;
    CorvaneLauncherCHost h{};
    // Mixes both separators on purpose: the folder ends at the last one of either kind, here the
    // backslash before config.ini.
    h.config_path = "dir\\sub/x\\config.ini";
    EXPECT_EQ(launcher_window_size_path(&h), "dir\\sub/x\\launcher-window.ini");
    h.config_path = "config.ini";
    EXPECT_EQ(launcher_window_size_path(&h), "launcher-window.ini");
    EXPECT_EQ(launcher_window_size_path(nullptr), "");
}

// ---- Netplay hand-off with a local fake host ----------------------------------------------
namespace {
// The state behind the netplay callbacks. It is global and not reset between steps, so each step
// of the test sets back what it changed before the next begins.
struct FakeNet {
    int refuse = 0;
    const char* refuse_text = "";
    int settle = 1;
    const char* last_error = nullptr;
    int commits = 0;
    std::string record;
};
FakeNet g_net;
// A non-zero return means the record was refused. The error buffer is filled only then, and it may
// be an empty text, for which the launcher has to supply its own reason.
int net_apply(void*, const char* record, char* error, int32_t cap) {
    g_net.record = record;
    if (g_net.refuse) std::snprintf(error, size_t(cap), "%s", g_net.refuse_text);
    return g_net.refuse;
}
// Returns 1 even when the match is not settled; the outcome is in m->valid. The slot and session
// are marks that let the test see the match arrive in the caller's options.
int net_settle(void*, CorvaneLauncherCMatch* m) {
    m->valid = g_net.settle;
    m->local_slot = 1;
    m->session = 77;
    return 1;
}
const char* net_last_error(void*) { return g_net.last_error; }
void net_commit(void*) { ++g_net.commits; }
int g_clear_result = 1;
int mods_clear(void*, const char*) { return g_clear_result; }

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
}  // namespace

// A hand-off reads the record, passes it to the game, settles the match, clears the mods and
// commits, and writes its outcome to a status file beside the record. Each failure below must
// return 1, give its own reason and leave the options alone.
TEST(NetplayHandoff, RecordsRefusalsSettleAndMods) {
    TempDir t;
    CorvaneLauncherCNetplayOps ops{};
    ops.apply_launch_record = net_apply;
    ops.settle_match = net_settle;
    ops.last_error = net_last_error;
    ops.commit_match = net_commit;
    CorvaneLauncherCModProvider mods{};
    mods.mod_catalog_clear_active = mods_clear;
    CorvaneLauncherCHost h{};
    h.netplay_ops = &ops;
    h.mod_provider = &mods;
    const fs::path rec = t.path / "rec";
    const std::string status_path = rec.string() + ".status";
    auto opts = std::make_unique<LauncherOptions>();
    std::memset(opts.get(), 0, sizeof *opts);
    char out[64];

    write_text(rec, "lobby=1");
    EXPECT_EQ(launcher_netplay_handoff(rec.c_str(), opts.get(), &h, "game.gba", out, sizeof out), 0);
    EXPECT_EQ(slurp(status_path), "{\"ok\":true}\n");
    EXPECT_EQ(opts->match.session, 77u);
    EXPECT_STREQ(out, "game.gba");
    EXPECT_EQ(g_net.commits, 1);
    EXPECT_EQ(g_net.record, "lobby=1");

    // Uses new zeroed options for each call, so a match left from the successful run cannot hide a
    // change made by a failing one.
    auto fails_with = [&](const std::string& why) {
        auto o = std::make_unique<LauncherOptions>();
        std::memset(o.get(), 0, sizeof *o);
        EXPECT_EQ(launcher_netplay_handoff(rec.c_str(), o.get(), &h, nullptr, nullptr, 0), 1);
        EXPECT_EQ(slurp(status_path), launcher_handoff_status_text(false, why.c_str()));
        EXPECT_EQ(o->match.valid, 0) << "the caller's options are untouched";
    };
    g_net.refuse = 1;
    fails_with("the game refused the launch record");
    g_net.refuse_text = "bad \"quote\" \\ and\ttab";
    fails_with("bad \"quote\" \\ and\ttab");
    // Written out in full because fails_with compares against the launcher's own formatter. Quotes
    // and backslashes are escaped and the tab becomes a space, so the file stays one line of valid
    // JSON.
    EXPECT_EQ(slurp(status_path), "{\"ok\":false,\"why\":\"bad \\\"quote\\\" \\\\ and tab\"}\n");
    g_net.refuse = 0;
    g_net.settle = 0;
    fails_with("the game could not settle the match");
    g_net.last_error = "peer left";
    fails_with("the game could not settle the match: peer left");
    g_net.settle = 1;
    g_clear_result = 0;
    fails_with("the game's mods could not be cleared for the match");
    g_clear_result = 1;

    write_text(rec, "");
    fails_with("the launch record " + rec.string() + " is empty or too large");
    // One byte over the limit of 4 MiB. The exact limit, 4194304, is tried below and must be
    // accepted.
    write_text(rec, std::string(4194305, 'x'));
    fails_with("the launch record " + rec.string() + " is empty or too large");
    write_text(rec, std::string(4194304, 'x'));
    EXPECT_EQ(launcher_netplay_handoff(rec.c_str(), opts.get(), &h, nullptr, nullptr, 0), 0);
    fs::remove(rec);
    fs::create_directory(rec);  // a folder has no size to read
    fails_with("the launch record " + rec.string() + " is empty or too large");
    fs::remove(rec);
    fails_with("cannot read the launch record " + rec.string());

    CorvaneLauncherCHost none{};
    EXPECT_EQ(launcher_netplay_handoff(rec.c_str(), opts.get(), &none, nullptr, nullptr, 0), 1);
    // The record is absent at this point too, so this text shows that a host without netplay
    // functions is reported before the record is read.
    EXPECT_EQ(slurp(status_path), "{\"ok\":false,\"why\":\"this build of the game cannot start a match it did not "
                                  "negotiate itself; update the game\"}\n");
}

TEST(NetplayHandoff, StatusTextEscapesAndRepairsUtf8) {
    // The complete sequence C3 A9 is kept. FF and the stray 80 are each replaced by EF BF BD, and
    // the cut-off sequence E2 82 gives two replacements, one for each byte.
    EXPECT_EQ(launcher_handoff_status_text(false, "caf\xC3\xA9 \xFF\x80 \xE2\x82"),
              "{\"ok\":false,\"why\":\"caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\"}\n");
    // The literal is split because a hex escape takes every hex digit that follows, so b would
    // become part of the character. The control character is expected as a space.
    EXPECT_EQ(launcher_handoff_status_text(false, "a\x01" "b"), "{\"ok\":false,\"why\":\"a b\"}\n");
}

TEST(NetplayHandoff, TheEnvironmentVariableIsConsumedOnce) {
    TempDir t;
    const fs::path rec = t.path / "rec";
    ::setenv("CORVANE_NETPLAY_LAUNCH", rec.c_str(), 1);
    FakeShell shell;
    g_script_action = 2;
    g_open_ok = 1;
    g_close_request = 0;
    EXPECT_EQ(hux_run_window("T", nullptr, nullptr, nullptr, nullptr, nullptr, 0), 1);
    // The result 1 could also come from the scripted window, so the status file is what proves
    // that the hand-off ran. The record was not created, so it is a failed one.
    EXPECT_TRUE(fs::exists(rec.string() + ".status"));
    // The variable is removed once used. Otherwise the next run in this process, or a child that
    // inherits the environment, would try the same hand-off again.
    EXPECT_EQ(std::getenv("CORVANE_NETPLAY_LAUNCH"), nullptr);
    EXPECT_EQ(hux_run_window("T", nullptr, nullptr, nullptr, nullptr, nullptr, 0), 1) << "the window this time";
    ::setenv("CORVANE_NETPLAY_LAUNCH", "", 1);
    EXPECT_EQ(hux_run_window("T", nullptr, nullptr, nullptr, nullptr, nullptr, 0), 1);
    ::unsetenv("CORVANE_NETPLAY_LAUNCH");
}

// An import replaces the target only after the new content is complete, and keeps the former
// content as a backup. A source that cannot be read returns 0 and must leave the target as it was.
TEST(Selection, ImportReplacesWithBackupAndLeavesNoTemporary) {
    TempDir t;
    write_text(t.path / "new.sav", "NEW");
    std::string target = (t.path / "game.sav").string();
    EXPECT_EQ(launcher_import_content((t.path / "new.sav").c_str(), target.c_str()), 1);
    EXPECT_EQ(slurp(target), "NEW");
    EXPECT_FALSE(fs::exists(target + ".bak")) << "no backup of a missing target";
    write_text(t.path / "newer.sav", "NEWER");
    write_text(target + ".import.tmp", "leftover");  // an old run's leftover does not block imports
    EXPECT_EQ(launcher_import_content((t.path / "newer.sav").c_str(), target.c_str()), 1);
    EXPECT_EQ(slurp(target), "NEWER");
    EXPECT_EQ(slurp(target + ".bak"), "NEW");
    EXPECT_EQ(launcher_import_content((t.path / "absent.sav").c_str(), target.c_str()), 0);
    EXPECT_EQ(slurp(target), "NEWER");
    int temporaries = 0;
    for (const auto& e : fs::directory_iterator(t.path)) {
        // Skips the leftover the test planted itself and counts any other temporary name, so a
        // file left by one of these imports would be found.
        if (e.path().filename().string().find(".import.") != std::string::npos &&
            e.path().filename() != "game.sav.import.tmp")
            ++temporaries;
    }
    EXPECT_EQ(temporaries, 0);
}

// The remembered path is used at a later start, so a file that fails verification must not be
// stored there, even if it was the last one picked.
TEST(Selection, CommitRemembersOnlyAVerifiedRom) {
    TempDir t;
    GbaHost g;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g.host, VANTOR_DEMO_ROM);
    launcher_model_commit(m.get(), nullptr);
    EXPECT_EQ(slurp(t.path / "rom.cfg"), fs::canonical(VANTOR_DEMO_ROM).string() + "\n");
    // Removed so that the second check depends on the second commit alone and not on the file
    // written by the first.
    fs::remove(t.path / "rom.cfg");
    write_text(t.path / "other.gba", "not the game");
    launcher_identify_rom(m.get(), (t.path / "other.gba").c_str());
    launcher_model_commit(m.get(), nullptr);
    EXPECT_FALSE(fs::exists(t.path / "rom.cfg"));
}
