// Function finder, register step: the value facts of the register an instruction writes. Known
// constants and copies, bounds from masks, shifted indices, table addresses, PC-relative
// addresses and literal loads (whose code pointers become entries), and the byte-index facts the
// record-table and callback analyses read.
#include "armv4t/translator/finder/finder_internal.h"

namespace vantor::translator::finder {

namespace {

// Index, table pointer and byte-domain facts of the written register.
struct IndexFacts {
    bool idx = false, idx_signed = false, tp = false, tp_signed = false, byte = false, byte_signed = false;
    uint32_t origin = 0, scale = 0, base = 0, stride = 0;
};

bool fits255(uint64_t x) { return x * 255u <= 0xFFFFFFFFull; }

// Loaded bytes and their copies, and MOV rd, rm, LSR/ASR #24.
void byte_facts(const CodeFinder& f, const BuildState& st, const armv4t::DecodedInsn& d, IndexFacts& nf) {
    const auto& sh = d.operand.shift;
    const bool reg_imm_shift = d.operand.is_register && !sh.by_register;
    if (d.op == opk::ldrb) {
        nf.byte = true;
        nf.idx = true;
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
        nf.byte = true;
        nf.byte_signed = sh.type == 2;
    }
}

// ADD rd, rn, rm, LSL #k on byte indices: a sum of one index's multiples stays an index; an
// image address plus an index is a table pointer.
void index_sum_facts(const CodeFinder& f, const BuildState& st, const armv4t::DecodedInsn& d, IndexFacts& nf) {
    const auto& sh = d.operand.shift;
    const RegFacts& n = st.regs[d.rn];
    const RegFacts& m = st.regs[sh.rm];
    const uint32_t k = sh.amount;
    if (n.idx_valid && m.idx_valid && n.idx_origin == m.idx_origin && n.idx_signed == m.idx_signed) {
        uint64_t sc = uint64_t(n.idx_scale) + (uint64_t(m.idx_scale) << k);
        if (fits255(sc)) {
            nf.idx = true;
            nf.origin = n.idx_origin;
            nf.scale = uint32_t(sc);
            nf.idx_signed = n.idx_signed;
        }
    } else if (n.known && in_image(f, n.value, 1) && m.idx_valid) {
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

// The facts from the registers before the write (unconditional writes of r0-r14 only).
IndexFacts index_facts(const CodeFinder& f, const BuildState& st, const armv4t::DecodedInsn& d) {
    IndexFacts nf;
    const auto& sh = d.operand.shift;
    const bool reg_imm_shift = d.operand.is_register && !sh.by_register;
    byte_facts(f, st, d, nf);
    if (d.op == opk::mov && reg_imm_shift && sh.type == 0 && sh.amount >= 1 && sh.amount <= 23 && sh.rm <= 14 &&
        st.regs[sh.rm].idx_valid && fits255(uint64_t(st.regs[sh.rm].idx_scale) << sh.amount)) {
        nf.idx = true;
        nf.origin = st.regs[sh.rm].idx_origin;
        nf.scale = st.regs[sh.rm].idx_scale << sh.amount;
        nf.idx_signed = st.regs[sh.rm].idx_signed;
    }
    if (d.op == opk::add && reg_imm_shift && sh.type == 0 && sh.amount <= 23 && d.rn <= 14 && sh.rm <= 14)
        index_sum_facts(f, st, d, nf);
    return nf;
}

// MOV rd, rm: rd holds what rm holds, and is derived from rm's root (for the memo of slots).
void copy_register(const BuildState& st, const armv4t::DecodedInsn& d, RegFacts& next) {
    uint8_t rm = d.operand.shift.rm;
    if (rm == 15) {
        next.known = true;
        next.value = pc_value(d);
        return;
    }
    const RegFacts& s = st.regs[rm];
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
    next.derived = true;
    next.root = s.derived ? s.root : rm;
    next.delta = s.derived ? s.delta : 0;
}

// MOV rd, rm, LSL #k: a scaled index (with rm's bound).
void shift_register(const BuildState& st, const armv4t::DecodedInsn& d, RegFacts& next) {
    const RegFacts& s = st.regs[d.operand.shift.rm];
    next.shift_valid = true;
    next.shift_k = d.operand.shift.amount;
    if (s.bound_known) {
        next.shift_bound_known = true;
        next.shift_bound = s.bound;
        next.shift_src_gen = s.bound_gen;
    }
    next.shift_src = d.operand.shift.rm;
    next.shift_src_differs = d.operand.shift.rm != d.rd;
    if (s.known && d.operand.shift.amount <= 31) {
        next.known = true;
        next.value = s.value << d.operand.shift.amount;
    }
}

// ADD/SUB rd, PC, #imm (ADR): an address the code references.
void pc_relative_address(CodeFinder& f, const BuildState& st, const armv4t::DecodedInsn& d, RegFacts& next) {
    uint32_t base = pc_value(d);
    if (d.op == opk::add) {
        next.known = true;
        next.value = base + d.operand.imm;
        next.pc_gen = st.generation;
        finder_note_data_reference(f, next.value);
    } else if (d.cond == 14) {
        next.known = true;
        next.value = base - d.operand.imm;
        finder_note_data_reference(f, next.value);
    }
}

// ADD rd, rn, rm(, LSL #k) with one operand a readable table address: the address of a table
// entry, scaled (and bounded) by the index; the sum when both are known.
void add_registers(const CodeFinder& f, const BuildState& st, const armv4t::DecodedInsn& d, RegFacts& next) {
    const RegFacts& rn = st.regs[d.rn];
    const RegFacts& rm = st.regs[d.operand.shift.rm];
    uint32_t k = d.operand.shift.type == 0 ? d.operand.shift.amount : 99;
    if (k > 0 && k < 32 && rn.known && readable32(f, rn.value)) {
        next.taddr_valid = true;
        next.taddr_base = rn.value;
        next.taddr_scale = 1u << k;
        next.taddr_bound_known = rm.bound_known;
        next.taddr_bound = rm.bound;
    } else if (k == 0) {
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
}

// A literal-pool word that is a code address (Thumb by bit 0, or an ARM push-LR routine) is an
// entry when literal pointers seed.
void literal_code_pointer(CodeFinder& f, uint32_t w) {
    if (!f.seed_literal_pointers) return;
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
    if (cand && plausible_code_at(f, t, m, true)) f.literal_pointer_entries.push_back({t, m, "", 0, 1, 0});
}

// LDR rd, [rb, #imm] from a known address: the word there (a literal when rb is PC).
void load_word(CodeFinder& f, const BuildState& st, const armv4t::DecodedInsn& d, RegFacts& next) {
    uint32_t a;
    if (!single_transfer_address(st, d, &a) || !readable32(f, a & ~3u)) return;
    uint32_t w = read_rotated_word(f, a);
    next.known = true;
    next.value = w;
    if (d.mem_base != 15) return;
    next.pc_gen = st.generation;
    finder_note_data_reference(f, w);
    literal_code_pointer(f, w);
}

// The facts of rd after the instruction; false when no producer knows anything of it.
bool produce_value(CodeFinder& f, const BuildState& st, const armv4t::DecodedInsn& d, RegFacts& next) {
    if (d.op == opk::mov && !d.operand.is_register) {
        next.known = true;
        next.value = d.operand.imm;
    } else if (d.op == opk::mov && is_plain_reg(d)) {
        copy_register(st, d, next);
    } else if (d.op == opk::mov && d.operand.is_register && !d.operand.shift.by_register &&
               d.operand.shift.type == 0 && d.operand.shift.amount >= 1 && d.operand.shift.rm < 16) {
        shift_register(st, d, next);
    } else if (d.op == opk::and_ && !d.operand.is_register) {
        // A mask bounds the result (a masked index into a table).
        next.bound_known = true;
        next.bound = d.operand.imm;
        next.bound_gen = st.generation;
        if (d.rn < 15 && st.regs[d.rn].known) {
            next.known = true;
            next.value = st.regs[d.rn].value & d.operand.imm;
        }
    } else if ((d.op == opk::add || d.op == opk::sub) && !d.operand.is_register && d.rn == 15) {
        pc_relative_address(f, st, d, next);
    } else if ((d.op == opk::add || d.op == opk::sub) && !d.operand.is_register && d.rn < 15 && st.regs[d.rn].known) {
        next.known = true;
        next.value = d.op == opk::add ? st.regs[d.rn].value + d.operand.imm : st.regs[d.rn].value - d.operand.imm;
    } else if (d.op == opk::add && d.operand.is_register && !d.operand.shift.by_register && d.rn < 15 &&
               d.operand.shift.rm < 15) {
        add_registers(f, st, d, next);
    } else if (d.op == opk::ldr && !d.register_offset && !d.writeback) {
        load_word(f, st, d, next);
    } else {
        return false;
    }
    return true;
}

// rd takes its new facts: registers derived from rd (or shifted from it) no longer are, and the
// memo's slots rooted at rd are forgotten.
void write_register(BuildState& st, const armv4t::DecodedInsn& d, bool produced, const RegFacts& next,
                    const IndexFacts& nf) {
    const uint8_t rd = d.rd;
    for (auto& other : st.regs)
        if (other.shift_valid && other.shift_src == rd && !d.is_branch) other.shift_src_differs = false;
    memo_drop_root(st, rd);
    for (auto& other : st.regs)
        if (other.derived && other.root == rd) other.derived = false;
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

// Base write-back and LDM lists forget what they overwrite.
void write_back(BuildState& st, const armv4t::DecodedInsn& d) {
    if ((opk::is_single_transfer(d.op) && d.writeback) || ((d.op == opk::ldm || d.op == opk::stm) && d.list_writeback)) {
        uint8_t b = opk::is_single_transfer(d.op) ? d.mem_base : d.list_base;
        if (!(opk::is_single_load(d.op) && b == d.rd)) st.regs[b] = RegFacts{};
        memo_drop_root(st, b);
    }
    if (d.op == opk::ldm) {
        for (unsigned r = 0; r < 16; ++r)
            if (d.reg_list & (1u << r)) {
                st.regs[r] = RegFacts{};
                memo_drop_root(st, uint8_t(r));
            }
    }
}

}  // namespace

void step_register_values(CodeFinder& f, BuildState& st, const armv4t::DecodedInsn& d) {
    const uint8_t rd = d.rd;
    const bool writes_rd = rd < 16 && insn_writes_reg(d, rd);
    IndexFacts nf;
    if (writes_rd && rd <= 14 && d.cond == 14) nf = index_facts(f, st, d);
    for (unsigned r = 0; r < 16; ++r)
        if (insn_writes_reg(d, r)) {
            st.regs[r].idx_valid = st.regs[r].tp_valid = false;
            st.regs[r].is_byte = st.regs[r].byte_signed = false;
        }
    RegFacts next{};
    const bool produced = writes_rd && produce_value(f, st, d, next);
    if (writes_rd) write_register(st, d, produced, next, nf);
    write_back(st, d);
}

}  // namespace vantor::translator::finder
