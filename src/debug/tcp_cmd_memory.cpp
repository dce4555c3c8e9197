// Memory, I/O and video-register commands: straight reads and writes of the bus's arrays.
#include <cstring>
#include <vector>

#include "debug/tcp_commands.h"
#include "debug/tcp_protocol.h"
#include "gba/core/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/runtime.h"

namespace {

using ull = unsigned long long;

// One writable stretch of the address space: where it starts for the client, the bus array behind
// it, and its length. The bytes pointer is borrowed from the bus, so a Region must not outlive it.
struct Region {
    uint32_t base;
    uint8_t* bytes;
    uint64_t size;
};

// Gives 0 to 15 for a digit of either case and -1 for any other character, so callers must test
// the sign before they shift or combine the result.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// The h parameter lets a caller continue a chain begun elsewhere: hashing a prefix and passing its
// result in gives the same value as hashing the whole run at once. An empty run returns h
// unchanged.
uint64_t fnv1a(const uint8_t* p, size_t n, uint64_t h = kFnvBasis) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * kFnvPrime;
    return h;
}

// The five region hashes. Each hash is one serial chain of multiplies, so the EWRAM chain (the
// longest) runs interleaved with the other four in turn, which keeps the multiplier busy with
// two independent chains instead of one.
void hash_regions(const gba::GbaBus& b, uint64_t out[5]) {
    struct Span {
        const uint8_t* p;
        size_t n;
        int slot;
    };
    // The last number of each entry is its slot in out, which fixes the order the caller reads:
    // IWRAM 0, EWRAM 1, VRAM 2, palette 3, OAM 4. Slot 1 is absent here because EWRAM is filled in
    // at the end.
    const Span others[] = {{b.iwram, sizeof b.iwram, 0}, {b.vram, sizeof b.vram, 2}, {b.palette, sizeof b.palette, 3},
                           {b.oam, sizeof b.oam, 4}};
    const uint8_t* e = b.ewram;
    // This index carries on across all four spans and is never reset, so each EWRAM byte enters
    // the chain once and in order. It has no bound check of its own, so EWRAM must be at least as
    // long as the other four together.
    size_t ei = 0;
    uint64_t he = kFnvBasis;
    for (const Span& s : others) {
        uint64_t h = kFnvBasis;
        for (size_t i = 0; i < s.n; ++i) {
            h = (h ^ s.p[i]) * kFnvPrime;
            he = (he ^ e[ei++]) * kFnvPrime;
        }
        out[s.slot] = h;
    }
    // Finishes the EWRAM chain from where the interleaved loop left it. The result equals a plain
    // fnv1a over the whole array, so reordering the spans would change the speed at most, not the
    // hash.
    out[1] = fnv1a(e + ei, sizeof b.ewram - ei, he);
}

// Takes a picker function instead of a pointer because the array can only be named once the bus is
// known to exist; the null check therefore comes before pick is called.
void region_command(const TcpDebugContext& ctx, std::string_view line, std::string* reply, uint8_t* (*pick)(gba::GbaBus&),
                    uint64_t size, uint32_t base) {
    if (!ctx.bus) return tcp_error_reply(reply, "bus unavailable");
    tcp_read_region(pick(*ctx.bus), size, line, reply, base);
}

}  // namespace

// Shared by the region commands. The address may be absolute or an offset into the region: with
// base 0x03000000, both 0x03000010 and 0x10 read from offset 0x10, and the reply gives the
// absolute base 50331664 for both.
void tcp_read_region(const uint8_t* region, uint64_t size, std::string_view line, std::string* reply, uint32_t base) {
    uint64_t addr = 0, len = 0;
    if (!tcp_json_get_u64(line, "\"addr\"", &addr) || !tcp_json_get_u64(line, "\"len\"", &len))
        return tcp_error_reply(reply, "missing addr/len");
    const uint64_t offset = addr >= base ? addr - base : addr;
    // Offset and length are each compared with size before they are added, so a huge value is
    // refused before the sum could wrap round to a small one. A length of 0 at offset equal to
    // size passes and gives empty data.
    if (offset > size || len > size || offset + len > size) return tcp_error_reply(reply, "out of range");
    reply->clear();
    // Hex takes two characters per byte, and the 64 is room for the JSON around it, which spares
    // regrowing the string on large reads.
    reply->reserve(64 + 2 * len);
    tcp_appendf(reply, "{\"ok\":true,\"base\":%u,\"len\":%llu,\"data\":", uint32_t(offset + base), ull(len));
    tcp_hex_encode(reply, region + offset, size_t(len));
    reply->push_back('}');
}

// Differs from tcp_read_region in that each byte is fetched through io.read8 rather than copied
// from an array, so the client gets the value the register read gives. The window is 1024 bytes,
// addressed from 0x04000000 or from 0.
void tcp_read_io(gba::GbaBus& bus, std::string_view line, std::string* reply) {
    uint64_t addr = 0, len = 0;
    if (!tcp_json_get_u64(line, "\"addr\"", &addr) || !tcp_json_get_u64(line, "\"len\"", &len))
        return tcp_error_reply(reply, "missing addr/len");
    const uint64_t offset = addr > 0x03FFFFFF ? addr - 0x04000000 : addr;
    if (offset > 1024 || len > 1024 || offset + len > 1024) return tcp_error_reply(reply, "out of range");
    std::vector<uint8_t> bytes(static_cast<size_t>(len));
    // The bytes are read one at a time in rising address order, after the range check, so a
    // refused request touches no register.
    for (uint64_t i = 0; i < len; ++i) bytes[size_t(i)] = bus.io.read8(uint32_t(offset + i));
    reply->clear();
    tcp_appendf(reply, "{\"ok\":true,\"base\":%u,\"len\":%llu,\"data\":", uint32_t(offset + 0x04000000), ull(len));
    tcp_hex_encode(reply, bytes.data(), bytes.size());
    reply->push_back('}');
}

void tcp_cmd_read_oam(const TcpDebugContext& c, std::string_view l, std::string* r) {
    region_command(c, l, r, [](gba::GbaBus& b) { return b.oam; }, gba::GbaBus::kOamSize, 0x07000000);
}
void tcp_cmd_read_pal(const TcpDebugContext& c, std::string_view l, std::string* r) {
    region_command(c, l, r, [](gba::GbaBus& b) { return b.palette; }, gba::GbaBus::kPaletteSize, 0x05000000);
}
void tcp_cmd_read_vram(const TcpDebugContext& c, std::string_view l, std::string* r) {
    region_command(c, l, r, [](gba::GbaBus& b) { return b.vram; }, gba::GbaBus::kVramSize, 0x06000000);
}
void tcp_cmd_read_iwram(const TcpDebugContext& c, std::string_view l, std::string* r) {
    region_command(c, l, r, [](gba::GbaBus& b) { return b.iwram; }, gba::GbaBus::kIwramSize, 0x03000000);
}
void tcp_cmd_read_ewram(const TcpDebugContext& c, std::string_view l, std::string* r) {
    region_command(c, l, r, [](gba::GbaBus& b) { return b.ewram; }, gba::GbaBus::kEwramSize, 0x02000000);
}
void tcp_cmd_read_rom(const TcpDebugContext& c, std::string_view l, std::string* r) {
    // A ROM pointer and a nonzero size are both needed. The limit is the loaded size, and mirrors
    // are not folded: with a 16 MiB ROM, 0x0A000000 becomes offset 0x02000000 and is out of range.
    if (!c.bus || !c.bus->rom || c.bus->rom_size == 0) return tcp_error_reply(r, "ROM unavailable");
    tcp_read_region(c.bus->rom, c.bus->rom_size, l, r, 0x08000000);
}
void tcp_cmd_read_io(const TcpDebugContext& c, std::string_view l, std::string* r) {
    if (!c.bus) return tcp_error_reply(r, "bus unavailable");
    tcp_read_io(*c.bus, l, r);
}

// Writes a run of bytes into a single region. Unlike the read commands it accepts absolute
// addresses only, since an offset such as 0x10 lies in none of the regions.
void tcp_cmd_write_mem(const TcpDebugContext& ctx, std::string_view line, std::string* reply) {
    if (!ctx.bus) return tcp_error_reply(reply, "bus unavailable");
    uint64_t addr = 0;
    std::string hex;
    if (!tcp_json_get_u64(line, "\"addr\"", &addr) || !tcp_json_get_string(line, "\"hex\"", &hex) || hex.empty() ||
        hex.size() % 2 != 0)
        return tcp_error_reply(reply, "missing addr/hex");
    // Every pair must be two hex digits: a pair such as "zz" or "1g" is refused, nothing written.
    std::vector<uint8_t> bytes(hex.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return tcp_error_reply(reply, "missing addr/hex");
        // The first digit of a pair is the high half: the text 0A1f becomes the bytes 0x0A and
        // 0x1F, stored in the order written.
        bytes[i] = uint8_t(hi << 4 | lo);
    }
    gba::GbaBus& b = *ctx.bus;
    const Region regions[] = {{0x02000000, b.ewram, gba::GbaBus::kEwramSize},
                              {0x03000000, b.iwram, gba::GbaBus::kIwramSize},
                              {0x05000000, b.palette, gba::GbaBus::kPaletteSize},
                              {0x06000000, b.vram, gba::GbaBus::kVramSize},
                              {0x07000000, b.oam, gba::GbaBus::kOamSize}};
    const uint64_t count = bytes.size();
    // Refuses an address so high that adding the length wraps past 64 bits; without this the
    // wrapped end could look as if it lay inside a region.
    if (addr + count < addr) return tcp_error_reply(reply, "address range is not RAM/palette/VRAM/OAM");
    for (const Region& r : regions) {
        // The whole run must lie in one region. Two bytes at 0x02000000 fit EWRAM, but a run that
        // starts on a region's last byte and goes on is refused rather than split or cut.
        if (r.base <= addr && r.base + r.size >= addr + count) {
            std::memcpy(r.bytes + (addr - r.base), bytes.data(), bytes.size());
            // The memcpy goes straight into the arrays and tells nobody, so the bus has to be told
            // that video memory may have changed. It is called for every region, work RAM
            // included.
            b.note_video_rewritten();
            reply->clear();
            tcp_appendf(reply, "{\"ok\":true,\"addr\":%llu,\"len\":%zu}", ull(addr), bytes.size());
            return;
        }
    }
    tcp_error_reply(reply, "address range is not RAM/palette/VRAM/OAM");
}

void tcp_cmd_matrix_state(const TcpDebugContext& ctx, std::string_view, std::string* reply) {
    if (!ctx.bus) return tcp_error_reply(reply, "bus unavailable");
    const gba::GbaRomMapper& m = ctx.bus->mapper;
    // Appends without clearing first, so the reply must arrive empty.
    tcp_appendf(reply,
                "{\"ok\":true,\"active\":%s,\"command\":%u,\"physical\":%u,\"virtual\":%u,\"size\":%u,\"commands\":%u,"
                "\"mappings\":[",
                m.enabled ? "true" : "false", m.command, m.physical_offset, m.virtual_offset, m.size, m.maps);
    for (int i = 0; i < gba::GbaRomMapper::kPages; ++i) tcp_appendf(reply, "%s%u", i ? "," : "", m.mappings[i]);
    *reply += "]}";
}

void tcp_cmd_ppu_state(const TcpDebugContext& ctx, std::string_view, std::string* reply) {
    if (!ctx.bus || !ctx.ppu) return tcp_error_reply(reply, "ppu unavailable");
    gba::GbaIo& io = ctx.bus->io;
    auto h = [&](const char* name, uint32_t off) { tcp_appendf(reply, ",\"%s\":%llu", name, ull(io.read16(off))); };
    // Joins two 16-bit reads into one 32-bit value, the lower address giving the low half: 0x3400
    // at 0x28 and 0x0012 at 0x2A give bg2x as 0x00123400, printed as 1192960.
    auto w = [&](const char* name, uint32_t off) {
        const uint32_t v = uint32_t(io.read16(off)) | uint32_t(io.read16(off + 2)) << 16;
        tcp_appendf(reply, ",\"%s\":%llu", name, ull(v));
    };
    *reply = "{\"ok\":true";
    tcp_appendf(reply, ",\"frame\":%llu", ull(ctx.ppu->frame_count));
    h("dispcnt", 0x00);
    h("dispstat", 0x04);
    h("vcount", 0x06);
    for (int n = 0; n < 4; ++n) {
        char a[16], b[16], c[16];
        std::snprintf(a, sizeof a, "bg%dcnt", n);
        std::snprintf(b, sizeof b, "bg%dhofs", n);
        std::snprintf(c, sizeof c, "bg%dvofs", n);
        // Control registers are 2 bytes apart, while the scroll registers come in pairs 4 bytes
        // apart: for n of 1 the offsets are 0x0A, 0x14 and 0x16.
        h(a, 0x08 + 2 * n);
        h(b, 0x10 + 4 * n);
        h(c, 0x12 + 4 * n);
    }
    h("bg2pa", 0x20), h("bg2pb", 0x22), h("bg2pc", 0x24), h("bg2pd", 0x26);
    w("bg2x", 0x28), w("bg2y", 0x2C);
    h("bg3pa", 0x30), h("bg3pb", 0x32), h("bg3pc", 0x34), h("bg3pd", 0x36);
    w("bg3x", 0x38), w("bg3y", 0x3C);
    h("win0h", 0x40), h("win1h", 0x42), h("win0v", 0x44), h("win1v", 0x46);
    h("winin", 0x48), h("winout", 0x4A), h("mosaic", 0x4C);
    h("bldcnt", 0x50), h("bldalpha", 0x52), h("bldy", 0x54);
    reply->push_back('}');
}

// Hashes the five memories and the runtime clock so that two runs can be compared cheaply and a
// difference traced to one memory. I/O and CPU registers are not part of it, so equal hashes do
// not prove equal machines.
void tcp_cmd_state_hash(const TcpDebugContext& ctx, std::string_view, std::string* reply) {
    if (!ctx.bus) return tcp_error_reply(reply, "bus unavailable");
    const gba::GbaBus& b = *ctx.bus;
    uint64_t parts[6];
    hash_regions(b, parts);
    parts[5] = g_runtime_clock;
    uint8_t bytes[48];
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 8; ++k) bytes[8 * i + k] = uint8_t(parts[i] >> (8 * k));
    const uint64_t combined = fnv1a(bytes, sizeof bytes);
    reply->clear();
    tcp_appendf(reply,
                "{\"ok\":true,\"cycles\":%llu,\"iwram\":\"%016llx\",\"ewram\":\"%016llx\",\"vram\":\"%016llx\","
                "\"pal\":\"%016llx\",\"oam\":\"%016llx\",\"hash\":\"%016llx\"}",
                ull(parts[5]), ull(parts[0]), ull(parts[1]), ull(parts[2]), ull(parts[3]), ull(parts[4]), ull(combined));
}
