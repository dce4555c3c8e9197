// The scripted sound cartridge, translated, on the whole handheld model: every segment's drained
// samples against the handheld's facts (pitch, levels, duty, sweep overflow, envelope steps, wave
// volume codes, both noise widths as LFSR sequences, both FIFOs fed by sound DMA from known
// tables, three resolutions, master off). The same run under forced interpretation gives the same
// stream, and a run whose sound unit is reset and restored from its own AUD0 payload half-way
// gives the same stream as the uninterrupted one.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../support/frame_bound.h"
#include "audio_test_util.h"
#include "common/atomic_file.h"
#include "gba/core/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/ext/runtime_ext.h"
#include "runtime/runtime.h"
#include "selfheal/selfheal.h"

namespace {

// 1,048,576 samples, or 16 seconds at 65536 Hz. The limit is fixed because the arrays sit inside a
// Stream of constant size that is mapped as one block.
constexpr size_t kMax = size_t{1} << 20;
// Must come before the run ends, or the reload never happens and the restore test compares two
// ordinary runs.
constexpr uint64_t kReloadFrame = 150;

// One recorded run. It holds plain arrays and no pointers, because a forked child fills it through
// shared memory and a pointer into the child's heap would mean nothing to the parent. All-zero
// bytes are a valid empty recording; entries of s, code and seg below n belong together.
struct Stream {
    char error[256];
    uint8_t finished;
    uint64_t n;
    int32_t s[kMax];
    uint8_t code[kMax];
    // The segment number the cartridge had in work RAM when the sample was drained, not when it
    // was made, so labels can lag by up to the time between two drains.
    uint8_t seg[kMax];
};

// memcpy makes the read valid at any alignment; the bytes are taken in the host's order.
uint32_t word_at(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Empties the sound unit's ring into the recording under one segment label. At kMax it stops and
// leaves the rest in the ring.
void drain_into(gba::GbaApu& apu, Stream* out, uint8_t segment) {
    while (apu.ring_read != apu.ring_write && out->n < kMax) {
        // Read before drain_raw, which moves ring_read on to the next sample.
        out->code[out->n] = apu.ring_codes[apu.ring_read];
        int32_t v = 0;
        apu.drain_raw(&v, 1);
        out->s[out->n] = v;
        out->seg[out->n] = segment;
        ++out->n;
    }
}

// One run of the cartridge: translated or forced; with `reload`, the sound unit is reset and
// restored from its own AUD0 payload at frame kReloadFrame.
void run(bool forced, bool reload, Stream* out) {
    std::vector<uint8_t> rom;
    std::string err;
    if (vantor::read_file(VANTOR_TEST_ROM, &rom, &err) != vantor::ReadStatus::ok) {
        std::snprintf(out->error, sizeof out->error, "%s", err.c_str());
        return;
    }
    auto bus = std::make_unique<gba::GbaBus>();
    auto ppu = std::make_unique<gba::GbaPpu>();
    // The bus keeps a bare pointer into the vector, so rom is declared before bus and is destroyed
    // after it.
    bus->rom = rom.data();
    bus->rom_size = rom.size();
    bus->mapper.configure(rom.data(), rom.size());
    bus->io.dma_bus = bus.get();
    bus->io.ppu = ppu.get();
    runtime_attach_bus(bus.get());
    runtime_attach_ppu(ppu.get());
    runtime_abi_attach(bus.get());
    // WAITCNT, cartridge wait states with prefetch on, set before the first instruction because it
    // affects the timing of the whole run.
    bus->write16(0x04000204u, 0x4317u);
    std::memset(&g_cpu, 0, sizeof g_cpu);
    // System mode, ARM state, both interrupt kinds masked. With the pc at the cartridge's first
    // byte, the run starts without going through the BIOS.
    g_cpu.cpsr = 0xDF;
    g_cpu.R[15] = 0x08000000u;
    g_force_interp = forced ? 1 : 0;
    // The last 16 bytes of the 256 KB work RAM. The run counts as complete when the first word
    // holds the end mark and the CPU is halted.
    const uint8_t* record = bus->ewram + 0x3FFF0;
    uint64_t frame = ppu->frame_count;
    std::optional<test_support::FrameBound> bound;
    // A dispatch of translated code may go on for long before it returns to the loop, so it gets
    // its own 400-frame limit, which ends in the exception caught below. Forced steps come back
    // often enough for the loop's own check.
    if (!forced) bound.emplace(*ppu, 400);
    try {
        while (!(word_at(record) == 0x53455254u && bus->io.halted) && ppu->frame_count < 400) {
            if (bus->io.halted) {
                // A halted CPU executes nothing, so time has to be moved on for it until something
                // wakes it.
                test_support::step_halted_time(*bus, *ppu);
            } else if (forced) {
                runtime_force_interp_step();
            } else {
                runtime_dispatch(g_cpu.R[15]);
            }
            // Draining at frame changes fixes how coarse the labels are: one frame of 280896
            // cycles is about 1097 samples at 65536 Hz.
            if (ppu->frame_count != frame) {
                frame = ppu->frame_count;
                drain_into(bus->apu, out, static_cast<uint8_t>(bus->ewram[4]));
                if (reload && frame == kReloadFrame) {
                    std::vector<uint8_t> payload;
                    bus->apu.save_state(payload);
                    // A trial pass over the payload must succeed and use up every byte. It has its
                    // own cursor, since the real load below has to start again from the beginning.
                    SnapshotCursor trial(payload.data(), payload.size());
                    gba::GbaApu::check_state(trial);
                    if (!trial.ok || !trial.at_end()) std::snprintf(out->error, sizeof out->error, "AUD0 refused");
                    // Clears the unit first, so state that the payload fails to carry shows up as
                    // a different stream instead of surviving from before.
                    bus->apu.reset();
                    SnapshotCursor c(payload.data(), payload.size());
                    bus->apu.load_state(c);
                }
            }
        }
    } catch (const test_support::FrameBudgetSpent&) {
    }
    bound.reset();
    g_force_interp = 0;
    // Collects what was produced since the last frame change.
    drain_into(bus->apu, out, static_cast<uint8_t>(bus->ewram[4]));
    // Tested again because the loop also ends when the frames run out.
    out->finished = word_at(record) == 0x53455254u && bus->io.halted;
    // An earlier message, such as a refused payload, is kept as the first cause.
    if (!out->finished && !out->error[0])
        std::snprintf(out->error, sizeof out->error, "no result after %llu frames (last pc 0x%08X)",
                      static_cast<unsigned long long>(ppu->frame_count), g_cpu.R[15]);
    // The runtime holds these pointers globally, and both objects are freed when this function
    // returns.
    runtime_attach_ppu(nullptr);
    runtime_attach_bus(nullptr);
}

// Owns one Stream in an anonymous shared mapping. After fork, parent and child see the same pages,
// so the child's recording reaches the parent; ordinary heap memory would be copied on write. A
// failed mapping leaves p at MAP_FAILED, which the destructor leaves alone.
struct Shared {
    Stream* p = static_cast<Stream*>(MAP_FAILED);
    Shared() {
        p = static_cast<Stream*>(mmap(nullptr, sizeof(Stream), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    }
    ~Shared() {
        if (p != MAP_FAILED) munmap(p, sizeof(Stream));
    }
};

// Makes one run in a forked process, so a crash or changed runtime globals stay out of this one.
// True means only that the child exited normally with 0; a run that failed reports it in
// out->error.
bool run_in_child(bool forced, bool reload, Stream* out) {
    // Text still buffered at the fork would exist in both processes and be printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        run(forced, reload, out);
        std::fflush(stdout);
        // Leaves without exit handlers or static destructors, which belong to the parent's test
        // program.
        _exit(0);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Makes the three runs once for the whole suite; the tests then only read the recordings. got_ is
// the plain translated run, which the sound checks use and the other two are compared with.
class SoundCartridge : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        forced_ = new Shared;
        reloaded_ = new Shared;
        std::memset(forced_->p, 0, sizeof(Stream));
        std::memset(reloaded_->p, 0, sizeof(Stream));
        // The children are forked before the run in this process, so they do not inherit the
        // runtime state it leaves behind.
        forced_ok_ = run_in_child(true, false, forced_->p);
        reloaded_ok_ = run_in_child(false, true, reloaded_->p);
        got_ = new Shared;
        std::memset(got_->p, 0, sizeof(Stream));
        run(false, false, got_->p);
    }
    static void TearDownTestSuite() {
        delete forced_;
        delete reloaded_;
        delete got_;
    }

    // The steady part of a segment (its first and last `trim` samples dropped), left side.
    static std::vector<int32_t> segment(uint8_t id, size_t trim = 1200, std::vector<uint8_t>* codes = nullptr) {
        const Stream& s = *got_->p;
        std::vector<int32_t> v;
        for (uint64_t i = 0; i < s.n; ++i)
            if (s.seg[i] == id) {
                v.push_back(audio_test::left(s.s[i]));
                if (codes) codes->push_back(s.code[i]);
            }
        // Too few samples give an empty result, which fails the callers' size checks; the
        // iterators below would otherwise cross. The default trim of 1200 is just over the 1097
        // samples of one frame, so samples labelled a drain too early or late are cut off.
        if (v.size() <= 2 * trim) return {};
        if (codes) *codes = std::vector<uint8_t>(codes->begin() + static_cast<long>(trim), codes->end() - static_cast<long>(trim));
        return std::vector<int32_t>(v.begin() + static_cast<long>(trim), v.end() - static_cast<long>(trim));
    }
    // Untrimmed, for tests that count from a sound's onset; the start may still hold samples of
    // the previous segment.
    static std::vector<int32_t> whole_segment(uint8_t id) { return segment(id, 0); }

    static Shared* forced_;
    static Shared* reloaded_;
    static Shared* got_;
    static bool forced_ok_, reloaded_ok_;
};
Shared* SoundCartridge::forced_ = nullptr;
Shared* SoundCartridge::reloaded_ = nullptr;
Shared* SoundCartridge::got_ = nullptr;
bool SoundCartridge::forced_ok_ = false;
bool SoundCartridge::reloaded_ok_ = false;

TEST_F(SoundCartridge, RunsToItsEnd) {
    ASSERT_STREQ(got_->p->error, "");
    EXPECT_TRUE(got_->p->finished);
    EXPECT_GT(got_->p->n, 200000u);
}

// The child's exit status covers a crash, finished covers running out of frames, and equal lengths
// keep the index valid in both recordings.
TEST_F(SoundCartridge, TranslatedAndForcedInterpretationGiveTheSameStream) {
    ASSERT_TRUE(forced_ok_);
    const Stream &a = *got_->p, &b = *forced_->p;
    ASSERT_TRUE(b.finished);
    ASSERT_EQ(a.n, b.n);
    for (uint64_t i = 0; i < a.n; ++i) ASSERT_EQ(a.s[i], b.s[i]) << "sample " << i << " segment " << int(a.seg[i]);
}

// No separate check of finished is needed, because an unfinished run always leaves an error text.
TEST_F(SoundCartridge, RestoringTheUnitFromItsSectionRunsOnUnchanged) {
    ASSERT_TRUE(reloaded_ok_);
    const Stream &a = *got_->p, &b = *reloaded_->p;
    ASSERT_STREQ(b.error, "");
    ASSERT_EQ(a.n, b.n);
    for (uint64_t i = 0; i < a.n; ++i) ASSERT_EQ(a.s[i], b.s[i]) << "sample " << i << " segment " << int(a.seg[i]);
}

// The period is 2048 - 1750 = 298 steps of 131072 Hz, about 439.8 Hz. Volume 15 at 600 per step
// gives the level 9000.
TEST_F(SoundCartridge, ToneOneAt1750) {
    const auto v = segment(1);
    ASSERT_GT(v.size(), 10000u);
    for (int32_t x : v) ASSERT_TRUE(x == 9000 || x == -9000) << x;  // volume 15, master 7, PSG full
    EXPECT_NEAR(audio_test::frequency_by_crossings(v, 65536), 131072.0 / 298, 0.2);
}

TEST_F(SoundCartridge, ToneTwoDuties) {
    const double high[4] = {1.0 / 8, 2.0 / 8, 4.0 / 8, 6.0 / 8};
    for (int d = 0; d < 4; ++d) {
        const auto v = segment(static_cast<uint8_t>(2 + d));
        ASSERT_GT(v.size(), 5000u);
        const auto pos = std::count_if(v.begin(), v.end(), [](int32_t x) { return x > 0; });
        EXPECT_NEAR(static_cast<double>(pos) / static_cast<double>(v.size()), high[d], 0.01) << "duty " << d;
    }
}

// A 128 Hz sweep clock ticks every 512 samples at 65536 Hz, and the tone sounds for one sample
// less. Counting nonzero samples works because a sounding square wave is never at 0.
TEST_F(SoundCartridge, SweepOverflowEndsTheToneAfter511Samples) {
    const auto v = whole_segment(6);
    EXPECT_EQ(std::count_if(v.begin(), v.end(), [](int32_t x) { return x != 0; }), 511);
}

TEST_F(SoundCartridge, EnvelopeStepsEvery1024Samples) {
    const auto v = whole_segment(7);
    // Skips what is left of the previous sound, then the silence, so that i is the tone's first
    // sample.
    size_t i = 0;
    while (i < v.size() && v[i] != 0) ++i;
    while (i < v.size() && v[i] == 0) ++i;
    // The furthest sample read below is i + 1023 + 14 * 1024 + 511 = i + 15870, inside this limit.
    ASSERT_LT(i + 16 * 1024, v.size());
    for (size_t k = 0; k < 1023; ++k) ASSERT_EQ(std::abs(v[i + k]), 9000) << k;
    // Each step lowers the volume by one, or 600. Step 3 starts at i + 1023 + 2048 = i + 3071 with
    // level 7200, and step 14 ends at 600.
    for (int step = 1; step < 15; ++step)
        for (size_t k = 0; k < 1024; ++k)
            ASSERT_EQ(std::abs(v[i + 1023 + (step - 1) * 1024 + k]), 9000 - 600 * step) << step << " " << k;
    for (size_t k = 0; k < 512; ++k) ASSERT_EQ(v[i + 1023 + 14 * 1024 + k], 0);
}

TEST_F(SoundCartridge, WaveSawtoothPerVolumeCode) {
    // The volume codes as fractions m/d: full, half, quarter and three quarters.
    const int m[4] = {1, 1, 1, 3}, d[4] = {1, 2, 4, 4};
    for (int c = 0; c < 4; ++c) {
        const auto v = segment(static_cast<uint8_t>(8 + c));
        ASSERT_GT(v.size(), 5000u);
        std::set<int32_t> want, got(v.begin(), v.end());
        // The division truncates towards zero and must come before the factor 600. For code 1, n =
        // 0 gives -15 / 2 = -7 and so -4200, while n = 8 gives 1 / 2 = 0.
        for (int n = 0; n < 16; ++n) want.insert((2 * n - 15) * m[c] / d[c] * 600);
        EXPECT_EQ(got, want) << "code " << c;
        EXPECT_NEAR(audio_test::frequency_by_crossings(v, 65536), 1024.0, 0.5) << "code " << c;
    }
}

TEST_F(SoundCartridge, NoiseFollowsItsLfsr) {
    for (int w = 0; w < 2; ++w) {
        const auto v = whole_segment(static_cast<uint8_t>(12 + w));
        ASSERT_GT(v.size(), 5000u);
        // From the trigger (lfsr 0x7FFF) one step per sample; the onset lies within the first
        // samples of the segment (a sample of the previous segment's sound may come first).
        std::vector<int32_t> model(4000);
        // All ones at the start, so the first feedback bit is 0. It reaches bit 0 at the 15th
        // step, or at the 7th when it is also put in bit 6; until then the model stays at -9000.
        uint16_t lfsr = 0x7FFF;
        for (int32_t& m : model) {
            const uint32_t bit = (lfsr ^ (lfsr >> 1)) & 1u;
            lfsr = static_cast<uint16_t>((lfsr >> 1) | (bit << 14));
            if (w) lfsr = static_cast<uint16_t>((lfsr & ~0x40u) | (bit << 6));
            m = (lfsr & 1) ? -9000 : 9000;
        }
        // Tries 64 starting points. The last reads up to sample 4063, within the 5000 required
        // above.
        bool found = false;
        for (size_t at = 0; at < 64 && !found; ++at)
            found = std::equal(model.begin(), model.end(), v.begin() + static_cast<long>(at));
        EXPECT_TRUE(found) << (w ? "7-bit" : "15-bit");
    }
}

// FIFO output: each table byte held for `hold` samples at scale `scale`, in table order.
void expect_table(const std::vector<int32_t>& v, int hold, int scale, uint32_t mul, uint32_t add) {
    ASSERT_GT(v.size(), 4000u);
    // The trimmed segment may begin in the middle of a byte, so the comparison starts at the first
    // change of level.
    size_t i = 1;
    while (i < v.size() && v[i] == v[i - 1]) ++i;  // the first change starts a byte
    ASSERT_LT(i, v.size());
    ASSERT_EQ(v[i] % scale, 0);
    const int8_t first = static_cast<int8_t>(v[i] / scale);
    // Finds the table position of that byte. Both multipliers used are odd, so each byte value
    // occurs once in 256 entries and the position is unique. With 37 and 11 the table starts 11,
    // 48, 85.
    uint32_t k = 0;
    while (k < 256 && static_cast<int8_t>((k * mul + add) & 0xFF) != first) ++k;
    ASSERT_LT(k, 256u);
    // k may run past 256, since only the low eight bits count and the table repeats.
    for (size_t g = 0; i + static_cast<size_t>(hold) * (g + 1) <= v.size() && g < 400; ++g, ++k)
        for (int j = 0; j < hold; ++j)
            ASSERT_EQ(v[i + g * hold + j], static_cast<int8_t>((k * mul + add) & 0xFF) * scale) << g << " " << j;
}

// Four samples per byte is 16384 bytes a second at 65536 Hz. The table's first byte, 11, comes out
// as 11 * 192 = 2112.
TEST_F(SoundCartridge, FifoAByDmaOnTimerZero) { expect_table(segment(14), 4, 4 * 48, 37, 11); }

// Half of FIFO A's rate and half of its scale: the first byte, 5, gives 480 for eight samples.
TEST_F(SoundCartridge, FifoBByDmaOnTimerOne) { expect_table(segment(15), 8, 2 * 48, 13, 5); }

TEST_F(SoundCartridge, ResolutionsZeroAndThree) {
    struct Case {
        uint8_t seg, code;
        double rate;
    };
    for (const Case c : {Case{16, 1, 32768}, Case{17, 4, 262144}}) {
        std::vector<uint8_t> codes;
        // A fiftieth of a second, 655 or 5242 samples, is longer than a frame at either rate, so
        // samples made at another resolution are cut off and every code left must match.
        const auto v = segment(c.seg, static_cast<size_t>(c.rate / 50), &codes);
        ASSERT_GT(v.size(), 1000u);
        for (uint8_t x : codes) ASSERT_EQ(x, c.code);
        EXPECT_NEAR(audio_test::frequency_by_crossings(v, c.rate), 131072.0 / 298, 0.2);
    }
}

TEST_F(SoundCartridge, MasterOffIsSilent) {
    const auto v = segment(18);
    // The unit must go on producing samples while off; an empty segment would pass the loop.
    ASSERT_GT(v.size(), 5000u);
    for (int32_t x : v) ASSERT_EQ(x, 0);
}

}  // namespace
