// Function finder: the configuration it starts from (seeds, data and alias ranges, exclusions)
// and the prologue scan that seeds the functions of code copied to RAM.
#include "armv4t/translator/finder/finder_internal.h"

namespace vantor::translator {

CodeFinder::CodeFinder(const uint8_t* img, uint64_t size, uint32_t base)
    : image(img), image_size(size), image_base(base) {}

void finder_add_seed(CodeFinder& f, const FinderSeed& seed) {
    if (seed.forced) f.forced_entries.insert(entry_key(seed.pc, seed.mode));
    f.seeds.push_back(seed);
}

void add_data_range(CodeFinder& f, uint32_t start, uint32_t end, const std::string& name) {
    f.data_ranges.push_back({start, end, name});
}

void add_thumb_relative_jump_table(CodeFinder& f, uint32_t table, uint32_t entry_size, uint32_t count, uint32_t base) {
    f.thumb_relative_tables.push_back({table, entry_size, count, base});
    add_data_range(f, table, table + entry_size * count, "Thumb relative jump_table");
}

void add_alias_range(CodeFinder& f, uint32_t start, uint32_t target, uint32_t length, const std::string& name) {
    f.alias_ranges.push_back({start, target, length, name});
}

void exclude_function(CodeFinder& f, uint32_t address, const std::string& note) { f.excluded_starts[address] = note; }

namespace {

// STMDB SP!, {..} (PUSH) with a non-empty list.
bool arm_push(const armv4t::DecodedInsn& d) {
    return d.op == opk::stm && !d.load && d.list_writeback && d.list_base == 13 && d.before && !d.increment &&
           d.reg_list;
}

// ARM functions of the alias range: each PUSH (with the MOV IP, SP before it) that decodes as code.
void scan_arm_prologues(CodeFinder& f, const AliasRange& r, std::unordered_set<uint64_t>& keys,
                        std::vector<FinderSeed>& out) {
    const uint64_t rend = uint64_t(r.start) + r.length;
    for (uint64_t i = (uint64_t(r.start) + 3) & ~3ull; i + 4 <= rend; i += 4) {
        if (!readable32(f, uint32_t(i))) break;
        armv4t::DecodedInsn d = armv4t::decode_arm(read_u32(f, uint32_t(i)), uint32_t(i));
        if (!arm_push(d)) continue;
        uint32_t cand = uint32_t(i);
        if (i >= uint64_t(r.start) + 4 && readable32(f, cand - 4) && read_u32(f, cand - 4) == 0xE1A0C00Du) cand -= 4;
        if (plausible_code(f, cand, 0, true) && keys.insert(entry_key(cand, 0)).second)
            out.push_back({cand, 0, "", cand + r.target - r.start, 1, 0});
    }
}

// Thumb functions of the alias range: each PUSH {.., LR} or non-empty PUSH that decodes as code.
void scan_thumb_prologues(CodeFinder& f, const AliasRange& r, std::unordered_set<uint64_t>& keys,
                          std::vector<FinderSeed>& out) {
    const uint64_t rend = uint64_t(r.start) + r.length;
    for (uint64_t i = (uint64_t(r.start) + 1) & ~1ull; i + 2 <= rend; i += 2) {
        if (!readable16(f, uint32_t(i))) break;
        uint16_t h = read_u16(f, uint32_t(i));
        uint8_t hi = h >> 8, lo = h & 0xFF;
        bool prologue = (hi == 0xB5) || (hi == 0xB4 && lo != 0);
        if (prologue && plausible_thumb_code(f, uint32_t(i), true) && keys.insert(entry_key(uint32_t(i), 1)).second)
            out.push_back({uint32_t(i), 1, "", uint32_t(i) + r.target - r.start, 1, 0});
    }
}

}  // namespace

std::vector<FinderSeed> finder_arm_prologue_scan(CodeFinder& f) {
    std::vector<FinderSeed> out;
    if (f.alias_ranges.empty()) return out;
    std::unordered_set<uint64_t> keys;
    for (const auto& s : f.seeds) keys.insert(entry_key(s.pc, s.mode));
    for (const auto& r : f.alias_ranges) {
        // Each range is scanned in the instruction sets its seeds use.
        uint64_t rend = uint64_t(r.start) + r.length;
        bool arm = false, thumb = false;
        for (const auto& s : f.seeds)
            if (s.pc >= r.start && s.pc < rend) (s.mode == 1 ? thumb : arm) = true;
        if (arm) scan_arm_prologues(f, r, keys, out);
        if (thumb) scan_thumb_prologues(f, r, keys, out);
    }
    return out;
}

}  // namespace vantor::translator
