// Function finder, register step: compares that bound an index, and the targets of indirect
// jumps (computed PC, loads of PC, BX) from the known registers and stack slots, including the
// dispatches through a jump table.
#include "armv4t/translator/finder/finder_internal.h"

namespace vantor::translator::finder {

namespace {

// A known operation on the PC: MOV/MVN and the logical and arithmetic operations that compute a
// target from known operands.
bool computed_target(uint16_t op, uint32_t rn, uint32_t v, uint32_t* t) {
    switch (op) {
    case opk::mov: *t = v; return true;
    case opk::mvn: *t = ~v; return true;
    case opk::and_: *t = rn & v; return true;
    case opk::eor: *t = rn ^ v; return true;
    case opk::sub: *t = rn - v; return true;
    case opk::rsb: *t = v - rn; return true;
    case opk::add: *t = rn + v; return true;
    case opk::orr: *t = rn | v; return true;
    case opk::bic: *t = rn & ~v; return true;
    default: return false;
    }
}

// A data-processing instruction that writes the PC.
void computed_jump(CodeFinder& f, BuildState& st, const armv4t::DecodedInsn& d, bool jt) {
    const uint8_t mode = st.fn.mode;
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
    uint32_t t = 0;
    if (rn_ok && ok_shape && operand_known(st, d, &v) && computed_target(d.op, rn, v, &t)) {
        uint8_t m = mode;
        if (!d.operand.is_register && (t & 1u) && !rn_pc) m = 1;
        // An exception return takes its instruction set from the SPSR.
        if (d.set_flags && st.spsr_known) m = st.spsr_thumb;
        note_target(f, st, t, m);
    }
    if (jt && d.op == opk::mov && is_plain_reg(d) && st.tl.active && d.operand.shift.rm == st.tl.loaded)
        dispatch_table_candidate(f, st, d.pc, false);
    // ARM's jump into a run of equal-sized cases right after it: ADD PC, PC, ri, LSL #k with ri
    // masked (AND ri, rx, #n) in this stretch, so ri lies in [0, n]; every case that is code is a
    // block of this function.
    if (!d.thumb && d.op == opk::add && rn_pc && d.cond == 14 && !d.set_flags && d.operand.is_register &&
        !d.operand.shift.by_register && d.operand.shift.type == 0 && d.operand.shift.rm < 15) {
        const RegFacts& ri = st.regs[d.operand.shift.rm];
        if (!ri.known && ri.bound_known && ri.bound_gen == st.generation && ri.bound <= 255) {
            for (uint32_t v = 0; v <= ri.bound; ++v) {
                const uint32_t target = d.pc + 8u + (v << d.operand.shift.amount);
                if (!plausible_case_code(f, target, 0) || !readable_range(f, target, 4)) continue;
                if (in_data_range(f, target)) record_range_violation(f, target, st.fn.start, st.fn.name, "branch");
                else queue_case_block(st, target);
            }
            // The word the PC skips (pc + 4, a NOP) joins the cases to the code up to the jump, so
            // a case that branches back to the loop around the dispatch jumps inside the function.
            const uint32_t skipped = d.pc + 4u;
            if (st.queued_blocks.count(d.pc + 8u) && readable32(f, skipped) && read_u32(f, skipped) == 0xE1A00000u &&
                st.queued_blocks.insert(skipped).second)
                st.pending.push_back(skipped);
        }
    }
    if (mode == 1 && d.op == opk::add && is_plain_reg(d)) {
        for (const auto& t : f.thumb_relative_tables)
            if (t.base == d.pc + 4) thumb_relative_jump_table(f, st, t.table, t.entry_size, t.count, d.pc, true);
    }
}

// The compiler's ARM switch: CMP ri, #n ; LDRLS PC, [PC, ri, LSL #2] ; B default ; table.
// The compare bounds the table (n + 1 cases; CC: n); without it the table is sized by
// plausibility. The table sits at the PC value when the base is PC.
void arm_switch_load(CodeFinder& f, BuildState& st, const armv4t::DecodedInsn& d, const PendingCompare& prev_cmp) {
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
    const RegFacts& ri = st.regs[d.offset_shift.rm];
    if (!bound && ri.bound_known && ri.bound_gen == st.generation) bound = ri.bound + 1;
    if (have) size_jump_table(f, st, table, 4, d.pc, false, bound);
}

// LDR PC from a known address (the word there) or from a stack slot the memo holds.
void pc_load(CodeFinder& f, BuildState& st, const armv4t::DecodedInsn& d) {
    const uint8_t mode = st.fn.mode;
    uint32_t a;
    if (!d.writeback && single_transfer_address(st, d, &a) && readable32(f, a & ~3u)) {
        uint32_t w = read_rotated_word(f, a);
        note_target(f, st, w, (w & 1u) ? 1 : mode);
        return;
    }
    uint8_t root;
    int32_t off;
    if (stack_slot(st, d, &root, &off))
        if (const MemoEntry* m = memo_find(st, root, off)) note_target(f, st, uint32_t(m->value), (m->value & 1) ? 1 : mode);
}

// LDM with PC in the list: the slot it loads PC from, when the memo holds it.
void pc_block_load(CodeFinder& f, BuildState& st, const armv4t::DecodedInsn& d) {
    int32_t off;
    if (!block_slot_offset(d, 15, false, &off)) return;
    uint8_t root;
    int32_t boff;
    base_slot(st, d.list_base, &root, &boff);
    if (const MemoEntry* m = memo_find(st, root, boff + off)) note_target(f, st, uint32_t(m->value), st.fn.mode);
}

void register_exchange(CodeFinder& f, BuildState& st, const armv4t::DecodedInsn& d, bool jt) {
    if (d.rm == 15) {
        note_target(f, st, pc_value(d), 0);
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

}  // namespace

PendingCompare step_compare_bounds(CodeFinder& f, BuildState& st, const armv4t::DecodedInsn& d) {
    const PendingCompare prev_cmp = st.cmp;
    // A compare with an immediate followed by a branch: HI/CS jump past the cases (the register
    // is bounded on the fall-through), LS/CC jump to them (the target's entry is bounded).
    if (st.cmp.active) {
        uint32_t size = st.fn.mode == 1 ? 2 : 4;
        if (d.op == opk::b && d.pc == st.cmp.addr + size) {
            bool have = false;
            uint32_t bound = 0;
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
        }
        st.cmp.active = false;
    }
    if (d.op == opk::cmp && !d.operand.is_register && d.rn < 16) st.cmp = {true, d.rn, d.operand.imm, d.pc};
    return prev_cmp;
}

void step_relative_table_dispatch(CodeFinder& f, BuildState& st, const armv4t::DecodedInsn& d) {
    if (!st.trel.active) return;
    if (d.pc == st.trel.expected && !st.trel.shift_seen && d.op == opk::mov && d.rd == st.trel.reg &&
        d.operand.is_register && d.operand.shift.rm == st.trel.reg && d.operand.shift.type == 0 &&
        !d.operand.shift.by_register && d.operand.shift.amount == 1) {
        st.trel.shift_seen = true;
        st.trel.expected += 2;
        return;
    }
    const bool dispatch = d.pc == st.trel.expected && st.trel.shift_seen && d.op == opk::add && d.rd == 15 &&
                          is_plain_reg(d) && d.operand.shift.rm == st.trel.reg;
    st.trel.active = false;
    if (dispatch) thumb_relative_jump_table(f, st, st.trel.table, st.trel.entry_size, st.trel.count, d.pc, false);
}

void step_indirect_jump(CodeFinder& f, BuildState& st, const armv4t::DecodedInsn& d, const PendingCompare& prev_cmp) {
    const uint8_t mode = st.fn.mode;
    const bool jt = finder_jump_tables_enabled();
    if (d.is_indirect) {
        st.fn.has_indirect = 1;
        if (opk::is_data_processing(d.op) && d.rd == 15) {
            computed_jump(f, st, d, jt);
        } else if (d.op == opk::ldr && d.rd == 15 && d.register_offset && d.pre_index && d.up && !d.writeback &&
                   d.offset_shift.type == 0 && d.offset_shift.amount == 2 && jt) {
            arm_switch_load(f, st, d, prev_cmp);
        } else if (d.op == opk::ldr && d.rd == 15 && !d.register_offset) {
            pc_load(f, st, d);
        } else if (d.op == opk::ldm && d.list_base <= 14) {
            pc_block_load(f, st, d);
        } else if (d.op == opk::bx) {
            register_exchange(f, st, d, jt);
        } else if (opk::is_single_transfer(d.op) && d.mem_base == 15 && d.writeback && !d.register_offset &&
                   !d.thumb) {
            // Write-back into r15 goes on at the changed base, which the instruction fixes.
            const uint32_t base = d.pc + 8u;
            note_target(f, st, (d.up ? base + d.offset_imm : base - d.offset_imm) & ~3u, mode);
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
}

}  // namespace vantor::translator::finder
