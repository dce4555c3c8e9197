// Fuzz targets of the mod system's readers, one per binary (MODS_FUZZ_TARGET): the DEFLATE
// decoders (the fast one against its bit-at-a-time oracle), the ZIP directory with a full
// install, the manifest, "state.toml", CodeBreaker, IPS, the MODS section and sidecar files.
// Each checks its own invariants and aborts on a breach.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/catalog_open.h"
#include "mods/codebreaker.h"
#include "mods/game/game_adapter.h"
#include "mods/inflate.h"
#include "mods/install.h"
#include "mods/manifest.h"
#include "mods/mod_state_file.h"
#include "mods/mod_state_registry.h"
#include "mods/sidecar.h"
#include "mods/zip_reader.h"
#include "fuzz_scratch.h"

namespace fs = std::filesystem;

namespace {
// Unlike assert, this still works when NDEBUG is defined, and the abort is what a fuzzing engine
// records as a crash.
void check(bool ok) {
    if (!ok) std::abort();
}

[[maybe_unused]] void fuzz_inflate(const uint8_t* d, size_t n) {
    if (n < 3) return;
    // The first three bytes, low byte first, become the declared size, cut to 20 bits so that it
    // stays below 1 MiB. For example 05 00 10 gives 0x100005, which the mask turns into 5. The
    // rest of the input is the stream.
    const uint32_t declared = (uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16) & 0xFFFFF;
    std::vector<uint8_t> fast, ref;
    const bool a = inflate_entry(d + 3, n - 3, declared, fast);
    const bool b = inflate_entry_reference(d + 3, n - 3, declared, ref);
    // Both decoders must agree on accepting or refusing. An accepted stream must give the same
    // bytes in exactly the declared length, and a refused one must leave the fast decoder's output
    // empty.
    check(a == b);
    check(a ? fast == ref && fast.size() == declared : fast.empty());
}

[[maybe_unused]] void fuzz_zip(const uint8_t* d, size_t n) {
    // Static, so one folder serves all inputs of the process; what an earlier input left under it
    // has to be cleared by hand below.
    static const vantor::testing::FuzzScratch scratch("vantor-mods-fuzz");
    static const fs::path root = scratch.path();
    std::vector<uint8_t> archive(d, d + n);
    std::vector<ZipEntry> entries;
    std::string error;
    // Directory names keep their trailing slash, which zip_name_is_safe refuses, so it is removed
    // before the check: "dir/" is tested as "dir".
    if (read_zip_directory(archive, entries, &error))
        for (const auto& e : entries) check(zip_name_is_safe(e.is_directory ? e.name.substr(0, e.name.size() - 1) : e.name));
    const fs::path mods = root / "mods";
    std::error_code ec;
    // Each input starts without installed packages. The catalog is reopened after the delete,
    // because the install below works through it.
    fs::remove_all(mods, ec);
    mod_catalog_open(mods, "g", std::string(40, 'a'), nullptr);
    const fs::path file = root / "in.gbamod";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(d), static_cast<std::streamsize>(n));
    // The result is ignored since either outcome is fine for random bytes; the rules lie in what
    // is on disk afterwards.
    mod_install_package(nullptr, file.c_str());
    // Nothing but the archive and the mods folder exists, no staging folder stays, no link is made.
    for (const auto& e : fs::directory_iterator(root)) check(e.path() == mods || e.path() == file);
    for (const auto& e : fs::directory_iterator(mods)) check(e.path().filename().string().rfind(".staging-", 0) != 0);
    for (auto it = fs::recursive_directory_iterator(mods); it != fs::recursive_directory_iterator(); ++it)
        check(!it->is_symlink());
}

// An accepted manifest must have a valid id, at least one target and one feature, and no cheat
// without operations. A refused one must explain itself with a message.
[[maybe_unused]] void fuzz_manifest(const uint8_t* d, size_t n) {
    ModManifest m;
    std::string error;
    if (parse_mod_manifest_text(std::string(reinterpret_cast<const char*>(d), n), m, &error)) {
        check(mod_valid_id(m.id) && !m.targets.empty() && !m.features.empty());
        for (const auto& c : m.cheats) check(!c.ops.empty());
    } else {
        check(!error.empty());
    }
}

[[maybe_unused]] void fuzz_state(const uint8_t* d, size_t n) {
    ModCatalog a, b;
    mod_state_parse(std::string(reinterpret_cast<const char*>(d), n), a.states);
    // The raw input need not survive, as it may hold anything; its parsed form is written out
    // first, and only that text has to come back unchanged.
    const std::string text = mod_state_text(a);
    mod_state_parse(text, b.states);
    check(mod_state_text(b) == text);  // what the writer writes reads back the same
}

[[maybe_unused]] void fuzz_codebreaker(const uint8_t* d, size_t n) {
    std::vector<std::string> lines;
    std::string cur;
    // Stops after 64 newline-ended lines, which bounds the work per input; the push after the loop
    // can add one more.
    for (size_t i = 0; i < n && lines.size() < 64; ++i) {
        if (d[i] == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(d[i]));
        }
    }
    // Keeps a last line that has no newline. Empty input, or input ending in a newline, adds an
    // empty line here.
    lines.push_back(cur);
    std::vector<CheatOp> ops;
    if (!codebreaker_compile(lines, &ops, nullptr)) return;
    // Takes the place of the console's memory. Reads return a constant, so runs are repeatable,
    // and writes abort unless they fall in the 256 KiB or the 32 KiB work RAM.
    struct Bus {
        static uint16_t r(void*, uint32_t) { return 0x5A5A; }
        static void w8(void*, uint32_t a, uint8_t) { check((a >= 0x02000000 && a < 0x02040000) || (a >= 0x03000000 && a < 0x03008000)); }
        // A 16-bit write covers two bytes, so the last allowed addresses are one lower than for a
        // byte write (0x0203FFFE, not 0x0203FFFF), and odd addresses are refused.
        static void w16(void*, uint32_t a, uint16_t) {
            check(((a >= 0x02000000 && a <= 0x0203FFFE) || (a >= 0x03000000 && a <= 0x03007FFE)) && !(a & 1));
        }
    };
    codebreaker_execute(ops, CheatBusOps{nullptr, Bus::r, Bus::w8, Bus::w16});
}

[[maybe_unused]] void fuzz_ips(const uint8_t* d, size_t n) {
    constexpr uint64_t kSize = 1 << 16;
    // Static, so changes from earlier inputs stay in the image. That is why the first 192 bytes
    // are copied anew on each call instead of being compared with zeros.
    static std::vector<uint8_t> image(kSize);
    std::vector<RestorationRecord> r;
    const char* message = nullptr;
    if (read_ips_patch(d, n, kSize, r, &message)) {
        // No record may begin inside the first 192 bytes or run past the end of the image.
        for (const auto& rec : r) check(rec.offset >= 192 && rec.offset + rec.data.size() <= kSize);
    } else {
        check(message != nullptr);
    }
    // One input feeds all three patches: with 10 bytes the first and third both use bytes 0 to 4
    // and the second bytes 5 to 9.
    const size_t half = n / 2;
    RestorationPatchSet set{d, half, d + half, n - half, d, half, kSize};
    const std::vector<uint8_t> before(image.begin(), image.begin() + 192);
    const int result = apply_restoration_patches_with(set, true, true, image.data(), kSize, &message);
    check(result == 1 || result == 2);
    check(std::equal(before.begin(), before.end(), image.begin()));
}

bool save_nothing(void*, std::vector<uint8_t>*, std::string*) { return true; }
// Reads the same single value as apply_four, so both passes move through a provider's data alike.
// Keep the two in step.
bool preflight_four(void*, SnapshotCursor* c, std::string*) {
    c->u32();
    return true;
}
void apply_four(void*, SnapshotCursor* c) { c->u32(); }

[[maybe_unused]] void fuzz_mods_section(const uint8_t* d, size_t n) {
    // Built on the first call and kept for the life of the process, so the providers are
    // registered once and not again for each input.
    static ModStateRegistry* r = [] {
        auto* reg = new ModStateRegistry;
        const ModStateProvider p{"p", 1, nullptr, save_nothing, preflight_four, apply_four};
        const ModStateProvider q{"q.two", 2, nullptr, save_nothing, preflight_four, apply_four};
        mod_state_register_provider_in(reg, &p, nullptr);
        mod_state_register_provider_in(reg, &q, nullptr);
        return reg;
    }();
    SnapshotCursor c(d, n);
    std::string error;
    if (mod_state_preflight(r, &c, &error)) {
        // Preflight has already moved the first cursor, so apply needs a fresh one over the same
        // bytes.
        SnapshotCursor again(d, n);
        check(mod_state_apply(r, &again, nullptr));  // preflight's verdict holds for apply
    } else {
        check(!error.empty());
    }
}

[[maybe_unused]] void fuzz_sidecar(const uint8_t* d, size_t n) {
    std::vector<uint8_t> image(d, d + n), payload;
    const auto result = mod_state_sidecar_check_image(image, "id", &payload);
    // An accepted image is the payload plus exactly 26 bytes for this id, so extra bytes at the
    // end cannot go unnoticed.
    if (result == SidecarSlotResult::ok) check(payload.size() + 26 == n);
}

}  // namespace

// Called by libFuzzer or by the bounded driver's loop. Only one target is compiled in, which
// leaves the other functions unused and explains their [[maybe_unused]]. Numbers without a branch
// of their own select the sidecar target.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if MODS_FUZZ_TARGET == 0
    fuzz_inflate(data, size);
#elif MODS_FUZZ_TARGET == 1
    fuzz_zip(data, size);
#elif MODS_FUZZ_TARGET == 2
    fuzz_manifest(data, size);
#elif MODS_FUZZ_TARGET == 3
    fuzz_state(data, size);
#elif MODS_FUZZ_TARGET == 4
    fuzz_codebreaker(data, size);
#elif MODS_FUZZ_TARGET == 5
    fuzz_ips(data, size);
#elif MODS_FUZZ_TARGET == 6
    fuzz_mods_section(data, size);
#else
    fuzz_sidecar(data, size);
#endif
    return 0;
}
