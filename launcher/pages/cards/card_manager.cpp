/*
 * Runs the card service behind the manager and mirrors its two cards as local drafts. open creates
 * the service handle and loads each slot's path; after that, requests pass through execute, which
 * rebuilds both drafts with refresh once the service accepts one. Copy, delete, save and discard
 * are thin layers over execute that add a selection or revision check, a status text or a
 * selection reset. The handle belongs to this object and goes back to the service in
 * reset_service.
 */
#include "pages/cards/card_manager.h"

#include <cstring>

namespace vantor::launcher::cards {

void CardManager::reset_service() {
    // The handle is destroyed while service_ still points at its table. Both pointers are then
    // cleared, so a second call, such as the destructor's after an explicit reset, destroys
    // nothing.
    if (service_ && handle_ && service_->destroy) service_->destroy(handle_);
    service_ = nullptr;
    handle_ = nullptr;
    drafts_[0] = CardDraft{};
    drafts_[1] = CardDraft{};
    open_ = false;
}

const char* CardManager::backup_folder(int which) const {
    if (!service_ || !handle_ || !service_->backup_folder) return nullptr;
    return service_->backup_folder(handle_, which);
}

void CardManager::refresh() {
    if (!service_ || !handle_ || !service_->get_card) return;
    for (int c = 0; c < 2; ++c) {
        // A draft whose card failed to open keeps its reason and file name until a card is in it:
        // the service knows nothing of a file it refused.
        const std::string reason = drafts_[c].loaded ? std::string() : drafts_[c].unavailable;
        const std::filesystem::path path = drafts_[c].path;
        rebuild_card_draft(&drafts_[c], service_->get_card(handle_, c));
        // The old reason returns only if the rebuild left the draft unloaded with no text or path
        // of its own. Thus a slot whose file was refused still shows why after an accepted request
        // on the other card.
        if (!reason.empty() && !drafts_[c].loaded && drafts_[c].unavailable.empty() && drafts_[c].path.empty()) {
            drafts_[c].unavailable = reason;
            drafts_[c].path = path;
        }
    }
}

bool CardManager::open(const LauncherModel* model, const CorvaneLauncherCCardService* service) {
    status_.clear();
    reset_service();
    if (!service || service->version != 1 || !service->create) return false;
    service_ = service;
    handle_ = service->create();
    if (!handle_) {
        status_ = "Cannot create card service";
        service_ = nullptr;
        return false;
    }
    refresh();
    for (int c = 0; c < 2; ++c) {
        const char* path = model ? model->settings.memory_card_path[c] : "";
        const std::string slot_path(path, strnlen(path, 512));
        // Operation 0 loads the slot's file. A refusal does not stop the manager from opening: the
        // reason moves from the status to that card's draft, and the other slot is still tried.
        if (!slot_path.empty() && !execute(0, c, 0, 0, -1, slot_path)) {
            if (!drafts_[c].loaded) {
                drafts_[c].unavailable = status_;
                drafts_[c].path = std::filesystem::u8path(slot_path);
            }
        }
        drafts_[c].selected = -1;
    }
    open_ = true;
    return true;
}

bool CardManager::execute(int op, int card, int target, uint64_t save, int64_t revision, const std::string& path,
                          bool confirmed) {
    if (!service_ || !handle_ || !service_->execute) {
        status_ = "No card service";
        return false;
    }
    CorvaneLauncherCCardRequest r{};
    r.op = op;
    r.card = card;
    r.target = target;
    r.confirmed = confirmed ? 1 : 0;
    r.save = save;
    // discard passes -1 and so acts on the draft as it is now, while the confirmations pass the
    // revision they were opened with.
    r.revision = revision < 0 ? drafts_[card & 1].revision : uint64_t(revision);
    r.path = path.c_str();
    char error[1024] = {};
    const int ok = service_->execute(handle_, &r, error, sizeof error);
    error[sizeof error - 1] = 0;
    if (!ok) {
        status_ = error;
        return false;
    }
    refresh();
    return true;
}

bool CardManager::copy_selected(int card) {
    const CardDraft& d = drafts_[card & 1];
    if (!d.loaded || !d.structure_ok || d.selected < 0) return false;
    if (!execute(2, card, card ? 0 : 1, uint64_t(d.selected), int64_t(d.revision))) return false;
    status_ = "Save copied to the other card draft. Use Save Card to write it.";
    return true;
}

bool CardManager::confirm_save(int card, const std::string& target, uint64_t stored_revision) {
    if (stored_revision != drafts_[card & 1].revision) {
        status_ = "Draft changed after confirmation was opened; review and save again.";
        return false;
    }
    // An empty target selects operation 6, which takes no path; a non-empty one selects operation
    // 7 with the target as its path.
    if (!execute(target.empty() ? 6 : 7, card, 0, 0, int64_t(stored_revision), target, true)) return false;
    status_ = "Memory Card " + std::to_string(card + 1) + " saved. Backups verified.";
    return true;
}

bool CardManager::confirm_delete(int card, uint64_t save, uint64_t stored_revision) {
    if (stored_revision != drafts_[card & 1].revision) {
        status_ = "Save selection changed; select it again";
        return false;
    }
    if (!execute(3, card, 0, save, int64_t(stored_revision), {}, true)) return false;
    status_ = "Save removed from the draft. Use Save Card to write changes.";
    return true;
}

int CardManager::request_close() {
    for (int c = 0; c < 2; ++c)
        if (drafts_[c].loaded && drafts_[c].dirty) return c;
    open_ = false;
    return -1;
}

bool CardManager::discard(int card) {
    if (!execute(1, card, 0, 0, -1, {}, true)) return false;
    // The selection is a row index, which may mean another save once the draft has been replaced.
    drafts_[card & 1].selected = -1;
    return true;
}

}  // namespace vantor::launcher::cards
