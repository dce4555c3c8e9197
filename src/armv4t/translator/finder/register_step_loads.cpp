// Function finder, register step: loads that read a table. A load from a table of code pointers
// becomes a candidate the dispatch that follows sizes; the LDR/ADD/BL sequence teaches offsets of
// relative tables; a byte-indexed halfword/byte load opens the Thumb relative table pattern.
#include "armv4t/translator/finder/finder_internal.h"

namespace vantor::translator::finder {

namespace {

// LDR rd, [rb, ri(, LSL #2)] from a known table, or LDR rd, [rt, #imm] with rt a table address.
void table_load_candidate(CodeFinder& f, BuildState& st, const armv4t::DecodedInsn& d) {
    if (d.register_offset && d.pre_index && d.offset_shift.type == 0 &&
        (d.offset_shift.amount == 0 || d.offset_shift.amount == 2) && d.mem_base < 15 && st.regs[d.mem_base].known &&
        readable32(f, st.regs[d.mem_base].value)) {
        st.tl = {true, st.regs[d.mem_base].value, 4, d.rd, false, 0, false, false, false};
        const RegFacts& ri = st.regs[d.offset_shift.rm];
        if (d.offset_shift.amount == 2 && ri.bound_known) {
            st.tl.bound_known = true;
            st.tl.bound = ri.bound + 1;
        }
    } else if (!d.register_offset && d.mem_base < 15 && st.regs[d.mem_base].taddr_valid &&
               (st.regs[d.mem_base].taddr_scale == 0 || st.regs[d.mem_base].taddr_scale == 4)) {
        const RegFacts& rb = st.regs[d.mem_base];
        st.tl = {true, rb.taddr_base + uint32_t(immediate_offset(d)), 4, d.rd, false, 0, false, false, false};
        if (rb.taddr_scale == 4 && rb.taddr_bound_known) {
            st.tl.bound_known = true;
            st.tl.bound = rb.taddr_bound + 1;
        }
    }
}

// LDR rx, [rb, #imm]; ADD ry, rb, rx; BL to a BX ry stub: imm is an offset into a table of
// offsets relative to its base.
void relative_offset_load(CodeFinder& f, const BuildState& st, const armv4t::DecodedInsn& d) {
    uint16_t h0, h1, h2;
    if (!read_half_at_delta(f, d.pc + 2, st.delta, &h0) || !read_half_at_delta(f, d.pc + 4, st.delta, &h1) ||
        !read_half_at_delta(f, d.pc + 6, st.delta, &h2))
        return;
    armv4t::DecodedInsn add = armv4t::decode_thumb(h0, d.pc + 2);
    armv4t::DecodedInsn hi = armv4t::decode_thumb(h1, d.pc + 4);
    armv4t::DecodedInsn lo = armv4t::decode_thumb(h2, d.pc + 6);
    const uint8_t rb = d.mem_base, rx = d.rd;
    bool add_ok = add.op == opk::add && is_plain_reg(add) && add.rd <= 14 &&
                  ((add.rn == rb && add.operand.shift.rm == rx) || (add.rn == rx && add.operand.shift.rm == rb));
    if (!add_ok || hi.op != opk::bl_hi || lo.op != opk::bl_lo) return;
    uint32_t t = (lo.aux_imm + hi.target) & ~1u;
    if (!readable16(f, t)) return;
    armv4t::DecodedInsn stub = armv4t::decode_thumb(read_u16(f, t), t);
    if (stub.op == opk::bx && stub.rm == add.rd && f.relative_offset_candidates.insert(d.offset_imm).second)
        f.rescan_pending = 1;
}

// A load from a record table indexed by a loaded byte: records of 8 bytes or more open a
// byte-indexed candidate; a word table narrows a candidate loaded from it to the code range.
void record_table_load(CodeFinder& f, BuildState& st, const armv4t::DecodedInsn& d) {
    const RegFacts& rb = st.regs[d.mem_base];
    uint32_t a = rb.tp_base + uint32_t(immediate_offset(d));
    if ((a & 3u) != 0) return;
    if (rb.tp_stride >= 8 && rb.tp_stride % 4 == 0) {
        st.tl = {true, a, rb.tp_stride, d.rd, false, 0, true, false, rb.tp_signed};
    } else if (rb.tp_stride == 4 && f.code_range_set() && st.tl.active && st.tl.loaded == d.rd && st.tl.table == a &&
               !st.tl.bound_known) {
        st.tl.range_filter = true;
        st.tl.sign = rb.tp_signed;
    }
}

// The bound of the index of LDRB rd, [rb, ri] (ri bounded) or LDRH rd, [rb, ri] (ri = bounded
// index << 1), known in this block.
bool relative_table_index_bound(const BuildState& st, const armv4t::DecodedInsn& d, uint32_t* bound) {
    const RegFacts& ri = st.regs[d.offset_shift.rm];
    if (d.op == opk::ldrb) {
        if (!(ri.bound_known && ri.bound_gen == st.generation)) return false;
        *bound = ri.bound;
        return true;
    }
    if (!(ri.shift_valid && ri.shift_k == 1)) return false;
    if (ri.shift_bound_known && ri.shift_src_gen == st.generation) {
        *bound = ri.shift_bound;
        return true;
    }
    if (ri.shift_src_differs && ri.shift_src < 16 && st.regs[ri.shift_src].bound_known &&
        st.regs[ri.shift_src].bound_gen == st.generation) {
        *bound = st.regs[ri.shift_src].bound;
        return true;
    }
    return false;
}

// LDRB/LDRH rd, [rb, ri] with rb a PC-relative address of this block and a bounded index: the
// start of the Thumb relative table pattern.
void relative_table_load(BuildState& st, const armv4t::DecodedInsn& d) {
    const RegFacts& rb = st.regs[d.mem_base];
    uint32_t bound = 0;
    if (!(rb.known && rb.pc_gen == st.generation) || !relative_table_index_bound(st, d, &bound)) return;
    st.trel.active = true;
    st.trel.shift_seen = false;
    st.trel.reg = d.rd;
    st.trel.entry_size = d.op == opk::ldrb ? 1 : 2;
    st.trel.table = rb.value;
    st.trel.count = bound + 1;
    st.trel.expected = d.pc + 2;
}

}  // namespace

void step_table_loads(CodeFinder& f, BuildState& st, const armv4t::DecodedInsn& d) {
    const uint8_t mode = st.fn.mode;
    const bool jt = finder_jump_tables_enabled();
    if (jt && d.op == opk::ldr && d.rd <= 14) table_load_candidate(f, st, d);
    if (mode == 1 && f.code_range_set() && d.op == opk::ldr && !d.register_offset && d.pre_index && d.up &&
        !d.writeback && d.mem_base <= 14 && d.rd <= 14 && d.rd != d.mem_base && d.offset_imm <= 256 &&
        d.offset_imm % 4 == 0)
        relative_offset_load(f, st, d);
    if (jt && d.op == opk::ldr && d.rd <= 14 && !d.register_offset && !d.writeback && d.mem_base <= 14 &&
        st.regs[d.mem_base].tp_valid)
        record_table_load(f, st, d);
    if (jt && mode == 1 && (d.op == opk::ldrb || d.op == opk::ldrh) && d.register_offset && d.pre_index && d.up &&
        !d.writeback && d.mem_base <= 14 && d.rd <= 14 && d.offset_shift.rm <= 14)
        relative_table_load(st, d);
}

}  // namespace vantor::translator::finder
