// Diagnostic switches read once per process: each test sets its switch before the first use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "gba/core/gba_bus.h"
#include "gba/core/mmio_capture.h"

namespace {

using gba::GbaIo;

std::unique_ptr<GbaIo> make_io() { return std::make_unique<GbaIo>(); }

// `bus` must stay declared before `io`, because members are built in declaration order and `io`
// refers into the bus. EWRAM byte i holds i, so the word at 0x02000004 reads 0x07060504.
struct Machine {
    std::unique_ptr<gba::GbaBus> bus = std::make_unique<gba::GbaBus>();
    gba::GbaIo& io = bus->io;
    Machine() {
        io.dma_bus = bus.get();
        for (uint32_t i = 0; i < 0x100; ++i) bus->ewram[i] = static_cast<uint8_t>(i);
    }
    // Each channel has 12 bytes of registers, so channel 3 starts at 0x040000D4. The control
    // halfword goes last: with bit 15 set it can start the transfer at once, and that needs the
    // addresses and count in place.
    void program(uint32_t c, uint32_t sad, uint32_t dad, uint16_t count, uint16_t cnt_h) {
        const uint32_t base = 0x040000B0 + 12 * c;
        bus->write32(base, sad);
        bus->write32(base + 4, dad);
        bus->write16(base + 8, count);
        bus->write16(base + 10, cnt_h);
    }
};

TEST(GbaCoreSwitches, VerboseWarningsAreLimitedTo64Keys) {
    setenv("VANTOR_VERBOSE_IO_WARNINGS", "1", 1);
    auto io = make_io();
    testing::internal::CaptureStderr();
    for (uint32_t i = 0; i < 64; ++i) io->read16(0x400 + 2 * i);
    io->read16(0x400);  // a key already seen prints nothing
    const std::string first = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    // Two new keys past the limit print one notice between them, not a line each.
    io->read16(0x800);
    io->write16(0x900, 1);
    const std::string rest = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 64);
    EXPECT_NE(first.find("[gba:io] unhandled R2 @ 0x04000400 = 0x0 pc=0x00000000 cycles=0\n"), std::string::npos);
    EXPECT_EQ(rest,
              "[gba:io] further unhandled-I/O warnings suppressed; the aggregate io_unhandled counter remains "
              "available\n");
    // Counting goes on past the print limit and includes repeats: 64 keys + 1 repeat + 2 new keys
    // = 67.
    EXPECT_EQ(io->unhandled_count, 67u);
}

TEST(GbaCoreSwitches, WatchPrintsOneLinePerHit) {
    setenv("VANTOR_DMA_WATCH_ADDR", "0x03000004", 1);
    Machine m;
    testing::internal::CaptureStderr();
    // Bit 10 of 0x8400 selects word units, so the watched address is hit by word 1 of words 0 to
    // 3, read from 0x02000004.
    m.program(3, 0x02000000, 0x03000000, 4, 0x8400);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out,
              "[dma-watch] ch=3 dad=0x03000000 (hit 0x03000004) src=0x02000004 val=0x07060504 size=4 word=1/4 "
              "cnt_h=0x8400\n");
}

TEST(GbaCoreSwitches, UnmappedLogLine) {
    setenv("VANTOR_LOG_UNMAPPED", "", 1);  // present with any value
    auto bus = std::make_unique<gba::GbaBus>();
    testing::internal::CaptureStderr();
    bus->write16(0x10000000, 0xBEEF);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[gba:bus] UNMAPPED W2 @ 0x10000000 = 0xbeef\n");
}

// This test and the next expect opposite answers from switches that are read once, so they need
// separate processes.
TEST(GbaCoreSwitches, CaptureOffWhenCapSwitchIsZero) {
    setenv("VANTOR_MMIO_CAP", "0", 1);
    unsetenv("VANTOR_MMIO_DUMP");
    EXPECT_FALSE(gba::mmio_capture_enabled());
    EXPECT_FALSE(gba::mmio_capture_active());
}

TEST(GbaCoreSwitches, CaptureOnWhenDumpIsRequested) {
    setenv("VANTOR_MMIO_CAP", "0", 1);
    // A dump request turns capture on even though the cap switch is 0.
    setenv("VANTOR_MMIO_DUMP", "dump.bin", 1);
    EXPECT_TRUE(gba::mmio_capture_enabled());
    auto io = make_io();
    io->write16(0x004, 0x0008);
    EXPECT_EQ(gba::mmio_capture_total(), 1u);
}

}  // namespace
