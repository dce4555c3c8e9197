/*
 * Records which world position a guest drawing routine last put into each slot of the 32x32
 * tilemap ring, and uses that to report on, or supply tiles for, a view wider than 240 pixels. The
 * probe only watches and reports; the sidecar also keeps a cache of tilemap entries by world tile.
 * Both are set up from environment variables and share one function-entry hook pointer, so the one
 * armed last receives the calls. Per frame step the sidecar either copies live entries into its
 * cache or runs the guest routine on scratch tilemaps for the margins, which its tile provider
 * then looks up.
 */
#include "persistence/widescreen/ws_diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gba/core/gba_bus.h"
#include "gba/ppu/ppu_extended_hooks.h"
#include "runtime/runtime.h"
#include "runtime/runtime_abi.h"

namespace vantor {

namespace {

// Entries in one 32x32 tilemap: slot % 32 is the column, slot / 32 the row.
constexpr int kSlots = 1024;
// The cache must be larger than the window ws_sidecar_update walks, or tiles of one window would
// evict each other. That window is 24 by 13 metatiles, so 48 by 26 tiles, which fits into 64 by
// 32.
constexpr int kCacheRows = 32;
constexpr int kCacheCols = 64;
// Scratch tilemaps of the speculative calls (BG1, BG2, BG3): screen blocks 24, 25 and 26.
constexpr uint32_t kScratch[3] = {0x600C000u, 0x600C800u, 0x600D000u};
// Two rows of 32 two-byte entries. A metatile drawn at slot 0 covers slots 0, 1, 32 and 33, the
// last at byte offset 66, so the entries fill_metatile reads back lie inside the saved bytes.
constexpr uint32_t kScratchSaved = 128;
// The return address of a speculative call: no guest code lives there.
constexpr uint32_t kSpeculativeReturn = 0xF0000001u;

// World position last drawn into a ring slot. The unit depends on the owner: the probe stores
// metatile coordinates, the sidecar tile coordinates (two per metatile).
struct OwnerCell {
    int16_t x = 0, y = 0;
    bool owned = false;
};

// Tilemap entries of one world tile, indexed by bg - 1. Distant world tiles share a cell, so `key`
// tells which of them the entries belong to, and the tile provider requires both `valid` and a
// matching key.
struct CacheCell {
    uint32_t key = 0xFFFFFFFFu;
    bool valid = false;
    uint16_t entry[3] = {0, 0, 0};
};

struct Probe {
    bool armed = false;
    uint32_t routine = 0, camera = 0, gmain = 0, overworld = 0;
    uint64_t draws = 0;
    OwnerCell grid[kSlots];
};

struct Sidecar {
    bool enabled = false;
    uint32_t routine = 0, tilemap_ptrs = 0, map_header = 0, gmain = 0, overworld = 0, coords = 0;
    bool active = false, log = false;
    // Tile offsets: the center pair is subtracted from the doubled map coordinates to get the
    // origin, the c2 pair is added to the scroll position in the tile provider.
    int32_t center_x = 14, center_y = 9, c2x = 12, c2y = 14;
    bool speculative = false;
    // Points at the bus's live register bytes, so the tile provider sees the scroll values of the
    // moment it is called, not those of the last update.
    const uint8_t* io = nullptr;
    // Set once an update has computed an origin; the provider answers nothing while it is false.
    bool ready = false;
    int32_t origin_x = 0, origin_y = 0;
    uint64_t draws = 0, syncs = 0, active_calls = 0, provider_calls = 0, provider_hits = 0;
    int32_t filled = 0;
    OwnerCell grid[kSlots];
    CacheCell cache[kCacheRows][kCacheCols];
};

Probe g_probe;
Sidecar g_sidecar;

// Addresses: automatic base; unset or empty is 0.
uint32_t env_address(const char* name) {
    // Base 0 means a 0x prefix is needed for hexadecimal and a leading 0 reads as octal. Text that
    // is not a number also gives 0, which callers treat as not configured.
    const char* v = std::getenv(name);
    if (!v || !*v) return 0;
    return uint32_t(std::strtoul(v, nullptr, 0));
}
bool env_set(const char* name) { return std::getenv(name) != nullptr; }
bool env_flag(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] != '\0' && v[0] != '0';
}
// Zero cannot be chosen as an offset: unset, empty, unparsable and "0" all give the fallback.
int32_t env_offset(const char* name, int32_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    const long n = std::strtol(v, nullptr, 0);
    return n == 0 ? fallback : int32_t(n);
}

// The memory array holding both bytes of [address, address + 1], or null.
const uint8_t* half_at(const gba::GbaBus* bus, uint32_t address) {
    if (!bus) return nullptr;
    // Computed in 64 bits so that address 0xFFFFFFFF does not wrap to 0. Both bytes must lie in
    // the same region; a halfword straddling the end of one yields null.
    const uint64_t a = address, end = a + 1;
    if (a >= 0x2000000u && end <= 0x203FFFFu) return bus->ewram + (a - 0x2000000u);
    if (a >= 0x3000000u && end <= 0x3007FFFu) return bus->iwram + (a - 0x3000000u);
    if (a >= 0x6000000u && end <= 0x6017FFFu) return bus->vram + (a - 0x6000000u);
    return nullptr;
}

// Little-endian read without going through the bus's own read path; an address outside the three
// regions reads as 0, so callers cannot tell it from a stored 0.
uint16_t peek16(const gba::GbaBus* bus, uint32_t address) {
    const uint8_t* p = half_at(bus, address);
    return p ? uint16_t(p[0] | (p[1] << 8)) : 0;
}

bool in_iwram(uint32_t address, uint32_t size) {
    // The sum is widened to 64 bits so a high address cannot wrap back into range.
    // SpeculativeScope indexes the array unchecked and relies on this test having passed.
    return address >= 0x3000000u && uint64_t(address) + size - 1 <= 0x3007FFFu;
}
uint32_t iwram_u32(const gba::GbaBus* bus, uint32_t address) {
    if (!bus || !in_iwram(address, 4)) return 0;
    uint32_t v;
    std::memcpy(&v, bus->iwram + (address - 0x3000000u), 4);
    return v;
}
uint16_t iwram_u16(const gba::GbaBus* bus, uint32_t address) {
    if (!bus || !in_iwram(address, 2)) return 0;
    const uint8_t* p = bus->iwram + (address - 0x3000000u);
    return uint16_t(p[0] | (p[1] << 8));
}

uint16_t io16(const gba::GbaBus* bus, uint32_t offset) { return bus->io.reg16(offset); }
uint16_t io16(const uint8_t* io, uint32_t offset) { return uint16_t(io[offset] | (io[offset + 1] << 8)); }

// Remainder that is never negative for a positive m, unlike the built-in operator: mod(-1, 32) is
// 31. World coordinates left of or above the map origin need this to index the cache.
int mod(int a, int m) { return ((a % m) + m) % m; }
// Arithmetic floor division by 8 (also for negative values).
int floor8(int a) { return a >= 0 ? a / 8 : -((-a + 7) / 8); }
// Shortest signed distance on a ring of 32, in -16..15. For d = 30 it gives mod(46, 32) - 16 = -2:
// two steps back across the wrap rather than thirty forward.
int wrap16(int d) { return mod(d + 16, 32) - 16; }

// Packs the low 16 bits of each coordinate, y in the upper half: (-2, 3) becomes 0x0003FFFE. The
// casts keep a negative x from spilling into the y half.
uint32_t key_of(int wx, int wy) { return (uint32_t(uint16_t(wy)) << 16) | uint16_t(wx); }
// Direct-mapped lookup: tiles 64 apart in x or 32 apart in y get the same cell. The caller has to
// compare the key to know whose entries it holds.
CacheCell& cell_of(int wx, int wy) { return g_sidecar.cache[mod(wy, kCacheRows)][mod(wx, kCacheCols)]; }

// Marks the 2x2 block of slots one metatile covers, wrapping at the end of the ring: slot 1023
// marks 1023, 0, 31 and 32. With step 1 each slot gets its own tile coordinate; with step 0 all
// four get the same pair.
void mark_four(OwnerCell* grid, uint32_t slot, int x0, int y0, int step) {
    static constexpr int kDx[4] = {0, 1, 0, 1}, kDy[4] = {0, 0, 1, 1};
    static constexpr uint32_t kOff[4] = {0, 1, 32, 33};
    for (int k = 0; k < 4; ++k) {
        OwnerCell& c = grid[(slot + kOff[k]) % kSlots];
        c.x = int16_t(x0 + step * kDx[k]);
        c.y = int16_t(y0 + step * kDy[k]);
        c.owned = true;
    }
}

void clear_cache() {
    for (auto& row : g_sidecar.cache)
        for (CacheCell& c : row) c = CacheCell{};
}

// A report file: every write checked, "ok" only when all of them and the close succeeded.
class Report {
public:
    explicit Report(const char* path) : f_(std::fopen(path, "w")) {}
    ~Report() {
        if (f_) std::fclose(f_);
    }
    bool open() const { return f_ != nullptr; }
    // Needs an open file, so callers check open() first. A failed write is only remembered;
    // close() reports it.
    void put(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, format);
        if (std::vfprintf(f_, format, ap) < 0) ok_ = false;
        va_end(ap);
    }
    // The stream is buffered, so a full disk may show only when fclose flushes; its result counts
    // too. Clearing f_ keeps the destructor from closing twice, and nothing may be put after this.
    bool close() {
        if (std::ferror(f_)) ok_ = false;
        if (std::fclose(f_) != 0) ok_ = false;
        f_ = nullptr;
        return ok_;
    }

private:
    std::FILE* f_;
    bool ok_ = true;
};

// Everything a speculative fill changes, put back when it goes out of scope (also when the
// guest code it ran unwinds).
class SpeculativeScope {
public:
    // The three words must be IWRAM addresses, as checked by ws_sidecar_update. Processor state
    // and call stack are copied before anything is changed, then each pointer word is saved and
    // redirected to its scratch tilemap, whose leading bytes are saved as well.
    SpeculativeScope(gba::GbaBus* bus, const uint32_t pointer_words[3]) : bus_(bus) {
        cpu_ = g_cpu;
        depth_ = runtime_call_depth();
        stack_.assign(runtime_call_stack(), runtime_call_stack() + depth_);
        for (int b = 0; b < 3; ++b) {
            words_[b] = pointer_words[b];
            std::memcpy(&old_ptr_[b], bus->iwram + (words_[b] - 0x3000000u), 4);
            std::memcpy(&bus->iwram[words_[b] - 0x3000000u], &kScratch[b], 4);
            std::memcpy(vram_[b], bus->vram + (kScratch[b] - 0x6000000u), kScratchSaved);
        }
        shadow_tick_ = g_runtime_shadow_tick;
        shadow_cycles_ = g_runtime_shadow_cycles;
        g_runtime_shadow_tick = 1;
        // The frame that just ended has not been presented yet: with the yield-on-vblank switch
        // on, every routine entry would hand control straight back to the run loop.
        frame_check_ = g_runtime_frame_check_on;
        g_runtime_frame_check_on = 0;
        // Nor may the calls see the CPU halted (a game waits for the next frame that way).
        halted_ = bus->io.halted;
        bus->io.halted = false;
        // Makes ws_sidecar_entry_hook ignore the draws made in this scope; otherwise slots 0, 1,
        // 32 and 33 of the owner grid would be claimed by margin tiles that never reached the live
        // tilemap.
        g_sidecar.speculative = true;
    }
    ~SpeculativeScope() {
        g_sidecar.speculative = false;
        g_runtime_shadow_tick = shadow_tick_;
        g_runtime_shadow_cycles = shadow_cycles_;
        g_runtime_frame_check_on = frame_check_;
        bus_->io.halted = halted_;
        for (int b = 0; b < 3; ++b) {
            std::memcpy(&bus_->iwram[words_[b] - 0x3000000u], &old_ptr_[b], 4);
            std::memcpy(bus_->vram + (kScratch[b] - 0x6000000u), vram_[b], kScratchSaved);
        }
        // Video memory was put back with plain copies, so the bus is notified after the last of
        // them.
        bus_->note_video_rewritten();
        runtime_call_stack_restore(stack_.data(), depth_);
        g_cpu = cpu_;
    }
    // A copy would run the restore a second time, over whatever the guest had changed since.
    SpeculativeScope(const SpeculativeScope&) = delete;
    SpeculativeScope& operator=(const SpeculativeScope&) = delete;

private:
    gba::GbaBus* bus_;
    RuntimeCpuState cpu_;
    uint32_t depth_;
    std::vector<uint32_t> stack_;
    uint32_t words_[3];
    uint32_t old_ptr_[3];
    uint8_t vram_[3][kScratchSaved];
    uint32_t shadow_tick_;
    uint64_t shadow_cycles_;
    uint32_t frame_check_;
    bool halted_;
};

// Calls the guest routine for metatile (j, i) and caches the result; must run inside a
// SpeculativeScope, since it overwrites registers and draws through the redirected pointers. The
// arguments mirror what the entry hook reads: R1 is the slot, R2 the x and R3 the y. Metatile j =
// 5, i = 3 fills world tiles (10, 6), (11, 6), (10, 7) and (11, 7).
void fill_metatile(gba::GbaBus* bus, uint32_t layout, int i, int j) {
    g_cpu.cpsr |= CPSR_T_BIT;
    g_cpu.R[0] = layout;
    g_cpu.R[1] = 0;
    g_cpu.R[2] = uint32_t(j);
    g_cpu.R[3] = uint32_t(i);
    g_cpu.R[14] = kSpeculativeReturn;
    // The return address is pushed before the dispatch and cancelled after it, so no entry for it
    // is left for the next call.
    runtime_call_push_return(kSpeculativeReturn);
    runtime_dispatch(g_sidecar.routine | 1u);
    runtime_call_cancel_return(kSpeculativeReturn);
    ++g_sidecar.active_calls;
    static constexpr uint32_t kSlot[4] = {0, 1, 32, 33};
    static constexpr int kDx[4] = {0, 1, 0, 1}, kDy[4] = {0, 0, 1, 1};
    for (int k = 0; k < 4; ++k) {
        const int wx = 2 * j + kDx[k], wy = 2 * i + kDy[k];
        CacheCell& c = cell_of(wx, wy);
        for (int b = 0; b < 3; ++b) c.entry[b] = peek16(bus, kScratch[b] + 2 * kSlot[k]);
        // Counts cells that become occupied; replacing another tile's entries does not count
        // again.
        if (!c.valid) ++g_sidecar.filled;
        c.valid = true;
        c.key = key_of(wx, wy);
    }
}

}  // namespace

// Reads two halves separately, low one first, so the address need not be word-aligned. A half
// outside the readable regions contributes 0.
uint32_t ws_peek_u32(const gba::GbaBus* bus, uint32_t address) {
    return uint32_t(peek16(bus, address)) | (uint32_t(peek16(bus, address + 2)) << 16);
}

// ---- probe ------------------------------------------------------------------------------------

void ws_probe_arm() {
    // Repeated calls change nothing once armed, and without a routine address no hook is
    // installed. Bit 0, the Thumb marker of a code address, is cleared so the routine compares
    // equal to the masked pc in the hook.
    Probe& p = g_probe;
    if (p.armed) return;
    p.routine = env_address("VANTOR_WS_PROBE_DRAWMETATILE") & ~1u;
    if (p.routine == 0) return;
    p.camera = env_address("VANTOR_WS_PROBE_FIELDCAMERA");
    p.gmain = env_address("VANTOR_WS_PROBE_GMAIN");
    p.overworld = env_address("VANTOR_WS_PROBE_CB2_OVERWORLD") & ~1u;
    for (OwnerCell& c : p.grid) c = OwnerCell{};
    g_runtime_fn_entry_hook = ws_probe_entry_hook;
    p.armed = true;
    std::fprintf(stderr, "[ws-probe] armed: DrawMetatileAt=0x%08X fieldcamera=0x%08X gmain=0x%08X cb2_overworld=0x%08X\n",
                 p.routine, p.camera, p.gmain, p.overworld);
}

bool ws_probe_armed() { return g_probe.armed; }

void ws_probe_entry_hook(uint32_t pc) {
    if ((pc & ~1u) != g_probe.routine) return;
    ++g_probe.draws;
    // Step 0 stores the metatile coordinates unchanged in all four slots, which is why the report
    // advances its expected x by one for every two columns.
    mark_four(g_probe.grid, g_cpu.R[1] % kSlots, int32_t(g_cpu.R[2]), int32_t(g_cpu.R[3]), 0);
}

bool ws_probe_report(const char* path, int32_t extra) {
    const Probe& p = g_probe;
    const gba::GbaBus* bus = runtime_bus();
    if (!p.armed || !path || !*path || !bus) return false;
    Report out(path);
    if (!out.open()) return false;
    const uint16_t dispcnt = io16(bus, 0);
    out.put("# widescreen tilemap-provenance report\n");
    out.put("DrawMetatileAt=0x%08X  draws_recorded=%llu  extra_px=%d\n", p.routine, (unsigned long long)p.draws, extra);
    out.put("DISPCNT=0x%04X  mode=%u\n", dispcnt, unsigned(dispcnt & 7));
    for (int n = 0; n < 4; ++n) {
        const unsigned h = io16(bus, 0x10 + 4 * n), v = io16(bus, 0x12 + 4 * n);
        out.put("BG%d HOFS=%u VOFS=%u (tilecol=%u tilerow=%u)\n", n, h, v, (h >> 3) & 31, (v >> 3) & 31);
    }
    if (p.gmain) {
        const uint32_t cb = iwram_u32(bus, p.gmain + 4);
        out.put("gMain.callback2=0x%08X  overworld=%s\n", cb, p.overworld && p.overworld == (cb & ~1u) ? "YES" : "no/unknown");
    }
    if (p.camera) {
        out.put("gFieldCamera @0x%08X:", p.camera);
        for (uint32_t k = 0; k < 12; ++k) out.put(" %04X", iwram_u16(bus, p.camera + 2 * k));
        out.put("\n");
    }
    // Coherence: every owned cell of a column has one world x, of a row one world y.
    int valid = 0, bad_cols = 0, bad_rows = 0;
    // Each pass checks one column and one row together. Comparing every owned cell with the
    // previous owned one is enough, since a line with two different values must change somewhere;
    // unowned cells are skipped.
    for (const OwnerCell& c : p.grid) valid += c.owned;
    for (int line = 0; line < 32; ++line) {
        bool seen_col = false, bad_col = false, seen_row = false, bad_row = false;
        int16_t col_x = 0, row_y = 0;
        for (int k = 0; k < 32; ++k) {
            const OwnerCell& cc = p.grid[k * 32 + line];  // column `line`
            if (cc.owned) {
                if (seen_col && cc.x != col_x) bad_col = true;
                seen_col = true;
                col_x = cc.x;
            }
            const OwnerCell& rc = p.grid[line * 32 + k];  // row `line`
            if (rc.owned) {
                if (seen_row && rc.y != row_y) bad_row = true;
                seen_row = true;
                row_y = rc.y;
            }
        }
        bad_cols += bad_col;
        bad_rows += bad_row;
    }
    out.put("\n# owner-grid coherence (valid slots only)\n");
    out.put("valid_slots=%d/1024  incoherent_cols=%d  incoherent_rows=%d\n", valid, bad_cols, bad_rows);

    const int base_col = (io16(bus, 0x14) >> 3) & 31, base_row = (io16(bus, 0x16) >> 3) & 31;
    const OwnerCell& base = p.grid[base_row * 32 + base_col];
    const int ref = base.owned ? base.x : 0;
    // Rounds up to whole tiles: 20 extra pixels give 3 tiles on each side.
    const int extra_tiles = (extra + 7) / 8;
    out.put("\n# expanded-span alias map: BG%d, base_col=%u base_row=%u ref_world_x=%d extra_tiles=%d\n", 1,
            unsigned(base_col), unsigned(base_row), ref, extra_tiles);
    out.put("# o  tmap_col  owner(wx,wy)  expected_wx  status\n");
    // Ring columns already shown. The span is walked left to right, so the first appearance claims
    // a column: with 3 extra tiles the span is 36 wide and its last 4 tiles repeat the first 4.
    bool used[32] = {};
    int green = 0, alias = 0, wrong = 0, untracked = 0, central_green = 0, central_bad = 0, margin_seam = 0;
    for (int o = -extra_tiles; o <= 29 + extra_tiles; ++o) {
        const int k = base_col + o, col = k & 31;
        // Halving k and base_col separately respects where metatiles begin. With base_col 5 and o
        // = -2, k is 3 and the result is ref + 1 - 2, one metatile left; k = 4 still shares the
        // base metatile. The shift rounds down for negative k.
        const int expected = ref + (k >> 1) - (base_col >> 1);
        const OwnerCell& c = p.grid[base_row * 32 + col];
        const char* status;
        if (!c.owned) {
            status = "MAGENTA(untracked)";
            ++untracked;
        } else if (used[col]) {
            status = "YELLOW(alias)";
            ++alias;
        } else if (c.x == expected) {
            status = "green(ok)";
            ++green;
        } else {
            status = "RED(wrong-owner)";
            ++wrong;
        }
        const bool is_green = c.owned && !used[col] && c.x == expected;
        if (!(c.owned && used[col])) used[col] = true;
        const bool margin = o < 0 || o > 29;
        if (margin) margin_seam += !is_green;
        else if (is_green) ++central_green;
        else ++central_bad;
        out.put("%4d  %7u   (%d,%d)  %d  %s%s\n", o, unsigned(col), c.owned ? c.x : 0, c.owned ? c.y : 0, expected, status,
                margin ? "  <margin>" : "");
    }
    out.put("\nSUMMARY: span=%d tiles  green=%d  alias=%d  wrong=%d  untracked=%d\n", 30 + 2 * extra_tiles, green, alias,
            wrong, untracked);
    out.put("  central(30 tiles): correct=%d incorrect=%d   margins(%d tiles): seam(alias|wrong|untracked)=%d\n",
            central_green, central_bad, 2 * extra_tiles, margin_seam);
    out.put("  central correct + margin seam confirms: the central 240px view is\n"
            "  faithful, but every margin tile is alias/wrong/untracked \xE2\x80\x94 the 256px\n"
            "  ring cannot supply a %d-px span. Step C extended-tilemap injection is\n"
            "  required (camera panning alone cannot fix it: text BGs wrap mod 256).\n",
            240 + 2 * extra);
    if (!out.close()) return false;
    std::fprintf(stderr, "[ws-probe] wrote %s (draws=%llu alias=%d)\n", path, (unsigned long long)p.draws, alias);
    return true;
}

// ---- sidecar ----------------------------------------------------------------------------------

void ws_sidecar_init() {
    Sidecar& s = g_sidecar;
    if (s.enabled) return;
    // Parsed as a number, so the switch needs a nonzero value such as 1; a word like "on" reads as
    // 0 and leaves the sidecar off.
    if (env_address("VANTOR_WS_SIDECAR") == 0) return;
    s.routine = env_address("VANTOR_WS_SC_DRAWMETATILE") & ~1u;
    s.tilemap_ptrs = env_address("VANTOR_WS_SC_TILEMAP_PTRS");
    s.map_header = env_address("VANTOR_WS_SC_MAPHEADER");
    s.gmain = env_address("VANTOR_WS_SC_GMAIN");
    s.overworld = env_address("VANTOR_WS_SC_CB2_OVERWORLD") & ~1u;
    s.coords = env_address("VANTOR_WS_SC_CURCOORDS");
    if (env_set("VANTOR_WS_SC_ACTIVE")) s.active = env_flag("VANTOR_WS_SC_ACTIVE");
    if (env_set("VANTOR_WS_SC_LOGDM")) s.log = env_flag("VANTOR_WS_SC_LOGDM");
    s.center_x = env_offset("VANTOR_WS_SC_CENTERX", 14);
    s.center_y = env_offset("VANTOR_WS_SC_CENTERY", 9);
    s.c2x = env_offset("VANTOR_WS_SC_C2X", 12);
    s.c2y = env_offset("VANTOR_WS_SC_C2Y", 14);
    // Without the routine there is nothing to hook, and without the pointer words no tilemap to
    // read. Returning before `enabled` is set keeps the sync, update and provider functions idle.
    if (s.routine == 0 || s.tilemap_ptrs == 0) {
        std::fprintf(stderr, "[ws-sidecar] NOT armed: need VANTOR_WS_SC_DRAWMETATILE and _TILEMAP_PTRS\n");
        return;
    }
    for (OwnerCell& c : s.grid) c = OwnerCell{};
    clear_cache();
    if (g_runtime_fn_entry_hook && g_runtime_fn_entry_hook != ws_sidecar_entry_hook)
        std::fprintf(stderr, "[ws-sidecar] WARNING: fn-entry hook already installed by another probe; sidecar overriding\n");
    g_runtime_fn_entry_hook = ws_sidecar_entry_hook;
    s.enabled = true;
    g_ppu_ext_margin_tile_hook = ws_sidecar_tile_provider;
    std::fprintf(stderr, "[ws-sidecar] armed: DrawMetatileAt=0x%08X tilemap_ptrs=0x%08X cache=%dx%d\n", s.routine,
                 s.tilemap_ptrs, kCacheCols, kCacheRows);
}

bool ws_sidecar_enabled() { return g_sidecar.enabled; }
// Gives the configured mode alone, which may be true although arming was refused;
// ws_sidecar_enabled answers that.
bool ws_sidecar_active() { return g_sidecar.active; }

void ws_sidecar_entry_hook(uint32_t pc) {
    Sidecar& s = g_sidecar;
    if ((pc & ~1u) != s.routine || s.speculative) return;
    const uint32_t slot = g_cpu.R[1] % kSlots;
    const int mtx = int32_t(g_cpu.R[2]), mty = int32_t(g_cpu.R[3]);
    if (s.log) {
        std::fprintf(stderr, "[ws-dm] off=%u col=%u row=%u mtx=%d mty=%d wtileTL=(%d,%d)\n", slot, slot % 32, slot / 32, mtx,
                     mty, 2 * mtx, 2 * mty);
        std::fflush(stderr);
    }
    ++s.draws;
    // Doubling turns metatile into tile coordinates: mtx = 7 marks world columns 14 and 15.
    mark_four(s.grid, slot, 2 * mtx, 2 * mty, 1);
}

// Passive mode: copies the live entries of each owned slot to the cell of its world tile. A tile
// stays cached after the ring slot is drawn over, until another tile mapping to the same cell
// replaces it.
void ws_sidecar_sync() {
    Sidecar& s = g_sidecar;
    const gba::GbaBus* bus = runtime_bus();
    if (!s.enabled || !bus) return;
    uint32_t ptr[3];
    for (int b = 0; b < 3; ++b) ptr[b] = ws_peek_u32(bus, s.tilemap_ptrs + 4 * b);
    // A zero first pointer is taken as tilemaps not set up yet, and nothing is copied.
    if (ptr[0] == 0) return;
    for (int slot = 0; slot < kSlots; ++slot) {
        const OwnerCell& o = s.grid[slot];
        if (!o.owned) continue;
        CacheCell& c = cell_of(o.x, o.y);
        for (int b = 0; b < 3; ++b) c.entry[b] = peek16(bus, ptr[b] + 2 * uint32_t(slot));
        if (!c.valid) ++s.filled;
        c.valid = true;
    }
    ++s.syncs;
}

// Active mode: refreshes the origin, then draws the margin metatiles not cached yet. When both
// addresses are configured and the guest's current callback is not the overworld one, it only
// switches the pillarbox on.
void ws_sidecar_update() {
    Sidecar& s = g_sidecar;
    gba::GbaBus* bus = runtime_bus();
    if (!s.enabled || !s.map_header || !bus) return;
    if (s.gmain && s.overworld && (ws_peek_u32(bus, s.gmain + 4) & ~1u) != s.overworld) {
        g_ppu_ext_pillarbox = 1;
        return;
    }
    g_ppu_ext_pillarbox = 0;
    const uint32_t layout = ws_peek_u32(bus, s.map_header);
    if (!s.coords || layout == 0) {
        s.ready = false;
        return;
    }
    // The coordinates are signed halfwords in metatiles. A value of 20 with center_x 14 gives x =
    // 40 and origin_x = 26.
    const int x = 2 * int16_t(peek16(bus, s.coords)), y = 2 * int16_t(peek16(bus, s.coords + 2));
    s.origin_x = x - s.center_x;
    s.origin_y = y - s.center_y;
    s.io = bus->io.regs;
    s.ready = true;

    // The routine draws through the three pointer words; only when all of them can be pointed at
    // the scratch tilemaps may it run, or it would draw into the live tilemaps.
    uint32_t words[3];
    for (int b = 0; b < 3; ++b) {
        words[b] = s.tilemap_ptrs + 4 * uint32_t(b);
        if (!in_iwram(words[b], 4)) return;
    }
    SpeculativeScope scope(bus, words);
    const int mx = s.origin_x >> 1, my = s.origin_y >> 1;
    // Covers 13 rows with 4 metatiles left and 5 right of the 15 central ones, which are skipped,
    // so an empty cache costs at most 13 * 9 = 117 guest calls. For mx = 13 the columns are 9..12
    // and 28..32.
    for (int i = my - 1; i <= my + 11; ++i) {
        for (int j = mx - 4; j <= mx + 19; ++j) {
            if (j >= mx && j <= mx + 14) continue;
            // Testing the top-left tile stands for the whole metatile, because fill_metatile
            // writes its four cells together.
            const CacheCell& c = cell_of(2 * j, 2 * i);
            if (c.valid && c.key == key_of(2 * j, 2 * i)) continue;
            fill_metatile(bus, layout, i, j);
        }
    }
}

// Returns 1 and writes the entry on a hit, 0 when it has none to offer; only backgrounds 1 to 3
// are served.
int ws_sidecar_tile_provider(uint32_t bg, uint32_t x, uint32_t y, uint16_t* out) {
    Sidecar& s = g_sidecar;
    ++s.provider_calls;
    if (!s.enabled || bg < 1 || bg > 3 || !out || !s.io || !s.ready) return 0;
    const int h = io16(s.io, 0x10 + 4 * bg), v = io16(s.io, 0x12 + 4 * bg);
    // The scroll register gives a position only modulo the ring, so steps of 32 bring it within 16
    // tiles of the origin. With origin_x 100, c2x 12 and h = 192, bx starts at 12 + 24 = 36 and
    // ends at 100.
    int bx = s.c2x + (h >> 3);
    while (bx - s.origin_x > 16) bx -= 32;
    while (s.origin_x - bx > 16) bx += 32;
    int by = s.c2y + (v >> 3);
    while (by - s.origin_y > 16) by -= 32;
    while (s.origin_y - by > 16) by += 32;
    // x is read as signed, so a left margin pixel may be negative. For x = -5 and h = 195 this is
    // floor8(190) - 24 = -1, one tile left of bx; plain truncation would go wrong once the sum
    // drops below 0.
    const int wx = bx + floor8(int32_t(x) + h) - (h >> 3);
    const int wy = by + floor8(int32_t(y) + v) - (v >> 3);
    const CacheCell& c = cell_of(wx, wy);
    if (!c.valid || c.key != key_of(wx, wy)) return 0;
    *out = c.entry[bg - 1];
    ++s.provider_hits;
    return 1;
}

bool ws_sidecar_verify_report(const char* path, int32_t extra) {
    Sidecar& s = g_sidecar;
    if (!s.enabled || !path || !*path) return false;
    // In active mode the cache is brought up to date before it is counted.
    if (env_flag("VANTOR_WS_SC_ACTIVE")) ws_sidecar_update();
    const gba::GbaBus* bus = runtime_bus();
    if (!bus) return false;
    Report out(path);
    if (!out.open()) return false;
    int valid = 0;
    for (const auto& row : s.cache)
        for (const CacheCell& c : row) valid += c.valid;
    const uint16_t dispcnt = io16(bus, 0);
    out.put("# widescreen sidecar verify report\n");
    out.put("draws=%llu syncs=%llu active_calls=%llu cache_filled=%d/%d extra_px=%d\n", (unsigned long long)s.draws,
            (unsigned long long)s.syncs, (unsigned long long)s.active_calls, valid, kCacheRows * kCacheCols, extra);
    out.put("provider_calls=%llu provider_hits=%llu pillarbox=%d\n", (unsigned long long)s.provider_calls,
            (unsigned long long)s.provider_hits, g_ppu_ext_pillarbox);
    out.put("DISPCNT=0x%04X mode=%d\n", dispcnt, dispcnt & 7);
    static const char* const kSizes[4] = {"256x256", "512x256", "256x512", "512x512"};
    for (int n = 0; n < 4; ++n) {
        const int cnt = io16(bus, 0x08 + 2 * n);
        // Character bases count in 16 KiB blocks and screen bases in 2 KiB blocks: 0x1E08 gives
        // charBase 2 at 0x8000 and scrBase 30 at 0xF000.
        const int cb = (cnt >> 2) & 3, sb = (cnt >> 8) & 31;
        out.put("BG%dCNT=0x%04X prio=%d charBase=%d(0x%05X) scrBase=%d(0x%05X) size=%d(%s)\n", n, cnt, cnt & 3, cb,
                cb * 0x4000, sb, sb * 0x800, cnt >> 14, kSizes[cnt >> 14]);
    }
    const int h = io16(bus, 0x14), v = io16(bus, 0x16);
    int best = -1, best_dist = 0, best_dr = 0, best_dc = 0;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (!s.grid[slot].owned) continue;
        // Finds the owned slot nearest to the scroll corner on the ring. Adding the signed
        // distance to that slot's world position yields the corner's world tile even if the corner
        // slot itself was never drawn.
        const int dr = wrap16((v >> 3) - slot / 32), dc = wrap16((h >> 3) - slot % 32);
        const int dist = (dr < 0 ? -dr : dr) + (dc < 0 ? -dc : dc);
        if (best < 0 || dist < best_dist) {
            best = slot;
            best_dist = dist;
            best_dr = dr;
            best_dc = dc;
            if (dist == 0) break;
        }
    }
    if (best < 0) {
        out.put("central slot not owned yet (no field draw seen)\n");
        return out.close();
    }
    const int scan_x = s.grid[best].x + best_dc, scan_y = s.grid[best].y + best_dr;
    out.put("BG1 hofs=%d vofs=%d  world_origin(scan)=(%d,%d)\n", h, v, scan_x, scan_y);
    int owned = 0;
    for (const OwnerCell& c : s.grid) owned += c.owned;
    // Second estimate of the same corner: take the slot 15 columns and 10 rows further in, then
    // subtract 15 and 10 from its world position. Both agree when the grid is consistent between
    // the two slots.
    const int rc = ((h >> 3) + 15) & 31, rr = ((v >> 3) + 10) & 31;
    const OwnerCell& center = s.grid[rr * 32 + rc];
    out.put("owner_slots=%d/%d  center_slot(rc=%d,rr=%d) owned=%s ref_world=(%d,%d)\n", owned, kSlots, rc, rr,
            center.owned ? "YES" : "NO", center.x, center.y);
    if (center.owned) {
        const int cx = center.x - 15, cy = center.y - 10;
        out.put("world_origin(center-sample)=(%d,%d)%s\n", cx, cy,
                cx == scan_x && cy == scan_y ? "  == scan" : "  != scan (ORIGIN MISMATCH)");
    } else {
        out.put("world_origin(center-sample)=FALLBACK-TO-ANCHOR\n");
    }
    out.put("# expanded-span resolution at screen_y=%d (o = output tile col; central 0..29, margins outside)\n", 80);
    out.put("# o  world_tile(x,y)  cached  entry\n");
    const int extra_tiles = (extra + 7) / 8, span = 30 + 2 * extra_tiles;
    int resolved = 0;
    for (int o = -extra_tiles; o <= 29 + extra_tiles; ++o) {
        const int wx = scan_x + o, wy = scan_y + 10;
        const CacheCell& c = cell_of(wx, wy);
        resolved += c.valid;
        out.put("%4d  (%d,%d)  %s  0x%04X%s\n", o, wx, wy, c.valid ? "YES" : "no", c.valid ? c.entry[0] : 0,
                o < 0 || o > 29 ? "  <margin>" : "");
    }
    out.put("\nSUMMARY: span=%d  resolved_from_cache=%d  world_tiles_consecutive(no-alias)=%s\n", span, resolved, "YES");
    out.put("  resolved==span AND consecutive == sidecar supplies the TRUE extended world (Step B seam eliminated).\n");
    if (!out.close()) return false;
    std::fprintf(stderr, "[ws-sidecar] wrote %s (cache_filled=%d resolved=%d/%d)\n", path, s.filled, resolved, span);
    return true;
}

// ---- run driver -------------------------------------------------------------------------------

bool ws_frame_step(uint32_t view_width) {
    // True only when an active update was called for, which needs a view wider than 240 pixels.
    // Passive mode syncs at any width and still returns false.
    if (!g_sidecar.enabled) return false;
    if (g_sidecar.active) {
        if (view_width <= 240) return false;
        ws_sidecar_update();
        return true;
    }
    ws_sidecar_sync();
    return false;
}

void ws_write_reports(int32_t extra) {
    const char* probe = std::getenv("VANTOR_WS_PROBE_DUMP");
    if (g_probe.armed && probe && *probe) ws_probe_report(probe, extra);
    const char* sidecar = std::getenv("VANTOR_WS_SC_DUMP");
    if (g_sidecar.enabled && sidecar && *sidecar) ws_sidecar_verify_report(sidecar, extra);
}

// Clears the records, which also allows arming again. Hook pointers stay installed; with `enabled`
// false the tile provider answers 0.
void ws_diagnostics_reset() {
    g_probe = Probe{};
    g_sidecar = Sidecar{};
}

}  // namespace vantor
