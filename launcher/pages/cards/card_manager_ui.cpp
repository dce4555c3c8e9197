/*
 * Holds the card manager's state and turns its buttons into numbered requests to the card service.
 * A handler runs its request at once, opens a confirmation or queues a file dialog;
 * run_pending_dialog later runs that dialog and hands the path to the stored callback. An open,
 * re-read, close or quit is parked in g_state.action, and load_card carries it out once unsaved
 * changes are dealt with. apply_operation reports failure by throwing, and the code that starts a
 * request turns the exception into status text. Revisions noted when a save is chosen travel with
 * it, so a choice made on an older draft can be refused.
 */
#include "pages/cards/card_manager_ui.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace vantor::launcher::card_manager_ui {
namespace {

ManagerState g_state;
cards::CardDialogFn g_dialog = nullptr;
cards::CardDialogErrorFn g_dialog_error = nullptr;

std::string utf8(const std::filesystem::path& p) { return cards::path_to_utf8(p); }

}  // namespace

ManagerState& state() { return g_state; }
bool is_open() { return g_state.manager.is_open(); }
const std::string& status() { return g_state.manager.status(); }
void set_status(std::string text) { g_state.manager.set_status(std::move(text)); }

void set_dialog(cards::CardDialogFn dialog, cards::CardDialogErrorFn error) {
    g_dialog = dialog;
    g_dialog_error = error;
}

// The callers here use op 0 to open, 1 to discard, 2 to copy, 3 to delete, 4 to import, 5 to
// export, 6 to save, 7 to save as, and 8 and 9 for the two backup folders.
void apply_operation(int op, int card, uint64_t save, int target, const std::filesystem::path& path, bool confirmed,
                     uint64_t revision) {
    cards::CardManager& m = g_state.manager;
    if (!m.has_service()) throw std::runtime_error("No card service");
    const std::string p = utf8(path);
    // A noted revision such as 7 is passed on as 7; the all-ones marker becomes -1.
    const int64_t rev = revision == kCurrentRevision ? -1 : int64_t(revision);
    // A failed execute leaves its error in the status. The old text is put back and the error
    // travels in the exception, so the caller decides what the user sees.
    const std::string before = m.status();
    if (!m.execute(op, card, target, save, rev, p, confirmed)) {
        const std::string error = m.status();
        m.set_status(before);
        throw std::runtime_error(error);
    }
}

// Pending actions, dialogs and confirmations hold card numbers, revisions and callbacks taken from
// the drafts being dropped, so they are cleared along with the service.
void reset_service() {
    g_state.manager.reset_service();
    g_state.manager.set_status({});
    g_state.details_open = false;
    g_state.details_card = 0;
    g_state.quit_after_close = false;
    g_state.action = PendingCardAction{};
    g_state.file_dialog = PendingFileDialog{};
    g_state.save_confirmation = SaveConfirmation{};
    g_state.delete_confirmation = DeleteConfirmation{};
}

bool open_manager(const LauncherModel* model, const CorvaneLauncherCCardService* table) {
    reset_service();
    return g_state.manager.open(model, table);
}

bool has_unsaved() {
    for (int c = 0; c < 2; ++c)
        if (draft(c).loaded && draft(c).dirty) return true;
    return false;
}

// The selection is an index kept apart from the list, with -1 for none, so it is checked against
// the current list before a handler indexes saves with it.
bool valid_selection(int card) {
    const CardDraft& d = draft(card);
    return d.selected >= 0 && size_t(d.selected) < d.saves.size();
}
bool card_editable(int card) { return draft(card).loaded && draft(card).structure_ok; }

// Resumes the parked action. For close and quit it stops at the first dirty draft and stores that
// card in the action, so the dialog's buttons act on it. With both drafts dirty, the first call
// stops at card 0, the call after that one is settled stops at card 1, and the third closes the
// manager.
void load_card() {
    PendingCardAction& a = g_state.action;
    switch (a.kind) {
    case 3:
    case 4:
        if (draft(0).loaded && draft(0).dirty) {
            a.card = 0;
        } else if (draft(1).loaded && draft(1).dirty) {
            a.card = 1;
        } else {
            const bool quit = a.kind == 4;
            g_state.manager.set_open(false);
            g_state.details_open = false;
            a = PendingCardAction{};
            g_state.quit_after_close = quit;
        }
        return;
    // There is no dirty check on this path: the request functions test the draft before calling,
    // and the discard and save buttons settle it first.
    case 1:
    case 2: {
        // These are copies because a refers to g_state.action, which is cleared before then runs.
        const std::function<void()> then = a.then;
        const int card = a.card & 1;
        const std::filesystem::path path = a.path;
        try {
            apply_operation(0, card, 0, 0, path, false, kCurrentRevision);
            a = PendingCardAction{};
            draft(card).selected = -1;
            if (then) then();
        } catch (const std::exception& e) {
            set_status(e.what());
            // A slot that still holds a card keeps its path and draft after a failed open; an
            // empty slot records the reason and the path that was tried.
            if (!draft(card).loaded) {
                draft(card).unavailable = e.what();
                draft(card).path = path;
            }
            a = PendingCardAction{};
        }
        return;
    }
    default:
        return;
    }
}

void begin_file_dialog(int kind, const std::string& start_path, std::function<void(const std::string&)> on_picked) {
    if (g_state.file_dialog.pending) throw std::runtime_error("A file selection is already pending");
    g_state.file_dialog = PendingFileDialog{true, kind, start_path, std::move(on_picked)};
}

namespace {

// Guarded forms of the requests that open a file dialog: a second request within one frame
// puts the refusal in the status.
template <typename F>
void guarded(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        set_status(e.what());
    }
}

// The action is parked before the dirty test. With unsaved changes it stays there, together with
// then, until the dialog is answered.
void on_open_picked(int card, const std::function<void()>& then, const std::string& path) {
    g_state.action = PendingCardAction{1, card, std::filesystem::u8path(path), then, false};
    if (!(draft(card).loaded && draft(card).dirty)) load_card();
}

// Choosing a name writes nothing yet; it opens the confirmation, which remembers the draft's
// revision at this moment.
void on_save_as_picked(int card, const std::string& path) {
    g_state.save_confirmation = SaveConfirmation{true, false, card, draft(card).revision, path};
}

void copy_to_other_card(int card, uint64_t save, uint64_t revision, int target) {
    try {
        apply_operation(2, card, save, target, {}, false, revision);
        set_status("Save copied to the other card draft. Use Save Card to write it.");
    } catch (const std::exception& e) {
        set_status(e.what());
    }
}

}  // namespace

void request_open(int card, std::function<void()> then) {
    guarded([&] {
        begin_file_dialog(0, utf8(draft(card).path),
                          [card, then](const std::string& path) { on_open_picked(card, then, path); });
    });
}

void request_refresh(int card) {
    // A refresh is an open of the draft's own path, so load_card handles both in one branch.
    g_state.action = PendingCardAction{2, card, draft(card).path, {}, false};
    if (!(draft(card).loaded && draft(card).dirty)) load_card();
}

void request_save(int card, bool as) {
    if (!as) {
        g_state.save_confirmation = SaveConfirmation{true, false, card, draft(card).revision, {}};
        return;
    }
    guarded([&] {
        begin_file_dialog(1, utf8(draft(card).path), [card](const std::string& path) { on_save_as_picked(card, path); });
    });
}

void request_import(int card) {
    guarded([&] {
        // An exception thrown in this callback is caught by run_pending_dialog, because guarded
        // has long returned by then.
        begin_file_dialog(3, utf8(draft(card).path.parent_path()), [card](const std::string& path) {
            apply_operation(4, card, 0, 0, std::filesystem::u8path(path), false, kCurrentRevision);
            set_status("Save imported into the draft. Use Save Card to write changes.");
        });
    });
}

void request_export(int card) {
    if (!valid_selection(card)) return;
    const CardDraft& d = draft(card);
    // The index and revision are noted now because the dialog runs later; if the draft changes in
    // between, the same index could mean another save.
    const uint64_t save = uint64_t(d.selected);
    const uint64_t revision = d.revision;
    const std::filesystem::path start = d.path.parent_path() / std::filesystem::u8path(d.saves[save].file_name + ".mcs");
    guarded([&] {
        begin_file_dialog(2, utf8(start), [card, save, revision](const std::string& path) {
            apply_operation(5, card, save, 0, std::filesystem::u8path(path), false, revision);
            set_status("MCS exported. No card changed and no backup created.");
        });
    });
}

void request_delete(int card) {
    if (!valid_selection(card)) return;
    const CardDraft& d = draft(card);
    const cards::CardDraftSave& s = d.saves[size_t(d.selected)];
    g_state.delete_confirmation = DeleteConfirmation{true, false, card, uint64_t(d.selected), d.revision, s.file_name, s.title};
}

void copy_selected(int card) {
    if (!valid_selection(card)) return;
    // Card 0 gives target 1 and card 1 gives target 0.
    const int target = 1 - (card & 1);
    const uint64_t save = uint64_t(draft(card).selected);
    const uint64_t revision = draft(card).revision;
    if (draft(target).loaded) {
        copy_to_other_card(card, save, revision, target);
    } else {
        // With no card in the other slot, the user first picks one there, and the copy runs as the
        // follow-up of that open, still with the source revision noted at the click.
        request_open(target, [card, save, revision, target] { copy_to_other_card(card, save, revision, target); });
    }
}

bool save_card(int card, const std::string& target) {
    try {
        // An empty target selects op 6, the draft's own file; a path selects op 7. The current
        // revision is sent because confirm_save has already compared the one it noted.
        apply_operation(target.empty() ? 6 : 7, card, 0, 0, std::filesystem::u8path(target), true, kCurrentRevision);
        set_status("Memory Card " + std::to_string(card + 1) + " saved. Backups verified.");
        return true;
    } catch (const std::exception& e) {
        set_status(e.what());
        return false;
    }
}

void open_details(int card) {
    g_state.details_open = true;
    g_state.details_card = card & 1;
}

void request_close() {
    g_state.action = PendingCardAction{3, 0, {}, {}, false};
    load_card();
}

void request_quit() {
    g_state.action = PendingCardAction{4, 0, {}, {}, false};
    // The manager is opened first so that it is showing if a dirty draft holds up the quit. With
    // no dirty draft, load_card closes it again in the same call and sets quit_after_close.
    g_state.manager.set_open(true);
    load_card();
}

// The confirmation closes whatever the outcome. If it was opened at revision 4 and the draft is
// now at 5, nothing is written and the user has to save again.
void confirm_save() {
    SaveConfirmation c = g_state.save_confirmation;
    g_state.save_confirmation.open = false;
    if (c.revision == draft(c.card).revision) save_card(c.card, c.target);
    else set_status("Draft changed after confirmation was opened; review and save again.");
}
void cancel_save() { g_state.save_confirmation.open = false; }

void confirm_delete() {
    DeleteConfirmation c = g_state.delete_confirmation;
    g_state.delete_confirmation.open = false;
    if (c.revision != draft(c.card).revision) {
        set_status("Save selection changed; select it again");
        return;
    }
    try {
        // The noted revision is sent as well, so the service makes its own check that the index
        // still means the same save.
        apply_operation(3, c.card, c.save, 0, {}, true, c.revision);
        set_status("Save removed from the draft. Use Save Card to write changes.");
    } catch (const std::exception& e) {
        set_status(e.what());
    }
}
void cancel_delete() { g_state.delete_confirmation.open = false; }

// Dropping the action also drops its follow-up, so a copy waiting on an open does not happen
// later.
void keep_editing() { g_state.action = PendingCardAction{}; }

// After the discard, load_card resumes the parked action, which may stop again at the other card.
// If the discard fails, the action stays parked.
void discard_and_continue() {
    const int card = g_state.action.card & 1;
    try {
        apply_operation(1, card, 0, 0, {}, true, kCurrentRevision);
        draft(card).selected = -1;
        load_card();
    } catch (const std::exception& e) {
        set_status(e.what());
    }
}

void save_and_continue() {
    // A failed save leaves the action parked and its error in the status, so the draft is not
    // replaced or closed.
    if (save_card(g_state.action.card & 1, {})) load_card();
}

void save_as_and_continue() {
    const int card = g_state.action.card & 1;
    guarded([&] {
        // The parked action waits in g_state.action while the dialog is open. A cancelled dialog
        // does not call this, so the action stays parked.
        begin_file_dialog(1, utf8(draft(card).path), [card](const std::string& path) {
            if (save_card(card, path)) load_card();
        });
    });
}

void drop_save(const CardSavePayload& p, int target) {
    // The payload comes from a drag and carries its own card number, which is checked before use.
    if (p.card < 0 || p.card > 1) return;
    copy_to_other_card(p.card, p.save, p.revision, target);
}

void on_backup_folder_picked(int which, const char* path) {
    if (!path) return;
    try {
        apply_operation(which == 1 ? 9 : 8, 0, 0, 0, std::filesystem::u8path(path), false, kCurrentRevision);
    } catch (const std::exception& e) {
        set_status(e.what());
    }
}

size_t icon_frame_at(double time, size_t frames) {
    // Writing the test as not (time >= 0) also sends NaN to frame 0, which time < 0 would let
    // through.
    if (frames <= 1 || !(time >= 0)) return 0;
    const double period = frames == 2 ? 0.32 : 0.22;
    // With 3 frames, 0.5 s gives floor(2.27) = 2 and frame 2, while 0.7 s gives floor(3.18) = 3
    // and wraps to frame 0.
    return size_t(std::floor(time / period)) % frames;
}

void run_pending_dialog() {
    if (!g_state.file_dialog.pending) return;
    // The request is taken out and the slot reset before the dialog runs, so a callback can queue
    // another. The reset is needed because moving a struct leaves its plain bool pending set.
    PendingFileDialog d = std::move(g_state.file_dialog);
    g_state.file_dialog = PendingFileDialog{};
    cards::CardDialogFn dialog = g_dialog ? g_dialog : cards::zenity_card_dialog;
    // The error function is chosen by the same test as the dialog, so the failure code comes from
    // the dialog that ran.
    cards::CardDialogErrorFn error = g_dialog ? g_dialog_error : cards::zenity_card_dialog_error;
    const cards::CardFileDialogResult r = cards::pick_memory_card_file({d.kind, d.start_path}, dialog, error);
    if (!r.error.empty()) {
        set_status(r.error);
        return;
    }
    // An empty path without an error is a cancel and leaves the status as it was.
    if (r.path.empty() || !d.on_picked) return;
    try {
        d.on_picked(r.path);
    } catch (const std::exception& e) {
        set_status(e.what());
    }
}

}  // namespace vantor::launcher::card_manager_ui
