// The Memory Card Manager without a window: the service it was opened with, the two drafts
// rebuilt after every accepted request, the status line, and the confirmations that refuse to
// act on a draft that changed since they were opened.
#pragma once

#include <string>

#include "pages/cards/card_draft.h"
#include "model/launcher_model.h"

namespace vantor::launcher::cards {

class CardManager {
public:
    ~CardManager() { reset_service(); }

    // Drops any earlier service and resets the drafts.
    void reset_service();
    // Opens the manager with `service` for the model's two card slots: "Cannot create card
    // service" when it yields no handle (the manager stays closed); a card that fails to open
    // shows as its pane's unavailable text. Returns whether the manager is open.
    bool open(const LauncherModel* model, const CorvaneLauncherCCardService* service);
    bool is_open() const { return open_; }

    // One request; on success both drafts are read again, on refusal the service's text is the
    // status. `revision` < 0 takes the draft's current one.
    bool execute(int op, int card, int target = 0, uint64_t save = 0, int64_t revision = -1, const std::string& path = {},
                 bool confirmed = false);

    // Copies the selected save of `card` to the other draft.
    bool copy_selected(int card);
    // The Save confirmation, opened at `stored_revision`: nothing is written when the draft has
    // changed since.
    bool confirm_save(int card, const std::string& save_as_target, uint64_t stored_revision);
    bool confirm_delete(int card, uint64_t save, uint64_t stored_revision);

    // Closing: the first draft with unsaved changes (card 1 before card 2), or -1 when the
    // manager may close; closing with none closes it.
    int request_close();
    // "Discard Changes" in the unsaved-changes dialog.
    bool discard(int card);

    const CardDraft& draft(int card) const { return drafts_[card & 1]; }
    CardDraft& draft(int card) { return drafts_[card & 1]; }
    const std::string& status() const { return status_; }
    void set_status(std::string text) { status_ = std::move(text); }
    void set_open(bool open) { open_ = open; }
    bool has_service() const { return service_ && handle_; }
    const char* backup_folder(int which) const;

private:
    void refresh();

    const CorvaneLauncherCCardService* service_ = nullptr;
    void* handle_ = nullptr;
    CardDraft drafts_[2];
    std::string status_;
    bool open_ = false;
};

}  // namespace vantor::launcher::cards
