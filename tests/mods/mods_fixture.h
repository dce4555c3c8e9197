// Shared fixtures of the mod tests: a scratch folder per test, a small ZIP writer (stored or
// deflated with zlib, with any name, flag or size a test needs), installed-package and
// manifest helpers, and a digest of a folder tree to prove a failed operation changed nothing.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gba/image/checksum.h"

namespace fs = std::filesystem;

// It owns its folder: the destructor deletes the whole tree, so keep one object per folder and let
// it outlive whatever still reads the files. A copy would delete the folder as soon as either
// object dies.
struct ScratchDir {
    fs::path root;
    ScratchDir() {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/vantor-mods-test-XXXXXX";
        root = mkdtemp(tmpl);
    }
    ~ScratchDir() {
        // With the error_code overload a failed delete is ignored; an exception leaving a
        // destructor would end the test program.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// Makes missing parent folders and replaces an existing file. The temporary stream closes at the
// end of its statement, so the bytes can be read back as soon as this returns.
inline void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}
// A missing file reads as an empty string, so compare against non-empty text when the file's
// presence matters.
inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names, types and contents of everything below `root`, in path order.
inline std::string tree_digest(const fs::path& root) {
    std::vector<std::string> lines;
    std::error_code ec;
    // An absent root gets its own marker because an empty folder digests to an empty string, and
    // the two must not compare equal.
    if (!fs::exists(root, ec)) return "(absent)";
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
        const auto& p = it->path();
        std::string line = fs::relative(p, root).string();
        // The link test has to come first: is_directory follows links, so a link to a folder would
        // otherwise be listed as a folder.
        if (fs::is_symlink(it->symlink_status())) line += " -> link";
        else if (fs::is_directory(p)) line += "/";
        else {
            const std::string body = read_text(p);
            line += " " + gba::sha1_hex(gba::sha1_digest(body.data(), body.size()));
        }
        lines.push_back(line);
    }
    // Directory iteration has no fixed order; sorting makes equal trees give equal digests.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
}

// Tests fill this by position, as in {"a.txt", "data", true}, so the order of the first fields
// matters. The defaults describe a consistent entry, and each override changes only what the
// headers claim, not the payload.
struct ZipSpec {
    std::string name;
    std::string data;
    bool deflate = false;
    // Goes into both the local and the central header; setting bit 0 marks the entry as encrypted
    // while its data stays plain.
    uint16_t flags = 0;
    uint16_t method_override = 0xFFFF;  // write another method number
    // Any negative value means the real size. The compressed size in the headers is the payload's
    // true length either way.
    int64_t declared_size = -1;         // uncompressed size to record instead of the real one
    int64_t crc_override = -1;
};

// Window bits of -15 give a bare DEFLATE stream without zlib's header and checksum, which is the
// form a ZIP entry holds.
inline std::vector<uint8_t> raw_deflate(const std::string& data, int level = 6) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete
    // the stream; the spare room is cut off afterwards by total_out.
    std::vector<uint8_t> out(deflateBound(&z, data.size()) + 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Fills two buffers side by side: `out` takes each local header with its payload, `cd` the
// matching central record. The directory is appended once all entries are written, then the end
// record. Names are neither checked nor made unique, which lets tests write unsafe ones.
inline std::vector<uint8_t> build_zip(const std::vector<ZipSpec>& entries) {
    std::vector<uint8_t> out, cd;
    auto le16 = [](std::vector<uint8_t>& v, uint32_t x) {
        v.push_back(static_cast<uint8_t>(x));
        v.push_back(static_cast<uint8_t>(x >> 8));
    };
    auto le32 = [&](std::vector<uint8_t>& v, uint32_t x) {
        le16(v, x & 0xFFFF);
        le16(v, x >> 16);
    };
    for (const auto& e : entries) {
        const std::vector<uint8_t> payload =
            e.deflate ? raw_deflate(e.data) : std::vector<uint8_t>(e.data.begin(), e.data.end());
        const uint32_t crc = e.crc_override >= 0 ? static_cast<uint32_t>(e.crc_override)
                                                 : gba::crc32(e.data.data(), e.data.size());
        const uint32_t usize = e.declared_size >= 0 ? static_cast<uint32_t>(e.declared_size) : uint32_t(e.data.size());
        const uint16_t method = e.method_override != 0xFFFF ? e.method_override : (e.deflate ? 8 : 0);
        // Taken before the local header is added, so the central record points at that header. A
        // stored entry "a" holding "x" fills 30 + 1 + 1 = 32 bytes, so the next entry gets offset
        // 32.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        le32(out, 0x04034B50);
        le16(out, 20);
        le16(out, e.flags);
        le16(out, method);
        // Time and date are zero, so the same specs give the same bytes on every run.
        le32(out, 0);
        le32(out, crc);
        le32(out, static_cast<uint32_t>(payload.size()));
        le32(out, usize);
        le16(out, static_cast<uint32_t>(e.name.size()));
        le16(out, 0);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), payload.begin(), payload.end());
        le32(cd, 0x02014B50);
        le16(cd, 20);
        le16(cd, 20);
        le16(cd, e.flags);
        le16(cd, method);
        le32(cd, 0);
        le32(cd, crc);
        le32(cd, static_cast<uint32_t>(payload.size()));
        le32(cd, usize);
        le16(cd, static_cast<uint32_t>(e.name.size()));
        le16(cd, 0);
        le16(cd, 0);
        le16(cd, 0);
        le16(cd, 0);
        le32(cd, 0);
        le32(cd, offset);
        cd.insert(cd.end(), e.name.begin(), e.name.end());
    }
    const uint32_t cd_offset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), cd.begin(), cd.end());
    le32(out, 0x06054B50);
    le16(out, 0);
    le16(out, 0);
    le16(out, static_cast<uint32_t>(entries.size()));
    le16(out, static_cast<uint32_t>(entries.size()));
    le32(out, static_cast<uint32_t>(cd.size()));
    le32(out, cd_offset);
    le16(out, 0);
    return out;
}

inline void write_bytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
}

inline std::string sha1_of(const std::string& s) { return gba::sha1_hex(gba::sha1_digest(s.data(), s.size())); }

// The target identity the tests open catalogs with.
inline const std::string kTestGame = "quillmoor-us";
inline const std::string kTestRom = std::string(4096, 'R');
// Must stay below kTestRom, whose finished value it hashes during initialisation.
inline const std::string kTestRomSha1 = sha1_of(kTestRom);

// A manifest for the test target. `body` adds features, options, assets, cheats, plugins.
inline std::string manifest_text(const std::string& id, const std::string& version, const std::string& body,
                                 const std::string& rom_sha1 = kTestRomSha1) {
    // The body lands right after the [[target]] table, so it has to open with a table header of
    // its own or its keys would join the target. Values are pasted in unescaped: a version holding
    // a backslash and a "t" is read by TOML as a tab.
    return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
           " package\"\nauthor = \"tests\"\n\n[[target]]\ngame_id = \"" + kTestGame + "\"\nrom_sha1 = \"" + rom_sha1 +
           "\"\n\n" + body;
}
inline void install_dir(const fs::path& mods, const std::string& id, const std::string& version, const std::string& body,
                        const std::string& rom_sha1 = kTestRomSha1) {
    // Writes the manifest straight to its installed place, without running the installer or
    // updating any state.
    write_text(mods / "packages" / id / version / "manifest.toml", manifest_text(id, version, body, rom_sha1));
}
