// Function finder: model, address helpers, discovery passes, jump tables and the discovery driver.
#include "armv4t/translator/code_finder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "armv4t/translator/op_kinds.h"
#include "common/env.h"

namespace vantor::translator {

// Keeps the pointer without copying the image, so the caller's buffer has to stay alive as long as
// the finder is used.
CodeFinder::CodeFinder(const uint8_t* img, uint64_t size, uint32_t base)
    : image(img), image_size(size), image_base(base) {}

void finder_add_seed(CodeFinder& f, const FinderSeed& seed) {
    // The separate key set lets finder_run treat forced entries differently later: they take no
    // part in clipping function ends, and they may be folded into a surrounding function.
    if (seed.forced) f.forced_entries.insert(entry_key(seed.pc, seed.mode));
    f.seeds.push_back(seed);
}

void add_data_range(CodeFinder& f, uint32_t start, uint32_t end, const std::string& name) {
    f.data_ranges.push_back({start, end, name});
}

// The table is also entered as data, so that no walk decodes its bytes as instructions: ten 2-byte
// entries at 0x08001000 cover 0x08001000 up to, but not including, 0x08001014.
void add_thumb_relative_jump_table(CodeFinder& f, uint32_t table, uint32_t entry_size, uint32_t count, uint32_t base) {
    f.thumb_relative_tables.push_back({table, entry_size, count, base});
    add_data_range(f, table, table + entry_size * count, "Thumb relative jump_table");
}

// Declares that code running at start is stored in the image at target. Registering a range is
// enough: the read helpers translate through it, and finder_arm_prologue_scan searches it for
// function starts.
void add_alias_range(CodeFinder& f, uint32_t start, uint32_t target, uint32_t length, const std::string& name) {
    f.alias_ranges.push_back({start, target, length, name});
}

void exclude_function(CodeFinder& f, uint32_t address, const std::string& note) { f.excluded_starts[address] = note; }

namespace {

// The first matching range wins and an address in no range comes back unchanged. With start
// 0x03000000 and target 0x08010000, address 0x03000020 becomes 0x08010020. The end is computed in
// 64 bits so that a range reaching the top of the address space does not wrap.
uint32_t alias_translate(const CodeFinder& f, uint32_t a) {
    for (const auto& r : f.alias_ranges)
        if (a >= r.start && uint64_t(a) < uint64_t(r.start) + r.length) return r.target + (a - r.start);
    return a;
}

// The base test has to come first, otherwise the subtraction would wrap. The sum is 64 bits wide,
// so a large n cannot wrap around and pass.
bool in_image(const CodeFinder& f, uint32_t t, uint64_t n) {
    return t >= f.image_base && uint64_t(t - f.image_base) + n <= f.image_size;
}

}  // namespace

// out may be null when only the answer matters, and it is written only on success.
bool translate_address(const CodeFinder& f, uint32_t a, uint32_t* out) {
    uint32_t t = alias_translate(f, a);
    if (!in_image(f, t, 1)) return false;
    if (out) *out = t;
    return true;
}

// Only the first address is translated; the n bytes are then taken to lie next to each other in
// the image, even where the alias range ends sooner.
bool readable_range(const CodeFinder& f, uint32_t a, uint64_t n) { return in_image(f, alias_translate(f, a), n); }

// Falls back to the untranslated address when the translated one does not fit in the image. It
// does not check that fallback, so a caller of read_u32 or read_u16 has to know already that the
// range is readable.
static uint32_t read_location(const CodeFinder& f, uint32_t a, uint64_t n) {
    uint32_t t = alias_translate(f, a);
    if (!in_image(f, t, n)) t = a;
    return t;
}

// Assembled byte by byte as little-endian, so neither the host's byte order nor the alignment of
// the address matters.
uint32_t read_u32(const CodeFinder& f, uint32_t a) {
    const uint8_t* p = f.image + (read_location(f, a, 4) - f.image_base);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t read_u16(const CodeFinder& f, uint32_t a) {
    const uint8_t* p = f.image + (read_location(f, a, 2) - f.image_base);
    return uint16_t(p[0] | p[1] << 8);
}

// An unreadable address gives 0, which a caller cannot tell from a stored zero.
uint32_t read_u32_checked(const CodeFinder& f, uint32_t a) { return readable32(f, a) ? read_u32(f, a) : 0; }

// Ranges are half-open and the first match is returned. The pointer refers into data_ranges and
// should not be held across add_data_range.
const DataRange* find_data_range(const CodeFinder& f, uint32_t a) {
    for (const auto& r : f.data_ranges)
        if (a >= r.start && a < r.end) return &r;
    return nullptr;
}

bool in_data_range(const CodeFinder& f, uint32_t a) { return find_data_range(f, a) != nullptr; }

bool is_forced_entry(const CodeFinder& f, uint32_t pc, uint8_t mode) {
    return !f.forced_entries.empty() && f.forced_entries.count(entry_key(pc, mode));
}

// Has an effect only in strict mode, where it marks the running build as aborted;
// finder_build_function then discards the function and what it queued. Otherwise the offending
// target is just not followed.
void record_range_violation(CodeFinder& f, uint32_t, uint32_t, const std::string&, const char*) {
    if (f.strict_mode) f.build_aborted = 1;
}

// Decodes from the caller's own buffer, with no alias or data range lookup. When the address is
// below base or the bytes run past length it returns false and leaves out untouched.
bool decode_guest_insn_at(const uint8_t* buffer, uint64_t length, uint32_t base, uint32_t a, bool thumb,
                          armv4t::DecodedInsn* out) {
    if (!buffer || a < base) return false;
    uint64_t off = a - base;
    if (thumb) {
        if (length < off + 2) return false;
        *out = armv4t::decode_thumb(uint16_t(buffer[off] | buffer[off + 1] << 8), a);
    } else {
        if (length < off + 4) return false;
        uint32_t w = uint32_t(buffer[off]) | uint32_t(buffer[off + 1]) << 8 | uint32_t(buffer[off + 2]) << 16 |
                     uint32_t(buffer[off + 3]) << 24;
        *out = armv4t::decode_arm(w, a);
    }
    return true;
}

static bool decode_at(const CodeFinder& f, uint32_t a, uint8_t mode, armv4t::DecodedInsn* d) {
    if (mode == 1) {
        if (!readable16(f, a)) return false;
        *d = armv4t::decode_thumb(read_u16(f, a), a);
    } else {
        if (!readable32(f, a)) return false;
        *d = armv4t::decode_arm(read_u32(f, a), a);
    }
    return true;
}

// The strict test wants six decodable instructions in a row, the loose one a single instruction.
// Reaching the end of readable memory after at least one good instruction still passes; an
// undefined encoding within the count does not. Alignment and data ranges are checked for the
// first address only.
bool plausible_code(const CodeFinder& f, uint32_t a, uint8_t mode, bool strict) {
    uint32_t size = mode == 1 ? 2 : 4;
    if (a % size) return false;
    if (!readable_range(f, a, size) || in_data_range(f, a)) return false;
    int count = strict ? 6 : 1;
    for (int i = 0; i < count; ++i) {
        armv4t::DecodedInsn d;
        if (!decode_at(f, a + i * size, mode, &d)) return i > 0;
        if (d.undefined) return false;
    }
    return true;
}

bool plausible_thumb_code(const CodeFinder& f, uint32_t a, bool strict) {
    if (a & 1u) return false;
    return plausible_code(f, a, 1, strict);
}

bool plausible_code_at(const CodeFinder& f, uint32_t a, uint8_t mode, bool strict) {
    uint32_t t;
    return translate_address(f, a, &t) && plausible_code(f, a, mode, strict);
}

// Accepts a descending push through r13 that includes r14, as the first or the second instruction;
// whatever comes before it in the second case is not examined.
bool arm_push_lr_prologue(const CodeFinder& f, uint32_t a) {
    for (uint32_t i = 0; i < 2; ++i) {
        if (!readable32(f, a + 4 * i)) return false;
        armv4t::DecodedInsn d = armv4t::decode_arm(read_u32(f, a + 4 * i), a + 4 * i);
        if (d.op == opk::stm && !d.load && d.list_writeback && d.list_base == 13 && d.before && !d.increment &&
            (d.reg_list & 0x4000u))
            return true;
    }
    return false;
}

// The high byte 0xB5 identifies a Thumb push that includes LR; the low byte is the list of other
// registers and may hold any value.
bool thumb_push_lr_at(const CodeFinder& f, uint32_t a) { return readable16(f, a) && (read_u16(f, a) >> 8) == 0xB5; }

// Errs towards yes: a call, an undefined instruction and swi count as writing each register, so
// that a fact is dropped and not wrongly kept. Base registers changed by write-back and the low
// half of a long multiply count as well.
bool insn_writes_reg(const armv4t::DecodedInsn& d, unsigned reg) {
    if (d.is_call || d.op == opk::und || d.op == opk::swi) return true;
    switch (d.op) {
    case opk::tst: case opk::teq: case opk::cmp: case opk::cmn: case opk::b: case opk::bx: case opk::msr:
        return false;
    case opk::ldr: case opk::ldrb: case opk::ldrh: case opk::ldrsb: case opk::ldrsh:
        return d.rd == reg || (d.writeback && d.mem_base == reg);
    case opk::str: case opk::strb: case opk::strh:
        return d.writeback && d.mem_base == reg;
    case opk::ldm:
        return (d.reg_list & (1u << reg)) || (d.list_writeback && d.list_base == reg);
    case opk::stm:
        return d.list_writeback && d.list_base == reg;
    case opk::umull: case opk::umlal: case opk::smull: case opk::smlal:
        return d.rd == reg || d.rn == reg;
    default:
        return d.rd == reg;
    }
}

// Byte offset of a register's slot from the base register. For a descending "before" store of r4
// and r14, n is 2 and first is -8, and r14 has one lower register, so its offset is -4 from the
// old base. Counted from the written-back base the total of -8 is subtracted, which gives +4.
bool block_slot_offset(const armv4t::DecodedInsn& d, unsigned reg, bool relative_to_written_back, int32_t* offset) {
    int32_t total;
    // With an empty list only r15 is transferred while the base moves by 64, the same rule that
    // the interpreter follows.
    if (d.reg_list == 0) {
        if (reg != 15) return false;
        *offset = d.increment ? (d.before ? 4 : 0) : (d.before ? -64 : -60);
        total = d.increment ? 64 : -64;
    } else {
        if (!(d.reg_list & (1u << reg))) return false;
        int n = __builtin_popcount(d.reg_list);
        int p = __builtin_popcount(d.reg_list & ((1u << reg) - 1u));
        int first = d.increment ? (d.before ? 4 : 0) : ((d.before ? 0 : 1) - n) * 4;
        *offset = first + 4 * p;
        total = d.increment ? 4 * n : -4 * n;
    }
    if (relative_to_written_back && d.list_writeback) *offset -= total;
    return true;
}

// ---------------------------------------------------------------- discovery passes

std::vector<FinderSeed> finder_arm_prologue_scan(CodeFinder& f) {
    // Searches alias ranges only, and in each range only for the instruction sets that a seed
    // inside it already uses. Candidates must pass the strict test and be new; each is returned
    // with the image address it is read from, cand + target - start.
    std::vector<FinderSeed> out;
    if (f.alias_ranges.empty()) return out;
    std::unordered_set<uint64_t> keys;
    for (const auto& s : f.seeds) keys.insert(entry_key(s.pc, s.mode));
    for (const auto& r : f.alias_ranges) {
        uint64_t rend = uint64_t(r.start) + r.length;
        bool arm = false, thumb = false;
        for (const auto& s : f.seeds)
            if (s.pc >= r.start && s.pc < rend) (s.mode == 1 ? thumb : arm) = true;
        if (arm) {
            for (uint64_t i = (uint64_t(r.start) + 3) & ~3ull; i + 4 <= rend; i += 4) {
                if (!readable32(f, uint32_t(i))) break;
                armv4t::DecodedInsn d = armv4t::decode_arm(read_u32(f, uint32_t(i)), uint32_t(i));
                // Unlike arm_push_lr_prologue, this accepts a push of any registers, so functions
                // that do not save LR are found too. An empty list is refused.
                if (!(d.op == opk::stm && !d.load && d.list_writeback && d.list_base == 13 && d.before && !d.increment &&
                      d.reg_list))
                    continue;
                uint32_t cand = uint32_t(i);
                // When this word stands directly before the push, the function is taken to begin
                // one instruction earlier. The range start is tested first so that the step back
                // stays inside the range.
                if (i >= uint64_t(r.start) + 4 && readable32(f, cand - 4) && read_u32(f, cand - 4) == 0xE1A0C00Du)
                    cand -= 4;
                if (plausible_code(f, cand, 0, true) && keys.insert(entry_key(cand, 0)).second)
                    out.push_back({cand, 0, "", cand + r.target - r.start, 1, 0});
            }
        }
        if (thumb) {
            for (uint64_t i = (uint64_t(r.start) + 1) & ~1ull; i + 2 <= rend; i += 2) {
                if (!readable16(f, uint32_t(i))) break;
                uint16_t h = read_u16(f, uint32_t(i));
                uint8_t hi = h >> 8, lo = h & 0xFF;
                // The 0xB4 form is accepted only with a nonzero low byte, that is, with at least
                // one register in its list.
                bool prologue = (hi == 0xB5) || (hi == 0xB4 && lo != 0);
                if (prologue && plausible_thumb_code(f, uint32_t(i), true) && keys.insert(entry_key(uint32_t(i), 1)).second)
                    out.push_back({uint32_t(i), 1, "", uint32_t(i) + r.target - r.start, 1, 0});
            }
        }
    }
    return out;
}

// Called for addresses that code forms from the PC or loads from a literal. The same value is
// judged up to three ways: as a Thumb entry with bit 0 ignored, as the base of a table of relative
// offsets, and as the start of a table of code pointers. The last two need a configured code
// range.
void finder_note_data_reference(CodeFinder& f, uint32_t v) {
    uint32_t e = v & ~1u;
    // With a code range, 12 bytes have to remain in it, as many as the six Thumb instructions that
    // the strict test decodes. Without a range, only an address that begins with a push of LR is
    // looked at further.
    if (f.code_range_set()) {
        if (!(f.code_range_start <= e && uint64_t(e) + 12 <= f.code_range_end)) return;
    } else if (!thumb_push_lr_at(f, e)) {
        return;
    }
    if (thumb_push_lr_at(f, e) && plausible_thumb_code(f, e, true) && f.known_entries.insert(entry_key(e, 1)).second)
        f.discovered_entries.push_back({e, 1, "", 0, 1, 0});
    if (!f.code_range_set()) return;
    // From here on v is taken as the address of data: it has to be word-aligned and to lie in the
    // image itself, without alias translation.
    if ((v & 3u) != 0 || !in_image(f, v, 1)) return;
    // A base not seen before makes another run of finder_relative_offset_tables worthwhile;
    // rescan_pending is what that function checks first.
    if (f.data_reference_addresses.insert(v).second) f.rescan_pending = 1;
    // Each table address is scanned once, however many instructions refer to it.
    if (!f.scanned_pointer_tables.insert(v).second) return;
    // A table of code pointers at v: words up to the first that is no code address.
    struct Pair {
        uint32_t word, target;
    };
    std::vector<Pair> pairs;
    // Reads at most 1024 words. It ends at the first word that is 2 modulo 4, which can be neither
    // an ARM nor a Thumb pointer, or whose target leaves the code range.
    for (uint32_t i = 0; i < 1024; ++i) {
        uint32_t a = v + 4 * i;
        if (!readable32(f, a)) break;
        uint32_t w = read_u32(f, a);
        if ((w & 1u) == 0 && (w & 3u) != 0) break;
        uint32_t t = w & ~1u;
        if (t < f.code_range_start || t >= f.code_range_end) break;
        pairs.push_back({w, t});
    }
    if (pairs.size() < 2) return;
    // Distinct targets are counted, not words, so one default handler repeated many times does not
    // sway the decision. t_set holds targets whose word has the Thumb bit, p_set those that start
    // with a Thumb push of LR, and a_set those with an ARM prologue.
    std::set<uint32_t> all_set, t_set, p_set, a_set;
    for (const auto& p : pairs) {
        all_set.insert(p.target);
        if ((p.word & 1u) && plausible_thumb_code(f, p.target, true)) t_set.insert(p.target);
        if (thumb_push_lr_at(f, p.target) && plausible_thumb_code(f, p.target, true)) p_set.insert(p.target);
        else if (arm_push_lr_prologue(f, p.target) && plausible_code(f, p.target, 0, true)) a_set.insert(p.target);
    }
    const size_t thumb = t_set.size(), pushes = p_set.size(), arms = a_set.size();
    // known_entries is shared by the discovery passes, so an address found in several ways is
    // queued once.
    auto queue = [&](uint32_t t, uint8_t m) {
        if (f.known_entries.insert(entry_key(t, m)).second) f.discovered_entries.push_back({t, m, "", 0, 1, 0});
    };
    const size_t all = all_set.size();
    // If at least two distinct targets carry the Thumb bit and they make up half of all distinct
    // targets, bit 0 of each word is trusted as its mode. With six distinct targets, three such
    // ones are enough. An ARM entry still has to show a prologue.
    if (thumb > 1 && 2 * thumb >= all) {
        for (const auto& p : pairs) {
            uint8_t m = p.word & 1u;
            if (plausible_code(f, p.target, m, true) && (m == 1 || arm_push_lr_prologue(f, p.target))) queue(p.target, m);
        }
        return;
    }
    // Otherwise the prologues decide for the whole table: at least two of one kind, at least half
    // of the distinct targets, and none of the other kind. A mixture queues nothing.
    int chosen = -1;
    if (pushes >= 2 && 2 * pushes >= all && arms == 0) chosen = 1;
    else if (pushes == 0 && arms >= 2 && 2 * arms >= all) chosen = 0;
    if (chosen < 0) return;
    for (const auto& p : pairs) {
        uint8_t m = uint8_t(chosen);
        if (plausible_code(f, p.target, m, true) && (m == 1 || arm_push_lr_prologue(f, p.target))) queue(p.target, m);
    }
}

namespace {

struct LoopReg {
    bool known = false;
    uint32_t value = 0;
    uint32_t tag = 0;  // the address the value was loaded from, 0 if none
};

// The operand's value from the known registers (register 15 reads as the aligned Thumb PC).
bool loop_operand(const LoopReg* r, const armv4t::DecodedInsn& d, uint32_t* out) {
    if (!d.operand.is_register) {
        *out = d.operand.imm;
        return true;
    }
    const auto& s = d.operand.shift;
    if (s.by_register || s.rm > 15 || s.amount > 31) return false;
    uint32_t v;
    if (s.rm == 15) v = (d.pc + 4) & ~3u;
    else if (r[s.rm].known) v = r[s.rm].value;
    else return false;
    switch (s.type) {
    case 0: *out = v << s.amount; return true;
    // A right shift by 0 encodes a shift by 32. It is reported as unknown here, which makes the
    // caller give up on the loop.
    case 1: if (s.amount == 0) return false; *out = v >> s.amount; return true;
    case 2: if (s.amount == 0) return false; *out = uint32_t(int32_t(v) >> s.amount); return true;
    default: return false;
    }
}

// Address of a pre-indexed transfer without write-back, from known registers; word-aligned only.
bool loop_transfer_address(const LoopReg* r, const armv4t::DecodedInsn& d, uint32_t* out) {
    if (!d.pre_index || d.writeback) return false;
    uint32_t base;
    if (d.mem_base == 15) base = (d.pc + 4) & ~3u;
    else if (d.mem_base < 15 && r[d.mem_base].known) base = r[d.mem_base].value;
    else return false;
    uint32_t off = d.offset_imm;
    if (d.register_offset) {
        const auto& s = d.offset_shift;
        if (s.by_register || s.type != 0 || s.amount > 31 || s.rm > 14 || !r[s.rm].known) return false;
        off = r[s.rm].value << s.amount;
    }
    uint32_t a = d.up ? base + off : base - off;
    if (a & 3u) return false;
    *out = a;
    return true;
}

// Evaluates the closing branch straight from the two compared values, without modelling flags. The
// caller has already limited cond to the five codes listed.
bool loop_condition(uint8_t cond, uint32_t a, uint32_t b) {
    switch (cond) {
    case 1: return a != b;                        // ne
    case 3: return a < b;                         // cc
    case 9: return a <= b;                        // ls
    case 11: return int32_t(a) < int32_t(b);      // lt
    case 13: return a == b || int32_t(a) < int32_t(b);  // le
    default: return false;
    }
}

}  // namespace

// Simulates a short Thumb loop that copies words from the image to RAM, and treats the copied
// words as possible handler addresses. s is its first instruction and e the closing branch, delta
// leads from run-time to image addresses, and regs holds the constants known on arrival at s.
// Whatever cannot be followed exactly ends the analysis with nothing queued.
void finder_table_copy_loop(CodeFinder& f, uint32_t delta, uint32_t s, uint32_t e, const KnownReg regs[16]) {
    // The span of 64 bytes allows at most 33 Thumb instructions, the closing branch included.
    if (!f.code_range_set() || !(s < e) || e - s > 64) return;
    std::vector<armv4t::DecodedInsn> body;
    for (uint32_t a = s; a <= e; a += 2) {
        uint64_t ia = uint64_t(a) + delta;
        if (ia > 0xFFFFFFFFull || !in_image(f, uint32_t(ia), 2) || in_data_range(f, a)) return;
        const uint8_t* p = f.image + (uint32_t(ia) - f.image_base);
        armv4t::DecodedInsn d = armv4t::decode_thumb(uint16_t(p[0] | p[1] << 8), a);
        if (d.undefined) return;
        // Before the closing branch the body must be straight-line code: an inner branch, a call
        // or a conditional instruction rules the loop out.
        if (a < e && (d.cond != 14 || d.is_branch || d.is_call)) return;
        body.push_back(d);
    }
    if (body.size() < 3) return;
    const armv4t::DecodedInsn& br = body.back();
    const armv4t::DecodedInsn& cmp = body[body.size() - 2];
    // The last two instructions have to be a cmp and a branch back to s. Together with the size
    // test above, that leaves at least one instruction of real body.
    if (br.op != opk::b || br.target != s || cmp.op != opk::cmp) return;
    if (br.cond != 1 && br.cond != 3 && br.cond != 9 && br.cond != 11 && br.cond != 13) return;

    struct Record {
        uint32_t source, dest, value;
    };
    std::vector<Record> records;
    LoopReg r[16];
    for (int i = 0; i < 16; ++i) r[i] = {regs[i].known != 0, regs[i].value, 0};
    const size_t n_body = body.size() - 2;
    for (int iter = 0;; ++iter) {
        // A loop still running after 256 passes is given up together with all the records gathered
        // so far.
        if (iter >= 256) return;
        bool loaded = false;
        int stores = 0;
        for (size_t k = 0; k < n_body; ++k) {
            const armv4t::DecodedInsn& d = body[k];
            uint32_t v, h;
            if ((d.op == opk::add || d.op == opk::sub) && d.rd <= 12) {
                uint32_t rn;
                if (d.rn == 15) rn = (d.pc + 4) & ~3u;
                else if (d.rn < 15 && r[d.rn].known) rn = r[d.rn].value;
                else return;
                if (!loop_operand(r, d, &v)) return;
                r[d.rd] = {true, d.op == opk::add ? rn + v : rn - v, 0};
            } else if (d.op == opk::mov && d.rd <= 12) {
                if (!loop_operand(r, d, &v)) return;
                // A plain register copy keeps the tag that says where the value was loaded from. A
                // shift or an addition clears it, so only words copied unchanged can be stored
                // below.
                bool plain = d.operand.is_register && !d.operand.shift.by_register && d.operand.shift.type == 0 &&
                             d.operand.shift.amount == 0 && d.operand.shift.rm < 15;
                r[d.rd] = {true, v, plain ? r[d.operand.shift.rm].tag : 0};
            } else if (d.op == opk::ldr && d.rd <= 12) {
                if (!loop_transfer_address(r, d, &h) || !in_image(f, h, 1) || !readable32(f, h)) return;
                // A literal load gets no tag: it supplies constants such as the table address, not
                // an entry of the table.
                r[d.rd] = {true, read_u32(f, h), d.mem_base == 15 ? 0u : h};
                if (d.mem_base != 15 && h != 0) loaded = true;
            } else if (d.op == opk::str && d.rd <= 14 && r[d.rd].known && r[d.rd].tag != 0) {
                // One store per pass is allowed, and the branch condition above admits it only for
                // a register with a tag. A store of a computed value falls to the final else and
                // ends the analysis.
                if (!loop_transfer_address(r, d, &h) || ++stores > 1) return;
                // Unsigned subtraction turns each range into one comparison, since an address
                // below the start wraps to a huge number. Accepted are 0x02000000 to 0x0203FFFC
                // and 0x03000000 to 0x03007FF8.
                if (!(h - 0x02000000u <= 0x3FFFCu || h - 0x03000000u <= 0x7FF8u)) return;
                records.push_back({r[d.rd].tag, h, r[d.rd].value});
            } else {
                return;
            }
        }
        uint32_t a, b;
        if (cmp.rn == 15) a = (cmp.pc + 4) & ~3u;
        else if (cmp.rn < 15 && r[cmp.rn].known) a = r[cmp.rn].value;
        else return;
        if (!loop_operand(r, cmp, &b)) return;
        // Each pass has to load at least one table word and store exactly one; otherwise this is
        // no word-by-word copy.
        if (stores != 1 || !loaded) return;
        if (records.size() >= 2) {
            const Record& x = records[records.size() - 2];
            const Record& y = records.back();
            // Source and destination must both advance by 4 from one pass to the next, so a copy
            // with gaps or in descending order is refused.
            if (y.source - x.source != 4 || y.dest - x.dest != 4) return;
        }
        // The condition is tested after the body, so the simulated loop runs at least once, just
        // as the real code does.
        if (!loop_condition(br.cond, a, b)) break;
    }
    if (records.size() < 2) return;
    auto in_code = [&](uint32_t t) {
        return t >= f.code_range_start && uint64_t(t) + 12 <= f.code_range_end && in_image(f, t, 1);
    };
    std::set<uint32_t> handlers;
    for (const auto& rec : records) {
        uint32_t t = rec.value & ~1u;
        if ((rec.value & 1u) && in_code(t) && thumb_push_lr_at(f, t) && plausible_thumb_code(f, t, true))
            handlers.insert(rec.value);
    }
    // At least two different copied values must be odd and lead to routines that push LR. Once
    // that is met, the loop below also queues odd entries without a push, as long as they decode
    // as plausible Thumb code.
    if (handlers.size() <= 1) return;
    for (const auto& rec : records) {
        uint32_t t = rec.value & ~1u;
        if ((rec.value & 1u) && in_code(t) && plausible_thumb_code(f, t, true) &&
            f.known_entries.insert(entry_key(t, 1)).second)
            f.discovered_entries.push_back({t, 1, "", 0, 1, 0});
    }
}

// Follows each path from a and accepts the routine only if all of them end in bx lr within 64
// bytes. Calls, swi and writes to registers other than r0 to r3 and r12 are refused, because a
// routine without a push has nowhere to save anything else.
bool thumb_leaf_handler(const CodeFinder& f, uint32_t a) {
    if ((a & 1u) || a < f.code_range_start || uint64_t(a) + 2 > f.code_range_end) return false;
    std::vector<uint32_t> stack{a};
    std::unordered_set<uint32_t> visited;
    bool returned = false;
    auto low_or_ip = [](unsigned r) { return r <= 3 || r == 12; };
    while (!stack.empty()) {
        uint32_t i = stack.back();
        stack.pop_back();
        if (!visited.insert(i).second) continue;
        if (uint64_t(i) + 2 > uint64_t(a) + 64 || uint64_t(i) + 2 > f.code_range_end || !readable16(f, i) ||
            in_data_range(f, i))
            return false;
        armv4t::DecodedInsn d = armv4t::decode_thumb(read_u16(f, i), i);
        if (d.undefined || d.is_call || d.op == opk::swi) return false;
        if (d.op == opk::bx) {
            if (d.rm != 14) return false;
            returned = true;
            continue;
        }
        if (d.op == opk::b) {
            // Only forward branches are followed, which rules out loops. The visited set then
            // keeps paths that join again from being walked twice.
            if (d.target <= i) return false;
            stack.push_back(d.target);
            if (d.cond != 14) stack.push_back(i + 2);
            continue;
        }
        // This comparison depends on the numeric order of the operation kinds: those above mul are
        // refused unless handled earlier in the loop.
        if (d.is_branch || d.op > opk::mul) return false;
        if (opk::is_data_processing(d.op) || d.op == opk::mul) {
            if (d.op == opk::rsc) return false;
            if (!opk::is_compare(d.op) && !low_or_ip(d.rd)) return false;
        } else if (opk::is_single_load(d.op)) {
            // Loads through r13 or with write-back are refused, as are loads into a register the
            // routine may not change. Stores have the same limits on the base, but their source
            // register is free.
            if (!low_or_ip(d.rd) || d.writeback || d.mem_base == 13) return false;
        } else if (opk::is_single_store(d.op)) {
            if (d.writeback || d.mem_base == 13) return false;
        } else {
            return false;
        }
        stack.push_back(i + 2);
    }
    return returned;
}

// Takes a constant that code stores to memory as a possible handler address. It has to be odd,
// inside the code range, outside data, and shaped like a routine, since most stored numbers are
// not code addresses at all.
void finder_note_stored_code_pointer(CodeFinder& f, uint32_t v) {
    if (!f.code_range_set() || !(v & 1u)) return;
    const uint32_t e = v - 1;
    if (e < f.code_range_start || e >= f.code_range_end || !in_image(f, e, 1) || in_data_range(f, e)) return;
    if (f.known_entries.count(entry_key(e, 1))) return;
    // Either the routine starts with a push of LR and passes the strict test, which needs 12 bytes
    // of room, or it is a leaf. Leaves may be shorter, so the 12-byte rule does not apply to them.
    bool accepted = (uint64_t(e) + 12 <= f.code_range_end && thumb_push_lr_at(f, e) && plausible_code(f, e, 1, true)) ||
                    thumb_leaf_handler(f, e);
    if (!accepted) return;
    f.known_entries.insert(entry_key(e, 1));
    f.discovered_entries.push_back({e, 1, "", 0, 1, 0});
}

// Recognises a setter: a routine of at most 64 bytes that begins by loading a work RAM address
// from a literal into r0 to r3, uses only those registers, stores at least once and returns with
// bx lr. ram_out receives the literal, not the address actually stored to.
bool thumb_ram_setter(const CodeFinder& f, uint32_t a, uint32_t* ram_out) {
    if (!plausible_thumb_code(f, a, false)) return false;
    armv4t::DecodedInsn d = armv4t::decode_thumb(read_u16(f, a), a);
    if (d.op != opk::ldr || d.rd > 3 || d.mem_base != 15 || d.register_offset || d.writeback) return false;
    // The PC of a Thumb literal load is word-aligned: at 0x08000102 with offset 8 the literal lies
    // at 0x0800010C.
    const uint32_t lit = ((a + 4) & ~3u) + d.offset_imm;
    if (!readable32(f, lit)) return false;
    const uint32_t v = read_u32(f, lit);
    if (v < 0x02000000u || v > 0x03FFFFFFu) return false;
    bool stored = false;
    for (uint32_t i = a + 2; i < a + 64; i += 2) {
        if (i >= f.code_range_end || !readable16(f, i) || in_data_range(f, i)) return false;
        armv4t::DecodedInsn x = armv4t::decode_thumb(read_u16(f, i), i);
        if (x.undefined) return false;
        // The return decides: with no store before it the routine is not a setter, and ram_out
        // stays unwritten.
        if (x.op == opk::bx && x.rm == 14) {
            if (stored && ram_out) *ram_out = v;
            return stored;
        }
        // For a store rd is the source register, so this also demands that the stored value sits
        // in r0 to r3.
        if (x.is_branch || x.is_call || x.rd > 3) return false;
        if (opk::is_data_processing(x.op) && x.op != opk::rsc) {
            if (x.rn > 3) return false;
            if (x.operand.is_register) {
                const auto& sh = x.operand.shift;
                if (sh.rm > 3 || (sh.by_register && x.rs >= 4)) return false;
            }
        } else if (opk::is_single_transfer(x.op)) {
            if ((x.mem_base > 3 && x.mem_base != 15) || x.writeback) return false;
            if (x.register_offset && x.offset_shift.rm > 3) return false;
            if (opk::is_single_store(x.op)) stored = true;
        } else {
            return false;
        }
    }
    return false;
}

// Treats each aligned word of the image as a possible pointer, in three passes. The first finds
// tables and collects the RAM variables their setters write, the second uses those variables to
// find more pairs, and the third judges the remaining Thumb pointers. The order matters because
// the later passes need the complete sets of variables and handler-reached addresses.
std::vector<FinderSeed> finder_image_pointer_scan(CodeFinder& f) {
    std::vector<FinderSeed> out;
    if (!f.code_range_set()) return out;
    std::unordered_set<uint64_t> local;
    for (const auto& sd : f.seeds) local.insert(entry_key(sd.pc, sd.mode));
    std::unordered_map<uint32_t, uint32_t> setter_memo;
    // The same routine is tested from many words, so answers are remembered. 0 means "not a
    // setter", which cannot clash with a real answer because accepted addresses start at
    // 0x02000000.
    auto setter = [&](uint32_t a) -> uint32_t {
        auto it = setter_memo.find(a);
        if (it != setter_memo.end()) return it->second;
        uint32_t ram = 0;
        if (!thumb_ram_setter(f, a, &ram)) ram = 0;
        setter_memo.emplace(a, ram);
        return ram;
    };
    auto queue = [&](uint32_t t) {
        // local decides what is returned as a seed. The key also goes into known_entries so that
        // later discovery does not queue the same address again.
        if (local.insert(entry_key(t, 1)).second) {
            out.push_back({t, 1, "", 0, 1, 0});
            f.known_entries.insert(entry_key(t, 1));
        }
    };
    // Handlers of tables and windows: what each leads to (its callees, the stubs it calls through
    // and the code they dispatch to) is remembered as handler-reached.
    std::set<uint32_t> handler_reached;
    std::unordered_set<uint32_t> handlers_walked;
    auto queue_handler = [&](uint32_t t) {
        if (handlers_walked.insert(t).second)
            for (uint32_t a : finder_handler_reach(f, t)) handler_reached.insert(a);
        queue(t);
    };
    // spare is the room required after t; the last test still keeps t itself below the end when
    // spare is 0.
    auto in_code = [&](uint32_t t, uint32_t spare) {
        return t >= f.code_range_start && uint64_t(t) + spare <= f.code_range_end && t < f.code_range_end;
    };
    auto pushing = [&](uint32_t t) { return thumb_push_lr_at(f, t) && plausible_thumb_code(f, t, true); };
    std::set<uint32_t> thumb_targets, variables;
    std::unordered_set<uint32_t> seen;
    const uint32_t base = f.image_base;
    for (uint64_t o = 0; o + 4 <= f.image_size; o += 4) {
        const uint32_t w = read_u32(f, base + uint32_t(o));
        // An odd word can only be a Thumb pointer and is kept for the last pass. An even one is
        // tried below as the address of a table, once per distinct value.
        if (w & 1u) {
            if (in_code(w & ~1u, 0)) thumb_targets.insert(w & ~1u);
            continue;
        }
        if ((w & 3u) || !in_image(f, w, 1) || !seen.insert(w).second) continue;
        // A table of four {setter, handler} pairs.
        const DataRange* dr = find_data_range(f, w);
        // Four pairs of two words need 32 bytes. A word that points into known data with at least
        // 8 bytes of it left is not tried as a pair table.
        if (in_code(w, 0) && !(dr && uint64_t(dr->end) - w >= 8) && readable_range(f, w, 32)) {
            std::vector<std::pair<uint32_t, uint32_t>> pairs;
            std::set<uint32_t> vars;
            bool ok = true;
            for (uint32_t k = 0; k < 4 && ok; ++k) {
                uint32_t x = read_u32(f, w + 8 * k), y = read_u32(f, w + 8 * k + 4);
                // Empty slots are allowed and do not count towards the two pairs needed below.
                if (x == 0 && y == 0) continue;
                if (!(x & 1u) || !(y & 1u) || !in_code(x & ~1u, 0) || !in_code(y & ~1u, 12)) {
                    ok = false;
                    break;
                }
                uint32_t v = setter(x & ~1u);
                // The second word of a pair may itself be a setter instead of a routine that
                // pushes LR; the first has to be a setter in any case.
                if (!v || !(pushing(y & ~1u) || setter(y & ~1u))) {
                    ok = false;
                    break;
                }
                vars.insert(v);
                pairs.push_back({x & ~1u, y & ~1u});
            }
            // Two pairs that write two different variables are required before anything is queued,
            // so a chance match of one pair has no effect.
            if (ok && pairs.size() >= 2 && vars.size() >= 2) {
                variables.insert(vars.begin(), vars.end());
                for (const auto& p : pairs) {
                    queue(p.first);
                    queue_handler(p.second);
                }
            }
        }
        // A window of handler pointers at w.
        const uint32_t n = in_code(w, 0) ? 4 : 2;
        if (!readable_range(f, w, 4 * n)) continue;
        std::vector<uint32_t> targets;
        bool ok = true;
        for (uint32_t k = 0; k < n && ok; ++k) {
            uint32_t x = read_u32(f, w + 4 * k);
            if (!(x & 1u) || !in_code(x & ~1u, 12) || !plausible_thumb_code(f, x & ~1u, true)) ok = false;
            else targets.push_back(x & ~1u);
        }
        if (!ok || targets[0] == targets[1]) continue;
        // Four pointers must all push LR and differ from each other. Two pointers count only if
        // one is a setter and the other pushes LR, in either order.
        if (n == 4) {
            std::set<uint32_t> distinct;
            for (uint32_t t : targets)
                if (pushing(t)) distinct.insert(t);
            if (distinct.size() != 4) continue;
        } else {
            const bool pair = (setter(targets[0]) && pushing(targets[1])) || (setter(targets[1]) && pushing(targets[0]));
            if (!pair) continue;
        }
        // Setters found in windows add their variables too, which widens the search of the second
        // pass.
        for (uint32_t t : targets)
            if (uint32_t v = setter(t)) variables.insert(v);
        for (uint32_t t : targets) queue_handler(t);
    }
    if (!variables.empty()) {
        // {setter, handler} pairs anywhere in the image whose setter writes a known variable.
        for (uint64_t o = 0; o + 8 <= f.image_size; o += 4) {
            const uint32_t x = read_u32(f, base + uint32_t(o)), y = read_u32(f, base + uint32_t(o) + 4);
            if (!(x & 1u) || !(y & 1u) || x == y || !in_code(x & ~1u, 0) || !in_code(y & ~1u, 12)) continue;
            // setter gives 0 for anything that is not a setter, and 0 is never put into variables,
            // so this one lookup covers both questions.
            if (!pushing(y & ~1u) || !variables.count(setter(x & ~1u))) continue;
            queue(x & ~1u);
            queue(y & ~1u);
        }
    }
    // Every other code pointer in the image: a setter of a known variable is a seed; a routine
    // shaped like a handler (a leaf, or a push-LR routine that keeps r4-r11 and SP) that is linked
    // to the known handlers becomes a deferred entry. Linked means: a handler leads to it, or it
    // leads to an address a handler leads to (a shared callee, stub or dispatched routine).
    std::unordered_set<uint32_t> deferred;
    for (uint32_t v : thumb_targets) {
        if (!variables.empty())
            if (uint32_t r = setter(v); r && variables.count(r)) queue(v);
        if (handler_reached.empty() || local.count(entry_key(v, 1)) || deferred.count(v)) continue;
        bool shaped = thumb_leaf_handler(f, v);
        if (!shaped && pushing(v)) {
            // The mask 0x2FF0 is bits 4 to 11 and bit 13. The summary must be valid and all nine
            // bits set, so one path that loses r4 is enough to refuse the routine.
            const RegisterSummary sum = register_summary(f, v, 1, 0);
            shaped = sum.valid && (sum.preserved & 0x2FF0u) == 0x2FF0u;
        }
        if (!shaped) continue;
        bool linked = handler_reached.count(v) > 0;
        // The walk that collects what v leads to is done only when no known handler leads to v
        // directly.
        if (!linked)
            for (uint32_t a : finder_handler_reach(f, v))
                if (handler_reached.count(a)) {
                    linked = true;
                    break;
                }
        // Deferred entries are taken up by finder_run only once its worklist has run dry, so
        // stronger evidence gets its turn first.
        if (linked && deferred.insert(v).second) f.deferred_entries.push_back({v, 1, "", 0, 1, 0});
    }
    return out;
}

// Handles tables whose words are offsets from the table's own start: the target is b plus the word
// at b + o. Bases come from finder_note_data_reference and the offsets o from the call pattern in
// register_step; nothing is done until one of them has grown since the last run.
void finder_relative_offset_tables(CodeFinder& f) {
    if (!f.rescan_pending) return;
    f.rescan_pending = 0;
    const auto& offs = f.relative_offset_candidates;
    // Offset 0 has to be among the candidates, since the first word serves as the quick test of
    // each base below.
    if (!offs.count(0) || offs.size() < 2) return;
    auto in_code = [&](uint32_t t) {
        return t >= f.code_range_start && uint64_t(t) + 12 <= f.code_range_end;
    };
    // Copied and sorted so that entries are queued in address order, whatever order the container
    // yields.
    std::vector<uint32_t> bases(f.data_reference_addresses.begin(), f.data_reference_addresses.end());
    std::sort(bases.begin(), bases.end());
    for (uint32_t b : bases) {
        if (!readable32(f, b)) continue;
        // The addition wraps at 32 bits, so negative offsets work: base 0x08001000 with the word
        // 0xFFFFF001 gives 0x08000001, Thumb code at 0x08000000.
        uint32_t first = b + read_u32(f, b);
        if (!(first & 1u) || !in_code(first & ~1u) || !thumb_push_lr_at(f, first & ~1u) ||
            !plausible_thumb_code(f, first & ~1u, true))
            continue;
        std::set<uint32_t> pushing;
        std::vector<uint32_t> list;
        for (uint32_t o : offs) {
            if (!readable32(f, b + o)) continue;
            uint32_t sum = b + read_u32(f, b + o);
            uint32_t t = sum & ~1u;
            if (!(sum & 1u) || !in_code(t)) continue;
            if (thumb_push_lr_at(f, t) && plausible_thumb_code(f, t, true)) {
                pushing.insert(t);
                list.push_back(t);
            } else if (readable16(f, t) && read_u16(f, t) == 0x4770) {
                list.push_back(t);
            }
        }
        // Two different targets that push LR are needed to believe the table. Targets that start
        // with the halfword 0x4770 are queued along with them but do not count towards the two.
        if (pushing.size() < 2) continue;
        for (uint32_t t : list)
            if (f.known_entries.insert(entry_key(t, 1)).second) f.discovered_entries.push_back({t, 1, "", 0, 1, 0});
    }
}

bool finder_jump_tables_enabled() {
    // The environment is read on the first call and the answer kept for the rest of the process,
    // so changing the variable later has no effect.
    static const bool enabled = !vantor::env::set("VANTOR_NO_JT");
    return enabled;
}

static bool jt_report() {
    static const bool on = vantor::env::set("VANTOR_JT_REPORT");
    return on;
}

namespace {

struct BuildState;
void finder_size_jump_table(CodeFinder& f, BuildState& st, uint32_t table, uint32_t entry_size, uint32_t site,
                            bool via_bx, uint32_t bound);
void finder_thumb_relative_jump_table(CodeFinder& f, BuildState& st, uint32_t table, uint32_t entry_size,
                                      uint32_t count, uint32_t site, bool configured);

// ---------------------------------------------------------------- builder state

struct RegFacts {
    // An exact constant. pc_gen is the generation in which it came from a PC-relative add or
    // literal load; its default of 0 matches none, because generations start at 1.
    bool known = false;
    uint32_t value = 0;
    uint64_t pc_gen = 0;
    // The largest value the register can hold, inclusive: a bound of 9 means ten cases. bound_gen
    // lets a user of the bound tell whether it was set in the current generation.
    bool bound_known = false;
    uint32_t bound = 0;
    uint64_t bound_gen = 0;
    // The register holds what root held, plus delta. This lets one stack slot be recognised
    // through several registers, and it ends as soon as root is written.
    bool derived = false;
    uint8_t root = 0;
    int32_t delta = 0;
    // The register is an index shifted left by shift_k. shift_bound is the bound of the index
    // before the shift, and shift_src the register it came from, with 255 for none.
    bool shift_valid = false;
    uint8_t shift_k = 0;
    bool shift_bound_known = false;
    uint32_t shift_bound = 0;
    uint8_t shift_src = 255;
    uint64_t shift_src_gen = 0;
    bool shift_src_differs = false;
    // The register is a table address, base plus index times scale. A scale of 0 marks an added
    // index whose scaling is not known.
    bool taddr_valid = false;
    uint32_t taddr_base = 0;
    uint32_t taddr_scale = 0;
    bool taddr_bound_known = false;
    uint32_t taddr_bound = 0;
    // (the byte loaded at idx_origin) * idx_scale
    bool idx_valid = false;
    uint32_t idx_origin = 0;
    uint32_t idx_scale = 0;
    bool idx_signed = false;
    // tp_base + byte index * tp_stride
    bool tp_valid = false;
    uint32_t tp_base = 0;
    uint32_t tp_stride = 0;
    bool tp_signed = false;
    // a byte value 0-255 (sign-extended when byte_signed)
    bool is_byte = false;
    bool byte_signed = false;
};

// A constant known to lie in memory at a register's value plus an offset. A handful of these serve
// as a small model of the stack, so that a pushed return address can be found again at the pop.
struct MemoEntry {
    bool used = false;
    uint8_t reg = 0;
    int32_t offset = 0;
    int32_t value = 0;
};

// Everything one call of finder_build_function needs: the function being built, facts that hold
// only inside the current block, and the blocks still to be walked.
struct BuildState {
    FoundFunction fn;
    uint32_t delta = 0;  // image_start - start
    // Goes up at each new block and after each call or swi. Bounds and PC-derived constants are
    // stamped with it, so a fact from an earlier stretch can be told from a current one.
    uint64_t generation = 1;
    RegFacts regs[16];
    MemoEntry memo[8];
    // A comparison with an immediate, remembered for the very next instruction only; register_step
    // clears it there whether or not it was of use.
    struct {
        bool active = false;
        uint8_t reg = 0;
        uint32_t imm = 0;
        uint32_t addr = 0;
    } cmp;
    // A word loaded from a table into the register named by loaded, waiting for a jump through
    // that register. Here bound is a number of entries, one more than the inclusive bound kept in
    // RegFacts.
    struct {
        bool active = false;
        uint32_t table = 0;
        uint32_t stride = 0;
        uint8_t loaded = 0;
        bool bound_known = false;
        uint32_t bound = 0;
        bool byte_index = false;
        bool range_filter = false;
        bool sign = false;
    } tl;
    // Progress through the Thumb sequence of a table load, a shift by 1 and an add to r15.
    // expected is the address where the next step has to stand.
    struct {
        bool active = false;
        bool shift_seen = false;
        uint8_t reg = 0;
        uint32_t entry_size = 0;
        uint32_t table = 0;
        uint32_t count = 0;
        uint32_t expected = 0;
    } trel;
    bool spsr_known = false;  // the T bit of the SPSR, from an MSR of a known value in this block
    uint8_t spsr_thumb = 0;
    // Blocks found through relative jump tables. pending_pos only moves forward, and queued_blocks
    // keeps an address from being added twice.
    std::vector<uint32_t> pending;
    size_t pending_pos = 0;
    std::unordered_set<uint32_t> queued_blocks;
    std::set<uint32_t> stub_starts;

    // A new block may be entered with any register contents, so nothing known before it may carry
    // over. The generation and the list of pending blocks belong to the whole function and stay.
    void clear_block_facts() {
        for (auto& r : regs) r = RegFacts{};
        for (auto& m : memo) m = MemoEntry{};
        cmp.active = false;
        tl.active = false;
        trel.active = false;
        spsr_known = false;
    }
};

// A slot that is already known is updated in place, so there is at most one entry per register and
// offset. When all eight are taken, the first is overwritten; that loses a fact but never makes a
// wrong one.
void memo_store(BuildState& st, uint8_t reg, int32_t offset, int32_t value) {
    for (auto& m : st.memo)
        if (m.used && m.reg == reg && m.offset == offset) {
            m.value = value;
            return;
        }
    for (auto& m : st.memo)
        if (!m.used) {
            m = {true, reg, offset, value};
            return;
        }
    st.memo[0] = {true, reg, offset, value};
}

const MemoEntry* memo_find(const BuildState& st, uint8_t reg, int32_t offset) {
    for (const auto& m : st.memo)
        if (m.used && m.reg == reg && m.offset == offset) return &m;
    return nullptr;
}

// Entries are named by the value the register had. Once that changes, the same offset means a
// different address, so they have to go.
void memo_drop_root(BuildState& st, uint8_t reg) {
    for (auto& m : st.memo)
        if (m.used && m.reg == reg) m.used = false;
}

// Records a jump target after checking that it is readable and not data. Values 0 and 1 are
// treated as null pointers and ignored.
void note_target(CodeFinder& f, BuildState& st, uint32_t target, uint8_t mode) {
    if (target == 0 || target == 1) return;
    target &= ~1u;
    if (!readable_range(f, target, mode == 1 ? 2 : 4)) return;
    if (in_data_range(f, target)) {
        record_range_violation(f, target, st.fn.start, st.fn.name, "branch");
        return;
    }
    // Targets in the function's own mode stay with it, and finder_run later works out their image
    // address. Those in the other mode go to the finder's queue with image address 0, to be
    // translated when built.
    if (mode == st.fn.mode) st.fn.targets.push_back(target);
    else f.queued_targets.push_back({target, mode, "", 0, f.strict_mode, 0});
}

uint32_t pc_value(const armv4t::DecodedInsn& d) { return d.thumb ? ((d.pc + 4) & ~3u) : d.pc + 8; }

bool operand_known(const BuildState& st, const armv4t::DecodedInsn& d, uint32_t* out) {
    if (!d.operand.is_register) {
        *out = d.operand.imm;
        return true;
    }
    const auto& s = d.operand.shift;
    if (s.by_register || s.rm > 15 || s.amount > 31) return false;
    uint32_t v;
    if (s.rm == 15) v = (d.pc + 4) & ~3u;
    else if (st.regs[s.rm].known) v = st.regs[s.rm].value;
    else return false;
    switch (s.type) {
    case 0: *out = v << s.amount; return true;
    // An immediate right shift by 0 stands for 32, and is left unresolved here.
    case 1: if (s.amount == 0) return false; *out = v >> s.amount; return true;
    case 2: if (s.amount == 0) return false; *out = uint32_t(int32_t(v) >> s.amount); return true;
    default: return false;
    }
}

// Looks only at the immediate offset, so callers have to rule out a register offset first.
bool single_transfer_address(const BuildState& st, const armv4t::DecodedInsn& d, uint32_t* out) {
    uint32_t base;
    if (d.mem_base == 15) base = pc_value(d);
    else if (st.regs[d.mem_base].known) base = st.regs[d.mem_base].value;
    else return false;
    *out = d.pre_index ? (d.up ? base + d.offset_imm : base - d.offset_imm) : base;
    return true;
}

// Names a memory slot by a root register and an offset. A base that is a copy of another register
// is traced to that root, so a value stored through r13 is found again through a frame pointer
// copied from it.
bool stack_slot(const BuildState& st, const armv4t::DecodedInsn& d, uint8_t* root, int32_t* offset) {
    if (d.register_offset || d.mem_base > 14) return false;
    int32_t off = d.pre_index ? (d.up ? int32_t(d.offset_imm) : -int32_t(d.offset_imm)) : 0;
    const RegFacts& b = st.regs[d.mem_base];
    if (b.derived) {
        *root = b.root;
        *offset = off + b.delta;
    } else {
        *root = d.mem_base;
        *offset = off;
    }
    return true;
}

void base_slot(const BuildState& st, uint8_t base, uint8_t* root, int32_t* offset) {
    const RegFacts& b = st.regs[base];
    if (b.derived) {
        *root = b.root;
        *offset = b.delta;
    } else {
        *root = base;
        *offset = 0;
    }
}

bool is_plain_reg(const armv4t::DecodedInsn& d) {
    return d.operand.is_register && !d.operand.shift.by_register && d.operand.shift.type == 0 &&
           d.operand.shift.amount == 0;
}

// Turns the remembered table load into entries. The candidate is cleared at once so that a later
// jump through the same register does not process it again.
void dispatch_table_candidate(CodeFinder& f, BuildState& st, uint32_t site, bool via_bx) {
    if (!st.tl.active) return;
    st.tl.active = false;
    if (via_bx && (st.tl.byte_index || st.tl.range_filter)) {
        // Every entry a byte index can reach.
        for (int v = 0; v < 256; ++v) {
            // With a signed byte the upper half of the values reaches backwards: 255 becomes -1
            // and addresses the entry one stride before the table.
            int64_t index = (st.tl.sign && v > 127) ? v - 256 : v;
            int64_t a = int64_t(st.tl.table) + index * int64_t(st.tl.stride);
            if (a < 0 || a > 0xFFFFFFFFll || !readable32(f, uint32_t(a))) continue;
            uint32_t w = read_u32(f, uint32_t(a));
            uint32_t t = w & ~1u;
            uint8_t m = w & 1u;
            // The range filter accepts only targets with 12 bytes of room in the code range. It
            // goes with stride 4 tables, where plain data is more easily mistaken for entries.
            if (st.tl.range_filter && !(t >= f.code_range_start && uint64_t(t) + 12 <= f.code_range_end)) continue;
            if (!(m ? thumb_push_lr_at(f, t) : arm_push_lr_prologue(f, t)) || !plausible_code_at(f, t, m, true)) continue;
            if (f.known_entries.insert(entry_key(t, m)).second) f.discovered_entries.push_back({t, m, "", 0, 1, 0});
        }
    }
    // A table of records was fully handled above. A range-filtered one goes on and is sized as an
    // ordinary jump table as well.
    if (st.tl.byte_index) return;
    uint32_t bound = st.tl.bound_known ? st.tl.bound : 0;
    finder_size_jump_table(f, st, st.tl.table, st.tl.stride, site, via_bx, bound);
}

// The per-instruction register step.
void register_step(CodeFinder& f, BuildState& st, const armv4t::DecodedInsn& d) {
    // The order inside this step matters. Jumps, stores and table loads are judged with the facts
    // as they were before the instruction; only the last part replaces the facts of the registers
    // it writes.
    const uint8_t mode = st.fn.mode;
    const bool jt = finder_jump_tables_enabled();

    // Pending compare from the previous instruction.
    const auto prev_cmp = st.cmp;
    if (st.cmp.active) {
        uint32_t size = mode == 1 ? 2 : 4;
        bool consumed = false;
        if (d.op == opk::b && d.pc == st.cmp.addr + size) {
            bool have = false;
            uint32_t bound = 0;
            // After cmp r0, #9 a bhi leaves at most 9 on the path that falls through, and a bcs at
            // most 8. With bls and bcc the bound holds at the branch target instead, so it is
            // stored as a hint for a function that starts there.
            if (d.cond == 8 || d.cond == 9) {
                have = true;
                bound = st.cmp.imm;
            } else if ((d.cond == 2 || d.cond == 3) && st.cmp.imm > 0) {
                have = true;
                bound = st.cmp.imm - 1;
            }
            if (have) {
                uint8_t r = st.cmp.reg;
                if (d.cond == 8 || d.cond == 2) {
                    st.regs[r].bound_known = true;
                    st.regs[r].bound = bound;
                    st.regs[r].bound_gen = st.generation;
                } else {
                    f.entry_hints[d.target] = {r, bound};
                }
            }
            consumed = true;
        }
        (void)consumed;
        st.cmp.active = false;
    }
    if (d.op == opk::cmp && !d.operand.is_register && d.rn < 16) {
        st.cmp = {true, d.rn, d.operand.imm, d.pc};
    }

    // Thumb relative table pattern continuation.
    bool trel_dispatch = false;
    if (st.trel.active) {
        // The shift by 1 and the add to r15 must follow the table load directly and use its
        // register. Any other instruction, or one at another address, drops the pattern.
        if (d.pc == st.trel.expected && !st.trel.shift_seen && d.op == opk::mov && d.rd == st.trel.reg &&
            d.operand.is_register && d.operand.shift.rm == st.trel.reg && d.operand.shift.type == 0 &&
            !d.operand.shift.by_register && d.operand.shift.amount == 1) {
            st.trel.shift_seen = true;
            st.trel.expected += 2;
        } else if (d.pc == st.trel.expected && st.trel.shift_seen && d.op == opk::add && d.rd == 15 && is_plain_reg(d) &&
                   d.operand.shift.rm == st.trel.reg) {
            st.trel.active = false;
            trel_dispatch = true;
        } else {
            st.trel.active = false;
        }
    }
    if (trel_dispatch)
        finder_thumb_relative_jump_table(f, st, st.trel.table, st.trel.entry_size, st.trel.count, d.pc, false);

    // Indirect targets.
    if (d.is_indirect) {
        st.fn.has_indirect = 1;
        if (opk::is_data_processing(d.op) && d.rd == 15) {
            uint32_t v;
            uint32_t rn = 0;
            bool rn_ok = true, rn_pc = d.rn == 15;
            if (d.op != opk::mov && d.op != opk::mvn) {
                if (d.rn == 15) rn = d.thumb ? d.pc + 4 : d.pc + 8;
                else if (st.regs[d.rn].known) rn = st.regs[d.rn].value;
                else rn_ok = false;
            }
            bool ok_shape = d.operand.is_register ? (!d.operand.shift.by_register && d.operand.shift.amount == 0 &&
                                                     d.operand.shift.type == 0)
                                                  : true;
            // The target is computed only when both inputs are constants and the operand is an
            // immediate or an unshifted register; other cases are left to the table logic below.
            if (rn_ok && ok_shape && operand_known(st, d, &v)) {
                bool have = true;
                uint32_t t = 0;
                switch (d.op) {
                case opk::mov: t = v; break;
                case opk::mvn: t = ~v; break;
                case opk::and_: t = rn & v; break;
                case opk::eor: t = rn ^ v; break;
                case opk::sub: t = rn - v; break;
                case opk::rsb: t = v - rn; break;
                case opk::add: t = rn + v; break;
                case opk::orr: t = rn | v; break;
                case opk::bic: t = rn & ~v; break;
                default: have = false; break;
                }
                if (have) {
                    uint8_t m = mode;
                    if (!d.operand.is_register && (t & 1u) && !rn_pc) m = 1;
                    // An exception return takes its instruction set from the SPSR.
                    if (d.set_flags && st.spsr_known) m = st.spsr_thumb;
                    note_target(f, st, t, m);
                }
            }
            if (jt && d.op == opk::mov && is_plain_reg(d) && st.tl.active && d.operand.shift.rm == st.tl.loaded)
                dispatch_table_candidate(f, st, d.pc, false);
            if (mode == 1 && d.op == opk::add && is_plain_reg(d)) {
                // A configured table belongs to the add whose PC value equals its base: a base of
                // 0x08000104 matches the instruction at 0x08000100.
                for (const auto& t : f.thumb_relative_tables)
                    if (t.base == d.pc + 4)
                        finder_thumb_relative_jump_table(f, st, t.table, t.entry_size, t.count, d.pc, true);
            }
        } else if (d.op == opk::ldr && d.rd == 15 && d.register_offset && d.pre_index && d.up && !d.writeback &&
                   d.offset_shift.type == 0 && d.offset_shift.amount == 2 && jt) {
            // The compiler's ARM switch: CMP ri, #n ; LDRLS PC, [PC, ri, LSL #2] ; B default ; table.
            // The compare bounds the table (n + 1 cases; CC: n); without it the table is sized by
            // plausibility. The table sits at the PC value when the base is PC.
            uint32_t table = 0;
            bool have = false;
            if (d.mem_base == 15) {
                table = d.pc + 8;
                have = true;
            } else if (d.mem_base < 15 && st.regs[d.mem_base].known) {
                table = st.regs[d.mem_base].value;
                have = true;
            }
            uint32_t bound = 0;
            if (prev_cmp.active && prev_cmp.reg == d.offset_shift.rm && prev_cmp.addr + 4 == d.pc) {
                if (d.cond == 9) bound = prev_cmp.imm + 1;
                else if (d.cond == 3) bound = prev_cmp.imm;
            }
            // Without a compare directly in front, a bound already known for the index register
            // serves, for example from a mask, provided it was set in the current generation. The
            // + 1 turns the largest index into a number of entries.
            const RegFacts& ri = st.regs[d.offset_shift.rm];
            if (!bound && ri.bound_known && ri.bound_gen == st.generation) bound = ri.bound + 1;
            if (have) finder_size_jump_table(f, st, table, 4, d.pc, false, bound);
        } else if (d.op == opk::ldr && d.rd == 15 && !d.register_offset) {
            uint32_t a;
            // The constant is read from the image, with the rotation a misaligned load has. An odd
            // word is taken as Thumb, an even one keeps the current mode.
            if (!d.writeback && single_transfer_address(st, d, &a) && readable32(f, a & ~3u)) {
                uint32_t w = read_u32(f, a & ~3u);
                uint32_t rot = (a & 3u) * 8;
                if (rot) w = (w >> rot) | (w << (32 - rot));
                note_target(f, st, w, (w & 1u) ? 1 : mode);
            } else {
                // If the address is not a readable constant, the slot may be on the stack: a value
                // stored there earlier in the block is then the jump target.
                uint8_t root;
                int32_t off;
                if (stack_slot(st, d, &root, &off))
                    if (const MemoEntry* m = memo_find(st, root, off))
                        note_target(f, st, uint32_t(m->value), (m->value & 1) ? 1 : mode);
            }
        } else if (d.op == opk::ldm && d.list_base <= 14) {
            int32_t off;
            // Finds the slot from which r15 is loaded and looks it up in the memo. This resolves
            // code that pushes a constant return address and pops it into r15.
            if (block_slot_offset(d, 15, false, &off)) {
                uint8_t root;
                int32_t boff;
                base_slot(st, d.list_base, &root, &boff);
                if (const MemoEntry* m = memo_find(st, root, boff + off)) note_target(f, st, uint32_t(m->value), mode);
            }
        } else if (d.op == opk::bx) {
            // bx pc leaves Thumb for ARM code at the next word: from 0x08000100 it goes on at
            // 0x08000104, hence mode 0.
            if (d.rm == 15) {
                note_target(f, st, d.thumb ? ((d.pc + 4) & ~3u) : d.pc + 8, 0);
            } else {
                if (st.regs[d.rm].known) {
                    uint32_t v = st.regs[d.rm].value;
                    note_target(f, st, v, v & 1u);
                }
                // A call through a register: LR holds the return site.
                if (d.rm != 14 && st.regs[14].known) {
                    uint32_t v = st.regs[14].value;
                    note_target(f, st, v, v & 1u);
                }
            }
            if (jt && st.tl.active && d.rm == st.tl.loaded) dispatch_table_candidate(f, st, d.pc, true);
        }
    }

    // A jump through memory or a computed PC with LR holding a constant is a call whose callee
    // returns to LR (the BIOS's interrupt dispatch, for example): the return site is code too.
    if (d.is_indirect && d.op != opk::bx && !d.is_return && d.rd == 15 && st.regs[14].known &&
        (opk::is_single_load(d.op) || opk::is_data_processing(d.op)) &&
        !(opk::is_data_processing(d.op) && d.operand.is_register && d.operand.shift.rm == 14)) {
        uint32_t v = st.regs[14].value;
        note_target(f, st, v, (v & 1u) ? 1 : mode);
    }

    // Calls through a register stub after a table load.
    if (jt && st.tl.active && d.op == opk::bl && d.target) {
        if (readable16(f, d.target)) {
            armv4t::DecodedInsn s = armv4t::decode_thumb(read_u16(f, d.target), d.target);
            if (s.op == opk::bx && s.rm == st.tl.loaded) dispatch_table_candidate(f, st, d.pc, true);
        }
    }

    if (d.op == opk::msr && d.use_spsr && (d.psr_fields & 1u)) {
        uint32_t v = 0;
        bool known = !d.operand.is_register;
        if (known) v = d.operand.imm;
        else if (d.operand.shift.rm < 15 && st.regs[d.operand.shift.rm].known) {
            known = true;
            v = st.regs[d.operand.shift.rm].value;
        }
        // An MSR of an unknown value also lands here and cancels what an earlier one had
        // established.
        st.spsr_known = known;
        st.spsr_thumb = (v >> 5) & 1u;
    }

    // A candidate dies when its loaded register is overwritten.
    if (st.tl.active && insn_writes_reg(d, st.tl.loaded)) st.tl.active = false;

    // Stores: memo and code-pointer stores.
    if (opk::is_single_store(d.op)) {
        bool value_known = false;
        uint32_t value = 0;
        if (d.rd == 15) {
            value_known = true;
            value = d.thumb ? ((d.pc + 4) & ~3u) : d.pc + 12;
        } else if (st.regs[d.rd].known) {
            value_known = true;
            value = st.regs[d.rd].value;
        }
        // Only a plain word store of a known value to a fixed offset updates the memo; anything
        // else takes the other branch.
        if (d.op == opk::str && !d.register_offset && !d.writeback && d.mem_base <= 14 && value_known) {
            uint8_t root;
            int32_t off;
            if (stack_slot(st, d, &root, &off)) memo_store(st, root, off, int32_t(value));
        } else {
            // Such a store might overwrite any remembered slot, or puts an unknown value there, so
            // the whole memo is dropped.
            for (auto& m : st.memo) m.used = false;
        }
        if (d.op == opk::str && value_known && d.cond == 14 && mode == 1 && !d.writeback)
            finder_note_stored_code_pointer(f, value);
        if (d.op == opk::str && value_known && d.cond == 14 && !d.register_offset && !d.writeback) {
            uint32_t a;
            // A constant stored to 0x03007FFC is taken as a code address in either instruction
            // set, bit 0 giving the mode. It must lie in the image at 0x08000000 or above.
            if (single_transfer_address(st, d, &a) && a == 0x03007FFCu) {
                uint32_t t = value & ~1u;
                uint8_t m = value & 1u;
                // The entry is queued with strict off, so its build does not abort when a branch
                // leads into a data range.
                if (t >= 0x08000000u && in_image(f, t, 1) && plausible_code_at(f, t, m, true) &&
                    f.known_entries.insert(entry_key(t, m)).second)
                    f.discovered_entries.push_back({t, m, "", 0, 0, 0});
            }
        }
    }
    if (d.op == opk::stm && d.list_base <= 14 && d.reg_list) {
        bool skip = false;
        // With write-back the slots are counted from the new base value, so older entries under
        // that register no longer fit. If the base is itself a copy of another register, the whole
        // memo is cleared and nothing is recorded.
        if (d.list_writeback) {
            if (st.regs[d.list_base].derived) {
                for (auto& m : st.memo) m.used = false;
                skip = true;
            } else {
                memo_drop_root(st, d.list_base);
            }
        }
        if (!skip) {
            uint8_t root;
            int32_t boff;
            base_slot(st, d.list_base, &root, &boff);
            for (unsigned r = 0; r < 16; ++r) {
                if (!(d.reg_list & (1u << r))) continue;
                int32_t off;
                if (!block_slot_offset(d, r, d.list_writeback != 0, &off)) continue;
                bool known = r == 15 || st.regs[r].known;
                uint32_t v = r == 15 ? (d.thumb ? ((d.pc + 4) & ~3u) : d.pc + 12) : st.regs[r].value;
                // A known register fills its slot; an unknown one clears what was remembered
                // there, since the old content is overwritten.
                if (known) memo_store(st, root, boff + off, int32_t(v));
                else
                    for (auto& m : st.memo)
                        if (m.used && m.reg == root && m.offset == boff + off) m.used = false;
            }
        }
    }

    // Table-load candidates.
    if (jt && d.op == opk::ldr && d.rd <= 14) {
        // First form of a table load: a constant base with an index register, unshifted or shifted
        // by 2. The bound is taken over only with the shift, because an unshifted index may
        // already be a byte offset.
        if (d.register_offset && d.pre_index && d.offset_shift.type == 0 &&
            (d.offset_shift.amount == 0 || d.offset_shift.amount == 2) && d.mem_base < 15 &&
            st.regs[d.mem_base].known && readable32(f, st.regs[d.mem_base].value)) {
            st.tl = {true, st.regs[d.mem_base].value, 4, d.rd, false, 0, false, false, false};
            const RegFacts& ri = st.regs[d.offset_shift.rm];
            if (d.offset_shift.amount == 2 && ri.bound_known) {
                st.tl.bound_known = true;
                st.tl.bound = ri.bound + 1;
            }
        } else if (!d.register_offset && d.mem_base < 15 && st.regs[d.mem_base].taddr_valid &&
                   (st.regs[d.mem_base].taddr_scale == 0 || st.regs[d.mem_base].taddr_scale == 4)) {
            const RegFacts& rb = st.regs[d.mem_base];
            // Second form: the address was built by an earlier add and this load uses it with a
            // fixed offset, which moves the start of the table by that amount.
            int32_t off = d.pre_index ? (d.up ? int32_t(d.offset_imm) : -int32_t(d.offset_imm)) : 0;
            st.tl = {true, rb.taddr_base + uint32_t(off), 4, d.rd, false, 0, false, false, false};
            // With a scale of 0 the bound would not count entries, so it stays unknown and the
            // table is later sized by plausibility.
            if (rb.taddr_scale == 4 && rb.taddr_bound_known) {
                st.tl.bound_known = true;
                st.tl.bound = rb.taddr_bound + 1;
            }
        }
    }

    // LDR rx, [rb, #imm]; ADD ry, rb, rx; BL to a BX ry stub: imm is an offset into a table of
    // offsets relative to its base.
    if (mode == 1 && f.code_range_set() && d.op == opk::ldr && !d.register_offset && d.pre_index && d.up &&
        !d.writeback && d.mem_base <= 14 && d.rd <= 14 && d.rd != d.mem_base && d.offset_imm <= 256 &&
        d.offset_imm % 4 == 0) {
        // Reads the instructions ahead through st.delta, because the function may run at another
        // address than the one where it lies in the image.
        auto half = [&](uint32_t a, uint16_t* out) {
            uint64_t ia = uint64_t(a) + st.delta;
            if (ia > 0xFFFFFFFFull || !in_image(f, uint32_t(ia), 2)) return false;
            const uint8_t* p = f.image + (uint32_t(ia) - f.image_base);
            *out = uint16_t(p[0] | p[1] << 8);
            return true;
        };
        uint16_t h0, h1, h2;
        if (half(d.pc + 2, &h0) && half(d.pc + 4, &h1) && half(d.pc + 6, &h2)) {
            armv4t::DecodedInsn add = armv4t::decode_thumb(h0, d.pc + 2);
            armv4t::DecodedInsn hi = armv4t::decode_thumb(h1, d.pc + 4);
            armv4t::DecodedInsn lo = armv4t::decode_thumb(h2, d.pc + 6);
            const uint8_t rb = d.mem_base, rx = d.rd;
            bool add_ok = add.op == opk::add && is_plain_reg(add) && add.rd <= 14 &&
                          ((add.rn == rb && add.operand.shift.rm == rx) || (add.rn == rx && add.operand.shift.rm == rb));
            if (add_ok && hi.op == opk::bl_hi && lo.op == opk::bl_lo) {
                uint32_t t = (lo.aux_imm + hi.target) & ~1u;
                if (readable16(f, t)) {
                    armv4t::DecodedInsn stub = armv4t::decode_thumb(read_u16(f, t), t);
                    if (stub.op == opk::bx && stub.rm == add.rd && f.relative_offset_candidates.insert(d.offset_imm).second)
                        f.rescan_pending = 1;
                }
            }
        }
    }

    // A load from a record table indexed by a loaded byte.
    if (jt && d.op == opk::ldr && d.rd <= 14 && !d.register_offset && !d.writeback && d.mem_base <= 14 &&
        st.regs[d.mem_base].tp_valid) {
        const RegFacts& rb = st.regs[d.mem_base];
        int32_t off = d.pre_index ? (d.up ? int32_t(d.offset_imm) : -int32_t(d.offset_imm)) : 0;
        uint32_t a = rb.tp_base + uint32_t(off);
        if ((a & 3u) == 0) {
            // Records of 8 bytes or more replace whatever candidate there was. With a stride of 4
            // an unbounded candidate for the same table and register is kept and only narrowed by
            // the range filter.
            if (rb.tp_stride >= 8 && rb.tp_stride % 4 == 0) {
                st.tl = {true, a, rb.tp_stride, d.rd, false, 0, true, false, rb.tp_signed};
            } else if (rb.tp_stride == 4 && f.code_range_set() && st.tl.active && st.tl.loaded == d.rd &&
                       st.tl.table == a && !st.tl.bound_known) {
                st.tl.range_filter = true;
                st.tl.sign = rb.tp_signed;
            }
        }
    }

    // Recognised Thumb relative table pattern (LDRB/LDRH rd, [rb, ri]).
    if (jt && mode == 1 && (d.op == opk::ldrb || d.op == opk::ldrh) && d.register_offset && d.pre_index && d.up &&
        !d.writeback && d.mem_base <= 14 && d.rd <= 14 && d.offset_shift.rm <= 14) {
        const RegFacts& rb = st.regs[d.mem_base];
        const RegFacts& ri = st.regs[d.offset_shift.rm];
        // The base must be a PC-derived constant of the current generation. The bound has to be
        // current too, because its size is taken at face value: a bound of 9 makes a table of
        // exactly ten entries.
        bool ok_base = rb.known && rb.pc_gen == st.generation;
        bool bounded = false;
        uint32_t bound = 0;
        if (d.op == opk::ldrb) {
            if (ri.bound_known && ri.bound_gen == st.generation) {
                bounded = true;
                bound = ri.bound;
            }
        } else if (ri.shift_valid && ri.shift_k == 1) {
            // A halfword table uses a doubled index. Its bound was either known when the shift was
            // made, or set afterwards on the source register, which then must not have been
            // overwritten since.
            if (ri.shift_bound_known && ri.shift_src_gen == st.generation) {
                bounded = true;
                bound = ri.shift_bound;
            } else if (ri.shift_src_differs && ri.shift_src < 16 && st.regs[ri.shift_src].bound_known &&
                       st.regs[ri.shift_src].bound_gen == st.generation) {
                bounded = true;
                bound = st.regs[ri.shift_src].bound;
            }
        }
        if (ok_base && bounded) {
            st.trel.active = true;
            st.trel.shift_seen = false;
            st.trel.reg = d.rd;
            st.trel.entry_size = d.op == opk::ldrb ? 1 : 2;
            st.trel.table = rb.value;
            st.trel.count = bound + 1;
            st.trel.expected = d.pc + 2;
        }
    }


    const uint8_t rd = d.rd;
    bool writes_rd = rd < 16 && insn_writes_reg(d, rd);

    // Index, table pointer and byte-domain facts for rd (from the registers before the write).
    struct {
        bool idx = false, idx_signed = false, tp = false, tp_signed = false, byte = false, byte_signed = false;
        uint32_t origin = 0, scale = 0, base = 0, stride = 0;
    } nf;
    // The largest byte times the scale must fit in 32 bits; 0x01010101 is the last scale that
    // passes.
    auto fits255 = [](uint64_t x) { return x * 255u <= 0xFFFFFFFFull; };
    // Only unconditional instructions create these facts, since a conditional one might leave the
    // old value in rd.
    if (writes_rd && rd <= 14 && d.cond == 14) {
        const auto& sh = d.operand.shift;
        const bool reg_imm_shift = d.operand.is_register && !sh.by_register;
        if (d.op == opk::ldrb) {
            nf.byte = true;
            nf.idx = true;
            // The address of the load serves as the identity of the loaded byte, so two registers
            // can later be recognised as multiples of the same one.
            nf.origin = d.pc;
            nf.scale = 1;
        } else if (d.op == opk::ldrsb) {
            nf.byte = nf.byte_signed = true;
            if (f.code_range_set()) {
                nf.idx = nf.idx_signed = true;
                nf.origin = d.pc;
                nf.scale = 1;
            }
        } else if (d.op == opk::mov && is_plain_reg(d) && sh.rm < 16) {
            nf.byte = st.regs[sh.rm].is_byte;
            nf.byte_signed = st.regs[sh.rm].byte_signed;
        } else if (d.op == opk::mov && reg_imm_shift && sh.amount == 24 && (sh.type == 1 || sh.type == 2)) {
            // A right shift by 24 leaves just the top byte, so the result is a byte value, signed
            // if the shift was arithmetic.
            nf.byte = true;
            nf.byte_signed = sh.type == 2;
        }
        if (d.op == opk::mov && reg_imm_shift && sh.type == 0 && sh.amount >= 1 && sh.amount <= 23 && sh.rm <= 14 &&
            st.regs[sh.rm].idx_valid && fits255(uint64_t(st.regs[sh.rm].idx_scale) << sh.amount)) {
            // Shifting a multiple of a loaded byte scales it up: the byte shifted left by 3 has
            // scale 8.
            nf.idx = true;
            nf.origin = st.regs[sh.rm].idx_origin;
            nf.scale = st.regs[sh.rm].idx_scale << sh.amount;
            nf.idx_signed = st.regs[sh.rm].idx_signed;
        }
        if (d.op == opk::add && reg_imm_shift && sh.type == 0 && sh.amount <= 23 && d.rn <= 14 && sh.rm <= 14) {
            const RegFacts& n = st.regs[d.rn];
            const RegFacts& m = st.regs[sh.rm];
            const uint32_t k = sh.amount;
            // Two multiples of the same loaded byte can be added by adding their scales: 4 times
            // the byte plus 8 times it gives 12, which is how strides that are no power of two
            // arise. Different origins or signedness cannot be combined.
            if (n.idx_valid && m.idx_valid && n.idx_origin == m.idx_origin && n.idx_signed == m.idx_signed) {
                uint64_t sc = uint64_t(n.idx_scale) + (uint64_t(m.idx_scale) << k);
                if (fits255(sc)) {
                    nf.idx = true;
                    nf.origin = n.idx_origin;
                    nf.scale = uint32_t(sc);
                    nf.idx_signed = n.idx_signed;
                }
            } else if (n.known && in_image(f, n.value, 1) && m.idx_valid) {
                // A constant image address plus a multiple of a byte is a pointer to a record; the
                // scale becomes the stride. The next branch accepts the operands the other way
                // round.
                uint64_t stride = uint64_t(m.idx_scale) << k;
                if (fits255(stride)) {
                    nf.tp = true;
                    nf.base = n.value;
                    nf.stride = uint32_t(stride);
                    nf.tp_signed = m.idx_signed;
                }
            } else if (k == 0 && n.idx_valid && m.known && in_image(f, m.value, 1) && fits255(n.idx_scale)) {
                nf.tp = true;
                nf.base = m.value;
                nf.stride = n.idx_scale;
                nf.tp_signed = n.idx_signed;
            }
        }
    }
    // The byte facts go for each register the instruction writes, not just rd. The new facts were
    // gathered in nf beforehand because they depend on the old ones.
    for (unsigned r = 0; r < 16; ++r)
        if (insn_writes_reg(d, r)) {
            st.regs[r].idx_valid = st.regs[r].tp_valid = false;
            st.regs[r].is_byte = st.regs[r].byte_signed = false;
        }
    // Producers for rd.
    RegFacts next{};
    bool produced = false;
    if (writes_rd && rd < 16) {
        if (d.op == opk::mov && !d.operand.is_register) {
            next.known = true;
            next.value = d.operand.imm;
            produced = true;
        } else if (d.op == opk::mov && is_plain_reg(d)) {
            uint8_t rm = d.operand.shift.rm;
            if (rm == 15) {
                next.known = true;
                next.value = d.thumb ? ((d.pc + 4) & ~3u) : d.pc + 8;
            } else {
                const RegFacts& s = st.regs[rm];
                // A copy takes over the constant and the shift and table facts, but not a plain
                // bound. If the source is itself a copy, its root is passed on, so chains lead
                // back to one register.
                next.known = s.known;
                next.value = s.value;
                next.shift_valid = s.shift_valid;
                next.shift_k = s.shift_k;
                next.shift_bound_known = s.shift_bound_known;
                next.shift_bound = s.shift_bound;
                next.shift_src = s.shift_src;
                next.shift_src_gen = s.shift_src_gen;
                next.taddr_valid = s.taddr_valid;
                next.taddr_base = s.taddr_base;
                next.taddr_scale = s.taddr_scale;
                next.taddr_bound_known = s.taddr_bound_known;
                next.taddr_bound = s.taddr_bound;
                if (s.derived) {
                    next.derived = true;
                    next.root = s.root;
                    next.delta = s.delta;
                } else {
                    next.derived = true;
                    next.root = rm;
                    next.delta = 0;
                }
            }
            produced = true;
        } else if (d.op == opk::mov && d.operand.is_register && !d.operand.shift.by_register &&
                   d.operand.shift.type == 0 && d.operand.shift.amount >= 1 && d.operand.shift.rm < 16) {
            const RegFacts& s = st.regs[d.operand.shift.rm];
            next.shift_valid = true;
            next.shift_k = d.operand.shift.amount;
            // The bound kept here is that of the index before the shift, because users of it want
            // a number of entries and not a byte offset.
            if (s.bound_known) {
                next.shift_bound_known = true;
                next.shift_bound = s.bound;
                next.shift_src_gen = s.bound_gen;
            }
            next.shift_src = d.operand.shift.rm;
            next.shift_src_differs = d.operand.shift.rm != rd;
            if (s.known && d.operand.shift.amount <= 31) {
                next.known = true;
                next.value = s.value << d.operand.shift.amount;
            }
            produced = true;
        } else if (d.op == opk::and_ && !d.operand.is_register) {
            // A mask bounds the result (a masked index into a table).
            next.bound_known = true;
            next.bound = d.operand.imm;
            next.bound_gen = st.generation;
            if (d.rn < 15 && st.regs[d.rn].known) {
                next.known = true;
                next.value = st.regs[d.rn].value & d.operand.imm;
            }
            produced = true;
        } else if ((d.op == opk::add || d.op == opk::sub) && !d.operand.is_register && d.rn == 15) {
            uint32_t base = d.thumb ? ((d.pc + 4) & ~3u) : d.pc + 8;
            if (d.op == opk::add) {
                // An address formed from the PC is a constant and also a sign that something of
                // interest lies there. pc_gen marks it as fit to be the base of a relative jump
                // table.
                next.known = true;
                next.value = base + d.operand.imm;
                next.pc_gen = st.generation;
                finder_note_data_reference(f, next.value);
            } else if (d.cond == 14) {
                next.known = true;
                next.value = base - d.operand.imm;
                finder_note_data_reference(f, next.value);
            }
            produced = true;
        } else if ((d.op == opk::add || d.op == opk::sub) && !d.operand.is_register && d.rn < 15 && st.regs[d.rn].known) {
            next.known = true;
            next.value = d.op == opk::add ? st.regs[d.rn].value + d.operand.imm : st.regs[d.rn].value - d.operand.imm;
            produced = true;
        } else if (d.op == opk::add && d.operand.is_register && !d.operand.shift.by_register && d.rn < 15 &&
                   d.operand.shift.rm < 15) {
            const RegFacts& rn = st.regs[d.rn];
            const RegFacts& rm = st.regs[d.operand.shift.rm];
            // 99 stands for any shift other than LSL; it matches neither of the two cases that
            // follow.
            uint32_t k = d.operand.shift.type == 0 ? d.operand.shift.amount : 99;
            if (k > 0 && k < 32 && rn.known && readable32(f, rn.value)) {
                next.taddr_valid = true;
                next.taddr_base = rn.value;
                next.taddr_scale = 1u << k;
                next.taddr_bound_known = rm.bound_known;
                next.taddr_bound = rm.bound;
            } else if (k == 0) {
                // Either operand may be the table base: the one holding a readable constant is
                // chosen, with rn tried first, and the other becomes the index.
                const RegFacts* base = nullptr;
                const RegFacts* idx = nullptr;
                if (rn.known && readable32(f, rn.value)) {
                    base = &rn;
                    idx = &rm;
                } else if (rm.known && readable32(f, rm.value)) {
                    base = &rm;
                    idx = &rn;
                }
                if (base) {
                    if (idx->shift_valid) {
                        next.taddr_valid = true;
                        next.taddr_base = base->value;
                        next.taddr_scale = 1u << idx->shift_k;
                        if (idx->shift_bound_known) {
                            next.taddr_bound_known = true;
                            next.taddr_bound = idx->shift_bound;
                        } else if (idx->shift_src < 16 && st.regs[idx->shift_src].bound_known) {
                            next.taddr_bound_known = true;
                            next.taddr_bound = st.regs[idx->shift_src].bound;
                        }
                    } else if (!idx->known) {
                        // An unshifted index that is not constant may already be a byte offset, so
                        // the scale is left open as 0.
                        next.taddr_valid = true;
                        next.taddr_base = base->value;
                        next.taddr_scale = 0;
                    }
                }
            }
            if (rn.known && rm.known && k == 0) {
                next.known = true;
                next.value = rn.value + rm.value;
            }
            produced = true;
        } else if (d.op == opk::ldr && !d.register_offset && !d.writeback) {
            uint32_t a;
            if (single_transfer_address(st, d, &a) && readable32(f, a & ~3u)) {
                uint32_t w = read_u32(f, a & ~3u);
                uint32_t rot = (a & 3u) * 8;
                if (rot) w = (w >> rot) | (w << (32 - rot));
                next.known = true;
                next.value = w;
                if (d.mem_base == 15) {
                    next.pc_gen = st.generation;
                    finder_note_data_reference(f, w);
                    // Optional seeding from literals: an odd word counts as Thumb code, a
                    // word-aligned one as ARM only if a prologue is found there. Both still need
                    // to pass the strict test.
                    if (f.seed_literal_pointers) {
                        uint32_t t = 0;
                        uint8_t m = 0;
                        bool cand = false;
                        if (w & 1u) {
                            t = w - 1;
                            m = 1;
                            cand = true;
                        } else if ((w & 3u) == 0 && arm_push_lr_prologue(f, w)) {
                            t = w;
                            m = 0;
                            cand = true;
                        }
                        if (cand && plausible_code_at(f, t, m, true))
                            f.literal_pointer_entries.push_back({t, m, "", 0, 1, 0});
                    }
                }
            }
            produced = true;
        }
    }

    if (writes_rd && rd < 16) {
        // References to the old value of rd have to go before the new facts are stored: shifts
        // that name it as their source, memo slots counted from it, and copies derived from it.
        for (auto& other : st.regs)
            if (other.shift_valid && other.shift_src == rd && !d.is_branch) other.shift_src_differs = false;
        memo_drop_root(st, rd);
        for (auto& other : st.regs)
            if (other.derived && other.root == rd) other.derived = false;
        // With no producer the register becomes unknown; that is the default for each operation
        // not handled above.
        st.regs[rd] = produced ? next : RegFacts{};
        RegFacts& o = st.regs[rd];
        o.idx_valid = nf.idx;
        o.idx_origin = nf.origin;
        o.idx_scale = nf.scale;
        o.idx_signed = nf.idx_signed;
        o.tp_valid = nf.tp;
        o.tp_base = nf.base;
        o.tp_stride = nf.stride;
        o.tp_signed = nf.tp_signed;
        o.is_byte = nf.byte;
        o.byte_signed = nf.byte_signed;
    }
    if ((opk::is_single_transfer(d.op) && d.writeback) || ((d.op == opk::ldm || d.op == opk::stm) && d.list_writeback)) {
        uint8_t b = opk::is_single_transfer(d.op) ? d.mem_base : d.list_base;
        // The base changes by write-back and becomes unknown. When a load writes the same
        // register, the loaded value wins, so the facts just set for rd are kept.
        if (!(opk::is_single_load(d.op) && b == rd)) st.regs[b] = RegFacts{};
        memo_drop_root(st, b);
    }
    if (d.op == opk::ldm) {
        // Values loaded from memory by a block load are treated as unknown, even where the memo
        // could have supplied them.
        for (unsigned r = 0; r < 16; ++r)
            if (d.reg_list & (1u << r)) {
                st.regs[r] = RegFacts{};
                memo_drop_root(st, uint8_t(r));
            }
    }
}

// ---------------------------------------------------------------- jump tables

void finder_size_jump_table(CodeFinder& f, BuildState& st, uint32_t table, uint32_t entry_size, uint32_t site,
                            bool via_bx, uint32_t bound) {
    // Decides how many words of a table are code addresses and queues their targets. With a bound,
    // exactly that many must be plausible. Without one it reads at most 1024 entries under the
    // strict test, stops at the first implausible word and needs at least two good ones.
    if (entry_size != 4) return;
    // A base is judged once; a table turned down here is not looked at again from another site.
    if (!f.jump_table_bases.insert(table).second) return;
    const uint8_t fmode = st.fn.mode;
    bool strict = bound == 0;
    uint32_t limit = bound ? bound : 1024;
    bool prologue_bounded = false;
    uint32_t n_prologue = 0;
    // A jump by bx takes the mode from bit 0 of the entry. A write to r15 by mov or ldr stays in
    // the function's own mode, so the low bits are just dropped.
    auto target_of = [&](uint32_t w, uint32_t* addr, uint8_t* mode) {
        if (via_bx) {
            *mode = w & 1u;
            *addr = w & ~1u;
        } else {
            *mode = fmode;
            *addr = fmode == 1 ? (w & ~1u) : (w & ~3u);
        }
    };
    // Covers an ARM table that lies directly before its function: the function start then marks
    // the end of the table. With the table at 0x08000F00 and the function at 0x08000F40 there are
    // 16 entries. Each nonzero word in between has to be plausible, and at least two are needed.
    if (bound == 0 && fmode == 0 && table < st.fn.start && ((st.fn.start - table) % 4) == 0 &&
        st.fn.start - table <= 4096 && arm_push_lr_prologue(f, st.fn.start)) {
        uint32_t n = (st.fn.start - table) / 4;
        bool ok = true;
        uint32_t nonzero = 0;
        for (uint32_t i = 0; i < n && ok; ++i) {
            uint32_t a = table + 4 * i;
            if (!readable32(f, a) || in_data_range(f, a)) {
                ok = false;
                break;
            }
            uint32_t w = read_u32(f, a);
            // Zero words are accepted as unused cases, but only in a table whose end is fixed by
            // the function start.
            if (w == 0) continue;
            uint32_t t;
            uint8_t m;
            target_of(w, &t, &m);
            if (!plausible_code_at(f, t, m, true)) ok = false;
            ++nonzero;
        }
        if (ok && nonzero >= 2) {
            prologue_bounded = true;
            n_prologue = n;
            limit = n;
        }
    }
    struct Case {
        uint32_t addr;
        uint8_t mode;
        uint32_t index;
    };
    std::vector<Case> cases;
    bool overlap = false;
    // Stops at the first word that is unreadable, already known as data, null or not plausible.
    // index keeps the position in the table, which differs from the place in cases when zero words
    // were skipped.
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
        target_of(w, &t, &m);
        if (t == 0) break;
        if (!plausible_code_at(f, t, m, strict)) break;
        cases.push_back({t, m, i});
    }
    // A known bound is all or nothing: with a bound of 6, five good words are not enough and the
    // table is rejected.
    bool emit = bound ? cases.size() == bound : cases.size() >= 2;
    const char* verdict = emit ? "EMIT" : (overlap ? "overlap" : "reject");
    if (jt_report()) {
        char bbuf[8];
        std::snprintf(bbuf, sizeof bbuf, "%s", bound ? "yes" : "no");
        std::fprintf(stderr, "[jt] base=0x%08X site=0x%08X %-6s bound=%-4s want=%u got=%zu -> %s\n", table, site,
                     via_bx ? "BX" : "MOVpc", bbuf, bound, cases.size(), verdict);
    }
    if (!emit) return;
    // When the function start fixed the length, skipped zero words belong to the table too and
    // must be covered by the data range.
    uint32_t length = prologue_bounded ? n_prologue : uint32_t(cases.size());
    add_data_range(f, table, table + 4 * length, "auto jump_table");
    for (const auto& c : cases) {
        char name[48];
        std::snprintf(name, sizeof name, "autojt_%08X_%02u", table, c.index);
        // The targets become entries of their own, unlike those of a relative table. The name
        // records the table and the case number.
        f.queued_targets.push_back({c.addr, c.mode, name, 0, 0, 0});
    }
}

// Entries are unsigned distances in halfwords from the PC of the add, so a target is site + 4 + 2
// * entry: from 0x08000100 an entry of 6 leads to 0x08000110. Only forward jumps can be expressed.
void finder_thumb_relative_jump_table(CodeFinder& f, BuildState& st, uint32_t table, uint32_t entry_size,
                                      uint32_t count, uint32_t site, bool configured) {
    if ((entry_size != 1 && entry_size != 2) || count == 0) return;
    if (entry_size == 2 && (table & 1u)) return;
    // Dividing the image size avoids the overflow that multiplying an oversized count could cause.
    if (count > f.image_size / entry_size) return;
    uint64_t tend = uint64_t(table) + uint64_t(entry_size) * count;
    if (tend > 0xFFFFFFFFull) return;
    if (!readable_range(f, table, uint64_t(entry_size) * count)) return;
    if ((site + 4) & 1u) return;
    // All targets are checked before any is used; one bad entry turns down the whole table and
    // leaves the function unchanged.
    std::vector<uint32_t> targets;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t a = table + entry_size * k;
        uint32_t g = entry_size == 1 ? f.image[read_location(f, a, 1) - f.image_base] : read_u16(f, a);
        uint64_t t = uint64_t(site) + 4 + 2ull * g;
        if (t > 0xFFFFFFFFull) return;
        uint32_t t32 = uint32_t(t);
        // A target inside the table itself shows that the count or the base is wrong.
        if (t32 >= table && t32 < tend) return;
        if (!readable16(f, t32) || in_data_range(f, t32)) return;
        uint32_t tr;
        if (!translate_address(f, t32, &tr)) return;
        if (armv4t::decode_thumb(read_u16(f, t32), t32).undefined) return;
        targets.push_back(t32);
    }
    // A configured table was already entered as data by add_thumb_relative_jump_table, so only a
    // detected one is added here.
    if (!configured && f.jump_table_bases.insert(table).second)
        add_data_range(f, table, uint32_t(tend), "auto Thumb relative jump_table");
    // The targets are blocks of the same function: they are queued for next_block and marked as
    // labels, not reported as functions.
    for (uint32_t t : targets)
        if (st.queued_blocks.insert(t).second) {
            st.pending.push_back(t);
            st.fn.labels.push_back(t);
        }
}

}  // namespace

// ---------------------------------------------------------------- calls with inline arguments

namespace {

// Some callees read arguments placed in the code right after the call and return past them
// (they adjust LR before returning). Walks the callee with the concrete LR value of the call and
// returns the address it really returns to (bit 0 = Thumb), when that can be followed exactly and
// differs from the plain return address. Anything the walk cannot follow gives no answer.
bool inline_return_site(const CodeFinder& f, uint32_t target, uint8_t mode, uint32_t lr_in, uint32_t* out) {
    // Only the program counter and LR are followed; other registers do not matter here. At most 96
    // instructions are walked, so a loop ends without an answer.
    uint32_t pc = target & ~1u;
    uint32_t lr = lr_in;
    bool lr_known = true;
    uint32_t saved[8];
    bool saved_known[8];
    int depth = 0;
    for (int steps = 0; steps < 96; ++steps) {
        armv4t::DecodedInsn d;
        if (!decode_at(f, pc, mode, &d) || d.undefined) return false;
        const uint32_t size = mode == 1 ? 2 : 4;
        bool writes_lr = insn_writes_reg(d, 14);
        // A conditional instruction that changes LR or branches would make the outcome depend on
        // values not tracked here.
        if (d.cond != 14 && (writes_lr || d.is_branch)) return false;
        if (d.op == opk::bx) {
            uint32_t v;
            if (d.rm == 14) {
                if (!lr_known) return false;
                // Returning with LR unchanged is an ordinary return, which the caller handles
                // without help, so it counts as no answer.
                if (lr == lr_in) return false;
                *out = lr;
                return true;
            }
            if (d.rm == 15) v = mode == 1 ? ((pc + 4) & ~3u) : pc + 8;
            else return false;
            mode = v & 1u;
            pc = v & ~1u;
            continue;
        }
        if (d.op == opk::b) {
            pc = d.target;
            continue;
        }
        if (d.op == opk::bl || d.op == opk::bl_hi || d.op == opk::bl_lo) {
            lr_known = false;  // the nested call returns here; LR is clobbered
            pc += size;
            continue;
        }
        if (d.is_branch || d.writes_pc || d.op == opk::swi) return false;
        if (d.op == opk::stm && d.list_base == 13 && (d.reg_list & 0x4000u)) {
            // Pushes are matched to pops by nesting alone, eight levels deep. A pop brings back
            // the LR saved by the latest push, even if a nested call has clobbered it in between.
            if (depth == 8) return false;
            saved[depth] = lr;
            saved_known[depth] = lr_known;
            ++depth;
        } else if (d.op == opk::ldm && d.list_base == 13 && (d.reg_list & 0x4000u)) {
            if (depth == 0) return false;
            --depth;
            lr = saved[depth];
            lr_known = saved_known[depth];
        } else if (writes_lr) {
            // Only LR combined with an immediate can be followed. An ARM call at 0x08000100 sets
            // LR to 0x08000104; add lr, lr, #4 then makes the callee return to 0x08000108, which
            // leaves the word at 0x08000104 as data.
            if (!opk::is_data_processing(d.op) || d.operand.is_register || !lr_known) return false;
            uint32_t imm = d.operand.imm;
            uint32_t rn = d.rn == 14 ? lr : 0;
            bool rn_ok = d.rn == 14;
            switch (d.op) {
            case opk::add: if (!rn_ok) return false; lr = rn + imm; break;
            case opk::sub: if (!rn_ok) return false; lr = rn - imm; break;
            case opk::bic: if (!rn_ok) return false; lr = rn & ~imm; break;
            case opk::and_: if (!rn_ok) return false; lr = rn & imm; break;
            case opk::orr: if (!rn_ok) return false; lr = rn | imm; break;
            default: return false;
            }
        }
        pc += size;
    }
    return false;
}

// The callback analysis of a Thumb call to T: once with the constants the builder knows in
// r0-r3, then, for every argument register that holds a loaded byte (and no constant), once per
// value the byte can take (0-255, or -128-127 sign-extended), the other constants as they are.
void call_site_analysis(CodeFinder& f, const BuildState& st, uint32_t T) {
    uint8_t mask = 0;
    uint32_t vals[4] = {};
    for (unsigned i = 0; i < 4; ++i)
        if (st.regs[i].known) mask |= uint8_t(1u << i), vals[i] = st.regs[i].value;
    // The last argument picks the budget that the context counts against: 0 for ordinary call
    // sites, 1 for the byte values tried below.
    finder_callback_analysis(f, T, mask, vals, 0, false, 0);
    for (unsigned i = 0; i < 4; ++i) {
        const RegFacts& r = st.regs[i];
        if (r.known || !r.is_byte) continue;
        uint32_t v2[4] = {vals[0], vals[1], vals[2], vals[3]};
        for (int v = 0; v < 256; ++v) {
            // Byte 0xF0 is tried as 0xFFFFFFF0 when the register holds a signed byte, and as 0xF0
            // otherwise.
            v2[i] = r.byte_signed ? uint32_t(int32_t(int8_t(uint8_t(v)))) : uint32_t(v);
            finder_callback_analysis(f, T, uint8_t(mask | (1u << i)), v2, 0, false, 1);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- the builder

void finder_build_function(CodeFinder& f, uint32_t pc, uint8_t mode, const std::string& name, uint32_t image_address,
                           bool strict) {
    // Walks one function from pc and appends it to found_functions. The first stretch gives start
    // and end; blocks reached through relative jump tables become extra ranges. Direct branch and
    // call targets are only recorded, and finder_run builds them on their own. When nothing is
    // added, the caller can tell from the unchanged number of functions.
    uint32_t image_start;
    // A nonzero image address says where the code is stored and overrides the alias ranges; 0
    // means it is looked up from pc.
    if (image_address) {
        if (!(image_address >= f.image_base && uint64_t(image_address - f.image_base) < f.image_size)) return;
        image_start = image_address;
    } else if (!translate_address(f, pc, &image_start)) {
        return;
    }
    const uint64_t key = entry_key(pc, mode);
    // A function is built once per address and mode, so the same address may appear once as ARM
    // and once as Thumb.
    if (f.built_index.count(key)) return;
    f.build_aborted = 0;
    f.strict_mode = strict ? 1 : 0;
    BuildState st;
    st.fn.start = pc;
    st.fn.image_start = image_start;
    st.fn.mode = mode;
    if (name.empty()) {
        char b[32];
        std::snprintf(b, sizeof b, "%s_%08X", mode == 1 ? "tfunc" : "afunc", pc);
        st.fn.name = b;
    } else {
        st.fn.name = name;
    }
    st.fn.end = pc;
    st.delta = image_start - pc;
    // The index is taken before the walk and holds because the function is appended only at the
    // end. An aborted build has to remove it again.
    f.built_index[key] = f.found_functions.size();

    const uint32_t size = mode == 1 ? 2 : 4;
    uint32_t cursor = pc, run_start = pc, stretch_start = pc;
    bool run_open = false, stub_flag = false;
    uint32_t run_count = 0;
    // An earlier compare that branched here may have bounded a register. Handing the bound over
    // lets a jump table at the start of this function be sized exactly.
    if (auto it = f.entry_hints.find(pc); it != f.entry_hints.end() && it->second.reg <= 15) {
        st.regs[it->second.reg].bound_known = true;
        st.regs[it->second.reg].bound = it->second.bound;
        st.regs[it->second.reg].bound_gen = st.generation;
    }
    auto readable_at = [&](uint32_t a, uint32_t n) {
        uint64_t ia = uint64_t(a) + st.delta;
        if (ia > 0xFFFFFFFFull) return false;
        return in_image(f, uint32_t(ia), n);
    };
    auto fetch = [&](uint32_t a, armv4t::DecodedInsn* d) {
        const uint8_t* p = f.image + (a + st.delta - f.image_base);
        if (mode == 1) *d = armv4t::decode_thumb(uint16_t(p[0] | p[1] << 8), a);
        else *d = armv4t::decode_arm(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24, a);
    };
    struct HistoryEntry {
        uint32_t address = 0;
        KnownReg regs[16];
    };
    std::vector<HistoryEntry> history;
    bool finished = false;
    auto next_block = [&]() -> bool {
        // Closes the current run as a range. While the first stretch is walked run_open is false,
        // because that stretch is described by start and end.
        if (run_open && run_start < cursor) st.fn.ranges.push_back({run_start, cursor});
        while (st.pending_pos < st.pending.size()) {
            uint32_t a = st.pending[st.pending_pos++];
            // A table target that lies in the first stretch or in a finished range has already
            // been walked and needs no second visit.
            if (a >= st.fn.start && a < st.fn.end) continue;
            bool covered = false;
            for (const auto& r : st.fn.ranges)
                if (a >= r.start && a < r.end) covered = true;
            if (covered) continue;
            cursor = run_start = stretch_start = a;
            run_open = true;
            stub_flag = false;
            run_count = 0;
            ++st.generation;
            st.clear_block_facts();
            history.clear();
            return true;
        }
        return false;
    };
    while (!finished) {
        bool end_run = false;
        // One run is limited to 4096 instructions. Reaching that, or the end of the image, ends
        // the run but not the function, since pending blocks may remain.
        if (run_count >= 4096) end_run = true;
        else if (!readable_at(cursor, size)) end_run = true;
        else if (in_data_range(f, cursor)) {
            // Running into data ends the whole walk, pending blocks included. Under strict rules
            // the function is then dropped; otherwise what was found up to here is kept.
            record_range_violation(f, cursor, st.fn.start, st.fn.name, "branch");
            break;
        }
        armv4t::DecodedInsn d{};
        if (!end_run) {
            ++run_count;
            fetch(cursor, &d);
            // The cursor has not moved yet, so the undefined instruction stays outside the
            // function.
            if (d.undefined) end_run = true;
        }
        if (end_run) {
            if (!next_block()) finished = true;
            continue;
        }
        // Short constant stubs.
        if (mode == 1 && st.fn.start == st.fn.image_start) {
            // Looks for a stretch that puts a constant into a low register and then branches
            // forward within 64 bytes. Its start is kept so that finder_run can pass it to the
            // callback analysis. This applies only to Thumb code that runs where it is stored.
            if (d.op == opk::mov && !d.operand.is_register && d.rd <= 12) stub_flag = true;
            if (d.op == opk::b && d.cond == 14 && d.target > cursor && cursor <= stretch_start + 64 && stub_flag)
                st.stub_starts.insert(stretch_start);
            // The loop offer: a conditional backward branch to an instruction of the history
            // closes a short loop, which may copy a table of handlers into RAM.
            if (d.op == opk::b && d.cond != 14 && d.target < cursor && in_image(f, cursor, 2)) {
                // The branch target must be among the recent instructions, because the simulation
                // needs the register constants from the moment the loop was entered.
                for (const auto& h : history)
                    if (h.address == d.target) {
                        finder_table_copy_loop(f, st.delta, d.target, cursor, h.regs);
                        break;
                    }
            }
            if (!d.is_branch && !d.is_call) {
                HistoryEntry h;
                h.address = cursor;
                // Facts as they were before the instruction at cursor executes. The last 32
                // instructions are kept, and a branch or call empties the list so that it covers
                // straight-line code only.
                for (int i = 0; i < 16; ++i) h.regs[i] = {uint8_t(st.regs[i].known), st.regs[i].value};
                history.push_back(h);
                if (history.size() > 32) history.erase(history.begin());
            } else {
                history.clear();
            }
        }
        // Thumb BL pair.
        if (d.op == opk::bl_hi && readable_at(cursor + 2, 2)) {
            armv4t::DecodedInsn lo;
            fetch(cursor + 2, &lo);
            if (lo.op == opk::bl_lo) {
                // The whole call is resolved at its first half: the target is the upper part that
                // this half leaves in LR plus the offset in the second.
                uint32_t T = (lo.aux_imm + d.target) & ~1u;
                // Has to run before register_step handles the pair, while r0 to r3 still show the
                // constants at the call.
                if (f.code_range_set()) call_site_analysis(f, st, T);
                // A call through a register stub dispatches a loaded table entry.
                if (finder_jump_tables_enabled() && st.tl.active && readable16(f, T)) {
                    armv4t::DecodedInsn stub = armv4t::decode_thumb(read_u16(f, T), T);
                    if (stub.op == opk::bx && stub.rm == st.tl.loaded) dispatch_table_candidate(f, st, cursor, true);
                }
                if (T != 0 && readable_range(f, T, 2)) {
                    if (in_data_range(f, T)) record_range_violation(f, T, st.fn.start, st.fn.name, "branch");
                    else st.fn.targets.push_back(T);
                }
                uint32_t site;
                // If the callee returns normally, the address after the pair is noted as a target
                // as well. If it returns past inline arguments, that address is data and is left
                // out.
                bool inline_call = inline_return_site(f, T, 1, (cursor + 4) | 1u, &site);
                if (!inline_call && readable16(f, cursor + 4)) note_target(f, st, cursor + 4, mode);
            }
        }
        if (!d.is_indirect && d.target && d.op != opk::bl_hi && d.op != opk::bl_lo) {
            if (in_data_range(f, d.target)) record_range_violation(f, d.target, st.fn.start, st.fn.name, "branch");
            else st.fn.targets.push_back(d.target);
        }
        // The instruction after a swi is also recorded as an entry of its own, though the walk
        // goes on through it.
        if (d.op == opk::swi) note_target(f, st, d.pc + size, mode);
        // A call whose callee returns past inline arguments: the code after the call is data.
        bool inline_args = false;
        if (d.op == opk::bl && d.cond == 14) {
            uint32_t site;
            if (inline_return_site(f, d.target, 0, cursor + 4, &site)) {
                note_target(f, st, site, site & 1u);
                inline_args = true;
            }
        } else if (d.op == opk::bl_lo && cursor >= 2 && readable_at(cursor - 2, 2)) {
            armv4t::DecodedInsn hi;
            fetch(cursor - 2, &hi);
            uint32_t site;
            if (hi.op == opk::bl_hi && inline_return_site(f, (hi.target + d.aux_imm) & ~1u, 1, (cursor + 2) | 1u, &site)) {
                note_target(f, st, site, site & 1u);
                inline_args = true;
            }
        }
        register_step(f, st, d);
        cursor += size;
        if (d.is_branch) {
            stretch_start = cursor;
            stub_flag = false;
        }
        if (d.is_call || d.op == opk::swi) {
            stretch_start = cursor;
            stub_flag = false;
            ++st.generation;
        }
        // Only the first stretch moves the end. Later blocks lie elsewhere and are described by
        // ranges.
        if (!run_open) st.fn.end = cursor;
        if (d.is_return || d.is_indirect) {
            // A conditional return or indirect jump may fall through. This run stops here, so the
            // following address is noted as a target and built from there.
            if (d.cond != 14) note_target(f, st, cursor, mode);
            if (!next_block()) finished = true;
        } else if (inline_args || (d.is_branch && d.cond == 14 && !d.is_call)) {
            // What follows an unconditional branch, or a call with inline arguments, is not
            // reached from this point, so the walk turns to the pending blocks.
            if (!next_block()) finished = true;
        }
    }
    // next_block has already recorded the last run when it finds no more work. This catches the
    // exit by break, and the comparison of starts avoids recording the run twice.
    if (run_open && run_start < cursor && (st.fn.ranges.empty() || st.fn.ranges.back().start != run_start))
        st.fn.ranges.push_back({run_start, cursor});
    if (f.build_aborted) {
        // A strict build that met data leaves no function behind. Its key is released so the
        // address can be built later, and the entries gathered during the walk are thrown away
        // with it.
        f.built_index.erase(key);
        f.queued_targets.clear();
        f.literal_pointer_entries.clear();
        f.discovered_entries.clear();
        f.build_aborted = 0;
        return;
    }
    st.fn.scan_end = st.fn.end;
    for (uint32_t s : st.stub_starts) f.stub_starts.insert(s);
    f.found_functions.push_back(std::move(st.fn));
}

// ---------------------------------------------------------------- the driver

void finder_run(CodeFinder& f, size_t limit) {
    // Drives the discovery. Seeds and two scans fill a worklist; each entry is built and the
    // targets it yields are placed right behind it. Deferred entries and then constant stubs are
    // taken up when the list runs dry. At the end the functions are sorted, clipped against each
    // other, merged with forced entries and given their labels. seed_keys is filled before the
    // scans, so it names the caller's seeds only.
    std::unordered_set<uint64_t> seed_keys;
    for (const auto& s : f.seeds) seed_keys.insert(entry_key(s.pc, s.mode));
    const size_t initial = f.seeds.size();
    for (auto& s : finder_arm_prologue_scan(f)) f.seeds.push_back(s);
    for (auto& s : finder_image_pointer_scan(f)) f.seeds.push_back(s);
    // The image-wide pointer scan works only with a configured code range; without one it adds nothing.
    std::unordered_map<uint64_t, const FinderSeed*> seed_table;
    std::unordered_set<uint64_t> queued;
    for (const auto& s : f.seeds) {
        uint64_t k = entry_key(s.pc, s.mode);
        // Pointers into f.seeds stay valid because nothing is added to it from here on. emplace
        // keeps the first seed of a key, so the caller's seed wins over one from a scan.
        seed_table.emplace(k, &s);
        queued.insert(k);
    }
    std::vector<WorklistEntry> work;
    for (size_t i = 0; i < f.seeds.size(); ++i) {
        WorklistEntry e;
        static_cast<FinderSeed&>(e) = f.seeds[i];
        e.required = i < initial ? 1 : 0;
        work.push_back(e);
    }
    size_t pos = 0;
    size_t remaining = initial;
    auto to_entry = [](const FinderSeed& s, uint8_t required) {
        WorklistEntry e;
        static_cast<FinderSeed&>(e) = s;
        e.required = required;
        return e;
    };
    while (pos < work.size() || !f.deferred_entries.empty() || !f.stub_starts.empty()) {
        size_t n = f.found_functions.size();
        // The limit restrains only optional work: as long as required entries remain, building
        // continues beyond it.
        bool admit = n < limit || remaining > 0;
        if (!admit) break;
        if (pos == work.size()) {
            // Deferred entries rank before the constant stubs. known_entries is updated too, so
            // the other passes do not queue them again.
            if (!f.deferred_entries.empty()) {
                for (const auto& e : f.deferred_entries) {
                    uint64_t k = entry_key(e.pc, e.mode);
                    if (queued.insert(k).second) {
                        f.known_entries.insert(k);
                        work.push_back(to_entry(e, 0));
                    }
                }
                f.deferred_entries.clear();
                continue;
            }
            // Short constant stubs: each is walked from its start, both ways at every unknown
            // branch, by the callback analysis (which acts only with a configured code range).
            std::set<uint32_t> stubs;
            stubs.swap(f.stub_starts);
            const uint32_t none[4] = {0, 0, 0, 0};
            // No argument is known here, so the walk takes both sides of a branch whose flags it
            // cannot tell. What it finds lands in discovered_entries and is moved to the worklist
            // right after.
            for (uint32_t s : stubs) finder_callback_analysis(f, s, 0, none, 0, true, 0);
            size_t before = work.size();
            for (const auto& e : f.discovered_entries)
                if (queued.insert(entry_key(e.pc, e.mode)).second) work.push_back(to_entry(e, 0));
            f.discovered_entries.clear();
            if (work.size() > before || !f.deferred_entries.empty()) continue;
            continue;
        }
        if (work.size() > 2000000) {
            std::fprintf(stderr, "[finder] WORKLIST BRAKE at %zu (pos=%zu functions=%zu) — halting; discovery is not converging\n",
                         work.size(), pos, n);
            std::fflush(stderr);
            break;
        }
        WorklistEntry e = work[pos++];
        // remaining counts the required entries not yet taken from the list, and has to go down
        // even if the build turns out to add nothing.
        if (e.required && remaining > 0) --remaining;
        uint64_t key = entry_key(e.pc, e.mode);
        bool build;
        // Required entries and the caller's seeds are built regardless of the limit. Others are
        // built only below it, and clearing admit marks what they lead to as optional too.
        if (e.required) build = true;
        else if (seed_keys.count(key)) build = true;
        else if (n >= limit) build = false;
        else {
            build = true;
            admit = false;
        }
        if (!build) continue;
        // An entry reached through a branch may also have been given as a seed; it then takes over
        // the seed's name and, if it has none of its own, its image address.
        if (auto it = seed_table.find(key); it != seed_table.end()) {
            if (!it->second->name.empty()) e.name = it->second->name;
            if (e.image_address == 0) e.image_address = it->second->image_address;
        }
        finder_build_function(f, e.pc, e.mode, e.name, e.image_address, e.strict != 0);
        // An unchanged number means the address was already built, could not be read, or the build
        // was aborted; there is nothing to follow up.
        if (f.found_functions.size() == n) continue;
        finder_relative_offset_tables(f);
        const FoundFunction& F = f.found_functions.back();
        std::vector<WorklistEntry> follow;
        uint8_t req = admit ? 1 : 0;
        const AliasRange* own = nullptr;
        for (const auto& r : f.alias_ranges)
            if (F.start >= r.start && uint64_t(F.start) < uint64_t(r.start) + r.length) {
                own = &r;
                break;
            }
        for (uint32_t c : F.targets) {
            if (!queued.insert(entry_key(c, F.mode)).second) continue;
            uint32_t A = 0;
            const AliasRange* in = nullptr;
            for (const auto& r : f.alias_ranges)
                if (c >= r.start && uint64_t(c) < uint64_t(r.start) + r.length) {
                    in = &r;
                    break;
                }
            // Works out where a target is stored. In another alias range that range decides; a
            // function that runs where it is stored needs no address. Otherwise the function's own
            // displacement applies: code at 0x03000000 stored at 0x08010000 that branches to
            // 0x03000200 is read at 0x08010200.
            if (in && in != own) A = in->target + (c - in->start);
            else if (F.image_start == F.start) A = 0;
            else {
                uint64_t t = uint64_t(c) + uint32_t(F.image_start - F.start);
                A = (t <= 0xFFFFFFFFull && in_image(f, uint32_t(t), 1)) ? uint32_t(t) : 0;
            }
            follow.push_back(to_entry({c, F.mode, "", A, e.strict, 0}, req));
        }
        for (auto* list : {&f.queued_targets, &f.literal_pointer_entries}) {
            for (const auto& s : *list)
                if (queued.insert(entry_key(s.pc, s.mode)).second) follow.push_back(to_entry(s, req));
            list->clear();
        }
        for (const auto& s : f.discovered_entries)
            if (queued.insert(entry_key(s.pc, s.mode)).second) follow.push_back(to_entry(s, req));
        f.discovered_entries.clear();
        // What a required entry leads to becomes required and is counted, so the caller's seeds
        // are followed through to the end even past the limit.
        if (req) remaining += follow.size();
        // Inserted at the current position and not at the end, which makes the search go depth
        // first.
        work.insert(work.begin() + std::ptrdiff_t(pos), follow.begin(), follow.end());
    }

    // Post-processing.
    auto& ff = f.found_functions;
    if (!f.excluded_starts.empty())
        ff.erase(std::remove_if(ff.begin(), ff.end(), [&](const FoundFunction& x) { return f.excluded_starts.count(x.start) > 0; }),
                 ff.end());
    // The steps below compare each function with the ones after it and depend on this order by
    // address, then mode.
    std::stable_sort(ff.begin(), ff.end(), [](const FoundFunction& a, const FoundFunction& b) {
        return a.start != b.start ? a.start < b.start : a.mode < b.mode;
    });
    // Cuts a function where the next one of the same mode and displacement begins: one from 0x100
    // to 0x180 ends at 0x140 if another starts there. Forced entries neither cut nor are cut,
    // because they may be merged into their surroundings below.
    for (size_t i = 0; i < ff.size(); ++i) {
        FoundFunction& F = ff[i];
        if (is_forced_entry(f, F.start, F.mode)) continue;
        for (size_t j = i + 1; j < ff.size(); ++j) {
            const FoundFunction& G = ff[j];
            if (G.mode != F.mode || (G.image_start - G.start) != (F.image_start - F.start) ||
                is_forced_entry(f, G.start, G.mode))
                continue;
            if (F.start < G.start) F.end = std::min(F.end, G.start);
            break;
        }
    }
    if (!f.forced_entries.empty()) {
        for (size_t i = 0; i < ff.size(); ++i) {
            FoundFunction& F = ff[i];
            if (!is_forced_entry(f, F.start, F.mode)) continue;
            uint32_t s = F.mode == 1 ? 2 : 4;
            uint32_t fd = F.image_start - F.start;
            FoundFunction* host = nullptr;
            for (auto& H : ff) {
                if (&H == &F || is_forced_entry(f, H.start, H.mode) || H.mode != F.mode || H.image_start - H.start != fd)
                    continue;
                // Among functions that contain the forced start, the one beginning closest before
                // it is the host.
                if (H.start < F.start && F.start < H.end && (!host || H.start > host->start)) host = &H;
            }
            bool by_call = false;
            if (!host) {
                for (auto& H : ff) {
                    if (&H == &F || is_forced_entry(f, H.start, H.mode) || H.mode != F.mode ||
                        H.image_start - H.start != fd || !(H.start < F.start))
                        continue;
                    if (std::find(H.targets.begin(), H.targets.end(), F.start) == H.targets.end()) continue;
                    // Second chance: a function further down that branches to the forced entry. N
                    // is the next ordinary function start after it, or the highest address if
                    // there is none; the forced entry must lie wholly before N, so that extending
                    // the host overlaps nothing.
                    uint64_t N = 0xFFFFFFFFull;
                    for (const auto& G : ff)
                        if (!is_forced_entry(f, G.start, G.mode) && G.mode == F.mode && G.image_start - G.start == fd &&
                            G.start > H.start && G.start < N)
                            N = G.start;
                    if (F.start < N && N >= std::max<uint64_t>(F.end, uint64_t(F.start) + s) &&
                        (!host || H.start > host->start))
                        host = &H;
                }
                by_call = host != nullptr;
            }
            if (host) {
                // A host found through a branch ends before the forced entry and has to be
                // stretched over it, by at least one instruction.
                if (by_call) host->end = std::max({host->end, F.end, F.start + s});
                host->labels.push_back(F.start);
                // Only marked here and erased after the loops, since erasing now would shift the
                // elements that the index and host refer to. A forced entry without a host remains
                // a function of its own.
                F.absorbed = 1;
            }
        }
    }
    for (auto& F : ff) std::sort(F.labels.begin(), F.labels.end());
    ff.erase(std::remove_if(ff.begin(), ff.end(), [](const FoundFunction& x) { return x.absorbed != 0; }), ff.end());
    for (auto& F : ff) {
        uint32_t s = F.mode == 1 ? 2 : 4;
        // Optional mode in which each instruction after the first can be jumped to, in the main
        // stretch as well as in the extra ranges.
        if (f.all_instructions_are_labels) {
            for (uint64_t a = uint64_t(F.start) + s; a < F.end; a += s) F.labels.push_back(uint32_t(a));
            for (const auto& r : F.ranges)
                for (uint64_t a = r.start; a < r.end; a += s) F.labels.push_back(uint32_t(a));
        }
        std::vector<uint32_t> kept;
        // Clipping may have shortened the function since its labels were collected, so labels
        // outside its remaining code are dropped. Afterwards the list is sorted and free of
        // duplicates.
        for (uint32_t l : F.labels) {
            bool in = l >= F.start && l < F.end;
            for (const auto& r : F.ranges)
                if (l >= r.start && l < r.end) in = true;
            if (in) kept.push_back(l);
        }
        std::sort(kept.begin(), kept.end());
        kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
        F.labels = std::move(kept);
    }
}

}  // namespace vantor::translator

namespace vantor::translator {

// The RAM variables a short Thumb setter routine stores to: straight-line walk from `a` tracking
// constants and the RAM base each register was derived from (a literal in work RAM).
std::vector<uint32_t> thumb_written_ram_variables(const CodeFinder& f, uint32_t a) {
    // The result holds the RAM literals from which the stored addresses were derived, not the
    // addresses themselves: a store to a literal plus 4 reports the literal.
    std::vector<uint32_t> out;
    if ((a & 1u) || a < f.code_range_start || a >= f.code_range_end) return out;
    // ram_base is the work RAM literal that a register's value was computed from, or 0 if there is
    // none. r15 has no slot, so each access checks for an index below 15.
    struct Reg {
        bool known = false;
        uint32_t value = 0;
        uint32_t ram_base = 0;
    } regs[15];
    auto in_ram = [](uint32_t v) { return v >= 0x02000000u && v <= 0x03FFFFFFu; };
    auto forget = [&](unsigned r) {
        if (r < 15) regs[r] = Reg{};
    };
    // Covers at most 64 bytes and stays inside the code range. Whatever ends the walk early, the
    // variables found up to then are returned.
    for (uint32_t i = a; uint64_t(i) + 2 <= f.code_range_end && uint64_t(i) + 2 <= uint64_t(a) + 64; i += 2) {
        if (!readable16(f, i) || in_data_range(f, i)) break;
        armv4t::DecodedInsn d = armv4t::decode_thumb(read_u16(f, i), i);
        if (d.undefined || d.is_branch || d.is_call || d.op == opk::swi || d.op == opk::ldm) break;
        if (d.op == opk::stm) {
            // A push is let through because it changes nothing tracked here except r13; any other
            // block store ends the walk.
            const bool push = d.list_base == 13 && d.list_writeback && !d.increment && d.before;
            if (!push) break;
            forget(13);
            continue;
        }
        const bool plain_reg = d.operand.is_register && !d.operand.shift.by_register &&
                               d.operand.shift.type == 0 && d.operand.shift.amount == 0;
        if (opk::is_single_store(d.op)) {
            if (d.writeback || !d.pre_index || d.mem_base == 15) break;
            // A store through an unknown base or one not derived from a RAM literal is passed over
            // without ending the walk.
            if (d.mem_base >= 15 || !regs[d.mem_base].known || !regs[d.mem_base].ram_base) continue;
            uint32_t off = 0;
            if (d.register_offset) {
                const auto& sh = d.offset_shift;
                if (sh.rm >= 15 || !regs[sh.rm].known || sh.by_register || sh.type != 0 || sh.amount != 0) continue;
                off = regs[sh.rm].value;
            } else {
                off = d.offset_imm;
            }
            const uint32_t addr = d.up ? regs[d.mem_base].value + off : regs[d.mem_base].value - off;
            const uint32_t size = d.op == opk::str ? 4 : d.op == opk::strh ? 2 : 1;
            // The whole access has to lie in work RAM, 0x02000000 up to 0x04000000, and be aligned
            // to its size; otherwise it is not counted.
            if (addr < 0x02000000u || uint64_t(addr) + size > 0x04000000u || (addr & (size - 1))) continue;
            out.push_back(regs[d.mem_base].ram_base);
            continue;
        }
        if (opk::is_compare(d.op)) continue;
        if (d.op == opk::mov && !d.operand.is_register) {
            if (d.rd < 15) regs[d.rd] = {true, d.operand.imm, 0};
            continue;
        }
        if (d.op == opk::mov && plain_reg) {
            if (d.rd < 15) {
                if (d.operand.shift.rm < 15)
                    regs[d.rd] = regs[d.operand.shift.rm];
                else
                    regs[d.rd] = Reg{};
            }
            continue;
        }
        if (d.op == opk::ldr && d.mem_base == 15 && !d.register_offset && !d.writeback) {
            const uint32_t lit = ((i + 4) & ~3u) + d.offset_imm;
            if (d.rd < 15) {
                if (readable32(f, lit)) {
                    const uint32_t v = read_u32(f, lit);
                    // Literals are where RAM bases come from: a value in work RAM becomes its own
                    // base, any other is a plain constant.
                    regs[d.rd] = {true, v, in_ram(v) ? v : 0};
                } else {
                    regs[d.rd] = Reg{};
                }
            }
            continue;
        }
        // Adding or subtracting a constant keeps the base as long as the result stays in work RAM.
        // A register operand must not itself carry a RAM base, or it would be unclear which
        // variable the result belongs to.
        if ((d.op == opk::add || d.op == opk::sub) && d.rn < 15 && regs[d.rn].known &&
            (!d.operand.is_register ||
             (plain_reg && d.operand.shift.rm < 15 && regs[d.operand.shift.rm].known &&
              regs[d.operand.shift.rm].ram_base == 0))) {
            const uint32_t operand = d.operand.is_register ? regs[d.operand.shift.rm].value : d.operand.imm;
            const uint32_t v = d.op == opk::add ? regs[d.rn].value + operand : regs[d.rn].value - operand;
            const uint32_t base = regs[d.rn].ram_base;
            if (d.rd < 15) regs[d.rd] = {true, v, (base && in_ram(v)) ? base : 0};
            continue;
        }
        // Operations not modelled above make their destination unknown, so no stale constant can
        // reach a later store.
        forget(d.rd);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace vantor::translator

namespace vantor::translator {

namespace {

// Register tokens of the summary walk: i = register i's entry value, kSp + d = entry SP + d.
constexpr int64_t kSp = 0x10000;
constexpr int64_t kNoToken = -1;
// Stack tokens cover 4096 bytes on either side of the entry SP. The lowest is 0xF000, far above
// the register tokens 0 to 15, so the two kinds cannot be confused.
bool is_sp_token(int64_t t) { return t >= kSp - 4096 && t <= kSp + 4096; }

// One path of the walk: the position, what each register holds as a token, and the tokens stored
// in the frame by offset from the entry SP. key lists all of it, so two paths that arrive in the
// same state are recognised as one.
struct SummaryState {
    uint32_t pc = 0;
    uint8_t mode = 0;
    int64_t tok[16] = {};
    std::map<int32_t, int64_t> stack;
    std::vector<int64_t> key() const {
        std::vector<int64_t> k{int64_t(pc), int64_t(mode)};
        k.insert(k.end(), tok, tok + 16);
        for (const auto& [o, t] : stack) k.push_back(o), k.push_back(t);
        return k;
    }
};

}  // namespace

// Finds out which registers a routine hands back unchanged, by following its paths and comparing
// tokens at each return. The summary is valid only if all paths could be followed and at least one
// returned. wcf records that something was stored at or above the entry SP, which is the caller's
// part of the stack.
RegisterSummary register_summary(CodeFinder& f, uint32_t address, uint8_t mode, uint32_t depth) {
    const uint64_t key = entry_key(address, mode);
    if (auto it = f.register_summaries.find(key); it != f.register_summaries.end()) return it->second;
    const uint32_t align = mode ? 2 : 4;
    // A routine that is already being summarised further up the call chain gets an invalid
    // summary, which is what ends recursion. The depth limit does the same for long chains.
    if (depth > 11 || (address & (align - 1)) || !in_image(f, address, 1) || !readable_range(f, address, 2) ||
        in_data_range(f, address) || f.summaries_in_progress.count(key))
        return {};
    f.summaries_in_progress.insert(key);

    std::vector<SummaryState> pending(1);
    pending[0].pc = address;
    pending[0].mode = mode;
    // On entry each register holds its own number as token. r13 then becomes the reference point
    // of the stack.
    for (int i = 0; i < 16; ++i) pending[0].tok[i] = i;
    pending[0].tok[13] = kSp;
    std::set<std::vector<int64_t>> visited;
    uint32_t steps = 2048;
    uint16_t preserved = 0xFFFF;
    bool returned = false, bad = false, wcf = false;

    while (!pending.empty() && !bad) {
        SummaryState s = std::move(pending.back());
        pending.pop_back();
        for (;;) {
            // Ends the path when the same state was met before. Without this a loop would run
            // until the step budget was gone.
            if (!visited.insert(s.key()).second) break;
            const uint32_t size = s.mode ? 2 : 4;
            // The walk is limited to 4096 bytes from the start, 2048 instructions over all paths
            // and 128 stack slots. Exceeding any of these spoils the whole summary, since an
            // unseen path might change a register.
            if (steps == 0 || s.pc < address || uint64_t(s.pc) + size > uint64_t(address) + 4096 ||
                !readable_range(f, s.pc, size) || in_data_range(f, s.pc) || s.stack.size() > 128) {
                bad = true;
                break;
            }
            --steps;
            armv4t::DecodedInsn d = s.mode ? armv4t::decode_thumb(read_u16(f, s.pc), s.pc)
                                           : armv4t::decode_arm(read_u32(f, s.pc), s.pc);
            bool is_return = false;
            auto set = [&](unsigned r, int64_t t) {
                if (r < 16) s.tok[r] = t;
            };
            if (d.undefined || d.op == opk::swi) {
                bad = true;
                break;
            }
            // A conditional ARM instruction splits the walk: the copy skips it, while the current
            // state goes on as if it were executed. Branches are split separately below.
            if (!s.mode && d.op != opk::b && d.cond != 14) {
                SummaryState skip = s;
                skip.pc += 4;
                pending.push_back(std::move(skip));
            }
            if (d.op == opk::b) {
                SummaryState taken = s;
                taken.pc = d.target;
                pending.push_back(std::move(taken));
                if (d.cond == 14) break;
                s.pc += size;
                continue;
            }
            if (d.op == opk::bx) {
                // bx pc in Thumb code continues as ARM at the next word, inside the same routine.
                if (s.mode && d.rm == 15) {
                    s.mode = 0;
                    s.pc = (s.pc + 4) & ~3u;
                    continue;
                }
                // The only other bx that can be followed is a return, that is, through a register
                // that still holds the entry value of LR.
                if (s.tok[d.rm] != 14) {
                    bad = true;
                    break;
                }
                is_return = true;
            } else if (d.op == opk::bl || d.op == opk::bl_hi) {
                uint32_t callee = d.target;
                if (d.op == opk::bl_hi) {
                    if (!readable16(f, s.pc + 2)) {
                        bad = true;
                        break;
                    }
                    armv4t::DecodedInsn lo = armv4t::decode_thumb(read_u16(f, s.pc + 2), s.pc + 2);
                    if (lo.op != opk::bl_lo) {
                        bad = true;
                        break;
                    }
                    callee = (lo.aux_imm + d.target) & ~1u;
                }
                RegisterSummary sub = register_summary(f, callee, s.mode, depth + 1);
                if (!sub.valid) {
                    bad = true;
                    break;
                }
                // After a call, registers the callee does not hand back are unknown, and so is LR,
                // which the call itself overwrites.
                for (unsigned r = 0; r <= 13; ++r)
                    if (!(sub.preserved >> r & 1u)) s.tok[r] = kNoToken;
                s.tok[14] = kNoToken;
                if (sub.writes_caller_frame) {
                    // A callee that writes into its caller's frame may have changed any slot at or
                    // above the current SP. If the SP is unknown, all slots are affected.
                    const bool sp_known = is_sp_token(s.tok[13]);
                    const int64_t sp = s.tok[13] - kSp;
                    for (auto& [o, t] : s.stack)
                        if (!sp_known || o >= sp) t = kNoToken;
                    wcf = true;
                }
                // A call takes 4 bytes in both modes: one ARM instruction or the two Thumb halves.
                s.pc += 4;
                continue;
            } else if (opk::is_data_processing(d.op)) {
                if (opk::is_compare(d.op)) {
                    s.pc += size;
                    continue;
                }
                const bool plain = d.operand.is_register && !d.operand.shift.by_register &&
                                   d.operand.shift.type == 0 && d.operand.shift.amount == 0;
                if (d.rd == 15) {
                    if (d.op == opk::mov && plain && s.tok[d.operand.shift.rm] == 14) {
                        is_return = true;
                    } else {
                        bad = true;
                        break;
                    }
                } else if ((d.op == opk::add || d.op == opk::sub) && !d.operand.is_register &&
                           is_sp_token(s.tok[d.rn])) {
                    // Moving the stack pointer by a constant stays exact: subtracting 8 from the
                    // entry SP gives kSp - 8. A result outside the token window counts as unknown.
                    const int64_t t = d.op == opk::add ? s.tok[d.rn] + int64_t(d.operand.imm)
                                                       : s.tok[d.rn] - int64_t(d.operand.imm);
                    set(d.rd, is_sp_token(t) ? t : kNoToken);
                } else if (d.op == opk::mov && plain) {
                    set(d.rd, d.operand.shift.rm == 15 ? kNoToken : s.tok[d.operand.shift.rm]);
                } else {
                    set(d.rd, kNoToken);
                }
            } else if (opk::is_single_transfer(d.op)) {
                const bool load = opk::is_single_load(d.op);
                const int64_t base = d.mem_base < 16 ? s.tok[d.mem_base] : kNoToken;
                if (d.mem_base != 15 && is_sp_token(base)) {
                    // A stack access whose address is not simply SP plus a constant could touch
                    // any slot, so the summary is given up.
                    if (d.register_offset || d.writeback || !d.pre_index) {
                        bad = true;
                        break;
                    }
                    const int64_t off = (base - kSp) + (d.up ? int64_t(d.offset_imm) : -int64_t(d.offset_imm));
                    const int64_t n = d.op == opk::ldr || d.op == opk::str ? 4 : (d.op == opk::ldrh || d.op == opk::strh ||
                                                                                  d.op == opk::ldrsh) ? 2 : 1;
                    if (!load) {
                        // A store invalidates each slot it overlaps, even in part: a byte written
                        // at -6 hits the word at -8. Only an aligned word store then records a new
                        // token.
                        for (auto& [o, t] : s.stack)
                            if (o < off + n && off < o + 4) t = kNoToken;
                        if (d.op == opk::str && (off & 3) == 0) s.stack[int32_t(off)] = s.tok[d.rd];
                        if (off >= 0) wcf = true;
                    } else if (d.op == opk::ldr && (off & 3) == 0) {
                        auto it = s.stack.find(int32_t(off));
                        set(d.rd, it == s.stack.end() ? kNoToken : it->second);
                    } else {
                        set(d.rd, kNoToken);
                    }
                } else {
                    // Memory outside the tracked frame is not modelled: a load from it gives an
                    // unknown value and a store leaves the slots as they are.
                    if (load) set(d.rd, kNoToken);
                    if (d.writeback || !d.pre_index) set(d.mem_base, kNoToken);
                }
                if (load && d.rd == 15) {
                    // Loading r15 from the frame is a return only if the slot held the entry LR
                    // and the SP is back at its entry value.
                    if (s.tok[15] == 14 && s.tok[13] == kSp) {
                        is_return = true;
                    } else {
                        bad = true;
                        break;
                    }
                }
            } else if (d.op == opk::ldm || d.op == opk::stm) {
                const unsigned b = d.list_base;
                // An empty list, r15 as base, and write-back into a listed register are not
                // modelled, so they make the summary invalid.
                if (b == 15 || d.reg_list == 0 || (d.list_writeback && (d.reg_list >> b & 1u))) {
                    bad = true;
                    break;
                }
                const int64_t n = __builtin_popcount(d.reg_list);
                const bool load = d.op == opk::ldm;
                if (is_sp_token(s.tok[b])) {
                    const int64_t base = s.tok[b] - kSp;
                    // The lowest register goes to the lowest address. A push of r4 and r14 at
                    // entry puts r4 at -8 and r14 at -4, and the matching pop finds both tokens
                    // there again.
                    int64_t off = d.increment ? (d.before ? base + 4 : base) : (d.before ? base - 4 * n : base - 4 * n + 4);
                    for (unsigned r = 0; r < 16; ++r) {
                        if (!(d.reg_list >> r & 1u)) continue;
                        if (load) {
                            auto it = s.stack.find(int32_t(off));
                            s.tok[r] = it == s.stack.end() ? kNoToken : it->second;
                        } else {
                            s.stack[int32_t(off)] = s.tok[r];
                            if (off >= 0) wcf = true;
                        }
                        off += 4;
                    }
                    if (d.list_writeback) {
                        const int64_t t = s.tok[b] + (d.increment ? 4 * n : -4 * n);
                        s.tok[b] = is_sp_token(t) ? t : kNoToken;
                    }
                    if (load && (d.reg_list >> 15 & 1u)) {
                        // The write-back was applied just above, so the SP is compared as it
                        // stands after the pop.
                        if (s.tok[15] == 14 && s.tok[13] == kSp) {
                            is_return = true;
                        } else {
                            bad = true;
                            break;
                        }
                    }
                } else {
                    if (load) {
                        if (d.reg_list >> 15 & 1u) {
                            bad = true;
                            break;
                        }
                        for (unsigned r = 0; r < 15; ++r)
                            if (d.reg_list >> r & 1u) s.tok[r] = kNoToken;
                    }
                    if (d.list_writeback) s.tok[b] = kNoToken;
                }
            } else if (d.is_branch || d.is_call || d.op == opk::bl_lo || d.op == opk::blx) {
                bad = true;
                break;
            } else if (d.op != opk::msr) {
                set(d.rd, kNoToken);
                // A long multiply writes its low half to rn, which would otherwise keep an
                // outdated token.
                if (opk::is_long_multiply(d.op)) set(d.rn, kNoToken);
            }
            if (is_return) {
                // A routine that returns with a moved stack pointer cannot be described by a
                // preserved mask, so it counts as not understood.
                if (s.tok[13] != kSp) {
                    bad = true;
                    break;
                }
                // A register counts as preserved when it holds its own entry token again. Paths
                // are combined by intersection, so one that changes r5 clears bit 5 for the whole
                // routine. r15 has no bit.
                uint16_t mask = 0;
                for (unsigned r = 0; r < 15; ++r)
                    if (s.tok[r] == (r == 13 ? kSp : int64_t(r))) mask |= uint16_t(1u << r);
                preserved &= mask;
                returned = true;
                break;
            }
            s.pc += size;
        }
    }
    RegisterSummary out;
    if (!bad && returned) out = {true, preserved, wcf};
    // Failures are remembered too, so a routine that could not be followed is not walked again for
    // each caller.
    f.register_summaries[key] = out;
    f.summaries_in_progress.erase(key);
    return out;
}

}  // namespace vantor::translator

namespace vantor::translator {

namespace {

// One path of a callback walk with partly known register values. source is the image address of
// the word a value was loaded from, or 0; it lets the walk look at neighbouring words of the same
// table.
struct CallbackState {
    uint32_t pc = 0;
    bool known[16] = {};
    uint32_t value[16] = {};
    uint32_t source[16] = {};
    bool flags_known = false;
    bool n = false, z = false, c = false, v = false;
    void forget(unsigned r) {
        if (r < 16) known[r] = false, value[r] = 0, source[r] = 0;
    }
    void put(unsigned r, uint32_t x, uint32_t src = 0) {
        if (r < 16) known[r] = true, value[r] = x, source[r] = src;
    }
};

// The numbers follow the ARM condition field from eq (0) to le (13); anything above is taken as
// unconditional. Meaningful only while flags_known is set.
bool condition_holds(const CallbackState& s, unsigned cond) {
    switch (cond) {
        case 0: return s.z;
        case 1: return !s.z;
        case 2: return s.c;
        case 3: return !s.c;
        case 4: return s.n;
        case 5: return !s.n;
        case 6: return s.v;
        case 7: return !s.v;
        case 8: return s.c && !s.z;
        case 9: return !s.c || s.z;
        case 10: return s.n == s.v;
        case 11: return s.n != s.v;
        case 12: return !s.z && s.n == s.v;
        case 13: return s.z || s.n != s.v;
        default: return true;
    }
}

}  // namespace

namespace {

// The symbolic walk of one callback analysis from its initial state (see finder_callback_analysis).
// With `reach` the walk has no effect on the finder beyond memoised register summaries: instead of
// queuing entries it collects the addresses the routine leads to (finder_handler_reach).
void callback_walk(CodeFinder& f, uint32_t target, const CallbackState& init, uint32_t depth, uint32_t kind,
                   std::set<uint32_t>* reach) {
    // Executes a Thumb routine as far as its values are known. The budget of 8192 instructions is
    // shared by all paths, and each path has to stay within 0x800 bytes after the start. States
    // are not compared with earlier ones, so the budget is also what ends loops.
    std::vector<CallbackState> pending(1, init);
    uint32_t steps = 8192;
    while (!pending.empty() && steps) {
        CallbackState s = pending.back();
        pending.pop_back();
        while (steps) {
            if (s.pc < target || uint64_t(s.pc) + 2 > uint64_t(target) + 0x800 || !readable16(f, s.pc) ||
                in_data_range(f, s.pc))
                break;
            --steps;
            armv4t::DecodedInsn d = armv4t::decode_thumb(read_u16(f, s.pc), s.pc);
            if (d.undefined || d.op == opk::swi) break;
            if (d.op == opk::b) {
                bool take = true;
                if (d.cond != 14) {
                    // With known flags only the side really taken is followed, which is how
                    // constant arguments select one case of a dispatcher.
                    if (s.flags_known) {
                        take = condition_holds(s, d.cond);
                    } else {
                        // Unknown flags mean both sides are explored. If 16 states are already
                        // waiting, the taken side is dropped and only the fall-through goes on.
                        if (pending.size() < 16) {
                            CallbackState t = s;
                            t.pc = d.target;
                            pending.push_back(t);
                        }
                        take = false;
                    }
                }
                if (!take) {
                    s.pc += 2;
                    continue;
                }
                if (pending.size() < 16) {
                    CallbackState t = s;
                    t.pc = d.target;
                    pending.push_back(t);
                }
                break;
            }
            if (d.op == opk::bl_hi) {
                if (!readable16(f, s.pc + 2)) break;
                armv4t::DecodedInsn lo = armv4t::decode_thumb(read_u16(f, s.pc + 2), s.pc + 2);
                if (lo.op != opk::bl_lo) break;
                const uint32_t t = (lo.aux_imm + d.target) & ~1u;
                if (!readable16(f, t) || in_data_range(f, t)) break;
                armv4t::DecodedInsn stub = armv4t::decode_thumb(read_u16(f, t), t);
                if (reach) reach->insert(t);
                // A call to a routine that consists of bx rN is a call through rN. If that
                // register is known, its value is the real callee.
                if (stub.op == opk::bx && stub.rm <= 13) {
                    if (s.known[stub.rm]) {
                        const uint32_t v = s.value[stub.rm], src = s.source[stub.rm];
                        const uint32_t a = v & ~1u;
                        const uint8_t m = v & 1u;
                        if (a >= f.code_range_start && a < f.code_range_end && in_image(f, a, 1) &&
                            plausible_code(f, a, m, true)) {
                            if (reach) {
                                reach->insert(a);
                                break;
                            }
                            if (f.known_entries.insert(entry_key(a, m)).second)
                                f.discovered_entries.push_back({a, m, "", 0, 1, 0});
                            // The word before the one that held the pointer is tried as a code
                            // pointer too. In a table of {setter, handler} pairs that finds the
                            // setter next to a handler.
                            if (uint64_t(src) >= uint64_t(f.image_base) + 4 && readable32(f, src - 4))
                                finder_note_stored_code_pointer(f, read_u32(f, src - 4));
                        }
                    }
                    // A call through a register ends this path, whether or not its target was
                    // known.
                    break;
                }
                uint8_t args = 0;
                uint32_t vals[4] = {};
                for (unsigned i = 0; i < 4; ++i)
                    if (s.known[i]) args |= uint8_t(1u << i), vals[i] = s.value[i];
                // The callee is analysed with the arguments known here, one level deeper. A walk
                // that only collects reach does not descend into it, but it has already noted the
                // address.
                if (!reach) finder_callback_analysis(f, t, args, vals, depth + 1, false, kind);
                RegisterSummary sum = register_summary(f, t, 1, 0);
                // Beyond the call the walk needs to know which registers survive, so it stops if
                // the callee has no valid summary.
                if (!sum.valid) break;
                for (unsigned r = 0; r <= 13; ++r)
                    if (!(sum.preserved >> r & 1u)) s.forget(r);
                s.forget(14);
                s.flags_known = false;
                s.pc += 4;
                continue;
            }
            if (d.is_branch || d.is_call || d.cond != 14) break;
            // An instruction that sets flags makes them unknown; only a cmp of two known values
            // establishes them again below.
            if (d.set_flags) s.flags_known = false;
            // The second operand, when it can be computed.
            bool op_known = false;
            uint32_t operand = 0;
            if (!d.operand.is_register) {
                op_known = true, operand = d.operand.imm;
            } else {
                const auto& sh = d.operand.shift;
                if (!sh.by_register && sh.rm <= 14 && s.known[sh.rm]) {
                    const uint32_t x = s.value[sh.rm];
                    const unsigned n = sh.amount;
                    // Here a right shift by 0 is evaluated as the shift by 32 it encodes: LSR
                    // gives 0 and ASR fills with the sign bit. operand_known in the builder leaves
                    // the same case unresolved.
                    switch (sh.type) {
                        case 0: op_known = true, operand = n >= 32 ? 0 : x << n; break;
                        case 1: op_known = true, operand = (n == 0 || n >= 32) ? 0 : x >> n; break;
                        case 2:
                            op_known = true;
                            operand = (n == 0 || n >= 32) ? uint32_t(int32_t(x) >> 31) : uint32_t(int32_t(x) >> n);
                            break;
                        default: break;
                    }
                }
            }
            auto reg = [&](unsigned r, uint32_t* out) {
                // r15 reads as the word-aligned address + 4 for all users of this helper.
                if (r == 15) return *out = (s.pc + 4) & ~3u, true;
                if (r < 16 && s.known[r]) return *out = s.value[r], true;
                return false;
            };
            uint32_t rn = 0;
            const bool rn_known = reg(d.rn, &rn);
            switch (d.op) {
                case opk::and_: case opk::eor: case opk::sub: case opk::add: case opk::orr: case opk::bic:
                    if (rn_known && op_known) {
                        uint32_t r = 0;
                        switch (d.op) {
                            case opk::and_: r = rn & operand; break;
                            case opk::eor: r = rn ^ operand; break;
                            case opk::sub: r = rn - operand; break;
                            case opk::add: r = rn + operand; break;
                            case opk::orr: r = rn | operand; break;
                            default: r = rn & ~operand; break;
                        }
                        s.put(d.rd, r);
                    } else if (d.op == opk::and_ && !rn_known && op_known && operand <= 0xFF &&
                               __builtin_popcount(operand) <= 4) {
                        // Every subset value is explored: the fork is not held to the limit of
                        // 16 pending states that branches keep (at most 15 copies per AND).
                        for (uint32_t v = operand; v; v = (v - 1) & operand) {
                            CallbackState t = s;
                            t.put(d.rd, v);
                            t.pc = s.pc + 2;
                            pending.push_back(t);
                        }
                        s.put(d.rd, 0);
                        s.flags_known = false;
                    } else {
                        s.forget(d.rd);
                    }
                    break;
                case opk::cmp:
                    if (rn_known && op_known) {
                        // C means "no borrow", so comparing 3 with 5 clears it and equal values
                        // set it. V is set when the operands differ in sign and the result's sign
                        // differs from that of rn.
                        const uint32_t r = rn - operand;
                        s.flags_known = true;
                        s.n = r >> 31, s.z = rn == operand, s.c = operand <= rn;
                        s.v = ((operand ^ rn) & (r ^ rn)) >> 31;
                    }
                    break;
                case opk::tst: case opk::teq: case opk::cmn: break;
                case opk::mov:
                    if (op_known)
                        s.put(d.rd, operand, d.operand.is_register ? s.source[d.operand.shift.rm] : 0);
                    else
                        s.forget(d.rd);
                    break;
                case opk::mul: {
                    uint32_t a = 0, b = 0;
                    if (d.rm < 15 && d.rs < 15 && reg(d.rm, &a) && reg(d.rs, &b)) s.put(d.rd, a * b);
                    else s.forget(d.rd);
                    break;
                }
                case opk::ldr: case opk::ldrb: case opk::ldrh: case opk::ldrsb: case opk::ldrsh: {
                    uint32_t base = 0, off = 0;
                    bool ok = !d.writeback && d.pre_index && reg(d.mem_base, &base);
                    if (ok && d.register_offset) {
                        const auto& sh = d.offset_shift;
                        ok = sh.rm <= 14 && s.known[sh.rm] && !sh.by_register && sh.type == 0 && sh.amount < 32;
                        if (ok) off = s.value[sh.rm] << sh.amount;
                    } else {
                        off = d.offset_imm;
                    }
                    const uint32_t addr = d.up ? base + off : base - off;
                    const uint32_t size = d.op == opk::ldr ? 4 : (d.op == opk::ldrh || d.op == opk::ldrsh) ? 2 : 1;
                    // Only an aligned load from the image gives a known value. A load from RAM
                    // makes rd unknown, because its content is not modelled.
                    ok = ok && !(addr & (size - 1)) && in_image(f, addr, 1) && readable_range(f, addr, size);
                    if (!ok) {
                        s.forget(d.rd);
                        break;
                    }
                    // A byte is taken from the aligned halfword around it: the high half for an
                    // odd address, the low half for an even one. The sign extension follows below.
                    uint32_t v = size == 4 ? read_u32(f, addr) : size == 2 ? read_u16(f, addr) : (addr & 1u) ? uint32_t(read_u16(f, addr - 1) >> 8) : uint32_t(read_u16(f, addr) & 0xFFu);
                    if (d.op == opk::ldrsb) v = uint32_t(int32_t(int8_t(v)));
                    if (d.op == opk::ldrsh) v = uint32_t(int32_t(int16_t(v)));
                    // Only word loads keep their address as source, since only a whole word can be
                    // a code pointer.
                    s.put(d.rd, v, d.op == opk::ldr ? addr : 0);
                    break;
                }
                case opk::str:
                    // A known value stored to memory may be a handler being installed. The
                    // destination is not looked at, and a walk that only collects reach skips this
                    // because it must not queue anything.
                    if (!reach && !d.writeback && d.rd <= 14 && s.known[d.rd]) finder_note_stored_code_pointer(f, s.value[d.rd]);
                    break;
                case opk::strb: case opk::strh: break;
                case opk::ldm: case opk::stm:
                    if (d.op == opk::ldm)
                        for (unsigned r = 0; r < 16; ++r)
                            if (d.reg_list >> r & 1u) s.forget(r);
                    if (d.list_writeback) s.forget(d.list_base);
                    break;
                default:
                    s.forget(d.rd);
                    break;
            }
            s.pc += 2;
        }
    }
}

}  // namespace

void finder_callback_analysis(CodeFinder& f, uint32_t target, uint8_t mask, const uint32_t values[4],
                              uint32_t depth, bool branch_mode, uint32_t kind) {
    // Starts a callback walk unless the same one was done before. Without a known argument there
    // is nothing to learn from a call, so only branch mode accepts an empty mask. The depth limit
    // of 15 bounds the recursion through nested calls.
    if (depth > 15 || !f.code_range_set() || (mask == 0 && !branch_mode) || (target & 1u) ||
        !in_image(f, target, 1) || !readable_range(f, target, 2) || in_data_range(f, target))
        return;
    CallSiteContext ctx{target, uint8_t(mask & 0xF), {}};
    // Unknown arguments are set to 0 so that two contexts which differ only in unused values
    // compare as equal.
    for (int i = 0; i < 4; ++i) ctx.values[i] = (ctx.known_mask >> i & 1u) ? values[i] : 0;
    if (branch_mode) {
        if (f.branch_contexts.size() >= 4096) {
            if (!f.branch_contexts_exhausted)
                std::fputs("[finder] callback branch analysis budget exhausted; additional branch contexts "
                           "remain unexamined\n", stderr);
            f.branch_contexts_exhausted = 1;
            return;
        }
        // In branch mode the address alone identifies the context. kind becomes 2, so that calls
        // found on this walk draw on a smaller budget of their own and cannot use up that of
        // ordinary call sites.
        if (!f.branch_contexts.insert(target).second) return;
        kind = 2;
    } else {
        // Each kind of call has its own set of contexts, limit and exhausted flag. When a set is
        // full, one message is printed and further contexts of that kind are ignored, while the
        // others go on.
        std::set<CallSiteContext>* set = &f.call_site_contexts;
        uint8_t* flag = &f.call_site_contexts_exhausted;
        size_t limit = 262144;
        const char* what = "call-site";
        if (kind == 1) {
            set = &f.byte_domain_contexts, flag = &f.byte_domain_contexts_exhausted, what = "byte-domain call-site";
        } else if (kind == 2) {
            set = &f.branch_call_site_contexts, flag = &f.branch_call_site_contexts_exhausted, limit = 65536;
            what = "branch call-site";
        }
        if (set->size() >= limit) {
            if (!*flag)
                std::fprintf(stderr,
                             "[finder] callback %s analysis budget exhausted; additional contexts remain unexamined\n",
                             what);
            *flag = 1;
            return;
        }
        if (!set->insert(ctx).second) return;
    }

    CallbackState init;
    init.pc = target;
    for (unsigned i = 0; i < 4; ++i)
        if (ctx.known_mask >> i & 1u) init.put(i, ctx.values[i]);
    callback_walk(f, target, init, depth, kind, nullptr);
}

// Collects the addresses a routine leads to, starting with no known registers: the routines it
// calls and the code it dispatches to with values it loads itself. Nothing is queued. The result
// is sorted, without duplicates, and empty if t cannot be walked.
std::vector<uint32_t> finder_handler_reach(CodeFinder& f, uint32_t t) {
    std::set<uint32_t> reach;
    if (!f.code_range_set() || (t & 1u) || !in_image(f, t, 1) || !readable_range(f, t, 2) || in_data_range(f, t))
        return {};
    CallbackState init;
    init.pc = t;
    callback_walk(f, t, init, 0, 0, &reach);
    return {reach.begin(), reach.end()};
}

}  // namespace vantor::translator
