// Content identification: read the picked file, digest it and compare it with what the host
// expects; a status code, a one-line status text, a notice and an identity report come out.
// On disc platforms the same entry keeps the disc slots in step and asks the host about the disc.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model/checksums.h"
#include "model/launcher_model.h"

namespace vantor::launcher {
namespace {

// Neither pointer is checked here, so callers rule out null first, with present() or a test of
// their own.
bool ieq_n(const char* a, const char* b) { return launcher_ascii_ieq(a, b) != 0; }
bool present(const char* s) { return s && *s; }

// Appends at the current end of the text and returns the new length. The buffer must already hold
// a terminated string. Text that does not fit is cut off, and a full buffer is left as it is, so
// callers can chain appends without checking.
int append_format(char* buffer, int capacity, const char* format, ...) {
    int used = int(std::strlen(buffer));
    if (used + 1 >= capacity) return used;
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buffer + used, size_t(capacity - used), format, ap);
    va_end(ap);
    if (n < 0) {
        // A failed format may leave partial output, so the terminator goes back to where the text
        // ended before the call.
        buffer[used] = 0;
        return used;
    }
    return int(std::strlen(buffer));
}

const char* noun(const LauncherModel* m) { return m->file_noun[0] ? m->file_noun : "ROM"; }
const char* title_or_this_game(const LauncherModel* m) { return m->title[0] ? m->title : "This game"; }

// Looks at the last four characters only, in either case; a null path gives false, so callers may
// pass their argument unchecked.
bool is_sbi(const char* path) {
    size_t n = path ? std::strlen(path) : 0;
    return n > 3 && path[n - 4] == '.' && std::tolower(static_cast<unsigned char>(path[n - 3])) == 's' &&
           std::tolower(static_cast<unsigned char>(path[n - 2])) == 'b' &&
           std::tolower(static_cast<unsigned char>(path[n - 1])) == 'i';
}

// Tells an archive by its leading bytes, not by its extension. Each length test comes before the
// bytes it covers, so a file of one or two bytes is not read past its end. Null means none of
// these formats.
const char* archive_name(const uint8_t* p, int64_t n) {
    // The three ZIP openings are a local file entry, the end record of an empty archive and the
    // marker of a spanned one.
    if (n >= 4 && p[0] == 'P' && p[1] == 'K' &&
        ((p[2] == 3 && p[3] == 4) || (p[2] == 5 && p[3] == 6) || (p[2] == 7 && p[3] == 8)))
        return "ZIP";
    static const uint8_t k7z[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
    if (n >= 6 && std::memcmp(p, k7z, 6) == 0) return "7-Zip";
    if (n >= 6 && std::memcmp(p, "Rar!\x1A\x07", 6) == 0) return "RAR";
    if (n >= 2 && p[0] == 0x1F && p[1] == 0x8B) return "gzip";
    return nullptr;
}

bool has_accepted_dump(const LauncherModel* m) {
    for (int i = 0; i < m->known_dump_count; ++i) {
        if (m->host.known_dumps[i].accepted) return true;
    }
    return false;
}

// True when the host names digests of its own, apart from the known-dump list. A digest list
// counts only when both its pointer and its count are set.
bool direct_expectation(const LauncherModel* m) {
    return m->host.has_rom_crc32 || (m->host.rom_sha256 && m->host.rom_sha256_count) ||
           (m->host.rom_sha1 && m->host.rom_sha1_count);
}

// Sets the size text, the digests, the match flags, the status and the notice for rom_path. It
// relies on launcher_identify_rom having cleared those fields, since the early returns leave
// whatever they did not reach untouched. For a disc only the size text is written; its status and
// notice stay as they were, because the host judges discs in identify_disc.
void examine(LauncherModel* m) {
    const bool disc = launcher_is_disc_platform(m);
    FILE* f = std::fopen(m->rom_path, "rb");
    if (!f) {
        if (!disc) {
            m->rom_status = kRomUnreadable;
            launcher_copy_text(m->notice, sizeof m->notice,
                               "This file could not be opened. It may have been moved or deleted.");
        }
        return;
    }
    std::fseek(f, 0, SEEK_END);
    long long end = std::ftell(f);
    // A failed ftell gives a negative value, which becomes 0 and takes the empty-file path below.
    int64_t size = end < 0 ? 0 : end;
    if (size < 1) {
        std::fclose(f);
        if (!disc) {
            m->rom_status = kRomUnreadable;
            launcher_copy_text(m->notice, sizeof m->notice, "This file is empty.");
        }
        return;
    }
    // Shifting by 17 divides by 131072, the bytes in one Mbit: a file of 1048576 bytes reads "1.00
    // MB (8 Mbit)". It is written before the disc and size-limit returns, so those files show
    // their size too.
    std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%.2f MB (%ld Mbit)", double(size) / 1048576.0,
                  long(size >> 17));
    if (disc) {
        std::fclose(f);
        return;
    }
    if (size > kIdentifyMaxBytes) {
        // Larger than any content image: not read at all, and said so (never "empty").
        std::fclose(f);
        m->rom_status = kRomNotRecognized;
        // The limit is spelled out in the text, so this message has to change together with
        // kIdentifyMaxBytes.
        std::snprintf(m->notice, sizeof m->notice, "This file is larger than 64 MiB, too large to be a %s.", noun(m));
        return;
    }
    std::fseek(f, 0, SEEK_SET);
    std::vector<uint8_t> buf;
    bool read_ok = true;
    // An allocation failure is caught here and reported as an unreadable file; letting it escape
    // would also skip the fclose below.
    try {
        buf.resize(size_t(size));
    } catch (...) {
        read_ok = false;
    }
    if (read_ok) read_ok = std::fread(buf.data(), 1, buf.size(), f) == buf.size();
    std::fclose(f);
    if (!read_ok) {
        m->rom_status = kRomUnreadable;
        launcher_copy_text(m->notice, sizeof m->notice, "This file could not be read.");
        return;
    }
    // Copier and NES headers are skipped, but never on a GBA cartridge: its images are whole
    // multiples of their header-free size, and a 512-byte remainder is real data.
    int64_t skip = 0;
    // Without a platform profile the file counts as not GBA, so header skipping stays on.
    const bool gba = m->platform_profile && std::strcmp(m->platform_profile->short_id, "gba") == 0;
    if (!gba) {
        // A remainder of 512 marks a copier header: 524800 bytes is 512 * 1024 + 512, so hashing
        // starts at byte 512.
        if (size % 1024 == 512) skip = 512;
        // The NES mark wins over the copier guess and skips 16 bytes instead. A file of 40976
        // bytes leaves a remainder of 16, so only this test catches it. The size condition makes
        // sure there are four bytes to compare.
        if ((skip == 512 || size > 16) && std::memcmp(buf.data(), "NES\x1A", 4) == 0) skip = 16;
    }
    const uint8_t* hashed = buf.data() + skip;
    uint64_t hashed_size = uint64_t(size - skip);
    uint32_t crc = crc32_compute(hashed, hashed_size);
    uint8_t sha256[32], sha1[20];
    sha256_digest(hashed, hashed_size, sha256);
    sha1_digest(hashed, hashed_size, sha1);
    // Each call writes two digits and a terminator that the next call overwrites, so the field
    // needs 65 bytes.
    for (int i = 0; i < 32; ++i) std::snprintf(m->rom_sha256_hex + i * 2, 3, "%02x", sha256[i]);
    std::snprintf(m->rom_crc32_hex, sizeof m->rom_crc32_hex, "%08X", crc);
    sha1_to_hex(sha1, m->rom_sha1_hex);

    const CorvaneLauncherCHost& h = m->host;
    m->crc_matched = h.has_rom_crc32 && h.rom_crc32 == crc;
    m->sha256_matched = 0;
    if (h.rom_sha256) {
        // One match anywhere in the list is enough; the SHA-1 list below works the same way.
        for (uint64_t i = 0; i < h.rom_sha256_count; ++i) {
            if (std::memcmp(h.rom_sha256[i], sha256, 32) == 0) m->sha256_matched = 1;
        }
    }
    m->sha1_matched = 0;
    if (h.rom_sha1) {
        for (uint64_t i = 0; i < h.rom_sha1_count; ++i) {
            if (h.rom_sha1[i] && ieq_n(h.rom_sha1[i], m->rom_sha1_hex)) m->sha1_matched = 1;
        }
    }
    const CorvaneLauncherCKnownDump* chosen = nullptr;
    for (int i = 0; i < m->known_dump_count; ++i) {
        const CorvaneLauncherCKnownDump& d = h.known_dumps[i];
        // A known dump matches only if every digest it gives agrees with the file. An entry that
        // gives none never matches, which is what the `any` flag is for.
        bool any = false, all = true;
        if (present(d.sha256)) any = true, all = all && ieq_n(d.sha256, m->rom_sha256_hex);
        if (present(d.sha1)) any = true, all = all && ieq_n(d.sha1, m->rom_sha1_hex);
        if (present(d.crc32)) any = true, all = all && ieq_n(d.crc32, m->rom_crc32_hex);
        if (!any || !all) continue;
        // The first match is kept unless a later one is accepted and the kept one is not, so the
        // order of the list cannot turn an accepted file into a wrong one.
        if (!chosen || (d.accepted && !chosen->accepted)) chosen = &d;
    }
    if (chosen && chosen->name) launcher_copy_text(m->identified_as, sizeof m->identified_as, chosen->name);

    char supported[640];
    launcher_supported_rom_text(m, supported);
    bool check_archive = false;
    if (direct_expectation(m)) {
        // Each kind of digest the host gives must match, and kinds it leaves out pass. With a
        // CRC32 and a SHA-1 list, a file that matches only the CRC32 fails here.
        bool all = (!h.has_rom_crc32 || m->crc_matched) &&
                   (!(h.rom_sha256 && h.rom_sha256_count) || m->sha256_matched) &&
                   (!(h.rom_sha1 && h.rom_sha1_count) || m->sha1_matched);
        if (all) m->rom_status = kRomVerified;
        else if (chosen) m->rom_status = chosen->accepted ? kRomVerified : kRomWrong;
        else check_archive = true;
    } else {
        // With only the dump list to go by, an unaccepted match is wrong only if some other entry
        // is accepted; otherwise there is nothing better to ask for, and the file is just not
        // verified.
        if (chosen) m->rom_status = chosen->accepted ? kRomVerified : (has_accepted_dump(m) ? kRomWrong : kRomNotVerified);
        else check_archive = true;
    }
    if (check_archive) {
        // The test reads the file from its first byte, not from after a skipped header. It runs
        // only when no digest settled the matter, so a file that matches is never called an
        // archive.
        if (const char* a = archive_name(buf.data(), size)) {
            m->rom_status = kRomArchive;
            std::snprintf(m->notice, sizeof m->notice,
                          "This is a %s archive, not a %s. Extract it first, then select the %s file that was inside.",
                          a, noun(m), noun(m));
        } else {
            // "Not recognized" needs something the file could have matched. When the host gives no
            // digests and no accepted dump, the file is only unverified.
            m->rom_status = (direct_expectation(m) || has_accepted_dump(m)) ? kRomNotRecognized : kRomNotVerified;
        }
    }
    if (m->rom_status == kRomWrong) {
        // kRomWrong is set only where a known dump was chosen, so `chosen` is not null here.
        std::snprintf(m->notice, sizeof m->notice, "This is %s. %s needs %s.",
                      present(chosen->name) ? chosen->name : "a different ROM", title_or_this_game(m), supported);
        if (present(chosen->note)) append_format(m->notice, sizeof m->notice, " %s", chosen->note);
        if (present(h.dump_note)) append_format(m->notice, sizeof m->notice, " %s", h.dump_note);
    } else if (m->rom_status == kRomNotRecognized) {
        char described[256] = {};
        // The host sees the same header-free bytes that were hashed. Its text is used only if it
        // returns nonzero and wrote something; otherwise the general wording below is used.
        if (h.describe_unknown &&
            h.describe_unknown(h.describe_unknown_context, hashed, hashed_size, described, 256) && described[0]) {
            described[255] = 0;
            std::snprintf(m->notice, sizeof m->notice, "This file matches no known dump. %s %s needs %s.", described,
                          title_or_this_game(m), supported);
        } else {
            std::snprintf(m->notice, sizeof m->notice,
                          "This file matches no known dump: it may be another revision or region, a hack, a "
                          "translation or a bad dump. %s needs %s.",
                          title_or_this_game(m), supported);
        }
        if (present(h.dump_note)) append_format(m->notice, sizeof m->notice, " %s", h.dump_note);
    }
    if (m->rom_status == kRomNone) {
        m->rom_status = kRomUnreadable;
        launcher_copy_text(m->notice, sizeof m->notice, "This file is empty.");
    }
}

// The player's own path comes first, then the host's default, then an empty string, so the result
// is never null. The index must be a valid slot. The pointer may lead into the model and changes
// when that slot's path does.
const char* effective_disc_path(const LauncherModel* m, int i) {
    if (m->disc_paths[i][0]) return m->disc_paths[i];
    if (m->host.discs && m->host.discs[i].default_path) return m->host.discs[i].default_path;
    return "";
}

// Compares file names without folder, extension or case, so "a/Game (Disc 1).cue" and "b/game
// (disc 1).bin" count as the same disc. An empty name matches nothing.
bool same_stem(const char* a, const char* b) {
    char ka[128], kb[128];
    int na = launcher_display_name_from_path(a, ka), nb = launcher_display_name_from_path(b, kb);
    return na > 0 && nb > 0 && std::strcmp(ka, kb) == 0;
}

// Brings disc_slot and the saved disc number into line with rom_path. Without slots they become -1
// and 0.
void disc_bookkeeping(LauncherModel* m) {
    if (m->disc_slot_count <= 0) {
        m->disc_slot = -1;
        m->settings.disc_number = 0;
        return;
    }
    if (m->disc_slot < 0 || m->disc_slot >= m->disc_slot_count) m->disc_slot = 0;
    bool matched = false;
    if (m->rom_path[0] && m->host.discs) {
        for (int i = 0; i < m->disc_slot_count; ++i) {
            const char* p = effective_disc_path(m, i);
            // The first slot that fits wins, by exact path or by stem, so a disc picked from
            // another folder still selects its slot.
            if (*p && (std::strcmp(p, m->rom_path) == 0 || same_stem(p, m->rom_path))) {
                m->disc_slot = i;
                matched = true;
                break;
            }
        }
    }
    // A loaded file that fits no slot becomes the path of the current slot, which is why the index
    // was brought into range above.
    if (!matched && m->rom_loaded) launcher_copy_text(m->disc_paths[m->disc_slot], 512, m->rom_path);
    m->settings.disc_number = launcher_disc_number(m, m->disc_slot);
}

void identify_disc(LauncherModel* m) {
    // Cleared first, so nothing of the previous disc stays when no disc is loaded or the host
    // returns 0.
    std::memset(&m->disc_info, 0, sizeof m->disc_info);
    if (m->rom_loaded && m->host.identify_disc) {
        CorvaneLauncherCDiscInfo info{};
        if (m->host.identify_disc(m->rom_path, &info)) {
            launcher_copy_text(m->disc_info.serial, 16, info.serial);
            launcher_copy_text(m->disc_info.region, 8, info.region);
            m->disc_info.header_ok = info.header_ok ? 1 : 0;
            m->disc_info.verdict = info.verdict;
            m->disc_info.track_count = info.track_count;
            m->disc_info.tracks_ok = info.tracks_ok;
            launcher_copy_text(m->disc_info.netplay_id, 65, info.netplay_id);
            launcher_copy_text(m->disc_info.detail, 160, info.detail);
            m->disc_info.sbi_state = info.sbi_state;
            // The host can ask for the launcher to close as part of its answer; the request is
            // passed on through the model's closing fields.
            if (info.close_request) {
                m->closing = 1;
                m->action = 2;
                m->close_request = 1;
            }
            return;
        }
    }
    if (m->rom_loaded) {
        launcher_copy_text(m->disc_info.serial, 16, "SLUS-00000");
        launcher_copy_text(m->disc_info.region, 8, m->region[0] ? m->region : "NTSC-U");
        m->disc_info.header_ok = 1;
        m->disc_info.verdict = 1;
    }
}

}  // namespace

// Tells whether a file can be judged at all. Known dumps of which none is accepted do not count.
int launcher_has_rom_identity(const LauncherModel* m) {
    if (!m) return 0;
    return (direct_expectation(m) || has_accepted_dump(m)) ? 1 : 0;
}

// The one way to change the loaded file; a null or empty path unloads it. The order matters: old
// results are cleared, examine fills in the new ones, the disc slots are settled, and only then do
// the disc query, the MSU-1 offer and the BIOS check run on the outcome.
void launcher_identify_rom(LauncherModel* m, const char* path) {
    if (!m) return;
    // Locked content may be identified again under the same path, but neither replaced nor
    // unloaded.
    if (m->host.content_locked && (!path || std::strcmp(path, m->rom_path) != 0)) return;
    char sbi_target[512] = {};
    if (is_sbi(path)) {
        m->launcher_notice[0] = 0;
        if (m->rom_loaded && m->host.import_sbi) {
            // The host attaches the SBI file to the loaded disc and writes the path to identify
            // into sbi_target. If it returns 0, the current disc and its results stay as they are.
            if (!m->host.import_sbi(m->rom_path, path, sbi_target, 512, m->launcher_notice, 256)) return;
            sbi_target[511] = 0;
            path = sbi_target;
        } else {
            launcher_copy_text(m->launcher_notice, sizeof m->launcher_notice,
                               "Select a supported disc first, then select its matching SBI file.");
            return;
        }
    }
    m->launcher_notice[0] = 0;
    if (!path || !*path) {
        m->rom_loaded = 0;
        m->rom_path[0] = 0;
    } else {
        // Loaded means that a path was chosen, not that it opened; a missing file stays loaded and
        // examine reports the trouble.
        m->rom_loaded = 1;
        launcher_copy_text(m->rom_path, sizeof m->rom_path, path);
    }
    m->rom_sha1_hex[0] = 0;
    m->prepared_rom_path[0] = 0;
    m->prepared_rom_sha1[0] = 0;
    if (m->rom_loaded) {
        const char* base = m->rom_path;
        for (const char* p = m->rom_path; *p; ++p) {
            if (*p == '/' || *p == '\\') base = p + 1;
        }
        launcher_copy_text(m->rom_name, sizeof m->rom_name, base);
    } else {
        launcher_copy_text(m->rom_name, sizeof m->rom_name, "(none)");
    }
    m->rom_size_text[0] = 0;
    m->crc_matched = m->sha256_matched = m->sha1_matched = 0;
    m->rom_status = kRomNone;
    m->rom_sha256_hex[0] = 0;
    m->rom_crc32_hex[0] = 0;
    m->identified_as[0] = 0;
    m->notice[0] = 0;
    if (m->rom_loaded) examine(m);
    if (!m->rom_size_text[0]) launcher_copy_text(m->rom_size_text, sizeof m->rom_size_text, "--");
    disc_bookkeeping(m);
    if (launcher_is_disc_platform(m)) identify_disc(m);
    // Has to come after examine, which sets crc_matched. The offer opens only for a CRC32 match
    // and stays shut once msu1_offer_done is set.
    m->msu1_offer_open = (m->host.msu1_supported && present(m->host.msu1_patch_path) && m->rom_loaded &&
                          m->crc_matched && !m->msu1_offer_done)
                             ? 1
                             : 0;
    if (launcher_platform_needs_bios(m) && m->host.validate_bios) launcher_check_bios(m);
}

// Returns what snprintf returns, the full length of the text, which can be more than the buffer
// holds when it was cut.
int launcher_rom_status_text(const LauncherModel* m, char* buffer, int capacity) {
    if (!m || !buffer || capacity <= 0) return 0;
    const char* n = noun(m);
    switch (m->rom_status) {
        case kRomVerified: return std::snprintf(buffer, size_t(capacity), "%s verified", n);
        case kRomNotVerified: return std::snprintf(buffer, size_t(capacity), "%s not verified", n);
        case kRomWrong: return std::snprintf(buffer, size_t(capacity), "Wrong %s", n);
        case kRomNotRecognized: return std::snprintf(buffer, size_t(capacity), "%s not recognized", n);
        case kRomArchive: return std::snprintf(buffer, size_t(capacity), "Archive, not a %s", n);
        case kRomUnreadable: return std::snprintf(buffer, size_t(capacity), "%s unreadable", n);
        default:
            return m->rom_loaded ? std::snprintf(buffer, size_t(capacity), "%s not recognized", n)
                                 : std::snprintf(buffer, size_t(capacity), "No %s loaded", n);
    }
}

// Lists the accepted dumps joined by " or ", each with one digest, SHA-256 before SHA-1 before
// CRC32. If none is accepted, the host's own digests are described instead, and with neither the
// text stays empty. Text beyond 639 characters is cut off.
void launcher_supported_rom_text(const LauncherModel* m, char buffer[640]) {
    buffer[0] = 0;
    if (!m) return;
    bool added = false;
    for (int i = 0; i < m->known_dump_count; ++i) {
        const CorvaneLauncherCKnownDump& d = m->host.known_dumps[i];
        if (!d.accepted) continue;
        append_format(buffer, 640, "%s%s", added ? " or " : "", present(d.name) ? d.name : "the supported ROM");
        if (present(d.sha256)) append_format(buffer, 640, " (SHA-256 %s)", d.sha256);
        else if (present(d.sha1)) append_format(buffer, 640, " (SHA-1 %s)", d.sha1);
        else if (present(d.crc32)) append_format(buffer, 640, " (CRC32 %s)", d.crc32);
        added = true;
    }
    if (added) return;
    const CorvaneLauncherCHost& h = m->host;
    if (h.rom_sha256 && h.rom_sha256_count) {
        append_format(buffer, 640, "the ROM it was built from (SHA-256 ");
        // Only the first digest of the list is named, even when several would be accepted.
        for (int i = 0; i < 32; ++i) append_format(buffer, 640, "%02x", h.rom_sha256[0][i]);
        append_format(buffer, 640, ")");
    } else if (h.rom_sha1 && h.rom_sha1_count && present(h.rom_sha1[0])) {
        append_format(buffer, 640, "the ROM it was built from (SHA-1 %s)", h.rom_sha1[0]);
    } else if (h.has_rom_crc32) {
        append_format(buffer, 640, "the ROM it was built from (CRC32 %08X)", h.rom_crc32);
    }
}

// Builds the report from the results of the last identification without reading the file again.
// Lines that do not fit are cut, and the return value is the length actually written.
int launcher_rom_identity_report(const LauncherModel* m, char* buffer, int capacity) {
    if (!m || !buffer || capacity <= 0) return 0;
    buffer[0] = 0;
    char status[64];
    launcher_rom_status_text(m, status, sizeof status);
    append_format(buffer, capacity, "%s: %s\n", m->title, status);
    append_format(buffer, capacity, "File: %s\n", m->rom_loaded ? m->rom_path : "(none)");
    // The SHA-256 text is filled only after a complete read, so it stands for all three digests
    // here.
    if (m->rom_sha256_hex[0]) {
        append_format(buffer, capacity, "SHA-256: %s\n", m->rom_sha256_hex);
        append_format(buffer, capacity, "SHA-1: %s\n", m->rom_sha1_hex);
        append_format(buffer, capacity, "CRC32: %s\n", m->rom_crc32_hex);
    }
    if (m->identified_as[0]) append_format(buffer, capacity, "Identified as: %s\n", m->identified_as);
    char supported[640];
    launcher_supported_rom_text(m, supported);
    if (supported[0]) append_format(buffer, capacity, "Required: %s\n", supported);
    if (m->notice[0]) append_format(buffer, capacity, "%s\n", m->notice);
    return int(std::strlen(buffer));
}

// Gives the lower-case file name without folder and last extension, and returns its length.
// "C:\Games\Game.v1.cue" becomes "game.v1". Both kinds of slash count as separators.
int launcher_display_name_from_path(const char* path, char buffer[128]) {
    buffer[0] = 0;
    if (!path) return 0;
    const char* base = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    size_t n = std::strlen(base);
    const char* dot = std::strrchr(base, '.');
    // A name whose only dot comes first, such as ".cue", is kept whole; cutting it would leave
    // nothing.
    if (dot && dot != base) n = size_t(dot - base);
    if (n > 127) n = 127;
    for (size_t i = 0; i < n; ++i) buffer[i] = char(std::tolower(static_cast<unsigned char>(base[i])));
    buffer[n] = 0;
    return int(n);
}

void launcher_select_disc(LauncherModel* m, int i) {
    if (!m || i < 0 || i >= m->disc_slot_count || i == m->disc_slot) return;
    // Set before identifying, because disc_bookkeeping falls back on the current slot when the
    // path fits none.
    m->disc_slot = i;
    launcher_identify_rom(m, m->host.discs ? effective_disc_path(m, i) : "");
}

// Stores a slot's path, and identifies it at once only if the slot is the current one. An SBI file
// is handed to the host together with that slot's disc, and the path the host returns is stored
// instead.
void launcher_set_disc_path(LauncherModel* m, int i, const char* path) {
    if (!m || i < 0 || i >= m->disc_slot_count) return;
    char sbi_target[512] = {};
    if (is_sbi(path)) {
        const char* slot_path = m->host.discs ? effective_disc_path(m, i) : "";
        if (m->host.discs && *slot_path && m->host.import_sbi) {
            m->launcher_notice[0] = 0;
            if (!m->host.import_sbi(slot_path, path, sbi_target, 512, m->launcher_notice, 256)) return;
            sbi_target[511] = 0;
            path = sbi_target;
        } else {
            launcher_copy_text(m->launcher_notice, sizeof m->launcher_notice,
                               "Select a supported disc first, then select its matching SBI file.");
            return;
        }
    }
    // A null path clears the player's choice, so the slot falls back on the host's default path.
    launcher_copy_text(m->disc_paths[i], 512, path ? path : "");
    if (i == m->disc_slot) launcher_identify_rom(m, effective_disc_path(m, i));
}

namespace {
bool opens(const char* path) {
    if (!path || !*path) return false;
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}
}  // namespace

// Fills the slots whose files do not open by guessing names from one that does, and returns how
// many it filled. Slots that already open are left alone.
int launcher_find_disc_set(LauncherModel* m) {
    if (!m || m->disc_slot_count < 2) return 0;
    int anchor = -1;
    for (int i = 0; i < m->disc_slot_count; ++i) {
        if (opens(effective_disc_path(m, i))) {
            anchor = i;
            break;
        }
    }
    if (anchor < 0) return 0;
    int filled = 0;
    const int a = launcher_disc_number(m, anchor);
    for (int i = 0; i < m->disc_slot_count; ++i) {
        if (i == anchor || opens(effective_disc_path(m, i))) continue;
        const int t = launcher_disc_number(m, i);
        // Equal disc numbers would only rebuild the anchor's own name.
        if (a == t) continue;
        bool done = false;
        // Tries "disc 1", "disc1", "cd 1" and "cd1" in that order and stops at the first spelling
        // that leads to an existing file.
        for (const char* token : {"disc", "cd"}) {
            for (const char* sep : {" ", ""}) {
                if (done) break;
                if (opens(effective_disc_path(m, i))) {
                    done = true;
                    break;
                }
                char pattern_digits[16];
                std::snprintf(pattern_digits, sizeof pattern_digits, "%d", a);
                char repl[16];
                std::snprintf(repl, sizeof repl, "%d", t);
                const std::string src = effective_disc_path(m, anchor);
                std::string cand;
                size_t tl = std::strlen(token), sl = std::strlen(sep), dl = std::strlen(pattern_digits);
                int replaced = 0;
                for (size_t k = 0; k < src.size();) {
                    // The whole pattern must fit in what is left of the path before any character
                    // is compared.
                    bool hit = k + tl + sl + dl <= src.size();
                    for (size_t j = 0; hit && j < tl; ++j)
                        hit = std::tolower(static_cast<unsigned char>(src[k + j])) == token[j];
                    hit = hit && src.compare(k + tl, sl, sep) == 0 && src.compare(k + tl + sl, dl, pattern_digits) == 0;
                    size_t after = k + tl + sl + dl;
                    // A further digit means another number: looking for disc 1 must not change
                    // "Disc 10" into "Disc 20".
                    if (hit && after < src.size() && std::isdigit(static_cast<unsigned char>(src[after]))) hit = false;
                    if (hit) {
                        // The token and separator are copied as written and only the number
                        // changes. Every occurrence is replaced, folders included: "Game (Disc
                        // 1)/Game (Disc 1).cue" becomes "Game (Disc 2)/Game (Disc 2).cue".
                        cand.append(src, k, tl + sl);
                        cand += repl;
                        k = after;
                        ++replaced;
                    } else {
                        cand += src[k++];
                    }
                }
                // A slot path holds 511 characters and a terminator, so a longer candidate would
                // be stored cut off. A name with nothing replaced is just the anchor again.
                if (cand.size() > 511 || !replaced || !opens(cand.c_str())) continue;
                // Going through launcher_set_disc_path means that a filled slot which is also the
                // current one is identified right away.
                launcher_set_disc_path(m, i, cand.c_str());
                ++filled;
                done = true;
            }
            if (done) break;
        }
    }
    return filled;
}

}  // namespace vantor::launcher
