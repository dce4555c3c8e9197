/*
 * Saves a state by serializing it in memory, writing and flushing a temporary file, and renaming
 * that onto the target; loads one by screening the path, reading the whole file and passing the
 * bytes to snapshot_deserialize. Serialization comes before any file is touched, so a failure
 * there leaves the disk unchanged. All renames go through the single `g_rename` pointer, which has
 * no lock around it.
 */
#include "persistence/savestate/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/atomic_file.h"

namespace {

// Returns the errno value itself, because replace_file_keep_backup reports it only after further
// file calls that may overwrite errno.
int platform_rename(const char* from, const char* to) { return ::rename(from, to) == 0 ? 0 : errno; }

SnapshotRenameFn g_rename = platform_rename;

void fail(std::string* err, std::string text) {
    if (err) *err = std::move(text);
}

// Writes the whole buffer and flushes it to the disk before the file is closed, so that a power
// loss after the rename can never leave an empty or partial state under the target name.
bool write_flushed(const std::string& path, const std::vector<uint8_t>& bytes, bool* opened) {
    *opened = false;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    *opened = true;
    bool ok = vantor::write_all(fd, bytes.data(), bytes.size());
    if (ok && ::fsync(fd) != 0) ok = false;
    // Runs after a failed write or flush too, so the descriptor is not leaked; an error from close
    // also makes the write count as failed.
    if (::close(fd) != 0) ok = false;
    return ok;
}

}  // namespace

void snapshot_set_rename_for_tests(SnapshotRenameFn fn) { g_rename = fn ? fn : platform_rename; }

bool replace_file_keep_backup(const std::string& temp_path, const std::string& target_path, std::string* err) {
    const std::filesystem::path temp = std::filesystem::u8path(temp_path);
    const std::filesystem::path target = std::filesystem::u8path(target_path);
    const int e1 = g_rename(temp.c_str(), target.c_str());
    if (e1 == 0) return true;

    const std::string backup_path = target_path + ".bak";
    const std::filesystem::path backup = std::filesystem::u8path(backup_path);
    std::error_code ec;
    // A leftover backup may block the next rename on some platforms. The error code is ignored,
    // since having no backup is the normal case.
    std::filesystem::remove(backup, ec);
    bool backed_up = false;
    if (std::filesystem::exists(target, ec)) {
        if (g_rename(target.c_str(), backup.c_str()) != 0) {
            // Reports `e1`, the failure of the direct rename, because the target is still in place
            // and that was the original obstacle.
            fail(err, "cannot replace " + target_path + " (" + std::strerror(e1) + "); new data kept in " + temp_path);
            return false;
        }
        backed_up = true;
    }
    const int e2 = g_rename(temp.c_str(), target.c_str());
    if (e2 == 0) {
        if (backed_up) std::filesystem::remove(backup, ec);
        return true;
    }
    // Stays true when there was no previous target, so the message mentions a backup only if one
    // was made and could not be moved back.
    bool restored = true;
    if (backed_up) restored = g_rename(backup.c_str(), target.c_str()) == 0;
    std::string message = "cannot replace " + target_path + " (" + std::strerror(e2) + "); new data kept in " + temp_path;
    if (!restored) message += ", previous copy in " + backup_path;
    fail(err, std::move(message));
    return false;
}

bool snapshot_save_file(const char* path, const SnapshotContext& ctx, std::string* err) {
    if (!path || !*path) {
        fail(err, "snapshot: cannot open for write: (no path)");
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!snapshot_serialize(&bytes, ctx, err)) return false;
    const std::string target = path;
    const std::string temp = target + ".tmp";
    bool opened = false;
    if (!write_flushed(temp, bytes, &opened)) {
        // If the open failed, nothing was written and the path is left alone; past this point the
        // temporary file holds incomplete data and is deleted.
        if (!opened) {
            fail(err, "snapshot: cannot open for write: " + temp);
            return false;
        }
        fail(err, "snapshot: write failed: " + temp);
        ::unlink(temp.c_str());
        return false;
    }
    std::string message;
    // On failure the temporary file is kept on purpose: it is complete and flushed, and the
    // message tells the user where to find it.
    if (!replace_file_keep_backup(temp, target, err ? &message : nullptr)) {
        fail(err, "snapshot: " + message);
        return false;
    }
    // The rename changes the directory, not the file, so the parent is flushed as well to make the
    // new name survive a power loss.
    vantor::fsync_parent(std::filesystem::u8path(target));
    return true;
}

bool snapshot_load_file(const char* path, const SnapshotContext& ctx, std::string* err) {
    if (!path || !*path) {
        fail(err, "snapshot: cannot open for read: (no path)");
        return false;
    }
    const std::string p = path;
    const std::filesystem::path fp = std::filesystem::u8path(p);
    // Refuse anything but a regular file before opening it: opening a FIFO for reading would
    // block until a writer appears.
    struct stat pre{};
    // A failing stat does not end the load here; read_file then classifies the problem, for
    // instance as a missing file.
    if (::stat(fp.c_str(), &pre) == 0 && !S_ISREG(pre.st_mode)) {
        fail(err, "snapshot: not a regular file: " + p);
        return false;
    }
    std::vector<uint8_t> bytes;
    std::string why;
    switch (vantor::read_file(fp, &bytes, &why, kSnapshotMaxFileSize)) {
    case vantor::ReadStatus::ok:
        break;
    case vantor::ReadStatus::missing:
        fail(err, "snapshot: cannot open for read: " + p);
        return false;
    case vantor::ReadStatus::error: {
        // Tell apart what the reader refuses on purpose from plain I/O failures.
        struct stat st{};
        // The checks run from most to least specific, and stat is repeated because the path may
        // have changed since the first look.
        if (::stat(fp.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            fail(err, "snapshot: not a regular file: " + p);
        } else if (::stat(fp.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kSnapshotMaxFileSize) {
            fail(err, "snapshot: file too large to be a state: " + p);
        } else if (::access(fp.c_str(), R_OK) != 0) {
            fail(err, "snapshot: cannot open for read: " + p);
        } else {
            fail(err, "snapshot: read failed: " + p);
        }
        return false;
    }
    }
    if (bytes.empty()) {
        fail(err, "snapshot: empty/unreadable: " + p);
        return false;
    }
    return snapshot_deserialize(bytes.data(), bytes.size(), ctx, err);
}
