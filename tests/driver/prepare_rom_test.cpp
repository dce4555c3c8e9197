/*
 * Exercises the step that lets a profile's callback alter a ROM image before it runs. A global
 * describes what the callback should do, and each table row sets it, runs prepare_rom_image on a
 * new copy of the image, and compares the result, error, hash and chosen profile. For status 3 the
 * altered image must also match one entry in the catalog of compiled programs by its SHA-1. A
 * second test covers the checks made before the callback is reached.
 */
#include <gtest/gtest.h>

#include "driver/prepare_rom.h"
#include "gba/image/checksum.h"

namespace {

// The callback's behaviour for one case, chosen through a global (callbacks are plain functions).
struct Behaviour {
    int status = 0;
    bool touch_header = false;
    const char* message = nullptr;
    int calls = 0;
} g_behaviour;

vantor::RomPrepareStatus callback(uint8_t* image, uint64_t size, const char** message, std::string*) {
    ++g_behaviour.calls;
    // Changes the image for every status, including "unchanged". Flipping the last byte keeps
    // clear of the header in the 0x400-byte test image.
    image[size - 1] ^= 0xFF;
    // 0xBD lies inside the cartridge header, which a callback may not modify.
    if (g_behaviour.touch_header) image[0xBD] ^= 1;
    *message = g_behaviour.message;
    return static_cast<vantor::RomPrepareStatus>(g_behaviour.status);
}

void dummy_routine() {}
const DispatchEntry kEntry = {0x08000000, 0, 0, 0, dummy_routine};
// A program with a single dispatch entry, enough for a catalog row to count as having one.
const NativeProgramTables kProgram = {&kEntry, 1, nullptr, 0, nullptr, 0};

TEST(PrepareRom, Outcomes) {
    std::vector<uint8_t> base(0x400, 0x11);
    std::vector<uint8_t> changed = base;
    // Repeats the callback's own edit, 0x11 to 0xEE, so the digest is that of the image after
    // preparation.
    changed.back() ^= 0xFF;
    const std::string digest = gba::sha1_hex(gba::sha1_digest(changed.data(), changed.size()));
    const std::string upper = [&] {
        std::string u = digest;
        for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
        return u;
    }();

    struct Case {
        const char* name;
        int status;
        bool touch_header;
        const char* message;
        std::vector<vantor::CompiledProgramProfile> catalog;
        bool ok;
        std::string error;
        int chosen;  // index into the catalog, -1 none
    };
    // The catalog rows keep bare pointers into digest and upper, so both strings must outlive the
    // table.
    const char* d = digest.c_str();
    // Statuses 0, 1 and 3 can succeed; others fail, with the callback's message if it gave one and
    // a fixed text if not. In "compiled match" the row with a null digest is passed over and index
    // 1 is chosen. Two rows with the same digest are refused, not settled by order, and an
    // upper-case digest does not match.
    const Case cases[] = {
        {"unchanged", 0, false, nullptr, {}, true, "", -1},
        {"prepared", 1, false, nullptr, {}, true, "", -1},
        {"header rewritten", 1, true, "patch touched header", {}, false, "patch touched header", -1},
        {"failed without message", 2, false, nullptr, {}, false, "Invalid preparation result or modified cartridge header", -1},
        {"unknown status", 7, false, nullptr, {}, false, "Invalid preparation result or modified cartridge header", -1},
        {"compiled, no catalog", 3, false, nullptr, {}, false, "Prepared image has no compiled native program catalog", -1},
        {"compiled match", 3, false, nullptr, {{nullptr, &kProgram, "x"}, {d, &kProgram, "save-1"}}, true, "", 1},
        {"compiled ambiguous", 3, false, nullptr, {{d, &kProgram, "a"}, {d, &kProgram, "b"}}, false,
         "Invalid or ambiguous compiled native program profile", -1},
        {"compiled no program", 3, false, nullptr, {{d, nullptr, "a"}}, false,
         "Invalid or ambiguous compiled native program profile", -1},
        {"namespace upper case", 3, false, nullptr, {{d, &kProgram, "Save"}}, false,
         "Invalid compiled native program save namespace", -1},
        {"namespace blank", 3, false, nullptr, {{d, &kProgram, "a b"}}, false,
         "Invalid compiled native program save namespace", -1},
        {"namespace empty", 3, false, nullptr, {{d, &kProgram, ""}}, false,
         "Compiled native program requires a battery-save namespace", -1},
        {"digest case differs", 3, false, nullptr, {{upper.c_str(), &kProgram, "a"}}, false,
         "Prepared cartridge has no exact compiled native program", -1},
    };
    for (const Case& c : cases) {
        g_behaviour = {c.status, c.touch_header, c.message, 0};
        vantor::RunOptions profile;
        profile.prepare_rom_data = callback;
        // An empty catalog is passed as a null pointer with a count of zero.
        profile.compiled_profiles = c.catalog.empty() ? nullptr : c.catalog.data();
        profile.compiled_profile_count = c.catalog.size();
        std::vector<uint8_t> image = base;
        std::string sha1 = "before", error;
        // Where the row has a catalog this starts at its first entry, so a null afterwards proves
        // that the call cleared it.
        const vantor::CompiledProgramProfile* chosen = c.catalog.data();  // must be reset
        bool ok = vantor::prepare_rom_image(profile, image, &sha1, &error, &chosen);
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(error, ok ? "" : c.error) << c.name;
        // The caller's hash is replaced only on success with a status other than 0; a failure
        // leaves "before" in place.
        EXPECT_EQ(sha1, ok && c.status != 0 ? digest : "before") << c.name;
        EXPECT_EQ(chosen, c.chosen < 0 ? nullptr : &c.catalog[c.chosen]) << c.name;
    }
}

TEST(PrepareRom, GuardsBeforeTheCallback) {
    vantor::RunOptions profile;
    // One byte short of the 192-byte GBA cartridge header.
    std::vector<uint8_t> image(191);
    std::string sha1, error;
    EXPECT_TRUE(vantor::prepare_rom_image(profile, image, &sha1, &error, nullptr));  // no callback
    profile.prepare_rom_data = callback;
    // Clears the call count left by the other test, so the zero below shows that the short image
    // was refused before the callback ran.
    g_behaviour = {};
    EXPECT_FALSE(vantor::prepare_rom_image(profile, image, &sha1, &error, nullptr));
    EXPECT_EQ(error, "Invalid cartridge image for ROM preparation");
    EXPECT_EQ(g_behaviour.calls, 0);
}

}  // namespace
