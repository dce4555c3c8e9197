// State files: one "GBAS" container per file, written through "<path>.tmp" (flushed to disk)
// and moved onto the target so the target never holds a partly written state.
#pragma once

#include <cstdint>
#include <string>

#include "persistence/savestate/snapshot.h"

// No state comes near this size (the largest container is well under 2 MiB); anything larger is
// refused before it is read.
inline constexpr uint64_t kSnapshotMaxFileSize = 64ull << 20;

bool snapshot_save_file(const char* path, const SnapshotContext& ctx, std::string* err);
bool snapshot_load_file(const char* path, const SnapshotContext& ctx, std::string* err);

// Moves `temp_path` onto `target_path`. When the direct rename fails, the previous target is
// moved aside to "<target>.bak", the new file moved into place and the backup removed; when the
// new file cannot be put in place, the previous one is moved back. Every failure message says
// where the new data was left.
bool replace_file_keep_backup(const std::string& temp_path, const std::string& target_path, std::string* err);

// Seams for tests of the fallback path: the rename the routine uses (0 on success, else an
// errno value). Null restores the platform's rename.
using SnapshotRenameFn = int (*)(const char* from, const char* to);
void snapshot_set_rename_for_tests(SnapshotRenameFn fn);
