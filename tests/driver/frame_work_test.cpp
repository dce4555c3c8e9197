/*
 * Exercises the per-frame timing ring and the PNG frame dump writer. The ring test feeds hand-made
 * nanosecond timestamps and reads the rows back in microseconds, oldest first. The dump test
 * writes into a temporary folder named after the process id and removes it at the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "driver/frame_work.h"

namespace fs = std::filesystem;

namespace {

TEST(FrameWork, PhaseRecordsAndRing) {
    vantor::FramePhaseRing ring;
    const int64_t ms = 1000000;
    ring.record(1, 10 * ms, 12 * ms, 13 * ms, 14 * ms, 15 * ms, 26 * ms, 5000);
    // Times can depend on the previous record: guest_us is 30 ms minus frame 1's last time of 26
    // ms, so 4000. The last argument is a running total, so compile_us is (9000 - 5000) ns, or 4.
    ring.record(2, 30 * ms, 29 * ms, 31 * ms, 31 * ms, 32 * ms, 40 * ms, 9000);
    auto rows = ring.ordered();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].guest_us, 0u);  // no previous frame
    EXPECT_EQ(rows[0].render_us, 2000u);
    EXPECT_EQ(rows[0].pacer_us, 11000u);
    EXPECT_EQ(rows[0].compile_us, 5u);
    EXPECT_EQ(rows[1].guest_us, 4000u);
    EXPECT_EQ(rows[1].render_us, 0u);  // the later time is not after the earlier one
    EXPECT_EQ(rows[1].compile_us, 4u);
    // Exactly kCapacity more records push out frames 1 and 2, so 3 becomes the oldest.
    for (uint64_t f = 3; f < 3 + vantor::FramePhaseRing::kCapacity; ++f) ring.record(f, 0, 0, 0, 0, 0, 0, 0);
    rows = ring.ordered();
    ASSERT_EQ(rows.size(), vantor::FramePhaseRing::kCapacity);
    EXPECT_EQ(rows.front().frame, 3u);
    EXPECT_EQ(rows.back().frame, 2 + vantor::FramePhaseRing::kCapacity);
}

TEST(FrameWork, FrameDumpPathAndWrite) {
    fs::path dir = fs::temp_directory_path() / ("framedump_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Three bytes for each pixel of a 2 x 2 image.
    uint8_t px[3 * 4] = {};
    std::string path;
    ASSERT_TRUE(vantor::write_frame_dump(dir.string(), 7, px, 2, 2, &path));
    EXPECT_EQ(path, (dir / "f_000007.png").string());
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(vantor::write_frame_dump(std::string(600, 'x'), 1, px, 2, 2));  // path too long
    EXPECT_FALSE(vantor::write_frame_dump((dir / "missing").string(), 1, px, 2, 2));
    fs::remove_all(dir);
}

}  // namespace
