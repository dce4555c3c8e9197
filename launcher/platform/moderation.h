// The players the player chose to ignore (chat hidden) or block (hidden everywhere, and the
// matchmaker is asked not to pair them), keyed by the lobby server's opaque account id and kept
// in "moderation.ini", rewritten after every change.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantor::launcher {

inline constexpr int kModerationMaxEntries = 512;

struct ModerationEntry {
    char account_id[40];
    char label[64];
    int32_t state;  // 1 ignored, 2 blocked
};

// Results of moderation_set.
enum ModerationSetResult : int {
    kModerationChanged = 1,     // changed and written
    kModerationUnchanged = 0,   // nothing to do (state 0 for an id not listed)
    kModerationRefused = -1,    // an id the file cannot hold: empty, '=' inside, leading '#', ';' or '['
    kModerationFull = -2,       // 512 entries already
    kModerationNotSaved = -3,   // changed in memory, but the file could not be written
};

// Empties the table and reads "<folder>/moderation.ini" (null or empty folder: "."); a missing
// file is an empty list. A file that exists but cannot be read leaves the list unloaded, so it
// is never overwritten.
void moderation_load(const char* folder);
// 0 after writing the file (atomically); -1 when nothing was loaded or the write failed.
int moderation_save();
int moderation_state(const char* account_id);
int moderation_is_hidden(const char* account_id);
int moderation_is_blocked(const char* account_id);
// State 0 removes. Control bytes in the label become spaces.
int moderation_set(const char* account_id, const char* label, int state);
int moderation_count();
int moderation_get(int index, char* id, size_t id_capacity, char* label, size_t label_capacity, int* state);
// The blocked ids joined by ';': the full length; the buffer holds as many whole ids as fit.
int moderation_blocked_list(char* buffer, size_t capacity);

// The file text for the current table (for tests and the fuzz target).
const char* moderation_file_header();
// Parses a file text into the table as moderation_load does (for the fuzz target).
void moderation_load_text(const char* text, size_t size);

}  // namespace vantor::launcher
