// The test host's card service on real files: only sound card images open, requests built on an
// old revision are refused, Save keeps a verified backup and Save As never replaces a file; and
// the launcher's drafts rebuilt from the service's records.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pages/cards/card_draft.h"
#include "pages/cards/test_card_service.h"
#include "model/launcher_model.h"

#include "../support/test_files.h"
#include "online_test_support.h"

namespace fs = std::filesystem;
using vantor::test::TempDir;
using namespace vantor::launcher;
using namespace vantor::launcher::cards;

namespace {
// A file that is missing or cannot be opened reads as an empty vector, not as an error, so callers
// notice it only by comparing bytes or sizes.
std::vector<uint8_t> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// Existing contents are replaced. The stream is a temporary that closes at the end of the
// statement, so the bytes are in the file before the caller opens it again.
void spit(const fs::path& p, const std::vector<uint8_t>& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
// An empty card from the launcher's own writer, with a one-block save "BASLUS-00001GAME".
std::vector<uint8_t> card_with_save(const fs::path& where) {
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which this vector-returning
    // function cannot do.
    EXPECT_EQ(memcard_create_empty(where.c_str()), 0);
    std::vector<uint8_t> img = slurp(where);
    // A card frame is 128 bytes. Frame 0 is the card header, so entry 0 starts at offset 128; it
    // describes the first data block, at offset 8192.
    uint8_t* f = img.data() + 128;  // directory entry 0
    std::memset(f, 0, 128);
    // 0x51 marks the first block of a save that is in use.
    f[0] = 0x51;
    f[4] = 0x00;
    // The size is little-endian: bytes 00 20 00 00 give 0x2000, one block.
    f[5] = 0x20;  // 8192 bytes
    // 0xFFFF in the link field means that no further block follows.
    f[8] = f[9] = 0xFF;
    std::memcpy(f + 10, "BASLUS-00001GAME", 16);
    // Computed last, because it covers the bytes set above. Changing f after this line would make
    // the card fail the directory check, as the dir.mcd case below shows.
    f[127] = card_frame_check(f);
    uint8_t* b = img.data() + 8192;
    std::memset(b, 0, 8192);
    b[0] = 'S';
    b[1] = 'C';
    b[2] = 0x12;  // two icon frames
    b[3] = 1;
    // Shift-JIS: 82 60 and 82 61 are full-width A and B, then a plain x. The service is expected
    // to turn this into the plain title "ABx".
    const uint8_t title[] = {0x82, 0x60, 0x82, 0x61, 'x', 0};
    std::memcpy(b + 4, title, sizeof title);
    // The palette starts at 0x60 with two bytes per colour, so colour 1 is at 0x62. Its value
    // 0x001F sets the five low bits, which are red at full strength.
    b[0x62] = 0x1F;  // palette colour 1: red
    // Each byte holds two 4-bit pixels, so 0x11 is colour 1 twice and these 128 bytes make the
    // first 16x16 frame solid red. The second frame stays zero.
    std::memset(b + 128, 0x11, 128);
    spit(where, img);
    return img;
}
// Owns one service handle for the length of a test. t is declared before h because h's initializer
// calls through it, and members are initialized in the order of declaration.
struct Service {
    const CorvaneLauncherCCardService* t = test_card_service();
    void* h = t->create();
    ~Service() { t->destroy(h); }
    std::string error;
    // Sends one request and keeps the service's text in error. With revision at -1 the card's
    // current revision is looked up and sent, so the request is up to date; a value of 0 or more
    // is sent as it stands, which is how the tests send an old one. The request is marked
    // confirmed in either case.
    int run(int op, int card, const std::string& path = {}, uint64_t save = 0, int target = 0, int64_t revision = -1) {
        CorvaneLauncherCCardRequest r{};
        r.op = op;
        r.card = card;
        r.target = target;
        r.confirmed = 1;
        r.save = save;
        const CorvaneLauncherCCardInfo* info = t->get_card(h, card);
        r.revision = revision >= 0 ? uint64_t(revision) : info->revision;
        r.path = path.c_str();
        // Zeroed, so error becomes empty when execute writes no text.
        char buf[1024] = {};
        const int ok = t->execute(h, &r, buf, sizeof buf);
        error = buf;
        return ok;
    }
    const CorvaneLauncherCCardInfo* card(int i) { return t->get_card(h, i); }
};
}  // namespace

TEST(CardService, RefusesFilesThatAreNotSoundCards) {
    TempDir t;
    Service s;
    ASSERT_EQ(s.t->version, 1u);
    const fs::path good = t.path / "a.mcd";
    std::vector<uint8_t> img = card_with_save(good);
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    // Each copy differs from the good card in one way: one byte short, one byte long, a wrong
    // magic letter, a flipped header check byte, or a changed directory entry.
    std::vector<uint8_t> shorter(img.begin(), img.end() - 1), longer = img, magic = img, check = img, dir = img;
    longer.push_back(0);
    // The header's check byte no longer fits either, yet the expected reason is the "not an image"
    // one: the magic is judged before the check bytes.
    magic[1] = 'D';
    check[127] ^= 1;
    // The size byte goes from 0x20 to 0x60, so the entry now claims 0x6000 = 24576 bytes while its
    // check byte still fits the old value.
    dir[128 + 5] ^= 0x40;  // a directory byte without its check byte following
    const Row rows[] = {
        {"short.mcd", shorter, "Not a PS1 memory card image"},   {"long.mcd", longer, "Not a PS1 memory card image"},
        {"magic.mcd", magic, "Not a PS1 memory card image"},     {"check.mcd", check, "The card's header or directory check bytes"},
        {"dir.mcd", dir, "The card's header or directory check bytes"},
        {"empty.mcd", {}, "Not a PS1 memory card image"},
    };
    for (const Row& r : rows) {
        spit(t.path / r.name, r.bytes);
        EXPECT_EQ(s.run(kCardOpen, 0, (t.path / r.name).string()), 0) << r.name;
        // rfind with position 0 can match only at the start, so this tests for a prefix and leaves
        // the rest of the message free.
        EXPECT_EQ(s.error.rfind(r.reason, 0), 0u) << r.name << ": " << s.error;
        EXPECT_EQ(s.card(0)->loaded, 0u);
    }
    EXPECT_EQ(s.run(kCardOpen, 0, (t.path / "missing.mcd").string()), 0);
    EXPECT_EQ(s.error.rfind("The card file does not exist", 0), 0u) << s.error;
    // The same service and slot are used after seven refusals, so a failed open must not keep a
    // later one from working.
    ASSERT_EQ(s.run(kCardOpen, 0, good.string()), 1) << s.error;
    const CorvaneLauncherCCardInfo* c = s.card(0);
    EXPECT_EQ(c->loaded, 1u);
    EXPECT_EQ(c->valid, 1u);
    EXPECT_EQ(c->structure_ok, 1u);
    EXPECT_EQ(c->dirty, 0u);
    // A card has 15 data blocks and the save takes one. In block_use, bit 0 stands for the first
    // of them.
    EXPECT_EQ(c->free_blocks, 14);
    EXPECT_EQ(c->block_use, 1u);
    // Fatal, because the lines below read saves[0].
    ASSERT_EQ(c->save_count, 1u);
    EXPECT_STREQ(c->saves[0].file_name, "BASLUS-00001GAME");
    EXPECT_STREQ(c->saves[0].title, "ABx");
    EXPECT_STREQ(c->saves[0].region, "North America");
    EXPECT_EQ(c->saves[0].icon_frame_count, 2u);
    // Pixel 0 has colour 1. Its five red bits widen to 0xFF in the lowest byte, and the top byte
    // is full alpha.
    EXPECT_EQ(c->saves[0].icon_frames[0][0], 0xFF0000FFu);
}

TEST(CardService, CopyDeleteExportImportWithRevisions) {
    TempDir t;
    Service s;
    card_with_save(t.path / "a.mcd");
    ASSERT_EQ(memcard_create_empty((t.path / "b.mcd").c_str()), 0);
    ASSERT_EQ(s.run(kCardOpen, 0, (t.path / "a.mcd").string()), 1);
    ASSERT_EQ(s.run(kCardOpen, 1, (t.path / "b.mcd").string()), 1);
    // Noted before the deletion below, to play a request that was prepared while the save was
    // still there.
    const uint64_t chosen_at = s.card(0)->revision;
    // Copies save 0 of card 0 to target card 1. It changes only the draft of card 1, which is then
    // dirty; b.mcd itself is not written.
    ASSERT_EQ(s.run(kCardCopySave, 0, {}, 0, 1), 1) << s.error;
    EXPECT_EQ(s.card(1)->save_count, 1u);
    EXPECT_EQ(s.card(1)->dirty, 1u);
    EXPECT_EQ(s.run(kCardCopySave, 0, {}, 0, 1), 0) << "the same name twice";
    EXPECT_NE(s.error.find("already on that card"), std::string::npos);
    ASSERT_EQ(s.run(kCardExportSave, 0, (t.path / "one.mcs").string()), 1) << s.error;
    // A .mcs file is the 128-byte directory entry followed by the save's blocks, here one.
    EXPECT_EQ(fs::file_size(t.path / "one.mcs"), 128u + 8192u);
    ASSERT_EQ(s.run(kCardDeleteSave, 0), 1);
    EXPECT_EQ(s.card(0)->save_count, 0u);
    EXPECT_EQ(s.run(kCardExportSave, 0, (t.path / "two.mcs").string(), 0, 0, int64_t(chosen_at)), 0)
        << "a request built on an older draft is refused";
    EXPECT_EQ(s.run(kCardDeleteSave, 0, {}, 0, 0, int64_t(chosen_at)), 0);
    ASSERT_EQ(s.run(kCardImportSave, 0, (t.path / "one.mcs").string()), 1) << s.error;
    EXPECT_EQ(s.card(0)->save_count, 1u);
    // As long as a genuine one-block export, so the length alone gives no ground for refusal; the
    // zeroed content has to.
    std::vector<uint8_t> junk(128 + 8192, 0);
    spit(t.path / "junk.mcs", junk);
    EXPECT_EQ(s.run(kCardImportSave, 1, (t.path / "junk.mcs").string()), 0);
    EXPECT_EQ(s.error, "Not a PS1 single save (.mcs) file.");
    // Discard goes back to what the file holds. The copy was never saved, so card 1 is empty
    // again.
    ASSERT_EQ(s.run(kCardDiscard, 1), 1);
    EXPECT_EQ(s.card(1)->dirty, 0u);
    EXPECT_EQ(s.card(1)->save_count, 0u);
}

TEST(CardService, SaveBacksUpAndSaveAsNeverReplaces) {
    TempDir t;
    Service s;
    const fs::path a = t.path / "a.mcd";
    const std::vector<uint8_t> before = card_with_save(a);
    ASSERT_EQ(s.run(kCardOpen, 0, a.string()), 1);
    ASSERT_EQ(s.run(kCardDeleteSave, 0), 1);
    const uint64_t rev = s.card(0)->revision;
    // rev must be at least 1 here: with 0, rev - 1 would arrive in run as -1, which means the
    // current revision.
    EXPECT_EQ(s.run(kCardSave, 0, {}, 0, 0, int64_t(rev - 1)), 0) << "stale";
    EXPECT_EQ(slurp(a), before);
    ASSERT_EQ(s.run(kCardSave, 0), 1) << s.error;
    EXPECT_EQ(slurp(a.string() + ".bak"), before) << "without a backup folder the old card stays beside it";
    EXPECT_EQ(s.card(0)->save_count, 0u);
    EXPECT_EQ(s.card(0)->dirty, 0u);
    EXPECT_EQ(slurp(a).size(), kCardBytes);
    fs::create_directory(t.path / "backups");
    // A folder that does not exist is refused.
    EXPECT_EQ(s.run(kCardSetPrimaryBackup, 0, (t.path / "nope").string()), 0);
    ASSERT_EQ(s.run(kCardSetPrimaryBackup, 0, (t.path / "backups").string()), 1);
    EXPECT_EQ(std::string(s.t->backup_folder(s.h, 0)), (t.path / "backups").string());
    // The card as the first save left it, which is what the next save has to back up.
    const std::vector<uint8_t> saved = slurp(a);
    // An import without a path is refused, so the draft stays clean. The save after it is still
    // carried out and still makes a backup.
    ASSERT_EQ(s.run(kCardImportSave, 0, {}), 0);
    ASSERT_EQ(s.run(kCardSave, 0), 1);
    // Counting the entries shows that one save leaves one backup and no stray file; the .bak from
    // the earlier save lies outside this folder.
    int backups = 0;
    for (auto& e : fs::directory_iterator(t.path / "backups")) {
        ++backups;
        EXPECT_EQ(slurp(e.path()), saved);
    }
    EXPECT_EQ(backups, 1);

    const fs::path taken = t.path / "taken.mcd";
    spit(taken, {'k', 'e', 'e', 'p'});
    EXPECT_EQ(s.run(kCardSaveAs, 0, taken.string()), 0);
    EXPECT_NE(s.error.find("never replaces"), std::string::npos) << s.error;
    EXPECT_EQ(slurp(taken), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    ASSERT_EQ(s.run(kCardSaveAs, 0, (t.path / "new.mcd").string()), 1) << s.error;
    // The draft had no unsaved change, so the new file equals a.mcd byte for byte. From here on
    // the draft belongs to new.mcd, as the path below shows.
    EXPECT_EQ(slurp(t.path / "new.mcd"), slurp(a));
    EXPECT_STREQ(s.card(0)->path, (t.path / "new.mcd").c_str());
    for (auto& e : fs::directory_iterator(t.path))
        EXPECT_EQ(e.path().filename().string().rfind(".card-new", 0), std::string::npos) << "no temp file left";

    // A card whose file can no longer be written (its folder has become a regular file, which
    // stops root too) is not saved, and nothing is written in the folder's new place.
    fs::create_directory(t.path / "gone");
    fs::copy_file(a, t.path / "gone" / "c.mcd");
    Service ro;
    ASSERT_EQ(ro.run(kCardOpen, 0, (t.path / "gone" / "c.mcd").string()), 1);
    // Writable when opened; the folder is replaced only afterwards, so the save itself has to find
    // out that the path no longer works.
    EXPECT_EQ(ro.card(0)->writable, 1u);
    fs::rename(t.path / "gone", t.path / "moved");
    spit(t.path / "gone", {'f'});
    EXPECT_EQ(ro.run(kCardSave, 0), 0);
    EXPECT_EQ(ro.error, "The card file cannot be written.");
    EXPECT_EQ(slurp(t.path / "gone"), (std::vector<uint8_t>{'f'}));
    EXPECT_EQ(slurp(t.path / "moved" / "c.mcd"), slurp(a));
}

TEST(CardDraftRebuild, CopiesTheRecordAndKeepsAValidSelection) {
    // Zeroed, so the texts not set below are null pointers.
    CorvaneLauncherCCardSave saves[2]{};
    saves[0].title = "First";
    saves[0].block_count = 2;
    saves[0].icon_frame_count = 7;  // at most 3 are taken
    saves[0].icon_frames[2][5] = 0xFF123456u;
    saves[1].file_name = "BESLES-1";
    CorvaneLauncherCCardInfo info{};
    info.path = "/cards/a.mcd";
    info.note = "note line";
    info.loaded = info.valid = info.structure_ok = info.dirty = 1;
    // Bits 0, 1 and 15 are set. The 15 blocks use bits 0 to 14, so two blocks count as used.
    info.block_use = 0x8003;  // bit 15 is not a block
    info.revision = 9;
    info.save_count = 2;
    info.saves = saves;
    CardDraft d;
    // Set before the rebuild: index 1 is valid for two saves and is kept, but out of range once
    // save_count drops to 1. The writable field stays 0, hence the read-only draft.
    d.selected = 1;
    rebuild_card_draft(&d, &info);
    EXPECT_EQ(d.path, fs::path("/cards/a.mcd"));
    EXPECT_TRUE(d.read_only);
    EXPECT_EQ(d.notes, std::vector<std::string>{"note line"});
    EXPECT_TRUE(d.block_used[0] && d.block_used[1]);
    EXPECT_EQ(std::count(d.block_used.begin(), d.block_used.end(), true), 2);
    ASSERT_EQ(d.saves.size(), 2u);
    EXPECT_EQ(d.saves[0].title, "First");
    EXPECT_EQ(d.saves[0].file_name, "") << "null texts read as empty";
    EXPECT_EQ(d.saves[0].icon_frames.size(), 3u);
    EXPECT_EQ(d.saves[0].icon_frames[2][5], 0xFF123456u);
    EXPECT_EQ(d.selected, 1);
    info.save_count = 1;
    rebuild_card_draft(&d, &info);
    EXPECT_EQ(d.selected, -1) << "a selection beyond the list is dropped";
    rebuild_card_draft(&d, nullptr);
    EXPECT_EQ(d.revision, 9u) << "a null record leaves the draft as it was";
}

namespace {
CardFileDialogSetup g_setup;
bool g_accept = false;
unsigned g_code = 0;
// Stands in for the system's file dialog. It writes to chosen only when it accepts, so a cancel
// leaves the caller's string alone.
bool dialog(const CardFileDialogSetup& setup, std::string* chosen) {
    g_setup = setup;
    if (g_accept) *chosen = "/tmp/picked.mcd";
    return g_accept;
}
// Stands in for the dialog's error code, which tells a cancel (0) from a failure (not 0) after the
// dialog returned false.
unsigned code() { return g_code; }
}  // namespace

TEST(CardDialogs, KindsStartFoldersAndFailures) {
    TempDir t;
    // The first value is the kind of dialog, the second the path to start from. An existing folder
    // becomes the start folder and suggests no file name.
    CardFileDialogSetup s = card_file_dialog_setup({1, t.path.string()});
    EXPECT_STREQ(s.title, "Save Card As");
    EXPECT_TRUE(s.save && s.confirm_overwrite);
    EXPECT_EQ(s.initial_folder, t.path.string());
    EXPECT_EQ(s.initial_name, "");
    // GAME.mcs does not exist. Its parent becomes the start folder and the full path the suggested
    // name.
    s = card_file_dialog_setup({2, (t.path / "GAME.mcs").string()});
    EXPECT_STREQ(s.title, "Export PS1 save");
    EXPECT_STREQ(s.filter_patterns, "*.mcs");
    EXPECT_EQ(s.initial_folder, t.path.string());
    EXPECT_EQ(s.initial_name, (t.path / "GAME.mcs").string());
    // 9 is no known kind and falls back to the Open Card dialog.
    s = card_file_dialog_setup({9, ""});
    EXPECT_STREQ(s.title, "Open Card");
    EXPECT_STREQ(s.filter_patterns, "*.mcd;*.mcr;*.mc;*.srm");
    EXPECT_TRUE(s.must_exist);
    EXPECT_STREQ(card_file_dialog_setup({3, ""}).title, "Import PS1 save");

    g_accept = false;
    g_code = 0;
    CardFileDialogResult r = pick_memory_card_file({0, ""}, dialog, code);
    EXPECT_TRUE(r.path.empty() && r.error.empty()) << "a cancel changes nothing";
    g_code = 12;
    r = pick_memory_card_file({0, ""}, dialog, code);
    EXPECT_EQ(r.error, "The file dialog failed (code 12). No card was changed.");
    // g_code is still 12, but an accepted dialog counts as success and the code has no effect.
    g_accept = true;
    r = pick_memory_card_file({0, ""}, dialog, code);
    EXPECT_EQ(r.path, "/tmp/picked.mcd");
    EXPECT_TRUE(r.error.empty());
}

#include "pages/cards/card_manager.h"


TEST(CardManagerFlow, OpensSlotsRefusesStaleConfirmationsAndAsksBeforeClosing) {
    TempDir t;
    card_with_save(t.path / "a.mcd");
    // 100 bytes is far below the size of a card, so slot 1 starts with a file that has to be
    // refused.
    spit(t.path / "bad.mcd", std::vector<uint8_t>(100, 1));
    auto m = online_test::new_model();
    std::snprintf(m->settings.memory_card_path[0], 512, "%s", (t.path / "a.mcd").c_str());
    std::snprintf(m->settings.memory_card_path[1], 512, "%s", (t.path / "bad.mcd").c_str());
    CardManager mgr;
    // A copy of the function table, so replacing create does not touch the shared service used
    // further down.
    CorvaneLauncherCCardService broken = *test_card_service();
    broken.create = []() -> void* { return nullptr; };
    EXPECT_FALSE(mgr.open(m.get(), &broken));
    EXPECT_EQ(mgr.status(), "Cannot create card service");
    // The manager can be opened after a failed attempt. One bad card does not fail the opening:
    // its slot keeps the path and the reason, and the other slot is loaded.
    ASSERT_TRUE(mgr.open(m.get(), test_card_service()));
    EXPECT_TRUE(mgr.draft(0).loaded);
    EXPECT_FALSE(mgr.draft(1).loaded);
    EXPECT_EQ(mgr.draft(1).unavailable.rfind("Not a PS1 memory card image", 0), 0u) << mgr.draft(1).unavailable;
    EXPECT_EQ(mgr.draft(1).path, t.path / "bad.mcd");

    // Card 2 gets a fresh card; a copy lands there; a confirmation opened before it is stale.
    ASSERT_EQ(memcard_create_empty((t.path / "b.mcd").c_str()), 0);
    ASSERT_TRUE(mgr.execute(0, 1, 0, 0, -1, (t.path / "b.mcd").string()));
    // Taken before the copy, as a confirmation box opened at this moment would hold it. The copy
    // changes the draft, so this number is out of date at confirm_save.
    const uint64_t opened_at = mgr.draft(1).revision;
    mgr.draft(0).selected = 0;
    ASSERT_TRUE(mgr.copy_selected(0)) << mgr.status();
    EXPECT_EQ(mgr.status(), "Save copied to the other card draft. Use Save Card to write it.");
    const std::vector<uint8_t> b_before = slurp(t.path / "b.mcd");
    EXPECT_FALSE(mgr.confirm_save(1, {}, opened_at));
    EXPECT_EQ(mgr.status(), "Draft changed after confirmation was opened; review and save again.");
    EXPECT_EQ(slurp(t.path / "b.mcd"), b_before) << "nothing written";
    // A number the draft does not have, so the deletion is refused and the save is still there for
    // the valid one below.
    EXPECT_FALSE(mgr.confirm_delete(0, 0, mgr.draft(0).revision + 5));
    EXPECT_EQ(mgr.status(), "Save selection changed; select it again");

    // Now both drafts have unsaved changes: card 0 through this deletion, card 1 through the copy.
    ASSERT_TRUE(mgr.confirm_delete(0, 0, mgr.draft(0).revision));
    // request_close returns the index of a card with unsaved changes, lowest first here, or -1
    // once none is left and the manager has closed. Each card has to be saved or discarded before
    // the next call moves on.
    EXPECT_EQ(mgr.request_close(), 0) << "card 1 is asked about first";
    ASSERT_TRUE(mgr.discard(0));
    EXPECT_EQ(mgr.request_close(), 1);
    ASSERT_TRUE(mgr.confirm_save(1, {}, mgr.draft(1).revision)) << mgr.status();
    EXPECT_EQ(mgr.request_close(), -1);
    EXPECT_FALSE(mgr.is_open());
    // b_before is the empty card, read while the copied save existed only in the draft.
    EXPECT_EQ(slurp(t.path / "b.mcd.bak"), b_before) << "the card's old bytes are kept";
}
