// The sidecar's memory rules and tile arithmetic on a bare bus: reads that straddle or leave the
// three readable regions, a draw that wraps the tilemap, the provider's world-tile mapping, the
// pillarbox decision, and an active update whose tilemap pointers cannot be redirected.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "gba/core/gba_bus.h"
#include "gba/ppu/ppu_extended_hooks.h"
#include "persistence/widescreen/ws_diagnostics.h"
#include "runtime/runtime.h"
#include "runtime/runtime_abi.h"

namespace {

using vantor::ws_peek_u32;

// Stores the low byte first, as the guest's little-endian memory needs, whatever the host's byte
// order: 0x1234 becomes the bytes 34 12. Working byte by byte also lets p be unaligned.
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
// Low half first, so 0xCAFEF00D lies in memory as 0D F0 FE CA.
void put32(uint8_t* p, uint32_t v) {
    put16(p, uint16_t(v));
    put16(p + 2, uint16_t(v >> 16));
}

// A word is judged as two halves, and a half outside the readable regions counts as zero without
// spoiling the other. The 0xABCD at the start of EWRAM would appear in the high half of the first
// case if addresses wrapped there. The odd-address case begins on a byte holding 0x12, so a
// bytewise read would give a nonzero result.
TEST(WidescreenPeek, ReadsOnlyHalvesWhollyInsideRam) {
    auto bus = std::make_unique<gba::GbaBus>();
    put16(bus->ewram + 0x3FFFE, 0x1234);
    put16(bus->ewram, 0xABCD);
    put16(bus->iwram + 0x7FFE, 0x5678);
    put16(bus->vram + 0x17FFE, 0x9ABC);
    put32(bus->vram + 0x100, 0xCAFEF00D);
    struct Case {
        const char* name;
        uint32_t address, expected;
    } cases[] = {
        {"last EWRAM half, the next one outside", 0x203FFFE, 0x00001234},
        {"below EWRAM, the high half inside", 0x1FFFFFE, 0xABCD0000},
        {"last IWRAM half", 0x3007FFE, 0x00005678},
        {"last VRAM half", 0x6017FFE, 0x00009ABC},
        {"whole word in VRAM", 0x6000100, 0xCAFEF00D},
        {"odd address straddling the end of EWRAM", 0x203FFFF, 0},
        {"palette is not read", 0x5000000, 0},
        {"cartridge is not read", 0x8000000, 0},
        {"top of the address space", 0xFFFFFFFE, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ws_peek_u32(bus.get(), c.address), c.expected) << c.name;
    EXPECT_EQ(ws_peek_u32(nullptr, 0x2000000), 0u);
}

// Function addresses appear in two forms: the environment and the main record carry bit 0 set, as
// Thumb pointers do, while the entry hook is given the even address. Both must name the same
// routine for a draw to be recorded.
class WidescreenSidecar : public ::testing::Test {
protected:
    // Guest layout: tilemap pointer words and buffers in EWRAM (no redirection possible), the map
    // header, the player's coordinates and the main record beside them.
    static constexpr uint32_t kRoutine = 0x08000100, kPtrs = 0x02000000, kHeader = 0x02000100,
                              kCoords = 0x02000200, kMain = 0x02000300, kOverworld = 0x08000400;
    // Each buffer holds 1024 two-byte entries, 0x800 bytes, so the three lie back to back without
    // overlapping.
    static constexpr uint32_t kBuf[3] = {0x02001000, 0x02001800, 0x02002000};
    std::unique_ptr<gba::GbaBus> bus = std::make_unique<gba::GbaBus>();

    void SetUp() override {
        // The diagnostics and hooks are process-wide, so whatever an earlier test left has to go
        // before the sidecar is armed again.
        vantor::ws_diagnostics_reset();
        g_runtime_fn_entry_hook = nullptr;
        g_ppu_ext_margin_tile_hook = nullptr;
        g_ppu_ext_pillarbox = 0;
        setenv("VANTOR_WS_SIDECAR", "1", 1);
        setenv("VANTOR_WS_SC_DRAWMETATILE", "0x08000101", 1);
        setenv("VANTOR_WS_SC_TILEMAP_PTRS", "0x02000000", 1);
        setenv("VANTOR_WS_SC_MAPHEADER", "0x02000100", 1);
        setenv("VANTOR_WS_SC_CURCOORDS", "0x02000200", 1);
        setenv("VANTOR_WS_SC_GMAIN", "0x02000300", 1);
        setenv("VANTOR_WS_SC_CB2_OVERWORLD", "0x08000401", 1);
        for (int b = 0; b < 3; ++b) {
            put32(ew(kPtrs + 4 * b), kBuf[b]);
            // The top four bits name the buffer and the low ten the slot, so an entry in a report
            // tells where it was read: 0x03FF is slot 1023 of buffer 0, while the same slot of
            // buffer 1 would be 0x13FF.
            for (uint32_t slot = 0; slot < 1024; ++slot) put16(ew(kBuf[b] + 2 * slot), uint16_t(b << 12 | slot));
        }
        put32(ew(kHeader), 0x08001000);
        put16(ew(kCoords), 7);  // view origin (2*7 - 14, 2*5 - 9) = (0, 1)
        put16(ew(kCoords + 2), 5);
        put32(ew(kMain + 4), kOverworld | 1);
        runtime_attach_bus(bus.get());
        vantor::ws_sidecar_init();
        // A fatal failure in SetUp keeps the test body from running, so no test works with an
        // unarmed sidecar.
        ASSERT_TRUE(vantor::ws_sidecar_enabled());
        ASSERT_EQ(g_ppu_ext_margin_tile_hook, &vantor::ws_sidecar_tile_provider);
    }
    void TearDown() override {
        // The bus belongs to the fixture and is destroyed after TearDown, so the runtime must let
        // go of it here.
        runtime_attach_bus(nullptr);
        vantor::ws_diagnostics_reset();
        g_runtime_fn_entry_hook = nullptr;
        g_ppu_ext_margin_tile_hook = nullptr;
    }
    // Turns a guest EWRAM address into a host pointer. There is no range check: the address must
    // lie in 0x02000000..0x0203FFFF.
    uint8_t* ew(uint32_t address) { return bus->ewram + (address - 0x2000000); }
    // Imitates the guest entering its draw routine, with slot (row * 32 + column) and metatile
    // coordinates in R1 to R3. The routine's body never runs, so the buffers keep the entries
    // SetUp wrote.
    void draw(uint32_t slot, uint32_t mtx, uint32_t mty) {
        g_cpu.R[1] = slot;
        g_cpu.R[2] = mtx;
        g_cpu.R[3] = mty;
        vantor::ws_sidecar_entry_hook(kRoutine);
    }
};

TEST_F(WidescreenSidecar, ADrawAtTheLastSlotWrapsTheTilemap) {
    // Metatile (6, 7) drawn at slot 1023 owns slots 1023, 0, 31 and 32 as world tiles (12, 14),
    // (13, 14), (12, 15) and (13, 15); the sync caches each slot's entries under its world tile.
    draw(1023, 6, 7);
    vantor::ws_sidecar_sync();
    const std::string path = testing::TempDir() + "ws_wrap_report.txt";
    // The verify report's scan starts from the owned slot nearest BG1's scroll tile (the first of
    // equals: slot 0) and resolves the row ten tiles below it: with BG1VOFS 176 the scroll row is
    // 22, slot 0 lies 10 rows away and the row shown is world y 14; with 184 it is y 15.
    struct Case {
        uint16_t vofs;
        const char* left;
        const char* centre;
    } cases[] = {
        {176, "  -1  (12,14)  YES  0x03FF  <margin>\n", "   0  (13,14)  YES  0x0000\n"},
        {184, "  -1  (12,15)  YES  0x001F  <margin>\n", "   0  (13,15)  YES  0x0020\n"},
    };
    for (const Case& c : cases) {
        // I/O offset 0x16 is BG1VOFS. Its value divided by 8 gives the scroll row: 176 gives 22.
        put16(bus->io.regs + 0x16, c.vofs);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(vantor::ws_sidecar_verify_report(path.c_str(), 8));
        testing::internal::GetCapturedStderr();
        std::FILE* f = std::fopen(path.c_str(), "r");
        ASSERT_NE(f, nullptr);
        std::string text(8192, '\0');
        text.resize(std::fread(text.data(), 1, text.size(), f));
        std::fclose(f);
        // One metatile covers two by two tiles, hence four owned slots.
        EXPECT_NE(text.find("owner_slots=4/1024 "), std::string::npos) << text;
        EXPECT_NE(text.find(c.left), std::string::npos) << c.vofs << "\n" << text;
        EXPECT_NE(text.find(c.centre), std::string::npos) << c.vofs << "\n" << text;
        // Column 0 shows world x 13, so column 30, the single right margin tile for 8 extra
        // pixels, must show 43.
        EXPECT_NE(text.find("  30  (43,"), std::string::npos) << "world x advances by one per column\n" << text;
    }
}

TEST_F(WidescreenSidecar, AnotherMainCallbackSetsThePillarbox) {
    put32(ew(kMain + 4), 0x08000501);  // not the overworld
    for (int frame = 0; frame < 3; ++frame) {
        // Cleared before each update, so a 1 afterwards was set by that update and not left from
        // the previous frame.
        g_ppu_ext_pillarbox = 0;
        vantor::ws_sidecar_update();
        EXPECT_EQ(g_ppu_ext_pillarbox, 1) << frame;
        uint16_t out;
        EXPECT_EQ(vantor::ws_sidecar_tile_provider(1, 0, 0, &out), 0) << "the provider waits for a ready update";
    }
    put32(ew(kMain + 4), kOverworld | 1);
    // The loop leaves the flag at 1, so the 0 expected next shows that one overworld update clears
    // it.
    vantor::ws_sidecar_update();
    EXPECT_EQ(g_ppu_ext_pillarbox, 0);
}

TEST_F(WidescreenSidecar, PointersOutsideInternalRamLeaveTheMachineUnchanged) {
    draw(0, 6, 7);
    // The copies are taken after the draw, so only what the update itself changes can make the
    // comparisons fail.
    std::vector<uint8_t> ewram(bus->ewram, bus->ewram + sizeof bus->ewram);
    std::vector<uint8_t> iwram(bus->iwram, bus->iwram + sizeof bus->iwram);
    std::vector<uint8_t> vram(bus->vram, bus->vram + sizeof bus->vram);
    // draw() leaves R0 alone. A distinctive value makes it visible if the update loads an argument
    // there and does not restore it.
    g_cpu.R[0] = 0x11111111;
    const RuntimeCpuState before = g_cpu;
    vantor::ws_sidecar_update();  // would call the routine for every margin metatile
    EXPECT_EQ(std::memcmp(ewram.data(), bus->ewram, ewram.size()), 0);
    EXPECT_EQ(std::memcmp(iwram.data(), bus->iwram, iwram.size()), 0);
    EXPECT_EQ(std::memcmp(vram.data(), bus->vram, vram.size()), 0);
    EXPECT_EQ(std::memcmp(&before, &g_cpu, sizeof g_cpu), 0);
    EXPECT_EQ(g_runtime_shadow_tick, 0u);
}

TEST_F(WidescreenSidecar, AReportThatCannotBeWrittenCompletelyIsNotAnnounced) {
    draw(0, 6, 7);
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {
        {"/dev/full", "every write fails when the buffer is flushed"},
        {"/nonexistent-folder/report.txt", "the file cannot be created"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        // Output is buffered, so on a full device the error may surface only at the flush or
        // close. Success may be reported, and the announcement printed, only after that.
        EXPECT_FALSE(vantor::ws_sidecar_verify_report(c.path, 0)) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    }
}

TEST(WidescreenArming, SidecarWithoutItsAddressesStaysOff) {
    vantor::ws_diagnostics_reset();
    setenv("VANTOR_WS_SIDECAR", "1", 1);
    // The fixture's TearDown leaves its environment variables set, so this one may still be there
    // from an earlier test in the same process. With only the tilemap pointers given, the sidecar
    // must refuse to arm.
    unsetenv("VANTOR_WS_SC_DRAWMETATILE");
    setenv("VANTOR_WS_SC_TILEMAP_PTRS", "0x3000000", 1);
    testing::internal::CaptureStderr();
    vantor::ws_sidecar_init();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(vantor::ws_sidecar_enabled());
    EXPECT_EQ(err, "[ws-sidecar] NOT armed: need VANTOR_WS_SC_DRAWMETATILE and _TILEMAP_PTRS\n");
    unsetenv("VANTOR_WS_PROBE_DRAWMETATILE");
    vantor::ws_probe_arm();
    EXPECT_FALSE(vantor::ws_probe_armed());
    EXPECT_FALSE(vantor::ws_probe_report("/tmp/never-written", 0));
}

}  // namespace
