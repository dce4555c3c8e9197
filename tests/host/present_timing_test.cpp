/*
 * Checks two present-time diagnostics on made-up clock values: the session health counters fed by
 * note_present_timing, and the PresentCadence ring that prints summaries and dumps a CSV. Times
 * are passed in rather than read from a clock, so each gap is exact. Printed output goes to a
 * temporary file that the tests read back as text. A gap is judged when the following present
 * arrives, so a sequence needs one more gap after the one that has to count.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/present_timing.h"

namespace vantor {
namespace {

constexpr uint64_t kFreq = 1000000;  // one tick per microsecond

// Captures what the diagnostics print.
struct Log {
    FILE* f = std::tmpfile();
    ~Log() { std::fclose(f); }
    // Flushes before rewinding so buffered output is included, then reads to the end; later output
    // is therefore appended, and the next call returns the whole log again.
    std::string text() {
        std::fflush(f);
        std::rewind(f);
        std::string s;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        return s;
    }
};

size_t count_of(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

// Presents at the given gaps (microseconds) after a first present at t=1.
SessionHealth run_gaps(const std::vector<uint64_t>& gaps, Log& log, const std::vector<AudioHealthCounters>& audio = {}) {
    SessionHealth h;
    uint64_t t = 1;
    note_present_timing(h, t, kFreq, audio.empty() ? AudioHealthCounters{} : audio[0], log.f);
    for (size_t i = 0; i < gaps.size(); ++i) {
        t += gaps[i];
        // audio[0] belongs to the first present, so gap i ends with audio[i + 1]; a list that is
        // too short is filled up with default counters.
        note_present_timing(h, t, kFreq, i + 1 < audio.size() ? audio[i + 1] : AudioHealthCounters{}, log.f);
    }
    return h;
}

TEST(SessionHealth, ThresholdsAndIgnoredLongGaps) {
    // Both limits are exclusive: 25000 us is on time and 25001 is late, 100000 is late and 100001
    // is also a hitch. From 2000000 us on, a gap is left out entirely, even from the maximum,
    // which stays at the 16000 of its neighbours.
    struct C {
        uint64_t gap;
        uint64_t late, hitches, max;
    } cases[] = {{25000, 0, 0, 25000}, {25001, 1, 0, 25001}, {100000, 1, 0, 100000}, {100001, 1, 1, 100001},
                 {1999999, 1, 1, 1999999}, {2000000, 0, 0, 16000}};
    for (const C& c : cases) {
        Log log;
        // The judged gap is followed by a normal one, so it is judged at the next present.
        SessionHealth h = run_gaps({16000, c.gap, 16000}, log);
        EXPECT_EQ(h.late_frames, c.late) << c.gap;
        EXPECT_EQ(h.hitches, c.hitches) << c.gap;
        EXPECT_EQ(h.max_gap_us, c.max) << c.gap;
        EXPECT_EQ(h.frames, 4u);
    }
}

TEST(SessionHealth, TwentyHitchLinesThenCountingOnly) {
    Log log;
    std::vector<uint64_t> gaps(22, 150000);
    // Without this closing gap the 22nd long one would still be waiting for judgement and hitches
    // would be 21.
    gaps.push_back(16000);
    SessionHealth h = run_gaps(gaps, log);
    EXPECT_EQ(h.hitches, 22u);
    EXPECT_EQ(count_of(log.text(), "host_window: hitch 150.0 ms at frame "), 20u);
    EXPECT_NE(log.text().find("hitch 150.0 ms at frame 1, "), std::string::npos) << log.text();
}

TEST(SessionHealth, TheGapBeforeTheExitIsNotCounted) {
    Log log;
    // The 300000 us gap is still pending when the health line is written, so it gets a line of its
    // own and leaves max_gap_ms at 16.0.
    SessionHealth h = run_gaps({16000, 300000}, log);
    log_session_health(h, "exit", {}, log.f);
    const std::string text = log.text();
    const size_t not_counted = text.find("host_window: 300.0 ms before the last frame (exit), not counted\n");
    const size_t health = text.find("host_window: session_health (exit) frames=3 late_frames=0 hitches=0 max_gap_ms=16.0 "
                                    "audio_dry_ms=0.0 audio_dropped_ms=0.0\n");
    ASSERT_NE(not_counted, std::string::npos) << text;
    ASSERT_NE(health, std::string::npos) << text;
    EXPECT_LT(not_counted, health);
}

TEST(SessionHealth, AudioGrowthCountsOnlyOverNormalGaps) {
    Log log;
    auto a = [](uint64_t under, uint64_t over) { return AudioHealthCounters{true, under, over, 48000, 32768}; };
    // +480 underrun over a normal gap, +960 over a 150 ms gap (not counted), +48 then a counter reset.
    SessionHealth h = run_gaps({16000, 150000, 16000, 16000}, log, {a(0, 0), a(480, 10), a(1440, 20), a(1488, 30), a(0, 0)});
    EXPECT_EQ(h.underrun_frames, 480u + 48u);
    EXPECT_EQ(h.overflow_drops, 10u + 10u);
    // Underruns become time at 48000 and drops at 32768: 528 / 48000 = 11.0 ms and 20 / 32768 =
    // 0.61 ms, printed as 0.6.
    log_session_health(h, "exit", a(0, 0), log.f);
    EXPECT_NE(log.text().find("audio_dry_ms=11.0 audio_dropped_ms=0.6"), std::string::npos) << log.text();
}

TEST(Percentile, PartialSelection) {
    std::vector<uint32_t> v = {9, 1, 8, 2, 7, 3, 6, 4, 5, 0};
    // The results fit the sorted index p * (n - 1) rounded down: 0.95 * 9 = 8.55 picks 8. The same
    // vector serves three calls, so reordering it in one must not change the next answer.
    EXPECT_EQ(percentile(v, 0.5), 4u);
    EXPECT_EQ(percentile(v, 0.95), 8u);
    EXPECT_EQ(percentile(v, 1.0), 9u);
    std::vector<uint32_t> empty;
    EXPECT_EQ(percentile(empty, 0.5), 0u);
}

TEST(PresentCadence, RingWrapsSummariesEvery360AndTheFileHoldsTheLast16384) {
    const auto path = std::filesystem::temp_directory_path() / ("cadence_" + std::to_string(::getpid()) + ".csv");
    Log log;
    PresentCadence c;
    c.enable(kFreq, path.string());
    uint64_t t = 1000;
    for (int i = 0; i < 20000; ++i) {
        c.record(t, t + 200, false, log.f);
        t += 16667;
    }
    const std::string text = log.text();
    // That is 55 summaries; the 200 records after number 19800 do not complete another.
    EXPECT_EQ(count_of(text, "[present-cadence] n="), 20000u / 360u);
    EXPECT_EQ(text.find("[present-cadence] n=360 fps=60.00 block_us p50=200 p95=200 max=200 gap_us p50=16667 "
                        "rdel{0:0 1:0 2:0 3:0 4:0 5+:0 na:360} dwm_hz=0.00 fs=0/360\n"),
              0u)
        << text.substr(0, 300);
    ASSERT_TRUE(c.dump(log.f));
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "idx,t_ms,gap_us,block_us,dwm_refresh,rdelta,fullscreen");
    std::getline(in, line);
    // 20000 - 16384 = 3616 is the oldest record left. Time restarts at zero here, but the gap is
    // still the one to a neighbour that has been overwritten.
    EXPECT_EQ(line, "3616,0.000,16667,200,0,-1,0");
    size_t lines = 1;
    std::string last;
    while (std::getline(in, line)) {
        ++lines;
        last = line;
    }
    EXPECT_EQ(lines, 16384u);
    EXPECT_EQ(last.rfind("19999,", 0), 0u) << last;
    EXPECT_NE(log.text().find("[present-cadence] dumped 16384 presents -> " + path.string()), std::string::npos);
    std::filesystem::remove(path);
}

TEST(PresentCadence, UnwritableDumpSaysCannotWrite) {
    Log log;
    PresentCadence c;
    c.enable(kFreq, "/nonexistent-folder/cadence.csv");
    c.record(10, 20, true, log.f);
    EXPECT_FALSE(c.dump(log.f));
    EXPECT_NE(log.text().find("[present-cadence] cannot write /nonexistent-folder/cadence.csv"), std::string::npos);
    EXPECT_EQ(log.text().find("dumped"), std::string::npos);
    // A device that accepts the open but fails the writes (full disk) is reported the same way.
    if (std::filesystem::exists("/dev/full")) {
        Log log2;
        PresentCadence full;
        full.enable(kFreq, "/dev/full");
        for (int i = 0; i < 2000; ++i) full.record(uint64_t(i) * 100, uint64_t(i) * 100 + 5, false, log2.f);
        // The open succeeds on this device, so dump has to notice the failed writes to return
        // false.
        EXPECT_FALSE(full.dump(log2.f));
        EXPECT_NE(log2.text().find("[present-cadence] cannot write /dev/full"), std::string::npos);
        EXPECT_EQ(log2.text().find("dumped"), std::string::npos);
    }
}

TEST(PresentCadence, SaturatesDurationsAndTheFirstGapIsZero) {
    Log log;
    PresentCadence c;
    c.enable(kFreq, "unused");
    // A block time of 0x100000000 us is one more than 32 bits hold and would become 0 if merely
    // cut off. The second present starts over 2^32 ticks after the first ends, so its gap is
    // capped as well.
    c.record(5, 5 + 0x100000000ull, true, log.f);
    c.record(10 + 0x200000000ull, 11 + 0x200000000ull, false, log.f);
    EXPECT_EQ(c.ring[0].gap_us, 0u);
    EXPECT_EQ(c.ring[0].block_us, 0xFFFFFFFFu);
    EXPECT_EQ(c.ring[0].fullscreen, 1);
    EXPECT_EQ(c.ring[1].gap_us, 0xFFFFFFFFu);
    EXPECT_EQ(c.ring[1].block_us, 1u);
}

}  // namespace
}  // namespace vantor
