// Function finder: tables of offsets relative to a referenced base. The offsets are learnt from
// LDR rx, [rb, #imm]; ADD ry, rb, rx; BL to a BX ry stub (the register step notes them); every
// address the code references is tried as a base once new offsets or references appeared.
#include <algorithm>
#include <set>

#include "armv4t/translator/finder/finder_internal.h"

namespace vantor::translator {

namespace {

// The Thumb routines (push-LR or BX LR) the learnt offsets reach from base b, when at least two
// push-LR routines are among them and the offset 0 leads to one.
std::vector<uint32_t> relative_table_entries(const CodeFinder& f, uint32_t b) {
    const auto& offs = f.relative_offset_candidates;
    if (!readable32(f, b)) return {};
    uint32_t first = b + read_u32(f, b);
    if (!(first & 1u) || !finder::in_code_range(f, first & ~1u, 12) || !finder::thumb_push_entry(f, first & ~1u))
        return {};
    std::set<uint32_t> pushing;
    std::vector<uint32_t> list;
    for (uint32_t o : offs) {
        if (!readable32(f, b + o)) continue;
        uint32_t sum = b + read_u32(f, b + o);
        uint32_t t = sum & ~1u;
        if (!(sum & 1u) || !finder::in_code_range(f, t, 12)) continue;
        if (finder::thumb_push_entry(f, t)) {
            pushing.insert(t);
            list.push_back(t);
        } else if (readable16(f, t) && read_u16(f, t) == 0x4770) {
            list.push_back(t);
        }
    }
    if (pushing.size() < 2) return {};
    return list;
}

}  // namespace

void finder_relative_offset_tables(CodeFinder& f) {
    if (!f.rescan_pending) return;
    f.rescan_pending = 0;
    const auto& offs = f.relative_offset_candidates;
    if (!offs.count(0) || offs.size() < 2) return;
    std::vector<uint32_t> bases(f.data_reference_addresses.begin(), f.data_reference_addresses.end());
    std::sort(bases.begin(), bases.end());
    for (uint32_t b : bases)
        for (uint32_t t : relative_table_entries(f, b)) finder::discover_entry(f, t, 1);
}

}  // namespace vantor::translator
