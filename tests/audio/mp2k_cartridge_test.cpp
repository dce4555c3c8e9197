// Our sound driver cartridge, translated, on the whole handheld with the shadow mixer armed as the
// run driver arms it (detection in the image, the driver-entry watch on the dispatcher): it is
// accepted and live most of the time, never stale, never reverted, and its re-synthesis carries
// the tone with far less energy above 9 kHz than the hardware mix. Variants: a channel played in
// reverse counts unsupported waves; a mixer that drops to a quarter of its stated volume after
// 5 s makes the monitor revert once with a DEGRADED line.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio_test_util.h"
#include "common/atomic_file.h"
#include "gba/core/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/ext/runtime_ext.h"
#include "runtime/runtime.h"
#include "selfheal/selfheal.h"

#ifndef MP2K_VARIANT
// Used only when the build does not define a variant. The value selects which tests compile and
// whether the hardware reference run takes place.
#define MP2K_VARIANT 0  // 0 plain, 1 reverse channel, 2 quarter volume after 5 s
#endif

namespace {

constexpr uint64_t kFrames = 1800;
// Capacity of the recording. At 65536 Hz a video frame yields 1097.25 samples, so 1800 frames give
// about 1,975,000, which fits in 2,097,152.
constexpr size_t kMax = size_t{1} << 21;

// Lives in memory shared with a forked child, so it holds plain fixed-size data: a pointer or
// string filled in by the child would mean nothing to the parent.
struct Outcome {
    char error[256];
    uint64_t n;
    uint64_t shadow_samples, live_samples, driver_ticks, stale_ticks, reverts, unsupported;
    uint8_t armed, accepted;
    // One stereo frame per element, both channels packed in the 32 bits; only the first n are
    // valid.
    int32_t s[kMax];
};

// The watch hook is a bare function pointer with no context argument, so it finds the bus here.
// Null outside a run.
gba::GbaBus* g_bus = nullptr;
void entry_hook(uint32_t pc, bool thumb) {
    if (g_bus) g_bus->apu.on_driver_entry(pc, thumb);
}

// Boots the cartridge and fills out with samples and counters. A failed ROM read or a halt leaves
// text in error, and an empty error means the run reached kFrames.
void run(bool shadow, Outcome* out) {
    std::vector<uint8_t> rom;
    std::string err;
    if (vantor::read_file(VANTOR_TEST_ROM, &rom, &err) != vantor::ReadStatus::ok) {
        std::snprintf(out->error, sizeof out->error, "%s", err.c_str());
        return;
    }
    auto bus = std::make_unique<gba::GbaBus>();
    auto ppu = std::make_unique<gba::GbaPpu>();
    // The bus and the mixer receive raw pointers into rom, so the vector is declared first and
    // outlives them.
    bus->rom = rom.data();
    bus->rom_size = rom.size();
    bus->mapper.configure(rom.data(), rom.size());
    bus->io.dma_bus = bus.get();
    bus->io.ppu = ppu.get();
    runtime_attach_bus(bus.get());
    runtime_attach_ppu(ppu.get());
    runtime_abi_attach(bus.get());
    g_bus = bus.get();
    const auto found = gba::find_mp2k_sound_main(rom.data(), rom.size());
    // The last argument is the player's setting. It decides when VANTOR_AUDIO_SHADOW is unset, and
    // only if detection found a candidate.
    bus->apu.arm_shadow_mixer(found, rom.data(), rom.size(), bus->ewram, sizeof bus->ewram, bus->iwram,
                              sizeof bus->iwram, shadow);
    out->armed = bus->apu.shadow_mixer_enabled();
    // Candidates are listed even when the mixer is off, so the hardware run may install the hook
    // too.
    g_runtime_watch_count = static_cast<uint32_t>(bus->apu.shadow_watch_pcs(g_runtime_watch_pcs, 4));
    g_runtime_watch_hook = g_runtime_watch_count ? &entry_hook : nullptr;
    bus->write16(0x04000204u, 0x4317u);
    // The clear comes before the mode and program counter are set, or it would wipe them.
    std::memset(&g_cpu, 0, sizeof g_cpu);
    g_cpu.cpsr = 0xDF;
    g_cpu.R[15] = 0x08000000u;
    uint64_t frame = ppu->frame_count;
    while (ppu->frame_count < kFrames && !bus->io.halted) {
        runtime_dispatch(g_cpu.R[15]);
        // Samples are collected only when the frame count has moved.
        if (ppu->frame_count != frame) {
            frame = ppu->frame_count;
            int32_t buf[4096];
            uint32_t rate = 0;
            uint64_t got;
            // Drains until nothing is left, even once the recording is full; surplus samples are
            // dropped.
            while ((got = bus->apu.drain_frames(buf, 4096, &rate)) != 0)
                for (uint64_t i = 0; i < got && out->n < kMax; ++i) out->s[out->n++] = buf[i];
        }
    }
    if (bus->io.halted) std::snprintf(out->error, sizeof out->error, "halted at frame %llu", (unsigned long long)frame);
    bus->apu.report_shadow_mixer("exit");
    const gba::Mp2kShadowMixer& m = *bus->apu.shadow_mixer();
    out->shadow_samples = bus->apu.shadow_samples;
    out->live_samples = bus->apu.shadow_live_samples;
    out->driver_ticks = m.driver_ticks;
    out->stale_ticks = m.stale_ticks;
    out->reverts = m.monitor.reverts;
    out->unsupported = m.unsupported_waves;
    out->accepted = m.monitor.accepted;
    // The hook and attachments are cleared before bus and ppu are destroyed on return, since they
    // would otherwise point at freed objects.
    g_runtime_watch_count = 0;
    g_runtime_watch_hook = nullptr;
    g_bus = nullptr;
    runtime_attach_ppu(nullptr);
    runtime_attach_bus(nullptr);
}

struct Shared {
    Outcome* p = static_cast<Outcome*>(MAP_FAILED);
    Shared() {
        p = static_cast<Outcome*>(mmap(nullptr, sizeof(Outcome), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        // The sample array is skipped: anonymous pages start as zeros, and n tells how much of it
        // was written.
        if (p != MAP_FAILED) std::memset(p, 0, offsetof(Outcome, s));
    }
    ~Shared() {
        if (p != MAP_FAILED) munmap(p, sizeof(Outcome));
    }
};

// Runs in a forked process so that the emulator's global state ends with it and the parent's later
// run starts fresh. True means a normal exit with status 0; errors noted by run are in out->error
// instead.
bool run_in_child(bool shadow, Outcome* out) {
    // Text still buffered at the fork would be printed by both processes.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        run(shadow, out);
        std::fflush(stderr);
        // Skips exit handlers and static destructors, which belong to the parent's test program.
        _exit(0);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Power spectrum of one second (65536 samples, Hann window) of the mono mix: bin k is k Hz.
std::vector<double> spectrum(const int32_t* s) {
    const size_t n = 65536;
    std::vector<std::complex<double>> x(n);
    for (size_t i = 0; i < n; ++i) {
        const double mono = (audio_test::left(s[i]) + audio_test::right(s[i])) * 0.5;
        x[i] = mono * (0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / (n - 1)));
    }
    // Bit-reversal ordering for the in-place transform: j counts with its carry running downwards,
    // so i = 1 gives j = 32768 and i = 2 gives 16384. Testing i < j swaps each pair once; twice
    // would undo it.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    // Butterfly passes merge transforms of length len / 2 into length len, with u stepping through
    // the roots of unity.
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> u = 1;
            for (size_t k = 0; k < len / 2; ++k, u *= w) {
                const std::complex<double> a = x[i + k], b = x[i + k + len / 2] * u;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
            }
        }
    }
    // The input is real, so the upper half mirrors the lower and is left out.
    std::vector<double> p(n / 2);
    for (size_t k = 0; k < n / 2; ++k) p[k] = std::norm(x[k]);
    return p;
}

// Sums power over bins lo to hi, both included, stopping at the end of the spectrum.
double band(const std::vector<double>& p, size_t lo, size_t hi) {
    double e = 0;
    for (size_t k = lo; k <= hi && k < p.size(); ++k) e += p[k];
    return e;
}

class Mp2kCartridge : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        hardware_ = new Shared;
        // The child goes first, while the parent's runtime is still untouched. Variants without a
        // comparison skip it and count as ok.
        hardware_ok_ = MP2K_VARIANT == 0 ? run_in_child(false, hardware_->p) : true;
        shadow_ = new Shared;
        ::testing::internal::CaptureStderr();
        run(true, shadow_->p);
        // Holds the parent's run only, because capture begins after the child has finished.
        log_ = new std::string(::testing::internal::GetCapturedStderr());
        std::fputs(log_->c_str(), stderr);
    }
    static void TearDownTestSuite() {
        delete hardware_;
        delete shadow_;
        delete log_;
    }
    static Shared* hardware_;
    static Shared* shadow_;
    static bool hardware_ok_;
    static std::string* log_;
};
Shared* Mp2kCartridge::hardware_ = nullptr;
Shared* Mp2kCartridge::shadow_ = nullptr;
bool Mp2kCartridge::hardware_ok_ = false;
std::string* Mp2kCartridge::log_ = nullptr;

#if MP2K_VARIANT == 0
TEST_F(Mp2kCartridge, ArmedLiveNeverStaleNeverReverted) {
    const Outcome& o = *shadow_->p;
    ASSERT_STREQ(o.error, "");
    EXPECT_TRUE(o.armed);
    EXPECT_NE(log_->find("[audio] MP2K shadow mixer ARMED"), std::string::npos) << *log_;
    EXPECT_NE(log_->find("[audio] MP2K shadow (exit): live "), std::string::npos) << *log_;
    // More than 1790 ticks in 1800 frames: about one driver entry per frame, with a small
    // allowance for startup.
    EXPECT_GT(o.driver_ticks, kFrames - 10);
    ASSERT_GT(o.shadow_samples, 0u);
    // Not all samples can be live, because the monitor must accept the shadow mix first.
    EXPECT_GT(static_cast<double>(o.live_samples) / static_cast<double>(o.shadow_samples), 0.5);
    EXPECT_EQ(o.stale_ticks, 0u);
    EXPECT_EQ(o.reverts, 0u);
    EXPECT_EQ(o.unsupported, 0u);
    EXPECT_EQ(log_->find("DEGRADED"), std::string::npos);
}

TEST_F(Mp2kCartridge, LiveMixKeepsTheToneWithLessEnergyAbove9kHz) {
    ASSERT_TRUE(hardware_ok_);
    const Outcome &hw = *hardware_->p, &sh = *shadow_->p;
    ASSERT_EQ(hw.armed, 0);
    ASSERT_GT(hw.n, 20u * 65536);
    ASSERT_GT(sh.n, 20u * 65536);
    const size_t at = 20 * 65536;  // well inside the live part
    const auto ph = spectrum(hw.s + at), ps = spectrum(sh.s + at);
    const double tone_h = band(ph, 430, 450), tone_s = band(ps, 430, 450);
    ASSERT_GT(tone_h, 0);
    ASSERT_GT(tone_s, 0);
    // Band sums are power, so the square root gives an amplitude ratio.
    EXPECT_NEAR(audio_test::db(std::sqrt(tone_s / tone_h)), 0.0, 3.0);  // the tone in both mixes
    // Dividing by each mix's own tone cancels any difference in overall level.
    const double hf_h = band(ph, 9000, 32767) / tone_h, hf_s = band(ps, 9000, 32767) / tone_s;
    // A 10 dB gap is a factor of ten in power: if the hardware ratio is 0.01, the live one may be
    // at most 0.001.
    EXPECT_GE(10 * std::log10(hf_h / hf_s), 10.0) << "hardware " << 10 * std::log10(hf_h) << " dB, live "
                                                   << 10 * std::log10(hf_s) << " dB";
}
#elif MP2K_VARIANT == 1
TEST_F(Mp2kCartridge, ReversePlaybackCountsUnsupportedWaves) {
    const Outcome& o = *shadow_->p;
    ASSERT_STREQ(o.error, "");
    EXPECT_TRUE(o.armed);
    EXPECT_GT(o.unsupported, 10u);
    // Unsupported waves must not make the driver's ticks look stale.
    EXPECT_EQ(o.stale_ticks, 0u);
}
#else
TEST_F(Mp2kCartridge, QuarterVolumeMixerRevertsOnce) {
    const Outcome& o = *shadow_->p;
    ASSERT_STREQ(o.error, "");
    EXPECT_TRUE(o.armed);
    EXPECT_EQ(o.reverts, 1u);
    EXPECT_NE(log_->find("[audio] MP2K shadow DEGRADED: shadow/canon correlation"), std::string::npos) << *log_;
    // The volume stays low after the revert, so the monitor must not accept the mix again by the
    // end of the run.
    EXPECT_EQ(o.accepted, 0);
    // Shows that the mix was live before the drop, so the revert took back something in use.
    EXPECT_GT(o.live_samples, 0u);
}
#endif

}  // namespace
