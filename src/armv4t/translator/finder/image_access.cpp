// Function finder: reading the image through the alias ranges, data ranges, plausibility of code
// and the decoded-instruction helpers every pass uses.
#include "armv4t/translator/finder/finder_internal.h"

namespace vantor::translator {

using finder::in_image;

namespace {

// Ranges are tried in list order and the first that holds the address wins, so where two overlap
// their order matters. The result is not translated a second time, and an address in no range
// comes back unchanged. The 64-bit sum lets a range reach the very top of the address space
// without wrapping.
uint32_t alias_translate(const CodeFinder& f, uint32_t a) {
    for (const auto& r : f.alias_ranges)
        if (a >= r.start && uint64_t(a) < uint64_t(r.start) + r.length) return r.target + (a - r.start);
    return a;
}

}  // namespace

namespace finder {

// The raw address is the fallback when the translated one does not lie in the image. The result
// itself is not checked, so callers test readability first.
uint32_t read_location(const CodeFinder& f, uint32_t a, uint64_t n) {
    uint32_t t = alias_translate(f, a);
    if (!in_image(f, t, n)) t = a;
    return t;
}

// Mode 1 is Thumb, anything else ARM. On false, *d is left untouched.
bool decode_at(const CodeFinder& f, uint32_t a, uint8_t mode, armv4t::DecodedInsn* d) {
    if (mode == 1) {
        if (!readable16(f, a)) return false;
        *d = armv4t::decode_thumb(read_u16(f, a), a);
    } else {
        if (!readable32(f, a)) return false;
        *d = armv4t::decode_arm(read_u32(f, a), a);
    }
    return true;
}

// Gives what an ARM load from an unaligned address yields: the aligned word rotated right by eight
// bits per byte of misalignment. With 0x44332211 stored at the aligned address, an address ending
// in 1 reads 0x11443322.
uint32_t read_rotated_word(const CodeFinder& f, uint32_t a) {
    uint32_t w = read_u32(f, a & ~3u);
    uint32_t rot = (a & 3u) * 8;
    // An aligned address must skip the rotation, because shifting a 32-bit value by 32 is
    // undefined in C++.
    if (rot) w = (w >> rot) | (w << (32 - rot));
    return w;
}

// The sum is used directly as an image address, without the alias ranges. It is formed in 64 bits
// so that a carry past 0xFFFFFFFF is refused instead of wrapping to a low address.
bool read_half_at_delta(const CodeFinder& f, uint32_t a, uint32_t delta, uint16_t* out) {
    uint64_t ia = uint64_t(a) + delta;
    if (ia > 0xFFFFFFFFull || !in_image(f, uint32_t(ia), 2)) return false;
    const uint8_t* p = f.image + (uint32_t(ia) - f.image_base);
    *out = uint16_t(p[0] | p[1] << 8);
    return true;
}

// A Thumb BL is two halfwords: `hi` carries the upper part of the target and the halfword after it
// the lower part. `hi` is not checked here, so the caller must pass the first half.
bool thumb_call_target(const CodeFinder& f, uint32_t pc, const armv4t::DecodedInsn& hi, uint32_t* target) {
    if (!readable16(f, pc + 2)) return false;
    armv4t::DecodedInsn lo = armv4t::decode_thumb(read_u16(f, pc + 2), pc + 2);
    if (lo.op != opk::bl_lo) return false;
    *target = (lo.aux_imm + hi.target) & ~1u;
    return true;
}

}  // namespace finder

bool translate_address(const CodeFinder& f, uint32_t a, uint32_t* out) {
    uint32_t t = alias_translate(f, a);
    if (!in_image(f, t, 1)) return false;
    if (out) *out = t;
    return true;
}

// Unlike read_location, this has no fallback to the raw address: an alias that leads outside the
// image makes the range unreadable.
bool readable_range(const CodeFinder& f, uint32_t a, uint64_t n) { return in_image(f, alias_translate(f, a), n); }

// Does no bounds check of its own; use read_u32_checked where the address may be unreadable.
uint32_t read_u32(const CodeFinder& f, uint32_t a) {
    const uint8_t* p = f.image + (finder::read_location(f, a, 4) - f.image_base);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t read_u16(const CodeFinder& f, uint32_t a) {
    const uint8_t* p = f.image + (finder::read_location(f, a, 2) - f.image_base);
    return uint16_t(p[0] | p[1] << 8);
}

// An unreadable address gives 0, which the caller cannot tell from a stored zero word.
uint32_t read_u32_checked(const CodeFinder& f, uint32_t a) { return readable32(f, a) ? read_u32(f, a) : 0; }

// The end is exclusive and the address is compared without alias translation. The result points
// into f.data_ranges itself, not to a copy.
const DataRange* find_data_range(const CodeFinder& f, uint32_t a) {
    for (const auto& r : f.data_ranges)
        if (a >= r.start && a < r.end) return &r;
    return nullptr;
}

bool in_data_range(const CodeFinder& f, uint32_t a) { return find_data_range(f, a) != nullptr; }

bool is_forced_entry(const CodeFinder& f, uint32_t pc, uint8_t mode) {
    return !f.forced_entries.empty() && f.forced_entries.count(entry_key(pc, mode));
}

void record_range_violation(CodeFinder& f, uint32_t, uint32_t, const std::string&, const char*) {
    if (f.strict_mode) f.build_aborted = 1;
}

bool decode_guest_insn_at(const uint8_t* buffer, uint64_t length, uint32_t base, uint32_t a, bool thumb,
                          armv4t::DecodedInsn* out) {
    if (!buffer || a < base) return false;
    // Cannot wrap, since addresses below the base have already been refused.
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

namespace {

// The `count` instructions from `a` decode and none is undefined (the image may end after the
// first). With `to_leave`, the test ends at an instruction that always leaves (an unconditional
// branch or write of the pc that is no call): the words after it do not run on this path (often
// the next routine, or a Thumb veneer whose halfwords read as no ARM instruction).
bool plausible_words(const CodeFinder& f, uint32_t a, uint8_t mode, int count, bool to_leave) {
    uint32_t size = mode == 1 ? 2 : 4;
    if (a % size) return false;
    // Only the first address is tested against the data ranges; the later instructions are not.
    if (!readable_range(f, a, size) || in_data_range(f, a)) return false;
    for (int i = 0; i < count; ++i) {
        armv4t::DecodedInsn d;
        // Running out of readable image counts against the code only at the first instruction. If
        // six are asked for and the image ends after two good ones, the answer is still true.
        if (!finder::decode_at(f, a + i * size, mode, &d)) return i > 0;
        if (d.undefined) return false;
        if (to_leave && d.cond == 14 && d.is_branch && !d.is_call) return true;
    }
    return true;
}

}  // namespace

bool plausible_code(const CodeFinder& f, uint32_t a, uint8_t mode, bool strict) {
    return plausible_words(f, a, mode, strict ? 6 : 1, false);
}

bool plausible_case_code(const CodeFinder& f, uint32_t a, uint8_t mode) {
    uint32_t t;
    return translate_address(f, a, &t) && plausible_words(f, a, mode, 6, true);
}

bool plausible_thumb_code(const CodeFinder& f, uint32_t a, bool strict) {
    if (a & 1u) return false;
    return plausible_code(f, a, 1, strict);
}

bool plausible_code_at(const CodeFinder& f, uint32_t a, uint8_t mode, bool strict) {
    uint32_t t;
    return translate_address(f, a, &t) && plausible_code(f, a, mode, strict);
}

// The push may be the first or the second instruction, so one setup instruction can precede it.
bool arm_push_lr_prologue(const CodeFinder& f, uint32_t a) {
    for (uint32_t i = 0; i < 2; ++i) {
        if (!readable32(f, a + 4 * i)) return false;
        armv4t::DecodedInsn d = armv4t::decode_arm(read_u32(f, a + 4 * i), a + 4 * i);
        // This is STMDB sp! with bit 14 (LR) in the list; PUSH {r4, lr} has the list 0x4010.
        if (d.op == opk::stm && !d.load && d.list_writeback && d.list_base == 13 && d.before && !d.increment &&
            (d.reg_list & 0x4000u))
            return true;
    }
    return false;
}

// The high byte 0xB5 is a Thumb PUSH that includes LR; the low byte lists r0-r7, so 0xB510 is PUSH
// {r4, lr}.
bool thumb_push_lr_at(const CodeFinder& f, uint32_t a) { return readable16(f, a) && (read_u16(f, a) >> 8) == 0xB5; }

// Errs towards true: calls, SWI and undefined instructions count as writing every register, and a
// conditional instruction counts as if it ran.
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

// Looks for a register that moves by the same non-zero constant on each pass, such as ADD r0, r0,
// #4 with no other write to r0. The body must be passed without its closing branch, as any branch
// in it gives false.
bool loop_counts_every_pass(const std::vector<armv4t::DecodedInsn>& body) {
    for (const auto& d : body)
        if (d.undefined || d.is_branch || d.writes_pc) return false;
    for (size_t i = 0; i < body.size(); ++i) {
        const armv4t::DecodedInsn& step = body[i];
        if (step.cond != 14 || (step.op != opk::add && step.op != opk::sub)) continue;
        if (step.operand.is_register || step.rd != step.rn || step.rd == 15 || step.operand.imm == 0) continue;
        bool alone = true;
        for (size_t j = 0; j < body.size() && alone; ++j)
            if (j != i && insn_writes_reg(body[j], step.rd)) alone = false;
        if (alone) return true;
    }
    return false;
}

bool loop_shifts_out_every_pass(const std::vector<armv4t::DecodedInsn>& body, const armv4t::DecodedInsn& back) {
    if (back.cond != 1) return false;  // NE
    for (const auto& d : body)
        if (d.undefined || d.is_branch || d.writes_pc || d.op == opk::swi) return false;
    size_t last = body.size();
    // Walks back to the last instruction that can set flags, since that one decides the branch
    // back.
    while (last > 0) {
        const armv4t::DecodedInsn& d = body[last - 1];
        if (d.set_flags || opk::is_compare(d.op) || d.op == opk::msr) break;
        --last;
    }
    if (last == 0) return false;
    const armv4t::DecodedInsn& s = body[last - 1];
    const armv4t::ShiftedRegister& sh = s.operand.shift;
    // Under NE the shift either runs or leaves Z set, and the branch back then falls through.
    if (s.op != opk::mov || !s.set_flags || (s.cond != 14 && s.cond != 1) || s.rd == 15) return false;
    if (!s.operand.is_register || sh.by_register || sh.rm != s.rd) return false;
    // LSL and LSR feed in zeros, so the register must reach zero: 0x80000000 under LSR #8 is zero
    // after four passes. An arithmetic shift can stick at -1 and a rotate loses no bits.
    if ((sh.type != armv4t::kLsl && sh.type != armv4t::kLsr) || sh.amount == 0) return false;
    for (size_t j = 0; j < body.size(); ++j)
        if (j != last - 1 && insn_writes_reg(body[j], s.rd)) return false;
    return true;
}

bool block_slot_offset(const armv4t::DecodedInsn& d, unsigned reg, bool relative_to_written_back, int32_t* offset) {
    int32_t total;
    // An empty list is treated as transferring only the pc while the base moves by 64 bytes.
    if (d.reg_list == 0) {
        if (reg != 15) return false;
        *offset = d.increment ? (d.before ? 4 : 0) : (d.before ? -64 : -60);
        total = d.increment ? 64 : -64;
    } else {
        if (!(d.reg_list & (1u << reg))) return false;
        int n = __builtin_popcount(d.reg_list);
        int p = __builtin_popcount(d.reg_list & ((1u << reg) - 1u));
        // Lower registers sit at lower addresses whichever way the base moves. For PUSH {r4, r5,
        // lr}, n is 3 and first is -12, so r5, with one listed register below it, is at -8.
        int first = d.increment ? (d.before ? 4 : 0) : ((d.before ? 0 : 1) - n) * 4;
        *offset = first + 4 * p;
        total = d.increment ? 4 * n : -4 * n;
    }
    // Rebases the offset on the updated base: in that push the total is -12, so r5 at -8 becomes
    // +4 from the new SP. Without writeback the base has not moved and the offset stands.
    if (relative_to_written_back && d.list_writeback) *offset -= total;
    return true;
}

}  // namespace vantor::translator
