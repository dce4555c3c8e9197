/*
 * Replaces a file in one step and reads regular files back whole. write_file_atomic fills a
 * temporary beside the target through write_all, flushes it, copies the old content aside if
 * asked, renames, then flushes the folder through fsync_parent. That order keeps the old file in
 * place until the new bytes are on disk. The temporary's name depends only on the target, so
 * writes to one path must not overlap.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantor {
namespace {

// Reads errno, so call it before anything else can change that value.
std::string errno_text(const char* what, const std::filesystem::path& p) {
    return std::string(what) + " " + p.string() + ": " + std::strerror(errno);
}

}  // namespace

bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take only part of the data: 10 of 16 bytes leaves 6 to send from data + 10.
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void fsync_parent(const std::filesystem::path& path) {
    std::filesystem::path dir = path.parent_path();
    // A bare file name has no parent part; it lives in the current folder.
    if (dir.empty()) dir = ".";
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool write_file_atomic(const std::filesystem::path& path, std::span<const uint8_t> data, std::string* error,
                       const AtomicWriteOptions& options) {
    std::filesystem::path tmp = path;
    // Appends to the name itself, so "a/b.sav" gives "a/b.sav.tmp": same folder, hence normally
    // the same file system, which rename needs.
    tmp += ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = errno_text("cannot create", tmp);
        return false;
    }
    bool ok = write_all(fd, data.data(), data.size());
    // Without this flush before the rename, a power loss could leave the new name on incomplete
    // data.
    if (ok && ::fsync(fd) != 0) ok = false;
    // close may change errno, and the message below needs the cause of the failed write.
    int saved = errno;
    ::close(fd);
    if (!ok) {
        errno = saved;
        if (error) *error = errno_text("cannot write", tmp);
        ::unlink(tmp.c_str());
        return false;
    }
    if (!options.backup.empty()) {
        struct stat st{};
        // A target that does not exist yet has nothing to keep, so the backup is skipped.
        if (::stat(path.c_str(), &st) == 0) {
            std::error_code ec;
            // A copy rather than a rename, so the target's name never disappears in between.
            std::filesystem::copy_file(path, options.backup, std::filesystem::copy_options::overwrite_existing,
                                       ec);
            if (ec) {
                if (error) *error = "cannot keep backup " + options.backup.string() + ": " + ec.message();
                ::unlink(tmp.c_str());
                return false;
            }
        }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        if (error) *error = errno_text("cannot replace", path);
        ::unlink(tmp.c_str());
        return false;
    }
    fsync_parent(path);
    return true;
}

ReadStatus read_file(const std::filesystem::path& path, std::vector<uint8_t>* out, std::string* error,
                     uint64_t max_bytes) {
    // O_NONBLOCK so a FIFO or device can't hang the open; the type is checked right after.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return ReadStatus::missing;
        if (error) *error = errno_text("cannot open", path);
        return ReadStatus::error;
    }
    struct stat st{};
    // fstat asks about the opened descriptor, so type and size belong to the very file that is
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error) *error = path.string() + ": not a regular file";
        ::close(fd);
        return ReadStatus::error;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (static_cast<uint64_t>(st.st_size) > max_bytes) {
        if (error) *error = path.string() + ": file too large";
        ::close(fd);
        return ReadStatus::error;
    }
    out->resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < out->size()) {
        ssize_t n = ::read(fd, out->data() + got, out->size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (error) *error = errno_text("cannot read", path);
            ::close(fd);
            return ReadStatus::error;
        }
        // The file shrank after fstat; the resize below drops the unread tail.
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    out->resize(got);
    ::close(fd);
    return ReadStatus::ok;
}

}  // namespace vantor
