// Function finder: what the builder knows of registers and stack slots while it walks a block,
// and the per-instruction register step that keeps it (its parts, one per instruction class, are
// in the register_step_*.cpp files).
#include "armv4t/translator/finder/finder_internal.h"

namespace vantor::translator::finder {

// Keeps what is known of registers and stack slots while a block is walked, and turns known jump
// addresses into work for the finder. The memo maps a root register and a byte offset to the last
// value stored there; stack_slot and base_slot form its keys, so a slot reached through a copied
// base matches. When no entry is free, the first one is replaced. register_step runs the parts for
// each instruction in a fixed order: those that read the old facts come before the one that
// overwrites them.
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

void memo_drop_root(BuildState& st, uint8_t reg) {
    for (auto& m : st.memo)
        if (m.used && m.reg == reg) m.used = false;
}

void memo_clear(BuildState& st) {
    for (auto& m : st.memo) m.used = false;
}

// A target in the function's own mode joins that function's targets; one in the other mode is
// queued with the finder as a separate entry. Addresses 0 and 1 are dropped, as are unreadable
// ones, and one inside a data range is only recorded as a violation.
void note_target(CodeFinder& f, BuildState& st, uint32_t target, uint8_t mode) {
    if (target == 0 || target == 1) return;
    target &= ~1u;
    if (!readable_range(f, target, mode == 1 ? 2 : 4)) return;
    if (in_data_range(f, target)) {
        record_range_violation(f, target, st.fn.start, st.fn.name, "branch");
        return;
    }
    if (mode == st.fn.mode) st.fn.targets.push_back(target);
    else f.queued_targets.push_back({target, mode, "", 0, f.strict_mode, 0});
}

void queue_case_block(BuildState& st, uint32_t target) {
    // Cases that share a target insert it once, so the block is walked and labelled a single time.
    if (st.queued_blocks.insert(target).second) {
        st.pending.push_back(target);
        st.fn.labels.push_back(target);
        st.fn.run_heads.push_back(target);
    }
}

bool operand_known(const BuildState& st, const armv4t::DecodedInsn& d, uint32_t* out) {
    return shifted_operand(
        d,
        [&](unsigned rm, uint32_t* v) {
            if (!st.regs[rm].known) return false;
            *v = st.regs[rm].value;
            return true;
        },
        out);
}

bool single_transfer_address(const BuildState& st, const armv4t::DecodedInsn& d, uint32_t* out) {
    uint32_t base;
    if (d.mem_base == 15) base = pc_value(d);
    else if (st.regs[d.mem_base].known) base = st.regs[d.mem_base].value;
    else return false;
    *out = d.pre_index ? (d.up ? base + d.offset_imm : base - d.offset_imm) : base;
    return true;
}

// After MOV r7, sp, a transfer at [r7, #4] yields root 13 and offset 4, the same key as [sp, #4].
// A PC base or a register offset has no slot.
bool stack_slot(const BuildState& st, const armv4t::DecodedInsn& d, uint8_t* root, int32_t* offset) {
    if (d.register_offset || d.mem_base > 14) return false;
    int32_t off = immediate_offset(d);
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

// An MSR of a known value to the SPSR's control field: the T bit an exception return restores.
void step_status_write(BuildState& st, const armv4t::DecodedInsn& d) {
    if (!(d.op == opk::msr && d.use_spsr && (d.psr_fields & 1u))) return;
    uint32_t v = 0;
    bool known = !d.operand.is_register;
    if (known) v = d.operand.imm;
    else if (d.operand.shift.rm < 15 && st.regs[d.operand.shift.rm].known) {
        known = true;
        v = st.regs[d.operand.shift.rm].value;
    }
    // An unknown value clears the flag too, so an earlier MSR can't decide the mode of a later
    // exception return.
    st.spsr_known = known;
    // Bit 5 is the T bit: 0x3F gives 1, 0x1F gives 0.
    st.spsr_thumb = (v >> 5) & 1u;
}

void register_step(CodeFinder& f, BuildState& st, const armv4t::DecodedInsn& d) {
    // The returned copy outlives the reset of st.cmp, and step_indirect_jump needs it to size a
    // table whose load directly follows the compare.
    const PendingCompare prev_cmp = step_compare_bounds(f, st, d);
    step_relative_table_dispatch(f, st, d);
    step_indirect_jump(f, st, d, prev_cmp);
    step_status_write(st, d);
    // A table-load candidate dies when its loaded register is overwritten.
    if (st.tl.active && insn_writes_reg(d, st.tl.loaded)) st.tl.active = false;
    step_stores(f, st, d);
    step_table_loads(f, st, d);
    // Must stay last: in LDR r0, [r1, r0, LSL #2] the table step needs the bound of the old r0,
    // which this step replaces.
    step_register_values(f, st, d);
}

}  // namespace vantor::translator::finder
