// Function finder: jump tables. Tables of code addresses a dispatch jumps through (sized by the
// compare that bounds the index, by the function prologue that follows the table, or by
// plausibility), every entry a byte index can reach, and Thumb tables of halfword offsets.
#include <cstdio>

#include "armv4t/translator/finder/finder_internal.h"
#include "common/env.h"

namespace vantor::translator {

bool finder_jump_tables_enabled() {
    static const bool enabled = !vantor::env::set("VANTOR_NO_JT");
    return enabled;
}

namespace finder {

namespace {

bool jt_report() {
    static const bool on = vantor::env::set("VANTOR_JT_REPORT");
    return on;
}

// Every entry a byte index can reach (0-255, or -128-127 when the byte is signed): the push-LR
// routines among them are entries (inside the code range only, for a range-filtered table).
void byte_indexed_entries(CodeFinder& f, const TableLoad& tl) {
    for (int v = 0; v < 256; ++v) {
        int64_t index = (tl.sign && v > 127) ? v - 256 : v;
        int64_t a = int64_t(tl.table) + index * int64_t(tl.stride);
        if (a < 0 || a > 0xFFFFFFFFll || !readable32(f, uint32_t(a))) continue;
        uint32_t w = read_u32(f, uint32_t(a));
        uint32_t t = w & ~1u;
        uint8_t m = w & 1u;
        if (tl.range_filter && !in_code_range(f, t, 12)) continue;
        if (!(m ? thumb_push_lr_at(f, t) : arm_push_lr_prologue(f, t)) || !plausible_code_at(f, t, m, true)) continue;
        discover_entry(f, t, m);
    }
}

// A table jumped through by MOV PC (entries in the function's mode) or BX (bit 0 gives the mode).
struct JumpTableShape {
    uint8_t fmode;
    bool via_bx;
    void target_of(uint32_t w, uint32_t* addr, uint8_t* mode) const {
        if (via_bx) {
            *mode = w & 1u;
            *addr = w & ~1u;
        } else {
            *mode = fmode;
            *addr = fmode == 1 ? (w & ~1u) : (w & ~3u);
        }
    }
};

// An unbounded ARM table right before a function that opens with PUSH {.., LR}: its length is the
// distance to the function when every non-zero word in it is code (and two at least are).
bool prologue_bounded_length(const CodeFinder& f, const BuildState& st, const JumpTableShape& shape, uint32_t table,
                             uint32_t* length) {
    if (!(shape.fmode == 0 && table < st.fn.start && ((st.fn.start - table) % 4) == 0 &&
          st.fn.start - table <= 4096 && arm_push_lr_prologue(f, st.fn.start)))
        return false;
    uint32_t n = (st.fn.start - table) / 4;
    uint32_t nonzero = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t a = table + 4 * i;
        if (!readable32(f, a) || in_data_range(f, a)) return false;
        uint32_t w = read_u32(f, a);
        if (w == 0) continue;
        uint32_t t;
        uint8_t m;
        shape.target_of(w, &t, &m);
        if (!plausible_code_at(f, t, m, true)) return false;
        ++nonzero;
    }
    if (nonzero < 2) return false;
    *length = n;
    return true;
}

struct JumpCase {
    uint32_t addr;
    uint8_t mode;
    uint32_t index;
};

}  // namespace

void dispatch_table_candidate(CodeFinder& f, BuildState& st, uint32_t site, bool via_bx) {
    if (!st.tl.active) return;
    st.tl.active = false;
    if (via_bx && (st.tl.byte_index || st.tl.range_filter)) byte_indexed_entries(f, st.tl);
    if (st.tl.byte_index) return;
    uint32_t bound = st.tl.bound_known ? st.tl.bound : 0;
    size_jump_table(f, st, st.tl.table, st.tl.stride, site, via_bx, bound);
}

void size_jump_table(CodeFinder& f, BuildState& st, uint32_t table, uint32_t entry_size, uint32_t site, bool via_bx,
                     uint32_t bound) {
    if (entry_size != 4) return;
    if (!f.jump_table_bases.insert(table).second) return;
    const JumpTableShape shape{st.fn.mode, via_bx};
    bool strict = bound == 0;
    uint32_t limit = bound ? bound : 1024;
    uint32_t n_prologue = 0;
    const bool prologue_bounded = bound == 0 && prologue_bounded_length(f, st, shape, table, &n_prologue);
    if (prologue_bounded) limit = n_prologue;
    std::vector<JumpCase> cases;
    bool overlap = false;
    for (uint32_t i = 0; i < limit; ++i) {
        uint32_t a = table + 4 * i;
        if (!readable32(f, a)) break;
        if (in_data_range(f, a)) {
            if (i == 0) overlap = true;
            break;
        }
        uint32_t w = read_u32(f, a);
        if (w == 0 && prologue_bounded) continue;
        uint32_t t;
        uint8_t m;
        shape.target_of(w, &t, &m);
        if (t == 0) break;
        if (!plausible_code_at(f, t, m, strict)) break;
        cases.push_back({t, m, i});
    }
    bool emit = bound ? cases.size() == bound : cases.size() >= 2;
    const char* verdict = emit ? "EMIT" : (overlap ? "overlap" : "reject");
    if (jt_report()) {
        char bbuf[8];
        std::snprintf(bbuf, sizeof bbuf, "%s", bound ? "yes" : "no");
        std::fprintf(stderr, "[jt] base=0x%08X site=0x%08X %-6s bound=%-4s want=%u got=%zu -> %s\n", table, site,
                     via_bx ? "BX" : "MOVpc", bbuf, bound, cases.size(), verdict);
    }
    if (!emit) return;
    uint32_t length = prologue_bounded ? n_prologue : uint32_t(cases.size());
    add_data_range(f, table, table + 4 * length, "auto jump_table");
    for (const auto& c : cases) {
        char name[48];
        std::snprintf(name, sizeof name, "autojt_%08X_%02u", table, c.index);
        f.queued_targets.push_back({c.addr, c.mode, name, 0, 0, 0});
    }
}

void thumb_relative_jump_table(CodeFinder& f, BuildState& st, uint32_t table, uint32_t entry_size, uint32_t count,
                               uint32_t site, bool configured) {
    if ((entry_size != 1 && entry_size != 2) || count == 0) return;
    if (entry_size == 2 && (table & 1u)) return;
    if (count > f.image_size / entry_size) return;
    uint64_t tend = uint64_t(table) + uint64_t(entry_size) * count;
    if (tend > 0xFFFFFFFFull) return;
    if (!readable_range(f, table, uint64_t(entry_size) * count)) return;
    if ((site + 4) & 1u) return;
    std::vector<uint32_t> targets;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t a = table + entry_size * k;
        uint32_t g = entry_size == 1 ? f.image[read_location(f, a, 1) - f.image_base] : read_u16(f, a);
        uint64_t t = uint64_t(site) + 4 + 2ull * g;
        if (t > 0xFFFFFFFFull) return;
        uint32_t t32 = uint32_t(t);
        if (t32 >= table && t32 < tend) return;
        if (!readable16(f, t32) || in_data_range(f, t32)) return;
        uint32_t tr;
        if (!translate_address(f, t32, &tr)) return;
        if (armv4t::decode_thumb(read_u16(f, t32), t32).undefined) return;
        targets.push_back(t32);
    }
    if (!configured && f.jump_table_bases.insert(table).second)
        add_data_range(f, table, uint32_t(tend), "auto Thumb relative jump_table");
    for (uint32_t t : targets) queue_case_block(st, t);
}

}  // namespace finder

}  // namespace vantor::translator
