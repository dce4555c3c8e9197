/*
 * Implements the card service table for two slots, each holding a draft image and a copy of the
 * bytes last read from or written to its file. Requests enter through execute, which checks them,
 * edits the draft image and raises the draft's revision; the card file itself is written when a
 * save is requested. get_card then works out the list of saves afresh from the image. A save is
 * known by its position in the chains read_chains finds, so its number holds for one revision, and
 * requests that name a save must carry the matching one.
 */
#include "pages/cards/test_card_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>

#include "common/atomic_file.h"

namespace vantor::launcher::cards {
namespace {

namespace fs = std::filesystem;

// The first byte of a directory frame holds one of these states.
constexpr uint8_t kFree = 0xA0, kFirst = 0x51, kMiddle = 0x52, kLast = 0x53;
// This link value ends a chain.
constexpr uint16_t kNoNext = 0xFFFF;

// Frame 0 is the card's header, so entry 0 is frame 1 and entry 14 is frame 15. The entry's data
// sits in the block of the same number, entry + 1.
uint8_t* dir_frame(std::vector<uint8_t>& img, int entry) { return img.data() + size_t(entry + 1) * kFrameBytes; }
const uint8_t* dir_frame(const std::vector<uint8_t>& img, int entry) { return img.data() + size_t(entry + 1) * kFrameBytes; }
// The link is stored low byte first and names a directory entry from 0, not a block number: bytes
// 03 00 mean entry 3.
uint16_t next_of(const uint8_t* f) { return uint16_t(f[8] | (f[9] << 8)); }
// The top byte is widened before its shift, because a value of 0x80 or more would not fit a signed
// int after moving 24 bits.
uint32_t size_of(const uint8_t* f) { return uint32_t(f[4] | (f[5] << 8) | (f[6] << 16) | (uint32_t(f[7]) << 24)); }
// A state outside these three counts as free, so add_save may reuse the entry.
bool in_use(uint8_t state) { return state == kFirst || state == kMiddle || state == kLast; }
// Must follow the last change to a frame, since the check byte covers the 127 bytes before it.
void seal(uint8_t* f) { f[127] = card_frame_check(f); }

// One save as a run of directory entries. If entry 0 links to entry 2 and entry 2 ends the chain,
// first is 0 and blocks is 0, 2.
struct Chain {
    int first = -1;
    std::vector<int> blocks;  // directory entries 0..14 in order
};

// The chains of the card, and whether every block in use belongs to exactly one sound chain.
bool read_chains(const std::vector<uint8_t>& img, std::vector<Chain>* chains) {
    chains->clear();
    bool sound = true;
    bool seen[15] = {};
    for (int e = 0; e < 15; ++e) {
        const uint8_t* f = dir_frame(img, e);
        // Chains start at first-block entries in directory order, and that order gives the saves
        // their numbers.
        if (f[0] != kFirst) continue;
        Chain c;
        c.first = e;
        int cur = e;
        for (;;) {
            // The seen marks are shared by all chains, so this catches a loop as well as two saves
            // claiming one block. It also bounds the walk, since each step marks a new entry out
            // of 15.
            if (seen[cur]) {
                sound = false;
                break;
            }
            seen[cur] = true;
            c.blocks.push_back(cur);
            const uint16_t next = next_of(dir_frame(img, cur));
            if (next == kNoNext) {
                // A one-block save ends on its own first entry, which keeps the first state; a
                // longer chain must end on an entry marked last.
                if (cur != e && dir_frame(img, cur)[0] != kLast) sound = false;
                break;
            }
            // The range test comes first because next is used as an index right after it.
            if (next > 14 || !(dir_frame(img, next)[0] == kMiddle || dir_frame(img, next)[0] == kLast)) {
                sound = false;
                break;
            }
            cur = next;
        }
        // A broken chain is still listed with the blocks found before the break, so a damaged card
        // can be shown although it is not sound.
        chains->push_back(std::move(c));
    }
    // An entry marked in use that no chain reached is an orphan, which also makes the card
    // unsound.
    for (int e = 0; e < 15; ++e)
        if (in_use(dir_frame(img, e)[0]) && !seen[e]) sound = false;
    return sound;
}

// A few Shift-JIS full-width forms as ASCII; anything else '?'.
std::string title_text(const uint8_t* p, size_t n) {
    std::string out;
    for (size_t i = 0; i < n && p[i];) {
        const uint8_t a = p[i];
        if (a < 0x80) {
            out += (a >= 0x20 && a < 0x7F) ? char(a) : ' ';
            ++i;
            continue;
        }
        // A lead byte with no second byte inside the field is dropped.
        if (i + 1 >= n) break;
        const uint8_t b = p[i + 1];
        char c = '?';
        // Digits and letters are mapped by their distance from the start of their range: 82 50
        // gives '1' and 82 60 gives 'A'.
        if (a == 0x81 && b == 0x40) c = ' ';
        else if (a == 0x82 && b >= 0x4F && b <= 0x58) c = char('0' + (b - 0x4F));
        else if (a == 0x82 && b >= 0x60 && b <= 0x79) c = char('A' + (b - 0x60));
        else if (a == 0x82 && b >= 0x81 && b <= 0x9A) c = char('a' + (b - 0x81));
        else if (a == 0x81 && b == 0x5B) c = '-';
        out += c;
        i += 2;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Owns the text that the C save records point to.
struct SaveStrings {
    std::string file_name, title, region, game_id, raw_title;
};

struct Draft {
    std::string path;
    // image is the draft being edited and disk is the file's content as last read or written.
    // Their difference is what makes a card dirty, and discard copies disk back over image.
    std::vector<uint8_t> image, disk;
    bool loaded = false;
    uint64_t revision = 1;
    std::string unavailable, note;
    // What get_card hands out (valid until the next call for this card).
    CorvaneLauncherCCardInfo info{};
    // saves holds pointers into strings, so build_info rebuilds both together.
    std::vector<SaveStrings> strings;
    std::vector<CorvaneLauncherCCardSave> saves;
};

struct Service {
    Draft drafts[2];
    // Index 0 is the primary folder and 1 the secondary; an empty string means not set.
    std::string backups[2];
};

// Returns false so that a caller can report and leave in one statement; in execute it becomes
// result 0. Text too long for the buffer is cut and still terminated.
bool fail(char* error, uint32_t size, const std::string& text) {
    if (error && size) std::snprintf(error, size, "%s", text.c_str());
    return false;
}

bool read_card_file(const std::string& path, std::vector<uint8_t>* out, std::string* why) {
    std::string error;
    // The limit is one byte above a card's size; card_image_problem then checks the exact length.
    const ReadStatus st = read_file(fs::u8path(path), out, &error, kCardBytes + 1);
    if (st == ReadStatus::missing) {
        *why = "The card file does not exist: " + path;
        return false;
    }
    if (st != ReadStatus::ok) {
        *why = error.find("large") != std::string::npos || out->size() > kCardBytes
                   ? "Not a PS1 memory card image (it must be 131,072 bytes)."
                   : "The card file could not be read: " + error;
        return false;
    }
    const std::string problem = card_image_problem(*out);
    if (!problem.empty()) {
        *why = problem;
        return false;
    }
    return true;
}

// Free directory entries, in order.
std::vector<int> free_entries(const std::vector<uint8_t>& img) {
    std::vector<int> out;
    for (int e = 0; e < 15; ++e)
        if (!in_use(dir_frame(img, e)[0])) out.push_back(e);
    return out;
}

// The name fills up to 20 bytes from offset 10 and may have no terminator, so the length is
// bounded.
std::string frame_name(const uint8_t* f) { return std::string(reinterpret_cast<const char*>(f + 10), strnlen(reinterpret_cast<const char*>(f + 10), 20)); }

// Writes a save (its first directory frame and its blocks) into the free entries of `img`.
bool add_save(std::vector<uint8_t>& img, const uint8_t* first_frame, const std::vector<const uint8_t*>& blocks,
              std::string* why) {
    // All refusals come before the first write, so a failed add leaves the image as it was.
    std::vector<Chain> chains;
    if (!read_chains(img, &chains)) {
        *why = "The card's block chains are damaged; it cannot take new saves.";
        return false;
    }
    const std::string name = frame_name(first_frame);
    // Names must be unique on a card, so adding a save that is already there is refused.
    for (const Chain& c : chains)
        if (frame_name(dir_frame(img, c.first)) == name) {
            *why = "A save named " + name + " is already on that card.";
            return false;
        }
    const std::vector<int> free = free_entries(img);
    if (free.size() < blocks.size()) {
        *why = "Not enough free blocks: the save needs " + std::to_string(blocks.size()) + ", the card has " +
               std::to_string(free.size()) + ".";
        return false;
    }
    // The free entries need not be neighbours. With 3 and 5 free and two blocks to add, entry 3
    // becomes first and links to 5, and entry 5 becomes last with the end marker.
    for (size_t i = 0; i < blocks.size(); ++i) {
        const int e = free[i];
        uint8_t* f = dir_frame(img, e);
        // The copied frame brings the name along; its state, link and size are rewritten below
        // because they described the place it came from.
        if (i == 0) std::memcpy(f, first_frame, kFrameBytes);
        else std::memset(f, 0, kFrameBytes);
        f[0] = i == 0 ? kFirst : (i + 1 == blocks.size() ? kLast : kMiddle);
        const uint16_t next = i + 1 < blocks.size() ? uint16_t(free[i + 1]) : kNoNext;
        f[8] = uint8_t(next & 0xFF);
        f[9] = uint8_t(next >> 8);
        if (i == 0) {
            // The size is stored low byte first: two blocks are 16,384 bytes, written as 00 40 00
            // 00.
            const uint32_t size = uint32_t(blocks.size() * kBlockBytes);
            for (int k = 0; k < 4; ++k) f[4 + k] = uint8_t(size >> (8 * k));
        }
        seal(f);
        // Block 0 holds the header and directory, so entry e has its data in block e + 1.
        std::memcpy(img.data() + size_t(e + 1) * kBlockBytes, blocks[i], kBlockBytes);
    }
    return true;
}

// The result points into the given vector and is valid while that vector is unchanged; a number
// past the end gives null.
const Chain* chain_at(const std::vector<Chain>& chains, uint64_t save) {
    return save < chains.size() ? &chains[size_t(save)] : nullptr;
}

// Derives the C view of a draft from its image. The pointers it hands out refer to the draft's own
// strings and vectors, so the next call for the same card replaces them.
void build_info(Draft& d) {
    d.strings.clear();
    d.saves.clear();
    CorvaneLauncherCCardInfo& info = d.info;
    std::memset(&info, 0, sizeof info);
    info.path = d.path.c_str();
    info.unavailable = d.unavailable.c_str();
    info.note = d.note.c_str();
    info.revision = d.revision;
    // The cleared record already says not loaded and no saves, so an empty slot returns with just
    // its path, texts and revision.
    if (!d.loaded) return;
    info.loaded = 1;
    info.valid = card_image_problem(d.image).empty() ? 1 : 0;
    std::vector<Chain> chains;
    // The answer goes to structure_ok, but the chains found are listed either way.
    info.structure_ok = read_chains(d.image, &chains) ? 1 : 0;
    info.writable = ::access(d.path.c_str(), W_OK) == 0 ? 1 : 0;
    // Comparing bytes means an edit that is exactly undone makes the card clean again, although
    // its revision has moved on.
    info.dirty = d.image != d.disk ? 1 : 0;
    int used = 0;
    for (int e = 0; e < 15; ++e)
        if (in_use(dir_frame(d.image, e)[0])) {
            // Entries 0 and 2 in use give a mask of 0x0005 and 13 free blocks.
            info.block_use = uint16_t(info.block_use | (1u << e));
            ++used;
        }
    info.free_blocks = 15 - used;
    d.strings.reserve(chains.size());
    d.saves.resize(chains.size());
    for (size_t i = 0; i < chains.size(); ++i) {
        const Chain& c = chains[i];
        const uint8_t* f = dir_frame(d.image, c.first);
        const uint8_t* block = d.image.data() + size_t(c.first + 1) * kBlockBytes;
        SaveStrings s;
        s.file_name = frame_name(f);
        const size_t raw_len = strnlen(reinterpret_cast<const char*>(block + 4), 64);
        s.raw_title.assign(reinterpret_cast<const char*>(block + 4), raw_len);
        s.title = title_text(block + 4, 64);
        const std::string prefix = s.file_name.substr(0, 2);
        // The first two letters of the file name give the region and the next ten the game id:
        // "BAABCD-12345XY" gives North America and "ABCD-12345". Other prefixes leave the region
        // empty.
        s.region = prefix == "BI" ? "Japan" : prefix == "BA" ? "North America" : prefix == "BE" ? "Europe" : "";
        s.game_id = s.file_name.size() > 2 ? s.file_name.substr(2, 10) : "";
        d.strings.push_back(std::move(s));
        CorvaneLauncherCCardSave& out = d.saves[i];
        std::memset(&out, 0, sizeof out);
        out.size_bytes = size_of(f);
        out.block_count = uint32_t(c.blocks.size());
        const bool magic = block[0] == 'S' && block[1] == 'C';
        // Byte 2 gives the number of icon frames, 0x11 to 0x13 for 1 to 3. Another value, or a
        // missing "SC" mark, gives none and so keeps the loop below within three frames.
        const uint32_t frames = magic && block[2] >= 0x11 && block[2] <= 0x13 ? uint32_t(block[2] - 0x10) : 0;
        out.icon_frame_count = frames;
        uint32_t palette[16];
        for (int k = 0; k < 16; ++k) {
            // Each colour is 16 bits, low byte first, with 5 bits each for red, green and blue
            // starting from the lowest. Scaling by 255/31 takes 31 to 255 and 16 to 131, so 0x001F
            // becomes 0xFF0000FF. The value 0 becomes fully transparent.
            const uint16_t v = uint16_t(block[0x60 + 2 * k] | (block[0x61 + 2 * k] << 8));
            const uint32_t r = (v & 31u) * 255 / 31, g = ((v >> 5) & 31u) * 255 / 31, b = ((v >> 10) & 31u) * 255 / 31;
            palette[k] = v == 0 ? 0u : (0xFF000000u | (b << 16) | (g << 8) | r);
        }
        for (uint32_t fr = 0; fr < frames; ++fr) {
            // Icon frames follow the block's first 128 bytes. Each byte holds two pixels with the
            // low half first, so 0x21 gives colour 1 and then colour 2.
            const uint8_t* px = block + (1 + fr) * kFrameBytes;
            for (int p = 0; p < 256; ++p) out.icon_frames[fr][p] = palette[(px[p / 2] >> ((p & 1) * 4)) & 15];
        }
    }
    // The pointers are taken in a second pass, once all strings are in place, because moving a
    // short string also moves its characters.
    for (size_t i = 0; i < chains.size(); ++i) {
        const SaveStrings& s = d.strings[i];
        d.saves[i].file_name = s.file_name.c_str();
        d.saves[i].title = s.title.c_str();
        d.saves[i].region = s.region.c_str();
        d.saves[i].game_id = s.game_id.c_str();
        d.saves[i].raw_title = s.raw_title.c_str();
    }
    info.save_count = chains.size();
    info.saves = d.saves.empty() ? nullptr : d.saves.data();
}

std::string timestamp() {
    char buf[32];
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // UTC keeps the names of backups in time order when the local clock shifts.
    gmtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

// Copies the card file's current bytes into each configured backup folder (or beside it as
// "<card>.bak" when none is), each read back and compared.
bool back_up(const Service& s, const Draft& d, std::string* why) {
    std::vector<uint8_t> old;
    std::string error;
    // The backup takes what is in the file now, not the disk copy in memory, so changes made by
    // another program are kept too.
    const ReadStatus st = read_file(fs::u8path(d.path), &old, &error, kCardBytes * 2);
    if (st == ReadStatus::missing) return true;  // nothing to keep yet
    if (st != ReadStatus::ok) {
        *why = "The card file could not be read for its backup: " + error;
        return false;
    }
    std::vector<fs::path> targets;
    const fs::path card = fs::u8path(d.path);
    // With both folders set, two copies are made. For "one.mcd" at revision 5 the name is "one-",
    // the time, then "-r5.mcd".
    for (const std::string& folder : s.backups)
        if (!folder.empty())
            targets.push_back(fs::u8path(folder) / (card.stem().string() + "-" + timestamp() + "-r" +
                                                    std::to_string(d.revision) + card.extension().string()));
    if (targets.empty()) targets.push_back(fs::u8path(d.path + ".bak"));
    // The first copy that fails ends the save before the card file is touched, because execute
    // calls this ahead of its write.
    for (const fs::path& t : targets) {
        if (!write_file_atomic(t, old, &error)) {
            *why = "The card was not saved: its backup could not be written: " + error;
            return false;
        }
        std::vector<uint8_t> check;
        if (read_file(t, &check, &error, kCardBytes * 2) != ReadStatus::ok || check != old) {
            *why = "The card was not saved: its backup did not read back the same.";
            return false;
        }
    }
    return true;
}

// Creates `target` with `data` without ever replacing a file: written beside, flushed, then
// linked into place (which fails when the name exists).
bool write_new_file(const std::string& target, const std::vector<uint8_t>& data, std::string* why) {
    const fs::path t = fs::u8path(target);
    // The temporary file sits in the target's own folder because a hard link cannot cross file
    // systems.
    std::string tmp = (t.parent_path().empty() ? std::string(".") : t.parent_path().string()) + "/.card-new.XXXXXX";
    // mkstemp replaces the X's in tmp itself, so from here on tmp holds the real name.
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        *why = std::string("The card could not be written: ") + std::strerror(errno);
        return false;
    }
    bool ok = write_all(fd, data.data(), data.size()) && ::fsync(fd) == 0;
    // close stands first so that it runs even after a failed write; the other order would leak the
    // descriptor.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        *why = std::string("The card could not be written: ") + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    // link makes the name appear complete or not at all, and fails if it exists, where rename
    // would replace the file.
    if (::link(tmp.c_str(), target.c_str()) != 0) {
        // errno is saved first, because unlink may overwrite it.
        const int e = errno;
        ::unlink(tmp.c_str());
        *why = e == EEXIST ? "That file already exists. Save As never replaces a file; choose a new name."
                           : std::string("The card could not be written: ") + std::strerror(e);
        return false;
    }
    ::unlink(tmp.c_str());
    fsync_parent(t);
    return true;
}

// Handles one request and returns 1, or 0 with the reason in error. A refused request leaves the
// drafts unchanged, since images and revisions are touched after the checks have passed.
int32_t execute(void* handle, const CorvaneLauncherCCardRequest* r, char* error, uint32_t error_size) {
    Service* s = static_cast<Service*>(handle);
    if (!s || !r) return fail(error, error_size, "No card service.");
    if (r->card < 0 || r->card > 1) return fail(error, error_size, "There is no such card slot.");
    Draft& d = s->drafts[r->card];
    const std::string path = r->path ? r->path : "";
    std::string why;
    // The match is exact; no revision value has a special meaning here.
    auto stale = [&](const Draft& x) { return r->revision != x.revision; };
    auto changed = [](Draft& x) { ++x.revision; };
    switch (r->op) {
        case kCardOpen: {
            std::vector<uint8_t> img;
            if (path.empty()) return fail(error, error_size, "No card file was given.");
            // The file is read into a local buffer, so a failed open keeps the card already in the
            // slot.
            if (!read_card_file(path, &img, &why)) return fail(error, error_size, why);
            d.path = path;
            d.image = d.disk = img;
            d.loaded = true;
            d.unavailable.clear();
            changed(d);
            return 1;
        }
        case kCardDiscard:
            if (!d.loaded) return fail(error, error_size, "That slot holds no card.");
            // Goes back to the bytes held in memory without reading the file again.
            d.image = d.disk;
            changed(d);
            return 1;
        case kCardCopySave:
        case kCardDeleteSave:
        case kCardExportSave: {
            if (!d.loaded) return fail(error, error_size, "That slot holds no card.");
            // Deleting save 0 turns the old save 1 into save 0, so a number chosen before that
            // would hit the wrong save without this check.
            if (stale(d)) return fail(error, error_size, "The card draft changed since that save was chosen; select it again.");
            std::vector<Chain> chains;
            if (!read_chains(d.image, &chains)) return fail(error, error_size, "The card's block chains are damaged.");
            const Chain* c = chain_at(chains, r->save);
            if (!c) return fail(error, error_size, "That save is no longer on the card.");
            // The frame and blocks are copied out, so the steps below do not read from an image
            // while it is being edited.
            std::vector<uint8_t> first(dir_frame(d.image, c->first), dir_frame(d.image, c->first) + kFrameBytes);
            std::vector<std::vector<uint8_t>> blocks;
            for (int e : c->blocks) {
                const uint8_t* b = d.image.data() + size_t(e + 1) * kBlockBytes;
                blocks.emplace_back(b, b + kBlockBytes);
            }
            if (r->op == kCardDeleteSave) {
                // A delete frees the directory entries and leaves the data blocks as they are.
                // Each frame is sealed again because a save refuses an image with wrong check
                // bytes.
                for (int e : c->blocks) {
                    uint8_t* f = dir_frame(d.image, e);
                    std::memset(f, 0, kFrameBytes);
                    f[0] = kFree;
                    f[8] = f[9] = 0xFF;
                    seal(f);
                }
                changed(d);
                return 1;
            }
            if (r->op == kCardExportSave) {
                if (path.empty()) return fail(error, error_size, "No file was given for the export.");
                // The export is the 128-byte directory frame followed by the blocks, so a
                // two-block save gives 16,512 bytes. The draft is not changed and its revision
                // stays.
                std::vector<uint8_t> mcs = first;
                for (auto& b : blocks) mcs.insert(mcs.end(), b.begin(), b.end());
                std::string e;
                if (!write_file_atomic(fs::u8path(path), mcs, &e)) return fail(error, error_size, "The save could not be exported: " + e);
                return 1;
            }
            if (r->target < 0 || r->target > 1) return fail(error, error_size, "There is no such card slot.");
            Draft& t = s->drafts[r->target];
            if (!t.loaded) return fail(error, error_size, "The other slot holds no card.");
            std::vector<const uint8_t*> ptrs;
            for (auto& b : blocks) ptrs.push_back(b.data());
            if (!add_save(t.image, first.data(), ptrs, &why)) return fail(error, error_size, why);
            // The copy changes the target, so that draft's revision rises; when the target is the
            // other slot, a selection on the source card stays valid.
            changed(t);
            return 1;
        }
        case kCardImportSave: {
            if (!d.loaded) return fail(error, error_size, "That slot holds no card.");
            std::vector<uint8_t> mcs;
            std::string e;
            if (read_file(fs::u8path(path), &mcs, &e, kCardBytes) != ReadStatus::ok)
                return fail(error, error_size, "The save file could not be read: " + e);
            // Accepts one frame plus 1 to 15 whole blocks, so the smallest file is 8,320 bytes.
            // The minimum is tested first, which keeps the subtractions from wrapping.
            if (mcs.size() < kFrameBytes + kBlockBytes || (mcs.size() - kFrameBytes) % kBlockBytes != 0 ||
                (mcs.size() - kFrameBytes) / kBlockBytes > 15 || mcs[0] != kFirst || card_frame_check(mcs.data()) != mcs[127])
                return fail(error, error_size, "Not a PS1 single save (.mcs) file.");
            std::vector<const uint8_t*> ptrs;
            for (size_t off = kFrameBytes; off < mcs.size(); off += kBlockBytes) ptrs.push_back(mcs.data() + off);
            if (!add_save(d.image, mcs.data(), ptrs, &why)) return fail(error, error_size, why);
            changed(d);
            return 1;
        }
        case kCardSave:
        case kCardSaveAs: {
            if (!d.loaded) return fail(error, error_size, "That slot holds no card.");
            if (stale(d)) return fail(error, error_size, "The card draft changed; review it and save again.");
            std::vector<Chain> chains;
            // Both checks are needed: the first covers size, mark and check bytes, the second the
            // links between blocks.
            if (!card_image_problem(d.image).empty() || !read_chains(d.image, &chains))
                return fail(error, error_size, "The card draft is damaged and was not written.");
            if (r->op == kCardSaveAs) {
                if (path.empty()) return fail(error, error_size, "No file was given.");
                // No backup is made here because write_new_file refuses an existing name.
                // Afterwards the slot follows the new file.
                if (!write_new_file(path, d.image, &why)) return fail(error, error_size, why);
                d.path = path;
                d.disk = d.image;
                changed(d);
                return 1;
            }
            if (::access(d.path.c_str(), W_OK) != 0) return fail(error, error_size, "The card file cannot be written.");
            // The order matters: the old file is backed up and checked before it is replaced, and
            // disk is updated after the write succeeds, so a failed save leaves the draft dirty.
            if (!back_up(*s, d, &why)) return fail(error, error_size, why);
            std::string e;
            if (!write_file_atomic(fs::u8path(d.path), d.image, &e)) return fail(error, error_size, "The card was not saved: " + e);
            d.disk = d.image;
            changed(d);
            return 1;
        }
        case kCardSetPrimaryBackup:
        case kCardSetSecondaryBackup: {
            std::error_code ec;
            if (path.empty() || !fs::is_directory(fs::u8path(path), ec))
                return fail(error, error_size, "The backup folder does not exist.");
            // Relies on the secondary request number being one above the primary, which gives
            // index 0 or 1. The slot number plays no part here, though it must still be 0 or 1 to
            // get this far.
            s->backups[r->op - kCardSetPrimaryBackup] = path;
            return 1;
        }
        default:
            return fail(error, error_size, "The card service does not know that request.");
    }
}

// Returns null when memory runs out instead of throwing across the C interface; the other
// functions in the table accept a null handle.
void* create() { return new (std::nothrow) Service(); }
void destroy(void* h) { delete static_cast<Service*>(h); }
const CorvaneLauncherCCardInfo* get_card(void* h, int32_t card) {
    Service* s = static_cast<Service*>(h);
    if (!s || card < 0 || card > 1) return nullptr;
    build_info(s->drafts[card]);
    return &s->drafts[card].info;
}
const char* backup_folder(void* h, int32_t which) {
    Service* s = static_cast<Service*>(h);
    if (!s || which < 0 || which > 1) return nullptr;
    return s->backups[which].c_str();
}

const CorvaneLauncherCCardService kService = {1, create, destroy, get_card, execute, backup_folder};

}  // namespace

// XOR of the first 127 bytes. A frame holding just "MC" and zeros gives 0x4D ^ 0x43 = 0x0E, and an
// all-zero frame gives 0.
uint8_t card_frame_check(const uint8_t* f) {
    uint8_t x = 0;
    for (size_t i = 0; i < kFrameBytes - 1; ++i) x ^= f[i];
    return x;
}

std::string card_image_problem(const std::vector<uint8_t>& img) {
    // The size is tested first, so an empty vector is refused before its bytes are read.
    if (img.size() != kCardBytes || img[0] != 'M' || img[1] != 'C')
        return "Not a PS1 memory card image (it must be 131,072 bytes beginning with \"MC\").";
    // Covers the header frame and the 15 directory frames; save data has no check byte here, so
    // damage inside a block goes unnoticed.
    for (int f = 0; f < 16; ++f)
        if (card_frame_check(img.data() + size_t(f) * kFrameBytes) != img[size_t(f) * kFrameBytes + 127])
            return "The card's header or directory check bytes are wrong; the image is damaged.";
    return {};
}

const CorvaneLauncherCCardService* test_card_service() { return &kService; }

}  // namespace vantor::launcher::cards
