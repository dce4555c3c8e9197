/*
 * Lists the entries of a ZIP archive held in memory and does the UTF-8 checks that its names and
 * paths depend on. read_archive_file loads the bytes; read_zip_directory then finds the end
 * record, walks the central directory and puts each name through zip_name_is_safe before keeping
 * the entry. Offsets from the archive are added up in 64 bits, so a sum cannot wrap before it is
 * compared with the archive size. Failures come back as false with an optional message, except
 * that path_from_utf8 throws.
 */
#include "mods/zip_reader.h"

#include <fstream>
#include <stdexcept>

#include "mods/toml_scalars.h"

namespace {
void set_error(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}
}  // namespace

bool utf8_valid(const char* text, size_t length) {
    const auto* s = reinterpret_cast<const uint8_t*>(text);
    size_t i = 0;
    while (i < length) {
        const uint8_t c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // `n` counts the continuation bytes and `cp` gathers the payload bits: E2 82 AC gives n =
        // 2 and cp = 0x20AC. A stray continuation byte or a lead byte from 0xF8 up matches no
        // pattern and is refused.
        int n = 0;
        uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (int k = 1; k <= n; ++k) {
            if (i + k >= length || (s[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (s[i + k] & 0x3F);
        }
        // Each length has a smallest code point, so overlong forms fail: C0 80 decodes to 0, which
        // is below 0x80. Surrogates and values above 0x10FFFF are not valid UTF-8 either.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += static_cast<size_t>(n) + 1;
    }
    return true;
}

std::filesystem::path path_from_utf8(const char* text, size_t length) {
    if (!text) throw std::invalid_argument("null path text");
    if (!utf8_valid(text, length)) throw std::invalid_argument("path is not valid UTF-8");
    return std::filesystem::path(std::string(text, length));
}

std::filesystem::path path_from_utf8(const char* text) {
    if (!text) throw std::invalid_argument("null path text");
    return path_from_utf8(text, std::char_traits<char>::length(text));
}

bool read_archive_file(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        set_error(error, "cannot open " + path_to_utf8(path));
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg returns -1 on failure, so a file whose size cannot be found gets the same message as
    // one over the limit. Testing before the resize bounds the allocation.
    if (size < 0 || static_cast<uint64_t>(size) > kZipMaxArchiveBytes) {
        set_error(error, "archive is too large");
        return false;
    }
    in.seekg(0, std::ios::beg);
    out.resize(static_cast<size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(out.data()), size)) {
        set_error(error, "cannot read " + path_to_utf8(path));
        return false;
    }
    return true;
}

bool zip_name_is_safe(const std::string& name) {
    if (name.empty() || name.size() > kZipMaxNameBytes) return false;
    if (name[0] == '/' || name[0] == '\\') return false;
    // Drive prefixes are matched by hand because a POSIX std::filesystem treats "C:" as an
    // ordinary name.
    if (name.size() >= 2 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')) &&
        name[1] == ':')
        return false;
    // NUL and control bytes would cut or disguise the name on disk; text that is not UTF-8 has
    // no path form at all.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return false;
    if (!utf8_valid(name.data(), name.size())) return false;
    // Normalising resolves inner dots first: a/../b becomes b and passes, while a/../../b becomes
    // ../b and fails. A trailing '/' would leave an empty last element, which is why the directory
    // walk removes it before calling here.
    const std::filesystem::path normal = std::filesystem::path(name).lexically_normal();
    for (const auto& element : normal) {
        const std::string e = element.string();
        if (e.empty() || e == "." || e == "..") return false;
    }
    return true;
}

bool read_zip_directory(const std::vector<uint8_t>& archive, std::vector<ZipEntry>& entries, std::string* error) {
    const uint64_t size = archive.size();
    const uint8_t* a = archive.data();
    if (size <= 21) {
        set_error(error, "not a ZIP archive");
        return false;
    }
    int64_t eocd = -1;
    // The end record takes 22 bytes and may be followed by a comment of up to 65535, so it starts
    // within the last 65557 bytes. Scanning backwards picks the signature nearest the end of the
    // file.
    const int64_t lowest = size > 65557 ? static_cast<int64_t>(size - 65557) : 0;
    for (int64_t at = static_cast<int64_t>(size - 22); at >= lowest; --at) {
        if (zip_le32(a + at) == 0x06054B50) {
            eocd = at;
            break;
        }
    }
    if (eocd < 0) {
        set_error(error, "ZIP end record is missing");
        return false;
    }
    const uint8_t* e = a + eocd;
    const uint32_t count = zip_le16(e + 10);
    const uint64_t cd_size = zip_le32(e + 12);
    const uint64_t cd_offset = zip_le32(e + 16);
    if (count > kZipMaxEntries || cd_offset + cd_size > size) {
        set_error(error, "ZIP central directory is invalid");
        return false;
    }
    uint64_t at = cd_offset;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 46 > size || zip_le32(a + at) != 0x02014B50) {
            set_error(error, "ZIP entry record is invalid");
            return false;
        }
        const uint8_t* r = a + at;
        const uint16_t flags = zip_le16(r + 8);
        const uint16_t method = zip_le16(r + 10);
        if (flags & 1) {
            set_error(error, "encrypted ZIP entries are not supported");
            return false;
        }
        if (method != 0 && method != 8) {
            set_error(error, "ZIP compression method is not supported");
            return false;
        }
        const uint64_t name_len = zip_le16(r + 28);
        // A record is 46 fixed bytes plus name, extra field and comment; lengths of 10, 4 and 0
        // put the next record 60 bytes on. The bound is checked before the name is copied, so the
        // copy stays inside the archive.
        const uint64_t next = at + 46 + name_len + zip_le16(r + 30) + zip_le16(r + 32);
        if (next > size) {
            set_error(error, "ZIP entry name is truncated");
            return false;
        }
        ZipEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(r + 46), static_cast<size_t>(name_len));
        for (char& c : entry.name)
            if (c == '\\') c = '/';
        // The check runs on a copy without the directory slash, while `entry.name` keeps it. A
        // name that is only "/" becomes empty and is refused.
        std::string tested = entry.name;
        if (!tested.empty() && tested.back() == '/') {
            entry.is_directory = true;
            tested.pop_back();
        }
        if (!zip_name_is_safe(tested)) {
            set_error(error, "unsafe ZIP path: " + entry.name);
            return false;
        }
        entry.method = method;
        entry.crc32 = zip_le32(r + 16);
        entry.compressed_size = zip_le32(r + 20);
        entry.uncompressed_size = zip_le32(r + 24);
        entry.local_header_offset = zip_le32(r + 42);
        // The sum uses the sizes declared in the records, since nothing is decompressed here.
        total += entry.uncompressed_size;
        if (total > kZipMaxArchiveBytes) {
            set_error(error, "expanded archive exceeds the size limit");
            return false;
        }
        entries.push_back(std::move(entry));
        at = next;
    }
    return true;
}
