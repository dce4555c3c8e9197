// The memory-card service a host may hand to the launcher: a C table over opaque drafts of two
// cards, the records it reports them in, and the requests the Memory Card Manager sends.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct CorvaneLauncherCCardSave {
    const char* file_name;
    const char* title;
    const char* region;
    const char* game_id;
    const char* raw_title;
    uint64_t size_bytes;
    uint32_t block_count;
    uint32_t icon_frame_count;  // 0..3
    uint32_t icon_frames[3][256];  // 16 x 16, red in the lowest byte, alpha in the highest
};
static_assert(sizeof(CorvaneLauncherCCardSave) == 3128);
static_assert(offsetof(CorvaneLauncherCCardSave, icon_frames) == 56);

struct CorvaneLauncherCCardInfo {
    const char* path;
    const char* unavailable;
    const char* note;
    uint32_t loaded;
    uint32_t valid;
    uint32_t structure_ok;
    uint32_t writable;
    uint32_t dirty;
    int32_t free_blocks;
    uint16_t block_use;  // bit i: block i + 1 in use (bit 15 ignored)
    uint16_t padding;
    uint64_t revision;
    uint64_t save_count;
    const CorvaneLauncherCCardSave* saves;
};
static_assert(sizeof(CorvaneLauncherCCardInfo) == 80);
static_assert(offsetof(CorvaneLauncherCCardInfo, block_use) == 48);
static_assert(offsetof(CorvaneLauncherCCardInfo, revision) == 56);
static_assert(offsetof(CorvaneLauncherCCardInfo, saves) == 72);

enum CorvaneCardOp : int32_t {
    kCardOpen = 0,
    kCardDiscard = 1,
    kCardCopySave = 2,
    kCardDeleteSave = 3,
    kCardImportSave = 4,
    kCardExportSave = 5,
    kCardSave = 6,
    kCardSaveAs = 7,
    kCardSetPrimaryBackup = 8,
    kCardSetSecondaryBackup = 9,
};

struct CorvaneLauncherCCardRequest {
    int32_t op;
    int32_t card;       // 0 or 1
    int32_t target;     // destination draft of a copy, else 0
    int32_t confirmed;  // 1 after a confirmation (delete, discard, save, save as)
    uint64_t save;      // index of the save in the card's draft
    uint64_t revision;  // the draft revision the request was built against
    const char* path;   // UTF-8, empty when the operation takes none
};
static_assert(sizeof(CorvaneLauncherCCardRequest) == 40);
static_assert(offsetof(CorvaneLauncherCCardRequest, save) == 16);
static_assert(offsetof(CorvaneLauncherCCardRequest, path) == 32);

struct CorvaneLauncherCCardService {
    uint32_t version;  // used only when 1
    void* (*create)();
    void (*destroy)(void* handle);
    const CorvaneLauncherCCardInfo* (*get_card)(void* handle, int32_t card);
    // 0 refused, with the reason in `error` (zeroed by the caller, error_size 1024).
    int32_t (*execute)(void* handle, const CorvaneLauncherCCardRequest* request, char* error, uint32_t error_size);
    const char* (*backup_folder)(void* handle, int32_t which);
};

}  // extern "C"
