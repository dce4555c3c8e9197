// The replay writer and its hash: the ring's arithmetic at the wrap and at the edges of free
// space, the lines the thread writes, and the statuses an enqueue reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "persistence/replay/replay_hash.h"
#include "persistence/replay/replay_writer.h"

#include "../support/test_files.h"

namespace fs = std::filesystem;
using vantor::test::TempDir;
using vantor::test::slurp;
using namespace vantor;
using namespace vantor::debug;

namespace {



// Writes the number as 16 lower-case digits, padded with zeros on the left, so out must have room
// for 17 bytes with the terminator. The text comes back through out, not through the return value.
char hex16(uint64_t v, char* out) {
    std::snprintf(out, 17, "%016llx", (unsigned long long)v);
    return 0;
}

std::string hex(uint64_t v) {
    char b[17];
    hex16(v, b);
    return b;
}

}  // namespace

// Feeding the hash in pieces must give the same digest as one call over all the bytes, wherever
// the cuts fall, and an empty input has a fixed value of its own.
TEST(ReplayHash, KnownValuesAndEverySplit) {
    EXPECT_EQ(replay_hash("", 0), 0xB8CB396DE59EAB6Aull);
    EXPECT_EQ(replay_hash("abc", 3), 0x4d406d7a5eb2181bull);
    std::vector<uint8_t> bytes(77);
    // A repeatable pattern that wraps at 256: byte 0 is 5, byte 19 is 252 and byte 20 is 265 - 256
    // = 9.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + 5);
    const uint64_t whole = replay_hash(bytes.data(), bytes.size());
    for (size_t a = 0; a <= bytes.size(); ++a) {
        // Cuts the 77 bytes into [0,a), [a,b) and [b,77). As b starts at a, the middle piece is
        // empty in the first round of each a, and a = 0 or b = 77 makes an outer piece empty too,
        // so updates of length zero are covered.
        for (size_t b = a; b <= bytes.size(); b += 7) {
            ReplayHashState s;
            replay_hash_init(&s);
            replay_hash_update(&s, bytes.data(), a);
            replay_hash_update(&s, bytes.data() + a, b - a);
            replay_hash_update(&s, bytes.data() + b, bytes.size() - b);
            ASSERT_EQ(replay_hash_digest(&s), whole) << "split at " << a << "," << b;
        }
    }
    ReplayHashState empty;
    replay_hash_init(&empty);
    EXPECT_EQ(replay_hash_digest(&empty), 0xB8CB396DE59EAB6Aull);
}

// One segment's records through a writer whose ring starts at a chosen position; the text file
// as the thread wrote it.
struct WriterCase {
    // Becomes the suffix of the generated test name, so it may hold letters, digits and
    // underscores only.
    const char* name;
    uint64_t start;  // ring position of the first record
};

class WriterAtPosition : public testing::TestWithParam<WriterCase> {};

TEST_P(WriterAtPosition, WritesTheSegmentLinesAcrossTheWrap) {
    TempDir dir;
    auto w = ReplayWriter::create(false);
    ASSERT_TRUE(w);
    // The read and write positions are set to the same value, which makes the ring empty but not
    // at offset 0. This has to come before the thread starts, since the thread works from those
    // positions.
    replay_writer_place_for_tests(w.get(), GetParam().start, GetParam().start);
    ASSERT_TRUE(replay_writer_start_for_tests(w.get()));
    const std::string seg = (dir.path / "s-000001.replay").string();
    fs::path src = dir.path / "source.cfg";
    std::ofstream(src) << "cfg";
    // One copy source exists and one does not. The missing one must neither fail the segment nor
    // leave a target file behind.
    ASSERT_TRUE(replay_writer_open_segment(w.get(), seg, "HEAD\n",
                                           {{src.string(), seg + ".config.ini"}, {(dir.path / "nope").string(), seg + ".none"}},
                                           {{"args\n", seg + ".args.txt"}}));
    std::vector<uint8_t> image(300);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i);
    // A checkpoint adds its bytes to the ".state" file and an S line with offset, length, hash and
    // kind to the text. This one starts at offset 0 with 300 bytes, so the next is listed at
    // offset 300.
    ASSERT_TRUE(replay_writer_put_checkpoint(w.get(), image.data(), image.size(), 'C'));
    // An empty checkpoint adds no bytes to the state file but still gets its line, with the hash
    // of an empty input.
    ASSERT_TRUE(replay_writer_put_checkpoint(w.get(), nullptr, 0, 'R'));
    ASSERT_TRUE(replay_writer_put_text(w.get(), "I 1\n"));
    const uint8_t a[5] = {1, 2, 3, 4, 5};
    const uint8_t save[3] = {9, 9, 9};
    ReplayFingerprintPart first[2] = {{a, 5, false}, {save, 3, false}};
    // The second part is flagged as unchanged and carries no bytes. The H 3 line then repeats the
    // hash that the same part had in the H 2 line.
    ReplayFingerprintPart second[2] = {{a, 5, false}, {nullptr, 0, true}};
    ASSERT_TRUE(replay_writer_put_fingerprint(w.get(), 2, first, 2));
    ASSERT_TRUE(replay_writer_put_fingerprint(w.get(), 3, second, 2));
    ASSERT_TRUE(replay_writer_put_fingerprint(w.get(), 4, nullptr, 0));
    // Removing a file that does not exist is no failure, or the finish below would return a text
    // instead of null.
    ASSERT_TRUE(replay_writer_remove_file(w.get(), (dir.path / "missing").string()));
    ASSERT_TRUE(replay_writer_close_segment(w.get()));
    // The files may be read from here on, because finishing waits until the queued records are
    // written. Null means that no failure occurred.
    EXPECT_EQ(replay_writer_finish(w.get()), nullptr);
    const std::string expect = "HEAD\nS 0 300 " + hex(replay_hash(image.data(), 300)) + " C\nS 300 0 " +
                               hex(0xB8CB396DE59EAB6Aull) + " R\nI 1\nH 2 " + hex(replay_hash(a, 5)) + " " +
                               hex(replay_hash(save, 3)) + "\nH 3 " + hex(replay_hash(a, 5)) + " " +
                               hex(replay_hash(save, 3)) + "\nH 4\n";
    EXPECT_EQ(slurp(seg), expect);
    EXPECT_EQ(slurp(seg + ".state"), std::string(image.begin(), image.end()));
    EXPECT_EQ(slurp(seg + ".config.ini"), "cfg");
    EXPECT_EQ(slurp(seg + ".args.txt"), "args\n");
    EXPECT_FALSE(fs::exists(seg + ".none"));
}

// A record takes 136 bytes besides its payload. Starting 100 bytes before the end of the ring
// splits those 136 after 100 bytes, starting 140 before it splits the payload after 4, and the
// last case leaves a single byte before the wrap.
INSTANTIATE_TEST_SUITE_P(Ring, WriterAtPosition,
                         testing::Values(WriterCase{"start", 0}, WriterCase{"header_split_100", kReplayRingBytes - 100},
                                         WriterCase{"payload_split", kReplayRingBytes - 140},
                                         WriterCase{"last_byte", kReplayRingBytes - 1}),
                         [](const testing::TestParamInfo<WriterCase>& i) { return std::string(i.param.name); });

TEST(ReplayWriter, FreeSpaceEdgesAndStatuses) {
    // 136 bytes free: an empty payload fits, one more byte is refused (transient status 1).
    auto w = ReplayWriter::create(false);
    // The first position is the read side, the second the write side. One byte of the ring stays
    // unused so that full and empty differ: of kReplayRingBytes - 1 usable bytes, kReplayRingBytes
    // - 137 are taken and 136 are left. No thread runs here, so nothing drains the ring during the
    // checks.
    replay_writer_place_for_tests(w.get(), 0, kReplayRingBytes - 137);
    EXPECT_EQ(replay_writer_free_bytes(w.get()), 136u);
    // Needs 136 + 1 = 137 bytes. The refusal is transient: the next record that fits is accepted
    // and sets the status back to 0.
    EXPECT_FALSE(replay_writer_put_text(w.get(), "x"));
    EXPECT_EQ(replay_writer_status(w.get()), 1);
    EXPECT_STREQ(replay_writer_status_text(w.get()), "replay disk writer fell behind; bounded queue full");
    EXPECT_TRUE(replay_writer_put_text(w.get(), ""));
    EXPECT_EQ(replay_writer_status(w.get()), 0);
    EXPECT_EQ(replay_writer_free_bytes(w.get()), 0u);

    // The largest record an empty ring can hold, and one byte more (final status 2).
    auto big = ReplayWriter::create(false);
    // An empty ring has 0x1FFFFFF = 33554431 usable bytes, so a payload can have at most 33554295.
    // This vector is one byte longer, and the accepted record further down passes size() - 1.
    std::vector<uint8_t> payload(0x1FFFFFF - 136 + 1);
    EXPECT_FALSE(replay_writer_put_checkpoint(big.get(), payload.data(), payload.size(), 'C'));
    EXPECT_EQ(replay_writer_status(big.get()), 2);
    // The ring is still empty, so an empty text would fit. It is refused because status 2, unlike
    // status 1, ends the writer's work for good.
    EXPECT_FALSE(replay_writer_put_text(big.get(), ""));
    EXPECT_STREQ(replay_writer_finish(big.get()), "invalid or oversized replay write");
    auto fits = ReplayWriter::create(false);
    EXPECT_TRUE(replay_writer_put_checkpoint(fits.get(), payload.data(), payload.size() - 1, 'C'));

    // Thirteen parts and a changed part without bytes.
    auto parts = ReplayWriter::create(false);
    ReplayFingerprintPart p[13] = {};
    EXPECT_FALSE(replay_writer_put_fingerprint(parts.get(), 1, p, 13));
    EXPECT_EQ(replay_writer_status(parts.get()), 2);
    // The refused record took no space: the ring is as free as a new one.
    EXPECT_EQ(replay_writer_free_bytes(parts.get()), kReplayRingBytes - 1);
    auto nodata = ReplayWriter::create(false);
    // Claims four bytes without a pointer and is not flagged as unchanged, so there is nothing to
    // hash.
    ReplayFingerprintPart missing{nullptr, 4, false};
    EXPECT_FALSE(replay_writer_put_fingerprint(nodata.get(), 1, &missing, 1));
    EXPECT_EQ(replay_writer_status(nodata.get()), 2);
}

TEST(ReplayWriter, FileFailuresAreFinal) {
    TempDir dir;
    // A text pair into a missing directory fails the open segment.
    auto w = ReplayWriter::create();
    const std::string seg = (dir.path / "s-000001.replay").string();
    // Opening is accepted, because enqueuing does not touch the disk. The thread meets the missing
    // directory later, and the failure shows in the finish and in status 3.
    ASSERT_TRUE(replay_writer_open_segment(w.get(), seg, "H\n", {}, {{"x", (dir.path / "no" / "such").string()}}));
    EXPECT_STREQ(replay_writer_finish(w.get()), "replay file write failed");
    EXPECT_EQ(replay_writer_status(w.get()), 3);
    EXPECT_FALSE(replay_writer_put_text(w.get(), "after"));
    // Text without an open segment.
    auto t = ReplayWriter::create();
    // Accepted into the queue for the same reason; it fails when the thread finds no open text
    // file to write it to.
    ASSERT_TRUE(replay_writer_put_text(t.get(), "orphan\n"));
    EXPECT_STREQ(replay_writer_finish(t.get()), "replay file write failed");
    // A missing copy source is no failure.
    EXPECT_TRUE(replay_copy_file((dir.path / "absent").string(), (dir.path / "copy").string()));
    EXPECT_FALSE(fs::exists(dir.path / "copy"));
}

TEST(ReplayWriter, FinishDrainsEveryAcceptedRecord) {
    TempDir dir;
    auto w = ReplayWriter::create();
    const std::string seg = (dir.path / "s-000001.replay").string();
    ASSERT_TRUE(replay_writer_open_segment(w.get(), seg, "", {}, {}));
    // 300 records of 400 KiB are about 117 MiB, several times what the ring holds, so the loop can
    // outrun the thread and see refusals.
    std::vector<uint8_t> region(400 * 1024, 7);
    ReplayFingerprintPart part{region.data(), region.size(), false};
    int accepted = 0;
    // Refusals are allowed here and depend on timing, so the test counts what was accepted instead
    // of expecting all 300.
    for (int i = 0; i < 300; ++i) accepted += replay_writer_put_fingerprint(w.get(), uint64_t(i), &part, 1) ? 1 : 0;
    EXPECT_EQ(replay_writer_finish(w.get()), nullptr);
    std::string text = slurp(seg);
    // The segment was opened with an empty head, so each line in it is the H line of one accepted
    // fingerprint.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), accepted);
    // After the stop nothing is queued and the status stays as it was.
    const int before = replay_writer_status(w.get());
    EXPECT_FALSE(replay_writer_put_text(w.get(), "late"));
    EXPECT_EQ(replay_writer_status(w.get()), before);
}
