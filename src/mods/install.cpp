/*
 * Installs one mod archive in a fixed sequence: read it whole, list its entries, extract them into
 * a staging folder, parse the extracted manifest, flush, rename, then rescan the catalog. The file
 * and folder sets filled during extraction are what the flush loops walk later, so a path left out
 * of them would be renamed without a flush of its own. A Staging object owns the temporary folder
 * from its creation until the rename succeeds. Past the null check, a failure leaves its text in
 * the catalog's last_error and returns 0, while success clears that text and returns 1.
 */
#include "mods/install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>

#include "gba/image/checksum.h"
#include "mods/inflate.h"
#include "mods/manifest.h"
#include "mods/mod_catalog.h"
#include "mods/package_tree.h"
#include "mods/resolution.h"
#include "mods/zip_reader.h"

namespace fs = std::filesystem;

namespace {

// Loops because write may take fewer bytes than asked: if the first call takes 4096 of 10000, the
// next starts at offset 4096. An interrupted call is retried, and a result of 0 counts as failure
// so the loop cannot spin without progress.
bool write_all(int fd, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Flushing a folder stores the names created in it, which on Linux a flush of the files alone does
// not promise.
bool fsync_path(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Writes and closes one extracted file, never following a link at the target, and starts its
// write-back at once; `flush_file` later waits for it, so the disk works while the next entries
// decode.
bool write_entry_file(const fs::path& target, const uint8_t* data, size_t size) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write_all(fd, data, size);
    // A length of 0 means up to the end of the file. The result is ignored because the fsync in
    // flush_file is what decides whether the data arrived.
    if (ok && size) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    // close is the left operand so that the descriptor is released after a failed write too.
    ok = (::close(fd) == 0) && ok;
    return ok;
}

bool flush_file(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    return (::close(fd) == 0) && ok;
}

// A version names one folder: no separators, no "." or "..", no drive colon, and no NUL or
// control byte that would cut or disguise the published name.
const char* version_problem(const std::string& v) {
    if (v == "." || v == "..") return "version is not a plain folder name";
    // The bytes are read as unsigned so that UTF-8 bytes from 0x80 up do not turn negative and
    // pass for control characters.
    for (unsigned char ch : v) {
        if (ch == '/' || ch == '\\' || ch == ':') return "version contains a path separator";
        if (ch < 0x20 || ch == 0x7F) return "version contains control characters";
    }
    if (!utf8_valid(v.data(), v.size())) return "version is not valid UTF-8";
    return nullptr;
}

// Removes the folder on scope exit while armed, which covers the early returns of the installer.
// The error code overload keeps the destructor from throwing on a failed removal.
struct Staging {
    fs::path dir;
    bool armed = false;
    ~Staging() {
        if (!armed) return;
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Stops at the first bad entry and leaves what is already written to the caller's Staging. The
// sets receive the paths that must be flushed before the rename.
bool extract_entries(const std::vector<uint8_t>& archive, const std::vector<ZipEntry>& entries, const fs::path& root,
                     std::set<fs::path>& dirs, std::set<fs::path>& files, std::string& error) {
    std::vector<uint8_t> buffer;
    for (const ZipEntry& e : entries) {
        const fs::path target = root / path_from_utf8(e.name.c_str(), e.name.size());
        std::error_code ec;
        if (e.is_directory) {
            fs::create_directories(target, ec);
            if (ec) {
                error = "cannot create archive directory: " + ec.message();
                return false;
            }
            dirs.insert(target.lexically_normal());
            continue;
        }
        const uint64_t lh = e.local_header_offset;
        if (lh + 30 > archive.size() || zip_le32(archive.data() + lh) != kZipLocalHeaderSignature) {
            error = "ZIP local entry is invalid";
            return false;
        }
        // The payload follows the 30-byte fixed header, the name and the extra field, whose
        // lengths sit at offsets 26 and 28. With the header at 0, a 13-byte name and no extra
        // field, it starts at 43. The check above has to come first, as it keeps both length reads
        // inside the archive.
        const uint64_t start = lh + 30 + zip_le16(archive.data() + lh + 26) + zip_le16(archive.data() + lh + 28);
        if (start + e.compressed_size > archive.size()) {
            error = "ZIP entry payload is invalid";
            return false;
        }
        const uint8_t* data = archive.data() + start;
        if (e.method == 0) {
            if (e.compressed_size != e.uncompressed_size) {
                error = "stored ZIP entry has inconsistent size";
                return false;
            }
        } else {
            if (!inflate_entry(data, e.compressed_size, e.uncompressed_size, buffer)) {
                error = "cannot inflate ZIP entry: " + e.name;
                return false;
            }
            data = buffer.data();
        }
        // Checked before the file is created, so content with a wrong checksum is not written out.
        if (gba::crc32(data, e.uncompressed_size) != e.crc32) {
            error = "ZIP entry checksum failed: " + e.name;
            return false;
        }
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            error = "cannot create archive parent directory: " + ec.message();
            return false;
        }
        // Records the folders between the file and the root: for root/a/b/c.bin these are root/a/b
        // and root/a. The root is left out because the caller flushes it last, and the second
        // condition ends the walk at the top of the file system.
        for (fs::path p = target.parent_path(); p.lexically_normal() != root.lexically_normal() && p != p.parent_path();
             p = p.parent_path())
            dirs.insert(p.lexically_normal());
        if (!write_entry_file(target, data, e.uncompressed_size)) {
            error = "cannot extract archive entry: " + e.name;
            return false;
        }
        files.insert(target);
        buffer.clear();
    }
    return true;
}

}  // namespace

extern "C" int mod_install_package(void*, const char* archive_path) {
    if (!archive_path) return 0;
    ModCatalog& c = mod_catalog();
    auto fail = [&c](std::string message) {
        c.last_error = std::move(message);
        return 0;
    };
    fs::path path;
    try {
        path = path_from_utf8(archive_path);
    } catch (const std::exception&) {
        return fail("GBA mod archive path is not valid UTF-8");
    }
    if (path.extension().string() != ".gbamod") return fail("GBA mod archives must use the .gbamod extension");
    std::vector<uint8_t> archive;
    std::string error;
    if (!read_archive_file(path, archive, &error)) return fail(error);
    std::vector<ZipEntry> entries;
    if (!read_zip_directory(archive, entries, &error)) return fail(error);
    bool has_manifest = false;
    for (const auto& e : entries) has_manifest = has_manifest || (!e.is_directory && e.name == "manifest.toml");
    if (!has_manifest) return fail("archive has no root manifest.toml");

    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    Staging staging{c.mods_dir / (".staging-" + std::to_string(ns))};
    std::error_code ec;
    fs::create_directories(staging.dir, ec);
    if (ec) return fail("cannot create staging directory: " + ec.message());
    // Armed once the folder exists, so the failures above have nothing to remove.
    staging.armed = true;

    std::set<fs::path> dirs, files;
    if (!extract_entries(archive, entries, staging.dir, dirs, files, error)) return fail(error);
    archive.clear();
    archive.shrink_to_fit();

    ModManifest manifest;
    if (!parse_mod_manifest(staging.dir / "manifest.toml", manifest, &error)) return fail(error);
    // The manifest parser requires a version but does not limit its characters, so it is checked
    // here before it becomes a path component. The id has already passed mod_valid_id there.
    if (const char* why = version_problem(manifest.version)) return fail(std::string("cannot publish installed package: ") + why);
    const fs::path id_dir = c.mods_dir / "packages" / manifest.id;
    const fs::path final_dir = id_dir / manifest.version;
    // symlink_status does not follow links, so even a dangling link counts as occupied. Without
    // this test, rename could replace an existing empty folder.
    if (fs::symlink_status(final_dir, ec).type() != fs::file_type::not_found) {
        if (ec && ec != std::errc::no_such_file_or_directory)
            return fail("cannot publish installed package: " + ec.message());
        return fail(manifest.id + " " + manifest.version + " is already installed");
    }
    ec.clear();
    // Every extracted file and folder, and the staging folder, reach the disk before the rename
    // makes them visible; then the rename itself is flushed with its parent.
    for (const auto& f : files)
        if (!flush_file(f)) return fail("cannot publish installed package: cannot flush " + path_to_utf8(f));
    // A parent path sorts before its children, so walking the set backwards flushes a/b before a.
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
        if (!fsync_path(*it)) return fail("cannot publish installed package: cannot flush " + path_to_utf8(*it));
    if (!fsync_path(staging.dir)) return fail("cannot publish installed package: cannot flush the staging folder");
    fs::create_directories(id_dir, ec);
    if (ec) return fail("cannot publish installed package: " + ec.message());
    fs::rename(staging.dir, final_dir, ec);
    if (ec) return fail("cannot publish installed package: " + ec.message());
    // From here the package is in place, and a failed rescan below returns 0 without taking it
    // back.
    staging.armed = false;
    fsync_path(id_dir);

    if (!mod_scan_packages(c, &c.last_error)) return 0;
    // Creates the state on a first install. For a known id just the version changes, so its stored
    // feature choices and asset paths stay.
    c.states[manifest.id].version = manifest.version;
    mod_refresh_resolution();
    c.last_error.clear();
    return 1;
}
