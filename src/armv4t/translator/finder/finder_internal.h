// Function finder internals shared by its passes (one file each in this folder): image reading
// helpers, the builder's per-function state and the steps one pass hands to another. The public
// interface is code_finder.h.
#pragma once

#include <cstdint>
#include <set>
#include <unordered_set>
#include <vector>

#include "armv4t/decoder.h"
#include "armv4t/translator/code_finder.h"
#include "armv4t/translator/op_kinds.h"

namespace vantor::translator::finder {

// ---------------------------------------------------------------- image reading (image_access.cpp)

// The image holds [t, t + n).
inline bool in_image(const CodeFinder& f, uint32_t t, uint64_t n) {
    return t >= f.image_base && uint64_t(t - f.image_base) + n <= f.image_size;
}
// The image address `n` bytes at `a` are read from (through the alias ranges).
uint32_t read_location(const CodeFinder& f, uint32_t a, uint64_t n);
// The instruction at `a` in `mode` (1 Thumb), when the image holds it.
bool decode_at(const CodeFinder& f, uint32_t a, uint8_t mode, armv4t::DecodedInsn* d);
// The word at `a & ~3` rotated right by 8 * (a & 3), as an unaligned LDR reads it.
uint32_t read_rotated_word(const CodeFinder& f, uint32_t a);
// The halfword at `a` of the image, at the builder's read offset `delta` (image - guest address).
bool read_half_at_delta(const CodeFinder& f, uint32_t a, uint32_t delta, uint16_t* out);
// A code address inside the configured code range with `spare` bytes after it.
inline bool in_code_range(const CodeFinder& f, uint32_t t, uint32_t spare) {
    return t >= f.code_range_start && t < f.code_range_end && uint64_t(t) + spare <= f.code_range_end;
}
// A Thumb routine that opens with PUSH {.., LR} and decodes as code.
inline bool thumb_push_entry(const CodeFinder& f, uint32_t t) {
    return thumb_push_lr_at(f, t) && plausible_thumb_code(f, t, true);
}
// Queues a discovered entry unless it is known already.
inline void discover_entry(CodeFinder& f, uint32_t t, uint8_t mode, uint8_t strict = 1) {
    if (f.known_entries.insert(entry_key(t, mode)).second) f.discovered_entries.push_back({t, mode, "", 0, strict, 0});
}
// The callee of the Thumb BL pair whose first half `hi` sits at `pc` (the second is read from the
// image); false when no second half follows.
bool thumb_call_target(const CodeFinder& f, uint32_t pc, const armv4t::DecodedInsn& hi, uint32_t* target);

// ---------------------------------------------------------------- operands

// A register operand without shift.
inline bool is_plain_reg(const armv4t::DecodedInsn& d) {
    return d.operand.is_register && !d.operand.shift.by_register && d.operand.shift.type == 0 &&
           d.operand.shift.amount == 0;
}
// The PC value an instruction reads (Thumb: word-aligned).
inline uint32_t pc_value(const armv4t::DecodedInsn& d) { return d.thumb ? ((d.pc + 4) & ~3u) : d.pc + 8; }
// The PC value a store of register 15 writes.
inline uint32_t stored_pc_value(const armv4t::DecodedInsn& d) { return d.thumb ? ((d.pc + 4) & ~3u) : d.pc + 12; }
// The offset of a single transfer's immediate addressing (0 after the access when post-indexed).
inline int32_t immediate_offset(const armv4t::DecodedInsn& d) {
    return d.pre_index ? (d.up ? int32_t(d.offset_imm) : -int32_t(d.offset_imm)) : 0;
}
// The second operand from known registers: `known(r, &v)` gives register r (0-14); register 15
// reads as the word-aligned PC + 4. Only LSL and non-zero LSR/ASR by an immediate are followed.
template <typename Known>
bool shifted_operand(const armv4t::DecodedInsn& d, Known known, uint32_t* out) {
    if (!d.operand.is_register) {
        *out = d.operand.imm;
        return true;
    }
    const auto& s = d.operand.shift;
    if (s.by_register || s.rm > 15 || s.amount > 31) return false;
    uint32_t v;
    if (s.rm == 15) v = (d.pc + 4) & ~3u;
    else if (!known(s.rm, &v)) return false;
    switch (s.type) {
    case 0: *out = v << s.amount; return true;
    case 1: if (s.amount == 0) return false; *out = v >> s.amount; return true;
    case 2: if (s.amount == 0) return false; *out = uint32_t(int32_t(v) >> s.amount); return true;
    default: return false;
    }
}

// ---------------------------------------------------------------- the builder's state

// What the builder knows of one register in the current block.
struct RegFacts {
    bool known = false;
    uint32_t value = 0;
    uint64_t pc_gen = 0;
    bool bound_known = false;
    uint32_t bound = 0;
    uint64_t bound_gen = 0;
    bool derived = false;
    uint8_t root = 0;
    int32_t delta = 0;
    bool shift_valid = false;
    uint8_t shift_k = 0;
    bool shift_bound_known = false;
    uint32_t shift_bound = 0;
    uint8_t shift_src = 255;
    uint64_t shift_src_gen = 0;
    bool shift_src_differs = false;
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

// A value stored at a stack (or other base) slot: root register + offset.
struct MemoEntry {
    bool used = false;
    uint8_t reg = 0;
    int32_t offset = 0;
    int32_t value = 0;
};

// A compare of a register with an immediate, waiting for the branch that uses it.
struct PendingCompare {
    bool active = false;
    uint8_t reg = 0;
    uint32_t imm = 0;
    uint32_t addr = 0;
};

// A register loaded from a table of code pointers, waiting for the jump that dispatches it.
struct TableLoad {
    bool active = false;
    uint32_t table = 0;
    uint32_t stride = 0;
    uint8_t loaded = 0;
    bool bound_known = false;
    uint32_t bound = 0;
    bool byte_index = false;
    bool range_filter = false;
    bool sign = false;
};

// The Thumb relative table pattern LDRB/LDRH rd, [rb, ri]; LSL rd, rd, #1; ADD PC, rd.
struct RelativeTablePattern {
    bool active = false;
    bool shift_seen = false;
    uint8_t reg = 0;
    uint32_t entry_size = 0;
    uint32_t table = 0;
    uint32_t count = 0;
    uint32_t expected = 0;
};

struct BuildState {
    FoundFunction fn;
    uint32_t delta = 0;  // image_start - start
    uint64_t generation = 1;
    RegFacts regs[16];
    MemoEntry memo[8];
    PendingCompare cmp;
    TableLoad tl;
    RelativeTablePattern trel;
    bool spsr_known = false;  // the T bit of the SPSR, from an MSR of a known value in this block
    uint8_t spsr_thumb = 0;
    std::vector<uint32_t> pending;
    size_t pending_pos = 0;
    std::unordered_set<uint32_t> queued_blocks;
    std::set<uint32_t> stub_starts;

    void clear_block_facts() {
        for (auto& r : regs) r = RegFacts{};
        for (auto& m : memo) m = MemoEntry{};
        cmp.active = false;
        tl.active = false;
        trel.active = false;
        spsr_known = false;
    }
};

// ---------------------------------------------------------------- register facts (register_facts.cpp)

void memo_store(BuildState& st, uint8_t reg, int32_t offset, int32_t value);
const MemoEntry* memo_find(const BuildState& st, uint8_t reg, int32_t offset);
void memo_drop_root(BuildState& st, uint8_t reg);
void memo_clear(BuildState& st);
// A branch target of the function being built (same mode) or an entry of its own (other mode).
void note_target(CodeFinder& f, BuildState& st, uint32_t target, uint8_t mode);
// A case of a dispatch the function jumps into by a computed PC: a block of the function itself
// (read after its own code), not a routine of its own, with a label the dispatch enters through
// the dispatcher, where a straight-line run starts.
void queue_case_block(BuildState& st, uint32_t target);
bool operand_known(const BuildState& st, const armv4t::DecodedInsn& d, uint32_t* out);
// Address of a single transfer (immediate offset) from a known base.
bool single_transfer_address(const BuildState& st, const armv4t::DecodedInsn& d, uint32_t* out);
// The memo slot of a single transfer: root register and offset from it.
bool stack_slot(const BuildState& st, const armv4t::DecodedInsn& d, uint8_t* root, int32_t* offset);
void base_slot(const BuildState& st, uint8_t base, uint8_t* root, int32_t* offset);

// The per-instruction register step, one part per instruction class, run in this order.
void register_step(CodeFinder& f, BuildState& st, const armv4t::DecodedInsn& d);
// Compare-and-branch bounds; returns the compare pending before this instruction.
PendingCompare step_compare_bounds(CodeFinder& f, BuildState& st, const armv4t::DecodedInsn& d);
void step_relative_table_dispatch(CodeFinder& f, BuildState& st, const armv4t::DecodedInsn& d);
void step_indirect_jump(CodeFinder& f, BuildState& st, const armv4t::DecodedInsn& d, const PendingCompare& prev_cmp);
void step_status_write(BuildState& st, const armv4t::DecodedInsn& d);
void step_stores(CodeFinder& f, BuildState& st, const armv4t::DecodedInsn& d);
void step_table_loads(CodeFinder& f, BuildState& st, const armv4t::DecodedInsn& d);
void step_register_values(CodeFinder& f, BuildState& st, const armv4t::DecodedInsn& d);

// ---------------------------------------------------------------- jump tables (jump_tables.cpp)

// A table load dispatched at `site` (through BX when `via_bx`): its entries become targets.
void dispatch_table_candidate(CodeFinder& f, BuildState& st, uint32_t site, bool via_bx);
void size_jump_table(CodeFinder& f, BuildState& st, uint32_t table, uint32_t entry_size, uint32_t site, bool via_bx,
                     uint32_t bound);
void thumb_relative_jump_table(CodeFinder& f, BuildState& st, uint32_t table, uint32_t entry_size, uint32_t count,
                               uint32_t site, bool configured);

// ---------------------------------------------------------------- callbacks (callback_analysis.cpp)

// The callback analysis of a Thumb call to `target` from the builder's known r0-r3.
void call_site_analysis(CodeFinder& f, const BuildState& st, uint32_t target);

// ---------------------------------------------------------------- function building (build_function.cpp)

// The address a callee that reads inline arguments after the call really returns to.
bool inline_return_site(const CodeFinder& f, uint32_t target, uint8_t mode, uint32_t lr_in, uint32_t* out);

}  // namespace vantor::translator::finder
