/*
 * Fills the BIOS buffer from memory or a file and marks it loaded only once the digest check
 * accepts it. Both loaders clear the flag first, insist on exactly 16384 bytes, copy into the
 * object's own array and hand over to the same verify step. That step hashes whatever the array
 * holds, so the data must be in place before it runs.
 */
#include "gba/image/gba_bios.h"

#include <cstdio>
#include <cstring>

#include "gba/image/checksum.h"

namespace gba {
namespace {
void set_error(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}
}  // namespace

bool GbaBios::load(const uint8_t* bytes, uint64_t size, const std::string& expected, std::string* error) {
    loaded = false;
    sha1_hex.clear();
    if (size != kSize) {
        set_error(error, "BIOS size mismatch: expected 16384 bytes, got " + std::to_string(size));
        return false;
    }
    if (!bytes) {
        set_error(error, "null BIOS image");
        return false;
    }
    std::memcpy(data, bytes, kSize);
    return verify(expected, error);
}

bool GbaBios::load_file(const std::string& path, const std::string& expected, std::string* error) {
    loaded = false;
    sha1_hex.clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        set_error(error, "open failed: " + path);
        return false;
    }
    // A folder opens as a stream on Linux; its "size" is meaningless, so refuse it by the seek.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    // This also catches the -1 of a failed seek. The second seek is needed because measuring left
    // the position at the end.
    if (size != static_cast<long>(kSize) || std::fseek(f, 0, SEEK_SET) != 0) {
        set_error(error, std::string("BIOS size mismatch: expected 16384 bytes, got ") +
                             (size < 0 ? std::string("<seek failed>") : std::to_string(size)));
        std::fclose(f);
        return false;
    }
    size_t got = std::fread(data, 1, kSize, f);
    std::fclose(f);
    if (got != kSize) {
        set_error(error, "short read from BIOS file: " + path);
        return false;
    }
    return verify(expected, error);
}

bool GbaBios::verify(const std::string& expected, std::string* error) {
    // The member hides the free function of the same name, hence the qualifier. The digest text
    // stays set after a mismatch too; the comparison is exact, so upper-case hex does not match.
    sha1_hex = gba::sha1_hex(sha1_digest(data, kSize));
    if (expected.empty() || expected == sha1_hex) {
        loaded = true;
        return true;
    }
    loaded = false;
    set_error(error, "BIOS SHA-1 mismatch: got " + sha1_hex + " expected " + expected);
    return false;
}

}  // namespace gba
