// One exact reply per command, over a real socket to a server on a real bus and picture unit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "debug/mod_cheats_reply.h"
#include "debug/tcp_protocol.h"
#include "gba/core/mmio_capture.h"
#include "tcp_test_support.h"

namespace fs = std::filesystem;
using tcptest::Client;
using tcptest::Machine;
using tcptest::ServerThread;

namespace {

// Sends debug commands and compares the replies as text, either through a real socket
// (ServerThread and Client) or by calling tcp_dispatch_line directly. SetUp builds a new folder
// tree and a context bound to one machine, and a test then replaces or adds callbacks on that
// context before it sends its lines. Callbacks that a test leaves empty are part of what is
// checked, since their commands must name what is missing. The processor registers, break address,
// clock and trace switch are globals outside the fixture: SetUp refills the registers, and the
// tests that set the break address or the trace switch put them back.
class Commands : public ::testing::Test {
protected:
    Machine m;
    // Process id and test name together give each test its own tree, so parallel runs don't delete
    // each other's files.
    fs::path root = fs::temp_directory_path() / ("tcp_cmd_" + std::to_string(::getpid()) + "_" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Both folders are built from `root`, so they must stay declared after it: members are
    // initialised in declaration order.
    fs::path state = root / "state";
    fs::path outside = root / "outside";
    // Paths that the save and load callbacks accepted, in the form the dispatcher passed on after
    // its own checks.
    std::vector<std::string> saved, loaded;
    TcpDebugContext ctx;

    void SetUp() override {
        // Clears what an earlier run with the same process id may have left after a crash.
        fs::remove_all(root);
        fs::create_directories(state / "sub");
        fs::create_directories(outside);
        ctx.bus = m.bus.get();
        ctx.ppu = m.ppu.get();
        ctx.registers = &g_cpu;
        ctx.state_dir = state.string();
        // Creates the file for real, so a path that slipped out of the state folder would leave
        // something behind in `outside`.
        ctx.savestate_save = [&](const std::string& p, std::string* err) {
            std::ofstream f(p);
            if (!f) {
                *err = "cannot create " + p;
                return false;
            }
            saved.push_back(p);
            return true;
        };
        // Checks only that the file exists; its contents don't matter to these tests.
        ctx.savestate_load = [&](const std::string& p, std::string* err) {
            if (!fs::exists(p)) {
                *err = "no such state";
                return false;
            }
            loaded.push_back(p);
            return true;
        };
        // The fixed count of 3 shows up in the fp_save reply.
        ctx.fp_save = [&](const std::string& p, uint32_t* count, std::string* err) {
            std::ofstream f(p);
            if (!f) {
                *err = "cannot create the file";
                return false;
            }
            *count = 3;
            return true;
        };
        // Each register gets its own value (r1 is 17, r14 is 238), so two swapped registers would
        // show in a reply. The pc and cpsr are set afterwards because the loop also writes R[15].
        for (int i = 0; i < 16; ++i) g_cpu.R[i] = uint32_t(i * 0x11);
        g_cpu.R[15] = 0x08000100;
        g_cpu.cpsr = 0x6000001F;
    }
    void TearDown() override { fs::remove_all(root); }
};

// The rows run in order over one connection and depend on each other. "read back" needs the write
// before it, "ewram intact" shows that the refused writes changed nothing, "savestate_load" needs
// the file that "savestate_save" made, and "quit" comes last.
TEST_F(Commands, ExactReplies) {
    gba::GbaBus& b = *m.bus;
    std::memcpy(b.ewram, "DEMO", 4);
    // The last byte of the 1,024-byte OAM: reading one byte there works, reading two runs past the
    // end, and a length of 0 exactly at the end is still accepted.
    b.oam[1023] = 0x5A;
    b.vram[0] = 0x12;
    b.vram[1] = 0x34;
    // The last byte of IWRAM. Reads stop at the end of the block and don't follow its mirrors, so
    // 0x03008000 is out of range.
    b.iwram[0x7FFF] = 0xEE;
    b.io.set_reg16(0x20, 0xFF00);  // BG2PA
    b.io.set_reg16(0x28, 0x5678);
    b.io.set_reg16(0x2A, 0x0123);  // BG2X high half
    std::vector<uint8_t> rom(1024, 0);
    rom[4] = 0xAA;
    // The bus only borrows this buffer, which is why the pointer is cleared before the vector goes
    // away.
    b.rom = rom.data();
    b.rom_size = rom.size();
    ServerThread s(ctx);
    Client c(s.port());
    // Replies give addresses in decimal, so 0x02000000 appears as 33554432, while data bytes are
    // lower-case hex whatever the case of the request ("c0FFee" reads back as "c0ffee"). VRAM may
    // be addressed in full or by offset from its start, and both forms report the full base.
    const struct {
        const char* name;
        std::string request;
        std::string reply;
    } cases[] = {
        {"ping", "{\"cmd\":\"ping\"}", "{\"ok\":true,\"who\":\"vantor_native\"}"},
        {"frame", "{\"cmd\":\"frame\"}", "{\"ok\":true,\"frame\":0}"},
        {"ewram record", "{\"cmd\":\"read_ewram\",\"addr\":33554432,\"len\":4}",
         "{\"ok\":true,\"base\":33554432,\"len\":4,\"data\":\"44454d4f\"}"},
        {"vram by address", "{\"cmd\":\"read_vram\",\"addr\":\"0x06000000\",\"len\":2}",
         "{\"ok\":true,\"base\":100663296,\"len\":2,\"data\":\"1234\"}"},
        {"vram by offset", "{\"cmd\":\"read_vram\",\"addr\":0,\"len\":2}",
         "{\"ok\":true,\"base\":100663296,\"len\":2,\"data\":\"1234\"}"},
        {"oam last byte", "{\"cmd\":\"read_oam\",\"addr\":0x070003FF,\"len\":1}",
         "{\"ok\":true,\"base\":117441535,\"len\":1,\"data\":\"5a\"}"},
        {"oam past end", "{\"cmd\":\"read_oam\",\"addr\":0x070003FF,\"len\":2}",
         "{\"ok\":false,\"error\":\"out of range\"}"},
        {"oam empty at end", "{\"cmd\":\"read_oam\",\"addr\":0x07000400,\"len\":0}",
         "{\"ok\":true,\"base\":117441536,\"len\":0,\"data\":\"\"}"},
        {"iwram mirror", "{\"cmd\":\"read_iwram\",\"addr\":0x03008000,\"len\":1}",
         "{\"ok\":false,\"error\":\"out of range\"}"},
        {"iwram last", "{\"cmd\":\"read_iwram\",\"addr\":0x03007FFF,\"len\":1}",
         "{\"ok\":true,\"base\":50364415,\"len\":1,\"data\":\"ee\"}"},
        {"read missing len", "{\"cmd\":\"read_pal\",\"addr\":0}", "{\"ok\":false,\"error\":\"missing addr/len\"}"},
        {"rom", "{\"cmd\":\"read_rom\",\"addr\":0x08000004,\"len\":1}",
         "{\"ok\":true,\"base\":134217732,\"len\":1,\"data\":\"aa\"}"},
        {"io whole block", "{\"cmd\":\"read_io\",\"addr\":0x04000400,\"len\":0}",
         "{\"ok\":true,\"base\":67109888,\"len\":0,\"data\":\"\"}"},
        {"io past end", "{\"cmd\":\"read_io\",\"addr\":0x04000001,\"len\":1024}", "{\"ok\":false,\"error\":\"out of range\"}"},
        {"write ewram", "{\"cmd\":\"write_mem\",\"addr\":0x02000010,\"hex\":\"c0FFee\"}",
         "{\"ok\":true,\"addr\":33554448,\"len\":3}"},
        {"read back", "{\"cmd\":\"read_ewram\",\"addr\":0x02000010,\"len\":3}",
         "{\"ok\":true,\"base\":33554448,\"len\":3,\"data\":\"c0ffee\"}"},
        {"write odd length", "{\"cmd\":\"write_mem\",\"addr\":0x02000000,\"hex\":\"abc\"}",
         "{\"ok\":false,\"error\":\"missing addr/hex\"}"},
        {"write non-hex pair", "{\"cmd\":\"write_mem\",\"addr\":0x02000000,\"hex\":\"11zz\"}",
         "{\"ok\":false,\"error\":\"missing addr/hex\"}"},
        {"write half-hex pair", "{\"cmd\":\"write_mem\",\"addr\":0x02000000,\"hex\":\"1g\"}",
         "{\"ok\":false,\"error\":\"missing addr/hex\"}"},
        {"write across regions", "{\"cmd\":\"write_mem\",\"addr\":0x050003FF,\"hex\":\"0102\"}",
         "{\"ok\":false,\"error\":\"address range is not RAM/palette/VRAM/OAM\"}"},
        {"write at offset 0", "{\"cmd\":\"write_mem\",\"addr\":0,\"hex\":\"01\"}",
         "{\"ok\":false,\"error\":\"address range is not RAM/palette/VRAM/OAM\"}"},
        {"write wraps", "{\"cmd\":\"write_mem\",\"addr\":0xFFFFFFFFFFFFFFFF,\"hex\":\"0102\"}",
         "{\"ok\":false,\"error\":\"address range is not RAM/palette/VRAM/OAM\"}"},
        {"ewram intact", "{\"cmd\":\"read_ewram\",\"addr\":0x02000000,\"len\":4}",
         "{\"ok\":true,\"base\":33554432,\"len\":4,\"data\":\"44454d4f\"}"},
        {"matrix", "{\"cmd\":\"matrix_state\"}",
         "{\"ok\":true,\"active\":false,\"command\":0,\"physical\":0,\"virtual\":0,\"size\":0,\"commands\":0,"
         "\"mappings\":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}"},
        {"registers", "{\"cmd\":\"registers\"}",
         "{\"ok\":true,\"r0\":0,\"r1\":17,\"r2\":34,\"r3\":51,\"r4\":68,\"r5\":85,\"r6\":102,\"r7\":119,\"r8\":136,"
         "\"r9\":153,\"r10\":170,\"r11\":187,\"r12\":204,\"r13\":221,\"r14\":238,\"r15\":134217984,\"cpsr\":1610612767}"},
        {"counters unwired", "{\"cmd\":\"counters\"}",
         "{\"ok\":true,\"steps\":0,\"irq_entries\":0,\"swi_entries\":0,\"halt_steps\":0,\"vblank_irqs_raised\":0,"
         "\"cycles_elapsed\":0,\"last_step_cycles\":0,\"sync_frames\":0}"},
        {"set_keyinput", "{\"cmd\":\"set_keyinput\",\"value\":0x3F7}", "{\"ok\":true}"},
        {"set_keyinput missing", "{\"cmd\":\"set_keyinput\"}", "{\"ok\":false,\"error\":\"missing value\"}"},
        {"set_break_pc wraps", "{\"cmd\":\"set_break_pc\",\"value\":4294967304}", "{\"ok\":true}"},
        {"symbol missing", "{\"cmd\":\"symbol\"}", "{\"ok\":false,\"error\":\"missing addr\"}"},
        {"continue unwired", "{\"cmd\":\"continue\"}", "{\"ok\":true,\"run\":\"running\"}"},
        {"resume unwired", "{\"cmd\":\"resume\"}", "{\"ok\":true,\"run\":\"running\"}"},
        {"pause unwired", "{\"cmd\":\"pause\"}", "{\"ok\":true,\"run\":\"paused\"}"},
        {"run_status unwired", "{\"cmd\":\"run_status\"}", "{\"ok\":false,\"error\":\"no run_status\"}"},
        {"misses unwired", "{\"cmd\":\"misses\"}", "{\"ok\":false,\"error\":\"misses_query callback not wired\"}"},
        {"step unwired", "{\"cmd\":\"step\"}", "{\"ok\":false,\"error\":\"step callback not wired\"}"},
        {"run_frames unwired", "{\"cmd\":\"run_frames\"}", "{\"ok\":false,\"error\":\"step callback not wired\"}"},
        {"runtime_trace unwired", "{\"cmd\":\"runtime_trace\"}", "{\"ok\":false,\"error\":\"runtime trace unavailable\"}"},
        {"cyc_anchor without pc", "{\"cmd\":\"cyc_anchor\"}", "{\"ok\":false,\"error\":\"missing pc\"}"},
        {"cyc_anchor off", "{\"cmd\":\"cyc_anchor\",\"pc\":0x08000000}",
         "{\"ok\":true,\"pc\":134217728,\"armed\":0,\"fp_count\":0,\"count\":0,\"cyc\":[]}"},
        {"irq_cap count 0", "{\"cmd\":\"irq_cap\",\"count\":0}", "{\"ok\":true,\"total\":0,\"count\":0,\"entries\":[]}"},
        {"mmio_cap off", "{\"cmd\":\"mmio_cap\",\"start\":5}",
         "{\"ok\":true,\"enabled\":false,\"total\":0,\"oldest\":0,\"first\":5,\"count\":0,\"entries\":[]}"},
        {"savestate_save", "{\"cmd\":\"savestate_save\",\"path\":\"a.state\"}", "{\"ok\":true,\"saved\":\"a.state\"}"},
        {"savestate_save escapes", "{\"cmd\":\"savestate_save\",\"path\":\"q\\\"\\\\\\t.st\"}",
         "{\"ok\":true,\"saved\":\"q\\\"\\\\t.st\"}"},
        {"savestate_save empty", "{\"cmd\":\"savestate_save\",\"path\":\"\"}", "{\"ok\":false,\"error\":\"missing path\"}"},
        {"savestate_load", "{\"cmd\":\"savestate_load\",\"path\":\"a.state\"}", "{\"ok\":true,\"pc\":134217984,\"frame\":0}"},
        {"savestate_load failure", "{\"cmd\":\"savestate_load\",\"path\":\"none.state\"}",
         "{\"ok\":false,\"error\":\"no such state\"}"},
        {"fp_save", "{\"cmd\":\"fp_save\",\"path\":\"sub/fp.bin\"}", "{\"ok\":true,\"count\":3}"},
        {"fp_save missing path", "{\"cmd\":\"fp_save\"}", "{\"ok\":false,\"error\":\"missing path\"}"},
        {"quit", "{\"cmd\":\"quit\"}", "{\"ok\":true,\"bye\":true}"},
    };
    for (const auto& k : cases) EXPECT_EQ(c.request(k.request), k.reply) << k.name;
    // The low ten bits hold the keys; 0x3F7 is all of them set except bit 3.
    EXPECT_EQ(m.bus->io.host_key_mask & 0x3FF, 0x3F7);
    // The request sent 4294967304, which is 2^32 + 8; only the low 32 bits are kept.
    EXPECT_EQ(g_runtime_break_pc, 8u);
    // The break address is global and would otherwise stay set for the tests that follow.
    g_runtime_break_pc = 0;
    runtime_refresh_fast_paths();
    b.rom = nullptr;
    b.rom_size = 0;
}

// The first register values differ from the ones used for drawing, so the ppu_state reply must be
// fetched before the registers are changed for the screenshot.
TEST_F(Commands, PpuStateAndScreenshot) {
    m.bus->io.set_reg16(0x20, 0xFF00);
    m.bus->io.set_reg16(0x28, 0x5678);
    m.bus->io.set_reg16(0x2A, 0x0123);
    // Mode 3 with bit 10 (background 2 on) gives 3 + 1024 = 1027, the dispcnt value expected
    // below.
    m.bus->io.set_reg16(0, 3 | (1 << 10));
    ServerThread s(ctx);
    Client c(s.port());
    const std::string ppu = c.request("{\"cmd\":\"ppu_state\"}");
    // Mode 3, background 2 unscaled, with the first pixel pure red (15-bit colour 0x001F).
    m.bus->io.set_reg16(0x20, 0x100);
    // 0x100 is 1.0 in the 8.8 fixed-point format of the scaling registers; together with the zero
    // origin, screen pixel 0 shows bitmap pixel 0.
    m.bus->io.set_reg16(0x26, 0x100);
    m.bus->io.set_reg16(0x28, 0);
    m.bus->io.set_reg16(0x2A, 0);
    m.bus->vram[0] = 0x1F;
    EXPECT_NE(ppu.find("{\"ok\":true,\"frame\":0,\"dispcnt\":1027,"), std::string::npos) << ppu;
    // Reported as the raw 16 bits: 0xFF00 reads as 65280, not as -256.
    EXPECT_NE(ppu.find(",\"bg2pa\":65280,"), std::string::npos) << ppu;
    // The two halves are joined, high half first: 0x01235678 is 19093112.
    EXPECT_NE(ppu.find(",\"bg2x\":19093112,"), std::string::npos) << ppu;
    EXPECT_NE(ppu.find(",\"bldy\":0}"), std::string::npos) << ppu;
    const std::string shot = c.request("{\"cmd\":\"screenshot\"}");
    // 240 * 160 pixels with 3 colour bytes each, two hex digits a byte, make 230400 characters.
    ASSERT_EQ(shot.size(), std::string("{\"ok\":true,\"w\":240,\"h\":160,\"data\":\"\"}").size() + 230400);
    const std::string head = "{\"ok\":true,\"w\":240,\"h\":160,\"data\":\"";
    // Twelve digits cover two pixels: the red one and a black neighbour.
    EXPECT_EQ(shot.substr(0, head.size() + 12), head + "ff0000000000") << "the rendered frame, not an empty present copy";
    const std::string pres = c.request("{\"cmd\":\"presentation_screenshot\"}");
    EXPECT_EQ(pres.rfind("{\"ok\":true,\"w\":240,\"h\":160,\"scale\":1,\"affine_lines\":0,\"samples\":0,\"data\":\"ff0000", 0),
              0u);
    // Works on a copy and skips the socket, so the context of the running server keeps its picture
    // unit.
    TcpDebugContext no_ppu = ctx;
    no_ppu.ppu = nullptr;
    std::string reply;
    tcp_dispatch_line(no_ppu, "{\"cmd\":\"ppu_state\"}", &reply);
    EXPECT_EQ(reply, "{\"ok\":false,\"error\":\"ppu unavailable\"}");
}

// Replies a and b differ only by one clock tick, b and c only by one flipped bit in EWRAM. The
// comparisons below thus show which member each change reaches, and which it must leave alone.
TEST_F(Commands, StateHashFollowsMemoryAndClock) {
    std::string a, b, c;
    tcp_dispatch_line(ctx, "{\"cmd\":\"state_hash\"}", &a);
    g_runtime_clock += 1;
    tcp_dispatch_line(ctx, "{\"cmd\":\"state_hash\"}", &b);
    m.bus->ewram[100] ^= 1;
    tcp_dispatch_line(ctx, "{\"cmd\":\"state_hash\"}", &c);
    // Cuts the 16 hex digits out of a "name":"value" pair. The offset of length + 4 skips the name
    // with its two quotes, the colon and the opening quote. A missing name gives an empty string.
    auto member = [](const std::string& r, const char* k) {
        const size_t at = r.find(std::string("\"") + k + "\":\"");
        return at == std::string::npos ? std::string() : r.substr(at + std::strlen(k) + 4, 16);
    };
    EXPECT_EQ(member(a, "ewram"), member(b, "ewram"));
    EXPECT_NE(member(a, "hash"), member(b, "hash")) << "the clock is part of the hash";
    EXPECT_NE(member(b, "ewram"), member(c, "ewram"));
    EXPECT_EQ(member(b, "vram"), member(c, "vram"));
    // Worked by hand: FNV-1a with this basis over 1,024 zero bytes is basis * prime^1024 mod 2^64.
    uint64_t h = 0x14650FB0739D0383ull;
    // XOR with a zero byte changes nothing, so each step is reduced to the multiplication.
    for (int i = 0; i < 1024; ++i) h *= 0x100000001B3ull;
    // Sixteen hex digits and the terminating NUL.
    char want[17];
    std::snprintf(want, sizeof want, "%016llx", (unsigned long long)h);
    EXPECT_EQ(member(a, "oam"), want);
    // Every region, and the combination with the clock, against a plain byte-by-byte FNV-1a.
    auto fnv = [](const uint8_t* p, size_t n, uint64_t h = 0x14650FB0739D0383ull) {
        // The byte is mixed in before the multiplication; the other way round would be FNV-1 and
        // give other hashes.
        for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
        return h;
    };
    // Scatters varied values over the whole region (index 977 gets 6839 mod 256 = 183), so a hash
    // that skipped or reordered bytes would not match.
    for (size_t i = 0; i < sizeof m.bus->ewram; i += 977) m.bus->ewram[i] = uint8_t(i * 7);
    for (size_t i = 0; i < sizeof m.bus->vram; i += 331) m.bus->vram[i] = uint8_t(i * 3);
    m.bus->iwram[5] = 9;
    m.bus->palette[7] = 1;
    std::string d;
    tcp_dispatch_line(ctx, "{\"cmd\":\"state_hash\"}", &d);
    const gba::GbaBus& g = *m.bus;
    // The order is part of the result: the combined hash runs over these six values in this
    // sequence, with the clock last.
    const uint64_t parts[6] = {fnv(g.iwram, sizeof g.iwram), fnv(g.ewram, sizeof g.ewram), fnv(g.vram, sizeof g.vram),
                               fnv(g.palette, sizeof g.palette), fnv(g.oam, sizeof g.oam), g_runtime_clock};
    // Parallel to the first five parts; the reply calls the palette "pal".
    const char* names[5] = {"iwram", "ewram", "vram", "pal", "oam"};
    for (int i = 0; i < 5; ++i) {
        std::snprintf(want, sizeof want, "%016llx", (unsigned long long)parts[i]);
        EXPECT_EQ(member(d, names[i]), want) << names[i];
    }
    uint8_t bytes[48];
    // Lays each value out with its low byte first, six times 8 bytes, by shifting, so the expected
    // hash doesn't depend on the byte order of the host.
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 8; ++k) bytes[8 * i + k] = uint8_t(parts[i] >> (8 * k));
    std::snprintf(want, sizeof want, "%016llx", (unsigned long long)fnv(bytes, 48));
    EXPECT_EQ(member(d, "hash"), want);
}

// Each refused path goes through all three file commands, because each of them must hold to the
// same folder rule. The checks on `outside` and `saved` then show that no callback wrote anything.
TEST_F(Commands, FilePathsStayInTheStateFolder) {
    fs::create_symlink(outside, state / "link_out");
    // The target doesn't exist, so a check that only resolved existing files could miss it;
    // opening this link for writing would create the file outside.
    fs::create_symlink(outside / "target.state", state / "file_out");
    ServerThread s(ctx);
    Client c(s.port());
    // Covers parent steps, an absolute path, a climb that starts in a valid subfolder, both links,
    // a missing parent folder, a folder in place of a file, and an empty path.
    const std::string refused[] = {
        "../outside/x.state", (outside / "x.state").string(), "sub/../../outside/x.state", "link_out/x.state",
        "file_out", "missing_folder/x.state", "sub", "",
    };
    for (const std::string& p : refused) {
        for (const char* cmd : {"savestate_save", "savestate_load", "fp_save"}) {
            // The path is pasted in without JSON escaping, which works because none of these
            // contains a quote or a backslash.
            const std::string r = c.request(std::string("{\"cmd\":\"") + cmd + "\",\"path\":\"" + p + "\"}");
            // Only the start is compared, since the message differs with the reason for the
            // refusal.
            EXPECT_EQ(r.rfind("{\"ok\":false,\"error\":\"", 0), 0u) << cmd << " " << p << " -> " << r;
        }
    }
    EXPECT_TRUE(fs::is_empty(outside)) << "nothing is created outside the state folder";
    EXPECT_TRUE(saved.empty());
    // An absolute path is accepted as long as it leads into the state folder.
    EXPECT_EQ(c.request("{\"cmd\":\"savestate_save\",\"path\":\"" + (state / "sub" / "in.state").string() + "\"}")
                  .rfind("{\"ok\":true", 0),
              0u);
    ASSERT_EQ(saved.size(), 1u);
    // The callback receives the resolved path. The temporary folder may itself be reached through
    // a link, so the expectation is built from the canonical form as well.
    EXPECT_EQ(saved[0], (fs::canonical(state) / "sub" / "in.state").string());
    // A refused path names the path in its reply.
    EXPECT_EQ(c.request("{\"cmd\":\"savestate_save\",\"path\":\"../x\"}"),
              "{\"ok\":false,\"error\":\"path outside the state folder: ../x\"}");
}

// A failing callback must turn into an error reply even though it also sets a count. The message
// joins the command, the resolved path and the callback's own text.
TEST_F(Commands, FpSaveFailureIsAnError) {
    ctx.fp_save = [](const std::string&, uint32_t* count, std::string* err) {
        *count = 0;
        *err = "Permission denied";
        return false;
    };
    std::string reply;
    tcp_dispatch_line(ctx, "{\"cmd\":\"fp_save\",\"path\":\"fp.bin\"}", &reply);
    EXPECT_EQ(reply, "{\"ok\":false,\"error\":\"fp_save " + (fs::canonical(state) / "fp.bin").string() +
                         ": Permission denied\"}");
}

TEST_F(Commands, NotWiredReplies) {
    // Nothing is wired at all: no bus, picture unit, registers or callbacks. A command that used
    // one without checking would crash here instead of replying.
    TcpDebugContext empty;
    const struct {
        const char* request;
        const char* reply;
    } cases[] = {
        {"{\"cmd\":\"step_inst\"}", "{\"ok\":false,\"error\":\"step_inst callback not wired\"}"},
        {"{\"cmd\":\"savestate_save\",\"path\":\"x\"}", "{\"ok\":false,\"error\":\"savestate_save callback not wired\"}"},
        {"{\"cmd\":\"savestate_load\",\"path\":\"x\"}", "{\"ok\":false,\"error\":\"savestate_load callback not wired\"}"},
        {"{\"cmd\":\"fp_save\",\"path\":\"x\"}",
         "{\"ok\":false,\"error\":\"fp_save callback not wired (insn fingerprinting unavailable)\"}"},
        {"{\"cmd\":\"registers\"}", "{\"ok\":false,\"error\":\"cpu unavailable\"}"},
        {"{\"cmd\":\"read_ewram\",\"addr\":0,\"len\":1}", "{\"ok\":false,\"error\":\"bus unavailable\"}"},
        {"{\"cmd\":\"read_rom\",\"addr\":0,\"len\":1}", "{\"ok\":false,\"error\":\"ROM unavailable\"}"},
        {"{\"cmd\":\"audio_cap\"}", "{\"ok\":false,\"error\":\"bus unavailable\"}"},
        {"{\"cmd\":\"audio_state\"}", "{\"ok\":false,\"error\":\"bus unavailable\"}"},
        {"{\"cmd\":\"audio_trace\"}", "{\"ok\":false,\"error\":\"bus unavailable\"}"},
        {"{\"cmd\":\"audio_samples\"}", "{\"ok\":false,\"error\":\"bus unavailable\"}"},
        {"{\"cmd\":\"screenshot\"}", "{\"ok\":false,\"error\":\"ppu unavailable\"}"},
        {"{\"cmd\":\"state_hash\"}", "{\"ok\":false,\"error\":\"bus unavailable\"}"},
        {"{\"cmd\":\"run_frames\",\"n\":1}", "{\"ok\":false,\"error\":\"step callback not wired\"}"},
    };
    for (const auto& k : cases) {
        std::string reply;
        tcp_dispatch_line(empty, k.request, &reply);
        EXPECT_EQ(reply, k.reply) << k.request;
    }
}

// The frame counter runs on from row to row, while the call count starts again for each. After the
// row that runs three frames the counter is at 3; in the next one the first step succeeds at 4 and
// the second fails at 5. That makes one completed frame, two calls and frame 5 in the reply.
TEST_F(Commands, RunFramesCountsSteps) {
    int calls = 0;
    uint64_t frames = 0;
    // With this wired, the "frame" member of the replies comes from the test's counter.
    ctx.sync_frames = &frames;
    ctx.step = [&] {
        ++calls;
        ++frames;
        return frames < 5;  // the fifth step fails
    };
    // The refused requests (no n, or n above 1,000,000) must not step at all, hence their 0 calls;
    // n of 0 is valid and does nothing.
    const struct {
        const char* request;
        const char* reply;
        int calls;
    } cases[] = {
        {"{\"cmd\":\"run_frames\",\"n\":0}", "{\"ok\":true,\"frames\":0,\"frame\":0}", 0},
        {"{\"cmd\":\"run_frames\"}", "{\"ok\":false,\"error\":\"missing n\"}", 0},
        {"{\"cmd\":\"run_frames\",\"n\":1000001}", "{\"ok\":false,\"error\":\"n too large\"}", 0},
        {"{\"cmd\":\"run_frames\",\"n\":3,\"keyinput\":0x3F7}", "{\"ok\":true,\"frames\":3,\"frame\":3}", 3},
        {"{\"cmd\":\"run_frames\",\"n\":3}", "{\"ok\":false,\"frames\":1,\"frame\":5}", 2},
        {"{\"cmd\":\"step\"}", "{\"ok\":false,\"frame\":6}", 1},
    };
    for (const auto& k : cases) {
        // Reset so that each row checks only its own steps.
        calls = 0;
        std::string reply;
        tcp_dispatch_line(ctx, k.request, &reply);
        EXPECT_EQ(reply, k.reply) << k.request;
        EXPECT_EQ(calls, k.calls) << k.request;
    }
    EXPECT_EQ(m.bus->io.host_key_mask & 0x3FF, 0x3F7) << "the mask stays after run_frames";
}

TEST_F(Commands, AudioSamplesDrainsOnce) {
    for (int i = 0; i < 8; ++i) runtime_tick(1024);  // a few mixing ticks of silence
    std::string a, b;
    // A count of 0 takes nothing, so the samples are still there for the next request.
    tcp_dispatch_line(ctx, "{\"cmd\":\"audio_samples\",\"count\":0}", &a);
    // Both searches must hit the same place, which means the count is exactly 0; the comma in the
    // pattern rules out a longer number.
    EXPECT_EQ(a.find("\"count\":0,"), a.find("\"count\""));
    EXPECT_NE(a.find("\"data\":\"\"}"), std::string::npos) << a;
    tcp_dispatch_line(ctx, "{\"cmd\":\"audio_samples\"}", &a);
    tcp_dispatch_line(ctx, "{\"cmd\":\"audio_samples\"}", &b);
    EXPECT_EQ(a.rfind("{\"ok\":true,\"rate\":32768,\"count\":", 0), 0u) << a;
    // The inverse check: the two positions differ when the count is anything but 0.
    EXPECT_NE(a.find("\"count\":0,"), a.find("\"count\":")) << "the first drain returns the ticks' samples: " << a;
    EXPECT_NE(b.find("\"count\":0,"), std::string::npos) << "the second finds them gone: " << b;
}

// A hook that returns true has given the final reply. One that returns false leaves the line to
// the built-in commands, as the ping shows.
TEST_F(Commands, HookSeesEveryLineFirst) {
    ctx.command_hook = [](const std::string& line, std::string* reply) {
        if (line.find("\"touch_") == std::string::npos) return false;
        *reply = "{\"ok\":true,\"touch\":1}";
        return true;
    };
    std::string reply;
    tcp_dispatch_line(ctx, "{\"cmd\":\"touch_tap\",\"x\":1}", &reply);
    EXPECT_EQ(reply, "{\"ok\":true,\"touch\":1}");
    tcp_dispatch_line(ctx, "{\"cmd\":\"ping\"}", &reply);
    EXPECT_EQ(reply, "{\"ok\":true,\"who\":\"vantor_native\"}");
}

}  // namespace

namespace {

// The name must appear in quotes, and a line whose cmd the dispatcher answers itself (ping,
// savestate_save) is left alone even if the word occurs elsewhere in it. touch_tap isn't such a
// command, so that line is taken.
TEST(ModCheatsHook, WhichLinesItTakesAndWhatItSays) {
    const struct {
        const char* line;
        bool takes;
    } lines[] = {
        {"{\"cmd\":\"mod_cheats\"}", true},
        {"{\"x\":\"mod_cheats\"}", true},
        {"{\"cmd\":\"savestate_save\",\"path\":\"\\\"mod_cheats\\\"\",\"n\":\"mod_cheats\"}", false},
        {"{\"cmd\":\"ping\",\"note\":\"mod_cheats\"}", false},
        {"{\"cmd\":\"touch_tap\",\"k\":\"mod_cheats\"}", true},
        {"mod_cheats", false},
    };
    for (const auto& l : lines) EXPECT_EQ(tcp_line_wants_mod_cheats(l.line), l.takes) << l.line;
    // While inactive the list stays empty although a name was passed, but the frame count is still
    // reported.
    EXPECT_EQ(tcp_mod_cheats_reply(false, 7, {"a"}), "{\"ok\":true,\"active\":false,\"frames_applied\":7,\"cheats\":[]}");
    // Names are escaped as JSON strings, so a quote or a backslash in one can't break the reply.
    EXPECT_EQ(tcp_mod_cheats_reply(true, 2, {"inf \"hp\"", "x\\y"}),
              "{\"ok\":true,\"active\":true,\"frames_applied\":2,\"cheats\":[\"inf \\\"hp\\\"\",\"x\\\\y\"]}");
}

}  // namespace

#include "debug/sound_services.h"

namespace {

// The sound commands on a sound unit just after reset. Where this build's sound unit lacks a
// service, the command must say so instead of answering with values it does not have.
template <class Apu>
void check_sound_commands_after_reset(const TcpDebugContext& ctx) {
    std::string reply;
    tcp_dispatch_line(ctx, "{\"cmd\":\"audio_state\"}", &reply);
    // The branch is chosen at compile time from what Apu offers, so one test serves builds with
    // and without the service. The 512 cycles per sample are the console's 16,777,216 Hz clock
    // divided by 32,768.
    if constexpr (tcp_sound::HasMixerState<Apu>) {
        EXPECT_EQ(reply.rfind("{\"ok\":true,\"rate\":32768,\"samples_generated\":0,\"soundbias\":512,\"cycles_per_sample\":512,"
                              "\"samples_per_event\":2,\"cycle_accumulator\":1024,\"cycles_until_event\":1,"
                              "\"fifo_a\":{\"write\":0,\"read\":0,\"count\":0,\"shift_word\":0,\"bytes_remaining\":0,"
                              "\"samples\":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]},",
                              0),
                  0u)
            << reply;
        EXPECT_NE(reply.find(",\"dma1\":{\"next_source\":0,\"next_dest\":0,\"runs\":0,\"words\":0},\"dma2\":{"), std::string::npos)
            << reply;
    } else {
        EXPECT_EQ(reply, "{\"ok\":false,\"error\":\"audio_state unavailable: this sound unit keeps no mixer timing or FIFO "
                         "slot state\"}");
    }
    // A count of 0 gives the full shape of the reply with empty channel data, so it can be
    // compared exactly.
    tcp_dispatch_line(ctx, "{\"cmd\":\"audio_cap\",\"count\":0}", &reply);
    if constexpr (tcp_sound::HasSampleHistory<Apu>) {
        EXPECT_EQ(reply, "{\"ok\":true,\"rate\":32768,\"count\":0,\"first\":0,\"head\":0,\"oldest\":0,\"mixed\":\"\",\"ch1\":\"\","
                         "\"ch2\":\"\",\"ch3\":\"\",\"ch4\":\"\",\"direct_a\":\"\",\"direct_b\":\"\"}");
    } else {
        EXPECT_EQ(reply, "{\"ok\":false,\"error\":\"audio_cap unavailable: this sound unit keeps no per-sample history\"}");
    }
    tcp_dispatch_line(ctx, "{\"cmd\":\"audio_trace\"}", &reply);
    if constexpr (tcp_sound::HasFifoTrace<Apu>) {
        // This call compiles only where the trace exists; in a template the discarded branch is
        // not instantiated. With the trace switched on, the entries are not compared.
        if (!Apu::fifo_trace_enabled()) {
            EXPECT_EQ(reply, "{\"ok\":true,\"enabled\":false,\"entries\":[]}");
        }
    } else {
        EXPECT_EQ(reply, "{\"ok\":false,\"error\":\"audio_trace unavailable: this sound unit keeps no FIFO trace\"}");
    }
    tcp_dispatch_line(ctx, "{\"cmd\":\"m4a_dump\"}", &reply);
    // Checks just the form of the reply, a single line that starts like the others.
    EXPECT_EQ(reply.rfind("{\"ok\":", 0), 0u) << reply;
    EXPECT_EQ(reply.find('\n'), std::string::npos);
    tcp_dispatch_line(ctx, "{\"cmd\":\"m4a_detect\"}", &reply);
#if __has_include("gba/audio/mp2k_shadow.h")
    EXPECT_EQ(reply, "{\"ok\":true,\"sigs\":[]}") << "no cartridge image: no candidate";
#else
    EXPECT_EQ(reply, "{\"ok\":false,\"error\":\"m4a_detect unavailable: the sound driver scan is not part of this build\"}");
#endif
}

// Passing the type as a template argument is what lets the constexpr branches drop code that this
// sound unit doesn't support.
TEST_F(Commands, SoundCommandsRightAfterReset) { check_sound_commands_after_reset<gba::GbaApu>(ctx); }

// Wired but switched off is a success with "enabled" false, unlike the "unavailable" error given
// when the callback is missing.
TEST_F(Commands, RuntimeTraceSwitchedOff) {
    ctx.runtime_trace = [](RuntimeTraceEvent* out, uint32_t n) { return runtime_trace_copy(out, n); };
    const uint32_t was = g_runtime_trace;
    g_runtime_trace = 0;
    std::string reply;
    tcp_dispatch_line(ctx, "{\"cmd\":\"runtime_trace\",\"max\":5,\"count\":9}", &reply);
    // Put back before the comparison, so the global switch is restored whatever the reply was.
    g_runtime_trace = was;
    EXPECT_EQ(reply, "{\"ok\":true,\"enabled\":false,\"count\":0,\"entries\":[]}");
}

}  // namespace

namespace {

TEST_F(Commands, StepInstSymbolAndCountersReplies) {
    // All values differ, so a counter reported under the wrong name would show.
    uint64_t frames = 5, cycles = 1234, steps = 9, irqs = 3, halts = 2;
    uint32_t last = 77;
    ctx.sync_frames = &frames;
    ctx.cycles_elapsed = &cycles;
    ctx.last_step_cycles = &last;
    ctx.steps = &steps;
    ctx.irq_entries = &irqs;
    ctx.halt_steps = &halts;
    // Counts a step but leaves frames and cycles alone; the counters row after it therefore
    // expects 10 steps and otherwise the starting values.
    ctx.step_inst = [&] {
        ++steps;
        return true;
    };
    // swi_entries is left unwired and reads as 0. The symbol address 0x108000000 is echoed with
    // all its bits as 4429185024, not cut to 32 as the break address is. The frame command answers
    // 5 from sync_frames.
    const struct {
        const char* request;
        const char* reply;
    } cases[] = {
        {"{\"cmd\":\"step_inst\"}",
         "{\"ok\":true,\"pc\":134217984,\"frame\":5,\"cycles\":77,\"cycles_elapsed\":1234,\"r0\":0,\"r1\":17,\"r2\":34,"
         "\"r3\":51,\"r4\":68,\"r5\":85,\"r6\":102,\"r7\":119,\"r8\":136,\"r9\":153,\"r10\":170,\"r11\":187,\"r12\":204,"
         "\"r13\":221,\"r14\":238,\"cpsr\":1610612767}"},
        {"{\"cmd\":\"counters\"}",
         "{\"ok\":true,\"steps\":10,\"irq_entries\":3,\"swi_entries\":0,\"halt_steps\":2,\"vblank_irqs_raised\":0,"
         "\"cycles_elapsed\":1234,\"last_step_cycles\":77,\"sync_frames\":5}"},
        // No routine names are registered in this test program: the no-symbol form.
        {"{\"cmd\":\"symbol\",\"addr\":\"0x108000000\"}",
         "{\"ok\":true,\"addr\":4429185024,\"name\":null,\"offset\":0,\"data_name\":null,\"data_offset\":0}"},
        {"{\"cmd\":\"frame\"}", "{\"ok\":true,\"frame\":5}"},
    };
    for (const auto& k : cases) {
        std::string reply;
        tcp_dispatch_line(ctx, k.request, &reply);
        EXPECT_EQ(reply, k.reply) << k.request;
    }
}

}  // namespace

namespace {

// Covers the moment after the resolution was raised but before anything was drawn at it: the reply
// reports scale 2 with no affine lines or samples, and still carries a picture of 240 by 160.
TEST_F(Commands, PresentationScreenshotWithAHighResolutionFrameNotYetDrawn) {
    std::string error;
    ASSERT_TRUE(m.ppu->set_internal_resolution(2, nullptr, &error)) << error;
    // The case depends on the high-resolution frame being there; without it the test would only
    // repeat the plain screenshot.
    ASSERT_TRUE(m.ppu->hd_frame);
    std::string reply;
    tcp_dispatch_line(ctx, "{\"cmd\":\"presentation_screenshot\"}", &reply);
    EXPECT_EQ(reply.rfind("{\"ok\":true,\"w\":240,\"h\":160,\"scale\":2,\"affine_lines\":0,\"samples\":0,\"data\":\"", 0), 0u)
        << reply.substr(0, 120);
    // The same 230400 digits as at scale 1: the scale doesn't enlarge the data.
    EXPECT_EQ(reply.size(), std::string("{\"ok\":true,\"w\":240,\"h\":160,\"scale\":2,\"affine_lines\":0,\"samples\":0,\"data\":\"\"}").size() +
                                230400);
}

}  // namespace

#include "debug/command_hook.h"

namespace {

// Returns 0 for a line that isn't its own and 1 once it has replied. The reply is written in two
// pieces with explicit lengths (11 and 7 characters), so the caller has to append them:
// {"ok":true,"hp":7}.
int game_hook(const char* line, void (*write)(void*, const char*, size_t), void* ctx) {
    if (std::strstr(line, "\"boss_hp\"") == nullptr) return 0;
    write(ctx, "{\"ok\":true,", 11);
    write(ctx, "\"hp\":7}", 7);
    return 1;
}

TEST_F(Commands, CommandHookAnswersTouchModCheatsAndTheGamesCommands) {
    ctx.command_hook = tcp_command_hook(game_hook);
    // One hook serves three kinds of command and lets ping through. An unknown touch_ command is
    // refused by the hook itself, with its own message, instead of falling through to the general
    // "unknown command".
    const struct {
        const char* request;
        const char* reply;
    } cases[] = {
        {"{\"cmd\":\"mod_cheats\"}", "{\"ok\":true,\"active\":false,\"frames_applied\":0,\"cheats\":[]}"},
        {"{\"cmd\":\"boss_hp\"}", "{\"ok\":true,\"hp\":7}"},
        {"{\"cmd\":\"ping\",\"x\":\"mod_cheats\"}", "{\"ok\":true,\"who\":\"vantor_native\"}"},
        {"{\"cmd\":\"touch_tap\"}", "{\"ok\":true,\"queued_steps\":2}"},
        {"{\"cmd\":\"touch_nothing\"}", "{\"ok\":false,\"error\":\"unknown touch command\"}"},
    };
    for (const auto& k : cases) {
        std::string reply;
        tcp_dispatch_line(ctx, k.request, &reply);
        EXPECT_EQ(reply, k.reply) << k.request;
    }
    // Without a game hook the same boss_hp line is claimed by nobody and ends in the dispatcher's
    // general error.
    ctx.command_hook = tcp_command_hook(nullptr);
    std::string reply;
    tcp_dispatch_line(ctx, "{\"cmd\":\"boss_hp\"}", &reply);
    EXPECT_EQ(reply, "{\"ok\":false,\"error\":\"unknown command\"}");
}

}  // namespace

namespace {

TEST_F(Commands, ModCheatsReportsTheRunsCheats) {
    // The second argument supplies the state of the cheats when asked; without it, as in the test
    // before, mod_cheats reports inactive with an empty list.
    ctx.command_hook = tcp_command_hook(nullptr, [] {
        ModCheatsState s;
        s.active = true;
        s.frames_applied = 42;
        s.names = {"infinite \"hp\""};
        return s;
    });
    std::string reply;
    tcp_dispatch_line(ctx, "{\"cmd\":\"mod_cheats\"}", &reply);
    EXPECT_EQ(reply, "{\"ok\":true,\"active\":true,\"frames_applied\":42,\"cheats\":[\"infinite \\\"hp\\\"\"]}");
}

}  // namespace
