/*
 * Checks how mod state providers are registered and packed into a snapshot payload, and how such a
 * payload is kept on disk in sidecar files. A fake provider backed by a Bytes struct supplies the
 * data and records what comes back. The registry tests register it, encode, then run preflight or
 * apply over the bytes, often after changing one byte at a known offset. The sidecar tests write
 * generations of a slot and damage or delete them to see which one a read returns.
 */
#include "mods/mod_state_registry.h"
#include "mods/sidecar.h"
#include "mods_fixture.h"

namespace {

// Serves as the context pointer of a provider, so it must outlive the registry calls that use it.
// Tests change it after registration, and the next callback sees the change.
struct Bytes {
    std::vector<uint8_t> saved;
    std::vector<uint8_t> applied;
    int consume_short = 0;  // preflight reads this many bytes fewer
};
// Replaces the whole buffer instead of appending. That works because the provider's bytes are
// collected apart from the headers already encoded.
bool save_bytes(void* c, std::vector<uint8_t>* out, std::string*) {
    *out = static_cast<Bytes*>(c)->saved;
    return true;
}
// Reports success even when it stops short, so it is the registry that has to notice unread bytes.
// consume_short must not exceed the payload size, as the subtraction is unsigned.
bool preflight_bytes(void* c, SnapshotCursor* cur, std::string*) {
    auto* b = static_cast<Bytes*>(c);
    const size_t take = cur->remaining() - static_cast<size_t>(b->consume_short);
    cur->pos += take;
    return true;
}
// Has no way to report failure, so bad data must be refused in preflight, before any provider is
// changed.
void apply_bytes(void* c, SnapshotCursor* cur) {
    static_cast<Bytes*>(c)->applied.assign(cur->pos, cur->end);
    cur->pos = cur->end;
}
ModStateProvider provider(const char* id, Bytes* b, uint32_t version = 1) {
    return {id, version, b, save_bytes, preflight_bytes, apply_bytes};
}
// Runs preflight alone, so a decoded payload leaves the applied bytes untouched.
std::string decode(ModStateRegistry& r, const std::vector<uint8_t>& payload) {
    SnapshotCursor c(payload.data(), payload.size());
    std::string error;
    return mod_state_preflight(&r, &c, &error) ? "ok" : error;
}

TEST(ModStateRegistry, RegistrationRules) {
    ModStateRegistry r;
    Bytes b;
    std::string error;
    // The last id has 64 characters (26 + 10 + 26 + 2), the longest allowed; the list of bad ids
    // ends with one of 65.
    for (const char* ok : {"a", "0a.b_c-d", "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz01"}) {
        auto p = provider(ok, &b);
        EXPECT_TRUE(mod_state_register_provider_in(&r, &p, &error)) << ok;
    }
    for (const char* bad : {"A", ".a", "-a", "a/b", "a b", "", "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz012"}) {
        auto p = provider(bad, &b);
        EXPECT_FALSE(mod_state_register_provider_in(&r, &p, &error)) << bad;
        EXPECT_EQ(error, "mod state: invalid provider registration");
    }
    // The different version does not help: the id alone must be unique.
    auto dup = provider("a", &b, 7);
    EXPECT_FALSE(mod_state_register_provider_in(&r, &dup, &error));
    EXPECT_EQ(error, "mod state: duplicate provider id");
    ModStateRegistry full;
    std::vector<std::string> ids;
    // All ids are built before the first c_str() is taken, since a growing vector may move its
    // strings and leave earlier pointers dangling.
    for (int i = 0; i < 33; ++i) ids.push_back("p" + std::to_string(i));
    for (int i = 0; i < 33; ++i) {
        auto p = provider(ids[i].c_str(), &b);
        EXPECT_EQ(mod_state_register_provider_in(&full, &p, &error), i < 32);
    }
    // Left by the last round of the loop, the 33rd registration.
    EXPECT_EQ(error, "mod state: provider limit reached");
    std::vector<uint8_t> out;
    // Encoding closes the registry, so that the set of providers stays the same between snapshots.
    ASSERT_TRUE(mod_state_encode(&r, &out, &error));
    auto late = provider("late", &b);
    EXPECT_FALSE(mod_state_register_provider_in(&r, &late, &error));
    EXPECT_EQ(error, "mod state: registration is closed after first snapshot");
}

TEST(ModStateRegistry, PayloadBytesAndDecodeFailures) {
    ModStateRegistry empty;
    std::vector<uint8_t> out;
    ASSERT_TRUE(mod_state_encode(&empty, &out, nullptr));
    // Two little-endian 32-bit numbers: format 1, then a provider count of 0.
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
    ModStateRegistry fresh;
    EXPECT_EQ(decode(fresh, out), "ok");
    // Preflight closes registration too, not only encoding.
    EXPECT_TRUE(fresh.closed);
    EXPECT_EQ(decode(fresh, {1, 0, 0, 0, 1, 0, 0, 0}), "mod state: catalog format or provider count mismatch");

    Bytes p{{'x', 'y'}, {}, 0}, q{{}, {}, 0};
    ModStateRegistry r;
    auto pp = provider("p", &p, 3), pq = provider("q", &q);
    ASSERT_TRUE(mod_state_register_provider_in(&r, &pp, nullptr));
    ASSERT_TRUE(mod_state_register_provider_in(&r, &pq, nullptr));
    out.clear();
    ASSERT_TRUE(mod_state_encode(&r, &out, nullptr));
    // After the 8 byte header each provider has a 16-bit id length, the id, a 32-bit version and a
    // 32-bit payload length, then its bytes. For "p" these start at offsets 8, 10, 11, 15 and 19,
    // which the changes below rely on.
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 'p', 3, 0, 0, 0, 2, 0, 0, 0, 'x', 'y',
                                         1, 0, 'q', 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(decode(r, out), "ok");
    SnapshotCursor c(out.data(), out.size());
    ASSERT_TRUE(mod_state_apply(&r, &c, nullptr));
    EXPECT_EQ(p.applied, (std::vector<uint8_t>{'x', 'y'}));
    auto trailing = out;
    trailing.push_back(0);
    EXPECT_EQ(decode(r, trailing), "mod state: trailing data in MODS section");
    auto swapped = out;
    // "q" is registered as well, yet it is refused here: providers must appear in the expected
    // position, not just exist.
    swapped[10] = 'q';
    EXPECT_EQ(decode(r, swapped), "mod state: provider catalog/schema mismatch");
    auto schema = out;
    schema[11] = 4;
    EXPECT_EQ(decode(r, schema), "mod state: provider catalog/schema mismatch");
    auto long_id = out;
    // One more than the longest id that can be registered.
    long_id[8] = 65;
    EXPECT_EQ(decode(r, long_id), "mod state: invalid provider id in snapshot");
    auto long_payload = out;
    // Claims 255 bytes where only 13 follow the length field.
    long_payload[15] = 0xFF;
    EXPECT_EQ(decode(r, long_payload), "mod state: invalid provider payload length");
    // Preflight now takes 1 of the 2 bytes and still returns true; the leftover byte causes the
    // rejection.
    p.consume_short = 1;
    EXPECT_EQ(decode(r, out), "mod state: provider payload rejected");
    // Payload bound: exactly 4 MiB is written, one byte more is not.
    Bytes big{std::vector<uint8_t>(kModStateMaxPayload, 7), {}, 0};
    ModStateRegistry rb;
    auto pb = provider("big", &big);
    ASSERT_TRUE(mod_state_register_provider_in(&rb, &pb, nullptr));
    out.clear();
    EXPECT_TRUE(mod_state_encode(&rb, &out, nullptr));
    big.saved.push_back(0);
    std::string error;
    EXPECT_FALSE(mod_state_encode(&rb, &out, &error));
    EXPECT_EQ(error, "mod state: provider payload too large");
}

struct Sidecar : ::testing::Test {
    ScratchDir dir;
};

TEST_F(Sidecar, FileBytesGenerationsAndFallback) {
    // The key is folded to lower case for the file name, so "Slot_1" and "slot_1" are the same
    // slot.
    ASSERT_TRUE(mod_state_sidecar_write(dir.root, "Slot_1", "x", {'a', 'b', 'c'}, nullptr));
    const std::string bytes = read_text(dir.root / "slot_1.mods");
    // 24 bytes of header, 1 of identity and 3 of payload.
    ASSERT_EQ(bytes.size(), 28u);
    // The explicit length is needed because the literal contains zero bytes, at which a plain
    // conversion would stop.
    EXPECT_EQ(bytes.substr(0, 20), std::string("GBAMODS1\1\0\0\0\1\0\0\0\3\0\0\0", 20));
    std::string zeroed = bytes;
    // The checksum covers the whole file with its own four bytes set to zero, so they are cleared
    // before it is computed.
    zeroed.replace(20, 4, std::string(4, '\0'));
    const uint32_t crc = gba::crc32(zeroed.data(), zeroed.size());
    EXPECT_EQ(bytes.substr(20, 4), std::string(reinterpret_cast<const char*>(&crc), 4));
    EXPECT_EQ(bytes.substr(24), "xabc");
    ASSERT_TRUE(mod_state_sidecar_write(dir.root, "slot_1", "x", {'d'}, nullptr));
    // The second write moves the previous generation to the backup, byte for byte.
    EXPECT_EQ(read_text(dir.root / "slot_1.bak"), bytes);
    std::vector<uint8_t> got;
    std::string error;
    EXPECT_FALSE(mod_state_sidecar_read(dir.root, "slot_1", "y", &got, &error));
    EXPECT_EQ(error, "mod state: sidecar identity mismatch");
    // A damaged current file: the read falls back, and the next write keeps the good backup.
    std::string cur = read_text(dir.root / "slot_1.mods");
    // Flips one payload bit, which the checksum catches.
    cur.back() ^= 1;
    write_text(dir.root / "slot_1.mods", cur);
    ASSERT_TRUE(mod_state_sidecar_read(dir.root, "slot_1", "x", &got, &error));
    EXPECT_EQ(got, (std::vector<uint8_t>{'a', 'b', 'c'}));
    ASSERT_TRUE(mod_state_sidecar_write(dir.root, "slot_1", "x", {'e'}, nullptr));
    // The damaged file was not rotated into the backup, which would have destroyed the last good
    // copy.
    EXPECT_EQ(read_text(dir.root / "slot_1.bak"), bytes);
    fs::remove(dir.root / "slot_1.mods");
    ASSERT_TRUE(mod_state_sidecar_read(dir.root, "slot_1", "x", &got, nullptr));
    EXPECT_EQ(got, (std::vector<uint8_t>{'a', 'b', 'c'}));
    fs::remove(dir.root / "slot_1.bak");
    EXPECT_FALSE(mod_state_sidecar_read(dir.root, "slot_1", "x", &got, &error));
    EXPECT_EQ(error, "mod state: no valid sidecar slot");
    // A single byte past the stated lengths makes the slot invalid; extra data is not ignored.
    std::string longer = bytes + "z";
    write_text(dir.root / "long.mods", longer);
    EXPECT_EQ(mod_state_sidecar_read_slot(dir.root / "long.mods", "x", &got), SidecarSlotResult::invalid);
    ASSERT_TRUE(mod_state_sidecar_write(dir.root, "e", "", {}, nullptr));
    // An empty identity and payload are allowed and leave the bare header.
    EXPECT_EQ(fs::file_size(dir.root / "e.mods"), 24u);
    EXPECT_FALSE(mod_state_sidecar_write(dir.root, "big", std::string(257, 'i'), {}, &error));
    EXPECT_EQ(error, "mod state: sidecar identity or payload too large");
}

TEST_F(Sidecar, KeysAndDirectories) {
    std::string out, error;
    for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{{"A", "a"}, {"a-b_c", "a-b_c"}, {"007", "007"}}) {
        ASSERT_TRUE(mod_state_normalize_slot_key(in, &out, &error));
        EXPECT_EQ(out, want);
    }
    EXPECT_FALSE(mod_state_normalize_slot_key("_a", &out, &error));
    EXPECT_EQ(error, "mod state: slot key must start alphanumeric");
    for (const char* bad : {"a.b", "a/b", "a b"}) {
        EXPECT_FALSE(mod_state_normalize_slot_key(bad, &out, &error));
        EXPECT_EQ(error, "mod state: slot key contains unsafe characters");
    }
    // Each character is valid here, so the length of 49 is what fails.
    EXPECT_FALSE(mod_state_normalize_slot_key(std::string(49, 'a'), &out, &error));
    EXPECT_EQ(error, "mod state: invalid slot key");
    // On Windows a drive letter without a slash after the colon refers to that drive's current
    // folder, so "C:saves" depends on process state while "C:/saves" does not.
    EXPECT_TRUE(is_drive_relative_path("C:"));
    EXPECT_TRUE(is_drive_relative_path("C:saves"));
    EXPECT_FALSE(is_drive_relative_path("C:/saves"));
    EXPECT_FALSE(is_drive_relative_path("C:\\saves"));
    EXPECT_FALSE(is_drive_relative_path("saves"));
    EXPECT_FALSE(is_drive_relative_path("/saves"));
}

}  // namespace
