/*
 * Stores one block of bytes per slot key in a checksummed file with a backup generation. An image
 * is a 24-byte header (magic at 0, version 1 at 8, identity length at 12, payload length at 16,
 * CRC at 20), then the identity, then the payload. mod_state_sidecar_write builds it in .tmp,
 * moves a valid .mods to .bak and renames .tmp to .mods; mod_state_sidecar_read tries .mods and
 * then .bak. Both normalise the key first, so they agree on file names.
 */
#include "mods/sidecar.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/atomic_file.h"
#include "gba/image/checksum.h"

namespace fs = std::filesystem;

namespace {
constexpr char kMagic[8] = {'G', 'B', 'A', 'M', 'O', 'D', 'S', '1'};

bool fail(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
}
// Little-endian on every host: 0x12345678 is stored as 78 56 34 12.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Each byte is widened before its shift; as a promoted int, a top byte of 0x80 or more would shift
// into the sign bit.
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
// The link itself is examined, so a dangling symlink counts as present; a failed query counts as
// absent.
bool path_present(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::symlink_status(p, ec);
    return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}
}  // namespace

bool is_drive_relative_path(const fs::path& directory) {
    const std::string s = directory.string();
    if (s.size() < 2) return false;
    const bool letter = (s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z');
    // "C:" and "C:saves" match, "C:/saves" does not. Windows resolves the first two against the
    // drive's current directory. The size test comes first to guard s[2].
    return letter && s[1] == ':' && (s.size() == 2 || (s[2] != '\\' && s[2] != '/'));
}

bool mod_state_normalize_slot_key(const std::string& key, std::string* normalized, std::string* error) {
    if (!normalized || key.empty() || key.size() > 48) return fail(error, "mod state: invalid slot key");
    std::string out;
    // "Slot_1" becomes "slot_1", so keys that differ only in case share one slot. Dots and slashes
    // are refused, which keeps the key a single file name inside the directory.
    for (char c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return fail(error, "mod state: slot key contains unsafe characters");
        out.push_back(c);
    }
    if (!((out[0] >= 'a' && out[0] <= 'z') || (out[0] >= '0' && out[0] <= '9')))
        return fail(error, "mod state: slot key must start alphanumeric");
    *normalized = out;
    return true;
}

SidecarSlotResult mod_state_sidecar_check_image(const std::vector<uint8_t>& image, const std::string& identity,
                                                std::vector<uint8_t>* payload) {
    if (image.size() < 24 || image.size() > 24 + kSidecarMaxIdentity + kSidecarMaxPayload)
        return SidecarSlotResult::invalid;
    const uint8_t* h = image.data();
    const uint32_t id_len = get32(h + 12), pay_len = get32(h + 16);
    // The 24ull makes the sum 64-bit, so two large lengths cannot wrap. An identity of 5 bytes and
    // a payload of 100 need exactly 129; trailing bytes are refused.
    if (std::memcmp(h, kMagic, 8) != 0 || get32(h + 8) != 1 || id_len > kSidecarMaxIdentity ||
        pay_len > kSidecarMaxPayload || image.size() != 24ull + id_len + pay_len)
        return SidecarSlotResult::invalid;
    // The CRC covers the image with its own field zeroed, as it was when the writer computed it.
    std::vector<uint8_t> copy = image;
    std::memset(copy.data() + 20, 0, 4);
    if (gba::crc32(copy.data(), copy.size()) != get32(h + 20)) return SidecarSlotResult::invalid;
    // Tested after the checksum, so identity_mismatch means an intact image stored under another
    // identity.
    if (id_len != identity.size() || std::memcmp(h + 24, identity.data(), id_len) != 0)
        return SidecarSlotResult::identity_mismatch;
    if (payload) payload->assign(image.begin() + 24 + id_len, image.end());
    return SidecarSlotResult::ok;
}

SidecarSlotResult mod_state_sidecar_read_slot(const fs::path& file, const std::string& identity,
                                              std::vector<uint8_t>* payload) {
    if (!path_present(file)) return SidecarSlotResult::missing;
    std::vector<uint8_t> image;
    const auto status = vantor::read_file(file, &image, nullptr, 24 + kSidecarMaxIdentity + kSidecarMaxPayload);
    if (status == vantor::ReadStatus::missing) return SidecarSlotResult::missing;
    if (status != vantor::ReadStatus::ok) return SidecarSlotResult::invalid;
    return mod_state_sidecar_check_image(image, identity, payload);
}

bool mod_state_sidecar_write(const fs::path& directory, const std::string& slot_key, const std::string& identity,
                             const std::vector<uint8_t>& payload, std::string* error) {
    std::string key;
    if (!mod_state_normalize_slot_key(slot_key, &key, error)) return false;
    if (is_drive_relative_path(directory)) return fail(error, "mod state: drive-relative sidecar directory rejected");
    if (identity.size() > kSidecarMaxIdentity || payload.size() > kSidecarMaxPayload)
        return fail(error, "mod state: sidecar identity or payload too large");
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) return fail(error, "mod state: cannot create sidecar directory");
    std::vector<uint8_t> image(24);
    std::memcpy(image.data(), kMagic, 8);
    put32(image.data() + 8, 1);
    put32(image.data() + 12, static_cast<uint32_t>(identity.size()));
    put32(image.data() + 16, static_cast<uint32_t>(payload.size()));
    image.insert(image.end(), identity.begin(), identity.end());
    image.insert(image.end(), payload.begin(), payload.end());
    put32(image.data() + 20, gba::crc32(image.data(), image.size()));

    const fs::path tmp = directory / (key + ".tmp"), cur = directory / (key + ".mods"), bak = directory / (key + ".bak");
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(error, "mod state: temporary sidecar write failed");
    size_t done = 0;
    bool wrote = true;
    // One write may take only part of the image, so the loop goes on from done. An interrupted
    // call is retried at the same offset; a result of zero counts as failure, so the loop cannot
    // spin.
    while (done < image.size()) {
        const ssize_t n = ::write(fd, image.data() + done, image.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            wrote = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (!wrote) {
        ::close(fd);
        return fail(error, "mod state: temporary sidecar write failed");
    }
    // The data must reach the disk before the renames, or a crash could leave the .mods name on
    // incomplete contents. The close runs even when the flush failed.
    const bool flushed = ::fsync(fd) == 0;
    if (::close(fd) != 0 || !flushed) {
        fs::remove(tmp, ec);
        return fail(error, "mod state: temporary sidecar flush failed");
    }
    // The current generation becomes the backup only when it is itself valid; a damaged current
    // file must not replace a good backup. The rename goes over the old backup in one step, so
    // there is no moment without one.
    if (path_present(cur)) {
        std::vector<uint8_t> image_now;
        // The empty identity is deliberate: a mismatch still passes this test, so an intact file
        // of any identity is kept as the backup.
        const bool cur_valid = vantor::read_file(cur, &image_now, nullptr, 24 + kSidecarMaxIdentity + kSidecarMaxPayload) ==
                                   vantor::ReadStatus::ok &&
                               mod_state_sidecar_check_image(image_now, std::string(), nullptr) !=
                                   SidecarSlotResult::invalid;
        if (cur_valid) {
            fs::rename(cur, bak, ec);
            if (ec) {
                fs::remove(tmp, ec);
                return fail(error, "mod state: cannot make sidecar backup");
            }
        }
    }
    // Between the two renames there may be no .mods file; a reader then finds the old generation
    // in .bak.
    fs::rename(tmp, cur, ec);
    if (ec) return fail(error, "mod state: atomic sidecar replacement failed (backup retained)");
    // Flushing the directory is meant to make the renames themselves durable; its outcome does not
    // change the result.
    const int dfd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool mod_state_sidecar_read(const fs::path& directory, const std::string& slot_key, const std::string& identity,
                            std::vector<uint8_t>* payload, std::string* error) {
    if (!payload) return fail(error, "mod state: null payload output");
    std::string key;
    if (!mod_state_normalize_slot_key(slot_key, &key, error)) return false;
    if (is_drive_relative_path(directory)) return fail(error, "mod state: drive-relative sidecar directory rejected");
    std::vector<uint8_t> got;
    // Only a missing or invalid .mods leads on to the backup; an intact one with another identity
    // ends the read. *payload is written on success alone.
    switch (mod_state_sidecar_read_slot(directory / (key + ".mods"), identity, &got)) {
    case SidecarSlotResult::ok: *payload = std::move(got); return true;
    case SidecarSlotResult::identity_mismatch: return fail(error, "mod state: sidecar identity mismatch");
    default: break;
    }
    switch (mod_state_sidecar_read_slot(directory / (key + ".bak"), identity, &got)) {
    case SidecarSlotResult::ok: *payload = std::move(got); return true;
    case SidecarSlotResult::identity_mismatch: return fail(error, "mod state: backup identity mismatch");
    default: return fail(error, "mod state: no valid sidecar slot");
    }
}
