// Restored palettes and instruments: two trusted plugins that only raise a flag, and the game
// profile's restoration hook that writes the built-in IPS patches into the verified cartridge
// image. Stricter than plain IPS: no record in the 192-byte header or past the image, no resize,
// no overlap within or across patches; every record is written or none.
#include <algorithm>

#include "mods/game/game_adapter.h"
#include "mods/mod_catalog.h"

#if defined(VANTOR_RESTORATION_PATCHES_HEADER)
#include VANTOR_RESTORATION_PATCHES_HEADER
#endif

namespace {
// Selections held between a plugin's apply call and the restoration hook, which reads both. They
// stay set until restoration_reset clears them, so the apply calls have to come first.
bool g_restore_palettes = false;
bool g_restore_instruments = false;

bool set_message(const char** slot, const char* text) {
    if (slot) *slot = text;
    return false;
}

// After sorting, comparing neighbours is enough to find an overlap. Touching records pass: 4 bytes
// at offset 200 end at 204, so a next record at 204 is accepted, while one at 203 or a second one
// at 200 is refused. The list is left in offset order.
bool sort_and_check(std::vector<RestorationRecord>& r) {
    std::sort(r.begin(), r.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
    for (size_t i = 1; i < r.size(); ++i)
        if (r[i].offset < r[i - 1].offset + r[i - 1].data.size()) return false;
    return true;
}
}  // namespace

// Parses one patch into a private list and appends it to records only once everything has passed,
// so a failure leaves the caller's list as it was. Records already in that list are not compared
// here; apply_restoration_patches_with does that.
bool read_ips_patch(const uint8_t* p, size_t size, uint64_t cartridge_size, std::vector<RestorationRecord>& records,
                    const char** message) {
    if (!p || size < 8 || std::string(reinterpret_cast<const char*>(p), 5) != "PATCH")
        return set_message(message, "Invalid restoration patch header");
    std::vector<RestorationRecord> mine;
    size_t at = 5;
    for (;;) {
        const size_t left = size - at;
        if (left < 3) return set_message(message, "Truncated restoration patch");
        // The marker is tested before the bytes are taken as an offset, so offset 0x454F46, which
        // spells EOF, cannot be used for a record.
        if (p[at] == 'E' && p[at + 1] == 'O' && p[at + 2] == 'F') break;
        if (left < 5) return set_message(message, "Truncated restoration patch record");
        // Both fields are big-endian: 00 01 00 00 04 gives offset 256 and length 4.
        const uint64_t offset = uint64_t{p[at]} << 16 | uint64_t{p[at + 1]} << 8 | p[at + 2];
        const uint32_t length = static_cast<uint32_t>(p[at + 3] << 8 | p[at + 4]);
        RestorationRecord rec{offset, {}};
        if (length == 0) {
            if (left < 8) return set_message(message, "Invalid restoration patch repeat");
            const uint32_t count = static_cast<uint32_t>(p[at + 5] << 8 | p[at + 6]);
            if (count == 0) return set_message(message, "Invalid restoration patch repeat");
            rec.data.assign(count, p[at + 7]);
            at += 8;
        } else {
            if (left - 5 < length) return set_message(message, "Truncated restoration patch data");
            rec.data.assign(p + at + 5, p + at + 5 + length);
            at += 5 + length;
        }
        // The order matters: offset > cartridge_size is ruled out first, so the unsigned
        // subtraction cannot wrap. A record ending exactly at the last byte passes.
        if (offset <= 191 || offset > cartridge_size || cartridge_size - offset < rec.data.size())
            return set_message(message, "Restoration patch touches a header or exceeds the cartridge");
        mine.push_back(std::move(rec));
    }
    // The end marker has to be the last three bytes; a truncation size after it, or other trailing
    // data, is refused.
    if (at + 3 != size) return set_message(message, "Restoration patch cannot resize the cartridge");
    if (!sort_and_check(mine)) return set_message(message, "Restoration patch records overlap");
    records.insert(records.end(), mine.begin(), mine.end());
    return true;
}

// Returns 0 when nothing is selected, 1 when the image was patched and 2 on failure, with the
// reason in message.
int apply_restoration_patches_with(const RestorationPatchSet& set, bool palettes, bool instruments, uint8_t* image,
                                   uint64_t size, const char** message) {
    if (!palettes && !instruments) return 0;
    if (!image || size != set.image_size) {
        set_message(message, "Restoration requires the supported USA cartridge");
        return 2;
    }
    std::vector<RestorationRecord> records;
    if (palettes && !read_ips_patch(set.palettes, set.palettes_size, size, records, message)) return 2;
    if (instruments && (!read_ips_patch(set.instruments, set.instruments_size, size, records, message) ||
                        !read_ips_patch(set.instrument_fix, set.instrument_fix_size, size, records, message)))
        return 2;
    // Each patch was checked only against itself, so the merged list is checked again for
    // collisions between patches. Bounds were verified during parsing and the image is first
    // written after this passes, so a failure return leaves it untouched.
    if (!sort_and_check(records)) {
        set_message(message, "Selected restoration assets overlap");
        return 2;
    }
    for (const auto& r : records) std::copy(r.data.begin(), r.data.end(), image + r.offset);
    return 1;
}

int restore_palettes_apply() {
    g_restore_palettes = true;
    return 1;
}
int restore_instruments_apply() {
    g_restore_instruments = true;
    return 1;
}
void restoration_reset() {
    g_restore_palettes = false;
    g_restore_instruments = false;
}

#if defined(VANTOR_RESTORATION_PATCHES_HEADER)
bool restoration_patches_built_in() { return true; }

// The cast relies on the results 0, 1 and 2 matching the values of RomPrepareStatus. Failure text
// goes through message; the string parameter is ignored.
vantor::RomPrepareStatus apply_restoration_patches(uint8_t* image, uint64_t size, const char** message, std::string*) {
    const RestorationPatchSet set{kRestorePalettesPatch,    sizeof kRestorePalettesPatch,
                                  kRestoreInstrumentsPatch, sizeof kRestoreInstrumentsPatch,
                                  kRestoreInstrumentFixPatch, sizeof kRestoreInstrumentFixPatch,
                                  kRestorationImageSize};
    return static_cast<vantor::RomPrepareStatus>(
        apply_restoration_patches_with(set, g_restore_palettes, g_restore_instruments, image, size, message));
}

namespace {
[[maybe_unused]] const bool register_restoration_plugins = [] {
    gba_mod_register_reset_hook(restoration_reset);
    gba_mod_register_plugin("quillmoor.restore-palettes", restore_palettes_apply);
    gba_mod_register_plugin("quillmoor.restore-instruments", restore_instruments_apply);
    return true;
}();
}  // namespace
#else
// Built without the game's patch data: neither plugin registers, so a package that claims one
// gets the missing-plugin issue, and the hook never has anything to do.
bool restoration_patches_built_in() { return false; }

vantor::RomPrepareStatus apply_restoration_patches(uint8_t*, uint64_t, const char**, std::string*) {
    return vantor::RomPrepareStatus::unchanged;
}
#endif
