// Function finder, register step: stores. Known values stored to stack (or other base) slots are
// remembered for the loads of PC that read them back; code pointers stored to memory become
// entries (the interrupt vector at 0x03007FFC among them).
#include "armv4t/translator/finder/finder_internal.h"

namespace vantor::translator::finder {

namespace {

// Follows stores to keep the memo true and to find code pointers written to memory. step_stores
// sends single stores to single_store, which records a known word or forgets every slot, and block
// stores to block_store, which handles the registers of the list one by one. Both read register
// facts as they stand before the instruction's own write-back.
void single_store(CodeFinder& f, BuildState& st, const armv4t::DecodedInsn& d) {
    bool value_known = false;
    uint32_t value = 0;
    if (d.rd == 15) {
        value_known = true;
        value = stored_pc_value(d);
    } else if (st.regs[d.rd].known) {
        value_known = true;
        value = st.regs[d.rd].value;
    }
    if (d.op == opk::str && !d.register_offset && !d.writeback && d.mem_base <= 14 && value_known) {
        uint8_t root;
        int32_t off;
        if (stack_slot(st, d, &root, &off)) memo_store(st, root, off, int32_t(value));
    } else {
        // A narrower store, a register offset, a write-back or an unknown value may have changed
        // any slot, so none is kept.
        memo_clear(st);
    }
    if (d.op == opk::str && value_known && d.cond == 14 && st.fn.mode == 1 && !d.writeback)
        finder_note_stored_code_pointer(f, value);
    if (d.op == opk::str && value_known && d.cond == 14 && !d.register_offset && !d.writeback) {
        uint32_t a;
        if (single_transfer_address(st, d, &a) && a == 0x03007FFCu) {
            uint32_t t = value & ~1u;
            // Bit 0 selects the instruction set: 0x08000101 becomes address 0x08000100 in mode 1.
            uint8_t m = value & 1u;
            if (t >= 0x08000000u && in_image(f, t, 1) && plausible_code_at(f, t, m, true)) discover_entry(f, t, m, 0);
        }
    }
}

void block_store(BuildState& st, const armv4t::DecodedInsn& d) {
    if (d.list_writeback) {
        // A derived base has its slots filed under another root, so the whole memo goes and
        // nothing from this store is recorded.
        if (st.regs[d.list_base].derived) {
            memo_clear(st);
            return;
        }
        memo_drop_root(st, d.list_base);
    }
    uint8_t root;
    int32_t boff;
    base_slot(st, d.list_base, &root, &boff);
    for (unsigned r = 0; r < 16; ++r) {
        if (!(d.reg_list & (1u << r))) continue;
        int32_t off;
        if (!block_slot_offset(d, r, d.list_writeback != 0, &off)) continue;
        bool known = r == 15 || st.regs[r].known;
        uint32_t v = r == 15 ? stored_pc_value(d) : st.regs[r].value;
        // An unknown register must erase its slot, or a later load of PC would follow the value it
        // replaced.
        if (known) memo_store(st, root, boff + off, int32_t(v));
        else
            for (auto& m : st.memo)
                if (m.used && m.reg == root && m.offset == boff + off) m.used = false;
    }
}

}  // namespace

void step_stores(CodeFinder& f, BuildState& st, const armv4t::DecodedInsn& d) {
    if (opk::is_single_store(d.op)) single_store(f, st, d);
    // An empty list or a PC base leaves the memo untouched.
    if (d.op == opk::stm && d.list_base <= 14 && d.reg_list) block_store(st, d);
}

}  // namespace vantor::translator::finder
