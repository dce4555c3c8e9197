// The Memory Card Manager's process-wide state and steps, without drawing: the pending card
// action (open, read again, close, quit) that waits for the unsaved-changes dialog, the one
// pending file dialog, the Save and Delete confirmations that refuse a draft changed since they
// were opened, and the callbacks the file choices land in. Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "pages/cards/card_manager.h"

namespace vantor::launcher::card_manager_ui {

using cards::CardDraft;

constexpr uint64_t kCurrentRevision = ~uint64_t(0);

struct PendingCardAction {
    int kind = 0;  // 0 none, 1 open a card file, 2 read the card again, 3 close the manager, 4 quit
    int card = 0;
    std::filesystem::path path;
    std::function<void()> then;  // after a successful open
    bool popup_open = false;
};
struct PendingFileDialog {
    bool pending = false;
    int kind = 0;  // 0 open card, 1 save card as, 2 export save, 3 import save
    std::string start_path;
    std::function<void(const std::string&)> on_picked;
};
struct SaveConfirmation {
    bool open = false, popup_open = false;
    int card = 0;
    uint64_t revision = 0;
    std::string target;  // empty: Save Card
};
struct DeleteConfirmation {
    bool open = false, popup_open = false;
    int card = 0;
    uint64_t save = 0, revision = 0;
    std::string file_name, title;
};
// The drag payload "PS1_CARD_SAVE".
struct CardSavePayload {
    int32_t card;
    uint64_t save;
    uint64_t revision;
};
static_assert(sizeof(CardSavePayload) == 24);

struct ManagerState {
    cards::CardManager manager;
    bool details_open = false;
    int details_card = 0;
    bool quit_after_close = false;
    PendingCardAction action;
    PendingFileDialog file_dialog;
    SaveConfirmation save_confirmation;
    DeleteConfirmation delete_confirmation;
};
ManagerState& state();
inline CardDraft& draft(int card) { return state().manager.draft(card); }
bool is_open();
const std::string& status();
void set_status(std::string text);

// The dialog that runs file choices (null: the desktop's, through zenity) and its failure code.
void set_dialog(cards::CardDialogFn dialog, cards::CardDialogErrorFn error);

// Sends one request and reads both drafts again; throws std::runtime_error with the service's
// text ("No card service" without a handle). `revision` kCurrentRevision: the draft's own.
void apply_operation(int op, int card, uint64_t save, int target, const std::filesystem::path& path, bool confirmed,
                     uint64_t revision);
void load_card();
void reset_service();
// The saves tile's open step: a fresh service for `table`, both slots opened into the drafts.
bool open_manager(const LauncherModel* model, const CorvaneLauncherCCardService* table);
// Throws "A file selection is already pending" while one is.
void begin_file_dialog(int kind, const std::string& start_path, std::function<void(const std::string&)> on_picked);
void request_open(int card, std::function<void()> then);
void request_refresh(int card);
void request_save(int card, bool as);
void request_import(int card);
void request_export(int card);
void request_delete(int card);
void copy_selected(int card);
bool save_card(int card, const std::string& target);
void open_details(int card);
// The window's close button and the launcher's quit request.
void request_close();
void request_quit();
bool has_unsaved();
bool valid_selection(int card);
bool card_editable(int card);  // holds a card with a sound structure

// The confirmation buttons.
void confirm_save();
void cancel_save();
void confirm_delete();
void cancel_delete();
void keep_editing();
void discard_and_continue();
void save_and_continue();
void save_as_and_continue();
// A save dropped on pane `target`.
void drop_save(const CardSavePayload& payload, int target);
void on_backup_folder_picked(int which, const char* path);

// The icon frame shown at `time` seconds: 2 frames step every 0.32 s, 3 every 0.22 s.
size_t icon_frame_at(double time, size_t frames);

// Runs the pending file dialog (after the frame was presented): an error text becomes the
// status, a chosen path goes to the callback, whose failures become the status too.
void run_pending_dialog();

}  // namespace vantor::launcher::card_manager_ui
