/*
 * Copies the card service's records into drafts the launcher owns, and turns a request for a card
 * file into dialog settings and then into a path or an error. The draft side replaces everything
 * except the selection, which is kept while it still fits. The dialog side takes the dialog and
 * its failure code as function pointers, so its decisions don't depend on a particular desktop
 * dialog.
 */
#include "pages/cards/card_draft.h"

#include <cstring>
#include <system_error>

namespace vantor::launcher::cards {

namespace {
// Building a std::string from a null pointer is undefined, so absent texts in a record become
// empty ones.
std::string text_of(const char* t) { return t ? std::string(t) : std::string(); }
}  // namespace

void rebuild_card_draft(CardDraft* d, const CorvaneLauncherCCardInfo* info) {
    if (!d || !info) return;
    d->path = std::filesystem::u8path(text_of(info->path));
    d->read_only = info->writable == 0;
    d->unavailable = text_of(info->unavailable);
    d->loaded = info->loaded != 0;
    d->valid = info->valid != 0;
    d->structure_ok = info->structure_ok != 0;
    d->writable = info->writable != 0;
    d->dirty = info->dirty != 0;
    d->revision = info->revision;
    d->free_blocks = info->free_blocks;
    // Bit i fills entry i, which stands for block i + 1: a block_use of 0x0005 marks blocks 1 and
    // 3.
    for (int i = 0; i < 15; ++i) d->block_used[size_t(i)] = (info->block_use >> i) & 1u;
    d->saves.clear();
    d->notes.clear();
    if (info->note && *info->note) d->notes.push_back(info->note);
    // A null save list counts as empty, whatever save_count says.
    const uint64_t count = info->saves ? info->save_count : 0;
    for (uint64_t i = 0; i < count; ++i) {
        const CorvaneLauncherCCardSave& s = info->saves[i];
        CardDraftSave out;
        out.file_name = text_of(s.file_name);
        out.title = text_of(s.title);
        out.region = text_of(s.region);
        out.game_id = text_of(s.game_id);
        out.raw_title = text_of(s.raw_title);
        out.size_bytes = s.size_bytes;
        out.block_count = s.block_count;
        // The record has room for 3 frames, so a larger count is cut before it indexes past them.
        const uint32_t frames = s.icon_frame_count > 3 ? 3 : s.icon_frame_count;
        for (uint32_t f = 0; f < frames; ++f) {
            std::array<uint32_t, 256> px;
            std::memcpy(px.data(), s.icon_frames[f], sizeof px);
            out.icon_frames.push_back(px);
        }
        d->saves.push_back(std::move(out));
    }
    // The selection is a position, not an identity. With 2 saves left, index 2 resets to -1, while
    // index 1 stays even if another save now sits there.
    if (d->selected >= 0 && uint64_t(d->selected) >= d->saves.size()) d->selected = -1;
}

std::string path_to_utf8(const std::filesystem::path& p) { return p.empty() ? std::string() : p.string(); }

CardFileDialogSetup card_file_dialog_setup(const CardFileDialogRequest& r) {
    CardFileDialogSetup s;
    s.kind = (r.kind >= 0 && r.kind <= 3) ? r.kind : 0;
    // Kinds 0 and 1 handle whole cards, 2 and 3 single saves; kinds 1 and 2 write. A kind of 7 has
    // already become 0.
    const bool card = s.kind <= 1;
    s.title = s.kind == 0 ? "Open Card" : s.kind == 1 ? "Save Card As" : s.kind == 2 ? "Export PS1 save" : "Import PS1 save";
    s.save = s.kind == 1 || s.kind == 2;
    s.filter_name = card ? "PS1 memory cards" : "PS1 single saves";
    s.filter_patterns = card ? "*.mcd;*.mcr;*.mc;*.srm" : "*.mcs";
    s.default_extension = card ? "mcd" : "mcs";
    s.confirm_overwrite = s.save;
    s.must_exist = !s.save;
    std::error_code ec;
    const std::filesystem::path start = std::filesystem::u8path(r.start_path);
    // The error_code overload keeps a failed lookup from throwing; it then counts as not a folder.
    // A start of "/cards/a.mcd" that is no folder gives that full path as the name and "/cards" as
    // the folder.
    if (!r.start_path.empty() && std::filesystem::is_directory(start, ec)) {
        s.initial_folder = r.start_path;
    } else if (!r.start_path.empty()) {
        if (r.start_path.size() < 32768) s.initial_name = r.start_path;
        s.initial_folder = path_to_utf8(start.parent_path());
    }
    return s;
}

CardFileDialogResult pick_memory_card_file(const CardFileDialogRequest& request, CardDialogFn dialog,
                                           CardDialogErrorFn error) {
    CardFileDialogResult out;
    const CardFileDialogSetup setup = card_file_dialog_setup(request);
    std::string chosen;
    // An accepted dialog with an empty path is treated like a refusal and falls through to the
    // failure code.
    if (dialog && dialog(setup, &chosen) && !chosen.empty()) {
        out.path = chosen;
        return out;
    }
    // Asked after the dialog has run, since the code describes its last run. Code 0 leaves both
    // path and error empty, which is how a caller recognises a cancel; 127 produces the message
    // with "code 127".
    const unsigned code = error ? error() : 0;
    if (code) out.error = "The file dialog failed (code " + std::to_string(code) + "). No card was changed.";
    return out;
}

}  // namespace vantor::launcher::cards
