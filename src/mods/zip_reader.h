// ZIP archive reading for mod packages: the whole-file reader, the central directory walk with
// its safety rules (stored and deflated entries only, no encryption, no names that could leave
// the extraction folder, fixed bounds on sizes and counts), and UTF-8 to path conversion.
// Extraction (local headers, decoding, checksums) is the installer's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

constexpr uint64_t kZipMaxArchiveBytes = 0x10000000;   // archive file and expanded total
constexpr uint32_t kZipMaxEntries = 4096;
constexpr size_t kZipMaxNameBytes = 512;
constexpr uint32_t kZipLocalHeaderSignature = 0x04034B50;

struct ZipEntry {
    std::string name;  // backslashes turned into '/'; a directory keeps its trailing '/'
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_header_offset = 0;
    bool is_directory = false;
};

// Reads a file whole (at most kZipMaxArchiveBytes). Messages: "cannot open <path>",
// "archive is too large", "cannot read <path>".
bool read_archive_file(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* error);
// Appends one entry per central-directory record; entries read before a failure stay.
bool read_zip_directory(const std::vector<uint8_t>& archive, std::vector<ZipEntry>& entries, std::string* error);
// True when `name` (after backslash conversion, without one trailing '/') may be extracted
// below a folder: not empty, at most 512 bytes, valid UTF-8 without NUL or control bytes, not
// absolute or drive-prefixed, and every element of its normal form a plain name.
bool zip_name_is_safe(const std::string& name);

// UTF-8 text to a path. Throws std::invalid_argument for text that is not valid UTF-8.
std::filesystem::path path_from_utf8(const char* text);
std::filesystem::path path_from_utf8(const char* text, size_t length);
bool utf8_valid(const char* text, size_t length);

inline uint16_t zip_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t zip_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
