// The widescreen diagnostics end to end: the translated widescreen cartridge runs headless with
// the probe or the sidecar configured from its map file, and the reports are compared with lines
// worked out by hand from the cartridge's field (tests/roms/widescreen/widescreen.c): metatiles
// x 0..15, y 0..10 at slots ((2y) & 31) * 32 + ((2x) & 31), BG1 at scroll 0/0, the player at
// metatile (7, 5), entry of world tile (wx, wy) on BG1 = 0x8000 | 1 << 10 | (wy & 31) << 5 | (wx & 31).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../support/test_files.h"
#include "../support/test_process.h"

namespace fs = std::filesystem;

namespace {

using vantor::test::slurp;

// Global symbols of the cartridge from its linker map.
std::map<std::string, uint32_t> map_symbols() {
    // Later duplicates of a name replace earlier ones. If the map cannot be opened the result is
    // empty, and SetUp then fails at the first symbol.
    std::map<std::string, uint32_t> out;
    std::ifstream in(VANTOR_WS_MAP);
    std::string line;
    // Accepts just lines made of an address and one identifier. Section lines with a size, and
    // assignments with an equals sign, do not match.
    const std::regex sym(R"(^\s+0x([0-9a-fA-F]{8,16})\s+([A-Za-z_][A-Za-z0-9_]*)\s*$)");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, sym)) out[m[2]] = uint32_t(std::stoull(m[1], nullptr, 16));
    return out;
}

std::string hex(uint32_t v) {
    // The text needs 11 bytes: the prefix, eight digits and the terminator.
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

class WidescreenReports : public ::testing::Test {
protected:
    vantor::test::TempDir scratch{"ws_reports_"};
    fs::path dir = scratch.path;
    std::map<std::string, uint32_t> sym = map_symbols();

    void SetUp() override {
        // Checked up front because sym.at() throws on a missing name, which would hide which
        // symbol the map lacks.
        for (const char* s : {"draw_metatile", "bg_tilemap_ptrs", "ewram_tilemap_ptrs", "bg_buffers", "map_header",
                              "main_record", "player_coords", "cb2_overworld"})
            ASSERT_TRUE(sym.count(s)) << s << " missing from " << VANTOR_WS_MAP;
    }
    // Clears the Thumb bit, so functions are configured by their even address. Data symbols here
    // are at least halfword aligned and pass through unchanged.
    std::string addr(const char* name) { return hex(sym.at(name) & ~1u); }

    // Runs the program headless for 30 frames; its standard output and error go to `out`.
    int run(const std::vector<std::string>& extra_args, const std::vector<std::string>& env, std::string* out) {
        std::vector<std::string> args = {VANTOR_WS_PROGRAM, "--bios", VANTOR_TEST_BIOS, "--rom", VANTOR_WS_ROM,
                                         "--no-window", "--frames", "30", "--save", (dir / "ws.sav").string()};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        // Inherited VANTOR_ settings are kept out, so a developer's shell cannot arm a diagnostic
        // that the test did not ask for.
        std::vector<std::string> envs = vantor::test::environment_without("VANTOR_");
        envs.insert(envs.end(), env.begin(), env.end());
        // Runs within one test share this log and the save file, so reports and dumps that are
        // compared later need names of their own.
        const fs::path log = dir / "out.txt";
        const pid_t pid = vantor::test::spawn_program(args, envs, dir, log);
        // A program that could not be started gives -1 and leaves `out` as it was; callers expect
        // 0, so this fails their assertion.
        if (pid < 0) return -1;
        const int code = vantor::test::wait_exit_code(pid);
        *out = slurp(log);
        return code;
    }
    std::vector<std::string> probe_env(const fs::path& report) {
        return {"VANTOR_WS_PROBE_DRAWMETATILE=" + addr("draw_metatile"), "VANTOR_WS_PROBE_GMAIN=" + addr("main_record"),
                "VANTOR_WS_PROBE_CB2_OVERWORLD=" + addr("cb2_overworld"),
                "VANTOR_WS_PROBE_FIELDCAMERA=" + addr("player_coords"), "VANTOR_WS_PROBE_DUMP=" + report.string()};
    }
    // `pointers` names the symbol of the pointer words, which decides whether the sidecar can
    // redirect them: bg_tilemap_ptrs allows it, ewram_tilemap_ptrs does not.
    std::vector<std::string> sidecar_env(const fs::path& report, const char* pointers) {
        return {"VANTOR_WS_WIP=1",
                "VANTOR_WS_SIDECAR=1",
                "VANTOR_WS_SC_DRAWMETATILE=" + addr("draw_metatile"),
                "VANTOR_WS_SC_TILEMAP_PTRS=" + addr(pointers),
                "VANTOR_WS_SC_MAPHEADER=" + addr("map_header"),
                "VANTOR_WS_SC_CURCOORDS=" + addr("player_coords"),
                "VANTOR_WS_SC_GMAIN=" + addr("main_record"),
                "VANTOR_WS_SC_CB2_OVERWORLD=" + addr("cb2_overworld"),
                "VANTOR_WS_SC_DUMP=" + report.string()};
    }
};

// A macro, so that a failure is reported at the line of the calling test. Its arguments are
// evaluated again for the failure message and should have no side effects.
#define EXPECT_HAS(text, line) EXPECT_NE((text).find(line), std::string::npos) << "missing: " << (line) << "\n" << (text)

TEST_F(WidescreenReports, ProbeReportAtNativeWidth) {
    const fs::path report = dir / "probe.txt";
    std::string out;
    ASSERT_EQ(run({}, probe_env(report), &out), 0) << out;
    EXPECT_HAS(out, "[ws-probe] armed: DrawMetatileAt=" + addr("draw_metatile"));
    // The field is 16 by 11 metatiles, which makes 176 draws.
    EXPECT_HAS(out, "[ws-probe] wrote " + report.string() + " (draws=176 alias=0)");
    const std::string r = slurp(report);
    EXPECT_HAS(r, "# widescreen tilemap-provenance report\nDrawMetatileAt=" + addr("draw_metatile") +
                      "  draws_recorded=176  extra_px=0\nDISPCNT=0x0200  mode=0\n");
    EXPECT_HAS(r, "BG1 HOFS=0 VOFS=0 (tilecol=0 tilerow=0)\n");
    // The stored callback is a Thumb function pointer, so bit 0 is set here, unlike in the
    // configured address.
    EXPECT_HAS(r, "gMain.callback2=" + hex(sym.at("cb2_overworld") | 1) + "  overworld=YES\n");
    EXPECT_HAS(r, "gFieldCamera @" + addr("player_coords") + ": 0007 0005 ");
    // 176 metatiles of four tiles each own 704 slots.
    EXPECT_HAS(r, "valid_slots=704/1024  incoherent_cols=0  incoherent_rows=0\n");
    EXPECT_HAS(r, "# expanded-span alias map: BG1, base_col=0 base_row=0 ref_world_x=0 extra_tiles=0\n");
    EXPECT_HAS(r, "   0        0   (0,0)  0  green(ok)\n");
    // Screen column 29 belongs to metatile 29 / 2 = 14, the last one the 240-pixel view needs.
    EXPECT_HAS(r, "  29       29   (14,0)  14  green(ok)\n");
    EXPECT_HAS(r, "SUMMARY: span=30 tiles  green=30  alias=0  wrong=0  untracked=0\n"
                  "  central(30 tiles): correct=30 incorrect=0   margins(0 tiles): seam(alias|wrong|untracked)=0\n");
    EXPECT_HAS(r, "ring cannot supply a 240-px span.");
}

TEST_F(WidescreenReports, ProbeReportWithFortyPixelMargins) {
    const fs::path report = dir / "probe40.txt";
    std::string out;
    auto env = probe_env(report);
    env.push_back("VANTOR_WS_WIP=1");  // the fixed view beyond the game's widest
    ASSERT_EQ(run({"--widescreen", "40"}, env, &out), 0) << out;
    const std::string r = slurp(report);
    EXPECT_HAS(r, "draws_recorded=176  extra_px=40\n");
    EXPECT_HAS(r, "base_col=0 base_row=0 ref_world_x=0 extra_tiles=5\n");
    // Left margin: columns 27..31 hold metatiles 13..15, expected -3..-1.
    EXPECT_HAS(r, "  -5       27   (13,0)  -3  RED(wrong-owner)  <margin>\n");
    // Column -1 wraps to slot column 31, which metatile 15 owns. World tile -1 belongs to metatile
    // -1, so the owner is wrong.
    EXPECT_HAS(r, "  -1       31   (15,0)  -1  RED(wrong-owner)  <margin>\n");
    // The right of the centre and the right margin meet columns already used.
    EXPECT_HAS(r, "  26       26   (13,0)  13  green(ok)\n");
    // Metatile 13 is the right owner, but screen column -5 has already used slot column 27, so the
    // second use counts as an alias.
    EXPECT_HAS(r, "  27       27   (13,0)  13  YELLOW(alias)\n");
    EXPECT_HAS(r, "  34        2   (1,0)  17  YELLOW(alias)  <margin>\n");
    // Columns -5..-1 are wrong, 0..26 green and 27..34 aliased: 5 + 27 + 8 = 40. Of the aliases,
    // 27..29 fall in the centre, which gives its 3 incorrect tiles; the other five join the wrong
    // ones as the margins' 10.
    EXPECT_HAS(r, "SUMMARY: span=40 tiles  green=27  alias=8  wrong=5  untracked=0\n"
                  "  central(30 tiles): correct=27 incorrect=3   margins(10 tiles): seam(alias|wrong|untracked)=10\n");
    EXPECT_HAS(r, "ring cannot supply a 320-px span.");
    EXPECT_HAS(out, "(draws=176 alias=8)");
}

TEST_F(WidescreenReports, PassiveSidecarCachesWhatTheGameDrew) {
    const fs::path report = dir / "sidecar.txt";
    std::string out;
    ASSERT_EQ(run({}, sidecar_env(report, "bg_tilemap_ptrs"), &out), 0) << out;
    EXPECT_HAS(out, "[ws-sidecar] armed: DrawMetatileAt=" + addr("draw_metatile") +
                        " tilemap_ptrs=" + addr("bg_tilemap_ptrs") + " cache=64x32\n");
    const std::string r = slurp(report);
    EXPECT_HAS(r, "# widescreen sidecar verify report\ndraws=176 syncs=");
    EXPECT_HAS(r, " active_calls=0 cache_filled=704/2048 extra_px=0\n");
    // Bits 8 to 12 of 0x1C00 hold 28, and screen blocks are 0x800 bytes, so the map starts at 28 *
    // 0x800 = 0xE000.
    EXPECT_HAS(r, "BG1CNT=0x1C00 prio=0 charBase=0(0x00000) scrBase=28(0x0E000) size=0(256x256)\n");
    EXPECT_HAS(r, "BG1 hofs=0 vofs=0  world_origin(scan)=(0,0)\n"
                  "owner_slots=704/1024  center_slot(rc=15,rr=10) owned=YES ref_world=(15,10)\n"
                  "world_origin(center-sample)=(0,0)  == scan\n");
    // The row shown is ten tiles below the scroll row. Its first entry is 0x8000 | 0x400 | 10 << 5
    // = 0x8540, and column 29 adds 0x1D to give 0x855D.
    EXPECT_HAS(r, "   0  (0,10)  YES  0x8540\n");
    EXPECT_HAS(r, "  29  (29,10)  YES  0x855D\n");
    EXPECT_HAS(r, "SUMMARY: span=30  resolved_from_cache=30  world_tiles_consecutive(no-alias)=YES\n");
    EXPECT_HAS(out, "[ws-sidecar] wrote " + report.string() + " (cache_filled=704 resolved=30/30)");
}

TEST_F(WidescreenReports, ActiveSidecarFillsTheMarginsAndLeavesTheGameAlone) {
    const fs::path plain_dump = dir / "plain.iwram";
    std::string out;
    // The reference run has the same width but no sidecar, so differences in its memory dump can
    // be put down to the sidecar.
    ASSERT_EQ(run({"--widescreen", "40"}, {"VANTOR_IWRAM_DUMP=" + plain_dump.string()}, &out), 0) << out;
    const std::string plain = slurp(plain_dump);
    // The full size of internal work RAM. Without this check, two missing or empty dumps could
    // compare equal.
    ASSERT_EQ(plain.size(), 32768u);

    const fs::path report = dir / "active.txt", dump = dir / "active.iwram";
    auto env = sidecar_env(report, "bg_tilemap_ptrs");
    env.push_back("VANTOR_WS_SC_ACTIVE=1");
    env.push_back("VANTOR_IWRAM_DUMP=" + dump.string());
    ASSERT_EQ(run({"--widescreen", "40"}, env, &out), 0) << out;
    const std::string r = slurp(report);
    // Metatile columns -4..-1 and 15..19 of rows -1..11 around the view origin (0, 1): 9 x 13
    // speculative calls, once; afterwards every margin metatile is cached under its key.
    EXPECT_HAS(r, " syncs=0 active_calls=117 ");
    EXPECT_HAS(r, "pillarbox=0\n");
    // World x -5 masks to 27, so the entry is 0x8540 + 0x1B = 0x855B; on the right, 34 masks to 2
    // and gives 0x8542.
    EXPECT_HAS(r, "  -5  (-5,10)  YES  0x855B  <margin>\n");
    // With syncs at 0 the game's own draws are not cached, so centre columns stay unresolved and
    // just the five margin tiles on each side count, 10 in all.
    EXPECT_HAS(r, "   0  (0,10)  no  0x0000\n");
    EXPECT_HAS(r, "  34  (34,10)  YES  0x8542  <margin>\n");
    EXPECT_HAS(r, "SUMMARY: span=40  resolved_from_cache=10 ");
    // The speculative calls drew into scratch video memory only: the game's buffers are untouched.
    const std::string active = slurp(dump);
    ASSERT_EQ(active.size(), 32768u);
    // The dump begins at 0x03000000, so subtracting that base turns the symbol's address into an
    // offset. Three buffers of 1024 two-byte entries follow from there.
    const size_t at = sym.at("bg_buffers") - 0x3000000u;
    EXPECT_EQ(active.substr(at, 3 * 2048), plain.substr(at, 3 * 2048));

    // Pointer words outside internal work RAM cannot be redirected: no call, RAM exactly as without.
    const fs::path report2 = dir / "ewram.txt", dump2 = dir / "ewram.iwram";
    // Replaces the whole list, so the active switch and the dump path have to be added again.
    env = sidecar_env(report2, "ewram_tilemap_ptrs");
    env.push_back("VANTOR_WS_SC_ACTIVE=1");
    env.push_back("VANTOR_IWRAM_DUMP=" + dump2.string());
    ASSERT_EQ(run({"--widescreen", "40"}, env, &out), 0) << out;
    EXPECT_HAS(slurp(report2), " active_calls=0 ");
    // Here all 32768 bytes must match, not just the buffers. Comparing inside EXPECT_TRUE keeps
    // the binary contents out of a failure message.
    EXPECT_TRUE(slurp(dump2) == plain) << "the sidecar changed internal work RAM";
}

}  // namespace
