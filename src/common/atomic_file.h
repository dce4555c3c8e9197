// Files that matter: written beside the target, flushed, then renamed over it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vantor {

struct AtomicWriteOptions {
    // When set and the target exists, the previous content is kept under this name first.
    std::filesystem::path backup;
};

// Writes `data` to `path` atomically: "<path>.tmp" is written, fsync'd, renamed over the
// target, and the folder is fsync'd. On failure the target is untouched and `error` says why.
bool write_file_atomic(const std::filesystem::path& path, std::span<const uint8_t> data, std::string* error,
                       const AtomicWriteOptions& options = {});

// Writes all `size` bytes to the open descriptor, retrying interrupted writes; false on an error
// (errno says which).
bool write_all(int fd, const uint8_t* data, size_t size);
// Flushes the folder that holds `path`, so that a rename into it survives a power loss; errors
// are ignored.
void fsync_parent(const std::filesystem::path& path);

enum class ReadStatus { ok, missing, error };

// Reads a regular file whole. A file larger than `max_bytes` or not a regular file is an error;
// only a file that does not exist reports `missing`.
ReadStatus read_file(const std::filesystem::path& path, std::vector<uint8_t>* out, std::string* error,
                     uint64_t max_bytes = UINT64_MAX);

}  // namespace vantor
