// The memory-card pages in headless frames over the test host's card service on temporary
// files: the slot tiles (Browse, New never over a file, the grid), the manager button, and the
// Memory Card Manager (open with a bad card, copy by button and drag, .mcs export and import,
// delete with its confirmation, Save and Save As with backups, stale confirmations, unsaved
// drafts on close and quit, failed dialogs, backup folders).
#include <imgui_internal.h>

#include <algorithm>
#include <cstdlib>

#include "card_images.h"
#include "card_pages_support.h"
#include "shell/pages.h"

using namespace card_pages;
using namespace vantor::launcher;
namespace fs = std::filesystem;
using card_images::card_with_saves;
using card_images::read_file;

// Draws the memory-card slot tiles and the card manager in headless frames, finds recorded widgets
// by kind and label, and clicks them. Answers for the launcher's picker are queued in
// g_picker_answers before the click that uses them, while the manager's own file dialogs stay
// pending until the test runs them. Manager edits go into one draft per pane and reach a card file
// only through a save, so the tests compare both the drafts and the bytes on disk. Frames are
// drawn between an action and its check, because the record shows what was last drawn.
TEST(CardSlots, GridNamesAndUsedBlocks) {
    Env env(false);
    env.set_slot(0, "/cards/deep/alpha.mcd");
    env.model->memory_card_known[0] = 1;
    // Bit n stands for block n + 1. 0x8005 has bits 0, 2 and 15 set; the first two are counted and
    // bit 15 lies past the fifteen blocks, so the tile must read "2 / 15" and not 3.
    env.model->memory_card_blocks[0] = 0x8005;  // blocks 1 and 3; bit 15 is no block
    env.model->settings.memory_card_enabled[1] = 0;
    struct Row {
        float width;
        bool one_row;
        float tile_width;
    };
    // Two 300-pixel tiles and the 8-pixel gap need 608 pixels, so 920 holds them side by side. At
    // 250 not even one full tile fits: it shrinks to the available width and the second tile goes
    // to the next row.
    for (const Row& row : {Row{920, true, 300}, Row{250, false, 250}}) {
        // The first frame at a new width is thrown away and the second is measured, so that sizes
        // ImGui carries over from the previous frame have settled.
        env.frame(row.width);
        const auto r = env.frame(row.width);
        const UiRecordEntry* a = Env::find(r, "panel", "mcc0");
        const UiRecordEntry* b = Env::find(r, "panel", "mcc1");
        ASSERT_TRUE(a && b) << row.width;
        EXPECT_NEAR(a->x1 - a->x0, row.tile_width, 1) << row.width;
        if (row.one_row) {
            EXPECT_NEAR(a->y0, b->y0, 1);
            EXPECT_NEAR(b->x0 - a->x1, 8, 1) << "item gap between tiles";
        } else {
            EXPECT_NEAR(a->x0, b->x0, 1);
            EXPECT_GE(b->y0 - a->y1, 8 - 1) << "rows split by an 8-pixel gap";
        }
        EXPECT_TRUE(Env::has_text(r, "alpha.mcd"));
        EXPECT_TRUE(Env::has_text(r, "Memory Card 2")) << "an empty path falls back to the slot's name";
        EXPECT_TRUE(Env::has_text(r, "2 / 15"));
        EXPECT_EQ(Env::find(r, "button", "Open Memory Card Manager"), nullptr) << "no card service, no manager";
    }
    // The last component of this path is empty, so the tile needs the same fallback as for an
    // empty path; otherwise it would show a blank name.
    env.set_slot(1, "/cards/ends/");
    EXPECT_TRUE(Env::has_text(env.frames(2), "Memory Card 2")) << "a path ending in a separator";
    // Enabled toggles through the model.
    env.frame();
    const auto r = env.frame();
    // The record keeps drawing order, so the first "Enabled" checkbox belongs to slot 1, and the
    // !box test stops slot 2's from replacing it. The click lands six pixels in from the left edge
    // at mid height.
    const UiRecordEntry* box = nullptr;
    for (const auto& e : r)
        if (e.kind == "checkbox" && e.label == "Enabled" && !box) box = &e;
    ASSERT_NE(box, nullptr);
    env.click_at(box->x0 + 6, (box->y0 + box->y1) / 2);
    EXPECT_EQ(env.model->settings.memory_card_enabled[0], 0);
}

TEST(CardSlots, BrowseAndNewNeverOverAFile) {
    Env env(false);  // the buttons pressed are slot 2's, drawn last
    const fs::path picked = env.dir.path / "picked.mcd";
    card_with_saves(picked, 1);
    // The answer must be queued before the click, because the picker is called and its answer
    // stored in the slot during the button press itself.
    g_picker_answers = {picked.string()};
    ASSERT_TRUE(env.button("Browse"));
    ASSERT_FALSE(g_picker_calls.empty());
    EXPECT_EQ(g_picker_calls.back().kind, 0);
    EXPECT_EQ(g_picker_calls.back().title, "Select memory card image");
    EXPECT_EQ(g_picker_calls.back().filter, "PS1 memory card (.mcd .mcr .mc)");
    EXPECT_EQ(g_picker_calls.back().patterns, (std::vector<std::string>{"*.mcd", "*.mcr", "*.mc"}));
    EXPECT_STREQ(env.model->settings.memory_card_path[1], picked.c_str());

    const fs::path fresh = env.dir.path / "fresh.mcd";
    g_picker_answers = {fresh.string()};
    ASSERT_TRUE(env.button("New"));
    // Browse makes a kind 0 call and New a kind 1 call, so the kind tells whether the picker was
    // asked for an existing file or for a new name.
    EXPECT_EQ(g_picker_calls.back().kind, 1);
    EXPECT_EQ(g_picker_calls.back().title, "Create new memory card");
    EXPECT_EQ(g_picker_calls.back().filter, "PS1 memory card (.mcd)");
    EXPECT_STREQ(env.model->settings.memory_card_path[1], fresh.c_str());
    const std::vector<uint8_t> made = read_file(fresh);
    ASSERT_EQ(made.size(), cards::kCardBytes);
    EXPECT_TRUE(cards::card_image_problem(made).empty()) << "the new card opens as a sound card";
    // The header frame of a PS1 card starts with "MC", is otherwise zero, and ends with the XOR of
    // its first 127 bytes: 0x4D ^ 0x43 = 0x0E at offset 127.
    EXPECT_EQ(made[0], 'M');
    EXPECT_EQ(made[127], 0x0E);
    // Offset 8064 is 63 x 128, the last 128-byte frame of block 0, and it must repeat frame 0.
    // Offset 8192 checked below is the first byte of block 1, where save data begins.
    EXPECT_TRUE(std::equal(made.begin(), made.begin() + 128, made.begin() + 8064)) << "the write-test frame";
    EXPECT_EQ(made[8192], 0xFF);

    // New over an existing file writes nothing and keeps the slot as it was.
    const std::vector<uint8_t> before = read_file(picked);
    g_picker_answers = {picked.string()};
    ASSERT_TRUE(env.button("New"));
    EXPECT_EQ(read_file(picked), before);
    EXPECT_STREQ(env.model->settings.memory_card_path[1], fresh.c_str());
    g_picker_answers = {""};  // cancelled
    ASSERT_TRUE(env.button("Browse"));
    EXPECT_STREQ(env.model->settings.memory_card_path[1], fresh.c_str());
}

TEST(CardManagerButton, OnlyWithAServiceAndLockedWhileTheGameRuns) {
    {
        Env env(true);
        const auto r = env.frames(2);
        const UiRecordEntry* b = Env::find(r, "button", "Open Memory Card Manager");
        ASSERT_NE(b, nullptr);
        EXPECT_FALSE(b->disabled);
    }
    {
        Env env(true);
        // A running game leaves the button drawn but disabled, with a tooltip giving the reason,
        // so the test looks for a disabled entry and not for a missing one.
        env.model->host.game_running = 1;
        const auto r = env.frames(2);
        const UiRecordEntry* b = Env::find(r, "button", "Open Memory Card Manager");
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(b->disabled);
        EXPECT_EQ(b->tooltip, "Close the game before editing memory cards.");
    }
    // A table of another version is no service.
    CorvaneLauncherCCardService other = *cards::test_card_service();
    other.version = 2;
    CorvaneLauncherCCardHost host{&other, 0, 0, {}};
    launcher_set_card_host(&host);
    EXPECT_EQ(launcher_card_service(nullptr), nullptr);
    // The host is global state; clearing it keeps the rejected table from reaching later tests.
    launcher_set_card_host(nullptr);
}

TEST(CardHost, MemcardOfferState) {
    auto psx = shell_test::make_model("psx");
    auto gba = shell_test::make_model("gba");
    struct Row {
        LauncherModel* m;
        int enabled;
        const char* path;
        uint8_t limited, allowed;
        int expect;
    };
    // The gba model gives -1 even with an enabled card. On psx a disabled slot gives 0. The limit
    // matters only once a path is set: limited without allowed gives 0 for "/c/a.mcd" but still 1
    // for an empty path, and allowed lifts it.
    const Row rows[] = {
        {gba.get(), 1, "/c/a.mcd", 0, 0, -1}, {psx.get(), 0, "/c/a.mcd", 0, 0, 0}, {psx.get(), 1, "", 1, 0, 1},
        {psx.get(), 1, "/c/a.mcd", 0, 0, 1},  {psx.get(), 1, "/c/a.mcd", 1, 1, 1}, {psx.get(), 1, "/c/a.mcd", 1, 0, 0},
    };
    for (const Row& r : rows) {
        r.m->settings.memory_card_enabled[0] = r.enabled;
        std::snprintf(r.m->settings.memory_card_path[0], 512, "%s", r.path);
        CorvaneLauncherCCardHost host{nullptr, r.limited, r.allowed, {}};
        launcher_set_card_host(&host);
        EXPECT_EQ(memcard_offer_state(r.m), r.expect) << r.enabled << " '" << r.path << "' " << int(r.limited) << int(r.allowed);
    }
    launcher_set_card_host(nullptr);
}

namespace {
// Opens the manager through the saves tile with slot 1 and slot 2 as given.
void open_manager(Env& env, const fs::path& one, const fs::path& two) {
    if (!one.empty()) env.set_slot(0, one);
    if (!two.empty()) env.set_slot(1, two);
    ASSERT_TRUE(env.button("Open Memory Card Manager"));
    ASSERT_TRUE(card_manager_open());
    env.frames(2);
}
}  // namespace

TEST(CardManagerPage, OpensBothSlotsAndShowsABadCardAsUnavailable) {
    Env env;
    const fs::path a = env.dir.path / "a.mcd";
    card_with_saves(a, 2);
    // A run of 1000 'M' bytes starts with the right letter but is far shorter than kCardBytes, so
    // it cannot be a card image.
    const fs::path bad = env.dir.file("bad.mcd", std::string(1000, 'M'));
    open_manager(env, a, bad);
    const auto r = env.frames(2);
    // The last argument limits the search to one pane and counts from 0, while the titles count
    // from 1: pane 0 is "Memory Card 1".
    EXPECT_TRUE(Env::has_text(r, "Memory Card 1", 0));
    EXPECT_TRUE(Env::has_text(r, "a.mcd", 0));
    // Each save made by card_with_saves takes one block here, so two saves leave 15 - 2 = 13 free.
    EXPECT_TRUE(Env::has_text(r, "Valid card | 13 / 15 blocks free", 0));
    EXPECT_NE(Env::find(r, "save_row", "SAVE 1", 0), nullptr);
    EXPECT_NE(Env::find(r, "save_row", "SAVE 2", 0), nullptr);
    EXPECT_TRUE(Env::has_text(r, "bad.mcd", 1)) << "the pane still names the file";
    EXPECT_TRUE(Env::has_text(r, "Unavailable: Not a PS1 memory card image", 1));
    // rfind with position 0 compares only at the start of the string, so the status may carry more
    // text after the reason.
    EXPECT_EQ(env.status().rfind("Not a PS1 memory card image", 0), 0u) << env.status();
    // Nothing chosen yet: Export, Delete, copy and Details are disabled; Save Card too (clean).
    for (const char* label : {"Export", "Delete", "Copy to Card 2", "Details", "Save Card"}) {
        const UiRecordEntry* b = Env::find(r, "button", label, 0);
        ASSERT_NE(b, nullptr) << label;
        EXPECT_TRUE(b->disabled) << label;
    }
    // Choosing a save is what enables Export. Import does not depend on a selection but on a card
    // being loaded in its own pane, so it stays disabled in pane 2.
    ASSERT_TRUE(env.select("SAVE 2", 0));
    const auto after = env.frames(1);
    EXPECT_FALSE(Env::find(after, "button", "Export", 0)->disabled);
    EXPECT_TRUE(Env::find(after, "button", "Import", 1)->disabled) << "no card in pane 2";

    // Details shows the chosen save.
    ASSERT_TRUE(env.button("Details", 0));
    const auto details = env.frames(2);
    EXPECT_TRUE(Env::has_text(details, "SAVE 2"));
    ASSERT_TRUE(env.button("Close"));
    EXPECT_FALSE(card_manager_ui::state().details_open);
}

// A refused first card stays "Unavailable" while the second card opens after it.
TEST(CardManagerPage, ABadFirstCardStaysUnavailableWhenTheSecondOpens) {
    Env env;
    const fs::path bad = env.dir.file("bad.mcd", std::string(1000, 'M'));
    const fs::path b = env.dir.path / "b.mcd";
    card_with_saves(b, 1);
    open_manager(env, bad, b);
    const auto r = env.frames(2);
    EXPECT_TRUE(Env::has_text(r, "bad.mcd", 0)) << "the pane still names the file";
    EXPECT_TRUE(Env::has_text(r, "Unavailable: Not a PS1 memory card image", 0));
    EXPECT_NE(Env::find(r, "save_row", "SAVE 1", 1), nullptr);
}

TEST(CardManagerPage, CopyByButtonOpensTheOtherCardFirstAndByDrag) {
    Env env;
    const fs::path a = env.dir.path / "a.mcd", b = env.dir.path / "b.mcd";
    card_with_saves(a, 2);
    ASSERT_EQ(memcard_create_empty(b.c_str()), 0);
    // Pane 2 starts without a card, so the copy has no target yet and the Copy button must first
    // bring up the Open Card dialog for the other pane.
    open_manager(env, a, {});
    EXPECT_TRUE(Env::has_text(env.frames(1), "No card selected", 1));

    ASSERT_TRUE(env.select("SAVE 1", 0));
    ASSERT_TRUE(env.button("Copy to Card 2", 0));
    env.run_dialog("");  // cancelled: nothing copied
    ASSERT_FALSE(g_dialogs_seen.empty());
    EXPECT_STREQ(g_dialogs_seen.back().title, "Open Card");
    EXPECT_FALSE(card_manager_ui::draft(1).loaded);

    // The cancelled dialog also dropped the waiting copy, so the button is pressed again. This
    // time the chosen file is opened and the copy finishes in the same step, without another
    // press.
    ASSERT_TRUE(env.button("Copy to Card 2", 0));
    env.run_dialog(b.string());
    EXPECT_EQ(env.status(), "Save copied to the other card draft. Use Save Card to write it.");
    auto r = env.frames(1);
    EXPECT_NE(Env::find(r, "save_row", "SAVE 1", 1), nullptr);
    EXPECT_TRUE(Env::has_text(r, "Memory Card 2  * Unsaved changes", 1));
    EXPECT_EQ(read_file(b).size(), cards::kCardBytes);

    // The numbers are the source pane and the target pane. The drop takes the same path as the
    // button and gives the same status; pane 2 then holds SAVE 1 and SAVE 2.
    env.drag("SAVE 2", 0, 1);
    r = env.frames(1);
    EXPECT_NE(Env::find(r, "save_row", "SAVE 2", 1), nullptr) << env.status();
    EXPECT_EQ(env.status(), "Save copied to the other card draft. Use Save Card to write it.");
    EXPECT_EQ(card_manager_ui::draft(1).saves.size(), 2u);
    // A drop on its own pane goes to the service as a copy onto itself, which it refuses.
    env.drag("SAVE 1", 0, 0);
    EXPECT_NE(env.status().find("already on that card"), std::string::npos) << env.status();
    EXPECT_EQ(card_manager_ui::draft(0).saves.size(), 2u);
}

TEST(CardManagerPage, ExportImportDeleteSaveAndSaveAs) {
    Env env;
    const fs::path a = env.dir.path / "a.mcd", b = env.dir.path / "b.mcd";
    card_with_saves(a, 2);
    ASSERT_EQ(memcard_create_empty(b.c_str()), 0);
    // Taken before the manager touches the card, so that the backup written by Save Card can later
    // be compared byte for byte with the old contents.
    const std::vector<uint8_t> b_before = read_file(b);
    open_manager(env, a, b);

    ASSERT_TRUE(env.select("SAVE 1", 0));
    ASSERT_TRUE(env.button("Export", 0));
    const fs::path mcs = env.dir.path / "one.mcs";
    env.run_dialog(mcs.string());
    EXPECT_STREQ(g_dialogs_seen.back().title, "Export PS1 save");
    // The proposed name is built from the card's folder and the save's own file name with .mcs
    // added, not from the title shown in the row.
    EXPECT_EQ(g_dialogs_seen.back().initial_name, (env.dir.path / "BASLUS-00001GAME.mcs").string());
    EXPECT_EQ(env.status(), "MCS exported. No card changed and no backup created.");
    // A single-save file is the save's 128-byte directory frame followed by its data, here one
    // block of 8192 bytes, 8320 in all.
    EXPECT_EQ(fs::file_size(mcs), 128u + 8192u);

    // Importing the file just exported makes this a round trip: SAVE 1 must appear in pane 2 with
    // its title intact.
    ASSERT_TRUE(env.button("Import", 1));
    env.run_dialog(mcs.string());
    EXPECT_STREQ(g_dialogs_seen.back().title, "Import PS1 save");
    EXPECT_EQ(g_dialogs_seen.back().initial_folder, env.dir.path.string());
    EXPECT_EQ(env.status(), "Save imported into the draft. Use Save Card to write changes.");
    EXPECT_NE(Env::find(env.frames(1), "save_row", "SAVE 1", 1), nullptr);

    // Delete asks first; Cancel keeps the save.
    ASSERT_TRUE(env.select("SAVE 2", 0));
    ASSERT_TRUE(env.button("Delete", 0));
    auto r = env.frames(2);
    EXPECT_TRUE(Env::has_text(r, "Delete from Memory Card 1 draft?"));
    EXPECT_TRUE(Env::has_text(r, "SAVE 2\nBASLUS-00002GAME"));
    ASSERT_TRUE(env.button("Cancel"));
    EXPECT_EQ(card_manager_ui::draft(0).saves.size(), 2u);
    ASSERT_TRUE(env.button("Delete", 0));
    env.frames(2);
    ASSERT_TRUE(env.button("Delete"));  // the dialog's, drawn last
    EXPECT_EQ(env.status(), "Save removed from the draft. Use Save Card to write changes.");
    EXPECT_EQ(card_manager_ui::draft(0).saves.size(), 1u);
    EXPECT_EQ(read_file(a).size(), cards::kCardBytes);

    // Save Card on pane 2: confirmation, then a verified backup of the old card beside it.
    ASSERT_TRUE(env.button("Save Card", 1));
    r = env.frames(2);
    EXPECT_TRUE(Env::has_text(r, "Save Memory Card 2?"));
    EXPECT_TRUE(Env::has_text(r, b.string()));
    ASSERT_TRUE(env.button("Save"));
    EXPECT_EQ(env.status(), "Memory Card 2 saved. Backups verified.");
    EXPECT_EQ(read_file(b.string() + ".bak"), b_before) << "the backup holds the old card";
    EXPECT_NE(read_file(b), b_before);
    EXPECT_FALSE(card_manager_ui::draft(1).dirty);

    // Save Card As never replaces a file; a new name is written.
    const fs::path taken = env.dir.file("taken.mcd", "keep");
    ASSERT_TRUE(env.button("Save Card As", 0));
    env.run_dialog(taken.string());
    EXPECT_STREQ(g_dialogs_seen.back().title, "Save Card As");
    EXPECT_TRUE(Env::has_text(env.frames(2), taken.string()));
    ASSERT_TRUE(env.button("Save"));
    EXPECT_NE(env.status().find("never replaces"), std::string::npos) << env.status();
    EXPECT_EQ(read_file(taken), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    const fs::path fresh = env.dir.path / "fresh.mcd";
    // The refused attempt leaves the draft in place, so Save Card As can be tried again with
    // another name.
    ASSERT_TRUE(env.button("Save Card As", 0));
    env.run_dialog(fresh.string());
    ASSERT_TRUE(env.button("Save"));
    EXPECT_EQ(env.status(), "Memory Card 1 saved. Backups verified.");
    EXPECT_EQ(read_file(fresh).size(), cards::kCardBytes);
    // After a successful Save As the pane belongs to the new file and no longer to the card it was
    // opened from.
    EXPECT_EQ(card_manager_ui::draft(0).path, fresh);
}

TEST(CardManagerPage, StaleConfirmationsWriteNothing) {
    Env env;
    const fs::path a = env.dir.path / "a.mcd", b = env.dir.path / "b.mcd";
    card_with_saves(a, 2);
    // The third argument is the number of the first save, so this card holds a single "SAVE 7"
    // that cannot be confused with card 1's SAVE 1 and SAVE 2.
    card_with_saves(b, 1, 7);
    const std::vector<uint8_t> b_before = read_file(b);
    open_manager(env, a, b);
    ASSERT_TRUE(env.select("SAVE 1", 0));
    // Save Card is disabled on a clean draft, so a first copy makes card 2 dirty before the
    // confirmation can be opened.
    ASSERT_TRUE(env.button("Copy to Card 2", 0));
    ASSERT_TRUE(env.button("Save Card", 1));
    env.frames(2);
    // A copy lands while the confirmation is open.
    card_manager_ui::draft(0).selected = 1;
    card_manager_ui::copy_selected(0);
    ASSERT_TRUE(env.button("Save"));
    EXPECT_EQ(env.status(), "Draft changed after confirmation was opened; review and save again.");
    EXPECT_EQ(read_file(b), b_before);
    EXPECT_FALSE(fs::exists(b.string() + ".bak"));

    ASSERT_TRUE(env.select("SAVE 1", 0));
    ASSERT_TRUE(env.button("Delete", 0));
    env.frames(2);
    // The same idea for Delete: the list of card 1 changes under the open question, so the
    // remembered choice can no longer be relied on. Two saves plus SAVE 7 make three, which shows
    // that nothing was removed.
    card_manager_ui::draft(1).selected = 0;
    card_manager_ui::copy_selected(1);  // SAVE 7 lands on card 1
    ASSERT_TRUE(env.button("Delete"));
    EXPECT_EQ(env.status(), "Save selection changed; select it again");
    EXPECT_EQ(card_manager_ui::draft(0).saves.size(), 3u);
}

namespace {
// The manager's close button, at the right of its title bar.
void click_close_button(Env& env) {
    // A frame is drawn first so that the window exists and its position and size are current.
    env.frame();
    ImGuiWindow* w = ImGui::FindWindowByName("Memory Card Manager");
    ASSERT_NE(w, nullptr);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float size = ImGui::GetFontSize();
    // ImGui places the close button one frame padding in from the top right corner, with sides of
    // one font size, so half a font size more reaches its centre. With a font of 13 and padding of
    // 4 by 3, that is 10.5 pixels left of the right edge and 9.5 below the top.
    env.click_at(w->Pos.x + w->Size.x - style.FramePadding.x - size * 0.5f, w->Pos.y + style.FramePadding.y + size * 0.5f);
}
}  // namespace

TEST(CardManagerPage, CloseAndQuitAskForEachDirtyDraftInTurn) {
    Env env;
    const fs::path a = env.dir.path / "a.mcd", b = env.dir.path / "b.mcd";
    card_with_saves(a, 2);
    card_with_saves(b, 1, 7);
    const std::vector<uint8_t> a_before = read_file(a);
    open_manager(env, a, b);
    click_close_button(env);
    EXPECT_FALSE(card_manager_open()) << "clean drafts close at once";

    // The slots keep their paths from the first opening. Each card then gets a save from the
    // other, so both drafts are dirty: card 1 holds three saves and card 2 holds two.
    open_manager(env, {}, {});
    ASSERT_TRUE(env.select("SAVE 1", 0));
    ASSERT_TRUE(env.button("Copy to Card 2", 0));
    ASSERT_TRUE(env.select("SAVE 7", 1));
    ASSERT_TRUE(env.button("Copy to Card 1", 1));
    ASSERT_TRUE(card_manager_has_unsaved());

    click_close_button(env);
    auto r = env.frames(2);
    EXPECT_TRUE(card_manager_open());
    EXPECT_TRUE(Env::has_text(r, "Memory Card 1 has unsaved changes."));
    // Discarding answers for card 1 only. The close goes on to card 2 and waits again, so the
    // manager is still open here.
    ASSERT_TRUE(env.button("Discard Changes"));
    r = env.frames(3);
    EXPECT_TRUE(Env::has_text(r, "Memory Card 2 has unsaved changes.")) << "then card 2";
    EXPECT_EQ(card_manager_ui::draft(0).saves.size(), 2u) << "card 1's copy dropped";
    // This cancels the rest of the close but does not bring back what was discarded: card 1 stays
    // at its two saves, and card 2 keeps its unsaved copy.
    ASSERT_TRUE(env.button("Keep Editing"));
    r = env.frames(2);
    EXPECT_TRUE(card_manager_open()) << "Keep Editing cancels the close";
    EXPECT_FALSE(Env::has_text(r, "Memory Card 2 has unsaved changes."));
    EXPECT_TRUE(card_manager_ui::draft(1).dirty);

    // Quit: the dirty card asks; Save and Continue writes it, closes and lets the launcher quit.
    card_manager_request_quit(env.model.get());
    r = env.frames(2);
    EXPECT_TRUE(Env::has_text(r, "Memory Card 2 has unsaved changes."));
    EXPECT_FALSE(card_manager_quit_after_close());
    ASSERT_TRUE(env.button("Save and Continue"));
    EXPECT_FALSE(card_manager_open());
    EXPECT_TRUE(card_manager_quit_after_close());
    EXPECT_EQ(env.status(), "Memory Card 2 saved. Backups verified.");
    // Card 1's copy was discarded and never saved, so its file must be unchanged to the byte.
    EXPECT_EQ(read_file(a), a_before);
    EXPECT_TRUE(fs::exists(b.string() + ".bak"));
}

TEST(CardManagerPage, OpeningOverUnsavedChangesAsksAndFailedDialogsChangeNothing) {
    Env env;
    const fs::path a = env.dir.path / "a.mcd", c = env.dir.path / "c.mcd";
    card_with_saves(a, 2);
    card_with_saves(c, 1, 9);
    open_manager(env, a, {});
    ASSERT_TRUE(env.select("SAVE 2", 0));
    ASSERT_TRUE(env.button("Delete", 0));
    ASSERT_TRUE(env.button("Delete"));
    // Refresh reads the card from disk again, which would bring the deleted save back and lose the
    // edit, so it must ask like a close does.
    ASSERT_TRUE(env.button("   Refresh", 0));
    EXPECT_TRUE(Env::has_text(env.frames(2), "Memory Card 1 has unsaved changes.")) << "reading again asks too";
    ASSERT_TRUE(env.button("Keep Editing"));
    EXPECT_EQ(card_manager_ui::draft(0).saves.size(), 1u);
    ASSERT_TRUE(env.button("Open Card", 0));
    // The dialog runs before the question: the chosen path is held while the manager asks, and
    // c.mcd is opened only after Discard Changes.
    env.run_dialog(c.string());
    auto r = env.frames(2);
    EXPECT_TRUE(Env::has_text(r, "Memory Card 1 has unsaved changes."));
    ASSERT_TRUE(env.button("Discard Changes"));
    r = env.frames(2);
    EXPECT_NE(Env::find(r, "save_row", "SAVE 9", 0), nullptr);
    EXPECT_EQ(card_manager_ui::draft(0).path, c);

    // A failing dialog: its code in the status, no card changed; a second request is refused.
    g_dialog_code = 5;
    ASSERT_TRUE(env.button("Open Card", 1));
    card_manager_run_pending_dialog();
    EXPECT_EQ(env.status(), "The file dialog failed (code 5). No card was changed.");
    EXPECT_FALSE(card_manager_ui::draft(1).loaded);
    // A request only waits for its dialog to be run, and there is room for one. The second is
    // refused and the first stays pending.
    card_manager_ui::request_open(0, {});
    card_manager_ui::request_open(1, {});
    EXPECT_EQ(env.status(), "A file selection is already pending");
    // The code is global, so it is put back to 0. The request still waiting is then ended by a
    // cancel, which must leave card 1 on c.mcd.
    g_dialog_code = 0;
    env.run_dialog("");
    EXPECT_EQ(card_manager_ui::draft(0).path, c);
}

TEST(CardManagerPage, BackupFoldersThroughTheFolderPicker) {
    Env env;
    const fs::path a = env.dir.path / "a.mcd";
    card_with_saves(a, 1);
    open_manager(env, a, {});
    ASSERT_TRUE(env.click("header", "Backup locations (required before Save)"));
    auto r = env.frames(2);
    EXPECT_TRUE(Env::has_text(r, "Primary: Not configured"));
    EXPECT_TRUE(Env::has_text(r, "Secondary: Not configured"));
    EXPECT_TRUE(Env::has_text(r, "Choose two folders on distinct local file systems."));
    const fs::path folder = env.dir.dir("backups");
    // Backup folders go through the launcher's picker queue, not through the manager's card
    // dialog, so the click completes the choice and no run_dialog call follows.
    g_picker_answers = {folder.string()};
    ASSERT_TRUE(env.button("Choose backup folder"));  // the last drawn: Secondary
    EXPECT_EQ(g_picker_calls.back().title, "Memory card backup folder");
    EXPECT_TRUE(Env::has_text(env.frames(2), "Secondary: " + folder.string()));
}

TEST(CardZenity, DialogArguments) {
    const cards::CardFileDialogSetup save = cards::card_file_dialog_setup({1, "/cards/a.mcd"});
    EXPECT_EQ(cards::zenity_card_dialog_args(save),
              (std::vector<std::string>{"zenity", "--file-selection", "--no-markup", "--title=Save Card As", "--save",
                                        "--confirm-overwrite", "--filename=/cards/a.mcd",
                                        "--file-filter=PS1 memory cards | *.mcd *.mcr *.mc *.srm",
                                        "--file-filter=All files | *"}));
    shell_test::TempDir t;
    // The start path here is an existing folder, so it gets a trailing slash that makes zenity
    // open inside it; the file path above is passed unchanged. The overwrite question belongs to
    // the save form only.
    const cards::CardFileDialogSetup import = cards::card_file_dialog_setup({3, t.path.string()});
    EXPECT_EQ(cards::zenity_card_dialog_args(import),
              (std::vector<std::string>{"zenity", "--file-selection", "--no-markup", "--title=Import PS1 save",
                                        "--filename=" + t.path.string() + "/",
                                        "--file-filter=PS1 single saves | *.mcs", "--file-filter=All files | *"}));
    // A scripted run never opens the dialog: it reports a failure the manager shows.
    setenv("KEZ_SCRIPT", "1", 1);
    const cards::CardFileDialogResult r =
        cards::pick_memory_card_file({0, ""}, cards::zenity_card_dialog, cards::zenity_card_dialog_error);
    unsetenv("KEZ_SCRIPT");
    EXPECT_TRUE(r.path.empty());
    EXPECT_EQ(r.error, "The file dialog failed (code 127). No card was changed.");
}

TEST(CardManagerIcons, FramePeriods) {
    struct Row {
        double time;
        size_t frames, expect;
    };
    // With two frames the picture changes between 0.31 and 0.33 seconds, with three between 0.21
    // and 0.23. Taking a step of 0.22, time 0.45 gives 2 and time 0.67 gives 3, which wraps to 0.
    // No frames at all must give 0 without dividing by zero.
    const Row rows[] = {{5.0, 1, 0}, {0.31, 2, 0}, {0.33, 2, 1}, {0.65, 2, 0}, {0.21, 3, 0},
                        {0.23, 3, 1}, {0.45, 3, 2}, {0.67, 3, 0}, {1.0, 0, 0}};
    for (const Row& r : rows) EXPECT_EQ(card_manager_ui::icon_frame_at(r.time, r.frames), r.expect) << r.time << " " << r.frames;
}

TEST(CardSlots, PictureBoxKeepsTheCardProportionWithoutItsTexture) {
    Env env(false);
    // The flag is global: it is set before each of the two frames so both use the same layout, and
    // cleared afterwards so it does not leak. A missing picture is reported and returned as a zero
    // size, because ASSERT cannot be used in a function that returns a value.
    auto picture = [&](bool fill) {
        g_dashboard_fill_height = fill;
        env.frame();
        g_dashboard_fill_height = fill;
        const auto r = env.frame();
        g_dashboard_fill_height = false;
        const UiRecordEntry* p = Env::find(r, "memcard_picture", "memcard");
        EXPECT_NE(p, nullptr);
        return p ? ImVec2(p->x1 - p->x0, p->y1 - p->y0) : ImVec2(0, 0);
    };
    const ImVec2 normal = picture(false);
    EXPECT_NEAR(normal.x, 97.46341f, 0.5f);
    EXPECT_NEAR(normal.y, 108.0f, 0.5f);
    // Height may grow to about 200 pixels and the width must follow. A picture that only got
    // taller would have a ratio near 97.46 / 200 = 0.49 and not 0.902, which is also 97.46 / 108.
    const ImVec2 tall = picture(true);  // 800 pixels of height: the tall layout
    EXPECT_GT(tall.y, 108.0f);
    EXPECT_LE(tall.y, 200.5f);
    EXPECT_NEAR(tall.x / tall.y, 0.902439f, 0.01f);
}
