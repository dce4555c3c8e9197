// The launcher's own copy of a card draft, rebuilt from the service's record after every
// accepted request, and the file choices the Memory Card Manager asks for.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pages/cards/card_c_api.h"

namespace vantor::launcher::cards {

struct CardDraftSave {
    std::string file_name, title, region, game_id, raw_title;
    uint64_t size_bytes = 0;
    uint32_t block_count = 0;
    std::vector<std::array<uint32_t, 256>> icon_frames;  // at most 3
};

struct CardDraft {
    std::filesystem::path path;
    bool read_only = false;
    std::vector<CardDraftSave> saves;
    std::vector<std::string> notes;
    std::array<bool, 15> block_used{};
    int32_t free_blocks = 0;
    bool valid = false, structure_ok = false;
    std::string unavailable;
    int32_t selected = -1;
    uint64_t revision = 0;
    bool loaded = false, dirty = false, writable = false;
};

// Rebuilds `draft` from a card record; a null record leaves it as it was. The selection stays
// unless it is at or beyond the new save count.
void rebuild_card_draft(CardDraft* draft, const CorvaneLauncherCCardInfo* info);

std::string path_to_utf8(const std::filesystem::path& path);

// The four file choices: 0 open a card, 1 save a card as, 2 export a save, 3 import a save.
struct CardFileDialogRequest {
    int32_t kind = 0;
    std::string start_path;
};
struct CardFileDialogSetup {
    int32_t kind = 0;  // any other kind reads as 0
    const char* title = "";
    bool save = false;
    const char* filter_name = "";
    const char* filter_patterns = "";  // ";"-separated
    const char* default_extension = "";
    std::string initial_folder;
    std::string initial_name;
    bool confirm_overwrite = false;
    bool must_exist = false;
};
struct CardFileDialogResult {
    std::string path;   // empty when none
    std::string error;  // empty when none
};
// The dialog: true with the chosen path when accepted.
using CardDialogFn = bool (*)(const CardFileDialogSetup& setup, std::string* chosen);
// The dialog layer's last failure code: 0 when the player cancelled.
using CardDialogErrorFn = unsigned (*)();

CardFileDialogSetup card_file_dialog_setup(const CardFileDialogRequest& request);

// The desktop's dialog for a card file choice, through zenity (spawned without a shell): the
// title, the kind's filter and "All files", the start folder or name, overwrite confirmation on
// the save kinds and the default extension added to a chosen name without one. Its failure code
// is zenity's exit status (127 when it cannot be started, no display is set or the run is
// scripted); 0 after a cancel.
std::vector<std::string> zenity_card_dialog_args(const CardFileDialogSetup& setup);
bool zenity_card_dialog(const CardFileDialogSetup& setup, std::string* chosen);
unsigned zenity_card_dialog_error();
CardFileDialogResult pick_memory_card_file(const CardFileDialogRequest& request, CardDialogFn dialog,
                                           CardDialogErrorFn error);

}  // namespace vantor::launcher::cards
