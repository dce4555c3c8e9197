// Applying the player's patch file at PLAY: the patched image goes into a cache folder under a
// name made of both inputs' SHA-1 digests, is checked, and is handed to the game in place of
// the player's image, which is never changed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model/checksums.h"
#include "model/launcher_model.h"
#include "model/patch_formats.h"

namespace vantor::launcher {
namespace {

void message(LauncherModel* m, const char* text) { launcher_copy_text(m->patch_message, 256, text); }

// Reads a whole file, refusing anything above the patch output cap.
bool read_whole(const char* path, std::vector<uint8_t>* out) {
    // The size comes from seeking to the end, and a short read counts as failure. An empty file
    // succeeds with an empty vector. On failure the vector may hold partial data, so callers must
    // not use it.
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    long long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && uint64_t(size) <= kPatchOutputCap && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        out->resize(size_t(size));
        ok = size == 0 || std::fread(out->data(), 1, out->size(), f) == out->size();
    }
    std::fclose(f);
    return ok;
}

std::string sha1_text(const uint8_t* p, uint64_t n) {
    uint8_t d[20];
    // Forty hex digits plus the terminator that the conversion to std::string relies on.
    char hex[41];
    sha1_digest(p, n, d);
    sha1_to_hex(d, hex);
    return hex;
}

// Looks for the dot only after the last separator, so "/roms.v2/game" gives ".rom" and not
// ".v2/game". An extension longer than 12 characters, dot included, also becomes ".rom", which
// bounds its share of the cache name.
std::string extension_of(const char* path) {
    const char* base = path;
    for (const char* q = path; *q; ++q) {
        if (*q == '/' || *q == '\\') base = q + 1;
    }
    const char* dot = std::strrchr(base, '.');
    if (dot && std::strlen(dot) <= 12) return dot;
    return ".rom";
}

}  // namespace

// Falls back to the player's own image until launcher_prepare_patched_rom has filled in a prepared
// path.
const char* launcher_launch_rom_path(const LauncherModel* m) {
    if (!m) return "";
    return m->prepared_rom_path[0] ? m->prepared_rom_path : m->rom_path;
}

// Selecting a file also enables it, and a null or empty path disables patching. The file is not
// opened until preparation. The prepared path and digest are dropped because they belong to the
// previous choice.
void launcher_set_rom_patch(LauncherModel* m, const char* path) {
    if (!m || !m->rom_patch_supported) return;
    launcher_copy_text(m->settings.rom_patch_path, 512, path ? path : "");
    m->settings.rom_patch_enabled = m->settings.rom_patch_path[0] ? 1 : 0;
    m->prepared_rom_path[0] = 0;
    m->prepared_rom_sha1[0] = 0;
    m->patch_message[0] = 0;
}

// Unlike the setter and the toggle, this does not ask whether patching is supported, so leftover
// settings can be removed in any case.
void launcher_clear_rom_patch(LauncherModel* m) {
    if (!m) return;
    m->settings.rom_patch_enabled = 0;
    m->settings.rom_patch_path[0] = 0;
    m->settings.patch_source_rom_path[0] = 0;
    m->settings.patched_rom_sha1[0] = 0;
    m->settings.patched_rom_crc32[0] = 0;
    m->prepared_rom_path[0] = 0;
    m->prepared_rom_sha1[0] = 0;
    m->patch_message[0] = 0;
}

void launcher_toggle_rom_patch(LauncherModel* m) {
    if (!m || !m->rom_patch_supported) return;
    if (m->settings.rom_patch_path[0]) {
        // Either direction of the switch changes which image should run, so the prepared result is
        // discarded and must be made again.
        m->prepared_rom_path[0] = 0;
        m->prepared_rom_sha1[0] = 0;
        m->settings.rom_patch_enabled = m->settings.rom_patch_enabled ? 0 : 1;
    } else {
        message(m, "Select a patch file first.");
        m->settings.rom_patch_enabled = 0;
    }
}

// Returns 1 when the launch may go on, which includes having no model or no active patch, and 0
// with an explanation in patch_message otherwise. The result fields are filled in only after the
// cache file is in place.
int launcher_prepare_patched_rom(LauncherModel* m) {
    if (!m) return 1;
    LauncherOptions& s = m->settings;
    if (!m->rom_patch_supported || !s.rom_patch_enabled) {
        m->prepared_rom_path[0] = 0;
        m->prepared_rom_sha1[0] = 0;
        launcher_copy_text(s.patch_source_rom_path, 512, m->rom_path);
        s.patched_rom_sha1[0] = 0;
        s.patched_rom_crc32[0] = 0;
        return 1;
    }
    // The digest text is required as well as the status because it becomes part of the cache
    // file's name.
    if (!m->rom_loaded || m->rom_status != kRomVerified || !m->rom_sha1_hex[0]) {
        message(m, "The source ROM must verify before applying a patch.");
        return 0;
    }
    if (!s.rom_patch_path[0] || !m->rom_patch_cache_folder[0]) {
        message(m, "Patch file or cache directory is unavailable.");
        return 0;
    }
    std::vector<uint8_t> image, patch;
    if (!read_whole(m->rom_path, &image) || !read_whole(s.rom_patch_path, &patch)) {
        message(m, "Could not read the source ROM or patch file.");
        return 0;
    }
    uint8_t* out = nullptr;
    uint64_t out_len = 0;
    int applied = patch_apply(image.data(), image.size(), patch.data(), patch.size(), &out, &out_len);
    // Swapping with an empty vector releases the memory at once, where clear() would keep the
    // capacity; the patched image is still held in out.
    std::vector<uint8_t>().swap(image);
    if (!applied) {
        message(m, "Patch rejected: wrong source, invalid data, or checksum failure.");
        return 0;
    }
    const std::string patch_sha1 = sha1_text(patch.data(), patch.size());
    std::vector<uint8_t>().swap(patch);
    const std::string patched_sha1 = sha1_text(out, out_len);
    // When an expected digest is set, only that exact patched result is accepted; an empty one
    // allows any patch that applies.
    if (m->rom_patch_expected_sha1[0] && patched_sha1 != m->rom_patch_expected_sha1) {
        std::free(out);
        message(m, "This executable was built for a different patch release.");
        return 0;
    }
    char crc_text[9];
    std::snprintf(crc_text, sizeof crc_text, "%08x", crc32_compute(out, out_len));
    std::string folder = m->rom_patch_cache_folder;
    // The folder was checked to be non-empty above, which back() requires.
    const char* sep = (folder.back() == '/' || folder.back() == '\\') ? "" : "/";
    char name[1024];
    // Source digest, patch digest and extension make the name, so preparing the same pair again
    // replaces the same file.
    int n = std::snprintf(name, sizeof name, "%s%s%s-%s%s", folder.c_str(), sep, m->rom_sha1_hex,
                          patch_sha1.c_str(), extension_of(m->rom_path).c_str());
    // prepared_rom_path takes 512 bytes with the terminator, so 511 characters is the limit.
    // snprintf returns the length it needed, so truncation is caught here as well.
    if (n < 0 || n > 511) {
        std::free(out);
        message(m, "The patched-ROM cache path is too long.");
        return 0;
    }
    // Written beside the cache file under a name of its own, flushed, then moved into place; a
    // failure at any step leaves no temporary file behind.
    std::string tmp = std::string(name) + ".XXXXXX.tmp";
    // The 4 is the length of ".tmp", which follows the six characters mkstemps replaces in place.
    // Staying in the cache folder keeps the later rename within one directory.
    int fd = ::mkstemps(tmp.data(), 4);
    bool written = fd >= 0;
    for (uint64_t off = 0; written && off < out_len;) {
        // write may accept fewer bytes than asked, so off advances by what was taken and the loop
        // continues from there.
        ssize_t w = ::write(fd, out + off, size_t(out_len - off));
        if (w <= 0) written = false;
        else off += uint64_t(w);
    }
    std::free(out);
    if (fd >= 0) {
        // The system call stands before "&& written" in both lines so that it runs even after a
        // failed write; otherwise the descriptor would stay open.
        written = ::fsync(fd) == 0 && written;
        written = ::close(fd) == 0 && written;
    }
    if (!written) {
        if (fd >= 0) ::unlink(tmp.c_str());
        message(m, "Could not write the patched-ROM cache.");
        return 0;
    }
    // rename replaces an existing cache file in one step, so a reader sees the old file or the new
    // one, not a half-written mixture.
    if (::rename(tmp.c_str(), name) != 0) {
        ::unlink(tmp.c_str());
        message(m, "Could not publish the patched-ROM cache.");
        return 0;
    }
    // Syncing the folder asks for the new directory entry itself to reach the disk. The file is
    // already usable, so a failure here does not fail the preparation.
    if (int d = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
        ::fsync(d);
        ::close(d);
    }
    launcher_copy_text(m->prepared_rom_path, 512, name);
    launcher_copy_text(m->prepared_rom_sha1, 41, patched_sha1.c_str());
    launcher_copy_text(s.patched_rom_sha1, 41, patched_sha1.c_str());
    launcher_copy_text(s.patched_rom_crc32, 9, crc_text);
    launcher_copy_text(s.patch_source_rom_path, 512, m->rom_path);
    message(m, "Patch prepared and checksum-verified.");
    return 1;
}

}  // namespace vantor::launcher
